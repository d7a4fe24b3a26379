// errors.cpp -- raising the host's reports, and the names of types used
// in their texts.
#include "host/errors.hpp"

#include "host/embed_value.hpp"

namespace zym {

// Takes a plain int, not a Type, so a code outside the list still gets a text. ZYM_HeapVarNew
// relies on this when it names a kind it has just refused.
const char* type_name_of(int type_code) {
  switch (type_code) {
    case ZYM_T_UNDEF: return "undefined";
    case ZYM_T_BYTE: return "byte";
    case ZYM_T_INT: return "16-bit integer";
    case ZYM_T_LONG: return "32-bit integer";
    case ZYM_T_DOUBLE: return "double";
    case ZYM_T_STRING: return "string";
    case ZYM_T_STRUCT: return "structure";
    case ZYM_T_PTR: return "pointer";
    case ZYM_T_OBJREF: return "object reference";
    case ZYM_T_LONG64: return "64-bit integer";
    default: return "unknown type";
  }
}

const char* type_name(Type t) { return type_name_of(static_cast<int>(t)); }

// The limit counts bytes of the input, so the result can grow longer: each NUL byte becomes the
// two characters \0, which keeps it visible in a report.
std::string shown(std::string_view given) {
  std::string out;
  for (char c : given.substr(0, kShownLength)) {
    if (c == '\0') out += "\\0";
    else out += c;
  }
  // Gives the full size, not the cut one; a text of exactly kShownLength bytes gets no suffix.
  if (given.size() > kShownLength) out += "... (" + std::to_string(given.size()) + " bytes)";
  return out;
}

void refuse_nul(std::string_view given, const char* what) {
  if (given.find('\0') != std::string_view::npos)
    raise(err::BadName, std::string(what) + " \"" + shown(given) + "\" holds a NUL byte");
}

void raise(int code, std::string text) { throw Error(code, std::move(text), running_routine()); }

void raise_in_block(const std::string& block, int code, std::string text) {
  throw Error(code, block + ": " + text, running_routine());
}

// Any action but ZYM_ACT_UNWIND comes back to the caller, which must then return by itself, as
// ZYM_HeapVarNew does with nullptr.
void report(int action, int code, std::string text) {
  if (action == ZYM_ACT_UNWIND) raise(code, std::move(text));
}

}  // namespace zym
