// message_block.hpp -- a module's message block, as ZYM_MessageDefineBlock
// makes it and ZYM_MessageFromBlock reads it (messages.cpp); the runtime
// holds the blocks.
#pragma once

#include <string>
#include <utility>
#include <vector>

// A module's message block: its name and its texts, code 0, -1, -2 ...
struct zym_message_block {
  std::string name;
  std::vector<std::pair<std::string, std::string>> messages;  // (name, text)
};
