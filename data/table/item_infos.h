// The pieces shared by the collections of described items (column infos, variable infos): the
// update bracket of an item's collection, the interfaces scope of a collection's owner, the
// move of a collection vendor between scopes, and the build of an item's extension list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/named_collection.h"
#include "core/base/instance_index.h"
#include "core/base/interfaces.h"
#include "core/base/reference.h"
#include "core/base/remembered_cast.h"
#include "core/values/sets.h"
#include "data/data_intf.h"
#include "data/table/column_types.h"

namespace qz {

class TQZExtensionListScheme;

// The source of an item's mapping (a column's or a variable's): a weak link to the source item and
// the name the source was last seen with, which is what is stored (a load restores the name, not
// the link). Reads, which may record a live source's new name, can come from several threads;
// changes come from the thread that edits the model.
//
//     TQZMappingSource<IQZColumnInfoReference, IQZColumnInfo,
//                      &IQZColumnInfoReference::GetColumnInfoTarget> fSource;
template <Interface Reference, Interface Info, Ref<Info> (Reference::*Target)()>
class TQZMappingSource {
 public:
  // The source while it lives, else nil.
  Ref<Info> Get() {
    Ref<Reference> reference;
    {
      std::lock_guard lock(fLock);
      reference = fReference;
    }
    return reference ? (reference.get()->*Target)() : nullptr;
  }
  // A live source's non-empty name is recorded first; the recorded name.
  std::string Name() {
    std::string live;
    if (Ref<Info> source = Get()) live = source->get_Name();
    std::lock_guard lock(fLock);
    if (!live.empty()) fName = std::move(live);
    return fName;
  }
  // The recorded name differs from source's (the empty name for nil).
  bool Differs(Info* source) { return Name() != (source ? source->get_Name() : std::string()); }
  // Links source and records its name; nil clears both. A source without a weak reference
  // raises "Interface with %s identifier not supported by the object" and changes nothing.
  void Assign(Info* source) {
    Ref<Reference> reference =
        source ? QueryInterfaceOrRaise<Reference>(static_cast<IUnknown*>(source)) : nullptr;
    std::string name = source ? source->get_Name() : std::string();
    std::lock_guard lock(fLock);
    fReference.swap(reference);  // the old link is released after the lock
    fName.swap(name);
  }
  // The recorded name as loaded.
  void StoreName(std::string_view name) {
    std::lock_guard lock(fLock);
    fName = name;
  }
  // Drops the link (disposal).
  void Unlink() noexcept {
    Ref<Reference> reference;
    std::lock_guard lock(fLock);
    reference.swap(fReference);
  }

 private:
  std::mutex fLock;
  Ref<Reference> fReference;
  std::string fName;
};

// An update bracket of an item's collection (none without one); closed with notification also
// when the work inside raises.
class TQZCollectionUpdateBracket {
 public:
  explicit TQZCollectionUpdateBracket(TQZCollection* collection) : fCollection(collection) {
    if (fCollection) fCollection->BeginUpdate();
  }
  ~TQZCollectionUpdateBracket() noexcept(false) {
    if (fCollection) fCollection->EndUpdate();
  }
  TQZCollectionUpdateBracket(const TQZCollectionUpdateBracket&) = delete;
  TQZCollectionUpdateBracket& operator=(const TQZCollectionUpdateBracket&) = delete;

 private:
  TQZCollection* fCollection;
};

// The interfaces scope of the collection's owner; nil without a collection, an owner that is a
// scope container, or a scope.
Ref<IQZInterfacesScope> CollectionOwnerScope(TQZCollection* collection);

// Replaces a collection's vendor: the old one leaves and the new one joins the interfaces
// scope of the collection's owner when that scope takes registrations.
void MoveVendorInOwnerScope(TQZObject* owner, IUnknown* oldVendor, IUnknown* newVendor);

// Builds an item's extension list into slot (a counted slot, published once) from the
// collection vendor's extension vendors (nil for none) followed by the item class's own;
// extensions get access as their owner. True when this call stored the list.
// scheme names the list's stored form.
bool BuildItemExtensions(IQZExtensionVendors* collectionVendors,
                         const std::vector<Ref<IQZExtensionVendor>>& classVendors,
                         Ref<IUnknown> access, std::atomic<IQZExtensions*>& slot,
                         TQZExtensionListScheme* scheme);
// An item's extension list in slot, built on its first use (BuildItemExtensions) from the
// extension vendors of the vendor of owner (its collection; none without either), the class's
// own vendors classVendors fills in and the access reference access() gives; created runs once
// after this call stored the list.
template <class TOwner, class ClassVendors, class Access, class Created>
IQZExtensions* EnsureItemExtensions(std::atomic<IQZExtensions*>& slot,
                                    TQZExtensionListScheme* scheme, TOwner* owner,
                                    ClassVendors&& classVendors, Access&& access,
                                    Created&& created) {
  if (IQZExtensions* list = slot.load(std::memory_order_acquire)) return list;
  Ref<IQZExtensionVendors> vendors;
  if (owner && owner->Vendor()) vendors = owner->Vendor()->get_ExtensionVendors();
  std::vector<Ref<IQZExtensionVendor>> own;
  classVendors(own);
  const auto accessRef = access();
  if (BuildItemExtensions(vendors.get(), own, accessRef ? Ref<IUnknown>(accessRef.get()) : nullptr,
                          slot, scheme))
    created();
  return slot.load(std::memory_order_acquire);
}
// The "Extensions" element of an item: loaded into the list (got through list, so built when
// needed; vendors of unknown entries from its vendors locator, access their owner) when parent
// has it, else the list in slot is released so that the next use builds it with its defaults.
void LoadItemExtensions(std::atomic<IQZExtensions*>& slot,
                        const std::function<Ref<IQZExtensions>()>& list, Ref<IUnknown> access,
                        IQZConfigReaderElement* parent);
// Writes the element when the list in slot exists and stores settings.
void SaveItemExtensions(std::atomic<IQZExtensions*>& slot, IQZConfigWriterElement* parent);

// The item object of class Item behind an interface (queried as its interface Intf); nil for
// nil, another object or another class.
template <class Item, class Intf>
Item* ItemObjectOf(IUnknown* intf) {
  if (!intf) return nullptr;
  void* p = nullptr;
  if (intf->QueryInterface(Intf::IID, &p) != S_OK || !p) return nullptr;
  auto* i = static_cast<Intf*>(p);
  auto* item = RememberedCast<Item>(i);
  i->Release();
  return item;
}

// The reference of class R to item, found or made by FindOrCreateReference, as its interface
// I; nil when none could be had.
template <class I, class R>
Ref<I> ItemReferenceAs(TQZObject* item) {
  Ref<IQZReference> r = FindOrCreateReference<R>(item);
  return r ? Ref<I>(static_cast<I*>(r.get())) : nullptr;
}

// Answers an item's query for its typed reference interface I or for IQZItemReference with
// the reference reference() yields; E_NOINTERFACE when there is none or making it raises.
template <class I, class F>
HRESULT QueryItemReference(const TGUID& iid, void** obj, F&& reference) noexcept {
  try {
    Ref<I> r = reference();
    if (!r) return E_NOINTERFACE;
    if (iid == IQZItemReference::IID) {
      *obj = static_cast<IQZItemReference*>(r.detach());
    } else {
      *obj = r.detach();
    }
    return S_OK;
  } catch (...) {
    return E_NOINTERFACE;
  }
}

// Whether an item of type def (a column definition, a variable) may map a source item of type
// info: equal types always; with strict nothing else; otherwise a Float item over an Integer
// source, and any pair in which one side is Variant and the other is not None.
bool DerivedTypesPass(TQZDataType def, TQZDataType info, bool strict) noexcept;

// The usage type an expected item (a tuned variable or node definition) takes for a requested
// one under its vendor: the candidate is the request when the vendor's usage types are
// configurable, else utUnspecified; a candidate in valid that fits (fits(usage): the item's
// types suit usage) is taken; otherwise utUnspecified when it is valid, else the valid usage
// type of the lowest ordinal from utExcluded up, else the candidate.
template <class Fits>
TQZUsageType ChooseTuneUsageType(TQZUsageType requested, bool configurable, TQZUsageTypes valid,
                                 Fits&& fits) {
  const TQZUsageType candidate = configurable ? requested : utUnspecified;
  if (valid.Contains(candidate) && fits(candidate)) return candidate;
  if (valid.Contains(utUnspecified)) return utUnspecified;
  for (int u = utExcluded; u <= static_cast<int>(utItem); ++u) {
    if (valid.Contains(static_cast<TQZUsageType>(u))) return static_cast<TQZUsageType>(u);
  }
  return candidate;
}

// Queries over the items of a described collection: count items, at(i) yields the item at
// index i (with get_UsageType and get_DataType).

// The indexes of the items pred accepts, ascending.
template <class At, class Pred>
std::vector<int32_t> ItemIndexesWhere(int32_t count, At at, Pred pred) {
  std::vector<int32_t> result;
  for (int32_t i = 0; i < count; ++i)
    if (pred(at(i))) result.push_back(i);
  return result;
}

// The number of items whose usage is one of usageTypes.
template <class At>
int32_t CountItemsOfUsage(int32_t count, At at, TQZUsageTypes usageTypes) {
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i)
    if (usageTypes.Contains(at(i)->get_UsageType())) ++result;
  return result;
}

// The usages the items have.
template <class At>
TQZUsageTypes ItemsUsageTypes(int32_t count, At at) {
  TQZUsageTypes result;
  for (int32_t i = 0; i < count; ++i) result.Include(at(i)->get_UsageType());
  return result;
}

// The data types of all items, in order.
template <class At>
std::vector<TQZDataType> ItemsDataTypes(int32_t count, At at) {
  std::vector<TQZDataType> result;
  result.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) result.push_back(at(i)->get_DataType());
  return result;
}

// The data types of the items at indexes, in the order given.
template <class At>
std::vector<TQZDataType> ItemsDataTypesAt(const std::vector<int32_t>& indexes, At at) {
  std::vector<TQZDataType> result;
  result.reserve(indexes.size());
  for (int32_t index : indexes) result.push_back(at(index)->get_DataType());
  return result;
}

// ---------------------------------------------------------------------------------------
// Synchronisation of a described collection (column definitions, variables) with a list of
// source items. Every item carries a mapping that records its source's name (get_SourceName,
// get_Source, SetSource(source, 0), Init(source, assignUsage)).

// What a synchronisation does beside linking: add an item for every source item no item is
// linked to, re-initialise linked items from their source, delete unlinked items. As bits of
// the set (one byte) the options are 1, 2 and 4.
enum TQZSyncItemsOption : uint8_t {
  sioAddMissing,
  sioUpdateLinked,
  sioDeleteUnlinked,
};
using TQZSyncItemsOptions = TQZSet<TQZSyncItemsOption, uint8_t>;
inline constexpr TQZSyncItemsOptions sioAll{sioAddMissing, sioUpdateLinked, sioDeleteUnlinked};
static_assert(sioAll.Bits() == 7 && TQZSyncItemsOptions{sioDeleteUnlinked}.Bits() == 4);
// The kinds of the item callback: (0, source, added item) or (0, source, nil) for a source item
// nothing uses, and (0, nil, nil) once when an empty list got items; (1, source, linked item);
// (2, nil, unlinked item).
enum TQZSyncItemKind : int32_t { sikAdded = 0, sikUpdated = 1, sikRemoved = 2 };

// Whether a callback restricted to what options do hears kind: added with sioAddMissing,
// updated with sioUpdateLinked, removed with sioDeleteUnlinked.
inline bool SyncItemKindAllowed(int32_t kind, TQZSyncItemsOptions options) noexcept {
  return options.Contains(kind == sikAdded     ? sioAddMissing
                          : kind == sikUpdated ? sioUpdateLinked
                                               : sioDeleteUnlinked);
}

template <class Item, class Source>
using TQZSyncItemEvent = std::function<void(int32_t kind, Source* source, Item* item)>;
template <class Item>
using TQZKeepItemEvent = std::function<bool(Item* item)>;

// The rules of the synchronisation of columns and variables (the members SyncMappedItemsBy asks
// of its rules object; other described collections bring their own):
// - Relinks(item, source): an item whose mapping names source but holds none may take it;
// - Bind(mapping, source, recorded): binds the mapping (recorded: to the source its name was
//   recorded for);
// - LinksByName(item, source): an item whose mapping names nothing may take the source of its
//   own name;
// - Reinit(mapping, source): re-initialises a linked item from its source;
// - Linked(item, source): after a linked item's re-initialisation, before it is reported;
// - InitNew(mapping, source): builds a new item for an unused source;
// - NameKey(name), optional: the key under which names are matched (without it the name
//   itself: exact names);
// - walkAlways: the linked items are visited without options and callback too;
// - reportFilled: a list that got its first items is reported (0, nil, nil);
// - addInSourcePlace: a new item goes right after the item of the nearest source before its
//   own (before the item of the nearest one after it when none before has one; last when no
//   source has an item), so that a list whose items were partly stored and partly made again
//   keeps the sources' order; without it new items are appended.
template <class Item, class Source>
struct TQZItemSyncRules {
  bool assignUsage = false;
  bool strictTypes = false;
  bool addInSourcePlace = false;
  static constexpr bool walkAlways = false;
  static constexpr bool reportFilled = true;

  bool Relinks(Item* item, Source* source) const {
    return DerivedTypesPass(item->DataType(), source->get_DataType(), strictTypes);
  }
  bool LinksByName(Item* item, Source* source) const {
    return source->get_DataType() == item->DataType();
  }
  template <class Mapping>
  void Bind(const Mapping& m, Source* source, bool /*recorded*/) const {
    m->SetSource(source, {});
  }
  template <class Mapping>
  void Reinit(const Mapping& m, Source* source) const {
    m->Init(source, assignUsage);
  }
  void Linked(Item* /*item*/, Source* /*source*/) const {}
  template <class Mapping>
  void InitNew(const Mapping& m, Source* source) const {
    m->Init(source, assignUsage);
  }
};

// The key of a name under rules: its NameKey when it has one, else the name.
template <class Rules>
std::string SyncNameKey(const Rules& rules, const std::string& name) {
  if constexpr (requires { rules.NameKey(name); }) {
    return rules.NameKey(name);
  } else {
    return name;
  }
}

// Links, adds, re-initialises and deletes the items of collection (items of class Item) against
// sources (nil for no source list; the list in source order). mappingOf(Item*) answers an
// item's mapping (raising when it has none), rules decide what the kind of items differs in:
// 1. an item whose mapping names a source that it does not hold is re-linked (rules.Bind) to
//    the source of that name (names compared by their SyncNameKey) when
//    rules.Relinks(item, source);
// 2. names that mappings name are spoken for;
// 3. an item whose mapping names no source is linked (rules.Bind) to the remaining source of
//    its own name when rules.LinksByName(item, source);
// 4. with onItem or options (or rules.walkAlways): from the last item to the first, an
//    unlinked item that is not kept (keep, custom or pattern origin, derived item) is reported
//    removed and, with sioDeleteUnlinked, deleted; a linked item marks its source used, is
//    re-initialised with sioUpdateLinked unless kept, passed to rules.Linked and reported
//    updated;
// 5. then (with sources and sioAddMissing or onItem), inside a name-change bracket, every unused
//    source gets a new item (sioAddMissing, rules.InitNew, named when unnamed; placed by its
//    source's position with rules.addInSourcePlace, else appended) or is reported alone;
// 6. with rules.reportFilled, a list that was empty after step 4 and has items now is reported
//    (0, nil, nil).
template <class Item, class Source, class MappingOf, class Rules>
void SyncMappedItemsBy(TQZCollection* collection, const std::vector<Ref<Source>>* sources,
                       TQZSyncItemsOptions options, MappingOf mappingOf, const Rules& rules,
                       const TQZSyncItemEvent<Item, Source>& onItem,
                       const TQZKeepItemEvent<Item>& keep) {
  const auto itemAt = [collection](int32_t i) {
    return static_cast<Item*>(collection->GetItem(i));
  };
  const int32_t sourceCount = sources ? static_cast<int32_t>(sources->size()) : 0;
  if (sources) {
    std::unordered_map<std::string, int32_t> byName;
    byName.reserve(static_cast<size_t>(sourceCount));
    for (int32_t i = 0; i < sourceCount; ++i)
      byName.emplace(SyncNameKey(rules, (*sources)[i]->get_Name()), i);
    for (int32_t i = 0; i < collection->GetCount(); ++i) {
      Item* item = itemAt(i);
      auto m = mappingOf(item);
      const std::string name = m->get_SourceName();
      if (name.empty() || m->get_Source()) continue;
      auto it = byName.find(SyncNameKey(rules, name));
      if (it == byName.end()) continue;
      Source* source = (*sources)[static_cast<size_t>(it->second)].get();
      if (rules.Relinks(item, source)) rules.Bind(m, source, true);
    }
    for (int32_t i = 0; i < collection->GetCount(); ++i) {
      const std::string name = mappingOf(itemAt(i))->get_SourceName();
      if (!name.empty()) byName.erase(SyncNameKey(rules, name));
    }
    for (int32_t i = 0; i < collection->GetCount(); ++i) {
      Item* item = itemAt(i);
      auto m = mappingOf(item);
      if (!m->get_SourceName().empty()) continue;
      auto it = byName.find(SyncNameKey(rules, item->Name()));
      if (it == byName.end()) continue;
      Source* source = (*sources)[static_cast<size_t>(it->second)].get();
      if (rules.LinksByName(item, source)) rules.Bind(m, source, false);
    }
  }
  if (!onItem && options.IsEmpty() && !Rules::walkAlways) return;

  const bool addPass = sources && (options.Contains(sioAddMissing) || onItem);
  std::vector<bool> used(addPass ? static_cast<size_t>(sourceCount) : 0, false);
  // With addInSourcePlace: the item of each source (the last linked one walking backwards, so
  // the first in the list).
  bool placing = false;
  if constexpr (requires { rules.addInSourcePlace; }) placing = rules.addInSourcePlace;
  placing = placing && addPass && options.Contains(sioAddMissing);
  std::vector<Item*> itemOfSource(placing ? static_cast<size_t>(sourceCount) : 0, nullptr);
  // Sources by the interface pointer a mapping usually holds; other pointers of the same
  // instance are found through the sources' instance index, built at the first such pointer.
  std::unordered_map<const Source*, int32_t> sourceIndex;
  if (addPass) {
    sourceIndex.reserve(static_cast<size_t>(sourceCount));
    for (int32_t s = 0; s < sourceCount; ++s)
      sourceIndex.emplace((*sources)[static_cast<size_t>(s)].get(), s);
  }
  TQZInstanceIndex instanceIndex;
  bool instanceIndexBuilt = false;
  std::vector<int32_t> sameSources;
  for (int32_t i = collection->GetCount() - 1; i >= 0; --i) {
    Item* item = itemAt(i);
    const TQZItemOriginType origin = item->OriginType();
    const bool kept =
        (keep && keep(item)) || origin == iotCustom || origin == iotPattern || item->IsDerived();
    auto m = mappingOf(item);
    Ref<Source> source = m->get_Source();
    if (!source) {
      if (kept) continue;
      if (onItem) onItem(sikRemoved, nullptr, item);
      if (options.Contains(sioDeleteUnlinked)) collection->Delete(i);
      continue;
    }
    if (addPass) {
      auto it = sourceIndex.find(source.get());
      if (it != sourceIndex.end()) {
        used[static_cast<size_t>(it->second)] = true;
        if (placing) itemOfSource[static_cast<size_t>(it->second)] = item;
      } else {
        if (!instanceIndexBuilt) {
          instanceIndex.Reserve(static_cast<size_t>(sourceCount));
          for (int32_t s = 0; s < sourceCount; ++s)
            instanceIndex.Add((*sources)[static_cast<size_t>(s)].get(), s);
          instanceIndexBuilt = true;
        }
        instanceIndex.FindSame(source.get(), sameSources);
        for (int32_t s : sameSources) {
          used[static_cast<size_t>(s)] = true;
          if (placing) itemOfSource[static_cast<size_t>(s)] = item;
        }
      }
    }
    if (options.Contains(sioUpdateLinked) && !kept) rules.Reinit(m, source.get());
    rules.Linked(item, source.get());
    if (onItem) onItem(sikUpdated, source.get(), item);
  }
  const bool wasEmpty = collection->GetCount() == 0;
  if (addPass) {
    collection->BeginNameChange();
    try {
      for (int32_t s = 0; s < sourceCount; ++s) {
        if (used[static_cast<size_t>(s)]) continue;
        Source* source = (*sources)[static_cast<size_t>(s)].get();
        if (options.Contains(sioAddMissing)) {
          auto* item = static_cast<Item*>(collection->Add());
          if (placing) {
            itemOfSource[static_cast<size_t>(s)] = item;
            int32_t place = -1;
            for (int32_t p = s - 1; p >= 0 && place < 0; --p)
              if (Item* before = itemOfSource[static_cast<size_t>(p)])
                place = before->GetIndex() + 1;
            for (int32_t f = s + 1; f < sourceCount && place < 0; ++f)
              if (Item* after = itemOfSource[static_cast<size_t>(f)]) place = after->GetIndex();
            if (place >= 0 && place != item->GetIndex()) item->SetIndex(place);
          }
          rules.InitNew(mappingOf(item), source);
          collection->EnsureItemName(item);
          if (onItem) onItem(sikAdded, source, item);
        } else {
          onItem(sikAdded, source, nullptr);
        }
      }
    } catch (...) {
      collection->EndNameChange(false);
      throw;
    }
    collection->EndNameChange(true);
  }
  if (Rules::reportFilled && wasEmpty && collection->GetCount() > 0 && onItem)
    onItem(sikAdded, nullptr, nullptr);
}

// The synchronisation of columns and variables: TQZItemSyncRules with assignUsage and
// strictTypes.
template <class Item, class Source, class MappingOf>
void SyncMappedItems(TQZCollection* collection, const std::vector<Ref<Source>>* sources,
                     bool assignUsage, TQZSyncItemsOptions options, bool strictTypes,
                     MappingOf mappingOf, const TQZSyncItemEvent<Item, Source>& onItem,
                     const TQZKeepItemEvent<Item>& keep) {
  TQZItemSyncRules<Item, Source> rules;
  rules.assignUsage = assignUsage;
  rules.strictTypes = strictTypes;
  SyncMappedItemsBy<Item, Source>(collection, sources, options, mappingOf, rules, onItem, keep);
}

}  // namespace qz
