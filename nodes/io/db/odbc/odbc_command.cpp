// The ODBC connector's SQL command: ":name" marks become "?" marks bound with
// SQLBindParameter; a select reads through a block cursor of FetchRows rows bound column-wise,
// or row by row with SQLGetData when a column is long (its size unknown or large).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/log/log.h"
#include "core/text/date_periods.h"
#include "core/text/strutils.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/odbc/odbc_database.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

namespace {

// A column of exactly 4000 is still short. A short VARCHAR(4000) cell takes (4000 + 3) * 2 = 8006
// bytes in every row of the block, so raising this limit raises the memory of each select that has
// wide columns.
constexpr SQLULEN kLongColumn = 4000;  // characters (or bytes) above which a column is long

// The way a cell travels: KindOf picks it from the SQL type, Describe turns it into a C type and a
// cell width, and the getters branch on it to know which struct or number lies in the buffer. A
// new kind needs a branch in each of those places.
enum class TKind : uint8_t { Integer, Float, Date, Time, Timestamp, Text, Binary };

// Exact numerics split three ways. DECIMAL(18,0) is an Integer, since 18 digits fit in 64 bits.
// DECIMAL(10,2) is a Float. NUMERIC(30,0) fits neither without loss, so it is read as Text and
// keeps all its digits. Types not listed here are read as Text too.
TKind KindOf(SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits) {
  switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return TKind::Integer;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // A 64-bit integer ends near 9.22e18, so some 19-digit numbers would overflow it; 18 is the
      // largest precision that fits whatever the digits are. A size of 0 gives no precision to
      // rely on and falls through to Text.
      if (digits == 0 && size >= 1 && size <= 18) return TKind::Integer;
      return digits > 0 ? TKind::Float : TKind::Text;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return TKind::Float;
    case 9:
    case SQL_TYPE_DATE:
      return TKind::Date;
    case 10:
    case SQL_TYPE_TIME:
      return TKind::Time;
    case 11:
    case SQL_TYPE_TIMESTAMP:
      return TKind::Timestamp;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return TKind::Binary;
    default:
      return TKind::Text;
  }
}

// Frees a statement; its cursor closed first (psqlODBC keeps what it learned by describing a
// prepared statement that never ran unless the statement is closed before it is freed).
void FreeStatementHandle(SQLHSTMT statement) noexcept {
  SQLFreeStmt(statement, SQL_CLOSE);
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
}

}  // namespace

// One result column: what the driver described, how its cells are fetched, and the buffers they
// land in. BindColumns gives the driver pointers into Data and Ind, so neither vector may be
// resized while the column is bound and rows are still to be fetched.
struct TQZODBCCommand::TColumn {
  std::string Name;
  SQLSMALLINT SqlType = 0;
  SQLULEN Size = 0;
  SQLSMALLINT Digits = 0;
  TKind Kind = TKind::Text;
  SQLSMALLINT CType = SQL_C_WCHAR;
  SQLLEN Width = 0;  // bytes of one row's cell
  // One long column is enough to turn the block off for the whole select (see BindColumns).
  bool Long = false;
  // The type shown to callers, which can differ from Kind: a SQL_BIT column is fetched as an
  // Integer but reported as dtBoolean.
  TQZDataType DataType = dtString;
  std::vector<char> Data;   // Width bytes per row of the block
  // SQL_NULL_DATA marks a null. For a short text or binary cell it is otherwise the length in
  // bytes; for a long cell it is 0, and the length is that of Bytes.
  std::vector<SQLLEN> Ind;  // one per row
  std::string Bytes;        // a long cell's value (UTF-16 for text)
  SQLULEN Row = 0;          // the row of the block the getters read
};

// Storage for one bound parameter. SQLBindParameter keeps addresses and the driver reads through
// them at execution, so these buffers are held by the command and outlive BindParams. One member
// is in use at a time, chosen by the parameter's type, together with Ind.
struct TQZODBCCommand::TParamBuffer {
  std::u16string Text;
  std::string Bytes;
  SQLBIGINT Integer = 0;
  double Float = 0;
  unsigned char Bit = 0;
  SQL_TIMESTAMP_STRUCT Timestamp{};
  SQLLEN Ind = 0;
};

TQZODBCCommand::TQZODBCCommand(TQZODBCSession& session, TQZSQLCommandType type)
    : TQZConnectionCommand(session, type) {
  fSession.AddCommand(this);
}

// EndCommand runs here rather than in a base destructor, where this class's overrides could no
// longer be reached, and before the session forgets the command.
TQZODBCCommand::~TQZODBCCommand() {
  EndCommand();
  fSession.RemoveCommand(this);
}

// The handle is freed only when the connection it was prepared on is still the session's current
// one and is open. Otherwise it is merely forgotten, because a statement handle does not outlive
// its connection. The cursor state is reset in both cases, so the getters raise "No current row"
// afterwards.
void TQZODBCCommand::FreeStatement() noexcept {
  if (fStmt && fPreparedOn && fPreparedOn == fSession.Current() && fPreparedOn->IsOpen())
    FreeStatementHandle(fStmt);
  fStmt = SQL_NULL_HSTMT;
  fPreparedOn = nullptr;
  fPreparedSerial = 0;
  fActive = false;
  fEof = true;
  fFetched = 0;
  fRow = 0;
}

// SQL_NO_DATA passes as a success: an UPDATE that matches no row may answer with it. Anything else
// that failed raises with the diagnostics of the statement, so this suits calls made on fStmt and
// not calls on a connection handle.
void TQZODBCCommand::Check(SQLRETURN rc) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) RaiseODBCError(SQL_HANDLE_STMT, fStmt);
}

// Rewrites the text, allocates a fresh statement and, unless the text is to run unprepared,
// prepares it and describes its columns. RewriteSQLParams also fills fNames and fMarkNames:
// fMarkNames[i] is the index in fNames of the name behind the i-th "?", which is how BindParams
// and SendArrays find the value for each mark.
void TQZODBCCommand::DoPrepare() {
  TQZODBCConnection& c = fSession.Connection();
  const TQZSQLScanSettings settings = ParamScanSettings();
  fDriverText = RewriteSQLParams(
      SQL(), settings, [](size_t, std::string_view) { return std::string("?"); }, fNames,
      fMarkNames);
  if (fStmt) {
    FreeStatementHandle(fStmt);
    fStmt = SQL_NULL_HSTMT;
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, c.Handle(), &fStmt)))
    RaiseODBCError(SQL_HANDLE_DBC, c.Handle());
  fPreparedOn = &c;
  fPreparedSerial = c.Serial();
  // A text the connector runs unprepared is sent whole at each execution (its columns are
  // known after it).
  fUnprepared = !fSession.PreparesText(CommandType(), fDriverText);
  // Columns of an earlier text must not survive, since DoExecute takes a non-empty fColumns to
  // mean a select.
  fColumns.clear();
  if (fUnprepared) return;
  // A local copy, as the ODBC call takes a pointer to non-const characters. The length passed is
  // in UTF-16 units, not bytes.
  std::u16string text = Utf8ToUtf16(fDriverText);
  Check(SQLPrepareW(fStmt, reinterpret_cast<SQLWCHAR*>(text.data()),
                    static_cast<SQLINTEGER>(text.size())));
  // A modify command's result columns are not asked for: psqlODBC, asked for them, prepares
  // the statement on the server and from then on sends each row of a parameter array on its
  // own (a round trip a row) instead of the array's rows together.
  if (CommandType() != sctModify) Describe();
}

// Rebuilds fColumns from the statement, which must have been prepared or executed. For each column
// it settles the kind, then the C type and cell width, then the type reported to callers. A driver
// that cannot tell the number of columns counts as having none, and the command is then treated as
// one without rows.
void TQZODBCCommand::Describe() {
  fColumns.clear();
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(fStmt, &count))) count = 0;
  const std::string driver =
      static_cast<TQZODBCDatabase&>(Session().Database()).DriverAnswers().DriverName;
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    TColumn col;
    SQLWCHAR name[256];
    SQLSMALLINT nameLength = 0, nullable = 0;
    Check(SQLDescribeColW(fStmt, static_cast<SQLUSMALLINT>(i), name, 255, &nameLength, &col.SqlType,
                          &col.Size, &col.Digits, &nullable));
    // The driver reports the full length of a name even when it had to cut it, so the length is
    // clamped to keep the view inside the array.
    col.Name = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name),
                                               std::clamp<SQLSMALLINT>(nameLength, 0, 255)));
    col.Kind = KindOf(col.SqlType, col.Size, col.Digits);
    switch (col.Kind) {
      case TKind::Integer:
        col.CType = SQL_C_SBIGINT;
        col.Width = sizeof(SQLBIGINT);
        break;
      case TKind::Float:
        col.CType = SQL_C_DOUBLE;
        col.Width = sizeof(double);
        break;
      case TKind::Date:
        col.CType = SQL_C_TYPE_DATE;
        col.Width = sizeof(SQL_DATE_STRUCT);
        break;
      case TKind::Time:
        col.CType = SQL_C_TYPE_TIME;
        col.Width = sizeof(SQL_TIME_STRUCT);
        break;
      case TKind::Timestamp:
        col.CType = SQL_C_TYPE_TIMESTAMP;
        col.Width = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      case TKind::Binary:
        col.CType = SQL_C_BINARY;
        // A size of 0 means the driver does not know the length, so no cell width could be chosen.
        // Such a column is read in pieces, and a Width of 0 goes with that.
        col.Long = col.Size == 0 || col.Size > kLongColumn || col.SqlType == SQL_LONGVARBINARY;
        col.Width = col.Long ? 0 : static_cast<SQLLEN>(col.Size);
        break;
      case TKind::Text:
        col.CType = SQL_C_WCHAR;
        // For a VARCHAR(10) the width is (10 + 3) * 2 = 26 bytes, which also leaves room for the
        // terminator the driver writes after the text.
        col.Long = col.Size == 0 || col.Size > kLongColumn || col.SqlType == SQL_LONGVARCHAR ||
                   col.SqlType == SQL_WLONGVARCHAR;
        // A decimal's text holds its digits, sign and point.
        col.Width = col.Long ? 0 : static_cast<SQLLEN>((col.Size + 3) * sizeof(SQLWCHAR));
        break;
    }
    TFieldType ft = ODBCFieldType(col.SqlType, static_cast<int32_t>(col.Size), col.Digits, driver);
    col.DataType = FieldTypeToDataType(ft);
    // A whole-number decimal is fetched into a 64-bit integer, so its reported type is made to
    // agree with the buffer, whatever ODBCFieldType answered.
    if (col.Kind == TKind::Integer && (col.SqlType == SQL_NUMERIC || col.SqlType == SQL_DECIMAL))
      col.DataType = dtInteger;
    if (col.SqlType == SQL_BIT) col.DataType = dtBoolean;
    // A type without a counterpart is still readable as text, so it is reported as a string
    // instead of being left without a type.
    if (col.DataType == dtNone) col.DataType = dtString;
    fColumns.push_back(std::move(col));
  }
}

// Closes the cursor before the handle goes, then forgets the columns, so the next use has to
// prepare and describe again.
void TQZODBCCommand::DoUnprepare() {
  Close();
  // The statement of a connection that is gone went with it.
  if (fStmt && Live()) FreeStatementHandle(fStmt);
  fStmt = SQL_NULL_HSTMT;
  fPreparedOn = nullptr;
  fPreparedSerial = 0;
  fColumns.clear();
}

// Makes fColumns available to callers that ask about fields before execution. It does nothing more
// when the text is already prepared, the columns are known, a cursor is open (preparing again
// would disturb it) or the command is a modify command.
void TQZODBCCommand::DescribeBeforeRun() {
  if (!Prepared()) Prepare();
  // A text sent whole at its execution, asked for its columns before it ran: prepared now, and
  // executed prepared from then on.
  if (!fUnprepared || !fColumns.empty() || fActive || !fStmt || CommandType() == sctModify) return;
  // A failure reads as a failed prepare would.
  try {
    std::u16string text = Utf8ToUtf16(fDriverText);
    Check(SQLPrepareW(fStmt, reinterpret_cast<SQLWCHAR*>(text.data()),
                      static_cast<SQLINTEGER>(text.size())));
    // Cleared only once the prepare has succeeded, so after a failed one DoExecute still sends the
    // text whole.
    fUnprepared = false;
    Describe();
  } catch (...) {
    // Describe may have failed halfway; a partial column list would pass for a complete one. The
    // error quotes SQL(), the text as the caller wrote it, and not the rewritten one with "?"
    // marks.
    fColumns.clear();
    EQZDBException(Format(SSQLPrepareError, {SQL()}), AsException(std::current_exception()))
        .Raise();
  }
}

// A size is given only for short strings. Long strings and the other types report 0.
std::vector<TQZSQLFieldDefRec> TQZODBCCommand::FieldDefs() {
  DescribeBeforeRun();
  std::vector<TQZSQLFieldDefRec> defs;
  for (const TColumn& c : fColumns)
    defs.push_back(MakeFieldDefRec(
        c.Name, c.DataType, c.DataType == dtString && !c.Long ? static_cast<int32_t>(c.Size) : 0));
  return defs;
}

// An index out of range answers sdtNone here, while the value getters raise for it.
TQZSQLDataSubType TQZODBCCommand::FieldDataSubType(int32_t column) {
  DescribeBeforeRun();
  if (column < 0 || column >= static_cast<int32_t>(fColumns.size()))
    return TQZSQLDataSubType::sdtNone;
  return fSession.ColumnSubType(fColumns[static_cast<size_t>(column)].SqlType);
}

// Binds one buffer per "?" mark, in the order of the marks and not of Params, so a name used twice
// is bound twice. Every value is converted first, and a failed conversion raises an error naming
// the parameter before the statement is run.
void TQZODBCCommand::BindParams() {
  // A text of "?" marks without names (ParamCheck off) binds the parameters by position, as
  // many as the text has marks outside quotes.
  const bool positional = fMarkNames.empty() && !ParamCheck();
  size_t count = fMarkNames.size();
  if (positional) {
    size_t marks = 0;
    char quote = 0;
    // Marks within quotes or brackets are text. In "select '?' where a = ? and b = ?" two marks
    // are counted, and with three parameters given, min(2, 3) = 2 are bound. A doubled quote
    // closes and reopens the string, which leaves the count right.
    for (char c : fDriverText) {
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
        quote = c == '[' ? ']' : c;
      } else if (c == '?') {
        ++marks;
      }
    }
    count = std::min(marks, static_cast<size_t>(Params().Count()));
  }
  // All buffers are made before the first bind. Growing the vector inside the loop would move
  // buffers whose addresses the driver already holds.
  fParamBuffers.assign(count, {});
  for (size_t i = 0; i < count; ++i) {
    const TQZSQLParam* given = positional ? &Params()[static_cast<int32_t>(i)]
                                          : Params().FindItemByName(fNames[fMarkNames[i]]);
    const std::string name = given ? given->Name : fNames[fMarkNames[i]];
    TQZSQLParam adjusted;
    const TQZSQLParam* p = given;
    // The session's adjustment is made on a copy, so the caller's parameter keeps its own type and
    // value for the next execution.
    if (given) {
      adjusted = *given;
      fSession.AdjustParamValue(adjusted.DataType, adjusted.Value);
      p = &adjusted;
    }
    TParamBuffer& b = fParamBuffers[i];
    const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    const bool isNull = !p || p->IsNull();
    b.Ind = 0;
    SQLSMALLINT cType = SQL_C_WCHAR, sqlType = SQL_WVARCHAR;
    SQLULEN size = 1;
    SQLPOINTER value = nullptr;
    SQLLEN length = 0;
    // A mark whose name matches no parameter is sent as a null string. The typed cases below use p
    // without testing it, which holds because a null p ends up in the default case.
    const TQZDataType type = p ? p->DataType : dtString;
    try {
      switch (type) {
        case dtInteger: {
          cType = SQL_C_SBIGINT;
          sqlType = fSession.ParamSqlType(dtInteger, p->DataSubType);
          // The column size of an integer is its number of decimal digits: 10 for 32 bits, 19 for
          // 64.
          size = sqlType == SQL_INTEGER ? 10 : 19;
          int64_t v = 0;
          if (!isNull && !TryVarToInt64(p->Value, v)) throw std::exception();
          b.Integer = v;
          value = &b.Integer;
          break;
        }
        case dtFloat: {
          cType = SQL_C_DOUBLE;
          sqlType = SQL_DOUBLE;
          size = 15;
          double v = 0;
          if (!isNull && !TryVarToFloat(p->Value, v)) throw std::exception();
          b.Float = v;
          value = &b.Float;
          break;
        }
        case dtBoolean: {
          cType = SQL_C_BIT;
          sqlType = SQL_BIT;
          bool v = false;
          if (!isNull && !TryVarToBoolean(p->Value, v)) throw std::exception();
          b.Bit = v ? 1 : 0;
          value = &b.Bit;
          break;
        }
        case dtDateTime: {
          cType = SQL_C_TYPE_TIMESTAMP;
          sqlType = SQL_TYPE_TIMESTAMP;
          size = 23;
          double v = 0;
          if (!isNull) {
            if (!TryVarToDateTime(p->Value, v)) throw std::exception();
            TQZDateParts d;
            if (!TryDecodeDateTime(v, d)) throw std::exception();
            // The fraction of an ODBC timestamp is in nanoseconds, so 250 ms becomes 250000000.
            b.Timestamp = {
                static_cast<SQLSMALLINT>(d.Year),           static_cast<SQLUSMALLINT>(d.Month),
                static_cast<SQLUSMALLINT>(d.Day),           static_cast<SQLUSMALLINT>(d.Hour),
                static_cast<SQLUSMALLINT>(d.Minute),        static_cast<SQLUSMALLINT>(d.Second),
                static_cast<SQLUINTEGER>(d.MSec) * 1000000u};
          }
          value = &b.Timestamp;
          break;
        }
        default: {
          std::string text;
          if (!isNull && !TryVarToStr(p->Value, text)) throw std::exception();
          sqlType = fSession.ParamSqlType(type, p ? p->DataSubType : TQZSQLDataSubType::sdtNone);
          b.Text = Utf8ToUtf16(text);
          // Three lengths follow from this terminator. For "abc" the column size is 3 characters,
          // the buffer length 4 * 2 = 8 bytes with the terminator, and Ind 3 * 2 = 6 bytes without
          // it. An empty string has Ind 0 and a column size of 1, since the size is kept at 1 or
          // more.
          b.Text.push_back(u'\0');
          size = std::max<SQLULEN>(1, b.Text.size() - 1);
          value = b.Text.data();
          length = static_cast<SQLLEN>(b.Text.size() * sizeof(char16_t));
          b.Ind = static_cast<SQLLEN>((b.Text.size() - 1) * sizeof(char16_t));
          break;
        }
      }
    } catch (const std::exception&) {
      EQZDBException(std::string(SParamTypesMismatch) + ": " + name).Raise();
    }
    // Set after the switch because the text case writes its own length into Ind. A null still
    // passes through its type's case, so the driver is told the proper SQL type.
    if (isNull) b.Ind = SQL_NULL_DATA;
    Check(SQLBindParameter(fStmt, number, SQL_PARAM_INPUT, cType, sqlType, size, 0, value, length,
                           &b.Ind));
  }
}

// Chooses between block and row-by-row reading, sizes the buffers and binds them. It relies on
// Describe having filled fColumns, and must run again after each Describe, which replaces the
// buffers.
void TQZODBCCommand::BindColumns() {
  fBlock = std::none_of(fColumns.begin(), fColumns.end(), [](const TColumn& c) { return c.Long; });
  // FetchRows is held between 1 and 10000, so a zero or negative setting still fetches a row at a
  // time.
  fRowsetSize = fBlock ? static_cast<SQLULEN>(std::clamp(FetchRows(), 1, 10000)) : 1;
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(fStmt, SQL_ATTR_ROW_ARRAY_SIZE,
                                    reinterpret_cast<SQLPOINTER>(fRowsetSize), 0))) {
    // A driver that refuses the block size reads one row per fetch. This has to be settled before
    // the buffers are allocated, as they are sized by fRowsetSize.
    fRowsetSize = 1;
  }
  SQLSetStmtAttr(fStmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN),
                 0);
  // The driver writes the number of rows it delivered straight into this member at each SQLFetch;
  // FetchBlock and DoNext read it from there.
  SQLSetStmtAttr(fStmt, SQL_ATTR_ROWS_FETCHED_PTR, &fFetched, 0);
  // Drops the earlier bindings first, since the assigns below may free the memory they point to.
  SQLFreeStmt(fStmt, SQL_UNBIND);
  for (size_t i = 0; i < fColumns.size(); ++i) {
    TColumn& c = fColumns[i];
    c.Data.assign(static_cast<size_t>(std::max<SQLLEN>(c.Width, 8)) * fRowsetSize, 0);
    c.Ind.assign(fRowsetSize, SQL_NULL_DATA);
    // Without a block nothing is bound: ReadRow fetches each cell with SQLGetData into the first
    // row of the buffers.
    if (!fBlock) continue;
    Check(SQLBindCol(fStmt, static_cast<SQLUSMALLINT>(i + 1), c.CType, c.Data.data(), c.Width,
                     c.Ind.data()));
  }
}

// Runs the command and, for a select, fetches the first block, so the command already stands on
// its first row when this returns. The previous cursor is closed before anything is bound, because
// a statement with an open cursor cannot be executed again.
void TQZODBCCommand::DoExecute() {
  EnsurePrepared();
  Close();
  BindParams();
  bool select = !fColumns.empty();
  if (select) BindColumns();
  RunCancellable([&] {
    // The connection knows the running statement from here until TEnd's destructor clears it,
    // which also happens when an error is raised. DoCancel acts through that connection.
    fPreparedOn->SetRunning(fStmt);
    struct TEnd {
      TQZODBCConnection* C;
      ~TEnd() { C->SetRunning(SQL_NULL_HSTMT); }
    } end{fPreparedOn};
    std::u16string direct;
    if (fUnprepared) direct = Utf8ToUtf16(fDriverText);
    const SQLRETURN rc = fUnprepared
                             ? SQLExecDirectW(fStmt, reinterpret_cast<SQLWCHAR*>(direct.data()),
                                              static_cast<SQLINTEGER>(direct.size()))
                             : SQLExecute(fStmt);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      std::string state;
      // The diagnostics are read before SQLFreeStmt, because the next call on the handle discards
      // them.
      std::string text = ODBCDiagnostics(SQL_HANDLE_STMT, fStmt, &state);
      SQLFreeStmt(fStmt, SQL_CLOSE);
      LogError(text);
      EQZODBCException(text.empty() ? "ODBC call failed" : text, state).Raise();
    }
    // An unprepared text shows its columns only now, so they are described and bound between the
    // execution and the first fetch, at every execution.
    if (fUnprepared) {
      Describe();
      select = !fColumns.empty();
      if (select) BindColumns();
    }
    // Without columns there is nothing to fetch: the statement is closed at once and fActive stays
    // false.
    if (!select) {
      SQLFreeStmt(fStmt, SQL_CLOSE);
      return;
    }
    fActive = true;
    fFetched = 0;
    fRow = 0;
    FetchBlock();
  });
}

// Fetches the next block and places the command on its first row. With 250 rows and a block of
// 100, the calls deliver 100, 100 and 50 rows, and a fourth gets SQL_NO_DATA and closes the
// cursor.
void TQZODBCCommand::FetchBlock() {
  // Assumed until rows have arrived, so each early return and each raised error leaves the command
  // without a current row.
  fEof = true;
  if (!fActive) return;
  const SQLRETURN rc = SQLFetch(fStmt);
  if (rc == SQL_NO_DATA) {
    fActive = false;
    SQLFreeStmt(fStmt, SQL_CLOSE);
    return;
  }
  if (!SQL_SUCCEEDED(rc)) {
    std::string state;
    std::string text = ODBCDiagnostics(SQL_HANDLE_STMT, fStmt, &state);
    fActive = false;
    SQLFreeStmt(fStmt, SQL_CLOSE);
    EQZODBCException(text.empty() ? "ODBC call failed" : text, state).Raise();
  }
  if (!fBlock) {
    fFetched = 1;
    ReadRow();
  }
  fRow = 0;
  fEof = fFetched == 0;
}

// Reads the current row cell by cell, from the first column to the last, the order in which any
// driver allows SQLGetData. Short cells come in one call; long ones are collected in Bytes piece
// by piece.
void TQZODBCCommand::ReadRow() {
  for (size_t i = 0; i < fColumns.size(); ++i) {
    TColumn& c = fColumns[i];
    const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(i + 1);
    if (!c.Long) {
      Check(SQLGetData(fStmt, number, c.CType, c.Data.data(), std::max<SQLLEN>(c.Width, 8),
                       &c.Ind[0]));
      continue;
    }
    c.Bytes.clear();
    char buffer[8192];
    // Each call delivers the next piece and reports in ind what was left before it. A text of
    // 10000 characters is 20000 bytes and arrives as 8190, 8190 and 3620 bytes; the last piece
    // answers SQL_SUCCESS, the ones before it a truncation warning.
    for (;;) {
      SQLLEN ind = 0;
      const SQLRETURN rc = SQLGetData(fStmt, number, c.CType, buffer, sizeof buffer, &ind);
      if (rc == SQL_NO_DATA) break;
      Check(rc);
      if (ind == SQL_NULL_DATA) {
        c.Ind[0] = SQL_NULL_DATA;
        break;
      }
      c.Ind[0] = 0;
      // A text piece ends with a terminator of two bytes that must not be appended, so 8190 of the
      // 8192 bytes carry data. A binary piece has none and uses them all.
      const size_t room = c.CType == SQL_C_WCHAR ? sizeof buffer - sizeof(SQLWCHAR) : sizeof buffer;
      const size_t got =
          ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room ? room : static_cast<size_t>(ind);
      c.Bytes.append(buffer, got);
      if (rc == SQL_SUCCESS) break;  // the last part
    }
  }
}

// Moves within the block as long as rows are left in it and goes to the driver only after the last
// one. Values read before the call must have been copied out, as the next block overwrites the
// same buffers.
bool TQZODBCCommand::DoNext() {
  if (fEof) return false;
  if (++fRow < fFetched) return true;
  FetchBlock();
  return !fEof;
}

// Ends the cursor but keeps the handle, its preparation and the columns, so the command can be
// executed again without a new prepare.
void TQZODBCCommand::Close() {
  if (fActive && fStmt) SQLFreeStmt(fStmt, SQL_CLOSE);
  fActive = false;
  fEof = true;
  fFetched = 0;
  fRow = 0;
}

// Sends rows as parameter arrays when there is more than one row, the command has no result
// columns and the database supports it; otherwise the base class sends them. The prepare comes
// first because fColumns has no meaning before it. fLastArrayRows stays 0 unless the array was
// really sent.
void TQZODBCCommand::SendBatch(const std::vector<std::vector<Variant>>& rows) {
  fLastArrayRows = 0;
  EnsurePrepared();
  // The kind decides: BigQuery and Excel keep parameter arrays off whatever the driver answers.
  const bool arrays = rows.size() > 1 && fColumns.empty() &&
                      Session().Database().GetDatabaseFeatures().Contains(dfSupportArrayBinding);
  if (!arrays) {
    TQZCustomSqlCommand::SendBatch(rows);
    return;
  }
  SendArrays(rows);
}

// Builds one column-wise array per mark, binds them all and executes the statement once for the n
// rows. All conversion happens before the statement's attributes are touched, so a bad value
// raises with nothing sent.
void TQZODBCCommand::SendArrays(const std::vector<std::vector<Variant>>& rows) {
  struct TArray {
    SQLSMALLINT CType = SQL_C_WCHAR, SqlType = SQL_WVARCHAR;
    SQLULEN Size = 1;
    SQLLEN Width = 0;
    std::vector<char> Data;
    std::vector<SQLLEN> Ind;
  };
  const size_t n = rows.size();
  std::vector<TArray> arrays(fMarkNames.size());
  for (size_t m = 0; m < fMarkNames.size(); ++m) {
    const std::string& name = fNames[fMarkNames[m]];
    // The values of a row stand in the order of Params, so the mark's name is turned into a
    // position there. With no match, the index stays -1 and the mark is null in every row.
    int32_t index = -1;
    for (int32_t i = 0; i < Params().Count(); ++i)
      if (Params()[i].Name == name) {
        index = i;
        break;
      }
    const TQZDataType type = index >= 0 ? Params()[index].DataType : dtString;
    const TQZSQLDataSubType subType =
        index >= 0 ? Params()[index].DataSubType : TQZSQLDataSubType::sdtNone;
    TArray& a = arrays[m];
    // Every row starts as null. A row without a value is skipped below and keeps this mark.
    a.Ind.assign(n, SQL_NULL_DATA);
    // Each row's value as the session hands it to the driver, as a single row's would be.
    Variant current;
    auto value = [&](size_t r) -> const Variant* {
      // A row with fewer values than there are parameters counts as null for the missing ones.
      if (index < 0 || static_cast<size_t>(index) >= rows[r].size()) return nullptr;
      const Variant& v = rows[r][static_cast<size_t>(index)];
      if (v.IsNullOrEmpty()) return nullptr;
      current = v;
      fSession.AdjustParamValue(type, current);
      // The pointer is to the shared "current", so it holds only until the next call of value.
      return &current;
    };
    auto mismatch = [&] { EQZDBException(std::string(SParamTypesMismatch) + ": " + name).Raise(); };
    switch (type) {
      case dtInteger:
      case dtFloat:
      case dtBoolean:
      case dtDateTime: {
        a.CType = type == dtInteger   ? SQL_C_SBIGINT
                  : type == dtFloat   ? SQL_C_DOUBLE
                  : type == dtBoolean ? SQL_C_BIT
                                      : SQL_C_TYPE_TIMESTAMP;
        a.SqlType = type == dtInteger   ? fSession.ParamSqlType(dtInteger, subType)
                    : type == dtFloat   ? SQL_DOUBLE
                    : type == dtBoolean ? SQL_BIT
                                        : SQL_TYPE_TIMESTAMP;
        a.Size = type == dtInteger   ? (a.SqlType == SQL_INTEGER ? 10 : 19)
                 : type == dtFloat   ? 15
                 : type == dtBoolean ? 1
                                     : 23;
        a.Width = type == dtBoolean    ? 1
                  : type == dtDateTime ? static_cast<SQLLEN>(sizeof(SQL_TIMESTAMP_STRUCT))
                                       : 8;
        a.Data.assign(static_cast<size_t>(a.Width) * n, 0);
        for (size_t r = 0; r < n; ++r) {
          const Variant* v = value(r);
          if (!v) continue;
          char* cell = a.Data.data() + static_cast<size_t>(a.Width) * r;
          try {
            if (type == dtInteger) {
              int64_t i = 0;
              if (!TryVarToInt64(*v, i)) mismatch();
              std::memcpy(cell, &i, 8);
            } else if (type == dtFloat) {
              double d = 0;
              if (!TryVarToFloat(*v, d)) mismatch();
              std::memcpy(cell, &d, 8);
            } else if (type == dtBoolean) {
              bool b = false;
              if (!TryVarToBoolean(*v, b)) mismatch();
              *cell = b ? 1 : 0;
            } else {
              double d = 0;
              TQZDateParts p;
              if (!TryVarToDateTime(*v, d) || !TryDecodeDateTime(d, p)) mismatch();
              const SQL_TIMESTAMP_STRUCT ts{
                  static_cast<SQLSMALLINT>(p.Year),           static_cast<SQLUSMALLINT>(p.Month),
                  static_cast<SQLUSMALLINT>(p.Day),           static_cast<SQLUSMALLINT>(p.Hour),
                  static_cast<SQLUSMALLINT>(p.Minute),        static_cast<SQLUSMALLINT>(p.Second),
                  static_cast<SQLUINTEGER>(p.MSec) * 1000000u};
              std::memcpy(cell, &ts, sizeof ts);
            }
          } catch (const EQZDBException&) {
            throw;
          } catch (const std::exception&) {
            mismatch();
          }
          a.Ind[r] = 0;
        }
        break;
      }
      default: {
        std::vector<std::u16string> texts(n);
        // Starts at 1 so that the column size is not 0 when every text is empty or null.
        size_t longest = 1;
        for (size_t r = 0; r < n; ++r) {
          const Variant* v = value(r);
          if (!v) continue;
          std::string text;
          try {
            if (!TryVarToStr(*v, text)) mismatch();
          } catch (const EQZDBException&) {
            throw;
          } catch (const std::exception&) {
            mismatch();
          }
          texts[r] = Utf8ToUtf16(text);
          longest = std::max(longest, texts[r].size());
          a.Ind[r] = static_cast<SQLLEN>(texts[r].size() * sizeof(char16_t));
        }
        a.SqlType = fSession.ParamSqlType(type, subType);
        a.Size = longest;
        // All cells are as wide as the longest text plus a terminator. With "ab" and "hello" the
        // width is (5 + 1) * 2 = 12 bytes, the cells start at 0 and 12, and their indicators are 4
        // and 10.
        a.Width = static_cast<SQLLEN>((longest + 1) * sizeof(char16_t));
        a.Data.assign(static_cast<size_t>(a.Width) * n, 0);
        for (size_t r = 0; r < n; ++r)
          std::memcpy(a.Data.data() + static_cast<size_t>(a.Width) * r, texts[r].data(),
                      texts[r].size() * sizeof(char16_t));
        break;
      }
    }
  }
  SQLULEN processed = 0;
  // Puts the statement back to single-row parameters however this method is left. It is declared
  // after arrays and processed and so is destroyed before them, which means the statement lets go
  // of their addresses while the memory still exists.
  struct TRestore {
    SQLHSTMT S;
    ~TRestore() {
      SQLFreeStmt(S, SQL_RESET_PARAMS);
      SQLSetStmtAttr(S, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
      SQLSetStmtAttr(S, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    }
  } restore{fStmt};
  SQLFreeStmt(fStmt, SQL_RESET_PARAMS);
  SQLSetStmtAttr(fStmt, SQL_ATTR_PARAM_BIND_TYPE,
                 reinterpret_cast<SQLPOINTER>(SQLULEN{SQL_PARAM_BIND_BY_COLUMN}), 0);
  if (!SQL_SUCCEEDED(
          SQLSetStmtAttr(fStmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n), 0))) {
    // The driver refused the array size, so the rows go through the base class, and fLastArrayRows
    // keeps the 0 set by SendBatch.
    TQZCustomSqlCommand::SendBatch(rows);
    return;
  }
  SQLSetStmtAttr(fStmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  for (size_t m = 0; m < arrays.size(); ++m) {
    TArray& a = arrays[m];
    Check(SQLBindParameter(fStmt, static_cast<SQLUSMALLINT>(m + 1), SQL_PARAM_INPUT, a.CType,
                           a.SqlType, a.Size, 0, a.Data.data(), a.Width, a.Ind.data()));
  }
  RunCancellable([&] {
    fPreparedOn->SetRunning(fStmt);
    struct TEnd {
      TQZODBCConnection* C;
      ~TEnd() { C->SetRunning(SQL_NULL_HSTMT); }
    } end{fPreparedOn};
    const SQLRETURN rc = SQLExecute(fStmt);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      std::string state;
      std::string text = ODBCDiagnostics(SQL_HANDLE_STMT, fStmt, &state);
      SQLFreeStmt(fStmt, SQL_CLOSE);
      LogError(text);
      EQZODBCException(text.empty() ? "ODBC call failed" : text, state).Raise();
    }
    // Drivers that answer each parameter set with a result of its own.
    while (SQL_SUCCEEDED(SQLMoreResults(fStmt))) {
    }
    SQLFreeStmt(fStmt, SQL_CLOSE);
  });
  // Reached only when the execution raised nothing.
  fLastArrayRows = n;
}

// Without a live connection there is nothing to cancel. The request goes to the connection, which
// was told by SetRunning which statement is executing.
void TQZODBCCommand::DoCancel() {
  if (TQZODBCConnection* c = Live()) c->Cancel();
}

// False for any exception that is not an ODBC one, and for all of them when the session does not
// read cancellation errors.
bool TQZODBCCommand::IsCancellationError(const std::exception& e) {
  if (!fSession.ReadsCancellationErrors()) return false;
  const auto* o = dynamic_cast<const EQZODBCException*>(&e);
  if (!o) return false;
  // The standard state, PostgreSQL's query_canceled, and the SQLite driver's interrupted
  // statement (a general error carrying SQLite's SQLITE_INTERRUPT).
  return o->SqlState() == "HY008" || o->SqlState() == "57014" ||
         std::string_view(o->what()).find("[SQLite]interrupted") != std::string_view::npos;
}

// The common gate of the getters: it raises when there is no current row or the index is out of
// range, so they can index the buffers without tests of their own.
const TQZODBCCommand::TColumn& TQZODBCCommand::Cell(int32_t c) const {
  if (fEof) EQZDBException("No current row").Raise();
  if (c < 0 || c >= static_cast<int32_t>(fColumns.size()))
    EQZDBException("Column index out of bounds: " + std::to_string(c)).Raise();
  return fColumns[static_cast<size_t>(c)];
}

// Returns false for a null and leaves v as it was. The other getters fall back on this text for
// kinds they cannot read directly.
bool TQZODBCCommand::GetValueAsString(int32_t ci, std::string& v) {
  const TColumn& c = Cell(ci);
  const SQLULEN row = fBlock ? fRow : 0;
  const SQLLEN ind = c.Ind[row];
  if (ind == SQL_NULL_DATA) return false;
  const char* data = c.Data.data() + static_cast<size_t>(std::max<SQLLEN>(c.Width, 8)) * row;
  switch (c.Kind) {
    case TKind::Integer: {
      SQLBIGINT i;
      std::memcpy(&i, data, sizeof i);
      v = c.DataType == dtBoolean ? (i ? "True" : "False") : std::to_string(i);
      return true;
    }
    case TKind::Float: {
      double d;
      std::memcpy(&d, data, sizeof d);
      char buf[40];
      // 17 significant digits are enough to read back the same double; the price is that 0.1
      // appears as 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", d);
      v = buf;
      return true;
    }
    case TKind::Date:
    case TKind::Time:
    case TKind::Timestamp: {
      // Dates and times pass through GetValueAsDateTime. The formats below stop at whole seconds,
      // so 10:20:30.250 reads as 10:20:30.
      double d = 0;
      GetValueAsDateTime(ci, d);
      TQZDateParts p;
      TryDecodeDateTime(d, p);
      char buf[40];
      if (c.Kind == TKind::Date)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.Year, p.Month, p.Day);
      else if (c.Kind == TKind::Time)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
      else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day,
                      p.Hour, p.Minute, p.Second);
      v = buf;
      return true;
    }
    case TKind::Binary:
      if (c.Long)
        v = c.Bytes;
      else
        v.assign(data, static_cast<size_t>(std::clamp<SQLLEN>(ind, 0, c.Width)));
      return true;
    case TKind::Text: {
      if (c.Long) {
        v = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(c.Bytes.data()),
                                            c.Bytes.size() / 2));
        return true;
      }
      // The indicator can exceed the cell when the driver had to cut the text, so it is limited to
      // the width less the terminator. For a VARCHAR(10), 26 - 2 = 24 bytes, or 12 UTF-16 units.
      const SQLLEN bytes = ind == SQL_NO_TOTAL ? c.Width - 2 : std::min<SQLLEN>(ind, c.Width - 2);
      v = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(data),
                                          static_cast<size_t>(std::max<SQLLEN>(bytes, 0)) / 2));
      return true;
    }
  }
  return false;
}

// Doubles are rounded and texts are cut at the point: a Float of 2.5 gives 3, while the text
// "123.99" gives 123. Read v only when the result is true, as the text "12a" leaves 12 in v and
// still returns false.
bool TQZODBCCommand::DoGetValueAsInteger(int32_t ci, int64_t& v) {
  const TColumn& c = Cell(ci);
  const SQLULEN row = fBlock ? fRow : 0;
  if (c.Ind[row] == SQL_NULL_DATA) return false;
  const char* data = c.Data.data() + static_cast<size_t>(std::max<SQLLEN>(c.Width, 8)) * row;
  if (c.Kind == TKind::Integer) {
    SQLBIGINT i;
    std::memcpy(&i, data, sizeof i);
    v = i;
    return true;
  }
  if (c.Kind == TKind::Float) {
    double d;
    std::memcpy(&d, data, sizeof d);
    // The bounds lie just inside the 64-bit range, which ends near 9.223e18, because llround has
    // no defined result beyond it. NaN and infinity are turned away as well.
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return false;
    v = std::llround(d);
    return true;
  }
  std::string text;
  if (!GetValueAsString(ci, text)) return false;
  const size_t dot = text.find('.');
  const std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
  auto r = std::from_chars(whole.data(), whole.data() + whole.size(), v);
  return r.ec == std::errc() && r.ptr == whole.data() + whole.size();
}

// Integers above 2^53 lose their lowest digits in a double. A text must be a number to its very
// end: "1.5x" and an empty text return false.
bool TQZODBCCommand::GetValueAsFloat(int32_t ci, double& v) {
  const TColumn& c = Cell(ci);
  const SQLULEN row = fBlock ? fRow : 0;
  if (c.Ind[row] == SQL_NULL_DATA) return false;
  const char* data = c.Data.data() + static_cast<size_t>(std::max<SQLLEN>(c.Width, 8)) * row;
  if (c.Kind == TKind::Float) {
    std::memcpy(&v, data, sizeof v);
    return true;
  }
  if (c.Kind == TKind::Integer) {
    SQLBIGINT i;
    std::memcpy(&i, data, sizeof i);
    v = static_cast<double>(i);
    return true;
  }
  std::string text;
  if (!GetValueAsString(ci, text)) return false;
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0';
}

// The result tells whether a boolean could be read, and v holds the boolean. Any number but 0 is
// true. Texts must match one of the listed spellings exactly, so "TRUE" or "yes" returns false and
// leaves v alone.
bool TQZODBCCommand::GetValueAsBoolean(int32_t ci, bool& v) {
  const TColumn& c = Cell(ci);
  const SQLULEN row = fBlock ? fRow : 0;
  if (c.Ind[row] == SQL_NULL_DATA) return false;
  if (c.Kind == TKind::Integer || c.Kind == TKind::Float) {
    double d = 0;
    if (!GetValueAsFloat(ci, d)) return false;
    v = d != 0;
    return true;
  }
  std::string text;
  GetValueAsString(ci, text);
  if (text == "t" || text == "true" || text == "True" || text == "1") {
    v = true;
    return true;
  }
  if (text == "f" || text == "false" || text == "False" || text == "0") {
    v = false;
    return true;
  }
  return false;
}

// Reads the date and time kinds only; a text that looks like a date returns false. Parts that form
// no valid date or time also return false, with v unchanged.
bool TQZODBCCommand::GetValueAsDateTime(int32_t ci, double& v) {
  const TColumn& c = Cell(ci);
  const SQLULEN row = fBlock ? fRow : 0;
  if (c.Ind[row] == SQL_NULL_DATA) return false;
  const char* data = c.Data.data() + static_cast<size_t>(std::max<SQLLEN>(c.Width, 8)) * row;
  TDateTime d = 0, t = 0;
  switch (c.Kind) {
    case TKind::Date: {
      SQL_DATE_STRUCT s;
      std::memcpy(&s, data, sizeof s);
      if (!TryEncodeDate(s.year, s.month, s.day, d)) return false;
      v = d;
      return true;
    }
    case TKind::Time: {
      SQL_TIME_STRUCT s;
      std::memcpy(&s, data, sizeof s);
      if (!TryEncodeTime(s.hour, s.minute, s.second, 0, t)) return false;
      v = t;
      return true;
    }
    case TKind::Timestamp: {
      SQL_TIMESTAMP_STRUCT s;
      std::memcpy(&s, data, sizeof s);
      // Nanoseconds are cut to whole milliseconds: a fraction of 123456789 becomes 123.
      if (!TryEncodeDateTime(s.year, s.month, s.day, s.hour, s.minute, s.second,
                             static_cast<int32_t>(s.fraction / 1000000u), d))
        return false;
      v = d;
      return true;
    }
    default:
      return false;
  }
}

// A null sets v to the Null variant and returns false, unlike the other getters, which leave v
// alone. Other cells are converted according to the column's reported DataType, so a SQL_BIT
// column is asked for as a boolean.
bool TQZODBCCommand::GetValueAsVariant(int32_t ci, Variant& v) {
  const TColumn& c = Cell(ci);
  const SQLULEN row = fBlock ? fRow : 0;
  if (c.Ind[row] == SQL_NULL_DATA) {
    v = Variant::Null();
    return false;
  }
  return GetValueAsTypedVariant(ci, c.DataType, v);
}

}  // namespace qz
