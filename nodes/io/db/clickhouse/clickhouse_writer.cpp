// The block writer of INSERT commands: values checked against their target columns, then
// appended to the bridge's columns and sent as one block.
#include <cmath>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"

namespace qz {

using namespace chapi;

namespace {

bool IsDecimal(EnumClickHouseTypeCode code) {
  return code == ClickHouseTypeDecimal || code == ClickHouseTypeDecimal32 ||
         code == ClickHouseTypeDecimal64 || code == ClickHouseTypeDecimal128;
}

// The types whose values the bridge checks further than CheckValue does.
bool NeedsProbe(EnumClickHouseTypeCode code) {
  return IsDecimal(code) || code == ClickHouseTypeEnum8 || code == ClickHouseTypeEnum16 ||
         code == ClickHouseTypeIPv4 || code == ClickHouseTypeIPv6;
}

double Pow10(int64_t n) { return std::pow(10.0, static_cast<double>(n)); }

[[noreturn]] void RaiseRange(int64_t value, const TQZClickHouseColumnDesc& c) {
  EQZException(Format(SCHValueOutOfRange, {value, c.Name, c.TypeText})).Raise();
}

void CheckSigned(int64_t v, int64_t lo, int64_t hi, const TQZClickHouseColumnDesc& c) {
  if (v < lo || v > hi) RaiseRange(v, c);
}

void CheckUnsigned(int64_t v, uint64_t hi, const TQZClickHouseColumnDesc& c) {
  if (v < 0 || static_cast<uint64_t>(v) > hi) RaiseRange(v, c);
}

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
      lo = 0, hi = INT64_MAX;
      break;
    default:
      lo = INT64_MIN, hi = INT64_MAX;
  }
}

}  // namespace

TQZClickHouseBlockWriter::TQZClickHouseBlockWriter(TQZClickHouseColumnDescs columns,
                                                   std::string table)
    : fTable(std::move(table)), fColumns(std::move(columns)) {
  fHandles.reserve(fColumns.size());
  fCounts.assign(fColumns.size(), 0);
  fRoads.reserve(fColumns.size());
  for (const TQZClickHouseColumnDesc& c : fColumns) fRoads.push_back(ColumnRoad(c));
  fHeld.resize(fColumns.size());
  fMilliseconds.resize(fColumns.size());
  try {
    for (const TQZClickHouseColumnDesc& c : fColumns) {
      ClickHouseColumn handle = nullptr;
      if (c.Type.Code == ClickHouseTypeEnum8 || c.Type.Code == ClickHouseTypeEnum16) {
        const std::vector<TQZClickHouseEnumItem> items = ParseClickHouseEnumItems(c.TypeText);
        std::vector<StructClickHouseEnumItem> raw;
        raw.reserve(items.size());
        for (const TQZClickHouseEnumItem& i : items) raw.push_back({i.Name.c_str(), i.Value});
        CheckClickHouseResult(ClickHouseEnumColumnCreate(&handle, c.Type.Code, c.Type.Nullable,
                                                         raw.data(), raw.size()));
      } else {
        CheckClickHouseResult(ClickHouseColumnCreate(&handle, &c.Type));
      }
      fHandles.push_back(handle);
      ClickHouseColumn probe = nullptr;
      if (NeedsProbe(c.Type.Code)) {
        // A column like the handle's (a copy of its type; enumerations with their items).
        if (c.Type.Code == ClickHouseTypeEnum8 || c.Type.Code == ClickHouseTypeEnum16) {
          const std::vector<TQZClickHouseEnumItem> items = ParseClickHouseEnumItems(c.TypeText);
          std::vector<StructClickHouseEnumItem> raw;
          raw.reserve(items.size());
          for (const TQZClickHouseEnumItem& i : items) raw.push_back({i.Name.c_str(), i.Value});
          CheckClickHouseResult(
              ClickHouseEnumColumnCreate(&probe, c.Type.Code, false, raw.data(), raw.size()));
        } else {
          StructClickHouseTypeInfo type = c.Type;
          type.Nullable = 0;
          CheckClickHouseResult(ClickHouseColumnCreate(&probe, &type));
        }
      }
      fProbes.push_back(probe);
    }
  } catch (...) {
    for (ClickHouseColumn& h : fHandles) ClickHouseColumnFree(&h);
    for (ClickHouseColumn& h : fProbes)
      if (h) ClickHouseColumnFree(&h);
    throw;
  }
}

TQZClickHouseBlockWriter::~TQZClickHouseBlockWriter() {
  for (ClickHouseColumn& h : fProbes)
    if (h) ClickHouseColumnFree(&h);
  if (fBlock) {
    ClickHouseBlockFree(&fBlock);
  } else {
    for (ClickHouseColumn& h : fHandles)
      if (h) ClickHouseColumnFree(&h);
  }
}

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
      cell.Text = ReadTextView(value, cell.Buffer);
      break;
    case ClickHouseTypeFixedString: {
      cell.Text = ReadTextView(value, cell.Buffer);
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
      cell.Integer = ClickHouseUnixMilliseconds(ReadDateTime(value), true, c.Type.Code);
      break;
    case ClickHouseTypeUUID:
      ReadUUID(value);
      break;
    default:
      if (IsDecimal(c.Type.Code)) {
        const int64_t p = c.Type.Parameter1, s = c.Type.Parameter2;
        if (s == 0) {
          const int64_t v = ReadInteger(value);
          const double a = std::fabs(static_cast<double>(v));
          if (p < 19 && Pow10(p) <= a) RaiseRange(v, c);
        } else {
          const double v = ReadReal(value);
          if (!std::isfinite(v)) EQZException(Format(SCHRealToDecimal, {v, c.Name})).Raise();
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
    const EnumClickHouseErrorCode cleared = ClickHouseColumnClear(probe);
    CheckClickHouseResult(code);
    CheckClickHouseResult(cleared);
  }
}

void TQZClickHouseBlockWriter::CheckRow(const std::vector<const TQZSQLParam*>& row) const {
  TCell cell;
  for (size_t i = 0; i < row.size(); ++i) CheckValue(static_cast<int32_t>(i), *row[i], cell);
}

void TQZClickHouseBlockWriter::AppendValue(int32_t column, const TQZSQLParam& value) {
  ApplyHeld();
  TCell cell;
  CheckValue(column, value, cell);
  CheckClickHouseResult(PutChecked(fHandles[static_cast<size_t>(column)], column, value, cell));
  ++fCounts[static_cast<size_t>(column)];
}

// Inline in AppendRow and Hold, their callers (a call of each a cell cost a tenth of a row's
// time).
[[gnu::always_inline]] inline bool TQZClickHouseBlockWriter::CheckExact(size_t column,
                                                                        const TQZSQLParam& value,
                                                                        TCell& cell) const {
  const Variant& v = value.Value;
  const TVarType type = v.VarType();
  if (column >= fRoads.size() || (type & varByRef) != 0) {
    cell.Null = value.IsNull();
    return false;
  }
  const TColumnRoad& road = fRoads[column];
  cell.Null = type <= varNull;
  if (cell.Null) return road.Nullable;
  switch (road.Road) {
    case TRoad::Signed:
    case TRoad::Unsigned:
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
      return static_cast<int64_t>(cell.Text.size()) <= road.High;
    case TRoad::DateTime: {
      if (type != varDate) return false;
      const EnumClickHouseTypeCode code = fColumns[column].Type.Code;
      const bool date = code == ClickHouseTypeDate || code == ClickHouseTypeDate32;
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
    default:
      return ClickHouseColumnDateTimeAppendValue(h, cell.Integer);
  }
}

// A held text is copied once more than one taken at once: a long one goes at once, after the
// values held before it.
constexpr size_t kLongestHeldText = size_t{1} << 20;

bool TQZClickHouseBlockWriter::Hold(const std::vector<const TQZSQLParam*>& row) {
  for (size_t i = 0; i < row.size(); ++i) {
    if (fRoads[i].Held && fRoads[i].Road == TRoad::Text && !fCells[i].Null &&
        fCells[i].Text.size() > kLongestHeldText) {
      ApplyHeld();
      return false;
    }
  }
  // The columns that take the row at once first: when one of them fails, nothing of the row is
  // held yet (held values pushed before would shift every later row of their columns).
  for (size_t i = 0; i < row.size(); ++i) {
    if (fRoads[i].Held) continue;
    const EnumClickHouseErrorCode code = PutCell(i, *row[i], fCells[i]);
    if (code != ClickHouseSuccess) [[unlikely]]
      CheckClickHouseResult(code);
    ++fCounts[i];
  }
  for (size_t i = 0; i < row.size(); ++i) {
    if (!fRoads[i].Held) continue;
    const TCell& cell = fCells[i];
    THeld& h = fHeld[i];
    if (fRoads[i].Nullable) h.Nulls.push_back(cell.Null ? 1 : 0);
    switch (fRoads[i].Road) {
      case TRoad::Real:
        h.Reals.push_back(cell.Real);
        break;
      case TRoad::Text:
        if (!cell.Null) h.Chars.append(cell.Text);
        h.Ends.push_back(h.Chars.size());
        break;
      default:
        h.Integers.push_back(cell.Integer);
    }
  }
  ++fHeldRows;
  return true;
}

void TQZClickHouseBlockWriter::ApplyHeld() {
  if (fHeldRows == 0) return;
  static const TQZSQLParam unused;  // AppendBound's parameter of the Values road, not held
  for (size_t i = 0; i < fHeld.size(); ++i) {
    if (!fRoads[i].Held) continue;
    THeld& h = fHeld[i];
    TQZClickHouseParamColumn b;
    b.Nulls = fRoads[i].Nullable ? h.Nulls.data() : nullptr;
    b.Integers = h.Integers.data();
    b.Reals = h.Reals.data();
    const TRoad road = fRoads[i].Road;
    if (road == TRoad::Text) {
      h.Texts.resize(h.Ends.size());
      for (size_t r = 0, start = 0; r < h.Ends.size(); start = h.Ends[r++])
        h.Texts[r] = std::string_view(h.Chars).substr(start, h.Ends[r] - start);
      b.Texts = h.Texts.data();
    }
    if (road == TRoad::DateTime) fMilliseconds[i].swap(h.Integers);
    AppendBound(static_cast<int32_t>(i), road, b, unused, 0, fHeldRows);
    if (road == TRoad::DateTime) fMilliseconds[i].swap(h.Integers);
    h.Clear();
  }
  fHeldRows = 0;
}

void TQZClickHouseBlockWriter::AppendRow(const std::vector<const TQZSQLParam*>& row) {
  // The whole row is checked before any of its values reaches a column: a value the bridge
  // would refuse leaves no half row behind. Each value is read once, by its check: a value of
  // its column's own kind straight, any other through the parameter's conversions.
  // A value for every column, or the block would go out of step.
  if (row.size() != fColumns.size()) EQZException(std::string(SCHFieldsParamsMismatch)).Raise();
  if (fCells.size() < row.size()) fCells.resize(row.size());
  for (size_t i = 0; i < row.size(); ++i)
    if (!CheckExact(i, *row[i], fCells[i])) CheckValue(static_cast<int32_t>(i), *row[i], fCells[i]);
  if (fHolding && Hold(row)) return;
  for (size_t i = 0; i < row.size(); ++i) {
    const EnumClickHouseErrorCode code = PutCell(i, *row[i], fCells[i]);
    if (code != ClickHouseSuccess) [[unlikely]]
      CheckClickHouseResult(code);
    ++fCounts[i];
  }
}

namespace {

// A bound value as the Variant of a parameter set to it.
Variant BoundValue(const TQZClickHouseParamColumn& b, uint64_t row) {
  if (b.Nulls && b.Nulls[row]) return Variant();
  switch (b.DataType) {
    case dtInteger:
      return Variant(b.Integers[row]);
    case dtBoolean:
      return Variant(b.Integers[row] != 0);
    case dtFloat:
      return Variant(b.Reals[row]);
    case dtDateTime:
      return Variant::Date(b.Reals[row]);
    default:
      return Variant(b.Texts[row]);
  }
}

}  // namespace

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
        TQZSQLParam value;
        value.Name = param.Name;
        value.DataType = b.DataType;
        TCell cell;
        for (; r < end; ++r) {
          value.Value = BoundValue(b, r);
          CheckValue(column, value, cell);
        }
        break;
      }
      case TRoad::Signed:
      case TRoad::Unsigned: {
        const int64_t lo = fRoads[static_cast<size_t>(column)].Low;
        const int64_t hi = fRoads[static_cast<size_t>(column)].High;
        const int64_t* v = b.Integers;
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
    return r;
  }
  return end;
}

void TQZClickHouseBlockWriter::AppendBound(int32_t column, TRoad road,
                                           const TQZClickHouseParamColumn& b,
                                           const TQZSQLParam& param, uint64_t from, uint64_t end) {
  ClickHouseColumn h = fHandles[static_cast<size_t>(column)];
  const uint8_t* nulls = b.Nulls;
  auto isNull = [nulls](uint64_t r) { return nulls && nulls[r]; };
  switch (road) {
    case TRoad::Values: {
      TQZSQLParam value;
      value.Name = param.Name;
      value.DataType = b.DataType;
      TCell cell;
      for (uint64_t r = from; r < end; ++r) {
        value.Value = BoundValue(b, r);
        CheckValue(column, value, cell);
        CheckClickHouseResult(PutChecked(h, column, value, cell));
      }
      break;
    }
    case TRoad::Signed:
      for (uint64_t r = from; r < end; ++r)
        CheckClickHouseResult(isNull(r) ? ClickHouseColumnAppendNull(h)
                                        : ClickHouseColumnIntAppendValue(h, b.Integers[r]));
      break;
    case TRoad::Unsigned:
      for (uint64_t r = from; r < end; ++r)
        CheckClickHouseResult(
            isNull(r) ? ClickHouseColumnAppendNull(h)
                      : ClickHouseColumnUIntAppendValue(h, static_cast<uint64_t>(b.Integers[r])));
      break;
    case TRoad::Real:
      for (uint64_t r = from; r < end; ++r)
        CheckClickHouseResult(isNull(r) ? ClickHouseColumnAppendNull(h)
                                        : ClickHouseColumnFloatAppendValue(h, b.Reals[r]));
      break;
    case TRoad::Text:
      for (uint64_t r = from; r < end; ++r)
        CheckClickHouseResult(
            isNull(r) ? ClickHouseColumnAppendNull(h)
                      : ClickHouseColumnStringAppendValue(h, b.Texts[r].data(), b.Texts[r].size()));
      break;
    case TRoad::DateTime: {
      const std::vector<int64_t>& ms = fMilliseconds[static_cast<size_t>(column)];
      for (uint64_t r = from; r < end; ++r)
        CheckClickHouseResult(isNull(r) ? ClickHouseColumnAppendNull(h)
                                        : ClickHouseColumnDateTimeAppendValue(h, ms[r - from]));
      break;
    }
  }
  fCounts[static_cast<size_t>(column)] += end - from;
}

void TQZClickHouseBlockWriter::AppendRows(std::span<const TQZClickHouseParamColumn> columns,
                                          const TQZSQLParams& params, uint64_t from,
                                          uint64_t count) {
  const size_t n = columns.size();
  if (n != fColumns.size() || static_cast<int32_t>(n) != params.Count())
    EQZException(std::string(SCHFieldsParamsMismatch)).Raise();
  ApplyHeld();
  for (size_t i = 0; i < n; ++i) {
    const TQZClickHouseParamColumn& b = columns[i];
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
    const uint64_t stop = CheckBound(static_cast<int32_t>(i), roads[i], columns[i],
                                     params[static_cast<int32_t>(i)], from, good, refused);
    if (stop < good) {
      good = stop;
      failure = refused;
    }
  }
  for (size_t i = 0; i < n; ++i)
    AppendBound(static_cast<int32_t>(i), roads[i], columns[i], params[static_cast<int32_t>(i)],
                from, good);
  if (failure) std::rethrow_exception(failure);
}

EnumClickHouseErrorCode TQZClickHouseBlockWriter::PutChecked(ClickHouseColumn h, int32_t column,
                                                             const TQZSQLParam& value,
                                                             const TCell& cell) const {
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
      const StructClickHouseInt128 w = ToClickHouseInt128(ReadInteger(value));
      return ClickHouseColumnDecimalAppendValue(h, &w);
    }
    default:  // decimals (CheckValue refused the rest)
      // Integers go in exactly; any other value as a real, rounded half away from zero at
      // the column's scale by the bridge (also at scale 0: 2.5 is 3).
      if (c.Type.Parameter2 == 0 && VarIsIntegerType(value.Value)) {
        const StructClickHouseInt128 w = ToClickHouseInt128(ReadInteger(value));
        return ClickHouseColumnDecimalAppendValue(h, &w);
      }
      return ClickHouseColumnFloatAppendValue(h, ReadReal(value));
  }
}

void TQZClickHouseBlockWriter::Send(TQZClickHouseClient& client) {
  ApplyHeld();
  if (fCounts.empty() || fCounts[0] == 0) return;
  if (!fBlock) {
    ClickHouseBlock block = nullptr;
    CheckClickHouseResult(ClickHouseBlockCreate(&block));
    for (size_t i = 0; i < fHandles.size(); ++i) {
      const EnumClickHouseErrorCode code =
          ClickHouseBlockAppendColumn(block, fColumns[i].Name.c_str(), fHandles[i]);
      if (code != ClickHouseSuccess) {
        // The columns appended so far belong to the block now; the others stay the writer's.
        ClickHouseBlockFree(&block);
        for (size_t k = i; k < fHandles.size(); ++k) ClickHouseColumnFree(&fHandles[k]);
        for (size_t k = 0; k < i; ++k) fHandles[k] = nullptr;
        fHandles.clear();
        CheckClickHouseResult(code);
      }
    }
    fBlock = block;
    fBlockRows = fCounts[0];
  }
  if (fCounts[0] != fBlockRows) {
    uint64_t rows = 0;
    CheckClickHouseResult(ClickHouseBlockRefreshRowCount(fBlock, &rows));
    fBlockRows = rows;
  }
  client.Insert(fTable, fBlock);
}

void TQZClickHouseBlockWriter::Clear() {
  for (ClickHouseColumn h : fHandles) CheckClickHouseResult(ClickHouseColumnClear(h));
  std::fill(fCounts.begin(), fCounts.end(), 0);
  for (THeld& h : fHeld) h.Clear();
  fHeldRows = 0;
}

}  // namespace qz
