// fw_ident_index.cpp -- the identifier registry's hash index.
#include "fw/fw_ident_index.hpp"

#include <cassert>
#include <cstring>

#include "module/fw_x.hpp"

namespace {

// The key's characters are kept beside the entry: the host keeps a string's
// characters in place until that string changes or is released, and a key
// does neither while its entry lives. A probe then reads no key block, no
// map node, and asks the host nothing.
struct Slot {
  uint32_t hash;
  uint32_t length;
  const char* text;
  void* record;  // the entry's data; null: empty
};

constexpr const char* kLabel = "FW_Ident index";
constexpr size_t kFirstCapacity = 64;

Slot* g_slots = nullptr;
size_t g_capacity = 0;  // a power of two, or 0 without a block
size_t g_size = 0;

void remember(const Slot& slot) {
  g_identRecent[identRecent_slot({slot.text, slot.length})] = IdentRecent{slot.text, slot.length, slot.record};
}
void forget_recent() {
  for (IdentRecent& r : g_identRecent) r = IdentRecent{};
}

size_t next(size_t i) { return (i + 1) & (g_capacity - 1); }
size_t home(uint32_t hash) { return hash & (g_capacity - 1); }
// The last 1 to 7 bytes of a text of `size` bytes ending at `end`, in one
// word with no loop: a text of 8 bytes or more gives the 8 bytes before its
// end (overlapping the words already read), a shorter one two overlapping
// halves, or its first, middle and last bytes. Each covers every byte of
// the tail, so with the length mixed in equal words mean equal texts.
uint64_t tail_word(const char* end, size_t size, size_t tail) {
  if (size >= 8) {
    uint64_t w;
    std::memcpy(&w, end - 8, 8);
    return w;
  }
  const char* p = end - tail;
  if (tail >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, end - 4, 4);
    return uint64_t{a} << 32 | b;
  }
  auto byte = [](char c) { return uint64_t{static_cast<unsigned char>(c)}; };
  return byte(p[0]) << 16 | byte(p[tail / 2]) << 8 | byte(end[-1]);
}

// Eight bytes at a time, each word mixed in by a multiplication: message
// strings are short, and the library's hash is a call and about a hundred
// instructions for ten characters, where this is a few.
uint32_t hash_of(std::string_view text) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (i < text.size()) {
    const uint64_t w = tail_word(text.data() + text.size(), text.size(), text.size() - i);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 29;
  return static_cast<uint32_t>(h);
}

std::string_view key_text(MapEntry e) {
  const auto* key = static_cast<const zym_string*>(mapKey(e));
  return {fw_string_text(*key), key->length};
}

void place(const Slot& slot) {
  size_t i = home(slot.hash);
  while (g_slots[i].record != nullptr) i = next(i);
  g_slots[i] = slot;
}

}  // namespace

IdentRecent g_identRecent[kIdentRecent];

IdentText::IdentText(const zym_string& s) : text(fw_string_text(s), s.length), hash(hash_of(text)) {}

void* identIndex_find(const IdentText& t) {
  if (g_size == 0) return nullptr;
  for (size_t i = home(t.hash); g_slots[i].record != nullptr; i = next(i)) {
    const Slot& slot = g_slots[i];
    if (slot.hash == t.hash && slot.length == t.text.size() && fw_same_chars(slot.text, t.text.data(), slot.length)) {
      remember(slot);
      return slot.record;
    }
  }
  return nullptr;
}

void identIndex_reserve() {
  if ((g_size + 1) * 2 <= g_capacity) return;
  const size_t capacity = g_capacity == 0 ? kFirstCapacity : 2 * g_capacity;
  auto* slots = static_cast<Slot*>(ZYM_MemAlloc(capacity * sizeof(Slot), kLabel, ZYM_ACT_UNWIND));
  std::memset(static_cast<void*>(slots), 0, capacity * sizeof(Slot));
  Slot* old = g_slots;
  const size_t old_capacity = g_capacity;
  g_slots = slots;
  g_capacity = capacity;
  for (size_t i = 0; i < old_capacity; ++i)
    if (old[i].record != nullptr) place(old[i]);
  ZYM_MemFree(old, 0, 0);
}

void identIndex_insert(MapEntry entry, uint32_t hash) {
  assert((g_size + 1) * 2 <= g_capacity && "room is reserved first");
  std::string_view text = key_text(entry);
  assert(hash == hash_of(text) && "the hash of the key's own characters");
  const Slot slot{hash, static_cast<uint32_t>(text.size()), text.data(), mapData(entry)};
  place(slot);
  remember(slot);
  ++g_size;
}

void identIndex_erase(MapEntry entry) {
  forget_recent();
  size_t i = home(hash_of(key_text(entry)));
  while (g_slots[i].record != mapData(entry)) {
    assert(g_slots[i].record != nullptr && "the entry is in the index");
    i = next(i);
  }
  // Close the gap: a later slot of the same run moves back into it unless
  // its home lies cyclically in (i, j], where a probe would stop short.
  for (size_t j = next(i); g_slots[j].record != nullptr; j = next(j)) {
    size_t k = home(g_slots[j].hash);
    bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
    if (stays) continue;
    g_slots[i] = g_slots[j];
    i = j;
  }
  g_slots[i] = Slot{};
  --g_size;
}

void identIndex_free() {
  forget_recent();
  ZYM_MemFree(g_slots, 0, 0);
  g_slots = nullptr;
  g_capacity = 0;
  g_size = 0;
}

size_t identIndex_size() { return g_size; }

bool identIndex_consistent() {
  size_t counted = 0;
  for (size_t i = 0; i < g_capacity; ++i) {
    if (g_slots[i].record == nullptr) continue;
    ++counted;
    if (g_slots[i].hash != hash_of(std::string_view(g_slots[i].text, g_slots[i].length))) return false;
    for (size_t j = home(g_slots[i].hash); j != i; j = next(j))  // no gap before it in its run
      if (g_slots[j].record == nullptr) return false;
  }
  for (const IdentRecent& r : g_identRecent) {
    if (r.record == nullptr) continue;
    const std::string_view text(r.text, r.length);
    if (&r != &g_identRecent[identRecent_slot(text)] || g_capacity == 0) return false;
    size_t i = home(hash_of(text));
    while (g_slots[i].record != nullptr && g_slots[i].record != r.record) i = next(i);
    if (g_slots[i].record != r.record || g_slots[i].text != r.text || g_slots[i].length != r.length) return false;
  }
  return counted == g_size && g_size * 2 <= g_capacity;
}
