/*
 * Turns provisional names into unique ones in two passes over the items in priority order. The
 * first records the names that stay and sets aside derived items holding a separator; the second
 * names those against the set of taken names. Sorting touches only an array of pointers, so the
 * list keeps its own order.
 */
#include "data/normalize_names.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "config/item_refs.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

std::string UpperAscii(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// Names taken so far, compared without regard to the case of A-Z.
class TTakenNames {
 public:
  bool Contains(std::string_view name) const { return fKeys.contains(UpperAscii(name)); }
  // False when the name is taken already.
  bool Add(std::string_view name) { return fKeys.insert(UpperAscii(name)).second; }

 private:
  std::unordered_set<std::string> fKeys;
};

}  // namespace

TQZProxyItemInfo* TQZProxyItemInfoList::Add(std::string_view name, uint32_t id, int32_t priority,
                                            TQZProxyDeriveType deriveType,
                                            TQZProxyItemInfo* parentInfo, void* data) {
  auto info = std::make_unique<TQZProxyItemInfo>();
  info->Name = name;
  info->Id = id;
  info->Priority = priority;
  info->DeriveType = deriveType;
  info->ParentInfo = parentInfo;
  info->Data = data;
  // Items are allocated one by one, so pointers returned earlier, ParentInfo among them, stay
  // valid when the vector grows.
  fItems.push_back(std::move(info));
  return fItems.back().get();
}

TQZProxyItemInfo* TQZProxyItemInfoList::Items(int32_t index) const {
  if (index < 0 || index >= Count())
    CreateIndexError(this, "Index", index, 0, Count() - 1)->Raise();
  return fItems[static_cast<size_t>(index)].get();
}

void TQZProxyItemInfoList::Normalize(char separator, std::string_view defaultName) {
  std::vector<TQZProxyItemInfo*> ordered;
  ordered.reserve(fItems.size());
  for (auto& info : fItems) ordered.push_back(info.get());
  // On an empty list the predicate is not called, so front() is not reached.
  const bool samePriority = std::all_of(ordered.begin(), ordered.end(), [&](auto* info) {
    return info->Priority == ordered.front()->Priority;
  });
  if (!samePriority)
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](auto* a, auto* b) { return a->Priority > b->Priority; });

  // Stays empty until an item is postponed; a list without one returns unchanged, duplicates
  // included.
  std::optional<TTakenNames> taken;
  std::vector<TQZProxyItemInfo*> postponed;
  const auto addTaken = [&](std::string_view name) {
    if (!taken->Add(name)) CreateSenderError(this, SStringListDuplicates)->Raise();
  };
  for (size_t i = 0; i < ordered.size(); ++i) {
    TQZProxyItemInfo* info = ordered[i];
    if ((info->DeriveType == pdtChild || info->DeriveType == pdtNewborn) &&
        info->Name.find(separator) != std::string::npos) {
      if (!taken) {
        taken.emplace();
        // Names passed before the first postponed item were not recorded yet; a duplicate among
        // them raises here, before any name is rewritten.
        for (size_t j = 0; j < i; ++j) addTaken(ordered[j]->Name);
      }
      postponed.push_back(info);
    } else if (taken) {
      addTaken(info->Name);
    }
  }
  if (!taken) return;

  for (TQZProxyItemInfo* info : postponed) {
    const size_t p = info->Name.find(separator);  // 0-based; the 1-based position is p + 1
    // Both sides of the separator must be non-empty: "Amount#Sum" may become "Amount", while
    // "Amount#" and "#Sum" are joined below.
    if (info->DeriveType == pdtChild && info->ParentInfo == nullptr && p > 0 &&
        p + 1 < info->Name.size()) {
      std::string base = info->Name.substr(0, p);
      if (!taken->Contains(base)) {
        info->Name = std::move(base);
        addTaken(info->Name);
        continue;
      }
    }
    std::string name = info->Name;
    // Only the first separator goes: "A#B#C" becomes "AB#C".
    name.erase(p, 1);
    if (name.empty()) name = std::string(defaultName) + std::to_string(info->Id);
    info->Name = MakeUniqueName(name, [&](std::string_view n) { return taken->Contains(n); });
    addTaken(info->Name);
  }
}

}  // namespace qz
