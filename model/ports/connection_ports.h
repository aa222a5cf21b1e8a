// Connection ports. A connection node publishes its connection object on its output port; the
// nodes that use the connection take it on an input port that accepts one connection
// interface:
//
//     // the connection node's component:
//     Ref<IQZConnectionOutputSocket> out = ...;          // from a TQZConnectionOutputSocketDef
//     out->get_OnGetConnection()->Advise(getConnection); // keeps the cookie
//     // a consumer: the connection, asked of the component once and kept
//     Ref<IQZConnection> c = out->get_Connection();
//     // a node using the connection: its input port of the database kind
//     dbInput->set_Input(c.get());                       // raises unless c is IQZDBConnection
//
// Output side: the connection kinds have no port kinds of their own.
// RegisterConnectionOutputSockets (run once by the server while it builds its root scope) makes,
// per output-definition vendor interface that the registered connection kinds name, one
// TQZConnectionOutputSocketDefVendor in the output definition vendors locator and one
// TQZConnectionOutputSocketVendor in the output port mapping locator, both under that interface's
// GUID; kinds naming the same interface share them.
//
// Input side: eight kinds (file, XSD, REST client, Tableau REST, XSD files, database, data
// warehouse, 1C:Enterprise 8), each a definition that declares its connection interface and a
// port that answers the linked connection typed. The database kind is registered by the
// database layer (nodes/io/db/db_ports.h), the others here. An unlinked input is configured when it
// is optional (file, Tableau REST), else inactive.
#pragma once

#include <atomic>
#include <mutex>

#include "core/threads/atomics.h"
#include "data/table/output_column_defs.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/port_defs.h"
#include "model/ports/port_families.h"
#include "model/ports/ports.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Output side.

// Holds at most one get-connection delegate (a second Advise while the first cookie is
// connected raises "Connection point supports only one connection").
class TQZGetConnectionDelegateConnectionPoint
    : public TQZSingleDelegatePoint<IQZGetConnectionDelegate,
                                    IQZGetConnectionDelegateConnectionPoint> {
  QZ_CLASS(TQZGetConnectionDelegateConnectionPoint, TQZCustomSingleDelegateConnectionPoint)

 public:
  using TQZSingleDelegatePoint::TQZSingleDelegatePoint;
  // The delegate's connection; "Connection point has no connection" without a delegate.
  Ref<IQZConnection> GetConnection() {
    Ref<IQZConnection> connection;
    Sink()->Invoke(connection);
    return connection;
  }
};

class TQZConnectionOutputSocketDef
    : public TQZImplementsForwarding<TQZModelOutputSocketDef,
                                     TQZForwards<IQZModelOutputSocketDefBuilder>,
                                     IQZConnectionOutputSocketDef> {
  QZ_CLASS(TQZConnectionOutputSocketDef, TQZModelOutputSocketDef)

 public:
  using TQZForward::TQZForward;
};

// The definition vendor of one output-definition vendor interface (the held info): its
// identifier is that interface's GUID, and a query for that GUID answers its
// IQZConnectionOutputSocketDefVendor. Caption: the class name; parameters: none.
class TQZConnectionOutputSocketDefVendor
    : public TQZSocketDefVendorLevel<TQZModelOutputSocketDefVendor, IQZConnectionOutputSocketDef,
                                     IQZConnectionOutputSocketDefFactory,
                                     IQZConnectionOutputSocketDefVendor> {
  QZ_CLASS(TQZConnectionOutputSocketDefVendor, TQZModelOutputSocketDefVendor)

 public:
  explicit TQZConnectionOutputSocketDefVendor(Ref<IQZInterfaceInfo> info);

  Ref<IQZConnectionOutputSocketDefFactory> GetConnectionOutputSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZConnectionOutputSocketDef> CreateConnectionOutputSocketDef() override {
    return NewBuilder();
  }
  // The held info.
  bool GetCustomInfo(Ref<IQZVendorInfo>& info) override;
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;

  const TGUID& HeldGuid() const noexcept { return fGuid; }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
  void DoDispose() override;

 private:
  Ref<IQZVendorInfo> fInfo;
  TGUID fGuid{};
};

// The output port of a connection node: configured from the start; get_Output is
// get_Connection.
class TQZConnectionOutputSocket
    : public TQZImplementsForwarding<TQZModelOutputSocket, TQZForwards<IQZModelOutputSocket>,
                                     IQZConnectionOutputSocket> {
  QZ_CLASS(TQZConnectionOutputSocket, TQZModelOutputSocket)

 public:
  explicit TQZConnectionOutputSocket(IQZModelOutputSocketVendor* vendor);
  ~TQZConnectionOutputSocket() override;

  Ref<IUnknown> get_Output() override;
  // The kept connection; on the first call the delegate's, published once: of callers racing
  // on the first call every one gets the same connection and the others are released. A
  // delegate answering nil leaves nothing kept.
  Ref<IQZConnection> get_Connection() override;
  Ref<IQZGetConnectionDelegateConnectionPoint> get_OnGetConnection() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZConnectionOutputSocket>();
  }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  void DoDispose() override;

 private:
  TQZGetConnectionDelegateConnectionPoint* fGetConnectionPoint = nullptr;  // owned
  TQZLockedReferenceCell<IQZConnection> fConnection;
};

// The port vendor of one output-definition vendor interface (the held info), registered in the
// output port mapping locator under that interface's GUID, which is also its
// get_SocketDefVendorGuid.
class TQZConnectionOutputSocketVendor
    : public TQZOutputSocketVendorLevel<TQZModelOutputSocketVendor, IQZConnectionOutputSocketVendor,
                                        IQZConnectionOutputSocketDefVendor,
                                        IQZConnectionOutputSocket> {
  QZ_CLASS(TQZConnectionOutputSocketVendor, TQZModelOutputSocketVendor)

 public:
  explicit TQZConnectionOutputSocketVendor(Ref<IQZInterfaceInfo> info);

  TGUID get_SocketDefVendorGuid() override { return fGuid; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;

  Ref<IQZInterfaceInfo> HeldInfo() const { return fInfo; }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZInterfaceInfo> fInfo;
  TGUID fGuid{};
};

// The two registration passes over the connection vendors locator, in its order: first one
// output definition vendor per output-definition vendor GUID into the output definition
// vendors locator, then one output port vendor per such GUID into the output port mapping
// locator; a GUID already registered is skipped, and a kind naming no interface is passed
// over. Runs under a lock of its own, so concurrent runs register each GUID once.
void RegisterConnectionOutputSockets();

// ---------------------------------------------------------------------------------------
// Input side: the bases.

// Declares IQZConnection; the kinds declare their own connection interface.
class TQZConnectionInputSocketDef
    : public TQZImplementsForwarding<TQZModelInputSocketDef,
                                     TQZForwards<IQZModelInputSocketDefBuilder>,
                                     IQZConnectionInputSocketDef> {
  QZ_CLASS(TQZConnectionInputSocketDef, TQZModelInputSocketDef)

 public:
  using TQZForward::TQZForward;
  // The GUID of InputIntfType.
  TGUID get_ConnectionIID() override { return InputIntfGuid(); }
  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<IQZConnection>(); }
};

// Not registered: the kinds' vendors derive from it.
class TQZConnectionInputSocketDefVendor
    : public TQZSocketDefVendorLevel<TQZModelInputSocketDefVendor, IQZConnectionInputSocketDef,
                                     IQZConnectionInputSocketDefFactory,
                                     IQZConnectionInputSocketDefVendor> {
  QZ_CLASS(TQZConnectionInputSocketDefVendor, TQZModelInputSocketDefVendor)

 public:
  Ref<IQZConnectionInputSocketDefFactory> GetConnectionInputSocketDefFactory() override {
    return OwnFactory();
  }
  Ref<IQZConnectionInputSocketDef> CreateConnectionInputSocketDef() override {
    return NewBuilder();
  }
};

// Holds the linked connection (typed by the definition's ConnectionIID, copied by
// AfterInitialize) and its change subscription: every change of the connection runs the
// port's Changed.
class TQZConnectionInputSocket
    : public TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>,
                                     IQZConnectionInputSocket> {
  QZ_CLASS(TQZConnectionInputSocket, TQZModelInputSocket)

 public:
  using TQZForward::TQZForward;

  // The linked connection; nil without a link.
  Ref<IQZConnection> get_Connection() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZConnectionInputSocket>();
  }
  TGUID ConnectionIID() const;

 protected:
  // The constraints, then ConnectionIID from the definition (IQZConnectionInputSocketDef).
  void AfterInitialize() override;
  // The input queried for ConnectionIID (nil stays nil; without it "Interface with %s
  // identifier not supported by the object"); the same connection changes nothing, another
  // one replaces the subscription and runs Changed once.
  void SetInputInternal(IUnknown* AInput) override;
  // Configured when optional, else while a connection is linked.
  TQZModelSocketConfigState GetConfigState() override;
  void DoDispose() override;
  // The linked connection answered as I; nil without one.
  template <Interface I>
  Ref<I> ConnectionAs() {
    Ref<IQZConnection> c = get_Connection();
    return c ? c.As<I>() : nullptr;
  }

 private:
  void ConnectionChanged() { Changed(); }

  mutable std::mutex fLock;
  Ref<IUnknown> fConnectionEntry;  // the linked object's ConnectionIID entry
  Ref<IQZConnection> fConnection;
  Ref<IQZDelegateConnectionCookie> fChangeSubscription;
  TGUID fConnectionIID{};
};

// Not registered.
class TQZConnectionInputSocketVendor
    : public TQZModelInputSocketVendorOf<IQZConnectionInputSocketVendor,
                                         IQZConnectionInputSocketDefVendor,
                                         TQZConnectionInputSocket> {
  QZ_CLASS(TQZConnectionInputSocketVendor, TQZModelInputSocketVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZConnectionInputSocket>();
  }
};

// ---------------------------------------------------------------------------------------
// Input side: the kinds' templates.

// A kind's definition: DefIntf on Base, declaring ConnectionIntf.
template <class Base, Interface DefIntf, Interface ConnectionIntf>
class TQZConnectionInputSocketDefOf
    : public TQZImplementsForwarding<Base, TQZForwards<IQZConnectionInputSocketDef>, DefIntf> {
  QZ_CLASS(TQZConnectionInputSocketDefOf, Base)
  using Inherited =
      TQZImplementsForwarding<Base, TQZForwards<IQZConnectionInputSocketDef>, DefIntf>;

 public:
  using Inherited::Inherited;
  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<ConnectionIntf>(); }
};

// A kind's port: PortIntf on Base, which answers BaseIntf (the connection port interface, or
// the port interface of the kind it derives from).
template <class Base, Interface PortIntf, Interface BaseIntf = IQZConnectionInputSocket>
class TQZConnectionInputSocketOf
    : public TQZImplementsForwarding<Base, TQZForwards<BaseIntf>, PortIntf> {
  QZ_CLASS(TQZConnectionInputSocketOf, Base)
  using Inherited = TQZImplementsForwarding<Base, TQZForwards<BaseIntf>, PortIntf>;

 public:
  using Inherited::Inherited;
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<PortIntf>(); }
};

// A kind's port vendor.
template <Interface VendorIntf, Interface DefVendorIntf, Interface PortIntf, class Port>
class TQZConnectionInputSocketVendorOf
    : public TQZModelInputSocketVendorOf<VendorIntf, DefVendorIntf, Port> {
  QZ_CLASS(TQZConnectionInputSocketVendorOf, TQZModelInputSocketVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<PortIntf>(); }
};

// ---------------------------------------------------------------------------------------
// Input side: the kinds.

#define QZ_CONNECTION_INPUT_KIND_DEF(Kind, Base)                                        \
  class TQZ##Kind##ConnectionInputSocketDef                                             \
      : public TQZConnectionInputSocketDefOf<Base, IQZ##Kind##ConnectionInputSocketDef, \
                                             IQZ##Kind##Connection> {                   \
    QZ_CLASS(TQZ##Kind##ConnectionInputSocketDef, Base)                                 \
                                                                                        \
   public:                                                                              \
    using TQZConnectionInputSocketDefOf::TQZConnectionInputSocketDefOf;                 \
  };

#define QZ_CONNECTION_INPUT_KIND_DEF_VENDOR(Kind, Base, Params)                             \
  class TQZ##Kind##ConnectionInputSocketDefVendor                                           \
      : public TQZSocketDefVendorOf<TQZ##Kind##ConnectionInputSocketDef, Base,              \
                                    IQZ##Kind##ConnectionInputSocketDef,                    \
                                    IQZ##Kind##ConnectionInputSocketDefFactory,             \
                                    IQZ##Kind##ConnectionInputSocketDefVendor> {            \
    QZ_CLASS(TQZ##Kind##ConnectionInputSocketDefVendor, Base)                               \
                                                                                            \
   public:                                                                                  \
    ::qz::Ref<IQZ##Kind##ConnectionInputSocketDefFactory>                                   \
        Get##Kind##ConnectionInputSocketDefFactory() override {                             \
      return OwnFactory();                                                                  \
    }                                                                                       \
    ::qz::Ref<IQZ##Kind##ConnectionInputSocketDef> Create##Kind##ConnectionInputSocketDef() \
        override {                                                                          \
      return NewBuilder();                                                                  \
    }                                                                                       \
    Params                                                                                  \
  };

#define QZ_CONNECTION_INPUT_KIND_PORT(Kind, Base, BaseIntf)                                    \
  class TQZ##Kind##ConnectionInputSocket                                                       \
      : public TQZConnectionInputSocketOf<Base, IQZ##Kind##ConnectionInputSocket, BaseIntf> {  \
    QZ_CLASS(TQZ##Kind##ConnectionInputSocket, Base)                                           \
                                                                                               \
   public:                                                                                     \
    using TQZConnectionInputSocketOf::TQZConnectionInputSocketOf;                              \
    ::qz::Ref<IQZ##Kind##Connection> Get##Kind##Connection() override {                        \
      return ConnectionAs<IQZ##Kind##Connection>();                                            \
    }                                                                                          \
  };                                                                                           \
  class TQZ##Kind##ConnectionInputSocketVendor                                                 \
      : public TQZConnectionInputSocketVendorOf<                                               \
            IQZ##Kind##ConnectionInputSocketVendor, IQZ##Kind##ConnectionInputSocketDefVendor, \
            IQZ##Kind##ConnectionInputSocket, TQZ##Kind##ConnectionInputSocket> {              \
    QZ_CLASS(TQZ##Kind##ConnectionInputSocketVendor, TQZModelInputSocketVendor)                \
  };

// The default parameters of the optional kinds: {spOptional, spMinor}.
#define QZ_CONNECTION_INPUT_OPTIONAL_PARAMS                        \
  ::qz::TQZSocketParameters GetSocketParameters() const override { \
    return ::qz::TQZSocketParameters{spOptional, spMinor};         \
  }

QZ_CONNECTION_INPUT_KIND_DEF(File, TQZConnectionInputSocketDef)
QZ_CONNECTION_INPUT_KIND_DEF_VENDOR(File, TQZConnectionInputSocketDefVendor,
                                    QZ_CONNECTION_INPUT_OPTIONAL_PARAMS)
QZ_CONNECTION_INPUT_KIND_PORT(File, TQZConnectionInputSocket, IQZConnectionInputSocket)

QZ_CONNECTION_INPUT_KIND_DEF(XSD, TQZConnectionInputSocketDef)
QZ_CONNECTION_INPUT_KIND_DEF_VENDOR(XSD, TQZConnectionInputSocketDefVendor, )
QZ_CONNECTION_INPUT_KIND_PORT(XSD, TQZConnectionInputSocket, IQZConnectionInputSocket)

QZ_CONNECTION_INPUT_KIND_DEF(RESTClient, TQZConnectionInputSocketDef)
QZ_CONNECTION_INPUT_KIND_DEF_VENDOR(RESTClient, TQZConnectionInputSocketDefVendor, )
QZ_CONNECTION_INPUT_KIND_PORT(RESTClient, TQZConnectionInputSocket, IQZConnectionInputSocket)

QZ_CONNECTION_INPUT_KIND_DEF(TableauRest, TQZConnectionInputSocketDef)
QZ_CONNECTION_INPUT_KIND_DEF_VENDOR(TableauRest, TQZConnectionInputSocketDefVendor,
                                    QZ_CONNECTION_INPUT_OPTIONAL_PARAMS)
QZ_CONNECTION_INPUT_KIND_PORT(TableauRest, TQZConnectionInputSocket, IQZConnectionInputSocket)

// The XSD-files kind derives from the XSD kind's classes (and keeps its parameters) but takes
// only XSD-files connections.
QZ_CONNECTION_INPUT_KIND_DEF(XSDFiles, TQZXSDConnectionInputSocketDef)
QZ_CONNECTION_INPUT_KIND_DEF_VENDOR(XSDFiles, TQZXSDConnectionInputSocketDefVendor, )
QZ_CONNECTION_INPUT_KIND_PORT(XSDFiles, TQZXSDConnectionInputSocket, IQZXSDConnectionInputSocket)

// The database kind's classes are the database layer's (nodes/io/db/db_ports.h): its connection
// interface answers the connection's database, which this layer does not know.

QZ_CONNECTION_INPUT_KIND_DEF(DW, TQZConnectionInputSocketDef)
QZ_CONNECTION_INPUT_KIND_DEF_VENDOR(DW, TQZConnectionInputSocketDefVendor, )
QZ_CONNECTION_INPUT_KIND_PORT(DW, TQZConnectionInputSocket, IQZConnectionInputSocket)

QZ_CONNECTION_INPUT_KIND_DEF(1Cv8, TQZConnectionInputSocketDef)
QZ_CONNECTION_INPUT_KIND_DEF_VENDOR(1Cv8, TQZConnectionInputSocketDefVendor, )
QZ_CONNECTION_INPUT_KIND_PORT(1Cv8, TQZConnectionInputSocket, IQZConnectionInputSocket)

#undef QZ_CONNECTION_INPUT_OPTIONAL_PARAMS
// QZ_CONNECTION_INPUT_KIND_DEF, _DEF_VENDOR and _PORT stay defined for the kinds of higher
// layers (in namespace qz, after including their connection interfaces).

// Module initialisation: the fourteen vendors of the seven input kinds; finalisation withdraws
// them.
void RegisterConnectionSockets();
void FinalizeConnectionSockets() noexcept;

}  // namespace qz
