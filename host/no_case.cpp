// no_case.cpp -- case-insensitive hashing and comparison of names, and
// upper-casing.
#include "host/no_case.hpp"

#include <cctype>

namespace zym {

// Folds bytes with the same toupper as NoCaseEq, so "Tag" and "TAG" hash alike; changing one fold
// alone would make lookups miss.
size_t NoCaseHash::operator()(std::string_view s) const noexcept {
  size_t h = 1469598103934665603ull;  // FNV-1a over upper-cased bytes
  for (char c : s) h = (h ^ static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)))) * 1099511628211ull;
  return h;
}

bool NoCaseEq::operator()(std::string_view a, std::string_view b) const noexcept {
  // Equal lengths also keep b[i] in range below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  // A negative char passed to toupper is undefined behaviour, hence the unsigned cast first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace zym
