// The object the derived-configuration tests save and load: a plain model of the test scheme's
// root (config/testing/derived_test_scheme.h), built into configuration trees, saved in full
// by its own save code and compared with any reader.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/derived_keys.h"
#include "config/testing/derived_test_scheme.h"
#include "core/values/variant.h"

namespace qz::testing {

// Random models from ModelRandom are turned into tree elements by BuildRoot. ModelPersist keeps a
// reader of such an element and its Save replays the state through SaveFull, while
// DescribeDifference compares an expected element with a reader and returns the path of the first
// mismatch. The build side names each member by hand, but SaveFull and DescribeDifference walk the
// scheme type and its base types and special-case the children named Tags, Nums, Floats, Vals and
// Note. A new array child or attribute type therefore has to be added in step on both sides.
struct SubModel {
  int32_t A = 0;
  std::string T;
};

// A part of a Guid item: keyed by ID, with the value types the other items do not have.
struct PartModel {
  int32_t ID = 0;
  std::string Caption;
  int64_t Big = 0;
  char Ch = 'a';
  TDateTime At = 0;
  Variant V;
  int32_t E = 0;
  uint64_t S = 0;
};

// An element with a value of its own and a further attribute.
struct MemoModel {
  Variant Value;
  std::string Unit;
};

// One struct serves all four collections, and the lambdas in BuildRoot decide which fields reach
// the tree. NewItem fills fields that a given list does not store, so an edit of F on a position
// item, for example, changes the model but not its tree.
struct ItemModel {
  TGUID Guid{};
  std::string Name;
  int32_t ID = 0;
  std::string Caption;
  int32_t Size = 0;
  double F = 0;
  bool On = false;
  std::optional<SubModel> Sub;
  std::optional<SubModel> Box;    // Guid items: atomic
  std::vector<PartModel> Parts;   // Guid items
  std::optional<MemoModel> Memo;  // Name items
  std::optional<Variant> Note;    // ID items: a child value
  std::vector<int32_t> Nums;      // position items
};

struct RootModel {
  std::optional<std::string> Title;
  int32_t Width = 0;
  std::optional<std::string> Mode;
  bool Visible = false;
  std::optional<SubModel> Options, Frame;
  std::vector<std::string> Tags;
  std::optional<MemoModel> Memo;
  std::optional<Variant> Note;
  std::vector<int32_t> Nums;
  std::vector<double> Floats;
  std::vector<Variant> Vals;
  std::vector<ItemModel> G, N, I, P;
};

inline void BuildSub(const SubModel& m, IQZConfigWriterElement* w) {
  w->WriteInt32("A", m.A);
  w->WriteString("T", m.T);
}
// An unset memo adds no element at all. This matters because DescribeDifference reports a plain
// child that exists on one side alone.
inline void BuildMemo(const std::optional<MemoModel>& m, IQZConfigWriterElement* owner) {
  if (!m) return;
  auto e = owner->get_Elements()->Add("Memo", nullptr);
  e->WriteValue(m->Value);
  e->WriteString("Unit", m->Unit);
}

// Writes the model into a plain tree element (the model's stored state).
inline void BuildRoot(const RootModel& m, IQZConfigWriterElement* w) {
  if (m.Title) w->WriteString("Title", *m.Title);
  w->WriteInt32("Width", m.Width);
  if (m.Mode) w->WriteString("Mode", *m.Mode);
  w->WriteBoolean("Visible", m.Visible);
  auto els = w->get_Elements();
  // Add returns a reference-counted temporary that lives to the end of the full expression, so the
  // raw pointer is valid for the BuildSub call and must not be kept after it.
  if (m.Options) BuildSub(*m.Options, els->Add("Options", nullptr).get());
  if (m.Frame) BuildSub(*m.Frame, els->Add("Frame", nullptr).get());
  // Empty lists write nothing here, whereas SaveFull writes an empty Tags or Nums. The two still
  // compare equal because DescribeDifference looks at the arrays as read, not at their presence.
  if (!m.Tags.empty()) w->WriteStringArray("Tags", m.Tags);
  BuildMemo(m.Memo, w);
  // The test is on the optional, not on the variant, so a Note that holds Null is still written as
  // a child.
  if (m.Note) w->WriteChildValue("Note", *m.Note);
  if (!m.Nums.empty()) w->WriteIntegerArray("Nums", m.Nums);
  if (!m.Floats.empty()) w->WriteFloatArray("Floats", m.Floats);
  if (!m.Vals.empty()) w->WriteVariantArray("Vals", m.Vals);
  // The sequence is requested after the emptiness test, so an empty list leaves the writer
  // untouched. Items go out in list order, which is the stored order DescribeDifference relies on.
  auto items = [&](const char* name, const std::vector<ItemModel>& list, auto write) {
    if (list.empty()) return;
    auto seq = els->GetSequence(name);
    for (const ItemModel& it : list) write(it, seq->Add(nullptr).get());
  };
  items("GItem", m.G, [](const ItemModel& it, IQZConfigWriterElement* e) {
    e->WriteGuid("Guid", it.Guid);
    e->WriteString("Caption", it.Caption);
    e->WriteInt32("Size", it.Size);
    if (it.Sub) BuildSub(*it.Sub, e->get_Elements()->Add("Sub", nullptr).get());
    if (it.Box) BuildSub(*it.Box, e->get_Elements()->Add("Box", nullptr).get());
    // This leaves the lambda for the current item when it has no parts, so any further field of a
    // Guid item must be written above this line.
    if (it.Parts.empty()) return;
    auto parts = e->get_Elements()->GetSequence("Part");
    for (const PartModel& pm : it.Parts) {
      auto pe = parts->Add(nullptr);
      pe->WriteInt32("ID", pm.ID);
      pe->WriteString("Caption", pm.Caption);
      pe->WriteInt64("Big", pm.Big);
      pe->WriteChar("Ch", pm.Ch);
      pe->WriteDateTime("At", pm.At);
      pe->WriteVariant("V", pm.V, dtVariant);
      pe->WriteEnum("E", pm.E);
      pe->WriteSet("S", pm.S);
    }
  });
  items("NItem", m.N, [](const ItemModel& it, IQZConfigWriterElement* e) {
    e->WriteString("Name", it.Name);
    e->WriteString("Caption", it.Caption);
    e->WriteFloat("F", it.F);
    if (it.Sub) BuildSub(*it.Sub, e->get_Elements()->Add("Sub", nullptr).get());
    BuildMemo(it.Memo, e);
  });
  items("IItem", m.I, [](const ItemModel& it, IQZConfigWriterElement* e) {
    e->WriteInt32("ID", it.ID);
    e->WriteString("Caption", it.Caption);
    e->WriteBoolean("On", it.On);
    if (it.Note) e->WriteChildValue("Note", *it.Note);
  });
  // Position items write no key; their index in the list is their identity.
  items("PItem", m.P, [](const ItemModel& it, IQZConfigWriterElement* e) {
    e->WriteString("Caption", it.Caption);
    e->WriteInt32("Size", it.Size);
    if (it.Sub) BuildSub(*it.Sub, e->get_Elements()->Add("Sub", nullptr).get());
    if (!it.Nums.empty()) e->WriteIntegerArray("Nums", it.Nums);
  });
}

// A type whose elements hold a value of their own ("VarType" and the empty-named Variant).
inline bool HoldsValue(IQZConfigSchemeType* type) {
  return type->FindAttribute("VarType") != nullptr;
}
// "VarType" and the empty name together form the element's value, which WriteValue and ReadValue
// handle in one go, so the attribute loops skip them. The HoldsValue test is needed because an
// empty name alone proves nothing: DrvTNum has an Int32 attribute named "" and declares no
// "VarType".
inline bool IsValueAttribute(IQZConfigSchemeType* type, const std::string& name) {
  return HoldsValue(type) && (name == "VarType" || name.empty());
}
// Variants compare by variant type and value.
inline bool SameVariants(const std::vector<Variant>& a, const std::vector<Variant>& b) {
  return a == b;
}

// The save code of an object whose state is a tree element: every attribute of its type (also
// those holding their default) and every child, as objects write their whole state.
// Typed arrays are written as the object holds them: "Tags" and "Nums" always (an empty array
// when there is none), "Floats" and "Vals" only when the tree has them.
inline void SaveFull(IQZConfigReaderElement* src, IQZConfigWriterElement* w) {
  Ref<IQZConfigSchemeType> type = src->get_SchemeType();
  if (HoldsValue(type.get())) w->WriteValue(src->ReadValue());
  // The walk starts at the element's own type and climbs to its bases, so an element of DrvTRootX
  // yields Extra and then the attributes of DrvTRoot.
  for (Ref<IQZConfigSchemeType> t = type; t; t = t->get_BaseType()) {
    auto attrs = t->get_Attributes();
    for (int32_t i = 0; i < attrs->get_Count(); ++i) {
      auto a = attrs->getItem(i);
      const std::string n = a->get_Name();
      // The element's own type is passed, not the base type being walked, because whether the
      // element holds a value is decided once for the whole chain.
      if (IsValueAttribute(type.get(), n)) continue;
      // An attribute type without a case falls to the default and is not saved; the matching
      // switch in DescribeDifference treats it as equal. A new type needs a case in both.
      switch (a->get_DataType()) {
        case sdtBoolean:
          w->WriteBoolean(n, src->ReadBoolean(n));
          break;
        case sdtFloat:
          w->WriteFloat(n, src->ReadFloat(n));
          break;
        case sdtInt32:
          w->WriteInt32(n, src->ReadInt32(n));
          break;
        case sdtString:
          w->WriteString(n, src->ReadString(n));
          break;
        case sdtGuid:
          w->WriteGuid(n, src->ReadGuid(n));
          break;
        case sdtInt64:
          w->WriteInt64(n, src->ReadInt64(n));
          break;
        case sdtChar:
          w->WriteChar(n, src->ReadChar(n));
          break;
        case sdtDateTime:
          w->WriteDateTime(n, src->ReadDateTime(n));
          break;
        case sdtVariant:
          w->WriteVariant(n, src->ReadVariant(n, dtVariant), dtVariant);
          break;
        case sdtEnum:
          w->WriteEnum(n, src->ReadEnum(n));
          break;
        case sdtSet:
          w->WriteSet(n, src->ReadSet(n));
          break;
        default:
          break;
      }
    }
  }
  for (Ref<IQZConfigSchemeType> t = type; t; t = t->get_BaseType()) {
    auto decls = t->get_Elements();
    for (int32_t i = 0; i < decls->get_Count(); ++i) {
      auto d = decls->getItem(i);
      const std::string n = d->get_Name();
      auto present = [&] { return src->get_Elements()->FindItem(n) != nullptr; };
      // These children are recognised by name at every level, which is how Nums on position items
      // gets here too. A child that takes one of these names must therefore be an array or value
      // of the matching kind.
      if (n == "Tags") {
        w->WriteStringArray("Tags", src->ReadStringArray("Tags"));
      } else if (n == "Nums") {
        w->WriteIntegerArray("Nums", src->ReadIntegerArray("Nums"));
      } else if (n == "Floats") {
        if (present()) w->WriteFloatArray("Floats", src->ReadFloatArray("Floats"));
      } else if (n == "Vals") {
        if (present()) w->WriteVariantArray("Vals", src->ReadVariantArray("Vals"));
      } else if (n == "Note") {
        // A missing Note reads as Null, so without the presence test it would be saved as an
        // explicit Null child.
        if (present()) w->WriteChildValue("Note", src->ReadChildValue("Note"));
      } else if (d->get_IsSequence()) {
        auto items = src->get_Elements()->GetSequence(n);
        // The writer's sequence is opened at the first item, so a collection without items causes
        // no call on the writer.
        Ref<IQZConfigElementSequenceWriter> seq;
        while (items->MoveNext()) {
          if (!seq) seq = w->get_Elements()->GetSequence(n);
          SaveFull(items->get_Current().get(), seq->Add(nullptr).get());
        }
      } else if (auto c = src->get_Elements()->FindItem(n)) {
        SaveFull(c.get(), w->get_Elements()->Add(n, nullptr).get());
      }
    }
  }
}

// Adapter that lets a prepared tree element stand in for a live object. The Ref member keeps that
// element alive as long as the object, and Save can run repeatedly since it just reads from it.
class ModelPersist : public TQZImplements<TQZCustomInterfacedObject, IQZConfigPersist> {
  QZ_CLASS(ModelPersist, TQZCustomInterfacedObject)

 public:
  explicit ModelPersist(IQZConfigReaderElement* state) : fState(state) {}
  // Loading is ignored: the state is fixed by the constructor, so a later Save writes that state
  // whatever was loaded.
  void Load(IQZConfigReaderElement*) override {}
  void Save(IQZConfigWriterElement* w) override { SaveFull(fState.get(), w); }

 private:
  Ref<IQZConfigReaderElement> fState;
};

// The key text of a keyed collection item ("" for position-keyed items).
inline std::string ItemKey(TQZDerivedKeyKind kind, IQZConfigReaderElement* r) {
  // Names are folded first, so spellings that fold alike give one key. An ID becomes its decimal
  // text, for example -5 gives "-5".
  switch (kind) {
    case TQZDerivedKeyKind::Guid:
      return GuidKeyText(r->ReadGuid("Guid"));
    case TQZDerivedKeyKind::Name:
      return FoldKeyName(r->ReadString("Name"));
    case TQZDerivedKeyKind::ID:
      return std::to_string(r->ReadInt32("ID"));
    default:
      return {};
  }
}

// The first difference between an expected tree element and a reader ("" when none). `base`
// is the element the reader was merged over (null for content read as stored): a keyed
// collection must come in the base's order, each base item in its place, followed by the
// items new to the base in the expected (stored) order.
inline std::string DescribeDifference(IQZConfigReaderElement* e, IQZConfigReaderElement* m,
                                      const std::string& path,
                                      IQZConfigReaderElement* base = nullptr) {
  // The expected element's type drives the walk, so the other reader is asked for the same names
  // and may be of another type that provides them.
  Ref<IQZConfigSchemeType> type = e->get_SchemeType();
  if (HoldsValue(type.get()) && !(e->ReadValue() == m->ReadValue())) return path + " value";
  for (Ref<IQZConfigSchemeType> t = type; t; t = t->get_BaseType()) {
    auto attrs = t->get_Attributes();
    for (int32_t i = 0; i < attrs->get_Count(); ++i) {
      auto a = attrs->getItem(i);
      const std::string n = a->get_Name();
      if (IsValueAttribute(type.get(), n)) continue;
      bool same = true;
      switch (a->get_DataType()) {
        case sdtBoolean:
          same = e->ReadBoolean(n) == m->ReadBoolean(n);
          break;
        case sdtFloat:
          // Floats are compared exactly. The generated values are multiples of 0.25, which binary
          // floating point holds without rounding.
          same = e->ReadFloat(n) == m->ReadFloat(n);
          break;
        case sdtInt32:
          same = e->ReadInt32(n) == m->ReadInt32(n);
          break;
        case sdtString:
          same = e->ReadString(n) == m->ReadString(n);
          break;
        case sdtGuid:
          same = e->ReadGuid(n) == m->ReadGuid(n);
          break;
        case sdtInt64:
          same = e->ReadInt64(n) == m->ReadInt64(n);
          break;
        case sdtChar:
          same = e->ReadChar(n) == m->ReadChar(n);
          break;
        case sdtDateTime:
          same = e->ReadDateTime(n) == m->ReadDateTime(n);
          break;
        case sdtVariant:
          same = e->ReadVariant(n, dtVariant) == m->ReadVariant(n, dtVariant);
          break;
        case sdtEnum:
          same = e->ReadEnum(n) == m->ReadEnum(n);
          break;
        case sdtSet:
          same = e->ReadSet(n) == m->ReadSet(n);
          break;
        default:
          break;
      }
      // The path tells where to look: with an empty starting path, a wrong caption on the third
      // Guid item gives "/GItem[2]/@Caption".
      if (!same) return path + "/@" + n;
    }
  }
  for (Ref<IQZConfigSchemeType> t = type; t; t = t->get_BaseType()) {
    auto decls = t->get_Elements();
    for (int32_t i = 0; i < decls->get_Count(); ++i) {
      auto d = decls->getItem(i);
      const std::string n = d->get_Name();
      if (n == "Tags") {
        if (e->ReadStringArray(n) != m->ReadStringArray(n)) return path + "/Tags";
      } else if (n == "Nums") {
        if (e->ReadIntegerArray(n) != m->ReadIntegerArray(n)) return path + "/Nums";
      } else if (n == "Floats") {
        if (e->ReadFloatArray(n) != m->ReadFloatArray(n)) return path + "/Floats";
      } else if (n == "Vals") {
        if (!SameVariants(e->ReadVariantArray(n), m->ReadVariantArray(n))) return path + "/Vals";
      } else if (n == "Note") {
        // A child value reads as Null when there is none, so only the value is compared.
        Variant ev = e->ReadChildValue(n), mv = m->ReadChildValue(n);
        if (!(ev == mv))
          return path + "/Note type " + std::to_string(ev.VarType()) + " vs " +
                 std::to_string(mv.VarType());
      } else if (d->get_IsSequence()) {
        // Collects the items into a vector so they can be counted and reordered; the Refs keep
        // them alive after the cursor moves on. A null sequence reads as no items.
        auto read = [&](IQZConfigReaderElement* r) {
          std::vector<Ref<IQZConfigReaderElement>> v;
          auto s = r->get_Elements()->GetSequence(n);
          while (s && s->MoveNext()) v.push_back(s->get_Current());
          return v;
        };
        auto ev = read(e);
        auto mv = read(m);
        // Equal counts are a precondition for the loop below, which indexes both vectors with the
        // same k.
        if (ev.size() != mv.size())
          return path + "/" + n + " count " + std::to_string(ev.size()) + " vs " +
                 std::to_string(mv.size());
        const TQZDerivedKeyKind kind = DerivedKeyKind(d->get_SchemeType().get());
        std::vector<Ref<IQZConfigReaderElement>> bv;
        if (base) bv = read(base);
        // Runs parallel to ev. An entry stays null for an item new to the base and for every
        // position-keyed item, and such items are then compared without a base.
        std::vector<Ref<IQZConfigReaderElement>> itemBases(ev.size());
        if (kind != TQZDerivedKeyKind::Position) {
          std::map<std::string, size_t> baseAt;
          // emplace keeps the first entry, so if a key occurred twice in the base, its first place
          // would count.
          for (size_t j = 0; j < bv.size(); ++j) baseAt.emplace(ItemKey(kind, bv[j].get()), j);
          std::vector<std::pair<size_t, size_t>> rank;  // (rank, expected index)
          for (size_t k = 0; k < ev.size(); ++k) {
            auto found = baseAt.find(ItemKey(kind, ev[k].get()));
            // New items rank behind all base places and keep their stored order. With base keys A,
            // B, C and expected D, C, A, the ranks are D = 3 + 0, C = 2 and A = 0, so the reader
            // must give A, C, D; the removed B merely leaves a gap.
            size_t r = bv.size() + k;
            if (found != baseAt.end()) {
              r = found->second;
              itemBases[k] = bv[r];
            }
            rank.emplace_back(r, k);
          }
          // Pairs sort by rank and then by expected index, so equal ranks would keep the stored
          // order.
          std::sort(rank.begin(), rank.end());
          std::vector<Ref<IQZConfigReaderElement>> ordered, orderedBases;
          for (const auto& [r, k] : rank) {
            ordered.push_back(ev[k]);
            // The bases are permuted together with the items; otherwise nested collections would
            // be ranked against another item's base.
            orderedBases.push_back(itemBases[k]);
          }
          ev.swap(ordered);
          itemBases.swap(orderedBases);
        }
        for (size_t k = 0; k < ev.size(); ++k) {
          const std::string at = path + "/" + n + "[" + std::to_string(k) + "]";
          // Keys are checked before contents, so an item in the wrong place is reported as a key
          // mismatch and not as some differing attribute. A Name that differs only by folding
          // passes here but is still caught by the attribute comparison.
          if (kind != TQZDerivedKeyKind::Position &&
              ItemKey(kind, ev[k].get()) != ItemKey(kind, mv[k].get()))
            return at + " key " + ItemKey(kind, ev[k].get()) + " vs " + ItemKey(kind, mv[k].get());
          std::string r = DescribeDifference(ev[k].get(), mv[k].get(), at, itemBases[k].get());
          if (!r.empty()) return r;
        }
      } else {
        auto ec = e->get_Elements()->FindItem(n);
        auto mc = m->get_Elements()->FindItem(n);
        // The negations turn both references into booleans, so this fires when exactly one side
        // has the child: "missing" if it was expected, "unexpected" if not.
        if (!ec != !mc) return path + "/" + n + (ec ? " missing" : " unexpected");
        if (ec) {
          // An atomic child is taken whole and not merged, so it gets no base and any keyed
          // collection inside it must follow the stored order.
          Ref<IQZConfigReaderElement> bc =
              base && !d->get_Atomic() ? base->get_Elements()->FindItem(n) : nullptr;
          std::string r = DescribeDifference(ec.get(), mc.get(), path + "/" + n, bc.get());
          if (!r.empty()) return r;
        }
      }
    }
  }
  return {};
}

// Random models and random edits of them.
class ModelRandom {
 public:
  // `nested`: Guid items get an atomic child and parts. `large`: the collections now and then
  // grow past the size where lookups go by hash.
  explicit ModelRandom(uint64_t seed, bool nested = false, bool large = false)
      : fRandom(seed), fNested(nested), fLarge(large) {}

  // Each call advances the shared generator. Adding, removing or reordering draws changes
  // everything a given seed produces afterwards.
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(fRandom) < p; }
  // Returns 0 to n - 1. n must not be 0, since n - 1 would wrap to the largest size_t; callers
  // guard with an emptiness test or pass size() + 1.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(fRandom); }
  std::string Text() {
    static const char* const pieces[] = {"a", "B", "z", " ", "\xC3\xA9", "7"};
    std::string s;
    // The count is drawn once in the loop header and gives 0 to 3 pieces, so the text may be empty
    // or just spaces. One piece is a two-byte UTF-8 character, so bytes and characters can differ
    // in number.
    for (size_t i = 0, n = Below(4); i < n; ++i) s += pieces[Below(std::size(pieces))];
    return s;
  }
  int32_t Small() { return static_cast<int32_t>(Below(5)); }
  TGUID NewGuid() {
    TGUID g;
    g.D1 = static_cast<uint32_t>(fRandom());
    g.D2 = static_cast<uint16_t>(fRandom());
    g.D3 = static_cast<uint16_t>(fRandom());
    for (auto& b : g.D4) b = static_cast<uint8_t>(fRandom());
    return g;
  }
  // Braced initialisers are evaluated left to right, so A is drawn before T and a seed repeats the
  // same pair.
  SubModel NewSub() { return {Small(), Text()}; }
  Variant NewValue() {
    switch (Below(6)) {
      case 0:
        return Variant();
      case 1:
        return Variant::Null();
      case 2:
        return Variant(int32_t{Small()});
      case 3:
        return Variant(Text());
      case 4:
        return Variant(0.5 * Small());
      default:
        return Variant(Chance(0.5));
    }
  }
  MemoModel NewMemo() { return {NewValue(), Text()}; }
  template <class T, class New>
  std::vector<T> NewArray(size_t most, New make) {
    std::vector<T> v;
    // The + 1 makes the limit inclusive: most = 3 gives 0 to 3 elements.
    for (size_t i = 0, n = Below(most + 1); i < n; ++i) v.push_back(make());
    return v;
  }
  std::vector<int32_t> NewNums() {
    return NewArray<int32_t>(3, [&] { return static_cast<int32_t>(Below(7)) - 2; });
  }
  PartModel NewPart(const std::vector<PartModel>& taken) {
    PartModel p;
    // Draws again until the ID is free among the parts taken. There are twelve IDs, 0 to 11, so at
    // least one must be unused or the loop does not end.
    for (bool clash = true; clash;) {
      p.ID = static_cast<int32_t>(Below(12));
      clash = false;
      for (const auto& t : taken) clash |= t.ID == p.ID;
    }
    EditPart(p);
    return p;
  }
  // Redraws everything except ID, which is the key, so the result is the same part changed and not
  // a different part.
  void EditPart(PartModel& p) {
    p.Caption = Text();
    // The large value is above 2^40, so it would not survive being cut to 32 bits.
    p.Big = Chance(0.5) ? 0 : (int64_t{1} << 40) + Small();
    p.Ch = static_cast<char>('a' + Small());
    p.At = Chance(0.5) ? 0.0 : 45000.25 + Small();
    p.V = Chance(0.3) ? Variant(Text()) : Chance(0.5) ? Variant(int32_t{Small()}) : Variant(0.5);
    // Stays within the three enum values of the scheme; the draws 0 to 4 map to 0, 1, 2, 0, 1. The
    // set below likewise takes 0 to 7, every combination of three members.
    p.E = Small() % 3;
    p.S = static_cast<uint64_t>(Below(8));
  }
  ItemModel NewItem(const std::vector<ItemModel>& taken) {
    ItemModel it;
    it.Guid = NewGuid();
    // Name and ID are drawn together until neither clashes, so one item suits whichever list it
    // lands in. Names run from n0 to n79 and IDs from -5 to 114, which leaves room for the 30
    // items NewItems can make.
    for (;;) {
      it.Name = "n" + std::to_string(Below(80));
      it.ID = static_cast<int32_t>(Below(120)) - 5;
      bool clash = false;
      for (const auto& t : taken) clash |= SameKeyName(t.Name, it.Name) || t.ID == it.ID;
      if (!clash) break;
    }
    it.Caption = Text();
    it.Size = Small();
    it.F = Chance(0.5) ? 0.0 : 0.5 * Small();
    it.On = Chance(0.5);
    if (Chance(0.5)) it.Sub = NewSub();
    if (Chance(0.4)) it.Memo = NewMemo();
    if (Chance(0.4)) it.Note = NewValue();
    it.Nums = NewNums();
    // Without nesting no draws are made for Box and Parts. Fields meant for all models belong
    // above this line.
    if (!fNested) return it;
    if (Chance(0.4)) it.Box = NewSub();
    for (size_t i = 0, n = Below(4); i < n; ++i) it.Parts.push_back(NewPart(it.Parts));
    return it;
  }
  std::vector<ItemModel> NewItems() {
    std::vector<ItemModel> v;
    // A large list has 21 to 30 items, an ordinary one 0 to 6.
    for (size_t i = 0, n = fLarge && Chance(0.5) ? 21 + Below(10) : Below(7); i < n; ++i)
      v.push_back(NewItem(v));
    return v;
  }
  RootModel NewRoot() {
    RootModel m;
    if (Chance(0.5)) m.Title = Text();
    m.Width = Small();
    // Mode is absent half of the time, and is otherwise split between random text and "auto", the
    // text the scheme declares for it, so an explicitly stored "auto" occurs as well as a missing
    // attribute.
    if (Chance(0.5)) m.Mode = Chance(0.5) ? "auto" : Text();
    m.Visible = Chance(0.5);
    if (Chance(0.6)) m.Options = NewSub();
    if (Chance(0.6)) m.Frame = NewSub();
    for (size_t i = 0, n = Below(4); i < n; ++i) m.Tags.push_back(Text());
    if (Chance(0.6)) m.Memo = NewMemo();
    if (Chance(0.6)) m.Note = NewValue();
    m.Nums = NewNums();
    m.Floats = NewArray<double>(3, [&] { return 0.25 * Small(); });
    m.Vals = NewArray<Variant>(3, [&] { return NewValue(); });
    m.G = NewItems();
    m.N = NewItems();
    m.I = NewItems();
    m.P = NewItems();
    return m;
  }

  void EditSub(std::optional<SubModel>& s) {
    if (Chance(0.2))
      s.reset();
    else if (!s && Chance(0.3))
      s = NewSub();
    else if (s && Chance(0.5))
      (Chance(0.5) ? s->A = Small() : (s->T = Text(), 0));
  }
  // Removed, added, changed or left as it is.
  template <class T, class New, class Change>
  void EditOptional(std::optional<T>& o, New make, Change change) {
    // A set value is removed in 20% of calls, changed in 40% (0.8 * 0.5) and otherwise kept. An
    // unset one is created in 24% (0.8 * 0.3). change runs only on a set value.
    if (Chance(0.2))
      o.reset();
    else if (!o && Chance(0.3))
      o = make();
    else if (o && Chance(0.5))
      change(*o);
  }
  void EditMemo(std::optional<MemoModel>& m) {
    EditOptional(
        m, [&] { return NewMemo(); },
        [&](MemoModel& x) {
          if (Chance(0.7))
            x.Value = NewValue();
          else
            x.Unit = Text();
        });
  }
  void EditNote(std::optional<Variant>& n) {
    EditOptional(
        n, [&] { return NewValue(); }, [&](Variant& x) { x = NewValue(); });
  }
  // Emptied, one value changed, one added, or left as it is.
  template <class T, class New>
  void EditArray(std::vector<T>& v, New make) {
    if (Chance(0.2))
      v.clear();
    else if (!v.empty() && Chance(0.3))
      v[Below(v.size())] = make();
    else if (Chance(0.2))
      v.push_back(make());
  }
  void EditItems(std::vector<ItemModel>& v, bool renameCase) {
    // Runs from the last index down, so an erase does not shift items still to be visited.
    for (size_t i = v.size(); i-- > 0;)
      if (Chance(0.2)) v.erase(v.begin() + static_cast<ptrdiff_t>(i));
    for (auto& it : v) {
      if (Chance(0.3)) it.Caption = Text();
      if (Chance(0.2)) it.Size = Small();
      if (Chance(0.2)) it.F = 0.25 * Small();
      if (Chance(0.2)) it.On = !it.On;
      // Switches the first letter, n12 to N12 and back. The key stays the same under folding, so
      // this tests a changed Name on an existing item, not a new item.
      if (renameCase && Chance(0.2) && !it.Name.empty()) it.Name[0] = it.Name[0] == 'n' ? 'N' : 'n';
      EditSub(it.Sub);
      EditMemo(it.Memo);
      EditNote(it.Note);
      EditArray(it.Nums, [&] { return static_cast<int32_t>(Below(7)) - 2; });
      if (!fNested) continue;
      EditSub(it.Box);
      for (size_t i = it.Parts.size(); i-- > 0;)
        if (Chance(0.25)) it.Parts.erase(it.Parts.begin() + static_cast<ptrdiff_t>(i));
      for (auto& p : it.Parts)
        if (Chance(0.3)) EditPart(p);
      // The check covers the parts left after the removals above, so a removed ID may return with
      // new contents.
      if (Chance(0.3)) it.Parts.push_back(NewPart(it.Parts));
      if (Chance(0.3)) std::shuffle(it.Parts.begin(), it.Parts.end(), fRandom);
    }
    for (size_t i = 0, n = Below(3); i < n; ++i)
      v.insert(v.begin() + static_cast<ptrdiff_t>(Below(v.size() + 1)), NewItem(v));
    // For keyed lists this changes just the stored order, which DescribeDifference ranks against
    // the base. For position items it changes which contents stand at each index.
    if (Chance(0.3)) std::shuffle(v.begin(), v.end(), fRandom);
  }
  // Works on a copy, so the caller keeps the unedited model as the base to compare with.
  RootModel Edit(RootModel m) {
    if (Chance(0.3)) m.Title = Chance(0.3) ? std::optional<std::string>() : Text();
    if (Chance(0.3)) m.Width = Small();
    if (Chance(0.3)) m.Mode = Chance(0.5) ? std::optional<std::string>() : Text();
    if (Chance(0.3)) m.Visible = !m.Visible;
    EditSub(m.Options);
    EditSub(m.Frame);
    // Tags are cleared in 9% of edits (0.3 * 0.3) and extended by one in 21%; single entries are
    // not replaced, unlike in EditArray.
    if (Chance(0.3)) {
      if (Chance(0.3))
        m.Tags.clear();
      else
        m.Tags.push_back(Text());
    }
    EditMemo(m.Memo);
    EditNote(m.Note);
    EditArray(m.Nums, [&] { return static_cast<int32_t>(Below(7)) - 2; });
    EditArray(m.Floats, [&] { return 0.25 * Small(); });
    EditArray(m.Vals, [&] { return NewValue(); });
    EditItems(m.G, false);
    // Only NItem elements store Name, so only this list gets the change of case.
    EditItems(m.N, true);
    EditItems(m.I, false);
    EditItems(m.P, false);
    return m;
  }

 private:
  // The engine's sequence is fixed by the C++ standard, but the distributions and std::shuffle are
  // not, so a seed repeats a model only with the same standard library.
  std::mt19937_64 fRandom;
  bool fNested;
  // Read in NewItems alone: edits add at most two items per list whatever this flag says.
  bool fLarge;
};

}  // namespace qz::testing
