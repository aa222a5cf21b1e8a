// The join node ("Join"): two input tables, the main table ("MainDataSource") and the joined
// table ("JoinedDataSource"), combined by the key columns that pair links name (inner, left,
// right and full join, and the difference: the main rows without a partner).
//
// Nothing is copied: the output is a view of two 64-bit row maps (output row -> main row and
// -> joined row, -1 for none) or of none at all (the direct mode: output row = input row; the
// cross product of a join without links: main row r div J, joined row r mod J) and a column map
// (output column -> table and column). Every cell is read from its input.
//
// Keys: each pair compares as its key type (TQZColumnsMultiLinks::GetLinkPairsWithTypes); a null
// equals a null and no value; strings compare by their bytes; Floats exactly, -0.0 equal to 0.0
// and every NaN to every NaN (core's total order). Each table is indexed by a hash of its key
// tuples on the process pool (one task per table); rows of one key form a group. The output order
// depends on row order only: the driver's rows ascending, each with its partner group's rows
// ascending; the full join's unmatched joined rows follow in joined order.
//
// Threads: the run builds the maps on the engine's thread (the two indexing tasks read only their
// own input); the output reads them while the run's result lives, from any thread, and an input's
// close waits for the reads under way (input_reads.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/engines/dataset_engines_intf_forward.h"
#include "model/engines/multi_input_dataset_engine.h"
#include "nodes/transform/join/column_multi_links.h"
#include "nodes/transform/join/input_reads.h"
#include "nodes/transform/join_intf.h"
#include "nodes/transform/usage_plug.h"

namespace qz {

inline constexpr std::string_view kJoinCaption = "Join";
inline constexpr TQZMessage<1> SInvalidNamePrefix = "\"%s\" name prefix is not a valid identifier";
inline constexpr TQZMessage<1> SJoinRowCountExceeded =
    "Row count of the result data set exceeded maximum value %d";
inline constexpr TQZMessage<3> SJoinLinkOneSided =
    "Link %d (\"%s\" - \"%s\") must name a column of both the main and the joined table";

// An ASCII letter or underscore, then letters, digits and underscores (the name prefixes).
bool IsNamePrefixIdentifier(std::string_view s);
// Appends one cell's key bytes in the key type: equal keys (a null and no value alike, -0.0 and
// 0.0, every NaN) give equal bytes, strings compare by their bytes.
void PutJoinKeyCell(std::string& key, IQZDataSource* source, int64_t row, int32_t column,
                    TQZDataType type);
// a + b and a * b of row counts; an overflow raises the row count error for sender.
int64_t CheckedAdd(int64_t a, int64_t b, const TQZObject* sender);
int64_t CheckedMul(int64_t a, int64_t b, const TQZObject* sender);
// The rows of each group ascending: a counting sort of the row numbers by group (rows
// start[g] .. start[g + 1] - 1 of rows hold group g).
void GroupRows(const std::vector<int32_t>& groups, size_t groupCount, std::vector<int64_t>& start,
               std::vector<int64_t>& rows);
// The starts alone (start[g + 1] - start[g]: the size of group g).
void GroupStarts(const std::vector<int32_t>& groups, size_t groupCount,
                 std::vector<int64_t>& start);

// An allocator whose elements start uninitialised on a resize (the maps are filled on the
// process pool, each chunk writing, and so first touching, its own range).
template <class T>
struct TQZUninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TQZUninitializedAllocator<U>;
  };
  TQZUninitializedAllocator() noexcept = default;
  template <class U>
  TQZUninitializedAllocator(const TQZUninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};
// Output row -> source row (-1 for none).
using TQZJoinRowMap = std::vector<int64_t, TQZUninitializedAllocator<int64_t>>;

// The row maps of one join of a main and a joined table (the engine's result, also usable on
// its own). Mode: 0 row maps, 1 direct, 2 cross product.
struct TQZJoinMaps {
  uint8_t Mode = 1;
  int64_t MainRows = 0;
  int64_t JoinedRows = 0;
  int64_t ResultRows = 0;
  TQZJoinRowMap Main;
  TQZJoinRowMap Joined;
  // The source row of table (0 main, 1 joined) for output row r; -1 for none.
  int64_t SourceRow(int32_t table, int64_t r) const noexcept;
};

// Output rows start .. start + values.size() - 1 of one input's column (table 0 main, 1 joined;
// reader: a reader of that column) as core/values/batch_read.h reads them: a cell without a
// source row is null. The source rows of a block read as one batch of the input where they lie
// close together (the driver's rows ascending, a small partner table; consecutive rows straight
// into values), as a gather of their rows otherwise (data/table/column_readers.h: the row
// store's readers fetch them directly, other readers cell by cell); the values are the cell
// reads' either way.
int64_t ReadJoinFloatBlock(const TQZJoinMaps& maps, int32_t table, IQZValuesReader& reader,
                           int64_t start, TQZFloatBatch values, TQZNullsBatch nulls = {});
int64_t ReadJoinIntegerBlock(const TQZJoinMaps& maps, int32_t table, IQZValuesReader& reader,
                             int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls = {});
int64_t ReadJoinStringBlock(const TQZJoinMaps& maps, int32_t table, IQZValuesReader& reader,
                            int64_t start, TQZStringBatch values, TQZStringBatchStore& store,
                            TQZNullsBatch nulls = {});
// The same for any source rows: value i is the cell of rows[i] (null for -1); rows has one
// entry a value.
int64_t ReadRowsFloatBlock(std::span<const int64_t> rows, IQZValuesReader& reader,
                           TQZFloatBatch values, TQZNullsBatch nulls = {});
int64_t ReadRowsIntegerBlock(std::span<const int64_t> rows, IQZValuesReader& reader,
                             TQZIntegerBatch values, TQZNullsBatch nulls = {});
int64_t ReadRowsStringBlock(std::span<const int64_t> rows, IQZValuesReader& reader,
                            TQZStringBatch values, TQZStringBatchStore& store,
                            TQZNullsBatch nulls = {});

// One table's key columns and their comparison types.
struct TQZJoinKeySide {
  IQZDataSource* Source = nullptr;
  std::vector<int32_t> Columns;
  std::vector<TQZDataType> Types;
};

// The group of every row of a table: rows with equal key tuples share a group number (numbered
// in order of first appearance). Stops with false when cancelled() answers true.
// One Integer key column (of an Integer column) reads its cells in blocks and finds their
// groups by value; any other key goes the tuple road, with the same groups and key bytes.
bool IndexJoinKeys(const TQZJoinKeySide& side, std::vector<int32_t>& groups,
                   std::vector<std::string>& groupKeys, const std::function<bool()>& cancelled);
// The tuple road for any key: each row's key bytes looked up in a hash map of byte strings.
bool IndexJoinKeyTuples(const TQZJoinKeySide& side, std::vector<int32_t>& groups,
                        std::vector<std::string>& groupKeys,
                        const std::function<bool()>& cancelled);

namespace join_detail {
class TIntegerKeyGroups;
}

// The index of one table's key tuples for the rows of another table (the driver, its key
// columns compared as the same types): the table's rows numbered by group as IndexJoinKeys
// numbers them, and the group each driver row's key falls in. One Integer key column on each
// side is indexed by value and the driver's keys read in blocks; any other key by its bytes.
// Built once, it answers FindRows from any number of threads at once.
class TQZJoinKeyIndex {
 public:
  TQZJoinKeyIndex();
  ~TQZJoinKeyIndex();
  // Indexes side for rows of driver; false when cancelled() answered true.
  bool Build(const TQZJoinKeySide& side, const TQZJoinKeySide& driver,
             const std::function<bool()>& cancelled);
  // The group of each row of the indexed table, and the number of groups.
  const std::vector<int32_t>& Groups() const noexcept { return fGroups; }
  size_t GroupCount() const noexcept { return fGroupCount; }
  // groups[i]: the group of the key of driver row begin + i, -1 for none (rows begin .. end-1).
  void FindRows(const TQZJoinKeySide& driver, int64_t begin, int64_t end, int32_t* groups) const;

 private:
  std::vector<int32_t> fGroups;
  size_t fGroupCount = 0;
  std::vector<std::string> fKeys;
  std::unordered_map<std::string_view, int32_t> fByKey;
  std::unique_ptr<join_detail::TIntegerKeyGroups> fIntegers;
};

// Builds the maps of a join of the two sides (no pairs: the no-link rules). Raises the row
// count error on an overflow; indexes both tables on the process pool, a task per table under a
// child process of progress ("Main table indexing", "Joined table indexing"; an error of a task
// is raised again, of both as "One or several subtasks failed"), then "Index mapping" (the
// groups are matched) and "Output data set generation" (the maps filled). False when progress
// was cancelled (maps then hold nothing).
bool BuildJoinMaps(TQZJoinType type, const TQZJoinKeySide& main, const TQZJoinKeySide& joined,
                   int64_t mainRows, int64_t joinedRows, const TQZObject* sender,
                   IQZProgressTrackerProcess* progress, TQZJoinMaps& maps);
// The same without progress.
TQZJoinMaps BuildJoinMaps(TQZJoinType type, const TQZJoinKeySide& main,
                          const TQZJoinKeySide& joined, int64_t mainRows, int64_t joinedRows,
                          const TQZObject* sender);

class TQZJoinDataEngine
    : public TQZImplementsForwarding<TQZDataSourceMultiInputModelComponentEngine,
                                     TQZForwards<IQZDataSourceMultiInputModelComponentEngine>,
                                     IQZJoinDataEngine> {
  QZ_CLASS(TQZJoinDataEngine, TQZDataSourceMultiInputModelComponentEngine)
  QZ_PUBLISHED(TQZJoinDataEngine)

 public:
  explicit TQZJoinDataEngine(IQZModelComponentEngineVendor* vendor = nullptr);
  // The inherited checks, then every link must name a column on both sides.
  void Verify() override;

  static int32_t GetDefaultInputCount() { return 2; }
  static std::string GetInputPortName(int32_t index);
  static std::string GetInputPortCaption(int32_t index);

  // IQZJoinDataEngine
  TQZJoinType get_JoinType() override { return GetJoinType(); }
  void set_JoinType(TQZJoinType Value) override { SetJoinType(Value); }
  Ref<IQZColumnsPairLinksEx> get_Links() override;
  Ref<IQZColumnInfos> ColumnsInfos(TQZJoinTableType TableType) override;
  bool get_IncludeJoinedKeyFields() override { return GetIncludeJoinedKeyFields(); }
  void set_IncludeJoinedKeyFields(bool Value) override { SetIncludeJoinedKeyFields(Value); }
  bool get_UsePrefixes() override { return GetUsePrefixes(); }
  std::string get_ColumnNamePrefix() override { return GetNamePrefix(); }
  std::string get_ColumnDisplayNamePrefix() override { return GetDisplayNamePrefix(); }
  void set_ColumnNamePrefix(std::string_view Value) override { SetNamePrefix(std::string(Value)); }
  void set_ColumnDisplayNamePrefix(std::string_view Value) override {
    SetDisplayNamePrefix(std::string(Value));
  }
  void set_UsePrefixes(bool Value) override { SetUsePrefixes(Value); }

  TQZColumnsPairLinks* Links() const noexcept { return fLinks; }
  // The column settings of the inputs (usage_plug.h): a key column of its input is used, the
  // other columns unspecified.
  TQZUsageType ColumnUsageOf(IQZTuneColumnDef* def);
  Ref<IQZTuneColumnDefsVendor> ColumnDefsVendorOfKind();
  TQZJoinType GetJoinType();
  void SetJoinType(TQZJoinType value);
  bool GetIncludeJoinedKeyFields();
  void SetIncludeJoinedKeyFields(bool value);
  bool GetUsePrefixes();
  void SetUsePrefixes(bool value);
  std::string GetNamePrefix();
  void SetNamePrefix(const std::string& value);
  std::string GetDisplayNamePrefix();
  void SetDisplayNamePrefix(const std::string& value);
  void LoadLinks(IQZConfigReaderElement* parent);
  void SaveLinks(IQZConfigWriterElement* parent);

  // The output's cells.
  bool GetValueAsBoolean(int64_t row, int32_t token, bool& value) override;
  bool GetValueAsDateTime(int64_t row, int32_t token, double& value) override;
  bool GetValueAsFloat(int64_t row, int32_t token, double& value) override;
  bool GetValueAsInteger(int64_t row, int32_t token, int64_t& value) override;
  bool GetValueAsString(int64_t row, int32_t token, std::string& value) override;
  Variant GetValueAsVariant(int64_t row, int32_t token) override;
  bool IsValueNull(int64_t row, int32_t token) override;
  // Blocks of an output column gathered from its input through the maps; a String block's views
  // point into the input's texts, each valid while that input stays open.
  int64_t ReadFloatValues(int32_t token, int64_t start, TQZFloatBatch values,
                          TQZNullsBatch nulls) override;
  int64_t ReadIntegerValues(int32_t token, int64_t start, TQZIntegerBatch values,
                            TQZNullsBatch nulls) override;
  int64_t ReadStringValues(int32_t token, int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                           TQZStringBatchStore& store) override;

 protected:
  void DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                         IProxyColumnInfoListBuilder* list) override;
  void ExecuteEngine(TQZDerivedProxyColumnInfoListReader* columns) override;
  void AdjustRowCount(int64_t& rowCount) override;
  void ReleaseResults() override;
  void DoDispose() override;
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  // The inherited step, then the linked-column cache is dropped (the inputs' columns may be
  // new ones).
  void InputPortsSynced() override;

 private:
  void DropLinkedIDs();
  struct TResult {
    TQZJoinMaps Maps;
    std::vector<Ref<IQZDataSource>> Sources;  // main, joined
  };
  // The columns of input index (nil without it).
  Ref<IQZColumnInfos> InputColumns(int32_t index);
  // The pairs checked: a one-sided link raises its message.
  void CheckLinks();
  // read(source, sourceRow, column) for the output cell's source once it is found open, under
  // the inputs' read lock (input_reads.h); false for a null cell.
  template <class Read>
  bool WithCell(int64_t row, int32_t token, Read&& read);
  // The result, the output column's table and a reader of its input column as dataType (as the
  // cell reads of the input convert), asked with the inputs' read lock held shared; false
  // without them.
  bool LocateColumn(int32_t token, TQZDataType dataType, const TResult*& result, int32_t& table,
                    Ref<IQZValuesReader>& reader);
  // A block of output column token: readMapped(maps, table, reader) gathers it through the maps
  // from a reader of its input column as dataType, under the inputs' read lock; readCells()
  // reads it cell by cell where the input gives no such reader.
  template <class ReadMapped, class ReadCells>
  int64_t ReadBlock(int32_t token, TQZDataType dataType, ReadMapped&& readMapped,
                    ReadCells&& readCells);
  // The settings changed; the inputs' column settings follow the key columns.
  void LinksChanged();
  // The linked column IDs per input (cached until the links change).
  std::vector<std::vector<int32_t>> LinkedColumnIDs();

  std::mutex fLock;                       // the settings and the result
  TQZColumnsPairLinks* fLinks = nullptr;  // contained
  TQZJoinType fJoinType = jtLeftJoin;
  bool fIncludeJoinedKeyFields = false;
  bool fUsePrefixes = false;
  std::string fNamePrefix = "Join";
  std::string fDisplayNamePrefix = "Join";
  // Output column token -> (table, column), set when the output's columns are built; changed
  // under fLock and the inputs' read lock held exclusively: read under either.
  std::vector<std::pair<int32_t, int32_t>> fColumnSources;
  // Changed under fLock and the inputs' read lock held exclusively: read under either.
  std::shared_ptr<const TResult> fResult;
  std::shared_ptr<const std::vector<std::vector<int32_t>>> fLinkedIDs;
  std::atomic<TQZUsageColumnsPlug<TQZJoinDataEngine>*> fPlug{nullptr};
  TQZInputReads fInputReads;
};

class TQZJoinDataEngineVendor
    : public TQZMultiInputDataSourceEngineVendorOf<IQZJoinDataEngineVendor, TQZJoinDataEngine> {
  QZ_CLASS(TQZJoinDataEngineVendor, TQZDataSourceMultiInputModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZJoinDataEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZJoinDataComponentVendor>();
  }
  std::string GetCaption() override { return std::string(kJoinCaption); }
  std::string GetDescription() override { return "Join two data sets"; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override;
  Ref<IQZTuneColumnDefsVendor> GetColumnDefsVendor() override;

 protected:
  // The inherited definitions, then a column-settings coupler for each table input.
  void BuildDefinitions(IQZModelInputSocketDefItemsBuilder* inputs,
                        IQZModelOutputSocketDefItemsBuilder* outputs,
                        IQZModelElementCouplerDefItemsBuilder* couplers,
                        IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) override;
  // The output follows the main table ("MainDataSource").
  void BuildSocketCouplerDefs(IQZModelComponentSocketCouplerDefItemsBuilder* couplers,
                              IQZModelInputSocketDefItems* inputs,
                              IQZModelOutputSocketDef* output) override;
};

void RegisterJoinNode();
void FinalizeJoinNode() noexcept;

}  // namespace qz
