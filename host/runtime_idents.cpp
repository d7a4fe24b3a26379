// runtime_idents.cpp -- ZYM_IdentHash and a stored name's identifier, on
// the runtime's names and strings.
#include <string>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

zym_ident stored_name(const zym_string& s, int action) {
  const std::string& text = string_text(s);  // a stale descriptor is reported here
  if (text.find('\0') != std::string::npos) {
    report(action, err::BadName,
           std::string(1, '"')
               .append(shown(text))
               .append("\" is not a valid routine or method name: it holds a NUL byte"));
    return 0;
  }
  if (!valid_routine_name(text)) {
    report(action, err::BadName,
           std::string(1, '"').append(shown(text)).append("\" is not a valid routine or method name"));
    return 0;
  }
  Runtime& R = rt();
  zym_ident id = R.idents.find(text);
  if (id != 0) R.strings.cache_ident(s, id);
  return id;
}

}  // namespace zym

using namespace zym;

extern "C" zym_ident ZYM_IdentHash(const char* name, int options, int from_user, int action) {
  (void)options;
  if (!name) {
    report(action, err::BadName, "a name is required (got nothing)");
    return 0;
  }
  if (from_user != 1) return rt().idents.intern_text(name);
  zym_ident id = rt().idents.intern_routine_text(name);
  if (id == 0) report(action, err::BadName, "\"" + shown(name) + "\" is not a valid routine or method name");
  return id;
}
