// fw_messhndlr_send.cpp -- the road of a message: the message argument,
// the walk to the first handler that scopes the message, the dispatch to
// its behaviours, and the handler methods that take a message.
//
//   SENDMESSAGE(handler, message, data)
//     -> MessageArgument: the message as an identifier
//     -> messagehandler_sendMessage: this handler, else its parent, ...,
//        until one scopes the message (or the chain ends: dropped)
//     -> messagehandler_execBehaviors: a snapshot of the behaviours held
//        there, each one's EXECUTE by name with the data
//     -> behavior_call_execute -> the behaviour class's own EXECUTE
#include <cassert>
#include <exception>

#include "fw/fw_behavior.hpp"
#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_message.hpp"
#include "fw/fw_messhndlr.hpp"
#include "fw/fw_places.hpp"
#include "maps/maph.hpp"
#include "module/zym_unwind.hpp"

// ---- the message argument ------------------------------------------------------------

MessageArgument::MessageArgument(const zym_var* v) {
  // An array names no one message, whatever its element type.
  if (v->flags & ZYM_V_NOTSCALAR) zym_unwind_value(ZYM_MessageVE_NOTSCALAR, v);
  switch (v->type) {
    case ZYM_T_STRING: take(v->value.s); return;
    case ZYM_T_PTR:
      // Used as an identifier only when it is one: a pointer to anything
      // but a string is refused rather than read as a string.
      if (fwIdent_requireString(v->value.hvid) == nullptr)
        zym_unwind(ZYM_MSG_FREE_TEXT, "pointer %u names no message identifier", v->value.hvid);
      ident_ = v->value.hvid;
      return;
    case ZYM_T_OBJREF:
      // A message object (or a query) gives its own identifier; any other
      // object is refused before its fields are read.
      ident_ =
          message_liveIdent(fw_class_instance_from_hvid<fw_class::Message>(v->value.hvid, message_Class, "message"));
      return;
    default: zym_unwind(ZYM_MSG_WRONG_CLASS, "message", "ZYMfwMessage");
  }
}

// Apart, so that the constructor stays small enough to be made in place.
// The entry is held as in use for the length of the call, or past the room
// for that by a counted reference.
void MessageArgument::take(const zym_string& s) {
  if (g_fwIdentInUseDepth < kFwIdentInUse) [[likely]] {
    FwIdentRecord* record = fwIdent_record(s);
    g_fwIdentInUse[g_fwIdentInUseDepth++] = record;
    ident_ = record->identifier;
    in_use_ = true;
    return;
  }
  taken_ = fwIdent_take(s);
  ident_ = taken_.identifier;
  counted_ = true;
}

MessageArgument::~MessageArgument() {
  if (in_use_) {
    assert(g_fwIdentInUseDepth > 0);  // arguments go in the order they came
    --g_fwIdentInUseDepth;
  } else if (counted_) {
    fwIdent_giveBack(taken_);
  }
}

// ---- sending ----------------------------------------------------------------------------

namespace {
// The steps of one send, reported to the host while it traces. Whether it
// does is read once, when the send starts, so that a send that began
// untraced stays so and one that began traced closes its report.
class SendTrace {
 public:
  explicit SendTrace(zym_hvid message) : on_(ZYM_TraceActive != 0) {
    if (on_) [[unlikely]] {
      unwinding_ = std::uncaught_exceptions();
      ZYM_TraceStep(ZYM_TRACE_SEND, 0, message);
    }
  }
  ~SendTrace() {
    if (on_) [[unlikely]]
      ZYM_TraceStep(std::uncaught_exceptions() > unwinding_ ? ZYM_TRACE_UNWOUND : end_, 0, 0);
  }
  SendTrace(const SendTrace&) = delete;
  SendTrace& operator=(const SendTrace&) = delete;
  void step(int what, zym_hvid subject) {
    if (on_) [[unlikely]]
      ZYM_TraceStep(what, subject, 0);
  }
  void dropped() { end_ = ZYM_TRACE_DROPPED; }
  bool on() const { return on_; }

 private:
  const bool on_;
  int unwinding_ = 0;
  int end_ = ZYM_TRACE_DONE;
};
}  // namespace

void messagehandler_sendMessage(MessageHandlerInstance self, zym_hvid message, zym_var* data) {
  SendTrace trace(message);
  HandlerChain chain(self);
  do {
    // The first handler that scopes the message answers it, even with no
    // behaviour held there: the handlers above never see it.
    const BehaviorList list = messagehandler_behaviorList(chain.at(), message);
    if (list) {
      trace.step(ZYM_TRACE_SCOPED, chain.at().hvid);
      uint32_t ran = messagehandler_execBehaviors(list, data, trace.on());
      ZYM_SendReport(chain.at().hvid, ran);
      return;
    }
    trace.step(ZYM_TRACE_PASSED, chain.at().hvid);
  } while (chain.up());
  trace.dropped();
  ZYM_SendReport(0, 0);
}

// The dispatch's own variable when it takes a temporary over; its value is
// released on every way out, an error raised by a behaviour included.
namespace {
class TakenOverData {
 public:
  TakenOverData() = default;
  ~TakenOverData() {
    if (used_) ZYM_Delvar(&var_);
  }
  TakenOverData(const TakenOverData&) = delete;
  TakenOverData& operator=(const TakenOverData&) = delete;

  // The temporary's value moves here; the temporary is left undefined (and
  // still a temporary), so whoever frees it frees nothing of the value.
  zym_var* take_over(zym_var* temporary) {
    assert(!used_);
    var_ = *temporary;
    var_.flags = static_cast<uint8_t>(var_.flags & ~ZYM_V_TEMP);
    temporary->type = ZYM_T_UNDEF;
    temporary->flags = ZYM_V_TEMP;
    used_ = true;
    return &var_;
  }

 private:
  zym_var var_{};
  bool used_ = false;
};
}  // namespace

// A behaviour HVID in a table that names nothing is passed by and leaves
// the table, unless an EXECUTE before it freed the table already.
static void drop_dead_entry(BehaviorList list, zym_hvid b) {
  if (map_rbh_find_record(list.get()) == nullptr) return;
  maphErase(maphFind(list.get(), b, behavior_compare));
  places_dead_entry_gone(b, list.get());
}

uint32_t messagehandler_execBehaviors(BehaviorList list, zym_var* data, bool traced) {
  BehaviorSnapshot held(list);
  TakenOverData local;
  zym_var* handed = data;
  // A temporary handed to one behaviour stays the caller's; for two or more
  // the dispatch owns one variable that every behaviour gets in turn.
  if (data != nullptr && held.size() >= 2 && (data->flags & ZYM_V_TEMP)) handed = local.take_over(data);
  // The snapshot fixes who runs: what an EXECUTE registers, unregisters or
  // scopes changes the tables at once but not this dispatch.
  uint32_t ran = 0;
  for (zym_hvid b : held) {
    if (traced) [[unlikely]]
      ZYM_TraceStep(ZYM_TRACE_RUN, b, 0);
    if (behavior_call_execute_if_live(b, handed)) [[likely]]
      ++ran;
    else drop_dead_entry(list, b);
  }
  return ran;
}

// ---- method entries ---------------------------------------------------------------------

void ZYM_fwMessageHandler_SendMess(int argc, zym_var** argv) {
  MessageHandlerInstance self = MessageHandler_from_vptr(argv[0]);
  MessageArgument message(argv[1]);
  messagehandler_sendMessage(self, message.ident(), argc == 3 ? argv[2] : nullptr);
}

void ZYM_fwMessageHandler_ScopeMess(int, zym_var** argv) {
  MessageHandlerInstance self = MessageHandler_from_vptr(argv[0]);
  MessageArgument message(argv[1]);
  messagehandler_scopeMessage(self, message.ident());
}

void ZYM_fwMessageHandler_UnScopeMes(int, zym_var** argv) {
  MessageHandlerInstance self = MessageHandler_from_vptr(argv[0]);
  MessageArgument message(argv[1]);
  messagehandler_unscopeMessage(self, message.ident());
}

zym_var* ZYM_fwMessageHandler_IsScoped(int, zym_var** argv) {
  MessageHandlerInstance self = MessageHandler_from_vptr(argv[0]);
  MessageArgument message(argv[1]);
  zym_var* result = ZYM_Gettmp();
  result->type = ZYM_T_INT;
  result->value.i = messagehandler_behaviorList(self, message.ident()) ? 1 : 0;  // this handler only
  return result;
}

zym_var* ZYM_fwMessageHandler_Behaviors(int, zym_var** argv) {
  MessageHandlerInstance self = MessageHandler_from_vptr(argv[0]);
  BehaviorList found;
  {
    MessageArgument message(argv[1]);
    found = messagehandler_behaviorList(self, message.ident());
  }
  const zym_hvid list = found.get();
  uint32_t n = list != 0 ? maphSize(list) : 0;
  // Not scoped here, or scoped with nobody held: the null reference, not
  // an empty vector.
  if (n == 0) return fw_result_objref(0);
  zym_var* result = nullptr;
  auto* const slots = static_cast<zym_hvid*>(ZYM_MakeTempVector(ZYM_T_OBJREF, n, 1, &result));
  uint32_t filled = 0;
  for (zym_hvid e = maphBegin(list); e != list; e = maphNext(list, e)) {
    assert(filled < n);  // the walk and the size agree: the vector has no room past them
    slots[filled++] = maphKey(e);
  }
  assert(filled == n);
  return result;
}

zym_var* ZYM_fwMessageHandler_ScopedMess(int, zym_var** argv) {
  MessageHandlerInstance self = MessageHandler_from_vptr(argv[0]);
  zym_hvid map = messagehandler_map(self);
  if (map != 0 && map_rbh_find_record(map) == nullptr)
    zym_unwind(ZYM_MSG_FREE_TEXT, "message handler %u has lost its behaviour table", self.hvid);
  // The strings in the table's order, the host's string order; an
  // identifier whose heap variable is gone holds none and is left out.
  uint32_t n = 0;
  if (map != 0)
    for (zym_hvid e = maphBegin(map); e != map; e = maphNext(map, e)) n += fwIdent_string(maphKey(e)) != nullptr;
  // Nothing scoped, or no table after CLEANUP: the empty string.
  if (n == 0) return ZYM_StrToSTRING("");
  zym_var* result = nullptr;
  auto* slots = static_cast<zym_string*>(ZYM_MakeTempVector(ZYM_T_STRING, n, 1, &result));
  for (zym_hvid e = maphBegin(map); e != map; e = maphNext(map, e)) {
    const zym_string* s = fwIdent_string(maphKey(e));
    if (s == nullptr) continue;
    *slots = *s;
    ZYM_StrDup(slots++, 1);  // the element's own copy of the text
  }
  return result;
}
