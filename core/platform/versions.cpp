/*
 * Parses semantic versions and version masks, compares versions and tests whether a version
 * satisfies a mask. Each mask, whether exact, star, caret or tilde, is reduced to a lower and an
 * upper bound with inclusive flags, so matching needs just two comparisons and one rule for
 * pre-releases. The inner parsers raise an error for the detail that is wrong, and the public
 * parsers wrap it in one that quotes the whole text. Nothing is cached: the functions that take
 * text parse it again on each call.
 */
#include "core/platform/versions.h"

#include <algorithm>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/text/number_text.h"

namespace qz {

namespace {

constexpr std::string_view kVersionFormat =
    "Version must have the following format: Major.Minor.Patch[-Pre-releaseVersion][+Built "
    "Metadata]";
constexpr std::string_view kStarFormat =
    "Version mask must have the following format: [Major.[Minor.]]*";
constexpr std::string_view kCaretFormat =
    "Version mask must have the following format: ^Major[.Minor[.Patch[-Pre-releaseVersion]]]";
constexpr std::string_view kTildeFormat =
    "Version mask must have the following format: ~Major[.Minor[.Patch[-Pre-releaseVersion]]]";
constexpr std::string_view kPreReleasePart = "prerelease version";
constexpr std::string_view kBuildPart = "built metadata";

// Returns at least one part, even for an empty text, so callers may use back() directly. Empty
// parts are kept: "1..2" gives "1", "" and "2", which lets the later checks refuse them. The parts
// are views into s and must not outlive it.
std::vector<std::string_view> SplitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// An empty text is not a number, so a missing element such as the one in "1..2" is refused.
bool AllDigits(std::string_view s) noexcept {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// One number element. Only decimal digits (with a sign for the negative check) are numbers:
// hexadecimal forms and blanks, which the general integer reader would take, are refused with
// its conversion error.
int32_t ConvertNumber(std::string_view element) {
  const std::string_view digits =
      !element.empty() && element[0] == '-' ? element.substr(1) : element;
  int32_t value = 0;
  // This also catches numbers that are all digits but too large for 32 bits, because the reader
  // then returns false.
  if (!AllDigits(digits) || !TryStrToInt(element, value))
    CreateConvertError("\"%s\" is an invalid integer", {element}, ExceptClassOf<EConvertError>)
        ->Raise();
  // Only star masks get here with a sign, as in "-1.*". The other parsers cut the text at the
  // first '-' and treat the rest as a pre-release.
  if (value < 0) CreateErrorFmt("\"%s\" version number element is negative", {element})->Raise();
  if (element.size() > 1 && element[0] == '0')
    CreateErrorFmt("\"%s\" version number element contains leading zero", {element})->Raise();
  return value;
}

bool IsIdentifierChar(char c) noexcept {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The whole UTF-8 sequence that starts at pos (one byte when it is malformed).
std::string_view CharAt(std::string_view s, size_t pos) noexcept {
  // The byte must be unsigned: where char is signed, a lead byte such as 0xC3 would be negative
  // and fall below every limit. The whole sequence is needed so that an error message shows é and
  // not half of it.
  const auto lead = static_cast<unsigned char>(s[pos]);
  size_t n = 1;
  if (lead >= 0xF0)
    n = 4;
  else if (lead >= 0xE0)
    n = 3;
  else if (lead >= 0xC0)
    n = 2;
  if (pos + n > s.size()) n = 1;
  return s.substr(pos, n);
}

// Empty identifiers are looked for in the whole part before any character is checked, so "a$..b"
// reports the empty one.
void CheckPart(std::string_view part, std::string_view partName, bool preRelease) {
  if (part.empty()) CreateErrorFmt("\"%s\" part is an empty string", {partName})->Raise();
  const std::vector<std::string_view> ids = SplitDots(part);
  for (std::string_view id : ids)
    if (id.empty())
      CreateErrorFmt("\"%s\" part contains an empty identifier: \"%s\"", {partName, part})->Raise();
  for (std::string_view id : ids)
    for (size_t i = 0; i < id.size(); ++i)
      if (!IsIdentifierChar(id[i]))
        CreateErrorFmt("\"%s\" identifier contains invalid character: %s", {id, CharAt(id, i)})
            ->Raise();
  // The rule on leading zeros holds for numeric pre-release identifiers only: "1.0.0-01" is
  // refused, while "1.0.0+01", "1.0.0-0" and "1.0.0-01a" pass.
  if (!preRelease) return;
  for (std::string_view id : ids)
    if (AllDigits(id) && id.size() > 1 && id[0] == '0')
      CreateErrorFmt("\"%s\" version number element contains leading zero", {part})->Raise();
}

TQZSemanticVersion ParseVersionInner(std::string_view text) {
  TQZSemanticVersion v;
  std::string_view rest = text;
  bool hasBuild = false, hasPre = false;
  // The '+' must be cut off before looking for '-', because build metadata may contain hyphens:
  // "1.2.3+a-b" has no pre-release. The two flags tell "1.2.3-", which is an error, from "1.2.3",
  // since the stored text is empty in both.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    hasBuild = true;
    v.Build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (const size_t minus = rest.find('-'); minus != std::string_view::npos) {
    hasPre = true;
    v.PreRelease = std::string(rest.substr(minus + 1));
    rest = rest.substr(0, minus);
  }
  const std::vector<std::string_view> nums = SplitDots(rest);
  if (nums.size() != 3) CreateError(kVersionFormat)->Raise();
  v.Major = ConvertNumber(nums[0]);
  v.Minor = ConvertNumber(nums[1]);
  v.Patch = ConvertNumber(nums[2]);
  if (hasPre) CheckPart(v.PreRelease, kPreReleasePart, true);
  if (hasBuild) CheckPart(v.Build, kBuildPart, false);
  return v;
}

[[noreturn]] void RaiseWrapped(std::string_view fmt, std::string_view text, const Exception& e) {
  // The caught exception is only borrowed here, so a clone is handed over as the inner error.
  CreateSenderInnerErrorFmt(nullptr, fmt, {text}, ExceptionPtr(e.Clone()))->Raise();
}

// The bound just above numbers[0..given) with the last given number raised by one; the
// numbers after it are 0. A number at its maximum carries into the one before it; when even
// Major cannot be raised the bound is the greatest version, inclusive.
void SetNextBound(TQZVersionMask& m, int32_t major, int32_t minor, int32_t patch, int given) {
  // With 1, 2 and given 2 the bound is 1.3.0, exclusive. With 1 and the maximum, the second number
  // becomes 0 and the carry gives 2.0.0.
  int32_t n[3] = {major, minor, patch};
  for (int i = given; i < 3; ++i) n[i] = 0;
  int i = given - 1;
  while (i >= 0 && n[i] == kVersionNumberMax) n[i--] = 0;
  m.Upper = {};
  if (i < 0) {
    m.Upper = {kVersionNumberMax, kVersionNumberMax, kVersionNumberMax, {}};
    m.UpperInclusive = true;
    return;
  }
  ++n[i];
  m.Upper = {n[0], n[1], n[2], {}};
  m.UpperInclusive = false;
}

TQZVersionMask ParseStarMask(std::string_view text) {
  const std::vector<std::string_view> parts = SplitDots(text);
  // The star must be the last part. "1.2.*" has two numbers and becomes 1.2.0 inclusive up to
  // 1.3.0 exclusive.
  if (parts.size() > 3 || parts.back() != "*") CreateError(kStarFormat)->Raise();
  TQZVersionMask m;
  const int given = static_cast<int>(parts.size()) - 1;
  int32_t n[3] = {0, 0, 0};
  for (int i = 0; i < given; ++i) n[i] = ConvertNumber(parts[static_cast<size_t>(i)]);
  m.Lower = {n[0], n[1], n[2], {}};
  m.LowerInclusive = true;
  if (given == 0) {
    m.Upper = {kVersionNumberMax, 0, 0, {}};
    m.UpperInclusive = true;
  } else {
    SetNextBound(m, n[0], n[1], n[2], given);
  }
  return m;
}

// "^..." or "~...": the lower bound; returns how many numbers were given.
int ParsePrefixedMask(std::string_view text, char sigil, std::string_view format,
                      TQZVersionMask& m) {
  if (text.empty() || text[0] != sigil) CreateError(format)->Raise();
  std::string_view body = text.substr(1);
  bool hasPre = false;
  std::string_view pre;
  if (const size_t minus = body.find('-'); minus != std::string_view::npos) {
    hasPre = true;
    pre = body.substr(minus + 1);
    body = body.substr(0, minus);
  }
  const std::vector<std::string_view> parts = SplitDots(body);
  // A pre-release needs all three numbers, so "^1.2-beta" is refused. Build metadata is not split
  // off in these masks, and its '+' fails as an invalid number or identifier character.
  if (parts.size() > 3 || (hasPre && parts.size() != 3)) CreateError(format)->Raise();
  int32_t n[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) n[i] = ConvertNumber(parts[i]);
  if (hasPre) CheckPart(pre, kPreReleasePart, true);
  m.Lower = {n[0], n[1], n[2], std::string(pre)};
  m.LowerInclusive = true;
  return static_cast<int>(parts.size());
}

TQZVersionMask ParseCaretMask(std::string_view text) {
  TQZVersionMask m;
  const int given = ParsePrefixedMask(text, '^', kCaretFormat, m);
  const TQZVersionBound& lo = m.Lower;
  // Raises the first given number that is not zero, or the last given one when all are zero:
  // "^1.2.3" ends below 2.0.0, "^0.2.3" below 0.3.0, "^0.0.3" below 0.0.4 and "^0.0" below 0.1.0.
  if (given == 1 || lo.Major != 0)
    SetNextBound(m, lo.Major, 0, 0, 1);
  else if (given == 2 || lo.Minor != 0)
    SetNextBound(m, 0, lo.Minor, 0, 2);
  else
    SetNextBound(m, 0, 0, lo.Patch, 3);
  return m;
}

TQZVersionMask ParseTildeMask(std::string_view text) {
  TQZVersionMask m;
  const int given = ParsePrefixedMask(text, '~', kTildeFormat, m);
  // Raises Minor when it was given, otherwise Major: "~1.2.3" ends below 1.3.0 and "~1" below
  // 2.0.0.
  if (given == 1)
    SetNextBound(m, m.Lower.Major, 0, 0, 1);
  else
    SetNextBound(m, m.Lower.Major, m.Lower.Minor, 0, 2);
  return m;
}

// Numeric identifiers compare as numbers of any length (no leading zeros in a valid part).
int CompareNumericIds(std::string_view a, std::string_view b) noexcept {
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // Without leading zeros the longer number is the greater one, and at equal length byte order is
  // numeric order. No conversion takes place, so nothing can overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int ComparePreRelease(std::string_view a, std::string_view b) {
  // An empty pre-release means a finished version, which ranks above its pre-releases: 1.0.0 is
  // greater than 1.0.0-rc.
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;
  }
  const std::vector<std::string_view> x = SplitDots(a), y = SplitDots(b);
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    const bool nx = AllDigits(x[i]), ny = AllDigits(y[i]);
    int c;
    if (nx && ny) {
      c = CompareNumericIds(x[i], y[i]);
    } else if (nx != ny) {
      // A numeric identifier ranks below one with letters, so "1" comes before "alpha".
      c = nx ? -1 : 1;
    } else {
      const int r = x[i].compare(y[i]);
      c = r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (c != 0) return c;
  }
  if (x.size() == y.size()) return 0;
  // When all shared identifiers are equal, the longer list is greater: "alpha" comes before
  // "alpha.1".
  return x.size() < y.size() ? -1 : 1;
}

int CompareNumber(int32_t a, int32_t b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }

// Build metadata is dropped, so versions that differ only there compare as equal.
TQZVersionBound BoundOf(const TQZSemanticVersion& v) {
  return {v.Major, v.Minor, v.Patch, v.PreRelease};
}

}  // namespace

TQZSemanticVersion ParseVersion(std::string_view text) {
  try {
    return ParseVersionInner(text);
  } catch (const Exception& e) {
    RaiseWrapped("\"%s\" is not a valid version number", text, e);
  }
}

void ValidateVersion(std::string_view text) { (void)ParseVersion(text); }

TQZVersionMask ParseVersionMask(std::string_view text) {
  if (text.find('*') == std::string_view::npos && text.find('^') == std::string_view::npos &&
      text.find('~') == std::string_view::npos) {
    // A text without a mask sign is an exact version, stored as two equal inclusive bounds. It is
    // parsed outside the try block, so its error keeps the wording for versions and is not wrapped
    // twice.
    const TQZSemanticVersion v = ParseVersion(text);
    return {BoundOf(v), true, BoundOf(v), true};
  }
  try {
    if (text.find('*') != std::string_view::npos) return ParseStarMask(text);
    if (text.find('^') != std::string_view::npos) return ParseCaretMask(text);
    return ParseTildeMask(text);
  } catch (const Exception& e) {
    RaiseWrapped("\"%s\" is not a valid version mask", text, e);
  }
}

void ValidateVersionMask(std::string_view text) { (void)ParseVersionMask(text); }

int CompareVersionWithBound(const TQZSemanticVersion& v, const TQZVersionBound& b,
                            bool& sameCorePreRelease) {
  // The flag becomes true only when all three numbers are equal and the bound has a pre-release.
  // It is cleared first because the early returns leave it as it is.
  sameCorePreRelease = false;
  if (int c = CompareNumber(v.Major, b.Major)) return c;
  if (int c = CompareNumber(v.Minor, b.Minor)) return c;
  if (int c = CompareNumber(v.Patch, b.Patch)) return c;
  sameCorePreRelease = !b.PreRelease.empty();
  return ComparePreRelease(v.PreRelease, b.PreRelease);
}

int CompareVersions(std::string_view a, std::string_view b) {
  const TQZSemanticVersion va = ParseVersion(a);
  const TQZSemanticVersion vb = ParseVersion(b);
  bool same = false;
  return CompareVersionWithBound(va, BoundOf(vb), same);
}

bool IsNewerVersion(std::string_view a, std::string_view b, bool strictPreRelease) {
  const TQZSemanticVersion va = ParseVersion(a);
  const TQZSemanticVersion vb = ParseVersion(b);
  bool same = false;
  if (CompareVersionWithBound(va, BoundOf(vb), same) <= 0) return false;
  // In strict mode a pre-release counts as newer only than a pre-release of the same three
  // numbers: 1.2.0-beta.2 is newer than 1.2.0-beta.1, but 1.3.0-beta is not newer than 1.2.0.
  return !(strictPreRelease && !va.PreRelease.empty() && !same);
}

bool VersionMatchesMask(std::string_view version, std::string_view mask) {
  const TQZSemanticVersion v = ParseVersion(version);
  const TQZVersionMask m = ParseVersionMask(mask);
  bool sameLower = false, sameUpper = false;
  const int lo = CompareVersionWithBound(v, m.Lower, sameLower);
  if (lo < 0 || (lo == 0 && !m.LowerInclusive)) return false;
  const int up = CompareVersionWithBound(v, m.Upper, sameUpper);
  if (up > 0 || (up == 0 && !m.UpperInclusive)) return false;
  // A pre-release within the bounds matches only if a bound names a pre-release of the same three
  // numbers. "^1.2.3-alpha" accepts 1.2.3-beta but not 1.3.0-beta. The rule also keeps 2.0.0-beta
  // out of "^1.2.3", although it sorts below the upper bound 2.0.0.
  return v.PreRelease.empty() || sameLower || sameUpper;
}

}  // namespace qz
