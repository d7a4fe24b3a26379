// idents.cpp -- interned names (ZYM_IdentHash, and the lookups it makes,
// are in runtime_idents.cpp).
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

}  // namespace zym
