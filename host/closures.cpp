// closures.cpp -- closure behaviours: the class, the slots that tie its
// objects to callables for one session, names bound to callables, and
// Host::on / bind and the members of Connection.
//
// A behaviour finds its callable in O(1): its CLOSURE_SLOT field numbers a
// slot of this session, and the slot names the behaviour it belongs to, so
// a number saved in a file, or left by a behaviour gone, never reaches
// another's callable. A slot holds the callable the behaviour was made with,
// or ties it to the binding of its name (a restored behaviour), where
// Host::bind puts the callable, before or after the restore.
//
// A callable may destroy its own behaviour, or bind its own name again,
// while it runs: what it was is dropped only once its last call returns,
// and the slot is given out again only then.
#include "host/closures.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "host/errors.hpp"
#include "host/framework.hpp"
#include "host/objects.hpp"
#include "host/runtime.hpp"
#include "host/send_report.hpp"
#include "host/structs.hpp"

namespace zym {

namespace {

// A name's callable, shared by every behaviour bound by that name.
struct Binding {
  Callback cb;
  uint32_t active = 0;            // calls of it running
  std::vector<Callback> retired;  // replaced while running: dropped when the last call returns
  std::vector<uint32_t> slots;    // the slots that take their callable from here
};

// What a send reads of a slot, packed so that a dispatch to many closure
// behaviours reads one small entry each. For a behaviour bound by name,
// `cb` is a copy of its binding's, renewed whenever the name is bound.
struct Slot {
  zym_hvid behaviour = 0;  // 0: free
  uint16_t active = 0;     // calls of its callable running
  uint8_t dead = 0;        // its behaviour went while its callable ran
  uint8_t shared = 0;      // takes its callable from a binding (not owned)
  Callback cb;
};

struct Closures {
  const zym_structdef* cls = nullptr;
  uint32_t slot_offset = 0, name_offset = 0, blocked_offset = 0;
  const Routine* base_cleanup = nullptr;
  const Routine* base_sethandler = nullptr;
  const Routine* execute = nullptr;         // its EXECUTE, for the frame of a call made on the record
  std::vector<Slot> slots{Slot{}};          // slot 0 is never given: a zeroed field names none
  std::vector<Binding*> bound_to{nullptr};  // by slot, for shared ones
  // By slot: the handler whose destruction ends the behaviour (0: none,
  // the top-level handler), and its place in that handler's list below.
  // Kept apart from the slots, which a send reads.
  std::vector<zym_hvid> handler_of{0};
  std::vector<uint32_t> handler_pos{0};
  std::unordered_map<zym_hvid, std::vector<uint32_t>> by_handler;
  std::vector<uint32_t> free;
  std::map<std::string, std::unique_ptr<Binding>, std::less<>> bindings;
};

// Made on first use and kept for the process, as the runtime is.
Closures* g_closures = nullptr;
Closures& closures() {
  if (!g_closures) [[unlikely]]
    g_closures = new Closures;
  return *g_closures;
}

unsigned char* object_data(zym_heapvar* hv) { return static_cast<unsigned char*>(hv->var.value.arr->data); }

// The class of `hv` when it is an object, else null.
const zym_structdef* object_class(const zym_heapvar* hv) {
  if (!hv || hv->kind != ZYM_T_OBJREF || hv->var.type != ZYM_T_STRUCT) return nullptr;
  return hv->var.value.arr->def;
}

// The live closure behaviour `hvid`, or null.
zym_heapvar* closure_object(zym_hvid hvid) {
  const Closures& C = closures();
  zym_heapvar* hv = heap_find(hvid);
  const zym_structdef* d = object_class(hv);
  return C.cls && d && (d == C.cls || d->inherits(kClosureClass)) ? hv : nullptr;
}

uint32_t slot_of(zym_heapvar* hv) {
  int32_t slot;
  std::memcpy(&slot, object_data(hv) + closures().slot_offset, sizeof slot);
  return static_cast<uint32_t>(slot);
}

void set_slot_field(zym_heapvar* hv, uint32_t slot) {
  auto v = static_cast<int32_t>(slot);
  std::memcpy(object_data(hv) + closures().slot_offset, &v, sizeof v);
}

std::string name_of(zym_heapvar* hv) {
  zym_string s;
  std::memcpy(&s, object_data(hv) + closures().name_offset, sizeof s);
  return s.length == 0 ? std::string() : string_text(s);
}

// The slot of this session that belongs to the behaviour, or 0.
uint32_t live_slot(zym_heapvar* hv) {
  const Closures& C = closures();
  uint32_t slot = slot_of(hv);
  if (slot == 0 || slot >= C.slots.size()) return 0;
  const Slot& s = C.slots[slot];
  return s.behaviour == hv->hvid && !s.dead ? slot : 0;
}

bool has_callable(uint32_t slot) { return slot != 0 && closures().slots[slot].cb.call != nullptr; }

Binding& binding(std::string_view name) {
  auto& bindings = closures().bindings;
  auto it = bindings.find(name);
  if (it == bindings.end()) it = bindings.emplace(std::string(name), std::make_unique<Binding>()).first;
  return *it->second;
}

uint32_t new_slot(zym_hvid behaviour) {
  Closures& C = closures();
  uint32_t slot;
  if (!C.free.empty()) {
    slot = C.free.back();
    C.free.pop_back();
  } else {
    slot = static_cast<uint32_t>(C.slots.size());
    C.slots.emplace_back();
    C.bound_to.push_back(nullptr);
    C.handler_of.push_back(0);
    C.handler_pos.push_back(0);
  }
  C.slots[slot].behaviour = behaviour;
  return slot;
}

void tie(uint32_t slot, Binding& b) {
  Closures& C = closures();
  C.slots[slot].shared = 1;
  C.slots[slot].cb = b.cb;
  C.bound_to[slot] = &b;
  b.slots.push_back(slot);
}

// The slot leaves the list of its handler, in O(1): the last entry takes
// its place.
void unfile(uint32_t slot) {
  Closures& C = closures();
  zym_hvid h = C.handler_of[slot];
  if (h == 0) return;
  C.handler_of[slot] = 0;
  auto it = C.by_handler.find(h);
  if (it == C.by_handler.end()) return;
  std::vector<uint32_t>& list = it->second;
  uint32_t at = C.handler_pos[slot];
  uint32_t last = list.back();
  list[at] = last;
  C.handler_pos[last] = at;
  list.pop_back();
  if (list.empty()) {
    C.by_handler.erase(it);
    --g_handlers_with_closures;
  }
}

// The slot's behaviour ends with the handler it answers to now (its
// MYHANDLER), when that is a live handler.
void file_under_handler(uint32_t slot) {
  Closures& C = closures();
  unfile(slot);
  zym_hvid b = C.slots[slot].behaviour;
  zym_hvid h = b != 0 ? host().field(b, framework::kMyHandler).hvid() : 0;
  if (h == 0 || !heap_find(h)) return;
  auto [it, made] = C.by_handler.try_emplace(h);
  if (made) ++g_handlers_with_closures;
  C.handler_of[slot] = h;
  C.handler_pos[slot] = static_cast<uint32_t>(it->second.size());
  it->second.push_back(slot);
}

// The slot goes back to the free list; an owned callable is dropped.
void free_slot(uint32_t slot) {
  Closures& C = closures();
  unfile(slot);
  Slot s = C.slots[slot];
  if (Binding* b = C.bound_to[slot]) std::erase(b->slots, slot);
  C.slots[slot] = Slot{};
  C.bound_to[slot] = nullptr;
  C.free.push_back(slot);
  if (!s.shared && s.cb.drop) s.cb.drop(s.cb.ctx);
}

// Its behaviour went: the slot is given up now, or when the calls of its
// callable still running return.
void release_slot(uint32_t slot) {
  unfile(slot);
  Slot& s = closures().slots[slot];
  if (s.active > 0) s.dead = 1;
  else free_slot(slot);
}

// A named behaviour's own callable given up while it runs: dropped once
// its last call returns (RunningOwn).
std::vector<std::pair<uint32_t, Callback>> g_own_retired;

[[gnu::cold, gnu::noinline]] void drop_own_retired(uint32_t slot) {
  std::vector<Callback> gone;
  std::erase_if(g_own_retired, [&](const std::pair<uint32_t, Callback>& r) {
    if (r.first != slot) return false;
    gone.push_back(r.second);
    return true;
  });
  for (const Callback& c : gone)
    if (c.drop) c.drop(c.ctx);
}

// Binding a name again, or taking it back (`next` empty), reaches every
// behaviour of the name: a restored one, and one made by on() with its
// own callable, which gives that up for the binding's from now on.
void rebind(Binding& b, Callback next) {
  Closures& C = closures();
  Callback old = b.cb;
  b.cb = next;
  for (uint32_t slot : b.slots) {
    Slot& s = C.slots[slot];
    if (!s.shared) {
      s.shared = 1;
      if (s.cb.drop) {
        if (s.active > 0) g_own_retired.emplace_back(slot, s.cb);
        else s.cb.drop(s.cb.ctx);
      }
    }
    s.cb = next;
  }
  if (!old.drop) return;
  if (b.active > 0) b.retired.push_back(old);
  else old.drop(old.ctx);
}

void leave(Binding& b) {
  if (--b.active > 0 || b.retired.empty()) return;
  std::vector<Callback> gone;
  gone.swap(b.retired);
  for (const Callback& c : gone) c.drop(c.ctx);
}

// A closure behaviour that has no slot of this session but a name (made by
// hand, with CLOSURE_NAME set): it takes the callable of that name.
[[gnu::cold, gnu::noinline]] uint32_t adopt(zym_heapvar* hv) {
  std::string name = name_of(hv);
  if (name.empty()) return 0;
  uint32_t slot = new_slot(hv->hvid);
  tie(slot, binding(name));
  set_slot_field(hv, slot);
  file_under_handler(slot);
  return slot;
}

// Holds a callable's running count while it runs, so that what it does to
// its own behaviour or name leaves it in one piece until it returns. The
// slots may move meanwhile (a callable that makes closures): each is found
// again by number.
class Running {
 public:
  Running(uint32_t slot, Binding* b) : slot_(slot), binding_(b) {
    ++closures().slots[slot].active;
    if (binding_) ++binding_->active;
  }
  ~Running() {
    Slot& s = closures().slots[slot_];
    --s.active;
    if (binding_) [[unlikely]]
      leave(*binding_);
    if (s.dead && s.active == 0) [[unlikely]]
      free_slot(slot_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  uint32_t slot_;
  Binding* binding_;
};

// Every case but a behaviour's own callable, not blocked: blocked, bound by
// name, or with no slot of this session yet; with the EXECUTE's frame
// pushed first when `own_frame`, as closure_run says.
template <bool own_frame>
[[gnu::noinline]] zym_var* execute_slow(zym_heapvar* hv, zym_var* data) {
  Closures& C = closures();
  std::optional<RoutineFrame> frame;
  if constexpr (own_frame) frame.emplace(rt().calls, *C.execute);
  uint32_t slot = 0;
  if (object_data(hv)[C.blocked_offset] == 0) {
    slot = live_slot(hv);
    if (slot == 0) slot = adopt(hv);
  }
  if (slot == 0 || !C.slots[slot].cb.call) {
    note_passed_by();
    return nullptr;
  }
  Callback cb = C.slots[slot].cb;
  Running running(slot, C.slots[slot].shared ? C.bound_to[slot] : nullptr);
  cb.call(cb.ctx, data);
  return nullptr;
}

// A behaviour's own callable, called with its running count held: the
// slots may move while it runs, so its slot is found again by number.
class RunningOwn {
 public:
  explicit RunningOwn(Slot& s, uint32_t slot) : slot_(slot) { ++s.active; }
  ~RunningOwn() {
    Slot& s = g_closures->slots[slot_];
    if (--s.active == 0 && (s.dead | s.shared) != 0) [[unlikely]] {
      if (s.shared) drop_own_retired(slot_);  // its name was bound again meanwhile
      if (s.dead) free_slot(slot_);
    }
  }
  RunningOwn(const RunningOwn&) = delete;
  RunningOwn& operator=(const RunningOwn&) = delete;

 private:
  uint32_t slot_;
};

// EXECUTE run on the record through the host's generic call, with every
// check of a call by name.
[[gnu::noinline, gnu::cold]] zym_var* execute_generic(zym_heapvar* hv, zym_var* data) {
  zym_var* argv[2] = {data, nullptr};
  static_assert(offsetof(HeapRecord, hv) == 0);
  return call_method_on(reinterpret_cast<HeapRecord*>(hv), *g_closures->execute, data ? 1 : 0, argv, nullptr);
}

// ZYMHOSTCLOSURE::EXECUTE(self [, data]), run with its frame on the call
// stack: pushed here when `own_frame` (a dispatch's call on the record),
// else the host's. The one case a send to many closure behaviours meets is
// made with as few loads as it can: the slot number from the object, then
// the slot; every other case takes execute_slow. The object is read only
// before the callable runs, so a call made on its record needs no hold on
// its data. Returns null, as a procedure: every road out of it is a jump
// or a return.
template <bool own_frame>
[[gnu::always_inline]] inline zym_var* closure_run(zym_heapvar* hv, zym_var* data,
                                                   std::vector<const Routine*>* calls = nullptr) {
  Closures& C = *g_closures;  // made with the class
  const unsigned char* fields = object_data(hv);
  uint32_t slot;
  std::memcpy(&slot, fields + C.slot_offset, sizeof slot);
  if (fields[C.blocked_offset] != 0 || slot >= C.slots.size()) [[unlikely]]
    return execute_slow<own_frame>(hv, data);
  Slot& s = C.slots[slot];
  // Slot 0 names no behaviour, so a zeroed field lands here too.
  if (s.behaviour != hv->hvid || (s.dead | s.shared) != 0 || !s.cb.call) [[unlikely]]
    return execute_slow<own_frame>(hv, data);
  Callback cb = s.cb;
  std::optional<RoutineFrame> frame;
  if constexpr (own_frame) frame.emplace(*calls, *C.execute);
  RunningOwn running(s, slot);
  cb.call(cb.ctx, data);
  return nullptr;
}

// As a dispatch calls it, on the record. The check of the host's frame
// that matters here is made first: a first call (which records where the
// stack starts), and a call straight from a callable (which may be its own
// EXECUTE again and again, with no routine between to check the stack), go
// the host's way, which makes the call or refuses it. A dispatch's call
// has the module's routine that made the send innermost, whose own call
// checked the stack.
zym_var* closure_execute_on(const Routine&, zym_heapvar* hv, zym_var* data) {
  std::vector<const Routine*>& calls = rt().calls;
  if (calls.empty() || calls.back() == g_closures->execute) [[unlikely]]
    return execute_generic(hv, data);
  return closure_run<true>(hv, data, &calls);
}

// Called by name, as any method: the host keeps the frame and holds the
// object's data; the record is found from the HVID.
void closure_execute(int argc, zym_var** argv) {
  closure_run<false>(heap_find(argv[0]->value.hvid), argc > 1 ? argv[1] : nullptr);
}

// ZYMHOSTCLOSURE::CLEANUP(self): the behaviour's own CLEANUP, then its
// callable goes, whatever the first did.
void closure_cleanup(int argc, zym_var** argv, const zym_kwargs* kw) {
  struct Release {
    zym_hvid self;
    ~Release() {
      if (zym_heapvar* hv = closure_object(self))
        if (uint32_t slot = live_slot(hv)) release_slot(slot);
    }
  } release{argv[0]->value.hvid};
  const Closures& C = closures();
  if (!C.base_cleanup) return;
  if (zym_var* result = call_routine(*C.base_cleanup, argc, argv, kw)) rt().temps.put(result);
}

// ZYMHOSTCLOSURE::SETHANDLER(self, handler): the behaviour's own, then it
// ends with its new handler instead of the old one.
void closure_sethandler(int argc, zym_var** argv) {
  zym_hvid self = argv[0]->value.hvid;
  const Closures& C = closures();
  if (C.base_sethandler)
    if (zym_var* result = call_routine(*C.base_sethandler, argc, argv, nullptr)) rt().temps.put(result);
  if (zym_heapvar* hv = closure_object(self))
    if (uint32_t slot = live_slot(hv)) file_under_handler(slot);
}

std::unique_ptr<Routine> method(const char* word, void (*entry)(void), uint16_t min, uint16_t max, bool keywords) {
  auto r = make_routine(std::string(kClosureClass) + "::" + word, false, min, max, keywords);
  r->entry = entry;
  return r;
}

// Drops a raw callback given to the host when it cannot take it.
struct Unclaimed {
  Callback cb;
  ~Unclaimed() {
    if (cb.drop) cb.drop(cb.ctx);
  }
  Callback take() {
    Callback c = cb;
    cb = Callback{};
    return c;
  }
};

}  // namespace

size_t g_handlers_with_closures = 0;

void end_closures_of(zym_hvid handler) {
  Closures& C = closures();
  auto it = C.by_handler.find(handler);
  if (it == C.by_handler.end()) return;
  std::vector<zym_hvid> ending;
  for (uint32_t slot : it->second) {
    C.handler_of[slot] = 0;
    ending.push_back(C.slots[slot].behaviour);
  }
  C.by_handler.erase(it);
  --g_handlers_with_closures;
  // Every one goes, also when a CLEANUP among them fails: the first
  // failure is reported once all are gone.
  std::exception_ptr failed;
  for (zym_hvid b : ending) {
    try {
      destroy_object(b);
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
}

bool define_closure_class() {
  Runtime& R = rt();
  Closures& C = closures();
  if (C.cls) return true;
  const zym_structdef* base = R.structs.find(framework::kBehaviorClass);
  // Without the framework, or with the name taken by another class (a
  // program's own), there are no closure behaviours: on() says so.
  if (!base || !base->is_class || R.structs.find(kClosureClass)) return false;
  std::vector<std::unique_ptr<Routine>> methods;
  methods.push_back(method(framework::kExecute, reinterpret_cast<void (*)(void)>(&closure_execute), 1, 2, false));
  methods.back()->on_record = &closure_execute_on;
  const Routine* execute = methods.back().get();
  methods.push_back(method(framework::kCleanup, reinterpret_cast<void (*)(void)>(&closure_cleanup), 1, 255, true));
  const Routine* base_sethandler = resolve_method(base, R.idents.intern(framework::kSetHandler));
  if (base_sethandler)
    methods.push_back(
        method(framework::kSetHandler, reinterpret_cast<void (*)(void)>(&closure_sethandler), 2, 2, false));
  const zym_structdef* cls =
      R.structs.define(kClosureClass, true, base->name,
                       {{kClosureSlot, ZYM_T_LONG}, {kClosureName, ZYM_T_STRING}, {kClosureBlocked, ZYM_T_BYTE}});
  for (auto& m : methods) R.routines.add(std::move(m));
  C.cls = cls;
  C.execute = execute;
  C.slot_offset = cls->find(kClosureSlot)->offset;
  C.name_offset = cls->find(kClosureName)->offset;
  C.blocked_offset = cls->find(kClosureBlocked)->offset;
  C.base_cleanup = R.routines.find(std::string_view(framework::kBehaviorCleanup));
  C.base_sethandler = base_sethandler;
  return true;
}

std::vector<zym_hvid> adopt_restored_closures(zym_hvid first, size_t count,
                                              const std::vector<const zym_structdef*>& classes) {
  std::vector<zym_hvid> unbound;
  const Closures& C = closures();
  InheritsMemo is_closure(kClosureClass);
  // Most files hold no closure: their records are not read again.
  if (!C.cls || std::none_of(classes.begin(), classes.end(), is_closure)) return unbound;
  for (size_t i = 0; i < count; ++i) {
    zym_hvid h = first + static_cast<zym_hvid>(i);
    zym_heapvar* hv = heap_find(h);
    if (!is_closure(object_class(hv))) continue;
    set_slot_field(hv, 0);  // the saving session's number
    if (!has_callable(adopt(hv))) unbound.push_back(h);
  }
  return unbound;
}

std::vector<UnboundClosure> closure_report(const std::vector<zym_hvid>& unbound) {
  std::vector<UnboundClosure> out;
  for (zym_hvid b : unbound) {
    zym_heapvar* hv = closure_object(b);
    if (!hv) continue;                          // destroyed by a RESTORE meanwhile
    if (has_callable(live_slot(hv))) continue;  // bound by a RESTORE meanwhile
    UnboundClosure u;
    u.behaviour = b;
    u.message = host().call_method(b, framework::kMessageString).string();
    u.handler = host().field(b, framework::kMyHandler).hvid();
    u.name = name_of(hv);
    out.push_back(std::move(u));
  }
  return out;
}

void reset_closures() {
  Closures& C = closures();
  std::vector<Slot> gone;
  gone.swap(C.slots);
  C.slots.emplace_back();
  C.bound_to.assign(1, nullptr);
  C.handler_of.assign(1, 0);
  C.handler_pos.assign(1, 0);
  C.by_handler.clear();
  g_handlers_with_closures = 0;
  C.free.clear();
  for (auto& [name, b] : C.bindings) b->slots.clear();
  for (const Slot& s : gone)
    if (s.behaviour != 0 && !s.shared && s.cb.drop) s.cb.drop(s.cb.ctx);
}

Connection Host::on(ObjectRef handler, std::string_view message, Callback raw, const ConnectOptions& options) {
  Unclaimed given{raw};  // dropped also when the call is refused
  host_thread_only();
  CommandScope command;
  if (!define_closure_class())
    raise(err::NoSuchClass, std::string("a closure behaviour needs the framework module loaded, and the class name ") +
                                kClosureClass + " free");
  if (!raw.call) raise(err::BadDefinition, "a closure behaviour needs something to call");
  refuse_nul(options.name, "the closure behaviour's name");
  std::vector<Keyword> kws{{framework::kMessageKeyword, Value::string(message)},
                           {framework::kRegisterKeyword, Value::long32(options.register_now ? 1 : 0)}};
  if (handler) kws.push_back({framework::kHandlerKeyword, Value::objref(handler.hvid())});
  zym_hvid b = create(kClosureClass, std::move(kws));
  if (b == 0) raise(err::BadDefinition, "the closure behaviour's INIT refused it");
  try {
    if (!options.name.empty()) set_field(b, kClosureName, Value::string(options.name));
    uint32_t slot = new_slot(b);
    set_slot_field(closure_object(b), slot);
    closures().slots[slot].cb = given.take();
    if (!options.name.empty()) {
      // Its own callable until its name is bound or taken back.
      Binding& named = binding(options.name);
      closures().bound_to[slot] = &named;
      named.slots.push_back(slot);
    }
    file_under_handler(slot);
  } catch (...) {
    destroy(b);  // no behaviour without its callable
    throw;
  }
  return Connection(b);
}

void Host::bind(std::string_view name, Callback raw) {
  Unclaimed given{raw};  // dropped also when the call is refused
  host_thread_only();
  if (name.empty()) raise(err::BadName, "a closure behaviour's callable is bound to a name, and \"\" is none");
  refuse_nul(name, "the closure behaviour's name");
  define_closure_class();  // so that a restore after it knows the class
  rebind(binding(name), given.take());
}

std::vector<Connection> Host::unbind(std::string_view name) {
  host_thread_only();
  std::vector<Connection> left;
  auto& bindings = closures().bindings;
  auto it = bindings.find(name);
  if (it == bindings.end()) return left;
  Binding& b = *it->second;
  rebind(b, Callback{});
  for (uint32_t slot : b.slots) left.emplace_back(closures().slots[slot].behaviour);
  std::sort(left.begin(), left.end(), [](const Connection& x, const Connection& y) { return x.hvid() < y.hvid(); });
  return left;
}

bool Host::bound(std::string_view name) const {
  host_thread_only();
  const auto& bindings = closures().bindings;
  auto it = bindings.find(name);
  return it != bindings.end() && it->second->cb.call != nullptr;
}

bool Connection::connected() const {
  host_thread_only();
  return closure_object(behaviour_) != nullptr;
}

void Connection::disconnect() const {
  host_thread_only();
  if (connected()) host().destroy(behaviour_);
}

void Connection::block() const {
  host_thread_only();
  if (zym_heapvar* hv = closure_object(behaviour_)) object_data(hv)[closures().blocked_offset] = 1;
}

void Connection::unblock() const {
  host_thread_only();
  if (zym_heapvar* hv = closure_object(behaviour_)) object_data(hv)[closures().blocked_offset] = 0;
}

bool Connection::blocked() const {
  host_thread_only();
  zym_heapvar* hv = closure_object(behaviour_);
  return hv && object_data(hv)[closures().blocked_offset] != 0;
}

void ScopedConnection::disconnect_quietly() noexcept {
  if (c_.hvid() != 0 && !released_on_host_thread("a scoped connection's closure behaviour", c_.hvid())) {
    c_ = Connection();
    return;
  }
  try {
    c_.disconnect();
  } catch (...) {  // a destructor cannot report; disconnect() does
  }
  c_ = Connection();
}

}  // namespace zym
