// rb_print.cpp -- the in-memory tree's debugging printers, which write a
// tree to standard output with keys shown as strings or as integers.
//
// Node addresses are printed in hexadecimal in full (all the digits of a
// 64-bit address, without leading zeros), never cut to 32 bits, so that
// every reference in a line can be matched with the node it names.
#include <cinttypes>
#include <cstdio>

#include "maps/rb.hpp"

namespace {

uintptr_t rb_addr(const void* n) { return reinterpret_cast<uintptr_t>(n); }
char rb_colour(const MapRbNode* n) { return n->red ? 'R' : 'B'; }
char rb_side(const MapRbNode* n) { return n->left ? 'l' : 'r'; }
const MapRbNode* rb_leaf_of(const void* word) { return static_cast<const MapRbNode*>(word); }

void rb_indent(int indent) {
  for (int i = 0; i < indent; ++i) std::fputc(' ', stdout);
}

// What differs between the two printers: the head line and the lines of
// internal nodes and leaves.
struct KeyStyle {
  void (*head)(const MapRbNode* h);
  void (*internal)(const MapRbNode* n);
  void (*leaf)(const MapRbNode* n);
};

void rb_print_node(const MapRbNode* n, int indent, const KeyStyle& style) {
  if (n->head) {
    if (n->parent == n) {
      std::printf("tree 0x%" PRIxPTR " is empty\n", rb_addr(n));
      return;
    }
    style.head(n);
    rb_print_node(n->parent, 0, style);
    return;
  }
  if (n->internal) {
    rb_print_node(n->flink, indent + 2, style);
    rb_print_node(n->blink, indent + 2, style);
    rb_indent(indent);
    style.internal(n);
    return;
  }
  rb_indent(indent);
  style.leaf(n);
}

const KeyStyle kStringKeys = {
    [](const MapRbNode* h) {
      std::printf("Head: 0x%" PRIxPTR ".  Root = 0x%" PRIxPTR "\n", rb_addr(h), rb_addr(h->parent));
    },
    [](const MapRbNode* n) {
      std::printf("Int node 0x%" PRIxPTR ": %c,%c: l=0x%" PRIxPTR ", r=0x%" PRIxPTR ", p=0x%" PRIxPTR ", lr=(%s,%s)\n",
                  rb_addr(n), rb_colour(n), rb_side(n), rb_addr(n->flink), rb_addr(n->blink), rb_addr(n->parent),
                  static_cast<const char*>(rb_leaf_of(n->key)->key), static_cast<const char*>(rb_leaf_of(n->val)->key));
    },
    [](const MapRbNode* n) {
      std::printf("Ext node 0x%" PRIxPTR ": %c,%c: p=0x%" PRIxPTR ", k=%s\n", rb_addr(n), rb_colour(n), rb_side(n),
                  rb_addr(n->parent), static_cast<const char*>(n->key));
    },
};

const KeyStyle kIntegerKeys = {
    [](const MapRbNode* h) {
      std::printf("Head: 0x%" PRIxPTR ".  Root = 0x%" PRIxPTR ", < = 0x%" PRIxPTR ", > = 0x%" PRIxPTR "\n", rb_addr(h),
                  rb_addr(h->parent), rb_addr(h->blink), rb_addr(h->flink));
    },
    [](const MapRbNode* n) {
      std::printf("Int node 0x%" PRIxPTR ": %c,%c: l=0x%" PRIxPTR ", r=0x%" PRIxPTR ", p=0x%" PRIxPTR ", lr=(%d,%d)\n",
                  rb_addr(n), rb_colour(n), rb_side(n), rb_addr(n->flink), rb_addr(n->blink), rb_addr(n->parent),
                  map_rb_ikey_of(rb_leaf_of(n->key)->key), map_rb_ikey_of(rb_leaf_of(n->val)->key));
    },
    [](const MapRbNode* n) {
      std::printf("Ext node 0x%" PRIxPTR ": %c,%c: p=0x%" PRIxPTR ", <=0x%" PRIxPTR ", >=0x%" PRIxPTR " k=%d\n",
                  rb_addr(n), rb_colour(n), rb_side(n), rb_addr(n->parent), rb_addr(n->blink), rb_addr(n->flink),
                  map_rb_ikey_of(n->key));
    },
};

}  // namespace

void map_rb_print_tree(const MapRbNode* node, int indent) { rb_print_node(node, indent, kStringKeys); }

void map_rb_iprint_tree(const MapRbNode* node, int indent) { rb_print_node(node, indent, kIntegerKeys); }
