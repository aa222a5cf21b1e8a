#include "data/tree/node_defs_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/tree/node_def_mappings.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/testing/node_fixtures.h"
#include "data/tree/testing/tree_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;

const TQZUsageTypes kAllUsages = {utUnspecified, utActive,      utPredicted, utGroup,
                                  utValue,       utTransaction, utItem};

IQZDataTreeNodeInfo* Info(TQZDataTreeNodeInfo* node) {
  return node ? static_cast<IQZDataTreeNodeInfo*>(node) : nullptr;
}

TQZDataTreeNodeDef* Add(TQZDataTreeNodeDef* parent, std::string_view name, TQZDataType type,
                        bool container = false) {
  TQZDataTreeNodeDef* node = parent->SubNodeDefs()->AddDef();
  node->SetName(name);
  if (container)
    node->SetIsContainer(true);
  else
    node->SetDataType(type);
  return node;
}

// One report: kind, the source's and the definition's names ("-" for nil).
struct Report {
  int32_t kind;
  std::string source;
  std::string def;
  bool operator==(const Report&) const = default;
};

void PrintTo(const Report& r, std::ostream* os) {
  *os << "{" << r.kind << ", " << r.source << ", " << r.def << "}";
}

// The structure below a definition: "Name:type" and sub nodes in braces.
std::string Shape(TQZDataTreeNodeInfo* node) {
  std::string s(node->Name());
  if (node->IsContainer()) {
    s += "{";
    for (int32_t i = 0; i < node->SubNodeInfos()->GetCount(); ++i) {
      if (i) s += ",";
      s += Shape(node->SubNodeInfos()->NodeInfoAtIndex(i));
    }
    s += "}";
  } else {
    s += ":" + std::to_string(static_cast<int>(node->DataType()));
  }
  return s;
}

bool BoundTo(TQZDataTreeNodeDef* def, TQZDataTreeNodeInfo* source) {
  Ref<IQZDataTreeNodeInfo> bound = NodeDefMappingOf(def)->get_Source();
  return source ? SameInterfaceInstance(bound.get(), Info(source)) : !bound;
}

// Source Root{Order{Id:Integer, Note:String}, Total:Float}; definitions of an output tree.
struct NodeDefsSyncTest : ::testing::Test {
  void SetUp() override {
    RegisterDataModule();
    order = Add(source->RootDef(), "Order", dtNone, true);
    id = Add(order, "Id", dtInteger);
    note = Add(order, "Note", dtString);
    total = Add(source->RootDef(), "Total", dtFloat);
    defs->SetVendor(GetOutputDataTreeNodeDefsVendor(kAllUsages, true).get());
  }
  TQZSyncNodeDefEvent Recorder() {
    return [this](int32_t kind, IQZDataTreeNodeInfo* s, TQZDataTreeNodeDef* d) {
      reports.push_back(
          {kind, s ? s->get_Name() : "-", d ? std::string(d->Name()) : std::string("-")});
    };
  }
  void Sync(bool full, const TQZKeepNodeDefEvent& keep = {}) {
    SyncNodeDefs(nullptr, defs->RootDef(), Info(source->RootDef()), false, full, Recorder(), keep);
  }
  Owned<TQZDataTreeNodeDefTree> source = NewOwned<TQZDataTreeNodeDefTree>();
  Owned<TQZOutputDataTreeNodeDefTree> defs = NewOwned<TQZOutputDataTreeNodeDefTree>();
  TQZDataTreeNodeDef* order = nullptr;
  TQZDataTreeNodeDef* id = nullptr;
  TQZDataTreeNodeDef* note = nullptr;
  TQZDataTreeNodeDef* total = nullptr;
  std::vector<Report> reports;
};

const std::string kSourceShape = "Order{Id:" + std::to_string(int(dtInteger)) +
                                 ",Note:" + std::to_string(int(dtString)) +
                                 "},Total:" + std::to_string(int(dtFloat));

TEST_F(NodeDefsSyncTest, FullSyncOfAnEmptyTreeBuildsTheWholeTree) {
  // A root named otherwise is built from the source root as a whole; a same-named root binds
  // and its sub nodes are reported one by one. Both report the first sub nodes once.
  const struct {
    const char* sourceRootName;
    std::vector<Report> expected;
  } cases[] = {
      {"Doc", {{sikRemoved, "-", "Root"}, {sikAdded, "Doc", "Doc"}, {sikAdded, "-", "-"}}},
      {"Root",
       {{sikAdded, "Order", "Order"},
        {sikAdded, "Total", "Total"},
        {sikUpdated, "Root", "Root"},
        {sikAdded, "-", "-"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sourceRootName);
    defs->RootDef()->SubNodeDefs()->Clear();
    defs->RootDef()->SetName("Root");
    NodeDefMappingOf(defs->RootDef())->SetSource(nullptr, nullptr);
    source->RootDef()->SetName(c.sourceRootName);
    reports.clear();
    Sync(true);
    EXPECT_EQ(reports, c.expected);
    EXPECT_EQ(Shape(defs->RootDef()), std::string(c.sourceRootName) + "{" + kSourceShape + "}");
    TQZDataTreeNodeDef* root = defs->RootDef();
    EXPECT_TRUE(BoundTo(root, source->RootDef()));
    TQZDataTreeNodeDef* outOrder = root->SubNodeDefs()->NodeDefAtIndex(0);
    EXPECT_TRUE(BoundTo(outOrder, order));
    EXPECT_TRUE(BoundTo(outOrder->SubNodeDefs()->NodeDefAtIndex(1), note));
    EXPECT_TRUE(BoundTo(root->SubNodeDefs()->NodeDefAtIndex(1), total));
  }
}

TEST_F(NodeDefsSyncTest, BindingOnlyPassChangesNoStructureAndReportsNothing) {
  TQZDataTreeNodeDef* outOrder = Add(defs->RootDef(), "Order", dtNone, true);
  TQZDataTreeNodeDef* outId = Add(outOrder, "Id", dtInteger);
  // Same name, another data type.
  TQZDataTreeNodeDef* outNote = Add(outOrder, "Note", dtInteger);
  TQZDataTreeNodeDef* extra = Add(defs->RootDef(), "Extra", dtString);
  const std::string before = Shape(defs->RootDef());
  Sync(false);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(Shape(defs->RootDef()), before);
  EXPECT_TRUE(BoundTo(defs->RootDef(), source->RootDef()));
  EXPECT_TRUE(BoundTo(outOrder, order));
  EXPECT_TRUE(BoundTo(outId, id));
  EXPECT_TRUE(BoundTo(outNote, nullptr));
  EXPECT_TRUE(BoundTo(extra, nullptr));
}

TEST_F(NodeDefsSyncTest, DefinitionsWithoutSourceAreDeletedUnlessProtected) {
  // Each case: a definition "Lost" (no such source) or "Note" of another data type, its origin,
  // whether keep accepts it; whether it survives a full pass and whether it is reported.
  const struct {
    const char* name;
    TQZItemOriginType origin;
    bool keep;
    bool survives;
  } cases[] = {
      {"Lost", iotUnspecified, false, false}, {"Lost", iotCustom, false, true},
      {"Lost", iotPattern, false, true},      {"Lost", iotUnspecified, true, true},
      {"Note", iotUnspecified, false, false}, {"Note", iotCustom, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " origin " + std::to_string(int(c.origin)) +
                 (c.keep ? " kept" : ""));
    defs->RootDef()->SubNodeDefs()->Clear();
    TQZDataTreeNodeDef* outOrder = Add(defs->RootDef(), "Order", dtNone, true);
    TQZDataTreeNodeDef* probe = Add(outOrder, c.name, dtInteger);
    probe->SetOriginType(c.origin);
    reports.clear();
    // Followed by its weak reference: once deleted, its memory may hold another definition.
    Ref<IQZDataTreeNodeInfoReference> probeRef = probe->GetNodeInfoReference();
    Sync(true, [&](TQZDataTreeNodeDef* d) { return c.keep && d == probe; });
    Ref<IUnknown> alive = probeRef->get_Target();
    TQZDataTreeNodeDefs* subs = outOrder->SubNodeDefs();
    TQZDataTreeNodeDef* kept = nullptr;
    for (int32_t i = 0; i < subs->GetCount(); ++i) {
      TQZDataTreeNodeDef* d = subs->NodeDefAtIndex(i);
      if (alive && SameInterfaceInstance(Info(d), alive.get())) kept = d;
    }
    const bool reported =
        std::find(reports.begin(), reports.end(), Report{sikRemoved, "-", c.name}) != reports.end();
    EXPECT_EQ(kept != nullptr, c.survives);
    EXPECT_EQ(reported, !c.survives);
    // The sources are all there, the protected definition beside them, unbound.
    EXPECT_TRUE(subs->FindNodeDef("Id"));
    if (kept) {
      EXPECT_TRUE(BoundTo(kept, nullptr));
    }
    if (std::string(c.name) == "Note" && c.survives) {
      // The same-named source still got a definition of its own (named apart).
      EXPECT_EQ(subs->GetCount(), 3);
    }
  }
}

TEST_F(NodeDefsSyncTest, LostLinksRebindByRecordedNameToCompatibleSourcesOnly) {
  // A definition bound to a node of a first source keeps the recorded name once that source is
  // gone; the second source's node of that name takes it back only when compatible.
  const struct {
    TQZDataType type;
    bool container;
    bool rebinds;
  } cases[] = {
      {dtFloat, false, true},    // equal
      {dtInteger, false, true},  // an Integer source under a Float definition
      {dtString, false, false},
      {dtNone, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.type)));
    defs->RootDef()->SubNodeDefs()->Clear();
    TQZDataTreeNodeDef* sum = Add(defs->RootDef(), "Sum", dtFloat);
    {
      Owned<TQZDataTreeNodeDefTree> first = NewOwned<TQZDataTreeNodeDefTree>();
      NodeDefMappingOf(sum)->SetSource(Info(Add(first->RootDef(), "Total", dtFloat)), nullptr);
    }
    ASSERT_TRUE(BoundTo(sum, nullptr));
    ASSERT_EQ(NodeDefMappingOf(sum)->get_SourceName(), "Total");
    source->RootDef()->SubNodeDefs()->Clear();
    TQZDataTreeNodeDef* second = Add(source->RootDef(), "Total", c.type, c.container);
    Sync(false);
    EXPECT_TRUE(BoundTo(sum, c.rebinds ? second : nullptr));
  }
}

TEST_F(NodeDefsSyncTest, RootRebindsByRecordedPath) {
  // A root bound to an inner node records its path; a later source with that path binds it
  // again, and the sub definitions follow the inner node's sub nodes.
  TQZDataTreeNodeDef* root = defs->RootDef();
  {
    Owned<TQZDataTreeNodeDefTree> first = NewOwned<TQZDataTreeNodeDefTree>();
    TQZDataTreeNodeDef* firstOrder = Add(first->RootDef(), "Order", dtNone, true);
    NodeDefMappingOf(root)->SetSource(Info(firstOrder), nullptr);
  }
  Add(root, "Id", dtInteger);
  ASSERT_EQ(NodeDefMappingOf(root)->get_SourceName(), "Root/Order");
  Sync(true);
  EXPECT_TRUE(BoundTo(root, order));
  // Re-initialised from the inner node, the root takes its name.
  EXPECT_EQ(Shape(root), "Order{Id:" + std::to_string(int(dtInteger)) +
                             ",Note:" + std::to_string(int(dtString)) + "}");
  EXPECT_TRUE(BoundTo(root->SubNodeDefs()->NodeDefAtIndex(0), id));
  const std::vector<Report> expected = {
      {sikUpdated, "Id", "Id"}, {sikAdded, "Note", "Note"}, {sikUpdated, "Order", "Order"}};
  EXPECT_EQ(reports, expected);
}

TEST_F(NodeDefsSyncTest, FullSyncReinitialisesBoundDefinitionsUnlessProtected) {
  TQZDataTreeNodeDef* outTotal = Add(defs->RootDef(), "Total", dtFloat);
  TQZDataTreeNodeDef* outOrder = Add(defs->RootDef(), "Order", dtNone, true);
  Sync(false);
  ASSERT_TRUE(BoundTo(outTotal, total));
  outTotal->SetDisplayName("Mine");
  outOrder->SetDisplayName("Mine too");
  outOrder->SetOriginType(iotCustom);
  total->SetDisplayName("Sum of orders");
  order->SetDisplayName("Orders");
  Sync(true);
  EXPECT_EQ(outTotal->GetDisplayName(), "Sum of orders");
  EXPECT_EQ(outOrder->GetDisplayName(), "Mine too");
  // The protected container still follows its source's sub nodes.
  EXPECT_EQ(Shape(outOrder), "Order{Id:" + std::to_string(int(dtInteger)) +
                                 ",Note:" + std::to_string(int(dtString)) + "}");
}

TEST_F(NodeDefsSyncTest, DefinitionWithoutMappingEndsThePass) {
  Owned<TQZDataTreeNodeDefTree> plain = NewOwned<TQZDataTreeNodeDefTree>();
  plain->SetVendor(testing::MakeTestNodeDefsVendor({}).get());
  Add(plain->RootDef(), "Order", dtNone, true);
  const std::string error = ErrorOf([&] {
    SyncNodeDefs(nullptr, plain->RootDef(), Info(source->RootDef()), false, true, {}, {});
  });
  EXPECT_EQ(error, "No extension for {9B87F9B2-0B38-419B-9B54-BEE0F356C8E1} base identifier found");
  // The definition tree's update bracket was closed on the way out.
  EXPECT_FALSE(plain->InUpdate());
}

// A failed pass leaves the data tree's state alone: it is not computed again (although the
// definitions would now make the tree configured) and nothing is notified.
TEST_F(NodeDefsSyncTest, AFailedPassLeavesTheDataTreeStateAlone) {
  Owned<testing::TLoggingWritableTree> tree = NewOwned<testing::TLoggingWritableTree>();
  tree->NodeDefTree()->SetVendor(testing::MakeTestNodeDefsVendor({}).get());
  TQZDataTreeNodeDef* root = tree->NodeDefTree()->RootDef();
  Add(root, "Order", dtNone, true);
  ASSERT_EQ(tree->State(), dtsInactive);
  testing::TTreeEventRecorder events(tree.get());
  EXPECT_EQ(ErrorOf([&] {
              SyncNodeDefs(tree.get(), root, Info(source->RootDef()), false, true, {}, {});
            }),
            "No extension for {9B87F9B2-0B38-419B-9B54-BEE0F356C8E1} base identifier found");
  EXPECT_EQ(tree->State(), dtsInactive);
  for (const std::string& e : events.Take())
    EXPECT_EQ(e.rfind("StateChange", 0), std::string::npos) << e;
}

// What a definition and a same-named source node must share to be bound: by name, an equal
// reported data type (None for containers, whatever type they store) and compatible flags;
// back by a recorded name, compatibility alone (so a Float definition takes an Integer source).
TEST_F(NodeDefsSyncTest, BindingRulesByNameAndByRecordedName) {
  struct Node {
    TQZDataType type;
    bool container;
    bool array;
  };
  const struct {
    const char* what;
    Node def;
    Node src;
    bool recorded;
    bool bound;
  } cases[] = {
      {"equal types", {dtInteger, false, false}, {dtInteger, false, false}, false, true},
      {"Float over Integer by name",
       {dtFloat, false, false},
       {dtInteger, false, false},
       false,
       false},
      {"Float over Integer recorded",
       {dtFloat, false, false},
       {dtInteger, false, false},
       true,
       true},
      {"Variant over String by name",
       {dtVariant, false, false},
       {dtString, false, false},
       false,
       false},
      {"Variant over String recorded",
       {dtVariant, false, false},
       {dtString, false, false},
       true,
       true},
      {"array over single value",
       {dtInteger, false, true},
       {dtInteger, false, false},
       false,
       false},
      {"array over single value recorded",
       {dtInteger, false, true},
       {dtInteger, false, false},
       true,
       false},
      {"arrays", {dtInteger, false, true}, {dtInteger, false, true}, false, true},
      {"containers storing other types",
       {dtString, true, false},
       {dtInteger, true, false},
       false,
       true},
      {"container over value", {dtNone, true, false}, {dtString, false, false}, false, false},
      {"String over Integer recorded",
       {dtString, false, false},
       {dtInteger, false, false},
       true,
       false},
  };
  const auto make = [](TQZDataTreeNodeDef* parent, const Node& n) {
    TQZDataTreeNodeDef* node = parent->SubNodeDefs()->AddDef();
    node->SetName("X");
    if (n.type != dtNone) node->SetDataType(n.type);
    if (n.container) node->SetIsContainer(true);
    node->SetIsArray(n.array);
    return node;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    defs->RootDef()->SubNodeDefs()->Clear();
    source->RootDef()->SubNodeDefs()->Clear();
    TQZDataTreeNodeDef* def = make(defs->RootDef(), c.def);
    TQZDataTreeNodeDef* src = make(source->RootDef(), c.src);
    if (c.recorded) {
      // Bound once to a like node of a tree that is gone since.
      Owned<TQZDataTreeNodeDefTree> first = NewOwned<TQZDataTreeNodeDefTree>();
      NodeDefMappingOf(def)->SetSource(Info(make(first->RootDef(), c.def)), nullptr);
    }
    ASSERT_TRUE(BoundTo(def, nullptr));
    Sync(false);
    EXPECT_TRUE(BoundTo(def, c.bound ? src : nullptr));
  }
}

TEST_F(NodeDefsSyncTest, ClosedDataTreeTakesItsStateFromTheDefinitions) {
  Owned<testing::TLoggingWritableTree> tree = NewOwned<testing::TLoggingWritableTree>();
  tree->NodeDefTree()->SetVendor(GetOutputDataTreeNodeDefsVendor(kAllUsages, true).get());
  TQZDataTreeNodeDef* root = tree->NodeDefTree()->RootDef();
  ASSERT_EQ(tree->State(), dtsInactive);
  SyncNodeDefs(tree.get(), root, Info(source->RootDef()), false, true, {}, {});
  EXPECT_EQ(tree->State(), dtsConfigured);
  // Nothing left to follow: the definitions go and the tree is not configured any more.
  source->RootDef()->SubNodeDefs()->Clear();
  SyncNodeDefs(tree.get(), root, Info(source->RootDef()), false, true, {}, {});
  EXPECT_EQ(root->SubNodeDefs()->GetCount(), 0);
  EXPECT_EQ(tree->State(), dtsInactive);
}

}  // namespace
}  // namespace qz
