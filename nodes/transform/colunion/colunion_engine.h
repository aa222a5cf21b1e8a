// The column union node ("Column Union"): a main table ("MainDataSource"), any number of
// joined tables ("JoinedDataSource") and of joined variables inputs ("JoinedVariables") glued
// side by side; row r of the output is row r of every input, a variables input a table of one
// row. The output's row count is the shortest input's, the longest's or a chosen input's
// (TailsAlignType, TailsAlignToDataSource); a shorter input's missing rows are null, its rows
// again from the start or its last row again (RowsPaddingType).
//
// Output columns: every column of each table input in port order, then one per variable of
// each variables input; names that coincide go through the derived table's rule (x, x_1).
// Nothing is copied: a cell is read from its input. Threads: the run builds its state on the
// engine's thread; the output reads through it from any thread, and a table input's close waits
// for the reads under way (nodes/transform/join/input_reads.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/engines/dataset_engines_intf_forward.h"
#include "model/engines/multi_input_dataset_engine.h"
#include "nodes/transform/colunion_intf.h"
#include "nodes/transform/join/input_reads.h"
#include "nodes/transform/union/union_engine.h"

namespace qz {

inline constexpr std::string_view kColUnionCaption = "Column Union";
inline constexpr TQZMessage<0> SColUnionNoDataSource = "No data source for appending";
inline constexpr TQZMessage<0> SColUnionNoActiveInputs = "No active inputs";

class TQZColUnionDataEngine : public TQZImplementsForwarding<
                                  TQZDataSourceVariablesMultiInputModelComponentEngine,
                                  TQZForwards<IQZDataSourceVariablesMultiInputModelComponentEngine>,
                                  IQZColUnionDataEngine> {
  QZ_CLASS(TQZColUnionDataEngine, TQZDataSourceVariablesMultiInputModelComponentEngine)
  QZ_PUBLISHED(TQZColUnionDataEngine)

 public:
  explicit TQZColUnionDataEngine(IQZModelComponentEngineVendor* vendor = nullptr)
      : TQZForward(vendor) {}
  // "No data source for appending" when a chosen input is named by no port.
  void Verify() override;

  static int32_t GetDefaultInputCount() { return 2; }
  // The union's names and captions: "MainDataSource", "JoinedDataSource", then an added table
  // "JoinedDataSource_<index>" ("Main table", "Joined table", "Joined table <index>").
  static std::string GetInputPortName(int32_t index) {
    return TQZCustomUnionDataEngine::GetInputPortName(index);
  }
  static std::string GetInputPortCaption(int32_t index) {
    return TQZCustomUnionDataEngine::GetInputPortCaption(index);
  }
  static std::string GetVariablesPortName(int32_t index) {
    return index == 0 ? "JoinedVariables" : "JoinedVariables_" + std::to_string(index + 1);
  }
  static std::string GetVariablesPortCaption(int32_t index) {
    return index == 0 ? "Joined variables" : "Joined variables " + std::to_string(index + 1);
  }

  // IQZColUnionDataEngine
  int32_t get_JoinedCount() override;
  std::string get_MainDisplayName() override { return PortDisplayName(0); }
  std::string JoinedDisplayNames(int32_t Index) override { return PortDisplayName(Index + 1); }
  TQZColUnionDataTailsAlignType get_TailsAlignType() override;
  void set_TailsAlignType(TQZColUnionDataTailsAlignType Value) override;
  TGUID get_TailsAlignToDataSource() override;
  void set_TailsAlignToDataSource(const TGUID& Value) override;
  TQZColUnionRowsPaddingType get_RowsPaddingType() override;
  void set_RowsPaddingType(TQZColUnionRowsPaddingType Value) override;
  int32_t InputPortsIndexOf(const TGUID& Guid) override;

  // The output's cells.
  bool GetValueAsBoolean(int64_t row, int32_t token, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t token, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t token, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t token, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t token, std::string& value) override;
  Variant GetValueAsVariant(int64_t row, int32_t token) override;
  bool IsValueNull(int64_t row, int32_t token) override;

  // The source row of output row for an input of rows rows (-1: a null cell).
  static int64_t SourceRow(int64_t row, int64_t outputRows, int64_t rows,
                           TQZColUnionRowsPaddingType padding);

 protected:
  // The added inputs are named by their place (nodes/transform/table_sockets.h).
  void NameInputSockets(IQZModelInputSocketItems* sockets) override;
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder* list) override;
  // "No active inputs" when no input is active.
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;

 private:
  std::string PortDisplayName(int32_t index);
  TGUID TablePortGuid(int32_t index);
  TGUID VariablesPortGuid(int32_t index);
  // An output column: table input Source's column Column, or (Source < 0) variables input
  // ~Source's variable Column.
  struct TColumn {
    int32_t Source = 0;
    int32_t Column = 0;
  };
  struct TResult {
    int64_t Rows = 0;
    TQZColUnionRowsPaddingType Padding = rptNone;
    std::vector<Ref<IQZDataSource>> Tables;
    std::vector<int64_t> TableRows;
    std::vector<int64_t> VariablesRows;
    std::vector<Ref<IQZVariable>> Variables;  // per output column from a variable
  };
  // The cell's table (found open) and row, or its variable, asked with the inputs' read lock
  // held shared (nodes/transform/join/input_reads.h); false for a null cell.
  bool Locate(int64_t row, int32_t token, IQZDataSource*& source, int64_t& sourceRow,
              int32_t& column, Ref<IQZVariable>& variable);

  std::mutex fLock;
  TQZColUnionDataTailsAlignType fTailsAlignType = atExtendToLongest;
  TGUID fTailsAlignToDataSource{};
  TQZColUnionRowsPaddingType fRowsPaddingType = rptNone;
  // fColumns and fResult: changed under fLock and the inputs' read lock held exclusively, read
  // under either.
  std::shared_ptr<const std::vector<TColumn>> fColumns;
  std::shared_ptr<const TResult> fResult;
  TQZInputReads fInputReads;
};

class TQZColUnionDataEngineVendor
    : public TQZImplements<TQZVariablesMultiInputDataSourceEngineVendorOf<
                               IQZColUnionDataEngineVendor, TQZColUnionDataEngine>,
                           IQZModelComponentEngineActivateMetadata> {
  QZ_CLASS(TQZColUnionDataEngineVendor, TQZDataSourceVariablesMultiInputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZColUnionDataEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZColUnionDataComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kColUnionCaption); }
  std::string GetDescription() override { return "Combine several data sets by vertical gluing"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override;
  Ref<IQZTuneVariablesVendor> GetVariablesVendor() override;
  bool QueryActivateFlag() override { return true; }

 protected:
  void SetupInputSocketDef(IQZTuneDataSourceSocketDefBuilder* def, int32_t index) override;
  void SetupVariablesSocketDef(IQZTuneVariablesSocketDefBuilder* def, int32_t index) override;
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // The output follows the main table ("MainDataSource").
  void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                              IQZModelInputSocketDefItems* inputs,
                              IQZModelOutputSocketDef* output) override;
};

void RegisterColUnionNode();
void FinalizeColUnionNode() noexcept;

}  // namespace qz
