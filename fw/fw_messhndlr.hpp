// fw_messhndlr.hpp -- ZYMFWMESSAGEHANDLER: the behaviour table, the
// session's top-level handler, behaviour placement along a chain of
// handlers, and the road of a message to the behaviours that answer it.
//
// The class's code is in three files of one purpose each:
//   fw_messhndlr.cpp        the class, its table, snapshots, INIT, CLEANUP,
//                           RESTORE and the top-level handler
//   fw_messhndlr_place.cpp  placement: add, remove, scope, unscope, rescope
//                           and the ADDBEHAVIOR / REMOVEBEHAVIOR methods
//   fw_messhndlr_send.cpp   the message argument, sending and the methods
//                           that take a message
//
// The behaviour table is two levels of heap maps. The outer map (its handle
// is BEHAVIORS) has one entry per scoped message: key the message
// identifier, ordered by string (messageIdentCompare), value the HVID of
// that message's inner map. An inner map has one entry per behaviour held
// here for the message: key the behaviour's HVID, ascending, value 0. The
// handler holds one identifier reference per outer key and none on its
// behaviours.
//
// Operations here re-enter one another (placing one behaviour again can
// scope and unscope messages and create or delete the top-level handler),
// so every loop over a message's behaviours walks a snapshot, and a
// handler's data address is not used after a call that can place behaviours
// or run host code: it is derived again from the HVID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_ident_ref.hpp"
#include "fw/fw_places.hpp"
#include "maps/rbh.hpp"
#include "module/fw_x.hpp"
#include "module/zym_host.h"

// Field positions, after the handler holder's.
inline constexpr size_t kMessageHandlerVersion = 20;  // 32-bit integer
inline constexpr size_t kBehaviors = 24;              // pointer: the outer map, 0 for no table

inline constexpr const char* kMessageHandlerClass = "ZYMFWMESSAGEHANDLER";
extern FwClass messageHandler_Class;

extern const zym_kw_def messageHandler_InitKeywords[];

void ZYMfwMessageHandlerStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwMessageHandlerRoutines();

// The live message handler `hvid` (the wrong-class message, role "handler",
// for an object of another class: a handler's fields are read next).
inline MessageHandlerInstance MessageHandler_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::MessageHandler>(hvid, messageHandler_Class, "handler");
}
MessageHandlerInstance MessageHandler_from_vptr(const zym_var* v);

// A walk from a handler along its chain of parents: `at()` is the handler
// reached, `up()` moves to its parent (created when it is the top-level
// handler and there is none) and answers false at the end of the chain. A
// chain that loops is reported (HandlerChainWalk).
class HandlerChain {
 public:
  explicit HandlerChain(MessageHandlerInstance start) : at_(start), walk_(start.hvid) {}
  MessageHandlerInstance at() const { return at_; }
  bool up() {
    zym_hvid parent = hasahandler_handler(at_);  // a handler is its own handler holder
    if (parent == 0) return false;
    walk_.step(parent);
    at_ = MessageHandler_from_hvid(parent);
    return true;
  }

 private:
  MessageHandlerInstance at_;
  HandlerChainWalk walk_;
};

// ---- the table (fw_messhndlr.cpp) ------------------------------------------------

// The behaviours a handler holds for one message: the inner map of its
// table, named by its HVID (0 for none). What a lookup of a message answers
// and what a snapshot, a dispatch and placement take, so that no other HVID
// (a handler, the outer map, a behaviour) is taken for one; it is made from
// a bare HVID only where one is read out of a table. The table's entries
// and the record of places keep the plain HVID (get()).
class BehaviorList {
 public:
  constexpr BehaviorList() noexcept = default;
  constexpr explicit BehaviorList(zym_hvid map) noexcept : map_(map) {}
  constexpr zym_hvid get() const noexcept { return map_; }
  constexpr explicit operator bool() const noexcept { return map_ != 0; }

 private:
  zym_hvid map_ = 0;
};
static_assert(sizeof(BehaviorList) == sizeof(zym_hvid));

int32_t messagehandler_init(MessageHandlerInstance self, const FwKeywordFields* kw);  // kw may be null
void messagehandler_cleanup(MessageHandlerInstance self);
void messagehandler_restore(MessageHandlerInstance self);
zym_hvid messagehandler_map(MessageHandlerInstance self);
void messagehandler_setMap(MessageHandlerInstance self, zym_hvid map);
// The inner map of `message` here, 0 when this handler does not scope it or
// has no table. A table or inner map whose heap variable is gone is
// reported (-3) before anything changes. `key`, when given, receives the
// outer map's key of the entry (0 for none), `entry` the entry itself, and
// `position` (none scoped) where the message's entry belongs, for
// maphInsertAt while the table is as the search found it (0: no search
// was made).
// Inline for a handler whose table scopes nothing, which most handlers a
// message passes are: their head tells, with no search (an empty tree's
// head is its own root). The search, and the report of a lost table
// (`head` null), are messagehandler_searchList's.
BehaviorList messagehandler_searchList(MessageHandlerInstance self, zym_hvid map, const ZYM_MAP_RBH_NODE* head,
                                       zym_hvid message, zym_hvid* key, zym_hvid* entry, zym_hvid* position);
inline BehaviorList messagehandler_behaviorList(MessageHandlerInstance self, zym_hvid message, zym_hvid* key = nullptr,
                                                zym_hvid* entry = nullptr, zym_hvid* position = nullptr) {
  if (position != nullptr) *position = 0;
  const zym_hvid map = fw_field<zym_hvid>(self.data, kBehaviors);
  if (map == 0) [[unlikely]]  // only before INIT
    return BehaviorList();
  const ZYM_MAP_RBH_NODE* head = map_rbh_find_record(map);
  if (head != nullptr && head->STATUS4 && head->PARENT == map) [[likely]] {
    if (key != nullptr) *key = 0;
    if (entry != nullptr) *entry = 0;
    return BehaviorList();
  }
  return messagehandler_searchList(self, map, head, message, key, entry, position);
}
// A snapshot of the behaviours of inner map `list`, ascending: `*count`
// HVIDs in module memory ("ZYmfwBehaviorList"), null when there are none.
// The caller frees it with ZYM_MemFree.
zym_hvid* messagehandler_getBehaviors(BehaviorList list, int32_t* count);

// Owns a snapshot for one loop and gives it back on every way out. The keys
// come from the copy the module keeps of the map's keys while no table
// changes, else from a walk of the map. Up to kInline behaviours are kept
// in the object itself: the common dispatch to a few behaviours then costs
// no allocation. More go to a buffer the module keeps for the next snapshot
// that large, so that a dispatch to many behaviours allocates nothing
// either once one has run.
class BehaviorSnapshot {
 public:
  explicit BehaviorSnapshot(BehaviorList list);
  ~BehaviorSnapshot();
  BehaviorSnapshot(const BehaviorSnapshot&) = delete;
  BehaviorSnapshot& operator=(const BehaviorSnapshot&) = delete;
  const zym_hvid* begin() const { return hvids_; }
  const zym_hvid* end() const { return hvids_ + count_; }
  int32_t size() const { return count_; }

 private:
  static constexpr int32_t kInline = 8;
  zym_hvid inline_[kInline];
  zym_hvid* hvids_ = inline_;
  int32_t count_ = 0;
  std::vector<zym_hvid> many_;  // from the spare buffers when used
};

// The session's top-level handler: created when there is none.
zym_hvid TopLevelMessageHandler();
zym_hvid TopLevelHandlerIfAny();  // 0 when the session has none; creates nothing
int32_t amITopLevel(zym_hvid hvid);
void ZYM_fwMessagehandler_RstTopLev();  // forgets it; deletes nothing

// The order of two identifiers by their strings, for a search that must
// not unwind: an identifier without a string sorts by its HVID.
int messageIdentCompareQuiet(zym_hvid a, zym_hvid b);

// Checks handler `hvid`'s table from its records alone: a live handler;
// no table, or an outer map whose keys are identifiers holding strings, in
// strictly ascending string order, each leading to a live inner map of
// behaviour HVIDs in strictly ascending order with values 0; both maps sound
// trees; the top-level handler has a table. Empty when sound, else the first
// problem found. Never unwinds.
std::string messagehandler_check(zym_hvid hvid);

// ---- placement (fw_messhndlr_place.cpp) --------------------------------------------

// Each walks from `self` along the chain of parents. Adding answers where
// the behaviour is held now; the caller enters it in the record of places
// (fw_places.hpp) as a registration or an addition; `leaf`, when given,
// receives the entry the behaviour's list holds it by.
Place messagehandler_addBehavior(MessageHandlerInstance self, BehaviorInstance behavior, zym_hvid* leaf = nullptr);
// What an addition at `self` remembers when its search of that handler's
// table finds `message` under its own identifier, in outer entry `entry`
// holding `list`: the next addition with `message` at `self` takes `list`
// without a search while that entry stands as it was. For a step that
// places a behaviour as an addition does without calling it.
void messagehandler_keepEntry(MessageHandlerInstance self, zym_hvid message, zym_hvid entry, BehaviorList list);
void messagehandler_removeBehavior(MessageHandlerInstance self, BehaviorInstance behavior);
// The same for a behaviour the record holds nowhere (a restored one, out
// of every table the record knows for it): only tables the record does
// not cover are searched, as any other holds nothing of it.
void messagehandler_removeUnrecorded(MessageHandlerInstance self, BehaviorInstance behavior);
// Takes `behavior` out of the one entry `at`, wherever its chain leads now;
// the top-level handler then gives up a message that holds nothing. A
// handler or inner map that is gone holds nothing.
void messagehandler_takeOut(zym_hvid behavior, Place at);
// The same for an entry the record has forgotten already; `leaf`, the
// entry the record kept for it (0: none), spares the search of the list
// while it still is that entry.
void messagehandler_eraseEntry(zym_hvid behavior, Place at, zym_hvid leaf = 0);
void messagehandler_scopeMessage(MessageHandlerInstance self, BorrowedIdent message);
void messagehandler_unscopeMessage(MessageHandlerInstance self, BorrowedIdent message);
void messagehandler_rescopeBehaviors(MessageHandlerInstance self, BorrowedIdent message);

// ---- sending (fw_messhndlr_send.cpp) -----------------------------------------------

// The message argument of SENDMESSAGE, SCOPEMESSAGE, UNSCOPEMESSAGE,
// ISSCOPED and BEHAVIORS as an identifier, for the length of one call: a
// string's entry is held in use (g_fwIdentInUse) until it goes, on every
// way out. Anything that names no message is refused before anything
// changes.
class MessageArgument {
 public:
  explicit MessageArgument(const zym_var* v);
  ~MessageArgument();
  MessageArgument(const MessageArgument&) = delete;
  MessageArgument& operator=(const MessageArgument&) = delete;
  zym_hvid ident() const { return ident_; }

 private:
  [[gnu::noinline]] void take(const zym_string& s);
  zym_hvid ident_ = 0;
  bool in_use_ = false;   // a string's entry, held in use
  bool counted_ = false;  // a string's reference, in taken_, nested too deep for that
  FwIdentTaken taken_;
};

// Walks from `self` to the first handler that scopes `message` and runs its
// behaviours with `data` (a host variable, or null for none). A message no
// handler scopes is dropped without an error. Either way the host is told
// how the send ended (ZYM_SendReport), once the behaviours have run.
void messagehandler_sendMessage(MessageHandlerInstance self, zym_hvid message, zym_var* data);
// Runs every behaviour of inner map `list`, as a snapshot, ascending;
// `traced` is the send's own reading of the trace flag.
uint32_t messagehandler_execBehaviors(BehaviorList list, zym_var* data, bool traced);  // the EXECUTEs that ran

// ---- method entries ------------------------------------------------------------------

zym_var* ZYM_fwMessageHandler_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwMessageHandler_Cleanup(int argc, zym_var** argv);
void ZYM_fwMessageHandler_Restore(int argc, zym_var** argv);
void ZYM_fwMessageHandler_AddBehav(int argc, zym_var** argv);
void ZYM_fwMessageHandler_RemBehav(int argc, zym_var** argv);
void ZYM_fwMessageHandler_SendMess(int argc, zym_var** argv);
void ZYM_fwMessageHandler_ScopeMess(int argc, zym_var** argv);
void ZYM_fwMessageHandler_UnScopeMes(int argc, zym_var** argv);
zym_var* ZYM_fwMessageHandler_IsScoped(int argc, zym_var** argv);
zym_var* ZYM_fwMessageHandler_Behaviors(int argc, zym_var** argv);
zym_var* ZYM_fwMessageHandler_ScopedMess(int argc, zym_var** argv);
