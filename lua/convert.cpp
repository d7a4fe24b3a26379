// convert.cpp -- Lua values to host values and back (rules in convert.hpp).
#include "lua/convert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "lua/handles.hpp"
#include "lua/live_calls.hpp"
#include "lua/usage_error.hpp"

namespace zymlua {

namespace {

// Converts Lua values to host values and back, recursing through nested data in both directions.
// to_value starts an empty Path and a root Place; to_value_at then picks the conversion, and for a
// table it goes through table_value, which calls it again for each element or field. Sequences end
// in array_of, which settles one element type and uses coerce to reach it. Failures found here on
// the way in are thrown as UsageError, after the slots a table walk pushed are popped. push_value
// works the other way and can raise Lua errors, so it must run under a protected call.
constexpr size_t kMaxDepth = 32;

// The tables being converted, outermost first: one seen again is a cycle.
using Path = std::vector<const void*>;

// Where a value sits inside an argument ("argument 2[3].NAME"), spelled
// out only when a message needs it.
struct Place {
  // Set only in the outermost Place. Inner ones point to a Place in their caller's frame and must
  // not outlive that call.
  const std::string* root = nullptr;
  const Place* parent = nullptr;
  lua_Integer index = 0;  // [index] when `key` is empty
  std::string_view key;
  std::string text() const {
    if (parent == nullptr) return *root;
    std::string s = parent->text();
    return key.empty() ? s + "[" + std::to_string(index) + "]" : s + "." + std::string(key);
  }
};

// Declared ahead because it and table_value call each other.
zym::Value to_value_at(lua_State* L, int index, const Place& at, Path& path);

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

bool is_number(zym::Type t) {
  return t == zym::Type::Byte || t == zym::Type::Int || t == zym::Type::Long || t == zym::Type::Long64 ||
         t == zym::Type::Double;
}

// One element type for a sequence: all alike, or plain numbers widened
// (32-bit to 64-bit, any integer to double).
zym::Value array_of(std::vector<zym::Value> elements, const Place& at) {
  // elements must not be empty; table_value calls this only after it has counted at least one
  // integer key.
  zym::Type t = elements[0].type();
  for (size_t i = 0; i < elements.size(); ++i) {
    const zym::Value& e = elements[i];
    if (e.is_array() || e.is_struct() || e.is_undef())
      throw UsageError(at.text() + ": element " + std::to_string(i + 1) + " cannot be an array element (" +
                       e.describe() + ")");
    zym::Type et = e.type();
    if (et == t) continue;
    // Byte and Int match only themselves. Long followed by Long64 settles on Long64, and a Double
    // anywhere among them makes it Double, but Int beside Long is refused.
    bool widen = (et == zym::Type::Long || et == zym::Type::Long64 || et == zym::Type::Double) &&
                 (t == zym::Type::Long || t == zym::Type::Long64 || t == zym::Type::Double);
    if (!widen)
      throw UsageError(at.text() + ": a sequence must hold one type (element " + std::to_string(i + 1) + " is " +
                       zym::type_name(et) + ", earlier ones " + zym::type_name(t) + ")");
    t = (et == zym::Type::Double || t == zym::Type::Double) ? zym::Type::Double : zym::Type::Long64;
  }
  // A second pass is needed because the type may widen after earlier elements were accepted: for
  // Long, Double the first element is converted only now.
  for (zym::Value& e : elements)
    if (e.type() != t) e = coerce(e, t, at.text());
  return zym::Value::array(t, std::move(elements));
}

zym::Value table_value(lua_State* L, int index, const Place& at, Path& path) {
  const void* self = lua_topointer(L, index);
  // The path holds only the tables still open, so one table used in two sibling fields is accepted
  // and simply converted twice.
  if (std::find(path.begin(), path.end(), self) != path.end())
    throw UsageError(at.text() + ": a table that contains itself has no host form");
  // Tested before the push, so 32 nested tables pass and the 33rd is refused. This also bounds the
  // C++ recursion.
  if (path.size() >= kMaxDepth) throw UsageError(at.text() + ": tables nested too deeply");
  path.push_back(self);
  // Takes the table off the path on a throw as well as on a return.
  struct Leave {
    Path& p;
    ~Leave() { p.pop_back(); }
  } leave{path};
  // lua_checkstack reports failure by its result, where luaL_checkstack would raise through the
  // C++ objects alive here.
  if (!lua_checkstack(L, 4)) throw UsageError(at.text() + ": tables nested too deeply");
  // A nested table arrives as index -1, which would name something else once a key is pushed.
  index = lua_absindex(L, index);
  lua_Unsigned length = lua_rawlen(L, index);
  // The first walk only counts and checks keys, so a table of the wrong shape is refused before
  // any of its values is converted.
  size_t int_keys = 0, string_keys = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    int kt = lua_type(L, -2);
    if (kt == LUA_TSTRING) {
      ++string_keys;
    } else if (lua_isinteger(L, -2) && lua_tointeger(L, -2) >= 1 &&
               static_cast<lua_Unsigned>(lua_tointeger(L, -2)) <= length) {
      ++int_keys;
    } else {
      // Both the key and the value of the unfinished walk are still on the stack.
      lua_pop(L, 2);
      throw UsageError(at.text() + ": a table must be a sequence or have string keys only");
    }
    // Drops the value but keeps the key, which lua_next needs to find the next entry.
    lua_pop(L, 1);
  }
  if (int_keys == 0 && string_keys == 0)
    throw UsageError(at.text() + ": an empty table has no host type (use zym.array)");
  if (int_keys > 0 && string_keys > 0)
    throw UsageError(at.text() + ": a table must be a sequence or have string keys only");
  if (int_keys > 0) {
    // The counted keys are distinct and lie in 1..length, so equal numbers mean every position is
    // filled. With length 3 and a nil at 2, only 2 keys are counted.
    if (int_keys != length) throw UsageError(at.text() + ": a sequence must have no holes");
    std::vector<zym::Value> elements;
    elements.reserve(length);
    for (lua_Unsigned i = 1; i <= length; ++i) {
      lua_rawgeti(L, index, static_cast<lua_Integer>(i));
      try {
        Place element{nullptr, &at, static_cast<lua_Integer>(i), {}};
        elements.push_back(to_value_at(L, -1, element, path));
      } catch (...) {
        // Removes the element before the error goes on, so each level leaves the stack as it found
        // it.
        lua_pop(L, 1);
        throw;
      }
      lua_pop(L, 1);
    }
    return array_of(std::move(elements), at);
  }
  std::map<std::string, zym::Value> fields;  // key order: the same structure each time
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    size_t n = 0;
    const char* k = lua_tolstring(L, -2, &n);  // a string key: no conversion
    // Copied because the Place below keeps a view of it while the value is converted.
    std::string key(k, n);
    try {
      Place field{nullptr, &at, 0, key};
      fields[key] = to_value_at(L, -1, field, path);
    } catch (...) {
      lua_pop(L, 2);
      throw;
    }
    lua_pop(L, 1);
  }
  std::vector<zym::Field> out;
  for (auto& [tag, v] : fields) out.push_back(zym::Field{tag, std::move(v)});
  return zym::Value::structure("", std::move(out));
}

zym::Value to_value_at(lua_State* L, int index, const Place& at, Path& path) {
  // Values with a plain form are settled first; the switch handles tables and the library's
  // userdata, and whatever is left over is refused.
  if (has_plain_form(L, index)) return plain_value(L, index);
  switch (lua_type(L, index)) {
    case LUA_TTABLE: return table_value(L, index, at, path);
    case LUA_TUSERDATA: {
      if (RefUd* r = test_object(L, index)) {
        // An empty text means the handle may be used; the check comes before its HVID is passed
        // on.
        std::string fault = object_fault(*r);
        if (!fault.empty()) throw UsageError(at.text() + ": " + fault);
        return zym::Value::objref(r->hvid);
      }
      if (RefUd* r = test_pointer(L, index)) {
        std::string fault = pointer_fault(*r);
        if (!fault.empty()) throw UsageError(at.text() + ": " + fault);
        return zym::Value::ptr(r->hvid);
      }
      if (BoxUd* b = test_box(L, index)) {
        std::string fault = box_fault(*b);
        if (!fault.empty()) throw UsageError(at.text() + ": " + fault);
        // Inside a table, or wherever a plain value is wanted, a box gives the variable's present
        // value; to_arg passes the variable itself instead.
        return zym::host().get_var(b->name);
      }
      if (TypedUd* t = test_typed(L, index)) return t->value ? *t->value : zym::Value();
      if (ArgBoxUd* a = test_argbox(L, index)) {
        // The frame is looked up by serial at each use, since the box can outlive the call whose
        // arguments it names.
        zym::Args* args = live_frame(a->frame);
        if (args == nullptr) throw UsageError(at.text() + ": an argument used after its call returned");
        return args->get(static_cast<size_t>(a->index));
      }
      break;
    }
    default: break;
  }
  throw UsageError(at.text() + " has no host form (got " + lua_kind(L, index) + ")");
}

}  // namespace

zym::Value to_value(lua_State* L, int index, const std::string& what) {
  Path path;
  Place root{&what, nullptr, 0, {}};
  return to_value_at(L, index, root, path);
}

zym::Arg to_arg(lua_State* L, int index, const std::string& what) {
  // Only a box given directly as the argument goes by reference; one nested in a table is read by
  // to_value.
  if (BoxUd* b = test_box(L, index)) {
    std::string fault = box_fault(*b);
    if (!fault.empty()) throw UsageError(what + ": " + fault);
    return zym::Arg::ref(b->name);
  }
  return zym::Arg(to_value(L, index, what));
}

std::vector<zym::Keyword> to_keywords(lua_State* L, int index, const std::string& what) {
  std::vector<zym::Keyword> out;
  int t = lua_type(L, index);
  // A missing argument and nil both mean no keywords.
  if (t == LUA_TNONE || t == LUA_TNIL) return out;
  if (t != LUA_TTABLE) throw UsageError(what + " must be a table of keywords (got " + lua_kind(L, index) + ")");
  index = lua_absindex(L, index);
  if (!lua_checkstack(L, 4)) throw UsageError(what + ": no stack space");
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // Tested before lua_tolstring, which would turn a number key into a string in place and
    // confuse lua_next.
    if (lua_type(L, -2) != LUA_TSTRING) {
      lua_pop(L, 2);
      throw UsageError(what + ": keyword names must be strings");
    }
    size_t n = 0;
    const char* k = lua_tolstring(L, -2, &n);
    std::string name(k, n);
    try {
      out.push_back(zym::Keyword{name, to_arg(L, -1, "keyword " + name)});
    } catch (...) {
      lua_pop(L, 2);
      throw;
    }
    lua_pop(L, 1);
  }
  // lua_next visits keys in no set order; sorting gives the same keyword list for the same table
  // each time.
  std::sort(out.begin(), out.end(), [](const zym::Keyword& a, const zym::Keyword& b) { return a.name < b.name; });
  return out;
}

zym::Type array_type(const std::string& word, const std::string& what) {
  static const std::map<std::string, zym::Type> words = {{"byte", zym::Type::Byte},     {"int", zym::Type::Int},
                                                         {"long", zym::Type::Long},     {"long64", zym::Type::Long64},
                                                         {"double", zym::Type::Double}, {"string", zym::Type::String},
                                                         {"ptr", zym::Type::Ptr},       {"objref", zym::Type::ObjRef}};
  auto it = words.find(word);
  if (it == words.end())
    throw UsageError(what + ": unknown type " + quoted(word) +
                     " (byte, int, long, long64, double, string, ptr or objref)");
  return it->second;
}

zym::Value coerce(const zym::Value& v, zym::Type t, const std::string& what) {
  // A value already of the wanted type passes unchanged, whatever that type is, but an array is
  // never taken for a single value.
  if (!v.is_array() && v.type() == t) return v;
  auto fail = [&]() -> zym::Value {
    throw UsageError(what + ": " + v.describe() + " cannot be a " + zym::type_name(t));
  };
  if (v.is_array() || v.is_struct()) return fail();
  if (t == zym::Type::Double) {
    if (!is_number(v.type())) return fail();
    return zym::Value::real(v.real());
  }
  if (t == zym::Type::Byte || t == zym::Type::Int || t == zym::Type::Long || t == zym::Type::Long64) {
    int64_t n = 0;
    if (v.type() == zym::Type::Double) {
      double d = v.real();
      // NaN fails the floor comparison and infinities fail the range test. The limits lie just
      // inside the 64-bit range, so the cast below is defined: 3.0 becomes 3, while 3.5 is
      // refused.
      if (!(std::floor(d) == d) || d < -9.2e18 || d > 9.2e18) return fail();
      n = static_cast<int64_t>(d);
    } else if (is_number(v.type())) {
      n = v.integer();
    } else {
      return fail();
    }
    auto out_of_range = [&]() -> zym::Value {
      throw UsageError(what + ": " + std::to_string(n) + " is out of range for a " + zym::type_name(t));
    };
    switch (t) {
      case zym::Type::Byte:
        if (n < 0 || n > 255) return out_of_range();
        return zym::Value::byte(static_cast<uint8_t>(n));
      case zym::Type::Int:
        // Int has 16 bits here: 40000 is refused, though it fits a Long.
        if (n < INT16_MIN || n > INT16_MAX) return out_of_range();
        return zym::Value::int16(static_cast<int16_t>(n));
      case zym::Type::Long:
        if (n < INT32_MIN || n > INT32_MAX) return out_of_range();
        return zym::Value::long32(static_cast<int32_t>(n));
      default: return zym::Value::long64(n);
    }
  }
  return fail();  // strings, pointers and references keep their own type
}

void push_value(lua_State* L, const zym::Value& v) {
  // Asked for again at each level of nesting, and raises a Lua error when the stack cannot grow.
  luaL_checkstack(L, 4, "host value");
  if (v.is_array()) {
    const std::vector<zym::Value>& elements = v.elements();
    lua_createtable(L, static_cast<int>(elements.size()), 0);
    for (size_t i = 0; i < elements.size(); ++i) {
      push_value(L, elements[i]);
      // The element is on top and the table below it; the call pops the element. Host position 0
      // becomes Lua index 1.
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    return;
  }
  switch (v.type()) {
    case zym::Type::Undef: lua_pushnil(L); break;
    case zym::Type::Byte:
    case zym::Type::Int:
    case zym::Type::Long:
    case zym::Type::Long64: lua_pushinteger(L, v.integer()); break;
    case zym::Type::Double: lua_pushnumber(L, v.real()); break;
    case zym::Type::String: {
      const std::string& s = v.string();
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    case zym::Type::Struct: {
      const std::vector<zym::Field>& fields = v.fields();
      // Only the fields are carried over; the structure's name does not appear in the table.
      lua_createtable(L, 0, static_cast<int>(fields.size()));
      for (const zym::Field& f : fields) {
        lua_pushlstring(L, f.tag.data(), f.tag.size());
        push_value(L, f.value);
        // The table lies under the key and the value, and both are popped, which leaves it on top
        // for the next field.
        lua_rawset(L, -3);
      }
      break;
    }
    case zym::Type::Ptr: push_pointer(L, v.hvid()); break;
    case zym::Type::ObjRef: push_object(L, v.hvid()); break;
  }
}

}  // namespace zymlua
