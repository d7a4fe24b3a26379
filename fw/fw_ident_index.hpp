// fw_ident_index.hpp -- a hash index over the identifier registry's
// entries, by the text of their strings. The registry's ordered map stays
// the record of every entry (collections walk it); the index only finds a
// string's entry with one hash and, as a rule, one comparison, where the
// map needs a string comparison through the host per level.
//
// Open addressing with linear probing in one block of module memory
// ("FW_Ident index"), at most half full, emptied slots closed up by
// shifting back (no tombstones). The block exists while the registry has
// entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "maps/map.hpp"
#include "module/fw_text.hpp"
#include "module/zym_host.h"

// The characters of host string `s` (the host's own, in place until `s`
// changes or is released) and their hash.
struct IdentText {
  std::string_view text;
  uint32_t hash;
  explicit IdentText(const zym_string& s);
};

// The data (identifier record) of the registry entry whose key holds `t`,
// or null. An entry found is remembered among the recent ones (below).
void* identIndex_find(const IdentText& t);

// The entries found or made last, one kept per slot chosen by the text's
// length and its first and last bytes. A program sends the same few
// message strings again and again, each a new host string made for its
// call, and finds its entry here with one comparison of the characters and
// no hash. Every entry leaving the index (identIndex_erase, identIndex_free)
// forgets them all, so a kept one is always an entry the index holds, its
// key's characters in place.
struct IdentRecent {
  const char* text;
  uint32_t length;
  void* record;  // null: nothing kept
};
inline constexpr size_t kIdentRecent = 8;
extern IdentRecent g_identRecent[kIdentRecent];
inline size_t identRecent_slot(std::string_view text) {
  if (text.empty()) return 0;
  const auto first = static_cast<unsigned char>(text.front()), last = static_cast<unsigned char>(text.back());
  return (text.size() + first + 3u * last) & (kIdentRecent - 1);
}
// The data of the entry whose key holds `text` when it is a recent one,
// else null (it may still be in the index).
inline void* identIndex_findRecent(std::string_view text) {
  const IdentRecent& r = g_identRecent[identRecent_slot(text)];
  if (r.record != nullptr && r.length == text.size() && fw_same_chars(r.text, text.data(), r.length)) [[likely]]
    return r.record;
  return nullptr;
}
// Makes room for one more entry; the only step that allocates, so it runs
// before an entry is made and a failure there leaves nothing to undo.
void identIndex_reserve();
// Records `entry`, a new registry entry whose key holds the characters
// that `hash` was made of (the IdentText of the string it was made from);
// room must have been reserved.
void identIndex_insert(MapEntry entry, uint32_t hash);
// Forgets `entry`, which is in the index; its key must still hold its string.
void identIndex_erase(MapEntry entry);
// Gives the block back (once the registry is empty).
void identIndex_free();

// Entries recorded, and whether every recorded entry sits where a probe for
// its characters finds it and every recent one is recorded as it is kept.
size_t identIndex_size();
bool identIndex_consistent();
