// keyword_args.hpp -- a caller's keywords as a routine entry receives
// them, and what processing them (ZYM_KWProcessByOffset) allocated for one
// call. Types only, which the runtime holds; keywords.cpp processes them.
#pragma once

#include <string>
#include <vector>

#include "module/zym_host.h"

// The caller's keywords, as a routine entry receives them: each a name as
// the caller wrote it and the caller's own variable.
struct zym_kwargs {
  struct Item {
    std::string name;
    zym_var* var;
  };
  std::vector<Item> items;
};

namespace zym {

// What ZYM_KWProcessByOffset allocated for one call (converted strings),
// released by ZYM_KWFree or at the end of the command.
struct KeywordAllocation {
  std::vector<zym_string> strings;
};

}  // namespace zym
