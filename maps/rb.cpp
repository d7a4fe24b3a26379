// rb.cpp -- the in-memory red-black tree: search, insertion, rotation and
// rebalancing, deletion, freeing, and the per-leaf path counts.
//
// In the diagrams, (r) is a red node, B a black one and x either; leaves
// and subtrees below the nodes drawn are left out.
#include "maps/rb.hpp"

#include <cassert>
#include <cstring>

#include "module/zym_host.h"
#include "module/zym_unwind.hpp"

namespace {

const char kEmptyKey[] = "";  // the head's key

// Reports through the host and unwinds.
[[noreturn]] void rb_report(const char* text) { zym_unwind(ZYM_MSG_FREE_TEXT, text); }

// A node with every field and flag clear. Null only from a host that
// returns from a failed allocation instead of unwinding.
MapRbNode* rb_node_new() {
  void* block = ZYM_MemAlloc(sizeof(MapRbNode), nullptr, ZYM_ACT_UNWIND);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, sizeof(MapRbNode));
  return static_cast<MapRbNode*>(block);
}

void rb_node_free(MapRbNode* n) { ZYM_MemFree(n, 0, 0); }

// Gives a node back to the allocator when the operation that obtained it
// unwinds before linking it in.
class HeldNode {
 public:
  explicit HeldNode(MapRbNode* n) : node_(n) {}
  HeldNode(const HeldNode&) = delete;
  HeldNode& operator=(const HeldNode&) = delete;
  ~HeldNode() {
    if (node_ != nullptr) rb_node_free(node_);
  }
  MapRbNode* get() const { return node_; }
  MapRbNode* release() {
    MapRbNode* n = node_;
    node_ = nullptr;
    return n;
  }

 private:
  MapRbNode* node_;
};

MapRbNode* rb_leaf_of(void* word) { return static_cast<MapRbNode*>(word); }

// x's sibling: the other child of x's parent.
MapRbNode* rb_sibling(const MapRbNode* x) { return x->left ? x->parent->blink : x->parent->flink; }

// The search shared by the three key kinds; `compare(stored)` orders the
// search key against a stored key.
template <class Compare>
MapRbNode* rb_search(MapRbNode* head, Compare compare, int32_t* found, const char* misuse) {
  if (found != nullptr) *found = 0;
  if (!head->head) {
    rb_report(misuse);
  }
  if (head->parent == head) return head;  // empty
  // The greatest key first: appending in ascending order costs one
  // comparison, and the descent below never needs to test the leaf it ends
  // on, since every other key routes some internal node on its path.
  MapRbNode* last = head->blink;
  int c = compare(last->key);
  if (c == 0) {
    if (found != nullptr) *found = 1;
    return last;
  }
  if (c > 0) return head;
  MapRbNode* n = head->parent;
  while (n->internal) {
    MapRbNode* route = rb_leaf_of(n->key);
    c = compare(route->key);
    if (c == 0) {
      if (found != nullptr) *found = 1;
      return route;
    }
    n = c < 0 ? n->flink : n->blink;
  }
  return n;
}

// Fills the fresh node n as the red internal node above the neighbouring
// leaves a and b, in the place under x of a node whose side was was_left,
// then rebalances from it.
void rb_place_int(MapRbNode* n, MapRbNode* a, MapRbNode* b, MapRbNode* x, int was_left) {
  n->red = 1;
  n->internal = 1;
  n->root = 0;
  n->head = 0;
  n->flink = a;
  n->blink = b;
  n->parent = x;
  n->key = a;
  n->val = b;
  a->parent = n;
  b->parent = n;
  a->left = 1;
  b->left = 0;
  if (x->head) {
    x->parent = n;
    n->root = 1;
  } else if (was_left) {
    n->left = 1;
    x->flink = n;
  } else {
    n->left = 0;
    x->blink = n;
  }
  map_rb_recolor(n);
}

// Restores the black counts after a deletion left every path through x one
// black node short (x is black).
void rb_delete_fixup(MapRbNode* x) {
  MapRbNode* p = x->parent;
  MapRbNode* w = rb_sibling(x);
  /*
   * Push the shortage up while nothing nearby is red:
   *
   *       P              P
   *      / \            / \        w turns red: both sides of p are short,
   *     X   W    ->    X  (w)      so p is now the short one.
   *        / \            / \
   *       N   F          N   F
   */
  while (!p->red && !w->red && w->internal && !w->flink->red && !w->blink->red) {
    w->red = 1;
    x = p;
    if (x->root) return;  // every path is one shorter: still balanced
    p = x->parent;
    w = rb_sibling(x);
  }
  /*
   * A red sibling under a black parent: rotate so that p turns red and x
   * gets a black sibling.
   *
   *       P              W
   *      / \            / \
   *     X  (w)   ->   (p)  F
   *        / \        / \
   *       N   F      X   N
   */
  if (!p->red && w->red) {
    map_rb_single_rotate(p, !x->left);
    p->red = 1;
    w->red = 0;
    w = rb_sibling(x);
  }
  if (!w->internal) {
    rb_report("DELETION ERROR: sibling not internal");
  }
  MapRbNode* near = x->left ? w->flink : w->blink;
  MapRbNode* far = x->left ? w->blink : w->flink;
  if (far->red) {
    /*
     *      p               w      w takes p's colour
     *     / \             / \
     *    X   W     ->    P   F
     *       / \         / \
     *      n  (f)       X   n
     */
    map_rb_single_rotate(p, !x->left);
    far->red = 0;
    w->red = p->red;
    p->red = 0;
    return;
  }
  if (!near->red) {
    // Only a red p is left here (the loop above took every black one):
    // swapping the colours of p and w gives x its black back.
    if (w->red || !p->red) {
      rb_report("DELETION ERROR: 2.3c not quite right");
    }
    p->red = 0;
    w->red = 1;
    return;
  }
  /*
   *      p                 N
   *     / \              /   \
   *    X   W     ->    (p)     (w)    (P, N, W when p was black)
   *       / \          / \     / \
   *     (n)  F        X   a   b   F
   */
  map_rb_single_rotate(w, x->left);
  map_rb_single_rotate(p, !x->left);
  near->red = 0;
  if (p->red) w->red = 1;
}

}  // namespace

int map_rb_compare_string(void* search_key, void* stored_key) {
  return std::strcmp(static_cast<const char*>(search_key), static_cast<const char*>(stored_key));
}

int map_rb_compare_integer(void* search_key, void* stored_key) {
  int32_t a = map_rb_ikey_of(search_key), b = map_rb_ikey_of(stored_key);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- trees ---------------------------------------------------------------

MapRbNode* map_make_rb() {
  MapRbNode* h = rb_node_new();
  if (h == nullptr) return nullptr;
  h->flink = h;
  h->blink = h;
  h->parent = h;
  h->key = const_cast<char*>(kEmptyKey);
  h->head = 1;
  return h;
}

void map_rb_free_tree(MapRbNode* head) {
  if (!head->head) {
    rb_report("ERROR: map_rb_free_tree called on a non-head node");
  }
  while (head->flink != head) map_rb_delete_node(head->flink);
  rb_node_free(head);
}

// ---- search --------------------------------------------------------------

MapRbNode* map_rb_find_key_n(MapRbNode* head, const char* key, int32_t* found) {
  return rb_search(
      head, [key](const void* stored) { return std::strcmp(key, static_cast<const char*>(stored)); }, found,
      "map_rb_find_key_n called on non-head");
}

MapRbNode* map_rb_find_key(MapRbNode* head, const char* key) { return map_rb_find_key_n(head, key, nullptr); }

MapRbNode* map_rb_find_ikey_n(MapRbNode* head, int32_t key, int32_t* found) {
  return rb_search(
      head,
      [key](const void* stored) {
        int32_t s = map_rb_ikey_of(stored);
        return key < s ? -1 : (key > s ? 1 : 0);
      },
      found, "map_rb_find_ikey_n called on non-head");
}

MapRbNode* map_rb_find_ikey(MapRbNode* head, int32_t key) { return map_rb_find_ikey_n(head, key, nullptr); }

MapRbNode* map_rb_find_gkey_n(MapRbNode* head, void* key, MapRbCompare compare, int32_t* found) {
  return rb_search(
      head, [key, compare](void* stored) { return compare(key, stored); }, found,
      "map_rb_find_gkey_n called on non-head");
}

MapRbNode* map_rb_find_gkey(MapRbNode* head, void* key, MapRbCompare compare) {
  return map_rb_find_gkey_n(head, key, compare, nullptr);
}

// ---- insertion -----------------------------------------------------------

MapRbNode* map_rb_insert_b(MapRbNode* position, void* key, void* val) {
  assert(!position->internal);
  const bool empty_tree = position->head && position->parent == position;
  // Both nodes before anything changes: a failed allocation unwinds with
  // the tree untouched and the leaf given back.
  HeldNode leaf(rb_node_new());
  if (leaf.get() == nullptr) return nullptr;
  MapRbNode* n = nullptr;
  if (!empty_tree) {
    n = rb_node_new();
    if (n == nullptr) return nullptr;
  }
  MapRbNode* l = leaf.release();
  l->key = key;
  l->val = val;  // black, not internal, not root, not head: as created
  map_list_insert(l, position);
  if (position->head) {
    if (empty_tree) {
      position->parent = l;
      l->parent = position;
      l->root = 1;
      return l;
    }
    // Appended: the new internal node splits the former last leaf m.
    MapRbNode* m = l->blink;
    m->root = 0;
    m->head = 0;
    rb_place_int(n, m, l, m->parent, m->left);
    // The ancestor whose `key` would have to become l is rb_rprev(l); but l
    // is the last leaf, so every node on its path is a right child and that
    // ancestor is always the head: no `key` changes. Skipping the climb
    // keeps appending in constant time apart from the rebalancing.
    assert(rb_rprev(l)->head);
    return l;
  }
  position->root = 0;
  position->head = 0;
  rb_place_int(n, l, position, position->parent, position->left);
  MapRbNode* q = rb_lprev(l);  // its `val` was position, l now comes first
  if (!q->head) q->val = l;
  return l;
}

MapRbNode* map_rb_insert_a(MapRbNode* node, void* key, void* val) { return map_rb_insert_b(node->flink, key, val); }

MapRbNode* map_rb_insert(MapRbNode* head, const char* key, void* val) {
  MapRbNode* at = map_rb_find_key(head, key);
  if (at == nullptr) return nullptr;
  return map_rb_insert_b(at, const_cast<char*>(key), val);
}

MapRbNode* map_rb_inserti(MapRbNode* head, int32_t key, void* val) {
  MapRbNode* at = map_rb_find_ikey(head, key);
  if (at == nullptr) return nullptr;
  return map_rb_insert_b(at, map_rb_ikey_word(key), val);
}

MapRbNode* map_rb_insertg(MapRbNode* head, void* key, void* val, MapRbCompare compare) {
  MapRbNode* at = map_rb_find_gkey(head, key, compare);
  if (at == nullptr) return nullptr;
  return map_rb_insert_b(at, key, val);
}

// ---- the parts -----------------------------------------------------------

void map_list_insert(MapRbNode* n, MapRbNode* p) {
  n->flink = p;
  n->blink = p->blink;
  n->blink->flink = n;
  p->blink = n;
}

void map_list_delete_item(MapRbNode* n) {
  n->flink->blink = n->blink;
  n->blink->flink = n->flink;
}

MapRbNode* map_rb_mk_new_int(MapRbNode* a, MapRbNode* b, MapRbNode* x, int was_left) {
  MapRbNode* n = rb_node_new();
  if (n == nullptr) return nullptr;
  rb_place_int(n, a, b, x, was_left);
  return n;
}

MapRbNode* rb_lprev(MapRbNode* x) {
  if (x->head) return x;
  if (x->root) return x->parent;
  MapRbNode* c = x;
  while (!c->root && c->left) c = c->parent;
  // At the root: x is on the tree's leftmost path, and c's parent is the
  // head. Else c is a right child and its parent the ancestor sought.
  return c->parent;
}

MapRbNode* rb_rprev(MapRbNode* x) {
  if (x->head) return x;
  if (x->root) return x->parent;
  MapRbNode* c = x;
  while (!c->root && !c->left) c = c->parent;
  return c->parent;
}

void map_rb_single_rotate(MapRbNode* n, int direction) {
  MapRbNode* x = n->parent;
  const bool was_root = n->root;
  const bool was_left = n->left;
  MapRbNode* y;
  if (direction != 0) {
    /*
     *        n            y
     *       / \          / \
     *      y   c   ->   a   n
     *     / \              / \
     *    a   b            b   c
     */
    y = n->flink;
    MapRbNode* b = y->blink;
    n->flink = b;
    b->left = 1;
    b->parent = n;
    y->blink = n;
    n->left = 0;
  } else {
    y = n->blink;
    MapRbNode* b = y->flink;
    n->blink = b;
    b->left = 0;
    b->parent = n;
    y->flink = n;
    n->left = 1;
  }
  y->parent = x;
  n->parent = y;
  if (was_root) {
    x->parent = y;
    n->root = 0;
    n->head = 0;
    y->root = 1;
  } else if (was_left) {
    x->flink = y;
    y->left = 1;
  } else {
    x->blink = y;
    y->left = 0;
  }
}

void map_rb_recolor(MapRbNode* x) {
  MapRbNode* p;
  MapRbNode* g;
  // Loop invariant: x is red, and 4) holds everywhere except perhaps
  // between x and its parent.
  for (;;) {
    if (x->root) {
      x->red = 0;
      return;
    }
    p = x->parent;
    if (!p->red) return;
    if (p->root) {
      p->red = 0;
      return;
    }
    g = p->parent;  // black, since p is red
    MapRbNode* u = p->left ? g->blink : g->flink;
    if (!u->red) break;
    /*
     *        G            (g)
     *       / \           / \
     *     (p) (u)  ->    P   U       the red moves up two levels
     *     /             /
     *   (x)           (x)
     */
    p->red = 0;
    g->red = 1;
    u->red = 0;
    x = g;
  }
  if (x->left == p->left) {
    /*
     *        G             P
     *       / \           / \
     *     (p)  U   ->   (x) (g)
     *     /                   \
     *   (x)                    U
     */
    map_rb_single_rotate(g, x->left);
    p->red = 0;
    g->red = 1;
    return;
  }
  /*
   *      G           G            X
   *     / \         / \          / \
   *   (p)  U  ->  (x)  U  ->   (p) (g)
   *     \         /                  \
   *     (x)     (p)                   U
   */
  map_rb_single_rotate(p, x->left);
  map_rb_single_rotate(g, x->left);
  x->red = 0;
  g->red = 1;
}

// ---- deletion and access -------------------------------------------------

void map_rb_delete_node(MapRbNode* x) {
  if (x->internal) {
    rb_report("Cannot delete an internal node.");
  }
  if (x->head) {
    rb_report("Cannot delete an the head of a map_rb_tree.");
  }
  map_list_delete_item(x);
  MapRbNode* p = x->parent;
  if (x->root) {  // the only entry: p is the head
    p->parent = p;
    rb_node_free(x);
    return;
  }
  MapRbNode* s = x->left ? p->blink : p->flink;
  if (p->root) {
    MapRbNode* h = p->parent;
    s->parent = h;
    h->parent = s;
    s->root = 1;  // keeps its colour: a red root is allowed
    rb_node_free(p);
    rb_node_free(x);
    return;
  }
  // s takes p's place under g.
  MapRbNode* g = p->parent;
  s->parent = g;
  if (p->left) {
    g->flink = s;
    s->left = 1;
  } else {
    g->blink = s;
    s->left = 0;
  }
  const bool p_was_red = p->red;
  rb_node_free(p);
  rb_node_free(x);
  // The ancestors whose boundary leaf was x now border on s's subtree.
  if (!s->internal) {
    MapRbNode* q = rb_lprev(s);
    if (!q->head) q->val = s;
    MapRbNode* r = rb_rprev(s);
    if (!r->head) r->key = s;
  } else if (s->red) {
    // x had black height 1, so a red s has two leaf children; turning s
    // black gives back the black node p took away.
    MapRbNode* q = rb_lprev(s);
    if (!q->head) q->val = s->flink;
    MapRbNode* r = rb_rprev(s);
    if (!r->head) r->key = s->blink;
    s->red = 0;
    return;
  } else {
    rb_report("DELETION PROB -- sib is black, internal");
  }
  if (p_was_red) return;
  rb_delete_fixup(s);
}

void* map_rb_val(const MapRbNode* leaf) { return leaf->val; }

int32_t map_rb_nblack(const MapRbNode* leaf) {
  if (leaf->head || leaf->internal) {
    rb_report("ERROR: map_rb_nblack called on a non-external node");
  }
  int32_t count = 0;
  for (const MapRbNode* n = leaf;; n = n->parent) {
    if (!n->red) ++count;
    if (n->root) return count;
  }
}

int32_t map_rb_plength(const MapRbNode* leaf) {
  if (leaf->head || leaf->internal) {
    rb_report("ERROR: map_rb_map_rb_plength called on a non-external node");
  }
  int32_t count = 0;
  for (const MapRbNode* n = leaf;; n = n->parent) {
    ++count;
    if (n->root) return count;
  }
}
