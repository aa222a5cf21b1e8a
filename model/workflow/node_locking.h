// Node locks of a model workflow. Activations, deactivations, edits, loading and saving run in
// different threads; before one of them touches nodes it takes a lock of a kind over them (or
// over the whole workflow) and holds it by a cookie until it is done:
//
//     Ref<IQZModelLockCookie> cookie;
//     flow->LockNodes({node}, lkDisplayName, cookie);   // raises ""%s" node is locked"
//     ... change the node ...
//     flow->UnlockNodes(cookie);                         // also done by the cookie's last release
//
// The kind decides how far the lock reaches beyond the given nodes (LockKindDirection) and is
// recorded, so that others ask which kinds hold a node (GetNodeLockKinds). Locks taken by one
// thread share one lock context (kept in the thread's execution context while it holds locks),
// so nested operations of a thread never block each other; locks of different contexts
// conflict unless both contexts belong to activations (kind 0 makes a shared context).
//
// A conflict raises at once; LockNodesWaiting instead waits until a release lets the lock
// through (woken by the release itself) or the waiting process is cancelled.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/security_tokens.h"
#include "core/errors/exceptions.h"
#include "core/threads/execution_context.h"
#include "core/threads/sync.h"
#include "core/values/sets.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

class TQZModelWorkFlow;
class TQZModelNode;
class TQZWorkFlowLink;

inline constexpr TQZMessage<0> SAllWorkflowNodesLocked = "All workflow nodes locked";
inline constexpr TQZMessage<1> SWorkflowContainsLockedNodes = "Workflow contains %d locked nodes";
inline constexpr TQZMessage<1> SNodeIsLocked = "\"%s\" node is locked";
inline constexpr TQZMessage<0> SInvalidNodesLockCookie =
    "Invalid Cookie for workflow nodes locking";
inline constexpr TQZMessage<0> SInvalidNodesLockCookieOwner =
    "Invalid owner of Cookie for workflow nodes locking";
inline constexpr TQZMessage<0> SInvalidLockSectionCookie =
    "Invalid Cookie for critical workflow section locking";

// Lock kinds (a byte, 0 to 9) and who takes them.
enum TQZModelLockKind : uint8_t {
  lkActivate = 0,           // activation runs: upstream over the nodes that are not active
  lkDeactivate = 1,         // deactivation runs: downstream over the active nodes
  lkConfigure = 2,          // vendor and configuration changes, configuring brackets
  lkDelete = 3,             // Clear, destruction, deleting nodes: downstream
  lkReplaceConnection = 4,  // replacing a connection reference node: downstream
  lkLinkChange = 5,         // setting a side of a link, rewiring inputs: downstream
  lkLoad = 6,               // loading the workflow or a node's configuration
  lkSave = 7,               // saving the workflow or a node's configuration
  lkDisplayName = 8,        // a node's display name or description
  lkOther = 9,
};
inline constexpr int kModelLockKindCount = 10;
// A set of kinds: bit k for kind k.
using TQZModelLockKinds = TQZSet<TQZModelLockKind, uint16_t>;
// The set of the one kind a lock call names (kinds travel as bytes).
constexpr TQZModelLockKinds LockKindSet(uint8_t kind) {
  return TQZModelLockKinds{static_cast<TQZModelLockKind>(kind)};
}

// How the locked set grows beyond the given nodes.
enum class TQZLockDirection : uint8_t {
  None,
  // Every source node of an input or service input link that is not mnsActive, recursively.
  Upstream,
  // Every target node of an output or service output link, recursively; for kind 1 only the
  // mnsActive ones.
  Downstream,
};
// Kinds above 9 raise "Value %d of "Kind" parameter is out of [0; 9] range".
TQZLockDirection LockKindDirection(uint8_t kind);

// The lock record of one node, or of the whole workflow.
struct TQZModelLockInfo {
  // The context of the latest lock taken; cleared when Count returns to 0.
  Ref<IQZModelLockContext> Holder;
  int32_t Count = 0;
  std::array<int32_t, kModelLockKindCount> KindCounts{};
  TQZModelLockKinds Kinds;

  void Add(uint8_t kind, IQZModelLockContext* context);
  void Remove(uint8_t kind);
};

// Whether two lock contexts belong to one operation: the same root, or both roots shared (a
// context that answers no root is its own).
bool LockContextsCompatible(IQZModelLockContext* context, IQZModelLockContext* other);

// The lock context of one thread (or of tasks handed the caller's locks).
class TQZModelLockContext : public TQZImplements<TQZCustomInterfacedObject, IQZModelLockContext> {
  QZ_CLASS(TQZModelLockContext, TQZCustomInterfacedObject)

 public:
  explicit TQZModelLockContext(bool shared = false) noexcept : fShared(shared) {}

  int32_t IncNesting() override { return ++fNesting; }
  int32_t DecNesting() override { return --fNesting; }
  Ref<IQZModelLockContext> get_RootContext() override;
  bool get_Shared() override { return fShared; }
  bool IsCompatible(IQZModelLockContext* Other) override;
  int32_t Nesting() const noexcept { return fNesting.load(); }

  // One more lock recorded under the context: at the first, the context goes into the calling
  // thread's execution context (and is remembered there).
  void EnterLock();
  // One lock released: at the last, the context leaves the execution context it went into,
  // whichever thread releases.
  void LeaveLock() noexcept;

 private:
  std::atomic<int32_t> fNesting{0};
  const bool fShared;
  std::mutex fInstallLock;
  Ref<IQZExecutionContext> fInstalledIn;
};

// The lock context of the calling thread: the one its execution context holds, else a new
// one (shared when it is made for kind 0).
Ref<IQZModelLockContext> CurrentLockContext(uint8_t kind);

// Holds a lock taken through a workflow and gives it back when it goes, also while an
// exception unwinds (an error of the release is then dropped).
// A link side change that a held load lets through without a lock of its own (see
// LockLinkSideChange): while it lasts, the lock queries of its thread answer for the nodes the
// lock would have held as if it were held.
struct TQZLinkChangeStandIn;

class TQZModelLockGuard {
 public:
  TQZModelLockGuard() noexcept;
  TQZModelLockGuard(TQZModelWorkFlow* flow, Ref<IQZModelLockCookie> cookie) noexcept;
  explicit TQZModelLockGuard(std::unique_ptr<TQZLinkChangeStandIn> standIn) noexcept;
  TQZModelLockGuard(TQZModelLockGuard&& other) noexcept;
  TQZModelLockGuard& operator=(TQZModelLockGuard&&) = delete;
  ~TQZModelLockGuard();
  const Ref<IQZModelLockCookie>& Cookie() const noexcept { return fCookie; }
  // Gives the lock back now; errors of the release propagate.
  void Release();

 private:
  TQZModelWorkFlow* fFlow = nullptr;
  Ref<IQZModelLockCookie> fCookie;
  std::unique_ptr<TQZLinkChangeStandIn> fStandIn;
};

// A lock of the kind on node in its model workflow (nothing without one).
TQZModelLockGuard LockModelNode(TQZModelNode* node, uint8_t kind);
// A kind-5 lock for changing a side of an activatable model link: a source change locks the
// current target's node, a target change the old and the new target's nodes (with what lies
// downstream); the new source's node is only checked. Nothing while the workflow goes.
TQZModelLockGuard LockLinkSideChange(TQZWorkFlowLink* link, IQZWorkFlowOutputPort* newSource,
                                     IQZWorkFlowInputPort* newTarget);

class TQZModelWorkFlowLocks;
using TQZModelWorkFlowLocksPtr = std::shared_ptr<TQZModelWorkFlowLocks>;

// A lock held: the nodes (or the whole workflow) under one kind. Released once, by
// UnlockNodes, by its last reference, or by the destruction of its workflow.
class TQZModelLockCookie : public TQZImplements<TQZCustomInterfacedObject, IQZModelLockCookie> {
  QZ_CLASS(TQZModelLockCookie, TQZCustomInterfacedObject)

 public:
  TQZModelLockCookie(TQZModelWorkFlowLocksPtr locks, std::vector<IQZModelNode*> nodes,
                     bool wholeWorkflow, uint8_t kind, Ref<IQZModelLockContext> context,
                     Ref<IQZSecurityTicket> token);
  ~TQZModelLockCookie() override;

  uint8_t Kind() const noexcept { return fKind; }
  bool WholeWorkflow() const noexcept { return fWholeWorkflow; }
  bool Released() const noexcept { return fReleased; }
  const Ref<IQZModelLockContext>& Context() const noexcept { return fContext; }
  const Ref<IQZSecurityTicket>& Token() const noexcept { return fToken; }
  // The nodes still held (a copy, taken under the workflow's lock section).
  std::vector<IQZModelNode*> Nodes() const;
  // Gives the locks back (once).
  void ReleaseLocks();

  // IQZCookie
  Ref<IUnknown> get_Owner() override;
  // IQZModelLockCookie
  Ref<IQZModelWorkFlow> get_LockOwner() override;
  Ref<IQZModelWorkFlow> GetOwnerChecked(IQZModelWorkFlow* WorkFlow) override;
  void ReleaseNode(IQZModelNode* Node) override;

 protected:
  void DoDispose() override;

 private:
  friend class TQZModelWorkFlowLocks;
  TQZModelWorkFlowLocksPtr fLocks;
  // Guarded by the workflow's lock section. Not counted: a node that goes while locked (by
  // the context that deletes it) leaves every record and cookie first (ForgetNode).
  std::vector<IQZModelNode*> fNodes;
  // Where each node stands in fNodes (a run's nodes leave one by one).
  std::unordered_map<IQZModelNode*, size_t> fPositions;
  // Removes node from fNodes (the last entry takes its place); false when it is not there.
  bool TakeNode(IQZModelNode* node);
  bool fWholeWorkflow;
  bool fReleased = false;
  bool fRestorePass = false;
  const uint8_t fKind;
  Ref<IQZModelLockContext> fContext;
  Ref<IQZSecurityTicket> fToken;
};

// The proof of an entered lock section (IQZModelLockHelper); releasing it leaves the section,
// once.
class TQZModelLockHelperCriticalSectionCookie
    : public TQZImplements<TQZCustomInterfacedObject, IQZModelLockHelperCriticalSectionCookie> {
  QZ_CLASS(TQZModelLockHelperCriticalSectionCookie, TQZCustomInterfacedObject)

 public:
  TQZModelLockHelperCriticalSectionCookie(TQZModelWorkFlowLocksPtr locks,
                                          Ref<IQZSecurityTicket> token) noexcept;
  ~TQZModelLockHelperCriticalSectionCookie() override;
  const TQZModelWorkFlowLocksPtr& Locks() const noexcept { return fLocks; }
  const Ref<IQZSecurityTicket>& Token() const noexcept { return fToken; }
  // Leaves the section; later calls do nothing.
  void Leave() noexcept;

 protected:
  void DoDispose() override;

 private:
  TQZModelWorkFlowLocksPtr fLocks;
  Ref<IQZSecurityTicket> fToken;
  std::atomic<bool> fReleased{false};
};

// The lock state of one workflow: the node records, the workflow record, the lock section and
// the token that signs the workflow's cookies. Cookies share it, so a cookie that outlives its
// workflow still finds the state (detached: it then releases nothing).
class TQZModelWorkFlowLocks : public std::enable_shared_from_this<TQZModelWorkFlowLocks> {
 public:
  explicit TQZModelWorkFlowLocks(TQZModelWorkFlow* flow);
  ~TQZModelWorkFlowLocks();
  TQZModelWorkFlowLocks(const TQZModelWorkFlowLocks&) = delete;
  TQZModelWorkFlowLocks& operator=(const TQZModelWorkFlowLocks&) = delete;

  TQZCriticalSection& Section() noexcept { return fSection; }
  // Nil once the workflow is gone (read under the section).
  TQZModelWorkFlow* WorkFlow() const noexcept { return fFlow; }
  bool Locked() const noexcept { return fLocked.load(); }
  int32_t LockedNodeCount() const noexcept { return fLockedNodeCount; }

  // The checks, under the section: the error to raise, or nil.
  OwnedException CheckWorkflowLock(IQZModelLockContext* context) const;
  OwnedException CheckNodes(const std::vector<Ref<IQZModelNode>>& nodes,
                            IQZModelLockContext* context) const;
  OwnedException CheckNodeRecords(IQZModelLockContext* context) const;
  // Records the locks and issues the cookie, under the section.
  Ref<IQZModelLockCookie> LockNodesInSection(std::vector<Ref<IQZModelNode>> nodes, uint8_t kind,
                                             IQZModelLockContext* context);
  Ref<IQZModelLockCookie> LockWorkFlowInSection(uint8_t kind, IQZModelLockContext* context);
  // Whether a load that context belongs to (the same root) holds the whole workflow, which had
  // no link to another workflow's node when the load began and gained none since.
  bool LocalLoadHeldBy(IQZModelLockContext* context) const;
  // A link side now reaches another workflow's node: the held load no longer counts as local.
  void NoteForeignLink() noexcept { fLoadLocal = false; }
  bool LoadLocal() const noexcept { return fLoadLocal.load(); }
  // Under the section: whether a load holds the whole workflow; what the load found.
  bool IsLoadHeldInSection() const noexcept { return fWorkflowLock.KindCounts[lkLoad] > 0; }
  void SetLoadLocalInSection(bool value) noexcept { fLoadLocal = value; }
  // Under the section: the cookie, just issued for the whole workflow under a load, holds the
  // pass that restores the links after a load. The node lock queries leave such a lock out:
  // without it the pass would hold nothing between its link changes.
  void MarkRestorePassInSection(IQZModelLockCookie* cookie);
  // The kinds that hold node (or the whole workflow); a restore pass's lock is left out, a
  // link change of the calling thread that a load let through counts as its kind-5 lock.
  bool GetNodeLockKinds(IQZModelNode* node, TQZModelLockKinds& kinds) const;
  bool CheckToken(IUnknown* ticket) const;
  Ref<IQZSecurityTicket> NewToken();

  // Releases the cookie's locks (once).
  void Release(TQZModelLockCookie* cookie);
  // Releases the cookie's lock on node.
  void ReleaseNode(TQZModelLockCookie* cookie, IQZModelNode* node);
  // A node goes: its record and its entries in the cookies go with it.
  void ForgetNode(IQZModelNode* node) noexcept;
  // The workflow goes: every cookie still held is released, then the state forgets it.
  void Detach() noexcept;

  // Waiting for releases: the number of releases so far, and a wait until it differs from
  // seen or wake() answers true (woken by each release and by Wake).
  uint64_t ReleaseCount();
  void WaitForRelease(uint64_t seen, const std::function<bool()>& stop);
  void Wake();
  // How many waits have begun so far.
  uint64_t WaitsBegun();

 private:
  TQZModelWorkFlow* fFlow;
  mutable TQZCriticalSection fSection;
  std::unordered_map<IQZModelNode*, TQZModelLockInfo> fNodeLocks;
  TQZModelLockInfo fWorkflowLock;
  int32_t fLockedNodeCount = 0;
  std::atomic<bool> fLocked{false};
  std::atomic<bool> fLoadLocal{false};
  int32_t fRestorePasses = 0;  // workflow locks held by restore passes
  TQZInstanceSecurityToken* fToken = nullptr;
  // The cookies not yet released (their locks go when the workflow goes).
  std::vector<TQZModelLockCookie*> fCookies;
  std::mutex fWaitLock;
  std::condition_variable fReleased;
  uint64_t fReleaseCount = 0;
  uint64_t fWaitsBegun = 0;
};

}  // namespace qz
