#include "model/workflow/node_activation.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/log/log.h"
#include "core/threads/execution_context.h"
#include "core/threads/ordered_work_items.h"
#include "core/threads/progress_process.h"
#include "core/threads/thread_pool.h"
#include "model/components/component.h"
#include "model/ports/ports.h"
#include "model/workflow/inner_workflow_intf.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/package_intf.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// The run's result

std::vector<Ref<IQZModelNode>> TQZNodeActivateRun::SkippedNodes() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fSkipped;
}

void TQZNodeActivateRun::AddSkippedNode(IQZModelNode* node) {
  std::lock_guard<std::mutex> guard(fLock);
  fSkipped.push_back(Ref<IQZModelNode>(node));
}

namespace {

constexpr std::string_view kControlVariablesPortName = "ControlVariables";
constexpr std::string_view kNodeLogNames[] = {kLogNodeCaption, kLogNodeGuid};
constexpr std::string_view kLinkLogNames[] = {kLogLinkGuid};
constexpr std::string_view kPackageNodeLogNames[] = {kLogNodeCaption, kLogNodeGuid,
                                                     kLogPackageName};
// A process is completed unless it has ended: never over a cancel or an error (its own or its
// parent's), so that a failure stays one.
constexpr TQZProgressTrackerProcessStatuses kCompleteUnless{
    ptpsCompleted, ptpsExplicitCanceled, ptpsParentCanceled, ptpsError, ptpsParentError};

IQZModelNode* NodeIntf(TQZModelNode* node) { return static_cast<IQZModelNode*>(node); }

TQZModelNode* ModelNodeOf(IUnknown* port) {
  return port ? dynamic_cast<TQZModelNode*>(GetPortNode(port)) : nullptr;
}

TQZModelNode* ModelNodeOf(IQZModelNode* node) {
  return node ? dynamic_cast<TQZModelNode*>(node) : nullptr;
}

TQZModelWorkFlow* ModelWorkFlowOf(TQZModelNode* node) {
  return node ? dynamic_cast<TQZModelWorkFlow*>(node->WorkFlow()) : nullptr;
}

bool IsUsableStatus(TQZModelNodeStatus status) noexcept {
  return status == mnsInactive || status == mnsInactiveError || status == mnsActive;
}

// Links without lbActivatable take no part in the execution order.
bool IsActivatableLink(IQZWorkFlowLink* link) {
  Ref<IQZModelNodeLink> model;
  return link && (!Supports(link, model) || model->get_Behaviors().Contains(lbActivatable));
}

void WarnDanglingLink(IQZWorkFlowLink* link) {
  if (!IsLogLevelEnabled(llWarn)) return;
  auto* object = dynamic_cast<TQZWorkFlowLink*>(link);
  const std::string guid = GuidToString(object ? object->Guid() : TGUID{});
  LogWarningFmtEx(SLinkPortNotConnected, kLinkLogNames, {guid});
}

// Every link of an input port (a multi-input port's in arrival order).
template <class F>
void ForEachInputLink(TQZModelNodeInputPort* port, F&& f) {
  if (auto* multi = dynamic_cast<TQZModelNodeMultiInputPort*>(port)) {
    TQZModelNodeLinkArray* links = multi->InputLinks();
    for (int32_t k = 0; links && k < links->Count(); ++k) f(links->GetItemRaw(k));
    return;
  }
  if (Ref<IQZWorkFlowLink> link = port->get_InputLink()) f(link.get());
}

template <class F>
void ForEachOutputLink(TQZModelNodeOutputPort* port, F&& f) {
  TQZWorkFlowLinkArray* links = port->OutputLinks();
  for (int32_t k = 0; links && k < links->Count(); ++k) f(links->GetItemRaw(k));
}

bool AllowsInactiveInput(TQZModelNodeInputPort* port) {
  return port && port->Socket() &&
         port->Socket()->get_SocketParameters().Contains(spAllowInactiveInput);
}

// The condition output item of an output port of a condition node's component (nil for any
// other port).
Ref<IQZConditionOutputSocketItem> ConditionItemOf(TQZModelNode* node,
                                                  TQZModelNodeOutputPort* port) {
  if (!node || !port || !port->Socket() || !IsUsableStatus(node->Status())) return nullptr;
  Ref<IQZModelComponent> component = node->GetComponent();
  if (!component || !component.As<IQZCustomConditionComponent>()) return nullptr;
  Ref<IQZModelOutputSocketItems> items = component->get_OutputSockets();
  Ref<IQZModelSocket> socket = port->Socket().As<IQZModelSocket>();
  for (int32_t i = 0; items && i < items->get_Count(); ++i) {
    Ref<IQZModelSocketItem> item = items->SocketItemAt(i);
    if (item && item->get_Socket() == socket) return item.As<IQZConditionOutputSocketItem>();
  }
  return nullptr;
}

bool IsInactiveBranch(IQZWorkFlowOutputPort* source) {
  auto* port = dynamic_cast<TQZModelNodeOutputPort*>(source);
  Ref<IQZConditionOutputSocketItem> item = ConditionItemOf(ModelNodeOf(source), port);
  return item && !item->get_IsActiveBranch();
}

// The vendor's answer whether a node that gets only inactive inputs is inactive itself.
bool VendorSaysInactive(TQZModelNode* node) {
  if (!IsUsableStatus(node->Status()) || !node->Vendor()) return false;
  Ref<IQZModelComponentActivateMetadata> metadata =
      node->Vendor().As<IQZModelComponentActivateMetadata>();
  return metadata && metadata->QueryActivateFlag(node->GetComponent().get());
}

bool IsCancelled(IQZProgressTrackerProcess* process) {
  if (!process) return false;
  const TQZProgressTrackerProcessStatus status = process->GetStatus();
  if (status == ptpsExplicitCanceled || status == ptpsParentCanceled) return true;
  auto* object = dynamic_cast<TQZProgressTrackerProcess*>(process);
  return object && object->CancelRequested() && !IsTerminalStatus(status);
}

void CancelProcessOf(IQZProgressTrackerProcess* process) {
  if (process) process->CancelProcess(kTerminalStatuses);
}

void SetProcessError(IQZProgressTrackerProcess* process, ExceptionPtr error) {
  if (!process) return;
  if (auto* object = dynamic_cast<TQZProgressTrackerProcess*>(process)) {
    object->SetErrorException(std::move(error), true);
    return;
  }
  process->SetError(nullptr);
}

// The calling thread's execution-context values (and extra under extraKey), for a task that
// runs with a copy of them; the task itself when there is nothing to carry.
TQZProc WithCallerContext(TQZProc task, const TGUID& extraKey = TGUID{},
                          Ref<IUnknown> extra = nullptr) {
  std::vector<TGUID> keys;
  std::vector<Ref<IUnknown>> values;
  if (ExecutionContextCount() > 0) GetCurrentKeysAndValues(keys, values);
  if (extra) {
    keys.push_back(extraKey);
    values.push_back(std::move(extra));
  }
  if (keys.empty()) return task;
  return [keys = std::move(keys), values = std::move(values), task = std::move(task)] {
    RunWithContextValues(keys, values, task);
  };
}

TQZThreadPool* PoolOf(TQZModelWorkFlow* flow) {
  return flow->ActivationPool ? flow->ActivationPool : TQZThreadPool::GetGlobal();
}

// The application runs unattended (the workflow's scope holds an application context in
// amRun).
bool IsRunMode(TQZModelWorkFlow* flow) {
  TQZInterfacesScope* scope = flow->GetScope();
  Ref<IQZApplicationContext> context;
  return scope && ScopeFindObject(scope, context) && context &&
         context->get_ApplicationMode() == amRun;
}

// The name of a package (its info's); empty without one.
std::string PackageNameOf(IQZModelPackage* package) {
  Ref<IQZModelPackageName> name = package ? package->get_Name() : nullptr;
  return name ? name->get_Name() : std::string();
}

// The package of a failure: the one of its sender's scope when it has a sender (none when that
// scope holds no package, or the sender has no scope), else the one of the failing node, which
// is its workflow's.
std::string PackageNameOfError(const Exception* error, TQZModelWorkFlow* flow) {
  if (const auto* qz = error ? dynamic_cast<const EQZException*>(error) : nullptr)
    if (const Ref<TQZObject>& sender = qz->Sender()) {
      Ref<IQZInterfacesScopeContainer> container;
      if (sender->QueryInterface(IQZInterfacesScopeContainer::IID, container.put_void()) == S_OK &&
          container)
        if (Ref<IQZInterfacesScope> scope = container->get_Scope()) {
          Ref<IUnknown> found;
          if (scope->FindObject(IQZModelPackage::IID, found) && found)
            if (Ref<IQZModelPackage> package = found.As<IQZModelPackage>())
              return PackageNameOf(package.get());
        }
      return std::string();
    }
  return PackageNameOf(flow->GetModelPackage().get());
}

bool RunsInCallingThread(TQZModelWorkFlow* flow, TQZNodeActivateMode mode) {
  return mode == namSynchronous || (mode == namDefault && IsRunMode(flow));
}

// Starts task as the activate mode says: at once in the calling thread (the item comes back
// finished), or queued with a copy of the caller's execution context.
Ref<IQZWorkItem> StartRunTask(TQZModelWorkFlow* flow, TQZNodeActivateMode mode, TQZProc task,
                              const TGUID& extraKey = TGUID{}, Ref<IUnknown> extra = nullptr) {
  Ref<IQZWorkItem> item;
  if (extraKey.IsEmpty()) extra = nullptr;
  if (RunsInCallingThread(flow, mode)) {
    if (extra) {
      std::vector<TGUID> keys{extraKey};
      std::vector<Ref<IUnknown>> values{std::move(extra)};
      task = [keys = std::move(keys), values = std::move(values), task = std::move(task)] {
        RunWithContextValues(keys, values, task);
      };
    }
    PoolOf(flow)->QueueExecutable(item, std::move(task), qmImmediate);
  } else {
    PoolOf(flow)->QueueExecutable(item, WithCallerContext(std::move(task), extraKey, extra),
                                  qmQueued);
  }
  return item;
}

// ---------------------------------------------------------------------------------------
// The node locks of the runs: an activation locks its requested nodes with kind 0 (upstream),
// a deactivation with kind 1 (downstream); a node task's cookie is checked before it claims
// its node. They go through the workflow's lock records.

Ref<IQZModelLockCookie> LockRunNodes(TQZModelWorkFlow* flow,
                                     const std::vector<TQZModelNode*>& nodes, uint8_t kind) {
  std::vector<Ref<IQZModelNode>> list;
  list.reserve(nodes.size());
  for (TQZModelNode* node : nodes) list.emplace_back(NodeIntf(node));
  Ref<IQZModelLockCookie> cookie;
  if (!list.empty()) flow->LockNodes(list, kind, cookie);
  return cookie;
}

void ReleaseRunNode(IQZModelLockCookie* cookie, TQZModelNode* node) {
  if (cookie) cookie->ReleaseNode(NodeIntf(node));
}

// Never raises: it runs on the way out of a failed run too.
void UnlockRunNodes(TQZModelWorkFlow* flow, Ref<IQZModelLockCookie>& cookie) noexcept {
  try {
    flow->UnlockNodes(cookie);
  } catch (...) {
    LogCurrentException(llError);
    cookie = nullptr;
  }
}

void ValidateRunCookie(TQZModelWorkFlow* flow, IQZModelLockCookie* cookie) {
  flow->ValidateCookie(cookie);
}

// The lock context a request's locks join: the one the node's configuring bracket locked the
// node under, when the configure cookie of ActivateInputPorts is that bracket's cookie.
Ref<IUnknown> ConfigureLockContextOf(IUnknown* configureCookie) {
  auto* cookie =
      configureCookie ? dynamic_cast<TQZModelNodeConfigureCookie*>(configureCookie) : nullptr;
  return cookie && cookie->LockContext ? Ref<IUnknown>(cookie->LockContext.get()) : nullptr;
}

// ---------------------------------------------------------------------------------------
// The activation run

struct TOutputRecord {
  Ref<IQZConditionOutputSocketItem> Condition;
  std::vector<TQZModelNodeInputPort*> TargetPorts;  // one per link
  std::vector<TQZModelNode*> Dependents;            // one per link
};

struct TNodeActivateData {
  TQZModelNode* Node = nullptr;
  TQZProcessingMode Mode = pmExecute;
  Ref<IQZProgressTrackerProcess> Process;
  Ref<IQZWorkItem> WorkItem;
  int32_t Pending = 0;  // links from inactive sources that have not finished yet
  std::vector<TOutputRecord> Outputs;
  bool Deferred = false;
  bool Skipped = false;
  bool HasActiveInput = false;
};

class TQZNodeActivateHelper {
 public:
  TQZNodeActivateHelper(TQZModelWorkFlow* flow, const TQZNodeActivateRequest& request,
                        Ref<IQZProgressTrackerProcess> runProcess, bool runMode,
                        TQZNodeActivateRunPtr result)
      : fFlow(flow),
        fFlowRef(static_cast<IQZModelWorkFlow*>(flow)),
        fRunProcess(std::move(runProcess)),
        fMode(request.ProcessingMode),
        fRunMode(runMode),
        fRequestedNodes(request.Nodes),
        fSingleNode(request.SingleNode),
        fUpstreamExecute(request.UpstreamExecute),
        fKind(request.Kind),
        fInputPortIndexes(request.InputPortIndexes),
        fServicePortIndexes(request.ServicePortIndexes),
        fPool(PoolOf(flow)),
        fResult(std::move(result)) {
    for (const Ref<IQZModelNode>& node : fRequestedNodes)
      if (TQZModelNode* model = ModelNodeOf(node.get())) fNodes.push_back(model);
    if (!fNodes.empty() && fKind != kActivateNode) fTarget = fNodes.front();
    if (!fNodes.empty() && fSingleNode) fSingleTarget = fNodes.front();
    fSelectedPorts = fKind == kActivateInputPorts;
  }

  void Run();

 private:
  bool Collect(TQZModelNode* node, bool requested);
  void LeaveOut(TQZModelNode* node, const TQZMessage<2>& reason);
  bool IsSelectedPort(TQZModelNodeInputPort* port) const;
  void MarkDeferred();
  void CreateProcess(TNodeActivateData& data);
  void CheckReady(size_t index);
  void ReleaseDependents(size_t index, bool inactive);
  Ref<IQZWorkItem> Submit(TNodeActivateData& data, bool inCallingThread);
  void Unlock() noexcept { UnlockRunNodes(fFlow, fLockCookie); }

  TQZModelWorkFlow* fFlow;
  // Keeps the workflow's memory for the whole run: whoever sees the run's process end may
  // free the workflow before the run has given its locks back.
  Ref<IQZModelWorkFlow> fFlowRef;
  Ref<IQZProgressTrackerProcess> fRunProcess;
  TQZProcessingMode fMode;
  bool fRunMode;
  std::vector<Ref<IQZModelNode>> fRequestedNodes;  // keeps the requested nodes alive
  std::vector<TQZModelNode*> fNodes;
  std::unordered_set<TQZModelNode*> fRequested;
  bool fSingleNode;
  bool fUpstreamExecute;
  std::unordered_map<TQZModelNode*, size_t> fGraph;
  std::vector<TNodeActivateData> fOrder;  // the graph's nodes in dependency order
  std::unordered_set<TQZModelNode*> fCollecting;
  std::unordered_set<TQZModelNode*> fLeftOut;
  TQZModelNode* fTarget = nullptr;        // the node of kind 1 or 2
  TQZModelNode* fSingleTarget = nullptr;  // the node of a single-node run
  uint8_t fKind;
  bool fSelectedPorts = false;
  std::vector<int32_t> fInputPortIndexes;
  std::vector<int32_t> fServicePortIndexes;
  TQZThreadPool* fPool;
  TQZNodeActivateRunPtr fResult;
  Ref<IQZModelLockCookie> fLockCookie;
  std::vector<size_t> fReady;      // graph indexes of ready nodes not yet submitted
  TQZOrderedWorkItems fSubmitted;  // their work items, tagged with the graph index
  bool fFailed = false;
  bool fCancelled = false;
};

void TQZNodeActivateHelper::LeaveOut(TQZModelNode* node, const TQZMessage<2>& reason) {
  if (!fLeftOut.insert(node).second) return;
  if (fResult) fResult->AddSkippedNode(NodeIntf(node));
  if (IsLogLevelEnabled(llWarn)) {
    const std::string caption = node->GetDisplayName();
    const std::string guid = GuidToString(node->Guid());
    LogWarningFmtEx(reason, kNodeLogNames, {caption, guid});
  }
}

bool TQZNodeActivateHelper::IsSelectedPort(TQZModelNodeInputPort* port) const {
  const int32_t index = port->GetIndex();
  auto holds = [&](TQZModelNodeInputPorts* ports) {
    return index >= 0 && index < ports->GetCount() && ports->ModelPortAt(index) == port;
  };
  if (holds(fTarget->ModelInputPorts()))
    return std::ranges::find(fInputPortIndexes, index) != fInputPortIndexes.end();
  return holds(fTarget->ServiceInputPorts()) &&
         std::ranges::find(fServicePortIndexes, index) != fServicePortIndexes.end();
}

// Depth first: the node's inactive sources enter the graph before the node itself.
bool TQZNodeActivateHelper::Collect(TQZModelNode* node, bool requested) {
  if (fGraph.contains(node)) return true;
  if (fLeftOut.contains(node)) return false;
  TNodeActivateData data;
  data.Node = node;
  const TQZProcessingMode mode = !requested && fUpstreamExecute ? pmExecute : fMode;
  if (fRunMode && !node->GetBatchProcModes().Contains(mode)) {
    LeaveOut(node, SNodeLeftOutOfBatchRun);
    return false;
  }
  fCollecting.insert(node);
  bool collected = true;
  bool inactiveInput = false;
  auto walk = [&](TQZModelNodeInputPorts* ports, const std::vector<int32_t>& selected) {
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
      if (node == fTarget && fSelectedPorts && std::ranges::find(selected, i) == selected.end())
        continue;
      TQZModelNodeInputPort* port = ports->ModelPortAt(i);
      ForEachInputLink(port, [&](IQZWorkFlowLink* link) {
        if (!IsActivatableLink(link)) return;
        Ref<IQZWorkFlowOutputPort> source = link->get_SourcePort();
        TQZModelNode* sourceNode = ModelNodeOf(source.get());
        if (!sourceNode) {
          WarnDanglingLink(link);
          return;
        }
        if (sourceNode->Status() == mnsActive) {
          if (IsInactiveBranch(source.get())) {
            inactiveInput = true;
            if (!AllowsInactiveInput(port)) data.Deferred = data.Skipped = true;
          } else {
            data.HasActiveInput = true;
          }
          return;
        }
        ++data.Pending;
        if (fLeftOut.contains(sourceNode)) {
          collected = false;
        } else if (!fGraph.contains(sourceNode) && !fCollecting.contains(sourceNode)) {
          if (!Collect(sourceNode, fRequested.contains(sourceNode))) collected = false;
        }
      });
    }
  };
  walk(node->ModelInputPorts(), fInputPortIndexes);
  walk(node->ServiceInputPorts(), fServicePortIndexes);
  fCollecting.erase(node);
  if (!collected) {
    LeaveOut(node, SNodeLeftOutBehindSkipped);
    return false;
  }
  if (inactiveInput && !data.HasActiveInput && !(data.Deferred && data.Skipped) &&
      VendorSaysInactive(node)) {
    data.Deferred = true;
    if (data.Pending == 0) data.Skipped = true;
  }
  data.Mode = mode;
  if (node->GetBatchProcOverrideMode() == omAlwaysExecute) data.Mode = pmExecute;
  if (node->GetBatchProcOverrideMode() == omAlwaysTeach) data.Mode = pmTeach;
  auto records = [&](TQZModelNodeOutputPorts* ports) {
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
      TQZModelNodeOutputPort* port = ports->ModelPortAt(i);
      TOutputRecord record;
      record.Condition = ConditionItemOf(node, port);
      ForEachOutputLink(port, [&](IQZWorkFlowLink* link) {
        if (!IsActivatableLink(link)) return;
        Ref<IQZWorkFlowInputPort> target = link->get_TargetPort();
        auto* targetPort = dynamic_cast<TQZModelNodeInputPort*>(target.get());
        TQZModelNode* targetNode = ModelNodeOf(target.get());
        if (!targetPort || !targetNode) {
          WarnDanglingLink(link);
          return;
        }
        if (fSelectedPorts && targetNode == fTarget && !IsSelectedPort(targetPort)) return;
        record.TargetPorts.push_back(targetPort);
        record.Dependents.push_back(targetNode);
      });
      data.Outputs.push_back(std::move(record));
    }
  };
  records(node->ModelOutputPorts());
  records(node->ServiceOutputPorts());
  fGraph.emplace(node, fOrder.size());
  fOrder.push_back(std::move(data));
  return true;
}

// Everything reachable downstream of a condition output, or of a deferred node, is deferred:
// its progress process is made only when it becomes ready.
void TQZNodeActivateHelper::MarkDeferred() {
  std::vector<size_t> stack;
  auto descend = [&](size_t index, bool all) {
    for (const TOutputRecord& record : fOrder[index].Outputs) {
      if (!all && !record.Condition) continue;
      for (TQZModelNode* dependent : record.Dependents) {
        auto it = fGraph.find(dependent);
        if (it == fGraph.end() || fOrder[it->second].Deferred) continue;
        fOrder[it->second].Deferred = true;
        stack.push_back(it->second);
      }
    }
  };
  for (size_t i = 0; i < fOrder.size(); ++i) {
    descend(i, fOrder[i].Deferred);
    while (!stack.empty()) {
      const size_t next = stack.back();
      stack.pop_back();
      descend(next, true);
    }
  }
}

void TQZNodeActivateHelper::CreateProcess(TNodeActivateData& data) {
  if (data.Process || !fRunProcess) return;
  fRunProcess->CreateChildProcess(data.Process, data.Node->GetDisplayName(), 0,
                                  NodeIntf(data.Node));
}

void TQZNodeActivateHelper::CheckReady(size_t index) {
  TNodeActivateData& data = fOrder[index];
  if (data.Pending > 0) return;
  if (data.Skipped) {
    if (data.Node == fSingleTarget) {
      CreateProcess(data);
      SetProcessError(data.Process.get(),
                      ExceptionPtr(CreateSenderErrorFmt(data.Node, SNodeInInactiveBranch,
                                                        {data.Node->GetDisplayName()})));
      fFailed = true;
    }
    ReleaseRunNode(fLockCookie.get(), data.Node);
    ReleaseDependents(index, true);
    return;
  }
  CreateProcess(data);
  fReady.push_back(index);
}

void TQZNodeActivateHelper::ReleaseDependents(size_t index, bool inactive) {
  // The graph does not grow any more: references into it stay valid.
  for (const TOutputRecord& record : fOrder[index].Outputs) {
    const bool inactivePort =
        inactive || (record.Condition && !record.Condition->get_IsActiveBranch());
    for (size_t k = 0; k < record.Dependents.size(); ++k) {
      auto it = fGraph.find(record.Dependents[k]);
      if (it == fGraph.end()) continue;
      TNodeActivateData& dependent = fOrder[it->second];
      --dependent.Pending;
      if (inactivePort) {
        if (!AllowsInactiveInput(record.TargetPorts[k]) ||
            (dependent.Pending == 0 && !dependent.HasActiveInput &&
             VendorSaysInactive(dependent.Node)))
          dependent.Skipped = true;
      } else {
        dependent.HasActiveInput = true;
      }
      CheckReady(it->second);
    }
  }
}

Ref<IQZWorkItem> TQZNodeActivateHelper::Submit(TNodeActivateData& data, bool inCallingThread) {
  TQZModelNode* node = data.Node;
  Ref<IQZModelNode> keep(NodeIntf(node));
  Ref<IQZProgressTrackerProcess> process = data.Process;
  const TQZProcessingMode mode = data.Mode;
  const uint8_t kind = node == fTarget ? fKind : kActivateNode;
  std::vector<int32_t> indexes = node == fTarget ? fInputPortIndexes : std::vector<int32_t>{};
  Ref<IQZModelLockCookie> cookie = fLockCookie;
  // The node's activation control does the step (a node kind may answer another one).
  Ref<IQZModelNodeActivateControl> control = keep.As<IQZModelNodeActivateControl>();
  if (!control) control = Ref<IQZModelNodeActivateControl>(node);
  TQZProc task = [keep, control, process, mode, kind, indexes = std::move(indexes), cookie] {
    control->ActivateNode(process.get(), mode, kind, indexes, cookie.get());
  };
  Ref<IQZWorkItem> item;
  if (inCallingThread)
    fPool->QueueExecutable(item, std::move(task), qmImmediate);
  else
    fPool->QueueExecutable(item, WithCallerContext(std::move(task)), qmQueued);
  return item;
}

void TQZNodeActivateHelper::Run() {
  // An unattended run of a package module's workflow follows the package's batch settings: a
  // mode they do not admit leaves every requested node out (each warned of and reported); a
  // fixed mode replaces the requested one.
  TQZProcessingModes packageModes;
  TQZProcessingOverrideMode packageOverride = omDefault;
  if (fRunMode && fFlow->GetPackageBatchSettings(packageModes, packageOverride)) {
    if (!packageModes.Contains(fMode)) {
      for (TQZModelNode* node : fNodes)
        if (node->Status() != mnsActive) LeaveOut(node, SNodeLeftOutByPackage);
      if (fRunProcess) {
        if (fRunProcess->GetStatus() == ptpsNotStarted) fRunProcess->StartProcess(0);
        if (fResult && !fLeftOut.empty())
          fRunProcess->SetStatusText(
              Format(SNodesLeftOutOfBatchRun, {static_cast<int32_t>(fLeftOut.size())}));
        fRunProcess->Complete(kTerminalStatuses);
      }
      return;
    }
    if (packageOverride == omAlwaysExecute) fMode = pmExecute;
    if (packageOverride == omAlwaysTeach) fMode = pmTeach;
  }
  try {
    for (TQZModelNode* node : fNodes) fRequested.insert(node);
    fLockCookie = LockRunNodes(fFlow, fNodes, 0);
    for (TQZModelNode* node : fNodes)
      if (node->Status() != mnsActive && !fGraph.contains(node)) Collect(node, true);
    MarkDeferred();
    // A run process cancelled before the node processes are made under it (while the nodes
    // were being locked, say) starts nothing: no process can be added under a cancelled one,
    // and the run ends as cancelled, not as failed.
    if (const TQZProgressTrackerProcessStatus status =
            fRunProcess ? fRunProcess->GetStatus() : ptpsNotStarted;
        status == ptpsExplicitCanceled || status == ptpsParentCanceled) {
      Unlock();
      return;
    }
    for (TNodeActivateData& data : fOrder)
      if (!data.Deferred) CreateProcess(data);
    if (fRunProcess && fRunProcess->GetStatus() == ptpsNotStarted)
      fRunProcess->StartProcess(static_cast<int64_t>(fOrder.size()));
    if (fResult && !fLeftOut.empty() && fRunProcess) {
      const std::string text =
          Format(SNodesLeftOutOfBatchRun, {static_cast<int32_t>(fLeftOut.size())});
      fRunProcess->SetStatusText(text);
    }
  } catch (...) {
    // The locks go before the process reports the failure to its watchers.
    Unlock();
    SetProcessError(fRunProcess.get(), CurrentException());
    throw;
  }
  try {
    for (size_t i = 0; i < fOrder.size() && !fFailed; ++i)
      if (fOrder[i].Pending == 0) CheckReady(i);
    while (!fReady.empty() || fSubmitted.Count() > 0) {
      // The only ready node runs in this thread.
      const bool alone = fReady.size() + fSubmitted.Count() == 1;
      for (size_t ready : fReady) {
        TNodeActivateData& data = fOrder[ready];
        // A node readied twice has no second item: the wait fails on it.
        if (data.WorkItem) {
          fSubmitted.Add(nullptr, ready);
          continue;
        }
        data.WorkItem = Submit(data, alone);
        fSubmitted.Add(data.WorkItem, ready);
      }
      fReady.clear();
      size_t index = 0;
      if (!fSubmitted.Take(index)) CreateSenderError(fFlow, SErrorActivatingNodes)->Raise();
      TNodeActivateData& data = fOrder[index];
      ReleaseRunNode(fLockCookie.get(), data.Node);
      const TQZProgressTrackerProcessStatus status =
          data.Process ? data.Process->GetStatus() : ptpsCompleted;
      // A node whose process ended with its parent's error (the run's own process failed
      // meanwhile) has not succeeded either, whatever its task reported.
      if (status == ptpsError || status == ptpsParentError || data.WorkItem->get_Failed()) {
        if (status != ptpsError && status != ptpsParentError && data.Process)
          data.Process->SetError(CreateRaiseExceptionDelegate(data.WorkItem.get()).get());
        fFailed = true;
      } else if (status == ptpsExplicitCanceled || status == ptpsParentCanceled) {
        fCancelled = true;
      } else if (fRunProcess && !fRunProcess->Step(1)) {
        if (fSubmitted.Count() == 0) fCancelled = true;
      } else {
        ReleaseDependents(index, false);
      }
    }
  } catch (...) {
    // The locks go before the process reports the failure to its watchers.
    Unlock();
    SetProcessError(fRunProcess.get(), CurrentException());
    throw;
  }
  Unlock();
  // A run whose own process failed meanwhile (its caller's, set to error from outside) fails
  // with that process's error, never reports success.
  const TQZProgressTrackerProcessStatus runStatus =
      fRunProcess ? fRunProcess->GetStatus() : ptpsProcessing;
  if (fFailed || runStatus == ptpsError || runStatus == ptpsParentError) {
    if (fRunProcess) {
      if (runStatus == ptpsParentError) CreateSenderError(fFlow, SErrorInParentProcess)->Raise();
      if (runStatus != ptpsError) fRunProcess->SetError(nullptr);
      fRunProcess->RaiseError(true);
    }
    CreateSenderError(fFlow, SErrorActivatingNodes)->Raise();
  }
  if (!fRunProcess) return;
  if (fCancelled)
    fRunProcess->CancelProcess(kTerminalStatuses);
  else
    fRunProcess->Complete(kTerminalStatuses);
}

// ---------------------------------------------------------------------------------------
// Ports

bool IsOpenable(TQZSocketStatus status, bool acceptConfiguring) {
  return status == ssPartlyConfigured || status == ssConfigured || status == ssActive ||
         (acceptConfiguring && status == ssConfiguring);
}

// The activation brackets of a node's output ports. The bracket of an output whose table or
// tree the engine fills itself (a materialised one) begins before the engine runs, so the
// engine writes while the write bracket is open; every other output (derived from an input or
// from the engine's results) begins after the run. A bracket begun and not finished by Open
// ends as failed (a failed or cancelled run, an output of an inactive condition branch).
class TOutputBrackets {
 public:
  TOutputBrackets() = default;
  TOutputBrackets(const TOutputBrackets&) = delete;
  TOutputBrackets& operator=(const TOutputBrackets&) = delete;
  ~TOutputBrackets() {
    for (TEntry& e : fEntries) End(e, true);
  }
  // Begins the bracket of a materialised output now; keeps the others for Open.
  void Add(TQZModelNodeOutputPort* port) {
    TEntry& e = fEntries.emplace_back();
    Ref<IQZModelSocketAccessReference> access = port->SocketAccess();
    e.Activatable = access ? access->get_Activatable() : nullptr;
    if (e.Activatable && OpensBeforeEngineRun(port->Socket().get()))
      e.Activatable->BeginOperation(e.Cookie);
  }
  // Opens the output at index (in the order added) with process.
  void Open(size_t index, IQZProgressTrackerProcess* process) {
    TEntry& e = fEntries[index];
    if (!e.Activatable) return;
    if (!e.Cookie) e.Activatable->BeginOperation(e.Cookie);
    try {
      e.Activatable->ExecuteEx(process);
    } catch (...) {
      End(e, true);
      throw;
    }
    End(e, false);
  }

 private:
  struct TEntry {
    Ref<IQZBracketedActivatable> Activatable;
    Ref<IQZOperationBracketsCookie> Cookie;
  };
  static void End(TEntry& e, bool failed) {
    if (!e.Cookie) return;
    Ref<IQZOperationBracketsCookie> cookie = std::move(e.Cookie);
    try {
      e.Activatable->EndOperation(cookie, failed);
    } catch (...) {
      // Ending a failed bracket must not hide the failure that ended it; a failure of a
      // bracket ended as completed reaches the caller through Open.
      if (!failed) throw;
    }
  }
  std::vector<TEntry> fEntries;
};

[[noreturn]] void RaisePortNotConfigured(TQZModelNode* node, const std::string& caption) {
  CreateSenderErrorFmt(node, SPortNotConfiguredForActivation, {caption})->Raise();
}

// The port must have a socket in a state that can be opened (unchecked for a selected port of
// kind 2); it receives its linked sources' outputs and is opened with the process.
//
// A selected port of kind 2 (a node's editor running the sources of its inputs) is not refused
// for its status, neither here nor when its socket reads it again as it opens: the settings of a
// port that do not fit the input it now receives (a tree's definitions whose nodes the input
// lost, say) are what the editor is there to mend. Such a port keeps its sources' outputs and
// stays closed; the run goes on.
void ActivateInputPort(TQZModelNode* node, TQZModelNodeInputPort* port,
                       IQZProgressTrackerProcess* process, bool acceptConfiguring, bool selected) {
  if (!port) RaisePortNotConfigured(node, {});
  if (!port->Socket()) RaisePortNotConfigured(node, port->GetDisplayName());
  if (!selected && !IsOpenable(port->Socket()->get_Status(), acceptConfiguring))
    RaisePortNotConfigured(node, port->GetDisplayName());
  port->RefreshInput();
  if (!selected) {
    OpenSocket(port->SocketAccess().get(), process);
    return;
  }
  try {
    OpenSocket(port->SocketAccess().get(), process);
  } catch (const EQZModelSocketNotConfiguredException&) {
    // Left closed, as above.
  }
}

// The component's property binder when it binds any setting (nil otherwise): every kind that
// offers IQZComponentPropBinderContainer (common, derived and execute-node components alike).
Ref<IQZComponentPropBinder> BindingsOf(IQZModelComponent* component) {
  Ref<IQZComponentPropBinderContainer> container =
      component ? Ref<IQZModelComponent>(component).As<IQZComponentPropBinderContainer>() : nullptr;
  Ref<IQZComponentPropBinder> binder = container ? container->get_PropBinder() : nullptr;
  Ref<IQZCommonPropBinderInfo> info = binder ? binder.As<IQZCommonPropBinderInfo>() : nullptr;
  return info && !info->get_Empty() ? binder : nullptr;
}

bool HasBindings(IQZModelComponent* component) { return BindingsOf(component) != nullptr; }

// Writes the bound variables into the settings before the engine runs; a binding that cannot
// be applied fails the node.
void ApplyBindings(IQZComponentPropBinder* binder) {
  if (Ref<IQZRunPropBinder> run = Ref<IQZComponentPropBinder>(binder).As<IQZRunPropBinder>())
    run->BindForRun();
  else
    binder->Bind();
}

// The control-variables port: among the service input ports first, then the input ports.
TQZModelNodeInputPort* ControlVariablesPort(TQZModelNode* node, bool& service) {
  service = true;
  if (auto* port = static_cast<TQZModelNodeInputPort*>(
          node->ServiceInputPorts()->FindItemByNameInternal(kControlVariablesPortName)))
    return port;
  service = false;
  return static_cast<TQZModelNodeInputPort*>(
      node->ModelInputPorts()->FindItemByNameInternal(kControlVariablesPortName));
}

std::vector<TQZModelNode*> ModelNodesOf(const std::vector<Ref<IQZModelNode>>& nodes) {
  std::vector<TQZModelNode*> result;
  for (const Ref<IQZModelNode>& node : nodes)
    if (TQZModelNode* model = ModelNodeOf(node.get())) result.push_back(model);
  return result;
}

// A deactivation run: under a downstream lock, each node is deactivated (by its own
// workflow when it belongs to another one); with recursive, the nodes of a supernode's
// inner workflows too.
std::vector<Ref<IQZModelNode>> AllNodes(TQZModelWorkFlow* flow);

// The workflow a node's component holds of its own (a supernode's inner workflow), or nil.
TQZModelWorkFlow* InnerWorkFlowOf(TQZModelNode* node) {
  Ref<IQZModelComponent> component = node->GetComponent();
  Ref<IQZModelInnerWorkFlowContainer> container;
  if (!component || !Supports(component.get(), container) || !container) return nullptr;
  Ref<IQZModelWorkFlow> inner = container->GetInnerWorkFlow();
  auto* flow = inner ? dynamic_cast<TQZModelWorkFlow*>(inner.get()) : nullptr;
  return flow != node->WorkFlow() ? flow : nullptr;
}

Ref<IQZWorkItem> StartDeactivation(TQZModelWorkFlow* flow, std::vector<Ref<IQZModelNode>> nodes,
                                   bool keepInputs, TQZNodeActivateMode mode,
                                   bool recursive = false) {
  // The task keeps the workflow's memory until it has given its locks back.
  TQZProc task = [flow, keep = Ref<IQZModelWorkFlow>(static_cast<IQZModelWorkFlow*>(flow)),
                  nodes = std::move(nodes), keepInputs, recursive]() mutable {
    const Ref<IQZModelWorkFlow> held = std::move(keep);
    const std::vector<TQZModelNode*> models = ModelNodesOf(nodes);
    Ref<IQZModelLockCookie> cookie = LockRunNodes(flow, models, 1);
    try {
      for (TQZModelNode* node : models) {
        if (node->WorkFlow() == flow)
          flow->DeactivateNodeCore(node, keepInputs, cookie.get());
        else
          node->DeactivateFromDriver(keepInputs, cookie.get());
        // A supernode's inner nodes go too, each as a node deactivated on its own, and so
        // on into the supernodes among them.
        if (TQZModelWorkFlow* inner = recursive ? InnerWorkFlowOf(node) : nullptr)
          for (const Ref<IQZModelNode>& innerNode : AllNodes(inner))
            if (Ref<IQZWorkItem> item =
                    StartDeactivation(inner, {innerNode}, true, namSynchronous, true);
                item && item->get_Finished())
              item->RaiseException();
      }
    } catch (...) {
      UnlockRunNodes(flow, cookie);
      throw;
    }
    UnlockRunNodes(flow, cookie);
  };
  return StartRunTask(flow, mode, std::move(task));
}

bool HasInputPorts(TQZModelNode* node) {
  TQZModelNodeInputPorts* inputs = node->ModelInputPorts();
  TQZModelNodeServiceInputPorts* services = node->ServiceInputPorts();
  return (inputs && inputs->GetCount() > 0) || (services && services->GetCount() > 0);
}

// The nodes of ActivateAll, in its order: the service nodes without any input port first
// (they feed the others), then the ordinary nodes in collection order, then the remaining
// service nodes.
std::vector<Ref<IQZModelNode>> AllNodes(TQZModelWorkFlow* flow) {
  std::vector<Ref<IQZModelNode>> nodes;
  TQZModelNodes* services = flow->ServiceNodesObject();
  auto addServices = [&](bool withInputs) {
    for (int32_t i = 0; services && i < services->GetCount(); ++i)
      if (TQZModelNode* node = services->ModelNodeAt(i); HasInputPorts(node) == withInputs)
        nodes.emplace_back(NodeIntf(node));
  };
  addServices(false);
  TQZModelNodes* collection = flow->ModelNodes();
  for (int32_t i = 0; collection && i < collection->GetCount(); ++i)
    nodes.emplace_back(NodeIntf(collection->ModelNodeAt(i)));
  addServices(true);
  return nodes;
}

// Raises what a run in the calling thread raised.
void RaiseIfFinished(const Ref<IQZWorkItem>& item) {
  if (item && item->get_Finished()) item->RaiseException();
}

// The forms without a work item: raises what a finished run raised, else answers the nodes
// it left out (none while the run is still going on the pool).
std::vector<Ref<IQZModelNode>> SkippedOfFinished(const TQZNodeActivateRunPtr& run) {
  if (!run->WorkItem || !run->WorkItem->get_Finished()) return {};
  run->WorkItem->RaiseException();
  return run->SkippedNodes();
}

// The forms with a work item hand the run to a caller that asks for it.
Ref<IQZWorkItem> HandBack(TQZNodeActivateRunPtr started, TQZNodeActivateRunPtr* run) {
  Ref<IQZWorkItem> item = started->WorkItem;
  if (run) *run = std::move(started);
  return item;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The workflow's requests

Ref<IQZWorkItem> TQZModelWorkFlow::StartWorkFlowTask(TQZNodeActivateMode activateMode,
                                                     TQZProc task) {
  return StartRunTask(this, activateMode, std::move(task));
}

TQZNodeActivateRunPtr TQZModelWorkFlow::StartActivation(const TQZNodeActivateRequest& request) {
  auto run = std::make_shared<TQZNodeActivateRun>();
  const bool runMode = IsRunMode(this);
  Ref<IQZProgressTrackerProcess> process = request.RunProcess;
  if (!process) {
    Ref<IQZProgressTracker> tracker;
    ScopeGetObject(GetScope(), tracker);
    tracker->CreateProcess(
        process, request.Kind != kActivateNode ? "Activate node inputs" : "Activate nodes",
        static_cast<IQZModelWorkFlow*>(this));
  }
  run->Process = process;
  auto helper = std::make_shared<TQZNodeActivateHelper>(this, request, process, runMode, run);
  TQZProc task = [helper]() mutable {
    // The run object goes when its run ends.
    std::shared_ptr<TQZNodeActivateHelper> owned = std::move(helper);
    owned->Run();
  };
  run->WorkItem = StartRunTask(this, request.ActivateMode, std::move(task),
                               IQZModelLockContext::IID, request.LockContext);
  return run;
}

Ref<IQZWorkItem> TQZModelWorkFlow::ActivateAllWorkItem(TQZProcessingMode mode,
                                                       TQZNodeActivateMode activateMode,
                                                       TQZNodeActivateRunPtr* run) {
  TQZNodeActivateRequest request;
  request.Nodes = AllNodes(this);
  request.ProcessingMode = mode;
  request.ActivateMode = activateMode;
  request.UpstreamExecute = true;
  return HandBack(StartActivation(request), run);
}

std::vector<Ref<IQZModelNode>> TQZModelWorkFlow::ActivateAll(TQZProcessingMode mode,
                                                             TQZNodeActivateMode activateMode) {
  TQZNodeActivateRunPtr run;
  ActivateAllWorkItem(mode, activateMode, &run);
  return SkippedOfFinished(run);
}

Ref<IQZWorkItem> TQZModelWorkFlow::ActivateAllCancellable(TQZProcessingMode mode,
                                                          Ref<IQZCancellationCookie>& cookie,
                                                          TQZNodeActivateMode activateMode,
                                                          TQZNodeActivateRunPtr* run) {
  TQZNodeActivateRequest request;
  request.Nodes = AllNodes(this);
  request.ProcessingMode = mode;
  request.ActivateMode = activateMode;
  request.UpstreamExecute = true;
  Ref<IQZProgressTracker> tracker;
  ScopeGetObject(GetScope(), tracker);
  tracker->CreateProcess(request.RunProcess, "Activate nodes",
                         static_cast<IQZModelWorkFlow*>(this));
  cookie = TQZCancellationCookie::New(request.RunProcess.As<IQZCancellable>().get());
  return HandBack(StartActivation(request), run);
}

std::vector<Ref<IQZModelNode>> TQZModelWorkFlow::ActivateNodes(std::span<IQZModelNode* const> nodes,
                                                               TQZProcessingMode mode,
                                                               TQZNodeActivateMode activateMode) {
  TQZNodeActivateRequest request;
  for (IQZModelNode* node : nodes) {
    TQZModelNode* model = ModelNodeOf(node);
    if (!model || model->WorkFlow() != this) CreateSenderError(this, SNodeNotInWorkFlow)->Raise();
    request.Nodes.emplace_back(node);
  }
  request.ProcessingMode = mode;
  request.ActivateMode = activateMode;
  request.UpstreamExecute = true;
  return SkippedOfFinished(StartActivation(request));
}

std::vector<Ref<IQZModelNode>> TQZModelWorkFlow::ActivateFrom(IQZModelNode* node,
                                                              TQZProcessingMode mode,
                                                              TQZNodeActivateMode activateMode) {
  TQZModelNode* model = ModelNodeOf(node);
  if (!model || model->WorkFlow() != this) CreateSenderError(this, SNodeNotInWorkFlow)->Raise();
  TNodeSet downstream;
  CollectDownstreamNodes(model, downstream);
  TQZNodeActivateRequest request;
  request.Nodes.emplace_back(node);
  TQZModelNodes* collection = ModelNodes();
  for (int32_t i = 0; collection && i < collection->GetCount(); ++i)
    if (TQZModelNode* item = collection->ModelNodeAt(i); item != model && downstream.contains(item))
      request.Nodes.emplace_back(NodeIntf(item));
  request.ProcessingMode = mode;
  request.ActivateMode = activateMode;
  request.UpstreamExecute = true;
  return SkippedOfFinished(StartActivation(request));
}

Ref<IQZWorkItem> TQZModelWorkFlow::ActivateInputs(IQZModelNode* node, TQZProcessingMode mode,
                                                  TQZNodeActivateMode activateMode) {
  TQZNodeActivateRequest request;
  request.Nodes.emplace_back(node);
  request.ProcessingMode = mode;
  request.ActivateMode = activateMode;
  request.Kind = kActivateInputs;
  request.SingleNode = true;
  return StartActivation(request)->WorkItem;
}

Ref<IQZWorkItem> TQZModelWorkFlow::ActivateNodeInputs(IQZModelNode* node,
                                                      IQZProgressTrackerProcess* parent,
                                                      TQZNodeActivateMode activateMode) {
  TQZNodeActivateRequest request;
  request.Nodes.emplace_back(node);
  request.ProcessingMode = pmExecute;
  request.ActivateMode = activateMode;
  request.Kind = kActivateInputs;
  request.SingleNode = true;
  request.RunProcess = Ref<IQZProgressTrackerProcess>(parent);
  return StartActivation(request)->WorkItem;
}

Ref<IQZWorkItem> TQZModelWorkFlow::ActivateInputPorts(IQZModelNode* node,
                                                      std::span<IQZModelNodeInputPort* const> ports,
                                                      TQZProcessingMode mode,
                                                      IUnknown* configureCookie,
                                                      TQZNodeActivateMode activateMode) {
  TQZModelNode* model = ModelNodeOf(node);
  if (!model) CreateSenderError(this, SNodeNotInWorkFlow)->Raise();
  TQZNodeActivateRequest request;
  for (IQZModelNodeInputPort* port : ports) {
    TQZCustomCollectionItem* item = model->ModelInputPorts()->GetCollectionItem(port);
    request.InputPortIndexes.push_back(item->GetIndex());
  }
  if (request.InputPortIndexes.empty()) return nullptr;
  if (HasBindings(model->GetComponent().get())) {
    bool service = false;
    if (TQZModelNodeInputPort* control = ControlVariablesPort(model, service)) {
      if (service) {
        request.ServicePortIndexes.push_back(control->GetIndex());
      } else if (std::ranges::find(request.InputPortIndexes, control->GetIndex()) ==
                 request.InputPortIndexes.end()) {
        request.InputPortIndexes.push_back(control->GetIndex());
      }
    }
  }
  request.Nodes.emplace_back(node);
  request.ProcessingMode = mode;
  request.ActivateMode = activateMode;
  request.Kind = kActivateInputPorts;
  request.SingleNode = true;
  // A caller inside the node's configuring bracket passes its cookie: the run's locks join
  // the lock context of that bracket.
  if (configureCookie) request.LockContext = ConfigureLockContextOf(configureCookie);
  return StartActivation(request)->WorkItem;
}

Ref<IQZWorkItem> TQZModelWorkFlow::ActivateInputPortsByName(IQZModelNode* node,
                                                            const std::vector<std::string>& names,
                                                            TQZProcessingMode mode,
                                                            IUnknown* configureCookie,
                                                            TQZNodeActivateMode activateMode) {
  TQZModelNode* model = ModelNodeOf(node);
  if (!model) CreateSenderError(this, SNodeNotInWorkFlow)->Raise();
  std::vector<Ref<IQZModelNodeInputPort>> held;
  std::vector<IQZModelNodeInputPort*> ports;
  for (const std::string& name : names) {
    held.push_back(model->ModelInputPorts()->ModelInputPortByName(name));
    ports.push_back(held.back().get());
  }
  return ActivateInputPorts(node, ports, mode, configureCookie, activateMode);
}

Ref<IQZWorkItem> TQZModelWorkFlow::ActivateInputPortsByGuid(IQZModelNode* node,
                                                            const std::vector<TGUID>& guids,
                                                            TQZProcessingMode mode,
                                                            IUnknown* configureCookie,
                                                            TQZNodeActivateMode activateMode) {
  TQZModelNode* model = ModelNodeOf(node);
  if (!model) CreateSenderError(this, SNodeNotInWorkFlow)->Raise();
  std::vector<Ref<IQZModelNodeInputPort>> held;
  std::vector<IQZModelNodeInputPort*> ports;
  for (const TGUID& guid : guids) {
    Ref<IQZWorkFlowInputPort> port = model->InputPortByGuid(guid);
    held.push_back(port.As<IQZModelNodeInputPort>());
    ports.push_back(held.back().get());
  }
  return ActivateInputPorts(node, ports, mode, configureCookie, activateMode);
}

Ref<IQZWorkItem> TQZModelWorkFlow::DeactivateNode(IQZModelNode* node,
                                                  TQZNodeActivateMode activateMode) {
  return StartDeactivation(this, {Ref<IQZModelNode>(node)}, true, activateMode);
}

Ref<IQZWorkItem> TQZModelWorkFlow::DeactivateBefore(IQZModelNode* node,
                                                    TQZNodeActivateMode activateMode) {
  // The active roots upstream of the node: visited nodes from which no active source of this
  // workflow is reached.
  std::vector<Ref<IQZModelNode>> roots;
  std::unordered_set<TQZModelNode*> visited;
  std::vector<TQZModelNode*> stack;
  if (TQZModelNode* start = ModelNodeOf(node)) stack.push_back(start);
  while (!stack.empty()) {
    TQZModelNode* current = stack.back();
    stack.pop_back();
    if (!visited.insert(current).second) continue;
    bool hasSource = false;
    for (TQZModelNodeInputPorts* ports :
         {current->ModelInputPorts(),
          static_cast<TQZModelNodeInputPorts*>(current->ServiceInputPorts())})
      for (int32_t i = 0; ports && i < ports->GetCount(); ++i)
        ForEachInputLink(ports->ModelPortAt(i), [&](IQZWorkFlowLink* link) {
          if (!IsActivatableLink(link)) return;
          Ref<IQZWorkFlowOutputPort> source = link->get_SourcePort();
          TQZModelNode* sourceNode = ModelNodeOf(source.get());
          if (!sourceNode || sourceNode->WorkFlow() != this || sourceNode->Status() != mnsActive)
            return;
          hasSource = true;
          stack.push_back(sourceNode);
        });
    if (!hasSource) roots.emplace_back(NodeIntf(current));
  }
  return StartDeactivation(this, std::move(roots), false, activateMode);
}

void TQZModelWorkFlow::ActivateNodeList(const std::vector<Ref<IQZModelNode>>& Nodes,
                                        TQZProcessingMode ProcessingMode,
                                        TQZNodeActivateMode ActivateMode) {
  std::vector<IQZModelNode*> nodes;
  nodes.reserve(Nodes.size());
  for (const Ref<IQZModelNode>& node : Nodes) nodes.push_back(node.get());
  ActivateNodes(nodes, ProcessingMode, ActivateMode);
}

Ref<IQZWorkItem> TQZModelWorkFlow::ActivatePortList(
    IQZModelNode* Node, const std::vector<Ref<IQZModelNodeInputPort>>& Ports,
    TQZProcessingMode ProcessingMode, IQZOperationBracketsExCookie* ConfigureCookie,
    TQZNodeActivateMode ActivateMode) {
  std::vector<IQZModelNodeInputPort*> ports;
  ports.reserve(Ports.size());
  for (const Ref<IQZModelNodeInputPort>& port : Ports) ports.push_back(port.get());
  return ActivateInputPorts(Node, ports, ProcessingMode, ConfigureCookie, ActivateMode);
}

Ref<IQZWorkItem> TQZModelWorkFlow::DeactivateAllAsync() {
  return StartDeactivation(this, AllNodes(this), false, namAsynchronous, true);
}

bool OpensBeforeEngineRun(IQZModelOutputSocket* socket) {
  return socket && (Supports(socket, IQZDataSetOutputSocket::IID) ||
                    Supports(socket, IQZCachedDataTreeOutputSocket::IID));
}

std::string WorkFlowPackageName(TQZModelWorkFlow* flow) {
  return flow ? PackageNameOf(flow->GetModelPackage().get()) : std::string();
}

// ---------------------------------------------------------------------------------------
// One node's activation and deactivation

void TQZModelWorkFlow::ActivateNodeCore(TQZModelNode* node, TQZProcessingMode mode, uint8_t kind,
                                        const std::vector<int32_t>& inputPortIndexes) {
  Ref<IQZProgressTrackerProcess> process = node->RunningActivation();
  const bool inputsOnly = kind != kActivateNode;
  const std::string caption = node->GetDisplayName();
  const std::string guid = GuidToString(node->Guid());
  std::string package;
  try {
    // What the node's work logs meanwhile (on this thread and in the work it queues) is about
    // the node.
    TQZLogSubjectScope subject(caption);
    node->CheckComponentReady();
    if (process && process->GetStatus() == ptpsNotStarted) process->StartProcess(-1);
    if (IsLogLevelEnabled(llDebug)) package = WorkFlowPackageName(this);
    if (!package.empty())
      LogDebugFmtEx(SActivatingPackageNode, kPackageNodeLogNames, {caption, guid, package});
    else
      LogDebugFmtEx(SActivatingNode, kNodeLogNames, {caption, guid});
    NodeActivating(node, mode);
    // The engines of the node ask their scope in which state they run.
    struct TProcessingState {
      TQZInterfacedProcessingContext* Context;
      ~TProcessingState() {
        if (Context) Context->set_ProcessingState(psNone);
      }
    } state{node->ProcessingContext()};
    if (state.Context) state.Context->set_ProcessingState(mode == pmTeach ? psTeach : psExecute);
    Ref<IQZModelComponent> component = node->GetComponent();
    if (!component) CreateSenderErrorFmt(node, SNoComponentSpecified, {caption})->Raise();
    component->get_InputSockets();
    Ref<IQZModelComponentEngine> engine;
    if (!inputsOnly) {
      component->get_OutputSockets();
      engine = component->get_Engine();
      if (fOnNodeBeginActivate) fOnNodeBeginActivate->Notify(NodeIntf(node));
    }
    // The control-variables port first, when the component binds any setting; with it active,
    // the variables are written into the settings the engine is about to run with.
    TQZModelNodeInputPort* control = nullptr;
    if (Ref<IQZComponentPropBinder> binder = BindingsOf(component.get())) {
      bool service = false;
      control = ControlVariablesPort(node, service);
      if (control) ActivateInputPort(node, control, process.get(), inputsOnly, false);
      if (!inputsOnly) ApplyBindings(binder.get());
    }
    TQZModelNodeInputPorts* inputs = node->ModelInputPorts();
    for (int32_t i = 0; inputs && i < inputs->GetCount() && !IsCancelled(process.get()); ++i) {
      TQZModelNodeInputPort* port = inputs->ModelPortAt(i);
      if (port == control) continue;
      const bool selected = kind == kActivateInputPorts;
      if (selected && std::ranges::find(inputPortIndexes, i) == inputPortIndexes.end()) continue;
      ActivateInputPort(node, port, process.get(), false, selected);
    }
    if (IsCancelled(process.get())) return CancelProcessOf(process.get());
    if (kind != kActivateInputPorts) {
      // Service ports without a socket (those of the execution order) only order the nodes.
      TQZModelNodeServiceInputPorts* services = node->ServiceInputPorts();
      for (int32_t i = 0; services && i < services->GetCount() && !IsCancelled(process.get());
           ++i) {
        TQZModelNodeInputPort* port = services->ModelPortAt(i);
        if (port != control && port->Socket())
          ActivateInputPort(node, port, process.get(), false, false);
      }
      if (IsCancelled(process.get())) return CancelProcessOf(process.get());
    }
    if (!inputsOnly) {
      if (engine) engine->BroadcastPortState(ssConfigured);
      std::vector<TQZModelNodeOutputPort*> outputs;
      auto check = [&](TQZModelNodeOutputPorts* ports, bool service) {
        for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
          TQZModelNodeOutputPort* port = ports->ModelPortAt(i);
          if (service && !port->Socket()) continue;
          if (!port->Socket() || !IsOpenable(port->Socket()->get_Status(), false))
            RaisePortNotConfigured(node, port->GetDisplayName());
          outputs.push_back(port);
        }
      };
      check(node->ModelOutputPorts(), false);
      check(node->ServiceOutputPorts(), true);
      TOutputBrackets brackets;
      for (TQZModelNodeOutputPort* port : outputs) brackets.Add(port);
      if (Ref<IQZActivatable> activatable = component.As<IQZActivatable>()) {
        Ref<IQZProgressTrackerProcess> child;
        if (process) process->CreateChildProcess(child, caption, 0, component.get());
        activatable->ExecuteEx(child.get());
        if (IsCancelled(child.get()) || IsCancelled(process.get())) {
          CancelProcessOf(child.get());
          return CancelProcessOf(process.get());
        }
        if (child) child->Complete(kCompleteUnless);
      }
      const bool condition = component.As<IQZCustomConditionComponent>() != nullptr;
      for (size_t i = 0; i < outputs.size(); ++i) {
        TQZModelNodeOutputPort* port = outputs[i];
        if (condition) {
          Ref<IQZConditionOutputSocketItem> item = ConditionItemOf(node, port);
          if (item && !item->get_IsActiveBranch()) continue;
        }
        brackets.Open(i, process.get());
        ForEachOutputLink(port, [](IQZWorkFlowLink* link) {
          Ref<IQZWorkFlowInputPort> target = link->get_TargetPort();
          if (auto* input = dynamic_cast<TQZModelNodeInputPort*>(target.get()))
            input->RefreshInput();
        });
      }
    }
    if (IsCancelled(process.get())) return CancelProcessOf(process.get());
    // The run's process may have failed meanwhile (from outside, while the engine ran): the
    // activation has failed with it.
    if (const TQZProgressTrackerProcessStatus status =
            process ? process->GetStatus() : ptpsProcessing;
        status == ptpsError || status == ptpsParentError) {
      if (status == ptpsParentError) CreateSenderError(node, SErrorInParentProcess)->Raise();
      process->RaiseError(false);
      CreateSenderError(node, SErrorActivatingNodes)->Raise();
    }
    if (process) process->Complete(kCompleteUnless);
    if (!inputsOnly) node->SetStatus(mnsActive);
    node->SetLastActivateException(nullptr);
    if (!package.empty())
      LogDebugFmtEx(SPackageNodeActivated, kPackageNodeLogNames, {caption, guid, package});
    else
      LogDebugFmtEx(SNodeActivated, kNodeLogNames, {caption, guid});
  } catch (...) {
    ExceptionPtr error = CurrentException();
    node->SetLastActivateException(error);
    if (error && IsLogLevelEnabled(llError)) {
      const std::string owner = PackageNameOfError(error.get(), this);
      LogException(llError,
                   owner.empty() ? Format(SErrorActivatingNode, {caption, guid})
                                 : Format(SErrorActivatingPackageNode, {caption, guid, owner}),
                   *error);
    }
    if (kind == kActivateNode && IsUsableStatus(node->Status())) node->SetStatus(mnsInactiveError);
    throw;
  }
}

void TQZModelWorkFlow::DeactivateNodeCore(TQZModelNode* node, bool keepInputs,
                                          IQZModelLockCookie* lockCookie) {
  // A node met again while it is being deactivated is left to that deactivation.
  bool expected = false;
  if (!node->DeactivatingFlag().compare_exchange_strong(expected, true)) return;
  struct TReset {
    std::atomic<bool>& Flag;
    ~TReset() { Flag.store(false); }
  } reset{node->DeactivatingFlag()};
  if (!node->HasActiveInput()) return;
  NodeDeactivating(node);
  for (TQZModelNodeOutputPorts* ports :
       {node->ModelOutputPorts(),
        static_cast<TQZModelNodeOutputPorts*>(node->ServiceOutputPorts())}) {
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
      TQZModelNodeOutputPort* port = ports->ModelPortAt(i);
      std::vector<Ref<IQZWorkFlowLink>> links;
      ForEachOutputLink(port, [&](IQZWorkFlowLink* link) { links.emplace_back(link); });
      for (const Ref<IQZWorkFlowLink>& link : links) {
        if (!IsActivatableLink(link.get())) continue;
        Ref<IQZWorkFlowInputPort> target = link->get_TargetPort();
        auto* targetPort = dynamic_cast<TQZModelNodeInputPort*>(target.get());
        TQZModelNode* targetNode = ModelNodeOf(target.get());
        if (!targetPort || !targetNode) {
          WarnDanglingLink(link.get());
          continue;
        }
        if (targetNode->Status() == mnsActive ||
            (targetPort->Socket() && targetPort->Socket()->get_Status() == ssActive))
          targetNode->DeactivateFromDriver(false, lockCookie);
      }
      if (port->SocketAccess()) port->SocketAccess()->ResetStatus();
    }
  }
  if (!keepInputs) {
    if (Ref<IQZModelComponent> component = node->GetComponent())
      if (Ref<IQZDeactivatable> deactivatable = component.As<IQZDeactivatable>())
        deactivatable->Deactivate();
    for (TQZModelNodeInputPorts* ports :
         {node->ModelInputPorts(), static_cast<TQZModelNodeInputPorts*>(node->ServiceInputPorts())})
      for (int32_t i = 0; ports && i < ports->GetCount(); ++i)
        if (const auto& access = ports->ModelPortAt(i)->SocketAccess()) access->ResetStatus();
  } else if (Ref<IQZModelComponent> component = node->GetComponent()) {
    if (auto* sink = dynamic_cast<IQZNodeOutputsReleasedSink*>(component.get()))
      sink->NodeOutputsReleased();
  }
  node->SetStatus(mnsInactive);
  if (IsLogLevelEnabled(llDebug)) {
    const std::string caption = node->GetDisplayName();
    const std::string guid = GuidToString(node->Guid());
    LogDebugFmtEx(SNodeDeactivated, kNodeLogNames, {caption, guid});
  }
  NodeDeactivated(node);
}

// ---------------------------------------------------------------------------------------
// The node's side

void TQZModelNode::Activate(TQZProcessingMode mode, TQZNodeActivateMode activateMode) {
  TQZModelWorkFlow* flow = ModelWorkFlowOf(this);
  if (IsDisposed() || !flow) return;
  TQZNodeActivateRequest request;
  request.Nodes.emplace_back(NodeIntf(this));
  request.ProcessingMode = mode;
  request.ActivateMode = activateMode;
  request.SingleNode = true;
  RaiseIfFinished(flow->StartActivation(request)->WorkItem);
}

Ref<IQZWorkItem> TQZModelNode::ActivateCancellable(TQZProcessingMode mode,
                                                   Ref<IQZCancellationCookie>& cookie,
                                                   TQZNodeActivateMode activateMode) {
  cookie = nullptr;
  TQZModelWorkFlow* flow = ModelWorkFlowOf(this);
  if (IsDisposed() || !flow) return nullptr;
  return flow->ActivateNodeCancellable(NodeIntf(this), mode, cookie, activateMode);
}

Ref<IQZWorkItem> TQZModelNode::DeactivateNode(TQZNodeActivateMode activateMode) {
  TQZModelWorkFlow* flow = ModelWorkFlowOf(this);
  return flow ? flow->DeactivateNode(NodeIntf(this), activateMode) : nullptr;
}

void TQZModelNode::Deactivate(TQZNodeActivateMode activateMode) {
  RaiseIfFinished(DeactivateNode(activateMode));
}

void TQZModelNode::DeactivateFromDriver(bool keepInputs, IQZModelLockCookie* lockCookie) {
  TQZModelWorkFlow* flow = ModelWorkFlowOf(this);
  if (!flow) return;
  ValidateRunCookie(flow, lockCookie);
  flow->DeactivateNodeCore(this, keepInputs, lockCookie);
}

bool TQZModelNode::InputsActive() const {
  for (TQZModelNodeInputPorts* ports :
       {ModelInputPorts(), static_cast<TQZModelNodeInputPorts*>(fServiceInputPorts)})
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
      const Ref<IQZModelInputSocket>& socket = ports->ModelPortAt(i)->Socket();
      if (!socket || socket->get_Status() != ssActive) return false;
    }
  return true;
}

bool TQZModelNode::HasActiveInput() const {
  if (fStatus == mnsActive) return true;
  for (TQZModelNodeInputPorts* ports :
       {ModelInputPorts(), static_cast<TQZModelNodeInputPorts*>(fServiceInputPorts)})
    for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
      const Ref<IQZModelInputSocket>& socket = ports->ModelPortAt(i)->Socket();
      if (socket && socket->get_Status() == ssActive) return true;
    }
  return false;
}

Ref<IQZProgressTrackerProcess> TQZModelNode::RunningActivation() const {
  std::shared_lock<TQZSRWLock> guard(fNodeLock);
  return fRunningActivation;
}

ExceptionPtr TQZModelNode::LastActivateException() const {
  std::lock_guard<std::mutex> guard(fLastActivateLock);
  return fLastActivateException;
}

void TQZModelNode::SetLastActivateException(ExceptionPtr error) {
  std::lock_guard<std::mutex> guard(fLastActivateLock);
  fLastActivateException = std::move(error);
}

bool TQZModelNode::TryClaimActivation(IQZProgressTrackerProcess* process,
                                      Ref<IQZProgressTrackerProcess>& running,
                                      Ref<IQZEvent>& done) {
  std::unique_lock<TQZSRWLock> guard(fNodeLock);
  if (!fRunningActivation) {
    fRunningActivation = Ref<IQZProgressTrackerProcess>(process);
    return true;
  }
  if (!fActivationDoneEvent)
    fActivationDoneEvent = Ref<IQZEvent>(new TQZRefCountedEvent(true, false));
  running = fRunningActivation;
  done = fActivationDoneEvent;
  return false;
}

void TQZModelNode::ReleaseActivation() {
  Ref<IQZEvent> done;
  {
    std::unique_lock<TQZSRWLock> guard(fNodeLock);
    fRunningActivation = nullptr;
    done = std::move(fActivationDoneEvent);
  }
  if (done) done->SetEvent();
}

void TQZModelNode::ActivateNode(IQZProgressTrackerProcess* process, TQZProcessingMode mode,
                                uint8_t kind, const std::vector<int32_t>& inputPortIndexes,
                                IQZModelLockCookie* lockCookie) {
  TQZModelWorkFlow* flow = ModelWorkFlowOf(this);
  if (!flow) CreateSenderErrorFmt(this, SNoComponentSpecified, {Caption()})->Raise();
  ValidateRunCookie(flow, lockCookie);
  const bool following = kind != kActivateNode;
  for (;;) {
    Ref<IQZProgressTrackerProcess> running;
    Ref<IQZEvent> done;
    if (TryClaimActivation(process, running, done)) break;
    if (!CheckActivationCycle(running.get(), done.get(), process, following)) return;
  }
  try {
    if (fStatus == mnsActive) {
      ReleaseActivation();
      if (process) process->Complete(kCompleteUnless);
      return;
    }
    flow->ActivateNodeCore(this, mode, kind, inputPortIndexes);
  } catch (...) {
    // The process fails before the claim goes, so that a run waiting for the node sees the
    // failure instead of an unfinished process.
    if (process && process->GetStatus() != ptpsError && process->GetStatus() != ptpsParentError)
      SetProcessError(process, CurrentException());
    ReleaseActivation();
    throw;
  }
  ReleaseActivation();
}

bool TQZModelNode::CheckActivationCycle(IQZProgressTrackerProcess* running, IQZEvent* done,
                                        IQZProgressTrackerProcess* process, bool following) {
  if (process && process->GetStatus() == ptpsNotStarted) process->StartProcess(-1);
  if (process && running && (process == running || process->HasAncestor(running)))
    CreateSenderErrorFmt(this, SNodeRecursiveActivation, {Caption()})->Raise();
  if (!WaitForRunningActivation(done, running, process, following)) return false;
  switch (running ? running->GetStatus() : ptpsCompleted) {
    case ptpsCompleted:
      if (!following && fStatus != mnsActive) return true;
      if (process) process->Complete(kCompleteUnless);
      return false;
    case ptpsExplicitCanceled:
    case ptpsParentCanceled:
      if (running == process) {
        CancelProcessOf(process);
        return false;
      }
      return true;
    case ptpsError:
      running->RaiseError(false);
      CreateSenderError(this, SErrorActivatingNodes)->Raise();
    case ptpsParentError:
      CreateSenderError(this, SErrorInParentProcess)->Raise();
    default:
      if (process) process->Complete(kCompleteUnless);
      return false;
  }
}

namespace {

void SetEventOf(void* data) { static_cast<IQZEvent*>(data)->SetEvent(); }
void SetEventOfEx(void* data, IUnknown* /*sender*/) { static_cast<IQZEvent*>(data)->SetEvent(); }

}  // namespace

// Waits on the done event (and, following, until every input is active) without polling:
// the process's cancellation and, following, a status change of an input socket wake the
// waiter, which then looks again. A waiting pool worker gives its busy slot back meanwhile.
bool TQZModelNode::WaitForRunningActivation(IQZEvent* done, IQZProgressTrackerProcess* running,
                                            IQZProgressTrackerProcess* process, bool following) {
  if (!done) return true;
  Ref<IQZEvent> wake(new TQZRefCountedEvent(false, false));
  Ref<IQZDelegateConnectionCookie> cancelCookie;
  std::vector<Ref<IQZDelegateConnectionCookie>> socketCookies;
  if (process) {
    Ref<IQZNotifyDelegateConnectionPoint> point;
    process->get_OnCancel(point);
    AdviseMethod(point.get(), TQZNotifyMethod{&SetEventOf, wake.get()}, cancelCookie);
  }
  if (following) {
    Ref<IQZNotifyExDelegate> sink =
        TQZNotifyExDelegateHelper::New(TQZNotifyExMethod{&SetEventOfEx, wake.get()});
    for (TQZModelNodeInputPorts* ports :
         {ModelInputPorts(), static_cast<TQZModelNodeInputPorts*>(fServiceInputPorts)})
      for (int32_t i = 0; ports && i < ports->GetCount(); ++i)
        if (const Ref<IQZModelInputSocket>& socket = ports->ModelPortAt(i)->Socket())
          if (Ref<IQZNotifyExDelegateConnectionPoint> point = socket->get_OnStatusChange())
            socketCookies.push_back(point->Advise(sink.get()));
  }
  struct TUnsubscribe {
    Ref<IQZDelegateConnectionCookie>& Cancel;
    std::vector<Ref<IQZDelegateConnectionCookie>>& Sockets;
    ~TUnsubscribe() {
      UnadviseCookie(Cancel, true);
      for (auto& cookie : Sockets) UnadviseCookie(cookie, true);
    }
  } unsubscribe{cancelCookie, socketCookies};
  TQZThreadPool* slot = TQZThreadPool::BeginWaitSlot();
  struct TSlot {
    TQZThreadPool* Pool;
    ~TSlot() { TQZThreadPool::EndWaitSlot(Pool); }
  } slotGuard{slot};
  const TQZHandle handles[] = {done->get_Handle(), wake->get_Handle()};
  for (;;) {
    if (WaitForHandle(handles[0], 0) == wrSignaled) return true;
    if (following && InputsActive()) return true;
    // Only asks for the cancellation: a wake is no progress.
    if (CancelAsked(process)) {
      if (running == process)
        CancelProcessOf(running);
      else
        CancelProcessOf(process);
      return false;
    }
    int32_t index = -1;
    if (WaitForAnyHandle(handles, 2, index, kWaitInfinite) == wrError) return true;
  }
}

TQZRunNode FindRunNode(IQZProgressTrackerProcess* process) {
  for (Ref<IQZProgressTrackerProcess> p(process); p;) {
    if (Ref<IQZModelNode> node = p->get_Target().As<IQZModelNode>())
      return {p, node->get_DisplayName(), GuidToString(node->get_GlobalNodeID())};
    Ref<IQZProgressTrackerProcess> parent;
    p->GetParentProcess(parent);
    p = std::move(parent);
  }
  return {};
}

}  // namespace qz
