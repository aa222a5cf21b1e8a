// Connection ports: the input kinds against test connections that answer the connection
// interfaces (the connection kinds themselves come later), the output port with its
// get-connection delegate, and the registration of the output kinds over test connection
// vendors.
#include "model/ports/connection_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/sysutils.h"
#include "core/testing/error_of.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"
#include "model/testing/test_vendors.h"
#include "model/vendors/model_vendors.h"

namespace qz {
namespace {

using testing::Braced;
using testing::ErrorOf;
using testing::kNoError;
using testing::TModelRootScope;

std::atomic<int> gLiveConnections{0};

// A connection answering the interfaces I (each an IQZConnection descendant); its change event
// fires on Change.
template <Interface... I>
class TTestConnection : public TQZImplements<TQZInterfacedObject, I...> {
  QZ_CLASS(TTestConnection, TQZInterfacedObject)

 public:
  TTestConnection()
      : fOnChange(NewOwned<TQZNotifyDelegateConnectionPoint>()),
        fOnDisconnect(NewOwned<TQZNotifyDelegateConnectionPoint>()) {
    ++gLiveConnections;
  }
  ~TTestConnection() override {
    fOnChange.reset();
    fOnDisconnect.reset();
    --gLiveConnections;
  }
  bool get_Connected() override { return true; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override {
    return Ref<IQZNotifyDelegateConnectionPoint>(fOnChange.get());
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override {
    return Ref<IQZNotifyDelegateConnectionPoint>(fOnDisconnect.get());
  }
  // The members of the file and XSD connection interfaces (plain members for the others).
  Ref<IQZFileStorage> get_FileStorage() { return nullptr; }
  Ref<IQZXSD> get_Schema() { return nullptr; }
  void Change() { fOnChange->Notify(); }
  int32_t ChangeSubscriptions() const { return fOnChange->SubscriptionCount(); }

 private:
  Owned<TQZNotifyDelegateConnectionPoint> fOnChange;
  Owned<TQZNotifyDelegateConnectionPoint> fOnDisconnect;
};

using TFileConnection = TTestConnection<IQZFileConnection>;
using TXSDConnection = TTestConnection<IQZXSDConnection>;
using TXSDFilesConnection = TTestConnection<IQZXSDFilesConnection>;
using TDWConnection = TTestConnection<IQZDWConnection>;
using TPlainConnection = TTestConnection<IQZConnection>;

// Counts the OnChange notifications of a port.
class TChangeCounter : public TImplements<TCustomInterfacedObject, IQZBooleanDelegate> {
  QZ_CLASS(TChangeCounter, TCustomInterfacedObject)

 public:
  void Invoke(bool) override { ++Count; }
  int Count = 0;
};

// One input kind: its vendors' keys, its connection interface, its definition's parameters
// and the status of an unlinked port.
struct TInputKind {
  const char* Name;
  const char* DefVendor;
  const char* PortVendor;
  const char* Connection;
  TGUID DefIntf;
  TGUID PortIntf;
  uint16_t Params;
  TQZSocketStatus Unlinked;
};

const TInputKind kInputKinds[] = {
    {"File", "{286C4154-2717-4101-B604-9B2969081981}", "{C466BD50-FF31-4B0E-BF0B-12783DB46F05}",
     "{E0D549BE-DF7F-4BA6-BD31-5263FAC164D8}", IQZFileConnectionInputSocketDef::IID,
     IQZFileConnectionInputSocket::IID, 3, ssConfigured},
    {"XSD", "{47646F39-CD3B-4239-A6D4-1604FEE35064}", "{BA76580A-ECC9-415E-9233-736D369F6228}",
     "{CDB3D316-9B9B-4465-9A92-D6583CEF3CE4}", IQZXSDConnectionInputSocketDef::IID,
     IQZXSDConnectionInputSocket::IID, 0, ssInactive},
    {"RESTClient", "{88C5A079-7B7A-4CFB-A872-6E2FE26E22C6}",
     "{B9CA3934-589E-4C19-9852-330FD2DF7F86}", "{3A688BE5-CD8C-49C4-9364-A147BA3E1390}",
     IQZRESTClientConnectionInputSocketDef::IID, IQZRESTClientConnectionInputSocket::IID, 0,
     ssInactive},
    {"TableauRest", "{54BE99F0-B273-44CE-848F-B9618ED656FA}",
     "{E05B6016-0F79-4BCE-9DC9-6998F9B533C8}", "{5476FE71-491E-410C-9235-3C5D1940DE35}",
     IQZTableauRestConnectionInputSocketDef::IID, IQZTableauRestConnectionInputSocket::IID, 3,
     ssConfigured},
    {"XSDFiles", "{BA726DEE-7281-429D-A0D0-251CB95F3BBE}", "{75D40721-AA5C-4E44-8215-BE372438D6DA}",
     "{80DCC348-1E45-465D-BAB4-A05556FAB62C}", IQZXSDFilesConnectionInputSocketDef::IID,
     IQZXSDFilesConnectionInputSocket::IID, 0, ssInactive},
    {"DW", "{3FCA1D50-0949-4753-B4B9-6959ECFA2495}", "{79FC5FCA-D0D8-4150-8737-237EA5941423}",
     "{3BA5A324-A76B-4D93-BBA4-C55B08608E8F}", IQZDWConnectionInputSocketDef::IID,
     IQZDWConnectionInputSocket::IID, 0, ssInactive},
    {"1Cv8", "{13512CAB-D3C8-416A-BAD2-7BBCE7C453D0}", "{72A6B40E-5A63-457C-AEFF-FAEA54BFDD0A}",
     "{2A6CE344-CC2B-4E15-BD27-2D9F71C24E29}", IQZ1Cv8ConnectionInputSocketDef::IID,
     IQZ1Cv8ConnectionInputSocket::IID, 0, ssInactive},
};

struct TInput {
  Ref<IQZModelInputSocketDefVendor> DefVendor;
  Ref<IQZModelInputSocketDef> Def;
  Ref<IQZModelInputSocket> Port;
};

// A port of the kind whose definition vendor has that GUID, made as a component's port items
// make it: the port vendor is the one mapped to the definition vendor; the port's scope is
// placed in the root scope.
TInput MakeInput(TModelRootScope& root, const TGUID& defVendorGuid) {
  TInput in;
  ModelInputSocketDefVendorsLocator()->GetObject(defVendorGuid, in.DefVendor);
  in.Def = in.DefVendor->GetInputSocketDefFactory()->CreateInputSocketDef();
  Ref<IQZModelInputSocketVendor> vendor;
  ModelInputSocketMappingVendorsLocator()->GetObject(defVendorGuid, vendor);
  in.Port = vendor->GetInputSocketFactory()->CreateInputSocket();
  root.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(in.Port)->get_Scope().get());
  in.Port->Initialize(in.Def.get(), false);
  return in;
}

// The port vendors and the definitions of their kinds reach the locators of a root scope.
class ConnectionPorts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
  void SetUp() override { fRoot.Serve(ModelInputSocketDefVendors()); }
  TInput MakeInput(const TGUID& defVendorGuid) { return qz::MakeInput(fRoot, defVendorGuid); }
  TInput MakeInput(const TInputKind& kind) { return MakeInput(StringToGuid(kind.DefVendor)); }

  TModelRootScope fRoot;
};

// Every kind: vendors under their keys, the port vendor mapped to the definition vendor, the
// definition's connection interface and parameters, the port's interface, and the status of
// an unlinked port (optional kinds are configured, the others inactive).
TEST_F(ConnectionPorts, TheEightInputKinds) {
  for (const TInputKind& kind : kInputKinds) {
    SCOPED_TRACE(kind.Name);
    TInput in = MakeInput(kind);
    const std::string prefix = std::string("TQZ") + kind.Name + "ConnectionInputSocket";
    EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(in.DefVendor)->get_Caption(),
              prefix + "DefVendor");
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(in.DefVendor)->get_Guid(),
              StringToGuid(kind.DefVendor));
    EXPECT_EQ(in.DefVendor->get_SocketParameters().Bits(), kind.Params);
    EXPECT_EQ(in.Def->get_SocketParameters().Bits(), kind.Params);
    Ref<IQZConnectionInputSocketDef> def =
        QueryInterfaceOrRaise<IQZConnectionInputSocketDef>(in.Def);
    EXPECT_EQ(Braced(def->get_ConnectionIID()), kind.Connection);
    EXPECT_TRUE(Supports(in.Def.get(), kind.DefIntf));

    Ref<IQZModelInputSocketVendor> vendor;
    ModelInputSocketVendorsLocator()->GetObject(StringToGuid(kind.PortVendor), vendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZModelSocketVendorSocketDefVendorGuid>(vendor)
                  ->get_SocketDefVendorGuid(),
              StringToGuid(kind.DefVendor));
    EXPECT_TRUE(Supports(in.Port.get(), kind.PortIntf));
    EXPECT_EQ(QueryInterfaceOrRaise<IQZModelSocketInfo>(in.Port)->get_Guid(), kind.PortIntf);
    EXPECT_EQ(in.Port->get_Status(), kind.Unlinked);
    EXPECT_FALSE(QueryInterfaceOrRaise<IQZConnectionInputSocket>(in.Port)->get_Connection());

    // The interface constraint asks for the kind's connection interface.
    Ref<IQZModelSocketConstraintItems> constraints = in.Port->get_Constraints();
    ASSERT_TRUE(constraints);
    ASSERT_EQ(constraints->get_Count(), 1);
    EXPECT_EQ(constraints->ConstraintItemAt(0)->get_Name(), "InterfaceConstraint");
    Ref<IQZModelSocketInterfaceConstraint> constraint =
        QueryInterfaceOrRaise<IQZModelSocketInterfaceConstraint>(
            constraints->ConstraintItemAt(0)->get_Constraint());
    EXPECT_EQ(Braced(constraint->get_Guid()), kind.Connection);
  }
}

// Each definition vendor answers get_ClassFactory on its own vendor interface and on the
// connection input one; both factories create the kind's definition.
TEST_F(ConnectionPorts, DefinitionVendorsAnswerBothFactories) {
  Ref<IQZModelInputSocketDefVendor> v;
  ModelInputSocketDefVendorsLocator()->GetObject(IQZXSDFilesConnectionInputSocketDefVendor::IID, v);
  Ref<IQZXSDFilesConnectionInputSocketDef> own =
      QueryInterfaceOrRaise<IQZXSDFilesConnectionInputSocketDefVendor>(v)
          ->GetXSDFilesConnectionInputSocketDefFactory()
          ->CreateXSDFilesConnectionInputSocketDef();
  Ref<IQZConnectionInputSocketDef> base =
      QueryInterfaceOrRaise<IQZConnectionInputSocketDefVendor>(v)
          ->GetConnectionInputSocketDefFactory()
          ->CreateConnectionInputSocketDef();
  for (IQZConnectionInputSocketDef* def :
       {static_cast<IQZConnectionInputSocketDef*>(own.get()), base.get()}) {
    EXPECT_EQ(def->get_ConnectionIID(), IQZXSDFilesConnection::IID);
    EXPECT_TRUE(Supports(def, IQZXSDConnectionInputSocketDef::IID));
    EXPECT_TRUE(SameInterfaceInstance(def->GetInputSocketDefVendor().get(), v.get()));
  }
  EXPECT_TRUE(SameInterfaceInstance(v->GetInputSocketDefFactory().get(), v.get()));
}

// Linking checks the kind's connection interface: a kind takes every object answering it
// (the XSD kind also an XSD-files connection); another object raises the interface error
// naming the kind's connection interface and leaves the port unlinked.
TEST_F(ConnectionPorts, LinkingTakesOnlyTheKindsConnection) {
  struct TCase {
    const char* Kind;
    Ref<IQZConnection> Connection;
    const char* Error;  // nullptr: linked
  };
  const TCase cases[] = {
      {"{3FCA1D50-0949-4753-B4B9-6959ECFA2495}", Make<TFileConnection>().As<IQZConnection>(),
       "Interface with {3BA5A324-A76B-4D93-BBA4-C55B08608E8F} identifier not supported by the "
       "object"},
      {"{3FCA1D50-0949-4753-B4B9-6959ECFA2495}", Make<TDWConnection>().As<IQZConnection>(),
       nullptr},
      {"{47646F39-CD3B-4239-A6D4-1604FEE35064}", Make<TXSDFilesConnection>().As<IQZConnection>(),
       nullptr},
      {"{BA726DEE-7281-429D-A0D0-251CB95F3BBE}", Make<TXSDConnection>().As<IQZConnection>(),
       "Interface with {80DCC348-1E45-465D-BAB4-A05556FAB62C} identifier not supported by the "
       "object"},
      {"{BA726DEE-7281-429D-A0D0-251CB95F3BBE}", Make<TXSDFilesConnection>().As<IQZConnection>(),
       nullptr},
      {"{54BE99F0-B273-44CE-848F-B9618ED656FA}", Make<TFileConnection>().As<IQZConnection>(),
       "Interface with {5476FE71-491E-410C-9235-3C5D1940DE35} identifier not supported by the "
       "object"},
      {"{286C4154-2717-4101-B604-9B2969081981}", Make<TPlainConnection>().As<IQZConnection>(),
       "Interface with {E0D549BE-DF7F-4BA6-BD31-5263FAC164D8} identifier not supported by the "
       "object"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    TInput in = MakeInput(StringToGuid(c.Kind));
    const std::string error = ErrorOf([&] { in.Port->set_Input(c.Connection.get()); });
    Ref<IQZConnectionInputSocket> port = QueryInterfaceOrRaise<IQZConnectionInputSocket>(in.Port);
    // The interface constraint judges the same object alike.
    EXPECT_EQ(in.Port->get_Constraints()->Verify(c.Connection.get(), mscmConnectLink, false),
              c.Error == nullptr);
    if (c.Error) {
      EXPECT_EQ(error, c.Error);
      EXPECT_FALSE(port->get_Connection());
      EXPECT_EQ(ErrorOf([&] {
                  in.Port->get_Constraints()->Verify(c.Connection.get(), mscmConnectLink, true);
                }),
                "Input and output ports are incompatible");
    } else {
      EXPECT_EQ(error, kNoError);
      EXPECT_EQ(port->get_Connection(), c.Connection);
      EXPECT_EQ(in.Port->get_Status(), ssConfigured);
    }
  }
}

// Each port answers its connection typed; the XSD-files port also as the XSD kind's.
TEST_F(ConnectionPorts, PortsAnswerTheirConnectionTyped) {
  Ref<TXSDFilesConnection> files = Make<TXSDFilesConnection>();
  TInput in = MakeInput(IQZXSDFilesConnectionInputSocketDefVendor::IID);
  in.Port->set_Input(static_cast<IQZXSDFilesConnection*>(files.get()));
  Ref<IQZXSDFilesConnectionInputSocket> port =
      QueryInterfaceOrRaise<IQZXSDFilesConnectionInputSocket>(in.Port);
  EXPECT_TRUE(SameInterfaceInstance(port->GetXSDFilesConnection().get(),
                                    static_cast<IQZXSDFilesConnection*>(files.get())));
  EXPECT_TRUE(SameInterfaceInstance(port->GetXSDConnection().get(),
                                    static_cast<IQZXSDFilesConnection*>(files.get())));

  Ref<TDWConnection> db = Make<TDWConnection>();
  TInput dbIn = MakeInput(IQZDWConnectionInputSocketDefVendor::IID);
  dbIn.Port->set_Input(static_cast<IQZDWConnection*>(db.get()));
  EXPECT_TRUE(SameInterfaceInstance(
      QueryInterfaceOrRaise<IQZDWConnectionInputSocket>(dbIn.Port)->GetDWConnection().get(),
      static_cast<IQZDWConnection*>(db.get())));
}

// The port follows its connection's changes; linking the same connection again keeps the one
// subscription; unlinking drops it, and the port is inactive again. Each set_Input fires the
// port's OnChange once.
TEST_F(ConnectionPorts, TheLinkedConnectionsChangesReachThePort) {
  Ref<TDWConnection> db = Make<TDWConnection>();
  Ref<TDWConnection> other = Make<TDWConnection>();
  TInput in = MakeInput(IQZDWConnectionInputSocketDefVendor::IID);
  Ref<TChangeCounter> changes = Make<TChangeCounter>();
  Ref<IQZDelegateConnectionCookie> cookie = in.Port->get_OnChange()->Advise(changes.get());
  IQZConnection* dbIntf = static_cast<IQZDWConnection*>(db.get());

  in.Port->set_Input(dbIntf);
  EXPECT_EQ(changes->Count, 1);
  EXPECT_EQ(db->ChangeSubscriptions(), 1);
  db->Change();
  EXPECT_EQ(changes->Count, 2);

  in.Port->set_Input(dbIntf);  // the same connection: nothing but the link's own notice
  EXPECT_EQ(changes->Count, 3);
  EXPECT_EQ(db->ChangeSubscriptions(), 1);

  in.Port->set_Input(static_cast<IQZDWConnection*>(other.get()));
  EXPECT_EQ(changes->Count, 4);
  EXPECT_EQ(db->ChangeSubscriptions(), 0);
  EXPECT_EQ(other->ChangeSubscriptions(), 1);
  db->Change();
  EXPECT_EQ(changes->Count, 4);

  in.Port->set_Input(nullptr);
  EXPECT_EQ(changes->Count, 5);
  EXPECT_EQ(other->ChangeSubscriptions(), 0);
  EXPECT_FALSE(QueryInterfaceOrRaise<IQZConnectionInputSocket>(in.Port)->get_Connection());
  EXPECT_EQ(in.Port->get_Status(), ssInactive);
  cookie->Unadvise();
}

// An unlinked required connection input refuses activation; an optional one opens.
TEST_F(ConnectionPorts, ActivationOfAnUnlinkedInput) {
  TInput required = MakeInput(IQZDWConnectionInputSocketDefVendor::IID);
  TInput optional = MakeInput(IQZFileConnectionInputSocketDefVendor::IID);
  struct TCase {
    TInput* In;
    const char* Error;
  };
  for (const TCase& c : {TCase{&required, "Port not configured"}, TCase{&optional, kNoError}}) {
    // A second Initialize is refused, so the access reference comes from the port object.
    TQZObject* obj = nullptr;
    ASSERT_TRUE(TryGetInterfaceObject(c.In->Port.get(), obj));
    auto* port = dynamic_cast<TQZModelInputSocket*>(obj);
    ASSERT_TRUE(port);
    Ref<IQZBracketedActivatable> activatable =
        port->GetInputSocketAccessReference()->get_Activatable();
    Ref<IQZOperationBracketsCookie> cookie;
    EXPECT_EQ(ErrorOf([&] { activatable->BeginOperation(cookie); }), c.Error);
    activatable->EndOperation(cookie, std::string(c.Error) != kNoError);
  }
}

// ---------------------------------------------------------------------------------------
// The output port.

// Answers a new connection per call and counts its calls; with Gate set every call waits there
// until all callers arrived.
class TGetConnection : public TImplements<TCustomInterfacedObject, IQZGetConnectionDelegate> {
  QZ_CLASS(TGetConnection, TCustomInterfacedObject)

 public:
  void Invoke(Ref<IQZConnection>& Connection) override {
    ++Calls;
    Connection = Make<TDWConnection>().As<IQZConnection>();
    if (Gate) Gate->arrive_and_wait();
  }
  std::atomic<int> Calls{0};
  std::latch* Gate = nullptr;
};

// A connection output port from the definition vendor registered for
// IQZConnectionOutputSocketDefVendor itself (the kind a connection vendor names by default).
Ref<IQZConnectionOutputSocket> MakeOutput() {
  Ref<IQZConnectionOutputSocketDefVendor> defVendor =
      Make<TQZConnectionOutputSocketDefVendor>(
          InterfaceInfoOf<IQZConnectionOutputSocketDefVendor>())
          .As<IQZConnectionOutputSocketDefVendor>();
  Ref<IQZConnectionOutputSocketDef> def =
      defVendor->GetConnectionOutputSocketDefFactory()->CreateConnectionOutputSocketDef();
  Ref<IQZModelOutputSocketVendor> vendor =
      Make<TQZConnectionOutputSocketVendor>(InterfaceInfoOf<IQZConnectionOutputSocketDefVendor>())
          .As<IQZModelOutputSocketVendor>();
  Ref<IQZConnectionOutputSocket> port =
      vendor->GetOutputSocketFactory()->CreateOutputSocket().As<IQZConnectionOutputSocket>();
  port->Initialize(def.get(), false);
  return port;
}

// Without a delegate get_Connection raises; with one the first call asks it and every later
// call answers the kept connection, which get_Output answers too.
TEST_F(ConnectionPorts, TheOutputKeepsTheConnectionOfItsDelegate) {
  Ref<IQZConnectionOutputSocket> port = MakeOutput();
  EXPECT_EQ(port->get_Status(), ssConfigured);
  EXPECT_EQ(ErrorOf([&] { port->get_Connection(); }), "Connection point has no connection");
  Ref<TGetConnection> delegate = Make<TGetConnection>();
  Ref<IQZDelegateConnectionCookie> cookie = port->get_OnGetConnection()->Advise(delegate.get());
  EXPECT_EQ(ErrorOf([&] { port->get_OnGetConnection()->Advise(Make<TGetConnection>().get()); }),
            "Connection point supports only one connection");
  Ref<IQZConnection> first = port->get_Connection();
  ASSERT_TRUE(first);
  EXPECT_EQ(port->get_Connection(), first);
  EXPECT_TRUE(SameInterfaceInstance(port->get_Output().get(), first.get()));
  EXPECT_EQ(delegate->Calls, 1);
  // The kept connection outlives the subscription.
  cookie.reset();
  EXPECT_EQ(port->get_Connection(), first);

  // A released cookie unsubscribes.
  Ref<IQZConnectionOutputSocket> fresh = MakeOutput();
  Ref<IQZDelegateConnectionCookie> dropped = fresh->get_OnGetConnection()->Advise(delegate.get());
  dropped.reset();
  EXPECT_EQ(ErrorOf([&] { fresh->get_Connection(); }), "Connection point has no connection");
}

// Callers racing on the first get_Connection all get the one kept connection; the delegate's
// other connections are released.
TEST_F(ConnectionPorts, RacingFirstCallsKeepOneConnection) {
  constexpr int kThreads = 8;
  const int liveBefore = gLiveConnections.load();
  Ref<IQZConnectionOutputSocket> port = MakeOutput();
  Ref<TGetConnection> delegate = Make<TGetConnection>();
  std::latch gate(kThreads);
  delegate->Gate = &gate;  // every caller is inside the delegate before any stores
  Ref<IQZDelegateConnectionCookie> cookie = port->get_OnGetConnection()->Advise(delegate.get());
  std::vector<Ref<IQZConnection>> seen(kThreads);
  {
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = port->get_Connection();
      });
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(delegate->Calls, kThreads);
  for (const Ref<IQZConnection>& c : seen) EXPECT_EQ(c, seen[0]);
  seen.clear();
  EXPECT_EQ(gLiveConnections.load() - liveBefore, 1);
  delegate->Gate = nullptr;
  EXPECT_TRUE(port->get_Connection());
  EXPECT_EQ(delegate->Calls, kThreads);
}

// ---------------------------------------------------------------------------------------
// Registration of the connection output kinds.

struct IQZTestFileConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZTestFileConnectionVendor, IQZConnectionVendor,
               "{F3100000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZTestFolderConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZTestFolderConnectionVendor, IQZConnectionVendor,
               "{F3100000-0000-4000-8000-000000000002}", "QZ_Test")
};
struct IQZTestDBConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZTestDBConnectionVendor, IQZConnectionVendor,
               "{F3100000-0000-4000-8000-000000000003}", "QZ_Test")
};
struct IQZTestPlainConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZTestPlainConnectionVendor, IQZConnectionVendor,
               "{F3100000-0000-4000-8000-000000000004}", "QZ_Test")
};
struct IQZTest1Cv8ConnectionVendor : IQZConnectionVendor {
  QZ_INTERFACE(IQZTest1Cv8ConnectionVendor, IQZConnectionVendor,
               "{F3100000-0000-4000-8000-000000000005}", "QZ_Test")
};

// A connection vendor naming OutputDefVendor (IUnknown: the default).
template <Interface VendorIntf, Interface OutputDefVendor>
class TKindVendor : public TQZConnectionVendorOf<TQZConnectionVendor, VendorIntf> {
  QZ_CLASS(TKindVendor, TQZConnectionVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZConnection>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZDatabaseConnectionVendorGroup>());
  }
  const TQZTypeInfo* OutputSocketDefVendorType() const override {
    if constexpr (std::is_same_v<OutputDefVendor, IUnknown>) {
      return TQZConnectionVendor::OutputSocketDefVendorType();
    } else {
      return TypeInfoOf<OutputDefVendor>();
    }
  }
};

using TFileKind = TKindVendor<IQZTestFileConnectionVendor, IQZFileConnectionOutputSocketDefVendor>;
using TFolderKind =
    TKindVendor<IQZTestFolderConnectionVendor, IQZFileConnectionOutputSocketDefVendor>;
using TDBKind = TKindVendor<IQZTestDBConnectionVendor, IQZDBConnectionOutputSocketDefVendor>;
using TPlainKind = TKindVendor<IQZTestPlainConnectionVendor, IUnknown>;
using T1Cv8Kind = TKindVendor<IQZTest1Cv8ConnectionVendor, IQZ1Cv8ConnectionOutputSocketDefVendor>;

TQZVendorsLocator* LocatorObject(IUnknown* locator) {
  TQZObject* obj = nullptr;
  return TryGetInterfaceObject(locator, obj) ? dynamic_cast<TQZVendorsLocator*>(obj) : nullptr;
}

// Registers the test connection kinds for the suite; takes them and the output kinds made for
// them out again.
class ConnectionOutputKinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterModelModule();
    RegisterVendorClass<TFileKind>(ConnectionVendors(), sRegs[0]);
    RegisterVendorClass<TFolderKind>(ConnectionVendors(), sRegs[1]);
    RegisterVendorClass<TDBKind>(ConnectionVendors(), sRegs[2]);
    RegisterVendorClass<TPlainKind>(ConnectionVendors(), sRegs[3]);
    RegisterVendorClass<T1Cv8Kind>(ConnectionVendors(), sRegs[4]);
  }
  static void TearDownTestSuite() {
    for (TQZRegisteredSingletonRegistration& reg : sRegs) {
      ConnectionVendors().RemoveRegistration(&reg);
      reg.Finalize();
    }
    TQZVendorsLocator* defs = ModelOutputSocketDefVendors().GetLocator();
    TQZVendorsLocator* mapping = LocatorObject(ModelOutputSocketMappingVendorsLocator().get());
    for (const TGUID& g : Keys()) {
      Ref<IUnknown> held;
      if (defs->FindObject(g, held) &&
          dynamic_cast<TQZConnectionOutputSocketDefVendor*>(ObjectOf(held.get()))) {
        defs->Unregister(g);
      }
      if (mapping->FindObject(g, held)) mapping->Unregister(g);
    }
  }
  static TQZObject* ObjectOf(IUnknown* intf) {
    TQZObject* obj = nullptr;
    return TryGetInterfaceObject(intf, obj) ? obj : nullptr;
  }
  // The output-definition vendor GUIDs the test kinds name.
  static std::vector<TGUID> Keys() {
    return {IQZFileConnectionOutputSocketDefVendor::IID, IQZDBConnectionOutputSocketDefVendor::IID,
            IQZConnectionOutputSocketDefVendor::IID, IQZ1Cv8ConnectionOutputSocketDefVendor::IID};
  }
  static inline TQZRegisteredSingletonRegistration sRegs[5];
};

// One definition vendor and one port vendor per named interface; the file and folder kinds
// name the same one and share them. The definition vendor's identifier is the named
// interface's GUID, under which it also answers; the port vendor serves it.
TEST_F(ConnectionOutputKinds, OneDefinitionVendorAndOnePortVendorPerNamedInterface) {
  RegisterConnectionOutputSockets();
  RegisterConnectionOutputSockets();  // a second run finds everything registered
  std::set<const void*> defVendors, portVendors;
  for (const TGUID& g : Keys()) {
    SCOPED_TRACE(Braced(g));
    Ref<IQZModelOutputSocketDefVendor> defVendor;
    ModelOutputSocketDefVendorsLocator()->GetObject(g, defVendor);
    defVendors.insert(ObjectOf(defVendor.get()));
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(defVendor)->get_Guid(), g);
    Ref<IUnknown> asNamed;
    ASSERT_EQ(defVendor->QueryInterface(g, asNamed.put_void()), S_OK);
    EXPECT_TRUE(SameInterfaceInstance(asNamed.get(), defVendor.get()));
    EXPECT_EQ(QueryInterfaceOrRaise<IQZCaptionInfo>(defVendor)->get_Caption(),
              "TQZConnectionOutputSocketDefVendor");
    EXPECT_TRUE(defVendor->get_SocketParameters().IsEmpty());
    Ref<IQZModelOutputSocketDef> def =
        defVendor->GetOutputSocketDefFactory()->CreateOutputSocketDef();
    EXPECT_TRUE(Supports(def.get(), IQZConnectionOutputSocketDef::IID));

    Ref<IQZModelOutputSocketVendor> vendor;
    ModelOutputSocketMappingVendorsLocator()->GetObject(g, vendor);
    portVendors.insert(ObjectOf(vendor.get()));
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(vendor)->get_Guid(),
              StringToGuid("{CB224932-4B62-49C0-AB5A-AE25E761CE6F}"));
    EXPECT_EQ(QueryInterfaceOrRaise<IQZModelSocketVendorSocketDefVendorGuid>(vendor)
                  ->get_SocketDefVendorGuid(),
              g);
    Ref<IQZModelOutputSocket> port = vendor->GetOutputSocketFactory()->CreateOutputSocket();
    port->Initialize(def.get(), false);
    EXPECT_TRUE(Supports(port.get(), IQZConnectionOutputSocket::IID));
    EXPECT_EQ(QueryInterfaceOrRaise<IQZModelSocketInfo>(port)->get_ModelSocketDefVendorGuid(), g);
  }
  EXPECT_EQ(defVendors.size(), Keys().size());
  EXPECT_EQ(portVendors.size(), Keys().size());
}

// Runs on several threads at once register each definition and port vendor once.
TEST_F(ConnectionOutputKinds, ConcurrentRunsRegisterOnce) {
  constexpr int kThreads = 6;
  std::barrier start(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      errors[i] = ErrorOf([] { RegisterConnectionOutputSockets(); });
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, kNoError);
  for (const TGUID& g : Keys()) {
    Ref<IQZModelOutputSocketDefVendor> defVendor;
    EXPECT_TRUE(ModelOutputSocketDefVendorsLocator()->FindObject(g, defVendor));
  }
}

}  // namespace
}  // namespace qz
