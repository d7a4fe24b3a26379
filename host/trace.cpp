// trace.cpp -- the message trace: while it is on, the module reports each
// step of every send (ZYM_TraceStep) and the host writes one indented line
// per step: the send, each handler walked, the one that scoped the message
// or that none did, each behaviour run, and an error where one unwound.
// Sends made by a behaviour nest under the line of the behaviour.
#include <cstdio>
#include <functional>
#include <string>

#include "host/embed.hpp"
#include "host/thread.hpp"

int ZYM_TraceActive = 0;

namespace zym {

namespace {

struct Tracer {
  std::function<void(const std::string&)> sink;  // none: standard error
  int depth = 0;  // sends open, counted also while off, so a trace turned on mid-send lines up
};

Tracer& tracer() {
  static Tracer t;
  return t;
}

std::string object_text(zym_hvid h) {
  std::string cls = host().class_of(h);
  return (cls.empty() ? std::string("gone") : cls) + " #" + std::to_string(h);
}

std::string message_text(zym_hvid ident) {
  try {
    return "\"" + host().deref(ident).string() + "\"";
  } catch (const Error&) {
    return "identifier #" + std::to_string(ident);
  }
}

void emit(int indent, const std::string& text) {
  Tracer& t = tracer();
  std::string line = std::string(static_cast<size_t>(indent), ' ') + text;
  try {
    if (t.sink) {
      t.sink(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  } catch (...) {
    // A sink that fails loses its line; the send it reports goes on.
  }
}

}  // namespace

void Host::trace(bool on, std::function<void(const std::string& line)> sink) {
  host_thread_only();
  tracer().sink = on ? std::move(sink) : nullptr;
  ZYM_TraceActive = on ? 1 : 0;
}

bool Host::tracing() const {
  host_thread_only();
  return ZYM_TraceActive != 0;
}

}  // namespace zym

// A send at nesting depth d writes its line at 6d, its steps at 6d + 2;
// a behaviour's own sends then sit under its line (6d + 4) at 6(d + 1).
extern "C" void ZYM_TraceStep(int step, zym_hvid subject, zym_hvid message) {
  using namespace zym;
  Tracer& t = tracer();
  if (step == ZYM_TRACE_SEND) ++t.depth;
  int at = 6 * (t.depth - 1);
  bool ends = step == ZYM_TRACE_DONE || step == ZYM_TRACE_DROPPED || step == ZYM_TRACE_UNWOUND;
  if (ends && t.depth > 0) --t.depth;
  if (!ZYM_TraceActive || at < 0) return;
  switch (step) {
    case ZYM_TRACE_SEND: emit(at, "send " + message_text(message)); break;
    case ZYM_TRACE_PASSED: emit(at + 2, object_text(subject) + ": not scoped here"); break;
    case ZYM_TRACE_SCOPED: emit(at + 2, object_text(subject) + ": scoped here"); break;
    case ZYM_TRACE_RUN: emit(at + 4, "run " + object_text(subject)); break;
    case ZYM_TRACE_DROPPED: emit(at + 2, "no handler scopes it: dropped"); break;
    case ZYM_TRACE_UNWOUND: emit(at + 2, "unwound by an error"); break;
    default: break;
  }
}
