// The reference node in the server's packages, with the product's own node kinds: Source (a
// program execution node) → Reference (a reference node to Source) → Consumer (a program
// execution node whose command line takes Source's "Result" through the reference). The
// reference shows as a service link into "NodeReference", the run hands Source's outputs on,
// and both hold after the package is saved and opened again by a new server. The page sets the
// reference through the generated proxies, and a refusal reaches it as the server gave it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "model/components/reference_node_component.h"
#include "model/control/supernode.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/model_workflow.h"
#include "nodes/io/exec_cmd_engine.h"
#include "remote/proxy_table.h"
#include "remote/remote_module.h"
#include "remote/testing/session_testing.h"
#include "server/package.h"
#include "server/package_units.h"
#include "server/server.h"
#include "server/server_intf_ids.h"
#include "server/server_session.h"

namespace qz {

void RegisterGeneratedRemoteProxies();

namespace {

namespace fs = std::filesystem;
using qz::testing::ErrorOf;
using qz::testing::kNoError;

Ref<IQZModelComponentVendor> KindOf(const TGUID& iid) {
  Ref<IQZModelComponentVendor> kind;
  ModelComponentVendorsLocator()->GetObject(iid, kind);
  return kind;
}

TQZModelWorkFlow* FirstFlow(IQZModelPackage* package) {
  return PackageOfInterface(package)->ModelUnits()->UnitItem(0)->Unit()->WorkFlow();
}

TQZModelNode* AddNode(TQZModelWorkFlow* flow, const TGUID& kind, std::string_view name) {
  Ref<IQZModelNode> node = flow->ModelNodes()->AddModelNodeOf(KindOf(kind).get(), false);
  auto* object = dynamic_cast<TQZModelNode*>(node.get());
  object->SetName(name);
  object->SetDisplayName(name);
  return object;
}

TQZModelNode* NodeNamed(TQZModelWorkFlow* flow, std::string_view name) {
  return dynamic_cast<TQZModelNode*>(flow->FindNodeByName(name));
}

Ref<IQZModelNodeReferenceContainer> ReferenceOf(TQZModelNode* node) {
  return node->GetComponent().As<IQZModelNodeReferenceContainer>();
}

// The node whose "ComponentOutputPort" feeds the node's "NodeReference"; nil without a link.
TQZWorkFlowNode* LinkedIntoReferencePort(TQZModelNode* node) {
  auto* port = static_cast<TQZModelNodeInputPort*>(
      node->ServiceInputPorts()->FindItemByNameInternal(kNodeReferencePortName));
  if (!port) return nullptr;
  Ref<IQZWorkFlowLink> link = port->get_InputLink();
  Ref<IQZWorkFlowOutputPort> source = link ? link->get_SourcePort() : nullptr;
  auto* from = source ? dynamic_cast<TQZWorkFlowPort*>(source.get()) : nullptr;
  return from ? from->Node() : nullptr;
}

void LinkPorts(TQZModelWorkFlow* flow, TQZModelNode* from, std::string_view output,
               TQZModelNode* to, std::string_view input) {
  TQZWorkFlowLink* link = flow->LinksObject()->AddLink();
  auto* out =
      static_cast<TQZWorkFlowOutputPort*>(from->ModelOutputPorts()->FindItemByNameInternal(output));
  ASSERT_TRUE(out) << output;
  link->SetSourcePort(out);
  TQZWorkFlowInputPort* in = to->ModelInputPorts()->FindInputPortByName(input);
  ASSERT_TRUE(in) << input;
  link->SetTargetPort(in);
}

std::string Probe(std::string_view out, int exitCode, std::string_view args = "") {
  std::string line = "\"" + std::string(QZ_EXEC_PROBE) + "\" \"" + std::string(out) + "\" " +
                     std::to_string(exitCode) + " 0";
  if (!args.empty()) line += " " + std::string(args);
  return line;
}

// The probe's arguments written into file (its first line, the folder, left out); the file is
// taken away.
std::vector<std::string> TakeArguments(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  if (!lines.empty()) lines.erase(lines.begin());
  std::error_code ec;
  fs::remove(file, ec);
  return lines;
}

// Source and Consumer, the probes writing into folder, and Reference with no reference yet.
void AddNodes(TQZModelWorkFlow* flow, const fs::path& folder) {
  AddNode(flow, IQZExecCmdComponentVendor::IID, "Source")
      ->GetComponent()
      ->get_Engine()
      .As<IQZExecCmdEngine>()
      ->set_CmdLine(Probe((folder / "source.out").string(), 3));
  AddNode(flow, IQZReferenceNodeComponentVendor::IID, "Reference");
  AddNode(flow, IQZExecCmdComponentVendor::IID, "Consumer")
      ->GetComponent()
      ->get_Engine()
      .As<IQZExecCmdEngine>()
      ->set_CmdLine(Probe((folder / "consumer.out").string(), 0, "got=%Result%"));
}

// Every node ran; the consumer was handed Source's result.
void ExpectRan(TQZModelWorkFlow* flow, const fs::path& folder) {
  for (const char* name : {"Source", "Reference", "Consumer"}) {
    TQZModelNode* node = NodeNamed(flow, name);
    ASSERT_TRUE(node) << name;
    EXPECT_EQ(node->Status(), mnsActive) << name;
  }
  EXPECT_EQ(TakeArguments(folder / "consumer.out"), std::vector<std::string>{"got=3"});
}

class ReferenceNodeInAPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::temp_directory_path() /
           ("tavrelo_reference_" + std::to_string(std::random_device{}()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(fDir / "home");
    StartServer();
  }
  void TearDown() override {
    fSession = nullptr;
    fServer.reset();
    std::error_code ec;
    fs::remove_all(fDir, ec);
  }
  void StartServer() {
    fSession = nullptr;
    fServer.reset();
    TQZOrmelinServerOptions options;
    options.WorkFolder = (fDir / "work").string();
    fs::create_directories(options.WorkFolder);
    options.LocalUserName = "tester";
    options.SaveDelayMs = 60000;
    options.StartMemoryLog = false;
    options.ConfigurableComponents = [] { return std::vector<TGUID>{}; };
    fServer = TQZOrmelinServer::Create(std::move(options));
    fSession = fServer->Sessions().CreateSession();
  }
  Ref<IQZModelPackage> NewDraft() {
    Ref<IQZModelPackage> draft = fSession->CreatePackage();
    PackageOfInterface(draft.get())->ModelUnits()->AddDefaultUnitItem();
    return draft;
  }
  std::string Path(std::string_view name) const { return (fDir / "home" / name).string(); }
  // Source → Reference → Consumer.
  void Build(TQZModelWorkFlow* flow) {
    AddNodes(flow, fDir / "home");
    ReferenceOf(NodeNamed(flow, "Reference"))->set_ReferencedNode(NodeNamed(flow, "Source"));
    LinkPorts(flow, NodeNamed(flow, "Reference"), "Variables", NodeNamed(flow, "Consumer"),
              "Variables");
  }
  void ExpectRuns(TQZModelWorkFlow* flow) {
    EXPECT_EQ(ErrorOf([&] { flow->ActivateAll(pmExecute, namSynchronous); }), kNoError);
    ExpectRan(flow, fDir / "home");
  }

  fs::path fDir;
  std::unique_ptr<TQZOrmelinServer> fServer;
  Ref<TQZOrmelinServerSession> fSession;
};

TEST_F(ReferenceNodeInAPackage, LinksRunsAndComesBackFromItsFile) {
  Ref<IQZModelPackage> draft = NewDraft();
  TQZModelWorkFlow* flow = FirstFlow(draft.get());
  Build(flow);
  TQZModelNode* reference = NodeNamed(flow, "Reference");
  EXPECT_EQ(LinkedIntoReferencePort(reference), NodeNamed(flow, "Source"));
  ExpectRuns(flow);
  const int32_t serviceLinks = flow->ServiceLinksObject()->GetCount();

  const std::string file = Path("Reference.tvp");
  fSession->SavePackageAs(draft.get(), file);
  draft = nullptr;
  StartServer();
  Ref<IQZModelPackage> opened = fSession->OpenPackage(file);
  TQZModelWorkFlow* again = FirstFlow(opened.get());
  TQZModelNode* source = NodeNamed(again, "Source");
  reference = NodeNamed(again, "Reference");
  ASSERT_TRUE(source && reference);
  EXPECT_EQ(ReferenceOf(reference)->get_ReferencedNode().get(), static_cast<IQZModelNode*>(source));
  EXPECT_EQ(LinkedIntoReferencePort(reference), source);
  EXPECT_EQ(again->ServiceLinksObject()->GetCount(), serviceLinks);
  ExpectRuns(again);
}

// The reference moves with its link: another node takes the link's place as its source, nil
// takes the link away; a node referring to itself or to a node below it would close a circle
// and is refused, the reference and the links staying as they were.
TEST_F(ReferenceNodeInAPackage, TheLinkFollowsTheReferenceAndACircleIsRefused) {
  Ref<IQZModelPackage> draft = NewDraft();
  TQZModelWorkFlow* flow = FirstFlow(draft.get());
  Build(flow);
  TQZModelNode* source = NodeNamed(flow, "Source");
  TQZModelNode* reference = NodeNamed(flow, "Reference");
  TQZModelNode* consumer = NodeNamed(flow, "Consumer");
  TQZModelNode* other = AddNode(flow, IQZExecCmdComponentVendor::IID, "Other");
  other->GetComponent()->get_Engine().As<IQZExecCmdEngine>()->set_CmdLine(
      Probe(Path("other.out"), 0));
  Ref<IQZModelNodeReferenceContainer> container = ReferenceOf(reference);
  const int32_t serviceLinks = flow->ServiceLinksObject()->GetCount();

  container->set_ReferencedNode(other);
  EXPECT_EQ(LinkedIntoReferencePort(reference), other);
  EXPECT_EQ(flow->ServiceLinksObject()->GetCount(), serviceLinks);
  container->set_ReferencedNode(nullptr);
  EXPECT_EQ(LinkedIntoReferencePort(reference), nullptr);
  EXPECT_EQ(flow->ServiceLinksObject()->GetCount(), serviceLinks - 1);

  struct TCase {
    const char* Name;
    TQZModelNode* Held;  // the node referred to before
    TQZModelNode* Refused;
  };
  for (const TCase& c :
       {TCase{"itself, from none", nullptr, reference}, TCase{"itself", source, reference},
        TCase{"a node below it, from none", nullptr, consumer},
        TCase{"a node below it", source, consumer}}) {
    SCOPED_TRACE(c.Name);
    container->set_ReferencedNode(c.Held);
    const int32_t links = flow->ServiceLinksObject()->GetCount();
    EXPECT_EQ(ErrorOf([&] { container->set_ReferencedNode(c.Refused); }),
              "Circular link between nodes is not possible");
    EXPECT_EQ(container->get_ReferencedNode().get(), static_cast<IQZModelNode*>(c.Held));
    EXPECT_EQ(LinkedIntoReferencePort(reference), c.Held);
    EXPECT_EQ(flow->ServiceLinksObject()->GetCount(), links);
  }
  ExpectRuns(flow);
}

// A reference to a node inside a supernode of its module: no link joins the two workflows,
// and the mirrored ports stay with the node through the runs.
TEST_F(ReferenceNodeInAPackage, AReferenceIntoASupernodeKeepsItsPortsThroughARun) {
  Ref<IQZModelPackage> draft = NewDraft();
  TQZModelWorkFlow* flow = FirstFlow(draft.get());
  TQZModelNode* supernode = AddNode(flow, IQZModelGenericComponentVendor::IID, "S");
  auto* s = dynamic_cast<TQZModelGenericComponent*>(supernode->GetComponent().get());
  ASSERT_TRUE(s);
  TQZModelNode* inner = AddNode(s->InnerWorkFlow(), IQZExecCmdComponentVendor::IID, "Source");
  inner->GetComponent()->get_Engine().As<IQZExecCmdEngine>()->set_CmdLine(
      Probe(Path("source.out"), 3));
  // Offered to the module's references.
  inner->SetVisibility(mvPublic);
  supernode->SetVisibility(mvPublic);
  TQZModelNode* reference = AddNode(flow, IQZReferenceNodeComponentVendor::IID, "Reference");
  ReferenceOf(reference)->set_ReferencedNode(inner);
  EXPECT_EQ(LinkedIntoReferencePort(reference), nullptr);
  TQZModelNode* consumer = AddNode(flow, IQZExecCmdComponentVendor::IID, "Consumer");
  consumer->GetComponent()->get_Engine().As<IQZExecCmdEngine>()->set_CmdLine(
      Probe(Path("consumer.out"), 0, "got=%Result%"));
  LinkPorts(flow, reference, "Variables", consumer, "Variables");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(ErrorOf([&] {
                inner->Deactivate(namSynchronous);
                inner->Activate(pmExecute, namSynchronous);
              }),
              kNoError);
    EXPECT_EQ(inner->Status(), mnsActive);
    EXPECT_EQ(ErrorOf([&] {
                consumer->Deactivate(namSynchronous);
                consumer->Activate(pmExecute, namSynchronous);
              }),
              kNoError);
    EXPECT_EQ(reference->Status(), mnsActive);
    EXPECT_EQ(TakeArguments(fDir / "home" / "consumer.out"), std::vector<std::string>{"got=3"});
  }
}

// A reference to a node of a linked package that could not be found when the package was
// opened (the link's file had moved) is found once the user points the link at the file: the
// modules restore their references after a link the user makes.
TEST_F(ReferenceNodeInAPackage, AReferenceIntoALinkedPackageIsFoundOnceTheUserLinksIt) {
  fs::create_directories(fDir / "home" / "lib");
  const std::string base = Path("lib/Base.tvp");
  Ref<IQZModelPackage> shared = NewDraft();
  TQZModelNode* node = AddNode(FirstFlow(shared.get()), IQZExecCmdComponentVendor::IID, "Shared");
  node->SetVisibility(mvPublic);
  fSession->SavePackageAs(shared.get(), base);
  const TGUID sharedNode = node->GetGlobalNodeID();

  Ref<IQZModelPackage> plan = NewDraft();
  PackageOfInterface(plan.get())->References()->AddModelPackageLink(base);
  TQZModelNode* reference =
      AddNode(FirstFlow(plan.get()), IQZReferenceNodeComponentVendor::IID, "Reference");
  ReferenceOf(reference)->set_ReferencedNode(node);
  const std::string file = Path("Plan.tvp");
  fSession->SavePackageAs(plan.get(), file);
  plan = nullptr;
  shared = nullptr;

  StartServer();
  fs::create_directories(fDir / "home" / "moved");
  const std::string moved = Path("moved/Base.tvp");
  fs::rename(base, moved);
  Ref<IQZModelPackage> opened = fSession->OpenPackage(file);
  reference = NodeNamed(FirstFlow(opened.get()), "Reference");
  ASSERT_TRUE(reference);
  EXPECT_FALSE(ReferenceOf(reference)->get_ReferencedNode());
  TQZModelPackage* model = PackageOfInterface(opened.get());
  ASSERT_EQ(model->References()->GetCount(), 1);
  EXPECT_EQ(model->References()->Link(0)->Package(), nullptr);

  model->References()->Link(0)->set_HintPath(moved);
  Ref<IQZModelNode> found = ReferenceOf(reference)->get_ReferencedNode();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get_GlobalNodeID(), sharedNode);
  EXPECT_EQ(found->get_DisplayName(), "Shared");
}

// The page's way: a session of the client, the nodes reached through the generated proxies
// (package, module, workflow, node, component), the reference set through the component's
// IQZModelNodeReferenceContainer with the proxy of the node; a refused reference reaches the
// client with the server's text; the run through the workflow's proxy.
struct ReferenceNodeFromTheClient : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  ReferenceNodeFromTheClient() {
    Dir = fs::temp_directory_path() /
          ("tavrelo_reference_remote_" + std::to_string(std::random_device{}()));
    fs::create_directories(Dir / "work");
    TQZOrmelinServerOptions options;
    options.WorkFolder = (Dir / "work").string();
    options.LocalUserName = "tester";
    options.SaveDelayMs = 60000;
    options.StartMemoryLog = false;
    options.ConfigurableComponents = [] { return std::vector<TGUID>{}; };
    Server = TQZOrmelinServer::Create(std::move(options));
    Server->Sessions().SetHostProcedure(
        [this](TQZOrmelinServerSession&, std::function<void()> proc) {
          return Link.ServerSession->RunInSessionThread(std::move(proc));
        });
    Link.Server.SetInvokerFactory(nullptr);
    Link.Client.SetInvokerFactory(nullptr);
    Link.Server.SetProxyProvider(&ServerProxies);
    Link.Client.SetProxyProvider(&ClientProxies);
    Link.Server.RegisterMainObject(Ref<IUnknown>(Server->Sessions().LocalServer().get()),
                                   IQZLocalOrmelinServer::IID, IQZLocalOrmelinServer_InterfaceID);
    const TQZRemoteObjectRef main =
        Link.ClientSession->RequestMainObject(IQZLocalOrmelinServer::IID);
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZLocalOrmelinServer_InterfaceID);
    Remote = Ref<IQZLocalOrmelinServer>::Adopt(static_cast<IQZLocalOrmelinServer*>(u.detach()));
  }
  ~ReferenceNodeFromTheClient() override {
    Remote = nullptr;
    Link.ClientSession->Close();
    Link.ServerSession->Close();
    Server.reset();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  fs::path Dir;
  std::unique_ptr<TQZOrmelinServer> Server;
  TQZProxyTable ServerProxies;
  TQZProxyTable ClientProxies;
  testing::TSessionLink Link;
  Ref<IQZLocalOrmelinServer> Remote;
};

TEST_F(ReferenceNodeFromTheClient, ThePageSetsTheReferenceAndRunsIt) {
  Ref<IQZLocalOrmelinServerSession> session;
  Remote->CreateSession(session);
  ASSERT_TRUE(session);
  Ref<IQZModelPackage> draft = session->CreatePackage();
  ASSERT_TRUE(draft);
  Ref<IQZModelUnitItem> unit = draft->get_ModelUnits()->AddDefaultUnit();
  ASSERT_TRUE(unit);
  const std::vector<Ref<TQZOrmelinServerSession>> sessions = Server->Sessions().List();
  ASSERT_EQ(sessions.size(), 1u);
  TQZModelPackage* model = PackageOfInterface(sessions[0]->GetPackages().at(0).Package.get());
  ASSERT_TRUE(model);
  TQZModelWorkFlow* flow = model->ModelUnits()->UnitItem(0)->Unit()->WorkFlow();
  AddNodes(flow, Dir);

  Ref<IQZModelWorkFlow> workflow =
      unit->get_ModelUnit()->GetPackageWorkFlow().As<IQZModelWorkFlow>();
  ASSERT_TRUE(workflow);
  Ref<IQZModelNodes> nodes = workflow->GetModelNodes();
  Ref<IQZModelNode> source = nodes->FindModelNodeByName("Source");
  Ref<IQZModelNode> reference = nodes->FindModelNodeByName("Reference");
  Ref<IQZModelNode> consumer = nodes->FindModelNodeByName("Consumer");
  ASSERT_TRUE(source && reference && consumer);
  Ref<IQZModelNodeReferenceContainer> container =
      reference->get_Component().As<IQZModelNodeReferenceContainer>();
  ASSERT_TRUE(container);
  EXPECT_EQ(ErrorOf([&] { container->set_ReferencedNode(source.get()); }), kNoError);
  EXPECT_EQ(LinkedIntoReferencePort(NodeNamed(flow, "Reference")), NodeNamed(flow, "Source"));
  Ref<IQZModelNode> held = container->get_ReferencedNode();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->get_DisplayName(), "Source");
  LinkPorts(flow, NodeNamed(flow, "Reference"), "Variables", NodeNamed(flow, "Consumer"),
            "Variables");
  for (const Ref<IQZModelNode>& refused : {reference, consumer}) {
    EXPECT_EQ(ErrorOf([&] { container->set_ReferencedNode(refused.get()); }),
              "Circular link between nodes is not possible");
    EXPECT_EQ(LinkedIntoReferencePort(NodeNamed(flow, "Reference")), NodeNamed(flow, "Source"));
  }
  EXPECT_EQ(ErrorOf([&] { workflow->ActivateAllNodes(pmExecute, namSynchronous); }), kNoError);
  ExpectRan(flow, Dir);
}

}  // namespace
}  // namespace qz
