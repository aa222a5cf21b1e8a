#include "nodes/io/db/sql_text.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

std::vector<TSQLElementKind> Kinds(TQZSQLSimpleParser& p) {
  std::vector<TSQLElementKind> kinds;
  for (int32_t i = 0; i < p.Count(); ++i) kinds.push_back(p.ElementInfo(i).Kind);
  return kinds;
}

TEST(SQLSimpleParser, LiteralQuotedNameAndTrailingCommentInOrder) {
  TQZSQLSimpleParser p("SELECT 'it''s', \"a\"\"b\" FROM t -- done\r\nx");
  EXPECT_EQ(Kinds(p),
            (std::vector<TSQLElementKind>{sekNone, sekStringLiteral, sekNone, sekQuotedIdentifier,
                                          sekNone, sekSingleLineComment, sekNone}));
  // The carriage return that ends the comment belongs to it.
  TSQLElementInfo comment = p.ElementInfo(5);
  EXPECT_EQ(p.Text().substr(comment.Start, comment.End + 1 - comment.Start), "-- done\r");
  EXPECT_EQ(p.ElementInfo(1).Start, 7u);
  EXPECT_EQ(p.ElementInfo(1).End, 13u);
}

TEST(SQLSimpleParser, UnterminatedElementsRunToTheEnd) {
  for (const char* text : {"SELECT 'abc", "SELECT /* open", "SELECT \"name"}) {
    TQZSQLSimpleParser p(text);
    ASSERT_EQ(p.Count(), 2) << text;
    EXPECT_EQ(p.ElementInfo(1).Kind, sekErroneus) << text;
    EXPECT_EQ(p.ElementInfo(1).End, std::string(text).size() - 1) << text;
  }
}

TEST(SQLSimpleParser, LoneDashAndSlashJoinTheElementBefore) {
  TQZSQLSimpleParser p("'a'-1/2");
  EXPECT_EQ(Kinds(p), (std::vector<TSQLElementKind>{sekStringLiteral, sekNone}));
  TQZSQLSimpleParser q("a - b / c");
  EXPECT_EQ(q.Count(), 1);
}

TEST(SQLSimpleParser, IndexErrorNamesElementInfos) {
  TQZSQLSimpleParser p("x");
  try {
    p.ElementInfo(1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("ElementInfos"), std::string::npos) << e.what();
  }
  EXPECT_EQ(p.ElementIndexAt(5), -1);
}

TEST(SQLSimpleParser, FindCharSkipsOtherKinds) {
  TQZSQLSimpleParser p("a ';' /* ; */ b ; c");
  EXPECT_EQ(p.FindChar(';', {sekNone}), 16u);
  EXPECT_EQ(p.FindChar(';', {sekStringLiteral}), 3u);
  EXPECT_EQ(p.FindChar('z', {sekNone}), std::string::npos);
}

TEST(SQLParamScanner, MarksOutsideLiteralsCommentsAndCasts) {
  const std::string text =
      "SELECT :a, :\"b\", :\"with space\", x::int, ':c', \"q:d\" -- :e\n FROM t /* :f */ WHERE y = "
      ":g";
  std::vector<TQZSQLParamMark> marks = ScanSQLParams(text);
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0].Name, "a");
  EXPECT_FALSE(marks[0].Quoted);
  EXPECT_EQ(marks[0].Position, 7u);
  EXPECT_EQ(marks[1].Name, "b");
  EXPECT_TRUE(marks[1].Quoted);
  EXPECT_EQ(marks[2].Name, "g");
}

TEST(SQLParamScanner, RewriteRepeatsPositions) {
  std::vector<std::string> names;
  std::vector<size_t> positions;
  std::string out = RewriteSQLParams(
      "INSERT INTO t VALUES (:a, :b, :a, '::x', :b)", {},
      [](size_t i, std::string_view) { return "$" + std::to_string(i + 1); }, names, positions);
  EXPECT_EQ(out, "INSERT INTO t VALUES ($1, $2, $1, '::x', $2)");
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(positions, (std::vector<size_t>{0, 1, 0, 1}));
}

TEST(SQLText, CommentRemover) {
  EXPECT_EQ(RemoveSQLComments("SELECT 1 - 2 / 3"), "SELECT 1 - 2 / 3");
  EXPECT_EQ(RemoveSQLComments("SELECT 1 /* a */+ 2 -- b\n"), "SELECT 1 + 2 ");
  EXPECT_EQ(RemoveSQLComments("SELECT '--x'"), "SELECT '--x'");
}

// A "-" or "/" that starts no comment right after a literal, a comment or a quoted name is
// plain text of its own, never a part of the element before: removing the comments keeps it,
// so the statement keeps its sense ("/*c*/-1" stays "-1", "1 -- c\n/2" keeps "/2").
TEST(SQLText, ALoneDashOrSlashAfterAnElementIsPlainText) {
  struct Case {
    const char* text;
    std::vector<TSQLElementKind> kinds;
    size_t plainStart;  // where the plain text after the first element starts
    const char* withoutComments;
  } cases[] = {
      {"/*c*/-1", {sekMultiLineComment, sekNone}, 5, "-1"},
      {"/*c*//2", {sekMultiLineComment, sekNone}, 5, "/2"},
      {"-- c\n-1", {sekSingleLineComment, sekNone}, 5, "-1"},
      {"-- c\r\n/2", {sekSingleLineComment, sekNone}, 5, "\n/2"},
      {"'a'-1", {sekStringLiteral, sekNone}, 3, "'a'-1"},
      {"'a'/2", {sekStringLiteral, sekNone}, 3, "'a'/2"},
      {"\"q\"-1 /*c*/", {sekQuotedIdentifier, sekNone, sekMultiLineComment}, 3, "\"q\"-1 "},
      {"\"q\"/2--c", {sekQuotedIdentifier, sekNone, sekSingleLineComment}, 3, "\"q\"/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TQZSQLSimpleParser p(c.text);
    EXPECT_EQ(Kinds(p), c.kinds);
    ASSERT_GE(p.Count(), 2);
    EXPECT_EQ(p.ElementInfo(1).Start, c.plainStart);
    EXPECT_EQ(p.ElementInfo(0).End, c.plainStart - 1);
    EXPECT_EQ(RemoveSQLComments(c.text), c.withoutComments);
  }
  // Inside a comment's statement: the value is still negative after the removal.
  EXPECT_EQ(RemoveSQLComments("SELECT 5 /* minus */-1"), "SELECT 5 -1");
  EXPECT_EQ(RemoveSQLComments("SELECT 6 /* over */ /2"), "SELECT 6  /2");
}

TEST(SQLText, AddressSplitter) {
  struct Case {
    const char* text;
    const char* server;
    const char* port;
    const char* database;
  } cases[] = {{"host", "host", "", ""},
               {"host:5433", "host", "5433", ""},
               {"host:sales", "host", "", "sales"},
               {"host:5433:sales", "host", "5433", "sales"},
               {"host:", "host", "", ""}};
  for (const Case& c : cases) {
    TQZServerAddress a = SplitServerAddress(c.text);
    EXPECT_EQ(a.Server, c.server) << c.text;
    EXPECT_EQ(a.Port, c.port) << c.text;
    EXPECT_EQ(a.Database, c.database) << c.text;
  }
}

TEST(SQLText, QualifiedNamesAndUnquote) {
  EXPECT_EQ(SplitQualifiedName("\"a.b\".c"), (std::vector<std::string>{"\"a.b\"", "c"}));
  EXPECT_EQ(SplitQualifiedName(""), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitQualifiedName("[x.y].z", {"[]", '\0'}), (std::vector<std::string>{"[x.y]", "z"}));
  EXPECT_EQ(UnquoteSQLName("\"a\"\"b\""), "a\"b");
  EXPECT_EQ(UnquoteSQLName("plain"), "plain");
  EXPECT_EQ(UnquoteSQLName("\""), "\"");
}

TEST(SQLText, SelectBuilderLeavesTwoSpacesBeforeWhere) {
  EXPECT_EQ(BuildSelectSQL("\"t\"", "1 = 0"), "SELECT * FROM \"t\"  WHERE 1 = 0");
  EXPECT_EQ(BuildSelectSQL("t", {}, "ORDER BY a", "a, b"), "SELECT a, b FROM t ORDER BY a");
}

TEST(SQLText, FieldTypeRules) {
  EXPECT_EQ(DecimalFieldType(18, false), ftLargeint);
  EXPECT_EQ(DecimalFieldType(19, false), ftFMTBcd);
  EXPECT_EQ(DecimalFieldType(4, false), ftSmallint);
  EXPECT_EQ(DecimalFieldType(9, false), ftInteger);
  EXPECT_EQ(DecimalFieldType(0, false), ftFMTBcd);
  EXPECT_EQ(DecimalFieldType(5, true), ftFMTBcd);
  EXPECT_EQ(FieldTypeToDataType(ftGuid), dtString);
  EXPECT_EQ(FieldTypeToDataType(ftWideMemo), dtString);
  EXPECT_EQ(FieldTypeToDataType(ftShortint), dtInteger);
  EXPECT_EQ(FieldTypeToDataType(ftBCD), dtFloat);
  EXPECT_EQ(FieldTypeToDataType(ftBlob), dtNone);
  EXPECT_EQ(DataTypeByName("Date"), dtDateTime);
  EXPECT_EQ(DataTypeByName("date"), dtNone);
}

}  // namespace
}  // namespace qz
