// boundary_host_to_lua.cpp -- the host calling Lua: a Lua function run as
// a host routine or method, its arguments (pushed straight from the host's
// variables or copied into a frame that argument boxes read), its error
// carried back across the host, and the registry slots the boundary keeps
// per state. See boundary.hpp for the rules every function here keeps.
#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <utility>

#include "lua/boundary.hpp"
#include "lua/boundary_crossing.hpp"
#include "lua/convert.hpp"
#include "lua/handles.hpp"
#include "lua/live_calls.hpp"

namespace zymlua {

namespace {

using entry_detail::g_current;
using entry_detail::push_plain;

// The Lua error now crossing the host: a flag apart from the value, since
// the value may be nil or false (kept as kNilError: storing nil would remove
// the key, and storing it again would allocate).
const char kPendingFlag = 0;     // registry: true while an error crosses
const char kPendingError = 0;    // registry: its value
const char kNilError = 0;        // stands for a nil error value
const char kInnerTraceback = 0;  // registry: where that error was raised

// Every Lua routine made, so that closing its state can clear its home. A
// routine that is gone (a closure behaviour's, disconnected) leaves its
// entry expired; those are swept out whenever the list has doubled since
// the last sweep, so the list stays within twice what lives, however many
// a long run makes and drops, at a constant cost per routine made.
std::vector<std::weak_ptr<LuaRoutine>> g_routines;
size_t g_routines_swept = 0;  // the list's length after the last sweep
constexpr size_t kFirstSweep = 64;

// A call into Lua with its arguments copied, listed among the live calls
// (live_calls.hpp) while it runs.
struct Frame : LiveCall {
  const LuaRoutine* routine;
  std::vector<zym::Value> values;  // copies of the arguments
  std::vector<bool> by_ref;        // which arrive as argument boxes
  std::vector<std::pair<std::string, zym::Value>> keywords;
};
uint64_t g_frame_serial = 0;
// Frames for reuse, one per depth of calls into Lua (calls nest strictly):
// a call makes no allocation for its argument copies once one as deep ran.
std::vector<std::unique_ptr<Frame>> g_frame_pool;

// How many states may have their pending flag set. While none may, a call
// into Lua has nothing to clear and reads no registry slot for it.
int g_pending_states = 0;

void write_pending_slots(lua_State* L) {
  lua_pushboolean(L, 0);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kPendingFlag);  // existing keys: no allocation
  lua_pushboolean(L, 0);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kPendingError);
}

bool pending_flag(lua_State* L) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kPendingFlag);
  bool on = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return on;
}

// Drops the pending error slot when the error that set it never came back
// through a trampoline (the host reported something else instead).
void clear_pending(lua_State* L) {
  if (g_pending_states == 0 || !pending_flag(L)) return;
  --g_pending_states;
  write_pending_slots(L);
}

// Keeps the error value on top as the one now crossing the host (popping it).
void set_pending(lua_State* L) {
  if (!pending_flag(L)) ++g_pending_states;
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kPendingError);
  lua_pushboolean(L, 1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kPendingFlag);
}

// ---- calling Lua for the host ---------------------------------------------------------

int traceback_handler(lua_State* L) {
  // The error value goes on unchanged; its traceback is kept aside for the
  // command's report of an uncaught error.
  const char* msg = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  luaL_traceback(L, L, msg, 1);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kInnerTraceback);
  lua_settop(L, 1);
  return 1;
}

void push_keywords(lua_State* L, const Frame& f) {
  lua_createtable(L, 0, static_cast<int>(f.keywords.size()));
  for (const auto& kw : f.keywords) {
    lua_pushlstring(L, kw.first.data(), kw.first.size());
    push_value(L, kw.second);
    lua_rawset(L, -3);
  }
}

void push_argbox(lua_State* L, const Frame& f, int index) {
  ArgBoxUd* b = static_cast<ArgBoxUd*>(lua_newuserdatauv(L, sizeof(ArgBoxUd), 0));
  b->frame = f.serial;
  b->index = index;
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kArgBoxMeta);
  lua_setmetatable(L, -2);
}

int call_thunk(lua_State* L) {
  const Frame& f = *static_cast<const Frame*>(lua_touserdata(L, 1));
  const LuaRoutine& r = *f.routine;
  int n = static_cast<int>(f.values.size()) + (r.keywords.empty() ? 0 : 1);
  // Lua gives every C function LUA_MINSTACK free slots: only more is asked for.
  if (n + 4 > LUA_MINSTACK) luaL_checkstack(L, n + 4, "arguments of a Lua routine");
  lua_rawgeti(L, LUA_REGISTRYINDEX, r.ref);
  size_t first = 0;
  if (r.method && !f.values.empty()) {
    push_value(L, f.values[0]);
    first = 1;
  }
  if (!r.keywords.empty()) push_keywords(L, f);
  for (size_t i = first; i < f.values.size(); ++i) {
    if (f.by_ref[i]) push_argbox(L, f, static_cast<int>(i));
    else push_value(L, f.values[i]);
  }
  lua_call(L, n, r.is_function ? 1 : 0);
  return r.is_function ? 1 : 0;
}

// The declared keyword that `given` names: itself in any case, or the one
// it is a unique prefix of.
std::string keyword_match(const LuaRoutine& r, const std::string& given) {
  std::string up;
  for (char c : given) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (up.empty()) throw zym::Error(kLuaErrorCode, "a keyword needs a name", r.name);
  std::string found;
  for (const std::string& k : r.keywords) {
    if (k == up) return k;
    if (k.compare(0, up.size(), up) == 0) {
      if (!found.empty()) throw zym::Error(kLuaErrorCode, "keyword " + zym::shown(given) + " is ambiguous", r.name);
      found = k;
    }
  }
  if (found.empty()) throw zym::Error(kLuaErrorCode, "unknown keyword " + zym::shown(given), r.name);
  return found;
}

struct FrameScope {
  explicit FrameScope(Frame* f) : f_(f) { enter_call(f); }
  ~FrameScope() {
    leave_call();
    f_->values.clear();  // what the copies hold goes now; their room stays for the next call
    f_->keywords.clear();
  }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Frame* f_;
};

}  // namespace

bool push_pending_error(lua_State* L) {
  if (!pending_flag(L)) return false;
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kPendingError);
  if (lua_touserdata(L, -1) == &kNilError) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  clear_pending(L);
  return true;
}

namespace {

constexpr int kDirectArgs = 6;
// What a direct call may push: the handle cache, the handler, a relay, the
// function and its arguments.
constexpr int kDirectSlots = kDirectArgs + 4;
constexpr int kNotDirect = -1;  // call_direct's answer for a call it cannot make

// Calls the function below its N arguments, with R results: for a call
// whose arguments are on the stack already, the one C frame between the
// Lua routine and whoever called into the host, as call_thunk is for the
// others (a traceback shows it alike).
template <int N, int R>
int relay(lua_State* L) {
  lua_call(L, N, R);
  return R;
}

template <int R, int... N>
constexpr std::array<lua_CFunction, sizeof...(N)> relays(std::integer_sequence<int, N...>) {
  return {&relay<N, R>...};
}

// By result count, then argument count.
constexpr std::array<lua_CFunction, kDirectArgs + 1> kRelays[2] = {
    relays<0>(std::make_integer_sequence<int, kDirectArgs + 1>()),
    relays<1>(std::make_integer_sequence<int, kDirectArgs + 1>())};

// How an argument reaches Lua without call_thunk: a number or undefined as
// it is, an object reference as its handle if one is made (what the host
// reads as a scalar, arrays and structures aside).
enum class Passed : uint8_t { Plain, Handle, Framed };
Passed passed(const zym_var* v) {
  if ((v->flags & ZYM_V_ARRAY) || v->type == ZYM_T_STRUCT) return Passed::Framed;
  switch (v->type) {
    case ZYM_T_STRING:
    case ZYM_T_PTR: return Passed::Framed;
    case ZYM_T_OBJREF: return Passed::Handle;
    default: return Passed::Plain;
  }
}

// Calls `r` straight from the host's variables when Lua takes every
// argument without allocating: no copies of them and no frame, since no
// argument box can name the call. Numbers and undefined alone are pushed
// with the function itself; with an object among them (a method's own,
// say) its handle comes from the cache and a relay calls the function, so
// the call looks to a traceback as one through call_thunk does. Gives
// lua_pcall's status, or kNotDirect with the stack as it was when an
// argument needs call_thunk (a string, an array, an object whose handle is
// not made yet).
int call_direct(lua_State* L, const LuaRoutine& r, zym::Args& args, int base) {
  int n = static_cast<int>(args.size());
  int nres = r.is_function ? 1 : 0;
  bool handles = false;
  for (int i = 0; i < n; ++i) {
    Passed p = passed(args.raw(static_cast<size_t>(i)));
    if (p == Passed::Framed) return kNotDirect;
    handles = handles || p == Passed::Handle;
  }
  if (!handles) {
    lua_pushcfunction(L, traceback_handler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, r.ref);
    for (int i = 0; i < n; ++i) push_plain(L, args.get(static_cast<size_t>(i)));
    return lua_pcall(L, n, nres, base + 1);
  }
  if (lua_rawgeti(L, LUA_REGISTRYINDEX, r.handle_cache) != LUA_TTABLE) {  // below the call, gone with it
    lua_settop(L, base);
    return kNotDirect;
  }
  lua_pushcfunction(L, traceback_handler);
  lua_pushcfunction(L, kRelays[nres][static_cast<size_t>(n)]);
  lua_rawgeti(L, LUA_REGISTRYINDEX, r.ref);
  for (int i = 0; i < n; ++i) {
    const zym_var* v = args.raw(static_cast<size_t>(i));
    if (v->type != ZYM_T_OBJREF) {
      push_plain(L, args.get(static_cast<size_t>(i)));
    } else if (!push_made_ref(L, base + 1, v->value.hvid)) {
      lua_settop(L, base);
      return kNotDirect;
    }
  }
  return lua_pcall(L, n + 1, nres, base + 2);
}

// The frame of a call through call_thunk: copies of its arguments (which
// argument boxes read and write through) and its keywords, matched to the
// routine's. Keyword errors are raised here, before anything is pushed.
Frame& make_frame(const LuaRoutine& r, zym::Args& args) {
  if (g_frame_pool.size() <= live_depth()) g_frame_pool.push_back(std::make_unique<Frame>());
  Frame& f = *g_frame_pool[live_depth()];
  f.serial = ++g_frame_serial;
  f.args = &args;
  f.routine = &r;
  f.values.clear();
  f.by_ref.clear();
  f.keywords.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    f.values.push_back(args.get(i));
    // Every argument, a temporary too, so the callee reads them all alike;
    // what it writes into a temporary is simply not seen by anyone.
    f.by_ref.push_back(r.boxes && !(r.method && i == 0));
  }
  if (args.has_keywords()) {
    for (const std::string& given : args.keyword_names()) {
      std::string name = keyword_match(r, given);
      for (const auto& kw : f.keywords)
        if (kw.first == name) throw zym::Error(kLuaErrorCode, "keyword " + name + " given twice", r.name);
      std::optional<zym::Value> v = args.keyword(given);
      if (v) f.keywords.emplace_back(name, std::move(*v));
    }
  }
  return f;
}

// A call's lua_pcall failed: its error, on top, raised as a zym::Error, the
// Lua value kept for the trampoline that catches it.
[[noreturn, gnu::cold, gnu::noinline]] void raise_call_error(lua_State* L, const LuaRoutine& r, int base) {
  std::string text = protected_tostring(L, -1);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushlightuserdata(L, const_cast<char*>(&kNilError));
  }
  set_pending(L);
  lua_settop(L, base);
  throw zym::Error(kLuaErrorCode, text, r.name);
}

// After the call's lua_pcall: its error raised, or its result read.
// Leaves the stack at `base`.
zym::Value finish_call(lua_State* L, const LuaRoutine& r, int status, int base) {
  if (status != LUA_OK) raise_call_error(L, r, base);
  zym::Value result;
  if (r.is_function) {
    try {
      int type = lua_type(L, -1);
      result = plain_type(type) ? plain_value(L, -1, type) : to_value(L, -1, "the result");
    } catch (const UsageError& e) {
      lua_settop(L, base);
      clear_pending(L);
      throw zym::Error(kLuaErrorCode, e.what(), r.name);
    }
  }
  lua_settop(L, base);
  return result;
}

}  // namespace

zym::Value invoke(const std::shared_ptr<LuaRoutine>& routine, zym::Args& args) {
  // A closing state clears its routines' home (state_closed).
  if (routine->home == nullptr)
    throw zym::Error(kLuaErrorCode, "the Lua state that defined it is closed", routine->name);
  // On the thread that is calling into the host when it is of the same
  // state (a coroutine, say); otherwise on the defining state itself.
  lua_State* L = g_current;
  if (L == nullptr || (L != routine->home && main_thread(L) != routine->home)) L = routine->home;
  clear_pending(L);  // whatever was pending did not come back this way
  // The routine lives as long as its host routine, which is never removed,
  // so the reference stays good for the whole call.
  const LuaRoutine& r = *routine;
  // The host gives keywords only to a routine that declares some.
  assert(!r.keywords.empty() || !args.has_keywords());
  int base = lua_gettop(L);
  if (!r.boxes && r.keywords.empty() && args.size() <= kDirectArgs) {
    if (!lua_checkstack(L, kDirectSlots)) throw zym::Error(kLuaErrorCode, "the Lua stack is full", r.name);
    int status = call_direct(L, r, args, base);
    if (status != kNotDirect) return finish_call(L, r, status, base);
  }
  Frame& f = make_frame(r, args);
  // Held until the result is read: a result that is one of the call's
  // argument boxes is still read through it.
  FrameScope scope(&f);
  if (!lua_checkstack(L, 8)) throw zym::Error(kLuaErrorCode, "the Lua stack is full", r.name);
  lua_pushcfunction(L, traceback_handler);
  lua_pushcfunction(L, call_thunk);
  lua_pushlightuserdata(L, &f);
  return finish_call(L, r, lua_pcall(L, 1, r.is_function ? 1 : 0, base + 1), base);
}

namespace {

// A host scalar that Lua takes as it is: undefined or a number.
bool pushes_plain(const zym_var* v) {
  if (v->flags & ZYM_V_NOTSCALAR) return false;
  switch (v->type) {
    case ZYM_T_UNDEF:
    case ZYM_T_BYTE:
    case ZYM_T_INT:
    case ZYM_T_LONG:
    case ZYM_T_LONG64:
    case ZYM_T_DOUBLE: return true;
    default: return false;
  }
}

void push_plain_var(lua_State* L, const zym_var* v) {
  switch (v->type) {
    case ZYM_T_BYTE: lua_pushinteger(L, v->value.b); break;
    case ZYM_T_INT: lua_pushinteger(L, v->value.i); break;
    case ZYM_T_LONG: lua_pushinteger(L, v->value.l); break;
    case ZYM_T_LONG64: lua_pushinteger(L, v->value.l64); break;
    case ZYM_T_DOUBLE: lua_pushnumber(L, v->value.d); break;
    default: lua_pushnil(L);
  }
}

[[gnu::noinline]] void invoke_callback(const std::shared_ptr<LuaRoutine>& routine, zym_var* data) {
  zym_var* argv[1] = {data};
  zym::Args args(data != nullptr ? 1 : 0, argv, nullptr);
  invoke(routine, args);
}

// What preset_handler makes sure of: room for the function and its data,
// and for a message handler's own use of the stack.
constexpr int kCallbackRoom = 4;

struct LuaCallback {
  std::shared_ptr<LuaRoutine> plain;
  std::shared_ptr<LuaRoutine> adapted;
};

bool goes_plain(const zym_var* data) {
  if (data == nullptr) return true;
  if (data->flags & ZYM_V_NOTSCALAR) return false;
  return data->type != ZYM_T_OBJREF && data->type != ZYM_T_PTR && data->type != ZYM_T_STRUCT;
}

void call_callback(void* ctx, zym_var* data) {
  const LuaCallback& c = *static_cast<const LuaCallback*>(ctx);
  if (data != nullptr && !pushes_plain(data)) [[unlikely]]
    return invoke_callback(goes_plain(data) ? c.plain : c.adapted, data);
  const LuaRoutine& r = *c.plain;
  // A closing state clears its routines' home, so a live home is r's own
  // state still; another thread of it (a coroutine) goes the general way.
  lua_State* L = g_current;
  if (L != r.home || L == nullptr) [[unlikely]]
    return invoke_callback(c.plain, data);
  if (g_pending_states != 0) [[unlikely]]
    clear_pending(L);
  // The entry's handler is at the top of its stack, with room above it,
  // whenever it is set: a call nested in this one runs in an entry of its
  // own, with none, and each call leaves the stack as it found it.
  int handler = entry_detail::g_handler;
  bool own = handler == 0;
  if (own) [[unlikely]] {
    if (!lua_checkstack(L, kCallbackRoom)) throw zym::Error(kLuaErrorCode, "the Lua stack is full", r.name);
    lua_pushcfunction(L, traceback_handler);
    handler = lua_gettop(L);
  }
  assert(lua_gettop(L) == handler && lua_tocfunction(L, handler) == traceback_handler);
  lua_rawgeti(L, LUA_REGISTRYINDEX, r.ref);
  if (data != nullptr) push_plain_var(L, data);
  // No result: the stack is as it was, or has the error on top.
  if (lua_pcall(L, data != nullptr ? 1 : 0, 0, handler) != LUA_OK) [[unlikely]]
    raise_call_error(L, r, handler - (own ? 1 : 0));
  if (own) [[unlikely]]
    lua_pop(L, 1);
}

void drop_callback(void* ctx) {
  auto* c = static_cast<LuaCallback*>(ctx);
  for (const auto* r : {&c->plain, &c->adapted}) {
    // A closed state has let go of everything already.
    if ((*r)->home != nullptr) drop_ref((*r)->home, (*r)->ref);
  }
  delete c;
}

}  // namespace

zym::Callback closure_callback(std::shared_ptr<LuaRoutine> plain, std::shared_ptr<LuaRoutine> adapted) {
  assert(!plain->is_function && !plain->boxes && plain->keywords.empty());
  assert(!adapted->is_function && !adapted->boxes && adapted->keywords.empty());
  auto* c = new LuaCallback{std::move(plain), std::move(adapted)};
  return zym::Callback{call_callback, c, drop_callback};
}

void preset_handler(lua_State* L) {
  if (!lua_checkstack(L, kCallbackRoom + 1)) return;  // each call pushes its own
  lua_pushcfunction(L, traceback_handler);
  entry_detail::g_handler = lua_gettop(L);
}

lua_State* main_thread(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  return main;
}

void track_routine(const std::shared_ptr<LuaRoutine>& r) {
  if (g_routines.size() >= std::max(2 * g_routines_swept, kFirstSweep)) {
    std::erase_if(g_routines, [](const std::weak_ptr<LuaRoutine>& w) { return w.expired(); });
    g_routines_swept = g_routines.size();
    // What an expired entry kept (the routine's own block) is gone with it;
    // the list's room follows once it is mostly empty.
    if (g_routines.capacity() > 4 * std::max(g_routines.size(), kFirstSweep)) g_routines.shrink_to_fit();
  }
  g_routines.push_back(r);
}

size_t tracked_routines() { return g_routines.size(); }

void state_closed(lua_State* L) {
  // Its routines stay defined in the host; they fail from now on, even once
  // another state is opened at this address.
  std::erase_if(g_routines, [L](const std::weak_ptr<LuaRoutine>& w) {
    std::shared_ptr<LuaRoutine> r = w.lock();
    if (r && r->home == L) r->home = nullptr;
    return r == nullptr || r->home == nullptr;
  });
  g_routines_swept = g_routines.size();
  // No entry of a state runs while it closes, so the only thread of it that
  // can be left here is its main one, from when it was opened.
  if (g_current == L) g_current = nullptr;
}

void open_boundary(lua_State* L) {
  // The slots exist from the start, so that storing into them later never
  // allocates.
  write_pending_slots(L);
  lua_pushboolean(L, 0);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kInnerTraceback);
  // The main thread, not L: the library may be opened from a coroutine,
  // which can be collected while the state lives on.
  if (g_current == nullptr) g_current = main_thread(L);
}

void push_inner_traceback_slot(lua_State* L) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kInnerTraceback);
  if (lua_type(L, -1) != LUA_TSTRING) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  lua_pushboolean(L, 0);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kInnerTraceback);
}

}  // namespace zymlua
