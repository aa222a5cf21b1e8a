// Synchronisation of node definitions with a source tree.
#include "data/tree/node_defs_sync.h"

#include <vector>

#include "data/tree/node_def_mappings.h"

namespace qz {

namespace {

IQZDataTreeNodeInfo* InfoOf(TQZDataTreeNodeDef* def) noexcept {
  return static_cast<IQZDataTreeNodeDef*>(def);
}

Ref<IQZDataTreeNodeInfoMappingTarget> MappingOfDef(TQZDataTreeNodeDef* def) {
  return NodeDefMappingOf(def);
}

// Binds a definition's mapping to source. Bound back to the source its name was recorded for
// (a loaded definition, a lost link), an output mapping re-links the chained extensions without
// asking: those that followed the source follow it again, overridden ones keep their values.
void BindSource(const Ref<IQZDataTreeNodeInfoMappingTarget>& m, IQZDataTreeNodeInfo* source,
                bool recorded) {
  if (recorded) {
    if (Ref<IQZOutputDataTreeNodeDefMapping> output = m.As<IQZOutputDataTreeNodeDefMapping>()) {
      output->SetSourceEx(source, ecqmChange);
      return;
    }
  }
  m->SetSource(source, nullptr);
}

bool IsProtectedDef(TQZDataTreeNodeDef* def, const TQZKeepNodeDefEvent& keep) {
  const TQZItemOriginType origin = def->OriginType();
  return (keep && keep(def)) || origin == iotCustom || origin == iotPattern || def->IsDerived();
}

void SyncLevel(TQZDataTreeNodeDefs* defs, IQZDataTreeNodeInfos* sources, bool resetUsageType,
               TQZSyncItemsOptions options, const TQZSyncNodeDefEvent& onSync,
               const TQZKeepNodeDefEvent& keep);

// Definitions against source nodes: the rules of columns and variables, but compatibility in
// the tree's sense (container and array flags too), binding by name on the reported data type
// (None for a container), and every bound definition's sub nodes followed.
struct TNodeDefSyncRules {
  bool resetUsageType = false;
  TQZSyncItemsOptions options;
  const TQZSyncNodeDefEvent* onSync = nullptr;
  const TQZKeepNodeDefEvent* keep = nullptr;
  static constexpr bool walkAlways = true;
  static constexpr bool reportFilled = false;

  bool Relinks(TQZDataTreeNodeDef* def, IQZDataTreeNodeInfo* source) const {
    return IsNodeInfoCompatible(source, InfoOf(def));
  }
  bool LinksByName(TQZDataTreeNodeDef* def, IQZDataTreeNodeInfo* source) const {
    return source->get_DataType() == InfoOf(def)->get_DataType() &&
           IsNodeInfoCompatible(source, InfoOf(def));
  }
  template <class Mapping>
  void Bind(const Mapping& m, IQZDataTreeNodeInfo* source, bool recorded) const {
    BindSource(m, source, recorded);
  }
  template <class Mapping>
  void Reinit(const Mapping& m, IQZDataTreeNodeInfo* source) const {
    m->Init(source, resetUsageType, false);
  }
  void Linked(TQZDataTreeNodeDef* def, IQZDataTreeNodeInfo* source) const {
    Ref<IQZDataTreeNodeInfos> subs = source->get_SubNodes();
    SyncLevel(def->SubNodeDefs(), subs.get(), resetUsageType, options, *onSync, *keep);
  }
  template <class Mapping>
  void InitNew(const Mapping& m, IQZDataTreeNodeInfo* source) const {
    m->Init(source, resetUsageType, true);
  }
};

void SyncLevel(TQZDataTreeNodeDefs* defs, IQZDataTreeNodeInfos* sources, bool resetUsageType,
               TQZSyncItemsOptions options, const TQZSyncNodeDefEvent& onSync,
               const TQZKeepNodeDefEvent& keep) {
  if (!defs) return;
  std::vector<Ref<IQZDataTreeNodeInfo>> list;
  if (sources) {
    const int32_t count = sources->get_Count();
    list.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) list.push_back(sources->NodeInfoAt(i));
  }
  TNodeDefSyncRules rules;
  rules.resetUsageType = resetUsageType;
  rules.options = options;
  rules.onSync = &onSync;
  rules.keep = &keep;
  SyncMappedItemsBy<TQZDataTreeNodeDef, IQZDataTreeNodeInfo>(
      defs, sources ? &list : nullptr, options, &MappingOfDef, rules, onSync, keep);
}

// onSync restricted to the kinds options allow (nil when it hears none).
TQZSyncNodeDefEvent MaskedSyncEvent(const TQZSyncNodeDefEvent& onSync,
                                    TQZSyncItemsOptions options) {
  if (!onSync || options.IsEmpty()) return {};
  return [&onSync, options](int32_t kind, IQZDataTreeNodeInfo* source, TQZDataTreeNodeDef* def) {
    if (SyncItemKindAllowed(kind, options)) onSync(kind, source, def);
  };
}

void SyncRoot(TQZDataTreeNodeDef* rootDef, IQZDataTreeNodeInfo* sourceRoot, bool resetUsageType,
              TQZSyncItemsOptions options, const TQZSyncNodeDefEvent& onSync,
              const TQZKeepNodeDefEvent& keep) {
  Ref<IQZDataTreeNodeInfoMappingTarget> m = MappingOfDef(rootDef);
  if (sourceRoot) {
    // The root records a path from the source root: a lost link follows it back.
    const std::string sourceName = m->get_SourceName();
    if (!sourceName.empty() && !m->get_Source()) {
      Ref<IQZDataTreeNodeInfo> found = FindDataTreeNodeByPath(sourceRoot, sourceName);
      if (found && IsNodeInfoCompatible(found.get(), InfoOf(rootDef)))
        BindSource(m, found.get(), true);
    }
    if (m->get_SourceName().empty() && rootDef->Name() == sourceRoot->get_Name() &&
        IsNodeInfoCompatible(sourceRoot, InfoOf(rootDef)))
      BindSource(m, sourceRoot, false);
  }
  const bool kept = IsProtectedDef(rootDef, keep);
  TQZDataTreeNodeDefs* defs = rootDef->SubNodeDefs();
  Ref<IQZDataTreeNodeInfo> source = m->get_Source();
  if (!source && !kept) {
    if (onSync) onSync(sikRemoved, nullptr, rootDef);
    if (options.Contains(sioDeleteUnlinked) && defs) defs->Clear();
  }
  // Taken before the sub nodes follow the source, so that a root that was empty reports its
  // first sub nodes whether they came with a bound root or with a new one.
  const bool wasEmpty = !defs || defs->GetCount() == 0;
  if (source) {
    if (options.Contains(sioUpdateLinked) && !kept) m->Init(source.get(), resetUsageType, false);
    Ref<IQZDataTreeNodeInfos> subs = source->get_SubNodes();
    SyncLevel(defs, subs.get(), resetUsageType, options, onSync, keep);
    if (onSync) onSync(sikUpdated, source.get(), rootDef);
  }
  if (!m->get_Source() && sourceRoot && (options.Contains(sioAddMissing) || onSync)) {
    if (options.Contains(sioAddMissing)) {
      TQZCollectionUpdateBracket bracket(defs);
      m->Init(sourceRoot, resetUsageType, false);
      defs = rootDef->SubNodeDefs();
      Ref<IQZDataTreeNodeInfos> subs = sourceRoot->get_SubNodes();
      const int32_t count = subs ? subs->get_Count() : 0;
      for (int32_t i = 0; i < count; ++i) {
        Ref<IQZDataTreeNodeInfo> sub = subs->NodeInfoAt(i);
        TQZDataTreeNodeDef* def = defs->AddDef();
        MappingOfDef(def)->Init(sub.get(), resetUsageType, true);
        defs->EnsureItemName(def);
      }
      if (onSync) onSync(sikAdded, sourceRoot, rootDef);
    } else {
      onSync(sikAdded, sourceRoot, nullptr);
    }
  }
  if (wasEmpty && defs && defs->GetCount() > 0 && onSync) onSync(sikAdded, nullptr, nullptr);
}

}  // namespace

void SyncSubNodeDefs(TQZDataTreeNodeDefs* defs, IQZDataTreeNodeInfos* sources, bool resetUsageType,
                     TQZSyncItemsOptions options, const TQZSyncNodeDefEvent& onSync,
                     const TQZKeepNodeDefEvent& keep) {
  SyncLevel(defs, sources, resetUsageType, options, MaskedSyncEvent(onSync, options), keep);
}

void SyncNodeDefs(TQZCustomDataTree* tree, TQZDataTreeNodeDef* rootDef,
                  IQZDataTreeNodeInfo* sourceRoot, bool resetUsageType, bool fullSync,
                  const TQZSyncNodeDefEvent& onSync, const TQZKeepNodeDefEvent& keep) {
  const TQZSyncItemsOptions options = fullSync ? sioAll : TQZSyncItemsOptions{};
  SyncNodeDefsWith(tree, rootDef, sourceRoot, resetUsageType, options, onSync, keep);
}

void SyncNodeDefsWith(TQZCustomDataTree* tree, TQZDataTreeNodeDef* rootDef,
                      IQZDataTreeNodeInfo* sourceRoot, bool resetUsageType,
                      TQZSyncItemsOptions options, const TQZSyncNodeDefEvent& onSync,
                      const TQZKeepNodeDefEvent& keep) {
  const TQZSyncNodeDefEvent masked = MaskedSyncEvent(onSync, options);
  TQZDataTreeNodeDefTree* defTree = rootDef->DefTree();
  if (defTree) defTree->BeginUpdate();
  try {
    SyncRoot(rootDef, sourceRoot, resetUsageType, options, masked, keep);
  } catch (...) {
    if (defTree) defTree->EndUpdate(true);
    throw;
  }
  if (defTree) defTree->EndUpdate(true);
  if (tree && IsClosedDataTreeState(tree->State())) tree->UpdateConfigState(true);
}

}  // namespace qz
