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

template <class F>
void TQZVariable::Write(F&& write) {
  CheckEditable();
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

Variant TQZVariable::get_Value() const {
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
  CheckEditable();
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
    : TQZVariableInfos(owner, itemClass), fVariables(dynamic_cast<TQZVariables*>(owner)) {}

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
  if (fVariables) fVariables->NotifyChange();
}

// ---------------------------------------------------------------------------------------
// TQZVariables

TQZVariables::TQZVariables()
    : fOnStateChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnChange(New<TQZNotifyDelegateConnectionPoint>()) {
  UpdateState();
}

TQZVariables::~TQZVariables() {
  fItems = {};
  std::exchange(fOnStateChange, nullptr)->Free();
  std::exchange(fOnChange, nullptr)->Free();
}

TQZVariableItems* TQZVariables::Items() {
  if (!fItems) fItems = NewOwned<TQZVariableItems>(this);
  return fItems.get();
}

void TQZVariables::NotifyChange() {
  if (MarkPendingIfNested(fUpdateNesting)) fOnChange->Notify();
}

void TQZVariables::BeginUpdate() { BeginNesting(fUpdateNesting); }

void TQZVariables::EndUpdate(bool notify) {
  bool pending = false;
  const int32_t state = EndNestingState(fUpdateNesting, pending);
  if (state == 2) CreateSenderError(this, SVariablesEndUpdateWithoutBegin)->Raise();
  if (state == 1 && notify && pending) fOnChange->Notify();
}

void TQZVariables::SetState(TQZVariablesState state) {
  fState = state;
  fOnStateChange->Notify();
}

void TQZVariables::UpdateState(bool notify) {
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
  if (notify) fOnStateChange->Notify();
}

void TQZVariables::Open() { SetState(vsOpening); }

void TQZVariables::FinishOpen(bool cancel) {
  if (!cancel) {
    SetState(vsActive);
    return;
  }
  Close();
  UpdateState(true);
}

void TQZVariables::Close() {
  if (fState != vsConfigured && fState != vsActive && fState != vsEdit) return;
  fState = vsClosing;
  UpdateState(true);
}

void TQZVariables::Edit() {
  if (fState == vsEdit) CreateSenderError(this, SVariablesAlreadyEditing)->Raise();
  fState = vsEdit;
  try {
    Items()->BeginUpdate();
    fEditUpdateOpen = true;
  } catch (...) {
    fState = vsInactive;
    throw;
  }
}

void TQZVariables::Post() {
  if (std::exchange(fEditUpdateOpen, false)) Items()->EndUpdate();
  UpdateState(true);
}

}  // namespace qz
