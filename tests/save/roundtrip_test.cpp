// roundtrip_test.cpp -- saving named variables and restoring them in the
// same process: every kind of value, heap graphs (cycles, sharing, dangling
// references, flags), HVID order, repeated restores, and failing saves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "host/embed.hpp"
#include "host/runtime.hpp"
#include "tests/save/save_testing.hpp"

namespace {

using zym::Field;
using zym::FieldDef;
using zym::Type;
using zym::Value;
namespace fs = std::filesystem;

// Runs a single process-wide host through saves and restores and compares what comes back, both
// through its public calls and by looking directly at the runtime's heap, names and structure
// definitions. The fixture clears the session before each test and checks its consistency
// afterwards, while the definitions made once for the suite stay in force. Most tests build a
// graph, name its entry points, then save, forget the names and restore, so the old heap lives on
// beside the restored copy and heap counts are compared as differences. Tests that exhaust ids or
// limit file sizes do so in a child process.
zym::Host& H() { return zym::host(); }

class SaveRoundTrip : public testing::Test {
 protected:
  // Runs once, before the first SetUp. The definitions survive reset_session, which is why the
  // tests can use POINT, LINK and NODE without defining them again.
  static void SetUpTestSuite() {
    H().define_struct("POINT", {{"X", Type::Long}, {"LABEL", Type::String}, {"W", Type::Double}});
    H().define_struct("LINK", {{"NEXT", Type::Ptr}, {"N", Type::Long}});
    H().define_class({"NODE", "", {{"PEER", Type::ObjRef}, {"NAME", Type::String}}, {}});
  }
  void SetUp() override {
    H().reset_session();
    // The process id in the folder name keeps test processes running at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("zym-save-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "session.sav").string();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // Checks the session as the test left it, so a restore that damages the runtime fails its test
    // even when the values compared there were right.
    EXPECT_TRUE(zym::rt().check());
  }
  // Saves `names`, forgets them, restores: the round trip of a host program
  // that saves, quits and comes back (the old heap stays, as it would not).
  std::vector<std::string> save_forget_restore(const std::vector<std::string>& names) {
    // The names must exist, or the save throws and the test fails. They are deleted before the
    // restore so that a value found afterwards can only have come from the file.
    H().save(file_, names);
    for (const auto& n : names) H().delete_var(n);
    return H().restore(file_);
  }
  fs::path dir_;
  std::string file_;
};

Value point(int32_t x, std::string label, double w) {
  return Value::structure("POINT", {{"X", Value::long32(x)}, {"LABEL", Value::string(label)}, {"W", Value::real(w)}});
}

TEST_F(SaveRoundTrip, EveryKindOfValueComesBackEqual) {
  // The numbers sit at the edges of their types: 5e-324 is the smallest positive double, and the
  // long64 value needs more than 32 bits and more precision than a double holds. The minimum long
  // is written as -2147483647 - 1 because 2147483648 does not fit an int. The string with a NUL
  // passes its length, 3 + 1 + 6 = 10, since building it from the literal alone would stop at the
  // NUL.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"undefined", Value()},
      {"byte", Value::byte(255)},
      {"int16", Value::int16(-32768)},
      {"long", Value::long32(-2147483647 - 1)},
      {"long64", Value::long64(-(int64_t{1} << 62) - 5)},
      {"double", Value::real(-1.5e300)},
      {"tiny", Value::real(5e-324)},
      {"empty_string", Value::string("")},
      {"string", Value::string(std::string("nul\0inside", 10))},
      {"long_string", Value::string(std::string(100000, 'q'))},
      {"null_pointer", Value::ptr(0)},
      {"null_object", Value::objref(0)},
      {"byte_array", Value::array(Type::Byte, {Value::byte(0), Value::byte(7), Value::byte(255)})},
      {"int_array", Value::array(Type::Int, {Value::int16(-1), Value::int16(300)})},
      {"long_array", Value::array(Type::Long, {Value::long32(1), Value::long32(-2)})},
      {"long64_array", Value::array(Type::Long64, {Value::long64(int64_t{1} << 40)})},
      {"double_array", Value::array(Type::Double, {Value::real(0.25), Value::real(-0.0)})},
      {"string_array", Value::array(Type::String, {Value::string("a"), Value::string(""), Value::string("ccc")})},
      {"named_struct", point(3, "three", 0.5)},
      {"anonymous_struct", Value::structure("", {{"A", Value::byte(9)}, {"B", Value::string("bee")}})},
      {"struct_array", Value::array(Type::Struct, {point(1, "one", 1), point(2, "", -2)})},
  };
  std::vector<std::string> names;
  for (const auto& [name, v] : cases) {
    H().set_var(name, v);
    names.push_back(name);
  }
  auto restored = save_forget_restore(names);
  // Restore returns the names in the order they were given to the save, not sorted.
  EXPECT_EQ(restored, names);
  for (const auto& [name, v] : cases) EXPECT_EQ(H().get_var(name), v) << name;
  // -0.0 == 0.0 holds for doubles, so the comparison above cannot tell whether the sign was lost;
  // the sign bit has to be looked at by itself.
  EXPECT_TRUE(std::signbit(H().get_var("double_array").elements()[1].real()));
}

TEST_F(SaveRoundTrip, PointerToItselfStaysACycle) {
  // The pointer's HVID is known only once it exists, so it starts out undefined and is then
  // assigned a reference to itself.
  zym_hvid p = H().new_pointer(Value());
  H().assign(p, Value::ptr(p));
  H().set_var("self", Value::ptr(p));
  size_t before = H().stats().heap_vars;
  save_forget_restore({"self"});
  zym_hvid q = H().get_var("self").hvid();
  EXPECT_NE(q, p);
  EXPECT_EQ(H().deref(q), Value::ptr(q));
  // Deleting the name leaves the old variable on the heap, so the count grows by exactly the one
  // restored copy. A reader that followed the cycle anew at each visit would add more or not
  // finish.
  EXPECT_EQ(H().stats().heap_vars, before + 1);
}

TEST_F(SaveRoundTrip, ObjectsThatReferToEachOtherComeBackLinked) {
  zym_hvid a = H().create("NODE"), b = H().create("NODE");
  // Stores the HVID straight into the object's PEER member, through the address the runtime gives
  // for that tag.
  auto link = [](zym_hvid from, zym_hvid to) {
    zym_heapvar* hv = ZYM_HeapVarHashFind(from);
    *static_cast<zym_hvid*>(ZYM_StructGetTagAddress(&hv->var, "PEER", 0, 0, ZYM_ACT_UNWIND)) = to;
  };
  link(a, b);
  link(b, a);
  // Only the first object is named. The second gets into the file because the save follows PEER,
  // and the way back to the first must end at the same restored object, not at another copy.
  H().set_var("first", Value::objref(a));
  save_forget_restore({"first"});
  zym_hvid a2 = H().get_var("first").hvid();
  ASSERT_TRUE(H().is_a(a2, "NODE"));
  zym_hvid b2 = H().field(a2, "PEER").hvid();
  ASSERT_TRUE(H().is_a(b2, "NODE"));
  EXPECT_NE(b2, b);
  EXPECT_EQ(H().field(b2, "PEER").hvid(), a2);
}

TEST_F(SaveRoundTrip, VariablesThatShareAHeapVariableStillShareOne) {
  zym_hvid shared = H().new_pointer(Value::string("shared"));
  // The shared variable is reached three ways: by name, and twice through this array, which itself
  // is reached only through the structure's NEXT.
  zym_hvid holder = H().new_pointer(Value::array(Type::Ptr, {Value::ptr(shared), Value::ptr(shared)}));
  H().set_var("direct", Value::ptr(shared));
  H().set_var("via_struct", Value::structure("LINK", {{"NEXT", Value::ptr(holder)}, {"N", Value::long32(1)}}));
  size_t before = H().stats().heap_vars;
  save_forget_restore({"direct", "via_struct"});
  // Two more, the shared string and its holder, although the string is referred to three times; a
  // copy for each reference would give four.
  EXPECT_EQ(H().stats().heap_vars, before + 2);
  zym_hvid s2 = H().get_var("direct").hvid();
  zym_hvid h2 = H().get_var("via_struct").field("NEXT")->hvid();
  EXPECT_EQ(H().deref(s2), Value::string("shared"));
  // The equality compares HVIDs, so both elements must name the very variable that "direct" names,
  // not an equal string elsewhere.
  EXPECT_EQ(H().deref(h2), Value::array(Type::Ptr, {Value::ptr(s2), Value::ptr(s2)}));
}

TEST_F(SaveRoundTrip, RestoredHvidsKeepTheSavedOrderAndAreNew) {
  // A linked list built back to front: the head has the highest HVID.
  zym_hvid next = 0;
  std::vector<zym_hvid> saved;
  for (int i = 0; i < 5; ++i) {
    // The first node gets NEXT 0, which ends the list, and N 0; the last one made is the head,
    // with N 4.
    next = H().new_pointer(Value::structure("LINK", {{"NEXT", Value::ptr(next)}, {"N", Value::long32(i)}}));
    saved.push_back(next);
    H().new_pointer(Value());  // gaps between them
  }
  H().set_var("head", Value::ptr(next));
  // Taken before the restore, as the lower bound for the new ids: anything below it could belong
  // to a variable that is still alive from before.
  zym_hvid first_new = H().next_hvid();
  save_forget_restore({"head"});
  std::vector<zym_hvid> got;
  for (zym_hvid p = H().get_var("head").hvid(); p != 0; p = H().deref(p).field("NEXT")->hvid()) got.push_back(p);
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_GE(got[i], first_new);
    // Walking from the head meets N as 4, 3, 2, 1, 0. The unsigned 4 - i cannot wrap, because the
    // size was asserted to be 5.
    EXPECT_EQ(H().deref(got[i]).field("N")->integer(), int(4 - i));
    if (i > 0) {
      // Each node was made before the one that points at it, so along the walk the HVIDs must
      // fall, as they did when saved.
      EXPECT_LT(got[i], got[i - 1]) << "order by HVID changed";
    }
  }
}

TEST_F(SaveRoundTrip, DanglingReferencesStillNameNothingAndKeepTheirPlace) {
  zym_hvid low = H().new_pointer(Value::long32(1));
  zym_hvid gone = H().new_pointer(Value::long32(2));
  zym_hvid high = H().new_pointer(Value::long32(3));
  H().free_pointer(gone);
  // The array lists the references from highest to lowest HVID, so ids given out in the order the
  // references are met would come out reversed and fail the comparison below.
  H().set_var("refs", Value::array(Type::Ptr, {Value::ptr(high), Value::ptr(gone), Value::ptr(low)}));
  save_forget_restore({"refs"});
  auto refs = H().get_var("refs").elements();
  zym_hvid h2 = refs[0].hvid(), g2 = refs[1].hvid(), l2 = refs[2].hvid();
  EXPECT_NE(g2, 0u);
  EXPECT_FALSE(H().is_heap_var(g2));
  EXPECT_TRUE(l2 < g2 && g2 < h2);
  EXPECT_EQ(H().deref(l2), Value::long32(1));
  EXPECT_EQ(H().deref(h2), Value::long32(3));
  // An id at or above the next one would later be given to a new variable, and the dangling
  // reference would then silently name it.
  EXPECT_LT(g2, H().next_hvid()) << "the dangling HVID could still be given out";
}

TEST_F(SaveRoundTrip, HeapVariableFlagsAreKept) {
  zym_hvid held = H().new_pointer(Value::string("held"));
  ZYM_HeapVarHashFind(held)->flags |= ZYM_HV_HELD;
  zym_hvid plain = H().new_pointer(Value::string("plain"));
  H().set_var("both", Value::array(Type::Ptr, {Value::ptr(held), Value::ptr(plain)}));
  // Counted after the flag is set, so it includes the original. That one stays on the heap, and
  // the restored copy adds one more.
  size_t held_before = H().stats().held_heap_vars;
  save_forget_restore({"both"});
  auto both = H().get_var("both").elements();
  EXPECT_EQ(ZYM_HeapVarHashFind(both[0].hvid())->flags, ZYM_HV_HELD);
  EXPECT_EQ(ZYM_HeapVarHashFind(both[1].hvid())->flags, 0);
  EXPECT_EQ(H().stats().held_heap_vars, held_before + 1);
}

TEST_F(SaveRoundTrip, RestoringTwiceGivesTwoIndependentGraphs) {
  zym_hvid p = H().new_pointer(Value::long32(10));
  H().set_var("p", Value::ptr(p));
  H().save(file_, {"p"});
  // Each restore points the name "p" at a new variable and leaves the earlier ones on the heap, so
  // the original and two copies exist side by side. Changing the first copy to 11 must leave the
  // other two at 10.
  size_t before = H().stats().heap_vars;
  H().restore(file_);
  zym_hvid first = H().get_var("p").hvid();
  H().restore(file_);
  zym_hvid second = H().get_var("p").hvid();
  EXPECT_EQ(H().stats().heap_vars, before + 2);
  EXPECT_NE(first, second);
  EXPECT_NE(first, p);
  H().assign(first, Value::long32(11));
  EXPECT_EQ(H().deref(second), Value::long32(10));
  EXPECT_EQ(H().deref(p), Value::long32(10));
}

TEST_F(SaveRoundTrip, HighHvidsRestoreAndTooFewLeftIsRefused) {
  // From here on ids have the top bit set, where a signed comparison would take them for negative
  // numbers and order them below the small ones.
  H().advance_hvid(0x80000000u);
  zym_hvid p = H().new_pointer(Value::long32(1));
  H().set_var("p", Value::ptr(p));
  save_forget_restore({"p"});
  EXPECT_GT(H().get_var("p").hvid(), 0x80000000u);

  // Using up the last ids would spoil the process for the tests after this
  // one: a child does it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe style starts a new process that runs this test again up to here, so the ids are
  // used up there alone. Exit code 0 means the restore was refused with the right message and an
  // unchanged session, 2 that it was refused otherwise, and 1 that it went through. _Exit ends the
  // child at once, without running the rest of the test.
  EXPECT_EXIT(
      {
        H().advance_hvid(0xFFFFFFFFu);  // one id left, taken by the pointer
        H().set_var("p", Value::ptr(H().new_pointer(Value())));
        H().save(file_, {"p"});
        auto before = savetest::snapshot();
        try {
          H().restore(file_);
        } catch (const zym::Error& e) {
          bool ok = e.text().find("too few heap-variable ids") != std::string::npos && savetest::snapshot() == before;
          std::_Exit(ok ? 0 : 2);
        }
        std::_Exit(1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(SaveRoundTrip, RestoreReplacesAVariableOfTheSameName) {
  H().set_var("v", Value::long32(1));
  H().save(file_, {"v"});
  // A value of another type, so the restore has to replace the variable's type as well as its
  // content.
  H().set_var("v", Value::string("changed"));
  H().restore(file_);
  EXPECT_EQ(H().get_var("v"), Value::long32(1));
}

// A save through a link replaces the file the link names and leaves the
// link, as a restore through it reads that file; a link to a folder is
// refused as the folder is.
TEST_F(SaveRoundTrip, ASaveThroughALinkReplacesTheFileItNames) {
  fs::create_directory(dir_ / "elsewhere");
  const fs::path real = dir_ / "elsewhere" / "real.sav", link = dir_ / "link.sav";
  H().set_var("v", Value::long32(1));
  H().save(real.string(), {"v"});
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The link's target is relative, so it is resolved from the folder that holds the link, not from
  // the working directory.
  fs::create_symlink(fs::path("elsewhere") / "real.sav", link);
  H().set_var("v", Value::long32(2));
  H().save(link.string(), {"v"});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Three values tell the outcomes apart: 1 would mean the save through the link missed the real
  // file, 3 that the restore did nothing, and 2 is what the link save wrote.
  H().set_var("v", Value::long32(3));
  H().restore(real.string());
  EXPECT_EQ(H().get_var("v"), Value::long32(2));
  size_t entries = 0;
  // Adds 1 for each entry that is not the real file. The folder of the real file is the one
  // searched, not the folder of the link.
  for (const auto& e : fs::directory_iterator(dir_ / "elsewhere")) entries += e.path() != real;
  EXPECT_EQ(entries, 0u) << "a temporary file was left behind";

  const fs::path to_folder = dir_ / "folder-link";
  fs::create_directory_symlink("elsewhere", to_folder);
  try {
    H().save(to_folder.string(), {"v"});
    ADD_FAILURE() << "saved over a link to a folder";
  } catch (const zym::Error& e) {
    EXPECT_NE(e.text().find("cannot replace the file"), std::string::npos) << e.text();
  }
  EXPECT_TRUE(fs::is_symlink(to_folder));
}

TEST_F(SaveRoundTrip, AFailedSaveLeavesTheTargetAsItWas) {
  H().set_var("v", Value::long32(1));
  H().save(file_, {"v"});
  const savetest::Bytes original = savetest::read_bytes(file_);
  // Expects the save to throw with the given text; a save that returns reaches ADD_FAILURE.
  // Failures are recorded without stopping, so the later cases still run.
  auto refused = [&](const std::string& path, const std::vector<std::string>& names, const char* says) {
    try {
      H().save(path, names);
      ADD_FAILURE() << "saved to " << path;
    } catch (const zym::Error& e) {
      EXPECT_NE(e.text().find(says), std::string::npos) << e.text();
    }
  };
  refused((dir_ / "no-such-folder" / "x.sav").string(), {"v"}, "No such file or directory");
  refused(file_ + "/x.sav", {"v"}, "Not a directory");
  fs::create_directory(dir_ / "a-folder");
  refused((dir_ / "a-folder").string(), {"v"}, "cannot replace the file");
  // Renamed over, a FIFO (or a device) would become a regular file.
  const fs::path fifo = dir_ / "a-fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  refused(fifo.string(), {"v"}, "not a regular file");
  EXPECT_TRUE(fs::is_fifo(fifo));
  refused(file_, {"v", "missing"}, "no variable named missing");
  // A string gone stale under the data: the save stops half-way.
  H().set_var("s", Value::string("soon stale"));
  // Flips bits in the string's own record so that it no longer matches its data. The same XOR
  // afterwards puts the old bits back, which TearDown's consistency check needs. "v" comes first
  // in the list, so a sound variable precedes the stale one.
  zym::rt().named.find("s")->second->value.s.reserved ^= 0x5555;
  refused(file_, {"v", "s"}, "stale string");
  zym::rt().named.find("s")->second->value.s.reserved ^= 0x5555;

  EXPECT_EQ(savetest::read_bytes(file_), original);
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_))
    entries += e.path().filename() != "a-folder" && e.path().filename() != "a-fifo";
  // The folder and the FIFO made above are not counted, which leaves the saved file itself as the
  // one entry.
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

// A restore takes names of up to 4096 bytes: a save refuses a longer
// variable, structure or field name before it writes, so it never makes a
// file its own restore refuses; a name of 4096 bytes comes back.
TEST_F(SaveRoundTrip, NamesARestoreWouldRefuseAreRefusedBySaving) {
  const std::string longest(4096, 'A'), beyond(4097, 'B');
  H().define_struct(longest, {{longest, Type::Long}});
  H().define_struct(beyond, {{"X", Type::Long}});
  H().define_struct("WIDE", {{beyond, Type::Long}});
  // Uses the longest accepted name in all three places at once: as variable, as structure and as
  // field.
  H().set_var(longest, Value::structure(longest, {{longest, Value::long32(7)}}));
  H().save(file_, {longest});
  const savetest::Bytes original = savetest::read_bytes(file_);
  H().set_var("tall", Value::structure(beyond, {{"X", Value::long32(1)}}));
  H().set_var("wide", Value::structure("WIDE", {{beyond, Value::long32(1)}}));
  H().set_var(beyond, Value::long32(1));
  // Each case breaks the limit in one place only: the variable's own name, the name of its
  // structure, or the name of a field. The message must say which of them it was.
  for (auto [name, says] : {std::pair{beyond, "the variable name \"BBBB"}, {std::string("tall"), "the structure name"},
                            {std::string("wide"), "the field name"}}) {
    try {
      H().save(file_, {name});
      ADD_FAILURE() << "saved " << name.substr(0, 8);
    } catch (const zym::Error& e) {
      EXPECT_NE(e.text().find(says), std::string::npos) << e.text();
      EXPECT_NE(e.text().find("4097 bytes long; a saved name holds at most 4096"), std::string::npos) << e.text();
    }
  }
  EXPECT_EQ(savetest::read_bytes(file_), original);
  // Without this the lookup after the restore could find the variable set above instead of the one
  // from the file.
  H().delete_var(longest);
  ASSERT_EQ(H().restore(file_), std::vector<std::string>{longest});
  // Kept in a local variable because the field pointer below points into it.
  const Value restored = H().get_var(longest);
  const Value* field = restored.field(longest);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->integer(), 7);
}

// In a child: saves `name` under a file-size limit that makes the disk
// "full" part-way through the body; exits 0 when the save reported it and
// the file at `path` still holds `original`.
[[noreturn]] void save_into_full_disk(const std::string& path, const std::string& name,
                                      const savetest::Bytes& original) {
  // Exceeding the file-size limit normally kills the process with SIGXFSZ. With the signal
  // ignored, the write fails with an error instead, which the save can then report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  // The limit is 1 MiB. The caller passes a string of 4 MiB, so the write breaks off inside the
  // string. Lowering the hard limit too cannot be undone without privileges, one more reason to do
  // this in a child.
  limit.rlim_cur = limit.rlim_max = 1 << 20;
  setrlimit(RLIMIT_FSIZE, &limit);
  bool reported = false;
  try {
    H().save(path, {name});
  } catch (const zym::Error& e) {
    reported = e.text().find("writing failed") != std::string::npos;
  }
  std::_Exit(reported && savetest::read_bytes(path) == original ? 0 : 1);
}

TEST_F(SaveRoundTrip, AWriteThatFailsHalfWayLeavesTheOldFile) {
  H().set_var("v", Value::long32(1));
  H().save(file_, {"v"});
  const savetest::Bytes original = savetest::read_bytes(file_);
  H().set_var("big", Value::string(std::string(4 << 20, 'b')));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(save_into_full_disk(file_, "big", original), testing::ExitedWithCode(0), "");
  auto entries = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

TEST_F(SaveRoundTrip, ASaveKeepsTheModeOfTheFileItReplaces) {
  H().set_var("v", Value::long32(1));
  H().save(file_, {"v"});
  ASSERT_EQ(chmod(file_.c_str(), 0640), 0);
  H().save(file_, {"v"});
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask drops the file-type bits, which stat returns in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A named structure that only the file defines is defined by the restore
// for the rest of the process: a program definition with the same fields
// later takes it as its own, one with other fields is refused by name.
TEST_F(SaveRoundTrip, AStructureTheFileDefinedIsAdoptedOnlyWithTheSameFields) {
  namespace fmt = zym::save;
  savetest::Body b;
  b.u32(fmt::kDefinitionsMark)
      .u32(1)
      .u8(fmt::kDefRecord)
      .text("FROMFILE")
      .u32(2)
      .text("A")
      .u8(ZYM_T_LONG)
      .text("B")
      .u8(ZYM_T_BYTE);
  // No heap variables, so the values section is empty and the names follow its mark at once. In
  // the named value, the u32 0 picks the first definition, and the data is A = 7 as four bytes,
  // then B = 1 as one byte.
  b.u32(fmt::kHeapMark)
      .u32(0)
      .u32(fmt::kValuesMark)
      .u32(fmt::kNamesMark)
      .u32(1)
      .text("s")
      .value(ZYM_T_STRUCT, ZYM_V_STRUCT)
      .u32(0)
      .u32(1)
      .u32(7)
      .u8(1);
  savetest::write_bytes(file_, b.file());
  ASSERT_EQ(H().restore(file_).size(), 1u);
  Value saved = Value::structure("FROMFILE", {{"A", Value::long32(7)}, {"B", Value::byte(1)}});
  EXPECT_EQ(H().get_var("s"), saved);
  // Lower-case names on purpose: the definition must be matched to the file's FROMFILE and its
  // fields without regard to case.
  H().define_struct("fromfile", {{"a", Type::Long}, {"b", Type::Byte}});
  H().set_var("t", saved);
  EXPECT_EQ(H().get_var("t"), saved);
  try {
    H().define_struct("FROMFILE", {{"A", Type::Double}});
    ADD_FAILURE() << "a different definition was taken";
  } catch (const zym::Error& e) {
    EXPECT_NE(e.text().find("structure FROMFILE is already defined differently"), std::string::npos) << e.text();
  }
}

// A structure a restore defines is entered with the very definition its
// values were read into, and one the session has already (by name, or an
// anonymous one by its fields) is used instead; either way every restored
// value, on the heap or named, points at the definition the session holds,
// also the second time the same file is restored.
TEST_F(SaveRoundTrip, RestoredStructuresUseTheDefinitionsTheSessionHolds) {
  namespace fmt = zym::save;
  savetest::Body b;
  b.u32(fmt::kDefinitionsMark).u32(3);
  b.u8(fmt::kDefRecord).text("RESTORE_DEFINES_ME").u32(1).text("A").u8(ZYM_T_LONG);
  b.u8(fmt::kDefAnonymous).text("").u32(2).text("X").u8(ZYM_T_LONG).text("Y").u8(ZYM_T_BYTE);
  b.u8(fmt::kDefAnonymous).text("").u32(1).text("ONLY_IN_THE_FILE").u8(ZYM_T_DOUBLE);
  // Two heap variables, with the file's ids 1 and 2. Their values follow in the same order: the
  // first uses definition 0 with A = 5, the second definition 1 with X = 3 and Y = 1. The names
  // then refer to them by these ids, while "r" holds its structure of definition 2 directly.
  b.u32(fmt::kHeapMark).u32(2).u32(1).u8(ZYM_T_PTR).u8(0).u32(2).u8(ZYM_T_PTR).u8(0);
  b.u32(fmt::kValuesMark);
  b.value(ZYM_T_STRUCT, ZYM_V_STRUCT).u32(0).u32(1).u32(5);
  b.value(ZYM_T_STRUCT, ZYM_V_STRUCT).u32(1).u32(1).u32(3).u8(1);
  b.u32(fmt::kNamesMark).u32(3);
  b.text("p").value(ZYM_T_PTR).u32(1);
  b.text("q").value(ZYM_T_PTR).u32(2);
  // The double is written as its bits: exponent field 0x400 gives a factor of 2 and the fraction
  // 0x4 gives 1.25, so 1.25 * 2 = 2.5.
  b.text("r").value(ZYM_T_STRUCT, ZYM_V_STRUCT).u32(2).u32(1).u64(0x4004000000000000);  // 2.5
  savetest::write_bytes(file_, b.file());

  // The program's own anonymous structure of the file's second definition.
  H().set_var("mine", Value::structure("", {{"X", Value::long32(1)}, {"Y", Value::byte(2)}}));
  // Fetched before any restore, so a match later proves that the restore took up the session's
  // existing definition instead of entering a second one with equal fields.
  const zym_structdef* shared = zym::rt().named.at("mine")->value.arr->def;
  // The first round enters the definitions that only the file has; the second finds them already
  // there and must use those.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(H().restore(file_).size(), 3u);
    // Goes through the HVID the name holds now, since a restore gives new ids and the file's 1 and
    // 2 mean nothing in the session.
    auto def_of_heap = [](const char* name) {
      return zym::rt().heap.find(zym::rt().named.at(name)->value.hvid)->var.value.arr->def;
    };
    const zym_structdef* defined = zym::rt().structs.find("RESTORE_DEFINES_ME");
    ASSERT_NE(defined, nullptr);
    EXPECT_EQ(def_of_heap("p"), defined) << "round " << round;
    EXPECT_EQ(def_of_heap("q"), shared) << "round " << round;
    EXPECT_EQ(zym::rt().named.at("r")->value.arr->def,
              zym::rt().structs.anonymous({{"ONLY_IN_THE_FILE", ZYM_T_DOUBLE}}))
        << "round " << round;
    EXPECT_EQ(H().get_var("r"), Value::structure("", {{"ONLY_IN_THE_FILE", Value::real(2.5)}}));
    EXPECT_EQ(H().deref(zym::rt().named.at("p")->value.hvid),
              Value::structure("RESTORE_DEFINES_ME", {{"A", Value::long32(5)}}));
  }
}

// What a crashed save left beside its target goes at the next save to that
// target; a temporary file another writer still holds (locked), a fresh
// one, and those of other targets stay.
TEST_F(SaveRoundTrip, ASaveRemovesTheTemporaryFilesThatCrashedSavesLeft) {
  // Makes a small file under the given name; an old one has its access and modification times set
  // back by an hour, so that it no longer counts as fresh.
  auto make = [&](const std::string& name, bool old) {
    std::string p = (dir_ / name).string();
    savetest::write_bytes(p, {1, 2, 3});
    if (old) {
      struct timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
      EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    return p;
  };
  std::string crashed = make("session.sav.tmp-a1B2c3", true);
  std::string held = make("session.sav.tmp-HELD00", true);
  std::string fresh = make("session.sav.tmp-fresh0", false);
  std::string other = make("other.sav.tmp-a1B2c3", true);
  // Seven characters follow "tmp-" where the others have six, so this is not taken for a save's
  // temporary file although it is old and begins with the target's name.
  std::string unlike = make("session.sav.tmp-longer7", true);
  int writer = open(held.c_str(), O_RDONLY);
  // A flock belongs to the open file, not to the process, so this descriptor blocks a lock tried
  // through another open of the same file even within this process. It must stay open until the
  // save is done, as closing it drops the lock.
  ASSERT_EQ(flock(writer, LOCK_EX), 0);  // another save still writing it
  H().set_var("v", Value::long32(1));
  H().save(file_, {"v"});
  close(writer);
  EXPECT_FALSE(fs::exists(crashed));
  for (const std::string& kept : {held, fresh, other, unlike}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_EQ(H().restore(file_).size(), 1u);
}

}  // namespace
