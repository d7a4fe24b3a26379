// save_testing.hpp -- helpers for the save tests: building save files by
// hand (bodies with a correct header, so that a test reaches the reader's
// checks behind the checksum), and a snapshot of what a session holds, to
// show that a refused restore changed nothing.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/embed.hpp"
#include "host/runtime.hpp"
#include "host/save_format.hpp"

namespace savetest {

using Bytes = std::vector<uint8_t>;

// A body in the making; file() wraps it in a valid header.
struct Body {
  Bytes bytes;
  Body& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Body& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Body& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
  Body& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
  Body& text(std::string_view s) {
    u32(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  // A value header: type code and variable flags.
  Body& value(uint8_t type, uint8_t flags = 0) { return u8(type).u8(flags); }
  Bytes file(uint32_t version = zym::save::kVersion) const {
    zym::save::Header h;
    h.version = version;
    h.body_size = bytes.size();
    h.body_crc = zym::save::crc32c(bytes.data(), bytes.size());
    Bytes out(zym::save::kHeaderSize);
    zym::save::encode_header(h, out.data());
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  }
};

// Recomputes the header of a file whose body was changed.
inline void reseal(Bytes& file) {
  using namespace zym::save;
  Header h;
  h.body_size = file.size() - kHeaderSize;
  h.body_crc = crc32c(file.data() + kHeaderSize, file.size() - kHeaderSize);
  encode_header(h, file.data());
}

inline Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// What a refused restore must leave as it was (live strings included: the
// strings of staged values are made before the restore can fail).
struct Snapshot {
  size_t heap_vars, held, temporaries, blocks, strings;
  zym_hvid next;
  std::map<std::string, zym::Value> vars;
  bool operator==(const Snapshot&) const = default;
};

inline void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << "{heap " << s.heap_vars << " (held " << s.held << "), temporaries " << s.temporaries << ", blocks " << s.blocks
      << ", strings " << s.strings << ", next HVID " << s.next << ", variables";
  for (const auto& [name, v] : s.vars) *os << " " << name << " = " << v.describe();
  *os << "}";
}

inline Snapshot snapshot() {
  zym::Host& h = zym::host();
  zym::Stats s = h.stats();
  Snapshot out{s.heap_vars, s.held_heap_vars, s.temporaries, s.memory_blocks(), zym::rt().strings.live(), h.next_hvid(),
               {}};
  for (const std::string& n : h.var_names()) out.vars[n] = h.get_var(n);
  return out;
}

}  // namespace savetest
