// tour_host.hpp -- what the example host programs share: where the module
// lies (beside the program) and how an array of objects is passed.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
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

// A save file in a folder of the program's own, made afresh under $TMPDIR
// (or /tmp) so that no other user can put a file or link where it is
// written or read; file and folder go when this does.
class SaveFile {
 public:
  explicit SaveFile(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/glintwork-tour-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot make a folder for the save file");
    folder_ = folder;
    path_ = folder + "/" + name;
  }
  ~SaveFile() {
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
  }
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string folder_, path_;
};

// Runs a tour; a report (or any other failure) that reaches here ends the
// program with status 1.
template <class Tour>
int run(const char* program, Tour tour) {
  try {
    tour();
  } catch (const std::exception& e) {  // a host report, or no folder for the save file
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  return 0;
}

}  // namespace examples
