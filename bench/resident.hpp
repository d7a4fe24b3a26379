// resident.hpp -- the process's resident memory, for the benchmarks that
// set memory per item beside an anchor's, and a measurement made in a
// child process of its own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>

namespace bench {

inline size_t resident_bytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// What `measure()` gives, measured in a child process, so that what it
// takes is new memory and what it frees leaves this process as it was. A
// value-made T when the child cannot be made or does not answer.
template <class T, class F>
T in_child(F&& measure) {
  static_assert(std::is_trivially_copyable_v<T>);  // sent as bytes through a pipe
  T out{};
  int fds[2];
  if (pipe(fds) != 0) return out;
  const pid_t child = fork();
  if (child == 0) {
    const T m = measure();
    const ssize_t written = write(fds[1], &m, sizeof m);
    _exit(written == sizeof m ? 0 : 1);
  }
  close(fds[1]);
  if (child < 0 || read(fds[0], &out, sizeof out) != sizeof out) out = T{};
  close(fds[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return out;
}

}  // namespace bench
