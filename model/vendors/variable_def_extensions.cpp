/*
 * Links a variable to its source variable and to the extensions hanging on it. A mapping extension
 * creates its contained mapping on first use, and the mapping does the work: it checks a new
 * source, brings the chained extensions in line with it, stores it and then notifies the owner
 * through the extension. Tune extensions reach their variable through the owner reference, and a
 * single shared null extension serves as the empty one. The vendors are reached through
 * registration records, so registration has to run before the vendor routines are used.
 */
#include "model/vendors/variable_def_extensions.h"

#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/registry/registries.h"
#include "core/text/strutils.h"
#include "core/threads/atomics.h"
#include "data/table/item_infos.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Tune extensions

Ref<IQZTuneVariable> TQZTuneVariableExtension::GetTuneVariableValue() {
  return OwnerAs<IQZTuneVariable>();
}

// The reference is found or created for this very extension, so the static cast relies on
// references of tune extensions being of the class named here. Without a reference the answer is
// null.
Ref<IQZExtensionAccessReference> TQZTuneVariableExtension::GetExtensionAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZTuneVariableExtensionAccessReference>(this);
  return r ? Ref<IQZExtensionAccessReference>(
                 static_cast<IQZTuneVariableExtensionAccessReference*>(r.get()))
           : nullptr;
}

// The extension is asked for anew on each call, and nothing happens once it can no longer be
// reached. Otherwise its defaults are prepared again: an extension prepared once when its variable
// was added has been prepared twice after one call.
void TQZTuneVariableExtensionAccessReference::OwnerChanged() {
  if (Ref<IQZTuneVariableExtension> e = GetTuneVariableExtension()) e->PrepareDefaults();
}

Ref<IQZClassVendor> TQZNullTuneVariableExtension::get_Vendor() {
  return Ref<IQZClassVendor>(NullTuneVariableExtensionVendor().get());
}

// Creates the shared extension on first demand. The field owns one reference, handed over by
// detach and given back in DoDispose. The disposed test comes after the load, so an existing
// instance is still answered but no new one is made after disposal.
Ref<IQZNullTuneVariableExtension> TQZNullTuneVariableExtensionVendor::SharedExtension() {
  if (IQZNullTuneVariableExtension* e = fExtension.load(std::memory_order_acquire)) return Ref(e);
  if (IsDisposed()) return nullptr;
  Ref<IQZNullTuneVariableExtension> made(
      static_cast<IQZNullTuneVariableExtension*>(Make<TQZNullTuneVariableExtension>().get()));
  // Threads may get here together, each with its own instance. The deleter releases one that is
  // not published, and the result is read back from the field so that callers share the published
  // one.
  PublishOnce(fExtension, made.detach(), [](IQZNullTuneVariableExtension* x) { x->Release(); });
  return Ref(fExtension.load(std::memory_order_acquire));
}

// Hands out the shared instance instead of a new one, so variables using this vendor share one
// extension object. The result stays null when the vendor is disposed without an instance or the
// extension does not support iid.
Ref<IUnknown> TQZNullTuneVariableExtensionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<IUnknown> r;
  if (Ref<IQZNullTuneVariableExtension> e = SharedExtension()) e->QueryInterface(iid, r.put_void());
  return r;
}

// The exchange empties the field before the release, so the field's reference is given back only
// once even if disposal is entered twice.
void TQZNullTuneVariableExtensionVendor::DoDispose() {
  if (IQZNullTuneVariableExtension* e = fExtension.exchange(nullptr, std::memory_order_acq_rel))
    e->Release();
  TQZFactoryExtensionVendorOf::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Chained variable extensions

Ref<IQZVariableInfo> TQZVariableInfoChainedExtension::GetVariableInfoValue() {
  return OwnerAs<IQZVariableInfo>();
}

void TQZVariableInfoChainedExtension::DoChanged() {
  // Every change the base reports is one of the extension's own settings (initialisation is
  // not reported), so the owner variable hears of each.
  TQZCustomChainedExtension::DoChanged();
  // The owner is told through its access reference; an extension without an owner, or whose owner
  // reference offers no such access, tells nobody.
  Ref<IQZVariableInfoAccessReference> access =
      OwnerReference() ? OwnerReference().As<IQZVariableInfoAccessReference>() : nullptr;
  if (access) access->NotifyChanged();
}

// Adds one interface to those the base answers: the extension's reference object, which is a
// separate object made on demand. The base goes first, and its result stands for every other iid.
HRESULT TQZVariableInfoChainedExtension::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || iid != IQZVariableInfoChainedExtensionReference::IID) return hr;
  try {
    Ref<IQZReference> r = FindOrCreateReference<TQZVariableInfoChainedExtensionReference>(this);
    if (!r) return E_NOINTERFACE;
    *obj = static_cast<IQZVariableInfoChainedExtensionReference*>(r.detach());
    // The detach above passes the reference to the caller, who must release it. Exceptions from
    // creating the reference end in the handler below, because this method is noexcept and a
    // leaving exception would terminate the process.
    return S_OK;
  } catch (...) {
    return E_NOINTERFACE;
  }
}

// ---------------------------------------------------------------------------------------
// TQZExtensionContainedVariableMapping

std::string TQZExtensionContainedVariableMapping::get_SourceName() { return fSource.Name(); }

void TQZExtensionContainedVariableMapping::StoreSourceName(std::string_view name) {
  fSource.StoreName(name);
}

Ref<IQZVariableInfo> TQZExtensionContainedVariableMapping::get_Source() { return fSource.Get(); }

Ref<IQZVariableInfo> TQZExtensionContainedVariableMapping::get_Target() {
  return fExtension->GetVariableInfoValue();
}

// The mode has no effect here; the source is set with no delegate to ask.
void TQZExtensionContainedVariableMapping::SetSource(IQZVariableInfo* source, uint8_t /*mode*/) {
  SetSourceQueried(source, nullptr);
}

void TQZExtensionContainedVariableMapping::set_Target(IQZVariableInfo* /*value*/) {
  RaiseReadOnlyProperty(this, "Target");
}

// Copies the source's definition into the owner variable before linking to it. This path goes
// straight to AssignSource, so neither CheckSource nor the extension synchronisation runs.
void TQZExtensionContainedVariableMapping::Init(IQZVariableInfo* source, bool assignUsage) {
  Ref<IQZEditableVariableAccessReference> access =
      fExtension->OwnerAccess<IQZEditableVariableAccessReference>();
  if (access) access->AssignVariableInfo(source, assignUsage);
  AssignSource(source);
}

// The order matters: CheckSource may raise, and the synchronisation may be cancelled, both before
// the source is stored. After a cancel the mapping therefore keeps its previous source and sends
// no notification.
void TQZExtensionContainedVariableMapping::SetSourceQueried(IQZVariableInfo* source,
                                                            IQZMessageQueryDelegate* query) {
  CheckSource(source);
  bool cancelled = false;
  SyncExtensionsFrom(GetChainedExtensionsAccess().get(), source, query, cancelled);
  if (!cancelled) AssignSource(source);
}

// The comparison has to come before the assignment, since afterwards the stored source is already
// the new one. AssignFromSource is told not to notify, which leaves the one notification at the
// end, sent only for a real change. A null source clears the link and takes nothing over.
void TQZExtensionContainedVariableMapping::AssignSource(IQZVariableInfo* source) {
  const bool changed = IsSourceChanged(source);
  fSource.Assign(source);  // a source without a reference raises before anything changed
  if (source) AssignFromSource(source, false);
  if (changed) NotifyChanged();
}

// Null when the extension has no owner variable; callers pass the result on without testing it.
Ref<IQZChainedExtensionsAccess> TQZExtensionContainedVariableMapping::GetChainedExtensionsAccess() {
  Ref<IQZVariableInfo> target = get_Target();
  return target ? CreateChainedExtensionHelper(target->get_Extensions().get()) : nullptr;
}

bool TQZExtensionContainedVariableMapping::IsSourceChanged(IQZVariableInfo* source) {
  return fSource.Differs(source);
}

void TQZExtensionContainedVariableMapping::NotifyChanged() { fExtension->NotifyOwner(); }

// ---------------------------------------------------------------------------------------
// TQZExtensionOutputVariableMapping

Ref<IQZOutputVariableAccessReference> TQZExtensionOutputVariableMapping::OutputAccess() const {
  return Extension()->OwnerAccess<IQZOutputVariableAccessReference>();
}

// Clearing the source passes, and so does a mapping without a target, as there is no type to
// compare. Otherwise the target's type comes first and the source's second; the error names the
// variables in the same order.
void TQZExtensionOutputVariableMapping::CheckSource(IQZVariableInfo* source) {
  if (!source) return;
  Ref<IQZVariableInfo> target = get_Target();
  if (target && !DerivedTypesPass(target->get_DataType(), source->get_DataType(), false))
    CreateSenderErrorFmt(this, SVariableTypeNotCompatible, {target->get_Name(), source->get_Name()})
        ->Raise();
}

Ref<IQZChainedExtensionsAccess> TQZExtensionOutputVariableMapping::GetChainedExtensionsAccess() {
  Ref<IQZOutputVariableAccessReference> access = OutputAccess();
  return access ? access->GetChainedExtensionHelper() : nullptr;
}

void TQZExtensionOutputVariableMapping::AssignFromSource(IQZVariableInfo* source, bool notify) {
  if (Ref<IQZOutputVariableAccessReference> access = OutputAccess())
    access->AssignDefaultUsageType(source, notify);
}

// Reverses the order of SetSourceQueried: the source is stored first and the extensions are then
// updated by mode, with no question that could cancel the assignment.
void TQZExtensionOutputVariableMapping::SetSourceEx(IQZVariableInfo* source, uint8_t mode) {
  AssignSource(source);
  UpdateExtensionsFrom(GetChainedExtensionsAccess().get(), source, mode);
}

// ---------------------------------------------------------------------------------------
// TQZVariableMappingExtension

TQZExtensionContainedVariableMapping* TQZVariableMappingExtension::MappingObject() {
  TQZExtensionContainedVariableMapping* mapping = fMapping.load(std::memory_order_acquire);
  if (mapping || IsDisposed()) return mapping;
  // If another thread published first, the mapping made here is freed and the load below answers
  // the published one.
  PublishOnce(fMapping, CreateMapping(),
              [](TQZExtensionContainedVariableMapping* x) { x->Free(); });
  return fMapping.load(std::memory_order_acquire);
}

TQZExtensionContainedVariableMapping* TQZVariableMappingExtension::CreateMapping() {
  return New<TQZExtensionContainedVariableMapping>(GetUnknownEntry(), this);
}

Ref<IQZVariableInfo> TQZVariableMappingExtension::get_Source() {
  TQZExtensionContainedVariableMapping* mapping = MappingObject();
  return mapping ? mapping->get_Source() : nullptr;
}

// The index is the source's position in its own list, or -1 without a source. With incoming
// variables I, F and S, the variable mapped to S answers 2.
int32_t TQZVariableMappingExtension::get_SourceIndex() {
  Ref<IQZVariableInfo> source = get_Source();
  return source ? source->get_Index() : -1;
}

Ref<IQZVariableInfoMappingTarget> TQZVariableMappingExtension::get_Mapping() {
  TQZExtensionContainedVariableMapping* mapping = MappingObject();
  return mapping ? Ref<IQZVariableInfoMappingTarget>(
                       static_cast<IQZVariableInfoMappingTarget*>(mapping))
                 : nullptr;
}

// The const_cast is needed because reading the name may create the mapping; a disposed extension
// without one answers an empty name.
std::string TQZVariableMappingExtension::SavedSourceName() const {
  TQZExtensionContainedVariableMapping* mapping =
      const_cast<TQZVariableMappingExtension*>(this)->MappingObject();
  return mapping ? mapping->get_SourceName() : std::string();
}

// Records just the name, without CheckSource or AssignSource, so loading a saved name neither
// synchronises extensions nor notifies the owner from here.
void TQZVariableMappingExtension::StoreSourceName(const std::string& value) {
  if (TQZExtensionContainedVariableMapping* mapping = MappingObject())
    mapping->StoreSourceName(value);
}

// Taking the pointer out of the field first ensures that the mapping is freed once and that later
// MappingObject calls do not find it.
void TQZVariableMappingExtension::DoDispose() {
  if (TQZExtensionContainedVariableMapping* mapping =
          fMapping.exchange(nullptr, std::memory_order_acq_rel))
    mapping->Free();
  TQZImplements::DoDispose();
}

// The dynamic cast covers both a missing mapping and one of another class; either gives null.
Ref<IQZOutputVariableMapping> TQZOutputVariableMappingExtension::GetOutputMapping() {
  auto* mapping = dynamic_cast<TQZExtensionOutputVariableMapping*>(MappingObject());
  return mapping ? Ref<IQZOutputVariableMapping>(static_cast<IQZOutputVariableMapping*>(mapping))
                 : nullptr;
}

// Replaces the plain mapping with one that checks data types and takes over the default usage
// type.
TQZExtensionContainedVariableMapping* TQZOutputVariableMappingExtension::CreateMapping() {
  return New<TQZExtensionOutputVariableMapping>(GetUnknownEntry(), this);
}

QZ_PUBLISHED_PROPERTIES(TQZVariableMappingExtension,
                        Group("Mapping", true).Caption("Сопоставление с исходной переменной"),
                        Prop<&TQZVariableMappingExtension::SavedSourceName,
                             &TQZVariableMappingExtension::StoreSourceName>("Source")
                            .In("Mapping")
                            .Default("")
                            .Caption("Исходная переменная"))

// ---------------------------------------------------------------------------------------
// Registration and routines

namespace {

// Filled by RegisterVariableDefExtensions and emptied by FinalizeVariableDefExtensions; the two
// vendor routines below read the first two.
TQZRegisteredSingletonRegistration gNullTuneVendorReg;
TQZRegisteredSingletonRegistration gOutputMappingVendorReg;
TQZInterfaceInfoRegistration gVariableInfoExtensionVendorInfoReg;
TQZInterfaceInfoRegistration gVariableInfoChainedExtensionVendorInfoReg;

}  // namespace

Ref<IQZExtensionVendor> NullTuneVariableExtensionVendor() {
  return RegisteredInstanceAs<IQZExtensionVendor>(gNullTuneVendorReg);
}

Ref<IQZExtensionVendor> OutputVariableMappingExtensionVendor() {
  return RegisteredInstanceAs<IQZExtensionVendor>(gOutputMappingVendorReg);
}

// Only this unit's own mappings can pass the query on, so another implementation gets a plain
// SetSource with mode 0 and the delegate goes unused. A null mapping is ignored.
void SetVariableSource(IQZVariableInfoMapping* mapping, IQZVariableInfo* source,
                       IQZMessageQueryDelegate* query) {
  if (!mapping) return;
  if (auto* own = dynamic_cast<TQZExtensionContainedVariableMapping*>(mapping))
    own->SetSourceQueried(source, query);
  else
    mapping->SetSource(source, 0);
}

// The output is cleared first, so a caller never sees an old extension after a false answer. A
// null variable or a missing list counts as not found.
bool FindVariableInfoExtension(IQZVariableInfo* variable, const TGUID& iid,
                               Ref<IUnknown>& extension) {
  extension = nullptr;
  if (!variable) return false;
  Ref<IQZExtensions> list = variable->get_Extensions();
  return list && list->FindExtension(iid, extension);
}

void GetVariableInfoExtension(IQZVariableInfo* variable, const TGUID& iid,
                              Ref<IUnknown>& extension) {
  extension = nullptr;
  if (!variable) return;
  Ref<IQZExtensions> list = variable->get_Extensions();
  list->GetExtension(iid, extension);
}

// Stricter than GetVariableInfoExtension, which leaves a null result for a null variable: here a
// null variable or one without a tune extension raises the error for an unsupported interface.
void GetTuneVariableExtension(IQZTuneVariable* variable, const TGUID& iid,
                              Ref<IUnknown>& extension) {
  extension = nullptr;
  Ref<IQZTuneVariableExtension> tune = variable ? variable->get_Extension() : nullptr;
  if (!tune) CreateIntfNotSupportedError(iid)->Raise();
  QueryInterfaceOrRaise(static_cast<IUnknown*>(tune.get()), iid, extension.put_void());
}

void GetTuneVariableExtensionOf(IQZVariable* variable, const TGUID& iid, Ref<IUnknown>& extension) {
  Ref<IQZTuneVariable> tune =
      QueryInterfaceOrRaise<IQZTuneVariable>(static_cast<IUnknown*>(variable));
  GetTuneVariableExtension(tune.get(), iid, extension);
}

// Looks for the name between percent signs: a variable Num is referenced by "a %Num% b" but not by
// "a Num b".
bool TextReferencesVariable(std::string_view text, IQZVariableInfo* variable) {
  if (!variable) return false;
  return ContainsText(text, "%" + variable->get_Name() + "%");
}

void UpdateVariableExtensions(IQZChainedExtensionsAccess* access, IQZVariableInfo* variable,
                              uint8_t mode) {
  UpdateExtensionsFrom(access, variable, mode);
}

// A caller has to read cancelled before going on, as SetSourceQueried does when it skips the
// assignment.
void SyncVariableExtensions(IQZChainedExtensionsAccess* access, IQZVariableInfo* variable,
                            IQZMessageQueryDelegate* query, bool& cancelled) {
  SyncExtensionsFrom(access, variable, query, cancelled);
}

// The interface infos of the extension vendors are registered before the vendor classes, and
// finalisation goes the opposite way.
void RegisterVariableDefExtensions() {
  RegisterInterfaceInfo<IQZVariableInfoExtensionVendor, IQZVariableInfoExtensionVendorInfo>(
      gVariableInfoExtensionVendorInfoReg);
  RegisterInterfaceInfo<IQZVariableInfoChainedExtensionVendor,
                        IQZVariableInfoChainedExtensionVendorInfo>(
      gVariableInfoChainedExtensionVendorInfoReg);
  RegisterPublishedClasses<TQZVariableMappingExtension>();
  RegisterVendorClass<TQZNullTuneVariableExtensionVendor>(ExtensionVendors(), gNullTuneVendorReg);
  RegisterVendorClass<TQZOutputVariableMappingExtensionVendor>(ExtensionVendors(),
                                                               gOutputMappingVendorReg);
}

void FinalizeVariableDefExtensions() noexcept {
  // Vendors are withdrawn before the interface infos go, so no vendor registered here outlasts the
  // description of its interface.
  WithdrawRegistrations(ExtensionVendors(), {&gOutputMappingVendorReg, &gNullTuneVendorReg});
  UnregisterInterfaceInfo(gVariableInfoChainedExtensionVendorInfoReg);
  UnregisterInterfaceInfo(gVariableInfoExtensionVendorInfoReg);
}

}  // namespace qz
