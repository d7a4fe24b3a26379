// damage_test.cpp -- restoring files that are truncated, corrupted, foreign
// or inconsistent: each is refused with an error that names the problem,
// and the session is left exactly as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "host/embed.hpp"
#include "host/runtime.hpp"
#include "tests/save/save_testing.hpp"

namespace {

using savetest::Body;
using savetest::Bytes;
using zym::Type;
using zym::Value;
namespace fs = std::filesystem;
namespace fmt = zym::save;

zym::Host& H() { return zym::host(); }

class SaveDamage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    H().define_struct("CELL", {{"NEXT", Type::Ptr}, {"TEXT", Type::String}, {"N", Type::Int}});
    H().define_class({"THING", "", {{"OTHER", Type::ObjRef}, {"COUNT", Type::Long}}, {}});
    std::vector<zym::FieldDef> wide;
    for (int i = 0; i < 32; ++i) wide.push_back({"F" + std::to_string(i), Type::Double});
    H().define_struct("WIDE", wide);  // 256 bytes an element
  }
  void SetUp() override {
    H().reset_session();
    dir_ = fs::temp_directory_path() / ("zym-damage-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "f.sav").string();
    // What the session holds before every restore that must fail.
    H().set_var("keep", Value::string("kept"));
    H().set_var("keep_ptr", Value::ptr(H().new_pointer(Value::long32(5))));
  }
  void TearDown() override {
    fs::remove_all(dir_);
    EXPECT_TRUE(zym::rt().check());
  }

  // A small file that uses every section and kind of entry: a list of cells,
  // an object that refers to itself, a string array, an anonymous structure
  // holding a dangling reference.
  Bytes small_file() {
    zym_hvid c1 = H().new_pointer(
        Value::structure("CELL", {{"NEXT", Value::ptr(0)}, {"TEXT", Value::string("tail")}, {"N", Value::int16(2)}}));
    zym_hvid c0 = H().new_pointer(
        Value::structure("CELL", {{"NEXT", Value::ptr(c1)}, {"TEXT", Value::string("head")}, {"N", Value::int16(1)}}));
    zym_hvid t = H().create("THING");
    zym_heapvar* hv = ZYM_HeapVarHashFind(t);
    *static_cast<zym_hvid*>(ZYM_StructGetTagAddress(&hv->var, "OTHER", 0, 0, ZYM_ACT_UNWIND)) = t;
    H().set_var("list", Value::ptr(c0));
    H().set_var("thing", Value::objref(t));
    H().set_var("words", Value::array(Type::String, {Value::string("x"), Value::string("yz")}));
    zym_hvid gone = H().new_pointer(Value());
    H().free_pointer(gone);
    H().set_var(
        "mixed",
        Value::structure(
            "", {{"A", Value::real(0.5)}, {"B", Value::long64(-9)}, {"C", Value::byte(3)}, {"D", Value::ptr(gone)}}));
    H().save(file_, {"list", "thing", "words", "mixed"});
    for (const char* n : {"list", "thing", "words", "mixed"}) H().delete_var(n);
    return savetest::read_bytes(file_);
  }

  // Restores `bytes` and expects a refusal whose text holds `says`, with
  // nothing in the session changed.
  void expect_refused(const Bytes& bytes, const std::string& says, const std::string& label = "") {
    savetest::write_bytes(file_, bytes);
    auto before = savetest::snapshot();
    try {
      H().restore(file_);
      ADD_FAILURE() << label << ": restored";
    } catch (const zym::Error& e) {
      if (!says.empty()) {
        EXPECT_NE(e.text().find(says), std::string::npos) << label << ": " << e.text();
      }
      EXPECT_NE(e.text().find(file_), std::string::npos) << label << ": the file is not named: " << e.text();
    }
    EXPECT_EQ(savetest::snapshot(), before) << label;
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(SaveDamage, EveryTruncationIsRefused) {
  const Bytes good = small_file();
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + long(n));
    expect_refused(cut, n == 0 ? "empty" : "truncated", "length " + std::to_string(n));
  }
  savetest::write_bytes(file_, good);
  EXPECT_EQ(H().restore(file_).size(), 4u);
}

TEST_F(SaveDamage, RandomCorruptionIsRefused) {
  const Bytes good = small_file();
  std::mt19937 rng(20261222);
  for (int i = 0; i < 3000; ++i) {
    Bytes bad = good;
    int changes = 1 + int(rng() % 3);
    for (int c = 0; c < changes; ++c) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
    expect_refused(bad, "", "corruption " + std::to_string(i));
    if (HasFailure()) break;
  }
}

// Damage behind a valid checksum reaches every check of the reader. A
// changed byte may still make a well-formed file (a different number, say);
// what must hold is no crash, and a refusal that changes nothing.
TEST_F(SaveDamage, ResealedDamageIsRefusedCleanlyOrReadConsistently) {
  const Bytes good = small_file();
  size_t refused = 0, accepted = 0;
  for (size_t at = fmt::kHeaderSize; at < good.size(); ++at) {
    for (uint8_t x : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      Bytes bad = good;
      bad[at] ^= x;
      savetest::reseal(bad);
      savetest::write_bytes(file_, bad);
      auto before = savetest::snapshot();
      try {
        H().restore(file_);
        ++accepted;
        EXPECT_TRUE(zym::rt().check());
        H().reset_session();
        H().set_var("keep", Value::string("kept"));
        H().set_var("keep_ptr", Value::ptr(H().new_pointer(Value::long32(5))));
      } catch (const zym::Error& e) {
        ++refused;
        ASSERT_EQ(savetest::snapshot(), before) << "byte " << at << ": " << e.text();
      }
    }
  }
  EXPECT_GT(refused, accepted);
}

// Hand-made bodies for the checks a damaged checksum would hide.
struct BadFile {
  const char* name;
  Body body;
  const char* says;
};

// Sections in order, for the cases: no definitions, `heap` entries, values.
Body empty_start() { return Body{}.u32(fmt::kDefinitionsMark).u32(0).u32(fmt::kHeapMark).u32(0).u32(fmt::kValuesMark); }

// Definitions of one structure the file defines itself: FRESH, one byte field.
Body one_byte_record() {
  return Body{}.u32(fmt::kDefinitionsMark).u32(1).u8(fmt::kDefRecord).text("FRESH").u32(1).text("B").u8(ZYM_T_BYTE);
}

// The same with no heap variables and no values, opening the one named
// variable `name`: what follows is that variable's value.
Body one_byte_record_root(std::string_view name) {
  return one_byte_record().u32(fmt::kHeapMark).u32(0).u32(fmt::kValuesMark).u32(fmt::kNamesMark).u32(1).text(name);
}

// `n` pointer heap variables, each an array of 65,536 elements of WIDE as
// it was before it had fields (no bytes an element), named by `a`.
Body many_wide_arrays(uint32_t n) {
  Body b;
  b.u32(fmt::kDefinitionsMark).u32(1).u8(fmt::kDefRecord).text("WIDE").u32(0).u32(fmt::kHeapMark).u32(n);
  for (uint32_t i = 1; i <= n; ++i) b.u32(i).u8(ZYM_T_PTR).u8(0);
  b.u32(fmt::kValuesMark);
  for (uint32_t i = 0; i < n; ++i) b.value(ZYM_T_STRUCT, ZYM_V_STRUCT | ZYM_V_ARRAY).u32(0).u32(fmt::kMaxEmptyElements);
  b.u32(fmt::kNamesMark).u32(1).text("a").value(ZYM_T_PTR, ZYM_V_ARRAY).u32(n);
  for (uint32_t i = 1; i <= n; ++i) b.u32(i);
  return b;
}

TEST_F(SaveDamage, InconsistentFilesAreRefusedByName) {
  const std::vector<BadFile> cases = {
      {"ReferenceBeyondTheHeapTable", empty_start().u32(fmt::kNamesMark).u32(1).text("p").value(ZYM_T_PTR).u32(1),
       "names heap entry 1 of 0"},
      {"UnknownTypeCode", empty_start().u32(fmt::kNamesMark).u32(1).text("v").value(9).u32(0), "unknown type code 9"},
      {"UnknownFieldType",
       Body{}.u32(fmt::kDefinitionsMark).u32(1).u8(fmt::kDefRecord).text("R").u32(1).text("F").u8(4),
       "unknown type code 4"},
      {"CountLargerThanTheFile",
       empty_start().u32(fmt::kNamesMark).u32(1).text("a").value(ZYM_T_LONG, ZYM_V_ARRAY).u32(1000000).u32(1),
       "more than the rest of the file can hold"},
      {"HugeStringLength", empty_start().u32(fmt::kNamesMark).u32(1).text("s").value(ZYM_T_STRING).u32(0xFFFFFFF0u),
       "runs past the end"},
      {"BytesLeftOver", empty_start().u32(fmt::kNamesMark).u32(0).u8(0), "left over"},
      {"HeapTableOutOfOrder",
       Body{}
           .u32(fmt::kDefinitionsMark)
           .u32(0)
           .u32(fmt::kHeapMark)
           .u32(2)
           .u32(7)
           .u8(ZYM_T_PTR)
           .u8(0)
           .u32(7)
           .u8(ZYM_T_PTR)
           .u8(0),
       "not in ascending HVID order"},
      {"UnknownHeapKind", Body{}.u32(fmt::kDefinitionsMark).u32(0).u32(fmt::kHeapMark).u32(1).u32(3).u8(12).u8(0),
       "unknown kind 12"},
      {"ObjectOfAnUndefinedClass",
       Body{}.u32(fmt::kDefinitionsMark).u32(1).u8(fmt::kDefClass).text("NOSUCHCLASS").u32(0),
       "class NOSUCHCLASS, which is not defined"},
      {"ObjectHoldingANumber",
       Body{}
           .u32(fmt::kDefinitionsMark)
           .u32(0)
           .u32(fmt::kHeapMark)
           .u32(1)
           .u32(3)
           .u8(ZYM_T_OBJREF)
           .u8(0)
           .u32(fmt::kValuesMark)
           .value(ZYM_T_LONG)
           .u32(4),
       "does not hold one structure of a class"},
      {"FieldThatNoLongerFits",
       Body{}.u32(fmt::kDefinitionsMark).u32(1).u8(fmt::kDefRecord).text("CELL").u32(1).text("N").u8(ZYM_T_STRING),
       "field N of structure CELL was saved as string"},
      {"RecordSavedAsAClass", Body{}.u32(fmt::kDefinitionsMark).u32(1).u8(fmt::kDefClass).text("CELL").u32(0),
       "saved as a class"},
      {"DefinitionNumberOutOfRange",
       empty_start().u32(fmt::kNamesMark).u32(1).text("s").value(ZYM_T_STRUCT, ZYM_V_STRUCT).u32(0).u32(1),
       "names definition 0 of 0"},
      {"SameNameTwice",
       empty_start().u32(fmt::kNamesMark).u32(2).text("v").value(ZYM_T_BYTE).u8(1).text("v").value(ZYM_T_BYTE).u8(2),
       "saved twice"},
      {"MissingSection", Body{}.u32(fmt::kHeapMark), "definitions are missing"},
      {"TemporaryFlag", empty_start().u32(fmt::kNamesMark).u32(1).text("v").value(ZYM_T_BYTE, ZYM_V_TEMP).u8(1),
       "unknown variable flags"},
      {"StructureScalarWithoutElements", one_byte_record_root("s").value(ZYM_T_STRUCT, ZYM_V_STRUCT).u32(0).u32(0),
       "not an array holds 0 elements"},
      {"StructureScalarWithSeveralElements",
       one_byte_record_root("s").value(ZYM_T_STRUCT, ZYM_V_STRUCT).u32(0).u32(3).u8(1).u8(2).u8(3),
       "not an array holds 3 elements"},
      {"HeapStructureScalarWithoutElements",
       one_byte_record()
           .u32(fmt::kHeapMark)
           .u32(1)
           .u32(4)
           .u8(ZYM_T_PTR)
           .u8(0)
           .u32(fmt::kValuesMark)
           .value(ZYM_T_STRUCT, ZYM_V_STRUCT)
           .u32(0)
           .u32(0)
           .u32(fmt::kNamesMark)
           .u32(1)
           .text("p")
           .value(ZYM_T_PTR)
           .u32(1),
       "not an array holds 0 elements"},
      {"StructureNotMarkedAsOne", one_byte_record_root("s").value(ZYM_T_STRUCT, ZYM_V_ARRAY).u32(0).u32(1).u8(1),
       "not marked as a structure"},
      // 2 KiB of file that would stage 160 MiB: ten arrays of 65,536
      // elements of WIDE, saved when it had no fields.
      {"CostsFarMoreThanItsSize", many_wide_arrays(10), "is refused: restoring it would take more than"},
      {"VariableNameWithANul",
       empty_start().u32(fmt::kNamesMark).u32(1).text(std::string_view("a\0b", 3)).value(ZYM_T_BYTE).u8(1),
       "a variable name holds a NUL byte"},
      {"FieldNameWithANul",
       Body{}
           .u32(fmt::kDefinitionsMark)
           .u32(1)
           .u8(fmt::kDefRecord)
           .text("NULTAG")
           .u32(1)
           .text(std::string_view("A\0B", 3))
           .u8(ZYM_T_BYTE),
       "a field name holds a NUL byte"},
      {"EmptyStructuresWithoutEnd",
       Body{}
           .u32(fmt::kDefinitionsMark)
           .u32(1)
           .u8(fmt::kDefAnonymous)
           .text("")
           .u32(0)
           .u32(fmt::kHeapMark)
           .u32(0)
           .u32(fmt::kValuesMark)
           .u32(fmt::kNamesMark)
           .u32(1)
           .text("e")
           .value(ZYM_T_STRUCT, ZYM_V_STRUCT | ZYM_V_ARRAY)
           .u32(0)
           .u32(0xFFFFFFFFu),
       "which has no fields"},
  };
  for (const BadFile& c : cases) expect_refused(c.body.file(), c.says, c.name);
}

TEST_F(SaveDamage, ForeignAndOddFilesAreRefusedByName) {
  Body ok = empty_start().u32(fmt::kNamesMark).u32(0);
  Bytes future = ok.file(fmt::kVersion + 1);
  // A file of the first version, its header sealed with CRC-32 as it was.
  Bytes version1 = ok.file(1);
  {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < fmt::kHeaderCrcOffset; ++i) {
      c ^= version1[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    zym::save::store_u32(version1.data() + fmt::kHeaderCrcOffset, ~c);
  }
  Bytes flagged = ok.file();
  flagged[12] = 1;
  zym::save::encode_header({fmt::kVersion, 1, ok.bytes.size(), fmt::crc32c(ok.bytes.data(), ok.bytes.size())},
                           flagged.data());
  Bytes longer = ok.file();
  longer.push_back(0);
  Bytes bad_header = ok.file();
  bad_header[20] ^= 1;
  Bytes text_file(200, 'a');
  expect_refused(future, "save format version 3", "future");
  expect_refused(version1, "save format version 1, which this host does not read", "version 1");
  expect_refused(flagged, "features this host does not know", "flags");
  expect_refused(longer, "after the end of its data", "longer");
  expect_refused(bad_header, "header fails its checksum", "header");
  expect_refused(text_file, "is not a save file", "text");
  expect_refused({}, "is empty", "empty");

  auto before = savetest::snapshot();
  EXPECT_THROW(H().restore((dir_ / "missing.sav").string()), zym::Error);
  EXPECT_THROW(H().restore(dir_.string()), zym::Error);
  EXPECT_EQ(savetest::snapshot(), before);

  savetest::write_bytes(file_, ok.file());  // the same, well formed, is read
  EXPECT_TRUE(H().restore(file_).empty());
}

// Opening a FIFO for reading waits for a writer: the restore must refuse it
// without opening it that way. A writer that turns up after two seconds
// ends the wait of a restore that does block, so the test fails rather
// than hangs.
TEST_F(SaveDamage, AFifoIsRefusedWithoutWaiting) {
  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  auto before = savetest::snapshot();
  auto start = std::chrono::steady_clock::now();
  try {
    H().restore(fifo);
    ADD_FAILURE() << "restored from a FIFO";
  } catch (const zym::Error& e) {
    EXPECT_NE(e.text().find("not a regular file"), std::string::npos) << e.text();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  done = true;
  writer.join();
  EXPECT_EQ(savetest::snapshot(), before);
}

// The checksum is the standard CRC-32C (files from any build must agree),
// the processor's instruction and the tables give the same value, and it is
// the same however the bytes are split between updates: the reader feeds it
// in buffer-sized pieces, the writer in others. 40,000 bytes take the
// instruction's three-lane blocks (12 KiB) and every tail after them.
TEST(SaveChecksum, IsCrc32cOnEveryPathWhateverThePieces) {
  EXPECT_EQ(fmt::crc32c("123456789", 9), 0xE3069283u);
  EXPECT_EQ(fmt::crc32c("", 0), 0u);
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 3));
  uint32_t whole = fmt::crc32c(data.data(), data.size());
  // Bit by bit, as the polynomial defines it.
  uint32_t c = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  EXPECT_EQ(whole, ~c);
  if (!fmt::crc_paths::hardware_available()) GTEST_LOG_(INFO) << "no crc32 instruction: tables only";
  for (size_t size : std::initializer_list<size_t>{0, 1, 7, 8, 9, 15, 16, 17, 12287, 12288, 12289, 24583, 40000})
    for (uint32_t state : {0xFFFFFFFFu, 0u, 0x12345678u})
      EXPECT_EQ(fmt::crc_paths::hardware(state, data.data() + 1, std::min(size, data.size() - 1)),
                fmt::crc_paths::software(state, data.data() + 1, std::min(size, data.size() - 1)))
          << size << " " << state;
  for (size_t cut : std::initializer_list<size_t>{1, 7, 8, 15, 16, 17, 33, 999, 12289, 39999}) {
    fmt::Crc32c pieces;
    pieces.update(data.data(), cut).update(data.data() + cut, data.size() - cut);
    EXPECT_EQ(pieces.value(), whole) << cut;
  }
}

}  // namespace
