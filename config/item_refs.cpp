/*
 * Makes names unique by counting up a trailing number, keeps named objects in a sorted and
 * searchable list, hands out references to items, and chains several enumerators into one. In the
 * list a name is first turned into a key by the current case and locale rules. Groups chain the
 * entries of equal key in order of arrival, a second map finds an entry by object and key, and a
 * flat sorted view, built on demand, serves access by index. Insertions, removals and renames must
 * keep both maps, the counters and the view flag in step. Changing a key rule rebuilds both maps
 * from the stored names.
 */
#include "config/item_refs.h"

#include <algorithm>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/text/collation.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Unique names.

std::string AppendNumber(std::string_view text, int32_t number) {
  std::string r(text);
  r += std::to_string(number);
  return r;
}

// Returns false when the text ends in something other than a digit; empty text counts as number 0.
// The position is where a caller cuts the text: "Item_12" gives 12, "_" and 5, "Item12" gives 12,
// no separator and also 5. Position 0 means there is nothing to cut.
bool ParseTrailingNumber(std::string_view text, int32_t& number, std::string& separator,
                         int32_t& position) {
  number = 0;
  separator.clear();
  position = 0;
  if (text.empty()) return true;
  size_t i = text.size();
  if (text[i - 1] < '0' || text[i - 1] > '9') return false;
  uint32_t value = 0;  // 32-bit arithmetic, wrapping like the stored form
  uint32_t scale = 1;
  // Reads the digits from the right, so scale is the weight of the current digit. Long runs of
  // digits are reduced modulo 2^32: "4294967297" yields 1.
  while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') {
    value += static_cast<uint32_t>(text[i - 1] - '0') * scale;
    scale *= 10u;
    --i;
  }
  number = static_cast<int32_t>(value);
  if (i == 0) return true;  // digits only
  if (text[i - 1] == '_') {
    separator.push_back('_');            // cleared above
    position = static_cast<int32_t>(i);  // 1-based position of the separator
  } else {
    position = static_cast<int32_t>(i) + 1;  // 1-based position of the first digit
  }
  return true;
}

bool HasTrailingNumber(std::string_view text, int32_t& number) {
  std::string separator;
  int32_t position = 0;
  return ParseTrailingNumber(text, number, separator, position);
}

// Prepares the next name to try: "Item_12" becomes the stem "Item", separator "_" and n 13, while
// "Item" stays whole and gets the default separator and n 1. Text of digits alone is left whole as
// the stem, with an empty separator.
bool SplitTrailingNumber(std::string& text, std::string& separator, int32_t& n,
                         std::string_view defaultSeparator) {
  int32_t number = 0, position = 0;
  if (ParseTrailingNumber(text, number, separator, position)) {
    if (position > 0) text.resize(static_cast<size_t>(position - 1));
    n = WrapAddInt32(number, 1);
    return true;
  }
  n = 1;
  separator = std::string(defaultSeparator);
  return false;
}

// ---------------------------------------------------------------------------------------
// The named object list.

namespace {

// Folds a to z upward just as KeyOf does, so that both order names alike. The direction matters
// for characters between the two cases: '_' (95) sorts after 'B' (66), though it would sort before
// 'b' (98). Bytes are compared unsigned, which puts non-ASCII bytes after ASCII ones.
int AsciiCompareText(std::string_view a, std::string_view b) noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 32);
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 32);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string DisplayNameOf(TQZObject* object) {
  if (auto* d = dynamic_cast<TQZDisplayNamed*>(object)) return d->GetDisplayName();
  return {};
}

}  // namespace

void TQZNamedObjectList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= fEntryCount)
    CreateSenderErrorFmt(this, "List index (%d) out of bounds", {index})->Raise();
}

void TQZNamedObjectList::FreeObject(TQZObject* object) noexcept {
  if (fOwnsObjects && object) object->Free();
}

// Two names are equal for this list exactly when their keys are equal. LookUpKey must apply the
// same rules, or stored entries could no longer be found.
std::string TQZNamedObjectList::KeyOf(std::string_view name) const {
  if (fUseLocale) return DefaultCollationKey(name, !fCaseSensitive);
  std::string key(name);
  if (!fCaseSensitive)
    for (char& c : key)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return key;
}

// Gives the same key as KeyOf but avoids an allocation where it can. The result may view the name
// itself or either part of the buffer, so it is valid while both live and until the buffer is used
// for another name.
std::string_view TQZNamedObjectList::LookUpKey(std::string_view name, KeyBuffer& buffer) const {
  if (fUseLocale) return buffer.Long = DefaultCollationKey(name, !fCaseSensitive);
  if (fCaseSensitive) return name;
  char* key = buffer.Short;
  // A name that exactly fills the short buffer still fits, because no terminator is written.
  if (name.size() > sizeof(buffer.Short)) {
    buffer.Long.resize(name.size());
    key = buffer.Long.data();
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    key[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  return {key, name.size()};
}

// Returns null when no entry has the key. Emptied groups are removed, so callers may use First of
// a found group without a check.
TQZNamedObjectList::Group* TQZNamedObjectList::FindGroup(std::string_view key) {
  auto it = fGroups.find(key);
  return it == fGroups.end() ? nullptr : &it->second;
}

// Sorts the groups rather than the entries, then walks each chain, so equal names stand side by
// side in order of arrival. The acquire load pairs with the release store at the end: a reader
// that sees the flag set also sees the finished vector. The lock covers building the view, not
// changes to the list.
const std::vector<TQZNamedObjectList::Entry*>& TQZNamedObjectList::View() {
  if (fViewValid.load(std::memory_order_acquire)) return fView;
  std::lock_guard lock(fLazyLock);
  // Another thread may have built the view while this one waited for the lock.
  if (fViewValid.load(std::memory_order_relaxed)) return fView;
  std::vector<const std::pair<const std::string, Group>*> groups;
  groups.reserve(fGroups.size());
  for (const auto& g : fGroups) groups.push_back(&g);
  std::sort(groups.begin(), groups.end(), [](const auto* a, const auto* b) {
    return a->first < b->first;  // keys order bytewise, as the names compare
  });
  fView.clear();
  fView.reserve(static_cast<size_t>(fEntryCount));
  for (const auto* g : groups)
    for (Entry* e = g->second.First; e; e = e->Next) fView.push_back(e);
  fViewValid.store(true, std::memory_order_release);
  return fView;
}

// Takes a key, not a name. For an absent key the result would be the place where it belongs, so
// callers first make sure that the key is in the list.
int32_t TQZNamedObjectList::FirstIndexOfKey(std::string_view key) {
  const std::vector<Entry*>& view = View();
  auto it = std::lower_bound(view.begin(), view.end(), key,
                             [](const Entry* e, std::string_view k) { return e->Key < k; });
  return static_cast<int32_t>(it - view.begin());
}

TQZNamedObjectList::Entries::iterator TQZNamedObjectList::FindEntry(std::string_view key,
                                                                    const TQZObject* object) {
  auto [first, last] = fEntries.equal_range(Slot{object, key});
  // No match or a single match is settled here, without walking the group's chain.
  if (first == last || std::next(first) == last) return first == last ? fEntries.end() : first;
  // The object more than once under equal names: the first of them in the group's order.
  for (Entry* e = FindGroup(key)->First; e; e = e->Next)
    for (auto it = first; it != last; ++it)
      if (it->second.get() == e) return it;
  return fEntries.end();
}

// Compares addresses because several slots can have the same object and key.
TQZNamedObjectList::Entries::iterator TQZNamedObjectList::SlotOf(const Entry* entry) {
  auto [first, last] = fEntries.equal_range(Slot{entry->Object, entry->Key});
  for (auto it = first; it != last; ++it)
    if (it->second.get() == entry) return it;
  return fEntries.end();  // not reached: every entry has its slot
}

// Adds the entry to both maps but leaves its place in the view to the caller. The duplicate check
// comes before any change, so a refused name leaves the list as it was.
TQZNamedObjectList::Entry* TQZNamedObjectList::Insert(std::string_view name, TQZObject* object) {
  std::string key = KeyOf(name);
  auto group = fGroups.find(key);
  if (group != fGroups.end() && !fAcceptDuplicates)
    CreateSenderError(this, SStringListDuplicates)->Raise();
  auto owned = std::make_unique<Entry>(Entry{std::string(name), std::move(key), object});
  Entry* entry = owned.get();
  bool created = false;
  if (group == fGroups.end()) {
    group = fGroups.try_emplace(entry->Key).first;
    created = true;
  }
  // If the second map cannot take the entry, a group created just above is removed again;
  // otherwise an empty group would remain and its First would be null.
  try {
    fEntries.emplace(Slot{object, entry->Key}, std::move(owned));
  } catch (...) {
    if (created) fGroups.erase(group);
    throw;
  }
  Link(group->second, entry);
  fViewValid.store(false, std::memory_order_relaxed);
  return entry;
}

// Appends at the end of the chain, which is what keeps equal names in order of arrival.
void TQZNamedObjectList::Link(Group& group, Entry* entry) noexcept {
  entry->Prev = group.Last;
  entry->Next = nullptr;
  (group.Last ? group.Last->Next : group.First) = entry;
  group.Last = entry;
  // Counts a group once, when it grows from one entry to two; Unlink takes it back when the size
  // falls to one. CheckDuplicates relies on this count.
  if (++group.Size == 2) ++fDuplicateGroups;
  ++fEntryCount;
}

// Takes the entry out of its group but not out of fEntries. The group is found through entry->Key,
// so this must run before the key changes. With a spare given, an emptied group's node is handed
// over for reuse instead of being destroyed.
void TQZNamedObjectList::Unlink(Entry* entry, Groups::node_type* spare) {
  auto group = fGroups.find(entry->Key);
  Group& g = group->second;
  (entry->Prev ? entry->Prev->Next : g.First) = entry->Next;
  (entry->Next ? entry->Next->Prev : g.Last) = entry->Prev;
  entry->Prev = entry->Next = nullptr;
  if (--g.Size == 1) --fDuplicateGroups;
  if (g.Size == 0) {
    if (spare)
      *spare = fGroups.extract(group);
    else
      fGroups.erase(group);
    // A key has become free, so the number runs remembered by MakeUniqueName no longer hold.
    ++fFreed;
  }
  --fEntryCount;
}

// Passes ownership of the entry to the caller, who can still read its object after the slot is
// gone. The view is not touched here: callers either drop the entry from it or mark it invalid.
std::unique_ptr<TQZNamedObjectList::Entry> TQZNamedObjectList::Extract(Entries::iterator slot) {
  Unlink(slot->second.get());
  std::unique_ptr<Entry> entry = std::move(slot->second);
  fEntries.erase(slot);
  return entry;
}

// The map is keyed by object and key, so the slot is taken out before the object changes and put
// back under the new one. The entry's name and place stay the same, and a valid view remains
// valid.
void TQZNamedObjectList::SetObject(Entry* entry, TQZObject* object) {
  auto node = fEntries.extract(SlotOf(entry));
  entry->Object = object;
  node.key() = Slot{object, entry->Key};
  fEntries.insert(std::move(node));
}

TQZObject* TQZNamedObjectList::get_Objects(int32_t index) {
  CheckIndex(index);
  return View()[static_cast<size_t>(index)]->Object;
}

std::string TQZNamedObjectList::get_Names(int32_t index) {
  CheckIndex(index);
  return View()[static_cast<size_t>(index)]->Name;
}

int32_t TQZNamedObjectList::CompareNames(std::string_view a, std::string_view b) {
  int r;
  if (fUseLocale)
    r = fCaseSensitive ? DefaultCompareStrings(a, b) : DefaultCompareText(a, b);
  else
    r = fCaseSensitive ? a.compare(b) : AsciiCompareText(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t TQZNamedObjectList::CompareAt(int32_t index, std::string_view name) {
  CheckIndex(index);
  return CompareNames(View()[static_cast<size_t>(index)]->Name, name);
}

int32_t TQZNamedObjectList::CompareItems(int32_t index1, int32_t index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  const std::vector<Entry*>& view = View();
  const int r =
      view[static_cast<size_t>(index1)]->Key.compare(view[static_cast<size_t>(index2)]->Key);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t TQZNamedObjectList::IndexOf(std::string_view name) {
  // The first of the entries with an equal name.
  KeyBuffer buffer;
  const std::string_view key = LookUpKey(name, buffer);
  if (!FindGroup(key)) return -1;
  return FirstIndexOfKey(key);
}

TQZObject* TQZNamedObjectList::FindObject(std::string_view name) {
  KeyBuffer buffer;
  Group* g = FindGroup(LookUpKey(name, buffer));
  return g ? g->First->Object : nullptr;
}

TQZObject* TQZNamedObjectList::ObjectByName(std::string_view name) {
  KeyBuffer buffer;
  Group* g = FindGroup(LookUpKey(name, buffer));
  if (!g) CreateSenderErrorFmt(this, SNamedItemNotFound, {"Item", name})->Raise();
  return g->First->Object;
}

// The view is sorted by the stored keys, so it still gives the old order although the setter has
// already switched the rule. For example, "B", "a", "b" listed with case become "a", "B", "b"
// without case.
void TQZNamedObjectList::Rekey() {
  // Equal names under the new rule keep the order they had in the list.
  const std::vector<Entry*> order = View();
  // Ownership is released first, since clearing the map would otherwise destroy the entries that
  // are about to be linked again.
  for (auto& slot : fEntries) (void)slot.second.release();  // `order` holds them now
  fEntries.clear();
  fGroups.clear();
  fDuplicateGroups = 0;
  fEntryCount = 0;
  for (Entry* e : order) {
    std::unique_ptr<Entry> owned(e);
    e->Key = KeyOf(e->Name);
    Group& group = fGroups[e->Key];
    fEntries.emplace(Slot{e->Object, e->Key}, std::move(owned));
    Link(group, e);
  }
  // A name taken under the old rule may be free under the new one, so remembered number runs must
  // lapse.
  ++fFreed;
  fViewValid.store(false, std::memory_order_relaxed);
}

void TQZNamedObjectList::set_CaseSensitive(bool value) {
  if (fCaseSensitive == value) return;
  fCaseSensitive = value;
  Rekey();
}

void TQZNamedObjectList::set_UseLocale(bool value) {
  if (fUseLocale == value) return;
  fUseLocale = value;
  Rekey();
}

// During an update just the wish is stored, and the outermost EndUpdate applies it. Outside an
// update, turning duplicates off raises at once if the list already holds some.
void TQZNamedObjectList::set_AllowDuplicates(bool value) {
  if (fAllowDuplicates == value) return;
  fAllowDuplicates = value;
  if (fUpdateCount > 0) return;
  fAcceptDuplicates = value;
  if (!value) CheckDuplicates();
}

void TQZNamedObjectList::set_Objects(int32_t index, TQZObject* object) {
  CheckIndex(index);
  SetObject(View()[static_cast<size_t>(index)], object);
}

void TQZNamedObjectList::ReplaceObject(std::string_view name, TQZObject* object) {
  Group* g = FindGroup(KeyOf(name));
  if (!g) CreateSenderErrorFmt(this, SNamedItemNotFound, {"Item", name})->Raise();
  SetObject(g->First, object);
}

// Returns the index of the new entry, which is the last among its equals: adding "b" without case
// to A, B, B, C gives 3.
int32_t TQZNamedObjectList::Add(std::string_view name, TQZObject* object) {
  // Read before Insert, because Insert clears the flag.
  const bool inOrder = fViewValid.load(std::memory_order_relaxed);
  Entry* added = Insert(name, object);
  // After the last entry with an equal name: equal names keep their order of arrival.
  if (inOrder) {  // a view in order stays so: one insert instead of a new sort
    auto it = std::upper_bound(fView.begin(), fView.end(), added->Key,
                               [](const std::string& k, const Entry* e) { return k < e->Key; });
    it = fView.insert(it, added);
    // Set after the insertion has succeeded; if that throws, the flag stays cleared and the next
    // access builds the view anew.
    fViewValid.store(true, std::memory_order_relaxed);
    return static_cast<int32_t>(it - fView.begin());
  }
  return FirstIndexOfKey(added->Key) + static_cast<int32_t>(FindGroup(added->Key)->Size) - 1;
}

// Adds the entry's place within its group to the group's first index. If the key starts at 4 and
// the object is third in the chain, the result is 6; if there is no such pair it is -1.
int32_t TQZNamedObjectList::IndexOfObject(std::string_view name, TQZObject* object) {
  const std::string key = KeyOf(name);
  auto slot = FindEntry(key, object);
  if (slot == fEntries.end()) return -1;
  int32_t k = 0;
  for (const Entry* e = FindGroup(key)->First; e != slot->second.get(); e = e->Next) ++k;
  return FirstIndexOfKey(key) + k;
}

// Returns false when the object is not held under the old name. Since the entry is linked anew, it
// goes to the end of its group, even when the old and new names have the same key.
bool TQZNamedObjectList::RenameEntry(TQZObject* object, std::string_view oldName,
                                     std::string_view newName) {
  KeyBuffer buffer;
  auto slot = FindEntry(LookUpKey(oldName, buffer), object);
  if (slot == fEntries.end()) return false;
  Entry* entry = slot->second.get();
  std::string name(newName);  // newName may view the entry's name
  std::string key = KeyOf(name);
  // Refused when another entry holds the name (the old entry stays).
  if (Group* taken = FindGroup(key);
      taken && !fAcceptDuplicates && (taken->Size > 1 || taken->First != entry))
    CreateSenderError(this, SStringListDuplicates)->Raise();
  // The slot and the group link both depend on the old key, so the entry leaves both before its
  // key is replaced.
  auto node = fEntries.extract(slot);
  Groups::node_type spare;
  Unlink(entry, &spare);
  entry->Name = std::move(name);
  entry->Key = std::move(key);
  node.key() = Slot{object, entry->Key};
  fEntries.insert(std::move(node));
  auto group = fGroups.find(entry->Key);
  if (group == fGroups.end()) {
    if (spare) {
      // The old key's emptied group takes the new key: no new node.
      spare.key() = entry->Key;
      group = fGroups.insert(std::move(spare)).position;
    } else {
      group = fGroups.try_emplace(entry->Key).first;
    }
  }
  Link(group->second, entry);
  fViewValid.store(false, std::memory_order_relaxed);
  return true;
}

// The renamed entry is the last of its group, hence first index plus size minus one.
int32_t TQZNamedObjectList::Rename(TQZObject* object, std::string_view oldName,
                                   std::string_view newName) {
  // The new name may view the entry's own name, which RenameEntry overwrites, and it is needed
  // again afterwards.
  const std::string keep(newName);
  if (!RenameEntry(object, oldName, keep)) return -1;
  const std::string key = KeyOf(keep);
  return FirstIndexOfKey(key) + static_cast<int32_t>(FindGroup(key)->Size) - 1;
}

bool TQZNamedObjectList::ContainsOther(std::string_view name, TQZObject* object) {
  KeyBuffer buffer;
  Group* g = FindGroup(LookUpKey(name, buffer));
  if (!g) return false;
  for (const Entry* e = g->First; e; e = e->Next)
    if (e->Object != object) return true;
  return false;
}

// Expects a key already folded by the list's rules; a plain name is not converted here.
std::vector<TQZObject*> TQZNamedObjectList::ObjectsOfKey(std::string_view key) {
  std::vector<TQZObject*> objects;
  if (Group* g = FindGroup(key))
    for (const Entry* e = g->First; e; e = e->Next) objects.push_back(e->Object);
  return objects;
}

size_t TQZNamedObjectList::CountOfKey(std::string_view key) {
  Group* g = FindGroup(key);
  return g ? g->Size : 0;
}

bool TQZNamedObjectList::HoldsKey(std::string_view key, const TQZObject* object) const {
  return fEntries.find(Slot{object, key}) != fEntries.end();
}

// With "Item_1" to "Item_5" taken, the candidate "Item_1" gives the stem "Item_" and start 2, ends
// at "Item_6" and stores the run 2 to 6. The next call with that candidate begins at 6 instead of
// testing 2 to 5 again.
std::string TQZNamedObjectList::MakeUniqueName(std::string_view candidate) {
  // MakeUniqueName of the unique-name helpers, continuing a run of numbers found taken before.
  KeyBuffer buffer;
  auto taken = [&](std::string_view n) { return FindGroup(LookUpKey(n, buffer)) != nullptr; };
  if (!taken(candidate)) return std::string(candidate);
  std::string stem(candidate), separator;
  int32_t n = 1;
  SplitTrailingNumber(stem, separator, n, "_");
  stem += separator;
  const int32_t start = n;
  {
    std::lock_guard lock(fLazyLock);
    auto run = fRuns.find(stem);
    // Every number from From up to, but not including, Next was found taken. That still holds if
    // no key has been freed since, and it helps if the start lies inside that range.
    if (run != fRuns.end() && run->second.Freed == fFreed && run->second.From <= start &&
        start < run->second.Next)
      n = run->second.Next;
  }
  std::string name;
  for (;; n = WrapAddInt32(n, 1)) {
    name = AppendNumber(stem, n);
    if (!taken(name)) break;
  }
  // Nothing was learned when the first number was free. Another thread may have extended the same
  // run meanwhile, so the larger end is kept.
  if (n > start) {  // not counted through the end of the range
    std::lock_guard lock(fLazyLock);
    auto run = fRuns.find(stem);
    if (run != fRuns.end() && run->second.Freed == fFreed && run->second.From <= start &&
        start < run->second.Next)
      run->second.Next = std::max(run->second.Next, n);
    else
      fRuns.insert_or_assign(stem, NumberRun{start, n, fFreed});
  }
  return name;
}

// Treats the name that the object holds alone as free for it. That case cannot use the remembered
// runs, because they count names taken by any object. If others share the name it is taken anyway,
// and the faster search will do.
std::string TQZNamedObjectList::MakeUniqueNameExcept(TQZObject* object, std::string_view objectName,
                                                     std::string_view candidate) {
  // Taken-by-another differs from taken only for a name the object holds alone.
  Group* own = FindGroup(KeyOf(objectName));
  if (own && own->Size == 1 && own->First->Object == object)
    return qz::MakeUniqueName(candidate,
                              [&](std::string_view n) { return ContainsOther(n, object); });
  return MakeUniqueName(candidate);
}

// Keeps the candidate if it is free or if its one holder is this object.
std::string TQZNamedObjectList::MakeUniqueNameFor(TQZObject* object, std::string_view candidate) {
  Group* g = FindGroup(KeyOf(candidate));
  if (!g) return std::string(candidate);
  if (g->Size == 1 && g->First->Object == object) return std::string(candidate);
  return MakeUniqueName(candidate);
}

// Collects owned objects in list order and frees them after the list is empty. An object that
// calls TryRemove while being freed then finds no entries and gets false.
void TQZNamedObjectList::Clear() {
  std::vector<TQZObject*> objects;
  if (fOwnsObjects)
    for (Entry* e : View()) objects.push_back(e->Object);
  fGroups.clear();
  fEntries.clear();
  fRuns.clear();
  fView.clear();
  // An empty view is the right one for an empty list.
  fViewValid.store(true, std::memory_order_relaxed);
  fEntryCount = 0;
  fDuplicateGroups = 0;
  for (TQZObject* o : objects) FreeObject(o);
}

void TQZNamedObjectList::Delete(int32_t index) {
  CheckIndex(index);
  // Brings fView up to date, so that the index can be used on it directly here and below.
  View();
  std::unique_ptr<Entry> gone = Extract(SlotOf(fView[static_cast<size_t>(index)]));
  fView.erase(fView.begin() + index);  // the rest keeps its order
  // Frees the object last, when maps, counters and view agree again, since freeing it may call
  // back into the list.
  FreeObject(gone->Object);
}

void TQZNamedObjectList::RemoveObjectsIf(const std::function<bool(TQZObject*)>& picked) {
  if (fEntryCount == 0) return;
  if (fOwnsObjects) {
    // The objects go as they would by position: from the end of the list.
    View();
    // Going backwards keeps the remaining indexes right: deleting position i moves just the
    // entries after it.
    for (size_t i = fView.size(); i-- > 0;)
      if (picked(fView[i]->Object)) Delete(static_cast<int32_t>(i));
    return;
  }
  // Slots are collected first and removed later; taking one out of a node-based map leaves
  // iterators to the others valid.
  std::vector<Entries::iterator> gone;
  for (auto it = fEntries.begin(); it != fEntries.end(); ++it)
    if (picked(it->second->Object)) gone.push_back(it);
  if (gone.empty()) return;
  // A view in order stays so without the entries going (the others keep their places).
  if (fViewValid.load(std::memory_order_relaxed)) {
    if (gone.size() == static_cast<size_t>(fEntryCount)) {
      fView.clear();
    } else {
      std::vector<const Entry*> dropped;
      dropped.reserve(gone.size());
      for (auto it : gone) dropped.push_back(it->second.get());
      // Sorted by address, so each entry of the view is checked with a binary search instead of a
      // scan of all dropped ones.
      std::sort(dropped.begin(), dropped.end());
      std::erase_if(fView, [&](const Entry* e) {
        return std::binary_search(dropped.begin(), dropped.end(), e);
      });
    }
  }
  // The entries are destroyed here, so a valid view had to lose its pointers to them first.
  for (auto it : gone) Extract(it);
}

// Index -1 is out of range for any list, so a missing pair raises the usual index error.
void TQZNamedObjectList::Remove(std::string_view name, TQZObject* object) {
  if (!TryRemove(name, object)) CheckIndex(-1);
}

bool TQZNamedObjectList::TryRemove(std::string_view name, TQZObject* object) {
  if (fEntryCount == 0) return false;  // a collection's items leave after its entries went
  KeyBuffer buffer;
  auto slot = FindEntry(LookUpKey(name, buffer), object);
  if (slot == fEntries.end()) return false;
  std::unique_ptr<Entry> gone = Extract(slot);
  // The position in the view is not known here, so the view is rebuilt on the next access by index
  // instead of being searched.
  fViewValid.store(false, std::memory_order_relaxed);
  FreeObject(gone->Object);
  return true;
}

// Calls may nest; duplicates are accepted from the first BeginUpdate until the matching EndUpdate.
void TQZNamedObjectList::BeginUpdate() {
  if (++fUpdateCount == 1) fAcceptDuplicates = true;
}

// An unmatched call does nothing. The count and the flag are settled before the check, so the
// update has ended even if CheckDuplicates raises.
void TQZNamedObjectList::EndUpdate() {
  if (fUpdateCount == 0) return;
  if (--fUpdateCount == 0 && !fAllowDuplicates) {
    fAcceptDuplicates = false;
    CheckDuplicates();
  }
}

// Equal keys are neighbours in the view, so comparing adjacent entries is enough. The error names
// the first such pair.
void TQZNamedObjectList::CheckDuplicates() {
  if (fDuplicateGroups == 0) return;
  const std::vector<Entry*>& view = View();
  for (size_t i = 1; i < view.size(); ++i) {
    if (view[i - 1]->Key == view[i]->Key) {
      CreateSenderErrorFmt(
          this, SSameNames,
          {DisplayNameOf(view[i - 1]->Object), DisplayNameOf(view[i]->Object), view[i]->Name})
          ->Raise();
    }
  }
}

// Makes the collection the sender of a duplicate error instead of the index, then passes the same
// exception on. A null index is ignored.
void EndNameIndexUpdate(IQZNamedObjectList* index, const TQZObject* collection) {
  if (!index) return;
  try {
    index->EndUpdate();
  } catch (EQZException& e) {
    e.SetSender(collection);
    throw;
  }
}

void TQZNamedObjectList::DoDispose() {
  Clear();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Item references.

IUnknown* TQZCustomItemReference::GetTargetInterface(TQZObject* target) noexcept {
  // Prefers the item interface and falls back to the object's plain IUnknown entry.
  if (void* e = target->GetInterfaceEntry(IQZItem::IID)) return static_cast<IQZItem*>(e);
  return target->GetUnknownEntry();
}

Ref<IQZItemReference> GetItemReferenceOf(TQZObject* item) {
  Ref<IQZReference> r = FindOrCreateReference<TQZItemReference>(item);
  if (!r) return nullptr;
  // The static cast relies on the reference being of the TQZItemReference kind requested above.
  return Ref<IQZItemReference>(static_cast<IQZItemReference*>(r.get()));
}

Ref<IQZReference> GetItemReferenceAsReference(TQZObject* item) {
  Ref<IQZItemReference> r = GetItemReferenceOf(item);
  return r ? Ref<IQZReference>(r.get()) : nullptr;
}

// Links the scope of an item's instance to the parent scope and to the item's own reference. It
// returns quietly when the instance, the parent, the container or its scope is absent.
void InitializeItemInstanceContext(TQZObject* item, IQZInterfacesScope* parent,
                                   IUnknown* instance) {
  if (!instance || !parent) return;
  Ref<IQZInterfacesScopeContainer> container;
  if (!Supports(instance, container)) return;
  Ref<IQZInterfacesScope> context = container->get_Scope();
  if (!context) return;
  Ref<IQZInterfacesScopeReference> link =
      QueryInterfaceOrRaise<IQZInterfacesScopeReference>(static_cast<IUnknown*>(parent));
  Ref<IQZItemReference> self = GetItemReferenceOf(item);
  context->InitializeInstance(link.get(), self.get());
}

// Meant to run after an ordinary query, whose result comes in as hr: success and other interface
// ids pass through unchanged. The reference is created on demand, and detach hands its count to
// the caller. Exceptions become E_NOINTERFACE because none may leave a noexcept function.
HRESULT QueryItemReference(TQZObject* item, HRESULT hr, const TGUID& iid, void** obj) noexcept {
  if (hr == S_OK || iid != IQZItemReference::IID) return hr;
  try {
    Ref<IQZItemReference> r = GetItemReferenceOf(item);
    if (!r) return E_NOINTERFACE;
    *obj = r.detach();
    return S_OK;
  } catch (...) {
    return E_NOINTERFACE;
  }
}

// ---------------------------------------------------------------------------------------
// Enumerators.

Ref<IUnknown> TQZUnionEnumerator::get_Current() {
  if (fPosition < 0 || fPosition >= static_cast<int64_t>(fEnumerators.size())) return nullptr;
  const Ref<IQZEnumerator>& e = fEnumerators[static_cast<size_t>(fPosition)];
  return e ? e->get_Current() : nullptr;
}

// Moves to the next enumerator when the current one is null or used up: [a, b], [], [c] yields a,
// b, c. After the end the position stays at the size, so further calls return false until Reset.
bool TQZUnionEnumerator::MoveNext() {
  for (;;) {
    if (fPosition >= static_cast<int64_t>(fEnumerators.size())) return false;
    const Ref<IQZEnumerator>& e = fEnumerators[static_cast<size_t>(fPosition)];
    if (e && e->MoveNext()) return true;
    ++fPosition;
  }
}

void TQZUnionEnumerator::Reset() {
  for (const Ref<IQZEnumerator>& e : fEnumerators)
    if (e) e->Reset();
  fPosition = 0;
}

// Joins all items in enumerator order, copying from a list where an enumerator offers a non-empty
// one and enumerating the rest. When none does, the base class builds the result.
int32_t TQZUnionEnumerator::GetList(Ref<IQZList>& list) {
  std::vector<Ref<IQZList>> lists(fEnumerators.size());
  bool anyList = false;
  for (size_t i = 0; i < fEnumerators.size(); ++i) {
    if (!fEnumerators[i]) continue;
    Ref<IQZList> l = fEnumerators[i].As<IQZList>();
    if (l && l->get_Count() > 0) {
      lists[i] = std::move(l);
      anyList = true;
    }
  }
  if (!anyList) return TQZCustomEnumerator::GetList(list);
  std::vector<Ref<IUnknown>> items;
  for (size_t i = 0; i < fEnumerators.size(); ++i) {
    if (lists[i]) {
      const int32_t n = lists[i]->get_Count();
      items.reserve(items.size() + static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) items.push_back(lists[i]->getItem(k));
    } else if (const Ref<IQZEnumerator>& e = fEnumerators[i]) {
      // Starts from the beginning so that items already passed are included; the enumerator is
      // left at its end.
      e->Reset();
      while (e->MoveNext()) items.push_back(e->get_Current());
    }
  }
  list = Make<TQZEnumeratorList>(std::move(items));
  return 0;
}

void TQZUnionEnumerator::DoDispose() {
  std::vector<Ref<IQZEnumerator>> e;
  // The references move to a local vector and are released when it goes out of scope, after the
  // base has been disposed; by then fEnumerators is already empty.
  e.swap(fEnumerators);
  TQZCustomEnumerator::DoDispose();
}

}  // namespace qz
