// The lock of nodes across workflows: before a workflow runs, activates or deactivates nodes
// whose links reach into other workflows (other modules of the open packages), it asks the
// server, which it finds in its scope chain as IQZOrmelinServerModelLockHelper. Under one
// process-wide critical section the server collects the nodes the lock kind reaches, lets each
// workflow check its share (and the neighbours linked to it) under the caller's lock context,
// locks each share, and answers one cookie whose release unlocks everything. When a workflow
// refuses, the shares locked before are released and the refusal propagates.
//
// The reach of a kind is that of the workflows' own locks: activation (kind 0) goes upstream
// over the nodes that are not active, deactivation (1) downstream over the active nodes, the
// other downstream kinds (3, 4, 5) downstream over every node, the rest stays on the nodes
// given.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "core/base/object.h"
#include "core/text/format.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SInvalidNodeLockCookieOwner =
    "Invalid node lock Cookie owner specified";
// A node of the lock that is in no workflow: it cannot be locked, so nothing is.
inline constexpr TQZMessage<0> SNodeWithoutWorkflow = "Node to lock belongs to no workflow";

class TQZOrmelinServerModelLock;

// The cookie of one lock across workflows: the cookie each workflow issued for its share.
class TQZOrmelinServerModelLockCookie
    : public TQZImplements<TQZInterfacedObject, IQZModelLockCookie> {
  QZ_CLASS(TQZOrmelinServerModelLockCookie, TQZInterfacedObject)

 public:
  TQZOrmelinServerModelLockCookie(TQZOrmelinServerModelLock* owner,
                                  std::vector<Ref<IQZModelLockCookie>> cookies);
  ~TQZOrmelinServerModelLockCookie() override;

  // IQZCookie: the coordinator's cookie has no single workflow.
  Ref<IUnknown> get_Owner() override { return nullptr; }
  Ref<IQZModelWorkFlow> get_LockOwner() override { return nullptr; }
  // The workflow when this lock covers it; else "Invalid node lock Cookie owner specified".
  Ref<IQZModelWorkFlow> GetOwnerChecked(IQZModelWorkFlow* workflow) override;
  // Releases the node at once through the cookie of its workflow.
  void ReleaseNode(IQZModelNode* node) override;

  // The cookie the workflow issued; "Invalid node lock Cookie owner specified" for a workflow
  // this lock does not cover.
  Ref<IQZModelLockCookie> GetWorkflowCookie(IQZModelWorkFlow* workflow);
  std::vector<Ref<IQZModelWorkFlow>> Workflows();
  // Releases every share (once).
  void ReleaseAll();

 private:
  TQZOrmelinServerModelLock* const fOwner;
  std::mutex fLock;
  std::vector<Ref<IQZModelLockCookie>> fCookies;
};

// The server's coordinator, registered in the workflows' scope chain.
class TQZOrmelinServerModelLock
    : public TQZImplements<TQZInterfacedObject, IQZOrmelinServerModelLockHelper> {
  QZ_CLASS(TQZOrmelinServerModelLock, TQZInterfacedObject)

 public:
  void LockNodes(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                 Ref<IQZModelLockCookie>& cookie, IQZModelNode* extraNode) override;
  void LockWorkflow(IQZModelWorkFlow* workflow, uint8_t kind,
                    Ref<IQZModelLockCookie>& cookie) override;
  void Unlock(Ref<IQZModelLockCookie>& cookie) override;

  std::recursive_mutex& Section() noexcept { return fSection; }

 private:
  Ref<IQZModelLockCookie> Lock(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                               IQZModelNode* extraNode);
  std::recursive_mutex fSection;
};

}  // namespace qz
