// live_calls.cpp -- the list of running calls into Lua (live_calls.hpp).
#include "lua/live_calls.hpp"

namespace zymlua {

namespace live_detail {
std::vector<LiveCall*> g_live;
}

zym::Args* live_frame(uint64_t serial) {
  for (LiveCall* c : live_detail::g_live)
    if (c->serial == serial) return c->args;
  return nullptr;
}

}  // namespace zymlua
