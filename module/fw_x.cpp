// fw_x.cpp -- instance access, results and the keyword list check shared by
// every class.
#include "module/fw_x.hpp"

#include "module/fw_msg_block.hpp"
#include "module/zym_unwind.hpp"

zym_message_block* zym_glintwork_msg_block = nullptr;

// ---- instances -----------------------------------------------------------------

unsigned char* fw_object_data(const zym_heapvar* record, const char* root_field, const char* root_class) {
  void* data = ZYM_StructGetTagAddress(&record->var, root_field, 0, 0, ZYM_ACT_NULL);
  if (data == nullptr) zym_unwind(ZYM_MSG_WRONG_CLASS, "object", root_class);
  return static_cast<unsigned char*>(data);
}

// Reached when the cached table is null, the slot is empty or the heap variable is no object.
// Setting the table first lets the next fw_object_record answer inline; ZYM_ObjValidate then
// unwinds unless the object is live.
zym_heapvar* fw_object_record_asking(zym_hvid hvid) {
  host_layout::heap_table = ZYM_HeapVarTable();
  return ZYM_ObjValidate(hvid, ZYM_ACT_UNWIND);
}

// Tries the cheap answers first: the class's own definition, then the kept subclasses, and only
// then the host by class name.
bool fw_is_a_asking(const zym_heapvar* record, FwClass& cls) {
  if (record->var.type != ZYM_T_STRUCT || record->var.value.arr == nullptr) return false;
  const zym_structdef* def = record->var.value.arr->def;
  // Looked up on the first check of the class that gets this far; until then the inline test in
  // fw_is_a has no exact definition to match.
  if (cls.exact == nullptr) cls.exact = ZYM_ObjRuntimeDefine(ZYM_IdentHash(cls.name, 0, 0, ZYM_ACT_UNWIND));
  if (def == cls.exact) return true;
  for (const zym_structdef* kept : cls.derived)
    if (def == kept) return true;
  if (ZYM_ObjContainsClassByStr(def, cls.name, 0, 0, ZYM_ACT_NULL) == 0) return false;
  // Only a confirmed subclass is kept, so an object of an unrelated class asks the host at every
  // check. The slots are taken in turn: after slot 3, (3 + 1) % 4 gives 0, and the oldest kept
  // subclass is overwritten.
  cls.derived[cls.next_derived] = def;
  cls.next_derived = (cls.next_derived + 1) % kFwDerivedKept;
  return true;
}

void fw_wrong_class(const char* role, const FwClass& cls) { zym_unwind(ZYM_MSG_WRONG_CLASS, role, cls.label); }

void fw_objref_arg_refused(const zym_var* v) {
  // Tested before the type, so an array is reported as not scalar whatever its element type.
  if (v->flags & ZYM_V_NOTSCALAR) zym_unwind_value(ZYM_MessageVE_NOTSCALAR, v);
  zym_unwind_value(ZYM_MessageVE_REQOBJREF, v);
}

zym_string fw_require_string(const zym_var* v, const char* label) {
  if (v->type != ZYM_T_STRING || (v->flags & ZYM_V_NOTSCALAR)) zym_unwind(ZYM_MSG_NOT_STRING, label);
  // The string descriptor is returned as it stands, without ZYM_StrDup, so the caller gets no copy
  // of the characters to own.
  return v->value.s;
}

zym_hvid fw_require_objref(const zym_var* v, const char* label) {
  if (v->type != ZYM_T_OBJREF || (v->flags & ZYM_V_NOTSCALAR)) zym_unwind(ZYM_MSG_NOT_OBJREF, label);
  return v->value.hvid;
}

zym_heapvar* fw_heapvar_validate(zym_hvid hvid) {
  zym_heapvar* record = host_layout::heap_table_asked()[hvid];   // what ZYM_HeapVarHashFind answers
  if (record == nullptr) ZYM_ObjValidate(hvid, ZYM_ACT_UNWIND);  // reports what hvid names
  return record;
}

// ---- results --------------------------------------------------------------------

static zym_var* fresh_result(uint8_t type) {
  // Only the type is set here; each caller must fill in the matching value member before handing
  // the temporary on.
  zym_var* v = ZYM_Gettmp();
  v->type = type;
  return v;
}

zym_var* fw_result_long(int32_t value) { return ZYM_GettmpLong(value); }

zym_var* fw_result_byte(uint8_t value) {
  zym_var* v = fresh_result(ZYM_T_BYTE);
  v->value.b = value;
  return v;
}

zym_var* fw_result_objref(zym_hvid value) {
  zym_var* v = fresh_result(ZYM_T_OBJREF);
  v->value.hvid = value;
  return v;
}

zym_var* fw_result_ptr(zym_hvid value) {
  zym_var* v = fresh_result(ZYM_T_PTR);
  v->value.hvid = value;
  return v;
}

zym_var* fw_result_string(const zym_string& value) {
  zym_var* v = fresh_result(ZYM_T_STRING);
  v->value.s = value;
  ZYM_StrDup(&v->value.s, 1);  // the caller may release the temporary freely
  return v;
}

// ---- the keyword list check ---------------------------------------------------------

static size_t value_width(const zym_kw_def& d) {
  // Must come before the switch: RESPONSE has type ZYM_T_UNDEF, which would get width 0 and be
  // refused, though its slot receives a pointer.
  if (d.flags == ZYM_KW_BY_ADDRESS) return sizeof(void*);
  switch (d.type) {
    case ZYM_T_LONG:
    case ZYM_T_OBJREF:
    case ZYM_T_PTR: return 4;
    case ZYM_T_STRING: return sizeof(zym_string);
    // Width 0 marks a type the record has no slot for; fw_keyword_list_problem turns it into a
    // refusal.
    default: return 0;
  }
}

// Stops at the first problem and returns a constant text. The list must hold at least one entry
// and end with a null keyword, as nothing else bounds the loop.
const char* fw_keyword_list_problem(const zym_kw_def* list) {
  const zym_kw_def& first = list[0];
  if (first.keyword == nullptr || first.keyword[0] != '\0' || first.type != 0 || first.mask != 0 || first.flags != 0 ||
      first.present_offset != 0 || first.value_offset != 0)
    return "the list does not start with the empty entry";
  const char* previous = nullptr;
  for (const zym_kw_def* d = list + 1; d->keyword != nullptr; ++d) {
    // Equal names also fail, so a keyword cannot appear twice. The first keyword has no
    // predecessor, as the empty entry is not compared.
    if (previous != nullptr && std::strcmp(previous, d->keyword) >= 0)
      return "keywords are not in strict alphabetical order";
    previous = d->keyword;
    if (d->mask != kFwKwMask) return "a keyword's mask is not 1";
    size_t width = value_width(*d);
    if (width == 0) return "a keyword's value has no width";
    // Offsets below 4 belong to host_word; a 4-byte flag must end within the 84 bytes.
    if (d->present_offset < 4 || d->present_offset + 4 > sizeof(FwInitKeywords))
      return "a present flag lies outside the record";
    // DELAYMESSAGESTRING just fits: flag at 68, value at 72, width 12, end 84. Entries are not
    // checked against each other, so keywords may share a slot, as METHOD and FUNCTION do.
    if (d->value_offset + width > sizeof(FwInitKeywords) || d->value_offset != d->present_offset + 4)
      return "a value does not follow its present flag inside the record";
  }
  return nullptr;
}
