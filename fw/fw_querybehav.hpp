// fw_querybehav.hpp -- ZYMFWQUERYBEHAV: a behaviour that answers a query
// with a value it keeps, its response.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"
#include "module/zym_host.h"

// Field positions, after the behaviour's.
inline constexpr size_t kQueryBehavVersion = 32;   // 32-bit integer
inline constexpr size_t kQueryBehavResponse = 36;  // pointer: the stored response, 0 for none

inline constexpr const char* kQueryBehavClass = "ZYMFWQUERYBEHAV";
extern FwClass queryBehav_Class;

extern const zym_kw_def queryBehav_InitKeywords[];

// What RESPONSE gives, and what is answered, while no response is stored.
inline constexpr const char* kUninitializedResponse = "UnInitialized Response";

void ZYMfwQueryBehavStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwQueryBehavRoutines();

QueryBehavInstance QueryBehav_from_hvid(zym_hvid hvid);
QueryBehavInstance QueryBehav_from_vptr(const zym_var* v);

// Internal operations.
int32_t querybehav_init(QueryBehavInstance b, const FwKeywordFields* k);
void querybehav_cleanup(QueryBehavInstance b);
void querybehav_restore(QueryBehavInstance b);
// Stores a copy of the response as the result of the query `data` refers
// to. Data that is not a reference to a query is refused before anything
// is written.
void querybehav_execute(QueryBehavInstance b, const zym_var* data);
// A new temporary: a copy of the response, the placeholder string when
// there is none, undefined when its heap variable has gone.
zym_var* querybehav_response(QueryBehavInstance b);
// Stores a copy of `value`; null deletes the stored response.
void querybehav_setResponse(QueryBehavInstance b, const zym_var* value);

// Method entries.
zym_var* ZYM_fwQueryBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwQueryBehav_Cleanup(int argc, zym_var** argv);
void ZYM_fwQueryBehav_Restore(int argc, zym_var** argv);
void ZYM_fwQueryBehav_Execute(int argc, zym_var** argv);
// EXECUTE as a dispatch runs it, on the behaviour's record (ZYM_SysRtnOnRecord).
void querybehav_execute_on(zym_heapvar* self, zym_var* data);
zym_var* ZYM_fwQueryBehav_Response(int argc, zym_var** argv);
void ZYM_fwQueryBehav_SetResponse(int argc, zym_var** argv);
