// Nodes of a package as the page inspects them: a session's draft reached through the generated
// proxies, a node added from the module's palette, its settings found through the component's
// property binder and read through the server's property invoker.
#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/registry/prop_manager.h"
#include "core/testing/error_of.h"
#include "model/control/control_intf.h"
#include "model/control/exec_node_intf.h"
#include "model/control/loop_intf.h"
#include "model/control/loop_ports_intf.h"
#include "model/workflow/inner_workflow_intf.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/package_intf.h"
#include "model/workflow/workflow_intf.h"
#include "nodes/io/http_client_intf.h"
#include "nodes/transform/group_intf.h"
#include "nodes/transform/lag_intf.h"
#include "nodes/transform/partition_intf.h"
#include "nodes/transform/rowfilter_intf.h"
#include "nodes/transform/sampling_intf.h"
#include "nodes/transform/sort_intf.h"
#include "server/package.h"
#include "server/package_units.h"
#include "server/testing/remote_server_session.h"

namespace qz {
namespace {

using testing::ErrorOf;

// What the inspector shows of a node: the published properties of the settings' editor, each
// with its value as text ("" for kinds the inspector does not show), the most derived
// definition of a name winning.
using TInspected = std::map<std::string, std::string>;

class NodeInspection : public testing::RemoteServerSessionFixture {
 protected:
  void SetUp() override {
    Remote->CreateSession(fSession);
    ASSERT_TRUE(fSession);
    fPackage = fSession->CreatePackage();
    ASSERT_TRUE(fPackage);
    Ref<IQZModelUnitItems> units = fPackage->get_ModelUnits();
    ASSERT_TRUE(units);
    Ref<IQZModelUnitItem> unit = units->AddDefaultUnit();
    ASSERT_TRUE(unit);
    Ref<IQZPackageModelWorkFlow> workflow = unit->get_ModelUnit()->GetPackageWorkFlow();
    ASSERT_TRUE(workflow);
    fWorkflow = workflow.As<IQZModelWorkFlow>();
    ASSERT_TRUE(fWorkflow);
  }

  // The palette's kind with that vendor interface (the client locator of the workflow's scope).
  Ref<IQZModelComponentVendor> Kind(const TGUID& vendorIid) {
    Ref<IQZInterfacesScope> scope = fWorkflow.As<IQZInterfacesScopeContainer>()->get_Scope();
    Ref<IUnknown> found;
    if (!scope || !scope->FindObject(IQZClientModelComponentVendorsLocator::IID, found))
      return nullptr;
    Ref<IQZEnumerator> e = Ref<IUnknown>(found).As<IQZEnumerable>()->GetEnumerator();
    while (e && e->MoveNext()) {
      Ref<IUnknown> current = e->get_Current();
      Ref<IQZInterfaceInfo> info = current ? current.As<IQZInterfaceInfo>() : nullptr;
      if (info && info->get_Guid() == vendorIid) return current.As<IQZModelComponentVendor>();
    }
    return nullptr;
  }

  struct TKindSetting {
    const char* Kind;
    TGUID Vendor;
    const char* Setting;
  };

  // A node of each kind, added to the workflow, shows the kind's setting in the inspector.
  void ExpectEachKindShowsItsSetting(std::span<const TKindSetting> cases) {
    for (const TKindSetting& c : cases) {
      SCOPED_TRACE(c.Kind);
      Ref<IQZModelNode> node = AddNode(c.Vendor);
      ASSERT_TRUE(node);
      TInspected shown;
      EXPECT_EQ(ErrorOf([&] { shown = Inspect(node.get()); }), testing::kNoError);
      EXPECT_TRUE(shown.count(c.Setting)) << shown.size();
    }
  }

  Ref<IQZModelNode> AddNode(const TGUID& vendorIid) {
    Ref<IQZModelComponentVendor> vendor = Kind(vendorIid);
    EXPECT_TRUE(vendor) << GuidToString(vendorIid);
    if (!vendor) return nullptr;
    return fWorkflow->GetModelNodes()->AddModelNodeOf(vendor.get(), true);
  }

  // The page's inspection: the binder's bracket held while the engine's bind (else the
  // component's own) gives the editor, whose published properties are read one by one; with
  // a path, the editor of the group at that path under the engine (as the page opens a group).
  static TInspected Inspect(IQZModelNode* node, const std::string& group = "") {
    TInspected shown;
    Ref<IQZModelComponent> component = node->get_Component();
    Ref<IQZComponentPropBinder> binder =
        component.As<IQZComponentPropBinderContainer>()->get_PropBinder();
    EXPECT_TRUE(binder);
    if (!binder) return shown;
    Ref<IQZUpdatable> updatable = binder.As<IQZUpdatable>();
    Ref<IQZUpdateCookie> cookie;
    if (updatable) updatable->BeginUpdate(cookie);
    struct TClose {
      Ref<IQZUpdatable>& U;
      Ref<IQZUpdateCookie>& C;
      ~TClose() {
        if (U && C) U->EndUpdate(C, true);
      }
    } close{updatable, cookie};
    Ref<IQZInterfaceEditor> editor;
    if (!group.empty())
      binder->FindBindEditor(component.get(), editor, "Engine." + group);
    else if (!binder->FindBindEditor(component.get(), editor, "Engine") || !editor)
      binder->FindBindEditor(component.get(), editor, "");
    EXPECT_TRUE(editor);
    if (!editor) return shown;
    std::vector<Ref<IQZInterfaceInfoDef>> chain;
    for (Ref<IQZInterfaceInfoDef> d = editor->get_InterfaceInfo(); d && chain.size() < 64;
         d = d->get_ParentDef())
      chain.insert(chain.begin(), d);
    for (const Ref<IQZInterfaceInfoDef>& def : chain) {
      for (int32_t i = 0; i < def->get_PropertiesCount(); ++i) {
        Ref<IQZInterfacePropInfoDef> p = def->InterfacePropertiesMetadata(i);
        const std::string name = p->get_PropertyName();
        const TQZAccessModifier visibility = p->get_Visibility();
        shown.erase(name);
        if (visibility != amDefault && visibility != amPublished) continue;
        std::string value;
        if (p->get_IsReadable() && p->get_IndexType() == ipitUnIndexed) {
          Ref<IQZInterfacePropInvoker> invoker = editor->InterfacePropInvoker(name);
          switch (p->get_DataKind()) {
            case ipdkBoolean:
              value = invoker->get_AsBoolean() ? "true" : "false";
              break;
            case ipdkInteger:
              value = std::to_string(invoker->get_AsInteger());
              break;
            case ipdkEnum:
              value = std::to_string(invoker->get_AsEnum());
              break;
            case ipdkFloat:
              value = std::to_string(invoker->get_AsFloat());
              break;
            case ipdkString:
            case ipdkChar:
              value = invoker->get_AsString();
              break;
            default:
              break;
          }
        }
        shown[name] = value;
      }
    }
    return shown;
  }

  Ref<IQZLocalOrmelinServerSession> fSession;
  Ref<IQZModelPackage> fPackage;
  Ref<IQZModelWorkFlow> fWorkflow;
};

// A new "Node Execution" node, a loop and a supernode show their own settings: the editor is
// that of the kind's interface, not of its property binder (whose tree leads back into the
// binder being built, until the session thread's stack overflows) nor of a helper interface
// without metadata.
TEST_F(NodeInspection, FlowControlNodesShowTheirSettings) {
  const TKindSetting cases[] = {
      {"Node Execution", IQZExecNodeComponentVendor::IID, "SaveOwnConfiguration"},
      {"Loop", IQZLoopComponentVendor::IID, "IterationCount"},
      {"Supernode", IQZModelGenericComponentVendor::IID, "Engine"},
  };
  ExpectEachKindShowsItsSetting(cases);
}

// The row nodes show their engines' settings from the inspector's numbered tables.
TEST_F(NodeInspection, TheRowNodesShowTheirSettings) {
  const TKindSetting cases[] = {
      {"Sort", IQZSortingComponentVendor::IID, "BufferDepth"},
      {"Row Filter", IQZFilterDataComponentVendor::IID, "StatReady"},
      {"Grouping", IQZGroupDataComponentVendor::IID, "SortedResult"},
      {"Sampling", IQZSamplingComponentVendor::IID, "Sampling"},
      {"Partitioning", IQZPartitionComponentVendor::IID, "Partition"},
      {"Lag", IQZSlidingWindowComponentVendor::IID, "IncompleteRecordsProcessing"},
  };
  ExpectEachKindShowsItsSetting(cases);
}

// The REST request's engine is its own request-debug object: the group shows that object's
// dump and stub settings, not the engine's own settings again.
TEST_F(NodeInspection, TheRESTRequestsDebugGroupShowsTheDumpAndStubSettings) {
  Ref<IQZModelNode> node = AddNode(IQZRESTClientComponentVendor::IID);
  ASSERT_TRUE(node);
  TInspected shown;
  ASSERT_EQ(ErrorOf([&] { shown = Inspect(node.get(), "RequestDebug"); }), testing::kNoError);
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"DumpRequest", "false"},
                                                        {"DumpRequestFolder", ""},
                                                        {"UseResponseStub", "false"},
                                                        {"ResponseStub", ""}}) {
    ASSERT_TRUE(shown.contains(name)) << name;
    EXPECT_EQ(shown[name], value) << name;
  }
  EXPECT_FALSE(shown.contains("MessageBodyColumn"));
  EXPECT_FALSE(shown.contains("ProduceErrorDescs"));
}

// Objects whose classes list the helper interface of a loop or of a supernode last, so that it
// is their implemented interface.
class TOutputPortNamesLast final
    : public TQZImplements<TQZInterfacedObject, IQZLoopOutputPortNames> {
  QZ_CLASS(TOutputPortNamesLast, TQZInterfacedObject)

 public:
  std::string OutputPortName(IQZModelOutputSocket*) override { return {}; }
};

class TInnerWorkFlowContainerLast final
    : public TQZImplements<TQZInterfacedObject, IQZModelInnerWorkFlowContainer> {
  QZ_CLASS(TInnerWorkFlowContainerLast, TQZInterfacedObject)

 public:
  Ref<IQZModelWorkFlow> GetInnerWorkFlow() override { return nullptr; }
};

// The helper interfaces that a loop's and a supernode's components implement have metadata
// entries: a class that lists one of them last is inspected through it without error (there is
// nothing to show), and the kinds' own components answer an editor of each.
TEST_F(NodeInspection, TheHelperInterfacesOfLoopsAndSupernodesHaveMetadata) {
  const struct {
    const char* Kind;
    TGUID Vendor;
    TGUID Helper;
    Ref<IUnknown> ListingItLast;
  } cases[] = {
      {"Loop", IQZLoopComponentVendor::IID, IQZLoopOutputPortNames::IID,
       Ref<IUnknown>(static_cast<IQZLoopOutputPortNames*>(Make<TOutputPortNamesLast>().get()))},
      {"Supernode", IQZModelGenericComponentVendor::IID, IQZModelInnerWorkFlowContainer::IID,
       Ref<IUnknown>(static_cast<IQZModelInnerWorkFlowContainer*>(
           Make<TInnerWorkFlowContainerLast>().get()))},
  };
  Ref<IQZInterfacePropManager> manager = InterfacePropManager();
  ASSERT_TRUE(manager);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    Ref<IQZInterfaceEditor> editor;
    EXPECT_EQ(ErrorOf([&] { editor = manager->GetInterfaceEditor(c.ListingItLast.get(), amAll); }),
              testing::kNoError);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->get_InterfaceInfo()->get_Guid(), c.Helper);
    EXPECT_EQ(editor->get_InterfaceInfo()->get_PropertiesCount(), 0);

    // The kind's component as the server holds it.
    Ref<IQZModelNode> added = AddNode(c.Vendor);
    ASSERT_TRUE(added);
    const std::vector<Ref<TQZOrmelinServerSession>> sessions = Server->Sessions().List();
    ASSERT_EQ(sessions.size(), 1u);
    TQZModelWorkFlow* flow = PackageOfInterface(sessions[0]->GetPackages().at(0).Package.get())
                                 ->ModelUnits()
                                 ->UnitItem(0)
                                 ->Unit()
                                 ->WorkFlow();
    TQZModelNode* node = nullptr;
    for (int32_t i = 0; i < flow->ModelNodes()->Count() && !node; ++i) {
      auto* each = dynamic_cast<TQZModelNode*>(flow->ModelNodes()->NodeAt(i));
      if (each && each->get_GlobalNodeID() == added->get_GlobalNodeID()) node = each;
    }
    ASSERT_TRUE(node);
    Ref<IQZInterfaceEditor> helper;
    EXPECT_EQ(ErrorOf([&] {
                helper = manager->GetInterfaceEditor(node->GetComponent().get(), c.Helper, amAll);
              }),
              testing::kNoError);
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->get_InterfaceInfo()->get_Guid(), c.Helper);
  }
}

}  // namespace
}  // namespace qz
