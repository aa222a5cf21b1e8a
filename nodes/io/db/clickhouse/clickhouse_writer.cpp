// The block writer of INSERT commands: values checked against their target columns, then
// appended to the bridge's columns and sent as one block.
#include <arpa/inet.h>

#include <cmath>
#include <cstring>
#include <span>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"

namespace qz {

using namespace chapi;

namespace {

// Takes the three codes with a width, which type texts are parsed to, and the plain code too, so a
// column is treated as a decimal however it was described.
bool IsDecimal(EnumClickHouseTypeCode code) {
  return code == ClickHouseTypeDecimal || code == ClickHouseTypeDecimal32 ||
         code == ClickHouseTypeDecimal64 || code == ClickHouseTypeDecimal128;
}

// The types whose values the bridge checks further than CheckValue does.
bool NeedsProbe(EnumClickHouseTypeCode code) {
  return IsDecimal(code) || code == ClickHouseTypeEnum8 || code == ClickHouseTypeEnum16 ||
         code == ClickHouseTypeIPv4 || code == ClickHouseTypeIPv6;
}

// The power as a real, for bounds compared with reals. Bounds of integers come from IntPow10,
// because a double cannot tell neighbouring integers apart above 2^53.
double Pow10(int64_t n) { return std::pow(10.0, static_cast<double>(n)); }

// 10^n exactly, for n from 0 to 19.
uint64_t IntPow10(int64_t n) {
  // 10^19 still fits into 64 unsigned bits, whose maximum is about 1.8 * 10^19; one more step
  // would wrap around.
  uint64_t r = 1;
  for (int64_t i = 0; i < n; ++i) r *= 10;
  return r;
}

uint64_t UnsignedAbs(int64_t v) {
  // The subtraction is done on unsigned numbers because -INT64_MIN does not fit into an int64:
  // INT64_MIN gives 9223372036854775808 here.
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

[[noreturn]] void RaiseRange(int64_t value, const TQZClickHouseColumnDesc& c) {
  EQZException(Format(SCHValueOutOfRange, {value, c.Name, c.TypeText})).Raise();
}

void CheckSigned(int64_t v, int64_t lo, int64_t hi, const TQZClickHouseColumnDesc& c) {
  if (v < lo || v > hi) RaiseRange(v, c);
}

void CheckUnsigned(int64_t v, uint64_t hi, const TQZClickHouseColumnDesc& c) {
  // The sign is tested before the cast: -1 would turn into 18446744073709551615 and pass as a
  // UInt64.
  if (v < 0 || static_cast<uint64_t>(v) > hi) RaiseRange(v, c);
}

// A failed conversion raises with the parameter's name, so the initial zero never passes for a
// value. The readers of reals, texts and dates below keep the same rule.
int64_t ReadInteger(const TQZSQLParam& p) {
  int64_t v = 0;
  if (!p.GetAsInteger(v)) EQZException(Format(SCHValueNotConvertible, {p.Name, "Integer"})).Raise();
  return v;
}
double ReadReal(const TQZSQLParam& p) {
  double v = 0;
  if (!p.GetAsFloat(v)) EQZException(Format(SCHValueNotConvertible, {p.Name, "Float"})).Raise();
  return v;
}
std::string ReadText(const TQZSQLParam& p) {
  std::string v;
  if (!p.GetAsString(v)) EQZException(Format(SCHValueNotConvertible, {p.Name, "String"})).Raise();
  return v;
}
// ReadText without a copy when the value is a text already (its text is itself); buffer holds
// a converted one.
std::string_view ReadTextView(const TQZSQLParam& p, std::string& buffer) {
  // The view points into the parameter's own string or into buffer: neither may change before the
  // text has been used.
  if (p.Value.IsString()) return p.Value.RawString();
  buffer = ReadText(p);
  return buffer;
}
double ReadDateTime(const TQZSQLParam& p) {
  double v = 0;
  if (!p.GetAsDateTime(v))
    EQZException(Format(SCHValueNotConvertible, {p.Name, "DateTime"})).Raise();
  return v;
}

// Packs the GUID into two numbers with the leading digits highest:
// 00112233-4455-6677-8899-aabbccddeeff gives First 0x0011223344556677 and Second
// 0x8899aabbccddeeff.
StructClickHouseUUID ReadUUID(const TQZSQLParam& p) {
  const std::string text = ReadText(p);
  TGUID g = StringToGuid(text);
  StructClickHouseUUID u;
  u.First = uint64_t{g.D1} << 32 | uint64_t{g.D2} << 16 | uint64_t{g.D3};
  u.Second = 0;
  for (int i = 0; i < 8; ++i) u.Second = u.Second << 8 | g.D4[i];
  return u;
}

// The values of an integer column as int64 (the bound values' type): [lo, hi].
void IntegerRange(EnumClickHouseTypeCode code, int64_t& lo, int64_t& hi) {
  switch (code) {
    case ClickHouseTypeInt8:
      lo = -128, hi = 127;
      break;
    case ClickHouseTypeInt16:
      lo = -32768, hi = 32767;
      break;
    case ClickHouseTypeInt32:
      lo = INT32_MIN, hi = INT32_MAX;
      break;
    case ClickHouseTypeUInt8:
    // A Bool shares the range of a UInt8, so 2 is accepted here and is not turned into 1.
    case ClickHouseTypeBool:
      lo = 0, hi = 255;
      break;
    case ClickHouseTypeUInt16:
      lo = 0, hi = 65535;
      break;
    case ClickHouseTypeUInt32:
      lo = 0, hi = 4294967295LL;
      break;
    case ClickHouseTypeUInt64:
      // Bound values are int64, so the upper half of a UInt64 cannot occur; the range then refuses
      // just the negative numbers.
      lo = 0, hi = INT64_MAX;
      break;
    default:
      lo = INT64_MIN, hi = INT64_MAX;
  }
}

// An empty column of c's type (enumerations with their items), with or without nulls.
ClickHouseColumn NewColumn(const TQZClickHouseColumnDesc& c, bool nullable) {
  ClickHouseColumn column = nullptr;
  if (c.Type.Code == ClickHouseTypeEnum8 || c.Type.Code == ClickHouseTypeEnum16) {
    const std::vector<TQZClickHouseEnumItem> items = ParseClickHouseEnumItems(c.TypeText);
    std::vector<StructClickHouseEnumItem> raw;
    raw.reserve(items.size());
    // raw keeps pointers to the names inside items, so items must live until the column has been
    // created.
    for (const TQZClickHouseEnumItem& i : items) raw.push_back({i.Name.c_str(), i.Value});
    CheckClickHouseResult(
        ClickHouseEnumColumnCreate(&column, c.Type.Code, nullable ? 1 : 0, raw.data(), raw.size()));
  } else {
    StructClickHouseTypeInfo type = c.Type;
    // The flag is set on a copy of the type. Scratch columns are made without nulls whatever the
    // target allows, since CheckValue returns on a null before it reaches them.
    type.Nullable = nullable ? 1 : 0;
    CheckClickHouseResult(ClickHouseColumnCreate(&column, &type));
  }
  return column;
}

// The rows of a column to copy: [From, To) of its stored rows.
struct TRowRange {
  uint64_t From = 0, To = 0;
};

// The rows of from in ranges read by the library's reader of its kind and appended to to (a
// column of the same type) by the call that stores each value as it was: the library cannot
// shorten a column, so a column is cut by copying the rows it keeps into a new one.
template <class Reader, class Value, class Create, class Put>
void CopyValues(const Create& create, ClickHouseColumn from, ClickHouseColumn to,
                std::span<const TRowRange> ranges, Put put) {
  Reader read = nullptr;
  ClickHouseColumnReaderContext context = nullptr;
  CheckClickHouseResult(create(&read, &context, from));
  // Frees the reader's context on every way out: a read or an append that fails leaves the loop by
  // an exception.
  struct TFree {
    ClickHouseColumnReaderContext& Context;
    ~TFree() { ClickHouseColumnReaderContextFree(&Context); }
  } free{context};
  for (const TRowRange& range : ranges) {
    for (uint64_t r = range.From; r < range.To; ++r) {
      Value v{};
      uint8_t isNull = 0;
      CheckClickHouseResult(read(context, r, &v, &isNull));
      // The null flag is looked at before the value, so whatever the reader left in v for a null
      // is never stored.
      CheckClickHouseResult(isNull ? ClickHouseColumnAppendNull(to) : put(v));
    }
  }
}

void CopyRows(const TQZClickHouseColumnDesc& c, ClickHouseColumn from, ClickHouseColumn to,
              std::span<const TRowRange> ranges) {
  auto integers = [&](int64_t v) { return ClickHouseColumnIntAppendValue(to, v); };
  auto wide = [&](const StructClickHouseInt128& v) {
    return ClickHouseColumnDecimalAppendValue(to, &v);
  };
  switch (c.Type.Code) {
    case ClickHouseTypeInt8:
    case ClickHouseTypeInt16:
    case ClickHouseTypeInt32:
    case ClickHouseTypeInt64:
    // Enumeration items are copied by number, although new values enter such a column by name (see
    // PutChecked).
    case ClickHouseTypeEnum8:  // the items' values
    case ClickHouseTypeEnum16:
      return CopyValues<ClickHouseColumnIntReader, int64_t>(ClickHouseColumnIntReaderCreate, from,
                                                            to, ranges, integers);
    case ClickHouseTypeUInt8:
    case ClickHouseTypeBool:
    case ClickHouseTypeUInt16:
    case ClickHouseTypeUInt32:
    case ClickHouseTypeUInt64:
      return CopyValues<ClickHouseColumnUIntReader, uint64_t>(
          ClickHouseColumnUIntReaderCreate, from, to, ranges,
          [&](uint64_t v) { return ClickHouseColumnUIntAppendValue(to, v); });
    case ClickHouseTypeIPv4:  // the address as a number, appended as its text
      return CopyValues<ClickHouseColumnUIntReader, uint64_t>(
          ClickHouseColumnUIntReaderCreate, from, to, ranges, [&](uint64_t v) {
            // The highest byte comes first: 3232235777 is 0xC0A80101 and gives 192.168.1.1.
            const std::string text = std::to_string(v >> 24 & 0xff) + '.' +
                                     std::to_string(v >> 16 & 0xff) + '.' +
                                     std::to_string(v >> 8 & 0xff) + '.' + std::to_string(v & 0xff);
            return ClickHouseColumnStringAppendValue(to, text.data(), text.size());
          });
    case ClickHouseTypeIPv6:  // the address's 16 bytes, appended as its text
      return CopyValues<ClickHouseColumnDecimalReader, StructClickHouseInt128>(
          ClickHouseColumnDecimalReaderCreate, from, to, ranges,
          [&](const StructClickHouseInt128& v) {
            in6_addr a{};
            static_assert(sizeof a.s6_addr == sizeof v);
            // Low holds the first eight bytes of the address and High the last eight. They are
            // copied as bytes, so the machine's byte order does not matter.
            std::memcpy(a.s6_addr, &v.Low, 8);
            std::memcpy(a.s6_addr + 8, &v.High, 8);
            // INET6_ADDRSTRLEN has room for the longest address text with its terminating zero.
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, &a, text, sizeof text);
            return ClickHouseColumnStringAppendValue(to, text, std::strlen(text));
          });
    case ClickHouseTypeFloat32:
    case ClickHouseTypeFloat64:
      return CopyValues<ClickHouseColumnDoubleReader, double>(
          ClickHouseColumnDoubleReaderCreate, from, to, ranges,
          [&](double v) { return ClickHouseColumnFloatAppendValue(to, v); });
    case ClickHouseTypeString:
    case ClickHouseTypeFixedString: {
      // The text reader gives a pointer and a length instead of one value, so CopyValues does not
      // fit and its loop is repeated here. The length goes along with the pointer, so a zero byte
      // inside a text does not end it.
      ClickHouseColumnStringReader read = nullptr;
      ClickHouseColumnReaderContext context = nullptr;
      CheckClickHouseResult(ClickHouseColumnStringReaderCreate(&read, &context, from));
      struct TFree {
        ClickHouseColumnReaderContext& Context;
        ~TFree() { ClickHouseColumnReaderContextFree(&Context); }
      } free{context};
      for (const TRowRange& range : ranges) {
        for (uint64_t r = range.From; r < range.To; ++r) {
          const char* text = nullptr;
          uint64_t length = 0;
          uint8_t isNull = 0;
          CheckClickHouseResult(read(context, r, &text, &length, &isNull));
          CheckClickHouseResult(isNull ? ClickHouseColumnAppendNull(to)
                                       : ClickHouseColumnStringAppendValue(to, text, length));
        }
      }
      return;
    }
    case ClickHouseTypeDateTime:
    case ClickHouseTypeDateTime64:
    case ClickHouseTypeDate:
    case ClickHouseTypeDate32:
      return CopyValues<ClickHouseColumnDateTimeReader, int64_t>(
          ClickHouseColumnDateTimeReaderCreate, from, to, ranges,
          [&](int64_t v) { return ClickHouseColumnDateTimeAppendValue(to, v); });
    case ClickHouseTypeUUID:
      return CopyValues<ClickHouseColumnUUIDReader, StructClickHouseUUID>(
          ClickHouseColumnUUIDReaderCreate, from, to, ranges,
          [&](const StructClickHouseUUID& v) { return ClickHouseColumnUUIDAppendValue(to, &v); });
    case ClickHouseTypeInt128:  // Int128 and the decimals: their unscaled values
    case ClickHouseTypeDecimal:
    case ClickHouseTypeDecimal32:
    case ClickHouseTypeDecimal64:
    case ClickHouseTypeDecimal128:
      return CopyValues<ClickHouseColumnDecimalReader, StructClickHouseInt128>(
          ClickHouseColumnDecimalReaderCreate, from, to, ranges, wide);
    default:  // no reader gives its values back as they were stored
      // Compact passes this error on after freeing the new columns it had made, and the old ones
      // keep their rows.
      EQZException(Format(SCHTypeUnsupported, {c.TypeText})).Raise();
  }
}

}  // namespace

TQZClickHouseBlockWriter::TQZClickHouseBlockWriter(TQZClickHouseColumnDescs columns,
                                                   std::string table)
    : fTable(std::move(table)), fColumns(std::move(columns)) {
  // Room is reserved before any column is made: a push_back that ran out of memory would otherwise
  // lose the handle just created.
  fHandles.reserve(fColumns.size());
  fProbes.reserve(fColumns.size());
  fCounts.assign(fColumns.size(), 0);
  fRoads.reserve(fColumns.size());
  for (const TQZClickHouseColumnDesc& c : fColumns) fRoads.push_back(ColumnRoad(c));
  // Each column goes into exactly one of two lists. Held columns collect their values in memory
  // until ApplyHeld; the others take each row at once.
  for (uint32_t i = 0; i < fRoads.size(); ++i) {
    (fRoads[i].Held ? fHeldColumns : fAtOnceColumns).push_back(i);
    if (fRoads[i].Held && fRoads[i].Road == TRoad::Text) fHeldTexts.push_back(i);
  }
  fHeld.resize(fColumns.size());
  fMilliseconds.resize(fColumns.size());
  fDead.resize(fColumns.size());
  fDeadCounts.assign(fColumns.size(), 0);
  try {
    for (const TQZClickHouseColumnDesc& c : fColumns) {
      fHandles.push_back(NewColumn(c, c.Type.Nullable != 0));
      // A column like the handle's (a copy of its type; enumerations with their items).
      fProbes.push_back(NeedsProbe(c.Type.Code) ? NewColumn(c, false) : nullptr);
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the columns made so far are freed
    // here. A scratch entry may be null, for a type that needs none.
    for (ClickHouseColumn& h : fHandles) ClickHouseColumnFree(&h);
    for (ClickHouseColumn& h : fProbes)
      if (h) ClickHouseColumnFree(&h);
    throw;
  }
}

TQZClickHouseBlockWriter::~TQZClickHouseBlockWriter() {
  for (ClickHouseColumn& h : fProbes)
    if (h) ClickHouseColumnFree(&h);
  // Once the block is built it owns the columns, and freeing them through the handles as well
  // would free them twice. The scratch columns never belong to the block.
  if (fBlock) {
    ClickHouseBlockFree(&fBlock);
  } else {
    for (ClickHouseColumn& h : fHandles)
      if (h) ClickHouseColumnFree(&h);
  }
}

// Refuses a value the column cannot take and leaves the converted one in cell for PutChecked, so
// most types are read once. For a null the cell keeps its former content, and cell.Null is not set
// here but in CheckExact; callers that come without CheckExact must ask the value itself.
void TQZClickHouseBlockWriter::CheckValue(int32_t column, const TQZSQLParam& value,
                                          TCell& cell) const {
  const int32_t count = static_cast<int32_t>(fColumns.size());
  if (column < 0 || column >= count)
    EQZException(Format(SCHColumnOutOfRange, {column, 0, count - 1})).Raise();
  const TQZClickHouseColumnDesc& c = fColumns[static_cast<size_t>(column)];
  if (value.IsNull()) {
    if (!c.Type.Nullable) EQZException(Format(SCHCannotBeNull, {c.Name, c.TypeText})).Raise();
    return;
  }
  // Comes before any conversion, since the conversions would turn an array or an error code into a
  // zero or an empty text.
  CheckClickHouseValueKind(value);
  switch (c.Type.Code) {
    case ClickHouseTypeInt8:
      CheckSigned(cell.Integer = ReadInteger(value), -128, 127, c);
      break;
    case ClickHouseTypeInt16:
      CheckSigned(cell.Integer = ReadInteger(value), -32768, 32767, c);
      break;
    case ClickHouseTypeInt32:
      CheckSigned(cell.Integer = ReadInteger(value), INT32_MIN, INT32_MAX, c);
      break;
    case ClickHouseTypeInt64:
    case ClickHouseTypeInt128:
      // Values are read as int64, which fits both types whole, so there is no range to check.
      cell.Integer = ReadInteger(value);
      break;
    case ClickHouseTypeUInt8:
    case ClickHouseTypeBool:
      CheckUnsigned(cell.Integer = ReadInteger(value), 255, c);
      break;
    case ClickHouseTypeUInt16:
      CheckUnsigned(cell.Integer = ReadInteger(value), 65535, c);
      break;
    case ClickHouseTypeUInt32:
      CheckUnsigned(cell.Integer = ReadInteger(value), 4294967295ULL, c);
      break;
    case ClickHouseTypeUInt64:
      // With this bound just the negative numbers are refused.
      CheckUnsigned(cell.Integer = ReadInteger(value), UINT64_MAX, c);
      break;
    case ClickHouseTypeFloat32:
    case ClickHouseTypeFloat64:
      cell.Real = ReadReal(value);
      break;
    case ClickHouseTypeString:
    case ClickHouseTypeEnum8:
    case ClickHouseTypeEnum16:
    case ClickHouseTypeIPv4:
    case ClickHouseTypeIPv6:
      // The text may be a view into cell.Buffer, so it holds until the next value is checked with
      // the same cell.
      cell.Text = ReadTextView(value, cell.Buffer);
      break;
    case ClickHouseTypeFixedString: {
      cell.Text = ReadTextView(value, cell.Buffer);
      // The length is counted in bytes and a shorter text passes: FixedString(5) takes five bytes
      // and refuses six.
      if (static_cast<int64_t>(cell.Text.size()) > c.Type.Parameter1)
        EQZException(
            Format(SCHStringTooLong, {static_cast<int64_t>(cell.Text.size()), c.Name, c.TypeText}))
            .Raise();
      break;
    }
    case ClickHouseTypeDateTime:
    case ClickHouseTypeDateTime64:
      cell.Integer =
          ClickHouseUnixMilliseconds(ReadDateTime(value), Utc, c.Type.Code, c.Type.Parameter1);
      break;
    case ClickHouseTypeDate:
    case ClickHouseTypeDate32:
      // The two Date types are always read as UTC, whatever Utc says: a shift from the local zone
      // could move midnight to the day before.
      cell.Integer = ClickHouseUnixMilliseconds(ReadDateTime(value), true, c.Type.Code);
      break;
    case ClickHouseTypeUUID:
      // Read for its errors alone; the result is dropped, and Put reads the value again when it is
      // stored.
      ReadUUID(value);
      break;
    default:
      if (IsDecimal(c.Type.Code)) {
        const int64_t p = c.Type.Parameter1, s = c.Type.Parameter2;
        // Without a scale the check is exact in integers: precision 9 takes 999999999 and refuses
        // 1000000000. From precision 19 on nothing is compared, since every int64 is below 10^19.
        if (s == 0) {
          const int64_t v = ReadInteger(value);
          if (p < 19 && IntPow10(p) <= UnsignedAbs(v)) RaiseRange(v, c);
        } else {
          const double v = ReadReal(value);
          // NaN has to be caught first, because a comparison with it is false and the range check
          // below would let it through.
          if (!std::isfinite(v)) EQZException(Format(SCHRealToDecimal, {v, c.Name})).Raise();
          // Precision less scale gives the digits before the point: Decimal(10, 2) allows values
          // below 10^8. 99999999.999 passes here and is left to the scratch column below, where
          // the bridge rounds it.
          if (Pow10(p - s) <= std::fabs(v))
            EQZException(Format(SCHRealOutOfRange, {v, c.Name, c.TypeText})).Raise();
        }
        break;
      }
      EQZException(Format(SCHTypeUnsupported, {c.Name})).Raise();
  }
  // Values whose last checks are the bridge's own (enumeration names, address texts, decimals
  // rounded at their scale) are tried on a scratch column of the same type first.
  if (ClickHouseColumn probe = fProbes[static_cast<size_t>(column)]) {
    const EnumClickHouseErrorCode code = Put(probe, column, value);
    // Cleared before either result is looked at, so a refused value cannot stay behind for the
    // next check. When both calls fail, the value's own error is the one raised.
    const EnumClickHouseErrorCode cleared = ClickHouseColumnClear(probe);
    CheckClickHouseResult(code);
    CheckClickHouseResult(cleared);
  }
}

void TQZClickHouseBlockWriter::CheckRow(const std::vector<const TQZSQLParam*>& row) const {
  // One cell serves the whole row: nothing is stored, so a value is not needed once its check is
  // over.
  TCell cell;
  for (size_t i = 0; i < row.size(); ++i) CheckValue(static_cast<int32_t>(i), *row[i], cell);
}

void TQZClickHouseBlockWriter::AppendValue(int32_t column, const TQZSQLParam& value) {
  // The held rows are older and must enter the columns first, or this value would take the place
  // of one of them.
  ApplyHeld();
  TCell cell;
  CheckValue(column, value, cell);
  CheckClickHouseResult(PutChecked(fHandles[static_cast<size_t>(column)], column, value, cell));
  // Counted after the append has succeeded. Just this column grows, so the columns are uneven
  // until the caller has given the others their values.
  ++fCounts[static_cast<size_t>(column)];
}

// Inline in AppendRow and Hold, their callers (a call of each a cell cost a tenth of a row's
// time).
[[gnu::always_inline]] inline bool TQZClickHouseBlockWriter::CheckExact(size_t column,
                                                                        const TQZSQLParam& value,
                                                                        TCell& cell) const {
  // The quick check for a value already of its column's own kind. False is no refusal: the caller
  // then runs CheckValue, which converts the value or raises the proper error. cell.Null is set on
  // every way out, and PutCell and HoldRow rely on that.
  const Variant& v = value.Value;
  const TVarType type = v.VarType();
  // A reference needs following, and a column number past the end needs its error; both are left
  // to CheckValue.
  if (column >= fRoads.size() || (type & varByRef) != 0) {
    cell.Null = value.IsNull();
    return false;
  }
  const TColumnRoad& road = fRoads[column];
  cell.Null = type <= varNull;
  // A null for a column without nulls gives false, so that CheckValue raises the error with the
  // column's name and type.
  if (cell.Null) return road.Nullable;
  switch (road.Road) {
    case TRoad::Signed:
    case TRoad::Unsigned:
      // Just an int64 is taken straight; a narrower integer such as an int32 goes through the
      // parameter's conversion.
      if (type != varInt64) return false;
      cell.Integer = v.RawInt64();
      return cell.Integer >= road.Low && cell.Integer <= road.High;
    case TRoad::Real:
      if (type != varDouble) return false;
      cell.Real = v.RawDouble();
      return true;
    case TRoad::Text:
      if (type != varString) return false;
      cell.Text = v.RawString();
      // For a FixedString, High is its length in bytes (see ColumnRoad). A longer text goes on to
      // CheckValue, which raises.
      return static_cast<int64_t>(cell.Text.size()) <= road.High;
    case TRoad::DateTime: {
      if (type != varDate) return false;
      const EnumClickHouseTypeCode code = fColumns[column].Type.Code;
      const bool date = code == ClickHouseTypeDate || code == ClickHouseTypeDate32;
      // Unlike the other roads, this one may raise by itself: it makes the same call with the same
      // range as CheckValue would.
      cell.Integer = ClickHouseUnixMilliseconds(v.RawDouble(), date || Utc, code,
                                                fColumns[column].Type.Parameter1);
      return true;
    }
    case TRoad::Values:
      break;
  }
  return false;
}

[[gnu::always_inline]] inline EnumClickHouseErrorCode TQZClickHouseBlockWriter::PutCell(
    size_t column, const TQZSQLParam& value, const TCell& cell) const {
  ClickHouseColumn h = fHandles[column];
  const TRoad road = fRoads[column].Road;
  // Sent on before the null test, because PutChecked looks at the value's null itself and chooses
  // the call by the column's type.
  if (road == TRoad::Values) return PutChecked(h, static_cast<int32_t>(column), value, cell);
  if (cell.Null) return ClickHouseColumnAppendNull(h);
  switch (road) {
    case TRoad::Signed:
      return ClickHouseColumnIntAppendValue(h, cell.Integer);
    case TRoad::Unsigned:
      return ClickHouseColumnUIntAppendValue(h, static_cast<uint64_t>(cell.Integer));
    case TRoad::Real:
      return ClickHouseColumnFloatAppendValue(h, cell.Real);
    case TRoad::Text:
      return ClickHouseColumnStringAppendValue(h, cell.Text.data(), cell.Text.size());
    // DateTime is the one road left here, since Values returned above; its cell holds
    // milliseconds.
    default:
      return ClickHouseColumnDateTimeAppendValue(h, cell.Integer);
  }
}

// A held text is copied once more than one taken at once: a long one goes at once, after the
// values held before it.
constexpr size_t kLongestHeldText = size_t{1} << 20;

// Cuts the held values back to the given rows. In the middle of a row some columns have one value
// more than others, so each vector is cut just when it is longer. Nothing grows, so no memory is
// asked for.
void TQZClickHouseBlockWriter::Unhold(uint64_t rows) noexcept {
  const size_t n = static_cast<size_t>(rows);
  for (const uint32_t i : fHeldColumns) {
    THeld& h = fHeld[i];
    if (h.Nulls.size() > n) h.Nulls.resize(n);
    if (h.Reals.size() > n) h.Reals.resize(n);
    if (h.Integers.size() > n) h.Integers.resize(n);
    if (h.Ends.size() > n) h.Ends.resize(n);
    // The characters end where the last kept text ends: with "ab" and "cde" held, Ends is 2, 5,
    // and cutting to one row leaves "ab". Characters whose end was not yet recorded go as well.
    h.Chars.resize(h.Ends.empty() ? 0 : h.Ends.back());
  }
}

// Inline in AppendRow, its caller.
[[gnu::always_inline]] inline bool TQZClickHouseBlockWriter::HoldRow(
    const std::vector<const TQZSQLParam*>& row) {
  // A held column's value is held as soon as it is checked (one pass over the row); a refused
  // value or a text too long to hold takes back what was held of the row.
  try {
    // A false from HoldRow means that nothing of the row was taken and the caller must store it
    // another way. This pass stores into memory alone, so Unhold is enough to undo it; the
    // bridge's columns are touched in the second pass.
    for (size_t i = 0; i < row.size(); ++i) {
      TCell& cell = fCells[i];
      if (!CheckExact(i, *row[i], cell)) CheckValue(static_cast<int32_t>(i), *row[i], cell);
      const TColumnRoad& road = fRoads[i];
      if (!road.Held) continue;
      THeld& h = fHeld[i];
      switch (road.Road) {
        case TRoad::Real:
          h.Reals.push_back(cell.Real);
          break;
        case TRoad::Text:
          if (!cell.Null) {
            if (cell.Text.size() > kLongestHeldText) [[unlikely]] {
              Unhold(fHeldRows);
              return false;
            }
            h.Chars.append(cell.Text);
          }
          // A null text records an end too, with no characters, so that the index in Ends remains
          // the row's number.
          h.Ends.push_back(h.Chars.size());
          break;
        default:
          // For a null this pushes whatever the cell held before; the flag in Nulls keeps that
          // number from being used.
          h.Integers.push_back(cell.Integer);
      }
      // A column without nulls has no flags at all: its nulls were refused by the check above, and
      // ApplyHeld passes no array for it.
      if (road.Nullable) h.Nulls.push_back(cell.Null ? 1 : 0);
    }
  } catch (...) {
    Unhold(fHeldRows);
    throw;
  }
  // Then the columns that take the row at once: when one of them fails, the row's values in
  // those before it and what was held of it are taken back.
  size_t at = 0;
  try {
    for (; at < fAtOnceColumns.size(); ++at) {
      const uint32_t i = fAtOnceColumns[at];
      const EnumClickHouseErrorCode code = PutCell(i, *row[i], fCells[i]);
      if (code != ClickHouseSuccess) [[unlikely]]
        CheckClickHouseResult(code);
      ++fCounts[i];
    }
  } catch (...) {
    Unhold(fHeldRows);
    // The failing column was not counted, so its count is the number of rows before this one. With
    // counts 11, 10, 10 after a failure in the second column, all are cut to 10. The held columns
    // have fewer rows in the bridge and are left alone.
    EvenAndRethrow(fCounts[fAtOnceColumns[at]]);
  }
  // Counted once all the columns that take rows at once have the row, so their counts stay equal
  // to the held columns' rows plus fHeldRows.
  ++fHeldRows;
  return true;
}

void TQZClickHouseBlockWriter::ApplyHeld() {
  if (fHeldRows == 0) return;
  static const TQZSQLParam unused;  // AppendBound's parameter of the Values road, not held
  uint64_t base = 0;                // the rows the held columns have
  for (size_t i = 0; i < fHeld.size(); ++i) {
    if (!fRoads[i].Held) continue;
    // The same for each held column, since they are filled together; the other columns already
    // stand at base + fHeldRows.
    base = fCounts[i];
    THeld& h = fHeld[i];
    if (fRoads[i].Road != TRoad::Text) continue;
    // The views are made now and not while holding, because Chars moves in memory as it grows.
    // Ends 2, 5 over "abcde" give "ab" and "cde".
    h.Texts.resize(h.Ends.size());
    for (size_t r = 0, start = 0; r < h.Ends.size(); start = h.Ends[r++])
      h.Texts[r] = std::string_view(h.Chars).substr(start, h.Ends[r] - start);
  }
  std::exception_ptr failure;
  AppendEvenly(
      base, fHeldRows, [this](size_t i) { return fRoads[i].Held; },
      [&](size_t i, uint64_t from, uint64_t end) {
        THeld& h = fHeld[i];
        TQZClickHouseParamColumn b;
        // The held vectors are passed as a bound column whose row 0 is row base of the bridge's
        // column.
        b.Nulls = fRoads[i].Nullable ? h.Nulls.data() : nullptr;
        b.Integers = h.Integers.data();
        b.Reals = h.Reals.data();
        b.Texts = h.Texts.data();
        const bool dates = fRoads[i].Road == TRoad::DateTime;
        // AppendBound counts its milliseconds from the first row it is given, hence the shift by
        // from; the other arrays are indexed by the row itself.
        AppendBound(static_cast<int32_t>(i), fRoads[i].Road, b, unused, from, end,
                    dates ? h.Integers.data() + from : nullptr);
      },
      failure);
  // Emptied after a failure too: the rows before the refused one are in the columns by then, and
  // holding the values longer would append them again.
  for (size_t i = 0; i < fHeld.size(); ++i)
    if (fRoads[i].Held) fHeld[i].Clear();
  fHeldRows = 0;
  if (failure) std::rethrow_exception(failure);
}

void TQZClickHouseBlockWriter::AppendRow(const std::vector<const TQZSQLParam*>& row) {
  // The whole row is checked before any of its values reaches a column: a value the bridge
  // would refuse leaves no half row behind. Each value is read once, by its check: a value of
  // its column's own kind straight, any other through the parameter's conversions.
  // A value for every column, or the block would go out of step.
  if (row.size() != fColumns.size()) EQZException(std::string(SCHFieldsParamsMismatch)).Raise();
  // The cells stay from row to row, so their text buffers are used again. They never shrink and
  // may outnumber the columns.
  if (fCells.size() < row.size()) fCells.resize(row.size());
  if (fHolding && HoldRow(row)) return;
  // Reached with holding off, or after HoldRow gave the row back. HoldRow may have stopped
  // half-way with later cells unfilled, so the check starts again from the first column.
  for (size_t i = 0; i < row.size(); ++i)
    if (!CheckExact(i, *row[i], fCells[i])) CheckValue(static_cast<int32_t>(i), *row[i], fCells[i]);
  // A text too long to hold: the values held before go first, then the row at once.
  if (fHolding) ApplyHeld();
  size_t i = 0;
  try {
    for (; i < row.size(); ++i) {
      const EnumClickHouseErrorCode code = PutCell(i, *row[i], fCells[i]);
      if (code != ClickHouseSuccess) [[unlikely]]
        CheckClickHouseResult(code);
      ++fCounts[i];
    }
  } catch (...) {
    // Column i did not get its value, so its count is the number of rows before this one; the
    // columns ahead of it have one more.
    EvenAndRethrow(fCounts[i]);  // the row's values before the refused one are taken back
  }
}

namespace {

// A bound value as the Variant of a parameter set to it.
Variant BoundValue(const TQZClickHouseParamColumn& b, uint64_t row) {
  // A null Nulls pointer means that the column has no nulls at all.
  if (b.Nulls && b.Nulls[row]) return Variant();
  switch (b.DataType) {
    case dtInteger:
      return Variant(b.Integers[row]);
    case dtBoolean:
      // Booleans are bound in the integers' array, where any number but zero is true; dates are
      // bound as serials in the array of reals.
      return Variant(b.Integers[row] != 0);
    case dtFloat:
      return Variant(b.Reals[row]);
    case dtDateTime:
      return Variant::Date(b.Reals[row]);
    default:
      return Variant(b.Texts[row]);
  }
}

// f of each value of rows [r, end) of a bound column as a parameter of its name, r the row.
template <class F>
void EachBoundValue(const TQZClickHouseParamColumn& b, const TQZSQLParam& param, uint64_t& r,
                    uint64_t end, F&& f) {
  TQZSQLParam value;
  value.Name = param.Name;
  value.DataType = b.DataType;
  // r is the caller's variable: when f raises, it still holds the number of the refused row, which
  // CheckBound returns and AppendBound counts by.
  for (; r < end; ++r) {
    value.Value = BoundValue(b, r);
    f(value);
  }
}

}  // namespace

// Decides once per column how its values are checked and stored, so that rows need no look at the
// type code. Types not listed stay on the road a new TColumnRoad starts with.
TQZClickHouseBlockWriter::TColumnRoad TQZClickHouseBlockWriter::ColumnRoad(
    const TQZClickHouseColumnDesc& c) {
  TColumnRoad road;
  road.Nullable = c.Type.Nullable != 0;
  switch (c.Type.Code) {
    case ClickHouseTypeInt8:
    case ClickHouseTypeInt16:
    case ClickHouseTypeInt32:
    case ClickHouseTypeInt64:
      road.Road = TRoad::Signed;
      IntegerRange(c.Type.Code, road.Low, road.High);
      break;
    case ClickHouseTypeUInt8:
    case ClickHouseTypeBool:
    case ClickHouseTypeUInt16:
    case ClickHouseTypeUInt32:
    case ClickHouseTypeUInt64:
      road.Road = TRoad::Unsigned;
      IntegerRange(c.Type.Code, road.Low, road.High);
      break;
    case ClickHouseTypeFloat32:
    case ClickHouseTypeFloat64:
      road.Road = TRoad::Real;
      break;
    case ClickHouseTypeString:
      road.Road = TRoad::Text;
      break;
    case ClickHouseTypeFixedString:
      road.Road = TRoad::Text;
      // High serves here as the longest length in bytes, which CheckExact compares the text with.
      road.High = c.Type.Parameter1;
      break;
    case ClickHouseTypeDateTime:
    case ClickHouseTypeDateTime64:
    case ClickHouseTypeDate:
    case ClickHouseTypeDate32:
      road.Road = TRoad::DateTime;
      break;
    default:  // the types the bridge checks further, UUIDs, Int128
      break;
  }
  // The values the bridge takes as they are checked here: a DateTime64's subseconds may still
  // overflow there.
  road.Held = road.Road != TRoad::Values && c.Type.Code != ClickHouseTypeDateTime64;
  return road;
}

// A whole array may be stored directly just when its data type is the column's own kind. Otherwise
// each value goes through a parameter and its conversions: integers bound to a Float64 column do,
// and so do booleans bound to a UInt8.
TQZClickHouseBlockWriter::TRoad TQZClickHouseBlockWriter::RoadOf(
    int32_t column, const TQZClickHouseParamColumn& bound) const {
  const TRoad road = fRoads[static_cast<size_t>(column)].Road;
  switch (road) {
    case TRoad::Signed:
    case TRoad::Unsigned:
      return bound.DataType == dtInteger ? road : TRoad::Values;
    case TRoad::Real:
      return bound.DataType == dtFloat ? road : TRoad::Values;
    case TRoad::Text:
      return bound.DataType == dtString ? road : TRoad::Values;
    case TRoad::DateTime:
      return bound.DataType == dtDateTime ? road : TRoad::Values;
    default:
      return TRoad::Values;
  }
}

// Returns the first refused row, or end when there is none. The error is handed over in failure
// and not raised, because the caller must compare the columns before it knows which error comes
// first.
uint64_t TQZClickHouseBlockWriter::CheckBound(int32_t column, TRoad road,
                                              const TQZClickHouseParamColumn& b,
                                              const TQZSQLParam& param, uint64_t from, uint64_t end,
                                              std::exception_ptr& failure) {
  const TQZClickHouseColumnDesc& c = fColumns[static_cast<size_t>(column)];
  const uint8_t* nulls = b.Nulls;
  const bool nullable = c.Type.Nullable != 0;
  uint64_t r = from;
  try {
    switch (road) {
      case TRoad::Values: {
        TCell cell;
        EachBoundValue(b, param, r, end,
                       [&](const TQZSQLParam& value) { CheckValue(column, value, cell); });
        break;
      }
      case TRoad::Signed:
      case TRoad::Unsigned: {
        const int64_t lo = fRoads[static_cast<size_t>(column)].Low;
        const int64_t hi = fRoads[static_cast<size_t>(column)].High;
        const int64_t* v = b.Integers;
        // An Int64 column without nulls can refuse nothing, so its values are not even looked at.
        if (!nulls && lo == INT64_MIN && hi == INT64_MAX) {
          r = end;
          break;
        }
        for (; r < end; ++r) {
          if (nulls && nulls[r]) {
            if (!nullable) EQZException(Format(SCHCannotBeNull, {c.Name, c.TypeText})).Raise();
            continue;
          }
          if (v[r] < lo || v[r] > hi) RaiseRange(v[r], c);
        }
        break;
      }
      case TRoad::Real:
        if (nulls && !nullable)
          for (; r < end; ++r)
            if (nulls[r]) EQZException(Format(SCHCannotBeNull, {c.Name, c.TypeText})).Raise();
        // A real has no range to check, so after the nulls every row is good.
        r = end;
        break;
      case TRoad::Text: {
        const bool fixed = c.Type.Code == ClickHouseTypeFixedString;
        for (; r < end; ++r) {
          if (nulls && nulls[r]) {
            if (!nullable) EQZException(Format(SCHCannotBeNull, {c.Name, c.TypeText})).Raise();
            continue;
          }
          if (fixed && static_cast<int64_t>(b.Texts[r].size()) > c.Type.Parameter1)
            EQZException(Format(SCHStringTooLong,
                                {static_cast<int64_t>(b.Texts[r].size()), c.Name, c.TypeText}))
                .Raise();
        }
        break;
      }
      case TRoad::DateTime: {
        std::vector<int64_t>& ms = fMilliseconds[static_cast<size_t>(column)];
        // Holds the converted dates for AppendRows, with entry 0 for row from. At a null the entry
        // keeps an old number, which AppendBound does not read, as it tests the null first.
        ms.resize(end - from);
        const bool utc =
            c.Type.Code == ClickHouseTypeDate || c.Type.Code == ClickHouseTypeDate32 ? true : Utc;
        for (; r < end; ++r) {
          if (nulls && nulls[r]) {
            if (!nullable) EQZException(Format(SCHCannotBeNull, {c.Name, c.TypeText})).Raise();
            continue;
          }
          ms[r - from] =
              ClickHouseUnixMilliseconds(b.Reals[r], utc, c.Type.Code, c.Type.Parameter1);
        }
        break;
      }
    }
  } catch (...) {
    failure = std::current_exception();
    // r was not advanced past the row that raised, so it names that row.
    return r;
  }
  return end;
}

void TQZClickHouseBlockWriter::AppendBound(int32_t column, TRoad road,
                                           const TQZClickHouseParamColumn& b,
                                           const TQZSQLParam& param, uint64_t from, uint64_t end,
                                           const int64_t* ms) {
  ClickHouseColumn h = fHandles[static_cast<size_t>(column)];
  const uint8_t* nulls = b.Nulls;
  auto isNull = [nulls](uint64_t r) { return nulls && nulls[r]; };
  uint64_t r = from;
  try {
    switch (road) {
      case TRoad::Values: {
        TCell cell;
        EachBoundValue(b, param, r, end, [&](const TQZSQLParam& value) {
          // Checked a second time because CheckBound kept none of its converted values, and this
          // call fills the cell that PutChecked stores from.
          CheckValue(column, value, cell);
          CheckClickHouseResult(PutChecked(h, column, value, cell));
        });
        break;
      }
      case TRoad::Signed:
        for (; r < end; ++r)
          CheckClickHouseResult(isNull(r) ? ClickHouseColumnAppendNull(h)
                                          : ClickHouseColumnIntAppendValue(h, b.Integers[r]));
        break;
      case TRoad::Unsigned:
        for (; r < end; ++r)
          CheckClickHouseResult(
              isNull(r) ? ClickHouseColumnAppendNull(h)
                        : ClickHouseColumnUIntAppendValue(h, static_cast<uint64_t>(b.Integers[r])));
        break;
      case TRoad::Real:
        for (; r < end; ++r)
          CheckClickHouseResult(isNull(r) ? ClickHouseColumnAppendNull(h)
                                          : ClickHouseColumnFloatAppendValue(h, b.Reals[r]));
        break;
      case TRoad::Text:
        for (; r < end; ++r)
          CheckClickHouseResult(isNull(r) ? ClickHouseColumnAppendNull(h)
                                          : ClickHouseColumnStringAppendValue(h, b.Texts[r].data(),
                                                                              b.Texts[r].size()));
        break;
      case TRoad::DateTime:
        for (; r < end; ++r)
          CheckClickHouseResult(isNull(r) ? ClickHouseColumnAppendNull(h)
                                          : ClickHouseColumnDateTimeAppendValue(h, ms[r - from]));
        break;
    }
  } catch (...) {
    // The count must agree with the rows the bridge's column really has, as Cut works back from
    // it: a refusal at row from + 3 adds 3.
    fCounts[static_cast<size_t>(column)] += r - from;  // the values before the refused one
    throw;
  }
  fCounts[static_cast<size_t>(column)] += end - from;
}

uint64_t TQZClickHouseBlockWriter::AppendEvenly(
    uint64_t base, uint64_t rows, const std::function<bool(size_t)>& taking,
    const std::function<void(size_t, uint64_t, uint64_t)>& append, std::exception_ptr& failure) {
  // Column by column; a value refused part-way cuts every column back to the rows before it
  // (the columns appended already, the columns that took the rows at once) and the columns
  // after it take those rows only, until every column has them.
  for (size_t i = 0; i < fColumns.size(); ++i) {
    // A column that already has the rows is passed over, so starting again from the first column
    // appends nothing twice.
    if (!taking(i) || fCounts[i] >= base + rows) continue;
    try {
      // Starts at the rows the column already has: with base 100 and a count of 104, it goes on
      // from row 4.
      append(i, fCounts[i] - base, rows);
    } catch (...) {
      if (!failure) failure = std::current_exception();
      // append has counted what it stored before it raised. With base 100 and 10 rows, a column
      // refused at row 4 stands at 104: rows becomes 4, and columns already at 110 are cut to 104.
      rows = fCounts[i] - base;
      try {
        Even(base + rows);
      } catch (...) {  // emptied
        failure = ClickHouseErrorWithCause(failure, std::current_exception());
        // The writer is empty now, so none of the rows are in and the other columns must not be
        // filled.
        return 0;
      }
      // The loop's own increment wraps this to 0, and the pass starts again with the smaller
      // number of rows.
      i = static_cast<size_t>(-1);
    }
  }
  return rows;
}

void TQZClickHouseBlockWriter::AppendRows(std::span<const TQZClickHouseParamColumn> columns,
                                          const TQZSQLParams& params, uint64_t from,
                                          uint64_t count) {
  const size_t n = columns.size();
  if (n != fColumns.size() || static_cast<int32_t>(n) != params.Count())
    EQZException(std::string(SCHFieldsParamsMismatch)).Raise();
  // Rows held from AppendRow are older and must come first. fCounts[0] also serves as the base
  // below and has to include them.
  ApplyHeld();
  for (size_t i = 0; i < n; ++i) {
    const TQZClickHouseParamColumn& b = columns[i];
    // Each data type needs its own array: integers and booleans in Integers, reals and dates in
    // Reals, texts in Texts. A missing array or another data type is refused before anything is
    // stored.
    const bool bound = b.DataType == dtInteger || b.DataType == dtBoolean  ? b.Integers != nullptr
                       : b.DataType == dtFloat || b.DataType == dtDateTime ? b.Reals != nullptr
                       : b.DataType == dtString                            ? b.Texts != nullptr
                                                                           : false;
    if (!bound)
      EQZException(Format(SCHBoundTypeUnsupported,
                          {params[static_cast<int32_t>(i)].Name, static_cast<int64_t>(b.DataType)}))
          .Raise();
  }
  // Every column over all the rows first: the rows go in up to the first refused one, whose
  // error is that of its first refused value (the one AppendRow would meet first).
  const uint64_t end = from + count;
  uint64_t good = end;
  std::exception_ptr failure;
  std::vector<TRoad> roads(n);
  for (size_t i = 0; i < n; ++i) {
    roads[i] = RoadOf(static_cast<int32_t>(i), columns[i]);
    std::exception_ptr refused;
    // The end shrinks with each refusal: if column 0 refuses row 7 and column 1 row 3, column 2 is
    // checked for the rows before 3. A later column thus wins by an earlier row alone, and within
    // one row the leftmost column's error stays.
    const uint64_t stop = CheckBound(static_cast<int32_t>(i), roads[i], columns[i],
                                     params[static_cast<int32_t>(i)], from, good, refused);
    if (stop < good) {
      good = stop;
      failure = refused;
    }
  }
  // A value the library refuses after its checks: the rows before it go in, its error first.
  std::exception_ptr refused;
  AppendEvenly(
      fCounts.empty() ? 0 : fCounts[0], good - from, [](size_t) { return true; },
      [&](size_t i, uint64_t first, uint64_t last) {
        // first and last count from the start of this batch, so from is added to reach the bound
        // arrays. The milliseconds were stored from the batch's start and are shifted by first
        // alone.
        AppendBound(static_cast<int32_t>(i), roads[i], columns[i], params[static_cast<int32_t>(i)],
                    from + first, from + last,
                    roads[i] == TRoad::DateTime ? fMilliseconds[i].data() + first : nullptr);
      },
      refused);
  // A refusal during the append concerns a row before good, so it comes ahead of the one found by
  // the checks.
  if (refused) std::rethrow_exception(refused);
  if (failure) std::rethrow_exception(failure);
}

// Stores what CheckValue has just left in cell, so the cell must belong to this same value and
// column.
EnumClickHouseErrorCode TQZClickHouseBlockWriter::PutChecked(ClickHouseColumn h, int32_t column,
                                                             const TQZSQLParam& value,
                                                             const TCell& cell) const {
  // Asks the value and not cell.Null, because AppendValue and AppendBound fill the cell through
  // CheckValue, which does not set that flag.
  if (value.IsNull()) return ClickHouseColumnAppendNull(h);
  switch (fColumns[static_cast<size_t>(column)].Type.Code) {
    case ClickHouseTypeInt8:
    case ClickHouseTypeInt16:
    case ClickHouseTypeInt32:
    case ClickHouseTypeInt64:
      return ClickHouseColumnIntAppendValue(h, cell.Integer);
    case ClickHouseTypeUInt8:
    case ClickHouseTypeBool:
    case ClickHouseTypeUInt16:
    case ClickHouseTypeUInt32:
    case ClickHouseTypeUInt64:
      return ClickHouseColumnUIntAppendValue(h, static_cast<uint64_t>(cell.Integer));
    case ClickHouseTypeFloat32:
    case ClickHouseTypeFloat64:
      return ClickHouseColumnFloatAppendValue(h, cell.Real);
    case ClickHouseTypeString:
    case ClickHouseTypeFixedString:
    case ClickHouseTypeEnum8:
    case ClickHouseTypeEnum16:
    case ClickHouseTypeIPv4:
    case ClickHouseTypeIPv6:
      return ClickHouseColumnStringAppendValue(h, cell.Text.data(), cell.Text.size());
    case ClickHouseTypeDateTime:
    case ClickHouseTypeDateTime64:
    case ClickHouseTypeDate:
    case ClickHouseTypeDate32:
      return ClickHouseColumnDateTimeAppendValue(h, cell.Integer);
    default:  // UUIDs, Int128, decimals: read again by Put
      return Put(h, column, value);
  }
}

// Converts the value from the start, with no cell. CheckValue uses it to try a value on a scratch
// column, and PutChecked uses it for the types whose cell holds no value ready to store.
EnumClickHouseErrorCode TQZClickHouseBlockWriter::Put(ClickHouseColumn h, int32_t column,
                                                      const TQZSQLParam& value) const {
  const TQZClickHouseColumnDesc& c = fColumns[static_cast<size_t>(column)];
  if (value.IsNull()) return ClickHouseColumnAppendNull(h);
  switch (c.Type.Code) {
    case ClickHouseTypeInt8:
    case ClickHouseTypeInt16:
    case ClickHouseTypeInt32:
    case ClickHouseTypeInt64:
      return ClickHouseColumnIntAppendValue(h, ReadInteger(value));
    case ClickHouseTypeUInt8:
    case ClickHouseTypeBool:
    case ClickHouseTypeUInt16:
    case ClickHouseTypeUInt32:
    case ClickHouseTypeUInt64:
      return ClickHouseColumnUIntAppendValue(h, static_cast<uint64_t>(ReadInteger(value)));
    case ClickHouseTypeFloat32:
    case ClickHouseTypeFloat64:
      return ClickHouseColumnFloatAppendValue(h, ReadReal(value));
    case ClickHouseTypeString:
    case ClickHouseTypeFixedString:
    case ClickHouseTypeEnum8:
    case ClickHouseTypeEnum16:
    case ClickHouseTypeIPv4:
    case ClickHouseTypeIPv6: {
      const std::string text = ReadText(value);
      return ClickHouseColumnStringAppendValue(h, text.data(), text.size());
    }
    case ClickHouseTypeDateTime:
    case ClickHouseTypeDateTime64:
      return ClickHouseColumnDateTimeAppendValue(
          h, ClickHouseUnixMilliseconds(ReadDateTime(value), Utc, c.Type.Code, c.Type.Parameter1));
    case ClickHouseTypeDate:
    case ClickHouseTypeDate32:
      return ClickHouseColumnDateTimeAppendValue(
          h, ClickHouseUnixMilliseconds(ReadDateTime(value), true, c.Type.Code));
    case ClickHouseTypeUUID: {
      const StructClickHouseUUID u = ReadUUID(value);
      return ClickHouseColumnUUIDAppendValue(h, &u);
    }
    case ClickHouseTypeInt128: {
      // The value is read as an int64 and widened, so an Int128 column receives numbers of the
      // int64 range.
      const StructClickHouseInt128 w = ToClickHouseInt128(ReadInteger(value));
      return ClickHouseColumnDecimalAppendValue(h, &w);
    }
    default:  // decimals (CheckValue refused the rest)
      // Integers go in exactly; any other value as a real, rounded half away from zero at
      // the column's scale by the bridge (also at scale 0: 2.5 is 3).
      if (c.Type.Parameter2 == 0 && VarIsIntegerType(value.Value)) {
        // At scale 0 the unscaled number the bridge stores is the integer itself, so no real comes
        // between and the digits above 2^53 are kept.
        const StructClickHouseInt128 w = ToClickHouseInt128(ReadInteger(value));
        return ClickHouseColumnDecimalAppendValue(h, &w);
      }
      return ClickHouseColumnFloatAppendValue(h, ReadReal(value));
  }
}

void TQZClickHouseBlockWriter::Send(TQZClickHouseClient& client) {
  ApplyHeld();
  // The first column's count stands for the rows of the block, as the columns are even between
  // calls. With no rows nothing reaches the server.
  if (fCounts.empty() || fCounts[0] == 0) return;
  // Rows taken back are still in the bridge's columns and would be sent with the others. This may
  // free the block, so it comes before the test of fBlock.
  Compact();
  if (!fBlock) {
    ClickHouseBlock block = nullptr;
    CheckClickHouseResult(ClickHouseBlockCreate(&block));
    for (size_t i = 0; i < fHandles.size(); ++i) {
      const EnumClickHouseErrorCode code =
          ClickHouseBlockAppendColumn(block, fColumns[i].Name.c_str(), fHandles[i]);
      if (code != ClickHouseSuccess) {
        // The columns appended so far belong to the block, the refused one was freed by the
        // call, the others stay the writer's: all go, and the writer goes on with empty
        // columns (the rows are lost with the error).
        ClickHouseBlockFree(&block);
        for (size_t k = 0; k < fHandles.size(); ++k) {
          if (k > i) ClickHouseColumnFree(&fHandles[k]);
          fHandles[k] = nullptr;
        }
        try {
          CheckClickHouseResult(code);
        } catch (...) {
          try {
            // The handles are all null at this point, so this makes new columns and sets the
            // counts to zero.
            Renew();
          } catch (...) {  // the refusal is the error raised
          }
          throw;
        }
      }
    }
    fBlock = block;
    fBlockRows = fCounts[0];
  }
  // A block kept from an earlier batch remembers its old number of rows and has to count again
  // after its columns have changed. With an equal number there is nothing to refresh.
  if (fCounts[0] != fBlockRows) {
    uint64_t rows = 0;
    CheckClickHouseResult(ClickHouseBlockRefreshRowCount(fBlock, &rows));
    fBlockRows = rows;
  }
  // The rows stay in the columns afterwards: the caller empties them with Clear, or the next Send
  // would send them again.
  client.Insert(fTable, fBlock);
}

void TQZClickHouseBlockWriter::Clear() {
  std::exception_ptr failure;
  // Goes on after a failure so that as many columns as possible are emptied; the first error is
  // kept. The block stays and is filled again through the same handles.
  for (ClickHouseColumn h : fHandles) {
    try {
      CheckClickHouseResult(ClickHouseColumnClear(h));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  std::fill(fCounts.begin(), fCounts.end(), 0);
  // An emptied column has no stored rows, so its dead ranges would point at rows that are not
  // there.
  for (std::vector<TDeadRows>& d : fDead) d.clear();
  std::fill(fDeadCounts.begin(), fDeadCounts.end(), 0);
  for (THeld& h : fHeld) h.Clear();
  fHeldRows = 0;
  if (!failure) return;
  // A column that kept its rows would put the block out of step: every column is made anew.
  try {
    Renew();
  } catch (...) {
    std::rethrow_exception(ClickHouseErrorWithCause(failure, std::current_exception()));
  }
  // Raised although the new columns are in place: the caller learns of the failure, and the writer
  // can still be used, empty.
  std::rethrow_exception(failure);
}

// Takes rows back without touching the bridge: they are marked as dead ranges, which Compact
// leaves out. A column's stored rows are fCounts live ones plus fDeadCounts dead ones. With seven
// stored rows and [2, 4) dead, a cut from 5 to 1 marks [1, 7) dead: six dead rows and one live.
void TQZClickHouseBlockWriter::Cut(uint64_t rows) {
  for (size_t i = 0; i < fHandles.size(); ++i) {
    // A column that has no more than these rows is left alone, such as a held one whose values are
    // still in memory.
    if (fCounts[i] <= rows) continue;
    // From the column's end back over its last fCounts[i] - rows live rows; the dead ranges
    // passed on the way join the new one.
    std::vector<TDeadRows>& dead = fDead[i];
    const uint64_t end = fCounts[i] + fDeadCounts[i];
    uint64_t from = end;
    uint64_t left = fCounts[i] - rows;
    uint64_t deadRows = fDeadCounts[i];
    size_t kept = dead.size();
    for (;;) {
      // The live stretch before from begins where the last dead range ends, or at row 0. The live
      // rows together number fCounts[i], which is more than is to be cut, so the walk ends before
      // it runs out of ranges.
      const uint64_t liveFrom = kept == 0 ? 0 : dead[kept - 1].To;
      if (from - liveFrom >= left) {
        from -= left;
        break;
      }
      left -= from - liveFrom;
      from = dead[kept - 1].From;
      deadRows -= dead[kept - 1].To - dead[kept - 1].From;
      --kept;
    }
    // A cut that ends right behind an older dead range joins it, so ranges never touch: in the
    // same column a cut from 5 to 2 gives [2, 7), not [2, 4) and [4, 7).
    if (kept > 0 && dead[kept - 1].To == from) {
      from = dead[kept - 1].From;
      deadRows -= dead[kept - 1].To - from;
      --kept;
    }
    if (kept == dead.size()) dead.push_back({});  // may fail: nothing has changed yet
    // Shrinks the list or leaves its size as it is, so nothing from here on can fail.
    dead.resize(kept + 1);
    dead[kept] = {from, end};
    fDeadCounts[i] = deadRows + (end - from);
    fCounts[i] = rows;
  }
}

// Copies the live rows of the columns into new ones and lets the old ones go. The new columns are
// all made first, so a failure leaves the writer as it was.
void TQZClickHouseBlockWriter::Compact() {
  const size_t n = fHandles.size();
  if (std::all_of(fDeadCounts.begin(), fDeadCounts.end(), [](uint64_t d) { return d == 0; }))
    return;
  // The block owns its columns: when it is built, every column is made anew.
  std::vector<ClickHouseColumn> made(n, nullptr);
  try {
    std::vector<TRowRange> live;
    for (size_t i = 0; i < n; ++i) {
      // Outside a block, a column without dead rows keeps its handle and is not copied.
      if (!fBlock && fDeadCounts[i] == 0) continue;
      live.clear();
      uint64_t at = 0;
      // The gaps between the dead ranges are the live ones: eight stored rows with [1, 3) and [5,
      // 6) dead give [0, 1), [3, 5) and [6, 8).
      for (const TDeadRows& d : fDead[i]) {
        if (d.From > at) live.push_back({at, d.From});
        at = d.To;
      }
      const uint64_t end = fCounts[i] + fDeadCounts[i];
      if (end > at) live.push_back({at, end});
      made[i] = NewColumn(fColumns[i], fColumns[i].Type.Nullable != 0);
      CopyRows(fColumns[i], fHandles[i], made[i], live);
    }
  } catch (...) {
    for (ClickHouseColumn& h : made)
      if (h) ClickHouseColumnFree(&h);
    throw;
  }
  // Noted before the block is freed: the block takes its columns with it, and just those the
  // writer still owned are freed one by one below.
  const bool owned = fBlock == nullptr;
  if (fBlock) ClickHouseBlockFree(&fBlock);
  fBlockRows = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!made[i]) continue;
    if (owned) ClickHouseColumnFree(&fHandles[i]);
    fHandles[i] = made[i];
    fDead[i].clear();
    fDeadCounts[i] = 0;
  }
}

void TQZClickHouseBlockWriter::Even(uint64_t rows) {
  try {
    Cut(rows);
    return;
  } catch (...) {
    // The rows could not be kept: every column is emptied, held values too.
    const std::exception_ptr failure = std::current_exception();
    // Cut may have shortened some columns before it failed, so their rows no longer match;
    // emptying them all is what makes them even again.
    try {
      Clear();
    } catch (...) {
      std::rethrow_exception(ClickHouseErrorWithCause(failure, std::current_exception()));
    }
    throw;
  }
}

// To be called from a catch block, as it takes the error being handled. That error is raised again
// in any case, with a failure of the cut added as its cause.
void TQZClickHouseBlockWriter::EvenAndRethrow(uint64_t rows) {
  const std::exception_ptr refusal = std::current_exception();
  try {
    Even(rows);
  } catch (...) {
    std::rethrow_exception(ClickHouseErrorWithCause(refusal, std::current_exception()));
  }
  std::rethrow_exception(refusal);
}

void TQZClickHouseBlockWriter::Renew() {
  if (fBlock) {
    ClickHouseBlockFree(&fBlock);  // with the columns it owns
    // These columns went with the block; with the handles set to null, the loop below does not
    // free them again.
    std::fill(fHandles.begin(), fHandles.end(), nullptr);
  }
  fBlockRows = 0;
  for (ClickHouseColumn& h : fHandles)
    if (h) ClickHouseColumnFree(&h);
  // The counts, ranges and held rows are reset before the new columns are made, so a failure there
  // leaves a writer that counts no rows.
  std::fill(fCounts.begin(), fCounts.end(), 0);
  for (std::vector<TDeadRows>& d : fDead) d.clear();
  std::fill(fDeadCounts.begin(), fDeadCounts.end(), 0);
  for (THeld& h : fHeld) h.Clear();
  fHeldRows = 0;
  // Made aside first: the handles are all new or all null.
  std::vector<ClickHouseColumn> made;
  // With the room reserved, push_back cannot fail and lose a column that was just created.
  made.reserve(fColumns.size());
  try {
    for (const TQZClickHouseColumnDesc& c : fColumns)
      made.push_back(NewColumn(c, c.Type.Nullable != 0));
  } catch (...) {
    for (ClickHouseColumn& h : made) ClickHouseColumnFree(&h);
    throw;
  }
  fHandles.swap(made);
}

}  // namespace qz
