#include "xml/uri_parts.h"

namespace qz {

namespace {

constexpr size_t npos = std::string_view::npos;

bool IsOneOf(char c, std::string_view set) noexcept { return set.find(c) != npos; }

// The end of the longest run from pos of characters not in stop.
size_t RunEnd(std::string_view s, size_t pos, std::string_view stop) noexcept {
  while (pos < s.size() && !IsOneOf(s[pos], stop)) ++pos;
  return pos;
}

bool IsLineBreak(char c) noexcept { return c == '\n' || c == '\r'; }

// Path, query and fragment from pos up to the end; false when they do not cover the rest.
bool SplitTail(std::string_view s, size_t pos, TQZURIParts& parts) noexcept {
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
    for (++pos; pos < s.size(); ++pos)
      if (IsLineBreak(s[pos])) return false;
  }
  return pos == s.size();
}

// Host (with its optional port) from pos, then the tail.
bool SplitHostAndTail(std::string_view s, size_t pos, TQZURIParts& parts) noexcept {
  const size_t hostEnd = RunEnd(s, pos, "/?#:");
  parts.Host = s.substr(pos, hostEnd - pos);
  if (hostEnd < s.size() && s[hostEnd] == ':') {
    size_t digits = hostEnd + 1;
    while (digits < s.size() && digits - hostEnd - 1 < 5 && s[digits] >= '0' && s[digits] <= '9')
      ++digits;
    return digits > hostEnd + 1 && SplitTail(s, digits, parts);
  }
  return SplitTail(s, hostEnd, parts);
}

// The authority's readings from pos, then the tail.
bool SplitAuthorityAndTail(std::string_view s, size_t pos, TQZURIParts& parts) noexcept {
  // User information: user [":" password] "@".
  size_t afterUser = npos;
  const size_t userEnd = RunEnd(s, pos, "/?#@:");
  if (userEnd < s.size() && s[userEnd] == '@') {
    afterUser = userEnd + 1;
  } else if (userEnd < s.size() && s[userEnd] == ':') {
    const size_t passwordEnd = RunEnd(s, userEnd + 1, "/?#@");
    if (passwordEnd < s.size() && s[passwordEnd] == '@') afterUser = passwordEnd + 1;
  }
  for (const size_t start : {afterUser, pos}) {
    if (start == npos) continue;
    // "www" and any one character but a line break.
    if (s.substr(start, 3) == "www" && start + 3 < s.size() && !IsLineBreak(s[start + 3]) &&
        SplitHostAndTail(s, start + 4, parts))
      return true;
    if (SplitHostAndTail(s, start, parts)) return true;
  }
  parts.Host = {};
  return SplitTail(s, pos, parts);
}

}  // namespace

bool SplitURI(std::string_view text, TQZURIParts& parts) noexcept {
  parts = {};
  const size_t schemeEnd = RunEnd(text, 0, ":/?#");
  if (schemeEnd > 0 && text.substr(schemeEnd, 3) == "://") {
    parts.Scheme = text.substr(0, schemeEnd);
    if (SplitAuthorityAndTail(text, schemeEnd + 3, parts)) return true;
    parts.Scheme = {};
  }
  if (SplitAuthorityAndTail(text, 0, parts)) return true;
  parts = {};
  return false;
}

}  // namespace qz
