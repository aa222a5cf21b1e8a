/*
 * Runs a wrapped model component again and again, by count, until a condition holds or once per
 * group of rows, and gathers its output tables into the loop's own ports. ExecuteEx checks the
 * settings, lays out the outputs and passes a TRun to one of three loop methods, which call
 * RunIteration for each iteration. Parallel workers run copies made by CloneWorker and share the
 * output tables under one lock per port. Scalar settings live in fLoop and are copied to and from
 * TQZLoopStoredSettings by Save and Load. Port changes mark the output layout stale, and
 * ResetOutputs lays it out again.
 */
#include "model/control/loop_component.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>

#include "config/collection.h"
#include "config/derived_keys.h"
#include "config/load_config_context.h"
#include "config/persist_helpers.h"
#include "config/persist_object.h"
#include "config/published_arrays.h"
#include "config/published_class_options.h"
#include "config/published_variants.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/registry/registries.h"
#include "core/registry/scopes.h"
#include "core/registry/service_wrappers.h"
#include "core/text/locale_format.h"
#include "core/threads/execution_context.h"
#include "core/threads/thread_pool.h"
#include "core/values/name_guid.h"
#include "data/table/cached_data_set.h"
#include "data/table/data_source.h"
#include "model/control/derived_vendor_settings.h"
#include "model/control/loop_runner.h"
#include "model/ports/dataset_ports.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"
#include "model/ports/tune_data_source.h"
#include "model/ports/variables_ports.h"
#include "model/workflow/clone_contexts.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

namespace {

// The table ports reuse the GUIDs of the internal component's ports. The status port has no
// counterpart there, so it takes this fixed GUID each time BuildOutputSockets adds it.
constexpr TGUID kIterationStatusPortGuid = Guid("{6C1F3A52-8E47-4B09-9D2A-71E5B0C4F8A3}");

// Nil comes back for a nil interface, for one with no object behind it and for an object of
// another class. The result is a plain pointer that holds no reference, so the caller must keep
// the interface alive while using it.
template <class T>
T* ObjectOf(IUnknown* intf) {
  TQZObject* obj = nullptr;
  return intf && TryGetInterfaceObject(intf, obj) ? dynamic_cast<T*>(obj) : nullptr;
}

// No process counts as not cancelled, so a run without a progress tracker is never stopped here. A
// cancel of the process itself and one that came from its parent are treated alike.
bool IsCancelled(IQZProgressTrackerProcess* p) {
  if (!p) return false;
  const TQZProgressTrackerProcessStatus s = p->GetStatus();
  return s == ptpsExplicitCanceled || s == ptpsParentCanceled;
}

// The tracker's own process behind p (a session hands out the process it stands for).
Ref<TQZProgressTrackerProcess> ProcessObjectOf(IQZProgressTrackerProcess* p) {
  if (auto* session = ObjectOf<TQZProgressTrackerProcessSession>(p))
    return Ref<TQZProgressTrackerProcess>(session->Process());
  return Ref<TQZProgressTrackerProcess>(ObjectOf<TQZProgressTrackerProcess>(p));
}

// As with IsCancelled, a nil process lets the run go on. A process that has ended in whatever way,
// not just by a cancel, counts as no longer running.
bool IsRunning(IQZProgressTrackerProcess* p) {
  return !p || kActiveStatuses.Contains(p->GetStatus());
}

// A child whose cancel cancels its parent (pfCancelParent) unless detached.
Ref<IQZProgressTrackerProcess> ChildOf(IQZProgressTrackerProcess* parent,
                                       const std::string& caption, bool detached = false) {
  // Without a parent the child stays nil. A run with no tracker thus carries nil processes down
  // through every level, which is why each use of a process in the loop methods tests for nil
  // first.
  Ref<IQZProgressTrackerProcess> child;
  if (parent)
    parent->CreateChildProcess(
        child, caption, (detached ? TQZProcessFlags{} : TQZProcessFlags{pfCancelParent}).Bits(),
        nullptr);
  return child;
}

// Whether the node's input port that carries socket has a link; a socket no port of the node
// carries counts as linked.
bool IsLinkedInput(IUnknown* node, IQZModelInputSocket* socket) {
  Ref<IQZWorkFlowNode> flowNode = node ? Ref<IUnknown>(node).As<IQZWorkFlowNode>() : nullptr;
  Ref<IQZWorkFlowInputPorts> ports = flowNode ? flowNode->get_InputPorts() : nullptr;
  const int32_t n = ports ? ports->get_Count() : 0;
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZWorkFlowInputPort> port = ports->InputPortAt(i);
    Ref<IQZModelNodeInputPort> modelPort = port ? port.As<IQZModelNodeInputPort>() : nullptr;
    if (!modelPort || modelPort->GetInputSocket().get() != socket) continue;
    return port->get_InputLink() != nullptr;
  }
  // Counting an unknown socket as linked makes CloneWorker raise its unsupported-port error for
  // it, instead of running a copy that silently lacks an input.
  return true;
}

// Nil passes through each step: no item, no socket, or a socket that is not of a table kind all
// give nil instead of an error, and the callers test the result.
Ref<IQZDataSource> DataSourceOf(IQZModelOutputSocketItem* item) {
  Ref<IQZModelOutputSocket> socket = item ? item->GetOutputSocket() : nullptr;
  Ref<IQZCustomDataSourceOutputSocket> table =
      socket ? socket.As<IQZCustomDataSourceOutputSocket>() : nullptr;
  return table ? table->get_DataSource() : nullptr;
}

// The comparison is exact and the first match wins. The result is -1 both for a nil source and for
// a name that is not among the columns, and StatusColumns hands that -1 on as it is.
int32_t ColumnIndexOf(IQZDataSource* source, std::string_view name) {
  Ref<IQZColumnInfos> defs = source ? source->get_ColumnDefs() : nullptr;
  const int32_t n = defs ? defs->get_Count() : 0;
  for (int32_t i = 0; i < n; ++i)
    if (defs->ColumnInfoAt(i)->get_Name() == name) return i;
  return -1;
}

// The failure being handled recorded in a process that it ends (nothing for nil or an ended
// one).
void FailProcess(IQZProgressTrackerProcess* p) noexcept {
  // One error can reach this twice for the same process: RunCountLoop records it in the loop's
  // process and ExecuteEx does so again as the error passes up. The check for an ended process
  // lets the first record stand.
  if (!p || IsTerminalStatus(p->GetStatus())) return;
  try {
    if (auto* object = ObjectOf<TQZProgressTrackerProcess>(p)) {
      if (p->GetStatus() == ptpsNotStarted) p->StartInfiniteProcess(0);
      object->SetErrorException(CurrentException(), false);
    } else {
      // A process that is not backed by the tracker's own class has no place here for the
      // exception, so it can only be ended as cancelled.
      p->CancelProcess(kTerminalStatuses);
    }
  } catch (...) {
  }
}

// Rethrows the exception being handled to sort it by type, so it may be called from inside a catch
// block only; a bare throw elsewhere ends the program. The short message is returned and the long
// text goes to details. Something that is not a std::exception leaves both empty.
std::string CaughtMessage(std::string& details) {
  try {
    throw;
  } catch (const std::exception& e) {
    details = ExceptionToText(e, eipAll, true);
    if (const auto* qe = dynamic_cast<const Exception*>(&e)) return qe->Message();
    return e.what();
  } catch (...) {
    details.clear();
    return {};
  }
}

// Whether the status table's columns as the user configured them serve a run: every required
// column is among them, and every one of them that maps a column maps one that is there.
bool StatusColumnsUsable(TQZVariantCachedDataSet* table, const std::vector<std::string>& required) {
  TQZColumnDefs* defs = table->ColumnDefs();
  for (const std::string& name : required) {
    bool found = false;
    for (int32_t c = 0; c < defs->GetCount() && !found; ++c)
      found = defs->ColumnInfoAt(c)->get_Name() == name;
    if (!found) return false;
  }
  for (int32_t c = 0; c < defs->GetCount(); ++c) {
    Ref<IQZColumnInfo> def = defs->ColumnInfoAt(c);
    Ref<IQZExtensions> list = def->get_Extensions();
    Ref<IQZColumnDefMappingExtension> mapping =
        list ? FindExtensionAs<IQZColumnDefMappingExtension>(list.get()) : nullptr;
    // A column with no mapping extension passes this check. Only a mapping whose source is nil,
    // that is, a column that names something no longer present, makes the layout unusable and has
    // ResetOutputDataSet lay it out again.
    if (mapping && !mapping->get_Source()) return false;
  }
  return true;
}

// Whether a table holds statistics that it computes itself as it opens.
bool HoldsAutoStatistics(IQZDataSource* source) {
  // RunGroupLoop asks this once, before any group runs, and the answer picks the path in
  // ApplyGroupRows: with such statistics the port has to be reopened for every group, without them
  // the row list is simply exchanged.
  if (!source) return false;
  Ref<IQZStatistics> statistics;
  if (!TryGetStatistics(source, statistics)) return false;
  Ref<IQZDataStatisticsSource> options = Ref<IQZDataSource>(source).As<IQZDataStatisticsSource>();
  return options && options->GetStatisticsOptions().Contains(scoAutoCompute);
}

// The variables of a port of the internal component: those a variables input expects, those a
// variables output gives (nil for other ports).
Ref<IQZVariables> VariablesOf(IQZModelSocket* socket) {
  if (!socket) return nullptr;
  Ref<IQZModelSocket> held(socket);
  if (Ref<IQZTuneVariablesSocket> in = held.As<IQZTuneVariablesSocket>()) {
    Ref<IQZTuneVariables> tuned = in->get_Variables();
    return tuned ? tuned.As<IQZVariables>() : nullptr;
  }
  if (Ref<IQZCustomVariablesOutputSocket> out = held.As<IQZCustomVariablesOutputSocket>())
    return out->get_Variables();
  return nullptr;
}

// A variable as the one interface pointer that its object answers for IQZVariableInfo (so that
// variables reached along different paths compare equal).
Ref<IQZVariableInfo> Canonical(IUnknown* variable) {
  return variable ? Ref<IUnknown>(variable).As<IQZVariableInfo>() : nullptr;
}

// Every variable of the given ports, in port order.
std::vector<Ref<IQZVariableInfo>> VariablesOfSockets(IQZModelSocketItems* items) {
  // A port that carries no variables adds nothing and a port with several adds them all, so a
  // position in the result is not a port index.
  std::vector<Ref<IQZVariableInfo>> found;
  for (int32_t i = 0; items && i < items->get_Count(); ++i) {
    Ref<IQZVariables> variables = VariablesOf(items->SocketItemAt(i)->get_Socket().get());
    for (int32_t k = 0; variables && k < variables->get_Count(); ++k)
      found.push_back(Canonical(variables->VariableItemAt(k).get()));
  }
  return found;
}

// A nil variable, or one that offers no override writer, is passed over without an error.
// SetLoopVariable relies on this when a worker's copy has no variable of the wanted name.
void WriteOverride(IQZVariableInfo* variable, const Variant& value) {
  Ref<IQZOverrideValueWriter> writer =
      variable ? Ref<IQZVariableInfo>(variable).As<IQZOverrideValueWriter>() : nullptr;
  if (writer) writer->set_AsVariant(value);
}

// Each failure is swallowed here, one variable at a time, so that ClearLoopVariables still gets to
// the variables after the one that failed.
void ResetOverride(IQZVariableInfo* variable) noexcept {
  try {
    Ref<IQZOverrideValueWriter> writer =
        variable ? Ref<IQZVariableInfo>(variable).As<IQZOverrideValueWriter>() : nullptr;
    if (writer) writer->ResetOverride();
  } catch (...) {
  }
}

// Names the loop for the socket-status filter of the execution context: the status changes of
// its ports while a configuration is reloaded into the component it runs are not reported.
class TQZLoopIgnoreSocketStatus
    : public TQZImplements<TQZInterfacedObject, IQZIgnoreSocketStatusChangeContext> {
  QZ_CLASS(TQZLoopIgnoreSocketStatus, TQZInterfacedObject)

 public:
  // The context object holds a reference to the loop, so the loop lives at least as long as the
  // context value that names it.
  explicit TQZLoopIgnoreSocketStatus(IQZModelComponent* component) : fComponent(component) {}
  Ref<IQZModelComponent> get_Component() override { return fComponent; }

 private:
  Ref<IQZModelComponent> fComponent;
};

// One column a port's table is given: its name, caption, type, kind and usage.
struct TColumnSpec {
  std::string Name, Caption;
  // ResetOutputDataSet fills this struct by position, as name, caption, type, required, kind and
  // usage. A member inserted among them would change what those brace lists set; one added at the
  // end would not.
  TQZDataType Type = dtVariant;
  // A copied column, one the loop needs (identifiers, success flag), one it can do without.
  TQZProxyRequiredType Required = prtDefault;
  TQZDataKind Kind = dkUndefined;
  TQZUsageType Usage = utUnspecified;
};

}  // namespace

// The newborn columns of a loop output: the columns given, in order.
class TQZLoopComponent::TColumnsBorn
    : public TQZImplements<TQZInterfacedObject, IQZProxyColumnsBornDelegate> {
  QZ_CLASS(TColumnsBorn, TQZInterfacedObject)

 public:
  explicit TColumnsBorn(std::vector<TColumnSpec> columns) : fColumns(std::move(columns)) {}
  void Invoke(IQZProxyColumnInfosBuilder* builder, TQZGenerateProxyMode, bool& changed) override {
    // Column ids count from 1 while the vector counts from 0, so the first column is added with id
    // 1 and the third with id 3.
    for (size_t i = 0; i < fColumns.size(); ++i)
      builder->AddColumnTypeKindUsage(static_cast<int32_t>(i + 1), fColumns[i].Name,
                                      fColumns[i].Caption, fColumns[i].Type, fColumns[i].Kind,
                                      fColumns[i].Usage, fColumns[i].Required);
    // The columns are always reported as changed, since the delegate is attached only for a reset
    // that wants the given columns taken over.
    changed = true;
  }

 private:
  std::vector<TColumnSpec> fColumns;
};

// What the loop's node holds for its component: the execute node's access, except that the
// output ports are the loop's own.
class TQZLoopAccessReference : public TQZExecNodeAccessReference {
  QZ_CLASS(TQZLoopAccessReference, TQZExecNodeAccessReference)

 public:
  Ref<IQZOperationBrackets> GetSocketConfigureAssist(IQZModelSocket* ASocket) override {
    if (ASocket && ASocket->get_SocketType() == stOutput) {
      // The plain pointer from Loop is valid only while hold keeps the target alive, so hold has
      // to stay in scope until the call on the loop has returned. A target that is no
      // TQZLoopComponent gives nil.
      Ref<IUnknown> hold;
      TQZLoopComponent* loop = Loop(hold);
      return loop ? loop->GetOutputSocketConfigureAssist(ASocket) : nullptr;
    }
    return TQZExecNodeAccessReference::GetSocketConfigureAssist(ASocket);
  }
  Ref<IQZModelSocketAccessReference> GetSocketAccessReference(IQZModelSocket* ASocket) override {
    // The same split as for the configure assist: output ports are looked up in the loop itself
    // and input ports are left to the execute node, because the loop shows the internal
    // component's inputs but builds its own outputs.
    if (ASocket && ASocket->get_SocketType() == stOutput) {
      Ref<IUnknown> hold;
      TQZLoopComponent* loop = Loop(hold);
      return loop ? loop->GetOutputSocketAccessReference(ASocket) : nullptr;
    }
    return TQZExecNodeAccessReference::GetSocketAccessReference(ASocket);
  }

 private:
  TQZLoopComponent* Loop(Ref<IUnknown>& hold) {
    TQZObject* object = nullptr;
    return TryGetTargetObject(hold, object) ? dynamic_cast<TQZLoopComponent*>(object) : nullptr;
  }
};

// What one worker runs: a component (the internal one for worker 0, a copy for the others) and
// its access reference.
struct TQZLoopComponent::TWorker {
  Ref<IQZModelComponent> Component;
  Ref<IQZModelComponentAccessReference> Access;
  bool Own = false;  // a copy, disposed after the run
};

// One run: the loop process, the workers, the per-port locks and first-iteration flags.
struct TQZLoopComponent::TRun {
  Ref<IQZProgressTrackerProcess> Process;
  TQZLoopTrainingMode Mode;
  bool Parallel = false;
  // A mutex can be neither moved nor copied, so the growing vector holds pointers to them. The
  // index is the loop's port index, with the status port last.
  std::vector<std::unique_ptr<std::mutex>> Locks;  // one per output port
  // Bytes rather than bool, because vector of bool packs its elements into shared words. Two
  // workers clearing the flags of different ports under different locks would then write to the
  // same memory.
  std::vector<uint8_t> First;
  Ref<TQZObjectConfigWrapper> Saved;  // the internal component once, for the copies
  // The iteration functions keep plain pointers to their TWorker. Holding each one by unique_ptr
  // keeps those addresses valid when a later copy makes the vector grow.
  std::vector<std::unique_ptr<TWorker>> Workers;
  std::vector<Ref<IQZProgressTrackerProcess>> Iterations;
  // In a parallel run, the processes behind the iterations' own (the sessions above are let go
  // one by one as the iterations end): the workers look at them before taking an index.
  std::vector<Ref<TQZProgressTrackerProcess>> Watched;
  std::mutex StepLock;

  // Starts the iteration processes; parallel, they are watched too.
  void StartIterations(TQZLoopComponent* loop, IQZProgressTrackerProcess* parent, int64_t n,
                       bool parallel) {
    // Both vectors get their full size before any worker starts. Each index is run once, so a
    // worker can move its own element out without a lock, which would not hold if the vectors
    // could still grow.
    Iterations.resize(static_cast<size_t>(n));
    if (parallel) Watched.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      const auto at = static_cast<size_t>(i);
      Iterations[at] = loop->StartIterationProcess(parent, i, parallel);
      if (parallel) Watched[at] = ProcessObjectOf(Iterations[at].get());
    }
  }
  // Whether iteration i of a parallel run was cancelled, or asked to cancel (as every
  // iteration is when the loop or a process above it is asked to). A cancel marks the tree
  // from its top down on the cancelling thread, so an ancestor already marked answers yes
  // before the mark has reached this iteration.
  bool IterationCancelled(int64_t i) const {
    TQZProgressTrackerProcess* p = Watched[static_cast<size_t>(i)].get();
    // A run without a tracker has nil entries here, and then no iteration counts as cancelled.
    if (!p) return false;
    if (IsCancelled(p)) return true;
    for (Ref<TQZProgressTrackerProcess> q(p); q; q = q->ParentObject())
      if (q->CancelRequested()) return true;
    return false;
  }
};

// ---------------------------------------------------------------------------------------
// Stored form

namespace {

// A name that has not been bound to a variable yet, or a port GUID alone, is enough. A link that
// was loaded but could not be resolved is therefore written again on a save instead of being lost.
bool LinkAssigned(TQZSocketVariableInfoLink* link) {
  return link &&
         (!link->StoredName().empty() || link->get_Variable() || link->get_SocketGuid() != TGUID{});
}

void LoadLink(IQZConfigReaderElement* parent, TQZSocketVariableInfoLink* link,
              std::string_view name) {
  if (!link) return;
  // SaveLink writes nothing for an unassigned link, so a missing element means an empty one. The
  // link is reset here, or loading over an already set component would keep its earlier variable.
  if (!parent->GetReaderElements()->FindReader(name)) {
    link->set_Variable(nullptr);
    link->Clear();
    return;
  }
  parent->ReadObject(name, static_cast<IQZConfigPersist*>(link));
}

void SaveLink(IQZConfigWriterElement* parent, TQZSocketVariableInfoLink* link,
              std::string_view name) {
  if (LinkAssigned(link)) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(link), name);
}

// A list of the loop's (the group columns, the mapped pairs; nil: none) emptied by a load and
// read when stored; written when it holds an item.
template <class L>
void LoadList(IQZConfigReaderElement* parent, L* list, std::string_view name) {
  if (!list) return;
  list->Clear();
  if (parent->GetReaderElements()->FindReader(name))
    parent->ReadObject(name, static_cast<IQZConfigPersist*>(list));
}

template <class L>
void SaveList(IQZConfigWriterElement* parent, L* list, std::string_view name) {
  if (list && list->GetCount() > 0)
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(list), name);
}

}  // namespace

void TQZLoopStoredSettings::LoadConditionVariable(IQZConfigReaderElement* parent) {
  LoadLink(parent, ConditionVariable, "ConditionVariable");
}

void TQZLoopStoredSettings::SaveConditionVariable(IQZConfigWriterElement* parent) {
  SaveLink(parent, ConditionVariable, "ConditionVariable");
}

void TQZLoopStoredSettings::LoadLoopVariable(IQZConfigReaderElement* parent) {
  LoadLink(parent, LoopVariable, "LoopVariable");
}

void TQZLoopStoredSettings::SaveLoopVariable(IQZConfigWriterElement* parent) {
  SaveLink(parent, LoopVariable, "LoopVariable");
}

void TQZLoopStoredSettings::LoadMappedVariables(IQZConfigReaderElement* parent) {
  LoadList(parent, MappedVariables, "MappedVariables");
}

void TQZLoopStoredSettings::SaveMappedVariables(IQZConfigWriterElement* parent) {
  SaveList(parent, MappedVariables, "MappedVariables");
}

void TQZLoopStoredSettings::LoadGroupColumns(IQZConfigReaderElement* parent) {
  LoadList(parent, Columns, "GroupColumns");
}

void TQZLoopStoredSettings::SaveGroupColumns(IQZConfigWriterElement* parent) {
  SaveList(parent, Columns, "GroupColumns");
}

// The hook is set only while TQZLoopComponent::Load runs, and WriteIterations only while Save
// does. At other times the settings object passes over the stored configurations, since it has no
// access to them itself.
void TQZLoopStoredSettings::LoadIterations(IQZConfigReaderElement* parent) {
  if (ReadIterations) ReadIterations(parent);
}

void TQZLoopStoredSettings::SaveIterations(IQZConfigWriterElement* parent) {
  if (WriteIterations) WriteIterations(parent);
}

namespace {

constexpr std::string_view kIterationConfigurations = "IterationConfigurations";

// One stored configuration: its slot, the key of its group (typed by the list's types) and the
// internal component's configuration.
class TQZLoopComponentIterationItem : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLoopComponentIterationItem, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLoopComponentIterationItem)

 public:
  int64_t IterationIndex = 0;
  std::vector<Variant> Identifiers;
  Ref<IQZObjectConfigWrapper> Configuration;

  void LoadConfiguration(IQZConfigReaderElement* parent) {
    Configuration = nullptr;
    // An item without this element keeps a nil configuration, and ApplyLoadedIterations hands it
    // on as nil.
    if (!parent->GetReaderElements()->FindReader("Configuration")) return;
    auto wrapper = Make<TQZObjectConfigWrapper>();
    parent->ReadObject("Configuration", static_cast<IQZConfigPersist*>(wrapper.get()));
    // A copy's configurations refer to the copied nodes and vendors.
    Ref<IQZCloneComponentInitializeContext> clone;
    if (TryGetContextValue(clone)) RemapConfigurationGuids(wrapper.get(), clone.get());
    Configuration =
        Ref<IQZObjectConfigWrapper>(static_cast<IQZObjectConfigWrapper*>(wrapper.get()));
  }
  void SaveConfiguration(IQZConfigWriterElement* parent) {
    if (Configuration) SaveObjectEx(parent, Configuration.get(), "Configuration");
  }
  // The types of Identifiers: the list's identifier types (set before loading or saving).
  std::vector<TQZDataType> Types;
};

// What lies under Configuration depends on which component the loop wraps, so the scheme leaves
// its type open.
Ref<IQZConfigSchemeType> AnyType() { return TQZAnyConfigSchemeType::SchemeType(); }

QZ_PUBLISHED_PROPERTIES(
    TQZLoopComponentIterationItem,
    ChildElement<&TQZLoopComponentIterationItem::LoadConfiguration,
                 &TQZLoopComponentIterationItem::SaveConfiguration>("Configuration", &AnyType,
                                                                    false, true)
        .Caption("Сохранённая конфигурация"),
    TypedVariantArray<&TQZLoopComponentIterationItem::Identifiers,
                      &TQZLoopComponentIterationItem::Types>("Identifiers")
        .Caption("Значения идентификаторов"),
    QZ_PROP_FIELD_AS(IterationIndex, IterationIndex, Int64).Caption("Номер итерации"))

// The stored configurations of a loop: their count, the identifier types (none when they are
// numbered) and the items.
class TQZLoopComponentIterations : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZLoopComponentIterations, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZLoopComponentIterations)

 public:
  // Taken from StoredCount on a save and given back to BeginLoad on a load as it stands. It is not
  // derived from the number of items, nor compared with it here.
  int64_t Count = 0;
  std::vector<int32_t> IdentifierDataType;
  std::vector<Ref<TQZLoopComponentIterationItem>> Items;

  std::vector<TQZDataType> Types() const {
    std::vector<TQZDataType> types;
    for (int32_t type : IdentifierDataType) types.push_back(static_cast<TQZDataType>(type));
    return types;
  }
  // The items after the types (they are read typed by them).
  void LoadItems(IQZConfigReaderElement* parent) {
    // A load replaces the items. Each new item gets its types before it reads itself, because its
    // identifiers are converted by them; this needs IdentifierDataType to have been read already.
    Items.clear();
    Ref<IQZConfigElementSequenceReader> seq = parent->get_Elements()->GetSequence("Item");
    while (seq && seq->MoveNext()) {
      auto item = Make<TQZLoopComponentIterationItem>();
      item->Types = Types();
      item->Load(seq->get_Current().get());
      Items.push_back(std::move(item));
    }
  }
  void SaveItems(IQZConfigWriterElement* parent) {
    Ref<IQZConfigElementSequenceWriter> seq = parent->get_Elements()->GetSequence("Item");
    Ref<IQZConfigSchemeType> type = TQZLoopComponentIterationItem::PublishedSchemeType();
    for (const auto& item : Items) {
      // The items made by TQZLoopComponent::SaveIterations carry values but no types, so the types
      // are filled in just before each item writes its identifiers.
      item->Types = Types();
      item->Save(seq->Add(type.get()).get());
    }
  }
};

QZ_PUBLISHED_PROPERTIES(
    TQZLoopComponentIterations,
    QZ_PROP_FIELD_AS(Count, Count, Int64).Caption("Количество конфигураций"),
    ArrayElement<&TQZLoopComponentIterations::IdentifierDataType,
                 &TQZLoopComponentIterations::IdentifierDataType>("IdentifierDataType")
        .Caption("Тип данных идентификатора конфигурации"),
    ChildElement<&TQZLoopComponentIterations::LoadItems, &TQZLoopComponentIterations::SaveItems>(
        "Item", &TQZLoopComponentIterationItem::PublishedSchemeType, true)
        .Caption("Элемент коллекции конфигураций"))

}  // namespace

namespace {
// The scheme declares the loop's elements in this order; a save writes the condition variable
// before the group columns (both as other versions have them).
constexpr std::string_view kLoopSettingsElements[] = {"GroupColumns", "ConditionVariable",
                                                      "LoopVariable", "MappedVariables",
                                                      kIterationConfigurations};
}  // namespace

// The links, lists and configurations go through Load and Save methods instead of plain fields,
// because they are objects the component owns and have to be emptied when their element is absent.
// CompareValue is written only when CompareValueStored allows it.
QZ_PUBLISHED_PROPERTIES_WITH(
    TQZLoopStoredSettings, PublishedClassOptions().ElementsDeclaredIn(kLoopSettingsElements),
    QZ_PROP_FIELD(LoopKind, LoopKind).Default(lkFor).Caption("Вид цикла"),
    QZ_PROP_FIELD_AS(IterationCount, IterationCount, Int64)
        .Default(LoopDefaultIterationCount)
        .Caption("Количество итераций"),
    QZ_PROP_FIELD(TerminateCondition, TerminateCondition)
        .Default(rtEqual)
        .Caption("Условие завершения цикла"),
    QZ_PROP_FIELD(GroupProcessingKind, GroupProcessingKind)
        .Default(gpkFixedGroupSize)
        .Caption("Вид групповой обработки"),
    QZ_PROP_FIELD_AS(GroupSize, GroupSize, Int64)
        .Default(LoopDefaultGroupSize)
        .Caption("Количество строк в группе"),
    QZ_PROP_FIELD_AS(GroupCount, GroupCount, Int64)
        .Default(LoopDefaultGroupCount)
        .Caption("Количество групп"),
    QZ_PROP_FIELD(GroupDataSourceSocketGuid, GroupDataSourceSocketGuid)
        .AbsentMeansDefault()
        .Caption("Guid сокета, содержащего столбцы для группировки"),
    QZ_PROP_FIELD(ParallelProcessing, ParallelProcessing)
        .Default(false)
        .Caption("Флаг параллельной обработки"),
    QZ_PROP_FIELD(MaxThreadCount, MaxThreadCount)
        .Default(LoopMaxThreadCountAutodetect)
        .Caption("Максимальное количество потоков"),
    QZ_PROP_FIELD(AppendIterationIdentifiers, AppendIterationIdentifiers)
        .Default(false)
        .Caption("Флаг добавления идентификаторов итераций/групп"),
    QZ_PROP_FIELD(IgnoreErrors, IgnoreErrors)
        .Default(false)
        .Caption("Игнорировать ошибки при выполнении итераций"),
    ChildElement<&TQZLoopStoredSettings::LoadConditionVariable,
                 &TQZLoopStoredSettings::SaveConditionVariable>(
        "ConditionVariable", &TQZSocketVariableInfoLink::PublishedSchemeType, false, true)
        .Caption("Переменная, определяющая условие завершения цикла"),
    VariantAttribute<&TQZLoopStoredSettings::CompareValue, &TQZLoopStoredSettings::CompareValue>(
        "CompareValue")
        .StoredIf<&TQZLoopStoredSettings::CompareValueStored>()
        .Caption("Сравниваемое значение"),
    ChildElement<&TQZLoopStoredSettings::LoadGroupColumns,
                 &TQZLoopStoredSettings::SaveGroupColumns>(
        "GroupColumns", &TQZColumnInfoLinkItems::PublishedSchemeType, false, true)
        .Caption("Столбцы, определяющие группы"),
    ChildElement<&TQZLoopStoredSettings::LoadLoopVariable,
                 &TQZLoopStoredSettings::SaveLoopVariable>(
        "LoopVariable", &TQZSocketVariableInfoLink::PublishedSchemeType, false, true)
        .Caption("Переменная цикла"),
    ChildElement<&TQZLoopStoredSettings::LoadMappedVariables,
                 &TQZLoopStoredSettings::SaveMappedVariables>(
        "MappedVariables", &TQZSocketVariablesPairLinks::PublishedSchemeType, false, true)
        .Caption("Переменные, передаваемые с выхода на вход на каждой "
                 "итерации"),
    ChildElement<&TQZLoopStoredSettings::LoadIterations, &TQZLoopStoredSettings::SaveIterations>(
        kIterationConfigurations, &TQZLoopComponentIterations::PublishedSchemeType, false, true)
        .Caption("Конфигурации обучения для итераций"))

// ---------------------------------------------------------------------------------------
// The component

TQZLoopComponent::TQZLoopComponent(IQZModelComponentVendor* ownVendor)
    : TQZForward(ownVendor, Make<TQZLoopStoredSettings>()),
      fLoop(this, TQZLoopSettingsHooks{
                      [this] { Changed(); }, [this] { fOutputsStale = true; },
                      [this] { fConfigs.Clear(); }, [this] { InternalOutputSocketsChanged(); },
                      [this]() -> Ref<IQZModelSocketItems> {
                        // The internal component is asked for on every call and not captured once,
                        // so the settings see the ports of whichever component the loop refers to
                        // at that moment. The output variant below works the same way.
                        Ref<IQZModelComponent> c = Internal();
                        Ref<IQZModelInputSocketItems> items = c ? c->get_InputSockets() : nullptr;
                        return items ? Ref<IQZModelSocketItems>(items.get()) : nullptr;
                      },
                      [this]() -> Ref<IQZModelSocketItems> {
                        Ref<IQZModelComponent> c = Internal();
                        Ref<IQZModelOutputSocketItems> items = c ? c->get_OutputSockets() : nullptr;
                        return items ? Ref<IQZModelSocketItems>(items.get()) : nullptr;
                      }}),
      fGroupColumns(NewOwned<TQZColumnInfoLinkItems>()),
      fMapped(NewOwned<TQZSocketVariablesPairLinks>()) {
  // The settings object borrows these four pointers and the component owns what they point to.
  // They are set here, before any load or save can run; a nil one would make the load helpers skip
  // its element.
  auto* stored = static_cast<TQZLoopStoredSettings*>(Settings());
  stored->Columns = fGroupColumns.get();
  stored->ConditionVariable = fLoop.ConditionVariableLink();
  stored->LoopVariable = fLoop.LoopVariableLink();
  stored->MappedVariables = fMapped.get();
  // Table 0 of a mapped pair is an output of the internal component, table 1 an input.
  fMapped->OnGetSocketItems = [this](int32_t table) -> Ref<IQZModelSocketItems> {
    Ref<IQZModelComponent> c = Internal();
    if (!c) return nullptr;
    if (table == 0) {
      Ref<IQZModelOutputSocketItems> outputs = c->get_OutputSockets();
      return outputs ? Ref<IQZModelSocketItems>(outputs.get()) : nullptr;
    }
    Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
    return inputs ? Ref<IQZModelSocketItems>(inputs.get()) : nullptr;
  };
  // The two tables are named by the name-based GUIDs of their numbers.
  fMapped->OnGetTableGuid = [](int32_t table, TGUID& guid) {
    // A pair has exactly two sides, so any other table number is answered with false and guid is
    // left untouched.
    if (table != 0 && table != 1) return false;
    guid = CreateNameBasedGuid(std::to_string(table));
    return true;
  };
  fMapped->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) {
    // The list can still report changes while the component is being torn down, and a disposed
    // component must not pass them on.
    if (!IsDisposed()) Changed();
  };
  fGroupColumns->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) {
    GroupColumnsChanged();
  };
}

void TQZLoopComponent::GroupColumnsChanged() {
  if (IsDisposed()) return;
  // Both things that depend on the group columns are invalidated. The outputs may carry one
  // identifier column per group column, and the stored configurations are found by keys built from
  // those columns.
  fOutputsStale = true;
  fConfigs.Clear();
  Changed();
}

std::vector<TQZLoopMappedPair> TQZLoopComponent::MappedPairs() {
  std::vector<TQZLoopMappedPair> pairs;
  for (int32_t i = 0; i < fMapped->GetCount(); ++i) {
    Ref<IQZSocketVariablesPairLink> pair = fMapped->SocketPairLinkAt(i);
    Ref<IQZSocketVariableInfoLink> left = pair->GetSocketLeft();
    Ref<IQZSocketVariableInfoLink> right = pair->GetSocketRight();
    // A side that is not bound gives nil but the pair keeps its place, so the result has one entry
    // per link and its users have to test both sides.
    pairs.push_back({left ? Canonical(left->get_Variable().get()) : nullptr,
                     right ? Canonical(right->get_Variable().get()) : nullptr});
  }
  return pairs;
}

void TQZLoopComponent::VerifyMappedVariables() {
  Ref<IQZModelComponent> c = Internal();
  if (!c) return;
  // A stored name that resolves no more raises the link's own error.
  fMapped->ResolveLinks({lroRaiseError});
  // The pairs are read only after ResolveLinks, since before it a link that was loaded by name may
  // not have its variable yet. The check then compares them with the variables the ports offer
  // now.
  const std::vector<TQZLoopMappedPair> pairs = MappedPairs();
  Ref<IQZModelInputSocketItems> inputs = c->get_InputSockets();
  Ref<IQZModelOutputSocketItems> outputs = c->get_OutputSockets();
  const std::vector<Ref<IQZVariableInfo>> in = VariablesOfSockets(inputs.get());
  const std::vector<Ref<IQZVariableInfo>> out = VariablesOfSockets(outputs.get());
  fLoop.VerifyMappedPairs(pairs, in, out);
}

void TQZLoopComponent::SetLoopVariable(IQZModelComponent* component, int64_t index) {
  TQZSocketVariableInfoLink* link = fLoop.LoopVariableLink();
  Ref<IQZVariableInfo> variable = link ? link->get_Variable() : nullptr;
  if (!variable) return;
  // The link is bound to a variable of the internal component. Writing to that one on behalf of a
  // copy would change the value under worker 0, so a copy's own variable is looked up by port GUID
  // and name.
  if (component != Internal().get()) {
    // A worker's copy: the variable of the same name on the copy's port.
    Ref<IQZModelInputSocketItems> inputs = component->get_InputSockets();
    Ref<IQZVariableInfo> own;
    for (int32_t i = 0; inputs && i < inputs->get_Count(); ++i) {
      Ref<IQZModelInputSocketItem> item = inputs->InputSocketItemAt(i);
      if (item->get_Guid() != link->get_SocketGuid()) continue;
      Ref<IQZVariables> variables =
          VariablesOf(Ref<IQZModelSocket>(item->GetInputSocket().get()).get());
      for (int32_t k = 0; variables && k < variables->get_Count(); ++k)
        if (variables->VariableItemAt(k)->get_Name() == variable->get_Name())
          own = Ref<IQZVariableInfo>(variables->VariableItemAt(k).get());
    }
    variable = own;
  }
  // The loop variable takes the iteration index itself. In the counted and grouped loops that
  // starts at 0, so a run of three iterations writes 0, 1 and 2.
  WriteOverride(variable.get(), Variant(index));
}

// Takes back what SetLoopVariable and PassMappedVariables wrote, so that the next run does not
// start from the last iteration's values. Only the internal component's variables are reset; the
// workers' copies are disposed by ExecuteEx.
void TQZLoopComponent::ClearLoopVariables() noexcept {
  try {
    TQZSocketVariableInfoLink* link = fLoop.LoopVariableLink();
    if (Ref<IQZVariableInfo> variable = link ? link->get_Variable() : nullptr)
      ResetOverride(variable.get());
    for (const TQZLoopMappedPair& pair : MappedPairs()) ResetOverride(pair.In.get());
  } catch (...) {
  }
}

void TQZLoopComponent::PassMappedVariables() {
  for (const TQZLoopMappedPair& pair : MappedPairs()) {
    Ref<IQZVariable> out = pair.Out ? pair.Out.As<IQZVariable>() : nullptr;
    Ref<IQZValue> value = out ? out->get_Value() : nullptr;
    // A pair whose output has no value is skipped, so its input keeps the override written after
    // an earlier iteration, or its own value if there was none.
    if (value) WriteOverride(pair.In.get(), value->get_AsVariant());
  }
}

TQZLoopComponent::~TQZLoopComponent() {
  // The callbacks capture this object. They are detached before the members are destroyed, so a
  // list that reports a change on its way out cannot call into a half-destroyed component.
  fGroupColumns->OnUpdate = nullptr;
  fMapped->OnUpdate = nullptr;
}

Ref<IQZModelComponentAccessReference> TQZLoopComponent::Initialize(IUnknown* Context) {
  // The result of the base call is dropped on purpose: the reference returned is the loop's own
  // class, through which requests for output ports reach the loop and not the execute node.
  TQZExecNodeComponent::Initialize(Context);
  return FindOrCreateReference<TQZLoopAccessReference>(this).As<IQZModelComponentAccessReference>();
}

Ref<IQZModelSocketAccessReference> TQZLoopComponent::GetOutputSocketAccessReference(
    IQZModelSocket* Socket) {
  if (!Socket)
    CreateSenderParamNotInitializedError(this, "ASocket", "GetOutputSocketAccessReference")
        ->Raise();
  if (IsDisposed() || !fOutputs) return nullptr;
  for (int32_t k = 0; k < fOutputs->GetCount(); ++k) {
    TQZModelOutputSocketItem* item = fOutputs->OutputItemAt(k);
    Ref<IQZModelOutputSocket> socket = item->GetOutputSocket();
    // Pointers to different interfaces of one object can differ in value. The socket is therefore
    // turned into IQZModelSocket first, the type of the argument, before the two are compared.
    if (socket && Ref<IQZModelSocket>(socket.get()).get() == Socket) return item->SocketAccess();
  }
  return nullptr;
}

Ref<IQZOperationBrackets> TQZLoopComponent::GetOutputSocketConfigureAssist(IQZModelSocket* Socket) {
  if (!Socket)
    CreateSenderParamNotInitializedError(this, "ASocket", "GetOutputSocketConfigureAssist")
        ->Raise();
  Ref<IQZModelSocketAccessReference> access;
  // Only the status port can be configured by hand, since the table ports take their columns from
  // the internal component. For any other socket, and when there is no status port (index -1),
  // access stays nil and the error below is raised.
  if (!IsDisposed() && fOutputs && fStatusIndex >= 0 && fStatusIndex < fOutputs->GetCount()) {
    Ref<IQZModelOutputSocket> status = fOutputs->OutputItemAt(fStatusIndex)->GetOutputSocket();
    if (status && Ref<IQZModelSocket>(status.get()).get() == Socket)
      access = fOutputs->OutputItemAt(fStatusIndex)->SocketAccess();
  }
  if (!access) CreateSenderError(this, SPortConfigurationNotSupported)->Raise();
  return access->get_OperationBrackets();
}

HRESULT TQZLoopComponent::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  if (iid == IQZInterfaceInfo::IID || iid == IQZModelComponentInfo::IID) {
    try {
      // The information interfaces are answered by the type information of IQZLoopComponent. If
      // that fails, the exception is swallowed, as it may not leave a noexcept method, and the
      // ordinary lookup decides.
      Ref<IQZInterfaceInfo> info = ::qz::GetInterfaceInfo(TypeInfoOf<IQZLoopComponent>());
      if (info) return info->QueryInterface(iid, obj);
    } catch (...) {
    }
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZLoopComponent::DoDispose() {
  fGroupColumns->OnUpdate = nullptr;
  fMapped->OnUpdate = nullptr;
  // Brackets still held on the ports end with them, as cancelled.
  EndOutputBrackets(true);
  // fOutputs becomes nil before the items are freed, so anything called while they go away finds
  // no ports instead of half-freed ones.
  if (TQZModelOutputSocketItems* outputs = std::exchange(fOutputs, nullptr)) outputs->Free();
  fConfigs.Clear();
  TQZImplements::DoDispose();
}

Ref<IQZModelOutputSocketItems> TQZLoopComponent::get_OutputSockets() {
  if (IsDisposed()) return nullptr;
  // The ports are built on first request, because they mirror the internal component, which is not
  // yet known when the loop is constructed.
  if (!fOutputs) BuildOutputSockets();
  return Ref<IQZModelOutputSocketItems>(static_cast<IQZModelOutputSocketItems*>(fOutputs));
}

Ref<IQZModelOutputSocketItems> TQZLoopComponent::get_InternalOutputSockets() {
  Ref<IQZModelComponent> c = Internal();
  return c ? c->get_OutputSockets() : nullptr;
}

Ref<IQZSocketVariableInfoLinkDef> TQZLoopComponent::get_ConditionVariableLink() {
  return Ref<IQZSocketVariableInfoLinkDef>(
      static_cast<IQZSocketVariableInfoLinkDef*>(fLoop.ConditionVariableLink()));
}

Ref<IQZSocketVariableInfoLinkDef> TQZLoopComponent::get_LoopVariableLink() {
  return Ref<IQZSocketVariableInfoLinkDef>(
      static_cast<IQZSocketVariableInfoLinkDef*>(fLoop.LoopVariableLink()));
}

Ref<IQZColumnInfoLinkItemDefs> TQZLoopComponent::get_GroupColumns() {
  // The source may have come after the port was chosen (a load, a source run later).
  if (!IsDisposed()) RefreshGroupColumnsSource();
  return Ref<IQZColumnInfoLinkItemDefs>(
      static_cast<IQZColumnInfoLinkItemDefs*>(fGroupColumns.get()));
}

Ref<IQZSocketVariablesPairLinks> TQZLoopComponent::get_MappedVariables() {
  return Ref<IQZSocketVariablesPairLinks>(static_cast<IQZSocketVariablesPairLinks*>(fMapped.get()));
}

std::vector<std::string> TQZLoopComponent::GroupColumnNames() const {
  std::vector<std::string> names;
  for (int32_t i = 0; i < fGroupColumns->GetCount(); ++i)
    names.push_back(fGroupColumns->LinkItemAt(i)->Link()->get_Name());
  return names;
}

void TQZLoopComponent::SetGroupColumnNames(const std::vector<std::string>& names) {
  // Setting the same names in the same order must change nothing: clearing and refilling the list
  // would run GroupColumnsChanged and with it drop every stored configuration.
  if (names == GroupColumnNames()) return;
  // One change of the columns (the collection's notice runs once, at the end).
  fGroupColumns->BeginChange();
  try {
    fGroupColumns->Clear();
    // By name, as a stored form gives them: bound on first use (the port may show no columns
    // before its source ran).
    for (const std::string& name : names)
      fGroupColumns->AddLinkItem()->Link()->LoadStoredName(name);
  } catch (...) {
    // EndChange is called on the error path too, since BeginChange would otherwise stay open and
    // hold back the list's later notices.
    fGroupColumns->EndChange(true);
    throw;
  }
  fGroupColumns->EndChange(true);
}

Ref<IQZDataSource> TQZLoopComponent::GroupSourceData() {
  // Nil means that no port was chosen, that the chosen one is gone, or that it is not a table
  // port. GroupSocketOf does the lookup by GUID in the internal component.
  if (fLoop.GroupDataSourceSocketGuid() == TGUID{}) return nullptr;
  Ref<IQZTuneDataSourceSocket> port = GroupSocketOf(Internal().get());
  Ref<IQZTuneDataSource> tuned = port ? port->get_TuneDataSource() : nullptr;
  return tuned ? tuned.As<IQZDataSource>() : nullptr;
}

void TQZLoopComponent::RefreshGroupColumnsSource() {
  // A source that is already set is kept. Callers that want it looked up again, such as
  // FinishLoad, set it to nil first.
  if (fGroupColumns->DataSource()) return;
  if (Ref<IQZDataSource> source = GroupSourceData()) fGroupColumns->SetDataSource(source.get());
}

void TQZLoopComponent::ResetConfiguration() {
  TQZExecNodeComponent::ResetConfiguration();
  // Configurations kept per iteration belong to the configuration being reset, so they go with it.
  fConfigs.Clear();
  RefreshGroupColumnsSource();
}

Ref<IQZModelInputSocketItem> TQZLoopComponent::get_GroupDataSourceSocket() {
  const TGUID guid = fLoop.GroupDataSourceSocketGuid();
  // Returning nil for an empty GUID and for a GUID that matches no table port looks the same to
  // the caller. RunGroupLoop tells the two apart by looking at the GUID itself, to choose its
  // error text.
  if (guid == TGUID{}) return nullptr;
  Ref<IQZModelComponent> c = Internal();
  Ref<IQZModelInputSocketItems> inputs = c ? c->get_InputSockets() : nullptr;
  for (int32_t i = 0; inputs && i < inputs->get_Count(); ++i) {
    Ref<IQZModelInputSocketItem> item = inputs->InputSocketItemAt(i);
    if (item && item->get_Guid() == guid) {
      Ref<IQZModelInputSocket> socket = item->GetInputSocket();
      if (socket && socket.As<IQZTuneDataSourceSocket>()) return item;
    }
  }
  return nullptr;
}

void TQZLoopComponent::set_GroupDataSourceSocket(IQZModelInputSocketItem* Value) {
  const TGUID guid = Value ? Value->get_Guid() : TGUID{};
  if (guid == fLoop.GroupDataSourceSocketGuid()) return;
  // The new port is checked before anything is stored, so a refused one leaves the former choice,
  // its columns and the configurations as they were. Nil is accepted and clears the choice.
  if (Value) {
    Ref<IQZModelInputSocket> socket = Value->GetInputSocket();
    if (!socket || !socket.As<IQZTuneDataSourceSocket>()) {
      CreatePropertyError(this, "GroupDataSourceSocket",
                          Format(SLoopGroupPortNotDataSet, {Value->get_Name()}))
          ->Raise();
    }
  }
  // The GUID has to be stored before GroupSourceData is asked below, as that looks the port up by
  // the stored GUID.
  fLoop.StoreGroupDataSourceSocketGuid(guid);
  // Clearing the columns reports a change of its own, and Changed follows it. The update brackets
  // gather these into one and are closed on both paths.
  BeginUpdate();
  try {
    fGroupColumns->Clear();
    fGroupColumns->SetDataSource(GroupSourceData().get());
    Changed();
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
  fOutputsStale = true;
  fConfigs.Clear();
}

void TQZLoopComponent::ReferencedVendorChanging(IQZDerivedModelComponentVendor* vendor) {
  // The reference is to a derived kind, so the check looks at the component it is based on.
  // Raising here, while the change is still under way, keeps a condition component from becoming
  // the loop's body.
  Ref<IQZModelComponentVendor> base;
  if (Ref<IQZModelComponent> component = vendor ? vendor->get_BaseComponent() : nullptr)
    base = component->GetComponentVendor();
  if (base && base.As<IQZCustomConditionComponentVendor>())
    CreateSenderError(this, SLoopConditionNotAllowed)->Raise();
}

void TQZLoopComponent::ReferencedVendorChanged(bool loading) {
  // During a load the group port, columns and mapped pairs belong to the component being loaded
  // and must stay. On a change by the user they name ports of the previous component, so all of
  // them are cleared together with the stored configurations.
  if (loading) return;
  set_GroupDataSourceSocket(nullptr);
  fGroupColumns->Clear();
  fGroupColumns->SetDataSource(nullptr);
  fMapped->Clear();
  fConfigs.Clear();
}

void TQZLoopComponent::InternalInputSocketsChanged() {
  if (IsDisposed()) return;
  // The links are bound before listeners are told, so that a listener asking for the mapped
  // variables sees them against the new ports.
  ResolveMappedLinks();
  NotifyInputSocketsChange();
}

void TQZLoopComponent::InternalOutputSocketsChanged() {
  if (IsDisposed()) return;
  // The ports are rebuilt only when their layout differs from the internal one, so an unrelated
  // notice keeps the existing port objects and the columns the user set up on the status port.
  if (!fOutputs || IsOutputLayoutChanged()) {
    const bool open = fOutputBracketsOpen;
    // Open brackets refer to the items that BuildOutputSockets is about to clear. They are ended
    // as cancelled first and opened again on the new items afterwards.
    if (open) EndOutputBrackets(true);
    BuildOutputSockets();
    if (open) BeginOutputBrackets();
  }
  // Set even when the ports stayed the same, because the columns behind an unchanged port may have
  // become different.
  fOutputsStale = true;
  ResolveMappedLinks();
  NotifyOutputSocketsChange();
}

void TQZLoopComponent::BeginOutputBrackets() {
  if (!fOutputs) BuildOutputSockets();
  fOutputBrackets.clear();
  // The flag is kept apart from the list, which is empty when no port has brackets to open.
  // InternalOutputSocketsChanged needs it to know that ports built later have to be opened as
  // well.
  fOutputBracketsOpen = true;
  for (int32_t k = 0; k < fOutputs->GetCount(); ++k) {
    Ref<IQZModelSocketAccessReference> access = fOutputs->OutputItemAt(k)->SocketAccess();
    Ref<IQZOperationBrackets> brackets = access ? access->get_OperationBrackets() : nullptr;
    if (!brackets) continue;
    TOutputBracket& held = fOutputBrackets.emplace_back();
    held.Brackets = brackets;
    try {
      brackets->BeginOperation(held.Cookie);
    } catch (...) {
      // The last entry is the one that failed to open, so it is removed before the others are
      // ended as cancelled. Either all ports are left open or none.
      fOutputBrackets.pop_back();
      EndOutputBrackets(true);
      throw;
    }
  }
}

void TQZLoopComponent::EndOutputBrackets(bool cancelled) noexcept {
  // The list is emptied before the first bracket ends. A call back into this method while one is
  // ending then finds nothing, and no bracket is ended twice.
  std::vector<TOutputBracket> held = std::move(fOutputBrackets);
  fOutputBrackets.clear();
  fOutputBracketsOpen = false;
  // The last opened closes first.
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    try {
      if (it->Cookie) it->Brackets->EndOperation(it->Cookie, cancelled);
    } catch (...) {
    }
  }
}

void TQZLoopComponent::ResolveMappedLinks() noexcept {
  if (IsDisposed() || !IsReady()) return;
  try {
    // Resolving with no options leaves a name that cannot be bound as it is, without an error.
    // Ports may still be on their way; VerifyMappedVariables raises for what is still unbound when
    // a run starts.
    fMapped->ResolveLinks({});
  } catch (...) {
  }
}

void TQZLoopComponent::BeginInnerOperation() {
  // The base operation opens first and closes last, around the output brackets. If the brackets
  // cannot be opened, the base is ended as cancelled here, since the caller will not end an
  // operation that never began.
  TQZExecNodeComponent::BeginInnerOperation();
  try {
    BeginOutputBrackets();
  } catch (...) {
    TQZExecNodeComponent::EndInnerOperation(true);
    throw;
  }
  ResolveMappedLinks();
}

void TQZLoopComponent::EndInnerOperation(bool cancelled) {
  try {
    // Stale outputs are laid out while the brackets are still open, and not at all after a cancel.
    // If the layout fails, both the brackets and the base end as cancelled before the error goes
    // on.
    if (!cancelled && !IsDisposed()) ResetOutputs(nullptr, false);
  } catch (...) {
    EndOutputBrackets(true);
    TQZExecNodeComponent::EndInnerOperation(true);
    throw;
  }
  EndOutputBrackets(cancelled);
  TQZExecNodeComponent::EndInnerOperation(cancelled);
}

bool TQZLoopComponent::FinishLoad(bool force) {
  // A component disposed before its load was finished has nothing left to do, so it reports true.
  // False is returned only when the component is not ready and the caller does not force the step.
  if (IsDisposed()) return true;
  if (!force && !IsReady()) return false;
  // RefreshGroupColumnsSource keeps a source that is already set, so the one from before the load
  // has to be removed for the loaded port's source to be taken.
  fGroupColumns->SetDataSource(nullptr);
  RefreshGroupColumnsSource();
  ResolveMappedLinks();
  if (Internal()) ResetOutputs(nullptr, false);
  return true;
}

// ---------------------------------------------------------------------------------------
// Output ports

Ref<IQZModelOutputSocketDefVendor> TQZLoopComponent::TableOutputKind() {
  Ref<IQZModelOutputSocketDefVendorsLocator> locator;
  Ref<IQZInterfacesScope> scope = IsDisposed() ? nullptr : get_Scope();
  Ref<IUnknown> found;
  if (scope && scope->FindObject(IQZModelOutputSocketDefVendorsLocator::IID, found) && found)
    locator = found.As<IQZModelOutputSocketDefVendorsLocator>();
  // A kind locator in the loop's own scope has precedence, and the global one serves when the
  // scope has none. If neither knows a table kind the result is nil, and the loop then builds no
  // output ports.
  if (!locator) locator = ModelOutputSocketDefVendorsLocator();
  Ref<IQZModelOutputSocketDefVendor> kind;
  if (locator) locator->FindObject(IQZDataSetOutputSocketDefVendor::IID, kind);
  return kind;
}

namespace {

// Whether the loop collects what an output port of the internal component gives: a table
// port, while a table output kind is there for the loop's own port.
bool IsDataSetOutput(IQZModelOutputSocketItem* item, IQZModelOutputSocketDefVendor* tableKind) {
  Ref<IQZModelOutputSocket> socket = item && tableKind ? item->GetOutputSocket() : nullptr;
  return socket && socket.As<IQZCustomDataSourceOutputSocket>();
}

}  // namespace

bool TQZLoopComponent::IsOutputLayoutChanged() {
  Ref<IQZModelOutputSocketItems> internal = get_InternalOutputSockets();
  const Ref<IQZModelOutputSocketDefVendor> tableKind = TableOutputKind();
  // k counts the table ports met so far, and fOutputMap[k] is the internal index of the loop's
  // port k. With internal outputs of variables, table, variables and table, the map is {1, 3} and
  // the loop shows two table ports.
  size_t k = 0;
  const int32_t n = internal ? internal->get_Count() : 0;
  for (int32_t j = 0; j < n; ++j) {
    Ref<IQZModelOutputSocketItem> item = internal->OutputSocketItemAt(j);
    if (!IsDataSetOutput(item.get(), tableKind.get())) continue;
    if (k >= fOutputMap.size() || fOutputMap[k] != j) return true;
    TQZModelOutputSocketItem* own = fOutputs->OutputItemAt(static_cast<int32_t>(k));
    if (own->Guid() != item->get_Guid() || own->Name() != item->get_Name() ||
        own->GetDisplayName() != item->get_DisplayName())
      return true;
    Ref<IQZModelOutputSocket> socket = own->GetOutputSocket();
    Ref<IQZModelOutputSocketDefVendor> kind = socket ? socket->GetOutputSocketDefVendor() : nullptr;
    if (kind.get() != tableKind.get()) return true;
    ++k;
  }
  // Fewer table ports than the map holds means that one at the end has gone, which the loop above
  // cannot notice.
  if (k != fOutputMap.size()) return true;
  // Without a table output kind there is no status port either.
  const int32_t status = fLoop.IgnoreErrors() && tableKind ? static_cast<int32_t>(k) : -1;
  // The status port comes right after the table ports. With two tables its index is 2 when errors
  // are ignored and -1 otherwise, so switching IgnoreErrors alone changes the layout.
  return status != fStatusIndex;
}

// An empty string stands for a socket that is not one of the loop's, for a disposed loop and for
// ports not built yet. AllowEditOutputSocket compares the result with the status port's name.
std::string TQZLoopComponent::OutputPortName(IQZModelOutputSocket* Socket) {
  if (!Socket || IsDisposed() || !fOutputs) return {};
  for (int32_t k = 0; k < fOutputs->GetCount(); ++k) {
    TQZModelOutputSocketItem* item = fOutputs->OutputItemAt(k);
    if (item->GetOutputSocket().get() == Socket) return item->Name();
  }
  return {};
}

void TQZLoopComponent::BuildOutputSockets() {
  if (!fOutputs) {
    Ref<IQZInterfacesScope> scope = get_Scope();
    // The loop announces itself in its scope so that the node kind can get from a port's scope
    // back to the loop that names it. The entry is weak, as the scope belongs to the loop and a
    // counted one would keep the loop alive. It is made once, with the list.
    if (Ref<IQZInterfacesScopeEx> own = scope ? scope.As<IQZInterfacesScopeEx>() : nullptr)
      own->AddWeak(static_cast<IQZLoopOutputPortNames*>(this));
    fOutputs = New<TQZModelOutputSocketItems>(this, scope.get());
  }
  // No table output kind, no table ports (and no status port).
  const Ref<IQZModelOutputSocketDefVendor> tableKind = TableOutputKind();
  Ref<IQZDataSetOutputSocketDefVendor> vendor =
      tableKind ? tableKind.As<IQZDataSetOutputSocketDefVendor>() : nullptr;
  Ref<IQZModelOutputSocketMappingVendorsLocator> locator = ModelOutputSocketMappingVendorsLocator();
  // Uses vendor without a test, so both callers below make sure that it is set. The item is given
  // the GUID and name first and its socket after that.
  auto add = [&](const TGUID& guid, const std::string& name, const std::string& caption) {
    Ref<IQZDataSetOutputSocketDefBuilder> def =
        vendor->GetDataSetOutputSocketDefFactory()->CreateDataSetOutputSocketDef();
    auto* item =
        static_cast<TQZModelOutputSocketItem*>(fOutputs->AddItemWithGuidAndName(guid, name));
    item->SetDisplayName(caption);
    item->CreateSocket(def.As<IQZModelOutputSocketDef>().get(), locator.get(), false);
  };
  fOutputs->BeginUpdate();
  try {
    fOutputs->Clear();
    fOutputMap.clear();
    Ref<IQZModelOutputSocketItems> internal = get_InternalOutputSockets();
    const int32_t n = internal ? internal->get_Count() : 0;
    for (int32_t j = 0; j < n; ++j) {
      Ref<IQZModelOutputSocketItem> item = internal->OutputSocketItemAt(j);
      if (!vendor || !IsDataSetOutput(item.get(), tableKind.get())) continue;
      add(item->get_Guid(), item->get_Name(), item->get_DisplayName());
      // One entry is pushed for each port added, which keeps the loop's port index equal to the
      // position in the map. ResetOutputDataSet and ExecuteIteration depend on that.
      fOutputMap.push_back(j);
    }
    fStatusIndex = -1;
    if (fLoop.IgnoreErrors() && vendor) {
      // Added last, so that the status port does not shift the table ports away from their places
      // in fOutputMap.
      fStatusIndex = static_cast<int32_t>(fOutputMap.size());
      add(kIterationStatusPortGuid, std::string(kIterationStatusPort),
          std::string(kIterationStatusCaption));
    }
  } catch (...) {
    fOutputs->EndUpdate();
    throw;
  }
  fOutputs->EndUpdate();
  // The new ports have tables without columns, so the next ResetOutputs must lay them out.
  fOutputsStale = true;
}

TQZVariantCachedDataSet* TQZLoopComponent::OutputDataSet(int32_t port) const {
  // An index of -1, the value of fStatusIndex without a status port, gives nil, so callers can
  // pass it unchecked. The pointer belongs to the socket and holds no reference.
  if (!fOutputs || port < 0 || port >= fOutputs->GetCount()) return nullptr;
  Ref<IQZModelOutputSocket> socket = fOutputs->OutputItemAt(port)->GetOutputSocket();
  auto* ds = ObjectOf<TQZDataSetOutputSocket>(socket.get());
  return ds ? ds->DataSet() : nullptr;
}

std::vector<TQZLoopComponent::TIdColumn> TQZLoopComponent::GroupIdColumns() {
  // During a run the columns taken at its start (workers ask from their threads).
  if (fRunning) return fRunIdColumns;
  std::vector<TIdColumn> columns;
  // Only groups made from unique values have identifiers besides their number. For fixed sizes,
  // fixed counts and the other loop kinds the list is empty.
  if (fLoop.LoopKind() != lkGroupProcessing ||
      fLoop.GroupProcessingKind() != gpkGroupByUniqueValues)
    return columns;
  Ref<IQZModelInputSocketItem> item = get_GroupDataSourceSocket();
  Ref<IQZTuneDataSourceSocket> tune =
      item ? item->GetInputSocket().As<IQZTuneDataSourceSocket>() : nullptr;
  Ref<IQZTuneDataSource> source = tune ? tune->get_TuneDataSource() : nullptr;
  Ref<IQZDataSource> data = source ? source.As<IQZDataSource>() : nullptr;
  Ref<IQZColumnInfos> defs = data ? data->get_ColumnDefs() : nullptr;
  for (const std::string& name : GroupColumnNames()) {
    const int32_t i = ColumnIndexOf(data.get(), name);
    // A group column that the source does not show is left out here instead of raising, since this
    // is also used to lay out ports before the source has run.
    if (i < 0) continue;
    Ref<IQZColumnInfo> info = defs->ColumnInfoAt(i);
    columns.push_back({name, info->get_DisplayName(), info->get_DataType(), info->get_DataKind()});
  }
  return columns;
}

void TQZLoopComponent::ResetOutputDataSet(int32_t port, IQZModelComponent* component,
                                          const TQZGroupIdentifiers*, bool canRaise) {
  TQZVariantCachedDataSet* table = OutputDataSet(port);
  if (!table) return;
  std::vector<TColumnSpec> columns;
  const bool status = port == fStatusIndex;
  if (!status) {
    if (!component) component = Internal().get();
    Ref<IQZModelOutputSocketItems> outputs = component ? component->get_OutputSockets() : nullptr;
    // The loop's port index is translated to the internal one. The map has no entry for the status
    // port, which is why that port takes the other branch.
    const int32_t j = fOutputMap[static_cast<size_t>(port)];
    Ref<IQZDataSource> src = outputs && j < outputs->get_Count()
                                 ? DataSourceOf(outputs->OutputSocketItemAt(j).get())
                                 : nullptr;
    Ref<IQZColumnInfos> defs = IterationColumnsOf(src.get());
    for (int32_t i = 0; defs && i < defs->get_Count(); ++i) {
      Ref<IQZColumnInfo> info = defs->ColumnInfoAt(i);
      columns.push_back({info->get_Name(), info->get_DisplayName(), info->get_DataType(),
                         prtDefault, info->get_DataKind(), info->get_UsageType()});
    }
  }
  // Identifiers follow the copied columns. A table with columns a and b, grouped by the unique
  // values of g, becomes a, b, the iteration number, g. The status table starts with the number
  // and g and goes on with success, message and details.
  if (status || fLoop.AppendIterationIdentifiers()) {
    columns.push_back({std::string(kIterationIdColumn), std::string(kIterationIdCaption), dtInteger,
                       prtRequired, dkContinuous});
    for (const TIdColumn& id : GroupIdColumns())
      columns.push_back({id.Name, id.Caption, id.Type, prtRequired, id.Kind});
  }
  if (status) {
    columns.push_back({std::string(kIterationSuccessColumn), std::string(kIterationSuccessCaption),
                       dtBoolean, prtRequired, dkDiscrete});
    columns.push_back({std::string(kIterationMessageColumn), std::string(kIterationMessageCaption),
                       dtString, prtOptional, dkDiscrete});
    columns.push_back({std::string(kIterationDetailsColumn), std::string(kIterationDetailsCaption),
                       dtString, prtOptional, dkDiscrete});
  }
  // The status port's columns that the run needs, whatever the user left of the others.
  std::vector<std::string> required;
  // The names are gathered before the vector is moved into the delegate on the next statement,
  // after which it no longer holds them.
  for (const TColumnSpec& column : columns)
    if (column.Required == prtRequired) required.push_back(column.Name);
  Ref<TColumnsBorn> born = Make<TColumnsBorn>(std::move(columns));
  // The delegate answers for these columns only, so it is attached just for this reset and
  // detached on both paths. Left attached, it would supply an outdated layout the next time the
  // table generates its columns.
  Ref<IQZDelegateConnectionCookie> cookie = table->get_OnProxyColumnsBorn()->Advise(
      static_cast<IQZProxyColumnsBornDelegate*>(born.get()));
  try {
    if (!status) {
      // The layout follows the iteration's columns in their order: definitions kept from an
      // earlier layout (the one shown before the source first ran) would keep their places
      // and push the new ones behind them.
      table->ColumnDefs()->Clear();
      table->StoreSyncThroughColumns(true);
    }
    bool changed = false;
    table->GenerateProxyColumnInfos(gpmGenerate, changed);
    bool unrestored = false;
    // Errors from carrying the columns over are raised only for a table port, and only when the
    // caller allows it. For the status port, whose columns the user may have edited, the check
    // below decides instead.
    table->SyncColumnDefs(
        status || !canRaise ? TQZReviveOptions{} : TQZReviveOptions{roCanRaiseError}, true,
        unrestored);
    if (status && !StatusColumnsUsable(table, required)) {
      // A column the run writes was removed, or one the user kept names nothing now: the
      // port's columns are laid again in full.
      table->ColumnDefs()->Clear();
      table->SynchronizeSource(true, true);
    }
  } catch (...) {
    UnadviseCookie(cookie, true);
    throw;
  }
  UnadviseCookie(cookie, true);
}

void TQZLoopComponent::ResetOutputs(IQZModelComponent* component, bool force) {
  // Without force a layout that is not marked stale is kept. The mark is cleared only after all
  // ports were laid out, so an error in one of them leaves it set for the next call. Force also
  // lets the table ports raise.
  if (!force && !fOutputsStale) return;
  if (!fOutputs) BuildOutputSockets();
  for (int32_t port = 0; port < fOutputs->GetCount(); ++port)
    ResetOutputDataSet(port, component, nullptr, force);
  fOutputsStale = false;
}

std::vector<int32_t> TQZLoopComponent::StatusColumns(const TQZGroupIdentifiers* ids) {
  std::vector<int32_t> columns;
  TQZVariantCachedDataSet* table = OutputDataSet(fStatusIndex);
  IQZDataSource* source =
      table ? static_cast<IQZDataSource*>(static_cast<IQZDataSet*>(table)) : nullptr;
  // The order is the one WriteIterationStatus is given: number, group identifiers, success,
  // message, details. With one group column that makes five entries, without identifiers four. An
  // optional column the user removed gives -1 in its place.
  columns.push_back(ColumnIndexOf(source, kIterationIdColumn));
  if (ids)
    for (const TIdColumn& id : GroupIdColumns()) columns.push_back(ColumnIndexOf(source, id.Name));
  for (std::string_view name :
       {kIterationSuccessColumn, kIterationMessageColumn, kIterationDetailsColumn})
    columns.push_back(ColumnIndexOf(source, name));
  return columns;
}

// ---------------------------------------------------------------------------------------
// Stored form of the component

Ref<IQZConfigSchemeType> TQZLoopComponent::get_SchemeType() {
  return TQZLoopStoredSettings::PublishedSchemeType();
}

void TQZLoopComponent::Save(IQZConfigWriterElement* writer) {
  auto* s = static_cast<TQZLoopStoredSettings*>(Settings());
  s->LoopKind = fLoop.LoopKind();
  s->IterationCount = fLoop.IterationCount();
  s->TerminateCondition = fLoop.TerminateCondition();
  s->CompareValue = fLoop.CompareValue();
  // Tells the stored form whether the comparison value means anything for the current condition,
  // so that an unused one is left out.
  s->WriteCompareValue = fLoop.NeedsCompareValue();
  s->GroupProcessingKind = fLoop.GroupProcessingKind();
  s->GroupSize = fLoop.GroupSize();
  s->GroupCount = fLoop.GroupCount();
  s->GroupDataSourceSocketGuid = fLoop.GroupDataSourceSocketGuid();
  s->ParallelProcessing = fLoop.ParallelProcessing();
  s->MaxThreadCount = fLoop.MaxThreadCount();
  s->AppendIterationIdentifiers = fLoop.AppendIterationIdentifiers();
  s->IgnoreErrors = fLoop.IgnoreErrors();
  // The hook captures this component, while the settings object is a separate one that outlives
  // the call. It is set for the base Save and removed on both paths.
  s->WriteIterations = [this](IQZConfigWriterElement* parent) { SaveIterations(parent); };
  try {
    TQZExecNodeComponent::Save(writer);
  } catch (...) {
    s->WriteIterations = nullptr;
    throw;
  }
  s->WriteIterations = nullptr;
}

void TQZLoopComponent::Load(IQZConfigReaderElement* reader) {
  auto* s = static_cast<TQZLoopStoredSettings*>(Settings());
  // The base Load reaches this hook while it reads the settings element. The configurations it
  // finds are only kept aside, and ApplyLoadedIterations takes them over once the settings are in
  // place.
  s->ReadIterations = [this](IQZConfigReaderElement* parent) { LoadIterations(parent); };
  BeginUpdate();
  try {
    fConfigs.Clear();
    TQZExecNodeComponent::Load(reader);
    s->ReadIterations = nullptr;
    fLoop.SetLoopKind(s->LoopKind);
    fLoop.SetIterationCount(s->IterationCount);
    fLoop.StoreTerminateCondition(s->TerminateCondition);
    fLoop.StoreCompareValue(s->CompareValue);
    fLoop.SetGroupProcessingKind(s->GroupProcessingKind);
    fLoop.SetGroupSize(s->GroupSize);
    fLoop.SetGroupCount(s->GroupCount);
    fLoop.StoreGroupDataSourceSocketGuid(s->GroupDataSourceSocketGuid);
    fLoop.SetParallelProcessing(s->ParallelProcessing);
    fLoop.SetMaxThreadCount(s->MaxThreadCount);
    fLoop.SetAppendIterationIdentifiers(s->AppendIterationIdentifiers);
    fLoop.SetIgnoreErrors(s->IgnoreErrors);
    // Last: the settings above drop stored configurations when they change.
    fConfigs.Clear();
    ApplyLoadedIterations();
  } catch (...) {
    // After a failed load neither the configurations kept aside nor the hook may remain, or a
    // later load could pick them up. The update opened above is closed before the error goes on.
    fPendingIterations = nullptr;
    s->ReadIterations = nullptr;
    EndUpdate(true);
    throw;
  }
  // The settings were read after the ports: the load's stored configurations stay.
  fOutputsStale = true;
  try {
    // The last steps need the ports. They run now when the component is ready or when there is no
    // load context to wait in; otherwise they are queued, and the captured reference keeps the
    // loop alive until the handler is done.
    if (IsReady() || !ContextHasValue(IQZLoadConfigContext::IID)) {
      FinishLoad(true);
    } else {
      Ref<IQZLoopComponent> self(static_cast<IQZLoopComponent*>(this));
      AddConfigLoadedExHandler([self, this](bool force) { return FinishLoad(force); }, epPriority1);
    }
  } catch (...) {
    EndUpdate(true);
    throw;
  }
  EndUpdate(true);
}

void TQZLoopComponent::SaveIterations(IQZConfigWriterElement* parent) {
  // Configurations are written only when the loop keeps its own configuration and has some stored.
  // An absent element is what LoadIterations reads as none.
  if (!get_SaveOwnConfiguration() || !fConfigs.HasStored()) return;
  Ref<TQZLoopComponentIterations> stored = Make<TQZLoopComponentIterations>();
  stored->Count = fConfigs.StoredCount();
  for (TQZDataType type : fConfigs.StoredIdentifierTypes())
    stored->IdentifierDataType.push_back(static_cast<int32_t>(type));
  fConfigs.ForEachStored([&](int64_t index, const TQZTupleMetaData* layout, const uint8_t* key,
                             IQZObjectConfigWrapper* configuration) {
    Ref<TQZLoopComponentIterationItem> item = Make<TQZLoopComponentIterationItem>();
    item->IterationIndex = index;
    // Configurations found by number alone have no key, and their item is written without
    // identifiers. With a key, a null column is written as a null value so that each identifier
    // keeps its position.
    if (layout && key)
      for (int32_t k = 0; k < layout->ColumnCount(); ++k)
        item->Identifiers.push_back(layout->IsNull(key, k) ? Variant::Null()
                                                           : layout->GetAsVariant(key, k));
    item->Configuration = Ref<IQZObjectConfigWrapper>(configuration);
    stored->Items.push_back(std::move(item));
  });
  SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(stored.get()), kIterationConfigurations);
}

void TQZLoopComponent::LoadIterations(IQZConfigReaderElement* parent) {
  // Clears what an earlier load may have left, so that a stored form without the element ends with
  // no configurations. What is read waits here because the setters called later in Load drop
  // stored configurations.
  fPendingIterations = nullptr;
  if (!parent->GetReaderElements()->FindReader(kIterationConfigurations)) return;
  Ref<TQZLoopComponentIterations> stored = Make<TQZLoopComponentIterations>();
  parent->ReadObject(kIterationConfigurations, static_cast<IQZConfigPersist*>(stored.get()));
  fPendingIterations = Ref<TQZConfigPersistInterfacedObject>(stored.get());
}

void TQZLoopComponent::ApplyLoadedIterations() {
  auto* stored = dynamic_cast<TQZLoopComponentIterations*>(fPendingIterations.get());
  if (!stored) return;
  const std::vector<TQZDataType> types = stored->Types();
  fConfigs.BeginLoad(stored->Count, types);
  for (const Ref<TQZLoopComponentIterationItem>& item : stored->Items) {
    std::vector<Variant> ids = item->Identifiers;
    // A key needs exactly one value per type. With two types, an item that holds only one
    // identifier becomes that value and a null, and surplus values are cut off. Without types the
    // configurations are numbered, and the list is passed on unchanged.
    if (!types.empty()) ids.resize(types.size(), Variant::Null());
    fConfigs.AddLoaded(item->IterationIndex, ids, item->Configuration);
  }
  fPendingIterations = nullptr;
}

// ---------------------------------------------------------------------------------------
// Running

int32_t TQZLoopComponent::ThreadCount(int64_t n) const {
  if (!fLoop.ParallelProcessing()) return 1;
  TQZThreadPool* pool = fPool ? fPool : TQZThreadPool::GetGlobal();
  const int32_t processors =
      pool ? static_cast<int32_t>(std::min<int64_t>(pool->ProcessorCount(), INT32_MAX)) : 1;
  // Each worker runs a copy of the executed component, made before the run starts: never more
  // workers than the pool runs at once, whatever MaxThreadCount says.
  const int64_t threads = pool ? std::max<int64_t>(pool->Threads(), 1) : 1;
  // Both limits apply. If the settings allow eight workers and the pool runs four threads, four
  // workers are made; a pool that reports no threads still gives one. A result below 2 sends the
  // loop methods down their sequential path.
  return static_cast<int32_t>(std::min<int64_t>(fLoop.ThreadCount(n, processors), threads));
}

TQZLoopTrainingMode TQZLoopComponent::TrainingMode() {
  return {get_SaveOwnConfiguration(),
          GetProcessingState(static_cast<IQZInterfacesScopeContainer*>(this)) == pmTeach};
}

Ref<IQZProgressTrackerProcess> TQZLoopComponent::StartIterationProcess(
    IQZProgressTrackerProcess* parent, int64_t index, bool parallel) {
  // In a parallel run the iteration is detached, so cancelling it does not cancel the loop by way
  // of its parent. The workers notice it through IterationCancelled and IterationEnd instead. In a
  // sequential run the cancel passes straight up.
  return ChildOf(parent, Format(SLoopIterationCaption, {index}), parallel);
}

void TQZLoopComponent::LoadIntoComponent(IQZModelComponent* component,
                                         IQZModelComponentAccessReference* access,
                                         IQZObjectConfigWrapper* configuration) {
  Ref<IQZConfigPersistEx> persist = Ref<IQZModelComponent>(component).As<IQZConfigPersistEx>();
  // Nothing happens for a component that cannot be loaded or without a configuration, so the ports
  // keep their state and are not activated again.
  if (!persist || !configuration) return;
  auto quiet = Make<TQZLoopIgnoreSocketStatus>(static_cast<IQZLoopComponent*>(this));
  TQZContextValueGuard silence(IQZIgnoreSocketStatusChangeContext::IID,
                               static_cast<IQZIgnoreSocketStatusChangeContext*>(quiet.get()));
  {
    // This context covers the load alone and ends with the block, before the ports are activated.
    // The guard that silences status changes is declared outside it and stays until the method
    // returns.
    auto context =
        Make<TQZLoadModelSocketsConfigurationContext>(component->get_InputSockets(), false);
    TQZContextValueGuard guard(
        IQZLoadModelSocketsConfigurationContext::IID,
        static_cast<IQZLoadModelSocketsConfigurationContext*>(context.get()));
    configuration->LoadObject(static_cast<IQZConfigPersist*>(persist.get()));
  }
  // A load leaves the input ports to be activated again. Only after that is the engine told that
  // they are configured, since it may look at them when it hears so.
  ActivateInputSockets(component, access, nullptr);
  if (Ref<IQZModelComponentEngine> engine = component->get_Engine())
    engine->BroadcastPortState(ssConfigured);
}

bool TQZLoopComponent::ApplyConfiguration(TWorker& worker, int64_t index,
                                          const TQZGroupIdentifiers* ids) {
  Ref<IQZObjectConfigWrapper> c = fConfigs.ConfigurationFor(index, ids ? ids->Current() : nullptr);
  // False means that the component was left as it is. The group loops use the answer: after a true
  // one they look up the group port again, because the load may have replaced it.
  if (!c) return false;
  LoadIntoComponent(worker.Component.get(), worker.Access.get(), c.get());
  return true;
}

void TQZLoopComponent::SaveConfiguration(TWorker& worker, int64_t index,
                                         const TQZGroupIdentifiers* ids) {
  Ref<IQZConfigPersistEx> persist = worker.Component.As<IQZConfigPersistEx>();
  // Meant for iterations that completed, so the loop methods call it only when RunIteration
  // returned true. The key, where there is one, is the same that ApplyConfiguration uses for the
  // lookup.
  fConfigs.Save(TrainingMode(), persist.get(), index, ids ? ids->Current() : nullptr);
}

void TQZLoopComponent::WriteStatus(TRun& run, int64_t index, const TQZGroupIdentifiers* ids,
                                   bool success, const std::string& message,
                                   const std::string& details) {
  TQZVariantCachedDataSet* table = OutputDataSet(fStatusIndex);
  if (!table) return;
  // The lock object is empty in a sequential run and takes the status port's own mutex in a
  // parallel one. Rows from different workers may come in any order, which is why each carries its
  // iteration number.
  std::unique_lock<std::mutex> lock;
  if (run.Parallel)
    lock = std::unique_lock<std::mutex>(*run.Locks[static_cast<size_t>(fStatusIndex)]);
  const std::vector<int32_t> columns = StatusColumns(ids);
  WriteIterationStatus(static_cast<IQZCustomDataSet*>(static_cast<IQZDataSet*>(table)), columns,
                       index, ids, success, message, details);
}

// Runs the component once and appends its tables to the loop's ports. False means that the
// iteration was cancelled before it began, and no status row is written for it. A cancel on the
// way returns true and shows only in the state of p.
bool TQZLoopComponent::ExecuteIteration(TRun& run, TWorker& worker, IQZProgressTrackerProcess* p,
                                        int64_t index, const TQZGroupIdentifiers* ids) {
  std::string name;
  if (Ref<IQZModelComponentVendor> vendor = get_ReferencedVendor()) {
    // The caption serves the progress text alone. A kind that cannot be found must not fail the
    // iteration, so its GUID is shown instead.
    try {
      name = GetCaption(vendor.get());
    } catch (const Exception&) {
    }
  }
  if (name.empty()) name = GuidKeyText(ReferencedVendorGuid());
  Ref<IQZProgressTrackerProcess> a;
  Ref<IQZProgressTrackerProcess> b;
  try {
    // The iteration is split into two child processes, a for running the component and b for
    // appending its tables. Both pass a cancel up to p.
    a = ChildOf(p, Format(SLoopActivatingComponent, {name}));
    b = ChildOf(p, std::string(SLoopAppendingOutput));
  } catch (...) {
    // Cancelled after a worker took it and before it began (the loop was cancelled meanwhile):
    // it ends cancelled, nothing runs.
    if (IsCancelled(p)) return false;
    throw;
  }
  if (p) {
    p->StartProcess(0);
    // The loop's cancel ends the loop's process before it passes on to the iterations, so a
    // start that came after it (and may have begun a process the cancel had ended) sees the
    // loop no longer running: the iteration ends cancelled, nothing runs. A cancel after
    // this look reaches the iteration through the loop's process.
    Ref<IQZProgressTrackerProcess> parent;
    p->GetParentProcess(parent);
    if (parent && !IsRunning(parent.get())) {
      p->CancelProcess(kTerminalStatuses);
      return false;
    }
  }
  IQZModelComponent* component = worker.Component.get();

  struct TBracket {
    Ref<IQZBracketedActivatable> Activatable;
    Ref<IQZOperationBracketsCookie> Cookie;
  };
  std::vector<TBracket> brackets;
  // Every way out from here on calls this. Brackets that ended normally have no cookie left and
  // are skipped, the others end as cancelled. The component is then deactivated, so that the next
  // iteration runs it again and does not find it already executed.
  auto cleanup = [&]() noexcept {
    for (TBracket& br : brackets) {
      if (!br.Cookie) continue;
      try {
        br.Activatable->EndOperation(br.Cookie, true);
      } catch (...) {
      }
    }
    try {
      if (Ref<IQZDeactivatable> off = worker.Component.As<IQZDeactivatable>()) off->Deactivate();
    } catch (...) {
    }
  };
  try {
    // The loop variable is written before the engine hears that the ports are configured, so an
    // engine that reads its inputs on that notice sees the value of this iteration.
    SetLoopVariable(component, index);
    if (Ref<IQZModelComponentEngine> engine = component->get_Engine())
      engine->BroadcastPortState(ssConfigured);
    Ref<IQZModelOutputSocketItems> outputs = component->get_OutputSockets();
    const int32_t n = outputs ? outputs->get_Count() : 0;
    try {
      for (int32_t c = 0; c < n; ++c) {
        Ref<IQZModelOutputSocketItem> item = outputs->OutputSocketItemAt(c);
        Ref<IQZModelSocketAccessReference> access =
            worker.Access ? worker.Access->GetSocketAccessReference(
                                Ref<IQZModelSocket>(item->GetOutputSocket().get()).get())
                          : nullptr;
        if (!access)
          CreateSenderError(this, Format(SLoopPortNotConfigured, {item->get_Name()}))->Raise();
        // An entry is made for every output, even one with nothing to activate, so the second pass
        // below walks the outputs in the same order.
        TBracket& br = brackets.emplace_back();
        br.Activatable = access->get_Activatable();
        // As in a workflow run: an output the component fills itself is open while it runs;
        // any other shows what the run settles and is opened after it.
        if (br.Activatable && OpensBeforeEngineRun(item->GetOutputSocket().get()))
          br.Activatable->BeginOperation(br.Cookie);
      }
      if (Ref<IQZActivatable> activatable = worker.Component.As<IQZActivatable>())
        activatable->ExecuteEx(a.get());
      bool cancelled = IsCancelled(a.get());
      for (size_t c = 0; !cancelled && c < brackets.size(); ++c) {
        TBracket& br = brackets[c];
        if (!br.Activatable) continue;
        // An output without a cookie was left closed before the run, so it is opened now that the
        // component has executed, then executed and closed in turn.
        if (!br.Cookie) br.Activatable->BeginOperation(br.Cookie);
        br.Activatable->ExecuteEx(a.get());
        cancelled = IsCancelled(a.get());
        if (cancelled) break;
        // The cookie is moved out before the bracket ends. If EndOperation raises, cleanup finds
        // the entry without a cookie and does not end the same bracket a second time.
        Ref<IQZOperationBracketsCookie> cookie = std::move(br.Cookie);
        br.Activatable->EndOperation(cookie, false);
      }
      if (cancelled) {
        cleanup();
        return true;
      }
      if (a) a->Complete(kTerminalStatuses);
    } catch (...) {
      FailProcess(a.get());
      throw;
    }
    if (b) b->StartInfiniteProcess(0);
    const bool appendIds = fLoop.AppendIterationIdentifiers();
    // d is at once the loop's port index, the index of its lock and its flag, because table ports
    // come first. The status port is not in the map and is written by WriteStatus.
    for (size_t d = 0; d < fOutputMap.size(); ++d) {
      std::unique_lock<std::mutex> lock;
      // The lock covers the first-iteration check, the layout and the whole append. Rows of one
      // iteration therefore stay together, and no two workers lay out the same table.
      if (run.Parallel) lock = std::unique_lock<std::mutex>(*run.Locks[d]);
      TQZVariantCachedDataSet* out = OutputDataSet(static_cast<int32_t>(d));
      Ref<IQZDataSource> src = DataSourceOf(outputs->OutputSocketItemAt(fOutputMap[d]).get());
      if (!out || !src) continue;
      // The first iteration to reach the port, not necessarily number 0, fixes the columns from
      // what it really produced, and later ones are checked against them. The flag is cleared
      // after the layout succeeded, so a failed attempt leaves it to the next iteration.
      if (run.First[d]) {
        ResetOutputDataSet(static_cast<int32_t>(d), component, ids);
        run.First[d] = 0;
      } else {
        CheckIterationColumns(this, static_cast<IQZDataSource*>(static_cast<IQZDataSet*>(out)),
                              src.get(), appendIds, ids);
      }
      // A false result means that a step of b was refused, which is how a cancel shows up while
      // rows are copied. The iteration stops there and is left to the state of p.
      if (!AppendIterationRows(static_cast<IQZCustomDataSet*>(static_cast<IQZDataSet*>(out)),
                               src.get(), index, appendIds, ids,
                               [&] { return !b || b->Step(1); })) {
        cleanup();
        return true;
      }
    }
    if (b) b->Complete(kTerminalStatuses);
    // The setting is asked, not the number of workers. A parallel loop that happens to get one
    // worker passes nothing on either, so its results do not depend on how many threads there are.
    // The outputs are read before cleanup deactivates the component.
    if (!fLoop.ParallelProcessing()) PassMappedVariables();
  } catch (...) {
    FailProcess(b.get());
    cleanup();
    throw;
  }
  cleanup();
  if (p) p->Complete(kTerminalStatuses);
  return true;
}

// The order of the tests matters. A cancel comes before everything else, then an error that may
// not be ignored. An iteration whose error was ignored returned false and has a completed process,
// so it gives Ended, and the loop can go on.
TQZLoopIterationEnd TQZLoopComponent::IterationEnd(IQZProgressTrackerProcess* p, bool ok) {
  if (IsCancelled(p)) return TQZLoopIterationEnd::Cancelled;
  // Failed with no error to raise (a raised one passed on already): the run fails too.
  if (p && p->GetStatus() == ptpsError && !fLoop.IgnoreErrors()) return TQZLoopIterationEnd::Failed;
  return ok ? TQZLoopIterationEnd::Completed : TQZLoopIterationEnd::Ended;
}

bool TQZLoopComponent::RunIteration(TRun& run, TWorker& worker, IQZProgressTrackerProcess* p,
                                    int64_t index, const TQZGroupIdentifiers* ids) {
  try {
    // An iteration cancelled before it began leaves no status row.
    if (!ExecuteIteration(run, worker, p, index, ids)) return false;
    // A process that the work failed without raising fails the iteration as if it had raised
    // the error it holds.
    if (p && p->GetStatus() == ptpsError) p->RaiseError(true);
    if (fLoop.IgnoreErrors()) WriteStatus(run, index, ids, true, {}, {});
  } catch (...) {
    // When errors count, the process keeps the error and the exception goes on to end the run.
    // When they are ignored, the failure is kept only in the status row, and the process is
    // completed below so that the loop continues.
    if (!fLoop.IgnoreErrors()) {
      FailProcess(p);
      throw;
    }
    std::string details;
    const std::string message = CaughtMessage(details);
    WriteStatus(run, index, ids, false, message, details);
    if (p) p->Complete(kTerminalStatuses);
    // False, although the process was completed: the caller must not store a configuration from an
    // iteration that failed.
    return false;
  }
  return !p || p->GetStatus() == ptpsCompleted;
}

std::unique_ptr<TQZLoopComponent::TWorker> TQZLoopComponent::CloneWorker(TRun& run) {
  Ref<IQZModelComponent> internal = Internal();
  Ref<IQZModelComponentVendor> kind = internal->GetComponentVendor();
  // The copy is made from the kind of the internal component, and its content follows from the
  // saved form below. This method takes no lock while it fills run.Saved, so copies have to be
  // made one after another.
  Ref<IQZModelComponentFactory> factory = kind ? kind->GetComponentFactory() : nullptr;
  auto worker = std::make_unique<TWorker>();
  worker->Component = factory ? factory->CreateComponent() : nullptr;
  if (!worker->Component) CreateSenderError(this, SSourceComponentNotSet)->Raise();
  worker->Own = true;
  // The copy's scope is attached below the loop's before Initialize runs, so that services the
  // copy asks for while it is initialized are found in the surroundings of the loop.
  if (Ref<IQZInterfacesScopeContainer> container =
          worker->Component.As<IQZInterfacesScopeContainer>())
    if (Ref<IQZInterfacesScope> scope = container->get_Scope())
      InitializeChildScope(ScopeObject(), scope.get());
  worker->Access = worker->Component->Initialize(InitializeContext());
  // The internal component is saved for the first copy only, and the later ones load the same
  // saved form. All copies therefore start from one state.
  if (!run.Saved) {
    run.Saved = Make<TQZObjectConfigWrapper>();
    run.Saved->SaveObject(internal.As<IQZConfigPersistEx>().get());
  }
  {
    // The copy's items are the internal component's, as a derived configuration's are.
    TQZCreateDerivedItemsContextGuard derived;
    run.Saved->LoadObject(worker->Component.As<IQZConfigPersist>().get());
  }
  // The copy reads what the internal component's inputs are linked to (an unlinked input
  // stays unlinked).
  Ref<IQZModelInputSocketItems> from = internal->get_InputSockets();
  Ref<IQZModelInputSocketItems> to = worker->Component->get_InputSockets();
  // Ports are paired by position up to the shorter list; this relies on the copy having loaded the
  // same configuration and so having its ports in the same order.
  const int32_t n = from ? std::min(from->get_Count(), to ? to->get_Count() : 0) : 0;
  for (int32_t i = 0; i < n; ++i) {
    Ref<IQZModelInputSocket> source = from->InputSocketItemAt(i)->GetInputSocket();
    Ref<IQZModelInputSocket> target = to->InputSocketItemAt(i)->GetInputSocket();
    if (!source || !target) continue;
    if (Ref<IQZTuneDataSourceSocket> tune = source.As<IQZTuneDataSourceSocket>()) {
      Ref<IQZTuneDataSource> tuned = tune->get_TuneDataSource();
      auto* object = ObjectOf<TQZTuneDataSource>(tuned.get());
      // The copy is linked to the table behind the tuned one and not to the tuned table itself.
      // Each worker then has its own tuning, and showing one group's rows on a copy leaves the
      // ports of the others alone.
      IQZDataSource* input = object ? object->InputDataSource() : nullptr;
      if (input) target->set_Input(input);
      continue;
    }
    if (auto* variables = ObjectOf<TQZTuneVariablesSocket>(source.get())) {
      TQZTuneVariables* tuned = variables->TuneVariables();
      // As with tables, the copy gets the source variables and not the tuned ones, so an override
      // written for one worker's iteration does not reach another's.
      if (IQZVariables* input = tuned ? tuned->SourceVariables() : nullptr)
        target->set_Input(input);
      continue;
    }
    if (Ref<IQZConnectionInputSocket> connection = source.As<IQZConnectionInputSocket>()) {
      if (Ref<IQZConnection> input = connection->get_Connection()) target->set_Input(input.get());
      continue;
    }
    if (Ref<IQZComponentInputSocket> component = source.As<IQZComponentInputSocket>()) {
      if (Ref<IQZModelComponent> input = component->get_Component()) target->set_Input(input.get());
      continue;
    }
    // The copy cannot take what another kind of port is linked to; an unlinked one stays so.
    if (!IsLinkedInput(InitializeContext(), source.get())) continue;
    CreateSenderError(this,
                      Format(SLoopUnsupportedPortType, {from->InputSocketItemAt(i)->get_Name()}))
        ->Raise();
  }
  // The ports are activated only now that they have their inputs, and the engine is told
  // afterwards. The worker is returned ready to run its first iteration.
  ActivateInputSockets(worker->Component.get(), worker->Access.get(), run.Process.get());
  if (Ref<IQZModelComponentEngine> engine = worker->Component->get_Engine())
    engine->BroadcastPortState(ssConfigured);
  return worker;
}

void TQZLoopComponent::ExecuteEx(IUnknown* context) {
  VerifyReferencedVendor();
  // A variable known only by its stored name is bound now and raises if that fails. Without this a
  // loop loaded before its ports were there would run without ever setting the variable.
  if (TQZSocketVariableInfoLink* link = fLoop.LoopVariableLink())
    if (!link->get_Variable() && !link->get_Name().empty())
      link->ResolveVariable({lroRaiseError}, true);
  VerifyMappedVariables();
  fLoop.Verify();
  Ref<IQZModelComponent> internal = Internal();
  if (!internal || !internal.As<IQZActivatable>()) return;
  TRun run;
  run.Process = context ? Ref<IUnknown>(context).As<IQZProgressTrackerProcess>() : nullptr;
  run.Mode = TrainingMode();
  auto main = std::make_unique<TWorker>();
  main->Component = internal;
  main->Access = InternalAccess();
  // Worker 0 is always the internal component itself. The loop methods find a worker by its number
  // as the position in this list, so it has to be the first entry.
  run.Workers.push_back(std::move(main));
  if (!fOutputs) BuildOutputSockets();
  const size_t ports = static_cast<size_t>(fOutputs->GetCount());
  for (size_t i = 0; i < ports; ++i) run.Locks.push_back(std::make_unique<std::mutex>());
  // One flag for each port, all set, so the first append of this run lays out each table again
  // even if an earlier run already had.
  run.First.assign(ports, 1);
  ResetOutputs(internal.get());
  // Taken before fRunning is set, because from then on GroupIdColumns returns this list instead of
  // asking the port. Exchanging the two lines would freeze the columns of the run before.
  fRunIdColumns = GroupIdColumns();
  fRunning = true;
  fLastWorkers = 0;
  // Called on success and on error alike. The copies are disposed, each in its own try so that one
  // failure does not keep the others; the internal component is not marked as own and stays.
  auto finish = [&]() noexcept {
    fRunning = false;
    ClearLoopVariables();
    for (auto& worker : run.Workers) {
      if (!worker->Own) continue;
      try {
        DisposeObject(worker->Component.get(), false);
      } catch (...) {
      }
    }
    run.Workers.clear();
  };
  try {
    switch (fLoop.LoopKind()) {
      case lkFor:
        RunCountLoop(run);
        break;
      case lkRepeat:
        RunRepeatLoop(run);
        break;
      case lkGroupProcessing:
        RunGroupLoop(run);
        break;
    }
  } catch (...) {
    // The loop's own process ends failed with the error it raises.
    FailProcess(run.Process.get());
    finish();
    throw;
  }
  finish();
}

namespace {

// The end of a run: the base configuration back into the internal component, the new
// configurations stored when a teaching run completed.
template <class F>
void RunWithConfigurations(TQZLoopIterationConfigurations& configs, TQZLoopTrainingMode mode,
                           int64_t n, const TQZTupleVector* keys, IQZModelComponent* internal,
                           IQZProgressTrackerProcess* process, F&& body,
                           const std::function<void(IQZObjectConfigWrapper*)>& restore) {
  Ref<IQZConfigPersistEx> persist = Ref<IQZModelComponent>(internal).As<IQZConfigPersistEx>();
  // The loop keeps no logger of its own: the warning of a teaching run over very many
  // iterations goes to the process's logger.
  configs.Begin(mode, n, keys, persist.get(), [](const std::string& text) { LogWarn(text); });
  try {
    body();
  } catch (...) {
    // The base configuration is put back before the error leaves, so the internal component does
    // not stay with the settings of some iteration. End gives nil when there is nothing to put
    // back.
    if (Ref<IQZObjectConfigWrapper> base = configs.End(mode, false)) restore(base.get());
    throw;
  }
  // The body must have ended the process by the time it returns. One that was cancelled has
  // another status than completed, and End is told not to keep the new configurations. Without a
  // process, a body that returned counts as completed.
  const bool completed = !process || process->GetStatus() == ptpsCompleted;
  if (Ref<IQZObjectConfigWrapper> base = configs.End(mode, completed)) restore(base.get());
}

}  // namespace

void TQZLoopComponent::RunCountLoop(TRun& run) {
  const int64_t n = fLoop.IterationCount();
  const int32_t t = ThreadCount(n);
  IQZProgressTrackerProcess* process = run.Process.get();
  RunWithConfigurations(
      fConfigs, run.Mode, n, nullptr, Internal().get(), process,
      [&] {
        // All iteration processes are created up front, so a cancel of the loop reaches those that
        // have not begun. Each is moved out of the list as its iteration starts and let go when it
        // ends.
        run.StartIterations(this, process, n, t > 1);
        if (process) process->StartProcess(n);
        // One step per iteration on one thread; the workers only ask whether to go on.
        const int32_t step = t < 2 ? 1 : 0;
        // Asked after an iteration, or by the workers between them. A refused step means that a
        // cancel was requested, and the process is ended as cancelled here. With three sequential
        // iterations the process makes three steps of one.
        auto goOn = [&] {
          if (!IsRunning(process)) return false;
          if (process && !process->Step(step)) {
            process->CancelProcess(kTerminalStatuses);
            return false;
          }
          return true;
        };
        if (t < 2) {
          TWorker& worker = *run.Workers.front();
          for (int64_t i = 0; i < n; ++i) {
            if (fBeforeIteration) fBeforeIteration(i);
            Ref<IQZProgressTrackerProcess> p = std::move(run.Iterations[static_cast<size_t>(i)]);
            // The iteration's configuration is loaded before the run and saved after it, and saved
            // only if the run succeeded. On this path nothing else touches the component in
            // between.
            ApplyConfiguration(worker, i, nullptr);
            if (RunIteration(run, worker, p.get(), i, nullptr))
              SaveConfiguration(worker, i, nullptr);
            // The process needs no further call on this return, as goOn either found it ended or
            // ended it as cancelled.
            if (!goOn()) return;
          }
          if (process) process->Complete(kTerminalStatuses);
          return;
        }
        run.Parallel = true;
        TQZLoopRunResult result;
        try {
          result = RunLoopParallel(
              this, fPool, n, t,
              [&](int32_t w) -> TQZLoopIterationFunc {
                // The copy is appended, so the workers must be asked for in the order 0, 1, 2 for
                // the number w to match its place in the list. The first one adds nothing, as the
                // list already holds the internal component.
                if (w > 0) run.Workers.push_back(CloneWorker(run));
                TWorker* worker = run.Workers[static_cast<size_t>(w)].get();
                return [this, &run, worker](int64_t i) {
                  Ref<IQZProgressTrackerProcess> p =
                      std::move(run.Iterations[static_cast<size_t>(i)]);
                  ApplyConfiguration(*worker, i, nullptr);
                  const bool ok = RunIteration(run, *worker, p.get(), i, nullptr);
                  if (ok) SaveConfiguration(*worker, i, nullptr);
                  return IterationEnd(p.get(), ok);
                };
              },
              goOn, [&run](int64_t i) { return run.IterationCancelled(i); });
        } catch (...) {
          FailProcess(process);
          throw;
        }
        fLastWorkers = result.Workers;
        if (!process) return;
        // A cancel may have been noticed by a worker while the loop's own process is still active,
        // so the result decides how the process ends.
        if (result.Cancelled)
          process->CancelProcess(kTerminalStatuses);
        else
          process->Complete(kTerminalStatuses);
      },
      [&](IQZObjectConfigWrapper* base) {
        LoadIntoComponent(Internal().get(), InternalAccess().get(), base);
      });
  if (t < 2) fLastWorkers = 1;
}

TQZSharedLocaleSettingsRef TQZLoopComponent::ScopeFormatSettings() {
  TQZInterfacesScope* scope = IsDisposed() ? nullptr : ScopeObject();
  Ref<IQZLocaleSettingsRef> shared;
  Ref<IQZLocaleSettings> settings;
  // The shared settings of the scope come first, then its plain ones, and the defaults serve when
  // the scope offers neither or the loop is disposed.
  if (scope && ScopeFindObject(scope, shared)) return GetFormatSettings(shared.get());
  if (scope && ScopeFindObject(scope, settings)) return GetFormatSettings(settings.get());
  return GetSharedDefaultSettings();
}

void TQZLoopComponent::RunRepeatLoop(TRun& run) {
  TQZSocketVariableInfoLink* link = fLoop.ConditionVariableLink();
  Ref<IQZVariableInfo> info = link ? link->get_Variable() : nullptr;
  // A condition variable that was loaded by name is bound at the start of the run and raises if it
  // cannot be. A link with no name at all ends in the error below.
  if (!info && link && !link->get_Name().empty())
    info = link->ResolveVariable({lroRaiseError}, true);
  Ref<IQZVariable> variable = info ? info.As<IQZVariable>() : nullptr;
  if (!variable) CreateSenderError(this, SNoVariableReference)->Raise();
  // The format settings of the surroundings, taken once for the conversion and every compare.
  const TQZSharedLocaleSettingsRef format = ScopeFormatSettings();
  const TQZLocaleSettings* ls = format ? &format->Settings : nullptr;
  // The comparison value is converted once and stored back, so every later comparison works with a
  // value that already fits the variable.
  if (fLoop.NeedsCompareValue()) fLoop.StoreCompareValue(fLoop.ConvertCompareValue(ls));
  IQZProgressTrackerProcess* process = run.Process.get();
  TQZLoopTrainingMode none = run.Mode;
  // The mode passed on is the run's own, whatever the variable is called. The number of iterations
  // is not known beforehand, so 0 is given, and the body below neither loads nor saves
  // configurations per iteration.
  RunWithConfigurations(
      fConfigs, none, 0, nullptr, Internal().get(), process,
      [&] {
        if (process) process->StartInfiniteProcess(0);
        TWorker& worker = *run.Workers.front();
        bool cancelled = false;
        RunLoopRepeat(
            this,
            [&](int64_t index) {
              if (fBeforeIteration) fBeforeIteration(index);
              Ref<IQZProgressTrackerProcess> p;
              try {
                p = StartIterationProcess(process, index, false);
              } catch (...) {
                // The loop's process was cancelled since the last check: no iteration runs,
                // and the check that follows ends the loop cancelled.
                if (!IsRunning(process)) return false;
                throw;
              }
              return RunIteration(run, worker, p.get(), index, nullptr);
            },
            [&] {
              // Read after an iteration, when the component has set its outputs. A variable
              // without a value is compared as an empty Variant and does not end the run with an
              // error.
              Ref<IQZValue> value = variable->get_Value();
              return fLoop.ConditionHolds(value ? value->get_AsVariant() : Variant(),
                                          info->get_DataType(), ls);
            },
            [&] {
              if (!IsRunning(process)) return false;
              if (process && !process->Step(1)) {
                process->CancelProcess(kTerminalStatuses);
                return false;
              }
              return true;
            },
            cancelled);
        // When the loop was cancelled, the process was already ended by the check above and is
        // left alone.
        if (!cancelled && process) process->Complete(kTerminalStatuses);
      },
      [&](IQZObjectConfigWrapper* base) {
        LoadIntoComponent(Internal().get(), InternalAccess().get(), base);
      });
  fLastWorkers = 1;
}

Ref<IQZTuneDataSourceSocket> TQZLoopComponent::GroupSocketOf(IQZModelComponent* component) {
  const TGUID guid = fLoop.GroupDataSourceSocketGuid();
  Ref<IQZModelInputSocketItems> inputs = component ? component->get_InputSockets() : nullptr;
  for (int32_t i = 0; inputs && i < inputs->get_Count(); ++i) {
    Ref<IQZModelInputSocketItem> item = inputs->InputSocketItemAt(i);
    // The lookup goes by GUID, so the same method serves the internal component and a worker's
    // copy. The search ends at the first port with that GUID, and if that is no table port the
    // result is nil.
    if (item && item->get_Guid() == guid) {
      Ref<IQZModelInputSocket> socket = item->GetInputSocket();
      return socket ? socket.As<IQZTuneDataSourceSocket>() : nullptr;
    }
  }
  return nullptr;
}

void TQZLoopComponent::ApplyGroupRows(TWorker& worker, TQZTuneDataSource* target,
                                      IArray<int64_t>* rows, bool statistics) {
  if (!target) return;
  // Without statistics the port only has to show other rows, so the list is exchanged and the port
  // stays open. Nil rows bring back the whole table.
  if (!statistics) {
    target->SetDirectRows(rows, true);
    return;
  }
  // The port is reset and opened again over the group's rows, its status changes not passed
  // on to the loop.
  auto quiet = Make<TQZLoopIgnoreSocketStatus>(static_cast<IQZLoopComponent*>(this));
  TQZContextValueGuard silence(IQZIgnoreSocketStatusChangeContext::IID,
                               static_cast<IQZIgnoreSocketStatusChangeContext*>(quiet.get()));
  Ref<IQZTuneDataSourceSocket> socket = GroupSocketOf(worker.Component.get());
  Ref<IQZModelSocket> held = socket ? socket.As<IQZModelSocket>() : nullptr;
  Ref<IQZModelSocketAccessReference> ref =
      held && worker.Access ? worker.Access->GetSocketAccessReference(held.get()) : nullptr;
  // The port is reset first, then given the rows, then opened again. Statistics are computed as it
  // opens, so opening it before the rows are in place would compute them over the previous group.
  if (ref) ref->ResetStatus();
  target->SetDirectRows(rows, true);
  Ref<IQZBracketedActivatable> activatable = ref ? ref->get_Activatable() : nullptr;
  if (!activatable) return;
  Ref<IQZOperationBracketsCookie> cookie;
  activatable->BeginOperation(cookie);
  try {
    activatable->ExecuteEx(nullptr);
  } catch (...) {
    activatable->EndOperation(cookie, true);
    throw;
  }
  activatable->EndOperation(cookie, false);
}

void TQZLoopComponent::RunGroupLoop(TRun& run) {
  Ref<IQZModelInputSocketItem> item = get_GroupDataSourceSocket();
  if (!item) {
    // Two cases are told apart: a port was chosen but the component no longer has it, and no port
    // was chosen at all. The first message names the GUID that was looked for.
    if (fLoop.GroupDataSourceSocketGuid() != TGUID{})
      CreateSenderError(
          this, Format(SLoopGroupPortNotFound, {GuidKeyText(fLoop.GroupDataSourceSocketGuid())}))
          ->Raise();
    CreateSenderError(this, SLoopNoGroupPort)->Raise();
  }
  Ref<IQZTuneDataSourceSocket> port = GroupSocketOf(Internal().get());
  Ref<IQZTuneDataSource> tuned = port ? port->get_TuneDataSource() : nullptr;
  Ref<IQZDataSource> source = tuned ? tuned.As<IQZDataSource>() : nullptr;
  auto* tunedObject = ObjectOf<TQZTuneDataSource>(tuned.get());
  // A port whose table is not configured (its input unlinked) can show no group's rows.
  if (!source || (tunedObject && GetDataSourceConfigurableState(tunedObject) != cosConfigured))
    CreateSenderError(this, Format(SLoopPortNotConfigured, {item->get_Name()}))->Raise();
  // Rows left from an earlier group are removed before the row count is read, since the plan below
  // has to divide the whole table and not a part of it.
  if (tunedObject) tunedObject->SetDirectRows(nullptr, true);
  // Statistics computed as the port opens follow each group's rows.
  const bool statistics = HoldsAutoStatistics(source.get());
  const int64_t rows = source ? source->get_RowCount() : 0;
  IQZProgressTrackerProcess* process = run.Process.get();
  // h is the process that counts the groups. Grouping by unique values has a separate defining
  // phase, so h is then a child of its own; with a fixed size or count it is the loop's process
  // itself. The comparisons with run.Process below keep that one from being ended twice.
  Ref<IQZProgressTrackerProcess> h;
  TQZLoopGroupPlan plan;
  switch (fLoop.GroupProcessingKind()) {
    case gpkGroupByUniqueValues: {
      Ref<IQZProgressTrackerProcess> d = ChildOf(process, std::string(SLoopDefiningGroups), true);
      h = ChildOf(process, std::string(SLoopGroupProcessing), true);
      if (d) d->StartProcess(rows);
      const std::vector<std::string> names = GroupColumnNames();
      if (!GroupByUniqueValues(
              this, source.get(), names, [&] { return !d || d->Step(1); }, plan)) {
        // Stopped while the groups were still being found. The method returns before
        // RunWithConfigurations, so no configuration was touched and none has to be put back.
        if (d) d->CancelProcess(kTerminalStatuses);
        return;
      }
      if (d) d->Complete(kTerminalStatuses);
      break;
    }
    case gpkFixedGroupSize:
      plan = FixedGroupSizePlan(rows, fLoop.GroupSize());
      h = run.Process;
      break;
    case gpkFixedGroupCount:
      plan = FixedGroupCountPlan(rows, fLoop.GroupCount());
      h = run.Process;
      break;
  }
  const int64_t g = plan.GroupCount;
  const int32_t t = ThreadCount(g);
  run.Parallel = t > 1;
  RunWithConfigurations(
      fConfigs, run.Mode, g, plan.Keys.get(), Internal().get(), process,
      [&] {
        run.StartIterations(this, h.get(), g, t > 1);
        if (h) h->StartProcess(g);
        const int32_t step = t < 2 ? 1 : 0;
        auto goOn = [&] {
          if (!IsRunning(h.get())) return false;
          if (h && !h->Step(step)) {
            h->CancelProcess(kTerminalStatuses);
            return false;
          }
          return true;
        };
        if (t < 2) {
          TWorker& worker = *run.Workers.front();
          Ref<TQZLoopGroupRows> rows = CreateGroupRows(plan);
          std::unique_ptr<TQZGroupIdentifiers> ids;
          // Only a plan made from unique values has keys. For the fixed plans ids stays nil, and
          // configurations are then looked up by group number.
          if (plan.Keys) ids = std::make_unique<TQZGroupIdentifiers>(&plan.Keys->Layout());
          // The port shows every row again however the run ends.
          struct TRestore {
            TQZTuneDataSource* Port;
            ~TRestore() {
              try {
                if (Port) Port->SetDirectRows(nullptr, true);
              } catch (...) {
              }
            }
          } restore{tunedObject};
          bool stopped = false;
          for (int64_t i = 0; i < g && !stopped; ++i) {
            Ref<IQZProgressTrackerProcess> p = std::move(run.Iterations[static_cast<size_t>(i)]);
            // The order of the next steps is fixed: the group and its key are set first, as the
            // key is needed to find the configuration; the configuration is loaded; and only then
            // are the rows shown, on the port that the load may have made.
            rows->SetGroup(i);
            if (ids) ids->SetCurrent(plan.Keys->Get(i));
            if (ApplyConfiguration(worker, i, ids.get())) {
              Ref<IQZTuneDataSourceSocket> again = GroupSocketOf(worker.Component.get());
              tunedObject =
                  ObjectOf<TQZTuneDataSource>(again ? again->get_TuneDataSource().get() : nullptr);
              // The guard follows the port that is current now, so that at the end the full table
              // is restored on this one and not on the port that was replaced.
              restore.Port = tunedObject;
            }
            ApplyGroupRows(worker, tunedObject, rows.get(), statistics);
            if (RunIteration(run, worker, p.get(), i, ids.get()))
              SaveConfiguration(worker, i, ids.get());
            stopped = !goOn();
          }
          fLastWorkers = 1;
          if (stopped) {
            // goOn ended only h. When that is a detached child, its cancel does not pass up, so
            // the loop's process has to be ended here as well.
            if (process && h != run.Process) process->CancelProcess(kTerminalStatuses);
            return;
          }
          // The child ends before its parent. With a fixed plan h is the loop's process, and the
          // next line alone ends it.
          if (h && h != run.Process) h->Complete(kTerminalStatuses);
          if (process) process->Complete(kTerminalStatuses);
          return;
        }
        TQZLoopRunResult result;
        try {
          result = RunLoopGroups(
              this, fPool, plan, t,
              [&](int32_t w) -> TQZLoopGroupWorker {
                if (w > 0) run.Workers.push_back(CloneWorker(run));
                TWorker* worker = run.Workers[static_cast<size_t>(w)].get();
                // The worker's group port and the rows it shows; a loaded configuration makes
                // the port anew, which then takes the rows again.
                struct TPort {
                  TQZTuneDataSource* Target = nullptr;
                  IArray<int64_t>* Rows = nullptr;
                };
                // The functions made here are kept by the runner after this call returns, so the
                // port and its rows live in a shared object that all of them hold. Each worker has
                // one of its own, and no lock is needed for it.
                auto port = std::make_shared<TPort>();
                auto find = [this, worker, port] {
                  Ref<IQZTuneDataSourceSocket> socket = GroupSocketOf(worker->Component.get());
                  port->Target = ObjectOf<TQZTuneDataSource>(
                      socket ? socket->get_TuneDataSource().get() : nullptr);
                };
                find();
                TQZLoopGroupWorker made;
                // A group's rows are shown by its iteration, after its configuration was
                // loaded; every row again at once.
                made.SetRows = [this, worker, port, statistics](IArray<int64_t>* rows) {
                  // The runner sets the rows before it calls Iterate. They are only noted here,
                  // because a configuration loaded at the start of the iteration may replace the
                  // port they would have been shown on.
                  port->Rows = rows;
                  if (!rows) ApplyGroupRows(*worker, port->Target, nullptr, statistics);
                };
                made.Iterate = [this, &run, worker, port, find, statistics](
                                   int64_t group, const TQZGroupIdentifiers* ids) {
                  Ref<IQZProgressTrackerProcess> p =
                      std::move(run.Iterations[static_cast<size_t>(group)]);
                  // After a load the earlier target may belong to a replaced port, so it is looked
                  // up again before the rows are applied to it.
                  if (ApplyConfiguration(*worker, group, ids)) find();
                  ApplyGroupRows(*worker, port->Target, port->Rows, statistics);
                  const bool ok = RunIteration(run, *worker, p.get(), group, ids);
                  if (ok) SaveConfiguration(*worker, group, ids);
                  return IterationEnd(p.get(), ok);
                };
                return made;
              },
              goOn, [&run](int64_t i) { return run.IterationCancelled(i); });
        } catch (...) {
          // The error is recorded in the child first and then in the loop's process. FailProcess
          // skips nil and ended processes, so the later call from ExecuteEx changes nothing.
          if (h != run.Process) FailProcess(h.get());
          FailProcess(process);
          throw;
        }
        fLastWorkers = result.Workers;
        if (result.Cancelled) {
          if (h) h->CancelProcess(kTerminalStatuses);
          if (process) process->CancelProcess(kTerminalStatuses);
          return;
        }
        if (h && h != run.Process) h->Complete(kTerminalStatuses);
        if (process) process->Complete(kTerminalStatuses);
      },
      [&](IQZObjectConfigWrapper* base) {
        LoadIntoComponent(Internal().get(), InternalAccess().get(), base);
      });
}

// ---------------------------------------------------------------------------------------
// The node kind

bool TQZLoopComponentVendor::AllowEditOutputSocket(IQZModelOutputSocket* socket) {
  if (!socket) return false;
  Ref<IQZModelSocketDef> def =
      Ref<IQZModelOutputSocket>(socket).As<IQZModelSocket>()->get_SocketDef();
  // Two checks lead to true. The port has to be of the table kind, and the loop found through the
  // port's scope has to call it by the status port's name. Any step that finds nothing answers
  // false, so the other output ports stay closed to editing.
  TGUID guid{};
  if (!def || !TryGetVendorGuid(def.get(), guid) || guid != IQZDataSetOutputSocketDefVendor::IID)
    return false;
  // The port's name is its item's, which the loop around the port tells.
  Ref<IQZInterfacesScopeContainer> container =
      Ref<IQZModelOutputSocket>(socket).As<IQZInterfacesScopeContainer>();
  Ref<IQZInterfacesScope> scope = container ? container->get_Scope() : nullptr;
  Ref<IUnknown> found;
  if (!scope || !scope->FindObject(IQZLoopOutputPortNames::IID, found) || !found) return false;
  Ref<IQZLoopOutputPortNames> names = found.As<IQZLoopOutputPortNames>();
  return names && names->OutputPortName(socket) == kIterationStatusPort;
}

Ref<IUnknown> TQZLoopComponentVendor::DoCreateInstance(const TGUID& /*iid*/) {
  // The new component gets this vendor as its kind, which is what its base uses to tell where it
  // came from; the requested interface id plays no part in the choice.
  Ref<TQZLoopComponent> component = Make<TQZLoopComponent>(
      static_cast<IQZModelComponentVendor*>(static_cast<IQZLoopComponentVendor*>(this)));
  return Ref<IUnknown>(static_cast<IQZLoopComponent*>(component.get()));
}

namespace {
TQZRegisteredSingletonRegistration gLoopReg;
}  // namespace

void RegisterLoopKind() {
  // The metadata and the published classes come before the vendor, so a loop created as soon as
  // the kind is known already finds its stored form described. FinalizeLoopKind undoes the four
  // steps in reverse.
  RegisterLoopportsPropMetadata();
  RegisterPublishedClasses<TQZLoopComponentIterationItem, TQZLoopComponentIterations,
                           TQZLoopStoredSettings>();
  RegisterVendorClass<TQZLoopComponentVendor>(ModelComponentVendors(), gLoopReg);
  RegisterTargetVendor(cteLoop, kLoopComponentVendorGuid, SLoopNodeCaptionFormat);
}

void FinalizeLoopKind() noexcept {
  UnregisterTargetVendor(cteLoop);
  // An error while removing the registration is swallowed, as the function is noexcept and the
  // releases after it still have to run.
  try {
    ModelComponentVendors().RemoveRegistration(&gLoopReg);
  } catch (...) {
  }
  gLoopReg.Finalize();
  ReleasePublishedClassTypes<TQZLoopStoredSettings, TQZLoopComponentIterations,
                             TQZLoopComponentIterationItem>();
  FinalizeLoopportsPropMetadata();
}

}  // namespace qz
