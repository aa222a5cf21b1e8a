/*
 * Exercises the per-key value stacks of an execution context, the routines that reach the calling
 * thread's current context, the guard that pushes and pops one value, the cancellation cookie and
 * InterfaceToObject. Stack tests create a free-standing context with New and hold it themselves,
 * while tests of the thread slot run through OnFreshThread and compare ExecutionContextCount with
 * a value read beforehand where the count matters. Tagged values show which entry came back. Inner
 * blocks often end a test's own reference to the context, so that the lines after them show
 * whether the slot and the held values alone keep it alive.
 */
#include "core/threads/execution_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "core/containers/hash_table.h"
#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/platform/sysutils.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

using testing::ErrorOf;

// Its IID also serves as a context key: the templated TryGetContextValue and PopContextValue use
// I::IID both to find the stack and to query the value found there.
struct IQZTestValue : IUnknown {
  QZ_INTERFACE(IQZTestValue, IUnknown, "{4B7D0E4A-9F3C-4F4B-A0B2-6A1E5D2C3B10}", "Test")
  virtual int get_Tag() = 0;
};

class TTestValue : public TQZImplements<TQZInterfacedObject, IQZTestValue> {
  QZ_CLASS(TTestValue, TQZInterfacedObject)

 public:
  explicit TTestValue(int tag) : fTag(tag) {}
  int get_Tag() override { return fTag; }

 private:
  int fTag;
};

constexpr TGUID kOtherKey = Guid("{11111111-2222-3333-4444-555555555555}");

// The local reference ends on return, so the caller gets the sole reference to the new object. A
// temporary passed straight to Push therefore lives on only through the references taken there.
Ref<IUnknown> Value(int tag) {
  auto v = Make<TTestValue>(tag);
  return Ref<IUnknown>(static_cast<IQZTestValue*>(v.get()));
}

int TagOf(const Ref<IUnknown>& v) { return v.As<IQZTestValue>()->get_Tag(); }

// Each test runs on a fresh thread so that the thread slot starts empty.
template <class F>
void OnFreshThread(F&& f) {
  // The join also waits for the thread's thread_local destructors, so the slot cleaner has run by
  // the time this returns and the caller can compare context counts.
  std::thread t(std::forward<F>(f));
  t.join();
}

TEST(ExecutionContext, KeyedStacksShadowAndRestore) {
  // New does not touch the thread's slot, so this context lives by the test's references plus the
  // one it takes on itself while it holds values.
  Ref<IQZExecutionContext> ctx = TQZExecutionContext::New();
  auto ex = ctx.As<IQZExecutionContextEx>();
  Ref<IUnknown> a = Value(1), b = Value(2), found;
  ctx->Push(IQZTestValue::IID, a.get());
  ctx->Push(IQZTestValue::IID, b.get());
  ASSERT_TRUE(ex->DoFind(IQZTestValue::IID, found));
  EXPECT_EQ(TagOf(found), 2);
  ctx->Pop(IQZTestValue::IID);
  ASSERT_TRUE(ex->DoFind(IQZTestValue::IID, found));
  EXPECT_EQ(TagOf(found), 1);
  ctx->Pop(IQZTestValue::IID);
  // Popping the last value erases the key's entry, so the key counts as absent rather than as
  // present with an empty stack.
  EXPECT_FALSE(ex->DoExists(IQZTestValue::IID));
  // found still holds value 1 here. DoFind assigns its result on failure too, which is why the
  // next check sees nil.
  EXPECT_FALSE(ex->DoFind(IQZTestValue::IID, found));
  EXPECT_FALSE(found);
  // Where Pop raises for an absent key, DoPop just reports false.
  EXPECT_FALSE(ex->DoPop(IQZTestValue::IID, found));
}

TEST(ExecutionContext, PopErrorsNameTheKeyAndRemoveNothing) {
  Ref<IQZExecutionContext> ctx = TQZExecutionContext::New();
  auto ex = ctx.As<IQZExecutionContextEx>();
  const std::string key = GuidToString(IQZTestValue::IID);
  EXPECT_EQ(ErrorOf<Exception>([&] { ctx->Pop(IQZTestValue::IID); }),
            "No element with " + key + " key in the execution context");
  // The key is looked up before the value is compared, so an absent key gives the "No element"
  // error and not the mismatch one, even for a nil value.
  EXPECT_EQ(ErrorOf<Exception>([&] { ctx->PopValue(IQZTestValue::IID, nullptr); }),
            "No element with " + key + " key in the execution context");

  Ref<IUnknown> a = Value(1), b = Value(2), found;
  ctx->Push(IQZTestValue::IID, a.get());
  ctx->Push(IQZTestValue::IID, b.get());
  // a is in the stack, but below b. PopValue compares with the top alone, so it raises before
  // anything is removed, and the top must still be 2 afterwards.
  EXPECT_EQ(ErrorOf<Exception>([&] { ctx->PopValue(IQZTestValue::IID, a.get()); }),
            "Failed to retrieve the element with " + key +
                " key from the execution context that does not match the current element in the "
                "context");
  ASSERT_TRUE(ex->DoFind(IQZTestValue::IID, found));
  EXPECT_EQ(TagOf(found), 2);
  // The same object through another interface pointer matches.
  auto bObj = b.As<IQZTestValue>();
  ctx->PopValue(IQZTestValue::IID, bObj.get());
  ctx->PopValue(IQZTestValue::IID, a.get());
  EXPECT_FALSE(ex->DoExists(IQZTestValue::IID));
}

std::vector<TGUID> KeysOf(IQZExecutionContextEx* ex) {
  std::vector<TGUID> keys;
  ex->GetKeys(keys);
  return keys;
}

std::vector<Ref<IUnknown>> ValuesOf(IQZExecutionContextEx* ex) {
  std::vector<Ref<IUnknown>> values;
  ex->GetValues(values);
  return values;
}

TEST(ExecutionContext, KeysAndValuesCorrespond) {
  Ref<IQZExecutionContext> ctx = TQZExecutionContext::New();
  auto ex = ctx.As<IQZExecutionContextEx>();
  Ref<IUnknown> a = Value(1), b = Value(2), c = Value(3);
  ctx->Push(IQZTestValue::IID, a.get());
  ctx->Push(kOtherKey, b.get());
  ctx->Push(IQZTestValue::IID, c.get());
  std::vector<TGUID> keys;
  std::vector<Ref<IUnknown>> values;
  // A snapshot lists one top per key. Three pushes under two keys give two pairs: 3, which hides
  // 1, for the test IID, and 2 for kOtherKey.
  ex->GetKeysAndValues(keys, values);
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_EQ(values.size(), 2u);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(TagOf(values[i]), keys[i] == IQZTestValue::IID ? 3 : 2);
  EXPECT_EQ(KeysOf(ex.get()), keys);
  EXPECT_EQ(ValuesOf(ex.get()).size(), 2u);
  // Clear belongs to the class and not to the interface. The downcast holds because New creates a
  // TQZExecutionContext.
  static_cast<TQZExecutionContext*>(ctx.get())->Clear();
  EXPECT_TRUE(KeysOf(ex.get()).empty());
  // The snapshots replace what the out arguments held.
  ex->GetKeys(keys);
  // keys and values still carry the two pairs taken before Clear, so empty results prove
  // replacement rather than appending.
  ex->GetValues(values);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(values.empty());
}

TEST(ExecutionContext, KeysComeBackInTheTableOrderNotThePushOrder) {
  // D1 ascends while the words the tables compare descend, and the reverse.
  const std::vector<TGUID> pushed = {Guid("{00000001-0000-0003-0000-000000000000}"),
                                     Guid("{00000002-0000-0002-0000-000000000000}"),
                                     Guid("{00000003-0000-0001-0000-000000000000}"),
                                     Guid("{00000000-0000-0001-0000-000000000001}"),
                                     Guid("{00000000-0000-0001-0100-000000000000}"),
                                     kOtherKey,
                                     IQZTestValue::IID};
  // The hash table serves as the reference for the order. The first eight bytes of a GUID read as
  // a little-endian word put D3 highest: the first three keys give 0x0003000000000001,
  // 0x0002000000000002 and 0x0001000000000003, so they come back reversed. The fourth and fifth
  // tie on 0x0001000000000000 and differ in the second word, 0x0100000000000000 against 1, so the
  // fifth comes first.
  THashTable<TGUID> table;
  for (const TGUID& k : pushed) table.Add(k);
  const std::vector<TGUID> expected = table.Keys();
  // If both orders were equal, a context that kept push order would pass too.
  ASSERT_NE(expected, pushed);

  Ref<IQZExecutionContext> ctx = TQZExecutionContext::New();
  auto ex = ctx.As<IQZExecutionContextEx>();
  std::vector<Ref<IUnknown>> held;
  for (size_t i = 0; i < pushed.size(); ++i) {
    // The tag is the key's index in pushed, so the loop below can tell from a value which key it
    // was pushed under.
    held.push_back(Value(static_cast<int>(i)));
    ctx->Push(pushed[i], held.back().get());
  }
  std::vector<TGUID> keys;
  std::vector<Ref<IUnknown>> values;
  ex->GetKeysAndValues(keys, values);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(KeysOf(ex.get()), expected);
  ASSERT_EQ(values.size(), pushed.size());
  std::vector<Ref<IUnknown>> byGet = ValuesOf(ex.get());
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto at = std::find(pushed.begin(), pushed.end(), keys[i]) - pushed.begin();
    EXPECT_EQ(TagOf(values[i]), at);
    EXPECT_EQ(TagOf(byGet[i]), at);
  }
  // Emptying a key and pushing it again keeps the order.
  ctx->Pop(pushed[0]);
  // The pop erased this key's entry, so the push inserts a new one. It has to land at the sorted
  // position, fifth of seven, and not at the end.
  ctx->Push(pushed[0], held[0].get());
  EXPECT_EQ(KeysOf(ex.get()), expected);
  static_cast<TQZExecutionContext*>(ctx.get())->Clear();
}

// One object behind two distinct interface pointers.
class TTwoFaced : public TQZImplements<TQZInterfacedObject, IQZTestValue, IQZCancellable> {
  QZ_CLASS(TTwoFaced, TQZInterfacedObject)

 public:
  int get_Tag() override { return 0; }
  void Cancel() override {}
};

TEST(ExecutionContextValueList, ItemIsComparesPointersOrObjects) {
  auto two = Make<TTwoFaced>();
  IUnknown* asValue = static_cast<IQZTestValue*>(two.get());
  IUnknown* asCancellable = static_cast<IQZCancellable*>(two.get());
  // The case table needs two different addresses for one object. With equal ones the plain pointer
  // comparison would match and the sameObject path would go untested.
  ASSERT_NE(asValue, asCancellable);
  Ref<IUnknown> other = Value(1);

  auto list = Make<TQZExecutionContextValueList>();
  list->Add(Ref<IUnknown>(other));
  list->Add(Ref<IUnknown>(asValue));
  Ref<IQZExecutionContextValueList> intf =
      Ref<IUnknown>(asValue).As<IQZExecutionContextValueList>();
  EXPECT_FALSE(intf);  // the values do not answer it; the list does
  intf = Ref<IUnknown>(static_cast<IQZExecutionContextValueList*>(list.get()))
             .As<IQZExecutionContextValueList>();
  ASSERT_TRUE(intf);

  struct Case {
    int32_t index;
    IUnknown* value;
    bool sameObject;
    bool expected;
  };
  // Item 0 is other and item 1 is the two-faced object. Its cancellable pointer differs from the
  // stored one, so it matches at index 1 only when sameObject allows the identity comparison, and
  // never at index 0. A nil value does not match a held item.
  for (const Case& c : {Case{1, asValue, false, true}, Case{1, asCancellable, false, false},
                        Case{1, asCancellable, true, true}, Case{0, asCancellable, true, false},
                        Case{0, other.get(), false, true}, Case{0, nullptr, true, false}}) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(intf->ItemIs(c.index, c.value, c.sameObject), c.expected);
  }
  // The index is checked before the item is read. With two items the valid range is 0 to 1, so 2
  // and -1 are the nearest values outside it.
  EXPECT_EQ(ErrorOf<Exception>([&] { intf->ItemIs(2, asValue, false); }),
            "Index value 2 of \"Items\" parameter is out of [0; 1] range");
  EXPECT_EQ(ErrorOf<Exception>([&] { intf->ItemIs(-1, asValue, true); }),
            "Index value -1 of \"Items\" parameter is out of [0; 1] range");
}

TEST(ExecutionContext, RemoveValueTakesAnEntryFromTheMiddle) {
  OnFreshThread([] {
    // The count covers the whole process, and other threads may hold contexts, so the test
    // compares with this value and not with zero.
    const int before = ExecutionContextCount();
    Ref<IUnknown> a = Value(1), b = Value(2), c = Value(3);
    {
      // The block drops the test's reference. After it, the context is held by the thread slot and
      // by its own self-reference, and can go with its last value.
      Ref<IQZExecutionContext> ctx = GetCurrentExecutionContext();
      for (auto* v : {a.get(), b.get(), c.get()}) ctx->Push(IQZTestValue::IID, v);
    }
    EXPECT_TRUE(RemoveContextValue(IQZTestValue::IID, b.get()));
    // The stack now holds 1 and 3, so the key is still there but b is not. The next line covers a
    // key that has no stack.
    EXPECT_FALSE(RemoveContextValue(IQZTestValue::IID, b.get()));
    EXPECT_FALSE(RemoveContextValue(kOtherKey, a.get()));
    Ref<IUnknown> popped;
    ASSERT_TRUE(TryPopContextValue(IQZTestValue::IID, popped));
    EXPECT_EQ(TagOf(popped), 3);
    // This empties the table and drops the self-reference. When RemoveContextValue then lets go of
    // its own reference, one is left, the slot's, and Release clears the slot.
    EXPECT_TRUE(RemoveContextValue(IQZTestValue::IID, a.get()));
    // The last value went: so did the context.
    EXPECT_FALSE(FindCurrentExecutionContext());
    EXPECT_EQ(ExecutionContextCount(), before);
  });
}

TEST(ExecutionContext, ThreadRoutinesWithoutAndWithAContext) {
  OnFreshThread([] {
    const int before = ExecutionContextCount();
    // The outputs start filled, so the checks below show that they are emptied even when the
    // thread has no context.
    std::vector<TGUID> keys{kOtherKey};
    std::vector<Ref<IUnknown>> values{Value(9)};
    GetCurrentKeysAndValues(keys, values);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(values.empty());
    Ref<IUnknown> popped = Value(9);
    EXPECT_FALSE(TryPopContextValue(IQZTestValue::IID, popped));
    EXPECT_FALSE(popped);
    EXPECT_FALSE(FindCurrentExecutionContext());

    Ref<IUnknown> a = Value(1), b = Value(2), c = Value(3);
    {
      Ref<IQZExecutionContext> ctx = GetCurrentExecutionContext();
      ctx->Push(IQZTestValue::IID, a.get());
      ctx->Push(kOtherKey, b.get());
      ctx->Push(IQZTestValue::IID, c.get());
    }
    GetCurrentKeysAndValues(keys, values);
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_EQ(values.size(), 2u);
    // The table's key order: kOtherKey's high word is the smaller one.
    EXPECT_EQ(keys[0], kOtherKey);
    EXPECT_EQ(TagOf(values[0]), 2);
    // As little-endian words, the first eight bytes are 0x3333222211111111 for kOtherKey and
    // 0x4F4B9F3C4B7D0E4A for this key, which puts this one second although it was pushed first.
    EXPECT_EQ(keys[1], IQZTestValue::IID);
    EXPECT_EQ(TagOf(values[1]), 3);

    EXPECT_FALSE(TryPopContextValue(Guid("{00000000-0000-0000-0000-0000000000AB}"), popped));
    // The innermost value comes first: 3 was pushed after 1 under the same key.
    for (int expected : {3, 1}) {
      ASSERT_TRUE(TryPopContextValue(IQZTestValue::IID, popped));
      EXPECT_EQ(TagOf(popped), expected);
    }
    // This key is gone, but the context lives on because kOtherKey still has a value. The pop
    // after this takes that last value, and the context goes with it.
    EXPECT_FALSE(TryPopContextValue(IQZTestValue::IID, popped));
    ASSERT_TRUE(TryPopContextValue(kOtherKey, popped));
    EXPECT_EQ(TagOf(popped), 2);
    EXPECT_FALSE(FindCurrentExecutionContext());
    EXPECT_EQ(ExecutionContextCount(), before);
  });
}

TEST(ExecutionContext, ThreadContextComesAndGoesWithItsValues) {
  OnFreshThread([] {
    const int before = ExecutionContextCount();
    // Lookups never create a context.
    Ref<IQZTestValue> v;
    EXPECT_FALSE(ContextHasValue(IQZTestValue::IID));
    EXPECT_FALSE(TryGetContextValue(v));
    EXPECT_FALSE(FindCurrentExecutionContext());
    EXPECT_EQ(ExecutionContextCount(), before);

    Ref<IUnknown> a = Value(7);
    {
      Ref<IQZExecutionContext> ctx = GetCurrentExecutionContext();
      // Installing a context in the slot raises the count at once, before it holds any value.
      EXPECT_EQ(ExecutionContextCount(), before + 1);
      ctx->Push(IQZTestValue::IID, a.get());
    }
    // A context holding values survives between calls.
    ASSERT_TRUE(FindCurrentExecutionContext());
    ASSERT_TRUE(TryGetContextValue(v));
    EXPECT_EQ(v->get_Tag(), 7);
    EXPECT_EQ(GetContextValue<IQZTestValue>()->get_Tag(), 7);
    v = nullptr;
    {
      // ctx is held across the Pop, so the pop drops only the self-reference. The slot lets go
      // when the block ends and its own reference is the last one left.
      Ref<IQZExecutionContext> ctx = GetCurrentExecutionContext();
      ctx->Pop(IQZTestValue::IID);
    }
    // Emptied and unreferenced: the slot is empty again.
    EXPECT_FALSE(FindCurrentExecutionContext());
    EXPECT_EQ(ExecutionContextCount(), before);
    EXPECT_EQ(
        ErrorOf<Exception>([] { GetContextValue<IQZTestValue>(); }),
        "No element with " + GuidToString(IQZTestValue::IID) + " key in the execution context");
  });
}

TEST(ExecutionContext, GetOrCreateReportsACreatedContext) {
  OnFreshThread([] {
    TQZExecutionContext* created = nullptr;
    // created is a plain pointer without a reference of its own. The still empty context stays
    // alive here because first holds it next to the slot.
    Ref<IQZExecutionContext> first = GetOrCreateCurrentExecutionContext(created);
    EXPECT_NE(created, nullptr);
    // The second call finds the installed context and has to reset created, which still points to
    // it from the first call.
    Ref<IQZExecutionContext> second = GetOrCreateCurrentExecutionContext(created);
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(first.get(), second.get());
  });
}

TEST(ExecutionContext, PopContextValueQueriesTheKeyInterface) {
  OnFreshThread([] {
    // The temporary value dies at the end of this statement. The guard and the stack each keep
    // their own reference to it.
    TQZContextValueGuard guard(kOtherKey, Value(1).get());
    Ref<IQZTestValue> got;
    // The value does not support the interface named by the key.
    EXPECT_EQ(ErrorOf<Exception>([&] { PopContextValue(kOtherKey, got.put_void()); }),
              "Interface with {11111111-2222-3333-4444-555555555555} identifier not supported by "
              "the object");
    // PopContextValue removes the value before it queries it, so a failed query does not put it
    // back. The guard then finds no element at its end, and that error is logged instead of
    // raised.
    EXPECT_FALSE(ContextHasValue(kOtherKey));
    GetCurrentExecutionContext()->Push(IQZTestValue::IID, Value(5).get());
    ASSERT_TRUE(PopContextValue(got));
    EXPECT_EQ(got->get_Tag(), 5);
    EXPECT_FALSE(PopContextValue(got));
  });
}

TEST(ExecutionContext, ThreadEndReleasesAContextHoldingValues) {
  // ASan reports a leak if the context or its values outlive the thread.
  const int before = ExecutionContextCount();
  // Nothing pops the value, so the self-reference would keep the context alive. The thread's slot
  // cleaner empties the context at thread end, which drops that reference, and then releases the
  // slot's.
  OnFreshThread([] { GetCurrentExecutionContext()->Push(IQZTestValue::IID, Value(1).get()); });
  EXPECT_EQ(ExecutionContextCount(), before);
}

TEST(ExecutionContext, ContextHandedToAnotherThreadIsGuarded) {
  // A context reached through its interface from several threads at once stays consistent.
  Ref<IQZExecutionContext> ctx = TQZExecutionContext::New();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. ctx can be
    // captured by reference since the joins below come before its end.
    threads.emplace_back([&ctx, t] {
      const TGUID key = Guid("{22222222-0000-0000-0000-000000000000}");
      TGUID k = key;
      // A key per thread keeps the push and pop pairs apart. With a shared key, another thread's
      // push could land between them and PopValue would raise a mismatch. The threads still meet
      // in the one table, whose entries come and go in each round.
      k.D4[7] = static_cast<uint8_t>(t);
      for (int i = 0; i < 500; ++i) {
        Ref<IUnknown> v = Value(i);
        ctx->Push(k, v.get());
        ctx->PopValue(k, v.get());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(KeysOf(ctx.As<IQZExecutionContextEx>().get()).empty());
  // AddRef returns the new count: one for ctx and one for this call. A leftover self-reference
  // would make it 3.
  EXPECT_EQ(ctx->AddRef(), 2);  // no self-reference left behind
  ctx->Release();
}

// ---------------------------------------------------------------------------------------

class TTestCancellable : public TQZImplements<TQZInterfacedObject, IQZCancellable> {
  QZ_CLASS(TTestCancellable, TQZInterfacedObject)

 public:
  void Cancel() override { ++fCancels; }
  int fCancels = 0;
};

TEST(CancellationCookie, ReleasingTheCookieCancelsTheOwnerOnce) {
  auto owner = Make<TTestCancellable>();
  Ref<IQZCancellationCookie> cookie = TQZCancellationCookie::New(owner.get());
  // The cookie hands out a pointer to one particular interface, so the check compares object
  // identity and not addresses.
  EXPECT_TRUE(SameInstance(cookie->get_Cancellable().get(), owner->GetUnknownEntry()));
  EXPECT_TRUE(SameInstance(cookie->get_Owner().get(), owner->GetUnknownEntry()));
  // This is a second reference to the same cookie, so dropping the first must not cancel yet.
  Ref<IQZCancellationCookie> copy = cookie;
  cookie = nullptr;
  EXPECT_EQ(owner->fCancels, 0);
  copy = nullptr;
  EXPECT_EQ(owner->fCancels, 1);

  Ref<IQZCancellationCookie> none = TQZCancellationCookie::New(nullptr);
  EXPECT_FALSE(none->get_Owner());
  none = nullptr;  // nothing to cancel
}

TEST(CancellationCookie, DisposedThenReleasedCancelsOnce) {
  auto owner = Make<TTestCancellable>();
  Ref<TQZCancellationCookie> cookie = Make<TQZCancellationCookie>(owner.get());
  // Disposing swaps the stored owner for nil before it calls Cancel. The getters then return nil,
  // and the final release finds no owner left to cancel.
  cookie->Dispose();
  EXPECT_EQ(owner->fCancels, 1);
  EXPECT_FALSE(cookie->get_Owner());
  EXPECT_FALSE(cookie->get_Cancellable());
  cookie = nullptr;
  EXPECT_EQ(owner->fCancels, 1);
  EXPECT_EQ(owner->RefCount(), 1);  // the cookie's reference went with the cancellation
}

// A logger whose every write fails.
class TFailingLogger : public TQZImplements<TQZCustomInterfacedObject, IQZLogger> {
  QZ_CLASS(TFailingLogger, TQZCustomInterfacedObject)

 public:
  TQZLogLevels get_LogLevels() override { return llAll; }
  void Log(TQZLogLevel, std::string_view) override { Fail(); }
  void LogFmt(TQZLogLevel, std::string_view, TQZLogArgs) override { Fail(); }
  void LogFmtEx(TQZLogLevel, std::string_view, TQZLogArgNames, TQZLogArgs) override { Fail(); }
  void LogException(TQZLogLevel, std::string_view, const std::exception*) override { Fail(); }
  void Flush() override {}

 private:
  // The writing methods all end here, so a report fails whichever of them it goes through.
  [[noreturn]] static void Fail() { throw std::runtime_error("logger failed"); }
};

// A guard whose value went early reports the failed pop through the log and never raises from
// its end, not even when the logger itself fails (the end runs in a destructor).
TEST(ContextValueGuard, EndOfAGuardWhoseValueWentIsLoggedAndNeverRaises) {
  OnFreshThread([] {
    // Created outside the logger's scope, so the records can be read after that scope has ended.
    auto memory = Make<TQZMemoryLogger>();
    {
      ScopedLogger scope(memory);
      {
        // The inner block ends the guard while the memory logger is still installed. The other way
        // round, its report would miss this logger.
        TQZContextValueGuard guard(kOtherKey, Value(1).get());
        GetCurrentExecutionContext()->Pop(kOtherKey);
      }
    }
    const std::vector<TQZLogRecord> records = memory->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Level, llError);
    EXPECT_EQ(records[0].Message,
              "No element with {11111111-2222-3333-4444-555555555555} key in the execution "
              "context");
    EXPECT_EQ(records[0].Extra, "EQZException");

    ScopedLogger failing(Make<TFailingLogger>());
    {
      // A destructor is noexcept by default, so an exception escaping from the guard's end would
      // terminate the process. Reaching the check after this block is the real result.
      TQZContextValueGuard guard(kOtherKey, Value(2).get());
      GetCurrentExecutionContext()->Pop(kOtherKey);
    }
    EXPECT_FALSE(ContextHasValue(kOtherKey));
  });
}

// ---------------------------------------------------------------------------------------

TEST(InterfaceToObject, FindsTheObjectAndChecksItsClass) {
  auto v = Make<TTestValue>(3);
  IUnknown* intf = static_cast<IQZTestValue*>(v.get());
  EXPECT_EQ(InterfaceToObject(nullptr), nullptr);
  // The interface pointer addresses a different part of the object, so the expected value is the
  // object converted to its TQZObject base.
  EXPECT_EQ(InterfaceToObject(intf), static_cast<TQZObject*>(v.get()));
  // An ancestor class passes, since the check asks for descent and not for the exact class.
  EXPECT_EQ(InterfaceToObject(intf, TQZInterfacedObject::StaticClass()),
            static_cast<TQZObject*>(v.get()));
  EXPECT_EQ(
      ErrorOf<Exception>([&] { InterfaceToObject(intf, TQZExecutionContext::StaticClass()); }),
      "The object is not a descendant of TQZExecutionContext class");
  // Plain InterfaceToObject answers nil with nil, as checked above. The NotNil form raises before
  // it looks for an object.
  EXPECT_EQ(ErrorOf<Exception>([] { InterfaceToObjectNotNil(nullptr); }), "Null object reference");
}

}  // namespace
}  // namespace qz
