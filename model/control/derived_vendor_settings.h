// The settings of a derived component vendor (a node kind made from an existing node, its base
// node) and the rules around them: the stored form with its GUID bookkeeping under clone
// contexts, the caption a new vendor takes, its type name, and the per-target vendors and
// caption formats of execute nodes and loops.
//
//     TQZDerivedVendorSettings settings;
//     settings.Hooks.BaseNodeConfiguration = ...;   // what the module's vendor item answers
//     reader->ReadObject(&settings);                // or writer->WriteObjectEx(...)
//
// The vendor that uses these settings owns them; the hooks stand for its owner (the module's
// vendor item) and for the vendors locator of its scope.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "config/persist_object.h"
#include "config/published_props.h"
#include "core/text/format.h"
#include "core/values/sets.h"
#include "model/model_intf.h"
#include "model/model_types.h"
#include "model/workflow/module_vendors.h"

namespace qz {

// TQZDerivedModelComponentTargets: model/workflow/module_vendors.h.
inline constexpr TQZDerivedModelComponentTargets ctDefault{ctExecNode};
// The element of a vendor's stored form that holds its copy of the base configuration.
inline constexpr std::string_view kModelComponentElement = "ModelComponent";

// TQZDerivedModelComponentTargetEx (GetVendorByTarget): model/model_types.h.

// Messages of derived vendors and components.
inline constexpr TQZMessage<0> SBaseNodeConfigurationNotFound = "Base node configuration not found";
inline constexpr TQZMessage<0> SNoDerivedComponentGuid = "No GUID of derived component found";
inline constexpr TQZMessage<0> SBaseComponentNotFound = "Base component not found";
inline constexpr TQZMessage<0> SBaseComponentAlreadyExists = "Base component already exists";
inline constexpr TQZMessage<0> SBaseComponentDeleted = "Base component deleted";
inline constexpr TQZMessage<0> SBaseNodeNotFound = "Base node not found";
inline constexpr TQZMessage<0> SBaseNodeComponentNotInitialized =
    "The node base component not initialized";
inline constexpr TQZMessage<0> SNoVendorForBaseNodeComponent =
    "No vendor defined for the base node component";
inline constexpr TQZMessage<0> SCircularInheritance =
    "Circular inheritance of components is not possible";
inline constexpr TQZMessage<0> SIncompatibleComponents =
    "Base and derived components are incompatible";
inline constexpr TQZMessage<1> SDerivedNodesNotAllowed =
    "Creation of derived nodes by %s component is not allowed";
inline constexpr TQZMessage<1> SBaseNodeLockedInfo =
    "Failed to update configuration of derived component \"%s\": base node locked";

// The type name of a derived vendor: the parent's name (empty without a parent), "_" and the
// derived GUID as 32 hexadecimal digits (upper case, no braces or hyphens).
std::string DerivedVendorTypeName(std::string_view parentName, const TGUID& derivedGuid);

// The caption of a vendor derived from a node: the node's display name; when the node's own
// vendor is derived and captioned like the node, numbered on: "Model" -> "Model #2",
// "Model #3" -> "Model #4".
std::string MakeDerivedCaption(std::string_view displayName, bool nodeVendorIsDerived,
                               std::string_view nodeVendorCaption);

// The targets as stored ("Targets", an integer); outside 0..255 raises the range error.
TQZDerivedModelComponentTargets TargetsFromStored(int64_t value);

// The process-wide table of the vendors that create execute nodes and loops, with their
// caption formats ("%s (execution)", "%s (loop)"); filled by those node kinds at start-up.
void RegisterTargetVendor(TQZDerivedModelComponentTargetEx target, const TGUID& vendorGuid,
                          std::string_view captionFormat);
void UnregisterTargetVendor(TQZDerivedModelComponentTargetEx target) noexcept;
// The registered vendor GUID of a target (false: none).
bool TargetVendorGuid(TQZDerivedModelComponentTargetEx target, TGUID& vendorGuid);
// The display name of a node made for a target from a vendor of that caption and targets: the
// plain caption for an execute node of a vendor offering only execute nodes, else the
// target's format applied; false when vendorGuid is no registered target vendor.
bool TargetNodeCaption(const TGUID& nodeVendorGuid, TQZDerivedModelComponentTargets targets,
                       std::string_view caption, std::string& displayName);

// What a node offered as a new base node is, as the checks of ReplaceBaseNode see it.
struct TQZBaseNodeCandidate {
  bool NodeAlive = false;  // given and not disposed
  bool HasComponent = false;
  bool HasVendor = false;         // its component has a vendor
  bool IsThisVendor = false;      // that vendor is the derived vendor itself
  bool InheritsFromThis = false;  // that vendor's information inherits from the derived vendor's
  TGUID FirstVendorGuid{};        // the first vendor of its chain (its original vendor)
};
// Raises, in this order: "Base node not found", "The node base component not initialized",
// "No vendor defined for the base node component", "Circular inheritance of components is not
// possible" (the vendor itself or one derived from it), "Base and derived components are
// incompatible" (its chain starts at another vendor than originalVendorGuid).
void CheckBaseNodeCandidate(const TQZBaseNodeCandidate& candidate, const TGUID& originalVendorGuid);
// "Creation of derived nodes by %s component is not allowed" without ctDerivedNode; "Execution of
// %s component is not allowed" without ctExecNode (caption: the vendor's).
void CheckDerivedNodesAllowed(TQZDerivedModelComponentTargets targets, std::string_view caption);
void CheckExecutionAllowed(TQZDerivedModelComponentTargets targets, std::string_view caption);

// What the settings ask of their owner and of the vendors of their scope while they load and
// save. Every hook may be nil.
struct TQZDerivedVendorSettingsHooks {
  // The stored configuration of the node with that item GUID (nil: none).
  std::function<Ref<IQZConfigReaderElement>(const TGUID& baseNodeGuid)> BaseNodeConfiguration;
  // The derived vendor GUID the owner keeps for a base node (false: none).
  std::function<bool(const TGUID& baseNodeGuid, TGUID& vendorGuid)> DerivedVendorGuid;
  // An auto-generated vendor whose base is gone removes itself from its module.
  std::function<void()> Remove;
  // Whether the vendors locator has a vendor of that GUID that is not itself derived.
  std::function<bool(const TGUID& vendorGuid)> IsPlainVendor;
  // Saving: the base node's item GUID while it lives (false: no live base node).
  std::function<bool(TGUID& baseNodeGuid)> LiveBaseNodeGuid;
  // Saving: the base configuration to store under "ModelComponent" (nil: none is stored).
  std::function<Ref<IQZObjectConfigWrapper>(IQZConfigWriterElement* writer)> StoredBase;
  // The base vendor GUID could be settled at the end of the load (the stored one or mapped).
  std::function<void()> BaseVendorSettled;
};

class TQZDerivedVendorSettings : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZDerivedVendorSettings, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZDerivedVendorSettings)

 public:
  TGUID BaseNodeGuid{};
  bool IsAutoGeneratedVendor = false;
  TGUID BaseComponentVendorGuid{};
  TGUID DerivedComponentVendorGuid{};
  TGUID OriginalComponentVendorGuid{};
  bool IsSealedVendor = false;
  TQZDerivedModelComponentTargets Targets = ctDefault;
  std::string Caption;
  std::string Description;
  // DerivedComponentVendorGuid was read or generated: only then is it written.
  bool HasOwnGuid = false;
  bool BaseNodePending = false;
  bool BaseVendorPending = false;
  // The base configuration of the last load.
  Ref<IQZObjectConfigWrapper> BaseConfiguration;
  // The last load read a stored "ModelComponent": saving the same vendor writes one again, so
  // re-saving a package keeps its base copy.
  bool LoadedStoredBase = false;
  // The last load stopped because the vendor removed itself.
  bool Removed = false;
  TQZDerivedVendorSettingsHooks Hooks;

  // The stored form: the table's attributes, then the base configuration ("ModelComponent",
  // with the GUIDs' bookkeeping). A load raises the range error for bad "Targets", "Base node
  // configuration not found" and "No GUID of derived component found" (an auto-generated
  // vendor removes itself instead of the last two). A save writes the base node's GUID while it
  // lives or is pending, else the null GUID; the own GUID only when there is one.

  // Accessors of the stored form.
  TGUID StoredBaseNodeGuid() const;
  bool StoresOwnGuid() const { return HasOwnGuid; }
  TGUID GetBaseNodeGuid() const { return BaseNodeGuid; }
  void SetBaseNodeGuid(TGUID v) { BaseNodeGuid = v; }
  bool GetIsAutoGeneratedVendor() const { return IsAutoGeneratedVendor; }
  void SetIsAutoGeneratedVendor(bool v) { IsAutoGeneratedVendor = v; }
  TGUID GetBaseComponentVendorGuid() const { return BaseComponentVendorGuid; }
  void SetBaseComponentVendorGuid(TGUID v) { BaseComponentVendorGuid = v; }
  TGUID GetDerivedComponentVendorGuid() const { return DerivedComponentVendorGuid; }
  void SetDerivedComponentVendorGuid(TGUID v) { DerivedComponentVendorGuid = v; }
  TGUID GetOriginalComponentVendorGuid() const { return OriginalComponentVendorGuid; }
  void SetOriginalComponentVendorGuid(TGUID v) { OriginalComponentVendorGuid = v; }
  bool GetIsSealedVendor() const { return IsSealedVendor; }
  void SetIsSealedVendor(bool v) { IsSealedVendor = v; }
  int32_t GetTargets() const { return Targets.Bits(); }
  void SetTargets(int32_t v) { Targets = TargetsFromStored(v); }
  std::string GetCaption() const { return Caption; }
  void SetCaption(std::string v) { Caption = std::move(v); }
  std::string GetDescription() const { return Description; }
  void SetDescription(std::string v) { Description = std::move(v); }

 private:
  bool ResolveBaseVendorAtEnd(bool force);
  // The table's hooks: before the load, after its attributes, and the save's last element.
  void StartLoad(IQZConfigReaderElement* element);
  void LoadBase(IQZConfigReaderElement* parent);
  void SaveBase(IQZConfigWriterElement* parent);
};

// Module initialisation: the scheme of the settings; finalisation releases it.
void RegisterDerivedVendorSettings();
void FinalizeDerivedVendorSettings() noexcept;

}  // namespace qz
