// Unique values with occurrence counts, a user order and a reference value.
//
// The index logic comes first: the count indicators (minimum, maximum, median), the user order
// over the underlying indexes and the choice of a reference value; the list classes keep their
// state in these pieces.
//
// Underlying index space: the sorted values, with the null at index 0 when it is counted as a
// value (NullAsValue and NullExists). The user index space is a permutation of it: an explicit
// order list (user index i -> underlying index), else the reversed natural order, else the
// natural order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/table/stat_unique_types.h"
#include "data/table/unique_values.h"

namespace qz {

class TQZObject;

// The four count indicators, as underlying indexes (-1: not determined).
struct TQZCountIndicators {
  int64_t MinRefCountIndex = -1;
  int64_t MaxRefCountIndex = -1;
  int64_t MedianIndex = -1;
  int64_t MedianIndexUp = -1;

  friend bool operator==(const TQZCountIndicators&, const TQZCountIndicators&) = default;
};

// The indicators of a list of count entries (count = the list's index count). refCounts holds
// one count per non-null value in list order, or nothing when the list has no counts. The
// null takes part as index 0 with nullCount when nullAsValue and nullExists.
// Minimum and maximum: the lowest index with the smallest / largest count. Median: with T the
// total and m = ceil(T / 2), the null when its count alone exceeds m, else the first value
// whose running total (from the null's count when it takes part) reaches m; MedianIndexUp is
// the next index when T is even, that running total is exactly m and the value is not the
// last. Without counts only a counted null is minimum and maximum.
TQZCountIndicators ComputeCountIndicators(int64_t count, bool nullAsValue, bool nullExists,
                                          int64_t nullCount, const std::vector<int64_t>* refCounts);

// The occurrence counts of a list: the null's count, one count per non-null value in list
// order (absent when the list has no counts) and the indicators over the underlying indexes.
// offset is 1 while the null is counted as a value (its count then belongs to index 0).
struct TQZValueCounts {
  int64_t NullCount = 0;
  std::optional<std::vector<int64_t>> RefCounts;
  TQZCountIndicators Indicators;

  void Clear() noexcept;
  // The count at an underlying index (the null's at the null index, 0 without counts).
  int64_t CountAt(int64_t index, int64_t offset) const noexcept;
  // A value was inserted at list position listPos (underlying index listPos + offset); a null
  // (isNull) has no count entry. The minimum and maximum at or above the index move up.
  void ValueInserted(bool isNull, int64_t listPos, int64_t offset);
  // The value at list position listPos is gone (a null: isNull). The minimum and maximum above
  // its underlying index move down, and both are found anew when either lands on it.
  void ValueDeleted(bool isNull, int64_t listPos, int64_t offset);
  // Sets the count at an underlying index (valueCount non-null values); the minimum and the
  // maximum take the index when undetermined or strictly passed.
  void SetCount(int64_t index, int64_t count, bool isNullIndex, int64_t valueCount, int64_t offset);
};

// The user order of a list of Count entries.
class TQZUserOrder {
 public:
  bool Reversed() const noexcept { return fReversed; }
  bool HasOrderList() const noexcept { return fOrder.has_value(); }
  // The order list (underlying indexes in user order); empty without one.
  std::span<const int64_t> OrderList() const noexcept;

  // User index -> underlying index and back; an index outside [0, count - 1] raises the
  // index error named "Indexes" / "InvIndexes" with sender.
  int64_t Indexes(int64_t i, int64_t count, const TQZObject* sender) const;
  int64_t InvIndexes(int64_t u, int64_t count, const TQZObject* sender) const;

  // Drops the order list and sets the natural or the reversed order.
  void SetNatural(bool reversed);
  // Takes an order list as it stands (the caller checked its length).
  void SetOrderList(std::vector<int64_t> order);
  // Makes the current user order an explicit order list (Reversed is then cleared).
  void Materialize(int64_t count);

  // A value was inserted at underlying index k; count includes it. The value goes last in
  // the user order.
  void ValueInserted(int64_t k, int64_t count);
  // The value at underlying index u is gone; count excludes it.
  void ValueDeleted(int64_t u, int64_t count);
  // Swaps the user positions a and b (both in range), making an order list.
  void Swap(int64_t a, int64_t b, int64_t count);

 private:
  void OrderChanged() noexcept { fInverse.clear(); }
  const std::vector<int64_t>& Inverse() const;

  std::optional<std::vector<int64_t>> fOrder;
  bool fReversed = false;
  // underlying -> user position of the order list, built on first use.
  mutable std::vector<int64_t> fInverse;
};

// The underlying index that a reference of this type points at in a list of count entries:
// etFirst and etLast the first and last user positions, etRare and etFrequent the indexes of
// the smallest and largest counts (-1 when the counts are undetermined), etExact the explicit
// exactId. An empty list has no reference (-1).
int64_t DetermineReferenceId(TQZEventType type, int64_t count, const TQZUserOrder& order,
                             const TQZCountIndicators& indicators, int64_t exactId,
                             const TQZObject* sender);

// ---------------------------------------------------------------------------------------
// The lists.

inline constexpr TQZMessage<0> SStatUniqueValuesCountsLength =
    "The array length of the values count does not match the unique values count";
inline constexpr TQZMessage<0> SStatUniqueValuesOrderLength =
    "The index array length does not match the unique values count";
inline constexpr TQZMessage<2> SStatUniqueValuesSyncSource =
    "Invalid synchronization source class. Expected instance of %s class, actually %s";

// Unique values with the number of occurrences of each value (RefCounts, in list order; the
// null's is NullCount) and the count indicators. The index-taking reads go through the user
// index space of the subclasses (UserToUnderlying); the plain list's user index is its
// underlying index. Changed calls OnChange.
class TQZStatUniqueValues
    : public TQZImplementsForwarding<TQZUniqueValues, TQZForwards<IQZUniqueValues>,
                                     IQZStatUniqueValues> {
  QZ_CLASS(TQZStatUniqueValues, TQZUniqueValues)
  QZ_PUBLISHED(TQZStatUniqueValues)

 public:
  using TOnChange = std::function<void(int64_t index, int32_t action)>;
  using TQZForward::TQZForward;

  // ---- reads through the user index space ----
  Variant AsVariant(int64_t index) override;
  bool IsNull(int64_t index) override;
  bool AsBoolean(int64_t index) override;
  double AsDateTime(int64_t index) override;
  double AsFloat(int64_t index) override;
  int64_t AsInteger(int64_t index) override;
  std::string AsString(int64_t index) override;
  int64_t IndexOfBool(bool v) override;
  int64_t IndexOfDateTime(double v) override;
  int64_t IndexOfFloat(double v) override;
  int64_t IndexOfInt(int64_t v) override;
  int64_t IndexOfStr(std::string_view v) override;
  int64_t IndexOfVariant(const Variant& v) override;
  int64_t IndexOfValue(IQZValue* v) override;
  int64_t IndexOfItem(IQZValues* values, int64_t index) override;

  // ---- IQZStatUniqueValues ----
  int64_t get_NullCount() override { return fCounts.NullCount; }
  int64_t RefCounts(int64_t index) override;
  int64_t get_MinRefCountIndex() override;
  int64_t get_MaxRefCountIndex() override;
  int64_t get_MedianIndex() override;
  int64_t get_MedianIndexUp() override;

  IQZStatUniqueValues* StatUniqueValuesIntf() noexcept { return this; }

  // ---- counts ----
  // The count at an underlying index (the null's at the null index; 0 without counts).
  int64_t RefCount(int64_t index);
  // Sets the count at a (user) index: the null's count at the null index, else the value's
  // (the counts are made with zeros when absent); the minimum and maximum follow.
  virtual void SetRefCount(int64_t index, int64_t count);
  // The same at an underlying index.
  void SetRefCountAt(int64_t index, int64_t count);
  // The four indicators from the counts.
  virtual void RecalcIndicators();
  const TQZValueCounts& Counts() const noexcept { return fCounts; }
  // Counts of another list of this family; from any other source NullCount -1 and no counts.
  virtual void AssignStats(TQZObject* source);
  virtual void AssignStatsFrom(IQZStatUniqueValues* source);
  void SetOnChange(TOnChange handler) { fOnChange = std::move(handler); }

  // ---- changes ----
  // An added value gets a zero count when the list has counts.
  int64_t AddValueRecord(const TQZTypedRecord& value, bool isNull, bool& existed,
                         bool notify) override;
  int64_t AddVariantInternal(const Variant& value, bool& existed, bool notify) override;
  int64_t AddValueInternal(IQZValue* value, bool& existed, bool notify) override;
  // index is a user index.
  void DeleteAt(int64_t index, bool notify) override;
  // The values and their counts; from a list that is not of this family no counts.
  void Assign(TQZObject* source) override;
  void AssignFrom(IQZUniqueValues* source) override;
  // No values, NullCount 0, no counts, no indicators.
  void Clear() override;
  // Each count follows its value into the new list.
  void RecreateList(TQZDataType dataType) override;
  void Changed(int64_t index, int32_t action) override;

  // ---- configuration: the keys of the plain list, "NullCount", "RefCounts" ----
  Ref<IQZConfigSchemeType> get_SchemeType() override { return ConfigSchemeType(); }
  static Ref<IQZConfigSchemeType> ConfigSchemeType() { return PublishedSchemeType(); }
  // The builder's results: the null's count and one count per value in list order.
  void SetBuiltCounts(int64_t nullCount, std::vector<int64_t> counts);
  // Values written by a builder that counts nothing: no counts, NullCount 0 (as after Clear
  // and adds).
  void AfterBuild() override;

 protected:
  // The user index space (identity here).
  virtual int64_t UserToUnderlying(int64_t index) { return index; }
  virtual int64_t UnderlyingToUser(int64_t index) { return index; }
  // A value arrived at / left underlying index u (Count already changed).
  virtual void OnValueInserted(int64_t /*u*/) {}
  virtual void OnValueDeleted(int64_t /*u*/) {}
  // A builder wrote the values anew.
  virtual void ValuesRebuilt() {}
  // Non-negative results of searches and count indexes in the user index space.
  int64_t UserResult(int64_t u) { return u >= 0 ? UnderlyingToUser(u) : u; }
  TQZValueCounts& MutableCounts() noexcept { return fCounts; }
  // The stored items' positions here, for the lines loaded after the values.
  void StoredValuesLoaded(const TQZCustomTypedList* stored) override;
  // While loading: the index count as stored, and the index here of a stored index (-1 when
  // its value is not here).
  int64_t StoredCount() const noexcept;
  int64_t LoadedIndex(int64_t stored) const noexcept;

 private:
  int64_t AfterAdd(int64_t index, bool isNull, bool existed, bool notify);
  void CopyStats(TQZStatUniqueValues* source);
  // The published lines: "NullCount" while the list holds a null (else 0 is loaded) and
  // "RefCounts" while there are counts, each stored count put at its value here (a length other
  // than the stored values' raises SStatUniqueValuesCountsLength); a load ends reporting a reset.
  int64_t GetStoredNullCount() const noexcept { return fCounts.NullCount; }
  void SetStoredNullCount(int64_t count) noexcept { fCounts.NullCount = count; }
  bool NullCountStored() { return get_NullExists(); }
  std::optional<std::vector<int64_t>> GetStoredRefCounts() const { return fCounts.RefCounts; }
  void LoadStoredRefCounts(std::optional<std::vector<int64_t>> stored);
  void StatsLoaded() { Changed(-1, uvcReset); }

  TQZValueCounts fCounts;
  TOnChange fOnChange;
  // Stored list position -> list position here, from the last load.
  std::vector<int64_t> fLoadMap;
  bool fLoadMapValid = false;
};

extern template class TQZEditableUniqueValuesOf<TQZStatUniqueValues>;

// The editable list: the writer interfaces and update brackets. Changes notify OnChange at
// once outside a bracket; inside one, FireChange runs once at the outermost EndUpdate with
// notify (OnChange(-1, reset), then OnValuesChanged).
class TQZStatEditableUniqueValues : public TQZEditableUniqueValuesOf<TQZStatUniqueValues> {
  QZ_CLASS(TQZStatEditableUniqueValues, TQZStatUniqueValues)

 public:
  using TOnValuesChanged = std::function<void(TQZStatUniqueValues* sender)>;
  using TQZEditableUniqueValuesOf::TQZEditableUniqueValuesOf;

  void SetOnValuesChanged(TOnValuesChanged handler) { fOnValuesChanged = std::move(handler); }
  // OnChange, then OnValuesChanged.
  void FireChange(int64_t index, int32_t action) override;

 private:
  TOnValuesChanged fOnValuesChanged;
};

// The IQZSyncEditableStatUniqueValues members answered by Base (the class declares Reset).
// The tuning members that a list with a tuning of its own overrides.
#define QZ_STAT_UNIQUE_VALUES_TUNING_OVERRIDES                            \
  bool IsUserTuned() override;                                            \
  ::qz::TQZStatUniqueValuesSyncErrors TuningErrors() override;            \
  bool HasUserTuning() override;                                          \
  void UpdateStoredValues() override;                                     \
  void ApplySync(::qz::TQZSyncEditableStatUniqueValues* source) override; \
  void Reset() override;

// A list that keeps the user's setup in a stored copy (an instance of the same class) and
// synchronises it with freshly built values.
class TQZSyncEditableStatUniqueValues
    : public TQZImplementsForwarding<TQZStatEditableUniqueValues, TQZForwards<IQZStatUniqueValues>,
                                     IQZSyncEditableStatUniqueValues> {
  QZ_CLASS(TQZSyncEditableStatUniqueValues, TQZStatEditableUniqueValues)
  QZ_PUBLISHED(TQZSyncEditableStatUniqueValues)

 public:
  using TQZForward::TQZForward;

  // ---- IQZSyncEditableStatUniqueValues ----
  Ref<IQZSyncEditableStatUniqueValues> get_StoredValues() override;
  bool get_OutOfSync() override;
  TQZStatUniqueValuesSyncErrors get_SyncErrors() override;
  void Reset() override;

  bool IsStoredCopy() const noexcept { return fIsStoredCopy; }
  TQZSyncEditableStatUniqueValues* StoredCopy() const noexcept { return fStoredValues.get(); }
  // Whether this list (as a stored copy) carries user tuning, and which.
  virtual bool IsUserTuned() { return false; }
  virtual TQZStatUniqueValuesSyncErrors TuningErrors() { return {}; }
  // The stored copy carries user tuning (never for a stored copy itself).
  virtual bool HasUserTuning();
  // The stored copy has the data type and every current value; orderChanged tells whether
  // some value sits at another index there.
  virtual bool CheckSync(bool& orderChanged);
  // The stored copy's values become the current ones (its tuning carried over by value).
  virtual void UpdateStoredValues();
  // Takes the tuning of a source of the same class (raises SStatUniqueValuesSyncSource).
  virtual void ApplySync(TQZSyncEditableStatUniqueValues* source);
  // Synchronises with other (the user's list or its setup); False when the stored setup no
  // longer fits the values.
  bool SynchroniseWith(TQZSyncEditableStatUniqueValues* other);

  // ---- configuration: + "StoredValues" ----
  Ref<IQZConfigSchemeType> get_SchemeType() override { return ConfigSchemeType(); }
  static Ref<IQZConfigSchemeType> ConfigSchemeType() { return PublishedSchemeType(); }

 protected:
  // A new, empty stored copy of this class.
  virtual Ref<TQZSyncEditableStatUniqueValues> CreateStoredCopy();
  // The stored copy, made when absent.
  TQZSyncEditableStatUniqueValues* EnsureStoredCopy();
  void MarkStoredCopy() noexcept { fIsStoredCopy = true; }
  void DropStoredCopy() noexcept { fStoredValues = nullptr; }

 private:
  // The published line "StoredValues": the stored copy, written while it carries user tuning
  // (never by a stored copy itself), in its own class's type.
  void LoadStoredCopy(IQZConfigReaderElement* parent);
  void SaveStoredCopy(IQZConfigWriterElement* parent);

  bool fIsStoredCopy = false;
  Ref<TQZSyncEditableStatUniqueValues> fStoredValues;
};

// The values in a user order: the index reads, the searches and the count indexes use user
// indexes (Indexes maps them to the sorted ones); GetValueAs... take sorted indexes.
class TQZOrderedStatUniqueValues
    : public TQZImplementsForwarding<TQZSyncEditableStatUniqueValues,
                                     TQZForwards<IQZSyncEditableStatUniqueValues>,
                                     IQZOrderedStatUniqueValues> {
  QZ_CLASS(TQZOrderedStatUniqueValues, TQZSyncEditableStatUniqueValues)
  QZ_PUBLISHED(TQZOrderedStatUniqueValues)

 public:
  using TQZForward::TQZForward;

  // ---- IQZOrderedStatUniqueValues ----
  int64_t Indexes(int64_t index) override;
  bool get_SortedAsc() override;
  bool get_SortedDesc() override;
  Ref<IQZOrderedStatUniqueValues> get_OrderedSetupValues() override;
  // Swaps two user positions ("CurIndex" and "NewIndex" must lie in [0, Count - 1]).
  void Move(int64_t curIndex, int64_t newIndex) override;
  // False on an empty list; True otherwise (the order list is dropped).
  bool Sort(TQZSortDirection direction) override;

  int64_t InvIndexes(int64_t index);
  // The list as IQZOrderedStatUniqueValues (unambiguous in the subclasses).
  IQZOrderedStatUniqueValues* OrderedIntf() noexcept { return this; }
  bool Reversed() const noexcept { return fOrder.Reversed(); }
  const TQZUserOrder& Order() const noexcept { return fOrder; }

  QZ_STAT_UNIQUE_VALUES_TUNING_OVERRIDES

  void Assign(TQZObject* source) override;
  // The values; an ordered source's user order by value (else the natural order).
  void AssignFrom(IQZUniqueValues* source) override;
  void Clear() override;
  void RecreateList(TQZDataType dataType) override;

  // ---- configuration: + "OrderIndexes", "StoredReverse" ----
  Ref<IQZConfigSchemeType> get_SchemeType() override { return ConfigSchemeType(); }
  static Ref<IQZConfigSchemeType> ConfigSchemeType() { return PublishedSchemeType(); }

 protected:
  int64_t UserToUnderlying(int64_t index) override;
  int64_t UnderlyingToUser(int64_t index) override;
  void OnValueInserted(int64_t u) override;
  void OnValueDeleted(int64_t u) override;
  void ValuesRebuilt() override;
  Ref<TQZSyncEditableStatUniqueValues> CreateStoredCopy() override;
  // After Move and Sort (the reference class re-determines its reference).
  virtual void OrderMoved() {}
  virtual void OrderSorted() {}
  TQZUserOrder& MutableOrder() noexcept { return fOrder; }
  // Runs reorder (a change of the user order) and then tells the followers among the
  // extensions where each value was, so that what they keep per value goes with the values.
  void ReorderFollowed(const std::function<void()>& reorder);
  // The user order of ordered (nil: the natural one), value by value; values it lacks go
  // last in their underlying order.
  void TakeOrderOf(IQZOrderedStatUniqueValues* ordered);
  // Runs take (values and per-value data taken by value) over the natural order, in which
  // the values' indexes hold for any count.
  void TakeValuesInNaturalOrder(const std::function<void()>& take);

 private:
  // The published lines: "StoredReverse" (always written) and "OrderIndexes" while there is an
  // order list: the stored indexes name the stored items, each put at its value's index here
  // (a length other than the stored items' raises SStatUniqueValuesOrderLength).
  bool GetStoredReverse() const noexcept { return fOrder.Reversed(); }
  void SetStoredReverse(bool reversed) { fOrder.SetNatural(reversed); }
  std::optional<std::vector<int32_t>> GetStoredOrderIndexes();
  void LoadStoredOrderIndexes(std::optional<std::vector<int32_t>> stored);

  TQZUserOrder fOrder;
};

// The ordered values with a reference value: chosen by ReferenceType (default etFrequent) or
// set explicitly (etExact).
class TQZRefOrderedStatUniqueValues
    : public TQZImplementsForwarding<TQZOrderedStatUniqueValues,
                                     TQZForwards<IQZOrderedStatUniqueValues>,
                                     IQZRefOrderedStatUniqueValues> {
  QZ_CLASS(TQZRefOrderedStatUniqueValues, TQZOrderedStatUniqueValues)
  QZ_PUBLISHED(TQZRefOrderedStatUniqueValues)

 public:
  using TQZForward::TQZForward;

  // ---- IQZRefOrderedStatUniqueValues ----
  int64_t get_OrderedReferenceId() override;
  void set_OrderedReferenceId(int64_t value) override;
  int64_t get_ReferenceId() override;
  void set_ReferenceId(int64_t value) override;
  TQZEventType get_ReferenceType() override { return fReferenceType; }
  void set_ReferenceType(TQZEventType value) override;
  Ref<IQZRefOrderedStatUniqueValues> get_RefOrderedSetupValues() override;

  QZ_STAT_UNIQUE_VALUES_TUNING_OVERRIDES

  void Assign(TQZObject* source) override;
  // The values; a source with a reference its type and reference (by value).
  void AssignFrom(IQZUniqueValues* source) override;
  void Clear() override;
  // An explicit reference follows its value through a builder's rewrite (-1 when it is gone).
  void BeforeBuild() override;

  // ---- configuration: + "ReferenceId", "ReferenceType" ----
  Ref<IQZConfigSchemeType> get_SchemeType() override { return ConfigSchemeType(); }
  static Ref<IQZConfigSchemeType> ConfigSchemeType() { return PublishedSchemeType(); }

 protected:
  void OnValueInserted(int64_t u) override;
  void OnValueDeleted(int64_t u) override;
  void ValuesRebuilt() override;
  void OrderMoved() override;
  void OrderSorted() override;
  Ref<TQZSyncEditableStatUniqueValues> CreateStoredCopy() override;

 private:
  void Determine();
  // The published lines "ReferenceId" (the stored items' index) and "ReferenceType" (a value
  // outside the types loads as etFrequent): read as they stand and taken once the whole list is
  // loaded (ReferenceLoaded), as the index names a stored item (outside them: the range error).
  int32_t GetStoredReferenceId() const noexcept { return static_cast<int32_t>(fReferenceId); }
  void SetLoadedReferenceId(int32_t id) noexcept { fLoadedReferenceId = id; }
  TQZEventType GetStoredReferenceType() const noexcept { return fReferenceType; }
  void SetLoadedReferenceType(TQZEventType type) noexcept { fLoadedReferenceType = type; }
  void ReferenceLoaded();

  int64_t fReferenceId = -1;
  TQZEventType fReferenceType = etFrequent;
  int32_t fLoadedReferenceId = -1;
  TQZEventType fLoadedReferenceType = etFrequent;
  // The explicit reference's value while a builder rewrites the values.
  std::optional<Variant> fBuildReference;
};

// ---------------------------------------------------------------------------------------
// Builders: each distinct value's occurrences are counted in its tree node; Finish writes the
// counts beside the values, sets NullCount (when the target allows nulls) and the indicators.
class TQZCustomStatUniqueValuesBuilder : public TQZCustomUniqueValuesBuilder {
 public:
  explicit TQZCustomStatUniqueValuesBuilder(TQZStatUniqueValues* target = nullptr) noexcept
      : TQZCustomUniqueValuesBuilder(target), fStatTarget(target) {}
  void SetTarget(TQZStatUniqueValues* target) noexcept {
    TQZCustomUniqueValuesBuilder::SetTarget(target);
    fStatTarget = target;
  }

 protected:
  // The counts go to the target with the values.
  void FinishTarget() override;
  void OnValueAdded(void* node, bool isNull, bool existed) override;
  void PutNode(void* node, int64_t index) override;
  void BeforeFinish() override;
  int32_t NodeDataSize() const override { return 8; }

 private:
  TQZStatUniqueValues* fStatTarget;
  std::vector<int64_t> fCounts;
};

class TQZStatUniqueValuesBuilder : public TQZCustomStatUniqueValuesBuilder {
 public:
  using TQZCustomStatUniqueValuesBuilder::TQZCustomStatUniqueValuesBuilder;
};

// Module initialisation: the configuration types of the lists and the captions of the
// reference types.
void RegisterStatUniqueValues();

}  // namespace qz
