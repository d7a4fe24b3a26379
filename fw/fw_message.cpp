// fw_message.cpp -- the message class: its identifier, its string and
// SEND.
#include "fw/fw_message.hpp"

#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_ident_ref.hpp"
#include "fw/fw_messhndlr.hpp"
#include "module/zym_unwind.hpp"

// Keeps a message as one counted identifier in the object's data and sends it by that identifier.
// The method entries turn their first argument into an instance and pass it to the internal
// operations, which read and write the identifier field. INIT fills the field, SETMESSAGESTRING
// replaces what it holds, and CLEANUP gives its reference back, after which SEND is refused.
// RESTORE must renew the field before a reloaded message is used in a new session.
FwClass message_Class{kMessageClass, "ZYMfwMessage", nullptr};

// The code reads these fields by fixed byte offset, so order and types here must agree with the
// header: the 32-bit version at 20 ends where the identifier starts, at 24.
static const zym_tag_def message_Tags[] = {
    {kHasAHandlerClass, nullptr, 0, ZYM_TAG_INHERITS},
    {"ZYMFWMESSAGE_VERSION", nullptr, ZYM_T_LONG, 0},
    {"MESS_IDENT", nullptr, ZYM_T_PTR, 0},
    {nullptr, nullptr, 0, 0},
};

const zym_kw_def message_InitKeywords[] = {kFwKwFirst, kFwKwHandler, kFwKwMessageString, kFwKwScope, kFwKwLast};

void ZYMfwMessageStartup() { ZYM_MakeStructInternal(kMessageClass, ZYM_DEF_CLASS, message_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine message_Routines[] = {
    fw_routine(ZYM_fwMessage_Init, "ZYMFWMESSAGE::INIT", 1, 1),
    fw_routine(ZYM_fwMessage_MessageString, "ZYMFWMESSAGE::MESSAGESTRING", 1, 1),
    fw_routine(ZYM_fwMessage_Cleanup, "ZYMFWMESSAGE::CLEANUP", 1, 1),
    fw_routine(ZYM_fwMessage_Restore, "ZYMFWMESSAGE::RESTORE", 1, 1),
    fw_routine(ZYM_fwMessage_Send, "ZYMFWMESSAGE::SEND", 1, 2),
    fw_routine(ZYM_fwMessage_SetMessageString, "ZYMFWMESSAGE::SETMESSAGESTRING", 2, 2),
};

FwRoutineList ZYMfwMessageRoutines() { return message_Routines; }

MessageInstance Message_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::Message>(hvid, message_Class, "object");
}

MessageInstance Message_from_vptr(const zym_var* v) { return Message_from_hvid(fw_objref_arg(v)); }

// ---- internal operations ------------------------------------------------------------

int32_t message_init(MessageInstance m, const FwKeywordFields* k) {
  // A refusal here comes before any identifier is taken, so there is nothing to give back.
  if (hasahandler_init(m, k) == 0) return 0;
  fw_set_field<int32_t>(m.data, kMessageVersion, 1);
  fw_ident_field_store(m.data, kMessageIdent, kGenericMessage);
  // Without keywords the message keeps the generic string and scopes nothing.
  if (k == nullptr) return 1;
  // The host drops an object whose INIT unwinds without its CLEANUP, as for
  // a behaviour: until INIT returns, the field's reference is given back
  // here.
  IdentRef held(message_ident(m));
  if (k->messagestring_present) fw_ident_field_set(m.data, kMessageIdent, k->messagestring, held);
  // Scoped under the final string, so after MESSAGESTRING.
  if (k->scope != 0) {
    zym_hvid parent = hasahandler_handler(m);
    messagehandler_scopeMessage(MessageHandler_from_hvid(parent), held.get());
  }
  held.release();  // the field keeps it
  return 1;
}

void message_cleanup(MessageInstance m) { fw_ident_field_release(m.data, kMessageIdent); }

void message_restore(MessageInstance m) {
  hasahandler_restore(m);
  if (fw_field<int32_t>(m.data, kMessageVersion) < 1) fw_set_field<int32_t>(m.data, kMessageVersion, 1);
  // The saved HVID belongs to the session that wrote it, so it is exchanged for this session's
  // identifier of the same string. If its heap variable is gone the field becomes 0, and a later
  // send is refused.
  fw_set_field<zym_hvid>(m.data, kMessageIdent, fwIdent_renew(message_ident(m)));
}

// Changes only this message's field: the new string is not scoped at the parent, as INIT can do.
void message_setString(MessageInstance m, const zym_string& s) { fw_ident_field_set(m.data, kMessageIdent, s); }

zym_var* message_string(MessageInstance m) { return fw_ident_string_result(message_ident(m)); }

zym_hvid message_ident(MessageInstance m) { return fw_field<zym_hvid>(m.data, kMessageIdent); }

zym_hvid message_liveIdent(MessageInstance m) {
  zym_hvid ident = message_ident(m);
  if (ident == 0) zym_unwind(ZYM_MSG_FREE_TEXT, "message %u has no message string: CLEANUP has run on it", m.hvid);
  return ident;
}

void message_send(MessageInstance m, zym_var* data) {
  // Taken before the parent is looked up, so a message without an identifier is reported even when
  // it has no parent.
  zym_hvid ident = message_liveIdent(m);
  zym_hvid parent = hasahandler_handler(m);
  if (parent == 0) return;
  // Must stay the last step: the behaviours run host code, which may destroy the message, so `m`
  // cannot be used afterwards.
  messagehandler_sendMessage(MessageHandler_from_hvid(parent), ident, data);
}

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwMessage_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(argc, argv, kw, message_InitKeywords, Message_from_vptr, message_init);
}

void ZYM_fwMessage_Cleanup(int, zym_var** argv, const zym_kwargs*) {
  message_cleanup(Message_from_vptr(argv[0]));  // keywords are accepted and mean nothing
}

void ZYM_fwMessage_Restore(int, zym_var** argv) { message_restore(Message_from_vptr(argv[0])); }

zym_var* ZYM_fwMessage_MessageString(int, zym_var** argv) { return message_string(Message_from_vptr(argv[0])); }

void ZYM_fwMessage_SetMessageString(int, zym_var** argv) {
  // Checked first, so an argument that is refused leaves the message as it was.
  zym_string s = fw_require_string(argv[1], "ZYMfwMessage::SetMessageString");
  message_setString(Message_from_vptr(argv[0]), s);
}

void ZYM_fwMessage_Send(int argc, zym_var** argv) {
  // With one argument there is no data and null is passed on; with two, the second goes to the
  // behaviours.
  message_send(Message_from_vptr(argv[0]), argc > 1 ? argv[1] : nullptr);
}
