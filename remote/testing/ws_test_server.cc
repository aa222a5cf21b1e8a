// The web client's test server: a session host whose one session runs on the in-memory
// transport, its page ends carried by the WebSocket bridge, so that the page's tests
// (desktop/webclient/test/) talk to the server's real session, invokers, proxies and exception
// records over loopback WebSockets.
//
// Started by the tests (scripts/test_webclient.sh names it in TAVRELO_WS_TEST_SERVER); built
// with the tests, never installed. Once the bridge listens it writes one line to stdout:
//   ws_test_server port=<port> secret=<64 hex digits>
// and serves until the page closes a socket (the session ends) or stdin reaches its end (the
// test process went away). Exit code 0, or 1 when it could not start.
//
// The main object (IQZProxyKinds of tools/idlgen/testdata/proxy.idl) and the nodes it hands
// out behave as follows (the tests rely on it):
//   get_Name        the record of the last call ("kinds" at first; set_Name sets it)
//   Integers        record "Integers(a,...,j)"; answers D + C (64-bit, wrapping)
//   Reals           record "Reals(a,b,c,<d scaled>,e)"; F = 2 D; answers A + B + C + E
//   Chars           record "Chars(<units>)"; D = A + 1; answers B + 1
//   Strings         D = C + "!", E = E + B; answers A + "|" + B
//   Enums           C = (A + 1) mod 4; answers B or 0x8000
//   Flags           B = not B; answers A
//   Guids           B = A; answers IQZProxyNode's GUID
//   Variants        C = B, B = A; answers A's variant type code (an Integer)
//   Interfaces      calls A.get_Name on the caller's object when A is given (a nested call back
//                   into the page), then A.Ping("seen " + name) one-way; C = B, B = a new node
//                   named "new"; answers a new node named "fresh:" + name ("fresh" without A)
//   Arrays          C gets B's count appended; D = [[1.5], [], [count of A, E[2]]]; answers a
//                   node per string of B, named by it
//   NoArguments     record "NoArguments <calls so far>"
//   Fail(text)      raises by the text "<kind>:<message>": Exception, EQZException (a warning),
//                   Inner (an EQZException with an inner EConvertError "cause"), Aggregate
//                   (an EQZAggregateException of an EQZException hint "first" and an Exception
//                   "second"), Property (an EQZPropertyException of the called object's property
//                   "Name"); any other text an EQZException "Failed: <text>"
//   Ping(text)      one-way: the record becomes "ping:" + text
// A node (IQZProxyNode and IQZProxyOther) keeps its name, fails and pings the same way and
// answers 42 for get_Answer.
//
// Two more main objects serve the batched reads and the cached data-source provider:
//   IQZBatchList (tools/idlgen/testdata/batch.idl)  12 items "item <i>" of value i; item 4
//                   also has IQZBatchNote ("a note"), item 2 has a child "child of 2";
//                   get_First is item 0; get_Broken of an item raises "Broken item <name>"
//   IQZDataSource   a table of 250 rows: column 0 String "row <r>", column 1 Integer 10 r
//                   (null on every 7th row), column 2 Float r + 0.5
// and the cached tree-reader provider:
//   IQZDataTreeReader  three nodes: 0 the root's container, 1 an array of strings, 2 a float
//                   member of the root; values "v<node>:<row>" (node 2 null), rows of node n
//                   under parent row p from 10 p + n (n + 1 of them), containers on even rows
//   IQZDataTree     the tree it watches: its data-change and state-change points
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/modules.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/events/connection_points.h"
#include "data/data_module.h"
#include "data/table/testing/fake_table.h"
#include "remote/interface_registry.h"
#include "remote/memory_transport.h"
#include "remote/message_factory.h"
#include "remote/proxy_table.h"
#include "remote/remote_module.h"
#include "remote/session.h"
#include "remote/ws_bridge.h"
#include "tools/idlgen/testdata/batch_intf.h"
#include "tools/idlgen/testdata/proxy_intf.h"
#include "tools/idlgen/testdata/proxy_intf_ids.h"

namespace qz {

void RegisterProxyProxies();
void RegisterBatchRemoteInterfaces();
void RegisterGeneratedRemoteProxies();

namespace {

template <class T>
std::string Text(T value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

// Raises the error that a Fail text asks for; owner is the called object.
[[noreturn]] void RaiseFor(std::string_view text, IUnknown* owner) {
  const size_t colon = text.find(':');
  const std::string_view kind = colon == std::string_view::npos ? "" : text.substr(0, colon);
  const std::string message(colon == std::string_view::npos ? "" : text.substr(colon + 1));
  if (kind == "Exception") throw Exception(message);
  if (kind == "EQZException") throw EQZException(message, etWarning);
  if (kind == "Inner") throw EQZException(message, std::make_shared<EConvertError>("cause"));
  if (kind == "Aggregate") {
    std::vector<ExceptionPtr> items{std::make_shared<EQZException>("first", etHint),
                                    std::make_shared<Exception>("second")};
    throw EQZAggregateException(message, std::move(items));
  }
  if (kind == "Property") throw EQZPropertyException(owner, "Name", message);
  throw EQZException("Failed: " + std::string(text));
}

class TNode final : public TQZImplements<TQZInterfacedObject, IQZProxyNode, IQZProxyOther> {
  QZ_CLASS(TNode, TQZInterfacedObject)

 public:
  explicit TNode(std::string name) : fName(std::move(name)) {}
  std::string get_Name() override { return fName; }
  void set_Name(std::string_view value) override { fName = value; }
  void Fail(std::string_view text) override { RaiseFor(text, static_cast<IQZProxyNode*>(this)); }
  void Ping(std::string_view text) override { fName = "ping:" + std::string(text); }
  int32_t get_Answer() override { return 42; }

 private:
  std::string fName;
};

class TKinds final : public TQZImplements<TQZInterfacedObject, IQZProxyKinds> {
  QZ_CLASS(TKinds, TQZInterfacedObject)

 public:
  std::string get_Name() override { return fName; }
  void set_Name(std::string_view value) override { fName = value; }
  void Fail(std::string_view text) override { RaiseFor(text, static_cast<IQZProxyKinds*>(this)); }
  void Ping(std::string_view text) override { fName = "ping:" + std::string(text); }

  int64_t Integers(int8_t a, int16_t b, int32_t c, int64_t d, uint8_t e, uint16_t f, uint32_t g,
                   uint64_t h, int64_t i, uint64_t j) override {
    fName = "Integers(" + Text(a) + "," + Text(b) + "," + Text(c) + "," + Text(d) + "," + Text(e) +
            "," + Text(f) + "," + Text(g) + "," + Text(h) + "," + Text(i) + "," + Text(j) + ")";
    return static_cast<int64_t>(static_cast<uint64_t>(d) + static_cast<uint64_t>(c));
  }
  double Reals(float a, double b, double c, TCurrency d, int64_t e, TCurrency& f) override {
    fName = "Reals(" + Text(a) + "," + Text(b) + "," + Text(c) + "," + Text(d.Scaled) + "," +
            Text(e) + ")";
    f = TCurrency{d.Scaled * 2};
    return static_cast<double>(a) + b + c + static_cast<double>(e);
  }
  char16_t Chars(char a, char16_t b, char c, char& d) override {
    fName = "Chars(" + Text(static_cast<uint8_t>(a)) + "," + Text(static_cast<uint16_t>(b)) + "," +
            Text(static_cast<uint8_t>(c)) + ")";
    d = static_cast<char>(a + 1);
    return static_cast<char16_t>(b + 1);
  }
  std::string Strings(std::string_view a, std::string_view b, std::string_view c, std::string& d,
                      std::string& e) override {
    d = std::string(c) + "!";
    e += b;
    return std::string(a) + "|" + std::string(b);
  }
  TProxySet Enums(TProxyColor a, TProxySet b, TProxyColor& c) override {
    c = static_cast<TProxyColor>((a + 1) % 4);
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
    return Variant(static_cast<int32_t>(a.VarType()));
  }
  Ref<IQZProxyNode> Interfaces(IQZProxyNode* a, Ref<IQZProxyNode>& b,
                               Ref<IQZProxyNode>& c) override {
    std::string name = "fresh";
    if (a) {
      const std::string seen = a->get_Name();
      a->Ping("seen " + seen);
      name += ":" + seen;
    }
    c = b;
    b = Make<TNode>("new");
    return Make<TNode>(name);
  }
  std::vector<Ref<IQZProxyNode>> Arrays(const std::vector<int32_t>& a,
                                        const std::vector<std::string>& b, std::vector<Variant>& c,
                                        std::vector<std::vector<double>>& d,
                                        const std::array<int16_t, 3>& e) override {
    c.push_back(Variant(static_cast<int32_t>(b.size())));
    d = {{1.5}, {}, {static_cast<double>(a.size()), static_cast<double>(e[2])}};
    std::vector<Ref<IQZProxyNode>> out;
    for (const std::string& name : b) out.emplace_back(Make<TNode>(name));
    return out;
  }
  void NoArguments() override { fName = "NoArguments " + Text(++fCalls); }

 private:
  std::string fName = "kinds";
  int32_t fCalls = 0;
};

class TBatchItem final : public TQZImplements<TQZInterfacedObject, IQZBatchItem> {
  QZ_CLASS(TBatchItem, TQZInterfacedObject)

 public:
  TBatchItem(std::string name, int32_t value) : fName(std::move(name)), fValue(value) {}
  std::string get_Name() override { return fName; }
  int32_t get_Value() override { return fValue; }
  Ref<IQZBatchItem> get_Child() override { return Child; }
  int32_t get_Broken() override {
    CreateErrorFmt("Broken item %s", {fName})->Raise();
    return 0;
  }
  int32_t Scale(int32_t factor) override { return fValue * factor; }
  Ref<IQZBatchItem> Child;

 private:
  std::string fName;
  int32_t fValue;
};

class TNotedBatchItem final
    : public TQZImplements<TQZInterfacedObject, IQZBatchItem, IQZBatchNote> {
  QZ_CLASS(TNotedBatchItem, TQZInterfacedObject)

 public:
  explicit TNotedBatchItem(int32_t value) : fValue(value) {}
  std::string get_Name() override { return "item " + Text(fValue); }
  int32_t get_Value() override { return fValue; }
  Ref<IQZBatchItem> get_Child() override { return nullptr; }
  int32_t get_Broken() override { return 0; }
  int32_t Scale(int32_t factor) override { return fValue * factor; }
  std::string get_Note() override { return "a note"; }

 private:
  int32_t fValue;
};

class TBatchList final : public TQZImplements<TQZInterfacedObject, IQZBatchList> {
  QZ_CLASS(TBatchList, TQZInterfacedObject)

 public:
  TBatchList() {
    for (int32_t i = 0; i < 12; ++i) {
      if (i == 4) {
        fItems.emplace_back(Make<TNotedBatchItem>(i));
        continue;
      }
      Ref<TBatchItem> item = Make<TBatchItem>("item " + Text(i), i);
      if (i == 2) item->Child = Make<TBatchItem>("child of 2", 20);
      fItems.emplace_back(std::move(item));
    }
  }
  int32_t get_Count() override { return static_cast<int32_t>(fItems.size()); }
  Ref<IQZBatchItem> get_Items(int32_t index) override {
    if (index < 0 || index >= get_Count())
      CreateErrorFmt("List index out of bounds (%d)", {index})->Raise();
    return fItems[static_cast<size_t>(index)];
  }
  std::string get_Names(int64_t index) override { return "name" + Text(index); }
  int64_t get_BigCount() override { return static_cast<int64_t>(fItems.size()); }
  Ref<IQZBatchItem> get_First() override { return fItems.front(); }

 private:
  std::vector<Ref<IQZBatchItem>> fItems;
};

Ref<testing::TFakeTable> NewTable() {
  Ref<testing::TFakeTable> table =
      testing::TFakeTable::Create({dtString, dtInteger, dtFloat}, false);
  for (int32_t r = 0; r < 250; ++r)
    table->AddRow({Variant("row " + Text(r)),
                   r % 7 == 0 ? Variant::Null() : Variant(int64_t{r} * 10), Variant(r + 0.5)});
  return table;
}

// A per-launch secret: 32 random bytes as hexadecimal digits.
std::string NewSecret() {
  unsigned char bytes[32];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception("no random bytes for the secret");
    }
    filled += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char b : bytes) {
    secret += kHex[b >> 4];
    secret += kHex[b & 15];
  }
  return secret;
}

// The reason to stop: the session ended or stdin reached its end.
// The tree reader: its values, ranges and existence flags, and its node metadata.
class TTreeReader final
    : public TQZImplements<TQZInterfacedObject, IQZDataTreeReader, IQZDataTreeReaderNodesMetadata> {
  QZ_CLASS(TTreeReader, TQZInterfacedObject)

 public:
  bool GetValueAsBoolean(int32_t, int64_t, bool& v) override { return v = false; }
  bool GetValueAsDateTime(int32_t, int64_t, double& v) override { return (v = 0) != 0; }
  bool GetValueAsFloat(int32_t, int64_t, double& v) override { return (v = 0) != 0; }
  bool GetValueAsInteger(int32_t, int64_t, int64_t& v) override { return (v = 0) != 0; }
  bool GetValueAsString(int32_t, int64_t, std::string& v) override {
    v.clear();
    return false;
  }
  Variant AsVariant(int32_t node, int64_t row) override {
    if (node == 2) return Variant::Null();
    return Variant("v" + Text(node) + ":" + Text(row));
  }
  bool IsNull(int32_t node, int64_t) override { return node == 2; }
  bool AsBoolean(int32_t, int64_t) override { return false; }
  double AsDateTime(int32_t, int64_t) override { return 0; }
  double AsFloat(int32_t, int64_t) override { return 0; }
  int64_t AsInteger(int32_t, int64_t) override { return 0; }
  std::string AsString(int32_t, int64_t) override { return {}; }
  int64_t GetForeignKey(int32_t, int64_t) override { return 0; }
  int64_t GetRowCount(int32_t) override { return 100; }
  void GetRowRange(int32_t node, int64_t parent, int64_t& first, int64_t& count) override {
    first = 10 * parent + node;
    count = node + 1;
  }
  bool GetContainerExists(int32_t, int64_t row) override { return row % 2 == 0; }
  void GetNodesMetadata(std::vector<TQZDataTreeReaderNodeMetadata>& out) override {
    out = {{dtNone, false, true, -1}, {dtString, true, false, 0}, {dtFloat, false, false, 0}};
  }
};

// The reader's tree: only its change points answer.
class TTree final : public TQZImplements<TQZInterfacedObject, IQZDataTree> {
  QZ_CLASS(TTree, TQZInterfacedObject)

 public:
  TTree()
      : fDataChange(NewOwned<TQZNotifyDelegateConnectionPoint>()),
        fStateChange(NewOwned<TQZNotifyDelegateConnectionPoint>()) {}
  bool get_Active() override { return true; }
  TQZDataTreeState get_State() override { return dtsActive; }
  Ref<IQZDataTreeNodeDef> get_RootNodeDef() override { return nullptr; }
  Ref<IQZDataTreeReader> GetReader(const std::vector<Ref<IQZDataTreeNodeInfo>>&) override {
    return nullptr;
  }
  Ref<IQZDataTreeReader> GetReaderEx(const std::vector<Ref<IQZDataTreeNodeInfo>>&,
                                     IQZDataTreeNodeInfo*) override {
    return nullptr;
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_AfterOpen() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_BeforeClose() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override {
    return Ref<IQZNotifyDelegateConnectionPoint>(fStateChange.get());
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override {
    return Ref<IQZNotifyDelegateConnectionPoint>(fDataChange.get());
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return nullptr; }
  TQZConfigurableObjectState GetConfigurableState() override { return cosConfigured; }

 private:
  Owned<TQZNotifyDelegateConnectionPoint> fDataChange;
  Owned<TQZNotifyDelegateConnectionPoint> fStateChange;
};

class TStopSignal {
 public:
  void Stop() {
    {
      std::lock_guard g(fLock);
      fStopped = true;
    }
    fChanged.notify_all();
  }
  void Wait() {
    std::unique_lock g(fLock);
    fChanged.wait(g, [&] { return fStopped; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fStopped = false;
};

int Serve(const TQZSessionParameters& parameters) {
  RegisterProxyRemoteInterfaces();
  RegisterGeneratedRemoteProxies();
  RegisterProxyProxies();
  RegisterBatchRemoteInterfaces();

  auto stop = std::make_shared<TStopSignal>();
  TQZProxyTable proxies;  // outlives the host's sessions
  {
    TQZSessionHost host(0);
    host.SetProxyProvider(&proxies);
    host.RegisterMainObject(Ref<IUnknown>(static_cast<IQZProxyKinds*>(Make<TKinds>().get())),
                            IQZProxyKinds::IID, IQZProxyKinds_InterfaceID);
    host.RegisterMainObject(Ref<IUnknown>(static_cast<IQZBatchList*>(Make<TBatchList>().get())),
                            IQZBatchList::IID, GetRemoteInterfaceID(IQZBatchList::IID));
    const Ref<testing::TFakeTable> table = NewTable();
    host.RegisterMainObject(Ref<IUnknown>(static_cast<IQZDataSource*>(table.get())),
                            IQZDataSource::IID, GetRemoteInterfaceID(IQZDataSource::IID));
    host.RegisterMainObject(
        Ref<IUnknown>(static_cast<IQZDataTreeReader*>(Make<TTreeReader>().get())),
        IQZDataTreeReader::IID, GetRemoteInterfaceID(IQZDataTreeReader::IID));
    const Ref<TTree> tree = Make<TTree>();
    host.RegisterMainObject(Ref<IUnknown>(static_cast<IQZDataTree*>(tree.get())), IQZDataTree::IID,
                            GetRemoteInterfaceID(IQZDataTree::IID));
    Ref<TQZEmbeddedMessageTransport> transport = Make<TQZEmbeddedMessageTransport>();
    const std::string secret = NewSecret();
    auto bridge =
        std::make_unique<TQZWebSocketBridge>(transport->Socket(), transport->NotificationSocket(),
                                             TQZWebSocketBridgeOptions{secret, {}});
    Ref<TQZSession> session = host.AddSession(Make<TQZBinaryMessage>(), transport, &parameters);
    session->SetOnDisconnect([stop] { stop->Stop(); });

    // The test process's end closes stdin: the reader is left blocked (detached) otherwise.
    std::thread([stop] {
      char buffer[256];
      for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        break;
      }
      stop->Stop();
    }).detach();

    std::printf("ws_test_server port=%d secret=%s\n", bridge->Port(), secret.c_str());
    std::fflush(stdout);
    stop->Wait();

    bridge.reset();  // closes the WebSockets and with them the page ends
    session->Close();
    session = nullptr;
    transport = nullptr;
  }
  return 0;
}

}  // namespace
}  // namespace qz

int main(int argc, char** argv) {
  qz::TQZSessionParameters parameters;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    int32_t value = 0;
    if (arg == "--idle-lock" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size() && value >= 0) {
        parameters.IdleLockTimeout = value;
        continue;
      }
    }
    std::fprintf(stderr, "usage: ws_test_server [--idle-lock <ms>]\n");
    return 2;
  }
  int rc = 1;
  try {
    qz::RegisterDataModule();
    qz::RegisterRemoteModule();
    rc = qz::Serve(parameters);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ws_test_server: %s\n", e.what());
  }
  qz::FinalizeModules();
  return rc;
}
