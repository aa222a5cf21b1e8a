// The scopes of a test's objects chained as the processing server chains them: a root scope
// holding the node model's process-wide locators under their locator interfaces, which the
// vendors of the registration lists a test serves (and so the definitions that take a
// vendor's scope as their context) and the objects it places (ports, owners) reach through
// their scope chain.
//
//     TModelRootScope root;                      // for the time of one test
//     root.Serve(ModelInputSocketDefVendors());  // definitions find the constraint locators
//     root.Place(port->get_Scope().get());       // the port finds the constraint mapping
#pragma once

#include <vector>

#include "core/base/object.h"
#include "core/registry/scopes.h"
#include "core/registry/vendors.h"
#include "model/constraints/constraints.h"
#include "model/couplers/coupler_defs.h"
#include "model/couplers/couplers.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"
#include "model/vendors/model_vendors.h"
#include "model/vendors/vendor_groups.h"

namespace qz::testing {

class TModelRootScope {
 public:
  TModelRootScope() {
    Hold(ModelComponentVendorsLocator());
    Hold(ModelComponentEngineVendorsLocator());
    Hold(ConnectionVendorsLocator());
    Hold(CreateJoinedVendorGroupsLocator());
    Hold(ModelInputSocketVendorsLocator());
    Hold(ModelOutputSocketVendorsLocator());
    Hold(ModelInputSocketMappingVendorsLocator());
    Hold(ModelOutputSocketMappingVendorsLocator());
    Hold(ModelInsideInputSocketDefMappingLocator());
    Hold(ModelOutsideInputSocketDefMappingLocator());
    Hold(ModelInsideOutputSocketDefMappingLocator());
    Hold(ModelOutsideOutputSocketDefMappingLocator());
    // After the mapping locators, whose interfaces inherit theirs: a scope answers with the
    // latest entry, so a request for the definition vendors locator finds this one.
    Hold(ModelInputSocketDefVendorsLocator());
    Hold(ModelOutputSocketDefVendorsLocator());
    Hold(ModelElementCouplerDefVendorsLocator());
    // The mapping before the coupler vendors locator, whose interface it inherits: a request
    // for the coupler vendors locator finds that one.
    Hold(ModelElementCouplerMappingVendorsLocator());
    Hold(ModelElementCouplerVendorsLocator());
    Hold(ModelSocketConstraintDefVendorsLocator());
    Hold(ModelSocketConstraintVendorsLocator());
    Hold(ModelSocketConstraintMappingVendorsLocator());
    std::vector<IUnknown*> intfs;
    for (const Ref<IUnknown>& l : fLocators) intfs.push_back(l.get());
    fRoot.reset(TQZInterfacesScope::CreateWithInterfaces(nullptr, intfs));
  }
  ~TModelRootScope() {
    for (TQZInterfacesScope* scope : fServed)
      for (const Ref<IUnknown>& l : fLocators) scope->Remove(l.get());
  }
  TModelRootScope(const TModelRootScope&) = delete;
  TModelRootScope& operator=(const TModelRootScope&) = delete;

  TQZInterfacesScope* Root() const noexcept { return fRoot.get(); }
  // Makes scope (parentless: a port's, a test owner's) a child of the root.
  void Place(IQZInterfacesScope* scope) { InitializeChildScope(fRoot.get(), scope); }
  // Until the end of the test, the vendors of the list find the root's locators through the
  // scope of the list's locator (a process-wide list keeps its locator's place for good).
  void Serve(TQZBaseRegisteredVendorsList& list) {
    TQZInterfacesScope* scope = list.GetLocator()->Scope();
    for (const Ref<IUnknown>& l : fLocators) scope->Add(l.get());
    fServed.push_back(scope);
  }

 private:
  template <class I>
  void Hold(const Ref<I>& locator) {
    fLocators.emplace_back(static_cast<IUnknown*>(locator.get()));
  }

  std::vector<Ref<IUnknown>> fLocators;
  std::vector<TQZInterfacesScope*> fServed;
  // Last: ends before the locators it holds are released.
  Owned<TQZInterfacesScope> fRoot;
};

}  // namespace qz::testing
