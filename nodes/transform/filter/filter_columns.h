// Row-filter conditions: an ordered list of conditions on the columns of a table (or on the
// 1-based row number), joined by AND and OR, AND binding tighter. The same list is evaluated
// in memory (the filter node, the table view) and written as the text of an SQL condition (the
// database import).
//
//     Owned<TQZFilterColumnCollection> filter = NewOwned<TQZFilterColumnCollection>();
//     filter->SetColumnInfos(table->get_ColumnDefs().get());
//     TQZFilterColumnItem* age = filter->AddCondition("Age", dtInteger, frtGreater, int64_t{30});
//     filter->Verify();                                  // queued or raised property errors
//     filter->Prepare(table);                            // readers, predicates, groups, dates
//     std::vector<int64_t> rows = filter->SelectRows(table);   // blocks, several threads
//     std::string where;
//     filter->BuildWhereText(where);                     // "(Age > 30)"
//
// Evaluation (filter_prepare.cpp), predicates (filter_predicates.h), relative periods
// (filter_periods.h) and the SQL text (filter_sql.cpp) are described where they live.
// A prepared collection is used by one thread at a time; SelectRows makes a prepared copy for
// each thread it runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "core/text/date_periods.h"
#include "core/text/locale_settings.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "nodes/transform/filter/filter_types.h"
#include "nodes/transform/filter_intf.h"

namespace qz {

class TQZFilterColumnCollection;
class TQZPreparedFilter;
struct TQZFilterPlan;
class TQZFilterParams;

// The resolved bounds of a relative period (filter_periods.h).
struct TQZFilterPeriodBounds;

class TQZFilterColumnItem
    : public TQZImplementsForwarding<TQZNamedGuidedCollectionItem,
                                     TQZForwards<IQZCustomCollectionItemDef>, IQZFilterColumnItem> {
  QZ_CLASS(TQZFilterColumnItem, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TQZFilterColumnItem)

 public:
  TQZFilterColumnItem();

  // ---- IQZFilterColumnItem ----
  std::string get_Name() override { return Name(); }
  TQZRowNumberer get_RowNumberer() override { return fRowNumberer; }
  TQZDataType get_DataType() override { return fDataType; }
  TQZFilterRelationType get_RelationType() override { return fRelationType; }
  TQZConcatenationType get_ConcatenationType() override { return fConcatenationType; }
  Variant get_CompareValue() override { return fCompareValue; }
  Variant get_CompareValueLowerBound() override { return fLowerBound; }
  Variant get_CompareValueUpperBound() override { return fUpperBound; }
  std::vector<Variant> get_CompareValueList() override { return fList; }
  TQZDatePeriodType get_CompareValuePeriodType() override { return fPeriodType; }
  int32_t get_CompareValuePeriodCount() override { return fPeriodCount; }
  TQZDateSourceType get_CompareValuePeriodDateSourceType() override { return fDateSource; }
  double get_CompareValuePeriodBaseDate() override { return fBaseDate; }
  bool get_CaseSensitive() override { return fCaseSensitive; }
  // The name through the named item's setter; the item keeps its GUID (several conditions may
  // test one column).
  void set_Name(std::string_view value) override;
  void set_RowNumberer(TQZRowNumberer value) override;
  void set_DataType(TQZDataType value) override;
  void set_RelationType(TQZFilterRelationType value) override;
  void set_ConcatenationType(TQZConcatenationType value) override;
  void set_CompareValue(const Variant& value) override;
  void set_CompareValueLowerBound(const Variant& value) override;
  void set_CompareValueUpperBound(const Variant& value) override;
  void set_CompareValueList(const std::vector<Variant>& value) override;
  void set_CompareValuePeriodType(TQZDatePeriodType value) override;
  void set_CompareValuePeriodCount(int32_t value) override;
  void set_CompareValuePeriodDateSourceType(TQZDateSourceType value) override;
  void set_CompareValuePeriodBaseDate(double value) override;
  void set_CaseSensitive(bool value) override;
  // "" for the null, not-null and Boolean relations; "low and high" for ranges (texts of the
  // owner's locale settings); the list in the SQL display form, cut after 49 UTF-16 units with
  // "…" when longer than 50; the period description; else the compare value's text.
  std::string GetCompareValueText() override;
  void Verify() override;

  // ---- local ----
  TQZFilterColumnCollection* FilterCollection() const noexcept;
  bool IsRowNumber() const noexcept { return fRowNumberer == rnRowNumber; }
  // The collection's flag when it uses the global one, else the item's own.
  bool EffectiveCaseSensitive() const;
  // The row-number caption for a row-number condition, else the named item's.
  std::string GetDisplayName() const override;
  // Copies everything but CaseSensitive (and the inherited name and identity).
  void Assign(TQZObject* source) override;
  void AssignFrom(IUnknown* source) override;

  // The base date of a period relation as the last preparation (or rendering) captured it.
  TDateTime ResolvedBaseDate() const noexcept;
  // PeriodStart / PeriodEnd of the condition for the resolved base date (filter_periods.h).
  TDateTime PeriodStart() const;
  TDateTime PeriodEnd() const;
  TQZFilterPeriodBounds PeriodBounds() const;
  // "%s %s %s from %s" (first/last, count, unit, origin).
  std::string GetPeriodText() const;
  // The dates the preparation captures.
  void SetCapturedDates(TDateTime currentDate, TDateTime dataDate) noexcept {
    fCurrentDate = currentDate;
    fDataDate = dataDate;
  }
  void SetCurrentDate(TDateTime value) noexcept { fCurrentDate = value; }
  void SetDataDate(TDateTime value) noexcept { fDataDate = value; }
  TDateTime CurrentDate() const noexcept { return fCurrentDate; }
  TDateTime DataDate() const noexcept { return fDataDate; }

  // Stored-form accessors (the table's lines).
  bool StoresDataType() const noexcept { return !IsRowNumber(); }
  bool StoresPeriod() const noexcept { return IsPeriodRelation(fRelationType); }
  bool StoresBaseDate() const noexcept { return StoresPeriod() && fDateSource == dstCustom; }
  // The values of the relation, written whatever they hold (an unassigned value too) and
  // loaded after the relation: the bounds of a range, the single value of the others that
  // compare with one (not the lists, periods and null or truth tests).
  bool StoresRange() const noexcept {
    return fRelationType == frtBetween || fRelationType == frtNotBetween;
  }
  bool StoresCompareValue() const noexcept;
  // The child element "CompareValueList" (list relations only).
  void LoadList(IQZConfigReaderElement* parent);
  void SaveList(IQZConfigWriterElement* parent);
  // The silent stores of a load: the relation and the data type without change reports.
  void StoreRelationType(TQZFilterRelationType value) noexcept { fRelationType = value; }
  void StoreDataType(TQZDataType value) noexcept { fDataType = value; }
  // The value suits the condition's data type (empty, Null, its own type, an integer for a
  // float condition, anything for a variant condition).
  bool ValueSuits(const Variant& value) const;
  // The column of the condition in infos is there and of a compatible type (row numbers:
  // Float, Integer or Variant).
  bool ColumnFits(IQZColumnInfos* infos) const;

 private:
  void ItemChanged() { Changed(false); }
  void QueueError(std::string_view property, std::string_view message);

  TQZRowNumberer fRowNumberer = rnNone;
  TQZDataType fDataType = dtNone;
  Variant fCompareValue;
  Variant fLowerBound;
  Variant fUpperBound;
  std::vector<Variant> fList;
  TQZDatePeriodType fPeriodType = dptDay;
  int32_t fPeriodCount = 1;
  TQZDateSourceType fDateSource = dstCurrent;
  TDateTime fCurrentDate = 0;
  TDateTime fBaseDate = 0;
  TDateTime fDataDate = 0;
  TQZFilterRelationType fRelationType = frtEqual;
  TQZConcatenationType fConcatenationType = ctAnd;
  bool fCaseSensitive = false;
};

// What the SQL rendering asks of its caller (the database import sets them from its dialect);
// each is called with the collection as sender.
using TQZFilterQuoteNameEvent = std::function<void(TQZFilterColumnCollection*, std::string&)>;
using TQZFilterQuoteStringEvent =
    std::function<void(TQZFilterColumnCollection*, std::string_view text, std::string& literal)>;
// A date-time's text, told the column of the condition it is written for (its name as the
// condition names it; empty for a value written apart from a condition): a dialect whose
// literal depends on the column's type (a ClickHouse Date against a DateTime) finds it so.
using TQZFilterDateTimeToSQLEvent =
    std::function<void(TQZFilterColumnCollection*, std::string_view column, TDateTime value,
                       bool literal, std::string& text)>;
using TQZFilterEscapeLikeEvent = std::function<void(
    TQZFilterColumnCollection*, std::string_view text, char escape, std::string& result)>;
using TQZFilterLikeEscapeSupportedEvent =
    std::function<void(TQZFilterColumnCollection*, bool& supported)>;
// After the five above: the literal of a Boolean ("-1" and "0" without it).
using TQZFilterBooleanToSQLEvent =
    std::function<void(TQZFilterColumnCollection*, bool value, std::string& literal)>;

// How SelectRows scans: in blocks of BlockRows rows narrowing a selection per condition, on up
// to Threads threads (0: the processor count, at most 16), chunks joined in row order; Plain
// evaluates row by row through Evaluate on one thread (the reference the blocks are checked
// against). A scan in blocks first asks the bounds a column's rows keep (a table's own numeric
// columns, TQZCachedRows::ReaderValueBounds): a filter they show every row or no row to pass is
// answered without reading the rows.
struct TQZFilterScanOptions {
  int32_t Threads = 0;
  bool Plain = false;
  int64_t BlockRows = 4096;
  // The rows scanned: [First, End) of the source (End below 0: to the source's end).
  int64_t First = 0;
  int64_t End = -1;
};

// How Prepare reads a column for the periods counted from the data (SetDataDatesFromSource):
// in blocks of BlockRows rows, a round of blocks on up to Threads threads (0: one a processor,
// up to 16, once the rows are many). Under Progress, when given, the reads report to a child
// process "Dates from data set" whose total is the rows to read, stepped after every round; a
// cancel of it ends Prepare with EAbort.
struct TQZFilterDateScan {
  int64_t BlockRows = 65536;
  int32_t Threads = 0;
  Ref<IQZProgressTrackerProcess> Progress;
};

class TQZFilterColumnCollection
    : public TQZImplementsForwarding<TQZNamedGuidedCollection, TQZForwards<IQZCustomCollectionDef>,
                                     IQZFilterColumnCollection> {
  QZ_CLASS(TQZFilterColumnCollection, TQZNamedGuidedCollection)
  QZ_PUBLISHED(TQZFilterColumnCollection)

 public:
  explicit TQZFilterColumnCollection(TQZObject* owner = nullptr, TQZItemClass = {}) noexcept;
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZFilterColumnItem>(); }

  // ---- IQZFilterColumnCollection ----
  Ref<IQZColumnInfos> get_ColumnInfos() override { return GetColumnInfosValue(); }
  Ref<IQZStatistics> get_Statistics() override { return GetStatisticsValue(); }
  bool get_Filtered() override { return fFiltered; }
  bool get_CaseSensitive() override { return fCaseSensitive; }
  bool get_UseGlobalCaseSensitive() override { return fUseGlobalCaseSensitive; }
  TQZConcatenationTypes get_ConcatenationTypes() override { return fConcatenationTypes; }
  bool get_RowNumberSupport() override { return fRowNumberSupport; }
  bool get_DatePeriodFromDataSupport() override { return fDatePeriodFromDataSupport; }
  void set_Filtered(bool value) override;
  void set_CaseSensitive(bool value) override;
  void set_UseGlobalCaseSensitive(bool value) override;
  Ref<IQZFilterColumnItem> AddFilterColumnItem() override;
  Ref<IQZFilterColumnItem> FilterColumnItemAt(int32_t index) override;
  Ref<IQZFilterColumnItem> FindFilterColumnItem(std::string_view name) override;
  Ref<IQZFilterColumnItem> FilterColumnItemByName(std::string_view name) override;
  // The warning "No filtering criteria" (property "Count", never raised) without conditions,
  // else every condition's check in order.
  void Verify() override;
  // Removes, last to first, every condition that is no row-number condition and whose column
  // the column infos lack or hold with an incompatible type (all such without column infos).
  void Shrink() override;
  Ref<IQZFilterColumnItem> AddDefault() override;

  // ---- local ----
  TQZFilterColumnItem* Condition(int32_t index) const {
    return static_cast<TQZFilterColumnItem*>(GetItem(index));
  }
  TQZFilterColumnItem* AddCondition();
  // A condition on the column name (empty: none) of the data type with the relation and the
  // compare value, joined by concatenation.
  TQZFilterColumnItem* AddCondition(std::string_view name, TQZDataType dataType,
                                    TQZFilterRelationType relation,
                                    const Variant& compareValue = Variant(),
                                    TQZConcatenationType concatenation = ctAnd);
  // The same rule as Shrink with the given column infos.
  void Shrink(IQZColumnInfos* infos);

  // The column infos of the checks: ColumnInfos when set, else OnGetColumnInfos' answer, else
  // nil. The filter node answers from its input.
  virtual Ref<IQZColumnInfos> GetColumnInfosValue();
  // OnGetStatistics' answer, else nil.
  virtual Ref<IQZStatistics> GetStatisticsValue();
  // Queries the object for IQZColumnInfos (nil when it has none).
  void SetColumnInfos(IUnknown* infos);
  void SetRowNumberSupport(bool value) noexcept { fRowNumberSupport = value; }
  void SetDatePeriodFromDataSupport(bool value) noexcept { fDatePeriodFromDataSupport = value; }
  // A period counted from the data whose column the statistics give no computed entry for
  // takes the column's least ("first") or greatest ("last") present date-time read from the
  // table being prepared (the filter node: statistics are not computed for every table); a
  // column without a present date-time still cannot place it. Off: such a period fails.
  void SetDataDatesFromSource(bool value) noexcept { fDataDatesFromSource = value; }
  void SetConcatenationTypes(TQZConcatenationTypes value) noexcept { fConcatenationTypes = value; }
  // Where the owner keeps its locale settings (read when evaluating and writing texts).
  void SetLocaleSettingsRef(const TQZSharedLocaleSettingsRef* ref) noexcept { fLocaleRef = ref; }
  const TQZLocaleSettings* LocaleSettings() const noexcept;

  std::function<Ref<IQZColumnInfos>(TQZFilterColumnCollection*)> OnGetColumnInfos;
  std::function<Ref<IQZStatistics>(TQZFilterColumnCollection*)> OnGetStatistics;
  TQZFilterQuoteNameEvent OnQuoteName;
  TQZFilterQuoteStringEvent OnQuoteString;
  TQZFilterDateTimeToSQLEvent OnDateTimeToSQL;
  TQZFilterEscapeLikeEvent OnEscapeLikePattern;
  TQZFilterLikeEscapeSupportedEvent OnLikeEscapeSupported;
  TQZFilterBooleanToSQLEvent OnBooleanToSQL;
  // The SQL function of comparisons without regard to case.
  std::string UpperFunctionName = "UPPER";
  // The escape character of LIKE patterns in SQL texts: given to OnEscapeLikePattern and named
  // by the ESCAPE clause. A dialect whose string literals cannot hold a backslash safely sets
  // one that needs no escape there (the database layer's TQZDatabase::LikeEscapeCharacter).
  char LikeEscapeCharacter = '\\';
  // The dialect's NOT IN holds for a null (ClickHouse), which no relation but frtIsNull passes:
  // its text is then "(C IS NOT NULL AND C NOT IN (...))".
  bool SQLNotInPassesNull = false;
  // The dialect has no NOT BETWEEN (ClickHouse): "(NOT (C BETWEEN L AND U))", the same rows.
  bool SQLNotBetweenAsNot = false;
  // The dialect's test that a number C is no NaN ("%s <> 'NaN'"), where a NaN sorts above every
  // number (PostgreSQL, Oracle) and so passes "greater" compares, which no NaN passes here:
  // "(C > V AND C <> 'NaN')". Empty: the dialect's NaN compares as here, or it holds none.
  std::string SQLNotNaNForm;

  // ---- evaluation (filter_prepare.cpp) ----
  // Base dates, AND groups, data types, readers and predicates against source. Raises
  // "Failed to define time span" for a period from the data without statistics, and the
  // column lookup's error for a column the source lacks. The columns a period from the data
  // reads itself are read as scan says.
  void Prepare(IQZDataSource* source, const TQZFilterDateScan& scan = {});
  // The prepared filter's answer for the 0-based row (no conditions: false).
  void Evaluate(int64_t row, bool& result);
  bool Evaluate(int64_t row) {
    bool result = false;
    Evaluate(row, result);
    return result;
  }
  // Releases the predicates and readers.
  void Unprepare() noexcept;
  bool Prepared() const noexcept { return fPrepared != nullptr; }
  // The last condition of each AND group (after Prepare).
  const std::vector<int32_t>& GroupEnds() const noexcept { return fGroupEnds; }
  // The ascending rows of the prepared source that pass, in blocks and on several threads as
  // options say; the same rows as Evaluate of every row the range scanner yields.
  std::vector<int64_t> SelectRows(const TQZFilterScanOptions& options = {});
  // The same rows, where every row scanned passes told so without the list (Plain: the list).
  TQZFilterRowSelection SelectRowSelection(const TQZFilterScanOptions& options = {});
  const TQZFilterPlan* Plan() const noexcept { return fPlan.get(); }

  // ---- SQL text (filter_sql.cpp) ----
  // The condition with literal values; Verify first, "" (after the warning) without
  // conditions.
  void BuildWhereText(std::string& text);
  // The condition with the parameters :P0, :P1 ... whose values go to params.
  void BuildParamWhereText(std::string& text, TQZFilterParams& params);

  // The stored form writes the three flags only while there are conditions.
  bool HasConditions() const { return Count() > 0; }
  void StoreFiltered(bool value) noexcept { fFiltered = value; }
  void StoreCaseSensitive(bool value) noexcept { fCaseSensitive = value; }
  void StoreUseGlobalCaseSensitive(bool value) noexcept { fUseGlobalCaseSensitive = value; }

 protected:
  void DoDispose() override;

 private:
  // The data dates of the periods counted from the data that the statistics do not give: the
  // least or greatest date-time of each column in the source.
  void ResolveDatesFromSource(IQZDataSource* source, const std::vector<TQZFilterColumnItem*>& items,
                              const TQZFilterDateScan& scan);

  bool fFiltered = false;
  bool fCaseSensitive = false;
  bool fUseGlobalCaseSensitive = false;
  bool fRowNumberSupport = false;
  bool fDatePeriodFromDataSupport = false;
  bool fDataDatesFromSource = false;
  TQZConcatenationTypes fConcatenationTypes{ctAnd, ctOr};
  Ref<IQZColumnInfos> fColumnInfos;
  const TQZSharedLocaleSettingsRef* fLocaleRef = nullptr;
  std::vector<int32_t> fGroupEnds;
  std::shared_ptr<const TQZFilterPlan> fPlan;
  std::unique_ptr<TQZPreparedFilter> fPrepared;
};

// The registrations of the filter conditions: the relation captions ("Relation Type") and the
// stored forms of both classes.
void RegisterFilterColumns();
void FinalizeFilterColumns() noexcept;

}  // namespace qz
