// Generated proxies talking to generated invokers (tools/idlgen/testdata/proxy.idl) through an
// in-process loop: every value kind both ways, errors crossing back, QueryInterface over the
// wire and the Release of a proxy's references when it goes.
#include "remote/object_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/base/interfaces.h"
#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "remote/cached_data_intf.h"
#include "remote/cached_data_intf_ids.h"
#include "remote/interface_provider.h"
#include "remote/message_services.h"
#include "remote/object_table.h"
#include "remote/proxy_table.h"
#include "remote/remote_exceptions.h"
#include "remote/remote_invoker.h"
#include "remote/testing/loop_session.h"
#include "remote/testing/session_testing.h"
#include "tools/idlgen/testdata/proxy_intf.h"
#include "tools/idlgen/testdata/proxy_intf_ids.h"

namespace qz {

void RegisterProxyProxies();

namespace {

using testing::TLoopSession;

class TNode : public TQZImplements<TQZInterfacedObject, IQZProxyNode, IQZProxyOther> {
  QZ_CLASS(TNode, TQZInterfacedObject)

 public:
  std::string get_Name() override { return Name; }
  void set_Name(std::string_view v) override { Name = v; }
  void Fail(std::string_view text) override { throw EQZException(std::string(text)); }
  void Ping(std::string_view text) override { Pinged += std::string(text); }
  int32_t get_Answer() override { return 42; }
  std::string Name;
  std::string Pinged;
};

class TKinds final : public TQZImplements<TQZInterfacedObject, IQZProxyKinds> {
  QZ_CLASS(TKinds, TQZInterfacedObject)

 public:
  std::string get_Name() override { return "kinds"; }
  void set_Name(std::string_view) override {}
  void Fail(std::string_view text) override { throw EQZException("Failed: " + std::string(text)); }
  void Ping(std::string_view) override {}
  int64_t Integers(int8_t a, int16_t b, int32_t c, int64_t d, uint8_t e, uint16_t f, uint32_t g,
                   uint64_t h, int64_t i, uint64_t j) override {
    Seen = {a,
            b,
            c,
            d,
            e,
            f,
            static_cast<int64_t>(g),
            static_cast<int64_t>(h),
            i,
            static_cast<int64_t>(j)};
    return INT64_MIN + 1;
  }
  double Reals(float a, double b, double c, TCurrency d, int64_t e, TCurrency& f) override {
    f = TCurrency{d.Scaled * 2};
    return a + b + c + static_cast<double>(e);
  }
  char16_t Chars(char a, char16_t b, char c, char& d) override {
    d = static_cast<char>(a + 1);
    return static_cast<char16_t>(b + (c == 'z' ? 1 : 0));
  }
  std::string Strings(std::string_view a, std::string_view b, std::string_view c, std::string& d,
                      std::string& e) override {
    d = std::string(c) + "!";
    e = std::string(e) + std::string(b);
    return std::string(a) + "|" + std::string(b);
  }
  TProxySet Enums(TProxyColor a, TProxySet b, TProxyColor& c) override {
    c = a == pcRed ? pcBlue : pcNone;
    return static_cast<TProxySet>(b | 0x8000);
  }
  bool Flags(bool a, bool& b) override {
    b = !b;
    return a;
  }
  TGUID Guids(const TGUID& a, TGUID& b) override {
    b = a;
    return IQZProxyNode::IID;
  }
  Variant Variants(const Variant& a, Variant& b, Variant& c) override {
    c = b;
    b = a;
    return Variant(std::string("result"));
  }
  Ref<IQZProxyNode> Interfaces(IQZProxyNode* a, Ref<IQZProxyNode>& b,
                               Ref<IQZProxyNode>& c) override {
    In = Ref<IQZProxyNode>(a);
    c = b;
    b = Make<TNode>();
    Ref<TNode> fresh = Make<TNode>();
    fresh->Name = "fresh";
    return fresh;
  }
  std::vector<Ref<IQZProxyNode>> Arrays(const std::vector<int32_t>& a,
                                        const std::vector<std::string>& b, std::vector<Variant>& c,
                                        std::vector<std::vector<double>>& d,
                                        const std::array<int16_t, 3>& e) override {
    d = {{1.5}, {}, {static_cast<double>(a.size()), static_cast<double>(e[2])}};
    c.push_back(Variant(static_cast<int32_t>(b.size())));
    std::vector<Ref<IQZProxyNode>> out;
    for (const std::string& name : b) {
      Ref<TNode> n = Make<TNode>();
      n->Name = name;
      out.emplace_back(n);
    }
    return out;
  }
  void NoArguments() override { ++Calls; }

  std::vector<int64_t> Seen;
  Ref<IQZProxyNode> In;
  int32_t Calls = 0;
};

struct TProxyFixture : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterProxyRemoteInterfaces();
    RegisterProxyProxies();
  }
  TLoopSession Loop;
};

TEST_F(TProxyFixture, ScalarKindsCrossBothWays) {
  Ref<TKinds> target = Make<TKinds>();
  Ref<IQZProxyKinds> kinds = Loop.Connect<IQZProxyKinds>(target.get(), IQZProxyKinds_InterfaceID);
  ASSERT_NE(TQZObjectProxy::FromInterface(kinds.get()), nullptr);

  EXPECT_EQ(
      kinds->Integers(-5, -300, -70000, INT64_MIN, 250, 65000, 4000000000u, UINT64_MAX, -9, 7),
      INT64_MIN + 1);
  EXPECT_EQ(target->Seen,
            (std::vector<int64_t>{-5, -300, -70000, INT64_MIN, 250, 65000, 4000000000, -1, -9, 7}));
  TCurrency f{};
  EXPECT_DOUBLE_EQ(kinds->Reals(0.5f, 1.25, 2.0, TCurrency{12345}, 4, f), 7.75);
  EXPECT_EQ(f.Scaled, 24690);
  char d = 0;
  EXPECT_EQ(kinds->Chars('a', u'Ж', 'z', d), u'З');
  EXPECT_EQ(d, 'b');
  std::string out, var = "x";
  EXPECT_EQ(kinds->Strings("Привет", "ansi", "", out, var), "Привет|ansi");
  EXPECT_EQ(out, "!");
  EXPECT_EQ(var, "xansi");
  TProxyColor color = pcGreen;
  EXPECT_EQ(kinds->Enums(pcRed, 0x0102, color), 0x8102);
  EXPECT_EQ(color, pcBlue);
  bool flag = true;
  EXPECT_FALSE(kinds->Flags(false, flag));
  EXPECT_FALSE(flag);
  TGUID guid{};
  EXPECT_EQ(kinds->Guids(IQZProxyKinds::IID, guid), IQZProxyNode::IID);
  EXPECT_EQ(guid, IQZProxyKinds::IID);
  Variant b(int32_t{7}), c;
  EXPECT_EQ(kinds->Variants(Variant(3.5), b, c).RawString(), "result");
  EXPECT_EQ(b.RawDouble(), 3.5);
  EXPECT_EQ(c.RawInt64(), 7);
  kinds->NoArguments();
  EXPECT_EQ(target->Calls, 1);
  EXPECT_EQ(kinds->get_Name(), "kinds");  // an inherited method
}

TEST_F(TProxyFixture, ArraysAndInterfacesBecomeProxiesAndGoBack) {
  Ref<TKinds> target = Make<TKinds>();
  Ref<IQZProxyKinds> kinds = Loop.Connect<IQZProxyKinds>(target.get(), IQZProxyKinds_InterfaceID);
  {
    std::vector<Variant> c{Variant(std::string("v"))};
    std::vector<std::vector<double>> d{{9.0}};
    std::vector<Ref<IQZProxyNode>> nodes = kinds->Arrays({1, 2, 3}, {"a", "bb"}, c, d, {1, 2, -3});
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1]->get_Name(), "bb");
    EXPECT_EQ(d, (std::vector<std::vector<double>>{{1.5}, {}, {3.0, -3.0}}));
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].RawString(), "v");
    EXPECT_EQ(c[1].RawInt64(), 2);
    EXPECT_EQ(Loop.Exported(), 3);

    // A proxy handed back names the server's own object again.
    Ref<IQZProxyNode> b = nodes[0], cOut;
    Ref<IQZProxyNode> fresh = kinds->Interfaces(nodes[1].get(), b, cOut);
    ASSERT_NE(target->In, nullptr);
    EXPECT_EQ(TQZObjectProxy::FromInterface(target->In.get()), nullptr);  // the object itself
    EXPECT_EQ(target->In->get_Name(), "bb");
    target->In.reset();
    ASSERT_NE(cOut, nullptr);
    EXPECT_EQ(cOut->get_Name(), "a");  // var in, out back: a new proxy of the same object
    EXPECT_EQ(fresh->get_Name(), "fresh");
    EXPECT_NE(b.get(), nodes[0].get());
    EXPECT_EQ(b->get_Name(), "");
    Ref<IQZProxyNode> none;
    // Nil crosses as (-1, -1) both ways.
    EXPECT_EQ(kinds->Interfaces(nullptr, none, cOut)->get_Name(), "fresh");
    EXPECT_EQ(target->In, nullptr);
    EXPECT_EQ(cOut, nullptr);
  }
  // Every proxy gone: each handed its references back and the server dropped its exports.
  EXPECT_EQ(Loop.Exported(), 1);
}

TEST_F(TProxyFixture, ErrorsCrossBackAndOneWayCallsDoNotWait) {
  Ref<TNode> target = Make<TNode>();
  Ref<IQZProxyNode> node = Loop.Connect<IQZProxyNode>(target.get(), IQZProxyNode_InterfaceID);
  EXPECT_EQ(testing::ClassAndErrorOf([&] { node->Fail("no such file"); }),
            "EQZException: no such file");
  node->Ping("one");
  node->Ping("two");
  EXPECT_EQ(target->Pinged, "onetwo");
  node->set_Name("renamed");
  EXPECT_EQ(target->Name, "renamed");
  EXPECT_EQ(node->get_Name(), "renamed");
}

TEST_F(TProxyFixture, AOneWayMethodSentAsARequestIsAnsweredAfterTheCall) {
  Ref<TNode> target = Make<TNode>();
  const int32_t id =
      Loop.Server.Export(static_cast<IQZProxyNode*>(target.get()), IQZProxyNode_InterfaceID);
  for (const uint8_t type : {mtRequest, mtNotification}) {
    Ref<TQZMessageDynamicData> request = NewMessageData();
    request->set_StaticDataSize(IQZProxyNode_Ping_RequestSize);
    request->WriteRequestHeader(type, testing::kLoopServer, id, IQZProxyNode_Ping_MethodID);
    request->SetMessageID(77);
    request->SetSlot<int32_t>(32, request->WriteString("p"));
    Ref<TQZMessageDynamicData> received = NewMessageData();
    received->AssignReceived(request->Data(), request->DataSize());
    Loop.Server.Reply.clear();
    Invoke(*Loop.Server.Table.Find(id, false), Loop.Server, *received);
    if (type == mtNotification) {
      EXPECT_TRUE(Loop.Server.Reply.empty());
      continue;
    }
    // The call is made first, then the empty reply goes to the waiting caller.
    EXPECT_EQ(target->Pinged, "p");
    ASSERT_FALSE(Loop.Server.Reply.empty());
    Ref<TQZMessageDynamicData> reply = NewMessageData();
    reply->AssignReceived(Loop.Server.Reply.data(), static_cast<int32_t>(Loop.Server.Reply.size()));
    EXPECT_EQ(reply->get_MessageType(), mtResponse);
    EXPECT_EQ(reply->get_MessageID(), 77);
    EXPECT_EQ(reply->DataSize(), CommonHeaderSize);
  }
  EXPECT_EQ(target->Pinged, "pp");
}

TEST_F(TProxyFixture, QueryInterfaceGoesOverTheWire) {
  Ref<TNode> target = Make<TNode>();
  Ref<IQZProxyNode> node = Loop.Connect<IQZProxyNode>(target.get(), IQZProxyNode_InterfaceID);
  TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(node.get());
  ASSERT_NE(proxy, nullptr);
  const int32_t before = Loop.Requests;
  Ref<IUnknown> same;
  EXPECT_EQ(proxy->QueryRemoteInterface(IQZProxyNode::IID, same), S_OK);
  EXPECT_EQ(Loop.Requests, before);  // its own interface: nothing sent

  void* raw = nullptr;
  ASSERT_EQ(node->QueryInterface(IQZProxyOther::IID, &raw), S_OK);
  Ref<IQZProxyOther> other = Ref<IQZProxyOther>::Adopt(static_cast<IQZProxyOther*>(raw));
  EXPECT_EQ(other->get_Answer(), 42);
  EXPECT_EQ(Loop.Exported(), 2);

  Ref<IUnknown> none;
  EXPECT_EQ(proxy->QueryRemoteInterface(Guid("{11111111-2222-3333-4444-555555555555}"), none),
            E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(testing::ErrorOf([&] { proxy->QueryRemoteInterface(TGUID{}, none); }),
            "Interface identifier must not be null");
  EXPECT_EQ(node->QueryInterface(TGUID{}, &raw), E_INVALIDARG);  // the query cannot raise
  // ... but the callers that raise raise the proxy's error, not "not supported".
  EXPECT_EQ(testing::ErrorOf([&] { QueryInterfaceOrRaise(node.get(), TGUID{}, &raw); }),
            "Interface identifier must not be null");
  // Whether the object is disposed is the peer's to answer: S_OK with nil, it lives.
  const int32_t asked = Loop.Requests;
  raw = proxy;
  EXPECT_EQ(node->QueryInterface(IQZDisposed::IID, &raw), S_OK);
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(Loop.Requests, asked + 1);
  other.reset();
  EXPECT_EQ(Loop.Exported(), 1);
}

// An object that serves only IQZProxyNode, and a provider that adds IQZProxyOther to it.
class TPlainNode final : public TQZImplements<TQZInterfacedObject, IQZProxyNode> {
  QZ_CLASS(TPlainNode, TQZInterfacedObject)

 public:
  std::string get_Name() override { return "plain"; }
  void set_Name(std::string_view) override {}
  void Fail(std::string_view) override {}
  void Ping(std::string_view) override {}
};

class TOtherProvider final : public TQZImplements<TQZCustomInterfaceProvider, IQZProxyOther> {
  QZ_CLASS(TOtherProvider, TQZCustomInterfaceProvider)

 public:
  using TQZImplements::TQZImplements;
  int32_t get_Answer() override {
    return static_cast<int32_t>(static_cast<IQZProxyNode*>(Target())->get_Name().size());
  }
};

const TQZCustomInterfaceProviderClass kOtherProvider{
    IQZProxyNode::IID, IQZProxyOther::IID, [](IUnknown* target) -> Ref<IUnknown> {
      return Ref<IUnknown>(Make<TOtherProvider>(Ref<IUnknown>(target))->GetUnknownEntry());
    }};

// QueryInterface (method 0) sent straight to the invoker of an exported object.
TQZQueryInterfaceAnswer AskInvoker(testing::TLoopSession& loop, int32_t id, const TGUID& iid) {
  Ref<TQZMessageDynamicData> request = NewMessageData();
  request->set_StaticDataSize(QueryInterfaceRequestSize);
  request->WriteRequestHeader(mtRequest, testing::kLoopServer, id, QueryInterface_MethodID);
  request->SetSlot(32, iid);
  Ref<TQZMessageDynamicData> received = NewMessageData();
  received->AssignReceived(request->Data(), request->DataSize());
  loop.Server.Reply.clear();
  Invoke(*loop.Server.Table.Find(id, false), loop.Server, *received);
  Ref<TQZMessageDynamicData> reply = NewMessageData();
  reply->AssignReceived(loop.Server.Reply.data(), static_cast<int32_t>(loop.Server.Reply.size()));
  return ReadQueryInterfaceReply(*reply);
}

TEST_F(TProxyFixture, CustomInterfacesAreServedByTheirProvider) {
  // A custom interface routes the method ids its description lists (0, 1, 2, then its own).
  const TQZRemoteInterfaceInfo otherInfo = GetRemoteInterface(IQZProxyOther_InterfaceID);
  struct TClear {
    const TQZRemoteInterfaceInfo& Other;
    ~TClear() {
      UnregisterCustomInterfaceProviderType(&kOtherProvider);
      RegisterRemoteInterface(Other, IQZProxyOther_InterfaceID);
    }
  } clear{otherInfo};
  TQZRemoteInterfaceInfo listed = otherInfo;
  listed.MethodIndexes = {0, 1, 2, IQZProxyOther_get_Answer_MethodID};
  RegisterRemoteInterface(listed, IQZProxyOther_InterfaceID);
  RegisterCustomInterfaceProviderType(&kOtherProvider, true);
  // The base and, with includeDerived, what derives from it (IQZProxyKinds); the module's own
  // providers (the cached tables and tree readers) keep their entries beside these.
  std::vector<TQZCustomInterfaceMapping> map;
  for (const TQZCustomInterfaceMapping& m : GetCustomInvokerInterfaceMappings())
    if (std::find(m.CustomIDs.begin(), m.CustomIDs.end(), IQZProxyOther_InterfaceID) !=
        m.CustomIDs.end())
      map.push_back(m);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[0],
            (TQZCustomInterfaceMapping{IQZProxyNode_InterfaceID, {IQZProxyOther_InterfaceID}}));
  EXPECT_EQ(map[1],
            (TQZCustomInterfaceMapping{IQZProxyKinds_InterfaceID, {IQZProxyOther_InterfaceID}}));
  const TQZCustomInterfaceProviderClass* cls = nullptr;
  int32_t custom = -1;
  ASSERT_TRUE(FindCustomMethodProvider(IQZProxyKinds_InterfaceID, IQZProxyOther_get_Answer_MethodID,
                                       cls, custom));
  EXPECT_EQ(cls, &kOtherProvider);
  EXPECT_EQ(custom, IQZProxyOther_InterfaceID);
  EXPECT_FALSE(FindCustomMethodProvider(IQZProxyOther_InterfaceID,
                                        IQZProxyOther_get_Answer_MethodID, cls, custom));
  EXPECT_FALSE(FindCustomMethodProvider(IQZProxyNode_InterfaceID, IQZProxyNode_get_Name_MethodID,
                                        cls, custom));

  Ref<TPlainNode> target = Make<TPlainNode>();
  const int32_t id =
      Loop.Server.Export(static_cast<IQZProxyNode*>(target.get()), IQZProxyNode_InterfaceID);
  // The invoker's own object under its own id, S_OK, although the target lacks the interface.
  const TQZQueryInterfaceAnswer answer = AskInvoker(Loop, id, IQZProxyOther::IID);
  EXPECT_EQ(answer.Result, S_OK);
  EXPECT_EQ(answer.Ref, (TQZRemoteObjectRef{testing::kLoopServer, id}));
  EXPECT_EQ(Loop.Exported(), 1);
  // Through a proxy: its method reaches the provider made for the target.
  Ref<IQZProxyNode> node = Loop.Connect<IQZProxyNode>(target.get(), IQZProxyNode_InterfaceID);
  Ref<IQZProxyOther> other;
  ASSERT_TRUE(Supports(node.get(), other));
  EXPECT_EQ(other->get_Answer(), 5);
}

TEST_F(TProxyFixture, QueryInterfaceRefusedByTheDescription) {
  Ref<TNode> target = Make<TNode>();
  const int32_t id =
      Loop.Server.Export(static_cast<IQZProxyNode*>(target.get()), IQZProxyNode_InterfaceID);
  const TQZRemoteInterfaceInfo nodeInfo = GetRemoteInterface(IQZProxyNode_InterfaceID);
  const TQZRemoteInterfaceInfo otherInfo = GetRemoteInterface(IQZProxyOther_InterfaceID);
  struct TRestore {
    const TQZRemoteInterfaceInfo& Node;
    const TQZRemoteInterfaceInfo& Other;
    ~TRestore() {
      RegisterRemoteInterface(Node, IQZProxyNode_InterfaceID);
      RegisterRemoteInterface(Other, IQZProxyOther_InterfaceID);
    }
  } restore{nodeInfo, otherInfo};
  for (const auto* info : {&nodeInfo, &otherInfo}) {
    TQZRemoteInterfaceInfo refused = *info;
    refused.AllowQueryInterface = false;
    RegisterRemoteInterface(
        refused, info == &nodeInfo ? IQZProxyNode_InterfaceID : IQZProxyOther_InterfaceID);
  }
  // The invoker's own interface is never refused.
  const TQZQueryInterfaceAnswer own = AskInvoker(Loop, id, IQZProxyNode::IID);
  EXPECT_EQ(own.Result, S_OK);
  EXPECT_EQ(own.Ref, (TQZRemoteObjectRef{testing::kLoopServer, id}));
  const std::string refusal =
      "Failed to query interface with {5B0F1E2A-7C3D-4E8F-9A1B-2C3D4E5F6073} identifier via "
      "QueryInterface";
  EXPECT_EQ(testing::ErrorOf([&] { AskInvoker(Loop, id, IQZProxyOther::IID); }), refusal);
  // The refusal travels back to the proxy's raising query; the plain query answers a
  // failure that is no "not supported".
  Ref<IQZProxyNode> node = Loop.Connect<IQZProxyNode>(target.get(), IQZProxyNode_InterfaceID);
  void* raw = nullptr;
  EXPECT_EQ(node->QueryInterface(IQZProxyOther::IID, &raw), E_UNEXPECTED);
  EXPECT_EQ(testing::ErrorOf([&] { QueryInterfaceOrRaise(node.get(), IQZProxyOther::IID, &raw); }),
            refusal);
}

TEST_F(TProxyFixture, ReleaseOnDestructionAndDisconnection) {
  Ref<TNode> target = Make<TNode>();
  Ref<IQZProxyNode> node = Loop.Connect<IQZProxyNode>(target.get(), IQZProxyNode_InterfaceID);
  TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(node.get());
  EXPECT_EQ(proxy->RemoteRefCount(), 1);
  // The same reference handed out again: the peer counts two, and so does the proxy.
  Loop.Server.Export(static_cast<IQZProxyNode*>(target.get()), IQZProxyNode_InterfaceID);
  EXPECT_EQ(proxy->IncrementRemoteRefCount(), 2);
  EXPECT_EQ(Loop.Exported(), 1);
  node.reset();
  EXPECT_EQ(Loop.ProxiesReleased, 1);
  EXPECT_EQ(Loop.ReleaseRequests, 1);  // one Release for both references
  EXPECT_EQ(Loop.LastReleaseCount, 2);
  EXPECT_EQ(Loop.Exported(), 0);

  Ref<IQZProxyNode> second = Loop.Connect<IQZProxyNode>(target.get(), IQZProxyNode_InterfaceID);
  TQZObjectProxy* p2 = TQZObjectProxy::FromInterface(second.get());
  p2->Disconnect(false);
  EXPECT_EQ(testing::ClassAndErrorOf([&] { second->get_Name(); }),
            "EQZDisconnectedProxyException: Client proxy object disconnected");
  second->Ping("ignored");  // a one-way call on a disconnected proxy does nothing
  EXPECT_EQ(target->Pinged, "");
  // A query on a disconnected proxy is no "not supported": it fails with the disconnection
  // error, which the raising callers raise.
  void* raw = nullptr;
  EXPECT_EQ(second->QueryInterface(IQZProxyOther::IID, &raw), E_UNEXPECTED);
  EXPECT_EQ(raw, nullptr);
  const auto raising = [&] { QueryInterfaceOrRaise(second.get(), IQZProxyOther::IID, &raw); };
  EXPECT_EQ(testing::ClassAndErrorOf(raising),
            "EQZDisconnectedProxyException: Client proxy object disconnected");
  Ref<IUnknown> none;
  EXPECT_EQ(testing::ClassAndErrorOf([&] { p2->QueryRemoteInterface(IQZProxyOther::IID, none); }),
            "EQZDisconnectedProxyException: Client proxy object disconnected");
  // Its own interface still answers locally.
  EXPECT_EQ(second->QueryInterface(IQZProxyNode::IID, &raw), S_OK);
  Ref<IQZProxyNode>::Adopt(static_cast<IQZProxyNode*>(raw));
  p2->Disconnect(true);
  EXPECT_EQ(testing::ClassAndErrorOf([&] { second->get_Name(); }),
            "EQZDisconnectedSessionException: Connection lost");
  EXPECT_EQ(testing::ClassAndErrorOf(raising), "EQZDisconnectedSessionException: Connection lost");
  // A query that finds the interface missing leaves no error behind for the next raising
  // caller.
  EXPECT_FALSE(Supports(second.get(), IQZProxyOther::IID));
  Ref<TNode> plain = Make<TNode>();
  const TGUID unknownIid = Guid("{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(testing::ErrorOf([&] {
              QueryInterfaceOrRaise(static_cast<IQZProxyNode*>(plain.get()), unknownIid, &raw);
            }),
            "Interface with {11111111-2222-3333-4444-555555555555} identifier not supported by "
            "the object");
  const int32_t requests = Loop.Requests;
  second.reset();
  EXPECT_EQ(Loop.Requests, requests);  // a disconnected proxy sends no Release
}

// ---------------------------------------------------------------------------------------
// The host's proxy table over two real sessions joined by the in-memory transport.
struct TProxyTableFixture : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterProxyRemoteInterfaces();
    RegisterProxyProxies();
  }
  TProxyTableFixture() {
    Link.Server.SetInvokerFactory(nullptr);  // the registered invoker classes
    Link.Client.SetProxyProvider(&Table);
    Link.Server.SetProxyProvider(&ServerTable);
    Link.Server.RegisterMainObject(Ref<IUnknown>(static_cast<IQZProxyKinds*>(Target.get())),
                                   IQZProxyKinds::IID, IQZProxyKinds_InterfaceID);
    Main = Link.ClientSession->RequestMainObject(IQZProxyKinds::IID);
  }
  ~TProxyTableFixture() override { Link.ClientSession->Close(); }
  Ref<IQZProxyKinds> Get() {
    Ref<IUnknown> u = Table.GetObjectProxy(*Link.ClientSession, Main.OwnerID, Main.ObjectID,
                                           IQZProxyKinds_InterfaceID);
    return Ref<IQZProxyKinds>::Adopt(static_cast<IQZProxyKinds*>(u.detach()));
  }
  int32_t Exported() { return Link.ServerSession->Objects().ExportedCount(); }

  Ref<TKinds> Target = Make<TKinds>();
  TQZProxyTable Table;        // outlives the link's sessions
  TQZProxyTable ServerTable;  // the server's proxies of client objects
  testing::TSessionLink Link;
  TQZRemoteObjectRef Main;
};

TEST_F(TProxyTableFixture, CallsCrossTheTransport) {
  Ref<IQZProxyKinds> kinds = Get();
  std::string out, var = "v";
  EXPECT_EQ(kinds->Strings("a", "b", "c", out, var), "a|b");
  EXPECT_EQ(out, "c!");
  EXPECT_EQ(var, "vb");
  EXPECT_EQ(testing::ClassAndErrorOf([&] { kinds->Fail("x"); }), "EQZException: Failed: x");
  // A proxy handed back arrives as the server's own object.
  Ref<IQZProxyNode> none, c;
  Ref<IQZProxyNode> fresh = kinds->Interfaces(nullptr, none, c);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->get_Name(), "fresh");
  kinds->Interfaces(fresh.get(), none, c);
  ASSERT_NE(Target->In, nullptr);
  EXPECT_EQ(TQZObjectProxy::FromInterface(Target->In.get()), nullptr);
  EXPECT_EQ(Target->In->get_Name(), "fresh");
}

TEST_F(TProxyTableFixture, OneProxyPerTripleAndOneReleaseForAllItsReferences) {
  const int32_t before = Exported();
  Ref<IQZProxyKinds> first = Get();
  // The server hands the same object out again (a second reference of the peer).
  EXPECT_EQ(Link.ClientSession->RequestMainObject(IQZProxyKinds::IID), Main);
  Ref<IQZProxyKinds> second = Get();
  EXPECT_EQ(first.get(), second.get());
  TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(first.get());
  EXPECT_EQ(proxy->RemoteRefCount(), 2);
  EXPECT_EQ(Table.Count(), 1);
  first.reset();
  second.reset();
  EXPECT_EQ(Table.Count(), 0);
  // The export held the client's two references: the Release with count 2 ends it.
  EXPECT_EQ(Exported(), before - 1);
}

TEST_F(TProxyTableFixture, TwoThreadsCreatingTheSameProxyShareOne) {
  EXPECT_EQ(Link.ClientSession->RequestMainObject(IQZProxyKinds::IID), Main);
  for (int round = 0; round < 20; ++round) {
    Ref<IQZProxyKinds> a, b;
    std::thread other([&] { a = Get(); });
    b = Get();
    other.join();
    ASSERT_EQ(a.get(), b.get());
    EXPECT_EQ(TQZObjectProxy::FromInterface(a.get())->RemoteRefCount(), 2);
    EXPECT_EQ(Table.Count(), 1);
    // Handed back, the server holds two references again for the next round.
    TQZObjectProxy::FromInterface(a.get())->TakeRemoteRefCount();
  }
}

TEST_F(TProxyTableFixture, AReferenceHandedBackWithReleaseGoesWithTheLastLocalReference) {
  EXPECT_EQ(Link.ClientSession->RequestMainObject(IQZProxyKinds::IID), Main);
  Ref<IQZProxyKinds> kinds = Get();
  Ref<IQZProxyKinds> second = Get();  // two local and two remote references
  TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(kinds.get());
  const TQZRemoteObjectRef flagged{Main.OwnerID, static_cast<int32_t>(Main.ObjectID | ReleaseFlag)};
  struct TCase {
    bool Release;
    TQZRemoteObjectRef Ref;
    int32_t RemoteLeft;
  };
  auto check = [&](const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
      TQZRemoteObjectRef ref;
      ASSERT_TRUE(Table.ProxyReference(kinds.get(), c.Release, ref));
      EXPECT_EQ(ref, c.Ref);
      EXPECT_EQ(proxy->RemoteRefCount(), c.RemoteLeft);
    }
  };
  // Held locally twice: the proxy stays, and so do its remote references.
  check({{true, Main, 2}, {false, Main, 2}});
  // Held by its last local reference, which goes after it: each reference handed back with
  // the release flag takes one remote reference along, the last one too; none left, none goes.
  second.reset();
  check({{false, Main, 2}, {true, flagged, 1}, {true, flagged, 0}, {true, Main, 0}});
  Ref<TNode> local = Make<TNode>();
  TQZRemoteObjectRef ref;
  EXPECT_FALSE(Table.ProxyReference(static_cast<IQZProxyNode*>(local.get()), true, ref));
  // The peer still counts the two handed back above (none of them was sent).
  proxy->IncrementRemoteRefCount();
  proxy->IncrementRemoteRefCount();
}

TEST_F(TProxyTableFixture, ADisconnectedProxyPassedAsAnArgumentRaisesItsError) {
  Ref<IQZProxyKinds> kinds = Get();
  Ref<IQZProxyNode> none, c;
  Ref<IQZProxyNode> fresh = kinds->Interfaces(nullptr, none, c);
  ASSERT_NE(fresh, nullptr);
  TQZObjectProxy::FromInterface(fresh.get())->Disconnect(false);
  const int32_t exports = Link.ClientSession->Objects().ExportedCount();
  EXPECT_EQ(testing::ClassAndErrorOf([&] { kinds->Interfaces(fresh.get(), none, c); }),
            "EQZDisconnectedProxyException: Client proxy object disconnected");
  // Not exported as an object of the client.
  EXPECT_EQ(Link.ClientSession->Objects().ExportedCount(), exports);
  EXPECT_EQ(Target->In, nullptr);
  TQZRemoteObjectRef ref;
  EXPECT_EQ(testing::ClassAndErrorOf([&] { Table.ProxyReference(fresh.get(), false, ref); }),
            "EQZDisconnectedProxyException: Client proxy object disconnected");
}

TEST_F(TProxyTableFixture, ARefusedReleaseOfAProxyIsLogged) {
  Ref<IQZProxyKinds> kinds = Get();
  // One reference more than the server holds: the server refuses the Release.
  TQZObjectProxy::FromInterface(kinds.get())->IncrementRemoteRefCount();
  auto log = Make<TQZMemoryLogger>(llWarn);
  {
    ScopedLogger scoped(log);
    kinds.reset();
  }
  ASSERT_EQ(log->RecordCount(), 1u);
  EXPECT_EQ(log->Records()[0].Level, llWarn);
  EXPECT_EQ(log->Records()[0].Message, "Cannot release 2 references of an object that holds 1");
  EXPECT_EQ(Table.Count(), 0);
}

TEST_F(TProxyTableFixture, InterfacesInsideVariantsArriveAsIUnknownProxies) {
  Ref<IQZProxyKinds> kinds = Get();
  Ref<IQZProxyNode> none, c;
  Ref<IQZProxyNode> fresh = kinds->Interfaces(nullptr, none, c);
  ASSERT_NE(fresh, nullptr);
  // A server object handed back inside a variant: the server resolves its own object and
  // sends it again as IUnknown; the client makes a proxy of interface 0, whose other
  // interfaces come over the wire.
  Variant a(Ref<IUnknown>(fresh.get())), b, out;
  EXPECT_EQ(testing::ErrorOf([&] { kinds->Variants(a, b, out); }), testing::kNoError);
  ASSERT_EQ(b.VarType(), varUnknown);
  TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(b.RawInterface().get());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->ProxyInterfaceID(), 0);
  EXPECT_NE(proxy, TQZObjectProxy::FromInterface(fresh.get()));
  Ref<IQZProxyNode> node;
  ASSERT_TRUE(Supports(b.RawInterface().get(), node));
  EXPECT_EQ(node->get_Name(), "fresh");
  // A client object inside a variant: the server makes its IUnknown proxy and hands it back,
  // and the client finds its own object again.
  Ref<TNode> mine = Make<TNode>();
  mine->Name = "mine";
  Variant own(Ref<IUnknown>(static_cast<IQZProxyNode*>(mine.get()))), back;
  EXPECT_EQ(testing::ErrorOf([&] { kinds->Variants(own, back, out); }), testing::kNoError);
  ASSERT_EQ(back.VarType(), varUnknown);
  EXPECT_EQ(TQZObjectProxy::FromInterface(back.RawInterface().get()), nullptr);
  ASSERT_TRUE(Supports(back.RawInterface().get(), node));
  EXPECT_EQ(node.get(), static_cast<IQZProxyNode*>(mine.get()));
}

TEST_F(TProxyTableFixture, AProxyOfAnArgumentIsReleasedAtItsOwnerWithoutAnotherCall) {
  Ref<IQZProxyKinds> kinds = Get();
  auto clientExports = [&] { return Link.ClientSession->Objects().ExportedCount(); };
  Ref<TNode> mine = Make<TNode>();
  // The server's proxy of the argument goes when the call is done, after its reply: its
  // Release reaches the client, which serves it as it comes.
  Variant own(Ref<IUnknown>(static_cast<IQZProxyNode*>(mine.get()))), b, out;
  kinds->Variants(own, b, out);
  EXPECT_TRUE(testing::Eventually([&] { return clientExports() == 0; }));
  EXPECT_EQ(ServerTable.Count(), 0);
  // Kept by the server and dropped on another thread: the Release goes one-way.
  Ref<IQZProxyNode> none, c;
  kinds->Interfaces(mine.get(), none, c);
  ASSERT_NE(Target->In, nullptr);
  EXPECT_EQ(clientExports(), 1);
  std::thread([&] { Target->In = nullptr; }).join();
  EXPECT_TRUE(testing::Eventually([&] { return clientExports() == 0; }));
  EXPECT_EQ(ServerTable.Count(), 0);
}

TEST_F(TProxyTableFixture, CallsFromOtherThreadsThanTheSessionThreadGoOneWay) {
  Link.Client.SetInvokerFactory(nullptr);  // the client's object is served as well
  Ref<IQZProxyKinds> kinds = Get();
  Ref<TNode> mine = Make<TNode>();
  Ref<IQZProxyNode> none, c;
  kinds->Interfaces(mine.get(), none, c);
  ASSERT_NE(Target->In, nullptr);
  ASSERT_NE(TQZObjectProxy::FromInterface(Target->In.get()), nullptr);
  // This thread is not the server session's thread: a call without a result goes one-way
  // and returns, one that needs its result is refused with a clear error.
  EXPECT_EQ(testing::ErrorOf([&] { Target->In->set_Name("sent"); }), testing::kNoError);
  EXPECT_TRUE(testing::Eventually([&] { return mine->Name == "sent"; }));
  EXPECT_EQ(testing::ErrorOf([&] { Target->In->get_Name(); }),
            "Method " + std::to_string(IQZProxyNode_get_Name_MethodID) +
                " cannot wait for its reply: calls from a thread other than the session thread "
                "are sent one-way");
  std::thread([&] { Target->In = nullptr; }).join();
  EXPECT_TRUE(
      testing::Eventually([&] { return Link.ClientSession->Objects().ExportedCount() == 0; }));
}

TEST_F(TProxyTableFixture, ProxiesOfOneRemoteObjectAreOneInstance) {
  EXPECT_EQ(Link.ClientSession->RequestMainObject(IQZProxyKinds::IID), Main);
  Ref<IQZProxyKinds> kinds = Get();
  // The same object as IUnknown: another proxy (another triple) of the same remote object.
  Ref<IUnknown> unknown = Table.GetObjectProxy(*Link.ClientSession, Main.OwnerID, Main.ObjectID, 0);
  TQZObjectProxy* first = TQZObjectProxy::FromInterface(kinds.get());
  TQZObjectProxy* second = TQZObjectProxy::FromInterface(unknown.get());
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  EXPECT_TRUE(IsRemoteProxy(first));
  EXPECT_TRUE(SameInterfaceInstance(kinds.get(), unknown.get()));
  EXPECT_EQ(CompareInstances(kinds.get(), unknown.get()), 0);
  // The identity is the owner's: its module and the object's address there.
  TQZInstanceIdentity id;
  ASSERT_TRUE(GetObjectIdentity(first, id));
  EXPECT_EQ(id.Host, ProcessModuleIdentity());
  EXPECT_EQ(id.Object, static_cast<const void*>(static_cast<TQZObject*>(Target.get())));
  // Another remote object is another instance.
  Ref<IQZProxyNode> none, c;
  Ref<IQZProxyNode> fresh = kinds->Interfaces(nullptr, none, c);
  EXPECT_FALSE(SameInterfaceInstance(kinds.get(), fresh.get()));
  EXPECT_NE(CompareInstances(kinds.get(), fresh.get()), 0);
  // A proxy has no identity of this process: asked for it, the invoker answers zeros.
  const TQZRemoteObjectIdentity local = LocalObjectIdentity(kinds.get());
  EXPECT_FALSE(local.Found);
  EXPECT_EQ(local.Instance, 0);
  EXPECT_EQ(local.Module, TGUID{});
}

TEST_F(TProxyTableFixture, ADisconnectedProxyLeavesTheTable) {
  Ref<IQZProxyKinds> kinds = Get();
  TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(kinds.get());
  proxy->Disconnect(false);
  EXPECT_EQ(Table.Count(), 0);
  // The triple gets a new proxy; the disconnected one is not handed out again.
  Ref<IQZProxyKinds> again = Get();
  EXPECT_NE(TQZObjectProxy::FromInterface(again.get()), proxy);
  EXPECT_EQ(again->get_Name(), "kinds");
  EXPECT_EQ(testing::ClassAndErrorOf([&] { kinds->get_Name(); }),
            "EQZDisconnectedProxyException: Client proxy object disconnected");
  // Freed before the session ends: the session's end finds nothing of it in the table.
  kinds.reset();
  again.reset();
  Link.ClientSession->Close();
  EXPECT_EQ(Table.Count(), 0);
}

TEST_F(TProxyTableFixture, AnEndedSessionDisconnectsItsProxies) {
  Ref<IQZProxyKinds> kinds = Get();
  EXPECT_EQ(kinds->get_Name(), "kinds");
  Ref<IQZProxyNode> none, c;
  Ref<IQZProxyNode> fresh = kinds->Interfaces(nullptr, none, c);
  const int32_t exported = Exported();
  Link.ClientSession->Close();
  EXPECT_EQ(Table.Count(), 0);
  // Their references went to the server in one release before the transport was dropped.
  EXPECT_TRUE(testing::Eventually([&] { return Exported() == exported - 3; }));
  EXPECT_EQ(testing::ClassAndErrorOf([&] { kinds->get_Name(); }),
            "EQZDisconnectedSessionException: Connection lost");
  EXPECT_EQ(testing::ErrorOf([&] { Get(); }), "Connection lost");
}

}  // namespace
}  // namespace qz

namespace qz {
namespace {

// The session side of the choice of a proxy class: the peer's table of custom interfaces.
class TPeerTable final : public TQZProxySession {
 public:
  explicit TPeerTable(std::vector<std::pair<int32_t, int32_t>> served)
      : fServed(std::move(served)) {}
  bool PeerSupportsCustomInterface(int32_t baseId, int32_t customId) noexcept override {
    return std::find(fServed.begin(), fServed.end(), std::make_pair(baseId, customId)) !=
           fServed.end();
  }
  Ref<TQZMessageDynamicData> GetDynamicData() override { return nullptr; }
  Ref<TQZMessageDynamicData> DispatchMessage(TQZMessageDynamicData&) override { return nullptr; }
  void ProxyReleased(TQZObjectProxy&) noexcept override {}
  TQZRemoteObjectRef GetRemoteObjectId(IUnknown*, int32_t, bool) override { return {}; }
  Ref<IUnknown> GetObjectProxy(TQZRemoteObjectRef, int32_t) override { return nullptr; }

 private:
  std::vector<std::pair<int32_t, int32_t>> fServed;
};

TEST(CustomProxyClasses, TheClassIsTheFirstWhoseInternalInterfaceThePeerServesForTheId) {
  // outer (custom, internal IQZDataSourceRpcCachedInternal) over inner (custom, internal
  // IQZDataTreeReaderRpcCachedInternal) over the plain class.
  constexpr int32_t id = 77;
  const TQZProxyCreate create = [](TQZProxySession*, TQZRemoteObjectRef) -> Ref<TQZObjectProxy> {
    return nullptr;
  };
  TQZProxyClassInfo plain;
  plain.InterfaceID = id;
  plain.Create = create;
  TQZProxyClassInfo inner;
  inner.InterfaceID = id;
  inner.Create = create;
  inner.CustomProxy = true;
  inner.CustomInternalGUID = IQZDataTreeReaderRpcCachedInternal::IID;
  inner.Ancestor = &plain;
  TQZProxyClassInfo outer;
  outer.InterfaceID = id;
  outer.Create = create;
  outer.CustomProxy = true;
  outer.CustomInternalGUID = IQZDataSourceRpcCachedInternal::IID;
  outer.Ancestor = &inner;
  const int32_t node = IQZDataTreeReaderRpcCachedInternal_InterfaceID;
  const int32_t other = IQZDataSourceRpcCachedInternal_InterfaceID;
  struct TCase {
    std::vector<std::pair<int32_t, int32_t>> Served;
    const TQZProxyClassInfo* Expected;
  };
  const TCase cases[] = {
      {{}, &plain},
      {{{id, node}}, &inner},
      {{{id, other}}, &outer},
      {{{id, node}, {id, other}}, &outer},
      // Served for another interface only.
      {{{id + 1, other}, {id + 1, node}}, &plain},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Served.size());
    TPeerTable peer(c.Served);
    EXPECT_EQ(&SelectProxyClass(outer, id, peer), c.Expected);
  }
  // A custom class with nothing to stand in for is no class.
  TQZProxyClassInfo alone;
  alone.InterfaceID = id;
  alone.CustomProxy = true;
  alone.CustomInternalGUID = IQZDataSourceRpcCachedInternal::IID;
  TPeerTable none({});
  EXPECT_EQ(testing::ErrorOf([&] { SelectProxyClass(alone, id, none); }),
            "Unknown interface identifier: 77");
  TPeerTable serves({{id, other}});
  EXPECT_EQ(&SelectProxyClass(alone, id, serves), &alone);
}

}  // namespace
}  // namespace qz
