// zym_glintwork.cpp -- start-up and session reset, in the host's order.
#include "module/zym_glintwork.hpp"

#include "ds/ds_map.hpp"
#include "fw/fw_saveable.hpp"
#include "module/fw_x.hpp"
#include "module/zym_glintwork_msg_arr.hpp"
#include "module/zym_glintwork_rtn_tbl.hpp"

int ZYM_Load(void) {
  // Nothing done here is undone when a later step fails: the host keeps
  // class definitions for the life of the process.
  ZYM_fwObjsInit();
  ZYMdsMapStartup();
  if (zym_glintwork_msg_init() == nullptr) return 0;
  return zym_glintwork_rtn_init();
}

void ZYM_ResetSession(void) { ZYM_FwObjsResetSession(); }
