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

// Called from a handler of a send's failure, a send that carried no data:
// when the failure is a delayed behaviour with an argument refusing the
// count of its EXECUTE (its trigger must carry the number it keeps), the
// same error with that said; any other failure goes on as it was.
[[noreturn]] void rethrow_dataless_send_failure();

// The last report reads as nothing until the next send reports.
void forget_last_send();

// Forgets the last report and what was noted for sends still running: the
// session's reset.
void reset_send_reports();

}  // namespace zym
