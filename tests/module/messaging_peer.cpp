// messaging_peer.cpp -- the other process of the messaging save test: a
// host program that builds a chain of handlers with behaviours and saves
// them, so the test restores them into a registry that never saw them.
//
//   messaging_peer FILE
//
// Saved as "objects", in this order: T (a handler without handler), H1
// (under T, scopes "ping"), H2 (under H1), b1 ("ping", under H1, held at
// H1), b2 ("ping", under H2, held at H1), b3 ("pong", no handler, held at
// this session's top-level handler, which is not saved), b4 ("ping", under
// H2, not registered). Exits 0 when the file was written.
#include <iostream>

#include "host/embed.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: messaging_peer FILE\n";
    return 2;
  }
  using zym::Value;
  try {
    zym::Host& h = zym::host();
    if (h.load_module(ZYM_MODULE_PATH) != 1) return 1;
    zym::RoutineDef execute;
    execute.name = "EXECUTE";
    execute.min_args = 1;
    execute.max_args = 2;
    execute.procedure = [](zym::Args&) {};
    h.define_class({"LOGBEHAV", "ZYMFWBEHAVIOR", {}, {execute}});
    auto handler = [&](zym_hvid parent) {
      return parent == 0 ? h.create("ZYMFWMESSAGEHANDLER")
                         : h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(parent)}});
    };
    auto behavior = [&](const char* message, zym_hvid parent, bool scope, bool reg) {
      std::vector<zym::Keyword> kw = {{"MESSAGESTRING", Value::string(message)},
                                      {"SCOPE", Value::long32(scope)},
                                      {"REGISTER", Value::long32(reg)}};
      if (parent != 0) kw.push_back({"HANDLER", Value::objref(parent)});
      return h.create("LOGBEHAV", kw);
    };
    zym_hvid t = handler(0), h1 = handler(t), h2 = handler(h1);
    zym_hvid b1 = behavior("ping", h1, true, true), b2 = behavior("ping", h2, false, true);
    zym_hvid b3 = behavior("pong", 0, false, true), b4 = behavior("ping", h2, false, false);
    std::vector<Value> objects;
    for (zym_hvid o : {t, h1, h2, b1, b2, b3, b4}) objects.push_back(Value::objref(o));
    h.set_var("objects", Value::array(zym::Type::ObjRef, objects));
    h.save(argv[1], {"objects"});
  } catch (const std::exception& e) {
    std::cerr << "messaging_peer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
