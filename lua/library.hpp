// library.hpp -- the functions of the Lua library `zym`, as trampoline
// bodies (see boundary.hpp), and the argument readers they share.
#pragma once

#include <lua.hpp>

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
void object_index(lua_State* L, Results& out);
void object_tostring(lua_State* L, Results& out);
void method_call(lua_State* L, Results& out);  // upvalue 1: the method name

// Routines and classes (lib_routines.cpp).
void lib_call(lua_State* L, Results& out);
void lib_callkw(lua_State* L, Results& out);
void lib_procedure(lua_State* L, Results& out);
void lib_func(lua_State* L, Results& out);
void lib_class(lua_State* L, Results& out);
void lib_exists(lua_State* L, Results& out);
void lib_routines(lua_State* L, Results& out);

// Sessions (lib_session.cpp).
void lib_save(lua_State* L, Results& out);
void lib_restore(lua_State* L, Results& out);
void lib_reset(lua_State* L, Results& out);
void lib_stats(lua_State* L, Results& out);
void lib_load(lua_State* L, Results& out);

// Save files (lib_inspect.cpp).
void lib_inspect(lua_State* L, Results& out);

}  // namespace zymlua
