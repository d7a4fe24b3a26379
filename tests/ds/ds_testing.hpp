// ds_testing.hpp -- what the keyed data map's tests share: the host with
// the module library loaded, a ZYMDSMAP driven through its methods, and a
// walk over the map's records as the host holds them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/embed.hpp"
#include "tests/module/module_fixture.hpp"

namespace ds_testing {

using zym::Arg;
using zym::Type;
using zym::Value;

// One ZYMDSMAP object and its methods, called by name through the host.
struct Map {
  zym::Host& h = fixture::host();
  zym_hvid obj = h.create("ZYMDSMAP");

  void insert(const std::string& key, const Value& v) { h.call_method(obj, "INSERT", {Value::string(key), v}); }
  void remove(const std::string& key) { h.call_method(obj, "REMOVE", {Value::string(key)}); }
  Value data(const std::string& key) { return h.call_method(obj, "GETDATA", {Value::string(key)}); }
  Value exists(const std::string& key) { return h.call_method(obj, "KEYEXISTS", {Value::string(key)}); }
  int64_t size() { return h.call_method(obj, "GETSIZE").integer(); }
  Value keys() { return h.call_method(obj, "GETKEYS"); }

  // The keys GETKEYS gives, as plain strings (none for the empty scalar).
  std::vector<std::string> key_list() {
    Value k = keys();
    std::vector<std::string> out;
    if (!k.is_array()) {
      EXPECT_EQ(k, Value::string("")) << "an empty map gives the scalar empty string";
      return out;
    }
    for (const Value& e : k.elements()) out.push_back(e.string());
    return out;
  }

  zym_hvid the_map() const { return h.field(obj, "THE_MAP").hvid(); }

  // For each entry in walk order, the HVIDs of its key and value heap
  // variables, read from the records the way a host program sees them.
  std::vector<std::pair<zym_hvid, zym_hvid>> entries() const {
    std::vector<std::pair<zym_hvid, zym_hvid>> out;
    zym_hvid head = the_map();
    for (zym_hvid e = link(head, "FLINK"); e != head; e = link(e, "FLINK"))
      out.emplace_back(link(e, "KEY"), link(e, "VAL"));
    return out;
  }

  zym_hvid link(zym_hvid node, const char* tag) const { return h.deref(node).field(tag)->hvid(); }
};

inline size_t heap_vars() { return fixture::host().stats().heap_vars; }

// Heap variables a map of n entries holds besides its object: the head,
// and per entry a leaf, its key and value copies, and (for all but the
// first) one internal node.
inline size_t map_heap_vars(size_t n) { return n == 0 ? 1 : 4 * n; }

}  // namespace ds_testing
