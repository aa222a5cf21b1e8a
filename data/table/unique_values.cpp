/*
 * Keeps a set of distinct values in a sorted typed list, with the null held apart as a flag, and
 * builds such lists in bulk through AVL trees. Callers use indexes that may be shifted to make
 * room for the null; ToPosition and MapFound translate between these and list positions. Single
 * edits search the list, insert or delete, then tell the followers found among the extensions, and
 * whole replacements are built aside and swapped in. The builders collect values in a tree ordered
 * like the target list and write them out in one pass in Finish.
 */
#include "data/table/unique_values.h"

#include <cmath>
#include <utility>

#include "config/published_class_options.h"
#include "config/published_props.h"
#include "config/scheme_model.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/locale_settings.h"
#include "core/threads/execution_context.h"
#include "core/values/enum_registry.h"
#include "data/extensions/extensions.h"

namespace qz {

namespace {

TQZSchemeTypeCell gSchemeCell;

// The stored form of a list's extensions.
TQZExtensionListScheme& ExtensionListScheme() {
  // Created on the first call and shared afterwards, so saving, loading and the published
  // "Extensions" type all refer to one scheme object.
  static TQZExtensionListScheme scheme("TQZUniqueValuesExtensionsEx");
  return scheme;
}

// A new, creator-owned list of the data type's class reading its settings through settingsRef;
// nil for dtNone.
TQZCustomTypedList* NewListWithRef(TQZDataType dataType,
                                   const TQZLocaleSettings* const* settingsRef,
                                   bool forUniqueValues) {
  switch (dataType) {
    case dtBoolean:
      return New<TQZBooleanTypedList>(settingsRef, forUniqueValues);
    case dtDateTime:
      return New<TQZDateTimeTypedList>(settingsRef, forUniqueValues);
    case dtFloat:
      return New<TQZFloatTypedList>(settingsRef, forUniqueValues);
    case dtInteger:
      return New<TQZIntegerTypedList>(settingsRef, forUniqueValues);
    case dtString:
      return New<TQZStringTypedList>(settingsRef, forUniqueValues);
    case dtVariant:
      return New<TQZVariantTypedList>(settingsRef, forUniqueValues);
    default:
      return nullptr;
  }
}

// Dates go through Variant::Date, so they stay distinct from a plain double of the same number.
// Only the four fixed-size types carry a value here; a record of another type gives a null
// variant.
Variant RecordToVariant(const TQZTypedRecord& r) {
  switch (r.DataType) {
    case dtBoolean:
      return Variant(r.AsBoolean);
    case dtDateTime:
      return Variant::Date(r.AsDateTime);
    case dtFloat:
      return Variant(r.AsFloat);
    case dtInteger:
      return Variant(r.AsInteger);
    default:
      return Variant::Null();
  }
}

// The insertion position of a non-null value in a sorted list, or its position when found.
bool FindSorted(const TQZCustomTypedList& list, const Variant& value, int64_t& pos) {
  return list.FindVariant(value, pos);
}

// Inserts value at pos; a failed conversion takes the slot out again.
void InsertAt(TQZCustomTypedList& list, int64_t pos, const Variant& value) {
  // The slot exists before the value is converted, so without the rollback below a text that
  // cannot be converted would leave an extra item in a sorted list.
  list.Insert(pos);
  try {
    list.SetAsVariant(pos, value);
  } catch (...) {
    list.Delete(pos);
    throw;
  }
}

// Puts the non-null items of source into dest (sorted) in dest's order; items equal under
// dest's comparison are kept once.
void InsertAllSorted(TQZCustomTypedList& dest, const TQZCustomTypedList& source) {
  const int64_t n = source.get_Count();
  // Room for the worst case of no duplicates: 3 items plus 5 from the source reserves 8, even if
  // fewer end up inserted.
  dest.SetCapacity(dest.get_Count() + n);
  for (int64_t i = 0; i < n; ++i) {
    const Variant value = source.AsVariant(i);
    int64_t pos = 0;
    // The search must run right before the insert, as it is what sets pos. With 1 and 3 in dest,
    // the value 2 is not found, pos becomes 1 and the result is 1, 2, 3.
    if (!value.IsNullOrEmpty() && !FindSorted(dest, value, pos)) InsertAt(dest, pos, value);
  }
}

}  // namespace

void RegisterUniqueValues() {
  RegisterTypedLists();  // the types of the "Values" element
  RegisterPublishedClass<TQZUniqueValues>();
}

// ---------------------------------------------------------------------------------------
// TQZUniqueValues

TQZUniqueValues::TQZUniqueValues(IUnknown* owner, const TQZLocaleSettings* const* settingsRef,
                                 IUnknown* behaviorsOwner, uint8_t listOptions)
    : TQZConfigPersistImplements(owner),
      fSettingsRef(settingsRef),
      fBehaviorsOwner(behaviorsOwner),
      fListOptions(listOptions) {}

// Disposal may already have dropped the extensions; DropExtensions leaves a null pointer behind,
// so the second call releases nothing.
TQZUniqueValues::~TQZUniqueValues() { DropExtensions(); }

void TQZUniqueValues::DoDispose() {
  DropExtensions();
  TQZConfigPersistImplements::DoDispose();
}

// The list is marked sorted while still empty, because every later insert relies on a sorted
// search for its position. For dtNone the result is empty, and callers must test it. Any nonzero
// list option turns on the unique-values mode of the list.
Owned<TQZCustomTypedList> TQZUniqueValues::NewList(TQZDataType dataType) const {
  Owned<TQZCustomTypedList> list(NewListWithRef(dataType, fSettingsRef, fListOptions != 0));
  if (list) list->SetSorted(true);
  return list;
}

void TQZUniqueValues::SetValues(Owned<TQZCustomTypedList> list) noexcept {
  fValues = std::move(list);
}

// Translates a list search result into an index of this set. A position of 0 or more is shifted
// past the null; -2 stands for a null probe and gives 0 when the null counts as a value, -2 when
// it exists beside the values, and -1 when there is none. Everything else is "not found", -1.
int64_t TQZUniqueValues::MapFound(int64_t listIndex) const noexcept {
  if (listIndex >= 0) return FromPosition(listIndex);
  if (listIndex == -2) return fNullExists ? (fNullAsValue ? 0 : -2) : -1;
  return -1;
}

// The inverse of FromPosition, with a range check. With a null shift of 1, index 0 gives -1,
// meaning the null, and index 3 gives list position 2. An empty set raises for any index. A result
// of 0 or more also implies that fValues exists, which is why the readers below use it without a
// test.
int64_t TQZUniqueValues::ToPosition(int64_t index) const {
  const int64_t count = (fValues ? fValues->get_Count() : 0) + NullShift();
  if (index < 0 || index >= count) CreateIndexError64(this, "Index", index, 0, count - 1)->Raise();
  return index - NullShift();
}

// ---- IQZValues ----

int64_t TQZUniqueValues::get_Count() { return get_ValueCount() + NullShift(); }

TQZDataType TQZUniqueValues::get_DataType() { return fValues ? fValues->get_DataType() : dtNone; }

bool TQZUniqueValues::GetValueAsBoolean(int64_t index, bool& value) {
  const int64_t p = ToPosition(index);
  // For the null this answers false and does not touch value; the caller's variable keeps what it
  // held. The other GetValueAs methods do the same.
  return p >= 0 && fValues->GetValueAsBoolean(p, value);
}
bool TQZUniqueValues::GetValueAsDateTime(int64_t index, double& value) {
  const int64_t p = ToPosition(index);
  return p >= 0 && fValues->GetValueAsDateTime(p, value);
}
bool TQZUniqueValues::GetValueAsFloat(int64_t index, double& value) {
  const int64_t p = ToPosition(index);
  return p >= 0 && fValues->GetValueAsFloat(p, value);
}
bool TQZUniqueValues::GetValueAsInteger(int64_t index, int64_t& value) {
  const int64_t p = ToPosition(index);
  return p >= 0 && fValues->GetValueAsInteger(p, value);
}
bool TQZUniqueValues::GetValueAsString(int64_t index, std::string& value) {
  const int64_t p = ToPosition(index);
  return p >= 0 && fValues->GetValueAsString(p, value);
}
Variant TQZUniqueValues::AsVariant(int64_t index) {
  const int64_t p = ToPosition(index);
  return p >= 0 ? fValues->AsVariant(p) : Variant::Null();
}
bool TQZUniqueValues::IsNull(int64_t index) {
  const int64_t p = ToPosition(index);
  return p < 0 || fValues->IsNull(p);
}
bool TQZUniqueValues::AsBoolean(int64_t index) {
  const int64_t p = ToPosition(index);
  return p >= 0 && fValues->AsBoolean(p);
}
double TQZUniqueValues::AsDateTime(int64_t index) {
  const int64_t p = ToPosition(index);
  // The plain reads give 0.0, 0, false or an empty string for the null, so a caller that must tell
  // it from a stored zero has to ask IsNull.
  return p >= 0 ? fValues->AsDateTime(p) : 0.0;
}
double TQZUniqueValues::AsFloat(int64_t index) {
  const int64_t p = ToPosition(index);
  return p >= 0 ? fValues->AsFloat(p) : 0.0;
}
int64_t TQZUniqueValues::AsInteger(int64_t index) {
  const int64_t p = ToPosition(index);
  return p >= 0 ? fValues->AsInteger(p) : 0;
}
std::string TQZUniqueValues::AsString(int64_t index) {
  const int64_t p = ToPosition(index);
  return p >= 0 ? fValues->AsString(p) : std::string();
}

// ---- IQZValuesEx ----
// A null probe answers by the null alone; a value is searched in the list (-1 without one).

int64_t TQZUniqueValues::IndexOfBool(bool v) {
  return fValues ? MapFound(fValues->IndexOfBool(v)) : -1;
}
int64_t TQZUniqueValues::IndexOfDateTime(double v) {
  return fValues ? MapFound(fValues->IndexOfDateTime(v)) : -1;
}
int64_t TQZUniqueValues::IndexOfFloat(double v) {
  if (!fValues) return -1;
  // NaN is one value of the set (before every number), not the null.
  const int64_t r = std::isnan(v) ? fValues->IndexOfVariant(Variant(v)) : fValues->IndexOfFloat(v);
  return MapFound(r);
}
int64_t TQZUniqueValues::IndexOfInt(int64_t v) {
  return fValues ? MapFound(fValues->IndexOfInt(v)) : -1;
}
int64_t TQZUniqueValues::IndexOfStr(std::string_view v) {
  return fValues ? MapFound(fValues->IndexOfStr(v)) : -1;
}
int64_t TQZUniqueValues::IndexOfVariant(const Variant& v) {
  // The null is not in the list, so this works even while there is no list at all.
  if (v.IsNullOrEmpty()) return MapFound(-2);
  return fValues ? MapFound(fValues->IndexOfVariant(v)) : -1;
}
int64_t TQZUniqueValues::IndexOfValue(IQZValue* v) {
  // A nil pointer counts as a null value here, as it does in the add, remove and exists methods.
  if (!v || v->get_IsNull()) return MapFound(-2);
  return IndexOfVariant(v->get_AsVariant());
}
int64_t TQZUniqueValues::IndexOfItem(IQZValues* values, int64_t index) {
  if (!values || values->IsNull(index)) return MapFound(-2);
  return IndexOfVariant(values->AsVariant(index));
}

bool TQZUniqueValues::ExistsBool(bool v) { return IndexOfBool(v) >= 0; }
bool TQZUniqueValues::ExistsDateTime(double v) { return IndexOfDateTime(v) >= 0; }
bool TQZUniqueValues::ExistsFloat(double v) { return IndexOfFloat(v) >= 0; }
bool TQZUniqueValues::ExistsInt(int64_t v) { return IndexOfInt(v) >= 0; }
bool TQZUniqueValues::ExistsStr(std::string_view v) { return IndexOfStr(v) >= 0; }
bool TQZUniqueValues::ExistsVariant(const Variant& v) {
  // The null needs its own test: when it is not counted as a value its index is -2, which the
  // comparison with 0 below would take for absent.
  if (v.IsNullOrEmpty()) return fNullExists;
  return IndexOfVariant(v) >= 0;
}
bool TQZUniqueValues::ExistsValue(IQZValue* v) {
  if (!v || v->get_IsNull()) return fNullExists;
  return IndexOfValue(v) >= 0;
}
bool TQZUniqueValues::ExistsItem(IQZValues* values, int64_t index) {
  if (!values || values->IsNull(index)) return fNullExists;
  return IndexOfItem(values, index) >= 0;
}

int64_t TQZUniqueValues::IndexOfRecord(const TQZTypedRecord& value, bool isNull) {
  if (isNull) return MapFound(-2);
  // The record is searched as a variant, so a record of another type than the list's goes through
  // the same search as any variant.
  return IndexOfVariant(RecordToVariant(value));
}

// ---- IQZUniqueValues ----

int64_t TQZUniqueValues::get_ValueCount() { return fValues ? fValues->get_Count() : 0; }

// A null alone makes the set non-empty, although get_ValueCount is 0 then.
bool TQZUniqueValues::get_IsEmpty() { return !fNullExists && get_ValueCount() == 0; }

// Compares contents, not order, since the other set may sort under different settings. Neither
// side holds duplicates, so with equal counts it is enough that each value here exists there: 1,
// 2, 3 against 1, 2, 4 fails at 3. Whether nulls are allowed or counted as a value plays no part.
bool TQZUniqueValues::EqualTo(IQZUniqueValues* other) {
  if (!other) return false;
  if (other->get_DataType() != get_DataType() || other->get_NullExists() != fNullExists ||
      other->get_ValueCount() != get_ValueCount())
    return false;
  const int64_t n = get_ValueCount();
  for (int64_t p = 0; p < n; ++p) {
    if (!other->ExistsVariant(fValues->AsVariant(p))) return false;
  }
  return true;
}

Ref<IQZExtensions> TQZUniqueValues::get_Extensions() {
  // Once built, the extensions are answered from the atomic pointer alone. The acquire order makes
  // the finished object visible to a thread that sees the pointer.
  if (IQZExtensions* list = fExtensions.load(std::memory_order_acquire)) return Ref(list);
  // Keeps a reference to each vendor while BuildExtensions works with the raw pointers collected
  // below.
  std::vector<Ref<IQZExtensionVendor>> held;
  GetExtensionVendors(held);
  std::vector<IQZExtensionVendor*> vendors;
  for (const auto& v : held)
    if (v) vendors.push_back(v.get());
  BuildExtensions(true, ExtensionOwner(), vendors, nullptr, fExtensions, &ExtensionListScheme());
  return Ref(fExtensions.load(std::memory_order_acquire));
}

// The closure captures the access reference and not this object, so the extensions reach their
// owner through that reference instead of a direct pointer.
TQZExtensionOwnerProvider TQZUniqueValues::ExtensionOwner() {
  Ref<IQZUniqueValuesAccessReference> access = GetAccessReference();
  return [access]() -> Ref<IUnknown> { return access ? Ref<IUnknown>(access.get()) : nullptr; };
}

void TQZUniqueValues::GetExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) {
  // Vendors are optional: without an owner, or when the owner does not offer the behaviors
  // interface, the vector stays as it is and no error is raised.
  if (!fBehaviorsOwner) return;
  Ref<IQZUniqueValuesBehaviors> behaviors;
  if (fBehaviorsOwner->QueryInterface(IQZUniqueValuesBehaviors::IID, behaviors.put_void()) !=
          S_OK ||
      !behaviors)
    return;
  if (Ref<IQZExtensionVendors> list = behaviors->get_ExtensionVendors()) {
    for (int32_t i = 0, n = list->get_Count(); i < n; ++i) vendors.push_back(list->VendorAt(i));
  }
}

void TQZUniqueValues::DropExtensions() noexcept {
  // The exchange takes the pointer out in one step, so a repeated or concurrent call finds null
  // and the reference is released once.
  if (IQZExtensions* list = fExtensions.exchange(nullptr)) list->Release();
}

bool TQZUniqueValues::SaveExtensions(IQZConfigWriterElement* writer) {
  // Reads the pointer directly instead of calling get_Extensions, so saving does not build
  // extensions as a side effect.
  return SaveExtensionsElement(fExtensions.load(std::memory_order_acquire), writer, "Extensions");
}

void TQZUniqueValues::LoadExtensions(IQZConfigReaderElement* reader) {
  // get_Extensions is passed as a callable, which leaves it to the loading code whether the
  // extensions have to be built.
  LoadExtensionsElement(
      fExtensions, [this] { return get_Extensions(); },
      []() -> Ref<IQZExtensionVendorsLocator> { return ExtensionVendorsLocator(); },
      ExtensionOwner(), reader, "Extensions");
}

void TQZUniqueValues::CopyExtensions(IQZUniqueValues* source) {
  // The extensions stay this list's own (their owner is this list): the source's settings are
  // carried over through their stored form. A source without stored settings leaves the
  // defaults, built again on demand.
  Ref<IQZExtensions> from = source ? source->get_Extensions() : nullptr;
  Ref<IQZConfigSchemeType> type = ConfigSchemeType();
  // A scratch document with one "List" element of this class's type; the source's extensions are
  // written into it and read back into this list's own.
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("List", type.get()).get());
  Ref<IQZConfigWriterElement> root = doc->get_Elements()->Add("List", nullptr);
  SaveExtensionsElement(from.get(), root.get(), "Extensions");
  LoadExtensions(root.As<IQZConfigReaderElement>().get());
}

void TQZUniqueValues::SyncExtensions(TQZUniqueValues* other) {
  if (!other || other == this) return;
  TakeExtensionsByValue(other->UniqueValuesIntf());
}

// Must run after this list has its new values and null flags, since it looks up each source item
// here. With values a, b, c here and b, c, d in the source, from becomes -1, 0, 1 and the old
// count is 3.
void TQZUniqueValues::TakeExtensionsByValue(IQZUniqueValues* source) {
  // Where each of this list's values is in the source (-1: not there).
  const int64_t n = source ? source->get_Count() : 0, m = get_Count();
  std::vector<int64_t> from(static_cast<size_t>(m), -1);
  for (int64_t i = 0; i < n; ++i) {
    // The null too through this list's own index space (an order may put it anywhere).
    const int64_t j = IndexOfItem(source, i);
    // Drops source items not found here (-1) and a null kept beside the values (-2), neither of
    // which is an index into from.
    if (j >= 0 && j < m) from[static_cast<size_t>(j)] = i;
  }
  // The copied settings still count by the source's indexes; the followers are then given the map
  // to move them to this list's indexes, so the copy has to come first.
  CopyExtensions(source);
  ForEachFollower([&](TQZUniqueValuesFollower& follower) { follower.ValuesMapped(from, n); });
}

// Replays the move from the source's indexes to this list's as single removals and additions. With
// from -1, 0, 1 and an old count of 3, index 2 is removed (count 2) and index 0 is added (count
// 3), so what belonged to old 0 and 1 ends up at 1 and 2.
void TQZUniqueValuesFollower::ValuesMapped(std::span<const int64_t> from, int64_t oldCount) {
  std::vector<bool> kept(static_cast<size_t>(oldCount < 0 ? 0 : oldCount), false);
  bool ordered = true;
  int64_t last = -1;
  for (int64_t i : from) {
    if (i < 0 || i >= oldCount) continue;
    // Kept items must appear in strictly rising source order, because removals and additions alone
    // cannot express a swap.
    ordered = ordered && i > last;
    last = i;
    kept[static_cast<size_t>(i)] = true;
  }
  // After a reorder such as 1, 0 nothing can be kept: all old items are reported removed and all
  // new ones added.
  if (!ordered) kept.assign(kept.size(), false);
  int64_t count = oldCount;
  // Runs from the end so that a removal does not shift the indexes still to be reported. The count
  // passed is the one after that removal.
  for (int64_t i = oldCount - 1; i >= 0; --i)
    if (!kept[static_cast<size_t>(i)]) ValuesChanged(i, uvcRemoved, --count);
  // Runs upwards, so each index is already the final one when it is reported.
  for (size_t j = 0; j < from.size(); ++j)
    if (!ordered || from[j] < 0 || from[j] >= oldCount)
      ValuesChanged(static_cast<int64_t>(j), uvcAdded, ++count);
}

// ---- changes ----

int64_t TQZUniqueValues::AddNull(bool& existed, bool notify) {
  // Checked before existed or the flag is touched, so a refused null leaves the set unchanged.
  if (!fAllowNulls) CreateSenderError(this, SUniqueValuesNullForbidden.Text())->Raise();
  existed = fNullExists;
  const int64_t index = fNullAsValue ? 0 : -2;
  if (!existed) {
    // Set before the followers are told, because the count they receive is computed from the
    // current state.
    fNullExists = true;
    TellFollowers(index, uvcAdded);
    if (notify) Changed(index, uvcAdded);
  }
  return index;
}

int64_t TQZUniqueValues::AddNonNull(const Variant& value, bool& existed, bool notify) {
  existed = false;
  // A set of type dtNone has no list and cannot take a value; -1 tells the caller so, with existed
  // false.
  if (!fValues) return -1;
  int64_t pos = 0;
  // A value already present is not written again and nobody is notified; the caller gets its index
  // and existed set to true.
  if (FindSorted(*fValues, value, pos)) {
    existed = true;
    return FromPosition(pos);
  }
  // If the conversion raises here, the slot is taken out again and no notification goes out. With
  // a null shift of 1 and values 10 and 30, adding 20 inserts at position 1 and returns index 2.
  InsertAt(*fValues, pos, value);
  const int64_t index = FromPosition(pos);
  // Followers are told regardless of notify, since what they keep for each index must move with
  // the list; notify governs only Changed.
  TellFollowers(index, uvcAdded);
  if (notify) Changed(index, uvcAdded);
  return index;
}

int64_t TQZUniqueValues::AddValueRecord(const TQZTypedRecord& value, bool isNull, bool& existed,
                                        bool notify) {
  if (isNull) return AddNull(existed, notify);
  return AddNonNull(RecordToVariant(value), existed, notify);
}

int64_t TQZUniqueValues::AddVariantInternal(const Variant& value, bool& existed, bool notify) {
  if (value.IsNullOrEmpty()) return AddNull(existed, notify);
  return AddNonNull(value, existed, notify);
}

int64_t TQZUniqueValues::AddValueInternal(IQZValue* value, bool& existed, bool notify) {
  if (!value || value->get_IsNull()) return AddNull(existed, notify);
  return AddNonNull(value->get_AsVariant(), existed, notify);
}

int64_t TQZUniqueValues::AddValuesItemInternal(IQZValues* values, int64_t index, bool& existed,
                                               bool notify) {
  // Through the virtual add, so lists that keep something beside each value see it.
  if (!values || values->IsNull(index)) return AddVariantInternal(Variant::Null(), existed, notify);
  return AddVariantInternal(values->AsVariant(index), existed, notify);
}

int64_t TQZUniqueValues::RemoveVariantInternal(const Variant& value, bool notify) {
  // The index is that of the value before the removal, and it is what the caller gets back. A null
  // counted as a value has index 0 and goes through DeleteAt; one kept beside the values gives -2
  // and only clears the flag; -1 means nothing was there and nothing is told.
  const int64_t index = IndexOfVariant(value);
  if (index >= 0) {
    DeleteAt(index, notify);
  } else if (index == -2) {
    fNullExists = false;
    TellFollowers(-2, uvcRemoved);
    if (notify) Changed(-2, uvcRemoved);
  }
  return index;
}

int64_t TQZUniqueValues::RemoveValueInternal(IQZValue* value, bool notify) {
  if (!value || value->get_IsNull()) return RemoveVariantInternal(Variant::Null(), notify);
  return RemoveVariantInternal(value->get_AsVariant(), notify);
}

void TQZUniqueValues::DeleteAt(int64_t index, bool notify) {
  // Raises on an index out of range before anything is changed. A negative result means the null,
  // which has no list item to delete.
  const int64_t p = ToPosition(index);
  int64_t changed = 0;
  if (p < 0) {
    fNullExists = false;
  } else {
    fValues->Delete(p);
    changed = p;
  }
  // Told after the deletion, so the count the followers receive is already the smaller one.
  TellFollowers(index, uvcRemoved);
  if (notify) Changed(changed, uvcRemoved);
}

int64_t TQZUniqueValues::ReplaceVariantInternal(const Variant& oldValue, const Variant& newValue,
                                                int64_t& oldIndex) {
  // Refused before the removal; otherwise a forbidden null would cost the set its old value.
  if (newValue.IsNullOrEmpty() && !fAllowNulls)
    CreateSenderError(this, SUniqueValuesNullForbidden.Text())->Raise();
  // Both steps pass false for notify, and the caller gets both indexes instead. Replacing 5 by 9
  // in 1, 5, 7 sets oldIndex to 1 and returns 2. If the new value is already in the set, its
  // existing index is returned and the set ends up one shorter.
  oldIndex = RemoveVariantInternal(oldValue, false);
  // Only -1 means the old value was missing; -2 is a null that has just been removed, and the
  // replacement goes on.
  if (oldIndex < 0 && oldIndex != -2) return -1;
  bool existed = false;
  return AddVariantInternal(newValue, existed, false);
}

int64_t TQZUniqueValues::ReplaceValueInternal(IQZValue* oldValue, IQZValue* newValue,
                                              int64_t& oldIndex) {
  const bool newNull = !newValue || newValue->get_IsNull();
  if (newNull && !fAllowNulls) CreateSenderError(this, SUniqueValuesNullForbidden.Text())->Raise();
  oldIndex = RemoveValueInternal(oldValue, false);
  if (oldIndex < 0 && oldIndex != -2) return -1;
  bool existed = false;
  return AddValueInternal(newValue, existed, false);
}

void TQZUniqueValues::SetNullAsValue(bool value) {
  if (value == fNullAsValue) return;
  // The switch would shift the index of each value by one under the callers and followers, so it
  // is refused while a null is present.
  if (fNullExists) CreateSenderError(this, SUniqueValuesNullAsValueLocked.Text())->Raise();
  fNullAsValue = value;
  // A null that counts as a value must be allowed. Switching the mode off leaves fAllowNulls as it
  // is.
  if (value) fAllowNulls = true;
}

void TQZUniqueValues::Clear() {
  // Only the items go; the list object stays, and with it the data type. Followers are reset,
  // while Changed is not called.
  if (fValues) fValues->SetCount(0);
  fNullExists = false;
  TellFollowers(-1, uvcReset);
}

// Rebuilds the list for a new type or new settings by converting each value and inserting it where
// the new order wants it. For dtNone the values are dropped. The null flag is not touched in
// either case.
void TQZUniqueValues::RecreateList(TQZDataType dataType) {
  Owned<TQZCustomTypedList> list = NewList(dataType);
  if (list && fValues) {
    const int64_t n = fValues->get_Count();
    list->SetCapacity(n);
    for (int64_t i = 0; i < n; ++i) {
      const Variant value = fValues->AsVariant(i);
      int64_t pos = 0;
      // Distinct values can become equal in the new list, for example two texts that convert to
      // the same number or that the new settings compare as equal. That raises, with the text of
      // the value in question.
      if (FindSorted(*list, value, pos)) {
        const std::string text = list->AsString(pos);
        CreateSenderErrorFmt(this, SUniqueValuesDuplicate.Text(), {text})->Raise();
      }
      InsertAt(*list, pos, value);
    }
  }
  // The swap comes after the last insert, so a duplicate or a failed conversion leaves the old
  // list in place.
  SetValues(std::move(list));
  TellFollowers(-1, uvcReset);
  Changed(-1, uvcReset);
}

void TQZUniqueValues::SetDataType(TQZDataType dataType, bool silent) {
  if (dataType == get_DataType()) return;
  BeginUpdate();
  try {
    RecreateList(dataType);
  } catch (...) {
    // Closes the update opened above before the exception goes on, so BeginUpdate and EndUpdate
    // stay paired.
    EndUpdate(false);
    throw;
  }
  EndUpdate(!silent);
}

void TQZUniqueValues::SetFormatSettingsRef(const TQZLocaleSettings* const* settingsRef,
                                           bool silent) {
  // Compares the address of the reference, not the settings behind it: changed settings behind the
  // same reference do not lead to a rebuild here.
  if (settingsRef == fSettingsRef) return;
  // Has to be in place before the rebuild, because NewList hands fSettingsRef to the new list. The
  // old reference is kept to be put back if the rebuild fails.
  const TQZLocaleSettings* const* old = std::exchange(fSettingsRef, settingsRef);
  if (!fValues) return;
  BeginUpdate();
  try {
    RecreateList(fValues->get_DataType());
  } catch (...) {
    fSettingsRef = old;
    EndUpdate(false);
    throw;
  }
  EndUpdate(!silent);
}

void TQZUniqueValues::Assign(TQZObject* source) {
  auto* src = source && source->InheritsFrom(TQZUniqueValues::StaticClass())
                  ? static_cast<TQZUniqueValues*>(source)
                  : nullptr;
  if (!src) {
    CreateErrorFmtOfClass(SAssignError,
                          {source ? source->ClassName() : std::string_view("nil"), ClassName()},
                          ExceptClassOf<EQZConvertExcept>)
        ->Raise();
  }
  // Assigning a set to itself would otherwise run the whole replacement and report a reset for
  // nothing.
  if (src == this) return;
  BeginUpdate();
  try {
    Owned<TQZCustomTypedList> list;
    if (src->fValues) {
      // In this list's order: the source may compare under other settings.
      list = NewList(src->fValues->get_DataType());
      InsertAllSorted(*list, *src->fValues);
    }
    // Values and flags are replaced before TakeExtensionsByValue, which maps the source's items
    // through the new state of this set, the null included.
    SetValues(std::move(list));
    fAllowNulls = src->fAllowNulls;
    fNullAsValue = src->fNullAsValue;
    fNullExists = src->fNullExists;
    TakeExtensionsByValue(src->UniqueValuesIntf());
    Changed(-1, uvcReset);
  } catch (...) {
    EndUpdate(false);
    throw;
  }
  EndUpdate(true);
}

void TQZUniqueValues::AssignFrom(IQZUniqueValues* source) {
  if (!source) {
    CreateErrorFmtOfClass(SAssignError, {std::string_view("nil"), ClassName()},
                          ExceptClassOf<EQZConvertExcept>)
        ->Raise();
  }
  // Both sides are compared as the same interface, so that equal pointers mean the same object.
  if (source == static_cast<IQZUniqueValues*>(this)) return;
  BeginUpdate();
  try {
    // The copy is built aside: a failure leaves this list as it was.
    Owned<TQZCustomTypedList> list = NewList(source->get_DataType());
    const int64_t count = source->get_Count();
    if (list) {
      list->SetCapacity(source->get_ValueCount());
      for (int64_t i = 0; i < count; ++i) {
        // The null never enters the list; it is carried over below by fNullExists.
        if (source->IsNull(i)) continue;
        const Variant value = source->AsVariant(i);
        int64_t pos = 0;
        if (!FindSorted(*list, value, pos)) InsertAt(*list, pos, value);
      }
    }
    SetValues(std::move(list));
    fAllowNulls = source->get_AllowNulls();
    fNullAsValue = source->get_NullAsValue();
    fNullExists = source->get_NullExists();
    TakeExtensionsByValue(source);
    Changed(-1, uvcReset);
  } catch (...) {
    EndUpdate(false);
    throw;
  }
  EndUpdate(true);
}

// Does nothing at this level, and neither does EndUpdate; the callers still call both at each
// change.
void TQZUniqueValues::Changed(int64_t /*index*/, int32_t /*action*/) {}

// Passes the present count, so the call has to come after the change it reports.
void TQZUniqueValues::TellFollowers(int64_t index, int32_t kind) {
  TellFollowers(index, kind, get_Count());
}

void TQZUniqueValues::TellFollowers(int64_t index, int32_t kind, int64_t count) {
  ForEachFollower(
      [&](TQZUniqueValuesFollower& follower) { follower.ValuesChanged(index, kind, count); });
}

void TQZUniqueValues::ForEachFollower(const std::function<void(TQZUniqueValuesFollower&)>& f) {
  IQZExtensions* list = fExtensions.load(std::memory_order_acquire);
  // Reads the pointer without building, so an edit on a set whose extensions were never asked for
  // stays cheap.
  if (!list) return;  // never built: nothing follows the values
  for (int32_t i = 0, n = list->get_Count(); i < n; ++i) {
    Ref<IQZExtension> extension = list->ExtensionAt(i);
    // The follower may be the access reference of an extension or the object behind the extension
    // itself; the access reference is tried first and an extension that offers neither is passed
    // over.
    Ref<IQZExtensionAccessReference> access = ExtensionAccessOf(list, extension.get());
    auto* follower = dynamic_cast<TQZUniqueValuesFollower*>(access.get());
    if (!follower)
      follower = dynamic_cast<TQZUniqueValuesFollower*>(InterfaceToObject(extension.get()));
    if (follower) f(*follower);
  }
}

void TQZUniqueValues::EndUpdate(bool /*notify*/) {}

// ---- references ----

Ref<IQZReference> TQZUniqueValues::GetReference() {
  return FindOrCreateReference<TQZUniqueValuesReference>(this, static_cast<IQZUniqueValues*>(this));
}

Ref<IQZUniqueValuesReference> TQZUniqueValues::GetUniqueValuesReference() {
  return GetReference().As<IQZUniqueValuesReference>();
}

Ref<IQZUniqueValuesAccessReference> TQZUniqueValues::GetAccessReference() {
  return FindOrCreateReference<TQZUniqueValuesAccessReference>(this,
                                                               static_cast<IQZUniqueValues*>(this))
      .As<IQZUniqueValuesAccessReference>();
}

HRESULT TQZUniqueValues::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // This interface is answered by a separate reference object, not by the set itself. The method
  // is noexcept, so an exception has to be turned into a result code here or it would end the
  // program. Other interfaces go to the base class.
  if (iid == IQZUniqueValuesReference::IID) {
    try {
      Ref<IQZUniqueValuesReference> r = GetUniqueValuesReference();
      if (!r) return E_NOINTERFACE;
      *obj = r.detach();
      return S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return TQZConfigPersistImplements::DoQueryInterface(iid, obj);
}

Ref<IQZUniqueValues> TQZUniqueValuesAccessReference::GetUniqueValues() {
  return TryGetTarget().As<IQZUniqueValues>();
}

void TQZUniqueValuesAccessReference::Changed(int64_t index, int32_t action) {
  // Holds the target while Changed runs on the plain object pointer. If no target can be had, the
  // change is dropped without an error.
  Ref<IUnknown> target;
  TQZObject* object = nullptr;
  if (!TryGetTargetObject(target, object) || !object) return;
  if (object->InheritsFrom(TQZUniqueValues::StaticClass()))
    static_cast<TQZUniqueValues*>(object)->Changed(index, action);
}

// ---- configuration ----

Ref<IQZConfigSchemeType> TQZUniqueValues::ConfigSchemeType() { return PublishedSchemeType(); }

void TQZUniqueValues::EndLoad(bool completed) {
  // An aborted load reports nothing and just closes the update. After a complete one a single
  // reset stands for all the values read, and an exception from a listener still closes the
  // update.
  if (completed) {
    try {
      TellFollowers(-1, uvcReset);
      Changed(-1, uvcReset);
    } catch (...) {
      EndUpdate(false);
      throw;
    }
  }
  EndUpdate(completed);
}

void TQZUniqueValues::LoadStoredDataType(TQZDataType dataType) {
  // Also resets the null flag, so the stored "NullExists" must be applied after the data type.
  Clear();
  // A stored number outside the known range is treated as dtNone, which leaves the set without a
  // list. The check relies on dtNone and dtVariant being the two ends of the enumeration.
  if (dataType < dtNone || dataType > dtVariant) dataType = dtNone;
  SetValues(NewList(dataType));
}

void TQZUniqueValues::LoadStoredValues(IQZConfigReaderElement* parent) {
  Ref<IQZConfigReaderElement> element =
      fValues ? parent->get_Elements()->FindReader("Values") : nullptr;
  // StoredValuesLoaded is called with nullptr too, so it runs whether or not values were stored.
  if (!element) return StoredValuesLoaded(nullptr);
  // The stored order is that of the settings it was written with: the values are put in this
  // list's order (values equal under it are kept once).
  Owned<TQZCustomTypedList> stored = NewList(fValues->get_DataType());
  stored->LoadConfig(element.get());
  InsertAllSorted(*fValues, *stored);
  // Gets the list as it was stored, not the merged one, while the temporary list is still alive.
  StoredValuesLoaded(stored.get());
}

void TQZUniqueValues::SaveStoredValues(IQZConfigWriterElement* parent) {
  // An empty set writes no element, which the load accepts as no values.
  if (!fValues || fValues->get_Count() == 0) return;
  // The element gets the type of this data type's list, while the property itself is declared with
  // the type for dtNone.
  Ref<IQZConfigWriterElement> element = parent->get_Elements()->Add(
      "Values", TQZCustomTypedList::ConfigSchemeType(fValues->get_DataType()).get());
  fValues->SaveConfig(element.get());
}

void TQZUniqueValues::SaveStoredExtensions(IQZConfigWriterElement* parent) {
  SaveExtensions(parent);
}

namespace {
Ref<IQZConfigSchemeType> AnyTypedListType() { return TQZCustomTypedList::ConfigSchemeType(dtNone); }
Ref<IQZConfigSchemeType> ExtensionsType() { return ExtensionListScheme().ListType(); }
}  // namespace

// "DataType" (always written; a missing or unknown one loads as dtNone) picks the list, whose
// stored "Values" are then put in its order; "Extensions" when they hold settings.
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZUniqueValues,
    (PublishedClassOptions().LoadBracket<&TQZUniqueValues::BeginLoad, &TQZUniqueValues::EndLoad>()),
    Prop<&TQZUniqueValues::GetStoredDataType, &TQZUniqueValues::LoadStoredDataType>("DataType")
        .Optional(true)
        .AbsentMeansDefault()
        .Caption("Тип данных"),
    QZ_PROP_FIELD(NullExists, fNullExists).AbsentMeansDefault().Caption("Null-значение"),
    ChildElement<&TQZUniqueValues::LoadStoredValues, &TQZUniqueValues::SaveStoredValues>(
        "Values", &AnyTypedListType, false, true)
        .Caption("Значения"),
    ChildElement<&TQZUniqueValues::LoadExtensions, &TQZUniqueValues::SaveStoredExtensions>(
        "Extensions", &ExtensionsType, false, true)
        .Caption("Расширения"))

// ---------------------------------------------------------------------------------------
// TQZEditableUniqueValues

template class TQZEditableUniqueValuesOf<TQZUniqueValues>;

void TQZEditableUniqueValues::FireChange(int64_t index, int32_t action) {
  if (fOnChange) fOnChange(this, index, action);
}

// ---------------------------------------------------------------------------------------
// List builders

namespace {
// Each node's data starts with an int64_t ordinal of this size, followed by the NodeDataSize bytes
// of the builder.
constexpr int32_t kOrdinalSize = 8;

int64_t& OrdinalOf(TQZTypedAVLTree* tree, void* node) noexcept {
  return *static_cast<int64_t*>(tree->DataOf(node));
}

// The list's own order for String and Variant trees.
int32_t CompareStringsOfList(void* context, std::string_view a, std::string_view b) {
  // The context is the target list handed over in BeginBuild. The tree has to order texts as that
  // list does, because Finish writes the nodes out in tree order and then declares the list
  // sorted.
  auto* list = static_cast<TQZCustomTypedList*>(context);
  const TQZLocaleSettings* ls = list->EffectiveSettings();
  // With BinaryCmpUniqValues set, a list made for unique values compares without locale settings.
  if (ls && list->ForUniqueValues() && ls->BinaryCmpUniqValues) ls = nullptr;
  const int r = CompareStrings(a, b, ls);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int32_t CompareVariantsOfList(void* context, const Variant* a, const Variant* b) {
  auto* list = static_cast<TQZCustomTypedList*>(context);
  const TQZLocaleSettings* ls = list->EffectiveSettings();
  if (ls && list->ForUniqueValues() && ls->BinaryCmpUniqValues) ls = nullptr;
  return VariantVariableManager()->CompareValues(a, b, ls);
}
}  // namespace

// The tree was given fHeap, so it is released here, while the members of the builder still exist.
TQZCustomUniqueValuesListBuilder::~TQZCustomUniqueValuesListBuilder() { fTree.reset(); }

void TQZCustomUniqueValuesListBuilder::BeginBuild() {
  // Drops the tree and counters of an earlier build, so a builder can be used again without an
  // explicit EndBuild.
  EndBuild();
  fTargetList = GetTargetList();
  fBuilt = false;
  if (!fTargetList) return;
  std::unique_ptr<TQZTypedAVLTree> tree;
  switch (fTargetList->get_DataType()) {
    case dtBoolean:
      tree = std::make_unique<TQZBooleanAVLTree>();
      break;
    case dtDateTime: {
      auto t = std::make_unique<TQZDateTimeAVLTree>();
      // A comparison is set only if GetCompare supplies one; otherwise the tree keeps its own.
      if (TQZFloatAVLTree::TCompareFunc f = GetCompare()) t->SetCompareFunc(f);
      tree = std::move(t);
      break;
    }
    case dtFloat: {
      auto t = std::make_unique<TQZFloatAVLTree>();
      if (TQZFloatAVLTree::TCompareFunc f = GetCompare()) t->SetCompareFunc(f);
      tree = std::move(t);
      break;
    }
    case dtInteger:
      tree = std::make_unique<TQZValueIntAVLTree>();
      break;
    case dtString: {
      auto t = std::make_unique<TQZStringAVLTree>();
      t->SetOnCompare(&CompareStringsOfList, fTargetList);
      tree = std::move(t);
      break;
    }
    case dtVariant: {
      auto t = std::make_unique<TQZVariantAVLTree>();
      t->SetOnCompare(&CompareVariantsOfList, fTargetList);
      tree = std::move(t);
      break;
    }
    default:
      return;
  }
  tree->SetHeap(fHeap);
  // The data size must be set before the first node is added, since each node carries these bytes.
  // With a NodeDataSize of 16 that makes 24 bytes.
  tree->SetDataSize(kOrdinalSize + NodeDataSize());
  // Assigned last, once the tree is fully set up. For dtNone the method has returned before this,
  // and the Add methods ignore non-null values without a tree.
  fTree = std::move(tree);
}

void TQZCustomUniqueValuesListBuilder::EndBuild() {
  // Node pointers handed out earlier end with the tree. fTargetList is kept, and a fNullPosition
  // of -1 means no null was seen.
  fTree.reset();
  fDistinctCount = 0;
  fNullCount = 0;
  fNullPosition = -1;
}

void TQZCustomUniqueValuesListBuilder::AfterFind(void* node, bool existed) {
  if (!node) return;
  fDistinctCount = fTree->Count();
  // A new node gets the order of its first appearance: adding 30, 10, 30 gives 30 the ordinal 0
  // and 10 the ordinal 1, and the repeat changes neither.
  if (!existed) OrdinalOf(fTree.get(), node) = fTree->Count() - 1;
  OnValueAdded(node, false, existed);
}

void TQZCustomUniqueValuesListBuilder::AddNull(bool& existed) {
  existed = fNullCount > 0;
  // Remembers how many distinct values came before the first null: after 7, 8, null it is 2. Later
  // nulls only raise the count.
  if (fNullCount == 0) fNullPosition = fDistinctCount;
  ++fNullCount;
  OnValueAdded(nullptr, true, existed);
}

void TQZCustomUniqueValuesListBuilder::Add(const Variant& value, bool& existed) {
  existed = false;
  if (value.IsNullOrEmpty()) return AddNull(existed);
  if (!fTree) return;
  void* node = fTree->FindOrAddVariant(value, existed);
  AfterFind(node, existed);
}

void TQZCustomUniqueValuesListBuilder::AddRecord(const TQZTypedRecord& value, bool isNull,
                                                 bool& existed) {
  if (isNull) return AddNull(existed);
  switch (value.DataType) {
    case dtBoolean:
      return AddBoolean(value.AsBoolean, existed);
    case dtDateTime:
      return AddDateTime(value.AsDateTime, existed);
    case dtFloat:
      return AddFloat(value.AsFloat, existed);
    case dtInteger:
      return AddInteger(value.AsInteger, existed);
    // A record of a type without a fixed-size value is counted as a null.
    default:
      return AddNull(existed);
  }
}

// Uses the typed search when the key has the target's type, and otherwise converts through a
// variant. The cast to Tree is valid only in the first case, because BeginBuild picked the tree
// class by that same type.
template <class Tree, class FindTyped, class ToVariant>
void TQZCustomUniqueValuesListBuilder::AddKey(TQZDataType dataType, bool& existed,
                                              FindTyped&& findTyped, ToVariant&& toVariant) {
  existed = false;
  if (!fTree) return;
  // The search sets existed: it runs before existed is read (the order in which a call's
  // arguments are evaluated is not fixed).
  void* node = fTargetList->get_DataType() == dataType
                   ? findTyped(*static_cast<Tree*>(fTree.get()))
                   : fTree->FindOrAddVariant(toVariant(), existed);
  AfterFind(node, existed);
}

void TQZCustomUniqueValuesListBuilder::AddBoolean(bool value, bool& existed) {
  AddKey<TQZBooleanAVLTree>(
      dtBoolean, existed, [&](TQZBooleanAVLTree& t) { return t.FindOrAddBoolean(value, existed); },
      [&] { return Variant(value); });
}

void TQZCustomUniqueValuesListBuilder::AddFloat(double value, bool& existed) {
  AddKey<TQZFloatAVLTree>(
      dtFloat, existed, [&](TQZFloatAVLTree& t) { return t.FindOrAddFloat(value, existed); },
      [&] { return Variant(value); });
}

void TQZCustomUniqueValuesListBuilder::AddDateTime(double value, bool& existed) {
  AddKey<TQZDateTimeAVLTree>(
      dtDateTime, existed,
      [&](TQZDateTimeAVLTree& t) { return t.FindOrAddDateTime(value, existed); },
      [&] { return Variant::Date(value); });
}

void TQZCustomUniqueValuesListBuilder::AddInteger(int64_t value, bool& existed) {
  AddKey<TQZValueIntAVLTree>(
      dtInteger, existed, [&](TQZValueIntAVLTree& t) { return t.FindOrAddInteger(value, existed); },
      [&] { return Variant(value); });
}

void TQZCustomUniqueValuesListBuilder::AddString(std::string_view value, bool& existed) {
  AddKey<TQZStringAVLTree>(
      dtString, existed, [&](TQZStringAVLTree& t) { return t.FindOrAddString(value, existed); },
      [&] { return Variant(value); });
}

void TQZCustomUniqueValuesListBuilder::AddValueFrom(IQZValue* source, bool& existed) {
  existed = false;
  if (!source || !fTargetList) return AddNull(existed);
  // The source is read in the target's type, not its own, so the tree can use its typed search. A
  // read that answers false adds a null, and the initial value of v is not used then.
  switch (fTargetList->get_DataType()) {
    case dtBoolean: {
      bool v = false;
      if (!source->GetValueAsBoolean(v)) return AddNull(existed);
      return AddBoolean(v, existed);
    }
    case dtDateTime: {
      double v = 0;
      if (!source->GetValueAsDateTime(v)) return AddNull(existed);
      return AddDateTime(v, existed);
    }
    case dtFloat: {
      double v = 0;
      if (!source->GetValueAsFloat(v)) return AddNull(existed);
      return AddFloat(v, existed);
    }
    case dtInteger: {
      int64_t v = 0;
      if (!source->GetValueAsInteger(v)) return AddNull(existed);
      return AddInteger(v, existed);
    }
    case dtString: {
      std::string v;
      if (!source->GetValueAsString(v)) return AddNull(existed);
      return AddString(v, existed);
    }
    case dtVariant: {
      if (source->get_IsNull()) return AddNull(existed);
      return Add(source->get_AsVariant(), existed);
    }
    default:
      return AddNull(existed);
  }
}

// Writes one tree key into the list. The casts match the tree class BeginBuild chose for this data
// type.
void TQZCustomUniqueValuesListBuilder::PutNode(void* node, int64_t index) {
  TQZCustomTypedList* list = fTargetList;
  switch (list->get_DataType()) {
    case dtBoolean:
      list->SetAsBoolean(index, static_cast<TQZBooleanAVLTree*>(fTree.get())->BooleanKey(node));
      break;
    case dtDateTime:
      list->SetAsDateTime(index, static_cast<TQZDateTimeAVLTree*>(fTree.get())->DateTimeKey(node));
      break;
    case dtFloat:
      list->SetAsFloat(index, static_cast<TQZFloatAVLTree*>(fTree.get())->FloatKey(node));
      break;
    case dtInteger:
      list->SetAsInteger(index, static_cast<TQZValueIntAVLTree*>(fTree.get())->IntegerKey(node));
      break;
    case dtString:
      list->SetAsString(index, static_cast<TQZStringAVLTree*>(fTree.get())->StringKey(node));
      break;
    case dtVariant:
      list->SetAsVariant(index, static_cast<TQZVariantAVLTree*>(fTree.get())->VariantKey(node));
      break;
    default:
      break;
  }
  // From here on the node's ordinal is its position in the sorted list. After adding 30 and then
  // 10 the ordinals were 0 and 1; they become 1 and 0.
  OrdinalOf(fTree.get(), node) = index;
}

void TQZCustomUniqueValuesListBuilder::Finish() {
  // Covers a Finish without a BeginBuild: there is no tree then, and the target list is emptied.
  if (!fTargetList) fTargetList = GetTargetList();
  if (!fTargetList) return;
  BeforeFinish();
  // Items are written by position below, so the sorted mode is off until the last one is in place.
  fTargetList->SetSorted(false);
  if (!fTree) {
    fTargetList->SetCount(0);
  } else {
    fTargetList->SetCount(fTree->Count());
    TQZAVLTreeIterator it;
    int64_t i = 0;
    // The tree is walked from its first node in its own order, so the items land at 0, 1, 2 and so
    // on in the order the list expects.
    for (void* node = fTree->First(it); node; node = fTree->Next(it)) PutNode(node, i++);
  }
  fTargetList->SetSorted(true);
  fBuilt = true;
}

// Gives the nodes in key order, not in order of appearance. The pointers stay usable until the
// tree is dropped by EndBuild or the next BeginBuild.
void TQZCustomUniqueValuesListBuilder::GetNodes(std::vector<void*>& nodes) const {
  nodes.clear();
  if (!fTree) return;
  nodes.reserve(static_cast<size_t>(fTree->Count()));
  TQZAVLTreeIterator it;
  for (void* node = fTree->First(it); node; node = fTree->Next(it)) nodes.push_back(node);
}

// Before Finish this is the order of first appearance, afterwards the position in the list. The
// null has no node and gives -1.
int64_t TQZCustomUniqueValuesListBuilder::NodeOrdinal(void* node) const noexcept {
  if (!node || !fTree) return -1;
  return OrdinalOf(fTree.get(), node);
}

void* TQZCustomUniqueValuesListBuilder::NodeData(void* node) const noexcept {
  if (!node || !fTree) return nullptr;
  // Skips the ordinal, so callers see only their own bytes and cannot overwrite it by writing at
  // the start.
  return static_cast<char*>(fTree->DataOf(node)) + kOrdinalSize;
}

TQZUniqueValuesListBuilder::~TQZUniqueValuesListBuilder() = default;

TQZCustomUniqueValuesBuilder::~TQZCustomUniqueValuesBuilder() = default;

TQZCustomTypedList* TQZCustomUniqueValuesBuilder::GetTargetList() {
  return fTarget ? fTarget->Values() : nullptr;
}

void TQZCustomUniqueValuesBuilder::BeforeFinish() {
  if (fTarget) fTarget->BeforeBuild();
}

void TQZCustomUniqueValuesBuilder::FinishTarget() {
  // Needs a target, which Finish checks before calling. The followers are reset before AfterBuild
  // runs, so they already know the new values by then.
  fTarget->TellFollowers(-1, uvcReset);
  fTarget->AfterBuild();
}

void TQZCustomUniqueValuesBuilder::Finish() {
  TQZCustomUniqueValuesListBuilder::Finish();
  if (!fTarget) return;
  // Comes after the list is filled and before the followers are told, so the count they get
  // reflects the null. Where nulls are not allowed, those met during the build are left out.
  if (fTarget->get_AllowNulls()) fTarget->MarkNullExists(NullCount() > 0);
  FinishTarget();
}

}  // namespace qz
