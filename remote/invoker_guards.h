// The guards that generated invokers call for methods marked `guard <Name>` in their
// description (docs/interfaces.md): every generated invoker file with a guarded method
// includes this header.
#pragma once

#include "remote/derived_collection_guards.h"
#include "remote/derived_object_guards.h"
