// fw_query.cpp -- the query class: a message with a stored result.
#include "fw/fw_query.hpp"

#include "fw/fw_message.hpp"
#include "fw/fw_owned_value.hpp"

FwClass query_Class{kQueryClass, "ZYMfwQuery", nullptr};

static const zym_tag_def query_Tags[] = {
    {kMessageClass, nullptr, 0, ZYM_TAG_INHERITS},
    {"ZYMFWQUERY_VERSION", nullptr, ZYM_T_LONG, 0},
    {"QUERY_RESULT", nullptr, ZYM_T_PTR, 0},
    {nullptr, nullptr, 0, 0},
};

const zym_kw_def query_InitKeywords[] = {kFwKwFirst, kFwKwHandler, kFwKwMessageString, kFwKwScope, kFwKwLast};

void ZYMfwQueryStartup() { ZYM_MakeStructInternal(kQueryClass, ZYM_DEF_CLASS, query_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
static const FwRoutine query_Routines[] = {
    fw_routine(ZYM_fwQuery_Init, "ZYMFWQUERY::INIT", 1, 1),
    fw_routine(ZYM_fwQuery_Result, "ZYMFWQUERY::RESULT", 1, 1),
    fw_routine(ZYM_fwQuery_SendQuery, "ZYMFWQUERY::SENDQUERY", 1, 1),
    fw_routine(ZYM_fwQuery_Cleanup, "ZYMFWQUERY::CLEANUP", 1, 1),
    fw_routine(ZYM_fwQuery_Restore, "ZYMFWQUERY::RESTORE", 1, 1),
    fw_routine(ZYM_fwQuery_SetResult, "ZYMFWQUERY::SETRESULT", 2, 2),
};

FwRoutineList ZYMfwQueryRoutines() { return query_Routines; }

QueryInstance Query_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::Query>(hvid, query_Class, "object");
}

QueryInstance Query_from_vptr(const zym_var* v) { return Query_from_hvid(fw_objref_arg(v)); }

static zym_hvid stored_result(QueryInstance q) { return fw_field<zym_hvid>(q.data, kQueryResult); }

// ---- internal operations ------------------------------------------------------------

int32_t query_init(QueryInstance q, const FwKeywordFields* k) {
  if (message_init(q, k) == 0) return 0;
  q = Query_from_hvid(q.hvid);  // scoping may have created the top-level handler
  fw_set_field<int32_t>(q.data, kQueryVersion, 1);
  query_setResult(q, nullptr);  // deletes a result an earlier INIT's query kept
  return 1;
}

void query_cleanup(QueryInstance q) {
  // Cleared, so that a query used after CLEANUP reads no stale handle.
  query_setResult(q, nullptr);
  message_cleanup(q);
}

void query_restore(QueryInstance q) {
  message_restore(q);
  if (fw_field<int32_t>(q.data, kQueryVersion) < 1) {
    fw_set_field<int32_t>(q.data, kQueryVersion, 1);
    fw_set_field<zym_hvid>(q.data, kQueryResult, 0);
  }
}

zym_var* query_sendQuery(QueryInstance q) {
  zym_hvid self = q.hvid;
  zym_var* data = ZYM_Gettmp();
  data->type = ZYM_T_OBJREF;
  data->value.hvid = self;
  message_send(q, data);
  // A dispatch to two or more behaviours took the value over and left the
  // temporary empty; it is released the same way.
  if (data->flags & ZYM_V_TEMP) ZYM_Deltmp(data);
  return query_result(Query_from_hvid(self));  // an answer may have destroyed it
}

zym_var* query_result(QueryInstance q) { return fw_owned_read(stored_result(q), kUninitializedResult); }

void query_setResult(QueryInstance q, const zym_var* value) {
  fw_set_field<zym_hvid>(q.data, kQueryResult, fw_owned_write(stored_result(q), value));
}

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwQuery_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(argc, argv, kw, query_InitKeywords, Query_from_vptr, query_init);
}

void ZYM_fwQuery_Cleanup(int, zym_var** argv) { query_cleanup(Query_from_vptr(argv[0])); }

void ZYM_fwQuery_Restore(int, zym_var** argv) { query_restore(Query_from_vptr(argv[0])); }

zym_var* ZYM_fwQuery_SendQuery(int, zym_var** argv) { return query_sendQuery(Query_from_vptr(argv[0])); }

zym_var* ZYM_fwQuery_Result(int, zym_var** argv) { return query_result(Query_from_vptr(argv[0])); }

void ZYM_fwQuery_SetResult(int, zym_var** argv) { query_setResult(Query_from_vptr(argv[0]), argv[1]); }
