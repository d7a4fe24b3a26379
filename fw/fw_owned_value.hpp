// fw_owned_value.hpp -- a value an object keeps as its own copy in a
// pointer heap variable that it owns (a query's result, a query-response
// behaviour's response), and whose HVID it holds in a pointer field.
#pragma once

#include "module/zym_host.h"

// A new temporary for the caller: a copy of what `held` holds; the string
// `placeholder` when `held` is 0; undefined when its heap variable has gone.
zym_var* fw_owned_read(zym_hvid held, const char* placeholder);

// Stores a copy of `value` and returns what the owner's field must hold
// afterwards. An existing heap variable is overwritten in place (one that
// has gone is the host's validation error, which unwinds); when there is
// none a new one is made, or nothing is stored (0) when the host cannot.
// A null `value` deletes the heap variable and returns 0.
zym_hvid fw_owned_write(zym_hvid held, const zym_var* value);
