// The object the derived-configuration tests save and load: a plain model of the test scheme's
// root (config/testing/derived_test_scheme.h), built into configuration trees, saved in full
// by its own save code and compared with any reader.
#pragma once

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/derived_keys.h"
#include "config/testing/derived_test_scheme.h"

namespace qz::testing {

struct SubModel {
  int32_t A = 0;
  std::string T;
};

struct ItemModel {
  TGUID Guid{};
  std::string Name;
  int32_t ID = 0;
  std::string Caption;
  int32_t Size = 0;
  double F = 0;
  bool On = false;
  std::optional<SubModel> Sub;
};

struct RootModel {
  std::optional<std::string> Title;
  int32_t Width = 0;
  std::optional<std::string> Mode;
  bool Visible = false;
  std::optional<SubModel> Options, Frame;
  std::vector<std::string> Tags;
  std::vector<ItemModel> G, N, I, P;
};

inline void BuildSub(const SubModel& m, IQZConfigWriterElement* w) {
  w->WriteInt32("A", m.A);
  w->WriteString("T", m.T);
}

// Writes the model into a plain tree element (the model's stored state).
inline void BuildRoot(const RootModel& m, IQZConfigWriterElement* w) {
  if (m.Title) w->WriteString("Title", *m.Title);
  w->WriteInt32("Width", m.Width);
  if (m.Mode) w->WriteString("Mode", *m.Mode);
  w->WriteBoolean("Visible", m.Visible);
  auto els = w->get_Elements();
  if (m.Options) BuildSub(*m.Options, els->Add("Options", nullptr).get());
  if (m.Frame) BuildSub(*m.Frame, els->Add("Frame", nullptr).get());
  if (!m.Tags.empty()) w->WriteStringArray("Tags", m.Tags);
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
  });
  items("NItem", m.N, [](const ItemModel& it, IQZConfigWriterElement* e) {
    e->WriteString("Name", it.Name);
    e->WriteString("Caption", it.Caption);
    e->WriteFloat("F", it.F);
    if (it.Sub) BuildSub(*it.Sub, e->get_Elements()->Add("Sub", nullptr).get());
  });
  items("IItem", m.I, [](const ItemModel& it, IQZConfigWriterElement* e) {
    e->WriteInt32("ID", it.ID);
    e->WriteString("Caption", it.Caption);
    e->WriteBoolean("On", it.On);
  });
  items("PItem", m.P, [](const ItemModel& it, IQZConfigWriterElement* e) {
    e->WriteString("Caption", it.Caption);
    e->WriteInt32("Size", it.Size);
    if (it.Sub) BuildSub(*it.Sub, e->get_Elements()->Add("Sub", nullptr).get());
  });
}

// The save code of an object whose state is a tree element: every attribute of its type (also
// those holding their default) and every child, as objects write their whole state.
inline void SaveFull(IQZConfigReaderElement* src, IQZConfigWriterElement* w) {
  Ref<IQZConfigSchemeType> type = src->get_SchemeType();
  for (Ref<IQZConfigSchemeType> t = type; t; t = t->get_BaseType()) {
    auto attrs = t->get_Attributes();
    for (int32_t i = 0; i < attrs->get_Count(); ++i) {
      auto a = attrs->getItem(i);
      const std::string n = a->get_Name();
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
      if (n == "Tags") {
        w->WriteStringArray("Tags", src->ReadStringArray("Tags"));
      } else if (d->get_IsSequence()) {
        auto items = src->get_Elements()->GetSequence(n);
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

class ModelPersist : public TQZImplements<TQZCustomInterfacedObject, IQZConfigPersist> {
 public:
  explicit ModelPersist(IQZConfigReaderElement* state) : fState(state) {}
  void Load(IQZConfigReaderElement*) override {}
  void Save(IQZConfigWriterElement* w) override { SaveFull(fState.get(), w); }

 private:
  Ref<IQZConfigReaderElement> fState;
};

// The first difference between an expected tree element and a reader ("" when none). Keyed
// collections are compared by key (the merged view keeps base order, not the derived one).
inline std::string DescribeDifference(IQZConfigReaderElement* e, IQZConfigReaderElement* m,
                                      const std::string& path) {
  std::ostringstream out;
  Ref<IQZConfigSchemeType> type = e->get_SchemeType();
  for (Ref<IQZConfigSchemeType> t = type; t; t = t->get_BaseType()) {
    auto attrs = t->get_Attributes();
    for (int32_t i = 0; i < attrs->get_Count(); ++i) {
      auto a = attrs->getItem(i);
      const std::string n = a->get_Name();
      bool same = true;
      switch (a->get_DataType()) {
        case sdtBoolean:
          same = e->ReadBoolean(n) == m->ReadBoolean(n);
          break;
        case sdtFloat:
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
        default:
          break;
      }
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
      } else if (d->get_IsSequence()) {
        auto read = [&](IQZConfigReaderElement* r) {
          std::vector<Ref<IQZConfigReaderElement>> v;
          auto s = r->get_Elements()->GetSequence(n);
          while (s && s->MoveNext()) v.push_back(s->get_Current());
          return v;
        };
        auto ev = read(e);
        auto mv = read(m);
        if (ev.size() != mv.size())
          return path + "/" + n + " count " + std::to_string(ev.size()) + " vs " +
                 std::to_string(mv.size());
        const TQZDerivedKeyKind kind = DerivedKeyKind(d->get_SchemeType().get());
        auto key = [&](IQZConfigReaderElement* r) -> std::string {
          switch (kind) {
            case TQZDerivedKeyKind::Guid:
              return GuidKeyText(r->ReadGuid("Guid"));
            case TQZDerivedKeyKind::Name:
              return FoldKeyName(r->ReadString("Name"));
            case TQZDerivedKeyKind::ID: {
              char b[16];
              std::snprintf(b, sizeof b, "%010u", r->ReadInt32("ID") + 0x80000000u);
              return b;
            }
            default:
              return {};
          }
        };
        if (kind != TQZDerivedKeyKind::Position) {
          auto byKey = [&](auto& v) {
            std::stable_sort(v.begin(), v.end(), [&](const auto& a, const auto& b) {
              return key(a.get()) < key(b.get());
            });
          };
          byKey(ev);
          byKey(mv);
        }
        for (size_t k = 0; k < ev.size(); ++k) {
          std::string r = DescribeDifference(ev[k].get(), mv[k].get(),
                                             path + "/" + n + "[" + std::to_string(k) + "]");
          if (!r.empty()) return r;
        }
      } else {
        auto ec = e->get_Elements()->FindItem(n);
        auto mc = m->get_Elements()->FindItem(n);
        if (!ec != !mc) return path + "/" + n + (ec ? " missing" : " unexpected");
        if (ec) {
          std::string r = DescribeDifference(ec.get(), mc.get(), path + "/" + n);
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
  explicit ModelRandom(uint64_t seed) : fRandom(seed) {}

  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(fRandom) < p; }
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(fRandom); }
  std::string Text() {
    static const char* const pieces[] = {"a", "B", "z", " ", "\xC3\xA9", "7"};
    std::string s;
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
  SubModel NewSub() { return {Small(), Text()}; }
  ItemModel NewItem(const std::vector<ItemModel>& taken) {
    ItemModel it;
    it.Guid = NewGuid();
    for (;;) {
      it.Name = "n" + std::to_string(Below(40));
      it.ID = static_cast<int32_t>(Below(60)) - 5;
      bool clash = false;
      for (const auto& t : taken) clash |= SameKeyName(t.Name, it.Name) || t.ID == it.ID;
      if (!clash) break;
    }
    it.Caption = Text();
    it.Size = Small();
    it.F = Chance(0.5) ? 0.0 : 0.5 * Small();
    it.On = Chance(0.5);
    if (Chance(0.5)) it.Sub = NewSub();
    return it;
  }
  std::vector<ItemModel> NewItems() {
    std::vector<ItemModel> v;
    for (size_t i = 0, n = Below(7); i < n; ++i) v.push_back(NewItem(v));
    return v;
  }
  RootModel NewRoot() {
    RootModel m;
    if (Chance(0.5)) m.Title = Text();
    m.Width = Small();
    if (Chance(0.5)) m.Mode = Chance(0.5) ? "auto" : Text();
    m.Visible = Chance(0.5);
    if (Chance(0.6)) m.Options = NewSub();
    if (Chance(0.6)) m.Frame = NewSub();
    for (size_t i = 0, n = Below(4); i < n; ++i) m.Tags.push_back(Text());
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
  void EditItems(std::vector<ItemModel>& v, bool renameCase) {
    for (size_t i = v.size(); i-- > 0;)
      if (Chance(0.2)) v.erase(v.begin() + static_cast<ptrdiff_t>(i));
    for (auto& it : v) {
      if (Chance(0.3)) it.Caption = Text();
      if (Chance(0.2)) it.Size = Small();
      if (Chance(0.2)) it.F = 0.25 * Small();
      if (Chance(0.2)) it.On = !it.On;
      if (renameCase && Chance(0.2) && !it.Name.empty()) it.Name[0] = it.Name[0] == 'n' ? 'N' : 'n';
      EditSub(it.Sub);
    }
    for (size_t i = 0, n = Below(3); i < n; ++i)
      v.insert(v.begin() + static_cast<ptrdiff_t>(Below(v.size() + 1)), NewItem(v));
    if (Chance(0.3)) std::shuffle(v.begin(), v.end(), fRandom);
  }
  RootModel Edit(RootModel m) {
    if (Chance(0.3)) m.Title = Chance(0.3) ? std::optional<std::string>() : Text();
    if (Chance(0.3)) m.Width = Small();
    if (Chance(0.3)) m.Mode = Chance(0.5) ? std::optional<std::string>() : Text();
    if (Chance(0.3)) m.Visible = !m.Visible;
    EditSub(m.Options);
    EditSub(m.Frame);
    if (Chance(0.3)) {
      if (Chance(0.3))
        m.Tags.clear();
      else
        m.Tags.push_back(Text());
    }
    EditItems(m.G, false);
    EditItems(m.N, true);
    EditItems(m.I, false);
    EditItems(m.P, false);
    return m;
  }

 private:
  std::mt19937_64 fRandom;
};

}  // namespace qz::testing
