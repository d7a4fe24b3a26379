// ds_map_core_test.cpp -- the keyed data map with the module's code linked
// in, to reach what the loaded library hides: a refused record creation in
// the middle of an INSERT, and the tree's own checker on the map.
#include <gtest/gtest.h>

#include <string>

#include "ds/ds_map.hpp"
#include "host/embed.hpp"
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

}  // namespace
