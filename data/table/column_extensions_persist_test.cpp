// Column definitions store their extension lists through a file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/errors/queued_exceptions.h"
#include "core/threads/execution_context.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/table/column_defs.h"
#include "data/table/testing/column_defs_file.h"

namespace qz {
namespace {

using ::testing::HasSubstr;

class ColumnExtensionsPersistTest : public ::testing::Test {
 protected:
  // The vendors are registered once for the suite and stay so across its tests, because saving and
  // loading extensions both depend on them. Resetting the pointer after the delete leaves nothing
  // dangling if the suite is repeated in the same process.
  static void SetUpTestSuite() { sVendors = new testing::TTestExtensionVendorsRegistration(); }
  static void TearDownTestSuite() {
    delete sVendors;
    sVendors = nullptr;
  }
  std::string File() const { return fFile.Path(); }
  void Save(TQZColumnDefs* defs) { fFile.Save(defs); }
  void Load(TQZColumnDefs* defs) { fFile.Load(defs); }
  std::string FileText() const { return fFile.Text(); }

  static inline testing::TTestExtensionVendorsRegistration* sVendors = nullptr;
  testing::TColumnDefsFile fFile;
};

TEST_F(ColumnExtensionsPersistTest, UserAddedExtensionComesBackWithTheColumn) {
  Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> amount = defs->AddColumnDef();
  amount->set_Name("Amount");
  defs->AddColumnDef()->set_Name("Plain");
  Ref<IQZExtensionsEx> list = amount->get_Extensions().As<IQZExtensionsEx>();
  ASSERT_TRUE(list);
  // AddByGuid returns an interface, so the implementing object is fetched to reach its Note field.
  // The dynamic_cast gives null for another class, which the assertion catches before the field is
  // used.
  auto* settings = dynamic_cast<testing::TTestSettingsExtension*>(
      InterfaceToObject(list->AddByGuid(testing::IQZTestSettingsVendor::IID).get()));
  ASSERT_NE(settings, nullptr);
  settings->Note = "added by the user";
  Save(defs.get());
  const std::string text = FileText();
  EXPECT_THAT(text, HasSubstr("<Extensions>")) << text;
  // A column without extensions writes no element.
  EXPECT_EQ(text.find("<Extensions>"), text.rfind("<Extensions>")) << text;

  Owned<TQZColumnDefs> loaded = NewOwned<TQZColumnDefs>();
  Load(loaded.get());
  ASSERT_EQ(loaded->GetCount(), 2);
  Ref<IQZExtensions> back = loaded->ColumnDefAt(0)->get_Extensions();
  ASSERT_EQ(back->get_Count(), 1);
  auto* restored =
      dynamic_cast<testing::TTestSettingsExtension*>(InterfaceToObject(back->ExtensionAt(0).get()));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->Note, "added by the user");
  // The restored extension must belong to the newly loaded column, not the saved one. Both sides
  // are compared as IUnknown, the interface that stands for an object's identity.
  EXPECT_EQ(restored->GetOwnerValue().get(), loaded->ColumnDefAt(0).As<IUnknown>().get());
  EXPECT_EQ(loaded->ColumnDefAt(1)->get_Extensions()->get_Count(), 0);
}

// A file naming a vendor this installation does not know: the column loads without that
// extension and the warning names the vendor's GUID.
TEST_F(ColumnExtensionsPersistTest, UnknownVendorOnLoadIsReported) {
  Owned<TQZColumnDefs> defs = NewOwned<TQZColumnDefs>();
  Ref<IQZColumnDef> amount = defs->AddColumnDef();
  amount->get_Extensions().As<IQZExtensionsEx>()->AddByGuid(testing::IQZTestSettingsVendor::IID);
  Save(defs.get());
  {
    // Another installation: the settings vendor is not registered there.
    std::string text = FileText();
    const std::string known = "b5d3f0a2-6e41-4c8d-9a7b-2f1e0c3d4a51";
    // Only the last two digits change, from 51 to ff, so the GUID stays well formed but matches no
    // registered vendor. If the file did not contain the known GUID, replace would throw
    // out_of_range and the test would fail instead of passing unchanged text.
    text.replace(text.find(known), known.size(), "b5d3f0a2-6e41-4c8d-9a7b-2f1e0c3d4aff");
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before Load opens the file.
    std::ofstream(File(), std::ios::binary | std::ios::trunc) << text;
  }
  Owned<TQZColumnDefs> loaded = NewOwned<TQZColumnDefs>();
  std::string reported;
  try {
    // With qeaRaise, what was queued during the load is raised as one exception after it. If
    // nothing is raised, reported stays empty and the check below fails.
    RunQueued(qeaRaise, "", [&] { Load(loaded.get()); });
  } catch (const Exception& e) {
    reported = e.Message();
  }
  EXPECT_THAT(reported, HasSubstr("Extension not loaded as {B5D3F0A2-6E41-4C8D-9A7B-2F1E0C3D4AFF} "
                                  "extension vendor not found"));
  // The column is present despite the exception, so the report did not cut the load short.
  ASSERT_EQ(loaded->GetCount(), 1);
  EXPECT_EQ(loaded->ColumnDefAt(0)->get_Extensions()->get_Count(), 0);
}

}  // namespace
}  // namespace qz
