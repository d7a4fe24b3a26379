// usage_error.hpp -- the error a library function raises for a mistake in
// how it was called. Its own header, since the conversions and the handles
// raise it below the boundary that turns it into a Lua error.
#pragma once

#include <stdexcept>

namespace zymlua {

// A mistake in how a library function was called (a wrong argument type, a
// stale handle). Becomes a Lua string error "where: text".
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zymlua
