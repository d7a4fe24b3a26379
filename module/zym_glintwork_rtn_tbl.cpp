// zym_glintwork_rtn_tbl.cpp -- the registration tables: the classes' own
// routine lists (see module/fw_routines.hpp) joined, functions in one table
// and procedures in the other, class by class, and the record entries of
// the methods that have one.
#include "module/zym_glintwork_rtn_tbl.hpp"

#include <vector>

#include "ds/ds_map.hpp"
#include "fw/fw_behavior.hpp"
#include "fw/fw_delayargbehav.hpp"
#include "fw/fw_delaybehav.hpp"
#include "fw/fw_funcbehav.hpp"
#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_message.hpp"
#include "fw/fw_messhndlr.hpp"
#include "fw/fw_objbehav.hpp"
#include "fw/fw_procbehav.hpp"
#include "fw/fw_query.hpp"
#include "fw/fw_querybehav.hpp"
#include "fw/fw_saveable.hpp"

namespace {

// Each class's list, in the order the tables register them.
FwRoutineList (*const glintwork_Classes[])() = {
    ZYMfwSaveableRoutines,       ZYMfwIdentRoutines,         ZYMdsMapRoutines,        ZYMfwHasAHandlerRoutines,
    ZYMfwMessageRoutines,        ZYMfwQueryRoutines,         ZYMfwQueryBehavRoutines, ZYMfwBehaviorRoutines,
    ZYMfwMessageHandlerRoutines, ZYMfwProcBehavRoutines,     ZYMfwFuncBehavRoutines,  ZYMfwObjBehavRoutines,
    ZYMfwDelayBehavRoutines,     ZYMfwDelayArgBehavRoutines,
};

struct JoinedTables {
  std::vector<zym_routine_def> functions;
  std::vector<zym_routine_def> procedures;
};

// Joined at first use, after every class's list is initialised; the host
// may keep the tables' addresses, so they live for the process.
const JoinedTables& joined() {
  static const JoinedTables tables = [] {
    JoinedTables t;
    for (auto list : glintwork_Classes)
      for (const FwRoutine& r : list()) (r.is_function ? t.functions : t.procedures).push_back(r.def);
    return t;
  }();
  return tables;
}

}  // namespace

std::span<const zym_routine_def> zym_glintwork_function_table() { return joined().functions; }
std::span<const zym_routine_def> zym_glintwork_procedure_table() { return joined().procedures; }

int zym_glintwork_rtn_init() {
  auto functions = zym_glintwork_function_table();
  if (!ZYM_SysRtnAdd(functions.data(), 1, static_cast<int>(functions.size()))) return 0;
  auto procedures = zym_glintwork_procedure_table();
  if (!ZYM_SysRtnAdd(procedures.data(), 0, static_cast<int>(procedures.size()))) return 0;
  // The methods a dispatch runs on the behaviour's record.
  for (auto list : glintwork_Classes)
    for (const FwRoutine& r : list())
      if (r.on_record != nullptr && !ZYM_SysRtnOnRecord(r.def.name, r.on_record)) return 0;
  return 1;
}
