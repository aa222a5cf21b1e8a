/*
 * Checks how delegates are built, advised on a connection point, notified and unadvised, and what
 * they do once the object behind them is disposed. The DelegatesTest cases use a fixture that owns
 * a connection point, and gtest builds a new fixture object for each test, so no subscription
 * leaks from one to the next. Handlers record what reached them in plain fields, which the tests
 * read after a notification. Two cookies that fail on purpose drive both forms of UnadviseCookie,
 * and the last tests cover universal delegates that hold their target by reference, raw or weakly.
 */
#include "core/events/delegates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

class THandler {
 public:
  void OnEvent() { ++fCalls; }
  void OnOther() {}
  void OnSender(IUnknown* sender) { fSender = sender; }
  int fCalls = 0;
  IUnknown* fSender = nullptr;
};

class DelegatesTest : public ::testing::Test {
 protected:
  IQZNotifyDelegateConnectionPoint* Point() { return fPoint.get(); }
  Owned<TQZNotifyDelegateConnectionPoint> fPoint = NewOwned<TQZNotifyDelegateConnectionPoint>();
};

TEST_F(DelegatesTest, AdviseMethodCallsTheHandlerUntilUnadvised) {
  THandler h;
  Ref<IQZDelegateConnectionCookie> cookie;
  // A null connection point is reported by a false result, and the cookie stays empty.
  EXPECT_FALSE(AdviseMethod(nullptr, MakeNotifyMethod<&THandler::OnEvent>(&h), cookie));
  EXPECT_FALSE(cookie);
  ASSERT_TRUE(AdviseMethod(Point(), MakeNotifyMethod<&THandler::OnEvent>(&h), cookie));
  fPoint->Notify();
  EXPECT_EQ(h.fCalls, 1);
  UnadviseCookie(cookie, true);
  EXPECT_FALSE(cookie);
  UnadviseCookie(cookie, true);  // nothing for nil
  fPoint->Notify();
  EXPECT_EQ(h.fCalls, 1);
}

// Both halves of the method must match: the same code on h2 differs, and so does other code on h1.
TEST_F(DelegatesTest, IsDelegateOfMethodComparesCodeAndObject) {
  THandler h1, h2;
  Ref<IQZNotifyDelegate> d =
      TQZNotifyDelegateHelper::New(MakeNotifyMethod<&THandler::OnEvent>(&h1));
  EXPECT_TRUE(IsDelegateOfMethod(d.get(), MakeNotifyMethod<&THandler::OnEvent>(&h1)));
  EXPECT_FALSE(IsDelegateOfMethod(d.get(), MakeNotifyMethod<&THandler::OnEvent>(&h2)));
  EXPECT_FALSE(IsDelegateOfMethod(d.get(), MakeNotifyMethod<&THandler::OnOther>(&h1)));
  // A delegate of another implementation carries no method to compare, so the answer must be false
  // and not an error. The null exception is never raised here, as nothing invokes this delegate.
  auto raiser = TQZRaiseExceptionNotifyDelegateHelper::New(nullptr);
  EXPECT_FALSE(IsDelegateOfMethod(raiser.get(), MakeNotifyMethod<&THandler::OnEvent>(&h1)));
  EXPECT_FALSE(IsDelegateOfMethod(nullptr, MakeNotifyMethod<&THandler::OnEvent>(&h1)));
}

TEST_F(DelegatesTest, NotifyExHelperPassesTheSender) {
  THandler h;
  Owned<TQZDisposeNotifyExDelegateConnectionPoint> ex =
      NewOwned<TQZDisposeNotifyExDelegateConnectionPoint>();
  Ref<IQZNotifyExDelegate> d =
      TQZDisposeNotifyExDelegateHelper::New(MakeNotifyExMethod<&THandler::OnSender>(&h));
  // The dispose helper is accepted by the dispose point (queried for its interface).
  auto cookie = ex->Advise(static_cast<IQZNotifyExDelegate*>(d.get()));
  ASSERT_TRUE(cookie);
  // The sender must arrive as the same IUnknown pointer, because the next check compares
  // addresses.
  ex->Notify(ex->GetUnknownEntry());
  EXPECT_EQ(h.fSender, ex->GetUnknownEntry());
  // A plain notify-ex helper is not a dispose delegate.
  Ref<IQZNotifyExDelegate> plain =
      TQZNotifyExDelegateHelper::New(MakeNotifyExMethod<&THandler::OnSender>(&h));
  EXPECT_THROW(ex->Advise(static_cast<IQZNotifyExDelegate*>(plain.get())), Exception);
}

TEST_F(DelegatesTest, RaiseExceptionHelperRaisesInTheFirstNotificationOnly) {
  std::exception_ptr e;
  try {
    throw EQZException("stored failure");
  } catch (...) {
    // std::current_exception yields the exception only inside a handler; the exception_ptr then
    // keeps it alive after the handler ends.
    e = std::current_exception();
  }
  auto d = TQZRaiseExceptionNotifyDelegateHelper::New(e);
  auto cookie = Point()->Advise(d.get());
  try {
    fPoint->Notify();
    // Without this a notification that raised nothing would pass unnoticed, as the check in the
    // handler would be skipped.
    FAIL() << "expected the stored exception";
  } catch (const EQZException& ex) {
    EXPECT_EQ(ex.Message(), "stored failure");
  }
  // The test has not unadvised the delegate, so the silence of the second call comes from the
  // delegates code and not from a disconnect made here.
  EXPECT_NO_THROW(fPoint->Notify());
}

// A cookie whose Unadvise fails, for the safe form of UnadviseCookie.
class TFailingCookie : public TQZImplements<TQZInterfacedObject, IQZDelegateConnectionCookie> {
  QZ_CLASS(TFailingCookie, TQZInterfacedObject)

 public:
  Ref<IUnknown> get_Owner() override { return {}; }
  Ref<IQZConnectionSink> get_Sink() override { return {}; }
  Ref<IQZDelegate> get_Delegate() override { return {}; }
  void Unadvise() override { throw EQZException("unadvise failed"); }
};

// Its Unadvise throws something that is no exception.
class TForeignFailingCookie : public TFailingCookie {
  QZ_CLASS(TForeignFailingCookie, TFailingCookie)

 public:
  // An int matches no handler for Exception or std::exception, so this reaches whatever deals with
  // unknown types.
  void Unadvise() override { throw 42; }
};

TEST(UnadviseCookie, SafeFormSwallowsTheErrorAndClears) {
  // The object returned by Make is a temporary, so c needs its own reference for the cookie to
  // outlive this statement.
  Ref<IQZDelegateConnectionCookie> c(Make<TFailingCookie>().get());
  EXPECT_NO_THROW(UnadviseCookie(c, true));
  EXPECT_FALSE(c);
  Ref<IQZDelegateConnectionCookie> d(Make<TFailingCookie>().get());
  EXPECT_THROW(UnadviseCookie(d, false), EQZException);
}

// Of the four calls below only the first two reach a failing Unadvise, so exactly two error
// records are expected, in call order. The foreign exception has no message of its own, so its
// line names the thrown type, int.
TEST(UnadviseCookie, SafeFormWritesTheErrorLine) {
  auto log = Make<TQZMemoryLogger>();
  Ref<IQZDelegateConnectionCookie> c(Make<TFailingCookie>().get());
  Ref<IQZDelegateConnectionCookie> f(Make<TForeignFailingCookie>().get());
  {
    ScopedLogger logScope(log);
    UnadviseCookie(c, true);
    UnadviseCookie(f, true);
    Ref<IQZDelegateConnectionCookie> none;
    UnadviseCookie(none, true);
    UnadviseCookie(c, true);  // cleared already: nothing
  }
  EXPECT_FALSE(f);
  // Other levels are filtered out, so extra informational records would not break the comparison.
  std::vector<std::string> errors;
  for (const TQZLogRecord& r : log->Records())
    if (r.Level == llError) errors.push_back(r.Message);
  EXPECT_EQ(errors, (std::vector<std::string>{"unadvise failed",
                                              "Unadvise failed with an exception of int type"}));
}

// ---------------------------------------------------------------------------------------

class TTarget : public TQZReferencedInterfacedObject {
  // Unlike plain TQZInterfacedObject, this base can be held by weak references, which the weak
  // helper tests depend on.
  QZ_CLASS(TTarget, TQZReferencedInterfacedObject)

 public:
  void OnEvent() { ++fCalls; }
  void OnValue(bool v) { fValues.push_back(v); }
  int fCalls = 0;
  std::vector<bool> fValues;
};

TEST(UniversalDelegate, AnswersItsDelegateTypeOnly) {
  auto target = Make<TTarget>();
  // Starts at -1 so that a handler that never ran differs from one that got false (0) or true (1).
  int seen = -1;
  // The handler is passed as a plain function, so the lambda may not capture; a static pointer can
  // be used without capturing.
  static int* gSeen = nullptr;
  gSeen = &seen;
  Ref<IQZBooleanDelegate> d = TQZUniversalDelegateHelper<IQZBooleanDelegate>::New(
      target.get(), [](void*, bool v) { *gSeen = v ? 1 : 0; });
  d->Invoke(true);
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(d.As<IQZDelegate>());
  EXPECT_TRUE(d.As<IQZConnectionSink>());
  EXPECT_FALSE(d.As<IQZNotifyDelegate>());
  // Mode 1 references the target; mode 2 does not.
  const int32_t refs = target->RefCount();
  auto held = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
      target.get(), [](void*) {}, 1);
  EXPECT_EQ(target->RefCount(), refs + 1);
  auto raw = TQZUniversalDelegateHelper<IQZNotifyDelegate>::New(
      target.get(), [](void*) {}, 2);
  EXPECT_EQ(target->RefCount(), refs + 1);
  held = nullptr;
  EXPECT_EQ(target->RefCount(), refs);
}

TEST(UniversalDelegate, WeakHelperRaisesOnceTheTargetIsGone) {
  auto target = Make<TTarget>();
  Ref<IQZNotifyDelegate> d = MethodToDelegate<&TTarget::OnEvent>(target.get());
  d->Invoke();
  EXPECT_EQ(target->fCalls, 1);
  // The test still holds a reference, so the object's memory stays valid; the delegate has to
  // notice the disposal, not the release.
  target->Dispose();
  try {
    d->Invoke();
    FAIL() << "expected an error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Event handler object disposed");
  }
  // The handler given as a member function of the target, for any delegate type.
  auto other = Make<TTarget>();
  Ref<IQZBooleanDelegate> b =
      TQZWeakUniversalDelegateHelper<IQZBooleanDelegate>::New<&TTarget::OnValue>(other.get());
  b->Invoke(true);
  b->Invoke(false);
  EXPECT_EQ(other->fValues, (std::vector<bool>{true, false}));
  EXPECT_TRUE(b.As<IQZDelegate>());
  other->Dispose();
  EXPECT_THROW(b->Invoke(true), Exception);
  // Still two values: the call after Dispose raised before reaching OnValue.
  EXPECT_EQ(other->fValues.size(), 2u);
  // A target without weak references cannot be held weakly.
  auto plain = Make<TQZInterfacedObject>();
  EXPECT_THROW(TQZWeakUniversalDelegateHelper<IQZNotifyDelegate>::New(plain.get(), [](void*) {}),
               Exception);
}

}  // namespace
}  // namespace qz
