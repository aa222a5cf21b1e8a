// The reference node's component and its two vendors against the small test workflow: the
// referenced node's component is a stand-in whose output items a test adds, removes and gives
// other port kinds, and the mirrored ports must follow it.
#include "model/components/reference_node_component.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/load_config_context.h"
#include "config/testing/config_forms.h"
#include "config/testing/golden_file.h"
#include "core/testing/error_of.h"
#include "model/components/prop_binder.h"
#include "model/ports/dataset_ports.h"
#include "model/testing/socket_fixtures.h"
#include "model/testing/test_component.h"
#include "model/testing/test_workflow.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;
using qz::testing::GuidOf;
using qz::testing::kNoError;
using qz::testing::TTestLinks;
using qz::testing::TTestModelComponent;
using qz::testing::TTestNode;
using qz::testing::TTestWorkflow;
using TLog = qz::testing::TLinkLog;

const TGUID kPlainKind = testing::IQZItemsTestOutputDefVendor::IID;
const TGUID kTableKind = IQZDataSetOutputSocketDefVendor::IID;

template <class T>
T* ObjectOf(IUnknown* intf) {
  TQZObject* obj = nullptr;
  return intf && TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

// A referenced node's component that is a condition node.
class TConditionTarget : public TQZImplements<TTestModelComponent, IQZCustomConditionComponent> {
  QZ_CLASS(TConditionTarget, TTestModelComponent)

 public:
  using TQZImplements::TQZImplements;
};

// An output item of a condition node, with the branch a test gives it.
class TConditionOutputItem
    : public TQZImplementsForwarding<TQZModelOutputSocketItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZConditionOutputSocketItem> {
  QZ_CLASS(TConditionOutputItem, TQZModelOutputSocketItem)

 public:
  Ref<IQZModelSocket> get_Socket() override { return TQZModelOutputSocketItem::get_Socket(); }
  Ref<IQZModelOutputSocket> GetOutputSocket() override {
    return TQZModelOutputSocketItem::GetOutputSocket();
  }
  bool get_IsActiveBranch() override { return Active; }
  bool Active = false;
};

class TConditionOutputItems : public TQZModelOutputSocketItems {
  QZ_CLASS(TConditionOutputItems, TQZModelOutputSocketItems)

 public:
  explicit TConditionOutputItems(IQZInterfacesScope* scope) noexcept
      : TQZModelOutputSocketItems(nullptr, ItemClassOf<TConditionOutputItem>(), scope, false,
                                  false) {}
};

struct TOutputSpec {
  std::string Name;
  TGUID Kind;
};

class ReferenceNodeComponents : public testing::SocketItemsFixture {
 protected:
  void SetUp() override {
    SocketItemsFixture::SetUp();
    fRoot->Serve(ModelComponentVendors());
    fRoot->Serve(ModelComponentEngineVendors());
    fWorkflow = Make<TTestWorkflow>();
    fLinks = Make<TTestLinks>();
  }
  void TearDown() override {
    for (auto& c : fReferences) DisposeObject(c.get(), false);
    fReferences.clear();
    for (auto& n : fWorkflow->Nodes) n->Component = nullptr;
    fWorkflow->Nodes.clear();
    fSources.clear();
    SocketItemsFixture::TearDown();
  }

  static Ref<IQZReferenceNodeComponentVendor> VendorOf(const TGUID& guid) {
    Ref<IQZModelComponentVendor> found;
    ModelComponentVendorsLocator()->GetObject(guid, found);
    return found.As<IQZReferenceNodeComponentVendor>();
  }
  // A new initialised reference node of the kind, its scope in the workflow's chain.
  Ref<IQZReferenceNodeComponent> NewReference(
      const TGUID& vendor = IQZReferenceNodeComponentVendor::IID) {
    Ref<IQZReferenceNodeComponent> c =
        VendorOf(vendor)->GetReferenceNodeComponentFactory()->CreateReferenceNodeComponent();
    TQZModelComponent* object = ObjectOf<TQZModelComponent>(c.get());
    fRoot->Place(object->GetScope()->AsScope());
    object->GetScope()->Add(fWorkflow->Intf());
    c->Initialize(fLinks->Intf());
    fReferences.push_back(c);
    return c;
  }
  static Ref<IQZModelNodeReferenceContainer> Container(IQZReferenceNodeComponent* c) {
    return QueryInterfaceOrRaise<IQZModelNodeReferenceContainer>(Ref<IUnknown>(c));
  }
  static TQZReferenceNodeComponent* Object(IQZReferenceNodeComponent* c) {
    return ObjectOf<TQZReferenceNodeComponent>(c);
  }

  // A node of the workflow whose component has those outputs (target may give the component).
  Ref<TTestNode> AddTarget(const std::string& name, uint8_t n, const std::vector<TOutputSpec>& outs,
                           Ref<TTestModelComponent> target = nullptr,
                           TQZModelOutputSocketItems* items = nullptr) {
    if (!items)
      items = New<TQZModelOutputSocketItems>(nullptr, fScope->AsScope(), false, false, nullptr);
    fSources.emplace_back(items);
    for (const TOutputSpec& o : outs) AddOutput(items, o.Name, o.Kind);
    if (!target) target = Make<TTestModelComponent>();
    target->Outputs = Ref<IQZModelOutputSocketItems>(items);
    Ref<TTestNode> node = fWorkflow->Add(name, GuidOf(n));
    node->Component = Ref<IQZModelComponent>(static_cast<IQZModelComponent*>(target.get()));
    return node;
  }
  TQZModelOutputSocketItem* AddOutput(TQZModelOutputSocketItems* items, const std::string& name,
                                      const TGUID& kind) {
    TGUID guid{};
    guid.D1 = 0x5000u + static_cast<uint32_t>(++fItemNumber);
    auto* item = static_cast<TQZModelOutputSocketItem*>(items->AddItemWithGuidAndName(guid, name));
    item->SetDisplayName(name + " port");
    item->CreateSocket(testing::TSpecEngineVendor::NewOutputDef(kind).get(),
                       items->MappingLocator().get(), false);
    return item;
  }
  static TQZModelOutputSocketItems* SourcesOf(TTestNode* node) {
    Ref<IQZModelOutputSocketItems> items = node->Component->get_OutputSockets();
    return dynamic_cast<TQZModelOutputSocketItems*>(static_cast<IUnknown*>(items.get()));
  }

  // What the mirrored ports show: name, display name and kind of each, and whether each
  // stands for the source port at its position (with the source item's GUID).
  static std::vector<std::string> Mirror(IQZReferenceNodeComponent* c, TTestNode* target) {
    std::vector<std::string> shown;
    Ref<IQZModelOutputSocketItems> outputs = c->get_OutputSockets();
    TQZModelOutputSocketItems* sources = target ? SourcesOf(target) : nullptr;
    for (int32_t i = 0; i < outputs->get_Count(); ++i) {
      Ref<IQZModelOutputSocketItem> item = outputs->OutputSocketItemAt(i);
      Ref<IQZModelOutputSocket> port = item->GetOutputSocket();
      std::string line = item->get_Name() + "/" + item->get_DisplayName();
      if (!port) {
        shown.push_back(line + " no port");
        continue;
      }
      const TGUID kind =
          QueryInterfaceOrRaise<IQZModelSocketInfo>(port)->get_ModelSocketDefVendorGuid();
      line += kind == kTableKind ? " table" : kind == kPlainKind ? " plain" : " other";
      Ref<IQZModelOutputSocket> source =
          port.As<IQZReferenceNodeOutputSocket>()->get_SourceSocket();
      if (sources && i < sources->GetCount()) {
        Ref<IQZModelOutputSocketItem> sourceItem = sources->OutputSocketItemAt(i);
        if (sourceItem->get_Guid() == item->get_Guid() &&
            SameInstance(source.get(), sourceItem->GetOutputSocket().get()))
          line += " bound";
      }
      shown.push_back(line);
    }
    return shown;
  }
  static Ref<IQZModelOutputSocket> PortAt(IQZReferenceNodeComponent* c, int32_t i) {
    return c->get_OutputSockets()->OutputSocketItemAt(i)->GetOutputSocket();
  }

  Ref<IQZConfigReaderElement> Saved(IQZReferenceNodeComponent* c) {
    TQZReferenceNodeComponent* object = Object(c);
    Ref<IQZConfigSchemeType> type = object->GetConfigSchemeType();
    fConfig = CreateConfig("Node", type.get());
    Ref<IQZConfigWriterElement> root = fConfig->get_Elements()->Add("Node", type.get());
    object->SaveConfig(root.get());
    return root.As<IQZConfigReaderElement>();
  }
  static void LoadWhole(IQZReferenceNodeComponent* c, IQZConfigReaderElement* element) {
    TQZLoadConfigFrame frame;
    Object(c)->LoadConfig(element);
    frame.Finish();
  }

  Ref<TTestWorkflow> fWorkflow;
  Ref<TTestLinks> fLinks;
  std::vector<Ref<IQZReferenceNodeComponent>> fReferences;
  std::vector<Owned<TQZModelOutputSocketItems>> fSources;
  Ref<IQZConfig> fConfig;
  int fItemNumber = 0;
};

// Both kinds are registered under the GUIDs a saved workflow stores, with the reference node's
// caption, description and metadata, each in its palette group and with its own engine vendor;
// each makes components of its own interface with the one hidden input and no outputs.
TEST_F(ReferenceNodeComponents, TheVendorsAreRegisteredAsTheNodeKinds) {
  struct TCase {
    TGUID Vendor;
    TGUID Group;
    TGUID EngineVendor;
    TGUID Component;
  };
  const TCase cases[] = {
      {Guid("{F92B7FC7-D460-4881-9F20-FB75D6C8451F}"), IQZFlowControlModelComponentVendorGroup::IID,
       Guid("{6FD192F8-EC7B-4593-B1EB-AC09AFF51F68}"), IQZReferenceNodeComponent::IID},
      {Guid("{452D7ABB-C0DF-4747-A230-AE73267B45E7}"), IQZModelComponentVendorConnectionGroup::IID,
       Guid("{83266BEF-E4AA-4DB1-BEE0-9400EDC7DADE}"), IQZModelConnectionReferenceComponent::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(GuidToString(c.Vendor));
    Ref<IQZReferenceNodeComponentVendor> vendor = VendorOf(c.Vendor);
    ASSERT_TRUE(vendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(vendor)->get_Guid(), c.Vendor);
    EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "Reference Node");
    EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(), "Reference to node");
    Ref<IQZVendorGroupList> groups = vendor.As<IQZVendorGroupsMember>()->get_Groups();
    ASSERT_EQ(groups->get_Count(), 1);
    EXPECT_TRUE(groups->Contains(c.Group));
    Ref<IQZModelComponentVendorMetadata> metadata = vendor.As<IQZModelComponentVendorMetadata>();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->get_OriginalVendorGuid(), IQZReferenceNodeComponentVendor::IID);
    EXPECT_FALSE(metadata->get_IsDerivedVendor());
    EXPECT_TRUE(metadata->get_IsSealedVendor());
    EXPECT_TRUE(vendor.As<IQZModelComponentLinksMetadata>()->get_NeedLinksBackup());

    Ref<IQZModelComponentEngineVendor> engineVendor = vendor->get_EngineVendor();
    ASSERT_TRUE(engineVendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(engineVendor)->get_Guid(), c.EngineVendor);
    EXPECT_TRUE(SameInterfaceInstance(engineVendor.get(), vendor->get_EngineVendor().get()));

    // The class factory makes the kind's component.
    Ref<IUnknown> made = vendor->get_ClassFactory()->CreateInstance();
    Ref<IUnknown> component;
    EXPECT_EQ(made->QueryInterface(c.Component, component.put_void()), S_OK);
    DisposeObject(made.get(), false);

    Ref<IQZReferenceNodeComponent> node = NewReference(c.Vendor);
    Ref<IQZModelInputSocketItems> inputs = node->get_InputSockets();
    ASSERT_EQ(inputs->get_Count(), 1);
    EXPECT_EQ(inputs->InputSocketItemAt(0)->get_Name(), "NodeReference");
    EXPECT_TRUE(inputs->InputSocketItemAt(0)->GetInputSocket().As<IQZReferenceNodeInputSocket>());
    EXPECT_EQ(node->get_OutputSockets()->get_Count(), 0);
    EXPECT_TRUE(node->GetReferenceNodeEngine());
    EXPECT_TRUE(SameInterfaceInstance(node->GetReferenceNodeVendor().get(), vendor.get()));
  }
  Ref<IQZModelConnectionReferenceComponentVendor> connection =
      VendorOf(IQZModelConnectionReferenceComponentVendor::IID)
          .As<IQZModelConnectionReferenceComponentVendor>();
  EXPECT_TRUE(SameInterfaceInstance(connection->GetConnectionReferenceEngineVendor().get(),
                                    connection->get_EngineVendor().get()));
  EXPECT_TRUE(connection->GetConnectionReferenceComponentFactory()
                  ->CreateConnectionReferenceComponent()
                  .As<IQZReferenceNodeComponent>());
}

// Setting the reference links the hidden input and mirrors every output of the node: the
// source items' GUIDs, names and display names, the source ports' kinds and objects; a port
// kind of each is kept in SocketTypes. Both kinds of reference node behave alike.
TEST_F(ReferenceNodeComponents, SettingTheReferenceMirrorsTheNodesOutputs) {
  Ref<TTestNode> sum = AddTarget("Sum", 1, {{"Result", kTableKind}, {"Count", kPlainKind}});
  for (const TGUID& kind :
       {IQZReferenceNodeComponentVendor::IID, IQZModelConnectionReferenceComponentVendor::IID}) {
    SCOPED_TRACE(GuidToString(kind));
    fLinks->Linked = false;
    Ref<IQZReferenceNodeComponent> ref = NewReference(kind);
    Container(ref.get())->set_ReferencedNode(sum->Intf());
    EXPECT_EQ(fLinks->Take(), (TLog{"add Sum NodeReference"}));
    EXPECT_EQ(Container(ref.get())->get_ReferencedNode().get(), sum->Intf());
    EXPECT_EQ(Mirror(ref.get(), sum.get()),
              (std::vector<std::string>{"Result/Result port table bound",
                                        "Count/Count port plain bound"}));
    EXPECT_EQ(Object(ref.get())->SocketTypes(), (std::vector<TGUID>{kTableKind, kPlainKind}));
    EXPECT_TRUE(
        SameInstance(PortAt(ref.get(), 0)->get_Output().get(),
                     SourcesOf(sum.get())->OutputItemAt(0)->GetOutputSocket()->get_Output().get()));
    EXPECT_TRUE(ref.As<IQZModelComponentState>()->IsOutputsSynchronized());
    EXPECT_TRUE(ref.As<IQZModelComponentState>()->IsReady());
    // Removing the reference removes the link.
    Container(ref.get())->set_ReferencedNode(nullptr);
    EXPECT_EQ(fLinks->Take(), (TLog{"source NodeReference nil"}));
  }
}

// The mirrored ports follow the node at the next change of the engine: a new output, a removed
// one or a port of another kind rebuilds them; unchanged outputs leave the very same ports.
TEST_F(ReferenceNodeComponents, TheMirroredPortsFollowTheReferencedNode) {
  Ref<TTestNode> sum = AddTarget("Sum", 1, {{"Result", kTableKind}});
  Ref<IQZReferenceNodeComponent> ref = NewReference();
  Ref<IQZModelNodeReferenceContainer> container = Container(ref.get());
  container->set_ReferencedNode(sum->Intf());
  Ref<IQZModelOutputSocket> first = PortAt(ref.get(), 0);

  // The same outputs: the engine's change finds nothing to rebuild.
  container->set_ReferencedNode(sum->Intf());
  EXPECT_TRUE(SameInstance(PortAt(ref.get(), 0).get(), first.get()));

  TQZModelOutputSocketItems* sources = SourcesOf(sum.get());
  AddOutput(sources, "Count", kPlainKind);
  EXPECT_FALSE(ref.As<IQZModelComponentState>()->IsOutputsSynchronized());
  container->set_ReferencedNode(sum->Intf());
  EXPECT_EQ(
      Mirror(ref.get(), sum.get()),
      (std::vector<std::string>{"Result/Result port table bound", "Count/Count port plain bound"}));
  EXPECT_TRUE(ref.As<IQZModelComponentState>()->IsOutputsSynchronized());

  // A port that becomes another kind.
  sources->OutputItemAt(0)->CreateSocket(testing::TSpecEngineVendor::NewOutputDef(kPlainKind).get(),
                                         sources->MappingLocator().get(), false);
  EXPECT_FALSE(ref.As<IQZModelComponentState>()->IsOutputsSynchronized());
  container->set_ReferencedNode(sum->Intf());
  EXPECT_EQ(
      Mirror(ref.get(), sum.get()),
      (std::vector<std::string>{"Result/Result port plain bound", "Count/Count port plain bound"}));
  EXPECT_EQ(Object(ref.get())->SocketTypes(), (std::vector<TGUID>{kPlainKind, kPlainKind}));

  // Only the source object changes, the kinds stay: the ports are bound to the new source.
  sources->OutputItemAt(1)->CreateSocket(testing::TSpecEngineVendor::NewOutputDef(kTableKind).get(),
                                         sources->MappingLocator().get(), false);
  sources->OutputItemAt(1)->CreateSocket(testing::TSpecEngineVendor::NewOutputDef(kPlainKind).get(),
                                         sources->MappingLocator().get(), false);
  EXPECT_EQ(Object(ref.get())->CompareOutputs(sum->Component.get()),
            TQZMirroredOutputsMatch::OtherSources);
  container->set_ReferencedNode(sum->Intf());
  EXPECT_EQ(
      Mirror(ref.get(), sum.get()),
      (std::vector<std::string>{"Result/Result port plain bound", "Count/Count port plain bound"}));

  // A removed output.
  sources->Delete(0);
  container->set_ReferencedNode(sum->Intf());
  EXPECT_EQ(Mirror(ref.get(), sum.get()),
            (std::vector<std::string>{"Count/Count port plain bound"}));
  EXPECT_EQ(Object(ref.get())->SocketTypes(), (std::vector<TGUID>{kPlainKind}));

  // Inside a tuning bracket even removing the reference settles the ports.
  {
    Ref<IQZOperationBrackets> tune = Object(ref.get())->GetTuneBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    tune->BeginOperation(cookie);
    container->set_ReferencedNode(nullptr);
    tune->EndOperation(cookie, false);
  }
  EXPECT_EQ(ref->get_OutputSockets()->get_Count(), 0);
  container->set_ReferencedNode(sum->Intf());
  EXPECT_EQ(ref->get_OutputSockets()->get_Count(), 1);

  // Another node.
  Ref<TTestNode> other = AddTarget("Other", 2, {});
  container->set_ReferencedNode(other->Intf());
  EXPECT_EQ(ref->get_OutputSockets()->get_Count(), 0);
  EXPECT_TRUE(Object(ref.get())->SocketTypes().empty());
}

// A connection reference is compatible while its ports match the referenced node's outputs fully
// or in their kinds only (other source objects); another count or kind is not.
TEST_F(ReferenceNodeComponents, AConnectionReferenceIsCompatibleUnlessItsPortsDiffer) {
  Ref<TTestNode> source = AddTarget("Source", 1, {{"Result", kTableKind}});
  Ref<IQZReferenceNodeComponent> ref =
      NewReference(IQZModelConnectionReferenceComponentVendor::IID);
  Ref<IQZModelConnectionReferenceComponent> connection =
      ref.As<IQZModelConnectionReferenceComponent>();
  ASSERT_TRUE(connection);
  Ref<IQZModelNodeReferenceContainer> container = Container(ref.get());
  TQZModelOutputSocketItems* sources = SourcesOf(source.get());
  struct Case {
    const char* name;
    std::function<void()> change;
    bool compatible;
    bool synchronized;
  };
  const Case cases[] = {
      {"the same outputs", [] {}, true, true},
      {"another source of the same kind",
       [&] {
         sources->OutputItemAt(0)->CreateSocket(
             testing::TSpecEngineVendor::NewOutputDef(kTableKind).get(),
             sources->MappingLocator().get(), false);
       },
       true, false},
      {"another kind",
       [&] {
         sources->OutputItemAt(0)->CreateSocket(
             testing::TSpecEngineVendor::NewOutputDef(kPlainKind).get(),
             sources->MappingLocator().get(), false);
       },
       false, false},
      {"another count", [&] { AddOutput(sources, "Count", kPlainKind); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    container->set_ReferencedNode(source->Intf());
    ASSERT_TRUE(connection->IsCompatible());
    c.change();
    EXPECT_EQ(connection->IsCompatible(), c.compatible);
    EXPECT_EQ(ref.As<IQZModelComponentState>()->IsOutputsSynchronized(), c.synchronized);
  }
  // No referenced node: compatible only without ports.
  container->set_ReferencedNode(nullptr);
  EXPECT_EQ(connection->IsCompatible(), ref->get_OutputSockets()->get_Count() == 0);
}

// A change of the "NodeReference" link: a component with other outputs detaches the mirrored
// ports from their items, the referenced node's component binds them again, the same one
// leaves them.
TEST_F(ReferenceNodeComponents, TheReferenceLinkDetachesOrRebindsThePorts) {
  Ref<TTestNode> sum = AddTarget("Sum", 1, {{"Result", kTableKind}, {"Count", kPlainKind}});
  Ref<TTestNode> other = AddTarget("Other", 2, {{"Rows", kTableKind}});
  Ref<IQZReferenceNodeComponent> ref = NewReference();
  Container(ref.get())->set_ReferencedNode(sum->Intf());
  Ref<IQZModelInputSocket> link = ref->get_InputSockets()->InputSocketItemAt(0)->GetInputSocket();
  Ref<IQZModelOutputSocket> first = PortAt(ref.get(), 0);
  Ref<IQZReferenceNodeOutputSocket> firstMirror = first.As<IQZReferenceNodeOutputSocket>();

  link->set_Input(sum->Component.get());
  EXPECT_TRUE(SameInstance(PortAt(ref.get(), 0).get(), first.get()));

  link->set_Input(other->Component.get());
  EXPECT_EQ(Mirror(ref.get(), sum.get()),
            (std::vector<std::string>{"Result/Result port no port", "Count/Count port no port"}));
  EXPECT_FALSE(firstMirror->get_SourceSocket());  // the detached port went

  link->set_Input(sum->Component.get());
  EXPECT_EQ(
      Mirror(ref.get(), sum.get()),
      (std::vector<std::string>{"Result/Result port table bound", "Count/Count port plain bound"}));

  link->set_Input(nullptr);
  EXPECT_EQ(Mirror(ref.get(), sum.get()),
            (std::vector<std::string>{"Result/Result port no port", "Count/Count port no port"}));
}

// The errors of a reference, with the node's display name and global GUID.
TEST_F(ReferenceNodeComponents, TheReferenceReportsItsErrors) {
  Ref<IQZReferenceNodeComponent> ref = NewReference();
  Ref<IQZModelNodeReferenceContainer> container = Container(ref.get());
  struct TCase {
    TQZModelNodeStatus Status;
    bool Locked;
    std::string Error;
  };
  const TCase cases[] = {
      {mnsNotInitialized, false, "\"Sum\" node not initialized"},
      {mnsVendorMalfunction, false, "\"Sum\" node not initialized"},
      {mnsInactive, true, "\"Sum\" node is locked"},
  };
  Ref<TTestNode> sum = AddTarget("Sum", 1, {{"Result", kTableKind}});
  for (const TCase& c : cases) {
    sum->Status = c.Status;
    sum->Locked = c.Locked;
    EXPECT_EQ(ErrorOf([&] { container->set_ReferencedNode(sum->Intf()); }), c.Error);
    EXPECT_FALSE(container->get_ReferencedNode());
    EXPECT_EQ(ref->get_OutputSockets()->get_Count(), 0);
  }
  sum->Status = mnsInactive;
  sum->Locked = false;
  Ref<IQZModelComponentEngine> engine = ref->get_Engine();
  EXPECT_EQ(ErrorOf([&] { engine->Verify(); }), "No reference to node specified");
  container->set_ReferencedNode(sum->Intf());
  const std::string guid = GuidToString(GuidOf(1));
  // A valid reference to an inactive node fails the run.
  Ref<IQZActivatable> run = QueryInterfaceOrRaise<IQZActivatable>(Ref<IUnknown>(ref.get()));
  EXPECT_EQ(ErrorOf([&] { run->ExecuteEx(nullptr); }),
            "Source \"Sum\" GUID=" + guid + " node is not active");
  sum->Status = mnsActive;
  EXPECT_EQ(ErrorOf([&] { run->ExecuteEx(nullptr); }), kNoError);
  // The node leaves the workflow.
  fWorkflow->Nodes.clear();
  EXPECT_EQ(ErrorOf([&] { engine->Verify(); }),
            "Source \"Sum\" GUID=" + guid + " node not available");
  EXPECT_FALSE(container->RestoreReference());
  fWorkflow->Nodes.push_back(sum);
  EXPECT_TRUE(container->RestoreReference());
}

// Saved with the kinds of its ports; a new node loaded from it finds the referenced node and
// mirrors its outputs; loading the same again into it keeps the ports it has.
TEST_F(ReferenceNodeComponents, LoadingRestoresTheMirroredPorts) {
  Ref<TTestNode> sum = AddTarget("Sum", 1, {{"Result", kTableKind}, {"Count", kPlainKind}});
  Ref<IQZReferenceNodeComponent> ref = NewReference();
  Container(ref.get())->set_ReferencedNode(sum->Intf());
  Ref<IQZConfigReaderElement> element = Saved(ref.get());
  EXPECT_EQ(element->ReadGuidArray("SocketTypes"), (std::vector<TGUID>{kTableKind, kPlainKind}));

  fLinks->Linked = false;
  fLinks->Take();
  Ref<IQZReferenceNodeComponent> loaded = NewReference();
  LoadWhole(loaded.get(), element.get());
  EXPECT_EQ(Container(loaded.get())->get_ReferencedNode().get(), sum->Intf());
  EXPECT_EQ(
      Mirror(loaded.get(), sum.get()),
      (std::vector<std::string>{"Result/Result port table bound", "Count/Count port plain bound"}));
  EXPECT_TRUE(loaded.As<IQZModelComponentState>()->IsOutputsSynchronized());
  EXPECT_EQ(fLinks->Take(), (TLog{"add Sum NodeReference deferred"}));

  Ref<IQZModelOutputSocket> first = PortAt(loaded.get(), 0);
  LoadWhole(loaded.get(), element.get());
  EXPECT_TRUE(SameInstance(PortAt(loaded.get(), 0).get(), first.get()));
  EXPECT_EQ(Mirror(loaded.get(), sum.get()).size(), 2u);
}

// The stored forms, XML and binary, byte for byte as the files kept in model/testdata/golden
// hold them: a reference without a node, one to a node of two outputs (the kinds of its ports
// after the rest) and a connection reference. A new node loaded from each form writes it again.
TEST_F(ReferenceNodeComponents, StoredFormsMatchTheGoldenFiles) {
  Ref<TTestNode> sum = AddTarget("Sum", 1, {{"Result", kTableKind}, {"Count", kPlainKind}});
  Ref<TTestNode> one = AddTarget("One", 2, {{"Rows", kPlainKind}});
  const struct {
    const char* Name;
    TGUID Vendor;
    TTestNode* Target;
  } cases[] = {
      {"none", IQZReferenceNodeComponentVendor::IID, nullptr},
      {"two_outputs", IQZReferenceNodeComponentVendor::IID, sum.get()},
      {"connection", IQZModelConnectionReferenceComponentVendor::IID, one.get()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZReferenceNodeComponent> ref = NewReference(c.Vendor);
    if (c.Target) Container(ref.get())->set_ReferencedNode(c.Target->Intf());
    Saved(ref.get());
    const Ref<IQZConfig> saved = fConfig;
    const std::string base = std::string("model/testdata/golden/reference_node_") + c.Name;
    for (const testing::TConfigForm& form : testing::kConfigForms) {
      const std::string bytes = form.Write(saved.get());
      EXPECT_TRUE(testing::MatchesGolden(base + "." + form.Ext, bytes)) << form.Ext;
      Ref<IQZReferenceNodeComponent> loaded = NewReference(c.Vendor);
      Ref<IQZConfigSchemeType> type = Object(loaded.get())->GetConfigSchemeType();
      Ref<IQZConfig> read = CreateConfig("Node", type.get());
      form.Read(read.get(), bytes);
      LoadWhole(loaded.get(),
                read->get_Elements()->ItemByName("Node").As<IQZConfigReaderElement>().get());
      EXPECT_EQ(Object(loaded.get())->SocketTypes(), Object(ref.get())->SocketTypes());
      Saved(loaded.get());
      EXPECT_EQ(form.Write(fConfig.get()), bytes) << form.Ext;
    }
  }
}

// A reference node has its property binder like every component: it answers it, the tuning
// bracket opens an operation of it, and an empty binder is not stored.
TEST_F(ReferenceNodeComponents, TheNodeHasItsPropertyBinder) {
  Ref<IQZReferenceNodeComponent> ref = NewReference();
  Ref<IQZComponentPropBinder> binder =
      QueryInterfaceOrRaise<IQZComponentPropBinderContainer>(ref)->get_PropBinder();
  ASSERT_TRUE(binder);
  auto* object = ObjectOf<TQZComponentPropBinder>(binder.get());
  Ref<IQZOperationBrackets> tune = Object(ref.get())->GetAccessReference()->GetTuneBrackets();
  Ref<IQZOperationBracketsCookie> op;
  tune->BeginOperation(op);
  EXPECT_EQ(object->UpdateCount(), 1);
  tune->EndOperation(op, true);
  EXPECT_EQ(object->UpdateCount(), 0);
  EXPECT_TRUE(object->get_Empty());
  EXPECT_FALSE(Saved(ref.get())->GetReaderElements()->FindReader("PropBinder"));
}

// A reference to a reference node whose own ports have fallen behind its node waits, when
// loaded, until they are settled again by the rest of the load, then mirrors them.
TEST_F(ReferenceNodeComponents, AReferenceToAnUnsettledReferenceWaitsForIt) {
  Ref<TTestNode> sum = AddTarget("Sum", 1, {{"Result", kTableKind}});
  Ref<IQZReferenceNodeComponent> inner = NewReference();
  Container(inner.get())->set_ReferencedNode(sum->Intf());
  Ref<TTestNode> innerNode = fWorkflow->Add("Inner", GuidOf(2));
  innerNode->Component = Ref<IQZModelComponent>(inner.get());
  innerNode->ReportsState = true;
  Ref<IQZReferenceNodeComponent> outer = NewReference();
  Container(outer.get())->set_ReferencedNode(innerNode->Intf());
  EXPECT_EQ(Mirror(outer.get(), innerNode.get()),
            (std::vector<std::string>{"Result/Result port table bound"}));
  Ref<IQZConfigReaderElement> element = Saved(outer.get());

  AddOutput(SourcesOf(sum.get()), "Count", kPlainKind);
  ASSERT_FALSE(inner.As<IQZModelComponentState>()->IsOutputsSynchronized());
  Ref<IQZReferenceNodeComponent> loaded = NewReference();
  {
    TQZLoadConfigFrame frame;
    Object(loaded.get())->LoadConfig(element.get());
    EXPECT_FALSE(Container(loaded.get())->get_ReferencedNode());
    // Another step of the load settles the inner node's ports.
    AddConfigLoadedExHandler(
        [&](bool) {
          Container(inner.get())->set_ReferencedNode(sum->Intf());
          return true;
        },
        epPriority2);
    frame.Finish();
  }
  EXPECT_EQ(Container(loaded.get())->get_ReferencedNode().get(), innerNode->Intf());
  EXPECT_EQ(
      Mirror(loaded.get(), innerNode.get()),
      (std::vector<std::string>{"Result/Result port table bound", "Count/Count port plain bound"}));
}

// A reference to a condition node answers IQZCustomConditionComponent with the node's
// component; references that refer to each other answer no instead of asking each other.
TEST_F(ReferenceNodeComponents, AReferenceToAConditionNodeActsAsOne) {
  Ref<TConditionTarget> condition = Make<TConditionTarget>();
  Ref<TTestNode> node = AddTarget("If", 1, {{"Then", kPlainKind}}, condition);
  Ref<IQZReferenceNodeComponent> ref = NewReference();
  EXPECT_FALSE(Ref<IUnknown>(ref.get()).As<IQZCustomConditionComponent>());
  Container(ref.get())->set_ReferencedNode(node->Intf());
  Ref<IQZCustomConditionComponent> asked =
      Ref<IUnknown>(ref.get()).As<IQZCustomConditionComponent>();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(SameInstance(asked.get(), static_cast<IQZModelComponent*>(condition.get())));

  // Its mirrored items answer as the condition's output items, with their branches.
  Ref<TConditionTarget> branches = Make<TConditionTarget>();
  Ref<TTestNode> split = AddTarget("Split", 4, {{"Then", kPlainKind}, {"Else", kPlainKind}},
                                   branches, New<TConditionOutputItems>(fScope->AsScope()));
  static_cast<TConditionOutputItem*>(SourcesOf(split.get())->OutputItemAt(1))->Active = true;
  Container(ref.get())->set_ReferencedNode(split->Intf());
  Ref<IQZModelOutputSocketItems> mirrored = ref->get_OutputSockets();
  ASSERT_EQ(mirrored->get_Count(), 2);
  Ref<IQZConditionOutputSocketItem> thenItem =
      mirrored->OutputSocketItemAt(0).As<IQZConditionOutputSocketItem>();
  Ref<IQZConditionOutputSocketItem> elseItem =
      mirrored->OutputSocketItemAt(1).As<IQZConditionOutputSocketItem>();
  ASSERT_TRUE(thenItem && elseItem);
  EXPECT_FALSE(thenItem->get_IsActiveBranch());
  EXPECT_TRUE(elseItem->get_IsActiveBranch());
  // A plain node's mirrored items are no condition outputs.
  Container(ref.get())->set_ReferencedNode(node->Intf());
  EXPECT_FALSE(ref->get_OutputSockets()->OutputSocketItemAt(0).As<IQZConditionOutputSocketItem>());

  Ref<IQZReferenceNodeComponent> a = NewReference();
  Ref<IQZReferenceNodeComponent> b = NewReference();
  Ref<TTestNode> nodeA = fWorkflow->Add("A", GuidOf(2));
  Ref<TTestNode> nodeB = fWorkflow->Add("B", GuidOf(3));
  nodeA->Component = Ref<IQZModelComponent>(a.get());
  nodeB->Component = Ref<IQZModelComponent>(b.get());
  Container(a.get())->set_ReferencedNode(nodeB->Intf());
  Container(b.get())->set_ReferencedNode(nodeA->Intf());
  EXPECT_FALSE(Ref<IUnknown>(a.get()).As<IQZCustomConditionComponent>());
}

}  // namespace
}  // namespace qz
