// runtime.hpp -- the host runtime's state, in one place: strings, heap,
// structure definitions, routines and classes, named variables, the
// temporary pool, labelled memory, message blocks, loaded modules and the
// command level. Internal to the host (the save code reads and rebuilds it);
// host programs use embed.hpp, modules zym_host.h.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/embed.hpp"
#include "host/heap.hpp"
#include "host/memory.hpp"
#include "host/strings.hpp"
#include "host/structs.hpp"
#include "host/values.hpp"

// The caller's keywords, as a routine entry receives them: each a name as
// the caller wrote it and the caller's own variable.
struct zym_kwargs {
  struct Item {
    std::string name;
    zym_var* var;
  };
  std::vector<Item> items;
};

// A module's message block: its name and its texts, code 0, -1, -2 ...
struct zym_message_block {
  std::string name;
  std::vector<std::pair<std::string, std::string>> messages;  // (name, text)
};

namespace zym {

// The host's own message codes. The four a module raises by number keep
// their numbers; the rest are the host's.
namespace err {
enum : int {
  FreeText = ZYM_MSG_FREE_TEXT,
  NotString = ZYM_MSG_NOT_STRING,
  WrongClass = ZYM_MSG_WRONG_CLASS,
  NotObjRef = ZYM_MSG_NOT_OBJREF,
  WrongType = -1001,
  NotPointer = -1002,
  NotScalar = -1003,
  ArgCount = -1010,
  NoKeywords = -1011,
  UnknownKeyword = -1012,
  AmbiguousKeyword = -1013,
  KeywordType = -1014,
  TooDeep = -1015,
  NoSuchRoutine = -1020,
  NoSuchMethod = -1021,
  NoSuchClass = -1022,
  NotAFunction = -1023,
  BadName = -1024,
  NameTaken = -1025,
  BadDefinition = -1030,
  NoSuchField = -1031,
  OutOfRange = -1040,
  StaleString = -1041,
  NotTemporary = -1042,
  OutOfMemory = -1050,
  OutOfHvids = -1051,
  BadBlock = -1052,
  NoSuchObject = -1060,
  NoSuchHeapVar = -1061,
  HeldHeapVar = -1062,
  NoSuchVariable = -1070,
  ModuleLoad = -1080,
  Busy = -1090,
  Unavailable = -1100,
};
}  // namespace err

// Interned names: upper case, numbered from 1, never forgotten.
class IdentTable {
 public:
  zym_ident intern(std::string_view name);       // upper-cases first
  zym_ident find(std::string_view name) const;   // 0 when never interned
  const std::string* name(zym_ident id) const;   // null for an unknown id
  // intern() for a caller's NUL-terminated text, with a cache keyed by the
  // text's address (modules pass the same literals again and again); a hit
  // is confirmed against the text itself, so a reused buffer is safe.
  zym_ident intern_text(const char* text);

 private:
  struct CacheEntry {
    const char* text = nullptr;
    const std::string* name = nullptr;  // the interned name, to confirm against
    zym_ident id = 0;
  };
  [[gnu::noinline]] zym_ident intern_text_missed(const char* text, CacheEntry& e);
  std::array<CacheEntry, 64> cache_{};
  std::unordered_map<std::string, zym_ident> ids_;
  // A deque: a name stays where it is as others are added, so the cache
  // can point at it.
  std::deque<std::string> names_{std::string()};  // index 0: none
};

// A routine or method name: words of letters, digits, '_' and '$' joined by "::".
bool valid_routine_name(std::string_view name);

// A registered procedure or function: a module's C entry, or a host
// program's C++ callable. A method is registered as "CLASS::METHOD".
struct Routine {
  std::string name;  // upper case
  zym_ident ident = 0;
  bool is_function = false;
  bool keywords = false;
  uint16_t min_args = 0, max_args = 0;
  void (*entry)(void) = nullptr;  // C entry (type per is_function, keywords)
  Procedure procedure;            // C++ entries
  Function function;
};

class RoutineRegistry {
 public:
  // Adds a routine; the name must be free. Clears every method cache.
  const Routine* add(std::unique_ptr<Routine> r);
  const Routine* find(zym_ident id) const {
    auto it = by_ident_.find(id);
    return it == by_ident_.end() ? nullptr : it->second.get();
  }
  const Routine* find(std::string_view name) const;
  std::vector<std::string> names() const;
  // Called whenever routines or classes are added: method caches go stale.
  void changed() { ++epoch_; }
  uint64_t epoch() const { return epoch_; }

 private:
  std::unordered_map<zym_ident, std::unique_ptr<Routine>> by_ident_;
  uint64_t epoch_ = 1;
};

struct LoadedModule {
  std::string name;
  void* handle = nullptr;  // dlopen handle; null for an in-process module
  zym_reset_fn reset = nullptr;
};

// What ZYM_KWProcessByOffset allocated for one call (converted strings),
// released by ZYM_KWFree or at the end of the command.
struct KeywordAllocation {
  std::vector<zym_string> strings;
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

// One command: an embedding-API call. Temporaries made during it and not
// released are reclaimed when it ends, also when it unwinds. Commands nest
// (an embedding call from a running method): each reclaims only its own.
class CommandScope {
 public:
  CommandScope();
  ~CommandScope();
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  size_t temp_mark_;
  size_t keyword_mark_;
  size_t call_mark_;
};

// Runs a routine: checks the argument count and keywords, records it as
// running (for reports) and calls its entry. Returns a function's result (a
// temporary, or whatever the entry returned), null for a procedure.
zym_var* invoke(const Routine& r, int argc, zym_var** argv, const zym_kwargs* kw);

// The method `method` (an interned method word) for objects of `cls`,
// found along the class chain, most derived first; null when none.
const Routine* find_method(const zym_structdef* cls, zym_ident method);

// Calls a method of the live object `hvid` with the object first; the
// object's data stays allocated until the call returns even if the object
// is deleted meanwhile.
zym_var* call_method(zym_hvid hvid, const Routine& r, int argc, zym_var** argv, const zym_kwargs* kw);
zym_var* call_method(HeapRecord* rec, const Routine& r, int argc, zym_var** argv, const zym_kwargs* kw);

// Object creation and destruction, shared by ZYM_ObjNew / ZYM_ObjDestroy
// and the embedding API.
zym_hvid create_object(const zym_structdef* cls, const zym_kwargs* kw);
void destroy_object(zym_hvid hvid);

// Discards every heap variable, temporary, named variable and keyword
// allocation after each module's reset; routines and classes stay.
void reset_session();

// A host program's C++ routine as a registry entry.
std::unique_ptr<Routine> make_routine(const std::string& name, bool is_function, uint16_t min_args,
                                      uint16_t max_args, bool keywords);

}  // namespace zym
