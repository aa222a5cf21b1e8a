/*
 * Fills the process-wide vendor locators of the node model and joins them in one locator for a
 * server's scope. PrepareServerVendors derives component vendors from the engine and connection
 * vendors registered so far. ServerVendorLocators builds the joint locator on first use and hands
 * out the same one until FinalizeServerVendors drops it; these three share gVendorsLock.
 * ConfigurableComponentGuids works without that lock, on the locator that the given scope finds.
 */
#include "server/server_vendors.h"

#include <mutex>

#include "config/component_settings.h"
#include "core/platform/beta_features.h"
#include "core/registry/vendors.h"
#include "data/extensions/extensions.h"
#include "model/constraints/constraints.h"
#include "model/couplers/coupler_defs.h"
#include "model/couplers/couplers.h"
#include "model/ports/connection_ports.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"
#include "model/vendors/common_component_vendor.h"
#include "model/vendors/connection_component_vendor.h"
#include "model/vendors/model_vendors.h"
#include "model/vendors/vendor_groups.h"

namespace qz {

namespace {

// Held through the whole of PrepareServerVendors as well: RegisterNewIn tests a GUID and registers
// it in two steps, so two servers constructed at once could otherwise both find the same GUID
// free.
std::mutex gVendorsLock;
Ref<TQZQueryInterfacesLocator> gLocators;  // under gVendorsLock

// The callback of the derivations: a kind derived before (by an earlier server) is skipped.
TQZVendorCallback RegisterNewIn(TQZVendorsLocator* locator) {
  // The lambda keeps a bare pointer, so the locator has to outlive the callback.
  return [locator](const TGUID& guid, IUnknown* vendor) {
    if (!locator->Exist(guid)) RegisterVendorInLocator(locator, guid, vendor);
  };
}

template <Interface I>
void RegisterLocator(TQZQueryInterfacesLocator* target, const Ref<I>& locator) {
  target->RegisterEx(I::IID, static_cast<IUnknown*>(locator.get()), false, true);
}

}  // namespace

void PrepareServerVendors(IQZBetaTestingService* beta) {
  std::lock_guard guard(gVendorsLock);
  TQZVendorsLocator* components = ModelComponentVendors().GetLocator();
  EnumerateCommonComponentVendors(ModelComponentEngineVendors().GetLocator(),
                                  RegisterNewIn(components), beta);
  EnumerateConnectionComponentVendors(ConnectionVendors().GetLocator(), RegisterNewIn(components),
                                      beta);
  RegisterConnectionOutputSockets();
}

Ref<TQZQueryInterfacesLocator> ServerVendorLocators() {
  std::lock_guard guard(gVendorsLock);
  if (gLocators) return gLocators;
  Ref<TQZQueryInterfacesLocator> l = Make<TQZQueryInterfacesLocator>(true);
  // A failure halfway empties the unfinished locator before the error goes on. gLocators is set
  // only after the last registration, so the next call starts anew instead of finding half a set.
  try {
    RegisterLocator(l.get(), ModelComponentVendorsLocator());
    RegisterLocator(l.get(), ModelComponentEngineVendorsLocator());
    RegisterLocator(l.get(), ModelComponentVendorGroupsLocator());
    RegisterLocator(l.get(), ConnectionVendorsLocator());
    RegisterLocator(l.get(), ConnectionVendorGroupsLocator());
    RegisterLocator(l.get(), ModelInputSocketVendorsLocator());
    RegisterLocator(l.get(), ModelInputSocketDefVendorsLocator());
    RegisterLocator(l.get(), ModelInputSocketMappingVendorsLocator());
    RegisterLocator(l.get(), ModelOutputSocketVendorsLocator());
    RegisterLocator(l.get(), ModelOutputSocketDefVendorsLocator());
    RegisterLocator(l.get(), ModelOutputSocketMappingVendorsLocator());
    RegisterLocator(l.get(), ModelSocketConstraintDefVendorsLocator());
    RegisterLocator(l.get(), ModelSocketConstraintVendorsLocator());
    RegisterLocator(l.get(), ModelSocketConstraintMappingVendorsLocator());
    RegisterLocator(l.get(), ModelInsideInputSocketDefMappingLocator());
    RegisterLocator(l.get(), ModelOutsideInputSocketDefMappingLocator());
    RegisterLocator(l.get(), ModelInsideOutputSocketDefMappingLocator());
    RegisterLocator(l.get(), ModelOutsideOutputSocketDefMappingLocator());
    RegisterLocator(l.get(), ModelElementCouplerDefVendorsLocator());
    RegisterLocator(l.get(), ModelElementCouplerVendorsLocator());
    RegisterLocator(l.get(), ModelElementCouplerMappingVendorsLocator());
    RegisterLocator(l.get(), ExtensionVendorsLocator());
    RegisterLocator(l.get(), CreateJoinedVendorGroupsLocator());
  } catch (...) {
    l->ClearAndResetContexts();
    throw;
  }
  gLocators = l;
  return l;
}

void FinalizeServerVendors() noexcept {
  Ref<TQZQueryInterfacesLocator> l;
  {
    // The pointer is taken out under the lock and the locator cleared after it. A later call of
    // ServerVendorLocators finds gLocators empty and builds a new one.
    std::lock_guard guard(gVendorsLock);
    l = std::move(gLocators);
  }
  if (l) l->ClearAndResetContexts();
}

std::vector<TGUID> ConfigurableComponentGuids(TQZInterfacesScope* scope) {
  std::vector<TGUID> guids;
  Ref<IQZModelComponentVendorsLocator> locator;
  if (!ScopeFindObject(scope, locator)) return guids;
  Ref<IQZEnumerator> e = QueryInterfaceOrRaise<IQZEnumerable>(locator)->GetEnumerator();
  while (e->MoveNext()) {
    Ref<IUnknown> vendor = e->get_Current();
    bool configurable = static_cast<bool>(vendor.As<IQZComponentConfigurable>());
    // The engine vendor is asked only when the vendor itself does not answer. A vendor that is
    // neither configurable nor a common one, or a common one without an engine vendor, is left
    // out.
    if (!configurable)
      if (Ref<IQZModelCommonComponentVendor> common = vendor.As<IQZModelCommonComponentVendor>())
        if (Ref<IQZModelComponentEngineVendor> engine = common->get_EngineVendor())
          configurable = static_cast<bool>(engine.As<IQZComponentConfigurable>());
    if (configurable) guids.push_back(QueryInterfaceOrRaise<IQZVendorInfo>(vendor)->get_Guid());
  }
  return guids;
}

}  // namespace qz
