// save_reader.hpp -- restoring: a save file read and checked in full into a
// staging area, then put into the session in one step.
//
// Constructing a Restore reads the whole file; any problem throws Failure
// (or zym::Error when memory runs out) and leaves the session as it was:
// the strings staged on the way are released again, no heap variable,
// definition or named variable is touched. Reading builds each heap
// variable's record at the HVID it will have (the session's next ones, in
// ascending order of the saved ones), out of the heap table. commit()
// enters them all and hands over the named values; the one thing it can
// fail on, memory for the heap table, it meets before it changes anything.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "module/zym_host.h"

namespace zym::save {

// What a file is read for. An inspection (save_inspect.cpp) makes every
// check a restore makes, but lays the file's definitions out from the file
// alone (no class need be defined), keeps the saved HVIDs in references,
// and is never committed.
enum class ReadFor { Restore, Inspect };

class Restore {
 public:
  explicit Restore(const std::string& path, ReadFor purpose = ReadFor::Restore);
  ~Restore();
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

  // `set` takes over each named value (it is left undefined afterwards).
  void commit(const std::function<void(const std::string& name, zym_var& value)>& set);

  const std::vector<std::string>& names() const;
  // The classes the file's definitions name, as the session defines them
  // (after commit()): every class an object of the file can be of.
  std::vector<const zym_structdef*> classes() const;
  size_t heap_vars() const;     // heap-table entries, dangling ones included
  zym_hvid first_hvid() const;  // the HVID the first entry gets (or got)

  // What an inspection read: heap-table entry `i` (the saved HVID, its
  // kind -- a host type code or kEntryDangling --, its flags, its value,
  // undefined for a dangling entry) and the named values in file order.
  struct Entry {
    zym_hvid hvid;
    uint8_t kind, flags;
    const zym_var& value;
  };
  Entry entry(size_t i) const;
  const zym_var& named_value(size_t i) const;
  uint64_t body_size() const;
  uint32_t body_crc() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zym::save
