// rbh_testing.hpp -- what the heap tree and heap map tests share: key
// orders, a record snapshot for "nothing changed", and catching reports.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/embed.hpp"
#include "maps/rbh.hpp"
#include "maps/rbh_check.hpp"

namespace rbh_testing {

// General keys: pointer heap variables holding a 32-bit integer, ordered
// by that integer. The comparison reads the host on every call, as the
// module's own comparisons do.
inline int32_t key_value(zym_hvid key) {
  zym_heapvar* hv = ZYM_HeapVarHashFind(key);
  if (hv == nullptr) ADD_FAILURE() << "key heap variable " << key << " is gone";
  return hv == nullptr ? 0 : hv->var.value.l;
}

inline long compare_calls = 0;
inline int value_compare(zym_hvid search, zym_hvid stored) {
  ++compare_calls;
  int32_t a = key_value(search), b = key_value(stored);
  return a < b ? -1 : (a == b ? 0 : 1);
}

inline zym_hvid make_key(int32_t v) { return zym::host().new_pointer(zym::Value::long32(v)); }

// Every node record reachable from a head, by HVID: two snapshots are
// equal exactly when no record of the tree changed.
using Snapshot = std::map<zym_hvid, std::vector<unsigned char>>;

inline Snapshot snapshot(zym_hvid head) {
  Snapshot s;
  std::vector<zym_hvid> todo{head};
  while (!todo.empty()) {
    zym_hvid h = todo.back();
    todo.pop_back();
    if (h == 0 || s.count(h)) continue;
    const ZYM_MAP_RBH_NODE* n = map_rbh_find_record(h);
    if (n == nullptr) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(n);
    s[h].assign(bytes, bytes + 25);
    todo.insert(todo.end(), {n->FLINK, n->BLINK, n->PARENT});
  }
  return s;
}

// The text of the report that `op` raises; a failure when it raises none
// or raises with another code than the free-text one.
template <class Op>
std::string report_text(Op op) {
  try {
    op();
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), ZYM_MSG_FREE_TEXT) << e.what();
    return e.text();
  }
  ADD_FAILURE() << "no report";
  return "";
}

inline std::string hex(zym_hvid h) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", h);
  return buf;
}

#define EXPECT_TREE_SOUND(head, ...)                                        \
  do {                                                                      \
    RbhCheckResult check_ = map_rbh_check(head __VA_OPT__(, ) __VA_ARGS__); \
    ASSERT_TRUE(check_.ok()) << check_.problem;                             \
  } while (0)

inline size_t live_heap_vars() { return zym::host().stats().heap_vars; }

}  // namespace rbh_testing
