// The materialised data tree: the data written through the writer protocol is kept in memory
// as a few flat tables, read back by (node, row).
//
// Tables. Table 0 belongs to the root; every array node owns a table of its own, numbered
// depth first, parents before children. A table's columns are the nodes reached from its owner
// without passing another array node:
//
//     node kind          column in the enclosing table   own table   value stored at
//     simple value       value column                    none        its value column
//     simple container   existence column (Boolean)      none        none (members follow)
//     array of values    existence column                yes         column 0 of its own table
//     array container    existence column                yes         none (members are columns)
//
// Every row of a table carries the number of the row of the enclosing owner's table it belongs
// to (-1 in table 0). A child row is appended while its parent row is open and gets the number
// that row will have once posted, so a child table is ordered by parent row and the rows of one
// parent are found by binary search. Each table's rows live in a TQZCachedRows engine (growth by
// 4, 16 or a quarter, strings and Variants equal to the last posted row's sharing its instance);
// the tuples of all tables come from one linear heap, and the optional string cache is one for
// all tables.
//
// The tables are built at the first Append (or at the end of the open when nothing was
// written); the end of the open trims the row arrays and drops the string caches; a close or a
// failed open frees everything. An open that ends while records are still open keeps the
// records posted in full: the open rows are dropped with every row written below them.
//
// The tree is a writable tree with proxy node infos: its output node definitions follow the
// proxy nodes the producing node publishes, or are the user's (SyncTreeNodes false), and are
// then always stored.
//
// Readers carry the tree's data generation: once the tree is closed or written anew they raise
// "Data tree is not in the opened state" instead of reading tables that were freed or rebuilt.
// A reader may be asked for while the tree is written (dtsEdit) and reads the rows posted so far.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "data/data_intf.h"
#include "data/table/cached_rows.h"
#include "data/tree/cached_tree_metadata.h"
#include "data/tree/data_tree.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/writable_data_tree.h"

namespace qz {

inline constexpr TQZMessage<1> SInvalidNodeDescription = "Invalid node description: %s";
inline constexpr TQZMessage<1> SInvalidNodeIdentifier = "Invalid node identifier: %d";
inline constexpr TQZMessage<1> SNodeValueOfContainer =
    "Failed to get the node value with identifier %d: the node is a container";
inline constexpr TQZMessage<1> SForeignKeyOfNonArray =
    "Failed to get the foreign key for the node with identifier %d: the node is not an array";
inline constexpr TQZMessage<1> SRowCountOfNonArray =
    "Failed to get the row count for the node with identifier %d: the node is not an array";
inline constexpr TQZMessage<1> SRowRangeOfNonArray =
    "Failed to get the row range for the node with identifier %d: the node is not an array";
inline constexpr TQZMessage<1> SExistFlagOfNonContainer =
    "Failed to get the node exist flag with identifier %d: the node is not a simple container";
inline constexpr TQZMessage<3> STableNumberOutOfRange = "Table number %d is out of [%d; %d] range";
inline constexpr TQZMessage<3> SColumnNumberOutOfRange =
    "Column number %d is out of [%d; %d] range";

// A place in the tables: (table, column); (-1, -1) when none.
struct TQZCachedTreeCell {
  int32_t Table = -1;
  int32_t Column = -1;
  bool Valid() const noexcept { return Table >= 0 && Column >= 0; }
  friend bool operator==(const TQZCachedTreeCell&, const TQZCachedTreeCell&) = default;
};

// The tables of a definition tree, by node token.
struct TQZCachedTreeLayout {
  std::vector<TQZCachedTreeCell> ValueIndexes;
  std::vector<TQZCachedTreeCell> ExistFlagIndexes;
  std::vector<int32_t> OwnTableIndexes;
  // By table: the table holding the existence flag of its owner (-1 for table 0).
  std::vector<int32_t> ParentTables;
  // The column data types of every table.
  std::vector<std::vector<TQZDataType>> ColumnTypes;

  int32_t TableCount() const noexcept { return static_cast<int32_t>(ColumnTypes.size()); }
  int32_t NodeCount() const noexcept { return static_cast<int32_t>(OwnTableIndexes.size()); }
  // The layout of the definitions under root (numbered densely by node token).
  static TQZCachedTreeLayout Build(TQZDataTreeNodeInfo* root);
};

class TQZVariantCachedDataTree;

// The definitions of a cached tree: always stored while the tree does not synchronise its
// nodes automatically (TQZProxyMappedNodeDef); otherwise as output definitions.
class TQZCachedDataTreeNodeDef : public TQZProxyMappedNodeDef {
  QZ_CLASS(TQZCachedDataTreeNodeDef, TQZProxyMappedNodeDef)
};

class TQZCachedDataTreeNodeDefs : public TQZProxyMappedNodeDefs {
  QZ_CLASS(TQZCachedDataTreeNodeDefs, TQZProxyMappedNodeDefs)

 public:
  explicit TQZCachedDataTreeNodeDefs(TQZObject* owner = nullptr,
                                     TQZItemClass itemClass = {}) noexcept
      : TQZProxyMappedNodeDefs(owner, itemClass) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZCachedDataTreeNodeDef>(); }
};

class TQZCachedDataTreeNodeDefTree : public TQZProxyMappedNodeDefTree {
  QZ_CLASS(TQZCachedDataTreeNodeDefTree, TQZProxyMappedNodeDefTree)

 public:
  // Keeps the owner as the cached tree (nil when the owner is another class).
  explicit TQZCachedDataTreeNodeDefTree(TQZIntfComponent* owner = nullptr);
  TQZItemClass GetNodeClass() const override { return ItemClassOf<TQZCachedDataTreeNodeDef>(); }
  TQZTreeNodesClass GetNodesClass() const override {
    return NodesClassOf<TQZCachedDataTreeNodeDefs>();
  }
  TQZVariantCachedDataTree* CachedDataTree() const noexcept { return fCachedDataTree; }

 private:
  TQZVariantCachedDataTree* fCachedDataTree;  // the owner
};

class TQZVariantCachedDataTree : public TQZImplements<TQZWritableDataTree, IQZStringCacheSettings> {
  QZ_CLASS(TQZVariantCachedDataTree, TQZWritableDataTree)

 public:
  static constexpr int64_t kDefaultStringCacheMaxSize = int64_t{1} << 21;

  explicit TQZVariantCachedDataTree(TQZIntfComponent* owner = nullptr);
  // Contained in controller (a port that owns the tree).
  TQZVariantCachedDataTree(IUnknown* controller, TQZIntfComponent* owner);
  ~TQZVariantCachedDataTree() override;

  // IQZStringCacheSettings: CacheStrings off, StringCacheMaxSize 2^21 entries, WeakRefs on.
  // They take effect when the tables are next built (set them before writing). All tables
  // intern through one cache, bounded by StringCacheMaxSize; it holds counted references to
  // its strings, so a value written twice in an open row never leaves a dangling entry.
  bool get_CacheStrings() override { return fCacheStrings; }
  int64_t get_StringCacheMaxSize() override { return fStringCacheMaxSize; }
  bool get_StringCacheWeakRefs() override { return fStringCacheWeakRefs; }
  void set_CacheStrings(bool value) override { fCacheStrings = value; }
  void set_StringCacheMaxSize(int64_t value) override { fStringCacheMaxSize = value; }
  void set_StringCacheWeakRefs(bool value) override { fStringCacheWeakRefs = value; }
  // Equal strings and Variants of consecutive rows always share one instance.
  static constexpr bool SharePreviousRowValues() noexcept { return true; }

  // ---- storage, for readers and tests ----
  // The layout (nil until the tables are built or a reader is asked for while writing).
  const TQZCachedTreeLayout* Layout() const noexcept { return fLayout.get(); }
  // The heap of every table's tuples (nil while no tables are built).
  TQZLinearHeap* Heap() const noexcept { return fHeap.get(); }
  // The string cache of the writing (nil when off, and after the end of the open).
  TQZStringCache* StringCache() const noexcept { return fStringCache.get(); }
  int32_t TableCount() const noexcept { return static_cast<int32_t>(fTables.size()); }
  // The engine of a built table (unchecked).
  const TQZCachedRows& TableRows(int32_t table) const { return fTables[table]->Rows; }
  // The posted rows of a built table (unchecked); 0 for a table not built.
  int64_t TableRowCount(int32_t table) const noexcept;
  // The parent row of every posted row of a table (unchecked).
  const std::vector<int64_t>& TableParentRows(int32_t table) const {
    return fTables[table]->ParentRows;
  }
  // The tuple of a posted row, after the checks a reader of the generation makes: the tree in
  // an open state and generation alive ("Data tree is not in the opened state"), then the
  // table, the row and the column in range. layout receives the table's row layout.
  const uint8_t* CheckedRow(const TQZDataGeneration* generation, int32_t table, int64_t row,
                            int32_t column, const TQZTupleMetaData*& layout) const;
  // The checks of CheckedRow without a column; the number of posted rows of the table.
  int64_t CheckedRowCount(const TQZDataGeneration* generation, int32_t table) const;
  // "Row number %d is out of [%d; %d] range" unless 0 <= row < rows.
  void CheckRowNumber(int64_t row, int64_t rows) const;

 protected:
  Ref<IQZDataTreeReader> DoGetReader(const TQZDataTreeNodeList& nodes,
                                     IQZDataTreeNodeInfo* rootNode) override;
  // Drops what records left open (the open rows and every row written below them), trims the
  // row arrays and drops the string cache.
  void FinishOpen() override;
  void InternalClose() override;
  // A TQZCachedDataTreeNodeDefTree.
  TQZDataTreeNodeDefTree* CreateNodeDefTree() override;
  // Forgets the nodes found to be this tree's, then the base.
  void Changed() override;

  void DoSetAsBoolean(IQZDataTreeNodeInfo* node, bool value) override;
  void DoSetAsDateTime(IQZDataTreeNodeInfo* node, double value) override;
  void DoSetAsFloat(IQZDataTreeNodeInfo* node, double value) override;
  void DoSetAsInteger(IQZDataTreeNodeInfo* node, int64_t value) override;
  void DoSetAsString(IQZDataTreeNodeInfo* node, std::string_view value) override;
  void DoSetAsVariant(IQZDataTreeNodeInfo* node, const Variant& value) override;
  void DoClearValue(IQZDataTreeNodeInfo* node) override;
  void DoAppend(IQZDataTreeNodeInfo* node) override;
  void DoPost(IQZDataTreeNodeInfo* node) override;

 private:
  struct TTable {
    explicit TTable(const TQZObject* sender) : Rows(sender) {}
    TQZCachedRows Rows;
    std::vector<int64_t> ParentRows;  // of the posted rows
    int64_t OpenParentRow = -1;       // of the row begun
  };

  // The layout from the current definitions.
  TQZCachedTreeLayout BuildLayout();
  void EnsureLayout();
  // The layout and the tables with their engines set up.
  void EnsureTables();
  // The engine whose begun row holds the node's value, and the column. A node of another
  // tree raises "Invalid node description: %s" before anything is indexed.
  TQZCachedRows& ValueTarget(IQZDataTreeNodeInfo* node, int32_t& column);
  // The token of a node of this tree's definitions; "Invalid node description: %s" otherwise.
  int32_t OwnNodeToken(IQZDataTreeNodeInfo* node);
  // The rows of records that were not posted: every table keeps the rows whose parent row it
  // keeps; the begun rows are dropped.
  void DropUnpostedRecords();
  [[noreturn]] void RaiseInvalidNode(IQZDataTreeNodeInfo* node) const;
  [[noreturn]] void RaiseNotOpened() const;
  void CheckTable(const TQZDataGeneration* generation, int32_t table) const;

  bool fCacheStrings = false;
  int64_t fStringCacheMaxSize = kDefaultStringCacheMaxSize;
  bool fStringCacheWeakRefs = true;
  std::unique_ptr<TQZCachedTreeLayout> fLayout;
  std::unique_ptr<TQZStringCache> fStringCache;  // outlives the tables' use of it
  std::unique_ptr<TQZLinearHeap> fHeap;          // of every table's tuples; outlives the tables
  std::vector<std::unique_ptr<TTable>> fTables;
  // By token: a node (as the writer was given it) found to be one of this tree's definitions;
  // cleared by every change of the definitions and by a close.
  std::vector<IQZDataTreeNodeInfo*> fOwnNodes;
};

// The reader of a cached tree. Node identifiers are positions in the list given to GetReader;
// rows are numbers within the table that holds the node's value or flag.
class TQZVariantCachedDataTreeReader
    : public TQZImplements<TQZInterfacedObject, IQZDataTreeReader, IQZDataTreeReaderNodesMetadata> {
  QZ_CLASS(TQZVariantCachedDataTreeReader, TQZInterfacedObject)

 public:
  struct TNode {
    TQZCachedTreeCell Value;
    TQZCachedTreeCell ExistFlag;
    int32_t OwnTable = -1;
    int32_t NodeToken = -1;
    TQZDataTreeReaderNodeMetadata Metadata;
  };
  TQZVariantCachedDataTreeReader(TQZVariantCachedDataTree* tree, std::vector<TNode> nodes);

  const std::vector<TNode>& Nodes() const noexcept { return fNodes; }

  // IQZDataTreeReader
  bool GetValueAsBoolean(int32_t id, int64_t row, bool& value) override;
  bool GetValueAsDateTime(int32_t id, int64_t row, double& value) override;
  bool GetValueAsFloat(int32_t id, int64_t row, double& value) override;
  bool GetValueAsInteger(int32_t id, int64_t row, int64_t& value) override;
  bool GetValueAsString(int32_t id, int64_t row, std::string& value) override;
  Variant AsVariant(int32_t id, int64_t row) override;
  bool IsNull(int32_t id, int64_t row) override;
  bool AsBoolean(int32_t id, int64_t row) override;
  // NaN (the quiet NaN FFF8000000000000) when null.
  double AsDateTime(int32_t id, int64_t row) override;
  double AsFloat(int32_t id, int64_t row) override;
  int64_t AsInteger(int32_t id, int64_t row) override;
  std::string AsString(int32_t id, int64_t row) override;
  int64_t GetForeignKey(int32_t id, int64_t row) override;
  int64_t GetRowCount(int32_t id) override;
  // Table 0: every row whatever parentRow is; any other table: the rows of parentRow (count 0
  // and the position where they would stand when it has none).
  void GetRowRange(int32_t id, int64_t parentRow, int64_t& first, int64_t& count) override;
  bool GetContainerExists(int32_t id, int64_t row) override;

  // IQZDataTreeReaderNodesMetadata
  void GetNodesMetadata(std::vector<TQZDataTreeReaderNodeMetadata>& metadata) override;

 private:
  const TNode& NodeOf(int32_t id) const;
  // The tuple holding the node's value in the row.
  const uint8_t* ValueRow(int32_t id, int64_t row, int32_t& column,
                          const TQZTupleMetaData*& layout) const;
  int32_t OwnTableOf(int32_t id, const TQZMessage<1>& message) const;

  TQZVariantCachedDataTree* fTree;
  Ref<IQZDataTree> fTreeRef;
  Ref<TQZDataGeneration> fGeneration;
  std::vector<TNode> fNodes;
};

}  // namespace qz
