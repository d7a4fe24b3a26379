// map_cases.hpp -- what the two map benchmarks share: the operations they
// time, the case a benchmark name stands for, and how a missed aim reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

enum Op { kInsert, kFindHit, kFindMiss, kErase };

inline const char* op_name(int op) {
  static const char* const names[] = {"insert", "find hit", "find miss", "erase"};
  return op >= kInsert && op <= kErase ? names[op] : "?";
}

// "BM_Map<X>/op:1/random:0/n:10000": the part from the first '/' names the
// case, the same for a map and its anchor.
struct MapCase {
  int op = 0, random = 0, n = 0;
};
inline std::string case_key(const std::string& benchmark_name) {
  return benchmark_name.substr(benchmark_name.find('/'));
}
inline MapCase parse_case(const std::string& key) {
  MapCase c;
  std::sscanf(key.c_str(), "/op:%d/random:%d/n:%d", &c.op, &c.random, &c.n);
  return c;
}

// The sizes measured: from `smallest` (1e3 or 1e4) to 1e5 entries, and 1e6
// with --large, which is the benchmarks' own flag: taken out of argv before
// the library sees it.
inline std::vector<int64_t> sizes_from_args(int& argc, char** argv, int64_t smallest) {
  std::vector<int64_t> sizes;
  for (int64_t n = smallest; n <= 100000; n *= 10) sizes.push_back(n);
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) sizes.push_back(1000000);
    else argv[kept++] = argv[i];
  }
  argc = kept;
  return sizes;
}

// Ends a table line with how far `ratio` misses `aim` (none: aim 0).
inline void print_miss(double ratio, double aim) {
  if (aim > 0 && ratio > aim) std::printf("  misses the %gx aim by %.2fx", aim, ratio / aim);
  std::printf("\n");
}

}  // namespace bench
