#include "server/model_lock.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/threads/execution_context.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/node_links.h"
#include "model/workflow/node_locking.h"

namespace qz {

namespace {

template <class F>
void ForEachLink(TQZWorkFlowLinkArray* links, F&& f) {
  for (int32_t k = 0; links && k < links->Count(); ++k)
    if (IQZWorkFlowLink* link = links->GetItemRaw(k)) f(link);
}

template <class F>
void ForEachInputLink(TQZWorkFlowPort* port, F&& f) {
  if (auto* multi = dynamic_cast<TQZModelNodeMultiInputPort*>(port)) {
    ForEachLink(multi->InputLinks(), f);
  } else if (auto* input = dynamic_cast<TQZWorkFlowInputPort*>(port)) {
    if (Ref<IQZWorkFlowLink> link = input->get_InputLink()) f(link.get());
  }
}

template <class F>
void ForEachOutputLink(TQZWorkFlowPort* port, F&& f) {
  if (auto* output = dynamic_cast<TQZWorkFlowOutputPort*>(port))
    ForEachLink(output->OutputLinks(), f);
}

template <class F>
void ForEachPort(TQZWorkFlowPorts* ports, F&& f) {
  for (int32_t i = 0; ports && i < ports->GetCount(); ++i)
    if (auto* port = dynamic_cast<TQZWorkFlowPort*>(ports->GetItem(i))) f(port);
}

TQZModelNode* SourceNode(IQZWorkFlowLink* link) {
  Ref<IQZWorkFlowOutputPort> port = link->get_SourcePort();
  return port ? dynamic_cast<TQZModelNode*>(GetPortNode(port.get())) : nullptr;
}

TQZModelNode* TargetNode(IQZWorkFlowLink* link) {
  Ref<IQZWorkFlowInputPort> port = link->get_TargetPort();
  return port ? dynamic_cast<TQZModelNode*>(GetPortNode(port.get())) : nullptr;
}

TQZModelNode* NodeOf(IUnknown* intf) {
  return intf ? dynamic_cast<TQZModelNode*>(InterfaceToObject(intf)) : nullptr;
}

// The workflow whose node collection holds the node.
Ref<IQZModelWorkFlow> FlowOf(TQZModelNode* node) {
  auto* nodes = node ? dynamic_cast<TQZModelNodes*>(node->Collection()) : nullptr;
  return nodes ? nodes->GetModelWorkFlow() : nullptr;
}

Ref<IQZModelNode> NodeRef(TQZModelNode* node) {
  return Ref<IQZModelNode>(static_cast<IQZModelNode*>(node));
}

// The nodes of one workflow in one lock computation.
struct TShare {
  Ref<IQZModelWorkFlow> WorkFlow;
  Ref<IQZModelLockHelper> Helper;
  std::vector<Ref<IQZModelNode>> Locked;
  std::vector<Ref<IQZModelNode>> Neighbours;
};

class TComputation {
 public:
  // The share of the node's workflow; a node in no workflow, or in one without a lock helper,
  // fails the whole lock (a cookie must cover every node it was asked for).
  TShare* ShareOf(TQZModelNode* node) {
    Ref<IQZModelWorkFlow> flow = FlowOf(node);
    if (!flow) CreateError(SNodeWithoutWorkflow.Text())->Raise();
    for (TShare& share : fShares)
      if (SameInstance(share.WorkFlow.get(), flow.get())) return &share;
    Ref<IQZModelLockHelper> helper = QueryInterfaceOrRaise<IQZModelLockHelper>(flow);
    fShares.push_back({flow, helper, {}, {}});
    return &fShares.back();
  }

  void Collect(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind) {
    const TQZLockDirection direction = LockKindDirection(kind);
    auto take = [&](TQZModelNode* node) {
      if (!node || !fSeen.insert(node).second) return;
      TShare* share = ShareOf(node);
      if (!share) return;
      share->Locked.push_back(NodeRef(node));
      fOrder.push_back(node);
    };
    for (const Ref<IQZModelNode>& node : nodes) take(NodeOf(node.get()));
    for (size_t i = 0; i < fOrder.size() && direction != TQZLockDirection::None; ++i) {
      TQZModelNode* node = fOrder[i];
      TQZModelWorkFlow* flow =
          dynamic_cast<TQZModelWorkFlow*>(static_cast<IQZModelWorkFlow*>(FlowOf(node).get()));
      auto follow = [&](IQZWorkFlowLink* link, bool upstream) {
        if (flow && flow->IsLinkExcluded(link)) return;
        TQZModelNode* next = upstream ? SourceNode(link) : TargetNode(link);
        if (!next) return;
        if (upstream && next->Status() == mnsActive) return;
        if (!upstream && kind == lkDeactivate && next->Status() != mnsActive) return;
        take(next);
      };
      if (direction == TQZLockDirection::Upstream) {
        auto inputs = [&](TQZWorkFlowPort* port) {
          ForEachInputLink(port, [&](IQZWorkFlowLink* link) { follow(link, true); });
        };
        ForEachPort(node->InputPortsObject(), inputs);
        ForEachPort(node->ServiceInputPorts(), inputs);
      } else {
        auto outputs = [&](TQZWorkFlowPort* port) {
          ForEachOutputLink(port, [&](IQZWorkFlowLink* link) { follow(link, false); });
        };
        ForEachPort(node->OutputPortsObject(), outputs);
        ForEachPort(node->ServiceOutputPorts(), outputs);
      }
    }
    // The neighbours: linked to the set, not in it; checked, not locked.
    std::unordered_set<TQZModelNode*> near;
    auto neighbour = [&](TQZModelNode* next) {
      if (!next || fSeen.contains(next) || !near.insert(next).second) return;
      if (TShare* share = ShareOf(next)) share->Neighbours.push_back(NodeRef(next));
    };
    for (TQZModelNode* node : fOrder) {
      auto inputs = [&](TQZWorkFlowPort* port) {
        ForEachInputLink(port, [&](IQZWorkFlowLink* link) { neighbour(SourceNode(link)); });
      };
      auto outputs = [&](TQZWorkFlowPort* port) {
        ForEachOutputLink(port, [&](IQZWorkFlowLink* link) { neighbour(TargetNode(link)); });
      };
      ForEachPort(node->InputPortsObject(), inputs);
      ForEachPort(node->ServiceInputPorts(), inputs);
      ForEachPort(node->OutputPortsObject(), outputs);
      ForEachPort(node->ServiceOutputPorts(), outputs);
    }
  }

  std::vector<TShare>& Shares() { return fShares; }

 private:
  std::vector<TShare> fShares;  // in the order the workflows were met
  std::unordered_set<TQZModelNode*> fSeen;
  std::vector<TQZModelNode*> fOrder;
};

// The workflows' sections, entered for the check and lock phases and left in reverse.
struct TSections {
  std::vector<std::pair<Ref<IQZModelLockHelper>, Ref<IQZModelLockHelperCriticalSectionCookie>>>
      Held;
  IQZModelLockHelperCriticalSectionCookie* Enter(const Ref<IQZModelLockHelper>& helper) {
    for (auto& [h, c] : Held)
      if (h.get() == helper.get()) return c.get();
    Held.emplace_back(helper, helper->BeginCriticalSection());
    return Held.back().second.get();
  }
  ~TSections() {
    for (auto it = Held.rbegin(); it != Held.rend(); ++it) {
      try {
        it->first->EndCriticalSection(it->second.get());
      } catch (...) {
      }
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------

TQZOrmelinServerModelLockCookie::TQZOrmelinServerModelLockCookie(
    TQZOrmelinServerModelLock* owner, std::vector<Ref<IQZModelLockCookie>> cookies)
    : fOwner(owner), fCookies(std::move(cookies)) {
  // The owner lives as long as its cookies: it is held by the server's scope.
  fOwner->AddRef();
}

TQZOrmelinServerModelLockCookie::~TQZOrmelinServerModelLockCookie() {
  ReleaseAll();
  fOwner->Release();
}

void TQZOrmelinServerModelLockCookie::ReleaseAll() {
  std::vector<Ref<IQZModelLockCookie>> cookies;
  {
    std::lock_guard section(fOwner->Section());
    std::lock_guard guard(fLock);
    cookies.swap(fCookies);
    // The workflows' cookies release their locks with their last reference.
    for (auto it = cookies.rbegin(); it != cookies.rend(); ++it) *it = nullptr;
  }
}

Ref<IQZModelLockCookie> TQZOrmelinServerModelLockCookie::GetWorkflowCookie(
    IQZModelWorkFlow* workflow) {
  std::lock_guard guard(fLock);
  for (const Ref<IQZModelLockCookie>& cookie : fCookies) {
    Ref<IQZModelWorkFlow> owner = cookie->get_LockOwner();
    if (owner && workflow && SameInstance(owner.get(), workflow)) return cookie;
  }
  CreateSenderError(this, SInvalidNodeLockCookieOwner.Text())->Raise();
}

std::vector<Ref<IQZModelWorkFlow>> TQZOrmelinServerModelLockCookie::Workflows() {
  std::vector<Ref<IQZModelWorkFlow>> flows;
  std::lock_guard guard(fLock);
  for (const Ref<IQZModelLockCookie>& cookie : fCookies)
    if (Ref<IQZModelWorkFlow> owner = cookie->get_LockOwner()) flows.push_back(owner);
  return flows;
}

Ref<IQZModelWorkFlow> TQZOrmelinServerModelLockCookie::GetOwnerChecked(IQZModelWorkFlow* workflow) {
  GetWorkflowCookie(workflow);
  return Ref<IQZModelWorkFlow>(workflow);
}

void TQZOrmelinServerModelLockCookie::ReleaseNode(IQZModelNode* node) {
  TQZModelNode* model = NodeOf(node);
  if (!model) return;
  Ref<IQZModelWorkFlow> flow = FlowOf(model);
  Ref<IQZModelLockCookie> cookie = GetWorkflowCookie(flow.get());
  cookie->ReleaseNode(node);
}

// ---------------------------------------------------------------------------------------

Ref<IQZModelLockCookie> TQZOrmelinServerModelLock::Lock(const std::vector<Ref<IQZModelNode>>& nodes,
                                                        uint8_t kind, IQZModelNode* extraNode) {
  std::lock_guard section(fSection);
  Ref<IQZModelLockContext> context;
  TryGetContextValue(context);
  TComputation computation;
  computation.Collect(nodes, kind);
  TSections sections;
  // Check: every workflow its nodes, then its neighbours; the extra node by its workflow.
  for (TShare& share : computation.Shares()) {
    IQZModelLockHelperCriticalSectionCookie* entered = sections.Enter(share.Helper);
    share.Helper->CheckWorkflowLock(context.get(), entered);
    share.Helper->CheckNodes(share.Locked, static_cast<int32_t>(share.Locked.size()), context.get(),
                             entered);
    share.Helper->CheckNodes(share.Neighbours, static_cast<int32_t>(share.Neighbours.size()),
                             context.get(), entered);
  }
  if (TQZModelNode* extra = NodeOf(extraNode)) {
    if (TShare* share = computation.ShareOf(extra)) {
      const std::vector<Ref<IQZModelNode>> one = {NodeRef(extra)};
      share->Helper->CheckNodes(one, 1, context.get(), sections.Enter(share->Helper));
    }
  }
  // Lock: every workflow with nodes to lock; a refusal releases what was locked before.
  std::vector<Ref<IQZModelLockCookie>> cookies;
  try {
    for (TShare& share : computation.Shares()) {
      if (share.Locked.empty()) continue;
      Ref<IQZModelLockCookie> cookie;
      share.Helper->LockNodesInSection(share.Locked, kind, context.get(), cookie,
                                       sections.Enter(share.Helper));
      if (cookie) cookies.push_back(std::move(cookie));
    }
  } catch (...) {
    while (!cookies.empty()) cookies.pop_back();
    throw;
  }
  return Ref<IQZModelLockCookie>(
      Make<TQZOrmelinServerModelLockCookie>(this, std::move(cookies)).get());
}

void TQZOrmelinServerModelLock::LockNodes(const std::vector<Ref<IQZModelNode>>& nodes, uint8_t kind,
                                          Ref<IQZModelLockCookie>& cookie,
                                          IQZModelNode* extraNode) {
  cookie = nullptr;
  cookie = Lock(nodes, kind, extraNode);
}

void TQZOrmelinServerModelLock::LockWorkflow(IQZModelWorkFlow* workflow, uint8_t kind,
                                             Ref<IQZModelLockCookie>& cookie) {
  cookie = nullptr;
  std::vector<Ref<IQZModelNode>> nodes;
  if (auto* flow = dynamic_cast<TQZModelWorkFlow*>(workflow)) {
    TQZModelNodes* all = flow->ModelNodes();
    for (int32_t i = 0; all && i < all->GetCount(); ++i)
      nodes.push_back(NodeRef(all->ModelNodeAt(i)));
  }
  cookie = Lock(nodes, kind, nullptr);
}

void TQZOrmelinServerModelLock::Unlock(Ref<IQZModelLockCookie>& cookie) {
  Ref<IQZModelLockCookie> held = std::move(cookie);
  cookie = nullptr;
  TQZObject* object = held ? InterfaceToObject(held.get()) : nullptr;
  if (auto* own = dynamic_cast<TQZOrmelinServerModelLockCookie*>(object)) own->ReleaseAll();
}

}  // namespace qz
