// framework.hpp -- every name of the framework module that the host relies
// on, in one place: what in the host depends on that module.
//
// The host is generic: it knows classes, methods and fields only as a
// module defines them. A few services of its own are made for the
// framework and know its names:
//  - closure behaviours (closures.cpp): a class of the host's that inherits
//    the framework's behaviour class and stands in for its methods, so that
//    one mechanism serves the C++ face and the Lua binding alike;
//  - Host::send and Host::ask (handles.cpp): a send through a handler's
//    method, and a query made, sent and read; the send report
//    (send_report.cpp) adds a hint to one argument error of the framework's;
//  - a restore (restore_run.cpp) runs the framework's restore pass over the
//    restored objects, so that no program can forget it.
// The Lua binding's glintwork face sends through the same method name
// (lua/face_core.cpp).
// A name the module changes is changed here and nowhere else in the host.
// Drawing the framework's structure (the handler graph) is the tools'
// business, not the host's.
#pragma once

namespace zym::framework {

// Classes.
inline constexpr const char* kBehaviorClass = "ZYMFWBEHAVIOR";
inline constexpr const char* kQueryClass = "ZYMFWQUERY";
inline constexpr const char* kSaveableClass = "ZYMFWSAVEABLE";  // what the restore pass takes

// Methods, by their word.
inline constexpr const char* kExecute = "EXECUTE";
inline constexpr const char* kCleanup = "CLEANUP";
inline constexpr const char* kSetHandler = "SETHANDLER";
inline constexpr const char* kMessageString = "MESSAGESTRING";  // a behaviour's message
inline constexpr const char* kSendMessage = "SENDMESSAGE";      // of a handler
inline constexpr const char* kSendQuery = "SENDQUERY";          // of a query

// Routines and methods by their full name.
inline constexpr const char* kRestorePass = "ZYMFWSAVEABLERESTOREARRAY";
inline constexpr const char* kBehaviorCleanup = "ZYMFWBEHAVIOR::CLEANUP";
inline constexpr const char* kDelayArgExecute = "ZYMFWDELAYARGBEHAV::EXECUTE";

// Fields.
inline constexpr const char* kMyHandler = "MYHANDLER";       // a behaviour's handler
inline constexpr const char* kQueryResult = "QUERY_RESULT";  // 0 while nobody answered

// INIT keywords of a behaviour or a query.
inline constexpr const char* kMessageKeyword = "MESSAGESTRING";
inline constexpr const char* kHandlerKeyword = "HANDLER";
inline constexpr const char* kRegisterKeyword = "REGISTER";

}  // namespace zym::framework
