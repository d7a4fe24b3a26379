// zym_glintwork_msg_arr.hpp -- the definition of the module's own message
// block at load; its codes and handle are in module/fw_msg_block.hpp.
#pragma once

#include "module/fw_msg_block.hpp"
#include "module/zym_host.h"

// Defines the block and stores its handle; returns it.
zym_message_block* zym_glintwork_msg_init();
