// no_case.hpp -- hashing and comparing names without regard to case, so a
// tag or name is found in whatever case it is given, and upper-casing one.
// Apart from structs.hpp so that the value types use them; defined in
// structs.cpp, where the definitions' lookups inline them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zym {

struct NoCaseHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept;
};
struct NoCaseEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

std::string upper(std::string_view s);

}  // namespace zym
