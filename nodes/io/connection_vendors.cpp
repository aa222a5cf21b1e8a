/*
 * Creates the connection objects of three connection kinds and enters their vendors in, or
 * withdraws them from, the shared connection-vendor list. The vendors' DoCreateInstance methods go
 * through one template that builds the object with the calling vendor attached and hands it out
 * under the requested interface. Registration publishes the connection classes before the vendors
 * that create them; finalization undoes the same steps in exactly the reverse order, on the same
 * three registration records.
 */
#include "nodes/io/connection_vendors.h"

#include "core/registry/registries.h"
#include "nodes/io/file_connection.h"
#include "nodes/io/rest_connection.h"
#include "nodes/io/xsd_files_connection.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gFileVendorReg;
TQZRegisteredSingletonRegistration gXSDFilesVendorReg;
TQZRegisteredSingletonRegistration gRESTVendorReg;

template <class TConnection>
Ref<IUnknown> CreateConnectionOf(IQZClassVendor* vendor, const TGUID& iid) {
  Ref<TConnection> c = Make<TConnection>(vendor);
  Ref<IUnknown> r;
  // An interface the object does not support gives an empty Ref instead of an exception; the local
  // c then drops the unused object on return.
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

}  // namespace

Ref<IUnknown> TQZFileConnectionVendor::DoCreateInstance(const TGUID& iid) {
  return CreateConnectionOf<TQZFileConnection>(static_cast<IQZFileConnectionVendor*>(this), iid);
}

Ref<IUnknown> TQZXSDFilesConnectionVendor::DoCreateInstance(const TGUID& iid) {
  return CreateConnectionOf<TQZXSDFilesConnection>(static_cast<IQZXSDFilesConnectionVendor*>(this),
                                                   iid);
}

Ref<IUnknown> TQZRESTClientConnectionVendor::DoCreateInstance(const TGUID& iid) {
  return CreateConnectionOf<TQZRESTClientConnection>(
      static_cast<IQZRESTClientConnectionVendor*>(this), iid);
}

void RegisterConnectionKinds() {
  RegisterFileConnection();
  RegisterXSDFilesConnection();
  RegisterRESTClientConnection();
  RegisterVendorClass<TQZFileConnectionVendor>(ConnectionVendors(), gFileVendorReg);
  RegisterVendorClass<TQZXSDFilesConnectionVendor>(ConnectionVendors(), gXSDFilesVendorReg);
  RegisterVendorClass<TQZRESTClientConnectionVendor>(ConnectionVendors(), gRESTVendorReg);
}

void FinalizeConnectionKinds() noexcept {
  auto withdraw = [](TQZBaseRegisteredVendorsList& list, TQZRegisteredSingletonRegistration& reg) {
    try {
      // A failed removal is swallowed so that this record is still finalized and the remaining
      // vendors are still withdrawn.
      list.RemoveRegistration(&reg);
    } catch (...) {
    }
    reg.Finalize();
  };
  withdraw(ConnectionVendors(), gRESTVendorReg);
  withdraw(ConnectionVendors(), gXSDFilesVendorReg);
  withdraw(ConnectionVendors(), gFileVendorReg);
  FinalizeRESTClientConnection();
  FinalizeXSDFilesConnection();
  FinalizeFileConnection();
}

}  // namespace qz
