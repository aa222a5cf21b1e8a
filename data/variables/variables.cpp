/*
 * Implements variables that hold a typed value, their item list, and the sets that own the list
 * and its state. Reads ask the set whether it is active, and writes require vsEdit; a variable
 * outside a set passes both checks. A write changes the container, then notifies the item list,
 * which passes the notice to the set and so to its listeners. Edit opens an update bracket on the
 * items that Post or Close ends, so notices are gathered while editing. Format settings,
 * connection points and item lists are created on demand and published atomically.
 */
#include "data/variables/variables.h"

#include <cmath>
#include <limits>
#include <utility>

#include "config/persist_helpers.h"
#include "config/typed_var_config.h"
#include "core/errors/except_utils.h"
#include "data/table/item_infos.h"
#include "data/variables/substitute.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZVariable

TQZVariable::TQZVariable() : fValue(CreateTypedVariableContainer(dtString)) {}

// The cached settings are a counted reference held in a raw atomic pointer, so it must be released
// by hand.
TQZVariable::~TQZVariable() { ClearFormatSettings(); }

// Null when the variable is in no collection, in a list of plain variable infos, or in an item
// list without a set. The state checks below then let the call through.
TQZVariables* TQZVariable::Variables() const noexcept {
  const auto* items = dynamic_cast<const TQZVariableItems*>(VariableInfos());
  return items ? items->Variables() : nullptr;
}

void TQZVariable::CheckActive() const {
  if (TQZVariables* vars = Variables(); vars && !vars->Active())
    vars->RaiseError(SVariablesNotActive);
}

void TQZVariable::CheckEditable() const {
  // A nonzero count marks an internal write, which may store a value in any state of the set.
  // Write also keeps back its change notice in that case.
  if (fInternalWriteCount != 0) return;
  if (TQZVariables* vars = Variables(); vars && vars->State() != vsEdit)
    vars->RaiseError(SVariablesNotEditable);
}

const TQZTypedVariableContainer& TQZVariable::AcquireRead(bool check, bool& /*locked*/) const {
  // Callers that copy between variables pass false and may read an inactive set. The reference
  // returned is to the present container, so it must not be kept across SetDataType, which
  // replaces it.
  if (check) CheckActive();
  return *fValue;
}

void TQZVariable::CheckWritable() const { CheckEditable(); }

// The common path of the public setters. The state check comes before the container is touched, so
// a refused write leaves the value as it was, and the notice comes last, so listeners read the new
// value.
template <class F>
void TQZVariable::Write(F&& write) {
  BeforeWrite();
  CheckWritable();
  write(*fValue);
  AfterWrite();
  if (fInternalWriteCount == 0) Changed(false);
}

// The result tells a null value from a present one, and value is set in both cases. It says
// nothing about how well a conversion went. The scope object lasts for the whole read, as the
// container is used until the end.
template <class T, class F>
bool TQZVariable::ReadAs(T& value, T nullValue, F&& read) const {
  TReadScope scope(*this, true);
  const TQZTypedVariableContainer& c = scope.Value();
  if (c.IsNull()) {
    value = std::move(nullValue);
    return false;
  }
  value = read(c);
  return true;
}

Ref<IQZVariableItems> TQZVariable::GetVariableItems() {
  auto* items = dynamic_cast<TQZVariableItems*>(VariableInfos());
  return items ? Ref<IQZVariableItems>(static_cast<IQZEditableVariableItems*>(items)) : nullptr;
}

Variant TQZVariable::get_AsVariant() const {
  TReadScope scope(*this, true);
  return scope.Value().GetAsVariant(FormatSettings());
}

bool TQZVariable::get_IsNull() const {
  TReadScope scope(*this, true);
  return scope.Value().IsNull();
}

namespace {

// Typed reads and writes of text and Variant containers convert through text; they run here
// with the variable's format settings (the containers' own forms use the process default).
template <class T, class VarRead, class ContainerRead>
T ReadTyped(const TQZTypedVariableContainer& c, const TQZLocaleSettings* ls, TQZDataType type,
            VarRead varRead, ContainerRead containerRead) {
  switch (c.GetDataType()) {
    case dtString: {
      // Text is first parsed to a Variant of the wanted type and then to T, both with the same
      // settings. A String variable holding "12" and read as an integer goes through
      // StrToVarByType with dtInteger and then TryVarToInt64, giving 12.
      const Variant v = StrToVarByType(c.GetValueAsString(ls), type, ls);
      T r{};
      varRead(v, r, ls);
      return r;
    }
    case dtVariant: {
      T r{};
      varRead(c.GetAsVariant(ls), r, ls);
      return r;
    }
    default:
      // Containers of the other types need no text settings and convert by themselves.
      return containerRead(c);
  }
}

template <class F>
void WriteTyped(TQZTypedVariableContainer& c, const TQZLocaleSettings* ls, const Variant& value,
                TQZDataType type, F&& containerWrite) {
  // Only a text container needs the value turned into text with the variable's settings. Unlike in
  // ReadTyped, a Variant container takes the typed value directly.
  if (c.GetDataType() == dtString)
    c.SetStringValue(VarToStrByType(value, type, ls), ls);
  else
    containerWrite(c);
}

}  // namespace

bool TQZVariable::GetValueAsBoolean(bool& value) const {
  return ReadAs(value, false, [this](const TQZTypedVariableContainer& c) {
    return ReadTyped<bool>(
        c, FormatSettings(), dtBoolean,
        [](const Variant& v, bool& r, const TQZLocaleSettings* ls) { TryVarToBoolean(v, r, ls); },
        [](const TQZTypedVariableContainer& x) { return x.GetValueAsBoolean(); });
  });
}

bool TQZVariable::GetValueAsDateTime(double& value) const {
  // Null is reported as NaN with a false result. NaN does not compare equal to itself, so callers
  // should test the result and not the number.
  return ReadAs(value, std::numeric_limits<double>::quiet_NaN(),
                [this](const TQZTypedVariableContainer& c) {
                  return ReadTyped<double>(
                      c, FormatSettings(), dtDateTime,
                      [](const Variant& v, double& r, const TQZLocaleSettings* ls) {
                        TryVarToDateTime(v, r, ls);
                      },
                      [](const TQZTypedVariableContainer& x) { return x.GetValueAsDateTime(); });
                });
}

bool TQZVariable::GetValueAsFloat(double& value) const {
  return ReadAs(value, std::numeric_limits<double>::quiet_NaN(),
                [this](const TQZTypedVariableContainer& c) {
                  return ReadTyped<double>(
                      c, FormatSettings(), dtFloat,
                      [](const Variant& v, double& r, const TQZLocaleSettings* ls) {
                        TryVarToFloat(v, r, ls);
                      },
                      [](const TQZTypedVariableContainer& x) { return x.GetValueAsFloat(); });
                });
}

bool TQZVariable::GetValueAsInteger(int64_t& value) const {
  return ReadAs(value, int64_t{0}, [this](const TQZTypedVariableContainer& c) {
    return ReadTyped<int64_t>(
        c, FormatSettings(), dtInteger,
        [](const Variant& v, int64_t& r, const TQZLocaleSettings* ls) { TryVarToInt64(v, r, ls); },
        [](const TQZTypedVariableContainer& x) { return x.GetValueAsInteger(); });
  });
}

bool TQZVariable::GetValueAsString(std::string& value) const {
  return ReadAs(value, std::string(), [this](const TQZTypedVariableContainer& c) {
    return c.GetValueAsString(FormatSettings());
  });
}

bool TQZVariable::get_AsBoolean() const {
  bool v = false;
  GetValueAsBoolean(v);
  return v;
}

double TQZVariable::get_AsDateTime() const {
  // The 0 is just a starting value: for a null variable GetValueAsDateTime overwrites it with NaN.
  // The float getter below works the same way, while the integer and boolean getters give 0 and
  // false.
  double v = 0;
  GetValueAsDateTime(v);
  return v;
}

double TQZVariable::get_AsFloat() const {
  double v = 0;
  GetValueAsFloat(v);
  return v;
}

int64_t TQZVariable::get_AsInteger() const {
  int64_t v = 0;
  GetValueAsInteger(v);
  return v;
}

std::string TQZVariable::get_AsString() const {
  std::string v;
  GetValueAsString(v);
  return v;
}

void TQZVariable::SetAsBoolean(bool value) {
  Write([&](TQZTypedVariableContainer& c) {
    WriteTyped(c, FormatSettings(), Variant(value), dtBoolean,
               [&](TQZTypedVariableContainer& x) { x.SetBooleanValue(value); });
  });
}

void TQZVariable::SetAsDateTime(double value) {
  Write([&](TQZTypedVariableContainer& c) {
    WriteTyped(c, FormatSettings(), Variant::Date(value), dtDateTime,
               [&](TQZTypedVariableContainer& x) { x.SetDateTimeValue(value); });
  });
}

void TQZVariable::SetAsFloat(double value) {
  Write([&](TQZTypedVariableContainer& c) {
    WriteTyped(c, FormatSettings(), Variant(value), dtFloat,
               [&](TQZTypedVariableContainer& x) { x.SetFloatValue(value); });
  });
}

void TQZVariable::SetAsInteger(int64_t value) {
  // Integers go to the container as they are, without WriteTyped and without format settings, even
  // when it holds text.
  Write([&](TQZTypedVariableContainer& c) { c.SetIntegerValue(value); });
}

void TQZVariable::SetAsString(std::string_view value) {
  Write([&](TQZTypedVariableContainer& c) { c.SetStringValue(value, FormatSettings()); });
}

void TQZVariable::SetValue(const Variant& value) {
  Write([&](TQZTypedVariableContainer& c) { c.SetValue(value, FormatSettings()); });
}

void TQZVariable::Clear() {
  Write([](TQZTypedVariableContainer& c) { c.Clear(); });
}

// The state check comes first, so even a call that changes nothing is refused outside editing. The
// same type, dtNone and a type without a container are then ignored.
void TQZVariable::SetDataType(TQZDataType value) {
  CheckWritable();
  if (value == DataType() || value == dtNone) return;
  std::unique_ptr<TQZTypedVariableContainer> next = CreateTypedVariableContainer(value);
  if (!next) return;
  const TQZLocaleSettings* ls = FormatSettings();
  // The value is converted into the new container before the variable changes. A conversion that
  // raises therefore leaves the old type and value in place.
  next->SetValue(fValue->GetAsVariant(ls), ls);
  const TQZDataType old = DataType();
  // After the swap, next holds the old container. It is kept until the end because the rollback
  // needs the original value: converting back could lose part of it, as with 1.5 stored as an
  // integer.
  std::swap(fValue, next);
  StoreDataType(value);
  // The listeners of the type first, then the change notice of the item: whoever hears of the
  // change finds the listeners of the type up to date.
  try {
    NotifyDataTypeChange();
    Changed(false);
  } catch (...) {
    // A refused notice takes the change back; the listeners of the type heard of the change,
    // so they hear of its withdrawal too.
    std::swap(fValue, next);
    StoreDataType(old);
    try {
      NotifyDataTypeChange();
    } catch (...) {
      // The refusal is the error reported.
    }
    // The inner handler has ended by now, so this rethrows the error of the first notice, not one
    // raised while withdrawing the change.
    throw;
  }
}

void TQZVariable::NotifyDataTypeChange() {
  // No connection point exists until somebody asks for one, so a variable without listeners has
  // nothing to do here.
  if (TQZNotifyDelegateConnectionPoint* point = fOnDataTypeChange.load(std::memory_order_acquire);
      point && point->SubscriptionCount() > 0)
    point->Notify();
}

Ref<IQZNotifyDelegateConnectionPoint> TQZVariable::OnDataTypeChange() {
  TQZNotifyDelegateConnectionPoint* point = fOnDataTypeChange.load(std::memory_order_acquire);
  if (!point && !IsDisposed()) {
    // Two threads may both find the pointer empty. One object is published and the other is freed
    // by the callback, which is why the pointer is loaded again afterwards instead of using the
    // new object directly.
    PublishOnce(fOnDataTypeChange, New<TQZNotifyDelegateConnectionPoint>(),
                [](TQZNotifyDelegateConnectionPoint* x) { x->Free(); });
    point = fOnDataTypeChange.load(std::memory_order_acquire);
  }
  return Ref<IQZNotifyDelegateConnectionPoint>(point);
}

// The AssignValue family checks no state and sends no change notice, in contrast to SetValue. A
// caller that wants listeners to know must notify them itself.
void TQZVariable::AssignValue(const Variant& value) {
  BeforeWrite();
  fValue->SetValue(value, FormatSettings());
  AfterWrite();
}

void TQZVariable::AssignValue(IQZValue* value) {
  BeforeWrite();
  StoreValue(value);
  AfterWrite();
}

void TQZVariable::AssignValueFrom(IQZVariable* variable) {
  BeforeWrite();
  StoreValueFrom(variable);
  AfterWrite();
}

// Asks the source for the type this variable stores, so the source does the conversion. The
// source's result tells whether a value is present: an Integer variable given a null source is
// cleared, not set to the 0 that v starts with.
void TQZVariable::StoreValue(IQZValue* value) {
  if (!value) {
    fValue->Clear();
    return;
  }
  const TQZLocaleSettings* ls = FormatSettings();
  bool present = false;
  switch (fValue->GetDataType()) {
    case dtBoolean: {
      bool v = false;
      if ((present = value->GetValueAsBoolean(v))) fValue->SetBooleanValue(v);
      break;
    }
    case dtDateTime: {
      double v = 0;
      if ((present = value->GetValueAsDateTime(v))) fValue->SetDateTimeValue(v);
      break;
    }
    case dtFloat: {
      double v = 0;
      if ((present = value->GetValueAsFloat(v))) fValue->SetFloatValue(v);
      break;
    }
    case dtInteger: {
      int64_t v = 0;
      if ((present = value->GetValueAsInteger(v))) fValue->SetIntegerValue(v);
      break;
    }
    case dtString: {
      std::string v;
      if ((present = value->GetValueAsString(v))) fValue->SetStringValue(v, ls);
      break;
    }
    default:
      fValue->SetValue(value->get_AsVariant(), ls);
      // Returns at once because present is still false here, and the line after the switch would
      // clear the value just stored.
      return;
  }
  if (!present) fValue->Clear();
}

namespace {

TQZVariable* VariableObjectOf(IUnknown* intf) {
  return ItemObjectOf<TQZVariable, IQZVariable>(intf);
}

}  // namespace

void TQZVariable::StoreValueFrom(IQZVariable* variable) {
  if (!variable) {
    fValue->Clear();
    return;
  }
  // A variable of this family hands its container over without the state check of its reads.
  if (TQZVariable* source = VariableObjectOf(variable)) {
    // Assigning a variable to itself is a no-op, so the container is not read and rewritten at the
    // same time.
    if (source == this) return;
    TReadScope scope(*source, false);
    // Both settings are passed on, since the two variables may belong to sets with different
    // formats and text has to be read in the source's and written in this one's.
    fValue->Assign(scope.Value(), FormatSettings(), source->FormatSettings());
    return;
  }
  // Any other implementation is read through its value interface and its usual rules; a nil value
  // clears this variable.
  Ref<IQZValue> value = variable->get_Value();
  StoreValue(value.get());
}

// The settings are fetched from the set once and cached here. The pointer returned is valid until
// ClearFormatSettings drops the cached reference, so use it within the call and do not store it.
const TQZLocaleSettings* TQZVariable::FormatSettings() const {
  TQZSharedLocaleSettings* settings = fFormatSettings.load(std::memory_order_acquire);
  if (!settings) {
    TQZVariables* vars = Variables();
    TQZSharedLocaleSettingsRef shared = vars ? vars->SharedFormatSettings() : nullptr;
    // A missing result is not cached: a variable that joins a set later, or whose set gets
    // settings later, asks again.
    if (!shared) return nullptr;
    // detach hands the counted reference over to the field. If another thread published first, the
    // callback releases the surplus one.
    PublishOnce(fFormatSettings, shared.detach(), [](TQZSharedLocaleSettings* x) { x->Release(); });
    settings = fFormatSettings.load(std::memory_order_acquire);
  }
  return &settings->Settings;
}

void TQZVariable::ClearFormatSettings() noexcept {
  // The exchange hands the pointer to exactly one caller, so the reference is released once even
  // when two calls meet.
  if (TQZSharedLocaleSettings* settings = fFormatSettings.exchange(nullptr)) settings->Release();
}

void TQZVariable::SetCollection(TQZBaseCollection* value) {
  // Leaving a list changes that list, so its set must be in vsEdit. The check precedes the base
  // call, and a refused move leaves the variable where it was. The list being joined checks for
  // itself in DoItemNotify.
  if (value != Collection())
    if (auto* items = dynamic_cast<TQZVariableItems*>(Collection())) items->CheckChange();
  TQZVariableInfo::SetCollection(value);
  // The cached settings came from the former set; the next use fetches those of the new one.
  ClearFormatSettings();
}

void TQZVariable::LoadConfig(IQZConfigReaderElement* reader) {
  TQZVariableInfo::LoadConfig(reader);
  // The value element is loaded straight into the container without a notice, so one is sent here,
  // after everything has been read.
  Changed(false);
}

void TQZVariable::LoadValueElement(IQZConfigReaderElement* parent) {
  if (!StoresValue()) return;
  Ref<IQZConfigReaderElement> element = parent->get_Elements()->FindItem("Value");
  // Without a "Value" element the container keeps what it has. Its type is not changed here
  // either: the value is read into the container that stands now.
  if (element) LoadVariableContainer(element.get(), *fValue);
}

void TQZVariable::SaveValueElement(IQZConfigWriterElement* parent) {
  if (!StoresValue()) return;
  Ref<IQZConfigWriterElement> element =
      parent->get_Elements()->Add("Value", VariableContainerSchemeType(*fValue).get());
  SaveVariableContainer(element.get(), *fValue);
}

Ref<IQZVariableReference> TQZVariable::GetVariableReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZVariableReference>(this);
  return r ? Ref<IQZVariableReference>(static_cast<IQZVariableReference*>(r.get())) : nullptr;
}

Ref<IQZEditableVariableAccessReference> TQZVariable::GetEditableAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZEditableVariableAccessReference>(this);
  return r ? Ref<IQZEditableVariableAccessReference>(
                 static_cast<IQZEditableVariableAccessReference*>(r.get()))
           : nullptr;
}

// The info reference and the variable reference are one object seen through two interfaces, so it
// does not matter which of them a holder asked for. The access references below are paired in the
// same way.
Ref<IQZVariableInfoReference> TQZVariable::GetVariableInfoReference() {
  Ref<IQZVariableReference> r = GetVariableReference();
  return r ? Ref<IQZVariableInfoReference>(r.get()) : nullptr;
}

Ref<IQZVariableInfoAccessReference> TQZVariable::GetVariableInfoAccessReference() {
  Ref<IQZEditableVariableAccessReference> r = GetEditableAccessReference();
  return r ? Ref<IQZVariableInfoAccessReference>(r.get()) : nullptr;
}

HRESULT TQZVariable::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The reference interface is answered with a separate weak object rather than with the variable,
  // so it needs its own branch ahead of the base lookup.
  if (iid != IQZVariableReference::IID) return TQZImplements::DoQueryInterface(iid, obj);
  try {
    Ref<IQZVariableReference> r = GetVariableReference();
    // Creating the reference can fail or raise. The method is noexcept, so both outcomes become
    // E_NOINTERFACE; on success the detached reference belongs to the caller, as COM requires.
    if (!r) return E_NOINTERFACE;
    *obj = r.detach();
    return S_OK;
  } catch (...) {
    return E_NOINTERFACE;
  }
}

void TQZVariable::DoDispose() {
  // The point is taken out of the field before it is freed, and OnDataTypeChange creates no new
  // one for a disposed variable.
  if (TQZNotifyDelegateConnectionPoint* point = fOnDataTypeChange.exchange(nullptr)) point->Free();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZVariableItems

TQZVariableItems::TQZVariableItems(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZForward(owner, itemClass), fVariables(dynamic_cast<TQZVariables*>(owner)) {}

// A list whose owner is not a TQZVariables has no set to ask, and may be changed at any time.
void TQZVariableItems::CheckChange() const {
  if (fVariables && fVariables->State() != vsEdit) fVariables->RaiseError(SVariablesNotEditable);
}

void TQZVariableItems::DoItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  TQZVariableInfos::DoItemNotify(item, action);
  // Catches items that enter or leave by ways other than the methods below, such as a move from
  // another collection.
  if (action == cnMovingIn || action == cnDeleting) CheckChange();
}

TQZBaseCollectionItem* TQZVariableItems::Add() {
  // Checked before the base call, so that no item is created just to be refused.
  CheckChange();
  return TQZVariableInfos::Add();
}

TQZVariable* TQZVariableItems::AddDefault() {
  TQZVariable* item = AddVariable();
  InitDefaultItem(item);
  return item;
}

void TQZVariableItems::InitDefaultItem(TQZVariable* item) {
  // The type comes first, so the text goes into a string container and is not converted
  // afterwards. The usage comes last because it is computed from the default set in the line
  // before.
  item->SetDataType(dtString);
  item->SetAsString("");
  item->SetDefaultUsageType(utUnspecified);
  item->SetUsageType(item->DefaultUsageToUsage(item->DefaultUsageType()));
}

void TQZVariableItems::Clear() {
  // A list being destroyed has to empty itself in whatever state its set is, so the check is
  // skipped then.
  if (!IsDestroying()) CheckChange();
  TQZVariableInfos::Clear();
}

void TQZVariableItems::Delete(int32_t index) {
  CheckChange();
  TQZVariableInfos::Delete(index);
}

std::string TQZVariableItems::Substitute(std::string_view text) const {
  // Text with nothing to replace is returned before the state check, and so works with an inactive
  // set too.
  if (!NeedsSubstitution(text)) return std::string(text);
  if (fVariables && !fVariables->Active()) fVariables->RaiseError(SVariablesNotActive);
  return SubstituteVariables(text, [this](std::string_view name, std::string& value) {
    const TQZVariable* variable = FindVariable(name);
    // False tells the substitution that the name is unknown. A variable that exists but is null
    // returns true with an empty text.
    if (!variable) return false;
    variable->GetValueAsString(value);
    return true;
  });
}

void TQZVariableItems::Update(TQZBaseCollectionItem* item) {
  TQZVariableInfos::Update(item);
  // The set receives the index of the changed item, or -1 when the notice concerns the list as a
  // whole.
  if (fVariables) fVariables->Changed(item ? item->GetIndex() : -1);
}

void TQZVariableItems::SetVendor(IUnknown* vendor) {
  // A vendor without the IQZVariablesVendor interface becomes nil here, and so removes the present
  // vendor just as a nil argument does.
  Ref<IQZVariablesVendor> v = vendor ? Ref<IUnknown>(vendor).As<IQZVariablesVendor>() : nullptr;
  SetVariablesVendor(v.get());
}

void TQZVariableItems::SetVariablesVendor(IQZVariablesVendor* vendor) {
  TQZVariableInfos::SetVendor(vendor);
}

Ref<IQZVariablesVendor> TQZVariableItems::VariablesVendor() const {
  IQZVariableInfosVendor* vendor = Vendor();
  return vendor ? Ref<IQZVariableInfosVendor>(vendor).As<IQZVariablesVendor>() : nullptr;
}

namespace {

template <class I>
Ref<I> AsVariableIntf(TQZVariable* v) {
  // The cast names one interface path from the object, and the wanted interface follows from it.
  // Null stays null, so the Find methods can pass a miss straight through.
  return v ? Ref<I>(static_cast<IQZEditableVariable*>(v)) : nullptr;
}

}  // namespace

Ref<IQZVariable> TQZVariableItems::VariableItemAt(int32_t index) {
  return AsVariableIntf<IQZVariable>(VariableAt(index));
}

Ref<IQZVariable> TQZVariableItems::FindVariableItem(std::string_view name) {
  return AsVariableIntf<IQZVariable>(FindVariable(name));
}

Ref<IQZVariable> TQZVariableItems::VariableItemByName(std::string_view name) {
  return AsVariableIntf<IQZVariable>(static_cast<TQZVariable*>(GetItemByName(name)));
}

Ref<IQZEditableVariable> TQZVariableItems::AddEditableVariable() {
  return AsVariableIntf<IQZEditableVariable>(AddVariable());
}

Ref<IQZEditableVariable> TQZVariableItems::AddDefaultVariable() {
  return AsVariableIntf<IQZEditableVariable>(AddDefault());
}

Ref<IQZEditableVariable> TQZVariableItems::EditableVariableAt(int32_t index) {
  return AsVariableIntf<IQZEditableVariable>(VariableAt(index));
}

Ref<IQZEditableVariable> TQZVariableItems::FindEditableVariable(std::string_view name) {
  return AsVariableIntf<IQZEditableVariable>(FindVariable(name));
}

Ref<IQZEditableVariable> TQZVariableItems::EditableVariableByName(std::string_view name) {
  return AsVariableIntf<IQZEditableVariable>(static_cast<TQZVariable*>(GetItemByName(name)));
}

void TQZVariableItems::DeleteItem(IUnknown* item) {
  // Checked once up front, before the base class looks for the item.
  CheckChange();
  TQZVariableInfos::DeleteItem(item);
}

void TQZVariableItems::DeleteItems(const std::vector<Ref<IUnknown>>& items) {
  CheckChange();
  TQZVariableInfos::DeleteItems(items);
}

void TQZVariableItems::DeleteEditableVariable(IQZEditableVariable* item) {
  DeleteItem(static_cast<IUnknown*>(item));
}

// ---------------------------------------------------------------------------------------
// TQZCustomVariables

TQZCustomVariables::TQZCustomVariables(TQZIntfComponent* owner)
    : TQZCustomVariables(nullptr, owner) {}

// Both connection points exist from construction until the destructor, which is why the notifying
// methods use them without a null test.
TQZCustomVariables::TQZCustomVariables(IUnknown* controller, TQZIntfComponent* owner)
    : TQZImplements(controller, owner),
      fOnStateChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnChange(New<TQZNotifyDelegateConnectionPoint>()) {}

TQZCustomVariables::~TQZCustomVariables() {
  std::exchange(fOnStateChange, nullptr)->Free();
  std::exchange(fOnChange, nullptr)->Free();
}

void TQZCustomVariables::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  try {
    // The state depends on virtual methods, which reach the derived class only after its
    // constructor has finished. A set whose get_Elements still raises the abstract error ends up
    // inactive through the handler.
    UpdateState(false);
  } catch (...) {
    fState = vsInactive;
  }
}

void TQZCustomVariables::DoDispose() {
  try {
    Close(false);
  } catch (...) {
    // The closed state is set; disposal goes on.
  }
  TQZImplements::DoDispose();
}

void TQZCustomVariables::NotifyChange() {
  // Inside an update the change is only marked as pending, and EndUpdate sends it; outside one it
  // goes out at once.
  if (MarkPendingIfNested(fUpdateNesting)) fOnChange->Notify();
}

void TQZCustomVariables::BeginUpdate() { BeginNesting(fUpdateNesting); }

void TQZCustomVariables::EndUpdate(bool notify) {
  bool pending = false;
  // State 2 means that no update was open, and 1 that the outermost one has just ended. Three
  // changes between BeginUpdate and EndUpdate thus give one notice, and with notify false none.
  const int32_t state = EndNestingState(fUpdateNesting, pending);
  if (state == 2) RaiseError(SVariablesEndUpdateWithoutBegin);
  if (state == 1 && notify && pending) fOnChange->Notify();
}

void TQZCustomVariables::Changed(int32_t /*itemIndex*/) { NotifyChange(); }

void TQZCustomVariables::SetState(TQZVariablesState state) {
  // Stored before the notice, so a listener that asks for the state gets the new one.
  fState = state;
  fOnStateChange->Notify();
}

int32_t TQZCustomVariables::get_Count() {
  // This and the next three methods are placeholders that raise until a derived set overrides
  // them.
  CreateAbstractError(this, "get_Count")->Raise();
  return 0;
}

Ref<IQZVariable> TQZCustomVariables::VariableItemAt(int32_t /*index*/) {
  CreateAbstractError(this, "VariableItemAt")->Raise();
  return nullptr;
}

Variant TQZCustomVariables::Values(int32_t /*index*/) {
  CreateAbstractError(this, "Values")->Raise();
  return {};
}

Ref<IQZVariableItems> TQZCustomVariables::get_Elements() {
  CreateAbstractError(this, "get_Elements")->Raise();
  return nullptr;
}

TQZVariablesState TQZCustomVariables::GetConfigurableState() {
  Ref<IQZVariableItems> elements = get_Elements();
  // The default rule: a set with at least one variable is configured, and an empty one or one
  // without a list is inactive.
  return elements && elements->get_Count() > 0 ? vsConfigured : vsInactive;
}

// Derives the resting state from the content. After an edit that leaves one variable the state
// becomes vsConfigured, and after one that removes the last it becomes vsInactive.
void TQZCustomVariables::UpdateState(bool notify) {
  if (IsDisposed()) {
    fState = vsInactive;
  } else {
    switch (GetConfigurableState()) {
      case vsInactive:
        fState = vsInactive;
        break;
      case vsConfigured:
        fState = vsConfigured;
        break;
      case vsPartlyConfigured:
        fState = vsPartlyConfigured;
        break;
      default:
        // Any other answer leaves the state as it is.
        break;
    }
  }
  if (notify) fOnStateChange->Notify();
}

void TQZCustomVariables::Open() {
  // Runs before the state changes, so when it raises the set keeps its old state. Opening is
  // complete only after FinishOpen.
  DoOpen();
  SetState(vsOpening);
}

void TQZCustomVariables::FinishOpen(bool cancel) {
  if (!cancel) {
    DoFinishOpen(false);
    SetState(vsActive);
    return;
  }
  try {
    DoFinishOpen(true);
  } catch (...) {
    // Close returns at once while the state is vsOpening, as that is not a state it closes from.
    // UpdateState is then what brings the set back to a resting state; the first error is rethrown
    // after both.
    Close(true);
    UpdateState(true);
    throw;
  }
  Close(true);
  UpdateState(true);
}

void TQZCustomVariables::Close(bool notify) {
  // Closing a set in any other state does nothing, so repeated calls are harmless.
  if (fState != vsConfigured && fState != vsActive && fState != vsEdit) return;
  // Done while the state is still vsEdit: if the items refuse to end their update, the error
  // leaves the set in editing.
  if (fState == vsEdit) EndEditing();
  fState = vsClosing;
  try {
    DoClose(notify);
  } catch (...) {
    fState = vsInactive;
    // A failed close is announced even when notify is false, because the state has changed to
    // vsInactive.
    if (!IsDisposed()) fOnStateChange->Notify();
    throw;
  }
  if (notify && !IsDisposed()) UpdateState(true);
}

void TQZCustomVariables::Verify(IUnknown* context, IUnknown* owner, bool deep) {
  // The set's own check runs first; the vendor then judges the items it provides for.
  DoVerify(context, owner, deep);
  Ref<IQZVariableItems> elements = get_Elements();
  if (!elements) return;
  if (Ref<IQZVariablesVendor> vendor = elements->GetVariablesVendor())
    vendor->Verify(elements.get());
}

std::string TQZCustomVariables::Substitute(std::string_view text) {
  if (!NeedsSubstitution(text)) return std::string(text);
  Ref<IQZVariableItems> elements = get_Elements();
  // A set without a list has no names to offer, so the text comes back unchanged.
  if (!elements) return std::string(text);
  return elements->Substitute(text);
}

// ---------------------------------------------------------------------------------------
// TQZCustomEditableVariables

void TQZCustomEditableVariables::Edit() {
  // Raised before anything is touched, so the editing in progress goes on undisturbed.
  if (State() == vsEdit) RaiseError(SVariablesAlreadyEditing);
  // Set before DoEdit, so that item changes made in that step pass the vsEdit check.
  SetStateSilently(vsEdit);
  bool opened = false;
  try {
    // A bracket still open (the set left editing without Post or Close) is the one this
    // editing goes on with: a second one would never be closed.
    const bool first = !fEditUpdateOpen;
    if (first) {
      BeginItemsUpdate();
      opened = true;
      fEditUpdateOpen = true;
    }
    DoEdit(first);
  } catch (...) {
    SetStateSilently(vsInactive);
    // The bracket this call opened is closed again: left open, it would hold back every later
    // change notice of the items.
    if (opened && std::exchange(fEditUpdateOpen, false)) {
      try {
        EndItemsUpdate();
      } catch (...) {
        // The failure of the step is the one reported.
      }
    }
    throw;
  }
}

void TQZCustomEditableVariables::CloseEditBracket() {
  // No open bracket means nothing to end, so Post and Close can both call this without asking.
  if (!fEditUpdateOpen) return;
  try {
    EndItemsUpdate();
  } catch (...) {
    // The bracket is closed and its check failed: open it again, so that the set stays as
    // it was and the next end checks again.
    try {
      BeginItemsUpdate();
    } catch (...) {
      // Reopening failed as well, so there is no bracket, and the flag must say so or a later end
      // would have no matching begin. The error of the first end is still the one rethrown.
      fEditUpdateOpen = false;
    }
    throw;
  }
  fEditUpdateOpen = false;
}

void TQZCustomEditableVariables::EndEditing() { CloseEditBracket(); }

void TQZCustomEditableVariables::Post(bool notify) {
  // Comes first: when the items' check raises, the state is still vsEdit and the caller can
  // correct the items and post again. The state notice and DoPost follow only after a successful
  // end.
  CloseEditBracket();
  UpdateState(true);
  DoPost(notify);
}

Ref<IQZVariable> TQZCustomEditableVariables::VariableItemAt(int32_t index) {
  return EditableVariableAt(index);
}

Variant TQZCustomEditableVariables::Values(int32_t index) {
  return EditableVariableAt(index)->get_Value()->get_AsVariant();
}

Ref<IQZVariableItems> TQZCustomEditableVariables::get_Elements() { return GetEditableElements(); }

// ---------------------------------------------------------------------------------------
// TQZVariables

TQZVariables::TQZVariables(TQZIntfComponent* owner) : TQZCustomEditableVariables(owner) {}

TQZVariables::TQZVariables(IUnknown* controller, TQZIntfComponent* owner)
    : TQZCustomEditableVariables(controller, owner) {}

TQZVariables::~TQZVariables() {
  // Does nothing after a normal disposal, which has already taken the list out of the field.
  if (TQZVariableItems* items = fItems.exchange(nullptr)) items->Free();
}

void TQZVariables::DoDispose() {
  // The base disposal closes the set and may still end an edit on the items, so the list has to
  // outlive it.
  TQZCustomEditableVariables::DoDispose();
  if (TQZVariableItems* items = fItems.exchange(nullptr, std::memory_order_acq_rel)) items->Free();
  fFormatSettings = nullptr;
  if (TQZLocaleSettingsRefCacher* cacher = fLocaleCacher.exchange(nullptr)) cacher->Release();
}

TQZLocaleSettingsRefCacher* TQZVariables::LocaleSettings() {
  if (TQZLocaleSettingsRefCacher* cacher = fLocaleCacher.load(std::memory_order_acquire))
    return cacher;
  // Keeps a disposed set from building a cacher that DoDispose would no longer release.
  if (IsDisposed()) return nullptr;
  TQZInterfacesScope* scope = GetScope();
  return TQZParentLocaleSettingsRefCacher::GetOnce(fLocaleCacher,
                                                   scope ? scope->GetUnknownEntry() : nullptr);
}

TQZInterfacesScope* TQZVariables::CreateScope() {
  return TQZInterfacesScope::CreateWithOwnerQuery(&fScopeOwner);
}

void TQZVariables::Prepare() {
  TQZLocaleSettingsRefCacher* cacher = LocaleSettings();
  if (!cacher) return;
  TQZSharedLocaleSettingsRef settings = cacher->GetLocaleSettings();
  // The same settings object means that nothing changed, and the variables may keep their cached
  // references.
  if (settings.get() == fFormatSettings.get()) return;
  fFormatSettings = std::move(settings);
  // Each variable holds its own reference to the old settings and must drop it to see the new
  // ones. The field is read directly, not through Items, so preparing a set does not create a
  // list.
  if (TQZVariableItems* items = fItems.load(std::memory_order_acquire))
    for (int32_t i = 0; i < items->get_Count(); ++i) items->VariableAt(i)->ClearFormatSettings();
}

void TQZVariables::LoadConfig(IQZConfigReaderElement* reader) {
  const TQZVariablesState saved = State();
  // Loading changes the items, and they refuse changes outside vsEdit. The switch is silent, and
  // the former state returns on both success and failure. It is not worked out again from the
  // loaded items; UpdateState does that.
  SetStateSilently(vsEdit);
  try {
    TQZCustomEditableVariables::LoadConfig(reader);
  } catch (...) {
    SetStateSilently(saved);
    throw;
  }
  SetStateSilently(saved);
}

void TQZVariables::LoadElements(IQZConfigReaderElement* parent) {
  TQZVariableItems* items = Items();
  if (!items) return;
  // A missing "Elements" element stands for an empty list, so what was there before the load does
  // not remain.
  if (!TryLoadObject(parent, static_cast<IQZConfigPersist*>(items), "Elements")) items->Clear();
}

void TQZVariables::SaveElements(IQZConfigWriterElement* parent) {
  TQZVariableItems* items = Items();
  if (!items) return;
  // Written with the type of the set's own list, whose items may store more than plain
  // variables.
  Ref<IQZConfigSchemeType> type = ItemsSchemeType();
  Ref<IQZConfigWriterElement> child = parent->get_Elements()->Add("Elements", type.get());
  static_cast<IQZConfigPersist*>(items)->Save(child.get());
}

Ref<IQZConfigSchemeType> TQZVariables::ItemsSchemeType() const {
  return TQZVariableItems::PublishedSchemeType();
}

// ---------------------------------------------------------------------------------------
// References

Ref<IUnknown> TQZEditableVariableAccessReference::GetScope() {
  TQZVariable* object = VariableObjectOf(GetVariable().get());
  // Nil once the variable is gone, as no object and no collection are found then.
  return CollectionOwnerScope(object ? object->NamedCollection() : nullptr);
}

void TQZEditableVariableAccessReference::NotifyChanged() {
  // Sends the same item notice as a change of the variable itself, so it also waits for an open
  // update bracket.
  if (TQZVariable* object = VariableObjectOf(GetVariable().get())) object->Changed(false);
}

Ref<IQZNotifyDelegateConnectionPoint> TQZEditableVariableAccessReference::GetOnDataTypeChange() {
  TQZVariable* object = VariableObjectOf(GetVariable().get());
  return object ? object->OnDataTypeChange() : nullptr;
}

void TQZEditableVariableAccessReference::AssignVariableInfo(IQZVariableInfo* source,
                                                            bool resetUsage) {
  if (TQZVariable* object = VariableObjectOf(GetVariable().get()))
    object->AssignVariableInfo(source, resetUsage);
}

// ---------------------------------------------------------------------------------------
// Persistence

namespace {

// The "Value" element is declared with the container base type; each variable writes it
// with the type of its own container.
Ref<IQZConfigSchemeType> ValueElementType() { return VariableContainerSchemeType(dtNone); }

void DefineVariableItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  // Names the item class with a value, so each stored item has the "Value" element besides the
  // properties of an info.
  DefineCollectionItems(builder, TQZVariable::StaticClass());
}

}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZVariable, ChildElement<&TQZVariable::LoadValueElement, &TQZVariable::SaveValueElement>(
                     "Value", &ValueElementType, false, true)
                     .Caption("Значение"))

const TQZPublishedClass& TQZVariableItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZVariableItems::StaticClass, {}, &DefineVariableItems);
  return cls;
}

QZ_PUBLISHED_PROPERTIES(TQZVariables,
                        ChildElement<&TQZVariables::LoadElements, &TQZVariables::SaveElements>(
                            "Elements", &TQZVariableItems::PublishedSchemeType, false, true)
                            .Caption("Список переменных"))

void RegisterVariables() {
  RegisterPublishedClasses<TQZVariable, TQZVariableItems, TQZVariables>();
}

TQZVariableItems* TQZVariables::Items() {
  if (TQZVariableItems* items = fItems.load(std::memory_order_acquire)) return items;
  // Asking a disposed set returns null instead of creating a list that nobody would free.
  if (IsDisposed()) return nullptr;
  // The list is created from the class that ItemsClass returns, with this set as its owner. When
  // two threads get here together, the callback frees the list that was not published.
  PublishOnce(fItems, ItemsClass()(this), [](TQZVariableItems* x) { x->Free(); });
  return fItems.load(std::memory_order_acquire);
}

// Reads the variable object directly instead of going through two interfaces as the base version
// does; the active check of the read still applies.
Variant TQZVariables::Values(int32_t index) { return Items()->VariableAt(index)->get_AsVariant(); }

Ref<IQZEditableVariable> TQZVariables::EditableVariableAt(int32_t index) {
  return Items()->EditableVariableAt(index);
}

Ref<IQZEditableVariableItems> TQZVariables::GetEditableElements() {
  TQZVariableItems* items = Items();
  return items ? Ref<IQZEditableVariableItems>(static_cast<IQZEditableVariableItems*>(items))
               : nullptr;
}

}  // namespace qz
