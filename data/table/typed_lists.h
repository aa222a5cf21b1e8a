// Typed lists: growable arrays of values of one data type, stored unboxed in one buffer.
//
// The item of each data type is the slot of its typed variable manager (core/values/typed_vars.h):
// nothing for dtNone, uint8_t, double, double, int64_t, std::string, Variant. Reads and writes
// convert through that manager with the list's effective locale settings; comparisons are the
// manager's (doubles with NaN before every number and all NaNs equal, strings by the settings'
// collation or bytewise, Variants by VarCompareValues under dtVariant, case respected).
//
// Index errors: "Index value %d of "%s" parameter is out of [%d; %d] range" with "Items",
// raised before anything changes. Searches for a probe answer the index, -1 when there is no
// equal item and -2 when the probe is null. Not thread-safe: even searches build caches.
//
// A list answers IQZValues / IQZValuesEx and IQZConfigPersistEx: its owner hands it out as a
// value list. Owner-held (New, Free) or, created with Make or referenced beyond its owner,
// counted by its interface references; created with a controller it lives in that object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_intf.h"
#include "config/persist_object.h"
#include "config/published_items.h"
#include "core/base/object.h"
#include "core/base/types.h"
#include "core/containers/arrays.h"
#include "core/core_intf.h"
#include "core/values/typed_vars.h"
#include "core/values/variant.h"
#include "data/data_intf.h"

namespace qz {

struct TQZLocaleSettings;

class TQZCustomTypedList
    : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject, IQZValuesEx> {
  QZ_CLASS(TQZCustomTypedList, TQZCustomConfigPersistHybridObject)

 public:
  // settings (or, when nil, *settingsRef) are the effective locale settings; both may be nil.
  // owner (nil: none) is the object the list lives in.
  TQZCustomTypedList(TQZDataType dataType, const TQZLocaleSettings* settings, bool forUniqueValues,
                     IUnknown* owner = nullptr);
  TQZCustomTypedList(TQZDataType dataType, const TQZLocaleSettings* const* settingsRef,
                     bool forUniqueValues, IUnknown* owner = nullptr);
  ~TQZCustomTypedList() override { ReleaseItems(); }

  TQZDataType get_DataType() const noexcept { return fDataType; }
  int64_t get_Count() const noexcept { return fCount; }
  int64_t get_Capacity() const noexcept { return fCapacity; }
  int64_t ItemSize() const noexcept { return fItemSize; }
  bool get_Sorted() const noexcept { return fSorted; }
  bool ForUniqueValues() const noexcept { return fForUniqueValues; }
  const TQZLocaleSettings* EffectiveSettings() const noexcept;

  // New items read as the type's zero value; cut items are released.
  void SetCount(int64_t n);
  void SetCapacity(int64_t newCapacity);
  // Room for n items: capacity n + GrowDelta(n).
  void Grow(int64_t n);
  // The owner declares the items ascending (the list never reorders them).
  void SetSorted(bool value);

  void Insert(int64_t index);
  void Delete(int64_t index);
  // Nothing unless source has this list's data type.
  void Assign(const TQZCustomTypedList& source);

  // ---- reads: typed conversions of the item ----
  bool IsNull(int64_t index) const;
  bool AsBoolean(int64_t index) const;
  double AsDateTime(int64_t index) const;
  double AsFloat(int64_t index) const;
  int64_t AsInteger(int64_t index) const;
  std::string AsString(int64_t index) const;
  // Null for a None item; a Variant item as it is.
  Variant AsVariant(int64_t index) const;
  // False (value unchanged) for a null item.
  bool GetValueAsBoolean(int64_t index, bool& value) const;
  bool GetValueAsDateTime(int64_t index, double& value) const;
  bool GetValueAsFloat(int64_t index, double& value) const;
  bool GetValueAsInteger(int64_t index, int64_t& value) const;
  bool GetValueAsString(int64_t index, std::string& value) const;

  // ---- writes: converted to the item type; a failed conversion leaves the item ----
  void SetAsBoolean(int64_t index, bool v);
  void SetAsDateTime(int64_t index, double v);
  void SetAsFloat(int64_t index, double v);
  void SetAsInteger(int64_t index, int64_t v);
  void SetAsString(int64_t index, std::string_view v);
  void SetAsVariant(int64_t index, const Variant& v);
  // Item j of other (of this list's data type; else through a Variant).
  void SetItemFromList(int64_t index, const TQZCustomTypedList& other, int64_t j);

  // The item's text under a display format, as the views show a value of the list's data type
  // (data/table/display_text.h) with the effective settings; false (text empty) for a null item.
  bool FormatItem(std::string& text, int64_t index, std::string_view format) const;

  // ---- searches ----
  int64_t IndexOfBool(bool v) const;
  int64_t IndexOfDateTime(double v) const;
  int64_t IndexOfFloat(double v) const;
  int64_t IndexOfInt(int64_t v) const;
  int64_t IndexOfStr(std::string_view v) const;
  int64_t IndexOfVariant(const Variant& v) const;
  int64_t IndexOfItem(const TQZCustomTypedList& other, int64_t j) const;
  // A nil or null value is a null probe.
  int64_t IndexOfValue(IQZValue* value) const;
  bool ExistsValue(IQZValue* value) const { return IndexOfValue(value) >= 0; }
  bool ExistsBool(bool v) const { return IndexOfBool(v) >= 0; }
  bool ExistsDateTime(double v) const { return IndexOfDateTime(v) >= 0; }
  bool ExistsFloat(double v) const { return IndexOfFloat(v) >= 0; }
  bool ExistsInt(int64_t v) const { return IndexOfInt(v) >= 0; }
  bool ExistsStr(std::string_view v) const { return IndexOfStr(v) >= 0; }
  bool ExistsVariant(const Variant& v) const { return IndexOfVariant(v) >= 0; }
  bool ExistsItem(const TQZCustomTypedList& other, int64_t j) const {
    return IndexOfItem(other, j) >= 0;
  }
  // Found: the item's index. Not found: the insertion position (for an unsorted String or
  // Variant list, a position in the search order); -2 for a null probe.
  bool FindBool(bool v, int64_t& index) const;
  bool FindDateTime(double v, int64_t& index) const;
  bool FindFloat(double v, int64_t& index) const;
  bool FindInt(int64_t v, int64_t& index) const;
  bool FindStr(std::string_view v, int64_t& index) const;
  bool FindVariant(const Variant& v, int64_t& index) const;
  bool FindValue(IQZValue* value, int64_t& index) const;

  // ---- IQZValues / IQZValuesEx: the reads and searches above ----
  int64_t get_Count() noexcept final { return fCount; }
  TQZDataType get_DataType() noexcept final { return fDataType; }
  bool GetValueAsBoolean(int64_t index, bool& value) final {
    return ConstThis().GetValueAsBoolean(index, value);
  }
  bool GetValueAsDateTime(int64_t index, double& value) final {
    return ConstThis().GetValueAsDateTime(index, value);
  }
  bool GetValueAsFloat(int64_t index, double& value) final {
    return ConstThis().GetValueAsFloat(index, value);
  }
  bool GetValueAsInteger(int64_t index, int64_t& value) final {
    return ConstThis().GetValueAsInteger(index, value);
  }
  bool GetValueAsString(int64_t index, std::string& value) final {
    return ConstThis().GetValueAsString(index, value);
  }
  Variant AsVariant(int64_t index) final { return ConstThis().AsVariant(index); }
  bool IsNull(int64_t index) final { return ConstThis().IsNull(index); }
  bool AsBoolean(int64_t index) final { return ConstThis().AsBoolean(index); }
  double AsDateTime(int64_t index) final { return ConstThis().AsDateTime(index); }
  double AsFloat(int64_t index) final { return ConstThis().AsFloat(index); }
  int64_t AsInteger(int64_t index) final { return ConstThis().AsInteger(index); }
  std::string AsString(int64_t index) final { return ConstThis().AsString(index); }
  bool ExistsBool(bool v) final { return IndexOfBool(v) >= 0; }
  bool ExistsDateTime(double v) final { return IndexOfDateTime(v) >= 0; }
  bool ExistsFloat(double v) final { return IndexOfFloat(v) >= 0; }
  bool ExistsInt(int64_t v) final { return IndexOfInt(v) >= 0; }
  bool ExistsStr(std::string_view v) final { return IndexOfStr(v) >= 0; }
  bool ExistsVariant(const Variant& v) final { return IndexOfVariant(v) >= 0; }
  bool ExistsValue(IQZValue* value) final { return IndexOfValue(value) >= 0; }
  // Item index of values (nil or a null item: a null probe).
  bool ExistsItem(IQZValues* values, int64_t index) final {
    return IndexOfItem(values, index) >= 0;
  }
  int64_t IndexOfBool(bool v) final { return ConstThis().IndexOfBool(v); }
  int64_t IndexOfDateTime(double v) final { return ConstThis().IndexOfDateTime(v); }
  int64_t IndexOfFloat(double v) final { return ConstThis().IndexOfFloat(v); }
  int64_t IndexOfInt(int64_t v) final { return ConstThis().IndexOfInt(v); }
  int64_t IndexOfStr(std::string_view v) final { return ConstThis().IndexOfStr(v); }
  int64_t IndexOfVariant(const Variant& v) final { return ConstThis().IndexOfVariant(v); }
  int64_t IndexOfValue(IQZValue* value) final { return ConstThis().IndexOfValue(value); }
  int64_t IndexOfItem(IQZValues* values, int64_t index) final;

  // ---- configuration: "Sorted", "Count" and one "I" element per item ("Value"), the table of
  // the data type's class; a stored "Count" other than the number of stored items raises
  // STypedItemsCountMismatch and keeps the items ----
  void SaveConfig(IQZConfigWriterElement* writer) const { SavePublishedConfig(writer); }
  void SaveConfig(IQZConfigWriterElement* writer) final { ConstThis().SaveConfig(writer); }
  Ref<IQZConfigSchemeType> get_SchemeType() final { return ConfigSchemeType(fDataType); }
  // The configuration type of the data type's list class.
  static Ref<IQZConfigSchemeType> ConfigSchemeType(TQZDataType dataType);
  // The table's items: the slots and their count; a load's, replacing the items.
  TQZTypedItemsView StoredItems() const noexcept { return {fItems.get(), fCount}; }
  void AdoptItems(TQZTypedItems&& items) noexcept;

  // -1, 0 or 1 of a key slot against item index.
  int CompareWithItem(const void* key, int64_t index) const;

 protected:
  void DoDispose() override;

 private:
  using Slot = std::byte;
  const TQZCustomTypedList& ConstThis() const noexcept { return *this; }
  void* At(int64_t i) const noexcept { return const_cast<Slot*>(fItems.get()) + i * fItemSize; }
  const TQZLocaleSettings* CompareSettings() const noexcept;
  void CheckItems(int64_t index) const;
  void ReleaseItems() noexcept;
  // Search of a key slot of the item type: found flag and index / insertion position.
  bool FindKey(const void* key, int64_t& index) const;
  bool LinearSearch(const void* key, int64_t& index) const;
  // Binary search over n entries; order maps an entry to its item (nil: identity).
  bool BinarySearch(const void* key, int64_t n, const int64_t* order, int64_t& index) const;
  const TArray<int64_t>& SearchOrder() const;
  void ItemsChanged() noexcept { fSortIndex.SetLength(0); }
  // Converts a non-null Variant probe to the item type and finds it.
  bool FindVariantKey(const Variant& v, int64_t& index) const;

  TQZDataType fDataType;
  TQZTypedVariableManagerClass fManager;
  int64_t fItemSize;
  std::unique_ptr<Slot[]> fItems;
  int64_t fCapacity = 0;
  int64_t fCount = 0;
  bool fSorted = false;
  bool fForUniqueValues = false;
  const TQZLocaleSettings* fSettings = nullptr;
  const TQZLocaleSettings* const* fSettingsRef = nullptr;
  // String and Variant lists: the item indexes in ascending order, built on first search.
  mutable TArray<int64_t> fSortIndex;
};

#define QZ_TYPED_LIST_CLASS(Name, DT)                                                        \
  class Name : public TQZCustomTypedList {                                                   \
    QZ_CLASS(Name, TQZCustomTypedList)                                                       \
    QZ_PUBLISHED(Name)                                                                       \
                                                                                             \
   public:                                                                                   \
    explicit Name(const TQZLocaleSettings* settings = nullptr, bool forUniqueValues = false, \
                  IUnknown* owner = nullptr)                                                 \
        : TQZCustomTypedList(DT, settings, forUniqueValues, owner) {}                        \
    Name(const TQZLocaleSettings* const* settingsRef, bool forUniqueValues,                  \
         IUnknown* owner = nullptr)                                                          \
        : TQZCustomTypedList(DT, settingsRef, forUniqueValues, owner) {}                     \
  };

QZ_TYPED_LIST_CLASS(TQZNoneTypedList, dtNone)
QZ_TYPED_LIST_CLASS(TQZBooleanTypedList, dtBoolean)
QZ_TYPED_LIST_CLASS(TQZDateTimeTypedList, dtDateTime)
QZ_TYPED_LIST_CLASS(TQZFloatTypedList, dtFloat)
QZ_TYPED_LIST_CLASS(TQZIntegerTypedList, dtInteger)
QZ_TYPED_LIST_CLASS(TQZStringTypedList, dtString)
QZ_TYPED_LIST_CLASS(TQZVariantTypedList, dtVariant)

#undef QZ_TYPED_LIST_CLASS

// Enters the list classes' configuration types in the global scheme (documents that name them
// load); from the data module's start-up.
void RegisterTypedLists();

// A new, creator-owned list of the data type's class.
TQZCustomTypedList* NewTypedList(TQZDataType dataType, const TQZLocaleSettings* settings = nullptr,
                                 bool forUniqueValues = false);

}  // namespace qz
