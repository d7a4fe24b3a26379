// errors.hpp -- how the host reports: message codes of its own, the type
// names used in texts, and raise(), which honours a message action.
#pragma once

#include <string>

#include "host/embed.hpp"

namespace zym {

const char* type_name_of(int type_code);  // names for texts, also unknown codes
std::string describe_var(const zym_var* v);  // "32-bit integer", "string array", ...

// The routine a report names: the innermost one running, "" at command level.
std::string running_routine();

// Throws zym::Error for the running routine. Never returns.
[[noreturn]] void raise(int code, std::string text);
[[noreturn]] void raise_in_block(const std::string& block, int code, std::string text);

// With ZYM_ACT_UNWIND: raise. Otherwise the report is dropped and the caller
// returns its null result.
void report(int action, int code, std::string text);

}  // namespace zym
