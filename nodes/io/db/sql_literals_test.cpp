// The literal forms of each connector's dialect written into a filter's conditions and run by
// the real servers (a SQLite file and the scratch servers of scripts/test_servers.sh): a random
// table of texts holding quotes, backslashes, LIKE wildcards and non-ASCII letters, dates with and
// without a time, Booleans and nulls gives the same rows from SELECT ... WHERE <conditions> as
// the filter's own evaluation of the same rows, with literals and with parameters.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core/text/date_periods.h"
#include "data/table/cached_data_set.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/mysql/my_database.h"
#include "nodes/io/db/postgresql/pg_database.h"
#include "nodes/io/db/sql_command.h"
#include "nodes/io/db/testing/fb_test_server.h"
#include "nodes/io/db/testing/test_databases.h"
#include "nodes/io/password_cipher.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/filter/filter_prepare.h"
#include "nodes/transform/filter/filter_sql.h"
#include "nodes/transform/filter/filter_sql_literals.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using TKind = testing::TTestDatabaseKind;

constexpr int kRows = 80;

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = {
      "a", "O'Brien", "it''s",   "back\\slash", "\\",    "\\'", "'\\", "50%", "5_0", "%",
      "_", "a%b_c",   "Ünïcödé", "ключ",        "ключи", "x y", "\\%", "''",  "b",   "ab\\"};
  return texts;
}

const std::vector<TDateTime>& Dates() {
  static const std::vector<TDateTime> dates = {EncodeDate(2024, 3, 15),
                                               EncodeDate(2024, 3, 15) + EncodeTime(10, 20, 30, 0),
                                               EncodeDate(2023, 12, 31) + EncodeTime(23, 59, 59, 0),
                                               EncodeDate(2024, 1, 1),
                                               EncodeDate(1999, 7, 4) + EncodeTime(0, 0, 1, 0),
                                               EncodeDate(2024, 3, 16)};
  return dates;
}

// The CREATE TABLE of the kind: a text column that compares bytes (MariaDB's default collation
// ignores case), a date-time and a Boolean.
std::string CreateText(TKind kind, const std::string& table) {
  switch (kind) {
    case TKind::PostgreSQL:
      return "CREATE TABLE " + table + " (id INTEGER, s VARCHAR(40), d TIMESTAMP, b BOOLEAN)";
    case TKind::MariaDB:
      return "CREATE TABLE " + table +
             " (id INTEGER, s VARCHAR(40) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin, d DATETIME,"
             " b BOOLEAN)";
    case TKind::Firebird:
      return "CREATE TABLE " + table +
             " (id INTEGER, s VARCHAR(40) CHARACTER SET UTF8, d TIMESTAMP, b BOOLEAN)";
    default:
      return "CREATE TABLE " + table + " (id INTEGER, s TEXT, d TEXT, b INTEGER)";
  }
}

struct TCase {
  const char* Column;
  TQZDataType Type;
  TQZFilterRelationType Relation;
};

// The relations written with literals of each form (no order of texts: collations order them
// their own way).
const TCase kCases[] = {
    {"s", dtString, frtEqual},        {"s", dtString, frtNotEqual},
    {"s", dtString, frtIn},           {"s", dtString, frtNotIn},
    {"s", dtString, frtLike},         {"s", dtString, frtNotLike},
    {"s", dtString, frtStartingWith}, {"s", dtString, frtEndingWith},
    {"s", dtString, frtIsNull},       {"d", dtDateTime, frtEqual},
    {"d", dtDateTime, frtLess},       {"d", dtDateTime, frtGreaterOrEqual},
    {"d", dtDateTime, frtBetween},    {"d", dtDateTime, frtIn},
    {"d", dtDateTime, frtNotEqual},   {"d", dtDateTime, frtNotBetween},
    {"b", dtBoolean, frtIsTrue},      {"b", dtBoolean, frtIsFalse},
    {"b", dtBoolean, frtIsNotNull},
};

class SQLLiteralsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConfigureSecrets({fFolder.Path(), kLegacyPasswordFillerSeed});
    fTable = NewOwned<TQZVariantCachedDataSet>();
    const char* names[] = {"id", "s", "d", "b"};
    const TQZDataType types[] = {dtInteger, dtString, dtDateTime, dtBoolean};
    for (int c = 0; c < 4; ++c) {
      auto* def = static_cast<TQZColumnDef*>(fTable->ColumnDefs()->Add());
      def->set_Name(names[c]);
      def->set_DataType(types[c]);
    }
    std::mt19937_64 gen(20270102);
    auto pick = [&](size_t n) { return static_cast<size_t>(gen() % n); };
    Ref<IQZBracketedActivatable> brackets = fTable->GetOperationBrackets();
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
    for (int row = 0; row < kRows; ++row) {
      TRow r;
      r.S = pick(8) ? Variant(Texts()[pick(Texts().size())]) : Variant();
      r.D = pick(8) ? Variant::Date(Dates()[pick(Dates().size())]) : Variant();
      r.B = pick(6) ? Variant(pick(2) == 0) : Variant();
      fTable->Append();
      fTable->SetAsInteger(0, row);
      if (!r.S.IsNullOrEmpty()) fTable->SetAsString(1, r.S.RawString());
      if (!r.D.IsNullOrEmpty()) fTable->SetAsDateTime(2, r.D.RawDouble());
      if (!r.B.IsNullOrEmpty()) fTable->SetAsBoolean(3, r.B.RawBoolean());
      fTable->Post();
      fRows.push_back(r);
    }
    brackets->EndOperation(cookie);
  }

  std::unique_ptr<TQZDatabase> Open(TKind kind, std::string& reason) {
    if (kind == TKind::Firebird && !fFirebirdMetadata)
      if (const testing::TFBTestServer* s = testing::FirebirdTestServer(&reason))
        fFirebirdMetadata.emplace(*s);
    return testing::OpenTestDatabase(kind, fFolder.Path(), "literals.db", reason);
  }

  void Fill(TQZDatabaseSession& s, TKind kind, const std::string& table) {
    s.ExecSQL(CreateText(kind, table));
    auto c = s.CreateCommand(sctModify);
    c->SetSQL("INSERT INTO " + table + " (id, s, d, b) VALUES (:i, :s, :d, :b)");
    for (int row = 0; row < kRows; ++row) {
      const TRow& r = fRows[static_cast<size_t>(row)];
      auto set = [&](const char* name, TQZDataType type, const Variant& v) {
        TQZSQLParam& p = c->Params().ItemByName(name);
        p.DataType = type;
        p.Value = v;
      };
      set("i", dtInteger, Variant(int64_t{row}));
      set("s", dtString, r.S);
      if (kind == TKind::SQLite)
        set("d", dtString,
            r.D.IsNullOrEmpty() ? Variant() : Variant(SQLDateTimeText(r.D.RawDouble())));
      else
        set("d", dtDateTime, r.D);
      set("b", dtBoolean, r.B);
      c->Execute();
    }
  }

  // The rows of a WHERE text in ascending order, the filter's parameters (when any) bound.
  static std::vector<int64_t> Rows(TQZDatabaseSession& s, const std::string& table,
                                   const std::string& where, const TQZFilterParams* params) {
    auto c = s.CreateCommand(sctSelect);
    c->SetSQL("SELECT id FROM " + table + " WHERE " + where + " ORDER BY id");
    for (int32_t k = 0; params && k < params->Count(); ++k) {
      const TQZFilterParam& fp = params->At(k);
      TQZSQLParam& p = c->Params().ItemByName(fp.Name);
      p.DataType = fp.DataType;
      p.Value = fp.Value;
    }
    c->Execute();
    std::vector<int64_t> rows;
    while (!c->Eof()) {
      std::string v;
      EXPECT_TRUE(c->GetValueAsString(0, v));
      rows.push_back(std::stoll(v));
      c->Next();
    }
    return rows;
  }

  // The compare values of a case, drawn from the values the rows hold (and one they do not).
  Variant Value(const TCase& k, std::mt19937_64& gen) {
    const auto n = [&](size_t size) { return static_cast<size_t>(gen() % size); };
    switch (k.Type) {
      case dtString: {
        std::string s = Texts()[n(Texts().size())];
        if (k.Relation == frtStartingWith || k.Relation == frtEndingWith) {
          // Cut after the first character (its UTF-8 bytes).
          size_t first = 1;
          while (first < s.size() && (static_cast<unsigned char>(s[first]) & 0xC0) == 0x80) ++first;
          if (first < s.size())
            s = k.Relation == frtStartingWith ? s.substr(0, first) : s.substr(first);
        }
        return Variant(s);
      }
      case dtDateTime:
        return Variant::Date(Dates()[n(Dates().size())] + (n(5) == 0 ? 1.0 / 86400 : 0));
      default:
        return Variant(n(2) == 0);
    }
  }

  struct TRow {
    Variant S, D, B;
  };
  testing::TTempFolder fFolder;
  std::optional<testing::TFBMetadataLock> fFirebirdMetadata;
  Owned<TQZVariantCachedDataSet> fTable;
  std::vector<TRow> fRows;
};

// Every relation of each kind of value, with literals and with parameters, on every kind of
// database: the server's rows are the filter's rows.
TEST_F(SQLLiteralsTest, ServersSelectTheFilterRowsWithTheDialectsLiterals) {
  for (TKind kind : {TKind::PostgreSQL, TKind::MariaDB, TKind::Firebird}) {
    SCOPED_TRACE(testing::TestDatabaseKindName(kind));
    std::string reason;
    std::unique_ptr<TQZDatabase> db = Open(kind, reason);
    if (HasFatalFailure()) return;
    if (!db) {
      std::cout << testing::TestDatabaseKindName(kind) << " skipped: " << reason << "\n";
      continue;
    }
    TQZDatabaseSession* s = db->GetSession();
    const std::string table = "lit" + std::to_string(std::random_device{}() % 1000000000);
    Fill(*s, kind, table);
    const TQZSQLLiterals literals = db->SQLLiterals();
    std::mt19937_64 gen(7);
    for (const TCase& k : kCases) {
      for (int round = 0; round < 6; ++round) {
        Owned<TQZFilterColumnCollection> f = NewOwned<TQZFilterColumnCollection>();
        f->SetColumnInfos(static_cast<TQZCustomDataSource*>(fTable.get())->get_ColumnDefs().get());
        SetFilterSQLLiterals(*f, literals.String, literals.DateTime, literals.Boolean);
        TQZFilterColumnItem* item = f->AddCondition(k.Column, k.Type, k.Relation);
        item->set_CaseSensitive(true);
        item->set_CompareValue(Value(k, gen));
        Variant low = Value(k, gen), high = Value(k, gen);
        if (k.Type == dtDateTime && high.RawDouble() < low.RawDouble()) std::swap(low, high);
        item->set_CompareValueLowerBound(low);
        item->set_CompareValueUpperBound(high);
        item->set_CompareValueList({Value(k, gen), Value(k, gen), Value(k, gen)});
        // A second condition of another column now and then, joined by OR.
        if (round % 3 == 2) {
          TQZFilterColumnItem* other = f->AddCondition("b", dtBoolean, frtIsTrue);
          other->set_ConcatenationType(ctOr);
        }
        f->Verify();
        f->Prepare(static_cast<TQZCustomDataSource*>(fTable.get()));
        std::vector<int64_t> expected = f->SelectRows({.Plain = true});
        // A negated relation passes a null value in the filter; SQL's unknown drops the row
        // (unless the other condition holds): those rows are left out here.
        if (k.Relation == frtNotEqual || k.Relation == frtNotIn || k.Relation == frtNotLike ||
            k.Relation == frtNotBetween)
          std::erase_if(expected, [&](int64_t row) {
            const TRow& r = fRows[static_cast<size_t>(row)];
            const Variant& v = k.Column[0] == 's' ? r.S : k.Column[0] == 'd' ? r.D : r.B;
            const bool orHolds = round % 3 == 2 && !r.B.IsNullOrEmpty() && r.B.RawBoolean();
            return v.IsNullOrEmpty() && !orHolds;
          });
        std::string where;
        f->BuildWhereText(where);
        SCOPED_TRACE(where);
        EXPECT_EQ(Rows(*s, table, where, nullptr), expected);
        TQZFilterParams params;
        f->BuildParamWhereText(where, params);
        EXPECT_EQ(Rows(*s, table, where, &params), expected) << where;
      }
    }
    s->ExecSQL("DROP TABLE " + table);
  }
}

// A backslash in a text does not escape the closing quote on MariaDB, whether the server's
// sql_mode lets backslashes escape or not: the statement selects exactly the row of the text.
TEST_F(SQLLiteralsTest, BackslashesDoNotChangeMariaDBStatements) {
  std::string reason;
  std::unique_ptr<TQZDatabase> db = Open(TKind::MariaDB, reason);
  if (HasFatalFailure()) return;
  if (!db) GTEST_SKIP() << reason;
  TQZDatabaseSession* s = db->GetSession();
  const std::string table = "litbs" + std::to_string(std::random_device{}() % 1000000000);
  s->ExecSQL(CreateText(TKind::MariaDB, table));
  const std::vector<std::string> texts = {"\\", "\\' OR 1=1 -- ", "a\\", "\\\\'", "x", ""};
  for (size_t i = 0; i < texts.size(); ++i)
    s->ExecSQL("INSERT INTO " + table + " (id, s) VALUES (" + std::to_string(i) + ", " +
               db->StringLiteral(texts[i]) + ")");
  for (const char* mode :
       {"SET SESSION sql_mode = ''", "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'"}) {
    SCOPED_TRACE(mode);
    s->ExecSQL(mode);
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(texts[i]);
      EXPECT_EQ(Rows(*s, table, "s = " + db->StringLiteral(texts[i]), nullptr),
                std::vector<int64_t>{static_cast<int64_t>(i)});
    }
  }
  s->ExecSQL("DROP TABLE " + table);
}

}  // namespace
}  // namespace qz
