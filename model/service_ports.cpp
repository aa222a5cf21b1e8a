#include "model/service_ports.h"

#include "core/base/interfaces.h"
#include "core/registry/scopes.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZComponentInputSocket

Ref<IQZModelComponent> TQZComponentInputSocket::get_Component() {
  std::lock_guard guard(fLock);
  return fComponent;
}

TQZModelSocketConfigState TQZComponentInputSocket::GetConfigState() {
  std::lock_guard guard(fLock);
  return fComponent ? TQZModelSocketConfigState::Configured
                    : TQZModelSocketConfigState::NotConfigured;
}

void TQZComponentInputSocket::SetInputInternal(IUnknown* AInput) {
  Ref<IQZModelComponent> component =
      AInput ? QueryInterfaceOrRaise<IQZModelComponent>(AInput) : nullptr;
  std::lock_guard guard(fLock);
  fComponent = std::move(component);
}

void TQZComponentInputSocket::DoDispose() {
  {
    std::lock_guard guard(fLock);
    fComponent.reset();
  }
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZComponentOutputSocket

Ref<IQZModelComponent> TQZComponentOutputSocket::get_Component() {
  Ref<IQZInterfacesScope> scope = get_Scope();
  if (!scope) return nullptr;
  Ref<IUnknown> found;
  if (!scope->FindObject(IQZModelComponent::IID, found)) return nullptr;
  return found.As<IQZModelComponent>();
}

Ref<IUnknown> TQZComponentOutputSocket::get_Output() {
  Ref<IQZModelComponent> c = get_Component();
  return c ? Ref<IUnknown>(static_cast<IUnknown*>(c.get())) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Registration

namespace {

template <class T>
void RegisterVendor(TQZRegisteredVendorsList& list) {
  static TQZRegisteredSingletonRegistration reg;
  RegisterVendorClass<T>(list, reg);
}

}  // namespace

void RegisterServiceSockets() {
  RegisterVendor<TQZSynchronizationInputSocketDefVendor>(ModelInputSocketDefVendors());
  RegisterVendor<TQZSynchronizationOutputSocketDefVendor>(ModelOutputSocketDefVendors());
  RegisterVendor<TQZComponentInputSocketDefVendor>(ModelInputSocketDefVendors());
  RegisterVendor<TQZComponentOutputSocketDefVendor>(ModelOutputSocketDefVendors());
  RegisterVendor<TQZDependentNodeInputSocketDefVendor>(ModelInputSocketDefVendors());
  RegisterVendor<TQZDependentNodeOutputSocketDefVendor>(ModelOutputSocketDefVendors());
  RegisterVendor<TQZSynchronizationInputSocketVendor>(ModelInputSocketVendors());
  RegisterVendor<TQZSynchronizationOutputSocketVendor>(ModelOutputSocketVendors());
  RegisterVendor<TQZComponentInputSocketVendor>(ModelInputSocketVendors());
  RegisterVendor<TQZComponentOutputSocketVendor>(ModelOutputSocketVendors());
  RegisterVendor<TQZDependentNodeInputSocketVendor>(ModelInputSocketVendors());
  RegisterVendor<TQZDependentNodeOutputSocketVendor>(ModelOutputSocketVendors());
}

}  // namespace qz
