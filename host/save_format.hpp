// save_format.hpp -- the layout of a save file: its header, its sections and
// the codes they use, the checksum, and little-endian encoding helpers.
//
// docs/save-format.md describes the format field by field; this header and
// that page change together. Everything here is independent of the heap, so
// the writer, the reader and the tests share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "module/zym_host.h"

namespace zym::save {

// The first eight bytes of every save file. The high first byte and the
// CR LF pair catch a file that went through a text-mode copy.
inline constexpr char kMagic[8] = {'\x89', 'Z', 'Y', 'M', 'H', 'V', '\r', '\n'};
// Version 1 files used CRC-32; version 2 changed the checksum to CRC-32C,
// which the processor computes in hardware. Nothing reads version 1 files.
inline constexpr uint32_t kVersion = 2;

// Header: magic (8), version (u32), flags (u32, 0), body size (u64), body
// checksum (u32), header checksum (u32) over the 28 bytes before it.
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kHeaderCrcOffset = 28;

// Each section of the body opens with a four-character mark, so that a
// reader that lost its place says so at the next section.
inline constexpr uint32_t kDefinitionsMark = 0x46454453;  // "SDEF"
inline constexpr uint32_t kHeapMark = 0x50414548;         // "HEAP"
inline constexpr uint32_t kValuesMark = 0x534c4156;       // "VALS"
inline constexpr uint32_t kNamesMark = 0x454d414e;        // "NAME"

// Kinds of a structure definition.
inline constexpr uint8_t kDefAnonymous = 0;
inline constexpr uint8_t kDefRecord = 1;
inline constexpr uint8_t kDefClass = 2;

// Kind of a heap-table entry: the heap variable's kind (pointer or object,
// the host's type codes), or dangling (named by a reference, not alive when
// saved).
inline constexpr uint8_t kEntryDangling = 0;

// A reference in saved data is 0 (null) or 1 + the position of the heap
// variable it names in the file's heap table.
inline constexpr uint32_t kNullReference = 0;

// Variable flags a saved value may carry; the temporary bit never is.
inline constexpr uint8_t kSavedVarFlags = ZYM_V_ARRAY | ZYM_V_FILE | ZYM_V_STRUCT;

// Largest sizes a well-formed file may give; anything above is corrupt
// before it is compared with what is left of the file.
inline constexpr uint32_t kMaxNameLength = 4096;
// Elements of a structure that has no saved fields take no bytes, so what
// is left of the file cannot bound their count: this does.
inline constexpr uint32_t kMaxEmptyElements = 1u << 16;

// What a restore may allocate for a file of N bytes, counted before each
// allocation: kRestoreAllowanceBase + kRestoreAllowancePerByte * N. The
// counts a file gives are bounded by its size, but what they cost is not:
// a field saved as one byte may restore into a class of hundreds, and
// elements of a structure without saved fields take no bytes at all. A
// well-formed file costs a few times its size (a heap variable is a
// 128-byte record for at least 8 bytes of file).
inline constexpr uint64_t kRestoreAllowanceBase = uint64_t{64} << 20;
inline constexpr uint64_t kRestoreAllowancePerByte = 32;

// Bytes a scalar of host type `type` takes in a file (a string: its length
// word, the text follows); 0 for a type no scalar in a file has.
inline uint32_t encoded_size(int type) {
  switch (type) {
    case ZYM_T_BYTE: return 1;
    case ZYM_T_INT: return 2;
    case ZYM_T_LONG:
    case ZYM_T_STRING:
    case ZYM_T_PTR:
    case ZYM_T_OBJREF: return 4;
    case ZYM_T_DOUBLE:
    case ZYM_T_LONG64: return 8;
    default: return 0;
  }
}

// CRC-32C (the reflected Castagnoli polynomial 0x82F63B78, as iSCSI and
// ext4 use it). Crc32c{}.update(a).update(b).value() equals the checksum of
// a+b.
class Crc32c {
 public:
  Crc32c& update(const void* data, size_t size);
  uint32_t value() const { return ~state_; }

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

uint32_t crc32c(const void* data, size_t size);

// The two ways the checksum is computed, on a raw state (no inversions), so
// that tests can hold them to the same value: tables, and the processor's
// crc32 instruction (which falls back on the tables where it is missing).
namespace crc_paths {
uint32_t software(uint32_t state, const void* data, size_t size);
uint32_t hardware(uint32_t state, const void* data, size_t size);
bool hardware_available();
}  // namespace crc_paths

// Little-endian loads and stores; the format is little-endian on every
// machine.
inline void store_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void store_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t load_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t load_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load_u64(const uint8_t* p) { return uint64_t(load_u32(p)) | uint64_t(load_u32(p + 4)) << 32; }

// The header, decoded.
struct Header {
  uint32_t version = kVersion;
  uint32_t flags = 0;
  uint64_t body_size = 0;
  uint32_t body_crc = 0;
};

void encode_header(const Header& h, uint8_t out[kHeaderSize]);

// Message codes of the reports a failed save or restore gives.
inline constexpr int kSaveFailed = -1110;
inline constexpr int kRestoreFailed = -1111;

// A failure of the save machinery, before it reaches the embedding API as a
// zym::Error. `text` is complete: it names the file and the problem.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace zym::save
