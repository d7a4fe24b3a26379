// first.cpp -- the README's first program in C++: a chain of two handlers,
// a lambda answering a message, and a send that says what happened. It
// includes only the installed header, so it builds against an installed
// glintwork as the README shows (GLINTWORK_MODULE given at build time).
#include <glintwork/embed.hpp>

#include <cstdio>

int main() {
  zym::Host& h = zym::host();
  h.load_module(GLINTWORK_MODULE);  // the module's file, as the CMake package or pkg-config gives it
  zym::Object window = h.make("ZYMFWMESSAGEHANDLER");
  zym::Object field = h.make("ZYMFWMESSAGEHANDLER", {{"HANDLER", zym::Value::objref(window.hvid())}});
  window.call("SCOPEMESSAGE", {zym::Value::string("save")});  // the window handles "save"
  h.on(window, "save", [](zym::Value& name) { std::printf("saving %s\n", name.string().c_str()); });
  zym::SendOutcome out = h.send(field, "save", zym::Value::string("notes.txt"));  // saving notes.txt
  std::printf("%d %d %u\n", out.handled, out.handler == window.hvid(), out.ran);  // 1 1 1
  std::printf("%d\n", h.send(field, "print").handled);                            // 0: nobody handles it
}
