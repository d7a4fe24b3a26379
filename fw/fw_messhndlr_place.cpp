// fw_messhndlr_place.cpp -- behaviour placement: which handler of a chain
// holds each registered behaviour, kept true while messages are scoped and
// unscoped, and the ADDBEHAVIOR / REMOVEBEHAVIOR methods.
//
// The rule kept here: a registered behaviour with message M is held at the
// first handler that scopes M on the chain from the behaviour's own parent;
// when none does, the top-level handler scopes M and holds it. Scoping M at
// a handler moves to it the behaviours of the nearest scoping handler above
// whose chain passes through it; unscoping places those held there again
// from their own parents.
//
// Every walk goes from a handler to its parent until it succeeds or meets a
// handler without parent (HandlerChain, which stops one that loops).

#include <cassert>

#include "fw/fw_behavior.hpp"
#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_ident_ref.hpp"
#include "fw/fw_messhndlr.hpp"
#include "fw/fw_places.hpp"
#include "maps/maph.hpp"
#include "module/fw_msg_block.hpp"
#include "module/zym_unwind.hpp"

// Whether `b` can be placed again: a live behaviour that is not
// registered (placing it again does nothing), or a registered one whose
// chain, from its own handler up, does not come back on itself (a handler
// that is gone reads as none, so it stops nothing). Asked without
// unwinding or creating a top-level handler.
static bool placeable(zym_hvid b) {
  zym_heapvar* record = ZYM_ObjValidate(b, ZYM_ACT_NULL);
  if (record == nullptr || !fw_is_a(record, behavior_Class)) return false;
  BehaviorInstance behavior = Behavior_from_hvid(b);
  if (!behavior_isRegistered(behavior)) return true;
  // A handler that is gone reads as none: the chain is the top-level
  // handler's alone, which has no parent.
  zym_hvid own = hasahandler_myHandler(behavior);
  if (own == 0 || !fw_names_live(own)) return true;
  HandlerChainLook chain(own);
  do {
    zym_heapvar* handler = ZYM_ObjValidate(chain.at(), ZYM_ACT_NULL);
    if (handler == nullptr || !fw_is_a(handler, messageHandler_Class)) return false;
  } while (chain.up());
  return chain.loop() == 0;
}

// Places the behaviours of a snapshot again from their own parents. An
// HVID that names nothing (a table from a damaged file) is passed by, and
// leaves `list` when the snapshot is of a list that stays (none: empty). One
// that cannot be placed (no behaviour; registered with a chain that loops)
// is passed by too: the others are placed all the same, and then the first
// such one is tried, which reports what stops it.
// Stopping at it left the registered behaviours after it held nowhere (an
// unscoped entry) or above a new scope, where no send from their chain
// reaches them, while they still read as registered.
static void reregister_all(const BehaviorSnapshot& held, BehaviorList list) {
  zym_hvid unplaced = 0;
  for (zym_hvid b : held) {
    if (!fw_names_live(b)) {
      if (list && map_rbh_find_record(list.get()) != nullptr) maphErase(maphFind(list.get(), b, behavior_compare));
      places_dead_entry_gone(b, list.get());
      continue;
    }
    if (!placeable(b)) {
      if (unplaced == 0) unplaced = b;
      continue;
    }
    behavior_reregister(Behavior_from_hvid(b));
  }
  if (unplaced != 0) behavior_reregister(Behavior_from_hvid(unplaced));
}

// Where a search of the table left off without finding the message: the
// entry goes there, with no search of its own, while no leaf has been
// linked or unlinked anywhere since.
struct TablePosition {
  zym_hvid at = 0;  // 0: none
  uint64_t changes = 0;
};
static BehaviorList scope_absent(MessageHandlerInstance self, zym_hvid message, zym_hvid* key_out,
                                 TablePosition position);

// The entry of a message in a handler's table as the last addition found
// it there. A behaviour that registers again and again (a delayed
// behaviour's sub-behaviour, armed on every trigger) starts at the same
// handler with the same identifier each time: while the entry's leaf still
// stands in the handler's table under that identifier, it is the entry a
// search would find (a leaf never moves to another tree, an HVID is never
// given twice, and the table's key is the registry's identifier of the
// string, so it is the message's own), and the search of the table, a
// string comparison at each level, is skipped. Nothing kept needs
// forgetting: every part is checked by HVID, and a gone one names nothing.
namespace {
struct KeptEntry {
  zym_hvid handler = 0;  // 0: nothing kept
  zym_hvid map = 0;      // the handler's table when it was kept
  zym_hvid entry = 0;    // the outer map's leaf
  zym_hvid message = 0;  // its key
  zym_hvid list = 0;     // its inner map
};
constexpr uint32_t kKeptEntryBits = 6;
KeptEntry kept_entries[1u << kKeptEntryBits];

KeptEntry& kept_entry(zym_hvid handler, zym_hvid message) {
  return kept_entries[((handler ^ (message * 0x85EBCA77u)) * 0x9E3779B1u) >> (32 - kKeptEntryBits)];
}

// The inner map of `message` at `self` from the kept entry; none when
// nothing is kept or it no longer stands as it was (the search then looks,
// and reports what is lost or has no string).
BehaviorList kept_list(MessageHandlerInstance self, zym_hvid message) {
  const KeptEntry& kept = kept_entry(self.hvid, message);
  if (kept.handler != self.hvid || kept.message != message || messagehandler_map(self) != kept.map) return {};
  if (map_rbh_find_record(kept.map) == nullptr) return {};  // the table's head deleted behind its back
  const ZYM_MAP_RBH_NODE* n = map_rbh_find_record(kept.entry);
  if (n == nullptr || !rbh_detail::is_leaf(n) || n->KEY != message || n->VAL != kept.list) return {};
  if (map_rbh_find_record(kept.list) == nullptr || fwIdent_string(message) == nullptr) return {};
  return BehaviorList(kept.list);
}
}  // namespace

void messagehandler_keepEntry(MessageHandlerInstance self, zym_hvid message, zym_hvid entry, BehaviorList list) {
  kept_entry(self.hvid, message) = {self.hvid, messagehandler_map(self), entry, message, list.get()};
}

// Inserts `b` into inner map `list`, answering its leaf.
static zym_hvid insert_into(BehaviorList list, zym_hvid b) {
  const zym_hvid entry = maphInsert(list.get(), b, 0, behavior_compare);
#ifndef NDEBUG
  // A sound list finds what was just placed in it; one from a damaged file
  // may not, which is the file's fault: reported, never asserted.
  if (maphFind(list.get(), b, behavior_compare) == 0)
    zym_unwind(ZYM_MSG_FREE_TEXT, "a behaviour list is damaged: behaviour %u, just placed, is not found in it", b);
#endif
  return entry;
}

Place messagehandler_addBehavior(MessageHandlerInstance self, BehaviorInstance behavior, zym_hvid* leaf) {
  const zym_hvid message = behavior_messIdent(behavior);
  const zym_hvid b = behavior.hvid;
  if (const BehaviorList kept = kept_list(self, message)) {
    const zym_hvid entry = insert_into(kept, b);
    if (leaf != nullptr) *leaf = entry;
    return Place{self.hvid, kept.get(), message};
  }
  HandlerChain chain(self);
  zym_hvid key = 0, found = 0;
  TablePosition position;
  BehaviorList list = messagehandler_behaviorList(chain.at(), message, &key, &found, &position.at);
  // Kept when the first handler scopes the message under its own identifier.
  if (list && key == message) messagehandler_keepEntry(self, message, found, list);
  while (!list && chain.up()) list = messagehandler_behaviorList(chain.at(), message, &key, nullptr, &position.at);
  const zym_hvid at = chain.at().hvid;
  if (!list) {
    // Nobody on the chain scopes the message: its end does from now on.
    position.changes = map_rbh_list_changes();
    list = scope_absent(chain.at(), message, &key, position);
    if (!list) list = messagehandler_behaviorList(MessageHandler_from_hvid(at), message, &key);
    if (!list)  // a handler without a table scopes nothing
      zym_unwind(ZYM_MSG_FREE_TEXT, "message handler %u has no behaviour table to hold a behaviour", at);
  }
  const zym_hvid entry = insert_into(list, b);
  if (leaf != nullptr) *leaf = entry;
  return Place{at, list.get(), key};
}

// Out of the first table from `self` up that holds `behavior`; with
// `unrecorded_only`, the tables the record of places covers are passed by
// unsearched, as one holding nothing recorded for it holds it nowhere there.
static void remove_first(MessageHandlerInstance self, BehaviorInstance behavior, bool unrecorded_only) {
  const zym_hvid message = behavior_messIdent(behavior);
  const zym_hvid b = behavior.hvid;
  HandlerChain chain(self);
  do {
    if (unrecorded_only && places_table_is_recorded(messagehandler_map(chain.at()))) continue;
    const BehaviorList list = messagehandler_behaviorList(chain.at(), message);
    zym_hvid entry = list ? maphFind(list.get(), b, behavior_compare) : 0;
    if (entry != 0) {
      maphErase(entry);
      places_entry_gone(b, list.get());
      // Only the top-level handler gives up a message that holds nothing.
      if (amITopLevel(chain.at().hvid) && maphEmpty(list.get())) messagehandler_unscopeMessage(chain.at(), message);
      return;
    }
  } while (chain.up());
}

void messagehandler_removeBehavior(MessageHandlerInstance self, BehaviorInstance behavior) {
  remove_first(self, behavior, false);
}

void messagehandler_removeUnrecorded(MessageHandlerInstance self, BehaviorInstance behavior) {
  assert(places_of(behavior.hvid) == nullptr);
  remove_first(self, behavior, true);
}

// The handler of a place, when it is still a message handler; a
// handler's CLEANUP takes its entries out of the record, so one gone here
// was deleted with an empty table.
static bool live_handler(zym_hvid handler, MessageHandlerInstance* h) {
  return fw_class_instance_if(fw_live_object(handler), messageHandler_Class, h);
}

// A table or list deleted behind the handler's back is reported (-3), as
// every other lookup in it does.
static void report_if_lost(MessageHandlerInstance h, zym_hvid list) {
  zym_hvid map = messagehandler_map(h);
  if (map == 0) return;
  if (map_rbh_find_record(map) == nullptr)
    zym_unwind(ZYM_MSG_FREE_TEXT, "message handler %u has lost its behaviour table", h.hvid);
  if (map_rbh_find_record(list) == nullptr)
    zym_unwind(ZYM_MSG_FREE_TEXT, "message handler %u has lost the behaviour list of a message", h.hvid);
}

static void erase_entry(MessageHandlerInstance h, zym_hvid behavior, Place at, zym_hvid leaf) {
  if (messagehandler_map(h) == 0) return;  // its CLEANUP ran: nothing is held
  report_if_lost(h, at.list);
  zym_hvid entry = maphEntryIn(at.list, leaf, behavior);
  if (entry == 0) entry = maphFind(at.list, behavior, behavior_compare);
  if (entry == 0) return;
  maphErase(entry);
  if (amITopLevel(at.handler) && maphEmpty(at.list))
    messagehandler_unscopeMessage(MessageHandler_from_hvid(at.handler), at.key);
}

void messagehandler_takeOut(zym_hvid behavior, Place at) {
  MessageHandlerInstance h{};
  const bool live = live_handler(at.handler, &h);
  if (live) report_if_lost(h, at.list);  // before the record forgets: a damaged table keeps it
  places_entry_gone(behavior, at.list);
  if (live) erase_entry(h, behavior, at, 0);
}

void messagehandler_eraseEntry(zym_hvid behavior, Place at, zym_hvid leaf) {
  MessageHandlerInstance h{};
  if (live_handler(at.handler, &h)) erase_entry(h, behavior, at, leaf);
}

// The entry of `message` in the table of `self`, which does not scope it:
// answers its inner map and in *key its key, or none when `self` has no table
// or the behaviours moved to it from above may have changed its table, and
// the caller has to look again.
static BehaviorList scope_absent(MessageHandlerInstance self, zym_hvid message, zym_hvid* key_out,
                                 TablePosition position) {
  zym_hvid map = messagehandler_map(self);
  if (map == 0) return BehaviorList();
  // The key is the registry's own identifier for the string, with the
  // reference the table holds. The message may be a pointer a program owns
  // (or a restored identifier): freed later, it would leave a key without a
  // string that stops every lookup in this table. One already without a
  // string is refused here, also where an empty table compares nothing.
  const zym_string* text = fwIdent_requireString(message);
  if (text == nullptr) zym_unwind_block(zym_glintwork_msg_block, ZYM_M_GLINTWORK_FWMSG_IDCORRUPT);
  const zym_string s = *text;
  IdentRef held = IdentRef::of(s);  // the table's once inserted
  const zym_hvid key = held.get();
  zym_hvid list = 0;
  try {
    list = maphInit();
    // The new identifier holds the string searched for, so it belongs there.
    if (position.at != 0 && position.changes == map_rbh_list_changes()) maphInsertAt(position.at, key, list);
    else maphInsertBy(map, key, list, FwIdentOrder(key));
  } catch (...) {
    maphFree(list);
    throw;
  }
  held.release();
  zym_hvid parent = hasahandler_handler(self);
  if (parent == 0) {
    *key_out = key;
    return BehaviorList(list);
  }
  messagehandler_rescopeBehaviors(MessageHandler_from_hvid(parent), message);
  return BehaviorList();
}

void messagehandler_scopeMessage(MessageHandlerInstance self, BorrowedIdent message) {
  zym_hvid key = 0;
  if (!messagehandler_behaviorList(self, message.get())) scope_absent(self, message.get(), &key, TablePosition{});
}

void messagehandler_rescopeBehaviors(MessageHandlerInstance self, BorrowedIdent message) {
  HandlerChain chain(self);
  do {
    const BehaviorList list = messagehandler_behaviorList(chain.at(), message.get());
    if (list) {
      // Each is placed again from its own parent: those whose chain passes
      // the handler that now scopes the message land there.
      reregister_all(BehaviorSnapshot(list), list);
      return;
    }
  } while (chain.up());
}

void messagehandler_unscopeMessage(MessageHandlerInstance self, BorrowedIdent message) {
  const zym_hvid handler = self.hvid;
  const zym_hvid map = messagehandler_map(self);
  if (map == 0) return;
  zym_hvid entry = 0;
  const BehaviorList list =
      messagehandler_behaviorList(self, message.get(), nullptr, &entry);  // reports a lost table or list first
  if (list) {
    zym_hvid key = maphKey(entry);
    // Erased first: a behaviour held here, unregistered next, is no longer
    // found here, and registered again it walks past this handler.
    maphErase(entry);
    try {
      BehaviorSnapshot held(list);
      for (zym_hvid b : held) places_entry_gone(b, list.get());
      reregister_all(held, BehaviorList());
    } catch (...) {
      // The entry is gone already (one of its behaviours could not be
      // placed, and is reported once the others are): what the entry owned
      // goes with it.
      maphFree(list.get());
      fwIdent_releaseHVID(key);
      throw;
    }
    maphFree(list.get());
    fwIdent_releaseHVID(key);
  }
  // Placing behaviours again may have replaced the top-level handler: only
  // the HVID is asked, the data of `self` may be gone.
  if (amITopLevel(handler) && maphEmpty(map)) {
    ZYM_HeapVarDelete(handler, 0, 0);
    maphFree(map);
    places_table_gone(map);
    ZYM_fwMessagehandler_RstTopLev();
  }
}

// ---- method entries -------------------------------------------------------------------

void ZYM_fwMessageHandler_AddBehav(int, zym_var** argv) {
  MessageHandlerInstance self = MessageHandler_from_vptr(argv[0]);
  BehaviorInstance behavior = Behavior_from_role(argv[1], "behavior");
  behavior_liveMessIdent(behavior);
  places_added(behavior.hvid, messagehandler_addBehavior(self, behavior));
}

void ZYM_fwMessageHandler_RemBehav(int, zym_var** argv) {
  MessageHandlerInstance self = MessageHandler_from_vptr(argv[0]);
  BehaviorInstance behavior = Behavior_from_role(argv[1], "behavior");
  behavior_liveMessIdent(behavior);
  messagehandler_removeBehavior(self, behavior);
}
