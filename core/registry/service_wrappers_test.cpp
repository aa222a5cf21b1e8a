#include "core/registry/service_wrappers.h"

#include <gtest/gtest.h>

#include "core/errors/except_utils.h"
#include "core/events/brackets.h"
#include "core/registry/app_context.h"
#include "core/registry/class_factory.h"
#include "core/registry/scopes.h"
#include "core/registry/vendors.h"
#include "core/testing/error_of.h"
#include "core/threads/progress_tracker.h"

namespace qz {
namespace {

class TCaptioned : public TQZImplements<TQZInterfacedObject, IQZCaptionInfo, IQZDescriptionInfo> {
  QZ_CLASS(TCaptioned, TQZInterfacedObject)

 public:
  std::string get_Caption() override { return "Caption"; }
  std::string get_Description() override { return "Description"; }
};

TEST(ServiceWrappers, NilTargetsCallNothing) {
  EXPECT_EQ(GetCaption(nullptr), "");
  EXPECT_EQ(GetDescription(nullptr), "");
  EXPECT_TRUE(ProcessStep(nullptr));
  EXPECT_TRUE(ProcessStepOrCancel(nullptr));
  EXPECT_FALSE(ProcessStatusIn(nullptr, kAllStatuses));
  EXPECT_FALSE(CreateChildProcess(nullptr, "x"));
  EXPECT_FALSE(GetProcessOwner(nullptr));
  EXPECT_FALSE(GetProcessSession(nullptr));
  EXPECT_FALSE(StartTrackedProcess(nullptr, "x", nullptr));
  EXPECT_NO_THROW(ProcessBegin(nullptr, 1));
  EXPECT_NO_THROW(ProcessComplete(nullptr));
  EXPECT_NO_THROW(CompleteProcessTree(nullptr));
  TQZProgressRecord rec;
  EXPECT_TRUE(ProcessStepTo(rec, 10));
  Ref<IUnknown> v;
  EXPECT_FALSE(ContextTryGetValue(nullptr, v));
}

TEST(ServiceWrappers, CaptionsAndDescriptions) {
  auto c = Make<TCaptioned>();
  EXPECT_EQ(GetCaption(static_cast<IQZCaptionInfo*>(c.get())), "Caption");
  EXPECT_EQ(GetDescription(static_cast<IQZCaptionInfo*>(c.get())), "Description");
  auto plain = Make<TQZInterfacedObject>();
  EXPECT_EQ(GetDescription(plain.get()), "");
  try {
    GetCaption(plain.get());
    FAIL();
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(),
                 "Interface with {2A585780-04E5-438C-9C75-4FD2853AA1D0} identifier not "
                 "supported by the object");
  }
}

// A class vendor with a caption, and objects that name it (or none) as their vendor.
struct IQZTestWrappedVendor : IQZClassVendor {
  QZ_INTERFACE(IQZTestWrappedVendor, IQZClassVendor, "{3C0E5B1A-7D24-4F6B-9A81-2E5D7C9B0F13}",
               "QZ_Test")
};

class TWrappedVendor : public TQZImplements<TQZLabeledClassVendor, IQZTestWrappedVendor> {
  QZ_CLASS(TWrappedVendor, TQZLabeledClassVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return GetClassFactory(); }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZTestWrappedVendor>();
  }
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IUnknown>(); }
  Ref<IUnknown> DoCreateInstance(const TGUID&) override { return nullptr; }
  std::string GetCaption() override { return "Wrapped kind"; }
};

// A vendor that is no class vendor information.
class TBareVendor : public TQZImplements<TQZInterfacedObject, IQZClassVendor> {
  QZ_CLASS(TBareVendor, TQZInterfacedObject)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return nullptr; }
};

class TVendorObject : public TQZImplements<TQZInterfacedObject, IQZClassVendorObject> {
  QZ_CLASS(TVendorObject, TQZInterfacedObject)

 public:
  explicit TVendorObject(Ref<IQZClassVendor> vendor) : fVendor(std::move(vendor)) {}
  Ref<IQZClassVendor> get_Vendor() override { return fVendor; }

 private:
  Ref<IQZClassVendor> fVendor;
};

class TCaptionedVendorObject : public TQZImplements<TVendorObject, IQZCaptionInfo> {
  QZ_CLASS(TCaptionedVendorObject, TVendorObject)

 public:
  using TQZImplements::TQZImplements;
  std::string get_Caption() override { return "Own caption"; }
};

TEST(ServiceWrappers, TheClassVendorOfAnObject) {
  const std::string notSupported =
      "Interface with {4D4CB2BD-464C-48B7-94F8-1E9A80FF63D1} identifier not supported by the "
      "object";
  Ref<TWrappedVendor> vendor = Make<TWrappedVendor>();
  Ref<IQZClassVendor> classVendor(static_cast<IQZTestWrappedVendor*>(vendor.get()));
  auto object = Make<TVendorObject>(classVendor);
  auto orphan = Make<TVendorObject>(nullptr);
  auto bare = Make<TVendorObject>(Make<TBareVendor>().As<IQZClassVendor>());
  auto plain = Make<TQZInterfacedObject>();
  IUnknown* objectIntf = static_cast<IQZClassVendorObject*>(object.get());

  Ref<IQZClassVendor> found;
  EXPECT_TRUE(TryGetVendor(objectIntf, found));
  EXPECT_TRUE(SameInterfaceInstance(found.get(), classVendor.get()));
  EXPECT_TRUE(SameInterfaceInstance(GetVendor(objectIntf).get(), classVendor.get()));
  TGUID guid;
  EXPECT_TRUE(TryGetVendorGuid(objectIntf, guid));
  EXPECT_EQ(guid, IQZTestWrappedVendor::IID);
  EXPECT_EQ(GetVendorGuid(objectIntf), IQZTestWrappedVendor::IID);
  EXPECT_EQ(GetObjectCaption(objectIntf), "Wrapped kind");

  // Nil targets and objects without a vendor give empty results.
  for (IUnknown* empty :
       {static_cast<IUnknown*>(nullptr),
        static_cast<IUnknown*>(static_cast<IQZClassVendorObject*>(orphan.get()))}) {
    EXPECT_FALSE(TryGetVendor(empty, found));
    EXPECT_FALSE(found);
    EXPECT_FALSE(GetVendor(empty));
    guid = IQZTestWrappedVendor::IID;
    EXPECT_FALSE(TryGetVendorGuid(empty, guid));
    EXPECT_EQ(guid, TGUID{});
    EXPECT_EQ(GetVendorGuid(empty), TGUID{});
    EXPECT_EQ(GetObjectCaption(empty), "");
  }
  // An object without IQZClassVendorObject: the try forms answer false, the others raise.
  IUnknown* plainIntf = plain->GetUnknownEntry();
  EXPECT_FALSE(TryGetVendor(plainIntf, found));
  EXPECT_FALSE(TryGetVendorGuid(plainIntf, guid));
  EXPECT_EQ(testing::ErrorOf([&] { GetVendor(plainIntf); }), notSupported);
  EXPECT_EQ(testing::ErrorOf([&] { GetVendorGuid(plainIntf); }), notSupported);
  EXPECT_EQ(testing::ErrorOf([&] { GetObjectCaption(plainIntf); }),
            "Interface with {2A585780-04E5-438C-9C75-4FD2853AA1D0} identifier not supported by "
            "the object");
  // A vendor without class vendor information has no GUID to give.
  IUnknown* bareIntf = static_cast<IQZClassVendorObject*>(bare.get());
  EXPECT_FALSE(TryGetVendorGuid(bareIntf, guid));
  EXPECT_EQ(testing::ErrorOf([&] { GetVendorGuid(bareIntf); }),
            "Interface with {FEBE7F7A-82E7-4744-BE2D-7FD589A10C99} identifier not supported by "
            "the object");
  // The object's own caption comes first.
  auto captioned = Make<TCaptionedVendorObject>(classVendor);
  IUnknown* objs[] = {static_cast<IQZClassVendorObject*>(captioned.get()), objectIntf, nullptr};
  EXPECT_EQ(GetCaptions(objs), (std::vector<std::string>{"Own caption", "Wrapped kind", ""}));
}

TEST(ServiceWrappers, ProgressWrappers) {
  TQZProgressTrackerOptions o;
  o.ManualNotifier = true;
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(o);
  Ref<IQZProgressTrackerProcess> p;
  tracker->CreateProcess(p, "Root", nullptr);
  ProcessBegin(p.get(), 100);
  TQZProgressRecord rec{p, 0};
  EXPECT_TRUE(ProcessStepTo(rec, 40));
  EXPECT_TRUE(ProcessStepTo(rec, 30));  // never backwards
  EXPECT_EQ(rec.Position, 40);
  EXPECT_EQ(dynamic_cast<TQZProgressTrackerProcess*>(p.get())->Done(), 40);

  auto child = CreateChildProcess(p.get(), "Child");
  auto grandchild = CreateChildProcess(child.get(), "Grandchild");
  EXPECT_EQ(GetProcessOwner(grandchild.get()).get(), child.get());
  grandchild->StartProcess(1);
  CompleteProcessTree(p.get());
  EXPECT_TRUE(ProcessStatusIn(grandchild.get(), TQZProgressTrackerProcessStatuses{ptpsCompleted}));
  EXPECT_TRUE(ProcessStatusIn(p.get(), TQZProgressTrackerProcessStatuses{ptpsCompleted}));

  Ref<IQZProgressTrackerProcess> q;
  tracker->CreateProcess(q, "Cancelled", nullptr);
  ProcessBegin(q.get(), 10);
  dynamic_cast<IQZProgressTrackerProcessControl*>(q.get())->Cancel();
  EXPECT_FALSE(ProcessStepOrCancel(q.get()));
  EXPECT_EQ(q->GetStatus(), ptpsExplicitCanceled);
}

class TNotifySink : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TNotifySink, TQZInterfacedObject)

 public:
  void Invoke() override { ++Calls; }
  int Calls = 0;
};

// A cookie whose Unadvise fails.
class TFailingCookie : public TQZImplements<TQZInterfacedObject, IQZDelegateConnectionCookie> {
  QZ_CLASS(TFailingCookie, TQZInterfacedObject)

 public:
  Ref<IUnknown> get_Owner() override { return {}; }
  Ref<IQZConnectionSink> get_Sink() override { return {}; }
  Ref<IQZDelegate> get_Delegate() override { return {}; }
  void Unadvise() override { throw EQZException("unadvise failed"); }
};

TEST(ServiceWrappers, UnadviseThroughAContainersPointOrTheCookie) {
  Owned<TQZDelegateConnectionPointContainer> container =
      NewOwned<TQZDelegateConnectionPointContainer>();
  Owned<TQZNotifyDelegateConnectionPoint> point =
      NewOwned<TQZNotifyDelegateConnectionPoint>(nullptr, container.get());
  Ref<IQZConnectionPointContainer> ci = container->GetContainerInterface();
  auto sink = Make<TNotifySink>();
  auto cookie = point->Advise(static_cast<IQZNotifyDelegate*>(sink.get()));
  auto second = point->Advise(static_cast<IQZNotifyDelegate*>(sink.get()));
  point->Notify();
  EXPECT_EQ(sink->Calls, 2);

  Unadvise(ci.get(), IQZNotifyDelegate::IID, cookie);
  EXPECT_FALSE(cookie);
  // A source that is no container: the cookie alone ends the subscription.
  Unadvise(static_cast<IQZNotifyDelegate*>(sink.get()), IQZNotifyDelegate::IID, second);
  EXPECT_FALSE(second);
  point->Notify();
  EXPECT_EQ(sink->Calls, 2);
  Ref<IQZDelegateConnectionCookie> none;
  EXPECT_NO_THROW(Unadvise(nullptr, IQZNotifyDelegate::IID, none));

  // A failing Unadvise raises, or with safe is swallowed; the variable is cleared either way.
  Ref<IQZDelegateConnectionCookie> failing = Make<TFailingCookie>();
  EXPECT_THROW(Unadvise(static_cast<IQZConnectionPoint*>(nullptr), failing, false), EQZException);
  EXPECT_FALSE(failing);
  failing = Make<TFailingCookie>();
  EXPECT_NO_THROW(Unadvise(ci.get(), IQZNotifyDelegate::IID, failing, true));
  EXPECT_FALSE(failing);
  // The same for a plain connection cookie.
  Ref<IQZConnectionCookie> plain = Make<TFailingCookie>();
  EXPECT_THROW(Unadvise(static_cast<IQZConnectionPoint*>(nullptr), plain, false), EQZException);
  EXPECT_FALSE(plain);
  plain = Make<TFailingCookie>();
  EXPECT_NO_THROW(Unadvise(static_cast<IQZConnectionPoint*>(nullptr), plain, true));
  EXPECT_FALSE(plain);
  ci = nullptr;
}

TEST(ServiceWrappers, ContextTryGetValue) {
  Ref<IQZExecutionContext> ctx = TQZExecutionContext::New();
  auto c = Make<TCaptioned>();
  ctx->Push(IQZCaptionInfo::IID, static_cast<IQZCaptionInfo*>(c.get()));
  Ref<IQZCaptionInfo> caption;
  EXPECT_TRUE(ContextTryGetValue(ctx.get(), caption));
  EXPECT_EQ(caption->get_Caption(), "Caption");
  Ref<IQZDescriptionInfo> missing;
  EXPECT_FALSE(ContextTryGetValue(ctx.get(), missing));
  ctx->Pop(IQZCaptionInfo::IID);
}

// A scope owner answering its scope.
class TScopeOwner : public TQZImplements<TQZInterfacedObject, IQZInterfacesScopeContainer> {
  QZ_CLASS(TScopeOwner, TQZInterfacedObject)

 public:
  explicit TScopeOwner(TQZInterfacesScope* scope) : fScope(scope) {}
  Ref<IQZInterfacesScope> get_Scope() override {
    return Ref<IQZInterfacesScope>(static_cast<IQZInterfacesScopeEx*>(fScope));
  }

 private:
  TQZInterfacesScope* fScope;
};

TEST(ServiceWrappers, GetProcessingStateFollowsTheProcessingContext) {
  EXPECT_EQ(GetProcessingState(nullptr), pmExecute);
  auto plain = Make<TCaptioned>();
  EXPECT_EQ(GetProcessingState(static_cast<IQZCaptionInfo*>(plain.get())), pmExecute);

  Owned<TQZInterfacesScope> scope(TQZInterfacesScope::Create(nullptr));
  auto owner = Make<TScopeOwner>(scope.get());
  IUnknown* asLocator = static_cast<IQZTypedObjectsLocator*>(scope.get());
  IUnknown* asContainer = static_cast<IQZInterfacesScopeContainer*>(owner.get());
  // No processing context in the scope.
  EXPECT_EQ(GetProcessingState(asLocator), pmExecute);
  EXPECT_EQ(GetProcessingState(asContainer), pmExecute);

  auto context = Make<TQZInterfacedProcessingContext>();
  scope->Add(static_cast<IQZProcessingContext*>(context.get()));
  struct TCase {
    TQZProcessingState State;
    TQZProcessingMode Mode;
  };
  for (const TCase& c :
       {TCase{psNone, pmExecute}, TCase{psExecute, pmExecute}, TCase{psTeach, pmTeach}}) {
    context->set_ProcessingState(c.State);
    EXPECT_EQ(GetProcessingState(asLocator), c.Mode) << int(c.State);
    EXPECT_EQ(GetProcessingState(asContainer), c.Mode) << int(c.State);
  }
  scope->Clear();
}

// What a scope's process container holds.
class TProcessHolder
    : public TQZImplements<TQZInterfacedObject, IQZProgressTrackerProcessContainer> {
  QZ_CLASS(TProcessHolder, TQZInterfacedObject)

 public:
  Ref<IQZProgressTrackerProcess> get_ProgressTrackerProcess() override { return Process; }
  Ref<IQZProgressTrackerProcess> Process;
};

// The process of the container a locator finds: nil for no locator, no container, a container
// without a process.
TEST(ServiceWrappers, GetProcessContainerAnswersTheProcessOfTheLocatorsContainer) {
  EXPECT_FALSE(GetProcessContainer(nullptr));
  auto plain = Make<TCaptioned>();
  EXPECT_FALSE(GetProcessContainer(static_cast<IQZCaptionInfo*>(plain.get())));
  Owned<TQZInterfacesScope> scope(TQZInterfacesScope::Create(nullptr));
  IUnknown* locator = scope->AsScope();
  EXPECT_FALSE(GetProcessContainer(locator));
  auto holder = Make<TProcessHolder>();
  scope->Add(static_cast<IQZProgressTrackerProcessContainer*>(holder.get()));
  EXPECT_FALSE(GetProcessContainer(locator));
  auto tracker = NewOwned<TQZProgressTracker>(20);
  tracker->CreateProcess(holder->Process, "P", nullptr);
  EXPECT_EQ(GetProcessContainer(locator), holder->Process);
  holder->Process = nullptr;
  scope->Clear();
}

// A lockable object that counts its locks; Unlock takes its own cookies only.
class TLockable : public TQZImplements<TQZInterfacedObject, IQZLockable> {
  QZ_CLASS(TLockable, TQZInterfacedObject)

 public:
  Ref<IQZLockCookie> Lock() override {
    ++Locks;
    return Ref<IQZLockCookie>(Make<TQZLockCookieHelper>(Ref<IQZLockable>(this)).get());
  }
  void Unlock(Ref<IQZLockCookie>& cookie) override {
    auto* helper = dynamic_cast<TQZLockCookieHelper*>(cookie.get());
    ASSERT_TRUE(helper);
    ASSERT_EQ(helper->get_LockOwner().get(), static_cast<IQZLockable*>(this));
    helper->Disconnect();
    cookie = nullptr;
    ++Unlocks;
  }
  int Locks = 0;
  int Unlocks = 0;
};

TEST(ServiceWrappers, LockAndItsTryFormThenEndCookie) {
  Ref<TLockable> lockable = Make<TLockable>();
  IUnknown* target = static_cast<IQZLockable*>(lockable.get());
  auto captioned = Make<TCaptioned>();
  IUnknown* other = static_cast<IQZCaptionInfo*>(captioned.get());
  const std::string unsupported =
      "Interface with {7D106465-E51D-4422-8876-A9B7D6BF7816} identifier not supported by the "
      "object";
  const struct {
    const char* label;
    IUnknown* obj;
    bool tryForm;
    std::string error;
    bool locked;
  } cases[] = {
      {"lockable", target, false, testing::kNoError, true},
      {"lockable, try", target, true, testing::kNoError, true},
      {"unsupported", other, false, unsupported, false},
      {"unsupported, try", other, true, testing::kNoError, false},
      {"nil", nullptr, false, "Null object reference", false},
      {"nil, try", nullptr, true, testing::kNoError, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int locks = lockable->Locks;
    const int unlocks = lockable->Unlocks;
    Ref<IQZLockCookie> cookie;
    bool answer = !c.locked;
    EXPECT_EQ(testing::ErrorOf(
                  [&] { answer = c.tryForm ? TryLock(c.obj, cookie) : Lock(c.obj, cookie); }),
              c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(answer, c.locked);
    EXPECT_EQ(bool(cookie), c.locked);
    EXPECT_EQ(lockable->Locks, locks + (c.locked ? 1 : 0));
    if (cookie) {
      EXPECT_EQ(cookie->get_Owner().get(), target);
      EXPECT_EQ(cookie->get_LockOwner().get(), static_cast<IQZLockable*>(lockable.get()));
    }
    // The owner ends its cookie; a nil cookie, or one without owner, calls nothing.
    EndCookie(cookie);
    EXPECT_FALSE(cookie);
    EXPECT_EQ(lockable->Unlocks, unlocks + (c.locked ? 1 : 0));
  }
  Ref<IQZLockCookie> orphan(Make<TQZLockCookieHelper>(nullptr).get());
  EndCookie(orphan);
  EXPECT_TRUE(orphan);
  EXPECT_FALSE(orphan->get_Owner());
}

TEST(ServiceWrappers, SetCookieRefBindsTheRecordAtPositionZero) {
  Owned<TQZProgressTracker> tracker = NewOwned<TQZProgressTracker>(20);
  Ref<IQZProgressTrackerProcess> p;
  tracker->CreateProcess(p, "P", nullptr);
  p->StartProcess(10);
  TQZProgressRecord record;
  record.Position = 7;
  SetCookieRef(record, p.get());
  EXPECT_EQ(record.Process, p);
  EXPECT_EQ(record.Position, 0);
  EXPECT_TRUE(ProcessStepTo(record, 4));
  EXPECT_EQ(record.Position, 4);
  p->Complete(kNoStatuses);
  record = {};
  p = nullptr;
}

}  // namespace
}  // namespace qz
