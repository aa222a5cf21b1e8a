/*
 * Checks that the three connection kinds can be found in the connection-vendor list and that they
 * produce usable connections. A table holds the expected GUIDs and texts of each kind, and one
 * loop takes its rows through lookup, texts, group and creation. After the loop the typed
 * factories of the file and XSD kinds are called directly. Nothing here registers the vendors, so
 * they have to be in the list before the test runs.
 */
#include "nodes/io/connection_vendors.h"

#include <gtest/gtest.h>

#include "model/vendors/connection_component_vendor.h"
#include "model/vendors/vendor_groups.h"

namespace qz {
namespace {

struct TKind {
  TGUID Vendor;
  const char* Caption;
  const char* Description;
  TGUID Group;
  TGUID Object;
};

TEST(ConnectionVendors, EachKindIsRegisteredAndMakesItsConnections) {
  const TKind kinds[] = {
      {IQZFileConnectionVendor::IID, "Files", "Folder with files",
       IQZFileDatabaseConnectionVendorGroup::IID, IQZFileConnection::IID},
      {IQZXSDFilesConnectionVendor::IID, "Set of XSD Schemas",
       "Connector to the set of XSD schemas located in the file storage",
       IQZWareHouseConnectionVendorGroup::IID, IQZXSDFilesConnection::IID},
      {IQZRESTClientConnectionVendor::IID, "REST Service", "Connector to GET/POST web service",
       IQZWebServerConnectionVendorGroup::IID, IQZRESTClientConnection::IID},
  };
  for (const TKind& k : kinds) {
    Ref<IQZConnectionVendor> vendor;
    // An assertion that ends the test, since the lines below dereference the vendor.
    ASSERT_TRUE(ConnectionVendorsLocator()->FindObject(k.Vendor, vendor)) << k.Caption;
    EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), k.Caption);
    EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(), k.Description);
    // The group the kind names (the server joins it with the groups locator at start-up).
    auto* grouped = dynamic_cast<TQZGroupedClassVendor*>(vendor.get());
    // The group is read through the implementation class, hence the dynamic_cast, which gives null
    // for a vendor not derived from it.
    ASSERT_TRUE(grouped);
    std::vector<const TQZTypeInfo*> groups;
    grouped->GetGroupTypes(groups);
    // Has to hold before groups[0] is read below.
    ASSERT_EQ(groups.size(), 1u) << k.Caption;
    EXPECT_EQ(groups[0]->Guid, k.Group) << k.Caption;

    // The factory is the vendor; the connection answers the vendor that made it.
    Ref<IQZConnection> connection = vendor->GetConnectionFactory()->CreateConnection();
    ASSERT_TRUE(connection) << k.Caption;
    Ref<IUnknown> typed;
    EXPECT_EQ(connection->QueryInterface(k.Object, typed.put_void()), S_OK) << k.Caption;
    Ref<IQZClassVendorObject> made = connection.As<IQZClassVendorObject>();
    ASSERT_TRUE(made);
    // Compares object identity and not the two pointers: they have different interface types, and
    // one object can have a different address under each.
    EXPECT_TRUE(SameInterfaceInstance(made->get_Vendor().get(), vendor.get())) << k.Caption;
    EXPECT_TRUE(connection.As<IQZConnectionConfigurator>());
  }
  Ref<IQZConnectionVendor> files;
  ConnectionVendorsLocator()->GetObject(IQZFileConnectionVendor::IID, files);
  Ref<IQZFileConnection> file =
      files.As<IQZFileConnectionVendor>()->GetFileConnectionFactory()->CreateFileConnection();
  EXPECT_TRUE(file);
  Ref<IQZConnectionVendor> xsd;
  ConnectionVendorsLocator()->GetObject(IQZXSDFilesConnectionVendor::IID, xsd);
  // Goes beyond the table, which checks the connection's own interface: an XSD connection must
  // answer the general XSD interface too.
  EXPECT_TRUE(xsd.As<IQZXSDFilesConnectionVendor>()
                  ->GetXSDFilesConnectionFactory()
                  ->CreateXSDFilesConnection()
                  .As<IQZXSDConnection>());
}

}  // namespace
}  // namespace qz
