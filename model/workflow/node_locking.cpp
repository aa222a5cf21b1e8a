/*
 * Decides which operations may hold the nodes of a workflow at the same time. A request passes
 * through any redirection to a Try method, which walks the links for the nodes to lock and the
 * neighbours to check, tests them against the holders' contexts and records the outcome as a
 * cookie. Check and record share one section, so nothing changes between them. Releasing the
 * cookie undoes its records, leaves the context and wakes the waiters, who then try again. A set
 * that reaches into another workflow goes to a coordinator instead of being recorded here.
 */
#include "model/workflow/node_locking.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/base/remembered_cast.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/registry/scopes.h"
#include "core/threads/progress_process.h"
#include "model/model_common.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/node_lock_walk.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Kinds and records

namespace {
// Both switches start on and hold for the whole process. They are read anew at each use, so a walk
// already running on another thread may see a change half way.
std::atomic<bool> gLockNeighbourShortcut{true};
std::atomic<bool> gLoadLinkShortcut{true};
}  // namespace

// A link side change let through by a held load, for as long as the change lasts: the nodes its
// kind-5 lock would have taken (the set of that lock, found on the first question that the
// given nodes do not answer). The changes of a thread nest.
struct TQZLinkChangeStandIn {
  TQZLinkChangeStandIn(const TQZModelWorkFlowLocks* locks, TQZModelWorkFlow* flow,
                       std::vector<Ref<IQZModelNode>> nodes) noexcept;
  ~TQZLinkChangeStandIn();
  // tLinkChange and the Outer of an inner change hold this object's address, so it must stay where
  // it was made. The guard keeps it behind a unique_ptr and can therefore be moved itself.
  TQZLinkChangeStandIn(const TQZLinkChangeStandIn&) = delete;
  TQZLinkChangeStandIn& operator=(const TQZLinkChangeStandIn&) = delete;
  bool Holds(TQZModelNode* node);

  // Not owned. GetNodeLockKinds compares it with its own lock state, to pass over changes made
  // under another one.
  const TQZModelWorkFlowLocks* Locks;
  TQZModelWorkFlow* Flow;
  std::vector<Ref<IQZModelNode>> Nodes;
  // The change that was on top when this one began, nil for the outermost. It becomes the top
  // again when this one ends.
  TQZLinkChangeStandIn* Outer;
  // Unset means not walked yet, which is different from an empty set. Once filled it is kept, so
  // links altered later in the change do not alter the answers.
  std::optional<std::unordered_set<TQZModelNode*>> Set;  // the lock's set, once asked for
};

namespace {
thread_local TQZLinkChangeStandIn* tLinkChange = nullptr;
}  // namespace

TQZLinkChangeStandIn::TQZLinkChangeStandIn(const TQZModelWorkFlowLocks* locks,
                                           TQZModelWorkFlow* flow,
                                           std::vector<Ref<IQZModelNode>> nodes) noexcept
    : Locks(locks), Flow(flow), Nodes(std::move(nodes)), Outer(tLinkChange) {
  tLinkChange = this;
}

TQZLinkChangeStandIn::~TQZLinkChangeStandIn() {
  // Guards end in the reverse order of their making.
  if (tLinkChange == this) tLinkChange = Outer;
}

void UseLoadLinkShortcut(bool value) noexcept { gLoadLinkShortcut = value; }
bool UseLoadLinkShortcut() noexcept { return gLoadLinkShortcut.load(); }

void UseLockNeighbourShortcut(bool value) noexcept { gLockNeighbourShortcut = value; }
bool UseLockNeighbourShortcut() noexcept { return gLockNeighbourShortcut.load(); }

// Tells which way a lock spreads from the given nodes. With None, as for lkLoad, a node lock takes
// just the given nodes, and a lock of the whole workflow does not go to the coordinator.
TQZLockDirection LockKindDirection(uint8_t kind) {
  (void)LockKindToLevel(kind);  // the range check
  switch (kind) {
    case lkActivate:
      return TQZLockDirection::Upstream;
    case lkDeactivate:
    case lkDelete:
    case lkReplaceConnection:
    case lkLinkChange:
      return TQZLockDirection::Downstream;
    default:
      return TQZLockDirection::None;
  }
}

// One holder is enough to remember. By LockContextsCompatible, contexts that passed the check
// against each other either have the same root or all have shared roots, so a newcomer gets the
// same answer from whichever of them is stored.
void TQZModelLockInfo::Add(uint8_t kind, IQZModelLockContext* context) {
  Holder = Ref<IQZModelLockContext>(context);
  ++Count;
  // A kind joins the set with its first lock and leaves it with its last. After two locks of
  // lkDelete and one of lkLoad, removing one lkDelete leaves Count at 2 and both kinds in Kinds.
  if (++KindCounts[kind] == 1) Kinds |= LockKindSet(kind);
}

void TQZModelLockInfo::Remove(uint8_t kind) {
  // Removing a kind that is not held changes nothing, so no count drops below zero. Holder goes
  // with the last lock of whatever kind; until then it stays the context added last.
  if (Count <= 0 || KindCounts[kind] <= 0) return;
  if (--Count == 0) Holder = nullptr;
  if (--KindCounts[kind] == 0) Kinds -= LockKindSet(kind);
}

// ---------------------------------------------------------------------------------------
// Contexts

Ref<IQZModelLockContext> TQZModelLockContext::get_RootContext() {
  return Ref<IQZModelLockContext>(static_cast<IQZModelLockContext*>(this));
}

// Two contexts get along when they belong to the same root, as the nested steps of one operation
// do, or when both roots are shared. A root that is not shared therefore keeps out every context
// but its own. A nil on either side is a refusal.
bool LockContextsCompatible(IQZModelLockContext* context, IQZModelLockContext* other) {
  if (!context || !other) return false;
  Ref<IQZModelLockContext> root = context->get_RootContext();
  // A context that names no root stands as its own.
  if (!root) root = Ref<IQZModelLockContext>(context);
  Ref<IQZModelLockContext> otherRoot = other->get_RootContext();
  if (!otherRoot) otherRoot = Ref<IQZModelLockContext>(other);
  if (SameInstance(root.get(), otherRoot.get())) return true;
  return root->get_Shared() && otherRoot->get_Shared();
}

bool TQZModelLockContext::IsCompatible(IQZModelLockContext* Other) {
  return LockContextsCompatible(this, Other);
}

void TQZModelLockContext::EnterLock() {
  // Counting and installing must be one step. Otherwise a LeaveLock on another thread could bring
  // the count back to 0 between the increment and the Push, and find nothing to take out.
  std::lock_guard guard(fInstallLock);
  if (IncNesting() != 1) return;
  try {
    Ref<IQZExecutionContext> current = GetCurrentExecutionContext();
    current->Push(IQZModelLockContext::IID, static_cast<IQZModelLockContext*>(this));
    // Remembered because the matching LeaveLock may run on another thread with another current
    // execution context. The value has to be removed from the one it was pushed to.
    fInstalledIn = std::move(current);
  } catch (...) {
    // Without this the next EnterLock would count 2, take the context for installed and skip the
    // Push.
    DecNesting();
    throw;
  }
}

// Only the leave that brings the count to 0 uninstalls the context: after three enters, the third
// leave does. Moving fInstalledIn out under the lock leaves it nil for the next EnterLock, and the
// removal itself runs with fInstallLock already left.
void TQZModelLockContext::LeaveLock() noexcept {
  Ref<IQZExecutionContext> installed;
  {
    std::lock_guard guard(fInstallLock);
    if (DecNesting() != 0) return;
    installed = std::move(fInstalledIn);
  }
  if (!installed) return;
  TQZObject* obj = nullptr;
  if (!TryGetInterfaceObject(installed.get(), obj)) return;
  if (auto* context = dynamic_cast<TQZExecutionContext*>(obj))
    context->RemoveValue(IQZModelLockContext::IID, static_cast<IQZModelLockContext*>(this));
}

namespace {

TQZModelLockContext* OwnContext(IQZModelLockContext* context) noexcept {
  TQZObject* obj = nullptr;
  if (!context || !TryGetInterfaceObject(context, obj)) return nullptr;
  return dynamic_cast<TQZModelLockContext*>(obj);
}

// A context of another kind (a nested workflow's) is installed by whoever made it; only its
// counter follows the locks.
void EnterContext(IQZModelLockContext* context) {
  if (TQZModelLockContext* own = OwnContext(context))
    own->EnterLock();
  else if (context)
    context->IncNesting();
}

void LeaveContext(IQZModelLockContext* context) noexcept {
  if (TQZModelLockContext* own = OwnContext(context)) {
    own->LeaveLock();
  } else if (context) {
    try {
      context->DecNesting();
    } catch (...) {
    }
  }
}

// A record without a holder is free for everyone, a nil context included. A held record refuses a
// nil context.
bool Compatible(const Ref<IQZModelLockContext>& holder, IQZModelLockContext* context) {
  return !holder || (context && context->IsCompatible(holder.get()));
}

// The object as T when its class is T or derives from it (the class information answers
// without a dynamic cast).
template <class T>
T* ObjectAs(TQZObject* obj) noexcept {
  return obj && obj->InheritsFrom(T::StaticClass()) ? static_cast<T*>(obj) : nullptr;
}

// Nil for a node of another class. Going through the object and casting back to IQZModelNode gives
// one pointer per node, whichever interface pointer the caller had; fNodeLocks is keyed by that
// pointer.
TQZModelNode* ModelNodeOf(IUnknown* node) {
  TQZObject* obj = nullptr;
  if (!node || !TryGetInterfaceObject(node, obj)) return nullptr;
  return ObjectAs<TQZModelNode>(obj);
}

Ref<IQZModelNode> NodeRef(TQZModelNode* node) {
  return Ref<IQZModelNode>(static_cast<IQZModelNode*>(node));
}

}  // namespace

// Reusing the installed context is what lets an operation lock again what it holds already:
// EnterLock installs the context with the first lock, later locks of the same execution find it
// here, and the same root makes them compatible. Only an execution that has none gets a new one.
Ref<IQZModelLockContext> CurrentLockContext(uint8_t kind) {
  Ref<IQZModelLockContext> context;
  if (TryGetContextValue(context) && context) return context;
  return Ref<IQZModelLockContext>(
      static_cast<IQZModelLockContext*>(Make<TQZModelLockContext>(kind == lkActivate).get()));
}

// ---------------------------------------------------------------------------------------
// Cookies

TQZModelLockCookie::TQZModelLockCookie(TQZModelWorkFlowLocksPtr locks,
                                       std::vector<IQZModelNode*> nodes, bool wholeWorkflow,
                                       uint8_t kind, Ref<IQZModelLockContext> context,
                                       Ref<IQZSecurityTicket> token)
    : fLocks(std::move(locks)),
      fNodes(std::move(nodes)),
      fWholeWorkflow(wholeWorkflow),
      fKind(kind),
      fContext(std::move(context)),
      fToken(std::move(token)) {}

TQZModelLockCookie::~TQZModelLockCookie() = default;

// Returns a copy taken in the section, since Release, ReleaseNode and ForgetNode change fNodes
// from other threads in that same section.
std::vector<IQZModelNode*> TQZModelLockCookie::Nodes() const {
  if (!fLocks) return {};
  std::lock_guard guard(fLocks->Section());
  return fNodes;
}

// Removes a node without a search by moving the last one into its place. Taking A from [A, B, C]
// gives [C, B], with the position of C set to 0; the last node is simply popped. The order of
// fNodes is not kept. False means the cookie does not hold the node. Callers are inside the
// section.
bool TQZModelLockCookie::TakeNode(IQZModelNode* node) {
  auto it = fPositions.find(node);
  if (it == fPositions.end()) return false;
  const size_t at = it->second;
  fPositions.erase(it);
  if (at + 1 != fNodes.size()) {
    fNodes[at] = fNodes.back();
    fPositions[fNodes[at]] = at;
  }
  fNodes.pop_back();
  return true;
}

void TQZModelLockCookie::ReleaseLocks() {
  if (fLocks) fLocks->Release(this);
}

Ref<IUnknown> TQZModelLockCookie::get_Owner() {
  Ref<IQZModelWorkFlow> owner = get_LockOwner();
  return owner ? Ref<IUnknown>(owner.get()) : nullptr;
}

// Detach clears the workflow pointer in the section, so it is read and turned into a reference
// there. Nil once the workflow has let go of its locks.
Ref<IQZModelWorkFlow> TQZModelLockCookie::get_LockOwner() {
  if (!fLocks) return nullptr;
  std::lock_guard guard(fLocks->Section());
  TQZModelWorkFlow* flow = fLocks->WorkFlow();
  return flow ? Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(flow)) : nullptr;
}

// Raises when the cookie has no owner any more, when the owner is a different workflow, and also
// for a nil WorkFlow.
Ref<IQZModelWorkFlow> TQZModelLockCookie::GetOwnerChecked(IQZModelWorkFlow* WorkFlow) {
  Ref<IQZModelWorkFlow> owner = get_LockOwner();
  if (!owner || !WorkFlow || !SameInstance(owner.get(), WorkFlow))
    CreateSenderError(this, SInvalidNodesLockCookieOwner)->Raise();
  return owner;
}

void TQZModelLockCookie::ReleaseNode(IQZModelNode* Node) {
  if (fLocks) fLocks->ReleaseNode(this, Node);
}

// Dropping the last reference to a cookie unlocks its nodes. After an explicit release this does
// nothing more, because Release finds fReleased set.
void TQZModelLockCookie::DoDispose() {
  ReleaseLocks();
  TQZImplements::DoDispose();
}

TQZModelLockHelperCriticalSectionCookie::TQZModelLockHelperCriticalSectionCookie(
    TQZModelWorkFlowLocksPtr locks, Ref<IQZSecurityTicket> token) noexcept
    : fLocks(std::move(locks)), fToken(std::move(token)) {}

TQZModelLockHelperCriticalSectionCookie::~TQZModelLockHelperCriticalSectionCookie() { Leave(); }

// EndCriticalSection, DoDispose and the destructor may all come here for one cookie. The exchange
// lets the first through, so one Enter is matched by one Leave.
void TQZModelLockHelperCriticalSectionCookie::Leave() noexcept {
  if (fLocks && !fReleased.exchange(true)) fLocks->Section().Leave();
}

void TQZModelLockHelperCriticalSectionCookie::DoDispose() {
  Leave();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// The lock state of a workflow

TQZModelWorkFlowLocks::TQZModelWorkFlowLocks(TQZModelWorkFlow* flow)
    : fFlow(flow), fToken(New<TQZInstanceSecurityToken>()) {}

TQZModelWorkFlowLocks::~TQZModelWorkFlowLocks() {
  // Owned through a plain pointer, so it is freed by hand here.
  if (fToken) fToken->Free();
}

// Like CheckNodes and CheckNodeRecords, this returns the refusal instead of raising it, and nil
// when the lock may go on. A waiting caller can then treat a refusal as a reason to try again. The
// section must be held, or the answer is out of date before it is used.
OwnedException TQZModelWorkFlowLocks::CheckWorkflowLock(IQZModelLockContext* context) const {
  if (fWorkflowLock.Count >= 1 && !Compatible(fWorkflowLock.Holder, context))
    return CreateSenderError(fFlow, SAllWorkflowNodesLocked);
  return nullptr;
}

OwnedException TQZModelWorkFlowLocks::CheckNodes(const std::vector<Ref<IQZModelNode>>& nodes,
                                                 IQZModelLockContext* context) const {
  // Without records no node can be held (the lookups below have no other effect).
  if (fNodeLocks.empty()) return nullptr;
  for (const Ref<IQZModelNode>& node : nodes) {
    if (!node) continue;
    TQZModelNode* model = ModelNodeOf(node.get());
    // Looked up by the same pointer the records were made with. A node of another class has no
    // such form and is looked up as given.
    auto it = fNodeLocks.find(model ? static_cast<IQZModelNode*>(model) : node.get());
    if (it != fNodeLocks.end() && !Compatible(it->second.Holder, context))
      return CreateSenderErrorFmt(fFlow, SNodeIsLocked, {node->get_DisplayName()});
  }
  return nullptr;
}

// Guards a lock of the whole workflow: one node held by an incompatible context is enough to
// refuse it, while nodes held by the caller's own operation do not stand in the way.
// fLockedNodeCount counts locks, not nodes, so a node held by two cookies adds 2 to the number in
// the message.
OwnedException TQZModelWorkFlowLocks::CheckNodeRecords(IQZModelLockContext* context) const {
  if (fLockedNodeCount < 1) return nullptr;
  for (const auto& [node, info] : fNodeLocks)
    if (!Compatible(info.Holder, context))
      return CreateSenderErrorFmt(fFlow, SWorkflowContainsLockedNodes, {fLockedNodeCount});
  return nullptr;
}

Ref<IQZSecurityTicket> TQZModelWorkFlowLocks::NewToken() {
  Ref<IQZSecurityTicket> ticket;
  fToken->CreateTicket(ticket);
  return ticket;
}

bool TQZModelWorkFlowLocks::CheckToken(IUnknown* ticket) const {
  return ticket && fToken->CheckTicket(ticket);
}

// Records without checking: the caller has run the checks and still holds the section. The nodes
// must be in the pointer form ModelNodeOf leads to and free of duplicates, because fPositions
// keeps one position per node while fNodes would get the node twice.
Ref<IQZModelLockCookie> TQZModelWorkFlowLocks::LockNodesInSection(
    std::vector<Ref<IQZModelNode>> nodes, uint8_t kind, IQZModelLockContext* context) {
  (void)LockKindDirection(kind);
  std::lock_guard guard(fSection);
  EnterContext(context);
  try {
    if (fFlow) {
      std::vector<TQZModelNode*> hooked;
      hooked.reserve(nodes.size());
      for (const Ref<IQZModelNode>& node : nodes)
        if (TQZModelNode* model = ModelNodeOf(node.get())) hooked.push_back(model);
      // The hook comes before any record is made. It can refuse the lock by raising, and then
      // leaving the context is all there is to undo.
      fFlow->NodesLocking(hooked, kind);
    }
    auto cookie = Make<TQZModelLockCookie>(shared_from_this(), std::vector<IQZModelNode*>{}, false,
                                           kind, Ref<IQZModelLockContext>(context), NewToken());
    // Not registered yet: should the reservations fail, its disposal releases nothing.
    cookie->fReleased = true;
    // Room is made before the first record, so the push_back calls below, the one to fCookies
    // included, have nothing left to allocate.
    cookie->fNodes.reserve(nodes.size());
    cookie->fPositions.reserve(nodes.size());
    fCookies.reserve(fCookies.size() + 1);
    for (const Ref<IQZModelNode>& node : nodes) {
      fNodeLocks[node.get()].Add(kind, context);
      cookie->fPositions.emplace(node.get(), cookie->fNodes.size());
      cookie->fNodes.push_back(node.get());
    }
    fLockedNodeCount += static_cast<int32_t>(nodes.size());
    fLocked = true;
    fCookies.push_back(cookie.get());
    // From here on the cookie answers for its records, and its release or disposal takes them
    // back.
    cookie->fReleased = false;
    return Ref<IQZModelLockCookie>(static_cast<IQZModelLockCookie*>(cookie.get()));
  } catch (...) {
    LeaveContext(context);
    throw;
  }
}

// The whole workflow is one record of its own. No entry is made per node and fLockedNodeCount
// stays as it is, so CheckWorkflowLock and not CheckNodes is what finds this lock. The hook gets
// an empty list in place of the nodes.
Ref<IQZModelLockCookie> TQZModelWorkFlowLocks::LockWorkFlowInSection(uint8_t kind,
                                                                     IQZModelLockContext* context) {
  (void)LockKindDirection(kind);
  std::lock_guard guard(fSection);
  EnterContext(context);
  try {
    if (fFlow) fFlow->NodesLocking({}, kind);
    auto cookie = Make<TQZModelLockCookie>(shared_from_this(), std::vector<IQZModelNode*>{}, true,
                                           kind, Ref<IQZModelLockContext>(context), NewToken());
    cookie->fReleased = true;
    fCookies.reserve(fCookies.size() + 1);
    fWorkflowLock.Add(kind, context);
    fLocked = true;
    fCookies.push_back(cookie.get());
    cookie->fReleased = false;
    return Ref<IQZModelLockCookie>(static_cast<IQZModelLockCookie*>(cookie.get()));
  } catch (...) {
    LeaveContext(context);
    throw;
  }
}

// True when the operation behind context, compared by root, holds the load that found no link to
// another workflow. Shared roots are not enough here, unlike in LockContextsCompatible. The flag
// is read first without the section to answer the common case cheaply, and again inside it, since
// it may have changed in between.
bool TQZModelWorkFlowLocks::LocalLoadHeldBy(IQZModelLockContext* context) const {
  if (!context || !fLoadLocal.load()) return false;
  std::lock_guard guard(fSection);
  if (!fLoadLocal.load() || fWorkflowLock.KindCounts[lkLoad] < 1 || !fWorkflowLock.Holder)
    return false;
  Ref<IQZModelLockContext> root = context->get_RootContext();
  Ref<IQZModelLockContext> holderRoot = fWorkflowLock.Holder->get_RootContext();
  return SameInstance(root ? root.get() : context,
                      holderRoot ? holderRoot.get() : fWorkflowLock.Holder.get());
}

bool TQZModelWorkFlowLocks::GetNodeLockKinds(IQZModelNode* node, TQZModelLockKinds& kinds) const {
  kinds = {};
  std::lock_guard guard(fSection);
  if (!fFlow || fFlow->IsDisposed()) return false;
  bool locked = false;
  // Locks taken by LockRestorePass are not reported. With one such pass and nothing else, Count is
  // 1 and fRestorePasses is 1, so the workflow counts as unlocked. With a lkDelete lock added,
  // Count is 2: the kinds are reported, but lkLoad is taken out because its count of 1 is covered
  // by the pass. An ordinary load beside the pass makes that count 2, and lkLoad stays.
  if (fWorkflowLock.Count > fRestorePasses) {
    kinds |= fWorkflowLock.Kinds;
    if (fRestorePasses > 0 && fWorkflowLock.KindCounts[lkLoad] <= fRestorePasses)
      kinds.Exclude(lkLoad);
    locked = true;
  }
  if (auto it = node ? fNodeLocks.find(node) : fNodeLocks.end(); it != fNodeLocks.end()) {
    kinds |= it->second.Kinds;
    locked = true;
  }
  TQZModelNode* model = tLinkChange && node ? ModelNodeOf(node) : nullptr;
  // A change let through by a held load has no record, so its nodes are added here. Whoever asks
  // on this thread sees lkLinkChange just as if the lock had been taken. One match is enough,
  // hence the break.
  for (TQZLinkChangeStandIn* change = tLinkChange; model && change; change = change->Outer)
    if (change->Locks == this && change->Holds(model)) {
      kinds.Include(lkLinkChange);
      locked = true;
      break;
    }
  return locked;
}

// Marks a cookie once, so that the one decrement in Release balances the count. A released cookie
// or one of another class is left alone. Must run in the section that recorded the lock, or
// another thread could see the load unmarked.
void TQZModelWorkFlowLocks::MarkRestorePassInSection(IQZModelLockCookie* cookie) {
  TQZObject* obj = nullptr;
  auto* own = cookie && TryGetInterfaceObject(cookie, obj) ? dynamic_cast<TQZModelLockCookie*>(obj)
                                                           : nullptr;
  if (!own || own->fReleased || own->fRestorePass) return;
  own->fRestorePass = true;
  ++fRestorePasses;
}

// Takes back everything the cookie recorded. Testing and setting fReleased inside the section
// makes a second call, or one racing on another thread, a no-op. Emptied records are erased, since
// CheckNodes relies on an empty map meaning that no node is held. The waiters are woken last, when
// a new attempt can succeed.
void TQZModelWorkFlowLocks::Release(TQZModelLockCookie* cookie) {
  Ref<IQZModelLockContext> context;
  {
    std::lock_guard guard(fSection);
    if (cookie->fReleased) return;
    cookie->fReleased = true;
    context = cookie->fContext;
    if (cookie->fWholeWorkflow) fWorkflowLock.Remove(cookie->fKind);
    if (std::exchange(cookie->fRestorePass, false)) --fRestorePasses;
    for (IQZModelNode* node : cookie->fNodes) {
      auto it = fNodeLocks.find(node);
      if (it == fNodeLocks.end()) continue;
      it->second.Remove(cookie->fKind);
      if (it->second.Count == 0) fNodeLocks.erase(it);
    }
    fLockedNodeCount -= static_cast<int32_t>(cookie->fNodes.size());
    fLocked = fWorkflowLock.Count > 0 || fLockedNodeCount > 0;
    std::erase(fCookies, cookie);
    cookie->fNodes.clear();
    cookie->fPositions.clear();
    cookie->fWholeWorkflow = false;
    // After Detach there is no workflow left to tell. Otherwise the hook runs still inside the
    // section, with the counts already showing the release.
    if (fFlow) {
      try {
        fFlow->NodesUnlocked(static_cast<IQZModelLockCookie*>(cookie));
      } catch (...) {
        // The locks are gone already: the context and the waiters follow before it raises.
        LeaveContext(context.get());
        Wake();
        throw;
      }
    }
  }
  LeaveContext(context.get());
  Wake();
}

// Gives back one node before the rest. The cookie stays registered and its context entered even
// when no node is left; both end with Release. A node the cookie does not hold is ignored, so the
// count is lowered once per node and cookie.
void TQZModelWorkFlowLocks::ReleaseNode(TQZModelLockCookie* cookie, IQZModelNode* node) {
  if (!node) return;
  {
    std::lock_guard guard(fSection);
    if (cookie->fReleased) return;
    TQZModelNode* model = ModelNodeOf(node);
    IQZModelNode* key = model ? static_cast<IQZModelNode*>(model) : node;
    if (!cookie->TakeNode(key)) return;
    if (auto it = fNodeLocks.find(key); it != fNodeLocks.end()) {
      it->second.Remove(cookie->fKind);
      if (it->second.Count == 0) fNodeLocks.erase(it);
    }
    --fLockedNodeCount;
    fLocked = fWorkflowLock.Count > 0 || fLockedNodeCount > 0;
  }
  Wake();
}

// For a node that goes away while locked: records and cookies hold plain pointers to it. The node
// leaves the count with all its locks, so one held by two cookies takes a count of 5 to 3. It also
// leaves every cookie, and a later Release subtracts only the nodes still listed.
void TQZModelWorkFlowLocks::ForgetNode(IQZModelNode* node) noexcept {
  {
    std::lock_guard guard(fSection);
    auto it = fNodeLocks.find(node);
    if (it == fNodeLocks.end()) return;
    fLockedNodeCount -= it->second.Count;
    fNodeLocks.erase(it);
    for (TQZModelLockCookie* cookie : fCookies) cookie->TakeNode(node);
    fLocked = fWorkflowLock.Count > 0 || fLockedNodeCount > 0;
  }
  Wake();
}

// Ends all locks before the workflow goes. Cookies may outlive it, as they share ownership of this
// state. fFlow is cleared last so that NodesUnlocked still reaches the workflow for each cookie;
// afterwards get_LockOwner returns nil and GetNodeLockKinds reports nothing.
void TQZModelWorkFlowLocks::Detach() noexcept {
  for (;;) {
    Ref<TQZModelLockCookie> cookie;
    {
      std::lock_guard guard(fSection);
      if (fCookies.empty()) break;
      // A cookie whose last reference is going finishes its own release.
      cookie = Ref<TQZModelLockCookie>(fCookies.back());
    }
    try {
      cookie->ReleaseLocks();
    } catch (...) {
    }
    std::lock_guard guard(fSection);
    // Takes the cookie out even if its release did nothing. Otherwise the loop would meet the same
    // last cookie again and not end.
    std::erase(fCookies, cookie.get());
  }
  std::lock_guard guard(fSection);
  fFlow = nullptr;
}

uint64_t TQZModelWorkFlowLocks::ReleaseCount() {
  std::lock_guard guard(fWaitLock);
  return fReleaseCount;
}

// Sleeps until the release count differs from seen or stop says so. A release that came after seen
// was read makes this return at once. A nil stop is allowed.
void TQZModelWorkFlowLocks::WaitForRelease(uint64_t seen, const std::function<bool()>& stop) {
  std::unique_lock guard(fWaitLock);
  auto woken = [&] { return fReleaseCount != seen || (stop && stop()); };
  if (woken()) return;
  // Reached only by calls that go on to sleep; one that returns above is not counted in
  // WaitsBegun.
  ++fWaitsBegun;
  fReleased.wait(guard, woken);
}

uint64_t TQZModelWorkFlowLocks::WaitsBegun() {
  std::lock_guard guard(fWaitLock);
  return fWaitsBegun;
}

// The count is raised under fWaitLock, so a waiter either sees the new value when it tests or is
// already asleep and gets the notification. All waiters wake, because which of them can now
// succeed is not known here.
void TQZModelWorkFlowLocks::Wake() {
  {
    std::lock_guard guard(fWaitLock);
    ++fReleaseCount;
  }
  fReleased.notify_all();
}

// ---------------------------------------------------------------------------------------
// The workflow's operations

namespace {

template <class F>
void ForEachLink(TQZWorkFlowLinkArray* links, F&& f) {
  for (int32_t k = 0; links && k < links->Count(); ++k)
    if (IQZWorkFlowLink* link = links->GetItemRaw(k)) f(link);
}

// The links into the ports of an input collection: a multi-input port's array, else its one
// link. The collections hold input ports only.
template <class F>
void ForEachInputLink(TQZWorkFlowInputPorts* ports, F&& f) {
  for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
    TQZWorkFlowInputPort* input = ports->InputPortObjectAt(i);
    if (!input) continue;
    if (auto* multi = ObjectAs<TQZModelNodeMultiInputPort>(input)) {
      ForEachLink(multi->InputLinks(), f);
    } else if (Ref<IQZWorkFlowLink> link = input->get_InputLink()) {
      f(link.get());
    }
  }
}

template <class F>
void ForEachOutputLink(TQZWorkFlowOutputPorts* ports, F&& f) {
  for (int32_t i = 0; ports && i < ports->GetCount(); ++i)
    if (TQZWorkFlowOutputPort* output = ports->OutputPortObjectAt(i))
      ForEachLink(output->OutputLinks(), f);
}

// The model node of a port; nil for a node of another class. A port outside a collection or
// a collection without a node raises as GetPortNode does.
TQZModelNode* PortModelNode(IUnknown* port) {
  if (auto* object = port ? RememberedCast<TQZWorkFlowPort>(port) : nullptr)
    if (TQZWorkFlowPorts* ports = object->Ports())
      if (auto* node = ObjectAs<TQZModelNode>(ports->Owner())) return node;
  return dynamic_cast<TQZModelNode*>(GetPortNode(port));
}

// The node at the other end of link, seen from a node's input side (its source) or output
// side (its target); nil while that side is unset.
TQZModelNode* SourceNode(IQZWorkFlowLink* link) {
  Ref<IQZWorkFlowOutputPort> port = link->get_SourcePort();
  return port ? PortModelNode(port.get()) : nullptr;
}

TQZModelNode* TargetNode(IQZWorkFlowLink* link) {
  Ref<IQZWorkFlowInputPort> port = link->get_TargetPort();
  return port ? PortModelNode(port.get()) : nullptr;
}

// Subscribed to a waiting lock's process: its cancellation wakes the waiter. The subscription
// holds the watch and the watch holds the lock state: a wait that ends inside a sink call
// unsubscribes without waiting for a cancellation being delivered on another thread, which
// then still finds both alive.
class TCancelWatch : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TCancelWatch, TQZInterfacedObject)

 public:
  explicit TCancelWatch(TQZModelWorkFlowLocksPtr locks) noexcept : fLocks(std::move(locks)) {}
  void Invoke() override {
    // Set before Wake, which takes fWaitLock: the waiter then finds the flag at its next test and
    // cannot fall asleep past it. Wake also stirs the workflow's other waiters, who just try their
    // locks once more.
    fCancelled = true;
    fLocks->Wake();
  }
  bool Cancelled() const noexcept { return fCancelled.load(); }

 private:
  TQZModelWorkFlowLocksPtr fLocks;
  std::atomic<bool> fCancelled{false};
};

}  // namespace

bool TQZModelWorkFlow::OwnsLockNode(TQZModelNode* node) {
  // An item of the own collection at once; else whatever FindModelNode finds (the nodes of
  // workflows that lock through this one).
  return node->Collection() == NodesObject() ||
         FindModelNode(static_cast<IQZModelNode*>(node)) == node;
}

// Finds the set to lock and the nodes next to it. With A linked to B and B to C, lkDelete on A
// locks all three. lkDeactivate on A with B not active locks A alone, and B becomes a neighbour.
// False means a node of another workflow was met and the results are not enough for a local lock.
// Callers hold the section or, through Holds, rely on the load that bars other operations.
bool TQZModelWorkFlow::CollectLockNodes(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                                        std::vector<Ref<IQZModelNode>>& locked,
                                        std::vector<Ref<IQZModelNode>>& neighbours) {
  const TQZLockDirection direction = LockKindDirection(kind);
  bool local = true;
  std::unordered_set<TQZModelNode*> seen;
  std::vector<TQZModelNode*> order;
  // A node of this workflow joins the set; another workflow's node abandons the local lock
  // (it is left out when no coordinator takes over).
  auto take = [&](TQZModelNode* node) {
    if (!node || seen.contains(node)) return;
    if (!OwnsLockNode(node)) {
      local = false;
      return;
    }
    seen.insert(node);
    order.push_back(node);
  };
  for (const Ref<IQZModelNode>& node : nodes) take(ModelNodeOf(node.get()));
  // The list grows while it is walked: take appends each new node and its links are followed in a
  // later turn. The seen set makes circles of links end. Indices are used because appending may
  // move the elements.
  for (size_t i = 0; i < order.size() && direction != TQZLockDirection::None; ++i) {
    TQZModelNode* node = order[i];
    auto follow = [&](IQZWorkFlowLink* link, bool upstream) {
      if (IsLinkExcluded(link)) return;
      TQZModelNode* next = upstream ? SourceNode(link) : TargetNode(link);
      if (!next) return;
      // An active source ends the walk upstream. It is still found as a neighbour below, so a
      // conflicting lock on it refuses the activation.
      if (upstream && next->Status() == mnsActive) return;
      // A target that is not active has nothing to deactivate, so the walk does not go past it.
      // lkDelete, lkReplaceConnection and lkLinkChange follow every target.
      if (!upstream && kind == lkDeactivate && next->Status() != mnsActive) return;
      take(next);
    };
    if (direction == TQZLockDirection::Upstream) {
      auto inputs = [&](IQZWorkFlowLink* link) { follow(link, true); };
      ForEachInputLink(node->InputPortsObject(), inputs);
      ForEachInputLink(node->ServiceInputPorts(), inputs);
    } else {
      auto outputs = [&](IQZWorkFlowLink* link) { follow(link, false); };
      ForEachOutputLink(node->OutputPortsObject(), outputs);
      ForEachOutputLink(node->ServiceOutputPorts(), outputs);
    }
  }
  locked.clear();
  locked.reserve(order.size());
  for (TQZModelNode* node : order) locked.push_back(NodeRef(node));
  // The neighbours: linked to the set, not in it; checked, not locked.
  neighbours.clear();
  // Keeps a node that is linked to the set several times from being listed more than once.
  std::unordered_set<TQZModelNode*> near;
  auto neighbour = [&](TQZModelNode* next) {
    if (!next || seen.contains(next) || !near.insert(next).second) return;
    // Another workflow's node gives up the local lock even as a mere neighbour, since its records
    // are not kept here.
    if (!OwnsLockNode(next)) {
      local = false;
      return;
    }
    neighbours.push_back(NodeRef(next));
  };
  // A walk downstream that follows every target took each linked target already (or gave up
  // the local lock at another workflow's one): the outputs add no neighbour then, and their
  // walk is left out.
  const bool outputsTaken = direction == TQZLockDirection::Downstream && kind != lkDeactivate;
  // Both sides are searched for kinds without a direction too: a lock on the given nodes alone is
  // still refused when a node linked to them is held by someone else.
  for (TQZModelNode* node : order) {
    auto inputs = [&](IQZWorkFlowLink* link) {
      if (!IsLinkExcluded(link)) neighbour(SourceNode(link));
    };
    auto outputs = [&](IQZWorkFlowLink* link) {
      if (!IsLinkExcluded(link)) neighbour(TargetNode(link));
    };
    ForEachInputLink(node->InputPortsObject(), inputs);
    ForEachInputLink(node->ServiceInputPorts(), inputs);
    if (outputsTaken && UseLockNeighbourShortcut()) continue;
    ForEachOutputLink(node->OutputPortsObject(), outputs);
    ForEachOutputLink(node->ServiceOutputPorts(), outputs);
  }
  return local;
}

// Makes one attempt. A local refusal comes back as an error object, so that WaitForLock can try
// again; nil means cookie is set. What the coordinator or the NodesLocking hook raises is not
// caught here and ends a wait as well.
OwnedException TQZModelWorkFlow::TryLockNodes(const std::vector<Ref<IQZModelNode>>& nodes,
                                              uint8_t kind, IQZModelNode* extraNode,
                                              Ref<IQZModelLockContext>& context,
                                              Ref<IQZModelLockCookie>& cookie) {
  (void)LockKindDirection(kind);
  context = CurrentLockContext(kind);
  std::vector<Ref<IQZModelNode>> locked, neighbours;
  bool local = true;
  {
    // Held from the first check to the record. If it were left in between, another thread could
    // lock one of the checked nodes or change the set.
    std::lock_guard guard(fLocks->Section());
    if (OwnedException error = fLocks->CheckWorkflowLock(context.get())) return error;
    local = CollectLockNodes(nodes, kind, locked, neighbours);
    if (local) {
      if (OwnedException error = fLocks->CheckNodes(locked, context.get())) return error;
      if (OwnedException error = fLocks->CheckNodes(neighbours, context.get())) return error;
      // Checked but not locked, and its links are not walked. LockLinkSideChange passes the new
      // source of a link this way.
      if (extraNode) {
        if (OwnedException error =
                fLocks->CheckNodes({Ref<IQZModelNode>(extraNode)}, context.get()))
          return error;
      }
      cookie = fLocks->LockNodesInSection(std::move(locked), kind, context.get());
      return nullptr;
    }
  }
  // The nodes reach into other workflows: the coordinator takes the lock, under the caller's
  // context. Without one the scope's lookup error is raised; a local lock would leave the
  // other workflows' nodes unlocked.
  Ref<IQZOrmelinServerModelLockHelper> helper;
  ScopeGetObject(IsDisposed() ? nullptr : GetScope(), helper);
  // Installed for the length of the call, so that CurrentLockContext finds the caller's context
  // when the coordinator's work comes back to it.
  TQZContextValueGuard installed(IQZModelLockContext::IID, context.get());
  helper->LockNodes(nodes, kind, cookie, extraNode);
  return nullptr;
}

Ref<IQZOrmelinServerModelLockHelper> TQZModelWorkFlow::FindServerLockHelper() {
  Ref<IQZOrmelinServerModelLockHelper> helper;
  if (TQZInterfacesScope* scope = IsDisposed() ? nullptr : GetScope())
    ScopeFindObject(scope, helper);
  return helper;
}

void TQZModelWorkFlow::LockNodes(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                                 Ref<IQZModelLockCookie>& cookie, IQZModelNode* extraNode) {
  Ref<IQZModelLockContext> context;
  LockNodesWithContext(nodes, kind, context, cookie, extraNode);
}

// A workflow that locks through another one hands the whole request over, so all of their nodes
// are recorded in one place and can be checked against each other. context is filled in before the
// checks and is therefore set after a refusal too.
void TQZModelWorkFlow::LockNodesWithContext(const std::vector<Ref<IQZModelNode>>& nodes,
                                            uint8_t kind, Ref<IQZModelLockContext>& context,
                                            Ref<IQZModelLockCookie>& cookie,
                                            IQZModelNode* extraNode) {
  cookie = nullptr;
  if (TQZModelWorkFlow* target = GetLockWorkFlow(); target != this)
    return target->LockNodesWithContext(nodes, kind, context, cookie, extraNode);
  if (OwnedException error = TryLockNodes(nodes, kind, extraNode, context, cookie)) error->Raise();
}

// Repeats attempt until it returns no error, which gives true, or until the process is cancelled,
// which gives false. The attempt comes before the first look at the cancellation, so a lock that
// is free is taken even then. An exception from attempt passes through, and TUnadvise still ends
// the subscription.
bool TQZModelWorkFlow::WaitForLock(IQZProgressTrackerProcess* process,
                                   const std::function<OwnedException()>& attempt) {
  // A cancellation wakes the waiter at once.
  Ref<TCancelWatch> watch = Make<TCancelWatch>(fLocks);
  Ref<IQZDelegateConnectionCookie> subscription;
  if (process) {
    Ref<IQZNotifyDelegateConnectionPoint> point;
    process->get_OnCancel(point);
    if (point) subscription = point->Advise(static_cast<IQZNotifyDelegate*>(watch.get()));
  }
  struct TUnadvise {
    Ref<IQZDelegateConnectionCookie>& Cookie;
    ~TUnadvise() { UnadviseCookie(Cookie, true); }
  } unadvise{subscription};
  // The process is asked as well as the watch, because it may have been cancelled before the
  // subscription was made.
  auto cancelled = [&] { return watch->Cancelled() || CancelAsked(process); };
  for (;;) {
    // Counted before the attempt: a release between the attempt and the wait is not missed.
    const uint64_t seen = fLocks->ReleaseCount();
    if (!attempt()) return true;
    if (cancelled()) return false;
    fLocks->WaitForRelease(seen, [&] { return watch->Cancelled(); });
    if (cancelled()) return false;
  }
}

bool TQZModelWorkFlow::LockNodesWaiting(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                                        Ref<IQZModelLockCookie>& cookie,
                                        IQZProgressTrackerProcess* process,
                                        IQZModelNode* extraNode) {
  cookie = nullptr;
  if (TQZModelWorkFlow* target = GetLockWorkFlow(); target != this)
    return target->LockNodesWaiting(nodes, kind, cookie, process, extraNode);
  return WaitForLock(process, [&] {
    Ref<IQZModelLockContext> context;
    return TryLockNodes(nodes, kind, extraNode, context, cookie);
  });
}

bool TQZModelWorkFlow::LockWorkFlowWaiting(Ref<IQZModelLockCookie>& cookie, uint8_t kind,
                                           IQZProgressTrackerProcess* process) {
  cookie = nullptr;
  if (TQZModelWorkFlow* target = GetLockWorkFlow(); target != this)
    return target->LockWorkFlowWaiting(cookie, kind, process);
  return WaitForLock(process, [&] { return TryLockWorkFlow(kind, cookie); });
}

void TQZModelWorkFlow::LockWorkFlow(Ref<IQZModelLockCookie>& cookie, uint8_t kind) {
  cookie = nullptr;
  if (TQZModelWorkFlow* target = GetLockWorkFlow(); target != this)
    return target->LockWorkFlow(cookie, kind);
  if (OwnedException error = TryLockWorkFlow(kind, cookie)) error->Raise();
}

// Makes one attempt for the whole workflow, refused by an incompatible whole lock or by a single
// incompatible node record. A workflow with links to other ones goes to the coordinator if there
// is one. Without one the lock is taken locally, where TryLockNodes would raise.
OwnedException TQZModelWorkFlow::TryLockWorkFlow(uint8_t kind, Ref<IQZModelLockCookie>& cookie,
                                                 bool restorePass) {
  const TQZLockDirection direction = LockKindDirection(kind);
  Ref<IQZModelLockContext> context = CurrentLockContext(kind);
  if (direction != TQZLockDirection::None && HasForeignLinks()) {
    if (Ref<IQZOrmelinServerModelLockHelper> helper = FindServerLockHelper()) {
      TQZContextValueGuard installed(IQZModelLockContext::IID, context.get());
      helper->LockWorkflow(static_cast<IQZModelWorkFlow*>(this), kind, cookie);
      return nullptr;
    }
  }
  // A load notes whether the workflow reaches another one's nodes: while it holds none, the
  // links it restores need no walk of their own.
  const bool local = kind == lkLoad && UseLoadLinkShortcut() && !HasForeignLinks();
  std::lock_guard guard(fLocks->Section());
  if (OwnedException error = fLocks->CheckWorkflowLock(context.get())) return error;
  if (OwnedException error = fLocks->CheckNodeRecords(context.get())) return error;
  // Read before the lock is recorded, since afterwards this load would count itself.
  const bool firstLoad = kind == lkLoad && !fLocks->IsLoadHeldInSection();
  cookie = fLocks->LockWorkFlowInSection(kind, context.get());
  // A nested load may keep the flag or clear it but not bring it back. If NoteForeignLink ended it
  // during the outer load, an inner load that sees no foreign link still leaves it off.
  if (kind == lkLoad) fLocks->SetLoadLocalInSection(local && (firstLoad || fLocks->LoadLocal()));
  if (restorePass) fLocks->MarkRestorePassInSection(cookie.get());
  return nullptr;
}

// Holds the workflow as a load for one pass over links that lack an end, so that each link set in
// the pass can skip its own lock. The guard is empty when the shortcut is off, the workflow locks
// through another one, no link is waiting, a link leads elsewhere or the lock is refused. The pass
// then goes on with a lock per link.
TQZModelLockGuard TQZModelWorkFlow::LockRestorePass() {
  if (!UseLoadLinkShortcut() || IsDisposed() || !fLocks || GetLockWorkFlow() != this) return {};
  bool waiting = false;
  for (TQZWorkFlowLinks* links : {static_cast<TQZWorkFlowLinks*>(LinksObject()),
                                  static_cast<TQZWorkFlowLinks*>(fServiceLinks)})
    for (int32_t i = 0; links && !waiting && i < links->GetCount(); ++i) {
      TQZWorkFlowLink* link = links->LinkAt(i);
      // One link without a source or target port is enough; both loops stop looking once it is
      // found.
      waiting = !link->SourcePort() || !link->TargetPort();
    }
  if (!waiting || HasForeignLinks()) return {};
  Ref<IQZModelLockCookie> cookie;
  try {
    // The refusal is dropped on purpose: the held lock saves work and is not needed for the pass
    // to be correct.
    if (OwnedException error = TryLockWorkFlow(lkLoad, cookie, true)) return {};
  } catch (...) {
    // A lock hook refused (a supernode's outer node, say): the pass locks per link, and the
    // first link's lock meets the same refusal.
    return {};
  }
  TQZModelLockGuard pass(this, std::move(cookie));
  // Nothing to gain where the pass may not skip its link locks.
  if (!fLocks->LoadLocal()) pass.Release();
  return pass;
}

std::vector<TQZModelNode*> TQZModelWorkFlow::LinkChangeLockSet(
    const std::vector<Ref<IQZModelNode>>& nodes) {
  std::vector<Ref<IQZModelNode>> locked, neighbours;
  CollectLockNodes(nodes, lkLinkChange, locked, neighbours);
  std::vector<TQZModelNode*> set;
  set.reserve(locked.size());
  for (const Ref<IQZModelNode>& node : locked) set.push_back(ModelNodeOf(node.get()));
  return set;
}

bool TQZLinkChangeStandIn::Holds(TQZModelNode* node) {
  // The nodes given come first in the lock's set: most questions end here, without a walk.
  for (const Ref<IQZModelNode>& given : Nodes)
    if (ModelNodeOf(given.get()) == node) return true;
  if (!Set) {
    Set.emplace();
    if (Flow)
      for (TQZModelNode* held : Flow->LinkChangeLockSet(Nodes)) Set->insert(held);
  }
  return Set->contains(node);
}

// Asks each node for links whose other end belongs to a workflow that does not lock here. An end
// that is unset or of another class does not count. Links that IsLinkExcluded would leave out of a
// lock's walk do count, so the answer errs towards true.
bool TQZModelWorkFlow::HasForeignLinks() {
  bool foreign = false;
  auto check = [&](TQZModelNode* other) {
    if (other && !OwnsLockNode(other)) foreign = true;
  };
  TQZModelNodes* nodes = ModelNodes();
  for (int32_t i = 0; nodes && i < nodes->GetCount() && !foreign; ++i) {
    TQZModelNode* node = nodes->ModelNodeAt(i);
    auto inputs = [&](IQZWorkFlowLink* link) { check(SourceNode(link)); };
    auto outputs = [&](IQZWorkFlowLink* link) { check(TargetNode(link)); };
    // The inputs are not asked while the workflow goes.
    if (!IsDisposed()) {
      ForEachInputLink(node->InputPortsObject(), inputs);
      ForEachInputLink(node->ServiceInputPorts(), inputs);
    }
    ForEachOutputLink(node->OutputPortsObject(), outputs);
    ForEachOutputLink(node->ServiceOutputPorts(), outputs);
  }
  return foreign;
}

// The caller's reference is emptied first, so it is nil even if the release raises. An own cookie
// knows its lock state and goes straight there, whichever workflow is asked, so no redirection is
// followed.
void TQZModelWorkFlow::UnlockNodes(Ref<IQZModelLockCookie>& cookie) {
  Ref<IQZModelLockCookie> held = std::move(cookie);
  cookie = nullptr;
  if (!held) return;
  TQZObject* obj = nullptr;
  auto* own =
      TryGetInterfaceObject(held.get(), obj) ? dynamic_cast<TQZModelLockCookie*>(obj) : nullptr;
  if (own) {
    own->ReleaseLocks();
    return;
  }
  // A cookie of the coordinator.
  if (Ref<IQZOrmelinServerModelLockHelper> helper = FindServerLockHelper()) helper->Unlock(held);
}

// All lock requests and questions must start here, or they would look at a state in which nothing
// is recorded. The bound on hops also stops a circle of redirections that does not lead back
// through this workflow.
TQZModelWorkFlow* TQZModelWorkFlow::GetLockWorkFlow() {
  TQZModelWorkFlow* flow = this;
  // A chain of redirections ends at the workflow that has none (a circle ends where it
  // started).
  for (int hops = 0; flow->LockRedirect && hops < 16; ++hops) {
    TQZModelWorkFlow* next = flow->LockRedirect();
    if (!next || next == flow || next == this) break;
    flow = next;
  }
  return flow;
}

// Follows its own redirection, ValidateRedirect, not the one for locking. The cookie must be of
// the own class, name this workflow as owner and carry a ticket of this lock state. A cookie left
// over after Detach has no owner and fails.
void TQZModelWorkFlow::ValidateCookie(IQZModelLockCookie* cookie) {
  if (ValidateRedirect) {
    if (TQZModelWorkFlow* target = ValidateRedirect(); target && target != this)
      return target->ValidateCookie(cookie);
  }
  TQZObject* obj = nullptr;
  auto* own = cookie && TryGetInterfaceObject(cookie, obj) ? dynamic_cast<TQZModelLockCookie*>(obj)
                                                           : nullptr;
  bool valid = own != nullptr;
  if (valid) {
    Ref<IQZModelWorkFlow> owner = own->get_LockOwner();
    valid = owner && SameInstance(owner.get(), static_cast<IQZModelWorkFlow*>(this)) &&
            fLocks->CheckToken(own->Token().get());
  }
  if (!valid) CreateSenderError(this, SInvalidNodesLockCookie)->Raise();
}

bool TQZModelWorkFlow::GetNodeLockKinds(IQZModelNode* node, TQZModelLockKinds& kinds) {
  TQZModelWorkFlow* flow = GetLockWorkFlow();
  if (!flow->fLocks) {
    kinds = {};
    return false;
  }
  TQZModelNode* model = ModelNodeOf(node);
  return flow->fLocks->GetNodeLockKinds(model ? static_cast<IQZModelNode*>(model) : node, kinds);
}

bool TQZModelWorkFlow::Locked() {
  TQZModelWorkFlow* flow = GetLockWorkFlow();
  return flow->fLocks && flow->fLocks->Locked();
}

// ---------------------------------------------------------------------------------------
// IQZModelLockHelper

void TQZModelWorkFlow::CheckSectionCookie(IQZModelLockHelperCriticalSectionCookie* cookie) {
  TQZObject* obj = nullptr;
  auto* own = cookie && TryGetInterfaceObject(cookie, obj)
                  ? dynamic_cast<TQZModelLockHelperCriticalSectionCookie*>(obj)
                  : nullptr;
  if (!own || own->Locks() != fLocks || !fLocks->CheckToken(own->Token().get()))
    CreateSenderError(this, SInvalidLockSectionCookie)->Raise();
}

// Returns with the section still entered; the cookie now stands for it. CheckWorkflowLock,
// CheckNodes and LockNodesInSection each want this cookie as proof that the caller is inside, and
// EndCriticalSection or the cookie's disposal leaves the section.
Ref<IQZModelLockHelperCriticalSectionCookie> TQZModelWorkFlow::BeginCriticalSection() {
  fLocks->Section().Enter();
  try {
    auto cookie = Make<TQZModelLockHelperCriticalSectionCookie>(fLocks, fLocks->NewToken());
    return Ref<IQZModelLockHelperCriticalSectionCookie>(
        static_cast<IQZModelLockHelperCriticalSectionCookie*>(cookie.get()));
  } catch (...) {
    // Without a cookie no one else could leave the section again.
    fLocks->Section().Leave();
    throw;
  }
}

void TQZModelWorkFlow::EndCriticalSection(IQZModelLockHelperCriticalSectionCookie* Cookie) {
  TQZObject* obj = nullptr;
  // A cookie of another workflow or class is ignored, so this section is not left on its behalf.
  if (auto* own = Cookie && TryGetInterfaceObject(Cookie, obj)
                      ? dynamic_cast<TQZModelLockHelperCriticalSectionCookie*>(obj)
                      : nullptr;
      own && own->Locks() == fLocks)
    own->Leave();
}

void TQZModelWorkFlow::CheckWorkflowLock(IQZModelLockContext* Context,
                                         IQZModelLockHelperCriticalSectionCookie* SectionCookie) {
  CheckSectionCookie(SectionCookie);
  if (OwnedException error = fLocks->CheckWorkflowLock(Context)) error->Raise();
}

void TQZModelWorkFlow::CheckNodes(const std::vector<Ref<IQZModelNode>>& Nodes, int32_t Count,
                                  IQZModelLockContext* Context,
                                  IQZModelLockHelperCriticalSectionCookie* SectionCookie) {
  CheckSectionCookie(SectionCookie);
  // Count is held between 0 and the length of the list: with three nodes, a Count of 5 checks
  // three and a Count of -1 checks none.
  const size_t count = std::min(Nodes.size(), static_cast<size_t>(std::max(Count, 0)));
  std::vector<Ref<IQZModelNode>> nodes(Nodes.begin(), Nodes.begin() + count);
  if (OwnedException error = fLocks->CheckNodes(nodes, Context)) error->Raise();
}

void TQZModelWorkFlow::LockNodesInSection(const std::vector<Ref<IQZModelNode>>& Nodes, uint8_t Kind,
                                          IQZModelLockContext* Context,
                                          Ref<IQZModelLockCookie>& Cookie,
                                          IQZModelLockHelperCriticalSectionCookie* SectionCookie) {
  CheckSectionCookie(SectionCookie);
  std::vector<Ref<IQZModelNode>> nodes;
  std::unordered_set<IQZModelNode*> seen;
  for (const Ref<IQZModelNode>& node : Nodes) {
    TQZModelNode* model = ModelNodeOf(node.get());
    IQZModelNode* key = model ? static_cast<IQZModelNode*>(model) : node.get();
    // Nil entries and repeats are dropped here, and each node is brought to its record key, as the
    // lock state demands of its callers. Two interface pointers to one node thus give one lock.
    if (key && seen.insert(key).second) nodes.push_back(Ref<IQZModelNode>(key));
  }
  Cookie = fLocks->LockNodesInSection(std::move(nodes), Kind, Context);
}

// ---------------------------------------------------------------------------------------
// The node's side

Ref<IQZModelLockCookie> TQZModelNode::LockNode(uint8_t kind) {
  Ref<IQZModelLockCookie> cookie;
  if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
      flow && !flow->IsDisposed() && flow->OwnsLockNode(this))
    flow->LockNodes({NodeRef(this)}, kind, cookie);
  return cookie;
}

// Clears the node's records in both states that may have them: its own workflow's and, with a
// redirection, the one it locks through. The second lookup calls out and may raise, which must not
// leave a noexcept method.
void TQZModelNode::ForgetLocks() noexcept {
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  if (!flow) return;
  IQZModelNode* self = static_cast<IQZModelNode*>(this);
  if (TQZModelWorkFlowLocks* locks = flow->LockState()) locks->ForgetNode(self);
  // A workflow that locks through another one has its nodes recorded there.
  try {
    if (TQZModelWorkFlow* target = flow->LockRedirect ? flow->GetLockWorkFlow() : flow;
        target != flow && !target->IsDisposed() && target->LockState())
      target->LockState()->ForgetNode(self);
  } catch (...) {
  }
}

// A node that has left its workflow still gives up the lock: dropping the last reference disposes
// the cookie, and that releases it.
void TQZModelNode::UnlockNode(Ref<IQZModelLockCookie>& cookie) {
  if (!cookie) return;
  if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow()))
    flow->UnlockNodes(cookie);
  else
    cookie = nullptr;
}

bool TQZModelNode::GetLockKinds(TQZModelLockKinds& kinds) {
  kinds = {};
  auto* flow = dynamic_cast<TQZModelWorkFlow*>(WorkFlow());
  return flow && flow->GetNodeLockKinds(static_cast<IQZModelNode*>(this), kinds);
}

bool TQZModelNode::get_Locked() {
  TQZModelLockKinds kinds;
  return GetLockKinds(kinds);
}

// ---------------------------------------------------------------------------------------
// Guards

TQZModelLockGuard::TQZModelLockGuard() noexcept = default;

// The guard does not own the workflow, which must outlive it or be gone from use before Release.
// The cookie may be nil, and the guard then does nothing.
TQZModelLockGuard::TQZModelLockGuard(TQZModelWorkFlow* flow,
                                     Ref<IQZModelLockCookie> cookie) noexcept
    : fFlow(flow), fCookie(std::move(cookie)) {}

TQZModelLockGuard::TQZModelLockGuard(std::unique_ptr<TQZLinkChangeStandIn> standIn) noexcept
    : fStandIn(std::move(standIn)) {}

TQZModelLockGuard::TQZModelLockGuard(TQZModelLockGuard&& other) noexcept
    : fFlow(std::exchange(other.fFlow, nullptr)),
      fCookie(std::move(other.fCookie)),
      fStandIn(std::move(other.fStandIn)) {}

// An error from the release is swallowed here, as a destructor may not raise. Call Release
// directly to see it.
TQZModelLockGuard::~TQZModelLockGuard() {
  try {
    Release();
  } catch (...) {
  }
}

void TQZModelLockGuard::Release() {
  fStandIn.reset();
  if (!fCookie) return;
  if (TQZModelWorkFlow* flow = std::exchange(fFlow, nullptr))
    flow->UnlockNodes(fCookie);
  else
    fCookie = nullptr;
}

TQZModelLockGuard LockModelNode(TQZModelNode* node, uint8_t kind) {
  auto* flow = node ? dynamic_cast<TQZModelWorkFlow*>(node->WorkFlow()) : nullptr;
  // Nothing to lock while the node is not (or no longer) one of its workflow's.
  if (!flow || flow->IsDisposed() || !flow->OwnsLockNode(node)) return {};
  Ref<IQZModelLockCookie> cookie;
  flow->LockNodes({NodeRef(node)}, kind, cookie);
  return TQZModelLockGuard(flow, std::move(cookie));
}

TQZModelLockGuard LockLinkSideChange(TQZWorkFlowLink* link, IQZWorkFlowOutputPort* newSource,
                                     IQZWorkFlowInputPort* newTarget) {
  auto* flow = link ? RememberedCast<TQZModelWorkFlow>(link->WorkFlow()) : nullptr;
  if (!flow || flow->IsDisposed()) return {};
  // While a load holds the workflow as reaching no other workflow, a side set to another
  // workflow's node (or one whose node cannot be told) ends that.
  if (TQZModelWorkFlow* lockFlow = flow->GetLockWorkFlow();
      lockFlow->LockState() && lockFlow->LockState()->LoadLocal()) {
    for (IUnknown* port : {static_cast<IUnknown*>(newSource), static_cast<IUnknown*>(newTarget)}) {
      if (!port) continue;
      bool foreign = true;
      try {
        TQZModelNode* node = PortModelNode(port);
        // The flag starts as true, so a port whose lookup raises counts as foreign. A node of
        // another class comes back nil and does not.
        foreign = node && !lockFlow->OwnsLockNode(node);
      } catch (...) {
      }
      // Done before the early returns below, so that a link which needs no lock still ends the
      // load's claim. Later link changes then take real locks.
      if (foreign) lockFlow->LockState()->NoteForeignLink();
    }
  }
  Ref<IQZModelNodeLink> model;
  // Only activatable links spread activation, so other links are changed without a lock.
  if (!Supports(static_cast<IQZWorkFlowLink*>(link), model) ||
      !model->get_Behaviors().Contains(lbActivatable))
    return {};
  auto nodeOf = [](IUnknown* port) -> Ref<IQZModelNode> {
    TQZModelNode* node = port ? dynamic_cast<TQZModelNode*>(GetPortNode(port)) : nullptr;
    return node ? NodeRef(node) : nullptr;
  };
  Ref<IQZModelNode> source = nodeOf(newSource);
  std::vector<Ref<IQZModelNode>> nodes;
  if (Ref<IQZModelNode> old = nodeOf(link->TargetPort().get())) nodes.push_back(old);
  if (Ref<IQZModelNode> target = nodeOf(newTarget)) nodes.push_back(target);
  // With a source alone the call goes on: no node is locked, but the check of the source can still
  // refuse the change.
  if (nodes.empty() && !source) return {};
  if (UseLoadLinkShortcut()) {
    TQZModelWorkFlow* lockFlow = flow->GetLockWorkFlow();
    TQZModelWorkFlowLocks* locks = lockFlow ? lockFlow->LockState() : nullptr;
    if (locks && locks->LoadLocal()) {
      bool owned = !source || lockFlow->OwnsLockNode(ModelNodeOf(source.get()));
      for (const Ref<IQZModelNode>& node : nodes)
        owned = owned && lockFlow->OwnsLockNode(ModelNodeOf(node.get()));
      Ref<IQZModelLockContext> context;
      // The context must already be installed. A new one from CurrentLockContext would have its
      // own root and could not be the holder of the load.
      if (owned && TryGetContextValue(context) && locks->LocalLoadHeldBy(context.get()))
        return TQZModelLockGuard(
            std::make_unique<TQZLinkChangeStandIn>(locks, lockFlow, std::move(nodes)));
    }
  }
  Ref<IQZModelLockCookie> cookie;
  flow->LockNodes(nodes, lkLinkChange, cookie, source.get());
  return TQZModelLockGuard(flow, std::move(cookie));
}

// ---------------------------------------------------------------------------------------
// Lifetime

void TQZModelWorkFlow::CreateLocks() { fLocks = std::make_shared<TQZModelWorkFlowLocks>(this); }

// The lock state may live on in cookies that share it, so it has to let go of the workflow here.
void TQZModelWorkFlow::DetachLocks() noexcept {
  if (fLocks) fLocks->Detach();
}

}  // namespace qz
