// save_peer.cpp -- the other process of the save tests: a host program that
// writes a save file for the test to restore, or restores one the test
// wrote and checks it. Exits 0 when all held, 1 with a report otherwise.
//
//   save_peer evolved-save FILE    classes as an older program had them
//   save_peer saveable-save FILE   module objects, one with version 0
//   save_peer saveable-check FILE  objects saved after a restore pass
//   save_peer no-subclass FILE     restoring without the subclass defined
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <tuple>

#include "host/embed.hpp"

namespace {

using zym::Type;
using zym::Value;

zym::Host& H() { return zym::host(); }

int failures = 0;

void expect(bool ok, const std::string& what) {
  if (!ok) {
    std::cerr << "save_peer: " << what << "\n";
    ++failures;
  }
}

void* field_address(zym_hvid obj, const char* tag) {
  zym_heapvar* hv = ZYM_HeapVarHashFind(obj);
  return ZYM_StructGetTagAddress(&hv->var, tag, 0, 0, ZYM_ACT_UNWIND);
}

void set_version(zym_hvid obj, int32_t v) { std::memcpy(field_address(obj, "ZYMFWSAVEABLE_VERSION"), &v, sizeof v); }

void define_probe() { H().define_class({"PROBE", "ZYMFWSAVEABLE", {{"NOTE", Type::String}}, {}}); }

// The definitions the test's program has since changed: EVOLVED gains
// ADDED, loses GONE and widens WIDENED; LOOSE is not defined there at all;
// MISFIT.F changes type in a way no value survives.
void evolved_save(const std::string& file) {
  H().define_class({"EVOLVED",
                    "",
                    {{"KEPT", Type::Long}, {"GONE", Type::String}, {"WIDENED", Type::Int}, {"NEXT", Type::ObjRef}},
                    {}});
  H().define_struct("LOOSE", {{"X", Type::Long}, {"Y", Type::String}});
  H().define_struct("MISFIT", {{"F", Type::String}});
  zym_hvid a = H().create("EVOLVED"), b = H().create("EVOLVED");
  for (auto [obj, kept, widened, next] : {std::tuple{a, 41, int16_t(-300), b}, std::tuple{b, 42, int16_t(7), a}}) {
    std::memcpy(field_address(obj, "KEPT"), &kept, 4);
    std::memcpy(field_address(obj, "WIDENED"), &widened, 2);
    std::memcpy(field_address(obj, "NEXT"), &next, 4);
    ZYM_StrStore(static_cast<zym_string*>(field_address(obj, "GONE")), "dropped on restore");
  }
  H().set_var("evolved", Value::objref(a));
  H().set_var("loose", Value::structure("LOOSE", {{"X", Value::long32(5)}, {"Y", Value::string("why")}}));
  H().set_var("misfit", Value::structure("MISFIT", {{"F", Value::string("text")}}));
  H().save(file, {"evolved", "loose"});
  H().save(file + ".misfit", {"misfit"});
}

void saveable_save(const std::string& file) {
  define_probe();
  zym_hvid plain = H().create("ZYMFWSAVEABLE");
  zym_hvid probe = H().create("PROBE");
  ZYM_StrStore(static_cast<zym_string*>(field_address(probe, "NOTE")), "from the peer");
  set_version(plain, 0);
  H().set_var("objs", Value::array(Type::ObjRef, {Value::objref(plain), Value::objref(probe)}));
  H().save(file, {"objs"});
}

double marker(zym_hvid obj) { return H().field(obj, "ZYMFWSAVEABLE_TOP").real(); }
int64_t version(zym_hvid obj) { return H().field(obj, "ZYMFWSAVEABLE_VERSION").integer(); }

void saveable_check(const std::string& file) {
  define_probe();
  H().restore(file);
  const std::vector<Value> objs = H().get_var("objs").elements();
  for (const Value& o : objs) {
    zym_hvid obj = o.hvid();
    std::string name = H().class_of(obj);
    expect(marker(obj) == 1.0, name + " did not come back marked as restored");
    set_version(obj, 0);
    H().call_method(obj, "DORESTORE");
    expect(version(obj) == 0 && marker(obj) == 1.0, name + ": DORESTORE ran RESTORE on a marked object");
  }
  H().call("ZYMFWSAVEABLERESTOREARRAY", {zym::Arg::ref("objs")});
  for (const Value& o : objs) {
    zym_hvid obj = o.hvid();
    expect(version(obj) == 1 && marker(obj) == 1.0, H().class_of(obj) + ": the restore pass did not run RESTORE");
  }
  zym_hvid probe = objs[1].hvid();
  expect(H().field(probe, "NOTE") == Value::string("from the peer"), "the subclass lost its own field");
}

void no_subclass(const std::string& file) {
  size_t heap_vars = H().stats().heap_vars;
  try {
    H().restore(file);
    expect(false, "restored objects of a class this program does not define");
  } catch (const zym::Error& e) {
    expect(e.text().find("class PROBE, which is not defined") != std::string::npos, "unclear error: " + e.text());
  }
  expect(H().stats().heap_vars == heap_vars && !H().has_var("objs"), "a refused restore changed the session");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: save_peer MODE FILE\n";
    return 2;
  }
  std::string mode = argv[1], file = argv[2];
  try {
    if (mode == "evolved-save") {
      evolved_save(file);
    } else {
      if (H().load_module(ZYM_MODULE_PATH) != 1) {
        std::cerr << "save_peer: the module did not load\n";
        return 1;
      }
      if (mode == "saveable-save") saveable_save(file);
      else if (mode == "saveable-check") saveable_check(file);
      else if (mode == "no-subclass") no_subclass(file);
      else {
        std::cerr << "save_peer: unknown mode " << mode << "\n";
        return 2;
      }
    }
  } catch (const zym::Error& e) {
    std::cerr << "save_peer: " << e.what() << "\n";
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
