// plain_store.hpp -- the node storage of the heap tree's port to plain
// memory (plain_rbh.hpp, made from maps/rbh.cpp at build time), the heap
// map benchmark's anchor: the same node record, one per 128-byte record as
// a heap variable holds one, in one array, linked by 32-bit indices, looked
// up with no check. What the heap map costs beyond the port is what keeping
// its nodes in host heap variables costs.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "maps/rbh.hpp"  // the node record

namespace plain_rbh {

using zym_hvid = uint32_t;  // an index into the records; 0 names none
using Node = ZYM_MAP_RBH_NODE;

struct alignas(64) Record {
  Node node;
  unsigned char rest[128 - sizeof(Node)];
};
static_assert(sizeof(Record) == 128);

inline std::vector<Record> records(1);  // index 0: none
inline std::vector<zym_hvid> free_records;
inline uint64_t list_changes = 0;

inline Node* N(zym_hvid h) { return &records[h].node; }
inline void prefetch(zym_hvid h) { __builtin_prefetch(&records[h]); }
inline bool is_head(zym_hvid h) { return N(h)->STATUS4 != 0; }

// The record last freed first, as an allocator hands memory back.
inline zym_hvid make_node() {
  zym_hvid h;
  if (!free_records.empty()) {
    h = free_records.back();
    free_records.pop_back();
  } else {
    h = static_cast<zym_hvid>(records.size());
    records.emplace_back();
  }
  records[h] = Record{};
  return h;
}
inline void release(zym_hvid h) { free_records.push_back(h); }

// The tree's reports: a port that met one is no anchor.
[[noreturn]] inline void report(const char*) { std::abort(); }
[[noreturn]] inline void report(const char*, zym_hvid) { std::abort(); }
[[noreturn]] inline void report_loop_above(zym_hvid) { std::abort(); }
[[noreturn]] inline void report_broken_search(zym_hvid) { std::abort(); }
[[noreturn]] inline void report_broken_list(zym_hvid) { std::abort(); }

// The bounds the tree keeps on every walk over links a file may bring: the
// port walks as far and checks as much, so the anchor stays the same tree.
inline constexpr int kMaxDepth = kRbhMaxDepth;
inline bool is_leaf(const Node* n) { return rbh_detail::is_leaf(n); }

}  // namespace plain_rbh
