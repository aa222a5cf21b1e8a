// Parts of the execute node ("Node Execution": runs the component of another node, its source
// node, on its own input data): its messages and identities, the nested update brackets that
// fire one change notification at the outermost end, the checks of a referenced source vendor,
// and the stored form of the internal component when the node keeps no configuration of its
// own (its input ports only).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config/config_tree.h"
#include "config/load_config_context.h"
#include "config/persist_object.h"
#include "config/published_props.h"
#include "core/text/format.h"
#include "model/model_intf.h"

namespace qz {

// The kind's identity and texts.
inline constexpr TGUID kExecNodeComponentVendorGuid =
    Guid("{F2B7B8C5-AC4B-403F-A99E-D64FB4AE0D10}");
inline constexpr TGUID kExecNodeComponentGuid = Guid("{9FC18EBE-12B5-4B09-87DA-2478F94B82EA}");
inline constexpr TGUID kExecNodeComponentFactoryGuid =
    Guid("{3AEC9295-85ED-4C8F-9DB5-5C9DF7DCCC0F}");
inline constexpr TGUID kDummyInternalComponentMarkerGuid =
    Guid("{EDADBD1D-FB20-4B4E-9933-D18C9A89DC7A}");
inline constexpr TQZMessage<0> SExecNodeCaption = "Node Execution";
inline constexpr TQZMessage<0> SExecNodeDescription = "Apply model to new data";
inline constexpr TQZMessage<1> SExecNodeCaptionFormat = "%s (execution)";
inline constexpr TQZMessage<1> SLoopNodeCaptionFormat = "%s (loop)";
inline constexpr std::string_view kBaseNodePortName = "BaseNode";
inline constexpr TQZMessage<0> SBaseNodePortCaption = "Base node";

inline constexpr TQZMessage<0> SSourceComponentNotSet = "Source component not set";
inline constexpr TQZMessage<2> SSourceComponentMalfunctioning =
    "\"%s\" GUID=%s source component is malfunctioning";
inline constexpr TQZMessage<2> SSourceComponentNotAvailable =
    "\"%s\" GUID=%s source component not available";
inline constexpr TQZMessage<1> SInheritanceNotPossible =
    "Failed to set reference to \"%s\" component for which inheritance is not possible";
inline constexpr TQZMessage<1> SExecutionNotAllowed = "Execution of %s component is not allowed";
inline constexpr TQZMessage<0> SInternalComponentNotLoaded =
    "Failed to load the internal component configuration";
inline constexpr TQZMessage<1> SSourceComponentNotFound = "GUID=%s source component not found";
inline constexpr TQZMessage<0> SPortConfigurationNotSupported = "Port configuration not supported";

// A source message with the vendor's caption and its GUID (upper case, in braces).
std::string SourceComponentText(std::string_view format, std::string_view caption,
                                const TGUID& vendorGuid);

// Update brackets that may nest: a change inside records a bit for the open level; closing the
// outermost level with a recorded change answers that the change notification fires (once).
// Levels deeper than 32 still balance but record nothing.
class TQZNestedChangeBrackets {
 public:
  void BeginUpdate() noexcept;
  // True: not inside a bracket, notify now.
  bool Changed() noexcept;
  // True: the outermost bracket closed with a change inside (and changed set).
  bool EndUpdate(bool changed) noexcept;
  int32_t Depth() const noexcept { return fDepth; }

 private:
  int32_t fDepth = 0;
  uint32_t fPending = 0;  // bit 0: the innermost open level
};

// A source vendor is usable when its chain of base vendors ends in an ordinary (not derived)
// component vendor. baseOf answers a vendor's base vendor (nil: none), isDerived whether a
// vendor is itself derived. A chain longer than maxDepth counts as broken (a cycle).
bool IsUsableVendorChain(IUnknown* vendor, const std::function<Ref<IUnknown>(IUnknown*)>& baseOf,
                         const std::function<bool(IUnknown*)>& isDerived, int maxDepth = 64);

// The stored internal component of an execute node without a configuration of its own: a
// child "InputSockets" of element holding the internal component's input ports; when the base
// configuration (baseRoot, may be nil) has "InputSockets", the child is marked "__derived" and
// holds only the differences from it.
void SaveInputSockets(IQZConfigWriterElement* element, IQZConfigPersistEx* inputSockets,
                      IQZConfigReaderElement* baseRoot);

// The stored form of an execute node: "ReferencedVendorGuid" (not written while null),
// "SaveOwnConfiguration" (always written) and "InternalComponent". A stored internal component
// that cannot be loaded yet (its source is missing) is kept verbatim in Held and written back
// unchanged, so a package saved meanwhile loses nothing; with a real internal component the
// WriteInternal hook writes the element instead.
class TQZExecNodeSettings : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZExecNodeSettings, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZExecNodeSettings)

 public:
  TGUID ReferencedVendorGuid{};
  bool SaveOwnConfiguration = false;
  // The last loaded "InternalComponent" (nil when there was none).
  Ref<IQZObjectConfigWrapper> Held;
  // Writes the real internal component into the new "InternalComponent" child (of type
  // InternalType); nil: Held is written back.
  std::function<void(IQZConfigWriterElement* element)> WriteInternal;
  Ref<IQZConfigSchemeType> InternalType;

  // The table's line "InternalComponent" (after the attributes, so a subclass's elements follow
  // it): a load keeps the stored element in Held (nil without one); a save writes the real
  // internal component through WriteInternal, else Held back.
  void LoadInternalComponent(IQZConfigReaderElement* parent);
  void SaveInternalComponent(IQZConfigWriterElement* parent);

  bool HasReferencedVendor() const { return ReferencedVendorGuid != TGUID{}; }
  TGUID GetReferencedVendorGuid() const { return ReferencedVendorGuid; }
  void SetReferencedVendorGuid(TGUID v) { ReferencedVendorGuid = v; }
  bool GetSaveOwnConfiguration() const { return SaveOwnConfiguration; }
  void SetSaveOwnConfiguration(bool v) { SaveOwnConfiguration = v; }
};
// Module initialisation: the scheme of the settings; finalisation releases it.
void RegisterExecNodeSettings();
void FinalizeExecNodeSettings() noexcept;

// The source vendor's GUID an execute node looks for: while nodes are copied (a clone context is
// current) the GUID its copied source took, when the source was copied along; else unchanged.
TGUID MappedReferencedVendorGuid(const TGUID& referencedVendorGuid);

// The load of a stored internal component that takes fresh GUIDs (a clone context) inside a
// larger load: the steps its objects leave for the end of the load go to the enclosing load
// with their priority (to this one when there is none) and run with the clone context current
// again, so an object that settles a GUID only at the end (a derived vendor whose base vendor
// is copied later in the same load) still finds the pairs of this copy.
//
//     auto* load = BeginLoadConfig<TQZExecNodeComponentLoadConfigContext>();
//     load->SetCloneContext(clone);   // also current meanwhile
//     ... load the internal component ...; load->Finish(); EndLoadConfig(load);
class TQZExecNodeComponentLoadConfigContext : public TQZLoadConfigContext {
  QZ_CLASS(TQZExecNodeComponentLoadConfigContext, TQZLoadConfigContext)

 public:
  void SetCloneContext(Ref<IQZCloneComponentInitializeContext> clone) { fClone = std::move(clone); }
  const Ref<IQZCloneComponentInitializeContext>& CloneContext() const noexcept { return fClone; }
  void AddHandler(IQZDelegate* handler, TQZConfigLoadedEventPriority priority) override;

 protected:
  void DoDispose() override;

 private:
  Ref<IQZCloneComponentInitializeContext> fClone;
};

// A configuration-loaded step that runs handler with clone current under
// IQZCloneComponentInitializeContext (the previous value back afterwards); the kind of step
// (plain or with the final-pass flag) is handler's.
Ref<IQZDelegate> WrapConfigLoadedDelegate(IQZDelegate* handler,
                                          Ref<IQZCloneComponentInitializeContext> clone);

// The end of a load could not find the source vendor of ReferencedVendorGuid: queues "GUID=%s
// source component not found" with the node as its sender (to the open queued-exception
// block, else logged), except while
// the node is rolled back, copied (a clone context is current) or moved (a move context is
// current); answers whether it was reported.
bool ReportSourceComponentNotFound(const TGUID& referencedVendorGuid, bool rollingBack,
                                   const TQZObject* sender);

}  // namespace qz
