// fw_messhndlr.cpp -- the message handler class: its behaviour table,
// snapshots, INIT, CLEANUP, RESTORE and the session's top-level handler.
#include "fw/fw_messhndlr.hpp"

#include <cassert>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fw/fw_behavior.hpp"
#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_places.hpp"
#include "fw/fw_saveable.hpp"
#include "maps/maph.hpp"
#include "maps/rbh.hpp"
#include "maps/rbh_check.hpp"
#include "module/zym_unwind.hpp"

FwClass messageHandler_Class{kMessageHandlerClass, "ZYMfwMessageHandler", nullptr};

// HVID of the session's top-level handler; 0 when there is none.
static zym_hvid _top_level_handler_ = 0;

static const zym_tag_def messageHandler_Tags[] = {
    {kHasAHandlerClass, nullptr, 0, ZYM_TAG_INHERITS},
    {"ZYMFWMESSAGEHANDLER_VERSION", nullptr, ZYM_T_LONG, 0},
    {"BEHAVIORS", nullptr, ZYM_T_PTR, 0},
    {nullptr, nullptr, 0, 0},
};

const zym_kw_def messageHandler_InitKeywords[] = {kFwKwFirst, kFwKwHandler, kFwKwLast};

void ZYMfwMessageHandlerStartup() {
  ZYM_MakeStructInternal(kMessageHandlerClass, ZYM_DEF_CLASS, messageHandler_Tags, 0);
}

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine messageHandler_Routines[] = {
    fw_routine(ZYM_fwMessageHandler_Init, "ZYMFWMESSAGEHANDLER::INIT", 1, 1),
    fw_routine(ZYM_fwMessageHandler_Behaviors, "ZYMFWMESSAGEHANDLER::BEHAVIORS", 2, 2),
    fw_routine(ZYM_fwMessageHandler_IsScoped, "ZYMFWMESSAGEHANDLER::ISSCOPED", 2, 2),
    fw_routine(ZYM_fwMessageHandler_ScopedMess, "ZYMFWMESSAGEHANDLER::SCOPEDMESSAGES", 1, 1),
    fw_routine(ZYM_fwMessageHandler_AddBehav, "ZYMFWMESSAGEHANDLER::ADDBEHAVIOR", 2, 3),
    fw_routine(ZYM_fwMessageHandler_Cleanup, "ZYMFWMESSAGEHANDLER::CLEANUP", 1, 1),
    fw_routine(ZYM_fwMessageHandler_RemBehav, "ZYMFWMESSAGEHANDLER::REMOVEBEHAVIOR", 2, 3),
    fw_routine(ZYM_fwMessageHandler_Restore, "ZYMFWMESSAGEHANDLER::RESTORE", 1, 1),
    fw_routine(ZYM_fwMessageHandler_ScopeMess, "ZYMFWMESSAGEHANDLER::SCOPEMESSAGE", 2, 2),
    fw_routine(ZYM_fwMessageHandler_SendMess, "ZYMFWMESSAGEHANDLER::SENDMESSAGE", 2, 3),
    fw_routine(ZYM_fwMessageHandler_UnScopeMes, "ZYMFWMESSAGEHANDLER::UNSCOPEMESSAGE", 2, 2),
};

FwRoutineList ZYMfwMessageHandlerRoutines() { return messageHandler_Routines; }

MessageHandlerInstance MessageHandler_from_vptr(const zym_var* v) { return MessageHandler_from_hvid(fw_objref_arg(v)); }

// ---- the table ---------------------------------------------------------------------

zym_hvid messagehandler_map(MessageHandlerInstance self) { return fw_field<zym_hvid>(self.data, kBehaviors); }

void messagehandler_setMap(MessageHandlerInstance self, zym_hvid map) {
  fw_set_field<zym_hvid>(self.data, kBehaviors, map);
}

[[noreturn]] static void report_lost_map(const char* format, zym_hvid handler) {
  zym_unwind(ZYM_MSG_FREE_TEXT, format, handler);
}

BehaviorList messagehandler_searchList(MessageHandlerInstance self, zym_hvid map, const ZYM_MAP_RBH_NODE* head,
                                       zym_hvid message, zym_hvid* key, zym_hvid* entry, zym_hvid* position) {
  if (head == nullptr) report_lost_map("message handler %u has lost its behaviour table", self.hvid);
  int32_t is_found = 0;
  const zym_hvid at = maphSearchBy(map, FwIdentOrder(message), &is_found);
  const zym_hvid found = is_found ? at : 0;
  if (position != nullptr) *position = is_found ? 0 : at;
  const BehaviorList list(maphData(found));
  if (key != nullptr) *key = maphKey(found);
  if (entry != nullptr) *entry = found;
  if (list && map_rbh_find_record(list.get()) == nullptr)
    report_lost_map("message handler %u has lost the behaviour list of a message", self.hvid);
  return list;
}

// ---- snapshots --------------------------------------------------------------------

// A dispatch reads the same inner map again and again while nothing is
// placed, and a walk of its leaf list costs three dependent loads per
// behaviour (table slot, record, node). The keys of the maps walked last
// are kept with their leaves and the count of leaf-list changes at their
// walk: while that count stands still no behaviour has entered or left any
// table through the framework. Every change of a table (placing, unscoping,
// CLEANUP, RESTORE) links or unlinks a leaf and moves the count; the next
// snapshot of any map then walks again. A node freed or replaced behind the
// table's back moves no count, so the kept leaves are read again, all at
// once rather than one link after another, to see that they still hold the
// kept keys; otherwise the map is walked, which reports what is broken.
// Only inner maps are read this way: their keys are never rewritten in
// place, as the outer map's are by RESTORE. A map is kept in the slot its
// HVID hashes to, taking it over from whichever map was kept there.
namespace {
struct KeptKeys {
  zym_hvid list = 0;  // 0: nothing kept
  uint64_t changes = 0;
  std::vector<zym_hvid> keys;
  std::vector<zym_hvid> leaves;  // the node holding each key
};
constexpr uint32_t kKeptSlotBits = 4;
KeptKeys kept_keys[1u << kKeptSlotBits];

// The behaviours of inner map `list`, ascending. The reference is good
// until the next call here: the caller copies it before running host code.
const std::vector<zym_hvid>& keys_of(zym_hvid list) {
  KeptKeys& kept = kept_keys[(list * 0x9E3779B1u) >> (32 - kKeptSlotBits)];
  const uint64_t changes = map_rbh_list_changes();
  if (kept.list == list && kept.changes == changes && map_rbh_leaves_hold(list, kept.leaves, kept.keys)) {
    assert(kept.keys.size() == kept.leaves.size());
    return kept.keys;
  }
  kept.list = 0;  // a walk that unwinds (a node gone) leaves nothing kept
  kept.keys.clear();
  kept.leaves.clear();
  map_rbh_append_leaves(list, maphBegin(list), kept.keys, kept.leaves);
  assert(kept.keys.size() == kept.leaves.size());
  kept.list = list;
  kept.changes = changes;
  return kept.keys;
}
}  // namespace

zym_hvid* messagehandler_getBehaviors(BehaviorList list, int32_t* count) {
  const std::vector<zym_hvid>& keys = keys_of(list.get());
  *count = static_cast<int32_t>(keys.size());
  if (*count < 1) return nullptr;
  const size_t bytes = sizeof(zym_hvid) * keys.size();
  auto* hvids = static_cast<zym_hvid*>(ZYM_MemAlloc(bytes, "ZYmfwBehaviorList", ZYM_ACT_UNWIND));
  std::memcpy(hvids, keys.data(), bytes);  // the allocation runs no host code: the keys still stand
  return hvids;
}

// The buffers of snapshots too large to keep inline, between the snapshots
// that use them. Snapshots nest (a behaviour's EXECUTE may dispatch again),
// so there are as many as the deepest nesting of large ones has needed.
// The list keeps room for every buffer there is, so giving one back in a
// destructor never allocates.
static std::vector<std::vector<zym_hvid>> spare_buffers;
static size_t lent_buffers = 0;

BehaviorSnapshot::BehaviorSnapshot(BehaviorList list) {
  // Most lists hold one behaviour: no copy of the keys to keep or check.
  if (zym_hvid leaf = maphSoleEntry(list.get()); leaf != 0) {
    inline_[0] = maphKey(leaf);
    count_ = 1;
    return;
  }
  const std::vector<zym_hvid>& keys = keys_of(list.get());
  if (keys.size() <= kInline) {
    std::copy(keys.begin(), keys.end(), inline_);
    count_ = static_cast<int32_t>(keys.size());
    return;
  }
  spare_buffers.reserve(spare_buffers.size() + lent_buffers + 1);
  if (!spare_buffers.empty()) {
    many_ = std::move(spare_buffers.back());
    spare_buffers.pop_back();
  }
  many_.assign(keys.begin(), keys.end());
  ++lent_buffers;  // only now: a copy that fails leaves no buffer lent
  assert(spare_buffers.capacity() >= spare_buffers.size() + lent_buffers);
  hvids_ = many_.data();
  count_ = static_cast<int32_t>(many_.size());
}

BehaviorSnapshot::~BehaviorSnapshot() {
  if (hvids_ == inline_) return;
  assert(lent_buffers > 0 && spare_buffers.size() < spare_buffers.capacity());
  --lent_buffers;
  spare_buffers.push_back(std::move(many_));  // within the room reserved when it was lent
}

std::string messagehandler_check(zym_hvid hvid) {
  MessageHandlerInstance self{};
  if (!fw_class_instance_if(ZYM_ObjValidate(hvid, ZYM_ACT_NULL), messageHandler_Class, &self))
    return "not a live message handler";
  zym_hvid map = messagehandler_map(self);
  if (map == 0) return amITopLevel(hvid) ? "the top-level handler has no table" : "";
  if (fw_field<int32_t>(self.data, kMessageHandlerVersion) < 1) return "a table without a version";
  if (map_rbh_find_record(map) == nullptr) return "the table's heap variable is gone";
  // Keys are looked at before the tree is checked in their order, which
  // compares them.
  RbhCheckResult shape = map_rbh_check(map);
  if (!shape.ok()) return "outer map: " + shape.problem;
  for (zym_hvid e = maphBegin(map); e != map; e = map_rbh_find_record(e)->FLINK) {
    if (fwIdent_string(maphKey(e)) == nullptr) return "a key that holds no string";
    zym_hvid list = maphData(e);
    if (map_rbh_find_record(list) == nullptr) return "an inner map whose heap variable is gone";
    RbhCheckResult inner = map_rbh_check(list, behavior_compare);
    if (!inner.ok()) return "inner map: " + inner.problem;
    for (zym_hvid b = maphBegin(list); b != list; b = map_rbh_find_record(b)->FLINK)
      if (maphData(b) != 0) return "an inner entry with a value";
  }
  RbhCheckResult order = map_rbh_check(map, messageIdentCompare);
  if (!order.ok()) return "outer map: " + order.problem;
  return "";
}

// ---- life cycle ------------------------------------------------------------------------

int messageIdentCompareQuiet(zym_hvid a, zym_hvid b) {
  if (a == b) return 0;
  const zym_string* sa = fwIdent_string(a);
  const zym_string* sb = fwIdent_string(b);
  if (sa == nullptr || sb == nullptr) return a < b ? -1 : 1;
  return ZYM_StrCmp(sa, sb);
}

// The behaviours of inner map `list` leave it: those registered here are
// marked unregistered; one only added here (its registration lives
// elsewhere) keeps its flag. A behaviour of a restored table that has not
// registered in this session yet is taken as registered here. One that is
// gone, or is no behaviour, has no flag to clear: passing it by keeps a
// handler's CLEANUP, which the host runs when it destroys the handler, from
// stopping halfway with the rest of its table unfreed.
static void leave_list(BehaviorList list) {
  BehaviorSnapshot held(list);
  for (zym_hvid b : held) {
    const Placements* p = places_of(b);
    const bool registered_here = p == nullptr || !p->known || p->registration.list == list.get();
    BehaviorInstance behavior{};
    if (!fw_class_instance_if(ZYM_ObjValidate(b, ZYM_ACT_NULL), behavior_Class, &behavior)) {
      places_dead_entry_gone(b, list.get());
      continue;
    }
    places_entry_gone(b, list.get());
    if (!registered_here || !behavior_isRegistered(behavior)) continue;
    behavior_setRegistered(behavior, 0);
    places_unregistered(b);
  }
}

// Frees the handler's table, if it has one: its identifier references go
// back, the behaviours held there are marked unregistered.
static void release_table(MessageHandlerInstance self) {
  zym_hvid map = messagehandler_map(self);
  if (map == 0) return;
  // A table whose heap variable is gone has nothing left to free.
  if (map_rbh_find_record(map) != nullptr) {
    for (zym_hvid e = maphBegin(map); e != map; e = maphNext(map, e)) {
      fwIdent_releaseHVID(maphKey(e));
      const BehaviorList list(maphData(e));
      if (map_rbh_find_record(list.get()) == nullptr) continue;  // its inner map is gone
      leave_list(list);
      maphFree(list.get());
    }
    maphFree(map);
  }
  places_table_gone(map);
  messagehandler_setMap(self, 0);
}

int32_t messagehandler_init(MessageHandlerInstance self, const FwKeywordFields* kw) {
  if (hasahandler_init(self, kw) == 0) return 0;
  fw_set_field<int32_t>(self.data, kMessageHandlerVersion, 1);
  release_table(self);  // INIT run again on a live handler starts an empty table
  messagehandler_setMap(self, maphInit());
  places_table_recorded(messagehandler_map(self));
  return 1;
}

void messagehandler_cleanup(MessageHandlerInstance self) {
  if (amITopLevel(self.hvid)) ZYM_fwMessagehandler_RstTopLev();
  hasahandler_cleanup(self);
  release_table(self);
}

// The entries of a restored inner map are entered in the record of places.
// A behaviour that has not placed itself in this session yet is recorded
// here as it stands, so that its RESTORE, UNREGISTER or destroy finds this
// table. One that has (its RESTORE ran first) and is registered holds its
// registration where that RESTORE put it: this entry is what the file had
// of its old place and goes, or it would be held in two places and answer
// twice. An entry naming nothing, or no behaviour, goes too.
static void adopt_restored_list(zym_hvid handler, BehaviorList list, zym_hvid key) {
  BehaviorSnapshot held(list);
  for (zym_hvid b : held) {
    if (places_holds(b, list.get())) {
      places_rekey(b, list.get(), key);  // placed here before the keys were renewed
      continue;
    }
    BehaviorInstance behavior{};
    bool stale = !fw_class_instance_if(ZYM_ObjValidate(b, ZYM_ACT_NULL), behavior_Class, &behavior);
    if (!stale) {
      const Placements* p = places_of(b);
      bool placed_anew = (p != nullptr && p->known) || saveable_isRestored(behavior.data) != 0;
      stale = placed_anew && behavior_isRegistered(behavior) != 0;
    }
    if (stale) {
      maphErase(maphFind(list.get(), b, behavior_compare));
      continue;
    }
    places_added(b, Place{handler, list.get(), key});
  }
}

// A handler that was the top-level handler of the session that saved it
// comes back with the module's mark, and with every chain of this session
// ending elsewhere: nothing sent here from below reaches what it holds. It
// gives everything up: each message is unscoped, so that the behaviours it
// held are placed again from their own parents (and those only added here
// drop out), and it loses the mark, so that a program can destroy it.
static void give_up_old_top_level(zym_hvid handler) {
  zym_heapvar* record = ZYM_ObjValidate(handler, ZYM_ACT_NULL);
  if (record == nullptr || !(record->flags & ZYM_HV_HELD) || amITopLevel(handler)) return;
  MessageHandlerInstance self = MessageHandler_from_hvid(handler);
  std::vector<zym_hvid> keys;
  zym_hvid map = messagehandler_map(self);
  if (map != 0)
    for (zym_hvid e = maphBegin(map); e != map; e = maphNext(map, e)) keys.push_back(maphKey(e));
  for (zym_hvid key : keys) messagehandler_unscopeMessage(MessageHandler_from_hvid(handler), key);
  if (zym_heapvar* again = ZYM_ObjValidate(handler, ZYM_ACT_NULL))
    again->flags = static_cast<decltype(again->flags)>(again->flags & ~ZYM_HV_HELD);
}

void messagehandler_restore(MessageHandlerInstance self) {
  hasahandler_restore(self);
  if (fw_field<int32_t>(self.data, kMessageHandlerVersion) < 1) {
    fw_set_field<int32_t>(self.data, kMessageHandlerVersion, 1);
    messagehandler_setMap(self, maphInit());
  }
  zym_hvid map = messagehandler_map(self);
  if (map == 0) return;
  if (map_rbh_find_record(map) == nullptr)
    report_lost_map("message handler %u has lost its behaviour table", self.hvid);
  // Each key is replaced in place by the session's identifier for the same
  // string, so the order stands. A key whose heap variable is gone holds no
  // string to find the entry by: the entry is dropped with its inner map
  // rather than left to make every later lookup here fail.
  // The next entry is taken, its link checked, before this one may go.
  for (zym_hvid e = maphBegin(map), next; e != map; e = next) {
    next = maphNext(map, e);
    zym_hvid renewed = fwIdent_renew(maphKey(e));
    if (renewed != 0) {
      map_rbh_deref(e)->KEY = renewed;
      continue;
    }
    const BehaviorList list(maphData(e));
    maphErase(e);
    if (map_rbh_find_record(list.get()) != nullptr) {
      leave_list(list);
      maphFree(list.get());
    }
  }
  for (zym_hvid e = maphBegin(map); e != map; e = maphNext(map, e))
    if (map_rbh_find_record(maphData(e)) != nullptr)
      adopt_restored_list(self.hvid, BehaviorList(maphData(e)), maphKey(e));
  places_table_recorded(map);
  give_up_old_top_level(self.hvid);
}

// ---- the top-level handler ------------------------------------------------------------------

zym_hvid TopLevelHandlerIfAny() { return _top_level_handler_; }

int32_t amITopLevel(zym_hvid hvid) { return hvid == _top_level_handler_ ? 1 : 0; }

void ZYM_fwMessagehandler_RstTopLev() { _top_level_handler_ = 0; }

zym_hvid TopLevelMessageHandler() {
  if (_top_level_handler_ != 0) return _top_level_handler_;
  const zym_structdef* def = ZYM_ObjRuntimeDefine(ZYM_IdentHash(kMessageHandlerClass, 0, 0, ZYM_ACT_UNWIND));
  zym_var* temp = nullptr;
  ZYM_MakeTempStructVector(def, 1, &temp, 1);
  zym_heapvar* record = ZYM_HeapVarNew(ZYM_T_OBJREF, temp, 1, ZYM_ACT_UNWIND);
  zym_hvid hvid = record->hvid;
  temp->type = ZYM_T_OBJREF;
  temp->value.hvid = hvid;
  messagehandler_init(MessageHandler_from_vptr(temp), nullptr);  // never its INIT: no keywords, no parent
  _top_level_handler_ = hvid;
  record->flags |= ZYM_HV_HELD;
  ZYM_Deltmp(temp);
  return _top_level_handler_;
}

// ---- method entries ---------------------------------------------------------------------------

zym_var* ZYM_fwMessageHandler_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(
      argc, argv, kw, messageHandler_InitKeywords, MessageHandler_from_vptr,
      [](MessageHandlerInstance self, FwKeywordFields* fields) { return messagehandler_init(self, fields); });
}

void ZYM_fwMessageHandler_Cleanup(int, zym_var** argv) { messagehandler_cleanup(MessageHandler_from_vptr(argv[0])); }

void ZYM_fwMessageHandler_Restore(int, zym_var** argv) { messagehandler_restore(MessageHandler_from_vptr(argv[0])); }
