/*
 * Decides which branch of a condition is active by aggregating the tables and variables that its
 * items refer to and comparing the results. An evaluation runs in a fixed order: NewAggregates
 * makes one accumulator per item, AggregateDataSet or AggregateVariables feeds them input by
 * input, FinishAggregates turns running totals into results, and FindFirstTrueBranch compares
 * them. Accumulators are matched to items purely by branch and item position, so the lists must
 * not change during a run. On the editing side a change of field, aggregation or relation adjusts
 * the settings that depend on it and is reported upwards from item to branch to condition to
 * owner.
 */
#include "model/control/condition.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "config/guided_collection.h"
#include "config/persist_object.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/errors/queued_exceptions.h"
#include "core/text/locale_format.h"
#include "core/values/batch_read.h"
#include "model/control/column_link_items.h"

namespace qz {

namespace {

// Count is absent here because it belongs to fields without a data type, that is, to row counts.
constexpr TQZAggregationTypes kNumericAggregations = {atSum,   atMin,  atMax,      atAvg,
                                                      atFirst, atLast, atNullCount};
// A count is never null, so the null tests are left out.
constexpr TQZRelationTypes kCountRelations = {rtLess,           rtLessOrEqual, rtGreater,
                                              rtGreaterOrEqual, rtEqual,       rtNotEqual};
// Booleans have no order, so only the truth tests, equality and the null tests apply.
constexpr TQZRelationTypes kBooleanRelations = {rtIsTrue,   rtIsFalse, rtEqual,
                                                rtNotEqual, rtIsNull,  rtIsNotNull};
constexpr TQZRelationTypes kOrderRelations = {rtLess,  rtLessOrEqual, rtGreater, rtGreaterOrEqual,
                                              rtEqual, rtNotEqual,    rtIsNull,  rtIsNotNull};

// Count needs no cell and First and Last need one each, so these three skip the table scan.
// Accumulate uses the same split to decide whether nulls are skipped.
bool NeedsScan(TQZAggregationType type) noexcept {
  return type != atCount && type != atFirst && type != atLast;
}

void QueuePropertyError(std::string_view property, std::string message) {
  EQZPropertyException e(std::move(message));
  e.SetPropertyName(std::string(property));
  QueueOrRaise(e, true);
}

void QueueError(std::string message) { QueueOrRaise(EQZException(std::move(message)), true); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Fields.

std::string TQZConditionField::Name() const {
  // Column, then variable, then row count: the first one that is set decides, and an unassigned
  // field has an empty name.
  if (Column) return Column->get_Name();
  if (Variable) return Variable->get_Name();
  if (RowCountOf) return std::string(kRowCountFieldName);
  return {};
}

// A row count reports dtNone just as an unassigned field does, which is what limits it to the
// Count aggregation.
TQZDataType TQZConditionField::DataType() const {
  if (Column) return Column->get_DataType();
  if (Variable) return Variable->get_DataType();
  return dtNone;
}

// Compares the owning list by instance, not by column name, so two tables with equally named
// columns are kept apart. A null list matches nothing.
bool TQZConditionField::BelongsToTable(IQZColumnInfos* defs) const noexcept {
  if (!defs) return false;
  if (Column) return SameInstance(Column->GetColumnInfos().get(), defs);
  if (RowCountOf) return SameInstance(RowCountOf.get(), defs);
  return false;
}

// The same identity test for variables; a null list or a field that is not a variable gives false.
bool TQZConditionField::BelongsToVariables(IUnknown* elements) const noexcept {
  return elements && Variable && SameInstance(Variable->GetVariableInfos().get(), elements);
}

// ---------------------------------------------------------------------------------------
// Shared rules.

TQZAggregationTypes ValidAggregationsOfType(TQZDataType dataType) {
  // The result depends on the data type alone; the narrower rule for variables is added by
  // TQZConditionItem::ValidAggregations. Strings and booleans can be ordered but not summed, and
  // dates can be averaged but not summed.
  switch (dataType) {
    case dtNone:
      return {atCount};
    case dtBoolean:
    case dtString:
      return {atMin, atMax, atFirst, atLast, atNullCount};
    case dtDateTime:
      return {atMin, atMax, atAvg, atFirst, atLast, atNullCount};
    case dtFloat:
    case dtInteger:
    case dtVariant:
      return kNumericAggregations;
  }
  return {};
}

// Adds two cell values for Sum and Avg. The result type matters because it becomes the left
// operand of the next addition.
Variant AddConditionValues(const Variant& a, const Variant& b) {
  const TQZDataType ta = VarDataType(a), tb = VarDataType(b);
  if (ta == dtInteger && tb == dtInteger) {
    int64_t sum = 0;
    // Integers stay integers while the sum fits Int64. On overflow, or when either side is a
    // UInt64, the sum continues as a Double: 9223372036854775807 + 1 becomes roughly 9.22e18
    // instead of wrapping.
    if (!__builtin_add_overflow(a.RawInt64(), b.RawInt64(), &sum) && a.ValueType() != varUInt64 &&
        b.ValueType() != varUInt64)
      return Variant(sum);
    return Variant(VarToFloatDef(a) + VarToFloatDef(b));
  }
  const double sum = VarToFloatDef(a) + VarToFloatDef(b);
  // A date plus a date or an integer stays a date; a float on either side makes the sum a plain
  // number.
  if ((ta == dtDateTime || tb == dtDateTime) && ta != dtFloat && tb != dtFloat)
    return Variant::Date(sum);
  return Variant(sum);
}

// Joins the results with And binding tighter than Or. The variable group holds the And chain being
// built, and result holds the finished part to its left. For true Or false And false, the second
// item moves true into result and starts a new group, which ends up false, so the whole is true.
// ops needs an entry for each result, though the first one is ignored.
bool CombineConditionResults(std::span<const bool> results,
                             std::span<const TQZConcatenationType> ops) {
  bool result = false, group = false;
  const size_t n = results.size();
  for (size_t i = 0; i < n; ++i) {
    if (i == 0) {
      group = results[0];
    } else if (ops[i] == ctAnd) {
      // Extends the current chain only; whatever is already in result is not touched by this And.
      group = group && results[i];
    } else if (i + 1 < n && ops[i + 1] == ctAnd) {
      // The next item is joined by And, so this item starts a chain of its own. Folding it into
      // group instead would compute (a Or b) And c where a Or (b And c) is meant.
      result = result || group;
      group = results[i];
    } else {
      group = group || results[i];
    }
  }
  // No results at all count as false, so a branch without items is never chosen.
  return n != 0 && (result || group);
}

// ---------------------------------------------------------------------------------------
// Items.

// What the item's field link asks of it.
class TQZConditionItem::TLinkController
    : public TQZImplements<TQZInterfacedObject, IQZSocketFieldInfoLinkController> {
  QZ_CLASS(TLinkController, TQZInterfacedObject)

 public:
  // The item is held by a plain pointer. The controller is reference counted and can outlive the
  // item, so the item must call Detach before it goes; afterwards the callbacks do nothing or
  // return null.
  explicit TLinkController(TQZConditionItem* item) noexcept : fItem(item) {}
  void Detach() noexcept { fItem = nullptr; }
  void Changed() override {
    if (fItem) fItem->FieldChanged();
  }
  // The items resolve in port items, never in one list.
  Ref<IQZCollection> GetLinkedFieldInfos() override {
    throw EQZException(std::string(SInvalidLinkedFieldInfosCall.Text()));
  }
  // Types are not restricted at the link, since every data type has at least one valid
  // aggregation; a mismatch is resolved by AdjustAggregationType.
  bool IsDataTypeAllowed(TQZDataType) override { return true; }
  Ref<IQZModelSocketItems> GetSocketItems() override {
    TQZCondition* condition = fItem ? fItem->Condition() : nullptr;
    IQZConditionOwner* owner = condition ? condition->Owner() : nullptr;
    return owner ? owner->ConditionSocketItems() : nullptr;
  }

 private:
  TQZConditionItem* fItem;
};

// The controller must exist before the link, which receives it as its callback target.
TQZConditionItem::TQZConditionItem(TQZConditionBranch* branch) : fBranch(branch) {
  fController = Make<TLinkController>(this);
  fLink = NewOwned<TQZSocketFieldInfoLink>(
      static_cast<IQZSocketFieldInfoLinkController*>(fController.get()));
}

// The link is released while the controller still points to this item, and only then is the
// controller cut off.
TQZConditionItem::~TQZConditionItem() {
  if (fFace) fFace->Detach();
  fLink.reset();
  fController->Detach();
}

// Gives the field that the item currently refers to. A link with a socket takes precedence and
// fField counts only without one, so code that sets fField has to clear the link as well.
TQZConditionField TQZConditionItem::Field() const {
  const TGUID socket = fLink->get_SocketGuid();
  if (socket == TGUID{}) return fField;
  TQZConditionField field;
  const std::string name = fLink->StoredName();
  // The row count name is reserved: a link that stores it is resolved through the owner's inputs
  // and not as an ordinary column. If no table sits at that socket, the returned field is
  // unassigned.
  if (name == kRowCountFieldName) {
    // The row count of the table port with that GUID.
    TQZCondition* condition = Condition();
    IQZConditionOwner* owner = condition ? condition->Owner() : nullptr;
    if (owner)
      for (const TQZConditionInput& input : owner->ConditionInputs())
        if (input.ItemGuid == socket && input.Table)
          field.RowCountOf = input.Table->get_ColumnDefs();
    return field;
  }
  field.Column = fLink->get_Column();
  if (!field.Column) field.Variable = fLink->get_Variable();
  return field;
}

// Records the target by socket and name, then lets FieldChanged fit the other settings to whatever
// Field now resolves to.
void TQZConditionItem::SetLinkedField(const TGUID& socketGuid, std::string_view name) {
  fLink->StoreSocketGuid(socketGuid);
  fLink->LoadStoredName(std::string(name));
  FieldChanged();
}

// Unlike SetLinkedField, this hands the link the column object itself. The directly held field is
// emptied so that it cannot show through if the link is cleared later.
void TQZConditionItem::SetLinkedRowCount(const TGUID& socketGuid, IQZColumnInfo* column) {
  fField = {};
  fLink->StoreTarget(socketGuid, column);
  FieldChanged();
}

// Adjusts before reporting, so the owner is told only once aggregation, relation and compare value
// suit the new field. The link's controller ends up here too.
void TQZConditionItem::FieldChanged() {
  AdjustAggregationType();
  Changed();
}

// Null for an item without a branch or a branch without a condition, so callers have to check.
TQZCondition* TQZConditionItem::Condition() const noexcept {
  return fBranch ? fBranch->Condition() : nullptr;
}

const TQZLocaleSettings* TQZConditionItem::FormatSettings() const {
  TQZCondition* condition = Condition();
  return condition ? condition->FormatSettings() : &DefaultLocaleSettings();
}

void TQZConditionItem::Changed() {
  if (fBranch) fBranch->Changed();
}

// The link is cleared first because Field would otherwise go on returning the linked target and
// ignore the new one. Passing an empty field unassigns the item.
void TQZConditionItem::SetField(TQZConditionField field) {
  fLink->Clear();
  fField = std::move(field);
  AdjustAggregationType();
  Changed();
}

void TQZConditionItem::SetColumn(Ref<IQZColumnInfo> column) {
  TQZConditionField field;
  field.Column = std::move(column);
  SetField(std::move(field));
}

void TQZConditionItem::SetVariable(Ref<IQZVariableInfo> variable) {
  TQZConditionField field;
  field.Variable = std::move(variable);
  SetField(std::move(field));
}

void TQZConditionItem::SetRowCountOf(Ref<IQZColumnInfos> tableDefs) {
  TQZConditionField field;
  field.RowCountOf = std::move(tableDefs);
  SetField(std::move(field));
}

void TQZConditionItem::SetConcatenationType(TQZConcatenationType value) {
  if (value == fConcatenation) return;
  fConcatenation = value;
  Changed();
}

void TQZConditionItem::SetCaseSensitive(bool value) {
  if (value == fCaseSensitive) return;
  fCaseSensitive = value;
  Changed();
}

// A value that does not suit the data type is ignored without an error. After a change the
// relation is adjusted too, since Count and NullCount accept fewer relations than the others.
void TQZConditionItem::SetAggregationType(TQZAggregationType value) {
  // The table alone decides here; the restriction of variables to "First" is the checks'.
  if (value == fAggregation || !ValidAggregationsOfType(DataType()).Contains(value)) return;
  fAggregation = value;
  AdjustRelationType();
  Changed();
}

// An unsuitable relation is ignored silently, as in SetAggregationType.
void TQZConditionItem::SetRelationType(TQZRelationType value) {
  if (value == fRelation || !ValidRelations().Contains(value)) return;
  fRelation = value;
  AdjustCompareValue();
  Changed();
}

void TQZConditionItem::SetCompareValue(const Variant& value) {
  const TQZLocaleSettings* fs = FormatSettings();
  if (VarSameValue(value, fCompareValue, fs, dtVariant, true)) return;
  // Converted into a local first, so that a conversion that throws leaves the old value in place
  // and reports nothing. Null and empty input are both stored as Null.
  Variant converted =
      value.IsNullOrEmpty() ? Variant::Null() : VarToDataType(value, CompareDataType(), fs);
  fCompareValue = std::move(converted);
  Changed();
}

// Takes the settings as they come, with no adjustment and no report. A combination that does not
// suit the field is therefore kept and can be named by Validate.
void TQZConditionItem::LoadSettings(TQZConcatenationType concatenation,
                                    TQZAggregationType aggregation, TQZRelationType relation,
                                    Variant compareValue, bool caseSensitive) {
  fConcatenation = concatenation;
  fAggregation = aggregation;
  fRelation = relation;
  fCompareValue = std::move(compareValue);
  fCaseSensitive = caseSensitive;
}

// A variable holds a single value, so First is the only aggregation that applies to it, whatever
// its data type.
TQZAggregationTypes TQZConditionItem::ValidAggregations() const {
  if (Field().IsVariable()) return {atFirst};
  return ValidAggregationsOfType(DataType());
}

// The type the compare value has to convert to, which can differ from the field's own type. dtNone
// means that the current aggregation does not apply.
TQZDataType TQZConditionItem::CompareDataType() const {
  if (!ValidAggregations().Contains(fAggregation)) return dtNone;
  // Counts are integers even when the column holds strings or dates.
  if (fAggregation == atCount || fAggregation == atNullCount) return dtInteger;
  const TQZDataType type = DataType();
  // The average of the integers 1 and 2 is 1.5, so comparing as integers would lose the fraction.
  if (fAggregation == atAvg && type == dtInteger) return dtFloat;
  return type;
}

// The set depends on the aggregation first and the data type second. It is empty when the
// aggregation itself is not valid, which the adjusting methods take as a sign to leave the
// relation alone.
TQZRelationTypes TQZConditionItem::ValidRelations() const {
  if (!ValidAggregations().Contains(fAggregation)) return {};
  if (fAggregation == atCount || fAggregation == atNullCount) return kCountRelations;
  switch (DataType()) {
    case dtNone:
      return {};
    case dtBoolean:
      return kBooleanRelations;
    default:
      return kOrderRelations;
  }
}

// Only tests the conversion and discards its result; fCompareValue is not altered. Null and empty
// values pass, since some relations need no compare value.
bool TQZConditionItem::IsCompareValueCompatible() const {
  if (fCompareValue.IsNullOrEmpty()) return true;
  const TQZDataType type = CompareDataType();
  if (type == dtNone) return false;
  if (type == dtVariant) return true;
  try {
    const Variant converted = VarToDataType(fCompareValue, type, FormatSettings());
    // Integers must also fit 32 bits: 2147483647 passes and 2147483648 is refused, for row counts
    // and null counts as well.
    if (type == dtInteger) {
      const int64_t v = converted.RawInt64();
      return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// First step of the chain aggregation, relation, compare value. The order matters because each
// step's valid choices follow from the one before.
void TQZConditionItem::AdjustAggregationType() {
  const TQZAggregationTypes valid = ValidAggregations();
  if (!valid.Contains(fAggregation) && !valid.IsEmpty()) {
    // A choice that is still valid is kept; otherwise the first valid one in enumeration order
    // replaces it.
    for (int a = atSum; a <= atNullCount; ++a) {
      if (valid.Contains(static_cast<TQZAggregationType>(a))) {
        fAggregation = static_cast<TQZAggregationType>(a);
        break;
      }
    }
  }
  // Runs even if the aggregation stayed the same: Min suits both a string and a boolean, but the
  // less-than relation suits only the string.
  AdjustRelationType();
}

void TQZConditionItem::AdjustRelationType() {
  const TQZRelationTypes valid = ValidRelations();
  if (!valid.Contains(fRelation) && !valid.IsEmpty()) {
    for (int r = rtIsTrue; r <= rtIsNotNull; ++r) {
      if (valid.Contains(static_cast<TQZRelationType>(r))) {
        fRelation = static_cast<TQZRelationType>(r);
        break;
      }
    }
  }
  // The relation may be unchanged while the compare type is not, so the value is checked in any
  // case.
  AdjustCompareValue();
}

void TQZConditionItem::AdjustCompareValue() {
  // An incompatible value is dropped; one that still converts is kept in its old form.
  if (!IsCompareValueCompatible()) fCompareValue = Variant::Null();
}

// Queues at most one error per item. The checks build on each other: without a valid aggregation
// there are neither valid relations nor a compare type, so going on would only add follow-up
// errors.
void TQZConditionItem::Validate() const {
  if (!Field().Assigned()) {
    QueuePropertyError("FieldLink", std::string(SNoComparisonField.Text()));
    return;
  }
  if (!ValidAggregations().Contains(fAggregation)) {
    QueuePropertyError("AggregationType",
                       Format(SAggregationNotApplicable, {GetEnumValueCaption(fAggregation)}));
    return;
  }
  if (!ValidRelations().Contains(fRelation)) {
    QueuePropertyError("RelationType",
                       Format(SRelationNotApplicable, {GetEnumValueCaption(fRelation)}));
    return;
  }
  if (!IsCompareValueCompatible()) {
    QueuePropertyError("CompareValue",
                       Format(SValueNotCompatible, {VarToStr(fCompareValue, FormatSettings()),
                                                    GetEnumValueCaption(CompareDataType())}));
  }
}

// Null stands for no value yet. A null count has to begin at integer 0 because Accumulate adds to
// it through RawInt64.
void TQZConditionItem::InitAggregate(TQZConditionAggregate& aggregate) const {
  aggregate.Value = fAggregation == atNullCount ? Variant(int64_t{0}) : Variant::Null();
  aggregate.Count = 0;
  aggregate.FormatSettings = FormatSettings();
  aggregate.CaseSensitive = fCaseSensitive;
  aggregate.DataType = DataType();
}

// Feeds one cell or variable value into the running state. Comparisons use the settings stored in
// the aggregate by InitAggregate, not the item's current ones.
void TQZConditionItem::Accumulate(TQZConditionAggregate& aggregate, const Variant& value) const {
  const Variant& v = value.Deref();
  if (fAggregation == atNullCount) {
    if (v.IsNullOrEmpty()) aggregate.Value = Variant(aggregate.Value.RawInt64() + 1);
    return;
  }
  // Min, Max, Sum and Avg pass over nulls without counting them. First and Last do not: a null in
  // the first row is the First result.
  if (v.IsNullOrEmpty() && NeedsScan(fAggregation)) return;
  // Counted before the type check on purpose: once an unsuitable first value has set the sum to
  // Null, the next value is number 2 and cannot start a new sum.
  ++aggregate.Count;
  const TQZDataType type = VarDataType(v);
  if ((fAggregation == atSum && type != dtFloat && type != dtInteger) ||
      (fAggregation == atAvg && type != dtDateTime && type != dtFloat && type != dtInteger)) {
    // One value that cannot be added spoils the whole sum or average. The Null stays to the end
    // because the addition below is skipped for a Null sum.
    aggregate.Value = Variant::Null();
    return;
  }
  if (aggregate.Count == 1) {
    aggregate.Value = v;
    return;
  }
  // Reached from the second value on. First lands in the default case and so keeps what the first
  // value set.
  switch (fAggregation) {
    case atSum:
    case atAvg:
      if (!aggregate.Value.IsNull()) aggregate.Value = AddConditionValues(aggregate.Value, v);
      break;
    case atMin:
      if (VarCompareValues(v, aggregate.Value, aggregate.FormatSettings, aggregate.DataType,
                           aggregate.CaseSensitive) < 0)
        aggregate.Value = v;
      break;
    case atMax:
      if (VarCompareValues(v, aggregate.Value, aggregate.FormatSettings, aggregate.DataType,
                           aggregate.CaseSensitive) > 0)
        aggregate.Value = v;
      break;
    case atLast:
      aggregate.Value = v;
      break;
    default:
      break;
  }
}

// Must run exactly once per aggregate, since a second run would divide the average again. A sum of
// 3 over 2 values becomes 1.5; an average over no values stays Null.
void TQZConditionItem::FinishAggregate(TQZConditionAggregate& aggregate) const {
  if (fAggregation == atCount) {
    aggregate.Value = Variant(aggregate.Count);
  } else if (fAggregation == atAvg && aggregate.Count != 0 && !aggregate.Value.IsNullOrEmpty()) {
    aggregate.Value =
        Variant(VarToFloatDef(aggregate.Value) / static_cast<double>(aggregate.Count));
  }
}

// Compares a finished aggregate with the item's compare value, using the format settings and case
// rule captured by InitAggregate.
bool TQZConditionItem::Evaluate(const TQZConditionAggregate& aggregate) const {
  const Variant& value = aggregate.Value;
  const TQZDataType type = CompareDataType();
  switch (fRelation) {
    case rtIsTrue:
      // A null value satisfies neither Is True nor Is False, so the two relations are not exact
      // opposites.
      return !value.IsNullOrEmpty() &&
             VarToDataType(value, dtBoolean, aggregate.FormatSettings).RawBoolean();
    case rtIsFalse:
      return !value.IsNullOrEmpty() &&
             !VarToDataType(value, dtBoolean, aggregate.FormatSettings).RawBoolean();
    default:
      return VarCompareByOperator(value, fCompareValue, fRelation, aggregate.FormatSettings, type,
                                  aggregate.CaseSensitive);
  }
}

// ---------------------------------------------------------------------------------------
// Branches.

void TQZConditionBranch::Changed() {
  if (fCondition) fCondition->Changed();
}

void TQZConditionBranch::SetDisplayName(std::string_view name) {
  if (name == fDisplayName) return;
  fDisplayName = std::string(name);
  Changed();
}

void TQZConditionBranch::SetActiveInDebug(bool value) {
  if (value == fActiveInDebug) return;
  fActiveInDebug = value;
  Changed();
}

// The branch owns the item. The returned pointer survives later additions because the list holds
// pointers, but not the deletion of the item.
TQZConditionItem* TQZConditionBranch::AddItem() {
  auto item = std::make_unique<TQZConditionItem>(this);
  item->SetGuid(NewRandomGuid());
  fItems.push_back(std::move(item));
  Changed();
  return fItems.back().get();
}

TQZConditionItem* TQZConditionBranch::AddDefaultItem() {
  // Adding the item and giving it a field both report a change; the update block joins them into
  // one call to the owner.
  if (fCondition) fCondition->BeginUpdate();
  TQZConditionItem* item = AddItem();
  // Prefers a link to the first table's row count column, then a link by name, then the table
  // itself. Without a known table the item is left with no field.
  if (fCondition && fCondition->FirstTableGuid() != TGUID{} &&
      !fCondition->RowCountColumns().empty())
    item->SetLinkedRowCount(fCondition->FirstTableGuid(),
                            fCondition->RowCountColumns().front().get());
  else if (fCondition && fCondition->FirstTableGuid() != TGUID{})
    item->SetLinkedField(fCondition->FirstTableGuid(), kRowCountFieldName);
  else if (fCondition && !fCondition->RowCountTables().empty())
    item->SetRowCountOf(fCondition->RowCountTables().front());
  if (fCondition) fCondition->EndUpdate(true);
  return item;
}

TQZConditionBranch::~TQZConditionBranch() {
  if (fFace) fFace->Detach();
  if (fItemsFace) fItemsFace->Detach();
}

void TQZConditionBranch::CheckItemIndex(int32_t index) const {
  if (index < 0 || index >= ItemCount()) CreateErrorFmt(SListIndexError, {index})->Raise();
}

void TQZConditionBranch::DeleteItem(int32_t index) {
  CheckItemIndex(index);
  fItems.erase(fItems.begin() + static_cast<ptrdiff_t>(index));
  Changed();
}

void TQZConditionBranch::MoveItem(int32_t from, int32_t to) {
  CheckItemIndex(from);
  CheckItemIndex(to);
  if (from == to) return;
  auto item = std::move(fItems.at(static_cast<size_t>(from)));
  fItems.erase(fItems.begin() + from);
  // The target is the index the item has afterwards, not before the removal: moving 0 to 2 in A,
  // B, C first leaves B, C and then gives B, C, A.
  fItems.insert(fItems.begin() + to, std::move(item));
  Changed();
}

void TQZConditionBranch::Validate() const {
  if (fItems.empty()) {
    QueueError(std::string(SConditionBranchEmpty.Text()));
    return;
  }
  for (const auto& item : fItems) item->Validate();
}

// Expects one finished aggregate for each item, in item order.
bool TQZConditionBranch::Evaluate(std::span<const TQZConditionAggregate> aggregates) const {
  const size_t n = fItems.size();
  // A plain array is used because std::vector<bool> packs its bits and cannot be viewed as a span
  // of bool.
  std::unique_ptr<bool[]> results(new bool[n]);
  std::vector<TQZConcatenationType> ops(n);
  for (size_t i = 0; i < n; ++i) {
    results[i] = fItems[i]->Evaluate(aggregates[i]);
    ops[i] = fItems[i]->ConcatenationType();
  }
  return CombineConditionResults(std::span<const bool>(results.get(), n), ops);
}

// ---------------------------------------------------------------------------------------
// The condition.

const TQZLocaleSettings* TQZCondition::FormatSettings() const {
  // Falls back to the default settings when there is no owner or the owner supplies none.
  const TQZLocaleSettings* settings = fOwner ? fOwner->ConditionFormatSettings() : nullptr;
  return settings ? settings : &DefaultLocaleSettings();
}

// The end point of all change reports. Inside an update block the change is only remembered.
void TQZCondition::Changed() {
  if (fUpdateNesting > 0) {
    fChangePending = true;
    return;
  }
  if (fOwner) fOwner->ConditionChanged();
}

// Only the outermost call can report, and any number of changes since BeginUpdate then reaches the
// owner as one. With report false the owner is not called.
void TQZCondition::EndUpdate(bool report) {
  if (fUpdateNesting > 0 && --fUpdateNesting == 0 && report && fChangePending) {
    fChangePending = false;
    if (fOwner) fOwner->ConditionChanged();
  }
}

TQZConditionBranch* TQZCondition::AddBranch(std::string_view name) {
  auto branch = std::make_unique<TQZConditionBranch>(this);
  branch->SetGuid(NewRandomGuid());
  BeginUpdate();
  fBranches.push_back(std::move(branch));
  TQZConditionBranch* added = fBranches.back().get();
  // The default number is the list size after the addition, so the first branch gets 1.
  added->SetDisplayName(name.empty()
                            ? std::string(kBranchNamePrefix) + std::to_string(fBranches.size())
                            : std::string(name));
  Changed();
  EndUpdate(true);
  return added;
}

TQZConditionBranch* TQZCondition::AddDefaultBranch() {
  BeginUpdate();
  TQZConditionBranch* branch = AddBranch();
  branch->AddDefaultItem();
  EndUpdate(true);
  return branch;
}

TQZCondition::~TQZCondition() {
  if (fFace) fFace->Detach();
  if (fBranchesFace) fBranchesFace->Detach();
}

void TQZCondition::CheckBranchIndex(int32_t index) const {
  if (index < 0 || index >= BranchCount()) CreateErrorFmt(SListIndexError, {index})->Raise();
}

void TQZCondition::DeleteBranch(int32_t index) {
  CheckBranchIndex(index);
  fBranches.erase(fBranches.begin() + static_cast<ptrdiff_t>(index));
  Changed();
}

void TQZCondition::MoveBranch(int32_t from, int32_t to) {
  CheckBranchIndex(from);
  CheckBranchIndex(to);
  if (from == to) return;
  auto branch = std::move(fBranches.at(static_cast<size_t>(from)));
  fBranches.erase(fBranches.begin() + from);
  // As with items, the target is the position after the removal.
  fBranches.insert(fBranches.begin() + to, std::move(branch));
  Changed();
}

void TQZCondition::SetDebugMode(bool value) {
  if (value == fDebugMode) return;
  fDebugMode = value;
  Changed();
}

void TQZCondition::SetDebugElseBranch(bool value) {
  if (value == fDebugElseBranch) return;
  fDebugElseBranch = value;
  Changed();
}

void TQZCondition::SetDebugAllBranches(bool value) {
  if (value == fDebugAllBranches) return;
  fDebugAllBranches = value;
  Changed();
}

// With all branches switched on for debugging, the first branch counts whatever its own flag says.
// Null means that no branch is selected.
TQZConditionBranch* TQZCondition::FirstDebugBranch() const {
  if (fDebugAllBranches) return fBranches.empty() ? nullptr : fBranches.front().get();
  for (const auto& branch : fBranches)
    if (branch->ActiveInDebug()) return branch.get();
  return nullptr;
}

// Selects one branch for debugging and deselects the others; a null branch deselects them all,
// which together with elseBranch leaves just the else path.
void TQZCondition::SetSingleDebugBranch(TQZConditionBranch* branch, bool elseBranch) {
  BeginUpdate();
  for (const auto& b : fBranches) b->SetActiveInDebug(b.get() == branch);
  SetDebugElseBranch(elseBranch);
  // The all-branches flag overrides the single flags in CalculateActiveBranches, so it has to be
  // off for the selection to count.
  SetDebugAllBranches(false);
  EndUpdate(true);
}

void TQZCondition::Validate() const {
  // Collects the errors of all branches and items, so that one call reports them together under a
  // common heading.
  TQZQueuedExceptionsBlock block;
  try {
    if (fBranches.empty()) {
      QueueError(std::string(SNoConditionBranches.Text()));
    } else {
      for (const auto& branch : fBranches) branch->Validate();
    }
    // Debug mode never evaluates the items, so without a selected branch or the else path nothing
    // would be active.
    if (fDebugMode && !fDebugElseBranch && !FirstDebugBranch())
      QueuePropertyError("DebugMode", std::string(SNoDebugBranches.Text()));
  } catch (...) {
    // The block is ended on this path too, together with the exception that escaped; the rethrow
    // covers the case that this call returns.
    block.EndWithCurrent(qeaRaise, SConditionListErrors, true);
    throw;
  }
  block.End(qeaRaise, SConditionListErrors, true);
}

// Rebuilds the parallel lists of tables and their row count columns from the inputs. Inputs
// without a table or without column definitions are skipped, and the first one kept supplies the
// socket for default items.
void TQZCondition::UpdateRowCountFields(std::span<const TQZConditionInput> inputs) {
  std::vector<Ref<IQZColumnInfos>> tables;
  std::vector<Ref<IQZColumnInfo>> columns;
  fFirstTableGuid = TGUID{};
  for (const TQZConditionInput& input : inputs) {
    if (!input.Table) continue;
    Ref<IQZColumnInfos> defs = input.Table->get_ColumnDefs();
    if (!defs) continue;
    if (tables.empty()) fFirstTableGuid = input.ItemGuid;
    // Still searches the previous lists, which is why the new ones are built in locals. A table
    // that was known before keeps its column object, so links to that object remain usable.
    Ref<IQZColumnInfo> column = FindRowCountColumn(defs.get());
    if (!column) {
      Ref<TQZExternalColumnDef> made = Make<TQZExternalColumnDef>(input.Table.get());
      made->set_Name(kRowCountFieldName);
      made->set_DisplayName(kRowCountFieldName);
      // dtNone makes Count the only valid aggregation for the column, the same as for a row count
      // field without a link.
      made->set_DataType(dtNone);
      column = Ref<IQZColumnInfo>(static_cast<IQZColumnDef*>(made.get()));
    }
    tables.push_back(std::move(defs));
    columns.push_back(std::move(column));
  }
  fRowCountTables = std::move(tables);
  fRowCountColumns = std::move(columns);
}

// Points row count links at the column of the table now connected to their socket. The search uses
// the lists made by UpdateRowCountFields, so that has to run first with the same inputs.
void TQZCondition::RelinkRowCountFields(std::span<const TQZConditionInput> inputs) {
  BeginUpdate();
  try {
    for (const auto& branch : fBranches) {
      for (int32_t i = 0; i < branch->ItemCount(); ++i) {
        TQZConditionItem* item = branch->Item(i);
        TQZSocketFieldInfoLink* link = item->FieldLink();
        if (link->StoredName() != kRowCountFieldName) continue;
        const TGUID socket = link->get_SocketGuid();
        Ref<IQZColumnInfo> column;
        for (const TQZConditionInput& input : inputs) {
          if (input.ItemGuid != socket || !input.Table) continue;
          Ref<IQZColumnInfos> defs = input.Table->get_ColumnDefs();
          column = FindRowCountColumn(defs.get());
        }
        // Without a table at the socket the item loses its field, so no link to an old table's
        // column remains.
        if (column)
          link->StoreTarget(socket, column.get());
        else
          item->ClearField();
      }
    }
  } catch (...) {
    // The nesting has to be undone on this path as well, or later changes would be held back
    // indefinitely.
    EndUpdate(false);
    throw;
  }
  EndUpdate(false);
}

// Clears items whose socket is no longer among the inputs. Just the presence of the socket is
// checked, not whether the column still exists there; items without a link are left alone.
void TQZCondition::ClearStaleFieldLinks(std::span<const TQZConditionInput> inputs) {
  for (const auto& branch : fBranches) {
    for (int32_t i = 0; i < branch->ItemCount(); ++i) {
      TQZConditionItem* item = branch->Item(i);
      const TGUID socket = item->FieldLink()->get_SocketGuid();
      if (socket == TGUID{}) continue;
      const bool present = std::any_of(inputs.begin(), inputs.end(),
                                       [&](const auto& input) { return input.ItemGuid == socket; });
      if (!present) item->ClearField();
    }
  }
}

// Throws for a table that UpdateRowCountFields did not list.
TQZConditionField TQZCondition::RowCountField(IQZColumnInfos* tableDefs) const {
  for (const Ref<IQZColumnInfos>& defs : fRowCountTables) {
    if (SameInstance(defs.get(), tableDefs)) {
      TQZConditionField field;
      field.RowCountOf = defs;
      return field;
    }
  }
  throw EQZException(std::string(SNoRowCountColumn.Text()));
}

// The quiet lookup: null for an unknown table, where RowCountColumn throws instead.
Ref<IQZColumnInfo> TQZCondition::FindRowCountColumn(IQZColumnInfos* tableDefs) const {
  if (!tableDefs) return nullptr;
  for (size_t k = 0; k < fRowCountTables.size() && k < fRowCountColumns.size(); ++k)
    if (SameInstance(fRowCountTables[k].get(), tableDefs)) return fRowCountColumns[k];
  return nullptr;
}

Ref<IQZColumnInfo> TQZCondition::RowCountColumn(IQZColumnInfos* tableDefs) const {
  Ref<IQZColumnInfo> column = FindRowCountColumn(tableDefs);
  if (!column) throw EQZException(std::string(SNoRowCountColumn.Text()));
  return column;
}

// The result is indexed by branch and then by item; the other aggregate methods rely on exactly
// this shape.
TQZConditionAggregates TQZCondition::NewAggregates() const {
  TQZConditionAggregates aggregates(fBranches.size());
  for (size_t b = 0; b < fBranches.size(); ++b) {
    const TQZConditionBranch& branch = *fBranches[b];
    aggregates[b].resize(static_cast<size_t>(branch.ItemCount()));
    for (int32_t i = 0; i < branch.ItemCount(); ++i)
      branch.Item(i)->InitAggregate(aggregates[b][static_cast<size_t>(i)]);
  }
  return aggregates;
}

namespace {

// One item that takes part in the aggregation of a table.
struct TTablePart {
  const TQZConditionItem* Item;
  TQZConditionAggregate* Aggregate;
  int32_t Column;  // -1 for the row count
  int32_t Slot;    // position of the column among the scanned ones
};

// The typed state of one scanning item over a numeric column read in blocks; its result is
// turned into the aggregate's Value at the end, exactly as the cell-by-cell path makes it.
struct TFastState {
  TQZAggregationType Type;
  bool Integer;  // the column's cells are integers (Int64), else Doubles
  // Set by the first non-null cell; until then the two value fields mean nothing.
  bool Seen = false;
  // Once set, the sum lives in FloatValue and IntValue is out of date.
  bool SumOverflow = false;
  int64_t IntValue = 0;
  double FloatValue = 0;
  // The number of non-null values is derived from this at the end, so nulls must be counted for
  // every aggregation type.
  int64_t NullCount = 0;
};

constexpr size_t kBlockRows = 4096;

// One item's block of non-null-marked values: the first value taken as it is, then the
// aggregation in a loop of its own.
template <class T>
void AccumulateBlock(TFastState& st, const T* values, const uint8_t* nulls, size_t n) {
  size_t r = 0;
  if (st.Type == atNullCount) {
    int64_t count = 0;
    // Adds the marks directly, which relies on each being exactly 0 or 1.
    for (; r < n; ++r) count += nulls[r];
    st.NullCount += count;
    return;
  }
  // Looks for the starting value, possibly over several blocks. Because r moves past it, the loops
  // below do not take it a second time.
  for (; !st.Seen && r < n; ++r) {
    if (nulls[r]) {
      ++st.NullCount;
      continue;
    }
    st.Seen = true;
    if constexpr (std::is_same_v<T, int64_t>)
      st.IntValue = values[r];
    else
      st.FloatValue = values[r];
  }
  int64_t nullCount = 0;
  switch (st.Type) {
    case atSum:
    case atAvg:
      if constexpr (std::is_same_v<T, int64_t>) {
        // Stops right after the overflowing row, which has already gone into FloatValue. The next
        // loop takes the remaining rows, and later blocks go straight to it.
        for (; r < n && !st.SumOverflow; ++r) {
          if (nulls[r]) {
            ++nullCount;
          } else if (int64_t next = 0; __builtin_add_overflow(st.IntValue, values[r], &next)) {
            st.SumOverflow = true;  // from here on a Double, as the Variant sum
            st.FloatValue = static_cast<double>(st.IntValue) + static_cast<double>(values[r]);
          } else {
            st.IntValue = next;
          }
        }
        for (; r < n; ++r) {
          if (nulls[r])
            ++nullCount;
          else
            st.FloatValue += static_cast<double>(values[r]);
        }
      } else {
        double sum = st.FloatValue;
        for (; r < n; ++r) {
          if (nulls[r])
            ++nullCount;
          else
            sum += values[r];
        }
        st.FloatValue = sum;
      }
      break;
    case atMin:
      if constexpr (std::is_same_v<T, int64_t>) {
        int64_t m = st.IntValue;
        for (; r < n; ++r) {
          nullCount += nulls[r];
          if (!nulls[r] && values[r] < m) m = values[r];
        }
        st.IntValue = m;
      } else {
        // Once NaN is held, nothing replaces it: the minimum of 3, NaN, 1 is NaN.
        for (; r < n; ++r) {
          if (nulls[r]) {
            ++nullCount;
          } else if (const double v = values[r];  // NaN sorts first
                     std::isnan(v) ? !std::isnan(st.FloatValue)
                                   : (!std::isnan(st.FloatValue) && v < st.FloatValue)) {
            st.FloatValue = v;
          }
        }
      }
      break;
    case atMax:
      if constexpr (std::is_same_v<T, int64_t>) {
        int64_t m = st.IntValue;
        for (; r < n; ++r) {
          nullCount += nulls[r];
          if (!nulls[r] && values[r] > m) m = values[r];
        }
        st.IntValue = m;
      } else {
        // The opposite of the minimum: NaN never replaces a number, and any number replaces NaN,
        // so the maximum of NaN, 2 is 2.
        for (; r < n; ++r) {
          if (nulls[r]) {
            ++nullCount;
          } else if (const double v = values[r];
                     !std::isnan(v) && (std::isnan(st.FloatValue) || v > st.FloatValue)) {
            st.FloatValue = v;
          }
        }
      }
      break;
    default:
      for (; r < n; ++r) nullCount += nulls[r];
      break;
  }
  st.NullCount += nullCount;
}

}  // namespace

// Feeds one table into the items that refer to it. Items are split into those that need a scan and
// those answered by the row count or a single cell, and a table with only the latter is never
// scanned. With batched false every column goes through Accumulate cell by cell.
void TQZCondition::AggregateDataSet(TQZConditionAggregates& aggregates, IQZDataSource* source,
                                    bool batched) const {
  if (!source) return;
  const int64_t rowCount = source->get_RowCount();
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  Ref<IQZColumns> columns;
  std::vector<TTablePart> scanning, direct;
  std::vector<int32_t> needed;  // sorted distinct column indexes
  for (size_t b = 0; b < fBranches.size(); ++b) {
    const TQZConditionBranch& branch = *fBranches[b];
    for (int32_t i = 0; i < branch.ItemCount(); ++i) {
      const TQZConditionItem* item = branch.Item(i);
      const TQZConditionField field = item->Field();
      // Items of other tables and of variables are passed over, so the method can be called once
      // per input on the same aggregates.
      if (!field.BelongsToTable(defs.get())) continue;
      TTablePart part{item, &aggregates[b][static_cast<size_t>(i)], -1, -1};
      if (item->AggregationType() != atCount) {
        if (!columns) columns = source->get_Columns();
        part.Column = columns->ColumnByName(field.Name())->get_Index();
      }
      if (NeedsScan(item->AggregationType())) {
        // Keeps the indexes sorted and distinct, so that each column gets one reader however many
        // items use it. Items on columns 4, 1 and 4 give the list 1, 4.
        needed.insert(std::lower_bound(needed.begin(), needed.end(), part.Column), part.Column);
        needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
        scanning.push_back(part);
      } else {
        direct.push_back(part);
      }
    }
  }
  if (!needed.empty()) {
    // Positions are assigned only after the list is complete, because each insertion can shift
    // them: column 4 is at 0 until column 1 arrives and moves it to 1.
    for (TTablePart& part : scanning)
      part.Slot = static_cast<int32_t>(std::lower_bound(needed.begin(), needed.end(), part.Column) -
                                       needed.begin());
    std::vector<Ref<IQZValuesReader>> readers(needed.size());
    for (size_t k = 0; k < needed.size(); ++k) source->GetColumnReader(needed[k], readers[k]);
    // Numeric columns whose readers read blocks go the typed way; the rest cell by cell.
    std::vector<Ref<IQZValuesBatchReader>> batch(needed.size());
    std::vector<uint8_t> integer(needed.size(), 0);
    bool anyCells = false;
    for (size_t k = 0; k < needed.size(); ++k) {
      const TQZDataType type = readers[k]->get_DataType();
      // The batch entry stays null if the reader does not offer the block interface, and that
      // column then falls back to single cells.
      if (batched && (type == dtInteger || type == dtFloat))
        batch[k] = readers[k].As<IQZValuesBatchReader>();
      integer[k] = type == dtInteger ? 1 : 0;
      if (!batch[k]) anyCells = true;
    }
    std::vector<TFastState> fast(scanning.size());
    for (size_t s = 0; s < scanning.size(); ++s)
      fast[s] = TFastState{scanning[s].Item->AggregationType(),
                           integer[static_cast<size_t>(scanning[s].Slot)] != 0};
    std::vector<Variant> buffer(needed.size(), Variant::Null());
    std::vector<int64_t> ints(kBlockRows);
    std::vector<double> floats(kBlockRows);
    std::vector<uint8_t> nulls(kBlockRows);
    // The last block may be shorter: 10000 rows are taken as 4096, 4096 and 1808.
    for (int64_t start = 0; start < rowCount; start += static_cast<int64_t>(kBlockRows)) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(kBlockRows, rowCount - start));
      // Block-read columns: every item of that column takes the whole block.
      for (size_t k = 0; k < needed.size(); ++k) {
        if (!batch[k]) continue;
        if (integer[k])
          batch[k]->ReadIntegers(start, TQZIntegerBatch(ints.data(), n),
                                 TQZNullsBatch(nulls.data(), n));
        else
          batch[k]->ReadFloats(start, TQZFloatBatch(floats.data(), n),
                               TQZNullsBatch(nulls.data(), n));
        // The block buffers are shared by all columns, so every item of this column has to consume
        // them before the next column is read.
        for (size_t s = 0; s < scanning.size(); ++s) {
          if (static_cast<size_t>(scanning[s].Slot) != k) continue;
          if (integer[k])
            AccumulateBlock(fast[s], ints.data(), nulls.data(), n);
          else
            AccumulateBlock(fast[s], floats.data(), nulls.data(), n);
        }
      }
      if (!anyCells) continue;
      // The other columns cell by cell: each needed cell read once, in ascending column order.
      for (size_t r = 0; r < n; ++r) {
        const int64_t row = start + static_cast<int64_t>(r);
        for (size_t k = 0; k < needed.size(); ++k)
          if (!batch[k]) buffer[k] = readers[k]->AsVariant(row);
        for (size_t s = 0; s < scanning.size(); ++s) {
          const size_t k = static_cast<size_t>(scanning[s].Slot);
          // Only for columns without a block reader; feeding the others here as well would count
          // their cells twice.
          if (!batch[k]) scanning[s].Item->Accumulate(*scanning[s].Aggregate, buffer[k]);
        }
      }
    }
    // The typed results as the cell-by-cell path would have left them.
    for (size_t s = 0; s < scanning.size(); ++s) {
      const size_t k = static_cast<size_t>(scanning[s].Slot);
      if (!batch[k]) continue;
      const TFastState& st = fast[s];
      TQZConditionAggregate& aggregate = *scanning[s].Aggregate;
      // Added to the integer 0 that InitAggregate stored.
      if (st.Type == atNullCount) {
        aggregate.Value = Variant(aggregate.Value.RawInt64() + st.NullCount);
        continue;
      }
      // Matches what Accumulate counts, since it skips nulls for these aggregations.
      // FinishAggregate divides an average by this number.
      const int64_t values = rowCount - st.NullCount;
      aggregate.Count += values;
      // A column with no rows or only nulls leaves the Null from InitAggregate.
      if (!st.Seen) continue;
      if (st.Integer && !st.SumOverflow)
        aggregate.Value = Variant(st.IntValue);
      else
        aggregate.Value = Variant(st.FloatValue);
    }
  }
  // Needs no scan. In an empty table Count gives 0, while First and Last stay Null.
  for (const TTablePart& part : direct) {
    TQZConditionAggregate& aggregate = *part.Aggregate;
    switch (part.Item->AggregationType()) {
      case atCount:
        aggregate.Value = Variant(rowCount);
        aggregate.Count = rowCount;
        break;
      case atFirst:
        if (rowCount >= 1) aggregate.Value = source->AsVariant(0, part.Column);
        break;
      case atLast:
        if (rowCount >= 1) aggregate.Value = source->AsVariant(rowCount - 1, part.Column);
        break;
      default:
        break;
    }
  }
}

// The counterpart of AggregateDataSet for variables: each matching item receives one value, which
// First then keeps. A variable without a value object counts as null.
void TQZCondition::AggregateVariables(TQZConditionAggregates& aggregates,
                                      IQZVariables* variables) const {
  if (!variables) return;
  Ref<IQZVariableItems> elements = variables->get_Elements();
  for (size_t b = 0; b < fBranches.size(); ++b) {
    const TQZConditionBranch& branch = *fBranches[b];
    for (int32_t i = 0; i < branch.ItemCount(); ++i) {
      const TQZConditionItem* item = branch.Item(i);
      const TQZConditionField field = item->Field();
      if (!field.BelongsToVariables(elements.get())) continue;
      Ref<IQZVariable> variable = elements->VariableItemByName(field.Name());
      Ref<IQZValue> value = variable->get_Value();
      item->Accumulate(aggregates[b][static_cast<size_t>(i)],
                       value ? value->get_AsVariant() : Variant::Null());
    }
  }
}

// Call this after the last input, because averages are still plain sums until then.
void TQZCondition::FinishAggregates(TQZConditionAggregates& aggregates) const {
  for (size_t b = 0; b < fBranches.size(); ++b) {
    const TQZConditionBranch& branch = *fBranches[b];
    for (int32_t i = 0; i < branch.ItemCount(); ++i)
      branch.Item(i)->FinishAggregate(aggregates[b][static_cast<size_t>(i)]);
  }
}

// Branch order is priority: the search stops at the first true branch even if later ones hold too.
// The result -1 stands for else.
int32_t TQZCondition::FindFirstTrueBranch(const TQZConditionAggregates& aggregates) const {
  for (size_t b = 0; b < fBranches.size(); ++b)
    if (fBranches[b]->Evaluate(aggregates[b])) return static_cast<int32_t>(b);
  return -1;
}

// Takes the inputs from the owner; without one there are none, and the items are judged on their
// initial aggregates.
void TQZCondition::CalculateActiveBranches() {
  const std::vector<TQZConditionInput> inputs =
      fOwner ? fOwner->ConditionInputs() : std::vector<TQZConditionInput>{};
  CalculateActiveBranches(inputs);
}

// Produces one flag per branch plus a last one for else. With three branches of which the second
// is true the flags are 0, 1, 0, 0; with none true they are 0, 0, 0, 1.
void TQZCondition::CalculateActiveBranches(std::span<const TQZConditionInput> inputs) {
  const size_t n = fBranches.size();
  std::vector<bool> flags(n + 1, false);
  // Debug mode reads no data and takes the selection as it stands, so several flags can be set at
  // once, or none.
  if (fDebugMode) {
    for (size_t b = 0; b < n; ++b) flags[b] = fDebugAllBranches || fBranches[b]->ActiveInDebug();
    flags[n] = fDebugAllBranches || fDebugElseBranch;
    fActiveBranches = std::move(flags);
    return;
  }
  TQZConditionAggregates aggregates = NewAggregates();
  for (const TQZConditionInput& input : inputs) {
    // An input that carries both a table and variables is treated as a table.
    if (input.Table)
      AggregateDataSet(aggregates, input.Table.get());
    else if (input.Variables)
      AggregateVariables(aggregates, input.Variables.get());
  }
  FinishAggregates(aggregates);
  const int32_t chosen = FindFirstTrueBranch(aggregates);
  if (chosen >= 0)
    flags[static_cast<size_t>(chosen)] = true;
  else
    flags[n] = true;
  // Stored only after everything has succeeded, so an exception during the evaluation leaves the
  // previous flags in place.
  fActiveBranches = std::move(flags);
}

}  // namespace qz
