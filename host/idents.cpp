// idents.cpp -- interned names (ZYM_IdentHash is in runtime_idents.cpp).
#include <cctype>

#include "host/idents.hpp"
#include "host/no_case.hpp"

namespace zym {

zym_ident IdentTable::intern(std::string_view name) {
  std::string key = upper(name);
  auto it = ids_.find(key);
  if (it != ids_.end()) return it->second;
  auto id = static_cast<zym_ident>(names_.size());
  names_.push_back(key);
  ids_.emplace(std::move(key), id);
  return id;
}

zym_ident IdentTable::find(std::string_view name) const {
  auto it = ids_.find(upper(name));
  return it == ids_.end() ? 0 : it->second;
}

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

zym_ident IdentTable::intern_text_missed(const char* text, CacheEntry& e) {
  zym_ident id = intern(text);
  e = {text, &names_[id], id};
  return id;
}

// Whether `a` holds the `n` bytes at `b`: compared in place, as names are
// short, where memcmp is a call.
static inline bool same_bytes(const std::string& a, const char* b, size_t n) {
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

zym_ident IdentTable::find_given(std::string_view name) {
  GivenEntry& e = given_[(reinterpret_cast<uintptr_t>(name.data()) >> 3) % given_.size()];
  if (e.text == name.data() && same_bytes(e.bytes, name.data(), name.size())) [[likely]]
    return e.id;
  return find_given_missed(name, e);
}

zym_ident IdentTable::find_given_missed(std::string_view name, GivenEntry& e) {
  zym_ident id = find(name);
  if (id != 0) {
    e.text = name.data();
    e.bytes.assign(name);
    e.id = id;
  }
  return id;
}

const std::string* IdentTable::name(zym_ident id) const {
  return id != 0 && id < names_.size() ? &names_[id] : nullptr;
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

}  // namespace zym
