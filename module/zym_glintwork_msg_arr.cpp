// zym_glintwork_msg_arr.cpp -- the texts of the module's message block.
#include "module/zym_glintwork_msg_arr.hpp"

// Order matters: the host numbers entries by position, 0 then -1, so new messages belong at the
// end.
static const zym_message_def glintwork_Messages[] = {
    {"ZYM_M_GLINTWORK_DSMAP_HEAPDEREFERR", "ZYMdsMap heap dereference error"},
    {"ZYM_M_GLINTWORK_FWMSG_IDCORRUPT", "FWIdent corruption"},
};

zym_message_block* zym_glintwork_msg_init() {
  constexpr int count = sizeof glintwork_Messages / sizeof glintwork_Messages[0];
  // On refusal the handle is null, and ZYM_Load returns 0 before registering any routine.
  zym_glintwork_msg_block = ZYM_MessageDefineBlock(kGlintworkBlockName, count, glintwork_Messages);
  return zym_glintwork_msg_block;
}
