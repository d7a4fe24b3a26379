// fw_hashndlr.hpp -- ZYMFWHASAHANDLER, the base of every framework object
// that lives under a message handler: its own handler link, the parent rule
// (its handler, else the session's top-level handler) and the walk along a
// chain of parents that refuses to go round in a loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fw/fw_instances.hpp"
#include "module/fw_x.hpp"
#include "module/zym_host.h"

// Field positions, after the restorable base's.
inline constexpr size_t kHasAHandlerVersion = 12;  // 32-bit integer
inline constexpr size_t kMyHandler = 16;           // object reference: the own handler, 0 for none

inline constexpr const char* kHasAHandlerClass = "ZYMFWHASAHANDLER";
extern FwClass hasAHandler_Class;

extern const zym_kw_def hasAHandler_InitKeywords[];

void ZYMfwHasAHandlerStartup();
// The class's routines, which the registration tables join.
FwRoutineList ZYMfwHasAHandlerRoutines();

HasAHandlerInstance HasAHandler_from_hvid(zym_hvid hvid);
HasAHandlerInstance HasAHandler_from_vptr(const zym_var* v);
inline unsigned char* Saveable_from_HasAHandler(HasAHandlerInstance self) { return self.data; }

// Internal operations.
int32_t hasahandler_init(HasAHandlerInstance self, const FwKeywordFields* kw);  // kw may be null
void hasahandler_cleanup(HasAHandlerInstance self);
void hasahandler_restore(HasAHandlerInstance self);
// Refuses a handler that is not a message handler (-497) and one whose
// chain of parents comes back to this object (which would make every walk
// from here endless); MYHANDLER keeps its value then.
void hasahandler_setHandler(HasAHandlerInstance self, zym_hvid handler);
// The parent: MYHANDLER when it names a live object, else 0 for the
// top-level handler itself, else the top-level handler, created when the
// session has none. A handler that is gone reads as none.
// Inline for a live MYHANDLER, what a walk up a chain meets at every step;
// the rest (none, or one gone) is hasahandler_handlerOtherwise's.
zym_hvid hasahandler_handlerOtherwise(HasAHandlerInstance self);
inline zym_hvid hasahandler_handler(HasAHandlerInstance self) {
  zym_hvid mine = fw_field<zym_hvid>(self.data, kMyHandler);
  if (mine != 0 && fw_names_live(mine)) [[likely]]
    return mine;
  return hasahandler_handlerOtherwise(self);
}
zym_hvid hasahandler_myHandler(HasAHandlerInstance self);  // MYHANDLER as stored
// The parent of `holder` as a walk that must not change anything sees it:
// never creates a top-level handler; a handler that is gone reads as none,
// as above; a holder that is gone, or is no handler holder, ends the chain
// there (0).
zym_hvid hasahandler_parentIfAny(zym_hvid holder);

// Follows a chain of handlers one parent at a time and reports a chain
// that comes back on itself: a restored file or a program writing
// MYHANDLER can make one that SETHANDLER would have refused. Brent's
// method: one comparison per step and no limit on a chain's length; a loop
// is reported within twice its length. Every walk up a chain goes through
// it: a send's (HandlerChain, which unwinds) and the checks' that must not
// (HandlerChainLook).
class HandlerChainWalk {
 public:
  explicit HandlerChainWalk(zym_hvid start) : mark_(start) {}
  // `next` is the handler the walk moves to.
  void step(zym_hvid next) {
    if (came_back(next)) report_loop(next);
  }
  // The same for a walk that must not unwind: true, and the walk ends
  // there, when `next` closes a loop.
  bool came_back(zym_hvid next) {
    if (next == mark_) return true;
    if (++since_mark_ == stride_) {
      mark_ = next;
      stride_ *= 2;
      since_mark_ = 0;
    }
    return false;
  }
  // "the chain of handlers loops back to handler N".
  [[noreturn]] static void report_loop(zym_hvid handler);

 private:
  zym_hvid mark_;
  uint32_t since_mark_ = 0;
  uint32_t stride_ = 1;
};

// The walk up a chain that never unwinds and changes nothing, for a check
// that reports nothing on its way, or only its own finding: `at()` is the
// holder reached (first `start`), `up()` moves to its parent as
// hasahandler_parentIfAny sees it (a handler that is gone reads as none, no
// top-level handler is made) and answers false at the end of the chain,
// or where the chain comes back on itself: `loop()` then names the handler
// that closed the loop (0 while none did).
class HandlerChainLook {
 public:
  explicit HandlerChainLook(zym_hvid start) : at_(start), walk_(start) {}
  zym_hvid at() const { return at_; }
  bool up() {
    zym_hvid parent = hasahandler_parentIfAny(at_);
    if (parent == 0) return false;
    if (walk_.came_back(parent)) {
      loop_ = parent;
      return false;
    }
    at_ = parent;
    return true;
  }
  zym_hvid loop() const { return loop_; }

 private:
  zym_hvid at_;
  zym_hvid loop_ = 0;
  HandlerChainWalk walk_;
};

// Method entries.
zym_var* ZYM_fwHasAHandler_Init(int argc, zym_var** argv, const zym_kwargs* kw);
void ZYM_fwHasAHandler_Cleanup(int argc, zym_var** argv);
void ZYM_fwHasAHandler_Restore(int argc, zym_var** argv);
zym_var* ZYM_fwHasAHandler_Handler(int argc, zym_var** argv);
void ZYM_fwHasAHandler_SetHandler(int argc, zym_var** argv);
