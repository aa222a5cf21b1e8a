// The materialised data tree: its table layout, the rows written through the writer, the
// reader's answers and errors, string sharing and the life of readers across closes.
#include "data/tree/cached_data_tree.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/tree/testing/tree_fixtures.h"
#include "data/tree/testing/writable_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::NodeAt;

TQZDataTreeNodeDef* AddDef(TQZDataTreeNodeDef* parent, const char* name, TQZDataType type,
                           bool container, bool array) {
  TQZDataTreeNodeDef* d = parent->SubNodeDefs()->AddDef();
  d->SetName(name);
  if (container)
    d->SetIsContainer(true);
  else
    d->SetDataType(type);
  d->SetIsArray(array);
  return d;
}

// Root{Name, Tags[] (strings), Rec{X}, Items[]{V, Sub[] (integers)}, Note (Variant)}, as the
// producing node describes it; the definitions follow.
// Tables: 0 Root (Name, Tags flag, Rec flag, X, Items flag, Note), 1 Tags (the value),
// 2 Items (V, Sub flag), 3 Sub (the value).
void DescribeSample(TQZVariantCachedDataTree* tree) {
  tree->NodeDefTree()->SetVendor(
      GetOutputDataTreeNodeDefsVendor(TQZUsageTypes{utUnspecified, utActive}, false).get());
  auto born = Make<testing::TBornShape>();
  born->Nodes = {{"Name", dtString},
                 {"Tags", dtString, true},
                 {"Rec", dtNone, false, prtRequired, {{"X", dtInteger}}},
                 {"Items", dtNone, true, prtRequired, {{"V", dtFloat}, {"Sub", dtInteger, true}}},
                 {"Note", dtVariant}};
  Ref<IQZDelegateConnectionCookie> cookie = tree->get_OnProxyNodesBorn()->Advise(
      static_cast<IQZProxyDataTreeNodesBornDelegate*>(born.get()));
  bool changed = false;
  tree->GenerateProxyNodeInfos(gpmGenerate, changed);
  tree->SyncNodeDefs({roCanRaiseError}, false, changed);
  UnadviseCookie(cookie, true);
}

class CachedDataTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDataModule();
    DescribeSample(tree.get());
    for (const char* path : {"Root", "Root/Name", "Root/Tags", "Root/Rec", "Root/Items",
                             "Root/Note", "Root/Rec/X", "Root/Items/V", "Root/Items/Sub"})
      nodes.push_back(NodeAt(tree.get(), path));
    writer = tree->GetWriter();
  }
  IQZDataTreeNodeInfo* N(int i) { return nodes[static_cast<size_t>(i)].get(); }
  enum { kRoot, kName, kTags, kRec, kItems, kNote, kX, kV, kSub };

  void BeginWrite() {
    brackets = tree->GetOperationBrackets();
    brackets->BeginOperation(cookie);
    brackets->ExecuteEx(nullptr);
  }
  void EndWrite() { brackets->EndOperation(cookie, false); }

  // Record 0: Name "a", Tags [t1, t2], Rec{X 5}, Items [{V 1.5, Sub [1, 2]}, {V null}].
  // Record 1: Name "a", Items [{V 2, Sub [3]}], Note "n".
  void WriteSample() {
    writer->Append(N(kRoot));
    writer->SetAsString(N(kName), "a");
    for (const char* t : {"t1", "t2"}) {
      writer->Append(N(kTags));
      writer->SetAsString(N(kTags), t);
      writer->Post(N(kTags));
    }
    writer->Append(N(kRec));
    writer->SetAsInteger(N(kX), 5);
    writer->Post(N(kRec));
    writer->Append(N(kItems));
    writer->SetAsFloat(N(kV), 1.5);
    for (int64_t s : {1, 2}) {
      writer->Append(N(kSub));
      writer->SetAsInteger(N(kSub), s);
      writer->Post(N(kSub));
    }
    writer->Post(N(kItems));
    writer->Append(N(kItems));
    writer->Post(N(kItems));
    writer->Post(N(kRoot));

    writer->Append(N(kRoot));
    writer->SetAsString(N(kName), "a");
    writer->Append(N(kItems));
    writer->SetAsFloat(N(kV), 2);
    writer->Append(N(kSub));
    writer->SetAsInteger(N(kSub), 3);
    writer->Post(N(kSub));
    writer->Post(N(kItems));
    writer->SetAsVariant(N(kNote), Variant(std::string("n")));
    writer->Post(N(kRoot));
  }
  void OpenWithSample() {
    BeginWrite();
    WriteSample();
    EndWrite();
  }
  Ref<IQZDataTreeReader> ReaderOfAll() {
    return tree->DataTreeIntf()->GetReader(TQZDataTreeNodeList(nodes.begin(), nodes.end()));
  }

  Owned<TQZVariantCachedDataTree> tree = NewOwned<TQZVariantCachedDataTree>();
  std::vector<Ref<IQZDataTreeNodeInfo>> nodes;
  Ref<IQZDataTreeWriter> writer;
  Ref<IQZBracketedActivatable> brackets;
  Ref<IQZOperationBracketsCookie> cookie;
};

TEST_F(CachedDataTreeTest, LayoutPlacesEveryNodeKind) {
  OpenWithSample();
  const TQZCachedTreeLayout* layout = tree->Layout();
  ASSERT_NE(layout, nullptr);
  struct Case {
    int node;
    TQZCachedTreeCell value, flag;
    int32_t own;
  };
  const Case cases[] = {
      {kRoot, {}, {}, 0},     {kName, {0, 0}, {}, -1},   {kTags, {1, 0}, {0, 1}, 1},
      {kRec, {}, {0, 2}, -1}, {kX, {0, 3}, {}, -1},      {kItems, {}, {0, 4}, 2},
      {kV, {2, 0}, {}, -1},   {kSub, {3, 0}, {2, 1}, 3}, {kNote, {0, 5}, {}, -1},
  };
  for (const Case& c : cases) {
    const auto token = static_cast<size_t>(N(c.node)->get_NodeToken());
    SCOPED_TRACE(N(c.node)->get_Name());
    EXPECT_EQ(layout->ValueIndexes[token], c.value);
    EXPECT_EQ(layout->ExistFlagIndexes[token], c.flag);
    EXPECT_EQ(layout->OwnTableIndexes[token], c.own);
  }
  const std::vector<std::vector<TQZDataType>> types = {
      {dtString, dtBoolean, dtBoolean, dtInteger, dtBoolean, dtVariant},
      {dtString},
      {dtFloat, dtBoolean},
      {dtInteger}};
  EXPECT_EQ(layout->ColumnTypes, types);
}

TEST_F(CachedDataTreeTest, RowsCarryTheirParentRows) {
  OpenWithSample();
  EXPECT_EQ(tree->State(), dtsActive);
  EXPECT_EQ(tree->TableParentRows(0), (std::vector<int64_t>{-1, -1}));
  EXPECT_EQ(tree->TableParentRows(1), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(tree->TableParentRows(2), (std::vector<int64_t>{0, 0, 1}));
  EXPECT_EQ(tree->TableParentRows(3), (std::vector<int64_t>{0, 0, 2}));
  // The end of the open trims the row arrays to the posted rows; every table's tuples come
  // from the tree's one heap.
  ASSERT_NE(tree->Heap(), nullptr);
  for (int32_t t = 0; t < tree->TableCount(); ++t) {
    EXPECT_EQ(tree->TableRows(t).RowCapacity(), tree->TableRowCount(t)) << t;
    EXPECT_EQ(tree->TableRows(t).Heap(), tree->Heap()) << t;
  }
  EXPECT_EQ(tree->Heap()->BlockCount(), 1);

  Ref<IQZDataTreeReader> r = ReaderOfAll();
  struct Case {
    int node;
    int64_t row;
    int64_t parent;
  };
  for (const Case& c : std::initializer_list<Case>{
           {kTags, 1, 0}, {kItems, 2, 1}, {kSub, 2, 2}, {kSub, 0, 0}, {kRoot, 1, -1}})
    EXPECT_EQ(r->GetForeignKey(c.node, c.row), c.parent) << c.node << " " << c.row;
}

TEST_F(CachedDataTreeTest, RowRangesBySearchOnTheParentRow) {
  OpenWithSample();
  Ref<IQZDataTreeReader> r = ReaderOfAll();
  struct Case {
    int node;
    int64_t parent, first, count;
  };
  const Case cases[] = {
      // The root's table ignores the parent row.
      {kRoot, -1, 0, 2}, {kRoot, 7, 0, 2},  {kTags, 0, 0, 2},
      {kTags, 1, 2, 0},  // a record without tags
      {kItems, 0, 0, 2}, {kItems, 1, 2, 1}, {kSub, 0, 0, 2},
      {kSub, 1, 2, 0},  // an item without sub values, between two that have some
      {kSub, 2, 2, 1},   {kSub, -1, 0, 0},  {kSub, 9, 3, 0},
  };
  for (const Case& c : cases) {
    int64_t first = -5, count = -5;
    r->GetRowRange(c.node, c.parent, first, count);
    EXPECT_EQ(count, c.count) << c.node << " " << c.parent;
    EXPECT_EQ(first, c.first) << c.node << " " << c.parent;
  }
  EXPECT_EQ(r->GetRowCount(kRoot), 2);
  EXPECT_EQ(r->GetRowCount(kTags), 2);
  EXPECT_EQ(r->GetRowCount(kItems), 3);
  EXPECT_EQ(r->GetRowCount(kSub), 3);
}

TEST_F(CachedDataTreeTest, ValuesFlagsAndNulls) {
  OpenWithSample();
  Ref<IQZDataTreeReader> r = ReaderOfAll();
  EXPECT_EQ(r->AsString(kName, 1), "a");
  EXPECT_EQ(r->AsString(kTags, 1), "t2");
  EXPECT_EQ(r->AsInteger(kX, 0), 5);
  EXPECT_DOUBLE_EQ(r->AsFloat(kV, 2), 2.0);
  EXPECT_EQ(r->AsInteger(kSub, 1), 2);
  EXPECT_EQ(r->AsVariant(kNote, 1), Variant(std::string("n")));
  std::string s = "stale";
  EXPECT_TRUE(r->GetValueAsString(kSub, 2, s));
  EXPECT_EQ(s, "3");

  // Exist flags: a simple container's through the reader, null counting as false; an
  // array's Append sets its column in the parent row (the reader answers arrays by ranges).
  EXPECT_TRUE(r->GetContainerExists(kRec, 0));
  EXPECT_FALSE(r->GetContainerExists(kRec, 1));
  struct FlagCase {
    int32_t table, column;
    int64_t row;
    bool set;
  };
  for (const FlagCase& c : std::initializer_list<FlagCase>{
           {0, 1, 0, true}, {0, 1, 1, false}, {0, 4, 1, true}, {2, 1, 0, true}, {2, 1, 1, false}}) {
    const TQZCachedRows& rows = tree->TableRows(c.table);
    bool value = false;
    const bool stored = rows.RowLayout()->TryGetAsBoolean(rows.GetRow(c.row), c.column, value);
    EXPECT_EQ(stored && value, c.set) << c.table << " " << c.column << " " << c.row;
    EXPECT_EQ(stored, c.set) << "a flag is set or null";
  }

  // Nulls.
  EXPECT_TRUE(r->IsNull(kV, 1));
  EXPECT_EQ(std::bit_cast<uint64_t>(r->AsFloat(kV, 1)), 0xFFF8000000000000u);
  EXPECT_EQ(std::bit_cast<uint64_t>(r->AsDateTime(kV, 1)), 0xFFF8000000000000u);
  EXPECT_EQ(r->AsInteger(kX, 1), 0);
  EXPECT_FALSE(r->AsBoolean(kX, 1));
  EXPECT_TRUE(r->AsVariant(kNote, 0).IsNull());
  s = "stale";
  EXPECT_FALSE(r->GetValueAsString(kX, 1, s));
  EXPECT_EQ(s, "");
  EXPECT_EQ(r->AsString(kX, 1), "");
}

TEST_F(CachedDataTreeTest, ReaderErrors) {
  OpenWithSample();
  Ref<IQZDataTreeReader> r = ReaderOfAll();
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"id", [&] { r->AsInteger(9, 0); }, "Invalid node identifier: 9"},
      {"negative id", [&] { r->GetRowCount(-1); }, "Invalid node identifier: -1"},
      {"container value", [&] { r->AsVariant(kRec, 0); },
       "Failed to get the node value with identifier 3: the node is a container"},
      {"foreign key", [&] { r->GetForeignKey(kName, 0); },
       "Failed to get the foreign key for the node with identifier 1: the node is not an array"},
      {"row count", [&] { r->GetRowCount(kRec); },
       "Failed to get the row count for the node with identifier 3: the node is not an array"},
      {"row range",
       [&] {
         int64_t f, c;
         r->GetRowRange(kX, 0, f, c);
       },
       "Failed to get the row range for the node with identifier 6: the node is not an array"},
      {"array flag", [&] { r->GetContainerExists(kItems, 0); },
       "Failed to get the node exist flag with identifier 4: the node is not a simple "
       "container"},
      {"root flag", [&] { r->GetContainerExists(kRoot, 0); },
       "Failed to get the node exist flag with identifier 0: the node is not a simple "
       "container"},
      {"row", [&] { r->AsInteger(kSub, 3); }, "Row number 3 is out of [0; 2] range"},
      {"negative row", [&] { r->IsNull(kName, -1); }, "Row number -1 is out of [0; 1] range"},
      {"foreign key row", [&] { r->GetForeignKey(kTags, 2); },
       "Row number 2 is out of [0; 1] range"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.call), c.message) << c.what;
}

TEST_F(CachedDataTreeTest, ReadersOfAnEndedGenerationRefuse) {
  OpenWithSample();
  Ref<IQZDataTreeReader> old = ReaderOfAll();
  EXPECT_EQ(old->AsInteger(kSub, 2), 3);
  tree->Close();
  EXPECT_EQ(tree->Layout(), nullptr);
  EXPECT_EQ(tree->Heap(), nullptr);
  EXPECT_EQ(ErrorOf([&] { old->AsInteger(kSub, 0); }), "Data tree is not in the opened state");

  // Written anew with fewer rows: the old reader must not index the new tables.
  BeginWrite();
  writer->Append(N(kRoot));
  writer->SetAsString(N(kName), "b");
  writer->Post(N(kRoot));
  EndWrite();
  EXPECT_EQ(ErrorOf([&] { old->AsString(kName, 0); }), "Data tree is not in the opened state");
  EXPECT_EQ(ErrorOf([&] { old->GetRowCount(kSub); }), "Data tree is not in the opened state");
  Ref<IQZDataTreeReader> fresh = ReaderOfAll();
  EXPECT_EQ(fresh->AsString(kName, 0), "b");
  EXPECT_EQ(fresh->GetRowCount(kSub), 0);
  int64_t first = -1, count = -1;
  fresh->GetRowRange(kSub, 0, first, count);
  EXPECT_EQ(count, 0);
}

TEST_F(CachedDataTreeTest, AReaderOutlivingItsTreeRefuses) {
  OpenWithSample();
  Ref<IQZDataTreeReader> r = ReaderOfAll();
  tree.reset();  // the owner frees the tree; the reader's reference keeps a disposed shell
  EXPECT_EQ(ErrorOf([&] { r->AsString(kName, 0); }), "Data tree is not in the opened state");
  EXPECT_EQ(ErrorOf([&] { r->GetRowCount(kSub); }), "Data tree is not in the opened state");
}

TEST_F(CachedDataTreeTest, ReadersWhileWritingAndInClosedStates) {
  // Closed (configured): GetReader refuses.
  EXPECT_EQ(tree->State(), dtsConfigured);
  EXPECT_EQ(ErrorOf([&] { ReaderOfAll(); }), "Data tree is not in the opened state");

  BeginWrite();
  EXPECT_EQ(tree->State(), dtsEdit);
  Ref<IQZDataTreeReader> r = ReaderOfAll();  // before anything was written
  EXPECT_EQ(r->GetRowCount(kRoot), 0);
  writer->Append(N(kRoot));
  writer->SetAsString(N(kName), "x");
  // The open row is not posted yet.
  EXPECT_EQ(ErrorOf([&] { r->AsString(kName, 0); }), "Row number 0 is out of [0; -1] range");
  writer->Post(N(kRoot));
  EXPECT_EQ(r->AsString(kName, 0), "x");
  EndWrite();
  EXPECT_EQ(r->AsString(kName, 0), "x");

  // Configuring after an open closes the tree: a reader may be made, reading refuses.
  tree->BeginConfigure();
  EXPECT_EQ(tree->State(), dtsConfiguring);
  Ref<IQZDataTreeReader> c = ReaderOfAll();
  EXPECT_EQ(ErrorOf([&] { c->AsString(kName, 0); }), "Data tree is not in the opened state");
  EXPECT_EQ(ErrorOf([&] { r->AsString(kName, 0); }), "Data tree is not in the opened state");
  tree->EndConfigure();
}

TEST_F(CachedDataTreeTest, ValueOfARecordNotOpenIsRefused) {
  BeginWrite();
  writer->Append(N(kRoot));
  // Items is not appended: its table has no open row to take V.
  EXPECT_EQ(ErrorOf([&] { writer->SetAsFloat(N(kV), 1); }), "Data tree is not in the edited state");
  EXPECT_EQ(ErrorOf([&] { writer->ClearValue(N(kSub)); }), "Data tree is not in the edited state");
  writer->Post(N(kRoot));
  EndWrite();
  EXPECT_EQ(tree->TableRowCount(2), 0);
}

TEST_F(CachedDataTreeTest, StorageErrorsNameTheNode) {
  BeginWrite();
  writer->Append(N(kRoot));
  EXPECT_EQ(ErrorOf([&] { writer->SetAsInteger(N(kRec), 1); }), "Invalid node description: Rec");
  EXPECT_EQ(ErrorOf([&] { writer->ClearValue(N(kItems)); }), "Invalid node description: Items");
  const std::string nil = "ANodeInfo parameter of TQZVariantCachedDataTree.";
  EXPECT_EQ(ErrorOf([&] { writer->SetAsString(nullptr, "x"); }),
            nil + "GetNodeValueIndexes method must be initialized");
  EXPECT_EQ(ErrorOf([&] { writer->ClearValue(nullptr); }),
            nil + "GetNodeValueIndexes method must be initialized");
  writer->Post(N(kRoot));
  EndWrite();
}

TEST_F(CachedDataTreeTest, SimpleContainerAsReaderRoot) {
  OpenWithSample();
  Ref<IQZDataTreeReader> r = tree->DataTreeIntf()->GetReaderEx({nodes[kRec], nodes[kX]}, N(kRec));
  EXPECT_EQ(r->GetRowCount(0), 2);
  int64_t first = -1, count = -1;
  r->GetRowRange(0, 5, first, count);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(r->AsInteger(1, 0), 5);
  EXPECT_EQ(ErrorOf([&] { r->GetContainerExists(0, 0); }),
            "Failed to get the node exist flag with identifier 0: the node is not a simple "
            "container");
}

TEST_F(CachedDataTreeTest, NodesMetadata) {
  OpenWithSample();
  Ref<IQZDataTreeReaderNodesMetadata> meta = ReaderOfAll().As<IQZDataTreeReaderNodesMetadata>();
  ASSERT_TRUE(meta);
  std::vector<TQZDataTreeReaderNodeMetadata> m;
  meta->GetNodesMetadata(m);
  ASSERT_EQ(m.size(), nodes.size());
  struct Case {
    int node;
    TQZDataType type;
    bool array, container;
    int parent;
  };
  const Case cases[] = {{kRoot, dtNone, false, true, -1},
                        {kTags, dtString, true, false, kRoot},
                        {kItems, dtNone, true, true, kRoot},
                        {kX, dtInteger, false, false, kRec},
                        {kSub, dtInteger, true, false, kItems}};
  for (const Case& c : cases) {
    const TQZDataTreeReaderNodeMetadata& e = m[static_cast<size_t>(c.node)];
    EXPECT_EQ(e.DataType, c.type) << c.node;
    EXPECT_EQ(e.IsArray, c.array) << c.node;
    EXPECT_EQ(e.IsContainer, c.container) << c.node;
    EXPECT_EQ(e.ParentContainerToken, c.parent < 0 ? -1 : N(c.parent)->get_NodeToken()) << c.node;
  }
}

// The string instance stored in a column of a posted row.
const char* StoredString(TQZVariantCachedDataTree* tree, int32_t table, int64_t row,
                         int32_t column) {
  const TQZCachedRows& rows = tree->TableRows(table);
  return rows.RowLayout()->GetStringRef(rows.GetRow(row), column).Data();
}

TEST_F(CachedDataTreeTest, ConsecutiveEqualStringsShareOneInstance) {
  BeginWrite();
  const std::vector<const char*> names = {"same", "same", nullptr, "same", "other", "same"};
  for (const char* name : names) {
    writer->Append(N(kRoot));
    if (name) writer->SetAsString(N(kName), name);
    writer->Post(N(kRoot));
  }
  EndWrite();
  const char* s0 = StoredString(tree.get(), 0, 0, 0);
  EXPECT_EQ(StoredString(tree.get(), 0, 1, 0), s0);  // equal to the previous row
  EXPECT_NE(StoredString(tree.get(), 0, 3, 0), s0);  // the previous row is null
  EXPECT_NE(StoredString(tree.get(), 0, 5, 0), StoredString(tree.get(), 0, 3, 0));
  Ref<IQZDataTreeReader> r = ReaderOfAll();
  for (int64_t row = 0; row < 6; ++row)
    EXPECT_EQ(r->AsString(kName, row), names[static_cast<size_t>(row)] ? names[row] : "") << row;
}

TEST_F(CachedDataTreeTest, StringCacheInternsAcrossRowsAndKeepsOverwrittenValues) {
  tree->set_CacheStrings(true);
  tree->set_StringCacheMaxSize(64);
  BeginWrite();
  ASSERT_EQ(tree->StringCache(), nullptr);  // built with the tables
  writer->Append(N(kRoot));
  ASSERT_NE(tree->StringCache(), nullptr);
  EXPECT_EQ(tree->StringCache()->MaxSize(), 64);
  for (const char* tag : {"p", "z"}) {
    writer->Append(N(kTags));
    writer->SetAsString(N(kTags), tag);
    writer->Post(N(kTags));
  }
  writer->Post(N(kRoot));
  for (const char* name : {"p", "q", "p", "q"}) {
    writer->Append(N(kRoot));
    // Written twice in the open row: the first instance is released, the cache keeps its own
    // reference.
    writer->SetAsString(N(kName), "first");
    writer->SetAsString(N(kName), name);
    writer->SetAsVariant(N(kNote), Variant(std::string(name)));
    writer->Post(N(kRoot));
  }
  writer->Append(N(kRoot));
  writer->SetAsString(N(kName), "first");
  writer->Post(N(kRoot));
  EndWrite();
  EXPECT_EQ(StoredString(tree.get(), 0, 3, 0), StoredString(tree.get(), 0, 1, 0));
  EXPECT_EQ(StoredString(tree.get(), 0, 4, 0), StoredString(tree.get(), 0, 2, 0));
  // One cache for every table: a tag and a name of one text share their instance.
  EXPECT_EQ(StoredString(tree.get(), 1, 0, 0), StoredString(tree.get(), 0, 1, 0));
  EXPECT_EQ(tree->StringCache(), nullptr);  // dropped at the end of the open
  EXPECT_EQ(tree->TableRows(0).StringCache(), nullptr);
  Ref<IQZDataTreeReader> r = ReaderOfAll();
  EXPECT_EQ(r->AsString(kName, 5), "first");
  EXPECT_EQ(r->AsString(kName, 3), "p");
  EXPECT_EQ(r->AsString(kTags, 1), "z");
  EXPECT_EQ(r->AsVariant(kNote, 4), Variant(std::string("q")));
}

// The text of every value of the sample, walked through the row ranges.
std::string WalkSample(IQZDataTreeReader* r) {
  std::string out;
  int64_t first = 0, count = 0;
  r->GetRowRange(0, -1, first, count);
  for (int64_t row = first; row < first + count; ++row) {
    out += r->AsString(1, row) + "(";
    int64_t f = 0, c = 0;
    r->GetRowRange(4, row, f, c);
    for (int64_t item = f; item < f + c; ++item) {
      out += r->AsString(7, item) + "[";
      int64_t sf = 0, sc = 0;
      r->GetRowRange(8, item, sf, sc);
      for (int64_t sub = sf; sub < sf + sc; ++sub) out += std::to_string(r->AsInteger(8, sub));
      out += "]";
    }
    out += ")";
  }
  return out;
}

TEST_F(CachedDataTreeTest, SeveralReadersReadAWrittenTreeAtOnce) {
  OpenWithSample();
  const std::string expected = "a(1.5[12][])a(2[3])";
  ASSERT_EQ(WalkSample(ReaderOfAll().get()), expected);
  std::vector<Ref<IQZDataTreeReader>> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(ReaderOfAll());
  std::vector<std::string> results(readers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < readers.size(); ++i)
    threads.emplace_back([&, i] {
      std::string last;
      for (int k = 0; k < 200; ++k) last = WalkSample(readers[i].get());
      results[i] = last;
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

TEST_F(CachedDataTreeTest, FailedOpenFreesTheTables) {
  BeginWrite();
  writer->Append(N(kRoot));
  writer->SetAsString(N(kName), "x");
  writer->Post(N(kRoot));
  brackets->EndOperation(cookie, true);
  EXPECT_EQ(tree->TableCount(), 0);
  EXPECT_EQ(tree->Layout(), nullptr);
  OpenWithSample();
  EXPECT_EQ(tree->TableRowCount(0), 2);
}

TEST_F(CachedDataTreeTest, StringCacheSettingsThroughTheirInterface) {
  Ref<IQZStringCacheSettings> settings =
      Ref<IQZDataTree>(tree->DataTreeIntf()).As<IQZStringCacheSettings>();
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->get_CacheStrings());
  EXPECT_EQ(settings->get_StringCacheMaxSize(), int64_t{1} << 21);
  EXPECT_TRUE(settings->get_StringCacheWeakRefs());
  // Caching on with a maximum size of 0: no cache is made.
  settings->set_CacheStrings(true);
  settings->set_StringCacheMaxSize(0);
  settings->set_StringCacheWeakRefs(false);
  EXPECT_FALSE(tree->get_StringCacheWeakRefs());
  BeginWrite();
  writer->Append(N(kRoot));
  EXPECT_EQ(tree->StringCache(), nullptr);
  writer->SetAsString(N(kName), "x");
  writer->Post(N(kRoot));
  EndWrite();
  EXPECT_EQ(ReaderOfAll()->AsString(kName, 0), "x");
  // A positive size makes one at the next build of the tables.
  tree->Close();
  settings->set_StringCacheMaxSize(16);
  BeginWrite();
  writer->Append(N(kRoot));
  ASSERT_NE(tree->StringCache(), nullptr);
  EXPECT_EQ(tree->StringCache()->MaxSize(), 16);
  writer->Post(N(kRoot));
  EndWrite();
}

// A setter does not check the node it is given: the storage refuses a node of another tree
// before its token picks a column of this one.
TEST_F(CachedDataTreeTest, ANodeOfAnotherTreeIsRefused) {
  Owned<TQZVariantCachedDataTree> other = NewOwned<TQZVariantCachedDataTree>();
  AddDef(other->NodeDefTree()->RootDef(), "A", dtInteger, false, false);  // token 1, as Name
  Ref<IQZDataTreeNodeInfo> foreign = testing::NodeAt(other.get(), "Root/A");
  ASSERT_EQ(foreign->get_NodeToken(), N(kName)->get_NodeToken());
  BeginWrite();
  writer->Append(N(kRoot));
  writer->SetAsString(N(kName), "own");  // this tree's node of that token, known from now on
  writer->ClearValue(N(kName));
  const std::vector<std::function<void()>> calls = {
      [&] { writer->SetAsInteger(foreign.get(), 42); },
      [&] { writer->SetAsString(foreign.get(), "42"); },
      [&] { writer->SetAsVariant(foreign.get(), Variant(int32_t{42})); },
      [&] { writer->ClearValue(foreign.get()); }};
  for (const auto& call : calls) EXPECT_EQ(ErrorOf(call), "Invalid node description: A");
  writer->Post(N(kRoot));
  EndWrite();
  EXPECT_TRUE(ReaderOfAll()->IsNull(kName, 0));
}

// A reader over definitions changed while the tree is written: nodes the tables have no place
// of the needed kind for are refused.
TEST_F(CachedDataTreeTest, ReaderOfNodesWithoutAPlaceInTheTables) {
  TQZDataTreeNodeDef* box = AddDef(tree->NodeDefTree()->RootDef()->SubNodeDefs()->NodeDefAtIndex(3),
                                   "Box", dtNone, true, false);  // Items/Box, the last node
  BeginWrite();
  writer->Append(N(kRoot));  // the tables are built
  // A node added since (beyond the tables' nodes), a value that became a container, a
  // container that became a value.
  TQZDataTreeNodeDef* late = AddDef(box, "Late", dtString, false, false);
  Ref<IQZDataTreeNodeInfo> lateNode = testing::NodeAt(tree.get(), "Root/Items/Box/Late");
  EXPECT_EQ(ErrorOf([&] { tree->DataTreeIntf()->GetReader({lateNode}); }),
            "Invalid node description: Late");
  box->SubNodeDefs()->Delete(late->GetIndex());
  box->SetIsContainer(false);
  EXPECT_EQ(ErrorOf([&] {
              tree->DataTreeIntf()->GetReader({testing::NodeAt(tree.get(), "Root/Items/Box")});
            }),
            "Invalid node description: Box");
  box->SetIsContainer(true);
  TQZDataTreeNodeDef* name = tree->NodeDefTree()->RootDef()->SubNodeDefs()->NodeDefAtIndex(0);
  name->SetIsContainer(true);
  EXPECT_EQ(ErrorOf([&] { tree->DataTreeIntf()->GetReader({nodes[kName]}); }),
            "Invalid node description: Name");
  name->SetIsContainer(false);
  writer->Post(N(kRoot));
  EndWrite();
}

// An open that ends while records are still open keeps the records posted in full: no row is
// left whose parent row was never posted.
TEST_F(CachedDataTreeTest, RecordsLeftOpenAtTheEndOfTheOpenAreDropped) {
  BeginWrite();
  writer->Append(N(kRoot));  // record 0, complete
  writer->SetAsString(N(kName), "done");
  writer->Append(N(kItems));
  writer->Post(N(kItems));
  writer->Post(N(kRoot));
  writer->Append(N(kRoot));  // record 1, never posted
  writer->SetAsString(N(kName), "open");
  writer->Append(N(kTags));
  writer->SetAsString(N(kTags), "t");
  writer->Post(N(kTags));
  writer->Append(N(kItems));
  writer->Append(N(kSub));
  writer->SetAsInteger(N(kSub), 7);
  writer->Post(N(kSub));
  writer->Post(N(kItems));
  EndWrite();
  EXPECT_EQ(tree->State(), dtsActive);
  Ref<IQZDataTreeReader> r = ReaderOfAll();
  EXPECT_EQ(r->GetRowCount(kRoot), 1);
  EXPECT_EQ(r->AsString(kName, 0), "done");
  EXPECT_EQ(r->GetRowCount(kTags), 0);
  EXPECT_EQ(r->GetRowCount(kItems), 1);
  EXPECT_EQ(r->GetRowCount(kSub), 0);
  for (int32_t t = 0; t < tree->TableCount(); ++t) {
    EXPECT_EQ(tree->TableRows(t).RowCapacity(), tree->TableRowCount(t)) << t;
    EXPECT_FALSE(tree->TableRows(t).Editing()) << t;
    EXPECT_EQ(tree->TableParentRows(t).size(), static_cast<size_t>(tree->TableRowCount(t))) << t;
  }

  // The root posted while an item is still open (the protocol refuses it after the storage
  // saw it): the record stays, the open item and what was written below it go.
  tree->Close();
  BeginWrite();
  writer->Append(N(kRoot));
  writer->Append(N(kItems));
  writer->SetAsFloat(N(kV), 1);
  writer->Append(N(kSub));
  writer->Post(N(kSub));
  EXPECT_EQ(ErrorOf([&] { writer->Post(N(kRoot)); }),
            "Post method calling for \"Root\" node before the Post call for the child nodes is "
            "forbidden");
  EndWrite();
  r = ReaderOfAll();
  EXPECT_EQ(r->GetRowCount(kRoot), 1);
  EXPECT_EQ(r->GetRowCount(kItems), 0);
  EXPECT_EQ(r->GetRowCount(kSub), 0);
}

}  // namespace
}  // namespace qz
