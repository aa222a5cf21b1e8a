// Replacement tables: how the values of one column or one variable are replaced. A table leaves
// the values unchanged, replaces them by manual input (value pairs plus ordered regular-
// expression rules) or by a substitution table (a second input of the replace-columns node).
// Values nothing matches are kept, replaced by one "other" replacement, or by a rule. Numeric
// and date values match the nearest table value within the search precision.
//
//     TQZReplaceTable* table = New<TQZReplaceTable>(controller, &owner);
//     table->set_ReplaceMode(rmTable);
//     auto* pair = table->PairItems()->AddPair();
//     pair->DataValue()->set_AsString("abc");
//     pair->ReplaceBy()->set_AsString("x");
//     table->Prepare(nullptr);                  // raises "Duplicate value in the replacement
//     table" TQZReplaceCell key, result; key.SetString("ABC"); TQZReplaceRequest request{&key,
//     &result}; table->Replace(request);                  // true, result "x", request.Found 1
//
// The table lives in its owner (the settings extension of a column or variable, given at
// creation) and tells it of every effective change. Preparation (replace_lookup.cpp) copies the
// pairs or the substitution rows into a sorted array of native values, rejects duplicates,
// compiles the rules and fixes the lookup; a prepared table is read by several threads at once
// (its rules lend a compiled expression to one thread at a time and make others for the rest);
// preparation, sorting and data-type updates run while no lookups run.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "config/persist_object.h"
#include "core/text/locale_settings.h"
#include "core/text/regex.h"
#include "core/values/batch_read_types.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/table/typed_value.h"
#include "nodes/transform/replace/replace_types.h"
#include "nodes/transform/replace_intf.h"

namespace qz {

class TQZReplaceTable;
class TQZReplacementsSource;

// The locale settings an owner keeps for its table: a copy of those of the scope its column or
// variable lives in (the process default when it gives none), none before the first Renew. The
// copy keeps its address, so the table's values may point at it.
class TQZReplaceOwnerLocale {
 public:
  // Takes the settings of scope anew: a new record of its own, which replaces the one held (a
  // record is never changed, so a table prepared with the former one keeps comparing by it).
  void Renew(IQZInterfacesScope* scope);
  // The record held (nil before the first renewal).
  TQZSharedLocaleSettingsRef Settings() const;

 private:
  mutable std::mutex fLock;
  TQZSharedLocaleSettingsRef fSettings;
  // The record before the last renewal: the values it was handed to until they get the new one.
  TQZSharedLocaleSettingsRef fPrevious;
};

// What a table asks of its owner (the column or variable settings extension).
class IQZReplaceTableOwner {
 public:
  virtual void Changed() = 0;
  // The owner's locale settings as it holds them now (a record that is never changed).
  virtual TQZSharedLocaleSettingsRef GetLocaleSettings() = 0;
  // False when the owner cannot tell.
  virtual bool GetInputDataType(TQZDataType& type) = 0;
  virtual bool GetOutputDataType(TQZDataType& type) = 0;
  virtual std::string GetOwnerName() = 0;
  // Keys and results are always variants (variables).
  virtual bool GetVariantOnly() = 0;

 protected:
  ~IQZReplaceTableOwner() = default;
};

// The owner of a table's copy made for a check or a read aside: the table's owner in everything
// but changes, which the copy's settings are not.
class TQZReplaceTableCopyOwner final : public IQZReplaceTableOwner {
 public:
  explicit TQZReplaceTableCopyOwner(IQZReplaceTableOwner* owner) noexcept : fOwner(owner) {}
  void Changed() override {}
  TQZSharedLocaleSettingsRef GetLocaleSettings() override { return fOwner->GetLocaleSettings(); }
  bool GetInputDataType(TQZDataType& type) override { return fOwner->GetInputDataType(type); }
  bool GetOutputDataType(TQZDataType& type) override { return fOwner->GetOutputDataType(type); }
  std::string GetOwnerName() override { return fOwner->GetOwnerName(); }
  bool GetVariantOnly() override { return fOwner->GetVariantOnly(); }

 private:
  IQZReplaceTableOwner* fOwner;
};

// One value in the native form of its data type: a lookup's key or result.
struct TQZReplaceCell {
  bool Null = true;
  bool Boolean = false;
  double Double = 0;  // date-times and floats
  int64_t Integer = 0;
  std::string String;
  Variant Var;

  void Clear() noexcept { Null = true; }
  void SetBoolean(bool v) noexcept {
    Null = false;
    Boolean = v;
  }
  void SetDouble(double v) noexcept {
    Null = false;
    Double = v;
  }
  void SetInteger(int64_t v) noexcept {
    Null = false;
    Integer = v;
  }
  void SetString(std::string_view v) {
    Null = false;
    String.assign(v);
  }
  void SetVariant(const Variant& v) {
    Var = v;
    Null = v.IsNullOrEmpty();
  }
  // The value of from as a cell of type holds it (only that type's field is copied).
  void AssignAs(const TQZReplaceCell& from, TQZDataType type) {
    Null = from.Null;
    switch (type) {
      case dtBoolean:
        Boolean = from.Boolean;
        break;
      case dtDateTime:
      case dtFloat:
        Double = from.Double;
        break;
      case dtInteger:
        Integer = from.Integer;
        break;
      case dtString:
        String = from.String;
        break;
      default:
        Var = from.Var;
        break;
    }
  }
  // As a Variant of type (dtVariant: Var); Null when null.
  Variant ToVariant(TQZDataType type) const;
  // From a Variant converted to type (dtVariant: kept as it is). Raises when it cannot.
  void FromVariant(const Variant& v, TQZDataType type, const TQZLocaleSettings* ls = nullptr);
};

// One lookup: the key (nil for a null input), where the result goes, and what the lookup tells.
struct TQZReplaceRequest {
  const TQZReplaceCell* Key = nullptr;
  TQZReplaceCell* Result = nullptr;
  // 1 when a pair, a substitution row, a rule or the other replacement applied.
  uint8_t Found = 0;
  // The substitution row that gave the result; -1 otherwise.
  int64_t SourceRow = -1;
  // The matched table value minus the input (nearest matching); NaN when none matched.
  double Distance = std::nan("");
};

// ---------------------------------------------------------------------------------------
// Rules

class TQZReplaceRegExItem
    : public TQZImplementsForwarding<TQZGuidedCollectionItem, TQZForwards<IQZGuidedCollectionItem>,
                                     IQZReplaceRegExItem> {
  QZ_CLASS(TQZReplaceRegExItem, TQZGuidedCollectionItem)
  QZ_PUBLISHED(TQZReplaceRegExItem)

 public:
  std::string get_RegularExpression() override { return fRegEx; }
  void set_RegularExpression(std::string_view value) override;
  std::string get_Replacement() override { return fReplacement; }
  void set_Replacement(std::string_view value) override;
  TQZRegExReplacementType get_ReplacementType() override { return fType; }
  void set_ReplacementType(TQZRegExReplacementType value) override;
  void Assign(TQZObject* source) override;

 private:
  std::string fRegEx;
  std::string fReplacement;
  TQZRegExReplacementType fType = rrtIsValue;
};

class TQZReplaceRegExItems
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZCustomCollectionDef>,
                                     IQZReplaceRegExItems> {
  QZ_CLASS(TQZReplaceRegExItems, TQZGuidedCollection)
  QZ_PUBLISHED(TQZReplaceRegExItems)

 public:
  explicit TQZReplaceRegExItems(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZForward(owner, ItemClassOf<TQZReplaceRegExItem>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZReplaceRegExItem>(); }
  Ref<IQZReplaceRegExItem> RegExItemAt(int32_t index) override;
  Ref<IQZReplaceRegExItem> AddRegExItem() override;
  Ref<IQZReplaceRegExItem> FindRegEx(std::string_view text) override;

  TQZReplaceRegExItem* Rule(int32_t index) const {
    return static_cast<TQZReplaceRegExItem*>(GetItem(index));
  }
  TQZReplaceRegExItem* AddRule(std::string_view regEx, std::string_view replacement,
                               TQZRegExReplacementType type = rrtIsValue);
};

// One prepared rule: its compiled expression lent to one thread at a time; the others take one
// of their own from the process-wide cache.
class TQZReplaceRegExCache {
 public:
  TQZReplaceRegExCache(std::string pattern, std::string replacement, TQZRegExReplacementType type);
  ~TQZReplaceRegExCache();
  TQZReplaceRegExCache(const TQZReplaceRegExCache&) = delete;
  TQZReplaceRegExCache& operator=(const TQZReplaceRegExCache&) = delete;
  // Whether the rule applies to text; then result holds the replacement and notNull says it
  // is not null. A pattern that fails (a runaway match) raises naming the rule.
  bool Match(std::string_view text, std::string& result, bool& notNull);
  const std::string& Pattern() const noexcept { return fPattern; }

 private:
  bool MatchWith(TPerlRegEx& regEx, std::string_view text, std::string& result, bool& notNull);
  std::string fPattern;
  std::string fReplacement;
  TQZRegExReplacementType fType;
  TPerlRegEx* fRegEx = nullptr;  // lent from the cache while the rule lives
  std::atomic<bool> fBusy{false};
};

// ---------------------------------------------------------------------------------------
// Pairs

class TQZReplaceTableItem
    : public TQZImplementsForwarding<TQZGuidedCollectionItem, TQZForwards<IQZGuidedCollectionItem>,
                                     IQZReplaceTableItem>,
      private TQZValueChangeSink {
  QZ_CLASS(TQZReplaceTableItem, TQZGuidedCollectionItem)
  QZ_PUBLISHED(TQZReplaceTableItem)

 public:
  TQZReplaceTableItem();
  Ref<IQZEditableValue> get_DataValue() override;
  Ref<IQZEditableValue> get_ReplaceBy() override;
  TQZValue* DataValue() const noexcept { return fDataValue; }
  TQZValue* ReplaceBy() const noexcept { return fReplaceBy; }
  void Assign(TQZObject* source) override;
  // The elements "DataValue" and "ReplaceBy".
  void LoadDataValue(IQZConfigReaderElement* parent);
  void SaveDataValue(IQZConfigWriterElement* parent);
  void LoadReplaceBy(IQZConfigReaderElement* parent);
  void SaveReplaceBy(IQZConfigWriterElement* parent);
  // Types the values by the owner's input and result types (the collection sets it up).
  void SetUpValues(TQZDataType input, TQZDataType result, const TQZLocaleSettings* ls);

 protected:
  void DoDispose() override;

 private:
  void ValueChanged() override;
  TQZValue* fDataValue = nullptr;  // contained
  TQZValue* fReplaceBy = nullptr;  // contained
};

class TQZReplaceTableItems
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZCustomCollectionDef>,
                                     IQZReplaceTableItems> {
  QZ_CLASS(TQZReplaceTableItems, TQZGuidedCollection)
  QZ_PUBLISHED(TQZReplaceTableItems)

 public:
  explicit TQZReplaceTableItems(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept
      : TQZForward(owner, ItemClassOf<TQZReplaceTableItem>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZReplaceTableItem>(); }
  Ref<IQZReplaceTableItem> TableItemAt(int32_t index) override;
  // Inside one update bracket: a value (and a replacement) of a text or variant type starts as
  // the empty string.
  Ref<IQZReplaceTableItem> AddTableItem() override;
  Ref<IQZReplaceTableItem> FindItem(const Variant& value) override;

  TQZReplaceTableItem* Pair(int32_t index) const {
    return static_cast<TQZReplaceTableItem*>(GetItem(index));
  }
  TQZReplaceTableItem* AddPair();
  // A pair of the two values (converted into the pair's types).
  TQZReplaceTableItem* AddPair(const Variant& value, const Variant& replaceBy);
  TQZReplaceTable* Table() const noexcept;

 protected:
  // New items get the owner's types.
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
};

// ---------------------------------------------------------------------------------------
// The table

class TQZReplaceNativeArray;

class TQZReplaceTable
    : public TQZConfigPersistImplements<TQZCustomConfigPersistHybridObject, IQZReplaceTable>,
      private TQZValueChangeSink {
  QZ_CLASS(TQZReplaceTable, TQZCustomConfigPersistHybridObject)
  QZ_PUBLISHED(TQZReplaceTable)

 public:
  // owner (never nil in use) is told of changes and asked for types; controller: the object the
  // table lives in (its owner's extension).
  explicit TQZReplaceTable(IUnknown* controller = nullptr, IQZReplaceTableOwner* owner = nullptr);
  ~TQZReplaceTable() override;

  // ---- IQZReplaceTable ----
  Ref<IQZReplaceTableItems> get_Items() override;
  bool get_ReplaceOther() override { return fReplaceOther; }
  void set_ReplaceOther(bool value) override;
  bool get_ReplaceOtherRegex() override { return fReplaceOtherRegex; }
  void set_ReplaceOtherRegex(bool value) override;
  Ref<IQZEditableValue> get_ReplacementForOther() override;
  bool get_CaseSensivity() override { return fCaseSensivity; }
  void set_CaseSensivity(bool value) override;
  bool get_IsEmpty() override;
  TGUID get_ReplaceSourceID() override { return fReplaceSourceID; }
  void set_ReplaceSourceID(const TGUID& value) override;
  double get_Precision() override { return fPrecision; }
  // A NaN always counts as a change.
  void set_Precision(double value) override;
  TQZDataType get_OutputDataType() override { return fOutputDataType; }
  void set_OutputDataType(TQZDataType value) override;
  Ref<IQZReplaceRegExItems> get_RegularExpressions() override;
  TQZReplaceMode get_ReplaceMode() override { return fReplaceMode; }
  void set_ReplaceMode(TQZReplaceMode value) override;
  std::vector<int32_t> GetDuplicates() override;
  // Selection sort by value, ascending (not stable), each exchange a change of the pairs.
  void Sort() override;
  void Clear() override;

  // ---- local ----
  TQZReplaceTableItems* PairItems() const noexcept { return fItems; }
  TQZReplaceRegExItems* Rules() const noexcept { return fRules; }
  TQZValue* OtherReplacement() const noexcept { return fOther; }
  IQZReplaceTableOwner* Owner() const noexcept { return fOwner; }
  bool DataTypeChanged() const noexcept { return fDataTypeChanged; }
  void SetDataTypeChanged(bool value) noexcept { fDataTypeChanged = value; }
  // The owner's current locale settings (valid until the owner renews them twice).
  const TQZLocaleSettings* LocaleSettings() const;
  // The owner's current locale settings for a value of the table to point at: the table keeps
  // the record while one of its values may (until ApplyLocaleSettings hands all of them
  // another), so that the owner renewing or dropping it leaves no value pointing at a freed one.
  const TQZLocaleSettings* HandLocaleSettings();
  // Those the last preparation took (nil while unprepared).
  const TQZLocaleSettings* PreparedLocaleSettings() const noexcept {
    return fPreparedLocale ? &fPreparedLocale->Settings : nullptr;
  }
  // Hands the owner's current locale settings to the other replacement and to every pair's
  // values (after the owner renewed them).
  void ApplyLocaleSettings();
  // The pairs' value types by the owner (input and result types, variants shown as strings).
  void GetPairTypes(TQZDataType& input, TQZDataType& result) const;

  // Pending conversions of the stored values to the current types; raise says whether failures
  // raise ("Error getting input data type for "%s"", "Error converting value type in the
  // replacement table for "%s"") or answer false.
  bool UpdateDataTypes(bool raise);
  // The result type for an input type: the input's when OutputDataType is dtNone or the same;
  // otherwise OutputDataType with ReplaceOther, dtVariant without (unmatched values keep their
  // type).
  TQZDataType GetResultDataType(TQZDataType input) const;

  // ---- preparation and lookup (replace_lookup.cpp) ----
  // Unprepares, then builds the native array from source (a substitution table) or the pairs,
  // the rules and the other replacement. Raises "Duplicate value in the replacement table"
  // (property "Items", or "ReplaceSourceID" with a source) and, where the owner cannot tell the
  // input type or a pair's value does not convert, the data-type errors.
  void Prepare(Ref<TQZReplacementsSource> source);
  void Unprepare() noexcept;
  bool Prepared() const noexcept { return fPrepared; }
  // The settings, pairs, rules and other replacement of from (this table's own prepared state
  // stays): a copy to prepare for a check while from's prepared state is in use.
  void CopySettingsOf(const TQZReplaceTable& from);
  // The other replacement converted to type (a refresh of the owner); one that does not convert
  // keeps its value and type and, when it is used (ReplaceOther), waits for conversion
  // (DataTypeChanged), so that the run reports it. Whether it converted.
  bool ConvertOtherTo(TQZDataType type);
  // The duplicates GetDuplicates answers (those a copy's preparation found).
  void SetDuplicates(std::vector<int32_t> positions) { fDuplicates = std::move(positions); }
  // The lookup chosen by Prepare; true when the result is not null.
  bool Replace(TQZReplaceRequest& request) const;
  // Replace over rows start .. start + values.size() - 1 of a text column of input, as a batch
  // read gives them (core/values/batch_read.h): a text that passes through stays the input's
  // view, a replacement is kept in store, a null result is a null cell. The table's key and
  // result types are text. found (when given) gets the rows a pair, a row, a rule or the other
  // replacement applied to. The number of null cells.
  int64_t ReplaceTextBlock(IQZValuesReader& input, int64_t start, TQZStringBatch values,
                           TQZNullsBatch nulls, TQZStringBatchStore& store,
                           int64_t* found = nullptr) const;
  TQZReplacementsSource* ReplacementsSource() const noexcept { return fSource.get(); }
  TQZDataType KeyType() const noexcept { return fKeyType; }
  TQZDataType ResultType() const noexcept { return fResultType; }

  // Stored-form accessors.
  bool StoresOther() const noexcept { return fReplaceOther; }
  void LoadItemsElement(IQZConfigReaderElement* parent);
  void SaveItemsElement(IQZConfigWriterElement* parent);
  void LoadRulesElement(IQZConfigReaderElement* parent);
  void SaveRulesElement(IQZConfigWriterElement* parent);
  void LoadOtherElement(IQZConfigReaderElement* parent);
  void SaveOtherElement(IQZConfigWriterElement* parent);
  void StoreReplaceOther(bool v) noexcept { fReplaceOther = v; }
  void StoreReplaceOtherRegex(bool v) noexcept { fReplaceOtherRegex = v; }
  void StoreCaseSensivity(bool v) noexcept { fCaseSensivity = v; }
  void StoreReplaceSourceID(const TGUID& v) noexcept { fReplaceSourceID = v; }
  void StorePrecision(double v) noexcept { fPrecision = v; }
  void StoreOutputDataType(TQZDataType v) noexcept { fOutputDataType = v; }
  void StoreReplaceMode(TQZReplaceMode v) noexcept { fReplaceMode = v; }
  bool GetDataTypeChanged() const noexcept { return fDataTypeChanged; }
  void StoreDataTypeChanged(bool v) noexcept { fDataTypeChanged = v; }

  // The pairs and rules changed (their collections' notifications).
  void Notify();

 protected:
  void DoDispose() override;

 private:
  void ValueChanged() override { Notify(); }
  // The typed steps of the lookup.
  bool ResultFromEntry(int64_t value, TQZReplaceRequest& request) const;
  bool PassThrough(TQZReplaceRequest& request) const;
  bool ApplyRules(TQZReplaceRequest& request) const;
  bool ApplyOther(TQZReplaceRequest& request) const;

  IQZReplaceTableOwner* fOwner;
  TQZReplaceTableItems* fItems = nullptr;  // owned
  TQZReplaceRegExItems* fRules = nullptr;  // owned
  TQZValue* fOther = nullptr;              // contained
  bool fReplaceOther = false;
  bool fReplaceOtherRegex = false;
  bool fCaseSensivity = false;
  TGUID fReplaceSourceID{};
  double fPrecision = 0;
  TQZDataType fOutputDataType = dtNone;
  bool fDataTypeChanged = false;
  TQZReplaceMode fReplaceMode = rmNone;

  // The records handed to the values (HandLocaleSettings), the current one last: one more for
  // each renewal of the owner's record between two ApplyLocaleSettings. Used on the thread that
  // edits the table (its owner's); a copy for a check is a table of its own.
  std::vector<TQZSharedLocaleSettingsRef> fValuesLocales;

  // Prepared state.
  bool fPrepared = false;
  TQZSharedLocaleSettingsRef fPreparedLocale;
  TQZDataType fInputType = dtNone;
  TQZDataType fKeyType = dtNone;
  TQZDataType fResultType = dtNone;
  bool fNearest = false;
  std::unique_ptr<TQZReplaceNativeArray> fArray;
  std::vector<TQZReplaceCell> fResults;  // per pair, in the result type
  std::vector<std::unique_ptr<TQZReplaceRegExCache>> fPreparedRules;
  bool fHasOther = false;
  TQZReplaceCell fOtherValue;
  bool fHasNullEntry = false;
  int64_t fNullEntry = -1;  // pair index or substitution row
  Ref<TQZReplacementsSource> fSource;
  std::vector<int32_t> fDuplicates;
};

// A substitution table bound for lookups: the last column marked utSource holds the values,
// the last marked utReplaceBy the replacements.
class TQZReplacementsSource : public TQZCustomInterfacedObject {
  QZ_CLASS(TQZReplacementsSource, TQZCustomInterfacedObject)

 public:
  // The data set must pass Check.
  TQZReplacementsSource(Ref<IQZDataSource> dataSet, TQZDataType keyType, TQZDataType resultType);
  // Fewer than two columns, no value or replacement column, or columns of other types than the
  // key and result types (a variant one takes any): with sender raises the message about its
  // property "ReplaceSourceID", without one answers false.
  static bool Check(IQZDataSource* dataSet, TQZDataType keyType, TQZDataType resultType,
                    const TQZObject* sender);
  int64_t GetRowCount() const;
  // The key of row into cell; false for a null cell (a variant key is always read).
  bool GetKey(int64_t row, TQZReplaceCell& cell) const;
  // The replacement of row; true when not null.
  bool GetReplacement(int64_t row, TQZReplaceCell& cell) const;
  IQZDataSource* GetDataSet() const noexcept { return fDataSet.get(); }
  int32_t ValueColumn() const noexcept { return fValueColumn; }
  int32_t ReplaceColumn() const noexcept { return fReplaceColumn; }

 private:
  Ref<IQZDataSource> fDataSet;
  TQZDataType fKeyType;
  TQZDataType fResultType;
  int32_t fValueColumn = -1;
  int32_t fReplaceColumn = -1;
};

// The registrations: the stored forms of the five classes.
void RegisterReplaceTables();
void FinalizeReplaceTables() noexcept;

}  // namespace qz
