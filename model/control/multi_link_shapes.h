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
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "config/persist_helpers.h"
#include "config/persist_object.h"
#include "core/base/types.h"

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

// One row per item, one entry per table position: the index of the linked column, -1 for none.
using TQZLinkRows = std::vector<std::vector<int32_t>>;

// Merges the rows: from the last to the first, an all -1 row is dropped; otherwise the nearest
// earlier row that shares a value at some position and conflicts at none (two different values
// >= 0) takes its values and the row is dropped; rows that conflict or share nothing stay.
TQZLinkRows MergeLinkRows(TQZLinkRows rows);

}  // namespace qz
