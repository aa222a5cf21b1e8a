/*
 * Turns the selected nodes of a data tree into the columns and rows of a derived table. The
 * selection sits in an extension on each node; a pre-order walk numbers the selected nodes and
 * gives their columns tokens, which the cell getters later hand back to the row layout.
 * PrepareExecute captures the input tree, ExecuteEngine builds a TQZTreeToDataRows from it and
 * stores it only when complete, and ReleaseResults drops both. fLock guards the settings, the
 * captured tree and the rows. Changes of the input or of a setting invalidate the output.
 * RegisterTreeToDataNode has to run before the extension vendor is requested.
 */
#include "nodes/transform/conversion/tree_to_data.h"

#include <utility>

#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/registry/vendors.h"
#include "core/threads/progress_process.h"
#include "data/tree/tune_data_tree.h"
#include "model/ports/port_defs.h"
#include "model/vendors/model_vendors.h"

namespace qz {

namespace {

// Names the port in the engine's constructor and the socket in BuildSocketDefs, so both sides
// change together.
constexpr std::string_view kDataTreePort = "DataTree";
// Filled by RegisterTreeToDataNode and handed back by FinalizeTreeToDataNode to withdraw the same
// entries; the extension's registration also serves GetExtensionVendor as the lookup key.
TQZRegisteredSingletonRegistration gTreeToDataVendorReg;
TQZRegisteredSingletonRegistration gTreeToDataExtensionVendorReg;

class TQZTreeToDataNodeDefExtensionVendor
    : public TQZTuneDataTreeNodeDefExtensionVendorOf<IQZTreeToDataNodeDefExtensionVendor,
                                                     IQZTreeToDataNodeDefExtension,
                                                     TQZTreeToDataNodeDefExtension> {
  QZ_CLASS(TQZTreeToDataNodeDefExtensionVendor, TQZExtensionVendor)
};

// The pre-order walk of the selection with the names of the ancestors.
void WalkColumns(IQZDataTreeNodeInfo* node, const TQZTreeToDataNaming& naming,
                 const std::string& namePrefix, const std::string& displayPrefix, int32_t& k,
                 std::vector<TQZTreeToDataColumn>& out) {
  // k counts selected nodes, not visited ones, and runs through the whole recursion by reference.
  // Example with an unselected container "Root", an array container "Item" with its global index
  // picked and a child "Price" with its value picked: "Item" takes k = 0 and token 0, "Price"
  // takes k = 1 and token 3. The default naming gives the names "Item_global_index" and "Price"
  // and the display names "Root.Item.Global index" and "Root.Item.Price".
  const TQZTreeToDataPick pick = TreeToDataPickOf(node);
  const bool isArray = node->get_IsArray();
  const bool isContainer = node->get_IsContainer();
  // A flag counts only where it fits the node: Value set on a container, or GlobalIndex set on a
  // node that is no array, makes no column and uses up no number.
  const bool selected = (pick.Value && !isContainer) || (pick.GlobalIndex && isArray);
  const std::string name = node->get_Name();
  const std::string display = node->get_DisplayName();
  if (selected) {
    if (isArray && pick.GlobalIndex)
      out.push_back({2 * k, namePrefix + name + "_global_index",
                     displayPrefix + display + naming.Separator + "Global index", dtInteger,
                     dkDiscrete});
    if (!isContainer && pick.Value)
      out.push_back({2 * k + 1, namePrefix + name, displayPrefix + display, node->get_DataType(),
                     node->get_DataKind()});
    // Advances once per selected node even when it gave two columns, since 2k and 2k + 1 share one
    // k. The row layout receives these tokens, so its numbering of the nodes has to stay the same
    // as this one.
    ++k;
  }
  Ref<IQZDataTreeNodeInfos> subs = node->get_SubNodes();
  const int32_t count = subs ? subs->get_Count() : 0;
  if (count == 0) return;
  // Without composite names the prefix is passed on as it came. The walk starts with an empty one,
  // so it stays empty at every depth.
  const std::string subNames = naming.CompositeNames ? namePrefix + name + "_" : namePrefix;
  const std::string subDisplays =
      naming.CompositeDisplayNames ? displayPrefix + display + naming.Separator : displayPrefix;
  for (int32_t i = 0; i < count; ++i)
    WalkColumns(subs->NodeInfoAt(i).get(), naming, subNames, subDisplays, k, out);
}

// Stops at the first hit. The test is the one WalkColumns uses for a selected node and has to
// change with it, so that Verify accepts a tree exactly when the walk would yield at least one
// column.
bool AnySelected(IQZDataTreeNodeInfo* node) {
  const TQZTreeToDataPick pick = TreeToDataPickOf(node);
  if ((pick.Value && !node->get_IsContainer()) || (pick.GlobalIndex && node->get_IsArray()))
    return true;
  Ref<IQZDataTreeNodeInfos> subs = node->get_SubNodes();
  for (int32_t i = 0, n = subs ? subs->get_Count() : 0; i < n; ++i)
    if (AnySelected(subs->NodeInfoAt(i).get())) return true;
  return false;
}

// Gives null both for a missing tree and for a tree without a root definition, so callers need a
// single check.
Ref<IQZDataTreeNodeInfo> RootOf(IQZTuneDataTree* tree) {
  Ref<IQZDataTreeNodeDef> root = tree ? tree->get_RootNodeDef() : nullptr;
  return root ? Ref<IQZDataTreeNodeInfo>(static_cast<IQZDataTreeNodeInfo*>(root.get())) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The selection

void TQZTreeToDataNodeDefExtension::NotifyOwner() {
  // Values set during initialization are not reported. After that, an extension without an owner,
  // or with an owner lacking the access interface, stays silent too.
  if (Initializing()) return;
  const Ref<IUnknown>& owner = OwnerReference();
  if (Ref<IQZDataTreeNodeInfoAccessReference> access =
          owner ? owner.As<IQZDataTreeNodeInfoAccessReference>() : nullptr)
    access->NotifyChanged(false);
}

void TQZTreeToDataNodeDefExtension::SetSelected(bool value) {
  // The exchange stores the value and fetches the old one in a single atomic step, so of two
  // threads setting the same new value only one reports the change.
  if (fSelected.exchange(value) != value) NotifyOwner();
}

void TQZTreeToDataNodeDefExtension::SetSelectedGlobalIndex(bool value) {
  if (fSelectedGlobalIndex.exchange(value) != value) NotifyOwner();
}

void TQZTreeToDataNodeDefExtension::AdjustUsageType(TQZUsageType& usage) {
  // Overwrites whatever usage came in. The || binds tighter than the ?:, so either flag alone
  // gives utActive.
  usage = GetSelected() || GetSelectedGlobalIndex() ? utActive : utUnspecified;
}

QZ_PUBLISHED_PROPERTIES(
    TQZTreeToDataNodeDefExtension, QZ_PROP(Selected).Default(false).Caption("Выбран"),
    QZ_PROP(SelectedGlobalIndex).Default(false).Caption("Выбран глобальный индекс узла"))

TQZTreeToDataNodeDefExtension* TreeToDataExtensionOf(IQZDataTreeNodeInfo* node) {
  if (!node) return nullptr;
  Ref<IQZTreeToDataNodeDefExtension> e = FindNodeExtension<IQZTreeToDataNodeDefExtension>(node);
  // The cast gives null when another class implements the interface. The returned pointer owns
  // nothing and the local Ref ends here, so it is usable only while something else holds the
  // extension.
  return e ? dynamic_cast<TQZTreeToDataNodeDefExtension*>(InterfaceToObject(e.get())) : nullptr;
}

// A null node or one without the extension yields a default pick. ExecuteEngine passes this
// function to the row layout, so columns and rows are decided by the same selection.
TQZTreeToDataPick TreeToDataPickOf(IQZDataTreeNodeInfo* node) {
  TQZTreeToDataNodeDefExtension* e = TreeToDataExtensionOf(node);
  if (!e) return {};
  return {e->GetSelected(), e->GetSelectedGlobalIndex()};
}

std::vector<TQZTreeToDataColumn> TreeToDataColumns(IQZDataTreeNodeInfo* root,
                                                   const TQZTreeToDataNaming& naming) {
  std::vector<TQZTreeToDataColumn> out;
  int32_t k = 0;
  // One walk sees the definitions of one input (a run may bring them in line meanwhile).
  const TQZTuneDataTreeReading reading(root);
  if (root) WalkColumns(root, naming, "", "", k, out);
  return out;
}

Ref<IQZTuneDataTreeNodeDefExtensionVendor> TQZTreeToDataNodeDefsVendor::GetExtensionVendor() {
  return RegisteredInstanceAs<IQZTuneDataTreeNodeDefExtensionVendor>(gTreeToDataExtensionVendorReg);
}

namespace {
// Guards the lazily made vendor below, which is created on first request and dropped by
// FinalizeTreeToDataNode.
std::mutex gNodeDefsVendorLock;
Ref<IQZTuneDataTreeNodeDefsVendor> gNodeDefsVendor;
}  // namespace

Ref<IQZTuneDataTreeNodeDefsVendor> GetTreeToDataNodeDefsVendor() {
  std::lock_guard guard(gNodeDefsVendorLock);
  Ref<IQZTuneDataTreeNodeDefsVendor>& vendor = gNodeDefsVendor;
  if (!vendor) {
    // A set of usage types as a mask: the type with ordinal n is bit n. The 64-bit one keeps the
    // shift from being done in int.
    constexpr uint64_t bits = (uint64_t{1} << cutUnspecified) | (uint64_t{1} << cutUsed);
    Ref<TQZTreeToDataNodeDefsVendor> made =
        Make<TQZTreeToDataNodeDefsVendor>(TQZContextUsageTypes::FromBits(bits), false);
    vendor = Ref<IQZTuneDataTreeNodeDefsVendor>(static_cast<IQZTuneDataTreeNodeDefsVendor*>(
        static_cast<IQZCommonTuneDataTreeNodeDefsVendor*>(made.get())));
  }
  // The result is copied before the guard is released, so a concurrent FinalizeTreeToDataNode
  // can't clear the shared Ref in the middle of the copy.
  return vendor;
}

// ---------------------------------------------------------------------------------------
// The engine base

TQZTreeToDataModelComponentEngine::TQZTreeToDataModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZDerivedOutputEngineOf(vendor) {
  // The ports are kept as raw pointers and freed by the inherited dispose, which is why DoDispose
  // clears these members only after calling it.
  fInputPort = NewPort<TQZTuneDataTreeEngineInputPort>();
  fOutputPort = NewPort<TQZDerivedDataSourceMappingEngineOutputPort>();
  InputPortItems()->AddPortItem(kDataTreePort, "Input data tree",
                                static_cast<IQZTuneDataTreeEngineInputPort*>(fInputPort));
  CreateControlVariablesPort(true);
  OutputPortItems()->AddPortItem(
      kDataSourcePortName, kOutputDataSetCaption,
      static_cast<IQZDerivedDataSourceMappingEngineOutputPort*>(fOutputPort));
}

Ref<IQZTuneDataTree> TQZTreeToDataModelComponentEngine::get_TuneDataTree() {
  return fInputPort ? fInputPort->get_TuneDataTree() : nullptr;
}

void TQZTreeToDataModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  // The inherited step may find or leave the engine disposed. Subscribing then would bring back
  // links that DoDispose has already cut.
  if (IsDisposed()) return;
  Ref<IQZDerivedDataSource> view = fOutputPort ? fOutputPort->get_DerivedDataSource() : nullptr;
  fOutputLink.Connect(view.get(), OutputEvents(), 0);
  // The old subscription goes before a new one is made, so repeated calls leave at most one and a
  // replaced input no longer invalidates this output.
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  Ref<IQZTuneDataTree> input = get_TuneDataTree();
  if (input) {
    // One sink serves all later inputs; only the cookie changes with each subscription.
    if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
    if (Ref<IQZNotifyDelegateConnectionPoint> change = input->get_OnChange())
      fInputChangeCookie = change->Advise(fInputChangeSink.get());
  }
}

void TQZTreeToDataModelComponentEngine::InvalidateOutput() {
  if (fOutputPort) fOutputPort->Invalidate();
}

Ref<IQZTuneDataTree> TQZTreeToDataModelComponentEngine::PreparedTree() {
  std::lock_guard guard(fLock);
  return fPrepared;
}

void TQZTreeToDataModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  // Fetched before the lock is taken, so no call into the port runs under fLock. The run then
  // works on this tree even if the port gets another one meanwhile.
  Ref<IQZTuneDataTree> input = get_TuneDataTree();
  std::lock_guard guard(fLock);
  fPrepared = std::move(input);
}

void TQZTreeToDataModelComponentEngine::FinishExecute() {
  // ExecuteEngine may already have cancelled the process, so completion has to be conditional.
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZTreeToDataModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  std::lock_guard guard(fLock);
  fPrepared = nullptr;
}

void TQZTreeToDataModelComponentEngine::DoDispose() {
  // Subscriptions are cut before anything is released, so that no notification reaches an engine
  // that is half torn down.
  fOutputLink.Disconnect();
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  // The sink points back to this engine and may outlive it if someone else still holds a
  // reference, so it is detached before the Ref is dropped.
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  ReleaseDerivedOutput();
  TQZDerivedOutputEngineOf::DoDispose();  // releases the results, frees the ports
  fInputPort = nullptr;
  fOutputPort = nullptr;
}

// ---------------------------------------------------------------------------------------
// The node's engine

template <class T>
void TQZTreeToDataEngine::Store(T& field, T value) {
  {
    std::lock_guard guard(fLock);
    // Setting an equal value, such as "." over ".", ends here without a notification or an
    // invalidated output.
    if (field == value) return;
    field = std::move(value);
  }
  // Both calls run after the guard's block has ended. A listener may read a property in response,
  // and the getters take the same non-recursive mutex, so notifying under the lock could deadlock.
  Changed();
  InvalidateOutput();
}

bool TQZTreeToDataEngine::GetRepeatParentNodeValues() {
  std::lock_guard guard(fLock);
  return fRepeatParentNodeValues;
}
bool TQZTreeToDataEngine::GetCompositeColumnNames() {
  std::lock_guard guard(fLock);
  return fNaming.CompositeNames;
}
bool TQZTreeToDataEngine::GetCompositeColumnDisplayNames() {
  std::lock_guard guard(fLock);
  return fNaming.CompositeDisplayNames;
}
std::string TQZTreeToDataEngine::GetCompositeDisplayNameSeparator() {
  std::lock_guard guard(fLock);
  return fNaming.Separator;
}
void TQZTreeToDataEngine::SetRepeatParentNodeValues(bool value) {
  Store(fRepeatParentNodeValues, value);
}
void TQZTreeToDataEngine::SetCompositeColumnNames(bool value) {
  Store(fNaming.CompositeNames, value);
}
void TQZTreeToDataEngine::SetCompositeColumnDisplayNames(bool value) {
  Store(fNaming.CompositeDisplayNames, value);
}
void TQZTreeToDataEngine::SetCompositeDisplayNameSeparator(std::string value) {
  Store(fNaming.Separator, std::move(value));
}

void TQZTreeToDataEngine::Verify() {
  TQZTreeToDataModelComponentEngine::Verify();
  // A missing input or root leaves any false and so raises the same error as a tree without a
  // selection.
  Ref<IQZDataTreeNodeInfo> root = RootOf(get_TuneDataTree().get());
  bool any = false;
  if (root) {
    const TQZTuneDataTreeReading reading(root.get());
    any = AnySelected(root.get());
  }
  if (!any) CreateSenderError(this, SNoDataNodeSelected)->Raise();
}

void TQZTreeToDataEngine::DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                                            IProxyColumnInfoListBuilder* /*list*/) {
  TQZTreeToDataNaming naming;
  {
    // The naming is copied as a whole, so all columns of one call follow the same settings and the
    // tree walk runs without the lock.
    std::lock_guard guard(fLock);
    naming = fNaming;
  }
  // Columns come from the input currently connected, not from the tree captured for a run, so they
  // can be declared before any run.
  Ref<IQZDataTreeNodeInfo> root = RootOf(get_TuneDataTree().get());
  for (const TQZTreeToDataColumn& c : TreeToDataColumns(root.get(), naming))
    builder->AddColumnTypeKind(c.Token, c.Name, c.DisplayName, c.Type, c.Kind, prtOptional);
}

void TQZTreeToDataEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader* /*columns*/) {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  {
    std::lock_guard guard(fLock);
    // The previous layout goes first, so a run that is cancelled or throws leaves no old rows
    // behind.
    fRows.reset();
  }
  if (ProcessCancelled(run.get())) {
    // A run cancelled before it starts takes no child processes and publishes nothing.
    run->CancelProcess(kNoStatuses);
    return;
  }
  // One child process a pass: the row count, then the row indexes.
  Ref<IQZProgressTrackerProcess> count, fill;
  if (run) {
    run->CreateChildProcess(count, "Compute row count", 0, nullptr);
    run->CreateChildProcess(fill, "Preparation of row indexes", 0, nullptr);
  }
  Ref<IQZTuneDataTree> tree = PreparedTree();
  auto rows = std::make_shared<TQZTreeToDataRows>();
  // Counts the calls of the continuation callback. 0x3FF is 1023, so the first 1023 calls return
  // at once and the process is asked at call 1024, 2048 and so on. Wrapping at 2^32, itself a
  // multiple of 1024, keeps the rhythm.
  uint32_t tick = 0;
  // The layout is built in a local object without holding fLock, so cell reads are not blocked and
  // never see it half done.
  const bool built = rows->Build(
      tree.get(), TreeToDataPickOf, GetRepeatParentNodeValues(),
      [&]() {
        // The process is asked now and then, not at every row.
        if ((++tick & 0x3FF) != 0) return true;
        return !ProcessCancelled(run.get());
      },
      [&](TQZTreeToDataPass pass, bool done) {
        // Build reports each pass twice, at its start and at its end. Without a run neither child
        // exists and the report is ignored.
        IQZProgressTrackerProcess* step = (pass == TQZTreeToDataPass::Count ? count : fill).get();
        if (!step) return;
        if (done)
          step->Complete(kNoStatuses);
        else
          step->StartInfiniteProcess(0);
      });
  // Asked once more because a cancellation during the last calls, fewer than 1024, would have
  // slipped past the callback.
  if (!built || ProcessCancelled(run.get())) {
    if (run) run->CancelProcess(kNoStatuses);
    return;
  }
  std::lock_guard guard(fLock);
  fRows = std::move(rows);
}

// Hands out a shared owner, so a reader keeps its layout alive while ReleaseResults or a new run
// resets fRows.
std::shared_ptr<TQZTreeToDataRows> TQZTreeToDataEngine::Rows() {
  std::lock_guard guard(fLock);
  return fRows;
}

void TQZTreeToDataEngine::AdjustRowCount(int64_t& rowCount) {
  std::shared_ptr<TQZTreeToDataRows> rows = Rows();
  rowCount = rows ? rows->RowCount() : 0;
}

void TQZTreeToDataEngine::ReleaseResults() {
  TQZTreeToDataModelComponentEngine::ReleaseResults();
  std::lock_guard guard(fLock);
  fRows.reset();
}

// The argument order changes on the way: the engine gets (row, token), the layout takes (token,
// row). Both are integers, so a mix-up would still compile. Without rows the result is false and
// out stays untouched.
#define QZ_TREE_TO_DATA_READ(Method, Type)                                  \
  bool TQZTreeToDataEngine::Method(int64_t row, int32_t token, Type& out) { \
    std::shared_ptr<TQZTreeToDataRows> rows = Rows();                       \
    if (!rows) return false;                                                \
    return rows->Method(token, row, out);                                   \
  }
QZ_TREE_TO_DATA_READ(GetValueAsBoolean, bool)
QZ_TREE_TO_DATA_READ(GetValueAsDateTime, double)
QZ_TREE_TO_DATA_READ(GetValueAsFloat, double)
QZ_TREE_TO_DATA_READ(GetValueAsInteger, int64_t)
#undef QZ_TREE_TO_DATA_READ

bool TQZTreeToDataEngine::GetValueAsString(int64_t row, int32_t token, std::string& out) {
  // Cleared first, so without rows the caller gets an empty string and not its old content.
  out.clear();
  std::shared_ptr<TQZTreeToDataRows> rows = Rows();
  return rows && rows->GetValueAsString(token, row, out);
}

Variant TQZTreeToDataEngine::GetValueAsVariant(int64_t row, int32_t token) {
  std::shared_ptr<TQZTreeToDataRows> rows = Rows();
  return rows ? rows->GetValueAsVariant(token, row) : Variant::Null();
}

bool TQZTreeToDataEngine::IsValueNull(int64_t row, int32_t token) {
  std::shared_ptr<TQZTreeToDataRows> rows = Rows();
  // No layout counts as null, in line with GetValueAsVariant, which returns a null variant then.
  return !rows || rows->IsNull(token, row);
}

// The declared defaults repeat the initializers of fRepeatParentNodeValues and TQZTreeToDataNaming
// (true, false, true and "."); keep the two in step.
QZ_PUBLISHED_PROPERTIES(
    TQZTreeToDataEngine,
    QZ_PROP(RepeatParentNodeValues)
        .Default(true)
        .Caption("Дублировать значения родительских узлов"),
    // Stored under the short keys; the remote properties keep the longer names.
    Prop<&TQZTreeToDataEngine::GetCompositeColumnNames,
         &TQZTreeToDataEngine::SetCompositeColumnNames>("CompositeNames")
        .Default(false)
        .Caption("Составные имена полей"),
    Prop<&TQZTreeToDataEngine::GetCompositeColumnDisplayNames,
         &TQZTreeToDataEngine::SetCompositeColumnDisplayNames>("CompositeDisplayNames")
        .Default(true)
        .Caption("Составные метки полей"),
    QZ_PROP(CompositeDisplayNameSeparator).Default(".").Caption("Разделитель составных меток"),
    // Packages this program saved earlier used the remote names as keys: read, never written.
    // They come after the short keys, so an absent short key does not undo them.
    Prop<&TQZTreeToDataEngine::GetCompositeColumnNames,
         &TQZTreeToDataEngine::SetCompositeColumnNames>("CompositeColumnNames")
        .Stored(false),
    Prop<&TQZTreeToDataEngine::GetCompositeColumnDisplayNames,
         &TQZTreeToDataEngine::SetCompositeColumnDisplayNames>("CompositeColumnDisplayNames")
        .Stored(false))

// ---------------------------------------------------------------------------------------
// Vendors

void TQZTreeToDataModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  // No node-definitions coupler: the input port's definition carries the node's vendor.
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  AddControlVariablesCouplerDef(inputs, couplers);
}

void TQZTreeToDataModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  Ref<IQZModelInputSocketDefVendorsLocator> locator = ModelInputSocketDefVendorsLocator();
  Ref<IQZModelInputSocketDefVendor> found;
  locator->GetObject(IQZTuneDataTreeSocketDefVendor::IID, found);
  Ref<IQZTuneDataTreeSocketDefBuilder> input =
      QueryInterfaceOrRaise<IQZTuneDataTreeSocketDefVendor>(found)
          ->GetTuneDataTreeSocketDefFactory()
          ->CreateTuneDataTreeSocketDef();
  // The base vendor returns null here and the socket then keeps its own rules;
  // TQZTreeToDataEngineVendor overrides the method to supply the selection rules.
  if (Ref<IQZTuneDataTreeNodeDefsVendor> vendor = GetNodeDefsVendor())
    input->set_NodeDefsVendor(vendor.get());
  Ref<IQZModelInputSocketDefItemBuilder> item = inputs->AddInputSocketDefItem();
  item->set_Name(kDataTreePort);
  item->set_DisplayName("Input data tree");
  item->set_SocketDef(input.As<IQZModelSocketDef>().get());
  AddControlVariablesSocketDef(inputs, locator.get());
  Ref<IQZModelOutputSocketDef> output;
  engines::AddDerivedDataSourceOutputDef(
      outputs,
      [this](IQZDerivedDataSourceOutputSocketDefBuilder* made) {
        engines::SetupDerivedDataSourceOutputDef(made, *this);
      },
      output);
}

void TQZTreeToDataEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  // Appends to the caller's list and leaves earlier entries in place.
  types.push_back(TypeInfoOf<IQZDataTreeModelComponentVendorGroup>());
}

void RegisterTreeToDataNode() {
  RegisterPublishedClasses<TQZTreeToDataNodeDefExtension, TQZTreeToDataEngine>();
  RegisterVendorClass<TQZTreeToDataNodeDefExtensionVendor>(ExtensionVendors(),
                                                           gTreeToDataExtensionVendorReg);
  RegisterVendorClass<TQZTreeToDataEngineVendor>(ModelComponentEngineVendors(),
                                                 gTreeToDataVendorReg);
}

void FinalizeTreeToDataNode() noexcept {
  // Undoes the registration in reverse: the engine vendor goes before the extension vendor its
  // trees depend on, and the published types go last.
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gTreeToDataVendorReg});
  WithdrawRegistrations(ExtensionVendors(), {&gTreeToDataExtensionVendorReg});
  {
    std::lock_guard guard(gNodeDefsVendorLock);
    gNodeDefsVendor = nullptr;
  }
  // The function is noexcept, so an exception escaping from here would terminate the program; it
  // is swallowed instead.
  try {
    ReleasePublishedClassTypes<TQZTreeToDataEngine, TQZTreeToDataNodeDefExtension>();
  } catch (...) {
  }
}

}  // namespace qz
