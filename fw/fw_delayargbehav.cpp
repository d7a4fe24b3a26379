// fw_delayargbehav.cpp -- the delayed behaviour with a number: arming keeps
// the largest number given, firing hands it to the stored method and sets
// it back to 0. Everything else is the delayed behaviour's.
#include "fw/fw_delayargbehav.hpp"

#include "fw/fw_delaybehav.hpp"
#include "module/zym_unwind.hpp"

static const zym_tag_def delayArgBehav_Tags[] = {
    {"ZYMFWDELAYBEHAV", nullptr, 0, ZYM_TAG_INHERITS},
    {"ZYMFWDELAYARGBEHAV_VERSION", nullptr, ZYM_T_LONG, 0},
    {"ARG", nullptr, ZYM_T_LONG, 0},
    {nullptr, nullptr, 0, 0},
};

const zym_kw_def delayArgBehav_InitKeywords[] = {
    kFwKwFirst,  kFwKwDelayMessageString, kFwKwHandler, kFwKwMessageString, kFwKwMethod,
    kFwKwObject, kFwKwRegister,           kFwKwScope,   kFwKwLast};

FwClass delayArgBehav_Class = {kDelayArgBehavClass, "ZYMfwDelayArgBehav", nullptr};

void ZYMfwDelayArgBehavStartup() { ZYM_MakeStructInternal(kDelayArgBehavClass, ZYM_DEF_CLASS, delayArgBehav_Tags, 0); }

// The class's routines, functions before procedures, as the registration tables list them.
// RESTORE and SETMETHOD are the delayed behaviour's.
static const FwRoutine delayArgBehav_Routines[] = {
    fw_routine(ZYM_fwDelayArgBehav_Init, "ZYMFWDELAYARGBEHAV::INIT", 1, 1),
    fw_routine(ZYM_fwDelayArgBehav_Cleanup, "ZYMFWDELAYARGBEHAV::CLEANUP", 1, 1),
    fw_routine(ZYM_fwDelayArgBehav_DelayExec, "ZYMFWDELAYARGBEHAV::DELAYEXECUTE", 1, 2),
    fw_routine(ZYM_fwDelayArgBehav_Execute, "ZYMFWDELAYARGBEHAV::EXECUTE", 2, 2),
};

FwRoutineList ZYMfwDelayArgBehavRoutines() { return delayArgBehav_Routines; }

DelayArgBehavInstance DelayArgBehav_from_hvid(zym_hvid hvid) {
  return fw_class_instance_from_hvid<fw_class::DelayArgBehav>(hvid, delayArgBehav_Class, "object");
}

DelayArgBehavInstance DelayArgBehav_from_vptr(const zym_var* v) { return DelayArgBehav_from_hvid(fw_objref_arg(v)); }

// ---- internal operations ------------------------------------------------------------

int32_t delayargbehav_init(DelayArgBehavInstance b, const FwKeywordFields* k) {
  if (delaybehav_init(b, k) == 0) return 0;
  b = DelayArgBehav_from_hvid(b.hvid);  // the sub-behaviour was made, and more
  fw_set_field<int32_t>(b.data, kDelayArgBehavVersion, 1);
  delayargbehav_resetArg(b);
  return 1;
}

void delayargbehav_resetArg(DelayArgBehavInstance b) { fw_set_field<int32_t>(b.data, kDelayArgBehavArg, 0); }

void delayargbehav_execute(DelayArgBehavInstance b, int32_t number) {
  delaybehav_execute(b);
  b = DelayArgBehav_from_hvid(b.hvid);  // arming may have run host code
  if (number > fw_field<int32_t>(b.data, kDelayArgBehavArg)) fw_set_field(b.data, kDelayArgBehavArg, number);
}

void delayargbehav_delayexecute(DelayArgBehavInstance b) {
  zym_hvid self = b.hvid;
  zym_var* number = ZYM_GettmpLong(fw_field<int32_t>(b.data, kDelayArgBehavArg));
  delaybehav_delayexecute(b, number);
  if (fw_live_object(self) != nullptr) delayargbehav_resetArg(DelayArgBehav_from_hvid(self));
  ZYM_Deltmp(number);
}

void delayargbehav_cleanup(DelayArgBehavInstance b) { delaybehav_cleanup(b); }

// ---- method entries -------------------------------------------------------------------

zym_var* ZYM_fwDelayArgBehav_Init(int argc, zym_var** argv, const zym_kwargs* kw) {
  return fw_init_entry(argc, argv, kw, delayArgBehav_InitKeywords, DelayArgBehav_from_vptr, delayargbehav_init);
}

void ZYM_fwDelayArgBehav_Cleanup(int, zym_var** argv) { delayargbehav_cleanup(DelayArgBehav_from_vptr(argv[0])); }

void ZYM_fwDelayArgBehav_Execute(int, zym_var** argv) {
  // An array has no one number to keep.
  if (argv[1]->flags & ZYM_V_NOTSCALAR) zym_unwind_value(ZYM_MessageVE_NOTSCALAR, argv[1]);
  int32_t value = 0;
  if (argv[1]->type == ZYM_T_LONG) {
    value = argv[1]->value.l;  // what the conversion would give, without its temporary
  } else {
    zym_var* number = ZYM_CvtLng(1, argv + 1);  // refused by the host before anything changes
    value = number->value.l;
    ZYM_Deltmp(number);
  }
  delayargbehav_execute(DelayArgBehav_from_vptr(argv[0]), value);
}

// DELAYEXECUTE lets a dispatch's data through and ignores it.
void ZYM_fwDelayArgBehav_DelayExec(int, zym_var** argv) {
  delayargbehav_delayexecute(DelayArgBehav_from_vptr(argv[0]));
}
