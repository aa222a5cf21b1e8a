#include "core/events/connection_points.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "core/errors/except_utils.h"
#include "core/log/log.h"

namespace qz {

namespace detail {

// One subscription. The point lists it; the cookie holds it. Its own lock guards the sink
// and the link to the point; it is never held together with the point's lock.
struct TConnectionRecord {
  std::mutex Lock;
  // Held shared while the sink is being called, taken exclusively by an Unadvise from outside
  // every sink call: once that has returned, no call of the sink is running or can start.
  std::shared_mutex CallGate;
  Ref<IQZConnectionSink> Sink;
  std::weak_ptr<TConnectionCore> Core;
  bool Connected = false;
  uint64_t Seq = 0;  // set once when listed, then read-only
};

// The subscription list of one point. Shared with the records (weakly), so that a cookie can
// reach the list while the point is being disposed without touching the point itself.
struct TConnectionCore {
  std::shared_mutex Lock;
  TQZBaseConnectionPoint* Point = nullptr;  // nil once closed
  bool Closed = false;
  uint64_t NextSeq = 1;
  std::vector<std::shared_ptr<TConnectionRecord>> Records;  // ascending Seq

  // Index of the first record whose Seq is above seq.
  size_t UpperBound(uint64_t seq) const {
    auto it = std::upper_bound(Records.begin(), Records.end(), seq,
                               [](uint64_t s, const auto& r) { return s < r->Seq; });
    return static_cast<size_t>(it - Records.begin());
  }
  void Erase(const TConnectionRecord* rec) {
    auto it = std::lower_bound(Records.begin(), Records.end(), rec->Seq,
                               [](const auto& r, uint64_t s) { return r->Seq < s; });
    if (it != Records.end() && it->get() == rec) Records.erase(it);
  }
};

}  // namespace detail

namespace {

using detail::TConnectionCore;
using detail::TConnectionRecord;

// Guards the links between points and containers (both directions).
std::mutex gMembershipLock;

// The subscriptions whose sinks the calling thread is running now (innermost last).
thread_local std::vector<const TConnectionRecord*> tInvoking;

bool IsInvokingOnThisThread(const TConnectionRecord* rec) noexcept {
  return std::find(tInvoking.begin(), tInvoking.end(), rec) != tInvoking.end();
}

struct TInvokingScope {
  explicit TInvokingScope(const TConnectionRecord* rec) { tInvoking.push_back(rec); }
  ~TInvokingScope() { tInvoking.pop_back(); }
  TInvokingScope(const TInvokingScope&) = delete;
  TInvokingScope& operator=(const TInvokingScope&) = delete;
};

// Marks the record disconnected; returns its sink (to be released by the caller outside every
// lock) and its list (nil when the point is gone or it was already disconnected).
Ref<IQZConnectionSink> DisconnectRecord(TConnectionRecord& rec,
                                        std::shared_ptr<TConnectionCore>* core) {
  std::lock_guard guard(rec.Lock);
  if (!rec.Connected) return {};
  rec.Connected = false;
  if (core) *core = rec.Core.lock();
  rec.Core.reset();
  return std::move(rec.Sink);
}

// Disconnects records taken out of a list; their sinks are released with no lock held.
void DisconnectAll(std::vector<std::shared_ptr<TConnectionRecord>>& records) {
  std::vector<Ref<IQZConnectionSink>> sinks;
  sinks.reserve(records.size());
  for (auto& rec : records) sinks.push_back(DisconnectRecord(*rec, nullptr));
  records.clear();
  sinks.clear();
}

// A counted IUnknown of obj, whose reference the caller has already taken; nil (and the
// reference dropped) when obj has no interface entry. Call outside every lock.
Ref<IUnknown> AdoptObjectRef(TQZObject* obj) {
  if (!obj) return {};
  if (IUnknown* unk = obj->GetUnknownEntry()) return Ref<IUnknown>::Adopt(unk);
  obj->Release();
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Cookies

TQZCustomConnectionCookie::TQZCustomConnectionCookie(
    std::shared_ptr<detail::TConnectionRecord> record) noexcept
    : fRecord(std::move(record)) {}

TQZCustomConnectionCookie::~TQZCustomConnectionCookie() { DoUnadvise(); }

void TQZCustomConnectionCookie::DoDispose() {
  DoUnadvise();
  TQZCustomInterfacedObject::DoDispose();
}

bool TQZCustomConnectionCookie::IsConnected() const noexcept {
  if (!fRecord) return false;
  std::lock_guard guard(fRecord->Lock);
  return fRecord->Connected;
}

void TQZCustomConnectionCookie::DoUnadvise() noexcept {
  if (!fRecord) return;
  std::shared_ptr<TConnectionCore> core;
  Ref<IQZConnectionSink> sink = DisconnectRecord(*fRecord, &core);
  if (core) {
    std::unique_lock guard(core->Lock);
    core->Erase(fRecord.get());
  }
  // Waits for calls of the sink running on other threads, but only from outside every sink
  // call: inside one, this thread may hold the gate of another subscription whose sink is
  // waiting for this very one (two sinks unsubscribing each other on two threads), and a
  // call of this sink on this thread (unsubscribing itself) must not wait for itself.
  if (tInvoking.empty()) std::unique_lock gate(fRecord->CallGate);
  // The sink goes last, with no lock held: its release may run arbitrary code.
  sink.reset();
}

Ref<IUnknown> TQZCustomConnectionCookie::GetOwner() {
  if (!fRecord) return {};
  std::shared_ptr<TConnectionCore> core;
  {
    std::lock_guard guard(fRecord->Lock);
    if (!fRecord->Connected) return {};
    core = fRecord->Core.lock();
  }
  if (!core) return {};
  TQZObject* point = nullptr;
  {
    std::shared_lock guard(core->Lock);
    // The point clears this link under the exclusive lock before its memory can go.
    if (core->Point && core->Point->TryAddRefLive() >= 0) point = core->Point;
  }
  return AdoptObjectRef(point);
}

Ref<IQZConnectionSink> TQZCustomConnectionCookie::GetSink() {
  if (!fRecord) return {};
  std::lock_guard guard(fRecord->Lock);
  return fRecord->Connected ? fRecord->Sink : Ref<IQZConnectionSink>();
}

Ref<IQZDelegate> TQZDelegateConnectionCookie::get_Delegate() {
  Ref<IQZConnectionSink> sink = GetSink();
  return Ref<IQZDelegate>(dynamic_cast<IQZDelegate*>(sink.get()));
}

// ---------------------------------------------------------------------------------------
// Points

TQZBaseConnectionPoint::TQZBaseConnectionPoint(IUnknown* controller,
                                               TQZCustomConnectionPointContainer* container)
    : TQZCustomContainedObject(controller), fCore(std::make_shared<TConnectionCore>()) {
  fCore->Point = this;
  if (container) container->AddPoint(this);
}

TQZBaseConnectionPoint::~TQZBaseConnectionPoint() = default;

void TQZBaseConnectionPoint::DoDispose() {
  // Closing and taking the list out is one step, so no Advise can slip in between.
  std::vector<std::shared_ptr<TConnectionRecord>> records;
  {
    std::unique_lock guard(fCore->Lock);
    fCore->Closed = true;
    fCore->Point = nullptr;
    records.swap(fCore->Records);
  }
  DisconnectAll(records);
  {
    // Leaves the container under the membership lock: the container cannot go meanwhile.
    std::lock_guard guard(gMembershipLock);
    if (fContainer) {
      auto& points = fContainer->fPoints;
      points.erase(std::remove(points.begin(), points.end(), this), points.end());
      fContainer = nullptr;
    }
  }
  TQZCustomContainedObject::DoDispose();
}

void TQZBaseConnectionPoint::UnadviseAll() {
  std::vector<std::shared_ptr<TConnectionRecord>> records;
  {
    std::unique_lock guard(fCore->Lock);
    records.swap(fCore->Records);
  }
  DisconnectAll(records);
}

Ref<IQZConnectionPointContainer> TQZBaseConnectionPoint::GetContainer() const {
  TQZCustomConnectionPointContainer* container = nullptr;
  {
    std::lock_guard guard(gMembershipLock);
    if (fContainer && fContainer->TryAddRefLive() >= 0) container = fContainer;
  }
  if (!container) return {};
  Ref<IQZConnectionPointContainer> result = container->GetContainerInterface();
  container->Release();
  return result;
}

TQZCustomConnectionPointContainer* TQZBaseConnectionPoint::ContainerObject() const noexcept {
  std::lock_guard guard(gMembershipLock);
  return fContainer;
}

int32_t TQZBaseConnectionPoint::SubscriptionCount() const {
  std::shared_lock guard(fCore->Lock);
  int32_t n = 0;
  for (const auto& rec : fCore->Records) {
    std::lock_guard recGuard(rec->Lock);
    if (rec->Connected) ++n;
  }
  return n;
}

Ref<IQZConnectionSink> TQZBaseConnectionPoint::QuerySink(IUnknown* sink) {
  return QuerySinkAs<IQZConnectionSink>(sink);
}

Ref<TQZCustomConnectionCookie> TQZBaseConnectionPoint::CreateCookie(
    std::shared_ptr<detail::TConnectionRecord> record) {
  return Make<TQZConnectionCookie>(std::move(record));
}

Ref<TQZCustomConnectionCookie> TQZBaseConnectionPoint::AddSubscription(
    Ref<IQZConnectionSink> sink) {
  if (IsDisposed()) return {};
  auto rec = std::make_shared<TConnectionRecord>();
  rec->Sink = std::move(sink);
  rec->Core = fCore;
  // The cookie exists before the subscription does, so a failure leaves nothing listed.
  Ref<TQZCustomConnectionCookie> cookie = CreateCookie(rec);
  {
    std::unique_lock guard(fCore->Lock);
    if (fCore->Closed) return {};
    if (MaxSubscriptions() > 0 &&
        fCore->Records.size() >= static_cast<size_t>(MaxSubscriptions())) {
      guard.unlock();
      CreateError("Connection point supports only one connection")->Raise();
    }
    rec->Seq = fCore->NextSeq++;
    {
      std::lock_guard recGuard(rec->Lock);
      rec->Connected = true;
    }
    fCore->Records.push_back(rec);
  }
  return cookie;
}

Ref<TQZCustomConnectionCookie> TQZBaseConnectionPoint::DoAdvise(IUnknown* sink) {
  if (IsDisposed()) return {};
  return AddSubscription(QuerySink(sink));
}

Ref<TQZCustomConnectionCookie> TQZBaseConnectionPoint::DoAdviseTyped(IQZConnectionSink* sink) {
  return AddSubscription(Ref<IQZConnectionSink>(sink));
}

void TQZBaseConnectionPoint::NotifyEach(TSinkProc fn, void* context) {
  // A counted copy: a sink may free the point while it runs.
  const std::shared_ptr<TConnectionCore> core = fCore;
  uint64_t last = 0;
  for (;;) {
    std::shared_ptr<TConnectionRecord> rec;
    {
      std::shared_lock guard(core->Lock);
      if (core->Closed) return;
      const size_t i = core->UpperBound(last);
      if (i >= core->Records.size()) return;
      rec = core->Records[i];
    }
    last = rec->Seq;
    // Declared first, so that it is released last, after the gate is left.
    Ref<IQZConnectionSink> sink;
    std::shared_lock<std::shared_mutex> gate(rec->CallGate, std::defer_lock);
    if (!IsInvokingOnThisThread(rec.get())) gate.lock();  // not again for a nested call
    {
      std::lock_guard guard(rec->Lock);
      if (rec->Connected) sink = rec->Sink;
    }
    if (!sink) continue;
    TInvokingScope invoking(rec.get());
    fn(context, sink.get());
  }
}

Ref<IQZConnectionSink> TQZBaseConnectionPoint::FirstSink() const {
  std::shared_ptr<TConnectionRecord> rec;
  {
    std::shared_lock guard(fCore->Lock);
    if (fCore->Records.empty()) return {};
    rec = fCore->Records.front();
  }
  std::lock_guard guard(rec->Lock);
  return rec->Connected ? rec->Sink : Ref<IQZConnectionSink>();
}

Ref<TQZCustomConnectionCookie> TQZCustomDelegateConnectionPoint::CreateCookie(
    std::shared_ptr<detail::TConnectionRecord> record) {
  return Make<TQZDelegateConnectionCookie>(std::move(record));
}

Ref<TQZCustomConnectionCookie> TQZCustomSingleDelegateConnectionPoint::CreateCookie(
    std::shared_ptr<detail::TConnectionRecord> record) {
  return Make<TQZDelegateConnectionCookie>(std::move(record));
}

void TQZCustomNotifyDelegateConnectionPoint::Notify() {
  ForEachSink([](IQZConnectionSink* sink) {
    if (auto* d = dynamic_cast<IQZNotifyDelegate*>(sink)) d->Invoke();
  });
}

void TQZCustomNotifyExDelegateConnectionPoint::Notify(IUnknown* sender) {
  ForEachSink([sender](IQZConnectionSink* sink) {
    if (auto* d = dynamic_cast<IQZNotifyExDelegate*>(sink)) d->Invoke(sender);
  });
}

void TQZCustomBooleanDelegateConnectionPoint::Notify(bool value) {
  ForEachSink([value](IQZConnectionSink* sink) {
    if (auto* d = dynamic_cast<IQZBooleanDelegate*>(sink)) d->Invoke(value);
  });
}

void TQZCustomSingleConnectionPoint::RaiseNoConnection() const {
  CreateError("Connection point has no connection")->Raise();
}

// ---------------------------------------------------------------------------------------
// Containers

TQZCustomConnectionPointContainer::~TQZCustomConnectionPointContainer() = default;

void TQZCustomConnectionPointContainer::DoDispose() {
  {
    std::lock_guard guard(gMembershipLock);
    for (TQZBaseConnectionPoint* p : fPoints) p->fContainer = nullptr;
    fPoints.clear();
  }
  TQZCustomContainedObject::DoDispose();
}

void TQZCustomConnectionPointContainer::AddPoint(TQZBaseConnectionPoint* point) {
  if (!point) return;
  std::lock_guard guard(gMembershipLock);
  if (IsDisposed()) return;
  fPoints.push_back(point);
  point->fContainer = this;
}

bool TQZCustomConnectionPointContainer::RemovePoint(TQZBaseConnectionPoint* point) {
  std::lock_guard guard(gMembershipLock);
  auto it = std::find(fPoints.begin(), fPoints.end(), point);
  if (it == fPoints.end()) return false;
  fPoints.erase(it);
  if (point->fContainer == this) point->fContainer = nullptr;
  return true;
}

TQZBaseConnectionPoint* TQZCustomConnectionPointContainer::FindPoint(const TGUID& guid) {
  std::lock_guard guard(gMembershipLock);
  for (TQZBaseConnectionPoint* p : fPoints)
    if (p->ConnectionInterfaceGuid() == guid) return p;
  return nullptr;
}

int32_t TQZCustomConnectionPointContainer::PointCount() const {
  std::lock_guard guard(gMembershipLock);
  return static_cast<int32_t>(fPoints.size());
}

Ref<IUnknown> TQZCustomConnectionPointContainer::PointAt(int32_t index) const {
  TQZObject* point = nullptr;
  {
    std::lock_guard guard(gMembershipLock);
    if (index < 0 || index >= static_cast<int32_t>(fPoints.size())) return {};
    TQZBaseConnectionPoint* p = fPoints[static_cast<size_t>(index)];
    if (p->TryAddRefLive() >= 0) point = p;
  }
  return AdoptObjectRef(point);
}

void* TQZCustomConnectionPointContainer::LivePointInterface(TQZBaseConnectionPoint* point,
                                                            const TGUID& iid) {
  if (!point) return nullptr;
  bool live = false;
  {
    std::lock_guard guard(gMembershipLock);
    live = point->fContainer == this && point->TryAddRefLive() >= 0;
  }
  if (!live) return nullptr;
  void* out = nullptr;
  if (point->QueryInterface(iid, &out) != S_OK) out = nullptr;
  point->Release();
  return out;
}

bool TQZInterfacedDelegateConnectionPointContainer::FindConnectionPoint(
    const TGUID& guid, Ref<IQZConnectionPoint>& point) {
  point = nullptr;
  void* p = LivePointInterface(FindPoint(guid), IQZConnectionPoint::IID);
  if (!p) return false;
  point = Ref<IQZConnectionPoint>::Adopt(static_cast<IQZConnectionPoint*>(p));
  return true;
}

bool TQZInterfacedDelegateConnectionPointContainer::FindConnectionPoint(
    const TGUID& guid, Ref<IQZDelegateConnectionPoint>& point) {
  point = nullptr;
  void* p = LivePointInterface(FindPoint(guid), IQZDelegateConnectionPoint::IID);
  if (!p) return false;
  point = Ref<IQZDelegateConnectionPoint>::Adopt(static_cast<IQZDelegateConnectionPoint*>(p));
  return true;
}

Ref<IQZEnumerator> TQZInterfacedDelegateConnectionPointContainer::GetEnumerator() {
  Ref<IUnknown> self(GetUnknownEntry());
  auto e = Make<TQZConnectionPointsEnumerator>(this, std::move(self));
  return Ref<IQZEnumerator>(static_cast<IQZEnumerator*>(e.get()));
}

Ref<IQZConnectionPointContainer>
TQZInterfacedDelegateConnectionPointContainer::GetContainerInterface() {
  return Ref<IQZConnectionPointContainer>(static_cast<IQZDelegateConnectionPointContainer*>(this));
}

TQZBaseConnectionPoint* TQZDisposeNotifyDelegateConnectionPointContainer::FindPoint(
    const TGUID& guid) {
  if (Fired()) return nullptr;
  if (TQZBaseConnectionPoint* p = TQZDelegateConnectionPointContainer::FindPoint(guid)) return p;
  if (guid != IQZDisposeNotifyDelegate::IID) return nullptr;
  std::lock_guard guard(fLock);
  if (Fired() || IsDisposed()) return nullptr;
  if (!fDisposePoint)
    fDisposePoint = New<TQZDisposeNotifyDelegateConnectionPoint>(GetUnknownEntry(), this);
  return fDisposePoint;
}

void TQZDisposeNotifyDelegateConnectionPointContainer::FireDisposeNotification() {
  TQZDisposeNotifyDelegateConnectionPoint* point = nullptr;
  {
    std::lock_guard guard(fLock);
    if (fFired.exchange(true, std::memory_order_acq_rel)) return;
    point = fDisposePoint;
  }
  // No lock is held while the subscribers run: one of them may free this container (the
  // nested Free finds the notification fired and frees the point, which its running
  // notification survives). Nothing of this object is touched afterwards.
  if (point) point->Notify();
}

void TQZDisposeNotifyDelegateConnectionPointContainer::BeforeDispose() noexcept {
  try {
    FireDisposeNotification();
  } catch (...) {
    // Disposal cannot fail: an error of a dispose subscriber is logged.
    LogCurrentException();
  }
  TQZDelegateConnectionPointContainer::BeforeDispose();
}

void TQZDisposeNotifyDelegateConnectionPointContainer::DoDispose() {
  TQZDisposeNotifyDelegateConnectionPoint* point;
  {
    std::lock_guard guard(fLock);
    fFired.store(true, std::memory_order_release);
    point = std::exchange(fDisposePoint, nullptr);
  }
  if (point) point->Free();
  TQZDelegateConnectionPointContainer::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Enumerator

Ref<IUnknown> TQZConnectionPointsEnumerator::get_Current() { return fContainer->PointAt(fIndex); }

bool TQZConnectionPointsEnumerator::MoveNext() {
  if (fIndex < fContainer->PointCount() - 1) {
    ++fIndex;
    return true;
  }
  return false;
}

}  // namespace qz
