// fw_msg_block.hpp -- the module's own message block as the classes raise
// its messages: the codes and the block's handle. The entry layer defines
// the block at load (zym_glintwork_msg_arr.cpp) and stores the handle here.
#pragma once

#include "module/zym_host.h"

// Codes within the block, in table order.
enum { ZYM_M_GLINTWORK_DSMAP_HEAPDEREFERR = 0, ZYM_M_GLINTWORK_FWMSG_IDCORRUPT = -1 };

inline constexpr const char* kGlintworkBlockName = "ZYM_MBLK_GLINTWORK";

// The block's handle: null before ZYM_Load, and when the host refused it.
extern zym_message_block* zym_glintwork_msg_block;
