// library.hpp -- the functions of the Lua library `zym`, as trampoline
// bodies (see boundary.hpp), and the argument readers they share.
#pragma once

#include <lua.hpp>

#include <span>
#include <string>
#include <vector>

#include "lua/boundary.hpp"

namespace zymlua {

// Argument readers: a UsageError naming `fn` and the argument otherwise.
std::string arg_string(lua_State* L, int index, const char* fn);
lua_Integer arg_integer(lua_State* L, int index, const char* fn);
bool arg_is_nil(lua_State* L, int index);
// Arguments first..top as host arguments (boxes by reference).
std::vector<zym::Arg> args_from(lua_State* L, int first, const char* fn);

// Arguments first..top as host values, held inline, for a call whose
// arguments are not all plain (handles, tables, typed values; plain ones
// take plain_args): a few allocate nothing for the list. fill() gives false
// when one is a variable box (passed by reference) or there are too many;
// the caller then takes args_from.
class ArgValues {
 public:
  static constexpr int kMax = 6;
  ArgValues() = default;
  ArgValues(const ArgValues&) = delete;
  ArgValues& operator=(const ArgValues&) = delete;
  ~ArgValues() {
    for (int i = 0; i < n_; ++i) at(i).~Value();
  }
  // `fn` then `name` name the function in a message ("method ", "RUN").
  bool fill(lua_State* L, int first, std::string_view fn, std::string_view name = {});
  std::span<const zym::Value> values() const { return {reinterpret_cast<const zym::Value*>(store_), size_t(n_)}; }

 private:
  zym::Value& at(int i) { return reinterpret_cast<zym::Value*>(store_)[i]; }
  alignas(zym::Value) unsigned char store_[kMax * sizeof(zym::Value)];
  int n_ = 0;
};

// Arguments first..top made in place when all are nil, booleans, numbers
// or strings, which cannot fail to convert: false, with nothing added, when
// one is anything else or there are more than ArgValues::kMax.
bool plain_args(lua_State* L, int first, int top, zym::ArgVars& vars);

// Method callers: the closure obj.NAME gives (upvalue 1 the name, 2 its
// method handle once known, 3 the objects' metatable), made by the
// objects' __index on first use.
int make_method_caller(lua_State* L);  // (cache, key); plain Lua function

// Values and the heap (lib_values.cpp).
void lib_byte(lua_State* L, Results& out);
void lib_int(lua_State* L, Results& out);
void lib_long(lua_State* L, Results& out);
void lib_long64(lua_State* L, Results& out);
void lib_double(lua_State* L, Results& out);
void lib_objref(lua_State* L, Results& out);
void lib_array(lua_State* L, Results& out);
void lib_type(lua_State* L, Results& out);
void lib_ptr(lua_State* L, Results& out);
void lib_deref(lua_State* L, Results& out);
void lib_assign(lua_State* L, Results& out);
void lib_free(lua_State* L, Results& out);
void lib_var(lua_State* L, Results& out);
void lib_valid(lua_State* L, Results& out);
void lib_hvid(lua_State* L, Results& out);
void typed_tostring(lua_State* L, Results& out);
void box_index(lua_State* L, Results& out);
void box_newindex(lua_State* L, Results& out);
void box_tostring(lua_State* L, Results& out);
void pointer_index(lua_State* L, Results& out);
void pointer_newindex(lua_State* L, Results& out);
void pointer_tostring(lua_State* L, Results& out);
void argbox_index(lua_State* L, Results& out);
void argbox_newindex(lua_State* L, Results& out);
void argbox_tostring(lua_State* L, Results& out);
void ref_eq(lua_State* L, Results& out);
int box_gc(lua_State* L);    // never raises
int typed_gc(lua_State* L);  // never raises

// Objects (lib_objects.cpp).
void lib_new(lua_State* L, Results& out);
void lib_destroy(lua_State* L, Results& out);
void lib_field(lua_State* L, Results& out);
void lib_setfield(lua_State* L, Results& out);
void lib_isa(lua_State* L, Results& out);
void lib_classof(lua_State* L, Results& out);
void lib_method(lua_State* L, Results& out);
void object_tostring(lua_State* L, Results& out);
void method_call(lua_State* L, zym::Value& out);  // upvalues: the method name, its handle (see make_method_caller)

// Routines and classes (lib_routines.cpp).
void lib_call(lua_State* L, zym::Value& out);  // upvalue: the routine cache (see push_lib_call)
void lib_callkw(lua_State* L, Results& out);
void lib_procedure(lua_State* L, Results& out);
void lib_func(lua_State* L, Results& out);
void lib_class(lua_State* L, Results& out);
void lib_exists(lua_State* L, Results& out);
void lib_routines(lua_State* L, Results& out);
void open_routine_cache(lua_State* L);  // at library open; may raise
void push_lib_call(lua_State* L);       // zym.call, with the cache as its upvalue; may raise

// Sessions (lib_session.cpp).
void lib_save(lua_State* L, Results& out);
void lib_restore(lua_State* L, Results& out);
void lib_reset(lua_State* L, Results& out);
void lib_stats(lua_State* L, Results& out);
void lib_load(lua_State* L, Results& out);
// Restores the file, the options as given: the values by name as a table,
// and the closure behaviours left without a callable into `unbound`.
Out restore_values(const std::string& path, const zym::RestoreOptions& options,
                   std::vector<zym::UnboundClosure>& unbound);

// What glintwork.lua takes of the host beyond this library
// (face_core.cpp): offered to require as "glintwork.core".
void preload_core(lua_State* L);
// package.preload[name] = loader (preload.cpp); raises only on memory errors.
void preload(lua_State* L, const char* name, lua_CFunction loader);

// Seeing the framework at work (lib_tools.cpp).
void lib_graph(lua_State* L, Results& out);
void lib_trace(lua_State* L, Results& out);

// Save files (lib_inspect.cpp).
void lib_inspect(lua_State* L, Results& out);

}  // namespace zymlua
