// Variant: the system's one tagged value type.
//
// A Variant carries a 16-bit type code and a payload. The codes are the OLE Automation variant
// codes plus the system's own string codes 256 (UTF-8 string) and 258 (UTF-16 string); they are
// written to configuration files and sent over the wire, so they never change. Every string
// kind (8 OleStr, 256 String, 258 UString, 72/73 string arguments, the untyped text 0x010F)
// holds UTF-8 text; the code only records which kind the value was made as (lengths of OleStr
// and UString count UTF-16 units). Interfaces (9 Dispatch, 13 Unknown) hold one counted reference.
// A by-reference Variant (varByRef | varVariant, 0x400C) points at another Variant that the caller
// keeps alive; every conversion, comparison and hash follows it first (Deref()).
//
// This header holds the type itself, its type names and the platform errors of Variants.
// The casts (VarAsType), conversions under locale settings, comparisons and hashing are in
// core/values/value_convert.h. docs/variant.md is the decision table for all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/errors/exceptions.h"
#include "core/text/format.h"
#include "core/values/sets.h"

namespace qz {

using TVarType = uint16_t;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;  // signed 16-bit
inline constexpr TVarType varInteger = 0x0003;   // signed 32-bit
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;  // 64-bit integer of ten-thousandths
inline constexpr TVarType varDate = 0x0007;      // days since 1899-12-30
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varDispatch = 0x0009;
inline constexpr TVarType varError = 0x000A;  // 32-bit status code
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varDecimal = 0x000E;  // code only: no Variant of this type is made
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varUInt64 = 0x0015;
inline constexpr TVarType varStrArg = 0x0048;  // string argument codes: string kinds
inline constexpr TVarType varUStrArg = 0x0049;
inline constexpr TVarType varString = 0x0100;   // UTF-8 string
inline constexpr TVarType varUString = 0x0102;  // UTF-16 string (held as UTF-8)
// Text whose type its source did not state (the untyped values of the XML configuration
// form). A string kind of the system's own: it is never written to a file or sent under this
// code, the forms write it as a string (256) or as their untyped mark.
inline constexpr TVarType varUntypedText = 0x010F;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;
inline constexpr TVarType varByRef = 0x4000;
inline constexpr TVarType varByRefVariant = varByRef | varVariant;  // 0x400C

// The system's data types of values (ordinals are stored and sent).
enum TQZDataType : uint8_t {
  dtNone = 0,
  dtBoolean = 1,
  dtDateTime = 2,
  dtFloat = 3,
  dtInteger = 4,
  dtString = 5,
  dtVariant = 6,
};
inline constexpr int kDataTypeCount = 7;

// Bit set of data types (bit n = data type n).
using TQZDataTypes = TQZSet<TQZDataType, uint8_t>;

class Variant;

// Element type + elements of a Variant array (varArray | element type).
struct TVariantArrayData {
  TVarType ElementType = varVariant;
  std::vector<Variant> Elements;
};

class Variant {
 public:
  // Empty.
  Variant() noexcept { fV.i = 0; }
  Variant(const Variant& o);
  Variant(Variant&& o) noexcept;
  Variant& operator=(const Variant& o);
  Variant& operator=(Variant&& o) noexcept;
  ~Variant() = default;

  // Typed construction. Integers take the code of their width and signedness: int8 16,
  // uint8 17, int16 2, uint16 18, int32 3, uint32 19, int64 20, uint64 21.
  Variant(bool v) noexcept : fType(varBoolean) { fV.i = v ? 1 : 0; }
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      Variant(T v)
  noexcept {
    if constexpr (std::is_signed_v<T>) {
      fType = sizeof(T) == 1   ? varShortInt
              : sizeof(T) == 2 ? varSmallint
              : sizeof(T) == 4 ? varInteger
                               : varInt64;
      fV.i = static_cast<int64_t>(v);
    } else {
      fType = sizeof(T) == 1   ? varByte
              : sizeof(T) == 2 ? varWord
              : sizeof(T) == 4 ? varLongWord
                               : varUInt64;
      fV.u = static_cast<uint64_t>(v);
    }
  }
  Variant(float v) noexcept : fType(varSingle) { fV.f = v; }
  Variant(double v) noexcept : fType(varDouble) { fV.d = v; }
  Variant(TCurrency v) noexcept : fType(varCurrency) { fV.i = v.Scaled; }
  Variant(std::string s) noexcept : fType(varString), fStr(std::move(s)) { fV.i = 0; }
  Variant(std::string_view s) : fType(varString), fStr(s) { fV.i = 0; }
  Variant(const char* s) : fType(varString), fStr(s ? s : "") { fV.i = 0; }
  // An interface (varUnknown); a nil reference is a varUnknown holding nil.
  Variant(Ref<IUnknown> intf) noexcept : fType(varUnknown), fIntf(std::move(intf)) { fV.i = 0; }

  static Variant Null() noexcept;
  static Variant Date(double days) noexcept;
  // A string of the given kind (varOleStr, varString, varUString, varStrArg, varUStrArg,
  // varUntypedText).
  static Variant String(std::string utf8, TVarType kind = varString);
  static Variant Dispatch(Ref<IUnknown> intf) noexcept;
  static Variant Error(int32_t code) noexcept;
  // A by-reference Variant: target must outlive the result and is never another by-reference
  // Variant's owner. A nil target gives Empty.
  static Variant ByRef(Variant* target) noexcept;
  // varArray | elementType over the elements.
  static Variant Array(TVarType elementType, std::vector<Variant> elements);

  // The code as stored, flags included.
  TVarType VarType() const noexcept { return fType; }
  // The Variant a by-reference one points at (followed to the end); *this otherwise.
  const Variant& Deref() const noexcept;
  // Code of Deref().
  TVarType ValueType() const noexcept { return Deref().fType; }

  bool IsEmpty() const noexcept { return ValueType() == varEmpty; }
  bool IsNull() const noexcept { return ValueType() == varNull; }
  bool IsNullOrEmpty() const noexcept { return ValueType() <= varNull; }
  bool IsString() const noexcept;
  bool IsArray() const noexcept { return (ValueType() & varArray) != 0; }

  // The payload of the held type read without conversion (of Deref()): the caller checks the
  // type. Integers of every width as int64 (uint64 reinterpreted), reals as double (Single
  // widened, Currency as the scaled integer through RawInt64), Boolean as bool.
  int64_t RawInt64() const noexcept { return Deref().fV.i; }
  uint64_t RawUInt64() const noexcept { return Deref().fV.u; }
  double RawDouble() const noexcept;
  bool RawBoolean() const noexcept { return Deref().fV.i != 0; }
  const std::string& RawString() const noexcept { return Deref().fStr; }
  const Ref<IUnknown>& RawInterface() const noexcept { return Deref().fIntf; }
  int32_t RawError() const noexcept { return static_cast<int32_t>(Deref().fV.i); }
  // Nil unless an array.
  const TVariantArrayData* ArrayData() const noexcept { return Deref().fArray.get(); }
  Variant* RefTarget() const noexcept { return fType == varByRefVariant ? fV.ref : nullptr; }

  // Back to Empty.
  void Clear() noexcept;
  void swap(Variant& o) noexcept;

  // Same type and value (VarSameTypeAndValue, following by-reference Variants): Null equals
  // Null, Empty equals Empty, NaN equals nothing, interfaces by identity, strings bytewise.
  friend bool operator==(const Variant& a, const Variant& b) noexcept;

 private:
  TVarType fType = varEmpty;
  union {
    int64_t i;
    uint64_t u;
    double d;
    float f;
    Variant* ref;
  } fV;
  std::string fStr;
  Ref<IUnknown> fIntf;
  std::shared_ptr<const TVariantArrayData> fArray;  // arrays are immutable once made
};

// ---------------------------------------------------------------------------------------
// Platform errors of Variant operations.

class EVariantError : public Exception {
  QZ_EXCEPTION(EVariantError, Exception)

 public:
  explicit EVariantError(std::string message) : Exception(std::move(message)) {}
};

// "Could not convert variant of type (%s) into type (%s)".
class EVariantTypeCastError : public EVariantError {
  QZ_EXCEPTION(EVariantTypeCastError, EVariantError)

 public:
  explicit EVariantTypeCastError(std::string message) : EVariantError(std::move(message)) {}
};

// "Overflow while converting variant of type (%s) into type (%s)".
class EVariantOverflowError : public EVariantError {
  QZ_EXCEPTION(EVariantOverflowError, EVariantError)

 public:
  explicit EVariantOverflowError(std::string message) : EVariantError(std::move(message)) {}
};

inline constexpr TQZMessage<2> SVarTypeCouldNotConvert =
    "Could not convert variant of type (%s) into type (%s)";
inline constexpr TQZMessage<2> SVarTypeConvertOverflow =
    "Overflow while converting variant of type (%s) into type (%s)";

// The name of a type code: "Empty", "Null", "Smallint", "Integer", "Single", "Double",
// "Currency", "Date", "OleStr", "Dispatch", "Error", "Boolean", "Variant", "Unknown", "Decimal",
// "ShortInt", "Byte", "Word", "LongWord", "Int64", "UInt64", "String", "UnicodeString"; other
// codes as "$" and 4 hexadecimal digits; arrays as "Array " + the element name, by-reference
// codes as "Ref " + the name.
std::string VarTypeAsText(TVarType type);

[[noreturn]] void RaiseVarCastError(TVarType from, TVarType to);
[[noreturn]] void RaiseVarOverflowError(TVarType from, TVarType to);

}  // namespace qz
