// messages.cpp -- the ZYM_Message* operations: host messages by code,
// module message blocks, and the "value of the wrong kind" reports.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/errors.hpp"
#include "host/message_block.hpp"
#include "host/runtime.hpp"

namespace zym {

namespace {

// Formats a module's free text. Only one integer conversion (d i u x X o,
// with flags, width and precision) is filled, from the one number the
// caller may pass; any other conversion is shown as written, so a format
// never makes the host read an argument that was not passed.
std::string free_text(const char* format, va_list ap) {
  if (!format) return "(no text)";
  std::string out;
  bool used = false;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    const char* q = p + 1;
    while (*q && std::strchr("-+ #0", *q)) ++q;
    while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    if (*q == '.') {
      ++q;
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    }
    while (*q == 'l' || *q == 'h') ++q;  // the number is 32 bits whatever the length says
    if (!used && *q && std::strchr("diuxXo", *q)) {
      std::string conversion;
      for (const char* s = p; s < q; ++s)
        if (*s != 'l' && *s != 'h') conversion += *s;
      conversion += *q;
      unsigned n = va_arg(ap, unsigned);
      char buf[64];
      if (std::strchr("di", *q)) std::snprintf(buf, sizeof buf, conversion.c_str(), static_cast<int>(n));
      else std::snprintf(buf, sizeof buf, conversion.c_str(), n);
      out += buf;
      used = true;
      p = q;
      continue;
    }
    out += *p;  // shown as written
  }
  return out;
}

const char* text_or(const char* s, const char* fallback) { return s ? s : fallback; }

}  // namespace

}  // namespace zym

using namespace zym;

extern "C" {

zym_message_block* ZYM_MessageDefineBlock(const char* name, int count, const zym_message_def* table) {
  Runtime& R = rt();
  if (R.faults.refuse_message_blocks) return nullptr;
  if (!name || !*name || count < 0 || (count > 0 && !table)) return nullptr;
  auto block = std::make_unique<zym_message_block>();
  block->name = name;
  for (int i = 0; i < count; ++i) {
    if (!table[i].name || !table[i].text) return nullptr;
    block->messages.emplace_back(table[i].name, table[i].text);
  }
  R.blocks.push_back(std::move(block));
  return R.blocks.back().get();
}

void ZYM_Message(int code, int action, ...) {
  va_list ap;
  va_start(ap, action);
  std::string text;
  switch (code) {
    case ZYM_MSG_NOT_STRING:
      text = std::string(text_or(va_arg(ap, const char*), "(unnamed)")) + ": a string is required";
      break;
    case ZYM_MSG_NOT_OBJREF:
      text = std::string(text_or(va_arg(ap, const char*), "(unnamed)")) + ": an object reference is required";
      break;
    case ZYM_MSG_WRONG_CLASS: {
      const char* role = text_or(va_arg(ap, const char*), "value");
      const char* cls = text_or(va_arg(ap, const char*), "(unnamed)");
      text = std::string("the ") + role + " is not an object of class " + cls + " or of a class inheriting it";
      break;
    }
    case ZYM_MSG_FREE_TEXT: {
      const char* format = va_arg(ap, const char*);
      text = free_text(format, ap);
      break;
    }
    default: text = "host message " + std::to_string(code); break;
  }
  va_end(ap);
  report(action, code, std::move(text));
}

void ZYM_MessageFromBlock(const zym_message_block* block, int code, int action) {
  if (!block) {
    report(action, err::BadBlock, "a message from no block (code " + std::to_string(code) + ")");
    return;
  }
  long index = -static_cast<long>(code);
  if (code > 0 || index >= static_cast<long>(block->messages.size())) {
    report(action, err::BadBlock, "block " + block->name + " has no message " + std::to_string(code));
    return;
  }
  if (action == ZYM_ACT_UNWIND) raise_in_block(block->name, code, block->messages[static_cast<size_t>(index)].second);
}

void ZYM_MessageVE_REQSTR(const zym_var* v, int action) {
  report(action, err::NotString, "a string is required (got " + describe_var(v) + ")");
}

void ZYM_MessageVE_REQPTR(const zym_var* v, int action) {
  report(action, err::NotPointer, "a pointer is required (got " + describe_var(v) + ")");
}

void ZYM_MessageVE_REQOBJREF(const zym_var* v, int action) {
  report(action, err::NotObjRef, "an object reference is required (got " + describe_var(v) + ")");
}

void ZYM_MessageVE_NOTSCALAR(const zym_var* v, int action) {
  report(action, err::NotScalar, "a scalar is required (got " + describe_var(v) + ")");
}

}  // extern "C"
