#include "nodes/io/db/db_connection.h"

#include <gtest/gtest.h>

#include "model/vendor_groups.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/config_text.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

Ref<IQZConnectionVendor> SQLiteVendor() {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(IQZSQLiteUniDACDBConnectionVendor::IID, vendor);
  return vendor;
}

TEST(DBConnection, SQLiteKindIsRegisteredInTheDatabasesGroup) {
  Ref<IQZConnectionVendor> vendor = SQLiteVendor();
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "SQLite");
  EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(), "SQLite DB");
  EXPECT_TRUE(vendor->SupportExport());
  auto* grouped = dynamic_cast<TQZGroupedClassVendor*>(vendor.get());
  ASSERT_TRUE(grouped);
  std::vector<const TQZTypeInfo*> groups;
  grouped->GetGroupTypes(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->Guid, IQZDatabaseConnectionVendorGroup::IID);
  EXPECT_EQ(vendor->get_ModelComponentVendorInfo().As<IQZInterfaceInfo>()->get_Guid(),
            IQZSQLiteUniDACDBConnectionComponentVendor::IID);
  EXPECT_TRUE(vendor.As<IQZUniDACDBConnectionVendor>());
  Ref<IQZDBConnection> c =
      vendor.As<IQZDBConnectionVendor>()->GetDBConnectionFactory()->CreateDBConnection();
  ASSERT_TRUE(c);
  auto* db = dynamic_cast<TQZSQLiteDBConnection*>(c.get());
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Database().ServerType(), dstSQLite);
}

TEST(DBConnection, SettingsUnderDatabaseWithoutThePasswordUnderThePrompt) {
  testing::TTempFolder folder;
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  auto* db = dynamic_cast<TQZSQLiteDBConnection*>(c.get());
  db->SQLite().SetDatabasePath("data.db");
  db->SQLite().SetEncrypted(true);
  db->SQLite().SetCreateDBIfNotExists(true);
  db->SQLite().SetPassword("secret");
  db->SQLite().SetLoginPrompt(true);
  std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
  EXPECT_NE(xml.find("<Database DatabasePath=\"data.db\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("PSW"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("secret"), std::string::npos) << xml;

  Ref<IQZConnection> back = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
  auto* loaded = dynamic_cast<TQZSQLiteDBConnection*>(back.get());
  EXPECT_EQ(loaded->SQLite().DatabasePath(), "data.db");
  EXPECT_TRUE(loaded->SQLite().Encrypted());
  EXPECT_TRUE(loaded->SQLite().LoginPrompt());
}

TEST(DBConnection, VerifyReportsThePathError) {
  Ref<IQZConnection> c = SQLiteVendor()->GetConnectionFactory()->CreateConnection();
  auto* db = dynamic_cast<TQZSQLiteDBConnection*>(c.get());
  try {
    c.As<IQZConnectionConfigurator>()->Verify();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("Empty connection string"), std::string::npos) << e.what();
  }
  db->SQLite().SetDatabasePath("a;b.db");
  try {
    c.As<IQZConnectionConfigurator>()->TestConnection();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(
        std::string(e.what()).find(
            "File name is incorrectly specified, the following characters are prohibited: ; ' \""),
        std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace qz
