// resident.hpp -- the process's resident memory, for the benchmarks that
// set memory per item beside an anchor's.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace bench {

inline size_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace bench
