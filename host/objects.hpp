// objects.hpp -- creating objects (with INIT) and destroying them (with
// the most derived CLEANUP), shared by ZYM_Obj* and the embedding API.
#pragma once

#include "host/keyword_args.hpp"
#include "host/structs.hpp"

namespace zym {

// Object creation and destruction, shared by ZYM_ObjNew / ZYM_ObjDestroy
// and the embedding API.
zym_hvid create_object(const zym_structdef* cls, const zym_kwargs* kw);
void destroy_object(zym_hvid hvid);

}  // namespace zym
