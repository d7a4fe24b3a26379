// save_writer.hpp -- saving: named variables and everything they reach
// through pointers and object references, written to a save file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/zym_host.h"

namespace zym::save {

struct Root {
  std::string name;
  const zym_var* var;
};

struct SaveSummary {
  size_t heap_vars = 0;  // heap-table entries, dangling ones included
  size_t definitions = 0;
  uint64_t bytes = 0;  // the whole file
};

// Writes `roots` (distinct names) with the heap variables, structure
// definitions and strings they reach to `path`, replacing any file there
// only once the new one is complete. Throws Failure (I/O) or zym::Error
// (a stale string in the data); either way `path` is untouched.
SaveSummary write_file(const std::string& path, const std::vector<Root>& roots);

// write_file for the embedding calls: its failures as the zym::Error they
// report, each naming `path` (defined with Host::save).
void write_file_reported(const std::string& path, const std::vector<Root>& roots);

}  // namespace zym::save
