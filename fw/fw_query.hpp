// fw_query.hpp -- ZYMFWQUERY: a message that brings an answer back. It is
// sent with a reference to itself as its data, so that whoever answers can
// store a result in it, and SENDQUERY returns a copy of that result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"
#include "module/zym_host.h"

// Field positions, after the message's.
inline constexpr size_t kQueryVersion = 28;  // 32-bit integer
inline constexpr size_t kQueryResult = 32;   // pointer: the stored result, 0 for none

inline constexpr const char* kQueryClass = "ZYMFWQUERY";
extern FwClass query_Class;

extern const zym_kw_def query_InitKeywords[];

// What RESULT gives while no result is stored.
inline constexpr const char* kUninitializedResult = "UnInitialized Result";

void ZYMfwQueryStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwQueryRoutines();

QueryInstance Query_from_hvid(zym_hvid hvid);
QueryInstance Query_from_vptr(const zym_var* v);

// Internal operations.
int32_t query_init(QueryInstance q, const FwKeywordFields* k);
void query_cleanup(QueryInstance q);
void query_restore(QueryInstance q);
// Sends the query and returns a new temporary with a copy of its result
// afterwards. Runs every behaviour that answers: no instance survives it.
zym_var* query_sendQuery(QueryInstance q);
// A new temporary: a copy of the stored result, the placeholder string when
// there is none, undefined when its heap variable has gone.
zym_var* query_result(QueryInstance q);
// Stores a copy of `value`; null deletes the stored result.
void query_setResult(QueryInstance q, const zym_var* value);

// Method entries.
zym_var* ZYM_fwQuery_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwQuery_Cleanup(int argc, zym_var** argv);
void ZYM_fwQuery_Restore(int argc, zym_var** argv);
zym_var* ZYM_fwQuery_SendQuery(int argc, zym_var** argv);
zym_var* ZYM_fwQuery_Result(int argc, zym_var** argv);
void ZYM_fwQuery_SetResult(int argc, zym_var** argv);
