// messages_memory_test.cpp -- host messages by code and from module
// blocks, the "wrong kind of value" reports, and labelled memory.
#include <cstring>
#include <vector>

#include "tests/host/host_fixture.hpp"

namespace {

using hosttest::expect_error;
using hosttest::HostTest;

class Messages : public HostTest {};

TEST_F(Messages, CodesCarryTheirInsertions) {
  struct Case {
    int code;
    std::function<void()> raise;
    const char* text;
  };
  const Case cases[] = {
      {ZYM_MSG_NOT_STRING, [] { ZYM_Message(ZYM_MSG_NOT_STRING, 2, "ZYMfwBehavior::SetMessageString"); },
       "ZYMfwBehavior::SetMessageString: a string is required"},
      {ZYM_MSG_NOT_OBJREF, [] { ZYM_Message(ZYM_MSG_NOT_OBJREF, 2, "ZYMfwHasAHandler::SetHandler"); },
       "ZYMfwHasAHandler::SetHandler: an object reference is required"},
      {ZYM_MSG_WRONG_CLASS, [] { ZYM_Message(ZYM_MSG_WRONG_CLASS, 2, "handler", "ZYMFWMESSAGEHANDLER"); },
       "the handler is not an object of class ZYMFWMESSAGEHANDLER or of a class inheriting it"},
      {ZYM_MSG_FREE_TEXT, [] { ZYM_Message(ZYM_MSG_FREE_TEXT, 2, "node %u is corrupt", 17u); }, "node 17 is corrupt"},
      {ZYM_MSG_FREE_TEXT, [] { ZYM_Message(ZYM_MSG_FREE_TEXT, 2, "0x%08x!", 255u); }, "0x000000ff!"},
      {ZYM_MSG_FREE_TEXT, [] { ZYM_Message(ZYM_MSG_FREE_TEXT, 2, "100%% plain"); }, "100% plain"},
      // Conversions that would read arguments never passed are shown as written.
      {ZYM_MSG_FREE_TEXT, [] { ZYM_Message(ZYM_MSG_FREE_TEXT, 2, "%s and %n, %d then %d", 3u); },
       "%s and %n, 3 then %d"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << c.text;
    } catch (const zym::Error& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.text(), c.text);
    }
  }
  ZYM_Message(ZYM_MSG_NOT_STRING, ZYM_ACT_NULL, "ignored");  // action 0: no unwinding
}

TEST_F(Messages, ValueReportsNameTheValue) {
  zym_var* l = ZYM_GettmpLong(1);
  zym_var* vec = nullptr;
  ZYM_MakeTempVector(ZYM_T_DOUBLE, 2, 1, &vec);
  struct Case {
    void (*fn)(const zym_var*, int);
    const zym_var* v;
    const char* text;
  };
  const Case cases[] = {
      {ZYM_MessageVE_REQSTR, l, "a string is required (got 32-bit integer)"},
      {ZYM_MessageVE_REQPTR, l, "a pointer is required (got 32-bit integer)"},
      {ZYM_MessageVE_REQOBJREF, vec, "an object reference is required (got double array)"},
      {ZYM_MessageVE_NOTSCALAR, vec, "a scalar is required (got double array)"},
      {ZYM_MessageVE_REQSTR, nullptr, "a string is required (got nothing)"},
  };
  for (const Case& c : cases) {
    expect_error([&] { c.fn(c.v, ZYM_ACT_UNWIND); }, "", c.text);
    c.fn(c.v, ZYM_ACT_NULL);
  }
}

// A report quotes what a caller gave cut short: a name of 100,000 bytes
// does not make a report of 100,000 bytes, in its text or its message.
TEST_F(Messages, LongNamesAreCutInReports) {
  const std::string name(100000, 'N');
  if (!h.routine_exists(name))
    h.define_procedure(
        name, [](zym::Args& a) { ZYM_MessageVE_REQSTR(a.raw(0), ZYM_ACT_UNWIND); }, 1, 1);
  try {
    h.call(name, {zym::Value::long32(1)});
    ADD_FAILURE() << "no error";
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.routine(), name);
    EXPECT_LT(std::string(e.what()).size(), 400u) << e.what();
    EXPECT_NE(std::string(e.what()).find("... (100000 bytes): a string is required"), std::string::npos);
  }
  expect_error([&] { h.call(name + "X"); }, "",
               "no routine named " + name.substr(0, zym::kShownLength) + "... (100001 bytes)");
}

TEST_F(Messages, BlocksCarryTheModulesTextsUnderTheBlockName) {
  const zym_message_def defs[] = {{"M_FIRST", "First problem"}, {"M_SECOND", "FWIdent corruption"}};
  zym_message_block* b = ZYM_MessageDefineBlock("ZYM_MBLK_TEST", 2, defs);
  ASSERT_NE(b, nullptr);
  try {
    ZYM_MessageFromBlock(b, -1, ZYM_ACT_UNWIND);
    ADD_FAILURE();
  } catch (const zym::Error& e) {
    EXPECT_EQ(e.code(), -1);
    EXPECT_EQ(e.text(), "ZYM_MBLK_TEST: FWIdent corruption");
  }
  expect_error([&] { ZYM_MessageFromBlock(b, 0, 2); }, "", "ZYM_MBLK_TEST: First problem");
  expect_error([&] { ZYM_MessageFromBlock(b, -2, 2); }, "", "has no message -2");
  expect_error([&] { ZYM_MessageFromBlock(b, 1, 2); }, "", "has no message 1");
  ZYM_MessageFromBlock(b, 0, ZYM_ACT_NULL);
  h.set_faults({.refuse_message_blocks = true});
  EXPECT_EQ(ZYM_MessageDefineBlock("ZYM_MBLK_REFUSED", 2, defs), nullptr);
}

class Memory : public HostTest {};

TEST_F(Memory, BlocksAreCountedPerLabel) {
  void* a = ZYM_MemAlloc(100, "tree nodes", 2);
  void* b = ZYM_MemAlloc(20, "tree nodes", 2);
  void* c = ZYM_MemAlloc(0, nullptr, 2);
  auto s = h.stats();
  EXPECT_EQ(s.memory["tree nodes"].blocks, 2u);
  EXPECT_EQ(s.memory["tree nodes"].bytes, 120u);
  EXPECT_EQ(s.memory[""].blocks, 1u);
  EXPECT_EQ(s.memory_blocks(), 3u);
  ZYM_MemFree(a, 0, 0);
  EXPECT_EQ(h.stats().memory["tree nodes"].bytes, 20u);
  ZYM_MemFree(b, 0, 0);
  ZYM_MemFree(c, 0, 0);
  ZYM_MemFree(nullptr, 0, 0);
  EXPECT_EQ(h.stats().memory_blocks(), 0u);
  EXPECT_TRUE(h.stats().memory.empty());
  int local = 0;
  expect_error([&] { ZYM_MemFree(&local, 0, 2); }, "", "did not allocate or already freed");
  expect_error([&] { ZYM_MemFree(a, 0, 2); }, "", "did not allocate or already freed");
}

TEST_F(Memory, FailAfterNAllocations) {
  h.set_faults({.fail_alloc_after = 2});
  void* a = ZYM_MemAlloc(8, "x", 2);
  void* b = ZYM_MemAlloc(8, "x", 2);
  EXPECT_EQ(ZYM_MemAlloc(8, "x", ZYM_ACT_NULL), nullptr);
  expect_error([&] { ZYM_MemAlloc(8, "x", ZYM_ACT_UNWIND); }, "", "no memory for 8 bytes (x)");
  h.set_faults({});
  void* c = ZYM_MemAlloc(8, "x", 2);
  EXPECT_NE(c, nullptr);
  for (void* p : {a, b, c}) ZYM_MemFree(p, 0, 2);
}

// Every address that is not the start of a live block is refused, whether
// it lies in a slab (inside a block, freed, reused) or not (a large block
// freed twice), and refusing it changes no count.
TEST_F(Memory, OnlyLiveBlockStartsAreFreed) {
  void* small = ZYM_MemAlloc(48, "x", 2);
  void* large = ZYM_MemAlloc(100000, "x", 2);
  static_cast<char*>(large)[99999] = 1;  // all of it is usable
  const char* cases[] = {"inside a small block", "inside a large block", "a freed small block", "a freed large block"};
  void* addresses[] = {static_cast<char*>(small) + 16, static_cast<char*>(large) + 16, nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i]);
    expect_error([&] { ZYM_MemFree(addresses[i], 0, 2); }, "", "did not allocate or already freed");
  }
  EXPECT_EQ(h.stats().memory["x"].bytes, 100048u);
  ZYM_MemFree(small, 0, 2);
  ZYM_MemFree(large, 0, 2);
  addresses[2] = small;
  addresses[3] = large;
  for (int i = 2; i < 4; ++i) {
    SCOPED_TRACE(cases[i]);
    expect_error([&] { ZYM_MemFree(addresses[i], 0, 2); }, "", "did not allocate or already freed");
  }
  EXPECT_TRUE(h.stats().memory.empty());
  // A freed slot is handed out again; the old address is then the new block.
  void* again = ZYM_MemAlloc(40, "y", 2);
  EXPECT_EQ(again, small);
  EXPECT_EQ(h.stats().memory["y"].bytes, 40u);
  ZYM_MemFree(again, 0, 2);
}

// Blocks of many sizes live side by side without disturbing one another.
TEST_F(Memory, BlocksOfEverySizeKeepTheirBytes) {
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (size_t size : std::initializer_list<size_t>{0, 1, 15, 16, 17, 48, 511, 512, 513, 4096})
    for (size_t k = 0; k < 3; ++k) {
      auto* p = static_cast<unsigned char*>(ZYM_MemAlloc(size, "sizes", 2));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      std::memset(p, static_cast<int>(size + k), size);
      blocks.emplace_back(p, size);
    }
  EXPECT_TRUE(zym::rt().check());
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto [p, size] = blocks[i];
    for (size_t b = 0; b < size; ++b) ASSERT_EQ(p[b], static_cast<unsigned char>(size + i % 3)) << size;
    ZYM_MemFree(p, 0, 2);
  }
  EXPECT_EQ(h.stats().memory_blocks(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// Slab blocks are still fenced for the address sanitizer: a byte past the
// end, and a freed block, cannot be touched.
TEST_F(Memory, SanitizerCatchesOverrunAndUseAfterFree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* p = static_cast<volatile char*>(ZYM_MemAlloc(20, "x", 2));
  EXPECT_DEATH(p[20] = 1, "AddressSanitizer");
  ZYM_MemFree(const_cast<char*>(p), 0, 2);
  EXPECT_DEATH(p[0] = 1, "AddressSanitizer");
}
#endif

}  // namespace
