// graph.cpp -- Host::graph: the session's message handlers drawn as a
// Graphviz DOT graph, read from the heap as it is and changing nothing.
//
// Handlers hang from their handler (MYHANDLER), the top-level handler at the
// root; under each handler the messages it scopes, and under each message
// the behaviours it holds for it, labelled with what they call. Framework
// objects whose handler is gone are drawn apart. Everything is read through
// the embedding API's readers, and a table that does not read as a table is
// drawn as a problem rather than followed.
//
// This is the one place that knows the framework's classes and fields by
// name; the host it reads through knows only objects, classes and fields.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/embed.hpp"
#include "host/thread.hpp"
#include "host/errors.hpp"

namespace zym {

namespace {

constexpr std::string_view kHolder = "ZYMFWHASAHANDLER";
constexpr std::string_view kHandler = "ZYMFWMESSAGEHANDLER";
constexpr std::string_view kBehavior = "ZYMFWBEHAVIOR";

// A label's text as a DOT string: quotes and backslashes escaped, line ends
// as DOT's own, other control bytes dropped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
  }
  return out + "\"";
}

std::string hvid_text(zym_hvid h) { return "#" + std::to_string(h); }

// A link field of a heap map's node record; an Error when `node` is no such
// record (a damaged table may name any pointer where a map belongs).
zym_hvid link(const Value& node, std::string_view tag) {
  const Value* field = node.field(tag);
  if (field == nullptr) throw Error(err::NotPointer, "not a heap map record", "");
  return field->hvid();
}

// Why MYHANDLER `h` is no handler: nothing lives there, or something else.
std::string lost_handler(const Host& host, zym_hvid h) {
  return "handler " + hvid_text(h) + (host.is_object(h) ? " is not a message handler" : " is gone");
}

// Reads one framework object's fields and the heap maps of the tables,
// never failing: what cannot be read is reported as text.
class Reader {
 public:
  // A sound leaf list has fewer leaves than the session has heap variables.
  explicit Reader(const Host& h) : h_(h), limit_(h.stats().heap_vars) {}

  zym_hvid ref(zym_hvid obj, std::string_view tag) const {
    try {
      return h_.field(obj, tag).hvid();
    } catch (const Error&) {
      return 0;
    }
  }

  // The string an identifier holds, or why there is none.
  std::string ident(zym_hvid id) const {
    if (id == 0) return "(no message)";
    try {
      return "\"" + h_.deref(id).string() + "\"";
    } catch (const Error&) {
      return "(identifier " + hvid_text(id) + " is gone)";
    }
  }

  std::string text(zym_hvid obj, std::string_view tag) const {
    try {
      return h_.field(obj, tag).string();
    } catch (const Error&) {
      return "?";
    }
  }

  bool registered(zym_hvid behavior) const {
    try {
      return h_.field(behavior, "IS_REGISTERED").integer() != 0;
    } catch (const Error&) {
      return false;
    }
  }

  // The entries (key, value) of heap map `map`, in order along its leaf
  // list; false with `problem` set when the map does not read as one (a
  // table or list that names a pointer to anything but a node included).
  bool entries(zym_hvid map, std::vector<std::pair<zym_hvid, zym_hvid>>& out, std::string& problem) const {
    try {
      zym_hvid e = link(h_.deref(map), "FLINK");
      while (e != map) {
        if (out.size() >= limit_) {
          problem = "the list of heap map " + hvid_text(map) + " does not come back to its head";
          return false;
        }
        Value node = h_.deref(e);
        out.emplace_back(link(node, "KEY"), link(node, "VAL"));
        e = link(node, "FLINK");
      }
      return true;
    } catch (const Error&) {
      problem = "heap map " + hvid_text(map) + " cannot be read";
      return false;
    }
  }

  // What a behaviour does when it runs, by the most derived kind it is.
  std::string calls(zym_hvid b) const {
    auto target = [&](std::string_view tag) {
      zym_hvid t = ref(b, tag);
      std::string cls = h_.class_of(t);
      return t == 0 ? std::string("no target") : (cls.empty() ? "gone " : cls + " ") + hvid_text(t);
    };
    auto method = [&] {
      std::string m = ident(ref(b, "METH_IDENT"));
      return m.size() >= 2 && m.front() == '"' ? m.substr(1, m.size() - 2) : m;
    };
    if (h_.is_a(b, "ZYMFWDELAYBEHAV")) {
      zym_hvid sub = ref(b, "SUB_BEHAVIOR");
      bool armed = sub != 0 && h_.is_object(sub) && registered(sub);
      std::string on = sub != 0 && h_.is_object(sub) ? ident(ref(sub, "MESSIDENT")) : "(no delay message)";
      std::string arg = h_.is_a(b, "ZYMFWDELAYARGBEHAV") ? " with its number" : "";
      return "then on " + on + ": " + method() + arg + " of " + target("OBJECT") + "\n" +
             (armed ? "armed" : "not armed");
    }
    if (h_.is_a(b, "ZYMFWOBJBEHAV")) return "calls " + method() + " of " + target("OBJECT");
    if (h_.is_a(b, "ZYMFWPROCBEHAV")) return "calls procedure " + text(b, "PROC_STRING");
    if (h_.is_a(b, "ZYMFWFUNCBEHAV")) return "calls function " + text(b, "FUNC_STRING");
    if (h_.is_a(b, "ZYMFWQUERYBEHAV")) {
      zym_hvid r = ref(b, "RESPONSE");
      try {
        return "answers " + (r == 0 ? std::string("nothing") : h_.deref(r).describe());
      } catch (const Error&) {
        return "answers (response " + hvid_text(r) + " is gone)";
      }
    }
    return "runs " + h_.class_of(b) + "::EXECUTE";
  }

 private:
  const Host& h_;
  const size_t limit_;
};

struct Scope {
  std::string message;
  std::vector<zym_hvid> behaviors;
};

struct HandlerNode {
  zym_hvid hvid = 0, parent = 0;  // parent: MYHANDLER, 0 for none
  bool held = false;              // marked by the module: the top level
  std::vector<Scope> scopes;
  std::string problem;
};

}  // namespace

std::string Host::graph() const {
  host_thread_only();
  Reader read(*this);
  std::map<zym_hvid, HandlerNode> handlers;
  std::vector<zym_hvid> orphans;  // framework objects whose handler is gone
  for (const HeapEntry& e : heap_listing()) {
    if (!e.object || !is_a(e.hvid, kHolder)) continue;
    zym_hvid parent = read.ref(e.hvid, "MYHANDLER");
    bool lost = parent != 0 && !is_a(parent, kHandler);
    if (!is_a(e.hvid, kHandler)) {
      if (lost) orphans.push_back(e.hvid);
      continue;
    }
    HandlerNode& n = handlers[e.hvid];
    n.hvid = e.hvid;
    n.parent = parent;
    n.held = e.held;
    if (lost) n.problem = lost_handler(*this, parent);
    zym_hvid table = read.ref(e.hvid, "BEHAVIORS");
    std::vector<std::pair<zym_hvid, zym_hvid>> outer;
    if (table == 0 || !read.entries(table, outer, n.problem)) continue;
    for (const auto& [message, inner] : outer) {
      Scope& s = n.scopes.emplace_back();
      s.message = read.ident(message);
      std::vector<std::pair<zym_hvid, zym_hvid>> held;
      std::string problem;
      if (!read.entries(inner, held, problem)) s.message += "\n" + problem;
      for (const auto& kv : held) s.behaviors.push_back(kv.first);
    }
  }
  // A handler without a handler of its own has the top-level handler as its
  // parent, when the session has exactly one handler the module marks.
  zym_hvid top = 0;
  int marked = 0;
  for (const auto& [h, n] : handlers)
    if (n.held && n.parent == 0) {
      top = h;
      ++marked;
    }
  if (marked != 1) top = 0;

  std::string out =
      "digraph handlers {\n"
      "  graph [rankdir=TB, fontname=\"Helvetica\", fontsize=11];\n"
      "  node [fontname=\"Helvetica\", fontsize=10];\n"
      "  edge [fontname=\"Helvetica\", fontsize=9];\n";
  for (const auto& [h, n] : handlers) {
    std::string label = class_of(h) + " " + hvid_text(h);
    if (h == top) label += "\ntop level";
    else if (n.held && n.parent == 0) label += "\nheld by the module";
    if (!n.problem.empty()) label += "\n" + n.problem;
    out += "  h" + std::to_string(h) +
           " [shape=box, style=\"rounded,filled\", fillcolor=" + (n.problem.empty() ? "\"#dce6f5\"" : "\"#f5d5d5\"") +
           ", label=" + quoted(label) + "];\n";
    // A handler that is gone reads as none: the chain goes on at the top
    // level, drawn as a broken link.
    const bool parent_gone = n.parent != 0 && !is_object(n.parent);
    zym_hvid up = n.parent != 0 && !parent_gone ? n.parent : (h != top ? top : 0);
    if (up != 0 && handlers.count(up))
      out += "  h" + std::to_string(up) + " -> h" + std::to_string(h) +
             (parent_gone ? " [style=dashed, color=\"#c0392b\", label=" + quoted(lost_handler(*this, n.parent)) + "]"
                          : std::string()) +
             ";\n";
    for (size_t i = 0; i < n.scopes.size(); ++i) {
      const Scope& s = n.scopes[i];
      std::string id = "m" + std::to_string(h) + "_" + std::to_string(i);
      out += "  " + id + " [shape=note, style=filled, fillcolor=\"#fff6d5\", label=" +
             quoted(s.message + (s.behaviors.empty() ? "\n(no behaviours)" : "")) + "];\n";
      out += "  h" + std::to_string(h) + " -> " + id + " [style=dashed, arrowhead=none, label=\"scopes\"];\n";
      for (zym_hvid b : s.behaviors) {
        std::string bid = "b" + std::to_string(b);
        std::string cls = class_of(b);
        std::string blabel = cls.empty() ? "gone " + hvid_text(b)
                                         : cls + " " + hvid_text(b) + "\n" + read.calls(b) +
                                               (read.registered(b) ? "" : "\nnot marked registered");
        out += "  " + bid + " [shape=box, style=filled, fillcolor=" +
               (cls.empty() ? std::string("\"#f5d5d5\"") : std::string("\"#e3f2e1\"")) + ", label=" + quoted(blabel) +
               "];\n";
        out += "  " + id + " -> " + bid + ";\n";
      }
    }
  }
  if (!orphans.empty()) {
    out += "  subgraph cluster_gone {\n    label=\"handler gone\";\n    style=dashed;\n";
    for (zym_hvid o : orphans)
      out += "    o" + std::to_string(o) + " [shape=box, label=" +
             quoted(class_of(o) + " " + hvid_text(o) + "\n" + lost_handler(*this, read.ref(o, "MYHANDLER"))) + "];\n";
    out += "  }\n";
  }
  return out + "}\n";
}

}  // namespace zym
