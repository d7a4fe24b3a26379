// fw_hvid_table.hpp -- a table in module memory keyed by HVID: open
// addressing with linear probing, entries moved back on erase (no
// tombstones), each slot's key and record in arrays of their own so that a
// probe reads keys only. What the module keeps per object outside the
// objects, whose field layout is fixed.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/zym_host.h"

inline constexpr uint32_t kHvidTableMinBits = 6;
inline constexpr uint32_t kHvidNoSlot = UINT32_MAX;  // find's answer for a key not there

// A table keyed by HVID (never 0), a record of type R per key, at most
// `MaxEighths` eighths full (a lower bound makes for shorter probes).
template <class R, uint32_t MaxEighths = 7>
struct HvidTable {
  std::vector<zym_hvid> keys;  // 0: a free slot
  std::vector<R> records;
  uint32_t bits = 0;  // keys.size() == 1 << bits, or both empty
  uint32_t count = 0;

  uint32_t mask() const { return (1u << bits) - 1; }
  uint32_t home(zym_hvid b) const { return (b * 0x9E3779B1u) >> (32 - bits); }

  uint32_t find(zym_hvid b) const {
    if (count == 0) return kHvidNoSlot;
    for (uint32_t i = home(b);; i = (i + 1) & mask()) {
      if (keys[i] == b) return i;
      if (keys[i] == 0) return kHvidNoSlot;
    }
  }

  // The slot of `b`, made (with an empty record) when there is none.
  uint32_t find_or_add(zym_hvid b) {
    assert(b != 0);
    if (uint32_t at = find(b); at != kHvidNoSlot) return at;
    if (full_at_next()) grow();
    uint32_t i = home(b);
    while (keys[i] != 0) i = (i + 1) & mask();
    keys[i] = b;
    records[i] = R{};
    ++count;
    return i;
  }

  // Whether one key more would take the table past its bound: it doubles
  // before.
  bool full_at_next() const { return bits == 0 || (uint64_t{count} + 1) * 8 > uint64_t{MaxEighths} << bits; }

  void grow() {
    std::vector<zym_hvid> old_keys = std::move(keys);
    std::vector<R> old_records = std::move(records);
    bits = bits == 0 ? kHvidTableMinBits : bits + 1;
    keys.assign(size_t{1} << bits, 0);
    records.assign(size_t{1} << bits, R{});
    for (size_t j = 0; j < old_keys.size(); ++j) {
      if (old_keys[j] == 0) continue;
      uint32_t i = home(old_keys[j]);
      while (keys[i] != 0) i = (i + 1) & mask();
      keys[i] = old_keys[j];
      records[i] = old_records[j];
    }
  }

  // Empties slot `i` and moves back the entries after it that probed past
  // it, so that every entry stays reachable from its home slot.
  void erase(uint32_t i) {
    for (uint32_t j = (i + 1) & mask(); keys[j] != 0; j = (j + 1) & mask()) {
      const uint32_t from_home = (j - home(keys[j])) & mask();
      if (from_home < ((j - i) & mask())) continue;  // its home lies after the hole
      keys[i] = keys[j];
      records[i] = records[j];
      i = j;
    }
    keys[i] = 0;
    records[i] = R{};
    --count;
  }

  void clear() {
    std::fill(keys.begin(), keys.end(), 0);
    std::fill(records.begin(), records.end(), R{});
    count = 0;
  }

  size_t bytes() const { return keys.capacity() * sizeof(zym_hvid) + records.capacity() * sizeof(R); }
};
