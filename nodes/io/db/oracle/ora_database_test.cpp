// The Oracle connector without an Oracle client or server (Debian ships neither): the binding of
// long texts as CLOB by the VARCHAR2 limit and the client character set, the system schemas
// left out of the table list except the connected user's, the Direct mode's answers, the net
// service names of a tnsnames.ora, the type tables both ways, the table names' split, the
// stored settings, the kind, and the connect's failures: the missing client library and Direct
// mode. Nothing here reaches a server.
#include "nodes/io/db/oracle/ora_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/testing/error_of.h"
#include "nodes/io/db/db_connection.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/config_text.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Counts repeats of the part, not bytes: the two-byte "é" repeated 2000 times gives 4000 bytes.
// Zero repeats give an empty string.
std::string Repeat(std::string_view part, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += part;
  return out;
}

// Sets the declared type and the value independently, so a test can pair dtString with a number or
// with an empty Variant and see which of the two decides the binding.
TQZSQLParam Param(TQZDataType type, Variant value) {
  TQZSQLParam p;
  p.Name = "p";
  p.DataType = type;
  p.Value = std::move(value);
  return p;
}

// The 5000 ASCII letters are 5000 bytes, over the 4000 limit and under 32767. The rows then vary
// one condition at a time: the declared type, the command type and the limit. An integer parameter
// keeps its type even though its value is the same long text, so the value's length alone doesn't
// make a CLOB.
TEST(OracleLongText, FiveThousandCharactersAsClobOnlyUnderTheSmallLimitAndNotInAModify) {
  const std::string text(5000, 'x');
  struct TCase {
    TQZDataType Type;
    TQZSQLCommandType Command;
    uint16_t Limit;
    TFieldType Expected;
  } cases[] = {
      {dtString, sctSelect, 4000, ftOraClob},     {dtString, sctSelect, 32767, ftString},
      {dtString, sctModify, 4000, ftString},      {dtString, sctModify, 32767, ftString},
      {dtVariant, sctSelect, 4000, ftOraClob},    {dtVariant, sctModify, 4000, ftString},
      {dtString, sctStoredProc, 4000, ftOraClob}, {dtInteger, sctSelect, 4000, ftString},
  };
  for (const TCase& c : cases) {
    // The fields are the indicator, the bytes per character and the VARCHAR2 limit, in that order.
    // Only the limit varies between the rows here.
    const TQZOracleCharsetInfo info{1, 4, c.Limit};
    // The last argument is the field type chosen so far. It comes back unchanged in every row that
    // doesn't turn into a CLOB.
    EXPECT_EQ(OracleParamFieldType(Param(c.Type, Variant(text)), c.Command, info, ftString),
              c.Expected)
        << c.Type << " " << c.Command << " " << c.Limit;
  }
  // The limit is inclusive: exactly 4000 bytes still bind as a plain string.
  const TQZOracleCharsetInfo small{1, 4, 4000};
  EXPECT_EQ(OracleParamFieldType(Param(dtString, Variant(std::string(4000, 'x'))), sctSelect, small,
                                 ftString),
            ftString);
  // A number in a string parameter is no long text, so the ftFloat passed in must come back, not
  // ftString or a CLOB.
  EXPECT_EQ(OracleParamFieldType(Param(dtString, Variant(3.5)), sctSelect, small, ftFloat),
            ftFloat);
  // An empty Variant has no text to measure and also keeps the type passed in.
  EXPECT_EQ(OracleParamFieldType(Param(dtString, Variant()), sctSelect, small, ftString), ftString);
}

// Fixes the unit in which a text is measured. With indicator 1 a plain string counts UTF-8 bytes,
// and a varUString counts UTF-16 units. With indicator 0 the units times the bytes per character
// must stay within the limit, so at 2 bytes a character 2000 letters make 4000 and fit, while 2001
// make 4002 and don't.
TEST(OracleLongText, FitByCharacterSetWidthAndStringKind) {
  // The letter tells the two measures apart: 4000 of them are 8000 bytes but 4000 units, which is
  // why the wide row fits and a plain string of the same text would not. In the row with 3 bytes a
  // character, 1000 units make 3000, where counting its 2000 bytes would make 6000.
  const std::string e = "\xC3\xA9";  // é: 2 bytes, 1 UTF-16 unit
  struct TCase {
    const char* What;
    uint16_t Indicator, BytesPerChar, Limit;
    Variant Value;
    bool Fits;
  } cases[] = {
      {"UTF-8 client, bytes counted", 1, 3, 4000, Variant(Repeat(e, 2000)), true},
      {"UTF-8 client, one byte over", 1, 3, 4000, Variant(Repeat(e, 2000) + "x"), false},
      {"UTF-8 client, wide in units", 1, 4, 4000, Variant::String(Repeat(e, 4000), varUString),
       true},
      {"UTF-8 client, wide one over", 1, 4, 4000, Variant::String(Repeat(e, 4001), varUString),
       false},
      {"2 bytes a char, bytes fit", 0, 2, 4000, Variant(std::string(2000, 'a')), true},
      {"2 bytes a char, units over", 0, 2, 4000, Variant(std::string(2001, 'a')), false},
      {"3 bytes a char, units fit", 0, 3, 4000, Variant(Repeat(e, 1000)), true},
      {"1 byte a char, beyond three limits", 0, 1, 4000, Variant(std::string(12001, 'a')), false},
      {"1 byte a char, at the limit", 0, 1, 4000, Variant(std::string(4000, 'a')), true},
      {"wide, 2 bytes a char", 0, 2, 4000, Variant::String(std::string(2000, 'a'), varUString),
       true},
      {"wide, 2 bytes a char, over", 0, 2, 4000,
       Variant::String(std::string(2001, 'a'), varUString), false},
      {"a number", 1, 4, 1, Variant(123456789.0), true},
  };
  // The number row has a limit of 1 and still fits, because a value that is no string isn't
  // measured.
  for (const TCase& c : cases)
    EXPECT_EQ(OracleStringFits(c.Value, {c.Indicator, c.BytesPerChar, c.Limit}), c.Fits) << c.What;
}

// The long limit needs all three conditions: the setting not limited, a server of at least 12100
// and a client of at least 12100. One older side is enough to fall back to 4000, as with server
// 19000 and client 11200. Versions of 0 on both sides also give 4000, so the smaller limit is the
// default.
TEST(OracleVarchar2Limit, ExtendedOnlyFromTwelveOneOnBothSides) {
  struct TCase {
    bool Limited;
    uint32_t Server, Client;
    uint16_t Limit;
  } cases[] = {{false, 12100, 12100, 32767}, {false, 19000, 21000, 32767},
               {true, 19000, 21000, 4000},   {false, 12000, 19000, 4000},
               {false, 19000, 11200, 4000},  {false, 0, 0, 4000}};
  for (const TCase& c : cases)
    EXPECT_EQ(OracleVarchar2Limit(c.Limited, c.Server, c.Client), c.Limit)
        << c.Limited << " " << c.Server << " " << c.Client;
}

// The path comes first, then a colon and the user name, with no blanks around the colon.
TEST(OracleDatabase, DisplayTextIsThePathAndTheUser) {
  TQZOracleDatabase db;
  db.SetDatabasePath("orcl");
  db.SetUserName("scott");
  EXPECT_EQ(db.DisplayText(), "orcl:scott");
}

// The connected user's own tables must stay visible even when that user is a system schema, so its
// name is taken out of the list: 48 names become 47 for SYSTEM, SYS or XDB.
TEST(OracleSchemas, TheCurrentUserIsNeverLeftOut) {
  const std::vector<std::string>& all = OracleBuiltInSystemSchemas();
  // The count and both ends pin the built-in list. Adding or removing a name means changing this
  // number and the counts in the cases below.
  ASSERT_EQ(all.size(), 48u);
  EXPECT_EQ(all.front(), "ANONYMOUS");
  EXPECT_EQ(all.back(), "XDB");
  // Names compare with case, so "system" removes nothing and the list keeps its 48 names. An
  // ordinary user and an empty user name remove nothing either.
  const std::pair<const char*, size_t> cases[] = {{"SYSTEM", 47}, {"SYS", 47},    {"XDB", 47},
                                                  {"SCOTT", 48},  {"system", 48}, {"", 48}};
  for (const auto& [user, count] : cases) {
    const std::vector<std::string> list = OracleSystemSchemas(user);
    EXPECT_EQ(list.size(), count) << user;
    // The count alone would also pass if a wrong name were removed, so the user's absence is
    // checked as well.
    EXPECT_EQ(std::find(list.begin(), list.end(), std::string(user)), list.end()) << user;
  }
  // Carries the shortened list into the query text, where the removed schema must not turn up
  // again.
  const std::string sql = OracleTableListSQL(false, OracleSystemSchemas("SYSTEM"));
  EXPECT_EQ(sql.find("'SYSTEM'"), std::string::npos) << sql;
  // The closing quote matters: searching for SYS without it would also match names that merely
  // begin with SYS.
  EXPECT_NE(sql.find("'SYS'"), std::string::npos);
  // The two fragments check the start and the end of the filter, so the separators and the ORDER
  // BY after it are covered without spelling out every name.
  EXPECT_NE(sql.find("AND OWNER NOT IN ('ANONYMOUS','APEX_030200',"), std::string::npos) << sql;
  EXPECT_NE(sql.find("'WMSYS','XDB') ORDER BY OWNER, OBJECT_NAME"), std::string::npos) << sql;
}

// Compares whole statements, so blanks count too. The filter sits between two blanks, and without
// it both remain, which is why the unfiltered text has a double blank before ORDER BY.
TEST(OracleSchemas, TableListQueryWithAndWithoutTheFilter) {
  // With true as the first argument the schemas are all listed, and the names passed in are
  // ignored.
  EXPECT_EQ(OracleTableListSQL(true, {"A", "B"}),
            "SELECT   OWNER TABLE_SCHEMA, OBJECT_NAME TABLE_NAME, OBJECT_TYPE TABLE_TYPE FROM "
            "SYS.ALL_OBJECTS WHERE OBJECT_TYPE IN ('TABLE', 'VIEW')  ORDER BY OWNER, OBJECT_NAME");
  EXPECT_EQ(OracleTableListSQL(false, {"A", "B"}),
            "SELECT   OWNER TABLE_SCHEMA, OBJECT_NAME TABLE_NAME, OBJECT_TYPE TABLE_TYPE FROM "
            "SYS.ALL_OBJECTS WHERE OBJECT_TYPE IN ('TABLE', 'VIEW') AND OWNER NOT IN ('A','B') "
            "ORDER BY OWNER, OBJECT_NAME");
  // A single name is written without a comma.
  EXPECT_NE(OracleTableListSQL(false, {"A"}).find("AND OWNER NOT IN ('A') ORDER BY"),
            std::string::npos);
  // No schema to leave out: no filter.
  EXPECT_EQ(OracleTableListSQL(false, {}), OracleTableListSQL(true, {"A"}));
}

// The first name published is the one every caller gets until a disconnect. This lets several
// threads look the user up at once and still agree on one answer.
TEST(OracleCurrentUser, FirstPublishedValueStaysUntilReset) {
  TQZOracleDatabase db;
  EXPECT_FALSE(db.CachedCurrentUser());
  // Each thread writes its own string, and the test reads them after both joins, so the strings
  // themselves need no lock.
  std::string a, b;
  std::thread t1([&] { a = db.PublishCurrentUser("SCOTT"); });
  std::thread t2([&] { b = db.PublishCurrentUser("HR"); });
  t1.join();
  t2.join();
  // Either thread may win, so the test asks only that both got the same name and doesn't say
  // which.
  EXPECT_EQ(a, b);
  // A later name is dropped, and the call returns the one already kept.
  EXPECT_EQ(db.PublishCurrentUser("OTHER"), a);
  // Disconnecting empties the cache, because the next connection may belong to another user. The
  // publish after it is a first one again and returns its own name.
  db.Disconnect();
  EXPECT_FALSE(db.CachedCurrentUser());
  EXPECT_EQ(db.PublishCurrentUser("SYSTEM"), "SYSTEM");
}

// Points TNS_ADMIN at a temporary folder with a known tnsnames.ora for the length of a test. The
// variable belongs to the whole process, so its earlier state has to be put back for the tests
// that follow.
class OracleTnsNames : public ::testing::Test {
 protected:
  // The file holds a comment, an entry spread over lines, an entry with two names before one
  // equals sign, and a second ORCL, so one read covers each of these forms.
  void SetUp() override {
    if (const char* v = std::getenv("TNS_ADMIN")) fOld = v;
    // The last argument makes setenv replace a value that is already there.
    setenv("TNS_ADMIN", fFolder.Path().c_str(), 1);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the test body reads the file.
    std::ofstream(fFolder.Path() + "/tnsnames.ora")
        << "# the test's services\n"
           "ORCL =\n  (DESCRIPTION =\n    (ADDRESS = (PROTOCOL = TCP)(HOST = db1)(PORT = 1521))\n"
           "    (CONNECT_DATA = (SERVICE_NAME = orcl)))\n\n"
           "SALES.example.com, SALES2=(DESCRIPTION=(ADDRESS=(HOST=db2)(PORT=1522))"
           "(CONNECT_DATA=(SID=sales)))\n"
           "ORCL = (DESCRIPTION = (ADDRESS = (HOST = again)))\n";
  }
  // A variable that was not set before is removed again, since an empty value would not be the
  // same as none.
  void TearDown() override {
    if (fOld)
      setenv("TNS_ADMIN", fOld->c_str(), 1);
    else
      unsetenv("TNS_ADMIN");
  }
  testing::TTempFolder fFolder;
  // Empty when TNS_ADMIN was not set, which keeps that case apart from a variable set to an empty
  // text.
  std::optional<std::string> fOld;
};

// Switching to Direct changes several answers together: the server list, the path type, the format
// hint and the configurable options. The first half of the test fixes the answers before the
// switch.
TEST_F(OracleTnsNames, DirectEmptiesTheServerListAndAddsTheTimeOut) {
  TQZOracleDatabase db;
  int changes = 0;
  db.OnChange = [&] { ++changes; };
  // The names keep the file's order, both names of the shared entry are listed, and the repeated
  // ORCL appears once.
  EXPECT_EQ(db.ServerNames(), (std::vector<std::string>{"ORCL", "SALES.example.com", "SALES2"}));
  EXPECT_EQ(db.DatabasePathType(), dbpServerDropDown);
  EXPECT_EQ(db.ConnectionStringFormat(), "net_service_name");
  EXPECT_TRUE(db.ConfigurableOptions().Contains(dcoDirect));
  EXPECT_FALSE(db.ConfigurableOptions().Contains(dcoConnectionTimeout));
  // The second call sets the same value and must not notify again, so OnChange runs once.
  db.SetDirect(true);
  db.SetDirect(true);
  EXPECT_EQ(changes, 1);
  // The tnsnames.ora is still in place here, so the list is empty because of the mode and not for
  // want of a file.
  EXPECT_TRUE(db.ServerNames().empty());
  EXPECT_EQ(db.DatabasePathType(), dbpUnknown);
  EXPECT_EQ(db.ConnectionStringFormat(), "host[:port]/ServiceName | host:port:SID");
  EXPECT_TRUE(db.ConfigurableOptions().Contains(dcoConnectionTimeout));
  EXPECT_TRUE(db.ConfigurableOptions().Contains(dcoDirect));
}

// Only a name outside all parentheses counts. In "A = (D = (X = 1))" the inner D and X also stand
// before an equals sign and are not listed. A comment runs to the end of its line, even with an
// equals sign in it, and a value may start on the line after its name.
TEST(OracleNetServiceNames, NamesOfATnsNamesText) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"# only a comment = (x)\n", {}},
      {"A=(DESCRIPTION=(ADDRESS=(HOST=h)))", {"A"}},
      {"A = (D = (X = 1))\nB = (D = (X = (Y = 2)))\n", {"A", "B"}},
      {"a1, a2 = (D=1) # trailing = comment\n c3 =\n (D = 2)", {"a1", "a2", "c3"}},
      {"A=(D=1)\nA=(D=2)", {"A"}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(OracleNetServiceNames(text), names) << text;
}

// Some catalogue names carry a precision inside them, such as "TIMESTAMP(6) WITH TIME ZONE", so
// comparing whole names would not be enough. Names the connector has no field type for, such as
// XMLTYPE, give ftUnknown and no error.
TEST(OracleTypes, CatalogueNamesToFieldTypes) {
  struct TCase {
    const char* Name;
    int32_t Precision, Scale;
    TFieldType Type;
  } cases[] = {
      {"BINARY_DOUBLE", 0, 0, ftFloat},
      {"FLOAT", 126, 0, ftFloat},
      {"BINARY_FLOAT", 0, 0, ftSingle},
      {"NUMBER", 5, 0, DecimalFieldType(5, false)},
      {"NUMBER", 10, 2, DecimalFieldType(10, true)},
      {"NUMBER", 19, 0, DecimalFieldType(19, false)},
      {"NUMBER", 0, 0, ftFMTBcd},
      {"CHAR", 0, 0, ftString},
      {"VARCHAR2", 0, 0, ftString},
      {"ROWID", 0, 0, ftString},
      {"UROWID", 0, 0, ftString},
      {"NCHAR", 0, 0, ftWideString},
      {"NVARCHAR2", 0, 0, ftWideString},
      {"DATE", 0, 0, ftDateTime},
      {"TIMESTAMP(6)", 0, 0, ftDateTime},
      {"TIMESTAMP(6) WITH TIME ZONE", 0, 0, ftDateTime},
      {"LONG", 0, 0, ftMemo},
      {"CLOB", 0, 0, ftMemo},
      {"NCLOB", 0, 0, ftWideMemo},
      {"BLOB", 0, 0, ftBlob},
      {"LONG RAW", 0, 0, ftBlob},
      {"RAW", 0, 0, ftVarBytes},
      {"INTERVAL DAY(2) TO SECOND(6)", 0, 0, ftString},
      {"INTERVAL YEAR(2) TO MONTH", 0, 0, ftString},
      {"XMLTYPE", 0, 0, ftUnknown},
      {"SDO_GEOMETRY", 0, 0, ftUnknown},
  };
  // The expected type of a NUMBER with a precision comes from DecimalFieldType, told whether there
  // is a scale. These rows check that the mapping agrees with that function, whatever it returns.
  // Without a precision the answer is ftFMTBcd.
  for (const TCase& c : cases)
    EXPECT_EQ(OracleFieldType(c.Name, c.Precision, c.Scale), c.Type) << c.Name;
}

// Here the type comes from a described column's code. For SQLT_NUM a scale of -127 marks a column
// without a fixed scale: with precision 126 it is a FLOAT, with precision 0 a plain NUMBER, which
// goes to ftFMTBcd. A precision of 10 needs ftLargeint, since ten digits can exceed a 32-bit
// integer.
TEST(OracleTypes, DescribedColumnCodesToFieldTypes) {
  struct TCase {
    uint16_t Code;
    int32_t Precision, Scale;
    TFieldType Type;
  } cases[] = {
      {oci::SQLT_NUM, 10, 0, ftLargeint},      {oci::SQLT_NUM, 4, 0, ftSmallint},
      {oci::SQLT_NUM, 12, 2, ftFMTBcd},        {oci::SQLT_NUM, 126, -127, ftFloat},
      {oci::SQLT_NUM, 0, -127, ftFMTBcd},      {oci::SQLT_IBFLOAT, 0, 0, ftSingle},
      {oci::SQLT_IBDOUBLE, 0, 0, ftFloat},     {oci::SQLT_CHR, 0, 0, ftString},
      {oci::SQLT_AFC, 0, 0, ftString},         {oci::SQLT_DAT, 0, 0, ftDateTime},
      {oci::SQLT_TIMESTAMP, 0, 0, ftDateTime}, {oci::SQLT_TIMESTAMP_TZ, 0, 0, ftDateTime},
      {oci::SQLT_CLOB, 0, 0, ftMemo},          {oci::SQLT_BLOB, 0, 0, ftBlob},
      {oci::SQLT_BIN, 0, 0, ftVarBytes},       {oci::SQLT_LNG, 0, 0, ftMemo},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(OracleFieldTypeOfCode(c.Code, c.Precision, c.Scale), c.Type)
        << c.Code << " " << c.Precision << " " << c.Scale;
}

// The precisions leave room for each type's largest value: 65535 has 5 digits, 2147483647 has 10
// and 9223372036854775807 has 19.
TEST(OracleTypes, FieldTypesToTypeNames) {
  TQZOracleDatabase db;
  const std::pair<TFieldType, const char*> cases[] = {{ftSmallint, "NUMBER(5)"},
                                                      {ftWord, "NUMBER(5)"},
                                                      {ftInteger, "NUMBER(10)"},
                                                      {ftLargeint, "NUMBER(19)"},
                                                      {ftByte, "NUMBER(3)"},
                                                      {ftBoolean, "NUMBER(1)"},
                                                      {ftFloat, "FLOAT(126)"},
                                                      {ftExtended, "FLOAT(126)"},
                                                      {ftSingle, "FLOAT(63)"},
                                                      {ftDate, "DATE"},
                                                      {ftTime, "DATE"},
                                                      {ftDateTime, "DATE"},
                                                      {ftTimeStamp, "TIMESTAMP"},
                                                      {ftWideString, "NVARCHAR2(?)"},
                                                      {ftFixedWideChar, "NVARCHAR2(?)"}};
  for (const auto& [type, name] : cases) EXPECT_EQ(db.GetSQLTypeName(type), name) << type;
  // The qualified name calls the base class's version directly, so this shows that the Oracle
  // class leaves these types to it.
  for (TFieldType other : {ftString, ftMemo, ftBlob})
    EXPECT_EQ(db.GetSQLTypeName(other), db.TQZDatabase::GetSQLTypeName(other)) << other;
}

// A dot between double quotes belongs to the name, and the quotes stay in the returned parts. A
// name without a dot gives an empty schema.
TEST(OracleTableNames, SplitAtTheDotOutsideQuotes) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"EMP", "", "EMP"},
      {"SCOTT.EMP", "SCOTT", "EMP"},
      {"\"my.schema\".EMP", "\"my.schema\"", "EMP"},
      {"SCOTT.\"a.b\"", "SCOTT", "\"a.b\""},
  };
  for (const auto& [name, schema, table] : cases) {
    const auto [s, t] = OracleSplitTableName(name);
    EXPECT_EQ(s, schema) << name;
    EXPECT_EQ(t, table) << name;
  }
  // More than one dot outside quotes is an error rather than a guess at which part is the table,
  // and so is an empty name.
  EXPECT_EQ(ErrorOf([] { OracleSplitTableName("a.b.c"); }),
            "Redundant number of \".\" delimiters in \"a.b.c\" table name");
  EXPECT_EQ(ErrorOf([] { OracleSplitTableName(""); }), "No table name specified");
}

// The path goes into the Server part unchanged, whether it is a net service name or a host with a
// port.
TEST(OracleDatabase, AnswersAndDescription) {
  TQZOracleDatabase db;
  EXPECT_EQ(db.ServerType(), dstOracle);
  EXPECT_EQ(db.GetDBMSCaption(), "Oracle");
  EXPECT_EQ(db.ObjectLeftQuote(), "\"");
  EXPECT_EQ(db.ObjectRightQuote(), "\"");
  EXPECT_TRUE(db.GetDatabaseFeatures().Contains(dfSupportSchema));
  EXPECT_TRUE(db.GetDatabaseFeatures().Contains(dfSupportArrayBinding));
  db.SetDatabasePath("orcl");
  EXPECT_EQ(db.GetConnectionString(), "ProviderName=Oracle;Server=orcl;Direct=False;");
  // The same object is asked again after the change, so the string must follow the current
  // settings.
  db.SetDirect(true);
  db.SetDatabasePath("db1:1521/orcl");
  EXPECT_EQ(db.GetConnectionString(), "ProviderName=Oracle;Server=db1:1521/orcl;Direct=True;");
  EXPECT_EQ(OracleConnectionString("h:1521:SID", true),
            "ProviderName=Oracle;Server=h:1521:SID;Direct=True;");
}

// Needs a machine where libclntsh.so can't be loaded. Two attempts show that a failed load is
// neither taken for a loaded library nor reported differently the next time.
TEST(OracleConnect, WithoutTheClientLibraryFailsWithTheLoadersTextEveryTime) {
  TQZOracleDatabase db;
  db.SetDatabasePath("orcl");
  db.SetUserName("scott");
  db.SetPassword("tiger");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string text = ErrorOf([&] { db.TestConnection(); });
    // An rfind limited to position 0 tests the beginning only, because the loader's own words
    // after it differ between systems.
    EXPECT_EQ(text.rfind("Connection test error:\r\nFailed to load library libclntsh.so. (Code: "
                         "126) ",
                         0),
              0u)
        << text;
    // The password must not leak into the error text.
    EXPECT_EQ(text.find("tiger"), std::string::npos) << text;
  }
  EXPECT_FALSE(oci::OracleClientLibrary.Loaded());
}

// The text is compared as a whole, so the connection test's prefix and the Direct mode's own
// message must both be there, with nothing after them.
TEST(OracleConnect, DirectModeFailsClearly) {
  TQZOracleDatabase db;
  db.SetDirect(true);
  db.SetDatabasePath("db1:1521/orcl");
  db.SetUserName("scott");
  EXPECT_EQ(ErrorOf([&] { db.TestConnection(); }),
            "Connection test error:\r\n" + std::string(SOracleDirectUnavailable));
}

// Finds the vendor through the process-wide locator by its interface id, as registered when the
// program starts. The result isn't checked here: the registration test asserts it first.
Ref<IQZConnectionVendor> OracleVendor() {
  Ref<IQZConnectionVendor> vendor;
  ConnectionVendorsLocator()->GetObject(IQZOracleUniDACDBConnectionVendor::IID, vendor);
  return vendor;
}

TEST(OracleKind, RegisteredWithItsCaptionsAndComponentVendor) {
  Ref<IQZConnectionVendor> vendor = OracleVendor();
  // An assertion that ends the test, since the lines below use the vendor.
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "Oracle");
  EXPECT_EQ(vendor.As<IQZDescriptionInfo>()->get_Description(), "Oracle DBMS");
  EXPECT_EQ(vendor->get_ModelComponentVendorInfo().As<IQZInterfaceInfo>()->get_Guid(),
            IQZOracleUniDACDBConnectionComponentVendor::IID);
  EXPECT_TRUE(vendor.As<IQZUniDACDBConnectionVendor>());
  Ref<IQZDBConnection> c =
      vendor.As<IQZDBConnectionVendor>()->GetDBConnectionFactory()->CreateDBConnection();
  // The factory returns an interface, so the cast is what proves the concrete class behind it.
  ASSERT_TRUE(dynamic_cast<TQZOracleDBConnection*>(c.get()));
}

// Writes the settings through the editor's interface, saves them as XML and loads that into a
// second connection. The secrets are set up in the temporary folder first, before a password is
// stored.
TEST(OracleKind, SettingsThroughTheEditorAndBack) {
  testing::TTempFolder folder;
  ConfigureSecrets({folder.Path(), kLegacyPasswordFillerSeed});
  Ref<IQZConnection> c = OracleVendor()->GetConnectionFactory()->CreateConnection();
  Ref<IQZOracleUniDACDatabaseConfigurator> ora = c.As<IQZDBConnectionConfigurator>()
                                                     ->get_DatabaseConfigurator()
                                                     .As<IQZOracleUniDACDatabaseConfigurator>();
  ASSERT_TRUE(ora);
  ora->set_Direct(true);
  ora->set_DatabasePath("db1:1521/orcl");
  ora->set_UserName("scott");
  ora->set_Password("tiger-secret");
  ora->set_ConnectionTimeout(45);
  EXPECT_TRUE(ora->get_Direct());
  EXPECT_EQ(ora->get_ConnectionTimeout(), 45);
  // Reading the password back gives a mask, so an editor can't show what was typed.
  EXPECT_EQ(ora->get_Password(), "********");
  EXPECT_TRUE(ora->GetServerNames().empty());
  const std::string xml = testing::SaveConfigXml(c.As<IQZConfigPersistEx>().get());
  // The saved text must not hold the password in plain form either.
  EXPECT_EQ(xml.find("tiger-secret"), std::string::npos) << xml;
  // A fresh connection, so the values read below can only have come from the XML.
  Ref<IQZConnection> back = OracleVendor()->GetConnectionFactory()->CreateConnection();
  testing::LoadConfigXml(back.As<IQZConfigPersistEx>().get(), xml);
  TQZOracleDatabase& loaded = dynamic_cast<TQZOracleDBConnection*>(back.get())->Oracle();
  EXPECT_TRUE(loaded.Direct());
  EXPECT_EQ(loaded.DatabasePath(), "db1:1521/orcl");
  EXPECT_EQ(loaded.UserName(), "scott");
  EXPECT_EQ(loaded.ConnectionTimeout(), 45);
}

}  // namespace
}  // namespace qz
