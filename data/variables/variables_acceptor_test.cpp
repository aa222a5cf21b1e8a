// The acceptor of a variables set over real sets: the handlers it subscribes, the moving of the
// subscriptions when another set is accepted, the notice of an accepted set, and the editable
// form of the held set.
#include "data/variables/variables_acceptor.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/error_of.h"
#include "data/variables/variables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using Log = std::vector<std::string>;

// The set's plain entry (the one of the base class).
IQZVariables* Plain(TQZCustomVariables* vars) { return static_cast<IQZVariables*>(vars); }
IQZEditableVariables* Editable(TQZCustomEditableVariables* vars) {
  return static_cast<IQZEditableVariables*>(vars);
}
// The reference count of an object (the caller's references included).
int32_t Count(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// A set that has no editable form.
class TPlainVariables : public TQZCustomVariables {
  QZ_CLASS(TPlainVariables, TQZCustomVariables)

 public:
  using TQZCustomVariables::TQZCustomVariables;
  int32_t get_Count() override { return 0; }
  Ref<IQZVariable> VariableItemAt(int32_t) override { return nullptr; }
  Variant Values(int32_t) override { return Variant::Null(); }
  Ref<IQZVariableItems> get_Elements() override { return nullptr; }
};

// The handlers: each notes its name.
struct THandlers {
  Log Calls;
  void State() { Calls.emplace_back("State"); }
  void Change() { Calls.emplace_back("Change"); }
  void Other() { Calls.emplace_back("Other"); }
  Log Take() { return std::exchange(Calls, {}); }
  TQZNotifyMethod StateMethod() { return MakeNotifyMethod<&THandlers::State>(this); }
  TQZNotifyMethod ChangeMethod() { return MakeNotifyMethod<&THandlers::Change>(this); }
};

// Fires both events of a set: its state notice, then its change notice.
void FireBoth(TQZCustomVariables* vars) {
  vars->UpdateState(true);
  vars->NotifyChange();
}

class VariablesAcceptorTest : public ::testing::Test {
 protected:
  THandlers h_;
  Owned<TQZVariables> first_ = NewOwned<TQZVariables>();
  Owned<TQZVariables> second_ = NewOwned<TQZVariables>();
};

TEST_F(VariablesAcceptorTest, EachEventOfTheHeldSetReachesItsOwnHandler) {
  TQZVariablesAcceptor acceptor(h_.StateMethod(), h_.ChangeMethod());
  EXPECT_EQ(acceptor.StateHandler(), h_.StateMethod());
  EXPECT_EQ(acceptor.ChangeHandler(), h_.ChangeMethod());
  EXPECT_TRUE(acceptor.NotifyOnAccept());
  EXPECT_TRUE(acceptor.Accept(Plain(first_.get())));
  EXPECT_EQ(h_.Take(), Log{"Change"});  // the notice of the accepted set
  EXPECT_EQ(acceptor.Variables(), Plain(first_.get()));
  EXPECT_TRUE(acceptor.IsAdvised(vaeOnStateChange));
  EXPECT_TRUE(acceptor.IsAdvised(vaeOnChange));
  first_->UpdateState(true);
  EXPECT_EQ(h_.Take(), Log{"State"});
  first_->NotifyChange();
  EXPECT_EQ(h_.Take(), Log{"Change"});
  // A change inside the set's update bracket arrives once, at its end.
  first_->BeginUpdate();
  first_->NotifyChange();
  first_->NotifyChange();
  EXPECT_EQ(h_.Take(), Log{});
  first_->EndUpdate(true);
  EXPECT_EQ(h_.Take(), Log{"Change"});
}

TEST_F(VariablesAcceptorTest, TheNoticeOfAnAcceptedSetPrefersTheChangeHandler) {
  struct Case {
    bool state, change, notifyOnAccept;
    Log expected;
  };
  const Case cases[] = {
      {true, true, true, {"Change"}}, {false, true, true, {"Change"}},
      {true, false, true, {"State"}}, {false, false, true, {}},
      {true, true, false, {}},        {true, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "state " << c.state << " change " << c.change << " notify "
                                      << c.notifyOnAccept);
    THandlers h;
    TQZVariablesAcceptor acceptor(c.state ? h.StateMethod() : TQZNotifyMethod{},
                                  c.change ? h.ChangeMethod() : TQZNotifyMethod{},
                                  c.notifyOnAccept);
    EXPECT_TRUE(acceptor.Accept(Plain(first_.get())));
    EXPECT_EQ(h.Take(), c.expected);
    EXPECT_TRUE(acceptor.Accept(Plain(second_.get())));
    EXPECT_EQ(h.Take(), c.expected);
    // Letting the set go is an accepted change too.
    EXPECT_TRUE(acceptor.Accept(nullptr));
    EXPECT_EQ(h.Take(), c.expected);
    // The events of the sets still reach only the handlers that are set.
    acceptor.Accept(Plain(first_.get()));
    h.Take();
    FireBoth(first_.get());
    Log fired;
    if (c.state) fired.emplace_back("State");
    if (c.change) fired.emplace_back("Change");
    EXPECT_EQ(h.Take(), fired);
  }
}

TEST_F(VariablesAcceptorTest, TheSameSetAgainAnswersFalseAndCallsNothing) {
  TQZVariablesAcceptor acceptor(h_.StateMethod(), h_.ChangeMethod());
  int before = 0;
  auto beforeChange = [&](IQZVariables*) { ++before; };
  EXPECT_FALSE(acceptor.Accept(nullptr, beforeChange));  // none held: the same
  EXPECT_EQ(h_.Take(), Log{});
  EXPECT_TRUE(acceptor.Accept(Plain(first_.get()), beforeChange));
  EXPECT_EQ(before, 1);
  h_.Take();
  // The set again, through its plain and through its editable entry: one set, by identity.
  IQZVariables* viaEditable = Editable(first_.get());
  ASSERT_NE(viaEditable, Plain(first_.get()));
  for (IQZVariables* same : {Plain(first_.get()), viaEditable}) {
    EXPECT_FALSE(acceptor.Accept(same, beforeChange));
    EXPECT_EQ(before, 1);
    EXPECT_EQ(h_.Take(), Log{});
  }
  // The subscriptions are the old ones, not doubled.
  FireBoth(first_.get());
  EXPECT_EQ(h_.Take(), (Log{"State", "Change"}));
}

TEST_F(VariablesAcceptorTest, AcceptingAnotherSetMovesBothSubscriptions) {
  TQZVariablesAcceptor acceptor(h_.StateMethod(), h_.ChangeMethod());
  const int32_t alone = Count(Plain(first_.get()));
  acceptor.Accept(Plain(first_.get()));
  EXPECT_EQ(Count(Plain(first_.get())), alone + 1);  // held strongly
  acceptor.Accept(Plain(second_.get()));
  EXPECT_EQ(Count(Plain(first_.get())), alone);
  EXPECT_EQ(acceptor.GetVariables().get(), Plain(second_.get()));
  h_.Take();
  FireBoth(first_.get());
  EXPECT_EQ(h_.Take(), Log{});
  FireBoth(second_.get());
  EXPECT_EQ(h_.Take(), (Log{"State", "Change"}));

  // Letting the set go drops both subscriptions and still tells the owner.
  EXPECT_TRUE(acceptor.Accept(nullptr));
  EXPECT_EQ(h_.Take(), Log{"Change"});
  EXPECT_EQ(acceptor.GetVariables().get(), nullptr);
  EXPECT_FALSE(acceptor.IsAdvised(vaeOnStateChange));
  EXPECT_FALSE(acceptor.IsAdvised(vaeOnChange));
  EXPECT_EQ(Count(Plain(second_.get())), alone);
  FireBoth(second_.get());
  EXPECT_EQ(h_.Take(), Log{});
}

TEST_F(VariablesAcceptorTest, TheBeforeChangeCallSeesTheNewSetBeforeAnythingChanges) {
  TQZVariablesAcceptor acceptor(h_.StateMethod(), h_.ChangeMethod());
  acceptor.Accept(Plain(first_.get()));
  h_.Take();
  Log seen;
  EXPECT_TRUE(acceptor.Accept(Plain(second_.get()), [&](IQZVariables* v) {
    seen.push_back(v == Plain(second_.get()) ? "new" : "other");
    seen.push_back(acceptor.Variables() == Plain(first_.get()) ? "old held" : "changed");
    seen.push_back(h_.Calls.empty() ? "no call yet" : "called");
  }));
  EXPECT_EQ(seen, (Log{"new", "old held", "no call yet"}));
  h_.Take();

  // A raising call leaves the acceptor as it was: the held set and its subscriptions.
  EXPECT_EQ(ErrorOf([&] {
              acceptor.Accept(Plain(first_.get()),
                              [](IQZVariables*) { throw std::runtime_error("refused"); });
            }),
            "refused");
  EXPECT_EQ(h_.Take(), Log{});
  EXPECT_EQ(acceptor.Variables(), Plain(second_.get()));
  second_->NotifyChange();
  first_->NotifyChange();
  EXPECT_EQ(h_.Take(), Log{"Change"});
}

TEST_F(VariablesAcceptorTest, SettingAHandlerResubscribesOnlyWhenTheMethodChanges) {
  TQZVariablesAcceptor acceptor;
  EXPECT_TRUE(acceptor.Accept(Plain(first_.get())));
  EXPECT_EQ(h_.Take(), Log{});  // no handler to tell
  // Set while a set is held: subscribed at once.
  acceptor.SetChangeHandler(h_.ChangeMethod());
  EXPECT_TRUE(acceptor.IsAdvised(vaeOnChange));
  acceptor.SetChangeHandler(h_.ChangeMethod());  // the same: one subscription
  first_->NotifyChange();
  EXPECT_EQ(h_.Take(), Log{"Change"});
  // Another method replaces the first.
  acceptor.SetChangeHandler(MakeNotifyMethod<&THandlers::Other>(&h_));
  first_->NotifyChange();
  EXPECT_EQ(h_.Take(), Log{"Other"});
  // An empty one unsubscribes.
  acceptor.SetChangeHandler({});
  EXPECT_FALSE(acceptor.IsAdvised(vaeOnChange));
  EXPECT_FALSE(acceptor.ChangeHandler());
  first_->NotifyChange();
  EXPECT_EQ(h_.Take(), Log{});
  // The state handler reaches the state event only; set without a held set, it waits for one.
  acceptor.Accept(nullptr);
  acceptor.SetStateHandler(h_.StateMethod());
  EXPECT_FALSE(acceptor.IsAdvised(vaeOnStateChange));
  acceptor.Accept(Plain(second_.get()));
  EXPECT_EQ(h_.Take(), Log{"State"});  // the notice falls back to the state handler
  FireBoth(second_.get());
  EXPECT_EQ(h_.Take(), Log{"State"});
}

TEST_F(VariablesAcceptorTest, DestructionEndsTheSubscriptionsAndGivesTheSetBack) {
  const int32_t alone = Count(Plain(first_.get()));
  {
    TQZEditableVariablesAcceptor acceptor(h_.StateMethod(), h_.ChangeMethod());
    acceptor.AcceptEditable(Editable(first_.get()));
    EXPECT_GT(Count(Plain(first_.get())), alone);
  }
  EXPECT_EQ(Count(Plain(first_.get())), alone);
  h_.Take();
  FireBoth(first_.get());
  EXPECT_EQ(h_.Take(), Log{});
}

TEST_F(VariablesAcceptorTest, AHandlerMayAcceptAnotherSetFromItsCall) {
  struct TMover {
    TQZVariablesAcceptor* Acceptor = nullptr;
    IQZVariables* Next = nullptr;
    int Calls = 0;
    void Changed() {
      ++Calls;
      Acceptor->Accept(Next);
    }
  } mover;
  TQZVariablesAcceptor acceptor({}, MakeNotifyMethod<&TMover::Changed>(&mover), false);
  mover.Acceptor = &acceptor;
  mover.Next = Plain(second_.get());
  acceptor.Accept(Plain(first_.get()));
  first_->NotifyChange();
  EXPECT_EQ(mover.Calls, 1);
  EXPECT_EQ(acceptor.Variables(), Plain(second_.get()));
  first_->NotifyChange();
  EXPECT_EQ(mover.Calls, 1);
}

TEST_F(VariablesAcceptorTest, TheEditableFormFollowsTheHeldSet) {
  Owned<TPlainVariables> plain = NewOwned<TPlainVariables>();
  TQZEditableVariablesAcceptor acceptor(h_.StateMethod(), h_.ChangeMethod());
  EXPECT_EQ(acceptor.EditableVariables().get(), nullptr);

  EXPECT_TRUE(acceptor.AcceptEditable(Editable(first_.get())));
  EXPECT_EQ(h_.Take(), Log{"Change"});
  EXPECT_EQ(acceptor.EditableVariables().get(), Editable(first_.get()));
  EXPECT_EQ(acceptor.GetVariables().As<IUnknown>(),
            Ref<IQZVariables>(Plain(first_.get())).As<IUnknown>());
  EXPECT_FALSE(acceptor.AcceptEditable(Editable(first_.get())));
  EXPECT_EQ(h_.Take(), Log{});

  // A set accepted by plain Accept answers its own editable form, never the one before.
  struct Case {
    const char* name;
    IQZVariables* accepted;
    IQZEditableVariables* editable;
  };
  const Case cases[] = {
      {"editable set", Plain(second_.get()), Editable(second_.get())},
      {"set without an editable form", Plain(plain.get()), nullptr},
      {"none", nullptr, nullptr},
      {"the first again", Plain(first_.get()), Editable(first_.get())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(acceptor.Accept(c.accepted));
    EXPECT_EQ(h_.Take(), Log{"Change"});
    EXPECT_EQ(acceptor.Variables(), c.accepted);
    Ref<IQZEditableVariables> editable = acceptor.EditableVariables();
    EXPECT_EQ(editable ? editable.As<IUnknown>() : nullptr,
              c.editable ? Ref<IQZEditableVariables>(c.editable).As<IUnknown>() : nullptr);
  }
  EXPECT_TRUE(acceptor.AcceptEditable(nullptr));
  EXPECT_EQ(acceptor.EditableVariables().get(), nullptr);
}

TEST_F(VariablesAcceptorTest, TheGettersAreNilSafe) {
  EXPECT_EQ(TQZCustomVariablesAcceptor::GetVariables(nullptr).get(), nullptr);
  EXPECT_EQ(TQZEditableVariablesAcceptor::GetEditableVariables(nullptr).get(), nullptr);
  EXPECT_EQ(VariablesEventPoint(nullptr, vaeOnChange).get(), nullptr);
  TQZEditableVariablesAcceptor acceptor;
  EXPECT_EQ(TQZCustomVariablesAcceptor::GetVariables(&acceptor).get(), nullptr);
  acceptor.Accept(Plain(first_.get()));
  EXPECT_EQ(TQZCustomVariablesAcceptor::GetVariables(&acceptor).get(), Plain(first_.get()));
  EXPECT_EQ(TQZEditableVariablesAcceptor::GetEditableVariables(&acceptor).get(),
            Editable(first_.get()));
}

}  // namespace
}  // namespace qz
