// ds_map_core_test.cpp -- the keyed data map with the module's code linked
// in, to reach what the loaded library hides: a refused record creation in
// the middle of an INSERT, the tree's own checker on the map, and the
// stored keys a method's search compares with, against the heap map's
// search by dsMap_compare.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ds/ds_map.hpp"
#include "host/embed.hpp"
#include "maps/maph.hpp"
#include "maps/rbh.hpp"
#include "maps/rbh_check.hpp"
#include "module/zym_glintwork.hpp"
#include "tests/module/inprocess.hpp"

namespace {

using zym::Value;

TEST(DsMapCore, InsertWhoseRecordsAreRefusedLeavesMapAndHeapAsTheyWere) {
  zym::Host& h = inprocess::host();
  zym_hvid m = h.create("ZYMDSMAP");
  for (const char* k : {"b", "d", "f"}) h.call_method(m, "INSERT", {Value::string(k), Value::long32(1)});
  zym_hvid map = h.field(m, "THE_MAP").hvid();
  size_t heap = h.stats().heap_vars;

  for (long allowed : {0L, 1L}) {
    SCOPED_TRACE(allowed);
    map_rbh_fail_creation_after(allowed);
    EXPECT_THROW(h.call_method(m, "INSERT", {Value::string("c"), Value::string("new")}), zym::Error);
    map_rbh_fail_creation_after(-1);
    EXPECT_EQ(h.stats().heap_vars, heap) << "the key and value copies are given back";
    EXPECT_EQ(h.call_method(m, "KEYEXISTS", {Value::string("c")}), Value::byte(0));
    EXPECT_EQ(h.call_method(m, "GETSIZE"), Value::long32(3));
    RbhCheckResult r = map_rbh_check(map, dsMap_compare);
    EXPECT_TRUE(r.ok()) << r.problem;
  }
  h.call_method(m, "INSERT", {Value::string("c"), Value::string("new")});
  EXPECT_EQ(h.call_method(m, "GETDATA", {Value::string("c")}), Value::string("new"));
  EXPECT_TRUE(map_rbh_check(map, dsMap_compare).ok());
  h.destroy(m);
}

// Keys whose first difference falls before, at and after an 8-byte word
// boundary, prefixes of one another, the empty key and bytes above 0x7f.
const std::vector<std::string> kKeys = {"",
                                        "a",
                                        "ab",
                                        "abcdefg",
                                        "abcdefgh",
                                        "abcdefgi",
                                        "abcdefghi",
                                        "abcdefghij",
                                        "abcdefgh\x01",
                                        "abcdefgh\xff",
                                        "abcdefghijklmnopq",
                                        "abcdefghijklmnopr",
                                        "key00000000",
                                        "key00000001",
                                        "key10000000",
                                        "kez",
                                        "\x7f",
                                        "\x80",
                                        "\xff",
                                        "\xff\xff\xff\xff\xff\xff\xff\xfe",
                                        "\xff\xff\xff\xff\xff\xff\xff\xff"};

TEST(DsMapCore, KeysComeInByteOrderAcrossWordBoundaries) {
  zym::Host& h = inprocess::host();
  zym_hvid m = h.create("ZYMDSMAP");
  for (const std::string& k : kKeys) h.call_method(m, "INSERT", {Value::string(k), Value::string("v" + k)});
  std::vector<std::string> want = kKeys;
  std::sort(want.begin(), want.end());  // std::string orders by unsigned bytes
  Value keys = h.call_method(m, "GETKEYS");
  std::vector<std::string> got;
  for (const Value& e : keys.elements()) got.push_back(e.string());
  EXPECT_EQ(got, want);
  for (const std::string& k : kKeys) {
    EXPECT_EQ(h.call_method(m, "GETDATA", {Value::string(k)}), Value::string("v" + k)) << k;
    EXPECT_EQ(h.call_method(m, "KEYEXISTS", {Value::string(k + "\x01")}),
              Value::byte(std::binary_search(want.begin(), want.end(), k + "\x01") ? 1 : 0))
        << k;
  }
  EXPECT_TRUE(map_rbh_check(h.field(m, "THE_MAP").hvid(), dsMap_compare).ok());
  h.destroy(m);
}

// The stored keys the heap map's search by dsMap_compare compares a probe
// with, in order.
struct Recording {
  zym_hvid probe;
  std::vector<zym_hvid> seen;
};

int record_compare(const void* search, zym_hvid stored) {
  auto* r = static_cast<Recording*>(const_cast<void*>(search));
  r->seen.push_back(stored);
  return dsMap_compare(r->probe, stored);
}

// A method's search compares with exactly the stored keys the heap map's
// search by dsMap_compare compares with: each stored key in turn is made a
// number, which a comparison with it reports, and every probe reports
// exactly when that key is among those. A search's comparisons lie on one
// path down the tree, so the same keys also come in the same order.
TEST(DsMapCore, MethodsCompareWithTheKeysTheHeapMapsSearchComparesWith) {
  zym::Host& h = inprocess::host();
  zym_hvid m = h.create("ZYMDSMAP");
  for (const std::string& k : kKeys) h.call_method(m, "INSERT", {Value::string(k), Value::long32(1)});
  zym_hvid map = h.field(m, "THE_MAP").hvid();
  std::vector<std::pair<zym_hvid, std::string>> stored;
  for (zym_hvid e = maphBegin(map); e != map; e = map_rbh_deref(e)->FLINK) {
    zym_hvid key = maphKey(e);
    stored.emplace_back(key, h.deref(key).string());
  }
  std::vector<std::string> probes = kKeys;
  for (const std::string& k : kKeys) probes.push_back(k + "\x01");  // absent, between the keys
  probes.push_back("\xff\xff\xff\xff\xff\xff\xff\xff\xff");         // after every key

  size_t compared = 0;
  for (size_t p = 0; p < probes.size(); ++p) {
    const std::string& probe = probes[p];
    zym_var* text = ZYM_StrToSTRING(probe.c_str());
    Recording reference{dsMap_makeHeapVar(text), {}};
    ZYM_Deltmp(text);
    int32_t found = 0;
    maphSearch(map, record_compare, &reference, &found);
    dsMap_deleteHeapVar(reference.probe);
    compared += reference.seen.size();
    const char* method = p % 2 == 0 ? "GETDATA" : "KEYEXISTS";
    for (const auto& [key, key_text] : stored) {
      SCOPED_TRACE(std::string(method) + " '" + probe + "', stored key '" + key_text + "'");
      bool wanted = std::find(reference.seen.begin(), reference.seen.end(), key) != reference.seen.end();
      h.assign(key, Value::long32(5));
      bool reported = false;
      try {
        h.call_method(m, method, {Value::string(probe)});
      } catch (const zym::Error& e) {
        reported = std::string(e.what()).find("a string is required") != std::string::npos;
      }
      h.assign(key, Value::string(key_text));
      EXPECT_EQ(reported, wanted);
    }
  }
  EXPECT_GT(compared, 3 * probes.size());  // searches that go down the tree
  h.destroy(m);
}

}  // namespace
