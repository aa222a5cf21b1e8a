/*
 * Pins down how the cached arrays grow, cut and release their buffers, how they check indexes and
 * sizes, and how the helper routines treat nil and empty array variables. The growth tests derive
 * exact capacities from GrowDelta, so a change to its steps alters the expected numbers in several
 * places. The large-buffer tests compare counters of kept bytes before and after a release, and
 * these counters outlive a single array, so the order of the readings matters. The last tests
 * cover the shared integer buffer, where a cell keeps a finished buffer for reuse while callers
 * must not see each other's writes.
 */
#include "data/table/cached_array.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/containers/large_buffer.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

// The delta is 4 up to 8 items and 16 from 9 to 64; the larger cases follow a quarter of the
// count, rounded down: 65 / 4 = 16, 100 / 4 = 25, 1000 / 4 = 250.
TEST(CachedArrayGrowth, GrowDeltaByCount) {
  struct Case {
    int64_t n, delta;
  };
  for (const Case& c :
       std::vector<Case>{{0, 4}, {8, 4}, {9, 16}, {64, 16}, {65, 16}, {100, 25}, {1000, 250}})
    EXPECT_EQ(GrowDelta(c.n), c.delta) << c.n;
}

TEST(CachedArrayGrowth, AddingOneByOneGrowsTheCapacityStepwise) {
  // (the Add that grows, capacity after it)
  struct Step {
    int64_t add, capacity;
  };
  // Each capacity is the previous one plus its GrowDelta: 8 + 4 = 12, 12 + 16 = 28, and later 76 +
  // 19 = 95 and 95 + 23 = 118. The growing Add is the one just past the old capacity, so 13
  // follows 12 and 96 follows 95.
  const std::vector<Step> steps{{1, 4},   {5, 8},   {9, 12},  {13, 28}, {29, 44},
                                {45, 60}, {61, 76}, {77, 95}, {96, 118}};
  auto a = Make<TQZBaseIntCachedArray>();
  size_t next = 0;
  int64_t before = 0;
  for (int64_t i = 1; i <= 118; ++i) {
    // Add returns the index of the new item, one less than the count after it.
    EXPECT_EQ(a->Add(i * 10), i - 1);
    if (a->get_Capacity() != before) {
      // An unexpected extra growth stops the test here, before steps is read past its end.
      ASSERT_LT(next, steps.size());
      EXPECT_EQ(i, steps[next].add);
      EXPECT_EQ(a->get_Capacity(), steps[next].capacity);
      ++next;
      before = a->get_Capacity();
    }
  }
  // Catches the opposite case, a growth that never happened.
  EXPECT_EQ(next, steps.size());
  for (int64_t i = 0; i < 118; ++i) ASSERT_EQ(a->get_Items(i), (i + 1) * 10);
}

TEST(CachedArrayGrowth, SetCountOnANewArrayAllocatesExactlyThenGrowsWithTheDelta) {
  auto a = Make<TQZFloatCachedArray>();
  a->set_Count(100);
  EXPECT_EQ(a->get_Capacity(), 100);
  a->set_Count(101);
  // The spare room is added to the count asked for, not to the old capacity: 101 + 25 = 126, where
  // a growing Add at 100 would give 125.
  EXPECT_EQ(a->get_Capacity(), 126);
  EXPECT_EQ(a->get_Count(), 101);
  // Cutting keeps the capacity; growing within it does not reallocate.
  double* data = a->Data();
  a->set_Count(3);
  a->set_Count(120);
  EXPECT_EQ(a->get_Capacity(), 126);
  EXPECT_EQ(a->Data(), data);
}

TEST(CachedArrayGrowth, SetCapacityKeepsItemsAndCutsTheCount) {
  auto a = Make<TQZBaseIntCachedArray>();
  for (int64_t i = 0; i < 10; ++i) a->Add(i);
  // A capacity below the count drops the items at the end: of 0 to 9, the items 0 to 5 stay.
  a->set_Capacity(6);
  EXPECT_EQ(a->get_Capacity(), 6);
  EXPECT_EQ(a->get_Count(), 6);
  for (int64_t i = 0; i < 6; ++i) EXPECT_EQ(a->get_Items(i), i);
  // EnsureCapacity never shrinks: asked for 4 it answers the 6 already there, and asked for 50 it
  // makes exactly 50 without the delta.
  EXPECT_EQ(a->EnsureCapacity(4), 6);
  EXPECT_EQ(a->EnsureCapacity(50), 50);
  EXPECT_EQ(a->get_Count(), 6);
  a->set_Capacity(0);
  EXPECT_EQ(a->get_Count(), 0);
  EXPECT_EQ(a->Data(), nullptr);
}

TEST(CachedArrayGrowth, ClearFreesTheBufferAndKeepsTheObject) {
  auto a = Make<TQZByteCachedArray>();
  a->Add(7);
  a->Add(8);
  a->Clear();
  EXPECT_EQ(a->get_Count(), 0);
  EXPECT_EQ(a->get_Capacity(), 0);
  EXPECT_EQ(a->Add(9), 0);
  EXPECT_EQ(a->get_Items(0), 9);
  // After Clear the growth starts over from an empty array, hence 4 and not the capacity held
  // before.
  EXPECT_EQ(a->get_Capacity(), 4);
}

TEST(CachedArrayGrowth, ALargeBufferMadeAtOnceIsAKeptBlockThroughGrowthAndCuts) {
  // The number of integers whose bytes just reach the size from which released buffers are kept.
  constexpr auto kLarge = static_cast<int64_t>(large_buffer_detail::kKeptFrom / sizeof(int64_t));
  auto a = Make<TQZBaseIntCachedArray>();
  a->set_Count(kLarge);
  EXPECT_EQ(a->get_Capacity(), kLarge);
  for (int64_t i = 0; i < kLarge; ++i) (*a)[i] = i * 3;
  // Each step keeps the items the capacity still holds: (capacity asked for, count after).
  struct Step {
    int64_t capacity, count;
  };
  // The steps grow the block, shrink it slightly, take it below the keeping size twice and bring
  // it back. The last one asks for the full capacity again, but the count stays 1000, since a cut
  // count does not return with the capacity.
  for (const Step& s : {Step{kLarge + kLarge / 2, kLarge}, Step{kLarge + 7, kLarge},
                        Step{kLarge / 2, kLarge / 2}, Step{1000, 1000}, Step{kLarge, 1000}}) {
    a->set_Capacity(s.capacity);
    EXPECT_EQ(a->get_Capacity(), s.capacity);
    ASSERT_EQ(a->get_Count(), s.count);
    for (int64_t i : {int64_t{0}, s.count / 2, s.count - 1}) ASSERT_EQ((*a)[i], i * 3) << i;
  }
  // Released, the block is kept for the next array of its size, which takes it.
  a->set_Count(kLarge);
  a->Clear();
  const size_t kept = large_buffer_detail::KeptBytes();
  EXPECT_GE(kept, large_buffer_detail::kKeptFrom);
  auto b = Make<TQZBaseIntCachedArray>();
  b->set_Capacity(kLarge);
  // The bytes kept must fall by at least one large block, which shows that b took a kept block
  // instead of allocating a new one.
  EXPECT_LE(large_buffer_detail::KeptBytes(), kept - large_buffer_detail::kKeptFrom);
  b->set_Count(kLarge);
  (*b)[kLarge - 1] = 5;
  EXPECT_EQ(b->get_Items(kLarge - 1), 5);
  // Grown from a smaller buffer, an array stays with the C library's buffers: none is kept.
  const size_t before = large_buffer_detail::KeptBytes();
  auto c = Make<TQZBaseIntCachedArray>();
  // The small first size is what matters here: the array then reaches kLarge by growth, not by one
  // allocation.
  c->set_Count(10);
  c->set_Count(kLarge);
  c->Clear();
  EXPECT_EQ(large_buffer_detail::KeptBytes(), before);
}

TEST(CachedArrayGrowth, TheBufferOfARepeatedPassIsKeptWhateverItsSizeAndGrowsAsOne) {
  // Three times the smallest repeated size plus 123 items, so the test does not rest on a size
  // that is exactly the threshold.
  constexpr auto kItems =
      static_cast<int64_t>(large_buffer_detail::kRepeatedFrom / sizeof(int64_t)) * 3 + 123;
  // Released, the block is kept for the next array of the pass, which takes it; a plain array
  // of the size does not.
  auto a = Make<TQZBaseIntCachedArray>();
  a->SetCapacityForRepeats(kItems);
  // Kept only to compare addresses. After the Clear below, the array no longer owns this block, so
  // it must not be read through this pointer.
  const int64_t* first = a->Data();
  const size_t before = large_buffer_detail::KeptRepeatedBytes();
  a->Clear();
  EXPECT_GT(large_buffer_detail::KeptRepeatedBytes(), before);
  // The plain array stays alive while b is made, so the two cannot end up with the same block.
  auto plain = Make<TQZBaseIntCachedArray>();
  plain->set_Capacity(kItems);
  EXPECT_NE(plain->Data(), first);
  auto b = Make<TQZBaseIntCachedArray>();
  b->SetCapacityForRepeats(kItems);
  EXPECT_EQ(b->Data(), first);
  // Taking the block out brings the kept bytes back to the figure read before the release.
  EXPECT_EQ(large_buffer_detail::KeptRepeatedBytes(), before);
  // A growth and a cut keep the items the capacity still holds.
  b->set_Count(kItems);
  for (int64_t i = 0; i < kItems; ++i) (*b)[i] = i * 5;
  b->set_Capacity(kItems * 2);
  b->set_Capacity(kItems / 2);
  // The count was kItems when the capacity was halved, so it is cut to kItems / 2, and the growth
  // after it must preserve just that half.
  ASSERT_EQ(b->get_Count(), kItems / 2);
  b->set_Capacity(kItems);
  for (int64_t i : {int64_t{0}, kItems / 4, kItems / 2 - 1}) ASSERT_EQ((*b)[i], i * 5) << i;
  b->set_Count(kItems);
  (*b)[kItems - 1] = 8;
  EXPECT_EQ(b->get_Items(kItems - 1), 8);
  // Its blocks stay the pass's: released, the last is kept too.
  const size_t held = large_buffer_detail::KeptRepeatedBytes();
  b->Clear();
  EXPECT_GT(large_buffer_detail::KeptRepeatedBytes(), held);
}

TEST(CachedArrayStrings, CutStringsAreReleasedAndNewSlotsAreEmpty) {
  auto a = Make<TQZStringCachedArray>();
  const std::string longText(100, 'x');  // beyond the small-string buffer: a heap block
  for (int i = 0; i < 5; ++i) a->Add(longText + std::to_string(i));
  // The four strings cut off must be released now, not merely hidden: growing back to 5 has to
  // show empty slots, not their old texts.
  a->set_Count(1);
  EXPECT_EQ(a->get_Items(0), longText + "0");
  a->set_Count(5);
  for (int64_t i = 1; i < 5; ++i) EXPECT_EQ(a->get_Items(i), "") << i;
  // Growth beyond the capacity keeps the strings and shows empty new slots.
  a->set_Items(4, "four");
  // Five Adds left a capacity of 8, so 40 forces a new buffer and the strings have to move with
  // it.
  a->set_Count(40);
  EXPECT_EQ(a->get_Items(0), longText + "0");
  EXPECT_EQ(a->get_Items(4), "four");
  for (int64_t i = 5; i < 40; ++i) ASSERT_EQ(a->get_Items(i), "") << i;
}

TEST(CachedArrayStrings, AddingAnItemOfTheArrayItselfSurvivesTheGrowth) {
  auto a = Make<TQZStringCachedArray>();
  for (int i = 0; i < 4; ++i) a->Add(std::string(50, static_cast<char>('a' + i)));
  // Makes sure that the next Add has to grow; with spare room the case under test would not arise.
  ASSERT_EQ(a->get_Count(), a->get_Capacity());
  // The argument refers to slot 1 of the buffer that this Add replaces, so its text has to be
  // secured before the old slot goes away.
  a->Add((*a)[1]);  // the source moves with the buffer
  EXPECT_EQ(a->get_Items(4), std::string(50, 'b'));
}

TEST(CachedArrayAccess, InterfaceIndexesOutsideTheCountRaise) {
  auto a = Make<TQZBaseIntCachedArray>();
  a->set_Count(3);     // capacity 3 ...
  // Slot 3 now exists in memory but holds no item. The check must go by the count of 3, which
  // gives the range [0; 2], and not by the capacity of 8.
  a->set_Capacity(8);  // ... and spare slots beyond the count
  const std::string outOfRange = "Index value 3 of \"Items\" parameter is out of [0; 2] range";
  EXPECT_EQ(ErrorOf([&] { a->get_Items(3); }), outOfRange);
  EXPECT_EQ(ErrorOf([&] { a->set_Items(3, 1); }), outOfRange);
  EXPECT_EQ(ErrorOf([&] { a->get_Items(-1); }),
            "Index value -1 of \"Items\" parameter is out of [0; 2] range");
  EXPECT_EQ(ErrorOf([&] { a->set_Count(-1); }), ErrorOf([&] { a->set_Capacity(-1); }));
  // The equality above would also hold for two empty texts, so this line requires a real error.
  EXPECT_NE(ErrorOf([&] { a->set_Count(-1); }), "");
  EXPECT_EQ(a->get_Count(), 3);
}

TEST(CachedArrayAccess, HugeSizesRaiseOutOfMemoryAndLeaveTheArray) {
  auto a = Make<TQZFloatCachedArray>();
  a->Add(1.5);
  // Both sizes times the 8 bytes of a double exceed 64 bits, so the byte count would wrap if it
  // were multiplied unchecked. The failed calls must leave the count and the item as they were.
  EXPECT_NE(ErrorOf([&] { a->set_Capacity(std::numeric_limits<int64_t>::max()); }), "");
  EXPECT_NE(ErrorOf([&] { a->set_Count(std::numeric_limits<int64_t>::max() / 2); }), "");
  EXPECT_EQ(a->get_Count(), 1);
  EXPECT_EQ(a->get_Items(0), 1.5);
}

TEST(CachedArrayInterfaces, OneObjectAnswersTheThreeInterfacesByLocalAndWireId) {
  auto a = Make<TQZPointerCachedArray>();
  int x = 0;
  a->Add(&x);
  Ref<IArrayBuilder<void*>> b = a->AsBuilder();
  auto r = ArrayCast<IArray<void*>>(b.get());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_Items(0), &x);
  EXPECT_TRUE(ArrayCast<IWriteArray<void*>>(b.get()));
  // Another element type answers nil, by either id.
  EXPECT_FALSE(ArrayCast<IArray<double>>(b.get()));
  void* raw = nullptr;
  ASSERT_EQ(b->QueryInterface(IArray<void*>::WireIID, &raw), S_OK);
  // A successful QueryInterface hands out a counted reference. No Ref holds this one, so it is
  // released by hand, or the array would leak.
  static_cast<IUnknown*>(raw)->Release();
  EXPECT_EQ(a->ClassName(), "TQZPointerCachedArray");
}

TEST(CachedArrayInterfaces, TheLastReferenceFreesTheArray) {
  Ref<IArrayBuilder<std::string>> b;
  CreateStringArray(b);
  b->Add(std::string(100, 'q'));  // a leak of the buffer or the string shows under ASan
  b.reset();
}

TEST(CachedArrayRoutines, ObjectVariableLength) {
  Ref<TQZBaseIntCachedArray> v;
  SetBaseIntArrayLength(v, 0);
  EXPECT_FALSE(v);
  SetBaseIntArrayLength(v, 7);
  // A length above zero creates the array for a nil variable, with exactly that capacity; a later
  // length resizes the same object, and zero sets the variable back to nil.
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Count(), 7);
  EXPECT_EQ(v->Capacity(), 7);
  TQZBaseIntCachedArray* same = v.get();
  SetBaseIntArrayLength(v, 9);
  EXPECT_EQ(v.get(), same);
  EXPECT_EQ(v->Count(), 9);
  SetBaseIntArrayLength(v, 0);
  EXPECT_FALSE(v);
  // An assigned empty array is dropped too.
  NewBaseIntArray(v);
  ASSERT_TRUE(v);
  SetBaseIntArrayLength(v, 0);
  EXPECT_FALSE(v);

  Ref<TQZStringCachedArray> s;
  SetStringArrayLength(s, 3);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get_Items(2), "");
}

TEST(CachedArrayRoutines, InterfaceVariableLength) {
  Ref<IArrayBuilder<double>> v;
  SetFloatArrayLength(v, 0);
  EXPECT_FALSE(v);
  SetFloatArrayLength(v, 5);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get_Count(), 5);
  EXPECT_EQ(v->get_Capacity(), 5);
  IArrayBuilder<double>* same = v.get();
  // The spare capacity makes a needless resize visible: a call with the current length must leave
  // it at 10.
  v->set_Capacity(10);
  SetFloatArrayLength(v, 5);  // the current length: nothing
  EXPECT_EQ(v.get(), same);
  EXPECT_EQ(v->get_Capacity(), 10);
  SetFloatArrayLength(v, 0);
  EXPECT_FALSE(v);
  // An assigned empty array stays.
  CreateFloatArray(v);
  // The length is already 0, so the call does nothing and the reference survives. The object
  // variables above differ here: they drop an empty array.
  SetFloatArrayLength(v, 0);
  EXPECT_TRUE(v);

  Ref<IArrayBuilder<int64_t>> i;
  SetIntArrayLength(i, 2);
  EXPECT_EQ(i->get_Count(), 2);
  Ref<IArrayBuilder<void*>> p;
  SetPointerArrayLength(p, 1);
  EXPECT_EQ(p->get_Count(), 1);
}

TEST(CachedArrayRoutines, ResetClearsOrCreates) {
  Ref<IArrayBuilder<int64_t>> v;
  ResetIntArray(v);
  ASSERT_TRUE(v);
  v->Add(1);
  // Comparing the pointer shows that a reset of an assigned variable clears the array in place, so
  // other holders of it see it emptied too.
  IArrayBuilder<int64_t>* same = v.get();
  ResetIntArray(v);
  EXPECT_EQ(v.get(), same);
  EXPECT_EQ(v->get_Count(), 0);
  EXPECT_EQ(v->get_Capacity(), 0);
}

TEST(CachedArrayRoutines, ZeroAndItemAddress) {
  auto a = Make<TQZBaseIntCachedArray>();
  a->set_Count(5);
  // The number items are read only after this call; the test assumes nothing about what set_Count
  // leaves in them.
  ZeroIntArray(*a);
  for (int64_t i = 0; i < 5; ++i) EXPECT_EQ((*a)[i], 0);
  WithIntItem(*a, 3, [](int64_t* p) { *p = 42; });
  EXPECT_EQ(a->get_Items(3), 42);

  TArray<int64_t> d;
  SetIntDynArrayLength(d, 4);
  EXPECT_EQ(d.Length(), 4);
  int64_t* block = d.Data();
  // Setting the current length again must keep the block, so pointers into it stay valid.
  SetIntDynArrayLength(d, 4);
  EXPECT_EQ(d.Data(), block);
}

TEST(BaseIntSeqArray, ItemIIsI) {
  Ref<IArray<int64_t>> s(Make<TBaseIntSeqArray>(5));
  EXPECT_EQ(s->get_Count(), 5);
  EXPECT_EQ(s->get_Items(3), 3);
  EXPECT_TRUE(ArrayCast<IArray<int64_t>>(s.get()));
}

TEST(SharedIntBuffer, AFinishedBufferIsReusedByTheNextCall) {
  TQZSharedIntBuffer cell;
  int fills = 0;
  // Each call writes its own number times ten plus the index, so a value names the fill that wrote
  // it: 12 is item 2 of the first fill, 22 of the second. The length is set only when it differs,
  // which leaves a reused block in place.
  auto fill = [&](TArray<int64_t>& a) {
    ++fills;
    if (a.Length() != 3) a.SetLength(3);
    for (int64_t i = 0; i < 3; ++i) a[i] = fills * 10 + i;
  };
  TArray<int64_t> first;
  TakeSharedBuffer(cell, fill, first, false);
  EXPECT_TRUE(cell.Holds());
  EXPECT_EQ(first[2], 12);
  int64_t* firstBlock = first.Data();
  // The first caller still holds its buffer: the second gets a copy, never the same one.
  TArray<int64_t> second;
  TakeSharedBuffer(cell, fill, second, false);
  EXPECT_NE(second.Data(), firstBlock);
  EXPECT_EQ(first[2], 12);
  EXPECT_EQ(second[2], 22);
  // Once the holders are gone, the buffer in the cell is reused without a copy.
  int64_t* secondBlock = second.Data();
  // Both callers have to let go first: while one still holds the cell's buffer, the next call must
  // not write into it.
  first.Reset();
  second.Reset();
  TArray<int64_t> third;
  TakeSharedBuffer(cell, fill, third, false);
  EXPECT_EQ(third.Data(), secondBlock);
  EXPECT_EQ(third[0], 30);
}

TEST(SharedIntBuffer, MakeUniqueGivesTheCallerAPrivateBuffer) {
  TQZSharedIntBuffer cell;
  TArray<int64_t> kept{1, 2, 3};
  // The source hands out a buffer another holder references.
  TArray<int64_t> v;
  // The source makes its result share the block of kept. With the last argument true the caller
  // must still get a block of its own, holding the same items.
  TakeSharedBufferST(
      cell, [&](TArray<int64_t>& a) { a = kept; }, v, true);
  EXPECT_FALSE(v.SameBlock(kept));
  EXPECT_EQ(v[1], 2);
  EXPECT_TRUE(cell.Holds());
}

TEST(SharedIntBuffer, ConcurrentCallersNeverShareABuffer) {
  TQZSharedIntBuffer cell;
  constexpr int kThreads = 4, kRounds = 2000;
  // Counted by all threads at once, hence atomic; it is read only after every thread has been
  // joined.
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, because the loop variable changes while the threads
    // run.
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        TArray<int64_t> v;
        TakeSharedBuffer(
            cell,
            [&](TArray<int64_t>& a) {
              if (a.Length() != 16) a.SetLength(16);
              for (int64_t i = 0; i < 16; ++i) a[i] = t;
            },
            v, true);
        // Each thread fills with its own number, so any other value means that another thread
        // wrote into a buffer this one holds.
        for (int64_t i = 0; i < 16; ++i)
          if (v[i] != t) clashes.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
}

}  // namespace
}  // namespace qz
