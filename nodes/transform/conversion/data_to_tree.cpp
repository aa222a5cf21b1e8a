/*
 * Fills a data tree from the rows of a table, following a template tree whose nodes name the
 * columns they take. The extension of a template node holds two links, to a source column and to
 * an index column, each as a live reference plus a name, so that a lost reference can be found
 * again by name. SyncPorts connects the engine to its input and output, and NodesBorn copies the
 * template's shape into the output tree. PrepareExecute holds the source, Execute resolves the
 * links and writes the rows, and ReleaseResults lets the source go. A template change invalidates
 * the output and updates the columns' usage types.
 */
#include "nodes/transform/conversion/data_to_tree.h"

#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/log/log.h"
#include "core/registry/vendors.h"
#include "core/threads/progress_process.h"
#include "model/engines/dataset_engine.h"
#include "model/engines/derived_outputs.h"
#include "model/ports/port_defs.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"
#include "model/workflow/node_activation.h"
#include "model/workflow/workflow_intf.h"
#include "nodes/transform/conversion/data_to_tree_rows.h"

namespace qz {

namespace {

// Logs text as a warning of the node whose run the process belongs to, named by its caption
// and GUID as the activation's lines are, so that the console shows it with the node.
void LogNodeWarning(IQZProgressTrackerProcess* process, const std::string& text) {
  // The names pair with the first two arguments by position. The text is the argument at index 2,
  // which has no name and is the one the format prints.
  static constexpr std::string_view kNames[] = {kLogNodeCaption, kLogNodeGuid};
  const TQZRunNode run = FindRunNode(process);
  const TVarRec args[] = {TVarRec(run.Caption), TVarRec(run.Guid), TVarRec(text)};
  LogWarningFmtEx("%2:s", kNames, args);
}

}  // namespace

namespace {

constexpr std::string_view kDataTreePort = "DataTree";
constexpr std::string_view kTemplateKey = "TargetTreeTemplate";
TQZRegisteredSingletonRegistration gDataToTreeVendorReg;
TQZRegisteredSingletonRegistration gDataToTreeExtensionVendorReg;

class TQZDataToTreeNodeDefExtensionVendor
    : public TQZDataTreeNodeDefExtensionVendorOf<IQZDataToTreeNodeDefExtensionVendor,
                                                 IQZDataToTreeNodeDefExtension,
                                                 TQZDataToTreeNodeDefExtension> {
  QZ_CLASS(TQZDataToTreeNodeDefExtensionVendor, TQZExtensionVendor)
};

// Guards gNodeDefsVendor, which is made on first request and dropped in FinalizeDataToTreeNode.
std::mutex gNodeDefsVendorLock;
Ref<IQZDataTreeNodeDefsVendor> gNodeDefsVendor;

// Reads a node's links as names. A node without the extension gives two empty names, which
// CollectNames takes as no link. The engine also hands this function to the resolving and
// verifying of links, so all of them see the same names.
TQZDataToTreeLink LinkOf(IQZDataTreeNodeInfo* node) {
  TQZDataToTreeNodeDefExtension* e = DataToTreeExtensionOf(node);
  if (!e) return {};
  return {e->get_SourceName(), e->get_IndexColumnName()};
}

// A template node's name, display name, container and array flags and, for a value node, its
// data type and kind, copied into the proxy node of builder (optional).
void CopyNode(IQZDataTreeNodeInfo* node, IQZProxyDataTreeNodeDefBuilder* builder) {
  builder->set_Name(node->get_Name());
  builder->set_DisplayName(node->get_DisplayName());
  builder->set_IsContainer(node->get_IsContainer());
  builder->set_IsArray(node->get_IsArray());
  // A container holds no value of its own, so its data type and kind are left unset.
  if (!node->get_IsContainer()) {
    builder->set_DataType(node->get_DataType());
    builder->set_DataKind(node->get_DataKind());
  }
  builder->set_RequiredType(prtOptional);
}

// The template below node copied into the proxy node of builder.
void CopyTemplate(IQZDataTreeNodeInfo* node, IQZProxyDataTreeNodeDefBuilder* builder) {
  Ref<IQZDataTreeNodeInfos> subs = node->get_SubNodes();
  const int32_t count = subs ? subs->get_Count() : 0;
  // Returning here means that a leaf never asks its builder for a level of sub-nodes.
  if (count == 0) return;
  Ref<IQZProxyDataTreeNodeInfosBuilder> level = builder->get_SubNodesBuilder();
  for (int32_t i = 0; i < count; ++i) {
    Ref<IQZDataTreeNodeInfo> sub = subs->NodeInfoAt(i);
    Ref<IQZProxyDataTreeNodeDefBuilder> made = level->AddNodeDef();
    CopyNode(sub.get(), made.get());
    CopyTemplate(sub.get(), made.get());
  }
}

// Gathers the column names used by node and everything below it, depth first. A source counts only
// on a value node and an index column only on an array node, the same split Resolve makes. A value
// node that is also an array can add both: source "Price" and index "No" give two names. Names
// used by several nodes are repeated.
void CollectNames(IQZDataTreeNodeInfo* node, std::vector<std::string>& names) {
  const TQZDataToTreeLink link = LinkOf(node);
  if (!link.SourceName.empty() && !node->get_IsContainer()) names.push_back(link.SourceName);
  if (!link.IndexColumnName.empty() && node->get_IsArray()) names.push_back(link.IndexColumnName);
  Ref<IQZDataTreeNodeInfos> subs = node->get_SubNodes();
  for (int32_t i = 0, n = subs ? subs->get_Count() : 0; i < n; ++i)
    CollectNames(subs->NodeInfoAt(i).get(), names);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The links of a template node

Ref<IQZDataTreeNodeInfo> TQZDataToTreeNodeDefExtension::OwnerNode() {
  Ref<IQZDataTreeNodeInfo> node;
  GetNodeInfo(node);
  return node;
}

// Tells the owning node that a link has changed. Nothing is sent while the extension is
// initializing, or when the owner has no access reference.
void TQZDataToTreeNodeDefExtension::NotifyOwner() {
  if (Initializing()) return;
  const Ref<IUnknown>& owner = OwnerReference();
  if (Ref<IQZDataTreeNodeInfoAccessReference> access =
          owner ? owner.As<IQZDataTreeNodeInfoAccessReference>() : nullptr)
    access->NotifyChanged(false);
}

// Gives the linked column only while it fits the node: an index column needs an array node and a
// valid index type, a source needs a value node and a compatible type. A misfit returns null but
// leaves the link stored, so it counts again once the node's type fits.
Ref<IQZColumnInfo> TQZDataToTreeNodeDefExtension::Resolve(TLink& link, bool index) {
  Ref<IQZColumnInfoReference> reference;
  {
    // Only the copying of the reference is locked; the calls on the column and the node run
    // outside the lock.
    std::lock_guard guard(fLock);
    reference = link.Reference;
  }
  Ref<IQZColumnInfo> column = reference ? reference->GetColumnInfoTarget() : nullptr;
  if (!column) return nullptr;
  Ref<IQZDataTreeNodeInfo> node = OwnerNode();
  if (!node) return nullptr;
  if (index) {
    if (!node->get_IsArray() || !DataToTreeIndexTypeValid(column->get_DataType())) return nullptr;
  } else if (node->get_IsContainer() ||
             !DataToTreeTypesCompatible(node->get_DataType(), column->get_DataType())) {
    return nullptr;
  }
  return column;
}

// Replaces reference and name together, or clears both when column is null, and notifies the owner
// only if something changed.
void TQZDataToTreeNodeDefExtension::Store(TLink& link, IQZColumnInfo* column) {
  Ref<IQZColumnInfoReference> reference =
      column ? Ref<IUnknown>(column).As<IQZColumnInfoReference>() : nullptr;
  std::string name = column ? column->get_Name() : std::string();
  bool changed = false;
  {
    std::lock_guard guard(fLock);
    // Comparing references is not enough. A link set by name alone has a null reference, so
    // clearing it compares null with null, and only the test of the name shows that there is
    // something to clear.
    if (link.Reference.get() != reference.get() || (column && link.Name.empty()) ||
        (!column && !link.Name.empty())) {
      link.Reference = std::move(reference);
      link.Name = std::move(name);
      changed = true;
    }
  }
  // Runs after the guard's scope has ended, because a listener that reads the link names back
  // takes fLock itself.
  if (changed) NotifyOwner();
}

Ref<IQZColumnInfo> TQZDataToTreeNodeDefExtension::get_Source() { return Resolve(fSource, false); }

// Takes the name from the live column first, so a rename is followed: a link made to "Qty" gives
// "Amount" once the column is called that. When the column no longer resolves, the last known name
// is returned, which is what Relink later searches for.
std::string TQZDataToTreeNodeDefExtension::get_SourceName() {
  if (Ref<IQZColumnInfo> column = get_Source()) {
    std::lock_guard guard(fLock);
    fSource.Name = column->get_Name();
  }
  std::lock_guard guard(fLock);
  return fSource.Name;
}

void TQZDataToTreeNodeDefExtension::set_Source(IQZColumnInfo* column) {
  if (column) {
    Ref<IQZDataTreeNodeInfo> node = OwnerNode();
    // The check comes before Store, so an exception from it leaves the old link in place. Clearing
    // the link with null needs no check.
    if (node) CheckDataToTreeSource(this, node.get(), column);
  }
  Store(fSource, column);
}

Ref<IQZColumnInfo> TQZDataToTreeNodeDefExtension::get_IndexColumn() {
  return Resolve(fIndex, true);
}

std::string TQZDataToTreeNodeDefExtension::get_IndexColumnName() {
  if (Ref<IQZColumnInfo> column = get_IndexColumn()) {
    std::lock_guard guard(fLock);
    fIndex.Name = column->get_Name();
  }
  std::lock_guard guard(fLock);
  return fIndex.Name;
}

void TQZDataToTreeNodeDefExtension::set_IndexColumn(IQZColumnInfo* column) {
  if (column) {
    Ref<IQZDataTreeNodeInfo> node = OwnerNode();
    if (node) CheckDataToTreeIndexColumn(this, node.get(), column);
  }
  Store(fIndex, column);
}

// Looks up again, by name, the columns of links whose reference is missing or has lost its target;
// a link with a live target is left alone. If no column has the name, or the one found does not
// fit the node, the name stays for a later attempt. The reference is written directly and not
// through Store, so relinking does not report a template change.
void TQZDataToTreeNodeDefExtension::Relink(IQZColumnInfos* columns) {
  Ref<IQZDataTreeNodeInfo> node = OwnerNode();
  if (!node || !columns) return;
  auto relink = [&](TLink& link, bool index) {
    std::string name;
    {
      std::lock_guard guard(fLock);
      if (link.Name.empty() || (link.Reference && link.Reference->GetColumnInfoTarget())) return;
      name = link.Name;
    }
    Ref<IQZColumnInfo> column = columns->FindColumnInfo(name);
    if (!column) return;
    // The same conditions as in Resolve; a column that failed them would be stored but never
    // returned.
    const bool fits =
        index ? node->get_IsArray() && DataToTreeIndexTypeValid(column->get_DataType())
              : !node->get_IsContainer() &&
                    DataToTreeTypesCompatible(node->get_DataType(), column->get_DataType());
    if (!fits) return;
    Ref<IQZColumnInfoReference> reference = column.As<IQZColumnInfoReference>();
    std::lock_guard guard(fLock);
    // The lookup ran without the lock, so the link may have been given another name meanwhile. The
    // reference is stored only if the name is still the one searched for.
    if (link.Name == name) link.Reference = std::move(reference);
  };
  relink(fSource, false);
  relink(fIndex, true);
}

// Setter of the published "Source" property. It stores the name alone and drops the reference,
// which Relink restores once the columns are known. The owner is not notified.
void TQZDataToTreeNodeDefExtension::SetSourceKey(std::string name) {
  std::lock_guard guard(fLock);
  fSource.Reference = nullptr;
  fSource.Name = std::move(name);
}

void TQZDataToTreeNodeDefExtension::SetIndexColumnKey(std::string name) {
  std::lock_guard guard(fLock);
  fIndex.Reference = nullptr;
  fIndex.Name = std::move(name);
}

// Both links are persisted as column names. After loading, LoadTemplate relinks them, and
// SyncPorts does so again when the ports are synchronized.
QZ_PUBLISHED_PROPERTIES(TQZDataToTreeNodeDefExtension,
                        ::qz::Prop<&TQZDataToTreeNodeDefExtension::GetSourceKey,
                                   &TQZDataToTreeNodeDefExtension::SetSourceKey>("Source")
                            .Default("")
                            .Caption("Исходный столбец"),
                        ::qz::Prop<&TQZDataToTreeNodeDefExtension::GetIndexColumnKey,
                                   &TQZDataToTreeNodeDefExtension::SetIndexColumnKey>("IndexColumn")
                            .Default("")
                            .Caption("Столбец, содержащий индекс узла"))

TQZDataToTreeNodeDefExtension* DataToTreeExtensionOf(IQZDataTreeNodeInfo* node) {
  // Returns null for a null node, a node without the extension, or an extension implemented by
  // another class. The pointer carries no reference of its own, so it must not be kept beyond the
  // life of the node's extension.
  if (!node) return nullptr;
  Ref<IQZDataToTreeNodeDefExtension> e = FindNodeExtension<IQZDataToTreeNodeDefExtension>(node);
  return e ? dynamic_cast<TQZDataToTreeNodeDefExtension*>(InterfaceToObject(e.get())) : nullptr;
}

void TQZDataToTreeNodeDefsVendor::GetNodeDefExtensionVendors(
    std::vector<Ref<IQZExtensionVendor>>& vendors) {
  // Keeps the vendors of the base class and adds the one for the column links, so that template
  // nodes can carry them. Nothing is added while that vendor is not registered.
  TQZDataTreeNodeDefsVendor::GetNodeDefExtensionVendors(vendors);
  if (Ref<IQZExtensionVendor> v =
          RegisteredInstanceAs<IQZExtensionVendor>(gDataToTreeExtensionVendorReg))
    vendors.push_back(std::move(v));
}

Ref<IQZDataTreeNodeDefsVendor> GetDataToTreeNodeDefsVendor() {
  std::lock_guard guard(gNodeDefsVendorLock);
  // Tested under the lock, so that simultaneous first calls still share one vendor.
  if (!gNodeDefsVendor) {
    Ref<TQZDataToTreeNodeDefsVendor> made = Make<TQZDataToTreeNodeDefsVendor>();
    gNodeDefsVendor =
        Ref<IQZDataTreeNodeDefsVendor>(static_cast<IQZDataTreeNodeDefsVendor*>(made.get()));
  }
  return gNodeDefsVendor;
}

// ---------------------------------------------------------------------------------------
// The engine

class TQZDataToTreeEngine::TNodesBornSink
    : public TQZImplements<TQZInterfacedObject, IQZProxyDataTreeNodesBornDelegate> {
  QZ_CLASS(TNodesBornSink, TQZInterfacedObject)

 public:
  explicit TNodesBornSink(TQZDataToTreeEngine* engine) : fEngine(engine) {}
  void Invoke(IQZProxyDataTreeNodeDefBuilder* builder, TQZGenerateProxyMode /*mode*/,
              bool& changed) override {
    // The pointer is read once into a local variable, so the test and the call use the same value.
    // After Detach the call does nothing and leaves changed as it was.
    if (TQZDataToTreeEngine* engine = fEngine.load(std::memory_order_acquire))
      engine->NodesBorn(builder, changed);
  }
  void Detach() noexcept { fEngine.store(nullptr, std::memory_order_release); }

 private:
  // Not owned. The connection point may hold the sink longer than the engine lives, which is why
  // DoDispose empties this through Detach.
  std::atomic<TQZDataToTreeEngine*> fEngine;
};

TQZDataToTreeEngine::TQZDataToTreeEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor) {
  fInputPort = NewPort<TQZTuneDataSourceEngineInputPort>();
  fOutputPort = NewPort<TQZWritableDataTreeNodesMappingEngineOutputPort>();
  InputPortItems()->AddPortItem(kDataSourcePortName, kInputDataSourceCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fInputPort));
  OutputPortItems()->AddPortItem(
      kDataTreePort, "Output data tree",
      static_cast<IQZModelEngineOutputPort*>(
          static_cast<IQZDataTreeNodesMappingEngineOutputPort*>(fOutputPort)));
  // Owned by the engine: the template's definitions find the node's scope through it (the
  // package's file storage, from which a template is built from a schema).
  fTemplate = New<TQZDataTreeNodeDefTree>(this);
  // Set before the root is used, because this vendor supplies the link extension for the
  // template's nodes.
  fTemplate->SetNodeDefsVendor(GetDataToTreeNodeDefsVendor().get());
  if (TQZDataTreeNodeDef* root = fTemplate->RootDef()) {
    root->SetName("Root");
    root->SetDisplayName("Root");
  }
  // The callbacks are attached after the root has been named, so that the naming does not reach
  // TemplateChanged. They capture this, and DoDispose removes them before it frees the template.
  fTemplate->OnChange = [this](TQZObject*, TQZObject*) { TemplateChanged(); };
  fTemplate->OnNodeNotify = [this](TQZTreeNode*, TQZTreeNodeAction) { TemplateChanged(); };
}

Ref<IQZTuneDataSource> TQZDataToTreeEngine::get_TuneDataSource() {
  return fInputPort ? fInputPort->get_TuneDataSource() : nullptr;
}

Ref<IQZTuneColumnDefs> TQZDataToTreeEngine::get_ColumnDefs() {
  Ref<IQZTuneDataSource> source = get_TuneDataSource();
  return source ? source->GetTuneColumnDefs() : nullptr;
}

Ref<IQZDataTreeNodeDef> TQZDataToTreeEngine::get_TargetTreeBuilder() {
  TQZDataTreeNodeDef* root = fTemplate ? fTemplate->RootDef() : nullptr;
  return root ? Ref<IQZDataTreeNodeDef>(static_cast<IQZDataTreeNodeDef*>(root)) : nullptr;
}

// Both template callbacks end here. Links are part of the template, so a change may alter the
// output's shape as well as the set of columns in use; hence the output is invalidated and the
// usage types are set again.
void TQZDataToTreeEngine::TemplateChanged() {
  if (IsDisposed()) return;
  Changed();
  InvalidateOutput();
  ApplyUsage();
}

void TQZDataToTreeEngine::InvalidateOutput() {
  if (!fOutputPort) return;
  fOutputPort->Invalidate();
}

// A column is active if at least one link in the template names it exactly, and unspecified
// otherwise. With links to "Id" and "Price", a column "Note" stays unspecified.
TQZUsageType TQZDataToTreeEngine::ColumnUsage(const std::string& name) {
  if (!fTemplate || !fTemplate->RootDef()) return utUnspecified;
  std::vector<std::string> names;
  CollectNames(TemplateRoot(), names);
  for (const std::string& n : names)
    if (n == name) return utActive;
  return utUnspecified;
}

Ref<IQZTuneColumnDefsVendor> TQZDataToTreeEngine::ColumnDefsVendorOfKind() {
  return GetDataToTreeColumnDefsVendor();
}

namespace {
void RelinkBelow(IQZDataTreeNodeInfo* node, IQZColumnInfos* columns) {
  if (TQZDataToTreeNodeDefExtension* e = DataToTreeExtensionOf(node)) e->Relink(columns);
  Ref<IQZDataTreeNodeInfos> subs = node->get_SubNodes();
  for (int32_t i = 0, n = subs ? subs->get_Count() : 0; i < n; ++i)
    RelinkBelow(subs->NodeInfoAt(i).get(), columns);
}
}  // namespace

// Without an input or a template root nothing happens, and the links keep their names until a
// later call.
void TQZDataToTreeEngine::RelinkTemplate() {
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  IQZDataTreeNodeInfo* root = TemplateRoot();
  if (!defs || !root) return;
  RelinkBelow(root, static_cast<IQZColumnInfos*>(defs.get()));
}

void TQZDataToTreeEngine::ApplyUsage() {
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs) return;
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
    const TQZUsageType usage = ColumnUsage(def->get_Name());
    // Only a differing value is written, so a repeated call leaves columns that are already right
    // untouched.
    if (def->get_UsageType() != usage) def->set_UsageType(usage);
  }
}

HRESULT TQZDataToTreeEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // DoDispose frees fPlug, so once the engine is disposed this request goes to the base like the
  // others.
  if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID && !IsDisposed())
    return QueryUsageColumnsPlug(this, fPlug, iid, obj);
  return TQZImplements::DoQueryInterface(iid, obj);
}

// May run again and again: each subscription is dropped before a new one is made, so the engine
// listens to one input and one output tree at most.
void TQZDataToTreeEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  if (IsDisposed()) return;
  // The old subscription goes first, as the port may now hold another source or none.
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  if (Ref<IQZTuneDataSource> input = get_TuneDataSource()) {
    if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
    fInputChangeCookie = input->get_OnChange()->Advise(fInputChangeSink.get());
  }
  // The input may have brought new column objects, so links whose columns are gone are searched
  // for by name among the present ones.
  RelinkTemplate();
  if (fBornCookie) UnadviseCookie(fBornCookie, true);
  fBornCookie = nullptr;
  if (Ref<IQZWritableDataTree> tree = fOutputPort ? fOutputPort->WritableDataTree() : nullptr) {
    // The delegate is made once and serves later trees too; only the cookie belongs to one
    // subscription. fBornSink refers to the same object by its class, which DoDispose needs to
    // call Detach.
    if (!fBornDelegate) {
      Ref<TNodesBornSink> sink = Make<TNodesBornSink>(this);
      fBornSink = sink.get();
      fBornDelegate = Ref<IQZProxyDataTreeNodesBornDelegate>(
          static_cast<IQZProxyDataTreeNodesBornDelegate*>(sink.get()));
    }
    if (Ref<IQZProxyDataTreeNodesBornConnectionPoint> born = tree->get_OnProxyNodesBorn())
      fBornCookie = born->Advise(fBornDelegate.get());
  }
}

// Gives the output tree the shape of the template, starting at the root. The column links are not
// copied; Execute joins them to the output nodes instead. Without a template root, builder and
// changed stay untouched.
void TQZDataToTreeEngine::NodesBorn(IQZProxyDataTreeNodeDefBuilder* builder, bool& changed) {
  TQZDataTreeNodeDef* root = fTemplate ? fTemplate->RootDef() : nullptr;
  if (!root || !builder) return;
  IQZDataTreeNodeInfo* node = TemplateRoot();
  CopyNode(node, builder);
  CopyTemplate(node, builder);
  changed = true;
}

IQZDataTreeNodeInfo* TQZDataToTreeEngine::TemplateRoot() const noexcept {
  TQZDataTreeNodeDef* root = fTemplate ? fTemplate->RootDef() : nullptr;
  return root ? static_cast<IQZDataTreeNodeInfo*>(static_cast<IQZDataTreeNodeDef*>(root)) : nullptr;
}

// Resolves the template's links against the columns of the present input, passing null columns
// when there is no input.
TQZDataToTreeMapping TQZDataToTreeEngine::Links(bool raise) {
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  Ref<IQZColumnInfos> columns =
      defs ? Ref<IQZColumnInfos>(static_cast<IQZColumnInfos*>(defs.get())) : nullptr;
  return ResolveDataToTreeLinks(this, TemplateRoot(), LinkOf, columns.get(), raise);
}

void TQZDataToTreeEngine::Verify() {
  TQZControlVariablesModelComponentEngine::Verify();
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  Ref<IQZColumnInfos> columns =
      defs ? Ref<IQZColumnInfos>(static_cast<IQZColumnInfos*>(defs.get())) : nullptr;
  VerifyDataToTreeLinks(this, TemplateRoot(), LinkOf, columns.get());
}

std::string TQZDataToTreeEngine::LastWarning() {
  std::lock_guard guard(fLock);
  return fWarning;
}

void TQZDataToTreeEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  // Execute reads its rows from this source, even if the port holds another by then.
  fPrepared = get_TuneDataSource();
}

void TQZDataToTreeEngine::Execute() {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  {
    // Cleared before the early returns, so LastWarning does not repeat the text of an earlier run.
    std::lock_guard guard(fLock);
    fWarning.clear();
  }
  Ref<IQZWritableDataTree> tree = fOutputPort ? fOutputPort->WritableDataTree() : nullptr;
  // Without an output tree or a prepared source the run ends here and writes nothing.
  if (!tree || !fPrepared) return;
  TQZDataToTreeMapping links = Links(true);
  Ref<IQZDataTreeNodeDef> outputRoot = tree->get_RootNodeDef();
  if (!outputRoot) return;
  // The links were resolved on the template, but the rows go into the output tree, which has nodes
  // of its own. Each link must therefore have its target there before writing starts.
  AttachDataToTreeTargets(links, static_cast<IQZDataTreeNodeInfo*>(outputRoot.get()));
  Ref<IQZDataSource> source(static_cast<IQZDataSource*>(fPrepared.get()));
  const int64_t total = source->get_RowCount();
  // The total is at least 1: 250 rows give 250, while a row count of zero or below gives 1.
  if (run) run->StartProcess(total > 0 ? total : 1);
  // Each call of the callback counts one step. It returns false, which asks the writing to stop,
  // when the step is refused or the process is cancelled; without a process it always returns
  // true.
  const TQZDataToTreeOutcome outcome =
      WriteRowsToTree(source.get(), links, tree->GetWriter().get(),
                      [&run]() { return !run || (run->Step(1) && !ProcessCancelled(run.get())); });
  // A cancelled run leaves before the warning is handled, so it stores and logs none.
  if (outcome.Cancelled) {
    if (run) run->CancelProcess(kNoStatuses);
    return;
  }
  const std::string warning = outcome.Warning();
  if (!warning.empty()) {
    {
      std::lock_guard guard(fLock);
      fWarning = warning;
    }
    // Logged after the lock is released; fLock covers only the text that LastWarning reads.
    LogNodeWarning(run.get(), warning);
  }
}

void TQZDataToTreeEngine::FinishExecute() { CompleteUnlessEnded(GetExecutionContext().get()); }

void TQZDataToTreeEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  fPrepared = nullptr;
}

void TQZDataToTreeEngine::LoadTemplate(IQZConfigReaderElement* parent) {
  if (!fTemplate) return;
  LoadObject(parent, static_cast<IQZConfigPersist*>(fTemplate), kTemplateKey);
  // The loaded links are names only. If the input is not connected yet this does nothing, and
  // SyncPorts relinks later.
  RelinkTemplate();
}

void TQZDataToTreeEngine::SaveTemplate(IQZConfigWriterElement* parent) {
  if (!fTemplate) return;
  SaveObject(parent, static_cast<IQZConfigPersist*>(fTemplate), kTemplateKey);
}

// Cuts every way back into the engine before taking it apart: first the subscriptions and sinks,
// then the plug and the template's callbacks, and only then the template and the base.
void TQZDataToTreeEngine::DoDispose() {
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  // Unadvising may not release the last reference to the sink, so it is also told to forget the
  // engine.
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  if (fBornCookie) UnadviseCookie(fBornCookie, true);
  fBornCookie = nullptr;
  if (fBornSink) fBornSink->Detach();
  fBornSink = nullptr;
  fBornDelegate = nullptr;
  FreeUsageColumnsPlug(fPlug);
  if (fTemplate) {
    // Freeing the template could otherwise call TemplateChanged on an engine that is half taken
    // down.
    fTemplate->OnChange = nullptr;
    fTemplate->OnNodeNotify = nullptr;
  }
  // The template goes first: the base's disposal frees the owned components.
  fPrepared = nullptr;
  if (fTemplate) {
    fTemplate->Free();
    fTemplate = nullptr;
  }
  TQZImplements::DoDispose();
  // With the ports null, get_TuneDataSource returns null and InvalidateOutput returns at once,
  // should either still be called.
  fInputPort = nullptr;
  fOutputPort = nullptr;
}

QZ_PUBLISHED_PROPERTIES(
    TQZDataToTreeEngine,
    ChildElement<&TQZDataToTreeEngine::LoadTemplate, &TQZDataToTreeEngine::SaveTemplate>(
        kTemplateKey, &TQZDataTreeNodeDefTree::PublishedSchemeType)
        .Caption("Шаблон выходного дерева данных"))

// ---------------------------------------------------------------------------------------
// Vendors

Ref<IQZTuneColumnDefsVendor> GetDataToTreeColumnDefsVendor() {
  return AnyTypeUnspecifiedOrUsedColumnDefsVendor();
}

void TQZDataToTreeModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  // Names the input by kDataSourcePortName, the name BuildSocketDefs gives it; the two must stay
  // the same.
  engines::AddVendorCouplerDef(couplers, IQZTuneColumnDefsVendorCouplerDefVendor::IID,
                               static_cast<IQZModelComponentEngineVendor*>(this), inputs,
                               kDataSourcePortName);
  AddControlVariablesCouplerDef(inputs, couplers);
}

// Describes the sockets that the engine's constructor creates as ports. The names
// kDataSourcePortName and kDataTreePort are used in both places, so a port renamed or added in one
// must be changed in the other.
void TQZDataToTreeModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  Ref<IQZTuneDataSourceSocketDefBuilder> made = engines::TuneDataSourceSocketDefVendor()
                                                    ->GetTuneDataSourceSocketDefFactory()
                                                    ->CreateTuneDataSourceSocketDef();
  made->set_ColumnDefsVendor(GetColumnDefsVendor().get());
  Ref<IQZModelInputSocketDef> input = made.As<IQZModelInputSocketDef>();
  engines::AddInputDef(inputs, kDataSourcePortName, kInputDataSourceCaption, input.get());
  AddControlVariablesSocketDef(inputs, ModelInputSocketDefVendorsLocator().get());
  Ref<IQZModelOutputSocketDefVendor> found;
  ModelOutputSocketDefVendorsLocator()->GetObject(IQZCachedDataTreeOutputSocketDefVendor::IID,
                                                  found);
  Ref<IQZCachedDataTreeOutputSocketDefBuilder> output =
      QueryInterfaceOrRaise<IQZCachedDataTreeOutputSocketDefVendor>(found)
          ->GetCachedDataTreeOutputSocketDefFactory()
          ->CreateCachedDataTreeOutputSocketDef();
  output->set_ValidUsageTypes(GetValidUsageTypes());
  Ref<IQZModelOutputSocketDefItemBuilder> item = outputs->get_Add();
  item->set_Name(kDataTreePort);
  item->set_DisplayName("Output data tree");
  item->set_SocketDef(output.As<IQZModelSocketDef>().get());
}

void TQZDataToTreeEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZDataTreeModelComponentVendorGroup>());
}

// The published classes come before the vendors, so that an engine made through its vendor already
// has its properties registered.
void RegisterDataToTreeNode() {
  RegisterPublishedClasses<TQZDataToTreeNodeDefExtension, TQZDataToTreeEngine>();
  RegisterVendorClass<TQZDataToTreeNodeDefExtensionVendor>(ExtensionVendors(),
                                                           gDataToTreeExtensionVendorReg);
  RegisterVendorClass<TQZDataToTreeEngineVendor>(ModelComponentEngineVendors(),
                                                 gDataToTreeVendorReg);
}

// Undoes the registration in reverse: the vendors are withdrawn first, then the shared definitions
// vendor is dropped, and the published types are released last.
void FinalizeDataToTreeNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gDataToTreeVendorReg});
  WithdrawRegistrations(ExtensionVendors(), {&gDataToTreeExtensionVendorReg});
  {
    std::lock_guard guard(gNodeDefsVendorLock);
    gNodeDefsVendor = nullptr;
  }
  // The function is noexcept, so an exception leaving it would end the program; it is swallowed
  // here.
  try {
    ReleasePublishedClassTypes<TQZDataToTreeEngine, TQZDataToTreeNodeDefExtension>();
  } catch (...) {
  }
}

}  // namespace qz
