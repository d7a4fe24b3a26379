/*
 * glintwork/zym_host.h -- what a loadable module sees of the host, where a
 * user looks for it: #include <glintwork/zym_host.h>. The same header as
 * "module/zym_host.h".
 */
#ifndef GLINTWORK_ZYM_HOST_H
#define GLINTWORK_ZYM_HOST_H

#include "module/zym_host.h"

#endif
