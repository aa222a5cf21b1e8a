#include "data/variables/variables.h"

#include <cmath>
#include <limits>
#include <utility>

#include "core/errors/except_utils.h"
#include "data/variables/substitute.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZVariable

TQZVariable::TQZVariable() : fValue(CreateTypedVariableContainer(dtString)) {}

TQZVariables* TQZVariable::Variables() const noexcept {
  const auto* items = dynamic_cast<const TQZVariableItems*>(VariableInfos());
  return items ? items->Variables() : nullptr;
}

void TQZVariable::CheckActive() const {
  if (TQZVariables* vars = Variables(); vars && !vars->Active())
    CreateSenderError(vars, SVariablesNotActive)->Raise();
}

void TQZVariable::CheckEditable() const {
  if (fInternalWriteCount != 0) return;
  if (TQZVariables* vars = Variables(); vars && vars->State() != vsEdit)
    CreateSenderError(vars, SVariablesNotEditable)->Raise();
}

void TQZVariable::CheckWritable() const { CheckEditable(); }

template <class F>
void TQZVariable::Write(F&& write) {
  CheckWritable();
  write(*fValue);
  if (fInternalWriteCount == 0) Changed(false);
}

template <class T, class F>
bool TQZVariable::ReadAs(T& value, T nullValue, F&& read) const {
  CheckActive();
  if (fValue->IsNull()) {
    value = std::move(nullValue);
    return false;
  }
  value = read(*fValue);
  return true;
}

Ref<IQZVariableItems> TQZVariable::GetVariableItems() {
  auto* items = dynamic_cast<TQZVariableItems*>(VariableInfos());
  return items ? Ref<IQZVariableItems>(static_cast<IQZEditableVariableItems*>(items)) : nullptr;
}

Variant TQZVariable::get_AsVariant() const {
  CheckActive();
  return fValue->GetAsVariant();
}

bool TQZVariable::get_IsNull() const {
  CheckActive();
  return fValue->IsNull();
}

bool TQZVariable::GetValueAsBoolean(bool& value) const {
  return ReadAs(value, false,
                [](const TQZTypedVariableContainer& c) { return c.GetValueAsBoolean(); });
}

bool TQZVariable::GetValueAsDateTime(double& value) const {
  return ReadAs(value, std::numeric_limits<double>::quiet_NaN(),
                [](const TQZTypedVariableContainer& c) { return c.GetValueAsDateTime(); });
}

bool TQZVariable::GetValueAsFloat(double& value) const {
  return ReadAs(value, std::numeric_limits<double>::quiet_NaN(),
                [](const TQZTypedVariableContainer& c) { return c.GetValueAsFloat(); });
}

bool TQZVariable::GetValueAsInteger(int64_t& value) const {
  return ReadAs(value, int64_t{0},
                [](const TQZTypedVariableContainer& c) { return c.GetValueAsInteger(); });
}

bool TQZVariable::GetValueAsString(std::string& value) const {
  return ReadAs(value, std::string(),
                [](const TQZTypedVariableContainer& c) { return c.GetValueAsString(); });
}

bool TQZVariable::get_AsBoolean() const {
  bool v = false;
  GetValueAsBoolean(v);
  return v;
}

double TQZVariable::get_AsDateTime() const {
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
  Write([&](TQZTypedVariableContainer& c) { c.SetBooleanValue(value); });
}

void TQZVariable::SetAsDateTime(double value) {
  Write([&](TQZTypedVariableContainer& c) { c.SetDateTimeValue(value); });
}

void TQZVariable::SetAsFloat(double value) {
  Write([&](TQZTypedVariableContainer& c) { c.SetFloatValue(value); });
}

void TQZVariable::SetAsInteger(int64_t value) {
  Write([&](TQZTypedVariableContainer& c) { c.SetIntegerValue(value); });
}

void TQZVariable::SetAsString(std::string_view value) {
  Write([&](TQZTypedVariableContainer& c) { c.SetStringValue(value); });
}

void TQZVariable::SetValue(const Variant& value) {
  Write([&](TQZTypedVariableContainer& c) { c.SetValue(value); });
}

void TQZVariable::Clear() {
  Write([](TQZTypedVariableContainer& c) { c.Clear(); });
}

void TQZVariable::SetDataType(TQZDataType value) {
  CheckWritable();
  if (value == DataType() || value == dtNone) return;
  std::unique_ptr<TQZTypedVariableContainer> next = CreateTypedVariableContainer(value);
  if (!next) return;
  next->SetValue(fValue->GetAsVariant());
  std::swap(fValue, next);
  try {
    TQZVariableInfo::SetDataType(value);
  } catch (...) {
    std::swap(fValue, next);
    throw;
  }
}

// ---------------------------------------------------------------------------------------
// TQZVariableItems

TQZVariableItems::TQZVariableItems(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZImplements(owner, itemClass), fVariables(dynamic_cast<TQZVariables*>(owner)) {}

void TQZVariableItems::CheckEditable() const {
  if (fVariables && fVariables->State() != vsEdit)
    CreateSenderError(fVariables, SVariablesNotEditable)->Raise();
}

TQZBaseCollectionItem* TQZVariableItems::Add() {
  CheckEditable();
  return TQZVariableInfos::Add();
}

TQZVariable* TQZVariableItems::AddDefault() {
  TQZVariable* item = AddVariable();
  InitDefaultItem(item);
  return item;
}

void TQZVariableItems::InitDefaultItem(TQZVariable* item) {
  item->SetDataType(dtString);
  item->SetAsString("");
  item->SetDefaultUsageType(utUnspecified);
  item->SetUsageType(item->DefaultUsageToUsage(item->DefaultUsageType()));
}

void TQZVariableItems::Delete(int32_t index) {
  CheckEditable();
  TQZVariableInfos::Delete(index);
}

std::string TQZVariableItems::Substitute(std::string_view text) const {
  if (!NeedsSubstitution(text)) return std::string(text);
  if (fVariables && !fVariables->Active())
    CreateSenderError(fVariables, SVariablesNotActive)->Raise();
  return SubstituteVariables(text, [this](std::string_view name, std::string& value) {
    const TQZVariable* variable = FindVariable(name);
    if (!variable) return false;
    variable->GetValueAsString(value);
    return true;
  });
}

void TQZVariableItems::Update(TQZBaseCollectionItem* item) {
  TQZVariableInfos::Update(item);
  if (fVariables) fVariables->Changed(item ? item->GetIndex() : -1);
}

void TQZVariableItems::SetVendor(IUnknown* vendor) {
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
  CheckEditable();
  TQZVariableInfos::DeleteItem(item);
}

void TQZVariableItems::DeleteItems(const std::vector<Ref<IUnknown>>& items) {
  CheckEditable();
  TQZVariableInfos::DeleteItems(items);
}

void TQZVariableItems::DeleteEditableVariable(IQZEditableVariable* item) {
  DeleteItem(static_cast<IUnknown*>(item));
}

// ---------------------------------------------------------------------------------------
// TQZCustomVariables

TQZCustomVariables::TQZCustomVariables(TQZIntfComponent* owner)
    : TQZImplements(owner),
      fOnStateChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnChange(New<TQZNotifyDelegateConnectionPoint>()) {}

TQZCustomVariables::~TQZCustomVariables() {
  std::exchange(fOnStateChange, nullptr)->Free();
  std::exchange(fOnChange, nullptr)->Free();
}

void TQZCustomVariables::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  try {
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
  if (MarkPendingIfNested(fUpdateNesting)) fOnChange->Notify();
}

void TQZCustomVariables::BeginUpdate() { BeginNesting(fUpdateNesting); }

void TQZCustomVariables::EndUpdate(bool notify) {
  bool pending = false;
  const int32_t state = EndNestingState(fUpdateNesting, pending);
  if (state == 2) CreateSenderError(this, SVariablesEndUpdateWithoutBegin)->Raise();
  if (state == 1 && notify && pending) fOnChange->Notify();
}

void TQZCustomVariables::Changed(int32_t /*itemIndex*/) { NotifyChange(); }

void TQZCustomVariables::SetState(TQZVariablesState state) {
  fState = state;
  fOnStateChange->Notify();
}

TQZVariablesState TQZCustomVariables::GetConfigurableState() {
  Ref<IQZVariableItems> elements = get_Elements();
  return elements && elements->get_Count() > 0 ? vsConfigured : vsInactive;
}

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
        break;
    }
  }
  if (notify) fOnStateChange->Notify();
}

void TQZCustomVariables::Open() {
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
    Close(true);
    UpdateState(true);
    throw;
  }
  Close(true);
  UpdateState(true);
}

void TQZCustomVariables::Close(bool notify) {
  if (fState != vsConfigured && fState != vsActive && fState != vsEdit) return;
  fState = vsClosing;
  try {
    DoClose(notify);
  } catch (...) {
    fState = vsInactive;
    if (!IsDisposed()) fOnStateChange->Notify();
    throw;
  }
  if (notify && !IsDisposed()) UpdateState(true);
}

void TQZCustomVariables::Verify(IUnknown* context, IUnknown* owner, bool deep) {
  DoVerify(context, owner, deep);
  Ref<IQZVariableItems> elements = get_Elements();
  if (!elements) return;
  if (Ref<IQZVariablesVendor> vendor = elements->GetVariablesVendor())
    vendor->Verify(elements.get());
}

std::string TQZCustomVariables::Substitute(std::string_view text) {
  if (!NeedsSubstitution(text)) return std::string(text);
  Ref<IQZVariableItems> elements = get_Elements();
  if (!elements) return std::string(text);
  return elements->Substitute(text);
}

// ---------------------------------------------------------------------------------------
// TQZCustomEditableVariables

void TQZCustomEditableVariables::Edit() {
  if (State() == vsEdit) CreateSenderError(this, SVariablesAlreadyEditing)->Raise();
  SetStateSilently(vsEdit);
  bool opened = false;
  try {
    BeginItemsUpdate();
    opened = true;
    const bool first = !std::exchange(fEditUpdateOpen, true);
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

void TQZCustomEditableVariables::Post(bool notify) {
  if (std::exchange(fEditUpdateOpen, false)) EndItemsUpdate();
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

TQZVariables::~TQZVariables() {
  if (TQZVariableItems* items = fItems.exchange(nullptr)) items->Free();
}

void TQZVariables::DoDispose() {
  TQZCustomEditableVariables::DoDispose();
  if (TQZVariableItems* items = fItems.exchange(nullptr, std::memory_order_acq_rel)) items->Free();
}

TQZVariableItems* TQZVariables::Items() {
  if (TQZVariableItems* items = fItems.load(std::memory_order_acquire)) return items;
  if (IsDisposed()) return nullptr;
  PublishOnce(fItems, ItemsClass()(this), [](TQZVariableItems* x) { x->Free(); });
  return fItems.load(std::memory_order_acquire);
}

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
