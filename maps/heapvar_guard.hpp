// heapvar_guard.hpp -- a heap variable made for one operation and
// deleted again when an error unwinds out of it, unless the operation kept
// it (as a tree's new node, a map's entry, the registry's identifier).
#pragma once

#include "module/zym_host.h"

class HeapVarGuard {
 public:
  explicit HeapVarGuard(zym_hvid hvid) : hvid_(hvid) {}
  ~HeapVarGuard() {
    if (hvid_ != 0) ZYM_HeapVarDelete(hvid_, 0, 0);
  }
  HeapVarGuard(const HeapVarGuard&) = delete;
  HeapVarGuard& operator=(const HeapVarGuard&) = delete;

  zym_hvid get() const { return hvid_; }
  void keep() { hvid_ = 0; }

 private:
  zym_hvid hvid_;
};
