// save_crc.cpp -- the save file's checksum: CRC-32, sixteen bytes a step.
#include <array>

#include "host/save_format.hpp"

namespace zym::save {
namespace {

using Tables = std::array<std::array<uint32_t, 256>, 16>;

// tables[k][b]: the CRC of byte b followed by k zero bytes, so sixteen
// bytes fold in with sixteen lookups and no carried dependency between
// them (16 KiB of tables: they stay in the first-level cache).
constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b)
    for (int k = 1; k < 16; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

Crc32& Crc32::update(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = state_;
  const auto& t = kTables;
  while (size >= 16) {
    uint32_t w0 = load_u32(p) ^ c, w1 = load_u32(p + 4), w2 = load_u32(p + 8), w3 = load_u32(p + 12);
    c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
        t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
        t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
        t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    p += 16;
    size -= 16;
  }
  while (size >= 8) {
    uint32_t lo = load_u32(p) ^ c;
    uint32_t hi = load_u32(p + 4);
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
        kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
        kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  state_ = c;
  return *this;
}

uint32_t crc32(const void* data, size_t size) { return Crc32{}.update(data, size).value(); }

void encode_header(const Header& h, uint8_t out[kHeaderSize]) {
  std::memcpy(out, kMagic, sizeof kMagic);
  store_u32(out + 8, h.version);
  store_u32(out + 12, h.flags);
  store_u64(out + 16, h.body_size);
  store_u32(out + 24, h.body_crc);
  store_u32(out + kHeaderCrcOffset, crc32(out, kHeaderCrcOffset));
}

}  // namespace zym::save
