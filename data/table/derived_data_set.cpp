#include "data/table/derived_data_set.h"

#include <mutex>
#include <unordered_set>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {

// The mapping extension of a definition; nil when it carries none.
Ref<IQZColumnDefMappingExtension> MappingExtensionOf(TQZColumnDef* def) {
  Ref<IQZExtensions> list = def->GetExtensions();
  return FindExtensionAs<IQZColumnDefMappingExtension>(list.get());
}

Ref<IQZColumnInfoMappingTarget> MappingOf(TQZColumnDef* def) {
  Ref<IQZColumnDefMappingExtension> ext = MappingExtensionOf(def);
  return ext ? ext->get_Mapping() : nullptr;
}

// The index of source in infos; -1 when source is no info of infos.
int32_t InfoIndexIn(TQZProxyColumnInfos* infos, IQZColumnInfo* source) {
  if (!infos || !source) return -1;
  auto* info = dynamic_cast<TQZProxyColumnInfo*>(InterfaceToObject(source));
  if (!info || info->ProxyColumnInfos() != infos) return -1;
  return info->GetIndex();
}

TQZProxyColumnInfo* InfoNamed(TQZProxyColumnInfos* infos, const std::string& name) {
  if (!infos || name.empty()) return nullptr;
  for (int32_t i = 0, n = infos->GetCount(); i < n; ++i) {
    TQZProxyColumnInfo* info = infos->ProxyAt(i);
    if (info->Name() == name) return info;
  }
  return nullptr;
}

IQZColumnInfos* InfosIntf(TQZProxyColumnInfos* infos) {
  return static_cast<IQZProxyColumnInfos*>(infos);
}

std::string DisplayNameOf(TQZColumnInfo* item) {
  return static_cast<IQZColumnInfo*>(item)->get_DisplayName();
}

}  // namespace

bool DerivedTypesPass(TQZDataType def, TQZDataType info, bool strict) noexcept {
  if (def == info) return true;
  if (strict) return false;
  return (def == dtFloat && info == dtInteger) || (def == dtVariant && info != dtNone) ||
         (info == dtVariant && def != dtNone);
}

// ---------------------------------------------------------------------------------------
// TQZProxyColumnMapping

int32_t TQZProxyColumnMapping::TargetIndex(TQZProxyColumnInfos* infos, TQZColumnDefs* defs,
                                           int32_t infoIndex) {
  auto lookup = [infoIndex](const std::vector<int32_t>& targets) {
    return infoIndex >= 0 && infoIndex < static_cast<int32_t>(targets.size())
               ? targets[static_cast<size_t>(infoIndex)]
               : -1;
  };
  uint64_t generation = 0;
  {
    std::lock_guard lock(fLock);
    if (fBuilt) return lookup(fTargets);
    generation = fGeneration;
  }
  // Built outside the lock: reading the definitions' extensions may report a change, which
  // discards the table.
  std::vector<int32_t> targets(infos ? static_cast<size_t>(infos->GetCount()) : 0, -1);
  for (int32_t d = 0, n = defs ? defs->GetCount() : 0; d < n; ++d) {
    Ref<IQZColumnDefMappingExtension> ext = MappingExtensionOf(defs->ColumnDefAtIndex(d));
    Ref<IQZColumnInfo> source = ext ? ext->get_Source() : nullptr;
    const int32_t i = InfoIndexIn(infos, source.get());
    if (i >= 0 && i < static_cast<int32_t>(targets.size())) targets[static_cast<size_t>(i)] = d;
  }
  const int32_t result = lookup(targets);
  std::lock_guard lock(fLock);
  if (!fBuilt && generation == fGeneration) {
    fTargets = std::move(targets);
    fBuilt = true;
  }
  return result;
}

void TQZProxyColumnMapping::Discard() {
  std::lock_guard lock(fLock);
  ++fGeneration;
  fBuilt = false;
  fTargets.clear();
}

void TQZProxyColumnMapping::ReviveMappings(const TQZObject* sender, TQZProxyColumnInfos* infos,
                                           TQZColumnDefs* defs, TQZReviveOptions options,
                                           bool strict, bool& unrestored) {
  for (int32_t d = 0; d < defs->GetCount(); ++d) {
    TQZColumnDef* def = defs->ColumnDefAtIndex(d);
    Ref<IQZColumnInfoMappingTarget> mapping = MappingOf(def);
    if (!mapping) continue;
    const std::string sourceName = mapping->get_SourceName();
    if (sourceName.empty()) continue;
    TQZProxyColumnInfo* info = InfoNamed(infos, sourceName);
    if (info && DerivedTypesPass(def->DataType(), info->DataType(), strict)) {
      mapping->SetSource(info->ProxyIntf(), false);
      continue;
    }
    if (options.Contains(roCanRaiseError)) {
      if (info)
        CreateSenderErrorFmt(sender, SColumnTypeNotCompatible, {def->Name(), info->Name()})
            ->Raise();
      CreateSenderErrorFmt(sender, SSourceColumnNotFound, {sourceName, def->Name()})->Raise();
    }
    unrestored = true;
    if (options.Contains(roKillUnrestored)) mapping->SetSource(nullptr, false);
  }
}

void TQZProxyColumnMapping::CheckMappings(const TQZObject* sender, TQZProxyColumnInfos* infos,
                                          TQZColumnDefs* defs, bool checkTypes, bool strict) {
  std::unordered_set<int32_t> mapped;
  const int32_t defCount = defs ? defs->GetCount() : 0;
  for (int32_t d = 0; d < defCount; ++d) {
    TQZColumnDef* def = defs->ColumnDefAtIndex(d);
    Ref<IQZColumnDefMappingExtension> ext = MappingExtensionOf(def);
    Ref<IQZColumnInfo> source = ext ? ext->get_Source() : nullptr;
    if (source) {
      const int32_t i = InfoIndexIn(infos, source.get());
      if (i >= 0) mapped.insert(i);
      continue;
    }
    Ref<IQZColumnInfoMappingTarget> mapping = ext ? ext->get_Mapping() : nullptr;
    TQZProxyColumnInfo* info = mapping ? InfoNamed(infos, mapping->get_SourceName()) : nullptr;
    if (info && (!checkTypes || DerivedTypesPass(def->DataType(), info->DataType(), strict)))
      continue;
    QueueOrRaise(
        *CreateSenderErrorFmt(sender, SRequiredOutputColumnNotMapped, {DisplayNameOf(def)}), true);
  }
  const int32_t infoCount = infos ? infos->GetCount() : 0;
  for (int32_t i = 0; i < infoCount; ++i) {
    TQZProxyColumnInfo* info = infos->ProxyAt(i);
    if (!info->Required() || mapped.contains(i)) continue;
    QueueOrRaise(
        *CreateSenderErrorFmt(sender, SRequiredInputColumnNotMapped, {DisplayNameOf(info)}), true);
  }
}

TQZConfigurableObjectState TQZProxyColumnMapping::ConfigurableState(TQZProxyColumnInfos* infos,
                                                                    TQZColumnDefs* defs,
                                                                    bool syncThrough) {
  if (!defs || defs->GetCount() == 0) return syncThrough ? cosDeferred : cosNotConfigured;
  TQZConfigurableObjectState state = cosConfigured;
  for (int32_t d = 0, n = defs->GetCount(); d < n; ++d) {
    Ref<IQZColumnDefMappingExtension> ext = MappingExtensionOf(defs->ColumnDefAtIndex(d));
    if (ext && ext->get_Source()) continue;
    Ref<IQZColumnInfoMappingTarget> mapping = ext ? ext->get_Mapping() : nullptr;
    if (!mapping || mapping->get_SourceName().empty()) return cosNotConfigured;
    state = cosDeferred;
  }
  if (state != cosConfigured) return state;
  if (!infos || infos->GetCount() == 0) return cosDeferred;
  for (int32_t i = 0, n = infos->GetCount(); i < n; ++i) {
    if (infos->ProxyAt(i)->Required() && TargetIndex(infos, defs, i) < 0) return cosDeferred;
  }
  return cosConfigured;
}

void VerifyDerivedTable(TQZCustomDataSource* source, IUnknown* context, IUnknown* owner,
                        bool deep) {
  if (IsQueueExceptionBlockOpen()) {
    VerifyDataSource(source, context, owner, deep);
    return;
  }
  RunQueued(qeaRaise, [&] { VerifyDataSource(source, context, owner, deep); });
}

// ---------------------------------------------------------------------------------------
// TQZDataSet

TQZDataSet::TQZDataSet(TQZIntfComponent* owner) : TQZImplements(owner) {
  fProxyColumnInfos = New<TQZProxyColumnInfos>(this);
  fBorn = New<TQZProxyColumnsBornConnectionPoint>();
}

void TQZDataSet::DoDispose() {
  TQZImplements::DoDispose();
  if (fBorn) {
    fBorn->Free();
    fBorn = nullptr;
  }
  if (fProxyColumnInfos) {
    fProxyColumnInfos->Free();
    fProxyColumnInfos = nullptr;
  }
  fMapping.Discard();
}

TQZColumnDefs* TQZDataSet::CreateColumnDefs() { return New<TQZOutputColumnDefs>(this); }

Ref<IQZProxyColumnInfos> TQZDataSet::get_ProxyColumnInfos() {
  return fProxyColumnInfos
             ? Ref<IQZProxyColumnInfos>(static_cast<IQZProxyColumnInfos*>(fProxyColumnInfos))
             : nullptr;
}

Ref<IQZProxyColumnsBornConnectionPoint> TQZDataSet::get_OnProxyColumnsBorn() {
  return fBorn ? Ref<IQZProxyColumnsBornConnectionPoint>(
                     static_cast<IQZProxyColumnsBornConnectionPoint*>(fBorn))
               : nullptr;
}

void TQZDataSet::SetSyncThroughColumns(bool value) {
  if (value == fSyncThroughColumns) return;
  Ref<IQZUpdateCookie> cookie;
  BeginUpdate(cookie);
  try {
    fSyncThroughColumns = value;
    if (value) SynchronizeSource(true, true);
  } catch (...) {
    EndUpdate(cookie, true);
    throw;
  }
  EndUpdate(cookie, true);
}

void TQZDataSet::FireProxyColumnsBorn(IQZProxyColumnInfosBuilder* builder,
                                      TQZGenerateProxyMode mode, bool& changed) {
  if (fBorn && fBorn->HasSink()) fBorn->Fire(builder, mode, changed);
}

void TQZDataSet::GenerateProxyColumnInfos(TQZGenerateProxyMode mode, bool& changed) {
  qz::GenerateProxyColumnInfos(
      fProxyColumnInfos,
      [this](IQZProxyColumnInfosBuilder* builder, TQZGenerateProxyMode m, bool& c) {
        FireProxyColumnsBorn(builder, m, c);
      },
      mode, changed);
  fMapping.Discard();
}

void TQZDataSet::SyncColumnDefs(TQZReviveOptions options, bool assignUsage, bool& unrestored) {
  fMapping.Discard();
  TQZColumnDefs* defs = ColumnDefs();
  if (!fSyncThroughColumns)
    TQZProxyColumnMapping::ReviveMappings(this, fProxyColumnInfos, defs, options, fStrictDataTypes,
                                          unrestored);
  SynchronizeColumnDefsEx(defs, InfosIntf(fProxyColumnInfos), assignUsage, fSyncThroughColumns,
                          fStrictDataTypes);
  fMapping.Discard();
}

void TQZDataSet::SynchronizeSource(bool assignUsage, bool syncAll) {
  fMapping.Discard();
  SynchronizeColumnDefsEx(ColumnDefs(), InfosIntf(fProxyColumnInfos), assignUsage, syncAll, false);
  fMapping.Discard();
}

void TQZDataSet::Verify(IUnknown* context, IUnknown* owner, bool deep) {
  VerifyDerivedTable(this, context, owner, deep);
}

void TQZDataSet::VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) {
  (void)context, (void)owner, (void)deep;
  TQZProxyColumnMapping::CheckMappings(this, fProxyColumnInfos, ColumnDefs(), IsNativeSource(),
                                       fStrictDataTypes);
}

Ref<IQZColumnDef> TQZDataSet::FindProxyTarget(int32_t infoIndex) {
  const int32_t d = FindProxyTargetIndex(infoIndex);
  return d >= 0 ? ColumnDefs()->ColumnDefAt(d) : nullptr;
}

int32_t TQZDataSet::FindProxyTargetIndex(int32_t infoIndex) {
  if (IsDisposed()) return -1;
  return fMapping.TargetIndex(fProxyColumnInfos, ColumnDefs(), infoIndex);
}

TQZConfigurableObjectState TQZDataSet::GetConfigurableStateInternal() {
  return fMapping.ConfigurableState(fProxyColumnInfos, ColumnDefs(), fSyncThroughColumns);
}

void TQZDataSet::InternalClose() {
  fMapping.Discard();
  TQZCustomDataSet::InternalClose();
}

void TQZDataSet::Changed() {
  TQZCustomDataSet::Changed();
  fMapping.Discard();
}

QZ_PUBLISHED_PROPERTIES(TQZDataSet, Prop<&TQZDataSet::GetSyncThroughColumns,
                                         &TQZDataSet::StoreSyncThroughColumns>("SyncThroughColumns")
                                        .Default(true)
                                        .Caption("Автоматическая синхронизации сквозных полей"))

void RegisterDerivedDataSets() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDataSets();
    RegisterPublishedClass<TQZDataSet>();
  });
}

}  // namespace qz
