/*
 * Takes URI text apart, resolves and normalises the parts, and writes them back as text. SplitURI
 * and SplitAuthority do the cutting, ResolveReference fills what a reference lacks from its base
 * by way of MergePaths and RemoveDotSegments, and NormalizeURIEx chains resolution, host
 * conversion, port removal and encoding in that order. ShownURI and MatchURIPattern scan the text
 * themselves instead of calling SplitURI. They cut at the first "?" where SplitURI cuts at the
 * last, so their parts can differ for the same address. No routine here keeps state between calls.
 */
#include "xml/uri.h"

#include <algorithm>
#include <vector>

#include "core/errors/except_utils.h"

namespace qz {

namespace {

constexpr size_t npos = std::string_view::npos;

bool IsSchemeChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The -1 for a character that is no hexadecimal digit is what lets PercentDecode copy a malformed
// escape as it stands.
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

[[noreturn]] void RaiseInvalidUTF8() { CreateError(SInvalidPercentEncodedUTF8)->Raise(); }

// Follows the escaped bytes of a UTF-8 sequence.
class TUTF8Check {
 public:
  // With nothing pending the byte must begin a sequence, otherwise it must continue the open one.
  // For E2 82 AC, Lead sets fPending to 2, then 82 and AC each fall within 80..BF and bring it to
  // 0.
  void Escaped(uint8_t b) {
    if (fPending == 0) {
      Lead(b);
      return;
    }
    if (b < fLow || b > fHigh) RaiseInvalidUTF8();
    // A narrowed range applies to the second byte of a sequence only, so the full continuation
    // range returns here. In E0 A0 80 the A0 is tested against A0..BF, but the 80 against 80..BF.
    fLow = 0x80;
    fHigh = 0xBF;
    --fPending;
  }
  // A character written as it is: inside an open sequence it cannot continue it.
  void Literal() const {
    if (fPending != 0) RaiseInvalidUTF8();
  }
  // Text that stops while continuation bytes are still owed fails just as a literal character
  // there would.
  void End() const { Literal(); }

 private:
  // Sets how many continuation bytes must follow and which values the first of them may take. An
  // ASCII byte leaves fPending at 0, so it is complete by itself.
  void Lead(uint8_t b) {
    fLow = 0x80;
    fHigh = 0xBF;
    if (b < 0x80) return;
    if (b < 0xC2 || b > 0xF4) RaiseInvalidUTF8();  // continuation, overlong or above U+10FFFF
    if (b < 0xE0) {
      fPending = 1;
    } else if (b < 0xF0) {
      fPending = 2;
      if (b == 0xE0) fLow = 0xA0;   // overlong
      if (b == 0xED) fHigh = 0x9F;  // surrogates
    } else {
      fPending = 3;
      if (b == 0xF0) fLow = 0x90;   // overlong
      if (b == 0xF4) fHigh = 0x8F;  // above U+10FFFF
    }
  }

  // Continuation bytes still owed, 0 to 3; fLow and fHigh bound the next one and matter only while
  // this is above 0.
  int fPending = 0;
  uint8_t fLow = 0x80;
  uint8_t fHigh = 0xBF;
};

bool AllIn(std::string_view text, const TURICharSet& set) noexcept {
  for (char c : text)
    if (!set.Contains(static_cast<uint8_t>(c))) return false;
  return true;
}

void LowerAscii(std::string& text) noexcept {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

}  // namespace

TURIParts SplitURI(std::string_view uri) {
  TURIParts parts;
  std::string_view rest = uri;
  // A character that cannot stand in a scheme ends the search, so "/a:b" has none. Nothing tells a
  // host from a scheme: "localhost:80/x" gives the scheme "localhost" and the path "80/x".
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == ':') {
      parts.Scheme = rest.substr(0, i);
      rest.remove_prefix(i + 1);
      break;
    }
    if (!IsSchemeChar(rest[i])) break;
  }
  // The fragment goes before the query is looked for, so that a "?" inside it stays there: "a#b?c"
  // has the fragment "b?c" and no query.
  if (size_t p = rest.rfind('#'); p != npos) {
    parts.Fragment = rest.substr(p + 1);
    rest = rest.substr(0, p);
  }
  if (size_t p = rest.rfind('?'); p != npos) {
    parts.Query = rest.substr(p + 1);
    rest = rest.substr(0, p);
  }
  // Fragment and query must be off by now, or a slash in them would end the authority: "//h?a=/b"
  // gives "h", not "h?a=".
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    parts.Authority = rest.substr(0, slash);
    rest = slash == npos ? std::string_view() : rest.substr(slash);
  }
  parts.Path = rest;
  return parts;
}

std::string ComposeURI(std::string_view scheme, std::string_view authority, std::string_view path,
                       std::string_view query, std::string_view fragment) {
  std::string uri;
  // The 6 covers the delimiters at their most: ":", "//", the "/" for an empty path, "?" and "#".
  uri.reserve(scheme.size() + authority.size() + path.size() + query.size() + fragment.size() + 6);
  if (!scheme.empty()) uri.append(scheme).append(":");
  if (!authority.empty()) uri.append("//").append(authority);
  uri.append(path.empty() ? std::string_view("/") : path);
  if (!query.empty()) uri.append("?").append(query);
  if (!fragment.empty()) uri.append("#").append(fragment);
  return uri;
}

void SplitAuthority(std::string_view authority, std::string& userName, std::string& password,
                    std::string& host, std::string& port) {
  userName.clear();
  password.clear();
  port.clear();
  std::string_view rest = authority;
  // Searching for both characters at once shows whether the last ":" lies after the last "@". In
  // "u:12@h" the "@" comes last, so 12 stays part of the password; in "[::1]:80" the port is 80,
  // while in "[::1]" the "1]" is not all digits and the host stays whole.
  const size_t last = rest.find_last_of(":@");
  if (last != npos && rest[last] == ':' && last + 1 < rest.size()) {
    bool digits = true;
    for (size_t i = last + 1; i < rest.size() && digits; ++i) digits = IsDigit(rest[i]);
    if (digits) {
      port = rest.substr(last + 1);
      rest = rest.substr(0, last);
    }
  }
  if (const size_t at = rest.find('@'); at != npos) {
    const std::string_view user = rest.substr(0, at);
    const size_t colon = user.find(':');
    // Without a colon substr(0, npos) takes the whole user text, and the password stays empty from
    // the clear above.
    userName = user.substr(0, colon);
    if (colon != npos) password = user.substr(colon + 1);
    host = rest.substr(at + 1);
  } else {
    host = rest;
  }
}

std::string ComposeAuthority(std::string_view userName, std::string_view password,
                             std::string_view host, std::string_view port) {
  std::string authority;
  if (!userName.empty()) {
    authority.append(userName);
    if (!password.empty()) authority.append(":").append(password);
    authority.append("@");
  }
  authority.append(host);
  if (!port.empty()) authority.append(":").append(port);
  return authority;
}

TURIPartsEx ParseURIEx(std::string_view uri) {
  TURIParts p = SplitURI(uri);
  TURIPartsEx parts;
  parts.Scheme = std::move(p.Scheme);
  SplitAuthority(p.Authority, parts.UserName, parts.Password, parts.Host, parts.Port);
  parts.Path = std::move(p.Path);
  parts.Query = std::move(p.Query);
  parts.Fragment = std::move(p.Fragment);
  return parts;
}

std::string ComposeURIEx(const TURIPartsEx& parts) {
  return ComposeURI(parts.Scheme,
                    ComposeAuthority(parts.UserName, parts.Password, parts.Host, parts.Port),
                    parts.Path, parts.Query, parts.Fragment);
}

// The mask has a fixed length whatever it replaces: "a=12&b&c=" becomes "a=********&********&c=".
std::string MaskQueryValues(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const size_t eq = part.find('=');
    if (eq != npos) {
      out.append(part.substr(0, eq + 1));
      // The test keeps "c=" as it is, so an empty value remains recognisable as empty.
      if (eq + 1 < part.size()) out.append("********");
    } else if (!part.empty()) {
      out.append("********");
    }
    if (amp == npos) break;
    out.push_back('&');
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string ShownURI(std::string_view uri) {
  // The authority follows "scheme://" (or a leading "//") up to the path, query or fragment.
  size_t start = npos;
  const size_t first = uri.find_first_of(":/?#");
  if (first != npos && uri[first] == ':' && uri.substr(first + 1, 2) == "//")
    start = first + 3;
  else if (uri.starts_with("//"))
    start = 2;
  std::string out;
  size_t rest = 0;
  if (start != npos) {
    const size_t end = std::min(uri.find_first_of("/?#", start), uri.size());
    const std::string_view authority = uri.substr(start, end - start);
    const size_t at = authority.rfind('@');
    const size_t colon = at == npos ? npos : authority.substr(0, at).find(':');
    out.append(uri.substr(0, start));
    if (colon != npos && colon + 1 < at)
      out.append(authority.substr(0, colon + 1)).append("***").append(authority.substr(at));
    else
      out.append(authority);
    rest = end;
  }
  const size_t hash = uri.find('#', rest);
  size_t question = uri.find('?', rest);
  // A "?" behind the "#" belongs to the fragment and is masked with it.
  if (question > hash) question = npos;
  const size_t pathEnd = question != npos ? question : std::min(hash, uri.size());
  out.append(uri.substr(rest, pathEnd - rest));
  if (question != npos)
    out.append("?").append(MaskQueryValues(
        uri.substr(question + 1, (hash == npos ? uri.size() : hash) - question - 1)));
  if (hash != npos) out.append("#").append(MaskQueryValues(uri.substr(hash + 1)));
  return out;
}

// Keeps a stack of segments that are views into path and joins them only at the end, so a caller
// may assign the result to the string it passed. Empty segments count as segments: "/a//b" is
// unchanged.
std::string RemoveDotSegments(std::string_view path) {
  const size_t first = path.find('/');
  if (first == npos) return std::string(path);
  // The segments after the first "/"; a "." or ".." at the end leaves the slash before it, so
  // the list is never empty.
  std::vector<std::string_view> kept;
  std::string_view rest = path.substr(first + 1);
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == npos;
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
      // The empty segment becomes the closing slash: "/a/b/.." leaves "a" and "", which gives
      // "/a/".
      if (last) kept.emplace_back();
    } else if (segment == ".") {
      if (last) kept.emplace_back();
    } else {
      kept.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string result(path.substr(0, first));
  for (const std::string_view segment : kept) result.append("/").append(segment);
  return result;
}

// The last segment of the base is replaced: "/a/b" and "c" give "/a/c".
std::string MergePaths(std::string_view basePath, std::string_view path) {
  const size_t slash = basePath.rfind('/');
  std::string merged(slash == npos ? std::string_view("/") : basePath.substr(0, slash + 1));
  merged.append(path);
  return merged;
}

void ResolveReference(std::string_view baseURI, std::string& scheme, std::string& authority,
                      std::string& path, std::string& query) {
  // A reference with its own scheme is absolute, so the base is not even parsed.
  if (!scheme.empty()) {
    path = RemoveDotSegments(path);
    return;
  }
  TURIParts base = SplitURI(baseURI);
  if (!authority.empty()) {
    path = RemoveDotSegments(path);
  } else {
    if (!path.empty()) {
      if (path[0] != '/') path = MergePaths(base.Path, path);
      path = RemoveDotSegments(path);
    } else {
      // An empty reference path means the base document itself, so its path is taken without
      // removing dot segments, and its query too unless the reference brings one.
      path = std::move(base.Path);
      if (query.empty()) query = std::move(base.Query);
    }
    authority = std::move(base.Authority);
  }
  // The scheme is the one part taken from the base in every case that gets this far.
  scheme = std::move(base.Scheme);
}

void ResolveReference(std::string_view baseURI, TURIPartsEx& parts) {
  // ComposeAuthority drops a password that has no user name, so such a password is gone after this
  // call.
  std::string authority = ComposeAuthority(parts.UserName, parts.Password, parts.Host, parts.Port);
  ResolveReference(baseURI, parts.Scheme, authority, parts.Path, parts.Query);
  SplitAuthority(authority, parts.UserName, parts.Password, parts.Host, parts.Port);
}

std::string ResolveURI(std::string_view baseURI, std::string_view relativeURI) {
  TURIParts ref = SplitURI(relativeURI);
  ResolveReference(baseURI, ref.Scheme, ref.Authority, ref.Path, ref.Query);
  return ComposeURI(ref);
}

std::string PercentEncode(std::string_view text, const TURICharSet& allowed) {
  if (AllIn(text, allowed)) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // char may be signed, so the byte is made unsigned before it is shifted and used as an index:
    // C3 gives 12 and 3, written "%C3".
    const auto c = static_cast<uint8_t>(ch);
    if (allowed.Contains(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A second run changes nothing, because "%" is in all of these sets. For the same reason a literal
// "%" is not escaped here.
void EncodeURIPartsEx(TURIPartsEx& parts) {
  parts.UserName = PercentEncode(parts.UserName, kURIUserNameChars);
  parts.Password = PercentEncode(parts.Password, kURIUserNameChars);
  parts.Path = PercentEncode(parts.Path, kURIPathChars);
  parts.Query = PercentEncode(parts.Query, kURIQueryChars);
  parts.Fragment = PercentEncode(parts.Fragment, kURIFragmentChars);
}

// Must be applied once per value: a second run would turn the "%" of "%20" into "%25".
std::string EncodeQueryValue(std::string_view text) {
  return PercentEncode(text, kURIUnreservedChars);
}

std::string PercentDecode(std::string_view text, bool validate) {
  if (text.find('%') == npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  TUTF8Check check;
  for (size_t i = 0; i < text.size(); ++i) {
    int high = -1, low = -1;
    // Both digits must lie within the text and be valid before anything is consumed; otherwise the
    // "%" is copied alone and the scan goes on behind it. The output is not scanned again, so
    // "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && (high = HexValue(text[i + 1])) >= 0 &&
        (low = HexValue(text[i + 2])) >= 0) {
      const auto b = static_cast<uint8_t>(high * 16 + low);
      if (validate) check.Escaped(b);
      out.push_back(static_cast<char>(b));
      i += 2;
    } else {
      if (validate) check.Literal();
      out.push_back(text[i]);
    }
  }
  if (validate) check.End();
  return out;
}

void NormalizeURIEx(TURIPartsEx& parts, std::string_view baseURI,
                    std::span<const TURIDefaultPort> defaultPorts, bool encode) {
  if (!parts.Scheme.empty())
    parts.Path = RemoveDotSegments(parts.Path);
  else
    ResolveReference(baseURI, parts);
  // Comes before the port comparison, which is exact: "HTTP" with port 80 matches the "http" entry
  // only once lower-cased.
  LowerAscii(parts.Scheme);
  // Either call may raise, and by then the path and scheme in parts have already been changed.
  parts.Host = IDNAToASCII(PercentDecode(parts.Host, true));
  for (const TURIDefaultPort& d : defaultPorts) {
    if (d.Scheme == parts.Scheme && d.Port == parts.Port) {
      parts.Port.clear();
      break;
    }
  }
  if (encode) EncodeURIPartsEx(parts);
}

// ---------------------------------------------------------------------------------------
// The location pattern

namespace {

bool IsOneOf(char c, std::string_view set) noexcept { return set.find(c) != npos; }

// The end of the longest run from pos of characters not in stop.
size_t RunEnd(std::string_view s, size_t pos, std::string_view stop) noexcept {
  while (pos < s.size() && !IsOneOf(s[pos], stop)) ++pos;
  return pos;
}

bool IsLineBreak(char c) noexcept { return c == '\n' || c == '\r'; }

// Path, query and fragment from pos up to the end; false when they do not cover the rest.
bool SplitTail(std::string_view s, size_t pos, TQZURIPatternParts& parts) noexcept {
  // An earlier reading that failed may have filled these, so each new attempt starts with both
  // empty.
  parts.Path = {};
  parts.Query = {};
  if (pos < s.size() && s[pos] == '/') {
    const size_t end = RunEnd(s, pos + 1, "?#");
    parts.Path = s.substr(pos + 1, end - pos - 1);
    pos = end;
  }
  if (pos < s.size() && s[pos] == '?') {
    const size_t end = RunEnd(s, pos + 1, "#");
    parts.Query = s.substr(pos + 1, end - pos - 1);
    pos = end;
  }
  if (pos < s.size() && s[pos] == '#') {
    // The fragment is only checked, not returned; a line break in it rejects the reading.
    for (++pos; pos < s.size(); ++pos)
      if (IsLineBreak(s[pos])) return false;
  }
  return pos == s.size();
}

// Host (with its optional port) from pos, then the tail.
bool SplitHostAndTail(std::string_view s, size_t pos, TQZURIPatternParts& parts) noexcept {
  const size_t hostEnd = RunEnd(s, pos, "/?#:");
  parts.Host = s.substr(pos, hostEnd - pos);
  if (hostEnd < s.size() && s[hostEnd] == ':') {
    size_t digits = hostEnd + 1;
    // Stops after five digits, so in "h:123456" the 6 is left over, SplitTail does not reach the
    // end and the reading fails.
    while (digits < s.size() && digits - hostEnd - 1 < 5 && s[digits] >= '0' && s[digits] <= '9')
      ++digits;
    return digits > hostEnd + 1 && SplitTail(s, digits, parts);
  }
  return SplitTail(s, hostEnd, parts);
}

// The authority's readings from pos, then the tail.
bool SplitAuthorityAndTail(std::string_view s, size_t pos, TQZURIPatternParts& parts) noexcept {
  // User information: user [":" password] "@".
  size_t afterUser = npos;
  const size_t userEnd = RunEnd(s, pos, "/?#@:");
  if (userEnd < s.size() && s[userEnd] == '@') {
    afterUser = userEnd + 1;
  } else if (userEnd < s.size() && s[userEnd] == ':') {
    // A password may contain ":", so the run passes over further colons and counts only if it
    // stops at "@".
    const size_t passwordEnd = RunEnd(s, userEnd + 1, "/?#@");
    if (passwordEnd < s.size() && s[passwordEnd] == '@') afterUser = passwordEnd + 1;
  }
  // Readings with user information come first, and npos marks that there is none. The order
  // decides the result where several readings fit: "u@h" gives the host "h", not "u@h".
  for (const size_t start : {afterUser, pos}) {
    if (start == npos) continue;
    // "www" and any one character but a line break.
    if (s.substr(start, 3) == "www" && start + 3 < s.size() && !IsLineBreak(s[start + 3]) &&
        SplitHostAndTail(s, start + 4, parts))
      return true;
    if (SplitHostAndTail(s, start, parts)) return true;
  }
  // Failed attempts leave their host behind, so it is cleared before trying the text as a bare
  // path, query or fragment.
  parts.Host = {};
  return SplitTail(s, pos, parts);
}

}  // namespace

// The parts are views into text, so they are valid only as long as the caller keeps that text
// alive.
bool MatchURIPattern(std::string_view text, TQZURIPatternParts& parts) noexcept {
  parts = {};
  const size_t schemeEnd = RunEnd(text, 0, ":/?#");
  if (schemeEnd > 0 && text.substr(schemeEnd, 3) == "://") {
    parts.Scheme = text.substr(0, schemeEnd);
    if (SplitAuthorityAndTail(text, schemeEnd + 3, parts)) return true;
    // The scheme was stored before the rest was known to fit, so it is taken back before reading
    // the whole text without one.
    parts.Scheme = {};
  }
  if (SplitAuthorityAndTail(text, 0, parts)) return true;
  // The helpers write into parts even when they fail, so this clearing is what makes them empty on
  // false.
  parts = {};
  return false;
}

}  // namespace qz
