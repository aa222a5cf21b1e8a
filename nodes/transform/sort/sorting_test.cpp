// The sorting kernel on real tables: both roads against a plain stable sort over random tables
// (nulls, NaN, ties, case, collation locales), the null and case rules, the row buffers, the
// one-row table that is never read, and both cancels.
#include "nodes/transform/sort/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "core/text/locale_format.h"
#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"
#include "data/table/cached_rows.h"
#include "data/table/testing/stored_tables.h"
#include "data/table/testing/test_tables.h"
#include "nodes/transform/sort/sorting_columns.h"
#include "nodes/transform/testing/counting_table.h"
#include "nodes/transform/transform_module.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::StoredTable;
using testing::TCountingTable;
using testing::TStoredColumns;
using testing::TTestRows;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The kernel's pool passes on a given count of workers (and so of chunks) for a scope.
class TSortWorkers {
 public:
  explicit TSortWorkers(int64_t workers) { SetSortWorkersForTesting(workers); }
  ~TSortWorkers() { SetSortWorkersForTesting(0); }
  TSortWorkers(const TSortWorkers&) = delete;
  TSortWorkers& operator=(const TSortWorkers&) = delete;
};

class Sorting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterNodesTransformModule(); }
  void SetUp() override {
    TQZProgressTrackerOptions o;
    o.ManualNotifier = true;
    fTracker = NewOwned<TQZProgressTracker>(o);
  }
  void TearDown() override {
    fTables.clear();
    fTracker.reset();
  }
  TCountingTable* Table(std::initializer_list<std::pair<const char*, TQZDataType>> columns,
                        TTestRows rows) {
    Owned<TCountingTable> t = NewOwned<TCountingTable>();
    for (const auto& [name, type] : columns) t->AddDef(type, name);
    t->Rows = std::move(rows);
    t->UpdateConfigState(false);
    t->Open();
    fTables.push_back(std::move(t));
    return fTables.back().get();
  }
  Ref<IQZProgressTrackerProcess> Process() {
    Ref<IQZProgressTrackerProcess> p;
    fTracker->CreateProcess(p, "Sort", nullptr);
    p->StartProcess(100);
    return p;
  }
  static std::vector<int64_t> Order(const Ref<TQZBaseIntCachedArray>& rows) {
    if (!rows) return {};
    return {rows->Data(), rows->Data() + rows->Count()};
  }
  std::vector<int64_t> Sort(IQZDataSource* source, std::vector<TQZSortKey> keys,
                            TQZSortingBufferingType buffering = sbtDefault, int32_t depth = 12,
                            const TQZLocaleSettings* settings = nullptr) {
    Ref<TQZBaseIntCachedArray> rows;
    SortDataSourceByKeys(source, keys, rows, settings, buffering, depth, Process().get());
    return Order(rows);
  }
  // The plain way: std::stable_sort with the rows' values compared as the kernel's contract says.
  static std::vector<int64_t> Plain(IQZDataSource* source, const std::vector<TQZSortKey>& keys,
                                    const TQZLocaleSettings* settings = nullptr) {
    std::vector<int64_t> order(static_cast<size_t>(source->get_RowCount()));
    std::iota(order.begin(), order.end(), 0);
    auto cmp = [&](int64_t a, int64_t b) {
      for (const TQZSortKey& k : keys) {
        int r = 0;
        const bool na = source->IsNull(a, k.Column), nb = source->IsNull(b, k.Column);
        if (na || nb) {
          r = na == nb ? 0 : (na ? -1 : 1);
        } else if (k.DataType == dtString) {
          r = CompareSortStrings(source->AsString(a, k.Column), source->AsString(b, k.Column),
                                 k.CaseSensitive, settings);
          r = r < 0 ? -1 : (r > 0 ? 1 : 0);
        } else if (k.DataType == dtInteger) {
          const int64_t x = source->AsInteger(a, k.Column), y = source->AsInteger(b, k.Column);
          r = x < y ? -1 : (x > y ? 1 : 0);
        } else {
          // NaN before every number (the keyed road's order of reals).
          const double x = source->AsFloat(a, k.Column), y = source->AsFloat(b, k.Column);
          if (std::isnan(x) || std::isnan(y))
            r = std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
          else
            r = x < y ? -1 : (x > y ? 1 : 0);
        }
        if (r != 0) return (k.Direction == sdDesc ? -r : r) < 0;
      }
      return false;
    };
    std::stable_sort(order.begin(), order.end(), cmp);
    return order;
  }

  Owned<TQZProgressTracker> fTracker;
  std::vector<Owned<TCountingTable>> fTables;
};

TEST_F(Sorting, EmptyTableOrNoKeysGiveNoOrderAndOneRowIsNeverRead) {
  TCountingTable* empty = Table({{"a", dtInteger}}, {});
  Ref<TQZBaseIntCachedArray> rows;
  NewBaseIntArray(rows);
  SortDataSourceByKeys(empty, std::vector<TQZSortKey>{{0, dtInteger}}, rows, nullptr, sbtDefault,
                       12, nullptr);
  EXPECT_EQ(rows, nullptr);
  TCountingTable* one = Table({{"a", dtInteger}}, {{Variant(int64_t{5})}});
  NewBaseIntArray(rows);
  SortDataSourceByKeys(one, {}, rows, nullptr, sbtDefault, 12, nullptr);
  EXPECT_EQ(rows, nullptr);
  EXPECT_EQ(Sort(one, {{0, dtInteger}}), (std::vector<int64_t>{0}));
  EXPECT_EQ(one->Reads, 0);
}

// Ties keep their source order in both directions; nulls first ascending, last descending,
// for every type and both roads (a second key forces the keyed road).
TEST_F(Sorting, TiesStableAndNullsFirstAscendingLastDescending) {
  const Variant n = Variant::Null();
  struct Case {
    TQZDataType type;
    TTestRows rows;  // values 2, null, 1, 2, null, 1
  };
  const std::vector<Case> cases = {
      {dtInteger,
       {{Variant(int64_t{2})},
        {n},
        {Variant(int64_t{1})},
        {Variant(int64_t{2})},
        {n},
        {Variant(int64_t{1})}}},
      {dtFloat, {{Variant(2.0)}, {n}, {Variant(1.0)}, {Variant(2.0)}, {n}, {Variant(1.0)}}},
      {dtDateTime, {{Variant(2.0)}, {n}, {Variant(1.0)}, {Variant(2.0)}, {n}, {Variant(1.0)}}},
      {dtString, {{Variant("b")}, {n}, {Variant("a")}, {Variant("b")}, {n}, {Variant("a")}}},
      {dtBoolean, {{Variant(true)}, {n}, {Variant(false)}, {Variant(true)}, {n}, {Variant(false)}}},
      {dtVariant,
       {{Variant(int64_t{2})},
        {n},
        {Variant(int64_t{1})},
        {Variant(int64_t{2})},
        {n},
        {Variant(int64_t{1})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TTestRows rows = c.rows;
    for (auto& r : rows) r.push_back(Variant(int64_t{0}));  // "z": all equal
    TCountingTable* t = Table({{"v", c.type}, {"z", dtInteger}}, rows);
    const std::vector<int64_t> asc = {1, 4, 2, 5, 0, 3}, desc = {0, 3, 2, 5, 1, 4};
    EXPECT_EQ(Sort(t, {{0, c.type, sdAsc}}), asc);
    EXPECT_EQ(Sort(t, {{0, c.type, sdDesc}}), desc);
    EXPECT_EQ(Sort(t, {{0, c.type, sdAsc}, {1, dtInteger}}), asc);
    EXPECT_EQ(Sort(t, {{0, c.type, sdDesc}, {1, dtInteger}}), desc);
  }
}

TEST_F(Sorting, NullStringBeforeEmptyStringAndAllNullsGiveIdentity) {
  const Variant n = Variant::Null();
  TCountingTable* t = Table({{"s", dtString}}, {{Variant("")}, {n}, {Variant("a")}, {Variant("")}});
  EXPECT_EQ(Sort(t, {{0, dtString}}), (std::vector<int64_t>{1, 0, 3, 2}));
  EXPECT_EQ(Sort(t, {{0, dtString, sdDesc}}), (std::vector<int64_t>{2, 0, 3, 1}));
  TCountingTable* nulls = Table({{"f", dtFloat}}, {{n}, {n}, {n}});
  EXPECT_EQ(Sort(nulls, {{0, dtFloat, sdDesc}}), (std::vector<int64_t>{0, 1, 2}));
}

// Without a locale: case-insensitive folds ASCII only ("b" after "A", "a" and "A" equal); with
// case every upper-case ASCII letter orders before every lower-case one.
TEST_F(Sorting, CaseRulesWithoutLocale) {
  TCountingTable* t =
      Table({{"s", dtString}},
            {{Variant("b")}, {Variant("a")}, {Variant("A")}, {Variant("Z")}, {Variant("B")}});
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed);
    const TQZSortingBufferingType buffering = keyed ? sbtMinimal : sbtWhole;
    // sbtMinimal on 5 rows: a buffer of 1 < N - 1, but one string key of few rows still takes
    // the typed road; a variant column forces the keyed one.
    TCountingTable* v = keyed ? Table({{"s", dtVariant}}, t->Rows) : t;
    const TQZDataType type = keyed ? dtVariant : dtString;
    EXPECT_EQ(Sort(v, {{0, type, sdAsc, false}}, buffering), (std::vector<int64_t>{1, 2, 0, 4, 3}));
    EXPECT_EQ(Sort(v, {{0, type, sdAsc, true}}, buffering), (std::vector<int64_t>{2, 4, 3, 1, 0}));
  }
}

TEST_F(Sorting, CollationLocaleOrdersLettersAndLocaleAwareOffIsBytes) {
  TCountingTable* t = Table(
      {{"s", dtString}}, {{Variant("b")}, {Variant("\xc3\xa4")}, {Variant("a")}, {Variant("B")}});
  const TQZLocaleSettings de = BuildLocaleSettings("de_DE");
  // de: a, ä, b, B (lower before upper at the tertiary level); bytes: B, a, b, ä.
  EXPECT_EQ(Sort(t, {{0, dtString}}, sbtDefault, 12, &de), (std::vector<int64_t>{2, 1, 0, 3}));
  EXPECT_EQ(Sort(t, {{0, dtString}}, sbtDefault, 12, &InvariantLocaleSettings()),
            (std::vector<int64_t>{3, 2, 0, 1}));
  EXPECT_EQ(Sort(t, {{0, dtString}}, sbtDefault, 12, nullptr), (std::vector<int64_t>{3, 2, 0, 1}));
}

// Both roads and every buffer give the plain stable sort's permutation on random tables with
// nulls, ties, case variants and several locales.
TEST_F(Sorting, RandomTablesMatchThePlainStableSort) {
  std::mt19937_64 rng(68);
  const char* words[] = {"a", "A", "b", "B", "ab", "Ab", "", "\xc3\xa4", "\xc3\x84", "z", "_x"};
  const TQZLocaleSettings de = BuildLocaleSettings("de_DE");
  const TQZLocaleSettings sv = BuildLocaleSettings("sv_SE");
  const TQZLocaleSettings* locales[] = {nullptr, &de, &sv};
  for (int round = 0; round < 12; ++round) {
    const int n = 50 + static_cast<int>(rng() % 400);
    TTestRows rows;
    for (int r = 0; r < n; ++r) {
      auto maybeNull = [&](Variant v) { return rng() % 5 == 0 ? Variant::Null() : v; };
      double f = static_cast<double>(rng() % 7) / 2;
      rows.push_back({maybeNull(Variant(int64_t(rng() % 9) - 4)), maybeNull(Variant(f)),
                      maybeNull(Variant(words[rng() % std::size(words)]))});
    }
    TCountingTable* t = Table({{"i", dtInteger}, {"f", dtFloat}, {"s", dtString}}, rows);
    const TQZLocaleSettings* ls = locales[round % 3];
    SCOPED_TRACE(round);
    for (TQZSortDirection d : {sdAsc, sdDesc}) {
      for (bool cs : {false, true}) {
        const std::vector<std::vector<TQZSortKey>> keySets = {
            {{0, dtInteger, d}},
            {{1, dtFloat, d}},
            {{2, dtString, d, cs}},
            {{2, dtString, d, cs}, {0, dtInteger, sdDesc}},
            {{1, dtFloat, d}, {2, dtString, sdAsc, cs}, {0, dtInteger, d}},
        };
        for (const auto& keys : keySets) {
          const std::vector<int64_t> plain = Plain(t, keys, ls);
          for (auto [b, depth] : {std::pair{sbtDefault, 12},
                                  {sbtWhole, 12},
                                  {sbtMinimal, 12},
                                  {sbtUserDefined, 3},
                                  {sbtUserDefined, 31}}) {
            Ref<TQZBaseIntCachedArray> out;
            SortDataSourceByKeys(t, keys, out, ls, b, depth, nullptr);
            EXPECT_EQ(Order(out), plain) << "buffer " << int{b} << " keys " << keys.size();
            // The keyed road on its own, too (the dispatch takes the typed one for one key).
            SortByKeys(t, keys, out, ls, b, depth, nullptr);
            EXPECT_EQ(Order(out), plain) << "keyed, buffer " << int{b};
          }
        }
      }
    }
  }
}

// The typed road's radix sort of numbers gives the plain stable sort's permutation: ties, nulls,
// -0 and +0, infinities, the extreme integers, both directions; a NaN sends the column to the
// merge sort, which keeps its order as before.
TEST_F(Sorting, TypedNumbersRadixMatchesThePlainStableSort) {
  std::mt19937_64 rng(168);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {-0.0, 0.0, inf, -inf, 1e-310, -1e-310, 1e308, -1e308};
  const int64_t ispecials[] = {std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max(), 0, -1, 1};
  for (int round = 0; round < 4; ++round) {
    const int n = 300 + static_cast<int>(rng() % 20000);
    TTestRows rows;
    for (int r = 0; r < n; ++r) {
      auto maybeNull = [&](Variant v) { return rng() % 9 == 0 ? Variant::Null() : v; };
      const double f = rng() % 10 == 0
                           ? specials[rng() % std::size(specials)]
                           : static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 8;
      const int64_t i = rng() % 10 == 0 ? ispecials[rng() % std::size(ispecials)]
                                        : static_cast<int64_t>(rng() % 100000) - 50000;
      rows.push_back({maybeNull(Variant(i)), maybeNull(Variant(f))});
    }
    TCountingTable* t = Table({{"i", dtInteger}, {"f", dtFloat}}, rows);
    SCOPED_TRACE(round);
    for (TQZSortDirection d : {sdAsc, sdDesc})
      for (const TQZSortKey& key : {TQZSortKey{0, dtInteger, d}, TQZSortKey{1, dtFloat, d}}) {
        Ref<TQZBaseIntCachedArray> out;
        SortByColumn(t, key, out, nullptr, Process().get());
        EXPECT_EQ(Order(out), Plain(t, {key})) << int{key.DataType} << " " << int{d};
      }
  }
}

// Large columns take the pool: batch reads in chunks and a bucketed radix order; smaller ones
// the radix sort of one thread. Each pattern (random with nulls and ties, specials, sorted,
// reversed with ties, reversed with nulls, reversed with runs of 20,000 equal keys (runs over
// whole chunks: below), reversed but for two rows, every second row null, all equal, one key
// holding half the rows, all null) must give the plain stable order in both directions, on the
// typed road and on the keyed one. The large columns are ordered in four chunks on any machine.
TEST_F(Sorting, LargeTypedNumbersOnThePoolMatchThePlainStableSort) {
  const TSortWorkers workers(4);
  std::mt19937_64 rng(1401);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {-0.0, 0.0, inf, -inf, 1e-310, -1e-310, 1e308, -1e308};
  enum TPattern {
    ptRandom,
    ptSorted,
    ptReversed,
    ptReversedNulls,
    ptReversedLongRuns,
    ptNearlyReversed,
    ptHalfNull,
    ptEqual,
    ptHalfOneKey,
    ptAllNull,
    ptWide
  };
  for (const int n : {140000, 3000})
    for (TPattern pattern :
         {ptRandom, ptSorted, ptReversed, ptReversedNulls, ptReversedLongRuns, ptNearlyReversed,
          ptHalfNull, ptEqual, ptHalfOneKey, ptAllNull, ptWide}) {
      TTestRows rows;
      rows.reserve(n);
      for (int r = 0; r < n; ++r) {
        int64_t i = 0;
        double f = 0;
        bool null = false;
        switch (pattern) {
          case ptRandom:
            null = rng() % 9 == 0;
            i = static_cast<int64_t>(rng() % 5000) - 2500;
            f = rng() % 10 == 0
                    ? specials[rng() % std::size(specials)]
                    : static_cast<double>(static_cast<int64_t>(rng() % 20001) - 10000) / 8;
            break;
          case ptSorted:
            i = r / 3;
            f = r * 0.5;
            break;
          case ptReversed:
            i = n - r / 2;
            f = -r * 0.25;
            break;
          case ptReversedNulls:
            null = rng() % 7 == 0;
            i = n - r / 3;
            f = -(r / 5) * 0.5;
            break;
          case ptReversedLongRuns:
            i = -(r / 20000);
            f = -static_cast<double>(r / (n / 7 + 1));
            break;
          case ptNearlyReversed:
            // Reversed but for the rows 1000 and 1001, which change places.
            i = n - (r == 1000 ? 1001 : r == 1001 ? 1000 : r);
            f = -static_cast<double>(r == 1000 ? 1001 : r == 1001 ? 1000 : r);
            break;
          case ptHalfNull:
            null = r % 2 == 1;
            i = static_cast<int64_t>(rng() % 1000);
            f = static_cast<double>(rng() % 100000) / 1000;
            break;
          case ptEqual:
            i = 7;
            f = 2.5;
            break;
          case ptHalfOneKey:
            null = rng() % 20 == 0;
            i = r % 2 ? 42 : static_cast<int64_t>(rng());
            f = r % 2 ? 42.0 : std::ldexp(static_cast<double>(rng() % 1000000), -10);
            break;
          case ptAllNull:
            null = true;
            break;
          case ptWide:
            i = static_cast<int64_t>(rng());
            f = std::bit_cast<double>((rng() & ~(uint64_t{0x7FF} << 52)) |
                                      ((rng() % 2046 + 1) << 52));
            break;
        }
        rows.push_back(null ? std::vector<Variant>{Variant::Null(), Variant::Null()}
                            : std::vector<Variant>{Variant(i), Variant(f)});
      }
      TCountingTable* t = Table({{"i", dtInteger}, {"f", dtFloat}}, rows);
      SCOPED_TRACE(::testing::Message()
                   << "pattern " << static_cast<int>(pattern) << " rows " << n);
      // The plain stable sort over the values read once (the contract's order: nulls first
      // ascending, last descending; -0 equal to 0).
      std::vector<uint8_t> nulls(n);
      std::vector<int64_t> ints(n);
      std::vector<double> reals(n);
      for (int r = 0; r < n; ++r) {
        nulls[r] = t->IsNull(r, 0) ? 1 : 0;
        if (!nulls[r]) {
          ints[r] = t->AsInteger(r, 0);
          reals[r] = t->AsFloat(r, 1);
        }
      }
      for (TQZSortDirection d : {sdAsc, sdDesc})
        for (const TQZSortKey& key : {TQZSortKey{0, dtInteger, d}, TQZSortKey{1, dtFloat, d}}) {
          std::vector<int64_t> plain(n);
          std::iota(plain.begin(), plain.end(), 0);
          std::stable_sort(plain.begin(), plain.end(), [&](int64_t a, int64_t b) {
            int r;
            if (nulls[a] || nulls[b])
              r = nulls[a] == nulls[b] ? 0 : (nulls[a] ? -1 : 1);
            else if (key.DataType == dtInteger)
              r = ints[a] < ints[b] ? -1 : (ints[b] < ints[a] ? 1 : 0);
            else
              r = reals[a] < reals[b] ? -1 : (reals[b] < reals[a] ? 1 : 0);
            return (d == sdDesc ? -r : r) < 0;
          });
          Ref<TQZBaseIntCachedArray> out;
          SortByColumn(t, key, out, nullptr, Process().get());
          EXPECT_EQ(Order(out), plain) << int{key.DataType} << " " << int{d};
          Ref<TQZBaseIntCachedArray> keyed;
          SortByKeys(t, std::vector<TQZSortKey>{key}, keyed, nullptr, sbtDefault, 12,
                     Process().get());
          EXPECT_EQ(Order(keyed), plain) << "keyed " << int{key.DataType} << " " << int{d};
        }
    }
}

// Keys in the opposite order whose runs of equal keys cover whole chunks of the pool: a run from
// inside the first chunk to a later chunk's edge (the chunks between lying wholly inside it), to
// one row past an edge, to the end of the column, and runs that are the chunks themselves. Each
// must give the plain stable order on both roads, for two, three and four chunks.
TEST_F(Sorting, ReversedRunsSpanningWholeChunksMatchThePlainStableSort) {
  const int n = 140000;
  for (const int64_t chunks : {2, 3, 4}) {
    const TSortWorkers workers(chunks);
    std::vector<int64_t> edges;  // the chunks' starts after the first
    for (int64_t c = 1; c < chunks; ++c) edges.push_back(n * c / chunks);
    const int64_t inFirst = edges.front() / 7;
    const std::vector<std::vector<int64_t>> shapes = {
        {inFirst, edges.back()},
        {inFirst, edges.back() + 1},
        {inFirst},
        edges,
        {inFirst, inFirst + 1, edges.back(), n - 5},
    };
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
      // The run of a row: how many run starts lie at or before it. Integers fall with it,
      // reals rise (reversed for a descending order).
      TTestRows rows;
      rows.reserve(n);
      std::vector<int64_t> run(n);
      for (int r = 0; r < n; ++r) {
        const std::vector<int64_t>& starts = shapes[shape];
        run[r] = std::upper_bound(starts.begin(), starts.end(), r) - starts.begin();
        rows.push_back({Variant(-run[r]), Variant(static_cast<double>(run[r]) / 2)});
      }
      TCountingTable* t = Table({{"i", dtInteger}, {"f", dtFloat}}, rows);
      SCOPED_TRACE(::testing::Message() << "chunks " << chunks << " shape " << shape);
      for (TQZSortDirection d : {sdAsc, sdDesc})
        for (const TQZSortKey& key : {TQZSortKey{0, dtInteger, d}, TQZSortKey{1, dtFloat, d}}) {
          std::vector<int64_t> plain(n);
          std::iota(plain.begin(), plain.end(), 0);
          // Ascending integers and descending reals put the later runs first.
          const bool laterFirst = (key.DataType == dtInteger) == (d == sdAsc);
          std::stable_sort(plain.begin(), plain.end(), [&](int64_t a, int64_t b) {
            return laterFirst ? run[a] > run[b] : run[a] < run[b];
          });
          Ref<TQZBaseIntCachedArray> typed;
          SortByColumn(t, key, typed, nullptr, Process().get());
          EXPECT_EQ(Order(typed), plain) << int{key.DataType} << " " << int{d};
          Ref<TQZBaseIntCachedArray> keyed;
          SortByKeys(t, std::vector<TQZSortKey>{key}, keyed, nullptr, sbtDefault, 12,
                     Process().get());
          EXPECT_EQ(Order(keyed), plain) << "keyed " << int{key.DataType} << " " << int{d};
        }
    }
  }
}

// Keys that are read already in the order wanted, or in the opposite one, take that order
// without a sort; so must keys that only nearly are. Shapes around the edges of the read's
// chunks (multiples of 65,536 rows) and of three pool parts: a rising column with ties and
// nulls on the edges, one whose only fall or rise sits on a chunk's edge, a falling column
// whose runs of ties cross the edges (with and without nulls), NaN before the numbers, every
// value equal with nulls; one key and two (the second deciding each run of the first), in
// both directions, against the plain stable sort over the values read once.
TEST_F(Sorting, NumberKeysReadInOrderOrAgainstItMatchThePlainStableSort) {
  const TSortWorkers workers(3);
  std::mt19937_64 rng(9368);
  const int64_t edge = 65536;
  enum TShape {
    shRising,
    shRisingNulls,
    shFallAtEdge,
    shFalling,
    shFallingNulls,
    shRiseAtEdge,
    shNaNFirst,
    shEqualNulls,
    shRisingButLast,
    shFallBehindNulls,
    shZerosAndExtremes
  };
  for (const int64_t n : {int64_t{140000}, int64_t{300}})
    for (TShape shape :
         {shRising, shRisingNulls, shFallAtEdge, shFalling, shFallingNulls, shRiseAtEdge,
          shNaNFirst, shEqualNulls, shRisingButLast, shFallBehindNulls, shZerosAndExtremes}) {
      // The rank of each row (the key, integer and real alike) and its nulls.
      std::vector<int64_t> rank(static_cast<size_t>(n));
      std::vector<uint8_t> nulls(static_cast<size_t>(n), 0);
      std::vector<uint8_t> nan(static_cast<size_t>(n), 0);
      for (int64_t r = 0; r < n; ++r) {
        const auto u = static_cast<size_t>(r);
        switch (shape) {
          case shRising:
            rank[u] = r / 7;  // runs of seven, two of them across the chunk's edge
            break;
          case shRisingNulls:
            rank[u] = r / 5;
            nulls[u] = r == edge - 1 || r == edge || r == 0 || r == n - 1 || rng() % 6 == 0;
            break;
          case shFallAtEdge:
            rank[u] = r == edge && n > edge ? r - 2 : r;
            break;
          case shFalling:
            rank[u] = -(r / 11);
            break;
          case shFallingNulls:
            rank[u] = -(r / 3);
            nulls[u] = r == edge || rng() % 9 == 0;
            break;
          case shRiseAtEdge:
            rank[u] = r == edge && n > edge ? -(r - 2) : -r;
            break;
          case shNaNFirst:
            nan[u] = r < 10;
            rank[u] = r / 4;
            break;
          case shEqualNulls:
            rank[u] = 5;
            nulls[u] = r == edge || r == edge + 1 || rng() % 4 == 0;
            break;
          case shRisingButLast:
            rank[u] = r == n - 1 ? 0 : r / 2 + 1;
            break;
          case shFallBehindNulls:
            // ... 10, null | null, 5 ...: the fall hidden behind nulls on the chunk's edge.
            rank[u] = r < edge - 1 || n <= edge ? r : r - 10;
            nulls[u] = n > edge && (r == edge - 1 || r == edge);
            break;
          case shZerosAndExtremes:
            // Rising through runs of zeros, the least and greatest values at the ends.
            rank[u] = r == 0       ? std::numeric_limits<int64_t>::min()
                      : r == n - 1 ? std::numeric_limits<int64_t>::max()
                                   : (r - n / 2) / 9;
            break;
        }
      }
      // The real value of a rank: half of it; a zero's sign alternating and the ends infinite
      // in the last shape.
      auto Real = [n](TShape sh, int64_t r, int64_t k) {
        if (sh != shZerosAndExtremes) return static_cast<double>(k) * 0.5;
        if (r == 0) return -std::numeric_limits<double>::infinity();
        if (r == n - 1) return std::numeric_limits<double>::infinity();
        return k == 0 ? (r % 2 ? -0.0 : 0.0) : static_cast<double>(k) * 0.5;
      };
      TTestRows rows;
      rows.reserve(static_cast<size_t>(n));
      for (int64_t r = 0; r < n; ++r) {
        const auto u = static_cast<size_t>(r);
        const Variant second(static_cast<int64_t>(rng() % 5));
        if (nulls[u])
          rows.push_back({Variant::Null(), Variant::Null(), second});
        else
          rows.push_back(
              {Variant(rank[u]), Variant(nan[u] ? kNaN : Real(shape, r, rank[u])), second});
      }
      TCountingTable* t = Table({{"i", dtInteger}, {"f", dtFloat}, {"g", dtInteger}}, rows);
      SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(shape) << " rows " << n);
      std::vector<int64_t> seconds(static_cast<size_t>(n));
      for (int64_t r = 0; r < n; ++r) seconds[static_cast<size_t>(r)] = t->AsInteger(r, 2);
      for (TQZSortDirection d : {sdAsc, sdDesc})
        for (const int32_t column : {0, 1})
          for (const bool two : {false, true}) {
            // NaN below every number (the integers have no NaN: a plain rank).
            auto cmp1 = [&](int64_t a, int64_t b) {
              const auto x = static_cast<size_t>(a), y = static_cast<size_t>(b);
              int r;
              if (nulls[x] || nulls[y])
                r = nulls[x] == nulls[y] ? 0 : (nulls[x] ? -1 : 1);
              else if (column == 1 && (nan[x] || nan[y]))
                r = nan[x] == nan[y] ? 0 : (nan[x] ? -1 : 1);
              else
                r = rank[x] < rank[y] ? -1 : (rank[y] < rank[x] ? 1 : 0);
              return d == sdDesc ? -r : r;
            };
            std::vector<int64_t> plain(static_cast<size_t>(n));
            std::iota(plain.begin(), plain.end(), 0);
            std::stable_sort(plain.begin(), plain.end(), [&](int64_t a, int64_t b) {
              const int r = cmp1(a, b);
              if (r != 0 || !two) return r < 0;
              return seconds[static_cast<size_t>(a)] < seconds[static_cast<size_t>(b)];
            });
            std::vector<TQZSortKey> keys = {{column, column == 0 ? dtInteger : dtFloat, d}};
            if (two) keys.push_back({2, dtInteger, sdAsc});
            Ref<TQZBaseIntCachedArray> out;
            SortByKeys(t, keys, out, nullptr, sbtDefault, 12, Process().get());
            EXPECT_EQ(Order(out), plain)
                << "column " << column << " dir " << int{d} << " keys " << keys.size();
          }
    }
}

// Keys read by batches in no order take the radix sort's buckets, each split again into about
// one part an item, its large parts on their own and the rest ordered by insertion as it is
// copied back; the present rows fall unevenly among the chunks. Random reals with nulls, NaN, both
// zeros, infinities and ties, a key holding most rows (one bucket of its own far larger than the
// rest) and integers across their whole range must give the plain stable order in both directions,
// alone and before a second key, on one thread and on three chunks. The nulls: spread over every
// chunk of the read (thicker in the first third), none (the read leaves the index in row order
// itself), or only in the last chunk (the chunks before it wrote their rows, which the
// placement of the null rows then writes over).
TEST_F(Sorting, UnorderedNumberKeysMatchThePlainStableSort) {
  std::mt19937_64 rng(6801);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {kNaN, -0.0, 0.0, inf, -inf, 1e-310, -1e308};
  enum TShape { shReals, shMostOneKey, shWideIntegers };
  enum TNulls { nuSpread, nuNone, nuLastChunk };
  for (const int n : {140001, 700})
    for (TShape shape : {shReals, shMostOneKey, shWideIntegers})
      for (TNulls placed : {nuSpread, nuNone, nuLastChunk}) {
        if (placed != nuSpread && shape == shMostOneKey) continue;
        TTestRows rows;
        rows.reserve(static_cast<size_t>(n));
        for (int r = 0; r < n; ++r) {
          // Nulls thicker in the first third, so that the chunks hold unequal present rows.
          const bool null = placed == nuSpread      ? rng() % (r < n / 3 ? 3 : 11) == 0
                            : placed == nuLastChunk ? r >= n - n / 20 && rng() % 4 == 0
                                                    : false;
          double f = 0;
          int64_t i = 0;
          switch (shape) {
            case shReals:
              f = rng() % 12 == 0
                      ? specials[rng() % std::size(specials)]
                      : static_cast<double>(static_cast<int64_t>(rng() % 4001) - 2000) / 16;
              i = static_cast<int64_t>(rng() % 50);
              break;
            case shMostOneKey:
              f = rng() % 5 ? 3.25 : static_cast<double>(rng() % 100000) / 7;
              i = rng() % 5 ? 3 : static_cast<int64_t>(rng() % 100000);
              break;
            case shWideIntegers:
              i = static_cast<int64_t>(rng());
              f = static_cast<double>(i) / 3;
              break;
          }
          rows.push_back({null ? Variant::Null() : Variant(i), null ? Variant::Null() : Variant(f),
                          Variant(static_cast<int64_t>(rng() % 7))});
        }
        TCountingTable* t = Table({{"i", dtInteger}, {"f", dtFloat}, {"g", dtInteger}}, rows);
        // The same rows in the row store, which knows its columns' bounds: a key without nulls
        // and NaN has its buckets counted as it is read.
        Owned<TQZVariantCachedDataSet> stored =
            StoredTable({{dtInteger, "i"}, {dtFloat, "f"}, {dtInteger, "g"}}, rows);
        SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(shape) << " nulls "
                                          << static_cast<int>(placed) << " rows " << n);
        std::vector<uint8_t> nulls(static_cast<size_t>(n));
        std::vector<int64_t> ints(static_cast<size_t>(n)), seconds(static_cast<size_t>(n));
        std::vector<double> reals(static_cast<size_t>(n));
        for (int64_t r = 0; r < n; ++r) {
          const auto u = static_cast<size_t>(r);
          nulls[u] = t->IsNull(r, 0) ? 1 : 0;
          if (!nulls[u]) {
            ints[u] = t->AsInteger(r, 0);
            reals[u] = t->AsFloat(r, 1);
          }
          seconds[u] = t->AsInteger(r, 2);
        }
        for (TQZSortDirection d : {sdAsc, sdDesc})
          for (const TQZDataType type : {dtInteger, dtFloat})
            for (const bool two : {false, true}) {
              std::vector<TQZSortKey> keys = {{type == dtInteger ? 0 : 1, type, d}};
              if (two) keys.push_back({2, dtInteger, sdDesc});
              // The plain stable sort over the values read once (NaN below every number).
              std::vector<int64_t> plain(static_cast<size_t>(n));
              std::iota(plain.begin(), plain.end(), 0);
              std::stable_sort(plain.begin(), plain.end(), [&](int64_t a, int64_t b) {
                const auto x = static_cast<size_t>(a), y = static_cast<size_t>(b);
                const bool nx = type == dtFloat && std::isnan(reals[x]),
                           ny = type == dtFloat && std::isnan(reals[y]);
                int r;
                if (nulls[x] || nulls[y])
                  r = nulls[x] == nulls[y] ? 0 : (nulls[x] ? -1 : 1);
                else if (nx || ny)
                  r = nx == ny ? 0 : (nx ? -1 : 1);
                else if (type == dtInteger)
                  r = ints[x] < ints[y] ? -1 : (ints[y] < ints[x] ? 1 : 0);
                else
                  r = reals[x] < reals[y] ? -1 : (reals[y] < reals[x] ? 1 : 0);
                if (r != 0) return (d == sdDesc ? -r : r) < 0;
                return two && seconds[x] > seconds[y];
              });
              // (workers, the radix sort's rows in 64 bits rather than 32, the row store)
              struct TRun {
                int64_t Workers;
                bool Wide, Stored;
              };
              for (const TRun& run :
                   {TRun{1, false, false}, TRun{3, false, false}, TRun{3, true, false},
                    TRun{1, false, true}, TRun{3, false, true}}) {
                const TSortWorkers scope(run.Workers);
                SetSortWideRowsForTesting(run.Wide);
                Ref<TQZBaseIntCachedArray> out;
                SortByKeys(run.Stored ? static_cast<IQZDataSource*>(
                                            static_cast<TQZCustomDataSource*>(stored.get()))
                                      : t,
                           keys, out, nullptr, sbtDefault, 12, Process().get());
                SetSortWideRowsForTesting(false);
                EXPECT_EQ(Order(out), plain)
                    << "type " << int{type} << " dir " << int{d} << " keys " << keys.size()
                    << " workers " << run.Workers << " wide rows " << run.Wide << " stored "
                    << run.Stored;
              }
            }
        stored->Close();
      }
}

// The row store knows of its numeric columns whether every row holds one key (a value without
// null or NaN, every one null, every one NaN) and whether the values come in order: a key known
// to hold one key orders nothing and is not read, a lone key known to come in the order wanted
// without a null or a NaN gives the row order unread, and one known to come in the opposite
// order has its runs of equal keys (zeros of either sign among them) placed as the column is
// read, a run going on past a chunk of the read included. Each shape as Float, Date/time and
// Integer columns of a materialised table written row by row, alone, before and after a second
// key and after a constant one, in both directions, against the plain stable sort; the shapes
// beside the edges (a null, a NaN, a fall at the end) must be read and sorted.
TEST_F(Sorting, NumberKeysTheRowStoreKnowsMatchThePlainStableSort) {
  const TSortWorkers workers(3);
  std::mt19937_64 rng(6802);
  enum TShape {
    shOneValue,
    shZeros,
    shAllNull,
    shAllNaN,
    shOneValueButANull,
    shOneValueButANaN,
    shRising,
    shFalling,
    shFallingThroughZeros,
    shFallingMixedRuns,
    shRisingButANull,
    shRisingButANaN,
    shRisingButTheLast
  };
  // Every shape and set of keys on a small table; on one of the pool's size (the row order
  // written in parallel parts) the shapes of one value or in order, by the Float key alone.
  for (const int64_t n : {int64_t{300}, int64_t{131073}})
    for (TShape shape :
         {shOneValue, shZeros, shAllNull, shAllNaN, shOneValueButANull, shOneValueButANaN, shRising,
          shFalling, shFallingThroughZeros, shFallingMixedRuns, shRisingButANull, shRisingButANaN,
          shRisingButTheLast}) {
      const bool large = n > 300;
      if (large && shape != shOneValue && shape != shRising && shape != shFalling &&
          shape != shFallingThroughZeros && shape != shFallingMixedRuns &&
          shape != shRisingButANull)
        continue;
      SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(shape) << " rows " << n);
      const TStoredColumns columns = {
          {dtFloat, "f"}, {dtDateTime, "d"}, {dtInteger, "i"}, {dtInteger, "c"}, {dtInteger, "g"}};
      TTestRows rows;
      rows.reserve(static_cast<size_t>(n));
      for (int64_t r = 0; r < n; ++r) {
        // The value of row r (nullopt: null); NaN for the Integer column is null.
        std::optional<double> v;
        switch (shape) {
          case shOneValue:
            v = 2.0;
            break;
          case shZeros:
            v = r % 3 ? 0.0 : -0.0;
            break;
          case shAllNull:
            break;
          case shAllNaN:
            v = kNaN;
            break;
          case shOneValueButANull:
            if (r != n / 2) v = 2.0;
            break;
          case shOneValueButANaN:
            v = r == n - 1 ? kNaN : 2.0;
            break;
          case shRising:
            v = static_cast<double>(r / 3);
            break;
          case shFalling:
            v = -static_cast<double>(r / 5);
            break;
          case shFallingThroughZeros:
            // Runs of three (some across the read's chunks), the run of zeros of both signs.
            v = static_cast<double>(n / 16 - r / 3);
            if (*v == 0) v = r % 2 ? -0.0 : 0.0;
            break;
          case shFallingMixedRuns:
            // Distinct keys for the first eighth, then runs of n / 2 rows (the first over a whole
            // chunk of the read), then five rows in runs of one, two and two.
            if (r < n / 8)
              v = static_cast<double>(2 * n - r);
            else if (r < n - 5)
              v = static_cast<double>(n - (r - n / 8) / (n / 2) * 8);
            else
              v = static_cast<double>(-(r - (n - 5) + 1) / 2);
            break;
          case shRisingButANull:
            if (r != 7) v = static_cast<double>(r / 2);
            break;
          case shRisingButANaN:
            v = r == n / 3 ? kNaN : static_cast<double>(r);
            break;
          case shRisingButTheLast:
            v = r == n - 1 ? 1.0 : static_cast<double>(r / 2 + 2);
            break;
        }
        const Variant real = v ? Variant(*v) : Variant::Null();
        rows.push_back({real, real,
                        v && !std::isnan(*v) ? Variant(static_cast<int64_t>(*v)) : Variant::Null(),
                        Variant(int64_t{4}), Variant(static_cast<int64_t>(rng() % 5))});
      }
      Owned<TQZVariantCachedDataSet> t = StoredTable(columns, rows);
      IQZDataSource* source = static_cast<TQZCustomDataSource*>(t.get());
      // The store knows its columns' bounds (or the roads above go untried).
      for (int32_t c : {0, 1, 2}) {
        Ref<IQZValuesReader> reader;
        source->GetColumnReader(c, reader);
        TQZColumnValueBounds bounds;
        ASSERT_TRUE(TQZCachedRows::ReaderValueBounds(reader.get(), bounds)) << c;
        EXPECT_EQ(bounds.Rows, n);
        if (c < 2 && (shape == shAllNaN || shape == shRisingButANaN)) {
          EXPECT_GT(bounds.NaNs, 0);
        }
      }
      for (TQZSortDirection d : {sdAsc, sdDesc})
        for (const int32_t column : {0, 1, 2}) {
          if (large && column != 0) continue;
          const TQZSortKey key{column, columns[static_cast<size_t>(column)].first, d};
          const TQZSortKey constant{3, dtInteger, d}, second{4, dtInteger, sdAsc};
          for (const std::vector<TQZSortKey>& keys :
               {std::vector<TQZSortKey>{key}, {key, second}, {second, key}, {constant, key}}) {
            if (large && keys.size() > 1) continue;
            Ref<TQZBaseIntCachedArray> out;
            SortByKeys(source, keys, out, nullptr, sbtDefault, 12, Process().get());
            EXPECT_EQ(Order(out), Plain(source, keys))
                << "column " << column << " dir " << int{d} << " keys " << keys.size() << " first "
                << keys[0].Column;
          }
        }
      t->Close();
    }
}

// Keys of an untyped column are null in every row: alone they give the row order, before
// another key that key's order.
TEST_F(Sorting, UntypedKeysOnTheKeyedRoadKeepTheRowOrder) {
  TTestRows rows;
  for (int64_t r = 0; r < 300; ++r) rows.push_back({Variant::Null(), Variant((r * 7) % 10)});
  TCountingTable* t = Table({{"u", dtNone}, {"a", dtInteger}}, rows);
  std::vector<int64_t> identity(300);
  std::iota(identity.begin(), identity.end(), 0);
  const TQZSortKey untyped{0, dtNone};
  for (const std::vector<TQZSortKey>& keys :
       {std::vector<TQZSortKey>{untyped}, {untyped, untyped}, {untyped, {1, dtInteger, sdDesc}}}) {
    Ref<TQZBaseIntCachedArray> out;
    SortByKeys(t, keys, out, nullptr, sbtDefault, 12, Process().get());
    EXPECT_EQ(Order(out), keys.size() == 2 && keys[1].Column == 1 ? Plain(t, keys) : identity);
  }
}

// A row store filled as the imports fill one: the rows of t appended from their images in one
// bulk append (read on the pool in parts), or in batches read apart.
Owned<TQZVariantCachedDataSet> ImportedCopy(TQZVariantCachedDataSet& t,
                                            const TStoredColumns& columns, bool batches) {
  std::vector<uint8_t> images, image;
  std::vector<int64_t> ends;
  for (int64_t r = 0; r < t.get_RowCount(); ++r) {
    images.insert(images.end(), image.begin(), image.begin() + t.ReadRawRow(r, image));
    ends.push_back(static_cast<int64_t>(images.size()));
  }
  Owned<TQZVariantCachedDataSet> copy = StoredTable(columns, {});
  Ref<IQZBracketedActivatable> brackets = copy->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  if (!batches) {
    copy->AppendRawRows(images, ends);
  } else {
    copy->AppendRawRows({}, {});
    const int64_t batch = 20480;
    for (int64_t first = 0; first < static_cast<int64_t>(ends.size()); first += batch) {
      const int64_t end = std::min<int64_t>(first + batch, static_cast<int64_t>(ends.size()));
      const int64_t from = first > 0 ? ends[static_cast<size_t>(first - 1)] : 0;
      std::vector<int64_t> part(ends.begin() + first, ends.begin() + end);
      for (int64_t& e : part) e -= from;
      TQZRowBatch rows;
      copy->ReadRawRowsApart(TQZConstByteSpan(images.data() + from, images.size() - from), part,
                             rows);
      copy->AppendRowBatch(rows, rows.Count(), -1, 0);
    }
  }
  brackets->EndOperation(cookie);
  return copy;
}

// Tables appended in bulk, as a native data file's read and a text import append their rows,
// know their number keys' bounds as a table written row by row does: a key in order (rising
// ascending, falling descending) gives the row order and one value in every row is skipped, both
// unread, with the plain stable sort's order; keys that are not quite so (a step down where a
// part of the bulk append or a batch begins, a null in the last row) are sorted.
TEST_F(Sorting, NumberKeysOfTablesAppendedInBulkMatchThePlainStableSort) {
  const TSortWorkers workers(3);
  const int64_t n = 65537;
  struct TShape {
    const char* Name;
    std::function<std::optional<double>(int64_t)> Value;
    // Whether the store knows the key to rise, or fall, without a null.
    bool Rising, Falling;
  };
  const TShape shapes[] = {
      {"rising", [](int64_t r) { return static_cast<double>(r / 3); }, true, false},
      {"falling", [](int64_t r) { return -static_cast<double>(r / 5); }, false, true},
      {"one value", [](int64_t) { return 2.0; }, true, true},
      // (Where the sixth of 16 parts begins.)
      {"a step down at a part's and a batch's start",
       [](int64_t r) { return static_cast<double>(r % 20480); }, false, false},
      {"a null last",
       [&](int64_t r) -> std::optional<double> {
         if (r == n - 1) return std::nullopt;
         return static_cast<double>(r);
       },
       false, false}};
  const TStoredColumns columns = {{dtFloat, "f"}, {dtInteger, "i"}};
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    TTestRows rows;
    rows.reserve(static_cast<size_t>(n));
    for (int64_t r = 0; r < n; ++r) {
      const std::optional<double> v = shape.Value(r);
      rows.push_back({v ? Variant(*v) : Variant::Null(),
                      v ? Variant(static_cast<int64_t>(*v)) : Variant::Null()});
    }
    Owned<TQZVariantCachedDataSet> written = StoredTable(columns, rows);
    // The plain orders of the rows, by direction and column.
    std::vector<int64_t> plain[2][2];
    for (TQZSortDirection d : {sdAsc, sdDesc})
      for (const int32_t column : {0, 1})
        plain[d == sdDesc][column] =
            Plain(static_cast<TQZCustomDataSource*>(written.get()),
                  {{column, columns[static_cast<size_t>(column)].first, d}});
    for (const bool batches : {false, true}) {
      SCOPED_TRACE(batches ? "batches" : "one bulk append");
      Owned<TQZVariantCachedDataSet> t = ImportedCopy(*written, columns, batches);
      IQZDataSource* source = static_cast<TQZCustomDataSource*>(t.get());
      for (int32_t c : {0, 1}) {
        Ref<IQZValuesReader> reader;
        source->GetColumnReader(c, reader);
        TQZColumnValueBounds bounds;
        ASSERT_TRUE(TQZCachedRows::ReaderValueBounds(reader.get(), bounds)) << c;
        EXPECT_EQ(bounds.Rows, n);
        EXPECT_EQ(bounds.Nulls == 0 && bounds.Rising, shape.Rising) << c;
        EXPECT_EQ(bounds.Nulls == 0 && bounds.Falling, shape.Falling) << c;
      }
      for (TQZSortDirection d : {sdAsc, sdDesc})
        for (const int32_t column : {0, 1}) {
          const std::vector<TQZSortKey> keys = {
              {column, columns[static_cast<size_t>(column)].first, d}};
          Ref<TQZBaseIntCachedArray> out;
          SortByKeys(source, keys, out, nullptr, sbtDefault, 12, Process().get());
          EXPECT_EQ(Order(out), plain[d == sdDesc][column])
              << "column " << column << " dir " << int{d};
        }
      t->Close();
    }
    written->Close();
  }
}

TEST_F(Sorting, CancelWhileCachingALargeColumnLeavesRows) {
  TTestRows rows;
  for (int r = 0; r < 300000; ++r) rows.push_back({Variant(int64_t(r % 1000))});
  TCountingTable* t = Table({{"a", dtInteger}}, rows);
  Ref<IQZProgressTrackerProcess> p = Process();
  p.As<IQZProgressTrackerProcessControl>()->Cancel();
  Ref<TQZBaseIntCachedArray> previous;
  NewBaseIntArray(previous);
  previous->Add(42);
  Ref<TQZBaseIntCachedArray> out = previous;
  SortByColumn(t, TQZSortKey{0, dtInteger, sdAsc}, out, nullptr, p.get());
  EXPECT_EQ(out, previous);
}

TEST_F(Sorting, NaNOrdersBeforeNumbersOnTheKeyedRoad) {
  TCountingTable* t =
      Table({{"f", dtFloat}},
            {{Variant(1.0)}, {Variant(kNaN)}, {Variant::Null()}, {Variant(0.5)}, {Variant(kNaN)}});
  Ref<TQZBaseIntCachedArray> out;
  SortByKeys(t, std::vector<TQZSortKey>{{0, dtFloat}}, out, nullptr, sbtMinimal, 12, nullptr);
  EXPECT_EQ(Order(out), (std::vector<int64_t>{2, 1, 4, 3, 0}));
}

// 70,000 integers: sbtDefault takes the keyed road with 4096 slots and gives sbtWhole's order
// (the typed road); sbtMinimal sorts as well with its two slots.
TEST_F(Sorting, LargeIntegerColumnKeyedBufferMatchesWhole) {
  std::mt19937_64 rng(7);
  TTestRows rows;
  for (int r = 0; r < 70000; ++r)
    rows.push_back({rng() % 13 == 0 ? Variant::Null() : Variant(int64_t(rng() % 5000))});
  TCountingTable* t = Table({{"a", dtInteger}}, rows);
  const std::vector<int64_t> whole = Sort(t, {{0, dtInteger, sdDesc}}, sbtWhole);
  EXPECT_EQ(whole, Plain(t, {{0, dtInteger, sdDesc}}));
  int64_t before = t->Reads;
  EXPECT_EQ(Sort(t, {{0, dtInteger, sdDesc}}, sbtDefault), whole);
  // A number key is read once a row.
  EXPECT_EQ(t->Reads - before, 70000);
  // Through the row slots, buffer misses re-read keys: more reads than rows, the same order.
  before = t->Reads;
  Ref<TQZBaseIntCachedArray> slots;
  SortByKeyTuples(t, std::vector<TQZSortKey>{{0, dtInteger, sdDesc}}, slots, nullptr, sbtDefault,
                  12, nullptr);
  EXPECT_EQ(Order(slots), whole);
  EXPECT_GT(t->Reads - before, 70000);
  rows.resize(3000);
  TCountingTable* small = Table({{"a", dtInteger}}, rows);
  Ref<TQZBaseIntCachedArray> out;
  SortByKeys(small, std::vector<TQZSortKey>{{0, dtInteger}}, out, nullptr, sbtMinimal, 12, nullptr);
  EXPECT_EQ(Order(out), Plain(small, {{0, dtInteger}}));
}

// Number keys read once into order keys give the key tuples' order: one key of each type, two
// and three keys (a first key of few values, so that runs of ties are ordered by the rest), both
// directions, with nulls, NaN, -0 and +0, infinities, the extreme integers; small tables and
// tables large enough for batch reads and the pool's radix sort.
TEST_F(Sorting, NumberKeysGiveTheKeyTuplesOrder) {
  std::mt19937_64 rng(2212);
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {-0.0, 0.0, inf, -inf, kNaN, -kNaN, 1e-310, -1e308};
  const int64_t ispecials[] = {std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max(), 0, -1};
  for (int n : {2, 7, 300, 5000, 300000}) {
    TTestRows rows;
    rows.reserve(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
      auto maybeNull = [&](Variant v) { return rng() % 11 == 0 ? Variant::Null() : v; };
      const double f = rng() % 8 == 0
                           ? specials[rng() % std::size(specials)]
                           : static_cast<double>(static_cast<int64_t>(rng() % 801) - 400) / 4;
      const int64_t i = rng() % 12 == 0 ? ispecials[rng() % std::size(ispecials)]
                                        : static_cast<int64_t>(rng() % 3000) - 1500;
      const double d = rng() % 20 == 0 ? -inf : 40000.0 + static_cast<double>(rng() % 500) / 8;
      rows.push_back({maybeNull(Variant(i)), maybeNull(Variant(f)),
                      maybeNull(Variant(int64_t(rng() % 3))), maybeNull(Variant(rng() % 2 == 0)),
                      maybeNull(Variant::Date(d))});
    }
    TCountingTable* t = Table(
        {{"i", dtInteger}, {"f", dtFloat}, {"few", dtInteger}, {"b", dtBoolean}, {"d", dtDateTime}},
        rows);
    SCOPED_TRACE(n);
    for (TQZSortDirection d : {sdAsc, sdDesc}) {
      const TQZSortDirection o = d == sdAsc ? sdDesc : sdAsc;
      const std::vector<std::vector<TQZSortKey>> keySets = {
          {{0, dtInteger, d}},
          {{1, dtFloat, d}},
          {{4, dtDateTime, d}},
          {{3, dtBoolean, d}},
          {{2, dtInteger, d}, {1, dtFloat, o}},
          {{3, dtBoolean, d}, {2, dtInteger, d}, {0, dtInteger, o}},
          {{1, dtFloat, d}, {4, dtDateTime, o}},
      };
      for (const auto& keys : keySets) {
        Ref<TQZBaseIntCachedArray> tuples, numbers;
        SortByKeyTuples(t, keys, tuples, nullptr, sbtWhole, 12, nullptr);
        SortByKeys(t, keys, numbers, nullptr, sbtDefault, 12, Process().get());
        EXPECT_EQ(Order(numbers), Order(tuples))
            << "keys " << keys.size() << " first " << int{keys[0].DataType} << " " << int{d};
      }
    }
  }
}

// A cancel while a large table's number keys are read raises the abort of the merge.
TEST_F(Sorting, CancelWhileReadingNumberKeysAborts) {
  TTestRows rows;
  for (int r = 0; r < 300000; ++r) rows.push_back({Variant(static_cast<double>(r % 977))});
  TCountingTable* t = Table({{"f", dtFloat}}, rows);
  Ref<IQZProgressTrackerProcess> p = Process();
  p.As<IQZProgressTrackerProcessControl>()->Cancel();
  Ref<TQZBaseIntCachedArray> out;
  EXPECT_EQ(
      ErrorOf([&] {
        SortByKeys(t, std::vector<TQZSortKey>{{0, dtFloat}}, out, nullptr, sbtDefault, 12, p.get());
      }),
      "Operation aborted");
}

TEST_F(Sorting, BufferSizes) {
  int32_t depth = 0;
  EXPECT_EQ(GetSortBufferSize(sbtDefault, depth, 10), 4096);
  EXPECT_EQ(GetSortBufferSize(sbtWhole, depth, 10), 9);
  EXPECT_EQ(GetSortBufferSize(sbtMinimal, depth, 10), 1);
  EXPECT_EQ(GetSortBufferSize(sbtUserDefined, depth, 10), 4096);
  EXPECT_EQ(depth, 12);
  depth = 5;
  EXPECT_EQ(GetSortBufferSize(sbtUserDefined, depth, 10), 32);
  // Above 30 the buffer holds the whole table.
  depth = 40;
  EXPECT_GE(GetSortBufferSize(sbtUserDefined, depth, 5'000'000'000), 4'999'999'999);
}

TEST_F(Sorting, CancelInCachingLeavesRowsAndCancelInMergeAborts) {
  TTestRows rows;
  for (int r = 0; r < 2000; ++r) rows.push_back({Variant(int64_t(2000 - r)), Variant(int64_t(r))});
  TCountingTable* t = Table({{"a", dtInteger}, {"b", dtInteger}}, rows);
  Ref<IQZProgressTrackerProcess> p = Process();
  Ref<IQZProgressTrackerProcessControl> control = p.As<IQZProgressTrackerProcessControl>();
  ASSERT_TRUE(control);
  t->ToCancel = control.get();
  t->CancelAt = 300;
  Ref<TQZBaseIntCachedArray> previous;
  NewBaseIntArray(previous);
  previous->Add(42);
  Ref<TQZBaseIntCachedArray> rows2 = previous;
  SortDataSourceByKeys(t, std::vector<TQZSortKey>{{0, dtInteger}}, rows2, nullptr, sbtDefault, 12,
                       p.get());
  EXPECT_EQ(rows2, previous);
  EXPECT_LT(t->Reads, 2000);  // stopped at the next step of "Caching"

  Ref<IQZProgressTrackerProcess> q = Process();
  q.As<IQZProgressTrackerProcessControl>()->Cancel();
  EXPECT_EQ(ErrorOf([&] {
              SortDataSourceByKeys(t, std::vector<TQZSortKey>{{0, dtInteger}, {1, dtInteger}},
                                   rows2, nullptr, sbtDefault, 12, q.get());
            }),
            "Operation aborted");
}

// A session of a sort's process that records the percentages it reaches and, once it has
// reached CancelAt and answered the cancel check there, cancels the process (as a user would
// while the next phase runs).
class TSteppingSession : public TQZProgressTrackerProcessSession {
  QZ_CLASS(TSteppingSession, TQZProgressTrackerProcessSession)

 public:
  using TQZProgressTrackerProcessSession::TQZProgressTrackerProcessSession;
  std::vector<int64_t> Reached;
  int64_t CancelAt = -1;
  bool Step(int32_t delta) override {
    if (delta > 0) Reached.push_back((Reached.empty() ? 0 : Reached.back()) + delta);
    const bool go = TQZProgressTrackerProcessSession::Step(delta);
    if (delta == 0 && !Reached.empty() && Reached.back() == CancelAt) Cancel();
    return go;
  }
};

// A stepping session of a new "Sort" process of the tracker, started at 100 steps.
Ref<TSteppingSession> StartSteppingSession(TQZProgressTracker* tracker, int64_t cancelAt) {
  Ref<IQZProgressTrackerProcess> own;
  tracker->CreateProcess(own, "Sort", nullptr);
  auto* tracked = dynamic_cast<TQZProgressTrackerProcess*>(own.get());
  if (!tracked) return nullptr;
  Ref<TSteppingSession> session =
      Make<TSteppingSession>(Ref<TQZProgressTrackerProcess>(tracked), nullptr, false);
  session->CancelAt = cancelAt;
  static_cast<IQZProgressTrackerProcess*>(session.get())->StartProcess(100);
  return session;
}

// The radix order of a large column reports the key pass, the scatter, the first half of the
// buckets and the end; a cancel after the scatter aborts at the buckets' half.
TEST_F(Sorting, RadixOrderStepsThroughTheBucketsAndACancelThereAborts) {
  const TSortWorkers workers(4);
  std::mt19937_64 rng(77);
  TTestRows rows;
  for (int r = 0; r < 140000; ++r) rows.push_back({Variant(static_cast<int64_t>(rng() % 90000))});
  TCountingTable* t = Table({{"a", dtInteger}}, rows);
  for (const int64_t cancelAt : {int64_t{-1}, int64_t{50}}) {
    SCOPED_TRACE(cancelAt);
    Ref<TSteppingSession> session = StartSteppingSession(fTracker.get(), cancelAt);
    ASSERT_TRUE(session);
    auto* process = static_cast<IQZProgressTrackerProcess*>(session.get());
    Ref<TQZBaseIntCachedArray> out;
    const std::string error = ErrorOf([&] {
      SortByKeys(t, std::vector<TQZSortKey>{{0, dtInteger}}, out, nullptr, sbtDefault, 12, process);
    });
    if (cancelAt < 0) {
      EXPECT_EQ(error, "(no error)");
      EXPECT_EQ(session->Reached, (std::vector<int64_t>{25, 50, 75, 100}));
      EXPECT_EQ(Order(out), Plain(t, {{0, dtInteger}}));
    } else {
      EXPECT_EQ(error, "Operation aborted");
      EXPECT_EQ(session->Reached, (std::vector<int64_t>{25, 50, 75}));
    }
  }
}

// A first key read already in order (or against it) is placed without a sort, as is one the row
// store knows to come so (unread, or placed as it is read): its progress still reaches 100 in
// one step, and a cancelled process aborts it.
TEST_F(Sorting, KeysInOrderOrAgainstItStepAndACancelAborts) {
  const TSortWorkers workers(4);
  for (const bool stored : {false, true})
    for (const bool against : {false, true})
      for (const int64_t cancelAt : {int64_t{-1}, int64_t{0}}) {
        SCOPED_TRACE(::testing::Message()
                     << "stored " << stored << " against " << against << " cancel " << cancelAt);
        TTestRows rows;
        for (int r = 0; r < 140000; ++r)
          rows.push_back({Variant(static_cast<double>(against ? -(r / 3) : r / 3))});
        Owned<TQZVariantCachedDataSet> kept;
        IQZDataSource* t = nullptr;
        if (stored) {
          kept = StoredTable({{dtFloat, "f"}}, rows);
          t = static_cast<TQZCustomDataSource*>(kept.get());
        } else {
          t = Table({{"f", dtFloat}}, rows);
        }
        Ref<TSteppingSession> session = StartSteppingSession(fTracker.get(), cancelAt);
        ASSERT_TRUE(session);
        auto* process = static_cast<IQZProgressTrackerProcess*>(session.get());
        if (cancelAt == 0) session->Cancel();
        Ref<TQZBaseIntCachedArray> out;
        const std::string error = ErrorOf([&] {
          SortByKeys(t, std::vector<TQZSortKey>{{0, dtFloat}}, out, nullptr, sbtDefault, 12,
                     process);
        });
        if (cancelAt < 0) {
          EXPECT_EQ(error, "(no error)");
          EXPECT_EQ(session->Reached, (std::vector<int64_t>{100}));
          EXPECT_EQ(Order(out), Plain(t, {{0, dtFloat}}));
        } else {
          EXPECT_EQ(error, "Operation aborted");
        }
        if (kept) kept->Close();
      }
}

// A session of a sort's process that answers False to the step that reaches 100 (and is
// cancelled from then on).
class TEndRefusingSession : public TQZProgressTrackerProcessSession {
  QZ_CLASS(TEndRefusingSession, TQZProgressTrackerProcessSession)

 public:
  using TQZProgressTrackerProcessSession::TQZProgressTrackerProcessSession;
  int64_t Reached = 0;
  bool Step(int32_t delta) override {
    Reached += delta;
    const bool go = TQZProgressTrackerProcessSession::Step(delta);
    if (delta > 0 && Reached >= 100) {
      Cancel();
      return false;
    }
    return go;
  }
};

// Every road of the keyed sort ignores the answer to its 100 at the end, as the merge sort's
// whole range does: the order is complete. A cancel asked before still aborts.
TEST_F(Sorting, TheAnswerAtTheEndIsIgnoredOnEveryRoad) {
  const TSortWorkers workers(4);
  std::mt19937_64 rng(19);
  struct Case {
    const char* name;
    int rows;
    std::function<Variant(int)> value;
    std::vector<TQZSortKey> keys;
  };
  const auto number = [](int64_t v) { return Variant(v); };
  const std::vector<Case> cases = {
      {"merge of numbers",
       200,
       [&](int) { return number(static_cast<int64_t>(rng() % 50)); },
       {{0, dtInteger}}},
      {"merge of texts",
       300,
       [&](int) { return Variant(std::to_string(rng() % 70)); },
       {{0, dtString}}},
      {"radix",
       3000,
       [&](int) { return number(static_cast<int64_t>(rng() % 900)); },
       {{0, dtInteger}}},
      {"read in order", 3000, [&](int r) { return number(r / 3); }, {{0, dtInteger}}},
      {"read against the order", 3000, [&](int r) { return number(-(r / 3)); }, {{0, dtInteger}}},
      {"against the order with a null",
       3000,
       [&](int r) { return r == 7 ? Variant::Null() : number(-(r / 3)); },
       {{0, dtInteger}}},
      {"descending over ascending with a null",
       3000,
       [&](int r) { return r == 7 ? Variant::Null() : number(r / 3); },
       {{0, dtInteger, sdDesc}}},
      {"two keys", 3000, [&](int r) { return number(r % 5); }, {{0, dtInteger}, {1, dtInteger}}},
      {"every key equal", 3000, [&](int) { return number(4); }, {{0, dtInteger}}},
      {"an untyped key", 3000, [&](int) { return number(4); }, {{0, dtNone}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TTestRows rows;
    for (int r = 0; r < k.rows; ++r)
      rows.push_back({k.value(r), Variant(static_cast<int64_t>(k.rows - r))});
    TCountingTable* t =
        Table({{"a", k.keys.front().DataType == dtString ? dtString : dtInteger}, {"b", dtInteger}},
              rows);
    for (const bool cancelledBefore : {false, true}) {
      SCOPED_TRACE(cancelledBefore);
      Ref<IQZProgressTrackerProcess> own;
      fTracker->CreateProcess(own, "Sort", nullptr);
      auto* tracked = dynamic_cast<TQZProgressTrackerProcess*>(own.get());
      ASSERT_TRUE(tracked);
      Ref<TEndRefusingSession> session =
          Make<TEndRefusingSession>(Ref<TQZProgressTrackerProcess>(tracked), nullptr, false);
      auto* process = static_cast<IQZProgressTrackerProcess*>(session.get());
      process->StartProcess(100);
      if (cancelledBefore) session->Cancel();
      Ref<TQZBaseIntCachedArray> out;
      const std::string error =
          ErrorOf([&] { SortByKeys(t, k.keys, out, nullptr, sbtDefault, 12, process); });
      if (cancelledBefore) {
        EXPECT_EQ(error, "Operation aborted");
      } else {
        EXPECT_EQ(error, "(no error)");
        EXPECT_EQ(session->Reached, 100);
        EXPECT_EQ(Order(out), Plain(t, k.keys));
      }
    }
  }
}

TEST_F(Sorting, ByCollectionResolvesNamesAndMissingColumnRaises) {
  TCountingTable* t =
      Table({{"a", dtInteger}, {"s", dtString}}, {{Variant(int64_t{1}), Variant("x")},
                                                  {Variant(int64_t{1}), Variant("y")},
                                                  {Variant(int64_t{0}), Variant("z")}});
  Owned<TQZSortingColumnCollection> columns = NewOwned<TQZSortingColumnCollection>(nullptr);
  TQZSortingColumnItem* a = columns->AddSortItem();
  a->SetName("a");
  TQZSortingColumnItem* s = columns->AddSortItem();
  s->SetName("s");
  s->SetSortDirection(sdDesc);
  Ref<TQZBaseIntCachedArray> rows;
  SortDataSource(t, columns.get(), rows, nullptr, sbtDefault, 12, nullptr);
  EXPECT_EQ(Order(rows), (std::vector<int64_t>{2, 1, 0}));
  Ref<TQZBaseIntCachedArray> kept = rows;
  columns->AddSortItem()->SetName("missing");
  EXPECT_NE(
      ErrorOf([&] { SortDataSource(t, columns.get(), rows, nullptr, sbtDefault, 12, nullptr); }),
      "");
  EXPECT_EQ(rows, kept);
}

}  // namespace
}  // namespace qz
