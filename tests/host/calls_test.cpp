// calls_test.cpp -- routines and methods by name: registration, argument
// and keyword checks, method lookup along the chain (and its cache), host
// classes over C classes, and an error raised deep in nested calls.
#include <cstdio>
#include <utility>

#include "host/errors.hpp"
#include "tests/host/host_fixture.hpp"

namespace {

using hosttest::add_c_routine;
using hosttest::as_entry;
using hosttest::expect_error;
using hosttest::HostTest;
using zym::Value;

int g_ran_after = 0;

// ---- a C "module" class: CBASE with INIT, NAME and EXECUTE -------------------------

const zym_tag_def kCBase[] = {{"CBASE_VERSION", nullptr, ZYM_T_LONG, 0}, {"HITS", nullptr, ZYM_T_LONG, 0}, {}};

int32_t* hits_of(zym_var* self) {
  zym_heapvar* hv = ZYM_ObjValidate(self->value.hvid, ZYM_ACT_UNWIND);
  return static_cast<int32_t*>(ZYM_StructGetTagAddress(&hv->var, "HITS", 0, 0, ZYM_ACT_UNWIND));
}

zym_var* cbase_name(int, zym_var**) { return ZYM_StrToSTRING("base"); }
void cbase_execute(int, zym_var** argv) { ++*hits_of(argv[0]); }
// Calls EXECUTE by name, as the framework does, so an override runs.
void cbase_run(int, zym_var** argv) {
  zym_heapvar* self = ZYM_ObjValidate(argv[0]->value.hvid, ZYM_ACT_UNWIND);
  ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ZYM_IdentHash("EXECUTE", 0, 0, 2), self, 0, 0, nullptr, nullptr, 0, 0);
}
// A plain C routine that calls a method by name and then marks that it went on.
void c_outer(int, zym_var** argv) {
  zym_heapvar* obj = ZYM_ObjValidate(argv[0]->value.hvid, ZYM_ACT_UNWIND);
  ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ZYM_IdentHash("DEEP", 0, 0, 2), obj, 0, 0, nullptr, nullptr, 0, 0);
  ++g_ran_after;
}
void c_inner(int, zym_var** argv) {
  ZYM_Gettmp();  // a temporary the unwinding must not leak
  if (argv[0]->type != ZYM_T_OBJREF) ZYM_MessageVE_REQOBJREF(argv[0], ZYM_ACT_UNWIND);
  ++g_ran_after;
}
zym_var* c_sum(int argc, zym_var** argv) {
  int32_t sum = 0;
  for (int i = 0; i < argc; ++i) {
    zym_var* n = ZYM_CvtLng(1, &argv[i]);
    sum += n->value.l;
    ZYM_Deltmp(n);
  }
  return ZYM_GettmpLong(sum);
}

// What a routine may do with an argument that is a temporary: take its
// value over into a new pointer (giving its HVID back), or free it, which
// leaves it no temporary any more, so freeing it again is refused.
zym_var* c_take(int, zym_var** argv) {
  zym_heapvar* hv = ZYM_HeapVarNew(ZYM_T_PTR, argv[0], 1, ZYM_ACT_UNWIND);
  zym_var* out = ZYM_Gettmp();
  out->type = ZYM_T_PTR;
  out->value.hvid = argv[0]->type == ZYM_T_UNDEF && (argv[0]->flags & ZYM_V_TEMP) ? hv->hvid : 0;
  return out;
}
void c_free(int argc, zym_var** argv) {
  ZYM_Deltmp(argv[0]);
  if (argc == 2) ZYM_Deltmp(argv[0]);
}

class Calls : public HostTest {
 protected:
  static void SetUpTestSuite() {
    zym::Host& h = zym::host();
    if (h.routine_exists("C_SUM")) return;
    ZYM_MakeStructInternal("CBASE", ZYM_DEF_CLASS, kCBase, 0);
    add_c_routine("CBASE::NAME", as_entry(cbase_name), true, 1, 1);
    add_c_routine("CBASE::EXECUTE", as_entry(cbase_execute), false, 1, 1);
    add_c_routine("CBASE::RUN", as_entry(cbase_run), false, 1, 1);
    add_c_routine("C_OUTER", as_entry(c_outer), false, 1, 1);
    add_c_routine("C_INNER", as_entry(c_inner), false, 1, 1);
    add_c_routine("C_SUM", as_entry(c_sum), true, 1, 3);
    add_c_routine("C_TAKE", as_entry(c_take), true, 1, 1);
    add_c_routine("C_FREE", as_entry(c_free), false, 1, 9);
    // A host-program class over the C class: overrides EXECUTE, adds DEEP.
    zym::ClassDef d;
    d.name = "HDERIVED";
    d.base = "cbase";
    d.fields = {{"EXTRA", zym::Type::Byte}};
    d.methods.push_back({"EXECUTE",
                         [](zym::Args& a) {
                           zym::host().call_method(a.self(), "NAME");  // a nested embedding call
                           zym_var* argv[] = {a.raw(0), nullptr};
                           *hits_of(argv[0]) += 10;
                         },
                         nullptr, 1, 1});
    d.methods.push_back({"DEEP",
                         [](zym::Args&) {
                           zym::host().call("C_INNER", {Value::long32(5)});
                           ++g_ran_after;
                         },
                         nullptr, 1, 1});
    h.define_class(d);
  }
};

TEST_F(Calls, ArgumentCountsAreChecked) {
  EXPECT_EQ(h.call("c_sum", {Value::long32(1), Value::byte(2)}), Value::long32(3));
  expect_error([&] { h.call("C_SUM"); }, "C_SUM", "0 arguments given, 1 to 3 accepted");
  expect_error(
      [&] {
        h.call("C_SUM", {Value::long32(1), Value::long32(2), Value::long32(3), Value::long32(4)});
      },
      "C_SUM", "4 arguments given, 1 to 3 accepted");
  expect_error(
      [&] {
        h.call("C_SUM", {Value::long32(1)}, {{"K", Value::long32(1)}});
      },
      "C_SUM", "takes no keywords (got K)");
  expect_error([&] { h.call("NO_SUCH_ROUTINE"); }, "", "no routine named NO_SUCH_ROUTINE");
  zym_hvid obj = h.create("CBASE");
  expect_error([&] { h.call_method(obj, "EXECUTE", {Value::long32(1)}); }, "CBASE::EXECUTE",
               "2 arguments given, 1 accepted");
  expect_error([&] { h.call_method(obj, "NOPE"); }, "", "class CBASE has no method NOPE");
}

TEST_F(Calls, HandlesCallAsTheNamesDo) {
  zym::RoutineHandle sum = h.routine_handle("c_sum");
  EXPECT_EQ(h.call(sum, {Value::long32(1), Value::byte(2)}), Value::long32(3));
  expect_error([&] { h.call(sum); }, "C_SUM", "0 arguments given, 1 to 3 accepted");
  expect_error([&] { h.routine_handle("NO_SUCH_ROUTINE"); }, "", "no routine named NO_SUCH_ROUTINE");
  expect_error([&] { h.call(zym::RoutineHandle()); }, "", "names no routine");
  // Past the arguments kept inline, and results that are not scalars.
  if (!h.routine_exists("H_COUNT"))
    h.define_function("H_COUNT", [](zym::Args& a) {
      return Value::array(zym::Type::Long, {Value::long32(static_cast<int32_t>(a.size())), a.get(a.size() - 1)});
    });
  std::vector<Value> many;
  for (int i = 0; i < 12; ++i) many.push_back(Value::long32(i));
  EXPECT_EQ(h.call(h.routine_handle("H_COUNT"), many),
            Value::array(zym::Type::Long, {Value::long32(12), Value::long32(11)}));

  // A method handle made before any class has the method finds it later,
  // along the chain, overrides first.
  zym::MethodHandle later = h.method_handle("handle_later");
  zym::MethodHandle execute = h.method_handle("execute"), name = h.method_handle("NAME");
  zym_hvid obj = h.create("HDERIVED");
  expect_error([&] { h.call_method(obj, later); }, "", "class HDERIVED has no method HANDLE_LATER");
  if (!h.routine_exists("CBASE::HANDLE_LATER"))
    h.define_function(
        "CBASE::HANDLE_LATER", [](zym::Args& a) { return a.get(1); }, 2, 2);
  EXPECT_EQ(h.call_method(obj, later, {Value::string("back")}), Value::string("back"));
  EXPECT_EQ(h.call_method(obj, name), Value::string("base"));
  h.call_method(obj, execute);
  EXPECT_EQ(h.field(obj, "HITS"), Value::long32(10));
  expect_error([&] { h.call_method(obj, execute, {Value::long32(1)}); }, "HDERIVED::EXECUTE",
               "2 arguments given, 1 accepted");
  expect_error([&] { h.call_method(h.new_pointer(Value::long32(1)), name); }, "", "not an object");
  for (const char* bad : {"", "A B", "CBASE::NAME", "1X"})
    expect_error([&] { h.method_handle(bad); }, "", "is not a valid method name");
  expect_error([&] { h.call_method(obj, zym::MethodHandle()); }, "", "names no method");

  // The form for a caller that words a gone object's report itself: the
  // same call on a live object, nothing at all otherwise.
  const Value back[] = {Value::string("back")};
  EXPECT_EQ(h.call_method_if_live(obj, later, back), std::optional<Value>(back[0]));
  zym_hvid gone = h.create("HDERIVED");
  h.destroy(gone);
  for (zym_hvid not_live : {gone, h.new_pointer(Value::long32(1)), zym_hvid{0}, h.next_hvid() + 5})
    EXPECT_FALSE(h.call_method_if_live(not_live, execute, {}).has_value()) << not_live;
  const Value two[] = {Value::long32(1), Value::long32(2)};
  expect_error([&] { h.call_method_if_live(obj, later, two); }, "CBASE::HANDLE_LATER", "3 arguments given, 2 accepted");
  EXPECT_EQ(h.field(obj, "HITS"), Value::long32(10));
  EXPECT_EQ(h.stats().temporaries, 0u);
}

TEST_F(Calls, ArgumentsThroughHandlesAreTemporariesToTheCallee) {
  size_t strings = zym::rt().strings.live();
  const Value text = Value::string("a text long enough to be stored on its own");
  const Value kept[] = {text, Value::array(zym::Type::Long, {Value::long32(1)})};
  for (const Value& v : kept) {
    Value taken = h.call(h.routine_handle("C_TAKE"), {v});
    ASSERT_NE(taken.hvid(), 0u) << "the argument was not taken over: " << v.describe();
    EXPECT_EQ(h.deref(taken.hvid()), v);
    h.free_pointer(taken.hvid());
  }
  h.call(h.routine_handle("C_FREE"), {text});
  expect_error(
      [&] {
        h.call(h.routine_handle("C_FREE"), {text, Value()});
      },
      "C_FREE", "a variable that is not a live temporary cannot be freed as one");
  // Past the arguments kept in the call, from the pool.
  std::vector<Value> many(9, text);
  h.call(h.routine_handle("C_FREE"), many);
  EXPECT_EQ(zym::rt().strings.live(), strings);
  EXPECT_EQ(h.stats().temporaries, 0u);
  EXPECT_TRUE(zym::rt().check());
}

// Arguments made in place arrive as the values they stand for, are
// temporaries to the callee as the values' variables are, and a call
// through them puts its result into the caller's place: undefined for a
// procedure, whatever the place held; nothing for an object not live.
TEST_F(Calls, ArgumentsMadeInPlaceAndAResultPutIntoTheCallersPlace) {
  size_t strings = zym::rt().strings.live();
  if (!h.routine_exists("H_LIST"))
    h.define_function("H_LIST", [](zym::Args& a) {
      std::vector<Value> all;
      for (size_t i = 0; i < a.size(); ++i) all.push_back(Value::string(a.get(i).describe()));
      return Value::array(zym::Type::String, std::move(all));
    });
  const std::string text("a text long enough to be stored on its own, \0 and all", 54);
  Value out = Value::string("held before");
  {
    zym::ArgVars args;
    args.add_undef();
    args.add_byte(7);
    args.add_long32(-3);
    args.add_long64(int64_t{1} << 40);
    args.add_real(0.5);
    args.add_string(text);
    args.add_string("");
    h.call(h.routine_handle("H_LIST"), args, out);
  }
  std::vector<std::string> shown;
  for (const Value& v : out.elements()) shown.push_back(v.string());
  EXPECT_EQ(shown, (std::vector<std::string>{"undefined", "byte 7", "32-bit integer -3", "64-bit integer 1099511627776",
                                             "double 0.5", "string \"" + text + "\"", "string \"\""}));
  {
    zym::ArgVars args;
    args.add_string(text);
    h.call(h.routine_handle("C_TAKE"), args, out);
    ASSERT_NE(out.hvid(), 0u) << "the argument was not taken over";
    EXPECT_EQ(h.deref(out.hvid()), Value::string(text));
    h.free_pointer(out.hvid());
  }
  {
    zym::ArgVars args;
    args.add_string(text);
    args.add_long32(1);
    expect_error([&] { h.call(h.routine_handle("C_FREE"), args, out); }, "C_FREE",
                 "a variable that is not a live temporary cannot be freed as one");
  }
  zym::MethodHandle execute = h.method_handle("EXECUTE"), name = h.method_handle("NAME");
  zym_hvid obj = h.create("HDERIVED");
  zym::ArgVars none;
  EXPECT_TRUE(h.call_method_if_live(obj, name, none, out));
  EXPECT_EQ(out, Value::string("base"));
  EXPECT_TRUE(h.call_method_if_live(obj, execute, none, out));
  EXPECT_TRUE(out.is_undef()) << out.describe();
  out = Value::string("kept");
  zym_hvid gone = h.create("HDERIVED");
  h.destroy(gone);
  for (zym_hvid not_live : {gone, zym_hvid{0}, h.next_hvid() + 5}) {
    zym::ArgVars args;
    args.add_string(text);
    EXPECT_FALSE(h.call_method_if_live(not_live, execute, args, out)) << not_live;
  }
  EXPECT_EQ(out, Value::string("kept"));
  {
    // A full list refuses one more and stays as it was, a string's copy
    // not made; its arguments still make the call.
    zym::ArgVars args;
    for (int i = 0; i < zym::ArgVars::kMax; ++i) args.add_long32(i);
    for (auto add : {+[](zym::ArgVars& a) { a.add_long32(7); },
                     +[](zym::ArgVars& a) { a.add_string("a long string, stored on its own"); }}) {
      try {
        add(args);
        ADD_FAILURE() << "an argument past the list's room was taken";
      } catch (const zym::Error& e) {
        EXPECT_EQ(e.code(), zym::err::ArgCount);
        EXPECT_EQ(e.text(), "at most 7 arguments are made in place");
      }
      EXPECT_EQ(args.size(), zym::ArgVars::kMax);
    }
    h.call(h.routine_handle("H_LIST"), args, out);
    EXPECT_EQ(out.elements().size(), size_t{zym::ArgVars::kMax});
  }
  h.destroy(obj);
  EXPECT_EQ(zym::rt().strings.live(), strings);
  EXPECT_EQ(h.stats().temporaries, 0u);
  EXPECT_TRUE(zym::rt().check());
}

TEST_F(Calls, RegistrationIsAllOrNothing) {
  zym_routine_def table[] = {
      {as_entry(c_sum), "RT_NEW_ONE", 0, 1, 0, nullptr},
      {as_entry(c_sum), "C_SUM", 0, 1, 0, nullptr},  // taken
  };
  EXPECT_EQ(ZYM_SysRtnAdd(table, 1, 2), 0);
  EXPECT_FALSE(h.routine_exists("RT_NEW_ONE"));
  const char* bad_names[] = {"", "1ABC", "A:B", "A::", "::A", "A B", "A-B"};
  for (const char* n : bad_names) {
    zym_routine_def d{as_entry(c_sum), n, 0, 1, 0, nullptr};
    EXPECT_EQ(ZYM_SysRtnAdd(&d, 1, 1), 0) << n;
  }
  zym_routine_def dup[] = {{as_entry(c_sum), "RT_DUP", 0, 1, 0, nullptr},
                           {as_entry(c_sum), "rt_dup", 0, 1, 0, nullptr}};
  EXPECT_EQ(ZYM_SysRtnAdd(dup, 1, 2), 0);
  EXPECT_FALSE(h.routine_exists("RT_DUP"));
  expect_error([&] { h.define_procedure("c_sum", [](zym::Args&) {}); }, "", "already defined");
  for (const char* n : {"A$B", "_X1", "CLS::METHOD_2"}) {
    EXPECT_NE(ZYM_IdentHash(n, 0, 1, ZYM_ACT_NULL), 0u) << n;
  }
  EXPECT_EQ(ZYM_IdentHash("not valid!", 0, 1, ZYM_ACT_NULL), 0u);
  expect_error([&] { ZYM_IdentHash("A:::B", 0, 1, ZYM_ACT_UNWIND); }, "", "not a valid routine or method name");
  EXPECT_EQ(ZYM_IdentHash("execute", 0, 0, 2), ZYM_IdentHash("EXECUTE", 0, 1, 2));
  // The same buffer holding another name later gives that name's identifier.
  char buffer[16] = "FIRST_NAME";
  zym_ident first = ZYM_IdentHash(buffer, 0, 0, 2);
  std::snprintf(buffer, sizeof buffer, "OTHER_NAME");
  zym_ident other = ZYM_IdentHash(buffer, 0, 0, 2);
  EXPECT_NE(first, other);
  EXPECT_EQ(*zym::rt().idents.name(other), "OTHER_NAME");
  EXPECT_EQ(ZYM_IdentHash("first_name", 0, 0, 2), first);
  // A user's name is checked again when the buffer that passed holds
  // another text, and a text interned unchecked is checked when a user
  // gives it.
  char user[16] = "GOOD_NAME";
  EXPECT_NE(ZYM_IdentHash(user, 0, 1, ZYM_ACT_NULL), 0u);
  EXPECT_NE(ZYM_IdentHash(user, 0, 1, ZYM_ACT_NULL), 0u) << "the second time from the cache";
  std::snprintf(user, sizeof user, "BAD NAME");
  EXPECT_EQ(ZYM_IdentHash(user, 0, 1, ZYM_ACT_NULL), 0u);
  std::snprintf(user, sizeof user, "ALSO-BAD");
  EXPECT_NE(ZYM_IdentHash(user, 0, 0, ZYM_ACT_NULL), 0u);
  EXPECT_EQ(ZYM_IdentHash(user, 0, 1, ZYM_ACT_NULL), 0u);
}

TEST_F(Calls, CallFromSysprocRunsAndReleasesTheResult) {
  zym_var* a = ZYM_GettmpLong(4);
  zym_var* argv[] = {a, a, nullptr};
  zym_call call{1, 2, 0, ZYM_IdentHash("C_SUM", 0, 0, 2), 0, argv, 0};
  size_t temps = h.stats().temporaries;
  ZYM_InterpCallFromSysproc(&call);
  EXPECT_EQ(h.stats().temporaries, temps);  // nobody took the result
  call.is_function = 0;
  ZYM_InterpCallFromSysproc(&call);  // a function's result may go untaken
  zym_call proc{1, 1, 0, ZYM_IdentHash("C_INNER", 0, 0, 2), 0, argv, 0};
  expect_error([&] { ZYM_InterpCallFromSysproc(&proc); }, "", "C_INNER is a procedure");
  zym_call none{0, 0, 0, ZYM_IdentHash("NOT_DEFINED_ANYWHERE", 0, 0, 2), 0, argv, 0};
  expect_error([&] { ZYM_InterpCallFromSysproc(&none); }, "", "no routine named NOT_DEFINED_ANYWHERE");
  zym_call few{0, 0, 0, ZYM_IdentHash("C_SUM", 0, 0, 2), 0, argv, 0};
  expect_error([&] { ZYM_InterpCallFromSysproc(&few); }, "C_SUM", "0 arguments given");
}

// A behaviour run without data declares one argument and passes a null
// entry for it: the routine runs without that argument, and one that needs
// it is refused by its argument count.
TEST_F(Calls, CallFromSysprocEndsTheArgumentsAtANullEntry) {
  static int seen = -1;
  if (!h.routine_exists("C_OPTIONAL"))
    h.define_procedure(
        "C_OPTIONAL", [](zym::Args& a) { seen = static_cast<int>(a.size()); }, 0, 1);
  zym_var* a = ZYM_GettmpLong(4);
  zym_var* none[] = {nullptr, nullptr};
  zym_var* one[] = {a, nullptr};
  struct Case {
    const char* routine;
    zym_var** argv;
    int expected;  // arguments the routine sees; -1: refused
  };
  const Case cases[] = {
      {"C_OPTIONAL", none, 0},
      {"C_OPTIONAL", one, 1},
      {"C_INNER", none, -1},  // needs its one argument
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    seen = -1;
    zym_call call{0, 1, 0, ZYM_IdentHash(c.routine, 0, 0, 2), 0, c.argv, 0};
    if (c.expected < 0) {
      expect_error([&] { ZYM_InterpCallFromSysproc(&call); }, c.routine, "0 arguments given, 1 accepted");
    } else {
      ZYM_InterpCallFromSysproc(&call);
      EXPECT_EQ(seen, c.expected);
    }
  }
  ZYM_Deltmp(a);
}

TEST_F(Calls, OverridesRunThroughCallsByName) {
  zym_hvid base = h.create("CBASE");
  zym_hvid derived = h.create("HDERIVED");
  h.call_method(base, "RUN");
  h.call_method(derived, "run");  // CBASE::RUN finds HDERIVED::EXECUTE
  EXPECT_EQ(h.field(base, "HITS"), Value::long32(1));
  EXPECT_EQ(h.field(derived, "HITS"), Value::long32(10));
  EXPECT_EQ(h.call_method(derived, "NAME"), Value::string("base"));  // inherited
  EXPECT_TRUE(h.is_a(derived, "CBASE"));
}

// Both method-call entries: by a record the host looks up, and on a record
// the caller has just checked; they answer and refuse alike.
using MethodEntry = zym_var* (*)(int action, zym_ident method, zym_heapvar* obj, int is_function, int argc,
                                 zym_var** argv);
zym_var* call_looked_up(int action, zym_ident method, zym_heapvar* obj, int is_function, int argc, zym_var** argv) {
  return ZYM_ObjCallMethod(action, method, obj, is_function, argc, argv, nullptr, 0, 0);
}
const std::pair<const char*, MethodEntry> kMethodEntries[] = {{"looked up", call_looked_up},
                                                              {"on a live record", ZYM_ObjCallMethodOnLive}};

TEST_F(Calls, ObjCallMethodAsFunctionAndItsNullResults) {
  for (const auto& [label, call] : kMethodEntries) {
    SCOPED_TRACE(label);
    zym_hvid obj = h.create("HDERIVED");
    zym_heapvar* rec = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
    zym_var* name = call(ZYM_ACT_UNWIND, ZYM_IdentHash("NAME", 0, 0, 2), rec, 1, 0, nullptr);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->flags, ZYM_V_TEMP);
    EXPECT_STREQ(ZYM_StrText(&name->value.s), "base");
    ZYM_Deltmp(name);
    size_t temps = h.stats().temporaries;
    EXPECT_EQ(call(ZYM_ACT_UNWIND, ZYM_IdentHash("NAME", 0, 0, 2), rec, 0, 0, nullptr), nullptr);
    EXPECT_EQ(h.stats().temporaries, temps);  // a result not asked for is released
    zym_ident missing = ZYM_IdentHash("NOT_A_METHOD", 0, 0, 2);
    EXPECT_EQ(call(ZYM_ACT_NULL, missing, rec, 0, 0, nullptr), nullptr);
    expect_error([&] { call(ZYM_ACT_UNWIND, missing, rec, 0, 0, nullptr); }, "",
                 "class HDERIVED has no method NOT_A_METHOD");
    expect_error([&] { call(ZYM_ACT_UNWIND, ZYM_IdentHash("RUN", 0, 0, 2), rec, 1, 0, nullptr); }, "",
                 "CBASE::RUN is a procedure");
    zym_ident execute = ZYM_IdentHash("EXECUTE", 0, 0, 2);
    expect_error([&] { call(ZYM_ACT_UNWIND, execute, rec, 0, 1, nullptr); }, "",
                 "method EXECUTE called with 1 arguments and no argument list");
    zym_var one{};
    zym_var* args[] = {&one, nullptr};
    expect_error([&] { call(ZYM_ACT_UNWIND, execute, rec, 0, 1, args); }, "HDERIVED::EXECUTE",
                 "2 arguments given, 1 accepted");
    EXPECT_EQ(h.field(obj, "HITS"), Value::long32(0));  // nothing ran
    call(ZYM_ACT_UNWIND, execute, rec, 0, 0, nullptr);
    EXPECT_EQ(h.field(obj, "HITS"), Value::long32(10));
    EXPECT_TRUE(zym::rt().calls.empty());
    EXPECT_EQ(zym::rt().heap.record(obj)->active, 0u);
  }
}

// A method called on a checked record may destroy that very object: the
// record is marked busy for the call, so it outlives the table entry until
// the call returns.
TEST_F(Calls, MethodOnALiveRecordMayDestroyItsObject) {
  if (!h.routine_exists("SELFENDER::END")) {
    h.define_class({"SELFENDER",
                    "",
                    {{"COUNT", zym::Type::Long}},
                    {{"END",
                      [](zym::Args& a) {
                        zym_hvid self = a.self();
                        zym_heapvar* hv = ZYM_ObjValidate(self, ZYM_ACT_UNWIND);
                        auto* count = static_cast<int32_t*>(ZYM_StructGetTagAddress(&hv->var, "COUNT", 0, 0, 2));
                        zym::host().destroy(self);
                        EXPECT_EQ(ZYM_HeapVarHashFind(self), nullptr);
                        *count += 1;  // still allocated while the call runs
                      },
                      nullptr, 1, 1}}});
  }
  zym_hvid obj = h.create("SELFENDER");
  zym_heapvar* rec = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
  EXPECT_EQ(ZYM_ObjCallMethodOnLive(ZYM_ACT_UNWIND, ZYM_IdentHash("END", 0, 0, 2), rec, 0, 0, nullptr), nullptr);
  EXPECT_FALSE(h.is_object(obj));
  EXPECT_TRUE(zym::rt().heap.check());
}

#ifndef NDEBUG
// A debug build holds the caller to a record that is live and an object.
TEST_F(Calls, MethodOnALiveRecordRefusesAStaleRecordInADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  zym_hvid obj = h.create("HDERIVED");
  zym_heapvar* rec = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
  h.destroy(obj);
  EXPECT_DEATH(ZYM_ObjCallMethodOnLive(ZYM_ACT_UNWIND, ZYM_IdentHash("NAME", 0, 0, 2), rec, 1, 0, nullptr), "obj");
}
#endif

TEST_F(Calls, MethodCacheIsClearedWhenRoutinesAreAdded) {
  static int round = 0;
  std::string cls = "CACHED" + std::to_string(++round);
  h.define_class({cls, "CBASE", {}, {}});
  zym_hvid obj = h.create(cls);
  EXPECT_EQ(h.call_method(obj, "NAME"), Value::string("base"));  // cached: CBASE::NAME
  h.define_function(
      cls + "::NAME", [](zym::Args&) { return Value::string("override"); }, 1, 1);
  EXPECT_EQ(h.call_method(obj, "NAME"), Value::string("override"));
  zym::ClassDef below{cls + "_BELOW", cls, {}, {}};
  h.define_class(below);
  EXPECT_EQ(h.call_method(h.create(below.name), "NAME"), Value::string("override"));
}

TEST_F(Calls, ErrorDeepInNestedCallsReachesTheCallerWithNothingAfterIt) {
  // program -> C_OUTER (C) -> HDERIVED::DEEP (C++) -> C_INNER (C) raises.
  zym_hvid obj = h.create("HDERIVED");
  g_ran_after = 0;
  size_t temps = h.stats().temporaries;
  try {
    h.call("C_OUTER", {Value::objref(obj)});
    ADD_FAILURE() << "no error";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), ZYM_MSG_NOT_OBJREF);
    EXPECT_EQ(e.routine(), "C_INNER");
    EXPECT_EQ(e.text(), "an object reference is required (got 32-bit integer)");
    EXPECT_STREQ(e.what(), "C_INNER: an object reference is required (got 32-bit integer)");
  }
  EXPECT_EQ(g_ran_after, 0);
  EXPECT_EQ(h.stats().temporaries, temps);
  EXPECT_TRUE(zym::rt().calls.empty());
  EXPECT_EQ(zym::rt().heap.record(obj)->active, 0u);  // the object is no longer marked busy
}

}  // namespace

namespace {

// An override runs its base's method by the base's full routine name.
TEST_F(Calls, OverrideCanRunItsBasesMethod) {
  static bool defined = false;
  if (!defined) {
    defined = true;
    h.define_class({"HSUPER",
                    "CBASE",
                    {},
                    {{"EXECUTE",
                      [](zym::Args& a) {
                        zym::host().call("CBASE::EXECUTE", {Value::objref(a.self())});
                        zym::host().call("CBASE::EXECUTE", {Value::objref(a.self())});
                      },
                      nullptr, 1, 1}}});
  }
  zym_hvid obj = h.create("HSUPER");
  h.call_method(obj, "RUN");
  EXPECT_EQ(h.field(obj, "HITS"), Value::long32(2));
}

}  // namespace

namespace {

// A method that calls itself without end is refused before the machine
// stack runs out; everything unwinds cleanly.
TEST_F(Calls, RunawayRecursionIsRefused) {
  static int depth = 0;
  if (!h.routine_exists("RECURSER::DIVE")) {
    h.define_class({"RECURSER",
                    "",
                    {},
                    {{"DIVE",
                      [](zym::Args& a) {
                        ++depth;
                        zym_heapvar* self = ZYM_ObjValidate(a.self(), ZYM_ACT_UNWIND);
                        ZYM_ObjCallMethod(ZYM_ACT_UNWIND, ZYM_IdentHash("DIVE", 0, 0, 2), self, 0, 0, nullptr, nullptr,
                                          0, 0);
                      },
                      nullptr, 1, 1}}});
  }
  zym_hvid obj = h.create("RECURSER");
  depth = 0;
  expect_error([&] { h.call_method(obj, "DIVE"); }, "RECURSER::DIVE", "calls are nested too deeply");
  EXPECT_GT(depth, 100);
  EXPECT_TRUE(zym::rt().calls.empty());
  EXPECT_EQ(zym::rt().heap.record(obj)->active, 0u);
  EXPECT_EQ(h.call("C_SUM", {Value::long32(2)}), Value::long32(2));  // the host goes on working
}

}  // namespace
