// runtime_strings.cpp -- the ZYM_Str* operations, on the runtime's string
// table, and reading a descriptor's text.
#include <string>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

// Here rather than in strings.cpp: ZYM_StrDelete inlines it.
bool StringTable::release(const zym_string& s) {
  if (s.length == 0 || s.kind != ZYM_STR_OWNED) return true;
  if (lookup(s) == nullptr) return false;
  const uint32_t index = s.handle - 1;
  Slot& sl = slot(index);
  if (uint64_t* idents = ident_pages_[index >> ZYM_STR_PAGE_BITS]) idents[index & (kPageSize - 1)] = 0;
  // A slot whose generation has run through its 16 bits is retired rather
  // than reused, so that no stale descriptor can ever match it again.
  const auto gen = static_cast<uint16_t>(sl.gen() + 1);
  if (gen == 0 || sl.text.capacity() > kKeptRoom) [[unlikely]]
    return release_rare(sl, index, gen);
  --live_;
  sl.word = word_for(gen, nullptr);
  sl.text.clear();
  free_.push_back(index);  // room for every slot was made with it: allocates nothing
  return true;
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

const zym_strslot* const* ZYM_StrTable(void) { return rt().strings.pages(); }

}  // extern "C"
