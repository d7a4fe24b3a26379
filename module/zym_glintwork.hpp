// zym_glintwork.hpp -- the module's two entry points, the only symbols the
// loaded library exports.
#pragma once

#include "module/zym_host.h"

#define ZYM_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the classes, the message block and the routines; 1 when the
// module is ready, 0 when the host refused the block or a table.
ZYM_MODULE_EXPORT int ZYM_Load(void);

// The module's part of a session reset.
ZYM_MODULE_EXPORT void ZYM_ResetSession(void);

// Inside the module only: the framework's class definitions, base before
// derived, and its part of a session reset.
void ZYM_fwObjsInit();
void ZYM_FwObjsResetSession();
