// ds_map_save_test.cpp -- a map of many entries saved here and restored in
// another process (ds_map_save_peer) answers every key as before.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "tests/ds/ds_map_save.hpp"
#include "tests/ds/ds_testing.hpp"

namespace {

using namespace ds_testing;

std::string run_peer(const std::string& path) {
  std::string command = std::string(DS_SAVE_PEER) + " " + path;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  int status = pclose(p);
  return out + (status == 0 ? "" : "(exit status " + std::to_string(status) + ")");
}

TEST(DsMapSave, RestoredInAnotherProcessItAnswersEveryKeyAsBefore) {
  zym::Host& h = fixture::host();
  Map m;
  for (int i = 0; i < ds_save::kEntries; ++i) m.insert(ds_save::key(i), ds_save::value(i));
  ASSERT_EQ(m.size(), ds_save::kEntries);

  std::string path = testing::TempDir() + "ds_map_save_" + std::to_string(getpid()) + ".sav";
  h.set_var(ds_save::kVariable, Value::objref(m.obj));
  h.save(path, {ds_save::kVariable});
  h.delete_var(ds_save::kVariable);
  std::string answer = run_peer(path);
  std::remove(path.c_str());

  // Every entry, and nothing but the object and its map came with it; all
  // of it is given back when the restored object is destroyed.
  const size_t heap = 1 + map_heap_vars(ds_save::kEntries);
  EXPECT_EQ(answer, "ok " + std::to_string(ds_save::kEntries) + " " + std::to_string(heap) + " 0\n");
  h.destroy(m.obj);
}

}  // namespace
