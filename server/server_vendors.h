// The node kinds the server offers: the process-wide vendor registrations of the node model,
// the kinds made from them, and the one locator through which the server's scope and every
// vendor reach the vendor locators.
//
//     PrepareServerVendors(beta);                  // at each server's construction
//     scope->Add(ServerVendorLocators().get());     // IQZModelComponentVendorsLocator & co.
//     for (const TGUID& guid : ConfigurableComponentGuids(scope)) items->AddComponent(guid);
#pragma once

#include <vector>

#include "core/base/interfaces.h"
#include "core/registry/locators.h"
#include "core/registry/scopes.h"

namespace qz {

struct IQZBetaTestingService;

// Derives, once for every kind registered so far (a kind already derived is skipped, so a
// second server or a module registered later is served too): a common component vendor for
// each engine vendor the beta switches list, a connection component vendor for each connection
// kind, and the output port definition and port vendors the connection kinds name.
void PrepareServerVendors(IQZBetaTestingService* beta);

// The process-wide locator that answers every vendor locator of the node model and the
// extension vendors' locator under their interfaces, and the vendor groups under
// IQZVendorGroupsLocator. The registered locators' own
// scopes are its children, so a vendor finds its fellow locators through its scope chain.
// Built on the first call.
Ref<TQZQueryInterfacesLocator> ServerVendorLocators();
// Releases the locator (module finalisation).
void FinalizeServerVendors() noexcept;

// The GUIDs of the component vendors of the scope's IQZModelComponentVendorsLocator, in its
// order, that are configurable: the vendor answers IQZComponentConfigurable, or, for a common
// component vendor, its engine vendor does.
std::vector<TGUID> ConfigurableComponentGuids(TQZInterfacesScope* scope);

}  // namespace qz
