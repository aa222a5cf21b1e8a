/*
 * Runs the state of a connection: DoConnect and DoDisconnect are called only when the state has to
 * change, and one test runs at a time. Changed and the update brackets share the nesting state in
 * fUpdateState and lead to ApplyChange, which disconnects before it notifies.
 */
#include "nodes/io/connection.h"

#include "core/errors/except_utils.h"

namespace qz {

TQZConnection::TQZConnection(IQZClassVendor* vendor)
    : fVendor(vendor),
      fOnChange(New<TQZNotifyDelegateConnectionPoint>()),
      fOnDisconnect(New<TQZNotifyDelegateConnectionPoint>()) {}

TQZConnection::~TQZConnection() {
  if (fOnChange) fOnChange->Free();
  if (fOnDisconnect) fOnDisconnect->Free();
  if (TQZContainedOperationBracketsAssist* a = fOperationBrackets.exchange(nullptr)) a->Free();
  if (TQZInterfacesScope* s = fScope.exchange(nullptr)) s->Free();
}

void TQZConnection::DoDispose() {
  try {
    // Done here and not in the destructor, where a virtual call would no longer reach the derived
    // DoDisconnect.
    Disconnect();
  } catch (...) {
    // Disposal goes on; the error of a failed disconnect has nobody to go to.
  }
  TQZConfigPersistImplements::DoDispose();
}

TQZInterfacesScope* TQZConnection::Scope() {
  return TQZInterfacesScope::GetOrCreate(fScope, static_cast<IQZInterfacesScopeContainer*>(this));
}

Ref<IQZInterfacesScope> TQZConnection::get_Scope() {
  TQZInterfacesScope* s = Scope();
  return s ? Ref<IQZInterfacesScope>(s->AsScope()) : nullptr;
}

Ref<IQZNotifyDelegateConnectionPoint> TQZConnection::get_OnChange() {
  return Ref<IQZNotifyDelegateConnectionPoint>(fOnChange);
}

Ref<IQZNotifyDelegateConnectionPoint> TQZConnection::get_OnDisconnect() {
  return Ref<IQZNotifyDelegateConnectionPoint>(fOnDisconnect);
}

void TQZConnection::DoConnect() { CreateAbstractError(this, "DoConnect")->Raise(); }

void TQZConnection::DoDisconnect() { CreateAbstractError(this, "DoDisconnect")->Raise(); }

void TQZConnection::Connect() {
  if (GetConnected()) return;
  DoConnect();
  // Set only after DoConnect returns, so an exception leaves the connection disconnected.
  fConnected.store(true);
}

void TQZConnection::Disconnect() {
  if (!GetConnected()) return;
  DoDisconnect();
  // Cleared before the notice, so listeners already see a disconnected connection. If DoDisconnect
  // raises, the flag stays set and no notice is sent.
  fConnected.store(false);
  fOnDisconnect->Notify();
}

void TQZConnection::TestConnection() {
  if (fConnected.load()) return;
  bool expected = false;
  // Only one caller can turn the flag from false to true. The refused caller leaves before the try
  // block, so it cannot clear the flag of the running test.
  if (!fTesting.compare_exchange_strong(expected, true))
    CreateSenderError(this, STestingAlreadyExecuting, etWarning)->Raise();
  try {
    DoTestConnection();
  } catch (...) {
    fTesting.store(false);
    throw;
  }
  fTesting.store(false);
}

void TQZConnection::ApplyChange() {
  Disconnect();
  fOnChange->Notify();
}

void TQZConnection::Changed() {
  // True outside a bracket; inside one the change is only marked as pending.
  if (MarkPendingIfNested(fUpdateState)) ApplyChange();
}

void TQZConnection::BeginUpdate(Ref<IQZUpdateCookie>& cookie) {
  BeginNesting(fUpdateState);
  // A cookie dropped without EndUpdate closes its brackets without applying.
  BeginUpdateCookie(static_cast<IQZUpdatable*>(this), cookie, [this](bool apply) {
    bool pending = false;
    if (EndNestingGetFlags(fUpdateState, pending) && pending && apply) ApplyChange();
  });
}

void TQZConnection::EndUpdate(Ref<IQZUpdateCookie>& cookie, bool apply) {
  // Comes first because it refuses a nil cookie by raising, before the nesting count is touched.
  EndUpdateCookie(static_cast<IQZUpdatable*>(this), cookie);
  bool pending = false;
  // With two brackets, the inner end lowers the level from 2 to 1 and applies nothing; the outer
  // end reaches 0, and its own apply decides.
  if (EndNestingGetFlags(fUpdateState, pending) && pending && apply) ApplyChange();
}

Ref<IQZOperationBrackets> TQZConnection::get_OperationBrackets() {
  TQZContainedOperationBracketsAssist* a =
      CreateBracketsAssist(fOperationBrackets, static_cast<IQZConnection*>(this),
                           static_cast<IQZOperationBracketsController*>(this));
  return Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(a));
}

}  // namespace qz
