// The union node ("Union") and the enrichment node ("Enrich Data"): a main table
// ("MainDataSource") and any number of joined tables ("JoinedDataSource", "JoinedDataSource_2",
// …), whose columns the list links of the column multi-links (nodes/transform/join/
// column_multi_links.h) merge into one output column each; a column in no link is an output
// column of its own. The links follow their tables by the ports' GUIDs when ports are added,
// removed or reordered.
//
// Output columns: one per merged link (named after its first column in port order), then the
// unlinked columns in port and column order; a joined table's columns are prefixed under
// UsePrefixes. Names that coincide go through the derived table's rule (x, x_1).
//
// Union: the rows of every active input one after another, in port order; a cell of a linked
// column reads the link's column of the row's table, an unlinked column is null outside its
// table. Enrich: every main row once per combination of the rows of each keyed joined table
// that match its key (nulls when none; the first joined table varies slowest), the joined tables
// indexed on the process pool with the join's key rules (nodes/transform/join/join_engine.h).
//
// Nothing is copied: a cell is read from its input through the run's row ranges (union) or
// 64-bit row maps (enrich; none when every main row gives one output row: output row r is then
// main row r, and each guide's row the one row of the group main row r falls in). Threads: the run
// builds them on the engine's thread; the output reads through them from any thread, and an
// input's close waits for the reads under way (nodes/transform/join/input_reads.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "model/engines/dataset_engines_intf_forward.h"
#include "model/engines/multi_input_dataset_engine.h"
#include "nodes/transform/join/column_multi_links.h"
#include "nodes/transform/join/input_reads.h"
#include "nodes/transform/join/join_engine.h"
#include "nodes/transform/union_intf.h"
#include "nodes/transform/union_intf_forward.h"
#include "nodes/transform/usage_plug.h"

namespace qz {

inline constexpr std::string_view kUnionCaption = "Union";
inline constexpr std::string_view kEnrichCaption = "Enrich Data";
inline constexpr TQZMessage<0> SEnrichLinkWithoutMain =
    "Link must contain a field from the main table";
inline constexpr TQZMessage<1> SEnrichIndexing = "Joined table %d indexing";

// What the union and the enrichment share: the links, the prefixes, the output columns, the
// inputs' column settings (a linked column is used, the others unspecified) and the cells,
// which a kind locates (Locate).
class TQZCustomUnionDataEngine : public TQZDataSourceMultiInputModelComponentEngine {
  QZ_CLASS(TQZCustomUnionDataEngine, TQZDataSourceMultiInputModelComponentEngine)

 public:
  TQZCustomUnionDataEngine(IQZModelComponentEngineVendor* vendor, std::string_view prefix);

  static int32_t GetDefaultInputCount() { return 2; }
  // "MainDataSource", "JoinedDataSource", then "JoinedDataSource_<index>".
  static std::string GetInputPortName(int32_t index);
  // "Main table", "Joined table", then "Joined table <index>".
  static std::string GetInputPortCaption(int32_t index);

  TQZColumnsMultiLinks* Links() const noexcept { return fLinks; }
  // The columns of input index (nil without it).
  Ref<IQZColumnInfos> InputColumns(int32_t index);
  int32_t JoinedCount() { return std::max(InputDataSourceCount() - 1, 0); }
  bool GetUsePrefixes();
  void SetUsePrefixes(bool value);
  std::string GetNamePrefix();
  // Not an identifier: the property error ""%s" name prefix is not a valid identifier".
  void SetNamePrefix(const std::string& value);
  std::string GetDisplayNamePrefix();
  void SetDisplayNamePrefix(const std::string& value);
  void LoadLinks(IQZConfigReaderElement* parent);
  void SaveLinks(IQZConfigWriterElement* parent);

  // IQZCustomUnionDataEngine's answers, which each kind's forwarding mixin gives
  // (TQZForwards<IQZCustomUnionDataEngine>).
  Ref<IQZColumnsMultiLinksEx> get_Links() {
    return fLinks ? Ref<IQZColumnsMultiLinksEx>(static_cast<IQZColumnsMultiLinksEx*>(fLinks))
                  : nullptr;
  }
  Ref<IQZColumnInfos> get_MainColumnsInfo() { return InputColumns(0); }
  Ref<IQZColumnInfos> JoinedColumnInfos(int32_t index) {
    return index < 0 ? nullptr : InputColumns(index + 1);
  }
  int32_t get_JoinedCount() { return JoinedCount(); }
  bool get_UsePrefixes() { return GetUsePrefixes(); }
  std::string get_ColumnNamePrefix() { return GetNamePrefix(); }
  std::string get_ColumnDisplayNamePrefix() { return GetDisplayNamePrefix(); }
  void set_ColumnNamePrefix(std::string_view value) { SetNamePrefix(std::string(value)); }
  void set_ColumnDisplayNamePrefix(std::string_view value) {
    SetDisplayNamePrefix(std::string(value));
  }
  void set_UsePrefixes(bool value) { SetUsePrefixes(value); }

  // The column settings of the inputs (usage_plug.h).
  TQZUsageType ColumnUsageOf(IQZTuneColumnDef* def);
  Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind();

  // The output's cells.
  bool GetValueAsBoolean(int64_t row, int32_t token, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t token, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t token, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t token, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t token, std::string& value) override;
  Variant GetValueAsVariant(int64_t row, int32_t token) override;
  bool IsValueNull(int64_t row, int32_t token) override;

 protected:
  // The output columns: LinkCount linked ones (LinkRows[b][t]: table t's column of link b, -1
  // for none), then the unlinked ones (Unlinked[u]: table and column).
  struct TColumns {
    int32_t LinkCount = 0;
    TQZLinkRows LinkRows;
    std::vector<std::pair<int32_t, int32_t>> Unlinked;
  };
  // The output's columns and the kind's result of the last run, asked with the state lock held
  // (shared, for a block read's whole block); false without either.
  bool StateLocked(const TColumns*& columns, const void*& result) const noexcept;
  // The cell's source, row and column for the output's columns and the kind's result (not
  // nil); false for a null cell.
  virtual bool Locate(const TColumns& columns, const void* result, int64_t row, int32_t token,
                      IQZDataSource*& source, int64_t& sourceRow, int32_t& column) = 0;

  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder* list) override;
  // The added joined tables are named by their place (nodes/transform/table_sockets.h).
  void NameInputSockets(IQZModelInputSocketItems* sockets) override;
  // The inherited step, then the links follow the ports (their count, by GUID) and the
  // linked-column cache is dropped.
  void InputPortsSynced() override;
  void DoDispose() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // The lock of the output's columns and the kind's result (nodes/transform/join/input_reads.h):
  // exclusive to change them and while an input closes, shared to read through them (the cells
  // from any number of threads at once, a block read for its whole block).
  TQZReadMostlyLock& StateLock() noexcept { return fInputReads.Lock(); }
  // change() of the output's columns under the exclusive state lock: it waits for the reads in
  // progress (each under the shared lock).
  template <class F>
  void ChangeState(F&& change) {
    fInputReads.Change(std::forward<F>(change));
  }
  // Raises "Data set is not in the opened state" unless source (an input of the result) and the
  // table it reads are open; with the state lock held shared, before a read of its cells.
  void CheckInputOpen(IQZDataSource* source) { fInputReads.CheckOpen(source, this); }
  // change() of the kind's result to one whose cells the inputs sources give; change answers
  // the new result (nil for none).
  template <class F>
  void ChangeResult(const std::vector<Ref<IQZDataSource>>& sources, F&& change) {
    fInputReads.Change(sources, [&] { fKindResult = change(); });
  }

 private:
  // read(source, sourceRow, column) for the cell's source in the columns and result given
  // (nil: a null cell) once the source is found open (the state lock held shared); false for a
  // null cell.
  template <class Read>
  bool CellIn(const TColumns* columns, const void* result, int64_t row, int32_t token, Read&& read);
  // read(source, sourceRow, column) for the cell's source under the shared state lock (no
  // copy of the state a cell); false for a null cell.
  template <class Read>
  bool WithCell(int64_t row, int32_t token, Read&& read);
  void DropLinkedIDs();
  void LinksChanged();
  std::vector<std::vector<int32_t>> LinkedColumnIDs();

  std::mutex fLock;  // the settings and the linked-column cache
  TQZInputReads fInputReads;
  TQZColumnsMultiLinks* fLinks = nullptr;  // contained
  bool fUsePrefixes = false;
  std::string fNamePrefix;
  std::string fDisplayNamePrefix;
  std::shared_ptr<const TColumns> fColumns;
  const void* fKindResult = nullptr;  // the kind's result (ChangeResult)
  std::shared_ptr<const std::vector<std::vector<int32_t>>> fLinkedIDs;
  std::atomic<TQZUsageColumnsPlug<TQZCustomUnionDataEngine>*> fPlug{nullptr};
};

class TQZUnionDataEngine
    : public TQZImplementsForwarding<TQZCustomUnionDataEngine,
                                     TQZForwards<IQZCustomUnionDataEngine>, IQZUnionDataEngine> {
  QZ_CLASS(TQZUnionDataEngine, TQZCustomUnionDataEngine)
  QZ_PUBLISHED(TQZUnionDataEngine)

 public:
  explicit TQZUnionDataEngine(IQZModelComponentEngineVendor* vendor = nullptr)
      : TQZForward(vendor, "Union") {}

  // The input of output row r (-1 outside the rows), by a scan of at most 10 inputs, else by a
  // binary search of the inputs' row ends; ends[i] is the last output row of input i.
  static int32_t InputOfRow(const std::vector<int64_t>& ends, int64_t r);

  // Blocks of an output column: the rows of each input's range read as one batch of that
  // input's column (core/values/batch_read.h), the cells of an input without the column null;
  // the values are the cell reads'. A String block's views point into the inputs' texts: each
  // valid while the input it came from stays open.
  int64_t ReadFloatValues(int32_t token, int64_t start, TQZFloatBatch values,
                          TQZNullsBatch nulls) override;
  int64_t ReadIntegerValues(int32_t token, int64_t start, TQZIntegerBatch values,
                            TQZNullsBatch nulls) override;
  int64_t ReadStringValues(int32_t token, int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                           TQZStringBatchStore& store) override;

 protected:
  bool Locate(const TColumns& columns, const void* result, int64_t row, int32_t token,
              IQZDataSource*& source, int64_t& sourceRow, int32_t& column) override;
  // "No active inputs" when no input is active; the row count error beyond int64.
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;

 private:
  struct TResult {
    std::vector<int64_t> Ends;
    std::vector<Ref<IQZDataSource>> Sources;
  };
  // The block read of ReadFloatValues etc.: readRange(reader, first, values, nulls) reads a
  // batch of one input's column, readCell(source, row, column, value) one cell (false for a
  // null) where the input gives no column reader.
  template <class T, class ReadRange, class ReadCell>
  int64_t ReadBlock(int32_t token, int64_t start, std::span<T> values, TQZNullsBatch nulls,
                    T nullValue, ReadRange&& readRange, ReadCell&& readCell);
  std::shared_ptr<const TResult> fResult;
};

class TQZEnrichDataEngine
    : public TQZImplementsForwarding<TQZCustomUnionDataEngine,
                                     TQZForwards<IQZCustomUnionDataEngine>, IQZEnrichDataEngine> {
  QZ_CLASS(TQZEnrichDataEngine, TQZCustomUnionDataEngine)
  QZ_PUBLISHED(TQZEnrichDataEngine)

 public:
  explicit TQZEnrichDataEngine(IQZModelComponentEngineVendor* vendor = nullptr)
      : TQZForward(vendor, "Enrich") {}
  // The inherited checks, then every link names a main-table column.
  void Verify() override;

  // Blocks of an output column: the block's source rows (the rows map of the column's input)
  // gathered from one batch of that input's column where they lie close together
  // (nodes/transform/join/join_engine.h), a column of a table without keys null; the values
  // are the cell reads'. A String block's views are the union's: valid while the input each
  // came from stays open.
  int64_t ReadFloatValues(int32_t token, int64_t start, TQZFloatBatch values,
                          TQZNullsBatch nulls) override;
  int64_t ReadIntegerValues(int32_t token, int64_t start, TQZIntegerBatch values,
                            TQZNullsBatch nulls) override;
  int64_t ReadStringValues(int32_t token, int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                           TQZStringBatchStore& store) override;

 protected:
  bool Locate(const TColumns& columns, const void* result, int64_t row, int32_t token,
              IQZDataSource*& source, int64_t& sourceRow, int32_t& column) override;
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;

 private:
  void CheckLinks();
  struct TResult {
    int64_t Rows = 0;
    // Per input; empty for a joined one without keys, and for every input when MainDirect.
    std::vector<TQZJoinRowMap> Maps;
    std::vector<uint8_t> Mapped;
    std::vector<Ref<IQZDataSource>> Sources;
    // Output row r is main row r; a keyed joined input's row is FirstRows[t][g] for the group g
    // = Partners[t][r] of main row r (-1: none), the one row of g.
    bool MainDirect = false;
    std::vector<std::vector<int32_t, TQZUninitializedAllocator<int32_t>>> Partners;
    std::vector<std::vector<int64_t>> FirstRows;
    // The row of input t behind output row r (0 <= r < Rows) of a mapped input; -1 for none.
    int64_t SourceRow(size_t t, int64_t r) const noexcept {
      if (!MainDirect) return Maps[t][static_cast<size_t>(r)];
      if (t == 0) return r;
      const int32_t g = Partners[t][static_cast<size_t>(r)];
      return g < 0 ? -1 : FirstRows[t][static_cast<size_t>(g)];
    }
  };
  // The input and column of output column token (false for a column of a table without keys).
  static bool ColumnOfToken(const TColumns& columns, const TResult& result, int32_t token,
                            size_t& table, int32_t& column);
  // The block read of ReadFloatValues etc.: readRange(reader, first, values, nulls) reads a
  // batch of consecutive rows of the column (the main table's when output row r is main row r),
  // readRows(rows, reader) gathers the source rows from a reader of the column, readCells()
  // reads the block cell by cell where the input gives no column reader.
  template <class T, class ReadRange, class ReadRows, class ReadCells>
  int64_t ReadBlock(int32_t token, int64_t start, std::span<T> values, TQZNullsBatch nulls,
                    T nullValue, ReadRange&& readRange, ReadRows&& readRows, ReadCells&& readCells);
  std::shared_ptr<const TResult> fResult;
};

// The vendors: palette group Transformation, the main and the joined table (multiple, each a
// column-settings coupler), the output's links passed on from the main table.
template <Interface Intf, class Engine, bool AllowInactive>
class TQZCustomUnionDataEngineVendorOf
    : public TQZMultiInputDataSourceEngineVendorOf<Intf, Engine> {
 public:
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZReformModelComponentVendorGroup>());
  }
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override {
    return UnspecifiedOrUsedColumnDefsVendor();
  }

 protected:
  void SetupInputSocketDef(IQZTuneDataSourceSocketDefBuilder* def, int32_t index) override {
    TQZMultiInputDataSourceEngineVendorOf<Intf, Engine>::SetupInputSocketDef(def, index);
    if (AllowInactive) def->set_AllowInactiveInput(true);
    if (index >= 1) def->set_Multiple(true);
  }
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override {
    TQZMultiInputDataSourceEngineVendorOf<Intf, Engine>::BuildDefinitions(inputs, outputs, couplers,
                                                                          socketCouplers);
    if (!inputs || !couplers) return;
    for (int32_t i = 0; i < 2; ++i) {
      Ref<IQZModelInputSocketDefItem> item =
          inputs->FindInputSocketDefItemByName(Engine::GetInputPortName(i));
      if (Ref<IQZModelSocketDef> def = item ? item->get_SocketDef() : nullptr)
        this->AddColumnDefsCouplerDef(couplers, def.get());
    }
  }
  // The output follows the main table ("MainDataSource").
  void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                              IQZModelInputSocketDefItems* inputs,
                              IQZModelOutputSocketDef* output) override {
    this->AddSocketCouplerDef(couplers, inputs, Engine::GetInputPortName(0), output);
  }
};

// The union activates its components (IQZModelComponentEngineActivateMetadata answers True);
// the enrichment, whose inputs must all be active, does not implement the question.
class TQZUnionDataEngineVendor
    : public TQZImplements<
          TQZCustomUnionDataEngineVendorOf<IQZUnionDataEngineVendor, TQZUnionDataEngine, true>,
          IQZModelComponentEngineActivateMetadata> {
  QZ_CLASS(TQZUnionDataEngineVendor, TQZDataSourceMultiInputModelComponentEngineVendor)

 public:
  bool QueryActivateFlag() override { return true; }
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZUnionDataEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZUnionDataComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kUnionCaption); }
  std::string GetDescription() override { return "Union of several data sets"; }
};

class TQZEnrichDataEngineVendor
    : public TQZCustomUnionDataEngineVendorOf<IQZEnrichDataEngineVendor, TQZEnrichDataEngine,
                                              false> {
  QZ_CLASS(TQZEnrichDataEngineVendor, TQZDataSourceMultiInputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZEnrichDataEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZEnrichDataComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kEnrichCaption); }
  std::string GetDescription() override { return "Enrich data using guides"; }
};

void RegisterUnionNodes();
void FinalizeUnionNodes() noexcept;

}  // namespace qz
