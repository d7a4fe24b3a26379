// rbh_save_test.cpp -- a heap tree saved and restored through the host
// comes back whole: same shape, same answers, same order.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "maps/maph.hpp"
#include "maps/rbh_check.hpp"
#include "rbh_testing.hpp"

using namespace rbh_testing;

namespace {

// Keys ordered by the strings their heap variables hold, as the keyed data
// map orders its keys: an order that does not depend on HVIDs.
int string_compare(zym_hvid search, zym_hvid stored) {
  zym_heapvar* a = ZYM_HeapVarHashFind(search);
  zym_heapvar* b = ZYM_HeapVarHashFind(stored);
  if (a == nullptr || b == nullptr) ADD_FAILURE() << "a key heap variable is gone";
  return a == nullptr || b == nullptr ? 0 : ZYM_StrCmp(&a->var.value.s, &b->var.value.s);
}

std::string text_of(zym_hvid h) { return zym::host().deref(h).string(); }

std::string word(int i) { return std::string("w").append(std::to_string((i * 7919) % 1000)); }

// Walks the map; for each entry its key string and value integer.
std::vector<std::pair<std::string, int64_t>> contents(zym_hvid m) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (zym_hvid e = maphBegin(m); e != m; e = map_rbh_deref(e)->FLINK)
    out.emplace_back(text_of(maphKey(e)), zym::host().deref(maphData(e)).integer());
  return out;
}

TEST(RbhSave, ARestoredTreeAnswersAndWalksAsBefore) {
  zym::Host& host = zym::host();
  zym_hvid m = maphInit();
  for (int i = 0; i < 300; ++i)
    maphInsert(m, host.new_pointer(zym::Value::string(word(i))), host.new_pointer(zym::Value::long32(i)),
               string_compare);
  for (int i = 0; i < 300; i += 3)
    maphErase(maphFind(m, host.new_pointer(zym::Value::string(word(i))), string_compare));
  ASSERT_TRUE(map_rbh_check(m, string_compare).ok());

  // What every search answers before: found or not, and the key of the
  // node found (the next greater key when absent).
  std::vector<std::string> probes;
  for (int i = 0; i < 1100; i += 5) probes.push_back(std::string("w").append(std::to_string(i)));
  auto answers = [&](zym_hvid map) {
    std::vector<std::string> out;
    for (const std::string& p : probes) {
      int32_t found = -1;
      zym_hvid at = map_rbh_find_gkey_n(map, host.new_pointer(zym::Value::string(p)), string_compare, &found);
      out.push_back(std::to_string(found) + ":" + (at == map ? std::string("end") : text_of(maphKey(at))));
    }
    return out;
  };
  auto walk_before = contents(m);
  auto answers_before = answers(m);
  RbhCheckResult shape_before = map_rbh_check(m, string_compare);

  char path[] = "/tmp/rbh_save_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  host.set_var("TREE", zym::Value::ptr(m));
  host.save(path, {"TREE"});
  host.reset_session();
  ASSERT_EQ(host.restore(path), std::vector<std::string>{"TREE"});
  std::remove(path);

  zym_hvid restored = host.get_var("TREE").hvid();
  ASSERT_NE(restored, 0u);
  RbhCheckResult shape_after = map_rbh_check(restored, string_compare);
  ASSERT_TRUE(shape_after.ok()) << shape_after.problem;
  EXPECT_EQ(shape_after.leaves, shape_before.leaves);
  EXPECT_EQ(shape_after.black_height, shape_before.black_height);
  EXPECT_EQ(contents(restored), walk_before);
  EXPECT_EQ(answers(restored), answers_before);

  // The restored tree goes on working: insert, erase, free.
  maphInsert(restored, host.new_pointer(zym::Value::string("w0000")), 0, string_compare);
  maphErase(maphBegin(restored));
  EXPECT_TRUE(map_rbh_check(restored, string_compare).ok());
  maphFree(restored);
}

// A process that has made no node yet restores the tree: it finds the
// node structure through the restored records alone.
TEST(RbhSave, AnotherProcessRestoresTheTree) {
  zym::Host& host = zym::host();
  host.reset_session();
  zym_hvid m = maphInit();
  std::string expected = "50";
  std::vector<std::string> words;
  for (int i = 0; i < 50; ++i) words.push_back(word(i));
  for (const std::string& w : words) maphInsert(m, host.new_pointer(zym::Value::string(w)), 0, string_compare);
  for (zym_hvid e = maphBegin(m); e != m; e = map_rbh_deref(e)->FLINK) expected.append(" ").append(text_of(maphKey(e)));

  char path[] = "/tmp/rbh_peer_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  host.set_var("TREE", zym::Value::ptr(m));
  host.save(path, {"TREE"});
  std::string command = std::string(RBH_SAVE_PEER) + " '" + path + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(out, nullptr);
  std::string line;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, out.get()) != nullptr) line += buf;
  int status = pclose(out.release());
  std::remove(path);
  EXPECT_EQ(status, 0) << line;
  EXPECT_EQ(line, expected + "\n");
}

}  // namespace
