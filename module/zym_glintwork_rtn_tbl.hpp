// zym_glintwork_rtn_tbl.hpp -- the two tables through which the host reaches
// every method and plain routine of the module.
#pragma once

#include <span>

#include "module/zym_host.h"

std::span<const zym_routine_def> zym_glintwork_function_table();
std::span<const zym_routine_def> zym_glintwork_procedure_table();

// Registers the functions, then (only if the host took them) the
// procedures, then the record entries of the methods that have one; 1 when
// all were registered, else 0.
int zym_glintwork_rtn_init();
