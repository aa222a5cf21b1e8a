/*
 * Holds the editable side of value replacement: the typed cell a value is carried in, the pairs
 * and regular-expression rules, and the table that owns both together with the replacement for
 * other values. A change in a rule, pair or value ends in the table's Notify, which passes it to
 * the owner while the table is not disposed. The owner supplies the input and output types and the
 * locale, and a pair gets its own from these as it is added. Values keep bare pointers to locale
 * records, so the table holds those records until ApplyLocaleSettings has repointed every value.
 * Changing the output type converts what it can at once and leaves a flag that UpdateDataTypes
 * clears once all conversions succeed.
 */
#include "nodes/transform/replace/replace_table.h"

#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/text/locale_format.h"
#include "core/values/enum_registry.h"
#include "core/values/value_convert.h"
#include "nodes/transform/replace/replace_lookup.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZReplaceCell

Variant TQZReplaceCell::ToVariant(TQZDataType type) const {
  // The cell does not know its own type, so type must be the one it was filled with: another type
  // reads a different field. Dates and floats share Double and differ only in the variant made
  // here, so a date passed as dtFloat comes out as a plain number.
  if (Null) return Variant::Null();
  switch (type) {
    case dtBoolean:
      return Variant(Boolean);
    case dtDateTime:
      return Variant::Date(Double);
    case dtFloat:
      return Variant(Double);
    case dtInteger:
      return Variant(Integer);
    case dtString:
      return Variant(String);
    default:
      return Var;
  }
}

// Fills the cell in the field that ToVariant reads for the same type. With dtVariant or dtNone the
// variant is kept as it is, null included. For the other types null and empty both give a cleared
// cell, before any conversion is tried.
void TQZReplaceCell::FromVariant(const Variant& v, TQZDataType type, const TQZLocaleSettings* ls) {
  if (type == dtVariant || type == dtNone) {
    SetVariant(v);
    return;
  }
  if (v.IsNullOrEmpty()) {
    Clear();
    return;
  }
  // The Raw readers below take the content without converting, so the variant has to be of the
  // target type first. The conversion goes to a local, so if it throws, the cell still has its
  // earlier content.
  const Variant c = VarToDataType(v, type, ls);
  switch (type) {
    case dtBoolean:
      SetBoolean(c.RawBoolean());
      break;
    case dtDateTime:
    case dtFloat:
      SetDouble(c.RawDouble());
      break;
    case dtInteger:
      SetInteger(c.RawInt64());
      break;
    default:
      SetString(c.RawString());
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Rules

void TQZReplaceRegExItem::set_RegularExpression(std::string_view value) {
  // Setting the same text again returns before Changed, so the owner hears nothing of it. The
  // other setters of the rule and the table keep to this as well.
  if (value == fRegEx) return;
  fRegEx = std::string(value);
  Changed(false);
}

void TQZReplaceRegExItem::set_Replacement(std::string_view value) {
  if (value == fReplacement) return;
  fReplacement = std::string(value);
  Changed(false);
}

void TQZReplaceRegExItem::set_ReplacementType(TQZRegExReplacementType value) {
  if (value == fType) return;
  fType = value;
  Changed(false);
}

// Writes the fields directly rather than through the setters, so the rule reports one change at
// the end instead of up to three. A source of another class gets only the base class's part.
void TQZReplaceRegExItem::Assign(TQZObject* source) {
  TQZGuidedCollectionItem::Assign(source);
  if (auto* from = dynamic_cast<TQZReplaceRegExItem*>(source); from && from != this) {
    fRegEx = from->fRegEx;
    fReplacement = from->fReplacement;
    fType = from->fType;
    Changed(false);
  }
}

// The quoted names are what the properties are published under and differ from the accessors'
// names ("RegEx" for get_RegularExpression). Renaming one changes the stored form, not just the
// code.
QZ_PUBLISHED_PROPERTIES(
    TQZReplaceRegExItem,
    Prop<&TQZReplaceRegExItem::get_RegularExpression, &TQZReplaceRegExItem::set_RegularExpression>(
        "RegEx")
        .Default("")
        .Caption("Регулярное выражение"),
    Prop<&TQZReplaceRegExItem::get_Replacement, &TQZReplaceRegExItem::set_Replacement>(
        "RegExReplacement")
        .Default("")
        .Caption("Замена"),
    Prop<&TQZReplaceRegExItem::get_ReplacementType, &TQZReplaceRegExItem::set_ReplacementType>(
        "RegExType")
        .Default(rrtIsValue)
        .Caption("Тип замены"))

Ref<IQZReplaceRegExItem> TQZReplaceRegExItems::RegExItemAt(int32_t index) {
  return Ref<IQZReplaceRegExItem>(static_cast<IQZReplaceRegExItem*>(Rule(index)));
}

Ref<IQZReplaceRegExItem> TQZReplaceRegExItems::AddRegExItem() {
  return Ref<IQZReplaceRegExItem>(
      static_cast<IQZReplaceRegExItem*>(static_cast<TQZReplaceRegExItem*>(Add())));
}

// Compares the expression's text exactly, with no regard to the table's case rule or locale. Of
// several rules with the same text the first is returned, and null when there is none.
Ref<IQZReplaceRegExItem> TQZReplaceRegExItems::FindRegEx(std::string_view text) {
  for (int32_t i = 0; i < Count(); ++i)
    if (Rule(i)->get_RegularExpression() == text)
      return Ref<IQZReplaceRegExItem>(static_cast<IQZReplaceRegExItem*>(Rule(i)));
  return nullptr;
}

TQZReplaceRegExItem* TQZReplaceRegExItems::AddRule(std::string_view regEx,
                                                   std::string_view replacement,
                                                   TQZRegExReplacementType type) {
  auto* rule = static_cast<TQZReplaceRegExItem*>(Add());
  rule->set_RegularExpression(regEx);
  rule->set_Replacement(replacement);
  rule->set_ReplacementType(type);
  return rule;
}

namespace {
void DefineRegExItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZReplaceRegExItem::StaticClass());
}
void DefineTableItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZReplaceTableItem::StaticClass());
}
Ref<IQZConfigSchemeType> ValueType() { return TQZValue::ConfigSchemeType(); }
Ref<IQZConfigSchemeType> TableItemsType() { return TQZReplaceTableItems::PublishedSchemeType(); }
Ref<IQZConfigSchemeType> RegExItemsType() { return TQZReplaceRegExItems::PublishedSchemeType(); }

// The types a pair's values get: the owner's, String when it cannot tell and for Variant.
TQZDataType PairType(bool known, TQZDataType type) {
  // When known is false, type is not looked at, whatever the owner left in it. So an unknown type
  // and Variant both give String, while a known Integer stays Integer.
  return !known || type == dtVariant || type == dtNone ? dtString : type;
}
}  // namespace

const TQZPublishedClass& TQZReplaceRegExItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZReplaceRegExItems::StaticClass, {}, &DefineRegExItems);
  return cls;
}

// ---------------------------------------------------------------------------------------
// Pairs

TQZReplaceTableItem::TQZReplaceTableItem()
    : fDataValue(
          New<TQZValue>(dtString, static_cast<TQZValueChangeSink*>(this), true, GetUnknownEntry())),
      fReplaceBy(New<TQZValue>(dtString, static_cast<TQZValueChangeSink*>(this), true,
                               GetUnknownEntry())) {}

// Each member is set to null before its value is freed, so code reached during Free finds null
// rather than a dying object. From then on get_DataValue and get_ReplaceBy answer null.
void TQZReplaceTableItem::DoDispose() {
  if (TQZValue* v = std::exchange(fDataValue, nullptr)) v->Free();
  if (TQZValue* v = std::exchange(fReplaceBy, nullptr)) v->Free();
  TQZImplements::DoDispose();
}

// Both values report here because the pair passed itself to them as their sink. The check keeps a
// value that reports while the pair is being disposed from starting a notification.
void TQZReplaceTableItem::ValueChanged() {
  if (!IsDisposed()) Changed(false);
}

Ref<IQZEditableValue> TQZReplaceTableItem::get_DataValue() {
  return fDataValue ? Ref<IQZEditableValue>(static_cast<IQZEditableValue*>(fDataValue)) : nullptr;
}

Ref<IQZEditableValue> TQZReplaceTableItem::get_ReplaceBy() {
  return fReplaceBy ? Ref<IQZEditableValue>(static_cast<IQZEditableValue*>(fReplaceBy)) : nullptr;
}

// The values keep ls as a bare pointer, so the caller must see to it that the record outlives
// them; the table does so with HandLocaleSettings. The locale goes in before the types, so a type
// change that has to convert a held value already works with it. Testing fDataValue covers both
// values, as they are created and released together.
void TQZReplaceTableItem::SetUpValues(TQZDataType input, TQZDataType result,
                                      const TQZLocaleSettings* ls) {
  if (!fDataValue) return;
  fDataValue->SetFormatSettingsRef(ls);
  fReplaceBy->SetFormatSettingsRef(ls);
  fDataValue->set_DataType(input);
  fReplaceBy->set_DataType(result);
}

void TQZReplaceTableItem::Assign(TQZObject* source) {
  TQZGuidedCollectionItem::Assign(source);
  auto* from = dynamic_cast<TQZReplaceTableItem*>(source);
  if (!from || from == this || !fDataValue || !from->fDataValue) return;
  // The type is copied before the value, so the value is set under the source's type and not under
  // the one this pair had. The locale pointer is not copied: the pair stays with its own table's
  // record, which that table keeps alive.
  fDataValue->set_DataType(from->fDataValue->get_DataType());
  fDataValue->set_AsVariant(from->fDataValue->get_AsVariant());
  fReplaceBy->set_DataType(from->fReplaceBy->get_DataType());
  fReplaceBy->set_AsVariant(from->fReplaceBy->get_AsVariant());
}

namespace {
// A missing element leaves the value as it is, unlike the table's collections, which are emptied
// before their element is looked for.
void LoadValue(TQZValue* v, IQZConfigReaderElement* parent, std::string_view name) {
  if (v && parent->GetReaderElements()->FindReader(name))
    parent->ReadObject(name, static_cast<IQZConfigPersist*>(v));
}
void SaveValue(TQZValue* v, IQZConfigWriterElement* parent, std::string_view name) {
  if (v) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(v), name);
}
}  // namespace

void TQZReplaceTableItem::LoadDataValue(IQZConfigReaderElement* parent) {
  LoadValue(fDataValue, parent, "DataValue");
}
void TQZReplaceTableItem::SaveDataValue(IQZConfigWriterElement* parent) {
  SaveValue(fDataValue, parent, "DataValue");
}
void TQZReplaceTableItem::LoadReplaceBy(IQZConfigReaderElement* parent) {
  LoadValue(fReplaceBy, parent, "ReplaceBy");
}
void TQZReplaceTableItem::SaveReplaceBy(IQZConfigWriterElement* parent) {
  SaveValue(fReplaceBy, parent, "ReplaceBy");
}

QZ_PUBLISHED_PROPERTIES(
    TQZReplaceTableItem,
    ChildElement<&TQZReplaceTableItem::LoadDataValue, &TQZReplaceTableItem::SaveDataValue>(
        "DataValue", &ValueType, false, true)
        .Caption("Значение"),
    ChildElement<&TQZReplaceTableItem::LoadReplaceBy, &TQZReplaceTableItem::SaveReplaceBy>(
        "ReplaceBy", &ValueType, false, true)
        .Caption("Замена"))

TQZReplaceTable* TQZReplaceTableItems::Table() const noexcept {
  // Null when the collection has no owner or one that is not a replacement table, so callers check
  // it.
  return dynamic_cast<TQZReplaceTable*>(Owner());
}

// Sets up a pair as soon as it joins the collection, so pairs made by Add get the table's types
// and locale whichever method called it. HandLocaleSettings is used rather than LocaleSettings
// because the pair's values keep the pointer.
void TQZReplaceTableItems::ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  TQZGuidedCollection::ItemNotify(item, action);
  if (action != cnAdded) return;
  auto* pair = dynamic_cast<TQZReplaceTableItem*>(item);
  TQZReplaceTable* table = Table();
  if (!pair || !table) return;
  TQZDataType input = dtString, result = dtString;
  table->GetPairTypes(input, result);
  pair->SetUpValues(input, result, table->HandLocaleSettings());
}

Ref<IQZReplaceTableItem> TQZReplaceTableItems::TableItemAt(int32_t index) {
  return Ref<IQZReplaceTableItem>(static_cast<IQZReplaceTableItem*>(Pair(index)));
}

// The update block holds the notifications back until the new pair has its starting values.
// EndUpdate is called on both ways out; without it in the catch, an exception would leave the
// collection locked in its update.
TQZReplaceTableItem* TQZReplaceTableItems::AddPair() {
  BeginUpdate();
  TQZReplaceTableItem* pair = nullptr;
  try {
    pair = static_cast<TQZReplaceTableItem*>(Add());
    // A text (or variant) column starts with empty strings, not nulls.
    if (pair->DataValue()->get_DataType() == dtString) pair->DataValue()->set_AsString("");
    // Add has already run ItemNotify, so the types tested here are the table's. With Integer input
    // and Variant output, for example, DataValue stays as it was created, while ReplaceBy, which
    // PairType made a String, becomes "".
    if (pair->ReplaceBy()->get_DataType() == dtString) pair->ReplaceBy()->set_AsString("");
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  return pair;
}

TQZReplaceTableItem* TQZReplaceTableItems::AddPair(const Variant& value, const Variant& replaceBy) {
  TQZReplaceTableItem* pair = AddPair();
  pair->DataValue()->set_AsVariant(value);
  pair->ReplaceBy()->set_AsVariant(replaceBy);
  return pair;
}

Ref<IQZReplaceTableItem> TQZReplaceTableItems::AddTableItem() {
  return Ref<IQZReplaceTableItem>(static_cast<IQZReplaceTableItem*>(AddPair()));
}

// Returns the first pair whose value equals the given one by the table's case rule and locale.
// Without a table the search ignores case and has no locale.
Ref<IQZReplaceTableItem> TQZReplaceTableItems::FindItem(const Variant& value) {
  TQZReplaceTable* table = Table();
  const TQZLocaleSettings* ls = table ? table->LocaleSettings() : nullptr;
  const bool caseSensitive = table && table->get_CaseSensivity();
  for (int32_t i = 0; i < Count(); ++i) {
    TQZValue* v = Pair(i)->DataValue();
    if (!v) continue;
    const Variant own = v->get_AsVariant();
    // Null and empty count as one value here and match each other. When just one side is null or
    // empty the result is false and VarSameValue is not called.
    const bool same = own.IsNullOrEmpty() || value.IsNullOrEmpty()
                          ? own.IsNullOrEmpty() && value.IsNullOrEmpty()
                          : VarSameValue(own, value, ls, v->get_DataType(), caseSensitive);
    if (same) return Ref<IQZReplaceTableItem>(static_cast<IQZReplaceTableItem*>(Pair(i)));
  }
  return nullptr;
}

const TQZPublishedClass& TQZReplaceTableItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZReplaceTableItems::StaticClass, {}, &DefineTableItems);
  return cls;
}

// ---------------------------------------------------------------------------------------
// TQZReplaceTable

TQZReplaceTable::TQZReplaceTable(IUnknown* controller, IQZReplaceTableOwner* owner)
    : TQZConfigPersistImplements(controller), fOwner(owner) {
  fItems = New<TQZReplaceTableItems>(this);
  fRules = New<TQZReplaceRegExItems>(this);
  fOther = New<TQZValue>(dtString, static_cast<TQZValueChangeSink*>(this), true, GetUnknownEntry());
  // The handlers capture the table by a bare pointer, which is why DoDispose takes them off before
  // it frees the collections.
  fItems->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { Notify(); };
  fRules->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { Notify(); };
  fOther->SetFormatSettingsRef(HandLocaleSettings());
}

TQZReplaceTable::~TQZReplaceTable() = default;

void TQZReplaceTable::DoDispose() {
  // The prepared state goes first, while the pairs and rules it was made from still exist. Each
  // collection then loses its handler before it is freed, so removing its items does not call back
  // into the table, and the owner is let go after all three members.
  Unprepare();
  if (fItems) {
    fItems->OnUpdate = nullptr;
    std::exchange(fItems, nullptr)->Free();
  }
  if (fRules) {
    fRules->OnUpdate = nullptr;
    std::exchange(fRules, nullptr)->Free();
  }
  if (fOther) std::exchange(fOther, nullptr)->Free();
  fOwner = nullptr;
  TQZConfigPersistImplements::DoDispose();
}

void TQZReplaceTable::Notify() {
  if (fOwner && !IsDisposed()) fOwner->Changed();
}

// For use during a call: the table takes no hold on the record, so the pointer is good only while
// the owner keeps it. A value that stores the pointer needs HandLocaleSettings instead.
const TQZLocaleSettings* TQZReplaceTable::LocaleSettings() const {
  // The owner keeps the record it answers.
  TQZSharedLocaleSettingsRef settings = fOwner ? fOwner->GetLocaleSettings() : nullptr;
  return settings ? &settings->Settings : nullptr;
}

// Gives a locale pointer that values may keep, by holding the record in fValuesLocales. If the
// owner changes from record A to B, the list becomes A, B: older values still point into A, new
// ones into B.
const TQZLocaleSettings* TQZReplaceTable::HandLocaleSettings() {
  TQZSharedLocaleSettingsRef settings = fOwner ? fOwner->GetLocaleSettings() : nullptr;
  if (!settings) return nullptr;
  // Only the last record is compared, which is enough to keep a run of added pairs from storing
  // the same record again and again.
  if (fValuesLocales.empty() || fValuesLocales.back() != settings)
    fValuesLocales.push_back(settings);
  return &settings->Settings;
}

// To be called when the owner's locale has changed. The local reference keeps the new record alive
// through the loop, and the list is cleared only after the last value has been repointed; clearing
// it earlier could leave values with pointers to released records.
void TQZReplaceTable::ApplyLocaleSettings() {
  TQZSharedLocaleSettingsRef settings = fOwner ? fOwner->GetLocaleSettings() : nullptr;
  const TQZLocaleSettings* ls = settings ? &settings->Settings : nullptr;
  if (fOther) fOther->SetFormatSettingsRef(ls);
  for (int32_t i = 0; fItems && i < fItems->GetCount(); ++i) {
    TQZReplaceTableItem* pair = fItems->Pair(i);
    if (pair->DataValue()) pair->DataValue()->SetFormatSettingsRef(ls);
    if (pair->ReplaceBy()) pair->ReplaceBy()->SetFormatSettingsRef(ls);
  }
  // Every value points at the current record now: the earlier ones go.
  fValuesLocales.clear();
  if (settings) fValuesLocales.push_back(std::move(settings));
}

// ---------------------------------------------------------------------------------------
// TQZReplaceOwnerLocale

void TQZReplaceOwnerLocale::Renew(IQZInterfacesScope* scope) {
  Ref<IUnknown> found;
  // The shared form of the settings is looked for first and the plain one only when the scope does
  // not have it.
  if (scope && !scope->FindObject(IQZLocaleSettingsRef::IID, found))
    scope->FindObject(IQZLocaleSettings::IID, found);
  // The settings are copied into a new record on each call, so every renewal has a record of its
  // own, even when the settings are equal. The table tells records apart by identity, not content.
  // All this is done before the lock is taken, which covers just the exchange.
  TQZSharedLocaleSettingsRef shared = GetFormatSettings(found.get());
  TQZSharedLocaleSettingsRef made =
      TQZSharedLocaleSettingsRef::Adopt(NewSharedLocaleSettings(shared->Settings));
  std::lock_guard guard(fLock);
  // The record replaced is kept for one more renewal, so a bare pointer taken just before this
  // call stays valid after it. After a second renewal it is held here no longer.
  fPrevious = std::exchange(fSettings, std::move(made));
}

TQZSharedLocaleSettingsRef TQZReplaceOwnerLocale::Settings() const {
  std::lock_guard guard(fLock);
  return fSettings;
}

// Both results are always set: without an owner, or when it cannot tell a type, the answer is
// String.
void TQZReplaceTable::GetPairTypes(TQZDataType& input, TQZDataType& result) const {
  TQZDataType in = dtString, out = dtString;
  const bool knownIn = fOwner && fOwner->GetInputDataType(in);
  const bool knownOut = fOwner && fOwner->GetOutputDataType(out);
  input = PairType(knownIn, in);
  result = PairType(knownOut, out);
}

Ref<IQZReplaceTableItems> TQZReplaceTable::get_Items() {
  return fItems ? Ref<IQZReplaceTableItems>(static_cast<IQZReplaceTableItems*>(fItems)) : nullptr;
}

Ref<IQZReplaceRegExItems> TQZReplaceTable::get_RegularExpressions() {
  return fRules ? Ref<IQZReplaceRegExItems>(static_cast<IQZReplaceRegExItems*>(fRules)) : nullptr;
}

Ref<IQZEditableValue> TQZReplaceTable::get_ReplacementForOther() {
  return fOther ? Ref<IQZEditableValue>(static_cast<IQZEditableValue*>(fOther)) : nullptr;
}

void TQZReplaceTable::set_ReplaceOther(bool value) {
  if (value == fReplaceOther) return;
  fReplaceOther = value;
  Notify();
}

void TQZReplaceTable::set_ReplaceOtherRegex(bool value) {
  if (value == fReplaceOtherRegex) return;
  fReplaceOtherRegex = value;
  Notify();
}

void TQZReplaceTable::set_CaseSensivity(bool value) {
  if (value == fCaseSensivity) return;
  fCaseSensivity = value;
  Notify();
}

void TQZReplaceTable::set_ReplaceSourceID(const TGUID& value) {
  if (value == fReplaceSourceID) return;
  fReplaceSourceID = value;
  Notify();
}

void TQZReplaceTable::set_Precision(double value) {
  if (value == fPrecision) return;  // a NaN never compares equal
  fPrecision = value;
  Notify();
}

void TQZReplaceTable::set_ReplaceMode(TQZReplaceMode value) {
  if (value == fReplaceMode) return;
  fReplaceMode = value;
  Notify();
}

// Looks only at what gives the table something to do. Precision, case rule, replace mode and
// ReplaceOtherRegex do not count, so a table where just these were changed is still empty.
bool TQZReplaceTable::get_IsEmpty() {
  return (!fItems || fItems->Count() == 0) && (!fRules || fRules->Count() == 0) && !fReplaceOther &&
         fReplaceSourceID == TGUID{} && fOutputDataType == dtNone;
}

// Converts the replacements to the new type as far as possible; dtNone means the input's type, so
// the owner must then know it. Going to Integer with replacements "12" and "abc", the first
// becomes 12 and the second stays a string. The flag remains set in either case, and
// UpdateDataTypes later settles it.
void TQZReplaceTable::set_OutputDataType(TQZDataType value) {
  if (value == fOutputDataType) return;
  fOutputDataType = value;
  fDataTypeChanged = true;
  TQZDataType target = value;
  if (target == dtNone) {
    TQZDataType input = dtNone;
    if (!fOwner || !fOwner->GetInputDataType(input))
      CreateSenderErrorFmt(this, SErrorGettingInputDataType,
                           {fOwner ? fOwner->GetOwnerName() : std::string()})
          ->Raise();
    target = input;
  }
  // A Variant result accepts replacements of any type, so they keep the types they have.
  if (target != dtVariant && target != dtNone) {
    auto convert = [&](TQZValue* v) {
      try {
        // A trial whose result is thrown away: a value that cannot be converted raises here,
        // before set_DataType touches it, and so keeps its content and type for a later try.
        VarCastToDataType(v->get_AsVariant(), target, v->FormatSettingsRef());
        v->set_DataType(target);
      } catch (const std::exception&) {
        // The value waits for UpdateDataTypes; DataTypeChanged stays set.
      }
    };
    if (fReplaceOther && fOther) convert(fOther);
    for (int32_t i = 0; fItems && i < fItems->Count(); ++i) convert(fItems->Pair(i)->ReplaceBy());
  }
  Notify();
}

// Finishes the conversions that a type change left open and returns true when nothing is pending.
// Otherwise it returns false or, with raise, reports an error naming the owner. Unlike
// set_OutputDataType it also converts the values looked up, to the input's type.
bool TQZReplaceTable::UpdateDataTypes(bool raise) {
  if (!fDataTypeChanged) return true;
  TQZDataType input = dtNone;
  const std::string owner = fOwner ? fOwner->GetOwnerName() : std::string();
  if (!fOwner || !fOwner->GetInputDataType(input)) {
    if (raise) CreateSenderErrorFmt(this, SErrorGettingInputDataType, {owner})->Raise();
    return false;
  }
  const TQZDataType target = fOutputDataType == dtNone ? input : fOutputDataType;
  bool failed = false;
  if (target != dtVariant) {
    auto convert = [&](TQZValue* v, TQZDataType type) {
      // Values already converted by set_OutputDataType or an earlier call are passed over, so
      // calling again after a failure works only on the rest.
      if (v->get_DataType() == type || type == dtNone) return;
      VarCastToDataType(v->get_AsVariant(), type, v->FormatSettingsRef());
      v->set_DataType(type);
    };
    if (fReplaceOther && fOther) {
      try {
        convert(fOther, target);
      } catch (const std::exception&) {
        failed = true;
      }
    }
    // A failure does not stop the loop, so one bad pair does not keep the others from being
    // converted. Within a pair it does: when DataValue fails, its ReplaceBy is not tried in this
    // call.
    for (int32_t i = 0; fItems && i < fItems->Count(); ++i) {
      try {
        // Variant input maps to String, as PairType does for new pairs, so old and new pairs look
        // values up in the same type.
        convert(fItems->Pair(i)->DataValue(), input == dtVariant ? dtString : input);
        convert(fItems->Pair(i)->ReplaceBy(), target);
      } catch (const std::exception&) {
        failed = true;
      }
    }
  }
  // The flag goes only when every conversion succeeded; until then each call tries again.
  if (!failed) {
    fDataTypeChanged = false;
    return true;
  }
  if (raise) CreateSenderErrorFmt(this, SErrorConvertingReplaceValueType, {owner})->Raise();
  return false;
}

// With Integer input and String output, a value that has no replacement stays an Integer, so the
// column can hold both and its type is Variant. When other values are replaced too, every result
// is a String and the output type can be given as it is.
TQZDataType TQZReplaceTable::GetResultDataType(TQZDataType input) const {
  if (fOutputDataType == dtNone || fOutputDataType == input) return input;
  return fReplaceOther ? fOutputDataType : dtVariant;
}

std::vector<int32_t> TQZReplaceTable::GetDuplicates() { return fDuplicates; }

// True also when there is no value or it has the type already. On failure with ReplaceOther on,
// the flag is set, so that the next UpdateDataTypes tries the value again and can report it; with
// ReplaceOther off the caller just gets false.
bool TQZReplaceTable::ConvertOtherTo(TQZDataType type) {
  if (!fOther || fOther->get_DataType() == type) return true;
  try {
    fOther->set_DataType(type);
    return true;
  } catch (const std::exception&) {
    // Only a replacement in use is reported by the run.
    if (fReplaceOther) fDataTypeChanged = true;
    return false;
  }
}

// Needs both tables undisposed, as the members are used without checks. The plain fields are
// written directly, without a Notify for each. DataTypeChanged is copied too, so conversions
// pending in the source are pending here as well.
void TQZReplaceTable::CopySettingsOf(const TQZReplaceTable& from) {
  fItems->Assign(from.fItems);
  fRules->Assign(from.fRules);
  fReplaceOther = from.fReplaceOther;
  fReplaceOtherRegex = from.fReplaceOtherRegex;
  fCaseSensivity = from.fCaseSensivity;
  fReplaceSourceID = from.fReplaceSourceID;
  fPrecision = from.fPrecision;
  fOutputDataType = from.fOutputDataType;
  fDataTypeChanged = from.fDataTypeChanged;
  fReplaceMode = from.fReplaceMode;
  fOther->set_DataType(from.fOther->get_DataType());
  // The type has been copied above, so a null replacement is reproduced by clearing the value
  // under that type.
  if (from.fOther->get_IsNull())
    fOther->Clear();
  else
    fOther->set_AsVariant(from.fOther->get_AsVariant());
}

// Sorts the pairs in ascending order of their looked-up values, in place, by the table's locale
// and case rule. It does nothing while the input type is unknown, as the comparison depends on it.
// Equal values may change their order among themselves: 3, 1a, 1b becomes 1b, 1a, 3.
void TQZReplaceTable::Sort() {
  TQZDataType input = dtNone;
  if (!fItems || !fOwner || !fOwner->GetInputDataType(input)) return;
  const TQZLocaleSettings* ls = LocaleSettings();
  // Read anew by position each time, since the moves below change which pair stands at an index.
  auto value = [&](int32_t i) { return fItems->Pair(i)->DataValue()->get_AsVariant(); };
  auto compare = [&](const Variant& a, const Variant& b) {
    return VarCompareValues(a, b, ls, input == dtVariant ? dtVariant : input, fCaseSensivity);
  };
  // For each last position from the end down to the second, the greatest value up to it
  // (scanning downward; of equal values the later one stays) goes there.
  for (int32_t last = fItems->Count() - 1; last >= 1; --last) {
    int32_t best = last;
    Variant bestValue = value(last);
    for (int32_t i = last - 1; i >= 0; --i) {
      Variant v = value(i);
      if (compare(v, bestValue) > 0) {
        best = i;
        bestValue = std::move(v);
      }
    }
    if (best != last) {
      // Exchange best and last.
      fItems->Move(last, best);
      // The first move put the last pair at best and pushed the old best to best + 1, from where
      // it now goes to the end. For 3, 1, 2 with best 0 and last 2: Move(2, 0) gives 2, 3, 1 and
      // Move(1, 2) gives 2, 1, 3. For neighbours best + 1 is last, and the first move has already
      // done the exchange.
      fItems->Move(best + 1, last);
    }
  }
}

// Brings the table to what get_IsEmpty calls empty and resets the replace mode; case rule,
// precision and ReplaceOtherRegex stay. With the pairs gone and ReplaceOther off first,
// set_OutputDataType finds no value to convert.
void TQZReplaceTable::Clear() {
  if (fItems) fItems->Clear();
  if (fRules) fRules->Clear();
  set_ReplaceOther(false);
  set_OutputDataType(dtNone);
  set_ReplaceMode(rmNone);
  set_ReplaceSourceID(TGUID{});
}

void TQZReplaceTable::LoadItemsElement(IQZConfigReaderElement* parent) {
  if (!fItems) return;
  // Emptied before the element is looked for, so a configuration without it gives an empty
  // collection and not the pairs held before. The rules are loaded in the same way.
  fItems->Clear();
  if (parent->GetReaderElements()->FindReader("Items"))
    parent->ReadObject("Items", static_cast<IQZConfigPersist*>(fItems));
}

void TQZReplaceTable::SaveItemsElement(IQZConfigWriterElement* parent) {
  if (fItems) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fItems), "Items");
}

void TQZReplaceTable::LoadRulesElement(IQZConfigReaderElement* parent) {
  if (!fRules) return;
  fRules->Clear();
  if (parent->GetReaderElements()->FindReader("RegExpressions"))
    parent->ReadObject("RegExpressions", static_cast<IQZConfigPersist*>(fRules));
}

void TQZReplaceTable::SaveRulesElement(IQZConfigWriterElement* parent) {
  if (fRules) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fRules), "RegExpressions");
}

// Depends on fReplaceOther being loaded already, which is why ReplaceOther is published ahead of
// this element; keep that order.
void TQZReplaceTable::LoadOtherElement(IQZConfigReaderElement* parent) {
  if (fOther && fReplaceOther && parent->GetReaderElements()->FindReader("ReplacementForOther"))
    parent->ReadObject("ReplacementForOther", static_cast<IQZConfigPersist*>(fOther));
}

// Written only when other values are replaced, so a replacement entered and then switched off is
// not there after a reload.
void TQZReplaceTable::SaveOtherElement(IQZConfigWriterElement* parent) {
  if (fOther && fReplaceOther)
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fOther), "ReplacementForOther");
}

// Loading goes through the Store methods, not the set_ ones: set_OutputDataType would convert
// values and mark the type as changed in the middle of a load. DataTypeChanged is published as
// well, so conversions still pending when the table is saved are pending after it is loaded.
QZ_PUBLISHED_PROPERTIES(
    TQZReplaceTable,
    Prop<&TQZReplaceTable::get_CaseSensivity, &TQZReplaceTable::StoreCaseSensivity>("CaseSensivity")
        .Default(false)
        .Caption("Учитывать регистр строк"),
    Prop<&TQZReplaceTable::get_ReplaceSourceID, &TQZReplaceTable::StoreReplaceSourceID>(
        "InputReplacements")
        .Caption("Входная таблица замен"),
    Prop<&TQZReplaceTable::get_Precision, &TQZReplaceTable::StorePrecision, pk::Float>("Precision")
        .Caption("Точность поиска замены"),
    Prop<&TQZReplaceTable::get_OutputDataType, &TQZReplaceTable::StoreOutputDataType>(
        "OutputDataType")
        .Default(dtNone)
        .Caption("Выходной тип данных"),
    ChildElement<&TQZReplaceTable::LoadItemsElement, &TQZReplaceTable::SaveItemsElement>(
        "Items", &TableItemsType, false, true)
        .Caption("Элементы"),
    ChildElement<&TQZReplaceTable::LoadRulesElement, &TQZReplaceTable::SaveRulesElement>(
        "RegExpressions", &RegExItemsType, false, true)
        .Caption("Регулярные выражения"),
    Prop<&TQZReplaceTable::get_ReplaceOther, &TQZReplaceTable::StoreReplaceOther>("ReplaceOther")
        .Default(false)
        .Caption("Заменять другие значения"),
    Prop<&TQZReplaceTable::get_ReplaceOtherRegex, &TQZReplaceTable::StoreReplaceOtherRegex>(
        "ReplaceOtherRegex")
        .Default(false)
        .StoredIf<&TQZReplaceTable::StoresOther>()
        .Caption("Заменять другие через регулярное выражение"),
    ChildElement<&TQZReplaceTable::LoadOtherElement, &TQZReplaceTable::SaveOtherElement>(
        "ReplacementForOther", &ValueType, false, true)
        .Caption("Замена для других значений"),
    Prop<&TQZReplaceTable::get_ReplaceMode, &TQZReplaceTable::StoreReplaceMode>("ReplaceMode")
        .Default(rmNone)
        .Caption("Способ замены"),
    Prop<&TQZReplaceTable::GetDataTypeChanged, &TQZReplaceTable::StoreDataTypeChanged>(
        "DataTypeChanged")
        .Default(false)
        .Caption("Тип данных переменной изменен"))

void RegisterReplaceTables() {
  RegisterPublishedClasses<TQZReplaceRegExItem, TQZReplaceRegExItems, TQZReplaceTableItem,
                           TQZReplaceTableItems, TQZReplaceTable>();
}

// Takes the same classes as RegisterReplaceTables, so a class added to one list belongs in the
// other. Exceptions end here because the function is noexcept, and one that got out would
// terminate the program.
void FinalizeReplaceTables() noexcept {
  try {
    ReleasePublishedClassTypes<TQZReplaceRegExItem, TQZReplaceRegExItems, TQZReplaceTableItem,
                               TQZReplaceTableItems, TQZReplaceTable>();
  } catch (...) {
  }
}

}  // namespace qz
