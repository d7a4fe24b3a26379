// fw_text.hpp -- a host string's characters read in place, and the host's
// byte-wise string order made on them, for the searches that compare a
// stored string at every level of a tree (the handlers' tables, the keyed
// data map).
//
// The host answers ZYM_StrCmp with a call that looks both strings up; the
// characters can be read in place for a live string (fw_string_text), so a
// search that has one side's characters compares the other's with no call.
// The order is ZYM_StrCmp's: bytes as unsigned, and on a common start the
// shorter first.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

// Eight bytes as loaded, weighted as they lie in memory: the first the most
// significant.
constexpr uint64_t fw_in_memory_order(uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
  return v;
}

// ZYM_StrCmp's order of two runs of characters: -1, 0 or 1. Eight bytes at
// a time in place of memcmp, whose call and dispatch cost more than a short
// string's comparison; read in memory order, so that the first differing
// byte decides.
inline int fw_compare_chars(const char* a, uint32_t a_length, const char* b, uint32_t b_length) {
  const uint32_t n = std::min(a_length, b_length);
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return fw_in_memory_order(x) < fw_in_memory_order(y) ? -1 : 1;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

// Whether two runs of `n` characters are the same: a word at a time, the
// tail in one overlapping load (two halves, or single bytes, below eight),
// in place of a call to memcmp.
inline bool fw_same_chars(const char* a, const char* b, uint32_t n) {
  auto same = [a, b]<class Word>(uint32_t at, Word) {
    Word x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if (n >= 8) {
    for (uint32_t i = 0; i + 8 < n; i += 8)
      if (!same(i, uint64_t{})) return false;
    return same(n - 8, uint64_t{});
  }
  if (n >= 4) return same(0, uint32_t{}) && same(n - 4, uint32_t{});
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
