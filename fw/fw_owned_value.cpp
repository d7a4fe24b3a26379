// fw_owned_value.cpp -- values objects keep in pointer heap variables of
// their own.
#include "fw/fw_owned_value.hpp"

#include "module/fw_x.hpp"

zym_var* fw_owned_read(zym_hvid held, const char* placeholder) {
  zym_var* out = ZYM_Gettmp();
  if (held == 0) {
    out->type = ZYM_T_STRING;
    ZYM_StrStore(&out->value.s, placeholder);
    return out;
  }
  if (const zym_heapvar* record = ZYM_HeapVarHashFind(held)) ZYM_VarCopy(&record->var, out);
  return out;
}

zym_hvid fw_owned_write(zym_hvid held, const zym_var* value) {
  if (value == nullptr) {
    if (held != 0) ZYM_HeapVarDelete(held, 0, 0);  // one that has gone is ignored
    return 0;
  }
  if (held != 0) {
    ZYM_VarCopy_strip(value, &fw_heapvar_validate(held)->var, 0);
    return held;
  }
  // Copied, never taken over: the caller's variable keeps its value.
  zym_heapvar* record = ZYM_HeapVarNew(ZYM_T_PTR, const_cast<zym_var*>(value), 0, ZYM_ACT_NULL);
  return record != nullptr ? record->hvid : 0;
}
