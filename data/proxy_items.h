// The rules shared by the proxy item infos of derived tables and derived variables: the
// provisional names the builders give, the name checks of their collections, the required
// flag, the final names after a generation and the pass-through infos of input items.
//
// The generic pieces take the info type as a template parameter; an info answers Name(),
// SetName(), NameBase(), DeriveType(), Priority(), NamePostfixOptional(), SetPostfixDropped(),
// and a derive info also ProduceType() and GetIndex().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/item_refs.h"
#include "config/named_collection.h"
#include "core/threads/atomics.h"
#include "core/values/enum_registry.h"
#include "data/data_intf.h"
#include "data/normalize_names.h"
#include "data/table/proxy_types.h"

namespace qz {

// The separator of provisional names.
inline constexpr char kProxyNameSeparator = '#';

// A newborn's name: one character a Latin letter, "_" or "#"; longer, an identifier up to the
// last character, which is a Latin letter, "_", "#" or a digit.
bool IsValidNewbornProxyName(std::string_view name) noexcept;
// A child's name longer than one character holding "#": an identifier before the first "#"
// and, when anything follows, an identifier after it. Other child names: an identifier.
bool IsValidChildProxyName(std::string_view name) noexcept;
// The same, but the text after the "#" may also start with a digit (letters, digits or "_").
bool IsValidChildProxyNameDigitPostfix(std::string_view name) noexcept;

// The name an info takes from its NameBase: NameBase + "#" for children and newborns,
// NameBase itself for originals and parents.
std::string ProxyNameOfBase(TQZProxyDeriveType deriveType, std::string_view nameBase);
// A child's provisional name: source + "#" + postfix, or source + postfix + "#" when the
// postfix is optional (the name may drop it).
std::string ChildProxyName(std::string_view sourceName, std::string_view postfix,
                           bool postfixOptional);
// The required type a Required flag stands for: prtRequired, else prtOptional (never
// prtDefault).
constexpr TQZProxyRequiredType RequiredTypeOf(bool required) noexcept {
  return required ? prtRequired : prtOptional;
}
// The Required of a proxy info held as info; False without one (the info is gone).
template <class InfoRef>
bool ProxyRequiredOf(const InfoRef& info) {
  return info && info->get_Required();
}
// The name a mapped output item gets: NameBase when the optional postfix was dropped.
inline std::string ProxyTargetName(bool postfixOptional, bool postfixDropped,
                                   std::string_view nameBase, std::string_view name) {
  return std::string(postfixOptional && postfixDropped ? nameBase : name);
}

// The owner of a proxy collection that maps output items (Target: their interface) onto its
// infos (the derived tables and variables). Without one an info has no target.
template <class Target>
class TQZProxyTargetLookupOf {
 public:
  // The output item mapped to the info at infoIndex; nil when none.
  virtual Ref<Target> FindProxyTarget(int32_t infoIndex) = 0;
  // Its index among the output items; -1 when none.
  virtual int32_t FindProxyTargetIndex(int32_t infoIndex) = 0;

 protected:
  ~TQZProxyTargetLookupOf() = default;
};

// What a proxy info (a column or variable info with TQZProxyItemAttributes) answers alike in
// every family: the notifying setters of Priority, Required (RequiredType := prtRequired for
// true, prtOptional for false) and Token; the attribute getters; and the setters of the
// definition builder that go to the info's own (SetNameBase, SetRequiredType and
// SetNamePostfixOptional are the family's).
#define QZ_PROXY_ITEM_INFO_ANSWERS                                                             \
  void SetPriority(int32_t value) {                                                            \
    if (StorePriority(value)) Changed(false);                                                  \
  }                                                                                            \
  void SetRequired(bool value) { SetRequiredType(::qz::RequiredTypeOf(value)); }               \
  void SetToken(int32_t value) {                                                               \
    if (StoreToken(value)) Changed(false);                                                     \
  }                                                                                            \
  std::string get_NameBase() override { return NameBase(); }                                   \
  ::qz::TQZProxyDeriveType get_DeriveType() override { return DeriveType(); }                  \
  int32_t get_Priority() override { return Priority(); }                                       \
  ::qz::TQZProxyRequiredType get_RequiredType() override { return RequiredType(); }            \
  bool get_Required() override { return Required(); }                                          \
  int32_t get_Token() override { return Token(); }                                             \
  bool get_NamePostfixOptional() override { return NamePostfixOptional(); }                    \
  void set_DisplayName(std::string_view value) override { SetDisplayName(value); }             \
  void set_Index(int32_t value) override { SetIndex(value); }                                  \
  void set_Name(std::string_view value) override { SetName(value); }                           \
  void set_DataType(::qz::TQZDataType value) override { SetDataType(value); }                  \
  void set_DefaultUsageType(::qz::TQZUsageType value) override { SetDefaultUsageType(value); } \
  void set_UsageType(::qz::TQZUsageType value) override { SetUsageType(value); }               \
  void set_NameBase(std::string_view value) override { SetNameBase(value); }                   \
  void set_Priority(int32_t value) override { SetPriority(value); }                            \
  void set_RequiredType(::qz::TQZProxyRequiredType value) override { SetRequiredType(value); } \
  void set_Required(bool value) override { SetRequired(value); }                               \
  void set_Token(int32_t value) override { SetToken(value); }                                  \
  void set_NamePostfixOptional(bool value) override { SetNamePostfixOptional(value); }

// What a derive proxy info (a proxy info with TQZDeriveProxyItemAttributes) answers alike in
// every family: the postfixes and produce type (SetNamePostfix, SetNamePostfixOptional,
// SetDisplayNamePostfix and SetProduceType are the family's). The setters it shares with the
// proxy info's definition answer as the proxy info does: the family forwards that definition
// interface (IQZProxyColumnDef, IQZProxyVariableDef).
#define QZ_DERIVE_PROXY_ITEM_INFO_ANSWERS()                                              \
  std::string get_NamePostfix() override { return NamePostfix(); }                       \
  std::string get_DisplayNamePostfix() override { return DisplayNamePostfix(); }         \
  ::qz::TQZDerivedProxyProduceType get_ProduceType() override { return ProduceType(); }  \
  void set_NamePostfixOptional(bool v) override { SetNamePostfixOptional(v); }           \
  void set_NamePostfix(std::string_view v) override { SetNamePostfix(v); }               \
  void set_DisplayNamePostfix(std::string_view v) override { SetDisplayNamePostfix(v); } \
  void set_ProduceType(::qz::TQZDerivedProxyProduceType v) override { SetProduceType(v); }

// The attributes a proxy item info adds to its item (a column or variable info), kept in step:
// Required always equals RequiredType = prtRequired. The Store... members store a value and
// answer whether it changed; the info then notifies its collection.
class TQZProxyItemAttributes {
 public:
  const std::string& NameBase() const noexcept { return fNameBase; }
  TQZProxyDeriveType DeriveType() const noexcept { return fDeriveType; }
  int32_t Priority() const noexcept { return fPriority; }
  TQZProxyRequiredType RequiredType() const noexcept { return fRequiredType; }
  bool Required() const noexcept { return fRequired; }
  int32_t Token() const noexcept { return fToken; }
  bool NamePostfixOptional() const noexcept { return fNamePostfixOptional; }
  bool PostfixDropped() const noexcept { return fPostfixDropped; }

  void SetDeriveType(TQZProxyDeriveType value) noexcept { fDeriveType = value; }
  void SetPostfixDropped(bool value) noexcept { fPostfixDropped = value; }
  // The name an output item mapped to the info gets, the info being named name.
  std::string TargetNameFor(std::string_view name) const {
    return ProxyTargetName(fNamePostfixOptional, fPostfixDropped, fNameBase, name);
  }

 protected:
  // Stores NameBase and answers the name it implies (ProxyNameOfBase).
  std::string StoreNameBase(std::string_view value) {
    fNameBase = std::string(value);
    return ProxyNameOfBase(fDeriveType, fNameBase);
  }
  bool StorePriority(int32_t value) noexcept { return Store(fPriority, value); }
  bool StoreRequiredType(TQZProxyRequiredType value) noexcept {
    if (fRequiredType == value) return false;
    fRequiredType = value;
    fRequired = value == prtRequired;
    return true;
  }
  bool StoreToken(int32_t value) noexcept { return Store(fToken, value); }
  bool StoreNamePostfixOptional(bool value) noexcept { return Store(fNamePostfixOptional, value); }
  // What a new description starts with: no optional postfix, none dropped.
  void ResetPostfix() noexcept {
    fNamePostfixOptional = false;
    fPostfixDropped = false;
  }

 private:
  template <class T>
  static bool Store(T& field, T value) noexcept {
    if (field == value) return false;
    field = value;
    return true;
  }
  std::string fNameBase;
  TQZProxyDeriveType fDeriveType = pdtOriginal;
  int32_t fPriority = 0;
  TQZProxyRequiredType fRequiredType = prtDefault;
  bool fRequired = false;
  int32_t fToken = 0;
  bool fNamePostfixOptional = false;
  bool fPostfixDropped = false;
};

// What a derive proxy info adds to a proxy info: its source (an IQZColumnInfo or
// IQZVariableInfo; nil for newborns), the produce type and the postfixes of a child.
template <class SourceIntf>
class TQZDeriveProxyItemAttributes {
 public:
  SourceIntf* Source() const noexcept { return fSource.get(); }
  TQZDerivedProxyProduceType ProduceType() const noexcept { return fProduceType; }
  const std::string& NamePostfix() const noexcept { return fNamePostfix; }
  const std::string& DisplayNamePostfix() const noexcept { return fDisplayNamePostfix; }
  void SetSource(SourceIntf* source) { fSource = Ref(source); }

 protected:
  bool StoreProduceType(TQZDerivedProxyProduceType value) noexcept {
    if (fProduceType == value) return false;
    fProduceType = value;
    return true;
  }
  void StoreNamePostfix(std::string_view value) { fNamePostfix = std::string(value); }
  // A child's name (ChildProxyName) after the source's name, or nameBase without a source.
  std::string ChildName(std::string_view nameBase, bool postfixOptional) const {
    const std::string base = fSource ? fSource->get_Name() : std::string(nameBase);
    return ChildProxyName(base, fNamePostfix, postfixOptional);
  }
  // Stores the display postfix and answers the display name it implies: the source's display
  // name (nameBase without a source) followed by the postfix.
  std::string StoreDisplayNamePostfix(std::string_view value, std::string_view nameBase) {
    fDisplayNamePostfix = std::string(value);
    const std::string base = fSource ? fSource->get_DisplayName() : std::string(nameBase);
    return base + fDisplayNamePostfix;
  }
  // Originals and parents answer their source's extensions; nil: the info answers its own.
  Ref<IQZExtensions> SourceExtensions(TQZProxyDeriveType deriveType) const {
    if ((deriveType == pdtOriginal || deriveType == pdtParent) && fSource)
      return fSource->get_Extensions();
    return nullptr;
  }
  void ReleaseSource() noexcept { fSource = nullptr; }

 private:
  Ref<SourceIntf> fSource;
  TQZDerivedProxyProduceType fProduceType = dptDefault;
  std::string fNamePostfix;
  std::string fDisplayNamePostfix;
};

// An update bracket of a collection that ends on every path without hiding the first error.
template <class F>
void InCollectionUpdate(TQZCollection* collection, F&& f) {
  collection->BeginUpdate();
  try {
    f();
  } catch (...) {
    try {
      collection->EndUpdate();
    } catch (...) {  // the first error is the one to report
    }
    throw;
  }
  collection->EndUpdate();
}

// ---------------------------------------------------------------------------------------
// Generation of derived proxy infos (derived tables, derived variables)

// What the generation of a family's derived proxy infos asks of the derived object. The
// family names its types and steps:
//
//   struct TQZDeriveProxyColumnFamily {
//     using IInfos = IQZColumnInfos;                           // the input's infos
//     using IItemBuilder = IQZDeriveProxyColumnInfoBuilder;    // one per input item
//     using IItemsBuilder = IQZDeriveProxyColumnInfoItemsBuilder;
//     using IInfosBuilder = IQZDeriveProxyColumnInfosBuilder;  // what the born event gets
//     using TInfos = TQZDeriveProxyColumnInfos;
//     using TInfosBuilder = TQZDeriveProxyColumnInfosBuilder;  // made (infos, input)
//     static Ref<IItemBuilder> ItemAt(IItemsBuilder* items, int32_t index);
//     static void SetSource(TInfos* infos, IInfos* input);
//     static void AddThroughInfos(TInfos* infos, TInfosBuilder* builder,
//                                 TQZDerivedProxyProduceType defaultProduceType);
//     static void NormalizeNames(TInfos* infos);
//   };
template <class Family>
class TQZDeriveProxyHook {
 public:
  using IItemBuilder = typename Family::IItemBuilder;
  using IItemsBuilder = typename Family::IItemsBuilder;

  // The input's infos; nil when no input is connected.
  virtual Ref<typename Family::IInfos> GetInputInfos() = 0;
  // Add a pass-through info per input item.
  virtual bool GetGenerateThrough() = 0;
  // The produce type of input items whose children decide none.
  virtual TQZDerivedProxyProduceType GetDefaultProduceType() = 0;
  // The events of the build, each fired only when a delegate is subscribed.
  virtual void FireBeforeBuild() = 0;
  virtual void FireDerive(IItemBuilder* builder) = 0;
  // The derive event for every per-input-item builder, in input order.
  virtual void DeriveAll(IItemsBuilder* items) {
    for (int32_t i = 0, n = items ? items->get_Count() : 0; i < n; ++i)
      FireDerive(Family::ItemAt(items, i).get());
  }
  virtual void FireBorn(typename Family::IInfosBuilder* builder, TQZGenerateProxyMode mode,
                        bool& changed) = 0;
  virtual void FireAfterBuild() = 0;

 protected:
  ~TQZDeriveProxyHook() = default;
};

// Rebuilds a family's derived proxy infos inside one update bracket of infos: clear (changed
// starts false), the input's infos become the source infos, before-build, the derive event per
// input item (when there is an input), born, after-build, the pass-through infos (when the
// object generates them), then the final names. The bracket ends and the builder goes also
// when a step raises.
template <class Family>
void GenerateDeriveProxyInfos(typename Family::TInfos* infos, TQZDeriveProxyHook<Family>& hook,
                              TQZGenerateProxyMode mode, bool& changed) {
  InCollectionUpdate(infos, [&] {
    infos->Clear();
    changed = false;
    Ref<typename Family::IInfos> input = hook.GetInputInfos();
    Family::SetSource(infos, input.get());
    auto builder = Make<typename Family::TInfosBuilder>(infos, input.get());
    hook.FireBeforeBuild();
    if (input) hook.DeriveAll(builder->ItemsBuilderObject());
    hook.FireBorn(builder.get(), mode, changed);
    hook.FireAfterBuild();
    if (hook.GetGenerateThrough())
      Family::AddThroughInfos(infos, builder.get(), hook.GetDefaultProduceType());
    Family::NormalizeNames(infos);
  });
}

// Makes the provisional names of a proxy collection final and unique (at(i) gives the info at
// index i of count; idOf(i, info) the number that names an info whose name ends empty). A child
// whose NameBase is exactly the name of the most recent parent info is that parent's child for the
// naming. Then an info with an optional postfix takes its NameBase when no info without the option
// holds it (names compared as a name index with nameSetOptions compares them) and no other optional
// info claims it; a later claimant also takes the postfix back from an earlier one.
template <class Info, class At, class IdOf>
void NormalizeProxyItemNames(TQZCollection* infos, int32_t count, At at, IdOf idOf,
                             std::string_view defaultName, TQZCollectionOptions nameSetOptions) {
  TQZProxyItemInfoList list;
  TQZProxyItemInfo* parentEntry = nullptr;
  Info* parentInfo = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    Info* info = at(i);
    TQZProxyItemInfo* parent =
        info->DeriveType() == pdtChild && parentInfo && info->NameBase() == parentInfo->Name()
            ? parentEntry
            : nullptr;
    // A name that ends empty is the default name and this number.
    TQZProxyItemInfo* entry =
        list.Add(info->Name(), idOf(i, info), info->Priority(), info->DeriveType(), parent, info);
    if (info->DeriveType() == pdtParent) {
      parentEntry = entry;
      parentInfo = info;
    }
  }
  list.Normalize(kProxyNameSeparator, defaultName);

  InCollectionUpdate(infos, [&] {
    for (int32_t i = 0; i < list.Count(); ++i) {
      TQZProxyItemInfo* entry = list.Items(i);
      static_cast<Info*>(entry->Data)->SetName(entry->Name);
    }
  });

  Ref<IQZNamedObjectList> taken;
  for (int32_t i = 0; i < count; ++i) {
    Info* info = at(i);
    if (!info->NamePostfixOptional()) continue;
    if (!taken) {
      taken = NewCollectionNameIndex(nameSetOptions);
      taken->set_AllowDuplicates(true);
      for (int32_t j = 0; j < count; ++j) {
        Info* other = at(j);
        if (!other->NamePostfixOptional()) taken->Add(other->Name(), nullptr);
      }
    }
    if (taken->IndexOf(info->NameBase()) < 0) {
      info->SetPostfixDropped(true);
      taken->Add(info->NameBase(), info);
    } else {
      info->SetPostfixDropped(false);
      TQZObject* owner = taken->FindObject(info->NameBase());
      if (auto* rival = dynamic_cast<Info*>(owner); rival && rival != info) {
        rival->SetPostfixDropped(false);
        taken->ReplaceObject(info->NameBase(), nullptr);  // a third claimant loses too
      }
    }
  }
  if (!taken) return;
  // An info that keeps its postfix publishes its final name, which may be the base another
  // info took: that one keeps its postfix too (its final name is unique), and so on. Taking a
  // postfix back frees no name that a kept one needs, so this ends.
  Ref<IQZNamedObjectList> kept = NewCollectionNameIndex(nameSetOptions);
  kept->set_AllowDuplicates(true);
  std::vector<Info*> dropped;
  for (int32_t i = 0; i < count; ++i) {
    Info* info = at(i);
    if (!info->NamePostfixOptional()) continue;
    if (info->PostfixDropped())
      dropped.push_back(info);
    else
      kept->AddEntry(info->Name(), nullptr);
  }
  for (bool again = !dropped.empty() && kept->get_Count() > 0; again;) {
    again = false;
    for (Info* info : dropped) {
      if (!info->PostfixDropped() || kept->IndexOf(info->NameBase()) < 0) continue;
      info->SetPostfixDropped(false);
      kept->AddEntry(info->Name(), nullptr);
      again = true;
    }
  }
}

// The produce type of an input item from its children in creation order: the fallback when
// the first child keeps dptDefault or no child asks for more; else Replace when any child
// asks for it before the scan ends, else Supplement.
template <class Info>
TQZDerivedProxyProduceType DecideProxyProduceType(const std::vector<Info*>& children,
                                                  TQZDerivedProxyProduceType fallback) {
  TQZDerivedProxyProduceType decision = dptDefault;
  bool useDefault = false;
  for (size_t k = 0; k < children.size(); ++k) {
    const TQZDerivedProxyProduceType type = children[k]->ProduceType();
    if (type == dptSupplement) {
      if (decision == dptDefault) decision = dptSupplement;
    } else if (type == dptReplace) {
      decision = dptReplace;
      break;
    } else if (k == 0) {
      useDefault = true;
    }
  }
  return useDefault || decision == dptDefault ? fallback : decision;
}

// ProxyThroughPlace: the input item gets no pass-through info (its children replace it).
inline constexpr int32_t kNoProxyThroughInfo = -2;

// Where the pass-through info of the input item at index goes (items of count; children(i)
// gives the children the item builder at i created, in creation order): kNoProxyThroughInfo
// when its children replace it, the index of its first child for a parent, the index of the first
// child of a later input item for an original, or -1 (stays last) when no later item derived.
// deriveType receives pdtParent or pdtOriginal.
template <class Children>
int32_t ProxyThroughPlace(int32_t index, int32_t count, Children children,
                          TQZDerivedProxyProduceType defaultProduceType,
                          TQZProxyDeriveType& deriveType) {
  const auto own = children(index);
  if (!own.empty()) {
    deriveType = pdtParent;
    if (DecideProxyProduceType(own, defaultProduceType) == dptReplace) return kNoProxyThroughInfo;
    return own.front()->GetIndex();
  }
  deriveType = pdtOriginal;
  for (int32_t j = index + 1; j < count; ++j) {
    const auto later = children(j);
    if (!later.empty()) return later.front()->GetIndex();
  }
  return -1;
}

// The children one item builder created, in creation order. Each is held counted; those that
// left the collection since are skipped.
template <class Info, class Intf>
class TQZProxyChildList {
 public:
  void Add(Intf* child) { fChildren.push_back(Ref(child)); }
  // The number of children created.
  int32_t AddedCount() const noexcept { return static_cast<int32_t>(fChildren.size()); }
  // Those still in collection, in creation order.
  std::vector<Info*> Children(const TQZCollection* collection) const {
    std::vector<Info*> result;
    for (const Ref<Intf>& child : fChildren) {
      auto* info = dynamic_cast<Info*>(child.get());
      if (info && info->Collection() == collection) result.push_back(info);
    }
    return result;
  }
  // The first of them; nil when none.
  Info* FirstAdded(const TQZCollection* collection) const {
    for (const Ref<Intf>& child : fChildren) {
      auto* info = dynamic_cast<Info*>(child.get());
      if (info && info->Collection() == collection) return info;
    }
    return nullptr;
  }

 private:
  std::vector<Ref<Intf>> fChildren;
};

// A process-wide extension vendor kept in slot (a counted slot): created on first use as a
// Vendor seen through its interface Intf and published by compare-and-swap; a losing copy is
// released. ReleaseSharedExtensionVendor empties the slot at finalisation.
template <class Vendor, class Intf>
Ref<IQZExtensionVendor> SharedExtensionVendor(std::atomic<IQZExtensionVendor*>& slot) {
  if (IQZExtensionVendor* v = slot.load(std::memory_order_acquire)) return Ref(v);
  Ref<IQZExtensionVendor> fresh(static_cast<Intf*>(Make<Vendor>().get()));
  fresh->AddRef();  // the count the slot holds when published
  PublishOnce(slot, fresh.get(), [](IQZExtensionVendor* loser) { loser->Release(); });
  return Ref(slot.load(std::memory_order_acquire));
}

inline void ReleaseSharedExtensionVendor(std::atomic<IQZExtensionVendor*>& slot) noexcept {
  if (IQZExtensionVendor* v = slot.exchange(nullptr, std::memory_order_acq_rel)) v->Release();
}

// TargetIndexes of a derived table or derived variables: for each info of the description, the
// index of the output item (column definition or variable) mapped to it, -1 when none. Built on
// first use and discarded by every change; lookups may run on several threads.
class TQZProxyTargetIndexes {
 public:
  TQZProxyTargetIndexes() = default;
  TQZProxyTargetIndexes(const TQZProxyTargetIndexes&) = delete;
  TQZProxyTargetIndexes& operator=(const TQZProxyTargetIndexes&) = delete;

  // The entry of infoIndex (-1 outside the table). On first use build() answers the table: one
  // entry per info. It runs outside the lock (reading the outputs' extensions may report a
  // change, which discards the table); a table discarded meanwhile is answered but not kept.
  template <class Build>
  int32_t Lookup(int32_t infoIndex, Build&& build) {
    uint64_t generation = 0;
    {
      std::lock_guard lock(fLock);
      if (fBuilt) return EntryOf(fTargets, infoIndex);
      generation = fGeneration;
    }
    std::vector<int32_t> targets = build();
    const int32_t result = EntryOf(targets, infoIndex);
    std::lock_guard lock(fLock);
    if (!fBuilt && generation == fGeneration) {
      fTargets = std::move(targets);
      fBuilt = true;
    }
    return result;
  }
  // Drops the table; the next lookup builds it again.
  void Discard() {
    std::lock_guard lock(fLock);
    ++fGeneration;
    fBuilt = false;
    fTargets.clear();
  }

 private:
  static int32_t EntryOf(const std::vector<int32_t>& targets, int32_t infoIndex) noexcept {
    return infoIndex >= 0 && infoIndex < static_cast<int32_t>(targets.size())
               ? targets[static_cast<size_t>(infoIndex)]
               : -1;
  }

  std::mutex fLock;
  std::vector<int32_t> fTargets;
  uint64_t fGeneration = 0;
  bool fBuilt = false;
};

// What each output item of a derived table or derived variables reads, rebuilt before the
// values are read: one entry per output item (outputCount), all -1; then for each info i of
// infoCount mapped to output t (targetOf(i), in range): a child or newborn sets tokens[t] to its
// Token, an original or parent sets sourceIndexes[t] to its source's index (-1 without one).
// at(i) gives the derive info at index i.
template <class At, class TargetOf>
void BuildProxyOutputMap(int32_t infoCount, size_t outputCount, At at, TargetOf targetOf,
                         std::vector<int32_t>& sourceIndexes, std::vector<int32_t>& tokens) {
  sourceIndexes.assign(outputCount, -1);
  tokens.assign(outputCount, -1);
  for (int32_t i = 0; i < infoCount; ++i) {
    const int32_t t = targetOf(i);
    if (t < 0 || static_cast<size_t>(t) >= outputCount) continue;
    const auto* info = at(i);
    const auto slot = static_cast<size_t>(t);
    switch (info->DeriveType()) {
      case pdtChild:
      case pdtNewborn:
        tokens[slot] = info->Token();
        break;
      case pdtOriginal:
      case pdtParent:
        sourceIndexes[slot] = info->Source() ? info->Source()->get_Index() : -1;
        break;
    }
  }
}

}  // namespace qz
