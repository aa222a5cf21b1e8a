// Unique values: the sorted set of distinct values of one data type, optionally with one null,
// used for column statistics, allowed values of variables and the value lists of views.
//
// The non-null values live in a typed list (data/table/typed_lists.h) of the current data type,
// kept in ascending order of the list's comparison (doubles and date-times by core's total
// order: one NaN value, before every number). Index space: with NullAsValue and a null present,
// index 0 is the null and list position p has index p + 1; otherwise indexes are list
// positions. Searches answer -1 for a value that is not there, and for a null probe 0 (null
// counted as a value), -2 (null present, not counted) or -1 (no null).
//
// TQZUniqueValues is the read-only list with its persistence and references;
// TQZEditableUniqueValues adds the writer interfaces, update brackets and change notification.
// The list builders fill a typed list with the distinct values of a stream through a typed AVL
// tree, remembering for each distinct value the ordinal of its first appearance.
//
// Not thread-safe: the owner serialises access (searches may build caches of the list).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/persist_object.h"
#include "core/base/reference.h"
#include "core/events/brackets.h"
#include "core/text/format.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/extensions/extensions.h"
#include "data/table/typed_lists.h"
#include "data/table/typed_trees.h"
#include "data/table/typed_value.h"

namespace qz {

struct TQZLocaleSettings;
class TQZHeap;

inline constexpr TQZMessage<0> SUniqueValuesNullForbidden =
    "Addition of the null values to the unique values list is forbidden";
inline constexpr TQZMessage<0> SUniqueValuesNullAsValueLocked =
    "NullAsValue parameter value of a non-empty list of unique values cannot be changed";
inline constexpr TQZMessage<1> SUniqueValuesDuplicate =
    "\"%s\" value already exists in the list of unique values";

// Change actions of Changed / OnChange.
enum TQZUniqueValuesChange : int32_t {
  uvcAdded = 0,
  uvcReset = 1,
  uvcRemoved = 2,
};

// An extension that keeps something per value of its list and follows the list's values: told
// of every change of them, with or without the list's notification. index is the value's index
// (below 0: the whole list changed), kind uvcAdded (inserted at index), uvcReset (changed) or
// uvcRemoved (removed from index), newCount the list's count afterwards.
class TQZUniqueValuesFollower {
 public:
  virtual void ValuesChanged(int64_t index, int32_t kind, int64_t newCount) = 0;
  // The list took what is kept per value from a list of oldCount values (SyncExtensions): its
  // value j was value from[j] there (-1: new here). Here the values no longer there are
  // removed (from the last) and the new ones inserted, through ValuesChanged, while the values
  // both hold keep their order; otherwise every value is removed and inserted anew (what is
  // kept per value starts from its default). A follower that can move what it keeps answers
  // the mapping itself.
  virtual void ValuesMapped(std::span<const int64_t> from, int64_t oldCount);

 protected:
  ~TQZUniqueValuesFollower() = default;
};

// A contained object of its owner when one is given (the owner's count), else counted by its
// interface references (create it with Make).
class TQZUniqueValues
    : public TQZConfigPersistImplements<TQZCustomConfigPersistReferencedHybridObject,
                                        IQZUniqueValues> {
  QZ_CLASS(TQZUniqueValues, TQZCustomConfigPersistReferencedHybridObject)
  QZ_PUBLISHED(TQZUniqueValues)

 public:
  // settingsRef: address of a variable holding the effective locale settings (nil: none);
  // behaviorsOwner is asked for the extension vendors; listOptions non-zero makes the list one
  // of unique values (binary string comparison when the settings ask for it).
  explicit TQZUniqueValues(IUnknown* owner = nullptr,
                           const TQZLocaleSettings* const* settingsRef = nullptr,
                           IUnknown* behaviorsOwner = nullptr, uint8_t listOptions = 1);
  ~TQZUniqueValues() override;

  // ---- IQZValues over the index space ----
  int64_t get_Count() override;
  // The list's type; dtNone without a list.
  TQZDataType get_DataType() override;
  bool GetValueAsBoolean(int64_t index, bool& value) override;
  bool GetValueAsDateTime(int64_t index, double& value) override;
  bool GetValueAsFloat(int64_t index, double& value) override;
  bool GetValueAsInteger(int64_t index, int64_t& value) override;
  bool GetValueAsString(int64_t index, std::string& value) override;
  // At the null index: AsVariant Null, IsNull True, AsBoolean False, the numbers 0 and
  // AsString empty.
  Variant AsVariant(int64_t index) override;
  bool IsNull(int64_t index) override;
  bool AsBoolean(int64_t index) override;
  double AsDateTime(int64_t index) override;
  double AsFloat(int64_t index) override;
  int64_t AsInteger(int64_t index) override;
  std::string AsString(int64_t index) override;

  // ---- IQZValuesEx ----
  bool ExistsBool(bool v) override;
  bool ExistsDateTime(double v) override;
  bool ExistsFloat(double v) override;
  bool ExistsInt(int64_t v) override;
  bool ExistsStr(std::string_view v) override;
  bool ExistsVariant(const Variant& v) override;
  bool ExistsValue(IQZValue* v) override;
  bool ExistsItem(IQZValues* values, int64_t index) override;
  int64_t IndexOfBool(bool v) override;
  int64_t IndexOfDateTime(double v) override;
  int64_t IndexOfFloat(double v) override;
  int64_t IndexOfInt(int64_t v) override;
  int64_t IndexOfStr(std::string_view v) override;
  int64_t IndexOfVariant(const Variant& v) override;
  int64_t IndexOfValue(IQZValue* v) override;
  int64_t IndexOfItem(IQZValues* values, int64_t index) override;

  // ---- IQZUniqueValues ----
  bool get_AllowNulls() override { return fAllowNulls; }
  bool get_NullAsValue() override { return fNullAsValue; }
  bool get_NullExists() override { return fNullExists; }
  int64_t get_ValueCount() override;
  bool get_IsEmpty() override;
  bool EqualTo(IQZUniqueValues* other) override;
  Ref<IQZExtensions> get_Extensions() override;

  // The list as IQZUniqueValues (a derived class may list further descendants of it, which
  // makes the plain conversion ambiguous).
  IQZUniqueValues* UniqueValuesIntf() noexcept { return this; }

  // ---- list state ----
  // The typed list of the non-null values (nil until a data type is set).
  TQZCustomTypedList* Values() const noexcept { return fValues.get(); }
  const TQZLocaleSettings* const* FormatSettingsRef() const noexcept { return fSettingsRef; }
  IUnknown* BehaviorsOwner() const noexcept { return fBehaviorsOwner; }
  uint8_t ListOptions() const noexcept { return fListOptions; }
  // 1 when a null is present and counted as a value, else 0.
  int64_t NullShift() const noexcept { return fNullAsValue && fNullExists ? 1 : 0; }

  // Inside an update bracket (the closing EndUpdate notifies unless silent): a change of type
  // rebuilds the list, converting every value; a value present twice after the conversion
  // raises SUniqueValuesDuplicate and keeps the old list. dtNone drops the list.
  void SetDataType(TQZDataType dataType, bool silent = false);
  // The same for new locale settings (the list is rebuilt with them).
  void SetFormatSettingsRef(const TQZLocaleSettings* const* settingsRef, bool silent = false);
  // A change while a null is present raises SUniqueValuesNullAsValueLocked; True also allows
  // nulls.
  void SetNullAsValue(bool value);
  void SetAllowNulls(bool value) noexcept { fAllowNulls = value; }
  // Sets the null's presence as a builder found it (no check, no notification).
  void MarkNullExists(bool value) noexcept { fNullExists = value; }
  // A builder is about to write the values anew (the old ones are still in place), and has
  // written them: lists that keep something beside each value carry it over. Empty here.
  virtual void BeforeBuild() {}
  virtual void AfterBuild() {}
  // The other list's extensions' settings are copied into this list's, and what they keep per
  // value follows the values (by value, not by place, also when the values both lists hold are
  // in another order here): a value of other that is not here loses its own, a value new here
  // starts from the default (TQZUniqueValuesFollower::ValuesMapped).
  void SyncExtensions(TQZUniqueValues* other);

  // ---- changes (the editable list publishes them) ----
  // Index of the value (see the index space); existed tells whether it was there. A null
  // without AllowNulls raises SUniqueValuesNullForbidden. With notify a new value calls
  // Changed(index, uvcAdded). A value in a list without a data type is not kept (-1).
  virtual int64_t AddValueRecord(const TQZTypedRecord& value, bool isNull, bool& existed,
                                 bool notify);
  virtual int64_t AddVariantInternal(const Variant& value, bool& existed, bool notify);
  virtual int64_t AddValueInternal(IQZValue* value, bool& existed, bool notify);
  // Item index of values (its null item adds the null), through AddVariantInternal.
  int64_t AddValuesItemInternal(IQZValues* values, int64_t index, bool& existed, bool notify);
  // The index the value had (-1 when absent, -2 for a null not counted as a value).
  virtual int64_t RemoveVariantInternal(const Variant& value, bool notify);
  virtual int64_t RemoveValueInternal(IQZValue* value, bool notify);
  // Index of the index space; with notify Changed(list position, or 0 for the null,
  // uvcRemoved).
  virtual void DeleteAt(int64_t index, bool notify);
  // Replaces without notification: the old value's index goes to oldIndex; the new value's
  // index, or -1 (nothing added) when the old value was absent.
  int64_t ReplaceVariantInternal(const Variant& oldValue, const Variant& newValue,
                                 int64_t& oldIndex);
  int64_t ReplaceValueInternal(IQZValue* oldValue, IQZValue* newValue, int64_t& oldIndex);

  // Copies another list (type, values in this list's order, flags, the settings of the
  // extensions, what they keep per value following the values); Changed(-1, uvcReset). A
  // source that is no TQZUniqueValues raises "Cannot assign a %s to a %s"; a failure leaves
  // the list as it was.
  virtual void Assign(TQZObject* source);
  virtual void AssignFrom(IQZUniqueValues* source);
  // Drops the values and the null, without notification.
  virtual void Clear();
  // A new list of the type holding the converted values (see SetDataType); Changed(-1,
  // uvcReset).
  virtual void RecreateList(TQZDataType dataType);

  // Search of a value record (index space).
  virtual int64_t IndexOfRecord(const TQZTypedRecord& value, bool isNull);

  // Tells the followers among the built extensions of a change of the values (see
  // TQZUniqueValuesFollower); the list's own changes call it, a builder after it wrote them.
  void TellFollowers(int64_t index, int32_t kind);
  // The same with the count the list has after the change.
  void TellFollowers(int64_t index, int32_t kind, int64_t count);
  // Calls f with each follower among the built extensions: the extension's access reference
  // when it passes the changes on, else the extension.
  void ForEachFollower(const std::function<void(TQZUniqueValuesFollower&)>& f);
  // Change hook: index and action (uvcAdded, uvcReset, uvcRemoved); empty here.
  virtual void Changed(int64_t index, int32_t action);
  // Update bracket hooks; empty here.
  virtual void BeginUpdate() {}
  virtual void EndUpdate(bool notify);

  // ---- references ----
  virtual Ref<IQZUniqueValuesAccessReference> GetAccessReference();
  Ref<IQZUniqueValuesReference> GetUniqueValuesReference();
  Ref<IQZReference> GetReference() override;

  // ---- configuration: "DataType", "NullExists", when there are values "Values" and, when the
  // extensions hold settings, "Extensions"; a load runs in an update bracket and, once
  // complete, reports the reset at its end ----
  Ref<IQZConfigSchemeType> get_SchemeType() override { return ConfigSchemeType(); }
  static Ref<IQZConfigSchemeType> ConfigSchemeType();

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;
  // The vendors of the extensions, asked once when the extensions are built: those the
  // behaviors owner names through IQZUniqueValuesBehaviors.
  virtual void GetExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors);

  // Index of list position p in the index space.
  int64_t FromPosition(int64_t p) const noexcept { return p + NullShift(); }
  // Maps a list search result (position, -1, -2) into the index space.
  int64_t MapFound(int64_t listIndex) const noexcept;
  // Reads index into the list: -1 for the null index; raises the index error outside.
  int64_t ToPosition(int64_t index) const;
  void SetValues(Owned<TQZCustomTypedList> list) noexcept;
  Owned<TQZCustomTypedList> NewList(TQZDataType dataType) const;
  // Adds a non-null Variant (already checked): its index and whether it existed.
  int64_t AddNonNull(const Variant& value, bool& existed, bool notify);
  int64_t AddNull(bool& existed, bool notify);
  void DropExtensions() noexcept;
  // The extensions take the settings of source's (the defaults when it stores none).
  void CopyExtensions(IQZUniqueValues* source);
  // The same, and what they keep per value follows the values from source's into this list's
  // order (TQZUniqueValuesFollower::ValuesMapped): SyncExtensions, Assign and AssignFrom.
  void TakeExtensionsByValue(IQZUniqueValues* source);
  // The "Extensions" element: written when the extensions hold settings; loaded into the
  // extensions (built when needed), a missing element leaving the defaults.
  bool SaveExtensions(IQZConfigWriterElement* writer);
  void LoadExtensions(IQZConfigReaderElement* reader);
  // What the extensions are given as their owner: the list's access reference.
  TQZExtensionOwnerProvider ExtensionOwner();
  // A load put the stored "Values" (stored, in their stored order; nil when none were stored or
  // the list has no type) into the list. Empty here.
  virtual void StoredValuesLoaded(const TQZCustomTypedList* /*stored*/) {}

 private:
  // The published lines: the data type (it picks the list), the values and the extensions.
  TQZDataType GetStoredDataType() const noexcept {
    return fValues ? fValues->get_DataType() : dtNone;
  }
  void LoadStoredDataType(TQZDataType dataType);
  void LoadStoredValues(IQZConfigReaderElement* parent);
  void SaveStoredValues(IQZConfigWriterElement* parent);
  void SaveStoredExtensions(IQZConfigWriterElement* parent);
  // The load's bracket.
  void BeginLoad() { BeginUpdate(); }
  void EndLoad(bool completed);

  Owned<TQZCustomTypedList> fValues;
  const TQZLocaleSettings* const* fSettingsRef = nullptr;
  IUnknown* fBehaviorsOwner = nullptr;  // uncounted
  uint8_t fListOptions = 1;
  bool fAllowNulls = true;
  bool fNullAsValue = true;
  bool fNullExists = false;
  std::atomic<IQZExtensions*> fExtensions{nullptr};  // counted
};

// The editable surface of a list class Base (TQZUniqueValues or a descendant): IQZUpdatable,
// the writer interfaces and the update brackets. A change outside a bracket calls FireChange
// with its index and action at once; inside one, the outermost EndUpdate with notify calls
// FireChange(-1, uvcReset) once for all of them.
template <class Base>
class TQZEditableUniqueValuesOf
    : public TQZImplementsForwarding<Base, TQZForwards<IQZUniqueValues>, IQZUpdatable,
                                     IQZUniqueValuesWriter, IQZEditableUniqueValues> {
  using Inherited = TQZImplementsForwarding<Base, TQZForwards<IQZUniqueValues>, IQZUpdatable,
                                            IQZUniqueValuesWriter, IQZEditableUniqueValues>;

 public:
  using Inherited::Inherited;

  int32_t UpdateLevel() const noexcept { return fUpdates.Level(); }

  // ---- IQZUpdatable ----
  void BeginUpdate(Ref<IQZUpdateCookie>& cookie) override;
  void EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) override;

  // ---- writer ----
  int64_t AddVariant(const Variant& value) override;
  int64_t AddValue(IQZValue* value) override;
  int64_t AddValuesItem(IQZValues* values, int64_t index) override;
  int64_t AddVariantEx(const Variant& value, bool& existed) override;
  int64_t AddValueEx(IQZValue* value, bool& existed) override;
  int64_t AddValuesItemEx(IQZValues* values, int64_t index, bool& existed) override;
  // The values in one bracket; True when none was there before.
  bool AddVariants(const std::vector<Variant>& values) override;
  bool AddValueArray(const std::vector<Ref<IQZValue>>& values) override;
  bool AddValues(IQZValues* values) override;
  int64_t RemoveVariant(const Variant& value) override;
  int64_t RemoveValue(IQZValue* value) override;
  int64_t ReplaceVariant(const Variant& oldValue, const Variant& newValue) override;
  int64_t ReplaceValue(IQZValue* oldValue, IQZValue* newValue) override;
  int64_t ReplaceVariantEx(const Variant& oldValue, const Variant& newValue,
                           int64_t& oldIndex) override;
  int64_t ReplaceValueEx(IQZValue* oldValue, IQZValue* newValue, int64_t& oldIndex) override;
  void Delete(int64_t index) override;
  void Clear() override;

  // ---- notification ----
  void Changed(int64_t index, int32_t action) override;
  void BeginUpdate() override;
  void EndUpdate(bool notify) override;
  // Publishes a change (index -1 with uvcReset: the changes of a bracket).
  virtual void FireChange(int64_t index, int32_t action) = 0;

 private:
  template <class F>
  bool AddMany(int64_t n, F&& addOne);
  TQZUpdateCounter fUpdates;
};

template <class Base>
void TQZEditableUniqueValuesOf<Base>::BeginUpdate() {
  fUpdates.Begin();
}

template <class Base>
void TQZEditableUniqueValuesOf<Base>::EndUpdate(bool notify) {
  if (fUpdates.End(notify)) FireChange(-1, uvcReset);
}

template <class Base>
void TQZEditableUniqueValuesOf<Base>::BeginUpdate(Ref<IQZUpdateCookie>& cookie) {
  BeginUpdate();
  BeginUpdateCookie(static_cast<IQZUpdatable*>(this), cookie,
                    [this](bool notify) { EndUpdate(notify); });
}

template <class Base>
void TQZEditableUniqueValuesOf<Base>::EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) {
  EndUpdateCookie(static_cast<IQZUpdatable*>(this), cookie);
  EndUpdate(notify);
}

template <class Base>
void TQZEditableUniqueValuesOf<Base>::Changed(int64_t index, int32_t action) {
  if (fUpdates.Changed()) FireChange(index, action);
}

template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::AddVariant(const Variant& value) {
  bool existed = false;
  return this->AddVariantInternal(value, existed, true);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::AddValue(IQZValue* value) {
  bool existed = false;
  return this->AddValueInternal(value, existed, true);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::AddValuesItem(IQZValues* values, int64_t index) {
  bool existed = false;
  return this->AddValuesItemInternal(values, index, existed, true);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::AddVariantEx(const Variant& value, bool& existed) {
  return this->AddVariantInternal(value, existed, true);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::AddValueEx(IQZValue* value, bool& existed) {
  return this->AddValueInternal(value, existed, true);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::AddValuesItemEx(IQZValues* values, int64_t index,
                                                         bool& existed) {
  return this->AddValuesItemInternal(values, index, existed, true);
}

template <class Base>
template <class F>
bool TQZEditableUniqueValuesOf<Base>::AddMany(int64_t n, F&& addOne) {
  bool none = true;
  BeginUpdate();
  try {
    for (int64_t i = 0; i < n; ++i) {
      bool existed = false;
      addOne(i, existed);
      none = none && !existed;
    }
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
  return none;
}

template <class Base>
bool TQZEditableUniqueValuesOf<Base>::AddVariants(const std::vector<Variant>& values) {
  return AddMany(static_cast<int64_t>(values.size()), [&](int64_t i, bool& existed) {
    this->AddVariantInternal(values[static_cast<size_t>(i)], existed, true);
  });
}
template <class Base>
bool TQZEditableUniqueValuesOf<Base>::AddValueArray(const std::vector<Ref<IQZValue>>& values) {
  return AddMany(static_cast<int64_t>(values.size()), [&](int64_t i, bool& existed) {
    this->AddValueInternal(values[static_cast<size_t>(i)].get(), existed, true);
  });
}
template <class Base>
bool TQZEditableUniqueValuesOf<Base>::AddValues(IQZValues* values) {
  if (!values) return true;
  return AddMany(values->get_Count(), [&](int64_t i, bool& existed) {
    this->AddValuesItemInternal(values, i, existed, true);
  });
}

template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::RemoveVariant(const Variant& value) {
  return this->RemoveVariantInternal(value, true);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::RemoveValue(IQZValue* value) {
  return this->RemoveValueInternal(value, true);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::ReplaceVariant(const Variant& oldValue,
                                                        const Variant& newValue) {
  int64_t oldIndex = 0;
  return this->ReplaceVariantInternal(oldValue, newValue, oldIndex);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::ReplaceValue(IQZValue* oldValue, IQZValue* newValue) {
  int64_t oldIndex = 0;
  return this->ReplaceValueInternal(oldValue, newValue, oldIndex);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::ReplaceVariantEx(const Variant& oldValue,
                                                          const Variant& newValue,
                                                          int64_t& oldIndex) {
  return this->ReplaceVariantInternal(oldValue, newValue, oldIndex);
}
template <class Base>
int64_t TQZEditableUniqueValuesOf<Base>::ReplaceValueEx(IQZValue* oldValue, IQZValue* newValue,
                                                        int64_t& oldIndex) {
  return this->ReplaceValueInternal(oldValue, newValue, oldIndex);
}
template <class Base>
void TQZEditableUniqueValuesOf<Base>::Delete(int64_t index) {
  this->DeleteAt(index, true);
}
template <class Base>
void TQZEditableUniqueValuesOf<Base>::Clear() {
  Base::Clear();
}

extern template class TQZEditableUniqueValuesOf<TQZUniqueValues>;

// The editable list: OnChange (sender, index, action) fired at once outside an update
// bracket, else once at the outermost EndUpdate with notify.
class TQZEditableUniqueValues : public TQZEditableUniqueValuesOf<TQZUniqueValues> {
  QZ_CLASS(TQZEditableUniqueValues, TQZUniqueValues)

 public:
  using TOnChange = std::function<void(TQZUniqueValues* sender, int64_t index, int32_t action)>;
  using TQZEditableUniqueValuesOf::TQZEditableUniqueValuesOf;

  void SetOnChange(TOnChange handler) { fOnChange = std::move(handler); }
  const TOnChange& OnChange() const noexcept { return fOnChange; }
  void FireChange(int64_t index, int32_t action) override;

 private:
  TOnChange fOnChange;
};

// The weak reference of a list.
class TQZUniqueValuesReference : public TImplements<TQZCustomReference, IQZUniqueValuesReference> {
  QZ_CLASS(TQZUniqueValuesReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZUniqueValues> GetUniqueValuesTarget() override {
    return TryGetTarget().As<IQZUniqueValues>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZUniqueValuesReference*>(this));
  }
};

// The access reference a list hands its extensions: the list and its change notification.
class TQZUniqueValuesAccessReference
    : public TImplements<TQZCustomReference, IQZUniqueValuesAccessReference> {
  QZ_CLASS(TQZUniqueValuesAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZUniqueValues> GetUniqueValues() override;
  void Changed(int64_t index, int32_t action) override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZUniqueValuesAccessReference*>(this));
  }
};

// ---------------------------------------------------------------------------------------
// List builders.

// Fills a typed list with the distinct values of a stream, in ascending order. Each tree node
// carries 8 bytes (the first-appearance ordinal, after Finish the list position) followed by
// NodeDataSize bytes of the subclass.
class TQZCustomUniqueValuesListBuilder {
 public:
  TQZCustomUniqueValuesListBuilder() = default;
  TQZCustomUniqueValuesListBuilder(const TQZCustomUniqueValuesListBuilder&) = delete;
  TQZCustomUniqueValuesListBuilder& operator=(const TQZCustomUniqueValuesListBuilder&) = delete;
  virtual ~TQZCustomUniqueValuesListBuilder();

  // Heap of the tree nodes (nil: the process memory manager); set before BeginBuild.
  void SetHeap(TQZHeap* heap) noexcept { fHeap = heap; }
  TQZHeap* Heap() const noexcept { return fHeap; }

  // Creates the tree for the target list's data type and zeroes the counters.
  virtual void BeginBuild();
  // Adds a value (isNull: the null); existed tells whether it was seen before.
  void Add(const Variant& value, bool& existed);
  void AddRecord(const TQZTypedRecord& value, bool isNull, bool& existed);
  void AddBoolean(bool value, bool& existed);
  void AddFloat(double value, bool& existed);
  void AddDateTime(double value, bool& existed);
  void AddInteger(int64_t value, bool& existed);
  void AddString(std::string_view value, bool& existed);
  void AddNull(bool& existed);
  // The current value of a source converted to the target's type; a failed read is a null.
  void AddValueFrom(IQZValue* source, bool& existed);
  // Writes the distinct values into the target list in ascending order, marks it sorted.
  virtual void Finish();
  // Frees the tree and clears the counters.
  virtual void EndBuild();

  int64_t DistinctCount() const noexcept { return fDistinctCount; }
  int64_t NullCount() const noexcept { return fNullCount; }
  // -1 until the first null, then the number of distinct values seen before it.
  int64_t NullPosition() const noexcept { return fNullPosition; }
  bool Built() const noexcept { return fBuilt; }
  TQZTypedAVLTree* Tree() const noexcept { return fTree.get(); }

  // The tree's nodes in ascending order (empty without a tree).
  void GetNodes(std::vector<void*>& nodes) const;
  // The ordinal of a node: its first appearance before Finish, its list position after;
  // -1 for a nil node.
  int64_t NodeOrdinal(void* node) const noexcept;
  // The subclass area of a node (after the 8-byte ordinal); nil for a nil node.
  void* NodeData(void* node) const noexcept;

 protected:
  virtual TQZCustomTypedList* GetTargetList() = 0;
  // Called after every value; node is nil for the null.
  virtual void OnValueAdded(void* /*node*/, bool /*isNull*/, bool /*existed*/) {}
  // Writes node's key as list item index and stores index as the node's ordinal.
  virtual void PutNode(void* node, int64_t index);
  virtual void BeforeFinish() {}
  // Bytes of the subclass per node.
  virtual int32_t NodeDataSize() const { return 0; }
  // Order of a Float or DateTime tree (nil: core's total order).
  virtual TQZFloatAVLTree::TCompareFunc GetCompare() const { return nullptr; }

  TQZCustomTypedList* TargetList() const noexcept { return fTargetList; }

 private:
  void AfterFind(void* node, bool existed);
  // Finds or adds a value: through the typed search of the tree (a Tree) when the target list
  // is of dataType, else as the Variant toVariant makes.
  template <class Tree, class FindTyped, class ToVariant>
  void AddKey(TQZDataType dataType, bool& existed, FindTyped&& findTyped, ToVariant&& toVariant);
  TQZCustomTypedList* fTargetList = nullptr;
  TQZHeap* fHeap = nullptr;
  int64_t fDistinctCount = 0;
  int64_t fNullCount = 0;
  int64_t fNullPosition = -1;
  bool fBuilt = false;
  std::unique_ptr<TQZTypedAVLTree> fTree;
};

// Fills a given typed list.
class TQZUniqueValuesListBuilder : public TQZCustomUniqueValuesListBuilder {
 public:
  explicit TQZUniqueValuesListBuilder(TQZCustomTypedList* target = nullptr) noexcept
      : fTarget(target) {}
  ~TQZUniqueValuesListBuilder() override;
  void SetTarget(TQZCustomTypedList* target) noexcept { fTarget = target; }

 protected:
  TQZCustomTypedList* GetTargetList() override { return fTarget; }

 private:
  TQZCustomTypedList* fTarget;
};

// Fills the list of a unique-values object; Finish also sets its NullExists when it allows
// nulls.
class TQZCustomUniqueValuesBuilder : public TQZCustomUniqueValuesListBuilder {
 public:
  explicit TQZCustomUniqueValuesBuilder(TQZUniqueValues* target = nullptr) noexcept
      : fTarget(target) {}
  ~TQZCustomUniqueValuesBuilder() override;
  void SetTarget(TQZUniqueValues* target) noexcept { fTarget = target; }
  TQZUniqueValues* Target() const noexcept { return fTarget; }
  // Writes the values, marks the null and hands the result to the target (FinishTarget).
  void Finish() override;

 protected:
  TQZCustomTypedList* GetTargetList() override;
  // Tells the target before its values are overwritten.
  void BeforeFinish() override;
  // The values are written: the target's AfterBuild.
  virtual void FinishTarget();

 private:
  TQZUniqueValues* fTarget;
};

// Module initialisation: registers the configuration type of the lists.
void RegisterUniqueValues();

}  // namespace qz
