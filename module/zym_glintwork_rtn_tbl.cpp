// zym_glintwork_rtn_tbl.cpp -- the registration tables. Each class adds its
// records as one block in each table; a record's keyword flag follows from
// its entry's type, so an entry and its flag cannot disagree.
#include "module/zym_glintwork_rtn_tbl.hpp"

#include "ds/ds_map.hpp"
#include "fw/fw_behavior.hpp"
#include "fw/fw_delayargbehav.hpp"
#include "fw/fw_delaybehav.hpp"
#include "fw/fw_funcbehav.hpp"
#include "fw/fw_hashndlr.hpp"
#include "fw/fw_ident.hpp"
#include "fw/fw_message.hpp"
#include "fw/fw_messhndlr.hpp"
#include "fw/fw_objbehav.hpp"
#include "fw/fw_procbehav.hpp"
#include "fw/fw_query.hpp"
#include "fw/fw_querybehav.hpp"
#include "fw/fw_saveable.hpp"

namespace {

using Entry = void (*)(void);

// Overload resolution on the entry's parameter list picks the flag: an entry taking only argc and
// argv lands here and gets flags 0. The cast drops the real signature so that one record type can
// hold all four entry types. The pointer may only be called after a cast back to its own type,
// which the host works out from the flags and from the is-function argument given at registration.
zym_routine_def fn(zym_function_entry e, const char* name, uint16_t min, uint16_t max) {
  return {reinterpret_cast<Entry>(e), name, min, max, 0, nullptr};
}
// Chosen when the entry also takes a const zym_kwargs*. ZYM_RTN_KEYWORDS (2) tells the host to
// call it with that third argument; with flags 0 the entry would be called through the
// two-argument type and would read a keyword pointer nobody passed.
zym_routine_def fn(zym_function_kw_entry e, const char* name, uint16_t min, uint16_t max) {
  return {reinterpret_cast<Entry>(e), name, min, max, ZYM_RTN_KEYWORDS, nullptr};
}
// Differs from fn only in accepting entries that return void. The record itself does not say that
// it is a procedure, so a pro() record placed in the function table would still compile, and the
// host would then expect a result from a routine that gives none. Keep fn() in the first table and
// pro() in the second.
zym_routine_def pro(zym_procedure_entry e, const char* name, uint16_t min, uint16_t max) {
  return {reinterpret_cast<Entry>(e), name, min, max, 0, nullptr};
}
// Keyword form of a procedure, picked by the third parameter just as for functions. Adding or
// removing that parameter in an entry's declaration changes its flag here without an edit to the
// table.
zym_routine_def pro(zym_procedure_kw_entry e, const char* name, uint16_t min, uint16_t max) {
  return {reinterpret_cast<Entry>(e), name, min, max, ZYM_RTN_KEYWORDS, nullptr};
}

// The two numbers are the least and most positional arguments, and for a method they count the
// object itself, which the host passes first. So ZYMDSMAP::GETDATA with 2, 2 takes the object and
// exactly one more argument, while GETKEYS with 1, 2 may be called with the object alone. Names
// must be unique and valid, since one bad name makes the host refuse the whole table.
const zym_routine_def glintwork_Functions[] = {
    // ZYMFWSAVEABLE
    fn(ZYM_fwSaveable_Init, "ZYMFWSAVEABLE::INIT", 1, 1),
    // the identifier registry
    fn(ZYM_fwIdent_getIdent, "GET_FWIDENT", 1, 1),
    fn(ZYM_fwIdent_rolloverIdent, "ROLLOVER_FWIDENT", 1, 1),
    // ZYMDSMAP
    fn(ZYM_dsMap_Init, "ZYMDSMAP::INIT", 1, 1),
    fn(ZYM_dsMap_GetData, "ZYMDSMAP::GETDATA", 2, 2),
    fn(ZYM_dsMap_GetKeys, "ZYMDSMAP::GETKEYS", 1, 2),
    fn(ZYM_dsMap_GetSize, "ZYMDSMAP::GETSIZE", 1, 1),
    fn(ZYM_dsMap_KeyExists, "ZYMDSMAP::KEYEXISTS", 2, 2),
    // ZYMFWHASAHANDLER
    fn(ZYM_fwHasAHandler_Init, "ZYMFWHASAHANDLER::INIT", 1, 1),
    fn(ZYM_fwHasAHandler_Handler, "ZYMFWHASAHANDLER::HANDLER", 1, 1),
    // ZYMFWMESSAGE
    fn(ZYM_fwMessage_Init, "ZYMFWMESSAGE::INIT", 1, 1),
    fn(ZYM_fwMessage_MessageString, "ZYMFWMESSAGE::MESSAGESTRING", 1, 1),
    // ZYMFWQUERY
    fn(ZYM_fwQuery_Init, "ZYMFWQUERY::INIT", 1, 1),
    fn(ZYM_fwQuery_Result, "ZYMFWQUERY::RESULT", 1, 1),
    fn(ZYM_fwQuery_SendQuery, "ZYMFWQUERY::SENDQUERY", 1, 1),
    // ZYMFWQUERYBEHAV
    fn(ZYM_fwQueryBehav_Init, "ZYMFWQUERYBEHAV::INIT", 1, 1),
    fn(ZYM_fwQueryBehav_Response, "ZYMFWQUERYBEHAV::RESPONSE", 1, 1),
    // ZYMFWBEHAVIOR
    fn(ZYM_fwBehavior_Init, "ZYMFWBEHAVIOR::INIT", 1, 1),
    fn(ZYM_fwBehavior_IsRegistered, "ZYMFWBEHAVIOR::ISREGISTERED", 1, 1),
    fn(ZYM_fwBehavior_MessageString, "ZYMFWBEHAVIOR::MESSAGESTRING", 1, 1),
    // ZYMFWMESSAGEHANDLER
    fn(ZYM_fwMessageHandler_Init, "ZYMFWMESSAGEHANDLER::INIT", 1, 1),
    fn(ZYM_fwMessageHandler_Behaviors, "ZYMFWMESSAGEHANDLER::BEHAVIORS", 2, 2),
    fn(ZYM_fwMessageHandler_IsScoped, "ZYMFWMESSAGEHANDLER::ISSCOPED", 2, 2),
    fn(ZYM_fwMessageHandler_ScopedMess, "ZYMFWMESSAGEHANDLER::SCOPEDMESSAGES", 1, 1),
    // ZYMFWPROCBEHAV
    fn(ZYM_fwProcBehav_Init, "ZYMFWPROCBEHAV::INIT", 1, 1),
    fn(ZYM_fwProcBehav_Proc, "ZYMFWPROCBEHAV::PROC", 1, 1),
    // ZYMFWFUNCBEHAV
    fn(ZYM_fwFuncBehav_Init, "ZYMFWFUNCBEHAV::INIT", 1, 1),
    fn(ZYM_fwFuncBehav_Func, "ZYMFWFUNCBEHAV::FUNC", 1, 1),
    // ZYMFWOBJBEHAV
    fn(ZYM_fwObjBehav_Init, "ZYMFWOBJBEHAV::INIT", 1, 1),
    fn(ZYM_fwObjBehav_Method, "ZYMFWOBJBEHAV::METHOD", 1, 1),
    fn(ZYM_fwObjBehav_Object, "ZYMFWOBJBEHAV::OBJECT", 1, 1),
    // ZYMFWDELAYBEHAV
    fn(ZYM_fwDelayBehav_Init, "ZYMFWDELAYBEHAV::INIT", 1, 1),
    // ZYMFWDELAYARGBEHAV
    fn(ZYM_fwDelayArgBehav_Init, "ZYMFWDELAYARGBEHAV::INIT", 1, 1),
};

// Counted in the same way: ZYMDSMAP::INSERT with 3, 3 is the object plus two arguments. FWIDENT_GC
// is a plain routine with no object, so its 0, 1 allows a call with nothing at all. Where a class
// narrows an inherited method the limits differ too: ZYMFWDELAYBEHAV::EXECUTE takes 1 to 2, but
// ZYMFWDELAYARGBEHAV::EXECUTE needs both.
const zym_routine_def glintwork_Procedures[] = {
    // ZYMFWSAVEABLE
    pro(ZYM_fwSaveable_Cleanup, "ZYMFWSAVEABLE::CLEANUP", 1, 1),
    pro(ZYM_fwSaveable_Restore, "ZYMFWSAVEABLE::RESTORE", 1, 1),
    pro(ZYM_fwSaveable_DoRestore, "ZYMFWSAVEABLE::DORESTORE", 1, 1),
    pro(ZYM_fwSaveable_ResetRestored, "ZYMFWSAVEABLE::RESETRESTORED", 1, 1),
    pro(ZYM_fwSaveable_RestoreArray, "ZYMFWSAVEABLERESTOREARRAY", 1, 1),
    // the identifier registry
    pro(ZYM_fwIdent_acquire, "FWIDENT_ACQUIRE", 1, 1),
    pro(ZYM_fwIdent_release, "FWIDENT_RELEASE", 1, 1),
    pro(ZYM_fwIdent_garbageCollection, "FWIDENT_GC", 0, 1),
    // ZYMDSMAP
    pro(ZYM_dsMap_Cleanup, "ZYMDSMAP::CLEANUP", 1, 1),
    pro(ZYM_dsMap_Insert, "ZYMDSMAP::INSERT", 3, 3),
    pro(ZYM_dsMap_Remove, "ZYMDSMAP::REMOVE", 2, 2),
    // ZYMFWHASAHANDLER
    pro(ZYM_fwHasAHandler_Cleanup, "ZYMFWHASAHANDLER::CLEANUP", 1, 1),
    pro(ZYM_fwHasAHandler_Restore, "ZYMFWHASAHANDLER::RESTORE", 1, 1),
    pro(ZYM_fwHasAHandler_SetHandler, "ZYMFWHASAHANDLER::SETHANDLER", 2, 2),
    // ZYMFWMESSAGE
    pro(ZYM_fwMessage_Cleanup, "ZYMFWMESSAGE::CLEANUP", 1, 1),
    pro(ZYM_fwMessage_Restore, "ZYMFWMESSAGE::RESTORE", 1, 1),
    pro(ZYM_fwMessage_Send, "ZYMFWMESSAGE::SEND", 1, 2),
    pro(ZYM_fwMessage_SetMessageString, "ZYMFWMESSAGE::SETMESSAGESTRING", 2, 2),
    // ZYMFWQUERY
    pro(ZYM_fwQuery_Cleanup, "ZYMFWQUERY::CLEANUP", 1, 1),
    pro(ZYM_fwQuery_Restore, "ZYMFWQUERY::RESTORE", 1, 1),
    pro(ZYM_fwQuery_SetResult, "ZYMFWQUERY::SETRESULT", 2, 2),
    // ZYMFWQUERYBEHAV
    pro(ZYM_fwQueryBehav_Cleanup, "ZYMFWQUERYBEHAV::CLEANUP", 1, 1),
    pro(ZYM_fwQueryBehav_Execute, "ZYMFWQUERYBEHAV::EXECUTE", 2, 2),
    pro(ZYM_fwQueryBehav_Restore, "ZYMFWQUERYBEHAV::RESTORE", 1, 1),
    pro(ZYM_fwQueryBehav_SetResponse, "ZYMFWQUERYBEHAV::SETRESPONSE", 1, 2),
    // ZYMFWBEHAVIOR
    pro(ZYM_fwBehavior_Cleanup, "ZYMFWBEHAVIOR::CLEANUP", 1, 1),
    pro(ZYM_fwBehavior_Execute, "ZYMFWBEHAVIOR::EXECUTE", 1, 2),
    pro(ZYM_fwBehavior_Register, "ZYMFWBEHAVIOR::REGISTER", 1, 1),
    pro(ZYM_fwBehavior_Restore, "ZYMFWBEHAVIOR::RESTORE", 1, 1),
    pro(ZYM_fwBehavior_SetMessageString, "ZYMFWBEHAVIOR::SETMESSAGESTRING", 2, 2),
    pro(ZYM_fwBehavior_Unregister, "ZYMFWBEHAVIOR::UNREGISTER", 1, 1),
    // ZYMFWMESSAGEHANDLER
    pro(ZYM_fwMessageHandler_AddBehav, "ZYMFWMESSAGEHANDLER::ADDBEHAVIOR", 2, 3),
    pro(ZYM_fwMessageHandler_Cleanup, "ZYMFWMESSAGEHANDLER::CLEANUP", 1, 1),
    pro(ZYM_fwMessageHandler_RemBehav, "ZYMFWMESSAGEHANDLER::REMOVEBEHAVIOR", 2, 3),
    pro(ZYM_fwMessageHandler_Restore, "ZYMFWMESSAGEHANDLER::RESTORE", 1, 1),
    pro(ZYM_fwMessageHandler_ScopeMess, "ZYMFWMESSAGEHANDLER::SCOPEMESSAGE", 2, 2),
    pro(ZYM_fwMessageHandler_SendMess, "ZYMFWMESSAGEHANDLER::SENDMESSAGE", 2, 3),
    pro(ZYM_fwMessageHandler_UnScopeMes, "ZYMFWMESSAGEHANDLER::UNSCOPEMESSAGE", 2, 2),
    // ZYMFWPROCBEHAV
    pro(ZYM_fwProcBehav_Cleanup, "ZYMFWPROCBEHAV::CLEANUP", 1, 1),
    pro(ZYM_fwProcBehav_Execute, "ZYMFWPROCBEHAV::EXECUTE", 1, 2),
    pro(ZYM_fwProcBehav_Restore, "ZYMFWPROCBEHAV::RESTORE", 1, 1),
    pro(ZYM_fwProcBehav_SetProc, "ZYMFWPROCBEHAV::SETPROC", 2, 2),
    // ZYMFWFUNCBEHAV
    pro(ZYM_fwFuncBehav_Cleanup, "ZYMFWFUNCBEHAV::CLEANUP", 1, 1),
    pro(ZYM_fwFuncBehav_Execute, "ZYMFWFUNCBEHAV::EXECUTE", 1, 2),
    pro(ZYM_fwFuncBehav_Restore, "ZYMFWFUNCBEHAV::RESTORE", 1, 1),
    pro(ZYM_fwFuncBehav_SetFunc, "ZYMFWFUNCBEHAV::SETFUNC", 2, 2),
    // ZYMFWOBJBEHAV
    pro(ZYM_fwObjBehav_Cleanup, "ZYMFWOBJBEHAV::CLEANUP", 1, 1),
    pro(ZYM_fwObjBehav_Execute, "ZYMFWOBJBEHAV::EXECUTE", 1, 2),
    pro(ZYM_fwObjBehav_Restore, "ZYMFWOBJBEHAV::RESTORE", 1, 1),
    pro(ZYM_fwObjBehav_SetMethod, "ZYMFWOBJBEHAV::SETMETHOD", 2, 2),
    pro(ZYM_fwObjBehav_SetObject, "ZYMFWOBJBEHAV::SETOBJECT", 2, 2),
    // ZYMFWDELAYBEHAV: EXECUTE and DELAYEXECUTE let a dispatch's data through
    pro(ZYM_fwDelayBehav_Cleanup, "ZYMFWDELAYBEHAV::CLEANUP", 1, 1),
    pro(ZYM_fwDelayBehav_DelayExec, "ZYMFWDELAYBEHAV::DELAYEXECUTE", 1, 2),
    pro(ZYM_fwDelayBehav_Execute, "ZYMFWDELAYBEHAV::EXECUTE", 1, 2),
    pro(ZYM_fwDelayBehav_Restore, "ZYMFWDELAYBEHAV::RESTORE", 1, 1),
    pro(ZYM_fwDelayBehav_SetMethod, "ZYMFWDELAYBEHAV::SETMETHOD", 2, 2),
    // ZYMFWDELAYARGBEHAV: RESTORE and SETMETHOD are the delayed behaviour's
    pro(ZYM_fwDelayArgBehav_Cleanup, "ZYMFWDELAYARGBEHAV::CLEANUP", 1, 1),
    pro(ZYM_fwDelayArgBehav_DelayExec, "ZYMFWDELAYARGBEHAV::DELAYEXECUTE", 1, 2),
    pro(ZYM_fwDelayArgBehav_Execute, "ZYMFWDELAYARGBEHAV::EXECUTE", 2, 2),
};

}  // namespace

// The view's length comes from the array, so a new record needs no count to be updated. The array
// has static storage, so the view stays valid after the return.
std::span<const zym_routine_def> zym_glintwork_function_table() { return glintwork_Functions; }
std::span<const zym_routine_def> zym_glintwork_procedure_table() { return glintwork_Procedures; }

// There is no rollback: if the procedures are refused, the functions stay registered although the
// result is 0. Calling this again would then fail at the functions, because their names are
// already taken.
int zym_glintwork_rtn_init() {
  auto functions = zym_glintwork_function_table();
  // The 1 marks the records as functions, and must go with the table built by fn(). The host takes
  // the count as an int, hence the cast from the span's size_t.
  if (!ZYM_SysRtnAdd(functions.data(), 1, static_cast<int>(functions.size()))) return 0;
  auto procedures = zym_glintwork_procedure_table();
  // The 0 marks procedures. The host promises only a non-zero value on success, so the result is
  // reduced to exactly 1 or 0, which ZYM_Load returns unchanged.
  return ZYM_SysRtnAdd(procedures.data(), 0, static_cast<int>(procedures.size())) ? 1 : 0;
}
