#include "core/containers/avl_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace qz {
namespace {

// A tree of int64 keys with an optional int64 value; counts node creation and destruction and
// can place its nodes in a small arena.
class TIntTree : public TQZAVLTree {
 public:
  explicit TIntTree(int32_t valueSize = 8) : TQZAVLTree(Layout(valueSize)) {}
  ~TIntTree() override { Clear(); }

  static TQZAVLTreeNodeLayout Layout(int32_t valueSize) {
    TQZAVLTreeNodeLayout l;
    ComputeNodeLayout(l, 8, valueSize, true);
    return l;
  }
  int64_t KeyAt(void* node) const {
    int64_t k;
    std::memcpy(&k, KeyOf(node), 8);
    return k;
  }
  void DestroyNodeForTest(void* node) { DestroyNode(node); }

  int Created = 0;
  int Destroyed = 0;
  bool UseArena = false;
  std::vector<void*> ArenaBlocks;

 protected:
  void* AllocNode(int32_t size, bool zero) override {
    if (!UseArena) return TQZAVLTree::AllocNode(size, zero);
    ArenaBlocks.push_back(new char[size]());
    return ArenaBlocks.back();
  }
  void FreeNode(void* node) noexcept override {
    if (!UseArena) return TQZAVLTree::FreeNode(node);
    auto it = std::find(ArenaBlocks.begin(), ArenaBlocks.end(), node);
    if (it != ArenaBlocks.end()) {
      delete[] static_cast<char*>(node);
      ArenaBlocks.erase(it);
    }
  }
  void NotifyCallback(void* node) override {
    ++Created;
    TQZAVLTree::NotifyCallback(node);
  }
  void NotifyDestroyCallback(void* node) override {
    ++Destroyed;
    TQZAVLTree::NotifyDestroyCallback(node);
  }
  void InitNodeKey(void* node, const void* key) override { std::memcpy(KeyOf(node), key, 8); }
  int32_t Compare(const void* key, const void* nodeKey) override {
    int64_t a, b;
    std::memcpy(&a, key, 8);
    std::memcpy(&b, nodeKey, 8);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};

// Height of the subtree; checks the balance bits and the key order on the way.
int CheckSubtree(const TIntTree& t, void* n, int64_t lo, int64_t hi, int64_t& count) {
  if (!n) return 0;
  ++count;
  const int64_t k = t.KeyAt(n);
  EXPECT_GT(k, lo);
  EXPECT_LT(k, hi);
  const int hl = CheckSubtree(t, TQZAVLTree::ChildOf(n, 0), lo, k, count);
  const int hr = CheckSubtree(t, TQZAVLTree::ChildOf(n, 1), k, hi, count);
  EXPECT_EQ(TQZAVLTree::Balance(n), hr - hl) << "at key " << k;
  return 1 + std::max(hl, hr);
}

void CheckTree(const TIntTree& t) {
  int64_t count = 0;
  CheckSubtree(t, t.Root(), INT64_MIN, INT64_MAX, count);
  EXPECT_EQ(count, t.Count());
}

std::vector<int64_t> Ascending(TIntTree& t) {
  std::vector<int64_t> keys;
  TQZAVLTreeIterator it;
  for (void* n = t.First(it); n; n = t.Next(it)) keys.push_back(t.KeyAt(n));
  return keys;
}

TEST(AVLTreeTest, RandomInsertDeleteKeepsBalanceOrderAndNodeAddresses) {
  TIntTree t;
  std::map<int64_t, void*> model;
  std::mt19937_64 rng(42);
  for (int round = 0; round < 4000; ++round) {
    const int64_t k = static_cast<int64_t>(rng() % 500);
    if (rng() % 3) {
      bool existed;
      void* n = t.FindOrAdd(&k, existed);
      EXPECT_EQ(existed, model.count(k) == 1);
      if (existed) {
        EXPECT_EQ(n, model[k]);
      } else {
        model[k] = n;
      }
    } else {
      EXPECT_EQ(t.Delete(&k), model.erase(k) == 1);
    }
    if (round % 97 == 0) CheckTree(t);
  }
  CheckTree(t);
  for (auto& [k, n] : model) EXPECT_EQ(t.Find(&k), n);  // nodes never moved
  std::vector<int64_t> expected;
  for (auto& kv : model) expected.push_back(kv.first);
  EXPECT_EQ(Ascending(t), expected);
  EXPECT_EQ(t.Created - t.Destroyed, static_cast<int>(model.size()));
}

TEST(AVLTreeTest, FindOrAddOfPresentKeyReturnsTheNode) {
  TIntTree t;
  const int64_t k = 7;
  void* first = t.Add(&k);
  bool existed = false;
  EXPECT_EQ(t.FindOrAdd(&k, existed), first);
  EXPECT_TRUE(existed);
  EXPECT_EQ(t.Count(), 1);
  EXPECT_EQ(t.Created, 1);
}

TEST(AVLTreeTest, DeleteWithTwoChildrenMovesThePredecessorIntoPlace) {
  TIntTree t;
  for (int64_t k : {50, 30, 70, 20, 40, 60, 80, 35}) t.Add(&k);
  const int64_t root = 50;
  void* rootNode = t.Root();
  ASSERT_EQ(t.KeyAt(rootNode), 50);
  std::map<int64_t, void*> before;
  TQZAVLTreeIterator it;
  for (void* n = t.First(it); n; n = t.Next(it)) before[t.KeyAt(n)] = n;

  ASSERT_TRUE(t.Delete(&root));
  // The in-order predecessor 40 takes the root's position (the balance checks follow).
  EXPECT_EQ(t.KeyAt(t.Root()), 40);
  EXPECT_EQ(t.Root(), before[40]);
  CheckTree(t);
  for (auto& [k, n] : before) {
    if (k != 50) {
      EXPECT_EQ(t.Find(&k), n);
    }
  }
  EXPECT_EQ(Ascending(t), (std::vector<int64_t>{20, 30, 35, 40, 60, 70, 80}));
}

TEST(AVLTreeTest, DeletingARootWithOneChildPromotesTheChild) {
  TIntTree t;
  const int64_t a = 1, b = 2;
  t.Add(&a);
  void* child = t.Add(&b);
  ASSERT_TRUE(t.Delete(&a));
  EXPECT_EQ(t.Root(), child);
  EXPECT_EQ(TQZAVLTree::Balance(child), 0);
  ASSERT_TRUE(t.Delete(&b));
  EXPECT_EQ(t.Root(), nullptr);
  EXPECT_EQ(t.Count(), 0);
}

TEST(AVLTreeTest, DeleteNotifySeesTheNodeBeforeItGoes) {
  TIntTree t;
  for (int64_t k = 0; k < 10; ++k) t.Add(&k);
  int calls = 0;
  int64_t seen = -1;
  struct Ctx {
    TIntTree* T;
    int* Calls;
    int64_t* Seen;
  } ctx{&t, &calls, &seen};
  auto proc = [](void* c, void* node, void*) {
    auto* x = static_cast<Ctx*>(c);
    ++*x->Calls;
    *x->Seen = x->T->KeyAt(node);
  };
  const int64_t absent = 99, present = 4;
  EXPECT_FALSE(t.DeleteNotify(&absent, proc, &ctx, nullptr));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(t.DeleteNotify(&present, proc, &ctx, nullptr));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, 4);
  EXPECT_EQ(t.Find(&present), nullptr);
}

TEST(AVLTreeTest, WalkStopsWhenTheFlagIsCleared) {
  TIntTree t;
  int visits = 0;
  EXPECT_TRUE(t.WalkNodes([&](void*) { ++visits; }));
  EXPECT_EQ(visits, 0);
  for (int64_t k = 1; k <= 6; ++k) t.Add(&k);
  std::vector<int64_t> seen;
  EXPECT_FALSE(t.WalkNodes([&](void* n, bool& cont) {
    seen.push_back(t.KeyAt(n));
    if (seen.size() == 3) cont = false;
  }));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
  seen.clear();
  EXPECT_TRUE(t.WalkNodes([&](void* n) { seen.push_back(t.KeyAt(n)); }, false));
  EXPECT_EQ(seen, (std::vector<int64_t>{6, 5, 4, 3, 2, 1}));
}

TEST(AVLTreeTest, ClearDestroysEveryNodeOnceThroughTheHooks) {
  TIntTree t;
  t.UseArena = true;
  EXPECT_TRUE(t.Clear());
  for (int64_t k = 0; k < 100; ++k) t.Add(&k);
  EXPECT_EQ(t.ArenaBlocks.size(), 100u);
  EXPECT_TRUE(t.Clear());
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.GetFirstNode(), nullptr);
  EXPECT_EQ(t.Destroyed, 100);
  EXPECT_TRUE(t.ArenaBlocks.empty());
}

TEST(AVLTreeTest, NodeCallbacksSeeEveryNodeAtBothEnds) {
  TIntTree t;
  int created = 0, destroyed = 0;
  t.SetOnNodeCreated([](void* c, void*) { ++*static_cast<int*>(c); }, &created);
  t.SetOnNodeDestroying([](void* c, void*) { ++*static_cast<int*>(c); }, &destroyed);
  for (int64_t k = 0; k < 5; ++k) t.Add(&k);
  const int64_t k = 2;
  t.Delete(&k);
  t.Clear();
  EXPECT_EQ(created, 5);
  EXPECT_EQ(destroyed, 5);
}

TEST(AVLTreeTest, SetDataSizeRealignsAndClearsOnlyOnChange) {
  TIntTree t(0);  // key only: node size 24
  for (int64_t k = 0; k < 3; ++k) t.Add(&k);
  t.SetDataSize(0);
  EXPECT_EQ(t.Count(), 3);
  t.SetDataSize(4);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.DataOffset(), 24);
  EXPECT_EQ(t.NodeSize(), 28);
  EXPECT_EQ(t.DataSize(), 4);

  TIntTree odd(1);  // key 16, value 24, node 25: the data area is aligned up to 32
  odd.SetDataSize(8);
  EXPECT_EQ(odd.DataOffset(), 32);
  EXPECT_EQ(odd.NodeSize(), 40);
}

TEST(AVLTreeTest, ComputeNodeLayoutPlacesFieldsWithLittlePadding) {
  struct Case {
    int32_t Key, Value;
    bool Optimise;
    int32_t KeyOffset, DataOffset, NodeSize;
  };
  const Case cases[] = {
      {4, 8, true, 24, 16, 28},  {1, 2, true, 18, 16, 19},  {8, 4, true, 16, 24, 28},
      {4, 8, false, 16, 20, 28}, {12, 8, true, 24, 16, 36}, {4, 0, true, 16, 16, 20},
      {32, 1, true, 16, 48, 49}, {3, 4, true, 20, 16, 23},
  };
  for (const Case& c : cases) {
    TQZAVLTreeNodeLayout l;
    TQZAVLTree::ComputeNodeLayout(l, c.Key, c.Value, c.Optimise);
    EXPECT_EQ(l.KeyOffset, c.KeyOffset) << c.Key << "/" << c.Value;
    EXPECT_EQ(l.DataOffset, c.DataOffset) << c.Key << "/" << c.Value;
    EXPECT_EQ(l.NodeSize, c.NodeSize) << c.Key << "/" << c.Value;
  }
  struct Rec {
    char Links[16];
    int32_t Key;
    double Data;
  } r;
  TQZAVLTreeNodeLayout l;
  TQZAVLTree::InitNodeLayout(l, sizeof(Rec), &r, &r.Key, &r.Data);
  EXPECT_EQ(l.NodeSize, 32);
  EXPECT_EQ(l.KeyOffset, 16);
  EXPECT_EQ(l.DataOffset, 24);
}

TEST(AVLTreeTest, CeilingAndFloorPositionsContinueInOrder) {
  TIntTree t;
  for (int64_t k = 10; k <= 100; k += 10) t.Add(&k);
  TQZAVLTreeIterator it;
  const int64_t above = 101, between = 45, exact = 50, below = 5;
  EXPECT_EQ(t.FindCeilingPosition(&above, it), nullptr);
  EXPECT_EQ(t.Next(it), nullptr);

  void* n = t.FindCeilingPosition(&between, it);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(t.KeyAt(n), 50);
  std::vector<int64_t> rest;
  for (; n; n = t.Next(it)) rest.push_back(t.KeyAt(n));
  EXPECT_EQ(rest, (std::vector<int64_t>{50, 60, 70, 80, 90, 100}));

  n = t.FindFloorPosition(&between, it);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(t.KeyAt(n), 40);
  rest.clear();
  for (; n; n = t.Prev(it)) rest.push_back(t.KeyAt(n));
  EXPECT_EQ(rest, (std::vector<int64_t>{40, 30, 20, 10}));

  EXPECT_EQ(t.FindFloorPosition(&below, it), nullptr);
  EXPECT_EQ(t.KeyAt(t.FindFloor(&exact)), 50);
  EXPECT_EQ(t.KeyAt(t.FindFloor(&between)), 40);
  EXPECT_EQ(t.FindFloor(&below), nullptr);
  EXPECT_EQ(t.KeyAt(t.GetFirstNode()), 10);
  EXPECT_EQ(t.KeyAt(t.GetLastNode()), 100);

  // WalkFrom continues from the ceiling and stops on request.
  std::vector<int64_t> walked;
  t.FindCeilingPosition(&exact, it);
  struct Ctx {
    TIntTree* T;
    std::vector<int64_t>* Out;
  } ctx{&t, &walked};
  EXPECT_FALSE(t.WalkFrom(
      it,
      [](void* c, TQZAVLTree*, void* node, bool& cont) {
        auto* x = static_cast<Ctx*>(c);
        x->Out->push_back(x->T->KeyAt(node));
        cont = x->Out->size() < 3;
      },
      &ctx));
  EXPECT_EQ(walked, (std::vector<int64_t>{50, 60, 70}));
  walked.clear();
  t.FindFloorPosition(&between, it);
  EXPECT_TRUE(t.WalkBackFrom(
      it,
      [](void* c, TQZAVLTree*, void* node, bool&) {
        auto* x = static_cast<Ctx*>(c);
        x->Out->push_back(x->T->KeyAt(node));
      },
      &ctx));
  EXPECT_EQ(walked, (std::vector<int64_t>{40, 30, 20, 10}));
}

TEST(AVLTreeTest, WalkMayDestroyTheNodeItIsGiven) {
  // A walk that frees every node it visits (how Clear works) touches no freed memory.
  alignas(TIntTree) unsigned char storage[sizeof(TIntTree)];
  auto* t = new (storage) TIntTree;
  for (int64_t k = 0; k < 200; ++k) t->Add(&k);
  int64_t expect = 0;
  t->WalkNodes([&](void* n) {
    EXPECT_EQ(t->KeyAt(n), expect++);
    t->DestroyNodeForTest(n);
  });
  EXPECT_EQ(t->Destroyed, 200);
  // The nodes are gone; the tree is left without running its destructor (nothing to free).
}

}  // namespace
}  // namespace qz
