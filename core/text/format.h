// Tagged argument values and the Format routine.
//
// Format follows the run-time format directives:
//     "%" [index ":"] ["-"] [width] ["." prec] type
// with the types d u x e f g n m p s (either letter case) and "%%" for a percent sign. Index,
// width and precision may be "*" (taken from the next argument, which must be an integer).
//
//   d  Integer, Int64, UInt64; precision = minimum digit count (zero padded after the sign).
//   u  Integer as 32-bit unsigned, Int64 and UInt64 as 64-bit unsigned.
//   x  upper-case hexadecimal; Integer as 32 bits, Int64/UInt64 as 64 bits; precision as d.
//   e  Extended or Currency: "-d.ddd…E+ddd", precision = significant digits (default 15),
//      exponent always signed with at least three digits.
//   f  Extended or Currency: fixed, precision = decimals (default 2).
//   g  Extended or Currency: shortest of fixed and scientific with precision significant
//      digits (default 15); fixed while the integer digits fit the precision and the value is
//      at least 0.0001; trailing zeros dropped; scientific as "1.5E20", "1E-5".
//   n  as f with thousands separators.   m  currency amount (see TFormatNumberSettings).
//   p  Pointer (also Object, Class, Interface): 16 upper-case hexadecimal digits.
//   s  String or Char; precision = maximum characters. Width and precision count characters
//      (UTF-8 code points), padding is with blanks, right-justified unless "-" is given.
// Reals: at most 17 significant digits are produced (further digits are zeros); rounding is
// to nearest with ties away from zero; a value that rounds to zero has no minus sign;
// NaN and infinities print as NAN, INF and -INF. Precision above 18 means the default; a
// fixed value with more than 18 integer digits is written in the general form.
//
// Numbers in the plain overloads use "." as decimal separator and "," as thousands separator
// (only %n and %m group digits); %m writes no currency symbol, 2 decimals and a leading
// minus. A directive whose argument has another kind, a width or precision above 1,000,000,
// or a broken directive, raises
// EConvertError "Format '<format>' invalid or incompatible with argument"; a directive
// without argument raises "No argument for format '<format>'" (the format cut to 31
// characters in both).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/object.h"

namespace qz {

// A currency amount: a 64-bit integer counting ten-thousandths.
struct TCurrency {
  int64_t Scaled = 0;
  constexpr bool operator==(const TCurrency&) const = default;
};

// A tagged argument value. It owns copies of its data (strings, and a counted reference for
// interfaces), so a list of them outlives whatever it was built from. Objects and classes are
// held as plain pointers, as in every argument list.
class TVarRec {
 public:
  enum class Kind : uint8_t {
    Integer,   // signed 32-bit (also smaller integer types)
    Int64,     // signed 64-bit (also unsigned 32-bit)
    UInt64,    // unsigned 64-bit
    Extended,  // real
    Currency,  // TCurrency
    Boolean,
    Char,    // one 8-bit character
    String,  // UTF-8 text
    Pointer,
    Object,     // const TQZObject*
    Class,      // const TClassInfo*
    Interface,  // counted IUnknown reference
  };

  TVarRec() noexcept : fKind(Kind::Pointer) {}

  // Integers: the kind follows the width and signedness of the type.
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
      TVarRec(T v)
  noexcept {
    if constexpr (std::is_signed_v<T>) {
      fKind = sizeof(T) <= 4 ? Kind::Integer : Kind::Int64;
      fV.i = static_cast<int64_t>(v);
    } else if constexpr (sizeof(T) < 4) {
      fKind = Kind::Integer;
      fV.i = static_cast<int64_t>(v);
    } else if constexpr (sizeof(T) == 4) {
      fKind = Kind::Int64;
      fV.i = static_cast<int64_t>(v);
    } else {
      fKind = Kind::UInt64;
      fV.u = static_cast<uint64_t>(v);
    }
  }
  // Enumerations: their ordinal, as an integer of the underlying type.
  template <class T>
  requires std::is_enum_v<T> TVarRec(T v)
  noexcept : TVarRec(static_cast<std::underlying_type_t<T>>(v)) {}
  TVarRec(double v) noexcept : fKind(Kind::Extended) { fV.d = v; }
  TVarRec(float v) noexcept : TVarRec(static_cast<double>(v)) {}
  TVarRec(long double v) noexcept : TVarRec(static_cast<double>(v)) {}
  TVarRec(TCurrency v) noexcept : fKind(Kind::Currency) { fV.i = v.Scaled; }
  TVarRec(bool v) noexcept : fKind(Kind::Boolean) { fV.b = v; }
  TVarRec(char v) noexcept : fKind(Kind::Char) { fV.c = v; }
  // Text (copied); a nil C string is the empty text.
  TVarRec(const char* s) : fKind(Kind::String), fString(s ? s : "") {}
  TVarRec(std::string s) noexcept : fKind(Kind::String), fString(std::move(s)) {}
  TVarRec(std::string_view s) : fKind(Kind::String), fString(s) {}
  TVarRec(const void* p) noexcept : fKind(Kind::Pointer) { fV.p = p; }
  TVarRec(std::nullptr_t) noexcept : fKind(Kind::Pointer) {}
  TVarRec(const TClassInfo* cls) noexcept : fKind(Kind::Class) { fV.cls = cls; }
  // Objects of the system's hierarchy (also when the class implements interfaces).
  template <class T>
  requires std::is_base_of_v<TQZObject, T> TVarRec(const T* obj)
  noexcept : fKind(Kind::Object) { fV.o = obj; }
  // Interfaces: one counted reference is held.
  template <class T>
  requires(std::is_base_of_v<IUnknown, T> && !std::is_base_of_v<TQZObject, T>) TVarRec(T* intf)
  noexcept : fKind(Kind::Interface), fIntf(static_cast<IUnknown*>(intf)) {}
  template <class T>
  requires std::is_base_of_v<IUnknown, T> TVarRec(const Ref<T>& intf)
  noexcept : fKind(Kind::Interface), fIntf(static_cast<IUnknown*>(intf.get())) {}

  Kind kind() const noexcept { return fKind; }

  // Integer, Int64 (and Currency's scaled value); UInt64 reinterpreted.
  int64_t AsInt64() const noexcept { return fV.i; }
  int32_t AsInteger() const noexcept { return static_cast<int32_t>(fV.i); }
  uint64_t AsUInt64() const noexcept { return fV.u; }
  double AsExtended() const noexcept { return fKind == Kind::Extended ? fV.d : 0.0; }
  TCurrency AsCurrency() const noexcept { return TCurrency{fKind == Kind::Currency ? fV.i : 0}; }
  bool AsBoolean() const noexcept { return fKind == Kind::Boolean && fV.b; }
  char AsChar() const noexcept { return fKind == Kind::Char ? fV.c : '\0'; }
  const std::string& AsString() const noexcept { return fString; }
  const void* AsPointer() const noexcept;
  const TQZObject* AsObject() const noexcept { return fKind == Kind::Object ? fV.o : nullptr; }
  const TClassInfo* AsClass() const noexcept { return fKind == Kind::Class ? fV.cls : nullptr; }
  IUnknown* AsInterface() const noexcept { return fIntf.get(); }

  bool IsInteger() const noexcept {
    return fKind == Kind::Integer || fKind == Kind::Int64 || fKind == Kind::UInt64;
  }

 private:
  Kind fKind;
  union {
    int64_t i = 0;
    uint64_t u;
    double d;
    bool b;
    char c;
    const void* p;
    const TQZObject* o;
    const TClassInfo* cls;
  } fV;
  std::string fString;
  Ref<IUnknown> fIntf;
};

using TArgs = std::vector<TVarRec>;

// Separators and currency layout used by Format for %e %f %g %n %m.
struct TFormatNumberSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';  // '\0': no grouping
  std::string CurrencyString;    // the currency symbol of %m
  // Layout of positive amounts ($ the symbol, 1 the number): 0 $1, 1 1$, 2 $ 1, 3 1 $.
  uint8_t CurrencyFormat = 0;
  // Layout of negative amounts: 0 ($1), 1 -$1, 2 $-1, 3 $1-, 4 (1$), 5 -1$, 6 1-$, 7 1$-,
  // 8 -1 $, 9 -$ 1, 10 1 $-, 11 $ 1-, 12 $ -1, 13 1- $, 14 ($ 1), 15 (1 $).
  uint8_t NegCurrFormat = 1;
  uint8_t CurrencyDecimals = 2;  // default precision of %m
};

std::string Format(std::string_view fmt, std::span<const TVarRec> args);
std::string Format(std::string_view fmt, std::span<const TVarRec> args,
                   const TFormatNumberSettings& settings);

// ---------------------------------------------------------------------------------------
// Message constants. A message that is formatted carries the number of arguments its
// directives take, checked against its text when the constant is compiled:
//     inline constexpr TQZMessage<2> SNotFound = "%s not found in %s";
// A formatting routine called with the constant and a braced list checks the list's length
// at compile time: CreateErrorFmt(SNotFound, {name}) does not compile. The constant converts
// to std::string_view wherever a text is wanted.

namespace detail {
// The number of arguments a format takes: the highest argument position its directives
// (and their "*" widths and precisions) use, plus one; -1 for a broken directive or an
// argument index taken from an argument ("%*:s"). Reads a directive as Format does.
consteval int32_t FormatArgCount(std::string_view fmt) {
  constexpr int64_t kMaxWidth = 1'000'000;  // as Format: larger widths are format errors
  int32_t next = 0, count = 0;
  size_t i = 0;
  auto take = [&] {
    ++next;
    count = next > count ? next : count;
  };
  // Reads digits or "*" (which takes an argument); false when neither is there.
  bool star = false;
  auto number = [&](int64_t& value) {
    star = false;
    if (i < fmt.size() && fmt[i] == '*') {
      ++i;
      take();
      star = true;
      value = 0;
      return true;
    }
    bool any = false;
    int64_t v = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      if (v < kMaxWidth + 1) v = v * 10 + (fmt[i] - '0');
      any = true;
      ++i;
    }
    if (any) value = v;
    return any;
  };
  while (i < fmt.size()) {
    if (fmt[i++] != '%') continue;
    if (i < fmt.size() && fmt[i] == '%') {
      ++i;
      continue;
    }
    int64_t num = 0;
    number(num);
    if (i < fmt.size() && fmt[i] == ':') {
      ++i;
      if (star) return -1;
      next = static_cast<int32_t>(num);
      num = 0;
      number(num);
    }
    if (i < fmt.size() && fmt[i] == '-') {
      ++i;
      number(num);
    }
    int64_t prec = 0;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      number(prec);
    }
    if (num > kMaxWidth || prec > kMaxWidth || i >= fmt.size()) return -1;
    switch (fmt[i++]) {
      case 'd':
      case 'D':
      case 'u':
      case 'U':
      case 'x':
      case 'X':
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'n':
      case 'N':
      case 'm':
      case 'M':
      case 'p':
      case 'P':
      case 's':
      case 'S':
        take();
        break;
      default:
        return -1;
    }
  }
  return count;
}

// Not constexpr: reaching it while a message constant is compiled fails the compilation.
void MessageDirectivesDoNotTakeTheDeclaredArgumentCount();
}  // namespace detail

template <size_t N>
class TQZMessage {
 public:
  static constexpr size_t ArgCount = N;

  consteval TQZMessage(const char* text) : fText(text) {
    if (detail::FormatArgCount(fText) != static_cast<int32_t>(N))
      detail::MessageDirectivesDoNotTakeTheDeclaredArgumentCount();
  }

  constexpr std::string_view Text() const noexcept { return fText; }
  constexpr const char* data() const noexcept { return fText.data(); }
  constexpr size_t size() const noexcept { return fText.size(); }
  constexpr bool empty() const noexcept { return fText.empty(); }
  constexpr operator std::string_view() const noexcept { return fText; }
  friend constexpr bool operator==(const TQZMessage& m, std::string_view text) noexcept {
    return m.fText == text;
  }

 private:
  std::string_view fText;
};

template <class>
inline constexpr bool IsMessage = false;
template <size_t N>
inline constexpr bool IsMessage<TQZMessage<N>> = true;

// Format with a braced argument list: Format("%d of %d", {i, n}).
template <class F>
requires(std::is_convertible_v<const F&, std::string_view> && !IsMessage<F>) std::string
    Format(const F& fmt, std::initializer_list<TVarRec> args) {
  return Format(std::string_view(fmt), std::span<const TVarRec>(args.begin(), args.size()));
}

// Format with a message constant: the braced argument list must fit the message.
template <size_t M, size_t N>
std::string Format(const TQZMessage<M>& fmt, const TVarRec (&args)[N]) {
  static_assert(M == N, "the message takes another number of arguments");
  return Format(fmt.Text(), std::span<const TVarRec>(args, N));
}

// ---------------------------------------------------------------------------------------
// Persistent copy of an argument list, for calls that run later (queued methods, closures
// with a context). Every TVarRec owns its data, so the copy is a plain value copy: strings
// are copied and interfaces hold one reference each.
struct TQZTaggedArgumentListData {
  TArgs Args;
};

// Replaces dest.Args with copies of src, in order.
void CopyTaggedArguments(TQZTaggedArgumentListData& dest, std::span<const TVarRec> src);

}  // namespace qz
