// saveable_tour.cpp -- a host program that loads the module and walks
// through its restorable objects: creating them, DORESTORE and
// RESETRESTORED, a restore pass over an array, and a save and restore
// across a session reset.

#include <iostream>
#include <string>
#include <vector>

#include "examples/tour_host.hpp"
#include "host/embed.hpp"

namespace {

using zym::Value;

// The routine lambda captures nothing and reaches the host through this reference, as the helpers
// do.
zym::Host& h = zym::host();

std::string marker(zym_hvid obj) {
  // Exactly 1.0 counts as restored; every other value prints as not restored.
  return h.field(obj, "ZYMFWSAVEABLE_TOP").real() == 1.0 ? "restored" : "not restored";
}

void show(const char* label, zym_hvid obj) {
  std::cout << "    " << label << " (object " << obj << "): " << marker(obj) << ", version "
            << h.field(obj, "ZYMFWSAVEABLE_VERSION").integer() << "\n";
}

// A class of this program that inherits ZYMFWSAVEABLE and says when its
// RESTORE runs; the module calls RESTORE by name, so this one is found.
void define_tour_item() {
  zym::RoutineDef restore;
  restore.name = "RESTORE";
  // The one argument is the object itself; RESTORE takes nothing more.
  restore.min_args = restore.max_args = 1;
  restore.procedure = [](zym::Args& args) {
    zym_hvid self = args.self();
    std::cout << "      TOURITEM::RESTORE runs for object " << self << "\n";
    // Called by its full name with the object passed explicitly. Calling the method RESTORE on the
    // object would find this routine again and never end.
    h.call("ZYMFWSAVEABLE::RESTORE", {Value::objref(self)});  // the base class's part
  };
  h.define_class({"TOURITEM", "ZYMFWSAVEABLE", {{"TOUR_LABEL", zym::Type::String}}, {restore}});
}

void tour() {
  std::cout << "Loading the module: ZYM_Load answers " << h.load_module(examples::module_path()) << "\n";
  define_tour_item();

  std::cout << "\n1. Creating objects\n";
  zym_hvid plain = h.create("ZYMFWSAVEABLE");
  zym_hvid a = h.create("TOURITEM"), b = h.create("TOURITEM");
  show("plain ZYMFWSAVEABLE", plain);
  show("TOURITEM a", a);
  show("TOURITEM b", b);

  std::cout << "\n2. DORESTORE runs RESTORE only while the object is not restored\n";
  std::cout << "  a->DORESTORE\n";
  h.call_method(a, "DORESTORE");
  std::cout << "  a->DORESTORE again (nothing runs)\n";
  h.call_method(a, "DORESTORE");
  show("TOURITEM a", a);

  std::cout << "\n3. RESETRESTORED clears the marker, so DORESTORE runs RESTORE again\n";
  h.call_method(a, "RESETRESTORED");
  show("TOURITEM a", a);
  std::cout << "  a->DORESTORE\n";
  h.call_method(a, "DORESTORE");

  std::cout << "\n4. A restore pass over [a, b, a, plain]: every marker is cleared,\n"
               "   then each object's RESTORE runs once, in order\n";
  // a stands in the array twice on purpose. Its marker is set by the time the second entry is
  // reached, so TOURITEM::RESTORE prints two lines, for a and b; plain uses the base class's
  // RESTORE, which prints none here.
  h.call("ZYMFWSAVEABLERESTOREARRAY", {examples::refs({a, b, a, plain})});
  show("TOURITEM a", a);
  show("TOURITEM b", b);
  show("plain ZYMFWSAVEABLE", plain);

  std::cout << "\n5. Saved after the pass, restored in a new session\n";
  examples::SaveFile file("saveable_tour.sav");
  const std::string& path = file.path();
  h.set_var("ITEMS", examples::refs({a, b}));
  // Saved while both markers are set, which is what the first DORESTORE after the restore depends
  // on.
  h.save(path, {"ITEMS"});
  h.reset_session();
  h.restore(path);
  Value items = h.get_var("ITEMS");
  // The handles a and b belong to the session that was reset, so the objects are found again by
  // their positions in ITEMS.
  zym_hvid a2 = items.elements()[0].hvid(), b2 = items.elements()[1].hvid();
  show("a, as restored", a2);
  std::cout << "  a->DORESTORE (the saved marker says restored: nothing runs)\n";
  h.call_method(a2, "DORESTORE");
  std::cout << "  ZYMFWSAVEABLERESTOREARRAY, ITEMS\n";
  // Unlike DORESTORE just above, the pass clears the markers first, so RESTORE now runs for both
  // objects.
  h.call("ZYMFWSAVEABLERESTOREARRAY", {zym::Arg::ref("ITEMS")});
  show("a", a2);
  show("b", b2);

  std::cout << "\n6. Mistakes are reported, not guessed at\n";
  try {
    // The number is that of a live object, so it is the argument's type that gets refused.
    h.call("ZYMFWSAVEABLERESTOREARRAY", {Value::long32(static_cast<int32_t>(a2))});
  } catch (const zym::Error& e) {
    std::cout << "  an integer instead of objects: " << e.what() << "\n";
  }
  try {
    // A valid object comes first, so the report concerns the null second element.
    h.call("ZYMFWSAVEABLERESTOREARRAY", {examples::refs({a2, 0})});
  } catch (const zym::Error& e) {
    std::cout << "  a null reference in the array: " << e.what() << "\n";
  }
  std::cout << "\nEnd of the saveable tour.\n";
}

}  // namespace

// Both mistakes above are caught inside the tour and leave the exit status 0; an error that
// escapes it gives 1.
int main() { return examples::run("saveable_tour", tour); }
