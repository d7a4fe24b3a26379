// save_api.cpp -- Host::save and Host::restore.
#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

void Host::save(const std::string& path, const std::vector<std::string>& names) {
  (void)path;
  (void)names;
  throw Error(err::Unavailable, "save and restore are not available in this build", "");
}

std::vector<std::string> Host::restore(const std::string& path) {
  (void)path;
  throw Error(err::Unavailable, "save and restore are not available in this build", "");
}

}  // namespace zym
