// convert.hpp -- Lua values to host values and back.
//
// To the host: integers become 32-bit integers when they fit, else 64-bit;
// floats doubles; strings strings; booleans bytes; nil undefined; a sequence
// of one type an array; a table with string keys an anonymous structure
// (fields in key order); handles what they hold. Reading never raises a Lua
// error: a value with no host form is a UsageError.
//
// From the host: every integer type becomes a Lua integer, doubles numbers,
// strings strings, undefined nil, arrays sequences, structures tables keyed
// by tag, pointers and object references handles (nil for 0).
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <limits>
#include <string>

#include "host/embed.hpp"

namespace zymlua {

// Whether the value at `index` is nil, a boolean, a number or a string, which
// plain_value() makes into its host value. Neither raises, and neither
// needs a name for the value.
inline bool plain_type(int type) {  // of lua_type()
  return type == LUA_TNONE || type == LUA_TNIL || type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TSTRING;
}
inline bool has_plain_form(lua_State* L, int index) { return plain_type(lua_type(L, index)); }

// A Lua integer as the host takes it: 32 bits when it fits, else 64.
inline zym::Value integer_value(lua_Integer n) {
  if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
    return zym::Value::long32(static_cast<int32_t>(n));
  return zym::Value::long64(n);
}

// Inline: every plain argument of a call is read here.
inline zym::Value plain_value(lua_State* L, int index, int type) {  // its lua_type() known
  switch (type) {
    case LUA_TBOOLEAN: return zym::Value::byte(lua_toboolean(L, index) ? 1 : 0);
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) return integer_value(lua_tointeger(L, index));
      return zym::Value::real(lua_tonumber(L, index));
    case LUA_TSTRING: {
      size_t n = 0;
      const char* s = lua_tolstring(L, index, &n);
      return zym::Value::string(std::string_view(s, n));
    }
    default: return zym::Value();
  }
}
inline zym::Value plain_value(lua_State* L, int index) { return plain_value(L, index, lua_type(L, index)); }
// plain_value() made straight into the next of `vars`, with no Value: the
// hot calls' plain arguments go this way.
inline void add_plain(zym::ArgVars& vars, lua_State* L, int index, int type) {  // its lua_type() known
  switch (type) {
    case LUA_TBOOLEAN: vars.add_byte(lua_toboolean(L, index) ? 1 : 0); return;
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) {
        lua_Integer n = lua_tointeger(L, index);
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
          vars.add_long32(static_cast<int32_t>(n));
        else vars.add_long64(n);
        return;
      }
      vars.add_real(lua_tonumber(L, index));
      return;
    case LUA_TSTRING: {
      size_t n = 0;
      const char* s = lua_tolstring(L, index, &n);
      vars.add_string(std::string_view(s, n));
      return;
    }
    default: vars.add_undef(); return;
  }
}
// `what` names the value in a message ("argument 2").
zym::Value to_value(lua_State* L, int index, const std::string& what);
// As to_value, but a variable box is passed by reference.
zym::Arg to_arg(lua_State* L, int index, const std::string& what);
// The keywords of a table with string keys, in key order.
std::vector<zym::Keyword> to_keywords(lua_State* L, int index, const std::string& what);

// The element type named by a zym.array type word, or a UsageError.
zym::Type array_type(const std::string& word, const std::string& what);
// `v` made into type `t` (a number into a byte, ...), range checked.
zym::Value coerce(const zym::Value& v, zym::Type t, const std::string& what);

// Pushes `v`: protected context only. Destructor-free.
void push_value(lua_State* L, const zym::Value& v);

}  // namespace zymlua
