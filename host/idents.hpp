// idents.hpp -- interned names (upper case, numbered from 1, never
// forgotten), ZYM_IdentHash's table, the rule for routine names, and the
// resolution of names that callers keep and call by again and again.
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
  // find() for a name an embedding program calls by, with a cache keyed by
  // the text's address (a program passes the same literal again and again),
  // a hit confirmed byte for byte. Interns nothing: a name nobody interned
  // is no routine's or method's, and a miss must not grow the table.
  zym_ident find_given(std::string_view name);
  const std::string* name(zym_ident id) const;  // null for an unknown id
  size_t size() const { return names_.size() - 1; }  // names interned so far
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
  struct GivenEntry {
    const char* text = nullptr;
    std::string bytes;  // as given, to confirm a hit against
    zym_ident id = 0;
  };
  [[gnu::noinline]] zym_ident find_given_missed(std::string_view name, GivenEntry& e);
  std::array<CacheEntry, 64> cache_{};
  std::array<GivenEntry, 16> given_{};
  std::unordered_map<std::string, zym_ident> ids_;
  // A deque: a name stays where it is as others are added, so the cache
  // can point at it.
  std::deque<std::string> names_{std::string()};  // index 0: none
};

// A routine or method name: words of letters, digits, '_' and '$' joined by "::".
bool valid_routine_name(std::string_view name);

// The interned name held by a string that a module keeps and calls by (a
// behaviour's routine or method name), for a string whose slot has no
// answer yet (StringTable::cached_ident, which callers read first, in
// place). The answer is remembered with the slot, so a string asked again
// costs an indexed load: no upper-casing, no hashing. 0 for a valid name
// that was never interned (no routine or method has it): nothing is
// interned for it, and it is looked for afresh next time, so one defined
// later is found. A name that cannot be a routine's or method's (empty, a
// NUL byte, a character outside the rule) is reported under `action`, 0 if
// that returns.
[[gnu::noinline]] zym_ident stored_name(const zym_string& s, int action);

}  // namespace zym
