#include "nodes/io/db/sql_text.h"

#include <algorithm>

#include "core/errors/except_utils.h"
#include "core/text/format.h"

namespace qz {

namespace {

bool IsAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsIdentStart(char c) noexcept {
  return IsAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentPart(char c) noexcept { return IsIdentStart(c) || IsDigit(c); }
bool IsAsciiIdentifier(std::string_view s) noexcept {
  if (s.empty() || !(IsAsciiLetter(s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [](char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_'; });
}

// The closing character of the pair opened by c; '\0' when c opens none.
char ClosingQuote(const std::string& pairs, char c) noexcept {
  for (size_t i = 0; i + 1 < pairs.size(); i += 2)
    if (pairs[i] == c) return pairs[i + 1];
  return '\0';
}

// From the opening quote at p: the position of the closing quote, npos when the text ends.
size_t ScanQuoted(std::string_view text, size_t p, char close, char escape) noexcept {
  const char open = text[p];
  for (size_t i = p + 1; i < text.size(); ++i) {
    char c = text[i];
    if (escape != '\0' && c == escape) {
      ++i;
      continue;
    }
    if (c == close) {
      if (open == close && i + 1 < text.size() && text[i + 1] == close) {
        ++i;
        continue;
      }
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void TQZSQLSimpleParser::Reset() noexcept {
  fParsed = false;
  fStarts.clear();
  fKinds.clear();
}

void TQZSQLSimpleParser::SetText(std::string text) {
  if (text == fText) return;
  fText = std::move(text);
  Reset();
}

void TQZSQLSimpleParser::SetQuotePairs(std::string pairs) {
  if (pairs == fSettings.QuotePairs) return;
  fSettings.QuotePairs = std::move(pairs);
  Reset();
}

void TQZSQLSimpleParser::SetEscape(char escape) {
  if (escape == fSettings.Escape) return;
  fSettings.Escape = escape;
  Reset();
}

void TQZSQLSimpleParser::Parse() {
  Reset();
  const std::string_view text = fText;
  const size_t n = text.size();
  fStarts.reserve((n + 1) / 2);
  fKinds.reserve((n + 1) / 2);
  TSQLElementKind previous = sekErroneus;
  const char escape = fSettings.Escape;
  for (size_t p = 0; p < n; ++p) {
    const size_t s = p;
    const char c = text[p];
    TSQLElementKind kind;
    char close;
    if (c == '\'') {
      kind = sekErroneus;
      for (++p; p < n; ++p) {
        if (escape != '\0' && text[p] == escape) {
          ++p;
          continue;
        }
        if (text[p] == '\'') {
          if (p + 1 < n && text[p + 1] == '\'') {
            ++p;
            continue;
          }
          kind = sekStringLiteral;
          break;
        }
      }
      if (p >= n) p = n - 1;
    } else if (c == '-' && p + 1 < n && text[p + 1] == '-') {
      kind = sekSingleLineComment;
      p += 2;
      while (p < n && text[p] != '\r' && text[p] != '\n') ++p;
      if (p >= n) p = n - 1;
    } else if (c == '/' && p + 1 < n && text[p + 1] == '*') {
      size_t e = text.find("*/", p + 2);
      if (e == std::string_view::npos) {
        kind = sekErroneus;
        p = n - 1;
      } else {
        kind = sekMultiLineComment;
        p = e + 1;
      }
    } else if ((close = ClosingQuote(fSettings.QuotePairs, c)) != '\0') {
      size_t e = ScanQuoted(text, p, close, escape);
      if (e == std::string_view::npos) {
        kind = sekErroneus;
        p = n - 1;
      } else {
        kind = sekQuotedIdentifier;
        p = e;
      }
    } else {
      if (previous == sekNone) continue;  // joins the running plain text
      kind = sekNone;
    }
    fStarts.push_back(static_cast<uint32_t>(s));
    fKinds.push_back(kind);
    previous = kind;
  }
  fParsed = true;
}

int32_t TQZSQLSimpleParser::Count() {
  EnsureParsed();
  return static_cast<int32_t>(fStarts.size());
}

TSQLElementInfo TQZSQLSimpleParser::ElementInfo(int32_t index) {
  EnsureParsed();
  const int32_t count = static_cast<int32_t>(fStarts.size());
  if (index < 0 || index >= count)
    CreateIndexError(nullptr, "ElementInfos", index, 0, count - 1)->Raise();
  TSQLElementInfo info;
  info.Start = fStarts[index];
  info.End = index + 1 < count ? fStarts[index + 1] - 1 : fText.size() - 1;
  info.Kind = fKinds[index];
  return info;
}

int32_t TQZSQLSimpleParser::ElementIndexAt(size_t position) {
  EnsureParsed();
  if (position >= fText.size() || fStarts.empty()) return -1;
  auto it = std::upper_bound(fStarts.begin(), fStarts.end(), position);
  return static_cast<int32_t>(it - fStarts.begin()) - 1;
}

size_t TQZSQLSimpleParser::FindChar(char ch, TSQLElementKinds kinds, size_t start) {
  EnsureParsed();
  int32_t index = ElementIndexAt(start);
  if (index < 0) return std::string_view::npos;
  const int32_t count = static_cast<int32_t>(fStarts.size());
  size_t from = start;
  for (; index < count; ++index) {
    if (kinds.Contains(fKinds[index])) {
      TSQLElementInfo info = ElementInfo(index);
      from = std::max(from, info.Start);
      for (size_t i = from; i <= info.End; ++i)
        if (fText[i] == ch) return i;
    }
  }
  return std::string_view::npos;
}

std::vector<TQZSQLParamMark> ScanSQLParams(std::string_view text,
                                           const TQZSQLScanSettings& settings) {
  std::vector<TQZSQLParamMark> marks;
  if (text.find(':') == std::string_view::npos) return marks;
  TQZSQLSimpleParser parser{std::string(text), settings};
  size_t p = 0;
  while ((p = parser.FindChar(':', {sekNone}, p)) != std::string_view::npos) {
    const size_t b = p;
    size_t next = b + 1;
    char close = b + 1 < text.size() ? ClosingQuote(settings.QuotePairs, text[b + 1]) : '\0';
    size_t e;
    if (close != '\0' &&
        (e = ScanQuoted(text, b + 1, close, settings.Escape)) != std::string_view::npos) {
      std::string_view name = text.substr(b + 2, e - b - 2);
      if (IsAsciiIdentifier(name)) marks.push_back({std::string(name), b, e + 1 - b, true});
      next = e + 1;
    } else if (b + 1 < text.size() && IsIdentStart(text[b + 1])) {
      size_t i = b + 1;
      while (i < text.size() && IsIdentPart(text[i])) ++i;
      marks.push_back({std::string(text.substr(b + 1, i - b - 1)), b, i - b, false});
      next = i;
    } else {
      next = b + 2;  // "::" and a lone ":" consume the character after the colon
    }
    p = next;
    if (p >= text.size()) break;
  }
  return marks;
}

std::string RewriteSQLParams(std::string_view text, const TQZSQLScanSettings& settings,
                             const std::function<std::string(size_t, std::string_view)>& mark,
                             std::vector<std::string>& names, std::vector<size_t>& positions) {
  names.clear();
  positions.clear();
  std::vector<TQZSQLParamMark> marks = ScanSQLParams(text, settings);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (const TQZSQLParamMark& m : marks) {
    auto it = std::find(names.begin(), names.end(), m.Name);
    size_t index = static_cast<size_t>(it - names.begin());
    if (it == names.end()) names.push_back(m.Name);
    positions.push_back(index);
    out.append(text.substr(copied, m.Position - copied));
    out += mark(index, m.Name);
    copied = m.Position + m.Length;
  }
  out.append(text.substr(copied));
  return out;
}

std::string RemoveSQLComments(std::string_view text, const TQZSQLScanSettings& settings) {
  if (text.find("--") == std::string_view::npos && text.find("/*") == std::string_view::npos)
    return std::string(text);
  TQZSQLSimpleParser parser{std::string(text), settings};
  std::string out;
  for (int32_t i = 0, n = parser.Count(); i < n; ++i) {
    TSQLElementInfo info = parser.ElementInfo(i);
    if (info.Kind == sekMultiLineComment || info.Kind == sekSingleLineComment) continue;
    out.append(text.substr(info.Start, info.End + 1 - info.Start));
  }
  return out;
}

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts)
    if (text.find(part) != std::string_view::npos) return true;
  return false;
}

TQZServerAddress SplitServerAddress(std::string_view text) {
  TQZServerAddress a;
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    a.Server = text;
    return a;
  }
  std::string_view server = text.substr(0, colon);
  std::string_view database = text.substr(colon + 1);
  if (!database.empty() && std::all_of(database.begin(), database.end(), IsDigit)) {
    a.Server = server;
    a.Port = database;
    return a;
  }
  a.Database = database;
  size_t portColon = server.rfind(':');
  if (portColon == std::string_view::npos) {
    a.Server = server;
  } else {
    a.Server = server.substr(0, portColon);
    a.Port = server.substr(portColon + 1);
  }
  return a;
}

std::vector<std::string> SplitQualifiedName(std::string_view name,
                                            const TQZSQLScanSettings& settings) {
  std::vector<std::string> parts;
  parts.reserve(3);
  size_t start = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    char close = ClosingQuote(settings.QuotePairs, name[i]);
    if (close != '\0') {
      size_t e = ScanQuoted(name, i, close, settings.Escape);
      if (e != std::string_view::npos) i = e;
      continue;
    }
    if (name[i] == '.') {
      parts.emplace_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.emplace_back(name.substr(start));
  return parts;
}

std::string UnquoteSQLName(std::string_view name, const TQZSQLScanSettings& settings) {
  if (name.size() < 2) return std::string(name);
  char close = ClosingQuote(settings.QuotePairs, name.front());
  if (close == '\0' || name.back() != close) return std::string(name);
  const char open = name.front();
  std::string_view inner = name.substr(1, name.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if ((settings.Escape != '\0' && c == settings.Escape) ||
        (open == close && c == close && i + 1 < inner.size() && inner[i + 1] == close)) {
      if (i + 1 < inner.size()) out += inner[++i];
      continue;
    }
    out += c;
  }
  return out;
}

std::string BuildSelectSQL(std::string_view table, std::string_view where, std::string_view extra,
                           std::string_view fields) {
  std::string text = "SELECT ";
  text += fields.empty() ? std::string_view("*") : fields;
  text += " FROM ";
  text += table;
  text += ' ';
  text += extra;
  if (!where.empty()) {
    text += " WHERE ";
    text += where;
  }
  return text;
}

TFieldType DecimalFieldType(int32_t precision, bool hasScale) noexcept {
  if (hasScale) return ftFMTBcd;
  if (precision >= 1 && precision <= 4) return ftSmallint;
  if (precision >= 5 && precision <= 9) return ftInteger;
  if (precision >= 10 && precision <= 18) return ftLargeint;
  return ftFMTBcd;
}

TQZDataType FieldTypeToDataType(TFieldType type) noexcept {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftGuid:
      return dtString;
    case ftBoolean:
      return dtBoolean;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftLongWord:
    case ftShortint:
    case ftByte:
      return dtInteger;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
    case ftSingle:
      return dtFloat;
    case ftDate:
    case ftTime:
    case ftDateTime:
      return dtDateTime;
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
    case ftOraClob:
      return dtString;
    case ftVariant:
      return dtVariant;
    default:
      return dtNone;
  }
}

TQZDataType DataTypeByName(std::string_view name) noexcept {
  static constexpr std::string_view kNames[] = {"None",    "Boolean", "Date",   "Float",
                                                "Integer", "String",  "Variant"};
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<TQZDataType>(i);
  return dtNone;
}

}  // namespace qz
