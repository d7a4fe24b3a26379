// lib_values.cpp -- typed values, pointers and the heap, variable boxes,
// and the metamethods of those handles.
#include <limits>

#include "lua/convert.hpp"
#include "lua/handles.hpp"
#include "lua/library.hpp"
#include "lua/live_calls.hpp"

namespace zymlua {

// ---- argument readers ------------------------------------------------------------------

std::string arg_string(lua_State* L, int index, const char* fn) {
  // The type is tested first because lua_tolstring also accepts a number and would turn the
  // caller's stack slot itself into a string.
  if (lua_type(L, index) != LUA_TSTRING) bad_argument(L, index, fn, "a string");
  size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  // Built with the length, so a NUL byte inside the Lua string does not cut it short.
  return std::string(s, n);
}

lua_Integer arg_integer(lua_State* L, int index, const char* fn) {
  int ok = 0;
  // lua_tointegerx also converts strings such as "3", which the type test then refuses. A float
  // passes if it has an exact integer value: 3.0 gives 3, while 3.5 is an error.
  lua_Integer n = lua_tointegerx(L, index, &ok);
  if (!ok || lua_type(L, index) != LUA_TNUMBER) bad_argument(L, index, fn, "an integer");
  return n;
}

// LUA_TNONE is -1 and LUA_TNIL is 0, so an argument left out and an explicit nil both count as
// nil.
bool arg_is_nil(lua_State* L, int index) { return lua_type(L, index) <= LUA_TNIL; }

std::vector<zym::Arg> args_from(lua_State* L, int first, const char* fn) {
  std::vector<zym::Arg> args;
  for (int i = first; i <= lua_gettop(L); ++i)
    args.push_back(to_arg(L, i, std::string(fn) + ": argument " + std::to_string(i)));
  return args;
}

// Works in two passes: every type is tested before the first value is added. On false, vars is
// therefore untouched and the caller can take its slower road with the same stack.
bool plain_args(lua_State* L, int first, int top, zym::ArgVars& vars) {
  static_assert(ArgValues::kMax <= zym::ArgVars::kMax, "the calls taking plain arguments take up to ArgValues::kMax");
  // With first = 2 and top = 4 the count is 3. With top = 1 it is 0, both loops do nothing and the
  // empty list succeeds.
  if (top - first + 1 > ArgValues::kMax) return false;
  int types[ArgValues::kMax];
  for (int i = first; i <= top; ++i) {
    types[i - first] = lua_type(L, i);
    if (!plain_type(types[i - first])) return false;
  }
  for (int i = first; i <= top; ++i) add_plain(vars, L, i, types[i - first]);
  return true;
}

// False comes only before the first value is built, for too many arguments or a variable box.
// lib_call then goes through args_from instead, which handles each argument with to_arg. A value
// that cannot be converted throws.
bool ArgValues::fill(lua_State* L, int first, std::string_view fn, std::string_view name) {
  int top = lua_gettop(L);
  if (top - first + 1 > kMax) return false;
  for (int i = first; i <= top; ++i)
    if (lua_type(L, i) == LUA_TUSERDATA && test_box(L, i)) return false;
  for (int i = first; i <= top; ++i) {
    // The values are built in place in the object's own storage, the plain ones without putting
    // together the text for an error message.
    if (has_plain_form(L, i)) new (&at(n_)) zym::Value(plain_value(L, i));
    else
      new (&at(n_)) zym::Value(to_value(L, i, std::string(fn).append(name).append(": argument ") + std::to_string(i)));
    // Counted only once the value is complete, so if to_value throws, n_ covers just the values
    // that were really built.
    ++n_;
  }
  return true;
}

// ---- typed values ----------------------------------------------------------------------

namespace {
void typed_scalar(lua_State* L, Results& out, zym::Type t, const char* fn) {
  // A numeric string such as "5" is refused here; coerce only ever sees what a Lua number converts
  // to.
  if (lua_type(L, 1) != LUA_TNUMBER) bad_argument(L, 1, fn, "a number");
  zym::Value v = to_value(L, 1, std::string(fn) + ": argument 1");
  out.push_back(Out::typed(coerce(v, t, fn)));
}
}  // namespace

void lib_byte(lua_State* L, Results& out) {
  // Handled apart because typed_scalar takes numbers only: true becomes 1 and false 0.
  if (lua_type(L, 1) == LUA_TBOOLEAN) {
    out.push_back(Out::typed(zym::Value::byte(lua_toboolean(L, 1) ? 1 : 0)));
    return;
  }
  typed_scalar(L, out, zym::Type::Byte, "zym.byte");
}
void lib_int(lua_State* L, Results& out) { typed_scalar(L, out, zym::Type::Int, "zym.int"); }
void lib_long(lua_State* L, Results& out) { typed_scalar(L, out, zym::Type::Long, "zym.long"); }
void lib_long64(lua_State* L, Results& out) { typed_scalar(L, out, zym::Type::Long64, "zym.long64"); }
void lib_double(lua_State* L, Results& out) { typed_scalar(L, out, zym::Type::Double, "zym.double"); }

void lib_objref(lua_State* L, Results& out) {
  // lua_tointeger alone would not do: it gives 0 for 0.0, and also for 0.5, which has no integer
  // form. With lua_isinteger only a true integer 0 means the null reference.
  if (arg_is_nil(L, 1) || (lua_type(L, 1) == LUA_TNUMBER && lua_tointeger(L, 1) == 0 && lua_isinteger(L, 1))) {
    out.push_back(Out::typed(zym::Value::objref(0)));  // the null reference
    return;
  }
  out.push_back(Out::typed(zym::Value::objref(checked_object(L, 1, "zym.objref"))));
}

void lib_array(lua_State* L, Results& out) {
  const char* fn = "zym.array";
  zym::Type t = array_type(arg_string(L, 1, fn), fn);
  if (lua_type(L, 2) != LUA_TTABLE) bad_argument(L, 2, fn, "a sequence");
  // Length and elements are read raw, so no metamethod runs. In a table with holes the raw length
  // may stop at any border; a nil met before it is an error, not a skipped element.
  lua_Unsigned n = lua_rawlen(L, 2);
  std::vector<zym::Value> elements;
  for (lua_Unsigned i = 1; i <= n; ++i) {
    lua_rawgeti(L, 2, static_cast<lua_Integer>(i));
    std::string what = std::string(fn) + ": element " + std::to_string(i);
    zym::Value v;
    try {
      if (lua_type(L, -1) == LUA_TNIL) throw UsageError(what + " is nil");
      // Each element is brought to the array's type on its own, so a failure names the element at
      // fault.
      v = coerce(to_value(L, -1, what), t, what);
    } catch (...) {
      // Takes the element off again, so the stack is level on failure as well.
      lua_pop(L, 1);
      throw;
    }
    lua_pop(L, 1);
    elements.push_back(std::move(v));
  }
  out.push_back(Out::typed(zym::Value::array(t, std::move(elements))));
}

void lib_type(lua_State* L, Results& out) {
  // A plain Lua value is converted first, so the answer is the type it would have as a host value.
  zym::Value v = to_value(L, 1, "zym.type: argument 1");
  std::string name = zym::type_name(v.type());
  if (v.is_array()) name += " array";
  out.push_back(Out::string(name));
}

void typed_tostring(lua_State* L, Results& out) {
  TypedUd* t = test_typed(L, 1);
  out.push_back(Out::string(t && t->value ? t->value->describe() : "undefined"));
}

int typed_gc(lua_State* L) {
  TypedUd* t = static_cast<TypedUd*>(lua_touserdata(L, 1));
  if (t != nullptr) {
    delete t->value;
    // Cleared so that a second call deletes nothing, and typed_tostring then prints "undefined"
    // instead of reading a deleted value.
    t->value = nullptr;
  }
  return 0;
}

// ---- pointers --------------------------------------------------------------------------

void lib_ptr(lua_State* L, Results& out) {
  zym::Value v = to_value(L, 1, "zym.ptr: argument 1");
  out.push_back(Out::pointer(zym::host().new_pointer(v)));
}

void lib_deref(lua_State* L, Results& out) {
  out.push_back(Out::of(zym::host().deref(checked_pointer(L, 1, "zym.deref"))));
}

void lib_assign(lua_State* L, Results&) {
  // The pointer is checked before the value is converted, so a bad pointer is the error reported
  // when both are wrong.
  zym_hvid p = checked_pointer(L, 1, "zym.assign");
  zym::host().assign(p, to_value(L, 2, "zym.assign: argument 2"));
}

void lib_free(lua_State* L, Results&) { zym::host().free_pointer(checked_pointer(L, 1, "zym.free")); }

namespace {
bool is_value_key(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TSTRING) return false;
  size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  return std::string_view(s, n) == "value";
}
}  // namespace

void pointer_index(lua_State* L, Results& out) {
  if (!is_value_key(L, 2)) return;  // nil: pointers have no other fields
  out.push_back(Out::of(zym::host().deref(checked_pointer(L, 1, "pointer.value"))));
}

void pointer_newindex(lua_State* L, Results&) {
  // Writing an unknown field raises, while reading one in pointer_index gives nil.
  if (!is_value_key(L, 2)) throw UsageError("a pointer has only the field value");
  zym_hvid p = checked_pointer(L, 1, "pointer.value");
  zym::host().assign(p, to_value(L, 3, "pointer.value"));
}

void pointer_tostring(lua_State* L, Results& out) {
  RefUd* r = test_pointer(L, 1);
  // A pointer that can no longer be used prints its fault in parentheses instead of raising, so
  // printing it still works.
  std::string fault = pointer_fault(*r);
  out.push_back(Out::string(fault.empty() ? "pointer #" + std::to_string(r->hvid) : "(" + fault + ")"));
}

void ref_eq(lua_State* L, Results& out) {
  RefUd* a = test_object(L, 1);
  RefUd* b = test_object(L, 2);
  // An object and a pointer are never equal, even with the same hvid: in each round one of the two
  // tests gives null. The session is compared too, since a number from an earlier session says
  // nothing about this one.
  if (a == nullptr || b == nullptr) {
    a = test_pointer(L, 1);
    b = test_pointer(L, 2);
  }
  out.push_back(Out::boolean(a != nullptr && b != nullptr && a->hvid == b->hvid && a->session == b->session));
}

// ---- variable boxes --------------------------------------------------------------------

void lib_var(lua_State* L, Results& out) {
  // Shared by all states and not set back by a session reset, so the names made here do not
  // repeat. The loop passes over a name the session already has: if LUA_VAR_1 is taken, LUA_VAR_2
  // is tried.
  static uint64_t serial = 0;
  zym::Value v = to_value(L, 1, "zym.var: argument 1");
  std::string name;
  do {
    name = "LUA_VAR_" + std::to_string(++serial);
  } while (zym::host().has_var(name));
  zym::host().set_var(name, v);
  out.push_back(Out::box(name));
}

void box_index(lua_State* L, Results& out) {
  if (!is_value_key(L, 2)) return;
  out.push_back(Out::of(zym::host().get_var(checked_box(L, 1, "variable.value"))));
}

void box_newindex(lua_State* L, Results&) {
  if (!is_value_key(L, 2)) throw UsageError("a variable has only the field value");
  std::string name = checked_box(L, 1, "variable.value");
  zym::host().set_var(name, to_value(L, 3, "variable.value"));
}

void box_tostring(lua_State* L, Results& out) {
  BoxUd* b = test_box(L, 1);
  std::string fault = box_fault(*b);
  if (!fault.empty()) {
    out.push_back(Out::string("(" + fault + ")"));
    return;
  }
  out.push_back(Out::string(std::string("variable ") + b->name + " = " + zym::host().get_var(b->name).describe()));
}

int box_gc(lua_State* L) {
  // The box was the only way to reach its variable. Never raises: a failure
  // to delete leaves a named variable behind, nothing worse.
  BoxUd* b = static_cast<BoxUd*>(lua_touserdata(L, 1));
  // After a session change the name may belong to another variable, which this box must not
  // delete.
  if (b == nullptr || b->session != session()) return 0;
  try {
    if (zym::host().has_var(b->name)) zym::host().delete_var(b->name);
  } catch (...) {
  }
  return 0;
}

// ---- argument boxes --------------------------------------------------------------------

namespace {
// The frame is looked up at each use, so a box kept after its call has returned gives an error and
// not a dangling reference. The box comes back through `a`, as callers need its index.
zym::Args& live_args(lua_State* L, ArgBoxUd*& a) {
  a = test_argbox(L, 1);
  zym::Args* args = a ? live_frame(a->frame) : nullptr;
  if (args == nullptr) throw UsageError("an argument of a call that has returned cannot be used");
  return *args;
}
}  // namespace

void argbox_index(lua_State* L, Results& out) {
  if (!is_value_key(L, 2)) return;
  ArgBoxUd* a = nullptr;
  zym::Args& args = live_args(L, a);
  out.push_back(Out::of(args.get(static_cast<size_t>(a->index))));
}

void argbox_newindex(lua_State* L, Results&) {
  if (!is_value_key(L, 2)) throw UsageError("an argument has only the field value");
  ArgBoxUd* a = nullptr;
  zym::Args& args = live_args(L, a);
  args.set(static_cast<size_t>(a->index), to_value(L, 3, "argument.value"));
}

void argbox_tostring(lua_State* L, Results& out) {
  ArgBoxUd* a = test_argbox(L, 1);
  // Does not use live_args, which would throw: here a returned call is just text to print.
  zym::Args* args = live_frame(a->frame);
  if (args == nullptr) {
    out.push_back(Out::string("(argument of a call that has returned)"));
    return;
  }
  out.push_back(Out::string("argument " + std::to_string(a->index) + " = " +
                            args->get(static_cast<size_t>(a->index)).describe()));
}

// ---- handles in general ----------------------------------------------------------------

void lib_valid(lua_State* L, Results& out) {
  // The tests tell the kinds of handle apart, and the first match decides. Anything that matches
  // none, such as nil or a number, is simply not valid and raises nothing.
  bool ok = false;
  if (RefUd* r = test_object(L, 1)) ok = object_fault(*r).empty();
  else if (RefUd* p = test_pointer(L, 1)) ok = pointer_fault(*p).empty();
  else if (BoxUd* b = test_box(L, 1)) ok = box_fault(*b).empty();
  else if (ArgBoxUd* a = test_argbox(L, 1)) ok = live_frame(a->frame) != nullptr;
  out.push_back(Out::boolean(ok));
}

void lib_hvid(lua_State* L, Results& out) {
  RefUd* r = test_object(L, 1);
  if (r == nullptr) r = test_pointer(L, 1);
  // Only the kind of handle is tested, not whether it is still live, so a stale handle gives its
  // number too.
  if (r == nullptr) bad_argument(L, 1, "zym.hvid", "an object or a pointer");
  out.push_back(Out::integer_of(r->hvid));
}

}  // namespace zymlua
