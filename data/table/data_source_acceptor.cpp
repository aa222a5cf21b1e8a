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
    if (methods[i]) SetHandler(static_cast<TQZDataSourceAcceptorEvent>(i), methods[i]);
  }
}

TQZDataSourceAcceptor::~TQZDataSourceAcceptor() {
  // Not the virtual: a subclass is gone by now.
  for (THandlerSlot& slot : fHandlers) UnadviseCookie(slot.Cookie, true);
}

Ref<IQZDataSource> TQZDataSourceAcceptor::GetDataSource(
    const TQZDataSourceReferenceContainer* acceptor) {
  return acceptor ? Ref<IQZDataSource>(acceptor->Source()) : nullptr;
}

bool TQZDataSourceAcceptor::SetDataSource(IQZDataSource* source, const TSourceCallback& callback) {
  if (source == Source()) return false;
  if (callback) callback(source);
  UnadviseAll();
  StoreSource(source);
  if (source) AdviseAll();
  SourceChanged();
  return true;
}

void TQZDataSourceAcceptor::SetHandler(TQZDataSourceAcceptorEvent event, TQZNotifyMethod method) {
  THandlerSlot& slot = fHandlers[event];
  if (slot.Delegate ? slot.Method == method : !method) return;
  UnadviseCookie(slot.Cookie, true);
  slot.Delegate = nullptr;
  slot.Method = method;
  if (!method) return;
  slot.Delegate = TQZNotifyDelegateHelper::New(method);
  Advise(event);
}

TQZNotifyMethod TQZDataSourceAcceptor::Handler(TQZDataSourceAcceptorEvent event) const noexcept {
  return fHandlers[event].Method;
}

bool TQZDataSourceAcceptor::IsAdvised(TQZDataSourceAcceptorEvent event) const noexcept {
  const Ref<IQZDelegateConnectionCookie>& cookie = fHandlers[event].Cookie;
  return cookie && cookie->get_Owner();
}

void TQZDataSourceAcceptor::Advise(TQZDataSourceAcceptorEvent event) {
  THandlerSlot& slot = fHandlers[event];
  if (!slot.Delegate) return;
  Ref<IQZNotifyDelegateConnectionPoint> point = DataSourceEventPoint(Source(), event);
  if (point) slot.Cookie = point->Advise(slot.Delegate.get());
}

void TQZDataSourceAcceptor::UnadviseAll() {
  for (THandlerSlot& slot : fHandlers) UnadviseCookie(slot.Cookie, true);
}

void TQZDataSourceAcceptor::AdviseAll() {
  for (int i = 0; i < kDataSourceAcceptorEventCount; ++i)
    Advise(static_cast<TQZDataSourceAcceptorEvent>(i));
}

void TQZDataSourceAcceptor::SourceChanged() {
  if (!fEnabled) return;
  if (fHandlers[daeOnChange].Delegate)
    Invoke(daeOnChange);
  else if (fHandlers[daeOnStateChange].Delegate)
    Invoke(daeOnStateChange);
}

void TQZDataSourceAcceptor::Invoke(TQZDataSourceAcceptorEvent event) {
  // The delegate is held for the call: the handler may replace it.
  Ref<IQZNotifyDelegate> d = fHandlers[event].Delegate;
  if (d) d->Invoke();
}

}  // namespace qz
