/*
 * Tests how output definitions bind to source nodes, what they take over from them and how many
 * change reports that causes. A recording collection class, plugged in through the tree's class
 * hook, writes the name of each reported item to one static list, which the fixture clears around
 * its set-up. The tests then bind through the mapping or call the access reference and compare
 * both the values and the reports. The last test takes a single mapping extension through an
 * in-memory document, with no tree being saved.
 */
#include "data/tree/output_node_defs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/testing/node_fixtures.h"

namespace qz {
namespace {

using testing::AddNodeDef;
using testing::InfoOf;

// Output definitions whose collections record the change notifications of their items.
class TRecordingDefs : public TQZOutputDataTreeNodeDefs {
  QZ_CLASS(TRecordingDefs, TQZOutputDataTreeNodeDefs)

 public:
  using TQZOutputDataTreeNodeDefs::TQZOutputDataTreeNodeDefs;
  // A nil item has no name to record, but it is still passed on so that the inherited notification
  // stays complete.
  void Update(TQZBaseCollectionItem* item) override {
    if (item) Changes.push_back(static_cast<TQZCollectionItem*>(item)->Name());
    TQZOutputDataTreeNodeDefs::Update(item);
  }
  // Static because the tree creates its collections itself and the tests hold none of them. All
  // recording collections share the list, so it has to be cleared between tests.
  static inline std::vector<std::string> Changes;
};

class TRecordingTree : public TQZOutputDataTreeNodeDefTree {
  QZ_CLASS(TRecordingTree, TQZOutputDataTreeNodeDefTree)

 public:
  // Makes the tree build its collections from the recording class; without this override the list
  // would stay empty.
  TQZTreeNodesClass GetNodesClass() const override { return NodesClassOf<TRecordingDefs>(); }
};

const TQZUsageTypes kUsages = {utUnspecified, utActive, utValue};

// Source Root{Order{Id}, Total, Sum}; output Root{Total}.
struct OutputNodeDefsTest : ::testing::Test {
  void SetUp() override {
    RegisterDataModule();
    // Drops what an earlier test left in the static list.
    TRecordingDefs::Changes.clear();
    order = AddNodeDef(source->RootDef(), "Order", dtNone);
    id = AddNodeDef(order, "Id", dtInteger);
    total = AddNodeDef(source->RootDef(), "Total", dtFloat);
    // Differs from the usage type of the new output Total, so an adoption can be seen. Sum keeps
    // its default, which makes a later switch to it visible too.
    total->SetDefaultUsageType(utValue);
    sum = AddNodeDef(source->RootDef(), "Sum", dtFloat);
    output->SetVendor(GetOutputDataTreeNodeDefsVendor(kUsages, false).get());
    // The cast is valid because the output tree's node class is the output definition, whatever
    // the helper's return type says.
    outTotal =
        static_cast<TQZOutputDataTreeNodeDef*>(AddNodeDef(output->RootDef(), "Total", dtFloat));
    // Cleared again because adding the output Total may itself be reported, and the tests count
    // from zero.
    TRecordingDefs::Changes.clear();
  }
  Owned<TQZDataTreeNodeDefTree> source = NewOwned<TQZDataTreeNodeDefTree>();
  Owned<TRecordingTree> output = NewOwned<TRecordingTree>();
  TQZDataTreeNodeDef* order = nullptr;
  TQZDataTreeNodeDef* id = nullptr;
  TQZDataTreeNodeDef* total = nullptr;
  TQZDataTreeNodeDef* sum = nullptr;
  TQZOutputDataTreeNodeDef* outTotal = nullptr;
};

TEST_F(OutputNodeDefsTest, TheTreeKeepsOnlyAnOutputVendor) {
  EXPECT_TRUE(output->OutputVendor());
  // This vendor lacks the output interface, so the query in SetNodeDefsVendor gives nil. The base
  // is handed that nil as well, which is why DefsVendor is empty too.
  output->SetVendor(testing::MakeTestNodeDefsVendor({}).get());
  EXPECT_FALSE(output->OutputVendor());
  EXPECT_FALSE(output->DefsVendor());
  output->SetVendor(nullptr);
  EXPECT_FALSE(output->Vendor());
}

TEST_F(OutputNodeDefsTest, BindingASourceAdoptsItsDefaultUsageSilently) {
  // A first name: the definition reports one change.
  NodeDefMappingOf(outTotal)->SetSource(InfoOf(total), nullptr);
  EXPECT_EQ(outTotal->DefaultUsageType(), utValue);
  // The binding changes both the recorded source name and the default usage type, yet there is one
  // entry and not two, because the usage type is stored silently.
  EXPECT_EQ(TRecordingDefs::Changes, (std::vector<std::string>{"Total"}));
  // The same source again with another default usage: adopted without a report.
  TRecordingDefs::Changes.clear();
  total->SetDefaultUsageType(utActive);
  NodeDefMappingOf(outTotal)->SetSource(InfoOf(total), nullptr);
  EXPECT_EQ(outTotal->DefaultUsageType(), utActive);
  EXPECT_TRUE(TRecordingDefs::Changes.empty());
  // Another name: one report.
  NodeDefMappingOf(outTotal)->SetSource(InfoOf(sum), nullptr);
  EXPECT_EQ(TRecordingDefs::Changes, (std::vector<std::string>{"Total"}));
  // Sum was never given a default usage type, so the adoption takes the definition from utActive
  // back to utUnspecified.
  EXPECT_EQ(outTotal->DefaultUsageType(), utUnspecified);
}

TEST_F(OutputNodeDefsTest, RenamedSourceIsReportedAtTheNextBinding) {
  NodeDefMappingOf(outTotal)->SetSource(InfoOf(total), nullptr);
  TRecordingDefs::Changes.clear();
  total->SetName("Amount");
  // A bound mapping answers with the source's current name, so the rename shows here before any
  // new binding.
  EXPECT_EQ(NodeDefMappingOf(outTotal)->get_SourceName(), "Amount");
  // Binding the renamed source again is no change.
  NodeDefMappingOf(outTotal)->SetSource(InfoOf(total), nullptr);
  EXPECT_TRUE(TRecordingDefs::Changes.empty());
  NodeDefMappingOf(outTotal)->SetSource(InfoOf(sum), nullptr);
  // The entry is the output definition's own name, which is still Total although its former source
  // is now called Amount.
  EXPECT_EQ(TRecordingDefs::Changes, (std::vector<std::string>{"Total"}));
}

TEST_F(OutputNodeDefsTest, ARootBoundToAnInnerNodeAgainReportsNothing) {
  int rootChanges = 0;
  // Counts only calls with a nil first argument and the root as the second; reports about other
  // objects are ignored.
  output->OnChange = [&](TQZObject* first, TQZObject* second) {
    if (!first && second == output->RootDef()) ++rootChanges;
  };
  Ref<IQZDataTreeNodeInfoMappingTarget> m = NodeDefMappingOf(output->RootDef());
  m->SetSource(InfoOf(order), nullptr);
  EXPECT_EQ(m->get_SourceName(), "Root/Order");
  // The counter runs 1 for the first binding to Order, still 1 when it is repeated, and 2 once the
  // source name becomes Root.
  EXPECT_EQ(rootChanges, 1);
  // The recorded path is compared, not the plain name.
  m->SetSource(InfoOf(order), nullptr);
  EXPECT_EQ(rootChanges, 1);
  m->SetSource(InfoOf(source->RootDef()), nullptr);
  EXPECT_EQ(m->get_SourceName(), "Root");
  EXPECT_EQ(rootChanges, 2);
  // The handler refers to a local counter, while the tree belongs to the fixture and outlives this
  // function. It must be removed before the counter goes away.
  output->OnChange = nullptr;
}

TEST_F(OutputNodeDefsTest, AdoptingWithNotificationReports) {
  Ref<IQZOutputDataTreeNodeDefAccessReference> ref = outTotal->GetOutputAccessReference();
  ref->AdoptDefaultUsageType(InfoOf(total), false);
  EXPECT_EQ(outTotal->DefaultUsageType(), utValue);
  EXPECT_TRUE(TRecordingDefs::Changes.empty());
  // Puts the old value back without a report, so the next adoption has a real change to make and
  // the list is still empty before it.
  outTotal->StoreDefaultUsageType(utUnspecified);
  ref->AdoptDefaultUsageType(InfoOf(total), true);
  EXPECT_EQ(outTotal->DefaultUsageType(), utValue);
  EXPECT_EQ(TRecordingDefs::Changes, (std::vector<std::string>{"Total"}));
  // A nil source returns before anything is written, so the utValue adopted above remains.
  ref->AdoptDefaultUsageType(nullptr, true);
  EXPECT_EQ(outTotal->DefaultUsageType(), utValue);
  // Once the definition is gone the reference does nothing.
  output->RootDef()->SubNodeDefs()->Delete(0);
  // The definition has been deleted, so outTotal must not be used from here on. The reference
  // finds no target and each call below ends without effect or with nil.
  ref->AdoptDefaultUsageType(InfoOf(sum), true);
  Ref<IQZChainedExtensionsAccess> helper;
  ref->GetExtensionsHelper(helper);
  EXPECT_FALSE(helper);
  Ref<IQZDataTreeNodeDef> def;
  ref->GetNodeDef(def);
  EXPECT_FALSE(def);
}

TEST_F(OutputNodeDefsTest, ARecursiveInitBindsEverySubDefinition) {
  auto* outOrder =
      static_cast<TQZOutputDataTreeNodeDef*>(AddNodeDef(output->RootDef(), "Order", dtNone));
  // The output Order starts without sub definitions. The recursive call creates Id from the source
  // and binds it too, which the checks below follow one level down.
  NodeDefMappingOf(outOrder)->Init(InfoOf(order), true, true);
  ASSERT_EQ(outOrder->SubNodeDefs()->GetCount(), 1);
  TQZDataTreeNodeDef* outId = outOrder->SubNodeDefs()->NodeDefAtIndex(0);
  EXPECT_EQ(outId->Name(), "Id");
  EXPECT_EQ(outId->DataType(), dtInteger);
  Ref<IQZDataTreeNodeDefMappingExtension> e = NodeDefMappingExtensionOf(outId);
  // Compares object identity, since one object can be reached through different interface
  // pointers.
  EXPECT_TRUE(SameInterfaceInstance(e->get_Source().get(), InfoOf(id)));
  // Id is the only sub definition of the source Order, hence index 0.
  EXPECT_EQ(e->get_SourceIndex(), 0);
}

TEST_F(OutputNodeDefsTest, MappingsSaveAndLoadTheSourceName) {
  Ref<IQZDataTreeNodeDefMappingExtension> e = NodeDefMappingExtensionOf(output->RootDef());
  e->get_Mapping()->SetSource(InfoOf(order), nullptr);
  Ref<IQZConfigPersistEx> persist = e.As<IQZConfigPersistEx>();
  ASSERT_TRUE(persist);
  Ref<IQZConfigSchemeType> type = persist->get_SchemeType();
  Ref<IQZConfigSchemeElement> mapping = type->FindElement("Mapping");
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->get_Caption(), "Сопоставление с исходным узлом");
  Ref<IQZConfigSchemeAttribute> sourceAttr = mapping->get_SchemeType()->FindAttribute("Source");
  ASSERT_TRUE(sourceAttr);
  EXPECT_EQ(sourceAttr->get_Caption(), "Исходный узел");

  // The scheme is built from the extension's own type, so the extension can be saved alone,
  // without a definition or a tree around it.
  Ref<IQZConfig> doc = CreateConfig(CreateScheme("Extension", type.get()).get());
  Ref<IQZConfigWriterElement> top = doc->get_Elements()->Add("Extension", nullptr);
  persist->Save(top.get());
  // The element just written is read back through its reader interface, so no file is involved.
  Ref<IQZConfigReaderElement> reader = top.As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> stored = reader->GetReaderElements()->FindReader("Mapping");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ReadString("Source"), "Root/Order");

  // A fresh mapping reads the name back; the link is restored by name elsewhere.
  Ref<TQZOutputDataTreeNodeDefMappingExtension> fresh =
      Make<TQZOutputDataTreeNodeDefMappingExtension>();
  // The fresh extension was never bound, so any name it reports after this call can only come from
  // the stored element.
  static_cast<IQZConfigPersistEx*>(fresh.get())->Load(reader.get());
  EXPECT_EQ(fresh->StoredSourceName(), "Root/Order");
  // Without a source the name falls back to the stored one. Once a source is bound, its current
  // name is reported instead, as the rename test shows.
  EXPECT_EQ(fresh->get_SourceName(), "Root/Order");
  EXPECT_FALSE(fresh->get_Source());
}

}  // namespace
}  // namespace qz
