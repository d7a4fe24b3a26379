// lib_routines.cpp -- calling routines by name, and defining procedures,
// functions and classes whose code is Lua.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <unordered_map>

#include "lua/convert.hpp"
#include "lua/handles.hpp"
#include "lua/library.hpp"

namespace zymlua {

namespace {

// Routine handles by the names zym.call was given, exactly as given: the
// registry table kRoutineCache maps a name to its handle's place here plus
// one, kept once per name for every state. Routines stay defined, so an
// entry never goes stale.
const char kRoutineCache = 0;
std::vector<zym::RoutineHandle> g_routine_handles;
std::unordered_map<std::string, lua_Integer> g_routine_slots;

struct CacheJob {
  lua_Integer slot;
};
int cache_routine_thunk(lua_State* L) {  // (job, name)
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kRoutineCache);
  lua_pushvalue(L, 2);
  lua_pushinteger(L, static_cast<CacheJob*>(lua_touserdata(L, 1))->slot);
  lua_rawset(L, -3);
  return 0;
}

// The handle zym.call has kept for the name at `index`, or an empty one.
// A raw read of the cache, zym.call's upvalue: nothing here can raise, and
// any value may be looked up. The slot read stays pushed: the caller's
// results go on top of it. A slot that is no place in the list (the debug
// library can write the cache) is no kept name: the name is found again.
zym::RoutineHandle kept_routine(lua_State* L, int index) {
  lua_pushvalue(L, index);
  if (lua_rawget(L, lua_upvalueindex(1)) != LUA_TNUMBER) return {};
  size_t place = static_cast<size_t>(lua_tointeger(L, -1)) - 1;  // a slot below 1 wraps past the end
  if (place >= g_routine_handles.size()) return {};
  return g_routine_handles[place];
}

// The handle for the string at `index`, found by the host and kept for
// the next call.
zym::RoutineHandle routine_by_name(lua_State* L, int index) {
  lua_Integer slot = 0;
  std::string name = arg_string(L, index, "zym.call");
  auto known = g_routine_slots.find(name);
  if (known != g_routine_slots.end()) {
    slot = known->second;
  } else {
    g_routine_handles.push_back(zym::host().routine_handle(name));
    slot = static_cast<lua_Integer>(g_routine_handles.size());
    g_routine_slots.emplace(std::move(name), slot);
  }
  zym::RoutineHandle h = g_routine_handles[static_cast<size_t>(slot - 1)];
  CacheJob job{slot};
  lua_pushcfunction(L, cache_routine_thunk);
  lua_pushlightuserdata(L, &job);
  lua_pushvalue(L, index);
  if (lua_pcall(L, 2, 0, 0) != LUA_OK) lua_pop(L, 1);  // not cached: found again next time
  return h;
}

}  // namespace

void open_routine_cache(lua_State* L) {
  lua_newtable(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &kRoutineCache);
}

void push_lib_call(lua_State* L) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kRoutineCache);
  lua_pushcclosure(L, &value_entry<lib_call>, 1);
}

void lib_call(lua_State* L, zym::Value& out) {
  int top = lua_gettop(L);
  // Only names are kept, so a name found needs no test of its type.
  zym::RoutineHandle routine = kept_routine(L, 1);
  {
    zym::ArgVars vars;
    if (routine && plain_args(L, 2, top, vars)) return zym::host().call(routine, vars, out);
  }
  lua_settop(L, top);
  if (!routine) {
    if (lua_type(L, 1) != LUA_TSTRING) bad_argument(L, 1, "zym.call", "a string");
    routine = routine_by_name(L, 1);
  }
  ArgValues values;
  if (values.fill(L, 2, "zym.call")) out = zym::host().call(routine, values.values());
  else out = zym::host().call(arg_string(L, 1, "zym.call"), args_from(L, 2, "zym.call"));
}

void lib_callkw(lua_State* L, Results& out) {
  std::string name = arg_string(L, 1, "zym.callkw");
  std::vector<zym::Keyword> kws = to_keywords(L, 2, "zym.callkw: argument 2");
  std::vector<zym::Arg> args = args_from(L, 3, "zym.callkw");
  out.push_back(Out::of(zym::host().call(name, std::move(args), std::move(kws))));
}

void lib_exists(lua_State* L, Results& out) {
  out.push_back(Out::boolean(zym::host().routine_exists(arg_string(L, 1, "zym.exists"))));
}

void lib_routines(lua_State*, Results& out) {
  std::vector<std::string> names = zym::host().routines();
  std::sort(names.begin(), names.end());
  std::vector<zym::Value> list;
  for (const std::string& n : names) list.push_back(zym::Value::string(n));
  out.push_back(list.empty() ? Out::table() : Out::of(zym::Value::array(zym::Type::String, std::move(list))));
}

namespace {

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string key_at(lua_State* L, int index) {
  size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  return std::string(s, n);
}

// Calls `each(key)` for every string-keyed entry of the table at `index`,
// with the value on top of the stack; other keys go to `other` (which may
// be empty, then they are an error). The stack is as before when it returns
// or throws.
void for_each_entry(lua_State* L, int index, const std::string& what,
                    const std::function<void(const std::string&)>& each, const std::function<void()>& other = {}) {
  index = lua_absindex(L, index);
  if (!lua_checkstack(L, 6)) throw UsageError(what + ": no stack space");
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    try {
      if (lua_type(L, -2) == LUA_TSTRING) each(key_at(L, -2));
      else if (other) other();
      else throw UsageError(what + ": unexpected non-string key");
    } catch (...) {
      lua_pop(L, 2);
      throw;
    }
    lua_pop(L, 1);
  }
}

uint16_t count_value(lua_State* L, const std::string& what) {
  int ok = 0;
  lua_Integer n = lua_tointegerx(L, -1, &ok);
  if (!ok || lua_type(L, -1) != LUA_TNUMBER || n < 0 || n > 255)
    throw UsageError(what + " must be an integer from 0 to 255");
  return static_cast<uint16_t>(n);
}

struct RoutineOptions {
  int function_index = 0;  // stack index of the Lua function, or
  int ref = LUA_NOREF;     // the function already referenced (found inside an options table)
  uint16_t min_args = 0, max_args = 255;
  bool boxes = false;
  std::vector<std::string> keywords;
};

// Reads the options of a routine (min, max, keywords, boxes) from the table
// on top of the stack; with `positional_fn`, its [1] may be the function.
void read_options(lua_State* L, RoutineOptions& opts, const std::string& what, bool positional_fn) {
  int t = lua_absindex(L, -1);
  for_each_entry(
      L, t, what,
      [&](const std::string& key) {
        if (key == "min") {
          opts.min_args = count_value(L, what + ".min");
        } else if (key == "max") {
          opts.max_args = count_value(L, what + ".max");
        } else if (key == "boxes") {
          opts.boxes = lua_toboolean(L, -1);
        } else if (key == "keywords") {
          if (lua_type(L, -1) != LUA_TTABLE) throw UsageError(what + ".keywords must be a list of names");
          lua_Unsigned n = lua_rawlen(L, -1);
          for (lua_Unsigned i = 1; i <= n; ++i) {
            lua_rawgeti(L, -1, static_cast<lua_Integer>(i));
            if (lua_type(L, -1) != LUA_TSTRING) {
              lua_pop(L, 1);
              throw UsageError(what + ".keywords must be a list of names");
            }
            std::string name = upper(key_at(L, -1));
            lua_pop(L, 1);
            if (name.empty() || name.find('\0') != std::string::npos)
              throw UsageError(what + ".keywords: a keyword name must be non-empty and hold no NUL byte");
            if (std::find(opts.keywords.begin(), opts.keywords.end(), name) != opts.keywords.end())
              throw UsageError(what + ".keywords: " + name + " is declared twice");
            opts.keywords.push_back(std::move(name));
          }
        } else {
          throw UsageError(what + ": unknown option " + key);
        }
      },
      [&]() {
        if (!positional_fn || !lua_isinteger(L, -2) || lua_tointeger(L, -2) != 1 || lua_type(L, -1) != LUA_TFUNCTION)
          throw UsageError(what + ": unexpected entry");
        if (opts.ref != LUA_NOREF) throw UsageError(what + ": one function only");
        opts.ref = make_ref(L, -1);  // the walk pops it next
      });
  if (opts.min_args > opts.max_args) throw UsageError(what + ": min is greater than max");
}

std::shared_ptr<LuaRoutine> make_routine(lua_State* L, int fn_index, std::string name, bool is_function,
                                         const RoutineOptions& opts, bool method) {
  auto r = std::make_shared<LuaRoutine>();
  track_routine(r);
  r->name = std::move(name);
  r->is_function = is_function;
  r->boxes = opts.boxes;
  r->method = method;
  r->keywords = opts.keywords;
  r->ref = opts.ref != LUA_NOREF ? opts.ref : make_ref(L, fn_index);
  r->home = main_thread(L);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kObjectCacheRef);
  r->handle_cache = static_cast<int>(lua_tointeger(L, -1));
  lua_pop(L, 1);
  return r;
}

void define_routine(lua_State* L, bool is_function, const char* fn) {
  std::string name = arg_string(L, 1, fn);
  if (lua_type(L, 2) != LUA_TFUNCTION)
    throw UsageError(std::string(fn) + ": argument 2 must be a function (got " + lua_kind(L, 2) + ")");
  RoutineOptions opts;
  if (!arg_is_nil(L, 3)) {
    if (lua_type(L, 3) != LUA_TTABLE) throw UsageError(std::string(fn) + ": argument 3 must be a table of options");
    lua_pushvalue(L, 3);
    try {
      read_options(L, opts, std::string(fn) + " options", false);
    } catch (...) {
      lua_pop(L, 1);
      throw;
    }
    lua_pop(L, 1);
  }
  auto r = make_routine(L, 2, upper(name), is_function, opts, false);
  try {
    if (is_function)
      zym::host().define_function(
          name, [r](zym::Args& a) { return invoke(r, a); }, opts.min_args, opts.max_args, !opts.keywords.empty());
    else
      zym::host().define_procedure(
          name, [r](zym::Args& a) { invoke(r, a); }, opts.min_args, opts.max_args, !opts.keywords.empty());
  } catch (...) {
    drop_ref(L, r->ref);
    throw;
  }
}

}  // namespace

void lib_procedure(lua_State* L, Results&) { define_routine(L, false, "zym.procedure"); }
void lib_func(lua_State* L, Results&) { define_routine(L, true, "zym.func"); }

namespace {

// Methods of one kind from the table on top: NAME = function, or
// NAME = {function, min = .., max = .., keywords = {..}, boxes = ..}.
void read_methods(lua_State* L, const std::string& cls, bool is_function, const std::string& what, zym::ClassDef& def,
                  std::vector<int>& refs) {
  if (lua_type(L, -1) != LUA_TTABLE) throw UsageError(what + " must be a table of methods");
  for_each_entry(L, -1, what, [&](const std::string& key) {
    std::string word = upper(key);
    RoutineOptions opts;
    opts.min_args = 1;  // the object itself
    std::string mwhat = what + "." + key;
    if (lua_type(L, -1) == LUA_TFUNCTION) {
      opts.function_index = lua_absindex(L, -1);
    } else if (lua_type(L, -1) == LUA_TTABLE) {
      try {
        read_options(L, opts, mwhat, true);
        if (opts.ref == LUA_NOREF) throw UsageError(mwhat + ": the function comes first");
        if (opts.min_args < 1) throw UsageError(mwhat + ".min counts the object: at least 1");
      } catch (...) {
        if (opts.ref != LUA_NOREF) refs.push_back(opts.ref);  // lib_class drops them all
        throw;
      }
    } else {
      throw UsageError(mwhat + " must be a function or a table");
    }
    auto r = make_routine(L, opts.function_index, cls + "::" + word, is_function, opts, true);
    refs.push_back(r->ref);
    zym::RoutineDef m;
    m.name = word;
    if (is_function) m.function = [r](zym::Args& a) { return invoke(r, a); };
    else m.procedure = [r](zym::Args& a) { invoke(r, a); };
    m.min_args = opts.min_args;
    m.max_args = opts.max_args;
    m.keywords = !opts.keywords.empty();
    def.methods.push_back(std::move(m));
  });
}

void read_fields(lua_State* L, const std::string& what, zym::ClassDef& def) {
  if (lua_type(L, -1) != LUA_TTABLE) throw UsageError(what + " must be a list of {tag, type} pairs");
  lua_Unsigned n = lua_rawlen(L, -1);
  for (lua_Unsigned i = 1; i <= n; ++i) {
    std::string fwhat = what + "[" + std::to_string(i) + "]";
    lua_rawgeti(L, -1, static_cast<lua_Integer>(i));
    std::string tag, type;
    bool ok = lua_type(L, -1) == LUA_TTABLE;
    if (ok) {
      lua_rawgeti(L, -1, 1);
      lua_rawgeti(L, -2, 2);
      ok = lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING;
      if (ok) {
        tag = key_at(L, -2);
        type = key_at(L, -1);
      }
      lua_pop(L, 2);
    }
    lua_pop(L, 1);
    if (!ok) throw UsageError(fwhat + " must be a {tag, type} pair of strings");
    def.fields.push_back(zym::FieldDef{upper(tag), array_type(type, fwhat)});
  }
}

}  // namespace

// zym.class(name, {base = .., fields = {{tag, type}, ..}, procedures = {..},
// functions = {..}})
void lib_class(lua_State* L, Results&) {
  const char* fn = "zym.class";
  zym::ClassDef def;
  def.name = upper(arg_string(L, 1, fn));
  if (lua_type(L, 2) != LUA_TTABLE) throw UsageError("zym.class: argument 2 must be a table");
  std::vector<int> refs;
  try {
    for_each_entry(L, 2, "zym.class", [&](const std::string& key) {
      std::string what = "zym.class " + def.name + ": " + key;
      if (key == "base") {
        if (lua_type(L, -1) != LUA_TSTRING) throw UsageError(what + " must be a class name");
        def.base = upper(key_at(L, -1));
      } else if (key == "fields") {
        read_fields(L, what, def);
      } else if (key == "procedures") {
        read_methods(L, def.name, false, what, def, refs);
      } else if (key == "functions") {
        read_methods(L, def.name, true, what, def, refs);
      } else {
        throw UsageError("zym.class " + def.name + ": unknown entry " + key + " (base, fields, procedures, functions)");
      }
    });
    std::sort(def.methods.begin(), def.methods.end(),
              [](const zym::RoutineDef& a, const zym::RoutineDef& b) { return a.name < b.name; });
    zym::host().define_class(def);
  } catch (...) {
    for (int ref : refs) {
      try {
        drop_ref(L, ref);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace zymlua
