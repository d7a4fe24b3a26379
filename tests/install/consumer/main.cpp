// main.cpp -- embeds the installed host, loads the installed module and
// runs one of its routines.
#include <iostream>

#include "host/embed.hpp"

int main() {
  zym::Host& h = zym::host();
  if (h.load_module(GLINTWORK_MODULE) == 0) return 1;
  std::cout << "loaded " << GLINTWORK_MODULE << "\n";
  zym_hvid obj = h.create("ZYMFWSAVEABLE");
  h.call_method(obj, "DORESTORE");
  std::cout << (h.field(obj, "ZYMFWSAVEABLE_TOP").real() == 1.0 ? "delivered\n" : "not delivered\n");
  h.destroy(obj);
  return 0;
}
