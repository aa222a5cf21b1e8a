// The condition node: routes what arrives on its inputs to the outputs of exactly one branch,
// chosen at every run by its condition (model/control/condition.h).
//
//     inputs (user-defined items)        outputs (derived: one per branch or "Otherwise" and
//       T1 (PassToOutput)  ─┐             passing input, model/control/condition_outputs.h)
//       T2 (PassToOutput)  ─┼─ condition ─►  "A - T1", "A - T2", "B - T1", "B - T2",
//       V  (read only)     ─┘                 "Otherwise - T1", "Otherwise - T2"
//
// Every output is coupled to its input by a socket coupler, so it shows the input's object;
// the engine produces no data. After each run the engine sets IsActiveBranch on the outputs of
// the chosen group, and the workflow's activation passes data on only through active outputs:
// the nodes behind the other outputs are skipped (model/workflow/node_activation.cpp).
//
// Apply (the editor's commit, and every change of the input items) gives the inputs the ports
// of their kinds and lays the outputs out again: an output is reused for the same group index
// and input, moved into place, given the port kind the input's data needs on an output, the
// caption "<group> - <input>" and the GUID of (group, input). A change of the condition re-lays
// the outputs when the branch count or a branch's name changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_intf_forward.h"
#include "core/text/locale_format.h"
#include "model/components/component.h"
#include "model/control/condition.h"
#include "model/control/condition_intf.h"
#include "model/control/condition_outputs.h"
#include "model/control/control_intf.h"
#include "model/control/control_intf_forward.h"
#include "model/control/generic_socket_items.h"
#include "model/engines/engine.h"
#include "model/model_intf_forward.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"
#include "model/vendors/variable_vendors.h"

namespace qz {

inline constexpr std::string_view kConditionCaption = "Condition";
inline constexpr std::string_view kConditionDescription = "Conditional execution of model branch";
inline constexpr TQZMessage<0> SConditionInputTypesNotSpecified =
    "The following input types are not specified: ";

class TQZConditionComponent;

// ---------------------------------------------------------------------------------------
// Port items.

// An input whose data is passed on to outputs while PassToOutput is set (the default).
class TQZConditionInputSocketItem
    : public TQZImplementsForwarding<TQZModelGenericInputSocketItem,
                                     TQZForwards<IQZModelGenericInputSocketItem>,
                                     IQZConditionInputSocketItem> {
  QZ_CLASS(TQZConditionInputSocketItem, TQZModelGenericInputSocketItem)
  QZ_PUBLISHED(TQZConditionInputSocketItem)

 public:
  using TQZForward::TQZForward;
  // Only stored: the outputs follow at the next Apply.
  bool PassToOutput() const noexcept { return fPassToOutput.load(); }
  void SetPassToOutput(bool value) noexcept { fPassToOutput.store(value); }
  bool GetPassToOutput() const noexcept { return PassToOutput(); }
  // IQZConditionInputSocketItem
  bool get_PassToOutput() override { return PassToOutput(); }
  void set_PassToOutput(bool Value) override { SetPassToOutput(Value); }

 private:
  std::atomic<bool> fPassToOutput{true};
};

// An output of one branch group; IsActiveBranch is run-time state (never stored): false until
// the first run, then the flag of the last run. The engine sets it through
// IQZConditionOutputSocketItemDef; the activation reads it through IQZConditionOutputSocketItem.
class TQZConditionOutputSocketItem
    : public TQZImplementsForwarding<
          TQZModelGenericOutputSocketItem,
          TQZForwards<IQZNamedGuidedCollectionItem, IQZModelGenericOutputSocketItem>,
          IQZConditionOutputSocketItem, IQZConditionOutputSocketItemDef> {
  QZ_CLASS(TQZConditionOutputSocketItem, TQZModelGenericOutputSocketItem)
  QZ_PUBLISHED(TQZConditionOutputSocketItem)

 public:
  Ref<IQZModelSocket> get_Socket() override { return GetSocket(); }
  bool get_IsActiveBranch() override { return fActive.load(); }
  void set_IsActiveBranch(bool Value) override { fActive.store(Value); }

 private:
  std::atomic<bool> fActive{false};
};

class TQZConditionInputSocketItems
    : public TQZImplementsForwarding<TQZModelGenericInputSocketItems,
                                     TQZForwards<IQZModelGenericInputSocketItems>,
                                     IQZConditionInputSocketItems> {
  QZ_CLASS(TQZConditionInputSocketItems, TQZModelGenericInputSocketItems)
  QZ_PUBLISHED(TQZConditionInputSocketItems)

 public:
  TQZConditionInputSocketItems(TQZObject* owner, IQZInterfacesScope* scope) noexcept;
  TQZConditionInputSocketItem* ConditionItemAt(int32_t index) const {
    return static_cast<TQZConditionInputSocketItem*>(GetItem(index));
  }
  // IQZConditionInputSocketItems: a new item named "Port" and its number; the item at Index.
  Ref<IQZConditionInputSocketItem> AddConditionInputSocketItem() override;
  Ref<IQZConditionInputSocketItem> ConditionInputSocketItemAt(int32_t Index) override;
};

class TQZConditionOutputSocketItems : public TQZModelGenericOutputSocketItems {
  QZ_CLASS(TQZConditionOutputSocketItems, TQZModelGenericOutputSocketItems)
  QZ_PUBLISHED(TQZConditionOutputSocketItems)

 public:
  TQZConditionOutputSocketItems(TQZObject* owner, IQZInterfacesScope* scope) noexcept;
  TQZConditionOutputSocketItem* ConditionItemAt(int32_t index) const {
    return static_cast<TQZConditionOutputSocketItem*>(GetItem(index));
  }
};

// ---------------------------------------------------------------------------------------
// The engine.

class TQZConditionComponentEngine;

// The column settings controller of every table input: the columns the condition reads are
// active, all others unspecified; the statistics of the one column the editor asked for
// (StatRequestColName) are made and computed while an edit of the engine is open. Each
// answer does nothing beyond the inherited one once the engine is gone.
class TQZConditionColumnDefsEngineVendor : public TQZTuneColumnDefsControllerVendor {
  QZ_CLASS(TQZConditionColumnDefsEngineVendor, TQZTuneColumnDefsControllerVendor)

 public:
  explicit TQZConditionColumnDefsEngineVendor(TQZConditionComponentEngine* engine);

 protected:
  void DoAdjustUsageType(IQZTuneColumnDef* def, TQZUsageType& usage) override;
  bool DoGetComputeStatistics(IQZTuneColumnDef* def, uint8_t statistics) override;
  TQZStatContainerOptions GetStatContainerOptions() override;
  bool GetNullAsValue() override { return false; }

 private:
  TQZConditionComponentEngine* LiveEngine(Ref<IUnknown>& hold);
};

// The variables controller of every variables input: the variables the condition reads are
// active, all others unspecified.
class TQZConditionVariablesEngineVendor : public TQZTuneVariablesControllerVendor {
  QZ_CLASS(TQZConditionVariablesEngineVendor, TQZTuneVariablesControllerVendor)

 public:
  explicit TQZConditionVariablesEngineVendor(TQZConditionComponentEngine* engine);
  void AdjustUsageType(IQZVariable* variable, TQZUsageType& usageType) override;
};

class TQZConditionComponentEngine
    : public TQZImplementsForwarding<TQZModelBaseComponentEngine,
                                     TQZForwards<IQZModelComponentEngine>,
                                     IQZConditionComponentEngine>,
      private IQZConditionOwner {
  QZ_CLASS(TQZConditionComponentEngine, TQZModelBaseComponentEngine)
  QZ_PUBLISHED(TQZConditionComponentEngine)

 public:
  explicit TQZConditionComponentEngine(TQZConditionComponent* component) noexcept;
  // IQZConditionComponentEngine: the condition's face (model/control/condition_faces.h); the
  // name of the column whose statistics the editor asks for, stored only inside an edit (an
  // operation bracket of the engine) and ignored outside one.
  Ref<IQZCondition> get_Condition() override;
  std::string get_StatRequestColName() override;
  void set_StatRequestColName(std::string_view Value) override;
  // The condition's check: the run fails with "The condition list contains errors".
  void Verify() override;

  TQZCondition& Condition() noexcept { return fCondition; }
  // "Condition": the condition's stored form (model/control/condition_config.h).
  void LoadCondition(IQZConfigReaderElement* parent);
  void SaveCondition(IQZConfigWriterElement* parent);
  // One generic engine port per port item of each side, in item order.
  void SyncEnginePorts(IQZModelSocketItems* inputs, IQZModelSocketItems* outputs);
  // The inputs as the condition reads them: a tuned table port's table, a variables port's
  // variables, nothing for other ports; in item order.
  std::vector<TQZConditionInput> Inputs();
  // Some item of some branch compares this very column or variable (the same object).
  bool ReadsField(IUnknown* field);
  // The settings of every conversion and comparison: the locale settings of the engine's
  // surroundings, taken on first need and kept (the process default when there are none).
  const TQZLocaleSettings* FormatSettings();
  // New controller vendors bound to this engine (the outputs of its two plugs).
  Ref<IQZTuneColumnDefsVendor> NewColumnDefsVendor();
  Ref<IQZTuneVariablesVendor> NewVariablesVendor();

 protected:
  // Evaluates the condition and marks the outputs of the chosen group active; the output
  // layout is checked first (a broken one raises instead of marking the wrong outputs).
  void Execute() override;
  void BeforeExecute() override { FormatSettings(); }
  // A request for the column or variables vendor coupler's plug is answered by a plug of the
  // engine's whose output is a new controller vendor of that kind.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  template <Interface Plug>
  class TPlug;
  using TColumnsPlug = TPlug<IQZTuneColumnDefsVendorCouplerPlug>;
  using TVariablesPlug = TPlug<IQZTuneVariablesVendorCouplerPlug>;
  struct TSide {
    std::vector<TQZObject*> Ports;  // owned, in item order
  };
  void SyncSide(IQZModelSocketItems* items, TQZModelEnginePortItems* portItems, TSide& side,
                bool inputs);
  // IQZConditionOwner
  void ConditionChanged() override;
  const TQZLocaleSettings* ConditionFormatSettings() override;
  std::vector<TQZConditionInput> ConditionInputs() override { return Inputs(); }
  Ref<IQZModelSocketItems> ConditionSocketItems() override;

  TQZConditionComponent* fComponent;  // uncounted: the component owns the engine
  TQZCondition fCondition;
  std::mutex fStatLock;  // fStatRequestColName, fFormatSettings
  std::string fStatRequestColName;
  TQZSharedLocaleSettingsRef fFormatSettings;
  TSide fInputs, fOutputs;
  std::atomic<TColumnsPlug*> fColumnsPlug{nullptr};      // contained, made on first request
  std::atomic<TVariablesPlug*> fVariablesPlug{nullptr};  // contained, made on first request
};

// ---------------------------------------------------------------------------------------
// The component.

class TQZConditionComponent
    : public TQZImplementsForwarding<TQZBaseModelComponent, TQZForwards<IQZModelComponent>,
                                     IQZConditionComponent> {
  QZ_CLASS(TQZConditionComponent, TQZBaseModelComponent)

 public:
  // The component follows every change of its input items (Apply), except while it loads.
  explicit TQZConditionComponent(IQZModelComponentVendor* vendor);
  const TQZTypeInfo* ComponentInterfaceType() const override {
    return TypeInfoOf<IQZConditionComponent>();
  }

  // IQZConditionComponent
  Ref<IQZConditionInputSocketItems> GetConditionInputSockets() override;
  // The engine (made on first use) as the condition node's engine.
  Ref<IQZConditionComponentEngine> GetConditionEngine() override;
  // The input ports of their kinds, the outputs laid out again, the engine's ports and the
  // couplers; then the condition's row-count fields and stale links follow the inputs.
  void Apply() override;
  // "The following input types are not specified: " and the display names of the inputs
  // without a kind, joined by ", " (the component as sender).
  void Validate() override;

  TQZConditionInputSocketItems* Inputs();
  TQZConditionOutputSocketItems* Outputs();
  TQZConditionComponentEngine* Engine();
  TQZCondition& Condition() { return Engine()->Condition(); }
  // The condition changed: the outputs are laid out again when the groups changed.
  void ConditionChanged();
  // The layout remembered at the last laying out.
  int32_t OutputGroupCount() const noexcept { return fOutputGroupCount; }
  const std::vector<TGUID>& PassingInputGuids() const noexcept { return fPassingInputGuids; }

 protected:
  TQZModelInputSocketItems* NewInputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                bool customizable) override;
  TQZModelOutputSocketItems* NewOutputSocketItems(IQZInterfacesScope* scope, bool dynamic,
                                                  bool customizable) override;
  Ref<IQZModelComponentEngine> CreateEngine() override;
  void CreateInputSockets(TQZModelInputSocketItems*) override {}
  void CreateOutputSockets(TQZModelOutputSocketItems*) override {}
  void CreateCouplers(TQZModelInputSocketItems*, TQZModelOutputSocketItems*,
                      IQZModelComponentEngine*, TQZModelElementCouplerItems*,
                      IQZModelInputSocketItem*, IQZModelOutputSocketItem*) override {}
  void CreateSocketCouplers(TQZModelInputSocketItems*, TQZModelOutputSocketItems*,
                            TQZModelComponentSocketCouplerItems*, IQZModelInputSocketItem*,
                            IQZModelOutputSocketItem*) override {}
  // While the configuration loads, changes of the condition leave the outputs alone.
  void LoadConfig(IQZConfigReaderElement* reader) override;
  // The loaded outputs stay; their order and GUIDs are normalised to the remembered layout and
  // they are coupled to their inputs again. A stored layout that does not divide into the
  // stored branch groups is laid out again from the inputs and branches.
  void AfterLoadConfig() override;
  void DoDispose() override;

 private:
  void InputSocketsChanged();
  void RebuildOutputs();
  void RememberLayout();
  void RestoreOutputGuids();
  void SyncOutputCouplers();
  // One engine-to-port coupler per table or variables input, in input order, through which
  // the engine's controller vendor governs the input's column or variable settings; the
  // couplers of inputs that went (or whose port was replaced) are deleted.
  void SyncEngineCouplers();
  bool LayoutOutOfDate();
  // The group GUIDs: the branches' and "Otherwise"'s.
  std::vector<TGUID> GroupGuids();

  std::atomic<TQZConditionComponentEngine*> fEngine{nullptr};  // not owning
  Ref<IQZDelegateConnectionCookie> fInputsCookie;
  bool fUpdating = false;
  bool fLoading = false;
  int32_t fOutputGroupCount = 0;
  std::vector<std::string> fBranchCaptions;
  std::vector<TGUID> fPassingInputGuids;
  std::vector<int32_t> fPassingInputIndexes;
};

// ---------------------------------------------------------------------------------------
// The node kind.

// "Condition": the flow-control group; no fixed ports; needs its links backed up.
class TQZConditionComponentVendor
    : public TQZForwarding<
          TQZImplements<TQZModelComponentVendorOf<TQZGroupedLabeledModelComponentVendor,
                                                  IQZConditionComponentVendor>,
                        IQZModelComponentLinksMetadata, IQZModelComponentSocketsMetadata,
                        IQZCustomConditionComponentVendor, IQZConditionComponentFactory>,
          TQZForwardTo<TQZModelComponentVendor, IQZModelComponentFactory>,
          TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZConditionComponentVendor, TQZGroupedLabeledModelComponentVendor)

 public:
  Ref<IQZConditionComponentFactory> GetConditionComponentFactory() override {
    return Ref<IQZConditionComponentFactory>(static_cast<IQZConditionComponentFactory*>(this));
  }
  Ref<IQZConditionComponent> CreateConditionComponent() override {
    return CreateInstanceOf<IQZConditionComponent>();
  }
  bool get_NeedLinksBackup() override { return true; }
  // The outputs follow the branches and inputs: none of them, nor an engine output, is edited
  // by hand.
  bool AllowEditOutputSocket(IQZModelOutputSocket*) override { return false; }
  bool AllowEditEngineOutputPort(IQZModelEngineOutputPort*) override { return false; }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZConditionComponentFactory*>(this));
  }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZConditionComponent>();
  }
  std::string GetCaption() override { return std::string(kConditionCaption); }
  std::string GetDescription() override { return std::string(kConditionDescription); }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZModelInputSocketDefItems> GetInputSocketDefs() override { return nullptr; }
  Ref<IQZModelOutputSocketDefItems> GetOutputSocketDefs() override { return nullptr; }
  Ref<IQZModelElementCouplerDefItems> GetCouplerDefs() override { return nullptr; }
  Ref<IQZModelComponentSocketCouplerDefItems> GetSocketCouplerDefs() override { return nullptr; }

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Module initialisation: the kind in the component vendors list, the items' stored forms.
void RegisterConditionKind();
void FinalizeConditionKind() noexcept;

}  // namespace qz
