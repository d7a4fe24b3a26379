/*
 * zym_host_check.c -- zym_host.h compiled as C.
 *
 * Modules written in C include the header too, so it must stay plain C:
 * this file is built with every other, and a declaration only C++ accepts
 * fails the build here. The sizes a module's layouts rely on are checked
 * in C as well.
 */
#include "module/zym_host.h"

_Static_assert(sizeof(zym_string) == 12, "a host string descriptor is 12 bytes");
_Static_assert(_Alignof(zym_string) == 4, "a host string descriptor is 4-byte aligned");
_Static_assert(sizeof(zym_hvid) == 4, "an HVID is 32 bits");
_Static_assert(sizeof(zym_strslot) == 40, "a string table slot is 40 bytes");
