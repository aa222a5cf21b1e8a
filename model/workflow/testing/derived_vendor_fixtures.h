// A derived-vendor factory for tests of modules: the derived vendors the derived components
// would make, as common vendors over one engine vendor that remember their base component,
// identity and targets.
//
//     auto factory = Make<TTestDerivedVendorFactory>(engineVendor);
//     unitScope->Add(static_cast<IQZDerivedModelComponentVendorFactory*>(factory.get()));
#pragma once

#include <utility>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/threads/execution_context.h"
#include "model/model_intf_forward.h"
#include "model/vendors/common_component_vendor.h"
#include "model/workflow/model_node.h"

namespace qz::testing {

// The members of IQZDerivedModelComponentVendor that the module tests do not ask, answered
// plainly (nil, nothing, false), for fakes of derived vendors; GetBaseVendor answers
// TestBaseVendor (nil unless a test sets it).
#define QZ_TEST_DERIVED_VENDOR_DEFAULTS                                                            \
  Ref<IQZObjectConfigWrapper> GetBaseConfiguration(bool& IsCurrent) override {                     \
    IsCurrent = true;                                                                              \
    return nullptr;                                                                                \
  }                                                                                                \
  Ref<IQZModelComponentVendor> GetBaseVendor() override { return TestBaseVendor; }                 \
  Ref<IQZModelComponentVendor> TestBaseVendor; /* what GetBaseVendor answers */                    \
  Ref<IQZModelNodeList> GetDerivedNodesList() override { return nullptr; }                         \
  void SetBaseNodeGuid(const TGUID&) override {}                                                   \
  void ReplaceBaseNode(IQZModelNode*) override {}                                                  \
  void CreateNewBaseComponent(IQZModelNode*) override {}                                           \
  void ReleaseBaseNode() override {}                                                               \
  void RemoveDerivedComponent(IQZDerivedModelComponent*) override {}                               \
  void AddDerivedComponent(IQZDerivedModelComponent*) override {}                                  \
  Ref<IQZModelComponentVendor> GetVendorByTarget(                                                  \
      TQZDerivedModelComponentTargetEx, Ref<IQZModelNodeNotifyDelegate>& OnNodeCreated) override { \
    OnNodeCreated = nullptr;                                                                       \
    return nullptr;                                                                                \
  }                                                                                                \
  std::string get_Caption() override { return {}; }                                                \
  std::string get_Description() override { return {}; }                                            \
  void set_Caption(std::string_view) override {}                                                   \
  void set_Description(std::string_view) override {}

// A derived vendor as the derived components make it: a common vendor over the base node's
// engine vendor that remembers its base component, identity and targets.
class TTestDerivedVendor
    : public TQZImplementsForwarding<TQZModelCommonComponentVendor,
                                     TQZForwards<IQZModelComponentVendor>,
                                     IQZDerivedModelComponentVendor, IQZConfigPersistEx> {
  QZ_CLASS(TTestDerivedVendor, TQZModelCommonComponentVendor)

 public:
  TTestDerivedVendor(IQZModelComponentEngineVendor* engine, Ref<IQZModelComponent> base,
                     const TGUID& identity)
      : TQZForward(engine), fBase(std::move(base)), fIdentity(identity) {}
  QZ_TEST_DERIVED_VENDOR_DEFAULTS
  Ref<IQZModelComponent> get_BaseComponent() override { return fBase; }
  TGUID get_VendorGuid() override { return fIdentity; }
  uint8_t get_Targets() override { return fTargets; }
  void set_Targets(uint8_t Value) override { fTargets = Value; }
  std::vector<Ref<IQZModelNode>> GetDerivedNodes() override { return DerivedNodes; }
  Ref<IQZDerivedModelComponentVendor> get_BaseDerivedVendor() override { return nullptr; }
  // Finds the node whose GlobalNodeID the load was told; true when found or in the final pass.
  bool ResolveBaseNode(IQZModelWorkFlow* WorkFlow, bool RaiseErrors) override {
    ++BindCalls;
    LastBindFlags = RaiseErrors ? 1 : 0;
    Ref<IQZModelNodes> nodes = WorkFlow ? WorkFlow->GetModelNodes() : nullptr;
    for (int32_t i = 0; nodes && i < nodes->get_Count(); ++i) {
      Ref<IQZModelNode> node = nodes->ModelNodeItemAt(i);
      if (node->get_GlobalNodeID() != BaseGlobalNodeID) continue;
      fBase = node->get_Component();
      return true;
    }
    return RaiseErrors;
  }

  // Stored form (in the attributes of a node's stored form): "Guid" (the base node's GUID) and
  // "VendorGuid" (the identity). Loading asks the context
  // for the base node's element and global identity; without an element the item is marked.
  void Load(IQZConfigReaderElement* reader) override {
    reader->TryReadGuid("Guid", BaseNodeGuid);
    reader->TryReadGuid("VendorGuid", fIdentity);
    Ref<IQZDerivedVendorLoadContext> context;
    if (!TryGetContextValue(context)) return;
    BaseElement = context->FindBaseNodeElement(BaseNodeGuid);
    if (!BaseElement || !context->FindBaseGlobalNodeID(BaseNodeGuid, BaseGlobalNodeID))
      context->MarkItem();
  }
  void Save(IQZConfigWriterElement* writer) override {
    writer->WriteGuid("Guid", BaseNodeGuid);
    writer->WriteGuid("VendorGuid", fIdentity);
  }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return TQZModelNode::PublishedSchemeType(); }

  std::vector<Ref<IQZModelNode>> DerivedNodes;
  bool Sealed = false;
  bool Generated = false;
  TGUID BaseNodeGuid{};
  // What the load was told, and the binds after it.
  Ref<IQZConfigReaderElement> BaseElement;
  TGUID BaseGlobalNodeID{};
  int BindCalls = 0;
  uint8_t LastBindFlags = 0;

 private:
  Ref<IQZModelComponent> fBase;
  TGUID fIdentity;
  uint8_t fTargets = 0;
};

class TTestDerivedVendorFactory
    : public TQZImplements<TQZInterfacedObject, IQZDerivedModelComponentVendorFactory> {
  QZ_CLASS(TTestDerivedVendorFactory, TQZInterfacedObject)

 public:
  explicit TTestDerivedVendorFactory(IQZModelComponentEngineVendor* engine) : fEngine(engine) {}
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendor(IQZModelComponent* Component, bool Sealed,
                                                          bool Generated,
                                                          const TGUID& VendorGuid) override {
    if (Fail) CreateError("no derived vendor")->Raise();
    auto vendor = Make<TTestDerivedVendor>(fEngine, Ref<IQZModelComponent>(Component),
                                           VendorGuid == TGUID{} ? NewRandomGuid() : VendorGuid);
    vendor->Sealed = Sealed;
    vendor->Generated = Generated;
    Made.push_back(vendor);
    return Ref<IQZDerivedModelComponentVendor>(
        static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  }
  Ref<IQZDerivedModelComponentVendor> CreateDerivedVendorToLoad(bool Sealed,
                                                                bool Generated) override {
    auto vendor = Make<TTestDerivedVendor>(fEngine, nullptr, NewRandomGuid());
    vendor->Sealed = Sealed;
    vendor->Generated = Generated;
    Made.push_back(vendor);
    return Ref<IQZDerivedModelComponentVendor>(
        static_cast<IQZDerivedModelComponentVendor*>(vendor.get()));
  }
  bool Fail = false;
  std::vector<Ref<TTestDerivedVendor>> Made;

 private:
  IQZModelComponentEngineVendor* fEngine;
};

}  // namespace qz::testing
