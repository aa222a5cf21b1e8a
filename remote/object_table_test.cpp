/*
 * Tests the sparse slot array and the table of exported objects built on it, together with the
 * identifier codec and the peer reference counts they rely on. The test targets and invokers count
 * their live instances, so a test can tell that a release freed the invoker and let its target go.
 * The array tests pin down the order in which freed slots return and the check that each refill
 * gets. The table tests follow an identifier from Export through Find to ReleaseInvoker or
 * ClearAll. Fixture tests end with ClearAll and the demand that no test invoker is left, and a
 * final stress test runs the same calls from eight threads.
 */
#include "remote/object_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/core_intf_ids.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

// A target that counts its live instances.
class TTarget final : public TQZInterfacedObject {
  QZ_CLASS(TTarget, TQZInterfacedObject)

 public:
  TTarget() noexcept { ++Live; }
  ~TTarget() override { --Live; }
  // Atomic because the stress test makes and drops targets on several threads at once.
  static inline std::atomic<int> Live{0};
};

// The pointer is borrowed: it takes no reference, so t must stay alive while it is in use.
IUnknown* Unk(const Ref<TTarget>& t) { return static_cast<IUnknown*>(t.get()); }

// An invoker that records its disposal.
class TTestInvoker final : public TQZRemoteInvoker {
  QZ_CLASS(TTestInvoker, TQZRemoteInvoker)

 public:
  // A null freed records nothing. Otherwise the vector is borrowed and must outlive the invoker,
  // because disposal appends the tag to it.
  TTestInvoker(const Ref<IUnknown>& target, int32_t interfaceId, int32_t priority,
               std::vector<std::string>* freed, std::string tag)
      : TQZRemoteInvoker(target, interfaceId),
        fPriority(priority),
        fFreed(freed),
        fTag(std::move(tag)) {
    ++Live;
  }
  ~TTestInvoker() override { --Live; }
  // ClearAll sorts by this value, higher first.
  int32_t ReleasePriority() const noexcept override { return fPriority; }
  static inline std::atomic<int> Live{0};

 protected:
  // The tag is recorded at disposal, not in the destructor, so a reference that still keeps the
  // invoker's memory does not delay the entry.
  void DoDispose() override {
    if (fFreed) fFreed->push_back(fTag);
    TQZRemoteInvoker::DoDispose();
  }

 private:
  int32_t fPriority;
  std::vector<std::string>* fFreed;
  std::string fTag;
};

// The factory copies its arguments and may outlive them, but of freed it copies only the pointer.
TQZInvokerFactory Factory(int32_t interfaceId, int32_t priority = 0,
                          std::vector<std::string>* freed = nullptr, std::string tag = {}) {
  return [=](const Ref<IUnknown>& target) -> TQZRemoteInvoker* {
    return New<TTestInvoker>(target, interfaceId, priority, freed, tag);
  };
}

// Tests that need further interface ids count up from this one. The table's key is target and id
// together, so the same target under kIntf + 1 is a separate export.
constexpr int32_t kIntf = 117;

// Objects to store in a bare array (held by the test, not by the array).
struct Items {
  explicit Items(int n) {
    for (int i = 0; i < n; ++i) objects.push_back(Make<TTarget>());
  }
  // The pointer is borrowed and valid as long as this Items lives; a bare array stores it without
  // taking a reference.
  TQZObject* operator[](int i) const { return objects[static_cast<size_t>(i)].get(); }
  std::vector<Ref<TTarget>> objects;
};

// ---------------------------------------------------------------------------------------
// Identifiers

TEST(ObjectIdentifiers, EncodeAndDecode) {
  struct Case {
    int32_t index;
    uint8_t check;
    bool ok;
    int32_t id;
  };
  // Up to 0x7FFFFF an identifier is 0x40000000 | check << 23 | index: check 1 on slot 0 gives
  // 0x40800000, and check 127 on slot 0x7FFFFF fills all 31 bits. From 0x800000 on the index needs
  // bit 23 itself, so the check is dropped and the index alone is the identifier.
  const Case cases[] = {
      {0, 1, true, 0x40800000},
      {5, 0x55, true, 0x40000000 | (0x55 << 23) | 5},
      {0x7FFFFF, 127, true, 0x7FFFFFFF},
      {0x800000, 9, true, 0x800000},  // no check bits above 0x7FFFFF
      {0x3FFFFFFF, 9, true, 0x3FFFFFFF},
      {0x40000000, 9, false, 0},
      {-1, 1, false, 0},
  };
  for (const Case& c : cases) {
    const int32_t id = EncodeObjectId(c.index, c.check);
    // A refused index is told by a negative result; the expected id of such a case is not
    // compared.
    ASSERT_EQ(id >= 0, c.ok) << c.index;
    if (!c.ok) continue;
    EXPECT_EQ(id, c.id) << c.index;
    // The flag shares the 32-bit field with the identifier on the wire, so no identifier may
    // contain it.
    EXPECT_EQ(id & static_cast<int32_t>(ReleaseFlag), 0) << c.index;
    const TQZDecodedObjectId parts = DecodeObjectId(id);
    EXPECT_EQ(parts.Index, c.index);
    EXPECT_EQ(parts.Checked, c.index <= CheckedObjectIndexLimit) << c.index;
    // Without check bits the decoded check is 0, a value that no occupied slot has.
    EXPECT_EQ(parts.Check, c.index <= CheckedObjectIndexLimit ? c.check : 0) << c.index;
  }
}

TEST(RemoteRefCounts, WrapAtInt32Max) {
  // Counts wrap modulo 2147483647, except that 2147483647 itself is kept: 2147483648 becomes 1 and
  // -1 becomes 2147483646.
  EXPECT_EQ(WrapRemoteRefCount(int64_t{2147483647} + 1), 1);
  EXPECT_EQ(WrapRemoteRefCount(-1), 2147483646);
  EXPECT_EQ(WrapRemoteRefCount(0), 0);
  EXPECT_EQ(WrapRemoteRefCount(2147483647), 2147483647);

  auto target = Make<TTarget>();
  auto inv = NewOwned<TQZRemoteInvoker>(Ref<IUnknown>(Unk(target)), kIntf);
  for (int i = 0; i < 3; ++i) inv->IncrementRemoteRefCount();
  EXPECT_EQ(inv->SubtractRemoteRefCount(3), 0);
  // The invoker's own counter does not refuse to go below zero, it wraps: 0 - 1 gives 2147483646.
  // Refusing an excessive count is the job of the table's ReleaseInvoker.
  EXPECT_EQ(inv->SubtractRemoteRefCount(1), 2147483646);
  EXPECT_EQ(inv->IncrementRemoteRefCount(), 2147483647);
  // The step past the maximum gives 1 and not 0, so one more reference cannot make the invoker
  // look unreferenced.
  EXPECT_EQ(inv->IncrementRemoteRefCount(), 1);
  // The count has to be back at 0 before the owner frees the invoker, since freeing it with
  // references left is logged as an error.
  EXPECT_EQ(inv->SubtractRemoteRefCount(1), 0);
}

TEST(RemoteRefCounts, FreeingAReferencedInvokerIsReported) {
  auto log = Make<TQZMemoryLogger>();
  ScopedLogger scope(log);
  auto target = Make<TTarget>();
  TQZRemoteInvoker* inv = New<TQZRemoteInvoker>(Ref<IUnknown>(Unk(target)), kIntf);
  inv->IncrementRemoteRefCount();
  inv->IncrementRemoteRefCount();
  // Two peer references are still counted here. Free reports that number in the log instead of
  // raising.
  inv->Free();
  EXPECT_EQ(target->RefCount(), 1);  // the target is let go all the same
  bool reported = false;
  // The whole log is searched, so other records around the expected one do not matter.
  for (const TQZLogRecord& r : log->Records())
    reported =
        reported || (r.Level == llError &&
                     r.Message.find("Failed to delete the object of TQZRemoteInvoker class "
                                    "due to interface references to it: 2") != std::string::npos);
  EXPECT_TRUE(reported);
}

// ---------------------------------------------------------------------------------------
// Sparse array

TEST(SparseObjectArray, ErrorsAndEmptySlots) {
  auto a = Make<TQZDualEmptyListSparseObjectArray>();
  Items items(2);
  // Null cannot be stored, because TryGetItem answers null for an empty slot and the two could not
  // be told apart.
  EXPECT_EQ(ErrorOf([&] { a->Add(nullptr); }),
            "Item parameter of TQZDualEmptyListSparseObjectArray.Add method must be initialized");
  // The upper bound in the message is Count - 1, hence [0; -1] for an array without slots.
  EXPECT_EQ(ErrorOf([&] { a->TryGetItem(0); }),
            "Index value 0 of \"Items\" parameter is out of [0; -1] range");
  EXPECT_EQ(a->Add(items[0]), 0);
  EXPECT_EQ(a->Add(items[1]), 1);
  a->Delete(0);
  // The count is that of slots, used or empty, so a deletion does not move or renumber the other
  // items.
  EXPECT_EQ(a->get_Count(), 2);
  EXPECT_EQ(a->TryGetItem(0), nullptr);
  EXPECT_EQ(a->get_Item(1), items[1]);
  EXPECT_EQ(ErrorOf([&] { a->get_Item(0); }), "Item with index 0 does not exist");
  // The second delete of a slot has to fail: an index listed as free twice would later be handed
  // to two items.
  EXPECT_EQ(ErrorOf([&] { a->Delete(0); }), "Item with index 0 does not exist");
  for (int32_t bad : {-1, 2}) {
    const std::string msg =
        "Index value " + std::to_string(bad) + " of \"Items\" parameter is out of [0; 1] range";
    EXPECT_EQ(ErrorOf([&] { a->TryGetItem(bad); }), msg);
    EXPECT_EQ(ErrorOf([&] { a->get_Item(bad); }), msg);
    EXPECT_EQ(ErrorOf([&] { a->Delete(bad); }), msg);
  }
  // Through the interface too.
  Ref<IQZSparseObjectArray> intf(a.get());
  EXPECT_EQ(intf->get_Count(), 2);
  EXPECT_EQ(intf->TryGetItem(1), items[1]);
}

TEST(SparseObjectArray, FreedSlotsComeBackInBatchesInDeletionOrder) {
  auto a = Make<TQZDualEmptyListSparseObjectArray>(256);
  Items items(1);
  // The same object may sit in many slots; the array does not look for duplicates.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(a->Add(items[0]), i);
  // Fewer than 256 freed: additions append.
  std::vector<int32_t> order;
  // This gives 0, 37, 74 and so on to 296, then 33: ten different slots out of index order, so
  // that deletion order can be told from sorted order.
  for (int i = 0; i < 10; ++i) order.push_back((i * 37) % 300);
  for (int32_t i : order) a->Delete(i);
  EXPECT_EQ(a->Add(items[0]), 300);
  // 256 freed in all: the next additions take them in deletion order, then append again.
  for (int i = 0; (int)order.size() < 256; ++i) {
    // The steps 3, 10, 17 … reach each of the first 300 slots before repeating, because 7 and 300
    // have no common divisor. Slots already emptied are passed over, as a second Delete would
    // raise.
    const int32_t idx = (i * 7 + 3) % 300;
    if (a->TryGetItem(idx) == nullptr) continue;
    a->Delete(idx);
    order.push_back(idx);
  }
  // The ten slots freed first come out first, although an append took place between them and the
  // rest of the batch.
  for (int32_t expected : order) ASSERT_EQ(a->Add(items[0]), expected);
  // The batch is used up and nothing has been freed since. Slots 0 to 300 are full, so 301 is
  // appended.
  EXPECT_EQ(a->Add(items[0]), 301);
  EXPECT_EQ(a->get_Count(), 302);
}

TEST(SparseObjectArray, SwapWaitsForTheConsumedListToBeUsedUp) {
  auto a = Make<TQZDualEmptyListSparseObjectArray>(2);
  Items items(1);
  for (int i = 0; i < 6; ++i) a->Add(items[0]);
  a->Delete(4);
  a->Delete(1);  // swap: 4, 1 are handed out next
  EXPECT_EQ(a->Add(items[0]), 4);
  a->Delete(0);
  a->Delete(5);                    // two collected, but 1 is still to be handed out
  EXPECT_EQ(a->Add(items[0]), 1);  // used up: swap to 0, 5
  EXPECT_EQ(a->Add(items[0]), 0);
  // Slot 2 goes to the collecting list and has to wait, while 5 from the present batch is still
  // due.
  a->Delete(2);
  EXPECT_EQ(a->Add(items[0]), 5);
  EXPECT_EQ(a->Add(items[0]), 6);  // one collected, fewer than 2: append
  a->Delete(3);                    // second collected, consumed list empty: swap
  EXPECT_EQ(a->Add(items[0]), 2);
  // 2 and 3 return in deletion order, even though slot 6 was appended between their two deletions.
  EXPECT_EQ(a->Add(items[0]), 3);
}

TEST(SparseObjectArray, ChecksAreSlotGenerations) {
  // With a threshold of 1 the next Add takes the slot just freed, so slot 0 alone can run through
  // all its generations.
  auto a = Make<TQZDualEmptyListSparseObjectArray>(1);
  Items items(1);
  EXPECT_EQ(a->Add(items[0]), 0);
  EXPECT_EQ(a->ItemCheck(0), 1);
  a->Delete(0);
  EXPECT_EQ(a->ItemCheck(0), 0);  // empty
  // The first Add used generation 1, so the loop starts at 2 and brings the slot to its 127th
  // fill.
  for (int generation = 2; generation <= 127; ++generation) {
    ASSERT_EQ(a->Add(items[0]), 0);
    ASSERT_EQ(a->ItemCheck(0), generation);
    a->Delete(0);
  }
  EXPECT_EQ(a->Add(items[0]), 0);
  EXPECT_EQ(a->ItemCheck(0), 1);  // wrapped, never 0
  // Clear empties the array and the lists; a slot's generation goes on.
  a->Add(items[0]);
  a->Clear();
  EXPECT_EQ(a->get_Count(), 0);
  EXPECT_EQ(a->Add(items[0]), 0);
  // Slot 0 had reached 1 before Clear and goes on with 2. If it started again at 1, an identifier
  // handed out before Clear would name the new occupant.
  EXPECT_EQ(a->ItemCheck(0), 2);
  EXPECT_EQ(a->Add(items[0]), 1);
  EXPECT_EQ(a->ItemCheck(1), 2);
}

// ---------------------------------------------------------------------------------------
// Object table

class ObjectTable : public ::testing::Test {
 protected:
  // This runs after the locals of the test body are gone. A test whose invokers record into a
  // local vector must therefore call ClearAll itself, or disposal would write into a dead vector.
  void TearDown() override {
    table.ClearAll();
    // The counter falls in the destructor, not at disposal, so a reference that still holds an
    // invoker's memory would show up here as well.
    EXPECT_EQ(TTestInvoker::Live.load(), 0);
  }
  // Batches have the default size of 256, so a few releases do not bring a slot back into use.
  TQZRemoteObjectTable table;
};

TEST_F(ObjectTable, FirstExportAndRepeatedExports) {
  auto a = Make<TTarget>();
  auto b = Make<TTarget>();
  const int32_t id = table.Export(Unk(a), kIntf, Factory(kIntf));
  // Slot 0 in its first generation: the check 1 stands from bit 23 up.
  EXPECT_EQ(id, 0x40000000 | (1 << 23));
  // The same object under the same interface: the same invoker, one more reference.
  EXPECT_EQ(table.Export(Unk(a), kIntf, Factory(kIntf)), id);
  Ref<TQZRemoteInvoker> inv = table.Find(id, false);
  ASSERT_TRUE(inv);
  // Two exports make two peer references. The reference held by inv itself is not part of this
  // count.
  EXPECT_EQ(inv->RemoteRefCount(), 2);
  EXPECT_EQ(inv->Target(), Unk(a));
  EXPECT_EQ(inv->ObjectID(), id);
  // Under a second interface, and another object: invokers of their own.
  const int32_t id2 = table.Export(Unk(a), kIntf + 1, Factory(kIntf + 1));
  const int32_t id3 = table.Export(Unk(b), kIntf, Factory(kIntf));
  // Both new slots are in generation 1 as well, so the identifiers differ only in the index.
  EXPECT_EQ(id2, 0x40800001);
  EXPECT_EQ(id3, 0x40800002);
  EXPECT_EQ(table.ExportedCount(), 3);
  EXPECT_EQ(TTestInvoker::Live.load(), 3);
}

TEST_F(ObjectTable, FindChecksIdentifiers) {
  auto a = Make<TTarget>();
  auto b = Make<TTarget>();
  const int32_t idA = table.Export(Unk(a), kIntf, Factory(kIntf));  // slot 0
  const int32_t idB = table.Export(Unk(b), kIntf, Factory(kIntf));  // slot 1
  // The temporary reference from Find lasts until ReleaseInvoker has returned, so the invoker's
  // memory outlives its own release.
  ASSERT_EQ(table.ReleaseInvoker(table.Find(idA, false).get(), 1), 0);
  EXPECT_EQ(a->RefCount(), 1);  // the invoker let go of its target
  const std::string beyond = "Index value 2 of \"Items\" parameter is out of [0; 1] range";
  // The slot's check is 1. Flipping the two lowest check bits makes it 1 ^ 3 = 2, with the index
  // unchanged.
  const std::string wrongCheck = "Invalid object identifier: " + std::to_string(idB ^ (3 << 23));
  struct Case {
    int32_t id;
    bool tolerant;
    std::string error;  // kNoError: found (or nil on the empty slot 0)
    bool found;
  };
  // Slot 0 is empty and has check 0, slot 1 is occupied with check 1. The cases also fix which
  // error wins: an index out of range first, then for a strict lookup the empty slot, then the
  // check. So idA gives the missing item when strict and the invalid identifier when tolerant.
  const Case cases[] = {
      {idB, false, kNoError, true},
      {1, false, kNoError, true},  // no check bits: the index alone
      {idB ^ (3 << 23), false, wrongCheck, false},
      {idB ^ (3 << 23), true, wrongCheck, false},
      {0x40000000 | 1, true, "Invalid object identifier: 1073741825", false},
      // The emptied slot: nil without check bits or with check bits 0, else invalid.
      {0, true, kNoError, false},
      {0x40000000, true, kNoError, false},
      {idA, true, "Invalid object identifier: " + std::to_string(idA), false},
      {0, false, "Item with index 0 does not exist", false},
      {idA, false, "Item with index 0 does not exist", false},
      // Beyond the table: the index error in both modes.
      {2, true, beyond, false},
      {2, false, beyond, false},
      {0x40000000 | (1 << 23) | 2, true, beyond, false},
  };
  for (const Case& c : cases) {
    // A new reference for each case stays nil when Find raises, so the found column holds for
    // failing cases too.
    Ref<TQZRemoteInvoker> found;
    EXPECT_EQ(ErrorOf([&] { found = table.Find(c.id, c.tolerant); }), c.error)
        << c.id << (c.tolerant ? " tolerant" : "");
    EXPECT_EQ(static_cast<bool>(found), c.found) << c.id;
  }
}

TEST_F(ObjectTable, ReleasedIdentifierDoesNotNameTheSlotsNextObject) {
  // Batches of one: a freed slot is reused by the very next export.
  TQZRemoteObjectTable t(1);
  std::vector<int32_t> ids;
  for (int i = 0; i < 5; ++i) {
    auto target = Make<TTarget>();
    const int32_t id = t.Export(Unk(target), kIntf, Factory(kIntf));
    EXPECT_EQ(DecodeObjectId(id).Index, 0);
    // In the third round, for example, the slot has check 3 and the earlier identifiers carry 1
    // and 2. Tolerance excuses only an empty slot, so both still raise.
    for (int32_t old : ids) {
      EXPECT_EQ(ErrorOf([&] { t.Find(old, true); }),
                "Invalid object identifier: " + std::to_string(old));
    }
    EXPECT_EQ(t.Find(id, false)->Target(), Unk(target));
    ids.push_back(id);
    // This empties slot 0 again; without it the next round would append slot 1.
    EXPECT_EQ(t.ReleaseInvoker(t.Find(id, false).get(), 1), 0);
  }
  // Each target lost its last reference when its round ended, which shows that neither the invoker
  // nor the table kept one.
  EXPECT_EQ(TTarget::Live.load(), 0);
}

TEST_F(ObjectTable, ReleaseCountsDown) {
  auto a = Make<TTarget>();
  const int32_t id = table.Export(Unk(a), kIntf, Factory(kIntf));
  table.Export(Unk(a), kIntf, Factory(kIntf));
  table.Export(Unk(a), kIntf, Factory(kIntf));
  Ref<TQZRemoteInvoker> inv = table.Find(id, false);
  // Several references can be given back in one call: 3 held, 2 returned, 1 left.
  EXPECT_EQ(table.ReleaseInvoker(inv.get(), 2), 1);
  EXPECT_EQ(table.ExportedCount(), 1);
  EXPECT_EQ(table.ReleaseInvoker(inv.get(), 1), 0);
  EXPECT_EQ(table.ExportedCount(), 0);
  EXPECT_TRUE(inv->IsDisposed());  // freed; the found reference keeps the shell
  EXPECT_EQ(inv->Target(), nullptr);
  // A second release of the same invoker (a racing request) changes nothing.
  EXPECT_EQ(table.ReleaseInvoker(inv.get(), 1), 0);
  EXPECT_EQ(table.SlotCount(), 1);
  // A new export of the object gets a new invoker, in a new slot.
  const int32_t again = table.Export(Unk(a), kIntf, Factory(kIntf));
  // Slot 0 waits for its batch of 256 to fill up, so slot 1 is appended.
  EXPECT_EQ(DecodeObjectId(again).Index, 1);
}

TEST_F(ObjectTable, IdentifiersLimit) {
  // The second argument is the largest index, so slots 0 and 1 are usable; the message below
  // quotes that index, not the number of slots.
  TQZRemoteObjectTable t(256, 1);
  Items targets(3);
  auto unk = [&](int i) { return static_cast<IUnknown*>(targets.objects[(size_t)i].get()); };
  t.Export(unk(0), kIntf, Factory(kIntf));
  t.Export(unk(1), kIntf, Factory(kIntf));
  EXPECT_EQ(ErrorOf([&] { t.Export(unk(2), kIntf, Factory(kIntf)); }),
            "Object identifiers limit of 1 values reached");
  EXPECT_EQ(t.ExportedCount(), 2);
  EXPECT_EQ(TTestInvoker::Live.load(), 2);  // the new invoker was freed
  // Cleared explicitly, so the count can be checked while the table still exists.
  t.ClearAll();
  EXPECT_EQ(TTestInvoker::Live.load(), 0);
}

TEST_F(ObjectTable, FactoryThatExportsTheSamePairLosesToIt) {
  auto a = Make<TTarget>();
  std::vector<std::string> freed;
  int32_t inner = -1;
  TQZInvokerFactory outer = [&](const Ref<IUnknown>& target) -> TQZRemoteInvoker* {
    // This calls back into the same table while the outer Export is under way, so the pair is
    // already exported when the outer factory returns its own invoker.
    inner = table.Export(target.get(), kIntf, Factory(kIntf, 0, &freed, "inner"));
    return New<TTestInvoker>(target, kIntf, 0, &freed, "outer");
  };
  // The macro takes inner by reference and compares it after Export has run, so the value set
  // inside the factory is seen.
  EXPECT_EQ(table.Export(Unk(a), kIntf, outer), inner);
  EXPECT_EQ(freed, std::vector<std::string>{"outer"});
  // Each of the two Export calls added one reference to the invoker that stayed.
  EXPECT_EQ(table.Find(inner, false)->RemoteRefCount(), 2);
  // A failing factory leaves the table as it was.
  auto b = Make<TTarget>();
  TQZInvokerFactory failing = [](const Ref<IUnknown>&) -> TQZRemoteInvoker* {
    // Raise leaves the factory by exception, so the return below only completes the lambda.
    CreateError("no invoker")->Raise();
    return nullptr;
  };
  EXPECT_EQ(ErrorOf([&] { table.Export(Unk(b), kIntf, failing); }), "no invoker");
  EXPECT_EQ(table.ExportedCount(), 1);
  // Cleared here and not left to TearDown, because disposal appends to the local vector.
  table.ClearAll();
  EXPECT_EQ(freed, (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(ObjectTable, ClearAllFreesCookieInvokersFirst) {
  std::vector<std::string> freed;
  Items targets(5);
  // Slots 1 and 3 have the higher priority, so o1 and o3 go first and o0, o2, o4 follow; within a
  // priority the slot order decides.
  const int priorities[] = {0, 1, 0, 1, 0};
  for (int i = 0; i < 5; ++i) {
    auto* unk = static_cast<IUnknown*>(targets.objects[(size_t)i].get());
    table.Export(unk, kIntf, Factory(kIntf, priorities[i], &freed, "o" + std::to_string(i)));
    // The pair is already exported, so this factory leaves no untagged invoker behind. ClearAll
    // has to free the invoker in spite of the 2 references.
    table.Export(unk, kIntf, Factory(kIntf));  // a second peer reference
  }
  table.ClearAll();
  EXPECT_EQ(freed, (std::vector<std::string>{"o1", "o3", "o0", "o2", "o4"}));
  EXPECT_EQ(table.ExportedCount(), 0);
  EXPECT_EQ(table.SlotCount(), 0);
  // Only the test's own reference is left, so each invoker has given up its target.
  for (const auto& t : targets.objects) EXPECT_EQ(t->RefCount(), 1);
}

// A target that tells when it goes.
class TTaggedTarget final : public TQZInterfacedObject {
  QZ_CLASS(TTaggedTarget, TQZInterfacedObject)

 public:
  TTaggedTarget(std::vector<std::string>& gone, std::string tag)
      : fGone(gone), fTag(std::move(tag)) {}
  // The tag is written when the last reference goes, which in the test below is the one held by
  // the invoker.
  ~TTaggedTarget() override { fGone.push_back(fTag); }

 private:
  std::vector<std::string>& fGone;
  std::string fTag;
};

TEST_F(ObjectTable, TheGeneratedInvokersOfCookiesAreFreedFirst) {
  std::vector<std::string> gone;
  // Slots are filled in this order. The delegate, brackets and brackets ex cookies are expected
  // ahead of the rest, while the plain cookie stays in slot order with the brackets.
  const std::pair<const char*, int32_t> exports[] = {
      {"cookie", IQZConnectionCookie_InterfaceID},
      {"delegate cookie", IQZDelegateConnectionCookie_InterfaceID},
      {"brackets", IQZOperationBrackets_InterfaceID},
      {"brackets cookie", IQZOperationBracketsCookie_InterfaceID},
      {"brackets ex cookie", IQZOperationBracketsExCookie_InterfaceID}};
  for (const auto& [tag, id] : exports) {
    // The local reference ends with the round, so freeing the invoker is what destroys the target.
    Ref<TTaggedTarget> target = Make<TTaggedTarget>(gone, tag);
    const int32_t interfaceId = id;
    table.Export(static_cast<IUnknown*>(target.get()), interfaceId,
                 [&](const Ref<IUnknown>& t) { return CreateRemoteInvoker(t, interfaceId); });
  }
  table.ClearAll();
  EXPECT_EQ(gone, (std::vector<std::string>{"delegate cookie", "brackets cookie",
                                            "brackets ex cookie", "cookie", "brackets"}));
}

TEST_F(ObjectTable, DisposedObjects) {
  Items targets(3);
  std::vector<int32_t> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(table.Export(static_cast<IUnknown*>(targets.objects[(size_t)i].get()), kIntf + i,
                               Factory(kIntf + i)));
  EXPECT_TRUE(table.DisposedObjects().empty());
  // Disposed in the order 2, 0, while the answer is expected in slot order 0, 2. The live target
  // in slot 1 must not appear.
  targets.objects[2]->Dispose();
  targets.objects[0]->Dispose();
  EXPECT_EQ(table.DisposedObjects(),
            (std::vector<TQZDisposedObjectEntry>{{ids[0], kIntf}, {ids[2], kIntf + 2}}));
}

// Many threads export shared and own objects, find them and release them, while others
// look up stale identifiers and list disposed objects.
TEST(ObjectTableStress, ManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kSteps = 3000;
  {
    // Small batches bring freed slots back often, so stale identifiers meet slots that are in use
    // again.
    TQZRemoteObjectTable table(16);
    std::vector<Ref<TTarget>> shared;
    for (int i = 0; i < 12; ++i) shared.push_back(Make<TTarget>());
    // The workers only count failures; the assertion follows after all threads have joined.
    std::atomic<int> failures{0};
    std::mutex staleLock;
    std::vector<int32_t> stale;
    auto worker = [&](unsigned seed) {
      std::mt19937 rng(seed);
      // An entry stands for one peer reference this thread owns. While it is held, releases by
      // other threads cannot end the export.
      struct Held {
        Ref<TTarget> target;
        int32_t id;
      };
      std::vector<Held> held;
      for (int step = 0; step < kSteps; ++step) {
        // 0 to 3 export, 4 to 7 find (5 tolerantly, 6 and 7 with a release), 8 looks up a stale
        // identifier and 9 lists disposed objects. A thread that holds nothing exports, whatever
        // the number.
        const unsigned op = rng() % 10;
        try {
          if (op < 4 || held.empty()) {
            // About half the exports take one of the 12 shared targets, so that threads meet on
            // the same invoker; the others use a target that only this thread knows.
            Ref<TTarget> t = rng() % 2 ? shared[rng() % shared.size()] : Make<TTarget>();
            const int32_t intf = kIntf + static_cast<int32_t>(rng() % 2);
            held.push_back({t, table.Export(Unk(t), intf, Factory(intf))});
          } else if (op < 8) {
            const size_t k = rng() % held.size();
            Ref<TQZRemoteInvoker> inv = table.Find(held[k].id, op == 5);
            // The thread's own reference keeps the export alive, so a nil answer or a foreign
            // target is a failure, also in tolerant mode.
            if (!inv || inv->Target() != Unk(held[k].target)) ++failures;
            if (op >= 6) {
              table.ReleaseInvoker(inv.get(), 1);
              std::lock_guard lock(staleLock);
              // Only this thread's reference is gone. Others may still hold the same invoker, so a
              // stale identifier can still be valid.
              stale.push_back(held[k].id);
              held.erase(held.begin() + static_cast<ptrdiff_t>(k));
            }
          } else if (op == 8) {
            int32_t id;
            {
              // The lock covers only the pick. Find runs without it, so lookups can overlap with
              // releases.
              std::lock_guard lock(staleLock);
              if (stale.empty()) continue;
              id = stale[rng() % stale.size()];
            }
            // Nil, an invoker and an error are all acceptable for a stale identifier, so the error
            // is swallowed here before it could count as a failure.
            try {
              Ref<TQZRemoteInvoker> inv = table.Find(id, true);
              if (inv) (void)inv->RemoteRefCount();
            } catch (const Exception&) {
            }
          } else {
            (void)table.DisposedObjects();
          }
        } catch (const std::exception&) {
          ++failures;
        }
      }
      // The references left over are given back one by one, which is what lets the table end up
      // empty.
      for (const Held& h : held) {
        Ref<TQZRemoteInvoker> inv = table.Find(h.id, false);
        if (!inv) {
          ++failures;
          continue;
        }
        table.ReleaseInvoker(inv.get(), 1);
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, 1234u + i);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Nothing has called ClearAll yet, so the zero comes from the workers' releases alone.
    EXPECT_EQ(table.ExportedCount(), 0);
    EXPECT_EQ(TTestInvoker::Live.load(), 0);
    for (const auto& t : shared) EXPECT_EQ(t->RefCount(), 1);
  }
  // Checked outside the block, because inside it the vector of shared targets still holds 12 live
  // ones.
  EXPECT_EQ(TTarget::Live.load(), 0);
}

}  // namespace
}  // namespace qz
