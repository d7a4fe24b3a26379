// handles.cpp -- handle userdata: making them, recognising them, and
// telling whether what they name is still there.
#include "lua/handles.hpp"

#include <random>

#include "lua/usage_error.hpp"

namespace zymlua {

// Only the addresses count. All of these hold 0, but each is an object of its own, so as registry
// keys they stay distinct.
const char kObjectMeta = 0, kPointerMeta = 0, kBoxMeta = 0, kTypedMeta = 0, kArgBoxMeta = 0, kErrorMeta = 0;
const char kObjectCache = 0, kPointerCache = 0, kMethodCache = 0, kObjectCacheRef = 0;

namespace {
// Starts at 1 and moves only through next_session(). Handles copy the value when they are made, so
// a single increment makes every earlier handle stale without visiting any of them.
uint64_t g_session = 1;

// Joins two draws of the random device, the first moved to the upper half. The device may throw
// when it has no source; an exception leaving a static initialiser would end the program, so the
// fallback takes its key from an address.
uint64_t draw_key() {
  try {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd();
  } catch (...) {
    return reinterpret_cast<uintptr_t>(&g_session) * 0x9e3779b97f4a7c15u;  // where the program was loaded
  }
}
}  // namespace

const uint64_t kObjectMarkKey = draw_key();

uint64_t session() { return g_session; }
void next_session() { ++g_session; }

// Light userdata is refused because all of it shares one metatable. When there is no metatable
// nothing has been pushed, so the early return leaves the stack as it was; otherwise both tables
// are popped after a comparison that runs no metamethod.
void* test_handle(lua_State* L, int index, const char* key) {
  void* p = lua_touserdata(L, index);
  if (p == nullptr || lua_islightuserdata(L, index) || !lua_getmetatable(L, index)) return nullptr;
  lua_rawgetp(L, LUA_REGISTRYINDEX, key);
  bool same = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return same ? p : nullptr;
}

// The session comes first: after a reset the same HVID may name a different object, so asking the
// host about an old handle could give a misleading yes.
std::string object_fault(const RefUd& r) {
  auto name = [&] { return "object #" + std::to_string(r.hvid); };
  if (r.session != session()) return name() + " is from before a session reset";
  if (!zym::host().is_object(r.hvid)) return name() + " was destroyed";
  return "";
}

std::string pointer_fault(const RefUd& r) {
  auto name = [&] { return "pointer #" + std::to_string(r.hvid); };
  if (r.session != session()) return name() + " is from before a session reset";
  if (!zym::host().is_heap_var(r.hvid)) return name() + " was freed";
  return "";
}

// A box holds a name and no HVID, so it is usable as long as the host has a variable of that name,
// even one deleted and made again within the session.
std::string box_fault(const BoxUd& b) {
  auto name = [&] { return std::string("variable ") + b.name; };
  if (b.session != session()) return name() + " is from before a session reset";
  if (!zym::host().has_var(b.name)) return name() + " was deleted";
  return "";
}

void bad_argument(lua_State* L, int index, const char* fn, const char* wanted) {
  // Called with 1, "zym.destroy" and "an object" on a number, this reads "zym.destroy: argument 1
  // must be an object (got number)".
  throw UsageError(std::string(fn) + ": argument " + std::to_string(index) + " must be " + wanted + " (got " +
                   lua_kind(L, index) + ")");
}

// bad_argument() does not return, so `r` is set from there on. The answer holds for this moment
// only: host code run afterwards may destroy the object.
zym_hvid checked_object(lua_State* L, int index, const char* fn) {
  RefUd* r = test_object(L, index);
  if (r == nullptr) bad_argument(L, index, fn, "an object");
  std::string fault = object_fault(*r);
  if (!fault.empty()) throw UsageError(std::string(fn) + ": " + fault);
  return r->hvid;
}

zym_hvid checked_pointer(lua_State* L, int index, const char* fn) {
  RefUd* r = test_pointer(L, index);
  if (r == nullptr) bad_argument(L, index, fn, "a pointer");
  std::string fault = pointer_fault(*r);
  if (!fault.empty()) throw UsageError(std::string(fn) + ": " + fault);
  return r->hvid;
}

std::string checked_box(lua_State* L, int index, const char* fn) {
  BoxUd* b = test_box(L, index);
  if (b == nullptr) bad_argument(L, index, fn, "a variable box");
  std::string fault = box_fault(*b);
  if (!fault.empty()) throw UsageError(std::string(fn) + ": " + fault);
  return b->name;
}

// An absent entry is nil, which gives a null pointer here. An entry of an earlier session counts
// as a miss too, and push_ref() then overwrites it under the same HVID.
bool push_made_ref(lua_State* L, int cache, zym_hvid h) {
  lua_rawgeti(L, cache, h);
  const RefUd* found = static_cast<const RefUd*>(lua_touserdata(L, -1));
  if (found != nullptr && found->session == session()) return true;
  lua_pop(L, 1);
  return false;
}

namespace {
// Leaves exactly one value on the stack on every path: nil, the cached handle or a new one. The
// cache table pushed along the way is removed from beneath it.
void push_ref(lua_State* L, zym_hvid h, const char* cache, const char* meta) {
  if (h == 0) {
    lua_pushnil(L);
    return;
  }
  lua_rawgetp(L, LUA_REGISTRYINDEX, cache);
  if (push_made_ref(L, -1, h)) {
    lua_remove(L, -2);
    return;
  }
  RefUd* r = static_cast<RefUd*>(lua_newuserdatauv(L, sizeof(RefUd), 0));
  r->hvid = h;
  r->session = session();
  // A pointer's mark has its lowest bit flipped, so it differs from the mark for its own address
  // and marked_object() turns it down, although both kinds share one struct and size.
  r->mark = object_mark(r) ^ (meta == &kObjectMeta ? 0 : 1);
  lua_rawgetp(L, LUA_REGISTRYINDEX, meta);
  lua_setmetatable(L, -2);
  // lua_rawseti() pops what it stores, so a second reference goes into the cache and the first
  // stays as the result.
  lua_pushvalue(L, -1);
  lua_rawseti(L, -3, h);
  lua_remove(L, -2);
}
}  // namespace

void push_object(lua_State* L, zym_hvid h) { push_ref(L, h, &kObjectCache, &kObjectMeta); }
void push_pointer(lua_State* L, zym_hvid h) { push_ref(L, h, &kPointerCache, &kPointerMeta); }

void push_box(lua_State* L, const std::string& name) {
  BoxUd* b = static_cast<BoxUd*>(lua_newuserdatauv(L, sizeof(BoxUd), 0));
  // At most 23 characters are taken, which leaves the last byte for the terminator that copy()
  // does not write. For "total", n is 5 and the zero goes to name[5].
  size_t n = name.copy(b->name, sizeof b->name - 1);
  b->name[n] = '\0';
  b->session = session();
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kBoxMeta);
  lua_setmetatable(L, -2);
}

void push_typed(lua_State* L, std::unique_ptr<zym::Value>& owned) {
  TypedUd* t = static_cast<TypedUd*>(lua_newuserdatauv(L, sizeof(TypedUd), 0));
  t->value = nullptr;  // __gc frees what is here: nothing, until the hand-over
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kTypedMeta);
  lua_setmetatable(L, -2);
  t->value = owned.release();
}

// Handles are told apart by metatable before Lua's own type name is used, which would be
// "userdata" for each of them. A missing argument gives "no value".
const char* lua_kind(lua_State* L, int index) {
  if (test_object(L, index)) return "zym object";
  if (test_pointer(L, index)) return "zym pointer";
  if (test_box(L, index)) return "zym variable";
  if (test_typed(L, index)) return "zym typed value";
  if (test_argbox(L, index)) return "zym argument";
  return luaL_typename(L, index);
}

}  // namespace zymlua
