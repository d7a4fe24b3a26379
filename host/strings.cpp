// strings.cpp -- the string table and the ZYM_Str* operations over it.
#include "host/strings.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/errors.hpp"
#include "host/runtime.hpp"

namespace zym {

// The directory is zeroed memory the system gives untouched (as are the
// pages), so a table with few strings costs only what it uses.
StringTable::StringTable()
    : pages_(static_cast<Slot**>(std::calloc(kPages, sizeof(Slot*)))),
      ident_pages_(static_cast<uint64_t**>(std::calloc(kPages, sizeof(uint64_t*)))) {
  if (pages_ == nullptr || ident_pages_ == nullptr) {
    std::free(pages_);
    std::free(ident_pages_);
    throw std::bad_alloc();
  }
}

StringTable::~StringTable() {
  for (uint32_t i = 0; i < made_; ++i) slot(i).~Slot();
  for (uint32_t p = 0; p < kPages; ++p) {
    std::free(pages_[p]);
    std::free(ident_pages_[p]);
  }
  std::free(pages_);
  std::free(ident_pages_);
}

void StringTable::cache_ident(const zym_string& s, zym_ident id) {
  if (!lookup(s)) return;
  uint64_t*& page = ident_pages_[(s.handle - 1) >> ZYM_STR_PAGE_BITS];
  if (page == nullptr) {
    page = static_cast<uint64_t*>(std::calloc(kPageSize, sizeof(uint64_t)));
    if (page == nullptr) return;  // a cache only: the name is resolved again next time
  }
  page[(s.handle - 1) & (kPageSize - 1)] = uint64_t{s.reserved} << 32 | id;
}

uint64_t StringTable::word_for(uint16_t gen, const std::string* text) {
  uint64_t address = text == nullptr ? 0 : reinterpret_cast<uintptr_t>(text->c_str());
  if (address > ZYM_STR_ADDRESS_MASK) address = 0;  // does not fit: modules ask ZYM_StrText
  return uint64_t{gen} << ZYM_STR_GEN_SHIFT | address;
}

uint32_t StringTable::new_slot() {
  uint32_t index = made_;
  if (index == UINT32_MAX) raise(err::OutOfMemory, "the string table is full");
  Slot*& page = pages_[index >> ZYM_STR_PAGE_BITS];
  if (page == nullptr) {
    page = static_cast<Slot*>(std::calloc(kPageSize, sizeof(Slot)));
    if (page == nullptr) raise(err::OutOfMemory, "no memory for the string table");
  }
  new (&page[index & (kPageSize - 1)]) Slot{word_for(1, nullptr), {}};
  ++made_;
  return index;
}

zym_string StringTable::make(std::string_view text) {
  zym_string s{};
  s.kind = ZYM_STR_OWNED;
  if (text.empty()) return s;
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = new_slot();
  }
  Slot& sl = slot(index);
  try {
    sl.text.assign(text);
  } catch (...) {
    // The slot stays free (a new one is: generation 1, no text), rather
    // than neither free nor live and never used again.
    free_.push_back(index);
    throw;
  }
  sl.word = word_for(sl.gen(), &sl.text);
  ++live_;
  s.length = static_cast<uint32_t>(text.size());
  s.reserved = sl.gen();
  s.handle = index + 1;
  return s;
}

const std::string* StringTable::lookup(const zym_string& s) const {
  if (s.handle == 0 || s.handle > made_) return nullptr;
  const Slot& sl = slot(s.handle - 1);
  if (sl.text.empty() || sl.gen() != s.reserved) return nullptr;
  return &sl.text;
}

bool StringTable::release(const zym_string& s) {
  if (s.length == 0 || s.kind != ZYM_STR_OWNED) return true;
  if (!lookup(s)) return false;
  Slot& sl = slot(s.handle - 1);
  --live_;
  if (uint64_t* idents = ident_pages_[(s.handle - 1) >> ZYM_STR_PAGE_BITS]) idents[(s.handle - 1) & (kPageSize - 1)] = 0;
  // A slot whose generation has run through its 16 bits is retired rather
  // than reused, so that no stale descriptor can ever match it again.
  uint16_t gen = static_cast<uint16_t>(sl.gen() + 1);
  sl.word = word_for(gen, nullptr);
  if (gen == 0 || sl.text.capacity() > kKeptRoom) {
    std::string().swap(sl.text);
  } else {
    sl.text.clear();
  }
  if (gen == 0) {
    ++retired_;
    return true;
  }
  free_.push_back(s.handle - 1);
  return true;
}

// What a string holds with no room of its own (its small-string buffer).
static const size_t kNoRoom = std::string().capacity();

bool StringTable::check() const {
  size_t used = 0, retired = 0;
  for (uint32_t i = 0; i < made_; ++i) {
    const Slot& sl = slot(i);
    bool live = !sl.text.empty();
    if (reinterpret_cast<const zym_strslot&>(sl).text != sl.word) return false;
    if (sl.word != word_for(sl.gen(), live ? &sl.text : nullptr)) return false;
    if (live) ++used;
    if (!live && sl.gen() == 0) ++retired;
    if (!live && sl.text.capacity() > (sl.gen() == 0 ? kNoRoom : kKeptRoom)) return false;
    if (const uint64_t* idents = ident_pages_[i >> ZYM_STR_PAGE_BITS]) {
      uint64_t e = idents[i & (kPageSize - 1)];
      if (e != 0 && (!live || (e >> 32) != sl.gen())) return false;
    }
  }
  for (uint32_t index : free_)
    if (index >= made_ || !slot(index).text.empty() || slot(index).gen() == 0) return false;
  return used == live_ && retired == retired_ && used + free_.size() + retired_ == made_;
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
