// errors.hpp -- how the host reports: message codes of its own, the type
// names used in texts, and raise(), which honours a message action.
#pragma once

#include <string>

#include "host/embed.hpp"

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

const char* type_name_of(int type_code);     // names for texts, also unknown codes
std::string describe_var(const zym_var* v);  // "32-bit integer", "string array", ...

// The routine a report names: the innermost one running, "" at command level.
std::string running_routine();

// Paths and names end up as C strings (the system's calls, a module's
// lookups), where a NUL byte would cut them short: they are refused where
// they enter, with err::BadName ("WHAT "..." holds a NUL byte").
void refuse_nul(std::string_view given, const char* what);

// Throws zym::Error for the running routine. Never returns.
[[noreturn]] void raise(int code, std::string text);
[[noreturn]] void raise_in_block(const std::string& block, int code, std::string text);

// With ZYM_ACT_UNWIND: raise. Otherwise the report is dropped and the caller
// returns its null result.
void report(int action, int code, std::string text);

}  // namespace zym
