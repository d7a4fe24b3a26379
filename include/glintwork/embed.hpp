// glintwork/embed.hpp -- the embedding API, where a user looks for it:
// #include <glintwork/embed.hpp>. The same header as "host/embed.hpp".
#pragma once

#include "host/embed.hpp"
