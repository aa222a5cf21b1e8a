#include "model/workflow/model_node.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <thread>

#include "config/config_backup.h"
#include "config/load_config_context.h"
#include "config/scheme_service.h"
#include "core/events/delegates.h"
#include "core/testing/error_of.h"
#include "model/ports/service_ports.h"
#include "model/ports/socket_items.h"
#include "model/testing/engine_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/clone_contexts.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/object_config_wrapper.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz {
namespace {

using testing::QueuedMessages;
using testing::TScriptedEngineVendor;

using TTestVendors = testing::TTestComponentVendors;

class TModelTestWorkFlow : public TQZWorkFlow {
  QZ_CLASS(TModelTestWorkFlow, TQZWorkFlow)

 public:
  using TQZWorkFlow::TQZWorkFlow;
  TQZModelNodes* ModelNodes() const { return static_cast<TQZModelNodes*>(NodesObject()); }

 protected:
  TQZWorkFlowNodes* NewNodes() override { return New<TQZModelNodes>(this); }
  TQZWorkFlowLinks* NewLinks() override { return New<TQZModelNodeLinks>(this); }
};

const TGUID kComponentInputDefVendor = Guid("{AF635C0A-67B1-4432-951C-0FE18B267D8A}");
const TGUID kKindGuid = Guid("{5B0C7D52-4E61-4C0B-9D0E-6C2A9B7E3F11}");

class ModelNodes : public testing::ComponentFixture {
 protected:
  void SetUp() override {
    ComponentFixture::SetUp();
    fVendors = Make<TTestVendors>();
    // The input is of the optional component-input kind, which takes a link from any output.
    fEngineVendor = EngineVendor({{"In", "Input", false, 1, -1, kComponentInputDefVendor}},
                                 {{"Out", "Output"}});
    fVendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(fEngineVendor.get()));
    fVendors->Vendors[kKindGuid] = Ref<IQZModelComponentVendor>(VendorIntf());
    fFlow = NewFlow(true);
  }
  void TearDown() override {
    fFlows.clear();
    fVendor = nullptr;
    fVendors = nullptr;
    ComponentFixture::TearDown();
  }
  // A workflow in the root chain whose scope finds the test's vendors (when known).
  TModelTestWorkFlow* NewFlow(bool withVendors) {
    auto* flow = New<TModelTestWorkFlow>();
    fRoot->Place(flow->GetScope()->AsScope());
    if (withVendors)
      flow->GetScope()->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fFlows.emplace_back(flow);
    return flow;
  }
  TQZModelNode* AddNode(TModelTestWorkFlow* flow, std::string_view name) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(VendorIntf());
    node->SetVendorGuid(kKindGuid);
    node->SetGlobalNodeID(node->Guid());  // the name gave the node another GUID
    return node;
  }
  IQZModelComponentVendor* VendorIntf() const {
    return static_cast<IQZModelCommonComponentVendor*>(fVendor.get());
  }
  std::string Save(TQZWorkFlow* flow, bool binary) {
    return testing::SaveObjectBytes(static_cast<IQZConfigPersistEx*>(flow), binary);
  }
  TModelTestWorkFlow* Load(std::string_view bytes, bool binary, bool withVendors = true) {
    TModelTestWorkFlow* flow = NewFlow(withVendors);
    testing::LoadObjectBytes(static_cast<IQZConfigPersist*>(flow),
                             TQZWorkFlow::PublishedSchemeType().get(), bytes, binary);
    return flow;
  }

  Ref<TTestVendors> fVendors;
  Ref<TScriptedEngineVendor> fEngineVendor;
  Ref<TQZModelCommonComponentVendor> fVendor;
  std::vector<Owned<TQZWorkFlow>> fFlows;
  TModelTestWorkFlow* fFlow = nullptr;
};

// A component that leaves its vendor's independent definitions to the node (no socket of its
// own for them).
class TOwnPortsComponent : public TQZModelCommonComponent {
  QZ_CLASS(TOwnPortsComponent, TQZModelCommonComponent)

 public:
  using TQZModelCommonComponent::TQZModelCommonComponent;

 protected:
  void CreateInputSockets(TQZModelInputSocketItems* sockets) override {
    TQZModelCommonComponent::CreateInputSockets(sockets);
    DropIndependent(sockets);
  }
  void CreateOutputSockets(TQZModelOutputSocketItems* sockets) override {
    TQZModelCommonComponent::CreateOutputSockets(sockets);
    DropIndependent(sockets);
  }

 private:
  static void DropIndependent(TQZModelSocketItems* sockets) {
    for (int32_t i = sockets->GetCount() - 1; i >= 0; --i) {
      Ref<IQZModelSocketItem> item = QueryItemInterface<IQZModelSocketItem>(sockets->GetItem(i));
      Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
      if (socket && socket->get_SocketParameters().Contains(spIndependent)) sockets->Delete(i);
    }
  }
};

class TOwnPortsVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TOwnPortsVendor, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TOwnPortsComponent> component =
        Make<TOwnPortsComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }
};

const TGUID kOwnPortsKind = Guid("{5B0C7D52-4E61-4C0B-9D0E-6C2A9B7E3F12}");

// The ports of a vendor's independent definitions: made by the node with sockets of the
// definitions' kinds, first in their collections (the service one for spService), kept over a
// re-sync and a save and load with their links, gone (their links losing that side) when the
// vendor no longer has the definition.
TEST_F(ModelNodes, AVendorsIndependentDefinitionsGetPortsTheNodeMakes) {
  Ref<TScriptedEngineVendor> engine = EngineVendor(
      {{"In", "Input", false, 1, -1, kComponentInputDefVendor},
       {"Own", "Own input", false, 1, -1, testing::IQZItemsTestIndependentInputDefVendor::IID},
       {"Quiet", "Quiet input", false, 1, -1,
        testing::IQZItemsTestIndependentServiceInputDefVendor::IID}},
      {{"Out", "Output"},
       {"Extra", "Own output", false, 1, -1,
        testing::IQZItemsTestIndependentOutputDefVendor::IID}});
  auto kind = Make<TOwnPortsVendor>(static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  Ref<IQZModelComponentVendor> kindIntf(static_cast<IQZModelCommonComponentVendor*>(kind.get()));
  fVendors->Vendors[kOwnPortsKind] = kindIntf;
  TQZModelNode* source = AddNode(fFlow, "Source");
  TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
  node->SetName("Node");
  node->Initialize(kindIntf.get());
  node->SetVendorGuid(kOwnPortsKind);
  node->SetGlobalNodeID(node->Guid());
  Ref<IQZModelInputSocketDefItems> inputDefs = kindIntf->get_InputSocketDefs();
  Ref<IQZModelOutputSocketDefItems> outputDefs = kindIntf->get_OutputSocketDefs();

  // The names of a collection's ports, with "*" for a port whose socket is independent.
  auto names = [](TQZWorkFlowPorts* ports) {
    std::vector<std::string> seen;
    for (int32_t i = 0; i < ports->GetCount(); ++i) {
      auto* port = ports->GetItem(i);
      Ref<IQZModelSocket> socket;
      if (auto* in = dynamic_cast<TQZModelNodeInputPort*>(port)) socket = in->Socket();
      if (auto* out = dynamic_cast<TQZModelNodeOutputPort*>(port)) socket = out->Socket();
      const bool own = socket && socket->get_SocketParameters().Contains(spIndependent);
      seen.push_back(static_cast<TQZWorkFlowPort*>(port)->Name() + (own ? "*" : ""));
    }
    return seen;
  };
  auto check = [&](TQZModelNode* n) {
    using V = std::vector<std::string>;
    EXPECT_EQ(names(n->ModelInputPorts()), (V{"Own*", "In"}));
    EXPECT_EQ(names(n->ServiceInputPorts()), (V{"SynchronizationInputPort*", "Quiet*"}));
    EXPECT_EQ(names(n->ModelOutputPorts()), (V{"Extra*", "Out"}));
    TQZModelNodeInputPort* own = n->ModelInputPorts()->ModelPortAt(0);
    EXPECT_EQ(own->Guid(), inputDefs->FindInputSocketDefItemByName("Own")->get_Guid());
    EXPECT_EQ(own->GetDisplayName(), "Own input");
    EXPECT_TRUE(
        SameInstance(own->Socket()->get_SocketDef().get(),
                     inputDefs->FindInputSocketDefItemByName("Own")->GetInputSocketDef().get()));
    EXPECT_EQ(n->ModelOutputPorts()->ModelPortAt(0)->Guid(),
              outputDefs->FindOutputSocketDefItemByName("Extra")->get_Guid());
  };
  check(node);
  // A link into the node's own port, one out of it.
  TQZWorkFlowLink* in = fFlow->LinksObject()->AddLink();
  in->SetSourcePort(source->ModelOutputPorts()->ModelPortAt(0));
  in->SetTargetPort(node->ModelInputPorts()->ModelPortAt(0));
  TQZModelNode* sink = AddNode(fFlow, "Sink");
  TQZWorkFlowLink* out = fFlow->LinksObject()->AddLink();
  out->SetSourcePort(node->ModelOutputPorts()->ModelPortAt(0));
  out->SetTargetPort(sink->ModelInputPorts()->ModelPortAt(0));

  // A re-sync keeps the ports, their sockets and the links.
  TQZModelNodeInputPort* ownPort = node->ModelInputPorts()->ModelPortAt(0);
  Ref<IQZModelInputSocket> ownSocket = ownPort->Socket();
  bool changed = false;
  node->SyncPorts(TQZPortTypes{ptInput, ptOutput}, changed);
  EXPECT_FALSE(changed);
  check(node);
  EXPECT_EQ(node->ModelInputPorts()->ModelPortAt(0), ownPort);
  EXPECT_TRUE(SameInstance(ownPort->Socket().get(), ownSocket.get()));
  EXPECT_EQ(in->TargetPort().get(), static_cast<IQZWorkFlowInputPort*>(ownPort));
  EXPECT_TRUE(out->SourcePort());

  // Saved and loaded in both forms: the same ports, the links on them, the same bytes again.
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    const std::string saved = Save(fFlow, binary);
    TModelTestWorkFlow* loaded = Load(saved, binary);
    auto* copy = dynamic_cast<TQZModelNode*>(loaded->FindNodeByName("Node"));
    ASSERT_TRUE(copy);
    check(copy);
    ASSERT_EQ(loaded->LinksObject()->GetCount(), 2);
    for (int32_t i = 0; i < 2; ++i) {
      TQZWorkFlowLink* link = loaded->LinksObject()->LinkAt(i);
      ASSERT_TRUE(link->SourcePort() && link->TargetPort());
      EXPECT_TRUE(GetPortNode(link->SourcePort().get()) == copy ||
                  GetPortNode(link->TargetPort().get()) == copy);
    }
    EXPECT_EQ(Save(loaded, binary), saved);
  }

  // A vendor without the definitions: their ports go, and their links with them.
  Ref<IQZModelComponentVendor> plainKind(VendorIntf());
  fVendors->Vendors[plainKind.As<IQZModelComponentVendorInfo>()->get_Guid()] = plainKind;
  {
    TQZLoadConfigFrame load;
    node->ReplaceVendor(VendorIntf());
    load.Finish();
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(names(node->ModelInputPorts()), (V{"In"}));
  EXPECT_EQ(names(node->ServiceInputPorts()), (V{"SynchronizationInputPort*"}));
  EXPECT_EQ(names(node->ModelOutputPorts()), (V{"Out"}));
  // The links lose their sides on the node, as links of a deleted port do.
  EXPECT_FALSE(in->TargetPort());
  EXPECT_FALSE(out->SourcePort());
}

// Independent definition kinds no port vendor serves.
struct IQZUnservedIndependentInputDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZUnservedIndependentInputDefVendor, IQZModelInputSocketDefVendor,
               "{3C9E5A41-7D2B-4F60-A1C8-2B7E9D40F621}", "QZ_Test")
};
struct IQZUnservedIndependentOutputDefVendor : IQZModelOutputSocketDefVendor {
  QZ_INTERFACE(IQZUnservedIndependentOutputDefVendor, IQZModelOutputSocketDefVendor,
               "{3C9E5A41-7D2B-4F60-A1C8-2B7E9D40F622}", "QZ_Test")
};
class TUnservedIndependentInputDefVendor
    : public testing::TItemsTestIndependentInputDefVendor<
          IQZUnservedIndependentInputDefVendor, testing::TItemsTestInputDef,
          TQZSocketParameters{spOptional, spIndependent}.Bits()> {
  QZ_CLASS(TUnservedIndependentInputDefVendor, TQZModelInputSocketDefVendor)
};
class TUnservedIndependentOutputDefVendor
    : public TQZModelOutputSocketDefVendorOf<IQZUnservedIndependentOutputDefVendor,
                                             TQZModelOutputSocketDef> {
  QZ_CLASS(TUnservedIndependentOutputDefVendor, TQZModelOutputSocketDefVendor)

 public:
  TQZSocketParameters GetSocketParameters() const override { return {spIndependent}; }
};

// A component that makes no sockets: the node makes the ports of the independent definitions.
class TNoSocketsComponent : public TQZModelCommonComponent {
  QZ_CLASS(TNoSocketsComponent, TQZModelCommonComponent)

 public:
  using TQZModelCommonComponent::TQZModelCommonComponent;

 protected:
  void CreateInputSockets(TQZModelInputSocketItems*) override {}
  void CreateOutputSockets(TQZModelOutputSocketItems*) override {}
};

class TNoSocketsVendor : public TQZModelCommonComponentVendor {
  QZ_CLASS(TNoSocketsVendor, TQZModelCommonComponentVendor)

 public:
  using TQZModelCommonComponentVendor::TQZModelCommonComponentVendor;

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID&) override {
    Ref<TNoSocketsComponent> component =
        Make<TNoSocketsComponent>(static_cast<IQZModelCommonComponentVendor*>(this));
    return Ref<IUnknown>(static_cast<IQZModelCommonComponent*>(component.get()));
  }
};

// An independent definition whose port kind is not served fails the node's set-up with the
// mapping locator's error; the node stays uninitialised and keeps no port without a socket, and
// the ports of the definitions before it are whole.
TEST_F(ModelNodes, AnIndependentDefinitionOfAnUnservedKindFailsAndLeavesNoHalfMadePort) {
  Register<TUnservedIndependentInputDefVendor>(ModelInputSocketDefVendors());
  Register<TUnservedIndependentOutputDefVendor>(ModelOutputSocketDefVendors());
  struct TCase {
    const char* Name;
    std::vector<testing::TPortSpec> Inputs;
    std::vector<testing::TPortSpec> Outputs;
    TGUID Unserved;
  } cases[] = {
      {"an input",
       {{"Own", "Own input", false, 1, -1, testing::IQZItemsTestIndependentInputDefVendor::IID},
        {"Lost", "Lost input", false, 1, -1, IQZUnservedIndependentInputDefVendor::IID}},
       {},
       IQZUnservedIndependentInputDefVendor::IID},
      {"an output",
       {},
       {{"Extra", "Own output", false, 1, -1, testing::IQZItemsTestIndependentOutputDefVendor::IID},
        {"Lost", "Lost output", false, 1, -1, IQZUnservedIndependentOutputDefVendor::IID}},
       IQZUnservedIndependentOutputDefVendor::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<TScriptedEngineVendor> engine = EngineVendor(c.Inputs, c.Outputs);
    auto kind =
        Make<TNoSocketsVendor>(static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    Ref<IQZModelComponentVendor> kindIntf(static_cast<IQZModelCommonComponentVendor*>(kind.get()));
    fVendors->Vendors[kOwnPortsKind] = kindIntf;
    TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
    node->SetName("Node");
    const std::string message = testing::ErrorOf([&] { node->Initialize(kindIntf.get()); });
    EXPECT_NE(message.find(GuidToString(c.Unserved)), std::string::npos) << message;
    // Every port left holds a socket, and none is the unserved definition's.
    EXPECT_EQ(node->ModelInputPorts()->GetCount() + node->ModelOutputPorts()->GetCount(), 1);
    for (TQZWorkFlowPorts* ports : {static_cast<TQZWorkFlowPorts*>(node->ModelInputPorts()),
                                    static_cast<TQZWorkFlowPorts*>(node->ServiceInputPorts()),
                                    static_cast<TQZWorkFlowPorts*>(node->ModelOutputPorts())})
      for (int32_t i = 0; i < ports->GetCount(); ++i) {
        auto* port = static_cast<TQZWorkFlowPort*>(ports->GetItem(i));
        SCOPED_TRACE(port->Name());
        EXPECT_NE(port->Name(), "Lost");
        if (auto* in = dynamic_cast<TQZModelNodeInputPort*>(port)) {
          EXPECT_TRUE(in->Socket());
        }
        if (auto* out = dynamic_cast<TQZModelNodeOutputPort*>(port)) {
          EXPECT_TRUE(out->Socket());
        }
      }
    EXPECT_EQ(node->Status(), mnsNotInitialized);
    fFlow->ModelNodes()->Delete(node->GetIndex());
  }
}

// A component that brings sockets of its own for its vendor's independent definitions keeps
// them: the node makes no second port or socket for those definitions.
TEST_F(ModelNodes, AnIndependentSocketTheComponentBringsIsTheOneThePortHolds) {
  Ref<TScriptedEngineVendor> engine = EngineVendor(
      {{"In", "Input", false, 1, -1, kComponentInputDefVendor},
       {"Own", "Own input", false, 1, -1, testing::IQZItemsTestIndependentInputDefVendor::IID},
       {"Quiet", "Quiet input", false, 1, -1,
        testing::IQZItemsTestIndependentServiceInputDefVendor::IID}},
      {{"Out", "Output"},
       {"Extra", "Own output", false, 1, -1,
        testing::IQZItemsTestIndependentOutputDefVendor::IID}});
  auto kind = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  Ref<IQZModelComponentVendor> kindIntf(static_cast<IQZModelCommonComponentVendor*>(kind.get()));
  TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
  node->SetName("Node");
  node->Initialize(kindIntf.get());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass ? "re-synced" : "initialised");
    if (pass) {
      bool changed = false;
      node->SyncPorts(TQZPortTypes{ptInput, ptOutput}, changed);
      EXPECT_FALSE(changed);
    }
    Ref<IQZModelInputSocketItems> inputs = node->GetComponent()->get_InputSockets();
    Ref<IQZModelOutputSocketItems> outputs = node->GetComponent()->get_OutputSockets();
    struct TCase {
      const char* Name;
      TQZWorkFlowPorts* Ports;
      TQZWorkFlowPorts* Others;
    };
    for (const TCase& c : {TCase{"Own", node->ModelInputPorts(), node->ServiceInputPorts()},
                           TCase{"Quiet", node->ServiceInputPorts(), node->ModelInputPorts()},
                           TCase{"Extra", node->ModelOutputPorts(), node->ServiceOutputPorts()}}) {
      SCOPED_TRACE(c.Name);
      const bool input = c.Ports != node->ModelOutputPorts();
      Ref<IQZModelSocketItem> item =
          input ? Ref<IQZModelSocketItem>(inputs->FindInputSocketItemByName(c.Name).get())
                : Ref<IQZModelSocketItem>(outputs->FindOutputSocketItemByName(c.Name).get());
      ASSERT_TRUE(item);
      int32_t held = 0;
      for (TQZWorkFlowPorts* ports : {c.Ports, c.Others})
        for (int32_t i = 0; i < ports->GetCount(); ++i) {
          auto* port = static_cast<TQZWorkFlowPort*>(ports->GetItem(i));
          if (port->Guid() != item->get_Guid() && port->Name() != c.Name) continue;
          ++held;
          EXPECT_EQ(ports, c.Ports);
          Ref<IQZModelSocket> socket;
          if (auto* in = dynamic_cast<TQZModelNodeInputPort*>(port)) socket = in->Socket();
          if (auto* out = dynamic_cast<TQZModelNodeOutputPort*>(port)) socket = out->Socket();
          EXPECT_TRUE(SameInstance(socket.get(), item->get_Socket().get()));
        }
      EXPECT_EQ(held, 1);
    }
  }
}

TEST_F(ModelNodes, ANewNodeHasTheDefaults) {
  TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
  EXPECT_EQ(node->GetGlobalNodeID(), node->Guid());
  node->SetName("Node0");
  EXPECT_EQ(node->Status(), mnsNotInitialized);
  EXPECT_EQ(node->GetBatchProcModes(), (TQZProcessingModes{pmExecute, pmTeach}));
  EXPECT_EQ(node->GetBatchProcOverrideMode(), omDefault);
  EXPECT_EQ(node->GetVisibility(), mvPrivate);
  EXPECT_EQ(node->GetComponent(), nullptr);
  try {
    node->CheckComponentReady();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "No component specified for \"Node0\" node");
  }
}

TEST_F(ModelNodes, TheNodeAnswersTheInterfacesOfItsTable) {
  TQZModelNode* node = AddNode(fFlow, "N");
  Ref<IUnknown> unknown(static_cast<IQZModelNode*>(node));
  const struct {
    const char* Name;
    TGUID Iid;
  } table[] = {
      {"IQZProgressTrackerProcessInfoContainer", IQZProgressTrackerProcessInfoContainer::IID},
      {"IQZProgressTrackerProcessContainer", IQZProgressTrackerProcessContainer::IID},
      {"IQZInterfacesScopeContainer", IQZInterfacesScopeContainer::IID},
      {"IQZModelComponentVendorMetadata", IQZModelComponentVendorMetadata::IID},
      {"IQZModelNodeActivateControl", IQZModelNodeActivateControl::IID},
      {"IQZModelComponentState", IQZModelComponentState::IID},
      {"IQZModelNodePosition", IQZModelNodePosition::IID},
      {"IQZModelNodeComment", IQZModelNodeComment::IID},
      {"IQZCaptionInfo", IQZCaptionInfo::IID},
      {"IQZDescriptionInfo", IQZDescriptionInfo::IID},
      {"IQZDescriptionDef", IQZDescriptionDef::IID},
      {"IQZModelNode", IQZModelNode::IID},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.Name);
    Ref<IUnknown> answer;
    EXPECT_EQ(unknown->QueryInterface(row.Iid, answer.put_void()), S_OK);
    EXPECT_TRUE(answer);
  }

  // Caption and description.
  node->SetDisplayName("Shown");
  EXPECT_EQ(unknown.As<IQZCaptionInfo>()->get_Caption(), "Shown");
  Ref<IQZDescriptionDef> description = unknown.As<IQZDescriptionDef>();
  description->set_Description("one\r\ntwo\rthree");
  EXPECT_EQ(node->GetDescription(), "one\ntwo\nthree");
  EXPECT_EQ(unknown.As<IQZDescriptionInfo>()->get_Description(), "one\ntwo\nthree");
  EXPECT_EQ(description->get_Caption(), "Shown");

  // The kept vendor identity.
  Ref<IQZModelComponentVendorMetadata> metadata = unknown.As<IQZModelComponentVendorMetadata>();
  EXPECT_EQ(metadata->get_OriginalVendorGuid(), TGUID{});
  EXPECT_FALSE(metadata->get_IsDerivedVendor());
  const TGUID original = Guid("{0B1D6E4A-5C3F-4E27-9A8B-1F2E3D4C5B6A}");
  node->SetOriginalVendorGuid(original);
  node->SetIsDerivedVendor(true);
  node->SetIsSealedVendor(true);
  EXPECT_EQ(metadata->get_OriginalVendorGuid(), original);
  EXPECT_TRUE(metadata->get_IsDerivedVendor());
  EXPECT_TRUE(metadata->get_IsSealedVendor());

  // The scope, and no running activation outside a run.
  EXPECT_EQ(unknown.As<IQZInterfacesScopeContainer>()->get_Scope().get(), node->Scope()->AsScope());
  EXPECT_EQ(unknown.As<IQZProgressTrackerProcessContainer>()->get_ProgressTrackerProcess(),
            nullptr);
  EXPECT_EQ(unknown.As<IQZProgressTrackerProcessInfoContainer>()->get_ProgressTrackerProcessInfo(),
            nullptr);
}

// A kind that tells its own original identity.
class TMetadataVendor
    : public TQZImplements<TQZModelCommonComponentVendor, IQZModelComponentVendorMetadata> {
  QZ_CLASS(TMetadataVendor, TQZModelCommonComponentVendor)

 public:
  using TQZImplements::TQZImplements;
  TGUID get_OriginalVendorGuid() override { return Original; }
  bool get_IsDerivedVendor() override { return false; }
  bool get_IsSealedVendor() override { return true; }
  TGUID Original{};
};

// The vendor metadata a node hands out: its vendor's own when the vendor has one; else the
// node itself once it keeps an original vendor identity; else none.
TEST_F(ModelNodes, TheVendorMetadataIsTheVendorsOwnElseTheNodesKeptIdentityElseNone) {
  const TGUID vendorsOwn = Guid("{3C5A7E91-2B4D-4F6A-8C1E-9D0B2A3C4E5F}");
  const TGUID nodesKept = Guid("{8E1F3A5C-7B9D-4E2F-A4C6-0B1D3E5F7A9C}");
  auto withMetadata =
      Make<TMetadataVendor>(static_cast<testing::IQZItemsTestEngineVendor*>(fEngineVendor.get()));
  withMetadata->Original = vendorsOwn;
  auto* ownVendor = static_cast<IQZModelCommonComponentVendor*>(withMetadata.get());
  auto metadataOf = [](TQZModelNode* node) {
    return static_cast<IQZModelNode*>(node)->get_VendorMetadata();
  };
  auto isNode = [](const Ref<IQZModelComponentVendorMetadata>& m, TQZModelNode* node) {
    return m && SameInterfaceInstance(m.get(), static_cast<IQZModelNode*>(node));
  };

  // The vendor's own, even where the node keeps another identity.
  TQZModelNode* a = fFlow->ModelNodes()->AddModelNode();
  a->SetName("A");
  a->Initialize(ownVendor);
  Ref<IQZModelComponentVendorMetadata> m = metadataOf(a);
  ASSERT_TRUE(m);
  EXPECT_TRUE(SameInterfaceInstance(m.get(), ownVendor));
  EXPECT_EQ(m->get_OriginalVendorGuid(), vendorsOwn);
  a->SetOriginalVendorGuid(nodesKept);
  EXPECT_TRUE(SameInterfaceInstance(metadataOf(a).get(), ownVendor));
  // Released, the vendor leaves its identity with the node, which answers for it.
  a->ReleaseVendor();
  m = metadataOf(a);
  EXPECT_TRUE(isNode(m, a));
  EXPECT_EQ(m->get_OriginalVendorGuid(), vendorsOwn);
  EXPECT_TRUE(m->get_IsSealedVendor());

  // A vendor without metadata: none until the node keeps an original identity.
  TQZModelNode* b = AddNode(fFlow, "B");
  EXPECT_EQ(metadataOf(b), nullptr);
  b->SetOriginalVendorGuid(nodesKept);
  m = metadataOf(b);
  EXPECT_TRUE(isNode(m, b));
  EXPECT_EQ(m->get_OriginalVendorGuid(), nodesKept);
  b->SetOriginalVendorGuid(TGUID{});
  EXPECT_EQ(metadataOf(b), nullptr);

  // A node without vendor and without kept identity has none.
  TQZModelNode* bare = fFlow->ModelNodes()->AddModelNode();
  bare->SetName("Bare");
  EXPECT_EQ(metadataOf(bare), nullptr);
}

// A node whose workflow runs nothing (no model workflow) starts no run and hands out no cookie.
TEST_F(ModelNodes, ANodeOutsideAModelWorkflowStartsNoRun) {
  IQZModelNode* node = AddNode(fFlow, "A");
  Ref<IQZCancellationCookie> cookie;
  EXPECT_EQ(node->ActivateCancellable(pmExecute, cookie, namSynchronous), nullptr);
  EXPECT_EQ(cookie, nullptr);
  EXPECT_EQ(node->DeactivateNode(namSynchronous), nullptr);
  EXPECT_EQ(static_cast<TQZModelNode*>(node)->Status(), mnsInactive);
}

TEST_F(ModelNodes, TheInitializationStateFollowsTheStatus) {
  TQZModelNode* ready = AddNode(fFlow, "Ready");
  TQZModelNode* bare = fFlow->ModelNodes()->AddModelNode();
  bare->SetName("Bare");
  const struct {
    const char* Name;
    TQZModelNode* Node;
    bool Initialized, Settled;
  } cases[] = {{"initialised", ready, true, true}, {"not initialised", bare, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZModelComponentState> state =
        Ref<IUnknown>(static_cast<IQZModelNode*>(c.Node)).As<IQZModelComponentState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->IsOutputsSynchronized(), c.Initialized);
    EXPECT_EQ(state->IsReady(), c.Settled);
  }
  // A node whose vendor is not known yet is neither initialised nor settled until the load's
  // final pass gives it up.
  const std::string stored = Save(fFlow, false);
  Ref<IQZModelComponentState> state;
  QueuedMessages([&] {
    TQZLoadConfigFrame load;
    TModelTestWorkFlow* loaded = Load(stored, false, /*withVendors=*/false);
    auto* node = static_cast<TQZModelNode*>(loaded->FindNodeByName("Ready"));
    ASSERT_NE(node, nullptr);
    state = Ref<IUnknown>(static_cast<IQZModelNode*>(node)).As<IQZModelComponentState>();
    EXPECT_FALSE(state->IsOutputsSynchronized());
    EXPECT_FALSE(state->IsReady());
    load.Finish();
  });
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->IsReady());
  EXPECT_FALSE(state->IsOutputsSynchronized());
}

TEST_F(ModelNodes, ACopyLoadedUnderACloneContextTakesMappedIdentifiers) {
  TQZModelNode* original = AddNode(fFlow, "A");
  const TGUID stored = original->GetGlobalNodeID();
  const std::string bytes = Save(fFlow, false);
  auto loadedNode = [&](TQZCloneComponentInitializeContext* clone) {
    TQZCloneContextRegistration registration(clone);
    TModelTestWorkFlow* loaded = nullptr;
    EXPECT_EQ(QueuedMessages([&] {
                TQZLoadConfigFrame load;
                loaded = Load(bytes, false);
                load.Finish();
              }),
              std::vector<std::string>{});
    return static_cast<TQZModelNode*>(loaded->FindNodeByName("A"));
  };

  // Without a clone context the stored identifier stays.
  TQZModelNode* plain = loadedNode(nullptr);
  EXPECT_EQ(plain->GetGlobalNodeID(), stored);

  // No mapping yet: a new random identifier, which the context records.
  auto clone = Make<TQZCloneComponentInitializeContext>(stored);
  TQZModelNode* copy = loadedNode(clone.get());
  EXPECT_NE(copy->GetGlobalNodeID(), stored);
  EXPECT_NE(copy->GetGlobalNodeID(), TGUID{});
  TGUID recorded{};
  ASSERT_TRUE(clone->TryGetMappedGuid(stored, recorded, false));
  EXPECT_EQ(copy->GetGlobalNodeID(), recorded);

  // The stored vendor GUID is mapped first: a copy whose kind the context renamed finds it.
  const TGUID renamed = Guid("{5E0C2B7A-9D41-4F6E-8C3B-2A1D0E9F8B7C}");
  std::string renamedBytes = bytes;
  // As the stored form writes a GUID: lower case, without braces.
  auto stored_form = [](const TGUID& guid) {
    std::string text = GuidToString(guid).substr(1, 36);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  const std::string from = stored_form(kKindGuid), to = stored_form(renamed);
  for (size_t at = renamedBytes.find(from); at != std::string::npos;
       at = renamedBytes.find(from, at + to.size()))
    renamedBytes.replace(at, from.size(), to);
  ASSERT_NE(renamedBytes, bytes);
  auto mapping = Make<TQZCloneComponentInitializeContext>(stored);
  mapping->AddMapping(renamed, kKindGuid);
  TQZCloneContextRegistration registration(mapping.get());
  TModelTestWorkFlow* loaded = nullptr;
  QueuedMessages([&] {
    TQZLoadConfigFrame load;
    loaded = Load(renamedBytes, false);
    load.Finish();
  });
  auto* node = static_cast<TQZModelNode*>(loaded->FindNodeByName("A"));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->GetVendorGuid(), kKindGuid);
  EXPECT_EQ(node->Status(), mnsInactive);
}

TEST_F(ModelNodes, InitializeMakesThePortsOfTheSocketsOnce) {
  TQZModelNode* node = AddNode(fFlow, "A");
  EXPECT_EQ(node->Status(), mnsInactive);
  ASSERT_EQ(node->ModelInputPorts()->GetCount(), 1);
  ASSERT_EQ(node->ModelOutputPorts()->GetCount(), 1);
  TQZModelNodeInputPort* in = node->ModelInputPorts()->ModelPortAt(0);
  EXPECT_EQ(in->Name(), "In");
  EXPECT_EQ(in->GetDisplayName(), "Input");
  EXPECT_NE(in->Socket(), nullptr);
  EXPECT_NE(node->SynchronizationInputPort(), nullptr);
  EXPECT_NE(node->SynchronizationOutputPort(), nullptr);
  EXPECT_EQ(node->ServiceOutputPorts()->GetCount(), 3);
  Ref<IQZModelComponent> component = node->GetComponent();
  EXPECT_EQ(node->GetComponent(), component);
  try {
    node->Initialize(VendorIntf());
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Node already initialized");
  }
  EXPECT_EQ(node->Vendor().get(), VendorIntf());
}

TEST_F(ModelNodes, SaveLoadSaveIsIdenticalAndRestoresTheNodesAndLinks) {
  TQZModelNode* a = AddNode(fFlow, "A");
  TQZModelNode* b = AddNode(fFlow, "B");
  b->SetDescription("line 1\r\nline 2");
  b->SetBatchProcModes(TQZProcessingModes{pmTeach});
  b->SetVisibility(mvPublic);
  TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
  link->SetSourcePort(a->ModelOutputPorts()->ModelPortAt(0));
  link->SetTargetPort(b->ModelInputPorts()->ModelPortAt(0));
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    std::string first = Save(fFlow, form.Binary);
    if (!form.Binary) {
      EXPECT_EQ(first.find("GlobalNodeID"), std::string::npos);
    }
    TModelTestWorkFlow* loaded = nullptr;
    EXPECT_EQ(QueuedMessages([&] { loaded = Load(first, form.Binary); }),
              std::vector<std::string>{});
    EXPECT_EQ(Save(loaded, form.Binary), first);
    auto* lb = static_cast<TQZModelNode*>(loaded->FindNodeByName("B"));
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->Status(), mnsInactive);
    EXPECT_EQ(lb->GetDescription(), "line 1\nline 2");
    EXPECT_EQ(lb->GetBatchProcModes(), TQZProcessingModes{pmTeach});
    EXPECT_EQ(lb->GetVisibility(), mvPublic);
    EXPECT_EQ(lb->GetGlobalNodeID(), lb->Guid());
    EXPECT_NE(lb->ModelInputPorts()->ModelPortAt(0)->Socket(), nullptr);
    EXPECT_NE(lb->ModelInputPorts()->ModelPortAt(0)->get_InputLink(), nullptr);
  }
}

TEST_F(ModelNodes, AGlobalIdentifierOtherThanTheGuidIsStored) {
  TQZModelNode* a = AddNode(fFlow, "A");
  const TGUID global = Guid("{0E5D9A6B-1C2F-4B3A-8D7E-9F0A1B2C3D4E}");
  a->SetGlobalNodeID(global);
  std::string bytes = Save(fFlow, false);
  EXPECT_NE(bytes.find("GlobalNodeID"), std::string::npos);
  auto* loaded = static_cast<TQZModelNode*>(Load(bytes, false)->FindNodeByName("A"));
  EXPECT_EQ(loaded->GetGlobalNodeID(), global);
}

TEST_F(ModelNodes, ANodeOfAnUnknownKindKeepsItsComponentAsRead) {
  AddNode(fFlow, "A");
  for (const auto& form : testing::kStoredForms) {
    SCOPED_TRACE(form.Name);
    const std::string bytes = Save(fFlow, form.Binary);
    TModelTestWorkFlow* loaded = nullptr;
    TQZModelNode* node = nullptr;
    std::vector<std::string> messages = QueuedMessages([&] {
      TQZLoadConfigFrame outer;
      loaded = Load(bytes, form.Binary, false);
      node = static_cast<TQZModelNode*>(loaded->FindNodeByName("A"));
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->Status(), mnsNotInitialized);
      EXPECT_FALSE(node->LoadSettled());  // settled only by the final pass
      outer.Finish();
    });
    EXPECT_EQ(messages, std::vector<std::string>{"No component specified for \"A\" node"});
    EXPECT_TRUE(node->LoadSettled());
    EXPECT_EQ(node->Status(), mnsNotInitialized);
    EXPECT_EQ(Save(loaded, form.Binary), bytes);
  }
}

TEST_F(ModelNodes, AFailedReloadCarriesItsCause) {
  AddNode(fFlow, "A");
  const std::string bytes = Save(fFlow, false);
  TModelTestWorkFlow* loaded = nullptr;
  QueuedMessages([&] { loaded = Load(bytes, false, false); });
  auto* node = static_cast<TQZModelNode*>(loaded->FindNodeByName("A"));
  loaded->GetScope()->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
  ASSERT_TRUE(node->FindVendor());
  fEngineVendor->Script.FailCreates = 1;
  try {
    node->ReloadComponent();
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Failed to load the node configuration");
    ASSERT_NE(e.InnerException(), nullptr);
    EXPECT_EQ(e.InnerException()->Message(), "engine not made");
  }
  EXPECT_EQ(node->ModelInputPorts()->ModelPortAt(0)->Socket(), nullptr);
  // The kept configuration survives: the next attempt loads it.
  node->ReloadComponent();
  EXPECT_EQ(node->Status(), mnsInactive);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(ModelNodes, PortsFollowSocketsAddedAndDeletedAtRunTime) {
  Ref<TScriptedEngineVendor> engine = EngineVendor({{"Data", "Data", true}});
  auto vendor = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
  node->SetName("M");
  node->Initialize(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  ASSERT_EQ(node->ModelInputPorts()->GetCount(), 1);
  int changes = 0;
  struct TCounter {
    int* Calls;
    void Fire() { ++*Calls; }
  } counter{&changes};
  Ref<IQZDelegateConnectionCookie> cookie;
  AdviseMethod(node->get_OnPortsChanged().get(), MakeNotifyMethod<&TCounter::Fire>(&counter),
               cookie);

  Ref<IQZModelInputSocketItems> items = node->GetComponent()->get_InputSockets();
  auto* inputs = dynamic_cast<TQZModelInputSocketItems*>(items.get());
  ASSERT_NE(inputs, nullptr);
  TQZModelInputSocketItem* added = inputs->AddSocket(inputs->InputItemAt(0)->SocketDef().get());
  ASSERT_EQ(node->ModelInputPorts()->GetCount(), 2);
  EXPECT_EQ(node->ModelInputPorts()->ModelPortAt(1)->Guid(), added->Guid());
  EXPECT_GE(changes, 1);

  // A link into the added port goes with it when the node deletes the socket: the deletion
  // runs in the node's configuring bracket, at whose end the node restores its input links,
  // and one that finds no port is deleted.
  TQZModelNode* source = AddNode(fFlow, "S");
  TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
  link->SetSourcePort(source->ModelOutputPorts()->ModelPortAt(0));
  link->SetTargetPort(node->ModelInputPorts()->ModelPortAt(1));
  ASSERT_EQ(fFlow->LinksObject()->GetCount(), 1);
  node->DeleteInputSocket(static_cast<IQZModelInputSocketItem*>(added));
  EXPECT_EQ(node->ModelInputPorts()->GetCount(), 1);
  EXPECT_EQ(fFlow->LinksObject()->GetCount(), 0);
  UnadviseCookie(cookie, true);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

TEST_F(ModelNodes, ChangingTheVendorKeepsTheConfigurationAndNeedsMatchingSockets) {
  TQZModelNode* node = AddNode(fFlow, "A");
  const TGUID inGuid = node->ModelInputPorts()->ModelPortAt(0)->Guid();
  node->ReleaseVendor();
  EXPECT_EQ(node->Status(), mnsNotInitialized);
  EXPECT_EQ(node->Vendor(), nullptr);
  EXPECT_EQ(node->ModelInputPorts()->ModelPortAt(0)->Socket(), nullptr);
  // The kept configuration is what a save writes meanwhile.
  const std::string kept = Save(fFlow, false);
  EXPECT_NE(kept.find("<Component xsi:type=\"TQZModelComponent\">"), std::string::npos);

  // A vendor with the same sockets takes the node and its ports back.
  node->ChangeVendor(VendorIntf());
  EXPECT_EQ(node->Status(), mnsInactive);
  EXPECT_EQ(node->ModelInputPorts()->ModelPortAt(0)->Guid(), inGuid);
  EXPECT_NE(node->ModelInputPorts()->ModelPortAt(0)->Socket(), nullptr);

  // One with a socket more is refused; the node is left without vendor.
  Ref<TScriptedEngineVendor> other =
      EngineVendor({{"In", "Input"}, {"Extra", "Extra"}}, {{"Out", "Output"}});
  auto otherVendor = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(other.get()));
  try {
    node->ChangeVendor(static_cast<IQZModelCommonComponentVendor*>(otherVendor.get()));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Incompatible component: node port list does not match");
  }
  EXPECT_EQ(node->Status(), mnsNotInitialized);
  EXPECT_EQ(node->Vendor(), nullptr);
  EXPECT_EQ(node->ModelInputPorts()->GetCount(), 1);
  // The kept configuration survives the refusal.
  node->ChangeVendor(VendorIntf());
  EXPECT_EQ(node->Status(), mnsInactive);
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A kept configuration is loaded into a component whose sockets differ from the node's ports:
// the component keeps its own sockets (no positional renaming, no index error) and the node
// refuses it as incompatible.
TEST_F(ModelNodes, AKeptConfigurationNeverReshapesAComponentOfOtherSockets) {
  struct TCase {
    const char* Name;
    std::vector<testing::TPortSpec> Inputs;
  } cases[] = {
      {"fewer sockets", {}},
      {"another socket at the place", {{"Other", "Other"}}},
  };
  TQZModelNode* node = AddNode(fFlow, "A");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    node->ReleaseVendor();
    Ref<TScriptedEngineVendor> engine = EngineVendor(c.Inputs, {{"Out", "Output"}});
    auto vendor = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
    try {
      node->ChangeVendor(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Incompatible component: node port list does not match");
      EXPECT_EQ(e.InnerException(), nullptr);
    }
    EXPECT_EQ(node->Status(), mnsNotInitialized);
    ASSERT_EQ(node->ModelInputPorts()->GetCount(), 1);
    EXPECT_EQ(node->ModelInputPorts()->ModelPortAt(0)->Name(), "In");
    // The kept configuration still fits the first kind.
    node->ChangeVendor(VendorIntf());
    EXPECT_EQ(node->Status(), mnsInactive);
  }
}

// Loading a component's stored form whose socket list is longer than the component's, or names
// another socket at a place, leaves the component's sockets as they are.
TEST_F(ModelNodes, AStoredSocketListLoadsOnlyIntoSocketsOfItsNames) {
  Ref<TScriptedEngineVendor> engine = EngineVendor({{"Other", "Other"}}, {{"Out", "Output"}});
  auto vendor = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  AddNode(fFlow, "A");
  const std::string stored = Save(fFlow, false);
  fVendors->Vendors[kKindGuid] =
      Ref<IQZModelComponentVendor>(static_cast<IQZModelCommonComponentVendor*>(vendor.get()));
  TModelTestWorkFlow* loaded = nullptr;
  std::vector<std::string> messages = QueuedMessages([&] { loaded = Load(stored, false); });
  auto* a = static_cast<TQZModelNode*>(loaded->FindNodeByName("A"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(messages, std::vector<std::string>{});
  Ref<IQZModelInputSocketItems> items = a->GetComponent()->get_InputSockets();
  ASSERT_EQ(items->get_Count(), 1);
  EXPECT_EQ(items->SocketItemAt(0)->get_Name(), "Other");
  EXPECT_EQ(a->ModelInputPorts()->ModelPortAt(0)->Name(), "Other");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The canvas position is stored away from (0, 0) only, the comment box only with a
// description; a load without them resets the objects a node already has.
TEST_F(ModelNodes, PositionAndCommentAreStoredOnlyWhenTheyTellSomething) {
  struct TCase {
    const char* Name;
    double Left, Top;
    bool MakeComment;
    const char* Description;
    bool PositionStored, CommentStored;
  } cases[] = {
      {"nothing made", 0, 0, false, "", false, false},
      {"position at the origin, comment without description", 0, 0, true, "", false, false},
      {"position left of the origin", -12.5, 0, false, "", true, false},
      {"position below, comment with description", 0, 40, true, "note", true, true},
      {"description without comment box", 3, 4, false, "note", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TModelTestWorkFlow* flow = NewFlow(true);
    TQZModelNode* node = AddNode(flow, "A");
    if (c.Left != 0 || c.Top != 0 || c.MakeComment) node->GetPosition()->SetPosition(c.Left, c.Top);
    if (c.MakeComment) node->GetComment()->SetParams(5, 6, 70, 80, false, true);
    node->SetDescription(c.Description);
    for (const auto& form : testing::kStoredForms) {
      SCOPED_TRACE(form.Name);
      const std::string bytes = Save(flow, form.Binary);
      if (!form.Binary) {
        EXPECT_EQ(bytes.find("<Position") != std::string::npos, c.PositionStored) << bytes;
        EXPECT_EQ(bytes.find("<Comment") != std::string::npos, c.CommentStored) << bytes;
        // Both are of their declared types, so the elements carry no explicit type.
        EXPECT_EQ(bytes.find("xsi:type=\"TQZModelNodePosition\""), std::string::npos) << bytes;
        EXPECT_EQ(bytes.find("xsi:type=\"TQZModelNodeComment\""), std::string::npos) << bytes;
      }
      TModelTestWorkFlow* loaded = Load(bytes, form.Binary);
      auto* a = static_cast<TQZModelNode*>(loaded->FindNodeByName("A"));
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->PositionObject() != nullptr, c.PositionStored);
      if (c.PositionStored) {
        EXPECT_EQ(a->PositionObject()->GetLeft(), c.Left);
        EXPECT_EQ(a->PositionObject()->GetTop(), c.Top);
      }
      EXPECT_EQ(a->CommentObject() != nullptr, c.CommentStored);
      if (c.CommentStored) {
        EXPECT_EQ(a->CommentObject()->GetWidth(), 70);
        EXPECT_FALSE(a->CommentObject()->IsExpanded());
      }
      EXPECT_EQ(Save(loaded, form.Binary), bytes);
    }
  }
}

TEST_F(ModelNodes, ALoadWithoutPositionResetsTheNodesPosition) {
  TQZModelNode* node = AddNode(fFlow, "A");
  // The node's stored form without "Position" and "Comment".
  Ref<IQZConfigSchemeType> type = TQZWorkFlow::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("Root", type.get()).get());
  config->WriteObjectEx("Root", static_cast<IQZConfigPersistEx*>(fFlow));
  Ref<IQZConfigReaderElement> root =
      config->get_Elements()->FindWriter("Root").As<IQZConfigReaderElement>();
  Ref<IQZConfigReaderElement> item =
      root->GetReaderElements()->FindReader("Nodes")->GetReaderElements()->FindReader("Item");
  ASSERT_NE(item, nullptr);
  // Asking the node for the interfaces makes the objects.
  Ref<IQZModelNodePosition> position = Ref<IQZModelNode>(node).As<IQZModelNodePosition>();
  Ref<IQZModelNodeComment> comment = Ref<IQZModelNode>(node).As<IQZModelNodeComment>();
  ASSERT_NE(position, nullptr);
  ASSERT_NE(comment, nullptr);
  node->GetPosition()->SetPosition(7, 8);
  node->GetComment()->SetParams(1, 2, 3, 4, false, false);
  node->LoadPosition(item.get());
  node->LoadComment(item.get());
  EXPECT_EQ(node->PositionObject()->GetLeft(), 0);
  EXPECT_EQ(node->PositionObject()->GetTop(), 0);
  EXPECT_EQ(node->CommentObject()->GetWidth(), 0);
  EXPECT_TRUE(node->CommentObject()->IsExpanded());
  EXPECT_TRUE(node->CommentObject()->IsVisible());
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The node's own service ports are bound to sockets of their kinds once the node has a
// component, before the ports of the component's sockets, and are kept by every port
// synchronisation.
TEST_F(ModelNodes, ServicePortsGetSocketsOfTheirKinds) {
  struct TCase {
    const char* Name;
    TQZServicePortOptions Options;
    bool SyncInput, SyncOutput;
  } cases[] = {
      {"both synchronisation ports",
       {spoSynchronizationInput, spoSynchronizationOutput},
       true,
       true},
      {"none", {}, false, false},
      {"the input only", {spoSynchronizationInput}, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQZModelNode* node = fFlow->ModelNodes()->AddModelNode();
    node->SetServicePortOptions(c.Options);
    node->Initialize(VendorIntf());
    TQZModelNodeMultiInputPort* syncIn = node->SynchronizationInputPort();
    TQZModelNodeOutputPort* syncOut = node->SynchronizationOutputPort();
    ASSERT_EQ(syncIn != nullptr, c.SyncInput);
    ASSERT_EQ(syncOut != nullptr, c.SyncOutput);
    if (syncIn) {
      EXPECT_NE(syncIn->Socket().As<IQZSynchronizationInputSocket>(), nullptr);
      EXPECT_EQ(syncIn->GetIndex(), 0);
    }
    if (syncOut) {
      Ref<IQZSynchronizationOutputSocket> socket =
          syncOut->Socket().As<IQZSynchronizationOutputSocket>();
      ASSERT_NE(socket, nullptr);
      EXPECT_NE(Ref<IUnknown>(syncOut->get_Output()).As<IQZSynchronizationSocketToken>(), nullptr);
    }
    TQZModelNodeServiceOutputPorts* outputs = node->ServiceOutputPorts();
    auto* component = static_cast<TQZModelNodeOutputPort*>(
        outputs->FindItemByNameInternal("ComponentOutputPort"));
    auto* dependent = static_cast<TQZModelNodeOutputPort*>(
        outputs->FindItemByNameInternal("DependentNodeOutputPort"));
    ASSERT_TRUE(component && dependent);
    EXPECT_NE(component->Socket().As<IQZComponentOutputSocket>(), nullptr);
    EXPECT_NE(dependent->Socket().As<IQZDependentNodeOutputSocket>(), nullptr);
    EXPECT_TRUE(dependent->Parameters().Contains(ppService));
    EXPECT_TRUE(dependent->Parameters().Contains(ppDependenceLink));
    EXPECT_FALSE(component->Parameters().Contains(ppDependenceLink));
    EXPECT_EQ(outputs->GetCount(), c.SyncOutput ? 3 : 2);

    // A vendor change unbinds them and binds new ones; none goes.
    IQZModelOutputSocket* before = component->Socket().get();
    node->ReleaseVendor();
    EXPECT_EQ(component->Socket(), nullptr);
    node->ChangeVendor(VendorIntf());
    EXPECT_NE(component->Socket(), nullptr);
    EXPECT_NE(component->Socket().get(), before);
    EXPECT_EQ(outputs->GetCount(), c.SyncOutput ? 3 : 2);
  }
}

// A node of a kind whose one input socket repeats, in a model workflow (its locks are real),
// with a second socket that a source node feeds.
class ModelNodePortResync : public ModelNodes {
 protected:
  void SetUp() override {
    ModelNodes::SetUp();
    // Of the component-input kind, which takes a link from any output.
    fRepeated = EngineVendor({{"Data", "Data", true, 1, -1, kComponentInputDefVendor}});
    fRepeatedKind = Make<TQZModelCommonComponentVendor>(
        static_cast<testing::IQZItemsTestEngineVendor*>(fRepeated.get()));
    Build();
  }
  // A new workflow with M, S and the link.
  void Build() {
    UnadviseCookie(fCookie, true);
    fPortsChanged = 0;
    fModelFlow = New<TQZModelWorkFlow>();
    fRoot->Place(fModelFlow->GetScope()->AsScope());
    fModelFlow->GetScope()->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
    fFlows.emplace_back(fModelFlow);
    fNode = fModelFlow->ModelNodes()->AddModelNode();
    fNode->SetName("M");
    fNode->Initialize(static_cast<IQZModelCommonComponentVendor*>(fRepeatedKind.get()));
    fSource = fModelFlow->ModelNodes()->AddModelNode();
    fSource->SetName("S");
    fSource->Initialize(VendorIntf());
    fSecond = AddSocket();
    fLink = fModelFlow->LinksObject()->AddLink();
    fLink->SetSourcePort(fSource->ModelOutputPorts()->ModelPortAt(0));
    fLink->SetTargetPort(fNode->ModelInputPorts()->ModelPortAt(1));
    AdviseMethod(fNode->get_OnPortsChanged().get(),
                 MakeNotifyMethod<&ModelNodePortResync::PortsChangedFired>(this), fCookie);
  }
  void TearDown() override {
    UnadviseCookie(fCookie, true);
    fRepeatedKind = nullptr;
    ModelNodes::TearDown();
  }
  void PortsChangedFired() { ++fPortsChanged; }
  TQZModelInputSocketItems* Inputs() const {
    return dynamic_cast<TQZModelInputSocketItems*>(fNode->GetComponent()->get_InputSockets().get());
  }
  // A socket added to the component directly (not through the node).
  TQZModelInputSocketItem* AddSocket() {
    return Inputs()->AddSocket(Inputs()->InputItemAt(0)->SocketDef().get());
  }
  int32_t Ports() const { return fNode->ModelInputPorts()->GetCount(); }
  int32_t Links() const { return fModelFlow->LinksObject()->GetCount(); }
  Ref<IQZOperationBracketsEx> Assist() { return fNode->GetConfigureAssist(); }

  Ref<TScriptedEngineVendor> fRepeated;
  Ref<TQZModelCommonComponentVendor> fRepeatedKind;
  TQZModelWorkFlow* fModelFlow = nullptr;
  TQZModelNode* fNode = nullptr;
  TQZModelNode* fSource = nullptr;
  TQZModelInputSocketItem* fSecond = nullptr;
  TQZWorkFlowLink* fLink = nullptr;
  Ref<IQZDelegateConnectionCookie> fCookie;
  int fPortsChanged = 0;
};

TEST_F(ModelNodePortResync, LinksFollowAChangedPortOnlyWhereAnEditOfTheNodeChangedIt) {
  // The port of the second socket goes. Its link is restored (and, finding no port, deleted)
  // at the end of a configuring bracket or under a lock of an edit; under a load's lock, or
  // with neither, the link stays, detached, for the load's last pass or the next restore.
  struct TCase {
    const char* Name;
    int Lock;  // -1: none
    bool InBracket;
    bool Restored;
  } cases[] = {
      {"neither bracket nor lock", -1, false, false},
      {"configuring bracket", -1, true, true},
      {"configuration lock", lkConfigure, false, true},
      {"link-change lock", lkLinkChange, false, true},
      {"load lock", lkLoad, false, false},
      {"load lock and configuring bracket", lkLoad, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Build();
    ASSERT_EQ(Ports(), 2);
    Ref<IQZModelLockCookie> lock =
        c.Lock >= 0 ? fNode->LockNode(static_cast<uint8_t>(c.Lock)) : nullptr;
    // A link that finds no port is deleted without a message.
    EXPECT_EQ(QueuedMessages([&] {
                if (c.InBracket)
                  fNode->DeleteInputSocket(static_cast<IQZModelInputSocketItem*>(fSecond));
                else
                  Inputs()->DeleteSocket(static_cast<IQZModelInputSocketItem*>(fSecond));
              }),
              std::vector<std::string>{});
    fNode->UnlockNode(lock);
    EXPECT_EQ(Ports(), 1);
    EXPECT_EQ(fPortsChanged, 1);
    EXPECT_EQ(Links(), c.Restored ? 0 : 1);
    if (!c.Restored) {
      EXPECT_EQ(fLink->TargetPort(), nullptr);
      EXPECT_EQ(fLink->SourcePort().get(),
                static_cast<IQZWorkFlowOutputPort*>(fSource->ModelOutputPorts()->ModelPortAt(0)));
    }
  }
}

TEST_F(ModelNodePortResync, AnEditInsideTheBracketIsFollowedOnceAtItsEnd) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "applied");
    const int32_t before = Ports();
    const int changes = fPortsChanged;
    Ref<IQZOperationBracketsExCookie> cookie;
    Assist()->BeginOperationEx(cookie);
    TQZModelLockKinds kinds;
    EXPECT_TRUE(fNode->GetLockKinds(kinds));
    EXPECT_TRUE(kinds.Contains(lkConfigure));
    AddSocket();
    AddSocket();
    // The component holds the changes of its lists back while the bracket is open.
    EXPECT_EQ(Ports(), before);
    EXPECT_EQ(fPortsChanged, changes);
    Assist()->EndOperationEx(cookie, cancel);
    // A cancelled bracket does not announce them: the node follows the sockets all the same.
    EXPECT_EQ(Ports(), before + 2);
    EXPECT_EQ(fPortsChanged, changes + 1);
    EXPECT_FALSE(fNode->GetLockKinds(kinds));
    EXPECT_FALSE(fNode->ConfigureEnding());
  }
  EXPECT_EQ(fLink->TargetPort().get(),
            static_cast<IQZWorkFlowInputPort*>(fNode->ModelInputPorts()->ModelPortAt(1)));
}

TEST_F(ModelNodePortResync, CheckingTheInputCountResyncsOnlyAMismatchedNode) {
  const TGUID guid = fSecond->Guid();
  // Counts that agree: nothing happens.
  fNode->CheckInputPortCount();
  EXPECT_EQ(Ports(), 2);
  EXPECT_EQ(fPortsChanged, 0);
  // A port lost behind the node's back comes back with its socket's GUID.
  fNode->ModelInputPorts()->Delete(1);
  ASSERT_EQ(Ports(), 1);
  fNode->CheckInputPortCount();
  ASSERT_EQ(Ports(), 2);
  EXPECT_EQ(fNode->ModelInputPorts()->ModelPortAt(1)->Guid(), guid);
  EXPECT_NE(fNode->ModelInputPorts()->ModelPortAt(1)->Socket(), nullptr);
  EXPECT_EQ(fPortsChanged, 1);
  fNode->CheckInputPortCount();
  EXPECT_EQ(fPortsChanged, 1);
}

TEST_F(ModelNodePortResync, ADetachedLinkFindsTheRecreatedPortOfItsGuid) {
  const TGUID guid = fSecond->Guid();
  Ref<IQZModelComponent> component = fNode->GetComponent();
  Ref<TQZObjectConfigWrapper> kept = Make<TQZObjectConfigWrapper>();
  kept->SaveObject(component.As<IQZConfigPersistEx>().get());
  {
    // Under a load's lock the port goes and the link stays, detached.
    Ref<IQZModelLockCookie> lock = fNode->LockNode(lkLoad);
    Inputs()->DeleteSocket(static_cast<IQZModelInputSocketItem*>(fSecond));
    fNode->UnlockNode(lock);
  }
  ASSERT_EQ(Ports(), 1);
  ASSERT_EQ(fLink->TargetPort(), nullptr);
  ASSERT_EQ(Links(), 1);
  // The kept configuration brings the socket back under its GUID (as an undo does) inside a
  // bracket, at whose end the link is attached to the new port.
  Ref<IQZOperationBracketsExCookie> cookie;
  Assist()->BeginOperationEx(cookie);
  {
    TQZLoadConfigFrame frame;
    kept->LoadObject(component.As<IQZConfigPersist>().get());
    frame.Finish();
  }
  Assist()->EndOperationEx(cookie, false);
  ASSERT_EQ(Ports(), 2);
  TQZModelNodeInputPort* port = fNode->ModelInputPorts()->ModelPortAt(1);
  EXPECT_EQ(port->Guid(), guid);
  EXPECT_EQ(fLink->TargetPort().get(), static_cast<IQZWorkFlowInputPort*>(port));
  EXPECT_EQ(port->get_InputLink().get(), static_cast<IQZWorkFlowLink*>(fLink));
  EXPECT_EQ(Links(), 1);
}

TEST_F(ModelNodePortResync, NestedBracketsOfTwoNodesEachRestoreAtTheirOwnEnd) {
  // S's bracket around M's: M's links follow when M's bracket ends, S's when S's does.
  Ref<IQZOperationBracketsEx> outer = fSource->GetConfigureAssist();
  Ref<IQZOperationBracketsExCookie> outerCookie, innerCookie;
  outer->BeginOperationEx(outerCookie);
  Assist()->BeginOperationEx(innerCookie);
  Inputs()->DeleteSocket(static_cast<IQZModelInputSocketItem*>(fSecond));
  EXPECT_EQ(Links(), 1);
  Assist()->EndOperationEx(innerCookie, false);
  EXPECT_TRUE(fSource->ConfigureEnding() == false);
  EXPECT_EQ(Links(), 0);
  EXPECT_EQ(fPortsChanged, 1);
  outer->EndOperationEx(outerCookie, false);
  TQZModelLockKinds kinds;
  EXPECT_FALSE(fNode->GetLockKinds(kinds));
  EXPECT_FALSE(fSource->GetLockKinds(kinds));
}

TEST_F(ModelNodePortResync, ABracketThatCannotLockTheNodeOpensNothing) {
  // Another thread holds the node.
  Ref<IQZModelLockCookie> held;
  std::thread([&] { held = fNode->LockNode(lkDisplayName); }).join();
  ASSERT_TRUE(held);
  Ref<IQZOperationBracketsExCookie> cookie;
  try {
    Assist()->BeginOperationEx(cookie);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "\"" + fNode->GetDisplayName() + "\" node is locked");
  }
  EXPECT_FALSE(cookie);
  EXPECT_FALSE(fNode->ConfigureEnding());
  fNode->UnlockNode(held);
  TQZModelLockKinds kinds;
  EXPECT_FALSE(fNode->GetLockKinds(kinds));
  // Nothing stayed open: the bracket opens now, and the component's own bracket with it.
  Assist()->BeginOperationEx(cookie);
  AddSocket();
  EXPECT_EQ(Ports(), 2);
  Assist()->EndOperationEx(cookie, false);
  EXPECT_EQ(Ports(), 3);
  EXPECT_EQ(fPortsChanged, 1);
}

TEST_F(ModelNodePortResync, OneSocketAtATimeIsConfigured) {
  Ref<IQZModelSocket> first = Inputs()->InputItemAt(0)->get_Socket();
  Ref<IQZModelSocket> second = Inputs()->InputItemAt(1)->get_Socket();
  Ref<IQZOperationBracketsEx> assist = fNode->GetSocketConfigureAssist(first.get());
  try {
    fNode->GetSocketConfigureAssist(second.get());
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "\"" + fNode->GetDisplayName() + "\" node already in the port configuring state");
  }
  Ref<IQZOperationBracketsExCookie> cookie;
  assist->BeginOperationEx(cookie);
  TQZModelLockKinds kinds;
  EXPECT_TRUE(fNode->GetLockKinds(kinds) && kinds.Contains(lkConfigure));
  assist->EndOperationEx(cookie, false);
  EXPECT_FALSE(fNode->GetLockKinds(kinds));
  // Once the bracket has ended another socket may be configured.
  EXPECT_NO_THROW(fNode->GetSocketConfigureAssist(second.get()));
}

TEST_F(ModelNodePortResync, TheNodesOwnSocketEditsNeedAnInitialisedNode) {
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fNode->AddInputSocket(nullptr); }),
            "ASocketDef parameter of TQZModelNode.AddInputSocket method must be initialized");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { fNode->DeleteInputSocket(nullptr); }),
            "ASocketItem parameter of TQZModelNode.DeleteInputSocket method must be initialized");
  Ref<IQZModelSocketDef> def(Inputs()->InputItemAt(0)->SocketDef().get());
  Ref<IQZModelInputSocketItem> added = fNode->AddInputSocket(def.get());
  ASSERT_TRUE(added);
  EXPECT_EQ(Ports(), 3);
  EXPECT_EQ(fPortsChanged, 1);
  TQZModelNode* bare = fModelFlow->ModelNodes()->AddModelNode();
  bare->SetName("Bare");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { bare->AddInputSocket(def.get()); }),
            "Base component not initialized");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { bare->GetConfigureAssist(); }),
            "No component specified for \"Bare\" node");
}

// Records what an undo point was taken of (the instance) and undoes nothing.
class TRecordingBackupManager : public TQZCustomBackupManager {
  QZ_CLASS(TRecordingBackupManager, TQZCustomBackupManager)

 public:
  static inline std::vector<Ref<IUnknown>> Instances;
  bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption) override {
    if (!TQZCustomBackupManager::InitializeBackup(instance, caption)) return false;
    Instances.emplace_back(instance);
    return true;
  }
  Ref<IQZConfigBackupManager> RollBack() override { return nullptr; }
};

// A backup service in the workflow's scope whose three node and component kinds record.
class ModelNodeBackups : public ModelNodePortResync {
 protected:
  void SetUp() override {
    ModelNodePortResync::SetUp();
    TRecordingBackupManager::Instances.clear();
    fService = Make<TQZConfigBackupService>();
    for (const TGUID& kind :
         {kConfigureComponentBackupManagerGuid, kConfigureComponentDeleteLinksBackupManagerGuid,
          kConfigureNodeBackupManagerGuid})
      fService->ReplaceManagerClass(kind, TQZBackupManagerClass::Of<TRecordingBackupManager>());
    fModelFlow->GetScope()->Add(static_cast<IQZConfigBackupService*>(fService.get()));
  }
  void TearDown() override {
    fModelFlow->GetScope()->Remove(static_cast<IQZConfigBackupService*>(fService.get()));
    fService = nullptr;
    TRecordingBackupManager::Instances.clear();
    ModelNodePortResync::TearDown();
  }
  // The captions of the undo stack, oldest first.
  std::vector<std::string> Captions() const {
    std::vector<std::string> out;
    Ref<IQZConfigBackupPoints> stack = fService->get_UndoStack();
    for (int32_t i = 0; i < stack->get_Count(); ++i)
      out.push_back(stack->getItem(i)->get_DisplayName());
    return out;
  }
  static bool Same(IUnknown* a, IUnknown* b) { return SameInterfaceInstance(a, b); }
  Ref<TQZConfigBackupService> fService;
};

TEST_F(ModelNodeBackups, AnInputAddedOrDeletedWithBackupIsOneUndoPointOfTheComponent) {
  Ref<IQZModelSocketDef> def(Inputs()->InputItemAt(0)->SocketDef().get());
  Ref<IQZModelInputSocketItem> silent = fNode->AddInputSocket(def.get());
  ASSERT_TRUE(silent);
  EXPECT_TRUE(Captions().empty());
  Ref<IQZModelInputSocketItem> added = fNode->AddInputSocket(def.get(), true);
  ASSERT_TRUE(added);
  const std::string name = added->get_DisplayName();
  const std::string node = fNode->GetDisplayName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(Captions(),
            (std::vector<std::string>{"\"" + name + "\" input added to \"" + node + "\" node"}));
  fNode->DeleteInputSocket(added.get(), true);
  EXPECT_EQ(Captions(),
            (std::vector<std::string>{"\"" + name + "\" input added to \"" + node + "\" node",
                                      "\"" + name + "\" Input of \"" + node + "\" Node Deleted"}));
  fNode->DeleteInputSocket(silent.get());
  EXPECT_EQ(Captions().size(), 2u);
  // Both points are taken of the component, not of the node.
  ASSERT_EQ(TRecordingBackupManager::Instances.size(), 2u);
  for (const Ref<IUnknown>& instance : TRecordingBackupManager::Instances)
    EXPECT_TRUE(Same(instance.get(), fNode->GetComponent().get()));
}

TEST_F(ModelNodeBackups, AFailedInputEditLeavesNoUndoPoint) {
  // One input that must be there and no second one.
  Ref<TScriptedEngineVendor> engine =
      EngineVendor({{"Data", "Data", true, 1, 1, kComponentInputDefVendor}});
  Ref<TQZModelCommonComponentVendor> kind = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  TQZModelNode* capped = fModelFlow->ModelNodes()->AddModelNode();
  capped->SetName("Capped");
  capped->Initialize(static_cast<IQZModelCommonComponentVendor*>(kind.get()));
  auto* inputs =
      dynamic_cast<TQZModelInputSocketItems*>(capped->GetComponent()->get_InputSockets().get());
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->GetCount(), 1);
  Ref<IQZModelSocketDef> def(inputs->InputItemAt(0)->SocketDef().get());
  Ref<IQZModelInputSocketItem> only =
      QueryItemInterface<IQZModelInputSocketItem>(inputs->InputItemAt(0));
  ASSERT_TRUE(only);
  EXPECT_ANY_THROW(capped->AddInputSocket(def.get(), true));
  EXPECT_TRUE(Captions().empty());
  EXPECT_ANY_THROW(capped->DeleteInputSocket(only.get(), true));
  EXPECT_TRUE(Captions().empty());
  EXPECT_EQ(inputs->GetCount(), 1);
  // The next edit that succeeds is recorded as before.
  Ref<IQZModelSocketDef> open(Inputs()->InputItemAt(0)->SocketDef().get());
  ASSERT_TRUE(fNode->AddInputSocket(open.get(), true));
  EXPECT_EQ(Captions().size(), 1u);
}

TEST_F(ModelNodeBackups, AVendorChangeWithBackupIsOneUndoPointOfTheNode) {
  IQZModelComponentVendor* kind = static_cast<IQZModelCommonComponentVendor*>(fRepeatedKind.get());
  fNode->ChangeVendor(kind);
  EXPECT_TRUE(Captions().empty());
  fNode->ChangeVendor(kind, true);
  EXPECT_EQ(Captions().size(), 1u);
  ASSERT_EQ(TRecordingBackupManager::Instances.size(), 1u);
  EXPECT_TRUE(Same(TRecordingBackupManager::Instances[0].get(), static_cast<IQZModelNode*>(fNode)));
  EXPECT_EQ(fNode->Status(), mnsInactive);
  // Through the remote interface as well.
  static_cast<IQZModelNode*>(fNode)->ChangeVendor(kind, true);
  EXPECT_EQ(Captions().size(), 2u);
}

// A vendor change that fails leaves no undo point, as a failed input edit does, and the node
// still names the vendor it had; the next one that succeeds is recorded.
TEST_F(ModelNodeBackups, AFailedVendorChangeLeavesNoUndoPoint) {
  IQZModelComponentVendor* kind = static_cast<IQZModelCommonComponentVendor*>(fRepeatedKind.get());
  Ref<TScriptedEngineVendor> engine = EngineVendor({{"Other", "Other"}}, {{"Out", "Output"}});
  Ref<TQZModelCommonComponentVendor> otherSockets = Make<TQZModelCommonComponentVendor>(
      static_cast<testing::IQZItemsTestEngineVendor*>(engine.get()));
  IQZModelComponentVendor* other = static_cast<IQZModelCommonComponentVendor*>(otherSockets.get());
  const struct {
    const char* Name;
    std::function<void()> Edit;
  } cases[] = {
      {"a change to a kind of other sockets", [&] { fNode->ChangeVendor(other, true); }},
      {"the same through the remote interface",
       [&] { static_cast<IQZModelNode*>(fNode)->ChangeVendor(other, true); }},
      // Outside a load only a vendor that the node's locator finds may replace the present one.
      {"a replacement that no locator resolves", [&] { fNode->ReplaceVendor(kind, true); }},
      {"a replacement by a kind of other sockets", [&] { fNode->ReplaceVendor(other, true); }},
  };
  // Both refused vendors have GUIDs of their own, which a refusal must not leave behind.
  for (IQZModelComponentVendor* given : {kind, other}) {
    Ref<IQZModelComponentVendorInfo> info =
        Ref<IQZModelComponentVendor>(given).As<IQZModelComponentVendorInfo>();
    ASSERT_TRUE(info);
    ASSERT_NE(info->get_Guid(), TGUID{});
  }
  const TGUID named = Guid("{0D9E3A61-7C25-4B8F-A1E4-52C7F06B93D8}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!fNode->Vendor()) fNode->ChangeVendor(kind);
    ASSERT_EQ(fNode->Status(), mnsInactive);
    fNode->SetVendorGuid(named);
    const bool settled = fNode->LoadSettled();
    EXPECT_ANY_THROW(c.Edit());
    EXPECT_EQ(fNode->Status(), mnsNotInitialized);
    EXPECT_EQ(fNode->GetVendorGuid(), named);
    EXPECT_EQ(fNode->LoadSettled(), settled);
    EXPECT_TRUE(Captions().empty());
    EXPECT_FALSE(fService->get_IsUndoPossible());
  }
  fNode->ChangeVendor(kind, true);
  EXPECT_EQ(fNode->Status(), mnsInactive);
  EXPECT_EQ(Captions().size(), 1u);
  // The refusals kept the configuration: the node has its two inputs and their link again.
  ASSERT_EQ(Ports(), 2);
  EXPECT_EQ(Inputs()->GetCount(), 2);
  EXPECT_EQ(Links(), 1);
  EXPECT_NE(fNode->ModelInputPorts()->ModelPortAt(1)->Socket(), nullptr);
}

TEST(PublishedNames, TheBaseComesFromTheVendorsTypeName) {
  const struct {
    const char* TypeName;
    const char* Base;
  } cases[] = {
      {"IQZModelInputComponentVendor", "ModelInput"},
      {"iqzModelInputComponentVENDOR", "ModelInput"},
      {"IQZSortVendor", "Sort"},
      {"IQZFilterComponent", "Filter"},
      {"IQZJoin_0123456789ABCDEF0123456789ABCDEF", "Join"},
      // A lower-case letter among the 32 digits, or another length, keeps the suffix.
      {"IQZJoin_0123456789abcdef0123456789ABCDEF", "Join_0123456789abcdef0123456789ABCDEF"},
      {"IQZJoin_0123456789ABCDEF", "Join_0123456789ABCDEF"},
      {"IQZJoin_0123456789ABCDEF0123456789ABCDEFVendor", "Join_0123456789ABCDEF0123456789ABCDEF"},
      {"Plain", "Plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(PublishedNameBase(c.TypeName), c.Base) << c.TypeName;
}

// A module's workflow in a package: the package's published nodes are those of the list.
class TPublishingWorkFlow : public TQZModelWorkFlow {
  QZ_CLASS(TPublishingWorkFlow, TQZModelWorkFlow)

 public:
  std::vector<Ref<IQZModelNode>> Published;
  std::vector<Ref<IQZModelNode>> GetPackagePublishedNodes() override { return Published; }
};

TEST_F(ModelNodes, APublishedNameIsOneNeitherThePackageNorTheWorkflowHas) {
  auto* flow = New<TPublishingWorkFlow>();
  fRoot->Place(flow->GetScope()->AsScope());
  flow->GetScope()->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendors.get()));
  fFlows.emplace_back(flow);
  auto add = [&](std::string_view name) {
    TQZModelNode* node = flow->ModelNodes()->AddModelNode();
    node->SetName(name);
    node->Initialize(VendorIntf());
    return node;
  };
  Ref<IQZModelComponentVendorInfo> info =
      Ref<IQZModelComponentVendor>(VendorIntf()).As<IQZModelComponentVendorInfo>();
  ASSERT_TRUE(info);
  const std::string base = PublishedNameBase(info->get_Name());
  ASSERT_FALSE(base.empty());
  TQZModelNode* node = add("N");
  EXPECT_EQ(node->GeneratePublishedName(), base);
  // A node of the workflow takes the base, a published node of the package the next number.
  add(base);
  TQZModelNode* published = add(base + "2");
  published->SetVisibility(mvPublished);
  flow->Published = {Ref<IQZModelNode>(static_cast<IQZModelNode*>(published))};
  EXPECT_EQ(node->GeneratePublishedName(), base + "3");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { node->Publish(""); }),
            "No published node name specified");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { node->Publish(base + "2"); }),
            "The package already contains the published node with \"" + base + "2\" name");
  EXPECT_EQ(node->GetVisibility(), mvPrivate);
  // Its own published name is no conflict.
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { published->Publish(base + "2"); }),
            testing::kNoError);
  node->Publish("Output");
  EXPECT_EQ(node->Name(), "Output");
  EXPECT_EQ(node->GetVisibility(), mvPublished);
  TQZModelNode* bare = flow->ModelNodes()->AddModelNode();
  bare->SetName("Bare");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { bare->GeneratePublishedName(); }),
            "No component specified for \"Bare\" node");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { bare->Publish("X"); }),
            "No component specified for \"Bare\" node");
}

// ReplaceVendor resolves the vendor's GUID through the locator of the workflow's scope: a
// vendor that is known takes the node at once, one that is not yet known at the end of the
// load; outside a load an unresolved vendor is refused and nothing of the configuration goes.
TEST_F(ModelNodes, ReplacingTheVendorResolvesItThroughTheLocatorOfTheLoad) {
  Ref<IQZModelComponentVendorInfo> info =
      Ref<IQZModelComponentVendor>(VendorIntf()).As<IQZModelComponentVendorInfo>();
  const TGUID guid = info ? info->get_Guid() : kKindGuid;
  fVendors->Vendors[guid] = Ref<IQZModelComponentVendor>(VendorIntf());
  TQZModelNode* node = AddNode(fFlow, "A");
  node->SetVendorGuid(guid);
  const std::string saved = Save(fFlow, false);
  {
    TQZLoadConfigFrame frame;
    node->ReplaceVendor(VendorIntf());
    EXPECT_EQ(node->Status(), mnsInactive);
    frame.Finish();
  }
  EXPECT_EQ(node->Vendor().get(), VendorIntf());
  EXPECT_EQ(Save(fFlow, false), saved);

  // Not known yet: the node waits for the end of the load and keeps its configuration.
  fVendors->Vendors.erase(guid);
  {
    TQZLoadConfigFrame frame;
    node->ReplaceVendor(VendorIntf());
    EXPECT_EQ(node->Status(), mnsNotInitialized);
    EXPECT_EQ(node->Vendor(), nullptr);
    EXPECT_FALSE(node->LoadSettled());
    EXPECT_EQ(Save(fFlow, false), saved);
    fVendors->Vendors[guid] = Ref<IQZModelComponentVendor>(VendorIntf());
    frame.Finish();
  }
  EXPECT_EQ(node->Status(), mnsInactive);
  EXPECT_TRUE(node->LoadSettled());
  EXPECT_NE(node->ModelInputPorts()->ModelPortAt(0)->Socket(), nullptr);
  EXPECT_EQ(Save(fFlow, false), saved);

  // Outside a load a vendor that waits for one is refused, and the configuration is kept.
  fVendors->Vendors.erase(guid);
  EXPECT_ANY_THROW(node->ReplaceVendor(VendorIntf()));
  EXPECT_EQ(node->Status(), mnsNotInitialized);
  EXPECT_EQ(node->Vendor(), nullptr);
  node->ChangeVendor(VendorIntf());
  EXPECT_EQ(node->Status(), mnsInactive);
  EXPECT_EQ(Save(fFlow, false), saved);

  try {
    node->ReplaceVendor(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Vendor parameter of TQZModelNode.ChangeVendor method must be initialized");
  }
}

// The changes a port announces.
class TPortChanges : public TQZImplements<TQZInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TPortChanges, TQZInterfacedObject)

 public:
  void Invoke(bool) override { ++Count; }
  int Count = 0;
};

// A node that gets a new component hands the ports linked to its outputs the new outputs: T's
// input hears of it when S's vendor changes (it kept the old component's output before).
TEST_F(ModelNodes, ANewComponentHandsItsOutputsToTheLinkedPortsAgain) {
  TQZModelNode* s = AddNode(fFlow, "S");
  TQZModelNode* t = AddNode(fFlow, "T");
  TQZWorkFlowLink* link = fFlow->LinksObject()->AddLink();
  link->SetSourcePort(s->ModelOutputPorts()->ModelPortAt(0));
  link->SetTargetPort(t->ModelInputPorts()->ModelPortAt(0));
  Ref<TPortChanges> changes = Make<TPortChanges>();
  Ref<IQZModelInputSocket> input = t->ModelInputPorts()->ModelPortAt(0)->Socket();
  Ref<IQZDelegateConnectionCookie> cookie =
      input->get_OnChange()->Advise(static_cast<IQZBooleanDelegate*>(changes.get()));
  s->ChangeVendor(VendorIntf());
  EXPECT_GT(changes->Count, 0);
  EXPECT_EQ(link->TargetPort().get(),
            static_cast<IQZWorkFlowInputPort*>(t->ModelInputPorts()->ModelPortAt(0)));
  UnadviseCookie(cookie, true);
}

}  // namespace
}  // namespace qz
