// Work items waited for one at a time in the order they were added: each take answers the
// item WaitForAny over the items not yet taken would answer, and removes it. A scheduler that
// keeps thousands of submitted items and takes them back as they finish pays for each item
// about once, where WaitForAny over the whole list and an erase pay for the whole list on
// every take.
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
