#include "data/table/derived_data_set.h"

#include <mutex>
#include <unordered_set>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/threads/execution_context.h"
#include "data/extensions/extensions.h"
#include "data/table/column_readers.h"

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

// set_SyncThroughColumns of a derived table: nothing when unchanged; otherwise, inside an
// update bracket of the table, stores value and on true synchronises in full.
template <class Table>
void SetSyncThroughColumnsOf(Table& table, bool& setting, bool value) {
  if (value == setting) return;
  Ref<IQZUpdateCookie> cookie;
  table.BeginUpdate(cookie);
  try {
    setting = value;
    if (value) table.SynchronizeSource(true, true);
  } catch (...) {
    table.EndUpdate(cookie, true);
    throw;
  }
  table.EndUpdate(cookie, true);
}

constexpr const char* kSyncThroughColumnsCaption = "Автоматическая синхронизации сквозных полей";

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZProxyColumnMapping

int32_t TQZProxyColumnMapping::TargetIndex(TQZProxyColumnInfos* infos, TQZColumnDefs* defs,
                                           int32_t infoIndex) {
  return fTargets.Lookup(infoIndex, [infos, defs] {
    std::vector<int32_t> targets(infos ? static_cast<size_t>(infos->GetCount()) : 0, -1);
    for (int32_t d = 0, n = defs ? defs->GetCount() : 0; d < n; ++d) {
      Ref<IQZColumnDefMappingExtension> ext = MappingExtensionOf(defs->ColumnDefAtIndex(d));
      Ref<IQZColumnInfo> source = ext ? ext->get_Source() : nullptr;
      const int32_t i = InfoIndexIn(infos, source.get());
      if (i >= 0 && i < static_cast<int32_t>(targets.size())) targets[static_cast<size_t>(i)] = d;
    }
    return targets;
  });
}

void TQZProxyColumnMapping::Discard() { fTargets.Discard(); }

void TQZProxyColumnMapping::SyncColumnDefs(TQZDataSource* table, TQZProxyColumnInfos* infos,
                                           TQZColumnDefs* defs, TQZReviveOptions options,
                                           bool assignUsage, bool syncThrough, bool strict,
                                           bool& unrestored) {
  Discard();
  if (!syncThrough) ReviveMappings(table, infos, defs, options, strict, unrestored);
  table->SynchronizeColumnDefsEx(defs, InfosIntf(infos), assignUsage, syncThrough, strict);
  Discard();
}

void TQZProxyColumnMapping::SynchronizeSource(TQZDataSource* table, TQZProxyColumnInfos* infos,
                                              TQZColumnDefs* defs, bool assignUsage, bool syncAll) {
  Discard();
  table->SynchronizeColumnDefsEx(defs, InfosIntf(infos), assignUsage, syncAll, false);
  Discard();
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
      mapping->SetSource(info->ProxyIntf(), ecqmIgnore);
      continue;
    }
    if (options.Contains(roCanRaiseError)) {
      if (info)
        CreateSenderErrorFmt(sender, SColumnTypeNotCompatible, {def->Name(), info->Name()})
            ->Raise();
      CreateSenderErrorFmt(sender, SSourceColumnNotFound, {sourceName, def->Name()})->Raise();
    }
    unrestored = true;
    if (options.Contains(roKillUnrestored)) mapping->SetSource(nullptr, ecqmIgnore);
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

TQZDataSet::TQZDataSet(TQZIntfComponent* owner) : TQZDataSet(nullptr, owner) {}

TQZDataSet::TQZDataSet(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner) {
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
  SetSyncThroughColumnsOf(*this, fSyncThroughColumns, value);
}

void TQZDataSet::InvalidateProxyColumnInfos(bool notify) {
  if (IsDisposed()) return;
  const bool announced = InvalidAnnounced() && State() < dssActive;
  if (fProxyColumnInfos) fProxyColumnInfos->Clear();
  fMapping.Discard();
  if (!notify || announced) return;
  // Marked first: what the announcement sets off may make the description again.
  fInvalidAnnounced.store(true, std::memory_order_release);
  TQZCustomDataSet::Changed();
  fMapping.Discard();
}

void TQZDataSet::FireProxyColumnsBorn(IQZProxyColumnInfosBuilder* builder,
                                      TQZGenerateProxyMode mode, bool& changed) {
  if (fBorn && fBorn->HasSink()) fBorn->Fire(builder, mode, changed);
}

void TQZDataSet::GenerateProxyColumnInfos(TQZGenerateProxyMode mode, bool& changed) {
  fInvalidAnnounced.store(false, std::memory_order_release);
  qz::GenerateProxyColumnInfos(
      fProxyColumnInfos,
      [this](IQZProxyColumnInfosBuilder* builder, TQZGenerateProxyMode m, bool& c) {
        FireProxyColumnsBorn(builder, m, c);
      },
      mode, changed);
  fMapping.Discard();
}

void TQZDataSet::SyncColumnDefs(TQZReviveOptions options, bool assignUsage, bool& unrestored) {
  fInvalidAnnounced.store(false, std::memory_order_release);
  fMapping.SyncColumnDefs(this, fProxyColumnInfos, ColumnDefs(), options, assignUsage,
                          fSyncThroughColumns, fStrictDataTypes, unrestored);
}

void TQZDataSet::SynchronizeSource(bool assignUsage, bool syncAll) {
  fInvalidAnnounced.store(false, std::memory_order_release);
  fMapping.SynchronizeSource(this, fProxyColumnInfos, ColumnDefs(), assignUsage, syncAll);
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
  fInvalidAnnounced.store(false, std::memory_order_release);
  fMapping.Discard();
  TQZCustomDataSet::InternalClose();
}

void TQZDataSet::Changed() {
  fInvalidAnnounced.store(false, std::memory_order_release);
  TQZCustomDataSet::Changed();
  fMapping.Discard();
}

QZ_PUBLISHED_PROPERTIES(TQZDataSet, Prop<&TQZDataSet::GetSyncThroughColumns,
                                         &TQZDataSet::StoreSyncThroughColumns>("SyncThroughColumns")
                                        .Default(true)
                                        .Caption(kSyncThroughColumnsCaption))

// ---------------------------------------------------------------------------------------
// TQZDerivedColumnDefs, TQZDerivedColumnDef

TQZDerivedColumnDefs::TQZDerivedColumnDefs(TQZObject* owner, TQZItemClass itemClass) noexcept
    : TQZOutputColumnDefs(owner, itemClass),
      fDerivedDataSource(dynamic_cast<TQZDerivedDataSource*>(owner)) {}

bool TQZDerivedColumnDef::StoreItem() const {
  auto* defs = dynamic_cast<TQZDerivedColumnDefs*>(OutputColumnDefs());
  TQZDerivedDataSource* table = defs ? defs->DerivedDataSource() : nullptr;
  if (table && !table->GetSyncThroughColumns()) return true;
  return TQZOutputColumnDef::StoreItem();
}

// ---------------------------------------------------------------------------------------
// TQZDerivedDataSource

TQZDerivedDataSource::TQZDerivedDataSource(TQZIntfComponent* owner)
    : TQZDerivedDataSource(nullptr, owner) {}

TQZDerivedDataSource::TQZDerivedDataSource(IUnknown* controller, TQZIntfComponent* owner)
    : TQZForward(controller, owner) {
  TQZDataSourceAcceptorHandlers handlers;
  handlers.OnChange = MakeNotifyMethod<&TQZDerivedDataSource::InputChanged>(this);
  fAcceptor = std::make_unique<TQZDataSourceAcceptor>(handlers);
  fProxyColumnInfos = New<TQZDeriveProxyColumnInfos>(this);
  fDataEvents = New<TQZDerivedDataSourceDataEventsConnectionPoint>();
  fBorn = New<TQZDeriveProxyColumnsBornConnectionPoint>();
  fDerive = New<TQZDeriveProxyColumnDeriveConnectionPoint>();
  IUnknown* self = GetUnknownEntry();
  fBeforeBuild = New<TQZNotifyDelegateConnectionPoint>(self);
  fAfterBuild = New<TQZNotifyDelegateConnectionPoint>(self);
}

void TQZDerivedDataSource::DoDispose() {
  fAcceptor.reset();
  TQZImplements::DoDispose();
  auto release = [](auto*& p) {
    if (p) p->Free();
    p = nullptr;
  };
  release(fDataEvents);
  release(fBorn);
  release(fDerive);
  release(fBeforeBuild);
  release(fAfterBuild);
  release(fProxyColumnInfos);
  ClearColumnArrays();
  fRowIndexes = nullptr;
  fRowIndexList = nullptr;
  fMapping.Discard();
}

TQZColumnDefs* TQZDerivedDataSource::CreateColumnDefs() { return New<TQZDerivedColumnDefs>(this); }

bool TQZDerivedDataSource::SetInputDataSource(IQZDataSource* source) {
  ClearInvalidAnnounced();
  return fAcceptor && fAcceptor->SetDataSource(source);
}

IQZDataSource* TQZDerivedDataSource::InputDataSource() const noexcept {
  return fAcceptor ? fAcceptor->Source() : nullptr;
}

Ref<IQZProxyColumnInfos> TQZDerivedDataSource::get_ProxyColumnInfos() {
  return fProxyColumnInfos
             ? Ref<IQZProxyColumnInfos>(static_cast<IQZDeriveProxyColumnInfos*>(fProxyColumnInfos))
             : nullptr;
}

Ref<IQZDeriveProxyColumnInfos> TQZDerivedDataSource::GetDeriveProxyColumnInfos() {
  return fProxyColumnInfos ? Ref<IQZDeriveProxyColumnInfos>(
                                 static_cast<IQZDeriveProxyColumnInfos*>(fProxyColumnInfos))
                           : nullptr;
}

Ref<IQZDataSource> TQZDerivedDataSource::get_InputDataSource() {
  return TQZDataSourceAcceptor::GetDataSource(fAcceptor.get());
}

Ref<IQZDerivedDataSourceDataEventsConnectionPoint> TQZDerivedDataSource::get_DataEvents() {
  return fDataEvents ? Ref<IQZDerivedDataSourceDataEventsConnectionPoint>(
                           static_cast<IQZDerivedDataSourceDataEventsConnectionPoint*>(fDataEvents))
                     : nullptr;
}

Ref<IQZDeriveProxyColumnsBornConnectionPoint> TQZDerivedDataSource::GetOnDeriveProxyColumnsBorn() {
  return fBorn ? Ref<IQZDeriveProxyColumnsBornConnectionPoint>(
                     static_cast<IQZDeriveProxyColumnsBornConnectionPoint*>(fBorn))
               : nullptr;
}

Ref<IQZDeriveProxyColumnDeriveConnectionPoint> TQZDerivedDataSource::get_OnProxyColumnDerive() {
  return fDerive ? Ref<IQZDeriveProxyColumnDeriveConnectionPoint>(
                       static_cast<IQZDeriveProxyColumnDeriveConnectionPoint*>(fDerive))
                 : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDerivedDataSource::get_OnBeforeBuildColumnInfos() {
  return fBeforeBuild ? Ref<IQZNotifyDelegateConnectionPoint>(
                            static_cast<IQZNotifyDelegateConnectionPoint*>(fBeforeBuild))
                      : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDerivedDataSource::get_OnAfterBuildColumnInfos() {
  return fAfterBuild ? Ref<IQZNotifyDelegateConnectionPoint>(
                           static_cast<IQZNotifyDelegateConnectionPoint*>(fAfterBuild))
                     : nullptr;
}

void TQZDerivedDataSource::SetSyncThroughColumns(bool value) {
  SetSyncThroughColumnsOf(*this, fSyncThroughColumns, value);
}

void TQZDerivedDataSource::SetGenerateThroughColumns(bool value) {
  if (value == fGenerateThroughColumns) return;
  fGenerateThroughColumns = value;
  InvalidateColumnSet();
}

void TQZDerivedDataSource::InvalidateColumnSet() {
  if (fProxyColumnInfos) fProxyColumnInfos->Clear();
  // The node releases the readers of an open view while their tokens are still known.
  FinalizeColumnReaders();
  ClearColumnArrays();
  fMapping.Discard();
}

bool TQZDerivedDataSource::InvalidAlreadyAnnounced() const noexcept {
  return InvalidAnnounced() && State() < dssActive;
}

void TQZDerivedDataSource::InvalidateProxyColumnInfos(bool notify) {
  if (IsDisposed()) return;
  const bool announced = InvalidAlreadyAnnounced();
  InvalidateColumnSet();
  if (notify && !announced) {
    // Marked first: what the announcement sets off may make the view again.
    fInvalidAnnounced.store(true, std::memory_order_release);
    NotifyChanged();
  }
  if (!IsDisposed() && State() <= dssPartlyConfigured) UpdateConfigState(notify);
}

void TQZDerivedDataSource::InputChanged() {
  if (!InvalidAlreadyAnnounced()) NotifyChanged();
}

void TQZDerivedDataSource::ClearColumnArrays() {
  fSourceIndexes.clear();
  fTokens.clear();
}

Ref<IQZColumnInfos> TQZDerivedDataSource::GetInputInfos() {
  IQZDataSource* input = InputDataSource();
  return input ? input->get_ColumnDefs() : nullptr;
}

void TQZDerivedDataSource::FireBorn(IQZDeriveProxyColumnInfosBuilder* builder,
                                    TQZGenerateProxyMode mode, bool& changed) {
  if (fBorn && fBorn->HasSink()) fBorn->Fire(builder, mode, changed);
}

void TQZDerivedDataSource::FireDerive(IQZDeriveProxyColumnInfoBuilder* builder) {
  if (fDerive && fDerive->HasSink()) fDerive->Fire(builder);
}

void TQZDerivedDataSource::GenerateProxyColumnInfos(TQZGenerateProxyMode mode, bool& changed) {
  ClearInvalidAnnounced();
  GenerateDeriveProxyColumnInfos(fProxyColumnInfos, *this, mode, changed);
  fMapping.Discard();
}

void TQZDerivedDataSource::SyncColumnDefs(TQZReviveOptions options, bool assignUsage,
                                          bool& unrestored) {
  ClearInvalidAnnounced();
  fMapping.SyncColumnDefs(this, fProxyColumnInfos, ColumnDefs(), options, assignUsage,
                          fSyncThroughColumns, false, unrestored);
  RecreateDroppedReaders();
}

void TQZDerivedDataSource::SynchronizeSource(bool assignUsage, bool syncAll) {
  ClearInvalidAnnounced();
  fMapping.SynchronizeSource(this, fProxyColumnInfos, ColumnDefs(), assignUsage, syncAll);
  RecreateDroppedReaders();
}

void TQZDerivedDataSource::RecreateDroppedReaders() {
  if (!fReadersDropped) return;
  fReadersDropped = false;
  if (State() == dssActive) CreateColumnReaders();
}

void TQZDerivedDataSource::SetRowIndexes(IArray<int64_t>* rows) {
  if (State() != dssOpening && !InRowCount())
    CreateSenderError(this, SDataSetNotEdited.Text())->Raise();
  // The caller's list, not its copy, tells whether the map changes.
  if (SameInstance(rows, fRowIndexList.get())) return;
  Ref<TQZBaseIntCachedArray> map;
  if (rows) {
    if (auto* own = dynamic_cast<TQZBaseIntCachedArray*>(InterfaceToObject(rows))) {
      map = Ref<TQZBaseIntCachedArray>(own);
    } else {
      map = Make<TQZBaseIntCachedArray>();
      const int64_t n = rows->get_Count();
      map->EnsureCapacity(n);
      for (int64_t i = 0; i < n; ++i) map->Add(rows->get_Items(i));
    }
  }
  fRowIndexList = Ref<IArray<int64_t>>(rows);
  fRowIndexes = std::move(map);
  if (State() == dssActive) {
    FinalizeColumnReaders();
    CreateColumnReaders();
  }
}

void TQZDerivedDataSource::Verify(IUnknown* context, IUnknown* owner, bool deep) {
  VerifyDerivedTable(this, context, owner, deep);
}

void TQZDerivedDataSource::VerifyInternal(IUnknown* context, IUnknown* owner, bool deep) {
  (void)context, (void)owner, (void)deep;
  TQZProxyColumnMapping::CheckMappings(this, fProxyColumnInfos, ColumnDefs(), false, false);
}

Ref<IQZColumnDef> TQZDerivedDataSource::FindProxyTarget(int32_t infoIndex) {
  const int32_t d = FindProxyTargetIndex(infoIndex);
  return d >= 0 ? ColumnDefs()->ColumnDefAt(d) : nullptr;
}

int32_t TQZDerivedDataSource::FindProxyTargetIndex(int32_t infoIndex) {
  if (IsDisposed()) return -1;
  return fMapping.TargetIndex(fProxyColumnInfos, ColumnDefs(), infoIndex);
}

void TQZDerivedDataSource::BeforeBuildColumns() {
  ClearInvalidAnnounced();
  // Columns built again on an open view: its readers go first, each released by the node with
  // the token it was made for; the view's synchronisation makes them again over the new layout.
  if (!fColumnReaders.empty()) {
    FinalizeColumnReaders();
    fReadersDropped = true;
  }
  TQZColumnDefs* defs = ColumnDefs();
  BuildProxyOutputMap(
      fProxyColumnInfos ? fProxyColumnInfos->GetCount() : 0,
      defs ? static_cast<size_t>(defs->GetCount()) : 0,
      [this](int32_t i) { return fProxyColumnInfos->DeriveAt(i); },
      [this](int32_t i) { return FindProxyTargetIndex(i); }, fSourceIndexes, fTokens);
}

Ref<IQZValuesReader> TQZDerivedDataSource::CreateColumnReader(int32_t column,
                                                              TQZDataType dataType) {
  const auto c = static_cast<size_t>(column);
  Ref<IQZValuesReader> reader;
  const int32_t source = c < fSourceIndexes.size() ? fSourceIndexes[c] : -1;
  if (source >= 0) {
    IQZDataSource* input = InputDataSource();
    if (!input) CreateSenderError(this, SDataSetNotOpened.Text())->Raise();
    GetTypedColumnReader(input, source, dataType, fRowIndexes.get(), reader);
    return reader;
  }
  fDataEvents->GetColumnReader(reader, c < fTokens.size() ? fTokens[c] : -1, dataType);
  return reader;
}

void TQZDerivedDataSource::FinalizeColumnReader(int32_t column, IQZValuesReader* reader) {
  const auto c = static_cast<size_t>(column);
  if (c >= fTokens.size() || fTokens[c] < 0 || !reader) return;
  if (fDataEvents && fDataEvents->HasSink()) fDataEvents->FinalizeColumnReader(fTokens[c], reader);
}

TQZColumnClass TQZDerivedDataSource::GetColumnClass(int32_t column) {
  const auto c = static_cast<size_t>(column);
  if (c >= fTokens.size() || fTokens[c] < 0) return {};
  return TQZDataColumns::DataColumnClassFor(ColumnDefs()->ColumnDefAtIndex(column)->DataType());
}

void TQZDerivedDataSource::GetRowCount(int64_t& rowCount) {
  if (fGenerateThroughColumns && fRowIndexes) {
    rowCount = fRowIndexes->Count();
    return;
  }
  if (rowCount != -2) {
    IQZDataSource* input = InputDataSource();
    if (input && input->get_Active()) rowCount = input->get_RowCount();
  }
  if (fDataEvents && fDataEvents->HasSink()) fDataEvents->AdjustRowCount(rowCount);
}

void TQZDerivedDataSource::CountRows(int64_t& rowCount) {
  std::lock_guard lock(fRowCountLock);
  fInRowCount.store(true, std::memory_order_release);
  try {
    GetRowCount(rowCount);
  } catch (...) {
    fInRowCount.store(false, std::memory_order_release);
    throw;
  }
  fInRowCount.store(false, std::memory_order_release);
}

void TQZDerivedDataSource::GetKnownRowCountInternal(int64_t& rowCount) {
  if (fDataEvents && fDataEvents->HasSink()) fDataEvents->GetActivationRequiredRowCount(rowCount);
}

TQZConfigurableObjectState TQZDerivedDataSource::GetConfigurableStateInternal() {
  return fMapping.ConfigurableState(fProxyColumnInfos, ColumnDefs(), fSyncThroughColumns);
}

void TQZDerivedDataSource::InternalClose() {
  ClearInvalidAnnounced();
  TQZDataSource::InternalClose();
  ClearColumnArrays();
  fMapping.Discard();
  fRowIndexes = nullptr;
  fRowIndexList = nullptr;
  fReadersDropped = false;
}

void TQZDerivedDataSource::Changed() {
  ClearInvalidAnnounced();
  NotifyChanged();
}

void TQZDerivedDataSource::NotifyChanged() {
  TQZDataSource::Changed();
  fMapping.Discard();
}

QZ_PUBLISHED_PROPERTIES(TQZDerivedDataSource,
                        Prop<&TQZDerivedDataSource::GetSyncThroughColumns,
                             &TQZDerivedDataSource::StoreSyncThroughColumns>("SyncThroughColumns")
                            .Default(true)
                            .Caption(kSyncThroughColumnsCaption))

void RegisterDerivedDataSets() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDataSets();
    RegisterPublishedClass<TQZDataSet>();
    RegisterPublishedClass<TQZDerivedDataSource>();
  });
}

}  // namespace qz
