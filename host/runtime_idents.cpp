// runtime_idents.cpp -- ZYM_IdentHash and a stored name's identifier, on
// the runtime's names and strings.
#include <cctype>
#include <string>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

// The lookups ZYM_IdentHash makes, in its file so that it inlines them.

// Whether `text` upper-cases to `name` (itself upper case), as intern()
// would upper-case it. The library's case mapping is asked only from the
// first byte that differs, out of line, so a name given in upper case
// costs a plain comparison.
[[gnu::noinline]] static bool same_name_folded(const char* text, const char* name, const char* end) {
  for (;; ++text, ++name) {
    auto a = static_cast<unsigned char>(*text), b = static_cast<unsigned char>(*name);
    if (a == 0) return name == end;  // a name never holds a NUL, but its size decides
    if (a != b && std::toupper(a) != b) return false;
  }
}

static inline bool same_name(const char* text, const std::string& name) {
  const char* n = name.c_str();  // NUL-terminated: the loop stops at its end
  size_t i = 0;
  for (; text[i] == n[i]; ++i)
    if (text[i] == 0) return i == name.size();
  return same_name_folded(text + i, n + i, n + name.size());
}

zym_ident IdentTable::intern_text(const char* text) {
  CacheEntry& e = cache_[(reinterpret_cast<uintptr_t>(text) >> 3) % cache_.size()];
  if (e.text == text && same_name(text, *e.name)) [[likely]]
    return e.id;
  return intern_text_missed(text, e);
}

zym_ident IdentTable::intern_routine_text(const char* text) {
  CacheEntry& e = cache_[(reinterpret_cast<uintptr_t>(text) >> 3) % cache_.size()];
  // Confirmed against the text as intern_text does: the same address with
  // other characters in it is checked afresh.
  if (e.text == text && e.routine_name && same_name(text, *e.name)) [[likely]]
    return e.id;
  if (!valid_routine_name(text)) return 0;
  zym_ident id = intern_text_missed(text, e);
  e.routine_name = true;
  return id;
}

// A routine or method name: words of letters, digits, '_' and '$' (not
// starting with a digit), joined by "::".
bool valid_routine_name(std::string_view name) {
  if (name.empty()) return false;
  bool word_start = true;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == ':') {
      if (word_start || i + 1 >= name.size() || name[i + 1] != ':') return false;
      ++i;
      word_start = true;
      continue;
    }
    if (!(std::isalnum(c) || c == '_' || c == '$')) return false;
    if (word_start && std::isdigit(c)) return false;
    word_start = false;
  }
  return !word_start;
}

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
