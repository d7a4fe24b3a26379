// strings.cpp -- the string table and the ZYM_Str* operations over it.
#include "host/strings.hpp"

#include <cstring>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

zym_string StringTable::make(std::string_view text) {
  zym_string s{};
  s.kind = ZYM_STR_OWNED;
  if (text.empty()) return s;
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.text.assign(text);
  slot.used = true;
  ++live_;
  s.length = static_cast<uint32_t>(text.size());
  s.reserved = slot.gen;
  s.handle = index + 1;
  return s;
}

const std::string* StringTable::lookup(const zym_string& s) const {
  if (s.handle == 0 || s.handle > slots_.size()) return nullptr;
  const Slot& slot = slots_[s.handle - 1];
  if (!slot.used || slot.gen != s.reserved) return nullptr;
  return &slot.text;
}

bool StringTable::release(const zym_string& s) {
  if (s.length == 0 || s.kind != ZYM_STR_OWNED) return true;
  if (!lookup(s)) return false;
  Slot& slot = slots_[s.handle - 1];
  slot.used = false;
  std::string().swap(slot.text);
  --live_;
  // A slot whose generation has run through its 16 bits is retired rather
  // than reused, so that no stale descriptor can ever match it again.
  if (++slot.gen == 0) {
    ++retired_;
    return true;
  }
  free_.push_back(s.handle - 1);
  return true;
}

bool StringTable::check() const {
  size_t used = 0;
  for (const Slot& s : slots_) used += s.used ? 1 : 0;
  return used == live_ && used + free_.size() + retired_ == slots_.size();
}

static const std::string kEmpty;

const std::string& string_text(const zym_string& s) {
  if (s.length == 0) return kEmpty;
  const std::string* text = rt().strings.lookup(s);
  if (!text)
    raise(err::StaleString,
          "stale string handle " + std::to_string(s.handle) + " (generation " + std::to_string(s.reserved) + ")");
  return *text;
}

zym_string string_dup(const zym_string& s) { return rt().strings.make(string_text(s)); }

}  // namespace zym

using namespace zym;

extern "C" {

void ZYM_StrStore(zym_string* s, const char* text) {
  *s = rt().strings.make(text ? std::string_view(text) : std::string_view());
}

void ZYM_StrDup(zym_string* s, int count) {
  for (int i = 0; i < count; ++i) s[i] = string_dup(s[i]);
}

void ZYM_StrDelete(zym_string* s, int count) {
  for (int i = 0; i < count; ++i) {
    if (!rt().strings.release(s[i]))
      raise(err::StaleString, "a string released twice or stale (handle " + std::to_string(s[i].handle) + ")");
    s[i] = zym_string{};
  }
}

int ZYM_StrCmp(const zym_string* a, const zym_string* b) {
  int c = string_text(*a).compare(string_text(*b));
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

zym_var* ZYM_StrToSTRING(const char* text) {
  zym_var* v = ZYM_Gettmp();
  v->type = ZYM_T_STRING;
  ZYM_StrStore(&v->value.s, text);
  return v;
}

const char* ZYM_StrText(const zym_string* s) { return string_text(*s).c_str(); }

}  // extern "C"
