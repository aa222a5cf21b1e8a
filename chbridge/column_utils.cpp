// The flat C interface: every export turns the exceptions of its body into a result code and
// the calling thread's last error text.
#include "chbridge/column_utils.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "chbridge/block.h"
#include "chbridge/chbridge.h"
#include "chbridge/client.h"
#include "chbridge/errors.h"

namespace qz::chbridge {
namespace {
// The result codes, typed as the exports return them.
constexpr EnumClickHouseErrorCode kSuccess = ClickHouseSuccess;
// Not one of the codes Guard gives an exception: ClickHouseQueryExecute returns it when a handler
// stopped the query, and no error text is set then.
constexpr EnumClickHouseErrorCode kCancelled = ClickHouseCancelled;
constexpr EnumClickHouseErrorCode kOutOfMemory = ClickHouseOutOfMemory;
constexpr EnumClickHouseErrorCode kServerError = ClickHouseServerError;
constexpr EnumClickHouseErrorCode kError = ClickHouseError;
constexpr EnumClickHouseErrorCode kUnknownError = ClickHouseUnknownError;
}  // namespace

// The query keeps its own copy of the SQL, so the caller's buffer may go away once
// ClickHouseQueryCreate has returned.
QueryEx::QueryEx(std::string text) : Text(std::move(text)) {}

// Returns true to go on and false to stop. The flag Cancelled is shared with OnProgress and
// sticks: once either handler has returned 0, neither is called again until ClickHouseQueryExecute
// clears it. With no handler set the block is passed over and the query goes on.
bool QueryEx::OnData(TBlock& block) {
  if (Cancelled) return false;
  if (!DataHandler) return true;
  // The handle is simply the address of the block passed in, the form BlockOf casts back. No
  // ownership goes with it, so a handler must not pass it to ClickHouseBlockFree.
  const bool go = DataHandler(reinterpret_cast<ClickHouseBlock>(&block), DataUserData) != 0;
  Cancelled = !go;
  return go;
}

// Follows the same stop protocol as OnData, with its own handler and user data. The record handed
// out is a local variable, so a handler that needs the numbers later has to copy them before it
// returns.
bool QueryEx::OnProgress(const TProgress& progress) {
  if (Cancelled) return false;
  if (!ProgressHandler) return true;
  const StructClickHouseProgressInfo info{progress.Rows, progress.Bytes, progress.TotalRows,
                                          progress.WrittenRows, progress.WrittenBytes};
  const bool go = ProgressHandler(&info, ProgressUserData) != 0;
  Cancelled = !go;
  return go;
}

namespace {

constexpr const char* IncompatibleType = "Target column has incompatible type";
constexpr const char* UnexpectedType = "Unexpected type";

// Runs body, mapping what it throws: out of memory 2, a server error 3, any other exception 4
// with its message, anything else 5.
template <class F>
EnumClickHouseErrorCode Guard(F&& body) noexcept {
  // The first handler that matches wins, so the specific types stand before std::exception; with
  // the order reversed, running out of memory would be reported as a plain error. The function is
  // noexcept because its callers are C exports, through which no exception may pass.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    SetLastErrorText("Out of memory");
    return kOutOfMemory;
  } catch (const TServerError& e) {
    SetLastErrorText(e.DisplayText());
    return kServerError;
  } catch (const std::exception& e) {
    SetLastErrorText(e.what());
    return kError;
  } catch (...) {
    SetLastErrorText("Unknown error");
    return kUnknownError;
  }
}

// A check of the bridge itself: code 4 with its text.
EnumClickHouseErrorCode Fail(std::string_view text) noexcept {
  // For use as the return statement of a body run by Guard, where a failed check needs no
  // exception. It ends in the same code as a thrown TClientError, so callers can't tell the two
  // routes apart except by the text.
  SetLastErrorText(text);
  return kError;
}

// Throws rather than returns a code, so it may be called only where Guard is around it. The name
// in what starts the message, as in "The client must not be null".
void Require(const void* p, const char* what) {
  if (!p) throw TClientError(std::string(what) + " must not be null");
}

// A client handle is the TClient address itself, as ClickHouseOpen stored it. Only null is
// detected: unlike the column and query handles, there is no common base class through which the
// kind of object could be checked.
TClient* ClientOf(ClickHouseClient h) {
  Require(h, "The client");
  return reinterpret_cast<TClient*>(h);
}
// Like ClientOf, a plain cast: block handles are TBlock addresses, made by the create and copy
// exports or by QueryEx::OnData.
TBlock* BlockOf(ClickHouseBlock h) {
  Require(h, "The block");
  return reinterpret_cast<TBlock*>(h);
}
// Column handles hold the address of the TBridgeObject base, so the cast must go to that base
// first and then ask the object for its column side. That is how a query handle passed by mistake
// ends in an error instead of being used as a column.
TColumn* ColumnOf(ClickHouseColumn h) {
  Require(h, "The column");
  TColumn* column = reinterpret_cast<TBridgeObject*>(h)->AsColumn();
  if (!column) throw TClientError("The handle is not a column");
  return column;
}
// The counterpart of ColumnOf for queries, with the kind check done by dynamic_cast from the
// common base.
QueryEx* QueryOf(ClickHouseQuery h) {
  Require(h, "The query");
  auto* query = dynamic_cast<QueryEx*>(reinterpret_cast<TBridgeObject*>(h));
  if (!query) throw TClientError("The handle is not a query");
  return query;
}
// The step to TBridgeObject* must come before the reinterpret_cast, because ColumnOf and
// ClickHouseColumnFree read the handle as that base, whose address may differ from the column's. A
// null column gives a null handle.
ClickHouseColumn HandleOf(TColumn* column) {
  return reinterpret_cast<ClickHouseColumn>(static_cast<TBridgeObject*>(column));
}

// Turns a null C string into an empty one, since building a std::string from null is undefined.
// Used for the TLS file names, which may be left out.
std::string Text(const char* s) { return s ? s : ""; }

// ---- types

// LowCardinality and Nullable stepped over; the flags say which there were.
struct TResolved {
  // Borrowed from the type object the column holds, so it must not outlive the column.
  const TType* Type;
  bool Nullable = false;
  bool LowCardinality = false;
};

// The order of the two steps matters, since the nesting is LowCardinality(Nullable(T)), as
// TypeFromInfo builds it. LowCardinality(Nullable(String)) gives String with both flags set, and
// Nullable(Int32) gives Int32 with Nullable alone.
TResolved Resolve(const TColumn& column) {
  TResolved r{column.Type().get()};
  if (r.Type->Code == ETypeCode::LowCardinality) {
    r.LowCardinality = true;
    r.Type = r.Type->Nested[0].get();
  }
  if (r.Type->Code == ETypeCode::Nullable) {
    r.Nullable = true;
    r.Type = r.Type->Nested[0].get();
  }
  return r;
}

// The code the appends work with: a decimal by its storage width (24 above 38 digits).
ETypeCode AppendCode(const TType& type) {
  // The limits are the most digits that fit 4, 8 and 16 bytes: Decimal(9, 2) works as Decimal32,
  // Decimal(10, 2) already as Decimal64.
  if (type.Code != ETypeCode::Decimal) return type.Code;
  if (type.Precision <= 9) return ETypeCode::Decimal32;
  if (type.Precision <= 18) return ETypeCode::Decimal64;
  if (type.Precision <= 38) return ETypeCode::Decimal128;
  // No append of a value has a case for this code, so a wider decimal column ends in the
  // incompatible type error.
  return ETypeCode::Decimal;
}

// Apart from the types listed, the internal code is handed out by its number. The values of
// ETypeCode and of the public type codes therefore have to agree, and a new internal type without
// a public code belongs in the list above the default.
int32_t PublicCode(const TType& type) {
  switch (type.Code) {
    case ETypeCode::Array:
    case ETypeCode::Tuple:
    case ETypeCode::Map:
    case ETypeCode::Point:
    case ETypeCode::Ring:
    case ETypeCode::Polygon:
    case ETypeCode::MultiPolygon:
    case ETypeCode::OtherFixed:
      return ClickHouseTypeVoid;  // read past, not handed over
    default:
      return static_cast<int32_t>(type.Code);
  }
}

// Builds the type from the inside out: the value type first, then Nullable, then LowCardinality
// around both. Parameter1 is the length of a FixedString or the precision of a Decimal or
// DateTime64; Parameter2 is the scale of a decimal. The caller's numbers are checked here, before
// any type is made from them.
TTypePtr TypeFromInfo(const StructClickHouseTypeInfo& info) {
  const auto code = static_cast<ETypeCode>(info.Code);
  // An enum can't be described by this record, which has no room for its items;
  // ClickHouseEnumColumnCreate makes those columns.
  if (code == ETypeCode::Enum8 || code == ETypeCode::Enum16) throw TClientError(UnexpectedType);
  TTypePtr inner;
  // Only the two string types are accepted inside LowCardinality; any other code fails, even one
  // that is valid on its own.
  if (info.LowCardinality) {
    if (code == ETypeCode::String) {
      inner = MakeSimpleType(ETypeCode::String);
    } else if (code == ETypeCode::FixedString) {
      // The length must be from 1 to 16777216 bytes, the same bounds as for a FixedString outside
      // LowCardinality.
      if (info.Parameter1 <= 0 || info.Parameter1 > int64_t{1} << 24) {
        throw TClientError(UnexpectedType);
      }
      inner = MakeFixedStringType(info.Parameter1);
    } else {
      throw TClientError(UnexpectedType);
    }
    // Nullable goes inside LowCardinality, not around it, which is the order Resolve takes them
    // off in.
    if (info.Nullable) inner = MakeNullableType(std::move(inner));
    return MakeLowCardinalityType(std::move(inner));
  }
  switch (code) {
    case ETypeCode::FixedString:
      if (info.Parameter1 <= 0 || info.Parameter1 > int64_t{1} << 24) {
        throw TClientError(UnexpectedType);
      }
      inner = MakeFixedStringType(info.Parameter1);
      break;
    case ETypeCode::Decimal:
      // Precision runs from 1 to 76 and the scale from 0 to the precision. A column above 38
      // digits can thus be created, though the value appends and the readers here stop at 38.
      if (info.Parameter1 < 1 || info.Parameter1 > 76 || info.Parameter2 < 0 ||
          info.Parameter2 > info.Parameter1) {
        throw TClientError(UnexpectedType);
      }
      inner = MakeDecimalType(info.Parameter1, info.Parameter2);
      break;
    case ETypeCode::Decimal32:
    case ETypeCode::Decimal64:
    case ETypeCode::Decimal128: {
      // The sized decimal codes imply their precision, so Parameter1 is ignored and only the scale
      // is taken. Decimal64 with Parameter2 of 4 becomes a decimal of 18 digits with 4 after the
      // point.
      const int64_t precision = code == ETypeCode::Decimal32   ? 9
                                : code == ETypeCode::Decimal64 ? 18
                                                               : 38;
      if (info.Parameter2 < 0 || info.Parameter2 > precision) throw TClientError(UnexpectedType);
      inner = MakeDecimalType(precision, info.Parameter2);
      break;
    }
    case ETypeCode::DateTime64:
      // Wider than what the value functions take: appending works for precisions 0 to 9 and
      // reading for 1 to 9.
      if (info.Parameter1 < 0 || info.Parameter1 > 18) throw TClientError(UnexpectedType);
      inner = MakeDateTime64Type(info.Parameter1);
      break;
    case ETypeCode::Int8:
    case ETypeCode::Int16:
    case ETypeCode::Int32:
    case ETypeCode::Int64:
    case ETypeCode::UInt8:
    case ETypeCode::UInt16:
    case ETypeCode::UInt32:
    case ETypeCode::UInt64:
    case ETypeCode::Float32:
    case ETypeCode::Float64:
    case ETypeCode::String:
    case ETypeCode::DateTime:
    case ETypeCode::Date:
    case ETypeCode::UUID:
    case ETypeCode::IPv4:
    case ETypeCode::IPv6:
    case ETypeCode::Int128:
    case ETypeCode::Date32:
    case ETypeCode::Bool:
      inner = MakeSimpleType(code);
      break;
    default:
      // Reached by the container types, by void and by any number that is not a known code, since
      // the cast at the top accepts whatever the caller put in the record.
      throw TClientError(UnexpectedType);
  }
  if (info.Nullable) inner = MakeNullableType(std::move(inner));
  return inner;
}

// ---- appends

__int128 Pow10(int n) {
  // The result fits for n up to 38, as 10^38 is below the __int128 limit of about 1.7 × 10^38; 39
  // would overflow. The callers keep to this because decimals above 38 digits never reach them.
  // For n of 0 the result is 1.
  __int128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// Marked noreturn, so callers such as CheckDecimalRange need no return after it. The value comes
// as text because the callers hold it in different forms: a double, a 128-bit integer or
// milliseconds.
[[noreturn]] void OutOfRange(const std::string& value, const TType& type) {
  throw TClientError("Value " + value + " is out of range of type " + type.Name);
}

// Compares the unscaled value with 10^precision, whatever the scale. For Decimal(5, 2) the limit
// is 100000: 99999, meaning 999.99, passes and 100000 fails. The text is used only in the message.
void CheckDecimalRange(__int128 v, const TType& type, const std::string& text) {
  const __int128 limit = Pow10(static_cast<int>(type.Precision));
  if (v >= limit || v <= -limit) OutOfRange(text, type);
}

std::string Int128Text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // The sign is removed in unsigned arithmetic, because the lowest __int128 has no positive
  // counterpart and negating it as a signed number would overflow.
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : v;
  std::string digits;
  while (m) {
    // Digits come out lowest first and are put at the front: 123 yields 3, then 23, then 123. Zero
    // never enters the loop, hence its own return above.
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  return negative ? "-" + digits : digits;
}

// The unscaled value of v at the type's scale: the shortest text that reads back as v, rounded
// half away from zero at the scale; a value beyond the type's precision fails.
__int128 DoubleToDecimal(double v, const TType& type) {
  // The shortest text of a double is far shorter than 64 characters, so the conversion can't run
  // out of room and its error code needs no look.
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
  const std::string text(buffer, r.ptr);
  // The text is made before this test so that the message can show it. The test must come before
  // the parsing, which would take the letters of "inf" or "nan" for digits.
  if (!std::isfinite(v)) OutOfRange(text, type);
  bool negative = false;
  std::string digits;
  int exponent = 0;  // the value is digits × 10^exponent
  size_t i = 0;
  if (text[i] == '-') {
    negative = true;
    ++i;
  }
  bool point = false;
  for (; i < text.size() && text[i] != 'e'; ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    // The point is dropped and counted in the exponent instead: 12.345 becomes the digits 12345
    // with exponent -3. Leading zeros stay, so 0.5 becomes 05 with exponent -1.
    digits += text[i];
    if (point) --exponent;
  }
  if (i < text.size()) {
    int e = 0;
    // std::from_chars takes a minus but no plus, so the plus that std::to_chars writes is stepped
    // over. For 1e+22 the digits are 1 and the exponent becomes 22.
    std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    e);
    exponent += e;
  }
  // The power of ten left to apply once the type's scale is counted in. 12.345 has exponent -3: at
  // scale 4 the shift is 1 and zeros are added, at scale 2 it is -1 and a digit is dropped.
  const int shift = exponent + static_cast<int>(type.Scale);
  const int precision = static_cast<int>(type.Precision);
  __int128 result = 0;
  if (shift >= 0) {
    const size_t significant = digits.find_first_not_of('0');
    // The number of digits is checked before any multiplication, so neither the loop nor Pow10 can
    // overflow on a huge value such as 1e300. Leading zeros don't count: 0.5 at scale 2 has one
    // significant digit plus a shift of 1, two digits in all, and gives 50. A zero value has none
    // and passes.
    if (significant != std::string::npos &&
        static_cast<int>(digits.size() - significant) + shift > precision) {
      OutOfRange(text, type);
    }
    for (const char c : digits) result = result * 10 + (c - '0');
    result *= Pow10(shift);
  } else {
    // Of the digits, the last drop ones lie beyond the scale and the first keep ones form the
    // result. 12.345 at scale 2 has drop 1 and keep 4, which gives 1234 before rounding.
    const int drop = -shift;
    const int keep = static_cast<int>(digits.size()) - drop;
    for (int k = 0; k < keep; ++k) result = result * 10 + (digits[static_cast<size_t>(k)] - '0');
    // Rounding half away from zero needs only the first dropped digit: for 12.345 it is 5, so 1234
    // becomes 1235. With keep at 0 that digit still decides, so 7e-05 at scale 4 gives 1, meaning
    // 0.0001. With keep below 0 the value is less than a tenth of a unit and stays 0.
    const int first = keep >= 0 ? digits[static_cast<size_t>(keep)] - '0' : 0;
    if (keep >= 0 && first >= 5) ++result;
  }
  // The sign is put back after the rounding, which therefore works on the magnitude: -12.345 at
  // scale 2 gives -1235.
  if (negative) result = -result;
  // Still needed after the digit count above, because the rounding branch has no such check and a
  // carry can add a digit. 999.995 for Decimal(5, 2) rounds to 100000 and fails here.
  CheckDecimalRange(result, type, text);
  return result;
}

// C++ division cuts toward zero, which would put moments before 1970 into the following second or
// day. One is subtracted when there is a remainder and the signs differ: -1500 by 1000 gives -2,
// while -2000 gives -2 unchanged. The divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

template <class T>
void AppendFixed(TColumn& column, ETypeCode code, T value) {
  // A plain column of values of this width takes it as AppendItem would, without its checks.
  if (TFixedColumn* fixed = column.AsFixed(); fixed && fixed->Width() == sizeof(T)) {
    fixed->AppendValue(value);
    return;
  }
  // The way for columns that don't hold bare values of this width, such as nullable ones. The item
  // points at the parameter value, so its bytes are there only for the duration of this call.
  column.AppendItem({code, reinterpret_cast<const uint8_t*>(&value), sizeof(T)});
}

template <class F>
EnumClickHouseErrorCode Append(ClickHouseColumn handle, F&& convert) noexcept {
  // The common frame of the value appends. convert gets the outer column, so that a nullable or
  // dictionary column does its own bookkeeping, but the type and code of the value inside. It
  // returns false when it has no case for the code, which becomes the incompatible type error, and
  // throws when the value itself is unacceptable.
  return Guard([&] {
    TColumn& column = *ColumnOf(handle);
    const TResolved r = Resolve(column);
    if (!convert(column, *r.Type, AppendCode(*r.Type))) return Fail(IncompatibleType);
    return kSuccess;
  });
}

// ---- readers

using Base = ClickHouseColumnReaderContextBase;

// Goes back through TBridgeObject, the base whose address CreateReader stored in the handle.
ClickHouseColumnReaderContextBase* ContextOf(ClickHouseColumnReaderContext h) {
  Require(h, "The reader context");
  return static_cast<ClickHouseColumnReaderContextBase*>(reinterpret_cast<TBridgeObject*>(h));
}

// The context as the reading function's class; the functions that use an added field check
// the context's kind.
template <class Context>
Context* ContextAs(ClickHouseColumnReaderContext h) {
  // The static_cast at the end checks nothing, so reading Scale or EnumType from a context of
  // another class would read memory that is not that field. Functions that use Base touch only its
  // common fields and so accept a context of any kind.
  Base* c = ContextOf(h);
  if constexpr (!std::is_same_v<Context, Base>) {
    const Base::EKind kind =
        std::is_same_v<Context, ClickHouseColumnReaderContextDouble> ? Base::Double : Base::String;
    if (c->Kind() != kind) throw TClientError("The reader was given a context of another kind");
  }
  return static_cast<Context*>(c);
}

// Convert reads a fixed number of bytes from the item's pointer without looking at its size, so a
// shorter item would be read past its end.
void CheckWidth(const TItem& item, size_t width) {
  if (item.Size != width) {
    throw TClientError("Incompatitable value type and size. Requested size: " +
                       std::to_string(width) + " stored size: " + std::to_string(item.Size));
  }
}

template <class T>
T Load(const uint8_t* p) {
  // Copied with memcpy because the bytes of a column carry no promise of alignment for T, and
  // reading them through a cast pointer would break the aliasing rules.
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// The low half comes first in the stored bytes. The halves are joined as unsigned numbers, where
// the shift is well defined, and only the result is taken as signed.
__int128 LoadInt128(const uint8_t* p) {
  uint64_t low = Load<uint64_t>(p);
  uint64_t high = Load<uint64_t>(p + 8);
  return static_cast<__int128>((static_cast<unsigned __int128>(high) << 64) | low);
}

StructClickHouseInt128 ToStruct(__int128 v) {
  // The unsigned copy keeps the two's complement bits, so -1 gives two halves with all bits set
  // and LoadInt128 gets the same number back.
  const auto u = static_cast<unsigned __int128>(v);
  return {static_cast<uint64_t>(u), static_cast<uint64_t>(u >> 64)};
}

// One reading function, every case: Width bytes per value, converted by Convert(bytes,
// context), from any column through its items.
template <class Context, class Out, size_t Width, auto Convert>
[[gnu::noinline]] EnumClickHouseErrorCode ReadItem(ClickHouseColumnReaderContext h, uint64_t row,
                                                   Out* out, uint8_t* is_null) noexcept {
  return Guard([&] {
    Context* context = ContextAs<Context>(h);
    if (const TFixedColumn* fixed = context->Fixed) {
      // GetItem is called only for the exception it throws on a row out of range, so the message
      // is the same as for the other columns.
      if (row >= fixed->Size()) fixed->GetItem(static_cast<size_t>(row));  // fails
      *is_null = 0;
      *out = Convert(fixed->Data() + row * Width, *context);
      return kSuccess;
    }
    // Columns without bare fixed-width storage give their rows as items. The size in the item is
    // checked on this path, as it comes with each row.
    const TItem item = context->Column->GetItem(static_cast<size_t>(row));
    // A null row is an item with the code Void. The value behind out is then left as it was, so
    // callers have to look at is_null first.
    if (item.Code == ETypeCode::Void) {
      *is_null = 1;
      return kSuccess;
    }
    *is_null = 0;
    CheckWidth(item, Width);
    *out = Convert(item.Data, *context);
    return kSuccess;
  });
}

// The reading function handed out: a row of a plain column of Width-byte values is read
// straight from the column's bytes, with no call and no division; every other case (nulls,
// dictionaries, a row beyond, a null or foreign context) is ReadItem's.
template <class Context, class Out, size_t Width, auto Convert>
EnumClickHouseErrorCode ReadValue(ClickHouseColumnReaderContext h, uint64_t row, Out* out,
                                  uint8_t* is_null) noexcept {
  // This path runs without Guard, so it may only do what can't throw. Whatever would be an error,
  // a null handle included, is left to ReadItem, which repeats the checks and sets the text.
  if (h) [[likely]] {
    const Base* base = static_cast<const Base*>(reinterpret_cast<const TBridgeObject*>(h));
    const TFixedColumn* fixed = base->Fixed;
    // As ContextAs: the base readers take any context, the double readers their own kind.
    constexpr bool anyKind = std::is_same_v<Context, Base>;
    // The kind test below knows only the double context. Used with the string context, it would
    // compare with the wrong kind, so that is ruled out when compiling.
    static_assert(anyKind || std::is_same_v<Context, ClickHouseColumnReaderContextDouble>);
    if (fixed && fixed->Width() == Width && (anyKind || base->Kind() == Base::Double)) [[likely]] {
      // The row count is taken from the byte size with the constant Width, for which the compiler
      // can use a shift: 24 bytes of 8-byte values are 3 rows, so row 2 is the last one. Size and
      // data are asked for at each call, not remembered from the reader's creation.
      if (row < fixed->ByteSize() / Width) [[likely]] {
        *is_null = 0;
        *out = Convert(fixed->Data() + row * Width, *static_cast<const Context*>(base));
        return kSuccess;
      }
    }
  }
  return ReadItem<Context, Out, Width, Convert>(h, row, out, is_null);
}

using DoubleContext = ClickHouseColumnReaderContextDouble;
using StringContext = ClickHouseColumnReaderContextString;

template <class T>
int64_t AsInt(const uint8_t* p, const Base&) {
  // Widening keeps the sign: the stored byte 0xFF read as int8_t gives -1. AsUInt fills with zeros
  // instead and gives 255 for the same byte as uint8_t.
  return static_cast<int64_t>(Load<T>(p));
}
template <class T>
uint64_t AsUInt(const uint8_t* p, const Base&) {
  return static_cast<uint64_t>(Load<T>(p));
}
template <class T>
double AsDouble(const uint8_t* p, const DoubleContext&) {
  return static_cast<double>(Load<T>(p));
}
double Int128AsDouble(const uint8_t* p, const DoubleContext&) {
  return static_cast<double>(LoadInt128(p));
}
template <class T>
double DecimalAsDouble(const uint8_t* p, const DoubleContext& c) {
  // Divides the unscaled value by 10^Scale: 12345 at scale 2 gives 123.45. Values beyond 53 bits
  // are rounded on the way to double, so exact digits need the decimal reader.
  double v;
  if constexpr (sizeof(T) == 16) {
    v = static_cast<double>(LoadInt128(p));
  } else {
    v = static_cast<double>(Load<T>(p));
  }
  // Scale exists only in the double context, which is why these readers insist on that kind.
  return v / std::pow(10.0, static_cast<double>(c.Scale));
}
template <class T>
StructClickHouseInt128 AsInt128(const uint8_t* p, const Base&) {
  // The sign of T decides the upper half: -5 from an int32_t fills it with ones, while the
  // uint32_t of an IPv4 address leaves it 0.
  return ToStruct(static_cast<__int128>(Load<T>(p)));
}
StructClickHouseInt128 Int128AsIs(const uint8_t* p, const Base&) { return ToStruct(LoadInt128(p)); }
// The widening to 64 bits comes before the multiplication; in 32 bits the product would wrap
// around.
int64_t DateTimeMs(const uint8_t* p, const Base&) { return int64_t{Load<uint32_t>(p)} * 1000; }
// One stored day is 86400000 ms. Without the widening the product would be computed as int and
// overflow from day 25 on.
int64_t DateMs(const uint8_t* p, const Base&) { return int64_t{Load<uint16_t>(p)} * 86400000; }
// The day number is signed here, so -1, the day before 1970, gives -86400000.
int64_t Date32Ms(const uint8_t* p, const Base&) { return int64_t{Load<int32_t>(p)} * 86400000; }
template <int Precision>
int64_t DateTime64Ms(const uint8_t* p, const Base&) {
  const int64_t ticks = Load<int64_t>(p);
  // Up to 3 digits a tick is a millisecond or longer, so it is multiplied: 15 ticks at precision 1
  // are 1500 ms. The factor is settled when compiling.
  if constexpr (Precision <= 3) {
    constexpr int64_t factor = Precision == 1 ? 100 : Precision == 2 ? 10 : 1;
    return ticks * factor;
  } else {
    // Finer ticks are divided, and what is below a millisecond is lost: at precision 6 the divisor
    // is 1000 and 1234567 ticks give 1234 ms.
    int64_t divisor = 1;
    for (int i = 3; i < Precision; ++i) divisor *= 10;
    return ticks / divisor;
  }
}
StructClickHouseUUID AsUUID(const uint8_t* p, const Base&) {
  // The two 8-byte words are handed over in stored order, matching
  // ClickHouseColumnUUIDAppendValue, which stores the same structure as it is.
  return {Load<uint64_t>(p), Load<uint64_t>(p + 8)};
}

EnumClickHouseErrorCode ReadString(ClickHouseColumnReaderContext h, uint64_t row, const char** data,
                                   uint64_t* length, uint8_t* is_null) noexcept {
  return Guard([&] {
    StringContext* context = ContextAs<StringContext>(h);
    // Unlike the number readers there is no direct path: each row, plain or not, goes through
    // GetItem. The caller gets a pointer and a length but no copy, so the text must be used while
    // the column is there and unchanged, and without counting on a terminating zero.
    const TItem item = context->Column->GetItem(static_cast<size_t>(row));
    if (item.Code == ETypeCode::Void) {
      *is_null = 1;
      return kSuccess;
    }
    // Set only by ClickHouseColumnStringReaderCreate for enum columns, where the item holds the
    // number and the text comes from the type's list.
    if (context->EnumType) {
      const size_t width = context->EnumType->Code == ETypeCode::Enum8 ? 1 : 2;
      CheckWidth(item, width);
      // A one-byte value is widened with its sign, because the items are looked up as 16-bit
      // numbers: the byte 0xFF has to find the item with value -1.
      const int16_t value =
          width == 1 ? static_cast<int16_t>(Load<int8_t>(item.Data)) : Load<int16_t>(item.Data);
      const TEnumItem* found = context->EnumType->FindItem(value);
      // A stored number need not be in the list. Such a row is an error with the number and the
      // type name, not an empty text.
      if (!found) {
        throw TClientError("Unknown value " + std::to_string(value) + " of type " +
                           context->EnumType->Name);
      }
      *is_null = 0;
      *data = found->Name.data();
      *length = found->Name.size();
      return kSuccess;
    }
    *is_null = 0;
    *data = reinterpret_cast<const char*>(item.Data);
    *length = item.Size;
    return kSuccess;
  });
}

// Creates the context and chooses the function, or fails with "Target column has incompatible
// type" when choose finds none.
template <class Reader, class Choose>
EnumClickHouseErrorCode CreateReader(Reader* reader, ClickHouseColumnReaderContext* context,
                                     ClickHouseColumn handle, Choose&& choose) noexcept {
  // Everything that can fail is done before the outputs are written, so after an error the
  // caller's reader and context are as they were. The context made so far belongs to a unique_ptr
  // and goes away on every failing path.
  return Guard([&] {
    Require(reader, "The reader");
    Require(context, "The reader context");
    TColumn* column = ColumnOf(handle);
    const TResolved r = Resolve(*column);
    std::unique_ptr<Base> made;
    // choose sees the inner type, without LowCardinality and Nullable, since the readers deal with
    // those row by row. It may fill made with a context that has extra fields.
    const Reader chosen = choose(*r.Type, *column, made);
    if (!chosen) return Fail(IncompatibleType);
    // Readers whose conversion needs nothing beyond the bytes leave made empty and get the plain
    // context.
    if (!made) made = std::make_unique<Base>();
    // A borrowed pointer: the context does not keep the column alive, so the column must outlive
    // it, and freeing the context leaves the column alone.
    made->Column = column;
    // A plain column's values have the width its reading function reads.
    made->Fixed = column->AsFixed();
    *reader = chosen;
    *context = reinterpret_cast<ClickHouseColumnReaderContext>(
        static_cast<TBridgeObject*>(made.release()));
    return kSuccess;
  });
}

template <int P>
ClickHouseColumnDateTimeReader DateTime64Reader() {
  // Turns the precision into a template argument, so each reader has its own factor or divisor and
  // doesn't look at the type for every row.
  return &ReadValue<Base, int64_t, 8, DateTime64Ms<P>>;
}

}  // namespace
}  // namespace qz::chbridge

using namespace qz::chbridge;

extern "C" {

// ---- connection

EnumClickHouseErrorCode ClickHouseOpen(ClickHouseClient* client, const char* host, int32_t port,
                                       const StructClickHouseSSLOptions* ssl, const char* database,
                                       const char* user, const char* password,
                                       const StructClickHouseClientOptions* options,
                                       int32_t compression) {
  return Guard([&] {
    Require(client, "The client handle");
    *client = nullptr;
    // The handle was set to null just before, so a failure from here on leaves a null that
    // ClickHouseClose accepts. An earlier client in that variable is not closed by this call.
    Require(host, "The host");
    Require(database, "The database");
    Require(user, "The user");
    Require(password, "The password");
    if (port < 0 || port > 65535) return Fail("Invalid port number: " + std::to_string(port));
    TClientOptions o;
    o.Host = host;
    o.Port = port;
    // Without the SSL record Tls stays unset. With it, missing file names become empty texts.
    if (ssl) {
      TTlsOptions tls;
      tls.SkipVerification = ssl->SkipVerification != 0;
      // The CA file is of use only for verifying the server, so it is not taken over when
      // verification is switched off.
      if (!tls.SkipVerification) tls.CAFile = Text(ssl->CAFile);
      tls.CertificateFile = Text(ssl->CertificateFile);
      tls.KeyFile = Text(ssl->KeyFile);
      o.Tls = std::move(tls);
    }
    o.Database = database;
    o.User = user;
    o.Password = password;
    // Without the options record the defaults of TClientOptions stay in force; with it all six
    // values are replaced, zeros included.
    if (options) {
      o.PingBeforeQuery = options->PingBeforeQuery != 0;
      o.SendRetries = options->SendRetries;
      o.RetryTimeout = options->RetryTimeout;
      o.ConnectTimeout = options->ConnectTimeout;
      o.SendTimeout = options->SendTimeout;
      o.ReceiveTimeout = options->ReceiveTimeout;
    }
    // LZ4 and none are the only methods accepted; any other number fails before a client is made.
    if (compression == ClickHouseCompressionLZ4) {
      o.Compression = true;
    } else if (compression != ClickHouseCompressionNone) {
      return Fail("Unsupported compression method: " + std::to_string(compression));
    }
    // The client belongs to the unique_ptr until its constructor has finished, and the handle is
    // written only after that.
    auto made = std::make_unique<TClient>(std::move(o));
    *client = reinterpret_cast<ClickHouseClient>(made.release());
    return kSuccess;
  });
}

// Takes the address of the handle so that it can be set to null, which makes a second close of the
// same variable do nothing. Other copies of the handle are dangling afterwards.
EnumClickHouseErrorCode ClickHouseClose(ClickHouseClient* client) {
  if (client && *client) {
    delete reinterpret_cast<TClient*>(*client);
    *client = nullptr;
  }
  return kSuccess;
}

EnumClickHouseErrorCode ClickHouseGetServerInfo(ClickHouseClient client,
                                                StructClickHouseServerInfo* info) {
  // Always 0: a null record is left alone, and a null client describes no server (empty texts,
  // zero numbers).
  if (!info) return kSuccess;
  if (!client) {
    *info = StructClickHouseServerInfo{"", "", "", 0, 0, 0, 0};
    return kSuccess;
  }
  // The texts are not copied: the record gets pointers into the client's strings, which must not
  // be used once the client is closed.
  const TServerInfo& s = reinterpret_cast<TClient*>(client)->ServerInfo();
  info->Name = s.Name.c_str();
  info->TimeZone = s.TimeZone.c_str();
  info->DisplayName = s.DisplayName.c_str();
  info->VersionMajor = s.Major;
  info->VersionMinor = s.Minor;
  info->VersionPatch = s.Patch;
  info->Revision = s.Revision;
  return kSuccess;
}

EnumClickHouseErrorCode ClickHouseInsert(ClickHouseClient client, const char* table_name,
                                         ClickHouseBlock block) {
  return Guard([&] {
    Require(table_name, "The table name");
    // The block is passed by reference and stays the caller's, to be freed or used again whatever
    // the outcome.
    ClientOf(client)->Insert(table_name, *BlockOf(block));
    return kSuccess;
  });
}

// ---- queries

EnumClickHouseErrorCode ClickHouseQueryCreate(ClickHouseQuery* query, const char* sql) {
  // The query is stored as its TBridgeObject base, the form QueryOf and ClickHouseColumnFree
  // expect. On failure the handle is null.
  return Guard([&] {
    Require(query, "The query handle");
    *query = nullptr;
    Require(sql, "The query text");
    *query = reinterpret_cast<ClickHouseQuery>(static_cast<TBridgeObject*>(new QueryEx(sql)));
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseQuerySetOnDataHandler(ClickHouseQuery query,
                                                        ClickHouseOnDataHandler handler,
                                                        void* user_data) {
  return Guard([&] {
    QueryEx* q = QueryOf(query);
    // The pointers are only stored: user_data is handed back to the handler as it is and must stay
    // valid for as long as the query may run. A null handler takes the earlier one away.
    q->DataHandler = handler;
    q->DataUserData = user_data;
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseQuerySetOnProgressHandler(ClickHouseQuery query,
                                                            ClickHouseOnProgressHandler handler,
                                                            void* user_data) {
  return Guard([&] {
    QueryEx* q = QueryOf(query);
    q->ProgressHandler = handler;
    q->ProgressUserData = user_data;
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseQueryExecute(ClickHouseClient client, ClickHouseQuery query) {
  return Guard([&] {
    TClient* c = ClientOf(client);
    QueryEx* q = QueryOf(query);
    // Clears the stop of an earlier run. Without this a query once cancelled would stop at its
    // first block or progress message each time it was run again.
    q->Cancelled = false;
    // The query itself receives the events, so the handlers set on it are called from within this
    // call.
    c->Execute(q->Text, *q);
    // A stop asked for by a handler is reported by its own code and only if Execute returned
    // normally; when it throws, the code Guard chooses takes precedence.
    return q->Cancelled ? kCancelled : kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseQueryFree(ClickHouseQuery* query) {
  // Queries and columns share the base TBridgeObject and its virtual destructor, so one function
  // can free both. The cast works only because both handles hold that base's address.
  return ClickHouseColumnFree(reinterpret_cast<ClickHouseColumn*>(query));
}

EnumClickHouseErrorCode ClickHouseGetLastError(const char** text) {
  // Guard does not clear the text on success, so it tells something only right after a call that
  // failed. The pointer is not the caller's to free.
  if (text) *text = LastErrorText();
  return kSuccess;
}

// ---- blocks

EnumClickHouseErrorCode ClickHouseBlockCreate(ClickHouseBlock* block) {
  return Guard([&] {
    Require(block, "The block handle");
    *block = nullptr;
    *block = reinterpret_cast<ClickHouseBlock>(new TBlock());
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseBlockFree(ClickHouseBlock* block) {
  if (block && *block) {
    // Deletes the block as a TBlock. Block handles don't point at a TBridgeObject, so they must
    // not go to ClickHouseColumnFree.
    delete reinterpret_cast<TBlock*>(*block);
    *block = nullptr;
  }
  return kSuccess;
}

EnumClickHouseErrorCode ClickHouseBlockShallowCopy(ClickHouseBlock* copy, ClickHouseBlock source) {
  return Guard([&] {
    Require(copy, "The block handle");
    // The copy is a second TBlock that the caller frees on its own, independently of the source.
    const TBlock* from = BlockOf(source);
    *copy = reinterpret_cast<ClickHouseBlock>(new TBlock(*from));
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseBlockGetRowCount(ClickHouseBlock block, uint64_t* count) {
  return Guard([&] {
    const TBlock* b = BlockOf(block);
    Require(count, "The count");
    *count = b->RowCount();
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseBlockGetColumnCount(ClickHouseBlock block, uint64_t* count) {
  return Guard([&] {
    const TBlock* b = BlockOf(block);
    Require(count, "The count");
    *count = b->ColumnCount();
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseBlockGetColumnName(ClickHouseBlock block, uint64_t index,
                                                     const char** name) {
  return Guard([&] {
    // The name handed out points into the block, so it must be copied if it is needed after the
    // block is gone.
    const TBlock* b = BlockOf(block);
    Require(name, "The name");
    *name = b->Column(static_cast<size_t>(index)).Name.c_str();
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseBlockGetColumn(ClickHouseBlock block, uint64_t index,
                                                 ClickHouseColumn* column) {
  return Guard([&] {
    // The column handle is borrowed: the block keeps ownership and would delete the column a
    // second time if the caller freed it. The handle must not be used after the block is freed.
    const TBlock* b = BlockOf(block);
    Require(column, "The column handle");
    *column = HandleOf(b->Column(static_cast<size_t>(index)).Column.get());
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseBlockAppendColumn(ClickHouseBlock block, const char* name,
                                                    ClickHouseColumn column) {
  return Guard([&] {
    // Taken over whatever happens.
    TColumnPtr owned(column ? ColumnOf(column) : nullptr);
    // Checked only after the column has an owner. With a null block or name the column is deleted
    // during the unwinding, so the caller must not free or use its handle after a failure either.
    TBlock* b = BlockOf(block);
    Require(name, "The column name");
    Require(owned.get(), "The column");
    b->AppendColumn(name, std::move(owned));
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseBlockRefreshRowCount(ClickHouseBlock block, uint64_t* count) {
  return Guard([&] {
    TBlock* b = BlockOf(block);
    Require(count, "The count");
    *count = b->RefreshRowCount();
    return kSuccess;
  });
}

// ---- columns

EnumClickHouseErrorCode ClickHouseColumnCreate(ClickHouseColumn* column,
                                               const StructClickHouseTypeInfo* type) {
  // The new column belongs to the caller until it goes to ClickHouseColumnFree or is taken over by
  // ClickHouseBlockAppendColumn.
  return Guard([&] {
    Require(column, "The column handle");
    *column = nullptr;
    Require(type, "The type");
    *column = HandleOf(CreateColumn(TypeFromInfo(*type)).release());
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseEnumColumnCreate(ClickHouseColumn* column,
                                                   EnumClickHouseTypeCode code, uint8_t nullable,
                                                   const StructClickHouseEnumItem* items,
                                                   uint64_t count) {
  return Guard([&] {
    Require(column, "The column handle");
    *column = nullptr;
    if (code != ClickHouseTypeEnum8 && code != ClickHouseTypeEnum16) return Fail(UnexpectedType);
    // An empty list may come with a null pointer.
    if (count > 0) Require(items, "The items");
    // There are only 65536 different 16-bit values, so a longer list would have to repeat one. The
    // limit also bounds the comparison of every item with those before it.
    if (count > 65536) return Fail("Too many enum items: " + std::to_string(count));
    const int lowest = code == ClickHouseTypeEnum8 ? -128 : -32768;
    const int highest = code == ClickHouseTypeEnum8 ? 127 : 32767;
    std::vector<TEnumItem> list;
    for (uint64_t i = 0; i < count; ++i) {
      Require(items[i].Name, "An enum item's name");
      // Checked in the caller's wider range before the value goes into the list. For Enum8 the
      // value 127 passes and 128 fails.
      if (items[i].Value < lowest || items[i].Value > highest) {
        return Fail("Enum item value " + std::to_string(items[i].Value) + " is out of range");
      }
      for (const auto& seen : list) {
        // Both name and value must be unique, since texts are looked up by name when appending and
        // numbers by value when reading.
        if (seen.Name == items[i].Name || seen.Value == items[i].Value) {
          return Fail(std::string("Duplicate enum item: ") + items[i].Name);
        }
      }
      list.push_back({items[i].Name, items[i].Value});
    }
    TTypePtr type = MakeEnumType(static_cast<ETypeCode>(code), std::move(list));
    if (nullable) type = MakeNullableType(std::move(type));
    *column = HandleOf(CreateColumn(type).release());
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseEnumColumnGetItems(ClickHouseColumn column,
                                                     StructClickHouseEnumItem* items,
                                                     uint64_t* count) {
  return Guard([&] {
    const TColumn* c = ColumnOf(column);
    Require(count, "The count");
    const TType* type = c->Type().get();
    // Only Nullable is stepped over, the one wrapper that ClickHouseEnumColumnCreate puts around
    // an enum.
    if (type->Code == ETypeCode::Nullable) type = type->Nested[0].get();
    if (type->Code != ETypeCode::Enum8 && type->Code != ETypeCode::Enum16) {
      return Fail(UnexpectedType);
    }
    const uint64_t total = type->Items.size();
    // Without a buffer only the number of items is reported, so a caller can ask for the size
    // first and then come back with enough room.
    if (!items) {
      *count = total;
      return kSuccess;
    }
    // On entry count is the room in the buffer, on return the full number of items. With 5 items
    // and room for 3, three are written, count becomes 5 and the call fails with "Buffer too
    // small".
    const uint64_t room = *count;
    for (uint64_t i = 0; i < total && i < room; ++i) {
      // The names point into the column's type and are good only as long as the column is.
      items[i].Name = type->Items[static_cast<size_t>(i)].Name.c_str();
      items[i].Value = type->Items[static_cast<size_t>(i)].Value;
    }
    *count = total;
    if (total > room) return Fail("Buffer too small");
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseColumnFree(ClickHouseColumn* column) {
  // Deletes any object of the library (columns, queries) through its virtual destructor.
  if (column && *column) {
    delete reinterpret_cast<TBridgeObject*>(*column);
    *column = nullptr;
  }
  return kSuccess;
}

EnumClickHouseErrorCode ClickHouseColumnClear(ClickHouseColumn column) {
  return Guard([&] {
    ColumnOf(column)->Clear();
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseColumnGetTypeInfo(ClickHouseColumn column,
                                                    StructClickHouseTypeInfo* type) {
  return Guard([&] {
    const TColumn* c = ColumnOf(column);
    Require(type, "The type");
    const TResolved r = Resolve(*c);
    StructClickHouseTypeInfo info{};
    info.Code = PublicCode(*r.Type);
    // A type that is reported as void gets no flags or parameters; the record stays zero apart
    // from the code.
    if (info.Code != ClickHouseTypeVoid) {
      info.Nullable = r.Nullable;
      info.LowCardinality = r.LowCardinality;
      if (r.Type->Code == ETypeCode::FixedString) info.Parameter1 = r.Type->Size;
      // The parameters are placed as TypeFromInfo reads them, precision first and then scale:
      // Decimal(9, 2) gives 9 and 2.
      if (r.Type->Code == ETypeCode::Decimal) {
        info.Parameter1 = r.Type->Precision;
        info.Parameter2 = r.Type->Scale;
      }
      if (r.Type->Code == ETypeCode::DateTime64) info.Parameter1 = r.Type->Precision;
    }
    *type = info;
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseColumnGetRowCount(ClickHouseColumn column, uint64_t* count) {
  return Guard([&] {
    const TColumn* c = ColumnOf(column);
    Require(count, "The count");
    *count = c->Size();
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseColumnGetIsNull(ClickHouseColumn column, uint64_t row,
                                                  uint8_t* is_null) {
  return Guard([&] {
    const TColumn* c = ColumnOf(column);
    Require(is_null, "The flag");
    if (row >= c->Size()) c->GetItem(static_cast<size_t>(row));  // fails: out of range
    *is_null = c->IsNull(static_cast<size_t>(row)) ? 1 : 0;
    return kSuccess;
  });
}

// ---- a column's values in one call

EnumClickHouseErrorCode ClickHouseColumnGetValues(ClickHouseColumn column, const void** values,
                                                  uint64_t* width, uint64_t* count) {
  return Guard([&] {
    TColumn* c = ColumnOf(column);
    Require(values, "The values");
    Require(width, "The width");
    Require(count, "The count");
    // For a nullable column the values of the nested column are given, with one entry for each
    // row, null rows included. Which of them count is told by ClickHouseColumnGetNullMap.
    if (c->Type()->Code == ETypeCode::Nullable) c = &static_cast<TNullableColumn*>(c)->Nested();
    const TFixedColumn* fixed = c->AsFixed();
    // Columns without bare fixed-width storage, such as strings, are refused, and so are
    // fixed-width types without a public code. The pointer given out below is the column's own
    // storage, so adding values or freeing the column can make it invalid.
    if (!fixed || PublicCode(*fixed->Type()) == ClickHouseTypeVoid) return Fail(IncompatibleType);
    *values = fixed->ByteSize() > 0 ? fixed->Data() : nullptr;
    *width = fixed->Width();
    *count = fixed->Size();
    return kSuccess;
  });
}

EnumClickHouseErrorCode ClickHouseColumnGetNullMap(ClickHouseColumn column, const uint8_t** nulls,
                                                   uint64_t* count) {
  return Guard([&] {
    const TColumn* c = ColumnOf(column);
    Require(nulls, "The null map");
    Require(count, "The count");
    // Three answers are possible: a map for a nullable column, a null pointer with the row count
    // for one that can't hold nulls, and an error for LowCardinality. The last may well hold
    // nulls, so a null pointer there would wrongly say it had none.
    switch (c->Type()->Code) {
      case ETypeCode::LowCardinality:
        return Fail(IncompatibleType);
      case ETypeCode::Nullable: {
        // The type code has just shown the class of the column, so the unchecked cast is sound.
        const auto* nullable = static_cast<const TNullableColumn*>(c);
        *nulls = nullable->Size() > 0 ? nullable->NullMap() : nullptr;
        *count = nullable->Size();
        return kSuccess;
      }
      default:
        *nulls = nullptr;
        *count = c->Size();
        return kSuccess;
    }
  });
}

// ---- appending values

EnumClickHouseErrorCode ClickHouseColumnAppendNull(ClickHouseColumn column) {
  return Append(column, [](TColumn& c, const TType&, ETypeCode code) {
    // code comes from AppendCode, so a decimal above 38 digits arrives as 24, which lies in the
    // gap between the accepted ranges and is refused.
    const int n = static_cast<int>(code);
    const bool accepted = (n >= 1 && n <= 14) || (n >= 18 && n <= 23) || (n >= 25 && n <= 27) ||
                          n == 29 || n == 30 || n == 36;
    if (!accepted) return false;
    const TResolved r = Resolve(c);
    // An empty item stands for null. A column that can't hold nulls gets its type's default value
    // instead, so the call still adds one row and succeeds.
    if (r.Nullable) {
      c.AppendItem({});
    } else {
      c.AppendDefault();
    }
    return true;
  });
}

EnumClickHouseErrorCode ClickHouseColumnIntAppendValue(ClickHouseColumn column, int64_t value) {
  // Takes the signed integer types and the enums by number; an unsigned column is refused. Each
  // case casts to the exact storage type, because AppendFixed goes by the size of its argument.
  // The cast keeps the low bits, so 300 goes into an Int8 column as 44.
  return Append(column, [value](TColumn& c, const TType&, ETypeCode code) {
    switch (code) {
      case ETypeCode::Int8:
      case ETypeCode::Enum8:
        AppendFixed(c, code, static_cast<int8_t>(value));
        return true;
      case ETypeCode::Int16:
      case ETypeCode::Enum16:
        AppendFixed(c, code, static_cast<int16_t>(value));
        return true;
      case ETypeCode::Int32:
        AppendFixed(c, code, static_cast<int32_t>(value));
        return true;
      case ETypeCode::Int64:
        AppendFixed(c, code, value);
        return true;
      case ETypeCode::Int128:
        // The value is widened to 128 bits with its sign before it is split, so -1 sets all bits
        // of both halves.
        AppendFixed(c, code, ToStruct(value));
        return true;
      default:
        return false;
    }
  });
}

EnumClickHouseErrorCode ClickHouseColumnUIntAppendValue(ClickHouseColumn column, uint64_t value) {
  // The unsigned twin of the append above, with Bool stored as one byte. Signed columns are
  // refused here.
  return Append(column, [value](TColumn& c, const TType&, ETypeCode code) {
    switch (code) {
      case ETypeCode::UInt8:
      case ETypeCode::Bool:
        AppendFixed(c, code, static_cast<uint8_t>(value));
        return true;
      case ETypeCode::UInt16:
        AppendFixed(c, code, static_cast<uint16_t>(value));
        return true;
      case ETypeCode::UInt32:
        AppendFixed(c, code, static_cast<uint32_t>(value));
        return true;
      case ETypeCode::UInt64:
        AppendFixed(c, code, value);
        return true;
      default:
        return false;
    }
  });
}

namespace {
// A decimal's unscaled value, narrowed to the column's storage width.
void AppendDecimal(TColumn& c, ETypeCode code, __int128 v) {
  // Does not check the range: the callers have compared the value with the precision first. That
  // makes the narrowing exact, since 9 digits fit in 32 bits and 18 digits in 64.
  if (code == ETypeCode::Decimal32) {
    AppendFixed(c, code, static_cast<int32_t>(v));
  } else if (code == ETypeCode::Decimal64) {
    AppendFixed(c, code, static_cast<int64_t>(v));
  } else {
    AppendFixed(c, code, ToStruct(v));
  }
}
}  // namespace

EnumClickHouseErrorCode ClickHouseColumnFloatAppendValue(ClickHouseColumn column, double value) {
  return Append(column, [value](TColumn& c, const TType& type, ETypeCode code) {
    switch (code) {
      case ETypeCode::Float32:
        AppendFixed(c, code, static_cast<float>(value));
        return true;
      case ETypeCode::Float64:
        AppendFixed(c, code, value);
        return true;
      case ETypeCode::Decimal32:
      case ETypeCode::Decimal64:
      case ETypeCode::Decimal128:
        // The double is the real value, not the unscaled one: 12.5 for a decimal of scale 2 is
        // stored as 1250.
        AppendDecimal(c, code, DoubleToDecimal(value, type));
        return true;
      default:
        return false;
    }
  });
}

EnumClickHouseErrorCode ClickHouseColumnDecimalAppendValue(ClickHouseColumn column,
                                                           const StructClickHouseInt128* value) {
  return Append(column, [value](TColumn& c, const TType& type, ETypeCode code) {
    // Comes before the type is looked at, so a null value is reported as such even for a column of
    // the wrong type.
    Require(value, "The value");
    // Joins the halves as unsigned numbers, so a negative value is one whose top bit in High is
    // set.
    const __int128 v =
        static_cast<__int128>((static_cast<unsigned __int128>(value->High) << 64) | value->Low);
    switch (code) {
      case ETypeCode::Int128:
        AppendFixed(c, code, *value);
        return true;
      case ETypeCode::Decimal32:
      case ETypeCode::Decimal64:
      case ETypeCode::Decimal128:
        // The value is already unscaled and is stored without rounding: 12345 in a column of scale
        // 2 means 123.45. Only its number of digits has to be checked. An Int128 column above
        // needs no such check, as every bit pattern is a value of it.
        CheckDecimalRange(v, type, Int128Text(v));
        AppendDecimal(c, code, v);
        return true;
      default:
        return false;
    }
  });
}

EnumClickHouseErrorCode ClickHouseColumnDateTimeAppendValue(ClickHouseColumn column,
                                                            int64_t milliseconds) {
  return Append(column, [milliseconds](TColumn& c, const TType& type, ETypeCode code) {
    // Whole seconds and days are those the moment lies in (before 1970 too).
    const int64_t seconds = FloorDiv(milliseconds, 1000);
    switch (code) {
      case ETypeCode::DateTime:
        AppendFixed(c, code, static_cast<uint32_t>(seconds));
        return true;
      case ETypeCode::Date:
        // Days are taken from the floored seconds: 86399999 ms gives second 86399 and day 0, and
        // 86400000 ms gives day 1. For Date32, -1 ms gives second -1 and day -1.
        AppendFixed(c, code, static_cast<uint16_t>(FloorDiv(seconds, 86400)));
        return true;
      case ETypeCode::Date32:
        AppendFixed(c, code, static_cast<int32_t>(FloorDiv(seconds, 86400)));
        return true;
      case ETypeCode::DateTime64: {
        const int64_t p = type.Precision;
        // Finer precisions count as an incompatible type, although TypeFromInfo can create such a
        // column.
        if (p > 9) return false;
        int64_t ticks = 0;
        if (p <= 3) {
          // Ticks longer than a millisecond: at precision 2 the divisor is 10 and 1239 ms become
          // 123 ticks, rounded down.
          int64_t divisor = 1;
          for (int64_t i = p; i < 3; ++i) divisor *= 10;
          ticks = FloorDiv(milliseconds, divisor);
        } else {
          int64_t factor = 1;
          for (int64_t i = 3; i < p; ++i) factor *= 10;
          // Finer ticks need a multiplication that can leave 64 bits. At precision 9 the factor is
          // 1000000, so 9223372036854 ms still fits and one more does not, which is an error
          // rather than a wrapped value.
          if (__builtin_mul_overflow(milliseconds, factor, &ticks)) {
            OutOfRange(std::to_string(milliseconds) + " ms", type);
          }
        }
        AppendFixed(c, code, ticks);
        return true;
      }
      default:
        return false;
    }
  });
}

EnumClickHouseErrorCode ClickHouseColumnStringAppendValue(ClickHouseColumn column, const char* data,
                                                          uint64_t length) {
  return Append(column, [data, length](TColumn& c, const TType& type, ETypeCode code) {
    // An empty text may come with a null pointer; the view below then gets an empty literal, so
    // that its pointer is never null.
    if (length > 0) Require(data, "The text");
    // Checked before the length is cast to size_t and before a view or a copy is made of the text.
    if (length > MaxWireSize) throw TClientError("Too long a text: " + std::to_string(length));
    const std::string_view text(data ? data : "", static_cast<size_t>(length));
    switch (code) {
      case ETypeCode::String:
      case ETypeCode::FixedString:
        c.AppendItem({code, reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        return true;
      case ETypeCode::Enum8:
      case ETypeCode::Enum16: {
        // The text must be one of the type's names; a number written as text is looked up as a
        // name like any other. The stored value is that of the item found.
        const TEnumItem* item = type.FindItem(text);
        if (!item) {
          throw TClientError("Unknown element '" + std::string(text) + "' for type " + type.Name);
        }
        if (code == ETypeCode::Enum8) {
          // Cast to one byte to match the storage of Enum8, as AppendFixed passes on the size of
          // what it is given.
          AppendFixed(c, code, static_cast<int8_t>(item->Value));
        } else {
          AppendFixed(c, code, item->Value);
        }
        return true;
      }
      case ETypeCode::IPv4:
      case ETypeCode::IPv6: {
        // inet_pton wants text that ends in a zero, which the caller's buffer with its length need
        // not have.
        const std::string copy(text);
        // inet_pton would stop at a zero inside the text, so an address followed by a zero and
        // anything else would be accepted.
        if (copy.find('\0') != std::string::npos) throw TClientError("Invalid format");
        if (code == ETypeCode::IPv4) {
          in_addr a{};
          if (inet_pton(AF_INET, copy.c_str(), &a) != 1) throw TClientError("Invalid format");
          AppendFixed(c, code, static_cast<uint32_t>(ntohl(a.s_addr)));
        } else {
          in6_addr a{};
          if (inet_pton(AF_INET6, copy.c_str(), &a) != 1) throw TClientError("Invalid format");
          // The 16 bytes are kept in network order, with no swap as there is for IPv4.
          c.AppendItem({code, a.s6_addr, 16});
        }
        return true;
      }
      default:
        return false;
    }
  });
}

EnumClickHouseErrorCode ClickHouseColumnUUIDAppendValue(ClickHouseColumn column,
                                                        const StructClickHouseUUID* value) {
  return Append(column, [value](TColumn& c, const TType&, ETypeCode code) {
    if (code != ETypeCode::UUID) return false;
    // Tested after the type, so a null value on a column of another type gives the incompatible
    // type error, the reverse of the decimal append.
    Require(value, "The value");
    AppendFixed(c, code, *value);
    return true;
  });
}

// ---- readers

EnumClickHouseErrorCode ClickHouseColumnIntReaderCreate(ClickHouseColumnIntReader* reader,
                                                        ClickHouseColumnReaderContext* context,
                                                        ClickHouseColumn column) {
  return CreateReader(
      reader, context, column,
      [](const TType& t, const TColumn&, std::unique_ptr<Base>&) -> ClickHouseColumnIntReader {
        switch (t.Code) {
          case ETypeCode::Int8:
          case ETypeCode::Enum8:
            return &ReadValue<Base, int64_t, 1, AsInt<int8_t>>;
          case ETypeCode::Int16:
          case ETypeCode::Enum16:
            return &ReadValue<Base, int64_t, 2, AsInt<int16_t>>;
          case ETypeCode::Int32:
            return &ReadValue<Base, int64_t, 4, AsInt<int32_t>>;
          case ETypeCode::Int64:
            return &ReadValue<Base, int64_t, 8, AsInt<int64_t>>;
          case ETypeCode::Decimal:
            // Only decimals without a fraction are read as integers, since this reader has no way
            // to tell the caller the scale. Those above 18 digits don't fit in 64 bits and have no
            // integer reader.
            if (t.Scale != 0) return nullptr;
            if (t.Precision <= 9) return &ReadValue<Base, int64_t, 4, AsInt<int32_t>>;
            if (t.Precision <= 18) {
              return &ReadValue<Base, int64_t, 8, AsInt<int64_t>>;
            }
            return nullptr;
          default:
            return nullptr;
        }
      });
}

EnumClickHouseErrorCode ClickHouseColumnUIntReaderCreate(ClickHouseColumnUIntReader* reader,
                                                         ClickHouseColumnReaderContext* context,
                                                         ClickHouseColumn column) {
  return CreateReader(
      reader, context, column,
      [](const TType& t, const TColumn&, std::unique_ptr<Base>&) -> ClickHouseColumnUIntReader {
        switch (t.Code) {
          case ETypeCode::UInt8:
          case ETypeCode::Bool:
            return &ReadValue<Base, uint64_t, 1, AsUInt<uint8_t>>;
          case ETypeCode::UInt16:
            return &ReadValue<Base, uint64_t, 2, AsUInt<uint16_t>>;
          case ETypeCode::UInt32:
          // An IPv4 address is read as its number in host order, the same form in which the string
          // append stores it.
          case ETypeCode::IPv4:
            return &ReadValue<Base, uint64_t, 4, AsUInt<uint32_t>>;
          case ETypeCode::UInt64:
            return &ReadValue<Base, uint64_t, 8, AsUInt<uint64_t>>;
          default:
            return nullptr;
        }
      });
}

EnumClickHouseErrorCode ClickHouseColumnDoubleReaderCreate(ClickHouseColumnDoubleReader* reader,
                                                           ClickHouseColumnReaderContext* context,
                                                           ClickHouseColumn column) {
  return CreateReader(
      reader, context, column,
      [](const TType& t, const TColumn&,
         std::unique_ptr<Base>& made) -> ClickHouseColumnDoubleReader {
        // Made before the type is known to be readable; if no function is chosen it is dropped on
        // return.
        auto c = std::make_unique<DoubleContext>();
        ClickHouseColumnDoubleReader chosen = nullptr;
        switch (t.Code) {
          case ETypeCode::Float32:
            chosen = &ReadValue<DoubleContext, double, 4, AsDouble<float>>;
            break;
          case ETypeCode::Float64:
            chosen = &ReadValue<DoubleContext, double, 8, AsDouble<double>>;
            break;
          case ETypeCode::Int128:
            chosen = &ReadValue<DoubleContext, double, 16, Int128AsDouble>;
            break;
          case ETypeCode::Decimal:
            // DecimalAsDouble takes the scale from the context for every row. For the other types
            // it is not used.
            c->Scale = static_cast<uint64_t>(t.Scale);
            // The width read must match the storage of the precision, as in AppendCode. Above 38
            // digits chosen stays null and the creation fails.
            if (t.Precision <= 9) {
              chosen = &ReadValue<DoubleContext, double, 4, DecimalAsDouble<int32_t>>;
            } else if (t.Precision <= 18) {
              chosen = &ReadValue<DoubleContext, double, 8, DecimalAsDouble<int64_t>>;
            } else if (t.Precision <= 38) {
              chosen = &ReadValue<DoubleContext, double, 16, DecimalAsDouble<__int128>>;
            }
            break;
          default:
            break;
        }
        // The context has to be handed over with the function, because the double functions reject
        // a context of the plain kind that CreateReader would otherwise make.
        if (chosen) made = std::move(c);
        return chosen;
      });
}

EnumClickHouseErrorCode ClickHouseColumnDecimalReaderCreate(ClickHouseColumnDecimalReader* reader,
                                                            ClickHouseColumnReaderContext* context,
                                                            ClickHouseColumn column) {
  return CreateReader(
      reader, context, column,
      [](const TType& t, const TColumn&, std::unique_ptr<Base>&) -> ClickHouseColumnDecimalReader {
        // Gives the unscaled integer and leaves the scale to the caller, who finds it in
        // Parameter2 of ClickHouseColumnGetTypeInfo. Unlike the double reader it loses no digits.
        switch (t.Code) {
          case ETypeCode::Decimal:
            if (t.Precision <= 9) {
              return &ReadValue<Base, StructClickHouseInt128, 4, AsInt128<int32_t>>;
            }
            if (t.Precision <= 18) {
              return &ReadValue<Base, StructClickHouseInt128, 8, AsInt128<int64_t>>;
            }
            if (t.Precision <= 38) {
              return &ReadValue<Base, StructClickHouseInt128, 16, Int128AsIs>;
            }
            return nullptr;
          case ETypeCode::Int128:
          // The address comes as its 16 stored bytes, the first eight of them in the low half.
          case ETypeCode::IPv6:
            return &ReadValue<Base, StructClickHouseInt128, 16, Int128AsIs>;
          case ETypeCode::IPv4:
            return &ReadValue<Base, StructClickHouseInt128, 4, AsInt128<uint32_t>>;
          default:
            return nullptr;
        }
      });
}

EnumClickHouseErrorCode ClickHouseColumnDateTimeReaderCreate(ClickHouseColumnDateTimeReader* reader,
                                                             ClickHouseColumnReaderContext* context,
                                                             ClickHouseColumn column) {
  return CreateReader(
      reader, context, column,
      [](const TType& t, const TColumn&, std::unique_ptr<Base>&) -> ClickHouseColumnDateTimeReader {
        // All these functions return milliseconds since 1970, so callers need not know whether the
        // column counts days, seconds or finer ticks.
        switch (t.Code) {
          case ETypeCode::DateTime:
            return &ReadValue<Base, int64_t, 4, DateTimeMs>;
          case ETypeCode::Date:
            return &ReadValue<Base, int64_t, 2, DateMs>;
          case ETypeCode::Date32:
            return &ReadValue<Base, int64_t, 4, Date32Ms>;
          case ETypeCode::DateTime64:
            // Precision 0 has no reader (its columns are appended to, never read).
            switch (t.Precision) {
              case 1:
                return DateTime64Reader<1>();
              case 2:
                return DateTime64Reader<2>();
              case 3:
                return DateTime64Reader<3>();
              case 4:
                return DateTime64Reader<4>();
              case 5:
                return DateTime64Reader<5>();
              case 6:
                return DateTime64Reader<6>();
              case 7:
                return DateTime64Reader<7>();
              case 8:
                return DateTime64Reader<8>();
              case 9:
                return DateTime64Reader<9>();
              default:
                return nullptr;
            }
          default:
            return nullptr;
        }
      });
}

EnumClickHouseErrorCode ClickHouseColumnStringReaderCreate(ClickHouseColumnStringReader* reader,
                                                           ClickHouseColumnReaderContext* context,
                                                           ClickHouseColumn column) {
  return CreateReader(
      reader, context, column,
      [](const TType& t, const TColumn& c,
         std::unique_ptr<Base>& made) -> ClickHouseColumnStringReader {
        // ReadString requires this kind of context even for plain strings, where EnumType stays
        // unset and the bytes are returned as they are.
        auto s = std::make_unique<StringContext>();
        switch (t.Code) {
          case ETypeCode::String:
          case ETypeCode::FixedString:
            break;
          case ETypeCode::Enum8:
          case ETypeCode::Enum16: {
            // The type object the column holds (it lives as long as the column).
            const TType* type = c.Type().get();
            // Walks down to the enum itself, because ReadString tests its code for the width of
            // the value and searches its items.
            while (type->Code == ETypeCode::Nullable || type->Code == ETypeCode::LowCardinality) {
              type = type->Nested[0].get();
            }
            s->EnumType = type;
            break;
          }
          default:
            return nullptr;
        }
        // Reached only for the types accepted above; the default case returns before this and
        // leaves made empty.
        made = std::move(s);
        return &ReadString;
      });
}

EnumClickHouseErrorCode ClickHouseColumnUUIDReaderCreate(ClickHouseColumnUUIDReader* reader,
                                                         ClickHouseColumnReaderContext* context,
                                                         ClickHouseColumn column) {
  return CreateReader(
      reader, context, column,
      [](const TType& t, const TColumn&, std::unique_ptr<Base>&) -> ClickHouseColumnUUIDReader {
        // No other type is read as a UUID, not even one whose values are also 16 bytes wide, such
        // as IPv6.
        if (t.Code != ETypeCode::UUID) return nullptr;
        return &ReadValue<Base, StructClickHouseUUID, 16, AsUUID>;
      });
}

EnumClickHouseErrorCode ClickHouseColumnReaderContextFree(ClickHouseColumnReaderContext* context) {
  if (context && *context) {
    // Deletes through the base's virtual destructor, so one function serves the plain, double and
    // string contexts. The reader function needs no release, but it can't be called with this
    // handle any more.
    delete reinterpret_cast<TBridgeObject*>(*context);
    *context = nullptr;
  }
  return kSuccess;
}

}  // extern "C"
