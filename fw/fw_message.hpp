// fw_message.hpp -- ZYMFWMESSAGE: a message named by its string, kept as a
// message identifier, and sent with optional data to the message's parent
// handler, from where it walks up the chain to the first handler that
// scopes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"
#include "module/zym_host.h"

// Field positions, after the handler holder's.
inline constexpr size_t kMessageVersion = 20;  // 32-bit integer
inline constexpr size_t kMessageIdent = 24;    // pointer: the message identifier

inline constexpr const char* kMessageClass = "ZYMFWMESSAGE";
extern FwClass message_Class;

extern const zym_kw_def message_InitKeywords[];

// The string every message has until it is given another.
inline constexpr const char* kGenericMessage = "Generic Message";

void ZYMfwMessageStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwMessageRoutines();

MessageInstance Message_from_hvid(zym_hvid hvid);
MessageInstance Message_from_vptr(const zym_var* v);

// Internal operations. `k` may be null (a message the module makes itself).
int32_t message_init(MessageInstance m, const FwKeywordFields* k);
void message_cleanup(MessageInstance m);
void message_restore(MessageInstance m);
void message_setString(MessageInstance m, const zym_string& s);
// A new temporary string: the message string, or "ERROR" when the
// identifier's heap variable is gone.
zym_var* message_string(MessageInstance m);
zym_hvid message_ident(MessageInstance m);
// The identifier to send or scope the message by; a message whose CLEANUP
// has run has none and is refused with a report that says so (-3, unwinds).
zym_hvid message_liveIdent(MessageInstance m);
// Sends the message with `data` (null for none) to its parent. Runs every
// behaviour that answers it: no instance survives the call.
void message_send(MessageInstance m, zym_var* data);

// Method entries.
zym_var* ZYM_fwMessage_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwMessage_Cleanup(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwMessage_Restore(int argc, zym_var** argv);
zym_var* ZYM_fwMessage_MessageString(int argc, zym_var** argv);
void ZYM_fwMessage_SetMessageString(int argc, zym_var** argv);
void ZYM_fwMessage_Send(int argc, zym_var** argv);
