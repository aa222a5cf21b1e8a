/*
 * Keeps undo and redo history as two trees of points, where a leaf holds a manager able to roll
 * one captured instance back. The service captures an instance before a change and appends the
 * point to the open container of the undo tree. Undoing takes points from the end, asks each
 * manager to roll back and stores the opposite manager it returns in the other tree; redoing does
 * the same with the trees swapped. Cookies and delegates lock a point while an operation runs,
 * which keeps trimming away from it. Points, lists and access references of one tree share one
 * mutex.
 */
#include "config/config_backup.h"

#include <algorithm>
#include <functional>

#include "config/load_config_context.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Managers and their process-wide registry

bool TQZCustomBackupManager::InitializeBackup(IQZConfigPersistEx* instance,
                                              std::string_view /*caption*/) {
  // The base class stores nothing; it merely accepts a non-null instance.
  return instance != nullptr;
}

// Leaves the caption empty, in which case the point shows its class name instead.
std::string TQZCustomBackupManager::GetDefaultCaption(IQZConfigPersistEx* /*instance*/) {
  return {};
}

namespace {

// Lock guards Entries; both registry functions take it.
struct TManagerRegistry {
  std::mutex Lock;
  std::vector<TQZBackupManagerClassEntry> Entries;
};

TManagerRegistry& ManagerRegistry() {
  // Built on first use, so a class can be registered during static initialization of another
  // source file, whatever the order.
  static TManagerRegistry registry;
  return registry;
}

// Creates a manager of cls and lets it capture instance. caption comes back as the point's
// caption (the manager's default when it was empty). Nil on failure; error then holds what
// the manager raised, if anything.
Ref<TQZCustomBackupManager> CaptureManager(const TQZBackupManagerClass& cls,
                                           IQZConfigPersistEx* instance, std::string& caption,
                                           ExceptionPtr& error) {
  Ref<TQZCustomBackupManager> manager;
  try {
    manager = cls.Create();
    if (!manager) return nullptr;
    if (!manager->InitializeBackup(instance, caption)) {
      // A refusal without an exception leaves error empty, so the caller reports it without an
      // inner error.
      manager->Dispose();
      return nullptr;
    }
    // Asked for only after a successful capture, when the manager has seen the instance.
    if (caption.empty()) caption = manager->GetDefaultCaption(instance);
    return manager;
  } catch (...) {
    // The exception stops here and travels on as a value, so each caller can choose between
    // queueing and raising it. A manager already created is disposed first.
    error = CurrentException();
    if (manager) manager->Dispose();
    return nullptr;
  }
}

// "Backup point initialization error" and friends: reported without raising (queued in an
// open block, else logged).
void QueueFmt(const TQZObject* sender, const TQZMessage<1>& fmt, const std::string& arg,
              const ExceptionPtr& inner) {
  OwnedException e = inner ? CreateSenderInnerErrorFmt(sender, fmt, {arg}, inner)
                           : CreateSenderErrorFmt(sender, fmt, {arg});
  QueueOrRaise(*e, false);
}

// Delete() and disposal clear a point's parent, so a missing parent means the point has left its
// tree. The root has no parent either and does not count as live. Parent() takes the tree's mutex,
// so this must not be called with that mutex held.
bool IsLive(const TQZConfigBackupPoint* point) {
  return point && !point->IsDisposed() && point->Parent() != nullptr;
}

}  // namespace

// Services copy the registry when they are constructed, so a class registered later does not reach
// the ones that already exist.
void RegisterBackupManagerClass(std::string_view name, const TGUID& classId,
                                TQZBackupManagerClass cls) {
  TManagerRegistry& r = ManagerRegistry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Entries.push_back({std::string(name), classId, cls});
}

std::vector<TQZBackupManagerClassEntry> BackupManagerClasses() {
  TManagerRegistry& r = ManagerRegistry();
  std::lock_guard<std::mutex> guard(r.Lock);
  // A copy, so the caller can walk it without holding the lock.
  return r.Entries;
}

// ---------------------------------------------------------------------------------------
// Points

TQZConfigBackupPoint::TQZConfigBackupPoint(TQZConfigBackupTree* tree,
                                           std::shared_ptr<detail::TBackupTreeLock> lock)
    : fTree(tree), fLock(std::move(lock)) {
  // Leaves get a list too, which lets tree code use Items() without asking whether a point is a
  // container.
  fItems = Make<TQZConfigBackupPoints>(this, fLock);
}

TQZConfigBackupPoint::~TQZConfigBackupPoint() = default;

// Falls back to the class name, so an unnamed point still has something to show.
std::string TQZConfigBackupPoint::get_DisplayName() {
  if (fDisplayName.empty()) return std::string(ClassName());
  return fDisplayName;
}

Ref<IQZConfigBackupPoints> TQZConfigBackupPoint::get_SubItems() {
  return fItems ? Ref<IQZConfigBackupPoints>(fItems.get()) : nullptr;
}

// The pointer returned holds no reference; the lock covers reading the link, not later use of the
// parent.
TQZConfigBackupPoint* TQZConfigBackupPoint::Parent() const {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  return fParent;
}

// Created on first request and then shared by all holders. Nil once the point is disposed, which
// is why callers test it before locking.
Ref<TQZConfigBackupPointAccessReference> TQZConfigBackupPoint::AccessReference() {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  if (IsDisposed()) return nullptr;
  if (!fAccessReference) fAccessReference = Make<TQZConfigBackupPointAccessReference>(this, fLock);
  return fAccessReference;
}

// Gives -1 for the root and for a point that has left its tree.
int32_t TQZConfigBackupPoint::GetIndex() const {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  if (!fParent || !fParent->fItems) return -1;
  const auto& v = fParent->fItems->fPoints;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].get() == this) return static_cast<int32_t>(i);
  return -1;
}

// Moves the point within its parent's list, and does nothing when it has no parent.
void TQZConfigBackupPoint::SetIndex(int32_t value) {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  if (!fParent || !fParent->fItems) return;
  auto& v = fParent->fItems->fPoints;
  const auto it =
      std::find_if(v.begin(), v.end(), [this](const auto& p) { return p.get() == this; });
  if (it == v.end()) return;
  const int32_t count = static_cast<int32_t>(v.size());
  // Tested before the list is changed, so an error leaves the order intact.
  if (value < 0 || value >= count) CreateIndexError(this, "Index", value, 0, count - 1)->Raise();
  Ref<TQZConfigBackupPoint> self = std::move(*it);
  v.erase(it);
  // value is the final position, counted after the removal. Moving A in [A, B, C] to 2 leaves [B,
  // C] and inserts at its end, giving [B, C, A].
  v.insert(v.begin() + value, std::move(self));
}

// Works in two stages: all links are cut under the lock, and only then are children and manager
// released. Disposing a child takes the same non-recursive mutex, so doing it under the lock would
// deadlock.
void TQZConfigBackupPoint::DoDispose() {
  std::vector<Ref<TQZConfigBackupPoint>> children;
  Ref<TQZConfigBackupPointAccessReference> access;
  {
    std::lock_guard<std::mutex> guard(fLock->Mutex);
    access = std::move(fAccessReference);
    // Holders of the reference outlive the point; with a null target their Unlock() does nothing
    // and get_PointTarget() gives nil.
    if (access) access->fPoint = nullptr;
    if (fItems) children = std::move(fItems->fPoints);
    // Orphaned before disposal, so a cookie on a child already sees that it is no longer live.
    for (const auto& c : children) c->fParent = nullptr;
    fParent = nullptr;
  }
  // Managers and children go outside the lock: what they release may unlock other points.
  for (const auto& c : children) c->Dispose();
  children.clear();
  // The list's points were moved out above, so this disposes an empty list and does not visit the
  // children again.
  if (fItems) fItems->Dispose();
  fItems = nullptr;
  fManager = nullptr;
  TQZCustomInterfacedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Point lists

Ref<IQZConfigBackupPoint> TQZConfigBackupPoints::getItem(int32_t index) {
  // Raises for a bad index, unlike Item(), which returns null. The reference is taken while the
  // lock is held, so the point cannot be removed from the list in between.
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  const int32_t count = static_cast<int32_t>(fPoints.size());
  if (index < 0 || index >= count) CreateIndexError(this, "Index", index, 0, count - 1)->Raise();
  return Ref<IQZConfigBackupPoint>(fPoints[static_cast<size_t>(index)].get());
}

int32_t TQZConfigBackupPoints::get_Count() { return Count(); }

int32_t TQZConfigBackupPoints::Count() const {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  return static_cast<int32_t>(fPoints.size());
}

// Returns an unowned pointer; callers that go on to change the list take a Ref first if they need
// the point afterwards.
TQZConfigBackupPoint* TQZConfigBackupPoints::Item(int32_t index) const {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  if (index < 0 || index >= static_cast<int32_t>(fPoints.size())) return nullptr;
  return fPoints[static_cast<size_t>(index)].get();
}

TQZConfigBackupPoint* TQZConfigBackupPoints::Last() const {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  return fPoints.empty() ? nullptr : fPoints.back().get();
}

int32_t TQZConfigBackupPoints::IndexOf(const TQZConfigBackupPoint* point) const {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  for (size_t i = 0; i < fPoints.size(); ++i)
    if (fPoints[i].get() == point) return static_cast<int32_t>(i);
  return -1;
}

void TQZConfigBackupPoints::DoDispose() {
  std::vector<Ref<TQZConfigBackupPoint>> points;
  {
    std::lock_guard<std::mutex> guard(fLock->Mutex);
    // Emptied under the lock and disposed outside it, for the same reason as in the point's own
    // DoDispose().
    points = std::move(fPoints);
    fOwner = nullptr;
  }
  for (const auto& p : points) p->Dispose();
  TQZCustomInterfacedObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Access references

Ref<IQZConfigBackupPoint> TQZConfigBackupPointAccessReference::get_PointTarget() {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  // A point may be on its way out while the tree's lock is held here; a negative result means it
  // can no longer be referenced.
  if (!fPoint || fPoint->TryAddRefLive() < 0) return nullptr;
  // Adopts the reference just gained instead of adding a second one, which would keep the point
  // alive for good.
  return Ref<IQZConfigBackupPoint>::Adopt(static_cast<IQZConfigBackupPoint*>(fPoint));
}

Ref<IUnknown> TQZConfigBackupPointAccessReference::get_Target() {
  Ref<IQZConfigBackupPoint> p = get_PointTarget();
  return p ? Ref<IUnknown>(static_cast<IUnknown*>(p.get())) : nullptr;
}

void TQZConfigBackupPointAccessReference::Lock() { Add(1); }

void TQZConfigBackupPointAccessReference::Unlock() { Add(-1); }

// Counts a lock on the point and on its containers. Locking a leaf inside one container raises
// both counts to 1 and leaves the root at 0, so a container with a locked descendant looks locked
// itself.
void TQZConfigBackupPointAccessReference::Add(int32_t delta) {
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  // The point and each ancestor below the root (the root is the node without a parent).
  for (TQZConfigBackupPoint* p = fPoint; p && p->fParent; p = p->fParent)
    p->fAccessCount.fetch_add(delta, std::memory_order_acq_rel);
}

// ---------------------------------------------------------------------------------------
// Trees

TQZConfigBackupTree::TQZConfigBackupTree() : fLock(std::make_shared<detail::TBackupTreeLock>()) {
  // The root has no parent and serves as the hidden owner of the top-level points. fCurrent begins
  // there, meaning that no container is open.
  fRoot = Make<TQZConfigBackupPoint>(this, fLock);
  fCurrent = fRoot.get();
}

// Climbs from point towards the root, so a point is within itself. It takes the mutex and must be
// called without it.
bool TQZConfigBackupTree::IsWithin(const TQZConfigBackupPoint* point,
                                   const TQZConfigBackupPoint* node) const {
  if (!point || !node) return false;
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  for (const TQZConfigBackupPoint* p = point; p; p = p->fParent)
    if (p == node) return true;
  return false;
}

// Adds a point at the end of parent's list. The list owns it, and the pointer returned lasts only
// as long as that entry unless the caller takes a Ref.
TQZConfigBackupPoint* TQZConfigBackupTree::NewPoint(TQZConfigBackupPoint* parent,
                                                    std::string_view displayName) {
  Ref<TQZConfigBackupPoint> point = Make<TQZConfigBackupPoint>(this, fLock);
  point->fDisplayName = displayName;
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  point->fParent = parent;
  parent->fItems->fPoints.push_back(point);
  return point.get();
}

TQZConfigBackupPoint* TQZConfigBackupTree::Append(std::string_view displayName,
                                                  Ref<IQZConfigBackupManager> manager) {
  // Goes into the innermost open container, or to the top level when none is open.
  TQZConfigBackupPoint* point = NewPoint(fCurrent, displayName);
  point->fManager = std::move(manager);
  return point;
}

TQZConfigBackupPoint* TQZConfigBackupTree::OpenContainer(std::string_view displayName) {
  TQZConfigBackupPoint* point = NewPoint(fCurrent, displayName);
  point->fIsContainer = true;
  // Points appended from now on become children of this container until it is closed.
  fCurrent = point;
  return point;
}

void TQZConfigBackupTree::CloseContainer(bool discard) {
  TQZConfigBackupPoint* node = fCurrent;
  TQZConfigBackupPoint* parent = node ? node->Parent() : nullptr;
  // Current is the root, so there is no open container to close.
  if (!parent) CreateSenderError(this, SBackupCloseRoot)->Raise();
  // Current leaves the container before a possible deletion, so it does not point into what is
  // being removed.
  fCurrent = parent;
  // An empty container is dropped even without discard, so an operation that recorded nothing
  // leaves no step in the history.
  if (discard || node->Items()->Count() == 0) Delete(node);
}

void TQZConfigBackupTree::Delete(TQZConfigBackupPoint* point) {
  // The root is not deletable; its children are removed through Clear().
  if (!point || point == fRoot.get()) return;
  // Worked out first, because IsWithin() takes the mutex locked below and needs the parent link
  // that is about to be cut.
  const bool holdsCurrent = IsWithin(fCurrent, point);
  Ref<TQZConfigBackupPoint> taken;
  TQZConfigBackupPoint* parent = nullptr;
  {
    std::lock_guard<std::mutex> guard(fLock->Mutex);
    parent = point->fParent;
    if (!parent) return;
    auto& v = parent->fItems->fPoints;
    const auto it =
        std::find_if(v.begin(), v.end(), [point](const auto& p) { return p.get() == point; });
    if (it == v.end()) return;
    // Keeps the point alive after it leaves the list, until it is disposed outside the lock.
    taken = std::move(*it);
    v.erase(it);
    // The locks still held on the point leave its ancestors with it; the holders' Unlock
    // then finds the point gone and changes nothing.
    const int32_t held = point->fAccessCount.load(std::memory_order_acquire);
    // The count already includes locks on descendants. Removing a point with 2 locks from a
    // container with 3 leaves the container 1, held by something else inside it.
    if (held != 0)
      for (TQZConfigBackupPoint* a = parent; a->fParent; a = a->fParent)
        a->fAccessCount.fetch_sub(held, std::memory_order_acq_rel);
    point->fParent = nullptr;
  }
  // Current never stays in a deleted point.
  if (holdsCurrent) fCurrent = parent;
  taken->Dispose();
}

void TQZConfigBackupTree::Clear() {
  // Set beforehand so that no deletion has to move Current out of a container. Points are removed
  // from the end, locked or not.
  fCurrent = fRoot.get();
  while (TQZConfigBackupPoint* p = Points()->Last()) Delete(p);
}

// Reorders within the point's own list; a point without a parent, or already last, stays where it
// is.
void TQZConfigBackupTree::MoveToEnd(TQZConfigBackupPoint* point) {
  if (!point) return;
  std::lock_guard<std::mutex> guard(fLock->Mutex);
  TQZConfigBackupPoint* parent = point->fParent;
  if (!parent) return;
  auto& v = parent->fItems->fPoints;
  const auto it =
      std::find_if(v.begin(), v.end(), [point](const auto& p) { return p.get() == point; });
  if (it == v.end() || it + 1 == v.end()) return;
  Ref<TQZConfigBackupPoint> self = std::move(*it);
  v.erase(it);
  v.push_back(std::move(self));
}

void TQZConfigBackupTree::DoDispose() {
  // Cleared first, because it points to the root or to a point the root owns.
  fCurrent = nullptr;
  if (fRoot) fRoot->Dispose();
  fRoot = nullptr;
  TQZObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Cookies and the end-of-operation delegate

// Holds the point locked while it lives.
class TQZCustomBackupPointCookieHelper : public TQZCustomInterfacedObject {
  QZ_CLASS(TQZCustomBackupPointCookieHelper, TQZCustomInterfacedObject)

 public:
  // Takes a reference and a lock, which do different jobs. The reference keeps the object in
  // memory even after it is deleted from the tree; the lock raises the count that Trim() respects.
  TQZCustomBackupPointCookieHelper(TQZConfigBackupPoint* point, Ref<IQZConfigPersistEx> instance)
      : fPoint(point), fAccessReference(point->AccessReference()), fInstance(std::move(instance)) {
    if (fAccessReference) fAccessReference->Lock();
  }
  TQZConfigBackupPoint* Point() const noexcept { return fPoint.get(); }
  Ref<IQZConfigBackupPoint> OwnerPoint() const {
    return fPoint ? Ref<IQZConfigBackupPoint>(fPoint.get()) : nullptr;
  }
  Ref<IUnknown> OwnerUnknown() const {
    return fPoint ? Ref<IUnknown>(static_cast<IUnknown*>(fPoint.get())) : nullptr;
  }

 protected:
  // Runs the completion still pending (descendants), then lets the point go.
  virtual void FinishPending() {}
  void DoDispose() override {
    try {
      // Runs while the point is still locked and referenced, since the completion works on both.
      FinishPending();
    } catch (const std::exception& e) {
      LogException(llError, e);
    }
    if (fAccessReference) fAccessReference->Unlock();
    fAccessReference = nullptr;
    fInstance = nullptr;
    fPoint = nullptr;
    TQZCustomInterfacedObject::DoDispose();
  }

  Ref<TQZConfigBackupPoint> fPoint;
  Ref<TQZConfigBackupPointAccessReference> fAccessReference;
  Ref<IQZConfigPersistEx> fInstance;
};

class TQZBackupPointCookieHelper
    : public TQZImplements<TQZCustomBackupPointCookieHelper, IQZBackupPointCookie> {
  QZ_CLASS(TQZBackupPointCookieHelper, TQZCustomBackupPointCookieHelper)

 public:
  // An update cookie has a manager class (it re-captures the point) and one pending update.
  TQZBackupPointCookieHelper(TQZConfigBackupPoint* point, Ref<IQZConfigPersistEx> instance,
                             TQZBackupManagerClass managerClass, int32_t pending)
      : TQZImplements(point, std::move(instance)), fManagerClass(managerClass), fPending(pending) {}

  Ref<IUnknown> get_Owner() override { return OwnerUnknown(); }
  Ref<IQZConfigBackupPoint> get_PointOwner() override { return OwnerPoint(); }

  // The previous count.
  int32_t DecrementPending() noexcept { return fPending.fetch_sub(1, std::memory_order_acq_rel); }
  int32_t PendingCount() const noexcept { return fPending.load(std::memory_order_acquire); }

  // Re-captures the point from the instance with a fresh manager; the point's display name
  // becomes text (or the manager's default caption).
  void RunHandler(std::string_view text) {
    // A plain cookie has no manager class and nothing to capture again; it just holds the point.
    if (!fManagerClass) return;
    TQZConfigBackupPoint* point = fPoint.get();
    // The point may have been rolled back or deleted while the cookie was held.
    if (!IsLive(point)) return;
    // Set before the capture so that a failure is reported under the new text.
    point->SetDisplayName(text);
    std::string caption(text);
    ExceptionPtr error;
    Ref<TQZCustomBackupManager> manager =
        CaptureManager(fManagerClass, fInstance.get(), caption, error);
    if (!manager) {
      // The point keeps its earlier manager, so it can still be rolled back to the state captured
      // before.
      QueueFmt(this, SBackupPointUpdateFailed, point->get_DisplayName(), error);
      return;
    }
    point->SetDisplayName(caption);
    point->SetManager(Ref<IQZConfigBackupManager>(manager.get()));
  }

 protected:
  // A cookie dropped without UpdateBackupPoint() still gets its update. The empty text makes the
  // point take the manager's default caption.
  void FinishPending() override {
    while (fPending.load(std::memory_order_acquire) > 0) {
      try {
        RunHandler({});
      } catch (const std::exception& e) {
        LogException(llError, e);
      }
      // Counted down after a failure too, so the loop ends instead of trying again.
      fPending.fetch_sub(1, std::memory_order_acq_rel);
    }
  }

 private:
  TQZBackupManagerClass fManagerClass;
  // 1 for an update cookie, 0 for a plain one.
  std::atomic<int32_t> fPending;
};

class TQZBackupPointCaptionCookieHelper
    : public TQZImplements<TQZCustomBackupPointCookieHelper, IQZBackupPointCaptionCookie> {
  QZ_CLASS(TQZBackupPointCaptionCookieHelper, TQZCustomBackupPointCookieHelper)

 public:
  using TQZImplements::TQZImplements;
  Ref<IUnknown> get_Owner() override { return OwnerUnknown(); }
  Ref<IQZConfigBackupPoint> get_PointOwner() override { return OwnerPoint(); }
  // Changes the name alone; the captured state stays as it was. A point that has left its tree is
  // ignored.
  void RunHandler(std::string_view caption) {
    if (IsLive(fPoint.get())) fPoint->SetDisplayName(caption);
  }
};

class TQZBackupContainerCookieHelper
    : public TQZImplements<TQZCustomInterfacedObject, IQZBackupContainerCookie> {
  QZ_CLASS(TQZBackupContainerCookieHelper, TQZCustomInterfacedObject)

 public:
  // The reference to the service keeps the service alive until the container can be closed.
  TQZBackupContainerCookieHelper(TQZConfigBackupService* service, TQZConfigBackupPoint* container)
      : fService(service), fContainer(container) {}

  Ref<IUnknown> get_Owner() override {
    return fService ? Ref<IUnknown>(static_cast<IUnknown*>(
                          static_cast<IQZConfigBackupService*>(fService.get())))
                    : nullptr;
  }
  Ref<IQZConfigBackupService> get_ContainerOwner() override {
    return fService ? Ref<IQZConfigBackupService>(fService.get()) : nullptr;
  }
  TQZConfigBackupService* Service() const noexcept { return fService.get(); }
  int32_t DecrementPending() noexcept { return fPending.fetch_sub(1, std::memory_order_acq_rel); }
  int32_t PendingCount() const noexcept { return fPending.load(std::memory_order_acquire); }
  void RunHandler(bool discard) {
    // The service decides whether the container is still open, so a late call does no harm to
    // other containers.
    if (fService) fService->CloseContainerOf(fContainer.get(), discard);
  }

 protected:
  // A container whose cookie is dropped unfinished is closed (kept unless empty).
  void DoDispose() override {
    while (fPending.load(std::memory_order_acquire) > 0) {
      try {
        RunHandler(false);
      } catch (const std::exception& e) {
        LogException(llError, e);
      }
      fPending.fetch_sub(1, std::memory_order_acq_rel);
    }
    fContainer = nullptr;
    fService = nullptr;
    TQZCustomInterfacedObject::DoDispose();
  }

 private:
  Ref<TQZConfigBackupService> fService;
  Ref<TQZConfigBackupPoint> fContainer;
  // One close is owed from the start; FinishBackupContainer() or disposal takes it.
  std::atomic<int32_t> fPending{1};
};

// Moves its point to the end of its list when the operation ends; a cancelled operation
// rolls the point (and everything after it) back.
class TQZEndBackupPointDelegateHelper
    : public TQZImplements<TQZCustomInterfacedObject, IQZEndOperationDelegate> {
  QZ_CLASS(TQZEndBackupPointDelegateHelper, TQZCustomInterfacedObject)

 public:
  // Locks the point, so that it is not trimmed between the start and the end of the operation.
  TQZEndBackupPointDelegateHelper(TQZConfigBackupService* service, TQZConfigBackupPoint* point)
      : fService(service), fPoint(point), fAccessReference(point->AccessReference()) {
    if (fAccessReference) fAccessReference->Lock();
  }

  void Invoke(bool cancel) override {
    if (!fPoint || !fService) return;
    // Points added during the operation come to lie before this one, so the next undo of a
    // top-level list starts with it.
    if (IsLive(fPoint.get())) fPoint->Tree()->MoveToEnd(fPoint.get());
    // noRedo is false, so what a cancelled operation rolls back is recorded for redo.
    if (cancel) fService->UndoBackupHistory(fPoint.get(), false);
  }

 protected:
  void DoDispose() override {
    if (fAccessReference) fAccessReference->Unlock();
    fAccessReference = nullptr;
    fPoint = nullptr;
    fService = nullptr;
    TQZCustomInterfacedObject::DoDispose();
  }

 private:
  Ref<TQZConfigBackupService> fService;
  Ref<TQZConfigBackupPoint> fPoint;
  Ref<TQZConfigBackupPointAccessReference> fAccessReference;
};

// ---------------------------------------------------------------------------------------
// The service

namespace {

Ref<IQZConfigPersistEx> PersistOf(IUnknown* instance) {
  return QueryInterfaceOrRaise<IQZConfigPersistEx>(instance);
}

// Sets Busy for the time of a rollback, also when it fails.
class TBusyScope {
 public:
  // Remembers the former value instead of clearing the flag at the end. When a rollback runs
  // inside another, the inner scope restores true and the outer one remains in force.
  explicit TBusyScope(bool& busy) noexcept : fBusy(busy), fWas(busy) { fBusy = true; }
  ~TBusyScope() { fBusy = fWas; }
  TBusyScope(const TBusyScope&) = delete;
  TBusyScope& operator=(const TBusyScope&) = delete;

 private:
  bool& fBusy;
  bool fWas;
};

}  // namespace

TQZConfigBackupService::TQZConfigBackupService()
    : fUndoTree(New<TQZConfigBackupTree>()), fRedoTree(New<TQZConfigBackupTree>()) {
  // Copies the process-wide registry into this service. RegisterManagerClass() refuses known ids,
  // so the first of two entries with one id wins.
  for (const TQZBackupManagerClassEntry& e : BackupManagerClasses())
    RegisterManagerClass(e.ClassId, e.Class);
}

TQZConfigBackupService::~TQZConfigBackupService() = default;

// Both trees are freed and nulled; the public methods test the pointers, so calls after disposal
// mostly return nil, 0 or nothing.
void TQZConfigBackupService::DoDispose() {
  if (fUndoTree) fUndoTree->Free();
  if (fRedoTree) fRedoTree->Free();
  fUndoTree = nullptr;
  fRedoTree = nullptr;
  fManagerClasses.clear();
  TQZCustomInterfacedObject::DoDispose();
}

bool TQZConfigBackupService::RegisterManagerClass(const TGUID& classId, TQZBackupManagerClass cls) {
  // A null class and an id already known are both refused; use ReplaceManagerClass() to override
  // an entry.
  if (!cls || FindManagerClass(classId)) return false;
  fManagerClasses.emplace_back(classId, cls);
  return true;
}

// Overrides the class in place when the id is known and adds it otherwise.
void TQZConfigBackupService::ReplaceManagerClass(const TGUID& classId, TQZBackupManagerClass cls) {
  for (auto& [id, known] : fManagerClasses)
    if (id == classId) {
      known = cls;
      return;
    }
  fManagerClasses.emplace_back(classId, cls);
}

// The pointer leads into fManagerClasses, so it should be used before that list is changed again.
const TQZBackupManagerClass* TQZConfigBackupService::FindManagerClass(const TGUID& classId) const {
  for (const auto& [id, cls] : fManagerClasses)
    if (id == classId) return &cls;
  return nullptr;
}

void TQZConfigBackupService::Trim() {
  // Nothing is trimmed while a container is open, since its points belong to an unfinished step.
  if (!fUndoTree || fUndoTree->Current() != fUndoTree->Root()) return;
  TQZConfigBackupPoints* list = fUndoTree->Points();
  int32_t index = 0;
  // The test is >= because the caller is about to add one point. With a limit of 3 and A locked, B
  // and C free, A is skipped, B deleted, and the new point brings the count back to 3. If all
  // points are locked, index reaches the count and the list stays over the limit.
  while (list->Count() >= fLimit && index < list->Count()) {
    TQZConfigBackupPoint* p = list->Item(index);
    if (p->AccessCount() <= 0)
      fUndoTree->Delete(p);
    else
      ++index;
  }
}

TQZConfigBackupPoint* TQZConfigBackupService::DoCreateBackupPoint(IQZConfigPersistEx* instance,
                                                                  const TGUID& classId,
                                                                  std::string_view caption) {
  // A rollback changes instances itself; while it runs, those changes must not create points of
  // their own.
  if (fBusy || !fUndoTree) return nullptr;
  if (!instance) {
    // Queued instead of raised, so a missing instance costs the undo step but does not stop the
    // caller's operation.
    QueueOrRaise(*CreateSenderParamNotInitializedError(this, "AInstance", "DoCreateBackupPoint"),
                 false);
    return nullptr;
  }
  // A new change makes the recorded redo steps inapplicable. This comes before the class lookup
  // and the capture, so redo is emptied even when they fail.
  fRedoTree->Clear();
  const TQZBackupManagerClass* cls = FindManagerClass(classId);
  if (!cls) CreateSenderErrorFmt(this, SBackupClassNotRegistered, {GuidToString(classId)})->Raise();
  std::string text(caption);
  ExceptionPtr error;
  Ref<TQZCustomBackupManager> manager = CaptureManager(*cls, instance, text, error);
  if (!manager) {
    QueueFmt(this, SBackupPointInitError, text, error);
    return nullptr;
  }
  // Old points make room only after the capture has succeeded, so a failed one costs no history.
  // Running before Append() also keeps the new point out of the selection.
  Trim();
  return fUndoTree->Append(text, Ref<IQZConfigBackupManager>(manager.get()));
}

// Captures an instance without touching either tree; the caller owns the manager. An unknown class
// and a failed capture both raise.
Ref<IQZConfigBackupManager> TQZConfigBackupService::CreateBackupManager(IUnknown* Instance,
                                                                        const TGUID& ClassId,
                                                                        std::string_view Caption) {
  Ref<IQZConfigPersistEx> persist = PersistOf(Instance);
  if (!persist) return nullptr;
  const TQZBackupManagerClass* cls = FindManagerClass(ClassId);
  if (!cls) CreateSenderErrorFmt(this, SBackupClassNotRegistered, {GuidToString(ClassId)})->Raise();
  std::string text(Caption);
  ExceptionPtr error;
  Ref<TQZCustomBackupManager> manager = CaptureManager(*cls, persist.get(), text, error);
  if (!manager) {
    // Unlike a point, an entry that cannot capture would leave a change nobody can undo.
    OwnedException e = error ? CreateSenderInnerErrorFmt(this, SBackupPointInitError, {text}, error)
                             : CreateSenderErrorFmt(this, SBackupPointInitError, {text});
    e->Raise();
  }
  return Ref<IQZConfigBackupManager>(manager.get());
}

void TQZConfigBackupService::CreateBackupPoint(IUnknown* instance, const TGUID& classId,
                                               std::string_view caption) {
  DoCreateBackupPoint(PersistOf(instance).get(), classId, caption);
}

void TQZConfigBackupService::CreateBackupPointCookie(IUnknown* instance, const TGUID& classId,
                                                     Ref<IQZCustomBackupPointCookie>& cookie,
                                                     std::string_view caption) {
  // Dropping the caller's old cookie first may finish its pending update, which then happens
  // before the new capture. It also leaves nil when no point is created.
  cookie = nullptr;
  Ref<IQZConfigPersistEx> persist = PersistOf(instance);
  // No manager class and nothing pending: the cookie merely holds the point locked.
  if (TQZConfigBackupPoint* p = DoCreateBackupPoint(persist.get(), classId, caption))
    cookie = Ref<IQZCustomBackupPointCookie>(
        Make<TQZBackupPointCookieHelper>(p, persist, TQZBackupManagerClass{}, 0).get());
}

void TQZConfigBackupService::CreateBackupPointDelegate(IUnknown* instance, const TGUID& classId,
                                                       Ref<IQZEndOperationDelegate>& endDelegate,
                                                       std::string_view caption) {
  endDelegate = nullptr;
  // The delegate stays nil while the service is busy or when the capture failed, so the caller
  // must allow for that.
  if (TQZConfigBackupPoint* p = DoCreateBackupPoint(PersistOf(instance).get(), classId, caption))
    endDelegate =
        Ref<IQZEndOperationDelegate>(Make<TQZEndBackupPointDelegateHelper>(this, p).get());
}

void TQZConfigBackupService::CreateBackupPointUpdateCookie(IUnknown* instance, const TGUID& classId,
                                                           Ref<IQZBackupPointCookie>& cookie,
                                                           std::string_view caption) {
  cookie = nullptr;
  Ref<IQZConfigPersistEx> persist = PersistOf(instance);
  // The lookup cannot give null here, because DoCreateBackupPoint() raises for an unregistered id.
  // The pending count of 1 stands for the update that is owed.
  if (TQZConfigBackupPoint* p = DoCreateBackupPoint(persist.get(), classId, caption))
    cookie = Ref<IQZBackupPointCookie>(
        Make<TQZBackupPointCookieHelper>(p, persist, *FindManagerClass(classId), 1).get());
}

void TQZConfigBackupService::UpdateBackupPoint(Ref<IQZBackupPointCookie>& cookie, bool cancel,
                                               std::string_view text) {
  if (!cookie) return;
  Ref<IUnknown> owner = cookie->get_Owner();
  auto* helper = dynamic_cast<TQZBackupPointCookieHelper*>(cookie.get());
  // A cookie must be of this module's own type, and its reported owner must be the very point it
  // holds; anything else raises.
  if (!helper || !owner || !SameInterfaceInstance(owner.get(), helper->OwnerUnknown().get()))
    CreateSenderError(this, SBackupCookieOfAnotherObject)->Raise();
  // The count before the call was 1 only for the first completion. A second call, or a plain
  // cookie, changes no point and leaves the caller's cookie set.
  if (helper->DecrementPending() != 1) return;
  if (cancel) {
    TQZConfigBackupPoint* point = helper->Point();
    // Cancelling removes the point without rolling the instance back.
    if (IsLive(point)) point->Tree()->Delete(point);
  } else {
    helper->RunHandler(text);
  }
  // Gives up the caller's reference; when it is the last one, disposal unlocks the point.
  cookie = nullptr;
}

void TQZConfigBackupService::CreateBackupPointCaptionCookie(
    IUnknown* instance, const TGUID& classId, Ref<IQZBackupPointCaptionCookie>& cookie,
    std::string_view caption) {
  cookie = nullptr;
  // The cookie holds the instance too, although a caption change does not use it.
  Ref<IQZConfigPersistEx> persist = PersistOf(instance);
  if (TQZConfigBackupPoint* p = DoCreateBackupPoint(persist.get(), classId, caption))
    cookie =
        Ref<IQZBackupPointCaptionCookie>(Make<TQZBackupPointCaptionCookieHelper>(p, persist).get());
}

void TQZConfigBackupService::CreateBackupPointCaptionCookieDelegate(
    IUnknown* instance, const TGUID& classId, Ref<IQZBackupPointCaptionCookie>& cookie,
    Ref<IQZEndOperationDelegate>& endDelegate, std::string_view caption) {
  cookie = nullptr;
  endDelegate = nullptr;
  Ref<IQZConfigPersistEx> persist = PersistOf(instance);
  // Both helpers lock the same point, so it stays locked until the later of the two is released.
  if (TQZConfigBackupPoint* p = DoCreateBackupPoint(persist.get(), classId, caption)) {
    cookie =
        Ref<IQZBackupPointCaptionCookie>(Make<TQZBackupPointCaptionCookieHelper>(p, persist).get());
    endDelegate =
        Ref<IQZEndOperationDelegate>(Make<TQZEndBackupPointDelegateHelper>(this, p).get());
  }
}

// Leaves the cookie with the caller and keeps no pending count, so the caption can be changed
// repeatedly.
void TQZConfigBackupService::UpdateBackupPointCaption(IQZBackupPointCaptionCookie* cookie,
                                                      std::string_view caption) {
  if (!cookie) return;
  Ref<IUnknown> owner = cookie->get_Owner();
  auto* helper = dynamic_cast<TQZBackupPointCaptionCookieHelper*>(cookie);
  if (!helper || !owner || !SameInterfaceInstance(owner.get(), helper->OwnerUnknown().get()))
    CreateSenderError(this, SBackupCookieOfAnotherObject)->Raise();
  helper->RunHandler(caption);
}

void TQZConfigBackupService::StartBackupContainer(std::string_view caption,
                                                  Ref<IQZBackupContainerCookie>& cookie) {
  cookie = nullptr;
  if (fBusy || !fUndoTree) return;
  // Has an effect at the top level only; for a nested container Current is not the root and Trim()
  // returns at once.
  Trim();
  // Redo is left alone here; the first point created inside the container clears it.
  TQZConfigBackupPoint* container = fUndoTree->OpenContainer(caption);
  cookie =
      Ref<IQZBackupContainerCookie>(Make<TQZBackupContainerCookieHelper>(this, container).get());
}

void TQZConfigBackupService::FinishBackupContainer(Ref<IQZBackupContainerCookie>& cookie,
                                                   bool discard) {
  // During a rollback the call is ignored with the cookie left pending, so the container can still
  // be finished later.
  if (fBusy) return;
  if (!cookie) CreateSenderError(this, SBackupNullCookie)->Raise();
  auto* helper = dynamic_cast<TQZBackupContainerCookieHelper*>(cookie.get());
  if (!helper || helper->Service() != this)
    CreateSenderError(this, SBackupCookieOfAnotherObject)->Raise();
  // Claims the single pending close; a repeated call finds 0 and returns.
  if (helper->DecrementPending() != 1) return;
  // Clears the caller's variable while a local reference keeps the helper alive for the call
  // below. The pending count is already 0, so disposal does not close the container again.
  Ref<IQZBackupContainerCookie> finished = std::move(cookie);
  helper->RunHandler(discard);
}

void TQZConfigBackupService::CloseContainerOf(TQZConfigBackupPoint* container, bool discard) {
  TQZConfigBackupTree* tree = fUndoTree;
  // Cookies can outlast their container or the service's trees, so a container that is gone is
  // passed over.
  if (!tree || !container || container->Tree() != tree || !IsLive(container)) return;
  if (!tree->IsWithin(tree->Current(), container)) return;  // no longer open
  // Inner containers whose operations never finished are closed with it.
  while (tree->Current() != container) tree->CloseContainer(false);
  tree->CloseContainer(discard);
}

// The live list, not a copy; nil after disposal.
Ref<IQZConfigBackupPoints> TQZConfigBackupService::get_UndoStack() {
  return fUndoTree ? Ref<IQZConfigBackupPoints>(fUndoTree->Points()) : nullptr;
}

int32_t TQZConfigBackupService::get_UndoPointsCount() {
  return fUndoTree ? fUndoTree->Points()->Count() : 0;
}

Ref<IQZConfigBackupPoints> TQZConfigBackupService::get_RedoStack() {
  return fRedoTree ? Ref<IQZConfigBackupPoints>(fRedoTree->Points()) : nullptr;
}

int32_t TQZConfigBackupService::get_RedoPointsCount() {
  return fRedoTree ? fRedoTree->Points()->Count() : 0;
}

void TQZConfigBackupService::UndoBackupHistory(IQZConfigBackupPoint* point, bool noRedo) {
  if (!fUndoTree) return;
  // Restoring points and releasing managers may drop the last outside reference to the service,
  // which must survive until the flag is restored.
  Ref<TQZConfigBackupService> self(this);
  TBusyScope busy(fBusy);
  RollBackPoints(fUndoTree, fRedoTree, point, noRedo);
}

void TQZConfigBackupService::RedoBackupHistory(IQZConfigBackupPoint* point) {
  if (!fRedoTree) return;
  Ref<TQZConfigBackupService> self(this);
  TBusyScope busy(fBusy);
  // The trees trade places, so redoing refills the undo stack. noRedo is false because the
  // opposite must be recorded.
  RollBackPoints(fRedoTree, fUndoTree, point, false);
}

// Rolls back from the end up to and including point, or only the last point when point is null.
// With [A, B, C] and B given, C and then B are restored and A stays; the other tree receives their
// opposites in that order, so reversing starts with B.
void TQZConfigBackupService::RollBackPoints(TQZConfigBackupTree* tree, TQZConfigBackupTree* other,
                                            IQZConfigBackupPoint* point, bool noRedo) {
  TQZConfigBackupPoints* list = tree->Points();
  if (list->Count() == 0 && !point) return;
  TQZConfigBackupPoint* target = list->Last();
  if (point) {
    auto* p = dynamic_cast<TQZConfigBackupPoint*>(point);
    // Only top-level points of this very tree are accepted; a nested point is restored as part of
    // its container.
    if (!p || p->Tree() != tree || p->Parent() != tree->Root())
      CreateSenderErrorFmt(tree, SBackupRollbackFailed, {point->get_DisplayName()})->Raise();
    target = p;
  }
  RunQueued(
      qeaRaise, SBackupRecoveryErrors,
      [&] {
        for (;;) {
          // The reference outlasts the deletion below, which keeps the comparison with target
          // valid.
          Ref<TQZConfigBackupPoint> p(list->Last());
          if (!p) break;
          {
            // Each point gets a load frame of its own, finished only when its restore did not
            // raise.
            TQZLoadConfigFrame frame;
            RestorePoint(tree, p.get(), other, noRedo);
            frame.Finish();
          }
          // Current may also be an inner container of the point: deleting it would leave
          // Current in a deleted point.
          if (tree->IsWithin(tree->Current(), p.get()))
            CreateSenderErrorFmt(tree, SBackupDeleteCurrent, {tree->Current()->get_DisplayName()})
                ->Raise();
          // Comes after the restore, so a point whose restore raised remains on the stack.
          tree->Delete(p.get());
          if (p.get() == target) break;
        }
      },
      true);
}

// Restores one point, descending into containers, and mirrors it in the other tree. noRedo still
// lets the managers roll back but records no opposites.
void TQZConfigBackupService::RestorePoint(TQZConfigBackupTree* tree, TQZConfigBackupPoint* point,
                                          TQZConfigBackupTree* other, bool noRedo) {
  if (point->IsContainer()) {
    // Held by reference because closing an empty container deletes it.
    const Ref<TQZConfigBackupPoint> container(other->OpenContainer(point->DisplayName()));
    try {
      // Children are undone last to first and recorded in that order: 1, 2, 3 become 3, 2, 1 in
      // the other tree. Reversing also starts from the end and so replays 1, 2, 3. Counting down
      // also keeps i valid while restored leaves remove themselves from the list.
      for (int32_t i = point->Items()->Count() - 1; i >= 0; --i) {
        Ref<TQZConfigBackupPoint> child(point->Items()->Item(i));
        if (child) RestorePoint(tree, child.get(), other, noRedo);
      }
    } catch (...) {
      // The container that records the points restored so far must not stay open in the
      // other tree: it keeps them (or goes when empty), and that tree's stack stays usable.
      try {
        while (other->IsWithin(other->Current(), container.get())) other->CloseContainer(false);
      } catch (const std::exception& e) {
        LogException(llError, e);
      }
      throw;
    }
    // Under noRedo nothing was appended, so the mirror container is empty and disappears here.
    other->CloseContainer(false);
    return;
  }
  // Held locally so that the manager survives if the rollback changes the point.
  const Ref<IQZConfigBackupManager> manager = point->Manager();
  // A null opposite counts as a failed restore, even under noRedo, where it would be thrown away
  // anyway.
  Ref<IQZConfigBackupManager> opposite = manager ? manager->RollBack() : nullptr;
  if (!opposite)
    CreateSenderErrorFmt(tree, SBackupPointRestoreFailed, {point->get_DisplayName()})->Raise();
  // Lands in the container opened by the enclosing call, or in whatever container is current in
  // the other tree for a top-level point.
  if (!noRedo) other->Append(point->DisplayName(), std::move(opposite));
  // A nested leaf goes as soon as it is restored, so if a later sibling fails, another attempt
  // does not restore it twice. Top-level points are deleted by RollBackPoints().
  if (point->Parent() != tree->Root()) tree->Delete(point);
}

}  // namespace qz
