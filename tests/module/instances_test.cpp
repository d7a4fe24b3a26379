// instances_test.cpp -- the instance types and the tree of classes the
// compiler checks their upcasts against: that the tree is the host's own
// class tree, as the classes' tag tables define it, and that an instance
// converts to its bases' and to nothing else.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "fw/fw_behavior.hpp"
#include "fw/fw_instances.hpp"
#include "fw/fw_message.hpp"
#include "fw/fw_messhndlr.hpp"
#include "module/zym_host.h"
#include "tests/module/inprocess.hpp"

namespace {

using namespace fw_class;

// Upcasts along the tree, near and far; none across it, none down it,
// none into or out of the data map, which stands outside it.
static_assert(fw_upcasts_to<MessageHandler, HasAHandler>);
static_assert(fw_upcasts_to<Query, Message> && fw_upcasts_to<Query, HasAHandler>);
static_assert(fw_upcasts_to<DelayArgBehav, DelayBehav> && fw_upcasts_to<DelayArgBehav, Behavior>);
static_assert(fw_upcasts_to<DelayArgBehav, HasAHandler>);
static_assert(!fw_upcasts_to<HasAHandler, Behavior> && !fw_upcasts_to<Behavior, ProcBehav>);
static_assert(!fw_upcasts_to<DelayBehav, DelayArgBehav>);
static_assert(!fw_upcasts_to<Message, Behavior> && !fw_upcasts_to<QueryBehav, Query>);
static_assert(!fw_upcasts_to<ProcBehav, FuncBehav> && !fw_upcasts_to<MessageHandler, Message>);
static_assert(!fw_upcasts_to<DSMap, HasAHandler> && !fw_upcasts_to<Behavior, DSMap>);

// The same at the class's own operations: what compiles as a call.
template <class I>
concept Registers = requires(I self) {
  behavior_register(self);
};
template <class I>
concept SendsAsAMessage = requires(I self) {
  message_send(self, nullptr);
};
static_assert(Registers<DelayArgBehavInstance> && Registers<QueryBehavInstance> && Registers<BehaviorInstance>);
static_assert(!Registers<MessageInstance> && !Registers<HasAHandlerInstance> && !Registers<DSMapInstance>);
static_assert(SendsAsAMessage<QueryInstance> && !SendsAsAMessage<BehaviorInstance>);
static_assert(!SendsAsAMessage<MessageHandlerInstance>);

// The two words and nothing more, passed as cheaply as the pair.
struct TwoWords {
  unsigned char* data;
  zym_hvid hvid;
};
static_assert(sizeof(DelayArgBehavInstance) == sizeof(TwoWords) && alignof(BehaviorInstance) == alignof(TwoWords));
static_assert(std::is_trivially_copyable_v<DelayArgBehavInstance>);

// A bare HVID is no list of behaviours until a table says so.
static_assert(!std::is_convertible_v<zym_hvid, BehaviorList> && !std::is_convertible_v<BehaviorList, zym_hvid>);
static_assert(std::is_trivially_copyable_v<BehaviorList>);

template <class... C>
struct Classes {};
using Tree = Classes<HasAHandler, MessageHandler, Message, Query, Behavior, ProcBehav, FuncBehav, ObjBehav, QueryBehav,
                     DelayBehav, DelayArgBehav, DSMap>;
const char* const kClassNames[] = {"ZYMFWHASAHANDLER", "ZYMFWMESSAGEHANDLER", "ZYMFWMESSAGE",       "ZYMFWQUERY",
                                   "ZYMFWBEHAVIOR",    "ZYMFWPROCBEHAV",      "ZYMFWFUNCBEHAV",     "ZYMFWOBJBEHAV",
                                   "ZYMFWQUERYBEHAV",  "ZYMFWDELAYBEHAV",     "ZYMFWDELAYARGBEHAV", "ZYMDSMAP"};

template <class From, class... To>
std::vector<bool> upcasts_of(Classes<To...>) {
  return {fw_upcasts_to<From, To>...};
}
template <class... C>
std::vector<std::vector<bool>> upcasts(Classes<C...> tree) {
  return {upcasts_of<C>(tree)...};
}

TEST(Instances, TheTreeTheCompilerChecksIsTheHostsClassTree) {
  inprocess::host();
  const std::vector<std::vector<bool>> compiled = upcasts(Tree{});
  ASSERT_EQ(compiled.size(), std::size(kClassNames));
  for (size_t from = 0; from < compiled.size(); ++from) {
    const zym_structdef* def = ZYM_ObjRuntimeDefine(ZYM_IdentHash(kClassNames[from], 0, 0, ZYM_ACT_UNWIND));
    ASSERT_NE(def, nullptr) << kClassNames[from];
    for (size_t to = 0; to < compiled.size(); ++to) {
      if (to == from) continue;
      const bool derived = ZYM_ObjContainsClassByStr(def, kClassNames[to], 0, 0, ZYM_ACT_NULL) != 0;
      EXPECT_EQ(compiled[from][to], derived) << kClassNames[from] << " to " << kClassNames[to];
    }
  }
}

// The check that must not unwind makes the instance the reporting one
// makes, and nothing for an object of another class or none.
TEST(Instances, TheQuietCheckMakesAnInstanceOnlyOfAnObjectOfTheClass) {
  zym::Host& h = inprocess::host();
  const zym_hvid handler = h.create("ZYMFWMESSAGEHANDLER");
  const zym_hvid message = h.create("ZYMFWMESSAGE");
  const MessageHandlerInstance untouched{nullptr, 7};
  struct Case {
    zym_heapvar* record;
    bool made;
  };
  for (const Case& c : {Case{ZYM_ObjValidate(handler, ZYM_ACT_UNWIND), true},
                        Case{ZYM_ObjValidate(message, ZYM_ACT_UNWIND), false}, Case{nullptr, false}}) {
    MessageHandlerInstance self = untouched;
    EXPECT_EQ(fw_class_instance_if(c.record, messageHandler_Class, &self), c.made);
    const MessageHandlerInstance expected = c.made ? MessageHandler_from_hvid(handler) : untouched;
    EXPECT_EQ(self.data, expected.data);
    EXPECT_EQ(self.hvid, expected.hvid);
  }
  h.destroy(message);
  h.destroy(handler);
}

}  // namespace
