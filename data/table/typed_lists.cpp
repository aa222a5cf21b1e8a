/*
 * Keeps a list of items of one data type in a single flat block, where each item takes fItemSize
 * slots and is built, copied, converted and compared by the type's variable manager. Writes
 * convert into the slot and then call ItemsChanged. Searches turn the key into the form of a
 * stored item and end in FindKey, which uses a binary search on sorted items, a lazily built sort
 * index or a linear scan. Growth, shifting and clearing share one rule: all slots up to the
 * capacity are constructed, and those past the count hold the zero value. Configuration loading
 * hands over a finished block through AdoptItems.
 */
#include "data/table/typed_lists.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "core/containers/lists.h"
#include "core/containers/sorting.h"
#include "core/errors/except_utils.h"
#include "core/text/locale_settings.h"
#include "data/table/display_text.h"

namespace qz {

namespace {

// A temporary item slot of a manager, ended on scope exit.
using KeySlot = detail::TempSlot;

}  // namespace

// The settings pointer is kept, not copied, so the settings must outlive the list. The item size
// is read through fManager, which therefore has to be declared before fItemSize in the class.
TQZCustomTypedList::TQZCustomTypedList(TQZDataType dataType, const TQZLocaleSettings* settings,
                                       bool forUniqueValues, IUnknown* owner)
    : TQZConfigPersistImplements(owner),
      fDataType(dataType),
      fManager(VariableManagerClass(dataType)),
      fItemSize(fManager->GetValueSize()),
      fForUniqueValues(forUniqueValues),
      fSettings(settings) {}

// Keeps the address of the caller's settings pointer and reads it on each use, so the list follows
// when the caller switches to other settings. That pointer variable must outlive the list.
TQZCustomTypedList::TQZCustomTypedList(TQZDataType dataType,
                                       const TQZLocaleSettings* const* settingsRef,
                                       bool forUniqueValues, IUnknown* owner)
    : TQZConfigPersistImplements(owner),
      fDataType(dataType),
      fManager(VariableManagerClass(dataType)),
      fItemSize(fManager->GetValueSize()),
      fForUniqueValues(forUniqueValues),
      fSettingsRef(settingsRef) {}

void TQZCustomTypedList::DoDispose() {
  ReleaseItems();
  TQZConfigPersistImplements::DoDispose();
}

// Finalizes up to the capacity, not the count, because spare slots are constructed too. Dropping
// the block alone would not end managed items such as strings. An item size of 0 means that there
// is no block to walk.
void TQZCustomTypedList::ReleaseItems() noexcept {
  if (fItemSize > 0 && fManager->IsManaged())
    for (int64_t i = 0; i < fCapacity; ++i) fManager->FinalizeValue(At(i));
  fItems.reset();
  fCapacity = 0;
  fCount = 0;
  fSortIndex.SetLength(0);
}

// Directly given settings win over the indirect ones. The result can be null, so callers must pass
// it on without dereferencing it unchecked.
const TQZLocaleSettings* TQZCustomTypedList::EffectiveSettings() const noexcept {
  if (fSettings) return fSettings;
  return fSettingsRef ? *fSettingsRef : nullptr;
}

// A list for unique values compares without locale settings when the settings ask for binary
// comparison. Sorting and searching both get their settings here, which keeps them in the same
// order; a binary search over an index sorted by another rule would miss items.
const TQZLocaleSettings* TQZCustomTypedList::CompareSettings() const noexcept {
  const TQZLocaleSettings* ls = EffectiveSettings();
  if (ls && fForUniqueValues && ls->BinaryCmpUniqValues) return nullptr;
  return ls;
}

void TQZCustomTypedList::CheckItems(int64_t index) const {
  if (index < 0 || index >= fCount)
    CreateIndexError64(this, "Items", index, 0, fCount - 1)->Raise();
}

// Every slot of the capacity is constructed; the slots from Count on hold the zero value.
void TQZCustomTypedList::SetCapacity(int64_t newCapacity) {
  if (newCapacity < 0) newCapacity = 0;
  // Shrinking below the count goes through SetCount first, so the surplus items are cleared and
  // the change is announced. SetCount does not come back here when it shrinks.
  if (newCapacity < fCount) SetCount(newCapacity);
  if (newCapacity == fCapacity) return;
  // The new block is filled before the old one is touched, so a failed allocation leaves the old
  // block in place. Going from capacity 4 to 8 with 3 items constructs 8 slots, copies 3 and then
  // finalizes all 4 old ones.
  std::unique_ptr<Slot[]> items;
  if (fItemSize > 0 && newCapacity > 0) {
    items = std::make_unique<Slot[]>(static_cast<size_t>(newCapacity * fItemSize));
    for (int64_t i = 0; i < newCapacity; ++i) fManager->InitValue(items.get() + i * fItemSize);
    for (int64_t i = 0; i < fCount; ++i) fManager->CopyValue(items.get() + i * fItemSize, At(i));
  }
  if (fItemSize > 0 && fManager->IsManaged())
    for (int64_t i = 0; i < fCapacity; ++i) fManager->FinalizeValue(At(i));
  fItems = std::move(items);
  fCapacity = newCapacity;
}

// Reserves GrowDelta(n) slots beyond the n needed, so that adding items one at a time does not
// have to reallocate at each step.
void TQZCustomTypedList::Grow(int64_t n) { SetCapacity(n + GrowDelta(n)); }

// Slots given up are cleared, because a later growth within the capacity exposes them again
// without initializing them. With capacity 8, going from 5 items to 2 clears slots 2 to 4, and
// going back to 4 shows two zero items. An unchanged count returns early without a change notice.
void TQZCustomTypedList::SetCount(int64_t n) {
  if (n < 0) n = 0;
  if (n == fCount) return;
  if (n < fCount) {
    if (fItemSize > 0)
      for (int64_t i = n; i < fCount; ++i) fManager->ClearValue(At(i));
  } else if (n > fCapacity) {
    Grow(n);
  }
  fCount = n;
  ItemsChanged();
}

// Sets a promise and does not sort: the caller must already hold the items in ascending order by
// the list's own comparison. With 5, 1, 3 marked as sorted, a search for 5 compares with the last
// item, 3, and reports a miss.
void TQZCustomTypedList::SetSorted(bool value) {
  if (fSorted != value) ItemsChanged();
  fSorted = value;
}

// An index equal to the count is allowed and appends. Items move up from the end, so that each is
// copied before its slot is overwritten. Inserting at 1 into a, b, c copies c to 3 and b to 2,
// then clears slot 1 for the new zero item.
void TQZCustomTypedList::Insert(int64_t index) {
  if (index < 0 || index > fCount) CreateIndexError64(this, "Items", index, 0, fCount)->Raise();
  SetCount(fCount + 1);
  if (fItemSize == 0) return;
  for (int64_t i = fCount - 1; i > index; --i) fManager->CopyValue(At(i), At(i - 1));
  fManager->ClearValue(At(index));
}

// After the shift the last item exists twice, so its old slot is cleared to keep the slots past
// the count at zero. The count can then be lowered directly, without SetCount.
void TQZCustomTypedList::Delete(int64_t index) {
  CheckItems(index);
  if (fItemSize > 0) {
    for (int64_t i = index; i + 1 < fCount; ++i) fManager->CopyValue(At(i), At(i + 1));
    fManager->ClearValue(At(fCount - 1));
  }
  --fCount;
  ItemsChanged();
}

// Does nothing, without an error, when the source is this list or has another data type or item
// size. The items, the sorted flag and the sort index are taken over; the settings and the
// unique-values flag stay this list's own.
void TQZCustomTypedList::Assign(const TQZCustomTypedList& source) {
  if (&source == this || source.fDataType != fDataType || source.fItemSize != fItemSize) return;
  SetCount(source.fCount);
  for (int64_t i = 0; i < fCount && fItemSize > 0; ++i) fManager->CopyValue(At(i), source.At(i));
  fSorted = source.fSorted;
  fSortIndex = source.fSortIndex;
}

// ---- reads ----

bool TQZCustomTypedList::IsNull(int64_t index) const {
  // Only a list without a type and a variant list can hold nulls. A zero item of another type,
  // such as an empty string or 0, is a real value.
  CheckItems(index);
  if (fDataType == dtNone) return true;
  if (fDataType == dtVariant) return static_cast<const Variant*>(At(index))->IsNullOrEmpty();
  return false;
}

bool TQZCustomTypedList::AsBoolean(int64_t index) const {
  CheckItems(index);
  return fManager->GetAsBoolean(At(index));
}
double TQZCustomTypedList::AsDateTime(int64_t index) const {
  CheckItems(index);
  return fManager->GetAsDateTime(At(index));
}
double TQZCustomTypedList::AsFloat(int64_t index) const {
  CheckItems(index);
  return fManager->GetAsFloat(At(index));
}
int64_t TQZCustomTypedList::AsInteger(int64_t index) const {
  CheckItems(index);
  return fManager->GetAsInteger(At(index));
}
std::string TQZCustomTypedList::AsString(int64_t index) const {
  CheckItems(index);
  return fManager->GetAsString(At(index), EffectiveSettings());
}
Variant TQZCustomTypedList::AsVariant(int64_t index) const {
  CheckItems(index);
  if (fDataType == dtNone) return Variant::Null();
  return fManager->GetAsVariant(At(index), EffectiveSettings());
}

// The GetValue methods return false for a null item and leave the output untouched. An index out
// of range still raises an error, through the check inside IsNull.
bool TQZCustomTypedList::GetValueAsBoolean(int64_t index, bool& value) const {
  if (IsNull(index)) return false;
  value = AsBoolean(index);
  return true;
}
bool TQZCustomTypedList::GetValueAsDateTime(int64_t index, double& value) const {
  if (IsNull(index)) return false;
  value = AsDateTime(index);
  return true;
}
bool TQZCustomTypedList::GetValueAsFloat(int64_t index, double& value) const {
  if (IsNull(index)) return false;
  value = AsFloat(index);
  return true;
}
bool TQZCustomTypedList::GetValueAsInteger(int64_t index, int64_t& value) const {
  if (IsNull(index)) return false;
  value = AsInteger(index);
  return true;
}
bool TQZCustomTypedList::GetValueAsString(int64_t index, std::string& value) const {
  if (IsNull(index)) return false;
  value = AsString(index);
  return true;
}

// ---- writes ----

void TQZCustomTypedList::SetAsBoolean(int64_t index, bool v) {
  // A list with item size 0 checks the index and then ignores the write. The change notice comes
  // after the conversion, so an exception from the manager skips it. The other setters follow the
  // same pattern.
  CheckItems(index);
  if (fItemSize == 0) return;
  fManager->SetAsBoolean(At(index), v);
  ItemsChanged();
}
void TQZCustomTypedList::SetAsDateTime(int64_t index, double v) {
  CheckItems(index);
  if (fItemSize == 0) return;
  fManager->SetAsDateTime(At(index), v);
  ItemsChanged();
}
void TQZCustomTypedList::SetAsFloat(int64_t index, double v) {
  CheckItems(index);
  if (fItemSize == 0) return;
  fManager->SetAsFloat(At(index), v);
  ItemsChanged();
}
void TQZCustomTypedList::SetAsInteger(int64_t index, int64_t v) {
  CheckItems(index);
  if (fItemSize == 0) return;
  fManager->SetAsInteger(At(index), v);
  ItemsChanged();
}
void TQZCustomTypedList::SetAsString(int64_t index, std::string_view v) {
  CheckItems(index);
  if (fItemSize == 0) return;
  fManager->SetAsString(At(index), v, EffectiveSettings());
  ItemsChanged();
}
void TQZCustomTypedList::SetAsVariant(int64_t index, const Variant& v) {
  CheckItems(index);
  if (fItemSize == 0) return;
  fManager->SetAsVariant(At(index), v, EffectiveSettings());
  ItemsChanged();
}

void TQZCustomTypedList::SetItemFromList(int64_t index, const TQZCustomTypedList& other,
                                         int64_t j) {
  CheckItems(index);
  other.CheckItems(j);
  if (fItemSize == 0) return;
  // Lists of the same type copy the item directly, which avoids a round trip through Variant and
  // its conversions. Copying an item onto itself is skipped.
  if (other.fDataType == fDataType) {
    if (&other != this || index != j) fManager->CopyValue(At(index), other.At(j));
    ItemsChanged();
    return;
  }
  SetAsVariant(index, other.AsVariant(j));
}

bool TQZCustomTypedList::FormatItem(std::string& text, int64_t index,
                                    std::string_view format) const {
  CheckItems(index);
  // Binds the list and one index into the single-value interface that FormatDisplayText reads
  // from. It holds a reference to the list and is meant to live only for that call.
  struct TItem {
    const TQZCustomTypedList& List;
    int64_t Index;
    bool GetValueAsBoolean(bool& v) const { return List.GetValueAsBoolean(Index, v); }
    bool GetValueAsDateTime(double& v) const { return List.GetValueAsDateTime(Index, v); }
    bool GetValueAsFloat(double& v) const { return List.GetValueAsFloat(Index, v); }
    bool GetValueAsInteger(int64_t& v) const { return List.GetValueAsInteger(Index, v); }
    bool GetValueAsString(std::string& v) const { return List.GetValueAsString(Index, v); }
    Variant AsVariant() const { return List.AsVariant(Index); }
  };
  return FormatDisplayText(fDataType, TItem{*this, index}, format, EffectiveSettings(), text);
}

// ---- searches ----

int TQZCustomTypedList::CompareWithItem(const void* key, int64_t index) const {
  // The sign is that of the key against the item: negative when the key sorts before it. Items of
  // size 0 all count as equal.
  if (fItemSize == 0) return 0;
  return fManager->CompareValues(key, At(index), CompareSettings());
}

bool TQZCustomTypedList::LinearSearch(const void* key, int64_t& index) const {
  for (int64_t i = 0; i < fCount; ++i) {
    if (CompareWithItem(key, i) == 0) {
      index = i;
      return true;
    }
  }
  index = fCount;
  return false;
}

// The order array maps sorted positions to list positions; null means that the list itself is in
// order. A hit returns a sorted position, which the caller must still map, and a miss returns the
// insertion point. Among equal items any one may be hit: for 20 in 10, 20, 20 it is the last.
bool TQZCustomTypedList::BinarySearch(const void* key, int64_t n, const int64_t* order,
                                      int64_t& index) const {
  auto item = [order](int64_t k) { return order ? order[k] : k; };
  if (n == 0) {
    index = 0;
    return false;
  }
  // Both ends are tried first, so a key outside the range is settled in at most two comparisons. A
  // single item is also settled here, because both checks look at it.
  int c = CompareWithItem(key, item(n - 1));
  if (c == 0) {
    index = n - 1;
    return true;
  }
  if (c > 0) {
    index = n;
    return false;
  }
  c = CompareWithItem(key, item(0));
  if (c == 0) {
    index = 0;
    return true;
  }
  if (c < 0) {
    index = 0;
    return false;
  }
  // The key lies strictly between the items at lo and hi throughout. For 25 in 10, 20, 30, 40 the
  // bounds go from 0 and 3 to 1 and 3, then to 1 and 2, and the insertion point is 2.
  int64_t lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    c = CompareWithItem(key, item(mid));
    if (c == 0) {
      index = mid;
      return true;
    }
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  index = hi;
  return false;
}

const TArray<int64_t>& TQZCustomTypedList::SearchOrder() const {
  // The index counts as current when its length equals the count, so a write that keeps the count
  // has to empty the index, or searches would use a stale order. Since a const search may rebuild
  // it here, searching is not purely a read of the object.
  if (fSortIndex.Length() != fCount) {
    auto compare = [](void* context, int64_t i, int64_t j) -> int32_t {
      auto* self = static_cast<const TQZCustomTypedList*>(context);
      return self->CompareWithItem(self->At(i), j);
    };
    MergeSortIndexCompare(const_cast<TQZCustomTypedList*>(this), fCount, compare, fSortIndex);
  }
  return fSortIndex;
}

// Unsorted strings and variants are searched through the sort index, other unsorted types by
// scanning. For "b", "a" the order is 1, 0, so a hit for "b" at sorted position 1 is mapped back
// to item 0. A miss is not mapped: it stays an insertion point in sorted order, or the count after
// a scan.
bool TQZCustomTypedList::FindKey(const void* key, int64_t& index) const {
  if (fDataType == dtString || fDataType == dtVariant) {
    if (fSorted) return BinarySearch(key, fCount, nullptr, index);
    const TArray<int64_t>& order = SearchOrder();
    const bool found = BinarySearch(key, fCount, order.Data(), index);
    if (found) index = order.Data()[index];
    return found;
  }
  if (fSorted) return BinarySearch(key, fCount, nullptr, index);
  return LinearSearch(key, index);
}

bool TQZCustomTypedList::FindVariantKey(const Variant& v, int64_t& index) const {
  // A null key gives -2 and never reaches the comparison, so null items of a variant list are not
  // found this way.
  if (v.IsNullOrEmpty()) {
    index = -2;
    return false;
  }
  if (fDataType == dtNone) {
    index = -1;
    return false;
  }
  if (fDataType == dtVariant) return FindKey(&v, index);
  // The key is converted to the list's type in a temporary slot, since the comparison expects both
  // sides in the stored form. A variant list skips this and compares the caller's value directly.
  KeySlot key(fManager);
  fManager->SetAsVariant(key.get(), v, EffectiveSettings());
  return FindKey(key.get(), index);
}

bool TQZCustomTypedList::FindVariant(const Variant& v, int64_t& index) const {
  return FindVariantKey(v, index);
}

bool TQZCustomTypedList::FindValue(IQZValue* value, int64_t& index) const {
  if (!value || value->get_IsNull()) {
    index = -2;
    return false;
  }
  return FindVariantKey(value->get_AsVariant(), index);
}

bool TQZCustomTypedList::FindBool(bool v, int64_t& index) const {
  if (fDataType != dtBoolean) return FindVariantKey(Variant(v), index);
  // FindKey takes an untyped pointer, so the key must have exactly the stored layout: one byte of
  // 0 or 1 for a boolean, an int64_t or a double for the numeric types.
  const uint8_t key = v ? 1 : 0;
  return FindKey(&key, index);
}

bool TQZCustomTypedList::FindDateTime(double v, int64_t& index) const {
  if (fDataType != dtDateTime) return FindVariantKey(Variant::Date(v), index);
  return FindKey(&v, index);
}

bool TQZCustomTypedList::FindFloat(double v, int64_t& index) const {
  if (fDataType != dtFloat) return FindVariantKey(Variant(v), index);
  // A NaN real is the null of the real list.
  if (std::isnan(v)) {
    // Returns -2 as for other null keys. NaN has no place in an ordering, so it must not reach the
    // binary search.
    index = -2;
    return false;
  }
  return FindKey(&v, index);
}

bool TQZCustomTypedList::FindInt(int64_t v, int64_t& index) const {
  if (fDataType != dtInteger) return FindVariantKey(Variant(v), index);
  return FindKey(&v, index);
}

bool TQZCustomTypedList::FindStr(std::string_view v, int64_t& index) const {
  if (fDataType != dtString) return FindVariantKey(Variant(v), index);
  // The items are std::string objects, so the view has to be copied into one before its address
  // can serve as a key.
  const std::string key(v);
  return FindKey(&key, index);
}

namespace {
// Turns a search result into a plain index. A miss becomes -1, which hides the insertion point:
// the miss at 2 in the example above gives -1. The -2 of a null key passes through.
int64_t FoundIndex(bool found, int64_t index) { return found ? index : (index == -2 ? -2 : -1); }
}  // namespace

int64_t TQZCustomTypedList::IndexOfBool(bool v) const {
  int64_t i = 0;
  const bool found = FindBool(v, i);
  return FoundIndex(found, i);
}
int64_t TQZCustomTypedList::IndexOfDateTime(double v) const {
  int64_t i = 0;
  const bool found = FindDateTime(v, i);
  return FoundIndex(found, i);
}
int64_t TQZCustomTypedList::IndexOfFloat(double v) const {
  int64_t i = 0;
  const bool found = FindFloat(v, i);
  return FoundIndex(found, i);
}
int64_t TQZCustomTypedList::IndexOfInt(int64_t v) const {
  int64_t i = 0;
  const bool found = FindInt(v, i);
  return FoundIndex(found, i);
}
int64_t TQZCustomTypedList::IndexOfStr(std::string_view v) const {
  int64_t i = 0;
  const bool found = FindStr(v, i);
  return FoundIndex(found, i);
}
int64_t TQZCustomTypedList::IndexOfVariant(const Variant& v) const {
  int64_t i = 0;
  const bool found = FindVariant(v, i);
  return FoundIndex(found, i);
}

int64_t TQZCustomTypedList::IndexOfValue(IQZValue* value) const {
  int64_t i = 0;
  const bool found = FindValue(value, i);
  return FoundIndex(found, i);
}

int64_t TQZCustomTypedList::IndexOfItem(const TQZCustomTypedList& other, int64_t j) const {
  if (other.IsNull(j)) return -2;
  // With equal types the other list's slot serves as the key without conversion. When the other
  // list is this one, the result is the position of an equal item, not necessarily j.
  if (other.fDataType == fDataType && fItemSize > 0) {
    int64_t i = 0;
    const bool found = FindKey(other.At(j), i);
    return found ? i : -1;
  }
  return IndexOfVariant(other.AsVariant(j));
}

int64_t TQZCustomTypedList::IndexOfItem(IQZValues* values, int64_t index) {
  if (!values || values->IsNull(index)) return -2;
  return IndexOfVariant(values->AsVariant(index));
}

// ---- configuration ----

// One table a data type: the same lines, the items of the class's data type.
#define QZ_TYPED_LIST_PROPERTIES(Cls, DT)                                                         \
  QZ_PUBLISHED_PROPERTIES(                                                                        \
      Cls,                                                                                        \
      Prop<&TQZCustomTypedList::get_Sorted, &TQZCustomTypedList::SetSorted>("Sorted")             \
          .AbsentMeansDefault()                                                                   \
          .Caption("Отсортированный"),                                                            \
      ItemCount<&TQZCustomTypedList::StoredItems>("Count").Caption("Количество"),                 \
      TypedItems<DT, &TQZCustomTypedList::StoredItems, &TQZCustomTypedList::AdoptItems, "Count">( \
          "I")                                                                                    \
          .Caption("Элемент"))

// The data type given here must agree with the class chosen for it in ConfigSchemeType and
// NewTypedList, because it decides how the loaded items are laid out.
QZ_TYPED_LIST_PROPERTIES(TQZNoneTypedList, dtNone)
QZ_TYPED_LIST_PROPERTIES(TQZBooleanTypedList, dtBoolean)
QZ_TYPED_LIST_PROPERTIES(TQZDateTimeTypedList, dtDateTime)
QZ_TYPED_LIST_PROPERTIES(TQZFloatTypedList, dtFloat)
QZ_TYPED_LIST_PROPERTIES(TQZIntegerTypedList, dtInteger)
QZ_TYPED_LIST_PROPERTIES(TQZStringTypedList, dtString)
QZ_TYPED_LIST_PROPERTIES(TQZVariantTypedList, dtVariant)

#undef QZ_TYPED_LIST_PROPERTIES

// A document names the list's class as the type of its element, and loading looks that name
// up in the global scheme.
void RegisterTypedLists() {
  // Has to run before a document containing these lists is loaded.
  RegisterPublishedClasses<TQZNoneTypedList, TQZBooleanTypedList, TQZDateTimeTypedList,
                           TQZFloatTypedList, TQZIntegerTypedList, TQZStringTypedList,
                           TQZVariantTypedList>();
}

Ref<IQZConfigSchemeType> TQZCustomTypedList::ConfigSchemeType(TQZDataType dataType) {
  // A data type not named here falls to the list without a type and raises no error, so a new type
  // needs its own case here and in NewTypedList.
  switch (dataType) {
    case dtBoolean:
      return TQZBooleanTypedList::PublishedSchemeType();
    case dtDateTime:
      return TQZDateTimeTypedList::PublishedSchemeType();
    case dtFloat:
      return TQZFloatTypedList::PublishedSchemeType();
    case dtInteger:
      return TQZIntegerTypedList::PublishedSchemeType();
    case dtString:
      return TQZStringTypedList::PublishedSchemeType();
    case dtVariant:
      return TQZVariantTypedList::PublishedSchemeType();
    default:
      return TQZNoneTypedList::PublishedSchemeType();
  }
}

// Takes over the loaded block without copying. Its slots must be constructed items of this list's
// type, because they are later finalized by this list's manager. The count is read before Release
// gives the block away. The sort index was emptied with the old items, so the next indexed search
// sorts again.
void TQZCustomTypedList::AdoptItems(TQZTypedItems&& items) noexcept {
  ReleaseItems();
  fCount = items.Count();
  fCapacity = fCount;
  fItems = items.Release();
}

// Creates the list class that matches the data type, with fixed settings that the caller must keep
// alive. Data types without a case give the list without a type.
TQZCustomTypedList* NewTypedList(TQZDataType dataType, const TQZLocaleSettings* settings,
                                 bool forUniqueValues) {
  switch (dataType) {
    case dtBoolean:
      return New<TQZBooleanTypedList>(settings, forUniqueValues);
    case dtDateTime:
      return New<TQZDateTimeTypedList>(settings, forUniqueValues);
    case dtFloat:
      return New<TQZFloatTypedList>(settings, forUniqueValues);
    case dtInteger:
      return New<TQZIntegerTypedList>(settings, forUniqueValues);
    case dtString:
      return New<TQZStringTypedList>(settings, forUniqueValues);
    case dtVariant:
      return New<TQZVariantTypedList>(settings, forUniqueValues);
    default:
      return New<TQZNoneTypedList>(settings, forUniqueValues);
  }
}

}  // namespace qz
