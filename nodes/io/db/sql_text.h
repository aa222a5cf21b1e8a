// Text routines over SQL shared by the database layer, the drivers and the database nodes:
// the simple parser that cuts a text into plain text, string literals, comments and quoted
// identifiers; on top of it the parameter scanner (":name" marks outside literals, comments,
// quoted names and "::" casts), the rewrite of those marks into a driver's own marks, the
// comment remover and a character search that skips literals and comments; the splitters of
// "host[:port]:database" addresses and of dotted qualified names; the unquoter; the select-text
// builder; and the rules between driver field types and the system's data types.
//
// Positions are 0-based byte offsets into the UTF-8 text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/sets.h"
#include "core/values/variant.h"
#include "nodes/io/db/db_types.h"

namespace qz {

// sekErroneus: a literal, comment or quoted identifier the text ends inside.
enum TSQLElementKind : uint8_t {
  sekNone,
  sekStringLiteral,
  sekMultiLineComment,
  sekSingleLineComment,
  sekQuotedIdentifier,
  sekErroneus
};
using TSQLElementKinds = TQZSet<TSQLElementKind, uint8_t>;

struct TSQLElementInfo {
  size_t Start = 0;
  size_t End = 0;  // the last byte of the element
  TSQLElementKind Kind = sekNone;
};

// Quote pairs: a string of (opening, closing) character pairs; "\"\"" by default. The escape
// character ('\0' for none) makes the next character part of a literal or quoted name.
struct TQZSQLScanSettings {
  std::string QuotePairs = "\"\"";
  char Escape = '\0';
};

class TQZSQLSimpleParser {
 public:
  TQZSQLSimpleParser() = default;
  explicit TQZSQLSimpleParser(std::string text, TQZSQLScanSettings settings = {})
      : fText(std::move(text)), fSettings(std::move(settings)) {}

  const std::string& Text() const noexcept { return fText; }
  // A different value drops the parse; the next query parses again.
  void SetText(std::string text);
  void SetQuotePairs(std::string pairs);
  void SetEscape(char escape);

  void Parse();
  int32_t Count();
  // "ElementInfos" index error outside 0 .. Count-1.
  TSQLElementInfo ElementInfo(int32_t index);
  // The element holding the position; -1 beyond the text.
  int32_t ElementIndexAt(size_t position);
  // The first position of ch at or after start inside elements of the kinds; npos when none.
  size_t FindChar(char ch, TSQLElementKinds kinds, size_t start = 0);

 private:
  void EnsureParsed() {
    if (!fParsed) Parse();
  }
  void Reset() noexcept;

  std::string fText;
  TQZSQLScanSettings fSettings;
  bool fParsed = false;
  std::vector<uint32_t> fStarts;
  std::vector<TSQLElementKind> fKinds;
};

// One parameter mark: the name (the text between the quotes for a quoted one), the position
// of its ":", the length of the whole mark and whether the name was quoted.
struct TQZSQLParamMark {
  std::string Name;
  size_t Position = 0;
  size_t Length = 0;
  bool Quoted = false;
};

// The marks in text order.
std::vector<TQZSQLParamMark> ScanSQLParams(std::string_view text,
                                           const TQZSQLScanSettings& settings = {});
// The text with each mark replaced by mark(index of the mark's name in names, name); names
// receives the distinct names in order of first appearance, positions the name index of each
// mark in text order (a repeated name gives a repeated position).
std::string RewriteSQLParams(std::string_view text, const TQZSQLScanSettings& settings,
                             const std::function<std::string(size_t, std::string_view)>& mark,
                             std::vector<std::string>& names, std::vector<size_t>& positions);
// The text without its comments; unchanged when it holds neither "--" nor "/*".
std::string RemoveSQLComments(std::string_view text, const TQZSQLScanSettings& settings = {});
bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> parts);

struct TQZServerAddress {
  std::string Server;
  std::string Port;
  std::string Database;
};
// "host[:port]:database": a bare host gives the server only; host and number server and port;
// host and name server and database; all three when given.
TQZServerAddress SplitServerAddress(std::string_view text);
// Cut at the dots outside quoted parts; the parts keep their quotes. "" gives one empty part.
std::vector<std::string> SplitQualifiedName(std::string_view name,
                                            const TQZSQLScanSettings& settings = {});
// The name without its quotes (escapes and doubled quotes undone); unchanged unless quoted.
std::string UnquoteSQLName(std::string_view name, const TQZSQLScanSettings& settings = {});

// "SELECT <fields or *> FROM <table> <extra>", then " WHERE <where>" when where is given.
std::string BuildSelectSQL(std::string_view table, std::string_view where = {},
                           std::string_view extra = {}, std::string_view fields = {});

// The exact numeric type of a precision: ftFMTBcd with a scale or beyond 18 digits.
TFieldType DecimalFieldType(int32_t precision, bool hasScale) noexcept;
TQZDataType FieldTypeToDataType(TFieldType type) noexcept;
// "None", "Boolean", "Date", "Float", "Integer", "String", "Variant"; others dtNone.
TQZDataType DataTypeByName(std::string_view name) noexcept;

}  // namespace qz
