// What every multi-link collection shares, whatever its links point at (variables:
// model/control/multi_links.h; columns: nodes/transform/join/column_multi_links.h): the
// positions of one item (one link and its controller helper per table), their edits, their
// alignment with the tables by table GUID, their stored forms (the list's "Link" sequence, a
// pair's "Left" and "Right" sides) and the merging of the items into rows of column indexes.
//
//     TQZMultiLinkPositions<TQZVariableInfoLink, TQZVariableMultiLinkControllerHelper> p;
//     p.Insert(0, make);                 // make(index) -> {helper, link}
//     p.Sync(3, guidAt, linkGuid, make, setGuid);
//
// A link class needs LoadConfig, SaveConfig, GetConfigSchemeType, get_Name and Clear; a helper
// class SetTableIndex. No locks: the owning collection serialises edits.
//
// The collections' own work (placing given targets in their tables, adding and matching items,
// finding the items of a target, resolving, listing the unlinked targets) is TQZMultiLinkItems
// over a traits class that names the item, its interface face, the target and how a link holds
// and takes one; each collection keeps its type rules and error texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "config/persist_helpers.h"
#include "config/persist_object.h"
#include "core/base/forwarding.h"
#include "core/base/interfaces.h"
#include "core/base/types.h"
#include "model/workflow/collection_update.h"

namespace qz {

template <class TLink, class THelper>
class TQZMultiLinkPositions {
 public:
  using TEntry = std::pair<Owned<THelper>, Owned<TLink>>;

  int32_t Count() const noexcept { return static_cast<int32_t>(fLinks.size()); }
  TLink* LinkAt(int32_t index) const { return fLinks[static_cast<size_t>(index)].get(); }
  const std::vector<Owned<TLink>>& Links() const noexcept { return fLinks; }

  // A new position at index made by make(index) -> TEntry; the helpers after it renumbered.
  template <class Make>
  void Insert(int32_t index, Make&& make) {
    TEntry entry = make(index);
    fHelpers.insert(fHelpers.begin() + index, std::move(entry.first));
    fLinks.insert(fLinks.begin() + index, std::move(entry.second));
    Renumber(index + 1);
  }
  // Positions appended by make up to count.
  template <class Make>
  void Grow(int32_t count, Make&& make) {
    while (Count() < count) Insert(Count(), make);
  }
  void Erase(int32_t index) {
    fLinks.erase(fLinks.begin() + index);
    fHelpers.erase(fHelpers.begin() + index);
    Renumber(index);
  }
  // The positions beyond count deleted, from the last down.
  void Truncate(int32_t count) {
    while (Count() > count && Count() > 0) {
      fLinks.pop_back();
      fHelpers.pop_back();
    }
  }
  void Clear() noexcept {
    fLinks.clear();
    fHelpers.clear();
  }
  void Renumber(int32_t from) {
    for (int32_t i = from; i < static_cast<int32_t>(fHelpers.size()); ++i)
      fHelpers[static_cast<size_t>(i)]->SetTableIndex(i);
  }

  // Aligns the positions with the tables by GUID: for k = 0 … count-1 while guidAt(k, guid)
  // answers, the position from k on whose linkGuid(link, guid) equals it moves to k, or a new
  // one made at k gets it through setGuid; without any table GUID positions are appended up to
  // count; positions beyond count are deleted.
  template <class GuidAt, class LinkGuid, class Make, class SetGuid>
  void Sync(int32_t count, GuidAt&& guidAt, LinkGuid&& linkGuid, Make&& make, SetGuid&& setGuid) {
    bool guided = false;
    for (int32_t k = 0; k < count; ++k) {
      TGUID guid{};
      if (!guidAt(k, guid)) break;
      guided = true;
      int32_t found = -1;
      for (int32_t j = k; j < Count() && found < 0; ++j) {
        TGUID held{};
        if (linkGuid(LinkAt(j), held) && held == guid) found = j;
      }
      if (found > k) {
        Owned<TLink> link = std::move(fLinks[static_cast<size_t>(found)]);
        Owned<THelper> helper = std::move(fHelpers[static_cast<size_t>(found)]);
        fLinks.erase(fLinks.begin() + found);
        fHelpers.erase(fHelpers.begin() + found);
        fLinks.insert(fLinks.begin() + k, std::move(link));
        fHelpers.insert(fHelpers.begin() + k, std::move(helper));
      } else if (found < 0) {
        Insert(k, make);
        setGuid(LinkAt(k), guid);
      }
      Renumber(k);
    }
    if (!guided) Grow(count, make);
    Truncate(count);
  }

  // The list's stored form: one "Link" element per position; a position is made for every
  // element beyond the held ones and the positions beyond the elements are deleted.
  template <class Make>
  void LoadList(IQZConfigReaderElement* parent, Make&& make) {
    int32_t read = 0;
    Ref<IQZConfigReaderElements> elements = parent->GetReaderElements();
    Ref<IQZConfigElementSequenceReader> sequence =
        elements ? elements->ReaderSequence("Link") : nullptr;
    while (sequence && sequence->MoveNext()) {
      if (read >= Count()) Insert(read, make);
      LinkAt(read)->LoadConfig(sequence->get_Current().get());
      ++read;
    }
    Truncate(read);
  }
  void SaveList(IQZConfigWriterElement* parent) {
    if (fLinks.empty()) return;
    Ref<IQZConfigElementSequenceWriter> sequence =
        parent->GetWriterElements()->WriterSequence("Link");
    for (Owned<TLink>& link : fLinks) {
      Ref<IQZConfigWriterElement> element = sequence->Add(link->GetConfigSchemeType().get());
      link->SaveConfig(element.get());
    }
  }
  // A pair side: loaded from its element or cleared when there is none; saved only when named.
  void LoadSide(IQZConfigReaderElement* parent, int32_t side, std::string_view name) {
    TLink* link = LinkAt(side);
    if (!TryLoadObject(
            parent, static_cast<IQZConfigPersist*>(static_cast<IQZConfigPersistEx*>(link)), name))
      link->Clear();
  }
  void SaveSide(IQZConfigWriterElement* parent, int32_t side, std::string_view name) {
    TLink* link = LinkAt(side);
    if (!link->get_Name().empty())
      SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(link), name);
  }

 private:
  std::vector<Owned<TLink>> fLinks;
  std::vector<Owned<THelper>> fHelpers;
};

// The positions' GUID alignment (Sync) for links of which those of class TGuided store their
// table's GUID.
template <class TGuided, class TLink, class THelper, class GuidAt, class Make>
void SyncGuidedPositions(TQZMultiLinkPositions<TLink, THelper>& positions, int32_t count,
                         GuidAt&& guidAt, Make&& make) {
  positions.Sync(
      count, guidAt,
      [](TLink* link, TGUID& guid) {
        auto* guided = dynamic_cast<TGuided*>(link);
        if (guided) guid = guided->Guid();
        return guided != nullptr;
      },
      make,
      [](TLink* link, const TGUID& guid) {
        if (auto* guided = dynamic_cast<TGuided*>(link)) guided->SetGuid(guid);
      });
}

// The collections' shared work. Traits names TItem (GetLink, TableCount), TLink (Resolve,
// HoldsReference, get_Assigned), TFace (the item's interface), TInfo (the target), TInfos (a
// table's targets) and answers Held(link) -> Ref<TInfo>, SetHeld(link, info), InfoAt(infos, i)
// and InfosOf(collection, table). TCollection: GetCount, MultiLinkItemAt, TableCount, Add.
// The pair shape of a multi-link item (TItem: the item base with its interface TItemIntf,
// answered again for the pair interface TPairIntf): exactly two tables, the link of table
// kLeft and that of kRight (TLink, handed out as TLinkIntf).
template <class TItem, class TItemIntf, class TPairIntf, class TLink, class TLinkIntf,
          int32_t kLeft, int32_t kRight>
class TQZPairLinkOf : public TQZImplementsForwarding<TItem, TQZForwards<TItemIntf>, TPairIntf> {
 public:
  int32_t MaxTableCount() const override { return 2; }
  bool IsPair() const override { return true; }
  TLink* Left() { return this->GetLink(kLeft); }
  TLink* Right() { return this->GetLink(kRight); }
  Ref<TLinkIntf> get_Left() override { return this->Links(kLeft); }
  Ref<TLinkIntf> get_Right() override { return this->Links(kRight); }
};

template <class Traits>
struct TQZMultiLinkItems {
  using TItem = typename Traits::TItem;
  using TLink = typename Traits::TLink;
  using TFace = typename Traits::TFace;
  using TInfo = typename Traits::TInfo;
  using TInfos = typename Traits::TInfos;
  using TTargets = std::vector<Ref<TInfo>>;

  // The item of a face of this collection; nil for a foreign one.
  template <class TCollection>
  static TItem* ItemOf(TCollection* c, TFace* face) {
    if (!face) return nullptr;
    for (int32_t i = 0; i < c->GetCount(); ++i)
      if (SameInstance(static_cast<IUnknown*>(face),
                       static_cast<TQZObject*>(c->MultiLinkItemAt(i))))
        return c->MultiLinkItemAt(i);
    return nullptr;
  }

  // Places each given target in its table (indexes[table] = its position in targets, -1 for
  // none; empty when none was given): tableOf(info) -> table or -1, noList(info) and
  // sameTable(earlier, info) raise; then check(first, later) for the lowest table's target
  // against every later one.
  template <class TableOf, class NoList, class SameTable, class Check>
  static std::vector<int32_t> Place(int32_t tableCount, const TTargets& targets, TableOf&& tableOf,
                                    NoList&& noList, SameTable&& sameTable, Check&& check) {
    std::vector<int32_t> indexes(static_cast<size_t>(std::max(tableCount, 0)), -1);
    bool placed = false;
    for (size_t i = 0; i < targets.size(); ++i) {
      TInfo* info = targets[i].get();
      if (!info) continue;
      const int32_t table = tableOf(info);
      if (table < 0) noList(info);
      int32_t& slot = indexes[static_cast<size_t>(table)];
      if (slot >= 0) sameTable(targets[static_cast<size_t>(slot)].get(), info);
      slot = static_cast<int32_t>(i);
      placed = true;
    }
    if (!placed) return {};
    TInfo* first = nullptr;
    for (int32_t slot : indexes) {
      if (slot < 0) continue;
      TInfo* info = targets[static_cast<size_t>(slot)].get();
      if (!first) {
        first = info;
        continue;
      }
      check(first, info);
    }
    return indexes;
  }

  // A new item holding the placed targets.
  template <class TCollection>
  static TItem* AddPlaced(TCollection* c, const std::vector<int32_t>& indexes,
                          const TTargets& targets) {
    TItem* item = nullptr;
    {
      TQZCollectionUpdateScope update(c);
      item = static_cast<TItem*>(c->Add());
      for (int32_t t = 0; t < c->TableCount() && t < item->TableCount(); ++t) {
        const int32_t slot = indexes[static_cast<size_t>(t)];
        if (slot >= 0) Traits::SetHeld(item->GetLink(t), targets[static_cast<size_t>(slot)].get());
      }
    }
    return item;
  }

  // The first item (by table) that holds a placed target and no other in the tables of the
  // other placed ones, or a new one; its unassigned links take the placed targets.
  template <class TCollection>
  static TItem* LinkPlaced(TCollection* c, const std::vector<int32_t>& indexes,
                           const TTargets& targets) {
    const int32_t tableCount = c->TableCount();
    auto given = [&](int32_t t) -> TInfo* {
      const int32_t slot = indexes[static_cast<size_t>(t)];
      return slot >= 0 ? targets[static_cast<size_t>(slot)].get() : nullptr;
    };
    TItem* result = nullptr;
    for (int32_t t = 0; t < tableCount && !result; ++t) {
      TInfo* info = given(t);
      if (!info) continue;
      TItem* item = FindItem(c, t, info);
      if (!item) continue;
      bool fits = true;
      for (int32_t o = 0; o < tableCount && fits; ++o) {
        TInfo* other = given(o);
        if (o == t || !other || o >= item->TableCount()) continue;
        Ref<TInfo> held = Traits::Held(item->GetLink(o));
        fits = !held || SameInstance(held.get(), other);
      }
      if (fits) result = item;
    }
    {
      TQZCollectionUpdateScope update(c);
      if (!result) result = static_cast<TItem*>(c->Add());
      for (int32_t t = 0; t < tableCount && t < result->TableCount(); ++t) {
        TInfo* info = given(t);
        TLink* link = result->GetLink(t);
        if (info && !link->get_Assigned()) Traits::SetHeld(link, info);
      }
    }
    return result;
  }

  // The first item holding info in the table (in any table when tableIndex < 0).
  template <class TCollection>
  static TItem* FindItem(TCollection* c, int32_t tableIndex, TInfo* info) {
    if (!info) return nullptr;
    for (int32_t i = 0; i < c->GetCount(); ++i) {
      TItem* item = c->MultiLinkItemAt(i);
      const int32_t first = tableIndex >= 0 ? tableIndex : 0;
      const int32_t last = tableIndex >= 0 ? tableIndex : item->TableCount() - 1;
      for (int32_t t = first; t <= last && t < item->TableCount(); ++t) {
        Ref<TInfo> held = Traits::Held(item->GetLink(t));
        if (held && SameInstance(held.get(), info)) return item;
      }
    }
    return nullptr;
  }

  // Every item holding info in the table, as faces.
  template <class TCollection>
  static std::vector<Ref<TFace>> FindFaces(TCollection* c, int32_t tableIndex, TInfo* info) {
    std::vector<Ref<TFace>> found;
    if (!info) return found;
    for (int32_t i = 0; i < c->GetCount(); ++i) {
      TItem* item = c->MultiLinkItemAt(i);
      if (tableIndex < 0 || tableIndex >= item->TableCount()) continue;
      Ref<TInfo> held = Traits::Held(item->GetLink(tableIndex));
      if (held && SameInstance(held.get(), info)) found.push_back(Face(item));
    }
    return found;
  }

  static Ref<TFace> Face(TItem* item) {
    return item ? Ref<TFace>(static_cast<TFace*>(item)) : nullptr;
  }

  // Resolves every item's links in table order; a table is type-tested once an earlier table
  // of the item holds a reference.
  template <class TCollection, class TOptions>
  static void Resolve(TCollection* c, TOptions options) {
    for (int32_t i = 0; i < c->GetCount(); ++i) {
      TItem* item = c->MultiLinkItemAt(i);
      bool checkType = false;
      for (int32_t t = 0; t < item->TableCount(); ++t) {
        TLink* link = item->GetLink(t);
        link->Resolve(options, checkType);
        if (link->HoldsReference()) checkType = true;
      }
    }
  }

  // What the item holds in the other table, then every target of the other table that no item
  // holds there and for which suits(candidate, reference) answers (all without a reference).
  template <class TCollection, class Suits>
  static std::vector<Ref<TInfo>> Unlinked(TCollection* c, TItem* item, TInfo* reference,
                                          int32_t otherTable, Suits&& suits) {
    std::vector<Ref<TInfo>> result;
    if (item && otherTable >= 0 && otherTable < item->TableCount())
      if (Ref<TInfo> held = Traits::Held(item->GetLink(otherTable))) result.push_back(held);
    Ref<TInfos> infos = Traits::InfosOf(c, otherTable);
    if (!infos) return result;
    for (int32_t i = 0, n = infos->get_Count(); i < n; ++i) {
      Ref<TInfo> candidate = Traits::InfoAt(infos.get(), i);
      if (!candidate || FindItem(c, otherTable, candidate.get())) continue;
      if (reference && !suits(candidate.get(), reference)) continue;
      result.push_back(candidate);
    }
    return result;
  }
};

// One row per item, one entry per table position: the index of the linked column, -1 for none.
using TQZLinkRows = std::vector<std::vector<int32_t>>;

// Merges the rows: from the last to the first, an all -1 row is dropped; otherwise the nearest
// earlier row that shares a value at some position and conflicts at none (two different values
// >= 0) takes its values and the row is dropped; rows that conflict or share nothing stay.
TQZLinkRows MergeLinkRows(TQZLinkRows rows);

}  // namespace qz
