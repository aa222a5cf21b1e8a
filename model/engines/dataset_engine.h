// The engine base of every node that takes one table and gives one table (sorting, grouping,
// sampling, smoothing, the table calculator ...), and its vendor base.
//
// The node's ports: the input "DataSource" ("Input data source", a tuned table: the input seen
// through the node's column settings), "ControlVariables" and the output "DataSource" ("Output
// data set"), a derived view of the input. The output is never copied: when it builds its
// columns it asks the engine (DeriveProxyColumn per input column, ProxyColumnsBorn for the
// whole set) to rename, retype, replace or add columns, each named by a token; when it is read
// it asks the engine for a reader per computed column, which reads the engine's typed value
// operations row by row or in blocks:
//
//     class TPlusOneEngine : public TQZDataSourceModelComponentEngine {
//      protected:
//       void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* b,
//                              IProxyColumnInfoListBuilder*) override {
//         b->AddColumnType(1, "a1", "a + 1", dtInteger, prtOptional);
//       }
//       void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) override { ... }
//      public:
//       bool GetValueAsInteger(int64_t row, int32_t column, int64_t& v) override;
//       bool IsValueNull(int64_t row, int32_t column) override;
//     };
//
// One run (ExecuteEx): PrepareExecute takes the input's tuned source and starts the run's
// process with an open total (unless CheckStartProgress clears Start); Execute hands
// RunExecuteEngine / ExecuteEngine the proxy columns the output built last; FinishExecute
// completes the process unless it was completed or cancelled meanwhile (one whose cancel was
// asked for is marked cancelled instead, should the kind have only stopped). A failing step
// releases the results (the input source is dropped) and passes its exception on.
//
// SyncPorts (whenever the ports are brought up to date) renews every subscription: the
// output's events, the input source's change (which invalidates the output) and, for a kind
// answering NeedsColumnDefsNotification, a hook on the change handler of the column settings:
// the handler the settings had keeps running, and while a configuration change of the engine
// is pending the output is invalidated too. The hook is installed once per settings object and
// held by a token the engine disarms before it goes, so a repeated SyncPorts never chains the
// hook to itself and the settings never call a gone engine.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/engines/control_variables_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/dataset_engines_intf.h"
#include "model/engines/derived_column_readers.h"
#include "model/engines/derived_output_engine.h"
#include "model/engines/derived_outputs.h"
#include "model/model_intf_forward.h"

namespace qz {

class TQZCustomCollection;

// The names and captions the table engine bases and their vendors share.
inline constexpr std::string_view kDataSourcePortName = "DataSource";
inline constexpr std::string_view kInputDataSourceCaption = "Input data source";
inline constexpr std::string_view kOutputDataSetCaption = "Output data set";

// What the hooked handler holds instead of its target: disarmed, it reaches nothing.
class TQZColumnDefsChangeHookToken : public TCustomInterfacedObject {
  QZ_CLASS(TQZColumnDefsChangeHookToken, TCustomInterfacedObject)

 public:
  TQZColumnDefsChangeHookToken(void* target, void (*call)(void*)) noexcept
      : fTarget(target), fCall(call) {}
  void Fire() {
    if (void* t = fTarget.load(std::memory_order_acquire)) fCall(t);
  }
  void Disarm() noexcept { fTarget.store(nullptr, std::memory_order_release); }
  bool Armed() const noexcept { return fTarget.load(std::memory_order_acquire) != nullptr; }
  TQZCustomCollection* Collection = nullptr;  // the hooked one (compared, never used)

 private:
  std::atomic<void*> fTarget;
  void (*fCall)(void*);
};

// The hook on the change handler of a column-settings collection (see above).
class TQZColumnDefsChangeHook {
 public:
  TQZColumnDefsChangeHook() = default;
  TQZColumnDefsChangeHook(const TQZColumnDefsChangeHook&) = delete;
  TQZColumnDefsChangeHook& operator=(const TQZColumnDefsChangeHook&) = delete;
  ~TQZColumnDefsChangeHook();

  // Installs the hook on collection unless it holds it already; a hook of another collection
  // is disarmed first (that collection keeps calling the handler it had). onChange runs after
  // the kept handler while the hook is armed.
  template <class T, void (T::*Pmf)()>
  void Install(TQZCustomCollection* collection, T* target) {
    InstallCall(collection, target, [](void* t) { (static_cast<T*>(t)->*Pmf)(); });
  }
  // The settings no longer reach the target (their chain of handlers stays).
  void Disarm() noexcept;
  bool Armed() const noexcept;

 private:
  void InstallCall(TQZCustomCollection* collection, void* target, void (*call)(void*));

  Ref<IQZReference> fCollection;  // the hooked collection, weakly
  Ref<TQZColumnDefsChangeHookToken> fToken;
};

class TQZDataSourceModelComponentEngine
    : public TQZDerivedOutputEngineOf<TQZImplementsForwarding<
          TQZControlVariablesModelComponentEngine, TQZForwards<IQZModelComponentEngine>,
          IQZDataSourceModelComponentEngine>> {
  QZ_CLASS(TQZDataSourceModelComponentEngine, TQZControlVariablesModelComponentEngine)

 public:
  // The input items "DataSource" and "ControlVariables", the output item "DataSource".
  explicit TQZDataSourceModelComponentEngine(IQZModelComponentEngineVendor* vendor = nullptr);

  // The inherited step, then the subscriptions are renewed (see above).
  void SyncPorts() override;

  // IQZDataSourceModelComponentEngine: nil without a tuned source on the input.
  Ref<IQZTuneColumnDefs> get_ColumnDefs() override;
  Ref<IQZTuneDataSource> get_TuneDataSource() override;

  TQZTuneDataSourceEngineInputPort* InputPort() const noexcept { return fInputPort; }
  TQZDerivedDataSourceMappingEngineOutputPort* OutputPort() const noexcept { return fOutputPort; }
  // The input's tuned source, held from PrepareExecute to ReleaseResults.
  const Ref<IQZTuneDataSource>& InputDataSource() const noexcept { return fInputDataSource; }
  bool ColumnDefsHookArmed() const noexcept { return fColumnDefsHook.Armed(); }

  // The typed value operations of the computed columns, the readers and the proxy-column
  // hooks: TQZDerivedOutputEngineOf.

 protected:
  // Random numbers and control variables (inherited), then the input's tuned source is kept
  // and, unless CheckStartProgress clears Start, the run's process starts with total -1.
  void PrepareExecute() override;
  // Completes the run's process unless it is completed or cancelled.
  void FinishExecute() override;
  // The inherited release, then the input's tuned source is dropped.
  void ReleaseResults() override;
  void DoDispose() override;

  // Whether the kind listens to changes of the column settings (false).
  virtual bool NeedsColumnDefsNotification() { return false; }
  // Invalidates the output port.
  virtual void InvalidateOutput();
  // The whole column set: DoProxyColumnsBorn (result starts as GetProxyColumnsBornResult).
  void ProxyColumnsBorn(IQZDeriveProxyColumnInfosBuilder* builder, TQZGenerateProxyMode mode,
                        IProxyColumnInfoListBuilder* list, bool& result) override;
  // AddProxyColumns.
  virtual void DoProxyColumnsBorn(IQZDeriveProxyColumnInfosBuilder* builder,
                                  TQZGenerateProxyMode mode, IProxyColumnInfoListBuilder* list);
  // The row count of the input's tuned source (held during a run, else the port's).
  void AdjustRowCount(int64_t& rowCount) override;
  // A kind that starts its own progress clears start.
  virtual void CheckStartProgress(bool& /*start*/) {}

 protected:
  // The column settings changed (the handler they had ran first): while a configuration
  // change of the engine is pending the output is invalidated.
  virtual void ColumnDefsChanged();

 private:
  void InputChanged() { InvalidateOutput(); }

  using TInputChangeSink =
      TQZDetachableNotifySink<TQZDataSourceModelComponentEngine,
                              &TQZDataSourceModelComponentEngine::InputChanged>;

  TQZTuneDataSourceEngineInputPort* fInputPort;
  TQZDerivedDataSourceMappingEngineOutputPort* fOutputPort;
  Ref<IQZTuneDataSource> fInputDataSource;
  TQZDerivedOutputLink fOutputLink;
  Ref<TInputChangeSink> fInputChangeSink;
  Ref<IQZDelegateConnectionCookie> fInputChangeCookie;
  TQZColumnDefsChangeHook fColumnDefsHook;
};

// ---------------------------------------------------------------------------------------
// The vendor base

class TQZDataSourceModelComponentEngineVendor
    : public TQZControlVariablesModelComponentEngineVendor {
  QZ_CLASS(TQZDataSourceModelComponentEngineVendor, TQZControlVariablesModelComponentEngineVendor)

 public:
  // The column-settings vendor of the input (nil here; each kind has its own).
  virtual Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() { return nullptr; }
  // The valid usage types of the output ([utUnspecified]).
  virtual TQZUsageTypes GetValidUsageTypes() { return TQZUsageTypes{utUnspecified}; }
  virtual TQZDerivedProxyProduceType GetDefaultProduceType() { return dptDefault; }
  // Whether the output passes the input's columns through (true).
  virtual bool GetGenerateThroughColumns() { return true; }

 protected:
  // The inherited definitions (BuildSocketDefs), then the column-settings coupler tied to the
  // input "DataSource", then the control-variables coupler.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // The inputs, the output, the socket coupler joining them.
  void BuildSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                       IQZModelOutputSocketDefItemsBuilder* outputs,
                       IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // Gives def the column-settings vendor.
  virtual void SetupInputSocketDef(IQZTuneDataSourceSocketDefBuilder* def);
  // "DataSource" ("Input data source", a tuned table), then "ControlVariables".
  virtual void BuildInputSocketDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                                    Ref<IQZModelInputSocketDef>& def);
  // The valid usage types, the produce type, the through columns, in this order.
  virtual void SetupOutputSocketDef(IQZDerivedDataSourceOutputSocketDefBuilder* builder);
  // "DataSource" ("Output data set", a derived table).
  virtual void BuildOutputSocketDefs(IQZModelOutputSocketDefItemsBuilder* outputs,
                                     Ref<IQZModelOutputSocketDef>& def);
  // A socket coupler joining the input to the output.
  virtual void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                                      IQZModelInputSocketDef* input,
                                      IQZModelOutputSocketDef* output);
};

// The vendor of a kind whose engine class is Engine and whose vendor interface is Intf (an
// engine lacking the interface asked raises, as every engine vendor's).
template <Interface Intf, class Engine, class Base = TQZDataSourceModelComponentEngineVendor>
using TQZDataSourceEngineVendorOf = TQZControlVariablesEngineVendorOf<Intf, Engine, Base>;

// Helpers of the table engine bases' vendors (shared with the multi-output bases).
namespace engines {
// The definition vendor of kind V found through the process-wide definition vendors locator.
Ref<IQZTuneDataSourceSocketDefVendor> TuneDataSourceSocketDefVendor();
Ref<IQZDerivedDataSourceOutputSocketDefVendor> DerivedDataSourceOutputSocketDefVendor();
// The tuned-table definition vendor found through locator.
Ref<IQZTuneDataSourceSocketDefVendor> TuneDataSourceSocketDefVendor(
    IQZModelInputSocketDefVendorsLocator* locator);
// Adds an input item name/caption with def.
void AddInputDef(IQZModelInputSocketDefItemsBuilder* inputs, std::string_view name,
                 std::string_view caption, IQZModelInputSocketDef* def);
void AddOutputDef(IQZModelOutputSocketDefItemsBuilder* outputs, std::string_view name,
                  std::string_view caption, IQZModelOutputSocketDef* def);
// A socket coupler definition joining input to output.
void AddSocketCoupler(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                      IQZModelInputSocketDef* input, IQZModelOutputSocketDef* output);
// A coupler definition of coupler kind V from vendor to the input definition named name.
void AddVendorCouplerDef(IQZModelElementCouplerDefItemsBuilder* couplers, const TGUID& kind,
                         IUnknown* vendor, IQZModelInputSocketDefItems* inputs,
                         std::string_view name);
// The same to the definition dest (nil: a coupler definition to no port). Nil couplers: nothing.
void AddVendorCouplerDef(IQZModelElementCouplerDefItemsBuilder* couplers, const TGUID& kind,
                         IUnknown* vendor, IQZModelSocketDef* dest);

// One tuned-table input definition per index below count, made by vendor: setup(def, index)
// sets each up, name(item, index) names its item.
template <class Setup, class Name>
void AddTuneDataSourceInputDefs(IQZModelInputSocketDefItemsBuilder* inputs,
                                IQZTuneDataSourceSocketDefVendor* vendor, int32_t count,
                                Setup&& setup, Name&& name) {
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZTuneDataSourceSocketDefBuilder> def =
        vendor->GetTuneDataSourceSocketDefFactory()->CreateTuneDataSourceSocketDef();
    setup(def.get(), i);
    Ref<IQZModelInputSocketDefItemBuilder> item = inputs->AddInputSocketDefItem();
    name(item.get(), i);
    item->set_SocketDef(def.As<IQZModelSocketDef>().get());
  }
}

// Sets a derived-table output definition up from vendor's answers: the valid usage types, the
// produce type, the through columns, in this order.
template <class Vendor>
void SetupDerivedDataSourceOutputDef(IQZDerivedDataSourceOutputSocketDefBuilder* builder,
                                     Vendor& vendor) {
  builder->set_ValidUsageTypes(vendor.GetValidUsageTypes());
  builder->set_DefaultProduceType(vendor.GetDefaultProduceType());
  builder->set_GenerateThroughColumns(vendor.GetGenerateThroughColumns());
}

// The output "DataSource" ("Output data set"): a derived-table definition, set up by
// setup(builder), added to outputs and handed back in def.
template <class Setup>
void AddDerivedDataSourceOutputDef(IQZModelOutputSocketDefItemsBuilder* outputs, Setup&& setup,
                                   Ref<IQZModelOutputSocketDef>& def) {
  Ref<IQZDerivedDataSourceOutputSocketDefBuilder> made =
      DerivedDataSourceOutputSocketDefVendor()
          ->GetDerivedDataSourceOutputSocketDefFactory()
          ->CreateDerivedDataSourceOutputSocketDef();
  setup(made.get());
  def = made.As<IQZModelOutputSocketDef>();
  AddOutputDef(outputs, kDataSourcePortName, kOutputDataSetCaption, def.get());
}
}  // namespace engines

}  // namespace qz
