// runtime.hpp -- the host runtime's state, in one place: strings, heap,
// structure definitions, routines and classes, named variables, the
// temporary pool, labelled memory, message blocks, loaded modules and the
// command level. Internal to the host (the save code reads and rebuilds it);
// host programs use embed.hpp, modules zym_host.h. Each part's own
// operations are declared in its header (idents.hpp, routines.hpp ...).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/embed_value.hpp"
#include "host/heap.hpp"
#include "host/idents.hpp"
#include "host/keyword_args.hpp"
#include "host/memory.hpp"
#include "host/message_block.hpp"
#include "host/routines.hpp"
#include "host/strings.hpp"
#include "host/structs.hpp"
#include "host/thread.hpp"
#include "host/values.hpp"

namespace zym {

// A module loaded into the process, kept for its session reset.
struct LoadedModule {
  std::string name;
  void* handle = nullptr;  // dlopen handle; null for an in-process module
  zym_reset_fn reset = nullptr;
};

struct Runtime {
  StringTable strings;
  IdentTable idents;
  StructRegistry structs;
  HeapTable heap;
  RoutineRegistry routines;
  TempPool temps;
  MemoryTracker memory;
  std::map<std::string, std::unique_ptr<zym_var>, std::less<>> named;  // by name as given
  // Named variables passed by reference to running calls, with the number
  // of calls holding each. One deleted meanwhile loses its name at once and
  // waits in `unnamed` until the last of those calls returns.
  std::unordered_map<const zym_var*, uint32_t> lent;
  std::vector<std::unique_ptr<zym_var>> unnamed;
  std::vector<std::unique_ptr<zym_message_block>> blocks;
  std::vector<LoadedModule> modules;
  std::vector<KeywordAllocation> keyword_allocations;  // innermost last
  std::vector<const Routine*> calls;                   // running routines, innermost last
  Faults faults;
  long allocs_since_faults = 0;
  int command_depth = 0;
  // Calls nested so deep that the machine stack would soon run out are
  // refused: the stack address of the outermost running call, and how far
  // below it calls may go.
  uintptr_t stack_base = 0;
  uintptr_t stack_limit = 0;

  Runtime();
  // Every consistency check of the parts; tests call it after each case.
  bool check() const;
};

// The one runtime of the process, made on first use (also during static
// initialisation) and never destroyed, so what it holds stays reachable to
// the end of the process.
extern Runtime* g_runtime;
Runtime& make_runtime();
inline Runtime& rt() { return g_runtime ? *g_runtime : make_runtime(); }

// The identifier a stored name resolves to: the one kept with the string,
// in place, else found by its text (stored_name, which reports under
// `action` a text that is no valid name); 0 for a name nothing interned.
inline zym_ident stored_word(Runtime& R, const zym_string& name, int action) {
  zym_ident id = R.strings.cached_ident(name);
  return id != 0 ? id : stored_name(name, action);
}

// One command: an embedding-API call. Temporaries made during it and not
// released are reclaimed when it ends, also when it unwinds. Commands nest
// (an embedding call from a running method): each reclaims only its own.
// Both ends are inline, since every embedding call opens one.
class CommandScope {
 public:
  CommandScope() {
    Runtime& R = rt();
    host_thread_only();
    ++R.command_depth;
    temp_mark_ = R.temps.push_mark();
    keyword_mark_ = R.keyword_allocations.size();
    call_mark_ = R.calls.size();
  }
  ~CommandScope() {
    Runtime& R = rt();
    if (R.keyword_allocations.size() > keyword_mark_) free_keywords_above(keyword_mark_);
    R.calls.resize(call_mark_);
    R.temps.pop_mark(temp_mark_);
    --R.command_depth;
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  // Keyword conversions a routine left unreleased (it unwound before its
  // ZYM_KWFree) go with the command.
  [[gnu::noinline]] static void free_keywords_above(size_t mark);

  size_t temp_mark_;
  size_t keyword_mark_;
  size_t call_mark_;
};

}  // namespace zym
