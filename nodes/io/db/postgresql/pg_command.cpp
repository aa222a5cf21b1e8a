// The PostgreSQL command: $n marks prepared by PQprepare, rows in single-row mode (binary
// where every column decodes), batches in pipeline mode.
#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "core/errors/except_utils.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/postgresql/pg_database.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

namespace {

// The server's fixed numbers for its built-in types. The enum is unscoped with Oid as its base, so
// the names serve directly as case labels and as parameter types.
enum : Oid {
  kBool = 16,
  kBytea = 17,
  kChar = 18,
  kName = 19,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kText = 25,
  kOid = 26,
  kJson = 114,
  kXml = 142,
  kFloat4 = 700,
  kFloat8 = 701,
  kMoney = 790,
  kBpchar = 1042,
  kVarchar = 1043,
  kDate = 1082,
  kTime = 1083,
  kTimestamp = 1114,
  kTimestamptz = 1184,
  kTimetz = 1266,
  kNumeric = 1700,
  kUuid = 2950,
  kJsonb = 3802,
};

// 2000-01-01, the server's epoch, in the system's days (from 1899-12-30).
constexpr double kEpochDays = 36526.0;
// Kept as a double because it divides and multiplies day fractions; one day is 86,400,000,000
// microseconds.
constexpr double kMicrosPerDay = 86400.0 * 1e6;

// Binary values arrive in network byte order at addresses that need not be aligned, hence the copy
// before the swap. The caller must know that enough bytes are there.
uint16_t Be16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return ntohs(v);
}
uint32_t Be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}
// The high half comes first on the wire: the first four bytes are shifted up and the next four
// fill the low half.
uint64_t Be64(const char* p) { return (static_cast<uint64_t>(Be32(p)) << 32) | Be32(p + 4); }

// The binary numeric as decimal text ("NaN" for not a number).
std::string NumericText(const char* p, int length) {
  // The header is four 16-bit fields: the group count, the weight, the sign and the display scale.
  // Anything shorter gives an empty text.
  if (length < 8) return {};
  const int ndigits = static_cast<int16_t>(Be16(p));
  // Digits come in groups of four, and the weight is the power of 10000 of the first group. It is
  // 0 for 1 to 9999 and negative below 1.
  const int weight = static_cast<int16_t>(Be16(p + 2));
  const uint16_t sign = Be16(p + 4);
  const int dscale = static_cast<int16_t>(Be16(p + 6));
  if (sign == 0xC000) return "NaN";
  auto digit = [&](int i) -> int {
    // A group outside the stored ones reads as 0, since the server leaves out zero groups at the
    // end. 10000 arrives as the single group 1 with weight 1, and the missing second group
    // supplies "0000".
    return i >= 0 && i < ndigits && 8 + 2 * i + 2 <= length ? Be16(p + 8 + 2 * i) : 0;
  };
  std::string text;
  if (sign == 0x4000) text += '-';
  if (weight < 0) {
    text += '0';
  } else {
    // The first group has no leading zeros; the later ones are padded to four digits, or 10005
    // would print as "15".
    text += std::to_string(digit(0));
    char buf[8];
    for (int i = 1; i <= weight; ++i) {
      std::snprintf(buf, sizeof buf, "%04d", digit(i));
      text += buf;
    }
  }
  if (dscale > 0) {
    std::string fraction;
    char buf[8];
    // Starts right after the units group, at a negative index for small numbers, so that the
    // leading zero groups appear. 0.00001234 has the one group 1234 and weight -2: index -1 gives
    // "0000" and index 0 gives "1234".
    for (int i = weight + 1; static_cast<int>(fraction.size()) < dscale; ++i) {
      std::snprintf(buf, sizeof buf, "%04d", digit(i));
      fraction += buf;
    }
    // Groups bring four digits at a time, so the surplus is cut to the display scale: 12.5 has a
    // second group of 5000 and a scale of 1, which leaves "5".
    fraction.resize(static_cast<size_t>(dscale));
    text += '.' + fraction;
  }
  // Drops the minus of a value whose digits are all zero, so "-0.00" becomes "0.00".
  if (text == "-0" ||
      (text.rfind("-0.", 0) == 0 && text.find_first_not_of("0.", 1) == std::string::npos))
    text.erase(0, 1);
  return text;
}

// Writes 16 bytes as 32 hex digits, with dashes before bytes 4, 6, 8 and 10. The caller has to
// make sure that all 16 are there.
std::string UuidText(const char* p) {
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) t += '-';
    const auto b = static_cast<uint8_t>(p[i]);
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  return t;
}

// Days from 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that a leap day is the last day of its year. January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Rounds the 400-year block down for negative years too, which plain integer division would
  // round towards zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The days before a month counted from March, then the day. For 2000-01-01 the year is 1999 and
  // the month is 10, which gives day 306 of that year.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A block has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. 2000-01-01
  // comes out as 10957, and adding kUnixEpochDays gives 36526, the same as kEpochDays.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365, so that the last day of a leap year doesn't
  // slip into the next one.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the month counted from March back: 0 to 9 are March to December, 10 and 11 are January
  // and February, which the next line moves into the following year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}
constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 in the system's days

// The system's date-time as the server's timestamp text.
std::string DateTimeText(double value) {
  // Rounds the whole value to microseconds before splitting it, so a time that rounds up to
  // midnight carries into the next day and never prints as 24 hours or 60 seconds.
  int64_t micros = std::llround(value * kMicrosPerDay);
  int64_t days = micros / 86400000000LL;
  int64_t rest = micros % 86400000000LL;
  // Division rounds towards zero, so a negative value needs a day borrowed. -0.25 gives day 0 and
  // a rest of minus six hours, which becomes 18:00 on the day before.
  if (rest < 0) {
    rest += 86400000000LL;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - kUnixEpochDays, y, m, d);
  // "YYYY-MM-DD HH:MM:SS.ffffff" (years 0 to 9999 digit by digit, others by printf).
  if (y < 0 || y > 9999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%06lld",
                  static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600000000LL),
                  static_cast<long long>(rest / 60000000LL % 60),
                  static_cast<long long>(rest / 1000000LL % 60),
                  static_cast<long long>(rest % 1000000LL));
    return buf;
  }
  // Exactly the 26 characters of the text with no terminator, which is why the length is given
  // when the string is built.
  char t[26];
  auto put = [&](int at, int64_t v, int digits) {
    // Fills from the last digit to the first, so leading zeros come by themselves.
    for (int k = digits - 1; k >= 0; --k, v /= 10) t[at + k] = static_cast<char>('0' + v % 10);
  };
  put(0, y, 4);
  t[4] = '-';
  put(5, m, 2);
  t[7] = '-';
  put(8, d, 2);
  t[10] = ' ';
  put(11, rest / 3600000000LL, 2);
  t[13] = ':';
  put(14, rest / 60000000LL % 60, 2);
  t[16] = ':';
  put(17, rest / 1000000LL % 60, 2);
  t[19] = '.';
  put(20, rest % 1000000LL, 6);
  return std::string(t, 26);
}

// "YYYY-MM-DD[ HH:MM[:SS[.f]]][zone]" or "HH:MM[:SS[.f]]" (a zone is left out).
bool ParseDateTimeText(std::string_view t, double& value) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  double s = 0;
  size_t pos = 0;
  // Takes exactly count characters as a number and moves on. A text too short or with another
  // character among them fails, so "9:05" is not read as an hour.
  auto number = [&](size_t count, int& out) {
    if (pos + count > t.size()) return false;
    auto r = std::from_chars(t.data() + pos, t.data() + pos + count, out);
    if (r.ptr != t.data() + pos + count) return false;
    pos += count;
    return true;
  };
  double days = 0;
  // A dash after four characters in a text of at least ten marks a date; anything else has to be a
  // time.
  const bool hasDate = t.size() >= 10 && t[4] == '-';
  if (hasDate) {
    if (!number(4, y) || t[pos++] != '-' || !number(2, mo) || t[pos++] != '-' || !number(2, d))
      return false;
    days = static_cast<double>(
        DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) + kUnixEpochDays);
    if (pos < t.size() && (t[pos] == ' ' || t[pos] == 'T')) ++pos;
  }
  // The length is tested before the colon, so the look two characters ahead stays inside the text.
  // A date alone skips this and keeps the time 0.
  if (pos < t.size() && pos + 5 <= t.size() && t[pos + 2] == ':') {
    if (!number(2, h) || t[pos++] != ':' || !number(2, mi)) return false;
    if (pos < t.size() && t[pos] == ':') {
      ++pos;
      // The seconds run over digits and dots, so "07.25+02" stops at the sign and the zone is not
      // read.
      size_t end = pos;
      while (end < t.size() && ((t[end] >= '0' && t[end] <= '9') || t[end] == '.')) ++end;
      s = std::strtod(std::string(t.substr(pos, end - pos)).c_str(), nullptr);
      pos = end;
    }
  } else if (!hasDate) {
    // Neither a date nor a time was recognised.
    return false;
  }
  // Whole days plus the share of a day: "12:30" alone gives 45000 / 86400, about 0.5208. The
  // output is written only when the text was read.
  value = days + (h * 3600.0 + mi * 60.0 + s) / 86400.0;
  return true;
}

// The modifier holds the precision in the upper 16 bits and the scale in the lower ones, plus 4;
// -1 means that none was declared. numeric(10,0) is 655364: less 4 and shifted it gives 10, with
// scale 0. Eighteen digits are the most that fit any 64-bit integer, since nineteen can exceed
// 9223372036854775807.
bool IntegralNumeric(int typmod) {
  if (typmod < 4) return false;
  const int precision = ((typmod - 4) >> 16) & 0xffff;
  const int scale = (typmod - 4) & 0xffff;
  return scale == 0 && precision <= 18;
}

}  // namespace

// Types not listed here, among them money, uuid, json and bytea, are read as strings. A numeric is
// a float at this point; FieldDefs and GetValueAsVariant turn it into an integer when its modifier
// allows that.
TQZDataType PostgreSQLDataType(Oid type) noexcept {
  switch (type) {
    case kBool:
      return dtBoolean;
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      return dtInteger;
    case kFloat4:
    case kFloat8:
    case kNumeric:
      return dtFloat;
    case kDate:
    case kTime:
    case kTimetz:
    case kTimestamp:
    case kTimestamptz:
      return dtDateTime;
    default:
      return dtString;
  }
}

// Must agree with the getters: a type added here without a case of its own in GetValueAsString
// would return its raw bytes as text. Money is not listed, so a result with a money column comes
// back as text.
bool PostgreSQLBinaryDecoded(Oid type) noexcept {
  switch (type) {
    case kBool:
    case kBytea:
    case kChar:
    case kName:
    case kInt8:
    case kInt2:
    case kInt4:
    case kText:
    case kOid:
    case kJson:
    case kXml:
    case kFloat4:
    case kFloat8:
    case kBpchar:
    case kVarchar:
    case kDate:
    case kTime:
    case kTimestamp:
    case kTimestamptz:
    case kTimetz:
    case kNumeric:
    case kUuid:
    case kJsonb:
      return true;
    default:
      return false;
  }
}

TQZSQLDataSubType PostgreSQLSubType(Oid type) noexcept {
  switch (type) {
    case kNumeric:
      return TQZSQLDataSubType::sdtDecimal;
    case kTimetz:
      return TQZSQLDataSubType::sdtTimeTZ;
    case kXml:
      return TQZSQLDataSubType::sdtXML;
    case kJson:
    case kJsonb:
      return TQZSQLDataSubType::sdtJSON;
    default:
      return TQZSQLDataSubType::sdtNone;
  }
}

// The pointers lead into the strings beside them, so the strings must be neither resized nor
// destroyed until the values are sent. A null pointer stands for SQL NULL.
struct TQZPostgreSQLCommand::TValues {
  std::vector<std::string> Texts;
  std::vector<const char*> Pointers;
};

TQZPostgreSQLCommand::TQZPostgreSQLCommand(TQZPostgreSQLSession& session, TQZSQLCommandType type)
    : TQZConnectionCommand(session, type) {}

// Ends the command while this class's members and overrides still exist; from the base destructor
// they could no longer be reached.
TQZPostgreSQLCommand::~TQZPostgreSQLCommand() { EndCommand(); }

// Also serves Cell as its bounds check: a column outside the described ones raises instead of
// reading past the list.
Oid TQZPostgreSQLCommand::ColumnType(int32_t column) const {
  if (column < 0 || column >= static_cast<int32_t>(fColumnTypes.size()))
    EQZDBException("Column index out of bounds: " + std::to_string(column)).Raise();
  return fColumnTypes[static_cast<size_t>(column)];
}

// Rewrites the names to $n marks, picks a server type for each parameter, prepares under a new
// name and keeps the described columns. The parameter types are fixed at this point, which is why
// DoExecute prepares again when a value turns into a time of day.
void TQZPostgreSQLCommand::DoPrepare() {
  // The answer on COPY depends on the text and the parameters' types, so it has to be worked out
  // anew.
  fCopyChecked = false;
  TQZPGConnection& c = fSession.Connection();
  fServerText = RewriteSQLParams(
      SQL(), ParamScanSettings(),
      [](size_t index, std::string_view) { return "$" + std::to_string(index + 1); }, fNames,
      fMarkNames);
  // Type 0 leaves the choice to the server. A mark without a matching parameter stays that way.
  std::vector<Oid> types(fNames.size(), 0);
  fTimeOfDayParams.assign(fNames.size(), false);
  for (size_t i = 0; i < fNames.size(); ++i) {
    const TQZSQLParam* p = Params().FindItemByName(fNames[i]);
    if (!p) continue;
    if (TimeOfDayParam(*p)) {
      // Untyped: the server reads the text as the column's type, a time of a time column and
      // the timestamp of day 0 of a timestamp column (a typed timestamp compares with no time).
      fTimeOfDayParams[i] = true;
      continue;
    }
    switch (p->DataType) {
      case dtInteger:
        types[i] = p->DataSubType == TQZSQLDataSubType::sdtCurrency ? kMoney : kInt8;
        break;
      case dtFloat:
        // A currency goes as money: its decimal text, never a float8 the server would round
        // on the way (and money takes no float8).
        types[i] = p->DataSubType == TQZSQLDataSubType::sdtCurrency ? kMoney : kFloat8;
        break;
      case dtBoolean:
        types[i] = kBool;
        break;
      case dtDateTime:
        types[i] = p->DataSubType == TQZSQLDataSubType::sdtTimeTZ ? kTimetz : kTimestamp;
        break;
      case dtString:
        types[i] = p->DataSubType == TQZSQLDataSubType::sdtJSON   ? Oid{kJsonb}
                   : p->DataSubType == TQZSQLDataSubType::sdtXML  ? Oid{kXml}
                   : p->DataSubType == TQZSQLDataSubType::sdtGuid ? Oid{kUuid}
                                                                  : 0;
        break;
      default:
        break;
    }
  }
  // RaiseError throws, so the result is freed by a guard on that path too.
  struct TClear {
    PGresult* R;
    ~TClear() { PQclear(R); }
  };
  std::string name;
  PGresult* d = nullptr;
  // Usually one pass. A parameter retyped below no longer has type 0 and can't ask for another
  // pass, so the loop ends.
  for (bool again = true; again;) {
    again = false;
    // Each pass needs a new name, as a name can't be prepared twice in a session.
    name = c.NewStatementName();
    c.Settle();
    {
      TClear r{PQprepare(c.Handle(), name.c_str(), fServerText.c_str(),
                         static_cast<int>(types.size()), types.data())};
      // A refused statement raises here, before any of the command's fields describe it as
      // prepared.
      if (PQresultStatus(r.R) != PGRES_COMMAND_OK) c.RaiseError(r.R);
    }
    d = PQdescribePrepared(c.Handle(), name.c_str());
    if (PQresultStatus(d) != PGRES_COMMAND_OK) {
      TClear failed{d};
      c.RaiseError(d);
    }
    // An untyped time of day that the server reads as no time or timestamp (a text in a
    // select list's ":t", a date against a date column, which would drop the time) goes as the
    // timestamp of its day 0, as it did.
    for (size_t i = 0; i < types.size() && static_cast<int>(i) < PQnparams(d); ++i) {
      const Oid inferred = PQparamtype(d, static_cast<int>(i));
      // Asks only about parameters left untyped for being a time of day. The four types named here
      // read the text as meant; any other one gets an explicit timestamp and a second pass.
      if (fTimeOfDayParams[i] && types[i] == 0 && inferred != kTime && inferred != kTimetz &&
          inferred != kTimestamp && inferred != kTimestamptz) {
        types[i] = kTimestamp;
        again = true;
      }
    }
    if (again) {
      // The first attempt is discarded on both sides, its description here and its statement on
      // the server.
      PQclear(d);
      PQclear(PQexec(c.Handle(), ("DEALLOCATE " + name).c_str()));
    }
  }
  fStatement = name;
  // A prepared statement exists only in the session that made it, so the connection and its serial
  // are remembered together with the name.
  fPreparedOn = &c;
  fPreparedSerial = c.Serial();
  TClear clear{d};
  fColumnTypes.clear();
  fColumnNames.clear();
  fColumnSizes.clear();
  // One format applies to all columns of a result, so a single column without a binary decoder
  // switches the whole result to text.
  fBinary = true;
  for (int i = 0; i < PQnfields(d); ++i) {
    fColumnTypes.push_back(PQftype(d, i));
    fColumnNames.emplace_back(PQfname(d, i));
    // This is the raw type modifier, not a length: varchar(20) is kept as 24, and -1 means that
    // none was declared. FieldDefs and IntegralNumeric take it apart.
    fColumnSizes.push_back(PQfmod(d, i));
    if (!PostgreSQLBinaryDecoded(PQftype(d, i))) fBinary = false;
  }
}

void TQZPostgreSQLCommand::DoUnprepare() {
  // Unread rows must go first, because the connection takes no new statement while results are
  // pending.
  Close();
  TQZPGConnection* c = Live();
  // A COPY this command left open outlives it: the connection's next use ends it (and raises
  // what the server refused), never mistaken for another command's.
  static const char kLeftOpen = 0;
  // The address of a static variable belongs to no command. Leaving this command's address as the
  // owner would let a later command at the same address take the COPY for its own.
  if (c && c->OpenCopy() == this) c->KeepCopyOpen(&kLeftOpen);
  if (c && !fStatement.empty() && c->Handle() && !c->Lost() && !c->OpenCopy()) {
    // (While a COPY is open the statement stays; the session's end discards it.)
    PGresult* r = PQexec(c->Handle(), ("DEALLOCATE " + fStatement).c_str());
    PQclear(r);
  }
  // Forgotten even when no connection is left to tell, so the command counts on no statement that
  // has gone with its session.
  fStatement.clear();
  fPreparedOn = nullptr;
  fPreparedSerial = 0;
}

std::vector<TQZSQLFieldDefRec> TQZPostgreSQLCommand::FieldDefs() {
  // The columns are known only from the prepared statement, so asking for them prepares it when
  // needed; it isn't executed.
  if (!Prepared()) Prepare();
  std::vector<TQZSQLFieldDefRec> defs;
  for (size_t i = 0; i < fColumnTypes.size(); ++i) {
    const Oid type = fColumnTypes[i];
    TQZDataType dt = PostgreSQLDataType(type);
    // The same rule as in GetValueAsVariant, so the declared type and the values read agree.
    if (type == kNumeric && IntegralNumeric(fColumnSizes[i])) dt = dtInteger;
    const int mod = fColumnSizes[i];
    // The modifier of varchar and bpchar is the declared length plus 4, so 24 gives 20. Without a
    // declared length the size is 0.
    const int32_t size = (type == kVarchar || type == kBpchar) && mod >= 4 ? mod - 4 : 0;
    defs.push_back(MakeFieldDefRec(fColumnNames[i], dt, size));
  }
  return defs;
}

namespace {
// The text of a parameter's value as its data type sends it (false: the value does not convert).
bool ValueText(const TQZSQLParam& meta, const Variant& value, std::string& text) {
  // The buffer is reused from row to row in a COPY, so the last value must not remain when a
  // conversion fails.
  text.clear();
  try {
    switch (meta.DataType) {
      case dtInteger: {
        int64_t v;
        if (!TryVarToInt64(value, v)) return false;
        // The longest 64-bit integer takes 20 characters with its sign.
        char buf[24];
        text.assign(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
        return true;
      }
      case dtFloat: {
        double v;
        if (!TryVarToFloat(value, v)) return false;
        // Handled apart because the number formatting below is meant for finite values.
        if (std::isnan(v)) {
          text = "NaN";
        } else if (std::isinf(v)) {
          text = v > 0 ? "Infinity" : "-Infinity";
        } else if (meta.DataSubType == TQZSQLDataSubType::sdtCurrency) {
          // Plain decimals (money reads no exponent): the shortest that gives v back.
          char buf[400];
          // Without an exponent the largest double needs 309 digits and the smallest ones over 320
          // decimals, which is what the size of the buffer allows for.
          text.assign(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
        } else {
          char buf[40];
          text.assign(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);  // shortest exact
        }
        return true;
      }
      case dtBoolean: {
        bool v;
        if (!TryVarToBoolean(value, v)) return false;
        text = v ? "t" : "f";
        return true;
      }
      case dtDateTime: {
        double v;
        if (!TryVarToDateTime(value, v)) return false;
        text = DateTimeText(v);
        // Cuts "YYYY-MM-DD " off the front, 11 characters, and adds a zone of zero, so 13:45 goes
        // as "13:45:00.000000+00".
        if (meta.DataSubType == TQZSQLDataSubType::sdtTimeTZ) text = text.substr(11) + "+00";
        return true;
      }
      default:
        return TryVarToStr(value, text);
    }
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

void TQZPostgreSQLCommand::BindValues(TValues& values) const {
  // Both lists get their full size before any pointer is taken, so that no string moves
  // afterwards.
  values.Texts.assign(fNames.size(), {});
  values.Pointers.assign(fNames.size(), nullptr);
  for (size_t i = 0; i < fNames.size(); ++i) {
    const TQZSQLParam* p =
        const_cast<TQZPostgreSQLCommand*>(this)->Params().FindItemByName(fNames[i]);
    // A parameter that is missing or null keeps its null pointer and arrives as SQL NULL.
    if (!p || p->IsNull()) continue;
    // Raised before anything is sent, with the parameter's name, as the server could name only its
    // number.
    if (!ValueText(*p, p->Value, values.Texts[i]))
      EQZDBException(std::string(SParamTypesMismatch) + ": " + p->Name).Raise();
    values.Pointers[i] = values.Texts[i].c_str();
  }
}

// True only in a select, for a date-time value that SQLTimeOfDay accepts. A null is no time of
// day, and one with a time zone has a type of its own.
bool TQZPostgreSQLCommand::TimeOfDayParam(const TQZSQLParam& p) {
  double v = 0;
  return CommandType() == sctSelect && p.DataType == dtDateTime &&
         p.DataSubType != TQZSQLDataSubType::sdtTimeTZ && !p.IsNull() &&
         TryVarToDateTime(p.Value, v) && SQLTimeOfDay(v);
}

void TQZPostgreSQLCommand::DoExecute() {
  EnsurePrepared();
  // A parameter that turned into a time of day, or from one, needs the statement typed anew.
  for (size_t i = 0; i < fNames.size() && i < fTimeOfDayParams.size(); ++i) {
    const TQZSQLParam* p = Params().FindItemByName(fNames[i]);
    // A null says nothing about the kind of value, so it leaves the statement as it was typed.
    if (p && !p->IsNull() && TimeOfDayParam(*p) != fTimeOfDayParams[i]) {
      // One call types all parameters again, so the loop can stop at the first difference.
      Prepare();
      break;
    }
  }
  // Commands that return rows are left open for fetching; the others are run to their end at once.
  if (CommandType() == sctSelect || CommandType() == sctTable)
    RunCancellable([&] { RunSelect(); });
  else
    RunCancellable([&] { RunModify(); });
}

void TQZPostgreSQLCommand::RunSelect() {
  // The rows of an earlier execution have to be gone, since the connection carries one query at a
  // time.
  Close();
  TValues values;
  // The values are converted before the connection is touched, so a mismatch leaves it idle.
  BindValues(values);
  fPreparedOn->Settle();
  PGconn* conn = fPreparedOn->Handle();
  // Parameters go as text, shown by the null lengths and formats; the last argument asks for
  // binary results when each column can be decoded.
  if (!PQsendQueryPrepared(conn, fStatement.c_str(), static_cast<int>(values.Pointers.size()),
                           values.Pointers.data(), nullptr, nullptr, fBinary ? 1 : 0))
    fPreparedOn->RaiseError();
  // Has to follow the send directly, before the first result is read. Without it the client would
  // hold the whole result in memory.
  if (!PQsetSingleRowMode(conn)) {
    Drain();
    fPreparedOn->RaiseError();
  }
  fActive = true;
  // Reads the first row at once, so an error in running the statement appears in the execution and
  // an empty result is known as such.
  FetchRow();
}

void TQZPostgreSQLCommand::FetchRow() {
  if (fRow) PQclear(fRow);
  fRow = nullptr;
  // Set first, so each way out except a row leaves the command at the end.
  fEof = true;
  if (!fActive) return;
  PGresult* r = PQgetResult(fPreparedOn->Handle());
  // In single-row mode each row is a result of its own, and the row before was freed above.
  if (r && PQresultStatus(r) == PGRES_SINGLE_TUPLE) {
    fRow = r;
    fEof = false;
    return;
  }
  fActive = false;
  // An empty result with this status closes the rows. The results still have to be read until
  // there are none before the connection can be used again.
  if (r && PQresultStatus(r) == PGRES_TUPLES_OK) {
    PQclear(r);
    Drain();
    return;
  }
  struct TClear {
    PGresult* R;
    ~TClear() { PQclear(R); }
  } clear{r};
  // Drained before raising, so that the connection can take further commands; the guard keeps the
  // failed result alive until its text has been used.
  Drain();
  fPreparedOn->RaiseError(r);
}

// Reads and frees results until the library returns null, which is what makes the connection ready
// for the next command.
void TQZPostgreSQLCommand::Drain() noexcept {
  TQZPGConnection* c = Live();
  // (An open COPY's results are its end's.)
  if (!c || !c->Handle() || c->OpenCopy()) return;
  while (PGresult* r = PQgetResult(c->Handle())) PQclear(r);
}

bool TQZPostgreSQLCommand::DoNext() {
  FetchRow();
  return !fEof;
}

void TQZPostgreSQLCommand::Close() {
  // Cancels only while rows may still be coming. After the last row there is no query of this
  // command left to stop.
  if (TQZPGConnection* c = fActive ? Live() : nullptr) {
    // The rest of the rows are not wanted: the server stops sending them.
    c->Cancel();
    // Takes in the rows already on their way and the cancel's own error result, which is thrown
    // away here.
    Drain();
  }
  // Resets the state even without a live connection, and calling it again does no harm.
  fActive = false;
  if (fRow) PQclear(fRow);
  fRow = nullptr;
  fEof = true;
}

void TQZPostgreSQLCommand::RunModify() {
  TValues values;
  BindValues(values);
  fPreparedOn->Settle();
  PGresult* r = PQexecPrepared(fPreparedOn->Handle(), fStatement.c_str(),
                               static_cast<int>(values.Pointers.size()), values.Pointers.data(),
                               nullptr, nullptr, 1);
  struct TClear {
    PGresult* R;
    ~TClear() { PQclear(R); }
  } clear{r};
  // Comes before the check of the result, so the transaction's state is noted for a failed
  // statement too.
  fPreparedOn->NoteTransaction();
  const ExecStatusType s = PQresultStatus(r);
  // A statement with RETURNING answers with rows, which count as success and are dropped.
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) fPreparedOn->RaiseError(r);
}

void TQZPostgreSQLCommand::SendBatch(const std::vector<std::vector<Variant>>& rows) {
  EnsurePrepared();
  // COPY is used when the statement and its parameters qualify, and the pipeline takes everything
  // else. The choice is kept in fLastBatch.
  if (!CopyStatement().empty()) {
    fLastBatch = TBatchPath::Copy;
    SendCopy(rows);
  } else {
    fLastBatch = TBatchPath::Pipeline;
    SendPipeline(rows);
  }
}

namespace {
// "INSERT INTO <name> [(<names>)] VALUES (<marks>)" with every value one mark, each once: the
// table part and the column part as written; false for any other statement.
bool PlainInsert(std::string_view text, std::string& table, std::string& columns) {
  auto lower = [](std::string_view t) {
    std::string l(t);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  };
  // Lowering works byte by byte and keeps the length, so positions found here also hold in the
  // original text.
  const std::string l = lower(text);
  size_t pos = l.find_first_not_of(" \t\r\n");
  // Matches a word at the current position and skips the blanks after it. At the end of the text
  // the position becomes npos, which the callers test before using it.
  auto word = [&](std::string_view w) {
    if (pos == std::string::npos || l.compare(pos, w.size(), w) != 0) return false;
    pos = l.find_first_not_of(" \t\r\n", pos + w.size());
    return true;
  };
  if (!word("insert") || !word("into") || pos == std::string::npos) return false;
  const size_t tableStart = pos;
  const size_t values = l.find(" values", tableStart);
  const size_t paren = l.find('(', tableStart);
  if (values == std::string::npos) return false;
  // A parenthesis before VALUES opens the column list; one after it belongs to the values.
  size_t tableEnd = paren != std::string::npos && paren < values ? paren : values;
  // Taken from the original text, since the case matters in quoted names.
  table = std::string(text.substr(tableStart, tableEnd - tableStart));
  while (!table.empty() && std::isspace(static_cast<unsigned char>(table.back()))) table.pop_back();
  columns.clear();
  if (paren != std::string::npos && paren < values) {
    const size_t close = l.find(')', paren);
    if (close == std::string::npos || close > values) return false;
    columns = std::string(text.substr(paren, close - paren + 1));
  }
  pos = values + 1;
  if (!word("values") || pos == std::string::npos || l[pos] != '(') return false;
  // The first closing parenthesis. A value with parentheses of its own ends early here and is
  // refused by the checks below.
  const size_t close = l.find(')', pos);
  if (close == std::string::npos) return false;
  // Nothing after the row (no second row, RETURNING or ON CONFLICT).
  if (l.find_first_not_of(" \t\r\n;", close + 1) != std::string::npos) return false;
  // Only "$n" marks, in order, each once.
  std::string inner = l.substr(pos + 1, close - pos - 1);
  // Walks "$1, $2, ..." with the number it expects next. "($1, now())" fails at the second item,
  // and "($2, $1)" at the first, because COPY takes its fields in column order.
  int expected = 1;
  size_t i = 0;
  while (i < inner.size()) {
    while (i < inner.size() && std::isspace(static_cast<unsigned char>(inner[i]))) ++i;
    const std::string mark = "$" + std::to_string(expected);
    if (inner.compare(i, mark.size(), mark) != 0) return false;
    i += mark.size();
    while (i < inner.size() && std::isspace(static_cast<unsigned char>(inner[i]))) ++i;
    // Also refuses "$12" where "$1" was expected: the beginning matches, but the 2 after it is no
    // comma.
    if (i < inner.size() && inner[i] != ',') return false;
    if (i < inner.size()) ++i;
    ++expected;
  }
  // A semicolon or an apostrophe in the table or column part refuses the text, as both are copied
  // into the COPY statement.
  return table.find_first_of(";'") == std::string::npos &&
         columns.find_first_of(";'") == std::string::npos;
}

// Whether a column of the server type reads a value of the data type as text just as the
// statement's typed parameter would arrive in it.
bool CopyReads(Oid column, TQZDataType type) {
  // A float isn't sent to an integer column this way: a float8 parameter would be rounded on
  // assignment, while COPY refuses the text "3.5". The pipeline handles such rows.
  switch (type) {
    case dtInteger:
      return column == kInt2 || column == kInt4 || column == kInt8 || column == kNumeric ||
             column == kFloat4 || column == kFloat8;
    case dtFloat:
      return column == kFloat4 || column == kFloat8 || column == kNumeric;
    case dtBoolean:
      return column == kBool;
    case dtDateTime:
      return column == kTimestamp || column == kTimestamptz;
    case dtString:
      return true;  // the statement leaves a text parameter's type to the column too
    default:
      return false;
  }
}

// One value of COPY's text form.
void AppendCopyText(std::string& out, const std::string& text) {
  // A tab ends a field and a newline ends a row, so both must be escaped inside a value. The
  // backslash is escaped as well, which keeps a value that reads "\N" from becoming a null.
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}
}  // namespace

std::string TQZPostgreSQLCommand::CopyStatement() {
  // A refusal is remembered as an empty text, so the server is asked once for each preparation and
  // not for each batch.
  if (fCopyChecked) return fCopy;
  fCopyChecked = true;
  fCopy.clear();
  std::string table, columns;
  // The two name counts differ when a mark doesn't have a name of its own, and then the fields of
  // a row can't be matched one to one.
  if (fNames.empty() || fMarkNames.size() != fNames.size() ||
      !PlainInsert(fServerText, table, columns))
    return fCopy;
  // The target columns' types as the server infers them for untyped marks.
  fPreparedOn->Settle();
  PGconn* conn = fPreparedOn->Handle();
  const std::string probe = fPreparedOn->NewStatementName();
  // Prepared a second time with no types given, since the real statement carries the parameters'
  // types and would report those instead of the columns'.
  PGresult* r = PQprepare(conn, probe.c_str(), fServerText.c_str(), 0, nullptr);
  const bool prepared = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!prepared) return fCopy;
  PGresult* d = PQdescribePrepared(conn, probe.c_str());
  bool fits =
      PQresultStatus(d) == PGRES_COMMAND_OK && PQnparams(d) == static_cast<int>(fNames.size());
  for (int i = 0; fits && i < PQnparams(d); ++i) {
    const TQZSQLParam* p = Params().FindItemByName(fNames[static_cast<size_t>(i)]);
    // One unsuitable column is enough to send the whole statement through the pipeline.
    fits = p && p->DataSubType != TQZSQLDataSubType::sdtTimeTZ &&
           CopyReads(PQparamtype(d, i), p->DataType);
  }
  PQclear(d);
  PQclear(PQexec(conn, ("DEALLOCATE " + probe).c_str()));
  // The column part keeps its parentheses, so "INSERT INTO t (a, b) VALUES ($1, $2)" becomes "COPY
  // t (a, b) FROM STDIN".
  if (fits) fCopy = "COPY " + table + (columns.empty() ? "" : " " + columns) + " FROM STDIN";
  return fCopy;
}

void TQZPostgreSQLCommand::SendCopy(const std::vector<std::vector<Variant>>& rows) {
  RunCancellable([&] {
    TQZPGConnection& c = *fPreparedOn;
    PGconn* conn = c.Handle();
    // This command's COPY left open by its last batch goes on; anything else open ends first.
    if (c.OpenCopy() != this) {
      c.Settle();
      // Inside a transaction the COPY stays open for the next batch (nothing is committed
      // before the transaction anyway); outside one each batch is a COPY of its own.
      fCopyKept = PQtransactionStatus(conn) == PQTRANS_INTRANS;
      PGresult* r = PQexec(conn, fCopy.c_str());
      if (PQresultStatus(r) != PGRES_COPY_IN) {
        struct TClear {
          PGresult* R;
          ~TClear() { PQclear(R); }
        } clear{r};
        c.RaiseError(r);
      }
      PQclear(r);
      c.CopyBegun();
      // Names this command as the owner, which is how its next batch and DoBatchesSent recognise
      // the COPY as theirs.
      c.KeepCopyOpen(this);
    }
    // Each $n's parameter, found once: the rows hold the values in parameter order.
    std::vector<const TQZSQLParam*> metas;
    // The position of each mark's parameter in a row, as the marks may come in another order than
    // the parameters.
    std::vector<size_t> slots;
    for (const std::string& name : fNames) {
      for (int32_t i = 0; i < Params().Count(); ++i)
        if (Params()[i].Name == name) {
          metas.push_back(&Params()[i]);
          slots.push_back(static_cast<size_t>(i));
          break;
        }
    }
    std::string buffer, text, failure;
    // Kept as a text instead of raised at once, so that it takes the same way out below, where the
    // COPY is refused first.
    if (metas.size() != fNames.size()) failure = "Parameter not found";
    // Anything raised while the rows are written ends the COPY refused (never committed half).
    struct TAbandon {
      TQZPGConnection& C;
      ~TAbandon() {
        // Acts only while an exception is passing through. Whatever Settle raises is swallowed,
        // because a second exception during unwinding would end the program.
        if (std::uncaught_exceptions() > 0) try {
            C.Settle(true);
          } catch (...) {
          }
      }
    } abandon{c};
    for (size_t r = 0; failure.empty() && r < rows.size(); ++r) {
      const std::vector<Variant>& row = rows[r];
      for (size_t i = 0; i < metas.size(); ++i) {
        if (i) buffer += '\t';
        // A row shorter than the parameter list sends nulls for the values it lacks.
        const Variant* value = slots[i] < row.size() ? &row[slots[i]] : nullptr;
        if (!value || value->IsNullOrEmpty()) {
          buffer += "\\N";
        } else if (ValueText(*metas[i], *value, text)) {
          AppendCopyText(buffer, text);
        } else {
          failure = std::string(SParamTypesMismatch) + ": " + metas[i]->Name;
          break;
        }
      }
      buffer += '\n';
      // Sends in pieces of about 64 KB, so that a large batch is not held in memory twice and
      // short rows don't each cost a call.
      if (buffer.size() >= (1u << 16)) {
        if (PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size())) != 1) break;
        buffer.clear();
      }
    }
    if (failure.empty() && !buffer.empty())
      PQputCopyData(conn, buffer.data(), static_cast<int>(buffer.size()));
    if (!failure.empty()) {
      // The COPY refused as a whole; the value's own text is the error.
      c.Settle(true);
      EQZDBException(failure).Raise();
    }
    // Outside a transaction the COPY ends with its batch, and this is where the server's complaint
    // about a row comes up.
    if (!fCopyKept) c.Settle();
  });
}

void TQZPostgreSQLCommand::DoBatchesSent() {
  // Ends a COPY that was kept open across batches. A row the server refused may show up only here,
  // after the batch that held it.
  if (TQZPGConnection* c = Live(); c && c->OpenCopy() == this) RunCancellable([&] { c->Settle(); });
}

void TQZPostgreSQLCommand::SendPipeline(const std::vector<std::vector<Variant>>& rows) {
  RunCancellable([&] {
    fPreparedOn->Settle();
    PGconn* conn = fPreparedOn->Handle();
    // Rows go in pipelines of a bounded number of statements: the server's answers are read
    // before the socket buffers could fill both ways.
    constexpr size_t kPipeline = 256;
    // 600 rows go as 256, 256 and 88, each group read to its end before the next one starts.
    for (size_t start = 0; start < rows.size(); start += kPipeline) {
      const size_t end = std::min(rows.size(), start + kPipeline);
      if (!PQenterPipelineMode(conn)) fPreparedOn->RaiseError();
      std::string failure, state;
      for (size_t k = start; k < end; ++k) {
        // The row is copied into the command's parameters, since BindValues reads from there;
        // after a batch they hold the last row sent.
        for (int32_t i = 0; i < Params().Count() && i < static_cast<int32_t>(rows[k].size()); ++i)
          Params()[i].Value = rows[k][static_cast<size_t>(i)];
        TValues values;
        BindValues(values);
        if (!PQsendQueryPrepared(conn, fStatement.c_str(), static_cast<int>(values.Pointers.size()),
                                 values.Pointers.data(), nullptr, nullptr, 1)) {
          failure = PQerrorMessage(conn);
          break;
        }
      }
      // Marks the end of the group. After an error the server skips the statements up to this
      // point, and outside a transaction block the whole group is undone together, while groups
      // synced earlier stay.
      PQpipelineSync(conn);
      // Each statement's result, then the sync's.
      for (;;) {
        PGresult* r = PQgetResult(conn);
        // A null here ends one statement's results and not the group's, so reading goes on until
        // the sync's own result.
        if (!r) continue;
        const ExecStatusType s = PQresultStatus(r);
        if (s == PGRES_PIPELINE_SYNC) {
          PQclear(r);
          break;
        }
        // Keeps the first error, which is the cause; the statements after it come back merely as
        // aborted.
        if (s == PGRES_FATAL_ERROR && failure.empty()) {
          failure = PQresultErrorMessage(r);
          const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
          state = code ? code : "";
        }
        PQclear(r);
        if (PQstatus(conn) == CONNECTION_BAD) break;
      }
      // Leaves pipeline mode once the results are read, since the connection's ordinary calls
      // don't work inside it.
      PQexitPipelineMode(conn);
      if (!failure.empty()) {
        // The library ends its messages with a newline, which is cut off before the text goes into
        // the exception.
        while (!failure.empty() && (failure.back() == '\n' || failure.back() == ' '))
          failure.pop_back();
        // The state stays empty when the sending itself failed, as no server answer supplied one.
        EQZPostgreSQLException(failure, state).Raise();
      }
    }
  });
}

void TQZPostgreSQLCommand::DoCancel() {
  if (TQZPGConnection* c = Live()) c->Cancel();
}

bool TQZPostgreSQLCommand::IsCancellationError(const std::exception& e) {
  const auto* pg = dynamic_cast<const EQZPostgreSQLException*>(&e);
  // The server's SQLSTATE for a cancelled query. An exception of another class makes the cast null
  // and counts as an ordinary error.
  return pg && pg->SqlState() == "57014";
}

// The one way to a cell's bytes: it raises without a current row, returns null for an SQL NULL,
// and otherwise a pointer that holds until FetchRow or Close frees the row.
const char* TQZPostgreSQLCommand::Cell(int32_t column, int& length) const {
  if (fEof || !fRow) EQZDBException("No current row").Raise();
  (void)ColumnType(column);
  // Asked separately because the library returns an empty text for a null, which would look like
  // an empty string. The row number is 0, as each result holds a single row.
  if (PQgetisnull(fRow, 0, column)) return nullptr;
  length = PQgetlength(fRow, 0, column);
  return PQgetvalue(fRow, 0, column);
}

bool TQZPostgreSQLCommand::GetValueAsString(int32_t c, std::string& v) {
  int n = 0;
  const char* p = Cell(c, n);
  if (!p) return false;
  // In a text result the server's own form is returned, so a boolean reads "t" here and "True" in
  // a binary one.
  if (!fBinary) {
    v.assign(p, static_cast<size_t>(n));
    return true;
  }
  switch (ColumnType(c)) {
    case kBool:
      v = p[0] ? "True" : "False";
      return true;
    case kInt2:
      // The cast to a signed type restores negative numbers: the bytes FF FF are -1, not 65535.
      v = std::to_string(static_cast<int16_t>(Be16(p)));
      return true;
    case kInt4:
      v = std::to_string(static_cast<int32_t>(Be32(p)));
      return true;
    case kInt8:
      v = std::to_string(static_cast<int64_t>(Be64(p)));
      return true;
    case kOid:
      v = std::to_string(Be32(p));
      return true;
    case kFloat4:
    case kFloat8: {
      double d = 0;
      GetValueAsFloat(c, d);
      char buf[40];
      // Seventeen digits give back the same double when read again, at the price of 0.1 showing as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", d);
      v = buf;
      return true;
    }
    case kNumeric:
      v = NumericText(p, n);
      return true;
    case kUuid:
      if (n != 16) return false;
      v = UuidText(p);
      return true;
    case kJsonb:
      // Version 1, then the text.
      v.assign(n > 0 ? p + 1 : p, n > 0 ? static_cast<size_t>(n - 1) : 0);
      return true;
    case kDate:
    case kTime:
    case kTimetz:
    case kTimestamp:
    case kTimestamptz: {
      double d = 0;
      GetValueAsDateTime(c, d);
      v = DateTimeText(d);
      // Keeps the first ten characters, the date; a time column keeps what follows position 11
      // instead.
      if (ColumnType(c) == kDate) v.resize(10);
      if (ColumnType(c) == kTime || ColumnType(c) == kTimetz) v = v.substr(11);
      return true;
    }
    default:
      v.assign(p, static_cast<size_t>(n));
      return true;
  }
}

bool TQZPostgreSQLCommand::DoGetValueAsInteger(int32_t c, int64_t& v) {
  int n = 0;
  const char* p = Cell(c, n);
  if (!p) return false;
  if (fBinary) {
    switch (ColumnType(c)) {
      case kBool:
        v = p[0] ? 1 : 0;
        return true;
      case kInt2:
        v = static_cast<int16_t>(Be16(p));
        return true;
      case kInt4:
        v = static_cast<int32_t>(Be32(p));
        return true;
      case kInt8:
        v = static_cast<int64_t>(Be64(p));
        return true;
      case kOid:
        v = Be32(p);
        return true;
      case kFloat4:
      case kFloat8: {
        double d = 0;
        GetValueAsFloat(c, d);
        // Stays a little inside the 64-bit range, where the rounding has a defined result.
        // Infinities and NaN are refused as well.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return false;
        v = std::llround(d);
        return true;
      }
      default:
        break;
    }
  }
  std::string text;
  if (!GetValueAsString(c, text)) return false;
  const size_t dot = text.find('.');
  // Cuts the fraction off instead of rounding: a numeric 12.75 gives 12, while a float column with
  // the same value gives 13 above.
  const std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
  auto r = std::from_chars(whole.data(), whole.data() + whole.size(), v);
  // The whole text has to be digits, so "12abc" or "NaN" is refused although the first would start
  // with a number.
  return r.ec == std::errc() && r.ptr == whole.data() + whole.size();
}

bool TQZPostgreSQLCommand::GetValueAsFloat(int32_t c, double& v) {
  int n = 0;
  const char* p = Cell(c, n);
  if (!p) return false;
  if (fBinary) {
    switch (ColumnType(c)) {
      case kFloat4: {
        // The bytes are swapped as an integer and then copied into the float bit by bit;
        // converting the integer would give another number.
        const uint32_t bits = Be32(p);
        float f;
        std::memcpy(&f, &bits, 4);
        v = f;
        return true;
      }
      case kFloat8: {
        const uint64_t bits = Be64(p);
        std::memcpy(&v, &bits, 8);
        return true;
      }
      case kInt2:
      case kInt4:
      case kInt8:
      case kOid:
      case kBool: {
        int64_t i = 0;
        // Integers are read as such first and then widened, so those beyond 2 to the power of 53
        // may lose their last digits.
        GetValueAsInteger(c, i);
        v = static_cast<double>(i);
        return true;
      }
      default:
        break;
    }
  }
  std::string text;
  if (!GetValueAsString(c, text)) return false;
  char* end = nullptr;
  v = std::strtod(text.c_str(), &end);
  // Text left over after the number means failure, and so does an empty text.
  return end && *end == '\0' && !text.empty();
}

bool TQZPostgreSQLCommand::GetValueAsBoolean(int32_t c, bool& v) {
  int n = 0;
  const char* p = Cell(c, n);
  if (!p) return false;
  if (fBinary && ColumnType(c) == kBool) {
    v = p[0] != 0;
    return true;
  }
  std::string text;
  GetValueAsString(c, text);
  // Covers both the server's text form and the words GetValueAsString writes.
  if (text == "t" || text == "true" || text == "True") {
    v = true;
    return true;
  }
  if (text == "f" || text == "false" || text == "False") {
    v = false;
    return true;
  }
  int64_t i = 0;
  // Anything else has to read as an integer, and all but 0 are true; a word such as "yes" fails.
  if (!GetValueAsInteger(c, i)) return false;
  v = i != 0;
  return true;
}

bool TQZPostgreSQLCommand::GetValueAsDateTime(int32_t c, double& v) {
  int n = 0;
  const char* p = Cell(c, n);
  if (!p) return false;
  if (fBinary) {
    switch (ColumnType(c)) {
      case kDate:
        // The count is signed, so -1 is 1999-12-31, or 36525 in the system's days.
        v = kEpochDays + static_cast<int32_t>(Be32(p));
        return true;
      case kTime:
      case kTimetz:
        // Microseconds since midnight as a share of a day: 43,200,000,000 gives 0.5. A time with a
        // zone has four more bytes for it, which are not read.
        v = static_cast<double>(static_cast<int64_t>(Be64(p))) / kMicrosPerDay;
        return true;
      case kTimestamp:
      case kTimestamptz:
        // A timestamptz arrives in UTC in the binary form, and it is returned without a shift to
        // local time.
        v = kEpochDays + static_cast<double>(static_cast<int64_t>(Be64(p))) / kMicrosPerDay;
        return true;
      default:
        break;
    }
  }
  std::string text;
  if (!GetValueAsString(c, text)) return false;
  return ParseDateTimeText(text, v);
}

bool TQZPostgreSQLCommand::GetValueAsVariant(int32_t c, Variant& v) {
  int n = 0;
  // A null cell sets the Variant to Null and returns false, so the caller can go by either.
  if (!Cell(c, n)) {
    v = Variant::Null();
    return false;
  }
  const Oid type = ColumnType(c);
  TQZDataType dt = PostgreSQLDataType(type);
  // A numeric of scale 0 and at most 18 digits reads as an integer.
  if (dt == dtFloat && type == kNumeric && IntegralNumeric(fColumnSizes[static_cast<size_t>(c)]))
    dt = dtInteger;
  // Reads through the getter for the type chosen here, so the Variant's type follows the column
  // and not the value in this row.
  return GetValueAsTypedVariant(c, dt, v);
}

}  // namespace qz
