// fw_routines.hpp -- the routine records a class hands to registration.
// Each class keeps the records of its methods (entry, name, argument range,
// and a record entry where a dispatch runs the method on the object's
// record) beside their code, in one list; the registration tables join the lists.
#pragma once

#include <cstdint>
#include <span>

#include "module/zym_host.h"

// One routine as the host registers it, and which of the two tables takes
// it. Built only through `fw_routine`, so that neither the table nor the
// keyword flag can disagree with the entry's signature: a function returns
// its result, a procedure returns nothing; an entry that takes the keyword
// list gets ZYM_RTN_KEYWORDS, one that does not gets 0.
struct FwRoutine {
  zym_routine_def def;
  bool is_function;
  // A procedure method's second entry, which the host runs on the object's
  // record (ZYM_SysRtnOnRecord); null for none.
  zym_record_entry on_record = nullptr;
};

namespace fw_routine_detail {
using Entry = void (*)(void);
inline FwRoutine make(Entry e, const char* name, uint16_t min, uint16_t max, uint32_t flags, bool is_function) {
  return {{e, name, min, max, flags, nullptr}, is_function};
}
}  // namespace fw_routine_detail

inline FwRoutine fw_routine(zym_function_entry e, const char* name, uint16_t min, uint16_t max) {
  return fw_routine_detail::make(reinterpret_cast<fw_routine_detail::Entry>(e), name, min, max, 0, true);
}
inline FwRoutine fw_routine(zym_function_kw_entry e, const char* name, uint16_t min, uint16_t max) {
  return fw_routine_detail::make(reinterpret_cast<fw_routine_detail::Entry>(e), name, min, max, ZYM_RTN_KEYWORDS, true);
}
inline FwRoutine fw_routine(zym_procedure_entry e, const char* name, uint16_t min, uint16_t max) {
  return fw_routine_detail::make(reinterpret_cast<fw_routine_detail::Entry>(e), name, min, max, 0, false);
}
// A procedure method with a record entry: `on_record` must do what `e`
// does, for the object the record holds and the one argument after it.
inline FwRoutine fw_routine(zym_procedure_entry e, const char* name, uint16_t min, uint16_t max,
                            zym_record_entry on_record) {
  FwRoutine r = fw_routine(e, name, min, max);
  r.on_record = on_record;
  return r;
}
inline FwRoutine fw_routine(zym_procedure_kw_entry e, const char* name, uint16_t min, uint16_t max) {
  return fw_routine_detail::make(reinterpret_cast<fw_routine_detail::Entry>(e), name, min, max, ZYM_RTN_KEYWORDS,
                                 false);
}

// A class's records, functions and procedures in the order the tables list
// them.
using FwRoutineList = std::span<const FwRoutine>;
