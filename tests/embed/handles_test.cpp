// handles_test.cpp -- owned and borrowed objects (zym::Object, ObjectRef)
// and a set of objects saved to a file and restored as owned handles.
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>

#include "host/errors.hpp"
#include "tests/embed/embed_fixture.hpp"

namespace {

using zym::Value;

// These tests tie an object's life to a C++ handle, then pass lists of objects through the
// fixture's file. The handle tests note the raw hvid first, because a handle is empty after a
// move, a release or a reset, and then ask is_object about that number. The file tests save inside
// a block, so the saving handles are gone at its end, reset the session, and restore from the file
// alone. Refused or failed operations are checked by comparing the count of heap variables before
// and after.
class Handles : public embed::Session {
 protected:
  // A class whose `method` fails with `text`, defined once for the process.
  static void define_failing(const char* cls, const char* base, const char* method, const char* text) {
    // The key is the class name alone: a second call with the same cls returns at the insert, and
    // its base, method and text are ignored.
    static std::set<std::string> defined;
    if (!defined.insert(cls).second) return;
    zym::RoutineDef r;
    r.name = method;
    // The object itself counts as a method's first argument, so a method called with nothing else
    // still receives one.
    r.min_args = 1;
    // The lambda keeps the pointer, not a copy of the characters, so text must live as long as the
    // class does; the callers pass string literals.
    r.procedure = [text](zym::Args&) { throw std::runtime_error(text); };
    embed::host().define_class({cls, base, {}, {r}});
  }
  // A class whose CLEANUP fails, for the reports of destroying.
  static void define_failing_cleanup() { define_failing("FAILINGCLEANUP", "", "CLEANUP", "cleanup failed"); }
};

TEST_F(Handles, AnObjectGoesWithItsHandleAlsoWhenAnErrorUnwinds) {
  zym_hvid kept = 0, moved_to = 0;
  {
    zym::Object a = h.make("ZYMFWMESSAGEHANDLER");
    kept = a.hvid();
    EXPECT_TRUE(a.alive());
    // The move hands over the same hvid and empties a, so b alone destroys the object when the
    // block ends.
    zym::Object b = std::move(a);
    EXPECT_FALSE(a);
    moved_to = b.hvid();
    EXPECT_EQ(moved_to, kept);
  }
  EXPECT_FALSE(h.is_object(kept));
  zym_hvid unwound = 0;
  try {
    zym::Object c = h.make("ZYMFWMESSAGEHANDLER");
    unwound = c.hvid();
    c.call("NOSUCHMETHOD");
  } catch (const zym::Error&) {
  }
  // Had make itself thrown, unwound would still be 0 and the check below would pass without
  // proving anything.
  EXPECT_NE(unwound, 0u);
  EXPECT_FALSE(h.is_object(unwound));
}

TEST_F(Handles, ReleaseKeepsTheObjectAndResetDestroysNowAndReports) {
  zym::Object a = h.make("ZYMFWMESSAGEHANDLER");
  // From here no handle owns the object, until reset(raw) takes it back.
  zym_hvid raw = a.release();
  EXPECT_FALSE(a);
  EXPECT_TRUE(h.is_object(raw));
  a.reset(raw);  // owned again
  a.reset();
  EXPECT_FALSE(h.is_object(raw));

  define_failing_cleanup();
  zym::Object failing = h.make("FAILINGCLEANUP");
  zym_hvid f = failing.hvid();
  // Unlike the destructor, reset lets the error raised in CLEANUP reach the caller.
  EXPECT_THROW(failing.reset(), std::exception);
  EXPECT_FALSE(h.is_object(f));                      // gone all the same
  { zym::Object quiet = h.make("FAILINGCLEANUP"); }  // its destructor reports nothing
}

TEST_F(Handles, ABorrowedReferenceCallsAndReadsWithoutOwning) {
  zym::Object top = h.make("ZYMFWMESSAGEHANDLER");
  zym::Object low = h.make("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(top.hvid())}});
  zym::ObjectRef borrowed = low;
  EXPECT_EQ(borrowed.hvid(), low.hvid());
  EXPECT_EQ(borrowed.field("MYHANDLER").hvid(), top.hvid());
  borrowed.call("SCOPEMESSAGE", {Value::string("m")});
  EXPECT_EQ(borrowed.call("ISSCOPED", {Value::string("m")}).integer(), 1);
  zym::ObjectRef from_hvid = low.hvid();
  EXPECT_TRUE(from_hvid == borrowed);
  EXPECT_TRUE(h.send(borrowed, "m").handled);
}

TEST_F(Handles, ASetOfObjectsComesBackAsOwnedHandlesInItsOrder) {
  {
    zym::Object top = h.make("ZYMFWMESSAGEHANDLER");
    zym::Object settings = h.make("ZYMDSMAP");
    settings.call("INSERT", {Value::string("font"), Value::string("mono")});
    top.call("SCOPEMESSAGE", {Value::string("paste")});
    // The list names settings first although top was made first, so a restore that went by order
    // of creation would swap the two indexes checked below.
    h.save_objects(file, {settings, top});
  }
  h.reset_session();
  zym::RestoredObjects got = h.restore_objects(file);
  ASSERT_EQ(got.objects.size(), 2u);
  EXPECT_EQ(h.class_of(got.objects[0].hvid()), "ZYMDSMAP");
  EXPECT_EQ(h.class_of(got.objects[1].hvid()), "ZYMFWMESSAGEHANDLER");
  EXPECT_EQ(got.objects[0].call("GETDATA", {Value::string("font")}), Value::string("mono"));
  EXPECT_EQ(got.objects[1].call("ISSCOPED", {Value::string("paste")}).integer(), 1);
  EXPECT_EQ(got.objects[1].field("ZYMFWSAVEABLE_TOP").real(), 1.0);  // the restore pass ran
  zym_hvid handler = got.objects[1].hvid();
  got.objects.clear();
  EXPECT_FALSE(h.is_object(handler));
}

TEST_F(Handles, ASetWhoseRestorePassFailsLeavesNothingBehind) {
  define_failing("FAILINGRESTORE", "ZYMFWMESSAGEHANDLER", "RESTORE", "restore failed");
  {
    zym::Object parent = h.make("ZYMFWMESSAGEHANDLER");
    zym::ConnectOptions named;
    named.name = "restore-fails";
    h.on(
        parent, "x", [] {}, named);
    // The child refers to parent, which is not itself in the saved list; only child and boom are
    // named there.
    zym::Object child = h.make("ZYMFWMESSAGEHANDLER", {{"HANDLER", Value::objref(parent.hvid())}});
    zym::Object boom = h.make("FAILINGRESTORE");
    h.save_objects(file, {child, boom});
  }
  h.reset_session();
  (void)h.ask(0, "none?");  // the top-level handler is there before, as a session keeps it
  const size_t before = h.stats().heap_vars;
  EXPECT_ANY_THROW((void)h.restore_objects(file));
  EXPECT_EQ(h.stats().heap_vars, before);
  EXPECT_TRUE(zym::rt().check());
}

TEST_F(Handles, RefusedSetsChangeNothing) {
  zym::Object gone = h.make("ZYMFWMESSAGEHANDLER");
  zym_hvid stale = gone.hvid();
  gone.reset();
  EXPECT_THROW(h.save_objects(file, {stale}), zym::Error);
  // TearDown removes this file after each test, so its absence here shows that the refused save
  // did not create it.
  EXPECT_FALSE(std::ifstream(file).good());

  h.set_var("NAMED", Value::long32(1));
  h.save(file, {"NAMED"});
  const size_t before = h.stats().heap_vars;
  try {
    (void)h.restore_objects(file);
    ADD_FAILURE() << "a file of named variables is not a set of objects";
  } catch (const zym::Error& e) {
    EXPECT_NE(std::string(e.what()).find("no saved set of objects"), std::string::npos) << e.what();
  }
  EXPECT_EQ(h.stats().heap_vars, before);
}

TEST_F(Handles, NamesAndPathsTakeStringViews) {
  const std::string backing = "VIEWED|VIEWPROC|" + file;
  std::string_view all(backing);
  // VIEWED takes positions 0 to 5, VIEWPROC 7 to 14, and the path starts at 16. The first two
  // views are followed by a bar and not by a null, so code that read them as C strings would run
  // on into the next part.
  std::string_view name = all.substr(0, 6), proc = all.substr(7, 8), path = all.substr(16);
  h.set_var(name, Value::long32(5));
  EXPECT_TRUE(h.has_var(name));
  EXPECT_EQ(h.get_var(name), Value::long32(5));
  h.save(path, {std::string(name)});
  EXPECT_EQ(h.inspect(path).roots.size(), 1u);
  h.delete_var(name);
  EXPECT_FALSE(h.has_var(name));
  EXPECT_EQ(h.restore(path), std::vector<std::string>{"VIEWED"});
  if (!h.routine_exists(proc))
    h.define_procedure(
        proc, [](zym::Args& a) { a.set(0, Value::long32(6)); }, 1, 1);
  // Passing by reference lets the procedure's set(0, ...) reach the variable itself, which goes
  // from 5 to 6.
  h.call(proc, {zym::Arg::ref(name)});
  EXPECT_EQ(h.get_var(name), Value::long32(6));
}

}  // namespace
