// The decision of a condition node: an ordered list of branches, each an ordered list of
// condition items joined by AND and OR. An item names one field of an input of the node (a
// column of a table input, the row count of a table input, or a variable of a variables
// input), reduces it to one value with an aggregation over all rows and compares that value
// with a constant.
//
//     TQZCondition condition(&owner);
//     TQZConditionBranch* big = condition.AddBranch("Big");        // "Branch1" without a name
//     TQZConditionItem* item = big->AddItem();
//     item->SetColumn(amountColumn);                                // a column of input 0
//     item->SetAggregationType(atSum);
//     item->SetRelationType(rtGreater);
//     item->SetCompareValue(Variant(int64_t(1000)));
//     condition.Validate();                  // "The condition list contains errors" + items
//     condition.CalculateActiveBranches();   // reads the owner's inputs
//     condition.ActiveBranches();            // one flag per branch, then "Otherwise"
//
// Evaluation: every item of every branch is aggregated (a table is scanned at most once, and
// only when some item sums, takes a minimum, maximum, average or null count; each needed
// column is read once per row however many items use it; count, first and last use the row
// count and direct reads of the first and last rows), then every item is evaluated, AND
// binding tighter than OR, and the first branch whose items hold is the only active one;
// "Otherwise" is active when none holds. In debug mode the flags come from the settings and
// no data is read.
//
// Edits run on the thread that serves the editor, evaluation on the node's activation task;
// the condition has no lock of its own (the node's locks keep the two apart).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/interfaces.h"
#include "core/text/format.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "model/control/condition_types.h"
#include "model/control/socket_links.h"

namespace qz {

inline constexpr TQZMessage<0> SNoComparisonField = "No comparison field specified";
inline constexpr TQZMessage<1> SAggregationNotApplicable =
    "\"%s\" aggregation function does not apply to the specified field";
inline constexpr TQZMessage<1> SRelationNotApplicable =
    "\"%s\" relation type is not applicable to the specified field and aggregation function";
inline constexpr TQZMessage<2> SValueNotCompatible =
    "\"%s\" value is not compatible with \"%s\" data type";
inline constexpr TQZMessage<0> SConditionBranchEmpty = "Condition branch cannot be empty";
inline constexpr TQZMessage<0> SNoConditionBranches = "No condition branches specified";
inline constexpr TQZMessage<0> SNoDebugBranches =
    "No condition branches are specified for execution in the debug mode";
inline constexpr TQZMessage<0> SConditionListErrors = "The condition list contains errors";
inline constexpr TQZMessage<0> SNoRowCountColumn =
    "No row count aggregation column found for the specified data set";
inline constexpr TQZMessage<0> SInvalidLinkedFieldInfosCall =
    "Invalid operation: GetLinkedFieldInfos method calling";
inline constexpr std::string_view kOtherwiseCaption = "Otherwise";
inline constexpr std::string_view kBranchNamePrefix = "Branch";
inline constexpr std::string_view kRowCountFieldName = "*";

class TQZCondition;
class TQZConditionBranch;

// One input of the node as the evaluation reads it: a table, a variables set, or neither (a
// port of another kind, skipped).
struct TQZConditionInput {
  Ref<IQZDataSource> Table;
  Ref<IQZVariables> Variables;
  TGUID ItemGuid{};  // the GUID of the input's port item
};

// What the condition needs of the one that owns it (the condition node's engine).
class IQZConditionOwner {
 public:
  // The condition changed (once per outermost change bracket).
  virtual void ConditionChanged() = 0;
  // The settings of every conversion and comparison (nil: the run-time defaults).
  virtual const TQZLocaleSettings* ConditionFormatSettings() = 0;
  // The node's inputs in port order.
  virtual std::vector<TQZConditionInput> ConditionInputs() = 0;
  // The node's input port items, in which the items' field links resolve (nil: none).
  virtual Ref<IQZModelSocketItems> ConditionSocketItems() { return nullptr; }

 protected:
  ~IQZConditionOwner() = default;
};

// The base of the interface faces of a condition, its branches and items and their lists
// (model/control/condition_faces.h): a face is made on first request and kept by its object,
// holds the object uncounted and forgets it when the object goes, so a client still holding
// the face gets an error instead of a dangling object.
class TQZConditionFace : public TQZInterfacedObject {
 public:
  virtual void Detach() noexcept = 0;
};

// The compared field of an item.
struct TQZConditionField {
  Ref<IQZColumnInfo> Column;       // a column of a table input
  Ref<IQZVariableInfo> Variable;   // a variable of a variables input
  Ref<IQZColumnInfos> RowCountOf;  // the row count of the table with these definitions ("*")

  bool Assigned() const noexcept { return Column || Variable || RowCountOf; }
  bool IsVariable() const noexcept { return Variable != nullptr; }
  std::string Name() const;
  TQZDataType DataType() const;
  // The column belongs to the table whose definitions are defs (same object); the row-count
  // field too.
  bool BelongsToTable(IQZColumnInfos* defs) const noexcept;
  bool BelongsToVariables(IUnknown* elements) const noexcept;
};

// One item's reduction during one evaluation.
struct TQZConditionAggregate {
  Variant Value;
  int64_t Count = 0;
  const TQZLocaleSettings* FormatSettings = nullptr;
  bool CaseSensitive = false;
  TQZDataType DataType = dtNone;
};
using TQZConditionAggregates = std::vector<std::vector<TQZConditionAggregate>>;

// The aggregations and relations the tables allow.
TQZAggregationTypes ValidAggregationsOfType(TQZDataType dataType);
// Variant addition of two numbers or dates (integers stay integers while the sum fits 64 bits,
// else the sum is a Double; a date and a number give a date; any float gives a Double).
Variant AddConditionValues(const Variant& a, const Variant& b);
// Two Booleans per item: AND binds tighter than OR, every item is taken (no short cut); the
// first item's operator is ignored. An empty list gives false.
bool CombineConditionResults(std::span<const bool> results,
                             std::span<const TQZConcatenationType> ops);

class TQZConditionItem {
 public:
  explicit TQZConditionItem(TQZConditionBranch* branch);
  ~TQZConditionItem();
  TQZConditionItem(const TQZConditionItem&) = delete;
  TQZConditionItem& operator=(const TQZConditionItem&) = delete;

  const TGUID& Guid() const noexcept { return fGuid; }
  void SetGuid(const TGUID& guid) noexcept { fGuid = guid; }

  // The field; a new field adjusts the aggregation (lowest valid ordinal), then the relation,
  // then the compare value (Null when no longer compatible), and reports a change. A field
  // given by the link (a port item's GUID and the name of one of its columns or variables,
  // "*" for the row count of a table port) resolves on every read, in the port items of the
  // condition's owner; a field given directly is held as given.
  TQZConditionField Field() const;
  void SetField(TQZConditionField field);
  // The compared field as the port item's GUID and a name (model/control/socket_links.h).
  TQZSocketFieldInfoLink* FieldLink() const noexcept { return fLink.get(); }
  void SetLinkedField(const TGUID& socketGuid, std::string_view name);
  // The row count of the table port socketGuid, the link holding that table's pseudo column.
  void SetLinkedRowCount(const TGUID& socketGuid, IQZColumnInfo* column);
  // The link reports a new field.
  void FieldChanged();
  void SetColumn(Ref<IQZColumnInfo> column);
  void SetVariable(Ref<IQZVariableInfo> variable);
  void SetRowCountOf(Ref<IQZColumnInfos> tableDefs);
  void ClearField() { SetField({}); }

  TQZConcatenationType ConcatenationType() const noexcept { return fConcatenation; }
  TQZAggregationType AggregationType() const noexcept { return fAggregation; }
  TQZRelationType RelationType() const noexcept { return fRelation; }
  const Variant& CompareValue() const noexcept { return fCompareValue; }
  bool CaseSensitive() const noexcept { return fCaseSensitive; }
  // Stored when different.
  void SetConcatenationType(TQZConcatenationType value);
  void SetCaseSensitive(bool value);
  // Ignored when equal or not allowed for the field's data type; else stored, then the
  // relation adjusted.
  void SetAggregationType(TQZAggregationType value);
  // Ignored when equal or not in ValidRelations; else stored, then the compare value adjusted.
  void SetRelationType(TQZRelationType value);
  // Ignored when the same value (as Variants, case-sensitively); else converted to
  // CompareDataType (a failed conversion raises and changes nothing) and stored.
  void SetCompareValue(const Variant& value);
  // Stored as given, without the setters' checks (a load).
  void LoadSettings(TQZConcatenationType concatenation, TQZAggregationType aggregation,
                    TQZRelationType relation, Variant compareValue, bool caseSensitive);
  void LoadCompareValue(Variant compareValue) { fCompareValue = std::move(compareValue); }

  TQZDataType DataType() const { return Field().DataType(); }
  TQZAggregationTypes ValidAggregations() const;
  TQZDataType CompareDataType() const;
  TQZRelationTypes ValidRelations() const;
  // The compare value converts to CompareDataType (Null and Empty always do).
  bool IsCompareValueCompatible() const;
  // Hands the first failure to the thread's queued-exception block (or raises it).
  void Validate() const;

  // The evaluation's steps.
  void InitAggregate(TQZConditionAggregate& aggregate) const;
  void Accumulate(TQZConditionAggregate& aggregate, const Variant& value) const;
  void FinishAggregate(TQZConditionAggregate& aggregate) const;
  bool Evaluate(const TQZConditionAggregate& aggregate) const;

  TQZConditionBranch* Branch() const noexcept { return fBranch; }
  TQZCondition* Condition() const noexcept;
  const TQZLocaleSettings* FormatSettings() const;
  Ref<TQZConditionFace>& FaceSlot() const noexcept { return fFace; }

 private:
  void Changed();
  void AdjustAggregationType();
  void AdjustRelationType();
  void AdjustCompareValue();

  class TLinkController;
  TQZConditionBranch* fBranch;
  TGUID fGuid{};
  TQZConditionField fField;
  Ref<TLinkController> fController;
  Owned<TQZSocketFieldInfoLink> fLink;
  TQZConcatenationType fConcatenation = ctAnd;
  TQZAggregationType fAggregation = atCount;
  TQZRelationType fRelation = rtEqual;
  Variant fCompareValue = Variant::Null();
  bool fCaseSensitive = false;
  mutable Ref<TQZConditionFace> fFace;
};

class TQZConditionBranch {
 public:
  explicit TQZConditionBranch(TQZCondition* condition) noexcept : fCondition(condition) {}
  ~TQZConditionBranch();
  TQZConditionBranch(const TQZConditionBranch&) = delete;
  TQZConditionBranch& operator=(const TQZConditionBranch&) = delete;

  const TGUID& Guid() const noexcept { return fGuid; }
  void SetGuid(const TGUID& guid) noexcept { fGuid = guid; }
  const std::string& DisplayName() const noexcept { return fDisplayName; }
  void SetDisplayName(std::string_view name);
  bool ActiveInDebug() const noexcept { return fActiveInDebug; }
  void SetActiveInDebug(bool value);

  int32_t ItemCount() const noexcept { return static_cast<int32_t>(fItems.size()); }
  TQZConditionItem* Item(int32_t index) const {
    return fItems.at(static_cast<size_t>(index)).get();
  }
  TQZConditionItem* AddItem();
  // An item counting the rows of the first table input, when the condition knows one.
  TQZConditionItem* AddDefaultItem();
  void DeleteItem(int32_t index);
  void MoveItem(int32_t from, int32_t to);

  // Raises "List index (%d) out of bounds" for an index outside the list.
  void CheckItemIndex(int32_t index) const;
  // "Condition branch cannot be empty", else every item's check.
  void Validate() const;
  // The items' results combined (all evaluated, no short cut).
  bool Evaluate(std::span<const TQZConditionAggregate> aggregates) const;

  TQZCondition* Condition() const noexcept { return fCondition; }
  void Changed();
  // The faces of the branch and of its item list.
  Ref<TQZConditionFace>& FaceSlot() const noexcept { return fFace; }
  Ref<TQZConditionFace>& ItemsFaceSlot() const noexcept { return fItemsFace; }

 private:
  mutable Ref<TQZConditionFace> fFace, fItemsFace;
  TQZCondition* fCondition;
  TGUID fGuid{};
  std::string fDisplayName;
  bool fActiveInDebug = false;
  std::vector<std::unique_ptr<TQZConditionItem>> fItems;
};

class TQZCondition {
 public:
  explicit TQZCondition(IQZConditionOwner* owner = nullptr) noexcept : fOwner(owner) {}
  ~TQZCondition();
  TQZCondition(const TQZCondition&) = delete;
  TQZCondition& operator=(const TQZCondition&) = delete;

  int32_t BranchCount() const noexcept { return static_cast<int32_t>(fBranches.size()); }
  TQZConditionBranch* Branch(int32_t index) const {
    return fBranches.at(static_cast<size_t>(index)).get();
  }
  // A branch added without a name is named "Branch" and its position counted from 1.
  TQZConditionBranch* AddBranch(std::string_view name = {});
  // A branch with one default item.
  TQZConditionBranch* AddDefaultBranch();
  // Raises "List index (%d) out of bounds" for an index outside the list.
  void CheckBranchIndex(int32_t index) const;
  void DeleteBranch(int32_t index);
  void MoveBranch(int32_t from, int32_t to);

  bool DebugMode() const noexcept { return fDebugMode; }
  bool DebugElseBranch() const noexcept { return fDebugElseBranch; }
  bool DebugAllBranches() const noexcept { return fDebugAllBranches; }
  void SetDebugMode(bool value);
  void SetDebugElseBranch(bool value);
  void SetDebugAllBranches(bool value);
  // With DebugAllBranches the first branch; else the first marked ActiveInDebug; nil: none.
  TQZConditionBranch* FirstDebugBranch() const;
  // In one change bracket: only branch is marked (nil: none), DebugElseBranch := elseBranch,
  // DebugAllBranches off; DebugMode unchanged.
  void SetSingleDebugBranch(TQZConditionBranch* branch, bool elseBranch = false);

  // Every collected error raised together as "The condition list contains errors".
  void Validate() const;

  // The row-count fields, one per table input (reused while the table's definitions stay),
  // each with its pseudo column: a free-standing column "*" of type None attached to the
  // table's definitions.
  void UpdateRowCountFields(std::span<const TQZConditionInput> inputs);
  // After a load: every item whose field is named "*" holds the pseudo column of its table
  // port again; an item whose port is no table input (or is gone) loses its field.
  void RelinkRowCountFields(std::span<const TQZConditionInput> inputs);
  // Items linked to a port that is no longer among inputs lose their field.
  void ClearStaleFieldLinks(std::span<const TQZConditionInput> inputs);
  const std::vector<Ref<IQZColumnInfos>>& RowCountTables() const noexcept {
    return fRowCountTables;
  }
  const std::vector<Ref<IQZColumnInfo>>& RowCountColumns() const noexcept {
    return fRowCountColumns;
  }
  const TGUID& FirstTableGuid() const noexcept { return fFirstTableGuid; }
  // The row-count field of the table with these definitions; raises "No row count aggregation
  // column found for the specified data set" when the condition knows no such table.
  TQZConditionField RowCountField(IQZColumnInfos* tableDefs) const;
  // The pseudo column of that table, with the same error; nil from the second form instead.
  Ref<IQZColumnInfo> RowCountColumn(IQZColumnInfos* tableDefs) const;
  Ref<IQZColumnInfo> FindRowCountColumn(IQZColumnInfos* tableDefs) const;

  // Evaluates the condition on the owner's inputs (or on inputs), filling ActiveBranches:
  // one flag per branch, then "Otherwise".
  void CalculateActiveBranches();
  void CalculateActiveBranches(std::span<const TQZConditionInput> inputs);
  const std::vector<bool>& ActiveBranches() const noexcept { return fActiveBranches; }

  // The aggregation steps, public for the benchmark and the tests. batched: numeric columns
  // are read in blocks where their readers can; the results are the same as cell by cell.
  TQZConditionAggregates NewAggregates() const;
  void AggregateDataSet(TQZConditionAggregates& aggregates, IQZDataSource* source,
                        bool batched = true) const;
  void AggregateVariables(TQZConditionAggregates& aggregates, IQZVariables* variables) const;
  void FinishAggregates(TQZConditionAggregates& aggregates) const;
  // The index of the first branch whose items hold; -1 when none does.
  int32_t FindFirstTrueBranch(const TQZConditionAggregates& aggregates) const;

  // The change bracket: Changed inside it only marks a pending change, which the outermost
  // EndUpdate(true) reports once.
  void BeginUpdate() noexcept { ++fUpdateNesting; }
  void EndUpdate(bool report = true);
  void Changed();

  IQZConditionOwner* Owner() const noexcept { return fOwner; }
  // The owner's settings; the default settings without owner or when it has none.
  const TQZLocaleSettings* FormatSettings() const;
  // The faces of the condition and of its branch list.
  Ref<TQZConditionFace>& FaceSlot() const noexcept { return fFace; }
  Ref<TQZConditionFace>& BranchesFaceSlot() const noexcept { return fBranchesFace; }

 private:
  mutable Ref<TQZConditionFace> fFace, fBranchesFace;
  IQZConditionOwner* fOwner;
  std::vector<std::unique_ptr<TQZConditionBranch>> fBranches;
  bool fDebugMode = false, fDebugElseBranch = false, fDebugAllBranches = false;
  std::vector<bool> fActiveBranches;
  std::vector<Ref<IQZColumnInfos>> fRowCountTables;
  std::vector<Ref<IQZColumnInfo>> fRowCountColumns;  // one per entry of fRowCountTables
  TGUID fFirstTableGuid{};  // the port item of the first table input (zero: none known)
  int32_t fUpdateNesting = 0;
  bool fChangePending = false;
};

}  // namespace qz
