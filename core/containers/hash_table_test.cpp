/*
 * Checks the table through its typed face and, where that face hides something, through the raw
 * interface. The parameterised tests run their whole body once on a plain table and once on a
 * thread-safe one, so both kinds must give the same results, including the refusal of writes
 * during a walk. Separate tests cover creation errors, one-time publication into a shared slot,
 * and several threads using one table. Expected key lists are written in the table's own order, so
 * they check ordering as well as content.
 */
#include "core/containers/hash_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

namespace qz {

using testing::ErrorOf;

// Has no registered value handler, which is what the creation error test needs. The type's name is
// part of the message expected there, so renaming it means changing that text too.
struct TNineByteKey {
  char Bytes[9];
};

namespace {

// The parameter is the thread-safe flag handed to each table's constructor.
class HashTableTest : public ::testing::TestWithParam<bool> {
 protected:
  bool Safe() const { return GetParam(); }
};

TEST_P(HashTableTest, StringKeysAscendBytewise) {
  THashTable<std::string, int32_t> t(Safe());
  // The last key is the single byte 0x80. It must sort after "b" (0x62), which holds only when
  // bytes compare as unsigned; as signed chars it would come before "B".
  for (const char* k : {"b", "a", "B", "_", "ab", "", "\x80"}) EXPECT_TRUE(t.Add(k));
  EXPECT_EQ(t.Keys(), (std::vector<std::string>{"", "B", "_", "a", "ab", "b", "\x80"}));
}

TEST_P(HashTableTest, CaseInsensitiveKeysKeepTheFirstSpelling) {
  THashTable<CaseInsensitiveString, int32_t> t(Safe());
  EXPECT_TRUE(t.AddValue("Alpha", 1));
  EXPECT_FALSE(t.AddValue("ALPHA", 2));
  EXPECT_TRUE(t.Add("_"));
  EXPECT_TRUE(t.Add("a"));
  // The argument is both input and output: the lookup replaces it with the stored spelling. That
  // is why it is set again before the next lookup.
  CaseInsensitiveString key = "alpha";
  EXPECT_TRUE(t.TryGetKey(key));
  EXPECT_EQ(key, "Alpha");
  int32_t v = 0;
  key = "aLpHa";
  EXPECT_TRUE(t.TryGetKeyValue(key, v));
  EXPECT_EQ(key, "Alpha");
  EXPECT_EQ(v, 1);
  // "_" (0x5F) lies between the upper-case and lower-case letters. Its place after "Alpha" is what
  // comparing in upper case gives; comparing in lower case would put it first.
  EXPECT_EQ(t.Keys(), (std::vector<CaseInsensitiveString>{"a", "Alpha", "_"}));
}

TEST_P(HashTableTest, GuidAndDoubleKeysFollowTheirTypesOrder) {
  THashTable<TGUID> g(Safe());
  // Comparing field by field would give c, b, a, because a has the largest first field. Here the
  // second field weighs more than the first, so b comes last.
  const TGUID a{0xFFFFFFFFu, 0, 0, {}}, b{0, 1, 0, {}}, c{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  g.Add(c);
  g.Add(b);
  g.Add(a);
  // First words: c 0, a 0x00000000FFFFFFFF, b 0x0000000100000000.
  EXPECT_EQ(g.Keys(), (std::vector<TGUID>{c, a, b}));

  THashTable<double, int32_t> d(Safe());
  // NaN is unequal to itself under the built-in operators, so the key order has to place it
  // explicitly: before negative infinity, and equal to any other NaN. The check on keys[0] uses
  // isnan for the same reason.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double x : {1.0, -std::numeric_limits<double>::infinity(), nan, -2.5}) d.Add(x);
  EXPECT_FALSE(d.Add(nan));  // NaNs are equal to each other
  const std::vector<double> keys = d.Keys();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_TRUE(std::isnan(keys[0]));
  EXPECT_EQ(keys[1], -std::numeric_limits<double>::infinity());
  EXPECT_EQ(keys[2], -2.5);
  EXPECT_EQ(keys[3], 1.0);
}

// Runs the same random operations on the table and on a std::map and compares each answer, then
// the final contents. The fixed seed makes a failure repeatable.
TEST_P(HashTableTest, AgreesWithAnOrderedMap) {
  THashTable<int64_t, std::string> t(Safe());
  std::map<int64_t, std::string> model;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) {
    // Keys run from -200 to 199. With 3000 steps over 400 keys, adds, overwrites and removals
    // often meet a key that is already present, and negative keys test the signed order.
    const int64_t k = static_cast<int64_t>(rng() % 400) - 200;
    const std::string v = "v" + std::to_string(i);
    switch (rng() % 4) {
      case 0:
        EXPECT_EQ(t.Remove(k), model.erase(k) == 1);
        break;
      case 1:
        // Like emplace, AddValue leaves the value of a present key alone, so the model stays in
        // step without a separate check.
        EXPECT_EQ(t.AddValue(k, v), model.emplace(k, v).second);
        break;
      default: {
        // Must be worked out before the assignment below, since model[k] inserts a missing key.
        const bool added = model.count(k) == 0;
        model[k] = v;
        EXPECT_EQ(t.AddOrSetValue(k, v), added);
      }
    }
  }
  ASSERT_EQ(t.Count(), static_cast<int32_t>(model.size()));
  std::vector<int64_t> keys;
  std::vector<std::string> values;
  for (auto& [k, v] : model) {
    keys.push_back(k);
    values.push_back(v);
  }
  EXPECT_EQ(t.Keys(), keys);
  EXPECT_EQ(t.Values(), values);
}

// One table is carried through the whole sequence, so each expectation depends on the values left
// by the calls before it.
TEST_P(HashTableTest, WritingOperationsOnFoundAndMissingKeys) {
  THashTable<std::string, std::string> t(Safe());
  std::string out;
  EXPECT_TRUE(t.AddValue("k", "one"));
  EXPECT_FALSE(t.AddValue("k", "two"));  // keeps the old value
  EXPECT_TRUE(t.TryGetValue("k", out));
  EXPECT_EQ(out, "one");
  EXPECT_FALSE(t.AddOrSetValue("k", "three"));  // overwrites, still false
  EXPECT_TRUE(t.TryGetValue("k", out));
  EXPECT_EQ(out, "three");
  EXPECT_FALSE(t.AddOrGetValue("k", "four", out));
  EXPECT_EQ(out, "three");
  EXPECT_TRUE(t.AddOrGetValue("m", "five", out));
  EXPECT_FALSE(t.AddOrExchangeValue("m", "six", out));
  EXPECT_EQ(out, "five");
  EXPECT_FALSE(t.ExchangeValue("absent", "x", out));  // adds nothing
  EXPECT_FALSE(t.ContainsKey("absent"));
  EXPECT_TRUE(t.ExchangeValue("m", "seven", out));
  EXPECT_EQ(out, "six");
  // The result has the opposite sense to AddOrGetValue: here true means the key was already
  // present, and false means the default was stored.
  EXPECT_TRUE(t.GetOrAddValue("m", out, "dflt"));
  EXPECT_EQ(out, "seven");
  EXPECT_FALSE(t.GetOrAddValue("n", out, "dflt"));
  EXPECT_EQ(out, "dflt");
  // SetValue adds a missing key, which the extraction below proves.
  t.SetValue("o", "eight");
  EXPECT_TRUE(t.ExtractValue("o", out));
  EXPECT_EQ(out, "eight");
  EXPECT_FALSE(t.ExtractValue("o", out));
  EXPECT_TRUE(t.Add("p"));  // a fresh entry holds the initialised (empty) value
  EXPECT_TRUE(t.TryGetValue("p", out));
  EXPECT_EQ(out, "");
  // The keys left are k, m, n and p; "o" was extracted and "absent" was never added.
  EXPECT_EQ(t.Count(), 4);
  t.Clear();
  EXPECT_EQ(t.Count(), 0);
  EXPECT_TRUE(t.Keys().empty());
}

TEST_P(HashTableTest, ExtractValueReturnsAValueTheTableReleases) {
  THashTable<int32_t, Ref<IUnknown>> t(Safe());
  Ref<IUnknown> obj(static_cast<IUnknown*>(Make<TQZInterfacedObject>().get()));
  EXPECT_TRUE(t.AddValue(1, obj));
  // Used only to read the count. It owns no reference and stays valid because obj does.
  auto* raw = dynamic_cast<TQZObject*>(static_cast<TQZInterfacedObject*>(obj.get()));
  // One reference is obj's and the other is the copy held by the table's node.
  EXPECT_EQ(raw->RefCount(), 2);
  Ref<IUnknown> out;
  EXPECT_TRUE(t.ExtractValue(1, out));
  EXPECT_EQ(out, obj);
  // A count of 3 here would mean the node was freed without finalising its value.
  EXPECT_EQ(raw->RefCount(), 2);  // ours and the extracted copy; the node's is gone
}

TEST_P(HashTableTest, FactoryFailureLeavesTheTableUnchanged) {
  THashTable<std::string, std::string> t(Safe());
  t.AddValue("a", "1");
  std::string out;
  EXPECT_EQ(ErrorOf([&] {
              t.GetOrCreateValue("b", out, [](const std::string&, std::string& v) {
                // Writes a partial value before throwing, so the test also shows that a
                // half-filled entry does not stay in the table.
                v = "half";
                throw std::runtime_error("factory failed");
              });
            }),
            "factory failed");
  EXPECT_EQ(t.Count(), 1);
  EXPECT_FALSE(t.ContainsKey("b"));
  // A false result means the factory ran, so the failed attempt left nothing behind that would
  // pass for a present key.
  EXPECT_FALSE(
      t.GetOrCreateValue("b", out, [](const std::string& k, std::string& v) { v = k + "!"; }));
  EXPECT_EQ(out, "b!");
  EXPECT_TRUE(t.GetOrCreateValue("b", out, [](const std::string&, std::string&) {
    ADD_FAILURE() << "factory ran for a present key";
  }));
  EXPECT_EQ(out, "b!");
}

TEST_P(HashTableTest, WalksStopOnRequestAndRejectWritesFromInside) {
  THashTable<int32_t, int32_t> t(Safe());
  for (int32_t i = 0; i < 10; ++i) t.AddValue(i, i * i);
  std::vector<int32_t> seen;
  EXPECT_FALSE(t.ForEach([&](const int32_t& k, const int32_t& v, bool& cont) {
    seen.push_back(v);
    // The flag is cleared at key 2, after its value was recorded. The walk therefore delivers 0, 1
    // and 4 and then answers false.
    cont = k < 2;
  }));
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 4}));

  // Reads from inside a walk run (no second lock); a write raises instead of hanging or
  // freeing the node the walk stands on.
  int32_t reads = 0;
  const std::string err = ErrorOf([&] {
    t.ForEachKey([&](const int32_t& k) {
      int32_t v;
      if (t.TryGetValue(k, v) && t.ContainsKey(k)) ++reads;
      // Keys 0 to 5 are read before this line raises, which gives the six reads expected below.
      // Keys 6 to 9 are not visited.
      if (k == 5) t.Remove(3);
    });
  });
  EXPECT_EQ(err, SHashTableBusy);
  EXPECT_EQ(reads, 6);
  EXPECT_EQ(t.Count(), 10);
  // Succeeds only if the exception ended the walk's hold on the table while it passed through
  // ForEachKey.
  EXPECT_TRUE(t.Remove(3));  // usable again afterwards
}

TEST_P(HashTableTest, FactoryMayReadAndChangeItsTable) {
  THashTable<int32_t, int32_t> t(Safe());
  t.AddValue(1, 10);
  int32_t out = 0;
  EXPECT_FALSE(t.GetOrCreateValue(2, out, [&](const int32_t&, int32_t& v) {
    int32_t one = 0;
    t.TryGetValue(1, one);
    v = one + 1;
  }));
  EXPECT_EQ(out, 11);
  // Writes from inside a factory run on the table the thread already holds; a nested
  // get-or-create of another key runs its own factory.
  EXPECT_FALSE(t.GetOrCreateValue(3, out, [&](const int32_t&, int32_t& v) {
    t.AddValue(4, 4);
    int32_t five = 0;
    EXPECT_FALSE(t.GetOrCreateValue(5, five, [](const int32_t&, int32_t& w) { w = 50; }));
    EXPECT_EQ(five, 50);
    v = 30;
  }));
  EXPECT_EQ(out, 30);
  EXPECT_EQ(t.Keys(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // A factory that removes its own pending key, or clears the table, still gets its value
  // stored under the key afterwards.
  EXPECT_FALSE(t.GetOrCreateValue(6, out, [&](const int32_t& k, int32_t& v) {
    // Remove answers true, so the pending key is already in the table while its factory runs. The
    // value must then be stored through a new entry and not through the removed node.
    EXPECT_TRUE(t.Remove(k));
    v = 60;
  }));
  EXPECT_FALSE(t.GetOrCreateValue(7, out, [&](const int32_t&, int32_t& v) {
    t.Clear();
    v = 70;
  }));
  EXPECT_EQ(t.Keys(), (std::vector<int32_t>{7}));
  EXPECT_TRUE(t.TryGetValue(7, out));
  EXPECT_EQ(out, 70);
  // A walk inside a factory still refuses writes.
  EXPECT_EQ(ErrorOf([&] {
              t.GetOrCreateValue(8, out, [&](const int32_t&, int32_t& v) {
                // The exception leaves both the walk and the factory, so key 8 is dropped and key
                // 7 stays.
                t.ForEachKey([&](const int32_t&) { t.Remove(7); });
                v = 80;
              });
            }),
            SHashTableBusy);
  EXPECT_EQ(t.Keys(), (std::vector<int32_t>{7}));
}

// Keeps 100 walks open on one thread at the same time. The record of which tables a thread is
// walking has to hold all of them, or the innermost write would slip through.
TEST_P(HashTableTest, DeeplyNestedWalksStillRefuseWrites) {
  constexpr int kDepth = 100;
  std::vector<THashTable<int32_t, int32_t>> tables;
  for (int i = 0; i < kDepth; ++i) {
    tables.emplace_back(Safe());
    // One entry per table makes each callback run once, so the recursion goes exactly one table
    // deeper per level.
    tables.back().AddValue(i, i);
  }
  std::function<void(int)> walk = [&](int i) {
    tables[static_cast<size_t>(i)].ForEachKey([&](const int32_t&) {
      if (i + 1 < kDepth)
        walk(i + 1);
      else
        tables[kDepth - 1].Remove(kDepth - 1);  // the innermost table is being walked
    });
  };
  EXPECT_EQ(ErrorOf([&] { walk(0); }), SHashTableBusy);
  EXPECT_EQ(tables[kDepth - 1].Count(), 1);
  // Afterwards every table is free again.
  EXPECT_TRUE(tables[kDepth - 1].Remove(kDepth - 1));
  // The outermost table is tried as well, since its walk was the last to be unwound.
  EXPECT_TRUE(tables[0].Remove(0));
}

TEST_P(HashTableTest, KeySetAnswersNoValues) {
  Ref<IQZHashTable> set = CreateHashTable(ValueTypeInfoOf<int32_t>(), nullptr, Safe());
  const int32_t keys[] = {3, 1, 2};
  for (int32_t k : keys) set->Add(&k);
  // Filled with nines so that an empty vector proves the resize callback was called with a count
  // of zero. Without that call the old elements would remain.
  std::vector<int32_t> ks, vs{9, 9};
  set->GetValues({&vs, &detail::ResizeVector<int32_t>});
  EXPECT_TRUE(vs.empty());
  vs = {9};
  set->GetKeysAndValues({&ks, &detail::ResizeVector<int32_t>},
                        {&vs, &detail::ResizeVector<int32_t>});
  EXPECT_EQ(ks, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(vs.empty());
}

TEST_P(HashTableTest, EnumeratorOfAnEmptyTable) {
  THashTable<int32_t, int32_t> t(Safe());
  Ref<IQZHashTableEnumerator> e = GetHashTableEnumerator(t.Intf());
  EXPECT_FALSE(e->MoveNext());
  EXPECT_FALSE(e->get_Current());
  EXPECT_FALSE(e->GetCurrentEntry());
}

TEST_P(HashTableTest, EnumeratingThreadMayChangeTheTable) {
  THashTable<int32_t, std::string> t(Safe());
  for (int32_t i = 1; i <= 5; ++i) t.AddValue(i, std::to_string(i));
  Ref<IQZHashTableEnumerator> e = GetHashTableEnumerator(t.Intf());
  ASSERT_TRUE(e->MoveNext());
  Ref<IQZHashTableEntry> entry = e->GetCurrentEntry();
  std::vector<int32_t> keys;
  do {
    // The enumerator reuses one entry object and moves it along, so the reference taken before the
    // loop reads the current item at each step. A caller must copy out keys and values that it
    // wants to keep.
    EXPECT_EQ(e->GetCurrentEntry(), entry);  // one live entry object
    int32_t k = 0;
    std::string v;
    entry->GetKey(&k);
    entry->GetValue(&v);
    EXPECT_EQ(v, std::to_string(k));
    keys.push_back(k);
    // Writes from the enumerating thread neither hang nor disturb the pass.
    t.Remove(k + 1);
    // At k = 1 this pass has removed 2 and added 101, yet it still delivers 2 with its value and
    // does not show 101.
    t.AddValue(100 + k, "x");
  } while (e->MoveNext());
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3, 4, 5}));
  e->Reset();
  keys.clear();
  while (e->MoveNext()) {
    int32_t k;
    e->GetCurrentEntry()->GetKey(&k);
    keys.push_back(k);
  }
  // Reset makes the next MoveNext take a fresh snapshot. Keys 2 to 5 were removed one step ahead
  // of the pass, and 101 to 105 were added.
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 101, 102, 103, 104, 105}));
}

TEST_P(HashTableTest, ListFromAnEnumeratorKeepsEntriesAfterClear) {
  THashTable<std::string, std::string> t(Safe());
  t.AddValue("b", "2");
  t.AddValue("a", "1");
  Ref<IQZHashTableEnumerator> e = GetHashTableEnumerator(t.Intf());
  // Starts the pass, so the entries are captured before the table is cleared.
  e->MoveNext();
  Ref<IQZList> list = e.As<IQZList>();
  ASSERT_TRUE(list);
  t.Clear();
  e.reset();
  // Both entries are in the list although the enumerator already stood on the first. They outlive
  // the table's nodes and the enumerator reference.
  ASSERT_EQ(list->get_Count(), 2);
  const char* expected[][2] = {{"a", "1"}, {"b", "2"}};
  for (int i = 0; i < 2; ++i) {
    Ref<IQZHashTableEntry> item = HashTableEntryOf(list->getItem(i).get());
    ASSERT_TRUE(item);
    std::string k, v;
    item->GetKey(&k);
    item->GetValue(&v);
    EXPECT_EQ(k, expected[i][0]);
    EXPECT_EQ(v, expected[i][1]);
  }
  // Only objects that are table entries answer; the list itself is none.
  EXPECT_FALSE(HashTableEntryOf(list.get()));
  EXPECT_FALSE(HashTableEntryOf(nullptr));
}

TEST_P(HashTableTest, CustomCompareAndFinalisers) {
  // Static because the finaliser is passed as a plain function pointer and so cannot capture. It
  // is set back to zero below because the test body runs twice in one process.
  static std::atomic<int> finalised{0};
  finalised = 0;
  Ref<IQZHashTable> raw = CreateHashTableCompareDispose(
      ValueTypeInfoOf<int32_t>(), ValueTypeInfoOf<int32_t>(),
      [](const void* a, const void* b) -> int32_t {
        // The operands are swapped, which reverses the order and makes the key list descend.
        return vm::CompareValues(*static_cast<const int32_t*>(b), *static_cast<const int32_t*>(a));
      },
      [](void*) { ++finalised; }, nullptr, Safe());
  THashTable<int32_t, int32_t> t(raw);
  for (int32_t i = 0; i < 5; ++i) t.Add(i);
  EXPECT_EQ(t.Keys(), (std::vector<int32_t>{4, 3, 2, 1, 0}));
  t.Remove(2);
  // Only the removed key has been finalised. Clear then finalises the other four, for a total of
  // five.
  EXPECT_EQ(finalised.load(), 1);
  t.Clear();
  EXPECT_EQ(finalised.load(), 5);
}

INSTANTIATE_TEST_SUITE_P(PlainAndThreadSafe, HashTableTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ThreadSafe" : "Plain"; });

TEST(HashTableCreationTest, Errors) {
  // A nil value type is allowed and makes a key set, so the error can only come from the key type.
  EXPECT_EQ(ErrorOf([] { CreateHashTable(ValueTypeInfoOf<TNineByteKey>(), nullptr); }),
            "Variable manager for TNineByteKey type not registered");
  EXPECT_EQ(ErrorOf([] { GetHashTableEnumerator(nullptr); }),
            "AHashTable parameter of GetHashTableEnumerator method must be initialized");
}

TEST(HashTableCreationTest, OncePublishesOneTable) {
  std::atomic<IQZHashTable*> slot{nullptr};
  std::vector<std::thread> threads;
  // Sized before the threads start. Each thread writes only its own element, so the vector needs
  // no lock.
  std::vector<IQZHashTable*> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back(
        [&, i] { got[i] = CreateHashTableOnce(slot, ValueTypeInfoOf<int32_t>(), nullptr, true); });
  for (auto& th : threads) th.join();
  // Threads that lost the race must also answer the published table, not the one they created
  // themselves.
  for (IQZHashTable* t : got) EXPECT_EQ(t, slot.load());
  // Gives up the slot's reference, so the pointers in got must not be used after this.
  ReleaseHashTableSlot(slot);
  EXPECT_EQ(slot.load(), nullptr);
}

// Eight threads ask for the same 200 keys in the same order. Of the 1600 calls, exactly 200 may
// run the factory; the others must find the finished value.
TEST(HashTableConcurrencyTest, FactoryRunsOncePerKeyUnderContention) {
  THashTable<int32_t, int32_t> t(true);
  constexpr int kThreads = 8, kKeys = 200;
  std::atomic<int> factoryRuns{0}, created{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int32_t k = 0; k < kKeys; ++k) {
        int32_t v = -1;
        const bool found = t.GetOrCreateValue(k, v, [&](const int32_t& key, int32_t& out) {
          ++factoryRuns;
          out = key * 3;
        });
        if (!found) ++created;
        // Checked for finders as well as creators, so a thread that saw a pending entry before its
        // factory had filled it would fail here.
        EXPECT_EQ(v, k * 3);
      }
    });
  // Set after the last thread is created, so that the threads start together and really compete
  // for the first keys.
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(factoryRuns.load(), kKeys);
  EXPECT_EQ(created.load(), kKeys);
  EXPECT_EQ(t.Count(), kKeys);
}

TEST(HashTableConcurrencyTest, ReadersAndWritersKeepTheTableWhole) {
  THashTable<int32_t, int32_t> t(true);
  constexpr int kWriters = 4, kPerWriter = 2000;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      // Starts below the smallest key, 0, and is set afresh for each walk. A repeated or misplaced
      // key seen during concurrent changes breaks the strict ascent.
      int32_t prev = -1;
      t.ForEachKey([&](const int32_t& k) {
        EXPECT_GT(k, prev);
        prev = k;
      });
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int32_t i = 0; i < kPerWriter; ++i) {
        // Each writer has its own key range, for example 2000 to 3999 for writer 1, so the final
        // count does not depend on how the threads interleave.
        t.AddValue(w * kPerWriter + i, i);
        if (i % 3 == 0) t.Remove(w * kPerWriter + i);
      }
    });
  for (auto& th : writers) th.join();
  // Set only after the writers have finished, so the reader can keep walking for as long as the
  // table changes.
  stop = true;
  reader.join();
  // Each writer removes i = 0, 3, ... 1998, which is (2000 + 2) / 3 = 667 keys, and keeps 1333.
  // Four writers leave 5332.
  EXPECT_EQ(t.Count(), kWriters * (kPerWriter - (kPerWriter + 2) / 3));
}

}  // namespace
}  // namespace qz
