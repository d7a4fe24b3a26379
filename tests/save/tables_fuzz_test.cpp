// tables_fuzz_test.cpp -- save files holding the framework's objects,
// damaged and sealed again with their checksum, then inspected, restored,
// run through the restore pass and used: handlers with their tables,
// every behaviour kind, armed delayed behaviours, a query, a message and
// data maps. Links rewired to other saved records make the loops and cross
// links a hostile file holds. Whatever a file holds, nothing crashes or
// runs without end, every failure is a report, and the session stays
// consistent.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/embed.hpp"
#include "host/runtime.hpp"
#include "tests/save/save_testing.hpp"

namespace {

using savetest::Bytes;
using zym::Value;
namespace fs = std::filesystem;

zym::Host& H() {
  static bool loaded = [] {
    bool ok = zym::host().load_module(ZYM_MODULE_PATH) == 1;
    zym::host().define_procedure("FUZZ_PROC", [](zym::Args&) {});
    zym::host().define_function("FUZZ_FUNC", [](zym::Args&) { return Value::long32(1); });
    zym::RoutineDef hit;
    hit.name = "HIT";
    hit.procedure = [](zym::Args&) {};
    zym::host().define_class({"FUZZ_TARGET", "ZYMFWSAVEABLE", {}, {hit}});
    return ok;
  }();
  EXPECT_TRUE(loaded);
  return zym::host();
}

// A walk that kept copying would take all there is; the files need a few
// MiB. The sanitizer's allocator keeps freed blocks back (256 MiB of them
// by default), which the allowance has room for.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakAllowanceKib = 640 * 1024;
#else
constexpr long kPeakAllowanceKib = 256 * 1024;
#endif

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Runs one call; a report is an answer too. Reports are counted.
size_t reports = 0;
bool answered(const std::function<void()>& call) {
  try {
    call();
    return true;
  } catch (const zym::Error&) {
    ++reports;
    return false;
  }
}

const char* const kMessages[] = {"a", "b", "q", "arm", "fire", "arm2", "fire2", "unscoped"};

class TablesFuzz : public testing::Test {
 protected:
  void SetUp() override {
    H().reset_session();
    dir_ = fs::temp_directory_path() / ("zym-tables-fuzz-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "f.sav").string();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    H().reset_session();
  }

  // A chain of three handlers and the top-level handler above them, a
  // behaviour of every kind registered along it (the delayed ones armed),
  // a query and a message, all in the array `all`, and two data maps in
  // `maps`.
  Bytes sound_file() {
    zym::Host& h = H();
    std::vector<Value> all;
    auto keep = [&](zym_hvid o) {
      all.push_back(Value::objref(o));
      return o;
    };
    auto behave = [&](const char* cls, zym_hvid parent, const char* message, std::vector<zym::Keyword> more) {
      more.push_back({"HANDLER", Value::objref(parent)});
      more.push_back({"MESSAGESTRING", Value::string(message)});
      more.push_back({"REGISTER", Value::long32(1)});
      return keep(h.create(cls, more));
    };
    zym_hvid top = keep(h.create("ZYMFWMESSAGEHANDLER"));
    zym_hvid mid = keep(h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(top)}}));
    zym_hvid low = keep(h.create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(mid)}}));
    h.call_method(mid, "SCOPEMESSAGE", {Value::string("a")});
    h.call_method(low, "SCOPEMESSAGE", {Value::string("b")});
    h.call_method(top, "SCOPEMESSAGE", {Value::string("q")});
    zym_hvid target = keep(h.create("FUZZ_TARGET"));
    behave("ZYMFWPROCBEHAV", low, "a", {{"PROCEDURE", Value::string("FUZZ_PROC")}});
    behave("ZYMFWFUNCBEHAV", low, "a", {{"FUNCTION", Value::string("FUZZ_FUNC")}});
    behave("ZYMFWOBJBEHAV", low, "b", {{"METHOD", Value::string("HIT")}, {"OBJECT", Value::objref(target)}});
    behave("ZYMFWQUERYBEHAV", low, "q", {{"RESPONSE", Value::long32(42)}});
    behave("ZYMFWDELAYBEHAV", low, "arm",
           {{"DELAYMESSAGESTRING", Value::string("fire")},
            {"METHOD", Value::string("HIT")},
            {"OBJECT", Value::objref(target)}});
    behave("ZYMFWDELAYARGBEHAV", mid, "arm2",
           {{"DELAYMESSAGESTRING", Value::string("fire2")},
            {"METHOD", Value::string("HIT")},
            {"OBJECT", Value::objref(target)}});
    behave("ZYMFWBEHAVIOR", top, "unheard", {});
    h.call_method(low, "SENDMESSAGE", {Value::string("arm")});
    h.call_method(low, "SENDMESSAGE", {Value::string("arm2"), Value::long32(5)});
    keep(h.create("ZYMFWQUERY", {{"HANDLER", Value::objref(low)}, {"MESSAGESTRING", Value::string("q")}}));
    keep(h.create("ZYMFWMESSAGE", {{"HANDLER", Value::objref(low)}, {"MESSAGESTRING", Value::string("b")}}));
    for (const zym::HeapEntry& e : h.heap_listing())
      if (e.held && e.object) keep(e.hvid);  // the session's top-level handler
    zym_hvid map = h.create("ZYMDSMAP");
    for (int i = 0; i < 6; ++i)
      h.call_method(map, "INSERT",
                    {Value::string("k" + std::to_string(i)), i % 2 ? Value::real(i) : Value::string("v")});
    h.set_var("all", Value::array(zym::Type::ObjRef, all));
    h.set_var("maps", Value::array(zym::Type::ObjRef, {Value::objref(map), Value::objref(h.create("ZYMDSMAP"))}));
    h.save(file_, {"all", "maps"});
    H().reset_session();
    return savetest::read_bytes(file_);
  }

  // Inspects, restores and uses `bytes`; false when the file was refused.
  bool try_file(const Bytes& bytes, const std::string& label) {
    zym::Host& h = H();
    savetest::write_bytes(file_, bytes);
    answered([&] {
      // As the inspector lists it.
      zym::SaveFileInfo info = h.inspect(file_);
      for (const zym::SavedHeapVar& hv : info.heap) hv.value.describe();
      for (const auto& root : info.roots) root.second.describe();
    });
    try {
      h.restore(file_);
    } catch (const zym::Error&) {
      EXPECT_TRUE(zym::rt().check()) << label;
      return false;
    }
    if (h.has_var("all")) answered([&] { h.call("ZYMFWSAVEABLERESTOREARRAY", {h.get_var("all")}); });
    use_everything();
    answered([&] { h.graph(); });
    for (const zym::HeapEntry& e : h.heap_listing())
      if (e.object && h.is_object(e.hvid)) answered([&] { h.destroy(e.hvid); });
    answered([&] { h.graph(); });
    EXPECT_TRUE(zym::rt().check()) << label;
    h.reset_session();
    return true;
  }

  void use_everything() {
    zym::Host& h = H();
    std::vector<zym_hvid> objects;
    for (const zym::HeapEntry& e : h.heap_listing())
      if (e.object) objects.push_back(e.hvid);
    answered([&] { h.graph(); });
    for (zym_hvid o : objects) {
      auto call = [&](const char* method, std::vector<zym::Arg> args = {}) {
        if (h.is_object(o)) answered([&] { h.call_method(o, method, args); });
      };
      if (h.is_a(o, "ZYMFWMESSAGEHANDLER")) {
        call("SCOPEDMESSAGES");
        for (const char* m : kMessages) {
          call("ISSCOPED", {Value::string(m)});
          call("BEHAVIORS", {Value::string(m)});
          // "q" is answered by SENDQUERY, whose data is the query itself.
          if (std::string(m) != "q") call("SENDMESSAGE", {Value::string(m), Value::long32(3)});
        }
      } else if (h.is_a(o, "ZYMFWQUERY")) {
        call("SENDQUERY");
      } else if (h.is_a(o, "ZYMFWMESSAGE")) {
        call("SEND");
      } else if (h.is_a(o, "ZYMFWBEHAVIOR")) {
        call("ISREGISTERED");
        call("MESSAGESTRING");
      } else if (h.is_a(o, "ZYMDSMAP")) {
        call("GETSIZE");
        call("GETKEYS");
        for (const char* k : {"k0", "k3", "zz"}) {
          call("GETDATA", {Value::string(k)});
          call("KEYEXISTS", {Value::string(k)});
        }
        call("INSERT", {Value::string("k1"), Value::long32(9)});
        call("INSERT", {Value::string("new"), Value::long32(9)});
        call("REMOVE", {Value::string("k2")});
        call("GETKEYS");
      }
    }
  }

  fs::path dir_;
  std::string file_;
};

TEST_F(TablesFuzz, TheSoundFileRestoresAndAnswers) {
  Bytes good = sound_file();
  reports = 0;
  ASSERT_TRUE(try_file(good, "sound"));
  EXPECT_EQ(reports, 0u) << "the restore pass and every call answered without a report";
  savetest::write_bytes(file_, good);
  H().restore(file_);
  H().call("ZYMFWSAVEABLERESTOREARRAY", {H().get_var("all")});
  EXPECT_EQ(H().call_method(H().get_var("maps").elements()[0].hvid(), "GETSIZE"), Value::long32(6));
}

// Where the heap values may hold a reference: every u32 after the values'
// mark that reads as an entry number (1 to the heap table's count). Most
// are the links of node records and the objects' fields; writing another
// entry number there rewires a link.
struct Links {
  uint32_t entries = 0;
  std::vector<size_t> places;
};

uint32_t u32_at(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

Links links_of(const Bytes& file) {
  Links l;
  size_t at = zym::save::kHeaderSize;
  while (at + 8 <= file.size() && u32_at(file, at) != zym::save::kHeapMark) ++at;
  l.entries = u32_at(file, at + 4);
  while (at + 4 <= file.size() && u32_at(file, at) != zym::save::kValuesMark) ++at;
  for (at += 4; at + 4 <= file.size(); ++at)
    if (uint32_t v = u32_at(file, at); v >= 1 && v <= l.entries) l.places.push_back(at);
  return l;
}

TEST_F(TablesFuzz, DamagedFilesAreRefusedOrRestoredAndUsedSafely) {
  const Bytes good = sound_file();
  const Links links = links_of(good);
  ASSERT_GT(links.entries, 50u);
  ASSERT_GT(links.places.size(), 200u);
  std::mt19937 rng(20270103);
  const long before = peak_kib();
  size_t refused = 0, restored = 0;
  for (int i = 0; i < 800 && !HasFailure(); ++i) {
    Bytes b = good;
    for (int m = 0, n = 1 + int(rng() % 3); m < n; ++m) {
      if (rng() % 4 != 0) {
        // A reference rewired to another saved record.
        zym::save::store_u32(b.data() + links.places[rng() % links.places.size()], uint32_t(1 + rng() % links.entries));
      } else {
        // A byte changed: a status byte, a count, a type code, a flag.
        size_t at = zym::save::kHeaderSize + rng() % (b.size() - zym::save::kHeaderSize);
        b[at] = rng() % 2 ? uint8_t(b[at] ^ (1u << (rng() % 8))) : uint8_t(rng() % 3);
      }
    }
    savetest::reseal(b);
    (try_file(b, "mutation " + std::to_string(i)) ? restored : refused)++;
  }
  EXPECT_GT(restored, 250u) << "many rewired links still make a readable file";
  EXPECT_GT(refused, 250u);
  EXPECT_LT(peak_kib() - before, kPeakAllowanceKib) << "no walk kept copying";
}

}  // namespace
