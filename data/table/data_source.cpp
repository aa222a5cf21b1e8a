/*
 * Carries a table through configuring, opening, reading and closing. An open runs as BeginOpen,
 * DoOpen and EndOpen under operation brackets: the rows are prepared and counted, and one reader
 * per column is created. A cell read checks state, column and row, then goes to the reader when
 * the requested type is the column's own, else to the column object. Closing drops readers and
 * columns and computes the closed state from the definitions. Columns, brackets, locale cacher and
 * statistics are made on first request and published through atomic pointers.
 */
#include "data/table/data_source.h"

#include <cmath>
#include <limits>

#include "core/registry/service_wrappers.h"
#include "core/text/number_text.h"
#include "core/values/null_float.h"
#include "core/values/value_convert.h"
#include "data/table/columns.h"
#include "data/table/data_states.h"
#include "data/table/display_text.h"
#include "data/table/stat_controller.h"

namespace qz {

namespace {

constexpr double kNaN = kNullFloat;  // a null real, as the columns give it

// Pairs the closed states of a table with the answers about its configuration. UpdateConfigState
// uses it in one direction, GetDataSourceConfigurableState in the other.
constexpr TQZConfiguredStates<TQZDataSourceState> kSourceStates{dssInactive, dssConfigured,
                                                                dssPartlyConfigured, dssActive};

}  // namespace

TQZCustomDataSource::TQZCustomDataSource(TQZIntfComponent* owner) : TQZImplements(owner) {
  CreatePoints();
}

TQZCustomDataSource::TQZCustomDataSource(IUnknown* controller, TQZIntfComponent* owner)
    : TQZImplements(controller, owner) {
  CreatePoints();
}

// DoDispose frees the statistics as well. FreeStatistics leaves a null pointer behind, so a second
// call deletes nothing.
TQZCustomDataSource::~TQZCustomDataSource() { FreeStatistics(); }

// Both constructors come through here, so the six points exist before any state change can be
// announced. Each gets the table's own IUnknown.
void TQZCustomDataSource::CreatePoints() {
  IUnknown* self = GetUnknownEntry();
  fAfterOpen = New<TQZNotifyDelegateConnectionPoint>(self);
  fBeforeClose = New<TQZNotifyDelegateConnectionPoint>(self);
  fOnStateChange = New<TQZNotifyDelegateConnectionPoint>(self);
  fOnDataChange = New<TQZNotifyDelegateConnectionPoint>(self);
  fOnItemCountChange = New<TQZNotifyDelegateConnectionPoint>(self);
  fOnChange = New<TQZNotifyDelegateConnectionPoint>(self);
}

void TQZCustomDataSource::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  try {
    // The first state is computed only now because a virtual call made in a base constructor does
    // not reach the overrides of a derived class. Nobody is notified of it.
    UpdateConfigState(false);
  } catch (...) {
    // A configuration that cannot be asked yet leaves the table inactive.
  }
}

void TQZCustomDataSource::DoDispose() {
  for (TQZNotifyDelegateConnectionPoint** p : {&fAfterOpen, &fBeforeClose, &fOnStateChange,
                                               &fOnDataChange, &fOnItemCountChange, &fOnChange}) {
    // The member becomes null before the point is freed, so a notification sent meanwhile finds no
    // point and does nothing.
    if (*p) std::exchange(*p, nullptr)->Free();
  }
  fColumnReaders.clear();
  EndDataGeneration();
  // From here on the helpers held in atomics are taken out by exchange, so each is freed once and
  // later loads give null.
  if (TQZColumns* c = fColumns.exchange(nullptr)) c->Free();
  if (auto* b = fBrackets.exchange(nullptr)) b->Free();
  fLocaleSettings = nullptr;
  if (auto* lc = fLocaleCacher.exchange(nullptr)) lc->Release();
  FreeStatistics();
  TQZImplements::DoDispose();
}

HRESULT TQZCustomDataSource::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The reference to the source is answered ahead of the base class, which is not asked about this
  // interface at all. As the method is noexcept, an exception is turned into E_UNEXPECTED.
  if (iid == IQZDataSourceReference::IID) {
    try {
      Ref<IQZDataSourceReference> r = GetSourceReference();
      if (!r) return E_NOINTERFACE;
      *obj = r.detach();
      return S_OK;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK || IsDisposed()) return hr;
  // The activation and bracket interfaces live on a helper object. It is created only when the
  // base class does not know the interface, so an ordinary query does not build it, nor does a
  // query on a disposed table.
  if (iid == IQZBracketedActivatable::IID || iid == IQZActivatable::IID ||
      iid == IQZOperationBrackets::IID) {
    try {
      Ref<IQZBracketedActivatable> b = GetOperationBrackets();
      return b ? b->QueryInterface(iid, obj) : E_NOINTERFACE;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
  return hr;
}

Ref<IQZReference> TQZCustomDataSource::GetReference() {
  return FindOrCreateReference<TQZDataSourceReference>(this, static_cast<IQZDataSource*>(this));
}

Ref<IQZDataSourceReference> TQZCustomDataSource::GetSourceReference() {
  return GetReference().As<IQZDataSourceReference>();
}

Ref<IQZNotifyDelegateConnectionPoint> TQZCustomDataSource::Point(
    TQZNotifyDelegateConnectionPoint* p) {
  // After DoDispose the point is null, and the caller receives a null reference.
  return p ? Ref<IQZNotifyDelegateConnectionPoint>(
                 static_cast<IQZNotifyDelegateConnectionPoint*>(p))
           : nullptr;
}

void TQZCustomDataSource::NotifyPoint(TQZNotifyDelegateConnectionPoint* point) {
  if (point) point->Notify();
}

// ---------------------------------------------------------------------------------------
// Brackets, columns, locale settings

Ref<IQZBracketedActivatable> TQZCustomDataSource::GetOperationBrackets() {
  // A disposed table gets no new brackets; Open turns this null into an error.
  if (IsDisposed()) return nullptr;
  auto* a = CreateBracketsAssist(fBrackets, GetUnknownEntry(),
                                 static_cast<IQZBracketedActivatableController*>(this));
  return Ref<IQZBracketedActivatable>(static_cast<IQZBracketedActivatable*>(a));
}

TQZColumns* TQZCustomDataSource::GetColumns() {
  if (TQZColumns* c = fColumns.load(std::memory_order_acquire)) return c;
  if (IsDisposed()) return nullptr;
  // Two threads may both create columns here. One set is published and the other freed by the
  // lambda, so the pointer is loaded again instead of returning the set just made.
  PublishOnce(fColumns, CreateColumns(), [](TQZColumns* x) { x->Free(); });
  return fColumns.load(std::memory_order_acquire);
}

TQZColumns* TQZCustomDataSource::CreateColumns() {
  return New<TQZColumns>(static_cast<IQZDataSource*>(this));
}

Ref<IQZColumns> TQZCustomDataSource::get_Columns() {
  TQZColumns* c = GetColumns();
  return c ? Ref<IQZColumns>(static_cast<IQZColumns*>(c)) : nullptr;
}

// Ends the generation for everyone who holds a reference to it and then forgets it, so Close,
// BeginOpen and FailOpen may call this in any order without ending one twice.
void TQZCustomDataSource::EndDataGeneration() noexcept {
  if (fDataGeneration) {
    fDataGeneration->End();
    fDataGeneration = nullptr;
  }
}

Ref<TQZDataGeneration> DataGenerationOf(IQZDataSource* source) noexcept {
  // A null source or another implementation of the interface fails the cast and has no generation.
  auto* s = dynamic_cast<TQZCustomDataSource*>(source);
  return s ? s->DataGeneration() : nullptr;
}

void TQZCustomDataSource::ClearColumns() {
  // Loads the pointer directly, because GetColumns would create a column set only to clear it.
  if (TQZColumns* c = fColumns.load(std::memory_order_acquire)) c->Clear();
}

TQZLocaleSettingsRefCacher* TQZCustomDataSource::LocaleSettingsCacher() {
  if (TQZLocaleSettingsRefCacher* c = fLocaleCacher.load(std::memory_order_acquire)) return c;
  TQZInterfacesScope* scope = GetScope();
  // Without a scope the cacher is given a null parent.
  return TQZParentLocaleSettingsRefCacher::GetOnce(fLocaleCacher,
                                                   scope ? scope->GetUnknownEntry() : nullptr);
}

TQZInterfacesScope* TQZCustomDataSource::CreateScope() {
  return TQZInterfacesScope::CreateWithOwnerQuery(&fScopeOwner);
}

void TQZCustomDataSource::EnsureLocaleSettings() {
  // The settings are resolved once and kept until DoDispose, so columns built later use the same
  // settings object as earlier ones.
  if (fLocaleSettings) return;
  fLocaleSettings = LocaleSettingsCacher()->GetLocaleSettings();
}

const TQZLocaleSettings& TQZCustomDataSource::GetLocaleSettings() {
  EnsureLocaleSettings();
  return fLocaleSettings->Settings;
}

// ---------------------------------------------------------------------------------------
// Open and close

void TQZCustomDataSource::Open() {
  // Refuses from dssActive upwards, which includes a table being written. SetActive checks the
  // state first and so does not meet this error.
  if (State() >= dssActive) RaiseErrorFmt(SDataSetNotClosed, {});
  Ref<IQZBracketedActivatable> brackets = GetOperationBrackets();
  if (!brackets) RaiseErrorFmt(SDataSetNotConfigured, {});  // a disposed table
  Ref<IQZOperationBracketsCookie> cookie;
  // A raise before EndOperation drops the cookie, which ends the operation as failed.
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  brackets->EndOperation(cookie, false);
}

void TQZCustomDataSource::BeginOpen() {
  // Data written anew is another generation, also when the table was not closed first.
  EndDataGeneration();
  fDataGeneration = Ref<TQZDataGeneration>(new TQZDataGeneration());
  // The state is set before it is announced, here as in the other steps, so that a handler asking
  // for State sees the new one.
  SetState(dssOpening);
  NotifyStateChange();
  EnsureLocaleSettings();
  PrepareColumnDefs();
  fRowCountUnknown.store(false, std::memory_order_relaxed);
  // UpdateRowCount later hands this value to GetRowCount as the starting count, so an
  // implementation that leaves it alone yields an empty table.
  fRowCount.store(0, std::memory_order_release);
  PrepareOpen();
}

void TQZCustomDataSource::DoOpen(IUnknown* parentProcess) {
  // The order matters: the rows have to exist before they are counted, and both come before the
  // readers and the statistics computed over the data.
  InternalOpen(parentProcess);
  UpdateRowCount();
  if (!CreateReadersAtEnd()) CreateColumnReaders();
  ComputeStatisticsAfterOpen(parentProcess);
}

void TQZCustomDataSource::EndOpen(bool failed) {
  // A table whose end of open fails is left closed, as one whose open work failed.
  const bool opened = FinishOpenOrFail(
      failed, [this] { FailOpen(); },
      [this] {
        // Readers wanted at the end are created only after FinishOpen, which still belongs to the
        // work that may fail. A raise in either one closes the table through FailOpen.
        FinishOpen();
        if (CreateReadersAtEnd()) CreateColumnReaders();
      });
  if (!opened) return;
  // Reached only when everything before succeeded. The state is dssActive before AfterOpen is
  // sent, so its handlers can already read cells.
  SetState(dssActive);
  NotifyStateChange();
  NotifyPoint(fAfterOpen);
}

void TQZCustomDataSource::FailOpen() noexcept {
  // Runs from the release of a dropped cookie as well: nothing may escape.
  EndDataGeneration();
  // Each step is a function of its own, so that an exception in one does not keep the others from
  // running. The closed state is computed last, when columns and readers are gone.
  RunEachQuietly([this] { ClearColumns(); }, [this] { InternalClose(); }, [this] { AbortOpen(); },
                 [this] { UpdateConfigState(true); });
}

void TQZCustomDataSource::Close(bool notify) {
  // Closing a closed table does nothing and sends no notice.
  if (!Active()) return;
  SetState(dssClosing);
  NotifyStateChange();
  // Handlers are told before the first column or reader is dropped.
  NotifyPoint(fBeforeClose);
  EndDataGeneration();
  ClearColumns();
  InternalClose();
  // With notify false the state stays dssClosing, and the caller has to set the state that
  // follows.
  if (notify && !IsDisposed()) UpdateConfigState(true);
}

void TQZCustomDataSource::SetActive(bool value) {
  if (value) {
    if (State() < dssActive) Open();
  } else if (Active()) {
    Close(true);
  }
}

void TQZCustomDataSource::InternalClose() {
  // Readers are finalized first, while the column layout they were made from is still there.
  // Afterwards the column count is 0 and CheckColumn refuses every index.
  FinalizeColumnReaders();
  fColumnDataTypes.clear();
  fColumnCount = 0;
  fRowCountUnknown.store(false, std::memory_order_relaxed);
  fRowCount.store(0, std::memory_order_release);
}

void TQZCustomDataSource::UpdateConfigState(bool notify) {
  // Sets the state whatever it was, so this is for callers that have already ended an open or a
  // configuration; RefreshClosedState is the form that respects a running one.
  SetState(IsDisposed() ? kSourceStates.Inactive
                        : kSourceStates.ForConfigurable(GetConfigurableStateInternal()));
  if (notify) NotifyStateChange();
}

bool TQZCustomDataSource::RefreshClosedState() {
  TQZDataSourceState current = State();
  // Replaces the state only while it is one of the closed ones. If another thread changes it in
  // between, the exchange fails and reloads current; should that now be an open in progress, the
  // loop ends and the result is false.
  while (current <= dssPartlyConfigured) {
    const TQZDataSourceState next =
        IsDisposed() ? kSourceStates.Inactive
                     : kSourceStates.ForConfigurable(GetConfigurableStateInternal());
    if (fState.compare_exchange_weak(current, next, std::memory_order_acq_rel)) return true;
  }
  return false;
}

TQZConfigurableObjectState TQZCustomDataSource::GetConfigurableStateInternal() {
  Ref<IQZColumnInfos> defs = GetColumnDefs();
  // One definition is enough to count as configured; a null or an empty collection is not.
  return defs && defs->get_Count() > 0 ? cosConfigured : cosNotConfigured;
}

TQZConfigurableObjectState TQZCustomDataSource::GetConfigurableState() {
  if (IsDisposed()) return cosNotConfigured;
  return GetConfigurableStateInternal();
}

// ---------------------------------------------------------------------------------------
// Configuration and update brackets

void TQZCustomDataSource::BeginConfigure() {
  // An open table is closed here with its notices. BeginConfigureChecked raises in that case
  // instead.
  if (Active()) Close(true);
  SetState(dssConfiguring);
  NotifyStateChange();
  EnsureLocaleSettings();
  // The bracket holds one update level however often it is begun: the one EndConfigure ends.
  if (!fConfiguring) {
    // Calling BeginConfigure twice adds one level, not two, so a single EndConfigure brings the
    // nesting back to where it was.
    BeginUpdateNesting();
    fConfiguring = true;
  }
}

void TQZCustomDataSource::BeginConfigureChecked() {
  if (State() >= dssActive) RaiseErrorFmt(SDataSetNotClosed, {});
  BeginConfigure();
}

void TQZCustomDataSource::EndConfigure(bool silent) {
  if (fConfiguring) {
    // The flag is cleared before the level ends. If a change handler raises or calls EndConfigure
    // again, the level is not ended a second time.
    fConfiguring = false;
    EndUpdateLevel(!silent);
  }
  // A silent end leaves out the change notice only; the new closed state is still announced.
  if (!IsDisposed()) UpdateConfigState(true);
}

void TQZCustomDataSource::BeginUpdateNesting() { BeginNesting(fUpdateNesting); }

bool TQZCustomDataSource::EndUpdateNesting() { return EndNestingPending(fUpdateNesting); }

// True means that no bracket is open and the caller has to notify now. Inside a bracket the change
// is only marked and the result is false.
bool TQZCustomDataSource::MarkChangePending() { return MarkPendingIfNested(fUpdateNesting); }

int32_t TQZCustomDataSource::UpdateLevel() const noexcept {
  return NestingCount(fUpdateNesting.load());
}

void TQZCustomDataSource::EndUpdateLevel(bool notify) {
  bool pending = false;
  const int32_t state = EndNestingState(fUpdateNesting, pending);
  if (state == 2) RaiseErrorFmt(SEndUpdateWithoutBegin, {});
  // The notice belongs to the outermost end. Two begins with three changes inside give nothing at
  // the first end and one NotifyChange at the second, or none if that end passes notify as false.
  if (state == 1 && pending && notify) NotifyChange();
}

void TQZCustomDataSource::BeginUpdate(Ref<IQZUpdateCookie>& cookie) {
  // The level is counted before the cookie exists, so its callback has a level to end even if the
  // cookie is dropped at once.
  BeginUpdateNesting();
  BeginUpdateCookie(static_cast<IQZUpdatable*>(this), cookie,
                    [this](bool notify) { EndUpdateLevel(notify); });
}

void TQZCustomDataSource::EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) {
  // The cookie is settled before the level is ended below. Its callback ends a level too, and each
  // BeginUpdate may be matched only once.
  EndUpdateCookie(static_cast<IQZUpdatable*>(this), cookie);
  EndUpdateLevel(notify);
}

void TQZCustomDataSource::Changed() {
  // The statistics follow every change, made inside a bracket or not: their items are
  // synchronised with the columns at the next request while the table is being configured.
  MarkStatisticsOutOfDate();
  if (MarkChangePending()) NotifyChange();
}

void TQZCustomDataSource::StatisticsValuesChanged() {
  // Differs from Changed in leaving the statistics unmarked: the change comes from their own
  // values and does not make them out of date.
  if (MarkChangePending()) NotifyChange();
}

// ---------------------------------------------------------------------------------------
// Columns and readers

void TQZCustomDataSource::BuildColumns() {
  // Turns definitions into columns, in the same order, so a column and its definition share an
  // index. The hook runs first and may still affect the definitions read next.
  BeforeBuildColumns();
  Ref<IQZColumnInfos> defs = GetColumnDefs();
  if (!defs) RaiseErrorFmt(SColumnDefsNotInitialized, {});
  TQZColumns* columns = GetColumns();
  // Columns of an earlier open are removed first, otherwise the new ones would be appended after
  // them.
  columns->Clear();
  EnsureLocaleSettings();
  const int32_t n = defs->get_Count();
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZColumnInfo> def = defs->ColumnInfoAt(i);
    columns->AddColumnFromDef(def.get(), fLocaleSettings, GetColumnClass(i));
  }
  // Must follow the loop: the checks and ReadCell work on the copied layout and not on the column
  // objects.
  TakeColumnLayout();
}

void TQZCustomDataSource::TakeColumnLayout() {
  TQZColumns* columns = GetColumns();
  const int32_t n = columns ? columns->GetCount() : 0;
  // Columns of type Integer and String give the array {dtInteger, dtString} and a count of 2. A
  // null column set gives an empty array and 0.
  fColumnDataTypes.assign(static_cast<size_t>(n), dtNone);
  for (int32_t i = 0; i < n; ++i)
    fColumnDataTypes[static_cast<size_t>(i)] = columns->Column(i)->ColumnDataType();
  fColumnCount = n;
}

void TQZCustomDataSource::CreateColumnReaders() {
  // Replaced readers are finalized, not just released. The new ones are sized by fColumnCount, so
  // TakeColumnLayout has to run before this.
  FinalizeColumnReaders();
  fColumnReaders.resize(static_cast<size_t>(fColumnCount));
  for (int32_t i = 0; i < fColumnCount; ++i)
    fColumnReaders[static_cast<size_t>(i)] =
        CreateColumnReader(i, fColumnDataTypes[static_cast<size_t>(i)]);
}

void TQZCustomDataSource::FinalizeColumnReaders() {
  // Without finalization work the loop is skipped, but the references are dropped either way.
  if (HasReaderFinalization()) {
    for (size_t i = 0; i < fColumnReaders.size(); ++i)
      FinalizeColumnReader(static_cast<int32_t>(i), fColumnReaders[i].get());
  }
  fColumnReaders.clear();
}

void TQZCustomDataSource::UpdateRowCount() {
  // The current count goes in and the new one comes out. The value -2 stands for rows not counted
  // yet; get_RowCount then counts them on first request.
  int64_t count = fRowCount.load(std::memory_order_relaxed);
  GetRowCount(count);
  // The flag before the count: a reader that sees the count sees its flag.
  fRowCountUnknown.store(count == -2, std::memory_order_relaxed);
  fRowCount.store(count, std::memory_order_release);
}

void TQZCustomDataSource::GetColumnReader(int32_t column, Ref<IQZValuesReader>& reader) {
  // Needs dssActive exactly, so a table being written refuses, although its cells can be read one
  // by one.
  if (State() != dssActive) RaiseErrorFmt(SDataSetNotOpened, {});
  CheckColumn(column);
  reader = Ref<IQZValuesReader>(Reader(column));
}

IQZValuesReader* TQZCustomDataSource::Reader(int32_t column) const {
  // A negative index becomes a huge unsigned value, so one comparison covers both ends. A reader
  // not created yet is reported as a table that is not open.
  const auto i = static_cast<size_t>(column);
  if (i >= fColumnReaders.size() || !fColumnReaders[i]) RaiseErrorFmt(SDataSetNotOpened, {});
  return fColumnReaders[i].get();
}

TQZColumn* TQZCustomDataSource::ColumnObject(int32_t column) {
  TQZColumns* columns = fColumns.load(std::memory_order_acquire);
  // Tests the upper end only; ReadCell has already passed the index through CheckColumn.
  if (!columns || column >= columns->GetCount()) RaiseErrorFmt(SDataSetNotOpened, {});
  return columns->Column(column);
}

// ---------------------------------------------------------------------------------------
// Cell reads

void TQZCustomDataSource::CheckOpened() const {
  // Accepts dssActive and the states ordered after it, which lets cells be read during writing.
  if (State() < dssActive) RaiseErrorFmt(SDataSetNotOpened, {});
}

void TQZCustomDataSource::CheckColumn(int32_t column) const {
  if (column < 0 || column >= fColumnCount)
    RaiseErrorFmt(SColumnOutOfRange, {column, 0, fColumnCount - 1});
}

void TQZCustomDataSource::CheckRow(int64_t row) {
  int64_t count = fRowCount.load(std::memory_order_acquire);
  // Rows not counted yet are counted now, since the range cannot be checked without them, and the
  // stored count is loaded again.
  if (count == -2) {
    get_RowCount();
    count = fRowCount.load(std::memory_order_acquire);
  }
  // Pending rows are readable but not named in the message. With none posted and one pending, row
  // 1 raises with the range [0; -1].
  if (row < 0 || row >= count + fPendingRows)
    RaiseErrorFmt(SRowOutOfRange, {row, int64_t{0}, count - 1});
}

template <class T, class ReadSame, class ReadOther>
bool TQZCustomDataSource::ReadCell(int64_t row, int32_t column, TQZDataType own, ReadSame same,
                                   ReadOther other) {
  // The order is fixed: the layout is valid only in an open table, and the column check has to
  // pass before fColumnDataTypes is indexed below.
  CheckOpened();
  CheckColumn(column);
  CheckRow(row);
  // An Integer column asked for an integer goes straight to its reader; asked for a string, it
  // goes through the column object, which answers for foreign types.
  if (fColumnDataTypes[static_cast<size_t>(column)] == own) return same(Reader(column));
  return other(ColumnObject(column));
}

bool TQZCustomDataSource::GetValueAsBoolean(int64_t row, int32_t column, bool& value) {
  return ReadCell<bool>(
      row, column, dtBoolean, [&](IQZValuesReader* r) { return r->GetValueAsBoolean(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsBoolean(row, value); });
}

bool TQZCustomDataSource::GetValueAsDateTime(int64_t row, int32_t column, double& value) {
  return ReadCell<double>(
      row, column, dtDateTime,
      [&](IQZValuesReader* r) { return r->GetValueAsDateTime(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsDateTime(row, value); });
}

bool TQZCustomDataSource::GetValueAsFloat(int64_t row, int32_t column, double& value) {
  return ReadCell<double>(
      row, column, dtFloat, [&](IQZValuesReader* r) { return r->GetValueAsFloat(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsFloat(row, value); });
}

bool TQZCustomDataSource::GetValueAsInteger(int64_t row, int32_t column, int64_t& value) {
  return ReadCell<int64_t>(
      row, column, dtInteger, [&](IQZValuesReader* r) { return r->GetValueAsInteger(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsInteger(row, value); });
}

bool TQZCustomDataSource::GetValueAsString(int64_t row, int32_t column, std::string& value) {
  return ReadCell<std::string>(
      row, column, dtString, [&](IQZValuesReader* r) { return r->GetValueAsString(row, value); },
      [&](TQZColumn* c) { return c->GetValueAsString(row, value); });
}

// The value travels through the captured v, and the true returned by both lambdas only satisfies
// ReadCell. A null cell shows in the Variant itself.
Variant TQZCustomDataSource::AsVariant(int64_t row, int32_t column) {
  Variant v;
  ReadCell<Variant>(
      row, column, dtVariant,
      [&](IQZValuesReader* r) {
        v = r->AsVariant(row);
        return true;
      },
      [&](TQZColumn* c) {
        v = c->AsVariant(row);
        return true;
      });
  return v;
}

bool TQZCustomDataSource::IsNull(int64_t row, int32_t column) {
  CheckOpened();
  CheckColumn(column);
  CheckRow(row);
  // Whether a cell is null does not depend on the requested type, so the reader is asked directly
  // in every case.
  return Reader(column)->IsNull(row);
}

bool TQZCustomDataSource::AsBoolean(int64_t row, int32_t column) {
  bool v = false;
  // A null cell and a stored false both give false; IsNull tells them apart.
  return GetValueAsBoolean(row, column, v) && v;
}

double TQZCustomDataSource::AsDateTime(int64_t row, int32_t column) {
  double v = 0;
  // Null becomes the null real and not 0, so it cannot be taken for a stored zero.
  return GetValueAsDateTime(row, column, v) ? v : kNaN;
}

double TQZCustomDataSource::AsFloat(int64_t row, int32_t column) {
  double v = 0;
  return GetValueAsFloat(row, column, v) ? v : kNaN;
}

int64_t TQZCustomDataSource::AsInteger(int64_t row, int32_t column) {
  int64_t v = 0;
  // An integer has no spare value for null, so a null cell reads as 0, like a stored zero.
  return GetValueAsInteger(row, column, v) ? v : 0;
}

std::string TQZCustomDataSource::AsString(int64_t row, int32_t column) {
  std::string v;
  // The call may have written to v before it reported no value, hence the clearing.
  if (!GetValueAsString(row, column, v)) v.clear();
  return v;
}

TQZDataType TQZCustomDataSource::ColumnDataType(int32_t column) const {
  // Closing empties the type array, so the state is checked before the column.
  CheckOpened();
  CheckColumn(column);
  return fColumnDataTypes[static_cast<size_t>(column)];
}

// ---------------------------------------------------------------------------------------
// Row count

int64_t TQZCustomDataSource::get_RowCount() {
  CheckOpened();
  const int64_t count = fRowCount.load(std::memory_order_acquire);
  // The usual path takes no lock. The acquire load of the count pairs with the release store in
  // UpdateRowCount, which makes the flag written before it visible too.
  if (count != -2 && !fRowCountUnknown.load(std::memory_order_relaxed)) return count + fPendingRows;
  return CountUnknownRows();
}

int64_t TQZCustomDataSource::CountUnknownRows() {
  int64_t result = 0;
  bool notify = false;
  {
    // Readers of several threads may ask at once: one counts, the others find the count made.
    std::lock_guard lock(fRowCountLock);
    int64_t count = fRowCount.load(std::memory_order_relaxed);
    // Tested again under the lock, because another thread may have finished counting while this
    // one waited.
    if (count != -2 && !fRowCountUnknown.load(std::memory_order_relaxed))
      return count + fPendingRows;
    int64_t known = -2;
    // Asked before CountRows, since afterwards the count is known and the difference could not be
    // seen. Only a count that was unknown until now is announced.
    GetKnownRowCountInternal(known);
    CountRows(count);
    if (fRowCountUnknown.load(std::memory_order_relaxed))
      fRowCountUnknown.store(count == -2, std::memory_order_relaxed);
    fRowCount.store(count, std::memory_order_release);
    result = count + fPendingRows;
    notify = known == -2;
  }
  // Sent after the lock is released, so that a handler asking for the row count does not meet a
  // lock its own thread still holds.
  if (notify) NotifyPoint(fOnItemCountChange);
  return result;
}

int64_t TQZCustomDataSource::GetKnownRowCount() {
  CheckOpened();
  // Does not start a count: it answers -2 while the number is unknown. The condition is tested
  // before and again under the lock, so once the count is made callers pass without locking.
  auto unknown = [this] {
    return fRowCountUnknown.load(std::memory_order_acquire) ||
           fRowCount.load(std::memory_order_acquire) == -2;
  };
  if (unknown()) {
    std::lock_guard lock(fRowCountLock);
    if (unknown()) {
      int64_t known = -2;
      GetKnownRowCountInternal(known);
      fRowCountUnknown.store(known == -2, std::memory_order_release);
      return known;
    }
  }
  return fRowCount.load(std::memory_order_acquire) + fPendingRows;
}

// ---------------------------------------------------------------------------------------
// Module routines

TQZConfigurableObjectState GetDataSourceConfigurableState(TQZCustomDataSource* source) {
  // A state that already tells the configuration is answered from the table of states; in other
  // states, such as an open table, the source itself is asked.
  if (const auto known = kSourceStates.ConfigurableOf(source->State())) return *known;
  return source->GetConfigurableState();
}

void VerifyDataSource(TQZCustomDataSource* source, IUnknown* context, IUnknown* owner, bool deep) {
  // The source's own verification comes first and is the only one that receives deep. The
  // definitions are then verified by their vendor, provided that both sides offer the interfaces
  // for it; otherwise this part is skipped.
  source->VerifyInternal(context, owner, deep);
  Ref<IQZColumnInfos> defs = source->GetColumnDefs();
  if (!defs) return;
  Ref<IQZColumnInfosVendor> vendor = defs->GetColumnInfosVendor();
  if (!vendor) return;
  auto defsVendor = vendor.As<IQZColumnDefsVendor>();
  auto columnDefs = defs.As<IQZColumnDefs>();
  if (defsVendor && columnDefs) defsVendor->Verify(columnDefs.get());
}

bool FormatCellText(TQZCustomDataSource* source, int64_t row, int32_t column,
                    std::string_view format, std::string& text) {
  // Binds source, row and column into one value, so the formatter can ask for whichever type the
  // format needs without knowing about tables.
  struct TCell {
    TQZCustomDataSource* Source;
    int64_t Row;
    int32_t Column;
    bool GetValueAsBoolean(bool& v) const { return Source->GetValueAsBoolean(Row, Column, v); }
    bool GetValueAsDateTime(double& v) const { return Source->GetValueAsDateTime(Row, Column, v); }
    bool GetValueAsFloat(double& v) const { return Source->GetValueAsFloat(Row, Column, v); }
    bool GetValueAsInteger(int64_t& v) const { return Source->GetValueAsInteger(Row, Column, v); }
    bool GetValueAsString(std::string& v) const { return Source->GetValueAsString(Row, Column, v); }
    Variant AsVariant() const { return Source->AsVariant(Row, Column); }
  };
  // Cleared before ColumnDataType, which raises on a closed table or a bad column, so the caller
  // does not keep an older text.
  text.clear();
  const TQZDataType type = source->ColumnDataType(column);
  return FormatDisplayText(type, TCell{source, row, column}, format, &source->GetLocaleSettings(),
                           text);
}

// ---------------------------------------------------------------------------------------
// Statistics

// Destroyed in reverse order: the statistics reference first, then the controller, then the
// holder whose references it used.
struct TQZCustomDataSource::TStatisticsHolder {
  std::unique_ptr<TQZContainedDataStatistics> contained;
  std::unique_ptr<TQZDataStatisticsController> controller;
  Ref<IQZStatistics> statistics;
};

void TQZCustomDataSource::FreeStatistics() noexcept {
  // The exchange makes the holder unreachable before it is deleted, and lets only one of several
  // callers delete it.
  delete fStatistics.exchange(nullptr, std::memory_order_acq_rel);
}

TQZCustomDataSource::TStatisticsHolder* TQZCustomDataSource::InstallStatistics() {
  if (TStatisticsHolder* h = fStatistics.load(std::memory_order_acquire)) return h;
  if (IsDisposed()) return nullptr;
  auto made = std::make_unique<TStatisticsHolder>();
  // Creation may decline, and then nothing is installed and a later request tries again.
  if (!CreateDataStatistics(this, made->contained, made->controller)) return nullptr;
  made->statistics = Ref<IQZStatistics>(made->contained->StatisticsIntf());
  TStatisticsHolder* expected = nullptr;
  // The holder is complete before it is published. If the exchange succeeds the atomic owns it; if
  // it fails, expected holds the holder installed by the other thread and is returned in its
  // place.
  if (fStatistics.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                          std::memory_order_acquire))
    return made.release();
  return expected;  // another request installed its statistics first; ours are freed
}

Ref<IQZStatistics> TQZCustomDataSource::get_Statistics() {
  TStatisticsHolder* h = fStatistics.load(std::memory_order_acquire);
  if (!h) {
    // Without scoAutoCreate the result stays null until CreateStatistics is called.
    if (!GetStatisticsOptions().Contains(scoAutoCreate)) return nullptr;
    h = InstallStatistics();
    if (!h) return nullptr;
  }
  // Items are matched with the columns only during configuring. In any other state the statistics
  // are returned as they are, even if marked out of date.
  if (h->statistics && State() == dssConfiguring && h->contained->OutOfDate())
    h->contained->Synchronize();
  return h->statistics;
}

// Result and list belong together: true means all columns and leaves the list empty, false means
// just the listed ones. With 3 definitions, 2 needing statistics give false and two indexes, while
// 3 give true and no index.
bool TQZCustomDataSource::SelectStatisticsColumns(int32_t mode, std::vector<int32_t>& columns) {
  columns.clear();
  Ref<IQZColumnInfos> defs = GetColumnDefs();
  const int32_t count = defs ? defs->get_Count() : 0;
  // An unknown mode selects nothing: false with an empty list.
  if (mode < 0 || mode >= kStatModeCount) return false;
  TQZStatIndicatorsTable table{};
  // The shift picks a single mode, mode 1 giving the mask 2, so the other mode columns of the
  // table stay empty.
  GetStatIndicators(table, kAllStatUsageTypes, static_cast<uint8_t>(1u << mode));
  TQZUsageTypes usages;
  for (int u = 0; u < kStatUsageTypeCount; ++u)
    if (!table[static_cast<size_t>(u)][static_cast<size_t>(mode)].IsEmpty())
      usages.Include(static_cast<TQZUsageType>(u));
  // No usage asks for indicators, so no column is selected; true is returned only for a table that
  // has no definitions anyway.
  if (usages.IsEmpty() || !defs) return count == 0;
  for (int32_t column : defs->ItemsIndexByUsage(usages))
    if (ColumnNeedsStatistics(column, mode)) columns.push_back(column);
  if (static_cast<int32_t>(columns.size()) < count) return false;
  // All definitions were selected, and the list is emptied to fit the meaning of true.
  columns.clear();
  return true;
}

void TQZCustomDataSource::ComputeStatisticsAfterOpen(IUnknown* parentProcess) {
  TStatisticsHolder* h = fStatistics.load(std::memory_order_acquire);
  // Opening does not create statistics. It computes those that exist already, and only with
  // scoAutoCompute set.
  if (!h || !h->statistics || !GetStatisticsOptions().Contains(scoAutoCompute)) return;
  const int32_t mode = GetProcessingState(static_cast<IQZDataSource*>(this)) == pmTeach ? 1 : 0;
  std::vector<int32_t> columns;
  const bool all = SelectStatisticsColumns(mode, columns);
  Ref<IQZProgressTrackerProcess> process;
  if (parentProcess) process = CreateChildProcess(parentProcess, "Calculate statistics");
  // A null list asks for every column, which differs from an empty list. The process is null too
  // when the open has no parent process.
  h->contained->ComputeColumns(process.get(), all ? nullptr : &columns);
}

bool TryGetStatistics(IUnknown* object, Ref<IQZStatistics>& statistics) {
  // Reset first, so a false result leaves the caller with null and not with an earlier reference.
  // False also covers a container that has no statistics at the moment.
  statistics = nullptr;
  Ref<IQZStatisticsContainer> container;
  if (Supports(object, container)) statistics = container->get_Statistics();
  return static_cast<bool>(statistics);
}

Ref<IQZStatistics> GetStatistics(IUnknown* object) {
  // Unlike TryGetStatistics this raises when the object is no statistics container; null still
  // means a container without statistics.
  Ref<IQZStatisticsContainer> container = QueryInterfaceOrRaise<IQZStatisticsContainer>(object);
  return container ? container->get_Statistics() : nullptr;
}

// Works without scoAutoCreate, and is true as well when the statistics were there before the call.
bool TQZCustomDataSource::CreateStatistics() { return InstallStatistics() != nullptr; }

// The pointer is borrowed from the holder and ends with it in FreeStatistics.
TQZDataStatisticsController* TQZCustomDataSource::StatisticsController() const noexcept {
  TStatisticsHolder* h = fStatistics.load(std::memory_order_acquire);
  return h ? h->controller.get() : nullptr;
}

TQZContainedDataStatistics* TQZCustomDataSource::ContainedStatistics() const noexcept {
  TStatisticsHolder* h = fStatistics.load(std::memory_order_acquire);
  return h ? h->contained.get() : nullptr;
}

void TQZCustomDataSource::MarkStatisticsOutOfDate() noexcept {
  // Marks existing statistics only; a change of the table does not create any.
  if (TStatisticsHolder* h = fStatistics.load(std::memory_order_acquire))
    h->contained->MarkOutOfDate();
}

// The table's controller, or a transient one over the table while it has no statistics.
template <class F>
auto TQZCustomDataSource::WithStatisticsController(F&& f) {
  if (TQZDataStatisticsController* c = StatisticsController()) return f(*c);
  // The transient controller lives just for this call, so f may return values from it but must not
  // keep a reference to it.
  TQZDataStatisticsController transient(this, this, nullptr);
  return f(transient);
}

TQZStatIndicatorTypes TQZCustomDataSource::GetUsageIndicators(TQZUsageType usageType, uint8_t flag,
                                                              int32_t argument) {
  (void)usageType, (void)flag, (void)argument;
  // The base table wants the plain indicators for every usage, whatever the arguments are.
  return kPlainStatIndicators;
}

void TQZCustomDataSource::GetStatIndicators(TQZStatIndicatorsTable& table, TQZUsageTypes usageTypes,
                                            uint8_t modes) {
  for (int u = 0; u < kStatUsageTypeCount; ++u) {
    // Only the chosen usages and modes are written and other entries keep what the caller put
    // there, so the table has to be initialised beforehand, as SelectStatisticsColumns does with
    // table{}.
    if (!usageTypes.Contains(static_cast<TQZUsageType>(u))) continue;
    for (int m = 0; m < kStatModeCount; ++m)
      if ((modes >> m) & 1u)
        table[static_cast<size_t>(u)][static_cast<size_t>(m)] = kPlainStatIndicators;
  }
}

TQZStatIndicatorTypes TQZCustomDataSource::GetCommonIndicators() {
  // This and the following queries work before statistics exist, since the helper supplies a
  // controller in either case.
  return WithStatisticsController(
      [](TQZDataStatisticsController& c) { return c.GetCommonIndicators(); });
}

TQZUsageTypes TQZCustomDataSource::GetIndicatorUsageTypes() {
  return WithStatisticsController(
      [](TQZDataStatisticsController& c) { return c.GetIndicatorUsageTypes(); });
}

TQZStatIndicatorTypes TQZCustomDataSource::GetUsageComputedIndicators(TQZUsageType usageType,
                                                                      uint8_t ignored,
                                                                      int32_t argument) {
  return WithStatisticsController([&](TQZDataStatisticsController& c) {
    return c.GetUsageComputedIndicators(usageType, ignored, argument);
  });
}

TQZStatIndicatorTypes TQZCustomDataSource::GetItemIndicators(IQZStatInfoItem* item, int32_t mode) {
  return WithStatisticsController(
      [&](TQZDataStatisticsController& c) { return c.GetItemIndicators(item, mode); });
}

TQZStatIndicatorTypes TQZCustomDataSource::GetItemStoredIndicators(IQZStatInfoItem* item) {
  return WithStatisticsController(
      [&](TQZDataStatisticsController& c) { return c.GetItemStoredIndicators(item); });
}

void TQZCustomDataSource::AdjustItemStoredIndicators(IQZStatInfoItem* item,
                                                     TQZStatIndicatorTypes& indicators) {
  // The result comes back through the indicators reference; the lambda returns nothing, and the
  // helper's deduced return type allows that.
  WithStatisticsController(
      [&](TQZDataStatisticsController& c) { c.AdjustItemStoredIndicators(item, indicators); });
}

bool TQZCustomDataSource::GetItemCapability(IQZStatInfoItem* item, uint8_t capability) {
  return WithStatisticsController(
      [&](TQZDataStatisticsController& c) { return c.GetItemCapability(item, capability); });
}

bool TQZCustomDataSource::GetItemKeepExisting(IQZStatInfoItem* item) {
  return WithStatisticsController(
      [&](TQZDataStatisticsController& c) { return c.GetItemKeepExisting(item); });
}

}  // namespace qz
