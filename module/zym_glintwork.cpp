// zym_glintwork.cpp -- start-up and session reset, in the host's order,
// with the framework's class start-up list.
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
  if (zym_glintwork_msg_init() == nullptr) return 0;
  return zym_glintwork_rtn_init();
}

void ZYM_ResetSession(void) { ZYM_FwObjsResetSession(); }
