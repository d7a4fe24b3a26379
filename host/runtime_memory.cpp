// runtime_memory.cpp -- ZYM_MemAlloc / ZYM_MemFree, on the runtime's
// labelled memory and its faults.
#include <string>

#include "host/errors.hpp"
#include "host/runtime.hpp"

using namespace zym;

extern "C" {

void* ZYM_MemAlloc(size_t size, const char* label, int action) {
  Runtime& R = rt();
  void* p = nullptr;
  bool refused = R.faults.fail_alloc_after >= 0 && R.allocs_since_faults >= R.faults.fail_alloc_after;
  if (!refused) p = R.memory.alloc(size, label);
  if (!p) {
    report(action, err::OutOfMemory,
           "no memory for " + std::to_string(size) + " bytes" + (label ? std::string(" (") + label + ")" : ""));
    return nullptr;
  }
  ++R.allocs_since_faults;
  return p;
}

void ZYM_MemFree(void* block, int options, int action) {
  (void)options;
  if (!block) return;
  // A block the host did not hand out (or freed twice) is reported, never
  // passed to the system allocator.
  if (!rt().memory.free(block))
    report(action, err::OutOfMemory, "a block freed that the host did not allocate or already freed");
}

}  // extern "C"
