// ds_map_save_peer.cpp -- the other process of the keyed data map's save
// test: restores the file named on its command line, asks the restored map
// for every key and prints one line: "ok", the number of entries and of
// heap variables, or the first answer that differs.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/embed.hpp"
#include "tests/ds/ds_map_save.hpp"

using zym::Value;

namespace {

std::string check(zym::Host& h, zym_hvid m) {
  for (int i = 0; i < ds_save::kEntries; ++i) {
    Value k = Value::string(ds_save::key(i));
    if (h.call_method(m, "KEYEXISTS", {k}) != Value::byte(1)) return "missing " + ds_save::key(i);
    if (h.call_method(m, "GETDATA", {k}) != ds_save::value(i)) return "wrong value for " + ds_save::key(i);
  }
  if (h.call_method(m, "KEYEXISTS", {Value::string("k-absent")}) != Value::byte(0)) return "an absent key is found";
  std::vector<std::string> want;
  for (int i = 0; i < ds_save::kEntries; ++i) want.push_back(ds_save::key(i));
  std::sort(want.begin(), want.end());
  const Value keys = h.call_method(m, "GETKEYS");
  if (keys.elements().size() != want.size()) return "GETKEYS gives a different count";
  for (size_t i = 0; i < want.size(); ++i)
    if (keys.elements()[i].string() != want[i]) return "GETKEYS differs at " + want[i];
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    zym::Host& h = zym::host();
    if (h.load_module(ZYM_MODULE_PATH) != 1) return 2;
    h.restore(argv[1]);
    zym_hvid m = h.get_var(ds_save::kVariable).hvid();
    std::string problem = check(h, m);
    if (!problem.empty()) {
      std::printf("%s\n", problem.c_str());
      return 1;
    }
    long size = static_cast<long>(h.call_method(m, "GETSIZE").integer());
    long heap = static_cast<long>(h.stats().heap_vars);
    // The map goes on working here, and gives back everything.
    h.call_method(m, "INSERT", {Value::string("new"), Value::long32(1)});
    h.destroy(m);
    std::printf("ok %ld %ld %zu\n", size, heap, h.stats().heap_vars);
    return 0;
  } catch (const std::exception& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}
