// command_inspect.cpp -- the listing of zym --inspect: the file's header
// facts, its named roots, then every heap variable, one line each, with
// references as the HVIDs the file was saved with.
#include "lua/command_inspect.hpp"

#include <cstdio>
#include <string>

#include "host/embed.hpp"

namespace zymcmd {

namespace {

// Loads the whole description of a save file from the host first and formats it for standard
// output afterwards, so a file the host rejects with a zym::Error produces no partial listing.
// heap_line builds the text for one heap variable and hands an object's value to object_text,
// which writes its fields in stored order; other values are written by describe().
std::string object_text(const zym::Value& v) {
  std::string out = "class " + v.struct_name() + " {";
  for (size_t i = 0; i < v.fields().size(); ++i)
    out += (i ? ", " : "") + v.fields()[i].tag + ": " + v.fields()[i].value.describe();
  return out + "}";
}

std::string heap_line(const zym::SavedHeapVar& h) {
  std::string line = "  " + std::to_string(h.hvid);
  // Returns before the flags and the value are looked at, so such an entry shows only its number
  // and this note.
  if (h.kind == zym::Type::Undef) return line + " dangling (named by a reference, gone when saved)";
  line += h.kind == zym::Type::ObjRef ? " object" : " pointer";
  if (h.flags & ZYM_HV_HELD) line += ", held by a module";
  return line + ": " + (h.kind == zym::Type::ObjRef ? object_text(h.value) : h.value.describe());
}

}  // namespace

int inspect_file(const std::string& path) {
  zym::SaveFileInfo info;
  try {
    info = zym::host().inspect(path);
  } catch (const zym::Error& e) {
    std::fprintf(stderr, "zym: %s\n", e.what());
    return 1;
  }
  // Eight hex digits and the terminator take 9 of the 16 bytes; 0x1a2b is shown as 00001a2b.
  char checksum[16];
  std::snprintf(checksum, sizeof checksum, "%08x", info.checksum);
  std::printf("%s: save format version %u, %llu bytes, checksum %s (verified)\n", path.c_str(), info.version,
              static_cast<unsigned long long>(info.size), checksum);
  std::printf("named roots: %zu\n", info.roots.size());
  for (const auto& [name, value] : info.roots) std::printf("  %s = %s\n", name.c_str(), value.describe().c_str());
  std::printf("heap variables: %zu\n", info.heap.size());
  for (const zym::SavedHeapVar& h : info.heap) std::printf("%s\n", heap_line(h).c_str());
  return 0;
}

}  // namespace zymcmd
