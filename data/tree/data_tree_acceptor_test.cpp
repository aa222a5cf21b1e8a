// The acceptor of a data tree and the data-events point of derived trees, shown on writable
// test trees whose five events are real.
#include "data/tree/data_tree_acceptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/tree/data_tree_delegates.h"
#include "data/tree/testing/tree_fixtures.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TLoggingWritableTree;
using Log = std::vector<std::string>;

// Five handlers that log their name.
struct THandlers {
  Log Calls;
  void BeforeClose() { Calls.push_back("BeforeClose"); }
  void AfterOpen() { Calls.push_back("AfterOpen"); }
  void OnStateChange() { Calls.push_back("OnStateChange"); }
  void OnDataChange() { Calls.push_back("OnDataChange"); }
  void OnChange() { Calls.push_back("OnChange"); }
  TQZDataTreeAcceptorHandlers All() {
    return {MakeNotifyMethod<&THandlers::BeforeClose>(this),
            MakeNotifyMethod<&THandlers::AfterOpen>(this),
            MakeNotifyMethod<&THandlers::OnStateChange>(this),
            MakeNotifyMethod<&THandlers::OnDataChange>(this),
            MakeNotifyMethod<&THandlers::OnChange>(this)};
  }
  Log Take() { return std::exchange(Calls, {}); }
};

Owned<TLoggingWritableTree> MakeTree() {
  Owned<TLoggingWritableTree> t = NewOwned<TLoggingWritableTree>();
  testing::BuildSampleDefs(t->NodeDefTree());
  t->UpdateConfigState(false);
  return t;
}

int32_t CountOf(IUnknown* intf) {
  intf->AddRef();
  return intf->Release();
}

TEST(DataTreeAcceptor, EachEventOfTheHeldTreeReachesItsOwnHandler) {
  THandlers h;
  Owned<TLoggingWritableTree> tree = MakeTree();
  TQZDataTreeAcceptor acceptor(h.All());
  EXPECT_TRUE(acceptor.SetDataTree(tree->DataTreeIntf()));
  EXPECT_EQ(h.Take(), Log{"OnChange"});
  struct Case {
    const char* Name;
    std::function<void()> Action;
    Log Expected;
  } cases[] = {
      {"open",
       [&] { tree->Open(); },
       {"OnStateChange", "OnStateChange", "OnStateChange", "AfterOpen"}},
      {"data change", [&] { tree->DataChanged(); }, {"OnDataChange"}},
      {"close", [&] { tree->Close(); }, {"OnStateChange", "BeforeClose", "OnStateChange"}},
      {"definition change",
       [&] { tree->NodeDefTree()->RootDef()->SubNodeDefs()->NodeDefAtIndex(0)->SetName("Z"); },
       {"OnChange"}},
  };
  for (const Case& c : cases) {
    c.Action();
    EXPECT_EQ(h.Take(), c.Expected) << c.Name;
  }
}

TEST(DataTreeAcceptor, TheSameTreeAgainAnswersFalseAndFiresNothing) {
  THandlers h;
  Owned<TLoggingWritableTree> tree = MakeTree();
  TQZDataTreeAcceptor acceptor(h.All());
  int callbacks = 0;
  auto callback = [&](IQZDataTree*) { ++callbacks; };
  EXPECT_TRUE(acceptor.SetDataTree(tree->DataTreeIntf(), callback));
  h.Take();
  EXPECT_FALSE(acceptor.SetDataTree(tree->DataTreeIntf(), callback));
  EXPECT_EQ(callbacks, 1);
  EXPECT_TRUE(h.Take().empty());
  // One subscription per event: one call per event.
  tree->DataChanged();
  EXPECT_EQ(h.Take(), Log{"OnDataChange"});
  EXPECT_TRUE(acceptor.SetDataTree(nullptr));
  EXPECT_FALSE(acceptor.SetDataTree(nullptr));
}

TEST(DataTreeAcceptor, ReplacingTheTreeMovesEveryHandler) {
  THandlers h;
  Owned<TLoggingWritableTree> first = MakeTree();
  Owned<TLoggingWritableTree> second = MakeTree();
  TQZDataTreeAcceptor acceptor(h.All());
  acceptor.SetDataTree(first->DataTreeIntf());
  IQZDataTree* seenHeld = nullptr;
  IQZDataTree* seenNew = nullptr;
  acceptor.SetDataTree(second->DataTreeIntf(), [&](IQZDataTree* t) {
    seenNew = t;
    seenHeld = acceptor.Tree();  // nothing changed yet
  });
  EXPECT_EQ(seenNew, second->DataTreeIntf());
  EXPECT_EQ(seenHeld, first->DataTreeIntf());
  h.Take();
  first->Open();
  first->DataChanged();
  first->Close();
  EXPECT_TRUE(h.Take().empty());
  second->DataChanged();
  EXPECT_EQ(h.Take(), Log{"OnDataChange"});
  for (auto e : {daeBeforeClose, daeAfterOpen, daeOnStateChange, daeOnDataChange, daeOnChange})
    EXPECT_TRUE(acceptor.IsAdvised(e)) << int(e);
  // Nil: no subscriptions, the change call still made.
  EXPECT_TRUE(acceptor.SetDataTree(nullptr));
  EXPECT_EQ(h.Take(), Log{"OnChange"});
  second->DataChanged();
  EXPECT_TRUE(h.Take().empty());
}

TEST(DataTreeAcceptor, ChangeCallFollowsNotifyOnChange) {
  Owned<TLoggingWritableTree> tree = MakeTree();
  struct Case {
    const char* Name;
    bool WithOnChange, WithOnStateChange, NotifyOnChange;
    Log Expected;
  } cases[] = {
      {"both handlers", true, true, true, {"OnChange"}},
      {"state handler only", false, true, true, {"OnStateChange"}},
      {"neither", false, false, true, {}},
      {"not notified", true, true, false, {}},
  };
  for (const Case& c : cases) {
    THandlers h;
    TQZDataTreeAcceptorHandlers set;
    if (c.WithOnChange) set.OnChange = MakeNotifyMethod<&THandlers::OnChange>(&h);
    if (c.WithOnStateChange) set.OnStateChange = MakeNotifyMethod<&THandlers::OnStateChange>(&h);
    TQZDataTreeAcceptor acceptor(set, c.NotifyOnChange);
    acceptor.SetDataTree(tree->DataTreeIntf());
    EXPECT_EQ(h.Take(), c.Expected) << c.Name;
  }
}

TEST(DataTreeAcceptor, HandlerSettersResubscribeOnlyOnAChange) {
  THandlers h;
  Owned<TLoggingWritableTree> tree = MakeTree();
  TQZDataTreeAcceptor acceptor;
  acceptor.SetDataTree(tree->DataTreeIntf());
  EXPECT_FALSE(acceptor.IsAdvised(daeOnDataChange));
  acceptor.SetOnDataChange(MakeNotifyMethod<&THandlers::OnDataChange>(&h));
  EXPECT_TRUE(acceptor.IsAdvised(daeOnDataChange));
  acceptor.SetOnDataChange(MakeNotifyMethod<&THandlers::OnDataChange>(&h));  // the same: nothing
  tree->DataChanged();
  EXPECT_EQ(h.Take(), Log{"OnDataChange"});
  acceptor.SetOnDataChange(MakeNotifyMethod<&THandlers::OnChange>(&h));
  tree->DataChanged();
  EXPECT_EQ(h.Take(), Log{"OnChange"});
  acceptor.SetOnDataChange({});
  EXPECT_FALSE(acceptor.IsAdvised(daeOnDataChange));
  tree->DataChanged();
  EXPECT_TRUE(h.Take().empty());
  EXPECT_EQ(acceptor.Handler(daeOnDataChange), TQZNotifyMethod{});
}

TEST(DataTreeAcceptor, HoldingAndRelease) {
  THandlers h;
  Owned<TLoggingWritableTree> tree = MakeTree();
  IQZDataTree* intf = tree->DataTreeIntf();
  const int32_t alone = CountOf(intf);
  auto acceptor = std::make_unique<TQZDataTreeAcceptor>(h.All());
  acceptor->SetDataTree(intf);
  EXPECT_EQ(CountOf(intf), alone + 1);
  EXPECT_EQ(acceptor->GetDataTree().get(), intf);
  acceptor->SetWeak(true);
  EXPECT_EQ(CountOf(intf), alone);
  acceptor->SetWeak(false);
  EXPECT_EQ(CountOf(intf), alone + 1);
  // Destruction gives the reference back and ends the subscriptions.
  acceptor.reset();
  EXPECT_EQ(CountOf(intf), alone);
  h.Take();
  tree->DataChanged();
  EXPECT_TRUE(h.Take().empty());
  EXPECT_EQ(TQZDataTreeAcceptor::GetDataTree(nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------
// Data events of derived trees

class TTreeDataEventsSink
    : public TQZImplements<TQZInterfacedObject, IQZDerivedDataTreeDataEvents> {
  QZ_CLASS(TTreeDataEventsSink, TQZInterfacedObject)

 public:
  Log Calls;
  bool GetValueAsBoolean(int32_t t, int64_t r, bool& v) override {
    Note("Boolean", t, r);
    v = true;
    return true;
  }
  bool GetValueAsDateTime(int32_t t, int64_t r, double& v) override {
    Note("DateTime", t, r);
    v = 2.0;
    return true;
  }
  bool GetValueAsFloat(int32_t t, int64_t r, double& v) override {
    Note("Float", t, r);
    v = 1.5;
    return true;
  }
  bool GetValueAsInteger(int32_t t, int64_t r, int64_t& v) override {
    Note("Integer", t, r);
    v = 9;
    return false;
  }
  bool GetValueAsString(int32_t t, int64_t r, std::string& v) override {
    Note("String", t, r);
    v = "s";
    return true;
  }
  Variant AsVariant(int32_t t, int64_t r) override {
    Note("Variant", t, r);
    return Variant(int64_t{3});
  }
  bool IsNull(int32_t t, int64_t r) override {
    Note("IsNull", t, r);
    return true;
  }
  bool GetContainerExists(int32_t t, int64_t r) override {
    Note("Exists", t, r);
    return false;
  }

 private:
  void Note(const char* what, int32_t t, int64_t r) {
    Calls.push_back(std::string(what) + " " + std::to_string(t) + " " + std::to_string(r));
  }
};

TEST(DerivedDataTreeDataEvents, OneSinkAnsweringTheEightCalls) {
  Owned<TQZDerivedDataTreeDataEventsConnectionPoint> point =
      NewOwned<TQZDerivedDataTreeDataEventsConnectionPoint>();
  EXPECT_EQ(point->get_ConnectionInterfaceGuid(), IQZDerivedDataTreeDataEvents::IID);
  bool b = false;
  double d = 0;
  int64_t i = 0;
  std::string s;
  const std::vector<std::function<void()>> calls = {
      [&] { point->GetValueAsBoolean(1, 10, b); },
      [&] { point->GetValueAsDateTime(2, 20, d); },
      [&] { point->GetValueAsFloat(3, 30, d); },
      [&] { point->GetValueAsInteger(4, 40, i); },
      [&] { point->GetValueAsString(5, 50, s); },
      [&] { point->AsVariant(6, 60); },
      [&] { point->IsNull(7, 70); },
      [&] { point->GetContainerExists(8, 80); },
  };
  for (const auto& call : calls) EXPECT_EQ(ErrorOf(call), "Connection point has no connection");

  auto sink = Make<TTreeDataEventsSink>();
  Ref<IQZDelegateConnectionCookie> cookie =
      point->Advise(static_cast<IQZDerivedDataTreeDataEvents*>(sink.get()));
  ASSERT_TRUE(cookie);
  EXPECT_EQ(ErrorOf([&] {
              point->Advise(
                  static_cast<IQZDerivedDataTreeDataEvents*>(Make<TTreeDataEventsSink>().get()));
            }),
            "Connection point supports only one connection");
  EXPECT_TRUE(point->GetValueAsBoolean(1, 10, b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(point->GetValueAsDateTime(2, 20, d));
  EXPECT_EQ(d, 2.0);
  EXPECT_TRUE(point->GetValueAsFloat(3, 30, d));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(point->GetValueAsInteger(4, 40, i));
  EXPECT_TRUE(point->GetValueAsString(5, 50, s));
  EXPECT_EQ(s, "s");
  EXPECT_EQ(point->AsVariant(6, 60), Variant(int64_t{3}));
  EXPECT_TRUE(point->IsNull(7, 70));
  EXPECT_FALSE(point->GetContainerExists(8, 80));
  EXPECT_EQ(sink->Calls, (Log{"Boolean 1 10", "DateTime 2 20", "Float 3 30", "Integer 4 40",
                              "String 5 50", "Variant 6 60", "IsNull 7 70", "Exists 8 80"}));
  cookie->Unadvise();
  EXPECT_EQ(ErrorOf(calls[0]), "Connection point has no connection");
}

}  // namespace
}  // namespace qz
