// query_peer.cpp -- the other process of the query save test: a
// host program that builds a chain of two handlers answering a query, asks
// it once, and saves everything to a file for the test to restore.
//
//   query_peer FILE
#include <iostream>
#include <string>
#include <vector>

#include "host/embed.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: query_peer FILE\n";
    return 2;
  }
  using zym::Value;
  zym::Host& h = zym::host();
  try {
    if (h.load_module(ZYM_MODULE_PATH) != 1) return 1;
    zym_hvid holder = h.create("ZYMFWMESSAGEHANDLER");
    zym_hvid first = h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(holder)}});
    std::vector<Value> objects = {Value::objref(first), Value::objref(holder)};
    for (int32_t price : {10, 20})
      objects.push_back(Value::objref(h.create("ZYMFWQUERYBEHAV", {{"HANDLER", Value::objref(holder)},
                                                                   {"MESSAGESTRING", Value::string("price?")},
                                                                   {"SCOPE", Value::long32(1)},
                                                                   {"REGISTER", Value::long32(1)},
                                                                   {"RESPONSE", Value::long32(price)}})));
    zym_hvid query =
        h.create("ZYMFWQUERY", {{"HANDLER", Value::objref(first)}, {"MESSAGESTRING", Value::string("price?")}});
    objects.push_back(Value::objref(query));
    if (h.call_method(query, "SENDQUERY") != Value::long32(20)) {
      std::cerr << "query_peer: the query was not answered\n";
      return 1;
    }
    h.set_var("CHAIN", Value::array(zym::Type::ObjRef, objects));
    h.save(argv[1], {"CHAIN"});
  } catch (const zym::Error& e) {
    std::cerr << "query_peer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
