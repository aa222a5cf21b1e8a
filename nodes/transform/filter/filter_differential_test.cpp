// Random filters on a materialised table give the same rows every way they can be evaluated:
// row by row (the plain way), in blocks on one thread, in blocks on sixteen threads, and as the
// SQL text of the filter run by SQLite on the same rows (literals and parameters). The rows mix
// nulls, dates at the edges of days, weeks, months, quarters and years (whole seconds and the
// half second before a unit's end), integers, floats, Booleans and short ASCII texts (SQLite's
// UPPER folds ASCII only). Conditions cover equality, order, ranges, lists, LIKE with escaped
// wildcards, null tests, Boolean tests and relative periods at unit edges; the row-number and
// variant conditions, which SQL cannot express, are compared among the in-memory ways.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/text/date_periods.h"
#include "core/text/format.h"
#include "data/table/cached_data_set.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/filter/filter_prepare.h"
#include "nodes/transform/filter/filter_sql.h"

namespace qz {
namespace {

constexpr int kRows = 3000;
constexpr int kFilters = 400;
enum Col { cI, cF, cS, cD, cB, cV, kCols };
const char* kNames[] = {"i", "f", "s", "d", "b", "v"};
const TQZDataType kTypes[] = {dtInteger, dtFloat, dtString, dtDateTime, dtBoolean, dtVariant};

struct Random {
  std::mt19937_64 gen{20240315};
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
  bool Chance(int percent) { return Int(0, 99) < percent; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }
};

// Dates at the edges of every unit around a few base dates.
std::vector<double> EdgeDates() {
  std::vector<double> out;
  const double bases[] = {EncodeDate(2024, 3, 15), EncodeDate(2023, 12, 31),
                          EncodeDate(2024, 2, 29), EncodeDate(2024, 7, 1) + 0.25};
  const double second = 1.0 / 86400;
  for (double b : bases) {
    for (int u = dptDay; u <= dptYear; ++u) {
      for (int k : {-2, -1, 1, 2}) {
        const double edge = PeriodWindowBound(b, static_cast<TQZDatePeriodType>(u), k);
        if (k > 0) {
          out.push_back(edge);                             // 23:59:59 of the last day
          out.push_back(DateOf(edge) + 1 - 0.5 * second);  // the half second before the next
          out.push_back(DateOf(edge) + 1);                 // the next unit's start
        } else {
          out.push_back(edge);
          out.push_back(edge - second);
        }
      }
    }
    out.push_back(b);
  }
  return out;
}

std::string Text(Random& r) {
  static const char alphabet[] = "aAbBcC01";
  std::string s;
  const int n = r.Int(0, 4);
  for (int i = 0; i < n; ++i) s += alphabet[r.Int(0, 7)];
  return s;
}

class FilterDifferential : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Random r;
    Dates = EdgeDates();
    Table = NewOwned<TQZVariantCachedDataSet>();
    for (int c = 0; c < kCols; ++c) {
      auto* def = static_cast<TQZColumnDef*>(Table->ColumnDefs()->Add());
      def->set_Name(kNames[c]);
      def->set_DataType(kTypes[c]);
    }
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    Exec("CREATE TABLE t (i INTEGER, f REAL, s TEXT, d REAL, b INTEGER, v)");
    Exec("PRAGMA case_sensitive_like = ON");
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(Db, "INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr),
        SQLITE_OK);
    Ref<IQZBracketedActivatable> brackets = Table->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    Exec("BEGIN");
    for (int row = 0; row < kRows; ++row) {
      Table->Append();
      sqlite3_reset(insert);
      sqlite3_clear_bindings(insert);
      if (!r.Chance(10)) {
        const int64_t v = r.Int(-20, 20);
        Table->SetAsInteger(cI, v);
        sqlite3_bind_int64(insert, 1, v);
      }
      if (!r.Chance(10)) {
        const double v = r.Int(-400, 400) / 8.0;
        Table->SetAsFloat(cF, v);
        sqlite3_bind_double(insert, 2, v);
      }
      if (!r.Chance(10)) {
        const std::string v = Text(r);
        Table->SetAsString(cS, v);
        sqlite3_bind_text(insert, 3, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
      if (!r.Chance(10)) {
        const double v = r.Pick(Dates);
        Table->SetAsDateTime(cD, v);
        sqlite3_bind_double(insert, 4, v);
      }
      if (!r.Chance(10)) {
        const bool v = r.Chance(50);
        Table->SetAsBoolean(cB, v);
        sqlite3_bind_int(insert, 5, v ? 1 : 0);
      }
      if (!r.Chance(10))
        Table->SetAsVariant(cV, r.Chance(50) ? Variant(int64_t{r.Int(0, 9)}) : Variant(Text(r)));
      Table->Post();
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    }
    Exec("COMMIT");
    brackets->EndOperation(cookie);
    sqlite3_finalize(insert);
  }
  static void TearDownTestSuite() {
    sqlite3_close(Db);
    Db = nullptr;
    Table.reset();
  }
  static void Exec(const char* sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(Db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
  }
  static IQZDataSource* Source() { return static_cast<TQZCustomDataSource*>(Table.get()); }

  // SQLite's rows of a WHERE text (0-based, ascending), its parameters bound by name.
  static std::vector<int64_t> SqlRows(const std::string& where, const TQZFilterParams* params) {
    const std::string sql = "SELECT rowid - 1 FROM t WHERE " + where + " ORDER BY rowid";
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(Db, sql.c_str(), -1, &st, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(Db);
    std::vector<int64_t> rows;
    if (!st) return rows;
    for (int32_t k = 0; params && k < params->Count(); ++k) {
      const TQZFilterParam& p = params->At(k);
      const int at = sqlite3_bind_parameter_index(st, (":" + p.Name).c_str());
      EXPECT_GT(at, 0) << p.Name;
      switch (VarDataType(p.Value)) {
        case dtNone:
          sqlite3_bind_null(st, at);
          break;
        case dtBoolean:
          sqlite3_bind_int(st, at, p.Value.RawBoolean() ? 1 : 0);
          break;
        case dtInteger:
          sqlite3_bind_int64(st, at, VarToInt64Def(p.Value));
          break;
        case dtFloat:
        case dtDateTime:
          sqlite3_bind_double(st, at, VarToFloatDef(p.Value));
          break;
        default: {
          const std::string s = VarToStr(p.Value);
          sqlite3_bind_text(st, at, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
      }
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(st, 0));
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(Db);
    sqlite3_finalize(st);
    return rows;
  }

  static inline Owned<TQZVariantCachedDataSet> Table;
  static inline sqlite3* Db = nullptr;
  static inline std::vector<double> Dates;
};

// One random condition; sqlOnly keeps to what SQL can express.
void AddRandomCondition(TQZFilterColumnCollection* f, Random& r, bool sqlOnly,
                        const std::vector<double>& dates) {
  const TQZConcatenationType join = r.Chance(35) ? ctOr : ctAnd;
  if (!sqlOnly && r.Chance(8)) {
    TQZFilterColumnItem* item = f->AddCondition();
    item->set_ConcatenationType(join);
    item->set_RowNumberer(rnRowNumber);
    if (r.Chance(30)) item->set_DataType(dtFloat);
    static const std::vector<TQZFilterRelationType> rel = {
        frtLess,  frtLessOrEqual, frtGreater, frtGreaterOrEqual,
        frtEqual, frtBetween,     frtIn,      frtNotEqual};
    item->set_RelationType(r.Pick(rel));
    auto number = [&] {
      return item->get_DataType() == dtFloat ? Variant(r.Int(0, 6000) / 2.0)
                                             : Variant(int64_t{r.Int(0, kRows + 5)});
    };
    item->set_CompareValue(number());
    item->set_CompareValueLowerBound(number());
    item->set_CompareValueUpperBound(number());
    item->set_CompareValueList({number(), number(), number()});
    return;
  }
  const int col = sqlOnly ? r.Int(cI, cB) : r.Int(cI, cV);
  TQZDataType type = kTypes[col];
  if (col == cI && r.Chance(25)) type = dtFloat;  // a float condition on an integer column
  TQZFilterColumnItem* item = f->AddCondition(kNames[col], type, frtIsNull);
  item->set_ConcatenationType(join);
  item->set_CaseSensitive(r.Chance(50));
  // Nulls only where SQL's unknown and the filter's false agree (single comparisons); the LIKE
  // wildcards only in patterns (SQLite's UPPER and the folding of the comparisons order "_"
  // differently against letters).
  bool nulls = true;
  bool pattern = false;
  auto value = [&]() -> Variant {
    if (nulls && r.Chance(4)) return Variant::Null();
    switch (col) {
      case cI:
        return type == dtFloat && r.Chance(50) ? Variant(r.Int(-45, 45) / 2.0)
                                               : Variant(int64_t{r.Int(-22, 22)});
      case cF:
        return r.Chance(20) ? Variant(int64_t{r.Int(-50, 50)}) : Variant(r.Int(-420, 420) / 8.0);
      case cS: {
        std::string s = Text(r);
        if (pattern && s.empty()) s = "a";  // an empty pattern is found nowhere, SQL finds it
        if (pattern && r.Chance(15))
          s.insert(s.begin() + r.Int(0, static_cast<int>(s.size())), r.Chance(50) ? '%' : '_');
        return Variant(s);
      }
      case cD:
        return Variant::Date(r.Pick(dates));
      case cB:
        return Variant(r.Chance(50));
      default:
        return r.Chance(50) ? Variant(int64_t{r.Int(0, 9)}) : Variant(Text(r));
    }
  };
  std::vector<TQZFilterRelationType> relations;
  for (int rel = frtLess; rel <= frtIsFalse; ++rel)
    if (RelationsOfDataType(type).Contains(static_cast<TQZFilterRelationType>(rel)))
      relations.push_back(static_cast<TQZFilterRelationType>(rel));
  const TQZFilterRelationType relation = r.Pick(relations);
  item->set_RelationType(relation);
  pattern = IsTextRelation(relation);
  nulls = !pattern;  // a variant text test without value raises
  item->set_CompareValue(value());
  pattern = false;
  nulls = !sqlOnly;
  item->set_CompareValueLowerBound(value());
  item->set_CompareValueUpperBound(value());
  std::vector<Variant> list;
  for (int k = r.Int(1, 4); k > 0; --k) {
    Variant v = value();
    list.push_back(v.IsNull() ? Variant(int64_t{1}) : v);
  }
  if (col != cV && type != dtVariant)
    for (Variant& v : list)
      if (VarDataType(v) != type && !(type == dtFloat && VarDataType(v) == dtInteger))
        v = col == cS   ? Variant("a")
            : col == cB ? Variant(true)
            : col == cD ? Variant::Date(dates[0])
                        : Variant(int64_t{1});
  item->set_CompareValueList(list);
  if (IsPeriodRelation(relation)) {
    item->set_CompareValuePeriodType(static_cast<TQZDatePeriodType>(r.Int(dptDay, dptYear)));
    item->set_CompareValuePeriodCount(r.Int(0, 3));
    item->set_CompareValuePeriodDateSourceType(dstCustom);
    item->set_CompareValuePeriodBaseDate(r.Pick(dates));
  }
  // A value of another type where the check asks for the condition's.
  if (!item->ValueSuits(item->get_CompareValue()) && relation != frtEqual &&
      relation != frtNotEqual)
    item->set_CompareValue(Variant());
  if (!item->ValueSuits(item->get_CompareValueLowerBound()))
    item->set_CompareValueLowerBound(Variant());
  if (!item->ValueSuits(item->get_CompareValueUpperBound()))
    item->set_CompareValueUpperBound(Variant());
  if (sqlOnly && (relation == frtEqual || relation == frtNotEqual) &&
      !item->ValueSuits(item->get_CompareValue()))
    item->set_CompareValue(Variant::Null());
}

TEST_F(FilterDifferential, RandomFiltersGiveTheSameRowsEveryWay) {
  Random r;
  r.gen.seed(71);
  int sqlCompared = 0;
  int64_t rowsSeen = 0;
  for (int n = 0; n < kFilters; ++n) {
    const bool sqlOnly = n % 3 != 0;
    Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
    f->SetColumnInfos(Source()->get_ColumnDefs().get());
    f->SetRowNumberSupport(!sqlOnly);
    for (int k = r.Int(1, 5); k > 0; --k) AddRandomCondition(f.get(), r, sqlOnly, Dates);
    f->Verify();
    f->Prepare(Source());
    const std::vector<int64_t> plain = f->SelectRows({.Plain = true});
    rowsSeen += static_cast<int64_t>(plain.size());
    std::string where;
    f->BuildWhereText(where);
    SCOPED_TRACE(where);
    EXPECT_EQ(f->SelectRows({.Threads = 1}), plain);
    // One thread over several chunks: the list's room taken after the first one.
    EXPECT_EQ(f->SelectRows({.Threads = 1, .BlockRows = 64}), plain);
    EXPECT_EQ(f->SelectRows({.Threads = 16, .BlockRows = 64}), plain);
    EXPECT_EQ(f->SelectRows({.Threads = 3, .BlockRows = 4096}), plain);
    // A selection tells every row passing without the list.
    TQZFilterRowSelection selection = f->SelectRowSelection({.Threads = 16, .BlockRows = 64});
    EXPECT_EQ(selection.AllRows, plain.size() == static_cast<size_t>(kRows));
    EXPECT_EQ(selection.TakeRows(), plain);
    // A range of the rows gives the plain rows within it, every way.
    const int64_t first = r.Int(0, kRows), end = r.Int(static_cast<int>(first), kRows);
    std::vector<int64_t> within;
    for (int64_t row : plain)
      if (row >= first && row < end) within.push_back(row);
    EXPECT_EQ(f->SelectRows({.Plain = true, .First = first, .End = end}), within);
    EXPECT_EQ(f->SelectRows({.Threads = 1, .BlockRows = 64, .First = first, .End = end}), within);
    EXPECT_EQ(f->SelectRows({.Threads = 16, .BlockRows = 64, .First = first, .End = end}), within);
    TQZFilterRowSelection part =
        f->SelectRowSelection({.Threads = 16, .BlockRows = 64, .First = first, .End = end});
    EXPECT_EQ(part.AllRows, end > first && within.size() == static_cast<size_t>(end - first));
    EXPECT_EQ(part.Count(), static_cast<int64_t>(within.size()));
    EXPECT_EQ(part.TakeRows(), within);
    if (!sqlOnly) continue;
    // The dialect of the rows as SQLite holds them: dates as their serial numbers, Booleans as
    // 1 and 0.
    f->OnDateTimeToSQL = [](TQZFilterColumnCollection*, std::string_view, TDateTime v, bool,
                            std::string& text) { text = Format("%.17g", {v}); };
    f->OnBooleanToSQL = [](TQZFilterColumnCollection*, bool v, std::string& text) {
      text = v ? "1" : "0";
    };
    f->BuildWhereText(where);
    EXPECT_EQ(SqlRows(where, nullptr), plain) << where;
    TQZFilterParams params;
    f->BuildParamWhereText(where, params);
    EXPECT_EQ(SqlRows(where, &params), plain) << where;
    ++sqlCompared;
  }
  // The filters were not all empty or all full.
  EXPECT_GT(sqlCompared, kFilters / 2);
  EXPECT_GT(rowsSeen, 0);
  EXPECT_LT(rowsSeen, int64_t{kFilters} * kRows);
}

// Filters that a table's bounds can answer (every row or no row passing) give the rows of the
// plain scan: small tables whose numeric columns are constant, narrow, all null, partly null,
// with NaN or with infinities, and comparisons, ranges, lists, their negations and null tests at
// and about the edges of their spans. A bounds answer agrees with the plain rows, and the bounds
// answer a good share; a condition they answer within a filter they leave open passes every row
// or no row on its own, and the blocks, which pass over it, give the plain rows.
TEST(FilterBounds, AnswersFromTheBoundsAreThoseOfThePlainScan) {
  Random r;
  r.gen.seed(67);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const TQZDataType types[] = {dtInteger, dtFloat, dtDateTime};
  const char* names[] = {"i", "f", "d"};
  int answered = 0, every = 0, none = 0, partly = 0;
  for (int table = 0; table < 60; ++table) {
    const int rows = table % 10 == 0 ? r.Int(0, 2) : r.Int(1, 300);
    Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
    for (int c = 0; c < 3; ++c) {
      auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
      def->set_Name(names[c]);
      def->set_DataType(types[c]);
    }
    // Per column: a base, a width (0: constant), the share of nulls, and NaN or infinities.
    struct Style {
      int Base, Width, Nulls;
      bool NaN, Infinite;
    };
    Style styles[3];
    for (Style& st : styles)
      st = {r.Int(-5, 5), r.Chance(30) ? 0 : r.Int(1, 6), r.Pick(std::vector<int>{0, 0, 10, 100}),
            r.Chance(15), r.Chance(15)};
    std::vector<double> seen[3];
    Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    for (int row = 0; row < rows; ++row) {
      t->Append();
      for (int c = 0; c < 3; ++c) {
        const Style& st = styles[c];
        if (r.Chance(st.Nulls)) continue;
        double v = st.Base + r.Int(0, st.Width);
        if (c != 0 && st.NaN && r.Chance(10)) v = nan;
        if (c != 0 && st.Infinite && r.Chance(10)) v = r.Chance(50) ? inf : -inf;
        if (c == 0)
          t->SetAsInteger(0, static_cast<int64_t>(v));
        else if (c == 1)
          t->SetAsFloat(1, v);
        else
          t->SetAsDateTime(2, v);
        seen[c].push_back(v);
      }
      t->Post();
    }
    brackets->EndOperation(cookie);
    IQZDataSource* source = static_cast<TQZCustomDataSource*>(t.get());
    for (int n = 0; n < 40; ++n) {
      Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
      f->SetColumnInfos(source->get_ColumnDefs().get());
      std::string trace;
      for (int k = r.Int(1, 3); k > 0; --k) {
        const int c = r.Int(0, 2);
        // At, just beside or well beyond a value the column holds (or its style's edges).
        auto value = [&]() -> Variant {
          double v = seen[c].empty() ? styles[c].Base : r.Pick(seen[c]);
          if (std::isnan(v) && r.Chance(70)) v = styles[c].Base;
          if (c == 0 && !std::isfinite(v)) v = styles[c].Base;
          const int shift = r.Pick(std::vector<int>{0, 0, 0, -1, 1, -20, 20});
          if (c == 0) return Variant(static_cast<int64_t>(v) + shift);
          v += shift * (r.Chance(50) ? 1.0 : 0.5);
          return c == 1 ? Variant(v) : Variant::Date(v);
        };
        static const std::vector<TQZFilterRelationType> relations = {
            frtLess,     frtLessOrEqual, frtGreater, frtGreaterOrEqual,
            frtEqual,    frtBetween,     frtIsNull,  frtIsNotNull,
            frtNotEqual, frtIn,          frtNotIn,   frtNotBetween};
        const TQZFilterRelationType relation = r.Pick(relations);
        TQZFilterColumnItem* item =
            f->AddCondition(names[c], types[c], relation, value(), r.Chance(30) ? ctOr : ctAnd);
        item->set_CompareValueLowerBound(value());
        item->set_CompareValueUpperBound(value());
        item->set_CompareValueList({value(), value()});
        trace += std::string(" ") + names[c] + "#" + std::to_string(relation) + " " +
                 VarToStr(item->get_CompareValue()) + " " +
                 VarToStr(item->get_CompareValueLowerBound()) + ".." +
                 VarToStr(item->get_CompareValueUpperBound());
      }
      SCOPED_TRACE(::testing::Message() << "table " << table << " rows " << rows << ":" << trace);
      f->Verify();
      f->Prepare(source);
      const std::vector<int64_t> plain = f->SelectRows({.Plain = true});
      TQZFilterRowSelection selection = f->SelectRowSelection({.Threads = 1});
      EXPECT_EQ(selection.AllRows, rows > 0 && plain.size() == static_cast<size_t>(rows));
      EXPECT_EQ(selection.TakeRows(), plain);
      EXPECT_EQ(f->SelectRows({.Threads = 16, .BlockRows = 16}), plain);
      // A range of the rows gives the plain rows within it.
      const int64_t first = r.Int(0, rows), end = r.Int(static_cast<int>(first), rows);
      std::vector<int64_t> within;
      for (int64_t row : plain)
        if (row >= first && row < end) within.push_back(row);
      EXPECT_EQ(f->SelectRows({.Threads = 2, .BlockRows = 16, .First = first, .End = end}), within);
      EXPECT_EQ(f->SelectRows({.Plain = true, .First = first, .End = end}), within);
      std::vector<TQZBoundsAnswer> known;
      const TQZBoundsAnswer answer =
          TQZPreparedFilter(std::make_shared<TQZFilterPlan>(*f->Plan())).DecideByBounds(&known);
      if (answer == TQZBoundsAnswer::EveryRow) {
        EXPECT_EQ(plain.size(), static_cast<size_t>(rows));
        ++every;
      } else if (answer == TQZBoundsAnswer::NoRow) {
        EXPECT_TRUE(plain.empty());
        ++none;
      }
      answered += answer != TQZBoundsAnswer::Unknown;
      // Each condition the bounds answer passes every row or no row of the table alone.
      for (size_t i = 0; i < known.size(); ++i) {
        if (known[i] == TQZBoundsAnswer::Unknown) continue;
        Owned<TQZFilterColumnCollection> alone = NewOwned<TQZFilterColumnCollection>();
        alone->SetColumnInfos(source->get_ColumnDefs().get());
        TQZFilterColumnItem* own = f->Condition(static_cast<int32_t>(i));
        TQZFilterColumnItem* copy = alone->AddCondition(
            own->Name(), own->get_DataType(), own->get_RelationType(), own->get_CompareValue());
        copy->set_CompareValueLowerBound(own->get_CompareValueLowerBound());
        copy->set_CompareValueUpperBound(own->get_CompareValueUpperBound());
        copy->set_CompareValueList(own->get_CompareValueList());
        alone->Prepare(source);
        EXPECT_EQ(alone->SelectRows({.Plain = true}).size(),
                  known[i] == TQZBoundsAnswer::EveryRow ? static_cast<size_t>(rows) : 0)
            << "condition " << i;
        alone->Unprepare();
        // The blocks passed over conditions of a filter the bounds left open (and gave the
        // plain rows above).
        partly += answer == TQZBoundsAnswer::Unknown;
      }
      f->Unprepare();
    }
  }
  // The bounds answered both ways, and not every filter.
  EXPECT_GT(every, 50);
  EXPECT_GT(none, 50);
  EXPECT_GT(partly, 50);
  EXPECT_LT(answered, 60 * 40);
}

// Filters mixing a condition the bounds answer with one they do not: a row-number condition
// beside it, and a text test without a pattern on a variant column, which raises when a row
// reaches it. The scan in blocks gives the plain scan's rows, or raises where it raises.
TEST(FilterBounds, ConditionsBesideTheBoundsKeepThePlainScansOutcome) {
  Owned<TQZVariantCachedDataSet> t = NewOwned<TQZVariantCachedDataSet>();
  const char* names[] = {"i", "v"};
  const TQZDataType types[] = {dtInteger, dtVariant};
  for (int c = 0; c < 2; ++c) {
    auto* def = static_cast<TQZColumnDef*>(t->ColumnDefs()->Add());
    def->set_Name(names[c]);
    def->set_DataType(types[c]);
  }
  constexpr int rows = 50;
  Ref<IQZBracketedActivatable> brackets = t->GetOperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  for (int row = 0; row < rows; ++row) {
    t->Append();
    t->SetAsInteger(0, row % 7);  // 0 .. 6
    t->SetAsVariant(1, Variant("x"));
    t->Post();
  }
  brackets->EndOperation(cookie);
  IQZDataSource* source = static_cast<TQZCustomDataSource*>(t.get());
  struct Condition {
    bool RowNumber;  // else on the column
    const char* Name;
    TQZDataType Type;
    TQZFilterRelationType Relation;
    Variant Value;
    TQZConcatenationType Join;
  };
  const Variant none;
  const struct {
    const char* Name;
    bool Raises;  // the plain scan
    std::vector<Condition> Conditions;
  } cases[] = {
      {"row number or every row",
       false,
       {{true, "", dtInteger, frtLess, Variant(int64_t{5}), ctAnd},
        {false, "i", dtInteger, frtGreaterOrEqual, Variant(int64_t{0}), ctOr}}},
      {"row number and every row",
       false,
       {{true, "", dtInteger, frtBetween, Variant(int64_t{3}), ctAnd},
        {false, "i", dtInteger, frtLess, Variant(int64_t{7}), ctAnd}}},
      {"row number and no row",
       false,
       {{true, "", dtInteger, frtLess, Variant(int64_t{5}), ctAnd},
        {false, "i", dtInteger, frtGreater, Variant(int64_t{6}), ctAnd}}},
      {"raising, or every row",
       true,
       {{false, "v", dtVariant, frtLike, none, ctAnd},
        {false, "i", dtInteger, frtGreaterOrEqual, Variant(int64_t{0}), ctOr}}},
      {"raising and no row",
       true,
       {{false, "v", dtVariant, frtStartingWith, none, ctAnd},
        {false, "i", dtInteger, frtGreater, Variant(int64_t{6}), ctAnd}}},
      {"no row, then raising",
       false,
       {{false, "i", dtInteger, frtLess, Variant(int64_t{0}), ctAnd},
        {false, "v", dtVariant, frtLike, none, ctAnd}}},
      // A number condition on the variant column reads its texts through a conversion (a text
      // that is no number is no value there): the outcome is the scan's.
      {"a text converted to a number, or every row",
       false,
       {{false, "v", dtInteger, frtGreater, Variant(int64_t{1}), ctAnd},
        {false, "i", dtInteger, frtGreaterOrEqual, Variant(int64_t{0}), ctOr}}},
      {"a text converted to a number, and no row",
       false,
       {{false, "v", dtFloat, frtGreater, Variant(1.5), ctAnd},
        {false, "i", dtInteger, frtGreater, Variant(int64_t{6}), ctAnd}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
    f->SetColumnInfos(source->get_ColumnDefs().get());
    f->SetRowNumberSupport(true);
    for (const Condition& k : c.Conditions) {
      TQZFilterColumnItem* item = nullptr;
      if (k.RowNumber) {
        item = f->AddCondition();
        item->set_ConcatenationType(k.Join);
        item->set_RowNumberer(rnRowNumber);
        item->set_RelationType(k.Relation);
        item->set_CompareValue(k.Value);
        item->set_CompareValueLowerBound(Variant(int64_t{10}));
        item->set_CompareValueUpperBound(Variant(int64_t{20}));
      } else {
        item = f->AddCondition(k.Name, k.Type, k.Relation, k.Value, k.Join);
      }
    }
    f->Verify();
    f->Prepare(source);
    bool plainRaised = false;
    std::vector<int64_t> plain;
    try {
      plain = f->SelectRows({.Plain = true});
    } catch (const EQZException&) {
      plainRaised = true;
    }
    EXPECT_EQ(plainRaised, c.Raises);
    for (int32_t threads : {1, 16}) {
      bool raised = false;
      std::vector<int64_t> got;
      try {
        got = f->SelectRows({.Threads = threads, .BlockRows = 8});
      } catch (const EQZException&) {
        raised = true;
      }
      EXPECT_EQ(raised, plainRaised) << threads;
      EXPECT_EQ(got, plain) << threads;
    }
    f->Unprepare();
  }
}

}  // namespace
}  // namespace qz
