// The base of every connection object: the file, REST-service and XSD-files connections here,
// and the database, 1C:Enterprise and warehouse connections elsewhere. A connection object is
// made by its connection vendor (model/vendors/model_vendors.h) with that vendor, handed along
// connection ports to the nodes that use it, and configured through its configurator.
//
//     class TQZMyConnection : public TQZConnection {
//       QZ_CLASS(TQZMyConnection, TQZConnection)
//      protected:
//       void DoConnect() override;      // establishes the connection
//       void DoDisconnect() override;   // releases it
//       void Verify() override;         // checks the settings without connecting
//     };
//     ... set_X(value): store, then Changed();
//
// The base keeps the state (connected or not), refuses overlapping tests ("Testing already
// executing", a warning), brackets configuration changes (IQZUpdatable: a change inside a
// bracket is applied once at the outermost EndUpdate with Apply true, dropped with Apply
// false), fires OnDisconnect after a disconnect and OnChange after a change (a change always
// disconnects first), offers one operation bracket (DoBeginOperation / DoEndOperation), keeps
// an interface scope (through which it finds the package's file storage and the node's
// variables) and answers the vendor that made it.
#pragma once

#include <atomic>
#include <cstdint>

#include "config/persist_object.h"
#include "core/events/brackets.h"
#include "core/events/connection_points.h"
#include "core/registry/scopes.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "nodes/io/connections_intf.h"

namespace qz {

inline constexpr TQZMessage<0> STestingAlreadyExecuting = "Testing already executing";

class TQZConnection
    : public TQZConfigPersistImplements<
          TQZCustomConfigPersistInterfacedObject, IQZInterfacesScopeContainer, IQZUpdatable,
          IQZClassVendorObject, IQZConnection, IQZConnectionConfigurator>,
      private IQZOperationBracketsController {
  QZ_CLASS(TQZConnection, TQZCustomConfigPersistInterfacedObject)

 public:
  explicit TQZConnection(IQZClassVendor* vendor);
  ~TQZConnection() override;

  // IQZInterfacesScopeContainer: made on the first call.
  Ref<IQZInterfacesScope> get_Scope() override;
  // IQZUpdatable
  void BeginUpdate(Ref<IQZUpdateCookie>& cookie) override;
  void EndUpdate(Ref<IQZUpdateCookie>& cookie, bool apply) override;
  // IQZClassVendorObject
  Ref<IQZClassVendor> get_Vendor() override { return fVendor; }
  // IQZConnection
  bool get_Connected() override { return GetConnected(); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override;
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override;
  // IQZConnectionConfigurator
  // Nothing when connected; a failure of DoConnect leaves the connection disconnected.
  void Connect() override;
  // Nothing when disconnected; else DoDisconnect, then OnDisconnect.
  void Disconnect() override;
  // Nothing when connected (a connected connection counts as tested); one test at a time.
  void TestConnection() override;
  // Checks the settings; nothing here.
  void Verify() override {}
  // One operation at a time: DoBeginOperation when it opens, DoEndOperation when it closes.
  Ref<IQZOperationBrackets> get_OperationBrackets() override;

  TQZInterfacesScope* Scope();
  bool Testing() const noexcept { return fTesting.load(); }
  int32_t UpdateLevel() const noexcept { return NestingCount(fUpdateState.load()); }

 protected:
  virtual void DoBeginOperation() {}
  virtual void DoEndOperation() {}
  virtual bool GetConnected() { return fConnected.load(); }
  // The root raises the abstract-call error.
  virtual void DoConnect();
  virtual void DoDisconnect();
  // Verify here.
  virtual void DoTestConnection() { Verify(); }
  // A setting changed: outside an update bracket the connection disconnects and OnChange
  // fires; inside one the change waits for the outermost EndUpdate.
  void Changed();
  // Disconnects first.
  void DoDispose() override;

 private:
  void ApplyChange();
  // IQZOperationBracketsController
  void BeginOperation() override { DoBeginOperation(); }
  void EndOperation(bool /*notify*/) override { DoEndOperation(); }

  Ref<IQZClassVendor> fVendor;
  std::atomic<TQZInterfacesScope*> fScope{nullptr};
  std::atomic<bool> fConnected{false};
  std::atomic<bool> fTesting{false};
  std::atomic<int64_t> fUpdateState{0};
  std::atomic<TQZContainedOperationBracketsAssist*> fOperationBrackets{nullptr};
  TQZNotifyDelegateConnectionPoint* fOnChange;      // owned
  TQZNotifyDelegateConnectionPoint* fOnDisconnect;  // owned
};

}  // namespace qz
