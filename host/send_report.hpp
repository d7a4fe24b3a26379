// send_report.hpp -- the module's report of how each send ended (the
// handler that answered, the behaviours that ran), kept for the embedding
// API and the Lua binding to read right after a send.
#pragma once

#include <cstdint>

#include "host/embed.hpp"

namespace zym {

// A closure behaviour's EXECUTE ran without calling anything (blocked, or
// no callable): the send that ran it counts one behaviour fewer.
void note_passed_by();

// The last report reads as nothing until the next send reports.
void forget_last_send();

// Forgets the last report and what was noted for sends still running: the
// session's reset.
void reset_send_reports();

}  // namespace zym
