#include "core/registry/prop_manager.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Editors.

TQZInterfaceEditor::TQZInterfaceEditor(TQZInterfaceInfoDef* def, IUnknown* reference)
    : fReference(reference), fDef(def) {}

TQZInterfaceEditor::~TQZInterfaceEditor() { FreeInvokers(); }

void TQZInterfaceEditor::DoDispose() {
  FreeInvokers();
  fDef = nullptr;
  fReference = nullptr;
  TQZImplements::DoDispose();
}

void TQZInterfaceEditor::FreeInvokers() noexcept {
  std::unordered_map<std::string, TQZInterfacePropInvoker*> invokers;
  {
    std::lock_guard guard(fLock);
    invokers.swap(fInvokers);
  }
  for (auto& [name, invoker] : invokers) invoker->Free();
}

Ref<IQZInterfaceInfoDef> TQZInterfaceEditor::get_InterfaceInfo() {
  return fDef ? Ref<IQZInterfaceInfoDef>(static_cast<IQZInterfaceInfoDef*>(fDef.get())) : nullptr;
}

Ref<IQZInterfacePropInvoker> TQZInterfaceEditor::InterfacePropInvoker(
    std::string_view propertyName) {
  const std::string key = PropNameKey(propertyName);
  {
    std::lock_guard guard(fLock);
    auto it = fInvokers.find(key);
    if (it != fInvokers.end()) return Ref<IQZInterfacePropInvoker>(it->second);
  }
  TQZInterfaceInfoDef* def = fDef.get();
  TQZInterfacePropInfoDef* prop = def ? def->FindPropertyDef(propertyName, true) : nullptr;
  if (!prop) return nullptr;
  TQZInterfacePropInvoker* created = New<TQZInterfacePropInvoker>(this, prop);
  TQZInterfacePropInvoker* result = created;
  {
    // Inserted only when absent: an invoker another thread already handed out stays the
    // cached one, so every invoker handed out stays usable while referenced.
    std::lock_guard guard(fLock);
    auto [it, inserted] = fInvokers.emplace(key, created);
    if (!inserted) result = it->second;
  }
  Ref<IQZInterfacePropInvoker> r(result);
  if (result != created) created->Free();
  return r;
}

// ---------------------------------------------------------------------------------------
// The manager.

void TQZInterfacePropertiesManager::LoadMetadata(
    const std::vector<const TQZPropMetadataRegistrator*>& tables) {
  fDefs.LoadMetadata(tables, this);
}

Ref<IQZInterfaceInfoDef> TQZInterfacePropertiesManager::get_InterfacesInfo(int32_t index) {
  const int32_t count = fDefs.Count();
  if (index < 0 || index >= count) CreateIndexError(this, "Items", index, 0, count - 1)->Raise();
  return Ref<IQZInterfaceInfoDef>(static_cast<IQZInterfaceInfoDef*>(fDefs.Item(index)));
}

bool TQZInterfacePropertiesManager::GetImplementedInterfaceGuid(IUnknown* reference, TGUID& guid) {
  // The implementing object names the last interface with a GUID that its most derived
  // declaring class lists; whether the metadata describes it is the caller's concern.
  if (!reference) return false;
  TQZObject* obj = nullptr;
  if (!TryGetInterfaceObject(reference, obj, true) || !obj) return false;
  TGUID declared{};
  if (!obj->LastGuidEntry(declared) || declared.IsEmpty()) return false;
  guid = declared;
  return true;
}

Ref<IQZInterfaceEditor> TQZInterfacePropertiesManager::CreateEditor(
    IUnknown* reference, const TGUID* guid, bool raiseErrors, TQZAccessModifiers visibilities) {
  auto fail = [&](OwnedException e) -> Ref<IQZInterfaceEditor> {
    if (raiseErrors) e->Raise();
    return nullptr;
  };
  TGUID chosen{};
  if (!guid) {
    if (!GetImplementedInterfaceGuid(reference, chosen))
      return fail(CreateSenderError(this, "Failed to find the implemented interface"));
  } else {
    chosen = *guid;
    if (!Supports(reference, chosen)) {
      OwnedException e = CreateIntfNotSupportedError(chosen);
      if (auto* qe = dynamic_cast<EQZException*>(e.get())) qe->SetSender(this);
      return fail(std::move(e));
    }
  }
  // The GUID text is only needed by the errors.
  auto guidText = [&] { return GuidToString(chosen); };
  TQZInterfaceInfoDef* def = fDefs.FindByGuid(chosen);
  if (!def)
    return fail(CreateSenderErrorFmt(this, "\"%s\" interface not found in metadata", {guidText()}));
  if (!visibilities.Contains(def->Visibility))
    return fail(CreateSenderErrorFmt(
        this, "Visibility of \"%s\" interface mismatches the required visibility", {guidText()}));
  return Ref<IQZInterfaceEditor>(Make<TQZInterfaceEditor>(def, reference));
}

Ref<IQZInterfaceEditor> TQZInterfacePropertiesManager::GetInterfaceEditor(
    IUnknown* reference, TQZAccessModifiers visibilities) {
  if (!reference) CreateSenderError(this, "Interface reference not initialized")->Raise();
  return CreateEditor(reference, nullptr, true, visibilities);
}

Ref<IQZInterfaceEditor> TQZInterfacePropertiesManager::GetInterfaceEditor(
    IUnknown* reference, const TGUID& guid, TQZAccessModifiers visibilities) {
  if (!reference) CreateSenderError(this, "Interface reference not initialized")->Raise();
  if (guid.IsEmpty())
    CreateSenderParamNotInitializedError(this, "AGuid", "GetInterfaceEditor")->Raise();
  return CreateEditor(reference, &guid, true, visibilities);
}

Ref<IQZInterfaceEditor> TQZInterfacePropertiesManager::TryGetInterfaceEditor(
    IUnknown* reference, TQZAccessModifiers visibilities) {
  if (!reference) return nullptr;
  return CreateEditor(reference, nullptr, false, visibilities);
}

Ref<IQZInterfaceEditor> TQZInterfacePropertiesManager::TryGetInterfaceEditor(
    IUnknown* reference, const TGUID& guid, TQZAccessModifiers visibilities) {
  if (!reference || guid.IsEmpty()) return nullptr;
  return CreateEditor(reference, &guid, false, visibilities);
}

// ---------------------------------------------------------------------------------------
// The process-wide manager.

namespace {
std::atomic<IQZInterfacePropManager*> gManager{nullptr};  // counted, published once
}  // namespace

Ref<IQZInterfacePropManager> InterfacePropManager() {
  IQZInterfacePropManager* m = gManager.load(std::memory_order_acquire);
  if (!m) CreateNamedNullReferenceError("InterfacePropManager")->Raise();
  return Ref<IQZInterfacePropManager>(m);
}

void CreateInterfacePropManager() {
  auto manager = Make<TQZInterfacePropertiesManager>();
  manager->LoadMetadata();
  Ref<IQZInterfacePropManager> intf(manager);
  IQZInterfacePropManager* expected = nullptr;
  IQZInterfacePropManager* raw = intf.get();
  if (gManager.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) intf.detach();
}

void FinalizeInterfacePropManager() noexcept {
  if (IQZInterfacePropManager* m = gManager.exchange(nullptr, std::memory_order_acq_rel))
    m->Release();
}

}  // namespace qz
