#include "core/threads/ordered_work_items.h"

#include <utility>

namespace qz {

void TQZOrderedWorkItems::Add(Ref<IQZWorkItem> item, size_t tag) {
  fEntries.push_back(TEntry{std::move(item), tag, false});
  ++fCount;
}

void TQZOrderedWorkItems::TakeAt(size_t at, size_t& tag) {
  TEntry& entry = fEntries[at];
  tag = entry.Tag;
  entry.Taken = true;
  entry.Item = nullptr;
  --fCount;
  while (fFirst < fEntries.size() && fEntries[fFirst].Taken) ++fFirst;
  // The taken entries are swept out once they outnumber the others, so each entry is moved
  // a bounded number of times on average.
  const size_t taken = fEntries.size() - fCount;
  if (taken < 32 || taken <= fCount) return;
  std::erase_if(fEntries, [](const TEntry& e) { return e.Taken; });
  fFirst = 0;
}

bool TQZOrderedWorkItems::Take(size_t& tag) {
  if (fCount == 0) return false;
  for (size_t at = fFirst; at < fEntries.size(); ++at) {
    const TEntry& entry = fEntries[at];
    if (entry.Taken) continue;
    if (!entry.Item) return false;
    if (entry.Item->get_Finished()) {
      TakeAt(at, tag);
      return true;
    }
  }
  // None has finished yet: WaitForAny waits on all of them, in order.
  std::vector<Ref<IQZWorkItem>> items;
  std::vector<size_t> positions;
  items.reserve(fCount);
  positions.reserve(fCount);
  for (size_t at = fFirst; at < fEntries.size(); ++at) {
    if (fEntries[at].Taken) continue;
    items.push_back(fEntries[at].Item);
    positions.push_back(at);
  }
  const int32_t finished = WaitForAny(items);
  if (finished < 0) return false;
  TakeAt(positions[static_cast<size_t>(finished)], tag);
  return true;
}

}  // namespace qz
