// main.cpp -- embeds the installed host, loads the installed module and
// sends a message to a behaviour that calls a routine of this program.
#include <iostream>

#include "host/embed.hpp"

int main() {
  zym::Host& h = zym::host();
  if (h.load_module(GLINTWORK_MODULE) == 0) return 1;
  std::cout << "loaded " << GLINTWORK_MODULE << "\n";
  h.define_procedure(
      "DELIVERED", [](zym::Args& args) { std::cout << args.get(0).string() << "\n"; }, 1, 1);
  zym_hvid handler = h.create("ZYMFWMESSAGEHANDLER");
  h.call_method(handler, "SCOPEMESSAGE", {zym::Value::string("note")});
  h.create("ZYMFWPROCBEHAV", {{"HANDLER", zym::Value::objref(handler)},
                              {"MESSAGESTRING", zym::Value::string("note")},
                              {"PROCEDURE", zym::Value::string("DELIVERED")},
                              {"REGISTER", zym::Value::long32(1)}});
  h.call_method(handler, "SENDMESSAGE", {zym::Value::string("note"), zym::Value::string("delivered")});
  return 0;
}
