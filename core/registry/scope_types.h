// Types of the interfaces scope declarations (core/core.idl) that the scope's own header
// needs as well.
#pragma once

#include <span>

#include "core/base/object.h"

namespace qz {

// A run of interfaces handed to a scope in one call (uncounted; the callee takes its own
// references where it keeps them).
using TQZInterfaceSpan = std::span<IUnknown* const>;

}  // namespace qz
