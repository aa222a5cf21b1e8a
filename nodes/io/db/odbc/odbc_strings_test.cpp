// ODBC connection strings: parsing (braces, blanks, repeated keys), the driver descriptors'
// order and roles, the file value's replacement and the choice among installed drivers.
#include "nodes/io/db/odbc/odbc_strings.h"

#include <gtest/gtest.h>

#include "core/text/regex.h"

namespace qz {
namespace {

// One connection string and the whole text expected after rebuilding it. Rows fill the fields by
// position, so their order here must match the rows.
struct TParseCase {
  const char* Name;
  std::string Text;
  std::string Rebuilt;
};

// Each kept item is written back with a closing semicolon. Inside braces ; and = are plain text
// and }} stands for one }, so {a;b}}c} is a single value. A repeated key takes the first one's
// place with the later spelling and value: A=1;B=2;a=3 gives a=3;B=2; with B still second.
TEST(ODBCStringBuilder, ParsesAndRebuildsItems) {
  const TParseCase cases[] = {
      {"plain", "Driver=X;Database=a.db", "Driver=X;Database=a.db;"},
      {"braced value with ; and }}", "Driver=X;PWD={a;b}}c};UID=u", "Driver=X;PWD={a;b}}c};UID=u;"},
      {"braced value holding =", "Driver=X;PWD={k=v};", "Driver=X;PWD={k=v};"},
      {"blanks around key, = and value", "  Driver =  X  ; Database\t= a.db \r\n",
       "Driver=X;Database=a.db;"},
      {"no-break spaces trimmed",
       "\xC2\xA0"
       "Driver\xC2\xA0=\xC2\xA0X\xC2\xA0;",
       "Driver=X;"},
      {"no-break space inside kept", "Driver=My\xC2\xA0X", "Driver=My\xC2\xA0X;"},
      {"blanks inside braces kept", "PWD={ a ; b }", "PWD={ a ; b };"},
      {"repeated key overwritten in place", "A=1;B=2;a=3", "a=3;B=2;"},
      {"item without = dropped", "A=1;junk;B=2", "A=1;B=2;"},
      {"empty key dropped", "=1;B=2", "B=2;"},
      {"= inside value", "A=x=y", "A=x=y;"},
      {"brace not first is plain", "A=x{y;B=1", "A=x{y;B=1;"},
      {"empty", "", ""},
  };
  for (const TParseCase& c : cases) {
    TQZODBCStringBuilder b;
    // The result is left unchecked: Parse returns false for a string without a known driver, as
    // the next test shows, yet its items are kept and can be rebuilt.
    b.Parse(c.Text);
    EXPECT_EQ(b.GetConnectionString(), c.Rebuilt) << c.Name;
  }
}

// One builder takes four strings in turn, so a refused string must not spoil the acceptance of the
// next one.
TEST(ODBCStringBuilder, UnknownOrMissingDriverIsNotAccepted) {
  TQZODBCStringBuilder b;
  EXPECT_FALSE(b.Parse("Database=a.db"));
  EXPECT_FALSE(b.Parse("Driver={No Such Driver};Database=a.db"));
  EXPECT_TRUE(b.Parse("Driver={SQLite3 ODBC Driver};Database=a.db"));
  EXPECT_EQ(b.FilePath(), "a.db");
  EXPECT_TRUE(b.Parse("DRIVER=sqlite3 odbc driver;DATABASE=a.db"));  // name without case
  EXPECT_EQ(b.FilePath(), "a.db");
}

// The roles expected from one string; an empty field means that the string gives no such part.
struct TRoleCase {
  const char* Name;
  std::string Text;
  std::string Server, Port, Database, File;
};

// A single value can hold several roles: localhost/3050:C:\db\x.fdb splits into the server before
// the slash, the port up to the colon and the database after it. The file is given only for a
// local database, so it is empty there, while the bare path C:\db\x.fdb is both database and file.
TEST(ODBCStringBuilder, ExtractsRolesByDescriptor) {
  const TRoleCase cases[] = {
      {"native client before SQL Server",
       "Driver={SQL Server Native Client 11.0};Server=.;AttachDbFilename=x.mdf;Database=d", ".", "",
       "d", ""},
      {"native client without server gives the file",
       "Driver={SQL Server Native Client 11.0};AttachDbFilename=x.mdf", "", "", "", "x.mdf"},
      {"Firebird host/port:path",
       "Driver=Firebird/InterBase(r) driver;DBname=localhost/3050:C:\\db\\x.fdb", "localhost",
       "3050", "C:\\db\\x.fdb", ""},
      {"Firebird local path only", "Driver=Firebird/InterBase(r) driver;DBname=C:\\db\\x.fdb", "",
       "", "C:\\db\\x.fdb", "C:\\db\\x.fdb"},
      {"Firebird inet URL", "Driver=Firebird/InterBase(r) driver;DBname=inet://srv:3051/data/x.fdb",
       "srv", "3051", "data/x.fdb", ""},
      {"Access share gives no file",
       "Driver={Microsoft Access Driver (*.mdb, *.accdb)};Dbq=\\\\share\\x.mdb", "", "",
       "\\\\share\\x.mdb", ""},
      {"Access // share gives no file", "Driver={Microsoft Access Driver (*.mdb)};Dbq=//srv/x.mdb",
       "", "", "//srv/x.mdb", ""},
      {"Access local file", "Driver={Microsoft Access Driver (*.mdb)};Dbq=db\\x.mdb", "", "",
       "db\\x.mdb", "db\\x.mdb"},
      {"braced file value read without braces",
       "Driver={SQLite3 ODBC Driver};Database={dir;x}}y.db}", "", "", "dir;x}y.db", "dir;x}y.db"},
      {"PostgreSQL keys", "Driver={PostgreSQL Unicode};Server=h;Port=5433;Database=d", "h", "5433",
       "d", ""},
      {"HANA node", "Driver=HDBODBC;serverNode=hana:30015;databaseName=D", "hana", "30015", "D",
       ""},
      {"Hive", "Driver=Cloudera ODBC Driver for Apache Hive;Host=h;Port=1;Schema=s", "h", "1", "s",
       ""},
  };
  for (const TRoleCase& c : cases) {
    TQZODBCStringBuilder b;
    // Without a descriptor no role can be extracted, so a refused string ends the test here
    // instead of adding four follow-up failures.
    ASSERT_TRUE(b.Parse(c.Text)) << c.Name;
    EXPECT_EQ(b.Server(), c.Server) << c.Name;
    EXPECT_EQ(b.Port(), c.Port) << c.Name;
    EXPECT_EQ(b.Database(), c.Database) << c.Name;
    EXPECT_EQ(b.FilePath(), c.File) << c.Name;
  }
}

TEST(ODBCDriverList, LongerTemplatesComeFirst) {
  const TQZODBCDriverList& list = ODBCDriverList();
  // The count of built-in descriptors; adding or removing one means changing this number too.
  ASSERT_EQ(list.Items().size(), 26u);
  // Comparing neighbours is enough to prove the whole order; equal lengths are allowed.
  for (size_t i = 1; i < list.Items().size(); ++i)
    EXPECT_GE(list.Items()[i - 1]->GetNameTemplate().size(),
              list.Items()[i]->GetNameTemplate().size());
  // Several names match more than one template, and the longer one has to be tried first. ODBC
  // Driver 18 for SQL Server also contains SQL Server, but the template of 28 characters stands
  // before the one of 10.
  const struct {
    const char* Driver;
    const char* Template;
  } lookups[] = {
      {"SQL Server Native Client 11.0", "SQL Server Native Client"},
      {"SQL Server", "SQL Server"},
      {"ODBC Driver 18 for SQL Server", "ODBC Driver.* for SQL Server"},
      {"Microsoft ODBC for Oracle", "Microsoft ODBC for Oracle"},
      {"Oracle in OraClient19Home1", "Oracle"},
      {"/usr/lib/libodbcHDB.so", "HDBODBC.*|.*libodbcHDB.so$"},
  };
  for (const auto& l : lookups) {
    auto d = list.FindByDriverName(l.Driver);
    ASSERT_TRUE(d) << l.Driver;
    EXPECT_EQ(d->GetNameTemplate(), l.Template) << l.Driver;
  }
  EXPECT_FALSE(list.FindByDriverName("Unknown"));
}

// Add sorts by template length, and among equals the one added later goes first: ab, abcd, a. end
// up as abcd, a., ab.
TEST(ODBCDriverList, EqualLengthsLaterFirstAndBrokenTemplateRaises) {
  TQZODBCDriverList list;
  list.Add(std::make_shared<TQZODBCDriverDesc>("ab"));
  list.Add(std::make_shared<TQZODBCDriverDesc>("abcd"));
  list.Add(std::make_shared<TQZODBCDriverDesc>("a."));
  ASSERT_EQ(list.Items().size(), 3u);
  EXPECT_EQ(list.Items()[0]->GetNameTemplate(), "abcd");
  EXPECT_EQ(list.Items()[1]->GetNameTemplate(), "a.");
  EXPECT_EQ(list.Items()[2]->GetNameTemplate(), "ab");
  // Both a. and ab are found inside xABx without regard to case, so the list order decides.
  EXPECT_EQ(list.FindByDriverName("xABx")->GetNameTemplate(), "a.");  // first in list order
  TQZODBCDriverList broken;
  // Add accepts the malformed pattern; the error is expected only when a driver name is matched
  // against it.
  broken.Add(std::make_shared<TQZODBCDriverDesc>("(unclosed"));
  EXPECT_THROW(broken.FindByDriverName("x"), ERegularExpressionError);
}

TEST(ODBCDriverDesc, KeysInLowerCaseAndDefaultFileTemplate) {
  TQZODBCDriverDesc d("X");
  d.SetFile("AttachDbFileName");
  EXPECT_EQ(d.GetFileKey(), "attachdbfilename");
  ASSERT_EQ(d.GetFileTemplates().size(), 1u);
  // The default template refuses a value that starts with two backslashes or two slashes and
  // otherwise captures all of it as the group value. So db\x.mdb is a file, and //srv/x.mdb gives
  // none.
  EXPECT_EQ(d.GetFileTemplates()[0], "^(?!\\\\\\\\|\\/\\/)(?<value>.*)");
}

struct TFileCase {
  const char* Name;
  std::string Text;
  std::string Path;
  std::string Rebuilt;
};

TEST(ODBCStringBuilder, SetFilePathReplacesTheFileValue) {
  const TFileCase cases[] = {
      {"Excel without Dbq appends dbq last", "Driver={Microsoft Excel Driver (*.xls)};ReadOnly=0",
       "/data/b.xls", "Driver={Microsoft Excel Driver (*.xls)};ReadOnly=0;dbq=/data/b.xls;"},
      {"replaced in place keeping key and position",
       "Driver={Microsoft Access Driver (*.mdb)};Dbq=x.mdb;ReadOnly=0", "/p/x.mdb",
       "Driver={Microsoft Access Driver (*.mdb)};Dbq=/p/x.mdb;ReadOnly=0;"},
      {"a path holding ; and } is braced", "Driver={SQLite3 ODBC Driver};Database=a.db",
       "/p/a;b}.db", "Driver={SQLite3 ODBC Driver};Database={/p/a;b}}.db};"},
      {"a braced value stays braced", "Driver={SQLite3 ODBC Driver};Database={a.db}", "/p/a.db",
       "Driver={SQLite3 ODBC Driver};Database={/p/a.db};"},
      {"Firebird keeps the protocol around the path",
       "Driver=Firebird/InterBase(r) driver;DBname=xnet://x.fdb", "/p/x.fdb",
       "Driver=Firebird/InterBase(r) driver;DBname=xnet:///p/x.fdb;"},
      {"share value left alone", "Driver={Microsoft Access Driver (*.mdb)};Dbq=\\\\s\\x.mdb",
       "/p/x.mdb", "Driver={Microsoft Access Driver (*.mdb)};Dbq=\\\\s\\x.mdb;"},
      {"no file key changes nothing", "Driver={PostgreSQL Unicode};Server=h", "/p/x",
       "Driver={PostgreSQL Unicode};Server=h;"},
  };
  for (const TFileCase& c : cases) {
    TQZODBCStringBuilder b;
    ASSERT_TRUE(b.Parse(c.Text)) << c.Name;
    b.SetFilePath(c.Path);
    EXPECT_EQ(b.GetConnectionString(), c.Rebuilt) << c.Name;
  }
  // The appended item must also be readable as the file role, which the rebuilt text alone doesn't
  // show.
  TQZODBCStringBuilder b;
  ASSERT_TRUE(b.Parse("Driver={Microsoft Excel Driver (*.xls)};ReadOnly=0"));
  b.SetFilePath("/data/b.xls");
  EXPECT_EQ(b.FilePath(), "/data/b.xls");
}

// Braces appear only where the parser would misread the bare value, including blanks at either end
// and the empty value; a double quote needs none.
TEST(ODBCValues, BracedWhenTheSyntaxWouldReadThem) {
  const struct {
    std::string Value, Written;
  } cases[] = {
      {"plain", "plain"},     {"a;b", "{a;b}"}, {"p}w", "{p}}w}"},
      {"{x", "{{x}"},         {"k=v", "{k=v}"}, {" lead", "{ lead}"},
      {"trail ", "{trail }"}, {"", "{}"},       {"a\"b", "a\"b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ODBCValue(c.Value), c.Written) << c.Value;
    // Whatever is written parses back to the value.
    TQZODBCStringBuilder b;
    // The item after the value shows whether it ends where it should: a;b without braces would
    // stop at its own semicolon.
    b.Parse("PWD=" + ODBCValue(c.Value) + ";UID=u");
    ASSERT_NE(b.Value("PWD"), nullptr) << c.Value;
    EXPECT_EQ(ODBCUnbracedValue(*b.Value("PWD")), c.Value) << c.Value;
  }
  EXPECT_EQ(ODBCBracedValue("a}b"), "{a}}b}");
}

// The first list holds the installed names, the second the candidates in order of preference.
TEST(FindInstalledODBCDriver, MostPreferredInstalledCandidate) {
  const std::vector<std::string> ab = {"A", "B"};
  EXPECT_EQ(FindODBCDriverIn({"X", "B"}, ab), "B");
  // The candidates' order wins over the installed order, so A is chosen although B is listed
  // first.
  EXPECT_EQ(FindODBCDriverIn({"B", "A"}, ab), "A");
  EXPECT_EQ(FindODBCDriverIn({"A", "B"}, ab), "A");
  EXPECT_EQ(FindODBCDriverIn({"a", "b"}, ab), "");  // compared with case
  EXPECT_EQ(FindODBCDriverIn({}, ab), "");
}

}  // namespace
}  // namespace qz
