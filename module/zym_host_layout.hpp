// zym_host_layout.hpp -- the host's data as the module reads it in place,
// where the contract promises a layout: the heap-variable table, a
// structure heap variable that keeps its record in its own room, and the
// string table's slots. The fast paths of the class pattern, the trees and
// the data map read these without a call into the host; each falls back on
// the host's own operation for whatever the layout does not answer at once.
#pragma once

#include <cstdint>

#include "module/zym_host.h"

namespace host_layout {

// The host's heap-variable table (ZYM_HeapVarTable), fixed for the life of
// the process; null until the first lookup that asks the host for it.
inline zym_heapvar* const* heap_table = nullptr;

// The table, asked of the host the first time.
inline zym_heapvar* const* heap_table_asked() {
  if (heap_table == nullptr) [[unlikely]]
    heap_table = ZYM_HeapVarTable();
  return heap_table;
}

// The data of the structure record `hv` holds (null `hv` too), when it is
// of definition `def` and the host keeps it at the fixed place in its
// record: descriptor and data, told by comparing addresses, the definition
// read at its fixed place beside the array pointer instead of through it.
// Null otherwise, with no report: the caller asks the host.
inline void* own_room_data(const zym_heapvar* hv, const zym_structdef* def) {
  if (__builtin_expect(hv != nullptr && hv->var.type == ZYM_T_STRUCT, 1)) {
    auto* base = const_cast<char*>(reinterpret_cast<const char*>(hv));
    const auto* own = reinterpret_cast<const zym_array*>(base + ZYM_HV_DESC);
    if (__builtin_expect(hv->var.value.arr == own && own->def == def, 1)) return base + ZYM_HV_DATA;
  }
  return nullptr;
}

// Starts loading the record of `h` and its data, which the host keeps
// within ZYM_HV_SPAN bytes of its heap variable, without waiting for them.
inline void prefetch_record(zym_heapvar* const* table, zym_hvid h) {
  const char* hv = reinterpret_cast<const char*>(table[h]);
  __builtin_prefetch(hv);
  __builtin_prefetch(hv + ZYM_HV_SPAN / 2);
}

// The characters of the live string `s`, read from the host's string table
// in place; null when the table does not answer at once (a stale string
// among them), and the caller asks ZYM_StrText, which reports it.
// The second form takes the table's directory as ZYM_StrTable gave it,
// for a loop that holds it in a register.
inline const char* string_chars(const zym_string& s, const zym_strslot* const* pages) {
  uint32_t index = s.handle - 1;
  if (const zym_strslot* page = pages[index >> ZYM_STR_PAGE_BITS]; page != nullptr) [[likely]] {
    uint64_t word = page[index & (ZYM_STR_PAGE - 1)].text;
    if ((word >> ZYM_STR_GEN_SHIFT) == s.reserved && (word & ZYM_STR_ADDRESS_MASK) != 0) [[likely]]
      return reinterpret_cast<const char*>(word & ZYM_STR_ADDRESS_MASK);
  }
  return nullptr;
}
inline const char* string_chars(const zym_string& s) {
  static const zym_strslot* const* const pages = ZYM_StrTable();
  return string_chars(s, pages);
}

}  // namespace host_layout
