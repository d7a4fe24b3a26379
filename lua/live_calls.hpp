// live_calls.hpp -- the calls into Lua now running, innermost last. An
// argument box finds its call here by serial, so a box that outlives its
// call reads nothing. The boundary lists a call while it runs; the
// conversions and the library read argument boxes through live_frame.
#pragma once

#include <cstdint>
#include <vector>

#include "host/embed.hpp"

namespace zymlua {

// What a running call shows its argument boxes.
struct LiveCall {
  uint64_t serial = 0;
  zym::Args* args = nullptr;
};

namespace live_detail {
extern std::vector<LiveCall*> g_live __attribute__((visibility("hidden")));
}

// Inline: every call into Lua that copies its arguments enters and leaves.
inline void enter_call(LiveCall* c) { live_detail::g_live.push_back(c); }
inline void leave_call() { live_detail::g_live.pop_back(); }
inline size_t live_depth() { return live_detail::g_live.size(); }

zym::Args* live_frame(uint64_t serial);  // null once that call has returned

}  // namespace zymlua
