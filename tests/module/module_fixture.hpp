// module_fixture.hpp -- what the module's tests share: the host with the
// module library loaded once per process, direct writes into an object's
// fields (to fake what a restore from an older file brings back), and a
// host-program subclass of ZYMFWSAVEABLE whose RESTORE keeps a log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/embed.hpp"

namespace fixture {

// The host, with the module library loaded on first use.
inline zym::Host& host() {
  static bool loaded = [] {
    int result = zym::host().load_module(ZYM_MODULE_PATH);
    if (result != 1) throw std::runtime_error("the module did not load");
    return true;
  }();
  (void)loaded;
  return zym::host();
}

// Writes `value` into field `tag` of object `obj`, as a restore of a file
// written by an older program could leave it.
template <class T>
void poke(zym_hvid obj, const char* tag, T value) {
  zym_heapvar* record = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
  void* at = ZYM_StructGetTagAddress(&record->var, tag, 0, 0, ZYM_ACT_NULL);
  ASSERT_NE(at, nullptr) << tag;
  std::memcpy(at, &value, sizeof value);
}

inline double marker(zym_hvid obj) { return fixture::host().field(obj, "ZYMFWSAVEABLE_TOP").real(); }
inline int64_t version(zym_hvid obj) { return fixture::host().field(obj, "ZYMFWSAVEABLE_VERSION").integer(); }

// "LOGGEDSAVEABLE": a ZYMFWSAVEABLE subclass written in the host program.
// Its RESTORE notes the object in `restored`, runs the base class's RESTORE
// and then whatever `after_base` holds for the object (destroy another
// object, call back into the module, ...).
struct RestoreLog {
  std::vector<zym_hvid> restored;
  std::map<zym_hvid, std::function<void()>> after_base;
  void clear() {
    restored.clear();
    after_base.clear();
  }
  int count(zym_hvid obj) const {
    int n = 0;
    for (zym_hvid h : restored) n += h == obj;
    return n;
  }
};

inline RestoreLog& restore_log() {
  static RestoreLog log;
  return log;
}

inline constexpr const char* kLogged = "LOGGEDSAVEABLE";

inline void define_logged_class() {
  static bool defined = [] {
    zym::ClassDef def;
    def.name = kLogged;
    def.base = "ZYMFWSAVEABLE";
    def.fields = {{"LOGGED_NOTE", zym::Type::Long}};
    zym::RoutineDef restore;
    restore.name = "RESTORE";
    restore.min_args = 1;
    restore.max_args = 1;
    restore.procedure = [](zym::Args& args) {
      zym_hvid self = args.self();
      restore_log().restored.push_back(self);
      fixture::host().call("ZYMFWSAVEABLE::RESTORE", {zym::Value::objref(self)});
      auto it = restore_log().after_base.find(self);
      if (it != restore_log().after_base.end()) it->second();
    };
    def.methods.push_back(restore);
    fixture::host().define_class(def);
    return true;
  }();
  (void)defined;
}

}  // namespace fixture
