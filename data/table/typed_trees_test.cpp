/*
 * Drives the typed AVL trees through their public calls and checks which keys share a node, in
 * what order keys come back and when memory is returned. Keys enter by the FindOrAdd calls, and
 * helpers such as KeysOf and TupleKeys flatten a tree into a vector, so one comparison covers
 * order, duplicates and losses. The memory tests watch the heap's BlockCount, which has to fall to
 * zero once the tree has let go of its nodes. Heaps are declared before the trees that use them,
 * so a tree is destroyed while its heap still exists.
 */
#include "data/table/typed_trees.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz {
namespace {

using testing::ClassAndErrorOf;
using testing::kNoError;

// Negating it flips the sign bit, so kNaN and -kNaN are two bit patterns that the trees have to
// treat as one key.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Long enough to live outside the string's own buffer, so a key that is never released leaks.
const std::string kLong = "a key long enough to need its own memory block";

// The key accessor comes in as a member pointer, so one helper serves the Boolean, Integer, Float
// and DateTime trees, and the element type follows from what the accessor returns.
template <class Tree, class Key>
std::vector<Key> KeysOf(Tree& tree, Key (Tree::*key)(void*) const, bool ascending = true) {
  std::vector<Key> keys;
  tree.WalkNodes([&](void* node) { keys.push_back((tree.*key)(node)); }, ascending);
  return keys;
}

// Steps with First and Next where KeysOf uses WalkNodes, so the iterator is tested too. The
// strings are copies and outlive the nodes.
std::vector<std::string> StringKeys(TQZStringAVLTree& tree) {
  std::vector<std::string> keys;
  TQZAVLTreeIterator it;
  for (void* n = tree.First(it); n; n = tree.Next(it)) keys.push_back(tree.StringKey(n));
  return keys;
}

TEST(NoneAVLTree, EveryValueReachesTheOneNode) {
  TQZNoneAVLTree tree;
  const Variant values[] = {Variant(), Variant::Null(), Variant(1), Variant("x"), Variant(2.5)};
  void* first = nullptr;
  for (size_t i = 0; i < std::size(values); ++i) {
    // Starts as true, so the first insertion has to write false and cannot pass by leaving the
    // flag alone.
    bool existed = true;
    void* node = tree.FindOrAddVariant(values[i], existed);
    ASSERT_NE(node, nullptr) << i;
    if (i == 0) first = node;
    EXPECT_EQ(node, first) << i;
    EXPECT_EQ(existed, i > 0) << i;
  }
  EXPECT_EQ(tree.Count(), 1);
}

TEST(TypedAVLTree, NullAndEmptyAddNothing) {
  Variant null = Variant::Null();
  Variant empty;
  const std::vector<std::function<std::unique_ptr<TQZTypedAVLTree>()>> makers = {
      [] { return std::make_unique<TQZBooleanAVLTree>(); },
      [] { return std::make_unique<TQZValueIntAVLTree>(); },
      [] { return std::make_unique<TQZFloatAVLTree>(); },
      [] { return std::make_unique<TQZDateTimeAVLTree>(); },
      [] { return std::make_unique<TQZStringAVLTree>(); },
      [] { return std::make_unique<TQZVariantAVLTree>(); },
  };
  for (size_t i = 0; i < makers.size(); ++i) {
    auto tree = makers[i]();
    // The value 1 converts to the key type of all six trees. With one node present, a count that
    // stays 1 shows that null neither adds a key nor disturbs the one there.
    ASSERT_NE(tree->FindOrAddVariant(Variant(1)), nullptr) << i;
    // The two references point at locals that outlive the loop. The tree has to look through them
    // to see the null or empty value behind.
    for (const Variant& v : {null, empty, Variant::ByRef(&null), Variant::ByRef(&empty)}) {
      bool existed = true;
      EXPECT_EQ(tree->FindOrAddVariant(v, existed), nullptr) << i;
      EXPECT_FALSE(existed) << i;
    }
    EXPECT_EQ(tree->Count(), 1) << i;
  }
}

TEST(BooleanAVLTree, FalseBeforeTrue) {
  TQZBooleanAVLTree tree;
  tree.FindOrAddBoolean(true);
  // The number 0 converts to false and becomes the second node; Variant(true) below then finds the
  // node that the plain Boolean made.
  tree.FindOrAddVariant(Variant(0));
  bool existed = false;
  tree.FindOrAddVariant(Variant(true), existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(KeysOf(tree, &TQZBooleanAVLTree::BooleanKey), (std::vector<bool>{false, true}));
}

TEST(ValueIntAVLTree, NarrowAndWideKeysMeet) {
  TQZValueIntAVLTree tree;
  // The 32-bit key has to be widened with its sign: -1 stays -1 and so meets the 64-bit and 16-bit
  // forms of the same number.
  void* narrow = tree.FindOrAddInteger(int32_t{-1});
  bool existed = false;
  EXPECT_EQ(tree.FindOrAddInteger(int64_t{-1}, existed), narrow);
  EXPECT_TRUE(existed);
  EXPECT_EQ(tree.FindOrAddVariant(Variant(int16_t{-1})), narrow);
  existed = false;
  EXPECT_EQ(tree.FindOrAddInteger(int32_t{-1}, existed), narrow);
  EXPECT_TRUE(existed);
  // 0xFFFFFFFF is 4294967295 and shares its low 32 bits with a 32-bit -1. A comparison of the low
  // half alone would merge the two keys.
  EXPECT_NE(tree.FindOrAddInteger(int64_t{0xFFFFFFFF}), narrow);
  EXPECT_EQ(tree.IntegerKey(narrow), -1);
  EXPECT_EQ(tree.Count(), 2);
}

TEST(ValueIntAVLTree, SignedOrderFloorAndDelete) {
  TQZValueIntAVLTree tree;
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // Six insertions give five keys, as 5 comes twice. The two limits catch an ordering done by
  // subtraction, since kMin - 5 does not fit in 64 bits.
  for (int64_t k : {int64_t{5}, kMax, int64_t{-3}, kMin, int64_t{0}, int64_t{5}})
    tree.FindOrAddInteger(k);
  EXPECT_EQ(KeysOf(tree, &TQZValueIntAVLTree::IntegerKey),
            (std::vector<int64_t>{kMin, -3, 0, 5, kMax}));

  // Floor is the greatest key that is not above Key. Among kMin, -3, 0, 5 and kMax, the key 4
  // gives 0, -4 gives kMin and kMax - 1 gives 5.
  struct Case {
    int64_t Key;
    bool Found;
    int64_t Floor;
  };
  const Case cases[] = {{kMin, true, kMin}, {-4, true, kMin},    {-3, true, -3},
                        {4, true, 0},       {kMax - 1, true, 5}, {kMax, true, kMax}};
  for (const Case& c : cases) {
    void* n = tree.FindIntegerFloor(c.Key);
    ASSERT_EQ(n != nullptr, c.Found) << c.Key;
    if (n) {
      EXPECT_EQ(tree.IntegerKey(n), c.Floor) << c.Key;
    }
  }
  // An exact search does not fall back to a neighbour: 4 is missing although its floor is 0.
  EXPECT_EQ(tree.FindInteger(4), nullptr);
  EXPECT_TRUE(tree.DeleteInteger(kMin));
  EXPECT_FALSE(tree.DeleteInteger(kMin));
  // With kMin deleted the smallest key is -3, so nothing lies at or below -4 and the floor search
  // answers null.
  EXPECT_EQ(tree.FindIntegerFloor(-4), nullptr);
  EXPECT_EQ(tree.Count(), 4);
}

TEST(TypedAVLTree, FailedConversionLeavesTheTree) {
  // Bad is a text that does not convert to the tree's key type; Name just labels a failed check.
  struct Case {
    const char* Name;
    std::function<std::unique_ptr<TQZTypedAVLTree>()> Make;
    Variant Bad;
  };
  const Case cases[] = {
      {"Boolean", [] { return std::make_unique<TQZBooleanAVLTree>(); }, Variant("maybe")},
      {"Integer", [] { return std::make_unique<TQZValueIntAVLTree>(); }, Variant("not a number")},
      {"Float", [] { return std::make_unique<TQZFloatAVLTree>(); }, Variant("1,2,3")},
      {"DateTime", [] { return std::make_unique<TQZDateTimeAVLTree>(); }, Variant("no date")},
  };
  for (const Case& c : cases) {
    auto tree = c.Make();
    tree->FindOrAddVariant(Variant(1));
    // The conversion has to raise before a node is linked in, so the count below still shows the
    // key 1 alone.
    EXPECT_NE(ClassAndErrorOf([&] { tree->FindOrAddVariant(c.Bad); }), kNoError) << c.Name;
    EXPECT_EQ(tree->Count(), 1) << c.Name;
  }
}

// A heap that has no more memory after a number of blocks.
class ExhaustedHeap final : public TQZHeap {
 public:
  // The argument is how many GetMem calls succeed before the heap reports that it is empty.
  explicit ExhaustedHeap(int blocks) : fLeft(blocks) {}
  void* GetMem(int64_t size) override {
    // Exhaustion is reported by a null result and not by an exception, so turning it into an error
    // is left to the tree.
    if (fLeft == 0) return nullptr;
    --fLeft;
    return std::malloc(static_cast<size_t>(size));
  }
  // A freed block is not added back to fLeft: the limit counts allocations made, not blocks in
  // use.
  int32_t FreeMem(void* p) override {
    std::free(p);
    return 0;
  }
  // Refuses to resize, so a caller cannot get round the block limit this way.
  void* ReallocMem(void*, int64_t) override { return nullptr; }

 private:
  int fLeft;
};

TEST(HeapAVLTree, ExhaustedHeapAddsNothing) {
  // Two blocks are enough for two nodes, since the first two insertions succeed and the third is
  // the one that raises.
  ExhaustedHeap heap(2);
  TQZStringAVLTree tree;
  tree.SetHeap(&heap);
  tree.FindOrAddString(kLong + "1");
  tree.FindOrAddString(kLong + "2");
  // The failed insertion must leave no half-made node behind. The count, the walk and the search
  // that follow would show a broken link.
  EXPECT_NE(ClassAndErrorOf([&] { tree.FindOrAddString(kLong + "3"); }), kNoError);
  EXPECT_EQ(tree.Count(), 2);
  EXPECT_EQ(StringKeys(tree), (std::vector<std::string>{kLong + "1", kLong + "2"}));
  bool existed = false;
  // Finding a key that is already present needs no new block, so it works on the exhausted heap.
  tree.FindOrAddString(kLong + "2", existed);
  EXPECT_TRUE(existed);
}

// NaN sorts before every number and equals every other NaN, so NaN keys form one group and
// never hide or duplicate a number, whatever the insertion order.
TEST(FloatAVLTree, NaNHasATotalOrder) {
  // The first order puts NaN at the root. With a plain less-than, 1 would be neither below nor
  // above it, would pass for equal and would get no node. The other orders bring NaN into a tree
  // that already holds numbers.
  const std::vector<std::vector<double>> orders = {
      {kNaN, 1, -kNaN, -kInf, 2, 1, kNaN},
      {1, 2, 3, 4, 5, kNaN, 3, kNaN, -kInf},
      {-kInf, 5, 4, 3, 2, 1, -kNaN},
  };
  for (const auto& order : orders) {
    TQZFloatAVLTree tree;
    for (double d : order) tree.FindOrAddFloat(d);
    auto keys = KeysOf(tree, &TQZFloatAVLTree::FloatKey);
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(std::isnan(keys[0]));
    for (size_t i = 1; i < keys.size(); ++i) {
      EXPECT_FALSE(std::isnan(keys[i])) << i;
      // The pair with keys[0] is skipped because that key is NaN, and a less-than with NaN is
      // false whatever the other side is.
      if (i > 1) {
        EXPECT_LT(keys[i - 1], keys[i]) << i;
      }
    }
    bool existed = false;
    tree.FindOrAddFloat(kNaN, existed);
    EXPECT_TRUE(existed);
    // Searches again for each number after all insertions, as a wrong turn at a NaN node would
    // hide keys that the walk still lists.
    for (double d : order) {
      if (std::isnan(d)) continue;
      tree.FindOrAddFloat(d, existed);
      EXPECT_TRUE(existed) << d;
    }
  }
}

TEST(FloatAVLTree, VariantsAndDates) {
  TQZFloatAVLTree floats;
  void* n = floats.FindOrAddVariant(Variant(3));
  // The integer 3 and the float 3.0 convert to the same double, so both reach one node.
  EXPECT_EQ(floats.FindOrAddVariant(Variant(3.0)), n);
  EXPECT_EQ(floats.FloatKey(n), 3.0);

  TQZDateTimeAVLTree dates;
  void* d = dates.FindOrAddVariant(Variant::Date(45000.5));
  bool existed = false;
  // A date Variant and the bare double of the same date are one key, whichever call brings it in.
  EXPECT_EQ(dates.FindOrAddDateTime(45000.5, existed), d);
  EXPECT_TRUE(existed);
  dates.FindOrAddDateTime(1.0);
  EXPECT_EQ(KeysOf(dates, &TQZDateTimeAVLTree::DateTimeKey), (std::vector<double>{1.0, 45000.5}));
}

TEST(StringAVLTree, ByteOrderAndCaseBlindCompare) {
  TQZStringAVLTree tree;
  tree.FindOrAddString("a");
  tree.FindOrAddString("B");
  tree.FindOrAddString("");
  tree.FindOrAddString("ab");
  // Bytes decide the order: 'B' is 0x42 and 'a' is 0x61, so the capital comes first, and "a"
  // stands before "ab" because it is a prefix of it.
  EXPECT_EQ(StringKeys(tree), (std::vector<std::string>{"", "B", "a", "ab"}));
  EXPECT_EQ(tree.FindOrAddVariant(Variant("ab")), tree.FindOrAddString("ab"));
  EXPECT_EQ(tree.Count(), 4);

  TQZStringAVLTree blind;
  // The comparison is set while the tree is empty, since existing nodes would stay in the places
  // that the former order gave them.
  blind.SetOnCompare(
      [](void*, std::string_view a, std::string_view b) -> int32_t {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
          // The cast matters because tolower is undefined for a negative char, which bytes above
          // 127 are where char is signed.
          const int ca = std::tolower(static_cast<unsigned char>(a[i]));
          const int cb = std::tolower(static_cast<unsigned char>(b[i]));
          if (ca != cb) return ca < cb ? -1 : 1;
        }
        // When the common part is equal the shorter text comes first, which keeps the order total.
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
      },
      nullptr);
  void* big = blind.FindOrAddString("B");
  bool existed = false;
  EXPECT_EQ(blind.FindOrAddString("b", existed), big);
  EXPECT_TRUE(existed);
  // The node keeps the spelling that created it: "b" finds the node of "B" and does not overwrite
  // its key.
  EXPECT_EQ(blind.StringKey(big), "B");
}

TEST(StringAVLTree, NodesHoldTheirOwnCopies) {
  TQZStringAVLTree tree;
  std::string key = kLong;
  void* n = tree.FindOrAddString(key);
  // Changing the caller's string after the insertion must not reach the tree, or the node would
  // sit in the wrong place for its key.
  key[0] = 'Z';
  EXPECT_EQ(tree.StringKey(n), kLong);
  EXPECT_EQ(tree.FindOrAddVariant(Variant(12)), tree.FindOrAddString("12"));
  // Delete gets the address of a std::string_view, not of the characters, and the view has to live
  // through the call.
  const std::string_view gone = kLong;
  EXPECT_TRUE(tree.Delete(&gone));
  EXPECT_EQ(StringKeys(tree), (std::vector<std::string>{"12"}));
}

// Keys that own memory are released when their nodes go: by Delete, Clear, a heap change and
// a scoped clear of a linear heap (the leak checker sees any that stays).
TEST(StringAVLTree, ReleasesKeysInTheLinearHeap) {
  TQZLinearHeap heap;
  TQZLinearHeap other;
  TQZStringAVLTree tree;
  tree.SetHeap(&heap);
  for (int i = 0; i < 100; ++i) tree.FindOrAddString(kLong + std::to_string(i));
  EXPECT_GE(heap.BlockCount(), 1);
  HeapScope(&heap, [&] { tree.Clear(); });
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(heap.BlockCount(), 0);

  for (int i = 0; i < 10; ++i) tree.FindOrAddString(kLong + std::to_string(i));
  // A change of heap drops the keys instead of moving them, and the blocks go back to the heap
  // they came from.
  tree.SetHeap(&other);
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(heap.BlockCount(), 0);
  tree.FindOrAddString(kLong);
  EXPECT_EQ(other.BlockCount(), 1);
}

TEST(HeapAVLTree, SetHeapClearsOnlyOnChange) {
  TQZLinearHeap a;
  TQZLinearHeap b;
  TQZValueIntAVLTree tree;
  tree.SetHeap(&a);
  tree.FindOrAddInteger(1);
  tree.FindOrAddInteger(2);
  // Setting the heap that is already in use has to be a no-op; clearing here would lose both keys.
  tree.SetHeap(&a);
  EXPECT_EQ(tree.Count(), 2);
  tree.SetHeap(&b);
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(a.BlockCount(), 0);
  tree.SetHeap(nullptr);
  EXPECT_EQ(tree.Heap(), nullptr);
  // With no heap set the tree still has to accept keys.
  tree.FindOrAddInteger(3);
  EXPECT_EQ(tree.Count(), 1);
}

TEST(HeapAVLTree, DataAreaIsZeroedAndAligned) {
  TQZLinearHeap heap;
  TQZBooleanAVLTree tree;
  tree.SetHeap(&heap);
  tree.FindOrAddBoolean(true);
  // A new data size empties the tree, as the node made above has no room for the data area.
  // Callers therefore set the size before they add keys.
  tree.SetDataSize(8);
  EXPECT_EQ(tree.Count(), 0);
  for (bool k : {true, false}) {
    void* n = tree.FindOrAddBoolean(k);
    auto* data = static_cast<int64_t*>(tree.DataOf(n));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 8, 0u);
    // A new node's data has to start at zero, because callers such as counters increment it
    // without setting it first.
    EXPECT_EQ(*data, 0);
    *data = k ? 7 : 9;
  }
  // The second search for true returns the same node with its 7 intact; the 9 written for false
  // went to another node.
  EXPECT_EQ(*static_cast<int64_t*>(tree.DataOf(tree.FindOrAddBoolean(true))), 7);
}

TEST(VariantAVLTree, OrderAndEquality) {
  TQZVariantAVLTree tree;
  Variant target = Variant(kLong);
  const Variant keys[] = {Variant("b"), Variant(2.5), Variant(kNaN),
                          Variant("B"), Variant(1),   Variant::ByRef(&target)};
  for (const Variant& v : keys) ASSERT_NE(tree.FindOrAddVariant(v), nullptr);
  // Overwrites the variable behind the reference after its insertion. The walk below still lists
  // kLong, which shows that the tree stored the value and not the reference.
  target = Variant(0);
  bool existed = false;
  // 1.0 equals the integer key 1, and -kNaN equals the NaN key, so neither adds a seventh node.
  tree.FindOrAddKey(Variant(1.0), existed);
  EXPECT_TRUE(existed);
  tree.FindOrAddKey(Variant(-kNaN), existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(tree.Count(), 6);

  std::vector<std::string> texts;
  tree.WalkNodes([&](void* n) {
    const Variant& v = tree.VariantKey(n);
    // NaN is named here by hand, so the expected list does not depend on how VarToStr writes it.
    texts.push_back(v.ValueType() == varDouble && std::isnan(v.RawDouble()) ? "NaN" : VarToStr(v));
  });
  // NaN comes first, then the numbers by value, then the texts by bytes: 'B' is 0x42, the 'a' that
  // starts kLong 0x61 and 'b' 0x62.
  EXPECT_EQ(texts, (std::vector<std::string>{"NaN", "1", "2.5", "B", kLong, "b"}));
}

TEST(VariantAVLTree, ReleasesKeysWithTheTree) {
  TQZLinearHeap heap;
  auto tree = std::make_unique<TQZVariantAVLTree>();
  tree->SetHeap(&heap);
  for (int i = 0; i < 50; ++i) tree->FindOrAddKey(Variant(kLong + std::to_string(i)));
  // Destroys the tree while the heap is alive; the destructor alone has to release the keys and
  // the nodes.
  tree.reset();
  EXPECT_EQ(heap.BlockCount(), 0);
}

// (Integer, String) keys given as (null or integer, text); the tree's tuples read back in order.
std::vector<std::string> TupleKeys(TQZTupleAVLTree& tree) {
  std::vector<std::string> keys;
  TQZTupleMetaData& md = *tree.MetaData();
  TQZAVLTreeIterator it;
  for (void* n = tree.First(it); n; n = tree.Next(it)) {
    const uint8_t* t = tree.TupleOf(n);
    // The null test comes first, because a null column has no integer for RawInt64 to read.
    std::string s = md.IsNull(t, 0) ? "null" : std::to_string(md.GetAsVariant(t, 0).RawInt64());
    keys.push_back(s + "," + std::string(md.GetStringView(t, 1)));
  }
  return keys;
}

void AddTuple(TQZTupleAVLTree& tree, const Variant& first, const std::string& second,
              bool expectExisted = false) {
  // The key is built in the tree's own layout, fetched at each call, so the helper stays right
  // after the layout has moved to another heap.
  TQZTuple key(tree.MetaData());
  tree.MetaData()->SetAsVariant(key.Data, 0, first);
  tree.MetaData()->SetAsString(key.Data, 1, second);
  bool existed = !expectExisted;
  void* node = tree.FindOrAddTuple(key, existed);
  // ASSERT_NE returns from the helper, which is why it has to be void; the calling test goes on.
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(existed, expectExisted) << second;
  // The tree stores a copy, so the key's memory can go when this function returns.
  EXPECT_NE(tree.TupleOf(node), key.Data);
  EXPECT_EQ(tree.FindTuple(key), node);
}

TEST(TupleAVLTree, NullsFirstThenColumnByColumn) {
  const TQZDataType types[] = {dtInteger, dtString};
  TQZLinearHeap heap;
  TQZTupleAVLTree tree(types, nullptr, &heap);
  EXPECT_FALSE(tree.SharedMetaData());
  AddTuple(tree, Variant(1), "a");
  AddTuple(tree, Variant::Null(), "x");
  AddTuple(tree, Variant(-5), kLong);
  AddTuple(tree, Variant(1), "B");
  AddTuple(tree, Variant(1), "a", true);
  AddTuple(tree, Variant::Null(), "x", true);
  // Null sorts before -5, and within the equal first column 1 the second column decides: "B"
  // before "a". The repeated (null, "x") found its node, so null equals null as a key.
  EXPECT_EQ(TupleKeys(tree), (std::vector<std::string>{"null,x", "-5," + kLong, "1,B", "1,a"}));
  EXPECT_EQ(tree.Count(), 4);
  HeapScope(&heap, [&] { tree.Clear(); });
  EXPECT_EQ(heap.BlockCount(), 0);
}

TEST(TupleAVLTree, FloatColumnsHoldOneNaNGroup) {
  const TQZDataType types[] = {dtFloat};
  TQZTupleAVLTree tree(types);
  TQZTuple key(tree.MetaData());
  // Five insertions make three nodes: 2, one for both NaN signs, and 1. Reusing the same key tuple
  // works because the tree copies it.
  for (double d : {2.0, kNaN, 1.0, -kNaN, 2.0}) {
    tree.MetaData()->SetAsFloat(key.Data, 0, d);
    tree.FindOrAddTuple(key);
  }
  // Null is a key of its own, apart from NaN, and makes the fourth node.
  tree.MetaData()->SetNull(key.Data, 0);
  tree.FindOrAddTuple(key);
  std::vector<std::string> keys;
  TQZAVLTreeIterator it;
  for (void* n = tree.First(it); n; n = tree.Next(it)) {
    double d = 0;
    keys.push_back(!tree.MetaData()->TryGetAsFloat(tree.TupleOf(n), 0, d) ? "null"
                   : std::isnan(d)                                        ? "NaN"
                                                                          : std::to_string(d));
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"null", "NaN", std::to_string(1.0), std::to_string(2.0)}));
}

// A shared layout is not the tree's to free; kept tuples stay valid after their nodes go.
TEST(TupleAVLTree, SharedLayoutAndKeptTuples) {
  TQZLinearHeap heap;
  TQZTupleMetaData md({dtInteger, dtString}, nullptr, &heap);
  std::vector<uint8_t*> kept;
  {
    // The second argument makes the tree keep its tuples: its nodes go at the end of this block,
    // the tuples do not.
    TQZTupleAVLTree tree(&md, true, &heap);
    EXPECT_TRUE(tree.SharedMetaData());
    EXPECT_TRUE(tree.KeepTuples());
    for (int i = 0; i < 3; ++i) AddTuple(tree, Variant(i), kLong + std::to_string(i));
    // The pointers have to be collected while the tree exists, since TupleOf needs a node.
    tree.WalkNodes([&](void* n) { kept.push_back(tree.TupleOf(n)); });
  }
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(md.GetStringView(kept[2], 1), kLong + "2");
  // Freeing the kept tuples is now the caller's duty, through the same layout and the same heap
  // that made them. A missed one would leave a block in the count below.
  for (uint8_t*& t : kept) md.FreeTuple(t, &heap);
  EXPECT_EQ(heap.BlockCount(), 0);
}

TEST(TupleAVLTree, OwnedLayoutFollowsTheHeap) {
  TQZLinearHeap a;
  TQZLinearHeap b;
  const TQZDataType types[] = {dtInteger, dtString};
  TQZTupleAVLTree tree(types, nullptr, &a);
  AddTuple(tree, Variant(1), kLong);
  EXPECT_GE(a.BlockCount(), 1);
  // The layout belongs to the tree, so it moves to the new heap together with the nodes; otherwise
  // later tuples would still draw on the old one.
  tree.SetHeap(&b);
  EXPECT_EQ(tree.Count(), 0);
  EXPECT_EQ(a.BlockCount(), 0);
  EXPECT_EQ(tree.MetaData()->Heap(), &b);
  AddTuple(tree, Variant(2), kLong);
  EXPECT_EQ(a.BlockCount(), 0);
  EXPECT_GE(b.BlockCount(), 1);
}

}  // namespace
}  // namespace qz
