// long_run_test.cpp -- what a program that runs for months does again and
// again must leave nothing behind: closure behaviours connected and
// disconnected by the hundred thousand keep the binding's records, the
// host's memory and the Lua state's as they were.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/embed.hpp"
#include "lua/boundary.hpp"
#include "lua/lzym.hpp"

namespace {

struct Footprint {
  size_t routines, heap_vars, blocks, table_bytes, record_bytes;
  double lua_kib;
};

Footprint footprint(lua_State* L) {
  zym::Stats s = zym::host().stats();
  lua_gc(L, LUA_GCCOLLECT);
  lua_gc(L, LUA_GCCOLLECT);
  return {zymlua::tracked_routines(), s.heap_vars,         s.memory_blocks(),
          s.heap_table_bytes,         s.heap_record_bytes, lua_gc(L, LUA_GCCOUNT) + lua_gc(L, LUA_GCCOUNTB) / 1024.0};
}

void run(lua_State* L, const char* code) { ASSERT_EQ(luaL_dostring(L, code), LUA_OK) << lua_tostring(L, -1); }

TEST(LongRun, ClosuresConnectedAndDisconnectedLeaveNothingBehind) {
  zym::host().load_module(ZYM_MODULE_PATH);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  luaL_requiref(L, "zym", luaopen_zym, 1);
  lua_pop(L, 1);
  zymlua::preload_glintwork(L);
  run(L,
      "local gw = require 'glintwork'\n"
      "local h = gw.handler():scope('m')\n"
      "function cycle(n)\n"
      "  for i = 1, n do\n"
      "    local c = h:on('m', function() end)\n"
      "    h:send('m', i)\n"
      "    c:disconnect()\n"
      "  end\n"
      "end\n"
      // Far enough that the HVIDs given have left the first chunks of the
      // host's table, as they do in a long run.
      "cycle(20000)\n");
  Footprint before = footprint(L);
  run(L, "cycle(100000)");
  Footprint after = footprint(L);
  // Expired entries are swept as the list doubles: it stays within twice
  // what lives (a handful of routines), never near the 200000 made.
  EXPECT_LE(after.routines, 2 * before.routines + 64);
  EXPECT_EQ(after.heap_vars, before.heap_vars);
  EXPECT_EQ(after.blocks, before.blocks);
  EXPECT_EQ(after.table_bytes, before.table_bytes);
  EXPECT_EQ(after.record_bytes, before.record_bytes);
  EXPECT_LT(after.lua_kib, before.lua_kib + 64);
  lua_close(L);
  zym::host().reset_session();
}

}  // namespace
