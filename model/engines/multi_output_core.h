// The output machinery the engine bases with several derived outputs share (the multi-output
// base and the normalising one, which differ in their input): the outputs the engine class
// fixes (TQZOutputLayout), their links and list builders, the typed value operations taking
// the output index first, the readers, the proxy-column hooks, the run's Execute and
// FinishExecute. Base is the engine base the machinery sits on; the concrete base makes its
// input ports, then calls CreateOutputPorts, and supplies AdjustRowCount and InputDataSource
// reads of its own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/threads/progress_process.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/derived_column_readers.h"
#include "model/engines/derived_outputs.h"

namespace qz {

template <class Base>
class TQZMultiOutputEngineOf : public Base,
                               protected IDerivedColumnValues,
                               private IDerivedOutputEvents {
 public:
  template <class... A>
  explicit TQZMultiOutputEngineOf(TQZOutputLayout layout, A&&... args)
      : Base(std::forward<A>(args)...), fLayout(std::move(layout)) {}

  int32_t GetOutputCount() const noexcept { return fLayout.Count(); }
  const std::string& GetOutputName(int32_t index) const {
    return fLayout.Names[static_cast<size_t>(index)];
  }
  const std::string& GetOutputCaption(int32_t index) const {
    return fLayout.Captions[static_cast<size_t>(index)];
  }
  // The derived view of output index; outside 0 … count − 1 "Index value %d of
  // "OutputDataSource" parameter is out of [0; count − 1] range".
  void GetOutputDerivedDataSource(int32_t index, Ref<IQZDerivedDataSource>& source) {
    if (index < 0 || index >= fOutputs.Count())
      CreateIndexError(this, "OutputDataSource", index, 0, GetOutputCount() - 1)->Raise();
    source = fOutputs.View(index);
  }
  const std::vector<Ref<IQZProxyColumnInfoCookie>>& ProxyColumns() const noexcept {
    return fOutputs.ProxyColumns();
  }
  size_t LiveReaderCount() { return fOutputs.Readers().Count(); }

  // ----- The typed value operations of the computed columns (output, row, column token) -----
  // The six reads raise "Abstract method calling <class>.<name>" unless a kind supplies them;
  // GetValueAsString clears value first.
  virtual bool GetValueAsBoolean(int32_t, int64_t, int32_t, bool&) {
    return Abstract("GetValueAsBoolean");
  }
  virtual bool GetValueAsDateTime(int32_t, int64_t, int32_t, double&) {
    return Abstract("GetValueAsDateTime");
  }
  virtual bool GetValueAsFloat(int32_t, int64_t, int32_t, double&) {
    return Abstract("GetValueAsFloat");
  }
  virtual bool GetValueAsInteger(int32_t, int64_t, int32_t, int64_t&) {
    return Abstract("GetValueAsInteger");
  }
  virtual bool GetValueAsString(int32_t, int64_t, int32_t, std::string& value) {
    value.clear();
    return Abstract("GetValueAsString");
  }
  virtual Variant GetValueAsVariant(int32_t, int64_t, int32_t) {
    Abstract("GetValueAsVariant");
    return Variant();
  }
  // A kind that produces computed columns supplies it; here the abstract-method error.
  virtual bool IsValueNull(int32_t, int64_t, int32_t) { return !Abstract("IsValueNull"); }
  // Block reads: cell by cell through the typed reads here.
  virtual int64_t ReadFloatValues(int32_t output, int32_t column, int64_t start,
                                  TQZFloatBatch values, TQZNullsBatch nulls) {
    return ReadFloatCells(*this, output, column, start, values, nulls);
  }
  virtual int64_t ReadIntegerValues(int32_t output, int32_t column, int64_t start,
                                    TQZIntegerBatch values, TQZNullsBatch nulls) {
    return ReadIntegerCells(*this, output, column, start, values, nulls);
  }
  virtual int64_t ReadStringValues(int32_t output, int32_t column, int64_t start,
                                   TQZStringBatch values, TQZNullsBatch nulls,
                                   TQZStringBatchStore& store) {
    return ReadStringCells(*this, output, column, start, values, nulls, store);
  }

 protected:
  // One derived output port and item per output of the layout (the concrete base's
  // constructor calls it after its input ports).
  void CreateOutputPorts() {
    for (int32_t i = 0; i < fLayout.Count(); ++i) {
      auto* port = this->template NewPort<TQZDerivedDataSourceMappingEngineOutputPort>();
      fOutputs.AddPort(port);
      this->OutputPortItems()->AddPortItem(
          GetOutputName(i), GetOutputCaption(i),
          static_cast<IQZDerivedDataSourceMappingEngineOutputPort*>(port));
    }
  }
  // RunExecuteEngine over a reader of the kept proxy columns.
  void Execute() override {
    Ref<TQZDerivedProxyColumnInfoListReader> columns =
        Make<TQZDerivedProxyColumnInfoListReader>(fOutputs.ProxyColumns());
    RunExecuteEngine(columns.get());
  }
  // Completes the run's process unless it is completed or cancelled.
  void FinishExecute() override { CompleteUnlessEnded(this->GetExecutionContext().get()); }
  // Starts the run's process with total −1 unless CheckStartProgress clears Start.
  void StartRunProgress() {
    bool start = true;
    CheckStartProgress(start);
    if (start)
      if (Ref<IQZProgressTrackerProcess> process = this->GetExecutionContext())
        process->StartProcess(-1);
  }
  // Ends every output's subscriptions and detaches the readers (before the ports go).
  void DisconnectOutputs() noexcept { fOutputs.Disconnect(); }
  void ConnectOutputs() { fOutputs.Connect(this); }

  // Invalidates every output port.
  virtual void InvalidateOutputs() { fOutputs.InvalidateAll(); }
  virtual void DeriveProxyColumn(int32_t output, IQZDeriveProxyColumnInfoBuilder* builder,
                                 IProxyColumnInfoListBuilder* list) {
    DoDeriveProxyColumn(output, builder, list);
  }
  virtual void DoDeriveProxyColumn(int32_t, IQZDeriveProxyColumnInfoBuilder*,
                                   IProxyColumnInfoListBuilder*) {}
  // DoProxyColumnsBorn (the list and the result are not passed on).
  virtual void ProxyColumnsBorn(int32_t output, IQZDeriveProxyColumnInfosBuilder* builder,
                                TQZGenerateProxyMode mode, IProxyColumnInfoListBuilder* /*list*/,
                                bool& /*result*/) {
    DoProxyColumnsBorn(output, builder, mode);
  }
  virtual void DoProxyColumnsBorn(int32_t, IQZDeriveProxyColumnInfosBuilder*,
                                  TQZGenerateProxyMode) {}
  virtual bool GetProxyColumnsBornResult(int32_t, IQZDeriveProxyColumnInfosBuilder*,
                                         TQZGenerateProxyMode) {
    return false;
  }
  virtual void RunExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) {
    ExecuteEngine(columns);
  }
  // The kind's work; here the abstract-method error.
  virtual void ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) { Abstract("ExecuteEngine"); }
  // A TQZDerivedDataSetIndexTokenColumnReader of this engine with the output as first index.
  virtual void GetColumnReader(Ref<IQZValuesReader>& reader, int32_t output, int32_t column,
                               TQZDataType dataType) {
    Ref<TQZDerivedDataSetIndexTokenColumnReader> made =
        Make<TQZDerivedDataSetIndexTokenColumnReader>(static_cast<IDerivedColumnValues*>(this),
                                                      output, column, dataType);
    fOutputs.Readers().Add(made.get());
    reader = Ref<IQZValuesReader>(static_cast<IQZValuesReader*>(made.get()));
  }
  // Detaches the reader from the engine.
  virtual void FinalizeColumnReader(int32_t, int32_t, IQZValuesReader* reader) {
    fOutputs.Readers().Finalize(reader);
  }
  virtual void AdjustRowCount(int32_t output, int64_t& rowCount) = 0;
  virtual void GetActivationRequiredRowCount(int32_t, int64_t&) {}
  // A kind that starts its own progress clears start.
  virtual void CheckStartProgress(bool&) {}

  TQZDerivedOutputs& Outputs() noexcept { return fOutputs; }

 private:
  bool Abstract(const char* name) {
    CreateAbstractError(this, name)->Raise();
    return false;
  }

  // IDerivedColumnValues
  bool ReadBoolean(int32_t output, int64_t row, int32_t column, bool& value) final {
    return GetValueAsBoolean(output, row, column, value);
  }
  bool ReadDateTime(int32_t output, int64_t row, int32_t column, double& value) final {
    return GetValueAsDateTime(output, row, column, value);
  }
  bool ReadFloat(int32_t output, int64_t row, int32_t column, double& value) final {
    return GetValueAsFloat(output, row, column, value);
  }
  bool ReadInteger(int32_t output, int64_t row, int32_t column, int64_t& value) final {
    return GetValueAsInteger(output, row, column, value);
  }
  bool ReadString(int32_t output, int64_t row, int32_t column, std::string& value) final {
    return GetValueAsString(output, row, column, value);
  }
  Variant ReadVariant(int32_t output, int64_t row, int32_t column) final {
    return GetValueAsVariant(output, row, column);
  }
  bool ReadIsNull(int32_t output, int64_t row, int32_t column) final {
    return IsValueNull(output, row, column);
  }
  int64_t ReadFloatBlock(int32_t output, int32_t column, int64_t start, TQZFloatBatch values,
                         TQZNullsBatch nulls) final {
    return ReadFloatValues(output, column, start, values, nulls);
  }
  int64_t ReadIntegerBlock(int32_t output, int32_t column, int64_t start, TQZIntegerBatch values,
                           TQZNullsBatch nulls) final {
    return ReadIntegerValues(output, column, start, values, nulls);
  }
  int64_t ReadStringBlock(int32_t output, int32_t column, int64_t start, TQZStringBatch values,
                          TQZNullsBatch nulls, TQZStringBatchStore& store) final {
    return ReadStringValues(output, column, start, values, nulls, store);
  }

  // IDerivedOutputEvents
  void OutputGetColumnReader(int32_t output, Ref<IQZValuesReader>& reader, int32_t column,
                             TQZDataType dataType) final {
    GetColumnReader(reader, output, column, dataType);
  }
  void OutputFinalizeColumnReader(int32_t output, int32_t column, IQZValuesReader* reader) final {
    FinalizeColumnReader(output, column, reader);
  }
  void OutputAdjustRowCount(int32_t output, int64_t& rowCount) final {
    AdjustRowCount(output, rowCount);
  }
  void OutputGetActivationRequiredRowCount(int32_t output, int64_t& rowCount) final {
    GetActivationRequiredRowCount(output, rowCount);
  }
  void OutputDeriveProxyColumn(int32_t output, IQZDeriveProxyColumnInfoBuilder* builder) final {
    DeriveProxyColumn(output, builder, fOutputs.FirstBuilder());
  }
  void OutputProxyColumnsBorn(int32_t output, IQZDeriveProxyColumnInfosBuilder* builder,
                              TQZGenerateProxyMode mode, bool& result) final {
    result = GetProxyColumnsBornResult(output, builder, mode);
    ProxyColumnsBorn(output, builder, mode, fOutputs.FirstBuilder(), result);
  }
  void OutputBeforeBuildColumnInfos(int32_t) final { fOutputs.BeforeBuild(); }
  void OutputAfterBuildColumnInfos(int32_t) final { fOutputs.AfterBuild(); }

  TQZOutputLayout fLayout;
  TQZDerivedOutputs fOutputs;
};

}  // namespace qz
