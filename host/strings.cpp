// strings.cpp -- the string table (the ZYM_Str* operations over it are in
// runtime_strings.cpp).
#include "host/strings.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/errors.hpp"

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

// The descriptor of the string just put into free slot `sl`, now live.
zym_string StringTable::made(Slot& sl, uint32_t index) {
  sl.word = word_for(sl.gen(), &sl.text);
  ++live_;
  zym_string s{};
  s.kind = ZYM_STR_OWNED;
  s.length = static_cast<uint32_t>(sl.text.size());
  s.reserved = sl.gen();
  s.handle = index + 1;
  return s;
}

// The slot freed last takes the text when it has the room, as it has for
// the strings a call makes and releases again and again: nothing there
// allocates or can fail.
zym_string StringTable::make(std::string_view text) {
  if (!text.empty() && !free_.empty()) [[likely]] {
    const uint32_t index = free_.back();
    Slot& sl = slot(index);
    if (text.size() <= sl.text.capacity()) [[likely]] {
      free_.pop_back();
      sl.text.assign(text);
      return made(sl, index);
    }
  }
  return make_new(text);
}

void StringTable::add_free_slot() {
  // Room for every slot on the free list, so that a release never allocates.
  if (free_.capacity() <= made_) free_.reserve(std::max<size_t>(64, 2 * size_t{made_}));
  free_.push_back(new_slot());
}

zym_string StringTable::make_new(std::string_view text) {
  if (text.empty()) {
    zym_string s{};
    s.kind = ZYM_STR_OWNED;
    return s;
  }
  if (free_.empty()) add_free_slot();
  const uint32_t index = free_.back();
  free_.pop_back();
  Slot& sl = slot(index);
  try {
    sl.text.assign(text);
  } catch (...) {
    // The slot stays free (a new one is: generation 1, no text), rather
    // than neither free nor live and never used again.
    free_.push_back(index);
    throw;
  }
  return made(sl, index);
}

bool StringTable::release_rare(Slot& sl, uint32_t index, uint16_t gen) {
  --live_;
  sl.word = word_for(gen, nullptr);
  std::string().swap(sl.text);
  if (gen == 0) {
    ++retired_;
    return true;
  }
  free_.push_back(index);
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
  return used == live_ && retired == retired_ && used + free_.size() + retired_ == made_ && free_.capacity() >= made_;
}

}  // namespace zym
