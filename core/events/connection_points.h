// Events: delegate (sink) interfaces, connection points that call their subscribers, the
// cookies that stand for one subscription, and the containers that list an object's points.
//
// A listener subscribes a sink with Advise and keeps the returned cookie; the subscription
// lasts as long as the cookie: Unadvise, or the cookie's last Release, ends it and releases
// the sink (exactly once). The owner of a point calls Notify; every subscribed sink is called
// in subscription order, with no lock of the point held, so a sink may subscribe, unsubscribe
// itself or others, or notify again. A sink unsubscribed during a notification is not called
// afterwards; a subscription appended during a notification is reached by it.
//
// Points are owner-held contained objects: the owner creates one with New<T>(controller,
// container) and ends it with Free(); from then on cookies answer nil and Unadvise does
// nothing. Locks are only ever nested in one order (a point's list, then one subscription),
// Unadvise takes them one after the other, and no lock is held while a sink runs, so
// destroying a point while another thread unsubscribes (or notifies) cannot deadlock.
//
// Unadvise stops new calls of its sink at once: no notification that reaches the subscription
// afterwards calls the sink. Called from outside any sink call, it also waits for calls of its
// sink that are running on other threads, so once it has returned the sink is neither running
// nor started again. Called from inside a sink call (of any point) it does not wait: a sink may
// unsubscribe itself, and two sinks that, at the same moment on two threads, each unsubscribe
// the other one from inside their calls do not wait for each other. Then a call that another
// thread has already taken up may still be running, or only about to enter the sink, when
// Unadvise returns. That call holds its own reference to the sink, so the sink object stays
// alive; but what the sink uses (the object behind a method sink, say) must not be freed yet.
// To wait for such calls, call Unadvise again, or release the cookie, from outside any sink
// call. Destroying the point (or UnadviseAll) does not wait. Single-subscriber points hand their
// sink out (FirstSink); calls made through it are the caller's and are never waited for.
//
// A sink may free the point that calls it; the notification then ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "core/base/object.h"
#include "core/containers/enumerators.h"
#include "core/core_intf.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Cookies

namespace detail {
struct TConnectionCore;
struct TConnectionRecord;
}  // namespace detail

// One subscription as the subscriber holds it. Interface-counted; the last Release (or a
// dispose request) ends the subscription when Unadvise has not.
class TQZCustomConnectionCookie : public TQZCustomInterfacedObject {
  QZ_CLASS(TQZCustomConnectionCookie, TQZCustomInterfacedObject)

 public:
  explicit TQZCustomConnectionCookie(std::shared_ptr<detail::TConnectionRecord> record) noexcept;
  ~TQZCustomConnectionCookie() override;

  // The point (its IUnknown), nil once disconnected or when the point is disposed.
  Ref<IUnknown> GetOwner();
  // The subscribed sink, nil once disconnected.
  Ref<IQZConnectionSink> GetSink();
  // Ends the subscription; the sink is released after every lock is left. Idempotent.
  void DoUnadvise() noexcept;
  bool IsConnected() const noexcept;

 protected:
  void DoDispose() override;

 private:
  std::shared_ptr<detail::TConnectionRecord> fRecord;
};

class TQZConnectionCookie : public TQZImplements<TQZCustomConnectionCookie, IQZConnectionCookie> {
  QZ_CLASS(TQZConnectionCookie, TQZCustomConnectionCookie)

 public:
  using TQZImplements::TQZImplements;
  Ref<IUnknown> get_Owner() override { return GetOwner(); }
  Ref<IQZConnectionSink> get_Sink() override { return GetSink(); }
  void Unadvise() override { DoUnadvise(); }
};

class TQZDelegateConnectionCookie
    : public TQZImplements<TQZCustomConnectionCookie, IQZDelegateConnectionCookie> {
  QZ_CLASS(TQZDelegateConnectionCookie, TQZCustomConnectionCookie)

 public:
  using TQZImplements::TQZImplements;
  Ref<IUnknown> get_Owner() override { return GetOwner(); }
  Ref<IQZConnectionSink> get_Sink() override { return GetSink(); }
  void Unadvise() override { DoUnadvise(); }
  Ref<IQZDelegate> get_Delegate() override;
};

// The cookies of single-subscriber points behave exactly like the others.
using TQZSingleConnectionCookie = TQZConnectionCookie;
using TQZSingleDelegateConnectionCookie = TQZDelegateConnectionCookie;

// ---------------------------------------------------------------------------------------
// Connection points

class TQZCustomConnectionPointContainer;

class TQZBaseConnectionPoint : public TQZCustomContainedObject {
  QZ_CLASS(TQZBaseConnectionPoint, TQZCustomContainedObject)

 public:
  // With a container, the point joins the container's list (and leaves it when disposed).
  explicit TQZBaseConnectionPoint(IUnknown* controller = nullptr,
                                  TQZCustomConnectionPointContainer* container = nullptr);
  ~TQZBaseConnectionPoint() override;

  // GUID of the sink interface the point calls.
  virtual const TGUID& ConnectionInterfaceGuid() const noexcept = 0;
  // The container's interface; nil without a container.
  Ref<IQZConnectionPointContainer> GetContainer() const;
  TQZCustomConnectionPointContainer* ContainerObject() const noexcept;
  // Live subscriptions (disconnected ones excluded).
  int32_t SubscriptionCount() const;
  // Ends every subscription at once (the sinks are released).
  void UnadviseAll();

 protected:
  // Queries the sink for the point's interface; nil stays nil. Subclasses answer with
  // QuerySinkAs<ISink>.
  virtual Ref<IQZConnectionSink> QuerySink(IUnknown* sink);
  template <Interface ISink>
  static Ref<IQZConnectionSink> QuerySinkAs(IUnknown* sink) {
    if (!sink) return {};
    return Ref<IQZConnectionSink>(QueryInterfaceOrRaise<ISink>(sink));
  }
  // The most subscriptions at once (0 = unlimited).
  virtual int32_t MaxSubscriptions() const noexcept { return 0; }
  // The cookie object of a new subscription (TQZConnectionCookie by default).
  virtual Ref<TQZCustomConnectionCookie> CreateCookie(
      std::shared_ptr<detail::TConnectionRecord> record);
  // Subscribes the sink (already of the point's interface); nil when the point is disposed.
  // Raises "Connection point supports only one connection" beyond MaxSubscriptions() == 1.
  Ref<TQZCustomConnectionCookie> AddSubscription(Ref<IQZConnectionSink> sink);
  // Queries (unless typed) and subscribes.
  Ref<TQZCustomConnectionCookie> DoAdvise(IUnknown* sink);
  Ref<TQZCustomConnectionCookie> DoAdviseTyped(IQZConnectionSink* sink);

  // Calls fn for every live sink in subscription order, no lock held during the call.
  using TSinkProc = void (*)(void* context, IQZConnectionSink* sink);
  void NotifyEach(TSinkProc fn, void* context);
  template <class F>
  void ForEachSink(F&& f) {
    NotifyEach([](void* ctx, IQZConnectionSink* sink) { (*static_cast<F*>(ctx))(sink); },
               const_cast<void*>(static_cast<const void*>(&f)));
  }
  // The first live sink (single points), nil when none.
  Ref<IQZConnectionSink> FirstSink() const;

  void DoDispose() override;

 private:
  friend class TQZCustomConnectionPointContainer;
  std::shared_ptr<detail::TConnectionCore> fCore;
  TQZCustomConnectionPointContainer* fContainer = nullptr;  // guarded by the membership lock
};

// Multi-subscriber points.
class TQZCustomConnectionPoint : public TQZBaseConnectionPoint {
  QZ_CLASS(TQZCustomConnectionPoint, TQZBaseConnectionPoint)

 public:
  using TQZBaseConnectionPoint::TQZBaseConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override { return IQZConnectionSink::IID; }
};

class TQZCustomDelegateConnectionPoint : public TQZCustomConnectionPoint {
  QZ_CLASS(TQZCustomDelegateConnectionPoint, TQZCustomConnectionPoint)

 public:
  using TQZCustomConnectionPoint::TQZCustomConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override { return IQZDelegate::IID; }

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZDelegate>(sink);
  }
  Ref<TQZCustomConnectionCookie> CreateCookie(
      std::shared_ptr<detail::TConnectionRecord> record) override;
};

// The common answers of every concrete delegate point: IQZConnectionPoint and
// IQZDelegateConnectionPoint on top of Base, through the single interface slot IPoint.
template <class Base, class IPoint>
class TQZDelegatePointImpl : public TQZImplements<Base, IPoint> {
 public:
  using TQZImplements<Base, IPoint>::TQZImplements;
  using IPoint::Advise;

  Ref<IQZConnectionPointContainer> get_ConnectionPointContainer() override {
    return this->GetContainer();
  }
  Ref<IQZDelegateConnectionPointContainer> get_DelegateConnectionPointContainer() override {
    return this->GetContainer().template As<IQZDelegateConnectionPointContainer>();
  }
  TGUID get_ConnectionInterfaceGuid() override { return this->ConnectionInterfaceGuid(); }
  Ref<IQZConnectionCookie> Advise(IQZConnectionSink* sink) override {
    return AsCookie<IQZConnectionCookie>(this->DoAdvise(sink));
  }
  Ref<IQZDelegateConnectionCookie> Advise(IQZDelegate* sink) override {
    return AsCookie<IQZDelegateConnectionCookie>(this->DoAdvise(sink));
  }

 protected:
  template <class ICookie>
  static Ref<ICookie> AsCookie(const Ref<TQZCustomConnectionCookie>& cookie) {
    return cookie ? GetInterfaceOrRaise<ICookie>(cookie.get()) : Ref<ICookie>();
  }
  template <class ISink>
  Ref<IQZDelegateConnectionCookie> AdviseTyped(ISink* sink) {
    return AsCookie<IQZDelegateConnectionCookie>(this->DoAdviseTyped(sink));
  }
};

class TQZCustomNotifyDelegateConnectionPoint : public TQZCustomDelegateConnectionPoint {
  QZ_CLASS(TQZCustomNotifyDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZCustomDelegateConnectionPoint::TQZCustomDelegateConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override { return IQZNotifyDelegate::IID; }
  // Calls Invoke of every subscriber; an exception of a sink ends the notification.
  void Notify();

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZNotifyDelegate>(sink);
  }
};

class TQZNotifyDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomNotifyDelegateConnectionPoint,
                                  IQZNotifyDelegateConnectionPoint> {
  QZ_CLASS(TQZNotifyDelegateConnectionPoint, TQZCustomNotifyDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  Ref<IQZDelegateConnectionCookie> Advise(IQZNotifyDelegate* sink) override {
    return AdviseTyped(sink);
  }
};

// Dispose-notify point: its own interface extends the notify point's (one interface slot).
class TQZDisposeNotifyDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomNotifyDelegateConnectionPoint,
                                  IQZDisposeNotifyDelegateConnectionPoint> {
  QZ_CLASS(TQZDisposeNotifyDelegateConnectionPoint, TQZCustomNotifyDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  const TGUID& ConnectionInterfaceGuid() const noexcept override {
    return IQZDisposeNotifyDelegate::IID;
  }
  Ref<IQZDelegateConnectionCookie> Advise(IQZNotifyDelegate* sink) override {
    return AsCookie<IQZDelegateConnectionCookie>(DoAdvise(sink));
  }
  Ref<IQZDelegateConnectionCookie> Advise(IQZDisposeNotifyDelegate* sink) override {
    return AdviseTyped(sink);
  }

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZDisposeNotifyDelegate>(sink);
  }
};

class TQZCustomNotifyExDelegateConnectionPoint : public TQZCustomDelegateConnectionPoint {
  QZ_CLASS(TQZCustomNotifyExDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZCustomDelegateConnectionPoint::TQZCustomDelegateConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override {
    return IQZNotifyExDelegate::IID;
  }
  void Notify(IUnknown* sender);

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZNotifyExDelegate>(sink);
  }
};

class TQZNotifyExDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomNotifyExDelegateConnectionPoint,
                                  IQZNotifyExDelegateConnectionPoint> {
  QZ_CLASS(TQZNotifyExDelegateConnectionPoint, TQZCustomNotifyExDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  Ref<IQZDelegateConnectionCookie> Advise(IQZNotifyExDelegate* sink) override {
    return AdviseTyped(sink);
  }
};

class TQZDisposeNotifyExDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomNotifyExDelegateConnectionPoint,
                                  IQZDisposeNotifyExDelegateConnectionPoint> {
  QZ_CLASS(TQZDisposeNotifyExDelegateConnectionPoint, TQZCustomNotifyExDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  const TGUID& ConnectionInterfaceGuid() const noexcept override {
    return IQZDisposeNotifyExDelegate::IID;
  }
  Ref<IQZDelegateConnectionCookie> Advise(IQZNotifyExDelegate* sink) override {
    return AsCookie<IQZDelegateConnectionCookie>(DoAdvise(sink));
  }
  Ref<IQZDelegateConnectionCookie> Advise(IQZDisposeNotifyExDelegate* sink) override {
    return AdviseTyped(sink);
  }

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZDisposeNotifyExDelegate>(sink);
  }
};

class TQZCustomBooleanDelegateConnectionPoint : public TQZCustomDelegateConnectionPoint {
  QZ_CLASS(TQZCustomBooleanDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZCustomDelegateConnectionPoint::TQZCustomDelegateConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override { return IQZBooleanDelegate::IID; }
  void Notify(bool value);

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZBooleanDelegate>(sink);
  }
};

class TQZBooleanDelegateConnectionPoint
    : public TQZDelegatePointImpl<TQZCustomBooleanDelegateConnectionPoint,
                                  IQZBooleanDelegateConnectionPoint> {
  QZ_CLASS(TQZBooleanDelegateConnectionPoint, TQZCustomBooleanDelegateConnectionPoint)

 public:
  using TQZDelegatePointImpl::Advise;
  using TQZDelegatePointImpl::TQZDelegatePointImpl;
  Ref<IQZDelegateConnectionCookie> Advise(IQZBooleanDelegate* sink) override {
    return AdviseTyped(sink);
  }
};

// Single-subscriber points: a second Advise while the first cookie is connected raises
// "Connection point supports only one connection". Subclasses (with their own point
// interfaces) reach the sink through FirstSink().
class TQZCustomSingleConnectionPoint : public TQZBaseConnectionPoint {
  QZ_CLASS(TQZCustomSingleConnectionPoint, TQZBaseConnectionPoint)

 public:
  using TQZBaseConnectionPoint::TQZBaseConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override { return IQZConnectionSink::IID; }
  // "Connection point has no connection".
  [[noreturn]] void RaiseNoConnection() const;

 protected:
  int32_t MaxSubscriptions() const noexcept override { return 1; }
};

class TQZCustomSingleDelegateConnectionPoint : public TQZCustomSingleConnectionPoint {
  QZ_CLASS(TQZCustomSingleDelegateConnectionPoint, TQZCustomSingleConnectionPoint)

 public:
  using TQZCustomSingleConnectionPoint::TQZCustomSingleConnectionPoint;
  const TGUID& ConnectionInterfaceGuid() const noexcept override { return IQZDelegate::IID; }

 protected:
  Ref<IQZConnectionSink> QuerySink(IUnknown* sink) override {
    return QuerySinkAs<IQZDelegate>(sink);
  }
  Ref<TQZCustomConnectionCookie> CreateCookie(
      std::shared_ptr<detail::TConnectionRecord> record) override;
};

// ---------------------------------------------------------------------------------------
// Containers: list the points of one object (not owning them), in the order they joined.

class TQZCustomConnectionPointContainer : public TQZCustomContainedObject {
  QZ_CLASS(TQZCustomConnectionPointContainer, TQZCustomContainedObject)

 public:
  explicit TQZCustomConnectionPointContainer(IUnknown* controller = nullptr) noexcept
      : TQZCustomContainedObject(controller) {}
  ~TQZCustomConnectionPointContainer() override;

  // The first listed point whose sink interface is guid, nil when none (uncounted).
  virtual TQZBaseConnectionPoint* FindPoint(const TGUID& guid);
  // The container's own IQZConnectionPointContainer, nil for the custom classes.
  virtual Ref<IQZConnectionPointContainer> GetContainerInterface() { return {}; }
  int32_t PointCount() const;
  // The point at index as its own interface; nil outside the list.
  Ref<IUnknown> PointAt(int32_t index) const;

  // Membership (called by the points).
  void AddPoint(TQZBaseConnectionPoint* point);
  bool RemovePoint(TQZBaseConnectionPoint* point);

 protected:
  void DoDispose() override;  // the listed points live on without a container
  // The interface iid of point while it is listed here and live (counted), else nil.
  void* LivePointInterface(TQZBaseConnectionPoint* point, const TGUID& iid);

 private:
  friend class TQZBaseConnectionPoint;
  std::vector<TQZBaseConnectionPoint*> fPoints;  // guarded by the membership lock
};

class TQZCustomDelegateConnectionPointContainer : public TQZCustomConnectionPointContainer {
  QZ_CLASS(TQZCustomDelegateConnectionPointContainer, TQZCustomConnectionPointContainer)

 public:
  using TQZCustomConnectionPointContainer::TQZCustomConnectionPointContainer;
};

class TQZInterfacedDelegateConnectionPointContainer
    : public TQZImplements<TQZCustomDelegateConnectionPointContainer, IQZEnumerable,
                           IQZDelegateConnectionPointContainer> {
  QZ_CLASS(TQZInterfacedDelegateConnectionPointContainer, TQZCustomDelegateConnectionPointContainer)

 public:
  using TQZImplements::TQZImplements;
  bool FindConnectionPoint(const TGUID& guid, Ref<IQZConnectionPoint>& point) override;
  bool FindConnectionPoint(const TGUID& guid, Ref<IQZDelegateConnectionPoint>& point) override;
  Ref<IQZEnumerator> GetEnumerator() override;
  Ref<IQZConnectionPointContainer> GetContainerInterface() override;
};

class TQZDelegateConnectionPointContainer : public TQZInterfacedDelegateConnectionPointContainer {
  QZ_CLASS(TQZDelegateConnectionPointContainer, TQZInterfacedDelegateConnectionPointContainer)

 public:
  using TQZInterfacedDelegateConnectionPointContainer::
      TQZInterfacedDelegateConnectionPointContainer;
};

// Also offers an IQZDisposeNotifyDelegate point (created on first request) that is notified
// once, right before the container is disposed. After that the point is no longer found.
// No lock is held while the dispose subscribers run: one of them may fire the notification
// again (nothing happens) or free the container (the rest of the subscribers are skipped).
// Freeing the container on one thread while another thread fires it is the owner's error.
class TQZDisposeNotifyDelegateConnectionPointContainer
    : public TQZDelegateConnectionPointContainer {
  QZ_CLASS(TQZDisposeNotifyDelegateConnectionPointContainer, TQZDelegateConnectionPointContainer)

 public:
  using TQZDelegateConnectionPointContainer::TQZDelegateConnectionPointContainer;
  TQZBaseConnectionPoint* FindPoint(const TGUID& guid) override;
  bool Fired() const noexcept { return fFired.load(std::memory_order_acquire); }
  // Fires the dispose notification (once); also run by Free()/Dispose().
  void FireDisposeNotification();

 protected:
  void BeforeDispose() noexcept override;
  void DoDispose() override;

 private:
  std::mutex fLock;
  std::atomic<bool> fFired{false};
  TQZDisposeNotifyDelegateConnectionPoint* fDisposePoint = nullptr;  // owned
};

// Enumerates the live list of a container.
class TQZConnectionPointsEnumerator : public TQZImplements<TQZInterfacedObject, IQZEnumerator> {
  QZ_CLASS(TQZConnectionPointsEnumerator, TQZInterfacedObject)

 public:
  TQZConnectionPointsEnumerator(TQZCustomConnectionPointContainer* container,
                                Ref<IUnknown> containerRef) noexcept
      : fContainer(container), fContainerRef(std::move(containerRef)) {}
  Ref<IUnknown> get_Current() override;
  bool MoveNext() override;
  void Reset() override { fIndex = -1; }

 private:
  TQZCustomConnectionPointContainer* fContainer;
  Ref<IUnknown> fContainerRef;  // keeps the container alive
  int32_t fIndex = -1;
};

}  // namespace qz
