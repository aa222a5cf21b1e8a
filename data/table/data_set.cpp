/*
 * Keeps a table's column definitions, its columns and its row-writing state in step. The
 * definitions are made on first use and a change to them is reported through the table. Opening
 * builds the columns from them, and synchronising with a source rebuilds the columns as well. For
 * writing, PrepareOpen enters dssEdit and opens an update nesting, Append and Post pass finished
 * rows to the subclass's storage steps, and FinishOpen or AbortOpen closes the nesting. The typed
 * setters share one path, which either stores a value directly or sends it through the data
 * column, and that column calls back into a setter.
 */
#include "data/table/data_set.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "config/persist_helpers.h"
#include "config/scheme_service.h"
#include "core/values/value_convert.h"
#include "data/table/item_infos.h"
#include "data/table/stat_controller.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDataSource

TQZColumnDefs* TQZDataSource::ColumnDefs() {
  if (TQZColumnDefs* d = fColumnDefs.load(std::memory_order_acquire)) return d;
  if (IsDisposed()) return nullptr;
  TQZColumnDefs* created = CreateColumnDefs();
  // The handler is attached before the object is published, so a thread that picks up the pointer
  // never sees definitions whose changes go unreported.
  created->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { Changed(); };
  PublishOnce(fColumnDefs, created, [](TQZColumnDefs* x) { x->Free(); });
  // The field is read again instead of returning created: when two threads get this far, the other
  // one's object may be the published one.
  return fColumnDefs.load(std::memory_order_acquire);
}

TQZColumnDefs* TQZDataSource::CreateColumnDefs() { return New<TQZColumnDefs>(this); }

Ref<IQZColumnInfos> TQZDataSource::GetColumnDefs() {
  TQZColumnDefs* d = ColumnDefs();
  return d ? Ref<IQZColumnInfos>(static_cast<IQZColumnDefs*>(d)) : nullptr;
}

TQZConfigurableObjectState TQZDataSource::GetConfigurableStateInternal() {
  TQZColumnDefs* defs = fColumnDefs.load(std::memory_order_acquire);
  return defs && defs->GetCount() > 0 ? cosConfigured : cosNotConfigured;
}

void TQZDataSource::DataChanged() {
  if (MarkChangePending()) NotifyDataChange();
}

// GetColumns is called for its effect, its result being ignored: the collection has to exist
// before BuildColumns fills it.
void TQZDataSource::PrepareOpen() {
  GetColumns();
  BuildColumns();
}

void TQZDataSource::DoDispose() {
  try {
    Close(false);
  } catch (...) {
    // Disposal goes on: the columns and definitions are released below regardless.
  }
  // Taking the pointer out of the field first means that a later load finds nil, not a freed
  // object.
  if (TQZColumnDefs* d = fColumnDefs.exchange(nullptr)) {
    // The handler captures this table, so it is detached before Free; otherwise a change made
    // while the definitions go away could call Changed on a table being disposed.
    d->OnUpdate = nullptr;
    d->Free();
  }
  TQZCustomDataSource::DoDispose();
}

void TQZDataSource::LoadColumnDefs(IQZConfigReaderElement* parent) {
  LoadObject(parent, static_cast<IQZConfigPersist*>(ColumnDefs()), "ColumnDefs");
}

void TQZDataSource::SaveColumnDefs(IQZConfigWriterElement* parent) {
  Ref<IQZConfigSchemeType> type = ColumnDefsSchemeType();
  Ref<IQZConfigWriterElement> child = parent->get_Elements()->Add("ColumnDefs", type.get());
  static_cast<IQZConfigPersist*>(ColumnDefs())->Save(child.get());
}

void TQZDataSource::LoadStatistics(IQZConfigReaderElement* parent) {
  Ref<IQZStatistics> statistics = get_Statistics();
  if (!statistics || !GetStatisticsOptions().Contains(scoStorable)) return;
  if (TryLoadObject(parent, static_cast<IUnknown*>(statistics.get()), "Statistics")) return;
  if (TQZContainedDataStatistics* contained = ContainedStatistics())
    contained->NoStoredStatistics();
}

void TQZDataSource::SaveStatistics(IQZConfigWriterElement* parent) {
  if (!StatisticsController() || !GetStatisticsOptions().Contains(scoStorable)) return;
  // Uses the contained statistics and not get_Statistics, which may create them: saving must not
  // bring statistics into being.
  TQZContainedDataStatistics* contained = ContainedStatistics();
  IUnknown* statistics = contained ? static_cast<IUnknown*>(contained->StatisticsIntf()) : nullptr;
  if (!statistics) return;
  if (!TrySaveObjectEx(parent, statistics, "Statistics"))
    TrySaveObject(parent, statistics, "Statistics");
}

namespace {

// The statistics are stored with their own scheme type, which only the statistics know.
Ref<IQZConfigSchemeType> StatisticsElementType() { return TQZAnyConfigSchemeType::SchemeType(); }

}  // namespace

// The element names repeat the literals in the load and save methods above, so a name has to be
// changed in both places.
QZ_PUBLISHED_PROPERTIES(
    TQZDataSource,
    ChildElement<&TQZDataSource::LoadColumnDefs, &TQZDataSource::SaveColumnDefs>(
        "ColumnDefs", &TQZColumnInfos::PublishedSchemeType)
        .Caption("Описания столбцов"),
    ChildElement<&TQZDataSource::LoadStatistics, &TQZDataSource::SaveStatistics>(
        "Statistics", &StatisticsElementType, false, true)
        .Caption("Статистика"))

void RegisterDataSets() {
  static std::once_flag once;
  // Repeated or concurrent calls register the class once. If the registration throws, the flag
  // stays unset and the next call tries again.
  std::call_once(once, [] { RegisterPublishedClass<TQZDataSource>(); });
}

// ---------------------------------------------------------------------------------------
// Column-definition synchronisation

namespace {

Ref<IQZColumnInfoMappingTarget> MappingOf(TQZColumnDef* def) {
  Ref<IQZExtensions> list = def->GetExtensions();
  Ref<IUnknown> e;
  // Raises the lookup error when the definition has no mapping extension.
  list->GetExtension(IQZColumnDefMappingExtension::IID, e);
  Ref<IQZColumnDefMappingExtension> ext = e.As<IQZColumnDefMappingExtension>();
  return ext ? ext->get_Mapping() : nullptr;
}

}  // namespace

void TQZDataSource::SynchronizeColumnDefs(TQZColumnDefs* defs, IQZColumnInfos* sourceInfos,
                                          bool copyUsage, TQZSyncColumnDefsFlags flags,
                                          bool strictTypes, const TQZSyncColumnEvent& onSync,
                                          const TQZKeepColumnDefEvent& keepDef) {
  defs->BeginUpdate();
  try {
    // The references in this list keep the source infos alive during the synchronisation, even if
    // a callback changes the source collection.
    std::vector<Ref<IQZColumnInfo>> sources;
    if (sourceInfos) {
      const int32_t sourceCount = sourceInfos->get_Count();
      sources.reserve(static_cast<size_t>(sourceCount));
      for (int32_t i = 0; i < sourceCount; ++i) sources.push_back(sourceInfos->ColumnInfoAt(i));
    }
    TQZSyncItemEvent<TQZColumnDef, IQZColumnInfo> onItem;
    if (onSync) {
      onItem = [&onSync](int32_t kind, IQZColumnInfo* source, TQZColumnDef* def) {
        onSync(kind, source, def ? static_cast<IQZColumnDef*>(def) : nullptr);
      };
    }
    TQZKeepItemEvent<TQZColumnDef> keep;
    if (keepDef)
      keep = [&keepDef](TQZColumnDef* def) { return keepDef(static_cast<IQZColumnDef*>(def)); };
    // No source collection is passed on as nil, not as an empty list, which keeps it distinct from
    // a source that has no columns.
    SyncMappedItems<TQZColumnDef, IQZColumnInfo>(defs, sourceInfos ? &sources : nullptr, copyUsage,
                                                 flags, strictTypes, &MappingOf, onItem, keep);

    // The rebuild happens inside the update bracket, so the columns already match the definitions
    // when the bracket closes.
    GetColumns();
    BuildColumns();
  } catch (...) {
    // The bracket is closed on failure too; otherwise the definitions would stay in their updating
    // state.
    defs->EndUpdate();
    throw;
  }
  defs->EndUpdate();
  if (State() < dssActive) UpdateConfigState(true);
}

void TQZDataSource::SynchronizeColumnDefsMasked(TQZColumnDefs* defs, IQZColumnInfos* sourceInfos,
                                                bool copyUsage, TQZSyncColumnDefsFlags flags,
                                                bool strictTypes, const TQZSyncColumnEvent& onSync,
                                                const TQZKeepColumnDefEvent& keepDef) {
  TQZSyncColumnEvent masked;
  if (onSync) {
    // Only the event is filtered, the work itself follows flags unchanged. With scfAddMissing
    // alone, an sckAdded event passes and an sckUpdated one is dropped. Capturing onSync by
    // reference relies on the synchronisation finishing before this method returns.
    masked = [&onSync, flags](int32_t kind, IQZColumnInfo* source, IQZColumnDef* def) {
      if (SyncItemKindAllowed(kind, flags)) onSync(kind, source, def);
    };
  }
  SynchronizeColumnDefs(defs, sourceInfos, copyUsage, flags, strictTypes, masked, keepDef);
}

void TQZDataSource::SynchronizeColumnDefsEx(TQZColumnDefs* defs, IQZColumnInfos* sourceInfos,
                                            bool copyUsage, bool full, bool strictTypes,
                                            const TQZSyncColumnEvent& onSync,
                                            const TQZKeepColumnDefEvent& keepDef) {
  SynchronizeColumnDefsMasked(defs, sourceInfos, copyUsage,
                              full ? scfAll : TQZSyncColumnDefsFlags{}, strictTypes, onSync,
                              keepDef);
}

// ---------------------------------------------------------------------------------------
// TQZCustomDataSet

TQZColumns* TQZCustomDataSet::CreateColumns() {
  return New<TQZDataColumns>(static_cast<IQZCustomDataSet*>(this));
}

Ref<IQZDataColumns> TQZCustomDataSet::GetDataColumns() {
  TQZDataColumns* c = DataColumns();
  return c ? Ref<IQZDataColumns>(static_cast<IQZDataColumns*>(c)) : nullptr;
}

void TQZCustomDataSet::PrepareOpen() {
  TQZDataSource::PrepareOpen();
  SetState(dssEdit);
  SetEditing(false);
  NotifyStateChange();
  BeginUpdateNesting();
  // Set last, once the nesting is open: AbortOpen reads it to decide whether there is a nesting to
  // end, so a failure earlier in this method leaves nothing to undo there.
  fWriting = true;
}

void TQZCustomDataSet::FinishOpen() {
  // Posting comes first because Post needs dssEdit, and while fWriting is still set the row raises
  // no notice of its own. If Post throws, fWriting stays set and AbortOpen can still end the
  // nesting.
  if (fEditing) Post();
  const bool pending = EndUpdateNesting();
  fWriting = false;
  if (pending) DataChanged();
}

void TQZCustomDataSet::AbortOpen() {
  SetEditing(false);
  if (fWriting) {
    fWriting = false;
    // The result, which tells of a pending change, is dropped on purpose: an aborted open reports
    // no data change.
    EndUpdateNesting();
  }
}

void TQZCustomDataSet::CheckEdited() const {
  if (State() != dssEdit) RaiseErrorFmt(SDataSetNotEdited, {});
}

void TQZCustomDataSet::CheckSetter(int32_t column) const {
  if (!fEditing) RaiseErrorFmt(SDataSetNotEdited, {});
  CheckColumn(column);
}

TQZDataColumn* TQZCustomDataSet::DataColumnAt(int32_t column) {
  TQZDataColumns* columns = DataColumns();
  if (!columns || column >= columns->GetCount()) RaiseErrorFmt(SDataSetNotEdited, {});
  return columns->DataColumn(column);
}

// The row is counted only after WriteRow returns, so a failed write leaves the count alone.
void TQZCustomDataSet::AppendPosted() {
  WriteRow();
  CountPostedRow();
  if (!fWriting) DataChanged();
}

void TQZCustomDataSet::Append() {
  CheckEdited();
  if (fEditing) {
    // Editing is still set while the row is stored, so if WriteRow throws the row remains begun;
    // Post clears editing beforehand. For example, Append, Append, Post stores two rows: the
    // second Append stores the first row and Post the second.
    AppendPosted();
    SetEditing(false);
  }
  SetEditing(true);
  BeginRow();
}

void TQZCustomDataSet::Post() {
  if (State() != dssEdit || !fEditing) RaiseErrorFmt(SDataSetNotEdited, {});
  SetEditing(false);
  AppendPosted();
}

void TQZCustomDataSet::PrepareRowsCapacity(int64_t count) {
  CheckEdited();
  DoPrepareRowsCapacity(count);
}

template <class Direct, class Convert>
void TQZCustomDataSet::Store(int32_t column, TQZDataType own, TVarType from, Direct direct,
                             Convert convert) {
  // Must precede the type lookup, which indexes by column without a check of its own.
  CheckSetter(column);
  const TQZDataType type = ColumnDataTypes()[static_cast<size_t>(column)];
  if (type == own) {
    direct();
    return;
  }
  // The data column converts into the column's own type and comes back with it; a column that
  // comes back with a foreign type again (one of type dtNone has none) cannot take the value.
  if (fConvertingColumn == column) RaiseVarCastError(from, DataTypeToVarType(type));
  // The previous value is kept, not assumed to be -1, because a conversion may run inside that of
  // another column. Example: SetAsInteger(2, 5) on a dtString column sets the field to 2, the data
  // column calls SetAsString for column 2, the type now matches and WriteString runs, then the
  // field returns to -1.
  const int32_t outer = fConvertingColumn;
  fConvertingColumn = column;
  try {
    convert(DataColumnAt(column));
  } catch (...) {
    // Without this, the next value of a foreign type for the column would raise the cast error
    // although no conversion is running.
    fConvertingColumn = outer;
    throw;
  }
  fConvertingColumn = outer;
}

// In each of these setters the data type and the Write step must agree, since the direct step
// stores without converting. The variant type serves only to name the source type in the cast
// error.
void TQZCustomDataSet::SetAsBoolean(int32_t column, bool value) {
  Store(
      column, dtBoolean, varBoolean, [&] { WriteBoolean(column, value); },
      [&](TQZDataColumn* c) { c->SetAsBoolean(value); });
}

void TQZCustomDataSet::SetAsDateTime(int32_t column, double value) {
  Store(
      column, dtDateTime, varDate, [&] { WriteDateTime(column, value); },
      [&](TQZDataColumn* c) { c->SetAsDateTime(value); });
}

void TQZCustomDataSet::SetAsFloat(int32_t column, double value) {
  Store(
      column, dtFloat, varDouble, [&] { WriteFloat(column, value); },
      [&](TQZDataColumn* c) { c->SetAsFloat(value); });
}

void TQZCustomDataSet::SetAsInteger(int32_t column, int64_t value) {
  Store(
      column, dtInteger, varInt64, [&] { WriteInteger(column, value); },
      [&](TQZDataColumn* c) { c->SetAsInteger(value); });
}

void TQZCustomDataSet::SetAsString(int32_t column, std::string_view value) {
  Store(
      column, dtString, varString, [&] { WriteString(column, value); },
      [&](TQZDataColumn* c) { c->SetAsString(value); });
}

void TQZCustomDataSet::SetAsVariant(int32_t column, const Variant& value) {
  const Variant& v = value.Deref();
  if (v.IsNullOrEmpty()) {
    // This branch bypasses Store, so it makes the setter checks itself. Null and Empty are handled
    // here for a column of any type and never reach a conversion.
    CheckSetter(column);
    WriteNull(column);
    return;
  }
  Store(
      column, dtVariant, v.VarType(), [&] { WriteVariant(column, v); },
      [&](TQZDataColumn* c) { c->SetAsVariant(v); });
}

void TQZCustomDataSet::ClearValue(int32_t column) {
  CheckSetter(column);
  WriteNull(column);
}

}  // namespace qz
