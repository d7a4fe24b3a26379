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

#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "host/errors.hpp"
#include "host/objects.hpp"
#include "host/runtime.hpp"
#include "host/send_report.hpp"

namespace zym {

namespace {

// A callable and the calls of it that are running.
struct Holder {
  Callback cb;
  uint32_t active = 0;
  std::vector<Callback> retired;  // replaced while running: dropped when the last call returns

  void replace(Callback next) {
    Callback old = cb;
    cb = next;
    if (!old.drop) return;
    if (active > 0) retired.push_back(old);
    else old.drop(old.ctx);
  }
  void leave() {
    if (--active > 0 || retired.empty()) return;
    std::vector<Callback> gone;
    gone.swap(retired);
    for (const Callback& c : gone) c.drop(c.ctx);
  }
};

struct Binding {
  Holder holder;
};

struct Slot {
  zym_hvid behaviour = 0;  // 0: free
  Holder own;
  Binding* shared = nullptr;  // set for a behaviour that takes its callable by name
  bool dead = false;          // its behaviour went while its callable ran
  Holder& holder() { return shared ? shared->holder : own; }
};

struct Closures {
  const zym_structdef* cls = nullptr;
  uint32_t slot_offset = 0, name_offset = 0, blocked_offset = 0;
  const Routine* base_cleanup = nullptr;
  std::deque<Slot> slots{Slot{}};  // slot 0 is never given: a zeroed field names none
  std::vector<uint32_t> free;
  std::map<std::string, std::unique_ptr<Binding>, std::less<>> bindings;
};

Closures& closures() {
  static Closures c;
  return c;
}

unsigned char* object_data(zym_heapvar* hv) { return static_cast<unsigned char*>(hv->var.value.arr->data); }

// The live closure behaviour `hvid`, or null.
zym_heapvar* closure_object(zym_hvid hvid) {
  const Closures& C = closures();
  zym_heapvar* hv = heap_find(hvid);
  if (!C.cls || !hv || hv->kind != ZYM_T_OBJREF || hv->var.type != ZYM_T_STRUCT) return nullptr;
  const zym_structdef* d = hv->var.value.arr->def;
  return d == C.cls || d->inherits(kClosureClass) ? hv : nullptr;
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

Slot* live_slot(zym_heapvar* hv) {
  Closures& C = closures();
  uint32_t slot = slot_of(hv);
  if (slot == 0 || slot >= C.slots.size()) return nullptr;
  Slot& s = C.slots[slot];
  return s.behaviour == hv->hvid && !s.dead ? &s : nullptr;
}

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
  }
  C.slots[slot].behaviour = behaviour;
  return slot;
}

void free_slot(uint32_t slot) {
  Closures& C = closures();
  C.slots[slot] = Slot{};
  C.free.push_back(slot);
}

// Gives up the behaviour's slot: its own callable is dropped now, or when
// the calls of it still running return.
void release_slot(uint32_t slot) {
  Slot& s = closures().slots[slot];
  s.own.replace(Callback{});
  if (s.own.active > 0) s.dead = true;
  else free_slot(slot);
}

// A closure behaviour that has no slot of this session but a name (made by
// hand, with CLOSURE_NAME set): it takes the callable of that name.
[[gnu::cold, gnu::noinline]] Slot* adopt(zym_heapvar* hv) {
  std::string name = name_of(hv);
  if (name.empty()) return nullptr;
  uint32_t slot = new_slot(hv->hvid);
  Slot& s = closures().slots[slot];
  s.shared = &binding(name);
  set_slot_field(hv, slot);
  return &s;
}

// Runs a callable with the running count held, so that what it does to its
// own behaviour or name leaves it in one piece until it returns.
class Running {
 public:
  Running(uint32_t slot, Holder& h) : slot_(slot), holder_(h) { ++holder_.active; }
  ~Running() {
    holder_.leave();
    Slot& s = closures().slots[slot_];
    if (s.dead && s.own.active == 0) free_slot(slot_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  uint32_t slot_;
  Holder& holder_;
};

// ZYMHOSTCLOSURE::EXECUTE(self [, data])
void closure_execute(int argc, zym_var** argv) {
  zym_heapvar* hv = heap_find(argv[0]->value.hvid);
  Closures& C = closures();
  unsigned char* data = object_data(hv);
  if (data[C.blocked_offset] != 0) return note_passed_by();
  int32_t n;
  std::memcpy(&n, data + C.slot_offset, sizeof n);
  auto slot = static_cast<uint32_t>(n);
  Slot* s = slot != 0 && slot < C.slots.size() ? &C.slots[slot] : nullptr;
  if (!s || s->behaviour != hv->hvid || s->dead) [[unlikely]] {
    s = adopt(hv);
    if (!s) return note_passed_by();
    slot = slot_of(hv);
  }
  Holder& h = s->holder();
  if (!h.cb.call) [[unlikely]]
    return note_passed_by();
  Running running(slot, h);
  Callback cb = h.cb;
  cb.call(cb.ctx, argc > 1 ? argv[1] : nullptr);
}

// ZYMHOSTCLOSURE::CLEANUP(self): the behaviour's own CLEANUP, then its
// callable goes, whatever the first did.
void closure_cleanup(int argc, zym_var** argv, const zym_kwargs* kw) {
  struct Release {
    zym_hvid self;
    ~Release() {
      if (zym_heapvar* hv = closure_object(self))
        if (live_slot(hv)) release_slot(slot_of(hv));
    }
  } release{argv[0]->value.hvid};
  const Closures& C = closures();
  if (!C.base_cleanup) return;
  if (zym_var* result = invoke(*C.base_cleanup, argc, argv, kw)) rt().temps.put(result);
}

std::unique_ptr<Routine> method(const char* word, void (*entry)(void), uint16_t min, uint16_t max, bool keywords) {
  auto r = make_routine(std::string(kClosureClass) + "::" + word, false, min, max, keywords);
  r->entry = entry;
  return r;
}

// The behaviour `b`'s callable, its own (made by on()).
Slot& own_slot(zym_hvid b) {
  zym_heapvar* hv = closure_object(b);
  uint32_t slot = new_slot(b);
  set_slot_field(hv, slot);
  return closures().slots[slot];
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

bool define_closure_class() {
  Runtime& R = rt();
  Closures& C = closures();
  if (C.cls) return true;
  const zym_structdef* base = R.structs.find("ZYMFWBEHAVIOR");
  if (!base || !base->is_class) return false;
  if (R.structs.find(kClosureClass))
    raise(err::NameTaken, std::string("the class ") + kClosureClass + " is defined by someone else");
  std::vector<std::unique_ptr<Routine>> methods;
  methods.push_back(method("EXECUTE", reinterpret_cast<void (*)(void)>(&closure_execute), 1, 2, false));
  methods.push_back(method("CLEANUP", reinterpret_cast<void (*)(void)>(&closure_cleanup), 1, 255, true));
  const zym_structdef* cls = R.structs.define(
      kClosureClass, true, base->name,
      {{kClosureSlot, ZYM_T_LONG}, {kClosureName, ZYM_T_STRING}, {kClosureBlocked, ZYM_T_BYTE}});
  for (auto& m : methods) R.routines.add(std::move(m));
  C.cls = cls;
  C.slot_offset = cls->find(kClosureSlot)->offset;
  C.name_offset = cls->find(kClosureName)->offset;
  C.blocked_offset = cls->find(kClosureBlocked)->offset;
  C.base_cleanup = R.routines.find(std::string_view("ZYMFWBEHAVIOR::CLEANUP"));
  return true;
}

std::vector<zym_hvid> adopt_restored_closures(zym_hvid first, size_t count) {
  std::vector<zym_hvid> unbound;
  if (!closures().cls) return unbound;
  for (size_t i = 0; i < count; ++i) {
    zym_hvid h = first + static_cast<zym_hvid>(i);
    zym_heapvar* hv = closure_object(h);
    if (!hv) continue;
    set_slot_field(hv, 0);  // the saving session's number
    Slot* s = adopt(hv);
    if (!s || !s->holder().cb.call) unbound.push_back(h);
  }
  return unbound;
}

std::vector<UnboundClosure> closure_report(const std::vector<zym_hvid>& unbound) {
  std::vector<UnboundClosure> out;
  for (zym_hvid b : unbound) {
    zym_heapvar* hv = closure_object(b);
    if (!hv) continue;  // destroyed by a RESTORE meanwhile
    if (Slot* s = live_slot(hv); s && s->holder().cb.call) continue;  // bound by a RESTORE meanwhile
    UnboundClosure u;
    u.behaviour = b;
    u.message = host().call_method(b, "MESSAGESTRING").string();
    u.handler = host().field(b, "MYHANDLER").hvid();
    u.name = name_of(hv);
    out.push_back(std::move(u));
  }
  return out;
}

void reset_closures() {
  Closures& C = closures();
  for (Slot& s : C.slots) s.own.replace(Callback{});
  C.slots.clear();
  C.slots.emplace_back();
  C.free.clear();
}

Connection Host::on(ObjectRef handler, std::string_view message, Callback raw, const ConnectOptions& options) {
  Unclaimed given{raw};
  CommandScope command;
  if (!define_closure_class()) raise(err::NoSuchClass, "a closure behaviour needs the framework module loaded");
  if (!raw.call) raise(err::BadDefinition, "a closure behaviour needs something to call");
  refuse_nul(options.name, "the closure behaviour's name");
  std::vector<Keyword> kws{{"MESSAGESTRING", Value::string(message)},
                           {"REGISTER", Value::long32(options.register_now ? 1 : 0)}};
  if (handler) kws.push_back({"HANDLER", Value::objref(handler.hvid())});
  zym_hvid b = create(kClosureClass, std::move(kws));
  if (b == 0) raise(err::BadDefinition, "the closure behaviour's INIT refused it");
  if (!options.name.empty()) set_field(b, kClosureName, Value::string(options.name));
  own_slot(b).own.replace(given.take());
  return Connection(b);
}

void Host::bind(std::string_view name, Callback raw) {
  Unclaimed given{raw};
  if (name.empty()) raise(err::BadName, "a closure behaviour's callable is bound to a name, and \"\" is none");
  refuse_nul(name, "the closure behaviour's name");
  define_closure_class();  // so that a restore after it knows the class
  binding(name).holder.replace(given.take());
}

void Host::unbind(std::string_view name) {
  auto& bindings = closures().bindings;
  auto it = bindings.find(name);
  if (it != bindings.end()) it->second->holder.replace(Callback{});
}

bool Host::bound(std::string_view name) const {
  const auto& bindings = closures().bindings;
  auto it = bindings.find(name);
  return it != bindings.end() && it->second->holder.cb.call != nullptr;
}

bool Connection::connected() const { return closure_object(behaviour_) != nullptr; }

void Connection::disconnect() const {
  if (connected()) host().destroy(behaviour_);
}

void Connection::block() const {
  if (zym_heapvar* hv = closure_object(behaviour_)) object_data(hv)[closures().blocked_offset] = 1;
}

void Connection::unblock() const {
  if (zym_heapvar* hv = closure_object(behaviour_)) object_data(hv)[closures().blocked_offset] = 0;
}

bool Connection::blocked() const {
  zym_heapvar* hv = closure_object(behaviour_);
  return hv && object_data(hv)[closures().blocked_offset] != 0;
}

void ScopedConnection::disconnect_quietly() noexcept {
  try {
    c_.disconnect();
  } catch (...) {  // a destructor cannot report; disconnect() does
  }
  c_ = Connection();
}

}  // namespace zym
