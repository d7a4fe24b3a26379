// fw_hashndlr.cpp -- the handler-holder base class: the handler link, the
// parent rule and the refusal of handler cycles.
#include "fw/fw_hashndlr.hpp"

#include "fw/fw_messhndlr.hpp"
#include "fw/fw_saveable.hpp"
#include "module/zym_unwind.hpp"

FwClass hasAHandler_Class{kHasAHandlerClass, "ZYMfwHasAHandler", nullptr};

// Behaviours place their own fields from position 20, right after these, so a field added here
// shifts the positions in every subclass.
static const zym_tag_def hasAHandler_Tags[] = {
    {kSaveableClass, nullptr, 0, ZYM_TAG_INHERITS},
    {"HASAHANDLER_VERSION", nullptr, ZYM_T_LONG, 0},
    {"MYHANDLER", nullptr, ZYM_T_OBJREF, 0},
    {nullptr, nullptr, 0, 0},
};

const zym_kw_def hasAHandler_InitKeywords[] = {kFwKwFirst, kFwKwHandler, kFwKwLast};

void ZYMfwHasAHandlerStartup() { ZYM_MakeStructInternal(kHasAHandlerClass, ZYM_DEF_CLASS, hasAHandler_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine hasAHandler_Routines[] = {
    fw_routine(ZYM_fwHasAHandler_Init, "ZYMFWHASAHANDLER::INIT", 1, 1),
    fw_routine(ZYM_fwHasAHandler_Handler, "ZYMFWHASAHANDLER::HANDLER", 1, 1),
    fw_routine(ZYM_fwHasAHandler_Cleanup, "ZYMFWHASAHANDLER::CLEANUP", 1, 1),
    fw_routine(ZYM_fwHasAHandler_Restore, "ZYMFWHASAHANDLER::RESTORE", 1, 1),
    fw_routine(ZYM_fwHasAHandler_SetHandler, "ZYMFWHASAHANDLER::SETHANDLER", 2, 2),
};

FwRoutineList ZYMfwHasAHandlerRoutines() { return hasAHandler_Routines; }

HasAHandlerInstance HasAHandler_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::HasAHandler>(hvid, hasAHandler_Class, "object");
}

HasAHandlerInstance HasAHandler_from_vptr(const zym_var* v) { return HasAHandler_from_hvid(fw_objref_arg(v)); }

void HandlerChainWalk::report_loop(zym_hvid handler) {
  zym_unwind(ZYM_MSG_FREE_TEXT, "the chain of handlers loops back to handler %u", handler);
}

// ---- internal operations ------------------------------------------------------------

static void set_handler(HasAHandlerInstance self, zym_hvid handler, bool may_be_on_a_chain);

int32_t hasahandler_init(HasAHandlerInstance self, const FwKeywordFields* kw) {
  if (saveable_init(Saveable_from_HasAHandler(self)) == 0) return 0;
  // An object never initialised is new: no handler names it yet (only an
  // initialised handler can be given as one), so it closes no loop and its
  // handler is taken without a walk up its chain.
  const bool initialised_before = fw_field<int32_t>(self.data, kHasAHandlerVersion) >= 1;
  fw_set_field<zym_hvid>(self.data, kMyHandler, 0);
  fw_set_field<int32_t>(self.data, kHasAHandlerVersion, 1);
  if (kw != nullptr && kw->handler_present) set_handler(self, kw->handler, initialised_before);
  return 1;
}

void hasahandler_cleanup(HasAHandlerInstance self) { saveable_cleanup(Saveable_from_HasAHandler(self)); }

void hasahandler_restore(HasAHandlerInstance self) {
  saveable_restore(Saveable_from_HasAHandler(self));
  if (fw_field<int32_t>(self.data, kHasAHandlerVersion) < 1) fw_set_field<int32_t>(self.data, kHasAHandlerVersion, 1);
}

zym_hvid hasahandler_myHandler(HasAHandlerInstance self) { return fw_field<zym_hvid>(self.data, kMyHandler); }

// A handler that names no object any more reads as none: the chain goes on
// at the top-level handler. Otherwise a destroyed handler would stop every
// send, scope and registration from below it for good.
zym_hvid hasahandler_handlerOtherwise(HasAHandlerInstance self) {
  if (amITopLevel(self.hvid)) return 0;
  return TopLevelMessageHandler();
}

// A new top-level handler has no parent, so it cannot close a loop or
// break a chain: a walk that only looks need not make one.
zym_hvid hasahandler_parentIfAny(zym_hvid holder) {
  zym_heapvar* record = ZYM_ObjValidate(holder, ZYM_ACT_NULL);
  if (record == nullptr || !fw_is_a(record, hasAHandler_Class)) return 0;
  zym_hvid mine = fw_field<zym_hvid>(static_cast<unsigned char*>(record->var.value.arr->data), kMyHandler);
  if (mine != 0 && fw_names_live(mine)) return mine;
  return amITopLevel(holder) ? 0 : TopLevelHandlerIfAny();
}

void hasahandler_setHandler(HasAHandlerInstance self, zym_hvid handler) { set_handler(self, handler, true); }

static void set_handler(HasAHandlerInstance self, zym_hvid handler, bool may_be_on_a_chain) {
  if (handler == 0) {
    fw_set_field<zym_hvid>(self.data, kMyHandler, 0);
    return;
  }
  zym_heapvar* record = ZYM_ObjValidate(handler, ZYM_ACT_UNWIND);
  if (!fw_is_a(record, messageHandler_Class)) zym_unwind(ZYM_MSG_WRONG_CLASS, "1", messageHandler_Class.label);
  // The walk refuses a loop through this object and reports one above
  // `handler` already (from a file or a field).
  if (may_be_on_a_chain) {
    HandlerChainLook chain(handler);
    do {
      if (chain.at() == self.hvid)
        zym_unwind(ZYM_MSG_FREE_TEXT, "handler %u is refused: its chain of handlers reaches this object", handler);
    } while (chain.up());
    if (chain.loop() != 0) HandlerChainWalk::report_loop(chain.loop());
  }
  fw_set_field<zym_hvid>(self.data, kMyHandler, handler);
}

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwHasAHandler_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(
      argc, argv, kw, hasAHandler_InitKeywords, HasAHandler_from_vptr,
      [](HasAHandlerInstance self, FwKeywordFields* fields) { return hasahandler_init(self, fields); });
}

void ZYM_fwHasAHandler_Cleanup(int, zym_var** argv) { hasahandler_cleanup(HasAHandler_from_vptr(argv[0])); }

void ZYM_fwHasAHandler_Restore(int, zym_var** argv) { hasahandler_restore(HasAHandler_from_vptr(argv[0])); }

// The handler as set, even when it is gone; the parent when none is set.
zym_var* ZYM_fwHasAHandler_Handler(int, zym_var** argv) {
  HasAHandlerInstance self = HasAHandler_from_vptr(argv[0]);
  zym_hvid mine = hasahandler_myHandler(self);
  return fw_result_objref(mine != 0 ? mine : hasahandler_handler(self));
}

void ZYM_fwHasAHandler_SetHandler(int, zym_var** argv) {
  zym_hvid handler = fw_require_objref(argv[1], "ZYMfwHasAHandler::SetHandler");
  hasahandler_setHandler(HasAHandler_from_vptr(argv[0]), handler);
}
