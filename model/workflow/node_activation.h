// Activation of a model workflow's nodes: one request (a node, several nodes, all nodes, a
// node's inputs or some of its input ports) becomes one run. The run collects the requested
// nodes that are not active with every inactive node upstream of them, orders them by their
// links, hands every node whose sources have finished to the thread pool as a task of its own
// (a lone ready node runs in the run's own thread), waits for any task to finish and then
// releases the nodes that depend on it. It ends complete, cancelled (no exception) or failed
// (the failing node's own exception is raised again). Nodes behind an inactive branch of a
// condition node are skipped.
//
//     flow->ActivateAll(pmExecute, namSynchronous);         // returns when the run has ended
//     Ref<IQZWorkItem> item = flow->ActivateAllWorkItem(pmExecute, namAsynchronous);
//     item->WaitForAndRaise(kWaitInfinite);
//
// One node's task claims the node (TQZModelNode::ActivateNode): a second run that needs a node
// another run holds waits for it and reuses its outcome. The workflow's ActivateNodeCore then
// logs, activates the control-variables port and the input ports, runs the engine with a child
// progress process, opens the output ports and hands their data on, and marks the node active.
// Deactivating a node deactivates every active node downstream of it.
//
// A run started on the pool refers to its workflow: the workflow's owner waits for the run's
// work item before it frees the workflow.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "model/workflow/model_node.h"

namespace qz {

class TQZModelWorkFlow;

inline constexpr TQZMessage<0> SNodeNotInWorkFlow = "Node does not belong to the workflow";
inline constexpr TQZMessage<0> SErrorActivatingNodes = "Error occurred while activating nodes";
inline constexpr TQZMessage<1> SNodeInInactiveBranch =
    "\"%s\" node is in the inactive condition branch";
inline constexpr TQZMessage<1> SPortNotConfiguredForActivation = "\"%s\" port not configured";
inline constexpr TQZMessage<1> SLinkPortNotConnected =
    "Link port with %s identifier not connected to node";
inline constexpr TQZMessage<1> SNodeRecursiveActivation =
    "\"%s\" node cannot be activated because it recursively depends on its own activation";
inline constexpr TQZMessage<0> SErrorInParentProcess = "Error in parent process";
inline constexpr TQZMessage<2> SActivatingNode = "Activating \"%s\" GUID=%s node";
inline constexpr TQZMessage<2> SNodeActivated = "Successfully activated \"%s\" GUID=%s node";
inline constexpr TQZMessage<2> SErrorActivatingNode = "Error activating \"%s\" node, GUID=%s";
// The forms of the three lines above for a workflow of a package.
inline constexpr TQZMessage<3> SActivatingPackageNode = "Activate node \"%s\" GUID=%s Package=%s";
inline constexpr TQZMessage<3> SPackageNodeActivated =
    "Node \"%s\" GUID=%s Package=%s successfully activated";
inline constexpr TQZMessage<3> SErrorActivatingPackageNode =
    "Error while \"%s\" node activation GUID=%s Package=%s";
inline constexpr TQZMessage<2> SNodeDeactivated = "\"%s\" GUID=%s node deactivated";
inline constexpr TQZMessage<2> SNodeLeftOutOfBatchRun =
    "Node \"%s\" GUID=%s is left out of the unattended run: its batch processing modes do not "
    "admit the run's processing mode";
inline constexpr TQZMessage<2> SNodeLeftOutBehindSkipped =
    "Node \"%s\" GUID=%s is left out of the unattended run: a node it depends on is left out";
inline constexpr TQZMessage<2> SNodeLeftOutByPackage =
    "Node \"%s\" GUID=%s is left out of the unattended run: the package's batch processing "
    "modes do not admit the run's processing mode";
inline constexpr TQZMessage<1> SNodesLeftOutOfBatchRun = "%d nodes left out of the run";

// The activation kinds: a node's full activation, its inputs only, or selected input ports
// only (the last two only for the run's target node; every other node of such a run is
// activated fully).
inline constexpr uint8_t kActivateNode = 0;
inline constexpr uint8_t kActivateInputs = 1;
inline constexpr uint8_t kActivateInputPorts = 2;

// The named values of the activation log lines.
inline constexpr std::string_view kLogNodeCaption = "NODE_CAPTION";
inline constexpr std::string_view kLogNodeGuid = "NODE_GUID";
inline constexpr std::string_view kLogLinkGuid = "LINK_GUID";
inline constexpr std::string_view kLogPackageName = "PACKAGE_NAME";

// The node whose run a process belongs to: the process's target or the nearest enclosing
// process's, with that process and the node's caption and GUID as the activation's log lines
// name them (all empty without one), so that a node's engine can log lines of its node.
struct TQZRunNode {
  Ref<IQZProgressTrackerProcess> Process;
  std::string Caption;
  std::string Guid;
};
TQZRunNode FindRunNode(IQZProgressTrackerProcess* process);

// A component told that its node was deactivated with its inputs kept (such a deactivation
// releases the node's outputs only and never reaches the component's Deactivate): a component
// whose work keeps state of its own beyond its outputs (a supernode's inner nodes) lets it go
// here. Called by the deactivating thread before the node becomes inactive.
class IQZNodeOutputsReleasedSink {
 public:
  virtual void NodeOutputsReleased() = 0;

 protected:
  ~IQZNodeOutputsReleasedSink() = default;
};

// What one activation request asks for.
struct TQZNodeActivateRequest {
  // The requested nodes, in this order.
  std::vector<Ref<IQZModelNode>> Nodes;
  TQZProcessingMode ProcessingMode = pmExecute;
  TQZNodeActivateMode ActivateMode = namDefault;
  // The kind of the first node; kinds 1 and 2 make the request a single-node run.
  uint8_t Kind = kActivateNode;
  // A run for one target node (kinds 1 and 2, and a node's own activation).
  bool SingleNode = false;
  // Upstream nodes that were not requested run in pmExecute.
  bool UpstreamExecute = false;
  // Kind 2: the selected input ports and service input ports, by index.
  std::vector<int32_t> InputPortIndexes;
  std::vector<int32_t> ServicePortIndexes;
  // The run's progress process; nil: a new process of the scope's progress tracker.
  Ref<IQZProgressTrackerProcess> RunProcess;
  // A lock context the run's locks join (placed in the run task's execution context).
  Ref<IUnknown> LockContext;
};

// What a request hands back: the run's work item and progress process and, once the item
// has finished, the nodes an unattended run left out because their batch processing modes
// (or those of a node they depend on) do not admit the run's mode. Each such node is also
// logged at llWarn, and the run's process says how many there were.
class TQZNodeActivateRun {
 public:
  Ref<IQZWorkItem> WorkItem;
  Ref<IQZProgressTrackerProcess> Process;
  std::vector<Ref<IQZModelNode>> SkippedNodes() const;
  void AddSkippedNode(IQZModelNode* node);

 private:
  mutable std::mutex fLock;
  std::vector<Ref<IQZModelNode>> fSkipped;
};
using TQZNodeActivateRunPtr = std::shared_ptr<TQZNodeActivateRun>;

// The name of the package that holds the workflow, as its activation log lines give it: the
// name of the package its scope offers; empty outside a package.
std::string WorkFlowPackageName(TQZModelWorkFlow* flow);

// Whether an output's activation bracket begins before the engine runs: an output whose table
// or tree the engine fills itself (a materialised one), so the engine writes while the write
// bracket is open. Every other output (derived from an input, or showing another node's table)
// is opened after the run, once the run has settled the columns it shows.
bool OpensBeforeEngineRun(IQZModelOutputSocket* socket);

}  // namespace qz
