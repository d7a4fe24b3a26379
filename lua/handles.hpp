// handles.hpp -- the userdata through which Lua holds host things: object
// references, pointers, variable boxes, typed values and argument boxes.
//
// Every handle is plain data (no destructor runs on a longjmp), except the
// typed value, whose Value lives on the C++ heap and is freed by __gc. A
// handle remembers the session it was made in, so one from before a reset
// is reported instead of used.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "host/embed.hpp"

namespace zymlua {

// Registry keys of the metatables (their addresses are the keys).
extern const char kObjectMeta, kPointerMeta, kBoxMeta, kTypedMeta, kArgBoxMeta, kErrorMeta;
// Weak caches from HVID to handle, so one host reference is one Lua value.
extern const char kObjectCache, kPointerCache;
// Registry: the object cache's integer key, where a call finds it fastest
// (see LuaRoutine::handle_cache).
extern const char kObjectCacheRef;
// Method callers by name, shared by every object: the objects' __index.
extern const char kMethodCache;

struct RefUd {  // an object reference or a pointer
  zym_hvid hvid;
  uint64_t session;
  uint64_t mark;  // an object's: object_mark(this); a pointer's: anything else
};

// The mark an object handle at `r` carries: its own address mixed with a
// key drawn once per process, which no Lua code can read or set. A method
// call tells its object by it with two calls into Lua, where the
// metatable test takes four.
extern const uint64_t kObjectMarkKey;
inline uint64_t object_mark(const RefUd* r) { return reinterpret_cast<uintptr_t>(r) ^ kObjectMarkKey; }

// The object handle at `index`, told by its size and mark, or null (then
// test_object() decides). A userdata of another kind and the same size
// would have to hold, where the mark is, the mark for its own address: a
// key it cannot know, unless it leaves those bytes unwritten where a
// collected handle lay. Never raises.
inline RefUd* marked_object(lua_State* L, int index) {
  auto* r = static_cast<RefUd*>(lua_touserdata(L, index));
  if (r == nullptr || lua_rawlen(L, index) != sizeof(RefUd)) return nullptr;  // a light userdata's length is 0
  return r->mark == object_mark(r) ? r : nullptr;
}

struct BoxUd {  // a named host variable made by zym.var
  char name[24];
  uint64_t session;
};

struct TypedUd {  // a value with its host type fixed (zym.byte, zym.array, ...)
  zym::Value* value;
};

struct ArgBoxUd {  // an argument of a running Lua routine, passed by reference
  uint64_t frame;
  int index;
};

// The session handles are stamped with; a reset moves it on.
uint64_t session();
void next_session();

// The userdata at `index` when its metatable is the one under `key`, else
// null. Never raises.
void* test_handle(lua_State* L, int index, const char* key);

inline RefUd* test_object(lua_State* L, int i) { return static_cast<RefUd*>(test_handle(L, i, &kObjectMeta)); }
inline RefUd* test_pointer(lua_State* L, int i) { return static_cast<RefUd*>(test_handle(L, i, &kPointerMeta)); }
inline BoxUd* test_box(lua_State* L, int i) { return static_cast<BoxUd*>(test_handle(L, i, &kBoxMeta)); }
inline TypedUd* test_typed(lua_State* L, int i) { return static_cast<TypedUd*>(test_handle(L, i, &kTypedMeta)); }
inline ArgBoxUd* test_argbox(lua_State* L, int i) { return static_cast<ArgBoxUd*>(test_handle(L, i, &kArgBoxMeta)); }

// Why a handle cannot be used, "" when it can. `what` names it in the text
// ("object #12 was destroyed").
std::string object_fault(const RefUd& r);
std::string pointer_fault(const RefUd& r);
std::string box_fault(const BoxUd& b);

// The live HVID of the object or pointer at `index`, or a UsageError naming
// the handle and `fn`.
zym_hvid checked_object(lua_State* L, int index, const char* fn);
zym_hvid checked_pointer(lua_State* L, int index, const char* fn);
std::string checked_box(lua_State* L, int index, const char* fn);  // its variable's name

// Pushes the handle of `h` found in the handle cache at stack index `cache`
// when it is there and of this session, and gives true; else pushes
// nothing and gives false. Allocates nothing, so it may run unprotected.
bool push_made_ref(lua_State* L, int cache, zym_hvid h);

// Pushers, for protected context only (they allocate).
void push_object(lua_State* L, zym_hvid h);   // nil for 0
void push_pointer(lua_State* L, zym_hvid h);  // nil for 0
void push_box(lua_State* L, const std::string& name);
// Takes `owned` over once its userdata exists, so a memory error leaves it
// with its C++ owner.
void push_typed(lua_State* L, std::unique_ptr<zym::Value>& owned);

// A UsageError "fn: argument N must be <wanted> (got <kind>)".
[[noreturn]] void bad_argument(lua_State* L, int index, const char* fn, const char* wanted);

// Lua's name of the value at `index` for messages ("number", "zym object").
const char* lua_kind(lua_State* L, int index);

// Creates the metatables and caches; `methods` fills the metatables.
void open_handles(lua_State* L);

}  // namespace zymlua
