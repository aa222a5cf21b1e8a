#include "config/item_refs.h"

#include <algorithm>

#include "core/collation.h"
#include "core/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Unique names.

std::string AppendNumber(std::string_view text, int32_t number) {
  std::string r(text);
  r += std::to_string(number);
  return r;
}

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
  while (i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') {
    value += static_cast<uint32_t>(text[i - 1] - '0') * scale;
    scale *= 10u;
    --i;
  }
  number = static_cast<int32_t>(value);
  if (i == 0) return true;  // digits only
  if (text[i - 1] == '_') {
    separator = "_";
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
  if (index < 0 || index >= static_cast<int32_t>(fEntries.size()))
    CreateSenderErrorFmt(this, "List index out of bounds (%d)", {index})->Raise();
}

void TQZNamedObjectList::FreeObject(TQZObject* object) noexcept {
  if (fOwnsObjects && object) object->Free();
}

TQZObject* TQZNamedObjectList::get_Objects(int32_t index) {
  CheckIndex(index);
  return fEntries[static_cast<size_t>(index)].Object;
}

std::string TQZNamedObjectList::get_Names(int32_t index) {
  CheckIndex(index);
  return fEntries[static_cast<size_t>(index)].Name;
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
  return CompareNames(fEntries[static_cast<size_t>(index)].Name, name);
}

int32_t TQZNamedObjectList::CompareItems(int32_t index1, int32_t index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  return CompareNames(fEntries[static_cast<size_t>(index1)].Name,
                      fEntries[static_cast<size_t>(index2)].Name);
}

int32_t TQZNamedObjectList::IndexOf(std::string_view name) {
  // The first of the entries with an equal name.
  auto it = std::lower_bound(
      fEntries.begin(), fEntries.end(), name,
      [&](const Entry& e, std::string_view n) { return CompareNames(e.Name, n) < 0; });
  if (it == fEntries.end() || CompareNames(it->Name, name) != 0) return -1;
  return static_cast<int32_t>(it - fEntries.begin());
}

TQZObject* TQZNamedObjectList::FindObject(std::string_view name) {
  const int32_t i = IndexOf(name);
  return i < 0 ? nullptr : fEntries[static_cast<size_t>(i)].Object;
}

TQZObject* TQZNamedObjectList::ObjectByName(std::string_view name) {
  const int32_t i = IndexOf(name);
  if (i < 0) CreateSenderErrorFmt(this, SNamedItemNotFound, {"Item", name})->Raise();
  return fEntries[static_cast<size_t>(i)].Object;
}

void TQZNamedObjectList::Resort() {
  std::stable_sort(fEntries.begin(), fEntries.end(), [&](const Entry& a, const Entry& b) {
    return CompareNames(a.Name, b.Name) < 0;
  });
}

void TQZNamedObjectList::set_CaseSensitive(bool value) {
  if (fCaseSensitive == value) return;
  fCaseSensitive = value;
  Resort();
}

void TQZNamedObjectList::set_UseLocale(bool value) {
  if (fUseLocale == value) return;
  fUseLocale = value;
  Resort();
}

void TQZNamedObjectList::set_AllowDuplicates(bool value) {
  if (fAllowDuplicates == value) return;
  fAllowDuplicates = value;
  if (fUpdateCount > 0) return;
  fAcceptDuplicates = value;
  if (!value) CheckDuplicates();
}

void TQZNamedObjectList::set_Objects(int32_t index, TQZObject* object) {
  CheckIndex(index);
  fEntries[static_cast<size_t>(index)].Object = object;
}

void TQZNamedObjectList::ReplaceObject(std::string_view name, TQZObject* object) {
  const int32_t i = IndexOf(name);
  if (i < 0) CreateSenderErrorFmt(this, SNamedItemNotFound, {"Item", name})->Raise();
  fEntries[static_cast<size_t>(i)].Object = object;
}

int32_t TQZNamedObjectList::Add(std::string_view name, TQZObject* object) {
  if (fAcceptDuplicates) {
    // After the last entry with an equal name: equal names keep their order of arrival.
    auto it = std::upper_bound(
        fEntries.begin(), fEntries.end(), name,
        [&](std::string_view n, const Entry& e) { return CompareNames(n, e.Name) < 0; });
    it = fEntries.insert(it, Entry{std::string(name), object});
    return static_cast<int32_t>(it - fEntries.begin());
  }
  auto it = std::lower_bound(
      fEntries.begin(), fEntries.end(), name,
      [&](const Entry& e, std::string_view n) { return CompareNames(e.Name, n) < 0; });
  if (it != fEntries.end() && CompareNames(it->Name, name) == 0)
    CreateSenderError(this, SStringListDuplicates)->Raise();
  it = fEntries.insert(it, Entry{std::string(name), object});
  return static_cast<int32_t>(it - fEntries.begin());
}

int32_t TQZNamedObjectList::IndexOfObject(std::string_view name, TQZObject* object) {
  const int32_t first = IndexOf(name);
  if (first < 0) return -1;
  if (fEntries[static_cast<size_t>(first)].Object == object) return first;
  const int32_t count = get_Count();
  for (int32_t i = first + 1;
       i < count && CompareNames(fEntries[static_cast<size_t>(i)].Name, name) == 0; ++i) {
    if (fEntries[static_cast<size_t>(i)].Object == object) return i;
  }
  for (int32_t i = first - 1;
       i >= 0 && CompareNames(fEntries[static_cast<size_t>(i)].Name, name) == 0; --i) {
    if (fEntries[static_cast<size_t>(i)].Object == object) return i;
  }
  return -1;
}

int32_t TQZNamedObjectList::Rename(TQZObject* object, std::string_view oldName,
                                   std::string_view newName) {
  const int32_t i = IndexOfObject(oldName, object);
  if (i < 0) return -1;
  const std::string keep(newName);  // newName may point into the entry being deleted
  Entry old = std::move(fEntries[static_cast<size_t>(i)]);
  fEntries.erase(fEntries.begin() + i);
  try {
    return Add(keep, object);
  } catch (...) {
    fEntries.insert(fEntries.begin() + i, std::move(old));  // refused: the old entry stays
    throw;
  }
}

std::string TQZNamedObjectList::MakeUniqueName(std::string_view candidate) {
  return qz::MakeUniqueName(candidate, [&](std::string_view n) { return IndexOf(n) >= 0; });
}

std::string TQZNamedObjectList::MakeUniqueNameFor(TQZObject* object, std::string_view candidate) {
  const int32_t i = IndexOf(candidate);
  if (i >= 0 && fEntries[static_cast<size_t>(i)].Object == object) {
    const bool single = i + 1 >= get_Count() || CompareAt(i + 1, candidate) != 0;
    if (single) return std::string(candidate);
  }
  return MakeUniqueName(candidate);
}

void TQZNamedObjectList::Clear() {
  std::vector<Entry> entries;
  entries.swap(fEntries);
  for (Entry& e : entries) FreeObject(e.Object);
}

void TQZNamedObjectList::Delete(int32_t index) {
  CheckIndex(index);
  TQZObject* object = fEntries[static_cast<size_t>(index)].Object;
  fEntries.erase(fEntries.begin() + index);
  FreeObject(object);
}

void TQZNamedObjectList::Remove(std::string_view name, TQZObject* object) {
  Delete(IndexOfObject(name, object));
}

bool TQZNamedObjectList::TryRemove(std::string_view name, TQZObject* object) {
  const int32_t i = IndexOfObject(name, object);
  if (i < 0) return false;
  Delete(i);
  return true;
}

void TQZNamedObjectList::BeginUpdate() {
  if (++fUpdateCount == 1) fAcceptDuplicates = true;
}

void TQZNamedObjectList::EndUpdate() {
  if (fUpdateCount == 0) return;
  if (--fUpdateCount == 0 && !fAllowDuplicates) {
    fAcceptDuplicates = false;
    CheckDuplicates();
  }
}

void TQZNamedObjectList::CheckDuplicates() {
  for (size_t i = 1; i < fEntries.size(); ++i) {
    if (CompareNames(fEntries[i - 1].Name, fEntries[i].Name) == 0) {
      CreateSenderErrorFmt(this, SSameNames,
                           {DisplayNameOf(fEntries[i - 1].Object),
                            DisplayNameOf(fEntries[i].Object), fEntries[i].Name})
          ->Raise();
    }
  }
}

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
  if (void* e = target->GetInterfaceEntry(IQZItem::IID)) return static_cast<IQZItem*>(e);
  return target->GetUnknownEntry();
}

Ref<IQZItemReference> GetItemReferenceOf(TQZObject* item) {
  Ref<IQZReference> r = FindOrCreateReference<TQZItemReference>(item);
  if (!r) return nullptr;
  return Ref<IQZItemReference>(static_cast<IQZItemReference*>(r.get()));
}

Ref<IQZReference> GetItemReferenceAsReference(TQZObject* item) {
  Ref<IQZItemReference> r = GetItemReferenceOf(item);
  return r ? Ref<IQZReference>(r.get()) : nullptr;
}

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
      e->Reset();
      while (e->MoveNext()) items.push_back(e->get_Current());
    }
  }
  list = Make<TQZEnumeratorList>(std::move(items));
  return 0;
}

void TQZUnionEnumerator::DoDispose() {
  std::vector<Ref<IQZEnumerator>> e;
  e.swap(fEnumerators);
  TQZCustomEnumerator::DoDispose();
}

}  // namespace qz
