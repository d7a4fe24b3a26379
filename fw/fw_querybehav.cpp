// fw_querybehav.cpp -- the query-response behaviour: its stored response
// and the EXECUTE that hands it to a query.
#include "fw/fw_querybehav.hpp"

#include "fw/fw_behavior.hpp"
#include "fw/fw_owned_value.hpp"
#include "fw/fw_query.hpp"

FwClass queryBehav_Class{kQueryBehavClass, "ZYMfwQueryBehav", nullptr};

static const zym_tag_def queryBehav_Tags[] = {
    {kBehaviorClass, nullptr, 0, ZYM_TAG_INHERITS},
    {"ZYMFWQUERYBEHAV_VERSION", nullptr, ZYM_T_LONG, 0},
    {"RESPONSE", nullptr, ZYM_T_PTR, 0},
    {nullptr, nullptr, 0, 0},
};

const zym_kw_def queryBehav_InitKeywords[] = {kFwKwFirst,    kFwKwHandler, kFwKwMessageString, kFwKwRegister,
                                              kFwKwResponse, kFwKwScope,   kFwKwLast};

void ZYMfwQueryBehavStartup() { ZYM_MakeStructInternal(kQueryBehavClass, ZYM_DEF_CLASS, queryBehav_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine queryBehav_Routines[] = {
    fw_routine(ZYM_fwQueryBehav_Init, "ZYMFWQUERYBEHAV::INIT", 1, 1),
    fw_routine(ZYM_fwQueryBehav_Response, "ZYMFWQUERYBEHAV::RESPONSE", 1, 1),
    fw_routine(ZYM_fwQueryBehav_Cleanup, "ZYMFWQUERYBEHAV::CLEANUP", 1, 1),
    fw_routine(ZYM_fwQueryBehav_Execute, "ZYMFWQUERYBEHAV::EXECUTE", 2, 2, querybehav_execute_on),
    fw_routine(ZYM_fwQueryBehav_Restore, "ZYMFWQUERYBEHAV::RESTORE", 1, 1),
    fw_routine(ZYM_fwQueryBehav_SetResponse, "ZYMFWQUERYBEHAV::SETRESPONSE", 1, 2),
};

FwRoutineList ZYMfwQueryBehavRoutines() { return queryBehav_Routines; }

QueryBehavInstance QueryBehav_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::QueryBehav>(hvid, queryBehav_Class, "object");
}

QueryBehavInstance QueryBehav_from_vptr(const zym_var* v) { return QueryBehav_from_hvid(fw_objref_arg(v)); }

static zym_hvid stored_response(QueryBehavInstance b) { return fw_field<zym_hvid>(b.data, kQueryBehavResponse); }

// ---- internal operations ------------------------------------------------------------

int32_t querybehav_init(QueryBehavInstance b, const FwKeywordFields* k) {
  if (behavior_init(b, k) == 0) return 0;
  b = QueryBehav_from_hvid(b.hvid);  // registering may have created the top-level handler
  fw_set_field<int32_t>(b.data, kQueryBehavVersion, 1);
  querybehav_setResponse(b, nullptr);  // deletes a response an earlier INIT's behaviour kept
  if (k->shared_present) querybehav_setResponse(b, k->response());
  return 1;
}

void querybehav_cleanup(QueryBehavInstance b) {
  const zym_hvid self = b.hvid;
  CleanupSteps steps;
  steps.run([&] { behavior_cleanup(b); });
  querybehav_setResponse(QueryBehav_from_hvid(self), nullptr);
  steps.finish();
}

void querybehav_restore(QueryBehavInstance b) {
  behavior_restore(b);
  b = QueryBehav_from_hvid(b.hvid);
  if (fw_field<int32_t>(b.data, kQueryBehavVersion) < 1) fw_set_field<int32_t>(b.data, kQueryBehavVersion, 1);
}

void querybehav_execute(QueryBehavInstance b, const zym_var* data) {
  // Only a query has a result to write: data naming an object of another
  // class is refused before anything is written.
  QueryInstance q = fw_class_instance_from_hvid<fw_class::Query>(fw_objref_arg(data), query_Class, "data");
  // The usual answer, a response the behaviour holds, is copied straight
  // into the query's result: the query keeps its own copy either way, and a
  // temporary between the two would be one more copy made and freed. (A
  // result that is the response's own heap variable, which only a damaged
  // file can bring, goes the long way, which never copies a value onto
  // itself.)
  if (zym_hvid held = stored_response(b); held != 0 && held != fw_field<zym_hvid>(q.data, kQueryResult))
    if (const zym_heapvar* response = host_layout::heap_table_asked()[held]; response != nullptr) {
      query_setResult(q, &response->var);
      return;
    }
  zym_var* answer = querybehav_response(b);
  query_setResult(q, answer);
  ZYM_Deltmp(answer);
}

zym_var* querybehav_response(QueryBehavInstance b) { return fw_owned_read(stored_response(b), kUninitializedResponse); }

void querybehav_setResponse(QueryBehavInstance b, const zym_var* value) {
  fw_set_field<zym_hvid>(b.data, kQueryBehavResponse, fw_owned_write(stored_response(b), value));
}

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwQueryBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(argc, argv, kw, queryBehav_InitKeywords, QueryBehav_from_vptr, querybehav_init);
}

void ZYM_fwQueryBehav_Cleanup(int, zym_var** argv) { querybehav_cleanup(QueryBehav_from_vptr(argv[0])); }

void ZYM_fwQueryBehav_Restore(int, zym_var** argv) { querybehav_restore(QueryBehav_from_vptr(argv[0])); }

void ZYM_fwQueryBehav_Execute(int argc, zym_var** argv) {
  QueryBehavInstance self = QueryBehav_from_vptr(argv[0]);
  // Registered for exactly two arguments, so the host refuses a dispatch
  // without data before this runs; the data is read only when it is there.
  if (argc > 1) querybehav_execute(self, argv[1]);
}

void querybehav_execute_on(zym_heapvar* self, zym_var* data) {
  // The host runs this only with the data the registration asks for.
  QueryBehavInstance b = fw_instance_on_record<fw_class::QueryBehav>(self, queryBehav_Class);
  if (data != nullptr) querybehav_execute(b, data);
}

zym_var* ZYM_fwQueryBehav_Response(int, zym_var** argv) { return querybehav_response(QueryBehav_from_vptr(argv[0])); }

void ZYM_fwQueryBehav_SetResponse(int argc, zym_var** argv) {
  querybehav_setResponse(QueryBehav_from_vptr(argv[0]), argc == 2 ? argv[1] : nullptr);
}
