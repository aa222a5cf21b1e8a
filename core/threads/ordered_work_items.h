// Work items waited for one at a time in the order they were added: each take answers the
// item WaitForAny over the items not yet taken would answer, and removes it. A take looks only
// at the items before the first finished one and removes without moving the rest, so a
// scheduler whose items finish roughly in the order added pays little per take; when the
// earliest items are still running, a take still walks every item not taken (and a take that
// has to wait hands them all to WaitForAny), as the plain way does.
//
//     TQZOrderedWorkItems items;
//     items.Add(pool->QueueExecutable(task), index);
//     size_t index;
//     while (items.Count() > 0 && items.Take(index)) ...
#pragma once

#include <cstddef>
#include <vector>

#include "core/threads/work_item.h"

namespace qz {

class TQZOrderedWorkItems {
 public:
  // The tag comes back from the take of the item; a take that reaches a nil item before any
  // finished one fails.
  void Add(Ref<IQZWorkItem> item, size_t tag);
  // The items not yet taken.
  size_t Count() const noexcept { return fCount; }
  // The first finished item in the order added (waiting, as WaitForAny does, when none has
  // finished) leaves the list and its tag goes to tag. False where WaitForAny answers -1 (no
  // items, or a nil item before any finished one): nothing is taken then.
  bool Take(size_t& tag);

 private:
  struct TEntry {
    Ref<IQZWorkItem> Item;
    size_t Tag = 0;
    bool Taken = false;
  };
  void TakeAt(size_t at, size_t& tag);

  std::vector<TEntry> fEntries;  // in the order added; taken ones until they are swept out
  size_t fFirst = 0;             // every entry before it is taken
  size_t fCount = 0;
};

}  // namespace qz
