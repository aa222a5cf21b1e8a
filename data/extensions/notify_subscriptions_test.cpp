// The handler slots of acceptors over bare connection points.
#include "data/extensions/notify_subscriptions.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qz {
namespace {

using Log = std::vector<std::string>;

struct THandlers {
  Log Calls;
  void A() { Calls.emplace_back("A"); }
  void B() { Calls.emplace_back("B"); }
  void C() { Calls.emplace_back("C"); }
  Log Take() { return std::exchange(Calls, {}); }
  TQZNotifyMethod Method(int slot) {
    switch (slot) {
      case 0:
        return MakeNotifyMethod<&THandlers::A>(this);
      case 1:
        return MakeNotifyMethod<&THandlers::B>(this);
      default:
        return MakeNotifyMethod<&THandlers::C>(this);
    }
  }
};

// Three connection points, one per slot, that an object would own.
class NotifySubscriptionsTest : public ::testing::Test {
 protected:
  NotifySubscriptionsTest() {
    for (auto& p : points_) p = NewOwned<TQZNotifyDelegateConnectionPoint>();
  }
  void FireAll() {
    for (auto& p : points_) p->Notify();
  }
  // The points of the connected object; none while disconnected.
  auto PointOf() {
    return [this](int32_t slot) {
      return connected_ ? Ref<IQZNotifyDelegateConnectionPoint>(points_[slot].get()) : nullptr;
    };
  }

  THandlers h_;
  Owned<TQZNotifyDelegateConnectionPoint> points_[3];
  bool connected_ = true;
};

TEST_F(NotifySubscriptionsTest, InvokeFirstCallsTheFirstSlotThatHasAHandler) {
  struct Case {
    unsigned mask;  // bit i: slot i has a handler
    Log expected;
    bool any;
  };
  const Case cases[] = {
      {0b111, {"C"}, true}, {0b011, {"B"}, true}, {0b001, {"A"}, true},
      {0b100, {"C"}, true}, {0b000, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << c.mask);
    TQZNotifySubscriptions subs{3};
    for (int i = 0; i < 3; ++i) {
      if (c.mask & (1u << i)) subs.SetHandler(i, h_.Method(i), PointOf());
      EXPECT_EQ(subs.HasHandler(i), (c.mask & (1u << i)) != 0);
    }
    EXPECT_EQ(subs.InvokeFirst({2, 1, 0}), c.any);
    EXPECT_EQ(h_.Take(), c.expected);
  }
}

TEST_F(NotifySubscriptionsTest, SubscriptionsEndAndStartAgainWithTheHandlersKept) {
  TQZNotifySubscriptions subs{3};
  subs.SetHandler(0, h_.Method(0), PointOf());
  subs.SetHandler(2, h_.Method(2), PointOf());
  EXPECT_TRUE(subs.IsAdvised(0));
  EXPECT_FALSE(subs.IsAdvised(1));
  FireAll();
  EXPECT_EQ(h_.Take(), (Log{"A", "C"}));
  subs.UnadviseAll();
  FireAll();
  EXPECT_EQ(h_.Take(), Log{});
  EXPECT_EQ(subs.Method(0), h_.Method(0));
  // Without a point nothing subscribes; a handler set then waits for AdviseAll.
  connected_ = false;
  subs.AdviseAll(PointOf());
  subs.SetHandler(1, h_.Method(1), PointOf());
  EXPECT_FALSE(subs.IsAdvised(1));
  connected_ = true;
  subs.AdviseAll(PointOf());
  FireAll();
  EXPECT_EQ(h_.Take(), (Log{"A", "B", "C"}));
  // An empty method on a slot without a handler is nothing; on one with a handler it ends it.
  TQZNotifySubscriptions other{1};
  other.SetHandler(0, {}, PointOf());
  EXPECT_FALSE(other.HasHandler(0));
  subs.SetHandler(1, {}, PointOf());
  EXPECT_FALSE(subs.HasHandler(1));
  FireAll();
  EXPECT_EQ(h_.Take(), (Log{"A", "C"}));
}

TEST_F(NotifySubscriptionsTest, AHandlerMayReplaceItselfDuringItsCall) {
  struct TSelfReplacing {
    TQZNotifySubscriptions* Subs = nullptr;
    THandlers* Next = nullptr;
    int Calls = 0;
    void Run() {
      ++Calls;
      Subs->SetHandler(0, Next->Method(1), [](int32_t) { return nullptr; });
    }
  } self;
  TQZNotifySubscriptions subs{1};
  self.Subs = &subs;
  self.Next = &h_;
  subs.SetHandler(0, MakeNotifyMethod<&TSelfReplacing::Run>(&self), PointOf());
  subs.Invoke(0);  // the delegate that runs is held for its call
  EXPECT_EQ(self.Calls, 1);
  subs.Invoke(0);
  EXPECT_EQ(h_.Take(), Log{"B"});
}

TEST_F(NotifySubscriptionsTest, DestructionEndsEverySubscription) {
  {
    TQZNotifySubscriptions subs{3};
    for (int i = 0; i < 3; ++i) subs.SetHandler(i, h_.Method(i), PointOf());
  }
  FireAll();
  EXPECT_EQ(h_.Take(), Log{});
}

}  // namespace
}  // namespace qz
