// restore_run.cpp -- a restore from start to end: the file read and put
// into the session, the restored closure behaviours tied to this session's
// callables, then the module's restore pass over the restored objects, run
// by the host so that no program can forget it. Also a set of objects saved
// to a file and restored as owned handles.
#include <functional>

#include "host/closures.hpp"
#include "host/errors.hpp"
#include "host/framework.hpp"
#include "host/objects.hpp"
#include "host/runtime.hpp"
#include "host/save_file.hpp"
#include "host/save_reader.hpp"
#include "host/save_writer.hpp"
#include "host/structs.hpp"

namespace zym {

namespace {

// The one root of a file written by save_objects.
constexpr const char* kObjectsRoot = "OBJECTS";

// The module's pass over every restored object whose class has one, in
// ascending HVID order (the order the saving session made them in).
void run_restore_pass(zym_hvid first, size_t count) {
  std::vector<Value> objects;
  InheritsMemo restorable(framework::kSaveableClass);
  for (size_t i = 0; i < count; ++i) {
    zym_hvid h = first + static_cast<zym_hvid>(i);
    zym_heapvar* hv = heap_find(h);
    if (hv && hv->kind == ZYM_T_OBJREF && restorable(hv->var.value.arr->def)) objects.push_back(Value::objref(h));
  }
  if (objects.empty() || !rt().routines.find(std::string_view(framework::kRestorePass))) return;
  host().call(framework::kRestorePass, {Value::array(Type::ObjRef, std::move(objects))});
}

// Everything of a file restored into the session goes again: the objects
// (each CLEANUP run, a failing one passed over, so that all go) and the
// pointer heap variables they reached.
void remove_restored(zym_hvid first, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    zym_hvid h = first + static_cast<zym_hvid>(i);
    zym_heapvar* hv = heap_find(h);
    if (!hv) continue;  // gone already, with its handler or by a CLEANUP
    if (hv->kind == ZYM_T_OBJREF) {
      try {
        destroy_object(h);
      } catch (...) {  // the failure that unwinds the restore is the one reported
      }
    } else {
      rt().heap.remove(h);
    }
  }
}

using TakeNamed = std::function<void(const std::string& name, zym_var& value)>;
// Sees the names a file holds before anything of it enters the session,
// and may refuse it there.
using CheckNames = std::function<void(const std::vector<std::string>& names)>;

// Reads `path` whole and commits it, handing each named value to `take`;
// then the closure behaviours and the pass. Failures of the file are
// reported as before anything changed; a RESTORE that fails unwinds with
// the session restored, or, when `all_or_nothing` (nothing but the caller
// names what was restored), with everything restored gone again.
RestoreResult restore_file(std::string_view path, const RestoreOptions& options, const TakeNamed& take,
                           const CheckNames& check = {}, bool all_or_nothing = false) {
  CommandScope command;
  refuse_nul(path, "cannot restore: the path");
  define_closure_class();  // a file may hold closure behaviours
  RestoreResult result;
  zym_hvid first = 0;
  size_t count = 0;
  std::vector<const zym_structdef*> classes;
  try {
    save::Restore restore{std::string(path)};
    if (check) check(restore.names());
    restore.commit(take);
    result.names = restore.names();
    first = restore.first_hvid();
    count = restore.heap_vars();
    classes = restore.classes();
  } catch (const save::Failure& f) {
    throw Error(save::kRestoreFailed, f.what(), running_routine());
  } catch (const Error& e) {
    throw Error(e.code(), "cannot restore from " + save::quoted(path) + ": " + e.text(), e.routine());
  }
  try {
    std::vector<zym_hvid> unbound = adopt_restored_closures(first, count, classes);
    if (options.run_restore_pass) run_restore_pass(first, count);
    result.unbound = closure_report(unbound);
  } catch (...) {
    if (all_or_nothing) remove_restored(first, count);
    throw;
  }
  return result;
}

}  // namespace

RestoreResult Host::restore(std::string_view path, const RestoreOptions& options) {
  host_thread_only();
  return restore_file(path, options, [](const std::string& name, zym_var& value) {
    auto& slot = rt().named[name];
    if (slot) {
      release_var(slot.get());
    } else {
      slot = std::make_unique<zym_var>();
    }
    *slot = value;
    value = zym_var{};
  });
}

void Host::save_objects(std::string_view path, const std::vector<ObjectRef>& objects) {
  CommandScope command;
  refuse_nul(path, "cannot save: the path");
  std::vector<Value> refs;
  refs.reserve(objects.size());
  for (ObjectRef o : objects) {
    if (!is_object(o.hvid()))
      throw Error(
          err::NoSuchObject,
          "cannot save to " + save::quoted(path) + ": HVID " + std::to_string(o.hvid()) + " names no live object",
          running_routine());
    refs.push_back(Value::objref(o.hvid()));
  }
  zym_var* root = rt().temps.get();
  value_to_var(Value::array(Type::ObjRef, std::move(refs)), root);
  save::write_file_reported(std::string(path), {{kObjectsRoot, root}});
}

RestoredObjects Host::restore_objects(std::string_view path, const RestoreOptions& options) {
  host_thread_only();
  // The HVIDs are taken as handles as the file is committed. A RESTORE
  // that fails in the pass takes back everything the file restored, what
  // the set reaches as well as the set itself: nothing would name it.
  RestoredObjects out;
  auto take = [&](const std::string& name, zym_var& value) {
    if (name != kObjectsRoot) return;
    Value refs = var_to_value(&value);
    if (refs.is_array() && refs.type() == Type::ObjRef)
      for (const Value& r : refs.elements()) out.objects.emplace_back(r.hvid());
  };
  auto check = [&](const std::vector<std::string>& names) {
    for (const std::string& n : names)
      if (n == kObjectsRoot) return;
    raise(err::NoSuchVariable, "it holds no saved set of objects");
  };
  RestoreResult r = restore_file(path, options, take, check, true);
  out.unbound = std::move(r.unbound);
  return out;
}

}  // namespace zym
