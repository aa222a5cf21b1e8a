// The workflow-variables node: its registered vendors, its five outputs and no input, the
// engine ports that expose the outputs' variables, and a run that only completes its progress.
#include "model/components/workflow_variables_component.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/config_xml.h"
#include "core/threads/progress_tracker.h"
#include "data/variables/model_variables.h"
#include "model/ports/variables_output_ports.h"
#include "model/testing/socket_fixtures.h"
#include "model/testing/variables_port_fixtures.h"
#include "model/vendors/common_component_vendor.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::NamesOf;
using testing::ObjectOf;

// Serves the registered vendor lists from the fixture's root scope and keeps the nodes it makes
// alive until the test ends.
class WorkflowVariables : public testing::SocketItemsFixture {
 protected:
  // The base sets up first, then the two lists are served from fRoot. Vendors find one another
  // through their scope, as get_EngineVendor does, so a node could not get its engine without
  // this.
  void SetUp() override {
    SocketItemsFixture::SetUp();
    fRoot->Serve(ModelComponentVendors());
    fRoot->Serve(ModelComponentEngineVendors());
  }
  // Nodes are disposed before the base tears down, because their scopes were placed in fRoot.
  void TearDown() override {
    for (auto& c : fNodes) DisposeObject(c.get(), false);
    fNodes.clear();
    SocketItemsFixture::TearDown();
  }
  // Goes through the module's own locator rather than fRoot, so it tests the registration itself.
  static Ref<IQZModelVariablesComponentVendor> Vendor() {
    Ref<IQZModelComponentVendor> found;
    ModelComponentVendorsLocator()->GetObject(IQZModelVariablesComponentVendor::IID, found);
    return found.As<IQZModelVariablesComponentVendor>();
  }
  // The node's scope is placed in fRoot before a test asks for its sockets or engine. The
  // reference kept in fNodes is what TearDown disposes.
  Ref<IQZModelVariablesComponent> NewNode() {
    Ref<IQZModelVariablesComponent> node =
        Vendor()->GetVariablesComponentFactory()->CreateVariablesComponent();
    fRoot->Place(ObjectOf<TQZModelComponent>(node.get())->GetScope()->AsScope());
    fNodes.push_back(node);
    return node;
  }
  // Writes the component to a configuration tree under "Node" and returns that tree as XML text.
  // The scheme is built from the component's own type, so the text shows what that type lets it
  // store. The bytes are copied out while stream still exists.
  static std::string Saved(IQZModelComponent* c) {
    TQZModelComponent* component = ObjectOf<TQZModelComponent>(c);
    Ref<IQZConfig> config =
        CreateConfig(CreateScheme("Node", component->GetConfigSchemeType().get()).get());
    config->WriteObjectEx("Node", static_cast<IQZConfigPersistEx*>(component));
    auto* mem = new TQZMemoryStream();
    Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
    WriteConfigXML(config.get(), stream.get(), false);
    return std::string(mem->Data().begin(), mem->Data().end());
  }

  // The reverse of Saved: the text is parsed into a tree of the same scheme, then the component
  // reads itself from "Node". The root name has to match the one Saved uses.
  static void Load(IQZModelComponent* c, std::string_view text) {
    TQZModelComponent* component = ObjectOf<TQZModelComponent>(c);
    Ref<IQZConfig> config =
        CreateConfig(CreateScheme("Node", component->GetConfigSchemeType().get()).get());
    auto* mem = new TQZMemoryStream(std::vector<uint8_t>(text.begin(), text.end()));
    Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
    ReadConfigXML(config.get(), stream.get());
    config->ReadObject("Node", static_cast<IQZConfigPersist*>(component));
  }

  // Counted references, dropped in TearDown after the nodes are disposed.
  std::vector<Ref<IQZModelVariablesComponent>> fNodes;
};

// The component vendor is registered under the GUID a saved workflow stores, in the service
// group, sealed and its own original; its engine vendor is found once and kept; no common
// component vendor is made for that engine vendor.
TEST_F(WorkflowVariables, TheVendorsAreRegisteredAsTheNodeKind) {
  Ref<IQZModelVariablesComponentVendor> vendor = Vendor();
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "Workflow Variables");
  EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(),
            "Configure variables used in the current workflow");
  Ref<IQZVendorGroupList> groups = vendor.As<IQZVendorGroupsMember>()->get_Groups();
  ASSERT_EQ(groups->get_Count(), 1);
  EXPECT_TRUE(groups->Contains(IQZModelComponentVendorServiceGroup::IID));
  Ref<IQZModelComponentVendorMetadata> metadata = vendor.As<IQZModelComponentVendorMetadata>();
  ASSERT_TRUE(metadata);
  // The GUID is spelled out instead of taken from the interface, so changing the interface's IID,
  // which would orphan saved workflows, fails here.
  EXPECT_EQ(metadata->get_OriginalVendorGuid(), Guid("{AF096BFC-0C02-4126-89F5-BC3A1B585321}"));
  EXPECT_FALSE(metadata->get_IsDerivedVendor());
  EXPECT_TRUE(metadata->get_IsSealedVendor());

  Ref<IQZModelVariablesComponentEngineVendor> engineVendor = vendor->get_EngineVendor();
  ASSERT_TRUE(engineVendor);
  // The second call takes the path that returns the kept pointer, so both calls have to give the
  // same object.
  EXPECT_TRUE(SameInterfaceInstance(engineVendor.get(), vendor->get_EngineVendor().get()));
  EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(engineVendor)->get_Guid(),
            Guid("{E10EA2ED-AABA-41B7-8FB0-44268225C0EF}"));
  // The link in the other direction: the engine vendor names its component vendor through
  // ComponentVendorType.
  EXPECT_EQ(engineVendor->get_ComponentVendorInfo()->get_Guid(),
            IQZModelVariablesComponentVendor::IID);

  // The callback just collects GUIDs, and they are compared once the enumeration is over. A common
  // vendor under this GUID would compete with the node's own.
  std::vector<TGUID> made;
  EnumerateCommonComponentVendors(
      QueryInterfaceOrRaise<IQZEnumerable>(ModelComponentEngineVendorsLocator()).get(),
      [&](const TGUID& guid, IUnknown*) { made.push_back(guid); }, nullptr);
  for (const TGUID& guid : made) EXPECT_NE(guid, IQZModelVariablesComponentVendor::IID);
}

// A new node has exactly the five outputs, named and ordered as declared, and no input; the
// first four carry the model variables of their kind, the last the editable user variables,
// whose variables the combined output takes in. The engine's ports expose the same variables.
TEST_F(WorkflowVariables, ANewNodeHasTheFiveOutputsAndNoInput) {
  Ref<IQZModelVariablesComponent> node = NewNode();
  EXPECT_TRUE(SameInterfaceInstance(node->GetVariablesVendor().get(), Vendor().get()));
  EXPECT_EQ(node->get_InputSockets()->get_Count(), 0);
  Ref<IQZModelOutputSocketItems> outputs = node->get_OutputSockets();
  // The expected names are repeated as literals, not shared with the implementation, so renaming
  // or reordering an output there fails here.
  struct TExpected {
    const char* Name;
    const char* DisplayName;
    TQZModelVariablesKind Kind;
  };
  const TExpected expected[] = {{"Variables", "Variables", mvkCombined},
                                {"SystemVariables", "System variables", mvkSystem},
                                {"SessionVariables", "Session variables", mvkSession},
                                {"PackageVariables", "Package variables", mvkPackage},
                                {"UserVariables", "User variables", mvkUser}};
  // Asserted rather than expected, as the loop below indexes 0 to 4 without further checks; the
  // same holds for the ports.
  ASSERT_EQ(outputs->get_Count(), 5);
  Ref<IQZModelComponentEngine> engine = node->get_Engine();
  EXPECT_TRUE(engine.As<IQZModelVariablesComponentEngine>());
  EXPECT_EQ(engine->get_InputPorts()->get_Count(), 0);
  Ref<IQZModelEngineOutputPortItems> ports = engine->get_OutputPorts();
  ASSERT_EQ(ports->get_Count(), 5);
  // Socket and port are compared at the same index, which checks that definitions and engine ports
  // were added in the same order.
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].Name);
    Ref<IQZModelOutputSocketItem> item = outputs->OutputSocketItemAt(i);
    EXPECT_EQ(item->get_Name(), expected[i].Name);
    EXPECT_EQ(item->get_DisplayName(), expected[i].DisplayName);
    EXPECT_EQ(ports->PortItemAt(i)->get_Name(), expected[i].Name);
    Ref<IQZModelSocket> socket = item->get_Socket();
    Ref<IQZVariablesOutputSocket> variables = socket.As<IQZVariablesOutputSocket>();
    ASSERT_TRUE(variables);
    Ref<IQZVariablesEngineOutputPort> port =
        ports->PortItemAt(i)->get_Port().As<IQZVariablesEngineOutputPort>();
    ASSERT_TRUE(port);
    // Identity, not equality: the port has to expose the very object the socket holds, so a copy
    // with the same contents would fail.
    EXPECT_TRUE(
        SameInterfaceInstance(port->get_Variables().get(), variables->get_Variables().get()));
    // The row at index 4 has an editable definition and no model variables kind, so it gets its
    // own check and skips the rest of the loop.
    if (expected[i].Kind == mvkUser) {
      Ref<IQZEditableVariablesOutputSocketDef> def =
          socket->get_SocketDef().As<IQZEditableVariablesOutputSocketDef>();
      ASSERT_TRUE(def);
      EXPECT_TRUE(def->get_DefaultUsageTypeConfigurable());
      continue;
    }
    Ref<IQZModelVariablesOutputSocketDef> def =
        socket->get_SocketDef().As<IQZModelVariablesOutputSocketDef>();
    ASSERT_TRUE(def);
    // The kind is checked twice: here as BuildSocketDefs set it on the definition, and below on
    // the variables object the socket made from it.
    EXPECT_EQ(def->get_ModelVariablesKind(), expected[i].Kind);
    auto* object = ObjectOf<TQZModelVariablesOutputSocket>(socket.get());
    ASSERT_TRUE(object && object->ModelVariables());
    EXPECT_EQ(object->ModelVariables()->Kind(), expected[i].Kind);
  }
  // The combined output takes in the user variables and follows their changes.
  Ref<IQZEditableVariables> user = outputs->OutputSocketItemAt(4)
                                       ->get_Socket()
                                       .As<IQZEditableVariablesOutputSocket>()
                                       ->GetEditableVariables();
  auto* userObject = ObjectOf<TQZVariables>(user.get());
  ASSERT_TRUE(userObject);
  // The variable is added between Edit and Post, long after the node was built. The combined
  // output can list it only if it follows the user variables rather than having copied them at
  // creation.
  userObject->Edit();
  TQZVariable* mine = userObject->Items()->AddVariable();
  mine->SetName("Mine");
  mine->SetDataType(dtInteger);
  userObject->Post();
  Ref<IQZVariables> combined =
      outputs->OutputSocketItemAt(0)->get_Socket().As<IQZVariablesOutputSocket>()->get_Variables();
  const std::vector<std::string> names = NamesOf(combined.get());
  EXPECT_NE(std::find(names.begin(), names.end(), "Mine"), names.end());

  // The node stores its outputs; no inputs, no random settings, no bindings.
  const std::string stored = Saved(node.get());
  // The tag is left open in the search so that it matches with or without attributes.
  // "InputSockets" in the list below does not occur inside "OutputSockets", so the two checks do
  // not disturb each other.
  EXPECT_NE(stored.find("<OutputSockets"), std::string::npos) << stored;
  for (const char* absent : {"InputSockets", "PropBinder", "Random"})
    EXPECT_EQ(stored.find(absent), std::string::npos) << absent << stored;
}

// The engine stores nothing, so the node writes no "Engine" element; what it writes loads into
// a new node and is written again unchanged.
TEST_F(WorkflowVariables, TheEngineStoresNothingAndTheStoredFormRoundTrips) {
  // Nothing is declared for the engine's type and it has no base, which is why the component has
  // no engine settings to write.
  Ref<IQZConfigSchemeType> engineType = TQZModelVariablesComponentEngine::ConfigSchemeType();
  EXPECT_EQ(engineType->get_Name(), "TQZModelVariablesComponentEngine");
  EXPECT_TRUE(engineType->IsEmpty());
  EXPECT_FALSE(engineType->get_BaseType());
  Ref<IQZModelVariablesComponent> node = NewNode();
  // The engine object has to report the same cached type instance, not an equal one built anew.
  EXPECT_TRUE(SameInstance(node->get_Engine().As<IQZConfigPersistEx>()->get_SchemeType().get(),
                           engineType.get()));

  const std::string stored = Saved(node.get());
  // A plain substring search, so it also rejects a class name or attribute containing "Engine",
  // not just the element.
  EXPECT_EQ(stored.find("Engine"), std::string::npos) << stored;
  EXPECT_NE(stored.find("<OutputSockets"), std::string::npos) << stored;
  Ref<IQZModelVariablesComponent> loaded = NewNode();
  Load(loaded.get(), stored);
  // Comparing the second save with the first text shows that loading neither loses nor adds
  // anything that is stored.
  EXPECT_EQ(Saved(loaded.get()), stored);
  // A stored form of earlier writers, with an empty "Engine", loads as well.
  std::string withEngine = stored;
  // The last closing tag is the root's, so the element becomes the root's final child:
  // "...</Node>" turns into "...<Engine/></Node>". The position is asserted because inserting at
  // npos would throw.
  const size_t end = withEngine.rfind("</Node>");
  ASSERT_NE(end, std::string::npos) << stored;
  withEngine.insert(end, "<Engine/>");
  Ref<IQZModelVariablesComponent> old = NewNode();
  Load(old.get(), withEngine);
  // The empty element is accepted on reading but not kept, so saving gives the text without it.
  EXPECT_EQ(Saved(old.get()), stored);
}

// A run completes its progress and changes no variables.
TEST_F(WorkflowVariables, ARunOnlyCompletesItsProgress) {
  Ref<IQZModelVariablesComponent> node = NewNode();
  Ref<IQZModelComponentEngine> engine = node->get_Engine();
  Ref<IQZVariables> combined = engine->get_OutputPorts()
                                   ->PortItemAt(0)
                                   ->get_Port()
                                   .As<IQZVariablesEngineOutputPort>()
                                   ->get_Variables();
  // The names are copied before the run, since combined refers to the live variables and could not
  // serve as its own reference afterwards.
  const std::vector<std::string> before = NamesOf(combined.get());
  TQZProgressTrackerOptions options;
  options.ManualNotifier = true;
  auto tracker = NewOwned<TQZProgressTracker>(options);
  Ref<IQZProgressTrackerProcess> process;
  tracker->CreateProcess(process, "Run", nullptr);
  // The process handed over here is the context that Execute completes. Its status is checked
  // straight after the call without waiting, so the run has to finish inside ExecuteEx.
  engine.As<IQZActivatable>()->ExecuteEx(process.get());
  EXPECT_EQ(process->GetStatus(), ptpsCompleted);
  EXPECT_EQ(NamesOf(combined.get()), before);
  process = nullptr;
}

}  // namespace
}  // namespace qz
