// The loop node ("Loop"): runs the component of another node of the workflow, its source node,
// several times, as the execute node runs it once (model/control/exec_node.h), and appends the
// tables that the runs produce to output ports of its own.
//
//     Ref<IQZLoopComponent> loop = vendor->GetLoopComponentFactory()->CreateLoopComponent();
//     loop->set_ReferencedVendor(derivedVendor);   // the internal component of the source's kind
//     loop->set_IterationCount(3);                 // lkFor: iterations 0, 1, 2
//     loop->set_AppendIterationIdentifiers(true);  // every row carries its "IterationId"
//
// The kinds: lkFor runs IterationCount iterations, lkRepeat runs until the termination condition
// holds on an output variable of the internal component after an iteration, lkGroupProcessing
// runs one iteration per group of rows of the group port's table, the port showing only the
// group's rows meanwhile (model/control/loop_groups.h). Counted and group loops may run on
// several workers, each with its own copy of the internal component (model/control/loop_runner.h).
//
// Ports: the inputs are the internal component's; the outputs are the loop's own, one table port
// per table output of the internal component and, with IgnoreErrors, "IterationStatus" with one
// row per iteration (model/control/loop_outputs.h). A run is a process of the node with one child
// "Iteration #k" per iteration. A teaching run keeps one trained configuration per iteration
// (model/control/loop_iterations.h); an ordinary run applies them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_intf_forward.h"
#include "core/text/locale_settings.h"
#include "core/threads/thread_pool.h"
#include "data/table/cached_data_set.h"
#include "model/control/column_link_items.h"
#include "model/control/exec_node.h"
#include "model/control/exec_node_intf_forward.h"
#include "model/control/loop_groups.h"
#include "model/control/loop_intf.h"
#include "model/control/loop_iterations.h"
#include "model/control/loop_outputs.h"
#include "model/control/loop_ports_intf.h"
#include "model/control/loop_runner.h"
#include "model/control/loop_settings.h"
#include "model/control/socket_links.h"
#include "model/model_intf_forward.h"
#include "model/ports/socket_items.h"

namespace qz {

class TQZTuneDataSource;

inline constexpr TGUID kLoopComponentVendorGuid = Guid("{9875BC6A-17A2-465F-B37A-7B300AC52324}");
inline constexpr TQZMessage<0> SLoopCaption = "Loop";
inline constexpr TQZMessage<0> SLoopDescription = "Multiple model execution based on new data";
inline constexpr TQZMessage<1> SLoopIterationCaption = "Iteration #%d";
inline constexpr TQZMessage<1> SLoopActivatingComponent = "Activating \"%s\" component";
inline constexpr TQZMessage<0> SLoopAppendingOutput = "Output data set appending";
inline constexpr TQZMessage<0> SLoopDefiningGroups = "Defining groups in the source data set";
inline constexpr TQZMessage<0> SLoopGroupProcessing = "Group processing";
inline constexpr TQZMessage<1> SLoopPortNotConfigured = "\"%s\" port not configured";
inline constexpr TQZMessage<0> SLoopNoGroupPort = "No port containing columns to group specified";
inline constexpr TQZMessage<1> SLoopGroupPortNotFound =
    "No port with \"%s\" identifier containing columns to group found";
inline constexpr TQZMessage<1> SLoopGroupPortNotDataSet =
    "\"%s\" port is not input port containing data set";
inline constexpr TQZMessage<0> SLoopConditionNotAllowed =
    "Execution of the Condition in the loop component is not possible";
inline constexpr TQZMessage<1> SLoopUnsupportedPortType = "Unsupported \"%s\" port type";

// The stored form of a loop: the execute node's keys, then the loop's settings, all from the
// published table: the attributes with their defaults, the compare value (a variant attribute
// written while WriteCompareValue is set), the links, the group columns and the iterations'
// configurations. The form writes "ConditionVariable" before "GroupColumns" while its scheme
// declares "GroupColumns" first (both as other versions have them).
class TQZLoopStoredSettings : public TQZExecNodeSettings {
  QZ_CLASS(TQZLoopStoredSettings, TQZExecNodeSettings)
  QZ_PUBLISHED(TQZLoopStoredSettings)

 public:
  TQZLoopStoredSettings() { InitPublishedDefaults(this); }
  TQZLoopKind LoopKind{};
  int64_t IterationCount{};
  TQZRelationType TerminateCondition{};
  Variant CompareValue;
  bool WriteCompareValue = false;
  TQZGroupProcessingKind GroupProcessingKind{};
  int64_t GroupSize{};
  int64_t GroupCount{};
  TGUID GroupDataSourceSocketGuid{};
  // The loop's group columns, variable links and mapped pairs, read and written in place (nil:
  // none).
  TQZColumnInfoLinkItems* Columns = nullptr;
  TQZSocketVariableInfoLink* ConditionVariable = nullptr;
  TQZSocketVariableInfoLink* LoopVariable = nullptr;
  TQZSocketVariablesPairLinks* MappedVariables = nullptr;
  bool ParallelProcessing{};
  int32_t MaxThreadCount{};
  bool AppendIterationIdentifiers{};
  bool IgnoreErrors{};
  // The trained configurations: written by the loop (nil: none), read into Iterations.
  std::function<void(IQZConfigWriterElement* parent)> WriteIterations;
  std::function<void(IQZConfigReaderElement* parent)> ReadIterations;

  bool CompareValueStored() const noexcept { return WriteCompareValue; }
  void LoadConditionVariable(IQZConfigReaderElement* parent);
  void SaveConditionVariable(IQZConfigWriterElement* parent);
  void LoadLoopVariable(IQZConfigReaderElement* parent);
  void SaveLoopVariable(IQZConfigWriterElement* parent);
  void LoadMappedVariables(IQZConfigReaderElement* parent);
  void SaveMappedVariables(IQZConfigWriterElement* parent);
  void LoadGroupColumns(IQZConfigReaderElement* parent);
  void SaveGroupColumns(IQZConfigWriterElement* parent);
  void LoadIterations(IQZConfigReaderElement* parent);
  void ApplyLoadedIterations();
  void SaveIterations(IQZConfigWriterElement* parent);
};

// The kind's own interface comes last: the implemented interface the bindings and the
// inspector see.
class TQZLoopComponent
    : public TQZImplementsForwarding<TQZExecNodeComponent, TQZForwards<IQZExecNodeComponent>,
                                     IQZLoopOutputPortNames, IQZLoopComponent> {
  QZ_CLASS(TQZLoopComponent, TQZExecNodeComponent)

 public:
  // IQZLoopOutputPortNames: the loop is held weakly in its own scope, so that the kind can
  // tell its ports by name from a socket alone.
  std::string OutputPortName(IQZModelOutputSocket* Socket) override;
  explicit TQZLoopComponent(IQZModelComponentVendor* ownVendor);
  ~TQZLoopComponent() override;

  // IQZModelComponent: the execute node's, except the outputs (the loop's own ports).
  Ref<IQZModelOutputSocketItems> get_OutputSockets() override;
  Ref<IQZModelElementCouplerItems> get_Couplers() override { return nullptr; }
  Ref<IQZModelComponentSocketCouplerItems> get_SocketCouplers() override { return nullptr; }
  // The execute node's, answered by the loop's own access reference: it gives the loop's output
  // ports and their configuration (TQZLoopAccessReference).
  Ref<IQZModelComponentAccessReference> Initialize(IUnknown* Context) override;
  // IQZLoopComponent
  Ref<IQZModelOutputSocketItems> get_InternalOutputSockets() override;
  TQZLoopKind get_LoopKind() override { return fLoop.LoopKind(); }
  int64_t get_IterationCount() override { return fLoop.IterationCount(); }
  Ref<IQZSocketVariableInfoLinkDef> get_ConditionVariableLink() override;
  TQZRelationType get_TerminateCondition() override { return fLoop.TerminateCondition(); }
  Variant get_CompareValue() override { return fLoop.CompareValue(); }
  TQZGroupProcessingKind get_GroupProcessingKind() override { return fLoop.GroupProcessingKind(); }
  int64_t get_GroupSize() override { return fLoop.GroupSize(); }
  int64_t get_GroupCount() override { return fLoop.GroupCount(); }
  // The input port item of the internal component with GroupDataSourceSocketGuid (nil: none).
  Ref<IQZModelInputSocketItem> get_GroupDataSourceSocket() override;
  Ref<IQZColumnInfoLinkItemDefs> get_GroupColumns() override;
  bool get_ParallelProcessing() override { return fLoop.ParallelProcessing(); }
  int32_t get_MaxThreadCount() override { return fLoop.MaxThreadCount(); }
  bool get_AppendIterationIdentifiers() override { return fLoop.AppendIterationIdentifiers(); }
  bool get_IgnoreErrors() override { return fLoop.IgnoreErrors(); }
  Ref<IQZSocketVariableInfoLinkDef> get_LoopVariableLink() override;
  Ref<IQZSocketVariablesPairLinks> get_MappedVariables() override;
  void set_LoopKind(TQZLoopKind Value) override { fLoop.SetLoopKind(Value); }
  void set_IterationCount(int64_t Value) override { fLoop.SetIterationCount(Value); }
  void set_TerminateCondition(TQZRelationType Value) override {
    fLoop.SetTerminateCondition(Value);
  }
  void set_CompareValue(const Variant& Value) override { fLoop.SetCompareValue(Value); }
  void set_GroupProcessingKind(TQZGroupProcessingKind Value) override {
    fLoop.SetGroupProcessingKind(Value);
  }
  void set_GroupSize(int64_t Value) override { fLoop.SetGroupSize(Value); }
  void set_GroupCount(int64_t Value) override { fLoop.SetGroupCount(Value); }
  // A port that is not a table input raises ""%s" port is not input port containing data set";
  // the group columns are cleared.
  void set_GroupDataSourceSocket(IQZModelInputSocketItem* Value) override;
  void set_ParallelProcessing(bool Value) override { fLoop.SetParallelProcessing(Value); }
  void set_MaxThreadCount(int32_t Value) override { fLoop.SetMaxThreadCount(Value); }
  void set_AppendIterationIdentifiers(bool Value) override {
    fLoop.SetAppendIterationIdentifiers(Value);
  }
  void set_IgnoreErrors(bool Value) override { fLoop.SetIgnoreErrors(Value); }
  void Verify() override { fLoop.Verify(); }
  // The execute node's reset, then the trained configurations dropped and the group columns
  // given the group port's columns again when they have none.
  void ResetConfiguration() override;

  // IQZConfigPersistEx: the execute node's keys, then the loop's.
  void Load(IQZConfigReaderElement* reader) override;
  void Save(IQZConfigWriterElement* writer) override;
  Ref<IQZConfigSchemeType> get_SchemeType() override;

  // IQZActivatable: the iterations (the workflow's process of the node is the loop process).
  void ExecuteEx(IUnknown* context) override;

  // The access reference of the loop's output port item holding Socket (nil: none); a nil
  // Socket raises the parameter error.
  Ref<IQZModelSocketAccessReference> GetOutputSocketAccessReference(IQZModelSocket* Socket);
  // Only the columns of "IterationStatus" are the user's to configure: the configuration bracket
  // of its access reference; every other output (or none) raises "Port configuration not
  // supported"; a nil Socket raises the parameter error.
  Ref<IQZOperationBrackets> GetOutputSocketConfigureAssist(IQZModelSocket* Socket);

  TQZLoopSettings& LoopSettings() noexcept { return fLoop; }
  TQZLoopIterationConfigurations& IterationConfigurations() noexcept { return fConfigs; }
  // The locale settings of the loop's surroundings (the process default when none answers),
  // for the conversion of CompareValue and the comparisons of a repeat loop.
  TQZSharedLocaleSettingsRef ScopeFormatSettings();
  // The group columns' names, in order (set: one change of the columns, each bound by name on
  // first use).
  std::vector<std::string> GroupColumnNames() const;
  void SetGroupColumnNames(const std::vector<std::string>& names);
  // The thread pool parallel runs use (nil: the process-wide pool); for tests.
  void SetThreadPool(TQZThreadPool* pool) noexcept { fPool = pool; }
  // Told the index of each iteration of a sequential count or repeat run before it is taken;
  // for tests.
  void SetBeforeIteration(std::function<void(int64_t index)> hook) {
    fBeforeIteration = std::move(hook);
  }
  // The worker count of the last parallel run (0: none ran).
  int32_t LastWorkerCount() const noexcept { return fLastWorkers; }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;
  void ReferencedVendorChanging(IQZDerivedModelComponentVendor* vendor) override;
  void ReferencedVendorChanged(bool loading) override;
  // The internal component's input ports changed: the mapped pairs resolve again, then the
  // node's change is announced.
  void InternalInputSocketsChanged() override;
  // The internal component's output ports changed: the loop's ports follow their layout (the
  // output brackets held over them move to the new ports) and the mapped pairs resolve again.
  void InternalOutputSocketsChanged() override;
  // The base's bracket, then one configuration bracket on every loop output port and the mapped
  // pairs resolved; the end resets the outputs from the internal component unless cancelled,
  // then closes the port brackets and the base's.
  void BeginInnerOperation() override;
  void EndInnerOperation(bool cancelled) override;

 private:
  struct TRun;
  struct TWorker;
  class TColumnsBorn;

  // The output ports again from the internal component's table outputs (and the status port).
  void BuildOutputSockets();
  void BeginOutputBrackets();
  void EndOutputBrackets(bool cancelled) noexcept;
  // The mapped pairs resolved without raising (nothing while the source is not settled).
  void ResolveMappedLinks() noexcept;
  // The end of a load: the group columns take the group port's columns, the mapped pairs
  // resolve and the outputs are reset; only once the source is settled, or when forced (false:
  // not done yet).
  bool FinishLoad(bool force);
  bool IsOutputLayoutChanged();
  // The table output kind the loop's scope offers (nil: none registered).
  Ref<IQZModelOutputSocketDefVendor> TableOutputKind();
  TQZVariantCachedDataSet* OutputDataSet(int32_t port) const;
  // The columns of output port from component's table output (nil: the internal component).
  // A run's reset raises when the columns cannot be laid; the others lay what they can.
  void ResetOutputDataSet(int32_t port, IQZModelComponent* component, const TQZGroupIdentifiers*,
                          bool canRaise = true);
  // Every output port's columns again (unless forced, only when they are stale).
  void ResetOutputs(IQZModelComponent* component, bool force = true);
  std::vector<int32_t> StatusColumns(const TQZGroupIdentifiers* ids);
  // The identifier columns' names, types and captions after the first (groups by unique values).
  struct TIdColumn {
    std::string Name, Caption;
    TQZDataType Type;
    TQZDataKind Kind = dkUndefined;
  };
  std::vector<TIdColumn> GroupIdColumns();
  Ref<IQZTuneDataSourceSocket> GroupSocketOf(IQZModelComponent* component);
  // The data set of the group port of the internal component (nil: no port, or none tuned).
  Ref<IQZDataSource> GroupSourceData();
  // The group columns resolve against the group port's columns (kept when they have a live
  // source already).
  void RefreshGroupColumnsSource();
  // An edit of the group columns: the outputs and the trained configurations follow them.
  void GroupColumnsChanged();

  // The loop variable and the variables passed from one iteration's outputs to the next one's
  // inputs (override values of the internal component's input variables, removed after a run).
  std::vector<TQZLoopMappedPair> MappedPairs();
  void VerifyMappedVariables();
  void SetLoopVariable(IQZModelComponent* component, int64_t index);
  void PassMappedVariables();
  void ClearLoopVariables() noexcept;

  void RunCountLoop(TRun& run);
  void RunRepeatLoop(TRun& run);
  void RunGroupLoop(TRun& run);
  // The group's rows shown by the worker's group port; a port whose table computes statistics
  // as it opens is reset and opened again over them.
  void ApplyGroupRows(TWorker& worker, TQZTuneDataSource* target, IArray<int64_t>* rows,
                      bool statistics);
  // On one thread an iteration's cancel cancels the loop process; on several it does not.
  Ref<IQZProgressTrackerProcess> StartIterationProcess(IQZProgressTrackerProcess* parent,
                                                       int64_t index, bool parallel);
  // An iteration whose process the work failed without raising fails as if it had raised the
  // error the process holds (without IgnoreErrors the run ends with it; with, a failure row).
  bool RunIteration(TRun& run, TWorker& worker, IQZProgressTrackerProcess* p, int64_t index,
                    const TQZGroupIdentifiers* ids);
  // How a parallel run's iteration ended, from its process.
  TQZLoopIterationEnd IterationEnd(IQZProgressTrackerProcess* p, bool ok);
  // False when the iteration was cancelled before it began (nothing ran).
  bool ExecuteIteration(TRun& run, TWorker& worker, IQZProgressTrackerProcess* p, int64_t index,
                        const TQZGroupIdentifiers* ids);
  void WriteStatus(TRun& run, int64_t index, const TQZGroupIdentifiers* ids, bool success,
                   const std::string& message, const std::string& details);
  // A worker's own copy of the internal component, its inputs linked as the internal one's.
  std::unique_ptr<TWorker> CloneWorker(TRun& run);
  int32_t ThreadCount(int64_t n) const;
  TQZLoopTrainingMode TrainingMode();
  // Loads the stored configuration of the iteration into the worker's component (false: none).
  bool ApplyConfiguration(TWorker& worker, int64_t index, const TQZGroupIdentifiers* ids);
  void SaveConfiguration(TWorker& worker, int64_t index, const TQZGroupIdentifiers* ids);
  void LoadIntoComponent(IQZModelComponent* component, IQZModelComponentAccessReference* access,
                         IQZObjectConfigWrapper* configuration);
  void SaveIterations(IQZConfigWriterElement* parent);
  void LoadIterations(IQZConfigReaderElement* parent);
  void ApplyLoadedIterations();

  TQZLoopSettings fLoop;
  Owned<TQZColumnInfoLinkItems> fGroupColumns;
  Owned<TQZSocketVariablesPairLinks> fMapped;
  TQZModelOutputSocketItems* fOutputs = nullptr;  // owned
  std::vector<int32_t> fOutputMap;
  int32_t fStatusIndex = -1;
  bool fOutputsStale = true;
  struct TOutputBracket {
    Ref<IQZOperationBrackets> Brackets;
    Ref<IQZOperationBracketsCookie> Cookie;
  };
  std::vector<TOutputBracket> fOutputBrackets;
  bool fOutputBracketsOpen = false;
  TQZLoopIterationConfigurations fConfigs;
  Ref<TQZConfigPersistInterfacedObject> fPendingIterations;  // read, applied after the settings
  TQZThreadPool* fPool = nullptr;
  std::function<void(int64_t index)> fBeforeIteration;
  int32_t fLastWorkers = 0;
  bool fRunning = false;
  std::vector<TIdColumn> fRunIdColumns;
};

// "Loop": the execute node's kind with the loop's component; sealed, the flow-control group.
class TQZLoopComponentVendor
    : public TQZForwarding<TQZImplements<TQZExecNodeComponentVendor, IQZLoopComponentVendor,
                                         IQZLoopComponentFactory>,
                           TQZForwardTo<TQZModelComponentVendor, IQZModelComponentFactory>,
                           TQZForwardTo<TQZClassVendor, IQZClassFactory>,
                           TQZForwardTo<TQZExecNodeComponentVendor, IQZModelComponentVendor>> {
  QZ_CLASS(TQZLoopComponentVendor, TQZExecNodeComponentVendor)

 public:
  // The kind's GUID is IQZLoopComponentVendor's.
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZLoopComponentVendor>();
  }
  Ref<IQZLoopComponentFactory> GetLoopComponentFactory() override {
    return Ref<IQZLoopComponentFactory>(static_cast<IQZLoopComponentFactory*>(this));
  }
  Ref<IQZLoopComponent> CreateLoopComponent() override {
    return CreateInstanceOf<IQZLoopComponent>();
  }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<IQZLoopComponentFactory*>(this));
  }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZLoopComponent>(); }
  std::string GetCaption() override { return std::string(SLoopCaption); }
  std::string GetDescription() override { return std::string(SLoopDescription); }
  TGUID get_OriginalVendorGuid() override { return kLoopComponentVendorGuid; }
  // Only the columns of a loop's "IterationStatus" table port are the user's to edit: true for
  // a data-set output port of that name among the outputs of the loop around it, false for
  // every other port and for every engine port.
  bool AllowEditOutputSocket(IQZModelOutputSocket* socket) override;
  bool AllowEditEngineOutputPort(IQZModelEngineOutputPort*) override { return false; }

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Module initialisation: the kind in the component vendors list, the target table ("%s
// (loop)") and the stored form; finalisation withdraws them.
void RegisterLoopKind();
void FinalizeLoopKind() noexcept;

}  // namespace qz
