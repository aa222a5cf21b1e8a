// Data-tree ports: their definitions (node vendors, the order of the cached definition's
// setters, initialisation), the boundary "Data tree" vendors, the ports' trees (outputs, no
// hints, the derived tree's settings, the tune tree's status and link, the vendor slot), the
// registration and the stored form.
#include "model/ports/datatree_ports.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/testing/tree_fixtures.h"
#include "model/model_intf_ids.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"
#include "model/testing/port_family_fixture.h"
#include "model/testing/port_fixtures.h"
#include "model/testing/port_kinds.h"

namespace qz {
namespace {

using testing::CopyDef;
using testing::ErrorOf;
using testing::InputDefVendor;
using testing::kNoError;
using testing::NewCachedTreeDef;
using testing::NewDerivedTreeDef;
using testing::NewInputPortFor;
using testing::NewOutputPortFor;
using testing::NewTreeInDef;
using testing::NewTreeOutDef;
using testing::NewTuneTreeDef;
using testing::ObjectOf;
using testing::OutputDefVendor;
using testing::TPortChanges;
using testing::TStoredSocket;

// ---------------------------------------------------------------------------------------
// The fixture

class DataTreePortsTest : public testing::PortFamilyTest<true, true> {};

// ---------------------------------------------------------------------------------------
// Identities and vendors

TEST_F(DataTreePortsTest, RemoteIdentitiesOfTheKinds) {
  EXPECT_EQ(IQZCustomDataTreeOutputSocket::IID, Guid("{2AC3DF83-8D9F-4586-BB32-F1851B6E70D4}"));
  EXPECT_EQ(IQZCachedDataTreeOutputSocketDefBuilder::IID,
            Guid("{52B15D66-9790-490B-9B90-C6A479F1990A}"));
  EXPECT_EQ(IQZTuneDataTreeNodeDefsVendorCouplerSlot::IID,
            Guid("{5705A5F2-53A2-4869-B877-C95F514F8B4B}"));
  EXPECT_EQ(IQZCustomDataTreeOutputSocket_get_DataTree_MethodID, 1818);
  EXPECT_EQ(IQZCachedDataTreeOutputSocketDefBuilder_set_ValidUsageTypes_MethodID, 1828);
  EXPECT_EQ(IQZDerivedDataTreeOutputSocketDefBuilder_set_GenerateThroughNodes_MethodID, 2222);
  EXPECT_EQ(IQZOutputDataTreeSocket_get_DataTree_MethodID, 3209);
  EXPECT_EQ(IQZTuneDataTreeSocketDefBuilder_set_NodeDefsVendor_MethodID, 3405);
  EXPECT_EQ(IQZInputDataTreeSocketDefVendor_get_ClassFactory_MethodID, 2306);
}

// Both boundary vendors: caption "Data tree", spInside and spOutside, each other's counterpart.
TEST_F(DataTreePortsTest, TheBoundaryVendorsAreEachOthersCounterparts) {
  auto* in = ObjectOf<TQZInputDataTreeSocketDefVendor>(
      InputDefVendor<IQZInputDataTreeSocketDefVendor>().get());
  auto* out = ObjectOf<TQZOutputDataTreeSocketDefVendor>(
      OutputDefVendor<IQZOutputDataTreeSocketDefVendor>().get());
  ASSERT_TRUE(in && out);
  EXPECT_EQ(in->GetCaption(), "Data tree");
  EXPECT_EQ(out->GetCaption(), "Data tree");
  for (const TQZSocketParameters params : {in->GetSocketParameters(), out->GetSocketParameters()}) {
    EXPECT_TRUE(params.Contains(spInside));
    EXPECT_TRUE(params.Contains(spOutside));
  }
  EXPECT_EQ(in->InsideCounterpartType(), TypeInfoOf<IQZOutputDataTreeSocketDefVendor>());
  EXPECT_EQ(in->OutsideCounterpartType(), TypeInfoOf<IQZOutputDataTreeSocketDefVendor>());
  EXPECT_EQ(out->InsideCounterpartType(), TypeInfoOf<IQZInputDataTreeSocketDefVendor>());
  EXPECT_EQ(out->OutsideCounterpartType(), TypeInfoOf<IQZInputDataTreeSocketDefVendor>());
}

// ---------------------------------------------------------------------------------------
// Definitions

// set_ValidUsageTypes keys the cached definition's vendor by DefaultUsageTypeConfigurable as it
// is then: set before the flag, the vendor stays non-configurable.
TEST_F(DataTreePortsTest, ValidUsageTypesSetBeforeTheFlagKeepANonConfigurableVendor) {
  Ref<IQZCachedDataTreeOutputSocketDefBuilder> early = NewCachedTreeDef();
  EXPECT_EQ(early->get_ValidUsageTypes(), utAdjustable);
  early->set_ValidUsageTypes({utUnspecified, utActive});
  early->set_DefaultUsageTypeConfigurable(true);
  EXPECT_TRUE(early->get_DefaultUsageTypeConfigurable());
  EXPECT_FALSE(early->get_NodeDefsVendor()
                   .As<IQZOutputDataTreeNodeDefsVendor>()
                   ->get_DefaultUsageTypeConfigurable());

  Ref<IQZCachedDataTreeOutputSocketDefBuilder> late = NewCachedTreeDef();
  late->set_DefaultUsageTypeConfigurable(true);
  late->set_ValidUsageTypes({utUnspecified, utActive});
  EXPECT_TRUE(late->get_NodeDefsVendor()
                  .As<IQZOutputDataTreeNodeDefsVendor>()
                  ->get_DefaultUsageTypeConfigurable());
  EXPECT_EQ(late->get_ValidUsageTypes(), (TQZUsageTypes{utUnspecified, utActive}));
  // Shared vendors: one per key.
  EXPECT_EQ(late->get_NodeDefsVendor().get(),
            GetOutputDataTreeNodeDefsVendor({utUnspecified, utActive}, true)
                .As<IQZDataTreeNodeDefsVendor>()
                .get());
  EXPECT_NE(late->get_NodeDefsVendor().get(), early->get_NodeDefsVendor().get());
}

// A tune definition without a vendor answers the shared common vendor of (65512, true) and
// stores nothing; the boundary definition stores its own at once.
TEST_F(DataTreePortsTest, TheTuneDefinitionsVendors) {
  Ref<IQZTuneDataTreeSocketDefBuilder> a = NewTuneTreeDef();
  Ref<IQZTuneDataTreeNodeDefsVendor> va = a->get_NodeDefsVendor();
  ASSERT_TRUE(va);
  EXPECT_EQ(va.get(), NewTuneTreeDef()->get_NodeDefsVendor().get());
  EXPECT_EQ(va.get(),
            GetCommonTuneDataTreeNodeDefsVendor(TQZContextUsageTypes::FromBits(65512), true)
                .As<IQZTuneDataTreeNodeDefsVendor>()
                .get());
  EXPECT_FALSE(ObjectOf<TQZTuneDataTreeSocketDef>(a.get())->StoredNodeDefsVendor());
  EXPECT_TRUE(a->get_AutoSyncTreeNodes());
  EXPECT_EQ(ObjectOf<TQZTuneDataTreeSocketDef>(a.get())->InputIntfType(),
            TypeInfoOf<IQZDataTree>());

  Ref<IQZInputDataTreeSocketDefBuilder> boundary = NewTreeInDef();
  auto* def = ObjectOf<TQZInputDataTreeSocketDef>(boundary.get());
  ASSERT_TRUE(def->StoredNodeDefsVendor());
  EXPECT_EQ(def->StoredNodeDefsVendor().get(),
            FindInputDataTreeNodeDefsVendor(cutCommon, true).get());

  // The boundary node vendor admits dtVariant and every kind for a used node; the common one
  // does not.
  Ref<IQZTuneDataTreeNodeDefsVendor> input = boundary->get_NodeDefsVendor();
  testing::ExpectConstraints(&IQZTuneDataTreeNodeDefsVendor::GetNodeConstraints,
                             {{"boundary, active", input.get(), utActive, 126, 7},
                              {"boundary, unspecified", input.get(), utUnspecified, 127, 7},
                              {"common, active", va.get(), utActive, 62, 6}});

  // Optional is spMinor and sets both.
  a->set_Optional(true);
  EXPECT_TRUE(a->get_SocketParameters().Contains(spOptional));
  EXPECT_TRUE(a->get_SocketParameters().Contains(spMinor));
  a->set_Optional(false);
  EXPECT_FALSE(a->get_SocketParameters().Contains(spOptional));
}

// Initialize: the valid usage types (the vendor made again), the derived definition's produce
// type and GenerateThroughNodes, the tune definition's vendor and AutoSyncTreeNodes.
TEST_F(DataTreePortsTest, InitialisationFromAnotherDefinition) {
  Ref<IQZDerivedDataTreeOutputSocketDefBuilder> derived = NewDerivedTreeDef();
  derived->set_ValidUsageTypes({utActive});
  derived->set_DefaultProduceType(dptReplace);
  derived->set_GenerateThroughNodes(false);
  Ref<IQZDerivedDataTreeOutputSocketDefBuilder> copy = NewDerivedTreeDef();
  CopyDef(copy.get(), derived.get());
  EXPECT_EQ(copy->get_ValidUsageTypes(), (TQZUsageTypes{utActive}));
  EXPECT_EQ(copy->get_DefaultProduceType(), dptReplace);
  EXPECT_FALSE(copy->get_GenerateThroughNodes());

  Ref<IQZTuneDataTreeSocketDefBuilder> tune = NewTuneTreeDef();
  tune->set_AutoSyncTreeNodes(false);
  Ref<IQZTuneDataTreeSocketDefBuilder> tuneCopy = NewTuneTreeDef();
  CopyDef(tuneCopy.get(), tune.get());
  EXPECT_FALSE(tuneCopy->get_AutoSyncTreeNodes());
  EXPECT_EQ(ObjectOf<TQZTuneDataTreeSocketDef>(tuneCopy.get())->StoredNodeDefsVendor().get(),
            tune->get_NodeDefsVendor().get());

  Ref<IQZDerivedDataTreeOutputSocketDefBuilder> refused = NewDerivedTreeDef();
  EXPECT_EQ(ErrorOf([&] { CopyDef(refused.get(), NewTreeOutDef().get()); }),
            "Interface with {A49C31B1-588D-4E26-AFC8-CCF89BD3ECB4} identifier not supported by "
            "the object");
}

// ---------------------------------------------------------------------------------------
// Output ports

// The outputs are the trees' own interfaces; no output answers the item-count hint or the
// editable column properties.
TEST_F(DataTreePortsTest, OutputsAreTheTreesInterfacesWithoutHints) {
  Ref<IQZModelOutputSocket> cached = NewOutputPortFor(NewCachedTreeDef().get());
  Ref<IQZModelOutputSocket> derived = NewOutputPortFor(NewDerivedTreeDef().get());
  Ref<IQZModelOutputSocket> boundary = NewOutputPortFor(NewTreeOutDef().get());
  EXPECT_TRUE(cached->get_Output().As<IQZWritableDataTree>());
  EXPECT_TRUE(SameInterfaceInstance(
      cached->get_Output().get(),
      cached.As<IQZCachedDataTreeOutputSocket>()->GetWritableDataTree().get()));
  EXPECT_TRUE(derived->get_Output().As<IQZDerivedDataTree>());
  EXPECT_TRUE(boundary->get_Output().As<IQZReferencedDataTree>());
  for (const Ref<IQZModelOutputSocket>& port : {cached, derived, boundary}) {
    EXPECT_FALSE(port.As<IQZOutputSocketHint>());
    EXPECT_FALSE(port.As<IQZCustomDataSourceOutputSocket>());
    Ref<IQZCustomDataTreeOutputSocket> tree = port.As<IQZCustomDataTreeOutputSocket>();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(SameInterfaceInstance(tree->get_DataTree().get(), port->get_Output().get()));
  }
}

// Initialisation gives the definition's node vendor to the tree; the derived tree takes the
// definition's GenerateThroughNodes; the produce type is read by no port.
TEST_F(DataTreePortsTest, InitialisationHandsTheDefinitionToTheTree) {
  Ref<IQZCachedDataTreeOutputSocketDefBuilder> def = NewCachedTreeDef();
  def->set_ValidUsageTypes({utActive, utPredicted});
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  Init(port.get(), static_cast<IQZModelOutputSocketDef*>(def.get()));
  TQZVariantCachedDataTree* tree =
      ObjectOf<TQZCachedDataTreeOutputSocket>(port.get())->CachedTree();
  EXPECT_EQ(tree->NodeDefTree()->DefsVendor(), def->get_NodeDefsVendor().get());

  struct TCase {
    const char* Name;
    TQZDerivedProxyProduceType Produce;
  };
  std::vector<TQZSocketStatus> statuses;
  for (const TCase& c : {TCase{"default", dptDefault}, TCase{"replace", dptReplace}}) {
    SCOPED_TRACE(c.Name);
    Ref<IQZDerivedDataTreeOutputSocketDefBuilder> derivedDef = NewDerivedTreeDef();
    derivedDef->set_DefaultProduceType(c.Produce);
    derivedDef->set_GenerateThroughNodes(false);
    Ref<IQZModelOutputSocket> derived = NewOutputPortFor(derivedDef.get());
    EXPECT_TRUE(derived.As<IQZDerivedDataTreeOutputSocket>()->get_GenerateThroughNodes());
    Init(derived.get(), static_cast<IQZModelOutputSocketDef*>(derivedDef.get()));
    auto* obj = ObjectOf<TQZDerivedDataTreeOutputSocket>(derived.get());
    EXPECT_FALSE(obj->DerivedTree()->GenerateThroughNodes());
    EXPECT_TRUE(derived.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
    statuses.push_back(derived->get_Status());
  }
  EXPECT_EQ(statuses[0], statuses[1]);
}

// The derived slot takes the input tree; Invalidate drops the proxy nodes and announces it.
TEST_F(DataTreePortsTest, TheDerivedSlotTakesTheInputTree) {
  Ref<IQZDerivedDataTreeOutputSocketDefBuilder> def = NewDerivedTreeDef();
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  Init(port.get(), static_cast<IQZModelOutputSocketDef*>(def.get()));
  Owned<TQZVariantCachedDataTree> input = NewOwned<TQZVariantCachedDataTree>();
  testing::BuildSampleDefs(input->NodeDefTree());
  port.As<IQZModelComponentSocketCouplerSlot>()->set_Input(
      static_cast<IQZDataTree*>(static_cast<TQZCustomDataTree*>(input.get())->DataTreeIntf()));
  auto* obj = ObjectOf<TQZDerivedDataTreeOutputSocket>(port.get());
  EXPECT_TRUE(
      SameInterfaceInstance(obj->DerivedTree()->get_InputDataTree().get(), input->DataTreeIntf()));
  {
    TPortChanges changes(port.get());
    port->Invalidate();
    EXPECT_GE(changes.Count, 1);
  }
  port.As<IQZModelComponentSocketCouplerSlot>()->set_Input(nullptr);
}

// ---------------------------------------------------------------------------------------
// The boundary "Data tree" output

// The inner boundary port shows the tree linked to it: inactive without one; its automatic
// mapping is that of a tuned input tree; its input port is the one in whose scope the input
// tree lives (here a tune tree port), looked up once whichever threads ask at once, forgotten
// when another tree is linked; that port's marker flag is the boundary port's.
TEST_F(DataTreePortsTest, TheBoundaryOutputShowsTheLinkedTree) {
  Ref<IQZOutputDataTreeSocketDefBuilder> def = NewTreeOutDef();
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  Init(port.get(), static_cast<IQZModelOutputSocketDef*>(def.get()));
  auto* boundary = ObjectOf<TQZOutputDataTreeSocket>(port.get());
  Ref<IQZModelComponentSocketCouplerSlot> slot = port.As<IQZModelComponentSocketCouplerSlot>();
  ASSERT_TRUE(slot);
  EXPECT_EQ(port->get_Status(), ssInactive);
  EXPECT_TRUE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
  EXPECT_FALSE(boundary->InputSocketReference());

  Ref<IQZTuneDataTreeSocketDefBuilder> tuneDef = NewTuneTreeDef();
  tuneDef->set_AutoSyncTreeNodes(false);
  Ref<IQZModelInputSocket> tune = NewInputPortFor(tuneDef.get());
  Init(tune.get(), static_cast<IQZModelInputSocketDef*>(tuneDef.get()));
  Ref<IUnknown> tunedTree = tune.As<IQZModelComponentSocketCouplerPlug>()->get_Output();
  slot->set_Input(tunedTree.get());
  EXPECT_TRUE(SameInterfaceInstance(boundary->ReferencedTree()->get_InputDataTree().get(),
                                    tunedTree.get()));
  EXPECT_FALSE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());

  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<Ref<IQZModelInputSocketReference>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      seen[static_cast<size_t>(t)] = boundary->InputSocketReference();
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(seen[0]);
  for (const auto& r : seen) EXPECT_EQ(r.get(), seen[0].get());
  EXPECT_TRUE(SameInterfaceInstance(seen[0]->GetInputSocketTarget().get(), tune.get()));

  EXPECT_FALSE(port->get_Marked());
  tune->SetMarked();
  EXPECT_TRUE(port->get_Marked());
  tune->ClearMarked();
  EXPECT_FALSE(port->get_Marked());

  // A tree in no port's scope: no input port, automatic mapping on.
  Owned<TQZVariantCachedDataTree> loose = NewOwned<TQZVariantCachedDataTree>();
  slot->set_Input(loose->DataTreeIntf());
  EXPECT_FALSE(boundary->InputSocketReference());
  EXPECT_TRUE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
  EXPECT_EQ(ErrorOf([&] { slot->set_Input(Make<TQZInterfacedObject>().As<IUnknown>().get()); }),
            "Interface with " + GuidToString(IQZDataTree::IID) +
                " identifier not supported by the object");
  slot->set_Input(nullptr);
  EXPECT_EQ(port->get_Status(), ssInactive);
}

// ---------------------------------------------------------------------------------------
// Tune input ports

// An optional unlinked tune tree port is configured; a required one is not; the plug is the
// tuned tree as IQZDataTree.
TEST_F(DataTreePortsTest, AnOptionalUnlinkedTunePortIsConfigured) {
  Ref<IQZTuneDataTreeSocketDefBuilder> def = NewTuneTreeDef();
  def->set_Optional(true);
  Ref<IQZModelInputSocket> port = NewInputPortFor(def.get());
  Ref<IQZModelInputSocketAccessReference> access =
      Init(port.get(), static_cast<IQZModelInputSocketDef*>(def.get()));
  EXPECT_EQ(port->get_Status(), ssConfigured);
  // The input port base's access reference: no data events for trees.
  EXPECT_FALSE(access.As<IQZTuneDataSourceSocketAccessReference>());
  Ref<IQZTuneDataTreeSocket> tune = port.As<IQZTuneDataTreeSocket>();
  EXPECT_EQ(tune->get_NodeDefsVendor().get(), def->get_NodeDefsVendor().get());
  Ref<IUnknown> output = port.As<IQZModelComponentSocketCouplerPlug>()->get_Output();
  EXPECT_TRUE(output.As<IQZDataTree>());
  EXPECT_TRUE(SameInterfaceInstance(output.get(), tune->get_TuneDataTree().get()));

  Ref<IQZTuneDataTreeSocketDefBuilder> requiredDef = NewTuneTreeDef();
  Ref<IQZModelInputSocket> required = NewInputPortFor(requiredDef.get());
  Init(required.get(), static_cast<IQZModelInputSocketDef*>(requiredDef.get()));
  EXPECT_NE(required->get_Status(), ssConfigured);

  // Linking a tree: a port never configured takes over the input's nodes.
  Owned<TQZVariantCachedDataTree> input = NewOwned<TQZVariantCachedDataTree>();
  testing::BuildSampleDefs(input->NodeDefTree());
  required->set_Input(input->DataTreeIntf());
  TQZTuneDataTree* tuned = ObjectOf<TQZTuneDataTreeSocket>(required.get())->TuneDataTree();
  EXPECT_TRUE(tuned->HasInput());
  EXPECT_GT(tuned->RootTuneDef()->TuneSubNodes()->GetCount(), 0);
  required->set_Input(nullptr);
  EXPECT_FALSE(tuned->HasInput());
}

// A tree linked in place of another (after an unlink, or directly) is followed: the
// definitions of nodes it lacks go with the definitions below them, also those marked with a
// usage type, which a plain synchronisation keeps; the others keep their marks, and its new
// nodes get definitions. The same tree linked again changes nothing. A tree whose nodes are not
// known yet is followed by the first synchronisation that sees them (here a configuration
// bracket). A port loaded from its stored form keeps its marked definitions when its tree lacks
// them, as any port whose tree lost a node.
TEST_F(DataTreePortsTest, ATreeInPlaceOfAnotherIsFollowed) {
  // A node of a tree to build: its path below the root ("A/A1"), type, container flag.
  struct TNode {
    std::string Path;
    TQZDataType Type;
    bool Container;
  };
  struct TCase {
    const char* name;
    std::vector<TNode> next;   // empty: the first tree again
    std::vector<TNode> later;  // the next tree's nodes, known after the link
    bool unlinkFirst;
    bool loaded;
    std::vector<std::string> defs;  // path:usage
  };
  const auto build = [](TQZVariantCachedDataTree* tree, const std::vector<TNode>& nodes) {
    for (const TNode& n : nodes) {
      TQZDataTreeNodeDef* parent = tree->NodeDefTree()->RootDef();
      std::string rest = n.Path;
      for (size_t slash; (slash = rest.find('/')) != std::string::npos;) {
        const std::string head = rest.substr(0, slash);
        TQZDataTreeNodeDefs* subs = parent->SubNodeDefs();
        for (int32_t i = 0; i < subs->GetCount(); ++i)
          if (subs->NodeDefAtIndex(i)->Name() == head) parent = subs->NodeDefAtIndex(i);
        rest = rest.substr(slash + 1);
      }
      TQZDataTreeNodeDef* def = parent->SubNodeDefs()->AddDef();
      def->SetName(rest);
      if (n.Container) {
        def->SetIsContainer(true);
      } else {
        def->SetDataType(n.Type);
      }
    }
  };
  // Root{A{A1,A2},B}: A a container of an Integer and a String, B a Float.
  const std::vector<TNode> first = {{"A", dtNone, true},
                                    {"B", dtFloat, false},
                                    {"A/A1", dtInteger, false},
                                    {"A/A2", dtString, false}};
  const std::vector<TCase> cases = {
      {"other nodes after an unlink",
       {{"K", dtString, false}, {"L", dtString, false}},
       {},
       true,
       false,
       {"K:0", "L:0"}},
      {"other nodes at once",
       {{"K", dtString, false}, {"L", dtString, false}},
       {},
       false,
       false,
       {"K:0", "L:0"}},
      {"a container kept with one of its nodes",
       {{"A", dtNone, true}, {"C", dtInteger, false}, {"A/A1", dtInteger, false}},
       {},
       true,
       false,
       {"A:0", "A/A1:3", "C:0"}},
      {"a kept name of another type",
       {{"A", dtNone, true}, {"B", dtString, false}, {"A/A1", dtInteger, false}},
       {},
       true,
       false,
       {"A:0", "A/A1:3", "B:0"}},
      {"the same tree again", {}, {}, true, false, {"A:0", "A/A1:3", "A/A2:0", "B:4"}},
      {"nodes known after the link",
       {{"", dtNone, false}},
       {{"K", dtString, false}},
       true,
       false,
       {"K:0"}},
      {"a loaded port", {{"K", dtString, false}}, {}, false, true, {"A:0", "A/A1:3", "B:4", "K:0"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IQZTuneDataTreeSocketDefBuilder> def = NewTuneTreeDef();
    Ref<IQZModelInputSocket> port = NewInputPortFor(def.get());
    Ref<IQZModelInputSocketAccessReference> access =
        Init(port.get(), static_cast<IQZModelInputSocketDef*>(def.get()));
    Owned<TQZVariantCachedDataTree> tree = NewOwned<TQZVariantCachedDataTree>();
    build(tree.get(), first);
    port->set_Input(tree->DataTreeIntf());
    // Configured once (no longer a port never configured), two nodes marked.
    Ref<IQZOperationBracketsCookie> cookie;
    access->get_OperationBrackets()->BeginOperation(cookie);
    access->get_OperationBrackets()->EndOperation(cookie, false);
    TQZTuneDataTree* tuned = ObjectOf<TQZTuneDataTreeSocket>(port.get())->TuneDataTree();
    TQZTuneDataTreeNodeDefs* top = tuned->RootTuneDef()->TuneSubNodes();
    ASSERT_EQ(top->GetCount(), 2);
    top->TuneDefAt(0)->TuneSubNodes()->TuneDefAt(0)->SetUsageType(utActive);
    top->TuneDefAt(1)->SetUsageType(utPredicted);
    if (c.loaded) {
      const TStoredSocket<TQZTuneDataTreeSocket> stored(port.get());
      port->set_Input(nullptr);
      port = NewInputPortFor(def.get());
      access = Init(port.get(), static_cast<IQZModelInputSocketDef*>(def.get()));
      stored.LoadInto(port.get());
      tuned = ObjectOf<TQZTuneDataTreeSocket>(port.get())->TuneDataTree();
    }
    Owned<TQZVariantCachedDataTree> next = NewOwned<TQZVariantCachedDataTree>();
    std::vector<TNode> nodes;
    for (const TNode& n : c.next)
      if (!n.Path.empty()) nodes.push_back(n);
    build(next.get(), nodes);
    IQZDataTree* nextTree = c.next.empty() ? tree->DataTreeIntf() : next->DataTreeIntf();
    if (c.unlinkFirst) port->set_Input(nullptr);
    port->set_Input(nextTree);
    if (!c.later.empty()) {
      build(next.get(), c.later);
      Ref<IQZOperationBracketsCookie> configure;
      access->get_OperationBrackets()->BeginOperation(configure);
      access->get_OperationBrackets()->EndOperation(configure, false);
    }
    std::vector<std::string> got;
    const std::function<void(TQZTuneDataTreeNodeDefs*, const std::string&)> walk =
        [&](TQZTuneDataTreeNodeDefs* defs, const std::string& prefix) {
          for (int32_t i = 0; defs && i < defs->GetCount(); ++i) {
            TQZTuneDataTreeNodeDef* d = defs->TuneDefAt(i);
            got.push_back(prefix + d->Name() + ":" +
                          std::to_string(static_cast<int>(d->GetUsageTypeEx(false))));
            walk(d->TuneSubNodes(), prefix + d->Name() + "/");
          }
        };
    walk(tuned->RootTuneDef()->TuneSubNodes(), "");
    EXPECT_EQ(got, c.defs);
    port->set_Input(nullptr);
  }
}

// The vendor slot hands the engine's node vendor to the tuned tree.
TEST_F(DataTreePortsTest, TheVendorSlotTakesTheEnginesNodeVendor) {
  Ref<IQZTuneDataTreeSocketDefBuilder> def = NewTuneTreeDef();
  Ref<IQZModelInputSocket> port = NewInputPortFor(def.get());
  Init(port.get(), static_cast<IQZModelInputSocketDef*>(def.get()));
  Ref<IQZTuneDataTreeNodeDefsVendorCouplerSlot> slot =
      port.As<IQZTuneDataTreeNodeDefsVendorCouplerSlot>();
  ASSERT_TRUE(slot);
  EXPECT_FALSE(port.As<IQZTuneColumnDefsVendorCouplerSlot>());
  Ref<IQZTuneDataTreeNodeDefsVendor> engines =
      GetCommonTuneDataTreeNodeDefsVendor(cutAll, false).As<IQZTuneDataTreeNodeDefsVendor>();
  slot->set_Input(engines.get());
  EXPECT_EQ(port.As<IQZTuneDataTreeSocket>()->get_NodeDefsVendor().get(), engines.get());

  // Threads asking at once for a fresh port's slot all get one object.
  for (int round = 0; round < 10; ++round) {
    Ref<IQZModelInputSocket> fresh = NewInputPortFor(def.get());
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<Ref<IQZTuneDataTreeNodeDefsVendorCouplerSlot>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        seen[static_cast<size_t>(t)] = fresh.As<IQZTuneDataTreeNodeDefsVendorCouplerSlot>();
      });
    }
    for (std::thread& th : threads) th.join();
    for (const auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
  }
}

// ---------------------------------------------------------------------------------------
// Stored form

// The persisted kinds store their tree as "DataTree" ("Дерево данных"); the boundary output
// stores nothing of its own.
TEST_F(DataTreePortsTest, StoredForm) {
  for (const Ref<IQZConfigSchemeType>& type :
       {TQZCachedDataTreeOutputSocket::PublishedSchemeType(),
        TQZDerivedDataTreeOutputSocket::PublishedSchemeType(),
        TQZTuneDataTreeSocket::PublishedSchemeType(),
        TQZInputDataTreeSocket::PublishedSchemeType()}) {
    ASSERT_TRUE(type);
    Ref<IQZConfigSchemeElement> element = type->FindElement("DataTree");
    ASSERT_TRUE(element);
    EXPECT_EQ(element->get_Caption(), "Дерево данных");
    EXPECT_FALSE(type->FindElement("DefaultProduceType"));
  }

  // Without automatic synchronisation every definition is written.
  Ref<IQZTuneDataTreeSocketDefBuilder> def = NewTuneTreeDef();
  def->set_AutoSyncTreeNodes(false);
  Ref<IQZModelInputSocket> saved = NewInputPortFor(def.get());
  Init(saved.get(), static_cast<IQZModelInputSocketDef*>(def.get()));
  Owned<TQZVariantCachedDataTree> input = NewOwned<TQZVariantCachedDataTree>();
  testing::BuildSampleDefs(input->NodeDefTree());
  saved->set_Input(input->DataTreeIntf());
  const int32_t count = ObjectOf<TQZTuneDataTreeSocket>(saved.get())
                            ->TuneDataTree()
                            ->RootTuneDef()
                            ->TuneSubNodes()
                            ->GetCount();
  ASSERT_GT(count, 0);

  const TStoredSocket<TQZTuneDataTreeSocket> stored(saved.get());
  ASSERT_TRUE(stored.Reader()->get_Elements()->FindReader("DataTree"));

  Ref<IQZModelInputSocket> loaded = NewInputPortFor(def.get());
  Init(loaded.get(), static_cast<IQZModelInputSocketDef*>(def.get()));
  stored.LoadInto(loaded.get());
  EXPECT_EQ(ObjectOf<TQZTuneDataTreeSocket>(loaded.get())
                ->TuneDataTree()
                ->RootTuneDef()
                ->TuneSubNodes()
                ->GetCount(),
            count);
  saved->set_Input(nullptr);

  // Loading requires the element.
  EXPECT_EQ(ErrorOf([&] { TStoredSocket<TQZTuneDataTreeSocket>().LoadInto(loaded.get()); }),
            "Configuration element with DataTree name not found");
}

}  // namespace
}  // namespace qz
