// bench_module.hpp -- what the messaging benchmarks share: the module loaded
// into the host, a behaviour class of the program whose EXECUTE adds the
// 32-bit integer it is handed to a sum, and the call a host program's
// SENDMESSAGE statement makes.
#pragma once

#include <cstdlib>

#include "host/embed.hpp"

namespace bench {

// Loads the module, ZYM_BENCH_MODULE's build when it names one (to measure
// another build with the same host and anchors, in one sitting), and
// defines BENCHBEHAVIOR, whose EXECUTE adds its data to `Sum`. False when
// the module did not load.
template <long long& Sum>
bool load_messaging_module() {
  zym::Host& h = zym::host();
  const char* path = std::getenv("ZYM_BENCH_MODULE");
  if (h.load_module(path != nullptr && *path != '\0' ? path : ZYM_MODULE_PATH) != 1) return false;
  zym::RoutineDef execute;
  execute.name = "EXECUTE";
  execute.min_args = 1;
  execute.max_args = 2;
  execute.procedure = [](zym::Args& args) {
    if (args.size() > 1) Sum += args.raw(1)->value.l;
  };
  h.define_class({"BENCHBEHAVIOR", "ZYMFWBEHAVIOR", {}, {execute}});
  return true;
}

// SENDMESSAGE of message object `message` with a named 32-bit integer 1:
// the method by its interned name, on the handler's validated record.
class SendCall {
 public:
  explicit SendCall(zym_hvid message) : send_(ZYM_IdentHash("SENDMESSAGE", 0, 0, ZYM_ACT_UNWIND)) {
    message_.type = ZYM_T_OBJREF;
    message_.value.hvid = message;
    data_.type = ZYM_T_LONG;
    data_.value.l = 1;
  }
  SendCall(const SendCall&) = delete;
  SendCall& operator=(const SendCall&) = delete;
  void operator()(zym_hvid handler) {
    ZYM_ObjCallMethod(ZYM_ACT_UNWIND, send_, ZYM_ObjValidate(handler, ZYM_ACT_UNWIND), 0, 2, args_, nullptr, 0, 0);
  }

 private:
  zym_ident send_;
  zym_var message_{};
  zym_var data_{};
  zym_var* args_[3] = {&message_, &data_, nullptr};
};

}  // namespace bench
