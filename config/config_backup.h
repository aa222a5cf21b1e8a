// Configuration backup service: undo and redo of workflow edits through backup points.
//
// A point holds a backup manager that captured one edit; rolling the point back restores the
// edit and yields the manager for the opposite direction, which becomes a point of the other
// tree (undo feeds redo and back). Points may be grouped into containers; cookies and
// end-of-operation delegates finish, re-capture or cancel a point when an edit ends.
//
//     Ref<IQZBackupContainerCookie> container;
//     service->StartBackupContainer("Paste", container);
//     service->CreateBackupPoint(node, IID_AddNodeManagerKind);   // lands in the container
//     service->FinishBackupContainer(container);                  // or just drop the cookie
//     ...
//     service->UndoBackupHistory();     // rolls the container back, records it for redo
//
// Managers are registered by class identifier (the GUID of the manager kind's interface):
// process-wide with RegisterBackupManagerClass, copied into every service when it is created,
// or on one service with RegisterManagerClass.
//
// The service takes no lock of its own: callers serialise every call on the service, its points,
// cookies and delegates, including releasing the last reference to a cookie or delegate (which
// finishes the point and edits the tree). Only the lock counts of the points (which keep locked
// points from being trimmed) are thread-safe: they are atomic and their walk up the tree is
// guarded by the tree's lock.
// C++ cannot overload on the result type, so the typed owner getters of the cookies and the
// typed target of the access reference are named get_PointOwner, get_ContainerOwner and
// get_PointTarget (IQZCookie::get_Owner and IQZReference::get_Target stay).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_intf.h"
#include "config/config_tree.h"
#include "core/base/object.h"
#include "core/events/brackets.h"
#include "core/events/connection_points.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<1> SBackupClassNotRegistered =
    "Class not registered for \"%s\" identifier";
inline constexpr TQZMessage<1> SBackupPointInitError = "Backup point initialization error: \"%s\"";
inline constexpr TQZMessage<1> SBackupPointUpdateFailed = "Failed to update point: \"%s\"";
inline constexpr TQZMessage<1> SBackupPointRestoreFailed = "Failed to restore point: \"%s\"";
inline constexpr TQZMessage<0> SBackupCloseRoot = "Attempt to close root recovery point";
inline constexpr TQZMessage<1> SBackupRollbackFailed = "Rollback to backup point \"%s\" failed";
inline constexpr TQZMessage<1> SBackupDeleteCurrent =
    "Attempt to delete the current backup point: \"%s\"";
inline constexpr TQZMessage<0> SBackupRecoveryErrors = "Errors occurred during recovery";
inline constexpr TQZMessage<0> SBackupCookieOfAnotherObject =
    "The locked object Cookie belongs to another object";
inline constexpr TQZMessage<0> SBackupNullCookie =
    "Attempt to complete the operation with null reference to the locked object Cookie";

// ---------------------------------------------------------------------------------------
// Backup managers

// Base of every manager kind. Created through its registered class with a reference count
// of its own; InitializeBackup captures the edited object's state.
class TQZCustomBackupManager
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigBackupManager> {
  QZ_CLASS(TQZCustomBackupManager, TQZCustomInterfacedObject)

 public:
  // False (or an error) means nothing could be captured; the base answers whether there is
  // an instance.
  virtual bool InitializeBackup(IQZConfigPersistEx* instance, std::string_view caption);
  // The caption used when none is given; empty here.
  virtual std::string GetDefaultCaption(IQZConfigPersistEx* instance);
};

// A manager class: its class information and how to make one.
struct TQZBackupManagerClass {
  const TClassInfo* Class = nullptr;
  Ref<TQZCustomBackupManager> (*Create)() = nullptr;
  explicit operator bool() const noexcept { return Create != nullptr; }

  template <class T>
  static TQZBackupManagerClass Of() noexcept {
    return {T::StaticClass(), []() -> Ref<TQZCustomBackupManager> { return Make<T>(); }};
  }
};

struct TQZBackupManagerClassEntry {
  std::string Name;
  TGUID ClassId;
  TQZBackupManagerClass Class;
};

// The process-wide registry, in registration order (thread-safe).
void RegisterBackupManagerClass(std::string_view name, const TGUID& classId,
                                TQZBackupManagerClass cls);
std::vector<TQZBackupManagerClassEntry> BackupManagerClasses();

// ---------------------------------------------------------------------------------------
// Trees and points

class TQZConfigBackupTree;
class TQZConfigBackupPoints;
class TQZConfigBackupPointAccessReference;

namespace detail {
// Guards the shape of one tree (parents, lists, access targets); shared with the access
// references, which may outlive the tree.
struct TBackupTreeLock {
  std::mutex Mutex;
};
}  // namespace detail

class TQZConfigBackupPoint : public TQZImplements<TQZCustomInterfacedObject, IQZConfigBackupPoint> {
  QZ_CLASS(TQZConfigBackupPoint, TQZCustomInterfacedObject)

 public:
  TQZConfigBackupPoint(TQZConfigBackupTree* tree, std::shared_ptr<detail::TBackupTreeLock> lock);
  ~TQZConfigBackupPoint() override;

  std::string get_DisplayName() override;
  Ref<IQZConfigBackupPoints> get_SubItems() override;

  const std::string& DisplayName() const noexcept { return fDisplayName; }
  void SetDisplayName(std::string_view value) { fDisplayName = value; }
  const Ref<IQZConfigBackupManager>& Manager() const noexcept { return fManager; }
  void SetManager(Ref<IQZConfigBackupManager> value) { fManager = std::move(value); }
  bool IsContainer() const noexcept { return fIsContainer; }
  void SetIsContainer(bool value) noexcept { fIsContainer = value; }
  int32_t AccessCount() const noexcept { return fAccessCount.load(std::memory_order_acquire); }
  // The parent node (the tree's root for a top-level point); nil for the root and for a point
  // no longer in a tree.
  TQZConfigBackupPoint* Parent() const;
  TQZConfigBackupPoints* Items() const noexcept { return fItems.get(); }
  TQZConfigBackupTree* Tree() const noexcept { return fTree; }
  // The one access reference of the point (nil once it is disposed).
  Ref<TQZConfigBackupPointAccessReference> AccessReference();
  // Index in the parent's list (-1 outside one); setting it moves the point in its list.
  int32_t GetIndex() const;
  void SetIndex(int32_t value);

 protected:
  void DoDispose() override;

 private:
  friend class TQZConfigBackupPoints;
  friend class TQZConfigBackupTree;
  friend class TQZConfigBackupPointAccessReference;

  TQZConfigBackupTree* fTree;
  std::shared_ptr<detail::TBackupTreeLock> fLock;
  std::string fDisplayName;
  Ref<IQZConfigBackupManager> fManager;
  bool fIsContainer = false;
  std::atomic<int32_t> fAccessCount{0};
  TQZConfigBackupPoint* fParent = nullptr;  // guarded by the tree lock
  Ref<TQZConfigBackupPoints> fItems;
  Ref<TQZConfigBackupPointAccessReference> fAccessReference;  // guarded by the tree lock
};

class TQZConfigBackupPoints
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigBackupPoints> {
  QZ_CLASS(TQZConfigBackupPoints, TQZCustomInterfacedObject)

 public:
  TQZConfigBackupPoints(TQZConfigBackupPoint* owner, std::shared_ptr<detail::TBackupTreeLock> lock)
      : fOwner(owner), fLock(std::move(lock)) {}

  Ref<IQZConfigBackupPoint> getItem(int32_t index) override;
  int32_t get_Count() override;

  int32_t Count() const;
  // Uncounted; nil outside the list.
  TQZConfigBackupPoint* Item(int32_t index) const;
  TQZConfigBackupPoint* Last() const;
  int32_t IndexOf(const TQZConfigBackupPoint* point) const;

 protected:
  void DoDispose() override;

 private:
  friend class TQZConfigBackupPoint;
  friend class TQZConfigBackupTree;
  TQZConfigBackupPoint* fOwner;  // the node the list belongs to (uncounted)
  std::shared_ptr<detail::TBackupTreeLock> fLock;
  std::vector<Ref<TQZConfigBackupPoint>> fPoints;  // guarded by the tree lock
};

class TQZConfigBackupPointAccessReference
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigBackupPointAccessReference> {
  QZ_CLASS(TQZConfigBackupPointAccessReference, TQZCustomInterfacedObject)

 public:
  TQZConfigBackupPointAccessReference(TQZConfigBackupPoint* point,
                                      std::shared_ptr<detail::TBackupTreeLock> lock) noexcept
      : fPoint(point), fLock(std::move(lock)) {}

  Ref<IUnknown> get_Target() override;
  Ref<IQZConfigBackupPoint> get_PointTarget() override;
  void Lock() override;
  void Unlock() override;

 private:
  friend class TQZConfigBackupTree;
  friend class TQZConfigBackupPoint;
  void Add(int32_t delta);
  TQZConfigBackupPoint* fPoint;  // guarded by the tree lock; nil once the point is gone
  std::shared_ptr<detail::TBackupTreeLock> fLock;
};

// One tree of points: the root, its list of top-level points and Current, the node new
// points go into (the root unless a container is open).
class TQZConfigBackupTree : public TQZObject {
  QZ_CLASS(TQZConfigBackupTree, TQZObject)

 public:
  TQZConfigBackupTree();

  TQZConfigBackupPoint* Root() const noexcept { return fRoot.get(); }
  TQZConfigBackupPoints* Points() const noexcept { return fRoot ? fRoot->Items() : nullptr; }
  TQZConfigBackupPoint* Current() const noexcept { return fCurrent; }
  void SetCurrent(TQZConfigBackupPoint* node) noexcept { fCurrent = node; }
  // True when point is this tree's node and lies in the list of node (or deeper).
  bool IsWithin(const TQZConfigBackupPoint* point, const TQZConfigBackupPoint* node) const;

  // Appends a point to the children of Current.
  TQZConfigBackupPoint* Append(std::string_view displayName, Ref<IQZConfigBackupManager> manager);
  // Appends a container to Current's children and makes it Current.
  TQZConfigBackupPoint* OpenContainer(std::string_view displayName);
  // Closes Current: "Attempt to close root recovery point" at the root. The closed node is
  // deleted when discard is set or when it has no points.
  void CloseContainer(bool discard);
  // Takes the point (with its points) out of the tree and disposes it. Its locks leave the
  // ancestors' counts with it.
  void Delete(TQZConfigBackupPoint* point);
  // Removes every top-level point; Current becomes the root.
  void Clear();
  // Moves the point to the end of its list.
  void MoveToEnd(TQZConfigBackupPoint* point);

 protected:
  void DoDispose() override;

 private:
  TQZConfigBackupPoint* NewPoint(TQZConfigBackupPoint* parent, std::string_view displayName);

  std::shared_ptr<detail::TBackupTreeLock> fLock;
  Ref<TQZConfigBackupPoint> fRoot;
  TQZConfigBackupPoint* fCurrent = nullptr;
};

// ---------------------------------------------------------------------------------------
// The service

class TQZConfigBackupService
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigBackupService,
                           IQZConfigBackupManagerFactory> {
  QZ_CLASS(TQZConfigBackupService, TQZCustomInterfacedObject)

 public:
  static constexpr int32_t kDefaultLimit = 100;

  // Copies the process-wide registry of manager classes.
  TQZConfigBackupService();
  ~TQZConfigBackupService() override;

  // Builder
  void CreateBackupPoint(IUnknown* instance, const TGUID& classId,
                         std::string_view caption = {}) override;
  void CreateBackupPointCookie(IUnknown* instance, const TGUID& classId,
                               Ref<IQZCustomBackupPointCookie>& cookie,
                               std::string_view caption = {}) override;
  void CreateBackupPointDelegate(IUnknown* instance, const TGUID& classId,
                                 Ref<IQZEndOperationDelegate>& endDelegate,
                                 std::string_view caption = {}) override;
  void CreateBackupPointUpdateCookie(IUnknown* instance, const TGUID& classId,
                                     Ref<IQZBackupPointCookie>& cookie,
                                     std::string_view caption = {}) override;
  void UpdateBackupPoint(Ref<IQZBackupPointCookie>& cookie, bool cancel = false,
                         std::string_view text = {}) override;
  void CreateBackupPointCaptionCookie(IUnknown* instance, const TGUID& classId,
                                      Ref<IQZBackupPointCaptionCookie>& cookie,
                                      std::string_view caption = {}) override;
  void CreateBackupPointCaptionCookieDelegate(IUnknown* instance, const TGUID& classId,
                                              Ref<IQZBackupPointCaptionCookie>& cookie,
                                              Ref<IQZEndOperationDelegate>& endDelegate,
                                              std::string_view caption = {}) override;
  void UpdateBackupPointCaption(IQZBackupPointCaptionCookie* cookie,
                                std::string_view caption) override;
  void StartBackupContainer(std::string_view caption,
                            Ref<IQZBackupContainerCookie>& cookie) override;
  void FinishBackupContainer(Ref<IQZBackupContainerCookie>& cookie, bool discard = false) override;

  // IQZConfigBackupManagerFactory: a manager that no point holds (nil for a nil instance).
  Ref<IQZConfigBackupManager> CreateBackupManager(IUnknown* Instance, const TGUID& ClassId,
                                                  std::string_view Caption = {}) override;

  // Service
  Ref<IQZConfigBackupPoints> get_UndoStack() override;
  int32_t get_UndoPointsCount() override;
  bool get_IsUndoPossible() override { return get_UndoPointsCount() > 0; }
  Ref<IQZConfigBackupPoints> get_RedoStack() override;
  int32_t get_RedoPointsCount() override;
  bool get_IsRedoPossible() override { return get_RedoPointsCount() > 0; }
  void UndoBackupHistory(IQZConfigBackupPoint* point = nullptr, bool noRedo = false) override;
  void RedoBackupHistory(IQZConfigBackupPoint* point = nullptr) override;

  // Bound on the top-level undo points (see Trim).
  int32_t Limit() const noexcept { return fLimit; }
  void SetLimit(int32_t value) noexcept { fLimit = value; }
  bool Busy() const noexcept { return fBusy; }
  // Registers (or, for a known identifier, keeps) a manager class on this service.
  bool RegisterManagerClass(const TGUID& classId, TQZBackupManagerClass cls);
  // Registers the class on this service in place of the one it has for the identifier (tests
  // record the points with managers of their own over the process-wide kinds).
  void ReplaceManagerClass(const TGUID& classId, TQZBackupManagerClass cls);
  TQZConfigBackupTree* UndoTree() const noexcept { return fUndoTree; }
  TQZConfigBackupTree* RedoTree() const noexcept { return fRedoTree; }

  // The point the instance's edit is recorded in; nil when nothing was recorded (busy, nil
  // instance, or the manager could not capture: reported without raising). An unknown class
  // identifier raises "Class not registered for "%s" identifier".
  TQZConfigBackupPoint* DoCreateBackupPoint(IQZConfigPersistEx* instance, const TGUID& classId,
                                            std::string_view caption);
  // Closes the container a container cookie opened: the inner containers still open in it
  // are closed first (kept unless empty); nothing when it is no longer open.
  void CloseContainerOf(TQZConfigBackupPoint* container, bool discard);

 protected:
  void DoDispose() override;

 private:
  // Deletes unlocked top-level undo points, oldest first, until fewer than Limit remain.
  void Trim();
  const TQZBackupManagerClass* FindManagerClass(const TGUID& classId) const;
  void RollBackPoints(TQZConfigBackupTree* tree, TQZConfigBackupTree* other,
                      IQZConfigBackupPoint* point, bool noRedo);
  void RestorePoint(TQZConfigBackupTree* tree, TQZConfigBackupPoint* point,
                    TQZConfigBackupTree* other, bool noRedo);

  int32_t fLimit = kDefaultLimit;
  bool fBusy = false;
  std::vector<std::pair<TGUID, TQZBackupManagerClass>> fManagerClasses;
  TQZConfigBackupTree* fUndoTree = nullptr;
  TQZConfigBackupTree* fRedoTree = nullptr;
};

// Opens a backup container for a scope and closes it when the scope ends, also while an error
// passes (an empty container goes with it). A nil service opens nothing.
class TQZBackupContainerScope {
 public:
  TQZBackupContainerScope(Ref<IQZConfigBackupService> service, std::string_view caption)
      : fService(std::move(service)) {
    if (fService) fService->StartBackupContainer(caption, fCookie);
  }
  ~TQZBackupContainerScope() {
    try {
      Finish();
    } catch (...) {
      fCookie = nullptr;
    }
  }
  TQZBackupContainerScope(const TQZBackupContainerScope&) = delete;
  TQZBackupContainerScope& operator=(const TQZBackupContainerScope&) = delete;
  // Closes the container now (discard drops it with its points); nothing the second time.
  void Finish(bool discard = false) {
    if (fService && fCookie) fService->FinishBackupContainer(fCookie, discard);
  }

 private:
  Ref<IQZConfigBackupService> fService;
  Ref<IQZBackupContainerCookie> fCookie;
};

}  // namespace qz
