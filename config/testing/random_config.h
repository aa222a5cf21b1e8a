// Random configuration trees for round-trip tests and benchmarks of the stored forms.
//
// RandomConfigScheme builds a small scheme whose element types carry an attribute of every
// data type the tree stores (several enumeration and set sizes, attributes with declared
// defaults, an element value and typed arrays "AN", "AS", "AV"), nested `levels` deep: a root
// "Root" of type "Level0", whose children "N" are of type "Level1", and so on. Each level also has
// a derived type "LevelKx" (one extra string attribute "X"), used as an explicit child type.
// Explicit types are found through the global scheme: hold a ScopedGlobalScheme
// (config_test_types.h) while reading.
//
// FillRandomConfig adds `elementCount` elements with random shapes and values from a seed;
// the same seed and options give the same tree.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/config_values.h"
#include "config/scheme_model.h"
#include "config/testing/config_test_types.h"

namespace qz::testing {

struct RandomConfigOptions {
  int32_t elementCount = 200;
  // Characters of 0x80 and above (which the binary form cannot keep).
  bool nonAsciiChars = true;
  // Variants of every code, also those the stored forms collapse (Single, Word, Currency,
  // interfaces, errors, ...); off: only codes that come back as they went.
  bool allVariantKinds = true;
  // Explicit child types (derived types named in the stream).
  bool explicitTypes = true;
  // Typed arrays as children "AN" (native integers), "AS" (strings), "AV" (Variants).
  bool arrays = true;
  // Share of the attributes that get a value.
  double assignedShare = 0.5;
};

class RandomConfigScheme {
 public:
  explicit RandomConfigScheme(int32_t levels = 6) : fLevels(levels) {
    fScheme = Make<TQZInterfacedConfigScheme>();
    Ref<IQZConfigSchemeType> ints =
        ArrayType(TypeMaker("RandomIntItem").NativeInt(""), "RandomIntArray");
    Ref<IQZConfigSchemeType> strings =
        ArrayType(TypeMaker("RandomStringItem").String(""), "RandomStringArray");
    Ref<IQZConfigSchemeType> variants = ArrayType(ValueType("RandomValueItem"), "RandomValueArray");
    for (auto* t : {&ints, &strings, &variants}) fScheme->AddType(*t);
    Ref<IQZConfigSchemeType> child;
    fTypes.resize(static_cast<size_t>(levels));
    fExtTypes.resize(static_cast<size_t>(levels));
    for (int32_t k = levels - 1; k >= 0; --k) {
      TypeMaker t("Level" + std::to_string(k));
      AddAttributes(t);
      t.Elem("AN", ints).Elem("AS", strings).Elem("AV", variants);
      if (child) t.Elem("N", child);
      fTypes[k] = t.Get();
      fExtTypes[k] = TypeMaker("Level" + std::to_string(k) + "x").Base(fTypes[k]).String("X").Get();
      fScheme->AddType(fTypes[k]);
      fScheme->AddType(fExtTypes[k]);
      child = fTypes[k];
    }
    fScheme->AddRootElement("Root", fTypes[0], "");
  }

  Ref<TQZInterfacedConfigScheme> Scheme() const { return fScheme; }
  int32_t Levels() const noexcept { return fLevels; }
  IQZConfigSchemeType* Type(int32_t level) const { return fTypes[level].get(); }
  IQZConfigSchemeType* ExtType(int32_t level) const { return fExtTypes[level].get(); }

  static std::vector<std::string> EnumNames() { return {"eA", "eB", "eC", "eD"}; }
  static std::vector<std::string> SetNames() { return {"sA", "sB", "sC", "sD", "sE"}; }

 private:
  static void AddAttributes(TypeMaker& t) {
    t.Bool("B").BoolEx("BD", true).DateTime("DT").Float("F").NativeInt("NI").Int32("I32");
    t.Int32Ex("I32D", 7).Int64("I64").String("S").StringEx("SD", "default").Char("C");
    t.Enum("E1", EnumNames(), 1).Enum("E2", EnumNames(), 2).Enum("E4", EnumNames(), 4);
    t.Set("S1", SetNames(), 1).Set("S2", SetNames(), 2).Set("S4", SetNames(), 4);
    t.Set("S8", SetNames(), 8).Guid("G").Var("V").VarEx("VD", Variant(int32_t{5}));
    t.Enum("VarType", ConfigVarTypeNames()).Var("");
  }

  int32_t fLevels;
  Ref<TQZInterfacedConfigScheme> fScheme;
  std::vector<Ref<IQZConfigSchemeType>> fTypes;
  std::vector<Ref<IQZConfigSchemeType>> fExtTypes;
};

class RandomConfigFiller {
 public:
  RandomConfigFiller(const RandomConfigScheme& scheme, uint64_t seed, RandomConfigOptions options)
      : fScheme(scheme), fRandom(seed), fOptions(options) {}

  void Fill(TQZConfig* config) {
    std::vector<TQZConfigElement*> nodes;
    nodes.reserve(static_cast<size_t>(fOptions.elementCount));
    for (int32_t i = 0; i < fOptions.elementCount; ++i) {
      TQZConfigElement* e = nullptr;
      if (nodes.empty() || Chance(0.05)) {
        e = config->Elements()->AddElement("Root", true, nullptr);
      } else {
        TQZConfigElement* parent = nodes[Below(nodes.size())];
        const int32_t level = parent->Depth();  // children of depth d are of type Level d
        if (level >= fScheme.Levels()) {
          --i;
          continue;
        }
        IQZConfigSchemeType* type =
            fOptions.explicitTypes && Chance(0.1) ? fScheme.ExtType(level) : nullptr;
        e = parent->Elements()->AddElement("N", true, type);
      }
      FillAttributes(e);
      if (fOptions.arrays && Chance(0.05)) FillArray(e);
      nodes.push_back(e);
    }
  }

  // Building blocks, also for hand-made trees.
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(fRandom) < p; }
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(fRandom); }
  int64_t AnyInt64() {
    switch (Below(4)) {
      case 0:
        return static_cast<int64_t>(Below(64)) - 32;
      case 1:
        return Below(2) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      default:
        return static_cast<int64_t>(fRandom()) >> Below(64);
    }
  }
  double AnyDouble() {
    switch (Below(6)) {
      case 0:
        return 0.0;
      case 1:
        return Below(2) ? std::numeric_limits<double>::infinity()
                        : -std::numeric_limits<double>::infinity();
      case 2:
        return std::numeric_limits<double>::denorm_min() * static_cast<double>(Below(1000));
      default:
        return std::uniform_real_distribution<double>(-1e6, 1e6)(fRandom);
    }
  }
  std::string AnyString() {
    static const char* const pieces[] = {"a",
                                         "Z",
                                         "0",
                                         " ",
                                         "<",
                                         "&",
                                         "\"",
                                         "\n",
                                         "\xC3\xA9",
                                         "\xD0\xB6",
                                         "\xE2\x82\xAC",
                                         "\xF0\x9F\x98\x80",
                                         "\t"};
    size_t n = Below(8) == 0 ? 100 + Below(200) : Below(12);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += pieces[Below(std::size(pieces))];
    return s;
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
    const size_t kinds = fOptions.allVariantKinds ? 22 : 10;
    switch (Below(kinds)) {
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
        return Variant(static_cast<uint64_t>(fRandom()));
      case 7:
        return Variant(AnyDouble());
      case 8:
        return Variant::Date(AnyDouble());
      case 9:
        return Variant(AnyString());
      case 10:
        return Variant(static_cast<int16_t>(fRandom()));
      case 11:
        return Variant(static_cast<int8_t>(fRandom()));
      case 12:
        return Variant(static_cast<uint8_t>(fRandom()));
      case 13:
        return Variant(static_cast<uint16_t>(fRandom()));
      case 14:
        return Variant(static_cast<float>(Below(1000)) / 8.0f);
      case 15:
        return Variant(TCurrency{static_cast<int64_t>(Below(1000000)) - 500000});
      case 16:
        return Variant::String(AnyString(), varOleStr);
      case 17:
        return Variant::String(AnyString(), varUString);
      case 18:
        return Variant(Ref<IUnknown>());
      case 19:
        return Variant::Dispatch(Ref<IUnknown>());
      case 20:
        return Variant::Error(static_cast<int32_t>(fRandom()));
      default:
        return Variant::Array(varInteger, {Variant(int32_t{1}), Variant(int32_t{2})});
    }
  }

  void FillAttributes(TQZConfigElement* e) {
    const double p = fOptions.assignedShare;
    if (Chance(p)) e->WriteBoolean("B", Below(2) == 1);
    if (Chance(p)) e->WriteBoolean("BD", Below(2) == 1);
    if (Chance(p)) e->WriteDateTime("DT", AnyDouble());
    if (Chance(p)) e->WriteFloat("F", AnyDouble());
    if (Chance(p)) e->WriteNativeInt("NI", AnyInt64());
    if (Chance(p)) e->WriteInt32("I32", static_cast<int32_t>(AnyInt64()));
    if (Chance(p)) e->WriteInt32("I32D", Below(2) ? 7 : static_cast<int32_t>(Below(20)));
    if (Chance(p)) e->WriteInt64("I64", AnyInt64());
    if (Chance(p)) e->WriteString("S", AnyString());
    if (Chance(p)) e->WriteString("SD", Below(2) ? std::string("default") : AnyString());
    if (Chance(p)) e->WriteChar("C", static_cast<char>(Below(fOptions.nonAsciiChars ? 256 : 128)));
    // Only values the scheme names: others are refused when read (and when written as XML).
    for (const char* n : {"E1", "E2", "E4"})
      if (Chance(p))
        e->WriteEnum(n, static_cast<int32_t>(Below(RandomConfigScheme::EnumNames().size())));
    for (const char* n : {"S1", "S2", "S4", "S8"})
      if (Chance(p)) e->WriteSet(n, Below(size_t{1} << RandomConfigScheme::SetNames().size()));
    if (Chance(p)) e->WriteGuid("G", AnyGuid());
    if (Chance(p)) e->WriteVariant("V", AnyVariant(), dtVariant);
    if (Chance(p)) e->WriteVariant("VD", AnyVariant(), dtVariant);
    if (e->ExplicitSchemeType() && Chance(p)) e->WriteString("X", AnyString());
    if (Chance(p * 0.5)) e->WriteValue(AnyVariant());
  }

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
  const RandomConfigScheme& fScheme;
  std::mt19937_64 fRandom;
  RandomConfigOptions fOptions;
};

inline void FillRandomConfig(TQZConfig* config, const RandomConfigScheme& scheme, uint64_t seed,
                             const RandomConfigOptions& options = {}) {
  RandomConfigFiller(scheme, seed, options).Fill(config);
}

}  // namespace qz::testing
