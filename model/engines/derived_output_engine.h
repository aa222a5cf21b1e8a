// The output machinery the table engine bases with one derived output share (the single-input
// base and the multi-input one, which differ in their inputs): the typed value operations of
// the computed columns, the readers handed out, the proxy-column hooks and the run's Execute.
// Base is the engine base the machinery sits on; the concrete base connects its output link
// to OutputEvents(), supplies AdjustRowCount and calls ReleaseDerivedOutput when it is
// disposed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "model/engines/dataset_engine_ports.h"
#include "model/engines/derived_column_readers.h"
#include "model/engines/derived_outputs.h"

namespace qz {

template <class Base>
class TQZDerivedOutputEngineOf : public Base,
                                 private IDerivedColumnValues,
                                 private IDerivedOutputEvents {
 public:
  using Base::Base;

  // The proxy columns the output built last.
  const std::vector<Ref<IQZProxyColumnInfoCookie>>& ProxyColumns() const noexcept {
    return fProxyColumns;
  }
  // The readers handed out and not yet finalised.
  size_t LiveReaderCount() { return fReaders.Count(); }

  // ----- The typed value operations of the computed columns (row, column token) -----
  // The six reads and IsValueNull raise "Abstract method calling <class>.<name>" unless a kind
  // supplies them; GetValueAsString clears value first.
  virtual bool GetValueAsBoolean(int64_t, int32_t, bool&) { return Abstract("GetValueAsBoolean"); }
  virtual bool GetValueAsDateTime(int64_t, int32_t, double&) {
    return Abstract("GetValueAsDateTime");
  }
  virtual bool GetValueAsFloat(int64_t, int32_t, double&) { return Abstract("GetValueAsFloat"); }
  virtual bool GetValueAsInteger(int64_t, int32_t, int64_t&) {
    return Abstract("GetValueAsInteger");
  }
  virtual bool GetValueAsString(int64_t, int32_t, std::string& value) {
    value.clear();
    return Abstract("GetValueAsString");
  }
  virtual Variant GetValueAsVariant(int64_t, int32_t) {
    Abstract("GetValueAsVariant");
    return Variant();
  }
  virtual bool IsValueNull(int64_t, int32_t) {
    Abstract("IsValueNull");
    return true;
  }
  // Block reads of a computed column (core/values/batch_read.h): cell by cell through the
  // typed reads here; a kind may read a block at once, with the same results.
  virtual int64_t ReadFloatValues(int32_t column, int64_t start, TQZFloatBatch values,
                                  TQZNullsBatch nulls) {
    return ReadFloatCells(*this, 0, column, start, values, nulls);
  }
  virtual int64_t ReadIntegerValues(int32_t column, int64_t start, TQZIntegerBatch values,
                                    TQZNullsBatch nulls) {
    return ReadIntegerCells(*this, 0, column, start, values, nulls);
  }
  virtual int64_t ReadStringValues(int32_t column, int64_t start, TQZStringBatch values,
                                   TQZNullsBatch nulls, TQZStringBatchStore& store) {
    return ReadStringCells(*this, 0, column, start, values, nulls, store);
  }

 protected:
  // RunExecuteEngine over a reader of the proxy columns.
  void Execute() override {
    Ref<TQZDerivedProxyColumnInfoListReader> columns =
        Make<TQZDerivedProxyColumnInfoListReader>(fProxyColumns);
    RunExecuteEngine(columns.get());
  }

  // One input column taken over by the output: DoDeriveProxyColumn.
  virtual void DeriveProxyColumn(IQZDeriveProxyColumnInfoBuilder* builder,
                                 IProxyColumnInfoListBuilder* list) {
    DoDeriveProxyColumn(builder, list);
  }
  virtual void DoDeriveProxyColumn(IQZDeriveProxyColumnInfoBuilder* /*builder*/,
                                   IProxyColumnInfoListBuilder* /*list*/) {}
  // The whole column set (result starts as GetProxyColumnsBornResult): AddProxyColumns.
  virtual void ProxyColumnsBorn(IQZDeriveProxyColumnInfosBuilder* builder,
                                TQZGenerateProxyMode /*mode*/, IProxyColumnInfoListBuilder* list,
                                bool& /*result*/) {
    AddProxyColumns(builder, list);
  }
  // DoAddProxyColumns.
  virtual void AddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                               IProxyColumnInfoListBuilder* list) {
    DoAddProxyColumns(builder, list);
  }
  virtual void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* /*builder*/,
                                 IProxyColumnInfoListBuilder* /*list*/) {}
  virtual bool GetProxyColumnsBornResult() { return false; }
  // ExecuteEngine.
  virtual void RunExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) {
    ExecuteEngine(columns);
  }
  // The kind's work; here the abstract-method error.
  virtual void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* /*columns*/) {
    Abstract("ExecuteEngine");
  }
  // A TQZDerivedDataSetTokenColumnReader of this engine for the column.
  virtual void GetColumnReader(Ref<IQZValuesReader>& reader, int32_t column, TQZDataType dataType) {
    Ref<TQZDerivedDataSetTokenColumnReader> made = Make<TQZDerivedDataSetTokenColumnReader>(
        static_cast<IDerivedColumnValues*>(this), column, dataType);
    fReaders.Add(made.get());
    reader = Ref<IQZValuesReader>(static_cast<IQZValuesReader*>(made.get()));
  }
  // Detaches the reader from the engine.
  virtual void FinalizeColumnReader(int32_t /*column*/, IQZValuesReader* reader) {
    fReaders.Finalize(reader);
  }
  virtual void AdjustRowCount(int64_t& rowCount) = 0;
  virtual void GetActivationRequiredRowCount(int64_t& /*rowCount*/) {}

  // What the output link reports to.
  IDerivedOutputEvents* OutputEvents() noexcept { return this; }
  // Detaches the readers and drops the list builder and the proxy columns (disposal).
  void ReleaseDerivedOutput() noexcept {
    fReaders.DetachAll();
    fListBuilder = nullptr;
    fProxyColumns.clear();
  }

 private:
  bool Abstract(const char* name) {
    CreateAbstractError(this, name)->Raise();
    return false;
  }

  // IDerivedColumnValues (output 0)
  bool ReadBoolean(int32_t, int64_t row, int32_t column, bool& value) final {
    return GetValueAsBoolean(row, column, value);
  }
  bool ReadDateTime(int32_t, int64_t row, int32_t column, double& value) final {
    return GetValueAsDateTime(row, column, value);
  }
  bool ReadFloat(int32_t, int64_t row, int32_t column, double& value) final {
    return GetValueAsFloat(row, column, value);
  }
  bool ReadInteger(int32_t, int64_t row, int32_t column, int64_t& value) final {
    return GetValueAsInteger(row, column, value);
  }
  bool ReadString(int32_t, int64_t row, int32_t column, std::string& value) final {
    return GetValueAsString(row, column, value);
  }
  Variant ReadVariant(int32_t, int64_t row, int32_t column) final {
    return GetValueAsVariant(row, column);
  }
  bool ReadIsNull(int32_t, int64_t row, int32_t column) final { return IsValueNull(row, column); }
  int64_t ReadFloatBlock(int32_t, int32_t column, int64_t start, TQZFloatBatch values,
                         TQZNullsBatch nulls) final {
    return ReadFloatValues(column, start, values, nulls);
  }
  int64_t ReadIntegerBlock(int32_t, int32_t column, int64_t start, TQZIntegerBatch values,
                           TQZNullsBatch nulls) final {
    return ReadIntegerValues(column, start, values, nulls);
  }
  int64_t ReadStringBlock(int32_t, int32_t column, int64_t start, TQZStringBatch values,
                          TQZNullsBatch nulls, TQZStringBatchStore& store) final {
    return ReadStringValues(column, start, values, nulls, store);
  }

  // IDerivedOutputEvents
  void OutputGetColumnReader(int32_t, Ref<IQZValuesReader>& reader, int32_t column,
                             TQZDataType dataType) final {
    GetColumnReader(reader, column, dataType);
  }
  void OutputFinalizeColumnReader(int32_t, int32_t column, IQZValuesReader* reader) final {
    FinalizeColumnReader(column, reader);
  }
  void OutputAdjustRowCount(int32_t, int64_t& rowCount) final { AdjustRowCount(rowCount); }
  void OutputGetActivationRequiredRowCount(int32_t, int64_t& rowCount) final {
    GetActivationRequiredRowCount(rowCount);
  }
  void OutputDeriveProxyColumn(int32_t, IQZDeriveProxyColumnInfoBuilder* builder) final {
    DeriveProxyColumn(builder, fListBuilder.get());
  }
  void OutputProxyColumnsBorn(int32_t, IQZDeriveProxyColumnInfosBuilder* builder,
                              TQZGenerateProxyMode mode, bool& result) final {
    result = GetProxyColumnsBornResult();
    ProxyColumnsBorn(builder, mode, fListBuilder.get(), result);
  }
  void OutputBeforeBuildColumnInfos(int32_t) final {
    fListBuilder = Make<TQZProxyColumnInfoListBuilder>();
  }
  void OutputAfterBuildColumnInfos(int32_t) final {
    if (fListBuilder) fProxyColumns = fListBuilder->Cookies();
    fListBuilder = nullptr;
  }

  std::vector<Ref<IQZProxyColumnInfoCookie>> fProxyColumns;
  Ref<TQZProxyColumnInfoListBuilder> fListBuilder;
  TQZDerivedColumnReaderList fReaders;
};

}  // namespace qz
