// The SQLite connector's command: prepares, binds, steps and reads statements over the
// connection's handle. A select runs every statement of its script and keeps the last one
// with result columns; a modify without parameters runs the whole script, with parameters its
// one statement, each ":name" bound by name.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/errors/except_utils.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/modify_helper.h"
#include "nodes/io/db/sqlite/sqlite_database.h"

namespace qz {

namespace {

constexpr double kUnixEpochDays = 25569.0;  // 1970-01-01 as the system's date-time
// Julian day of 1899-12-30 00:00, the zero of the system's date-time. It ends in .5 because Julian
// days begin at noon. 1970-01-01 is 25569 here and 2440587.5 in the database.
constexpr double kJulianOffset = 2415018.5;

// True when only whitespace and comments are left. A line comment ends at its newline, a block
// comment at its closing mark, and either one left open runs to the end of the text. A ";" is not
// blank, so "SELECT 1;;" does not pass as a single statement.
bool IsBlankSQL(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n') {
      ++i;
    } else if (s.substr(i, 2) == "--") {
      size_t e = s.find('\n', i);
      i = e == std::string_view::npos ? s.size() : e + 1;
    } else if (s.substr(i, 2) == "/*") {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    } else if (c == '-' || c == '/') {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// One statement: no ";" outside quoted names, strings and comments, or only a blank rest after the
// first one.
bool IsSingleStatement(std::string_view s) {
  if (s.find(';') == std::string_view::npos) return true;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    // The character that ends a quoted part, or 0 outside one. A doubled quote needs no case of
    // its own: 'it''s' is read as two quoted parts side by side and ends at the same place.
    char close = c == '"' ? '"' : c == '`' ? '`' : c == '\'' ? '\'' : c == '[' ? ']' : 0;
    if (close) {
      size_t e = s.find(close, i + 1);
      i = e == std::string_view::npos ? s.size() : e + 1;
    } else if (s.substr(i, 2) == "--") {
      size_t e = s.find('\n', i);
      i = e == std::string_view::npos ? s.size() : e + 1;
    } else if (s.substr(i, 2) == "/*") {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? s.size() : e + 2;
    } else if (c == ';') {
      // The first ";" outside quotes and comments decides: "SELECT 1; -- done" is single, "SELECT
      // 1; SELECT 2" is not.
      return IsBlankSQL(s.substr(i + 1));
    } else {
      ++i;
    }
  }
  return true;
}

// Rounds the time part to whole milliseconds and leaves the day alone, which removes the noise of
// floating-point day fractions: 0.5000000001 is 43200000.00864 ms, so it becomes 0.5.
double RoundMs(double days) {
  double whole = std::floor(days);
  double ms = std::round((days - whole) * 86400000.0);
  return whole + ms / 86400000.0;
}

// Days from 1899-12-30 of a proleptic Gregorian date.
double DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe
  // 135080; 584388 + 135080 - 719468 = 0, plus 25569.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years, so yoe stays within 0
  // to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The -3 is converted to unsigned and wraps, which still gives m - 3 for March to December;
  // January and February become 10 and 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<double>(era * 146097 + static_cast<int64_t>(doe) - 719468) + kUnixEpochDays;
}

// Reads exactly n decimal digits at p; signs and blanks are refused. The length is tested first,
// so callers may pass a position at or past the end.
bool Digits(std::string_view s, size_t p, size_t n, int& value) {
  if (p + n > s.size()) return false;
  value = 0;
  for (size_t i = p; i < p + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// The local offset in days at a UTC instant given as a system date-time.
double LocalOffsetDays(double utc) {
  // Rounding down keeps instants before 1970 in the right second; a plain cast would move them
  // towards zero.
  time_t t = static_cast<time_t>(std::floor((utc - kUnixEpochDays) * 86400.0));
  struct tm local {};
  localtime_r(&t, &local);
  // tm_gmtoff is in seconds east of UTC with daylight saving included, so the result depends on
  // the instant asked for.
  return static_cast<double>(local.tm_gmtoff) / 86400.0;
}

}  // namespace

// Negative date-times need the split below: -1.5 is one day back at noon, so days is -1, time is
// 0.5 and the result is 2415018.0. Adding the offset directly would give 2415017.0, a day too
// early.
double DateTimeToJulianDay(double value) noexcept {
  if (value >= 0) return RoundMs(value) + kJulianOffset;
  // Negative values: the date part counts back, the time part forwards.
  double days = std::ceil(value);
  double time = days - value;
  return days + kJulianOffset + time;
}

// The inverse of DateTimeToJulianDay. On false, value is left as it was, which lets
// GetValueAsDateTime keep the NaN it put there.
bool JulianDayToDateTime(double day, double& value) noexcept {
  if (!std::isfinite(day)) return false;
  double v;
  if (day >= kJulianOffset) {
    v = RoundMs(day - kJulianOffset);
  } else {
    double shifted = day - kJulianOffset;
    double date = std::floor(shifted);
    double time = shifted - date;
    // A negative date-time counts its date back and its time forwards: -1.5 is a day back, noon.
    v = date < 0 ? date - time : date + time;
  }
  // The range runs from 0001-01-01 to the end of 9999-12-31. The lower limit has its fraction
  // because the time of a negative day counts away from zero.
  if (v < -693593.99999999 || v > 2958465.99999999) return false;
  value = v;
  return true;
}

// Accepts a date, a time, or a date and a time joined by a blank or "T"; seconds, fraction and
// zone are optional after the minutes. The whole text has to match, and value is written only on
// success.
bool ParseSQLiteDateTimeText(std::string_view s, double& value) {
  size_t p = 0;
  double date = 0;
  bool hasDate = false;
  int y, mo, d;
  // The length test stands before s[4] and s[7] are read. A text that does not have the shape of a
  // date is tried as a time alone further down.
  if (Digits(s, 0, 4, y) && s.size() >= 10 && s[4] == '-' && Digits(s, 5, 2, mo) && s[7] == '-' &&
      Digits(s, 8, 2, d)) {
    // The day is checked against 31 for every month, and DaysFromCivil carries the excess over:
    // 2023-02-30 comes out as 2 March.
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    date = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    hasDate = true;
    p = 10;
    if (p == s.size()) {
      value = date;
      return true;
    }
    if (s[p] != ' ' && s[p] != 'T') return false;
    ++p;
  }
  int h, mi, sec = 0, ms = 0;
  // The test of p + 2 against the size has to precede the read of s[p + 2]: Digits only vouches
  // for the two characters before it.
  if (!Digits(s, p, 2, h) || p + 2 >= s.size() || s[p + 2] != ':' || !Digits(s, p + 3, 2, mi))
    return false;
  p += 5;
  if (p < s.size() && s[p] == ':') {
    if (!Digits(s, p + 1, 2, sec)) return false;
    p += 3;
    if (p < s.size() && s[p] == '.') {
      size_t n = 0;
      ++p;
      int frac = 0;
      // At most three digits are taken. A fourth stays in the text, matches no zone mark below and
      // makes the parse fail.
      while (p < s.size() && n < 3 && s[p] >= '0' && s[p] <= '9')
        frac = frac * 10 + (s[p++] - '0'), ++n;
      if (n == 0) return false;
      // Scales by the number of digits read: ".5" is 500 ms, ".05" is 50 ms, ".005" is 5 ms.
      ms = n == 1 ? frac * 100 : n == 2 ? frac * 10 : frac;
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return false;
  double time = (h * 3600000.0 + mi * 60000.0 + sec * 1000.0 + ms) / 86400000.0;
  bool zoned = false;
  double offset = 0;
  if (p < s.size()) {
    if (s[p] == 'Z') {
      if (p + 1 != s.size()) return false;
      zoned = true;
    } else if (s[p] == '+' || s[p] == '-') {
      int oh, om;
      // The exact length is tested first, so the reads of the zone's colon and minutes stay inside
      // the text and nothing may follow the zone.
      if (p + 6 != s.size() || !Digits(s, p + 1, 2, oh) || s[p + 3] != ':' ||
          !Digits(s, p + 4, 2, om))
        return false;
      // Days ahead of UTC, subtracted below to reach UTC: "+02:00" gives 120 / 1440, about 0.0833.
      offset = (oh * 60 + om) / 1440.0 * (s[p] == '+' ? 1 : -1);
      zoned = true;
    } else {
      return false;
    }
  }
  if (!hasDate) {
    double t = time;
    if (zoned) {
      // A time alone has no date to take an offset from, so the local offset of the present moment
      // is used.
      double now = static_cast<double>(std::time(nullptr)) / 86400.0 + kUnixEpochDays;
      t = t - offset + LocalOffsetDays(now);
      // Wraps the shifted time back into one day: "23:30Z" at an offset of one hour is about
      // 1.0208, which becomes 0.0208, or 00:30. It works for negative results too.
      t -= std::floor(t);
    }
    value = t;
    return true;
  }
  double v = date + time;
  // A text with a zone is turned into local time, using the offset valid at that instant; without
  // a zone it is taken as written. The rounding removes what the offset divisions add.
  if (zoned) {
    double utc = v - offset;
    v = RoundMs(utc + LocalOffsetDays(utc));
  }
  value = v;
  return true;
}

namespace {

// fStmt has two roles. For a select or table it is the open cursor, already on its first row when
// RunSelect returns. For a modify with parameters it is the prepared statement, reset and bound
// again for every run. A modify without parameters leaves it null and goes through sqlite3_exec.
class TQZSQLiteCommand : public TQZCustomSqlCommand {
 public:
  TQZSQLiteCommand(TQZSQLiteSession& session, TQZSQLCommandType type)
      : TQZCustomSqlCommand(session, type), fSession(session), fApi(&session.Connection().Api()) {}
  ~TQZSQLiteCommand() override {
    // The worker stops before the statement is finalised, because SendBatch steps the same fStmt.
    StopBatchWorker();
    Finalize();
  }

  void SetSQL(std::string text) override {
    // A table command receives a table name. Once it is wrapped in a SELECT here, it executes
    // along the same path as a select.
    if (CommandType() == sctTable)
      text = "SELECT * FROM " + Session().Database().PrepareObjectName(text);
    TQZCustomSqlCommand::SetSQL(std::move(text));
  }

  bool DoEof() override { return fEof; }
  std::vector<TQZSQLFieldDefRec> FieldDefs() override { return Describe(); }
  // Reads what Describe stored, so FieldDefs has to run first; until then the answer is sdtNone.
  TQZSQLDataSubType FieldDataSubType(int32_t column) override {
    return SQLiteColumnSubType(*this, column);
  }
  bool DoNext() override {
    // The test of fEof matters: stepping a finished statement again would make SQLite start it
    // over from its first row.
    if (!fStmt || fEof) return false;
    int rc = Api().sqlite3_step(fStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) {
      fEof = true;
      return false;
    }
    FailStatement(rc);
  }
  void Close() override {
    // Only a cursor is dropped. A modify keeps its prepared statement and binding plan for the
    // next execute.
    if (CommandType() == sctSelect || CommandType() == sctTable) {
      fEof = true;
      Finalize();
    }
  }

  // Only numbers convert, with any nonzero value as true; text, blobs and NULL return false with v
  // set to false.
  bool GetValueAsBoolean(int32_t c, bool& v) override {
    v = false;
    switch (Type(c)) {
      case SQLITE_INTEGER:
        v = Api().sqlite3_column_int64(fStmt, c) != 0;
        return true;
      case SQLITE_FLOAT:
        v = Api().sqlite3_column_double(fStmt, c) != 0.0;
        return true;
      default:
        return false;
    }
  }
  // Numbers are read as Julian days, the form BindValue writes. Text is tried as a date text
  // first, then as a Julian day in digits: "2440587.5" gives 25569. Without a result v stays NaN.
  bool GetValueAsDateTime(int32_t c, double& v) override {
    v = std::nan("");
    switch (Type(c)) {
      case SQLITE_INTEGER:
      case SQLITE_FLOAT:
        return JulianDayToDateTime(Api().sqlite3_column_double(fStmt, c), v);
      case SQLITE_TEXT: {
        std::string_view text = Text(c);
        if (ParseSQLiteDateTimeText(text, v)) return true;
        char* end = nullptr;
        // strtod needs a terminated string, which a view does not promise. The end test then
        // refuses text with anything after the number.
        std::string copy(text);
        double day = std::strtod(copy.c_str(), &end);
        if (!copy.empty() && end && *end == '\0') return JulianDayToDateTime(day, v);
        v = std::nan("");
        return false;
      }
      default:
        return false;
    }
  }
  bool GetValueAsFloat(int32_t c, double& v) override {
    v = std::nan("");
    switch (Type(c)) {
      case SQLITE_INTEGER:
        v = static_cast<double>(Api().sqlite3_column_int64(fStmt, c));
        return true;
      case SQLITE_FLOAT:
        v = Api().sqlite3_column_double(fStmt, c);
        return true;
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        std::string_view text = Text(c);
        double d = Api().sqlite3_column_double(fStmt, c);
        // SQLite turns text that is not a number into 0, so a zero counts only if the text starts
        // with "0": "0.0" is accepted, "abc" is not. A numeric start is enough otherwise, so
        // "12abc" gives 12.
        if (d == 0 && !text.starts_with('0')) return false;
        v = d;
        return true;
      }
      default:
        return false;
    }
  }
  bool DoGetValueAsInteger(int32_t c, int64_t& v) override {
    v = 0;
    switch (Type(c)) {
      case SQLITE_INTEGER:
        v = Api().sqlite3_column_int64(fStmt, c);
        return true;
      case SQLITE_FLOAT: {
        double d = Api().sqlite3_column_double(fStmt, c);
        // Casting a double outside the int64 range is undefined, so it is refused first. The upper
        // limit is exclusive because 2^63 itself does not fit, and the negated form also refuses
        // NaN. The cast cuts towards zero: -2.9 gives -2.
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
        v = static_cast<int64_t>(d);
        return true;
      }
      case SQLITE_TEXT:
      case SQLITE_BLOB: {
        std::string_view text = Text(c);
        int64_t i = Api().sqlite3_column_int64(fStmt, c);
        if (i == 0 && !text.starts_with('0')) return false;
        v = i;
        return true;
      }
      default:
        return false;
    }
  }
  bool GetValueAsString(int32_t c, std::string& v) override {
    v.clear();
    // The return value tells NULL from an empty text; v is empty in both cases.
    if (Type(c) == SQLITE_NULL) return false;
    v = Text(c);
    return true;
  }
  // Goes by the stored class alone: a date arrives as its Julian day number, a boolean as an
  // integer, and a blob as a string of its bytes.
  bool GetValueAsVariant(int32_t c, Variant& v) override {
    switch (Type(c)) {
      case SQLITE_INTEGER:
        v = Variant(static_cast<int64_t>(Api().sqlite3_column_int64(fStmt, c)));
        return true;
      case SQLITE_FLOAT:
        v = Variant(Api().sqlite3_column_double(fStmt, c));
        return true;
      case SQLITE_TEXT:
      case SQLITE_BLOB:
        v = Variant(std::string(Text(c)));
        return true;
      default:
        v = Variant::Null();
        return false;
    }
  }

 protected:
  void DoPrepare() override {
    if (CommandType() == sctModify || CommandType() == sctStoredProc) {
      // Nothing to prepare without parameters: DoExecute hands the whole script to sqlite3_exec.
      // Selects are prepared in RunSelect, statement by statement.
      if (Params().Count() == 0) return;
      const char* tail = nullptr;
      Prepare(SQL().c_str(), static_cast<int>(SQL().size()), &tail);
      // One statement only: a parameterised text with a second statement would drop it.
      if (tail && !IsBlankSQL(tail)) {
        // Dropped before raising, so a later execute prepares again and meets the same error
        // instead of running the first statement alone.
        Finalize();
        EQZSQLiteException(std::string(SSQLiteParamsOneStatement), SQLITE_MISUSE).Raise();
      }
    }
  }
  void DoUnprepare() override { Finalize(); }
  // Rows bound straight from the collected values.
  void SendBatch(const std::vector<std::vector<Variant>>& rows) override {
    if (!fStmt) DoPrepare();
    // The rows' texts are bound in place: every step binds each slot afresh, and the bindings
    // are let go with the batch.
    struct TClearBindings {
      const TQZSQLiteApi& Api;
      sqlite3_stmt* Stmt;
      // Also runs when a row fails. The slots hold pointers into the rows' strings, which must not
      // outlive them in the statement.
      ~TClearBindings() {
        Api.sqlite3_reset(Stmt);
        Api.sqlite3_clear_bindings(Stmt);
      }
    } clear{Api(), fStmt};
    RunCancellable([&] {
      for (const std::vector<Variant>& row : rows) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        Api().sqlite3_reset(fStmt);
        BindPlanned(fStmt, &row);
        int rc = Api().sqlite3_step(fStmt);
        // The statement is kept on failure, so the command can run again without preparing anew.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) FailStatement(rc, false);
      }
    });
  }
  void DoExecute() override {
    // Set before anything runs, so a modify or a failed select offers no rows; RunSelect alone
    // clears it.
    fEof = true;
    switch (CommandType()) {
      case sctModify:
      case sctStoredProc:
        if (Params().Count() > 0) {
          if (!fStmt) DoPrepare();
          Api().sqlite3_reset(fStmt);
          BindPlanned(fStmt);
          RunCancellable([&] {
            int rc = Api().sqlite3_step(fStmt);
            // SQLITE_ROW is a success as well: a modify with a RETURNING clause yields rows, which
            // are not read here.
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) FailStatement(rc, false);
          });
        } else {
          RunCancellable([&] {
            // Runs the statements in order and stops at the first that fails; those before it have
            // already taken effect.
            int rc = Api().sqlite3_exec(Db(), SQL().c_str(), nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) RaiseSQLiteError(Api(), Db(), rc);
          });
        }
        return;
      default:
        RunCancellable([&] { RunSelect(); });
    }
  }
  void DoCancel() override { fSession.Connection().Cancel(); }
  // A statement interrupted by DoCancel ends with SQLITE_INTERRUPT. That code alone is taken as a
  // cancellation; other errors stay errors.
  bool IsCancellationError(const std::exception& e) override {
    auto* s = dynamic_cast<const EQZSQLiteException*>(&e);
    return s && s->Code() == SQLITE_INTERRUPT;
  }

 private:
  // The library's table lives as long as the process: a statement can be finalised after its
  // session is gone (its connection closed with sqlite3_close_v2 waits for it).
  const TQZSQLiteApi& Api() { return *fApi; }
  sqlite3* Db() { return fSession.Connection().Handle(); }
  // The guard of the value getters: with no statement, past the last row or with a column out of
  // range it reports SQLITE_NULL, so they return false. Text makes no such test and is called only
  // after this one.
  int Type(int32_t c) {
    if (!fStmt || fEof || c < 0 || c >= Api().sqlite3_column_count(fStmt)) return SQLITE_NULL;
    return Api().sqlite3_column_type(fStmt, c);
  }
  std::string_view Text(int32_t c) {
    // The text is fetched before its length, since fetching may convert the value and change its
    // byte count. The view points into SQLite's memory and ends with the next step, reset or
    // finalize.
    const char* t = reinterpret_cast<const char*>(Api().sqlite3_column_text(fStmt, c));
    return t ? std::string_view(t, static_cast<size_t>(Api().sqlite3_column_bytes(fStmt, c)))
             : std::string_view();
  }
  void Finalize() noexcept {
    // The plan belongs to the statement's parameter indexes, so it goes with it; -1 equals no
    // count and forces a rebuild.
    fPlanCount = -1;
    if (fStmt) {
      try {
        Api().sqlite3_finalize(fStmt);
      } catch (...) {
      }
    }
    fStmt = nullptr;
  }
  // The cursor path lets the statement go, the modify paths pass false to keep it for another run.
  [[noreturn]] void FailStatement(int rc, bool finalize = true) {
    sqlite3* db = Db();
    if (finalize) Finalize();
    RaiseSQLiteError(Api(), db, rc);
  }
  // fStmt is set only on success and overwritten without being finalised, so no earlier statement
  // may be held at this point.
  void Prepare(const char* text, int length, const char** tail) {
    sqlite3_stmt* stmt = nullptr;
    int rc = Api().sqlite3_prepare_v2(Db(), text, length, &stmt, tail);
    if (rc != SQLITE_OK) RaiseSQLiteError(Api(), Db(), rc);
    fStmt = stmt;
  }

  void BindValue(sqlite3_stmt* stmt, int index, const TQZSQLParam& param) {
    BindValue(stmt, index, param.DataType, param.Value);
  }
  // held: the value outlives the statement's next step (a collected batch row), so its text
  // is bound in place; otherwise SQLite takes a copy.
  void BindValue(sqlite3_stmt* stmt, int index, TQZDataType dataType, const Variant& value,
                 bool held = false) {
    const TQZSQLiteApi& api = Api();
    int rc = SQLITE_OK;
    const TVarType type = value.ValueType();
    // The values that need no conversion first.
    if (dataType == dtString && type == varString) {
      const std::string& text = value.RawString();
      rc = api.sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                                 held ? SQLITE_STATIC : SQLITE_TRANSIENT);
    } else if (dataType == dtInteger && type == varInt64) {
      rc = api.sqlite3_bind_int64(stmt, index, value.RawInt64());
    } else if (dataType == dtFloat && type == varDouble) {
      rc = api.sqlite3_bind_double(stmt, index, value.RawDouble());
    } else if (value.IsNullOrEmpty()) {
      rc = api.sqlite3_bind_null(stmt, index);
    } else {
      // A temporary parameter lends its conversions. A value that cannot be converted to the
      // parameter's type is bound as NULL rather than reported.
      TQZSQLParam p;  // for its conversions
      p.DataType = dataType;
      p.Value = value;
      switch (p.DataType) {
        case dtBoolean: {
          bool b = false;
          rc = p.GetAsBoolean(b) ? api.sqlite3_bind_int(stmt, index, b ? 1 : 0)
                                 : api.sqlite3_bind_null(stmt, index);
          break;
        }
        case dtDateTime: {
          double d = 0;
          // Dates are stored as Julian day numbers, which GetValueAsDateTime turns back: 25569 is
          // written as 2440587.5.
          rc = p.GetAsDateTime(d) ? api.sqlite3_bind_double(stmt, index, DateTimeToJulianDay(d))
                                  : api.sqlite3_bind_null(stmt, index);
          break;
        }
        case dtFloat: {
          double d = 0;
          rc = p.GetAsFloat(d) ? api.sqlite3_bind_double(stmt, index, d)
                               : api.sqlite3_bind_null(stmt, index);
          break;
        }
        case dtInteger: {
          int64_t i = 0;
          rc = p.GetAsInteger(i) ? api.sqlite3_bind_int64(stmt, index, i)
                                 : api.sqlite3_bind_null(stmt, index);
          break;
        }
        case dtString: {
          std::string s;
          // s ends with this block, so SQLite has to copy it, even when the row it came from is
          // held.
          rc = p.GetAsString(s)
                   ? api.sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()),
                                           SQLITE_TRANSIENT)
                   : api.sqlite3_bind_null(stmt, index);
          break;
        }
        default:
          rc = BindVariant(stmt, index, p.Value);
      }
    }
    if (rc != SQLITE_OK) RaiseSQLiteError(api, Db(), rc);
  }
  // Used when the parameter's type is none of those above: the value's own type picks the storage.
  // Integers stay integers, floats and currency become REAL, dates Julian days, booleans 0 or 1,
  // and the rest text. The code goes back to BindValue, which raises.
  int BindVariant(sqlite3_stmt* stmt, int index, const Variant& v) {
    const TQZSQLiteApi& api = Api();
    switch (v.ValueType()) {
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
      case varUInt64: {
        int64_t i = 0;
        TryVarToInt64(v, i);
        return api.sqlite3_bind_int64(stmt, index, i);
      }
      case varSingle:
      case varDouble:
      case varCurrency: {
        double d = 0;
        TryVarToFloat(v, d);
        return api.sqlite3_bind_double(stmt, index, d);
      }
      case varDate: {
        double d = 0;
        TryVarToDateTime(v, d);
        return api.sqlite3_bind_double(stmt, index, DateTimeToJulianDay(d));
      }
      case varBoolean: {
        bool b = false;
        TryVarToBoolean(v, b);
        return api.sqlite3_bind_int(stmt, index, b ? 1 : 0);
      }
      default: {
        std::string s;
        if (!TryVarToStr(v, s)) return api.sqlite3_bind_null(stmt, index);
        return api.sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()),
                                     SQLITE_TRANSIENT);
      }
    }
  }
  // Named marks by name (a list in another order still fills the right columns), the others
  // by position.
  // The prepared modify statement's binding: the parameter of each SQLite index, found once.
  void BindPlanned(sqlite3_stmt* stmt, const std::vector<Variant>* row = nullptr) {
    const TQZSQLiteApi& api = Api();
    // Rebuilt only when the count differs or Finalize has dropped the plan, so a change of names
    // or order that keeps the count needs a Finalize to be seen. For "VALUES (:b, :a, :b)" and the
    // list a, b, SQLite has two indexes and the plan is 1, 0.
    if (fPlanCount != Params().Count()) {
      fPlan.clear();
      const int n = api.sqlite3_bind_parameter_count(stmt);
      for (int i = 1; i <= n; ++i) {
        const char* name = api.sqlite3_bind_parameter_name(stmt, i);
        // -1 remains for a name missing from the list and for marks written with "@", "$" or "?5";
        // such a slot is bound as NULL.
        int index = -1;
        if (name && name[0] == ':') {
          // SQLite reports the mark with its colon, the list holds names without it, hence name +
          // 1.
          for (int32_t k = 0; k < Params().Count(); ++k)
            if (Params()[k].Name == name + 1) {
              index = k;
              break;
            }
        } else if (!name && i <= Params().Count()) {
          index = i - 1;
        }
        fPlan.push_back(index);
      }
      fPlanCount = Params().Count();
    }
    for (size_t i = 0; i < fPlan.size(); ++i) {
      const int slot = static_cast<int>(i) + 1;
      const int index = fPlan[i];
      if (index >= 0 && row && static_cast<size_t>(index) < row->size()) {
        BindValue(stmt, slot, Params()[index].DataType, (*row)[static_cast<size_t>(index)], true);
      } else if (index >= 0 && row) {
        // A row shorter than the parameter list: its missing values are bound from an empty
        // variant.
        BindValue(stmt, slot, Params()[index].DataType, Variant());
      } else if (index >= 0) {
        BindValue(stmt, slot, Params()[index]);
      } else {
        // Bound explicitly, because sqlite3_reset keeps the earlier bindings.
        api.sqlite3_bind_null(stmt, slot);
      }
    }
  }

  // Binds a statement that is prepared for one run, so it looks names up directly and keeps no
  // plan. After the clear, marks without a parameter stay NULL.
  void Bind(sqlite3_stmt* stmt) {
    const TQZSQLiteApi& api = Api();
    api.sqlite3_clear_bindings(stmt);
    const int n = api.sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= n; ++i) {
      const char* name = api.sqlite3_bind_parameter_name(stmt, i);
      if (name && name[0] == ':') {
        if (TQZSQLParam* p = Params().FindItemByName(name + 1)) BindValue(stmt, i, *p);
      } else if (!name && i <= Params().Count()) {
        // Positions start again at the first parameter in each statement: in "SELECT ?; SELECT ?"
        // both marks receive parameter 0.
        BindValue(stmt, i, Params()[i - 1]);
      }
    }
  }

  void RunSelect() {
    Finalize();
    const std::string& sql = SQL();
    const char* text = sql.c_str();
    const char* end = text + sql.size();
    sqlite3_stmt* kept = nullptr;
    // Finalises the kept statement if anything below raises. It refers to the variable itself, so
    // setting kept to null at the end passes ownership to fStmt.
    struct TGuard {
      TQZSQLiteCommand* Self;
      sqlite3_stmt*& Kept;
      ~TGuard() {
        if (Kept) Self->Api().sqlite3_finalize(Kept);
      }
    } guard{this, kept};
    while (text < end) {
      const char* tail = nullptr;
      sqlite3_stmt* stmt = nullptr;
      int rc = Api().sqlite3_prepare_v2(Db(), text, static_cast<int>(end - text), &stmt, &tail);
      if (rc != SQLITE_OK) RaiseSQLiteError(Api(), Db(), rc);
      text = tail ? tail : end;
      if (!stmt) continue;  // blanks and comments only
      Bind(stmt);
      // The first statement with result columns becomes the cursor. Those without columns, and
      // everything after the kept one, are stepped once and finalised.
      if (Api().sqlite3_column_count(stmt) == 0 || kept) {
        rc = Api().sqlite3_step(stmt);
        // Finalised before rc is examined, so a failing statement is not left behind.
        Api().sqlite3_finalize(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseSQLiteError(Api(), Db(), rc);
        continue;
      }
      kept = stmt;
    }
    // Reached after the script has run, so its statements have taken effect even though this
    // raises.
    if (!kept) EQZSQLiteException(std::string(SSQLiteNoCursor)).Raise();
    // The cursor takes its first step only after the rest of the script. An empty result is thus
    // known at once, and the first DoNext moves to the second row.
    int rc = Api().sqlite3_step(kept);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseSQLiteError(Api(), Db(), rc);
    fStmt = kept;
    kept = nullptr;
    fEof = rc == SQLITE_DONE;
  }

  // The order of the tests decides. INT, CHAR and the like match anywhere in the name, the later
  // ones only at its start: "VARCHAR(20)" is a string, "DATETIME" a date-time, and "POINT" an
  // integer because it contains INT.
  static TQZDataType DeclaredType(std::string t, TQZSQLDataSubType& sub) {
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    sub = TQZSQLDataSubType::sdtNone;
    if (t.find("INT") != std::string::npos) return dtInteger;
    if (t.find("CHAR") != std::string::npos || t.find("TEXT") != std::string::npos ||
        t.find("CLOB") != std::string::npos)
      return dtString;
    if (t.find("BLOB") != std::string::npos) return dtVariant;
    if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
        t.find("DOUB") != std::string::npos)
      return dtFloat;
    if (t.starts_with("DATE") || t.starts_with("TIME")) return dtDateTime;
    if (t.starts_with("BOOL")) return dtBoolean;
    if (t.starts_with("NUMERIC") || t.starts_with("DECIMAL") || t.starts_with("NUMBER")) {
      sub = TQZSQLDataSubType::sdtDecimal;
      // The search starts at 6, the length of "NUMBER", the shortest of the three prefixes.
      size_t open = t.find('(', 6);
      size_t close = open == std::string::npos ? open : t.find(')', open);
      if (close != std::string::npos) {
        std::string inner = t.substr(open + 1, close - open - 1);
        int p = 0, s = 0;
        char extra;
        // The extra character catches anything after the numbers and rejects the match. "10" and
        // "10,0" give scale 0 and an integer, "10,2" a float. The limit is 18 because int64 holds
        // every number of 18 digits but not every one of 19.
        if (std::sscanf(inner.c_str(), "%d , %d %c", &p, &s, &extra) == 2 ||
            (std::sscanf(inner.c_str(), "%d %c", &p, &extra) == 1 && (s = 0, true)))
          if (s == 0 && p >= 1 && p <= 18) return dtInteger;
      }
      return dtFloat;
    }
    return dtVariant;
  }

  // Describes the open cursor in place if there is one; otherwise it prepares a statement of its
  // own, which own marks for finalising at the end.
  std::vector<TQZSQLFieldDefRec> Describe() {
    const TQZSQLiteApi& api = Api();
    sqlite3_stmt* stmt = nullptr;
    bool own = false;
    if ((CommandType() == sctSelect || CommandType() == sctTable) && fStmt) {
      stmt = fStmt;
    } else {
      const std::string& sql = SQL();
      const char* text = sql.c_str();
      const char* end = text + sql.size();
      if (IsSingleStatement(sql)) {
        // Described only: a lone modify is run by Execute, not here.
        int rc = api.sqlite3_prepare_v2(Db(), text, static_cast<int>(sql.size()), &stmt, nullptr);
        if (rc != SQLITE_OK) RaiseSQLiteError(api, Db(), rc);
      } else {
        // In a script the statements before the first one with columns are really run, since that
        // one may need tables they create. Calling FieldDefs can therefore change data.
        while (text < end) {
          const char* tail = nullptr;
          int rc = api.sqlite3_prepare_v2(Db(), text, static_cast<int>(end - text), &stmt, &tail);
          if (rc != SQLITE_OK) RaiseSQLiteError(api, Db(), rc);
          text = tail ? tail : end;
          if (!stmt) continue;
          if (api.sqlite3_column_count(stmt) > 0) break;
          Bind(stmt);
          rc = api.sqlite3_step(stmt);
          api.sqlite3_finalize(stmt);
          stmt = nullptr;
          if (rc != SQLITE_ROW && rc != SQLITE_DONE) RaiseSQLiteError(api, Db(), rc);
        }
      }
      own = true;
    }
    std::vector<TQZSQLFieldDefRec> defs;
    // No statement with columns was found, or the text was blank: there are no fields.
    if (!stmt) return defs;
    bool stepped = false;
    for (int i = 0, n = api.sqlite3_column_count(stmt); i < n; ++i) {
      TQZSQLFieldDefRec def;
      def.Name = api.sqlite3_column_name(stmt, i);
      const char* decl = nullptr;
      const char* origin = api.sqlite3_column_origin_name(stmt, i);
      const char* table = api.sqlite3_column_table_name(stmt, i);
      const char* dbName = api.sqlite3_column_database_name(stmt, i);
      int notNull = 0;
      // All three names are present only for a column taken directly from a table; then the
      // metadata also tells whether it is NOT NULL. If that lookup fails, the type is taken from
      // the value below.
      if (origin && table && dbName) {
        const char* coll = nullptr;
        int pk = 0, autoinc = 0;
        if (api.sqlite3_table_column_metadata(Db(), dbName, table, origin, &decl, &coll, &notNull,
                                              &pk, &autoinc) != SQLITE_OK)
          decl = nullptr;
      } else {
        decl = api.sqlite3_column_decltype(stmt, i);
      }
      TQZSQLDataSubType sub = TQZSQLDataSubType::sdtNone;
      if (decl && *decl) {
        def.DataType = DeclaredType(decl, sub);
      } else {
        // An expression such as count(*) has no declared type, so the first row's value decides.
        // One step serves all columns. An open cursor is not stepped, as that would lose its
        // current row.
        if (own && !stepped) {
          Bind(stmt);
          int rc = api.sqlite3_step(stmt);
          stepped = true;
          if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            api.sqlite3_finalize(stmt);
            RaiseSQLiteError(api, Db(), rc);
          }
        }
        switch (api.sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            def.DataType = dtInteger;
            break;
          case SQLITE_FLOAT:
            def.DataType = dtFloat;
            break;
          case SQLITE_TEXT: {
            double v;
            const char* t = reinterpret_cast<const char*>(api.sqlite3_column_text(stmt, i));
            // Text that reads as a date or time makes the field a date-time: "2024-01-31" and
            // "12:30" do, "abc" stays a string.
            def.DataType = t && ParseSQLiteDateTimeText(t, v) ? dtDateTime : dtString;
            break;
          }
          // NULL, a blob or an empty result says nothing certain about the type.
          default:
            def.DataType = dtVariant;
        }
      }
      def.Required = notNull != 0;
      defs.push_back(std::move(def));
      // Growing column by column also cuts off entries left by an earlier, wider description.
      fSubTypes.resize(static_cast<size_t>(i) + 1);
      fSubTypes[static_cast<size_t>(i)] = sub;
    }
    if (own) api.sqlite3_finalize(stmt);
    return defs;
  }

 public:
  // Indexed like the field definitions and public so that SQLiteColumnSubType can read it.
  std::vector<TQZSQLDataSubType> fSubTypes;

 private:
  TQZSQLiteSession& fSession;
  const TQZSQLiteApi* fApi;
  sqlite3_stmt* fStmt = nullptr;
  // Entry i holds the parameter index for SQLite's mark i + 1, or -1 for none.
  std::vector<int> fPlan;
  int32_t fPlanCount = -1;
  // True from the start, so the getters and DoNext yield nothing before a select has run.
  bool fEof = true;
};

}  // namespace

std::unique_ptr<TQZCustomSqlCommand> TQZSQLiteSession::CreateCommand(TQZSQLCommandType type) {
  return std::make_unique<TQZSQLiteCommand>(*this, type);
}

// The data subtype of a described column of a SQLite command (TQZSQLDataSubType::sdtDecimal for
// NUMERIC ...).
TQZSQLDataSubType SQLiteColumnSubType(TQZCustomSqlCommand& command, int32_t column) {
  // The cast is unchecked: the command has to be one created by TQZSQLiteSession.
  auto& c = static_cast<TQZSQLiteCommand&>(command);
  if (column < 0 || static_cast<size_t>(column) >= c.fSubTypes.size())
    return TQZSQLDataSubType::sdtNone;
  return c.fSubTypes[static_cast<size_t>(column)];
}

}  // namespace qz
