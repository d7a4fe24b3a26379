// structs_test.cpp -- structure definitions: the layout rule over an
// inheritance chain, definitions asked for again, field lookup by tag and
// class tests.
#include "tests/host/host_fixture.hpp"

namespace {

using hosttest::HostTest;

// A chain shaped like the framework's: a root with a double first, a
// handler holder, a behaviour with a byte then a pointer, and a leaf with
// a double, a version, a string and a closing double.
const zym_tag_def kRoot[] = {{"L_TOP", nullptr, ZYM_T_DOUBLE, 0}, {"L_VERSION", nullptr, ZYM_T_LONG, 0}, {}};
// An entry with ZYM_TAG_INHERITS is no field: it names the base whose fields come first, and the
// empty entry ends the table. L_ROOT's fields stop at 12 (a double at 0, a long at 8), so
// HOLDER_VERSION starts at 12, not at 16 as it would after a base padded to its double.
const zym_tag_def kHolder[] = {{"L_ROOT", nullptr, 0, ZYM_TAG_INHERITS},
                               {"HOLDER_VERSION", nullptr, ZYM_T_LONG, 0},
                               {"MYHANDLER", nullptr, ZYM_T_OBJREF, 0},
                               {}};
// The holder stops at 20, so the version takes 20 and the byte 24. MESSIDENT needs a multiple of 4
// and moves from 25 to 28.
const zym_tag_def kBehaviour[] = {{"L_HOLDER", nullptr, 0, ZYM_TAG_INHERITS},
                                  {"L_BEHAVIOUR_VERSION", nullptr, ZYM_T_LONG, 0},
                                  {"IS_REGISTERED", nullptr, ZYM_T_BYTE, 0},
                                  {"MESSIDENT", nullptr, ZYM_T_PTR, 0},
                                  {}};
// L_LEAF_TOP can start at 32, already a multiple of 8. The twelve-byte string descriptor at 44
// runs to 56, which again suits a double without a gap.
const zym_tag_def kLeaf[] = {{"L_BEHAVIOUR", nullptr, 0, ZYM_TAG_INHERITS}, {"L_LEAF_TOP", nullptr, ZYM_T_DOUBLE, 0},
                             {"L_LEAF_VERSION", nullptr, ZYM_T_LONG, 0},    {"FUNC_STRING", nullptr, ZYM_T_STRING, 0},
                             {"L_LEAF_BOTTOM", nullptr, ZYM_T_DOUBLE, 0},   {}};
// The heap tree's node record: five pointers, then five status bytes.
const zym_tag_def kNode[] = {{"FLINK", nullptr, ZYM_T_PTR, 0},
                             {"BLINK", nullptr, ZYM_T_PTR, 0},
                             {"PARENT", nullptr, ZYM_T_PTR, 0},
                             {"KEY", nullptr, ZYM_T_PTR, 0},
                             {"VAL", nullptr, ZYM_T_PTR, 0},
                             {"STATUS0", nullptr, ZYM_T_BYTE, 0},
                             {"STATUS1", nullptr, ZYM_T_BYTE, 0},
                             {"STATUS2", nullptr, ZYM_T_BYTE, 0},
                             {"STATUS3", nullptr, ZYM_T_BYTE, 0},
                             {"STATUS4", nullptr, ZYM_T_BYTE, 0},
                             {}};

// Bases must be defined before the classes that inherit from them, since an unknown base gives
// null. More than one test calls this; the tables don't change, so asking again is allowed.
const zym_structdef* define_chain() {
  ZYM_MakeStructInternal("L_ROOT", ZYM_DEF_CLASS, kRoot, 0);
  ZYM_MakeStructInternal("L_HOLDER", ZYM_DEF_CLASS, kHolder, 0);
  ZYM_MakeStructInternal("L_BEHAVIOUR", ZYM_DEF_CLASS, kBehaviour, 0);
  return ZYM_MakeStructInternal("L_LEAF", ZYM_DEF_CLASS, kLeaf, 0);
}

class Structs : public HostTest {};

// Checks each offset twice, in the definition and as an address inside a live object, so the
// layout and the field access can't drift apart unnoticed.
TEST_F(Structs, ChainIsLaidOutFlatWithoutPaddingInheritedParts) {
  const zym_structdef* leaf = define_chain();
  ASSERT_NE(leaf, nullptr);
  struct Pos {
    const char* tag;
    uint32_t offset;
  };
  const Pos positions[] = {{"L_TOP", 0},
                           {"L_VERSION", 8},
                           {"HOLDER_VERSION", 12},
                           {"MYHANDLER", 16},
                           {"L_BEHAVIOUR_VERSION", 20},
                           {"IS_REGISTERED", 24},
                           {"MESSIDENT", 28},
                           {"L_LEAF_TOP", 32},
                           {"L_LEAF_VERSION", 40},
                           {"FUNC_STRING", 44},
                           {"L_LEAF_BOTTOM", 56}};
  zym_hvid obj = h.create("L_LEAF");
  zym_heapvar* hv = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
  // L_TOP has offset 0, so its address is the start of the object's data and subtracting it from
  // another field's address gives that field's offset.
  auto* base = static_cast<char*>(ZYM_StructGetTagAddress(&hv->var, "L_TOP", 0, 0, 0));
  for (const Pos& p : positions) {
    EXPECT_EQ(leaf->find(std::string_view(p.tag))->offset, p.offset) << p.tag;
    EXPECT_EQ(static_cast<char*>(ZYM_StructGetTagAddress(&hv->var, p.tag, 0, 0, 0)) - base, p.offset) << p.tag;
  }
  // The byte at 24 is followed by the pointer at 28, not the behaviour padded to 32.
  const zym_structdef* behaviour = ZYM_ObjRuntimeDefine(ZYM_IdentHash("l_behaviour", 0, 0, 2));
  ASSERT_NE(behaviour, nullptr);
  // MESSIDENT at 28 plus its 4 bytes gives 32.
  EXPECT_EQ(behaviour->end, 32u);
  // The closing double at 56 plus 8 gives 64.
  EXPECT_EQ(leaf->size, 64u);
}

TEST_F(Structs, HeapTreeNodeRecordOffsets) {
  const zym_structdef* node = ZYM_MakeStructInternal("L_RBH_NODE", ZYM_DEF_RECORD, kNode, ZYM_DEF_SHARED);
  ASSERT_NE(node, nullptr);
  // Bytes need no alignment, so the five status fields follow the last pointer at 20 to 24 with no
  // gaps.
  const std::pair<const char*, uint32_t> expected[] = {
      {"FLINK", 0},    {"BLINK", 4},    {"PARENT", 8},   {"KEY", 12},     {"VAL", 16},
      {"STATUS0", 20}, {"STATUS1", 21}, {"STATUS2", 22}, {"STATUS3", 23}, {"STATUS4", 24}};
  for (const auto& [tag, offset] : expected) EXPECT_EQ(node->find(std::string_view(tag))->offset, offset) << tag;
  EXPECT_FALSE(node->is_class);
  // Asked again, as for every node: the same definition.
  EXPECT_EQ(ZYM_MakeStructInternal("L_RBH_NODE", ZYM_DEF_RECORD, kNode, ZYM_DEF_SHARED), node);
  // Another array with one tag in lower case: definitions are compared by content and without
  // regard to case, not by the address of the table.
  const zym_tag_def same[] = {{"flink", nullptr, ZYM_T_PTR, 0},
                              {"BLINK", nullptr, ZYM_T_PTR, 0},
                              {"PARENT", nullptr, ZYM_T_PTR, 0},
                              {"KEY", nullptr, ZYM_T_PTR, 0},
                              {"VAL", nullptr, ZYM_T_PTR, 0},
                              {"STATUS0", nullptr, ZYM_T_BYTE, 0},
                              {"STATUS1", nullptr, ZYM_T_BYTE, 0},
                              {"STATUS2", nullptr, ZYM_T_BYTE, 0},
                              {"STATUS3", nullptr, ZYM_T_BYTE, 0},
                              {"STATUS4", nullptr, ZYM_T_BYTE, 0},
                              {}};
  EXPECT_EQ(ZYM_MakeStructInternal("l_rbh_node", ZYM_DEF_RECORD, same, ZYM_DEF_SHARED), node);
}

// A definition that can't be accepted is reported by a null result, so a caller has to test for it
// before using the pointer.
TEST_F(Structs, BadDefinitionsGiveNull) {
  const zym_tag_def other[] = {{"ONLY", nullptr, ZYM_T_LONG, 0}, {}};
  // Tags ignore case, so these two are the same field named twice, even though their types differ.
  const zym_tag_def twice[] = {{"A", nullptr, ZYM_T_LONG, 0}, {"a", nullptr, ZYM_T_BYTE, 0}, {}};
  const zym_tag_def badtype[] = {{"A", nullptr, 99, 0}, {}};
  const zym_tag_def nobase[] = {{"NO_SUCH_BASE", nullptr, 0, ZYM_TAG_INHERITS}, {}};
  const int dims = 3;
  const zym_tag_def array_field[] = {{"A", &dims, ZYM_T_LONG, 0}, {}};
  // Takes the name first, so that the first case below asks for it again with different fields.
  ZYM_MakeStructInternal("L_TAKEN", ZYM_DEF_RECORD, kNode, 0);
  struct Case {
    const char* name;
    const zym_tag_def* tags;
  };
  const Case cases[] = {{"L_TAKEN", other},
                        {"L_TWICE", twice},
                        {"L_BADTYPE", badtype},
                        {"L_NOBASE", nobase},
                        {"L_ARRAYFIELD", array_field},
                        {"", other},
                        {nullptr, other}};
  for (const Case& c : cases)
    EXPECT_EQ(ZYM_MakeStructInternal(c.name, ZYM_DEF_RECORD, c.tags, 0), nullptr) << (c.name ? c.name : "null");
}

TEST_F(Structs, FieldLookupAndClassTests) {
  const zym_structdef* leaf = define_chain();
  zym_hvid obj = h.create("L_LEAF");
  zym_heapvar* hv = ZYM_ObjValidate(obj, ZYM_ACT_UNWIND);
  EXPECT_EQ(ZYM_StructGetTagAddress(&hv->var, "messident", 0, 0, 0),
            ZYM_StructGetTagAddress(&hv->var, "MESSIDENT", 0, 0, 0));
  // The last argument picks how a failed lookup ends: ZYM_ACT_NULL returns null, ZYM_ACT_UNWIND
  // raises the error checked next.
  EXPECT_EQ(ZYM_StructGetTagAddress(&hv->var, "NOT_A_FIELD", 0, 0, ZYM_ACT_NULL), nullptr);
  hosttest::expect_error([&] { ZYM_StructGetTagAddress(&hv->var, "NOT_A_FIELD", 0, 0, ZYM_ACT_UNWIND); }, "",
                         "structure L_LEAF has no field NOT_A_FIELD");
  EXPECT_EQ(ZYM_StructGetTagAddress(&hv->var, "L_TOP", 1, 0, ZYM_ACT_NULL), nullptr);  // one element only
  // A plain long has no structure to search, so even a tag that exists elsewhere gives null.
  zym_var* n = ZYM_GettmpLong(1);
  EXPECT_EQ(ZYM_StructGetTagAddress(n, "L_TOP", 0, 0, ZYM_ACT_NULL), nullptr);

  // The class itself counts as contained, as does every base up to the root, in either case.
  for (const char* name : {"L_LEAF", "l_behaviour", "L_HOLDER", "L_ROOT"})
    EXPECT_TRUE(ZYM_ObjContainsClassByStr(leaf, name, 0, 0, 2)) << name;
  // L_LEAFX starts with the leaf's full name and the empty string is a prefix of any name, so a
  // comparison of prefixes would be caught here.
  for (const char* name : {"L_RBH", "L_LEAFX", ""})
    EXPECT_FALSE(ZYM_ObjContainsClassByStr(leaf, name, 0, 0, 2)) << name;
  EXPECT_TRUE(h.is_a(obj, "L_HOLDER"));
  EXPECT_EQ(h.class_of(obj), "L_LEAF");
  // Hashing a name doesn't define it: the lookup still gives null.
  EXPECT_EQ(ZYM_ObjRuntimeDefine(ZYM_IdentHash("L_RBH_NODE_NOT_DEFINED", 0, 0, 2)), nullptr);
  // The class has no INIT, so the descriptor is still zeroed, and a zero length reads as the empty
  // string.
  EXPECT_EQ(h.field(obj, "func_string"), zym::Value::string(""));
}

}  // namespace
