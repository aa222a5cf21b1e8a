// The vendors of the connection kinds of this library: registered singletons of the
// connection-vendor base (model/vendors/model_vendors.h) that name the kind, place it in a palette
// group and create its connection objects (with themselves as the connection's vendor).
// Connection nodes find a vendor by its GUID through the connection-vendor locator.
//
//   kind        vendor interface               caption               group
//   files       IQZFileConnectionVendor        "Files"               file databases
//   XSD files   IQZXSDFilesConnectionVendor    "Set of XSD Schemas"  warehouses
//   REST        IQZRESTClientConnectionVendor  "REST Service"        web servers
#pragma once

#include "model/model_intf_forward.h"
#include "model/vendors/model_vendors.h"
#include "nodes/io/connections_intf.h"

namespace qz {

// Vendor of the file kind and its own connection factory: GetFileConnectionFactory returns this
// same object under its factory interface, so there is no separate factory to create or keep in
// step.
class TQZFileConnectionVendor
    : public TQZImplementsForwarding<TQZConnectionVendor,
                                     TQZForwards<IQZConnectionVendor, IQZConnectionFactory>,
                                     IQZFileConnectionVendor, IQZFileConnectionFactory> {
  QZ_CLASS(TQZFileConnectionVendor, TQZConnectionVendor)

 public:
  Ref<IQZFileConnectionFactory> GetFileConnectionFactory() override {
    return Ref<IQZFileConnectionFactory>(static_cast<IQZFileConnectionFactory*>(this));
  }
  // Asks for the object under the typed interface; an object that does not answer it comes out of
  // DoCreateInstance as an empty Ref.
  Ref<IQZFileConnection> CreateFileConnection() override {
    return CreateInstanceOf<IQZFileConnection>();
  }

  // The type overrides here name interfaces of one kind: the vendor, the connection it creates,
  // its model component vendor and its output socket vendor. They have to change together, or the
  // kind would be tied to another kind's parts.
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZFileConnectionVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZFileConnection>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZFileConnectionComponentVendor>();
  }
  const TQZTypeInfo* OutputSocketDefVendorType() const override {
    return TypeInfoOf<IQZFileConnectionOutputSocketDefVendor>();
  }
  // The test compares the caption and the description word for word, so new wording here needs the
  // same change there.
  std::string GetCaption() override { return "Files"; }
  std::string GetDescription() override { return "Folder with files"; }
  // Appends to the caller's vector and leaves earlier entries alone. The test expects exactly one
  // group from an empty vector.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZFileDatabaseConnectionVendorGroup>());
  }
  // Defined in the source file, so that this header needs just the connection interfaces and not
  // the class that implements them.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Vendor of the XSD kind, built like the file vendor: one object serves as vendor and factory, and
// its connections are made in DoCreateInstance with this vendor attached.
class TQZXSDFilesConnectionVendor
    : public TQZImplementsForwarding<TQZConnectionVendor,
                                     TQZForwards<IQZConnectionVendor, IQZConnectionFactory>,
                                     IQZXSDFilesConnectionVendor, IQZXSDFilesConnectionFactory> {
  QZ_CLASS(TQZXSDFilesConnectionVendor, TQZConnectionVendor)

 public:
  Ref<IQZXSDFilesConnectionFactory> GetXSDFilesConnectionFactory() override {
    return Ref<IQZXSDFilesConnectionFactory>(static_cast<IQZXSDFilesConnectionFactory*>(this));
  }
  // The connection made here also has to answer IQZXSDConnection, which the test asks of it after
  // the typed call.
  Ref<IQZXSDFilesConnection> CreateXSDFilesConnection() override {
    return CreateInstanceOf<IQZXSDFilesConnection>();
  }

  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZXSDFilesConnectionVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZXSDFilesConnection>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZXSDFilesConnectionComponentVendor>();
  }
  const TQZTypeInfo* OutputSocketDefVendorType() const override {
    return TypeInfoOf<IQZXSDFilesConnectionOutputSocketDefVendor>();
  }
  std::string GetCaption() override { return "Set of XSD Schemas"; }
  std::string GetDescription() override {
    return "Connector to the set of XSD schemas located in the file storage";
  }
  // The group is the warehouse one although the schemas lie in file storage, so this kind is not
  // grouped with the file kind.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZWareHouseConnectionVendorGroup>());
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Vendor of the REST kind, following the same pattern as the two above. A further kind needs such
// a class, a registration record, and a line in both the registering and the finalizing function.
class TQZRESTClientConnectionVendor
    : public TQZImplementsForwarding<
          TQZConnectionVendor, TQZForwards<IQZConnectionVendor, IQZConnectionFactory>,
          IQZRESTClientConnectionVendor, IQZRESTClientConnectionFactory> {
  QZ_CLASS(TQZRESTClientConnectionVendor, TQZConnectionVendor)

 public:
  Ref<IQZRESTClientConnectionFactory> GetRESTClientConnectionFactory() override {
    return Ref<IQZRESTClientConnectionFactory>(static_cast<IQZRESTClientConnectionFactory*>(this));
  }
  // Typed shortcut for callers that hold the REST factory; the generic route in the test goes
  // through CreateConnection and then queries for this interface.
  Ref<IQZRESTClientConnection> CreateRESTClientConnection() override {
    return CreateInstanceOf<IQZRESTClientConnection>();
  }

  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZRESTClientConnectionVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZRESTClientConnection>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZRESTClientConnectionComponentVendor>();
  }
  const TQZTypeInfo* OutputSocketDefVendorType() const override {
    return TypeInfoOf<IQZRESTClientConnectionOutputSocketDefVendor>();
  }
  std::string GetCaption() override { return "REST Service"; }
  std::string GetDescription() override { return "Connector to GET/POST web service"; }
  // Names the web server group by its interface type; the test identifies it by the GUID in that
  // type record.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZWebServerConnectionVendorGroup>());
  }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// The connection kinds: the published classes and the vendors in the connection-vendor list.
void RegisterConnectionKinds();
// Undoes RegisterConnectionKinds, vendors first and classes after them, so that no listed vendor
// refers to a class already withdrawn. Failures while removing a vendor are swallowed; an
// exception from a later step would end the process, as the function is noexcept.
void FinalizeConnectionKinds() noexcept;

}  // namespace qz
