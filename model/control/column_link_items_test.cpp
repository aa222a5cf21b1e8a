// Column link items (links resolved against the collection's data source, held weakly; the
// stored form) and free-standing column definitions (names, kinds, sizes, the weak owner and
// the reference that links hold).
#include "model/control/column_link_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "core/values/enum_registry.h"
#include "data/table/testing/test_tables.h"
#include "model/control/control_module.h"
#include "model/control/reference_links.h"

namespace qz {
namespace {

using testing::ErrorOf;

std::string SaveXml(IQZConfigPersistEx* persist) {
  return testing::SaveObjectXml("Items", persist);
}
void LoadXml(IQZConfigPersistEx* persist, std::string_view text) {
  testing::LoadObjectXml("Items", persist, text);
}

class ColumnLinkItems : public ::testing::Test {
 protected:
  void SetUp() override { RegisterModelControlModule(); }
  void TearDown() override { fMade.clear(); }
  TQZColumnInfoLinkItems* Items() {
    auto* items = New<TQZColumnInfoLinkItems>();
    fMade.emplace_back(items);
    return items;
  }
  std::vector<Owned<TQZObject>> fMade;
};

TEST_F(ColumnLinkItems, LinksResolveAgainstTheCurrentDataSource) {
  Owned<testing::TFixedInputTable> table = testing::MakeInputTable(2);
  TQZColumnInfoLinkItems* items = Items();
  TQZColumnInfoLinkItem* item = items->AddLinkItem();
  // Without a data source the name is kept and nothing resolves.
  item->Link()->set_Name("Name");
  EXPECT_FALSE(item->get_Link()->get_Column());
  EXPECT_EQ(item->get_Link()->get_Name(), "Name");
  const std::string xml = SaveXml(static_cast<IQZConfigPersistEx*>(items));
  EXPECT_NE(xml.find("Name=\"Name\""), std::string::npos) << xml;
  // With one, the link binds lazily; any type is accepted.
  items->SetDataSource(table.get());
  Ref<IQZColumnInfo> column = item->get_Link()->get_Column();
  ASSERT_TRUE(column);
  EXPECT_EQ(column->get_DataType(), dtString);
  // The stored form comes back and resolves once the data source is set.
  TQZColumnInfoLinkItems* loaded = Items();
  LoadXml(static_cast<IQZConfigPersistEx*>(loaded), xml);
  ASSERT_EQ(loaded->GetCount(), 1);
  EXPECT_EQ(loaded->LinkItemAt(0)->Guid(), item->Guid());
  EXPECT_FALSE(loaded->LinkItemAt(0)->get_Link()->get_Column());
  loaded->SetDataSource(table.get());
  EXPECT_TRUE(SameInstance(loaded->LinkItemAt(0)->get_Link()->get_Column().get(), column.get()));
  // The data source is held weakly: once it is gone the links keep their names.
  column = nullptr;
  table.reset();
  EXPECT_FALSE(items->DataSource());
  EXPECT_FALSE(item->get_Link()->get_Column());
  EXPECT_EQ(item->get_Link()->get_Name(), "Name");
  // The remote faces.
  Ref<IQZColumnInfoLinkItemDef> added = items->AddColumnInfoLinkItem();
  EXPECT_EQ(items->GetCount(), 2);
  EXPECT_TRUE(SameInstance(items->ColumnInfoLinkItemAt(1).get(), added.get()));
}

TEST_F(ColumnLinkItems, ExternalColumnDefinition) {
  Owned<testing::TFixedInputTable> table = testing::MakeInputTable(0);
  Ref<TQZExternalColumnDef> def = Make<TQZExternalColumnDef>(table.get());
  auto* intf = static_cast<IQZColumnDef*>(def.get());
  EXPECT_EQ(intf->get_Index(), -1);
  EXPECT_EQ(intf->get_ID(), -1);
  EXPECT_EQ(intf->get_DataType(), dtNone);
  EXPECT_FALSE(intf->get_Usable());
  EXPECT_FALSE(intf->get_Extensions());
  // Names: a display name equal to the name is none, and follows the name.
  intf->set_Name("x");
  intf->set_DisplayName("x");
  EXPECT_EQ(intf->get_DisplayName(), "x");
  intf->set_Name("y");
  EXPECT_EQ(intf->get_DisplayName(), "y");
  intf->set_DisplayName("label");
  intf->set_Name("label");
  EXPECT_EQ(intf->get_DisplayName(), "label");
  intf->set_Name("z");
  EXPECT_EQ(intf->get_DisplayName(), "z");
  // Kinds follow the type; a string cannot be continuous.
  intf->set_DataType(dtFloat);
  EXPECT_EQ(intf->get_DataKind(), dkContinuous);
  intf->set_DataType(dtString);
  EXPECT_EQ(intf->get_DataKind(), dkDiscrete);
  EXPECT_EQ(ErrorOf([&] { intf->set_DataKind(dkContinuous); }),
            "\"z\" column of \"" + GetEnumValueCaption(dtString) + "\" type cannot be continuous");
  EXPECT_EQ(intf->get_DataKind(), dkDiscrete);
  // Sizes count for strings only.
  intf->set_Size(10);
  EXPECT_EQ(intf->get_Size(), 10);
  intf->set_DataType(dtFloat);
  EXPECT_EQ(intf->get_Size(), 0);
  intf->set_Usable(true);
  EXPECT_EQ(intf->get_UsageType(), utActive);
  // It belongs to the source's column definitions without being one of them.
  Ref<IQZColumnDefs> defs = intf->GetColumnDefs();
  ASSERT_TRUE(defs);
  EXPECT_TRUE(SameInstance(defs.get(), table->get_ColumnDefs().get()));
  EXPECT_EQ(defs->get_Count(), 2);
  // Links hold it weakly through its column reference.
  Ref<IQZColumnInfoReference> reference;
  ASSERT_EQ(def->QueryInterface(IQZColumnInfoReference::IID, reference.put_void()), S_OK);
  EXPECT_TRUE(SameInstance(reference->GetColumnInfoTarget().get(), intf));
  Ref<IQZItemReference> item;
  ASSERT_EQ(def->QueryInterface(IQZItemReference::IID, item.put_void()), S_OK);
  EXPECT_TRUE(SameInstance(item.get(), reference.get()));
  Ref<TQZFieldInfoLink> link = Make<TQZFieldInfoLink>();
  link->set_Column(intf);
  EXPECT_EQ(link->get_Name(), "z");
  // The source gone, the definition has no collection.
  table.reset();
  EXPECT_FALSE(intf->GetColumnDefs());
  EXPECT_FALSE(intf->get_Collection());
  // The definition gone, the reference has no target.
  link = nullptr;
  item = nullptr;
  def = nullptr;
  EXPECT_FALSE(reference->GetColumnInfoTarget());
}

}  // namespace
}  // namespace qz
