#include "model/workflow/package_variables.h"

#include "config/persist_helpers.h"
#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZPackageEditableVariable

TQZPackageEditableVariableItems* TQZPackageEditableVariable::PackageItems() const noexcept {
  return dynamic_cast<TQZPackageEditableVariableItems*>(VariableInfos());
}

void TQZPackageEditableVariable::CheckDefinitionChange() const {
  const TQZPackageEditableVariableItems* items = PackageItems();
  if (items && items->ChangeForbidden())
    CreateErrorFmt(SChangingVariableForbidden, {Name()})->Raise();
}

void TQZPackageEditableVariable::SetReadonly(bool value) {
  CheckDefinitionChange();
  if (fReadonly == value) return;
  fReadonly = value;
  Changed(false);
}

void TQZPackageEditableVariable::SetHidden(bool value) {
  CheckDefinitionChange();
  if (fHidden == value) return;
  fHidden = value;
  Changed(false);
}

void TQZPackageEditableVariable::SetIndex(int32_t value) {
  CheckDefinitionChange();
  TQZServiceVariable::SetIndex(value);
}

void TQZPackageEditableVariable::SetDisplayName(std::string_view value) {
  CheckDefinitionChange();
  TQZServiceVariable::SetDisplayName(value);
}

void TQZPackageEditableVariable::SetDataType(TQZDataType value) {
  CheckDefinitionChange();
  TQZServiceVariable::SetDataType(value);
}

void TQZPackageEditableVariable::BeforeNameChange(std::string_view newName) {
  CheckDefinitionChange();
  TQZServiceVariable::BeforeNameChange(newName);
}

void TQZPackageEditableVariable::CheckWritable() const {
  if (fReadonly) CheckDefinitionChange();
  TQZServiceVariable::CheckWritable();
}

// ---------------------------------------------------------------------------------------
// TQZPackageEditableVariableItems

void TQZPackageEditableVariableItems::CheckChange() const {
  if (ChangeForbidden()) CreateError(SVariableListChangeForbidden.Text())->Raise();
  TQZServiceVariableItems::CheckChange();
}

void TQZPackageEditableVariableItems::LoadItemsEx(IQZConfigReaderElement* reader, uint8_t mode) {
  TLoadingScope loading(this);
  TQZServiceVariableItems::LoadItemsEx(reader, mode);
}

void TQZPackageEditableVariableItems::Move(int32_t fromIndex, int32_t toIndex) {
  if (ChangeForbidden()) CreateError(SVariableListChangeForbidden.Text())->Raise();
  TQZServiceVariableItems::Move(fromIndex, toIndex);
}

Ref<IQZPackageEditableVariable> TQZPackageEditableVariableItems::AddPackageVariable() {
  return Ref<IQZPackageEditableVariable>(
      static_cast<IQZPackageEditableVariable*>(AddPackageVariableInternal()));
}

Ref<IQZPackageEditableVariable>
TQZPackageEditableVariableItems::AddDefaultPackageEditableVariable() {
  return Ref<IQZPackageEditableVariable>(static_cast<IQZPackageEditableVariable*>(
      static_cast<TQZPackageEditableVariable*>(TQZVariableItems::AddDefault())));
}

Ref<IQZPackageEditableVariable> TQZPackageEditableVariableItems::PackageVariableItemAt(
    int32_t index) {
  return Ref<IQZPackageEditableVariable>(
      static_cast<IQZPackageEditableVariable*>(PackageVariableAtInternal(index)));
}

// ---------------------------------------------------------------------------------------
// TQZPackageEditableVariables

bool TQZPackageEditableVariables::Restricted() {
  TQZPackageEditableVariableItems* items = PackageItems();
  return items && items->Restricted();
}

void TQZPackageEditableVariables::SetRestricted(bool value) {
  if (TQZPackageEditableVariableItems* items = PackageItems()) items->SetRestricted(value);
}

void TQZPackageEditableVariables::LoadConfig(IQZConfigReaderElement* reader) {
  TQZPackageEditableVariableItems::TLoadingScope loading(PackageItems());
  TQZServiceVariables::LoadConfig(reader);
}

Ref<IQZPackageEditableVariable> TQZPackageEditableVariables::PackageVariableAt(int32_t index) {
  TQZPackageEditableVariableItems* items = PackageItems();
  if (!items) return nullptr;
  return items->PackageVariableItemAt(index);
}

Ref<IQZPackageEditableVariableItems> TQZPackageEditableVariables::GetPackageElements() {
  TQZPackageEditableVariableItems* items = PackageItems();
  return Ref<IQZPackageEditableVariableItems>(
      items ? static_cast<IQZPackageEditableVariableItems*>(items) : nullptr);
}

void TQZPackageEditableVariables::BeginUpdate(Ref<IQZUpdateCookie>& cookie) {
  if (!FormatSettings()) Prepare();
  Edit();
  BeginUpdateCookie(static_cast<IQZUpdatable*>(this), cookie,
                    [self = this](bool notify) { self->Post(notify); });
}

void TQZPackageEditableVariables::EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) {
  EndUpdateCookie(static_cast<IQZUpdatable*>(this), cookie);
  Post(notify);
}

HRESULT TQZPackageEditableVariables::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZPackageCustomVariables::IID &&
      !(Initialized() && ServiceKind() == svkPackageCustom)) {
    *obj = nullptr;
    return E_NOINTERFACE;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZPackageEditableVariables::DoDispose() {
  SetRestricted(false);
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// What the web client is offered

namespace {

template <class Keep>
std::vector<Ref<IQZPackageEditableVariable>> CollectPackageVariables(
    IQZPackageEditableVariables* variables, Keep&& keep) {
  std::vector<Ref<IQZPackageEditableVariable>> result;
  if (!variables) return result;
  Ref<IQZPackageEditableVariableItems> items = variables->GetPackageElements();
  if (!items) return result;
  const int32_t count = items->get_Count();
  result.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZPackageEditableVariable> variable = items->PackageVariableItemAt(i);
    if (variable && keep(variable.get())) result.push_back(std::move(variable));
  }
  return result;
}

}  // namespace

std::vector<Ref<IQZPackageEditableVariable>> ClientPackageVariables(
    IQZPackageEditableVariables* variables) {
  const bool restricted = variables && variables->get_Restricted();
  return CollectPackageVariables(variables, [restricted](IQZPackageEditableVariable* v) {
    return !restricted || !v->get_Hidden();
  });
}

bool ClientMayChangePackageVariable(IQZPackageEditableVariables* variables,
                                    IQZPackageVariable* variable) {
  if (!variable) return false;
  if (!variables || !variables->get_Restricted()) return true;
  return !variable->get_Hidden() && !variable->get_Readonly();
}

std::vector<Ref<IQZPackageEditableVariable>> JobSettablePackageVariables(
    IQZPackageEditableVariables* variables) {
  return CollectPackageVariables(variables,
                                 [](IQZPackageEditableVariable* v) { return !v->get_Readonly(); });
}

// ---------------------------------------------------------------------------------------
// Persistence

namespace {
void DefinePackageEditableVariableItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZPackageEditableVariable::StaticClass());
}
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZPackageEditableVariable,
    Prop<&TQZPackageEditableVariable::Readonly, &TQZPackageEditableVariable::SetReadonly>(
        "Readonly")
        .Default(false)
        .Caption("Только для чтения"),
    Prop<&TQZPackageEditableVariable::Hidden, &TQZPackageEditableVariable::SetHidden>("Hidden")
        .Default(false)
        .Caption("Скрытая"))

const TQZPublishedClass& TQZPackageEditableVariableItems::PublishedClass() {
  static const TQZPublishedClass cls(&TQZPackageEditableVariableItems::StaticClass, {},
                                     &DefinePackageEditableVariableItems);
  return cls;
}

void RegisterPackageVariables() {
  RegisterPublishedClasses<TQZPackageEditableVariable, TQZPackageEditableVariableItems>();
}

}  // namespace qz
