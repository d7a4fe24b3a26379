// fw_behavior.cpp -- the behaviour base class: its message, its
// registration along the chain of handlers, and EXECUTE by name.
#include "fw/fw_behavior.hpp"

#include <cassert>

#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_ident_ref.hpp"
#include "fw/fw_message.hpp"
#include "fw/fw_messhndlr.hpp"
#include "fw/fw_places.hpp"
#include "fw/fw_saveable.hpp"
#include "maps/maph.hpp"
#include "maps/rbh.hpp"
#include "module/zym_unwind.hpp"

FwClass behavior_Class{kBehaviorClass, "ZYMfwBehavior", nullptr};

static const zym_tag_def behavior_Tags[] = {
    {kHasAHandlerClass, nullptr, 0, ZYM_TAG_INHERITS},
    {"ZYMFWBEHAVIOR_VERSION", nullptr, ZYM_T_LONG, 0},
    {"IS_REGISTERED", nullptr, ZYM_T_BYTE, 0},
    {"MESSIDENT", nullptr, ZYM_T_PTR, 0},
    {nullptr, nullptr, 0, 0},
};

const zym_kw_def behavior_InitKeywords[] = {kFwKwFirst,    kFwKwHandler, kFwKwMessageString,
                                            kFwKwRegister, kFwKwScope,   kFwKwLast};

zym_ident behavior_executeName = 0;

void ZYMfwBehaviorStartup() {
  ZYM_MakeStructInternal(kBehaviorClass, ZYM_DEF_CLASS, behavior_Tags, 0);
  behavior_executeName = fw_method_word("EXECUTE");
  saveable_ahead = places_prefetch;  // a behaviour's RESTORE looks up its places
}

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine behavior_Routines[] = {
    fw_routine(ZYM_fwBehavior_Init, "ZYMFWBEHAVIOR::INIT", 1, 1),
    fw_routine(ZYM_fwBehavior_IsRegistered, "ZYMFWBEHAVIOR::ISREGISTERED", 1, 1),
    fw_routine(ZYM_fwBehavior_MessageString, "ZYMFWBEHAVIOR::MESSAGESTRING", 1, 1),
    fw_routine(ZYM_fwBehavior_Cleanup, "ZYMFWBEHAVIOR::CLEANUP", 1, 1),
    fw_routine(ZYM_fwBehavior_Execute, "ZYMFWBEHAVIOR::EXECUTE", 1, 2),
    fw_routine(ZYM_fwBehavior_Register, "ZYMFWBEHAVIOR::REGISTER", 1, 1),
    fw_routine(ZYM_fwBehavior_Restore, "ZYMFWBEHAVIOR::RESTORE", 1, 1),
    fw_routine(ZYM_fwBehavior_SetMessageString, "ZYMFWBEHAVIOR::SETMESSAGESTRING", 2, 2),
    fw_routine(ZYM_fwBehavior_Unregister, "ZYMFWBEHAVIOR::UNREGISTER", 1, 1),
};

FwRoutineList ZYMfwBehaviorRoutines() { return behavior_Routines; }

BehaviorInstance Behavior_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::Behavior>(hvid, behavior_Class, "object");
}

BehaviorInstance Behavior_from_vptr(const zym_var* v) { return Behavior_from_hvid(fw_objref_arg(v)); }

BehaviorInstance Behavior_from_role(const zym_var* v, const char* role) {
  return fw_class_instance_from_hvid<fw_class::Behavior>(fw_objref_arg(v), behavior_Class, role);
}

// ---- fields ------------------------------------------------------------------------

int32_t behavior_isRegistered(BehaviorInstance self) { return fw_field<int8_t>(self.data, kIsRegistered); }

void behavior_setRegistered(BehaviorInstance self, int32_t flag) {
  assert(flag == 0 || flag == 1);
  fw_set_field<uint8_t>(self.data, kIsRegistered, static_cast<uint8_t>(flag));
}

zym_hvid behavior_messIdent(BehaviorInstance self) { return fw_field<zym_hvid>(self.data, kMessIdent); }

// ---- internal operations ------------------------------------------------------------

int32_t behavior_init(BehaviorInstance self, const FwKeywordFields* kw) {
  // INIT run again on a registered behaviour: out of the table that holds
  // it first, from its old parent, or the table would keep it after it is
  // destroyed.
  if (behavior_isRegistered(self)) behavior_unregister(self);
  if (hasahandler_init(self, kw) == 0) return 0;
  fw_set_field<int32_t>(self.data, kBehaviorVersion, 1);
  behavior_setRegistered(self, 0);
  fw_ident_field_store(self.data, kMessIdent, kGenericMessage);  // as a message's
  // The host drops an object whose INIT unwinds without its CLEANUP: until
  // INIT returns, the field's reference is given back here, and the field
  // cleared. Registering is the last step, so nothing holds the behaviour
  // then. (What a completed INIT took, for a program's subclass whose own
  // INIT fails after it, goes back through the module's give-back of a
  // dropped object.)
  IdentRef held(behavior_messIdent(self));
  const zym_hvid b = self.hvid;
  try {
    // The message is final before anything is scoped or registered, so a
    // behaviour given both SCOPE and REGISTER is held at its parent.
    if (kw->messagestring_present) fw_ident_field_set(self.data, kMessIdent, kw->messagestring, held);
    if (kw->scope != 0) messagehandler_scopeMessage(MessageHandler_from_hvid(hasahandler_handler(self)), held.get());
    if (kw->register_value != 0) behavior_register(self);
  } catch (...) {
    // The field no longer names the reference `held` gives back, so that
    // a CLEANUP, or that give-back, takes none twice.
    if (zym_heapvar* record = fw_live_object(b)) fw_set_field<zym_hvid>(fw_record_data(record), kMessIdent, 0);
    throw;
  }
  held.release();  // the field keeps it
  return 1;
}

void behavior_setMessString(BehaviorInstance self, const zym_string& s) {
  fw_ident_field_set(self.data, kMessIdent, s);
}

zym_var* behavior_messString(BehaviorInstance self) { return fw_ident_string_result(behavior_messIdent(self)); }

void behavior_execute(BehaviorInstance) {}

void behavior_call_execute(BehaviorInstance self, zym_var* data) { behavior_call_execute(self.hvid, data); }

// Takes a behaviour out of every entry a restored table holds it in.
static void leave_restored_places(zym_hvid b) {
  for (Place at; places_other(b, &at);) messagehandler_takeOut(b, at);
}

// Out of the entry that holds its registration, found by the record alone:
// true when the registration was tracked.
static bool leave_registration(zym_hvid b) {
  Place at;
  zym_hvid leaf = 0;
  if (!places_take_registration(b, &at, &leaf)) return false;
  if (at.list != 0) messagehandler_eraseEntry(b, at, leaf);
  return true;
}

// Out of every table that holds it (its registration, ADDBEHAVIOR, a
// restored table), and the identifier reference back, whatever fails on
// the way.
void behavior_cleanup(BehaviorInstance self) {
  const zym_hvid b = self.hvid;
  CleanupSteps steps;
  steps.run([&] { behavior_unregister(Behavior_from_hvid(b)); });
  // A registration the flag no longer shows (IS_REGISTERED written as a
  // field) is still an entry that would name a destroyed behaviour.
  steps.run([&] { leave_registration(b); });
  for (Place at; places_other(b, &at);) {
    steps.run([&] { messagehandler_takeOut(b, at); });
    places_entry_gone(b, at.list);  // taken out, or it cannot be
  }
  places_forget(b);
  fw_ident_field_release(Behavior_from_hvid(b).data, kMessIdent);
  steps.finish();
}

// The end of a registration: recorded at `at`, in entry `leaf`.
static void registered_at(zym_hvid b, Place at, zym_hvid leaf) {
  Place stale = places_registered(b, at, leaf);
  BehaviorInstance self = Behavior_from_hvid(b);
  assert(!behavior_isRegistered(self));  // placing it ran no code of its own
  behavior_setRegistered(self, 1);
  // A registration the flag no longer showed (IS_REGISTERED written as a
  // field) goes, or the behaviour would be held twice; a lost table there
  // is reported with the new registration in place and recorded.
  if (stale.list != 0) messagehandler_eraseEntry(b, stale);
}

// A registered behaviour that comes back held by its own handler's
// restored table alone in a list goes through the steps of being taken out
// and registered again, with what those steps search for known: its entry
// is erased, the tables not yet restored above it are searched for it, its
// identifier is renewed, and when its handler still gives that list for
// the renewed identifier, a new entry is made in it. The same records are
// freed and made in the same order, so the pass spends the same HVIDs, and
// a list that holds one leaf takes one shape. False, with nothing changed,
// for any other place or a table not sound enough to tell: the long way
// then does (and reports) it.
static bool place_sole_entry_again(BehaviorInstance self) {
  const zym_hvid b = self.hvid;
  Place at;
  if (!places_sole_other(b, &at)) return false;
  const zym_hvid mine = hasahandler_myHandler(self);
  if (mine == 0 || mine != at.handler || amITopLevel(mine)) return false;
  MessageHandlerInstance handler{};
  if (!fw_class_instance_if(fw_live_object(mine), messageHandler_Class, &handler)) return false;
  const zym_hvid map = messagehandler_map(handler);
  if (map == 0 || map_rbh_find_record(map) == nullptr) return false;
  const zym_hvid leaf = maphSoleEntry(at.list);
  if (leaf == 0 || maphKey(leaf) != b) return false;

  // behavior_unregister's steps, its search of the list answered.
  places_entry_gone(b, at.list);
  maphErase(leaf);
  self = Behavior_from_hvid(b);
  messagehandler_removeUnrecorded(MessageHandler_from_hvid(mine), self);
  self = Behavior_from_hvid(b);
  behavior_setRegistered(self, 0);
  const zym_hvid renewed = fwIdent_renew(behavior_messIdent(self));
  fw_set_field<zym_hvid>(self.data, kMessIdent, renewed);
  if (renewed == 0) return true;
  // behavior_register's: its own handler is the first on its chain. A
  // table whose one entry is that list under the renewed identifier is
  // what a search of it finds: it is not searched.
  const MessageHandlerInstance own = MessageHandler_from_hvid(mine);
  const zym_hvid only = maphSoleEntry(messagehandler_map(own));
  zym_hvid key = renewed, entry = only;
  BehaviorList list(at.list);
  if (only == 0 || maphKey(only) != renewed || maphData(only) != at.list || fwIdent_string(renewed) == nullptr)
    list = messagehandler_behaviorList(own, renewed, &key, &entry);
  const ZYM_MAP_RBH_NODE* head = list.get() == at.list ? map_rbh_find_record(at.list) : nullptr;
  if (head == nullptr || head->PARENT != at.list) {
    behavior_register(Behavior_from_hvid(b));  // placed elsewhere: the long way
    return true;
  }
  // What the addition would have kept: a later one at this handler (the
  // next pass, a registration again) takes this list as it would.
  if (key == renewed) messagehandler_keepEntry(own, renewed, entry, list);
  registered_at(b, Place{mine, at.list, key}, maphInsertAt(at.list, b, 0));
  return true;
}

void behavior_restore(BehaviorInstance self) {
  hasahandler_restore(self);
  if (fw_field<int32_t>(self.data, kBehaviorVersion) < 1) {
    fw_set_field<int32_t>(self.data, kBehaviorVersion, 1);
    behavior_setRegistered(self, 0);
  }
  const zym_hvid b = self.hvid;
  int32_t was_registered = behavior_isRegistered(self);
  // Out of whatever handler holds it, then placed again from its parent
  // under the session's own identifier. An identifier whose heap variable
  // did not come back names no message: no chain can be searched by it,
  // the tables restored so far let it go all the same, and the behaviour
  // stays unregistered rather than put a key without a string into one.
  bool has_message = fwIdent_string(behavior_messIdent(self)) != nullptr;
  if (was_registered && has_message && place_sole_entry_again(self)) return;
  if (was_registered && has_message) behavior_unregister(self);
  if (was_registered && !has_message && !leave_registration(b)) leave_restored_places(b);
  self = Behavior_from_hvid(b);
  behavior_setRegistered(self, 0);
  zym_hvid renewed = fwIdent_renew(behavior_messIdent(self));
  fw_set_field<zym_hvid>(self.data, kMessIdent, renewed);
  if (was_registered && renewed != 0) behavior_register(self);
}

// ---- registration ---------------------------------------------------------------------

zym_hvid behavior_liveMessIdent(BehaviorInstance self) {
  zym_hvid ident = behavior_messIdent(self);
  if (ident == 0)  // until SETMESSAGESTRING gives it one again
    zym_unwind(ZYM_MSG_FREE_TEXT, "behaviour %u has no message string: CLEANUP has run on it", self.hvid);
  return ident;
}

void behavior_register(BehaviorInstance self) {
  if (behavior_isRegistered(self)) return;
  behavior_liveMessIdent(self);
  const zym_hvid b = self.hvid;
  zym_hvid parent = hasahandler_handler(self);
  zym_hvid leaf = 0;
  const Place at = messagehandler_addBehavior(MessageHandler_from_hvid(parent), self, &leaf);
  registered_at(b, at, leaf);
}

// Out of the entry that holds its registration, wherever its message,
// handler or chain are now. A behaviour restored from a file that has not
// registered in this session yet is held where the file had it: out of
// every restored table that holds it, and of the first handler from its
// parent up that does (a table whose RESTORE has not run yet).
void behavior_unregister(BehaviorInstance self) {
  if (!behavior_isRegistered(self)) return;
  const zym_hvid b = self.hvid;
  if (!leave_registration(b)) {
    leave_restored_places(b);
    self = Behavior_from_hvid(b);
    zym_hvid parent = hasahandler_handler(self);
    messagehandler_removeUnrecorded(MessageHandler_from_hvid(parent), self);
  }
  behavior_setRegistered(Behavior_from_hvid(b), 0);
}

void behavior_reregister(BehaviorInstance self) {
  if (!behavior_isRegistered(self)) return;
  behavior_unregister(self);
  behavior_register(self);
}

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwBehavior_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(argc, argv, kw, behavior_InitKeywords, Behavior_from_vptr,
                       [](BehaviorInstance self, FwKeywordFields* fields) { return behavior_init(self, fields); });
}

void ZYM_fwBehavior_Cleanup(int, zym_var** argv, const zym_kwargs*) { behavior_cleanup(Behavior_from_vptr(argv[0])); }

void ZYM_fwBehavior_Restore(int, zym_var** argv) { behavior_restore(Behavior_from_vptr(argv[0])); }

void ZYM_fwBehavior_Register(int, zym_var** argv) { behavior_register(Behavior_from_vptr(argv[0])); }

void ZYM_fwBehavior_Unregister(int, zym_var** argv) { behavior_unregister(Behavior_from_vptr(argv[0])); }

zym_var* ZYM_fwBehavior_IsRegistered(int, zym_var** argv) {
  return fw_result_byte(static_cast<uint8_t>(behavior_isRegistered(Behavior_from_vptr(argv[0]))));
}

zym_var* ZYM_fwBehavior_MessageString(int, zym_var** argv) { return behavior_messString(Behavior_from_vptr(argv[0])); }

void ZYM_fwBehavior_SetMessageString(int, zym_var** argv) {
  zym_string s = fw_require_string(argv[1], "ZYMfwBehavior::SetMessageString");
  behavior_setMessString(Behavior_from_vptr(argv[0]), s);
}

void ZYM_fwBehavior_Execute(int, zym_var** argv) { behavior_execute(Behavior_from_vptr(argv[0])); }
