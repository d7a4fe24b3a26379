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
#include "module/zym_host.h"

// The characters of host string `s` (the host's own, in place until `s`
// changes or is released) and their hash.
struct IdentText {
  std::string_view text;
  uint32_t hash;
  explicit IdentText(const zym_string& s);
};

// The data (identifier record) of the registry entry whose key holds `t`,
// or null.
void* identIndex_find(const IdentText& t);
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
// its characters finds it.
size_t identIndex_size();
bool identIndex_consistent();
