// Runs of one node of a model workflow on inputs the caller supplies: the node is fed from a
// data-source node put in front of it (or its named input variables are set), run, its
// outputs read back in the shape the caller expects, and every temporary change rolled back
// through the cleanup list of backup managers.
#include <memory>
#include <utility>

#include "config/config_backup.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/log/log.h"
#include "core/text/format.h"
#include "core/threads/progress_tracker.h"
#include "data/tree/data_tree.h"
#include "data/variables/variables.h"
#include "model/ports/port_kinds.h"
#include "model/workflow/model_workflow.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// The cleanup list

TQZBackupCleanupList::~TQZBackupCleanupList() {
  try {
    Undo();
  } catch (...) {
    LogException(llError, "Failed to undo temporary changes", *CurrentException());
  }
}

void TQZBackupCleanupList::Register(IQZConfigBackupService* service, IUnknown* instance,
                                    const TGUID& kind) {
  Ref<IQZConfigBackupManagerFactory> factory =
      QueryInterfaceOrRaise<IQZConfigBackupManagerFactory>(service);
  Add(factory->CreateBackupManager(instance, kind));
}

void TQZBackupCleanupList::Add(Ref<IQZConfigBackupManager> manager) {
  if (manager) fEntries.push_back(std::move(manager));
}

void TQZBackupCleanupList::Undo() {
  ExceptionPtr first;
  while (!fEntries.empty()) {
    Ref<IQZConfigBackupManager> entry = std::move(fEntries.back());
    fEntries.pop_back();
    try {
      entry->RollBack();
    } catch (...) {
      if (!first) first = CurrentException();
    }
  }
  if (first) Raise(first);
}

namespace {

TQZModelNode* NodeObjectOf(IQZModelNode* node) {
  return node ? dynamic_cast<TQZModelNode*>(node) : nullptr;
}

IUnknown* Unknown(TQZModelNode* node) { return static_cast<IQZModelNode*>(node); }

// What an output port carries; false when it is none of the three kinds.
bool OutputKindOf(IQZModelOutputSocket* socket, TQZOutputKind& kind, Ref<IQZDataSource>& table,
                  Ref<IQZVariables>& variables, Ref<IQZDataTree>& tree) {
  if (!GetOutputSocketData(socket, table, variables, tree)) return false;
  Ref<IQZModelOutputSocket> resolved = ResolveReferenceSocket(socket);
  if (resolved && Supports(resolved.get(), IQZCustomDataSourceOutputSocket::IID))
    kind = TQZOutputKind::Table;
  else if (resolved && Supports(resolved.get(), IQZCustomVariablesOutputSocket::IID))
    kind = TQZOutputKind::Variables;
  else
    kind = TQZOutputKind::DataTree;
  return true;
}

// The expected definitions against a tree's: a differing data type or a missing child fails
// with the expected node's name.
void CompareTreeNode(const TQZObject* sender, IQZDataTreeNodeInfo* actual,
                     const TQZExpectedTreeNode& expected) {
  if (!actual || actual->get_DataType() != expected.DataType)
    CreateSenderErrorFmt(sender, STreeNodeParametersChanged, {expected.Name})->Raise();
  Ref<IQZDataTreeNodeInfos> children = actual->get_SubNodes();
  for (const TQZExpectedTreeNode& child : expected.Children)
    CompareTreeNode(sender, children ? children->FindNodeInfo(child.Name).get() : nullptr, child);
}

TQZNodeOutputRecord ReadTable(const TQZObject* sender, IQZDataSource* table,
                              const TQZExpectedOutput& expected) {
  TQZNodeOutputRecord record{TQZOutputKind::Table, {}};
  if (!table) return record;
  Ref<IQZColumnInfos> columns = table->get_ColumnDefs();
  std::vector<int32_t> indexes;
  for (const TQZExpectedField& field : expected.Fields) {
    int32_t index = -1;
    for (int32_t i = 0; columns && i < columns->get_Count() && index < 0; ++i)
      if (columns->ColumnInfoAt(i)->get_Name() == field.Name) index = i;
    if (index >= 0 && columns->ColumnInfoAt(index)->get_DataType() != field.DataType)
      CreateSenderErrorFmt(sender, SColumnDataTypeChanged, {field.Name})->Raise();
    indexes.push_back(index);
  }
  const int64_t rows = table->get_RowCount();
  record.Rows.reserve(static_cast<size_t>(rows));
  for (int64_t row = 0; row < rows; ++row) {
    std::vector<Variant>& values = record.Rows.emplace_back();
    values.reserve(indexes.size());
    for (int32_t index : indexes)
      values.push_back(index < 0 || table->IsNull(row, index) ? Variant()
                                                              : table->AsVariant(row, index));
  }
  return record;
}

// The actual node of every expected one, in the expected definitions' depth-first order (nil
// where the tree lacks it).
void CollectTreeNodes(IQZDataTreeNodeInfo* actual, const TQZExpectedTreeNode& expected,
                      TQZDataTreeNodeList& out) {
  out.emplace_back(actual);
  Ref<IQZDataTreeNodeInfos> children = actual ? actual->get_SubNodes() : nullptr;
  for (const TQZExpectedTreeNode& child : expected.Children)
    CollectTreeNodes(children ? children->FindNodeInfo(child.Name).get() : nullptr, child, out);
}

// The tree's values in the layout of the expected definitions: one row per expected node, in
// their depth-first order, with the node's values in the tree's row order (one per row of its
// nearest array ancestor, read when that ancestor is expected too); a container gives an
// empty row.
TQZNodeOutputRecord ReadTree(IQZDataTree* tree, IQZDataTreeNodeInfo* root,
                             const TQZExpectedTreeNode& expected) {
  TQZNodeOutputRecord record{TQZOutputKind::DataTree, {}};
  TQZDataTreeNodeList nodes;
  CollectTreeNodes(root, expected, nodes);
  TQZDataTreeNodeList present;
  for (const Ref<IQZDataTreeNodeInfo>& node : nodes)
    if (node) present.push_back(node);
  Ref<IQZDataTreeReader> reader = tree->GetReader(present);
  // A value has one row per row of its nearest array ancestor, one without such an ancestor.
  auto rowsOf = [&](IQZDataTreeNodeInfo* node) -> int64_t {
    for (Ref<IQZDataTreeNodeInfo> up = node->get_ParentNode(); up; up = up->get_ParentNode()) {
      if (!up->get_IsArray()) continue;
      for (size_t i = 0; i < present.size(); ++i)
        if (present[i].get() == up.get()) return reader->GetRowCount(static_cast<int32_t>(i));
      return 0;
    }
    return 1;
  };
  int32_t index = 0;
  for (const Ref<IQZDataTreeNodeInfo>& node : nodes) {
    std::vector<Variant>& values = record.Rows.emplace_back();
    if (!node) continue;
    const int32_t k = index++;
    if (node->get_IsContainer() || !reader) continue;
    const int64_t rows = rowsOf(node.get());
    values.reserve(static_cast<size_t>(rows));
    for (int64_t row = 0; row < rows; ++row)
      values.push_back(reader->IsNull(k, row) ? Variant() : reader->AsVariant(k, row));
  }
  return record;
}

TQZNodeOutputRecord ReadVariables(const TQZObject* sender, IQZVariables* variables,
                                  const TQZExpectedOutput& expected) {
  TQZNodeOutputRecord record{TQZOutputKind::Variables, {}};
  if (!variables) return record;
  std::vector<Variant>& values = record.Rows.emplace_back();
  for (const TQZExpectedField& field : expected.Fields) {
    int32_t index = -1;
    for (int32_t i = 0; i < variables->get_Count() && index < 0; ++i)
      if (variables->VariableItemAt(i)->get_Name() == field.Name) index = i;
    if (index >= 0 && variables->VariableItemAt(index)->get_DataType() != field.DataType)
      CreateSenderErrorFmt(sender, SVariableDataTypeChanged, {field.Name})->Raise();
    values.push_back(index < 0 ? Variant() : variables->Values(index));
  }
  return record;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The output shape

std::vector<TQZNodeOutputRecord> TQZModelWorkFlow::CheckOutputShape(
    IQZModelNode* node, const std::vector<TQZExpectedOutput>& expected) {
  TQZModelNode* target = NodeObjectOf(node);
  if (!target) CreateSenderError(this, SRequestedNodeNotInWorkFlow)->Raise();
  const std::string caption = target->GetDisplayName();
  std::vector<TQZNodeOutputRecord> result;
  TQZModelNodeOutputPorts* ports = target->ModelOutputPorts();
  for (int32_t p = 0; ports && p < ports->GetCount(); ++p) {
    TQZModelNodeOutputPort* port = ports->ModelPortAt(p);
    TQZOutputKind kind{};
    Ref<IQZDataSource> table;
    Ref<IQZVariables> variables;
    Ref<IQZDataTree> tree;
    if (!port->Socket() || !OutputKindOf(port->Socket().get(), kind, table, variables, tree))
      continue;
    if (result.size() >= expected.size())
      CreateSenderErrorFmt(this, SOutputPortCountChanged, {caption})->Raise();
    const TQZExpectedOutput& shape = expected[result.size()];
    if (kind != shape.Kind)
      CreateSenderErrorFmt(this, SOutputPortTypeChanged, {caption, port->GetDisplayName()})
          ->Raise();
    switch (kind) {
      case TQZOutputKind::Table:
        result.push_back(ReadTable(this, table.get(), shape));
        break;
      case TQZOutputKind::Variables:
        result.push_back(ReadVariables(this, variables.get(), shape));
        break;
      case TQZOutputKind::DataTree: {
        Ref<IQZDataTreeNodeDef> root = tree ? tree->get_RootNodeDef() : nullptr;
        if (root && root->get_Name() == shape.Tree.Name) {
          CompareTreeNode(this, root.get(), shape.Tree);
          result.push_back(ReadTree(tree.get(), root.get(), shape.Tree));
        } else {
          result.push_back(TQZNodeOutputRecord{TQZOutputKind::DataTree, {}});
        }
        break;
      }
    }
  }
  if (result.size() != expected.size())
    CreateSenderErrorFmt(this, SOutputPortCountChanged, {caption})->Raise();
  return result;
}

// ---------------------------------------------------------------------------------------
// Runs on substituted tables

std::vector<TQZNodeOutputRecord> TQZModelWorkFlow::RunNodeOnData(
    IQZModelNode* node, TQZProcessingMode mode, const TQZNodeInputDescription& input,
    IQZProgressTrackerProcess* process) {
  TQZModelNode* target = NodeObjectOf(node);
  if (!target || target->WorkFlow() != this)
    CreateSenderError(this, SRequestedNodeNotInWorkFlow)->Raise();
  TQZBackupCleanupList cleanup;
  std::vector<TQZNodeOutputRecord> result;
  bool substituted = false;
  // The outputs made from the caller's data do not stay behind as the node's own.
  auto restore = [&] {
    cleanup.Undo();
    if (substituted && !target->IsDisposed() && target->Status() == mnsActive)
      target->Deactivate(namSynchronous);
  };
  try {
    Ref<IQZModelComponent> component =
        target->Status() >= mnsInactive ? target->GetComponent() : nullptr;
    Ref<IQZModelInputSocketItems> sockets = component ? component->get_InputSockets() : nullptr;
    if (sockets && sockets->get_Count() > 0) {
      substituted = true;
      Ref<IQZConfigBackupService> service = GetConfigBackupService();
      // The node's stored form as it was: the run syncs its input definitions to the given
      // data and leaves outputs behind that a node never run did not have. Taken first, it is
      // loaded back last, once the links and the data-source node are gone again.
      {
        TQZModelLockGuard lock = LockModelNode(target, lkConfigure);
        cleanup.Register(service.get(), Unknown(target), kConfigureNodeBackupKindGuid);
      }
      // An active node would keep the outputs of its own inputs and not run again.
      if (target->Status() == mnsActive) target->Deactivate(namSynchronous);
      // The data-source node, fed with the caller's tables.
      Ref<IQZModelComponentVendorsLocator> locator;
      ScopeGetObject(GetScope(), locator);
      Ref<IQZModelComponentVendor> vendor;
      locator->GetObject(kDataInputNodeKindGuid, vendor);
      TQZModelNode* source = NodeObjectOf(ModelNodes()->AddModelNodeOf(vendor.get(), false).get());
      cleanup.Register(service.get(), Unknown(source), IQZAddNodeBackupManager::IID);
      {
        TQZModelLockGuard lock = LockModelNode(source, lkConfigure);
        Ref<IQZModelComponent> feedComponent = source->GetComponent();
        Ref<IQZDataInputComponent> feed = feedComponent.As<IQZDataInputComponent>();
        if (!feed)
          if (Ref<IQZModelComponentEngine> engine = feedComponent->get_Engine())
            feed = engine.As<IQZDataInputComponent>();
        if (!feed) feed = QueryInterfaceOrRaise<IQZDataInputComponent>(feedComponent.get());
        feed->SetInputData(input.Data, static_cast<uint8_t>(mode));
        source->SyncPortsAndNotify(TQZPortTypes{ptOutput});
      }
      // The substituted ports take their data from it, the k-th data port from its k-th output.
      {
        TQZModelLockGuard lock = LockModelNode(target, lkLinkChange);
        TQZModelNodeInputPorts* ports = target->ModelInputPorts();
        size_t k = 0;
        for (int32_t p = 0; ports && p < ports->GetCount(); ++p) {
          TQZModelNodeInputPort* port = ports->ModelPortAt(p);
          if (!port->Socket() || !IsTuneSocket(port->Socket().get())) continue;
          const size_t position = k++;
          if (position >= input.Substituted.size() || !input.Substituted[position]) continue;
          if (Ref<IQZWorkFlowLink> old = port->get_InputLink()) {
            cleanup.Register(service.get(), old.get(), IQZDeleteLinkBackupManager::IID);
            if (Ref<IQZWorkFlowLinks> owner = old->GetWorkFlowLinks())
              owner->DeleteWorkFlowLink(old.get());
          }
          TQZModelNodeOutputPorts* outputs = source->ModelOutputPorts();
          if (!outputs || static_cast<int32_t>(position) >= outputs->GetCount()) continue;
          TQZWorkFlowLink* link = LinksObject()->AddLink();
          link->SetSourcePort(outputs->ModelPortAt(static_cast<int32_t>(position)));
          link->SetTargetPort(port);
          cleanup.Register(service.get(), static_cast<IQZWorkFlowLink*>(link),
                           IQZAddLinkBackupManager::IID);
        }
        // The configuration of every data port comes back too. Its undo entries are taken
        // while the node is still locked: a port's configuration is captured only under a
        // lock of its node.
        for (int32_t i = 0; i < sockets->get_Count(); ++i) {
          Ref<IQZModelSocketItem> item = sockets->SocketItemAt(i);
          Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
          if (socket && IsTuneSocket(socket.get()))
            cleanup.Register(service.get(), item.get(), IQZConfigureSocketBackupManager::IID);
        }
      }
    }

    TQZNodeActivateRequest request;
    request.Nodes.emplace_back(node);
    request.ProcessingMode = pmExecute;
    request.ActivateMode = namSynchronous;
    request.SingleNode = true;
    request.RunProcess = Ref<IQZProgressTrackerProcess>(process);
    TQZNodeActivateRunPtr run;
    auto cancelled = [&] {
      IQZProgressTrackerProcess* watched = process ? process : run ? run->Process.get() : nullptr;
      const TQZProgressTrackerProcessStatus status =
          watched ? watched->GetStatus() : ptpsNotStarted;
      return status == ptpsExplicitCanceled || status == ptpsParentCanceled;
    };
    // A process cancelled before the run (while the inputs were being substituted, say) starts
    // no run at all: a run cannot add its process under a finished one.
    if (cancelled()) CreateSenderError(this, SRequestProcessingCancelled)->Raise();
    try {
      run = StartActivation(request);
      run->WorkItem->WaitForAndRaise(kWaitInfinite);
    } catch (...) {
      // A run cut short by the cancel reports the cancel, not what the cut left behind.
      if (!cancelled()) throw;
    }
    if (cancelled()) CreateSenderError(this, SRequestProcessingCancelled)->Raise();
    result = CheckOutputShape(node, input.Expected);
  } catch (...) {
    try {
      restore();
    } catch (...) {
      LogException(llError, "Failed to undo temporary changes", *CurrentException());
    }
    throw;
  }
  restore();
  return result;
}

// ---------------------------------------------------------------------------------------
// Runs with named variables

void TQZModelWorkFlow::SetVariablesByName(IQZModelNode* node, const TQZVariableValues& values,
                                          TQZBackupCleanupList& cleanup) {
  if (!values.StringValues.empty() && !values.Values.empty())
    CreateSenderError(this, SVariableValuesInOneArray)->Raise();
  if (values.StringValues.size() != values.Names.size() &&
      values.Values.size() != values.Names.size())
    CreateSenderError(this, SVariableNamesValuesCount)->Raise();
  if (values.Names.empty()) return;
  TQZModelNode* target = NodeObjectOf(node);
  if (!target) CreateSenderError(this, SRequestedNodeNotInWorkFlow)->Raise();
  target->CheckComponentReady();
  TQZModelLockGuard lock = LockModelNode(target, lkConfigure);
  Ref<IQZConfigBackupService> service = GetConfigBackupService();

  // The variables of every tune-variables port, with the port's name.
  struct TPortVariables {
    std::string Name;
    Ref<IQZTuneVariables> Variables;
  };
  std::vector<TPortVariables> ports;
  Ref<IQZModelInputSocketItems> sockets = target->GetComponent()->get_InputSockets();
  for (int32_t i = 0; sockets && i < sockets->get_Count(); ++i) {
    Ref<IQZModelSocketItem> item = sockets->SocketItemAt(i);
    Ref<IQZModelSocket> socket = item ? item->get_Socket() : nullptr;
    Ref<IQZTuneVariablesSocket> tune = socket ? socket.As<IQZTuneVariablesSocket>() : nullptr;
    if (!tune) continue;
    cleanup.Register(service.get(), item.get(), IQZConfigureSocketBackupManager::IID);
    ports.push_back({item->get_Name(), tune->get_Variables()});
  }

  // The sets are written in their editing state, posted at the end also after a failure.
  struct TEditing {
    std::vector<TQZCustomEditableVariables*> Sets;
    ~TEditing() {
      for (TQZCustomEditableVariables* set : Sets) try {
          set->Post();
        } catch (...) {
          LogException(llError, "Failed to post variables", *CurrentException());
        }
    }
  } editing;
  for (const TPortVariables& port : ports) {
    TQZObject* object = nullptr;
    auto* set = port.Variables && TryGetInterfaceObject(port.Variables.get(), object)
                    ? dynamic_cast<TQZCustomEditableVariables*>(object)
                    : nullptr;
    if (set && set->get_State() != vsEdit) {
      set->Edit();
      editing.Sets.push_back(set);
    }
  }
  auto find = [](const TPortVariables& port, std::string_view name) -> Ref<IQZTuneVariable> {
    Ref<IQZTuneVariableItems> items = port.Variables ? port.Variables->GetTuneElements() : nullptr;
    return items ? items->FindTuneVariable(name) : nullptr;
  };
  const TPortVariables* lastPort = nullptr;
  for (size_t n = 0; n < values.Names.size(); ++n) {
    const std::string& name = values.Names[n];
    Ref<IQZTuneVariable> variable;
    if (const size_t dot = name.find('.'); dot != std::string::npos) {
      const std::string_view portName = std::string_view(name).substr(0, dot);
      if (!lastPort || lastPort->Name != portName) {
        lastPort = nullptr;
        for (const TPortVariables& port : ports)
          if (port.Name == portName) lastPort = &port;
      }
      if (lastPort) variable = find(*lastPort, std::string_view(name).substr(dot + 1));
    } else {
      for (const TPortVariables& port : ports)
        if (Ref<IQZTuneVariable> found = find(port, name)) {
          if (variable) CreateSenderErrorFmt(this, SMultipleVariablesFound, {name})->Raise();
          variable = std::move(found);
        }
    }
    if (!variable) CreateSenderErrorFmt(this, SVariableNotFound, {name})->Raise();
    Ref<IQZEditableValue> value = variable->GetEditableValue();
    if (!values.StringValues.empty())
      value->set_AsString(values.StringValues[n]);
    else
      value->set_AsVariant(values.Values[n]);
  }
}

Ref<IQZWorkItem> TQZModelWorkFlow::ActivateNodeCancellable(IQZModelNode* node,
                                                           TQZProcessingMode mode,
                                                           Ref<IQZCancellationCookie>& cookie,
                                                           TQZNodeActivateMode activateMode) {
  TQZModelNode* target = NodeObjectOf(node);
  if (!target || target->WorkFlow() != this) CreateSenderError(this, SNodeNotInWorkFlow)->Raise();
  TQZNodeActivateRequest request;
  request.Nodes.emplace_back(node);
  request.ProcessingMode = mode;
  request.ActivateMode = activateMode;
  request.SingleNode = true;
  Ref<IQZProgressTracker> tracker;
  ScopeGetObject(GetScope(), tracker);
  tracker->CreateProcess(request.RunProcess, "Activate nodes",
                         static_cast<IQZModelWorkFlow*>(this));
  cookie = TQZCancellationCookie::New(request.RunProcess.As<IQZCancellable>().get());
  return StartActivation(request)->WorkItem;
}

Ref<IQZWorkItem> TQZModelWorkFlow::RunNodeWithVariables(IQZModelNode* node,
                                                        const TQZVariableValues& values,
                                                        TQZProcessingMode mode,
                                                        Ref<IQZCancellationCookie>& cookie,
                                                        TQZNodeActivateMode activateMode,
                                                        Ref<IQZConfigBackupManager> extraCleanup) {
  cookie = nullptr;
  auto cleanup = std::make_shared<TQZBackupCleanupList>();
  cleanup->Add(std::move(extraCleanup));
  Ref<IQZWorkItem> activation;
  try {
    // The variables are set by a pool task run at once in this thread; its failure is the
    // caller's.
    Ref<IQZWorkItem> setting = StartWorkFlowTask(namSynchronous, [this, node, &values, cleanup] {
      SetVariablesByName(node, values, *cleanup);
    });
    if (setting) setting->WaitForAndRaise(kWaitInfinite);
    activation = ActivateNodeCancellable(node, mode, cookie, activateMode);
  } catch (...) {
    try {
      cleanup->Undo();
    } catch (...) {
      LogException(llError, "Failed to undo temporary changes", *CurrentException());
    }
    throw;
  }
  if (!activation) {
    cleanup->Undo();
    return nullptr;
  }
  // The variables come back once the activation has ended, however it ended.
  Ref<IQZProgressTracker> tracker;
  ScopeGetObject(GetScope(), tracker);
  Ref<IUnknown> target(static_cast<IQZModelWorkFlow*>(this));
  TQZProc restore = [activation, cleanup, tracker, target] {
    activation->WaitFor(kWaitInfinite);
    Ref<IQZProgressTrackerProcess> process;
    tracker->CreateProcess(process, SBackupConfigurationRestoring, target.get());
    process->StartInfiniteProcess(0);
    try {
      cleanup->Undo();
    } catch (...) {
      // The process ends in error with the undo's failure; the task raises it too.
      process->SetError(TQZRaiseExceptionNotifyDelegateHelper::NewFromCurrentException().get());
      throw;
    }
    process->Complete(kNoStatuses);
  };
  return StartWorkFlowTask(activateMode, std::move(restore));
}

}  // namespace qz
