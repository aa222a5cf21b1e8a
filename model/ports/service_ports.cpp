/*
 * Gives component ports their behaviour and enters the vendors of all service ports in the shared
 * lists. The input side stores the linked component under a lock and derives its configuration
 * state from it, while the output side stores nothing and looks its component up through its scope
 * on each request. Registration and withdrawal share two arrays of slots in which even indexes are
 * inputs and odd ones outputs, so both functions must keep the same order.
 */
#include "model/ports/service_ports.h"

#include "core/base/interfaces.h"
#include "core/registry/scopes.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZComponentInputSocket

Ref<IQZModelComponent> TQZComponentInputSocket::get_Component() {
  // The reference is copied under the lock, so the caller's component stays valid if the port is
  // relinked meanwhile.
  std::lock_guard guard(fLock);
  return fComponent;
}

TQZModelSocketConfigState TQZComponentInputSocket::GetConfigState() {
  std::lock_guard guard(fLock);
  return fComponent ? TQZModelSocketConfigState::Configured
                    : TQZModelSocketConfigState::NotConfigured;
}

void TQZComponentInputSocket::SetInputInternal(IUnknown* AInput) {
  // Queried before anything is stored: if the object is no component the call raises, and the
  // previous component is kept.
  Ref<IQZModelComponent> component =
      AInput ? QueryInterfaceOrRaise<IQZModelComponent>(AInput) : nullptr;
  std::lock_guard guard(fLock);
  fComponent = std::move(component);
}

void TQZComponentInputSocket::DoDispose() {
  {
    // The lock ends with this block. std::mutex cannot be taken twice by one thread, so the
    // inherited disposal must not run while it is held.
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
  // A node's service port: the node's component (the node's scope holds the node, not the
  // component, which lives in a child scope of it).
  Ref<IUnknown> found;
  // When a node is found its answer is final, even if null; the direct component lookup below
  // serves scopes without a node.
  if (scope->FindObject(IQZModelNode::IID, found))
    if (Ref<IQZModelNode> node = found.As<IQZModelNode>()) return node->get_Component();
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

// Synchronization, component and dependent-node: input then output, definition vendors first.
TQZRegisteredSingletonRegistration gDefRegs[6];
// The lists are handed the addresses of these slots again at withdrawal, so they need static
// storage.
TQZRegisteredSingletonRegistration gPortRegs[6];

}  // namespace

void RegisterServiceSockets() {
  // Definition vendors go in first, because each port vendor serves one of them.
  TQZRegisteredVendorsList& inDefs = ModelInputSocketDefVendors();
  TQZRegisteredVendorsList& outDefs = ModelOutputSocketDefVendors();
  RegisterVendorClass<TQZSynchronizationInputSocketDefVendor>(inDefs, gDefRegs[0]);
  RegisterVendorClass<TQZSynchronizationOutputSocketDefVendor>(outDefs, gDefRegs[1]);
  RegisterVendorClass<TQZComponentInputSocketDefVendor>(inDefs, gDefRegs[2]);
  RegisterVendorClass<TQZComponentOutputSocketDefVendor>(outDefs, gDefRegs[3]);
  RegisterVendorClass<TQZDependentNodeInputSocketDefVendor>(inDefs, gDefRegs[4]);
  RegisterVendorClass<TQZDependentNodeOutputSocketDefVendor>(outDefs, gDefRegs[5]);
  TQZRegisteredVendorsList& inPorts = ModelInputSocketVendors();
  TQZRegisteredVendorsList& outPorts = ModelOutputSocketVendors();
  RegisterVendorClass<TQZSynchronizationInputSocketVendor>(inPorts, gPortRegs[0]);
  RegisterVendorClass<TQZSynchronizationOutputSocketVendor>(outPorts, gPortRegs[1]);
  RegisterVendorClass<TQZComponentInputSocketVendor>(inPorts, gPortRegs[2]);
  RegisterVendorClass<TQZComponentOutputSocketVendor>(outPorts, gPortRegs[3]);
  RegisterVendorClass<TQZDependentNodeInputSocketVendor>(inPorts, gPortRegs[4]);
  RegisterVendorClass<TQZDependentNodeOutputSocketVendor>(outPorts, gPortRegs[5]);
}

// Undoes registration with the port vendors first, then the definitions they serve.
void FinalizeServiceSockets() noexcept {
  auto withdraw = [](TQZRegisteredVendorsList& list, TQZRegisteredSingletonRegistration& reg) {
    try {
      // A failed removal is swallowed so that Finalize still runs for this slot and the loop
      // reaches the rest.
      list.RemoveRegistration(&reg);
    } catch (...) {
    }
    reg.Finalize();
  };
  for (int i = 0; i < 6; ++i) {
    // For example, slot 3 is odd, so the component output vendor is taken from the output list.
    withdraw(i % 2 == 0 ? ModelInputSocketVendors() : ModelOutputSocketVendors(), gPortRegs[i]);
  }
  for (int i = 0; i < 6; ++i) {
    withdraw(i % 2 == 0 ? ModelInputSocketDefVendors() : ModelOutputSocketDefVendors(),
             gDefRegs[i]);
  }
}

}  // namespace qz
