/*
 * Turns ClickHouse type names into TType trees, and builds such trees directly for types chosen in
 * code. ParseType works in two passes: TParser reads the text into TNode elements, knowing only
 * the grammar, and Build maps the nodes to types, checks arguments and recurses into nested ones.
 * Nodes carry offsets into the text, so both passes must get the same name. What either pass
 * cannot accept ends in TClientError. The Make functions skip parsing and compose name and fields
 * themselves; FixedWidth and FindItem then answer questions about a finished type.
 */
#include "chbridge/types.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "chbridge/errors.h"

namespace qz::chbridge {
namespace {

// One element of a type name: a type with its arguments, a number, a quoted text, or an enum
// item ('name' = value). Begin and End delimit its text in the name.
struct TNode {
  enum EKind { Type, Number, Text, Item } Kind = Type;
  std::string Ident;  // Type: the type's name
  std::string Value;  // Text, Item: the text; Number, Item: the number's digits
  std::vector<TNode> Args;
  // Tells "String()" from "String", as Args is empty for both.
  bool HasArgs = false;
  size_t Begin = 0;
  size_t End = 0;
};

// A recursive-descent parser meant for one pass: fPos only moves forward. It holds a view, so the
// text must outlive it.
class TParser {
 public:
  explicit TParser(std::string_view text) : fText(text) {}

  TNode ParseAll() {
    TNode node = ParseArgument();
    SkipSpace();
    // Leftover text is an error: "UInt8)" fails although "UInt8" was read.
    if (fPos != fText.size()) Fail();
    return node;
  }

 private:
  [[noreturn]] void Fail() const {
    throw TClientError("Unsupported column type: " + std::string(fText));
  }
  void SkipSpace() {
    while (fPos < fText.size() && (fText[fPos] == ' ' || fText[fPos] == '\t' ||
                                   fText[fPos] == '\n' || fText[fPos] == '\r')) {
      ++fPos;
    }
  }
  // Skips spaces first, so fPos may move even when the answer is false.
  bool Peek(char c) {
    SkipSpace();
    return fPos < fText.size() && fText[fPos] == c;
  }
  void Expect(char c) {
    if (!Peek(c)) Fail();
    ++fPos;
  }
  static bool IsIdentStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  }
  static bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

  // Reads a plain identifier or a name in backquotes, where a backslash makes the next character
  // literal.
  std::string ParseIdent() {
    SkipSpace();
    if (fPos < fText.size() && fText[fPos] == '`') {
      ++fPos;
      std::string out;
      while (fPos < fText.size() && fText[fPos] != '`') {
        if (fText[fPos] == '\\' && fPos + 1 < fText.size()) ++fPos;
        out += fText[fPos++];
      }
      Expect('`');
      return out;
    }
    if (fPos >= fText.size() || !IsIdentStart(fText[fPos])) Fail();
    const size_t start = fPos;
    while (fPos < fText.size() && IsIdentChar(fText[fPos])) ++fPos;
    return std::string(fText.substr(start, fPos - start));
  }
  // Reads a quoted text and undoes its escapes. Both 'it''s' and 'it\'s' give it's. An escape not
  // listed yields the character itself, which is how the backslashes added by QuoteString
  // disappear.
  std::string ParseQuoted() {
    Expect('\'');
    std::string out;
    for (;;) {
      if (fPos >= fText.size()) Fail();
      const char c = fText[fPos++];
      if (c == '\\') {
        if (fPos >= fText.size()) Fail();
        const char e = fText[fPos++];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case '0':
            out += '\0';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          default:
            out += e;
            break;
        }
      } else if (c == '\'') {
        if (fPos < fText.size() && fText[fPos] == '\'') {
          out += '\'';
          ++fPos;
        } else {
          return out;
        }
      } else {
        out += c;
      }
    }
  }
  // Returns an optional sign and the digits as text. A lone sign also passes here; ToInt rejects
  // it, along with values that are too large.
  std::string ParseNumber() {
    SkipSpace();
    const size_t start = fPos;
    if (fPos < fText.size() && (fText[fPos] == '-' || fText[fPos] == '+')) ++fPos;
    while (fPos < fText.size() && fText[fPos] >= '0' && fText[fPos] <= '9') ++fPos;
    if (fPos == start) Fail();
    return std::string(fText.substr(start, fPos - start));
  }

  TNode ParseArgument() {
    // Limits the recursion, and with it that of Build, so an extremely nested name fails instead
    // of exhausting the stack. The outermost type counts as 1, so 64 levels pass.
    if (++fDepth > 64) Fail();
    SkipSpace();
    TNode node;
    node.Begin = fPos;
    if (fPos >= fText.size()) Fail();
    const char c = fText[fPos];
    if (c == '\'') {
      node.Kind = TNode::Text;
      node.Value = ParseQuoted();
      if (Peek('=')) {
        ++fPos;
        node.Kind = TNode::Item;
        // The text moves to Ident to free Value for the number: 'a' = 1 becomes Ident "a" and
        // Value "1".
        node.Ident = node.Value;
        node.Value = ParseNumber();
      }
    } else if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
      node.Kind = TNode::Number;
      node.Value = ParseNumber();
    } else {
      node.Ident = ParseIdent();
      SkipSpace();
      // A named element of a tuple: "name Type".
      if (fPos < fText.size() && (IsIdentStart(fText[fPos]) || fText[fPos] == '`')) {
        // The first identifier was the element's name and is dropped. In "Tuple(a UInt8)" Begin
        // moves on to "UInt8", so the nested type is named without "a", while the tuple's own name
        // keeps it.
        node.Begin = fPos;
        node.Ident = ParseIdent();
      }
      if (Peek('(')) {
        ++fPos;
        node.HasArgs = true;
        // Empty parentheses are valid grammar; Build decides whether the type allows them.
        if (!Peek(')')) {
          for (;;) {
            node.Args.push_back(ParseArgument());
            if (Peek(',')) {
              ++fPos;
              continue;
            }
            break;
          }
        }
        Expect(')');
      }
    }
    node.End = fPos;
    --fDepth;
    return node;
  }

  std::string_view fText;
  size_t fPos = 0;
  int fDepth = 0;
};

// Converts the whole text or throws; name serves only the message.
int64_t ToInt(const std::string& digits, std::string_view name) {
  int64_t v = 0;
  const char* b = digits.data();
  // from_chars accepts a minus sign but not a plus.
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, digits.data() + digits.size(), v);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
    throw TClientError("Unsupported column type: " + std::string(name));
  }
  return v;
}

struct TSimple {
  const char* Name;
  ETypeCode Code;
};
// Read in both directions: Build looks up the name, MakeSimpleType the code.
constexpr TSimple SimpleTypes[] = {
    {"Int8", ETypeCode::Int8},         {"Int16", ETypeCode::Int16},
    {"Int32", ETypeCode::Int32},       {"Int64", ETypeCode::Int64},
    {"UInt8", ETypeCode::UInt8},       {"UInt16", ETypeCode::UInt16},
    {"UInt32", ETypeCode::UInt32},     {"UInt64", ETypeCode::UInt64},
    {"Float32", ETypeCode::Float32},   {"Float64", ETypeCode::Float64},
    {"String", ETypeCode::String},     {"Date", ETypeCode::Date},
    {"Date32", ETypeCode::Date32},     {"UUID", ETypeCode::UUID},
    {"IPv4", ETypeCode::IPv4},         {"IPv6", ETypeCode::IPv6},
    {"Int128", ETypeCode::Int128},     {"Bool", ETypeCode::Bool},
    {"DateTime", ETypeCode::DateTime},
};

// Returns the concrete pointer so that callers can still fill in Size, Precision, Scale, Items or
// Nested before passing it on as a TTypePtr.
std::shared_ptr<TType> NewType(ETypeCode code, std::string name) {
  auto t = std::make_shared<TType>();
  t->Code = code;
  t->Name = std::move(name);
  return t;
}

TTypePtr Build(const TNode& node, std::string_view whole);

std::shared_ptr<TType> Composite(ETypeCode code, std::string name, std::vector<TTypePtr> nested) {
  auto t = NewType(code, std::move(name));
  t->Nested = std::move(nested);
  return t;
}

// A point is a pair of Float64 values; the other geometric types wrap it one level at a time.
TTypePtr PointType() {
  return Composite(ETypeCode::Point, "Point",
                   {MakeSimpleType(ETypeCode::Float64), MakeSimpleType(ETypeCode::Float64)});
}

// Maps one node to a type. whole is the complete name at every depth, because the node's offsets
// index into it and errors quote it. An identifier that no branch takes falls through to the
// failure at the end.
TTypePtr Build(const TNode& node, std::string_view whole) {
  // Always throws; the return type only lets the branches write "return fail()".
  const auto fail = [&]() -> TTypePtr {
    throw TClientError("Unsupported column type: " + std::string(whole));
  };
  if (node.Kind != TNode::Type) return fail();
  const std::string name(whole.substr(node.Begin, node.End - node.Begin));
  const std::string& id = node.Ident;
  const auto& args = node.Args;
  for (const auto& s : SimpleTypes) {
    if (id == s.Name) {
      // DateTime('zone') keeps its zone in its name only.
      if (node.HasArgs &&
          !(s.Code == ETypeCode::DateTime && args.size() == 1 && args[0].Kind == TNode::Text)) {
        return fail();
      }
      return NewType(s.Code, name);
    }
  }
  // An alias that shares the code of Bool but keeps its own spelling as the name.
  if (id == "Boolean") return NewType(ETypeCode::Bool, name);
  if (id == "FixedString") {
    if (args.size() != 1 || args[0].Kind != TNode::Number) return fail();
    const int64_t n = ToInt(args[0].Value, whole);
    // Allows 1 to 16777216 bytes, so Size is positive when FixedWidth casts it to size_t.
    if (n <= 0 || n > int64_t{1} << 24) return fail();
    auto t = NewType(ETypeCode::FixedString, name);
    t->Size = n;
    return t;
  }
  if (id == "Decimal" || id == "Decimal32" || id == "Decimal64" || id == "Decimal128" ||
      id == "Decimal256") {
    int64_t precision = 0;
    // Stays 0 when only a precision is given: Decimal(10) equals Decimal(10, 0) in its fields.
    int64_t scale = 0;
    if (id == "Decimal") {
      if (args.empty() || args.size() > 2 || args[0].Kind != TNode::Number) return fail();
      precision = ToInt(args[0].Value, whole);
      if (args.size() == 2) {
        if (args[1].Kind != TNode::Number) return fail();
        scale = ToInt(args[1].Value, whole);
      }
    } else {
      if (args.size() != 1 || args[0].Kind != TNode::Number) return fail();
      // The sized forms take the most digits their width can hold. Decimal64(4) becomes precision
      // 18 and scale 4, for which DecimalWidth gives 8 bytes. All forms share the code Decimal.
      precision = id == "Decimal32" ? 9 : id == "Decimal64" ? 18 : id == "Decimal128" ? 38 : 76;
      scale = ToInt(args[0].Value, whole);
    }
    if (precision < 1 || precision > 76 || scale < 0 || scale > precision) return fail();
    auto t = NewType(ETypeCode::Decimal, name);
    t->Precision = precision;
    t->Scale = scale;
    return t;
  }
  if (id == "DateTime64") {
    if (args.empty() || args.size() > 2 || args[0].Kind != TNode::Number) return fail();
    // The optional second argument is a time zone, which is kept in the name only.
    if (args.size() == 2 && args[1].Kind != TNode::Text) return fail();
    const int64_t p = ToInt(args[0].Value, whole);
    if (p < 0 || p > 18) return fail();
    auto t = NewType(ETypeCode::DateTime64, name);
    t->Precision = p;
    return t;
  }
  if (id == "Enum8" || id == "Enum16") {
    const ETypeCode code = id == "Enum8" ? ETypeCode::Enum8 : ETypeCode::Enum16;
    std::vector<TEnumItem> items;
    for (const auto& a : args) {
      // Each item needs an explicit number: Enum8('a') fails, Enum8('a' = 1) passes.
      if (a.Kind != TNode::Item) return fail();
      const int64_t v = ToInt(a.Value, whole);
      if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) {
        return fail();
      }
      items.push_back({a.Ident, static_cast<int16_t>(v)});
    }
    // FindItem by value does a binary search and depends on this order.
    std::sort(items.begin(), items.end(),
              [](const TEnumItem& a, const TEnumItem& b) { return a.Value < b.Value; });
    auto t = NewType(code, name);
    t->Items = std::move(items);
    return t;
  }
  if (id == "Nullable" || id == "LowCardinality" || id == "Array") {
    if (args.size() != 1) return fail();
    const ETypeCode code = id == "Nullable"         ? ETypeCode::Nullable
                           : id == "LowCardinality" ? ETypeCode::LowCardinality
                                                    : ETypeCode::Array;
    TTypePtr inner = Build(args[0], whole);
    // These types cannot sit inside Nullable. The accepted nesting is
    // LowCardinality(Nullable(String)), not the reverse.
    if (code == ETypeCode::Nullable &&
        (inner->Code == ETypeCode::Nullable || inner->Code == ETypeCode::LowCardinality ||
         inner->Code == ETypeCode::Array || inner->Code == ETypeCode::Tuple ||
         inner->Code == ETypeCode::Map)) {
      return fail();
    }
    if (code == ETypeCode::LowCardinality) {
      // Looks through one Nullable to the stored type. String is allowed by name, other types need
      // a fixed width, so LowCardinality(Array(UInt8)) fails because an array's width is 0.
      const TType& base = inner->Code == ETypeCode::Nullable ? *inner->Nested[0] : *inner;
      if (base.Code != ETypeCode::String && base.Code != ETypeCode::FixedString &&
          base.FixedWidth() == 0) {
        return fail();
      }
    }
    return Composite(code, name, {std::move(inner)});
  }
  if (id == "Tuple") {
    if (args.empty()) return fail();
    std::vector<TTypePtr> nested;
    for (const auto& a : args) nested.push_back(Build(a, whole));
    return Composite(ETypeCode::Tuple, name, std::move(nested));
  }
  if (id == "Map") {
    if (args.size() != 2) return fail();
    return Composite(ETypeCode::Map, name, {Build(args[0], whole), Build(args[1], whole)});
  }
  if (id == "SimpleAggregateFunction") {
    // Stored as its value type.
    if (args.size() != 2) return fail();
    // The first argument, the function, is parsed but not used. SimpleAggregateFunction(sum,
    // UInt64) comes back as plain UInt64, name included.
    return Build(args[1], whole);
  }
  // The names below take no arguments, so even empty parentheses make them fail.
  if (!node.HasArgs) {
    if (id == "Point") return PointType();
    if (id == "Ring" || id == "LineString") {
      return Composite(ETypeCode::Ring, name, {PointType()});
    }
    if (id == "Polygon" || id == "MultiLineString") {
      // Inner levels get the standard names; only the outermost type keeps the spelling used, such
      // as MultiLineString.
      auto ring = Composite(ETypeCode::Ring, "Ring", {PointType()});
      return Composite(ETypeCode::Polygon, name, {ring});
    }
    if (id == "MultiPolygon") {
      auto ring = Composite(ETypeCode::Ring, "Ring", {PointType()});
      auto polygon = Composite(ETypeCode::Polygon, "Polygon", {ring});
      return Composite(ETypeCode::MultiPolygon, name, {polygon});
    }
    // Types without a code of their own are carried as opaque values of a known width. A width of
    // 0 means that no name matched.
    int64_t width = 0;
    if (id == "Nothing") width = 1;
    if (id == "UInt128") width = 16;
    if (id == "Int256" || id == "UInt256") width = 32;
    // "Interval" has 8 characters, so a unit must follow: IntervalDay passes, the bare word does
    // not.
    if (id.rfind("Interval", 0) == 0 && id.size() > 8) width = 8;
    if (width != 0) {
      auto t = NewType(ETypeCode::OtherFixed, name);
      t->Size = width;
      return t;
    }
  }
  return fail();
}

}  // namespace

// The smallest width for the digits: 9 fit in 4 bytes, 10 need 8, 19 need 16 and 39 need 32.
size_t DecimalWidth(int64_t precision) noexcept {
  return precision <= 9 ? 4 : precision <= 18 ? 8 : precision <= 38 ? 16 : 32;
}

// Gives the bytes of one value, or 0 where the type has no single width, as with String, Array or
// Nullable. Decimals go by Precision, and FixedString and OtherFixed by Size, so those fields must
// be set.
size_t TType::FixedWidth() const noexcept {
  switch (Code) {
    case ETypeCode::Int8:
    case ETypeCode::UInt8:
    case ETypeCode::Enum8:
    case ETypeCode::Bool:
      return 1;
    case ETypeCode::Int16:
    case ETypeCode::UInt16:
    case ETypeCode::Enum16:
    case ETypeCode::Date:
      return 2;
    case ETypeCode::Int32:
    case ETypeCode::UInt32:
    case ETypeCode::Float32:
    case ETypeCode::DateTime:
    case ETypeCode::IPv4:
    case ETypeCode::Date32:
      return 4;
    case ETypeCode::Int64:
    case ETypeCode::UInt64:
    case ETypeCode::Float64:
    case ETypeCode::DateTime64:
      return 8;
    case ETypeCode::UUID:
    case ETypeCode::IPv6:
    case ETypeCode::Int128:
      return 16;
    case ETypeCode::Decimal:
    case ETypeCode::Decimal32:
    case ETypeCode::Decimal64:
    case ETypeCode::Decimal128:
      return DecimalWidth(Precision);
    case ETypeCode::FixedString:
    case ETypeCode::OtherFixed:
      return static_cast<size_t>(Size);
    default:
      return 0;
  }
}

// Requires Items sorted by Value, as Build and MakeEnumType leave them. The result points into
// Items, so it must not outlive the type; null means the value is not listed.
const TEnumItem* TType::FindItem(int16_t value) const noexcept {
  const auto it = std::lower_bound(Items.begin(), Items.end(), value,
                                   [](const TEnumItem& a, int16_t v) { return a.Value < v; });
  return it != Items.end() && it->Value == value ? &*it : nullptr;
}

// Items are not ordered by name, so this is a linear search for an exact match.
const TEnumItem* TType::FindItem(std::string_view name) const noexcept {
  for (const auto& item : Items) {
    if (item.Name == name) return &item;
  }
  return nullptr;
}

TTypePtr ParseType(std::string_view name) {
  // The limit is 1048576 characters, checked before parsing. Unlike the other errors, the message
  // leaves the name out.
  if (name.size() > 1 << 20) throw TClientError("Unsupported column type: too long a name");
  TParser parser(name);
  const TNode node = parser.ParseAll();
  return Build(node, name);
}

// Works only for codes in SimpleTypes; those that need parameters, such as Decimal, throw.
TTypePtr MakeSimpleType(ETypeCode code) {
  for (const auto& s : SimpleTypes) {
    if (s.Code == code) return NewType(code, s.Name);
  }
  throw TClientError("Unexpected type");
}

// Takes the size as given, so the caller has to keep it within the range that Build accepts.
TTypePtr MakeFixedStringType(int64_t size) {
  auto t = NewType(ETypeCode::FixedString, "FixedString(" + std::to_string(size) + ")");
  t->Size = size;
  return t;
}

// Precision and scale are not checked here. The name has the form Build reads, so "Decimal(10, 2)"
// parses back to the same fields.
TTypePtr MakeDecimalType(int64_t precision, int64_t scale) {
  auto t = NewType(ETypeCode::Decimal,
                   "Decimal(" + std::to_string(precision) + ", " + std::to_string(scale) + ")");
  t->Precision = precision;
  t->Scale = scale;
  return t;
}

TTypePtr MakeDateTime64Type(int64_t precision) {
  auto t = NewType(ETypeCode::DateTime64, "DateTime64(" + std::to_string(precision) + ")");
  t->Precision = precision;
  return t;
}

TTypePtr MakeEnumType(ETypeCode code, std::vector<TEnumItem> items) {
  // Sorting first serves FindItem and also makes the name independent of the order given: b = 2, a
  // = 1 becomes Enum8('a' = 1, 'b' = 2).
  std::sort(items.begin(), items.end(),
            [](const TEnumItem& a, const TEnumItem& b) { return a.Value < b.Value; });
  std::string name = code == ETypeCode::Enum8 ? "Enum8(" : "Enum16(";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) name += ", ";
    name += QuoteString(items[i].Name) + " = " + std::to_string(items[i].Value);
  }
  name += ')';
  auto t = NewType(code, std::move(name));
  t->Items = std::move(items);
  return t;
}

TTypePtr MakeNullableType(TTypePtr nested) {
  // Built in its own statement, because nested is moved away in the next one.
  std::string name = "Nullable(" + nested->Name + ")";
  return Composite(ETypeCode::Nullable, std::move(name), {std::move(nested)});
}

// Does not repeat Build's check of the nested type, so the caller must pass one that
// LowCardinality can hold.
TTypePtr MakeLowCardinalityType(TTypePtr nested) {
  std::string name = "LowCardinality(" + nested->Name + ")";
  return Composite(ETypeCode::LowCardinality, std::move(name), {std::move(nested)});
}

std::string QuoteString(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // The backslash needs escaping as well, or ParseQuoted would take it for the start of an
    // escape. Other characters, line breaks included, pass through unchanged and are read back as
    // they are.
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace qz::chbridge
