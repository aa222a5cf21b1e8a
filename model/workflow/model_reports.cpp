/*
 * Keeps a tree of reports, each tied to one visualiser node of a workflow, and tells listeners
 * when a report is deleted, changed or gets a new status. The root object owns a flat list of
 * reports and a list of groups, and a group owns the same pair again, so groups nest. A node calls
 * back through a weak reference that finds its report, and the report passes the event through its
 * collection to the connection points of the root. Configuration stores the node's global id, not
 * the node, so after loading the id has to be looked up again in the package's model units.
 */
#include "model/workflow/model_reports.h"

#include <utility>

#include "config/load_config_context.h"
#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/base/reference.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/registry/scopes.h"
#include "model/workflow/package_intf.h"

namespace qz {

namespace {

// These names are used for loading, for saving and in the published scheme, at the root and in
// groups alike. With a changed name, configurations already stored would load as empty, since
// LoadOrClear clears the list when its element isn't found.
constexpr std::string_view kReportViewsElement = "ModelReportViewItems";
constexpr std::string_view kGroupsElement = "ModelReportGroups";

// The weak reference a visualiser node keeps to a report view: each call does nothing once the
// report view is gone.
class TQZModelViewDependentAccessReference
    : public TImplements<TQZCustomReference, IQZModelViewDependentAccessReference> {
  QZ_CLASS(TQZModelViewDependentAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelViewDependentAccessReference*>(this));
  }
  Ref<IUnknown> GetDependentTarget() override { return TryGetTarget(); }
  void ViewDeleted() override {
    WithReport([](TQZModelReportView* report) { report->ViewDeleted(); });
  }
  void ViewChanged() override {
    WithReport([](TQZModelReportView* report) { report->ViewChanged(); });
  }
  void ViewStatusChanged(TQZModelNodeStatus Status) override {
    WithReport([Status](TQZModelReportView* report) { report->ViewStatusChanged(Status); });
  }

 private:
  // The target reference is held for the whole call, because f may remove the report from its
  // collection, as ViewDeleted does. A report that is already disposed is skipped like one that is
  // gone.
  template <class F>
  void WithReport(F&& f) {
    Ref<IUnknown> target;
    TQZObject* object = nullptr;
    if (!TryGetTargetObject(target, object)) return;
    if (auto* report = dynamic_cast<TQZModelReportView*>(object); report && !report->IsDisposed())
      f(report);
  }
};

// Gives null both for a null pointer and for an implementation of the interface that isn't a
// TQZModelViewNode, so callers have one case to handle.
TQZModelViewNode* ViewNodeOf(IQZModelViewNode* node) {
  return node ? dynamic_cast<TQZModelViewNode*>(node) : nullptr;
}

Ref<IQZModelViewNode> ViewNodeIntf(TQZModelViewNode* node) {
  return node ? Ref<IQZModelViewNode>(static_cast<IQZModelViewNode*>(node)) : nullptr;
}

// Whether some input of the visualiser node is fed by the input node of a nested workflow.
bool FedByNestedInputNode(TQZModelViewNode* viewNode) {
  TQZWorkFlowInputPorts* inputs = viewNode->InputPortsObject();
  // A null port collection ends the loop at once and counts as not fed. Ports without a link, or
  // whose link has no source node, are passed over.
  for (int32_t i = 0; inputs && i < inputs->GetCount(); ++i) {
    Ref<IQZWorkFlowLink> link = inputs->InputPortObjectAt(i)->get_InputLink();
    auto* viewLink = link ? dynamic_cast<TQZModelViewLink*>(link.get()) : nullptr;
    TQZModelNode* source = viewLink ? viewLink->ModelNode() : nullptr;
    if (!source) continue;
    // The guid is compared in two places: first the one the source node itself reports, then, if
    // that differs, the one its vendor object gives. Either match is enough.
    if (source->GetVendorGuid() == kModelInputComponentVendorGuid) return true;
    Ref<IQZModelComponentVendorInfo> info =
        source->Vendor() ? source->Vendor().As<IQZModelComponentVendorInfo>() : nullptr;
    if (info && info->get_Guid() == kModelInputComponentVendorGuid) return true;
  }
  return false;
}

template <class Collection>
void SaveUnlessEmpty(IQZConfigWriterElement* parent, Collection* items, std::string_view name) {
  // An empty list leaves no element behind. LoadOrClear reads a missing element as an empty list,
  // so the two must be changed together.
  if (items && items->GetCount() > 0)
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(items), name);
}

template <class Collection>
void LoadOrClear(IQZConfigReaderElement* parent, Collection* items, std::string_view name) {
  if (!items) return;
  // Clearing matters when loading into an object that already has items: without it, the old items
  // would survive a configuration in which the list was empty.
  if (!TryLoadObject(parent, static_cast<IQZConfigPersist*>(items), name)) items->Clear();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZModelReportView

TQZModelReportViewItems* TQZModelReportView::Items() const {
  // Null while the report is in no collection, or in one of another type. Callers test for this
  // before they use the result.
  return dynamic_cast<TQZModelReportViewItems*>(Collection());
}

TQZModelReports* TQZModelReportView::Reports() const {
  TQZModelReportViewItems* items = Items();
  return items ? items->Reports() : nullptr;
}

// A node that has been disposed but is still referenced counts as no node. That lets
// RestoreViewNode look it up again and makes GetDisplayName fall back to the report's own name.
TQZModelViewNode* TQZModelReportView::ViewNode() const noexcept {
  auto* node = fViewNode ? dynamic_cast<TQZModelViewNode*>(fViewNode.get()) : nullptr;
  return node && !node->IsDisposed() ? node : nullptr;
}

std::string TQZModelReportView::GetDisplayName() const {
  if (TQZModelViewNode* node = ViewNode()) return node->GetDisplayName();
  return TQZGuidedCollectionItem::GetDisplayName();
}

void TQZModelReportView::SetViewNode(TQZModelViewNode* node) {
  // Casting by way of TQZModelNode picks that base's IQZModelNode, the interface type the field
  // holds.
  fViewNode = node ? Ref<IQZModelNode>(static_cast<IQZModelNode*>(static_cast<TQZModelNode*>(node)))
                   : nullptr;
  // The id follows the node, so passing null also resets the id to zero and the report can no
  // longer be restored from it.
  fViewGlobalNodeId = node ? node->GetGlobalNodeID() : TGUID{};
}

// Besides storing the node, this registers the report's weak reference with it. That registration
// is what brings the node's deleted, changed and status calls back to the report.
void TQZModelReportView::AttachViewNode(TQZModelViewNode* node) {
  SetViewNode(node);
  if (node) node->AddDependent(DependentReference().get());
}

Ref<IQZModelViewDependentAccessReference> TQZModelReportView::DependentReference() {
  // An existing reference object for this report is reused if there is one, so loading and
  // attaching work with the same reference.
  Ref<IQZReference> ref = FindOrCreateReference<TQZModelViewDependentAccessReference>(this);
  return ref.As<IQZModelViewDependentAccessReference>();
}

// Finds the node again from the stored global id. Returns true only when this call attached a
// node; false means either that a live node was already there or that none was found.
bool TQZModelReportView::RestoreViewNode(bool deleteUnresolved) {
  if (ViewNode()) return false;
  TQZModelReports* reports = Reports();
  // The package of the reports' scope; without one the scope's not-found error.
  Ref<IQZModelPackage> package;
  if (!reports)
    CreateSenderErrorFmt(this, SContextObjectNotFound, {GuidToString(IQZModelPackage::IID)})
        ->Raise();
  ScopeGetObject(reports->GetScope(), package);
  // The module of each entry of its module list, in order.
  Ref<IQZModelUnitItems> units = package->get_ModelUnits();
  Ref<IQZList> list = units ? units.As<IQZList>() : nullptr;
  TQZModelViewNode* found = nullptr;
  // The first unit that knows the id wins and ends the loop. Empty entries, entries that aren't
  // model units and nodes that aren't visualisers simply leave found at null.
  for (int32_t i = 0; list && i < list->get_Count() && !found; ++i) {
    Ref<IQZModelUnitItem> item = units->UnitAt(i);
    Ref<IQZPackageModelUnit> entry = item ? item->get_ModelUnit() : nullptr;
    Ref<IQZModelUnit> unit = entry ? entry.As<IQZModelUnit>() : nullptr;
    Ref<IQZModelNode> node = unit ? unit->FindNode(fViewGlobalNodeId, true) : nullptr;
    Ref<IQZModelViewNode> view = node ? node.As<IQZModelViewNode>() : nullptr;
    found = ViewNodeOf(view.get());
  }
  if (found) {
    // AttachViewNode overwrites the id with the one the node reports. Putting the saved value back
    // keeps the id that the lookup succeeded with, and that is the one written on the next save.
    const TGUID id = fViewGlobalNodeId;
    AttachViewNode(found);
    fViewGlobalNodeId = id;
    return true;
  }
  if (deleteUnresolved) {
    // The report removes itself from its own collection here, so nothing below may touch its
    // members any more; only the constant result is returned.
    if (TQZModelReportViewItems* items = Items()) items->DeleteItemObject(this);
  }
  return false;
}

void TQZModelReportView::ViewDeleted() {
  // The node is still there while its deletion is told: the event shows its name.
  if (TQZModelReportViewItems* items = Items()) items->DeleteItemObject(this);
}

void TQZModelReportView::ViewChanged() { Changed(false); }

void TQZModelReportView::ViewStatusChanged(TQZModelNodeStatus status) {
  // Repeated reports of the same status stop here, so listeners hear about changes only. Two calls
  // in a row with one status give at most one notification.
  if (status == fStatus) return;
  fStatus = status;
  TQZModelReports* reports = Reports();
  if (reports && reports->OnReportStatusChange())
    reports->OnReportStatusChange()->Notify(static_cast<IQZModelReportView*>(this));
}

void TQZModelReportView::LoadConfig(IQZConfigReaderElement* reader) {
  TQZGuidedCollectionItem::LoadConfig(reader);
  // The handler captures the weak reference and not this, because the report may be deleted
  // between the loading of its element and the moment the handler runs.
  Ref<IQZModelViewDependentAccessReference> self = DependentReference();
  AddConfigLoadedExHandler(
      [self](bool /*final*/) {
        Ref<IUnknown> target;
        TQZObject* object = nullptr;
        auto* custom = dynamic_cast<TQZCustomReference*>(self.get());
        if (!custom || !custom->TryGetTargetObject(target, object)) return true;
        auto* report = dynamic_cast<TQZModelReportView*>(object);
        // Unresolved reports are kept at this stage: false is passed, so a report whose node isn't
        // found stays in its list with its id.
        return !report || report->RestoreViewNode(false);
      },
      epPriority6);
}

// Goes through ViewNode(), so a disposed node is returned as null.
Ref<IQZModelViewNode> TQZModelReportView::get_ViewNode() { return ViewNodeIntf(ViewNode()); }

Ref<IQZModelReportGroup> TQZModelReportView::get_Group() {
  return fGroup ? Ref<IQZModelReportGroup>(static_cast<IQZModelReportGroup*>(fGroup)) : nullptr;
}

Ref<IQZModelReports> TQZModelReportView::get_Reports() {
  TQZModelReports* reports = Reports();
  return reports ? Ref<IQZModelReports>(static_cast<IQZModelReports*>(reports)) : nullptr;
}

void TQZModelReportView::set_ViewNode(IQZModelViewNode* ViewNode) {
  SetViewNode(ViewNodeOf(ViewNode));
}

// The name is written to the report as well as to the node. While the node lives its name is the
// one displayed; afterwards the report's own copy takes over.
void TQZModelReportView::SetReportDisplayName(std::string_view Value) {
  SetDisplayName(Value);
  if (TQZModelViewNode* node = ViewNode()) node->SetDisplayName(Value);
}

void TQZModelReportView::DoDispose() {
  // Drops the counted reference to the node. The group is a plain pointer that the report doesn't
  // own, so it is only cleared.
  fViewNode = nullptr;
  fGroup = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZModelReportViewItems

TQZModelReportView* TQZModelReportViewItems::AddReportFor(TQZModelViewNode* viewNode) {
  // Both checks come before Add, so a refused node leaves no half-made report in the list and no
  // event is sent for it.
  if (!viewNode) CreateSenderParamNotInitializedError(this, "ViewNode", "AddReport")->Raise();
  if (FedByNestedInputNode(viewNode))
    CreateSenderError(this, SSupernodeInputViewNotSupported)->Raise();
  auto* report = static_cast<TQZModelReportView*>(Add());
  // Attaching follows Add, so the report is already in its collection, and can reach the root,
  // when the node gets its reference.
  report->AttachViewNode(viewNode);
  return report;
}

// Returns the first match by index, or null. A null node ends the loop at once; otherwise it would
// match reports that have no live node.
TQZModelReportView* TQZModelReportViewItems::FindReportOf(const TQZModelViewNode* viewNode) const {
  for (int32_t i = 0; viewNode && i < GetCount(); ++i)
    if (ReportViewItem(i)->ViewNode() == viewNode) return ReportViewItem(i);
  return nullptr;
}

Ref<IQZModelReportView> TQZModelReportViewItems::ReportViewAt(int32_t Index) {
  return QueryItemInterface<IQZModelReportView>(GetItem(Index));
}

Ref<IQZModelReportView> TQZModelReportViewItems::AddReport(IQZModelViewNode* ViewNode) {
  // A null or foreign node becomes null in ViewNodeOf, and AddReportFor then raises the
  // not-initialized error.
  return QueryItemInterface<IQZModelReportView>(AddReportFor(ViewNodeOf(ViewNode)));
}

void TQZModelReportViewItems::DeleteReportView(IQZModelReportView* ReportView) {
  auto* item = ReportView ? dynamic_cast<TQZModelReportView*>(ReportView) : nullptr;
  // One error covers null, a foreign implementation and a report that belongs to another list,
  // such as one in a group when this is the root's list.
  if (!item || item->Collection() != this) CreateSenderError(this, SItemNotInList)->Raise();
  DeleteItemObject(item);
}

Ref<IQZModelReportView> TQZModelReportViewItems::FindReportByView(IQZModelViewNode* ViewNode) {
  TQZModelReportView* report = FindReportOf(ViewNodeOf(ViewNode));
  return report ? QueryItemInterface<IQZModelReportView>(report) : nullptr;
}

void TQZModelReportViewItems::ItemNotify(TQZBaseCollectionItem* item,
                                         TCollectionNotification action) {
  TQZImplements::ItemNotify(item, action);
  auto* report = dynamic_cast<TQZModelReportView*>(item);
  if (!report) return;
  // The owner decides the group: in a group's list it is that group, while in the root's list the
  // cast fails and the report's group is null.
  if (action == cnAdded) report->SetGroup(dynamic_cast<TQZModelReportGroup*>(Owner()));
  // Listeners are told at the deleting stage, while the report can still be queried. A list that
  // isn't connected to a root has no fReports and stays silent.
  if (action == cnDeleting && fReports && fReports->OnDeleteReportView())
    fReports->OnDeleteReportView()->Notify(static_cast<IQZModelReportView*>(report));
}

void TQZModelReportViewItems::DoUpdate(TQZCustomCollectionItem* item) {
  TQZImplements::DoUpdate(item);
  // A null item also gives a null report, so an update that names no single item sends no event.
  auto* report = dynamic_cast<TQZModelReportView*>(item);
  if (report && fReports && fReports->OnChangeReportView())
    fReports->OnChangeReportView()->Notify(static_cast<IQZModelReportView*>(report));
}

// ---------------------------------------------------------------------------------------
// Groups

TQZModelReportGroup::TQZModelReportGroup() {
  // Both lists exist from construction on, but they know no root until SetCollection hands one
  // down.
  fReportViews = New<TQZModelReportViewItems>(this);
  fGroups = New<TQZModelReportGroups>(this);
  SetDisplayName("Report group");
}

// Reports and subgroups share one set of names. The comparison is exact, covers direct children
// only, and uses a report's displayed name, which is its node's name while the node lives.
bool TQZModelReportGroup::ExistsName(std::string_view name) const {
  for (int32_t i = fGroups->GetCount() - 1; i >= 0; --i)
    if (fGroups->GroupItem(i)->GetDisplayName() == name) return true;
  for (int32_t i = fReportViews->GetCount() - 1; i >= 0; --i)
    if (fReportViews->ReportViewItem(i)->GetDisplayName() == name) return true;
  return false;
}

void TQZModelReportGroup::SetCollection(TQZBaseCollection* value) {
  TQZImplements::SetCollection(value);
  auto* groups = dynamic_cast<TQZModelReportGroups*>(value);
  // Leaving a collection passes null here, and that null is handed down as well, which cuts the
  // whole branch off from the root's events.
  TQZModelReports* reports = groups ? groups->Reports() : nullptr;
  std::vector<TQZModelReportGroup*> pending{this};
  // The reports reach every collection below the group.
  while (!pending.empty()) {
    TQZModelReportGroup* group = pending.back();
    pending.pop_back();
    group->fReportViews->SetReports(reports);
    for (int32_t i = 0; i < group->fGroups->GetCount(); ++i)
      pending.push_back(group->fGroups->GroupItem(i));
  }
}

void TQZModelReportGroup::LoadReportViews(IQZConfigReaderElement* parent) {
  LoadOrClear(parent, fReportViews, kReportViewsElement);
}
void TQZModelReportGroup::SaveReportViews(IQZConfigWriterElement* parent) {
  SaveUnlessEmpty(parent, fReportViews, kReportViewsElement);
}
void TQZModelReportGroup::LoadGroups(IQZConfigReaderElement* parent) {
  LoadOrClear(parent, fGroups, kGroupsElement);
}
void TQZModelReportGroup::SaveGroups(IQZConfigWriterElement* parent) {
  SaveUnlessEmpty(parent, fGroups, kGroupsElement);
}

Ref<IQZModelReportViewItems> TQZModelReportGroup::get_ReportViewItems() {
  return fReportViews ? Ref<IQZModelReportViewItems>(fReportViews) : nullptr;
}

Ref<IQZModelReportGroups> TQZModelReportGroup::get_ReportGroups() {
  return fGroups ? Ref<IQZModelReportGroups>(fGroups) : nullptr;
}

void TQZModelReportGroup::DoDispose() {
  // The field is emptied before Free, so code that runs during the release sees null and not a
  // dying list, and a second dispose finds nothing to free.
  if (auto* views = std::exchange(fReportViews, nullptr)) views->Free();
  if (auto* groups = std::exchange(fGroups, nullptr)) groups->Free();
  TQZImplements::DoDispose();
}

// The owner is either the root itself or a group. A group keeps no root of its own, so the answer
// is read from its report list, where SetCollection put it.
TQZModelReports* TQZModelReportGroups::Reports() const {
  if (auto* reports = dynamic_cast<TQZModelReports*>(Owner())) return reports;
  auto* group = dynamic_cast<TQZModelReportGroup*>(Owner());
  return group && group->ReportViews() ? group->ReportViews()->Reports() : nullptr;
}

Ref<IQZModelReportGroup> TQZModelReportGroups::ReportGroupAt(int32_t Index) {
  return QueryItemInterface<IQZModelReportGroup>(GetItem(Index));
}

Ref<IQZModelReportGroup> TQZModelReportGroups::AddGroup() {
  return QueryItemInterface<IQZModelReportGroup>(AddReportGroup());
}

void TQZModelReportGroups::DeleteGroup(IQZModelReportGroup* Group) {
  auto* item = Group ? dynamic_cast<TQZModelReportGroup*>(Group) : nullptr;
  // Only a direct member of this list is accepted. A nested group must be deleted through the list
  // that holds it, or this error is raised.
  if (!item || item->Collection() != this) CreateSenderError(this, SItemNotInList)->Raise();
  DeleteItemObject(item);
}

// ---------------------------------------------------------------------------------------
// TQZModelReports

TQZModelReports::TQZModelReports(TQZIntfComponent* owner) : TQZImplements(owner) {}

void TQZModelReports::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  auto* self = static_cast<IQZModelReports*>(this);
  // The connection points are made before the lists, so they are in place before any item can be
  // added or deleted.
  fOnDelete = New<TQZModelReportViewNotifyDelegateConnectionPoint>(self);
  fOnChange = New<TQZModelReportViewNotifyDelegateConnectionPoint>(self);
  fOnStatus = New<TQZModelReportViewNotifyDelegateConnectionPoint>(self);
  fReportViews = New<TQZModelReportViewItems>(this);
  // The root's list is connected by hand because no SetCollection call does it. The group list
  // needs no such step, as it finds the root through its owner.
  fReportViews->SetReports(this);
  fGroups = New<TQZModelReportGroups>(this);
}

void TQZModelReports::RestoreAllViewNodes(bool deleteUnresolved) {
  // Going backwards keeps the remaining indexes valid when a restore deletes its report: with
  // three items, removing index 2 leaves 1 and 0 in place. The extra bounds test covers a list
  // that shrinks further, for instance through a delete listener.
  for (int32_t i = fReportViews->GetCount() - 1; i >= 0; --i)
    if (i < fReportViews->GetCount())
      fReportViews->ReportViewItem(i)->RestoreViewNode(deleteUnresolved);
  for (int32_t g = 0; g < fGroups->GetCount(); ++g) {
    TQZModelReportViewItems* items = fGroups->GroupItem(g)->ReportViews();
    for (int32_t i = items->GetCount() - 1; i >= 0; --i)
      if (i < items->GetCount()) items->ReportViewItem(i)->RestoreViewNode(deleteUnresolved);
  }
}

// Applies the same rule as in a group: top-level groups and top-level reports must be checked
// together, because either can hold the name.
bool TQZModelReports::ExistsName(std::string_view name) const {
  for (int32_t i = fGroups->GetCount() - 1; i >= 0; --i)
    if (fGroups->GroupItem(i)->GetDisplayName() == name) return true;
  for (int32_t i = fReportViews->GetCount() - 1; i >= 0; --i)
    if (fReportViews->ReportViewItem(i)->GetDisplayName() == name) return true;
  return false;
}

std::vector<TQZModelReportView*> TQZModelReports::FindReportsOf(
    const TQZModelViewNode* viewNode) const {
  std::vector<TQZModelReportView*> found;
  // Each list adds at most one report, since FindReportOf stops at its first match. Reports from
  // the root's list come before those from groups.
  if (TQZModelReportView* report = fReportViews->FindReportOf(viewNode)) found.push_back(report);
  for (int32_t g = 0; g < fGroups->GetCount(); ++g)
    if (TQZModelReportView* report = fGroups->GroupItem(g)->ReportViews()->FindReportOf(viewNode))
      found.push_back(report);
  return found;
}

void TQZModelReports::LoadReportViews(IQZConfigReaderElement* parent) {
  LoadOrClear(parent, fReportViews, kReportViewsElement);
}
void TQZModelReports::SaveReportViews(IQZConfigWriterElement* parent) {
  SaveUnlessEmpty(parent, fReportViews, kReportViewsElement);
}
void TQZModelReports::LoadGroups(IQZConfigReaderElement* parent) {
  LoadOrClear(parent, fGroups, kGroupsElement);
}
void TQZModelReports::SaveGroups(IQZConfigWriterElement* parent) {
  SaveUnlessEmpty(parent, fGroups, kGroupsElement);
}

Ref<IQZModelReportViewItems> TQZModelReports::get_ReportViewItems() {
  return fReportViews ? Ref<IQZModelReportViewItems>(fReportViews) : nullptr;
}

Ref<IQZModelReportGroups> TQZModelReports::get_ReportGroups() {
  return fGroups ? Ref<IQZModelReportGroups>(fGroups) : nullptr;
}

Ref<IQZModelReportViewNotifyDelegateConnectionPoint> TQZModelReports::get_OnDeleteReportView() {
  return fOnDelete ? Ref<IQZModelReportViewNotifyDelegateConnectionPoint>(fOnDelete) : nullptr;
}

Ref<IQZModelReportViewNotifyDelegateConnectionPoint> TQZModelReports::get_OnChangeReportView() {
  return fOnChange ? Ref<IQZModelReportViewNotifyDelegateConnectionPoint>(fOnChange) : nullptr;
}

Ref<IQZModelReportViewNotifyDelegateConnectionPoint> TQZModelReports::get_OnReportStatusChange() {
  return fOnStatus ? Ref<IQZModelReportViewNotifyDelegateConnectionPoint>(fOnStatus) : nullptr;
}

std::vector<Ref<IQZModelReportView>> TQZModelReports::FindReportsByView(
    IQZModelViewNode* ViewNode) {
  std::vector<Ref<IQZModelReportView>> result;
  // A null or foreign node gives an empty vector, not an error, because FindReportOf matches
  // nothing for null.
  for (TQZModelReportView* report : FindReportsOf(ViewNodeOf(ViewNode)))
    result.push_back(QueryItemInterface<IQZModelReportView>(report));
  return result;
}

void TQZModelReports::DoDispose() {
  // The lists go first and the connection points last, because items being deleted may still send
  // their delete event through the root.
  if (auto* groups = std::exchange(fGroups, nullptr)) groups->Free();
  if (auto* views = std::exchange(fReportViews, nullptr)) views->Free();
  for (auto* point : {&fOnDelete, &fOnChange, &fOnStatus})
    if (auto* p = std::exchange(*point, nullptr)) p->Free();
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Stored form

namespace {
// The scheme functions are handed over by address and not called in the property lists. Groups
// contain groups, so the scheme types refer to each other in a circle.
Ref<IQZConfigSchemeType> ReportViewItemsType() {
  return TQZModelReportViewItems::PublishedSchemeType();
}
Ref<IQZConfigSchemeType> ReportGroupsType() { return TQZModelReportGroups::PublishedSchemeType(); }
void DefineReportViewItems(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelReportView::StaticClass());
}
void DefineReportGroups(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelReportGroup::StaticClass());
}
}  // namespace

// The global id is the only link to the node that is published here; RestoreViewNode depends on it
// after a load.
QZ_PUBLISHED_PROPERTIES(
    TQZModelReportView, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
    QZ_PROP(ViewGlobalNodeId).Caption("Глобально уникальный идентификатор узла визуализатора"))

const TQZPublishedClass& TQZModelReportViewItems::PublishedClass() {
  // Built on the first call and shared from then on. The empty braces mean that the list has no
  // properties of its own, only the item type added by the define function.
  static const TQZPublishedClass cls(&TQZModelReportViewItems::StaticClass, {},
                                     &DefineReportViewItems);
  return cls;
}

QZ_PUBLISHED_PROPERTIES(
    TQZModelReportGroup, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
    ChildElement<&TQZModelReportGroup::LoadReportViews, &TQZModelReportGroup::SaveReportViews>(
        kReportViewsElement, &ReportViewItemsType, false, true)
        .Caption("Отчеты"),
    ChildElement<&TQZModelReportGroup::LoadGroups, &TQZModelReportGroup::SaveGroups>(
        kGroupsElement, &ReportGroupsType, false, true)
        .Caption("Группы отчетов"))

const TQZPublishedClass& TQZModelReportGroups::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelReportGroups::StaticClass, {}, &DefineReportGroups);
  return cls;
}

QZ_PUBLISHED_PROPERTIES(
    TQZModelReports,
    ChildElement<&TQZModelReports::LoadReportViews, &TQZModelReports::SaveReportViews>(
        kReportViewsElement, &ReportViewItemsType, false, true)
        .Caption("Отчеты"),
    ChildElement<&TQZModelReports::LoadGroups, &TQZModelReports::SaveGroups>(kGroupsElement,
                                                                             &ReportGroupsType,
                                                                             false, true)
        .Caption("Группы отчетов"))

void RegisterModelReports() {
  // The same five classes are named in FinalizeModelReports. A class added to one list belongs in
  // the other too, so that its published type is released.
  RegisterPublishedClasses<TQZModelReportView, TQZModelReportViewItems, TQZModelReportGroup,
                           TQZModelReportGroups, TQZModelReports>();
}

void FinalizeModelReports() noexcept {
  ReleasePublishedClassTypes<TQZModelReportView, TQZModelReportViewItems, TQZModelReportGroup,
                             TQZModelReportGroups, TQZModelReports>();
}

}  // namespace qz
