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

#include <string>

#include "host/embed.hpp"

namespace zymlua {

// Whether the value at `index` is nil, a boolean, a number or a string, which
// plain_value() makes into its host value. Neither raises, and neither
// needs a name for the value.
bool has_plain_form(lua_State* L, int index);
zym::Value plain_value(lua_State* L, int index);
zym::Value plain_value(lua_State* L, int index, int type);  // its lua_type() known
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
