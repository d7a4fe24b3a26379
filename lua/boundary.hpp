// boundary.hpp -- where Lua and the host meet: the trampolines Lua calls,
// the protected calls the host makes into Lua, and the error objects.
//
// Lua reports errors with longjmp, the host with C++ exceptions; neither
// may pass through the other's frames. The rules kept here:
//  1) A library function's body runs inside a try block and touches the Lua
//     stack only through operations that cannot raise (type tests, raw reads,
//     pushes that do not allocate). It hands back what it wants pushed as a
//     Results list.
//  2) Anything that allocates in Lua (strings, tables, userdata, closures,
//     references) runs in a destructor-free C function under lua_pcall, so a
//     memory error lands in that lua_pcall and not across a C++ frame; or,
//     for a value entry's string result, in the entry trampoline itself
//     once every C++ object of the call is gone, as rule 3.
//  3) lua_error is called only by the entry trampoline, after every C++
//     object of the call is gone.
//  4) Lua code the host calls runs under lua_pcall with a traceback handler;
//     its error becomes a zym::Error, and the original Lua value is kept so
//     the trampoline that catches it raises it again unchanged.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/embed.hpp"
#include "lua/usage_error.hpp"

namespace zymlua {

// The message code a Lua error carries while it crosses the host.
inline constexpr int kLuaErrorCode = -9001;

// One result of a library function, pushed once its C++ work is over.
struct Out {
  enum class Kind : uint8_t {
    Nil,
    Boolean,
    Integer,
    Number,
    String,
    Value,
    Object,
    Pointer,
    Arg,
    Typed,
    Box,
    Closure,
    Table
  };
  Kind kind = Kind::Nil;
  int64_t integer = 0;  // Boolean, Integer, Arg (stack index), Object/Pointer (HVID)
  double number = 0;
  std::string text;                           // String; Box: the variable's name
  zym::Value value;                           // Value
  mutable std::unique_ptr<zym::Value> owned;  // Typed: handed to its userdata when pushed
  lua_CFunction function = nullptr;           // Closure, with its upvalues taken from arguments
  std::vector<int> upvalue_args;
  std::vector<std::string> keys;  // Table: keys[i] names items[i]; none for a sequence
  std::vector<Out> items;

  static Out nil() { return {}; }
  static Out boolean(bool b);
  static Out integer_of(int64_t n);
  static Out number_of(double d);
  static Out string(std::string s);
  static Out of(zym::Value v);
  static Out object(zym_hvid h);
  static Out pointer(zym_hvid h);
  static Out arg(int index);
  static Out typed(zym::Value v);
  static Out box(std::string name);
  static Out closure(lua_CFunction f, std::vector<int> upvalue_args);
  static Out table();
  Out& add(std::string key, Out item);  // for a Table
  Out& append(Out item);                // for a Table that is a sequence
};

// What one library function hands back. Nearly every function gives one
// result, kept inline: the common call allocates nothing for the list.
class Results {
 public:
  void push_back(Out&& o) {
    if (n_ == 0) first_ = std::move(o);
    else rest_.push_back(std::move(o));
    ++n_;
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Out& operator[](size_t i) const { return i == 0 ? first_ : rest_[i - 1]; }

  class const_iterator {
   public:
    const_iterator(const Results* r, size_t i) : r_(r), i_(i) {}
    const Out& operator*() const { return (*r_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const Results* r_;
    size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, n_}; }

 private:
  Out first_;
  std::vector<Out> rest_;
  size_t n_ = 0;
};
using Body = void (*)(lua_State* L, Results& out);

// The Lua state that is calling into the host right now; the host's calls
// into Lua use it.
lua_State* current_state();

// Runs `body` with rule 1-3 above; returns what lua_CFunction returns.
int run_entry(lua_State* L, Body body);

template <Body B>
int entry(lua_State* L) {
  // Room for a copy of every argument and a few more; nothing of C++ is
  // alive yet, so this is the one place a stack error may be raised.
  if (!lua_checkstack(L, lua_gettop(L) + 8)) return luaL_error(L, "zym: the Lua stack is full");
  int n = run_entry(L, B);  // leaves the error on top when n < 0
  if (n < 0) return lua_error(L);
  return n;
}

// A library function with one result, a host value, which its body puts
// into `out` (the hot calls: methods, routines). A number or nil is pushed
// as it is, and a string straight from `out`, without a result list or a
// protected call. The entry is inline with its body, so a call crosses no
// frame of the boundary's own.
using ValueBody = void (*)(lua_State* L, zym::Value& out);

namespace entry_detail {
extern lua_State* g_current;  // current_state()
// The stack index, in the frame of the entry now running on g_current, of
// a message handler that the calls into Lua it makes may use instead of
// pushing one each (preset_handler); 0 for none. Every entry starts with
// none, and has its caller's back when it returns.
extern int g_handler;
// Where every value entry's body puts its result: not on the C stack, so
// that a string can be pushed from it once every C++ object of the call is
// gone (a memory error of that push then unwinds nothing of ours). A body
// writes it once, when its host call has returned, so a call nested in
// that one (a Lua routine calling into the host) has pushed its own result
// from here by then.
extern zym::Value g_result;
// A result this long or longer is dropped once pushed rather than kept.
inline constexpr size_t kKeptResult = 4096;
// A host value Lua takes without allocating: nil or a number.
inline bool is_plain(const zym::Value& v) {
  if (v.is_array()) return false;
  switch (v.type()) {
    case zym::Type::Undef:
    case zym::Type::Byte:
    case zym::Type::Int:
    case zym::Type::Long:
    case zym::Type::Long64:
    case zym::Type::Double: return true;
    default: return false;
  }
}
inline void push_plain(lua_State* L, const zym::Value& v) {
  if (v.type() == zym::Type::Double) lua_pushnumber(L, v.real());
  else if (v.is_undef()) lua_pushnil(L);
  else lua_pushinteger(L, v.integer());
}
// Pushes a result that is neither plain nor a string, under protection: 1,
// or -1 with the error on top when Lua could not allocate it.
int push_value_result(lua_State* L, zym::Value v);
// In a catch block: leaves the Lua form of the exception being handled on
// top, as every entry raises it.
void push_caught(lua_State* L);
// Runs `f`, which pushes the results and gives their count (-1 with the
// error on top when Lua could not allocate them), with L as the current
// state; a failure of the host's becomes the Lua error left on top, and -1.
template <class F>
int guarded(lua_State* L, F&& f) {
  lua_State* outer = g_current;
  int outer_handler = g_handler;
  g_current = L;
  g_handler = 0;
  int n = -1;
  try {
    n = f();
  } catch (...) {
    push_caught(L);
  }
  g_current = outer;
  g_handler = outer_handler;
  return n;
}
inline constexpr int kStringResult = -2;  // guarded()'s count for a string left in g_result
}  // namespace entry_detail

template <ValueBody B>
int value_entry(lua_State* L) {
  // No stack check: a result goes back without copies of the arguments, and
  // Lua gives every C function LUA_MINSTACK free slots, more than the body
  // and the result's push take (conversions check for their own).
  zym::Value& out = entry_detail::g_result;
  std::string_view text;
  int n = entry_detail::guarded(L, [L, &out, &text] {
    B(L, out);
    if (entry_detail::is_plain(out)) {
      entry_detail::push_plain(L, out);
      return 1;
    }
    if (out.type() != zym::Type::String || out.is_array()) return entry_detail::push_value_result(L, std::move(out));
    text = out.string();
    return entry_detail::kStringResult;
  });
  if (n == entry_detail::kStringResult) {
    lua_pushlstring(L, text.data(), text.size());  // may raise: nothing of C++ is alive
    if (text.size() >= entry_detail::kKeptResult) out = zym::Value();
    return 1;
  }
  if (n < 0) return lua_error(L);  // every C++ object of the call is gone
  return n;
}

// In an entry's body, before a host call that calls Lua many times (a send
// to closure behaviours): pushes the message handler those calls use, at
// the top of the entry's stack, and makes it the entry's (g_handler). Never
// raises; does nothing when the stack has no room for those calls. Only an
// entry may call into the host with a handler set: a C function that is
// none would make the calls into Lua in a frame the handler is not of.
void preset_handler(lua_State* L);

// Runs a destructor-free C function under lua_pcall with a light userdata
// argument and no results. On failure throws a UsageError with its message.
void protected_run(lua_State* L, lua_CFunction f, void* ud);

// Registry references, made and dropped under protection.
int make_ref(lua_State* L, int index);
void drop_ref(lua_State* L, int ref);

// A Lua function the host calls as a routine or method.
struct LuaRoutine {
  std::string name;              // as reported in errors
  lua_State* home = nullptr;     // the main thread of the state that defined it; null once closed
  int ref = LUA_NOREF;           // the function, in the registry
  int handle_cache = LUA_NOREF;  // the home state's object handle cache, in the registry
  bool is_function = false;
  bool boxes = false;                 // arguments arrive as argument boxes (readable, writable)
  bool method = false;                // argument 0 is the object
  std::vector<std::string> keywords;  // passed as a table after the object
};

// Keeps a note of `r`, so that when its home state closes `r` forgets it
// (home becomes null): a state opened later at the same address is never
// taken for the one that defined it.
void track_routine(const std::shared_ptr<LuaRoutine>& r);
// The length of that list, entries of routines gone included (for tests).
size_t tracked_routines();

// Calls `r` for the host: its arguments become Lua values, its error a
// zym::Error. Returns the function's result (undefined for a procedure).
zym::Value invoke(const std::shared_ptr<LuaRoutine>& r, zym::Args& args);

// A closure behaviour's callable made of two Lua procedures, neither with
// keywords nor argument boxes: data Lua takes as it is (nothing, a number,
// a string) goes to `plain`, any other (an object, a structure, an array)
// to `adapted`. A send calls it for every closure behaviour it reaches:
// with nothing or a number, on the function's own state, that is one
// protected call made straight from the host's variable, under the
// entry's message handler when it set one (preset_handler); otherwise the
// call is made as invoke makes it. Its errors are invoke's. Dropping it
// lets go of both functions.
zym::Callback closure_callback(std::shared_ptr<LuaRoutine> plain, std::shared_ptr<LuaRoutine> adapted);

// The main thread of L's state.
lua_State* main_thread(lua_State* L);

// Marks the state gone: a routine defined from it then fails cleanly.
void state_closed(lua_State* L);

// Called by library open: prepares the registry slots the boundary uses.
void open_boundary(lua_State* L);

// Pushes the traceback of the last Lua error that crossed the host (nil if
// none since the last push) and clears it. Allocates nothing.
void push_inner_traceback_slot(lua_State* L);

// Location prefix for messages ("file:line: ") of the Lua code calling in.
std::string where(lua_State* L);

}  // namespace zymlua
