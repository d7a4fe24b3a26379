// tour_host.hpp -- what the example host programs share: where the module
// lies (beside the program) and how an array of objects is passed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/embed.hpp"

namespace examples {

// The module library in the program's own folder.
inline std::string module_path() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./x");
  return dir.substr(0, dir.rfind('/') + 1) + "zym_glintwork.so";
}

// An object-reference array holding `objects`.
inline zym::Value refs(const std::vector<zym_hvid>& objects) {
  std::vector<zym::Value> elements;
  for (zym_hvid o : objects) elements.push_back(zym::Value::objref(o));
  return zym::Value::array(zym::Type::ObjRef, elements);
}

// Runs a tour; a report that reaches here ends the program with status 1.
template <class Tour>
int run(const char* program, Tour tour) {
  try {
    tour();
  } catch (const zym::Error& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  return 0;
}

}  // namespace examples
