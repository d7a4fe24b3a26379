// lib_session.cpp -- save and restore of named values, session reset, live
// counts, and loading modules.
#include <algorithm>

#include "lua/convert.hpp"
#include "lua/handles.hpp"
#include "lua/library.hpp"

namespace zymlua {

namespace {

// Deletes the session variables a save or restore made for itself, also
// when it fails.
struct TemporaryNames {
  std::vector<std::string> names;
  ~TemporaryNames() {
    for (const std::string& n : names) {
      try {
        if (zym::host().has_var(n)) zym::host().delete_var(n);
      } catch (...) {
      }
    }
  }
};

}  // namespace

// zym.save(path, {name = value, ...})
void lib_save(lua_State* L, Results&) {
  std::string path = arg_string(L, 1, "zym.save");
  if (lua_type(L, 2) != LUA_TTABLE)
    throw UsageError(std::string("zym.save: argument 2 must be a table of values by name (got ") + lua_kind(L, 2) +
                     ")");
  std::vector<std::pair<std::string, zym::Value>> values;
  if (!lua_checkstack(L, 4)) throw UsageError("zym.save: no stack space");
  lua_pushnil(L);
  while (lua_next(L, 2) != 0) {
    if (lua_type(L, -2) != LUA_TSTRING) {
      lua_pop(L, 2);
      throw UsageError("zym.save: names must be strings");
    }
    size_t n = 0;
    const char* k = lua_tolstring(L, -2, &n);
    std::string name(k, n);
    try {
      values.emplace_back(name, to_value(L, -1, "zym.save: " + name));
    } catch (...) {
      lua_pop(L, 2);
      throw;
    }
    lua_pop(L, 1);
  }
  TemporaryNames made;
  std::vector<std::string> names;
  for (auto& [name, v] : values) {
    // The session's own variables are not ours to overwrite.
    if (zym::host().has_var(name)) throw UsageError("zym.save: " + name + " is already a session variable");
    zym::host().set_var(name, v);
    made.names.push_back(name);
    names.push_back(name);
  }
  zym::host().save(path, names);
}

Out restore_values(const std::string& path, const zym::RestoreOptions& options,
                   std::vector<zym::UnboundClosure>& unbound) {
  // A file written elsewhere may use a name that a live variable (a box)
  // has here: the restore overwrites it, so it is put back afterwards.
  std::vector<std::pair<std::string, zym::Value>> live;
  for (const std::string& name : zym::host().var_names()) live.emplace_back(name, zym::host().get_var(name));
  TemporaryNames made;
  zym::RestoreResult result = zym::host().restore(path, options);
  made.names = std::move(result.names);
  unbound = std::move(result.unbound);
  Out table = Out::table();
  for (const std::string& name : made.names) table.add(name, Out::of(zym::host().get_var(name)));
  for (const auto& [name, value] : live) {
    auto it = std::find(made.names.begin(), made.names.end(), name);
    if (it == made.names.end()) continue;
    made.names.erase(it);
    zym::host().set_var(name, value);
  }
  return table;
}

// zym.restore(path [, {restore_pass = true}]) -> {name = value, ...}
// The host's own view: the pass runs only when asked for, as it always did
// here; glintwork's restore asks for it unless told not to.
void lib_restore(lua_State* L, Results& out) {
  std::string path = arg_string(L, 1, "zym.restore");
  zym::RestoreOptions options;
  options.run_restore_pass = false;
  if (!arg_is_nil(L, 2)) {
    if (lua_type(L, 2) != LUA_TTABLE) throw UsageError("zym.restore: argument 2 must be a table of options");
    // Read raw, key by key: nothing allocates and no metamethod runs.
    if (!lua_checkstack(L, 3)) throw UsageError("zym.restore: no stack space");
    lua_pushnil(L);
    while (lua_next(L, 2) != 0) {
      size_t n = 0;
      const char* key = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &n) : nullptr;
      bool pass = lua_toboolean(L, -1) != 0;
      lua_pop(L, 1);
      if (key == nullptr || std::string_view(key, n) != "restore_pass") {
        lua_pop(L, 1);
        throw UsageError("zym.restore: the one option is restore_pass");
      }
      options.run_restore_pass = pass;
    }
  }
  std::vector<zym::UnboundClosure> unbound;
  out.push_back(restore_values(path, options, unbound));
}

void lib_reset(lua_State*, Results&) {
  try {
    zym::host().reset_session();
  } catch (...) {
    // Refused while a command runs: nothing changed. A module's own reset
    // failing still ends the session before it is reported: then the
    // handles from before are stale all the same. An empty session has no
    // live handle to mislabel either way.
    zym::Stats s = zym::host().stats();
    if (s.heap_vars == 0 && s.named_vars == 0) next_session();
    throw;
  }
  next_session();
}

void lib_stats(lua_State*, Results& out) {
  zym::Stats s = zym::host().stats();
  Out t = Out::table();
  t.add("heap_vars", Out::integer_of(static_cast<int64_t>(s.heap_vars)));
  t.add("held_heap_vars", Out::integer_of(static_cast<int64_t>(s.held_heap_vars)));
  t.add("temporaries", Out::integer_of(static_cast<int64_t>(s.temporaries)));
  t.add("named_vars", Out::integer_of(static_cast<int64_t>(s.named_vars)));
  t.add("memory_blocks", Out::integer_of(static_cast<int64_t>(s.memory_blocks())));
  Out memory = Out::table();
  for (const auto& [label, m] : s.memory) {
    Out entry = Out::table();
    entry.add("blocks", Out::integer_of(static_cast<int64_t>(m.blocks)));
    entry.add("bytes", Out::integer_of(static_cast<int64_t>(m.bytes)));
    memory.add(label, std::move(entry));
  }
  t.add("memory", std::move(memory));
  out.push_back(std::move(t));
}

void lib_load(lua_State* L, Results& out) {
  out.push_back(Out::integer_of(zym::host().load_module(arg_string(L, 1, "zym.load"))));
}

}  // namespace zymlua
