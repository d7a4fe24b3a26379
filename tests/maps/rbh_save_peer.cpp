// rbh_save_peer.cpp -- the other process of the heap tree's save tests:
// restores a file holding a tree under the name TREE, before this process
// has made any node of its own, checks it and prints one line: the number
// of entries and the keys in walk order, or what is wrong.
#include <cstdio>
#include <string>

#include "host/embed.hpp"
#include "maps/maph.hpp"
#include "maps/rbh_check.hpp"

namespace {

int string_compare(zym_hvid search, zym_hvid stored) {
  zym_heapvar* a = ZYM_HeapVarHashFind(search);
  zym_heapvar* b = ZYM_HeapVarHashFind(stored);
  return ZYM_StrCmp(&a->var.value.s, &b->var.value.s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    zym::Host& host = zym::host();
    host.restore(argv[1]);
    zym_hvid tree = host.get_var("TREE").hvid();
    RbhCheckResult r = map_rbh_check(tree, string_compare);
    if (!r.ok()) {
      std::printf("broken: %s\n", r.problem.c_str());
      return 1;
    }
    std::string line = std::to_string(maphSize(tree));
    for (zym_hvid e = maphBegin(tree); e != tree; e = map_rbh_deref(e)->FLINK)
      line += " " + host.deref(maphKey(e)).string();
    // The tree goes on working here: a new entry, then freeing it all.
    maphInsert(tree, host.new_pointer(zym::Value::string("zz")), 0, string_compare);
    if (!map_rbh_check(tree, string_compare).ok()) return 1;
    maphFree(tree);
    std::printf("%s\n", line.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}
