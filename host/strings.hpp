// strings.hpp -- the string table behind every 12-byte string descriptor.
//
// A descriptor names a slot by `handle` (index + 1) and carries the slot's
// generation in `reserved`. Releasing a slot bumps its generation, so any
// descriptor still naming it is stale and is reported, never read; a slot
// whose generations are used up is retired, never reused. Slots
// never move (a paged deque), so the text pointer handed out stays valid
// until the slot is released.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "module/zym_host.h"

namespace zym {

class StringTable {
 public:
  // An owned descriptor holding a copy of `text`; the empty text takes no slot.
  zym_string make(std::string_view text);
  // The characters, or null when the descriptor is stale (its slot released).
  const std::string* lookup(const zym_string& s) const;
  // Releases the slot an owned descriptor names; a stale or borrowed one is
  // left alone. Returns false for a stale owned descriptor.
  bool release(const zym_string& s);
  size_t live() const { return live_; }
  // Consistency check for tests: counts agree with the slots.
  bool check() const;

 private:
  struct Slot {
    std::string text;
    uint16_t gen = 1;
    bool used = false;
  };
  std::deque<Slot> slots_;
  // Released slots, the latest on top: a new string takes the slot most
  // recently freed, whose memory is likely still in cache. A stale
  // descriptor is told apart by the generation, whichever slot is reused.
  std::vector<uint32_t> free_;
  size_t live_ = 0;
  size_t retired_ = 0;  // slots whose generations are used up
};

// The text of a descriptor; a stale one is reported (unwinds).
const std::string& string_text(const zym_string& s);
// An owned copy of whatever s names (stale: reported).
zym_string string_dup(const zym_string& s);

}  // namespace zym
