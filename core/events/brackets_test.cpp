/*
 * Exercises update brackets and operation brackets through small owner classes that record what
 * the bracket code calls back, in counters, flags or an ordered log. A test opens a bracket on
 * such an owner, receives a cookie, then ends the bracket explicitly, drops the cookie or misuses
 * it, and compares the record or the error text. Update brackets nest and share one cookie, while
 * operation brackets admit one active operation and refuse a second begin. The operation owners
 * create their assist lazily in an atomic pointer and free it themselves, so the brackets
 * interface comes from the owner's accessor before any begin.
 */
#include "core/events/brackets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

// An updatable object: its own update level, one change notification at the outermost end.
class TUpdatable : public TQZImplements<TQZInterfacedObject, IQZUpdatable> {
  QZ_CLASS(TUpdatable, TQZInterfacedObject)

 public:
  // The own level is raised before the cookie is touched. If BeginUpdateCookie then rejects the
  // cookie, the callback has a level to undo, and the object ends at the level it had before the
  // call.
  void BeginUpdate(Ref<IQZUpdateCookie>& cookie) override {
    fCounter.Begin();
    // This callback closes one own level for an end that does not come through EndUpdate: a cookie
    // dropped with two open begins runs it twice, each time with false.
    BeginUpdateCookie(this, cookie, [this](bool notify) { EndOwn(notify); });
  }
  // The cookie is checked first. With a foreign or null cookie EndUpdateCookie throws, EndOwn is
  // skipped, and neither Level nor Ends changes.
  void EndUpdate(Ref<IQZUpdateCookie>& cookie, bool notify) override {
    EndUpdateCookie(this, cookie);
    EndOwn(notify);
  }
  // Changed() returns true when the change may be announced at once, outside an update. Inside one
  // it returns false and the counter holds the change back for the outermost end.
  void Change() {
    if (fCounter.Changed()) ++Notifications;
  }
  int32_t Level() const { return fCounter.Level(); }
  int Notifications = 0;
  std::vector<bool> Ends;

 private:
  // Explicit ends and the cookie's callback meet here, so Ends lists them in order with their
  // notify flags. It records before asking the counter, so ends that announce nothing are seen
  // too.
  void EndOwn(bool notify) {
    Ends.push_back(notify);
    if (fCounter.End(notify)) ++Notifications;
  }
  TQZUpdateCounter fCounter;
};

// Passes only if f throws an EQZException with exactly this text. An exception of another type is
// not caught here and fails the calling test.
void ExpectError(const std::function<void()>& f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no error: " << message;
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

TEST(UpdateBrackets, NestedBeginsShareTheCookieAndNotifyOnceAtTheOutermostEnd) {
  auto owner = Make<TUpdatable>();
  Ref<IQZUpdateCookie> cookie;
  owner->BeginUpdate(cookie);
  owner->BeginUpdate(cookie);
  owner->Change();
  owner->Change();
  // Two changes at level 2 are held back. The first end leaves level 1 and still no notification;
  // the second reaches 0 and reports both changes as one.
  EXPECT_EQ(owner->Notifications, 0);
  owner->EndUpdate(cookie, true);
  ASSERT_TRUE(cookie);
  // The concrete helper is needed to read the count: two begins on one cookie less one end leave
  // 1. The ASSERT above stops the test before a null cookie could be dereferenced.
  EXPECT_EQ(dynamic_cast<TQZUpdateCookieHelper*>(cookie.get())->Count(), 1);
  EXPECT_EQ(owner->Notifications, 0);
  owner->EndUpdate(cookie, true);
  EXPECT_FALSE(cookie);
  EXPECT_EQ(owner->Notifications, 1);
  EXPECT_EQ(owner->Level(), 0);
  owner->Change();  // outside an update: at once
  EXPECT_EQ(owner->Notifications, 2);
}

TEST(UpdateBrackets, DroppedCookieEndsEveryOpenBeginWithoutNotify) {
  auto owner = Make<TUpdatable>();
  {
    Ref<IQZUpdateCookie> cookie;
    owner->BeginUpdate(cookie);
    owner->BeginUpdate(cookie);
    owner->Change();
  }
  // One false for each of the two begins. Since dropping passes false, the pending change is
  // discarded rather than announced.
  EXPECT_EQ(owner->Ends, (std::vector<bool>{false, false}));
  EXPECT_EQ(owner->Level(), 0);
  EXPECT_EQ(owner->Notifications, 0);
}

TEST(UpdateBrackets, CookieErrors) {
  auto a = Make<TUpdatable>();
  auto b = Make<TUpdatable>();
  Ref<IQZUpdateCookie> cookieA;
  a->BeginUpdate(cookieA);
  ExpectError([&] { b->EndUpdate(cookieA, true); },
              "The updated object cookie belongs to another object");
  // A begin with another object's cookie undoes the owner's own begin.
  ExpectError([&] { b->BeginUpdate(cookieA); },
              "The updated object cookie belongs to another object");
  EXPECT_EQ(b->Level(), 0);
  // The single entry comes from the failed begin. The failed EndUpdate before it threw ahead of
  // EndOwn and left no trace.
  EXPECT_EQ(b->Ends, std::vector<bool>{false});
  Ref<IQZUpdateCookie> none;
  ExpectError([&] { EndUpdateCookie(a.get(), none); },
              "Attempt to complete the operation with null reference to the updated object "
              "Cookie");
  EndCookie(cookieA);  // the wrapper ends it through its owner
  EXPECT_FALSE(cookieA);
  EXPECT_EQ(a->Level(), 0);
}

// A cookie of another implementation that is one of our objects is the sender of the error;
// the helper (no such object) and a missing cookie give the helper class.
class TForeignCookie : public TQZImplements<TQZInterfacedObject, IQZUpdateCookie> {
  QZ_CLASS(TForeignCookie, TQZInterfacedObject)

 public:
  Ref<IUnknown> get_Owner() override { return nullptr; }
  // With no update owner the cookie cannot match the object that uses it, which provokes the
  // ownership error while the cookie itself is a valid object.
  Ref<IQZUpdatable> get_UpdateOwner() override { return nullptr; }
};

TEST(UpdateBrackets, CookieErrorsNameTheCookieObjectAsSender) {
  auto a = Make<TUpdatable>();
  auto b = Make<TUpdatable>();
  // Returns the sender as a bare pointer that outlives the caught exception, so callers may
  // compare it for identity but must not dereference it.
  auto senderOf = [](const std::function<void()>& f) -> std::pair<TQZObject*, const TClassInfo*> {
    try {
      f();
    } catch (const EQZException& e) {
      return {e.Sender().get(), e.SenderClass()};
    }
    ADD_FAILURE() << "no error";
    return {nullptr, nullptr};
  };
  auto foreign = Make<TForeignCookie>();
  Ref<IQZUpdateCookie> cookie(static_cast<IQZUpdateCookie*>(foreign.get()));
  auto [sender, cls] = senderOf([&] { EndUpdateCookie(a.get(), cookie); });
  EXPECT_EQ(sender, static_cast<TQZObject*>(foreign.get()));
  EXPECT_EQ(cls, TForeignCookie::StaticClass());
  // The begin path must name the same sender as the end path.
  std::tie(sender, cls) = senderOf([&] { a->BeginUpdate(cookie); });
  EXPECT_EQ(sender, static_cast<TQZObject*>(foreign.get()));

  Ref<IQZUpdateCookie> cookieA;
  a->BeginUpdate(cookieA);
  std::tie(sender, cls) = senderOf([&] { b->EndUpdate(cookieA, true); });
  EXPECT_EQ(sender, nullptr);
  EXPECT_EQ(cls, TQZUpdateCookieHelper::StaticClass());
  Ref<IQZUpdateCookie> none;
  std::tie(sender, cls) = senderOf([&] { EndUpdateCookie(a.get(), none); });
  EXPECT_EQ(sender, nullptr);
  EXPECT_EQ(cls, TQZUpdateCookieHelper::StaticClass());
  // The failed calls did not use up cookieA, so the begin on a is still open and is closed here.
  a->EndUpdate(cookieA, false);
}

// An owner with operation brackets through a contained assist.
class TOperationOwner : public TQZInterfacedObject, public IQZOperationBracketsController {
  QZ_CLASS(TOperationOwner, TQZInterfacedObject)

 public:
  ~TOperationOwner() override {
    // Null if no brackets were ever requested, or if FreeAssist has already run.
    if (auto* a = fAssist.load()) a->Free();
  }
  // Creates the assist on first use and returns the one stored in fAssist afterwards, so repeated
  // calls give the same pointer.
  TQZContainedOperationBracketsAssist* Assist() {
    return CreateBracketsAssist(fAssist, GetUnknownEntry(),
                                static_cast<IQZOperationBracketsController*>(this));
  }
  Ref<IQZOperationBrackets> Brackets() {
    return Ref<IQZOperationBrackets>(static_cast<IQZOperationBrackets*>(Assist()));
  }
  void BeginOperation() override { Log.push_back("begin"); }
  void EndOperation(bool notify) override { Log.push_back(notify ? "end notify" : "end"); }
  std::vector<std::string> Log;
  void FreeAssist() {
    // The exchange leaves null behind, so the destructor does not free the assist a second time.
    if (auto* a = fAssist.exchange(nullptr)) a->Free();
  }

 private:
  std::atomic<TQZContainedOperationBracketsAssist*> fAssist{nullptr};
};

TEST(OperationBrackets, OneOperationAtATime) {
  auto owner = Make<TOperationOwner>();
  auto brackets = owner->Brackets();
  EXPECT_EQ(owner->Assist(), owner->Assist());  // published once
  Ref<IQZOperationBracketsCookie> cookie, second;
  brackets->BeginOperation(cookie);
  EXPECT_TRUE(SameInterfaceInstance(cookie->get_OperationOwner().get(), brackets.get()));
  ExpectError([&] { brackets->BeginOperation(second); }, "Action has already been started");
  brackets->EndOperation(cookie, false);
  // Unlike the last EndUpdate, ending an operation leaves the caller's reference set; the cookie
  // merely loses its owner.
  EXPECT_FALSE(cookie->get_OperationOwner());
  // An ended cookie is not the active one any more.
  ExpectError([&] { brackets->EndOperation(cookie); },
              "The object action Cookie belongs to another object");
  Ref<IQZOperationBracketsCookie> none;
  // With no operation active, a null cookie gives "hasn't been started", whereas the ended cookie
  // above gave the ownership error. Once an operation is active, null is treated as a wrong cookie
  // too.
  ExpectError([&] { brackets->EndOperation(none); }, "Action hasn't been started");
  brackets->BeginOperation(second);
  ExpectError([&] { brackets->EndOperation(none); },
              "The object action Cookie belongs to another object");
  brackets->EndOperation(second, true);
  // The rejected begin and ends left no entries: the controller is called only for the two
  // operations that really ran.
  EXPECT_EQ(owner->Log, (std::vector<std::string>{"begin", "end", "begin", "end notify"}));
}

TEST(OperationBrackets, DroppedCookieEndsTheOperationWithNotify) {
  auto owner = Make<TOperationOwner>();
  auto brackets = owner->Brackets();
  {
    Ref<IQZOperationBracketsCookie> cookie;
    brackets->BeginOperation(cookie);
  }
  // A dropped operation cookie ends with notify true, the opposite of a dropped update cookie,
  // which passes false.
  EXPECT_EQ(owner->Log, (std::vector<std::string>{"begin", "end notify"}));
  EXPECT_FALSE(owner->Assist()->Active());
}

// An owner whose activation runs inside an operation bracket.
class TActivationOwner : public TQZInterfacedObject, public IQZBracketedActivatableController {
  QZ_CLASS(TActivationOwner, TQZInterfacedObject)

 public:
  ~TActivationOwner() override {
    if (auto* a = fAssist.load()) a->Free();
  }
  Ref<IQZBracketedActivatable> Activatable() {
    auto* a = CreateBracketsAssist(fAssist, GetUnknownEntry(),
                                   static_cast<IQZBracketedActivatableController*>(this));
    return Ref<IQZBracketedActivatable>(static_cast<IQZBracketedActivatable*>(a));
  }
  void BeginOperation() override { Log.push_back("begin"); }
  // Here the flag means failure: ending with the default argument logs "end", while a dropped
  // cookie passes true and logs "end failed".
  void EndOperation(bool notify) override { Log.push_back(notify ? "end failed" : "end"); }
  void ExecuteOperation(IUnknown* context) override {
    Log.push_back(context ? "execute with context" : "execute");
  }
  std::vector<std::string> Log;

 private:
  std::atomic<TQZContainedBracketedActivatableAssist*> fAssist{nullptr};
};

TEST(OperationBrackets, BracketedActivationRunsBetweenBeginAndEnd) {
  auto owner = Make<TActivationOwner>();
  auto activatable = owner->Activatable();
  // The assist answers the activation interfaces; the GUID-less execute interface is reached
  // only through them.
  Ref<IQZActivatable> plain;
  // ASSERT, because plain is dereferenced below. The brackets reference is merely passed on, and a
  // null one would show up in the log as "execute" without context.
  ASSERT_EQ(activatable->QueryInterface(IQZActivatable::IID, plain.put_void()), S_OK);
  EXPECT_TRUE(SameInterfaceInstance(plain.get(), activatable.get()));
  Ref<IQZOperationBrackets> brackets;
  EXPECT_EQ(activatable->QueryInterface(IQZOperationBrackets::IID, brackets.put_void()), S_OK);

  Ref<IQZOperationBracketsCookie> cookie, second;
  activatable->BeginOperation(cookie);
  ExpectError([&] { activatable->BeginOperation(second); }, "Action has already been started");
  // Any non-null interface would do as context; the controller only tests it for null.
  plain->ExecuteEx(brackets.get());
  activatable->EndOperation(cookie);
  ExpectError([&] { activatable->EndOperation(cookie); },
              "The object action Cookie belongs to another object");
  Ref<IQZOperationBracketsCookie> none;
  ExpectError([&] { activatable->EndOperation(none); }, "Action hasn't been started");
  {
    // A client that drops its cookie ends the activation as failed.
    Ref<IQZOperationBracketsCookie> dropped;
    activatable->BeginOperation(dropped);
    activatable->ExecuteEx(nullptr);
  }
  EXPECT_EQ(owner->Log, (std::vector<std::string>{"begin", "execute with context", "end", "begin",
                                                  "execute", "end failed"}));
}

// Collects warnings.
class TWarnings : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TWarnings, TQZCustomInterfacedObject)

 public:
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel level, std::string_view msg) override {
    // get_LogLevels accepts everything, so the filtering happens here. Messages sent through the
    // formatting methods are not recorded.
    if (level == llWarn) Messages.emplace_back(msg);
  }
  void LogFmt(TQZLogLevel, std::string_view, TQZLogArgs) override {}
  void LogFmtEx(TQZLogLevel, std::string_view, TQZLogArgNames, TQZLogArgs) override {}
  void LogException(TQZLogLevel, std::string_view, const std::exception*) override {}
  void Flush() override {}
  std::vector<std::string> Messages;
};

TEST(OperationBrackets, EndingOnADisposedOwnerOnlyWarns) {
  Ref<TWarnings> spy = Make<TWarnings>();
  ScopedLogger logScope(spy);
  auto owner = Make<TOperationOwner>();
  auto brackets = owner->Brackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  owner->FreeAssist();  // the owner lets its assist go: the cookie loses its owner
  EXPECT_FALSE(cookie->get_OperationOwner());
  EXPECT_NO_THROW(brackets->EndOperation(cookie, false));
  // The end does not reach the controller once the assist is gone: the log stays at "begin", and
  // the lost end shows up as one warning.
  EXPECT_EQ(owner->Log, std::vector<std::string>{"begin"});
  EXPECT_EQ(spy->Messages, std::vector<std::string>{
                               "The object has been disposed before the object action Cookie"});
  // With warnings off nothing is logged.
  spy->Messages.clear();
  SetLogLevels(LogLevelsFrom(llError));
  Ref<IQZOperationBracketsCookie> again;
  // A fresh owner is needed because the first has already given up its assist.
  auto owner2 = Make<TOperationOwner>();
  auto brackets2 = owner2->Brackets();
  brackets2->BeginOperation(again);
  owner2->FreeAssist();
  EXPECT_NO_THROW(brackets2->EndOperation(again, false));
  EXPECT_TRUE(spy->Messages.empty());
}

// Two ends of the same cookie racing a new begin: only the cookie's own operation ends, never
// the one begun meanwhile.
TEST(OperationBrackets, EndTakesOnlyTheExpectedCookie) {
  struct TCounting : TQZInterfacedObject, IQZOperationBracketsController {
    QZ_CLASS(TCounting, TQZInterfacedObject)

   public:
    ~TCounting() override {
      if (auto* a = Assist.load()) a->Free();
    }
    void BeginOperation() override { ++Begins; }
    // Runs on whichever racing thread wins the end, hence the atomic counters.
    void EndOperation(bool) override { ++Ends; }
    std::atomic<TQZContainedOperationBracketsAssist*> Assist{nullptr};
    std::atomic<int> Begins{0}, Ends{0};
  };
  auto owner = Make<TCounting>();
  Ref<IQZOperationBrackets> brackets(static_cast<IQZOperationBrackets*>(
      CreateBracketsAssist(owner->Assist, owner->GetUnknownEntry(),
                           static_cast<IQZOperationBracketsController*>(owner.get()))));
  for (int round = 0; round < 300; ++round) {
    Ref<IQZOperationBracketsCookie> first;
    brackets->BeginOperation(first);
    std::atomic<int> ended{0};
    auto end = [&] {
      try {
        // Each thread works through its own reference to the one cookie, so neither can alter a
        // variable the other is using.
        Ref<IQZOperationBracketsCookie> c = first;
        brackets->EndOperation(c, false);
        // Reached only when EndOperation did not throw. The loser's error is expected and
        // swallowed.
        ++ended;
      } catch (const EQZException&) {
      }
    };
    std::thread t1(end), t2(end);
    Ref<IQZOperationBracketsCookie> second;
    for (;;) {
      try {
        // Fails while first is still active, so the loop retries until one racing thread has ended
        // it. The slower thread may then arrive with the old cookie while second is already
        // active.
        brackets->BeginOperation(second);
        break;
      } catch (const EQZException&) {
        std::this_thread::yield();
      }
    }
    // Both joins come before the assertions: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable would terminate the program.
    t1.join();
    t2.join();
    ASSERT_EQ(ended.load(), 1) << round;
    // Would throw if the slower thread had ended second instead of being refused.
    ASSERT_NO_THROW(brackets->EndOperation(second, false)) << round;
  }
  // 300 rounds with two operations each, first and second, make 600 begins and as many ends.
  EXPECT_EQ(owner->Begins.load(), 600);
  EXPECT_EQ(owner->Ends.load(), 600);
}

class TExOwner : public TQZInterfacedObject, public IQZOperationBracketsExController {
  QZ_CLASS(TExOwner, TQZInterfacedObject)

 public:
  ~TExOwner() override {
    if (auto* a = fAssist.load()) a->Free();
  }
  Ref<IQZOperationBracketsEx> Brackets() {
    auto* a = CreateBracketsAssist(fAssist, GetUnknownEntry(),
                                   static_cast<IQZOperationBracketsExController*>(this));
    return Ref<IQZOperationBracketsEx>(static_cast<IQZOperationBracketsEx*>(a));
  }
  // The controller supplies the cookie itself; the count shows that one begin asks for one cookie.
  Ref<TQZOperationBracketsExCookie> CreateCookie() override {
    ++Created;
    return Make<TQZOperationBracketsExCookie>();
  }
  // Kept without a reference, for the identity comparison in the test only.
  void BeginOperation(TQZOperationBracketsExCookie* cookie) override { Begun = cookie; }
  void EndOperation(IQZEndOperationDelegate* d, bool notify) override {
    EndedWithDelegate = d != nullptr;
    Notified = notify;
  }
  int Created = 0;
  TQZOperationBracketsExCookie* Begun = nullptr;
  bool EndedWithDelegate = false, Notified = false;

 private:
  std::atomic<TQZContainedOperationBracketsCookieExAssist*> fAssist{nullptr};
};

class TEndDelegate : public TQZImplements<TQZInterfacedObject, IQZEndOperationDelegate> {
  QZ_CLASS(TEndDelegate, TQZInterfacedObject)

 public:
  // Stays empty because the test checks only that the delegate reaches the controller, which does
  // not invoke it.
  void Invoke(bool) override {}
};

TEST(OperationBrackets, ExtendedBracketsUseTheControllersCookie) {
  auto owner = Make<TExOwner>();
  auto brackets = owner->Brackets();
  Ref<IQZOperationBracketsExCookie> cookie;
  brackets->BeginOperationEx(cookie);
  EXPECT_EQ(owner->Created, 1);
  // The cookie handed to the client must be the very object the controller was given. The cast
  // brings both sides to the same interface type before their addresses are compared.
  EXPECT_EQ(static_cast<IQZOperationBracketsExCookie*>(owner->Begun), cookie.get());
  EXPECT_TRUE(SameInterfaceInstance(cookie->get_OperationExOwner().get(), brackets.get()));
  auto d = Make<TEndDelegate>();
  brackets->EndOperationExNotify(cookie, d.get(), true);
  EXPECT_TRUE(owner->EndedWithDelegate);
  EXPECT_TRUE(owner->Notified);
}

}  // namespace
}  // namespace qz
