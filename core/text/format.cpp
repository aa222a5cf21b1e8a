/*
 * Expands a format string with percent directives against a list of tagged arguments. One pass
 * copies the literal text and, at each directive, parses index, width and precision, converts one
 * argument and pads the result. Floating and currency values first become decimal digits, rounded
 * to the wanted place, and a layout function then turns those digits into text. One argument
 * cursor is shared by values and by "*" numbers, so the order in which they are fetched matters.
 * Malformed directives, unsuitable arguments and missing arguments end in an EConvertError.
 */
#include "core/text/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors/exceptions.h"
#include "core/text/decimal_digits.h"

namespace qz {

const void* TVarRec::AsPointer() const noexcept {
  switch (fKind) {
    case Kind::Pointer:
      return fV.p;
    case Kind::Object:
      return fV.o;
    case Kind::Class:
      return fV.cls;
    case Kind::Interface:
      return fIntf.get();
    default:
      return nullptr;
  }
}

void CopyTaggedArguments(TQZTaggedArgumentListData& dest, std::span<const TVarRec> src) {
  dest.Args.assign(src.begin(), src.end());
}

namespace {

constexpr int kDoubleDigits = 17;    // significant digits a double carries
constexpr int kDefaultGeneral = 15;  // default precision of %e and %g
constexpr int kMaxPrecision = 18;    // larger precisions mean the default
// Counted in code points, so a multi-byte character at the cut stays whole.
constexpr int kErrorFormatChars = 31;
constexpr int64_t kMaxWidth = 1'000'000;  // larger widths and precisions are format errors

// ---------------------------------------------------------------------------------------
// Decimal digits of a number: value = D1.D2D3… × 10^Exp; no digits is zero.
using TDecimal = TDecimalDigits;

// Exp belongs to the first digit, so dropping zeros at the end leaves the value alone: 1500 is
// "15" with Exp 3. Zero gets Exp 0 so that it has a single form.
void StripTrailingZeros(TDecimal& d) noexcept {
  while (d.Count > 0 && d.Digits[d.Count - 1] == '0') --d.Count;
  if (d.Count == 0) d.Exp = 0;
}

// Keeps `keep` significant digits, rounding half away from zero on the digits present.
void RoundDigits(TDecimal& d, int keep) noexcept {
  // A negative count puts the rounding place more than one position above the first digit, so the
  // value is too small to round up: 0.004 to one decimal gives keep -1 and becomes zero. A count
  // of 0 can still round up: 0.05 to one decimal becomes 0.1.
  if (keep < 0) {
    d.Count = 0;
  } else if (keep < d.Count) {
    const bool up = d.Digits[keep] >= '5';
    d.Count = keep;
    if (up) {
      int i = keep - 1;
      while (i >= 0 && d.Digits[i] == '9') d.Digits[i--] = '0';
      if (i >= 0) {
        ++d.Digits[i];
      } else {  // all nines: one unit of the next power of ten
        // 9.99 kept to two digits leaves "99" with a carry, which becomes "1" with Exp 1, that is
        // 10.
        d.Digits[0] = '1';
        d.Count = 1;
        ++d.Exp;
      }
    }
  }
  // A carry can leave zeros at the end: 1.996 to three digits gives "200", stored as "2".
  StripTrailingZeros(d);
}

// The input counts ten-thousandths, hence the 4 taken off the exponent. 12.5 arrives as 125000:
// six digits, Exp 6 - 1 - 4 = 1, stripped to "125", which reads 1.25 × 10^1.
TDecimal CurrencyDigits(int64_t scaled) {
  TDecimal d;
  if (scaled == 0) return d;
  // Negating in unsigned arithmetic keeps the smallest int64_t valid, whose magnitude does not fit
  // the signed type.
  const uint64_t mag =
      scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  const auto r = std::to_chars(d.Digits, d.Digits + TDecimal::Capacity, mag);
  d.Count = static_cast<int32_t>(r.ptr - d.Digits);
  d.Exp = d.Count - 1 - 4;
  StripTrailingZeros(d);
  return d;
}

// ---------------------------------------------------------------------------------------
// Layouts of a decimal.

std::string LayoutExponent(const TDecimal& d, bool negative, int prec, char sep) {
  // Here prec counts all significant digits, so prec - 1 of them follow the separator. 1234.5 with
  // prec 5 gives 1.2345E+003. Positions past the stored digits are asked of At too, and must come
  // back as '0'.
  char buf[48];
  char* p = buf;
  if (negative && !d.IsZero()) *p++ = '-';
  *p++ = d.At(0);
  if (prec > 1) {
    *p++ = sep;
    for (int i = 1; i < prec; ++i) *p++ = d.At(i);
  }
  *p++ = 'E';
  const int e = d.IsZero() ? 0 : d.Exp;
  *p++ = e < 0 ? '-' : '+';
  const int mag = e < 0 ? -e : e;
  // Pads the exponent to at least three digits: 5 becomes 005 and 12 becomes 012.
  if (mag < 100) *p++ = '0';
  if (mag < 10) *p++ = '0';
  p = std::to_chars(p, buf + sizeof buf, mag).ptr;
  return std::string(buf, p);
}

std::string LayoutGeneral(const TDecimal& d, bool negative, int prec, char sep) {
  if (d.IsZero()) return "0";
  char buf[64];
  char* p = buf;
  if (negative) *p++ = '-';
  const int n = d.Count;
  // Exponent form is used when the integer part needs more than prec digits or the value is below
  // 0.0001. With prec 5, 1234567 arrives rounded to "12346" and gives 1.2346E6, while 0.0001 stays
  // in plain form.
  if (d.Exp + 1 > prec || d.Exp < -4) {
    *p++ = d.Digits[0];
    if (n > 1) {
      *p++ = sep;
      p = std::copy(d.Digits + 1, d.Digits + n, p);
    }
    *p++ = 'E';
    p = std::to_chars(p, buf + sizeof buf, d.Exp).ptr;
  } else if (d.Exp >= 0) {
    // Stripped zeros of the integer part are filled in again: "15" with Exp 3 prints 1500.
    for (int i = 0; i <= d.Exp; ++i) *p++ = d.At(i);
    if (n > d.Exp + 1) {
      *p++ = sep;
      p = std::copy(d.Digits + d.Exp + 1, d.Digits + n, p);
    }
  } else {
    *p++ = '0';
    *p++ = sep;
    // The zeros between the separator and the first digit: 0.0012 has Exp -3, so two are written
    // before "12".
    p = std::fill_n(p, -d.Exp - 1, '0');
    p = std::copy(d.Digits, d.Digits + n, p);
  }
  return std::string(buf, p);
}

// Fixed layout of the magnitude, with a minus in front when asked; at most 19 integer digits
// and 18 decimals.
std::string LayoutFixed(const TDecimal& d, int decimals, char sep, char thousands, bool minus) {
  char buf[96];
  char* p = buf;
  if (minus) *p++ = '-';
  if (!d.IsZero() && d.Exp >= 0) {
    const int len = d.Exp + 1;
    for (int i = 0; i < len; ++i) {
      // Counts from the right, so 1234567 gets its separators before the second and fifth digits.
      // A '\0' separator turns grouping off.
      if (thousands != '\0' && i > 0 && (len - i) % 3 == 0) *p++ = thousands;
      *p++ = d.At(i);
    }
  } else {
    *p++ = '0';
  }
  if (decimals > 0) {
    *p++ = sep;
    // Decimal k sits at digit position Exp + 1 + k, which is negative for leading zeros. For 0.05,
    // Exp is -2: the first decimal asks for position -1 and the second for position 0, the '5'.
    for (int k = 0; k < decimals; ++k) *p++ = d.IsZero() ? '0' : d.At(d.Exp + 1 + k);
  }
  return std::string(buf, p);
}

std::string LayoutCurrency(const std::string& amount, bool negative,
                           const TFormatNumberSettings& fs) {
  static constexpr const char* kPositive[] = {"$1", "1$", "$ 1", "1 $"};
  static constexpr const char* kNegative[] = {"($1)", "-$1",  "$-1",   "$1-",  "(1$)", "-1$",
                                              "1-$",  "1$-",  "-1 $",  "-$ 1", "1 $-", "$ 1-",
                                              "$ -1", "1- $", "($ 1)", "(1 $)"};
  // Selectors beyond the tables fall back to "-$1" and "$1". The sign or parentheses come from the
  // pattern, so the amount must arrive without a minus: 5.00 with negative pattern 0 gives ($5.00)
  // when the currency string is "$".
  const char* pattern = negative ? kNegative[fs.NegCurrFormat < 16 ? fs.NegCurrFormat : 1]
                                 : kPositive[fs.CurrencyFormat < 4 ? fs.CurrencyFormat : 0];
  std::string s;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '$')
      s += fs.CurrencyString;
    else if (*p == '1')
      s += amount;
    else
      s.push_back(*p);
  }
  return s;
}

// ---------------------------------------------------------------------------------------
// The formatter.

size_t CodePoints(std::string_view s) noexcept {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a code point.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first `count` code points of s.
std::string_view FirstCodePoints(std::string_view s, size_t count) noexcept {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Cuts just before the next lead byte, so the last code point kept has all its bytes. The
      // result is a view into s and lives no longer than its data.
      if (seen == count) return s.substr(0, i);
      ++seen;
    }
  }
  return s;
}

[[noreturn]] void RaiseFormatError(std::string_view fmt, bool missing) {
  const std::string_view shown = FirstCodePoints(fmt, kErrorFormatChars);
  std::string msg = missing ? "No argument for format '" : "Format '";
  msg += shown;
  msg += missing ? "'" : "' invalid or incompatible with argument";
  throw EConvertError(std::move(msg));
}

std::string UnsignedText(uint64_t v, bool hex) {
  char buf[24];
  // to_chars writes hex letters in lower case; they are raised below.
  auto r = std::to_chars(buf, buf + sizeof buf, v, hex ? 16 : 10);
  std::string s(buf, r.ptr);
  if (hex)
    for (char& c : s)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string FloatText(char type, const TVarRec& arg, int prec, const TFormatNumberSettings& fs) {
  // Currency takes its digits from the scaled integer, so its decimals do not pass through a
  // binary fraction.
  const bool isCurrency = arg.kind() == TVarRec::Kind::Currency;
  const double value = arg.AsExtended();
  const int64_t scaled = arg.AsCurrency().Scaled;
  if (!isCurrency) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  }
  // signbit is also true for -0.0; the layouts or the zero test below drop that minus.
  const bool negative = isCurrency ? scaled < 0 : std::signbit(value);
  const double mag = std::fabs(value);
  const char sep = fs.DecimalSeparator;

  if (type == 'E' || type == 'G') {
    if (prec < 0 || prec > kMaxPrecision) prec = kDefaultGeneral;
    if (prec < 1) prec = 1;
    TDecimal d;
    if (isCurrency) {
      d = CurrencyDigits(scaled);
      RoundDigits(d, prec);
    } else {
      // Digits asked for beyond the 17 a double carries are filled in by the layout.
      SignificantDigits(mag, std::min(prec, kDoubleDigits), d);
    }
    return type == 'E' ? LayoutExponent(d, negative, prec, sep)
                       : LayoutGeneral(d, negative, prec, sep);
  }

  // F, N, M
  if (prec < 0 || prec > kMaxPrecision) prec = type == 'M' ? fs.CurrencyDecimals : 2;
  TDecimal d;
  if (isCurrency) {
    d = CurrencyDigits(scaled);
    // Digits to keep are the integer digits plus the decimals: 12.345 with prec 2 has Exp 1, keeps
    // 4 and becomes 12.35.
    if (!d.IsZero()) RoundDigits(d, d.Exp + 1 + prec);
  } else if (mag >= 1e18) {
    // More integer digits than the fixed form holds: the general form.
    SignificantDigits(mag, kDoubleDigits, d);
    // Values from 1e18 up have at least 19 integer digits, more than kMaxPrecision, so this comes
    // out in exponent form, without the currency string even for M.
    return LayoutGeneral(d, negative, kMaxPrecision, sep);
  } else {
    FixedDigits(mag, prec, d);
  }
  const char thousands = type == 'F' ? '\0' : fs.ThousandSeparator;
  // Tested after rounding, so -0.004 with two decimals prints 0.00 without a minus.
  const bool showNegative = negative && !d.IsZero();
  if (type == 'M')
    return LayoutCurrency(LayoutFixed(d, prec, sep, thousands, false), showNegative, fs);
  return LayoutFixed(d, prec, sep, thousands, showNegative);
}

// Holds views and a reference, so the format, arguments and settings must outlive it. Run does not
// reset the cursor, so an object serves for one run.
class TFormatter {
 public:
  TFormatter(std::string_view fmt, std::span<const TVarRec> args, const TFormatNumberSettings& fs)
      : fFmt(fmt), fArgs(args), fSettings(fs) {}

  std::string Run() {
    std::string out;
    // Room for a long message up front; a short text stays in the string's own buffer.
    if (fFmt.size() > 15) out.reserve(fFmt.size() + 16 * fArgs.size());
    size_t i = 0;
    const size_t n = fFmt.size();
    while (i < n) {
      const size_t pct = fFmt.find('%', i);
      if (pct == std::string_view::npos) {
        out.append(fFmt, i);
        break;
      }
      out.append(fFmt, i, pct - i);
      i = pct + 1;
      // "%%" takes no argument. A lone "%" at the end goes on to Directive, which rejects it.
      if (i < n && fFmt[i] == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
      i = Directive(i, out);
    }
    return out;
  }

 private:
  [[noreturn]] void Invalid() const { RaiseFormatError(fFmt, false); }
  [[noreturn]] void Missing() const { RaiseFormatError(fFmt, true); }

  const TVarRec& NextArg() {
    if (fArgIndex >= fArgs.size()) Missing();
    return fArgs[fArgIndex++];
  }

  // Reads digits or "*" at i; false when neither is there.
  bool Number(size_t& i, int64_t& value) {
    // "*" takes its number from the same cursor, ahead of the value: "%*d" with 5 and 42 prints 42
    // in a field of five.
    if (i < fFmt.size() && fFmt[i] == '*') {
      ++i;
      const TVarRec& a = NextArg();
      if (!a.IsInteger()) Invalid();
      // Checked while unsigned, since a huge value cast to int64_t would turn negative and could
      // pass the range test below.
      if (a.kind() == TVarRec::Kind::UInt64) {
        if (a.AsUInt64() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) Invalid();
        value = static_cast<int64_t>(a.AsUInt64());
      } else {
        value = a.AsInt64();
        if (value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max())
          Invalid();
      }
      return true;
    }
    bool any = false;
    int64_t v = 0;
    while (i < fFmt.size() && fFmt[i] >= '0' && fFmt[i] <= '9') {
      // Growth stops once v reaches the int32_t maximum, so a long run of digits cannot overflow;
      // v is then clamped.
      if (v < std::numeric_limits<int32_t>::max()) v = v * 10 + (fFmt[i] - '0');
      any = true;
      ++i;
    }
    if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
    // Without digits the caller's value stays, which Directive uses for its defaults.
    if (any) value = v;
    return any;
  }

  size_t Directive(size_t i, std::string& out) {
    const size_t n = fFmt.size();
    int64_t num = 0;
    // This number may be an index or a width; a following ":" decides. "%2:-8.3f" takes argument
    // 2, left-aligned in 8 columns with 3 decimals.
    Number(i, num);
    if (i < n && fFmt[i] == ':') {
      ++i;
      if (num < 0) Missing();
      // Indexes start at zero and move the cursor for later directives too: "%1:d %d" prints
      // arguments 1 and 2. "%:d" goes back to argument 0.
      fArgIndex = static_cast<size_t>(num);
      num = 0;
      Number(i, num);
    }
    bool left = false;
    if (i < n && fFmt[i] == '-') {
      left = true;
      ++i;
      Number(i, num);
    }
    const int64_t width = num;
    int64_t prec = -1;
    if (i < n && fFmt[i] == '.') {
      ++i;
      // A bare "." means precision 0, while -1 stands for none given. A negative "*" precision
      // counts as none.
      prec = 0;
      Number(i, prec);
      if (prec < 0) prec = -1;
    }
    // Limits the padding before it is allocated and keeps the later cast of prec to int lossless.
    if (width > kMaxWidth || prec > kMaxWidth) Invalid();
    if (i >= n) Invalid();
    char type = fFmt[i++];
    if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 'a' + 'A');
    const TVarRec& arg = NextArg();
    std::string text = Convert(type, arg, static_cast<int>(prec));
    if (width > 0) {
      // Width counts code points rather than bytes, so a two-byte letter in a field of three gets
      // two spaces.
      const size_t len = CodePoints(text);
      if (static_cast<uint64_t>(width) > len) {
        const size_t pad = static_cast<size_t>(width) - len;
        if (left)
          text.append(pad, ' ');
        else
          text.insert(0, pad, ' ');
      }
    }
    if (out.empty() && i == fFmt.size())
      out = std::move(text);  // the whole text: no second copy
    else
      out += text;
    return i;
  }

  std::string Convert(char type, const TVarRec& arg, int prec) {
    using K = TVarRec::Kind;
    switch (type) {
      case 'D':
      case 'U':
      case 'X': {
        if (!arg.IsInteger()) Invalid();
        bool negative = false;
        uint64_t mag = 0;
        if (arg.kind() == K::UInt64) {
          mag = arg.AsUInt64();
        } else if (type == 'D') {
          const int64_t v = arg.AsInt64();
          negative = v < 0;
          mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        } else if (arg.kind() == K::Integer) {
          // Narrowing first keeps a negative Integer at 32 bits: -1 as X prints FFFFFFFF, not
          // sixteen Fs.
          mag = static_cast<uint32_t>(arg.AsInteger());
        } else {
          mag = static_cast<uint64_t>(arg.AsInt64());
        }
        std::string digits = UnsignedText(mag, type == 'X');
        // Precision is a minimum digit count, and the minus is added afterwards: -5 with ".3"
        // gives -005.
        if (prec > 0 && static_cast<size_t>(prec) > digits.size())
          digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        return negative ? "-" + digits : digits;
      }
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M':
        if (arg.kind() != K::Extended && arg.kind() != K::Currency) Invalid();
        return FloatText(type, arg, prec, fSettings);
      case 'P': {
        if (arg.kind() != K::Pointer && arg.kind() != K::Object && arg.kind() != K::Class &&
            arg.kind() != K::Interface)
          Invalid();
        std::string digits = UnsignedText(reinterpret_cast<uintptr_t>(arg.AsPointer()), true);
        // Two hex digits per byte, so addresses have a fixed width whatever their value.
        const size_t width = 2 * sizeof(void*);
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        return digits;
      }
      case 'S': {
        std::string_view s;
        // Declared outside the branch because s may view it until the copy is returned.
        char ch = '\0';
        if (arg.kind() == K::String) {
          s = arg.AsString();
        } else if (arg.kind() == K::Char) {
          ch = arg.AsChar();
          s = std::string_view(&ch, 1);
        } else {
          Invalid();
        }
        if (prec >= 0) s = FirstCodePoints(s, static_cast<size_t>(prec));
        return std::string(s);
      }
      default:
        Invalid();
    }
  }

  std::string_view fFmt;
  std::span<const TVarRec> fArgs;
  const TFormatNumberSettings& fSettings;
  size_t fArgIndex = 0;
};

const TFormatNumberSettings& MessageSettings() {
  // Built once, on first use, and shared by calls that pass no settings.
  static const TFormatNumberSettings settings;
  return settings;
}

}  // namespace

std::string Format(std::string_view fmt, std::span<const TVarRec> args,
                   const TFormatNumberSettings& settings) {
  return TFormatter(fmt, args, settings).Run();
}

std::string Format(std::string_view fmt, std::span<const TVarRec> args) {
  return Format(fmt, args, MessageSettings());
}

}  // namespace qz
