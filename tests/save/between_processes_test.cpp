// between_processes_test.cpp -- save files carried from one process to
// another: classes that changed between the two programs, and the module's
// restorable objects through a restore pass and back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/embed.hpp"
#include "tests/save/save_testing.hpp"

namespace {

using zym::Type;
using zym::Value;
namespace fs = std::filesystem;

zym::Host& H() { return zym::host(); }

// Runs the peer program; its exit code.
int peer(const std::string& mode, const std::string& file) {
  std::string command = std::string(ZYM_SAVE_PEER) + " " + mode + " '" + file + "'";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BetweenProcesses : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(H().load_module(ZYM_MODULE_PATH), 1);
    H().define_class({"PROBE", "ZYMFWSAVEABLE", {{"NOTE", Type::String}}, {}});
    // The peer's EVOLVED, changed since: ADDED is new, GONE went, WIDENED
    // grew from 16 to 32 bits. LOOSE is not defined here; MISFIT.F is no
    // longer a string.
    H().define_class({"EVOLVED",
                      "",
                      {{"ADDED", Type::Double}, {"KEPT", Type::Long}, {"WIDENED", Type::Long}, {"NEXT", Type::ObjRef}},
                      {}});
    H().define_struct("MISFIT", {{"F", Type::Long}});
  }
  void SetUp() override {
    H().reset_session();
    dir_ = fs::temp_directory_path() / ("zym-peer-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(BetweenProcesses, ChangedClassesRestoreByFieldName) {
  const std::string file = path("evolved.sav");
  ASSERT_EQ(peer("evolved-save", file), 0);
  H().restore(file);
  zym_hvid a = H().get_var("evolved").hvid();
  ASSERT_TRUE(H().is_a(a, "EVOLVED"));
  zym_hvid b = H().field(a, "NEXT").hvid();
  EXPECT_EQ(H().field(b, "NEXT").hvid(), a);
  EXPECT_EQ(H().field(a, "KEPT"), Value::long32(41));
  EXPECT_EQ(H().field(b, "KEPT"), Value::long32(42));
  EXPECT_EQ(H().field(a, "WIDENED"), Value::long32(-300));
  EXPECT_EQ(H().field(a, "ADDED"), Value::real(0));
  // LOOSE came with the file and is defined now, as it was saved.
  EXPECT_EQ(H().get_var("loose"), Value::structure("LOOSE", {{"X", Value::long32(5)}, {"Y", Value::string("why")}}));

  auto before = savetest::snapshot();
  try {
    H().restore(file + ".misfit");
    ADD_FAILURE() << "a string restored into a 32-bit integer";
  } catch (const zym::Error& e) {
    EXPECT_NE(e.text().find("field F of structure MISFIT was saved as string"), std::string::npos) << e.text();
  }
  EXPECT_EQ(savetest::snapshot(), before);
}

double marker(zym_hvid obj) { return H().field(obj, "ZYMFWSAVEABLE_TOP").real(); }
int64_t version(zym_hvid obj) { return H().field(obj, "ZYMFWSAVEABLE_VERSION").integer(); }

TEST_F(BetweenProcesses, RestorableObjectsSurviveARestorePassAndASecondTrip) {
  const std::string first = path("first.sav"), second = path("second.sav");
  ASSERT_EQ(peer("saveable-save", first), 0);

  H().restore(first);
  auto objs = H().get_var("objs").elements();
  ASSERT_EQ(objs.size(), 2u);
  zym_hvid plain = objs[0].hvid(), probe = objs[1].hvid();
  EXPECT_EQ(H().class_of(probe), "PROBE");
  EXPECT_EQ(marker(plain), 0.0);
  EXPECT_EQ(version(plain), 0);
  H().call("ZYMFWSAVEABLERESTOREARRAY", {zym::Arg::ref("objs")});
  EXPECT_EQ(version(plain), 1) << "RESTORE did not raise the version saved as 0";
  EXPECT_EQ(marker(plain), 1.0);
  EXPECT_EQ(marker(probe), 1.0);

  // Saved after the pass: the next process sees the markers set.
  H().save(second, {"objs"});
  EXPECT_EQ(peer("saveable-check", second), 0);
  // A program without the subclass refuses the file and changes nothing.
  EXPECT_EQ(peer("no-subclass", first), 0);
}

}  // namespace
