// boundary_test.cpp -- the Lua/host boundary under Lua memory errors: every
// allocation a library call makes is failed in turn, and each time the call
// must fail cleanly (a Lua error, no crash), leave no host temporaries, and
// leak nothing (the sanitizer build checks that at exit).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "host/embed.hpp"
#include "lua/boundary.hpp"
#include "lua/lzym.hpp"

namespace {

// A Lua state with the standard libraries and the zym library open, its
// memory from `alloc` when one is given.
lua_State* open_zym_state(lua_Alloc alloc = nullptr, void* ud = nullptr) {
  lua_State* L = alloc != nullptr ? lua_newstate(alloc, ud) : luaL_newstate();
  luaL_openlibs(L);
  luaL_requiref(L, "zym", luaopen_zym, 1);
  lua_pop(L, 1);
  return L;
}

struct Budget {
  long remaining = -1;  // allocations still allowed; -1: no limit
};

void* budget_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  Budget* b = static_cast<Budget*>(ud);
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  bool grows = ptr == nullptr || nsize > osize;
  if (grows && b->remaining == 0) return nullptr;
  if (grows && b->remaining > 0) --b->remaining;
  return std::realloc(ptr, nsize);
}

struct Case {
  const char* name;
  const char* setup;  // run without a limit; `N` is a fresh name for this run
  const char* body;   // run under the limit
};
// Shown by its name in test names and reports.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"ObjectWithMethodAndField", "",
     "local o = zym.new('ZYMFWSAVEABLE') o:DORESTORE() return zym.field(o, 'ZYMFWSAVEABLE_TOP'), tostring(o)"},
    {"HostErrorBecomesErrorTable", "", "zym.call('ZYMFWSAVEABLERESTOREARRAY', 'x')"},
    {"UsageErrorMessage", "", "zym.field(42, 'X')"},
    {"NestedValuesBothWays", "",
     "local p = zym.ptr({a = 1, b = 'two', c = 3.5}) local v = zym.deref(p) zym.free(p) return v.A, zym.type({1, 2, 3}), zym.array('byte', {1, 2})"},
    {"LuaRoutineCalledByHost", "zym.func(N, function(a, b) return {a, b, a + b} end)",
     "local r = zym.call(N, 1, 2) return r[3], zym.stats().temporaries"},
    {"LuaErrorThroughModule",
     "zym.class(N, {base = 'ZYMFWSAVEABLE', procedures = {RESTORE = function(self) error('refused', 0) end}})",
     "local o = zym.new(N) o:DORESTORE()"},
    {"BoxesByReference", "zym.procedure(N, function(x) x.value = x.value .. '!' end, {boxes = true})",
     "local v = zym.var('hi') zym.call(N, v) return v.value, tostring(v)"},
    {"MethodCallerAndRoutineLookup", "zym.func(N, function(a) return a end)",
     "local o = zym.new('ZYMFWSAVEABLE') local f = o.RESETRESTORED return f(o), o:RESETRESTORED(), zym.call(N, 7), zym.call(N, 'text')"},
    {"LongStringResults", "zym.func(N, function(s) return s .. s end)",
     "local m = zym.new('ZYMDSMAP') m:INSERT('k', string.rep('x', 60)) local a = m:GETDATA('k') zym.destroy(m) "
     "return #a, #zym.call(N, a)"},
    {"ClassDefinition", "",
     "zym.class(N .. 'K', {fields = {{'X', 'long'}}, functions = {GET = function(self) return zym.field(self, 'X') end}}) return zym.new(N .. 'K'):GET()"},
};

class BoundaryUnderMemoryErrors : public testing::TestWithParam<Case> {
 protected:
  // Loaded once in the process, by whichever test of the file runs first.
  static void SetUpTestSuite() {
    if (!zym::host().routine_exists("ZYMFWSAVEABLE::INIT")) zym::host().load_module(ZYM_MODULE_PATH);
  }
};

// Runs the case once with `limit` allocations allowed (-1: no limit) and
// describes the outcome: the status and every result or the error, shown.
std::string run_once(const Case& c, long limit, int serial) {
  Budget budget;
  lua_State* L = open_zym_state(budget_alloc, &budget);
  std::string name = std::string("T") + c.name + std::to_string(serial);
  lua_pushstring(L, name.c_str());
  lua_setglobal(L, "N");
  EXPECT_EQ(luaL_dostring(L, c.setup), LUA_OK) << lua_tostring(L, -1);
  EXPECT_EQ(luaL_loadstring(L, c.body), LUA_OK) << lua_tostring(L, -1);
  budget.remaining = limit;
  int status = lua_pcall(L, 0, LUA_MULTRET, 0);
  budget.remaining = -1;
  std::string outcome = status == LUA_OK ? "ok" : "error " + std::to_string(status);
  for (int i = 1; i <= lua_gettop(L); ++i) {
    outcome += " | ";
    outcome += luaL_tolstring(L, i, nullptr);
    lua_pop(L, 1);
  }
  lua_close(L);
  outcome = std::regex_replace(outcome, std::regex("(#|_VAR_)[0-9]+"), "$1n");  // HVIDs and box names differ run to run
  EXPECT_EQ(zym::host().stats().temporaries, 0u) << "at limit " << limit;
  zym::host().reset_session();
  return outcome;
}

bool is_memory_error(const std::string& outcome) {
  return outcome.find("not enough memory") != std::string::npos || outcome.find("out of memory") != std::string::npos;
}

TEST_P(BoundaryUnderMemoryErrors, FailsCleanlyAtEveryAllocation) {
  static int serial = 0;
  const std::string expected = run_once(GetParam(), -1, ++serial);
  ASSERT_FALSE(is_memory_error(expected)) << expected;
  long limit = 0;
  for (;; ++limit) {
    ASSERT_LT(limit, 2000) << "the body never succeeded";
    std::string outcome = run_once(GetParam(), limit, ++serial);
    if (outcome == expected) break;
    // Short of memory, the only acceptable outcome is a memory error.
    EXPECT_TRUE(is_memory_error(outcome)) << "at limit " << limit << ": " << outcome;
  }
  EXPECT_GT(limit, 0) << "the body allocates nothing: the case tests nothing";
  RecordProperty("allocations", static_cast<int>(limit));
}

INSTANTIATE_TEST_SUITE_P(Cases, BoundaryUnderMemoryErrors, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// Two Lua states beside one host: each routine runs in the state that
// defined it, and one whose state is closed fails with an error.
TEST(LuaStates, RoutinesRunInTheirOwnState) {
  if (!zym::host().routine_exists("ZYMFWSAVEABLE::INIT")) zym::host().load_module(ZYM_MODULE_PATH);
  lua_State* a = open_zym_state();
  lua_State* b = open_zym_state();
  ASSERT_EQ(luaL_dostring(a, "who = 'a' zym.func('WHO_A', function() return who end)"), LUA_OK);
  ASSERT_EQ(luaL_dostring(b, "who = 'b' zym.func('WHO_B', function() return who .. zym.call('WHO_A') end)"), LUA_OK);
  EXPECT_EQ(zym::host().call("WHO_B").string(), "ba");
  lua_close(a);
  try {
    zym::host().call("WHO_B");
    ADD_FAILURE() << "a routine of a closed state ran";
  } catch (const zym::Error& e) {
    // WHO_A's failure reached WHO_B's Lua code as an error, and failed it.
    EXPECT_EQ(e.routine(), "WHO_B");
    EXPECT_NE(e.text().find("WHO_A: the Lua state that defined it is closed"), std::string::npos) << e.text();
  }
  lua_close(b);
  EXPECT_EQ(zym::host().stats().temporaries, 0u);
}

// Gives every new state's main block one fixed place, so a state opened
// after another has closed sits at the closed one's very address.
alignas(std::max_align_t) unsigned char g_state_place[4096];
bool g_state_place_taken = false;

void* same_place_alloc(void*, void* ptr, size_t osize, size_t nsize) {
  if (ptr == g_state_place) {
    if (nsize == 0) g_state_place_taken = false;
    return nsize == 0 ? nullptr : ptr;  // the main block is never resized
  }
  if (nsize == 0) {
    std::free(ptr);
    return nullptr;
  }
  if (ptr == nullptr && osize == LUA_TTHREAD && !g_state_place_taken && nsize <= sizeof g_state_place) {
    g_state_place_taken = true;
    return g_state_place;
  }
  return std::realloc(ptr, nsize);
}

// A routine outlives its state in the host: a state opened later at the
// same address does not make it run again, in that state's registry.
TEST(LuaStates, ARoutineOfAClosedStateStaysClosedWhenAnotherOpensInItsPlace) {
  if (!zym::host().routine_exists("ZYMFWSAVEABLE::INIT")) zym::host().load_module(ZYM_MODULE_PATH);
  auto open = [] { return open_zym_state(same_place_alloc); };
  lua_State* a = open();
  ASSERT_EQ(luaL_dostring(a, "zym.func('IN_PLACE_A', function() return 'a' end)"), LUA_OK);
  lua_close(a);
  lua_State* c = open();
  ASSERT_EQ(c, a) << "the second state was not opened in the first one's place";
  ASSERT_EQ(luaL_dostring(c, "zym.func('IN_PLACE_C', function() return 'c' end)"), LUA_OK);
  EXPECT_EQ(zym::host().call("IN_PLACE_C").string(), "c");
  try {
    zym::host().call("IN_PLACE_A");
    ADD_FAILURE() << "a routine of a closed state ran";
  } catch (const zym::Error& e) {
    EXPECT_NE(e.text().find("the Lua state that defined it is closed"), std::string::npos) << e.text();
  }
  lua_close(c);
  EXPECT_EQ(zym::host().stats().temporaries, 0u);
}

}  // namespace

namespace {

// A module whose own reset fails still has its session ended by the host:
// the handles from before are reported as such, not as merely destroyed.
TEST(LuaStates, ResetThatAModuleFailsStillEndsTheSession) {
  static bool fail = false;
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    zym::host().load_module(
        "failing-reset", [] { return 1; },
        [] {
          if (fail) ZYM_Message(ZYM_MSG_FREE_TEXT, ZYM_ACT_UNWIND, "reset refused");
        });
  }
  lua_State* L = open_zym_state();
  fail = true;
  ASSERT_EQ(luaL_dostring(L,
                          "local p, v = zym.ptr(1), zym.var(2)\n"
                          "local ok, err = pcall(zym.reset)\n"
                          "return ok, tostring(err):match('reset refused') ~= nil, tostring(p), tostring(v)"),
            LUA_OK)
      << lua_tostring(L, -1);
  fail = false;
  EXPECT_FALSE(lua_toboolean(L, 1));
  EXPECT_TRUE(lua_toboolean(L, 2));
  EXPECT_NE(std::string(lua_tostring(L, 3)).find("from before a session reset"), std::string::npos)
      << lua_tostring(L, 3);
  EXPECT_NE(std::string(lua_tostring(L, 4)).find("from before a session reset"), std::string::npos)
      << lua_tostring(L, 4);
  lua_close(L);
}

}  // namespace

namespace {

// The host calls a Lua method on an object whose handle Lua has not made
// (it is made for the call) and on one whose handle Lua holds (it is taken
// as it is): the method gets the same arguments, gives the same result, and
// its failure leaves the same traceback, which shows the C frame between
// the method and the host.
TEST(LuaCalls, AMethodRunsAlikeWhetherItsObjectHasAHandleYet) {
  if (!zym::host().routine_exists("ZYMFWSAVEABLE::INIT")) zym::host().load_module(ZYM_MODULE_PATH);
  lua_State* L = open_zym_state();
  ASSERT_EQ(luaL_dostring(
                L,
                "zym.class('ALIKE', {\n"
                "  functions = {SUM = function(self, a, b, c) return zym.classof(self) .. (a + b + (c or 0.5)) end},\n"
                "  procedures = {FAIL = function(self, n) error('refused ' .. n) end}})\n"
                "zym.procedure('ALIKEKEEP', function(o) kept = o end)"),
            LUA_OK)
      << lua_tostring(L, -1);
  zym_hvid obj = zym::host().create("ALIKE");
  auto run = [&](bool collect) {
    if (collect) lua_gc(L, LUA_GCCOLLECT);
    std::string out =
        zym::host().call_method(obj, "SUM", {zym::Value::long32(2), zym::Value::real(1.5), zym::Value()}).string();
    if (collect) lua_gc(L, LUA_GCCOLLECT);
    try {
      zym::host().call_method(obj, "FAIL", {zym::Value::int16(7)});
      out += " | no error";
    } catch (const zym::Error& e) {
      out += " | " + e.text();
    }
    zymlua::push_inner_traceback(L);
    out += " | " + std::string(lua_isstring(L, -1) ? lua_tostring(L, -1) : "no traceback");
    lua_pop(L, 1);
    return out;
  };
  std::string made = run(true);
  EXPECT_NE(made.find("ALIKE4.0 | "), std::string::npos) << made;
  EXPECT_NE(made.find("refused 7"), std::string::npos) << made;
  EXPECT_NE(made.find("in function <[string"), std::string::npos) << made;
  EXPECT_NE(made.find("[C]: in ?"), std::string::npos) << made;
  zym::host().call("ALIKEKEEP", {zym::Value::objref(obj)});
  EXPECT_EQ(run(false), made);
  zym::host().destroy(obj);
  lua_close(L);
  EXPECT_EQ(zym::host().stats().temporaries, 0u);
}

// A method caller takes an object handle only: a pointer handle, a light
// userdata at an object handle, and another userdata holding a copy of an
// object handle's bytes are each refused, and the object itself is taken.
TEST(LuaCalls, AMethodCallerTakesObjectHandlesOnly) {
  if (!zym::host().routine_exists("ZYMFWSAVEABLE::INIT")) zym::host().load_module(ZYM_MODULE_PATH);
  lua_State* L = open_zym_state();
  ASSERT_EQ(luaL_dostring(L, "o = zym.new('ZYMFWSAVEABLE') p = zym.ptr(1) reset = o.RESETRESTORED"), LUA_OK)
      << lua_tostring(L, -1);
  lua_getglobal(L, "o");
  void* handle = lua_touserdata(L, -1);
  size_t size = lua_rawlen(L, -1);
  std::memcpy(lua_newuserdatauv(L, size, 0), handle, size);
  lua_setglobal(L, "copy");
  lua_pushlightuserdata(L, handle);
  lua_setglobal(L, "light");
  lua_pop(L, 1);
  ASSERT_EQ(luaL_dostring(L,
                          "local out = {}\n"
                          "for _, x in ipairs({p, copy, light}) do out[#out + 1] = select(2, pcall(reset, x)) end\n"
                          "return table.concat(out, '\\n'), pcall(reset, o)"),
            LUA_OK)
      << lua_tostring(L, -1);
  const char* refusal = "method RESETRESTORED: call it as obj:RESETRESTORED(...) (argument 1 is ";
  EXPECT_EQ(std::string(lua_tostring(L, 1)),
            std::string(refusal) + "zym pointer)\n" + refusal + "userdata)\n" + refusal + "userdata)");
  EXPECT_TRUE(lua_toboolean(L, 2)) << lua_tostring(L, 3);
  lua_close(L);
  zym::host().reset_session();
}

// A method's or routine's result is the one it gave, also when a call
// nested in it gave a result of its own first (a procedure gives nil, not
// its inner call's string), and string results of any length follow each
// other unchanged.
TEST(LuaCalls, AResultIsTheCallsOwnWhateverCameBeforeIt) {
  if (!zym::host().routine_exists("ZYMFWSAVEABLE::INIT")) zym::host().load_module(ZYM_MODULE_PATH);
  lua_State* L = open_zym_state();
  ASSERT_EQ(luaL_dostring(
                L,
                "zym.class('NESTED', {\n"
                "  functions = {INNER = function(self) return string.rep('i', 50) end,\n"
                "               NUMBER = function(self) local s = self:INNER() return #s end,\n"
                "               SHORT = function(self) self:INNER() return 'ab' end},\n"
                "  procedures = {OUTER = function(self) self:INNER() end}})\n"
                "local o = zym.new('NESTED')\n"
                "zym.procedure('NESTEDCALL', function() o:INNER() end)\n"
                "local got = {tostring(o:OUTER()), o:NUMBER(), o:SHORT(), tostring(zym.call('NESTEDCALL'))}\n"
                "local m = zym.new('ZYMDSMAP')\n"
                "local texts = {long = string.rep('x', 100), short = 'y', empty = '', huge = string.rep('z', 5000)}\n"
                "for k, v in pairs(texts) do m:INSERT(k, v) end\n"
                "for _, k in ipairs({'long', 'short', 'long', 'huge', 'empty', 'short', 'huge'}) do\n"
                "  got[#got + 1] = m:GETDATA(k) == texts[k] and k or k .. ' changed'\n"
                "end\n"
                "zym.destroy(m)\n"
                "return table.concat(got, ' ')"),
            LUA_OK)
      << lua_tostring(L, -1);
  EXPECT_EQ(std::string(lua_tostring(L, -1)), "nil 50 ab nil long short long huge empty short huge");
  lua_close(L);
  zym::host().reset_session();
  EXPECT_EQ(zym::host().stats().temporaries, 0u);
}

// Freed blocks are scribbled over and kept in `ud`'s list until the test
// frees them, so that a state used after it is freed reads garbage instead
// of what it held.
void* scribbling_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* freed = static_cast<std::vector<void*>*>(ud);
  void* p = nsize == 0 ? nullptr : std::malloc(nsize);
  if (ptr != nullptr && (p != nullptr || nsize == 0)) {
    if (p != nullptr) std::memcpy(p, ptr, osize < nsize ? osize : nsize);
    std::memset(ptr, 0xdd, osize);
    freed->push_back(ptr);
  }
  return p;
}

// The library opened first from a coroutine: the host calls into the state
// on its main thread once that coroutine is collected, and after the state
// is closed a routine of another state still runs.
TEST(LuaStates, LibraryOpenedFromACoroutineOutlivesIt) {
  ASSERT_EQ(zymlua::current_state(), nullptr) << "the library is opened here for the first time";
  std::vector<void*> freed;
  lua_State* L = lua_newstate(scribbling_alloc, &freed);
  luaL_openlibs(L);
  lua_State* co = lua_newthread(L);
  luaL_requiref(co, "zym", luaopen_zym, 1);
  lua_setglobal(co, "zym");
  lua_pop(L, 1);
  lua_gc(L, LUA_GCCOLLECT);  // nothing holds the coroutine
  ASSERT_EQ(luaL_dostring(L, "zym.procedure('OUTLIVES', function(n) ran = n end)"), LUA_OK) << lua_tostring(L, -1);
  zym::host().call("OUTLIVES", {zym::Value::long32(3)});
  lua_getglobal(L, "ran");
  EXPECT_EQ(lua_tointeger(L, -1), 3);
  lua_close(L);
  for (void* p : freed) std::free(p);
  EXPECT_EQ(zymlua::current_state(), nullptr);
  L = open_zym_state();
  ASSERT_EQ(luaL_dostring(L, "zym.procedure('OUTLIVES2', function(n) ran = n end)"), LUA_OK) << lua_tostring(L, -1);
  zym::host().call("OUTLIVES2", {zym::Value::long32(4)});
  lua_getglobal(L, "ran");
  EXPECT_EQ(lua_tointeger(L, -1), 4);
  lua_close(L);
}

}  // namespace
