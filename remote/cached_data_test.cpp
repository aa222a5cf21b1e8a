// The cached data-source provider and its client cache between two real sessions over the
// in-memory transport: the server's table served by the generated invokers and the provider,
// the client reading through generated proxies.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/events/connection_points.h"
#include "core/testing/error_of.h"
#include "core/values/value_convert.h"
#include "data/data_intf_ids.h"
#include "data/data_module.h"
#include "data/table/testing/fake_table.h"
#include "remote/cached_data_client.h"
#include "remote/cached_data_intf_ids.h"
#include "remote/cached_data_providers.h"
#include "remote/interface_provider.h"
#include "remote/invoker_codec.h"
#include "remote/proxy_table.h"
#include "remote/testing/session_testing.h"

namespace qz {

// Declared in qz, outside the unnamed namespace below, so that the name refers to the function
// with external linkage that is defined elsewhere.
void RegisterGeneratedRemoteProxies();

namespace {

// A table whose data-change and state-change points the test fires.
class TNotifyingTable final : public testing::TFakeTable {
  QZ_CLASS(TNotifyingTable, testing::TFakeTable)

 public:
  TNotifyingTable()
      : DataChange(New<TQZNotifyDelegateConnectionPoint>()),
        StateChange(New<TQZNotifyDelegateConnectionPoint>()) {}
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override {
    return Ref<IQZNotifyDelegateConnectionPoint>(DataChange.get());
  }
  // The counter drops before the raise, so a value of 1 makes exactly one request fail and lets
  // the next one through.
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override {
    if (StateChangeFailures > 0) {
      --StateChangeFailures;
      CreateError("State-change point not ready")->Raise();
    }
    return Ref<IQZNotifyDelegateConnectionPoint>(StateChange.get());
  }
  Owned<TQZNotifyDelegateConnectionPoint> DataChange;
  Owned<TQZNotifyDelegateConnectionPoint> StateChange;
  // How many of the next state-change point requests raise.
  std::atomic<int> StateChangeFailures{0};
};

// The generated invoker of an export, counting the GetValues requests that reach it (they
// pass its dispatch on their way to the provider) with their row index and count.
class TCountingInvoker final : public TQZRemoteInvoker {
  QZ_CLASS(TCountingInvoker, TQZRemoteInvoker)

 public:
  using TCalls = std::vector<std::pair<int64_t, int64_t>>;
  // The lock and the list are held by reference: whoever creates the invoker must keep both alive
  // for as long as a session may dispatch to it.
  TCountingInvoker(const Ref<IUnknown>& target, int32_t id, std::mutex& lock, TCalls& calls)
      : TQZRemoteInvoker(target, id),
        fInner(CreateRemoteInvoker(target, id)),
        fLock(lock),
        fCalls(calls) {}
  // Records first and then forwards, so a request is counted even when the provider refuses it.
  // The request's static part is given its size before the slots are read: the 64-bit slot at 32
  // is the first row, the one at 40 the row count.
  bool DispatchMethod(TQZInvokerSession& session, TQZMessageDynamicData& request) override {
    if (request.MethodID() == IQZDataSourceRpcCachedInternal_GetValues_MethodID) {
      request.set_StaticDataSize(IQZDataSourceRpcCachedInternal_GetValues_RequestSize);
      // The guard ends with this branch, before the inner dispatch, so the lock is not held while
      // the request is served.
      std::lock_guard g(fLock);
      fCalls.emplace_back(request.GetSlot<int64_t>(32), request.GetSlot<int64_t>(40));
    } else if (request.MethodID() == IQZDataTreeReaderRpcCachedInternal_GetValues_MethodID) {
      // A tree reader's values of one row: the row, and -1.
      request.set_StaticDataSize(IQZDataTreeReaderRpcCachedInternal_GetValues_RequestSize);
      std::lock_guard g(fLock);
      fCalls.emplace_back(request.GetSlot<int64_t>(32), -1);
    }
    // Every request goes on unchanged, whether it was recorded or not; the inner invoker does the
    // real work.
    return fInner->DispatchMethod(session, request);
  }

 protected:
  // The inner invoker goes first, while this object's base part is still intact.
  void DoDispose() override {
    fInner.reset();
    TQZRemoteInvoker::DoDispose();
  }

 private:
  Owned<TQZRemoteInvoker> fInner;
  std::mutex& fLock;
  TCalls& fCalls;
};

// Polls for effects that arrive from another thread, such as one-way notices. It sleeps 1 ms
// between up to 60,000 tries, so a failing condition takes at least a minute. The condition runs
// many times and may itself read through a cache, so it must bear repetition.
template <class F>
bool Eventually(F&& cond) {
  for (int i = 0; i < 60000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// A table of 250 rows behind a real server session, with a client proxy in Source. Requests for
// blocks are recorded in Calls as {first row, count}, which lets a test prove which reads were
// answered locally.
struct CachedDataSource : ::testing::Test {
  static void SetUpTestSuite() {
    RegisterDataModule();
    RegisterGeneratedRemoteProxies();
  }
  CachedDataSource() {
    Table = Make<TNotifyingTable>();
    // The order fixes the column numbers used throughout: 0 boolean, 1 date, 2 float, 3 integer, 4
    // string, 5 variant.
    Table->Build({dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant}, false);
    for (int i = 0; i < 250; ++i) {
      // Rows 3, 10, 17 and so on are null in all six columns. Row 4, a common sample, holds true,
      // 45004.5, 1.0, 4000000000, "row 4" and -4; its integer does not fit 32 bits.
      const bool null = i % 7 == 3;
      Table->AddRow({null ? Variant::Null() : Variant(i % 2 == 0),
                     null ? Variant::Null() : Variant::Date(45000.5 + i),
                     null ? Variant::Null() : Variant(i / 4.0),
                     null ? Variant::Null() : Variant(int64_t{i} * 1000000000),
                     null ? Variant::Null() : Variant("row " + std::to_string(i)),
                     null ? Variant::Null() : Variant(int64_t{-i})});
    }
    // Must be set before the main object is requested, so that the export is served by a counting
    // invoker.
    Link.Server.SetInvokerFactory([this](const Ref<IUnknown>& target, int32_t id) {
      return static_cast<TQZRemoteInvoker*>(New<TCountingInvoker>(target, id, Lock, Calls));
    });
    Link.Client.SetInvokerFactory(nullptr);
    Link.Server.SetProxyProvider(&ServerProxies);
    Link.Client.SetProxyProvider(&ClientProxies);
    Link.Server.RegisterMainObject(Ref<IUnknown>(static_cast<IQZDataSource*>(Table.get())),
                                   IQZDataSource::IID, IQZDataSource_InterfaceID);
    const TQZRemoteObjectRef main = Link.ClientSession->RequestMainObject(IQZDataSource::IID);
    // No custom interfaces have been exchanged at this point, so this is the plain proxy. Tests
    // that build their own cache over it therefore count just that cache's blocks.
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZDataSource_InterfaceID);
    // detach gives up the reference and Adopt takes it over, so the count stays the same. The
    // static cast relies on the proxy having been requested for IQZDataSource.
    Source = Ref<IQZDataSource>::Adopt(static_cast<IQZDataSource*>(u.detach()));
  }
  // The proxy is released while the session is still open, so that its remote reference can be
  // handed back.
  ~CachedDataSource() override {
    Source = nullptr;
    Link.ClientSession->Close();
  }
  // The table's proxy again, after the client has asked the server which custom interfaces
  // its invokers serve; the server answers table (its providers' map unless given).
  Ref<IQZDataSource> ReconnectWithCustomInterfaces(
      std::optional<std::vector<TQZCustomInterfaceMapping>> table = std::nullopt) {
    // The old proxy is let go before the new request, so that the plain proxy of the same object
    // is not found again in ClientProxies.
    Source = nullptr;
    if (table) Link.Server.SetCustomInterfaces(*table);
    // Has to come before GetObjectProxy: what the server answers here decides which proxy class is
    // made.
    Link.ClientSession->ExchangeCustomInterfaces({});
    const TQZRemoteObjectRef main = Link.ClientSession->RequestMainObject(IQZDataSource::IID);
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZDataSource_InterfaceID);
    Source = Ref<IQZDataSource>::Adopt(static_cast<IQZDataSource*>(u.detach()));
    return Source;
  }
  // The block interface asked of the remote proxy: calls through it cross the wire and reach the
  // provider on the server.
  Ref<IQZDataSourceRpcCachedInternal> Internal() {
    return QueryInterfaceOrRaise<IQZDataSourceRpcCachedInternal>(Source);
  }
  // Reads and empties the list in one step under the lock, so consecutive expectations see just
  // the requests made in between.
  TCountingInvoker::TCalls TakeCalls() {
    std::lock_guard g(Lock);
    return std::exchange(Calls, {});
  }
  size_t CallCount() {
    std::lock_guard g(Lock);
    return Calls.size();
  }

  // Declared first: the table's points outlive the sessions that export them.
  Ref<TNotifyingTable> Table;
  // Lock, Calls and both proxy tables are declared before Link and so destroyed after it, since
  // the invokers and sessions refer to them.
  std::mutex Lock;
  TCountingInvoker::TCalls Calls;
  TQZProxyTable ServerProxies;
  TQZProxyTable ClientProxies;
  testing::TSessionLink Link;
  // The table's current proxy; it is replaced by ReconnectWithCustomInterfaces.
  Ref<IQZDataSource> Source;
};

// Covers the custom proxy's whole life: its choice after the exchange, block reads, forwarded
// calls, range errors, full strings and release.
TEST_F(CachedDataSource, APeerThatServesTheBlocksGetsTheCustomProxyThatReadsThem) {
  // The module registered the custom class before the generated ones came; registering
  // either again changes nothing.
  RegisterCachedDataProxies();
  RegisterGeneratedRemoteProxies();
  const TQZProxyClassInfo& registered = GetProxyClassInfo(IQZDataSource_InterfaceID);
  // The registered class is the custom one, and the class it descends from is not, so the plain
  // proxy stays available for peers without the blocks.
  ASSERT_TRUE(registered.CustomProxy);
  ASSERT_FALSE(AncestorProxyClass(registered).CustomProxy);
  Ref<IQZDataSource> source = ReconnectWithCustomInterfaces();
  TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(source.get());
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->InheritsFrom(TQZDataSourceRpcCached_ProxyHelper::StaticClass()));
  // The proxy holds one reference on the server's object, although it also serves a cache.
  EXPECT_EQ(proxy->RemoteRefCount(), 1);
  // The usual reads come from blocks: 250 rows one by one cost three GetValues requests.
  for (int64_t row = 0; row < 250; ++row) {
    const bool null = row % 7 == 3;
    ASSERT_EQ(source->IsNull(row, 4), null) << row;
    if (!null) {
      ASSERT_EQ(source->AsString(row, 4), "row " + std::to_string(row));
    }
  }
  // With the block size of 100 the requests start at rows 0, 100 and 200. The last one asks for
  // the 50 rows that remain, because the provider refuses a count beyond the end.
  EXPECT_EQ(TakeCalls(), (TCountingInvoker::TCalls{{0, 100}, {100, 100}, {200, 50}}));
  EXPECT_EQ(source->get_RowCount(), 250);
  // Row 4 lies in the first block, which is still kept although two later blocks have been read
  // since.
  EXPECT_EQ(source->AsInteger(4, 3), 4000000000);
  double d = 0;
  EXPECT_TRUE(source->GetValueAsDateTime(2, 1, d));
  EXPECT_EQ(d, 45002.5);
  EXPECT_EQ(source->AsVariant(6, 5), Variant(int64_t{-6}));
  // The list was emptied above, so zero shows that the integer, date and variant reads all came
  // from kept blocks.
  EXPECT_TRUE(CallCount() == 0);
  // The rest goes to the table as the generated proxy sends it.
  EXPECT_EQ(source->get_Active(), Table->get_Active());
  EXPECT_EQ(testing::ErrorOf([&] { source->AsString(250, 0); }),
            "Row number 250 is out of [0; 249] range");
  // The custom external interface is the proxy's own.
  Ref<IQZDataSourceRpcCached> cached;
  ASSERT_TRUE(Supports(source.get(), cached));
  // Both interfaces lead to one object, so the cache's controls act on the same blocks that source
  // reads.
  EXPECT_EQ(TQZObjectProxy::FromInterface(cached.get()), proxy);
  EXPECT_EQ(cached->get_BlockSize(), 100);
  // The cell changes without a notice, so the kept block would still give the old text; Reset
  // makes the next read fetch again.
  Table->Cell(7, 4) = Variant(std::string(6000, 'q'));
  cached->Reset();
  EXPECT_EQ(source->AsString(7, 4), std::string(5000, 'q'));
  // The whole text is longer than what a block carries, so it has to come from the table itself.
  EXPECT_EQ(cached->FullString(7, 4), std::string(6000, 'q'));
  // The last reference ends the cache's subscriptions and hands the reference back.
  EXPECT_EQ(Table->DataChange->SubscriptionCount(), 1);
  // All three references have to go: cached and source lead to the same proxy as the fixture's
  // Source.
  cached = nullptr;
  source = nullptr;
  Source = nullptr;
  EXPECT_TRUE(Eventually([&] { return Table->DataChange->SubscriptionCount() == 0; }));
  EXPECT_EQ(ClientProxies.Count(), 0);
}

// The custom proxy is chosen only when the peer lists the block interface for exactly the
// interface requested. Each table below misses that in a different way.
TEST_F(CachedDataSource, APeerThatDoesNotServeTheBlocksForTheInterfaceGetsThePlainProxy) {
  const std::vector<std::vector<TQZCustomInterfaceMapping>> tables = {
      {},
      // Another custom interface for the table's interface.
      {{IQZDataSource_InterfaceID, {IQZDataTreeReaderRpcCachedInternal_InterfaceID}}},
      // The blocks for a derived interface only.
      {{IQZReferencedDataSource_InterfaceID, {IQZDataSourceRpcCachedInternal_InterfaceID}}},
  };
  for (const auto& table : tables) {
    SCOPED_TRACE(table.size() ? table[0].BaseID : -1);
    // Local to one pass, so the proxy is gone before the next pass reconnects and a fresh choice
    // is made.
    const Ref<IQZDataSource> source = ReconnectWithCustomInterfaces(table);
    TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(source.get());
    ASSERT_NE(proxy, nullptr);
    EXPECT_FALSE(proxy->InheritsFrom(TQZDataSourceRpcCached_ProxyHelper::StaticClass()));
    // Falling back changes the class of the proxy, not the interface it stands for.
    EXPECT_EQ(proxy->ProxyInterfaceID(), IQZDataSource_InterfaceID);
    EXPECT_EQ(source->AsString(0, 4), "row 0");
    EXPECT_EQ(source->AsString(1, 4), "row 1");
    EXPECT_EQ(CallCount(), 0u);  // each read its own request, no block
    Ref<IQZDataSourceRpcCached> cached;
    // Without the custom proxy there is no cache, and callers learn this from the missing
    // interface.
    EXPECT_FALSE(Supports(source.get(), cached));
  }
}

// The first read brings the block that also holds row 1. The second still raises: kept rows are
// not served once the session has ended.
TEST_F(CachedDataSource, TheCustomProxyOfAnEndedSessionRaisesConnectionLost) {
  const Ref<IQZDataSource> source = ReconnectWithCustomInterfaces();
  EXPECT_EQ(source->AsString(0, 4), "row 0");
  Link.ClientSession->Close();
  EXPECT_EQ(testing::ErrorOf([&] { source->AsString(1, 4); }), "Connection lost");
  EXPECT_EQ(testing::ErrorOf([&] { source->get_Active(); }), "Connection lost");
}

// Asks for rows 2, 3 and 4, of which row 3 is null, and checks how the provider spreads one block
// over its arrays.
TEST_F(CachedDataSource, OneBlockSplitByDataType) {
  std::vector<std::vector<bool>> nulls, booleans;
  std::vector<std::vector<double>> dates, floats;
  std::vector<std::vector<int64_t>> integers;
  std::vector<std::vector<std::string>> strings;
  std::vector<std::vector<Variant>> variants;
  Internal()->GetValues(2, 3, nulls, booleans, dates, floats, integers, strings, variants);
  // One list of flags per table column, six in all, whereas each value group has one list here
  // because each type occurs once.
  ASSERT_EQ(nulls.size(), 6u);
  // Row 3 is null in every column but the Variant one, whose null travels in the variant.
  for (size_t c = 0; c < 5; ++c) EXPECT_EQ(nulls[c], (std::vector<bool>{false, true, false}));
  EXPECT_EQ(nulls[5], (std::vector<bool>{false, false, false}));
  ASSERT_EQ(booleans.size(), 1u);
  // Places 0 and 2 are rows 2 and 4, both even and so true; place 1 is the null row, whose boolean
  // is not checked.
  EXPECT_EQ(booleans[0][0], true);
  EXPECT_EQ(booleans[0][2], true);
  EXPECT_EQ(dates[0][2], 45004.5);
  // Row 2 holds 2 / 4.0 = 0.5.
  EXPECT_EQ(floats[0][0], 0.5);
  EXPECT_EQ(integers[0][2], 4000000000);
  EXPECT_EQ(strings[0][0], "row 2");
  EXPECT_EQ(strings[0][2], "row 4");
  EXPECT_TRUE(variants[0][1].IsNull());
  EXPECT_EQ(variants[0][2].RawInt64(), -4);
  // The other methods forward to the table's own.
  EXPECT_EQ(Internal()->GetRowCount(), 250);
  EXPECT_EQ(Internal()->GetColumns()->GetDataTypes().size(), 6u);
}

// The provider's checks seen from the client: the error raised on the server arrives with its
// text. The index is checked before the count, and the count's lower bound before the end of the
// table.
TEST_F(CachedDataSource, ArgumentsOfGetValues) {
  struct Case {
    int64_t index, count;
    const char* error;
  };
  // For {240, 20} only 10 rows are left, so the count is too large. For {1, 2^62} the comparison
  // is against 249, and the request is refused before any array is sized by it.
  for (const Case& c : {
           Case{-1, 1, "Value -1 of \"ARowIndex\" parameter is out of [0; 249] range"},
           Case{250, 1, "Value 250 of \"ARowIndex\" parameter is out of [0; 249] range"},
           Case{0, 0, "Value 0 of \"ARowCount\" parameter must be more than or equal to 1"},
           Case{240, 20,
                "Sum of values of ARowIndex and ARowCount parameters must not exceed the total "
                "row count in the data set"},
           Case{1, int64_t{1} << 62,
                "Sum of values of ARowIndex and ARowCount parameters must not exceed the total "
                "row count in the data set"},
       }) {
    SCOPED_TRACE(c.error);
    std::vector<std::vector<bool>> nulls, booleans;
    std::vector<std::vector<double>> dates, floats;
    std::vector<std::vector<int64_t>> integers;
    std::vector<std::vector<std::string>> strings;
    std::vector<std::vector<Variant>> variants;
    // Internal is called inside the checked function, but asking for the interface succeeds; the
    // error text is the one of GetValues.
    EXPECT_EQ(testing::ErrorOf<Exception>([&] {
                Internal()->GetValues(c.index, c.count, nulls, booleans, dates, floats, integers,
                                      strings, variants);
              }),
              c.error);
  }
}

// The cache is used directly here, without the custom proxy, over the plain one in Source.
TEST_F(CachedDataSource, RowsReadOneByOneCostOneRequestPerBlock) {
  auto cache = Make<TQZDataSourceRpcCached>(Source);
  EXPECT_EQ(cache->RowCount(), 250);
  for (int64_t r = 0; r < 250; ++r) {
    SCOPED_TRACE(r);
    // Null rows are checked through IsNull alone; the typed reads below expect real values.
    if (r % 7 == 3) {
      EXPECT_TRUE(cache->IsNull(r, 4));
      continue;
    }
    EXPECT_EQ(cache->AsString(r, 4), "row " + std::to_string(r));
    EXPECT_EQ(cache->AsInteger(r, 3), r * 1000000000);
    EXPECT_EQ(cache->AsBoolean(r, 0), r % 2 == 0);
    EXPECT_EQ(cache->AsVariant(r, 5).RawInt64(), -r);
  }
  EXPECT_EQ(TakeCalls(), (TCountingInvoker::TCalls{{0, 100}, {100, 100}, {200, 50}}));
  // A new block size empties the cache.
  cache->SetBlockSize(60);
  // Blocks of 60 start at 0, 60, 120, 180 and 240. Row 249 lies in the last, which has 10 rows
  // left. The former blocks are gone, or no request would be seen.
  cache->AsVariant(249, 0);
  EXPECT_EQ(TakeCalls(), (TCountingInvoker::TCalls{{240, 10}}));
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { cache->AsVariant(250, 0); }),
            "Row number 250 is out of [0; 249] range");
  EXPECT_EQ(testing::ErrorOf<Exception>([&] { cache->AsVariant(0, 6); }),
            "Column number 6 is out of [0; 5] range");
}

// Typed reads convert from the value the block carries, so a column can be read as another type
// without a new request to the table.
TEST_F(CachedDataSource, TypedReadsOfCachedValues) {
  // Both cells are changed before the cache exists, so no notice is needed for it to see them.
  Table->Cell(0, 4) = Variant("12");
  Table->Cell(1, 4) = Variant("x");
  auto cache = Make<TQZDataSourceRpcCached>(Source);
  int64_t i = -1;
  EXPECT_TRUE(cache->GetValueAsInteger(0, 4, i));
  EXPECT_EQ(i, 12);  // parsed from another column's value
  // An unparsable text still counts as a value: the answer is true and the number 0. A null would
  // answer false.
  EXPECT_TRUE(cache->GetValueAsInteger(1, 4, i));
  EXPECT_EQ(i, 0);  // unparsable
  EXPECT_EQ(cache->AsFloat(0, 4), 12.0);
  EXPECT_EQ(cache->AsString(4, 3), "4000000000");
  EXPECT_EQ(cache->AsDateTime(2, 1), 45002.5);
  // Nulls: false, NaN, NaN, 0, the empty string; the typed forms answer that nothing is there.
  bool b = true;
  double d = 0;
  std::string s = "?";
  EXPECT_FALSE(cache->GetValueAsBoolean(3, 0, b));
  EXPECT_FALSE(b);
  EXPECT_FALSE(cache->GetValueAsDateTime(3, 1, d));
  EXPECT_TRUE(std::isnan(d));
  EXPECT_TRUE(std::isnan(cache->AsFloat(3, 2)));
  EXPECT_FALSE(cache->GetValueAsInteger(3, 3, i));
  EXPECT_EQ(i, 0);
  EXPECT_FALSE(cache->GetValueAsString(3, 4, s));
  EXPECT_EQ(s, "");
  EXPECT_TRUE(cache->IsNull(3, 5));
  EXPECT_EQ(cache->DataType(2), dtFloat);
}

// Checks both routes for a long text: cut in the block for showing, whole from the table for
// copying.
TEST_F(CachedDataSource, LongStringsArriveCutAndAreFetchedWholeForCopying) {
  const std::string longText(6000, 'z');
  Table->Cell(5, 4) = Variant(longText);
  Table->Cell(6, 5) = Variant(longText);
  // Two-unit characters are never split: 2,500 of them fill the limit.
  std::string pairs;
  // Each character takes 4 bytes in UTF-8 and 2 units in UTF-16. 2,600 of them make 5,200 units,
  // so the cut leaves 2,500 characters, which are 10,000 bytes.
  for (int k = 0; k < 2600; ++k) pairs += "\xF0\x9F\x98\x80";
  Table->Cell(8, 4) = Variant(pairs);
  auto cache = Make<TQZDataSourceRpcCached>(Source);
  EXPECT_EQ(cache->AsString(5, 4), std::string(5000, 'z'));
  // The limit holds for a string inside a variant column as well.
  EXPECT_EQ(cache->AsVariant(6, 5).RawString(), std::string(5000, 'z'));
  EXPECT_EQ(cache->AsString(8, 4), pairs.substr(0, 2500 * 4));
  // Copying and exporting take the whole cell from the table.
  EXPECT_EQ(cache->FullString(5, 4), longText);
  EXPECT_EQ(cache->FullValue(6, 5).RawString(), longText);
  EXPECT_EQ(cache->FullString(8, 4), pairs);
  EXPECT_EQ(cache->FullString(9, 4), "row 9");  // a short one is answered from the block
  // All rows used here lie in the first block, and fetching a whole cell is not a GetValues
  // request, so the count stays at 1.
  EXPECT_EQ(CallCount(), 1u);
}

// Follows both notices from the server's points to the cache, first for changed data and then for
// a changed row count.
TEST_F(CachedDataSource, ANotificationEmptiesTheCache) {
  auto cache = Make<TQZDataSourceRpcCached>(Source);
  EXPECT_EQ(cache->AsString(0, 4), "row 0");
  EXPECT_EQ(cache->AsString(1, 4), "row 1");
  // One request for the first block answered both rows.
  EXPECT_EQ(TakeCalls().size(), 1u);
  Table->Cell(0, 4) = Variant("changed");
  Table->DataChange->Notify();  // reaches the client's sink one-way
  // Until the notice arrives the polls get the kept "row 0". Once the cache is empty, the next
  // poll fetches the block again.
  ASSERT_TRUE(Eventually([&] { return cache->AsString(0, 4) == "changed"; }));
  // The polls before the notice cost nothing: just one new request is seen.
  EXPECT_EQ(TakeCalls(), (TCountingInvoker::TCalls{{0, 100}}));
  // The new row gets number 250. The cache keeps answering 250 rows until the state-change notice
  // tells it to ask again.
  Table->AddRow({Variant(true), Variant::Null(), Variant::Null(), Variant::Null(), Variant("new"),
                 Variant::Null()});
  Table->StateChange->Notify();
  ASSERT_TRUE(Eventually([&] { return cache->RowCount() == 251; }));
  EXPECT_EQ(cache->AsString(250, 4), "new");
  // Subscribed once: the two points have one subscription each.
  EXPECT_EQ(Table->DataChange->SubscriptionCount(), 1);
  cache = nullptr;  // its release ends the subscriptions
  EXPECT_TRUE(Eventually([&] { return Table->DataChange->SubscriptionCount() == 0; }));
}

// The cache needs both subscriptions to be sure its rows are current. If the second cannot be
// made, the first has to be ended, and the next read must start over.
TEST_F(CachedDataSource, AFailedSubscriptionEndsItsHalfAndIsTriedAgainByTheNextRead) {
  Table->StateChangeFailures = 1;
  auto cache = Make<TQZDataSourceRpcCached>(Source);
  EXPECT_EQ(testing::ErrorOf([&] { cache->RowCount(); }), "State-change point not ready");
  // The data-change subscription made before the failure was ended again.
  EXPECT_EQ(Table->DataChange->SubscriptionCount(), 0);
  // Row 3 is null and reads as the empty string. This read also makes both subscriptions, now that
  // the one planned failure is used up.
  EXPECT_EQ(cache->AsString(3, 4), "");
  EXPECT_EQ(cache->AsString(4, 4), "row 4");
  EXPECT_EQ(Table->DataChange->SubscriptionCount(), 1);
  EXPECT_EQ(Table->StateChange->SubscriptionCount(), 1);
  Table->Cell(4, 4) = Variant("changed");
  // Firing the state-change point shows that the subscription made on the second try really works,
  // as either notice drops the kept rows.
  Table->StateChange->Notify();
  ASSERT_TRUE(Eventually([&] { return cache->AsString(4, 4) == "changed"; }));
  cache = nullptr;
  EXPECT_TRUE(Eventually([&] {
    return Table->DataChange->SubscriptionCount() == 0 &&
           Table->StateChange->SubscriptionCount() == 0;
  }));
}

// Cells are checked against the table's size with the data layer's messages, and the block size
// has a lower bound of 1, below which no row could be fetched.
TEST_F(CachedDataSource, CellsOutsideTheTableRaiseTheDataLayersRangeErrors) {
  auto cache = Make<TQZDataSourceRpcCached>(Source);
  EXPECT_EQ(testing::ErrorOf([&] { cache->AsVariant(250, 0); }),
            "Row number 250 is out of [0; 249] range");
  EXPECT_EQ(testing::ErrorOf([&] { cache->AsVariant(0, 6); }),
            "Column number 6 is out of [0; 5] range");
  EXPECT_EQ(testing::ErrorOf([&] { cache->SetBlockSize(0); }),
            "Value 0 of \"BlockSize\" parameter must be more than or equal to 1");
}

// The table's blocks through a provider on the test's side, with a call of the peer's made
// while a request of the cache waits.
class TReentrantBlocks final
    : public TQZImplements<TQZInterfacedObject, IQZDataSourceRpcCachedInternal> {
  QZ_CLASS(TReentrantBlocks, TQZInterfacedObject)

 public:
  // Takes over the reference to the real provider; all requests end there after the hook has run.
  explicit TReentrantBlocks(Ref<IQZDataSourceRpcCachedInternal> inner) : Inner(std::move(inner)) {}
  // Together with GetValues this is one of the two requests that run the hook; the row count and
  // the two points are forwarded without it.
  Ref<IQZColumns> GetColumns() override {
    Nested("columns");
    return Inner->GetColumns();
  }
  int64_t GetRowCount() override { return Inner->GetRowCount(); }
  Ref<IQZNotifyDelegateConnectionPoint> GetOnStateChange() override {
    return Inner->GetOnStateChange();
  }
  Ref<IQZNotifyDelegateConnectionPoint> GetOnDataChange() override {
    return Inner->GetOnDataChange();
  }
  void GetValues(int64_t first, int64_t count, std::vector<std::vector<bool>>& nulls,
                 std::vector<std::vector<bool>>& booleans, std::vector<std::vector<double>>& dates,
                 std::vector<std::vector<double>>& floats,
                 std::vector<std::vector<int64_t>>& integers,
                 std::vector<std::vector<std::string>>& strings,
                 std::vector<std::vector<Variant>>& variants) override {
    Nested("block " + std::to_string(first));
    Inner->GetValues(first, count, nulls, booleans, dates, floats, integers, strings, variants);
  }
  // The hook is cleared before it runs. The nested read makes requests of its own through this
  // same object and would otherwise call the hook again without end.
  void Nested(const std::string& what) {
    if (OnRequest) std::exchange(OnRequest, nullptr)(what);
  }
  Ref<IQZDataSourceRpcCachedInternal> Inner;
  std::function<void(const std::string&)> OnRequest;  // run by the next request, once
};

// While a session waits for a reply it may serve a call of the peer on the same thread, and that
// call may read the same cache. The cache must therefore be in a usable state at each request it
// sends. No session is used here: the hook plays the peer.
TEST_F(CachedDataSource, ACallOfThePeerReadsThroughTheCacheWhileARequestWaits) {
  // The provider is built directly on the table, so its calls are plain local ones.
  const auto blocks = Make<TReentrantBlocks>(Make<TQZDataSourceRpcCached_InterfaceProvider>(
      Ref<IUnknown>(static_cast<IQZDataSource*>(Table.get()))));
  const auto cache = Make<TQZDataSourceRpcCached>(
      Ref<IQZDataSource>(Table.get()), Ref<IQZDataSourceRpcCachedInternal>(blocks.get()));
  std::vector<std::string> nested;
  // While the columns come, and while a block comes.
  blocks->OnRequest = [&](const std::string& what) {
    nested.push_back(what + ": " + VarToStr(cache->AsVariant(120, 4)));
  };
  EXPECT_EQ(VarToStr(cache->AsVariant(0, 4)), "row 0");
  // Runs while the block from row 200 is on its way. Row 130 lies in the block the first nested
  // read fetched.
  blocks->OnRequest = [&](const std::string& what) {
    nested.push_back(what + ": " + VarToStr(cache->AsVariant(130, 4)));
  };
  EXPECT_EQ(VarToStr(cache->AsVariant(250 - 1, 4)), "row 249");
  // Each hook ran once, at the request expected, and got the right row.
  EXPECT_EQ(nested, (std::vector<std::string>{"columns: row 120", "block 200: row 130"}));
  // The nested read came while the outer one was still starting up, yet just one subscription
  // remains.
  EXPECT_EQ(Table->DataChange->SubscriptionCount(), 1);
  // Disposing ends the subscriptions at once, as no session lies between; no polling is needed.
  cache->Dispose();
  EXPECT_EQ(Table->DataChange->SubscriptionCount(), 0);
}

// Every interface derived from IQZDataSource is served the blocks, and from IQZDataTreeReader
// the tree values: an object exported under a descendant answers the custom interface as
// itself.
TEST_F(CachedDataSource, TheProvidersServeTheDescendantsOfTheirInterfaces) {
  const std::vector<TQZCustomInterfaceMapping> map = GetCustomInvokerInterfaceMappings();
  // Tells whether the entry for base lists custom. The first entry with that base decides, and a
  // base without an entry answers false.
  auto lists = [&](int32_t base, int32_t custom) {
    for (const TQZCustomInterfaceMapping& m : map)
      if (m.BaseID == base)
        return std::find(m.CustomIDs.begin(), m.CustomIDs.end(), custom) != m.CustomIDs.end();
    return false;
  };
  std::vector<int32_t> sources = GetDerivedInterfaces(IQZDataSource_InterfaceID, true);
  EXPECT_NE(std::find(sources.begin(), sources.end(), IQZCustomDataSet_InterfaceID), sources.end());
  // The derived list does not hold the interface itself, so it is added to have it checked too.
  sources.push_back(IQZDataSource_InterfaceID);
  for (const int32_t id : sources) EXPECT_TRUE(lists(id, 2319)) << id;
  std::vector<int32_t> readers = GetDerivedInterfaces(IQZDataTreeReader_InterfaceID, true);
  readers.push_back(IQZDataTreeReader_InterfaceID);
  for (const int32_t id : readers) EXPECT_TRUE(lists(id, 2320)) << id;
  // The two providers stay apart: a table's interface does not list the tree reader's custom
  // interface.
  EXPECT_FALSE(lists(IQZDataSource_InterfaceID, 2320));

  // The same table is exported once more as the main object, now under a descendant of
  // IQZDataSource.
  Link.Server.RegisterMainObject(Ref<IUnknown>(static_cast<IQZCustomDataSet*>(Table.get())),
                                 IQZCustomDataSet::IID, IQZCustomDataSet_InterfaceID);
  const TQZRemoteObjectRef main = Link.ClientSession->RequestMainObject(IQZCustomDataSet::IID);
  Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                 IQZCustomDataSet_InterfaceID);
  // The answer is the export itself (its identifier under the descendant), not a new one.
  Ref<IQZDataSourceRpcCachedInternal> internal;
  ASSERT_EQ(u->QueryInterface(IQZDataSourceRpcCachedInternal::IID, internal.put_void()), S_OK);
  // The interface pointer is cast back to the proxy object, so that the identifier it calls on the
  // server can be compared.
  auto* proxy = dynamic_cast<TQZObjectProxy*>(internal.get());
  ASSERT_NE(proxy, nullptr);
  // An equal identifier means that the call reaches the provider through the descendant's export.
  EXPECT_EQ(proxy->ObjectID(), main.ObjectID);
  EXPECT_EQ(internal->GetRowCount(), 250);
}

// Covers the three ways through CutCachedVariant: a long string is copied and cut, a short one
// keeps its by-reference form, and a number passes unchanged.
TEST(CachedDataProviders, AStringBehindAByReferenceVariantIsCutAndTheTargetKept) {
  Variant held(std::string(6000, 'q'));
  const Variant cut = CutCachedVariant(Variant::ByRef(&held));
  EXPECT_EQ(cut.VarType(), held.VarType());
  EXPECT_EQ(cut.RawString(), std::string(5000, 'q'));
  EXPECT_EQ(held.RawString().size(), 6000u);
  Variant shortText("short");
  const Variant same = CutCachedVariant(Variant::ByRef(&shortText));
  EXPECT_EQ(same.VarType(), varByRefVariant);
  EXPECT_EQ(VarToStr(same), "short");
  EXPECT_EQ(CutCachedVariant(Variant(int64_t{7})).RawInt64(), 7);
}

// ---------------------------------------------------------------------------------------
// Data-tree readers.

// A reader of three nodes: values "v<node>:<row>", rows of node n under a parent row p start
// at 10 * p + n (n + 1 of them), containers exist on even rows.
class TTreeReader final
    : public TQZImplements<TQZInterfacedObject, IQZDataTreeReader, IQZDataTreeReaderNodesMetadata> {
  QZ_CLASS(TTreeReader, TQZInterfacedObject)

 public:
  // The typed reads store a neutral value and answer false, the sign of a null. They leave no
  // trace in Log, unlike the three reads that call Note.
  bool GetValueAsBoolean(int32_t, int64_t, bool& v) override { return v = false; }
  bool GetValueAsDateTime(int32_t, int64_t, double& v) override { return (v = 0) != 0; }
  bool GetValueAsFloat(int32_t, int64_t, double& v) override { return (v = 0) != 0; }
  bool GetValueAsInteger(int32_t, int64_t, int64_t& v) override { return (v = 0) != 0; }
  bool GetValueAsString(int32_t, int64_t, std::string& v) override {
    v.clear();
    return false;
  }
  // The read is noted before the node may fail, so failed attempts appear in Log as well.
  Variant AsVariant(int32_t node, int64_t row) override {
    Note('v', node, row);
    if (node == FailingNode)
      CreateErrorFmt("Failed to get the node value with identifier %d: the node is a container",
                     {node})
          ->Raise();
    if (node == 2) return Variant::Null();
    return Variant("v" + std::to_string(node) + ":" + std::to_string(row));
  }
  bool IsNull(int32_t node, int64_t) override { return node == 2; }
  bool AsBoolean(int32_t, int64_t) override { return false; }
  double AsDateTime(int32_t, int64_t) override { return 0; }
  double AsFloat(int32_t, int64_t) override { return 0; }
  int64_t AsInteger(int32_t, int64_t) override { return 0; }
  std::string AsString(int32_t, int64_t) override { return {}; }
  int64_t GetForeignKey(int32_t, int64_t) override { return 0; }
  int64_t GetRowCount(int32_t) override { return 100; }
  // For node 1 under row 4 this gives first 41 and count 2, values from which a test can tell both
  // the node and the row.
  void GetRowRange(int32_t node, int64_t parent, int64_t& first, int64_t& count) override {
    Note('r', node, parent);
    first = 10 * parent + node;
    count = node + 1;
  }
  bool GetContainerExists(int32_t node, int64_t row) override {
    Note('e', node, row);
    return row % 2 == 0;
  }
  void GetNodesMetadata(std::vector<TQZDataTreeReaderNodeMetadata>& out) override {
    // The fields are type, array flag, container flag and parent. Node 0 is a container at the
    // root; node 1 is an array of strings and node 2 a float, both inside node 0.
    out = {{dtNone, false, true, -1}, {dtString, true, false, 0}, {dtFloat, false, false, 0}};
  }
  // False: the reader tells no node metadata (it does not answer the interface).
  bool WithMetadata = true;
  // The node whose AsVariant raises (-1: none).
  std::atomic<int32_t> FailingNode{-1};
  // The value, range and existence reads: "v<node>:<row> " etc.
  std::mutex LogLock;
  std::string Log;

 protected:
  // Hides the metadata interface when a test asks for that. The output is set to null, as a failed
  // QueryInterface has to do.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override {
    if (!WithMetadata && iid == IQZDataTreeReaderNodesMetadata::IID) {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    return TQZImplements::DoQueryInterface(iid, obj);
  }

 private:
  // Locked because requests are served on a session's thread while the test reads the log. An
  // entry such as "v0:4 " is 5 characters long, which tests use to cut the log into reads.
  void Note(char kind, int32_t node, int64_t row) {
    std::lock_guard g(LogLock);
    Log += kind + std::to_string(node) + ":" + std::to_string(row) + " ";
  }
};

// A tree reader behind two sessions, with the block interface asked of its plain proxy. It tests
// the provider and the wire, without a cache.
struct CachedDataTreeReader : ::testing::Test {
  static void SetUpTestSuite() { RegisterGeneratedRemoteProxies(); }
  CachedDataTreeReader() {
    Link.Server.SetInvokerFactory(nullptr);
    Link.Client.SetInvokerFactory(nullptr);
    Link.Client.SetProxyProvider(&ClientProxies);
    Link.Server.RegisterMainObject(Ref<IUnknown>(static_cast<IQZDataTreeReader*>(Reader.get())),
                                   IQZDataTreeReader::IID, IQZDataTreeReader_InterfaceID);
    const TQZRemoteObjectRef main = Link.ClientSession->RequestMainObject(IQZDataTreeReader::IID);
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZDataTreeReader_InterfaceID);
    const Ref<IQZDataTreeReader> proxy =
        Ref<IQZDataTreeReader>::Adopt(static_cast<IQZDataTreeReader*>(u.detach()));
    Internal = QueryInterfaceOrRaise<IQZDataTreeReaderRpcCachedInternal>(proxy);
  }
  // The interface is released before the session that carries its calls is closed.
  ~CachedDataTreeReader() override {
    Internal = nullptr;
    Link.ClientSession->Close();
  }

  Ref<TTreeReader> Reader = Make<TTreeReader>();
  TQZProxyTable ClientProxies;
  testing::TSessionLink Link;
  Ref<IQZDataTreeReaderRpcCachedInternal> Internal;
};

TEST_F(CachedDataTreeReader, MetadataAndTheValuesOfARow) {
  const std::vector<TQZDataTreeReaderNodeMetadata> meta = Internal->GetMetadata();
  ASSERT_EQ(meta.size(), 3u);
  EXPECT_EQ(meta[0].DataType, dtNone);
  EXPECT_TRUE(meta[0].IsContainer);
  EXPECT_EQ(meta[0].ParentContainerToken, -1);
  EXPECT_EQ(meta[1].DataType, dtString);
  EXPECT_TRUE(meta[1].IsArray);
  EXPECT_FALSE(meta[1].IsContainer);
  EXPECT_EQ(meta[2].DataType, dtFloat);
  EXPECT_EQ(meta[2].ParentContainerToken, 0);

  std::vector<int64_t> first, count;
  std::vector<bool> exists;
  std::vector<Variant> values;
  // The three token lists are independent, and each answer keeps the order of its list: the values
  // asked for as 1, 2, 0 come back in that order.
  Internal->GetValues(4, {1, 2}, {0, 1}, {1, 2, 0}, first, count, exists, values);
  // Row 4 gives 10 * 4 + 1 = 41 and 10 * 4 + 2 = 42, with counts 2 and 3.
  EXPECT_EQ(first, (std::vector<int64_t>{41, 42}));
  EXPECT_EQ(count, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(exists, (std::vector<bool>{true, true}));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(VarToStr(values[0]), "v1:4");
  EXPECT_TRUE(values[1].IsNull());
  EXPECT_EQ(VarToStr(values[2]), "v0:4");
  EXPECT_EQ(VarToStr(Internal->GetAsVariant(1, 7)), "v1:7");
  // Empty token lists are allowed. The vectors still hold the results of the previous call and
  // must come back emptied; row 3 is odd, so the container does not exist there.
  Internal->GetValues(3, {}, {0}, {}, first, count, exists, values);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(exists, (std::vector<bool>{false}));
}

// The provider looks for the metadata interface on each request, so switching it off after the
// export still takes effect. Values can be read without it.
TEST_F(CachedDataTreeReader, AReaderWithoutNodeMetadataAnswersNone) {
  Reader->WithMetadata = false;
  EXPECT_TRUE(Internal->GetMetadata().empty());
  EXPECT_EQ(VarToStr(Internal->GetAsVariant(0, 2)), "v0:2");
}

// A notify point whose subscriptions give no cookie.
class TNoCookiePoint final : public TQZNotifyDelegateConnectionPoint {
  QZ_CLASS(TNoCookiePoint, TQZNotifyDelegateConnectionPoint)

 public:
  using TQZNotifyDelegateConnectionPoint::Advise;
  using TQZNotifyDelegateConnectionPoint::TQZNotifyDelegateConnectionPoint;
  // Overriding one Advise hides the base's other overloads, which the using declaration above
  // brings back.
  Ref<IQZDelegateConnectionCookie> Advise(IQZNotifyDelegate*) override { return nullptr; }
};

// A tree whose data-change and state-change points the test fires (the cache only watches
// them).
class TWatchedTree final : public TQZImplements<TQZInterfacedObject, IQZDataTree> {
  QZ_CLASS(TWatchedTree, TQZInterfacedObject)

 public:
  TWatchedTree()
      : DataChange(New<TQZNotifyDelegateConnectionPoint>()),
        StateChange(New<TQZNotifyDelegateConnectionPoint>()) {}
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
  // The switches are tried in this order: failure, then the point without cookies, then the hook.
  // The hook is cleared before it runs, so a nested request for the point gets through to the
  // return.
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override {
    if (StateChangeFails) CreateError("State-change point not ready")->Raise();
    if (NoCookie) return Ref<IQZNotifyDelegateConnectionPoint>(NoCookiePoint.get());
    if (OnStateChange) std::exchange(OnStateChange, nullptr)();
    return Ref<IQZNotifyDelegateConnectionPoint>(StateChange.get());
  }
  // A null point stands for a tree that cannot report changes to its data.
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override {
    if (NoDataChange) return nullptr;
    return Ref<IQZNotifyDelegateConnectionPoint>(DataChange.get());
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return nullptr; }
  TQZConfigurableObjectState GetConfigurableState() override { return cosConfigured; }
  Owned<TQZNotifyDelegateConnectionPoint> DataChange;
  Owned<TQZNotifyDelegateConnectionPoint> StateChange;
  Owned<TQZNotifyDelegateConnectionPoint> NoCookiePoint{New<TNoCookiePoint>()};
  bool NoCookie = false;                // the state-change point's subscriptions give no cookie
  bool NoDataChange = false;            // the tree has no data-change point
  bool StateChangeFails = false;        // asking for the state-change point raises
  std::function<void()> OnStateChange;  // run once by the next state-change point request
};

// The tree reader's custom proxy: the server's reader behind the counting invokers, the
// client's proxy made after the exchange of custom interfaces.
struct CachedDataTreeReaderProxy : ::testing::Test {
  static void SetUpTestSuite() { RegisterGeneratedRemoteProxies(); }
  CachedDataTreeReaderProxy() {
    Link.Server.SetInvokerFactory([this](const Ref<IUnknown>& target, int32_t id) {
      return static_cast<TQZRemoteInvoker*>(New<TCountingInvoker>(target, id, Lock, Calls));
    });
    Link.Client.SetInvokerFactory(nullptr);
    Link.Client.SetProxyProvider(&ClientProxies);
    Link.Server.RegisterMainObject(Ref<IUnknown>(static_cast<IQZDataTreeReader*>(Reader.get())),
                                   IQZDataTreeReader::IID, IQZDataTreeReader_InterfaceID);
    // Done before the proxy is requested, so that the client knows the server serves tree values
    // and makes the custom proxy.
    Link.ClientSession->ExchangeCustomInterfaces({});
    const TQZRemoteObjectRef main = Link.ClientSession->RequestMainObject(IQZDataTreeReader::IID);
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZDataTreeReader_InterfaceID);
    Proxy = Ref<IQZDataTreeReader>::Adopt(static_cast<IQZDataTreeReader*>(u.detach()));
    // Raises when the proxy is not the custom one, so a wrong choice fails right in the fixture.
    Cached = QueryInterfaceOrRaise<IQZDataTreeReaderRpcCached>(Proxy);
  }
  ~CachedDataTreeReaderProxy() override {
    // Both references lead to the same proxy, and both must go before the session closes.
    Cached = nullptr;
    Proxy = nullptr;
    Link.ClientSession->Close();
  }
  // The rows of the GetValues requests since the last call.
  std::vector<int64_t> TakeRows() {
    std::lock_guard g(Lock);
    std::vector<int64_t> rows;
    for (const auto& c : std::exchange(Calls, {})) rows.push_back(c.first);
    return rows;
  }
  // The reader's reads since the last call (the provider's and the plain proxy's).
  std::string TakeReads() {
    // Takes the reader's own lock, the one Note uses, and not the fixture's.
    std::lock_guard g(Reader->LogLock);
    return std::exchange(Reader->Log, {});
  }

  Ref<TTreeReader> Reader = Make<TTreeReader>();
  Ref<TWatchedTree> Tree = Make<TWatchedTree>();
  std::mutex Lock;
  TCountingInvoker::TCalls Calls;
  TQZProxyTable ClientProxies;
  testing::TSessionLink Link;
  Ref<IQZDataTreeReader> Proxy;
  Ref<IQZDataTreeReaderRpcCached> Cached;
};

// Goes through the life of the cache in one sequence. Rows are kept only while the tree's two
// change points are watched, since nothing else would tell the cache that they are out of date.
TEST_F(CachedDataTreeReaderProxy, ValuesAreKeptPerTableRowOnlyWhileTheTreeIsWatched) {
  TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(Proxy.get());
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(proxy->InheritsFrom(TQZDataTreeReaderRpcCached_ProxyHelper::StaticClass()));
  EXPECT_EQ(proxy->RemoteRefCount(), 1);
  // Not watching: every read is the reader's own.
  EXPECT_EQ(VarToStr(Proxy->AsVariant(0, 1)), "v0:1");
  EXPECT_EQ(VarToStr(Proxy->AsVariant(0, 1)), "v0:1");
  EXPECT_TRUE(TakeRows().empty());
  // Both reads of the same cell reached the reader, and neither used a GetValues request.
  EXPECT_EQ(TakeReads(), "v0:1 v0:1 ");

  Cached->WatchDataTree(Tree.get());
  EXPECT_EQ(Tree->DataChange->SubscriptionCount(), 1);
  EXPECT_EQ(Tree->StateChange->SubscriptionCount(), 1);
  // Nodes 0 and 2 and the range of array 1 share the root's table: once each has been asked
  // for, one request per row brings all three.
  for (int64_t row = 0; row < 10; ++row) {
    ASSERT_EQ(VarToStr(Proxy->AsVariant(0, row)), "v0:" + std::to_string(row));
    ASSERT_TRUE(Proxy->AsVariant(2, row).IsNull());
    int64_t first = 0, count = 0;
    Proxy->GetRowRange(1, row, first, count);
    ASSERT_EQ(first, 10 * row + 1);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(Proxy->GetContainerExists(0, row), row % 2 == 0);
  }
  // Row 0 costs four requests, because each new kind of read joins the set and the row is asked
  // for again with all of it. From row 1 on the set is complete and one request serves all four
  // reads.
  EXPECT_EQ(TakeRows(), (std::vector<int64_t>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const std::string rows = TakeReads();
  // Eight entries of 5 characters: v0; then v0 v2; then r1 v0 v2; then r1 with e0, whose values
  // follow after the cut. Ranges come first in a request, then existence, then values.
  EXPECT_EQ(rows.substr(0, 40), "v0:0 v0:0 v2:0 r1:0 v0:0 v2:0 r1:0 e0:0 ");
  EXPECT_EQ(rows.substr(rows.size() - 20), "r1:9 e0:9 v0:9 v2:9 ");
  // Array 1's values are rows of its own table: asked apart from the root's nodes.
  EXPECT_EQ(VarToStr(Proxy->AsVariant(1, 3)), "v1:3");
  EXPECT_EQ(TakeRows(), (std::vector<int64_t>{3}));
  EXPECT_EQ(TakeReads(), "v1:3 ");
  // Everything read is kept ...
  EXPECT_EQ(VarToStr(Proxy->AsVariant(0, 4)), "v0:4");
  EXPECT_EQ(VarToStr(Proxy->AsVariant(1, 3)), "v1:3");
  EXPECT_TRUE(TakeRows().empty());
  // ... until the tree's data-change notice, or its state-change notice.
  for (TQZNotifyDelegateConnectionPoint* point :
       {Tree->DataChange.get(), Tree->StateChange.get()}) {
    // The tree is local to the test, so the notice acts before Notify returns and no polling is
    // needed.
    point->Notify();
    EXPECT_EQ(VarToStr(Proxy->AsVariant(0, 4)), "v0:4");
    EXPECT_EQ(TakeRows(), (std::vector<int64_t>{4}));
    // The notice dropped the set of nodes along with the rows: only node 0 is asked for, without
    // the range, the existence or node 2.
    EXPECT_EQ(TakeReads(), "v0:4 ");
  }
  // The typed reads are the reader's own.
  EXPECT_TRUE(Proxy->IsNull(2, 4));
  EXPECT_TRUE(TakeRows().empty());
  // When a request fails, each node is asked on its own; the one that fails is read plainly
  // (its error is the reader's) and then no longer asked with the others.
  Reader->FailingNode = 2;
  // The failing read costs three block requests: nodes 0 and 2 together, then each alone. The
  // plain read that follows raises the reader's own error.
  EXPECT_EQ(testing::ErrorOf([&] { Proxy->AsVariant(2, 5); }),
            "Failed to get the node value with identifier 2: the node is a container");
  EXPECT_EQ(TakeRows(), (std::vector<int64_t>{5, 5, 5}));
  EXPECT_EQ(VarToStr(Proxy->AsVariant(0, 6)), "v0:6");
  EXPECT_EQ(TakeRows(), (std::vector<int64_t>{6}));
  // Five reads for row 5: the batch v0 v2, v0 alone, v2 alone and the plain v2. Row 6 then needs
  // v0 alone, since node 2 has left the set.
  EXPECT_EQ(TakeReads(), "v0:5 v2:5 v0:5 v2:5 v2:5 v0:6 ");
  Reader->FailingNode = -1;
  // Watching nothing keeps nothing again; the subscriptions end.
  Cached->WatchDataTree(nullptr);
  EXPECT_EQ(Tree->DataChange->SubscriptionCount(), 0);
  EXPECT_EQ(VarToStr(Proxy->AsVariant(0, 6)), "v0:6");
  // Row 6 of node 0 was kept a moment ago. No request is seen because the read went plainly to the
  // reader.
  EXPECT_TRUE(TakeRows().empty());
  // The proxy's last reference ends the cache's subscriptions and hands its reference back.
  Cached->WatchDataTree(Tree.get());
  EXPECT_EQ(Tree->DataChange->SubscriptionCount(), 1);
  Cached = nullptr;
  Proxy = nullptr;
  EXPECT_TRUE(Eventually([&] { return Tree->DataChange->SubscriptionCount() == 0; }));
  EXPECT_TRUE(Eventually([&] { return ClientProxies.Count() == 0; }));
}

// The tree reader's counterpart of the table test: with no entry, or with the table's custom
// interface listed instead, the plain proxy is made.
TEST_F(CachedDataTreeReaderProxy, APeerThatDoesNotServeTheValuesGetsThePlainProxy) {
  const std::vector<std::vector<TQZCustomInterfaceMapping>> tables = {
      {},
      {{IQZDataTreeReader_InterfaceID, {IQZDataSourceRpcCachedInternal_InterfaceID}}},
  };
  for (const auto& table : tables) {
    SCOPED_TRACE(table.size());
    // Both references are dropped so that the next request makes a new proxy under the new answer.
    Cached = nullptr;
    Proxy = nullptr;
    Link.Server.SetCustomInterfaces(table);
    Link.ClientSession->ExchangeCustomInterfaces({});
    const TQZRemoteObjectRef main = Link.ClientSession->RequestMainObject(IQZDataTreeReader::IID);
    Ref<IUnknown> u = ClientProxies.GetObjectProxy(*Link.ClientSession, main.OwnerID, main.ObjectID,
                                                   IQZDataTreeReader_InterfaceID);
    Proxy = Ref<IQZDataTreeReader>::Adopt(static_cast<IQZDataTreeReader*>(u.detach()));
    TQZObjectProxy* proxy = TQZObjectProxy::FromInterface(Proxy.get());
    ASSERT_NE(proxy, nullptr);
    EXPECT_FALSE(proxy->InheritsFrom(TQZDataTreeReaderRpcCached_ProxyHelper::StaticClass()));
    Ref<IQZDataTreeReaderRpcCached> cached;
    EXPECT_FALSE(Supports(Proxy.get(), cached));
    EXPECT_EQ(VarToStr(Proxy->AsVariant(0, 1)), "v0:1");
    // The value came through the plain proxy, so no GetValues request reached the server.
    EXPECT_TRUE(TakeRows().empty());
  }
}

// After the close a read through the cache, a forwarded call and a new watch all raise the same
// error, so a caller needs to handle just one.
TEST_F(CachedDataTreeReaderProxy, TheCustomProxyOfAnEndedSessionRaisesConnectionLost) {
  Cached->WatchDataTree(Tree.get());
  EXPECT_EQ(VarToStr(Proxy->AsVariant(0, 1)), "v0:1");
  Link.ClientSession->Close();
  EXPECT_EQ(testing::ErrorOf([&] { Proxy->AsVariant(0, 2); }), "Connection lost");
  EXPECT_EQ(testing::ErrorOf([&] { Proxy->GetRowCount(0); }), "Connection lost");
  EXPECT_EQ(testing::ErrorOf([&] { Cached->WatchDataTree(Tree.get()); }), "Connection lost");
}

// Without metadata the cache cannot tell which nodes share a table, and a row number of one table
// means nothing in another. Two nodes therefore cost two requests a row, though what was read is
// still kept.
TEST_F(CachedDataTreeReaderProxy, WithoutNodeMetadataEachNodeIsAskedForOnItsOwn) {
  Reader->WithMetadata = false;
  Cached->WatchDataTree(Tree.get());
  for (int64_t row = 0; row < 3; ++row) {
    ASSERT_EQ(VarToStr(Proxy->AsVariant(0, row)), "v0:" + std::to_string(row));
    ASSERT_EQ(VarToStr(Proxy->AsVariant(1, row)), "v1:" + std::to_string(row));
  }
  EXPECT_EQ(TakeRows(), (std::vector<int64_t>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(TakeReads(), "v0:0 v1:0 v0:1 v1:1 v0:2 v1:2 ");
  EXPECT_EQ(VarToStr(Proxy->AsVariant(1, 2)), "v1:2");
  EXPECT_TRUE(TakeRows().empty());
}

// The tree reader's cache on its own, over a fake peer: the requests it sends and what it
// does when they fail.
class TFakeTreeInternal final
    : public TQZImplements<TQZInterfacedObject, IQZDataTreeReaderRpcCachedInternal> {
  QZ_CLASS(TFakeTreeInternal, TQZInterfacedObject)

 public:
  // Counts the call before it may fail, so a test can see that a failed request was made and later
  // repeated.
  std::vector<TQZDataTreeReaderNodeMetadata> GetMetadata() override {
    ++MetadataCalls;
    if (MetadataFails) CreateError("Metadata not ready")->Raise();
    return Metadata;
  }
  void GetValues(int64_t row, const std::vector<int32_t>& ranges,
                 const std::vector<int32_t>& exists, const std::vector<int32_t>& values,
                 std::vector<int64_t>& first, std::vector<int64_t>& count,
                 std::vector<bool>& existsOut, std::vector<Variant>& valuesOut) override {
    // Recorded before the hook and the failure, so that nested and failing requests appear in the
    // order they were sent.
    Calls.push_back(Describe(row, ranges, exists, values));
    if (OnGetValues) OnGetValues(values);
    for (int32_t t : values)
      if (FailingValues.contains(t)) CreateError("Node " + std::to_string(t) + " fails")->Raise();
    first.clear();
    count.clear();
    existsOut.clear();
    valuesOut.clear();
    for (int32_t t : ranges) {
      first.push_back(10 * row + t);
      count.push_back(t + 1);
    }
    for (size_t i = 0; i < exists.size(); ++i) existsOut.push_back(row % 2 == 0);
    // Values begin with "c", while the plain reader's begin with "v": the first letter of a result
    // tells which way it came.
    for (int32_t t : values)
      valuesOut.push_back(Variant("c" + std::to_string(t) + ":" + std::to_string(row)));
    // Leaves the answer one value short without raising, as a peer that disagrees about the nodes
    // might.
    if (std::find(values.begin(), values.end(), BadShapeNode) != values.end()) valuesOut.pop_back();
  }
  Variant GetAsVariant(int32_t, int64_t) override { return Variant(); }
  // "<row> r<ranges> e<exists> v<values>", tokens by commas.
  static std::string Describe(int64_t row, const std::vector<int32_t>& r,
                              const std::vector<int32_t>& e, const std::vector<int32_t>& v) {
    // Tokens 0 and 1 as values of row 0 give "0 r e v0,1"; an empty list leaves just its letter.
    auto list = [](const std::vector<int32_t>& l) {
      std::string s;
      for (int32_t t : l) s += (s.empty() ? "" : ",") + std::to_string(t);
      return s;
    };
    return std::to_string(row) + " r" + list(r) + " e" + list(e) + " v" + list(v);
  }
  std::vector<std::string> TakeCalls() { return std::exchange(Calls, {}); }

  std::vector<TQZDataTreeReaderNodeMetadata> Metadata;
  bool MetadataFails = false;
  int MetadataCalls = 0;
  std::set<int32_t> FailingValues;  // value tokens whose request raises
  // The default is a token that no test asks for, so the shape is right unless a test changes it.
  int32_t BadShapeNode = -100;      // a request with this value token answers one value short
  std::function<void(const std::vector<int32_t>&)> OnGetValues;
  std::vector<std::string> Calls;
};

// The cache joined to a fake peer and a plain reader, without sessions. Requests are recorded as
// text, so the tests can check exactly what was asked together.
struct CachedTreeValues : ::testing::Test {
  CachedTreeValues() {
    // Root nodes 0 and 1, array 2 under the root, value 3 in array 2.
    Internal->Metadata = {{dtString, false, false, -1},
                          {dtString, false, false, -1},
                          {dtNone, true, true, -1},
                          {dtString, false, false, 2}};
    Cache =
        Make<TQZDataTreeReaderRpcCached>(Ref<IQZDataTreeReader>(Reader.get()),
                                         Ref<IQZDataTreeReaderRpcCachedInternal>(Internal.get()));
    // Watching from the start, as nothing would be kept otherwise; tests of the watch itself stop
    // it first.
    Cache->WatchDataTree(Tree.get());
  }
  // Ends the subscriptions while the tree and the fake peer are still alive.
  ~CachedTreeValues() override { Cache->Dispose(); }
  std::string PlainReads() {
    std::lock_guard g(Reader->LogLock);
    return std::exchange(Reader->Log, {});
  }
  using TCalls = std::vector<std::string>;

  Ref<TTreeReader> Reader = Make<TTreeReader>();
  Ref<TFakeTreeInternal> Internal = Make<TFakeTreeInternal>();
  Ref<TWatchedTree> Tree = Make<TWatchedTree>();
  Ref<TQZDataTreeReaderRpcCached> Cache;
};

TEST_F(CachedTreeValues, ANodeThatStartsFailingInTheBatchIsReadPlainlyFromThenOn) {
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 0)), "c0:0");
  EXPECT_EQ(VarToStr(Cache->AsVariant(1, 0)), "c1:0");
  // The second read asks for node 0 again, although it is kept for row 0: the request covers all
  // nodes of the table known so far.
  EXPECT_EQ(Internal->TakeCalls(), (TCalls{"0 r e v0", "0 r e v0,1"}));
  Internal->FailingValues = {1};
  // The batch fails: each node is asked alone, the one that answers is kept.
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 1)), "c0:1");
  // The batch for row 1 fails and is followed by one request for each node. Node 0 answers and its
  // value is kept, so the caller does not see the failure of node 1.
  EXPECT_EQ(Internal->TakeCalls(), (TCalls{"1 r e v0,1", "1 r e v0", "1 r e v1"}));
  // The failing node is no longer asked with the others, nor at all.
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 2)), "c0:2");
  EXPECT_EQ(VarToStr(Cache->AsVariant(1, 2)), "v1:2");
  EXPECT_EQ(VarToStr(Cache->AsVariant(1, 3)), "v1:3");
  EXPECT_EQ(Internal->TakeCalls(), (TCalls{"2 r e v0"}));
  // Both reads of node 1 went to the plain reader, which shows in their "v" values.
  EXPECT_EQ(PlainReads(), "v1:2 v1:3 ");
  // A notice tries it again.
  Internal->FailingValues.clear();
  Tree->DataChange->Notify();
  EXPECT_EQ(VarToStr(Cache->AsVariant(1, 4)), "c1:4");
  // Only node 1 is asked for: the notice cleared the mark of failure and the set of known nodes.
  EXPECT_EQ(Internal->TakeCalls(), (TCalls{"4 r e v1"}));
}

TEST_F(CachedTreeValues, ANewNodeThatFailsIsReadPlainlyAndTheOthersStay) {
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 0)), "c0:0");
  Internal->FailingValues = {1};
  // The node fails in the batch and alone, yet the caller gets no error, because the plain reader
  // can still answer.
  EXPECT_EQ(testing::ErrorOf([&] { Cache->AsVariant(1, 0); }), "(no error)");
  EXPECT_EQ(Internal->TakeCalls(), (TCalls{"0 r e v0", "0 r e v0,1", "0 r e v0", "0 r e v1"}));
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 1)), "c0:1");
  // Node 1 was left out of the set, so the next row needs a single request.
  EXPECT_EQ(Internal->TakeCalls(), (TCalls{"1 r e v0"}));
}

TEST_F(CachedTreeValues, NodesTheMetadataDoesNotTellReadAlone) {
  // Node -1 and nodes past the metadata read each on its own, never with a table's nodes
  // (whatever their kind), and each kind of them apart.
  for (int32_t node : {-1, -2, 4, 5}) {
    SCOPED_TRACE(node);
    EXPECT_EQ(Cache->GetContainerExists(node, 0), true);
    int64_t first = 0, count = 0;
    Cache->GetRowRange(node, 0, first, count);
    EXPECT_EQ(first, node);
    EXPECT_EQ(VarToStr(Cache->AsVariant(node, 0)), "c" + std::to_string(node) + ":0");
  }
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 0)), "c0:0");
  EXPECT_EQ(VarToStr(Cache->AsVariant(3, 0)), "c3:0");
  int64_t first = 0, count = 0;
  Cache->GetRowRange(2, 0, first, count);
  EXPECT_TRUE(Cache->GetContainerExists(2, 0));
  // Existence, range and value of an unknown node are three requests. For the known array 2 the
  // range is asked with node 0, as its rows belong to the root's table, while its existence goes
  // with node 3, as a row of the array itself.
  EXPECT_EQ(Internal->TakeCalls(),
            (TCalls{"0 r e-1 v", "0 r-1 e v", "0 r e v-1", "0 r e-2 v", "0 r-2 e v", "0 r e v-2",
                    "0 r e4 v", "0 r4 e v", "0 r e v4", "0 r e5 v", "0 r5 e v", "0 r e v5",
                    "0 r e v0", "0 r e v3", "0 r2 e v0", "0 r e2 v3"}));
}

// Metadata is needed to group the nodes, so without it no block request can be built. The read
// still succeeds through the plain reader.
TEST_F(CachedTreeValues, AFailedMetadataRequestLeavesTheReadToThePlainReader) {
  Internal->MetadataFails = true;
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 0)), "v0:0");
  EXPECT_EQ(PlainReads(), "v0:0 ");
  EXPECT_TRUE(Internal->TakeCalls().empty());
  // The next read asks again.
  Internal->MetadataFails = false;
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 0)), "c0:0");
  // The failure is not remembered: one call failed and one succeeded.
  EXPECT_EQ(Internal->MetadataCalls, 2);
}

TEST_F(CachedTreeValues, ARequestOfAnotherShapeRaisesAndItsNodeIsNotKeptInTheBatch) {
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 0)), "c0:0");
  Internal->BadShapeNode = 1;
  // An answer with a missing value cannot be matched to its nodes. Unlike a failed request it is
  // reported to the caller and not retried node by node.
  EXPECT_EQ(testing::ErrorOf([&] { Cache->AsVariant(1, 0); }),
            "Cached tree values of another shape than their nodes");
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 1)), "c0:1");
  // Node 1 did not stay in the set, so row 1 is asked for with node 0 alone and works again.
  EXPECT_EQ(Internal->TakeCalls(), (TCalls{"0 r e v0", "0 r e v0,1", "1 r e v0"}));
}

TEST_F(CachedTreeValues, ACallOfThePeerReadsThroughTheCacheWhileARequestWaits) {
  // As a peer's nested call, served on the thread that waits for the reply, would.
  std::string inner;
  // The condition matches only the outer request for node 0; the nested one asks for node 1, so
  // the hook does not nest further.
  Internal->OnGetValues = [&](const std::vector<int32_t>& values) {
    if (values == std::vector<int32_t>{0}) inner = VarToStr(Cache->AsVariant(1, 7));
  };
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 7)), "c0:7");
  EXPECT_EQ(inner, "c1:7");
  Internal->OnGetValues = nullptr;
  EXPECT_EQ(VarToStr(Cache->AsVariant(1, 7)), "c1:7");
  // The nested request carries node 1 alone, since node 0 had not yet been answered. Both values
  // are kept afterwards: the last read of node 1 sends nothing.
  EXPECT_EQ(Internal->TakeCalls(), (TCalls{"7 r e v0", "7 r e v1"}));
}

// Row numbers count within the array a node lies in, so three tables are in play here, and only
// nodes of the same table may share a request.
TEST_F(CachedTreeValues, NestedArraysReadTheirRowsFromTheirOwnTables) {
  // Array 0 under the root, array 1 in array 0, value 2 in array 1, value 3 in array 0.
  Internal->Metadata = {{dtNone, true, true, -1},
                        {dtNone, true, true, 0},
                        {dtString, false, false, 1},
                        {dtString, false, false, 0}};
  // Makes the cache start over with the metadata set above.
  Cache->Reset();
  for (int64_t row = 0; row < 2; ++row) {
    int64_t first = 0, count = 0;
    Cache->GetRowRange(1, row, first, count);  // a row of array 0
    EXPECT_EQ(first, 10 * row + 1);
    EXPECT_EQ(VarToStr(Cache->AsVariant(3, row)), "c3:" + std::to_string(row));
    EXPECT_EQ(VarToStr(Cache->AsVariant(2, row)), "c2:" + std::to_string(row));
  }
  // The range of array 1 and value 3 both belong to rows of array 0 and are asked together once
  // both are known. Value 2 belongs to rows of array 1 and has its own request. Row 1 thus takes
  // two requests where row 0 took three.
  EXPECT_EQ(Internal->TakeCalls(),
            (TCalls{"0 r1 e v", "0 r1 e v3", "0 r e v2", "1 r1 e v3", "1 r e v2"}));
}

// The limit is reached but not passed by the loop, so the row count equals MaxKeptRows and the
// last row is still answered locally. One more row empties the table before it is kept.
TEST_F(CachedTreeValues, PastMaxKeptRowsTheTableStartsAgain) {
  const auto rows = static_cast<int64_t>(TQZDataTreeReaderRpcCached::MaxKeptRows);
  for (int64_t row = 0; row < rows; ++row) Cache->AsVariant(0, row);
  EXPECT_EQ(Cache->KeptRowCount(), TQZDataTreeReaderRpcCached::MaxKeptRows);
  Internal->TakeCalls();
  Cache->AsVariant(0, rows - 1);
  EXPECT_TRUE(Internal->TakeCalls().empty());
  Cache->AsVariant(0, rows);
  EXPECT_EQ(Cache->KeptRowCount(), 1u);
  Cache->AsVariant(0, 0);
  // Row 0 was among those dropped, so it has to be asked for again.
  EXPECT_EQ(Internal->TakeCalls(), (TCalls{std::to_string(rows) + " r e v0", "0 r e v0"}));
}

// Reset drops the rows and goes on watching, so the next read is kept again. Watching nothing
// drops them too, and also ends the watch.
TEST_F(CachedTreeValues, WatchingNothingOrAResetDropsTheRowsKept) {
  Cache->AsVariant(0, 0);
  Cache->AsVariant(0, 1);
  EXPECT_EQ(Cache->KeptRowCount(), 2u);
  Cache->Reset();
  EXPECT_EQ(Cache->KeptRowCount(), 0u);
  Cache->AsVariant(0, 0);
  EXPECT_EQ(Cache->KeptRowCount(), 1u);
  Cache->WatchDataTree(nullptr);
  EXPECT_EQ(Cache->KeptRowCount(), 0u);
  EXPECT_FALSE(Cache->Watching());
}

TEST_F(CachedTreeValues, AWatchStartedWhileAnotherSubscribesLeavesOneSubscription) {
  Cache->WatchDataTree(nullptr);
  // The tree runs this while the outer watch is asking for the state-change point, so a second
  // watch completes inside the first.
  Tree->OnStateChange = [&] { Cache->WatchDataTree(Tree.get()); };
  Cache->WatchDataTree(Tree.get());
  // One of the two watches has to give way; two subscriptions would mean that the later stop ends
  // just one of them.
  EXPECT_EQ(Tree->DataChange->SubscriptionCount(), 1);
  EXPECT_EQ(Tree->StateChange->SubscriptionCount(), 1);
  EXPECT_TRUE(Cache->Watching());
  Cache->WatchDataTree(nullptr);
  // Zero on both points shows that no subscription was left behind by the watch that gave way.
  EXPECT_EQ(Tree->DataChange->SubscriptionCount(), 0);
  EXPECT_EQ(Tree->StateChange->SubscriptionCount(), 0);
}

// A tree that cannot report changes is not an error: the cache stays off and reads go to the plain
// reader. One point alone does not do, so the state-change point has no subscription either.
TEST_F(CachedTreeValues, ATreeWithoutAChangePointIsNotWatchedAndRaisesNothing) {
  Cache->WatchDataTree(nullptr);
  Tree->NoDataChange = true;
  EXPECT_EQ(testing::ErrorOf([&] { Cache->WatchDataTree(Tree.get()); }), "(no error)");
  EXPECT_FALSE(Cache->Watching());
  EXPECT_EQ(Tree->StateChange->SubscriptionCount(), 0);
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 0)), "v0:0");
  EXPECT_TRUE(Internal->TakeCalls().empty());
}

// Without a cookie a subscription could not be ended, so the watch counts as not made, and the
// data-change subscription does not stay.
TEST_F(CachedTreeValues, APointThatGivesNoCookieIsNotWatched) {
  Cache->WatchDataTree(nullptr);
  Tree->NoCookie = true;
  EXPECT_EQ(testing::ErrorOf([&] { Cache->WatchDataTree(Tree.get()); }), "(no error)");
  EXPECT_FALSE(Cache->Watching());
  EXPECT_EQ(Tree->DataChange->SubscriptionCount(), 0);
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 0)), "v0:0");
  EXPECT_TRUE(Internal->TakeCalls().empty());
}

// The opposite of a missing point: here asking for it raises, and the error reaches the caller.
// The state left behind is the same, with no subscription and plain reads.
TEST_F(CachedTreeValues, AFailedSubscriptionEndsTheOneMadeAndKeepsNothing) {
  Cache->WatchDataTree(nullptr);
  Tree->StateChangeFails = true;
  EXPECT_EQ(testing::ErrorOf([&] { Cache->WatchDataTree(Tree.get()); }),
            "State-change point not ready");
  EXPECT_EQ(Tree->DataChange->SubscriptionCount(), 0);
  EXPECT_FALSE(Cache->Watching());
  EXPECT_EQ(VarToStr(Cache->AsVariant(0, 0)), "v0:0");
  EXPECT_TRUE(Internal->TakeCalls().empty());
}

TEST(CachedDataRecords, MetadataRecordsCrossFieldByField) {
  using Codec = wire::DynArray<wire::Record<
      TQZDataTreeReaderNodeMetadata,
      wire::Field<&TQZDataTreeReaderNodeMetadata::DataType, wire::Int<TQZDataType, 1, false>>,
      wire::Field<&TQZDataTreeReaderNodeMetadata::IsArray, wire::Bool>,
      wire::Field<&TQZDataTreeReaderNodeMetadata::IsContainer, wire::Bool>,
      wire::Field<&TQZDataTreeReaderNodeMetadata::ParentContainerToken,
                  wire::Int<int32_t, 4, true>>>>;
  Ref<TQZMessageDynamicData> m = NewMessageData();
  // The array's slot is at offset 20 of a 24-byte static part, so what Put appends starts at byte
  // 24.
  m->set_StaticDataSize(24);
  wire::TContext c{*m, nullptr, false};
  const std::vector<TQZDataTreeReaderNodeMetadata> records{{dtString, true, false, 7},
                                                           {dtVariant, false, true, -1}};
  Codec::Put(c, 20, records);
  // The count, then 7 bytes a record: type, two flags, the token.
  const std::vector<uint8_t> bytes(m->Data() + 24, m->Data() + m->DataSize());
  // The count 2 is stored low byte first. The first record follows as 5, 1, 0 and the token 7 in
  // four bytes; the second as 6, 0, 1 and the token -1 as four 0xFF bytes. That makes 4 + 2 * 7 =
  // 18 bytes.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{2, 0, 0, 0, 5, 1, 0, 7, 0, 0, 0, 6, 0, 1, 0xFF, 0xFF, 0xFF,
                                         0xFF}));
  std::vector<TQZDataTreeReaderNodeMetadata> back;
  // Reads back from the same slot. The token -1 has to return with its sign, as it marks a node at
  // the root.
  Codec::Get(c, 20, back);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].DataType, dtVariant);
  EXPECT_TRUE(back[1].IsContainer);
  EXPECT_EQ(back[1].ParentContainerToken, -1);
}

}  // namespace
}  // namespace qz
