// The reports of a package: a tree of named report groups whose leaves are report views, each
// pointing to one visualiser node (a node of some module's visualisers, model_views.h) by the
// node's global identifier. A report view registers itself as a dependent of its node, so it
// hears of the node's deletion (and leaves the tree), changes and status, and raises the
// reports' events.
//
//     auto* reports = New<TQZModelReports>();   // its scope a child of the package's
//     Ref<IQZModelReportView> report = reports->ReportViews()->AddReport(viewNode);
//     TQZModelReportGroup* group = reports->Groups()->AddReportGroup();
//
// Stored form: "ModelReportViewItems" and "ModelReportGroups", each written only when it
// holds an item (a missing element empties the collection when loading); a report view writes
// "ViewGlobalNodeId" after the item keys and, once loaded, looks its node up again when the
// configuration has loaded (priority 6), keeping its identifier while no module knows the node.
// The node is looked up in the modules of the package's module list (IQZModelPackage) that the
// reports' scope reaches.
#pragma once

#include <cstdint>
#include <vector>

#include "config/component.h"
#include "config/config_intf_forward.h"
#include "config/guided_collection.h"
#include "model/workflow/model_views.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/workflow_intf.h"

namespace qz {

// "Addition of supernode input node visualizers to Reports is not supported".
inline constexpr TQZMessage<0> SSupernodeInputViewNotSupported =
    "Addition of supernode input node visualizers to Reports is not supported";
// The vendor of the input node of a nested workflow.
inline constexpr TGUID kModelInputComponentVendorGuid =
    Guid("{7E5F7BFF-98E8-481F-B976-6A548DC62BF6}");

class TQZModelReports;
class TQZModelReportGroup;
class TQZModelReportViewItems;

class TQZModelReportViewNotifyDelegateConnectionPoint
    : public TQZWorkFlowDelegatePoint<IQZModelReportViewNotifyDelegate,
                                      IQZModelReportViewNotifyDelegateConnectionPoint> {
  QZ_CLASS(TQZModelReportViewNotifyDelegateConnectionPoint, TQZCustomDelegateConnectionPoint)

 public:
  using TQZWorkFlowDelegatePoint::TQZWorkFlowDelegatePoint;
};

class TQZModelReportView
    : public TQZImplementsForwarding<TQZGuidedCollectionItem, TQZForwards<IQZGuidedCollectionItem>,
                                     IQZModelReportView> {
  QZ_CLASS(TQZModelReportView, TQZGuidedCollectionItem)
  QZ_PUBLISHED(TQZModelReportView)

 public:
  TQZModelReportViewItems* Items() const;
  TQZModelReports* Reports() const;
  TQZModelReportGroup* Group() const noexcept { return fGroup; }
  void SetGroup(TQZModelReportGroup* group) noexcept { fGroup = group; }
  // The visualiser node while it is found and not disposed; nil otherwise.
  TQZModelViewNode* ViewNode() const noexcept;
  TQZModelNodeStatus Status() const noexcept { return fStatus; }
  const TGUID& GetViewGlobalNodeId() const noexcept { return fViewGlobalNodeId; }
  void SetViewGlobalNodeId(const TGUID& value) noexcept { fViewGlobalNodeId = value; }
  // The visualiser node's display name while it is found, else the stored one.
  std::string GetDisplayName() const override;

  // Takes the node and its identifier; no dependent registration. Nil clears both.
  void SetViewNode(TQZModelViewNode* node);
  // Takes the node and registers the report with it (which reports the status back).
  void AttachViewNode(TQZModelViewNode* node);
  // Nothing while the node is live (false); else every module of the package in the reports'
  // scope is asked for the node (any visibility), the scope's not-found error without a
  // package. Not found: false, and with deleteUnresolved the report deletes itself.
  bool RestoreViewNode(bool deleteUnresolved);
  // The weak reference the visualiser node keeps.
  Ref<IQZModelViewDependentAccessReference> DependentReference();
  // What the reference passes on.
  void ViewDeleted();
  void ViewChanged();
  void ViewStatusChanged(TQZModelNodeStatus status);

  // The table, then the node is looked up again once the configuration has loaded.
  void LoadConfig(IQZConfigReaderElement* reader) override;

  Ref<IQZModelViewNode> get_ViewNode() override;
  Ref<IQZModelReportGroup> get_Group() override;
  Ref<IQZModelReports> get_Reports() override;
  void set_ViewNode(IQZModelViewNode* ViewNode) override;
  // The item's display name, then the visualiser node's.
  void SetReportDisplayName(std::string_view Value) override;

 protected:
  void DoDispose() override;

 private:
  TQZModelReportGroup* fGroup = nullptr;
  Ref<IQZModelNode> fViewNode;  // the node found, counted
  TGUID fViewGlobalNodeId{};
  TQZModelNodeStatus fStatus = mnsNotInitialized;
};

class TQZModelReportViewItems
    : public TQZImplementsForwarding<TQZGuidedCollection, TQZForwards<IQZGuidedCollection>,
                                     IQZModelReportViewItems> {
  QZ_CLASS(TQZModelReportViewItems, TQZGuidedCollection)
  QZ_PUBLISHED(TQZModelReportViewItems)

 public:
  explicit TQZModelReportViewItems(TQZObject* owner = nullptr) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelReportView>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelReportView>(); }
  TQZModelReportView* ReportViewItem(int32_t index) const {
    return static_cast<TQZModelReportView*>(GetItem(index));
  }
  // The reports whose events this collection raises (not counted); nil until set.
  TQZModelReports* Reports() const noexcept { return fReports; }
  void SetReports(TQZModelReports* reports) noexcept { fReports = reports; }
  // Refuses a visualiser fed by the input node of a nested workflow; else a new report view
  // registered with the node.
  TQZModelReportView* AddReportFor(TQZModelViewNode* viewNode);
  // The first report view showing viewNode; nil when none.
  TQZModelReportView* FindReportOf(const TQZModelViewNode* viewNode) const;

  using IQZModelReportViewItems::Delete;
  using TQZGuidedCollection::Delete;
  Ref<IQZModelReportView> ReportViewAt(int32_t Index) override;
  Ref<IQZModelReportView> AddReport(IQZModelViewNode* ViewNode) override;
  // The report view must be an item of this collection.
  void DeleteReportView(IQZModelReportView* ReportView) override;
  Ref<IQZModelReportView> FindReportByView(IQZModelViewNode* ViewNode) override;

 protected:
  // An added item takes the owner group; an item that begins to dispose fires
  // OnDeleteReportView.
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
  // One item reported changed fires OnChangeReportView.
  void DoUpdate(TQZCustomCollectionItem* item) override;

 private:
  TQZModelReports* fReports = nullptr;
};

class TQZModelReportGroups;

class TQZModelReportGroup
    : public TQZImplementsForwarding<TQZNamedGuidedCollectionItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZModelReportGroup> {
  QZ_CLASS(TQZModelReportGroup, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TQZModelReportGroup)

 public:
  TQZModelReportGroup();
  TQZModelReportViewItems* ReportViews() const noexcept { return fReportViews; }
  TQZModelReportGroups* Groups() const noexcept { return fGroups; }
  // A group of this level's sub-groups or a report view of its own, last to first, with exactly
  // that display name.
  bool ExistsName(std::string_view name) const;
  // The new collection's reports (or its owner group's) reach the group's collections.
  void SetCollection(TQZBaseCollection* value) override;

  // "ModelReportViewItems" and "ModelReportGroups", each only when it holds an item.
  void LoadReportViews(IQZConfigReaderElement* parent);
  void SaveReportViews(IQZConfigWriterElement* parent);
  void LoadGroups(IQZConfigReaderElement* parent);
  void SaveGroups(IQZConfigWriterElement* parent);

  Ref<IQZModelReportViewItems> get_ReportViewItems() override;
  Ref<IQZModelReportGroups> get_ReportGroups() override;
  bool Exists(std::string_view Name) override { return ExistsName(Name); }
  void SetGroupDisplayName(std::string_view Value) override { SetDisplayName(Value); }

 protected:
  void DoDispose() override;

 private:
  TQZModelReportViewItems* fReportViews = nullptr;
  TQZModelReportGroups* fGroups = nullptr;
};

class TQZModelReportGroups
    : public TQZImplementsForwarding<TQZNamedGuidedCollection,
                                     TQZForwards<IQZNamedGuidedCollection>, IQZModelReportGroups> {
  QZ_CLASS(TQZModelReportGroups, TQZNamedGuidedCollection)
  QZ_PUBLISHED(TQZModelReportGroups)

 public:
  explicit TQZModelReportGroups(TQZObject* owner = nullptr) noexcept
      : TQZForward(owner, ItemClassOf<TQZModelReportGroup>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelReportGroup>(); }
  TQZModelReportGroup* GroupItem(int32_t index) const {
    return static_cast<TQZModelReportGroup*>(GetItem(index));
  }
  TQZModelReportGroup* AddReportGroup() { return static_cast<TQZModelReportGroup*>(Add()); }
  // The reports that the report views under this collection raise their events on.
  TQZModelReports* Reports() const;

  using IQZModelReportGroups::Delete;
  using TQZNamedGuidedCollection::Delete;
  Ref<IQZModelReportGroup> ReportGroupAt(int32_t Index) override;
  Ref<IQZModelReportGroup> AddGroup() override;
  // The group must be an item of this collection.
  void DeleteGroup(IQZModelReportGroup* Group) override;
};

class TQZModelReports : public TQZImplements<TQZComponent, IQZModelReports> {
  QZ_CLASS(TQZModelReports, TQZComponent)
  QZ_PUBLISHED(TQZModelReports)

 public:
  explicit TQZModelReports(TQZIntfComponent* owner = nullptr);
  void AfterConstruction() noexcept override;

  TQZModelReportViewItems* ReportViews() const noexcept { return fReportViews; }
  TQZModelReportGroups* Groups() const noexcept { return fGroups; }
  TQZModelReportViewNotifyDelegateConnectionPoint* OnDeleteReportView() const noexcept {
    return fOnDelete;
  }
  TQZModelReportViewNotifyDelegateConnectionPoint* OnChangeReportView() const noexcept {
    return fOnChange;
  }
  TQZModelReportViewNotifyDelegateConnectionPoint* OnReportStatusChange() const noexcept {
    return fOnStatus;
  }
  // RestoreViewNode of every report view directly under the reports, then of each group's
  // own report views, each collection from its last item to its first.
  void RestoreAllViewNodes(bool deleteUnresolved);
  bool ExistsName(std::string_view name) const;
  // FindReportOf in the reports' own report views, then in each group's, one hit per
  // collection.
  std::vector<TQZModelReportView*> FindReportsOf(const TQZModelViewNode* viewNode) const;

  void LoadReportViews(IQZConfigReaderElement* parent);
  void SaveReportViews(IQZConfigWriterElement* parent);
  void LoadGroups(IQZConfigReaderElement* parent);
  void SaveGroups(IQZConfigWriterElement* parent);

  // IQZModelReports
  void RestoreViewNodes(bool DeleteUnresolved) override { RestoreAllViewNodes(DeleteUnresolved); }
  Ref<IQZModelReportViewItems> get_ReportViewItems() override;
  Ref<IQZModelReportGroups> get_ReportGroups() override;
  Ref<IQZModelReportViewNotifyDelegateConnectionPoint> get_OnDeleteReportView() override;
  Ref<IQZModelReportViewNotifyDelegateConnectionPoint> get_OnChangeReportView() override;
  Ref<IQZModelReportViewNotifyDelegateConnectionPoint> get_OnReportStatusChange() override;
  bool Exists(std::string_view Name) override { return ExistsName(Name); }
  std::vector<Ref<IQZModelReportView>> FindReportsByView(IQZModelViewNode* ViewNode) override;

 protected:
  void DoDispose() override;

 private:
  TQZModelReportViewItems* fReportViews = nullptr;
  TQZModelReportGroups* fGroups = nullptr;
  TQZModelReportViewNotifyDelegateConnectionPoint* fOnDelete = nullptr;
  TQZModelReportViewNotifyDelegateConnectionPoint* fOnChange = nullptr;
  TQZModelReportViewNotifyDelegateConnectionPoint* fOnStatus = nullptr;
};

void RegisterModelReports();
void FinalizeModelReports() noexcept;

}  // namespace qz
