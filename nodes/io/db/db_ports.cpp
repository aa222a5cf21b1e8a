/*
 * Pairs each vendor list with one file-scope registration object, passed in on registering and
 * again, by address, on withdrawal, port vendor first.
 */
#include "nodes/io/db/db_ports.h"

#include "model/vendors/model_vendors.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gDefVendorReg;
TQZRegisteredSingletonRegistration gPortVendorReg;

}  // namespace

void RegisterDatabaseConnectionSockets() {
  RegisterVendorClass<TQZDBConnectionInputSocketDefVendor>(ModelInputSocketDefVendors(),
                                                           gDefVendorReg);
  RegisterVendorClass<TQZDBConnectionInputSocketVendor>(ModelInputSocketVendors(), gPortVendorReg);
}

void FinalizeDatabaseConnectionSockets() noexcept {
  auto withdraw = [](TQZRegisteredVendorsList& list, TQZRegisteredSingletonRegistration& reg) {
    // An exception leaving this noexcept function would terminate the process; catching it here
    // also lets Finalize and the second list still run.
    try {
      list.RemoveRegistration(&reg);
    } catch (...) {
    }
    reg.Finalize();
  };
  withdraw(ModelInputSocketVendors(), gPortVendorReg);
  withdraw(ModelInputSocketDefVendors(), gDefVendorReg);
}

}  // namespace qz
