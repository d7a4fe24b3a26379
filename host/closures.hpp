// closures.hpp -- closure behaviours: a behaviour class of the host's own,
// defined once the framework module has loaded, whose EXECUTE calls a
// callable the program gave (Host::on, the Lua binding's h:on) instead of
// a routine by name. Internal to the host.
#pragma once

#include <string>
#include <vector>

#include "host/embed.hpp"
#include "host/handler_closures.hpp"

namespace zym {

// The class, inheriting the module's behaviour class, so that placement,
// scoping, CLEANUP and the restore pass treat its objects as any
// behaviour's. Its own fields: the callable's slot in this session, the
// name a program gives the callable by after a restore, and whether it is
// blocked.
inline constexpr const char* kClosureClass = "ZYMHOSTCLOSURE";
inline constexpr const char* kClosureSlot = "CLOSURE_SLOT";
inline constexpr const char* kClosureName = "CLOSURE_NAME";
inline constexpr const char* kClosureBlocked = "CLOSURE_BLOCKED";

// Defines the class when the module's behaviour class is there and it is
// not defined yet: on first need (a closure made or bound, a restore), so
// that a module's load registers exactly what the module asked for. False
// when the module's behaviour class is not there, or the name is taken.
bool define_closure_class();

// The restored closure behaviours among the HVIDs [first, first + count),
// whose objects are of `classes` (none: nothing is looked at): each gets
// a slot of this session, tied to the binding of its name. The ones whose
// name has no callable yet are returned (before the restore pass: their
// message is read afterwards, by closure_report).
std::vector<zym_hvid> adopt_restored_closures(zym_hvid first, size_t count,
                                              const std::vector<const zym_structdef*>& classes);
std::vector<UnboundClosure> closure_report(const std::vector<zym_hvid>& unbound);

// The session's reset: every callable a behaviour held is dropped; the
// callables bound to names stay, as routines do.
void reset_closures();

}  // namespace zym
