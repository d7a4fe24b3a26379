// errors.hpp -- how the host reports: message codes of its own
// (message_codes.hpp), the type names used in texts, and raise(), which
// honours a message action.
#pragma once

#include <string>
#include <string_view>

#include "host/message_codes.hpp"

namespace zym {

const char* type_name_of(int type_code);  // names for texts, also unknown codes

// The routine a report names: the innermost one running, "" at command level.
// Defined in runtime.cpp, beside the calls it reads.
std::string running_routine();

// Paths and names end up as C strings (the system's calls, a module's
// lookups), where a NUL byte would cut them short: they are refused where
// they enter, with err::BadName ("WHAT "..." holds a NUL byte").
void refuse_nul(std::string_view given, const char* what);

// Throws zym::Error for the running routine. Never returns.
[[noreturn]] void raise(int code, std::string text);
[[noreturn]] void raise_in_block(const std::string& block, int code, std::string text);

// With ZYM_ACT_UNWIND: raise. Otherwise the report is dropped and the caller
// returns its null result.
void report(int action, int code, std::string text);

}  // namespace zym
