// inspect_test.cpp -- Host::inspect: a save file read as a restore reads
// it, described without restoring anything. A good file is listed with the
// HVIDs it was saved with; a damaged one gets the restore's own error, which
// says where in the file reading broke; the session never changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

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

class SaveInspect : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    H().define_class({"PROBE", "", {{"PEER", Type::ObjRef}, {"LABEL", Type::String}}, {}});
  }
  void SetUp() override {
    H().reset_session();
    dir_ = fs::temp_directory_path() / ("zym-inspect-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "f.sav").string();
    H().set_var("keep", Value::string("kept"));
  }
  void TearDown() override {
    fs::remove_all(dir_);
    EXPECT_TRUE(zym::rt().check());
  }

  // Inspecting and restoring `bytes` must fail alike, with `says` in the
  // text (when given), and leave the session as it was.
  void expect_same_refusal(const Bytes& bytes, const std::string& says, const std::string& label) {
    savetest::write_bytes(file_, bytes);
    auto before = savetest::snapshot();
    std::string inspected, restored;
    try {
      H().inspect(file_);
    } catch (const zym::Error& e) {
      inspected = e.text();
      EXPECT_EQ(e.code(), fmt::kRestoreFailed) << label;
    }
    EXPECT_EQ(savetest::snapshot(), before) << label;
    try {
      H().restore(file_);
    } catch (const zym::Error& e) {
      restored = e.text();
    }
    EXPECT_EQ(inspected, restored) << label;
    EXPECT_NE(inspected.find(says), std::string::npos) << label << ": " << inspected;
    EXPECT_EQ(savetest::snapshot(), before) << label;
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(SaveInspect, ListsRootsAndEveryHeapVariableWithItsSavedHvid) {
  H().advance_hvid(7000);  // saved HVIDs that a restore here would not give
  zym_hvid probe = H().create("PROBE");
  zym_hvid peer = H().create("PROBE");
  H().set_field(probe, "PEER", Value::objref(peer));
  H().set_field(probe, "LABEL", Value::string("first"));
  zym_hvid gone = H().new_pointer(Value());
  H().free_pointer(gone);
  H().set_field(peer, "PEER", Value::objref(gone));
  zym_hvid cell = H().new_pointer(Value::structure("", {{"N", Value::int16(-3)}, {"AT", Value::objref(probe)}}));
  ZYM_HeapVarHashFind(cell)->flags |= ZYM_HV_HELD;
  H().set_var("probe", Value::objref(probe));
  H().set_var("cell", Value::ptr(cell));
  H().set_var("words", Value::array(Type::String, {Value::string("a"), Value::string("bc")}));
  H().save(file_, {"words", "probe", "cell"});

  auto before = savetest::snapshot();
  zym::SaveFileInfo info = H().inspect(file_);
  EXPECT_EQ(savetest::snapshot(), before);

  EXPECT_EQ(info.version, fmt::kVersion);
  EXPECT_EQ(info.size, fs::file_size(file_));
  Bytes bytes = savetest::read_bytes(file_);
  EXPECT_EQ(info.checksum, fmt::crc32c(bytes.data() + fmt::kHeaderSize, bytes.size() - fmt::kHeaderSize));

  ASSERT_EQ(info.roots.size(), 3u);
  EXPECT_EQ(info.roots[0], (std::pair<std::string, Value>{"words", H().get_var("words")}));
  EXPECT_EQ(info.roots[1].second, Value::objref(probe));
  EXPECT_EQ(info.roots[2].second, Value::ptr(cell));

  ASSERT_EQ(info.heap.size(), 4u);
  const zym::SavedHeapVar& p = info.heap[0];
  EXPECT_EQ(p.hvid, probe);
  EXPECT_EQ(p.kind, Type::ObjRef);
  EXPECT_EQ(p.value.struct_name(), "PROBE");
  EXPECT_EQ(*p.value.field("PEER"), Value::objref(peer));
  EXPECT_EQ(*p.value.field("LABEL"), Value::string("first"));
  EXPECT_EQ(info.heap[1].hvid, peer);
  EXPECT_EQ(*info.heap[1].value.field("PEER"), Value::objref(gone));
  EXPECT_EQ(info.heap[2].hvid, gone);
  EXPECT_EQ(info.heap[2].kind, Type::Undef);
  EXPECT_TRUE(info.heap[2].value.is_undef());
  const zym::SavedHeapVar& c = info.heap[3];
  EXPECT_EQ(c.hvid, cell);
  EXPECT_EQ(c.kind, Type::Ptr);
  EXPECT_EQ(c.flags, ZYM_HV_HELD);
  EXPECT_EQ(c.value, Value::structure("", {{"N", Value::int16(-3)}, {"AT", Value::objref(probe)}}));
}

// A class this program does not define stops a restore, not an inspection.
TEST_F(SaveInspect, NeedsNoClassDefined) {
  Body b = Body{}
               .u32(fmt::kDefinitionsMark)
               .u32(1)
               .u8(fmt::kDefClass)
               .text("ELSEWHERE")
               .u32(1)
               .text("N")
               .u8(ZYM_T_LONG)
               .u32(fmt::kHeapMark)
               .u32(1)
               .u32(42)
               .u8(ZYM_T_OBJREF)
               .u8(0)
               .u32(fmt::kValuesMark)
               .value(ZYM_T_STRUCT, ZYM_V_STRUCT)
               .u32(0)
               .u32(1)
               .u32(5)
               .u32(fmt::kNamesMark)
               .u32(1)
               .text("x")
               .value(ZYM_T_OBJREF)
               .u32(1);
  savetest::write_bytes(file_, b.file());
  auto before = savetest::snapshot();
  zym::SaveFileInfo info = H().inspect(file_);
  ASSERT_EQ(info.heap.size(), 1u);
  EXPECT_EQ(info.heap[0].value, Value::structure("ELSEWHERE", {{"N", Value::long32(5)}}));
  EXPECT_EQ(info.roots[0].second, Value::objref(42));
  EXPECT_THROW(H().restore(file_), zym::Error);
  EXPECT_EQ(savetest::snapshot(), before);
}

// The errors say where: the item at fault, the end that came too soon, the
// bytes left over, and where reading broke when the checksum fails.
TEST_F(SaveInspect, DamageIsReportedAtItsOffset) {
  Body heap_start = Body{}.u32(fmt::kDefinitionsMark).u32(0).u32(fmt::kHeapMark).u32(1);  // entry at 48
  Bytes sealed_bad_kind = Body(heap_start).u32(3).u8(12).u8(0).file();
  Body empty_start =
      Body{}.u32(fmt::kDefinitionsMark).u32(0).u32(fmt::kHeapMark).u32(0).u32(fmt::kValuesMark).u32(fmt::kNamesMark);
  Bytes left_over = Body(empty_start).u32(0).u16(0).file();                               // 2 bytes from 60
  Bytes short_body = Body(empty_start).u32(1).text("x").value(ZYM_T_LONG).u16(0).file();  // the value from 67
  Bytes broken = sealed_bad_kind;
  broken[52] = 13;  // the same item, now behind a failing checksum
  expect_same_refusal(sealed_bad_kind, "is inconsistent at byte 48: heap variable 3 has an unknown kind 12", "kind");
  expect_same_refusal(left_over, "2 bytes of its data are left over after everything it describes, from byte 60",
                      "left");
  expect_same_refusal(short_body, "its data ends at byte 69, inside what it describes from byte 67", "short");
  expect_same_refusal(broken, "fails its checksum (reading it failed at byte 48)", "checksum");
}

// Whatever the damage, an inspection fails exactly as a restore does (a
// restore may also refuse a good file that does not fit this program; an
// inspection then lists it), and nothing in the session changes.
TEST_F(SaveInspect, FailsAsARestoreDoesOnEveryDamage) {
  zym_hvid probe = H().create("PROBE");
  H().set_field(probe, "LABEL", Value::string("damaged"));
  H().set_var("probe", Value::objref(probe));
  H().set_var("list", Value::array(Type::Double, {Value::real(1), Value::real(2)}));
  H().save(file_, {"probe", "list"});
  H().delete_var("probe");
  H().delete_var("list");
  const Bytes good = savetest::read_bytes(file_);
  for (size_t n = 0; n < good.size(); ++n)
    expect_same_refusal(Bytes(good.begin(), good.begin() + long(n)), n == 0 ? "empty" : "", "cut " + std::to_string(n));
  std::mt19937 rng(1322);
  for (int i = 0; i < 300 && !HasFailure(); ++i) {
    Bytes bad = good;
    bad[fmt::kHeaderSize + rng() % (good.size() - fmt::kHeaderSize)] ^= uint8_t(1 + rng() % 255);
    if (i % 2) savetest::reseal(bad);  // half behind a valid checksum: every check of the reader
    savetest::write_bytes(file_, bad);
    std::string inspected;
    try {
      H().inspect(file_);
    } catch (const zym::Error& e) {
      inspected = e.text();
    }
    try {
      H().restore(file_);
      EXPECT_EQ(inspected, "") << i;
      H().reset_session();
      H().set_var("keep", Value::string("kept"));
    } catch (const zym::Error& e) {
      // A restore also stops at what does not fit this program (a damaged
      // class name), which an inspection reads on past: only where reading
      // stopped may differ then, or the restore may name the misfit.
      std::string restored = e.text().substr(0, e.text().find(" (reading it failed"));
      if (restored.find("cannot be restored here") == std::string::npos) {
        EXPECT_EQ(inspected.substr(0, inspected.find(" (reading it failed")), restored) << i;
      }
    }
  }
}

TEST_F(SaveInspect, MissingFilesAndFoldersAreRefused) {
  auto before = savetest::snapshot();
  EXPECT_THROW(H().inspect((dir_ / "missing.sav").string()), zym::Error);
  EXPECT_THROW(H().inspect(dir_.string()), zym::Error);
  EXPECT_EQ(savetest::snapshot(), before);
}

}  // namespace
