#include "config/named_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Identifier names kept unique in the shared index.
class TIndexedTree : public TQZTree {
  QZ_CLASS(TIndexedTree, TQZTree)

 public:
  using TQZTree::TQZTree;
  TQZTreeOptions GetOptions() const override { return {toIdentifiers, toNameIndex}; }
};

std::vector<std::string> Names(const std::vector<TQZTreeNode*>& nodes) {
  std::vector<std::string> r;
  for (auto* n : nodes) r.push_back(n->Name());
  return r;
}

class Tree : public ::testing::Test {
 protected:
  void TearDown() override { tree.reset(); }
  TQZTreeNode* Add(TQZTreeNode* parent, const char* name) {
    auto* n = parent->Nodes()->AddNode();
    n->SetName(name);
    return n;
  }
  Owned<TQZTree> tree;
};

// Options that change after construction (RecreateNameIndex applies them).
class TSwitchTree : public TQZTree {
  QZ_CLASS(TSwitchTree, TQZTree)

 public:
  using TQZTree::TQZTree;
  TQZTreeOptions GetOptions() const override { return opts; }
  TQZTreeOptions opts;
};

// Existing collections follow the index the tree has now, not the one it had when they were made.
TEST_F(Tree, CollectionsUseTheRecreatedNameIndex) {
  auto* t = New<TSwitchTree>();
  tree.reset(t);
  TQZTreeNode* a = Add(tree->Root(), "A");
  Add(a, "B");
  EXPECT_EQ(a->Nodes()->NameIndex(), nullptr);

  t->opts = {toNameIndex};
  tree->RecreateNameIndex();
  ASSERT_NE(tree->NameIndex(), nullptr);
  EXPECT_EQ(a->Nodes()->NameIndex(), tree->NameIndex());
  EXPECT_EQ(tree->Nodes()->NameIndex(), tree->NameIndex());
  EXPECT_EQ(ErrorOf([&] { Add(a, "A"); }), "Node with \"A\" name already exists");
  TQZTreeNode* c = Add(a, "C");
  EXPECT_EQ(tree->FindNode("C"), c);  // the new node went into the tree's index
  c->SetName("D");
  EXPECT_EQ(tree->FindNode("D"), c);
  EXPECT_EQ(tree->FindNode("C"), nullptr);
  c->Free();
  EXPECT_EQ(tree->FindNode("D"), nullptr);

  t->opts = {};
  tree->RecreateNameIndex();
  EXPECT_EQ(tree->NameIndex(), nullptr);
  EXPECT_EQ(a->Nodes()->NameIndex(), nullptr);
  EXPECT_EQ(ErrorOf([&] { Add(a, "E"); }), testing::kNoError);
}

TEST_F(Tree, RenamingTheRootNotifiesOnChange) {
  tree.reset(New<TQZTree>());
  std::vector<std::pair<TQZObject*, TQZObject*>> args;
  tree->OnChange = [&](TQZObject* a, TQZObject* b) { args.emplace_back(a, b); };
  tree->Root()->SetName("Top");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0].first, nullptr);
  EXPECT_EQ(args[0].second, tree->Root());
  args.clear();
  tree->Root()->SetDisplayName("Top node");
  EXPECT_EQ(args.size(), 1u);
  args.clear();
  // Inside a bracket the change waits for the outermost end.
  tree->BeginUpdate();
  tree->Root()->SetName("Top2");
  EXPECT_TRUE(args.empty());
  tree->EndUpdate();
  EXPECT_EQ(args.size(), 1u);
}

TEST_F(Tree, NewTreeHasTheRootAlone) {
  tree.reset(New<TQZTree>());
  TQZTreeNode* root = tree->Root();
  EXPECT_EQ(root->Name(), "Root");
  EXPECT_EQ(root->NodeID(), 0);
  EXPECT_EQ(root->GetLevel(), 0);
  EXPECT_EQ(tree->Nodes()->GetCount(), 0);
  EXPECT_EQ(tree->GetNodeCount(), 1);
  EXPECT_EQ(tree->FindNode("ROOT"), root);
  std::vector<TQZTreeNode*> leaves;
  tree->GetNodes(twLeaves, leaves);
  EXPECT_EQ(leaves, std::vector<TQZTreeNode*>{root});
}

TEST_F(Tree, NumbersAreKeptOnMovesAndNeverReused) {
  tree.reset(New<TQZTree>());
  auto* a = tree->Nodes()->AddNode();
  auto* b = tree->Nodes()->AddNode();
  EXPECT_EQ(a->NodeID(), 1);
  EXPECT_EQ(b->NodeID(), 2);
  EXPECT_EQ(a->Name(), "N1");  // base name and number
  b->SetCollection(a->Nodes());
  EXPECT_EQ(b->NodeID(), 2);
  EXPECT_EQ(b->Parent(), a);
  EXPECT_EQ(b->GetLevel(), 2);
  a->Nodes()->Delete(0);
  EXPECT_EQ(tree->Nodes()->AddNode()->NodeID(), 3);
  EXPECT_EQ(tree->LastNodeID(), 3);
}

TEST_F(Tree, WalksProduceNodeArrays) {
  tree.reset(New<TQZTree>());
  auto* a = Add(tree->Root(), "a");
  auto* a1 = Add(a, "a1");
  Add(a, "a2");
  Add(tree->Root(), "b");
  struct Row {
    int32_t Kind;
    TQZTreeNode* Start;
    std::vector<std::string> Expected;
  };
  const Row rows[] = {
      {twAll, nullptr, {"Root", "a", "a1", "a2", "b"}},
      {twAll, a, {"a", "a1", "a2"}},
      {twLeaves, nullptr, {"a1", "a2", "b"}},
      {twPath, a1, {"Root", "a", "a1"}},
      {twPath, nullptr, {"Root", "a", "a1", "a2", "b"}},
  };
  for (const Row& r : rows) {
    std::vector<TQZTreeNode*> nodes;
    tree->GetNodes(r.Kind, nodes, r.Start);
    EXPECT_EQ(Names(nodes), r.Expected) << r.Kind;
  }
  std::vector<TQZTreeNode*> nodes;
  EXPECT_EQ(ErrorOf([&] { tree->GetNodes(3, nodes); }), "This tree walk implementation is missing");
  EXPECT_EQ(tree->GetNodeCount(), 5);
  EXPECT_EQ(tree->FindNode("A2")->Parent(), a);  // no index: ASCII case ignored
}

TEST_F(Tree, RootNameChecksWithIdentifierAndIndexOptions) {
  tree.reset(New<TIndexedTree>());
  Add(tree->Root(), "Other");
  TQZTreeNode* root = tree->Root();
  EXPECT_EQ(ErrorOf([&] { root->SetName("1abc"); }), "\"1abc\" is not a valid identifier");
  EXPECT_EQ(ErrorOf([&] { root->SetName("Other"); }), "Node with \"Other\" name already exists");
  root->SetName("Top");
  EXPECT_EQ(tree->FindNode("Top"), root);
  EXPECT_EQ(tree->FindNode("Root"), nullptr);
  // Other nodes: the collection's checks against the shared index.
  auto* child = Add(tree->Root(), "Child");
  EXPECT_EQ(ErrorOf([&] { Add(child, "Top"); }), "Node with \"Top\" name already exists");
  tree->BeginUpdate();
  EXPECT_EQ(tree->IndexUpdateCount(), 1);
  EXPECT_EQ(ErrorOf([&] { tree->RecreateNameIndex(); }), "Failed to recreate node name index");
  tree->EndUpdate();
}

// Equal names left in the shared index when the tree's own bracket closes are the tree's
// error, and the failed end still closes the bracket.
TEST_F(Tree, SameNamesAtTheTreeBracketEndNameTheTree) {
  tree.reset(New<TIndexedTree>());
  Add(tree->Root(), "Other");
  int changes = 0;
  tree->OnChange = [&](TQZObject*, TQZObject*) { ++changes; };
  tree->BeginUpdate();
  tree->Root()->SetName("Other");  // the duplicate check waits for the bracket's end
  try {
    tree->EndUpdate();
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "\"Other\" and \"Other\" items have the same \"Other\" names");
    EXPECT_EQ(e.Sender().get(), static_cast<TQZObject*>(tree.get()));
  }
  EXPECT_FALSE(tree->InUpdate());
  EXPECT_EQ(tree->IndexUpdateCount(), 0);
  EXPECT_EQ(changes, 1);  // the rename was reported
  tree->Root()->SetName("Top");
  EXPECT_EQ(tree->FindNode("Top"), tree->Root());
  EXPECT_EQ(ErrorOf([&] { tree->Root()->SetName("Other"); }),
            "Node with \"Other\" name already exists");
}

TEST_F(Tree, OnChangeFiresOnceAtTheOutermostEnd) {
  tree.reset(New<TQZTree>());
  int changes = 0;
  std::vector<std::pair<TQZObject*, TQZObject*>> args;
  tree->OnChange = [&](TQZObject* a, TQZObject* b) {
    ++changes;
    args.emplace_back(a, b);
  };
  tree->BeginUpdate();
  tree->BeginUpdate();
  tree->EndUpdate();
  tree->EndUpdate();
  EXPECT_EQ(changes, 0);  // nothing changed
  tree->BeginUpdate();
  tree->BeginUpdate();
  tree->Nodes()->AddNode();
  tree->Nodes()->AddNode();
  tree->EndUpdate();
  EXPECT_EQ(changes, 0);
  tree->EndUpdate();
  ASSERT_EQ(changes, 1);
  EXPECT_EQ(args.back(), (std::pair<TQZObject*, TQZObject*>{nullptr, nullptr}));
  // Clear of an empty first level sends nothing.
  tree->Clear();
  EXPECT_EQ(tree->Nodes()->GetCount(), 0);
  changes = 0;
  tree->Clear();
  EXPECT_EQ(changes, 0);
}

TEST_F(Tree, DeepCopiesHonourTheLevelLimit) {
  tree.reset(New<TQZTree>());
  auto* a = Add(tree->Root(), "a");
  Add(Add(a, "a1"), "a11");
  auto copy = NewOwned<TQZTree>();
  // Source at level 1 with limit 1: the name, no children.
  auto* target = copy->Nodes()->AddNode();
  target->CopyFrom(a, 1, nullptr);
  EXPECT_EQ(target->Name(), "a");
  EXPECT_EQ(target->NodeID(), a->NodeID());
  EXPECT_EQ(target->Nodes()->GetCount(), 0);
  // No limit: the whole subtree.
  EXPECT_EQ(copy->AssignNodes(tree.get(), 0, nullptr), tree->LastNodeID());
  std::vector<TQZTreeNode*> nodes;
  copy->GetNodes(twAll, nodes);
  EXPECT_EQ(Names(nodes), (std::vector<std::string>{"Root", "a", "a1", "a11"}));
  // Assign copies structure and numbers.
  auto third = NewOwned<TQZTree>();
  third->Nodes()->AddNode();
  third->Assign(tree.get());
  std::vector<TQZTreeNode*> mine, theirs;
  third->GetNodes(twAll, mine);
  tree->GetNodes(twAll, theirs);
  ASSERT_EQ(mine.size(), theirs.size());
  for (size_t i = 0; i < mine.size(); ++i) {
    EXPECT_EQ(mine[i]->Name(), theirs[i]->Name());
    EXPECT_EQ(mine[i]->NodeID(), theirs[i]->NodeID());
  }
}

TEST_F(Tree, NodeNotificationsAndDisposal) {
  tree.reset(New<TQZTree>());
  std::vector<std::string> log;
  tree->OnNodeNotify = [&](TQZTreeNode* n, TQZTreeNodeAction a) {
    log.push_back((n ? n->Name() : std::string("-")) + ":" + std::to_string(a));
  };
  auto* a = Add(tree->Root(), "a");
  tree->Nodes()->DeleteItemObject(a);
  EXPECT_EQ(log, (std::vector<std::string>{"N1:0", "a:2", "a:1"}));
  log.clear();
  tree.reset();
  EXPECT_EQ(log.front(), "-:1");
}

// The shared index holds every node of the tree under its name, in the index's order, after
// random additions, renames, moves, deletions, clearings of child collections and child
// collections freed on their own (their nodes stay, without children).
TEST_F(Tree, SharedIndexHoldsTheNodesOfTheTreeAfterRandomChanges) {
  tree.reset(New<TIndexedTree>());
  IQZNamedObjectList* index = tree->NameIndex();
  std::mt19937 rng(64);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::vector<std::string> names = {"a", "A", "b", "B", "c", "ab", "AB", "N1", "n2", "x_1"};
  auto nodes = [&] {
    std::vector<TQZTreeNode*> all;
    tree->GetNodes(twAll, all);
    return all;
  };
  auto anyNode = [&] {
    std::vector<TQZTreeNode*> all = nodes();
    return all[pick(all.size())];
  };
  auto anyButRoot = [&]() -> TQZTreeNode* {
    std::vector<TQZTreeNode*> all = nodes();
    return all.size() < 2 ? nullptr : all[1 + pick(all.size() - 1)];
  };
  for (int step = 0; step < 600; ++step) {
    const std::string name = names[pick(names.size())];
    try {
      switch (pick(8)) {
        case 0:
        case 1:
        case 2: {  // a new node, named or automatically
          TQZTreeNode* parent = anyNode();
          if (!parent->Nodes()) break;
          auto* n = parent->Nodes()->AddNode();
          if (pick(2)) n->SetName(name);
          break;
        }
        case 3:  // a rename (refused when the name is taken)
          anyNode()->SetName(name);
          break;
        case 4:  // a move under another node (refused into its own subtree)
          if (TQZTreeNode* n = anyButRoot()) {
            TQZTreeNode* parent = anyNode();
            if (parent->Nodes()) n->SetCollection(parent->Nodes());
          }
          break;
        case 5:  // a subtree deleted
          if (TQZTreeNode* n = anyButRoot()) n->Free();
          break;
        case 6:  // a node's children cleared
          if (TQZTreeNodes* c = anyNode()->Nodes(); c && pick(3) == 0) c->Clear();
          break;
        case 7:  // a node's child collection freed on its own
          if (TQZTreeNode* n = anyButRoot(); n && n->Nodes() && pick(3) == 0) n->Nodes()->Free();
          break;
      }
    } catch (const EQZException&) {
      // a refused name or move leaves the tree as it was
    }
    std::vector<TQZTreeNode*> expected = nodes();
    std::stable_sort(expected.begin(), expected.end(), [&](TQZTreeNode* a, TQZTreeNode* b) {
      return index->CompareNames(a->Name(), b->Name()) < 0;
    });
    ASSERT_EQ(index->get_Count(), static_cast<int32_t>(expected.size())) << step;
    for (int32_t i = 0; i < index->get_Count(); ++i) {
      ASSERT_EQ(index->get_Objects(i), expected[static_cast<size_t>(i)]) << step << " " << i;
      ASSERT_EQ(index->get_Names(i), expected[static_cast<size_t>(i)]->Name()) << step;
    }
  }
}

TEST_F(Tree, MakeNamesUniqueRenamesClashes) {
  tree.reset(New<TQZTree>());
  auto* a = Add(tree->Root(), "x");
  auto* b = Add(tree->Root(), "X");  // no index: duplicates allowed, case ignored when compared
  auto* c = Add(b, "x");
  auto* d = Add(tree->Root(), "y");
  // With a start node only clashing nodes at or below it are renamed.
  tree->MakeNamesUnique(c);
  EXPECT_EQ(a->Name(), "x");
  EXPECT_EQ(b->Name(), "X");
  EXPECT_NE(c->Name(), "x");
  tree->MakeNamesUnique();
  std::vector<TQZTreeNode*> nodes;
  tree->GetNodes(twAll, nodes);
  for (size_t i = 0; i < nodes.size(); ++i)
    for (size_t j = i + 1; j < nodes.size(); ++j)
      EXPECT_FALSE(SameText(nodes[i]->Name(), nodes[j]->Name()))
          << nodes[i]->Name() << " " << nodes[j]->Name();
  EXPECT_EQ(a->Name(), "x");  // the first of a run keeps its name
  EXPECT_EQ(d->Name(), "y");
}

// With a start node every member of a run at or below it is a candidate, renamed in index
// order: the last one finds its name free again and keeps it.
TEST_F(Tree, MakeNamesUniqueFromStartRenamesInIndexOrder) {
  tree.reset(New<TQZTree>());
  auto* outside = Add(tree->Root(), "other");
  auto* s = Add(tree->Root(), "s");
  auto* c1 = Add(s, "dup");
  auto* c2 = Add(s, "Dup");
  auto* c3 = Add(s, "DUP");
  tree->MakeNamesUnique(s);
  EXPECT_EQ(Names({c1, c2, c3}), (std::vector<std::string>{"dup_1", "Dup_2", "DUP"}));
  EXPECT_EQ(outside->Name(), "other");
  // A clash with a node outside the start node renames only the nodes below it.
  auto* d = Add(s, "other");
  tree->MakeNamesUnique(s);
  EXPECT_EQ(outside->Name(), "other");
  EXPECT_EQ(d->Name(), "other_1");
}

class TCaseTree : public TQZTree {
  QZ_CLASS(TCaseTree, TQZTree)

 public:
  using TQZTree::TQZTree;
  TQZTreeOptions GetOptions() const override { return {toCaseSensitive}; }
};

// Runs are found with the index's own comparison: locale-aware case folding when the index
// uses the locale, none when it compares with regard to case.
TEST_F(Tree, MakeNamesUniqueGroupsWithTheIndexComparison) {
  tree.reset(New<TQZTree>());
  auto* a = Add(tree->Root(), "\xC3\xA4pfel");  // äpfel
  auto* b = Add(tree->Root(), "\xC3\x84pfel");  // Äpfel
  tree->MakeNamesUnique();
  EXPECT_EQ(a->Name(), "\xC3\xA4pfel");
  EXPECT_EQ(b->Name(), "\xC3\x84pfel_1");

  tree.reset(New<TCaseTree>());
  auto* x = Add(tree->Root(), "x");
  auto* y = Add(tree->Root(), "X");
  auto* z = Add(tree->Root(), "x");
  tree->MakeNamesUnique();
  EXPECT_EQ(Names({x, y, z}), (std::vector<std::string>{"x", "X", "x_1"}));
}

// A subtree follows its node: between trees the descendants leave the old tree's index and join
// the new one; a detached subtree belongs to no tree; within one tree nothing changes.
TEST_F(Tree, SubtreesFollowTheirNodeBetweenTrees) {
  tree.reset(New<TIndexedTree>());
  Owned<TIndexedTree> other = NewOwned<TIndexedTree>();
  auto* a = Add(tree->Root(), "a");
  auto* b = Add(a, "b");
  auto* c = Add(b, "c");
  auto* d = Add(tree->Root(), "d");

  a->SetCollection(d->Nodes());  // same tree: numbers and index entries stay
  EXPECT_EQ(tree->FindNode("c"), c);
  EXPECT_EQ(c->Tree(), tree.get());
  EXPECT_EQ(c->NodeID(), 3);

  a->SetCollection(other->Nodes());
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(tree->FindNode(name), nullptr) << name;
  EXPECT_EQ(other->FindNode("b"), b);
  EXPECT_EQ(other->FindNode("c"), c);
  EXPECT_EQ(b->Tree(), other.get());
  EXPECT_EQ(c->Tree(), other.get());
  EXPECT_EQ(b->Nodes()->Tree(), other.get());
  EXPECT_EQ(c->NodeID(), 3);  // numbered afresh by the new tree: a 1, b 2, c 3
  EXPECT_EQ(other->LastNodeID(), 3);
  // The new tree's rules apply below the moved node too.
  EXPECT_EQ(ErrorOf([&] { Add(other->Root(), "c"); }), "Node with \"c\" name already exists");

  a->SetCollection(nullptr);
  EXPECT_EQ(other->FindNode("b"), nullptr);
  EXPECT_EQ(other->FindNode("c"), nullptr);
  for (TQZTreeNode* n : {a, b, c}) {
    EXPECT_EQ(n->Tree(), nullptr) << n->Name();
    EXPECT_EQ(n->Nodes()->Tree(), nullptr) << n->Name();
  }
  EXPECT_EQ(a->Parent(), nullptr);
  EXPECT_EQ(c->Parent(), b);  // the subtree keeps its shape
  EXPECT_EQ(a->NodeID(), -1);

  // Back into a tree, then free that tree before the one the subtree came from.
  a->SetCollection(other->Nodes());
  EXPECT_EQ(other->FindNode("c"), c);
  other.reset();
  EXPECT_EQ(tree->FindNode("c"), nullptr);
  EXPECT_EQ(tree->GetNodeCount(), 2);
}

// A detached subtree outlives the tree it came from and is freed on its own.
TEST_F(Tree, DetachedSubtreeOutlivesItsTree) {
  tree.reset(New<TIndexedTree>());
  Owned a(Add(tree->Root(), "a"));
  Add(Add(a.get(), "b"), "c");
  a->SetCollection(nullptr);
  EXPECT_EQ(tree->FindNode("b"), nullptr);
  tree.reset();
  a->Nodes()->GetNode(0)->SetName("b2");  // no tree, no index left behind
}

// A move the new tree refuses (a name below the node is taken there) leaves the subtree where it
// was, with its numbers and index entries.
TEST_F(Tree, RefusedMoveBetweenTreesLeavesTheSubtree) {
  tree.reset(New<TIndexedTree>());
  auto other = NewOwned<TIndexedTree>();
  Add(other->Root(), "c");
  auto* a = Add(tree->Root(), "a");
  auto* c = Add(Add(a, "b"), "c");
  EXPECT_EQ(ErrorOf([&] { a->SetCollection(other->Nodes()); }),
            "String list does not allow duplicates");
  EXPECT_EQ(a->Tree(), tree.get());
  EXPECT_EQ(a->Parent(), tree->Root());
  EXPECT_EQ(tree->Nodes()->GetCount(), 1);
  EXPECT_EQ(other->Nodes()->GetCount(), 1);
  EXPECT_EQ(tree->FindNode("c"), c);
  EXPECT_EQ(c->Tree(), tree.get());
  EXPECT_EQ(other->FindNode("a"), nullptr);
  EXPECT_EQ(other->FindNode("b"), nullptr);
  EXPECT_EQ(a->NodeID(), 1);
  EXPECT_EQ(c->NodeID(), 3);
}

// A move the new tree refuses tells it nothing: it never heard of the arrival, so it hears of
// no departure either. The old tree sees the node leave and come back.
TEST_F(Tree, RefusedMoveBetweenTreesNotifiesConsistently) {
  struct Case {
    const char* what;
    bool identifierSource;  // the source tree checks names
    const char* nodeName;
    const char* childName;
    const char* taken;  // a name already in the target tree
    const char* message;
  } cases[] = {
      {"node name taken", true, "a", "b", "a", "String list does not allow duplicates"},
      {"child name taken", true, "a", "b", "b", "String list does not allow duplicates"},
      {"invalid node name", false, "9a", "b", "x", "\"9a\" is not a valid identifier"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    tree.reset(k.identifierSource ? New<TIndexedTree>() : New<TQZTree>());
    auto other = NewOwned<TIndexedTree>();
    Add(other->Root(), k.taken);
    auto* a = Add(tree->Root(), k.nodeName);
    Add(a, k.childName);
    std::vector<std::string> source, target;
    auto logTo = [](std::vector<std::string>& log) {
      return [&log](TQZTreeNode* n, TQZTreeNodeAction action) {
        log.push_back((n ? n->Name() : std::string("-")) + ":" + std::to_string(action));
      };
    };
    tree->OnNodeNotify = logTo(source);
    other->OnNodeNotify = logTo(target);
    EXPECT_EQ(ErrorOf([&] { a->SetCollection(other->Nodes()); }), k.message);
    EXPECT_EQ(target, std::vector<std::string>{});
    EXPECT_EQ(source, (std::vector<std::string>{std::string(k.nodeName) + ":1",
                                                std::string(k.nodeName) + ":0"}));
    EXPECT_EQ(a->Tree(), tree.get());
    // The target still reports what really arrives and leaves.
    target.clear();
    auto* z = Add(other->Root(), "z");
    other->Nodes()->DeleteItemObject(z);
    ASSERT_EQ(target.size(), 3u);
    EXPECT_EQ(target[0].substr(target[0].size() - 2), ":0");  // added before it was named
    EXPECT_EQ(target[1], "z:2");
    EXPECT_EQ(target[2], "z:1");
    other->OnNodeNotify = nullptr;
    tree->OnNodeNotify = nullptr;
    other.reset();
    tree.reset();
  }
}

// AssignUnique copies a node's structure and then renames what clashes at and below it.
TEST_F(Tree, AssignUniqueRenamesTheCopyOnly) {
  tree.reset(New<TIndexedTree>());
  auto* a = Add(tree->Root(), "a");
  auto* b = Add(a, "b");
  auto* x = Add(tree->Root(), "x");
  x->AssignUnique(a);
  ASSERT_EQ(x->Nodes()->GetCount(), 1);
  auto* copy = x->Nodes()->GetNode(0);
  EXPECT_EQ(x->Name(), "a_1");
  EXPECT_EQ(copy->Name(), "b_1");
  EXPECT_EQ(tree->FindNode("a"), a);
  EXPECT_EQ(tree->FindNode("b"), b);
  EXPECT_EQ(tree->FindNode("a_1"), x);
  EXPECT_EQ(tree->FindNode("b_1"), copy);
  EXPECT_EQ(tree->IndexUpdateCount(), 0);
}

// Deep copies ask the target tree which children to take.
class TFilterTree : public TQZTree {
  QZ_CLASS(TFilterTree, TQZTree)

 public:
  using TQZTree::TQZTree;
  bool CanCopyNode(TQZTreeNode* child, void* context) override {
    seen.push_back(child->Name());
    return child->Name() != *static_cast<std::string*>(context);
  }
  std::vector<std::string> seen;
};

TEST_F(Tree, CanCopyNodeFiltersDeepCopies) {
  tree.reset(New<TQZTree>());
  auto* a = Add(tree->Root(), "a");
  Add(Add(a, "skip"), "below");
  Add(a, "keep");
  auto copy = NewOwned<TFilterTree>();
  std::string skip = "skip";
  copy->AssignNodes(tree.get(), 0, &skip);
  std::vector<TQZTreeNode*> nodes;
  copy->GetNodes(twAll, nodes);
  EXPECT_EQ(Names(nodes), (std::vector<std::string>{"Root", "a", "keep"}));
  EXPECT_EQ(copy->seen, (std::vector<std::string>{"a", "skip", "keep"}));
}

// Every node's name, number and parent name, in pre-order.
std::vector<std::string> Shape(TQZTree* tree) {
  std::vector<TQZTreeNode*> nodes;
  tree->GetNodes(twAll, nodes);
  std::vector<std::string> r;
  for (auto* n : nodes)
    r.push_back(n->Name() + "#" + std::to_string(n->NodeID()) + "<" +
                (n->Parent() ? n->Parent()->Name() : std::string("-")));
  return r;
}

TEST_F(Tree, MovesIntoTheOwnSubtreeAreRefused) {
  tree.reset(New<TIndexedTree>());
  auto* a = Add(tree->Root(), "a");
  auto* b = Add(a, "b");
  auto* c = Add(b, "c");
  const std::vector<std::string> before = Shape(tree.get());
  for (TQZTreeNodes* target : {a->Nodes(), b->Nodes(), c->Nodes()}) {
    SCOPED_TRACE(target->OwnerNode()->Name());
    EXPECT_EQ(ErrorOf([&] { a->SetCollection(target); }),
              "A node cannot be moved into its own subtree");
    EXPECT_EQ(Shape(tree.get()), before);
    EXPECT_EQ(a->ParentNodes(), tree->Nodes());
    EXPECT_EQ(tree->FindNode("c"), c);
  }
  // The root cannot go below itself either; a node may still move up.
  EXPECT_EQ(ErrorOf([&] { tree->Root()->SetCollection(c->Nodes()); }),
            "A node cannot be moved into its own subtree");
  c->SetCollection(tree->Nodes());
  EXPECT_EQ(c->Parent(), tree->Root());
}

TEST_F(Tree, PartsHeldBeyondTheTreeForgetIt) {
  tree.reset(New<TIndexedTree>());
  auto* a = Add(tree->Root(), "a");
  Add(a, "b");
  Ref<IQZCollectionItem> root(static_cast<IQZCollectionItem*>(tree->Root()));
  Ref<IQZCollection> rootNodes(static_cast<IQZCollection*>(tree->Nodes()));
  Ref<IQZCollection> childNodes(static_cast<IQZCollection*>(a->Nodes()));
  auto* aNodes = a->Nodes();
  Ref<IQZUpdateCookie> cookie;
  Ref<IQZUpdatable>(static_cast<IQZUpdatable*>(aNodes))->BeginUpdate(cookie);
  tree.reset();

  EXPECT_FALSE(rootNodes->Exists("a"));
  EXPECT_FALSE(childNodes->Exists("b"));
  EXPECT_EQ(aNodes->Tree(), nullptr);
  EXPECT_EQ(aNodes->OwnerNode(), nullptr);
  auto* r = dynamic_cast<TQZTreeNode*>(root.get());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Tree(), nullptr);
  r->SetDisplayName("x");
  r->SetName("Other");
  r->Changed(true);
  cookie = nullptr;  // closes the bracket on the shell
}

TEST_F(Tree, SelfAssignmentsChangeNothing) {
  tree.reset(New<TQZTree>());
  auto* a = Add(tree->Root(), "a");
  Add(Add(a, "b"), "c");
  const std::vector<std::string> before = Shape(tree.get());
  const int32_t last = tree->LastNodeID();
  tree->Assign(tree.get());
  EXPECT_EQ(Shape(tree.get()), before);
  a->Assign(a);
  EXPECT_EQ(Shape(tree.get()), before);
  EXPECT_EQ(tree->AssignNodes(tree.get(), 0, nullptr), last);
  EXPECT_EQ(Shape(tree.get()), before);
}

TEST_F(Tree, AssignFromAnAncestorOrADescendantCopiesTheSourceFirst) {
  struct Case {
    const char* target;
    const char* source;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // a takes its child's name and subtree.
      {"a", "b", {"Root", "b", "c"}},
      // b takes its parent's name and subtree as it was (b and c included).
      {"b", "a", {"Root", "a", "a", "b", "c"}},
      {"c", "a", {"Root", "a", "b", "a", "b", "c"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.target) + " <- " + k.source);
    tree.reset(New<TQZTree>());
    Add(Add(Add(tree->Root(), "a"), "b"), "c");
    TQZTreeNode* target = tree->FindNode(k.target);
    TQZTreeNode* source = tree->FindNode(k.source);
    target->Assign(source);
    std::vector<TQZTreeNode*> nodes;
    tree->GetNodes(twAll, nodes);
    EXPECT_EQ(Names(nodes), k.names);
  }
}

TEST_F(Tree, AssignNodesFromANodeOfTheSameTree) {
  auto* filter = New<TFilterTree>();
  tree.reset(filter);
  auto* a = Add(tree->Root(), "a");
  auto* skip = Add(a, "skip");
  Add(skip, "below");
  auto* keep = Add(a, "keep");
  const int32_t aID = a->NodeID(), keepID = keep->NodeID();
  const int32_t last = tree->LastNodeID();
  std::string skipName = "skip";
  EXPECT_EQ(tree->AssignNodes(a, 0, &skipName), last);
  // The filter saw the original children only.
  EXPECT_EQ(filter->seen, (std::vector<std::string>{"skip", "keep"}));
  std::vector<TQZTreeNode*> nodes;
  tree->GetNodes(twAll, nodes);
  EXPECT_EQ(Names(nodes), (std::vector<std::string>{"a", "keep"}));
  EXPECT_EQ(tree->Root()->NodeID(), aID);
  EXPECT_EQ(nodes[1]->NodeID(), keepID);
  EXPECT_EQ(tree->LastNodeID(), last);
  // The root itself: its structure stays.
  EXPECT_EQ(tree->AssignNodes(tree->Root(), 0, &skipName), last);
  tree->GetNodes(twAll, nodes);
  EXPECT_EQ(Names(nodes), (std::vector<std::string>{"a", "keep"}));
}

// A handler that frees the node on its own "deleting" notice: the node goes once, by the same
// steps as a plain deletion, and nothing is said about it once it is gone.
TEST_F(Tree, HandlerFreeingTheNodeOnItsDeletingNotice) {
  struct Route {
    const char* name;
    std::function<void(TQZTreeNodes*, TQZTreeNode*)> remove;
  };
  const Route routes[] = {
      {"Delete", [](TQZTreeNodes* c, TQZTreeNode* n) { c->Delete(n->GetIndex()); }},
      {"DeleteItemObject", [](TQZTreeNodes* c, TQZTreeNode* n) { c->DeleteItemObject(n); }},
      {"DeleteItemIntf",
       [](TQZTreeNodes* c, TQZTreeNode* n) { c->DeleteItemIntf(n->GetUnknownEntry()); }},
  };
  for (const Route& route : routes) {
    for (const bool freeInHandler : {false, true}) {
      SCOPED_TRACE(std::string(route.name) + (freeInHandler ? " freed by the handler" : ""));
      tree.reset(New<TIndexedTree>());
      TQZTreeNode* a = Add(tree->Root(), "a");
      Add(a, "a1");
      TQZTreeNode* b = Add(tree->Root(), "b");
      const int32_t last = tree->LastNodeID();
      std::vector<std::string> log;
      bool gone = false;
      tree->OnNodeNotify = [&](TQZTreeNode* n, TQZTreeNodeAction action) {
        ASSERT_FALSE(gone && n == a) << "notified about a freed node";
        log.push_back(n->Name() + ":" + std::to_string(action));
        if (freeInHandler && n == a && action == cnDeleting) {
          n->Free();
          gone = true;
        }
      };
      route.remove(tree->Nodes(), a);
      tree->OnNodeNotify = nullptr;
      EXPECT_EQ(log, (std::vector<std::string>{"a:2", "a1:1", "a:1"}));
      // Numbering and the name index hold the remaining nodes only.
      ASSERT_EQ(tree->Nodes()->GetCount(), 1);
      EXPECT_EQ(tree->Nodes()->GetNode(0), b);
      EXPECT_EQ(b->GetIndex(), 0);
      EXPECT_EQ(tree->GetNodeCount(), 2);
      EXPECT_EQ(tree->FindNode("a"), nullptr);
      EXPECT_EQ(tree->FindNode("a1"), nullptr);
      EXPECT_EQ(tree->FindNode("b"), b);
      EXPECT_EQ(tree->NameIndex()->get_Count(), 2);
      TQZTreeNode* c = Add(tree->Root(), "a");
      EXPECT_EQ(c->NodeID(), last + 1);
      EXPECT_EQ(tree->FindNode("a"), c);
    }
  }
}

// A handler that frees the node and then refuses: the deletion stops, the node stays gone.
TEST_F(Tree, HandlerFreeingTheNodeAndRaisingOnItsDeletingNotice) {
  tree.reset(New<TQZTree>());
  TQZTreeNode* a = Add(tree->Root(), "a");
  tree->OnNodeNotify = [&](TQZTreeNode* n, TQZTreeNodeAction action) {
    if (n == a && action == cnDeleting) {
      n->Free();
      throw std::runtime_error("refused");
    }
  };
  EXPECT_EQ(ErrorOf([&] { tree->Nodes()->Delete(0); }), "refused");
  tree->OnNodeNotify = nullptr;
  EXPECT_EQ(tree->Nodes()->GetCount(), 0);
  EXPECT_EQ(tree->GetNodeCount(), 1);
}

// CopyFrom a node on this node's own path: what is copied is the source as it was before the
// copy began (names, numbers, the tree's filter and the level limit applied to the original).
TEST_F(Tree, CopyFromAnAncestorOrADescendantCopiesTheSourceFirst) {
  struct Case {
    const char* target;
    const char* source;
    int32_t maxLevel;
    std::vector<std::string> names;
    std::vector<std::string> asked;  // what the filter was asked, in order
  };
  const Case cases[] = {
      // a takes its child's name and subtree.
      {"a", "b", 0, {"Root", "b", "c", "skip"}, {"c", "skip", "drop"}},
      // b takes its parent's name and subtree as it was (b and c included).
      {"b", "a", 0, {"Root", "a", "a", "b", "c", "skip"}, {"b", "c", "skip", "drop"}},
      {"c", "a", 0, {"Root", "a", "b", "a", "b", "c", "skip"}, {"b", "c", "skip", "drop"}},
      // The limit counts the original source's level.
      {"c", "a", 2, {"Root", "a", "b", "a", "b"}, {"b"}},
      // Itself: the copy is filtered like any other.
      {"b", "b", 0, {"Root", "a", "b", "c", "skip"}, {"c", "skip", "drop"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.target) + " <- " + k.source);
    auto* filter = New<TFilterTree>();
    tree.reset(filter);
    TQZTreeNode* c = Add(Add(Add(tree->Root(), "a"), "b"), "c");
    Add(c, "skip");
    Add(c, "drop");
    std::map<std::string, int32_t> numbers;
    std::vector<TQZTreeNode*> nodes;
    tree->GetNodes(twAll, nodes);
    for (TQZTreeNode* n : nodes) numbers[n->Name()] = n->NodeID();
    TQZTreeNode* target = tree->FindNode(k.target);
    TQZTreeNode* source = tree->FindNode(k.source);
    std::string dropName = "drop";
    filter->seen.clear();
    target->CopyFrom(source, k.maxLevel, &dropName);
    tree->GetNodes(twAll, nodes);
    EXPECT_EQ(Names(nodes), k.names);
    // Every node keeps (or takes) the number of the original it copies.
    for (TQZTreeNode* n : nodes) EXPECT_EQ(n->NodeID(), numbers[n->Name()]) << n->Name();
    // The filter was asked about the original nodes, once each.
    EXPECT_EQ(filter->seen, k.asked);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// A handler that, on a notice about a node, frees that node's parent (and so the collection
// the notice comes from), the collection itself, or an ancestor further up. The collection and
// the parent stay valid until the notice is over; the tree is left holding exactly the nodes
// that were not freed, and its name index agrees.
TEST_F(Tree, HandlerFreeingTheParentOrItsCollectionDuringANotice) {
  struct Notice {
    const char* name;
    TQZTreeNodeAction action;
    std::function<void(TQZTree*)> send;
  };
  const Notice notices[] = {
      {"added", cnAdded, [](TQZTree* t) { t->FindNode("p")->Nodes()->AddNode(); }},
      {"deleting", cnDeleting, [](TQZTree* t) { t->FindNode("p")->Nodes()->Delete(0); }},
      {"extracting", cnExtracting, [](TQZTree* t) { t->FindNode("x")->Free(); }},
      {"moving out", cnExtracting,
       [](TQZTree* t) { t->FindNode("x")->SetCollection(t->FindNode("keep")->Nodes()); }},
      {"clearing", cnExtracting, [](TQZTree* t) { t->FindNode("p")->Nodes()->Clear(); }},
      {"clearing the node", cnExtracting, [](TQZTree* t) { t->FindNode("p")->ClearNodes(); }},
  };
  struct Victim {
    const char* name;
    std::function<void(TQZTree*)> free;
    std::vector<std::string> left;
  };
  const Victim victims[] = {
      {"parent", [](TQZTree* t) { t->FindNode("p")->Free(); }, {"Root", "g", "keep"}},
      {"grandparent", [](TQZTree* t) { t->FindNode("g")->Free(); }, {"Root", "keep"}},
      {"parent's collection",
       [](TQZTree* t) { t->FindNode("p")->Nodes()->Free(); },
       {"Root", "g", "p", "keep"}},
      {"grandparent's children",
       [](TQZTree* t) { t->FindNode("g")->Nodes()->Clear(); },
       {"Root", "g", "keep"}},
      {"whole tree below the root", [](TQZTree* t) { t->Clear(); }, {"Root"}},
  };
  for (const Notice& notice : notices) {
    for (const Victim& victim : victims) {
      SCOPED_TRACE(std::string(notice.name) + ", the handler frees the " + victim.name);
      tree.reset(New<TIndexedTree>());
      TQZTreeNode* p = Add(Add(tree->Root(), "g"), "p");
      Add(p, "x");
      Add(p, "y");
      Add(tree->Root(), "keep");
      bool fired = false;
      tree->OnNodeNotify = [&](TQZTreeNode* n, TQZTreeNodeAction action) {
        if (fired || action != notice.action || !n || n->Parent() != p) return;
        fired = true;
        victim.free(tree.get());
      };
      const std::string error = ErrorOf([&] { notice.send(tree.get()); });
      tree->OnNodeNotify = nullptr;
      EXPECT_TRUE(fired) << error;
      // A new node freed before it could join is reported; the other operations just end.
      EXPECT_EQ(error, notice.action == cnAdded ? std::string(SItemRemovedWhileAdding)
                                                : std::string(testing::kNoError));
      std::vector<TQZTreeNode*> nodes;
      tree->GetNodes(twAll, nodes);
      EXPECT_EQ(Names(nodes), victim.left) << error;
      EXPECT_EQ(tree->NameIndex()->get_Count(), static_cast<int32_t>(nodes.size()));
      for (TQZTreeNode* n : nodes) EXPECT_EQ(tree->FindNode(n->Name()), n);
      EXPECT_EQ(tree->FindNode("x"), nullptr);
      Add(tree->Root(), "z");
      EXPECT_NE(tree->FindNode("z"), nullptr);
    }
  }
}

// Deleting several nodes given as interfaces, while the handler of the first one's "deleting"
// notice frees the collection they are deleted from (through its owner, or on its own): the
// deletion ends there, and what is left of the tree stays consistent.
TEST_F(Tree, DeletingSeveralNodesWhileAHandlerFreesTheirCollection) {
  struct Victim {
    const char* name;
    std::function<void(TQZTree*)> free;
    std::vector<std::string> left;
  };
  const Victim victims[] = {
      {"nothing", [](TQZTree*) {}, {"Root", "g", "p", "z", "keep"}},
      {"parent", [](TQZTree* t) { t->FindNode("p")->Free(); }, {"Root", "g", "keep"}},
      {"parent's collection",
       [](TQZTree* t) { t->FindNode("p")->Nodes()->Free(); },
       {"Root", "g", "p", "keep"}},
      {"grandparent", [](TQZTree* t) { t->FindNode("g")->Free(); }, {"Root", "keep"}},
  };
  for (const Victim& victim : victims) {
    SCOPED_TRACE("the handler frees the " + std::string(victim.name));
    tree.reset(New<TIndexedTree>());
    TQZTreeNode* p = Add(Add(tree->Root(), "g"), "p");
    const std::vector<Ref<IUnknown>> items = {Ref<IUnknown>(Add(p, "x")->GetUnknownEntry()),
                                              Ref<IUnknown>(Add(p, "y")->GetUnknownEntry())};
    Add(p, "z");
    Add(tree->Root(), "keep");
    bool fired = false;
    tree->OnNodeNotify = [&](TQZTreeNode* n, TQZTreeNodeAction action) {
      if (fired || action != cnDeleting || !n || n->Name() != "x") return;
      fired = true;
      victim.free(tree.get());
    };
    const std::string error = ErrorOf([&] { p->Nodes()->DeleteItemsIntf(items); });
    tree->OnNodeNotify = nullptr;
    EXPECT_TRUE(fired);
    EXPECT_EQ(error, testing::kNoError);
    std::vector<TQZTreeNode*> nodes;
    tree->GetNodes(twAll, nodes);
    EXPECT_EQ(Names(nodes), victim.left);
    EXPECT_EQ(tree->NameIndex()->get_Count(), static_cast<int32_t>(nodes.size()));
    EXPECT_EQ(tree->FindNode("x"), nullptr);
    EXPECT_EQ(tree->FindNode("y"), nullptr);
  }
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// Copying or assigning a structure into a node sends notices about the node's old children
// (leaving) and its new ones (added); a handler may free the node, its parent or its child
// collection meanwhile. The copy then ends (with the adding error when a new node went with
// them) and the tree keeps the nodes that were not freed.
TEST_F(Tree, CopyingIntoANodeWhileAHandlerFreesIt) {
  struct Operation {
    const char* name;
    std::function<void(TQZTreeNode* dst, TQZTreeNode* src)> run;
  };
  const Operation operations[] = {
      {"CopyFrom", [](TQZTreeNode* d, TQZTreeNode* s) { d->CopyFrom(s, 0, nullptr); }},
      {"Assign", [](TQZTreeNode* d, TQZTreeNode* s) { d->Assign(s); }},
      {"AssignUnique", [](TQZTreeNode* d, TQZTreeNode* s) { d->AssignUnique(s); }},
  };
  struct Victim {
    const char* name;
    std::function<void(TQZTreeNode* d)> free;
    std::vector<std::string> left;
  };
  const Victim victims[] = {
      {"node", [](TQZTreeNode* d) { d->Free(); }, {"Root", "src", "s1", "s2", "g"}},
      {"parent", [](TQZTreeNode* d) { d->Parent()->Free(); }, {"Root", "src", "s1", "s2"}},
      // The node stays, with the source's name and without children.
      {"children",
       [](TQZTreeNode* d) { d->Nodes()->Free(); },
       {"Root", "src", "s1", "s2", "g", "src"}},
  };
  for (const Operation& op : operations) {
    for (const TQZTreeNodeAction action : {cnAdded, cnExtracting}) {
      for (const Victim& victim : victims) {
        SCOPED_TRACE(std::string(op.name) + " " + std::to_string(action) +
                     ", the handler frees the " + victim.name);
        tree.reset(New<TQZTree>());
        TQZTreeNode* src = Add(tree->Root(), "src");
        Add(src, "s1");
        Add(src, "s2");
        TQZTreeNode* d = Add(Add(tree->Root(), "g"), "d");
        Add(d, "old");
        bool fired = false;
        tree->OnNodeNotify = [&](TQZTreeNode* n, TQZTreeNodeAction a) {
          if (fired || a != action || !n || n->Parent() != d) return;
          fired = true;
          victim.free(d);
        };
        const std::string error = ErrorOf([&] { op.run(d, src); });
        tree->OnNodeNotify = nullptr;
        EXPECT_TRUE(fired);
        // A new node freed with its collection is reported; so is every addition of Assign,
        // which fills the collection its clearing lost. CopyFrom just ends then.
        const bool reported = action == cnAdded || std::string(op.name) != "CopyFrom";
        EXPECT_EQ(error, reported ? std::string(SItemRemovedWhileAdding) : testing::kNoError);
        std::vector<TQZTreeNode*> nodes;
        tree->GetNodes(twAll, nodes);
        EXPECT_EQ(Names(nodes), victim.left);
        EXPECT_EQ(tree->GetNodeCount(), static_cast<int32_t>(nodes.size()));
        Add(tree->Root(), "z");
        EXPECT_EQ(tree->GetNodeCount(), static_cast<int32_t>(nodes.size()) + 1);
      }
    }
  }
}

}  // namespace
}  // namespace qz
