// Random configuration trees over a scheme that uses every attribute data type and every
// Variant code the configuration forms store, and a comparison of two trees that names the
// first difference. Header-only, so that benchmarks can use it too.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/config_tree.h"
#include "config/config_values.h"
#include "config/config_xml.h"
#include "config/scheme_model.h"
#include "config/testing/config_test_types.h"
#include "core/date_periods.h"

namespace qz::testing {

// Generates random configuration trees and finds what a trip through XML changed in them.
// RandomScheme declares the node and leaf types, RandomTreeMaker fills a configuration over them
// from a seeded generator, and XmlTreeDifference walks the written and the read tree in step,
// allowing for the types that XML does not keep. The names and value ranges used in filling must
// match the scheme, so change both together. Levels count down from kRandomTreeLevels - 1 at a
// root to 0, where nesting ends.
inline constexpr int kRandomTreeLevels = 4;

// The scheme of the random trees: root "Root" (a node of the top level). A node of level k
// holds the attributes S and I, a value-less child list of leaves ("Leaf", and the sequence
// "Items"), texts ("Text", "Char"), element values ("Value", "Raw") and, above level 0, nodes
// of level k-1 ("Node"). "NodeX<k>" derives from the node type of level k with an extra
// attribute X and serves as an explicit type.
struct RandomScheme {
  Ref<TQZInterfacedConfigScheme> Scheme;
  std::vector<Ref<IQZConfigSchemeType>> NodeTypes;   // by level
  std::vector<Ref<IQZConfigSchemeType>> NodeXTypes;  // by level

  RandomScheme() {
    // FillLeaf writes these attributes by name. M has ten names and so takes two bytes and masks
    // up to 1023; P has no names and eight bytes, so that any 64-bit mask can be stored.
    Ref<IQZConfigSchemeType> leaf =
        TypeMaker("RndLeaf")
            .Bool("B")
            .DateTime("D")
            .Float("F")
            .NativeInt("N")
            .Int32("I")
            .Int64("L")
            .String("S")
            .Char("C")
            .Enum("E", {"e0", "e1", "e2", "e3", "e4"})
            .Set("M", {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"}, 2)
            .Set("P", {}, 8)
            .Guid("G")
            .Var("V")
            .Var("W")
            .StringEx("Z", "zz");
    Ref<IQZConfigSchemeType> text = TypeMaker("RndText").String("");
    Ref<IQZConfigSchemeType> chr = TypeMaker("RndChar").Char("");
    Ref<IQZConfigSchemeType> value = ValueType("RndValue");
    Ref<IQZConfigSchemeType> raw = TypeMaker("RndRaw").Var("");
    Scheme = Make<TQZInterfacedConfigScheme>();
    for (auto& t : {leaf, text, chr, value, raw}) Scheme->AddType(t);
    // Null on the first pass, so the level 0 type gets no "Node" child. Each later pass finds the
    // type of the level beneath it here, and after the loop it holds the top level, which becomes
    // the root type.
    Ref<IQZConfigSchemeType> below;
    for (int level = 0; level < kRandomTreeLevels; ++level) {
      TypeMaker node("RndNode" + std::to_string(level));
      node.String("S").Int32("I").Elem("Leaf", leaf).Seq("Items", leaf).Elem("Text", text);
      node.Elem("Char", chr).Elem("Value", value).Elem("Raw", raw);
      if (below) node.Elem("Node", below);
      Ref<IQZConfigSchemeType> nodeType = node;
      Ref<IQZConfigSchemeType> nodeX =
          TypeMaker("NodeX" + std::to_string(level)).Base(nodeType).Int32("X");
      Scheme->AddType(nodeType);
      // No element declares this type; a tree picks it as an explicit type, and it is registered
      // so that its stored name can be resolved on reading.
      Scheme->AddType(nodeX);
      NodeTypes.push_back(nodeType);
      NodeXTypes.push_back(nodeX);
      below = nodeType;
    }
    Scheme->AddRootElement("Root", below, "");
  }
};

class RandomTreeMaker {
 public:
  struct Options {
    // Turning this off does not keep tab, line feed and carriage return out of strings, as Text
    // has them among its pieces.
    bool ControlCharacters = true;  // strings may hold bytes 0x00-0x1F
    bool MultipleRoots = true;
    bool ExplicitTypes = true;
    // Bounds the children of one node and with it the size of the tree: at 5, a root can reach 1 +
    // 5 + 25 + 125 = 156 nodes over the four levels, besides the other elements.
    int MaxChildren = 5;
  };

  RandomTreeMaker(const RandomScheme& scheme, uint32_t seed, Options options)
      : fScheme(scheme), fRng(seed), fOptions(options) {}
  // A separate constructor in place of a default argument, because the member initializers of the
  // nested Options cannot be used there before the outer class is complete.
  RandomTreeMaker(const RandomScheme& scheme, uint32_t seed)
      : RandomTreeMaker(scheme, seed, Options()) {}

  Ref<IQZConfig> Make() {
    Ref<IQZConfig> config = CreateConfig(fScheme.Scheme.get());
    const int roots = fOptions.MultipleRoots ? Int(1, 3) : 1;
    auto* list = dynamic_cast<TQZConfig*>(config.get())->Elements();
    for (int i = 0; i < roots; ++i)
      FillNode(AddNode(list, "Root", kRandomTreeLevels - 1), kRandomTreeLevels - 1);
    return config;
  }

  // Pieces for other tests.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(fRng); }
  // Int includes both bounds, so 0 never succeeds and 100 always does.
  bool Chance(int percent) { return Int(0, 99) < percent; }

  // Joins up to eight pieces, which may be longer than one character. They are picked to strain
  // XML writing: markup characters, a CDATA end, text that already looks escaped and must come
  // back as it was, runs of blanks, the different line ends and multi-byte UTF-8.
  std::string Text() {
    static const char* const kPieces[] = {
        "a",   "Z",     " ",   "  ", "&",  "<",  ">",   "\"", "'", "é", "日本", "\xF0\x9F\x98\x80",
        "]]>", "&amp;", "x y", "\t", "\n", "\r", "\r\n"};
    std::string s;
    const int n = Int(0, 8);
    for (int i = 0; i < n; ++i) {
      if (fOptions.ControlCharacters && Chance(10))
        s += static_cast<char>(Int(0, 31));
      else
        s += kPieces[Int(0, static_cast<int>(std::size(kPieces)) - 1)];
    }
    return s;
  }

  // Mixes ordinary numbers with the edges of the range: zero, both infinities, subnormals and
  // values near the maximum. NaN is not among them. Draws 6 and 7 share the default branch, so a
  // quarter of the results are plain numbers within a million of zero.
  double Float() {
    switch (Int(0, 7)) {
      case 0:
        return 0.0;
      case 1:
        // Scaling by a power of two is exact here, so the result has a full binary fraction that a
        // text form must carry without rounding.
        return std::ldexp(static_cast<double>(Int(-1000000, 1000000)), Int(-60, 60));
      case 2:
        return std::pow(10.0, Int(-30, 30));
      case 3:
        return std::numeric_limits<double>::infinity() * (Chance(50) ? 1 : -1);
      case 4:
        return std::numeric_limits<double>::denorm_min() * Int(1, 9);
      case 5:
        return std::numeric_limits<double>::max() / Int(1, 9);
      default: {
        std::uniform_real_distribution<double> d(-1e6, 1e6);
        return d(fRng);
      }
    }
  }

  TDateTime Date() {
    TDateTime d = 0, t = 0;
    // Days stop at 28, which exists in every month, so the date is valid whatever month and year
    // are drawn.
    TryEncodeDate(Int(1, 9999), Int(1, 12), Int(1, 28), d);
    TryEncodeTime(Int(0, 23), Int(0, 59), Int(0, 59), Chance(50) ? 0 : Int(0, 999), t);
    return ComposeDateTime(d, t);
  }

  int64_t Int64() {
    switch (Int(0, 3)) {
      case 0:
        return Int(-100, 100);
      case 1:
        return std::numeric_limits<int64_t>::min();
      case 2:
        return std::numeric_limits<int64_t>::max();
      default:
        // The cast comes before the shift so that the upper draw is not lost where the generator's
        // result is 32 bits wide. The lower draw stays below 2^32 and leaves the upper half alone.
        return static_cast<int64_t>(fRng()) << 32 | fRng();
    }
  }

  TGUID Guid() {
    TGUID g;
    g.D1 = static_cast<uint32_t>(fRng());
    g.D2 = static_cast<uint16_t>(fRng());
    g.D3 = static_cast<uint16_t>(fRng());
    for (auto& b : g.D4) b = static_cast<uint8_t>(fRng());
    return g;
  }

  // Draws evenly among the codes; the last, 16, falls to the default branch and gives the untyped
  // text that the XML reader itself produces.
  Variant AnyVariant() {
    switch (Int(0, 16)) {
      case 0:
        return Variant();
      case 1:
        return Variant::Null();
      case 2:
        return Variant(static_cast<int16_t>(Int(-32768, 32767)));
      case 3:
        // Keeps the low 32 bits, so the extremes of Int64 turn into other values: the minimum
        // becomes 0 and the maximum -1.
        return Variant(static_cast<int32_t>(Int64()));
      case 4:
        // Eighths are exact in a float, as in 1/8 = 0.125, so the value is still equal once it is
        // read back as a double.
        return Variant(static_cast<float>(Int(-1000, 1000)) / 8.0f);
      case 5:
        return Variant(Float());
      case 6:
        // Currency is counted in ten-thousandths, so this covers -10000 to 10000;
        // XmlReadBackVariant divides by the same 10000.
        return Variant(TCurrency{Int(-100000000, 100000000)});
      case 7:
        return Variant::Date(Date());
      case 8:
        return Variant::String(Text(), Chance(50) ? varString : varUString);
      case 9:
        return Variant(Chance(50));
      case 10:
        return Variant(static_cast<int8_t>(Int(-128, 127)));
      case 11:
        return Variant(static_cast<uint8_t>(Int(0, 255)));
      case 12:
        return Variant(static_cast<uint16_t>(Int(0, 65535)));
      case 13:
        return Variant(static_cast<uint32_t>(fRng()));
      case 14:
        return Variant(Int64());
      case 15:
        // Negative draws wrap to values above the signed range: the minimum becomes 2^63.
        return Variant(static_cast<uint64_t>(Int64()));
      default:
        return MakeConfigXMLVariant(Text());
    }
  }

 private:
  TQZConfigElement* AddNode(TQZConfigElements* list, const char* name, int level) {
    IQZConfigSchemeType* type = nullptr;
    // The extended type is taken from the same level, so whatever FillNode writes afterwards is
    // declared in it through its base. X exists in the extended type alone and is written just
    // when that type was chosen.
    if (fOptions.ExplicitTypes && Chance(30)) type = fScheme.NodeXTypes[level].get();
    TQZConfigElement* e = list->AddElement(name, true, type);
    if (type) e->WriteInt32("X", Int(-5, 5));
    return e;
  }

  // Each attribute is left out at random, so that the comparison also meets unassigned ones, which
  // must read back as unassigned.
  void FillLeaf(TQZConfigElement* e) {
    if (Chance(60)) e->WriteBoolean("B", Chance(50));
    if (Chance(60)) e->WriteDateTime("D", Date());
    if (Chance(60)) e->WriteFloat("F", Float());
    if (Chance(60)) e->WriteNativeInt("N", Int64());
    if (Chance(60)) e->WriteInt32("I", static_cast<int32_t>(Int64()));
    if (Chance(60)) e->WriteInt64("L", Int64());
    if (Chance(60)) e->WriteString("S", Text());
    // Characters stop at 127, since higher ones do not survive the XML form.
    if (Chance(60))
      e->WriteChar("C", static_cast<char>(Int(fOptions.ControlCharacters ? 0 : 32, 127)));
    if (Chance(60)) e->WriteEnum("E", Int(0, 4));
    if (Chance(60)) e->WriteSet("M", static_cast<uint64_t>(Int(0, 1023)));
    if (Chance(60)) e->WriteSet("P", static_cast<uint64_t>(Int64()));
    if (Chance(60)) e->WriteGuid("G", Guid());
    if (Chance(60)) e->WriteVariant("V", AnyVariant(), dtVariant);
    if (Chance(60)) e->WriteVariant("W", AnyVariant(), dtVariant);
    // Half of the written values equal the one the scheme gives Z, a case where a value that was
    // set must not be taken for one that was not.
    if (Chance(30)) e->WriteString("Z", Chance(50) ? "zz" : Text());
  }

  void FillNode(TQZConfigElement* e, int level) {
    if (Chance(50)) e->WriteString("S", Text());
    if (Chance(50)) e->WriteInt32("I", Int(-1000, 1000));
    TQZConfigElements* kids = e->Elements();
    const int n = Int(0, fOptions.MaxChildren);
    for (int i = 0; i < n; ++i) {
      // At level 0 the draw starts at 1 and skips the nested node. This ends the recursion and
      // fits the scheme, whose lowest type has no "Node" child.
      switch (Int(level > 0 ? 0 : 1, 6)) {
        case 0:
          FillNode(AddNode(kids, "Node", level - 1), level - 1);
          break;
        case 1:
          FillLeaf(kids->AddElement("Leaf", true, nullptr));
          break;
        case 2:
          FillLeaf(kids->AddElement("Items", true, nullptr));
          break;
        case 3: {
          TQZConfigElement* t = kids->AddElement("Text", true, nullptr);
          // One text in ten of those written is blanks alone, which an XML reader may easily drop
          // as formatting; the rest may be empty, as Text can return nothing.
          if (Chance(80)) t->WriteString("", Chance(10) ? std::string(Int(1, 3), ' ') : Text());
          break;
        }
        case 4: {
          TQZConfigElement* c = kids->AddElement("Char", true, nullptr);
          if (Chance(80))
            c->WriteChar("", static_cast<char>(Int(fOptions.ControlCharacters ? 0 : 32, 127)));
          break;
        }
        case 5:
          // The type of "Value" has a VarType beside its unnamed Variant and is written with
          // WriteValue; "Raw" below has the unnamed Variant alone and is written as an attribute.
          kids->AddElement("Value", true, nullptr)->WriteValue(AnyVariant());
          break;
        default:
          kids->AddElement("Raw", true, nullptr)->WriteVariant("", AnyVariant(), dtVariant);
      }
    }
  }

  // Held by reference, so the scheme must outlive the maker.
  const RandomScheme& fScheme;
  // One generator feeds every draw, so adding or moving a draw changes the trees of existing
  // seeds. The standard distributions also differ between libraries, so a seed repeats its tree
  // within one build rather than across platforms.
  std::mt19937 fRng;
  Options fOptions;
};

// The Variant a stored value reads back as from the XML form.
inline Variant XmlReadBackVariant(const Variant& value) {
  const Variant& v = value.Deref();
  // Untyped text is already what the reader gives. A type code of 0 is not accepted as a match,
  // because an empty Variant has that code too.
  if (v.ValueType() == ConfigXMLVariantType() && ConfigXMLVariantType() != 0) return v;
  switch (v.ValueType()) {
    case varSmallint:
    case varShortInt:
    case varByte:
    case varWord:
      // The narrow integers come back as 32-bit ones, so a byte of 200 is expected as the int32
      // 200. Wider and unsigned 32-bit integers keep their type through the default branch.
      return Variant(static_cast<int32_t>(v.RawInt64()));
    case varSingle:
      return Variant(v.RawDouble());
    case varCurrency:
      // The raw number counts ten-thousandths: 12345 is expected as the double 1.2345.
      return Variant(static_cast<double>(v.RawInt64()) / 10000.0);
    case varOleStr:
    case varUString:
      return Variant(v.RawString());
    default:
      return v;
  }
}

// The order of arguments matters, as the conversion is applied to expected alone: a smallint 5
// written and an int32 5 read are the same, but swapped they differ in type.
inline bool SameXmlVariant(const Variant& expected, const Variant& actual) {
  const Variant e = XmlReadBackVariant(expected);
  const Variant& a = actual.Deref();
  if (e.ValueType() != a.ValueType()) return false;
  switch (e.ValueType()) {
    case varEmpty:
    case varNull:
      return true;
    case varDouble:
    case varDate: {
      const double x = e.RawDouble(), y = a.RawDouble();
      // Doubles must match exactly, with no tolerance; NaN is let through separately because it
      // does not equal itself.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    default:
      return e == a;
  }
}

inline std::string DescribeVariant(const Variant& v) {
  // Empty, null and array values are described by type alone.
  return VarTypeAsText(v.ValueType()) + ":" +
         (v.IsNullOrEmpty() || v.IsArray() ? std::string() : v.RawString());
}

// The first difference between an element written to XML and the element read back, or an
// empty text. Characters of 0x80 and above read back as 0x1A; Variants as XmlReadBackVariant.
inline std::string XmlTreeDifference(TQZConfigElements* expected, TQZConfigElements* actual,
                                     const std::string& path = {}) {
  // A missing list counts as an empty one. With both counts equal, the loop can index the two
  // lists alike and does not touch a null one.
  const int32_t ne = expected ? expected->Count() : 0, na = actual ? actual->Count() : 0;
  if (ne != na)
    return path + ": " + std::to_string(ne) + " children expected, " + std::to_string(na) + " read";
  for (int32_t i = 0; i < ne; ++i) {
    TQZConfigElement* e = expected->ItemAt(i);
    TQZConfigElement* a = actual->ItemAt(i);
    // The index counts all siblings and not those of the same name: /Root[0]/Items[2] is the third
    // child of the first root.
    const std::string here = path + "/" + e->Name() + "[" + std::to_string(i) + "]";
    if (e->Name() != a->Name()) return here + ": name " + a->Name();
    auto typeName = [](TQZConfigElement* x) {
      return x->ExplicitSchemeType() ? x->ExplicitSchemeType()->get_Name() : std::string();
    };
    if (typeName(e) != typeName(a)) return here + ": explicit type " + typeName(a);
    TQZConfigAttributes* ea = e->AttributesIfAny();
    TQZConfigAttributes* aa = a->Attributes();
    if (ea) {
      for (int32_t k = 0; k < ea->AttributeCount(); ++k) {
        TQZConfigAttributeCursor ce(ea, k);
        TQZConfigAttributeCursor ca;
        // The counterpart is looked up by name, so attributes need not stand in the same order on
        // both sides.
        if (!aa->TryFindAttribute(ce.Name(), ca)) return here + ": no attribute " + ce.Name();
        const std::string at = here + "@" + ce.Name();
        if (ce.IsAssigned() != ca.IsAssigned())
          return at + (ce.IsAssigned() ? ": not read" : ": read but not written");
        // The flags were found equal above, so from here on both sides hold a value.
        if (!ce.IsAssigned()) continue;
        const TQZConfigValue& ve = ce.Value();
        const TQZConfigValue& va = ca.Value();
        // The branches run from special to general. Variants have their own rules, and a character
        // is stored as an integer, so it must be caught before the plain comparison at the end.
        if (ce.DataType() == sdtVariant) {
          if (!SameXmlVariant(std::get<Variant>(ve), std::get<Variant>(va)))
            return at + ": " + DescribeVariant(std::get<Variant>(ve)) + " read as " +
                   DescribeVariant(std::get<Variant>(va));
        } else if (ce.DataType() == sdtChar) {
          // Goes through an unsigned byte so that a negative stored character compares correctly:
          // 0xE9 is expected as 0x1A, while 0x41 stays 0x41.
          const auto c = static_cast<uint8_t>(std::get<int64_t>(ve));
          if ((c >= 0x80 ? 0x1A : c) != static_cast<uint8_t>(std::get<int64_t>(va)))
            return at + ": character differs";
        } else if (const double* d = std::get_if<double>(&ve)) {
          const double r = std::get<double>(va);
          if (!(*d == r || (std::isnan(*d) && std::isnan(r)))) return at + ": number differs";
        } else if (ve != va) {
          return at + ": value differs";
        }
      }
    }
    // Children are compared once the element's own attributes agree, so the difference reported is
    // the first in document order.
    std::string inner = XmlTreeDifference(e->Elements(), a->Elements(), here);
    if (!inner.empty()) return inner;
  }
  return {};
}

}  // namespace qz::testing
