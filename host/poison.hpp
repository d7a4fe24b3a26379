// poison.hpp -- marking host-owned memory that nothing may touch, so that
// AddressSanitizer reports a stray read or write; no-ops in other builds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZYM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define ZYM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ZYM_POISON(p, n) ((void)(p), (void)(n))
#define ZYM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif
