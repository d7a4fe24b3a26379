/*
 * zym_host.h -- what a loadable module sees of the host interpreter.
 *
 * The one contract between the host and a module: C-compatible types and
 * the ZYM_* operations the host exports. A module includes nothing else of
 * the host. Every operation runs on the interpreter thread; an operation
 * given message action ZYM_ACT_UNWIND reports its failure and unwinds to the
 * host's command level (it does not return), one given ZYM_ACT_NULL returns
 * its null result instead.
 */
#ifndef ZYM_HOST_H
#define ZYM_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- message actions ---------------------------------------------------- */
enum {
  ZYM_ACT_NULL = 0,  /* return the operation's null result */
  ZYM_ACT_UNWIND = 2 /* report, then unwind to the command level */
};

/* ---- type codes ---------------------------------------------------------- */
enum {
  ZYM_T_UNDEF = 0,
  ZYM_T_BYTE = 1,
  ZYM_T_INT = 2,  /* 16-bit signed */
  ZYM_T_LONG = 3, /* 32-bit signed */
  ZYM_T_DOUBLE = 5,
  ZYM_T_STRING = 7,
  ZYM_T_STRUCT = 8,
  ZYM_T_PTR = 10,    /* pointer: an HVID */
  ZYM_T_OBJREF = 11, /* object reference: an HVID */
  ZYM_T_LONG64 = 14  /* 64-bit signed; the host language's wide integers */
};

/* ---- variable flags ------------------------------------------------------- */
enum {
  ZYM_V_TEMP = 0x02,
  ZYM_V_ARRAY = 0x04,
  ZYM_V_FILE = 0x08,
  ZYM_V_STRUCT = 0x20,
  ZYM_V_NOTSCALAR = ZYM_V_ARRAY | ZYM_V_FILE | ZYM_V_STRUCT /* 0x2c */
};

/* ---- heap-variable flags (first byte of zym_heapvar.flags) ---------------- */
enum {
  ZYM_HV_HELD = 0x40 /* held by a module: readable, not freeable by programs */
};

typedef uint32_t zym_hvid;  /* heap-variable id; 0 names nothing */
typedef uint32_t zym_ident; /* interned, upper-cased name; 0 is none */

/* A host string: exactly 12 bytes, 4-byte aligned. The characters live in
 * the host's string table under `handle`; `reserved` belongs to the host
 * (it checks the handle with it). Length 0 is the empty string, whatever
 * the handle. Copying the 12 bytes copies a reference, not the text. */
typedef struct zym_string {
  uint32_t length;
  uint16_t kind; /* ZYM_STR_OWNED or ZYM_STR_BORROWED */
  uint16_t reserved;
  uint32_t handle;
} zym_string;

enum { ZYM_STR_BORROWED = 0, ZYM_STR_OWNED = 1 };

typedef struct zym_structdef zym_structdef; /* a named or anonymous structure */

/* The value of an array or structure variable: `count` elements of
 * `elem_size` bytes each at `data`, which stays put for the array's life.
 * `def` is the element structure for structure arrays, else null. */
typedef struct zym_array {
  uint32_t count;
  uint32_t elem_size;
  const zym_structdef* def;
  void* data;
} zym_array;

/* A host variable. Scalars hold their value in place; arrays (flags
 * ZYM_V_ARRAY) and structures (type ZYM_T_STRUCT, flags ZYM_V_STRUCT) hold
 * a host-owned descriptor. A module may build a scalar by writing `type`
 * and the matching member of `value` into a fresh temporary. */
typedef struct zym_var {
  uint8_t type;
  uint8_t flags;
  uint16_t reserved;
  union {
    uint8_t b;
    int16_t i;
    int32_t l;
    int64_t l64;
    double d;
    zym_string s;
    zym_hvid hvid; /* ZYM_T_PTR, ZYM_T_OBJREF */
    zym_array* arr;
  } value;
} zym_var;

/* A heap variable: its id, its flags and the variable it holds. `kind` is
 * ZYM_T_PTR for a pointer heap variable, ZYM_T_OBJREF for an object. The
 * record and the data of the variable stay where they are while the heap
 * variable lives, whatever else is created. */
typedef struct zym_heapvar {
  zym_hvid hvid;
  uint8_t flags; /* ZYM_HV_* */
  uint8_t kind;
  uint16_t reserved;
  zym_var var;
} zym_heapvar;

/* ---- routines --------------------------------------------------------------- */

typedef struct zym_kwargs zym_kwargs; /* the caller's keywords, host-owned */

typedef zym_var* (*zym_function_entry)(int argc, zym_var** argv);
typedef zym_var* (*zym_function_kw_entry)(int argc, zym_var** argv, const zym_kwargs* kw);
typedef void (*zym_procedure_entry)(int argc, zym_var** argv);
typedef void (*zym_procedure_kw_entry)(int argc, zym_var** argv, const zym_kwargs* kw);

enum { ZYM_RTN_KEYWORDS = 2 };

/* One record of a registration table. `entry` is one of the four entry
 * types above, as `flags` and the table's is-function say. */
typedef struct zym_routine_def {
  void (*entry)(void);
  const char* name;
  uint16_t min_args;
  uint16_t max_args;
  uint32_t flags;
  void* reserved;
} zym_routine_def;

/* A call by name (ZYM_InterpCallFromSysproc). `argv` holds `argc`
 * variables followed by a null entry; a null entry among the first `argc`
 * ends the arguments there (a declared argument with no value is left out). */
typedef struct zym_call {
  uint8_t is_function;
  uint8_t argc;
  uint16_t reserved;
  zym_ident routine;
  uint32_t reserved2;
  zym_var** argv;
  uint32_t reserved3;
} zym_call;

/* ---- structures ------------------------------------------------------------- */

enum { ZYM_TAG_INHERITS = 1 };

/* One field of a structure definition; a table ends with a null name. A
 * record with flags ZYM_TAG_INHERITS names a structure whose fields come
 * first (type 0). */
typedef struct zym_tag_def {
  const char* name;
  const void* dimensions; /* null: a scalar field */
  int32_t type;
  uint8_t flags;
} zym_tag_def;

enum {
  ZYM_DEF_CLASS = 16,  /* second argument of a class definition */
  ZYM_DEF_RECORD = 48, /* second argument of a plain record definition */
  ZYM_DEF_SHARED = 2   /* last argument: the definition may be asked for again */
};

/* ---- keywords ------------------------------------------------------------------ */

enum {
  ZYM_KW_ZERO_ABSENT = 0x4000, /* store 0 when the keyword is absent */
  ZYM_KW_BY_ADDRESS = 0x3000   /* store the address of the caller's variable */
};

/* One keyword a routine accepts. A list starts with an entry whose keyword
 * is "" (all else 0) and ends with a null keyword. */
typedef struct zym_kw_def {
  const char* keyword;
  uint8_t type;
  uint16_t mask;
  uint16_t flags;
  uint32_t present_offset;
  uint32_t value_offset;
} zym_kw_def;

/* ---- message blocks ------------------------------------------------------------ */

typedef struct zym_message_def {
  const char* name;
  const char* text;
} zym_message_def;

typedef struct zym_message_block zym_message_block;

/* Host message codes a module raises with ZYM_Message. */
enum {
  ZYM_MSG_FREE_TEXT = -3,     /* insertions: printf format, optional number */
  ZYM_MSG_NOT_STRING = -175,  /* insertion: routine label */
  ZYM_MSG_WRONG_CLASS = -497, /* insertions: role, class name */
  ZYM_MSG_NOT_OBJREF = -680   /* insertion: routine label */
};

/* ---- the operations ---------------------------------------------------------------- */

#if defined(__GNUC__)
#define ZYM_HOST_API __attribute__((visibility("default")))
#else
#define ZYM_HOST_API
#endif

/* Registration */
/* Registers `count` routines; non-zero on success. Fails (0, nothing of the
 * table registered) when a name is taken or invalid, or the host refuses. */
ZYM_HOST_API int ZYM_SysRtnAdd(const zym_routine_def* table, int is_function, int count);
/* Defines the structure `name` from `tags` (kind ZYM_DEF_CLASS for a class,
 * ZYM_DEF_RECORD for a plain record). Asked again with the same name and
 * tags it returns the existing definition. Null for a different definition
 * under a taken name or a tag table it cannot lay out. */
ZYM_HOST_API const zym_structdef* ZYM_MakeStructInternal(const char* name, int kind, const zym_tag_def* tags,
                                                         int options);
/* Defines a block of `count` messages; codes 0, -1, -2 ... in table order.
 * Null when the host refuses. */
ZYM_HOST_API zym_message_block* ZYM_MessageDefineBlock(const char* name, int count, const zym_message_def* table);

/* Messages. Each report names the routine that was running. */
/* Insertions by code: ZYM_MSG_NOT_STRING and ZYM_MSG_NOT_OBJREF take one
 * text (a label); ZYM_MSG_WRONG_CLASS two texts (role, class name);
 * ZYM_MSG_FREE_TEXT a printf format and, when the format converts one, an
 * unsigned 32-bit number. */
ZYM_HOST_API void ZYM_Message(int code, int action, ...);
ZYM_HOST_API void ZYM_MessageFromBlock(const zym_message_block* block, int code, int action);
/* The value `v` is not a string / pointer / object reference / scalar. */
ZYM_HOST_API void ZYM_MessageVE_REQSTR(const zym_var* v, int action);
ZYM_HOST_API void ZYM_MessageVE_REQPTR(const zym_var* v, int action);
ZYM_HOST_API void ZYM_MessageVE_REQOBJREF(const zym_var* v, int action);
ZYM_HOST_API void ZYM_MessageVE_NOTSCALAR(const zym_var* v, int action);

/* Variables and temporaries. A temporary lives until ZYM_Deltmp or the end
 * of the command that made it. */
ZYM_HOST_API zym_var* ZYM_Gettmp(void);              /* undefined, ZYM_V_TEMP */
ZYM_HOST_API zym_var* ZYM_GettmpLong(int32_t value); /* a 32-bit integer */
ZYM_HOST_API void ZYM_Deltmp(zym_var* v);            /* releases value and slot */
/* Releases v's value (strings, array, structure) and leaves v undefined; the
 * temporary bit stays. Also for a module's own local variable records. */
ZYM_HOST_API void ZYM_Delvar(zym_var* v);
/* A new temporary 32-bit integer converted from argv[0]; a value that does
 * not convert is reported (unwinds). */
ZYM_HOST_API zym_var* ZYM_CvtLng(int argc, zym_var** argv);
/* `to` becomes an independent deep copy of `from` (type, value, array and
 * structure bits); to's old value is released first and its temporary bit
 * kept. ZYM_VarCopy_strip does the same and never copies a file mark. */
ZYM_HOST_API void ZYM_VarCopy(const zym_var* from, zym_var* to);
ZYM_HOST_API void ZYM_VarCopy_strip(const zym_var* from, zym_var* to, int options);
/* Element count and data of an array; a scalar gives 1 and &v->value. */
ZYM_HOST_API void ZYM_VarGetData(const zym_var* v, uint32_t* count, void** data, int options);
/* The descriptor of a string scalar (or an array's first element). */
ZYM_HOST_API zym_string* ZYM_VarGet1EltStringDesc(zym_var* v, int options);
/* A new temporary vector of `count` zeroed elements of a scalar type (7:
 * empty strings); returns the element data. */
ZYM_HOST_API void* ZYM_MakeTempVector(int type, uint32_t count, int zero, zym_var** out);
/* The same for `count` zeroed structures of `def`. */
ZYM_HOST_API void* ZYM_MakeTempStructVector(const zym_structdef* def, uint32_t count, zym_var** out, int zero);

/* Strings */
/* s becomes an owned string holding a copy of `text`; s's previous content
 * is not released. */
ZYM_HOST_API void ZYM_StrStore(zym_string* s, const char* text);
/* Each of the `count` descriptors at s becomes an owned copy of its text. */
ZYM_HOST_API void ZYM_StrDup(zym_string* s, int count);
/* Releases each owned string of the `count` at s; each becomes empty. */
ZYM_HOST_API void ZYM_StrDelete(zym_string* s, int count);
/* Byte-wise order: negative, 0 or positive. */
ZYM_HOST_API int ZYM_StrCmp(const zym_string* a, const zym_string* b);
/* A new temporary string holding a copy of `text`. */
ZYM_HOST_API zym_var* ZYM_StrToSTRING(const char* text);
/* The characters of a string, NUL-terminated, valid until the string is
 * changed or released; "" for the empty string. A stale handle is reported
 * (unwinds), never read. */
ZYM_HOST_API const char* ZYM_StrText(const zym_string* s);
/* The table behind ZYM_StrText, for a module that reads characters on its
 * hot paths (a search comparing keys); it is the host's, read and never
 * written by a module. A descriptor of length > 0 names
 * slot i = handle - 1: entry i & (ZYM_STR_PAGE - 1) of page
 * i >> ZYM_STR_PAGE_BITS of the directory ZYM_StrTable() returns. The
 * directory stays at the same address for the life of the process; a page
 * is null until its first slot is used and then stays where it is, every
 * entry of it readable (all zero until used). A slot's `text` word carries
 * the slot's generation in its top 16 bits and, while the slot holds a
 * string, the address of its characters in the low 48 bits (0 there
 * otherwise, or when the address does not fit). When the page is there,
 * the generation equals the descriptor's `reserved` and the address is not
 * 0, the characters are at that address (NUL-terminated, `length` bytes)
 * until the string is released; in every other case ZYM_StrText answers
 * (and reports a stale descriptor). */
typedef struct zym_strslot {
  uint64_t text;
  unsigned char host[32]; /* the host's own */
} zym_strslot;
ZYM_HOST_API const zym_strslot* const* ZYM_StrTable(void);
enum { ZYM_STR_PAGE_BITS = 16, ZYM_STR_PAGE = 1 << ZYM_STR_PAGE_BITS };
#define ZYM_STR_GEN_SHIFT 48
#define ZYM_STR_ADDRESS_MASK ((UINT64_C(1) << ZYM_STR_GEN_SHIFT) - 1)

/* Heap variables */
/* A new heap variable of `kind` (ZYM_T_PTR or ZYM_T_OBJREF; an object must
 * hold a class structure) with the value of `value`: taken over when
 * take_over is 1 and value is a temporary (value is left undefined, still a
 * temporary), copied otherwise. Null on failure with ZYM_ACT_NULL. */
ZYM_HOST_API zym_heapvar* ZYM_HeapVarNew(int kind, zym_var* value, int take_over, int action);
/* The live heap variable `hvid` (any kind), or null. O(1). */
ZYM_HOST_API zym_heapvar* ZYM_HeapVarHashFind(zym_hvid hvid);
/* The table behind ZYM_HeapVarHashFind, for a module that looks heap
 * variables up on its hot paths: entry `hvid` is the live heap variable
 * `hvid` or null, for every 32-bit HVID (0 and HVIDs never given read as
 * null). The table stays at the same address for the life of the process;
 * an entry changes only when a heap variable is created or deleted. A
 * structure of up to 48 bytes made with ZYM_HeapVarNewStruct has its
 * descriptor and data within ZYM_HV_SPAN bytes from its zym_heapvar's
 * address, so prefetching that span brings in all a lookup reads: the
 * descriptor starts ZYM_HV_DESC bytes from that address, the data
 * ZYM_HV_DATA bytes. A heap variable whose var.value.arr is its own
 * descriptor's address (its ZYM_HV_DESC bytes on) holds an array the host
 * keeps that way, whatever made it: its data is at ZYM_HV_DATA and its
 * count at least 1, so a module that finds the two addresses equal may
 * read the definition at the descriptor's place and the data at theirs
 * without waiting for the pointer's load. */
ZYM_HOST_API zym_heapvar* const* ZYM_HeapVarTable(void);
enum { ZYM_HV_SPAN = 128, ZYM_HV_DESC = 40, ZYM_HV_DATA = 64 };
/* A new pointer heap variable holding one zeroed structure of `def`: what
 * ZYM_MakeTempStructVector with count 1 and ZYM_HeapVarNew taking the
 * temporary over give, without the temporary. Null on failure with
 * ZYM_ACT_NULL. */
ZYM_HOST_API zym_heapvar* ZYM_HeapVarNewStruct(const zym_structdef* def, int action);
/* Deletes the heap variable and its value; runs no CLEANUP. An HVID that
 * names nothing is ignored. */
ZYM_HOST_API void ZYM_HeapVarDelete(zym_hvid hvid, int options, int action);

/* Objects, classes and calls by name */
/* The live object `hvid`; otherwise reported, or null with ZYM_ACT_NULL. */
ZYM_HOST_API zym_heapvar* ZYM_ObjValidate(zym_hvid hvid, int action);
/* The address of field `tag` in element `element` of the structure held by
 * v (an object's heapvar->var, say); null when v holds no such field. */
ZYM_HOST_API void* ZYM_StructGetTagAddress(const zym_var* v, const char* tag, int element, int options, int action);
/* Non-zero when the class `cls` (an object's v.value.arr->def) is the class
 * `name` or inherits it. */
ZYM_HOST_API int ZYM_ObjContainsClassByStr(const zym_structdef* cls, const char* name, int options, int reserved,
                                           int action);
/* Interns a name (upper-cased). With from_user 1 the name is first checked
 * to be a valid routine or method name: letters, digits, '_', '$', '::'. */
ZYM_HOST_API zym_ident ZYM_IdentHash(const char* name, int options, int from_user, int action);
/* The class named by `class_name`, or null. */
ZYM_HOST_API const zym_structdef* ZYM_ObjRuntimeDefine(zym_ident class_name);
/* argv[0] holds a class name (string). Creates a zeroed object and runs its
 * INIT with `kw`; returns a temporary object reference, 0 when INIT gave 0
 * (no object is left then). */
ZYM_HOST_API zym_var* ZYM_ObjNew(int argc, zym_var** argv, const zym_kwargs* kw);
/* argv[0] holds an object reference: runs the most derived CLEANUP, then
 * deletes the object. An object already gone is ignored. */
ZYM_HOST_API void ZYM_ObjDestroy(int argc, zym_var** argv, const zym_kwargs* kw);
/* Called for an object whose INIT failed (gave 0 or unwound), which the
 * host drops without running its CLEANUP: the object's record, still live,
 * just before it goes, so that a module gives back what its own INIT, run
 * as a base class's, took for it. What it reports is dropped: the INIT's
 * failure is the one reported. A module sets one at load; setting the
 * same function again adds nothing. */
typedef void (*zym_dropped_fn)(zym_heapvar* obj);
ZYM_HOST_API void ZYM_ObjOnDropped(zym_dropped_fn fn);
/* Calls method `method` of `obj`, found along its class chain, with the
 * object itself followed by argv[0..argc-1]. As a function (is_function 1)
 * it returns the result, a temporary; as a procedure null. */
ZYM_HOST_API zym_var* ZYM_ObjCallMethod(int action, zym_ident method, zym_heapvar* obj, int is_function, int argc,
                                        zym_var** argv, const zym_kwargs* kw, int reserved1, int reserved2);
/* ZYM_ObjCallMethod without keywords, on a record the caller has just
 * checked: obj is the entry of ZYM_HeapVarTable() at obj->hvid and an object
 * (kind ZYM_T_OBJREF), found there or by ZYM_ObjValidate, and nothing that
 * can create or delete a heap variable (a method or routine call, an object
 * made or destroyed) has run since. The host then takes the record as the
 * live object it is and does not look it up again. The arguments, the
 * method and the call itself are checked and reported as by
 * ZYM_ObjCallMethod. A debug build of the host asserts the precondition; a
 * release build trusts it. */
ZYM_HOST_API zym_var* ZYM_ObjCallMethodOnLive(int action, zym_ident method, zym_heapvar* obj, int is_function, int argc,
                                              zym_var** argv);
/* Runs the routine call->routine with call->argv; a function's result is
 * released by the host. */
ZYM_HOST_API void ZYM_InterpCallFromSysproc(zym_call* call);

/* Calls by a name the module keeps in a string (a behaviour's stored
 * routine or method name) and calls by again and again. Each is the call
 * above with the identifier ZYM_IdentHash(text, 0, 1, ZYM_ACT_UNWIND)
 * would give, with these differences:
 *   - the name is resolved once per string: the host remembers the answer
 *     with the string itself (its slot, until the string is released), so
 *     the next call with the same descriptor, or a copy of it, neither
 *     upper-cases nor hashes the name. The routine or method is still
 *     looked up by that identifier at every call, so one redefined,
 *     removed or defined later is the one the next call finds;
 *   - a name that no routine and no method of any class has is not
 *     interned: the call is reported as one to a missing routine
 *     ("no routine named ...") or method ("class ... has no method ..."),
 *     and the host's table of names does not grow with such names;
 *   - a name holding a NUL byte is refused, the NUL shown as \0.
 * ZYM_InterpCallStored sets call->routine and runs the call (reports
 * unwind). ZYM_ObjCallMethodStored has the precondition of
 * ZYM_ObjCallMethodOnLive and reports under `action`. */
ZYM_HOST_API void ZYM_InterpCallStored(zym_call* call, const zym_string* name);
ZYM_HOST_API zym_var* ZYM_ObjCallMethodStored(int action, const zym_string* method, zym_heapvar* obj,
                                              int is_function, int argc, zym_var** argv);
/* 1 when the string holds no NUL byte. Otherwise reports
 * `what` "the text, the NUL shown as \0" holds a NUL byte under `action`
 * and gives 0: for a setter that takes a name, which a C text would cut
 * short at the NUL. */
ZYM_HOST_API int ZYM_StrRefuseNul(const zym_string* s, const char* what, int action);

/* Routines and methods resolved ahead. A module that runs the same routine
 * or method again and again (a behaviour's stored name) may resolve it once
 * and keep the answer, a zym_resolved, with the generation it was resolved
 * under. ZYM_RoutineGeneration changes, and never goes back, whenever a
 * routine or method is defined, redefined or removed and whenever a class
 * is defined: a kept answer is used only while the generation is the one it
 * was resolved under, and is resolved again otherwise. The host keeps a
 * zym_resolved readable for the life of the process (a removed routine's
 * included), so a stale one is never a dangling pointer; it is simply not
 * used. Read in place (one load); a module never writes it. */
typedef struct zym_resolved zym_resolved; /* the host's own */
ZYM_HOST_API extern uint64_t ZYM_RoutineGeneration;
/* The routine the stored name `name` names, resolved as
 * ZYM_InterpCallStored resolves it (a name that is not valid, or holds a
 * NUL byte, is reported under `action`); null when no routine has that
 * name, and nothing is interned then. */
ZYM_HOST_API const zym_resolved* ZYM_RoutineResolveStored(const zym_string* name, int action);
/* Runs the routine `r` as ZYM_InterpCallFromSysproc runs a call record
 * with is_function, argc and argv: `argv` holds `argc` variables and a
 * null entry, a null entry among the first `argc` ends the arguments
 * there, and a function's result is released by the host. The same checks
 * (a procedure called as a function, the argument count) and reports,
 * which unwind. `r` was resolved under the current generation. */
ZYM_HOST_API void ZYM_InterpCallResolved(const zym_resolved* r, int is_function, int argc, zym_var** argv);
/* The method the stored name `method` names for objects of class `cls`
 * (an object's var.value.arr->def), found along its class chain as
 * ZYM_ObjCallMethodStored finds it; null when the class has none. A name
 * that is not valid is reported under `action`. */
ZYM_HOST_API const zym_resolved* ZYM_MethodResolveStored(const zym_string* method, const zym_structdef* cls,
                                                         int action);
/* Runs the method `r` on `obj` as ZYM_ObjCallMethodOnLive runs the method
 * it finds, in one frame, with its precondition on `obj`; `r` was resolved
 * for obj's class under the current generation. The checks and reports
 * are those of ZYM_ObjCallMethod, under `action`. */
ZYM_HOST_API zym_var* ZYM_ObjCallResolved(int action, const zym_resolved* r, zym_heapvar* obj, int is_function,
                                          int argc, zym_var** argv);

/* A second entry for a procedure method, by which the host runs it on an
 * object's record when it is called on a live object by ZYM_ObjCallMethod,
 * ZYM_ObjCallMethodOnLive, ZYM_ObjCallMethodStored or ZYM_ObjCallResolved
 * with at most one argument after the object and no keywords: `entry`
 * gets the record, found and checked by the host as that call's
 * precondition says (an object of the class the method is defined for, or
 * of a class derived from it), and the argument (null for none). The host
 * keeps the
 * routine's frame (reports name it) and its checks of the stack and the
 * argument count; every other call runs the routine's own entry. The
 * entry must do what the routine's own entry does, and may read its
 * object's record only before it runs host code (nothing keeps the
 * object's data for it). Non-zero when `name` is a registered procedure
 * that takes no keywords; 0 otherwise, and nothing changes. */
typedef void (*zym_record_entry)(zym_heapvar* self, zym_var* arg);
ZYM_HOST_API int ZYM_SysRtnOnRecord(const char* name, zym_record_entry entry);

/* Keywords */
/* Matches `kw` against `list` (case-insensitive, unique prefix), stores
 * present flags and converted values into `record` at the list's offsets,
 * puts the positional arguments in `plain` and returns their count. Sets
 * the record's first 32-bit word when ZYM_KWFree must release something. */
ZYM_HOST_API int ZYM_KWProcessByOffset(int argc, zym_var** argv, const zym_kwargs* kw, const zym_kw_def* list,
                                       zym_var** plain, int mask, void* record);
/* Releases what the last ZYM_KWProcessByOffset allocated. */
ZYM_HOST_API void ZYM_KWFree(void);

/* Memory, counted per label (null: unlabelled). Null on failure with
 * ZYM_ACT_NULL. */
ZYM_HOST_API void* ZYM_MemAlloc(size_t size, const char* label, int action);
ZYM_HOST_API void ZYM_MemFree(void* block, int options, int action);

/* Message trace. While ZYM_TraceActive is non-zero (the host turns it on
 * and off) the module reports the steps of every send to ZYM_TraceStep. A
 * send's steps open with ZYM_TRACE_SEND and close with ZYM_TRACE_DONE,
 * ZYM_TRACE_DROPPED or ZYM_TRACE_UNWOUND; the sends a behaviour makes
 * nest between its ZYM_TRACE_RUN and the close of the send that ran it.
 * The module reads the flag once per send, so tracing off costs a send one
 * test of it. */
enum {
  ZYM_TRACE_SEND = 1,    /* message: the identifier sent */
  ZYM_TRACE_PASSED = 2,  /* subject: a handler walked that does not scope it */
  ZYM_TRACE_SCOPED = 3,  /* subject: the handler that scopes it */
  ZYM_TRACE_RUN = 4,     /* subject: a behaviour whose EXECUTE is called next */
  ZYM_TRACE_DONE = 5,    /* every behaviour held there ran */
  ZYM_TRACE_DROPPED = 6, /* no handler scopes it */
  ZYM_TRACE_UNWOUND = 7  /* an error unwound the send */
};
ZYM_HOST_API extern int ZYM_TraceActive;
ZYM_HOST_API void ZYM_TraceStep(int step, zym_hvid subject, zym_hvid message);

/* Send report. At the end of every send, once the behaviours held for the
 * message have run, the module reports the handler that answered it (0 when
 * no handler on the chain scopes it: dropped) and how many behaviours'
 * EXECUTE ran there. The host keeps only the last report: the sends that a
 * behaviour makes finish, and report, before the send that ran it, so the
 * report read right after a send returns is that send's own. */
ZYM_HOST_API void ZYM_SendReport(zym_hvid handler, uint32_t ran);

/* ---- what a module exports ------------------------------------------------------- */
typedef int (*zym_load_fn)(void);
typedef void (*zym_reset_fn)(void);

#ifdef __cplusplus
}
#endif

#endif /* ZYM_HOST_H */
