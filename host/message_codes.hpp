// message_codes.hpp -- the host's own message codes (zym::err), apart from
// errors.hpp so that the value types raise them without the reporting.
#pragma once

#include "module/zym_host.h"

namespace zym {

// The host's own message codes. The four a module raises by number keep
// their numbers; the rest are the host's.
namespace err {
enum : int {
  FreeText = ZYM_MSG_FREE_TEXT,
  NotString = ZYM_MSG_NOT_STRING,
  WrongClass = ZYM_MSG_WRONG_CLASS,
  NotObjRef = ZYM_MSG_NOT_OBJREF,
  WrongType = -1001,
  NotPointer = -1002,
  NotScalar = -1003,
  ArgCount = -1010,
  NoKeywords = -1011,
  UnknownKeyword = -1012,
  AmbiguousKeyword = -1013,
  KeywordType = -1014,
  TooDeep = -1015,
  NoSuchRoutine = -1020,
  NoSuchMethod = -1021,
  NoSuchClass = -1022,
  NotAFunction = -1023,
  BadName = -1024,
  NameTaken = -1025,
  BadDefinition = -1030,
  NoSuchField = -1031,
  OutOfRange = -1040,
  StaleString = -1041,
  NotTemporary = -1042,
  OutOfMemory = -1050,
  OutOfHvids = -1051,
  BadBlock = -1052,
  NoSuchObject = -1060,
  NoSuchHeapVar = -1061,
  HeldHeapVar = -1062,
  NoSuchVariable = -1070,
  ModuleLoad = -1080,
  Busy = -1090,
  WrongThread = -1091,
  Unavailable = -1100,
  DrawFailed = -1120,
};
}  // namespace err

}  // namespace zym
