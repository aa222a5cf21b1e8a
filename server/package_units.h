// The module list of a package: each entry (TQZModelUnitItem, the part "Info" of a module
// folder) carries the module's name, display name, GUID and visibility and owns the module
// (TQZPackageModelUnit, the part "Unit"), whose workflow (TQZPackageModelWorkFlow) adds the
// package-level batch-processing settings.
//
//     TQZModelUnitItem* entry = package->ModelUnits()->AddDefaultUnitItem();  // "Unit1"/"Module1"
//     entry->Unit()->WorkFlow()->ModelNodes()->AddModelNode();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/guided_collection.h"
#include "model/workflow/model_node.h"
#include "model/workflow/model_workflow.h"
#include "model/workflow/module.h"
#include "server/server_intf.h"

namespace qz {

class TQZModelPackage;
class TQZModelUnitItem;
class TQZModelUnitItems;

// A module's workflow with the batch-processing settings, saved after the workflow's own keys.
class TQZPackageModelWorkFlow : public TQZImplements<TQZModelWorkFlow, IQZPackageModelWorkFlow> {
  QZ_CLASS(TQZPackageModelWorkFlow, TQZModelWorkFlow)
  QZ_PUBLISHED(TQZPackageModelWorkFlow)

 public:
  using TQZImplements::TQZImplements;

  TQZProcessingModes GetBatchProcModes() const noexcept { return fModes; }
  void SetBatchProcModes(TQZProcessingModes value) noexcept { fModes = value; }
  TQZProcessingOverrideMode GetBatchProcOverrideMode() const noexcept { return fOverride; }
  void SetBatchProcOverrideMode(TQZProcessingOverrideMode value) noexcept { fOverride = value; }

  TQZProcessingModes get_BatchProcModes() override { return fModes; }
  TQZProcessingOverrideMode get_BatchProcOverrideMode() override { return fOverride; }
  void set_BatchProcModes(TQZProcessingModes Value) override { fModes = Value; }
  void set_BatchProcOverrideMode(TQZProcessingOverrideMode Value) override { fOverride = Value; }
  // The package's published nodes (those of its public and published modules).
  std::vector<Ref<IQZModelNode>> GetPackagePublishedNodes() override;
  bool GetPackageBatchSettings(TQZProcessingModes& modes,
                               TQZProcessingOverrideMode& overrideMode) override {
    modes = fModes;
    overrideMode = fOverride;
    return true;
  }

 private:
  TQZProcessingModes fModes{pmExecute, pmTeach};
  TQZProcessingOverrideMode fOverride = omDefault;
};

// The module of a package entry.
class TQZPackageModelUnit : public TQZImplements<TQZModelUnit, IQZPackageModelUnit> {
  QZ_CLASS(TQZPackageModelUnit, TQZModelUnit)
  QZ_PUBLISHED(TQZPackageModelUnit)

 public:
  using TQZImplements::TQZImplements;

  TQZModelUnitItem* Entry() const noexcept { return fEntry; }
  void SetEntry(TQZModelUnitItem* entry) noexcept { fEntry = entry; }
  TQZPackageModelWorkFlow* PackageWorkFlow() const noexcept {
    return static_cast<TQZPackageModelWorkFlow*>(WorkFlow());
  }
  // A vendor of a package module is offered only when it belongs to another module.
  bool AcceptVendor(IQZModelComponentVendor* vendor) override;
  // The package's other modules and its linked packages (TQZModelPackage::AddOwnerPublicNodes);
  // nothing without a package. The vendors pass this module's filter and accept both.
  TQZModelNode* FindOwnerNode(const TGUID& globalNodeID, bool anyVisibility) override;
  void AddOwnerPublicNodes(IQZModelItemTreeBuilder* tree, TQZModelWorkFlowKinds kinds,
                           const std::vector<TGUID>& excludeGroups,
                           TQZModelItemTreeOptions options) override;
  void AddOwnerPublicVendors(IQZModelItemTreeBuilder* tree, const std::vector<TGUID>& excludeGroups,
                             IQZModelComponentVendorAcceptDelegate* accept,
                             TQZModelItemTreeOptions options) override;

  Ref<IQZPackageModelWorkFlow> GetPackageWorkFlow() override;

 protected:
  TQZModelWorkFlow* NewWorkFlow() override { return New<TQZPackageModelWorkFlow>(); }

 private:
  TQZModelPackage* OwnerPackage() const noexcept;
  TQZModelUnitItem* fEntry = nullptr;
};

// One module entry: the collection item keys and "Visibility"; the module is stored apart.
class TQZModelUnitItem : public TQZImplements<TQZNamedGuidedCollectionItem, IQZModelUnitItem> {
  QZ_CLASS(TQZModelUnitItem, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TQZModelUnitItem)

 public:
  using TQZImplements::TQZImplements;
  void AfterConstruction() noexcept override;

  TQZPackageModelUnit* Unit() const noexcept { return fUnit; }
  TQZModelUnitItems* Units() const;
  TQZMemberVisibility GetVisibility() const noexcept { return fVisibility; }
  // A different value is stored, the package told that vendors and connections changed and
  // the entry reported as changed.
  void SetVisibility(TQZMemberVisibility value);
  void StoreVisibility(TQZMemberVisibility value) noexcept { fVisibility = value; }

  // IQZModelUnitItem
  void SetUnitDisplayName(std::string_view Value) override { SetDisplayName(Value); }
  void SetUnitIndex(int32_t Value) override { SetIndex(Value); }
  void SetUnitName(std::string_view Value) override { SetName(Value); }
  Ref<IQZPackageModelUnit> get_ModelUnit() override;
  TQZMemberVisibility GetUnitVisibility() override { return fVisibility; }
  void SetUnitVisibility(TQZMemberVisibility Value) override { SetVisibility(Value); }

 protected:
  void DoDispose() override;

 private:
  friend class TQZModelUnitItems;
  TQZPackageModelUnit* fUnit = nullptr;
  TQZMemberVisibility fVisibility = mvPublic;
};

class TQZModelUnitItems : public TQZImplements<TQZNamedGuidedCollection, IQZModelUnitItems> {
  QZ_CLASS(TQZModelUnitItems, TQZNamedGuidedCollection)
  QZ_PUBLISHED(TQZModelUnitItems)

 public:
  explicit TQZModelUnitItems(TQZObject* owner = nullptr) noexcept
      : TQZImplements(owner, ItemClassOf<TQZModelUnitItem>()) {}
  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZModelUnitItem>(); }
  std::string ItemBaseName() const override { return "Unit"; }
  std::string DisplayBaseName() const override { return "Module"; }

  TQZModelUnitItem* UnitItem(int32_t index) const {
    return static_cast<TQZModelUnitItem*>(GetItem(index));
  }
  TQZModelUnitItem* AddUnitItem() { return static_cast<TQZModelUnitItem*>(Add()); }
  // Inside the update bracket, with a name and a display name no other entry has.
  TQZModelUnitItem* AddDefaultUnitItem();
  TQZModelPackage* Package() const noexcept { return fPackage; }
  void SetPackage(TQZModelPackage* package) noexcept { fPackage = package; }

  // IQZModelUnitItems
  void ClearUnits() override { TQZNamedGuidedCollection::Clear(); }
  void DeleteUnit(int32_t Index) override { TQZNamedGuidedCollection::Delete(Index); }
  void DeleteUnitItem(IQZModelUnitItem* Item) override;
  void MoveUnit(int32_t FromIndex, int32_t ToIndex) override;
  Ref<IQZModelUnitItem> AddUnit() override;
  Ref<IQZModelUnitItem> AddDefaultUnit() override;
  Ref<IQZModelUnitItem> UnitAt(int32_t Index) override;
  Ref<IQZModelUnitItem> FindUnitByName(std::string_view Name) override;
  Ref<IQZModelUnitItem> UnitByName(std::string_view Name) override;
  Ref<IQZModelUnitItem> FindUnitByGuid(const TGUID& Guid) override;
  Ref<IQZModelUnitItem> UnitByGuid(const TGUID& Guid) override;

 protected:
  // Gives an arriving entry its module, owned by the package.
  void InsertItem(TQZBaseCollectionItem* item) override;
  // A change of the whole list (modules added, deleted or moved, the list loaded) is a change
  // of the package's vendors.
  void DoUpdate(TQZCustomCollectionItem* item) override;

 private:
  TQZModelPackage* fPackage = nullptr;
};

void RegisterServerPackageUnits();
void FinalizeServerPackageUnits() noexcept;

}  // namespace qz
