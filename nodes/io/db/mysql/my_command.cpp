// The MySQL command: "?" marks, prepared selects whose rows stream forward only, the
// unprepared form for texts the server refuses to prepare (1064), and cancel by KILL QUERY.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/text/date_periods.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/mysql/my_database.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

namespace {
constexpr unsigned kParseError = 1064;        // ER_PARSE_ERROR
// IsCancellationError counts this code and the next as a cancelled run.
constexpr unsigned kQueryInterrupted = 1317;  // ER_QUERY_INTERRUPTED
constexpr unsigned kStatementTimeout = 1969;  // ER_STATEMENT_TIMEOUT (MariaDB)
// FieldDefs gives text columns with this charset number the size 0.
constexpr unsigned kBinaryCharset = 63;

// Chooses the buffer a column is fetched into and which value field of TColumn holds the cell. The
// fetches, PutRestRow, GetRestRow and the getters all switch on it and must agree.
enum class TKind : uint8_t { Integer, Float, DateTime, Text };

// Types not named here, decimals among them, are fetched as text, so their digits reach
// GetValueAsString as the server wrote them.
TKind KindOf(enum_field_types type) noexcept {
  switch (type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return TKind::Integer;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      return TKind::Float;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME:
      return TKind::DateTime;
    default:
      return TKind::Text;
  }
}

// Gives the value in days: a time of 06:00:00 is 0.25, a negative 12:00:00 is -0.5, and an hour
// field of 36 gives 1.5.
double TimeValue(const MYSQL_TIME& t) {
  if (t.time_type == MYSQL_TIMESTAMP_TIME) {
    const double v = (t.hour * 3600.0 + t.minute * 60.0 + t.second + t.second_part / 1e6) / 86400.0;
    return t.neg ? -v : v;
  }
  // A date the encoder refuses becomes 0. Before day 0 the fraction still counts forward within
  // the day (-1.25 is 06:00 of day -1), so the microseconds are subtracted there.
  TDateTime d = 0;
  if (!TryEncodeDateTime(static_cast<int32_t>(t.year), static_cast<int32_t>(t.month),
                         static_cast<int32_t>(t.day), static_cast<int32_t>(t.hour),
                         static_cast<int32_t>(t.minute), static_cast<int32_t>(t.second), 0, d))
    return 0;
  // Microseconds are kept (the encoder takes milliseconds).
  return d + (d >= 0 ? 1 : -1) * (t.second_part / 1e6) / 86400.0;
}

std::string TimeText(const MYSQL_TIME& t) {
  char buf[40];
  int n = 0;
  if (t.time_type == MYSQL_TIMESTAMP_TIME)
    n = std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u", t.neg ? "-" : "", t.hour, t.minute,
                      t.second);
  else if (t.time_type == MYSQL_TIMESTAMP_DATE)
    n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", t.year, t.month, t.day);
  else
    n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
  std::string s(buf, static_cast<size_t>(n));
  // Trailing zeros are cut: 120000 microseconds print as ".120000" and end as ".12". The part is
  // not 0 here, so the loop stops at a digit before it reaches the point.
  if (t.second_part) {
    std::snprintf(buf, sizeof buf, ".%06lu", t.second_part);
    s += buf;
    while (s.back() == '0') s.pop_back();
  }
  return s;
}

// Reads the server's text forms of a date, a date with time, or a time; returns false for other
// texts. FetchTextRow turns that into a null cell, GetValueAsDateTime into a failed read.
bool ParseTimeText(std::string_view s, MYSQL_TIME& t) {
  std::memset(&t, 0, sizeof t);
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  unsigned long us = 0;
  const std::string text(s);
  // Three fields are enough, so a plain date passes with its time left at 0. A text of 10
  // characters such as "2024-05-06" is a date; a longer one is a date with time.
  if (std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &se) >= 3) {
    t.time_type = text.size() > 10 ? MYSQL_TIMESTAMP_DATETIME : MYSQL_TIMESTAMP_DATE;
  } else if (std::sscanf(text.c_str(), "%u:%u:%u", &h, &mi, &se) == 3) {
    // For "12:30:00" the date scan above has already put 12 into y. That does no harm, since
    // TimeValue and TimeText read no date fields of a time.
    t.time_type = MYSQL_TIMESTAMP_TIME;
  } else {
    return false;
  }
  // The fraction is filled up to six digits to count microseconds: ".5" becomes "500000". Digits
  // past the sixth are dropped.
  if (const size_t dot = text.find('.'); dot != std::string::npos) {
    std::string digits = text.substr(dot + 1, 6);
    while (digits.size() < 6) digits += '0';
    us = std::strtoul(digits.c_str(), nullptr, 10);
  }
  t.year = y, t.month = mo, t.day = d, t.hour = h, t.minute = mi, t.second = se;
  t.second_part = us;
  return true;
}
}  // namespace

TQZDataType MySQLDataType(enum_field_types type, unsigned flags, unsigned /*decimals*/) noexcept {
  switch (KindOf(type)) {
    case TKind::Integer:
      return dtInteger;
    case TKind::Float:
      return dtFloat;
    case TKind::DateTime:
      return dtDateTime;
    default:
      break;
  }
  // Decimals are announced as floats although KindOf has them fetched as text; the number getters
  // convert that text when asked.
  if (type == MYSQL_TYPE_DECIMAL || type == MYSQL_TYPE_NEWDECIMAL) return dtFloat;
  if (type == MYSQL_TYPE_BIT) return dtInteger;
  (void)flags;
  return dtString;
}

// One result column: its description, the current cell, and the buffers the client writes into.
// fResultBinds holds pointers to these members, so fColumns must not be resized or replaced while
// rows are being fetched.
struct TQZMySQLCommand::TColumn {
  std::string Name;
  enum_field_types Type = MYSQL_TYPE_NULL;
  unsigned Flags = 0, Decimals = 0, CharSet = 0;
  unsigned long Length = 0;
  TKind Kind = TKind::Text;
  // The current row's value.
  bool Null = true;
  // Values of unsigned columns are kept here as the same 64 bits, so the largest one reads as -1;
  // the getters look at UNSIGNED_FLAG to turn them back.
  int64_t Integer = 0;
  double Float = 0;
  MYSQL_TIME Time{};
  std::string Text;
  // The bound buffers of the prepared form.
  my_bool IsNull = 0, Error = 0;
  // The value's full length as the client reports it, which may exceed the size of Buffer.
  unsigned long Fetched = 0;
  std::vector<char> Buffer;
};

// Storage for one mark's value. The matching entry of fParamBinds points into it, so it has to
// stay in place until the statement has been executed.
struct TQZMySQLCommand::TParamValue {
  int64_t Integer = 0;
  double Float = 0;
  MYSQL_TIME Time{};
  std::string Text;
  my_bool IsNull = 0;
  unsigned long Length = 0;
};

// Rows taken off the connection, each column a null flag and its value (8 bytes of an integer
// or float, a MYSQL_TIME, or a text's length and bytes): the first bytes in memory, the rest in
// a temporary file, read back in the order written.
struct TQZMySQLCommand::TRest {
  std::string Memory;
  // Limit is the most bytes Memory may hold; Read is the offset of its next unread byte.
  size_t Limit = 0, Read = 0;
  std::FILE* File = nullptr;
  bool Failed = false;  // a write or read of the file failed
  // Rows counts the rows put in, Got those handed out again; reading ends when they meet.
  int64_t Rows = 0, Got = 0;
  // A file from tmpfile is removed by the system when it is closed.
  ~TRest() {
    if (File) std::fclose(File);
  }
  void Put(const void* data, size_t n) {
    if (n == 0) return;
    // A piece is never split, and once the file exists everything goes there, so memory followed
    // by file is the order written. With a Limit of 10 and 8 bytes held, a 4-byte piece opens the
    // file, and a 1-byte piece after it goes to the file too.
    if (!File && Memory.size() + n <= Limit) {
      Memory.append(static_cast<const char*>(data), n);
      return;
    }
    if (!File && !Failed) File = std::tmpfile();
    if (!File || std::fwrite(data, 1, n, File) != n) Failed = true;
  }
  // The file is read once everything is written.
  void StartReading() {
    // The flush and the seek are both needed to turn a stream from writing to reading. Without a
    // file there is nothing to rewind.
    if (File && std::fflush(File) == 0 && std::fseek(File, 0, SEEK_SET) == 0) return;
    if (File) Failed = true;
  }
  // Must be asked for the same sizes in the same order as Put was given; a piece that would run
  // past the end of Memory is refused.
  bool Get(void* data, size_t n) {
    if (n == 0) return true;
    if (Read < Memory.size()) {
      if (Memory.size() - Read < n) return false;
      std::memcpy(data, Memory.data() + Read, n);
      Read += n;
      return true;
    }
    return File && std::fread(data, 1, n, File) == n;
  }
};

TQZMySQLCommand::TQZMySQLCommand(TQZMySQLSession& session, TQZSQLCommandType type)
    : TQZConnectionCommand(session, type) {}

// Done here because in the base destructor virtual calls would no longer reach this class's
// overrides.
TQZMySQLCommand::~TQZMySQLCommand() { EndCommand(); }

// Copies what is needed out of the metadata, so the caller may free it afterwards. Without
// metadata fColumns stays empty, which RunPrepared and SendBatch read as a statement that returns
// no rows.
void TQZMySQLCommand::Describe(MYSQL_RES* meta) {
  const TQZMySQLApi& api = MySQLApi();
  fColumns.clear();
  if (!meta) return;
  const unsigned n = api.mysql_num_fields(meta);
  MYSQL_FIELD* fields = api.mysql_fetch_fields(meta);
  fColumns.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    TColumn& c = fColumns[i];
    c.Name = fields[i].name;
    c.Type = fields[i].type;
    c.Flags = fields[i].flags;
    c.Decimals = fields[i].decimals;
    c.CharSet = fields[i].charsetnr;
    c.Length = fields[i].length;
    c.Kind = KindOf(c.Type);
  }
}

// Rewrites the parameters to marks and has the server prepare the text. fMarkNames gives for each
// mark the index of its name in fNames, so one parameter can serve several marks.
void TQZMySQLCommand::DoPrepare() {
  const TQZMySQLApi& api = MySQLApi();
  TQZMySQLConnection& c = fSession.Connection();
  const TQZSQLScanSettings settings = ParamScanSettings();
  fServerText = RewriteSQLParams(
      SQL(), settings, [](size_t, std::string_view) { return std::string("?"); }, fNames,
      fMarkNames);
  fUnprepared = false;
  fColumns.clear();
  MYSQL_STMT* stmt = api.mysql_stmt_init(c.Handle());
  if (!stmt) c.RaiseError();
  // Preparing is a round trip to the server, which cannot happen while another command's rows are
  // still arriving on the connection.
  c.Settle();
  if (api.mysql_stmt_prepare(stmt, fServerText.data(), fServerText.size()) != 0) {
    // Code and text are copied first: closing the statement frees the memory the message lies in.
    const unsigned code = api.mysql_stmt_errno(stmt);
    const std::string text = api.mysql_stmt_error(stmt);
    api.mysql_stmt_close(stmt);
    // A text the server cannot prepare (several statements, say) runs as it is; a text with
    // parameters cannot.
    if (code == kParseError && fMarkNames.empty()) {
      fUnprepared = true;
      fPreparedOn = &c;
      fPreparedSerial = c.Serial();
      return;
    }
    EQZMySQLException(text, code).Raise();
  }
  fStmt = stmt;
  fPreparedOn = &c;
  fPreparedSerial = c.Serial();
  // The columns are known from here on, before any execution, which lets FieldDefs answer without
  // running the statement.
  MYSQL_RES* meta = api.mysql_stmt_result_metadata(stmt);
  Describe(meta);
  if (meta) api.mysql_free_result(meta);
}

// Closes the rows first, then the statement they belong to, and forgets the connection so that the
// next run prepares again.
void TQZMySQLCommand::DoUnprepare() {
  Close();
  if (TQZMySQLConnection* c = Live(); fStmt && c) {
    // Closing a statement sends a command to the server, so rows streaming for another command are
    // taken off first.
    c->Settle();
    MySQLApi().mysql_stmt_close(fStmt);
  } else if (fStmt) {
    // The connection it was prepared on is closed (the client let go of it): only its memory.
    MySQLApi().mysql_stmt_close(fStmt);
  }
  fStmt = nullptr;
  fPreparedOn = nullptr;
  fPreparedSerial = 0;
  fUnprepared = false;
}

std::vector<TQZSQLFieldDefRec> TQZMySQLCommand::FieldDefs() {
  if (!Prepared()) Prepare();
  std::vector<TQZSQLFieldDefRec> defs;
  for (const TColumn& c : fColumns) {
    const TQZDataType dt = MySQLDataType(c.Type, c.Flags, c.Decimals);
    // Length counts bytes and four are taken per character: 200 bytes give a size of 50. Binary
    // columns and types other than strings get 0.
    const int32_t size =
        dt == dtString && c.CharSet != kBinaryCharset ? static_cast<int32_t>(c.Length / 4) : 0;
    defs.push_back(MakeFieldDefRec(c.Name, dt, size));
  }
  return defs;
}

// Converts each mark's parameter into the buffer its declared type calls for. A value that does
// not convert raises with the parameter's name, whether the conversion returned false or threw.
void TQZMySQLCommand::BindParams() {
  // Both vectors get their full size before the loop, since each bind stores addresses inside its
  // TParamValue.
  fParamBinds.assign(fMarkNames.size(), MYSQL_BIND{});
  fParamValues.assign(fMarkNames.size(), TParamValue{});
  for (size_t i = 0; i < fMarkNames.size(); ++i) {
    MYSQL_BIND& b = fParamBinds[i];
    TParamValue& v = fParamValues[i];
    const TQZSQLParam* p = Params().FindItemByName(fNames[fMarkNames[i]]);
    b.is_null = &v.IsNull;
    // A mark whose name has no parameter is sent as NULL, just like a parameter that is null.
    if (!p || p->IsNull()) {
      v.IsNull = 1;
      b.buffer_type = MYSQL_TYPE_NULL;
      continue;
    }
    bool ok = false;
    try {
      switch (p->DataType) {
        case dtInteger:
          ok = TryVarToInt64(p->Value, v.Integer);
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &v.Integer;
          break;
        case dtBoolean: {
          bool flag = false;
          ok = TryVarToBoolean(p->Value, flag);
          v.Integer = flag ? 1 : 0;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &v.Integer;
          break;
        }
        case dtFloat:
          ok = TryVarToFloat(p->Value, v.Float);
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &v.Float;
          break;
        case dtDateTime: {
          double d = 0;
          TQZDateParts parts;
          ok = TryVarToDateTime(p->Value, d) && TryDecodeDateTime(d, parts);
          // A select's time of day goes as a time, as the dialect's literal writes it (a
          // timestamp of day 0 compares with a time column's values on today's date); written
          // into a column it stays the timestamp, which a time column takes as its time.
          const bool time = CommandType() == sctSelect && SQLTimeOfDay(d);
          // The protocol sends a time with a day count, so the date fields are cleared; the date's
          // own day would otherwise be added to the time.
          v.Time.year = time ? 0 : static_cast<unsigned>(parts.Year);
          v.Time.month = time ? 0 : static_cast<unsigned>(parts.Month);
          v.Time.day = time ? 0 : static_cast<unsigned>(parts.Day);
          v.Time.hour = static_cast<unsigned>(parts.Hour);
          v.Time.minute = static_cast<unsigned>(parts.Minute);
          v.Time.second = static_cast<unsigned>(parts.Second);
          // Milliseconds become microseconds: 250 is sent as 250000.
          v.Time.second_part = static_cast<unsigned long>(parts.MSec) * 1000;
          v.Time.time_type = time ? MYSQL_TIMESTAMP_TIME : MYSQL_TIMESTAMP_DATETIME;
          b.buffer_type = time ? MYSQL_TYPE_TIME : MYSQL_TYPE_DATETIME;
          b.buffer = &v.Time;
          break;
        }
        default:
          ok = TryVarToStr(p->Value, v.Text);
          v.Length = v.Text.size();
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = v.Text.data();
          b.buffer_length = v.Text.size();
          // The client reads the length through this pointer when it executes, so a text may
          // contain zero bytes.
          b.length = &v.Length;
          break;
      }
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) EQZDBException(std::string(SParamTypesMismatch) + ": " + p->Name).Raise();
  }
}

void TQZMySQLCommand::DoExecute() {
  EnsurePrepared();
  // A destructor makes NoteTransaction run after a raise as well as after success. It stands below
  // EnsurePrepared because fPreparedOn is set only by preparing.
  struct TNote {
    TQZMySQLConnection* C;
    ~TNote() { C->NoteTransaction(); }
  } note{fPreparedOn};
  RunCancellable([&] {
    if (fUnprepared)
      RunText();
    else
      RunPrepared();
  });
}

// Runs the prepared statement and, for one with columns, binds the result buffers and fetches the
// first row. From then on the connection counts as streaming for this command until the rows end
// or another statement needs it.
void TQZMySQLCommand::RunPrepared() {
  Close();
  const TQZMySQLApi& api = MySQLApi();
  // Converted before Settle, so a parameter that does not fit raises without disturbing another
  // command's rows.
  BindParams();
  if (!fParamBinds.empty() && api.mysql_stmt_bind_param(fStmt, fParamBinds.data()))
    EQZMySQLException(api.mysql_stmt_error(fStmt), api.mysql_stmt_errno(fStmt)).Raise();
  const bool select = !fColumns.empty();
  // No server cursor: the rows of a select stream as the server makes them, read from the
  // client's network buffer one by one (a cursor would have the server store the whole result
  // first and then wait for a request per block of rows).
  unsigned long cursor = CURSOR_TYPE_NO_CURSOR;
  api.mysql_stmt_attr_set(fStmt, STMT_ATTR_CURSOR_TYPE, &cursor);
  fPreparedOn->Settle();
  if (api.mysql_stmt_execute(fStmt) != 0)
    EQZMySQLException(api.mysql_stmt_error(fStmt), api.mysql_stmt_errno(fStmt)).Raise();
  // With no columns there are no rows to stream, and the command stays inactive and at its end.
  if (!select) return;
  fPreparedOn->SetStreaming(this);
  fRestCode = 0;
  fRestText.clear();
  // Each bind points at members of its TColumn; the client writes every fetched row there
  // directly.
  fResultBinds.assign(fColumns.size(), MYSQL_BIND{});
  for (size_t i = 0; i < fColumns.size(); ++i) {
    TColumn& c = fColumns[i];
    MYSQL_BIND& b = fResultBinds[i];
    b.is_null = &c.IsNull;
    b.error = &c.Error;
    b.length = &c.Fetched;
    switch (c.Kind) {
      case TKind::Integer:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.Integer;
        b.is_unsigned = (c.Flags & UNSIGNED_FLAG) ? 1 : 0;
        break;
      case TKind::Float:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.Float;
        break;
      case TKind::DateTime:
        // Dates and timestamps share one bind type. A time keeps its own, because it is a span
        // that may be negative or longer than a day.
        b.buffer_type = c.Type == MYSQL_TYPE_TIME ? MYSQL_TYPE_TIME : MYSQL_TYPE_DATETIME;
        b.buffer = &c.Time;
        break;
      case TKind::Text:
        // Only a starting size: FetchServerRow enlarges the buffer when a longer value comes.
        c.Buffer.resize(256);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.Buffer.data();
        b.buffer_length = c.Buffer.size();
        break;
    }
  }
  if (api.mysql_stmt_bind_result(fStmt, fResultBinds.data()))
    EQZMySQLException(api.mysql_stmt_error(fStmt), api.mysql_stmt_errno(fStmt)).Raise();
  fActive = true;
  // The first row is read at once, so fEof already tells after executing whether there is a row.
  FetchRow();
}

// Sends many rows in one execution when the server takes arrays, else leaves them to the base
// class. Arrays are used for at least two rows of a statement that is prepared, has marks and
// returns no columns.
void TQZMySQLCommand::SendBatch(const std::vector<std::vector<Variant>>& rows) {
  EnsurePrepared();
  const TQZMySQLApi& api = MySQLApi();
  // Arrays are MariaDB's: its servers announce them among the extended capabilities.
  uint64_t extended = 0;
  // The bulk flag is defined in the upper half of a 64-bit set, while the extended capabilities
  // are reported as a number of their own; hence the shift by 32.
  const bool arrays =
      fStmt && !fUnprepared && fColumns.empty() && rows.size() > 1 && !fMarkNames.empty() &&
      api.mariadb_get_infov(fPreparedOn->Handle(), MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES,
                            &extended) == 0 &&
      (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32)) != 0;
  if (!arrays) {
    TQZCustomSqlCommand::SendBatch(rows);
    return;
  }
  RunCancellable([&] { RunArray(rows); });
}

// Turns the rows into one array per mark and executes the statement once for all of them.
// Everything is converted before anything is sent, so a value that does not fit raises with no row
// written.
void TQZMySQLCommand::RunArray(const std::vector<std::vector<Variant>>& rows) {
  Close();
  const TQZMySQLApi& api = MySQLApi();
  const size_t marks = fMarkNames.size();
  const size_t n = rows.size();
  TQZSQLParams& params = Params();
  // Column-wise arrays: each mark's values of every row, its null indicators and lengths.
  struct TArray {
    std::vector<int64_t> Integers;
    std::vector<double> Floats;
    std::vector<MYSQL_TIME> Times;
    std::vector<std::string> Texts;
    // Types of no fixed width (texts, times) are arrays of pointers to each row's value.
    std::vector<void*> Pointers;
    std::vector<unsigned long> Lengths;
    std::vector<char> Indicators;
  };
  // The binds point into these locals, which the client reads during the execution below; the next
  // run binds its own values.
  std::vector<TArray> arrays(marks);
  std::vector<MYSQL_BIND> binds(marks, MYSQL_BIND{});
  for (size_t k = 0; k < marks; ++k) {
    const TQZSQLParam* p = params.FindItemByName(fNames[fMarkNames[k]]);
    // The parameter's position in Params is also its place in each row. Without a parameter the
    // index stays -1, every row gets NULL, and the raise that reads p->Name is not reached.
    int32_t index = -1;
    for (int32_t i = 0; p && i < params.Count(); ++i)
      if (&params[i] == p) index = i;
    TArray& a = arrays[k];
    MYSQL_BIND& b = binds[k];
    a.Indicators.assign(n, STMT_INDICATOR_NONE);
    const TQZDataType type = p ? p->DataType : dtNone;
    switch (type) {
      case dtInteger:
      // Fixed-width values lie side by side, so the array itself is the buffer.
      case dtBoolean:
        a.Integers.assign(n, 0);
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = a.Integers.data();
        break;
      case dtFloat:
        a.Floats.assign(n, 0);
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = a.Floats.data();
        break;
      case dtDateTime:
        a.Times.assign(n, MYSQL_TIME{});
        b.buffer_type = MYSQL_TYPE_DATETIME;
        break;
      default:
        a.Texts.assign(n, std::string());
        a.Lengths.assign(n, 0);
        b.buffer_type = MYSQL_TYPE_STRING;
        break;
    }
    for (size_t r = 0; r < n; ++r) {
      const Variant* v = index >= 0 && static_cast<size_t>(index) < rows[r].size()
                             ? &rows[r][static_cast<size_t>(index)]
                             : nullptr;
      // A row too short to hold this parameter counts as NULL. The indicator alone tells the
      // server; the slot in the value array keeps its initial value.
      if (!v || v->IsNullOrEmpty()) {
        a.Indicators[r] = STMT_INDICATOR_NULL;
        continue;
      }
      bool ok = false;
      try {
        switch (type) {
          case dtInteger:
            ok = TryVarToInt64(*v, a.Integers[r]);
            break;
          case dtBoolean: {
            bool flag = false;
            ok = TryVarToBoolean(*v, flag);
            a.Integers[r] = flag ? 1 : 0;
            break;
          }
          case dtFloat:
            ok = TryVarToFloat(*v, a.Floats[r]);
            break;
          case dtDateTime: {
            double d = 0;
            TQZDateParts parts;
            ok = TryVarToDateTime(*v, d) && TryDecodeDateTime(d, parts);
            MYSQL_TIME& t = a.Times[r];
            t.year = static_cast<unsigned>(parts.Year);
            t.month = static_cast<unsigned>(parts.Month);
            t.day = static_cast<unsigned>(parts.Day);
            t.hour = static_cast<unsigned>(parts.Hour);
            t.minute = static_cast<unsigned>(parts.Minute);
            t.second = static_cast<unsigned>(parts.Second);
            t.second_part = static_cast<unsigned long>(parts.MSec) * 1000;
            t.time_type = MYSQL_TIMESTAMP_DATETIME;
            break;
          }
          default:
            ok = TryVarToStr(*v, a.Texts[r]);
            a.Lengths[r] = a.Texts[r].size();
            break;
        }
      } catch (const std::exception&) {
        ok = false;
      }
      if (!ok) EQZDBException(std::string(SParamTypesMismatch) + ": " + p->Name).Raise();
    }
    // The addresses are collected only after all texts are set, because assigning a string can
    // move its bytes.
    if (b.buffer_type == MYSQL_TYPE_STRING) {
      a.Pointers.resize(n);
      for (size_t r = 0; r < n; ++r) a.Pointers[r] = a.Texts[r].data();
      b.buffer = a.Pointers.data();
      b.length = a.Lengths.data();
    } else if (b.buffer_type == MYSQL_TYPE_DATETIME) {
      a.Pointers.resize(n);
      for (size_t r = 0; r < n; ++r) a.Pointers[r] = &a.Times[r];
      b.buffer = a.Pointers.data();
    }
    // With arrays a null is told per row by the indicator and not by is_null.
    b.u.indicator = a.Indicators.data();
  }
  unsigned int size = static_cast<unsigned int>(n);
  // The array size belongs to the statement and outlasts this call. It is put back to 0 on every
  // way out, a raise included, so that a later RunPrepared is again read as single values.
  struct TSingleRowsAgain {
    const TQZMySQLApi& Api;
    MYSQL_STMT* Stmt;
    ~TSingleRowsAgain() {
      unsigned int one = 0;
      Api.mysql_stmt_attr_set(Stmt, STMT_ATTR_ARRAY_SIZE, &one);
    }
  } again{api, fStmt};
  unsigned long cursor = CURSOR_TYPE_NO_CURSOR;
  api.mysql_stmt_attr_set(fStmt, STMT_ATTR_CURSOR_TYPE, &cursor);
  fPreparedOn->Settle();
  // The first call that fails stops the chain, so the error read next is its own.
  if (api.mysql_stmt_attr_set(fStmt, STMT_ATTR_ARRAY_SIZE, &size) ||
      api.mysql_stmt_bind_param(fStmt, binds.data()) || api.mysql_stmt_execute(fStmt) != 0)
    EQZMySQLException(api.mysql_stmt_error(fStmt), api.mysql_stmt_errno(fStmt)).Raise();
  // Counted only once the server has accepted the whole batch.
  ++fArrayBatches;
  fArrayRows += static_cast<int64_t>(n);
}

// Sends the text unprepared, with several statements allowed for its duration. The rows of the
// first statement are streamed; results of later statements are read and dropped by Drain.
void TQZMySQLCommand::RunText() {
  Close();
  const TQZMySQLApi& api = MySQLApi();
  MYSQL* conn = fPreparedOn->Handle();
  fPreparedOn->Settle();
  api.mysql_set_server_option(conn, MYSQL_OPTION_MULTI_STATEMENTS_ON);
  if (api.mysql_real_query(conn, fServerText.data(), fServerText.size()) != 0) {
    // Read before the option is set back, since that call replaces the connection's error.
    const unsigned code = api.mysql_errno(conn);
    const std::string text = api.mysql_error(conn);
    api.mysql_set_server_option(conn, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
    EQZMySQLException(text, code).Raise();
  }
  fTextResult = api.mysql_use_result(conn);
  if (!fTextResult) {
    // No result means either a statement without rows or a failure, and only the error code tells
    // them apart.
    if (api.mysql_errno(conn)) fPreparedOn->RaiseError();
    Drain();
    return;
  }
  // An unprepared text has no metadata from preparing, so the columns are described anew at each
  // run.
  Describe(fTextResult);
  fPreparedOn->SetStreaming(this);
  fActive = true;
  FetchRow();
}

// Moves to the next row, taken from the rows set aside in fRest if there are any, else from the
// connection. fEof is set first, so a raise leaves no current row behind.
void TQZMySQLCommand::FetchRow() {
  fEof = true;
  if (!fActive) return;
  const TQZMySQLApi& api = MySQLApi();
  if (fRest) {
    // The rows taken off the connection, then the failure that ended their taking.
    if (GetRestRow(*fRest)) {
      fEof = false;
      return;
    }
    fActive = false;
    // Kept in a local because the next line destroys the rest.
    const bool lost = fRest->Failed;
    fRest.reset();
    if (lost && !fRestCode && fRestText.empty())
      fRestText = "The rest of the rows could not be kept in a temporary file";
    // The exchanges clear the failure as it is raised, so it is reported once.
    if (fRestCode || !fRestText.empty())
      EQZMySQLException(std::exchange(fRestText, {}), std::exchange(fRestCode, 0)).Raise();
    return;
  }
  if (fRestCode || !fRestText.empty()) {
    // The rest of the rows could not be taken when the connection was wanted.
    fActive = false;
    EQZMySQLException(std::exchange(fRestText, {}), std::exchange(fRestCode, 0)).Raise();
  }
  // After the last row the connection is released: the streaming mark goes, then whatever is left
  // of the result.
  if (fTextResult ? !FetchTextRow() : !FetchServerRow()) {
    fActive = false;
    StopStreaming();
    if (fTextResult)
      Drain();
    else
      api.mysql_stmt_free_result(fStmt);
    return;
  }
  fEof = false;
}

// Reads one row of an unprepared text and converts its values from text. Returns false at the end
// and raises on failure.
bool TQZMySQLCommand::FetchTextRow() {
  const TQZMySQLApi& api = MySQLApi();
  MYSQL_ROW row = api.mysql_fetch_row(fTextResult);
  if (!row) {
    // A null row stands for the end as well as for an error; code 0 means the end.
    const unsigned code = api.mysql_errno(fPreparedOn->Handle());
    if (!code) return false;
    // Copied before Drain, whose calls on the connection replace the message.
    const std::string text = api.mysql_error(fPreparedOn->Handle());
    fActive = false;
    StopStreaming();
    Drain();
    EQZMySQLException(text, code).Raise();
  }
  // The lengths are needed because a value may contain zero bytes.
  unsigned long* lengths = api.mysql_fetch_lengths(fTextResult);
  for (size_t i = 0; i < fColumns.size(); ++i) {
    TColumn& c = fColumns[i];
    c.Null = row[i] == nullptr;
    if (c.Null) continue;
    const std::string_view text(row[i], lengths[i]);
    switch (c.Kind) {
      case TKind::Integer:
        // from_chars leaves its target alone when it fails, so without this the previous row's
        // number would stay.
        c.Integer = 0;
        std::from_chars(text.data(), text.data() + text.size(), c.Integer);
        break;
      case TKind::Float:
        c.Float = 0;
        std::from_chars(text.data(), text.data() + text.size(), c.Float);
        break;
      case TKind::DateTime:
        c.Null = !ParseTimeText(text, c.Time);
        break;
      case TKind::Text:
        c.Text.assign(text);
        break;
    }
  }
  return true;
}

bool TQZMySQLCommand::FetchServerRow() {
  const TQZMySQLApi& api = MySQLApi();
  const int rc = api.mysql_stmt_fetch(fStmt);
  if (rc == MYSQL_NO_DATA) return false;
  // Other results go on to the columns, a truncated row included: that is how the client reports a
  // text longer than its buffer.
  if (rc == 1) {
    fActive = false;
    StopStreaming();
    // A failure while the rows stream (the statement killed, its time-out, a lost connection)
    // is the connection's error; the statement's own is set by the client's other failures.
    unsigned code = api.mysql_stmt_errno(fStmt);
    std::string text = api.mysql_stmt_error(fStmt);
    if (!code && fPreparedOn && fPreparedOn->Handle()) {
      code = api.mysql_errno(fPreparedOn->Handle());
      text = api.mysql_error(fPreparedOn->Handle());
    }
    api.mysql_stmt_free_result(fStmt);
    EQZMySQLException(text, code).Raise();
  }
  // A grown buffer is bound for the next rows once the row is read (binding drops the client's
  // positions of the row's values, which a later column's fetch again needs), and also when a
  // column's fetch fails: the client never keeps a buffer that is gone.
  struct TRebind {
    const TQZMySQLApi& Api;
    MYSQL_STMT* Stmt;
    MYSQL_BIND* Binds;
    bool Grown = false;
    ~TRebind() {
      if (Grown) Api.mysql_stmt_bind_result(Stmt, Binds);
    }
  } rebind{api, fStmt, fResultBinds.data()};
  for (size_t i = 0; i < fColumns.size(); ++i) {
    TColumn& c = fColumns[i];
    c.Null = c.IsNull != 0;
    // Numbers and times were already written into the column by the fetch; only texts have to be
    // copied out of their buffer.
    if (c.Null || c.Kind != TKind::Text) continue;
    // For a value of 1000 bytes and a buffer of 256, the fetch leaves Fetched at 1000; the buffer
    // grows to 1000 and the value is read again from offset 0.
    if (c.Fetched > c.Buffer.size()) {
      // Longer than the buffer: the whole value fetched again into a buffer of its size, which
      // the next rows keep.
      c.Buffer.resize(c.Fetched);
      MYSQL_BIND& b = fResultBinds[i];
      b.buffer = c.Buffer.data();
      b.buffer_length = c.Buffer.size();
      rebind.Grown = true;
      if (api.mysql_stmt_fetch_column(fStmt, &b, static_cast<unsigned>(i), 0) != 0)
        EQZMySQLException(api.mysql_stmt_error(fStmt), api.mysql_stmt_errno(fStmt)).Raise();
    }
    // Fetched sets the length, since the buffer may be larger after an earlier long value.
    c.Text.assign(c.Buffer.data(), c.Fetched);
  }
  return true;
}

// Writes the current row piece by piece; GetRestRow has to read the same pieces in the same order.
// Raw memory is enough, as the same process reads it back.
void TQZMySQLCommand::PutRestRow(TRest& rest) {
  ++rest.Rows;
  for (const TColumn& c : fColumns) {
    const char null = c.Null ? 1 : 0;
    rest.Put(&null, 1);
    if (c.Null) continue;
    switch (c.Kind) {
      case TKind::Integer:
        rest.Put(&c.Integer, sizeof c.Integer);
        break;
      case TKind::Float:
        rest.Put(&c.Float, sizeof c.Float);
        break;
      case TKind::DateTime:
        rest.Put(&c.Time, sizeof c.Time);
        break;
      case TKind::Text: {
        const uint64_t n = c.Text.size();
        rest.Put(&n, sizeof n);
        rest.Put(c.Text.data(), c.Text.size());
        break;
      }
    }
  }
}

bool TQZMySQLCommand::GetRestRow(TRest& rest) {
  // A failed write turns down all rows, even those whole in memory; FetchRow then raises the
  // failure in place of handing out a partial result.
  if (rest.Failed || rest.Got == rest.Rows) return false;
  ++rest.Got;
  for (TColumn& c : fColumns) {
    char null = 0;
    if (!rest.Get(&null, 1)) {
      rest.Failed = true;
      return false;
    }
    c.Null = null != 0;
    if (c.Null) continue;
    bool ok = true;
    switch (c.Kind) {
      case TKind::Integer:
        ok = rest.Get(&c.Integer, sizeof c.Integer);
        break;
      case TKind::Float:
        ok = rest.Get(&c.Float, sizeof c.Float);
        break;
      case TKind::DateTime:
        ok = rest.Get(&c.Time, sizeof c.Time);
        break;
      case TKind::Text: {
        uint64_t n = 0;
        ok = rest.Get(&n, sizeof n);
        if (ok) {
          // Sized from the stored length, so the bytes are read straight into the string. An empty
          // text needs no further read.
          c.Text.resize(static_cast<size_t>(n));
          ok = rest.Get(c.Text.data(), c.Text.size());
        }
        break;
      }
    }
    if (!ok) {
      rest.Failed = true;
      return false;
    }
  }
  return true;
}

// Reads off everything an unprepared text still has on the connection, so that the next statement
// can be sent.
void TQZMySQLCommand::Drain() noexcept {
  if (!fPreparedOn || !fPreparedOn->Handle()) return;
  const TQZMySQLApi& api = MySQLApi();
  if (fTextResult) {
    // An unbuffered result holds the connection until its last row has been fetched.
    while (api.mysql_fetch_row(fTextResult)) {
    }
    api.mysql_free_result(fTextResult);
    fTextResult = nullptr;
  }
  MYSQL* conn = fPreparedOn->Handle();
  // Each further result is stored and freed at once; statements without rows give none to free.
  while (api.mysql_more_results(conn) && api.mysql_next_result(conn) == 0)
    if (MYSQL_RES* r = api.mysql_store_result(conn)) api.mysql_free_result(r);
  // Several statements are allowed only while an unprepared text runs.
  if (fUnprepared) api.mysql_set_server_option(conn, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
}

bool TQZMySQLCommand::DoNext() {
  FetchRow();
  return !fEof;
}

// Ends the rows but not the statement: fStmt and the column descriptions stay, so a prepared text
// can be executed again without a new prepare.
void TQZMySQLCommand::Close() {
  // Rows still streaming are read to their end and dropped (the connection serves the next
  // statement only then).
  if (fActive && fStmt) MySQLApi().mysql_stmt_free_result(fStmt);
  StopStreaming();
  // An unprepared text's results still on the connection (none once its rows were all read or
  // taken off: the connection may serve another statement by then).
  if (fTextResult) Drain();
  fActive = false;
  fEof = true;
  fRest.reset();
  fRestCode = 0;
  fRestText.clear();
}

bool TQZMySQLCommand::Streaming() noexcept {
  TQZMySQLConnection* c = Live();
  return c && c->Streaming() == this;
}

void TQZMySQLCommand::StopStreaming() noexcept {
  // The mark is cleared only if it is this command's; by now another command may be streaming on
  // the same connection.
  if (TQZMySQLConnection* c = Live(); c && c->Streaming() == this) c->SetStreaming(nullptr);
}

// Called through Settle when the connection is needed for something else. Failures are not raised
// here, where an unrelated command would get them; they are kept in fRestCode and fRestText until
// FetchRow reaches the end of the rows taken.
void TQZMySQLCommand::TakeRest() noexcept {
  // Nothing to take when no rows are open or when they were already taken.
  if (!fActive || (!fStmt && !fTextResult) || fRest) return;
  // The rows not yet read come off the connection into the rest; the fetches go on from there.
  // The current row's values are kept: the caller may still be reading them.
  std::vector<TColumn> current = fColumns;
  try {
    auto rest = std::make_unique<TRest>();
    rest->Limit = fRestMemory;
    fRest = std::move(rest);
  } catch (...) {
    fRestText = "The rest of the rows could not be read";
    MySQLApi().mysql_stmt_free_result(fStmt);
    return;
  }
  try {
    while (fTextResult ? FetchTextRow() : FetchServerRow()) PutRestRow(*fRest);
  } catch (const EQZMySQLException& e) {
    // The code is kept with the text so that IsCancellationError still recognises a cancelled run
    // when the failure is raised later.
    fRestCode = e.Code();
    fRestText = e.what();
  } catch (const std::exception& e) {
    fRestText = e.what();
  }
  if (fRestText.empty() && !fRestCode && fRest->Failed)
    fRestText = "The rest of the rows could not be kept in a temporary file";
  // Whatever is left of the result (and a text's further results) is read off the connection
  // and dropped; the rows taken are read next, and then the failure, if any.
  if (fTextResult)
    Drain();
  else if (fStmt)
    MySQLApi().mysql_stmt_free_result(fStmt);
  // A fetch that failed has cleared this; without it FetchRow would stop before the rows already
  // taken and the stored failure.
  fActive = true;
  fRest->StartReading();
  // Only the values go back. Replacing whole columns would also replace Buffer, whose address
  // fResultBinds holds.
  for (size_t i = 0; i < fColumns.size() && i < current.size(); ++i) {
    fColumns[i].Null = current[i].Null;
    fColumns[i].Integer = current[i].Integer;
    fColumns[i].Float = current[i].Float;
    fColumns[i].Time = current[i].Time;
    fColumns[i].Text = std::move(current[i].Text);
  }
}

bool TQZMySQLCommand::RestInFile() const noexcept { return fRest && fRest->File; }

// Frees the connection for a new request. If a command has read 10 of 1000 rows when another
// executes, the other 990 move into its rest and its next fetch gives row 11. The mark is cleared
// before the taking starts.
void TQZMySQLConnection::Settle() noexcept {
  if (TQZMySQLCommand* c = std::exchange(fStreaming, nullptr)) c->TakeRest();
}

void TQZMySQLCommand::DoCancel() {
  // Before the first prepare there is no connection noted and so nothing to cancel.
  if (fPreparedOn) fPreparedOn->Cancel();
}

bool TQZMySQLCommand::IsCancellationError(const std::exception& e) {
  // Exceptions of other types give null here and do not count as a cancellation.
  const auto* my = dynamic_cast<const EQZMySQLException*>(&e);
  return my && (my->Code() == kQueryInterrupted || my->Code() == kStatementTimeout);
}

// The check the getters go through: it raises when there is no current row or the index is out of
// range. The reference shows the current row and changes with the next fetch.
const TQZMySQLCommand::TColumn& TQZMySQLCommand::Cell(int32_t c) const {
  if (fEof) EQZDBException("No current row").Raise();
  if (c < 0 || c >= static_cast<int32_t>(fColumns.size()))
    EQZDBException("Column index out of bounds: " + std::to_string(c)).Raise();
  return fColumns[static_cast<size_t>(c)];
}

// Returns false for a null cell and leaves v as it was, as the typed getters below do.
bool TQZMySQLCommand::GetValueAsString(int32_t i, std::string& v) {
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  switch (c.Kind) {
    case TKind::Integer:
      v = (c.Flags & UNSIGNED_FLAG) ? std::to_string(static_cast<uint64_t>(c.Integer))
                                    : std::to_string(c.Integer);
      return true;
    case TKind::Float: {
      char buf[40];
      // Writes the shortest text that reads back as the same double.
      v.assign(buf, std::to_chars(buf, buf + sizeof buf, c.Float).ptr);
      return true;
    }
    case TKind::DateTime:
      v = TimeText(c.Time);
      return true;
    case TKind::Text:
      v = c.Text;
      return true;
  }
  return false;
}

bool TQZMySQLCommand::DoGetValueAsInteger(int32_t i, int64_t& v) {
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  switch (c.Kind) {
    case TKind::Integer:
      v = c.Integer;
      return true;
    case TKind::Float:
      // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
      v = static_cast<int64_t>(std::llround(c.Float));
      return true;
    case TKind::DateTime:
      // Cuts to whole days, so a time of 36:00:00 (1.5 days) gives 1.
      v = static_cast<int64_t>(TimeValue(c.Time));
      return true;
    case TKind::Text: {
      const auto [end, ec] = std::from_chars(c.Text.data(), c.Text.data() + c.Text.size(), v);
      // Accepted only if the whole text is an integer. "12.50" stops at the point, is read as 12.5
      // instead and rounds to 13.
      if (ec == std::errc() && end == c.Text.data() + c.Text.size()) return true;
      double d = 0;
      if (!TryVarToFloat(Variant(c.Text), d)) return false;
      v = static_cast<int64_t>(std::llround(d));
      return true;
    }
  }
  return false;
}

bool TQZMySQLCommand::GetValueAsFloat(int32_t i, double& v) {
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  switch (c.Kind) {
    case TKind::Integer:
      // The cast through uint64_t brings back large unsigned values that are stored as negative
      // ones.
      v = (c.Flags & UNSIGNED_FLAG) ? static_cast<double>(static_cast<uint64_t>(c.Integer))
                                    : static_cast<double>(c.Integer);
      return true;
    case TKind::Float:
      v = c.Float;
      return true;
    case TKind::DateTime:
      v = TimeValue(c.Time);
      return true;
    case TKind::Text: {
      const auto [end, ec] = std::from_chars(c.Text.data(), c.Text.data() + c.Text.size(), v);
      // The whole text has to be a number: "12.5 kg" returns false.
      return ec == std::errc() && end == c.Text.data() + c.Text.size();
    }
  }
  return false;
}

bool TQZMySQLCommand::GetValueAsBoolean(int32_t i, bool& v) {
  int64_t n = 0;
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  // Text has its own reading as a boolean; the other kinds are true when their integer value is
  // not 0.
  if (c.Kind == TKind::Text) return TryVarToBoolean(Variant(c.Text), v);
  if (!GetValueAsInteger(i, n)) return false;
  v = n != 0;
  return true;
}

bool TQZMySQLCommand::GetValueAsDateTime(int32_t i, double& v) {
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  if (c.Kind == TKind::DateTime) {
    v = TimeValue(c.Time);
    return true;
  }
  if (c.Kind == TKind::Text) {
    MYSQL_TIME t;
    if (!ParseTimeText(c.Text, t)) return false;
    v = TimeValue(t);
    return true;
  }
  // A number is taken as the day count itself, the scale TimeValue uses.
  return GetValueAsFloat(i, v);
}

bool TQZMySQLCommand::GetValueAsVariant(int32_t i, Variant& v) {
  const TColumn& c = Cell(i);
  // Unlike the typed getters, this one also sets v for a null cell, so no earlier value stays in
  // it.
  if (c.Null) {
    v = Variant::Null();
    return false;
  }
  // (A column's type is never Boolean here.)
  return GetValueAsTypedVariant(i, MySQLDataType(c.Type, c.Flags, c.Decimals), v);
}

}  // namespace qz
