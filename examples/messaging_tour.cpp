// messaging_tour.cpp -- a host program that uses the framework for its job:
// a chain of handlers, behaviours whose EXECUTE is C++ code of this
// program, a message reaching the first handler that scopes it, scoping
// that moves behaviours, data passed by reference, a query answered,
// ready-made behaviours calling a procedure and a method of this program,
// and the whole chain saved, reset, restored and answering again.

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "examples/tour_host.hpp"
#include "host/embed.hpp"

namespace {

using zym::Arg;
using zym::Value;

// Helpers and the routine lambdas all use this one host. The lambdas capture nothing, so they can
// reach it only because it lies at namespace scope, as names does.
zym::Host& h = zym::host();

std::map<zym_hvid, std::string> names;  // what the tour calls each object

// Tests with count first, because names[o] on an unknown handle would insert an empty label. Step
// 7 saves every key of names, so a stray entry would add an object to the save.
std::string name(zym_hvid o) { return names.count(o) ? names[o] : "object " + std::to_string(o); }

// LISTENER: a behaviour of this program. Its EXECUTE says who heard what;
// given a number by reference, it adds one to it for the next listener.
void define_listener() {
  zym::RoutineDef execute;
  execute.name = "EXECUTE";
  // The count includes the object itself, which is argument 0. One argument is a SEND without
  // data, two is a SEND with data, found at index 1.
  execute.min_args = 1;
  execute.max_args = 2;
  execute.procedure = [](zym::Args& args) {
    zym_hvid self = args.self();
    std::string message = h.call_method(self, "MESSAGESTRING").string();
    std::cout << "    " << name(self) << " hears \"" << message << "\"";
    if (args.size() > 1) {
      Value data = args.get(1);
      std::cout << " with " << data.describe();
      // Only a 32-bit integer is changed, so strings such as 'smoke' go on to the next listener as
      // they came. The line above prints the value before it is raised: a listener given 0 reports
      // 0 and leaves 1.
      if (data.type() == zym::Type::Long) args.set(1, Value::long32(static_cast<int32_t>(data.integer() + 1)));
    }
    std::cout << "\n";
  };
  // The base class's own EXECUTE does nothing and the module looks the method up by name, so the
  // name must stay EXECUTE for this code to run.
  h.define_class({"LISTENER", "ZYMFWBEHAVIOR", {}, {execute}});
}

// What the ready-made behaviours call: a procedure of this program by name,
// and a method of an object of this program's class DOOR.
void define_log_and_door() {
  // A plain procedure has no object in front, so its first argument is at index 0, unlike the data
  // of a method.
  h.define_procedure(
      "LOG_ALARM", [](zym::Args& args) { std::cout << "    the log notes " << args.get(0).describe() << "\n"; }, 1, 1);
  zym::RoutineDef unlock;
  unlock.name = "UNLOCK";
  unlock.min_args = 1;
  unlock.max_args = 2;
  unlock.procedure = [](zym::Args& args) { std::cout << "    " << name(args.self()) << " unlocks\n"; };
  // DOOR inherits ZYMFWSAVEABLE because the door is also among the objects handed to the restore
  // pass in step 7.
  h.define_class({"DOOR", "ZYMFWSAVEABLE", {}, {unlock}});
}

// An above of 0 makes the top of a chain: the HANDLER keyword is then left out rather than passed
// as a null reference.
zym_hvid handler(const std::string& label, zym_hvid above) {
  std::vector<zym::Keyword> kws;
  if (above != 0) kws.push_back({"HANDLER", Value::objref(above)});
  zym_hvid o = h.create("ZYMFWMESSAGEHANDLER", kws);
  names[o] = label;
  return o;
}

zym_hvid listener(const std::string& label, zym_hvid at, const std::string& message) {
  // REGISTER makes INIT place the behaviour in a handler's table; without it the object would
  // exist but hear nothing. The order of the keywords does not matter, since INIT sets the message
  // before it registers.
  zym_hvid o = h.create(
      "LISTENER",
      {{"HANDLER", Value::objref(at)}, {"MESSAGESTRING", Value::string(message)}, {"REGISTER", Value::long32(1)}});
  names[o] = label;
  return o;
}

void show_holders(const std::vector<zym_hvid>& chain, const std::string& message) {
  for (zym_hvid hd : chain) {
    Value held = h.call_method(hd, "BEHAVIORS", {Value::string(message)});
    if (!held.is_array()) continue;  // a null reference: nothing held here
    std::cout << "    " << name(hd) << " holds";
    for (const Value& b : held.elements()) std::cout << " " << name(b.hvid());
    std::cout << "\n";
  }
}

void tour() {
  std::cout << "Loading the module: ZYM_Load answers " << h.load_module(examples::module_path()) << "\n";
  define_listener();
  define_log_and_door();

  std::cout << "\n1. A chain of handlers: sensor -> room -> house\n";
  // Built from the top down, since each handler needs the handle of the one above it.
  zym_hvid house = handler("house", 0);
  zym_hvid room = handler("room", house);
  zym_hvid sensor = handler("sensor", room);
  std::vector<zym_hvid> chain = {sensor, room, house};
  // Scoped before the listeners exist, so that registering the lamp from the sensor finds a
  // handler to stop at: sensor no, room no, house yes.
  h.call_method(house, "SCOPEMESSAGE", {Value::string("alarm")});
  listener("the siren", house, "alarm");
  listener("the lamp", sensor, "alarm");
  std::cout << "  the house scopes \"alarm\"; the lamp's handler is the sensor, so it is\n"
               "  placed at the first handler up from there that scopes it:\n";
  show_holders(chain, "alarm");

  std::cout << "\n2. A message reaches the first handler that scopes it\n";
  zym_hvid alarm =
      h.create("ZYMFWMESSAGE", {{"HANDLER", Value::objref(sensor)}, {"MESSAGESTRING", Value::string("alarm")}});
  std::cout << "  alarm->SEND, 'smoke'\n";
  h.call_method(alarm, "SEND", {Value::string("smoke")});

  std::cout << "\n3. Scoping moves behaviours\n";
  // Only the lamp moves. Its search starts at the sensor and now meets the room first, while the
  // siren's starts at the house, above the room.
  h.call_method(room, "SCOPEMESSAGE", {Value::string("alarm")});
  std::cout << "  the room scopes \"alarm\" too: the lamp now belongs there\n";
  show_holders(chain, "alarm");
  std::cout << "  sensor->SENDMESSAGE, alarm, 'steam' stops at the room\n";
  h.call_method(sensor, "SENDMESSAGE", {Value::objref(alarm), Value::string("steam")});
  // Step 4 depends on this: with the room still scoping the message, only the lamp would hear it
  // and RINGS would end at 1 instead of 2.
  h.call_method(room, "UNSCOPEMESSAGE", {Value::string("alarm")});
  std::cout << "  unscoped, the lamp moves back up to the house\n";
  show_holders(chain, "alarm");

  std::cout << "\n4. Data passed by reference\n";
  h.set_var("RINGS", Value::long32(0));
  std::cout << "  alarm->SEND, RINGS (a named variable, 0): each listener adds one\n";
  // Passed by name, so that what the listeners set reaches the variable. Both are held at the
  // house again: one hears 0, the other 1, and RINGS ends at 2.
  h.call_method(alarm, "SEND", {Arg::ref("RINGS")});
  std::cout << "  RINGS is now " << h.get_var("RINGS").integer() << "\n";

  std::cout << "\n5. A query answered\n";
  h.call_method(room, "SCOPEMESSAGE", {Value::string("temperature?")});
  zym_hvid thermometer = h.create("ZYMFWQUERYBEHAV", {{"HANDLER", Value::objref(room)},
                                                      {"MESSAGESTRING", Value::string("temperature?")},
                                                      {"REGISTER", Value::long32(1)},
                                                      {"RESPONSE", Value::real(21.5)}});
  names[thermometer] = "the thermometer";
  zym_hvid ask =
      h.create("ZYMFWQUERY", {{"HANDLER", Value::objref(sensor)}, {"MESSAGESTRING", Value::string("temperature?")}});
  std::cout << "  RESULT before asking: " << h.call_method(ask, "RESULT").describe() << "\n";
  std::cout << "  SENDQUERY from the sensor: " << h.call_method(ask, "SENDQUERY").describe() << "\n";

  std::cout << "\n6. Ready-made behaviours call the program's own code\n";
  // The door comes before its opener, which needs the door's handle for OBJECT.
  zym_hvid door = h.create("DOOR");
  names[door] = "the front door";
  // The new handle is used only as a key of names, which is enough to label the object and to get
  // it saved in step 7.
  names[h.create("ZYMFWPROCBEHAV", {{"HANDLER", Value::objref(house)},
                                    {"MESSAGESTRING", Value::string("alarm")},
                                    {"PROCEDURE", Value::string("LOG_ALARM")},
                                    {"REGISTER", Value::long32(1)}})] = "the log";
  names[h.create("ZYMFWOBJBEHAV", {{"HANDLER", Value::objref(house)},
                                   {"MESSAGESTRING", Value::string("alarm")},
                                   {"OBJECT", Value::objref(door)},
                                   {"METHOD", Value::string("UNLOCK")},
                                   {"REGISTER", Value::long32(1)}})] = "the door's opener";
  std::cout << "  the house also holds a procedure behaviour (LOG_ALARM) and an\n"
               "  object-method behaviour (the door's UNLOCK); alarm->SEND, 'fire'\n";
  h.call_method(alarm, "SEND", {Value::string("fire")});

  std::cout << "\n7. Saved, reset, restored and answering again\n";
  // Lives until the tour returns or unwinds, so the file is still there for the restore and is
  // removed even after an error.
  examples::SaveFile file("messaging_tour.sav");
  const std::string& path = file.path();
  // Every object, so that the restore pass reaches each one: a handler's
  // RESTORE renews its own table, not the behaviours held in it.
  std::vector<zym_hvid> all;
  for (const auto& [o, label] : names) all.push_back(o);
  // These two have no label, so they are added by hand, and last: nine named objects take
  // positions 0 to 8, alarm 9 and ask 10. The lookups by size minus 2 and minus 1 below rely on
  // this order.
  all.push_back(alarm);
  all.push_back(ask);
  h.set_var("TOUR", examples::refs(all));
  h.save(path, {"TOUR"});
  h.reset_session();
  std::cout << "  saved " << all.size() << " objects, reset the session, restored them\n";
  h.restore(path);
  Value restored = h.get_var("TOUR");
  // Handles from before the reset are not relied on afterwards. Labels are carried over by
  // position in the array, into an emptied map, so that an old number cannot label a different new
  // object.
  std::map<zym_hvid, std::string> old_names = names;
  names.clear();
  for (size_t i = 0; i < all.size(); ++i) {
    zym_hvid now = restored.elements()[i].hvid();
    if (old_names.count(all[i])) names[now] = old_names[all[i]];
  }
  // Must run before anything is sent: a behaviour's RESTORE renews its message identifier for this
  // session and registers it again under that.
  h.call("ZYMFWSAVEABLERESTOREARRAY", {Arg::ref("TOUR")});
  zym_hvid alarm2 = restored.elements()[all.size() - 2].hvid();
  zym_hvid ask2 = restored.elements()[all.size() - 1].hvid();
  std::cout << "  SENDQUERY: " << h.call_method(ask2, "SENDQUERY").describe() << "\n";
  std::cout << "  alarm->SEND, 'after the restore'\n";
  h.call_method(alarm2, "SEND", {Value::string("after the restore")});

  std::cout << "\n8. Mistakes are reported, not guessed at\n";
  try {
    h.call_method(ask2, "SETMESSAGESTRING", {Value::long32(5)});
  } catch (const zym::Error& e) {
    std::cout << "  a number as a message string: " << e.what() << "\n";
  }
  try {
    // Asks the restored query for its handler, because the variable sensor still holds a handle
    // from before the reset.
    zym_hvid any_handler = h.call_method(ask2, "HANDLER").hvid();
    h.call_method(any_handler, "SENDMESSAGE", {Value::objref(any_handler)});
  } catch (const zym::Error& e) {
    std::cout << "  a handler given as the message: " << e.what() << "\n";
  }
  std::cout << "\nEnd of the messaging tour.\n";
}

}  // namespace

// An error the tour does not catch itself is printed by run and gives exit status 1.
int main() { return examples::run("messaging_tour", tour); }
