/*
 * Converts values between integers, reals, dates, text and GUIDs, and adds byte-wise text tests,
 * 128-bit arithmetic, thread-end procedures and control of the floating-point exception mask. The
 * checked real conversions share one pattern: a Try routine reports failure by returning false and
 * leaves its result argument alone, and a raising wrapper turns that false into a formatted error.
 * Nearly all routines are stateless. The exceptions are the finalisation block, which each thread
 * owns separately, and the processor's floating-point control register.
 */
#include "core/platform/sysutils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/errors/except_utils.h"
#include "core/text/format.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
// Gates the register access in SetSSEExceptionMask; on other processors that function changes
// nothing.
#define QZ_HAVE_MXCSR 1
#endif

namespace qz {

namespace {

// Callers rely on this never returning: after a failed check they have no return of their own and
// would otherwise run on into the conversion.
[[noreturn]] void RaiseFmt(std::string_view fmt, std::initializer_list<TVarRec> args) {
  CreateErrorFmt(fmt, args)->Raise();
}

constexpr std::string_view kIntToRealError =
    "Failed to convert the integer value %d to the real number without accuracy loss";
constexpr std::string_view kIntToDateError =
    "Failed to convert the integer value %d to the Date/time value";
constexpr std::string_view kRealToBoolError =
    "Failed to convert the real value %g to the boolean value";
constexpr std::string_view kRealToIntError = "Failed to convert the real value %g to integer";
constexpr std::string_view kRealToDateError =
    "Failed to convert the real value %g to the Date/time value";
constexpr std::string_view kDateToBoolError =
    "Failed to convert the Date/time value %g to the boolean value";
constexpr std::string_view kDateToIntError = "Failed to convert the Date/time value %g to integer";

// A double holds 2^63 exactly but not 2^63 - 1, which would round up to it. Range checks therefore
// use "v >= kTwo63" as the exclusive upper bound.
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63

// False for NaN, since both comparisons fail; a caller that accepts the null date has to test for
// it first.
bool InDateRange(double v) noexcept { return v >= MinDateTimeValue && v <= MaxDateTimeValue; }

// Nearest integer with ties to even, whatever the current rounding mode.
double RoundHalfEven(double v) noexcept {
  const double f = std::floor(v);
  const double diff = v - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  // Only an exact half gets here, or an infinity, whose diff is NaN. 2.5 has f = 2, even, and
  // gives 2; 3.5 has f = 3 and gives 4; -2.5 has f = -3 and gives -2. An infinity comes out
  // unchanged, so the callers' range checks still reject it.
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

bool TryRoundToInt64(double v, int64_t& result) noexcept {
  // The range is tested before the cast because converting an out-of-range double to an integer is
  // undefined behaviour. -2^63 itself is accepted, being the smallest int64_t.
  if (std::isnan(v) || v < -kTwo63 || v >= kTwo63) return false;
  const double r = RoundHalfEven(v);
  if (r >= kTwo63) return false;  // cannot happen: doubles this large are integers
  result = static_cast<int64_t>(r);
  return true;
}

bool TryRoundToInt32(double v, int32_t& result) noexcept {
  if (std::isnan(v)) return false;
  const double r = RoundHalfEven(v);
  // Tested after rounding, so values slightly outside the range can still fit: 2147483647.4
  // becomes 2147483647, while 2147483647.5 rounds to the even 2147483648 and fails. At the other
  // end -2147483648.5 rounds to -2147483648 and passes.
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  result = static_cast<int32_t>(r);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Guarded conversions.

double Int64ToFloat(int64_t value, bool allowLoss) {
  // Compares against both bounds instead of taking an absolute value, which would overflow for the
  // smallest int64_t. 2^53 is refused although a double can hold it, because 2^53 + 1 rounds to
  // the same double.
  if (!allowLoss && (value > MaxExactFloatInteger || value < -MaxExactFloatInteger))
    RaiseFmt(kIntToRealError, {value});
  return static_cast<double>(value);
}

TDateTime Int32ToDateTime(int32_t value) { return Int64ToDateTime(value); }

TDateTime Int64ToDateTime(int64_t value) {
  // Both bounds are whole numbers, so the casts are exact and the check runs in integers. After it
  // the value is far below 2^53 and converts to double without loss.
  if (value < static_cast<int64_t>(MinDateTimeValue) ||
      value > static_cast<int64_t>(MaxDateTimeValue))
    RaiseFmt(kIntToDateError, {value});
  return static_cast<double>(value);
}

bool TryFloatToBoolean(double value, bool& result) noexcept {
  if (std::isnan(value)) return false;
  // Negative zero gives false, and both infinities give true.
  result = value != 0;
  return true;
}

bool FloatToBoolean(double value) {
  bool r = false;
  if (!TryFloatToBoolean(value, r)) RaiseFmt(kRealToBoolError, {value});
  return r;
}

int32_t FloatToInt32(double value) {
  int32_t r = 0;
  if (!TryRoundToInt32(value, r)) RaiseFmt(kRealToIntError, {value});
  return r;
}

bool TryFloatToInt64(double value, int64_t& result) noexcept {
  return TryRoundToInt64(value, result);
}

int64_t FloatToInt64(double value) {
  int64_t r = 0;
  if (!TryRoundToInt64(value, r)) RaiseFmt(kRealToIntError, {value});
  return r;
}

bool TryFloatToDateTime(double value, TDateTime& result) noexcept {
  // NaN skips the range check and is stored as the null date; infinities fail it.
  if (!std::isnan(value) && !InDateRange(value)) return false;
  result = value;
  return true;
}

TDateTime FloatToDateTime(double value) {
  TDateTime r = 0;
  if (!TryFloatToDateTime(value, r)) RaiseFmt(kRealToDateError, {value});
  return r;
}

bool TryDateTimeToBoolean(TDateTime value, bool& result) noexcept {
  return TryFloatToBoolean(value, result);
}

bool DateTimeToBoolean(TDateTime value) {
  bool r = false;
  if (!TryFloatToBoolean(value, r)) RaiseFmt(kDateToBoolError, {value});
  return r;
}

// Rounds the day count instead of cutting off the time, so an afternoon counts as the next day:
// 45000.75 gives 45001. The date range is not checked here, only that of the integer type.
int32_t DateTimeToInt32(TDateTime value) {
  int32_t r = 0;
  if (!TryRoundToInt32(value, r)) RaiseFmt(kDateToIntError, {value});
  return r;
}

int64_t DateTimeToInt64(TDateTime value) {
  int64_t r = 0;
  if (!TryRoundToInt64(value, r)) RaiseFmt(kDateToIntError, {value});
  return r;
}

OwnedException CreateSetConversionError(int64_t number, int32_t numberSize, int32_t setBits) {
  return CreateErrorFmt("Failed to convert number %d of %d bits to the set of %d bits",
                        {number, numberSize * 8, setBits});
}

// The mapping is many-to-one and cannot be reversed. Bits 4 and 5 (0x30) both map to ordinal 3 and
// yield the single bit 0x08; bits 1 and 2 swap places. An empty set gives an empty set.
uint16_t ContextUsageTypesToUsageTypes(uint16_t contextUsageTypes) noexcept {
  // Usage type ordinal per context usage type ordinal: cutUnspecified, cutUseless,
  // cutExcluded, cutInfo, cutUsed, cutInput, cutOutput, cutGroup, cutValue, cutTransaction,
  // cutItem, cutDimCol, cutDimRow, cutForecast, cutWeight, cutPartition. Usage types:
  // 0 utUnspecified, 1 utExcluded, 2 utUseless, 3 utActive, 4 utPredicted, 5 utKey,
  // 6 utGroup, 7 utValue, 8 utTransaction, 9 utItem.
  static constexpr uint8_t kMap[16] = {0, 2, 1, 0, 3, 3, 4, 6, 7, 8, 9, 6, 3, 4, 7, 6};
  uint16_t result = 0;
  for (int i = 0; i < 16; ++i)
    if (contextUsageTypes & (1u << i)) result = static_cast<uint16_t>(result | (1u << kMap[i]));
  return result;
}

// ---------------------------------------------------------------------------------------
// Integer text.

int64_t TextToInt64(std::string_view text, int32_t& errorPos) noexcept {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  uint64_t value = 0;
  bool any = false;
  if (hex) {
    // Without a minus sign all 64 bits may be used, so "$FFFFFFFFFFFFFFFF" is read as -1. With
    // one, the magnitude may reach 2^63, that of the smallest int64_t.
    const uint64_t limit = negative ? (uint64_t{1} << 63) : ~uint64_t{0};
    for (; i < n; ++i) {
      const int d = detail::HexDigit(text[i]);
      // The order of tests matters: a negative d must not reach the cast, and the check against
      // limit >> 4 ensures that the shift loses no bits. The last test matters for negative
      // numbers: a value of 2^59 may take the digit 0, giving 2^63, but not 1.
      if (d < 0 || value > (limit >> 4) || (value << 4) > limit - static_cast<uint64_t>(d)) break;
      value = (value << 4) | static_cast<uint64_t>(d);
      any = true;
    }
  } else {
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    // value * 10 + d > limit, without a division per digit.
    const uint64_t tenth = limit / 10, last = limit % 10;
    for (; i < n; ++i) {
      const char c = text[i];
      if (c < '0' || c > '9') break;
      const auto d = static_cast<uint64_t>(c - '0');
      // For positive numbers tenth is 922337203685477580 and last is 7. "9223372036854775808"
      // therefore stops at its final 8 with errorPos 19 and returns 922337203685477580; after a
      // minus sign last is 8 and the same digits are accepted.
      if (value > tenth || (value == tenth && d > last)) break;
      value = value * 10 + d;
      any = true;
    }
  }
  // The flag any catches text that ends before its first digit: an empty text gives 1 and "$"
  // gives 2.
  errorPos = (i < n || !any) ? static_cast<int32_t>(i + 1) : 0;
  // Negation is done in unsigned arithmetic, where a magnitude of 2^63 wraps to itself and becomes
  // the smallest int64_t without signed overflow.
  return static_cast<int64_t>(negative ? 0 - value : value);
}

int32_t TextToInt32(std::string_view text, int32_t& errorPos) noexcept {
  const int64_t v = TextToInt64(text, errorPos);
  // A syntax error found by TextToInt64 keeps its own position. The 11 and 12 are fixed, not
  // computed from the text: they point just past "2147483648" and "-2147483649", and stay the same
  // when there are leading blanks.
  if (errorPos == 0 &&
      (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()))
    errorPos = v > 0 ? 11 : 12;
  // When errorPos is set, this may be just the low 32 bits of the value, so callers must look at
  // errorPos first.
  return static_cast<int32_t>(v);
}

int32_t StrToInt32(std::string_view text) {
  int32_t errorPos = 0;
  const int32_t v = TextToInt32(text, errorPos);
  if (errorPos != 0) throw EConvertError(Format("\"%s\" is an invalid integer", {text}));
  return v;
}

// ---------------------------------------------------------------------------------------
// Arithmetic and ordering.

int64_t MulDiv64(int64_t a, int64_t b, int64_t c) noexcept {
  // The cast must apply to a before the multiplication; otherwise the product would be formed in
  // 64 bits and could overflow. Two 64-bit factors give at most 2^126 in magnitude.
  return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

int64_t MulDivRem(int64_t a, int64_t b, int64_t c, int64_t& remainder) noexcept {
  const __int128 p = static_cast<__int128>(a) * b;
  // The remainder takes the sign of the product: for a = -7, b = 1, c = 2 it is -1 and the
  // quotient is -3, so quotient * c + remainder restores the product.
  remainder = static_cast<int64_t>(p % c);
  return static_cast<int64_t>(p / c);
}

// Unsuitable for sorting data that may hold NaN: NaN would equal both 1 and 2 while 1 is less than
// 2. CompareFloatNaN gives a consistent order.
int CompareFloat(double a, double b) noexcept {
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

int CompareFloatNaN(double a, double b) noexcept {
  const bool na = std::isnan(a);
  const bool nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  return CompareFloat(a, b);
}

// ---------------------------------------------------------------------------------------
// GUID text.

size_t GuidToText(const TGUID& guid, char* buffer, TQZGuidFormats format) noexcept {
  const bool braces = format.Contains(gfBraces);
  const char* digits = format.Contains(gfUpperCase) ? "0123456789ABCDEF" : "0123456789abcdef";
  char* p = buffer;
  // Emits exactly count digits from the highest nibble down, keeping leading zeros: 0xAB with
  // count 4 is shifted by 12, 8, 4 and 0 and gives "00ab".
  auto put = [&](uint64_t v, int count) {
    for (int s = (count - 1) * 4; s >= 0; s -= 4) *p++ = digits[(v >> s) & 0xF];
  };
  if (braces) *p++ = '{';
  put(guid.D1, 8);
  *p++ = '-';
  put(guid.D2, 4);
  *p++ = '-';
  put(guid.D3, 4);
  *p++ = '-';
  // D4 is split across two groups: its first two bytes form the fourth, the other six the last.
  put(guid.D4[0], 2);
  put(guid.D4[1], 2);
  *p++ = '-';
  for (int i = 2; i < 8; ++i) put(guid.D4[i], 2);
  if (braces) *p++ = '}';
  return static_cast<size_t>(p - buffer);
}

std::string GuidToString(const TGUID& guid, TQZGuidFormats format) {
  char buf[38];
  return std::string(buf, GuidToText(guid, buf, format));
}

// Never requests braces, so dashes are the only characters to drop: 36 minus 4 leaves 32.
std::string GuidToHex32(const TGUID& guid, bool upperCase) {
  char buf[38];
  const size_t n =
      GuidToText(guid, buf, upperCase ? TQZGuidFormats{gfUpperCase} : TQZGuidFormats{});
  std::string s;
  s.reserve(32);
  for (size_t i = 0; i < n; ++i)
    if (buf[i] != '-') s.push_back(buf[i]);
  return s;
}

std::string InterfaceIdToString(const TGUID& iid, bool useNames, TQZGuidFormats format) {
  static constexpr TGUID kIDispatch = Guid("{00020400-0000-0000-C000-000000000046}");
  if (useNames) {
    if (iid == IUnknown::IID) return "IInterface";
    if (iid == kIDispatch) return "IDispatch";
  }
  return GuidToString(iid, format);
}

// The shorter form is wrapped in braces so that one parser handles both. Any other length leaves
// ok false, and guid is written only on success.
bool TryStringToGuid(std::string_view text, TGUID& guid) noexcept {
  bool ok = false;
  TGUID g;
  if (text.size() == 38) {
    g = ParseGuid(text, ok);
  } else if (text.size() == 36) {
    char buf[38];
    buf[0] = '{';
    std::memcpy(buf + 1, text.data(), 36);
    buf[37] = '}';
    g = ParseGuid(std::string_view(buf, 38), ok);
  }
  if (ok) guid = g;
  return ok;
}

TGUID StringToGuid(std::string_view text) {
  TGUID g;
  if (!TryStringToGuid(text, g)) RaiseFmt("Failed to convert \"%s\" row to GUID", {text});
  return g;
}

// ---------------------------------------------------------------------------------------
// Text tests.

namespace {
// Explicit ranges keep the result independent of the locale and reject every byte above 127.
bool IsAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) noexcept { return IsAsciiLetter(c) || IsDigit(c) || c == '_'; }
char UpperAscii(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

// The sizes are compared first because CompareTextN reads the same number of bytes from both
// pointers.
bool SameText(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && CompareTextN(a.data(), b.data(), a.size()) == 0;
}

bool IsValidIdent(std::string_view text) noexcept {
  if (text.empty() || !(IsAsciiLetter(text[0]) || text[0] == '_')) return false;
  for (char c : text)
    if (!IsIdentChar(c)) return false;
  return true;
}

bool IsValidIdentPart(std::string_view text, int32_t index, int32_t count) noexcept {
  if (count <= 0 || index < 1 || static_cast<size_t>(index) > text.size()) return false;
  const size_t first = static_cast<size_t>(index) - 1;
  const size_t last = std::min(text.size(), first + static_cast<size_t>(count));
  for (size_t i = first; i < last; ++i) {
    if (!IsIdentChar(text[i])) return false;
    // Tests the position in the whole text, not in the part: in "a1b" the part at index 2 may
    // start with the digit, but "1ab" fails at index 1.
    if (i == 0 && IsDigit(text[i])) return false;
  }
  return true;
}

bool CharsIn2(const char* buffer, size_t count, char c1, char c2) noexcept {
  for (size_t i = 0; i < count; ++i)
    if (buffer[i] == c1 || buffer[i] == c2) return true;
  return false;
}

bool CharsIn3(const char* buffer, size_t count, char c1, char c2, char c3) noexcept {
  for (size_t i = 0; i < count; ++i)
    if (buffer[i] == c1 || buffer[i] == c2 || buffer[i] == c3) return true;
  return false;
}

bool SameBytes(const void* a, size_t lengthA, const void* b, size_t lengthB) noexcept {
  // Two empty blocks are equal without calling memcmp, so their pointers may be null.
  return lengthA == lengthB && (lengthA == 0 || std::memcmp(a, b, lengthA) == 0);
}

int CompareTextN(const char* a, const char* b, size_t length) noexcept {
  for (size_t i = 0; i < length; ++i) {
    // The unsigned cast makes bytes above 127 sort after ASCII even where char is signed. Folding
    // to upper case also affects order: "a" counts as 0x41 and sorts before "_" (0x5F).
    const auto ca = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto cb = static_cast<unsigned char>(UpperAscii(b[i]));
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
  }
  return 0;
}

bool StartsText(std::string_view prefix, std::string_view text) noexcept {
  return !prefix.empty() && text.size() >= prefix.size() &&
         SameText(text.substr(0, prefix.size()), prefix);
}

// The size test must precede the subtraction, which would otherwise wrap around and make substr
// throw inside a noexcept function.
bool EndsText(std::string_view suffix, std::string_view text) noexcept {
  return !suffix.empty() && text.size() >= suffix.size() &&
         SameText(text.substr(text.size() - suffix.size()), suffix);
}

bool StartsStr(std::string_view prefix, std::string_view text) noexcept {
  return !prefix.empty() && text.starts_with(prefix);
}

bool EndsStr(std::string_view suffix, std::string_view text) noexcept {
  return !suffix.empty() && text.ends_with(suffix);
}

std::string LeftStr(std::string_view text, int32_t count) {
  // Negative counts must be caught before the cast, which would turn them into huge sizes and
  // return the whole text.
  if (count <= 0) return {};
  return std::string(text.substr(0, static_cast<size_t>(count)));
}

std::string RightStr(std::string_view text, int32_t count) {
  if (count <= 0) return {};
  const size_t n = std::min(text.size(), static_cast<size_t>(count));
  return std::string(text.substr(text.size() - n));
}

std::string CopyFrom(std::string_view text, int32_t index) {
  if (index <= 1) return std::string(text);
  const auto first = static_cast<size_t>(index) - 1;
  // The bound is checked here because substr throws when the start lies beyond the end.
  return first >= text.size() ? std::string() : std::string(text.substr(first));
}

std::string CopyRange(std::string_view text, int32_t index, int32_t count) {
  // A low index moves to 1 without shortening count: index -1 with count 3 on "abcdef" gives
  // "abc".
  if (index < 1) index = 1;
  if (count <= 0) return {};
  const auto first = static_cast<size_t>(index) - 1;
  if (first >= text.size()) return {};
  return std::string(text.substr(first, static_cast<size_t>(count)));
}

// ---------------------------------------------------------------------------------------
// Per-thread finalisation procedures. The block is a thread-local object whose destructor
// runs as the thread ends, on every way a thread is started (and for the main thread at
// process exit).

namespace {
struct TThreadFinalizationBlock {
  // Slots 0 to Count - 1 are in use, in order of registration.
  TThreadFinalizationProc Procs[MaxThreadFinalizationProcs] = {};
  int32_t Count = 0;
  // Tells UnregisterThreadFinalization that the destructor is walking the slots, so they must not
  // be moved.
  bool Running = false;

  ~TThreadFinalizationBlock() {
    Running = true;
    for (int32_t i = Count - 1; i >= 0; --i) {
      // Reads the slot anew on each pass, so a procedure that has been unregistered by one called
      // earlier is skipped.
      if (TThreadFinalizationProc proc = Procs[i]) {
        try {
          proc(0);
        } catch (...) {
          // A failing procedure must not keep the others from running.
        }
      }
    }
  }
};

// The block is built on a thread's first call here. Thread-local objects with destructors that are
// built later in that thread are destroyed before it, so finalisation procedures must not use
// them.
TThreadFinalizationBlock& ThreadBlock() noexcept {
  thread_local TThreadFinalizationBlock block;
  return block;
}
}  // namespace

// Acts on the calling thread only. Duplicates are not filtered: a procedure registered twice takes
// both slots and runs twice.
void RegisterThreadFinalization(TThreadFinalizationProc proc) {
  TThreadFinalizationBlock& b = ThreadBlock();
  if (b.Count >= MaxThreadFinalizationProcs)
    RaiseFmt("Failed to register more than %d procedures of finalization for a stream",
             {MaxThreadFinalizationProcs});
  b.Procs[b.Count++] = proc;
}

bool UnregisterThreadFinalization(TThreadFinalizationProc proc) noexcept {
  TThreadFinalizationBlock& b = ThreadBlock();
  for (int32_t i = b.Count - 1; i >= 0; --i) {
    if (b.Procs[i] != proc) continue;
    if (b.Running) {
      // Shifting here could repeat a call: if the procedure in slot 1 removed the one in slot 0,
      // it would move down into slot 0 itself and be run again.
      b.Procs[i] = nullptr;
    } else {
      // Closes the gap so that the remaining procedures keep their order and the freed slot can be
      // used again.
      for (int32_t j = i; j + 1 < b.Count; ++j) b.Procs[j] = b.Procs[j + 1];
      b.Procs[--b.Count] = nullptr;
    }
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------
// Floating-point exceptions.

uint32_t SetSSEExceptionMask(uint32_t values, uint32_t mask) noexcept {
  // Drops bits beyond the six exceptions, which would otherwise reach other fields of the register
  // once shifted.
  mask &= fpeAll;
#ifdef QZ_HAVE_MXCSR
  constexpr int kShift = 7;  // the mask bits of MXCSR are bits 7..12
  const uint32_t csr = _mm_getcsr();
  const uint32_t previous = (csr >> kShift) & mask;
  // Replaces only the selected bits and keeps the rest, including rounding mode and status flags.
  // With values 0 and mask 4, bit 9 is cleared, which unmasks division by zero.
  const uint32_t updated = (csr & ~(mask << kShift)) | ((values & mask) << kShift);
  if (updated != csr) _mm_setcsr(updated);
  return previous;
#else
  (void)values;
  return mask;  // exceptions stay masked, the platform default
#endif
}

void RegisterSystemUtils() noexcept { SetSSEExceptionMask(fpeAll, fpeAll); }

}  // namespace qz
