// How a lock's walk finds the neighbours of its set. A walk downstream that follows every
// target (kinds 3, 4 and 5) leaves out the output side of the neighbour search: each target
// is in the set already. UseLockNeighbourShortcut(false) walks both sides as before, for the
// test that compares both ways.
//
// A link side changed while a load of the same operation holds the whole workflow takes no
// downstream lock of its own: nothing another operation holds can be reached, the load having
// found none and barring new ones. The load's workflow must have had no link to another
// workflow's node, and the link joins nodes of the workflow. UseLoadLinkShortcut(false)
// takes the lock as before, for the tests that compare both ways.
#pragma once

namespace qz {

void UseLockNeighbourShortcut(bool value) noexcept;
bool UseLockNeighbourShortcut() noexcept;
void UseLoadLinkShortcut(bool value) noexcept;
bool UseLoadLinkShortcut() noexcept;

}  // namespace qz
