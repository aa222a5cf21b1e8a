// The acceptor of a table, shown on a bare IQZDataSource whose six connection points are real
// and whose other members are never reached.
#include "data/table/data_source_acceptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;
using Log = std::vector<std::string>;

// A table that has only its events.
class TEventsOnlySource : public TQZImplements<TQZInterfacedObject, IQZDataSource> {
  QZ_CLASS(TEventsOnlySource, TQZInterfacedObject)

 public:
  TEventsOnlySource() {
    for (auto& p : fPoints) p = NewOwned<TQZNotifyDelegateConnectionPoint>(GetUnknownEntry());
  }
  // Fires the point of an acceptor event (nothing once disposed).
  void Fire(TQZDataSourceAcceptorEvent e) {
    // The event value is the index into fPoints; the entry is empty after DoDispose.
    if (fPoints[e]) fPoints[e]->Notify();
  }
  // The count of the object (its own reference included).
  int32_t Count() {
    // The pair leaves the count unchanged, and Release answers what remains. The tests take this
    // value first as a baseline and compare against it, so they don't depend on the absolute
    // number.
    AddRef();
    return Release();
  }

  bool get_Active() override { return false; }
  TQZDataSourceState get_State() override { return dssInactive; }
  Ref<IQZColumnInfos> get_ColumnDefs() override { return nullptr; }
  Ref<IQZColumns> get_Columns() override { return nullptr; }
  int64_t get_RowCount() override { return 0; }
  void GetColumnReader(int32_t, Ref<IQZValuesReader>& r) override { r = nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_BeforeClose() override { return Point(daeBeforeClose); }
  Ref<IQZNotifyDelegateConnectionPoint> get_AfterOpen() override { return Point(daeAfterOpen); }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnStateChange() override {
    return Point(daeOnStateChange);
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDataChange() override {
    return Point(daeOnDataChange);
  }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return Point(daeOnChange); }
  // No acceptor event maps to this point, so DataSourceEventPoint never asks for it and nil is
  // enough here.
  Ref<IQZNotifyDelegateConnectionPoint> get_OnItemCountChange() override { return nullptr; }
  bool GetValueAsBoolean(int64_t, int32_t, bool&) override { return false; }
  bool GetValueAsDateTime(int64_t, int32_t, double&) override { return false; }
  bool GetValueAsFloat(int64_t, int32_t, double&) override { return false; }
  bool GetValueAsInteger(int64_t, int32_t, int64_t&) override { return false; }
  bool GetValueAsString(int64_t, int32_t, std::string&) override { return false; }
  Variant AsVariant(int64_t, int32_t) override { return Variant::Null(); }
  bool IsNull(int64_t, int32_t) override { return true; }
  bool AsBoolean(int64_t, int32_t) override { return false; }
  double AsDateTime(int64_t, int32_t) override { return 0; }
  double AsFloat(int64_t, int32_t) override { return 0; }
  int64_t AsInteger(int64_t, int32_t) override { return 0; }
  std::string AsString(int64_t, int32_t) override { return {}; }
  TQZConfigurableObjectState GetConfigurableState() override { return cosNotConfigured; }
  int64_t GetKnownRowCount() override { return 0; }
  bool IsRowCountKnown() override { return true; }

 protected:
  // Drops the points before the base disposes; from then on Point answers nil and Fire does
  // nothing.
  void DoDispose() override {
    for (auto& p : fPoints) p.reset();
    TQZImplements::DoDispose();
  }

 private:
  Ref<IQZNotifyDelegateConnectionPoint> Point(TQZDataSourceAcceptorEvent e) {
    return fPoints[e] ? Ref<IQZNotifyDelegateConnectionPoint>(fPoints[e].get()) : nullptr;
  }
  // One entry for each acceptor event, indexed by the event's value.
  Owned<TQZNotifyDelegateConnectionPoint> fPoints[kDataSourceAcceptorEventCount];
};

// Listed in the order of the enum values, so that a loop over it fires in slot order and
// kEventNames[e] is the name that the handler of e logs.
constexpr TQZDataSourceAcceptorEvent kEvents[] = {daeBeforeClose, daeAfterOpen, daeOnStateChange,
                                                  daeOnDataChange, daeOnChange};
const char* const kEventNames[] = {"BeforeClose", "AfterOpen", "OnStateChange", "OnDataChange",
                                   "OnChange"};

// The handlers: each notes its name.
struct THandlers {
  Log Calls;
  void BeforeClose() { Calls.emplace_back("BeforeClose"); }
  void AfterOpen() { Calls.emplace_back("AfterOpen"); }
  void OnStateChange() { Calls.emplace_back("OnStateChange"); }
  void OnDataChange() { Calls.emplace_back("OnDataChange"); }
  void OnChange() { Calls.emplace_back("OnChange"); }
  void Other() { Calls.emplace_back("Other"); }
  // Hands out the log and leaves it empty, so each check sees only the calls made since the
  // previous Take. A Take whose result is dropped just clears earlier calls.
  Log Take() { return std::exchange(Calls, {}); }

  // Asked twice for the same event it builds the same method on the same object, which is what
  // lets SetHandler recognise a handler that is already set.
  TQZNotifyMethod Method(TQZDataSourceAcceptorEvent e) {
    switch (e) {
      case daeBeforeClose:
        return MakeNotifyMethod<&THandlers::BeforeClose>(this);
      case daeAfterOpen:
        return MakeNotifyMethod<&THandlers::AfterOpen>(this);
      case daeOnStateChange:
        return MakeNotifyMethod<&THandlers::OnStateChange>(this);
      case daeOnDataChange:
        return MakeNotifyMethod<&THandlers::OnDataChange>(this);
      case daeOnChange:
        return MakeNotifyMethod<&THandlers::OnChange>(this);
    }
    return {};
  }
  // The handler methods of the events in mask (bit i for event i).
  TQZDataSourceAcceptorHandlers Set(unsigned mask = 31) {
    TQZDataSourceAcceptorHandlers h;
    // Must stand in the order of the enum values, because the event indexes it below. With mask
    // 0b01001, bits 0 and 3 fill BeforeClose and OnDataChange and the other three stay empty.
    TQZNotifyMethod* slots[] = {&h.BeforeClose, &h.AfterOpen, &h.OnStateChange, &h.OnDataChange,
                                &h.OnChange};
    for (auto e : kEvents) {
      if (mask & (1u << e)) *slots[e] = Method(e);
    }
    return h;
  }
};

void FireAll(TEventsOnlySource* source) {
  for (auto e : kEvents) source->Fire(e);
}

TEST(DataSourceAcceptor, EachEventOfTheConnectedTableReachesItsOwnHandler) {
  THandlers h;
  TQZDataSourceAcceptor acceptor(h.Set());
  Ref<TEventsOnlySource> source = Make<TEventsOnlySource>();
  EXPECT_TRUE(acceptor.SetDataSource(source.get()));
  // The acceptor calls the handler itself here, through SourceChanged; the table has fired nothing
  // yet.
  EXPECT_EQ(h.Take(), Log{"OnChange"});  // the change of the connection
  EXPECT_EQ(acceptor.GetDataSource().get(), static_cast<IQZDataSource*>(source.get()));
  for (auto e : kEvents) {
    EXPECT_TRUE(acceptor.IsAdvised(e));
    source->Fire(e);
    // The whole log is compared, so a point wired to a wrong handler or to a second one fails as
    // well as a missing call.
    EXPECT_EQ(h.Take(), Log{kEventNames[e]});
  }
}

TEST(DataSourceAcceptor, HandlersWithoutAMethodStayUnsubscribed) {
  THandlers h;
  // BeforeClose and OnDataChange only.
  TQZDataSourceAcceptor acceptor(h.Set(0b01001));
  Ref<TEventsOnlySource> source = Make<TEventsOnlySource>();
  acceptor.SetDataSource(source.get());
  EXPECT_EQ(h.Take(), Log{});  // neither OnChange nor OnStateChange to call
  FireAll(source.get());
  EXPECT_EQ(h.Take(), (Log{"BeforeClose", "OnDataChange"}));
  EXPECT_FALSE(acceptor.IsAdvised(daeOnChange));
  // An event without a method reads back as an empty method, which tests as false.
  EXPECT_FALSE(acceptor.Handler(daeOnChange));
}

TEST(DataSourceAcceptor, SourceChangedCallsOnChangeElseOnStateChangeWhenEnabled) {
  struct Case {
    unsigned mask;
    bool enabled;
    Log expected;
  };
  // The masks cover both handlers set, OnChange alone, OnStateChange alone and neither: 0b01011
  // sets bits 0, 1 and 3, which SourceChanged doesn't look at. The last two rows show that a
  // disabled acceptor calls neither.
  const Case cases[] = {
      {0b11111, true, {"OnChange"}},
      {0b10000, true, {"OnChange"}},
      {0b00100, true, {"OnStateChange"}},
      {0b01011, true, {}},
      {0b11111, false, {}},
      {0b00100, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << c.mask << " enabled " << c.enabled);
    THandlers h;
    TQZDataSourceAcceptor acceptor(h.Set(c.mask), c.enabled);
    EXPECT_EQ(acceptor.Enabled(), c.enabled);
    Ref<TEventsOnlySource> source = Make<TEventsOnlySource>();
    EXPECT_TRUE(acceptor.SetDataSource(source.get()));
    EXPECT_EQ(h.Take(), c.expected);
    // A direct call does the same as the one at the end of SetDataSource; it needs no change of
    // table.
    acceptor.SourceChanged();
    EXPECT_EQ(h.Take(), c.expected);
    // Unsubscribing keeps the wrapped methods, so SourceChanged still finds a handler to call
    // although no table is connected any more.
    EXPECT_TRUE(acceptor.SetDataSource(nullptr));  // disconnecting is a change too
    EXPECT_EQ(h.Take(), c.expected);
  }
}

TEST(DataSourceAcceptor, ADisabledAcceptorStillForwardsTheTablesEvents) {
  THandlers h;
  TQZDataSourceAcceptor acceptor(h.Set(), false);
  Ref<TEventsOnlySource> source = Make<TEventsOnlySource>();
  acceptor.SetDataSource(source.get());
  EXPECT_EQ(h.Take(), Log{});
  // The table's point calls the delegate directly, without passing the fEnabled check in
  // SourceChanged.
  source->Fire(daeOnDataChange);
  EXPECT_EQ(h.Take(), Log{"OnDataChange"});
  // Enabling alone calls nothing and doesn't make up for the change missed while disabled;
  // SourceChanged has to be called for that.
  acceptor.SetEnabled(true);
  acceptor.SourceChanged();
  EXPECT_EQ(h.Take(), Log{"OnChange"});
}

TEST(DataSourceAcceptor, TheSameTableAgainAnswersFalseAndCallsNothing) {
  THandlers h;
  TQZDataSourceAcceptor acceptor(h.Set());
  int callbacks = 0;
  auto callback = [&](IQZDataSource*) { ++callbacks; };
  // Source() is nil at first, so nil equals the connected table and the return comes before the
  // callback.
  EXPECT_FALSE(acceptor.SetDataSource(nullptr, callback));  // none connected: the same
  Ref<TEventsOnlySource> source = Make<TEventsOnlySource>();
  EXPECT_TRUE(acceptor.SetDataSource(source.get(), callback));
  EXPECT_EQ(callbacks, 1);
  h.Take();
  // The early return comes before the callback, the subscriptions and SourceChanged, so neither
  // the counter nor the log may move.
  EXPECT_FALSE(acceptor.SetDataSource(source.get(), callback));
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(h.Take(), Log{});
  // The subscriptions are the old ones, not doubled.
  source->Fire(daeOnDataChange);
  EXPECT_EQ(h.Take(), Log{"OnDataChange"});
}

TEST(DataSourceAcceptor, TheCallbackSeesTheNewTableBeforeAnythingChanges) {
  THandlers h;
  TQZDataSourceAcceptor acceptor(h.Set());
  Ref<TEventsOnlySource> first = Make<TEventsOnlySource>();
  Ref<TEventsOnlySource> second = Make<TEventsOnlySource>();
  acceptor.SetDataSource(first.get());
  h.Take();
  Log seen;
  // The callback runs inside SetDataSource, after the comparison and before UnadviseAll, so it
  // must still find the first table stored and an empty log.
  EXPECT_TRUE(acceptor.SetDataSource(second.get(), [&](IQZDataSource* s) {
    seen.push_back(s == static_cast<IQZDataSource*>(second.get()) ? "new" : "other");
    seen.push_back(acceptor.Source() == static_cast<IQZDataSource*>(first.get()) ? "old held"
                                                                                 : "changed");
    seen.push_back(h.Calls.empty() ? "no call yet" : "called");
  }));
  EXPECT_EQ(seen, (Log{"new", "old held", "no call yet"}));

  // A raising callback leaves the acceptor as it was.
  EXPECT_EQ(ErrorOf([&] {
              // The exception leaves SetDataSource before UnadviseAll and StoreSource, so the
              // second table stays both stored and subscribed.
              acceptor.SetDataSource(first.get(),
                                     [](IQZDataSource*) { throw std::runtime_error("refused"); });
            }),
            "refused");
  // Clears the OnChange logged when the second table was connected, which the check of seen left
  // in the log.
  h.Take();
  EXPECT_EQ(acceptor.Source(), static_cast<IQZDataSource*>(second.get()));
  second->Fire(daeAfterOpen);
  // Both tables fire, but one entry is expected: the second table's, as the subscriptions to the
  // first ended when it was replaced.
  first->Fire(daeAfterOpen);
  EXPECT_EQ(h.Take(), Log{"AfterOpen"});
}

TEST(DataSourceAcceptor, ConnectingAnotherTableEndsTheOldSubscriptionsAndItsReference) {
  THandlers h;
  TQZDataSourceAcceptor acceptor(h.Set());
  Ref<TEventsOnlySource> first = Make<TEventsOnlySource>();
  Ref<TEventsOnlySource> second = Make<TEventsOnlySource>();
  const int32_t alone = first->Count();
  acceptor.SetDataSource(first.get());
  // Exactly one more, although five handlers are subscribed: the reference is the one taken by
  // StoreSource, and the subscriptions add none to the table's count.
  EXPECT_EQ(first->Count(), alone + 1);  // held strongly
  acceptor.SetDataSource(second.get());
  EXPECT_EQ(first->Count(), alone);
  EXPECT_EQ(second->Count(), alone + 1);
  h.Take();
  FireAll(first.get());
  // Fired after the switch, so an entry here would mean that a subscription to the old table had
  // survived.
  EXPECT_EQ(h.Take(), Log{});
  FireAll(second.get());
  EXPECT_EQ(h.Take(),
            (Log{"BeforeClose", "AfterOpen", "OnStateChange", "OnDataChange", "OnChange"}));
  acceptor.SetDataSource(nullptr);
  EXPECT_EQ(second->Count(), alone);
  FireAll(second.get());
  // Of the calls since the last Take, this one comes from SetDataSource(nullptr); firing all five
  // points of the released table adds nothing.
  EXPECT_EQ(h.Take(), Log{"OnChange"});  // the disconnection only
  for (auto e : kEvents) EXPECT_FALSE(acceptor.IsAdvised(e));
}

TEST(DataSourceAcceptor, DestructionEndsTheSubscriptionsAndGivesTheTableBack) {
  THandlers h;
  Ref<TEventsOnlySource> source = Make<TEventsOnlySource>();
  const int32_t alone = source->Count();
  {
    // The inner block ends the acceptor while the handlers and the table are still alive, so
    // firing afterwards can show whether a subscription was left behind.
    TQZDataSourceAcceptor acceptor(h.Set());
    acceptor.SetDataSource(source.get());
    EXPECT_EQ(source->Count(), alone + 1);
  }
  EXPECT_EQ(source->Count(), alone);
  h.Take();
  FireAll(source.get());
  EXPECT_EQ(h.Take(), Log{});
}

TEST(DataSourceAcceptor, WeakHoldingTakesNoReference) {
  THandlers h;
  Ref<TEventsOnlySource> source = Make<TEventsOnlySource>();
  Ref<TEventsOnlySource> other = Make<TEventsOnlySource>();
  const int32_t alone = source->Count();
  // On the heap, so that reset can destroy it at a chosen point while both tables can still be
  // counted.
  auto acceptor = std::make_unique<TQZDataSourceAcceptor>(h.Set());
  acceptor->SetDataSource(source.get());
  // Gives back the reference taken on connecting and keeps the pointer; the table lives on through
  // the test's own Ref.
  acceptor->SetWeak(true);
  EXPECT_TRUE(acceptor->Weak());
  EXPECT_EQ(source->Count(), alone);
  acceptor->SetWeak(true);  // unchanged: nothing
  EXPECT_EQ(source->Count(), alone);
  // A table connected while weak is held weakly; the old one is not released again.
  acceptor->SetDataSource(other.get());
  // Another release of the old table would show here as one below the baseline.
  EXPECT_EQ(source->Count(), alone);
  EXPECT_EQ(other->Count(), alone);
  // Takes the reference that the weak connect left out, for the table stored now.
  acceptor->SetWeak(false);
  EXPECT_EQ(other->Count(), alone + 1);
  acceptor->SetWeak(true);
  acceptor.reset();  // a weak table is not released
  EXPECT_EQ(other->Count(), alone);
  EXPECT_EQ(source->Count(), alone);
}

TEST(DataSourceAcceptor, AWeaklyHeldTableMayGoFirst) {
  THandlers h;
  TQZDataSourceAcceptor acceptor(h.Set());
  // Set before connecting, so the acceptor never takes a reference and the table made in the block
  // below goes when its Ref does.
  acceptor.SetWeak(true);
  // Made before the other table, so both exist at once and have different addresses. SetDataSource
  // compares addresses, so a table created after the first is gone could take over its address and
  // count as the same one.
  Ref<TEventsOnlySource> next = Make<TEventsOnlySource>();
  {
    Ref<TEventsOnlySource> source = Make<TEventsOnlySource>();
    acceptor.SetDataSource(source.get());
  }
  // The cookies of the gone table's points end quietly.
  h.Take();
  EXPECT_TRUE(acceptor.SetDataSource(next.get()));
  EXPECT_EQ(h.Take(), Log{"OnChange"});
}

TEST(DataSourceAcceptor, SettingAHandlerResubscribesOnlyWhenTheMethodChanges) {
  THandlers h;
  TQZDataSourceAcceptor acceptor;
  Ref<TEventsOnlySource> source = Make<TEventsOnlySource>();
  // No handler is set, so the change call finds nothing and the log is still empty for the checks
  // below.
  acceptor.SetDataSource(source.get());
  // Set while connected: subscribed at once.
  acceptor.SetOnDataChange(h.Method(daeOnDataChange));
  EXPECT_TRUE(acceptor.IsAdvised(daeOnDataChange));
  // A second subscription would log OnDataChange twice on the next Fire.
  acceptor.SetOnDataChange(h.Method(daeOnDataChange));  // the same: one subscription
  source->Fire(daeOnDataChange);
  EXPECT_EQ(h.Take(), Log{"OnDataChange"});
  // Another method replaces the first.
  acceptor.SetOnDataChange(MakeNotifyMethod<&THandlers::Other>(&h));
  source->Fire(daeOnDataChange);
  EXPECT_EQ(h.Take(), Log{"Other"});
  // An empty one unsubscribes.
  acceptor.SetOnDataChange({});
  EXPECT_FALSE(acceptor.IsAdvised(daeOnDataChange));
  source->Fire(daeOnDataChange);
  EXPECT_EQ(h.Take(), Log{});
  // The named setters reach their own events.
  acceptor.SetBeforeClose(h.Method(daeBeforeClose));
  acceptor.SetAfterOpen(h.Method(daeAfterOpen));
  acceptor.SetOnStateChange(h.Method(daeOnStateChange));
  acceptor.SetOnChange(h.Method(daeOnChange));
  // OnDataChange was emptied above and is missing from the expected log, while the four handlers
  // set since then were subscribed without reconnecting.
  FireAll(source.get());
  EXPECT_EQ(h.Take(), (Log{"BeforeClose", "AfterOpen", "OnStateChange", "OnChange"}));
}

TEST(DataSourceAcceptor, AHandlerMayReplaceTheTableFromItsCall) {
  // A handler that moves the acceptor to another table while the first one notifies.
  struct TMover {
    TQZDataSourceAcceptor* Acceptor = nullptr;
    IQZDataSource* Next = nullptr;
    int Calls = 0;
    void OnDataChange() {
      ++Calls;
      // Ends the very subscription whose call is still running, then stores and subscribes to the
      // next table before returning to the notifying point.
      Acceptor->SetDataSource(Next);
    }
  } mover;
  // Declared after mover, so it is destroyed first and its delegate never outlives the object it
  // calls. The other four methods stay empty.
  TQZDataSourceAcceptor acceptor({.OnDataChange = MakeNotifyMethod<&TMover::OnDataChange>(&mover)});
  Ref<TEventsOnlySource> first = Make<TEventsOnlySource>();
  Ref<TEventsOnlySource> second = Make<TEventsOnlySource>();
  mover.Acceptor = &acceptor;
  mover.Next = second.get();
  // Neither OnChange nor OnStateChange is set, so connecting doesn't call mover and its counter
  // starts at 0.
  acceptor.SetDataSource(first.get());
  first->Fire(daeOnDataChange);
  EXPECT_EQ(mover.Calls, 1);
  EXPECT_EQ(acceptor.Source(), static_cast<IQZDataSource*>(second.get()));
  // The first table has no subscriber left, so the counter stays at 1.
  first->Fire(daeOnDataChange);
  EXPECT_EQ(mover.Calls, 1);
}

TEST(DataSourceAcceptor, GetDataSourceIsNilSafe) {
  // The static form takes a nil acceptor; the member form below passes this and answers nil
  // because nothing is connected.
  EXPECT_EQ(TQZDataSourceAcceptor::GetDataSource(nullptr).get(), nullptr);
  TQZDataSourceAcceptor acceptor;
  EXPECT_EQ(acceptor.GetDataSource().get(), nullptr);
  EXPECT_EQ(DataSourceEventPoint(nullptr, daeOnChange).get(), nullptr);
}

}  // namespace
}  // namespace qz
