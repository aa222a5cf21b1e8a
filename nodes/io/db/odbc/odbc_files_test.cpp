// The Access and Excel connectors: the driver each file takes (looked up or not, once per
// process), their errors, the Access dialect and its type names.
#include "nodes/io/db/odbc/odbc_files.h"

#include <gtest/gtest.h>

#include "core/testing/error_of.h"
#include "nodes/io/db/odbc/odbc_strings.h"
#include "nodes/io/db/testing/odbc_scratch.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Installed drivers as a test gives them; counts the lookups.
class ODBCFilesTest : public ::testing::Test {
 protected:
  // Forgets the driver choice kept for the process, then puts in a lookup that reads fInstalled
  // when it is called, so a test may fill fInstalled after this has run.
  void SetUp() override {
    ResetODBCFileDrivers();
    SetODBCFileDriverLookup([this](const std::vector<std::string>& candidates) {
      ++fLookups;
      return FindODBCDriverIn(fInstalled, candidates);
    });
  }
  // The lookup captures this fixture, so it has to go before the fixture does; the reset drops
  // choices made from the test's driver list.
  void TearDown() override {
    SetODBCFileDriverLookup(nullptr);
    ResetODBCFileDrivers();
  }
  template <class D>
  void Resolve(D& db) {
    // Stands for the host's path resolution: "db.mdb" becomes "/pkg/db.mdb", while a path starting
    // with "/" stays as it is.
    db.Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
      absolute = path.starts_with("/") ? std::string(path) : "/pkg/" + std::string(path);
      return true;
    };
  }
  std::vector<std::string> fInstalled;
  int fLookups = 0;
};

TEST_F(ODBCFilesTest, AccessDriverVersionByFileAndInstalledDrivers) {
  // Version 2 goes with kAccessDriverAccdb, version 1 with the other two drivers. The first two
  // rows differ in the case of the extension: only the lower-case ".accdb" takes its driver
  // without a lookup, so ".ACCDB" ends up with the older driver, the one installed.
  const struct {
    const char* Name;
    std::vector<std::string> Installed;
    std::string Path;
    uint8_t Version;
    std::string Driver;
    int Lookups;
  } cases[] = {
      {".accdb never looks", {}, "db.accdb", 2, kAccessDriverAccdb, 0},
      {".ACCDB looks", {kAccessDriverMdb}, "db.ACCDB", 1, kAccessDriverMdb, 1},
      {".mdb with both takes the newer",
       {kAccessDriverMdb, kAccessDriverAccdb},
       "db.mdb",
       2,
       kAccessDriverAccdb,
       1},
      {".mdb with the older only", {kAccessDriverMdb}, "db.mdb", 1, kAccessDriverMdb, 1},
      {"MDBTools is version 1",
       {"Other", kAccessDriverMDBTools},
       "db.mdb",
       1,
       kAccessDriverMDBTools,
       1},
      {"MDBTools last in preference",
       {kAccessDriverMDBTools, kAccessDriverMdb},
       "db.mdb",
       1,
       kAccessDriverMdb,
       1},
  };
  for (const auto& c : cases) {
    // Each row starts with no remembered driver; otherwise the choice of an earlier row would
    // answer for the later ones and their lookup counts would be 0.
    ResetODBCFileDrivers();
    fInstalled = c.Installed;
    fLookups = 0;
    TQZAccessDatabase db;
    Resolve(db);
    db.SetDatabasePath(c.Path);
    // Asked for first, so that the version and name below are read after a driver has been chosen.
    const std::string target = db.ConnectionTarget();
    EXPECT_EQ(db.DriverVersion(), c.Version) << c.Name;
    EXPECT_EQ(db.DriverName(), c.Driver) << c.Name;
    EXPECT_EQ(target, "Driver={" + c.Driver + "};Dbq=/pkg/" + c.Path + ";") << c.Name;
    EXPECT_EQ(db.GetConnectionString(),
              "ProviderName=Access;Database=/pkg/" + c.Path + ";UseUnicode=True;")
        << c.Name;
    // Once per process: a second connection does not look again.
    db.ConnectionTarget();
    EXPECT_EQ(fLookups, c.Lookups) << c.Name;
  }
}

TEST_F(ODBCFilesTest, AccessWithoutADriverAndNetworkPaths) {
  TQZAccessDatabase db;
  Resolve(db);
  db.SetDatabasePath("db.mdb");
  // Asked twice because a missing driver must raise on each attempt, not just on the one that did
  // the lookup.
  EXPECT_EQ(ErrorOf([&] { db.ConnectionTarget(); }),
            "ODBC driver for connection to MS Access databases not installed");
  EXPECT_EQ(ErrorOf([&] { db.ConnectionTarget(); }),
            "ODBC driver for connection to MS Access databases not installed");
  // No driver is installed here, yet ".accdb" gets its target, as it needs no lookup. The share
  // path also comes out without "/pkg/", which the resolver above would have put before it.
  db.SetDatabasePath("\\\\share\\x.accdb");
  EXPECT_EQ(db.ConnectionTarget(),
            "Driver={" + std::string(kAccessDriverAccdb) + "};Dbq=\\\\share\\x.accdb;");
  EXPECT_EQ(db.GetConnectionString(),
            "ProviderName=Access;Database=\\\\share\\x.accdb;UseUnicode=True;");
  // A path holding the syntax's characters goes braced.
  db.SetDatabasePath("/data/a;b}.accdb");
  EXPECT_EQ(db.ConnectionTarget(),
            "Driver={" + std::string(kAccessDriverAccdb) + "};Dbq={/data/a;b}}.accdb};");
}

TEST_F(ODBCFilesTest, AccessDialect) {
  TQZAccessDatabase db;
  // Each of "[", "_" and "%" is wrapped in brackets of its own. The escape character passed in
  // leaves no trace in the result: both "\" and "!" give the bracket form.
  EXPECT_EQ(db.ReplaceLikeEscapeSymbols("a[b_c%d", '\\'), "a[[]b[_]c[%]d");
  EXPECT_EQ(db.ReplaceLikeEscapeSymbols("%_[", '!'), "[%][_][[]");
  EXPECT_EQ(db.ObjectLeftQuote(), "[");
  EXPECT_EQ(db.ObjectRightQuote(), "]");
  EXPECT_EQ(db.PrepareObjectName("my table"), "[my table]");
  // The sizes sit on the border: 255 is still VARCHAR, 256 becomes LONGTEXT, and 0, a string
  // without a size, stays VARCHAR.
  const struct {
    TQZDataType Type;
    int32_t Size;
    const char* Name;
  } cases[] = {
      {dtString, 255, "VARCHAR"},  {dtString, 256, "LONGTEXT"}, {dtString, 0, "VARCHAR"},
      {dtInteger, 0, "LONG"},      {dtFloat, 0, "DOUBLE"},      {dtBoolean, 0, "BIT"},
      {dtDateTime, 0, "DATETIME"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db.GetSQLTypeText(c.Type, c.Size), c.Name) << c.Type << " " << c.Size;
  // These take field types, where the table above takes data types; a large integer also ends up
  // as LONG.
  EXPECT_EQ(TQZAccessDatabase::AccessTypeName(ftLargeint, 0), "LONG");
  EXPECT_EQ(TQZAccessDatabase::AccessTypeName(ftAutoInc, 0), "COUNTER");
  EXPECT_EQ(TQZAccessDatabase::AccessTypeName(ftWideMemo, 0), "LONGTEXT");
  EXPECT_EQ(TQZAccessDatabase::AccessTypeName(ftGuid, 0), "GUID");
  EXPECT_EQ(db.ConfigurableOptions(),
            (TQZDatabaseConfigurableOptions{dcoPassword, dcoTransactionIsolation,
                                            dcoSupportSystemTables}));
  // Its sessions: long texts tell sdtLongText, integers go as 32 bits and long texts as long
  // texts, and a failure after a cancel request stays that failure.
  auto* access = dynamic_cast<TQZAccessSession*>(&db.MainSession());
  // An ASSERT, since it leaves the test on failure and the checks below dereference the pointer.
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->ColumnSubType(SQL_WLONGVARCHAR), TQZSQLDataSubType::sdtLongText);
  EXPECT_EQ(access->ColumnSubType(SQL_LONGVARCHAR), TQZSQLDataSubType::sdtLongText);
  EXPECT_EQ(access->ColumnSubType(SQL_NUMERIC), TQZSQLDataSubType::sdtDecimal);
  EXPECT_EQ(access->ColumnSubType(SQL_WVARCHAR), TQZSQLDataSubType::sdtNone);
  EXPECT_EQ(access->ParamSqlType(dtInteger, TQZSQLDataSubType::sdtNone), SQL_INTEGER);
  // The same data type goes two ways: the sub-type alone decides between the long and the plain
  // string type.
  EXPECT_EQ(access->ParamSqlType(dtString, TQZSQLDataSubType::sdtLongText), SQL_WLONGVARCHAR);
  EXPECT_EQ(access->ParamSqlType(dtString, TQZSQLDataSubType::sdtNone), SQL_WVARCHAR);
  EXPECT_FALSE(access->ReadsCancellationErrors());
}

TEST_F(ODBCFilesTest, ExcelDriverByExtension) {
  fInstalled = {};
  const struct {
    const char* Path;
    int Lookups;
  } fresh[] = {{"book.xlsx", 0}, {"book.xlsm", 0}, {"book.xlsb", 0}};
  // No resolver is set in this test, so the path reaches Dbq as given. fLookups is not cleared
  // between the steps, so the counts run on through the test.
  for (const auto& c : fresh) {
    TQZExcelDatabase db;
    db.SetDatabasePath(c.Path);
    EXPECT_EQ(db.ConnectionTarget(),
              "Driver={" + std::string(kExcelDriverCurrent) + "};Dbq=" + c.Path + ";ReadOnly=0")
        << c.Path;
    EXPECT_EQ(fLookups, c.Lookups) << c.Path;
  }
  // book.xls without a driver: every time.
  TQZExcelDatabase db;
  db.SetDatabasePath("book.xls");
  EXPECT_EQ(ErrorOf([&] { db.ConnectionTarget(); }), "ODBC driver for Excel files not installed");
  EXPECT_EQ(ErrorOf([&] { db.ConnectionTarget(); }), "ODBC driver for Excel files not installed");
  // Two failures but one lookup: the answer "none installed" is remembered as well.
  EXPECT_EQ(fLookups, 1);
  db.SetDatabasePath("BOOK.XLSX");  // upper case: looked up like .xls (already known: none)
  EXPECT_EQ(ErrorOf([&] { db.ConnectionTarget(); }), "ODBC driver for Excel files not installed");
  // Only the older driver.
  ResetODBCFileDrivers();
  // Takes effect only because of the reset before it; the remembered "none" would otherwise still
  // raise.
  fInstalled = {kExcelDriverOld};
  db.SetDatabasePath("book.xls");
  EXPECT_EQ(db.ConnectionTarget(),
            "Driver={" + std::string(kExcelDriverOld) + "};Dbq=book.xls;ReadOnly=0");
  EXPECT_TRUE(db.SystemTables());
  EXPECT_EQ(db.ConfigurableOptions(),
            (TQZDatabaseConfigurableOptions{dcoPooling, dcoTransactionIsolation,
                                            dcoSupportSystemTables}));
  EXPECT_FALSE(db.GetDatabaseFeatures().Contains(dfSupportCreateTable));
}

TEST_F(ODBCFilesTest, ExcelWorkbookPathIsResolvedAndBraced) {
  ODBC_REQUIRE_SCRATCH(scratch);
  TQZExcelDatabase db;
  Resolve(db);
  // ConnectionTarget ends in "ReadOnly=0", while the driver target expected here ends in
  // "ReadOnly=0;", since a rebuilt string closes each item with ";".
  db.SetDatabasePath("books/a;b.xlsx");
  // The Dbq value is found by the Excel descriptor, resolved and written back braced.
  EXPECT_EQ(db.DriverTarget(), "Driver={" + std::string(kExcelDriverCurrent) +
                                   "};Dbq={/pkg/books/a;b.xlsx};ReadOnly=0;");
}

// A plain TEST without the fixture, so no replacement lookup is set and the driver has to come
// from the driver manager's own list.
TEST(ODBCFiles, MDBToolsOfTheScratchConfigurationIsFound) {
  ODBC_REQUIRE_SCRATCH(scratch);
  ResetODBCFileDrivers();
  TQZAccessDatabase db;
  db.Context().AbsolutePath = [](std::string_view path, std::string& absolute) {
    absolute = std::string(path);
    return true;
  };
  db.SetDatabasePath("/data/x.mdb");
  EXPECT_EQ(db.ConnectionTarget(), "Driver={MDBTools};Dbq=/data/x.mdb;");
  EXPECT_EQ(db.DriverVersion(), 1);
  // Keeps the driver found here from answering for tests that run later in the same process.
  ResetODBCFileDrivers();
}

}  // namespace
}  // namespace qz
