/*
 * Keeps a weak or strong pointer to one table and moves a fixed set of event handlers from the old
 * table to the new one. SetDataSource drives it: compare, callback, unsubscribe, store, subscribe,
 * announce the change. Each handler slot number equals an event value, and PointOf turns it
 * through DataSourceEventPoint into a connection point of whatever table is stored at that moment,
 * so the stored pointer must be right before anything subscribes.
 */
#include "data/table/data_source_acceptor.h"

#include <utility>

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZDataSourceReferenceContainer

TQZDataSourceReferenceContainer::~TQZDataSourceReferenceContainer() { ClearSource(); }

// The field routines of the object model work on an IUnknown field; the typed field is
// written back from the typed value, never cast down from the untyped one.

void TQZDataSourceReferenceContainer::SetWeak(bool weak) noexcept {
  IUnknown* field = fSource;
  ChangeRefKind(field, fWeak, weak);
}

void TQZDataSourceReferenceContainer::StoreSource(IQZDataSource* source) noexcept {
  IUnknown* field = fSource;
  // The same flag is given for the old and the new holding, since a store never changes the
  // holding: a weakly held old table is not released and a weakly held new one gets no reference.
  SetRefEx(field, fWeak, source, fWeak);
  fSource = source;
}

void TQZDataSourceReferenceContainer::ClearSource() noexcept {
  IUnknown* field = fSource;
  ClearRef(field, fWeak);
  fSource = nullptr;
}

// ---------------------------------------------------------------------------------------
// TQZCustomDataSourceAcceptor

TQZCustomDataSourceAcceptor::~TQZCustomDataSourceAcceptor() { ClearSource(); }

// ---------------------------------------------------------------------------------------
// TQZDataSourceAcceptor

Ref<IQZNotifyDelegateConnectionPoint> DataSourceEventPoint(IQZDataSource* source,
                                                           TQZDataSourceAcceptorEvent event) {
  if (!source) return nullptr;
  switch (event) {
    case daeBeforeClose:
      return source->get_BeforeClose();
    case daeAfterOpen:
      return source->get_AfterOpen();
    case daeOnStateChange:
      return source->get_OnStateChange();
    case daeOnDataChange:
      return source->get_OnDataChange();
    case daeOnChange:
      return source->get_OnChange();
  }
  return nullptr;
}

TQZDataSourceAcceptor::TQZDataSourceAcceptor(const TQZDataSourceAcceptorHandlers& handlers,
                                             bool enabled)
    : fEnabled(enabled) {
  const TQZNotifyMethod methods[kDataSourceAcceptorEventCount] = {
      handlers.BeforeClose, handlers.AfterOpen, handlers.OnStateChange, handlers.OnDataChange,
      handlers.OnChange};
  for (int i = 0; i < kDataSourceAcceptorEventCount; ++i) {
    // No table is connected yet, so PointOf answers nil and the handler is only wrapped; the first
    // SetDataSource subscribes it.
    if (methods[i]) SetHandler(static_cast<TQZDataSourceAcceptorEvent>(i), methods[i]);
  }
}

TQZDataSourceAcceptor::~TQZDataSourceAcceptor() {
  // Not the virtual: a subclass is gone by now.
  fHandlers.UnadviseAll();
}

Ref<IQZDataSource> TQZDataSourceAcceptor::GetDataSource(
    const TQZDataSourceReferenceContainer* acceptor) {
  return acceptor ? Ref<IQZDataSource>(acceptor->Source()) : nullptr;
}

bool TQZDataSourceAcceptor::SetDataSource(IQZDataSource* source, const TSourceCallback& callback) {
  // Compares addresses only, so a weakly held table that is gone is not touched. With nothing
  // connected, nil counts as the same table.
  if (source == Source()) return false;
  if (callback) callback(source);
  // AdviseAll reads the stored pointer through PointOf, so it has to follow StoreSource.
  UnadviseAll();
  StoreSource(source);
  if (source) AdviseAll();
  SourceChanged();
  return true;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZDataSourceAcceptor::PointOf(int32_t slot) const {
  return DataSourceEventPoint(Source(), static_cast<TQZDataSourceAcceptorEvent>(slot));
}

void TQZDataSourceAcceptor::SetHandler(TQZDataSourceAcceptorEvent event, TQZNotifyMethod method) {
  fHandlers.SetHandler(event, method, [this](int32_t slot) { return PointOf(slot); });
}

TQZNotifyMethod TQZDataSourceAcceptor::Handler(TQZDataSourceAcceptorEvent event) const noexcept {
  return fHandlers.Method(event);
}

bool TQZDataSourceAcceptor::IsAdvised(TQZDataSourceAcceptorEvent event) const noexcept {
  return fHandlers.IsAdvised(event);
}

void TQZDataSourceAcceptor::UnadviseAll() { fHandlers.UnadviseAll(); }

void TQZDataSourceAcceptor::AdviseAll() {
  fHandlers.AdviseAll([this](int32_t slot) { return PointOf(slot); });
}

void TQZDataSourceAcceptor::SourceChanged() {
  // The order is the priority: OnStateChange is called only when OnChange has no method.
  if (fEnabled) fHandlers.InvokeFirst({daeOnChange, daeOnStateChange});
}

}  // namespace qz
