// ds_map_model_test.cpp -- ZYMDSMAP against std::map over random sequences
// of INSERT, REMOVE, GETDATA, KEYEXISTS and GETKEYS, checked after every
// step: the answer, the size, and the heap variables the map holds.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/ds/ds_testing.hpp"

namespace {

using namespace ds_testing;

// Few short keys, so that inserting present keys and removing absent ones
// happen often; "" and bytes above 0x7f test the order's edges.
std::string random_key(std::mt19937& rng) {
  static const char alphabet[] = {'a', 'b', 'B', ' ', '\xe9'};
  std::string k;
  for (int n = static_cast<int>(rng() % 4); n > 0; --n) k += alphabet[rng() % sizeof alphabet];
  return k;
}

Value random_value(std::mt19937& rng, zym_hvid some_object) {
  int32_t n = static_cast<int32_t>(rng() % 1000) - 500;
  switch (rng() % 8) {
    case 0: return Value::long32(n);
    case 1: return Value::real(n / 8.0);
    case 2: return Value::string("v" + std::to_string(n));
    case 3: return Value::byte(static_cast<uint8_t>(n & 0xff));
    case 4: return Value::array(Type::Long, {Value::long32(n), Value::long32(-n)});
    case 5: return Value::array(Type::String, {Value::string("s"), Value::string(std::to_string(n))});
    case 6: return Value::structure("", {{"N", Value::long32(n)}, {"TEXT", Value::string("t")}});
    default: return Value::objref(some_object);
  }
}

TEST(DsMapModel, RandomOperationsAgreeWithStdMapAfterEveryStep) {
  std::mt19937 rng(20261224);
  Map m;
  std::map<std::string, Value> model;
  size_t base = heap_vars() - map_heap_vars(0);

  for (int step = 0; step < 4000; ++step) {
    std::string key = random_key(rng);
    unsigned op = static_cast<unsigned>(rng() % 10);
    SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " key '" + key + "'");
    if (op < 4) {
      Value v = random_value(rng, m.obj);
      m.insert(key, v);
      model[key] = v;
    } else if (op < 6) {
      m.remove(key);
      model.erase(key);
    } else if (op < 8) {
      auto it = model.find(key);
      Value got = m.data(key);
      if (it == model.end()) {
        EXPECT_TRUE(got.is_undef());
      } else {
        EXPECT_EQ(got, it->second);
      }
    } else if (op < 9) {
      EXPECT_EQ(m.exists(key), Value::byte(model.count(key) ? 1 : 0));
    } else {
      std::vector<std::string> want;
      for (const auto& entry : model) want.push_back(entry.first);
      ASSERT_EQ(m.key_list(), want);
    }
    ASSERT_EQ(m.size(), static_cast<int64_t>(model.size()));
    ASSERT_EQ(heap_vars(), base + map_heap_vars(model.size()));
  }
  fixture::host().destroy(m.obj);
  EXPECT_EQ(heap_vars(), base - 1);
}

}  // namespace
