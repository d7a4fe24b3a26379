// save_crc.cpp -- the save file's checksum, CRC-32C: the processor's crc32
// instruction where it has one (three streams at once), tables otherwise.
// Both give the same value; the choice is made once, at the first use.
#include <array>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

#include "host/save_format.hpp"

namespace zym::save {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // Castagnoli, reflected

using Tables = std::array<std::array<uint32_t, 256>, 16>;

// tables[k][b]: the CRC of byte b followed by k zero bytes, so sixteen
// bytes fold in with sixteen lookups and no carried dependency between
// them (16 KiB of tables: they stay in the first-level cache).
constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b)
    for (size_t k = 1; k < 16; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

#if defined(__x86_64__)

// The instruction takes eight bytes in one cycle but gives its result three
// cycles later, so one stream leaves it idle two cycles in three. A block is
// cut into three lanes run side by side; the lanes' results are then joined
// by shifting the earlier ones over the bytes that follow them.
constexpr size_t kLane = 4096;

// Runs of the crc32 instruction over eight-byte words.
__attribute__((target("sse4.2"))) uint64_t crc_words(uint64_t c, const uint8_t* p, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    uint64_t w;
    std::memcpy(&w, p + 8 * i, 8);
    c = _mm_crc32_u64(c, w);
  }
  return c;
}

// The CRC state after kLane zero bytes, as four byte-indexed tables: the
// shift is linear in the state, so each table entry is the XOR of the
// shifted single bits of its byte.
struct LaneShift {
  std::array<std::array<uint32_t, 256>, 4> t{};

  __attribute__((target("sse4.2"))) LaneShift() {
    static const uint8_t zeros[kLane] = {};
    uint32_t bit[32];
    for (int i = 0; i < 32; ++i) bit[i] = static_cast<uint32_t>(crc_words(uint32_t{1} << i, zeros, kLane / 8));
    for (size_t k = 0; k < 4; ++k)
      for (uint32_t b = 0; b < 256; ++b) {
        uint32_t v = 0;
        for (size_t j = 0; j < 8; ++j)
          if (b & (1u << j)) v ^= bit[8 * k + j];
        t[k][b] = v;
      }
  }

  uint32_t operator()(uint32_t c) const {
    return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
  }
};

__attribute__((target("sse4.2"))) uint32_t hardware_update(uint32_t c, const uint8_t* p, size_t size) {
  if (size >= 3 * kLane) {
    static const LaneShift shift;
    while (size >= 3 * kLane) {
      uint64_t a = c, b = 0, d = 0;
      for (size_t i = 0; i < kLane; i += 8) {
        uint64_t wa, wb, wd;
        std::memcpy(&wa, p + i, 8);
        std::memcpy(&wb, p + kLane + i, 8);
        std::memcpy(&wd, p + 2 * kLane + i, 8);
        a = _mm_crc32_u64(a, wa);
        b = _mm_crc32_u64(b, wb);
        d = _mm_crc32_u64(d, wd);
      }
      c = shift(shift(static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^ static_cast<uint32_t>(d);
      p += 3 * kLane;
      size -= 3 * kLane;
    }
  }
  c = static_cast<uint32_t>(crc_words(c, p, size / 8));
  p += size & ~size_t{7};
  for (size &= 7; size > 0; --size) c = _mm_crc32_u8(c, *p++);
  return c;
}

bool has_instruction() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
}

#endif

}  // namespace

namespace crc_paths {

uint32_t software(uint32_t c, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  const auto& t = kTables;
  while (size >= 16) {
    uint32_t w0 = load_u32(p) ^ c, w1 = load_u32(p + 4), w2 = load_u32(p + 8), w3 = load_u32(p + 12);
    c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^
        t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^ t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^
        t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^ t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^
        t[0][w3 >> 24];
    p += 16;
    size -= 16;
  }
  while (size-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

bool hardware_available() {
#if defined(__x86_64__)
  static const bool has = has_instruction();
  return has;
#else
  return false;
#endif
}

uint32_t hardware(uint32_t c, const void* data, size_t size) {
#if defined(__x86_64__)
  if (hardware_available()) return hardware_update(c, static_cast<const uint8_t*>(data), size);
#endif
  return software(c, data, size);
}

}  // namespace crc_paths

Crc32c& Crc32c::update(const void* data, size_t size) {
  state_ = crc_paths::hardware(state_, data, size);
  return *this;
}

uint32_t crc32c(const void* data, size_t size) { return Crc32c{}.update(data, size).value(); }

void encode_header(const Header& h, uint8_t out[kHeaderSize]) {
  std::memcpy(out, kMagic, sizeof kMagic);
  store_u32(out + 8, h.version);
  store_u32(out + 12, h.flags);
  store_u64(out + 16, h.body_size);
  store_u32(out + 24, h.body_crc);
  store_u32(out + kHeaderCrcOffset, crc32c(out, kHeaderCrcOffset));
}

}  // namespace zym::save
