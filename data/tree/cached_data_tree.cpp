/*
 * Turns a tree of node definitions into numbered flat tables, fills them from Append, set and Post
 * calls, and reads them back by node and row. The layout maps node tokens to (table, column)
 * cells; the tables are built from it on first need and live until the close. Append marks a node
 * in its parent's open row and begins a row in the node's own table, the setters write into the
 * begun row, and Post stores it with its parent row number. FinishOpen drops records left open
 * before it finishes the engines. Readers resolve nodes to cells when they are made and pass the
 * tree's checks before they touch a table.
 */
#include "data/tree/cached_data_tree.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "core/errors/except_utils.h"

namespace qz {

namespace {

// The description of one table while the layout is built: the owner and its column nodes.
struct TTableDesc {
  TQZDataTreeNodeInfo* NodeInfo;
  // The position in this list is the column number. For an array of values it holds just the owner
  // itself.
  std::vector<TQZDataTreeNodeInfo*> Nodes;
};

// Walks depth first, so a table is numbered before the tables nested in it. Example: a root with a
// value A, an array container B holding C, and an array of values D gives table 0 = A, B, D; table
// 1 (owner B) = C; table 2 (owner D) = D.
void CollectColumns(TQZDataTreeNodeInfo* parent, size_t desc, std::vector<TTableDesc>& descs) {
  TQZDataTreeNodeInfos* subNodes = parent->SubNodeInfos();
  if (!subNodes) return;
  for (int32_t i = 0; i < subNodes->Count(); ++i) {
    TQZDataTreeNodeInfo* x = subNodes->NodeInfoAtIndex(i);
    // The table is addressed by index, not by a held reference: the push_back and the recursion
    // below may reallocate descs.
    descs[desc].Nodes.push_back(x);
    if (!x->IsArray()) {
      // A simple container opens no table; its members become further columns of the same one,
      // right after its own column.
      CollectColumns(x, desc, descs);
      continue;
    }
    descs.push_back(TTableDesc{x, {}});
    const size_t own = descs.size() - 1;
    if (!x->IsContainer())
      descs[own].Nodes.push_back(x);
    else
      CollectColumns(x, own, descs);
  }
}

// What AsFloat and AsDateTime return when there is no value. A NaN is unequal even to itself, so
// callers must test it with isnan or ask IsNull first.
constexpr double kNullFloat = std::bit_cast<double>(uint64_t{0xFFF8000000000000});

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZCachedTreeLayout

TQZCachedTreeLayout TQZCachedTreeLayout::Build(TQZDataTreeNodeInfo* root) {
  // Without a root the layout stays empty: no nodes and no tables.
  TQZCachedTreeLayout layout;
  if (!root) return layout;
  TQZDataTreeNodeInfoTree* tree = root->InfoTree();
  const int32_t nodeCount = tree ? tree->NodeCount() : 1;
  std::vector<TTableDesc> descs;
  descs.push_back(TTableDesc{root, {}});
  CollectColumns(root, 0, descs);

  // These lists are indexed by node token. The defaults mean "none": -1 for a table number, (-1,
  // -1) for a cell.
  layout.OwnTableIndexes.assign(static_cast<size_t>(nodeCount), -1);
  layout.ValueIndexes.assign(static_cast<size_t>(nodeCount), {});
  layout.ExistFlagIndexes.assign(static_cast<size_t>(nodeCount), {});
  layout.ColumnTypes.resize(descs.size());
  layout.ParentTables.assign(descs.size(), -1);
  for (size_t t = 0; t < descs.size(); ++t) {
    const TTableDesc& desc = descs[t];
    layout.OwnTableIndexes[static_cast<size_t>(desc.NodeInfo->NodeToken())] =
        static_cast<int32_t>(t);
    std::vector<TQZDataType>& types = layout.ColumnTypes[t];
    for (size_t c = 0; c < desc.Nodes.size(); ++c) {
      TQZDataTreeNodeInfo* x = desc.Nodes[c];
      const auto token = static_cast<size_t>(x->NodeToken());
      const TQZCachedTreeCell cell{static_cast<int32_t>(t), static_cast<int32_t>(c)};
      // An array of values is met twice: as a column of the enclosing table, where it is an
      // existence flag, and as the sole column of its own table, where it holds the value. Only
      // the second meeting has x as the table's owner, and this test tells them apart.
      if (x->IsArray() && !x->IsContainer() && desc.Nodes.size() == 1 && x == desc.NodeInfo) {
        layout.ValueIndexes[token] = cell;
        types.push_back(x->DataType());
      } else if (x->IsArray() || x->IsContainer()) {
        layout.ExistFlagIndexes[token] = cell;
        types.push_back(dtBoolean);
      } else {
        layout.ValueIndexes[token] = cell;
        types.push_back(x->DataType());
      }
    }
  }
  // Runs after the loop above because it needs the flag cell of each owner. That flag sits in the
  // enclosing table, so a parent's number is lower than its child's; DropUnpostedRecords depends
  // on it.
  for (size_t t = 1; t < descs.size(); ++t)
    layout.ParentTables[t] =
        layout.ExistFlagIndexes[static_cast<size_t>(descs[t].NodeInfo->NodeToken())].Table;
  return layout;
}

// ---------------------------------------------------------------------------------------
// TQZCachedDataTreeNodeDefTree

TQZCachedDataTreeNodeDefTree::TQZCachedDataTreeNodeDefTree(TQZIntfComponent* owner)
    : TQZProxyMappedNodeDefTree(owner),
      fCachedDataTree(dynamic_cast<TQZVariantCachedDataTree*>(owner)) {}

// ---------------------------------------------------------------------------------------
// TQZVariantCachedDataTree

TQZVariantCachedDataTree::TQZVariantCachedDataTree(TQZIntfComponent* owner)
    : TQZVariantCachedDataTree(nullptr, owner) {}

TQZVariantCachedDataTree::TQZVariantCachedDataTree(IUnknown* controller, TQZIntfComponent* owner)
    : TQZImplements(controller, owner) {}

TQZVariantCachedDataTree::~TQZVariantCachedDataTree() = default;

TQZDataTreeNodeDefTree* TQZVariantCachedDataTree::CreateNodeDefTree() {
  return New<TQZCachedDataTreeNodeDefTree>(this);
}

// Without definitions or a root this gives a layout with no tables, which EnsureTables then leaves
// unbuilt.
TQZCachedTreeLayout TQZVariantCachedDataTree::BuildLayout() {
  TQZDataTreeNodeDefTree* defs = GetNodeDefTree();
  return TQZCachedTreeLayout::Build(defs ? defs->RootInfo() : nullptr);
}

// The layout is a snapshot taken once and kept until InternalClose; Changed does not rebuild it.
void TQZVariantCachedDataTree::EnsureLayout() {
  if (!fLayout) fLayout = std::make_unique<TQZCachedTreeLayout>(BuildLayout());
}

// Everything is built in locals and moved into the members at the end, so an exception on the way
// leaves the tree without tables, not with half of them. The tables are declared after the heap
// and the cache, and so are destroyed before them if that happens.
void TQZVariantCachedDataTree::EnsureTables() {
  EnsureLayout();
  if (!fTables.empty() || fLayout->TableCount() == 0) return;
  const TQZLocaleSettings* locale = &GetLocaleSettings();
  std::unique_ptr<TQZStringCache> cache;
  if (fCacheStrings && fStringCacheMaxSize > 0)
    cache = std::make_unique<TQZStringCache>(fStringCacheMaxSize, 4, 0.7, fStringCacheWeakRefs);
  auto heap = std::make_unique<TQZLinearHeap>();
  std::vector<std::unique_ptr<TTable>> tables;
  tables.reserve(static_cast<size_t>(fLayout->TableCount()));
  for (const std::vector<TQZDataType>& types : fLayout->ColumnTypes) {
    auto table = std::make_unique<TTable>(this);
    table->Rows.SetColumns(types, locale);
    // The engines get raw pointers to the one cache (null when caching is off) and the one heap.
    // Moving the unique_ptrs into the members later does not move the objects, so the pointers
    // stay good.
    table->Rows.SetSharedStringCache(cache.get());
    table->Rows.SetSharedHeap(heap.get());
    table->Rows.SetUp();
    tables.push_back(std::move(table));
  }
  fStringCache = std::move(cache);
  fHeap = std::move(heap);
  fTables = std::move(tables);
}

// Answers 0 for a number that has no table, so it can be asked before the tables are built or
// after a close.
int64_t TQZVariantCachedDataTree::TableRowCount(int32_t table) const noexcept {
  if (table < 0 || static_cast<size_t>(table) >= fTables.size()) return 0;
  return fTables[static_cast<size_t>(table)]->Rows.StoredRowCount();
}

// Does not return, so callers can index right after the check that calls it. A null node is
// reported with an empty name.
void TQZVariantCachedDataTree::RaiseInvalidNode(IQZDataTreeNodeInfo* node) const {
  const std::string name = node ? node->get_Name() : std::string();
  RaiseErrorFmt(SInvalidNodeDescription, {name});
}

void TQZVariantCachedDataTree::RaiseNotOpened() const { RaiseErrorFmt(SDataTreeNotOpened, {}); }

int32_t TQZVariantCachedDataTree::OwnNodeToken(IQZDataTreeNodeInfo* node) {
  // The setters do not check the node: one of another tree (whose token may well be in range
  // here) is refused before its token indexes anything. A node found to be this tree's is
  // remembered under its token until the definitions change, so the writer's repeated calls
  // for one node cost a comparison.
  const int32_t token = node->get_NodeToken();
  // A negative token turns into a huge slot here, which is why each use of slot comes after a
  // token >= 0 test.
  const auto slot = static_cast<size_t>(token);
  if (token >= 0 && slot < fOwnNodes.size() && fOwnNodes[slot] == node) return token;
  bool own = false;
  if (auto* object = dynamic_cast<TQZDataTreeNodeInfo*>(node)) {
    own = object->Tree() == NodeDefTree();
  } else {
    // A node that is not a TQZDataTreeNodeInfo object has no Tree() to compare, so it belongs here
    // when its root is the same instance as this tree's root.
    Ref<IQZDataTreeNodeInfo> root = node->get_Root();
    Ref<IQZDataTreeNodeDef> ownRoot = GetRootNodeDef();
    own = root && ownRoot && SameInstance(root.get(), ownRoot.get());
  }
  if (!own) RaiseInvalidNode(node);
  // A negative token has no slot to be remembered in; it is returned as it is, and ValueTarget
  // refuses it.
  if (token >= 0) {
    if (slot >= fOwnNodes.size()) fOwnNodes.resize(slot + 1, nullptr);
    fOwnNodes[slot] = node;
  }
  return token;
}

// The remembered nodes are bare pointers. They must go on a change, or a new node at a freed
// node's address could pass for a checked one.
void TQZVariantCachedDataTree::Changed() {
  fOwnNodes.clear();
  TQZWritableDataTree::Changed();
}

// Resolves a node to the engine and column its value is written to. The ownership check comes
// first, then the tables are built, then the token is checked against the layout. A container has
// no value cell and is refused as an invalid node. column is set only once all checks have passed.
TQZCachedRows& TQZVariantCachedDataTree::ValueTarget(IQZDataTreeNodeInfo* node, int32_t& column) {
  if (!node)
    CreateSenderParamNotInitializedError(this, "ANodeInfo", "GetNodeValueIndexes", true)->Raise();
  const int32_t token = OwnNodeToken(node);
  EnsureTables();
  if (token < 0 || token >= fLayout->NodeCount()) RaiseInvalidNode(node);
  const TQZCachedTreeCell cell = fLayout->ValueIndexes[static_cast<size_t>(token)];
  if (!cell.Valid()) RaiseInvalidNode(node);
  TQZCachedRows& rows = fTables[static_cast<size_t>(cell.Table)]->Rows;
  // A value of a record that is not open has no row to go to.
  if (!rows.Editing()) RaiseErrorFmt(SDataTreeNotEdited, {});
  column = cell.Column;
  return rows;
}

void TQZVariantCachedDataTree::DoSetAsBoolean(IQZDataTreeNodeInfo* node, bool value) {
  int32_t column;
  // column is uninitialised until ValueTarget sets it. This works because the call before the dot
  // is sequenced before the arguments of the member call; the same holds in the setters below.
  ValueTarget(node, column).WriteBoolean(column, value);
}

void TQZVariantCachedDataTree::DoSetAsDateTime(IQZDataTreeNodeInfo* node, double value) {
  int32_t column;
  ValueTarget(node, column).WriteDateTime(column, value);
}

void TQZVariantCachedDataTree::DoSetAsFloat(IQZDataTreeNodeInfo* node, double value) {
  int32_t column;
  ValueTarget(node, column).WriteFloat(column, value);
}

void TQZVariantCachedDataTree::DoSetAsInteger(IQZDataTreeNodeInfo* node, int64_t value) {
  int32_t column;
  ValueTarget(node, column).WriteInteger(column, value);
}

void TQZVariantCachedDataTree::DoSetAsString(IQZDataTreeNodeInfo* node, std::string_view value) {
  int32_t column;
  ValueTarget(node, column).WriteString(column, value);
}

void TQZVariantCachedDataTree::DoSetAsVariant(IQZDataTreeNodeInfo* node, const Variant& value) {
  int32_t column;
  ValueTarget(node, column).WriteVariant(column, value);
}

void TQZVariantCachedDataTree::DoClearValue(IQZDataTreeNodeInfo* node) {
  int32_t column;
  ValueTarget(node, column).ClearValue(column);
}

// Opens a record. Below the root it first needs the parent's row to be open, sets the node's
// existence flag there, then begins a row in the node's own table if it has one. The root has no
// parent, so its rows get -1 as parent row.
void TQZVariantCachedDataTree::DoAppend(IQZDataTreeNodeInfo* node) {
  if (!node)
    CreateSenderParamNotInitializedError(this, "ANodeInfo", "GetNodeExistFlagIndexes", true)
        ->Raise();
  EnsureTables();
  const int32_t token = node->get_NodeToken();
  if (token < 0 || token >= fLayout->NodeCount()) RaiseInvalidNode(node);
  int64_t parentRow = -1;
  if (node->get_ParentNode()) {
    const TQZCachedTreeCell flag = fLayout->ExistFlagIndexes[static_cast<size_t>(token)];
    if (!flag.Valid()) RaiseInvalidNode(node);
    TQZCachedRows& parent = fTables[static_cast<size_t>(flag.Table)]->Rows;
    if (!parent.Editing()) RaiseErrorFmt(SDataTreeNotEdited, {});
    parent.WriteBoolean(flag.Column, true);
    // The parent row is still open, so its number is the count of rows already stored: with 3
    // posted rows (0 to 2) the open one will become row 3.
    parentRow = parent.StoredRowCount();
  }
  const int32_t own = fLayout->OwnTableIndexes[static_cast<size_t>(token)];
  // A simple container has no table of its own; setting its flag was all there was to do.
  if (own < 0) return;
  TTable& table = *fTables[static_cast<size_t>(own)];
  table.Rows.BeginRow();
  table.OpenParentRow = parentRow;
}

// Stores the begun row. Unlike DoAppend it does not build the tables: if there are none, there is
// no open row to post.
void TQZVariantCachedDataTree::DoPost(IQZDataTreeNodeInfo* node) {
  if (!node)
    CreateSenderParamNotInitializedError(this, "ANodeInfo", "FindNodeOwnTableIndex", true)->Raise();
  if (!fLayout || fTables.empty()) return;
  const int32_t token = node->get_NodeToken();
  if (token < 0 || token >= fLayout->NodeCount()) RaiseInvalidNode(node);
  const int32_t own = fLayout->OwnTableIndexes[static_cast<size_t>(token)];
  if (own < 0) return;
  TTable& table = *fTables[static_cast<size_t>(own)];
  // A Post without an open row (refused by the protocol afterwards) posts nothing.
  if (!table.Rows.Editing()) return;
  // Entry i of ParentRows belongs to stored row i, so each WriteRow must go with exactly one push
  // here. OpenParentRow was fixed at the Append.
  table.ParentRows.push_back(table.OpenParentRow);
  table.Rows.WriteRow();
  table.OpenParentRow = -1;
}

// Goes through the tables in number order, so kept[parent] is final before a child table asks for
// it. A dropped parent row therefore takes its rows at every depth with it.
void TQZVariantCachedDataTree::DropUnpostedRecords() {
  std::vector<int64_t> kept(fTables.size(), 0);
  for (size_t t = 0; t < fTables.size(); ++t) {
    TTable& table = *fTables[t];
    int64_t keep = table.Rows.StoredRowCount();
    if (t > 0) {
      // Only the posted rows of the parent table are kept, a prefix of them: the rows below
      // them are a prefix here too (parent rows never decrease).
      const int32_t parent = fLayout->ParentTables[t];
      const int64_t limit = parent >= 0 ? kept[static_cast<size_t>(parent)] : 0;
      // The first entry not below limit is the number of rows to keep. Example: 2 rows kept in the
      // parent table and parent rows 0, 0, 1, 2, 2 here give keep = 3; the last two belong to the
      // parent row 2 that was never posted.
      keep = std::lower_bound(table.ParentRows.begin(), table.ParentRows.end(), limit) -
             table.ParentRows.begin();
    }
    // The Editing test is needed as well: a table can keep all its stored rows and still have a
    // begun row to drop.
    if (table.Rows.Editing() || keep < table.Rows.StoredRowCount()) {
      table.Rows.TruncateRows(keep);
      table.ParentRows.resize(static_cast<size_t>(keep));
      table.OpenParentRow = -1;
    }
    kept[t] = keep;
  }
}

// EnsureTables comes first so that an open in which nothing was written still ends with empty
// tables to read. Unposted rows are dropped before the engines are finished, and the string cache
// is freed after that because the engines were given a raw pointer to it.
void TQZVariantCachedDataTree::FinishOpen() {
  EnsureTables();
  DropUnpostedRecords();
  for (const std::unique_ptr<TTable>& table : fTables) {
    table->Rows.Finish();
    table->ParentRows.shrink_to_fit();
  }
  fStringCache.reset();
  TQZWritableDataTree::FinishOpen();
}

void TQZVariantCachedDataTree::InternalClose() {
  // Tables last to first inside one release scope of the heap (the frees only count), then
  // every block of the heap at once.
  if (fHeap) fHeap->BeginScope();
  while (!fTables.empty()) fTables.pop_back();
  // Only now are the tables gone that used the heap's memory. fHeap is null when no tables were
  // built.
  if (fHeap) fHeap->ReleaseAll();
  fHeap.reset();
  fStringCache.reset();
  // The next open builds a new layout from the definitions as they are then.
  fLayout.reset();
  fOwnNodes.clear();
  TQZWritableDataTree::InternalClose();
}

// The generation must be alive and also be the tree's current one, so a reader made for earlier
// data is refused even after the tree has been opened again. This is tested before the table
// number, so a closed tree is reported as not opened and not as a bad number.
void TQZVariantCachedDataTree::CheckTable(const TQZDataGeneration* generation,
                                          int32_t table) const {
  if (!generation || !generation->Alive() || IsClosedDataTreeState(State()) ||
      generation != DataGeneration().get())
    RaiseNotOpened();
  const int32_t tables = TableCount();
  if (table < 0 || table >= tables) RaiseErrorFmt(STableNumberOutOfRange, {table, 0, tables - 1});
}

// The count takes in posted rows only; a begun row is not part of it, so it cannot be read while
// writing.
int64_t TQZVariantCachedDataTree::CheckedRowCount(const TQZDataGeneration* generation,
                                                  int32_t table) const {
  CheckTable(generation, table);
  return fTables[static_cast<size_t>(table)]->Rows.StoredRowCount();
}

void TQZVariantCachedDataTree::CheckRowNumber(int64_t row, int64_t rows) const {
  if (row < 0 || row >= rows) RaiseErrorFmt(SCachedRowOutOfRange, {row, int64_t{0}, rows - 1});
}

// Checks from the outside in: generation and state, table, row, column. The returned tuple must be
// read with the layout handed out here, since each table has its own.
const uint8_t* TQZVariantCachedDataTree::CheckedRow(const TQZDataGeneration* generation,
                                                    int32_t table, int64_t row, int32_t column,
                                                    const TQZTupleMetaData*& layout) const {
  const int64_t rows = CheckedRowCount(generation, table);
  CheckRowNumber(row, rows);
  const TQZCachedRows& engine = fTables[static_cast<size_t>(table)]->Rows;
  layout = engine.RowLayout();
  const int32_t columns = layout->ColumnCount();
  if (column < 0 || column >= columns)
    RaiseErrorFmt(SColumnNumberOutOfRange, {column, 0, columns - 1});
  return engine.GetRow(row);
}

Ref<IQZDataTreeReader> TQZVariantCachedDataTree::DoGetReader(const TQZDataTreeNodeList& nodes,
                                                             IQZDataTreeNodeInfo* rootNode) {
  // While written or open the reader shares the tree's tables; in any other state it is made
  // from the current definitions and reads nothing (no generation is alive).
  TQZCachedTreeLayout own;
  // Points either to the tree's layout or to the local one. The cells are copied into the reader's
  // nodes, so the reader keeps no pointer to it.
  const TQZCachedTreeLayout* layout;
  if (State() == dtsEdit || State() == dtsActive) {
    EnsureTables();
    layout = fLayout.get();
  } else {
    own = BuildLayout();
    layout = &own;
  }
  std::vector<TQZVariantCachedDataTreeReader::TNode> readerNodes;
  readerNodes.reserve(nodes.size());
  for (const Ref<IQZDataTreeNodeInfo>& x : nodes) {
    TQZVariantCachedDataTreeReader::TNode n;
    const int32_t k = x->get_NodeToken();
    // The token is checked against the layout actually used before it indexes any of its lists.
    if (k < 0 || k >= layout->NodeCount()) RaiseInvalidNode(x.get());
    const auto token = static_cast<size_t>(k);
    n.NodeToken = k;
    const bool isRoot = !x->get_ParentNode();
    const bool isReaderRoot = rootNode && SameInstance(x.get(), rootNode);
    // Simple values and arrays of values need a value cell. Simple containers need a flag cell,
    // except the tree's root and the reader's root. Array containers get neither and are reached
    // through OwnTable alone.
    if (!x->get_IsContainer()) {
      n.Value = layout->ValueIndexes[token];
      if (!n.Value.Valid()) RaiseInvalidNode(x.get());
    } else if (!x->get_IsArray() && !isRoot && !isReaderRoot) {
      n.ExistFlag = layout->ExistFlagIndexes[token];
      if (!n.ExistFlag.Valid()) RaiseInvalidNode(x.get());
    }
    n.OwnTable = layout->OwnTableIndexes[token];
    // A simple container has no table of its own, but as the reader's root it needs rows to count
    // and walk. If its flag is a column of table 2, its rows are those of table 2.
    if (n.OwnTable < 0 && isReaderRoot)
      n.OwnTable = layout->ExistFlagIndexes[token].Table;  // the table holding its members
    n.Metadata.DataType = x->get_IsContainer() ? dtNone : x->get_DataType();
    n.Metadata.IsArray = x->get_IsArray();
    n.Metadata.IsContainer = x->get_IsContainer();
    Ref<IQZDataTreeNodeInfo> parent = x->get_ParentNode();
    n.Metadata.ParentContainerToken = parent ? parent->get_NodeToken() : -1;
    readerNodes.push_back(n);
  }
  return Make<TQZVariantCachedDataTreeReader>(this, std::move(readerNodes)).As<IQZDataTreeReader>();
}

// ---------------------------------------------------------------------------------------
// TQZVariantCachedDataTreeReader

TQZVariantCachedDataTreeReader::TQZVariantCachedDataTreeReader(TQZVariantCachedDataTree* tree,
                                                               std::vector<TNode> nodes)
    : fTree(tree),
      fTreeRef(tree->DataTreeIntf()),
      fGeneration(tree->DataGeneration()),
      fNodes(std::move(nodes)) {}

// Each access by id comes through here before any state check, so a bad id is reported as such
// even when the tree is closed.
const TQZVariantCachedDataTreeReader::TNode& TQZVariantCachedDataTreeReader::NodeOf(
    int32_t id) const {
  if (id < 0 || static_cast<size_t>(id) >= fNodes.size())
    CreateSenderErrorFmt(this, SInvalidNodeIdentifier, {id})->Raise();
  return fNodes[static_cast<size_t>(id)];
}

// Common first step of the value getters: finds the node's value cell and returns the checked
// tuple, together with the column and the layout to read it with. A node without a value cell
// raises, whatever the row.
const uint8_t* TQZVariantCachedDataTreeReader::ValueRow(int32_t id, int64_t row, int32_t& column,
                                                        const TQZTupleMetaData*& layout) const {
  const TNode& n = NodeOf(id);
  if (!n.Value.Valid()) CreateSenderErrorFmt(this, SNodeValueOfContainer, {id})->Raise();
  column = n.Value.Column;
  return fTree->CheckedRow(fGeneration.get(), n.Value.Table, row, column, layout);
}

// The caller passes its own message, so the error names the operation that was tried.
int32_t TQZVariantCachedDataTreeReader::OwnTableOf(int32_t id, const TQZMessage<1>& message) const {
  const TNode& n = NodeOf(id);
  if (n.OwnTable < 0) CreateSenderErrorFmt(this, message, {id})->Raise();
  return n.OwnTable;
}

// The bool result is that of the layout's TryGet call and tells whether value may be used; the As
// methods below replace a false with a default.
bool TQZVariantCachedDataTreeReader::GetValueAsBoolean(int32_t id, int64_t row, bool& value) {
  int32_t c;
  const TQZTupleMetaData* m;
  const uint8_t* data = ValueRow(id, row, c, m);
  return m->TryGetAsBoolean(data, c, value);
}

bool TQZVariantCachedDataTreeReader::GetValueAsDateTime(int32_t id, int64_t row, double& value) {
  int32_t c;
  const TQZTupleMetaData* m;
  const uint8_t* data = ValueRow(id, row, c, m);
  return m->TryGetAsDateTime(data, c, value);
}

bool TQZVariantCachedDataTreeReader::GetValueAsFloat(int32_t id, int64_t row, double& value) {
  int32_t c;
  const TQZTupleMetaData* m;
  const uint8_t* data = ValueRow(id, row, c, m);
  return m->TryGetAsFloat(data, c, value);
}

bool TQZVariantCachedDataTreeReader::GetValueAsInteger(int32_t id, int64_t row, int64_t& value) {
  int32_t c;
  const TQZTupleMetaData* m;
  const uint8_t* data = ValueRow(id, row, c, m);
  return m->TryGetAsInteger(data, c, value);
}

bool TQZVariantCachedDataTreeReader::GetValueAsString(int32_t id, int64_t row, std::string& value) {
  // Cleared before the checks, so the string holds nothing old if one of them raises. AsString
  // relies on the same when there is no value.
  value.clear();
  int32_t c;
  const TQZTupleMetaData* m;
  const uint8_t* data = ValueRow(id, row, c, m);
  return m->TryGetAsString(data, c, value);
}

Variant TQZVariantCachedDataTreeReader::AsVariant(int32_t id, int64_t row) {
  int32_t c;
  const TQZTupleMetaData* m;
  const uint8_t* data = ValueRow(id, row, c, m);
  if (m->IsNull(data, c)) return Variant::Null();
  return m->GetAsVariant(data, c);
}

bool TQZVariantCachedDataTreeReader::IsNull(int32_t id, int64_t row) {
  int32_t c;
  const TQZTupleMetaData* m;
  const uint8_t* data = ValueRow(id, row, c, m);
  return m->IsNull(data, c);
}

bool TQZVariantCachedDataTreeReader::AsBoolean(int32_t id, int64_t row) {
  bool value = false;
  // Both a missing value and a stored false give false; IsNull tells them apart.
  return GetValueAsBoolean(id, row, value) && value;
}

double TQZVariantCachedDataTreeReader::AsDateTime(int32_t id, int64_t row) {
  // Left uninitialised on purpose of the conditional below: it is read only after the getter has
  // returned true.
  double value;
  return GetValueAsDateTime(id, row, value) ? value : kNullFloat;
}

double TQZVariantCachedDataTreeReader::AsFloat(int32_t id, int64_t row) {
  double value;
  return GetValueAsFloat(id, row, value) ? value : kNullFloat;
}

int64_t TQZVariantCachedDataTreeReader::AsInteger(int32_t id, int64_t row) {
  int64_t value;
  // A missing value reads as 0, the same as a stored 0. Use GetValueAsInteger or IsNull where the
  // difference matters.
  return GetValueAsInteger(id, row, value) ? value : 0;
}

std::string TQZVariantCachedDataTreeReader::AsString(int32_t id, int64_t row) {
  std::string value;
  GetValueAsString(id, row, value);
  return value;
}

// row is a number in the node's own table, not in its parent's. The row is checked first because
// TableParentRows is indexed without a check. Rows of table 0 answer -1.
int64_t TQZVariantCachedDataTreeReader::GetForeignKey(int32_t id, int64_t row) {
  const int32_t table = OwnTableOf(id, SForeignKeyOfNonArray);
  const int64_t rows = fTree->CheckedRowCount(fGeneration.get(), table);
  fTree->CheckRowNumber(row, rows);
  return fTree->TableParentRows(table)[static_cast<size_t>(row)];
}

int64_t TQZVariantCachedDataTreeReader::GetRowCount(int32_t id) {
  const int32_t table = OwnTableOf(id, SRowCountOfNonArray);
  return fTree->CheckedRowCount(fGeneration.get(), table);
}

void TQZVariantCachedDataTreeReader::GetRowRange(int32_t id, int64_t parentRow, int64_t& first,
                                                 int64_t& count) {
  const int32_t table = OwnTableOf(id, SRowRangeOfNonArray);
  const int64_t rows = fTree->CheckedRowCount(fGeneration.get(), table);
  // The rows of table 0 carry -1 as parent row, so a search for parentRow would miss them.
  if (table == 0) {
    first = 0;
    count = rows;
    return;
  }
  // Posted rows only: the parent rows of a table never decrease.
  const std::vector<int64_t>& keys = fTree->TableParentRows(table);
  // The range ends at the posted row count that was just checked.
  const auto end = keys.begin() + rows;
  // Example: parent rows 0, 0, 2 give first 0, count 2 for parentRow 0; first 2, count 0 for
  // parentRow 1; first 2, count 1 for parentRow 2. A parentRow that does not exist raises nothing
  // and gives count 0.
  const auto [lo, hi] = std::equal_range(keys.begin(), end, parentRow);
  first = lo - keys.begin();
  count = hi - lo;
}

// Works only for nodes that were given a flag cell by DoGetReader, so arrays and the reader's root
// raise. row counts in the table that holds the flag.
bool TQZVariantCachedDataTreeReader::GetContainerExists(int32_t id, int64_t row) {
  const TNode& n = NodeOf(id);
  if (!n.ExistFlag.Valid()) CreateSenderErrorFmt(this, SExistFlagOfNonContainer, {id})->Raise();
  const TQZTupleMetaData* m;
  const uint8_t* data =
      fTree->CheckedRow(fGeneration.get(), n.ExistFlag.Table, row, n.ExistFlag.Column, m);
  bool value = false;
  // DoAppend writes only true into a flag column, so a record to which the container was never
  // appended has no true here and reads as not existing.
  return m->TryGetAsBoolean(data, n.ExistFlag.Column, value) && value;
}

// Answers from the metadata copied when the reader was made, in node id order. No generation check
// is made, so it also works on a closed tree.
void TQZVariantCachedDataTreeReader::GetNodesMetadata(
    std::vector<TQZDataTreeReaderNodeMetadata>& metadata) {
  metadata.clear();
  metadata.reserve(fNodes.size());
  for (const TNode& n : fNodes) metadata.push_back(n.Metadata);
}

}  // namespace qz
