// Random configuration trees for the round-trip tests and benchmarks of the stored forms
// (binary and XML).
//
// RandomConfigScheme builds a scheme whose element types carry an attribute of every data
// type the tree stores, nested `levels` deep: a root "Root" of type "Level0", whose children
// "Node" are of type "Level1", and so on. Every level type holds
//   - the attribute set (AddAttributes below): each data type, enumerations and sets of several
//     sizes (sets with more than eight named members, and one set "P" that names none) and
//     attributes with declared defaults (BD, I32D, SD, VD);
//   - with `nodeValues`, an element value ("VarType" and the empty-named Variant) beside the
//     children. The binary form keeps both; the XML form writes either the value or the
//     children, and reads an unassigned Variant value back as empty untyped text, so trees for
//     the XML form go without;
//   - children "Leaf" (the attribute set without a value) and the sequence "Items" of the same
//     type, "Text" (a string value), "Char" (a character value), "Value" (a Variant value with
//     its "VarType"), "Raw" (a Variant value alone), the typed arrays "AN" (native integers),
//     "AS" (strings) and "AV" (Variants), and "Node" (the next level) above the last level.
// Each level also has a derived type "Level<k>x" (extra attributes "X", a string, and "Y", an
// Int32), used as an explicit element type.
// Explicit types are found through the global scheme: hold a ScopedGlobalScheme
// (config_test_types.h) while reading.
//
// RandomConfigFiller adds elements with random shapes and values from a seed; the same seed
// and options always give the same tree. Its building blocks (AnyString, AnyVariant, ...) serve
// hand-made trees too.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/config_values.h"
#include "config/config_xml.h"
#include "config/scheme_model.h"
#include "config/testing/config_test_types.h"
#include "core/text/date_periods.h"
#include "core/values/sets.h"

namespace qz::testing {

// Groups of Variant codes the filler draws from (a set of these).
enum RandomVariantKind : uint8_t {
  // Empty, Null, Boolean, Integer, LongWord, Int64, UInt64, Double, Date, String: kept as they
  // are by both stored forms.
  rvkPlain,
  // Smallint, ShortInt, Byte, Word, Single, Currency, OleStr, UString: read back widened.
  rvkNarrow,
  // Interfaces (nil), Dispatch (nil), errors and arrays: not stored as they are.
  rvkOpaque,
  // Untyped text as the XML form reads it (MakeConfigXMLVariant).
  rvkUntyped,
};
using RandomVariantKinds = TQZSet<RandomVariantKind, uint8_t>;
inline constexpr RandomVariantKinds rvkAll{rvkPlain, rvkNarrow, rvkOpaque, rvkUntyped};

struct RandomConfigOptions {
  // Elements in all (roots, nodes, leaves, texts, values and arrays).
  int32_t elementCount = 200;
  // More than one root element; off: a single root.
  bool multipleRoots = true;
  // Children a node takes at most; 0: no bound. Once every node is full (and only one root is
  // allowed), the tree stays smaller than elementCount.
  int32_t maxChildren = 0;
  // Explicit child types (the derived "Level<k>x" types named in the stored form).
  bool explicitTypes = true;
  // Typed arrays as children "AN", "AS" and "AV".
  bool arrays = true;
  // Bytes 0x00-0x1F in strings and characters (tab, line feed and carriage return come in
  // texts either way).
  bool controlCharacters = true;
  // DateTime values of any number (fractions below the millisecond, tiny and negative values,
  // infinities); off: calendar dates to the millisecond and now and then a value far from the
  // calendar (the values the XML form writes exactly).
  bool anyDates = true;
  // Characters of 0x80 and above in the Char attribute and "Char" values (which the stored
  // forms read back as 0x1A).
  bool nonAsciiChars = true;
  // The Variant codes drawn (RandomVariantKinds).
  RandomVariantKinds variantKinds = rvkAll;
  // Share of the attributes that get a value.
  double assignedShare = 0.5;
};

class RandomConfigScheme {
 public:
  explicit RandomConfigScheme(int32_t levels = 6, bool nodeValues = true)
      : fLevels(levels), fNodeValues(nodeValues) {
    fScheme = Make<TQZInterfacedConfigScheme>();
    TypeMaker leaf("RandomLeaf");
    AddAttributes(leaf);
    Ref<IQZConfigSchemeType> leafType = leaf.Get();
    Ref<IQZConfigSchemeType> text = TypeMaker("RandomText").String("");
    Ref<IQZConfigSchemeType> chr = TypeMaker("RandomChar").Char("");
    Ref<IQZConfigSchemeType> value = ValueType("RandomValue");
    Ref<IQZConfigSchemeType> raw = TypeMaker("RandomRaw").Var("");
    Ref<IQZConfigSchemeType> ints =
        ArrayType(TypeMaker("RandomIntItem").NativeInt(""), "RandomIntArray");
    Ref<IQZConfigSchemeType> strings =
        ArrayType(TypeMaker("RandomStringItem").String(""), "RandomStringArray");
    Ref<IQZConfigSchemeType> variants = ArrayType(ValueType("RandomValueItem"), "RandomValueArray");
    for (auto& t : {leafType, text, chr, value, raw, ints, strings, variants}) fScheme->AddType(t);
    Ref<IQZConfigSchemeType> child;
    fTypes.resize(static_cast<size_t>(levels));
    fExtTypes.resize(static_cast<size_t>(levels));
    for (int32_t k = levels - 1; k >= 0; --k) {
      TypeMaker t("Level" + std::to_string(k));
      AddAttributes(t);
      if (nodeValues) t.Enum("VarType", ConfigVarTypeNames()).Var("");
      t.Elem("Leaf", leafType).Seq("Items", leafType).Elem("Text", text).Elem("Char", chr);
      t.Elem("Value", value).Elem("Raw", raw);
      t.Elem("AN", ints).Elem("AS", strings).Elem("AV", variants);
      if (child) t.Elem("Node", child);
      fTypes[k] = t.Get();
      fExtTypes[k] =
          TypeMaker("Level" + std::to_string(k) + "x").Base(fTypes[k]).String("X").Int32("Y").Get();
      fScheme->AddType(fTypes[k]);
      fScheme->AddType(fExtTypes[k]);
      child = fTypes[k];
    }
    fScheme->AddRootElement("Root", fTypes[0], "");
  }

  Ref<TQZInterfacedConfigScheme> Scheme() const { return fScheme; }
  int32_t Levels() const noexcept { return fLevels; }
  bool NodeValues() const noexcept { return fNodeValues; }
  IQZConfigSchemeType* Type(int32_t level) const { return fTypes[level].get(); }
  IQZConfigSchemeType* ExtType(int32_t level) const { return fExtTypes[level].get(); }

  static std::vector<std::string> EnumNames() { return {"eA", "eB", "eC", "eD"}; }
  // Sets of one byte name five members; the wider ones ten (members in the second byte).
  static constexpr size_t kSmallSetSize = 5;
  static constexpr size_t kWideSetSize = 10;
  static std::vector<std::string> SetNames(size_t count) {
    static const char* const names[kWideSetSize] = {"s0", "s1", "s2", "s3", "s4",
                                                    "s5", "s6", "s7", "s8", "s9"};
    return std::vector<std::string>(names, names + count);
  }

 private:
  static void AddAttributes(TypeMaker& t) {
    t.Bool("B").BoolEx("BD", true).DateTime("DT").Float("F").NativeInt("NI").Int32("I32");
    t.Int32Ex("I32D", 7).Int64("I64").String("S").StringEx("SD", "default").Char("C");
    t.Enum("E1", EnumNames(), 1).Enum("E2", EnumNames(), 2).Enum("E4", EnumNames(), 4);
    t.Set("S1", SetNames(kSmallSetSize), 1).Set("S2", SetNames(kWideSetSize), 2);
    t.Set("S4", SetNames(kWideSetSize), 4).Set("S8", SetNames(kWideSetSize), 8).Set("P", {}, 8);
    t.Guid("G").Var("V").VarEx("VD", Variant(int32_t{5}));
  }

  int32_t fLevels;
  bool fNodeValues;
  Ref<TQZInterfacedConfigScheme> fScheme;
  std::vector<Ref<IQZConfigSchemeType>> fTypes;
  std::vector<Ref<IQZConfigSchemeType>> fExtTypes;
};

class RandomConfigFiller {
 public:
  RandomConfigFiller(const RandomConfigScheme& scheme, uint64_t seed,
                     RandomConfigOptions options = {})
      : fScheme(scheme), fRandom(seed), fOptions(options) {}

  // A new tree over the scheme, filled.
  Ref<IQZConfig> Make() {
    Ref<IQZConfig> config = CreateConfig(fScheme.Scheme().get());
    Fill(dynamic_cast<TQZConfig*>(config.get()));
    return config;
  }

  void Fill(TQZConfig* config) {
    struct Open {
      TQZConfigElement* Element;
      int32_t Level;
    };
    std::vector<Open> open;  // nodes that take more children
    int32_t made = 0;
    auto addRoot = [&] {
      TQZConfigElement* root = AddNode(config->Elements(), "Root", 0);
      open.push_back({root, 0});
      ++made;
    };
    if (fOptions.elementCount > 0) addRoot();
    while (made < fOptions.elementCount) {
      if (fOptions.multipleRoots && (open.empty() || Chance(0.05))) {
        addRoot();
        continue;
      }
      if (open.empty()) break;  // a single root, and every node is full
      const size_t at = Below(open.size());
      const Open parent = open[at];
      if (fOptions.maxChildren > 0 && parent.Element->Elements()->Count() >= fOptions.maxChildren) {
        open[at] = open.back();
        open.pop_back();
        continue;
      }
      const bool deeper = parent.Level + 1 < fScheme.Levels();
      if (deeper && Chance(0.4)) {
        open.push_back(
            {AddNode(parent.Element->Elements(), "Node", parent.Level + 1), parent.Level + 1});
      } else {
        AddChild(parent.Element);
      }
      ++made;
    }
  }

  // Building blocks, also for hand-made trees.
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(fRandom) < p; }
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(fRandom); }
  int64_t Int(int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(fRandom);
  }

  int64_t AnyInt64() {
    switch (Below(6)) {
      case 0:
        return Int(-100, 100);
      case 1:
        return Below(2) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      case 2:
        return static_cast<int64_t>(fRandom());
      default:
        return static_cast<int64_t>(fRandom()) >> Below(64);
    }
  }

  double AnyDouble() {
    switch (Below(9)) {
      case 0:
        return 0.0;
      case 1:
        return Below(2) ? std::numeric_limits<double>::infinity()
                        : -std::numeric_limits<double>::infinity();
      case 2:
        return std::numeric_limits<double>::denorm_min() * static_cast<double>(Below(1000));
      case 3:
        return std::ldexp(static_cast<double>(Int(-1000000, 1000000)),
                          static_cast<int>(Int(-60, 60)));
      case 4:
        return std::pow(10.0, static_cast<double>(Int(-30, 30)));
      case 5:
        return std::numeric_limits<double>::max() / static_cast<double>(Int(1, 9));
      default:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(fRandom);
    }
  }

  // A calendar date and time to the millisecond.
  TDateTime CalendarDate() {
    TDateTime d = 0, t = 0;
    TryEncodeDate(static_cast<int32_t>(Int(1, 9999)), static_cast<int32_t>(Int(1, 12)),
                  static_cast<int32_t>(Int(1, 28)), d);
    TryEncodeTime(static_cast<int32_t>(Int(0, 23)), static_cast<int32_t>(Int(0, 59)),
                  static_cast<int32_t>(Int(0, 59)),
                  Chance(0.5) ? 0 : static_cast<int32_t>(Int(0, 999)), t);
    return ComposeDateTime(d, t);
  }

  // A value far from the calendar: an infinity or a number above 1E300.
  TDateTime FarDate() {
    if (Below(2))
      return Below(2) ? std::numeric_limits<double>::infinity()
                      : -std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::max() / static_cast<double>(Int(1, 9));
  }

  TDateTime AnyDate() {
    if (fOptions.anyDates) return Chance(0.5) ? CalendarDate() : AnyDouble();
    return Chance(0.9) ? CalendarDate() : FarDate();
  }

  std::string AnyString() {
    static const char* const pieces[] = {"a",
                                         "Z",
                                         "0",
                                         " ",
                                         "  ",
                                         "x y",
                                         "<",
                                         ">",
                                         "&",
                                         "\"",
                                         "'",
                                         "]]>",
                                         "&amp;",
                                         "\t",
                                         "\n",
                                         "\r",
                                         "\r\n",
                                         "\xC3\xA9",
                                         "\xD0\xB6",
                                         "\xE2\x82\xAC",
                                         "\xE6\x97\xA5\xE6\x9C\xAC",
                                         "\xF0\x9F\x98\x80"};
    const size_t n = Below(8) == 0 ? 100 + Below(200) : Below(12);
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (fOptions.controlCharacters && Chance(0.1))
        s += static_cast<char>(Below(32));
      else
        s += pieces[Below(std::size(pieces))];
    }
    return s;
  }

  char AnyChar() {
    const int64_t lo = fOptions.controlCharacters ? 0 : 32;
    const int64_t hi = fOptions.nonAsciiChars ? 255 : 127;
    return static_cast<char>(static_cast<uint8_t>(Int(lo, hi)));
  }

  TGUID AnyGuid() {
    TGUID g;
    g.D1 = static_cast<uint32_t>(fRandom());
    g.D2 = static_cast<uint16_t>(fRandom());
    g.D3 = static_cast<uint16_t>(fRandom());
    for (auto& b : g.D4) b = static_cast<uint8_t>(fRandom());
    return g;
  }

  Variant AnyVariant() {
    // The groups asked for, each as likely as its number of codes.
    struct Group {
      RandomVariantKind Kind;
      size_t Codes;
    };
    static constexpr Group groups[] = {
        {rvkPlain, 10}, {rvkNarrow, 8}, {rvkOpaque, 4}, {rvkUntyped, 1}};
    size_t total = 0;
    for (const Group& g : groups)
      if (fOptions.variantKinds.Contains(g.Kind)) total += g.Codes;
    if (total == 0) return Variant();
    size_t pick = Below(total);
    for (const Group& g : groups) {
      if (!fOptions.variantKinds.Contains(g.Kind)) continue;
      if (pick >= g.Codes) {
        pick -= g.Codes;
        continue;
      }
      switch (g.Kind) {
        case rvkPlain:
          return PlainVariant(pick);
        case rvkNarrow:
          return NarrowVariant(pick);
        case rvkOpaque:
          return OpaqueVariant(pick);
        default:
          return MakeConfigXMLVariant(AnyString());
      }
    }
    return Variant();
  }

  // The attribute set; `value`: also the element value (nodes of a scheme with node values).
  void FillAttributes(TQZConfigElement* e, bool value) {
    const double p = fOptions.assignedShare;
    if (Chance(p)) e->WriteBoolean("B", Below(2) == 1);
    if (Chance(p)) e->WriteBoolean("BD", Below(2) == 1);
    if (Chance(p)) e->WriteDateTime("DT", AnyDate());
    if (Chance(p)) e->WriteFloat("F", AnyDouble());
    if (Chance(p)) e->WriteNativeInt("NI", AnyInt64());
    if (Chance(p)) e->WriteInt32("I32", static_cast<int32_t>(AnyInt64()));
    if (Chance(p)) e->WriteInt32("I32D", Below(2) ? 7 : static_cast<int32_t>(Below(20)));
    if (Chance(p)) e->WriteInt64("I64", AnyInt64());
    if (Chance(p)) e->WriteString("S", AnyString());
    if (Chance(p)) e->WriteString("SD", Below(2) ? std::string("default") : AnyString());
    if (Chance(p)) e->WriteChar("C", AnyChar());
    // Only values the scheme names: others are refused when read (and when written as XML).
    for (const char* n : {"E1", "E2", "E4"})
      if (Chance(p))
        e->WriteEnum(n, static_cast<int32_t>(Below(RandomConfigScheme::EnumNames().size())));
    if (Chance(p)) e->WriteSet("S1", Below(size_t{1} << RandomConfigScheme::kSmallSetSize));
    for (const char* n : {"S2", "S4", "S8"})
      if (Chance(p)) e->WriteSet(n, Below(size_t{1} << RandomConfigScheme::kWideSetSize));
    if (Chance(p)) e->WriteSet("P", static_cast<uint64_t>(AnyInt64()));  // names no member
    if (Chance(p)) e->WriteGuid("G", AnyGuid());
    if (Chance(p)) e->WriteVariant("V", AnyVariant(), dtVariant);
    if (Chance(p)) e->WriteVariant("VD", AnyVariant(), dtVariant);
    if (value && Chance(p * 0.5)) e->WriteValue(AnyVariant());
  }

  // One of the typed arrays "AN", "AS" and "AV" of `e`.
  void FillArray(TQZConfigElement* e) {
    std::vector<std::string> strings;
    std::vector<int64_t> ints;
    std::vector<Variant> variants;
    const size_t n = 1 + Below(6);
    for (size_t i = 0; i < n; ++i) {
      strings.push_back(AnyString());
      ints.push_back(AnyInt64());
      variants.push_back(AnyVariant());
    }
    switch (Below(3)) {
      case 0:
        e->WriteStringArray("AS", strings);
        break;
      case 1:
        e->WriteNativeIntArray("AN", ints);
        break;
      default:
        e->WriteVariantArray("AV", variants);
    }
  }

 private:
  Variant PlainVariant(size_t code) {
    switch (code) {
      case 0:
        return Variant();
      case 1:
        return Variant::Null();
      case 2:
        return Variant(Below(2) == 1);
      case 3:
        return Variant(static_cast<int32_t>(AnyInt64()));
      case 4:
        return Variant(static_cast<uint32_t>(fRandom()));
      case 5:
        return Variant(AnyInt64());
      case 6:
        return Variant(Below(2) ? static_cast<uint64_t>(fRandom())
                                : static_cast<uint64_t>(AnyInt64()));
      case 7:
        return Variant(AnyDouble());
      case 8:
        return Variant::Date(AnyDate());
      default:
        return Variant(AnyString());
    }
  }

  Variant NarrowVariant(size_t code) {
    switch (code) {
      case 0:
        return Variant(static_cast<int16_t>(fRandom()));
      case 1:
        return Variant(static_cast<int8_t>(fRandom()));
      case 2:
        return Variant(static_cast<uint8_t>(fRandom()));
      case 3:
        return Variant(static_cast<uint16_t>(fRandom()));
      case 4:
        return Variant(static_cast<float>(Int(-1000, 1000)) / 8.0f);
      case 5:
        return Variant(TCurrency{Int(-100000000, 100000000)});
      case 6:
        return Variant::String(AnyString(), varOleStr);
      default:
        return Variant::String(AnyString(), varUString);
    }
  }

  Variant OpaqueVariant(size_t code) {
    switch (code) {
      case 0:
        return Variant(Ref<IUnknown>());
      case 1:
        return Variant::Dispatch(Ref<IUnknown>());
      case 2:
        return Variant::Error(static_cast<int32_t>(fRandom()));
      default:
        return Variant::Array(varInteger, {Variant(int32_t{1}), Variant(int32_t{2})});
    }
  }

  // A root or node, now and then of the derived type.
  TQZConfigElement* AddNode(TQZConfigElements* list, const char* name, int32_t level) {
    IQZConfigSchemeType* type =
        fOptions.explicitTypes && Chance(0.2) ? fScheme.ExtType(level) : nullptr;
    TQZConfigElement* e = list->AddElement(name, true, type);
    FillAttributes(e, fScheme.NodeValues());
    if (type) {
      if (Chance(fOptions.assignedShare)) e->WriteString("X", AnyString());
      e->WriteInt32("Y", static_cast<int32_t>(Int(-5, 5)));
    }
    return e;
  }

  // A child that is not a node.
  void AddChild(TQZConfigElement* parent) {
    TQZConfigElements* kids = parent->Elements();
    switch (Below(fOptions.arrays ? 7 : 6)) {
      case 0:
        FillAttributes(kids->AddElement("Leaf", true, nullptr), false);
        break;
      case 1:
        FillAttributes(kids->AddElement("Items", true, nullptr), false);
        break;
      case 2: {
        TQZConfigElement* t = kids->AddElement("Text", true, nullptr);
        if (Chance(0.8))
          t->WriteString("", Chance(0.1) ? std::string(Below(3) + 1, ' ') : AnyString());
        break;
      }
      case 3: {
        TQZConfigElement* c = kids->AddElement("Char", true, nullptr);
        if (Chance(0.8)) c->WriteChar("", AnyChar());
        break;
      }
      case 4:
        kids->AddElement("Value", true, nullptr)->WriteValue(AnyVariant());
        break;
      case 5:
        kids->AddElement("Raw", true, nullptr)->WriteVariant("", AnyVariant(), dtVariant);
        break;
      default:
        FillArray(parent);
    }
  }

  const RandomConfigScheme& fScheme;
  std::mt19937_64 fRandom;
  RandomConfigOptions fOptions;
};

inline void FillRandomConfig(TQZConfig* config, const RandomConfigScheme& scheme, uint64_t seed,
                             const RandomConfigOptions& options = {}) {
  RandomConfigFiller(scheme, seed, options).Fill(config);
}

}  // namespace qz::testing
