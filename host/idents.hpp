// idents.hpp -- interned names (upper case, numbered from 1, never
// forgotten), ZYM_IdentHash's table, and the rule for routine names.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "module/zym_host.h"

namespace zym {

// Interned names: upper case, numbered from 1, never forgotten.
class IdentTable {
 public:
  zym_ident intern(std::string_view name);      // upper-cases first
  zym_ident find(std::string_view name) const;  // 0 when never interned
  const std::string* name(zym_ident id) const;  // null for an unknown id
  // intern() for a caller's NUL-terminated text, with a cache keyed by the
  // text's address (modules pass the same literals again and again); a hit
  // is confirmed against the text itself, so a reused buffer is safe.
  zym_ident intern_text(const char* text);
  // intern_text() for a name a user gave a routine or method by: 0, and
  // nothing interned, when it breaks the rule of valid_routine_name. A
  // cache hit on a text that passed before is not checked again: modules
  // call the routine a behaviour names by the same text at every dispatch.
  zym_ident intern_routine_text(const char* text);

 private:
  struct CacheEntry {
    const char* text = nullptr;
    const std::string* name = nullptr;  // the interned name, to confirm against
    zym_ident id = 0;
    bool routine_name = false;  // the text passed valid_routine_name
  };
  [[gnu::noinline]] zym_ident intern_text_missed(const char* text, CacheEntry& e);
  std::array<CacheEntry, 64> cache_{};
  std::unordered_map<std::string, zym_ident> ids_;
  // A deque: a name stays where it is as others are added, so the cache
  // can point at it.
  std::deque<std::string> names_{std::string()};  // index 0: none
};

// A routine or method name: words of letters, digits, '_' and '$' joined by "::".
bool valid_routine_name(std::string_view name);

}  // namespace zym
