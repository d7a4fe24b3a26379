// test_module.cpp -- a tiny loadable module: ZYM_Load registers one
// function that calls back into the host, so loading it proves the host's
// operations resolve from the process.
#include "module/zym_host.h"

namespace {
int resets = 0;

zym_var* twice(int, zym_var** argv) {
  zym_var* n = ZYM_CvtLng(1, argv);
  n->value.l *= 2;
  return n;
}

zym_var* reset_count(int, zym_var**) { return ZYM_GettmpLong(resets); }
}  // namespace

extern "C" __attribute__((visibility("default"))) int ZYM_Load(void) {
  static const zym_routine_def table[] = {
      {reinterpret_cast<void (*)(void)>(twice), "TESTMOD_TWICE", 1, 1, 0, nullptr},
      {reinterpret_cast<void (*)(void)>(reset_count), "TESTMOD_RESETS", 0, 0, 0, nullptr},
  };
  return ZYM_SysRtnAdd(table, 1, 2);
}

extern "C" __attribute__((visibility("default"))) void ZYM_ResetSession(void) { ++resets; }
