// editor.cpp -- a small editor as a C++ program on the embedding API: a
// window, a panel and a text field as a chain of handlers; copy answered at
// the field, paste at the panel, undo at the window; a "can-undo?" query; a
// key click armed on key-down and played on key-up; settings in a data map;
// everything saved, and restored by a second process that gives the
// callables again by name.
//
//   editor FILE             builds the editor, uses it, saves it to FILE,
//                           then runs `editor --restore FILE`
//   editor --restore FILE   restores it and goes on using it
#include <glintwork/embed.hpp>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using zym::Value;

namespace {

const char* const kMessages[] = {"copy", "paste", "undo", "can-undo?"};

// What the program keeps for itself, outside the host: the undo history,
// and the data map holding the text and the clipboard (found again after
// a restore).
std::vector<std::string> g_undo;
zym::ObjectRef g_document;

void define_classes(zym::Host& h) {
  // The object the key click is played on: a class of this program.
  zym::RoutineDef play;
  play.name = "PLAY";
  play.min_args = 1;
  play.max_args = 1;
  play.procedure = [](zym::Args&) { std::cout << "  click\n"; };
  h.define_class({"KEYCLICK", "", {}, {play}});
}

std::string text_of(zym::ObjectRef document) { return document.call("GETDATA", {Value::string("text")}).string(); }

// The callable answering each message. A callable cannot be saved: the
// first process connects it under the message's name, the second gives it
// again by that name after the restore.
std::function<void(Value&)> callable_for(zym::Host& h, const std::string& message) {
  if (message == "copy")
    return [](Value&) {
      g_document.call("INSERT", {Value::string("clipboard"), Value::string(text_of(g_document))});
      std::cout << "  copied at the field\n";
    };
  if (message == "paste")
    return [](Value&) {
      std::string text = text_of(g_document);
      g_undo.push_back(text);
      std::string clip = g_document.call("GETDATA", {Value::string("clipboard")}).string();
      g_document.call("INSERT", {Value::string("text"), Value::string(text + clip)});
      std::cout << "  pasted at the panel: " << text + clip << "\n";
    };
  if (message == "undo")
    return [](Value&) {
      if (g_undo.empty()) return;
      g_document.call("INSERT", {Value::string("text"), Value::string(g_undo.back())});
      g_undo.pop_back();
      std::cout << "  undone at the window: " << text_of(g_document) << "\n";
    };
  return [&h](Value& query) {  // can-undo?
    h.call_method(query.hvid(), "SETRESULT", {Value::byte(g_undo.empty() ? 0 : 1)});
  };
}

void report(const char* what, const zym::SendOutcome& out) {
  std::cout << what << ": " << (out ? "handled" : "dropped") << ", " << out.ran << " ran\n";
}

void ask_undo(zym::Host& h, zym::ObjectRef field) {
  std::optional<Value> can = h.ask(field, "can-undo?");
  std::cout << "can-undo?: " << (can ? (can->integer() ? "yes" : "no") : "nobody answered") << "\n";
}

int first_process(zym::Host& h, const std::string& file, const char* self) {
  define_classes(h);
  zym::Object window = h.make("ZYMFWMESSAGEHANDLER");
  zym::Object panel = h.make("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(window.hvid())}});
  zym::Object field = h.make("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(panel.hvid())}});
  zym::Object document = h.make("ZYMDSMAP");
  g_document = document;
  zym::Object settings = h.make("ZYMDSMAP");
  zym::Object click = h.make("KEYCLICK");
  settings.call("INSERT", {Value::string("font"), Value::string("mono")});
  settings.call("INSERT", {Value::string("size"), Value::long32(12)});
  g_document.call("INSERT", {Value::string("text"), Value::string("hello")});
  g_document.call("INSERT", {Value::string("clipboard"), Value::string("")});

  // Each message is answered where it is scoped: copy at the field, paste
  // at the panel, undo and the query at the window.
  zym::ObjectRef at[] = {field, panel, window, window};
  for (int i = 0; i < 4; ++i) {
    at[i].call("SCOPEMESSAGE", {Value::string(kMessages[i])});
    zym::ConnectOptions named;
    named.name = kMessages[i];
    h.on(at[i], kMessages[i], callable_for(h, kMessages[i]), named);
  }
  h.on(field, "key-down", [] { std::cout << "  key down\n"; });
  field.call("SCOPEMESSAGE", {Value::string("key-down")});
  field.call("SCOPEMESSAGE", {Value::string("key-up")});
  // Armed on key-down, plays the click on the next key-up.
  zym::Object armed = h.make("ZYMFWDELAYBEHAV", {{"HANDLER", Value::objref(field.hvid())},
                                                 {"MESSAGESTRING", Value::string("key-down")},
                                                 {"DELAYMESSAGESTRING", Value::string("key-up")},
                                                 {"OBJECT", Value::objref(click.hvid())},
                                                 {"METHOD", Value::string("PLAY")},
                                                 {"REGISTER", Value::long32(1)}});

  report("copy", h.send(field, "copy"));
  report("paste", h.send(field, "paste"));
  ask_undo(h, field);
  report("undo", h.send(field, "undo"));
  ask_undo(h, field);
  report("redo", h.send(field, "redo"));
  report("key-down", h.send(field, "key-down"));
  report("key-up", h.send(field, "key-up"));
  report("key-down", h.send(field, "key-down"));  // armed when saved

  h.save_objects(file, {window, panel, field, document, settings, click});
  std::cout << "saved to " << file << std::endl;  // before the second process writes
  std::string second = std::string(self) + " --restore " + file;
  return std::system(second.c_str()) == 0 ? 0 : 1;
}

int second_process(zym::Host& h, const std::string& file) {
  define_classes(h);
  // The callables are given again by name first: the restored behaviours
  // take them as they come back. Only one made without a name is left.
  for (const char* message : kMessages) h.bind(message, callable_for(h, message));
  zym::RestoredObjects got = h.restore_objects(file);
  if (got.objects.size() != 6) return 1;
  zym::ObjectRef field = got.objects[2], settings = got.objects[4];
  g_document = got.objects[3];
  std::cout << "restored " << got.objects.size() << " objects; " << got.unbound.size()
            << " closure behaviours wait for their callable\n";
  for (const zym::UnboundClosure& u : got.unbound)
    std::cout << "  " << (u.name.empty() ? "(no name, cannot come back)" : u.name) << " for " << u.message << "\n";
  std::cout << "font " << settings.call("GETDATA", {Value::string("font")}).string() << ", size "
            << settings.call("GETDATA", {Value::string("size")}).integer() << ", text " << text_of(g_document) << "\n";
  report("key-up", h.send(field, "key-up"));  // armed in the first process
  report("paste", h.send(field, "paste"));
  ask_undo(h, field);
  report("undo", h.send(field, "undo"));
  std::cout << "end of the editor\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: editor FILE | editor --restore FILE\n";
    return 2;
  }
  try {
    zym::Host& h = zym::host();
    if (h.load_module(GLINTWORK_MODULE) != 1) return 1;
    if (std::string(argv[1]) == "--restore" && argc > 2) return second_process(h, argv[2]);
    return first_process(h, argv[1], argv[0]);
  } catch (const zym::Error& e) {
    std::cerr << "editor: " << e.what() << "\n";
    return 1;
  }
}
