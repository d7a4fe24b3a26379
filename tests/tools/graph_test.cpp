// graph_test.cpp -- Host::graph: the handler forest as DOT text (nodes,
// edges, labels), written or rendered to a file, and refused cleanly for a
// path it cannot use. Drawing never changes the session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/embed.hpp"

namespace {

using zym::Value;
namespace fs = std::filesystem;

// Builds a small forest of handlers and behaviours, asks the host to draw it, and looks for
// expected pieces in the DOT text, in the files written or in the error raised. One host serves
// the whole process and its module is loaded on the first call here, so tests are kept apart only
// by the session reset in SetUp. build_forest fills the handle members, and the expected strings
// are put together from those numbers. Counts taken before and after a drawing must match, which
// is how a drawing is shown to leave the session alone.
zym::Host& H() {
  static bool loaded = zym::host().load_module(ZYM_MODULE_PATH) == 1;
  EXPECT_TRUE(loaded);
  return zym::host();
}

// Node names are a kind letter and the handle number: "h" for handlers, "b" for behaviours, "m"
// for scoped messages. id("h", 12) gives "h12"; a message node also carries an index, as in
// "m12_0".
std::string id(const char* kind, zym_hvid h) { return kind + std::to_string(h); }
std::string hv(zym_hvid h) { return "#" + std::to_string(h); }

// The next handle number is compared along with the totals, so an object created and destroyed
// again during a drawing would still show up.
struct Counts {
  size_t heap_vars, temporaries, named, blocks;
  zym_hvid next;
  bool operator==(const Counts&) const = default;
};
Counts counts() {
  zym::Stats s = H().stats();
  return {s.heap_vars, s.temporaries, s.named_vars, s.memory_blocks(), H().next_hvid()};
}

// Binary mode keeps the bytes as written, for an exact comparison. A file that cannot be opened
// reads as an empty string, not as an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Graph : public testing::Test {
 protected:
  void SetUp() override {
    H().reset_session();
    // The process id keeps test programs running at the same time out of each other's folder.
    // Tests within one process reuse the name, which works because TearDown removes the folder
    // with its contents.
    dir_ = fs::temp_directory_path() / ("zym-graph-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // building <- office, the top-level handler above the building; "hello"
  // scoped by the building, "ping" by the office; a delayed behaviour on
  // "arm" (placed at the top level) waiting for "fire"; a behaviour whose
  // handler was destroyed, and one whose handler is no handler.
  void build_forest() {
    building_ = H().create("ZYMFWMESSAGEHANDLER");
    office_ = H().create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(building_)}});
    H().call_method(building_, "SCOPEMESSAGE", {Value::string("hello")});
    H().call_method(office_, "SCOPEMESSAGE", {Value::string("ping")});
    proc_ = H().create("ZYMFWPROCBEHAV", {{"HANDLER", Value::objref(office_)},
                                          {"MESSAGESTRING", Value::string("hello")},
                                          {"PROCEDURE", Value::string("SHOW")},
                                          {"REGISTER", Value::long32(1)}});
    method_ = H().create("ZYMFWOBJBEHAV", {{"HANDLER", Value::objref(office_)},
                                           {"MESSAGESTRING", Value::string("ping")},
                                           {"METHOD", Value::string("GO")},
                                           {"OBJECT", Value::objref(building_)},
                                           {"REGISTER", Value::long32(1)}});
    delay_ = H().create("ZYMFWDELAYBEHAV", {{"HANDLER", Value::objref(office_)},
                                            {"MESSAGESTRING", Value::string("arm")},
                                            {"DELAYMESSAGESTRING", Value::string("fire")},
                                            {"METHOD", Value::string("GO")},
                                            {"OBJECT", Value::objref(office_)},
                                            {"REGISTER", Value::long32(1)}});
    lost_ = H().create("ZYMFWMESSAGEHANDLER");
    orphan_ = H().create("ZYMFWBEHAVIOR", {{"HANDLER", Value::objref(lost_)}, {"MESSAGESTRING", Value::string("x")}});
    H().destroy(lost_);
    plain_ = H().create("ZYMFWSAVEABLE");
    odd_ = H().create("ZYMFWBEHAVIOR");
    H().set_field(odd_, "MYHANDLER", Value::objref(plain_));  // as a program writing the field could
    went_ = H().create("ZYMFWMESSAGEHANDLER");
    below_gone_ = H().create("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(went_)}});
    H().destroy(went_);
    for (const zym::HeapEntry& e : H().heap_listing())
      if (e.held && e.object) top_ = e.hvid;
  }

  fs::path dir_;
  zym_hvid building_ = 0, office_ = 0, proc_ = 0, method_ = 0, delay_ = 0, orphan_ = 0, lost_ = 0, plain_ = 0, odd_ = 0,
           top_ = 0, went_ = 0, below_gone_ = 0;
};

TEST_F(Graph, DrawsHandlersAsATreeWithWhatTheyScopeAndHold) {
  build_forest();
  ASSERT_NE(top_, 0u);
  Counts before = counts();
  std::string dot = H().graph();
  EXPECT_EQ(counts(), before);

  const std::string handler = "ZYMFWMESSAGEHANDLER ";
  for (const std::string& part : std::vector<std::string>{
           "digraph handlers {",
           id("h", top_) + " [shape=box, style=\"rounded,filled\", fillcolor=\"#dce6f5\", label=\"" + handler +
               hv(top_) + "\\ntop level\"];",
           id("h", top_) + " -> " + id("h", building_) + ";",
           id("h", building_) + " -> " + id("h", office_) + ";",
           // The building scopes "hello" and holds the office's procedure behaviour.
           id("m", building_) + "_0 [shape=note, style=filled, fillcolor=\"#fff6d5\", label=\"\\\"hello\\\"\"];",
           id("h", building_) + " -> " + id("m", building_) + "_0 [style=dashed, arrowhead=none, label=\"scopes\"];",
           id("m", building_) + "_0 -> " + id("b", proc_) + ";",
           "label=\"ZYMFWPROCBEHAV " + hv(proc_) + "\\ncalls procedure SHOW\"",
           id("m", office_) + "_0 -> " + id("b", method_) + ";",
           "label=\"ZYMFWOBJBEHAV " + hv(method_) + "\\ncalls GO of " + handler + hv(building_) + "\"",
           "label=\"ZYMFWDELAYBEHAV " + hv(delay_) + "\\nthen on \\\"fire\\\": GO of " + handler + hv(office_) +
               "\\nnot armed\"",
           "subgraph cluster_gone {",
           "label=\"ZYMFWBEHAVIOR " + hv(orphan_) + "\\nhandler " + hv(lost_) + " is gone\"",
           "label=\"ZYMFWBEHAVIOR " + hv(odd_) + "\\nhandler " + hv(plain_) + " is not a message handler\"",
           // Its handler gone, a handler goes on at the top level: a broken link.
           id("h", top_) + " -> " + id("h", below_gone_) + " [style=dashed, color=\"#c0392b\", label=\"handler " +
               hv(went_) + " is gone\"];",
       })
    EXPECT_NE(dot.find(part), std::string::npos) << part << "\nin:\n" << dot;
  EXPECT_EQ(dot.find(id("h", office_) + " -> " + id("h", building_)), std::string::npos);  // downwards only

  // Once "arm" came, the delayed behaviour is armed: its sub-behaviour is
  // held at the top level for "fire" and calls DELAYEXECUTE on it.
  H().call_method(office_, "SENDMESSAGE", {Value::string("arm")});
  dot = H().graph();
  EXPECT_NE(dot.find("GO of " + handler + hv(office_) + "\\narmed\""), std::string::npos) << dot;
  EXPECT_NE(dot.find("calls DELAYEXECUTE of ZYMFWDELAYBEHAV " + hv(delay_)), std::string::npos) << dot;
}

TEST_F(Graph, AnEmptySessionDrawsAnEmptyGraphAndLabelsAreEscaped) {
  EXPECT_EQ(H().graph().find(" -> "), std::string::npos);
  zym_hvid h = H().create("ZYMFWMESSAGEHANDLER");
  H().call_method(h, "SCOPEMESSAGE", {Value::string("say \"hi\"\\now\n")});
  // Quotes gain a backslash, a backslash is doubled, and a real line break becomes a backslash and
  // an n. The message's own backslash before "now" thus stays distinct from the line break after
  // it.
  EXPECT_NE(H().graph().find("label=\"\\\"say \\\"hi\\\"\\\\now\\n\\\"\\n(no behaviours)\""), std::string::npos)
      << H().graph();
}

// A table a damaged file gave a handler: BEHAVIORS, or a message's inner
// map, naming a pointer that holds no map record (a number, a string, an
// identifier), or a list that never comes back. The graph draws the problem
// on the handler and changes nothing.
TEST_F(Graph, DrawsATableThatIsNoTableAsAProblem) {
  struct Case {
    const char* name;
    bool inner;  // else the whole table
    Value holds;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"table is a number", false, Value::long32(7), "cannot be read"},
      {"table is a string", false, Value::string("map"), "cannot be read"},
      {"inner map is a number", true, Value::long32(7), "cannot be read"},
      {"inner map is a structure of another kind", true, Value::structure("", {{"FLINK", Value::long32(1)}}),
       "cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H().reset_session();
    zym_hvid mine = H().create("ZYMFWMESSAGEHANDLER");
    H().call_method(mine, "SCOPEMESSAGE", {Value::string("m")});
    zym_hvid bogus = H().new_pointer(c.holds);
    zym_hvid table = H().field(mine, "BEHAVIORS").hvid();
    if (c.inner) {
      zym_hvid entry = H().deref(table).field("FLINK")->hvid();
      Value node = H().deref(entry);
      std::vector<zym::Field> fields = node.fields();
      for (zym::Field& f : fields)
        if (f.tag == "VAL") f.value = Value::ptr(bogus);
      H().assign(entry, Value::structure(node.struct_name(), fields));
    } else {
      H().set_field(mine, "BEHAVIORS", Value::ptr(bogus));
    }
    Counts before = counts();
    std::string dot = H().graph();
    EXPECT_NE(dot.find(c.says), std::string::npos) << dot;
    EXPECT_EQ(counts(), before);
  }
}

TEST_F(Graph, WritesDotTextAndRendersSvg) {
  build_forest();
  Counts before = counts();
  H().graph((dir_ / "forest.dot").string());
  EXPECT_EQ(read_file(dir_ / "forest.dot"), H().graph());
  mode_t mask = umask(022);
  // umask can only be read by setting it, so the old value is put back at once. With a mask of 022
  // the file must have mode 0644.
  umask(mask);
  EXPECT_EQ(fs::status(dir_ / "forest.dot").permissions(), fs::perms(0666 & ~mask));  // as any new file
  // The upper-case extension checks that case does not matter when the format is chosen. Rendering
  // needs the Graphviz dot program on the PATH.
  H().graph((dir_ / "forest.SVG").string());
  std::string svg = read_file(dir_ / "forest.SVG");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("calls procedure SHOW"), std::string::npos);
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);  // no temporary files left
}

TEST_F(Graph, RefusesPathsItCannotUseAndChangesNothing) {
  build_forest();
  // The temporary stream closes at the end of this statement, so "old" is on disk before any
  // drawing is tried.
  std::ofstream(dir_ / "kept.svg") << "old";
  Counts before = counts();
  struct Case {
    std::string path, says;
  };
  // The explicit length keeps all six characters; built from the literal alone, the string would
  // end at the NUL and hold just "x".
  const std::string nul("x\0.svg", 6);
  // The first two paths fail on their extension. The next two have a usable one and fail on the
  // missing folder, once for a picture and once for plain DOT text.
  for (const Case& c : {Case{(dir_ / "forest.txt").string(), "must end in .dot or .gv"},
                        Case{(dir_ / "forest").string(), "must end in .dot or .gv"},
                        Case{(dir_ / "no" / "such" / "folder.svg").string(), "cannot create"},
                        Case{(dir_ / "no" / "such" / "folder.dot").string(), "cannot create"}, Case{nul, "NUL"}}) {
    try {
      H().graph(c.path);
      ADD_FAILURE() << c.path << " was drawn";
    } catch (const zym::Error& e) {
      EXPECT_NE(e.text().find(c.says), std::string::npos) << e.text();
    }
  }
  // Without Graphviz a picture is refused by name; the old file stays.
  std::string path = std::getenv("PATH");
  // The variable belongs to the whole process, so the copy taken above is written back after the
  // attempt; later rendering depends on it.
  setenv("PATH", "/nonexistent", 1);
  try {
    H().graph((dir_ / "kept.svg").string());
    ADD_FAILURE() << "drawn without dot";
  } catch (const zym::Error& e) {
    EXPECT_NE(e.text().find("dot program is not installed (Debian package graphviz)"), std::string::npos) << e.text();
  }
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(read_file(dir_ / "kept.svg"), "old");
  // The single entry is kept.svg, so none of the refused paths left a file here.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_EQ(counts(), before);
}

}  // namespace
