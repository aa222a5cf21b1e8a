// Shared helpers of the workflow model: the lock level of a workflow operation kind.
#pragma once

#include <cstdint>

namespace qz {

// The lock level (0, 1 or 2) with which a workflow operation of the given kind locks the nodes
// it touches: kind 0 → 1; kinds 1, 3, 4, 5 → 2; kinds 2, 6, 7, 8, 9 → 0. A kind above 9 is
// not defined and raises "Value %d of "Kind" parameter is out of [0; 9] range".
int32_t LockKindToLevel(uint8_t kind);

}  // namespace qz
