// ds_map_save.hpp -- the map that the save test writes and its peer process
// reads back: which keys it holds and what each one's value is.
#pragma once

#include <string>

#include "host/embed.hpp"

namespace ds_save {

inline constexpr int kEntries = 100000;
inline constexpr const char* kVariable = "SAVED_DSMAP";

inline std::string key(int i) { return "k" + std::to_string(i); }

// Values of three kinds, so that arrays and strings travel too.
inline zym::Value value(int i) {
  switch (i % 3) {
    case 0: return zym::Value::long32(i);
    case 1: return zym::Value::string("v" + std::to_string(i));
    default: return zym::Value::array(zym::Type::Long, {zym::Value::long32(i), zym::Value::long32(-i)});
  }
}

}  // namespace ds_save
