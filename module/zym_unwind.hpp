// zym_unwind.hpp -- the reports that must not return. A report made with
// ZYM_ACT_UNWIND unwinds to the host's command level; the module relies on
// that and never has a way on after one. Should a host ever return from
// one, going on would act on the very state the report was made to stop
// (a tree half rebalanced, a null read as an object's data), so the process
// stops instead.
#pragma once

#include <cstdlib>

#include "module/zym_host.h"

// Each is out of line and cold: a report is never the way a caller goes on,
// and the callers stay as small as they were with the host's own calls.

// One of the host's message codes with its arguments (ZYM_Message).
template <class... Args>
[[noreturn, gnu::cold, gnu::noinline]] inline void zym_unwind(int code, Args... args) {
  ZYM_Message(code, ZYM_ACT_UNWIND, args...);
  std::abort();
}

// A message of a block the module defined (ZYM_MessageFromBlock).
[[noreturn, gnu::cold, gnu::noinline]] inline void zym_unwind_block(const zym_message_block* block, int code) {
  ZYM_MessageFromBlock(block, code, ZYM_ACT_UNWIND);
  std::abort();
}

// A value refused by one of the host's value reports (ZYM_MessageVE_REQSTR
// and its kin), which names the value's type and shape.
[[noreturn, gnu::cold, gnu::noinline]] inline void zym_unwind_value(void (*report)(const zym_var*, int),
                                                                    const zym_var* v) {
  report(v, ZYM_ACT_UNWIND);
  std::abort();
}
