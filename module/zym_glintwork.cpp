// zym_glintwork.cpp -- start-up and session reset, in the host's order,
// with the framework's class start-up list, and what the module gives back
// for a behaviour the host drops after a failed INIT.
#include "module/zym_glintwork.hpp"

#include "ds/ds_map.hpp"
#include "fw/fw_behavior.hpp"
#include "fw/fw_delayargbehav.hpp"
#include "fw/fw_delaybehav.hpp"
#include "fw/fw_funcbehav.hpp"
#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_message.hpp"
#include "fw/fw_messhndlr.hpp"
#include "fw/fw_objbehav.hpp"
#include "fw/fw_places.hpp"
#include "fw/fw_resolved.hpp"
#include "fw/fw_procbehav.hpp"
#include "fw/fw_query.hpp"
#include "fw/fw_querybehav.hpp"
#include "fw/fw_saveable.hpp"
#include "module/zym_glintwork_msg_arr.hpp"
#include "module/zym_glintwork_rtn_tbl.hpp"

void ZYM_fwObjsInit() {
  // Base before derived: each class's first tag names a class defined above it.
  ZYMfwSaveableStartup();
  ZYMfwHasAHandlerStartup();
  ZYMfwMessageStartup();
  ZYMfwQueryStartup();
  ZYMfwBehaviorStartup();
  ZYMfwProcBehavStartup();
  ZYMfwFuncBehavStartup();
  ZYMfwObjBehavStartup();
  ZYMfwQueryBehavStartup();
  ZYMfwDelayBehavStartup();
  ZYMfwDelayArgBehavStartup();
  ZYMfwMessageHandlerStartup();
}

// A behaviour whose INIT failed, dropped by the host without its CLEANUP (a
// program's subclass whose own INIT failed after ours registered it, or
// one of ours that unwound half-way): what our INIT took for it goes back,
// as its kind's CLEANUP would give it (the behaviour's part, and what the
// kind holds besides: a sub-behaviour, a method's identifier, a response,
// what its name was resolved to).
// Each INIT of ours keeps its identifier fields naming only references it
// holds, so that this gives back none twice, and a field still 0 gives
// back nothing.
static void fw_object_dropped(zym_heapvar* record) {
  const zym_hvid hvid = record->hvid;
  if (fw_is_a(record, delayBehav_Class)) delaybehav_cleanup(DelayBehav_from_hvid(hvid));
  else if (fw_is_a(record, objBehav_Class)) objbehav_cleanup(ObjBehav_from_hvid(hvid));
  else if (fw_is_a(record, queryBehav_Class)) querybehav_cleanup(QueryBehav_from_hvid(hvid));
  else if (fw_is_a(record, procBehav_Class)) procbehav_cleanup(ProcBehav_from_hvid(hvid));
  else if (fw_is_a(record, funcBehav_Class)) funcbehav_cleanup(FuncBehav_from_hvid(hvid));
  else if (fw_is_a(record, behavior_Class)) behavior_cleanup(Behavior_from_hvid(hvid));
}

void ZYM_FwObjsResetSession() {
  // Every identifier goes, held by objects or not: the host discards the
  // session's heap variables next, the top-level handler among them.
  fwIdent_garbageCollect(1);
  ZYM_fwMessagehandler_RstTopLev();
  places_reset();
  fw_resolved_reset();
}

int ZYM_Load(void) {
  // Nothing done here is undone when a later step fails: the host keeps
  // class definitions for the life of the process.
  ZYM_fwObjsInit();
  ZYMdsMapStartup();
  ZYM_ObjOnDropped(fw_object_dropped);
  if (zym_glintwork_msg_init() == nullptr) return 0;
  return zym_glintwork_rtn_init();
}

void ZYM_ResetSession(void) { ZYM_FwObjsResetSession(); }
