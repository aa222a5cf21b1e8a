// Stress of the generated proxies and invokers over a session pair on the in-memory
// transport: many client threads, many proxies of server objects dropped at random, calls
// whose server side calls back into the client (and from there into the server again), and
// errors crossing back. At the end every proxy is gone, both object tables are empty and no
// test object is left alive.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "remote/object_proxy.h"
#include "remote/proxy_table.h"
#include "remote/testing/session_testing.h"
#include "remote/testing/transport_testing.h"
#include "tools/idlgen/testdata/proxy_intf.h"
#include "tools/idlgen/testdata/proxy_intf_ids.h"

namespace qz {

void RegisterProxyProxies();

namespace {

std::atomic<int> gLiveNodes{0};

// A node of either side. A client node that knows the server's main object asks it for its
// name when its own name is read: a call back from the client into the server while the
// server is calling the client.
class TStressNode final : public TQZImplements<TQZInterfacedObject, IQZProxyNode> {
  QZ_CLASS(TStressNode, TQZInterfacedObject)

 public:
  explicit TStressNode(std::string name, Ref<IQZProxyKinds> server = nullptr)
      : Name(std::move(name)), Server(std::move(server)) {
    ++gLiveNodes;
  }
  ~TStressNode() override { --gLiveNodes; }
  std::string get_Name() override { return Server ? Name + "/" + Server->get_Name() : Name; }
  void set_Name(std::string_view v) override { Name = v; }
  void Fail(std::string_view text) override {
    throw EQZException("Node failed: " + std::string(text));
  }
  void Ping(std::string_view) override { ++Pings; }

  std::string Name;
  Ref<IQZProxyKinds> Server;
  std::atomic<int> Pings{0};
};

// The server's main object. Interfaces reads the client's node (a nested call into the
// client), renames it, and answers a fresh server node; Arrays answers one fresh node per name.
class TStressServer final : public TQZImplements<TQZInterfacedObject, IQZProxyKinds> {
  QZ_CLASS(TStressServer, TQZInterfacedObject)

 public:
  std::string get_Name() override { return "server"; }
  void set_Name(std::string_view) override {}
  void Fail(std::string_view text) override { throw EQZException("Failed: " + std::string(text)); }
  void Ping(std::string_view) override {}
  int64_t Integers(int8_t, int16_t, int32_t c, int64_t, uint8_t, uint16_t, uint32_t, uint64_t,
                   int64_t, uint64_t) override {
    return c + 1;
  }
  double Reals(float, double, double, TCurrency, int64_t, TCurrency& f) override {
    f = TCurrency{};
    return 0;
  }
  char16_t Chars(char, char16_t b, char, char& d) override {
    d = 0;
    return b;
  }
  std::string Strings(std::string_view a, std::string_view, std::string_view, std::string& d,
                      std::string&) override {
    d.clear();
    return std::string(a);
  }
  TProxySet Enums(TProxyColor, TProxySet b, TProxyColor& c) override {
    c = pcNone;
    return b;
  }
  bool Flags(bool a, bool&) override { return a; }
  TGUID Guids(const TGUID& a, TGUID& b) override {
    b = a;
    return a;
  }
  Variant Variants(const Variant& a, Variant& b, Variant& c) override {
    c = b;
    b = a;
    return a;
  }
  Ref<IQZProxyNode> Interfaces(IQZProxyNode* a, Ref<IQZProxyNode>& b,
                               Ref<IQZProxyNode>& c) override {
    c = b;  // handed back to where it came from
    if (!a) return nullptr;
    const std::string name = a->get_Name();
    a->set_Name(name.substr(0, name.find('/')) + "+");
    b = Make<TStressNode>("of " + name);
    return Make<TStressNode>(name);
  }
  std::vector<Ref<IQZProxyNode>> Arrays(const std::vector<int32_t>&,
                                        const std::vector<std::string>& b, std::vector<Variant>&,
                                        std::vector<std::vector<double>>&,
                                        const std::array<int16_t, 3>&) override {
    std::vector<Ref<IQZProxyNode>> out;
    for (const std::string& name : b) out.emplace_back(Make<TStressNode>(name));
    return out;
  }
  void NoArguments() override {}
};

struct TProxyStress : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterProxyRemoteInterfaces();
    RegisterProxyProxies();
  }
  TProxyStress() {
    // Both sides export through the registered invoker classes and hold proxies of the other.
    Link.Server.SetInvokerFactory(nullptr);
    Link.Client.SetInvokerFactory(nullptr);
    Link.Server.SetProxyProvider(&ServerProxies);
    Link.Client.SetProxyProvider(&ClientProxies);
    Link.Server.RegisterMainObject(Ref<IUnknown>(static_cast<IQZProxyKinds*>(Server.get())),
                                   IQZProxyKinds::IID, IQZProxyKinds_InterfaceID);
  }
  ~TProxyStress() override { Link.ClientSession->Close(); }

  Ref<IQZProxyKinds> Main() {
    const TQZRemoteObjectRef main = Link.ClientSession->RequestMainObject(IQZProxyKinds::IID);
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZProxyKinds_InterfaceID);
    return Ref<IQZProxyKinds>::Adopt(static_cast<IQZProxyKinds*>(u.detach()));
  }

  Ref<TStressServer> Server = Make<TStressServer>();
  TQZProxyTable ServerProxies;  // the tables outlive the link's sessions
  TQZProxyTable ClientProxies;
  testing::TSessionLink Link;
};

TEST_F(TProxyStress, ManyThreadsProxiesReleasesAndNestedCallsLeaveNothingBehind) {
  constexpr int kThreads = 8;
  constexpr int kSteps = 120;
  std::atomic<int> failures{0};
  auto fail = [&](const std::string& what) {
    if (++failures <= 10) ADD_FAILURE() << what;
  };
  testing::Guarded(
      [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(t) * 7919u + 1);
            Ref<IQZProxyKinds> main;
            try {
              main = Main();
            } catch (const std::exception& e) {
              fail(testing::MessageOf(e));
              return;
            }
            // The client's own nodes: one that calls back into the server, one that does not.
            Ref<TStressNode> mine = Make<TStressNode>("c" + std::to_string(t), main);
            Ref<TStressNode> plain = Make<TStressNode>("p" + std::to_string(t));
            std::vector<Ref<IQZProxyNode>> pool;  // proxies of server nodes
            for (int step = 0; step < kSteps; ++step) {
              try {
                switch (random() % 7) {
                  case 0: {  // nested: server -> client -> server
                    const std::string own = mine->Name;
                    Ref<IQZProxyNode> b, c;
                    Ref<IQZProxyNode> got = main->Interfaces(mine.get(), b, c);
                    // The server read "own/server" from the client's node and renamed it.
                    if (!got || got->get_Name() != own + "/server")
                      fail("nested answer " + (got ? got->get_Name() : std::string("nil")));
                    if (mine->Name != own + "+") fail("nested rename " + mine->Name);
                    if (!b || b->get_Name() != "of " + own + "/server") fail("var result");
                    mine->Name = own;
                    pool.push_back(got);
                    pool.push_back(b);
                    break;
                  }
                  case 1: {  // a server proxy and a client node handed back
                    Ref<IQZProxyNode> b = pool.empty() ? Ref<IQZProxyNode>(plain.get())
                                                       : pool[random() % pool.size()];
                    Ref<IQZProxyNode> sent = b, c;
                    Ref<IQZProxyNode> got = main->Interfaces(plain.get(), b, c);
                    if (c.get() != sent.get()) fail("a reference handed back changed");
                    pool.push_back(got);
                    break;
                  }
                  case 2: {  // many proxies at once
                    std::vector<std::string> names(1 + random() % 12, "n");
                    std::vector<Variant> vc;
                    std::vector<std::vector<double>> vd;
                    auto nodes = main->Arrays({}, names, vc, vd, {1, 2, 3});
                    if (nodes.size() != names.size()) fail("array size");
                    for (auto& n : nodes) pool.push_back(std::move(n));
                    break;
                  }
                  case 3: {  // random releases
                    for (size_t n = random() % (pool.size() + 1); n > 0 && !pool.empty(); --n) {
                      const size_t i = random() % pool.size();
                      pool[i] = std::move(pool.back());
                      pool.pop_back();
                    }
                    break;
                  }
                  case 4: {  // a call on a pooled proxy
                    if (!pool.empty() && pool[random() % pool.size()]->get_Name().empty())
                      fail("empty name");
                    break;
                  }
                  case 5: {  // errors cross back, also from a server node
                    if (testing::ErrorOf([&] { main->Fail("x"); }) != "Failed: x")
                      fail("error text");
                    if (!pool.empty() && testing::ErrorOf([&] {
                                           pool[random() % pool.size()]->Fail("y");
                                         }) != "Node failed: y")
                      fail("node error text");
                    break;
                  }
                  default: {
                    const int32_t v = static_cast<int32_t>(random() % 1000);
                    if (main->Integers(0, 0, v, 0, 0, 0, 0, 0, 0, 0) != v + 1) fail("integers");
                    if (!pool.empty()) pool[random() % pool.size()]->Ping("p");
                  }
                }
              } catch (const std::exception& e) {
                fail(testing::MessageOf(e));
              }
            }
            pool.clear();
            // A last plain call: a server proxy released after the previous reply was sent is
            // answered while this call waits.
            try {
              main->NoArguments();
            } catch (const std::exception& e) {
              fail(testing::MessageOf(e));
            }
            mine->Server = nullptr;
          });
        }
        for (auto& th : threads) th.join();
        return 0;
      },
      std::chrono::seconds(120));
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ClientProxies.Count(), 0);
  EXPECT_EQ(ServerProxies.Count(), 0);
  EXPECT_EQ(Link.ServerSession->Objects().ExportedCount(), 0);
  EXPECT_EQ(Link.ClientSession->Objects().ExportedCount(), 0);
  EXPECT_EQ(gLiveNodes.load(), 0);
}

}  // namespace
}  // namespace qz
