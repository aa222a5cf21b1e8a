// The workflow-variables node ("Workflow Variables"): a service node without inputs whose five
// variables outputs carry the variables of the current run — "Variables" (all of them, the
// user variables included), "SystemVariables", "SessionVariables", "PackageVariables" and
// "UserVariables" (editable). Downstream nodes link to them to read variables. It is built of
// the standard parts: an engine vendor declaring the five output definitions, a component
// vendor of the service group, a component and an engine whose output ports expose the
// variables of the component's outputs. Its engine computes nothing.
//
//     Ref<IQZModelVariablesComponentVendor> vendor = ...;   // {AF096BFC-...} in the locator
//     Ref<IQZModelVariablesComponent> node =
//         vendor->GetVariablesComponentFactory()->CreateVariablesComponent();
#pragma once

#include <atomic>

#include "core/core_intf_forward.h"
#include "model/components/component.h"
#include "model/engines/control_variables_engine.h"
#include "model/engines/engine.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/vendors/model_vendors.h"

namespace qz {

inline constexpr std::string_view kWorkflowVariablesCaption = "Workflow Variables";
inline constexpr std::string_view kWorkflowVariablesDescription =
    "Configure variables used in the current workflow";

class TQZModelVariablesComponentEngineVendor
    : public TQZModelComponentEngineVendorOf<TQZModelComponentEngineVendor,
                                             IQZModelVariablesComponentEngineVendor> {
  QZ_CLASS(TQZModelVariablesComponentEngineVendor, TQZModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelVariablesComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelVariablesComponentVendor>();
  }

 protected:
  // A new engine of this vendor.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
  // The five output definitions, made by the definition vendors the vendor's scope finds
  // (IQZModelOutputSocketDefVendorsLocator); no inputs, no couplers.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
};

// Five variables output ports named as the definitions; Execute only completes the run's
// progress. The engine stores no settings: its configuration type is its own, empty and based
// on none, so its component writes no "Engine" element.
class TQZModelVariablesComponentEngine
    : public TQZImplementsForwarding<TQZModelComponentEngine, TQZForwards<IQZModelComponentEngine>,
                                     IQZModelVariablesComponentEngine> {
  QZ_CLASS(TQZModelVariablesComponentEngine, TQZModelComponentEngine)

 public:
  explicit TQZModelVariablesComponentEngine(IQZModelComponentEngineVendor* vendor);

  bool EngineClassOption() const override { return false; }

  // The class's configuration type: "TQZModelVariablesComponentEngine", without attributes,
  // elements or base type.
  static Ref<IQZConfigSchemeType> ConfigSchemeType();
  Ref<IQZConfigSchemeType> get_SchemeType() override { return ConfigSchemeType(); }

  TQZVariablesEngineOutputPort* VariablesPort() const noexcept { return fVariables; }
  TQZVariablesEngineOutputPort* SystemVariablesPort() const noexcept { return fSystem; }
  TQZVariablesEngineOutputPort* SessionVariablesPort() const noexcept { return fSession; }
  TQZVariablesEngineOutputPort* PackageVariablesPort() const noexcept { return fPackage; }
  TQZVariablesEngineOutputPort* UserVariablesPort() const noexcept { return fUser; }

 protected:
  void Execute() override;
  void DoDispose() override;

 private:
  TQZVariablesEngineOutputPort* AddPort(std::string_view name, std::string_view displayName);

  // Contained in the engine.
  TQZVariablesEngineOutputPort* fVariables = nullptr;
  TQZVariablesEngineOutputPort* fSystem = nullptr;
  TQZVariablesEngineOutputPort* fSession = nullptr;
  TQZVariablesEngineOutputPort* fPackage = nullptr;
  TQZVariablesEngineOutputPort* fUser = nullptr;
};

class TQZModelVariablesComponentVendor
    : public TQZForwarding<
          TQZImplements<TQZModelComponentVendorOf<TQZServiceModelComponentVendor,
                                                  IQZModelVariablesComponentVendor>,
                        IQZModelComponentVendorMetadata, IQZModelVariablesComponentFactory>,
          TQZForwardTo<TQZModelComponentVendor, IQZModelComponentFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZModelVariablesComponentVendor, TQZServiceModelComponentVendor)

 public:
  // IQZModelVariablesComponentVendor
  Ref<IQZModelVariablesComponentFactory> GetVariablesComponentFactory() override {
    return Ref<IQZModelVariablesComponentFactory>(
        static_cast<IQZModelVariablesComponentFactory*>(this));
  }
  // Looked up on first use by its GUID in the engine vendors locator of the vendor's scope,
  // then kept (a racing second lookup is released).
  Ref<IQZModelVariablesComponentEngineVendor> get_EngineVendor() override;
  // IQZModelVariablesComponentFactory
  Ref<IQZModelVariablesComponent> CreateVariablesComponent() override {
    return CreateInstanceOf<IQZModelVariablesComponent>();
  }
  // IQZModelComponentVendorMetadata: the original of itself, sealed, not derived.
  TGUID get_OriginalVendorGuid() override { return IQZModelVariablesComponentVendor::IID; }
  bool get_IsDerivedVendor() override { return false; }
  bool get_IsSealedVendor() override { return true; }

  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZModelVariablesComponentFactory*>(this));
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZModelVariablesComponent>();
  }
  std::string GetCaption() override { return std::string(kWorkflowVariablesCaption); }
  std::string GetDescription() override { return std::string(kWorkflowVariablesDescription); }

  // The engine vendor's definitions.
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override;
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override;
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override;
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override;

 protected:
  // A new TQZModelVariablesComponent of this vendor.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
  void DoDispose() override;

 private:
  std::atomic<IQZModelVariablesComponentEngineVendor*> fEngineVendor{nullptr};  // counted
};

class TQZModelVariablesComponent
    : public TQZImplementsForwarding<TQZBaseModelComponent, TQZForwards<IQZModelComponent>,
                                     IQZModelVariablesComponent> {
  QZ_CLASS(TQZModelVariablesComponent, TQZBaseModelComponent)

 public:
  explicit TQZModelVariablesComponent(IQZModelComponentVendor* vendor);

  Ref<IQZModelVariablesComponentVendor> GetVariablesVendor() override {
    return GetComponentVendor().As<IQZModelVariablesComponentVendor>();
  }
  const TQZTypeInfo* ComponentInterfaceType() const override {
    return TypeInfoOf<IQZModelVariablesComponent>();
  }

 protected:
  // The vendor's engine vendor's factory.
  Ref<IQZModelComponentEngine> CreateEngine() override;
  // One port per output definition; the package variables follow the package's custom
  // variables, and the combined "Variables" takes the user variables in.
  void CreateOutputSockets(TQZModelOutputSocketItems* sockets) override;
};

// Module initialisation: the engine vendor and the component vendor are registered in their
// lists; finalisation withdraws them.
void RegisterWorkflowVariablesComponent();
void FinalizeWorkflowVariablesComponent() noexcept;

}  // namespace qz
