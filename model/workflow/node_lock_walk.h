// How a lock's walk finds the neighbours of its set. A walk downstream that follows every
// target (kinds 3, 4 and 5) leaves out the output side of the neighbour search: each target
// is in the set already. UseLockNeighbourShortcut(false) walks both sides as before, for the
// test that compares both ways.
#pragma once

namespace qz {

void UseLockNeighbourShortcut(bool value) noexcept;
bool UseLockNeighbourShortcut() noexcept;

}  // namespace qz
