// The writable tree with proxy node infos: generation of the proxy nodes, the definitions
// following them or revived by their recorded names, the configured state, the verification,
// the lookup of the definition mapped onto a proxy node, and the stored settings.
#include "data/tree/writable_data_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "core/base/interfaces.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "data/data_module.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/testing/node_fixtures.h"
#include "data/tree/testing/tree_config_fixture.h"
#include "data/tree/testing/tree_fixtures.h"
#include "data/tree/testing/writable_fixtures.h"

namespace qz {
namespace {

using testing::AddNodeDef;
using testing::DescribeLinks;
using testing::ErrorOf;
using testing::InfoOf;
using testing::kNoError;
using testing::TBornShape;
using testing::TProxyShape;
using Names = std::vector<std::string>;

const TQZUsageTypes kUsages = {utUnspecified, utActive, utPredicted, utValue};

// Root{Order{Id:Integer, Note:String (optional)}, Lines[] (optional){Qty:Float}, Total:Float}.
std::vector<TProxyShape> SampleShape() {
  return {{"Order",
           dtNone,
           false,
           prtRequired,
           {{"Id", dtInteger}, {"Note", dtString, false, prtOptional}}},
          {"Lines", dtNone, true, prtOptional, {{"Qty", dtFloat}}},
          {"Total", dtFloat}};
}

// Records a source name without linking anything.
void Record(TQZDataTreeNodeDef* def, std::string_view name) {
  auto* ext = dynamic_cast<TQZDataTreeNodeDefMappingExtension*>(
      InterfaceToObject(NodeDefMappingExtensionOf(def).get()));
  ASSERT_NE(ext, nullptr);
  ext->StoreSourceName(name);
}

class WritableDataTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDataModule();
    tree->NodeDefTree()->SetVendor(GetOutputDataTreeNodeDefsVendor(kUsages, false).get());
    cookie = tree->get_OnProxyNodesBorn()->Advise(
        static_cast<IQZProxyDataTreeNodesBornDelegate*>(born.get()));
  }
  void TearDown() override {
    UnadviseCookie(cookie, true);
    EXPECT_FALSE(IsQueueExceptionBlockOpen());
  }
  // A new tree in place of the current one, set up alike.
  void Renew() {
    UnadviseCookie(cookie, true);
    tree = NewOwned<testing::TNullWritableTree>();
    SetUp();
  }
  bool Generate(std::vector<TProxyShape> nodes, bool rootRequired = false) {
    born->Nodes = std::move(nodes);
    born->RootRequired = rootRequired;
    bool changed = false;
    tree->GenerateProxyNodeInfos(gpmGenerate, changed);
    return changed;
  }
  TQZDataTreeNodeDef* Root() { return tree->NodeDefTree()->RootDef(); }
  TQZProxyDataTreeNodeInfo* Proxy(std::string_view path) {
    Ref<IQZDataTreeNodeInfo> node = FindDataTreeNodeByPath(InfoOf(tree->ProxyRoot()), path);
    return dynamic_cast<TQZProxyDataTreeNodeInfo*>(DataTreeNodeObjectOf(node.get()));
  }
  TQZDataTreeNodeDef* Def(std::string_view path) {
    Ref<IQZDataTreeNodeInfo> node = FindDataTreeNodeByPath(InfoOf(Root()), path);
    return dynamic_cast<TQZDataTreeNodeDef*>(DataTreeNodeObjectOf(node.get()));
  }
  void Link(TQZDataTreeNodeDef* def, std::string_view proxyPath) {
    NodeDefMappingOf(def)->SetSource(InfoOf(Proxy(proxyPath)), nullptr);
  }
  // The messages Verify raises outside a block, and those it collects inside one.
  std::string VerifyError() {
    return ErrorOf([&] { tree->Verify(nullptr, nullptr, false); });
  }
  Names VerifyCollected() {
    Names out;
    try {
      RunQueued(qeaRaise, [&] { tree->Verify(nullptr, nullptr, false); });
    } catch (const EQZAggregateException& e) {
      for (int32_t i = 0; i < e.Count(); ++i) out.push_back(e.GetItem(i)->Message());
    } catch (const std::exception& e) {
      out.push_back(e.what());
    }
    return out;
  }

  Owned<testing::TNullWritableTree> tree = NewOwned<testing::TNullWritableTree>();
  Ref<TBornShape> born = Make<TBornShape>();
  Ref<IQZDelegateConnectionCookie> cookie;
};

TEST_F(WritableDataTreeTest, ConstructionAndInterfaces) {
  EXPECT_TRUE(tree->GetSyncTreeNodes());
  EXPECT_FALSE(tree->GetSkipRootNodeInPublishInfo());
  EXPECT_NE(dynamic_cast<TQZOutputDataTreeNodeDefTree*>(tree->NodeDefTree()), nullptr);
  IUnknown* self = tree->DataTreeIntf();
  for (const TGUID* iid :
       {&IQZWritableDataTree::IID, &IQZCustomDerivedDataTree::IID, &IQZCustomWritableDataTree::IID,
        &IQZProxyNodeDefLocator::IID, &IQZDataTreeWriter::IID}) {
    EXPECT_TRUE(Supports(self, *iid)) << GuidToString(*iid);
  }
  Ref<IQZWritableDataTree> writable =
      Ref<IQZDataTree>(tree->DataTreeIntf()).As<IQZWritableDataTree>();
  ASSERT_TRUE(writable);
  EXPECT_TRUE(writable->get_SyncTreeNodes());
  EXPECT_TRUE(SameInstance(writable->get_ProxyRootNodeInfo().get(), InfoOf(tree->ProxyRoot())));
  EXPECT_TRUE(SameInstance(
      writable->get_OnProxyNodesBorn().get(),
      static_cast<IQZProxyDataTreeNodesBornConnectionPoint*>(tree->OnProxyNodesBorn())));
  EXPECT_TRUE(writable->GetWriter());
  // The proxy tree belongs to the tree, which locates its targets.
  EXPECT_EQ(tree->ProxyNodeInfoTree()->Owner(), tree.get());
  EXPECT_TRUE(tree->ProxyNodeInfoTree()->NodeDefLocator());
  Ref<IQZCustomDerivedDataTree> custom = writable.As<IQZCustomDerivedDataTree>();
  ASSERT_TRUE(custom);
  custom->set_SkipRootNodeInPublishInfo(true);
  EXPECT_TRUE(tree->GetSkipRootNodeInPublishInfo());
}

TEST_F(WritableDataTreeTest, GenerationFiresTheBornDelegateAndMakesTheNamesFinal) {
  EXPECT_TRUE(Generate(SampleShape()));
  EXPECT_EQ(born->Modes, (std::vector<TQZGenerateProxyMode>{gpmGenerate}));
  ASSERT_NE(Proxy("Root/Order/Note"), nullptr);  // "Note#" became "Note"
  EXPECT_EQ(Proxy("Root/Order/Note")->NameBase(), "Note");
  EXPECT_EQ(Proxy("Root/Order/Note")->DeriveType(), pdtNewborn);
  EXPECT_EQ(Proxy("Root/Lines/Qty")->Token(), 5);
  EXPECT_EQ(tree->ProxyNodeInfoTree()->NodeCount(), 7);

  // A second generation replaces the nodes; contested names are numbered on.
  EXPECT_TRUE(Generate({{"A", dtInteger}, {"A", dtString}}));
  TQZProxyDataTreeNodeInfos* level = tree->ProxyRoot()->ProxySubNodeInfos();
  ASSERT_EQ(level->GetCount(), 2);
  EXPECT_EQ(level->ProxyAt(0)->Name(), "A");
  EXPECT_EQ(level->ProxyAt(1)->Name(), "A_1");

  // Without a delegate nothing is generated, and nothing is reported.
  UnadviseCookie(cookie, true);
  bool changed = true;
  EXPECT_EQ(ErrorOf([&] { tree->GenerateProxyNodeInfos(gpmFastGenerate, changed); }), kNoError);
  EXPECT_FALSE(changed);
  EXPECT_EQ(tree->ProxyRoot()->ProxySubNodeInfos()->GetCount(), 0);
}

TEST_F(WritableDataTreeTest, WithSyncTreeNodesTheDefinitionsMirrorTheProxyTree) {
  Generate(SampleShape());
  // A definition nobody produces, recording a name that no longer exists: with SyncTreeNodes
  // nothing is revived (no error although it may raise) and the full pass removes it.
  Record(AddNodeDef(Root(), "Stale", dtString), "Gone");
  bool changed = false;
  EXPECT_EQ(ErrorOf([&] { tree->SyncNodeDefs({roCanRaiseError}, false, changed); }), kNoError);
  EXPECT_FALSE(changed);
  EXPECT_EQ(DescribeLinks(Root()),
            (Names{"Root->Root", "Order->Root/Order", "Id->Root/Order/Id", "Note->Root/Order/Note",
                   "Lines->Root/Lines", "Qty->Root/Lines/Qty", "Total->Root/Total"}));
  EXPECT_EQ(Def("Root/Lines")->IsArray(), true);
  EXPECT_EQ(Def("Root/Order/Id")->DataType(), dtInteger);
  EXPECT_EQ(tree->State(), dtsConfigured);  // the closed state follows the synchronisation

  // The proxy tree generated again: the links follow the new nodes.
  Generate(SampleShape());
  EXPECT_EQ(NodeDefMappingOf(Def("Root/Total"))->get_Source(), nullptr);
  tree->SyncNodeDefs({}, false, changed);
  EXPECT_EQ(DescribeLinks(Root()).back(), "Total->Root/Total");
  EXPECT_TRUE(SameInstance(NodeDefMappingOf(Def("Root/Total"))->get_Source().get(),
                           InfoOf(Proxy("Root/Total"))));
}

// Reviving the links of the user's definitions (SyncTreeNodes false) after the proxy tree was
// generated again.
TEST_F(WritableDataTreeTest, RevivingTheLinksByTheRecordedNames) {
  const std::string incompatible = "Total node type is not compatible with Total source node type";
  const std::string missing = "Failed to find source Gone node for output Out node";
  struct Case {
    const char* label;
    TQZReviveOptions options;
    const char* error;
    bool changed;
    Names links;
  };
  const Case cases[] = {
      {"no options",
       {},
       "",
       true,
       {"Root->Root", "Order->Root/Order", "Id->Root/Order/Id", "Total~Total", "Out~Gone",
        "Sub~Id"}},
      {"kill",
       {roKillUnrestored},
       "",
       true,
       {"Root->Root", "Order->Root/Order", "Id->Root/Order/Id", "Total", "Out", "Sub"}},
      {"raise",
       {roCanRaiseError},
       incompatible.c_str(),
       false,
       {"Root->Root", "Order->Root/Order", "Id->Root/Order/Id", "Total~Total", "Out~Gone",
        "Sub~Id"}},
      {"raise and kill",
       {roCanRaiseError, roKillUnrestored},
       incompatible.c_str(),
       false,
       {"Root->Root", "Order->Root/Order", "Id->Root/Order/Id", "Total", "Out~Gone", "Sub~Id"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Renew();
    tree->SetSyncTreeNodes(false);
    Generate(SampleShape());
    Link(Root(), "Root");
    Link(AddNodeDef(Root(), "Order", dtNone), "Root/Order");
    Link(AddNodeDef(Def("Root/Order"), "Id", dtInteger), "Root/Order/Id");
    Record(AddNodeDef(Root(), "Total", dtInteger), "Total");  // the node is a Float
    TQZDataTreeNodeDef* out = AddNodeDef(Root(), "Out", dtNone);
    Record(out, "Gone");
    Record(AddNodeDef(out, "Sub", dtInteger), "Id");  // below a definition not found again
    Generate(SampleShape());
    bool changed = false;
    EXPECT_EQ(ErrorOf([&] { tree->SyncNodeDefs(c.options, false, changed); }),
              *c.error ? c.error : kNoError);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(DescribeLinks(Root()), c.links);
  }
  // A missing node raises its own message (the first one met).
  Renew();
  tree->SetSyncTreeNodes(false);
  Generate(SampleShape());
  Link(Root(), "Root");
  Record(AddNodeDef(Root(), "Out", dtString), "Gone");
  bool changed = false;
  EXPECT_EQ(ErrorOf([&] { tree->SyncNodeDefs({roCanRaiseError}, false, changed); }), missing);
}

TEST_F(WritableDataTreeTest, NothingIsRevivedWhenTheRootRecordsNoName) {
  tree->SetSyncTreeNodes(false);
  Generate(SampleShape());
  Record(AddNodeDef(Root(), "Out", dtString), "Gone");
  bool changed = false;
  EXPECT_EQ(ErrorOf([&] { tree->SyncNodeDefs({roCanRaiseError}, false, changed); }), kNoError);
  EXPECT_FALSE(changed);
  // The synchronisation without a full pass binds the root and same-named definitions only.
  EXPECT_EQ(DescribeLinks(Root()), (Names{"Root->Root", "Out~Gone"}));
}

TEST_F(WritableDataTreeTest, DefinitionsWithoutAMappingExtension) {
  // A tree whose definitions have no vendor carries no mappings: reviving raises the
  // extension lookup's error, the state is not configured (nothing raised), and the
  // verification reports the definitions.
  Owned<testing::TNullWritableTree> plain = NewOwned<testing::TNullWritableTree>();
  plain->SetSyncTreeNodes(false);
  AddNodeDef(plain->NodeDefTree()->RootDef(), "A", dtString);
  bool changed = false;
  EXPECT_THAT(ErrorOf([&] { plain->SyncNodeDefs({}, false, changed); }),
              ::testing::MatchesRegex("No extension for .* base identifier found"));
  EXPECT_EQ(plain->DataTreeIntf()->GetConfigurableState(), cosNotConfigured);
  EXPECT_EQ(ErrorOf([&] { plain->Verify(nullptr, nullptr, false); }),
            "The output node Root has not been mapped to the input node");
}

TEST_F(WritableDataTreeTest, ConfigurableState) {
  struct Case {
    const char* label;
    bool sync;
    bool rootRequired;
    std::function<void()> defs;
    TQZConfigurableObjectState state;
    TQZDataTreeState closed;
  };
  const Case cases[] = {
      {"no definitions, sync", true, false, [] {}, cosDeferred, dtsPartlyConfigured},
      {"no definitions", false, false, [] {}, cosNotConfigured, dtsInactive},
      {"all linked", false, false,
       [&] {
         Link(Root(), "Root");
         Link(AddNodeDef(Root(), "Total", dtFloat), "Root/Total");
       },
       cosConfigured, dtsConfigured},
      {"one only named", false, false,
       [&] {
         Link(Root(), "Root");
         Record(AddNodeDef(Root(), "Total", dtFloat), "Total");
       },
       cosDeferred, dtsPartlyConfigured},
      {"one neither linked nor named", false, false,
       [&] {
         Link(Root(), "Root");
         Record(AddNodeDef(Root(), "Total", dtFloat), "Total");
         AddNodeDef(Root(), "Free", dtFloat);
       },
       cosNotConfigured, dtsInactive},
      {"a required node without a definition", false, true,
       [&] {
         Link(Root(), "Root");
         Link(AddNodeDef(Root(), "Total", dtFloat), "Root/Total");
       },
       cosDeferred, dtsPartlyConfigured},
      {"every required node mapped", false, true,
       [&] {
         Link(Root(), "Root");
         Link(AddNodeDef(Root(), "Total", dtFloat), "Root/Total");
         TQZDataTreeNodeDef* order = AddNodeDef(Root(), "Order", dtNone);
         Link(order, "Root/Order");
         Link(AddNodeDef(order, "Id", dtInteger), "Root/Order/Id");
       },
       cosConfigured, dtsConfigured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Renew();
    tree->StoreSyncTreeNodes(c.sync);
    Generate(SampleShape(), c.rootRequired);
    c.defs();
    EXPECT_EQ(tree->DataTreeIntf()->GetConfigurableState(), c.state);
    tree->UpdateConfigState(false);
    EXPECT_EQ(tree->State(), c.closed);
  }
}

TEST_F(WritableDataTreeTest, VerifyReportsEveryUnmappedDefinitionAndRequiredNode) {
  tree->SetSyncTreeNodes(false);
  Generate(SampleShape(), true);
  Link(Root(), "Root");
  TQZDataTreeNodeDef* order = AddNodeDef(Root(), "Order", dtNone);
  Link(order, "Root/Order");
  Record(AddNodeDef(order, "Id2", dtInteger), "Gone");    // names nothing
  Record(AddNodeDef(Root(), "Total", dtFloat), "Total");  // reaches Total by its name only
  AddNodeDef(Root(), "Free", dtString);                   // neither linked nor named
  TQZDataTreeNodeDef* lines = AddNodeDef(Root(), "Lines", dtNone);  // unlinked, no name
  lines->SetIsArray(true);
  AddNodeDef(lines, "Deep", dtFloat);  // below an unmapped definition: not examined
  const Names all = {"The output node Id2 has not been mapped to the input node",
                     "The output node Free has not been mapped to the input node",
                     "The output node Lines has not been mapped to the input node",
                     "The required input node Id has not been mapped to the output node",
                     "The required input node Total has not been mapped to the output node"};
  // Inside a queued-exception block every problem is collected; outside one the first raises.
  EXPECT_EQ(VerifyCollected(), all);
  EXPECT_EQ(VerifyError(), all.front());
  {
    TQZQueuedExceptionsBlock block;
    tree->Verify(nullptr, nullptr, false);
    EXPECT_EQ(dynamic_cast<TQZQueueExceptionContext*>(block.Context().get())->Count(), 5);
    block.End(qeaIgnore);
  }

  // A root that is not required leaves the proxy nodes below it unexamined.
  Generate(SampleShape(), false);
  Link(Root(), "Root");
  Link(order, "Root/Order");
  EXPECT_EQ(VerifyCollected(), (Names{all[0], all[1], all[2]}));

  // The strict check (of derived trees) also refuses a node named by an incompatible
  // definition.
  Record(Def("Root/Total"), "Total");
  Def("Root/Total")->SetDataType(dtInteger);
  Names strict;
  try {
    RunQueued(qeaRaise, [&] {
      TQZProxyNodeDefMapping::CheckMappings(tree.get(), tree->ProxyRoot(), Root(), true);
    });
  } catch (const EQZAggregateException& e) {
    for (int32_t i = 0; i < e.Count(); ++i) strict.push_back(e.GetItem(i)->Message());
  }
  EXPECT_EQ(strict, (Names{all[0], "The output node Total has not been mapped to the input node",
                           all[1], all[2]}));
}

TEST_F(WritableDataTreeTest, TargetsOfProxyNodes) {
  Generate(SampleShape(), true);
  // Before any definition is mapped nothing is found; the root is not satisfied.
  EXPECT_EQ(Proxy("Root/Order")->get_Target(), nullptr);
  EXPECT_FALSE(tree->ProxyRoot()->Satisfied());
  bool changed = false;
  tree->SyncNodeDefs({}, false, changed);
  for (const char* path : {"Root", "Root/Order", "Root/Order/Id", "Root/Order/Note", "Root/Lines",
                           "Root/Lines/Qty", "Root/Total"}) {
    SCOPED_TRACE(path);
    Ref<IQZDataTreeNodeDef> target = Proxy(path)->get_Target();
    ASSERT_TRUE(target);
    EXPECT_EQ(GetDataTreeNodePath(target.get()), path);
  }
  EXPECT_TRUE(tree->ProxyRoot()->Satisfied());
  // A node of another proxy tree has no target here.
  Owned<TQZProxyDataTreeNodeInfoTree> other = NewOwned<TQZProxyDataTreeNodeInfoTree>();
  EXPECT_EQ(tree->FindNodeDef(other->ProxyRoot()->ProxyIntf()), nullptr);
  EXPECT_EQ(tree->FindNodeDef(nullptr), nullptr);

  // A definition deleted: its node has no target, the others still resolve.
  Root()->SubNodeDefs()->Delete(0);  // Order
  EXPECT_EQ(Proxy("Root/Order/Id")->get_Target(), nullptr);
  EXPECT_EQ(GetDataTreeNodePath(Proxy("Root/Total")->get_Target().get()), "Root/Total");
  EXPECT_FALSE(tree->ProxyRoot()->Satisfied());
}

TEST_F(WritableDataTreeTest, ATargetIsOnlyADefinitionThatLinksTheNode) {
  tree->SetSyncTreeNodes(false);
  Generate(SampleShape());
  Link(Root(), "Root");
  TQZDataTreeNodeDef* a = AddNodeDef(Root(), "A", dtNone);
  Link(a, "Root/Order");
  TQZDataTreeNodeDef* b = AddNodeDef(Root(), "B", dtNone);
  b->SetIsArray(true);
  Link(b, "Root/Lines");
  // A's sub definition is linked below Lines, which B stands for; B's own sub definition
  // (at the same index) is linked to nothing.
  Link(AddNodeDef(a, "A1", dtFloat), "Root/Lines/Qty");
  AddNodeDef(b, "B1", dtFloat);
  EXPECT_EQ(Proxy("Root/Lines/Qty")->get_Target(), nullptr);
  EXPECT_EQ(GetDataTreeNodePath(Proxy("Root/Lines")->get_Target().get()), "Root/B");
}

// Invalidating drops the proxy nodes and the links onto them; with notify the change is
// announced once and the closed state computed again; an open tree keeps its state.
TEST_F(WritableDataTreeTest, InvalidatingTheProxyNodesDropsThemAndTheirLinks) {
  tree->StoreSyncTreeNodes(false);
  Generate(SampleShape());
  Link(Root(), "Root");
  Link(AddNodeDef(Root(), "Total", dtFloat), "Root/Total");
  tree->UpdateConfigState(false);
  ASSERT_EQ(tree->State(), dtsConfigured);

  testing::TTreeEventRecorder events(tree.get());
  tree->InvalidateProxyNodeInfos(false);
  EXPECT_EQ(tree->ProxyRoot()->ProxySubNodeInfos()->GetCount(), 0);
  EXPECT_EQ(NodeDefMappingOf(Def("Root/Total"))->get_Source(), nullptr);
  EXPECT_NE(tree->State(), dtsConfigured);  // the definitions await their nodes again
  EXPECT_TRUE(events.Take().empty());

  Generate(SampleShape());
  Link(Root(), "Root");
  Link(Def("Root/Total"), "Root/Total");
  tree->UpdateConfigState(false);
  events.Take();
  tree->InvalidateProxyNodeInfos(true);
  const Names log = events.Take();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& e) { return e.rfind("Change ", 0) == 0; }),
            1)
      << ::testing::PrintToString(log);
  EXPECT_NE(tree->State(), dtsConfigured);

  // A disposed tree ignores it.
  tree->Dispose();
  EXPECT_EQ(ErrorOf([&] { tree->InvalidateProxyNodeInfos(true); }), kNoError);
}

// RefreshClosedState: a closed tree whose configuration changed silently takes the state it
// has now (true); an unchanged closed state is stored again.
TEST_F(WritableDataTreeTest, RefreshingTheClosedState) {
  tree->StoreSyncTreeNodes(false);
  Generate(SampleShape());
  tree->UpdateConfigState(false);
  ASSERT_EQ(tree->State(), dtsInactive);
  Link(Root(), "Root");
  Link(AddNodeDef(Root(), "Total", dtFloat), "Root/Total");
  testing::TTreeEventRecorder events(tree.get());
  EXPECT_TRUE(tree->RefreshClosedState());
  EXPECT_EQ(tree->State(), dtsConfigured);
  EXPECT_TRUE(events.Take().empty());  // silently
}

TEST_F(WritableDataTreeTest, SettingSyncTreeNodesSynchronisesInFull) {
  tree->SetSyncTreeNodes(false);
  Generate(SampleShape());
  testing::TTreeEventRecorder events(tree.get());
  tree->SetSyncTreeNodes(false);  // unchanged: nothing
  EXPECT_TRUE(events.Take().empty());
  Ref<IQZWritableDataTree> writable =
      Ref<IQZDataTree>(tree->DataTreeIntf()).As<IQZWritableDataTree>();
  writable->set_SyncTreeNodes(true);
  EXPECT_EQ(Root()->SubNodeDefs()->GetCount(), 3);
  EXPECT_EQ(DescribeLinks(Root()).back(), "Total->Root/Total");
  // One change for the whole synchronisation, then the recomputed closed state.
  const Names log = events.Take();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Change dtsInactive") +
                std::count(log.begin(), log.end(), "Change dtsConfigured"),
            1)
      << ::testing::PrintToString(log);
  EXPECT_EQ(tree->State(), dtsConfigured);

  tree->SetSkipRootNodeInPublishInfo(true);
  EXPECT_EQ(events.Take(), (Names{"Change dtsConfigured"}));
  tree->SetSkipRootNodeInPublishInfo(true);
  EXPECT_TRUE(events.Take().empty());
}

// ---------------------------------------------------------------------------------------
// Stored settings (of the materialised tree, the writable tree a node fills)

class WritableDataTreeConfigTest
    : public ::testing::Test,
      protected testing::TTreeConfigFile<TQZVariantCachedDataTree, TQZWritableDataTree> {
 protected:
  void SetUp() override {
    RegisterDataModule();
    OpenFolder("/tmp/writable-tree-XXXXXX");
  }
  void TearDown() override { RemoveFolder(); }
  static Owned<TQZVariantCachedDataTree> MakeTree() {
    Owned<TQZVariantCachedDataTree> t = NewOwned<TQZVariantCachedDataTree>();
    t->NodeDefTree()->SetVendor(GetOutputDataTreeNodeDefsVendor(kUsages, false).get());
    return t;
  }
  // Generates the sample's proxy nodes into t and synchronises.
  static void Describe(TQZVariantCachedDataTree* t) {
    auto sink = Make<TBornShape>();
    sink->Nodes = SampleShape();
    Ref<IQZDelegateConnectionCookie> c = t->get_OnProxyNodesBorn()->Advise(
        static_cast<IQZProxyDataTreeNodesBornDelegate*>(sink.get()));
    bool changed = false;
    t->GenerateProxyNodeInfos(gpmGenerate, changed);
    t->SyncNodeDefs({roCanRaiseError}, false, changed);
    UnadviseCookie(c, true);
  }
};

TEST_F(WritableDataTreeConfigTest, KeysCaptionsAndDefaults) { ExpectTreeSettings(); }

TEST_F(WritableDataTreeConfigTest, DefinitionsFollowingTheProxyNodesAreNotStored) {
  Owned<TQZVariantCachedDataTree> t = MakeTree();
  Describe(t.get());
  ASSERT_EQ(t->NodeDefTree()->RootDef()->SubNodeDefs()->GetCount(), 3);
  Save(t.get());
  const std::string text = Text();
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("SyncTreeNodes"))) << text;
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\"Order\""))) << text;

  Owned<TQZVariantCachedDataTree> loaded = MakeTree();
  loaded->StoreSyncTreeNodes(false);
  loaded->StoreSkipRootNodeInPublishInfo(true);
  Load(loaded.get());
  EXPECT_TRUE(loaded->GetSyncTreeNodes());
  EXPECT_FALSE(loaded->GetSkipRootNodeInPublishInfo());
  EXPECT_EQ(loaded->NodeDefTree()->RootDef()->SubNodeDefs()->GetCount(), 0);
  Describe(loaded.get());  // built again from the proxy nodes
  EXPECT_EQ(DescribeLinks(loaded->NodeDefTree()->RootDef()).size(), 7u);
}

TEST_F(WritableDataTreeConfigTest, TheUsersDefinitionsAndSettingsComeBack) {
  Owned<TQZVariantCachedDataTree> t = MakeTree();
  Describe(t.get());
  t->SetSyncTreeNodes(false);
  t->SetSkipRootNodeInPublishInfo(true);
  Save(t.get());
  const std::string text = Text();
  EXPECT_THAT(text, ::testing::HasSubstr("SyncTreeNodes")) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("SkipRootNodeInPublishInfo")) << text;
  EXPECT_THAT(text, ::testing::HasSubstr("Source=\"Qty\"")) << text;

  Owned<TQZVariantCachedDataTree> loaded = MakeTree();
  Load(loaded.get());
  EXPECT_FALSE(loaded->GetSyncTreeNodes());
  EXPECT_TRUE(loaded->GetSkipRootNodeInPublishInfo());
  TQZDataTreeNodeDef* root = loaded->NodeDefTree()->RootDef();
  // Loaded unlinked with their recorded names; the proxy nodes generated, the links revive.
  EXPECT_EQ(DescribeLinks(root), (Names{"Root~Root", "Order~Order", "Id~Id", "Note~Note",
                                        "Lines~Lines", "Qty~Qty", "Total~Total"}));
  EXPECT_EQ(loaded->DataTreeIntf()->GetConfigurableState(), cosDeferred);
  Describe(loaded.get());
  EXPECT_EQ(DescribeLinks(root),
            (Names{"Root->Root", "Order->Root/Order", "Id->Root/Order/Id", "Note->Root/Order/Note",
                   "Lines->Root/Lines", "Qty->Root/Lines/Qty", "Total->Root/Total"}));
  EXPECT_EQ(loaded->DataTreeIntf()->GetConfigurableState(), cosConfigured);
}

TEST_F(WritableDataTreeConfigTest, CachedDefinitionsKnowTheirTree) {
  Owned<TQZVariantCachedDataTree> t = MakeTree();
  auto* defs = dynamic_cast<TQZCachedDataTreeNodeDefTree*>(t->NodeDefTree());
  ASSERT_NE(defs, nullptr);
  EXPECT_EQ(defs->CachedDataTree(), t.get());
  EXPECT_NE(dynamic_cast<TQZCachedDataTreeNodeDef*>(t->NodeDefTree()->RootDef()), nullptr);
  // Owned by anything else, a tree of cached definitions has no cached tree and stores its
  // definitions as output definitions do.
  Owned<testing::TNullWritableTree> other = NewOwned<testing::TNullWritableTree>();
  Owned<TQZCachedDataTreeNodeDefTree> foreign = NewOwned<TQZCachedDataTreeNodeDefTree>(other.get());
  EXPECT_EQ(foreign->CachedDataTree(), nullptr);
  foreign->SetVendor(GetOutputDataTreeNodeDefsVendor(kUsages, false).get());
  TQZDataTreeNodeDef* def = AddNodeDef(foreign->RootDef(), "A", dtString);
  EXPECT_FALSE(def->StoreItem());
  def->SetOriginType(iotCustom);
  EXPECT_TRUE(def->StoreItem());
}

}  // namespace
}  // namespace qz
