/*
 * Holds the conditions of a row filter, each pairing a column or the row number with a relation
 * and its comparison values, and keeps them editable, checkable and storable. Setters skip a value
 * that is already there; otherwise an item reports through ItemChanged and the collection through
 * Update. Items ask their collection for the shared case flag, the locale, the column descriptions
 * and the supported features, and have to cope with being outside one. Verify compares conditions
 * with the available columns, and Shrink drops those that no longer fit. The property tables
 * decide what is saved, and they take effect through RegisterFilterColumns.
 */
#include "nodes/transform/filter/filter_columns.h"

#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "config/published_variants.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/text/number_text.h"
#include "core/text/strutils.h"
#include "core/values/value_convert.h"
#include "nodes/transform/filter/filter_periods.h"
#include "nodes/transform/filter/filter_prepare.h"
#include "nodes/transform/filter/filter_sql.h"

namespace qz {

// Takes the type as a raw byte, so any number may come in. A type without a case gets an empty
// set, and Verify then reports the relation as unsuitable whatever it is; with dtNone that comes
// on top of the error for the missing type.
TQZFilterRelationTypeSet RelationsOfDataType(uint8_t dataType) noexcept {
  switch (static_cast<TQZDataType>(dataType)) {
    case dtBoolean:
      return frtForBoolean;
    case dtDateTime:
      return frtForDateTime;
    case dtFloat:
      return frtForFloat;
    case dtInteger:
      return frtForInteger;
    case dtString:
      return frtForString;
    case dtVariant:
      return frtForVariant;
    default:
      return {};
  }
}

namespace {

// These names serve twice: as the names under which the values are stored and as the property
// names in the errors of Verify. Changing one also changes what is read from saved filters.
constexpr std::string_view kCompareValue = "CompareValue";
constexpr std::string_view kLowerBound = "CompareValueLowerBound";
constexpr std::string_view kUpperBound = "CompareValueUpperBound";
constexpr std::string_view kList = "CompareValueList";

// The captions carry no names of their own and are registered against TQZFilterRelationType by
// position, so their order must follow the order of the enumeration.
constexpr std::string_view kRelationCaptions[] = {"<",
                                                  "<=",
                                                  ">",
                                                  ">=",
                                                  "=",
                                                  "<>",
                                                  "null",
                                                  "not null",
                                                  "within the range",
                                                  "out of the range",
                                                  "listed",
                                                  "not listed",
                                                  "contains",
                                                  "does not contain",
                                                  "starting with",
                                                  "not starting with",
                                                  "ending with",
                                                  "not ending with",
                                                  "first",
                                                  "not first",
                                                  "last",
                                                  "not last",
                                                  "true",
                                                  "false"};
// Catches a caption added or lost, but not two that have changed places. The number is a literal,
// so it has to be raised by hand together with the enumeration.
static_assert(std::size(kRelationCaptions) == 24);

// Order and type both count: the lists 1, 2 and 2, 1 differ, and so do an integer 1 and a float 1.
// Two empty lists are the same.
bool SameList(const std::vector<Variant>& a, const std::vector<Variant>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!VarSameTypeAndValue(a[i], b[i])) return false;
  return true;
}

// The rule is one-sided for numbers: a float condition may be used on an integer column, but an
// integer condition is refused on a float column. A variant on either side goes with any type
// except dtNone.
bool CompatibleTypes(TQZDataType item, TQZDataType column) {
  return item == column || (item == dtFloat && column == dtInteger) ||
         (item == dtVariant && column != dtNone) || (column == dtVariant && item != dtNone);
}

// The display form cut to 49 UTF-16 units and "…" (48 when the 49th would split a surrogate
// pair) when it has more than 50 units.
std::string TruncateListText(std::string text) {
  // Lengths are counted in UTF-16 units although the text is UTF-8. A text of 50 units stays
  // whole; one of 51 becomes 49 units and the ellipsis, so the result again has at most 50.
  if (Utf16LengthOfUtf8(text.data(), text.size()) <= 50) return text;
  TQZUtf8Offset outcome;
  // The result is a byte offset, which is what resize needs; cutting at 49 bytes could split a
  // character. If one character takes units 49 and 50, the second call cuts before it.
  size_t cut = Utf8OffsetOfUnits(text.data(), text.size(), 49, outcome);
  if (outcome == TQZUtf8Offset::InsidePair)
    cut = Utf8OffsetOfUnits(text.data(), text.size(), 48, outcome);
  text.resize(cut);
  text += "\xE2\x80\xA6";
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZFilterColumnItem

TQZFilterColumnItem::TQZFilterColumnItem() = default;

// Gives null for an item that stands alone or sits in another kind of collection; the callers here
// check for that.
TQZFilterColumnCollection* TQZFilterColumnItem::FilterCollection() const noexcept {
  return dynamic_cast<TQZFilterColumnCollection*>(Collection());
}

// The collection's flag wins only when it is switched on as global. With UseGlobalCaseSensitive
// set and CaseSensitive off, an item whose own flag is on still compares without case. An item
// without a collection uses its own flag.
bool TQZFilterColumnItem::EffectiveCaseSensitive() const {
  TQZFilterColumnCollection* c = FilterCollection();
  return c && c->get_UseGlobalCaseSensitive() ? c->get_CaseSensitive() : fCaseSensitive;
}

// A row number condition refers to no column, so its caption comes from the enumeration instead of
// from the name.
std::string TQZFilterColumnItem::GetDisplayName() const {
  if (IsRowNumber()) return GetEnumValueCaption(rnRowNumber);
  return TQZNamedGuidedCollectionItem::GetDisplayName();
}

void TQZFilterColumnItem::set_Name(std::string_view value) { SetNameEx(value, false); }

// The support check comes before any field is changed, so a refusal leaves the item as it was. The
// type is written straight to its field so that both changes are announced by one ItemChanged.
// Leaving rnRowNumber later does not bring the earlier type back.
void TQZFilterColumnItem::set_RowNumberer(TQZRowNumberer value) {
  if (value == fRowNumberer) return;
  if (value == rnRowNumber) {
    TQZFilterColumnCollection* c = FilterCollection();
    if (!c || !c->get_RowNumberSupport())
      CreatePropertyErrorFmt(this, "RowNumberer", SRowNumeratorsNotSupported.Text())->Raise();
    fDataType = dtInteger;
  }
  fRowNumberer = value;
  ItemChanged();
}

// The relation and the comparison values are not adapted to the new type; a mismatch shows up only
// when Verify is called.
void TQZFilterColumnItem::set_DataType(TQZDataType value) {
  if (value == fDataType) return;
  fDataType = value;
  ItemChanged();
}

void TQZFilterColumnItem::set_RelationType(TQZFilterRelationType value) {
  if (value == fRelationType) return;
  fRelationType = value;
  ItemChanged();
}

void TQZFilterColumnItem::set_ConcatenationType(TQZConcatenationType value) {
  if (value == fConcatenationType) return;
  fConcatenationType = value;
  ItemChanged();
}

// The type is compared along with the value, so replacing an integer 5 by a float 5 counts as a
// change. The two bounds and the list follow the same rule.
void TQZFilterColumnItem::set_CompareValue(const Variant& value) {
  if (VarSameTypeAndValue(value, fCompareValue)) return;
  fCompareValue = value;
  ItemChanged();
}

void TQZFilterColumnItem::set_CompareValueLowerBound(const Variant& value) {
  if (VarSameTypeAndValue(value, fLowerBound)) return;
  fLowerBound = value;
  ItemChanged();
}

void TQZFilterColumnItem::set_CompareValueUpperBound(const Variant& value) {
  if (VarSameTypeAndValue(value, fUpperBound)) return;
  fUpperBound = value;
  ItemChanged();
}

void TQZFilterColumnItem::set_CompareValueList(const std::vector<Variant>& value) {
  if (SameList(value, fList)) return;
  fList = value;
  ItemChanged();
}

void TQZFilterColumnItem::set_CompareValuePeriodType(TQZDatePeriodType value) {
  if (value == fPeriodType) return;
  fPeriodType = value;
  ItemChanged();
}

void TQZFilterColumnItem::set_CompareValuePeriodCount(int32_t value) {
  if (value == fPeriodCount) return;
  fPeriodCount = value;
  ItemChanged();
}

// Taking the base date from the data needs a collection that supports it, so an item outside a
// collection cannot be given dstData. The property table loads through this setter too, so stored
// filters meet the same check, which is made before the field changes.
void TQZFilterColumnItem::set_CompareValuePeriodDateSourceType(TQZDateSourceType value) {
  if (value == fDateSource) return;
  if (value == dstData) {
    TQZFilterColumnCollection* c = FilterCollection();
    if (!c || !c->get_DatePeriodFromDataSupport())
      CreatePropertyErrorFmt(this, "CompareValuePeriodDateSourceType",
                             SDateFromDataNotSupported.Text())
          ->Raise();
  }
  fDateSource = value;
  ItemChanged();
}

void TQZFilterColumnItem::set_CompareValuePeriodBaseDate(double value) {
  if (value == fBaseDate) return;
  fBaseDate = value;
  ItemChanged();
}

void TQZFilterColumnItem::set_CaseSensitive(bool value) {
  if (value == fCaseSensitive) return;
  fCaseSensitive = value;
  ItemChanged();
}

// Only chooses among three dates held by the item. The data date and the current date are used as
// they stand, so they must be up to date before the period is asked for. A source other than
// dstCustom and dstData falls back to the current date.
TDateTime TQZFilterColumnItem::ResolvedBaseDate() const noexcept {
  switch (fDateSource) {
    case dstCustom:
      return fBaseDate;
    case dstData:
      return fDataDate;
    default:
      return fCurrentDate;
  }
}

// The start, the end and the combined bounds all use the same resolved date, relation, type and
// count, so they describe one period as long as the item does not change between the calls.
TDateTime TQZFilterColumnItem::PeriodStart() const {
  return FilterPeriodStart(fRelationType, ResolvedBaseDate(), fPeriodType, fPeriodCount);
}

TDateTime TQZFilterColumnItem::PeriodEnd() const {
  return FilterPeriodEnd(fRelationType, ResolvedBaseDate(), fPeriodType, fPeriodCount);
}

TQZFilterPeriodBounds TQZFilterColumnItem::PeriodBounds() const {
  return FilterPeriodBounds(fRelationType, ResolvedBaseDate(), fPeriodType, fPeriodCount);
}

// Unlike the bounds, the text is built from the kind of date source and the item's own base date,
// not from the resolved date. It therefore does not depend on the data date or the current date.
std::string TQZFilterColumnItem::GetPeriodText() const {
  TQZFilterColumnCollection* c = FilterCollection();
  return FilterPeriodText(fRelationType, fPeriodType, fPeriodCount, fDateSource, fBaseDate,
                          c ? c->LocaleSettings() : nullptr);
}

// Gives the right-hand side of the condition for display, chosen by the relation alone; values
// left over from an earlier relation are ignored. Bounds of 1 and 5 give "1 and 5", and relations
// that need no value give an empty text.
std::string TQZFilterColumnItem::GetCompareValueText() {
  TQZFilterColumnCollection* c = FilterCollection();
  const TQZLocaleSettings* ls = c ? c->LocaleSettings() : nullptr;
  switch (fRelationType) {
    case frtIsNull:
    case frtIsNotNull:
    case frtIsTrue:
    case frtIsFalse:
      return {};
    case frtBetween:
    case frtNotBetween:
      return Format("%s and %s", {VarToStr(fLowerBound, ls), VarToStr(fUpperBound, ls)});
    case frtIn:
    case frtNotIn: {
      // The limit on length applies to the joined text, not to each value, so a long list is cut
      // wherever the limit falls, possibly inside a value. An empty list gives an empty text.
      std::string text;
      for (size_t i = 0; i < fList.size(); ++i) {
        if (i > 0) text += ", ";
        text += FilterValueText(this, fList[i], true);
      }
      return TruncateListText(std::move(text));
    }
    default:
      // Period relations are recognised by a predicate and not by case labels, so they have to be
      // sorted out here before the single comparison value is used.
      if (IsPeriodRelation(fRelationType)) return GetPeriodText();
      return VarToStr(fCompareValue, ls);
  }
}

// A null or empty value suits every type. Otherwise the types must match, except that an integer
// suits a float condition, though a float does not suit an integer one, and a variant condition
// takes any value that has a type.
bool TQZFilterColumnItem::ValueSuits(const Variant& value) const {
  if (value.IsNullOrEmpty()) return true;
  const TQZDataType own = VarDataType(value);
  return own == fDataType || (own == dtInteger && fDataType == dtFloat) ||
         (fDataType == dtVariant && own != dtNone);
}

// A row number is not looked up among the columns; it only needs a type that can hold a number. A
// named condition fails when there are no column descriptions, when the name is not found or when
// the types do not go together.
bool TQZFilterColumnItem::ColumnFits(IQZColumnInfos* infos) const {
  if (IsRowNumber())
    return fDataType == dtFloat || fDataType == dtInteger || fDataType == dtVariant;
  Ref<IQZColumnInfo> column = infos ? infos->FindColumnInfo(Name()) : nullptr;
  return column && CompatibleTypes(fDataType, column->get_DataType());
}

// Used for the errors of Verify. As long as an error is queued and not raised, the checks after it
// still run, so one pass can report several problems of the same condition.
void TQZFilterColumnItem::QueueError(std::string_view property, std::string_view message) {
  QueueOrRaise(*CreatePropertyErrorFmt(this, property, message), true);
}

// The checks do not depend on each other's outcome. An item without a collection has no column
// descriptions, so unless it is a row number it gets the error for its name.
void TQZFilterColumnItem::Verify() {
  TQZFilterColumnCollection* c = FilterCollection();
  Ref<IQZColumnInfos> infos = c ? c->GetColumnInfosValue() : nullptr;
  // 1. The column.
  if (!ColumnFits(infos.get())) QueueError("Name", SFieldSpecifiedIncorrectly.Text());
  // 2. The data type.
  if (fDataType == dtNone) QueueError("DataType", SNoDataTypeSpecified.Text());
  // 3. The relation.
  if (!RelationsOfDataType(fDataType).Contains(fRelationType))
    QueueError("RelationType", SRelationDoesNotMatchType.Text());
  // 4. The values of the relation.
  const TQZFilterRelationType r = fRelationType;
  // The plain comparisons are recognised by their position in the enumeration, so moving or
  // inserting enumerators before frtGreaterOrEqual changes which relations are checked here.
  if (r <= frtGreaterOrEqual || IsTextRelation(r)) {
    if (!ValueSuits(fCompareValue)) QueueError(kCompareValue, SValueDoesNotMatchType.Text());
  } else if (r == frtBetween || r == frtNotBetween) {
    if (!ValueSuits(fLowerBound)) QueueError(kLowerBound, SLowerBoundDoesNotMatchType.Text());
    if (!ValueSuits(fUpperBound)) QueueError(kUpperBound, SUpperBoundDoesNotMatchType.Text());
  } else if (r == frtIn || r == frtNotIn) {
    // An empty list is an error of its own, whatever the data type, because a list relation has
    // nothing to compare with.
    if (fList.empty()) {
      QueueError(kList, SNoListOfValues.Text());
    } else if (fDataType != dtVariant) {
      // Each unsuitable element reports its own error: with an integer condition, a list of 1, "a"
      // and "b" gives two. Nulls in the list pass.
      for (const Variant& e : fList)
        if (!ValueSuits(e)) QueueError(kList, SListValuesDoNotMatchType.Text());
    }
  }
}

// The base class copies its part first, whatever the source is; the fields here follow only if the
// source is another item of this class. They are written directly, so this part is announced once,
// at the end. The data date and the current date are not copied.
void TQZFilterColumnItem::Assign(TQZObject* source) {
  TQZNamedGuidedCollectionItem::Assign(source);
  auto* from = dynamic_cast<TQZFilterColumnItem*>(source);
  if (!from || from == this) return;
  fRowNumberer = from->fRowNumberer;
  fDataType = from->fDataType;
  fRelationType = from->fRelationType;
  fConcatenationType = from->fConcatenationType;
  fCompareValue = from->fCompareValue;
  fLowerBound = from->fLowerBound;
  fUpperBound = from->fUpperBound;
  fList = from->fList;
  fPeriodType = from->fPeriodType;
  fPeriodCount = from->fPeriodCount;
  fDateSource = from->fDateSource;
  fBaseDate = from->fBaseDate;
  ItemChanged();
}

// Does the work of Assign through the interface, so the source may be a different implementation.
// A null source, one without the interface or the item itself leaves the fields of this class
// alone.
void TQZFilterColumnItem::AssignFrom(IUnknown* source) {
  TQZNamedGuidedCollectionItem::AssignFrom(source);
  Ref<IQZFilterColumnItem> from =
      source ? Ref<IUnknown>(source).As<IQZFilterColumnItem>() : nullptr;
  if (!from || from.get() == static_cast<IQZFilterColumnItem*>(this)) return;
  fRowNumberer = from->get_RowNumberer();
  fDataType = from->get_DataType();
  fRelationType = from->get_RelationType();
  fConcatenationType = from->get_ConcatenationType();
  fCompareValue = from->get_CompareValue();
  fLowerBound = from->get_CompareValueLowerBound();
  fUpperBound = from->get_CompareValueUpperBound();
  fList = from->get_CompareValueList();
  fPeriodType = from->get_CompareValuePeriodType();
  fPeriodCount = from->get_CompareValuePeriodCount();
  fDateSource = from->get_CompareValuePeriodDateSourceType();
  fBaseDate = from->get_CompareValuePeriodBaseDate();
  ItemChanged();
}

// True only for relations that compare with a single value. A value left behind after switching to
// a list, a range or a period stays in memory but is not written.
bool TQZFilterColumnItem::StoresCompareValue() const noexcept {
  const TQZFilterRelationType r = fRelationType;
  return !(StoresRange() || r == frtIn || r == frtNotIn || IsPeriodRelation(r) || r == frtIsNull ||
           r == frtIsNotNull || r == frtIsTrue || r == frtIsFalse);
}

// Depends on the relation being loaded already, since only list relations have a list. The field
// is assigned in every case, so a list from before the load is cleared when the text has none.
// Reading into a local first keeps the old list if the read throws.
void TQZFilterColumnItem::LoadList(IQZConfigReaderElement* parent) {
  std::vector<Variant> list;
  if ((fRelationType == frtIn || fRelationType == frtNotIn) &&
      parent->GetReaderElements()->FindReader(kList))
    list = parent->ReadVariantArray(kList);
  fList = std::move(list);
}

// An empty list writes no element, and LoadList turns the missing element back into an empty list.
void TQZFilterColumnItem::SaveList(IQZConfigWriterElement* parent) {
  if ((fRelationType == frtIn || fRelationType == frtNotIn) && !fList.empty())
    parent->WriteVariantArray(kList, std::span<const Variant>(fList));
}

namespace {

Ref<IQZConfigSchemeType> VariantListType() { return TQZVariantArrayScheme::SchemeType(); }

}  // namespace

// Stored names can differ from the property names, as with "PeriodType" for
// CompareValuePeriodType, and they are part of the saved format. The single value and the bounds
// are bound straight to their fields, so loading them does not pass through the setters and calls
// no ItemChanged for them. The conditions on storing keep out values the current relation does not
// use.
QZ_PUBLISHED_PROPERTIES(
    TQZFilterColumnItem,
    QZ_PROP_INTF(ConcatenationType).Default(ctAnd).Caption("Тип логической привязки"),
    QZ_PROP_INTF(RowNumberer).Default(rnNone).Caption("Нумератор строк"),
    Prop<&TQZFilterColumnItem::get_DataType, &TQZFilterColumnItem::StoreDataType>("DataType")
        .Default(dtNone)
        .StoredIf<&TQZFilterColumnItem::StoresDataType>()
        .Caption("Тип данных"),
    QZ_PROP_INTF(RelationType).Default(frtEqual).Caption("Тип отношения"),
    QZ_PROP_INTF(CaseSensitive).Default(false).Caption("Учитывать регистр"),
    Prop<&TQZFilterColumnItem::get_CompareValuePeriodType,
         &TQZFilterColumnItem::set_CompareValuePeriodType>("PeriodType")
        .Default(dptDay)
        .StoredIf<&TQZFilterColumnItem::StoresPeriod>()
        .Caption("Тип периода"),
    Prop<&TQZFilterColumnItem::get_CompareValuePeriodCount,
         &TQZFilterColumnItem::set_CompareValuePeriodCount>("PeriodCount")
        .Default(1)
        .StoredIf<&TQZFilterColumnItem::StoresPeriod>()
        .Caption("Количество периодов"),
    Prop<&TQZFilterColumnItem::get_CompareValuePeriodDateSourceType,
         &TQZFilterColumnItem::set_CompareValuePeriodDateSourceType>("DateSourceType")
        .Default(dstCurrent)
        .StoredIf<&TQZFilterColumnItem::StoresPeriod>()
        .Caption("Тип базовой даты"),
    Prop<&TQZFilterColumnItem::get_CompareValuePeriodBaseDate,
         &TQZFilterColumnItem::set_CompareValuePeriodBaseDate, pk::DateTime>("BaseDate")
        .StoredIf<&TQZFilterColumnItem::StoresBaseDate>()
        .Caption("Базовая дата"),
    ChildElement<&TQZFilterColumnItem::LoadList, &TQZFilterColumnItem::SaveList>("CompareValueList",
                                                                                 &VariantListType,
                                                                                 false, true)
        .Caption("Список сравниваемых значений"),
    // Written after the rest, loaded once the relation and the list are.
    VariantAttribute<&TQZFilterColumnItem::fCompareValue, &TQZFilterColumnItem::fCompareValue,
                     &TQZFilterColumnItem::StoresCompareValue>(kCompareValue)
        .Caption("Сравниваемое значение"),
    VariantAttribute<&TQZFilterColumnItem::fLowerBound, &TQZFilterColumnItem::fLowerBound,
                     &TQZFilterColumnItem::StoresRange>(kLowerBound)
        .Caption("Нижняя граница интервала"),
    VariantAttribute<&TQZFilterColumnItem::fUpperBound, &TQZFilterColumnItem::fUpperBound,
                     &TQZFilterColumnItem::StoresRange>(kUpperBound)
        .Caption("Верхняя граница интервала"))

// ---------------------------------------------------------------------------------------
// TQZFilterColumnCollection

TQZFilterColumnCollection::TQZFilterColumnCollection(TQZObject* owner, TQZItemClass) noexcept
    : TQZForward(owner, ItemClassOf<TQZFilterColumnItem>()) {}

// Unprepare comes first, while the column descriptions and the callbacks are still in place.
// Clearing them afterwards ends the ties to whoever set them, and the base class is disposed of
// last.
void TQZFilterColumnCollection::DoDispose() {
  Unprepare();
  fColumnInfos = nullptr;
  OnGetColumnInfos = nullptr;
  OnGetStatistics = nullptr;
  OnQuoteName = nullptr;
  OnQuoteString = nullptr;
  OnDateTimeToSQL = nullptr;
  OnEscapeLikePattern = nullptr;
  OnLikeEscapeSupported = nullptr;
  OnBooleanToSQL = nullptr;
  TQZImplements::DoDispose();
}

// There are two levels of pointer, and either may be null. The result is borrowed, and null is a
// normal answer, which the text functions of the items pass on as it is.
const TQZLocaleSettings* TQZFilterColumnCollection::LocaleSettings() const noexcept {
  return fLocaleRef && *fLocaleRef ? &(*fLocaleRef)->Settings : nullptr;
}

// Passing nullptr to Update names no single item: the flags concern the collection as a whole. The
// setters for the two case flags do the same.
void TQZFilterColumnCollection::set_Filtered(bool value) {
  if (value == fFiltered) return;
  fFiltered = value;
  Update(nullptr);
}

void TQZFilterColumnCollection::set_CaseSensitive(bool value) {
  if (value == fCaseSensitive) return;
  fCaseSensitive = value;
  Update(nullptr);
}

void TQZFilterColumnCollection::set_UseGlobalCaseSensitive(bool value) {
  if (value == fUseGlobalCaseSensitive) return;
  fUseGlobalCaseSensitive = value;
  Update(nullptr);
}

// The cast needs no check because the constructor gives the base class TQZFilterColumnItem as the
// item class.
TQZFilterColumnItem* TQZFilterColumnCollection::AddCondition() {
  return static_cast<TQZFilterColumnItem*>(Add());
}

// The item joins the collection before its properties are set, and each setter that changes
// something reports on its own. Listeners can therefore see the condition while it is only partly
// filled.
TQZFilterColumnItem* TQZFilterColumnCollection::AddCondition(std::string_view name,
                                                             TQZDataType dataType,
                                                             TQZFilterRelationType relation,
                                                             const Variant& compareValue,
                                                             TQZConcatenationType concatenation) {
  TQZFilterColumnItem* item = AddCondition();
  item->set_Name(name);
  item->set_DataType(dataType);
  item->set_RelationType(relation);
  item->set_CompareValue(compareValue);
  item->set_ConcatenationType(concatenation);
  return item;
}

Ref<IQZFilterColumnItem> TQZFilterColumnCollection::AddFilterColumnItem() {
  return Ref<IQZFilterColumnItem>(static_cast<IQZFilterColumnItem*>(AddCondition()));
}

Ref<IQZFilterColumnItem> TQZFilterColumnCollection::FilterColumnItemAt(int32_t index) {
  return Ref<IQZFilterColumnItem>(static_cast<IQZFilterColumnItem*>(Condition(index)));
}

// An unknown name gives null, so callers have to test the result.
Ref<IQZFilterColumnItem> TQZFilterColumnCollection::FindFilterColumnItem(std::string_view name) {
  auto* item = static_cast<TQZFilterColumnItem*>(FindItemByNameInternal(name));
  return item ? Ref<IQZFilterColumnItem>(static_cast<IQZFilterColumnItem*>(item)) : nullptr;
}

// There is no test for null here: what happens with an unknown name is left to GetItemByName.
Ref<IQZFilterColumnItem> TQZFilterColumnCollection::FilterColumnItemByName(std::string_view name) {
  auto* item = static_cast<TQZFilterColumnItem*>(GetItemByName(name));
  return Ref<IQZFilterColumnItem>(static_cast<IQZFilterColumnItem*>(item));
}

// Adds a blank condition to be filled in later. It has no type yet, so Verify reports it until at
// least the column and the type are set. The relation chosen needs no comparison value.
Ref<IQZFilterColumnItem> TQZFilterColumnCollection::AddDefault() {
  TQZFilterColumnItem* item = AddCondition();
  item->set_RowNumberer(rnNone);
  item->set_DataType(dtNone);
  item->set_Name("");
  item->set_RelationType(frtIsNull);
  item->set_ConcatenationType(ctAnd);
  item->set_CompareValue(Variant::Null());
  return Ref<IQZFilterColumnItem>(static_cast<IQZFilterColumnItem*>(item));
}

// Descriptions set explicitly take precedence over the callback. The callback's answer is not
// kept, so each call asks again and can return different columns. Without either source the result
// is null.
Ref<IQZColumnInfos> TQZFilterColumnCollection::GetColumnInfosValue() {
  if (fColumnInfos) return fColumnInfos;
  return OnGetColumnInfos ? OnGetColumnInfos(this) : nullptr;
}

Ref<IQZStatistics> TQZFilterColumnCollection::GetStatisticsValue() {
  return OnGetStatistics ? OnGetStatistics(this) : nullptr;
}

// Passing null removes the explicit descriptions, after which GetColumnInfosValue turns to the
// callback again.
void TQZFilterColumnCollection::SetColumnInfos(IUnknown* infos) {
  fColumnInfos = infos ? Ref<IUnknown>(infos).As<IQZColumnInfos>() : nullptr;
}

// A filter without conditions is reported as a warning, not as an error, and there is nothing more
// to check. Otherwise the items are checked in their order.
void TQZFilterColumnCollection::Verify() {
  if (Count() == 0) {
    QueueOrRaise(*CreatePropertyErrorFmt(this, "Count", SNoFilteringCriteria.Text(), etWarning),
                 false);
    return;
  }
  for (int32_t i = 0; i < Count(); ++i) Condition(i)->Verify();
}

// The temporary reference lives until the call has finished, so the plain pointer stays valid
// throughout.
void TQZFilterColumnCollection::Shrink() { Shrink(GetColumnInfosValue().get()); }

// Runs from the end because a deletion moves the later items down. With three conditions, deleting
// number 1 puts the old number 2 in its place, which has been checked already, and the loop goes
// on with 0. Row number conditions are kept. Null descriptions fit no named column, so all the
// named conditions are then removed.
void TQZFilterColumnCollection::Shrink(IQZColumnInfos* infos) {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TQZFilterColumnItem* item = Condition(i);
    if (!item->IsRowNumber() && !item->ColumnFits(infos)) Delete(i);
  }
}

namespace {
// Adds the conditions themselves to the stored form of the collection; the property table below
// describes only its flags.
void DefineFilterColumnCollection(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZFilterColumnItem::StaticClass());
}
}  // namespace

// The flags are written only when there are conditions, so an empty collection saves none of them,
// even if one is switched on. Loading goes through the Store methods and not through the public
// setters.
QZ_PUBLISHED_PROPERTIES_EX(
    TQZFilterColumnCollection, &DefineFilterColumnCollection,
    Prop<&TQZFilterColumnCollection::get_UseGlobalCaseSensitive,
         &TQZFilterColumnCollection::StoreUseGlobalCaseSensitive>("UseGlobalCaseSensitive")
        .Default(false)
        .StoredIf<&TQZFilterColumnCollection::HasConditions>()
        .Caption("Использовать общий флаг чувствительности к регистру букв"),
    Prop<&TQZFilterColumnCollection::get_CaseSensitive,
         &TQZFilterColumnCollection::StoreCaseSensitive>("CaseSensitive")
        .Default(false)
        .StoredIf<&TQZFilterColumnCollection::HasConditions>()
        .Caption("Учитывать регистр"),
    Prop<&TQZFilterColumnCollection::get_Filtered, &TQZFilterColumnCollection::StoreFiltered>(
        "Filtered")
        .Default(false)
        .StoredIf<&TQZFilterColumnCollection::HasConditions>()
        .Caption("Фильтровать"))

void RegisterFilterColumns() {
  RegisterEnumDescriptions(EnumInfoOf<TQZFilterRelationType>(), "Relation Type", kRelationCaptions);
  RegisterPublishedClasses<TQZFilterColumnItem, TQZFilterColumnCollection>();
}

// Undoes the registration in reverse order. An exception while the class types are released is
// swallowed, because this function is noexcept and the descriptions of the enumeration still have
// to be withdrawn afterwards.
void FinalizeFilterColumns() noexcept {
  try {
    ReleasePublishedClassTypes<TQZFilterColumnItem, TQZFilterColumnCollection>();
  } catch (...) {
  }
  UnregisterEnumDescriptions(EnumInfoOf<TQZFilterRelationType>());
}

}  // namespace qz
