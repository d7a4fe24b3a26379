// hostile_test.cpp -- restoring files made to break the reader: the
// hand-made ones in hostile/ (one for each way, see make_hostile.py) and
// thousands of mutations of them and of a sound file, from a fixed seed.
// Every one is refused with the session left as it was, or restored into
// a consistent session; none crashes or takes unbounded memory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/embed.hpp"
#include "host/runtime.hpp"
#include "tests/save/save_testing.hpp"

namespace {

using savetest::Bytes;
using zym::Type;
using zym::Value;
namespace fs = std::filesystem;

zym::Host& H() { return zym::host(); }

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

class Hostile : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    H().define_struct("HOSTILE_CELL", {{"A", Type::Long}, {"B", Type::Byte}});
    std::vector<zym::FieldDef> wide;
    for (int i = 0; i < 512; ++i) wide.push_back({"F" + std::to_string(i), Type::Double});
    H().define_struct("HOSTILE_WIDE", wide);  // 4 KiB an element
    H().define_class({"HOSTILE_OBJ", "", {{"PEER", Type::ObjRef}, {"NAME", Type::String}}, {}});
  }
  void SetUp() override {
    H().reset_session();
    dir_ = fs::temp_directory_path() / ("zym-hostile-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "f.sav").string();
    keep();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    EXPECT_TRUE(zym::rt().check());
  }
  // What the session holds before every restore.
  void keep() {
    H().set_var("keep", Value::string("kept"));
    H().set_var("keep_ptr", Value::ptr(H().new_pointer(Value::long32(5))));
  }

  // Restores `bytes`: a refusal must leave the session as it was, a
  // success must leave it consistent (and is then undone).
  bool refused_or_consistent(const Bytes& bytes, const std::string& label) {
    savetest::write_bytes(file_, bytes);
    auto before = savetest::snapshot();
    try {
      H().restore(file_);
    } catch (const zym::Error& e) {
      EXPECT_EQ(savetest::snapshot(), before) << label << ": " << e.text();
      return true;
    }
    EXPECT_TRUE(zym::rt().check()) << label;
    H().reset_session();
    keep();
    return false;
  }

  // A sound file that uses every section: a list of structures, an object
  // that refers to itself, strings, a dangling reference.
  Bytes sound_file() {
    zym_hvid tail = H().new_pointer(Value::structure("HOSTILE_CELL", {{"A", Value::long32(2)}, {"B", Value::byte(1)}}));
    zym_hvid obj = H().create("HOSTILE_OBJ");
    H().set_field(obj, "PEER", Value::objref(obj));
    H().set_field(obj, "NAME", Value::string("self"));
    zym_hvid gone = H().new_pointer(Value());
    H().free_pointer(gone);
    H().set_var("list", Value::ptr(H().new_pointer(Value::ptr(tail))));
    H().set_var("obj", Value::objref(obj));
    H().set_var("words", Value::array(Type::String, {Value::string("x"), Value::string("yz")}));
    H().set_var("gone", Value::ptr(gone));
    H().save(file_, {"list", "obj", "words", "gone"});
    H().reset_session();
    keep();
    return savetest::read_bytes(file_);
  }

  fs::path dir_;
  std::string file_;
};

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(ZYM_HOSTILE_DIR))
    if (e.path().extension() == ".sav") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(Hostile, EveryHandMadeFileIsRefusedOrRestoredConsistently) {
  const std::vector<fs::path> files = corpus();
  ASSERT_GE(files.size(), 20u);
  const long before = peak_kib();
  size_t refused = 0;
  for (const fs::path& f : files) refused += refused_or_consistent(savetest::read_bytes(f.string()), f.filename());
  EXPECT_EQ(refused, files.size() - 2) << "only pointer_to_itself and empty_array_and_structures are sound";
  // The costly files would take gigabytes; they are refused before that.
  EXPECT_LT(peak_kib() - before, 256 * 1024);
}

// Mutations of the hand-made files and of a sound one, most of them
// resealed so that they reach the checks behind the checksums.
TEST_F(Hostile, MutatedFilesAreRefusedOrRestoredConsistently) {
  std::vector<Bytes> seeds = {sound_file()};
  for (const fs::path& f : corpus()) seeds.push_back(savetest::read_bytes(f.string()));
  const uint32_t interesting[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF};
  std::mt19937 rng(20261224);
  const long before = peak_kib();
  size_t refused = 0, restored = 0;
  for (int i = 0; i < 4000 && !HasFailure(); ++i) {
    Bytes b = seeds[rng() % seeds.size()];
    if (b.size() <= zym::save::kHeaderSize) continue;
    auto at = [&] { return zym::save::kHeaderSize + rng() % (b.size() - zym::save::kHeaderSize); };
    switch (rng() % 4) {
      case 0: b[at()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
      case 1: {
        size_t p = std::min(at(), b.size() - 4);
        if (p >= zym::save::kHeaderSize)
          zym::save::store_u32(b.data() + p, interesting[rng() % std::size(interesting)]);
        break;
      }
      case 2: {
        size_t p = at(), n = std::min<size_t>(1 + rng() % 8, b.size() - p);
        b.erase(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + n));
        break;
      }
      default: {
        size_t p = at(), n = std::min<size_t>(1 + rng() % 8, b.size() - p);
        Bytes piece(b.begin() + static_cast<long>(p), b.begin() + static_cast<long>(p + n));
        b.insert(b.begin() + static_cast<long>(at()), piece.begin(), piece.end());
      }
    }
    if (rng() % 5 != 0) savetest::reseal(b);
    (refused_or_consistent(b, "mutation " + std::to_string(i)) ? refused : restored)++;
  }
  EXPECT_GT(refused, restored);
  EXPECT_GT(restored, 0u);
  EXPECT_LT(peak_kib() - before, 256 * 1024);
}

}  // namespace
