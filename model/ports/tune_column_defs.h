// Tuned column definitions: the columns a node expects on a table input port, as the user set
// them up. Each definition (TQZTuneColumnDef) has a name, data type and kind, a usage type and
// node-specific extensions, and is linked to a column of the input table: by a weak link while
// the input column lives, by the input column's name otherwise (resolved again on the next
// read). The definitions of one input (TQZTuneColumnDefs) are owned by the tuned data source
// (model/ports/tune_data_source.h) or by another owner; their vendor (IQZTuneColumnDefsVendor, per
// node kind) decides the usage types, data types and kinds allowed and fills defaults. Every
// definition carries the mapping extension (TQZTuneColumnDefMappingExtension), through which the
// column synchronisation of tables matches definitions and input columns.
//
//     Ref<IQZTuneColumnDef> def = defs->AddInited(inputColumn);  // linked, usage adjusted
//     def->get_InputColumnInfo();        // the input column while it lives and is compatible
//     def->SetInputColumnInfo(other, 0); // "%s column type is not compatible with %s source
//                                        // column type" for a Float column under an Integer def
//
// A link is either live, empty with a stored name (resolved by name on the next read), or empty
// without a name. Compatible: equal data types; a Float definition over an Integer column; a
// Variant on one side and anything but None on the other.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "core/threads/sync.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/table/column_defs.h"
#include "model/vendors/column_extensions.h"

namespace qz {

class TQZTuneColumnDefs;
class TQZTuneDataSource;

inline constexpr TQZMessage<1> SListIndexOutOfBounds = "List index (%d) out of bounds";

class TQZTuneColumnDef
    : public TQZImplementsForwarding<TQZColumnDef, TQZForwards<IQZColumnDef>, IQZTuneColumnDef> {
  QZ_CLASS(TQZTuneColumnDef, TQZColumnDef)
  QZ_PUBLISHED(TQZTuneColumnDef)

 public:
  TQZTuneColumnDefs* TuneColumnDefs() const noexcept;
  // The tuned data source owning the collection; nil for another owner.
  TQZTuneDataSource* OwnerDataSource() const noexcept;
  // The collection's vendor as a tuned vendor; nil without one.
  IQZTuneColumnDefsVendor* TuneVendor() const noexcept;

  // Whether an input column of data type info may stand for a definition of type def.
  static bool IsCompatible(TQZDataType def, TQZDataType info) noexcept;

  // The usage type the definition may take for a requested one: the request without a vendor;
  // else the request (utUnspecified when the vendor's usage types are not configurable) when it
  // is valid and its constraints hold the definition's type and kind, otherwise utUnspecified
  // when valid, otherwise the lowest valid usage type from utExcluded up.
  TQZUsageType AdjustUsageType(TQZUsageType value);
  TQZUsageType DefaultUsageToUsage(TQZUsageType value) override { return AdjustUsageType(value); }
  // The stored usage type, adjusted by the vendor of the owning tuned source's columns, then by
  // the tune extension (TQZTuneColumnDefExtension::AdjustUsageType).
  TQZUsageType GetUsageTypeEx(bool forStore) override;
  // With a vendor: "Usage type "%s" is not valid for the configurable column "%s"" (the usage
  // type's caption, the display name) for a usage type outside the vendor's valid ones or whose
  // constraints do not hold the definition's data type and kind.
  void SetUsageType(TQZUsageType value) override;
  // Inside the collection's update bracket: the inherited assignment (the usage type adjusted
  // with copyUsage), the link to source and its name, then the extensions follow source's
  // (ecmSynchronize).
  void AssignColumnInfo(IQZColumnInfo* source, bool copyUsage) override;
  // Every tuned definition carries the mapping extension, after the vendor's extensions.
  void GetClassExtensionVendors(std::vector<Ref<IQZExtensionVendor>>& vendors) override;
  Ref<IQZColumnDefAccessReference> GetColumnDefAccessReference() override;
  virtual Ref<IQZTuneColumnDefAccessReference> GetTuneColumnDefAccessReference();
  // Saved when the owning tuned source does not synchronise automatically; otherwise when
  // required, of a custom or pattern origin, or when its extensions store settings beside the
  // mapping extension. A definition that is not saved is made again by the next
  // synchronisation.
  bool StoreItem() const override;

  // The vendor's PrepareColumnDefaults, then the tune extension's own preparation (its access
  // reference's OwnerChanged).
  void PrepareDefinition();
  // Forgets the link, keeping the live column's current name: the input column is found again
  // by that name.
  void DropInputLink();
  // Links to info (nil unlinks and clears the name) when it is another object than the link, or
  // exactly one of info and the stored name is empty; then reports the change. No checks.
  void LinkInput(IQZColumnInfo* info);

  // Persistence: the name saved (get_InputColumnInfoName) and the stored name of a load (the
  // link is dropped).
  std::string SavedInputColumnInfoName() const {
    return const_cast<TQZTuneColumnDef*>(this)->get_InputColumnInfoName();
  }
  void StoreInputColumnInfoName(std::string_view value);

  // IQZTuneColumnDef
  Ref<IQZTuneColumnDefs> GetTuneColumnDefs() override;
  // The tune extension of the current extension list (built on first use); nil without one.
  Ref<IQZTuneColumnDefExtension> get_Extension() override;
  // The live, compatible link; without a live link the input column is looked up by the stored
  // name in the owning source's input (under the definition's lock; never raises).
  Ref<IQZColumnInfo> get_InputColumnInfo() override;
  // The live link's current name, else the stored name.
  std::string get_InputColumnInfoName() override;
  // True for utExcluded and utActive .. utItem (the effective usage type).
  bool get_Required() override;
  // "%s column type is not compatible with %s source column type" (this name, the column's) for
  // an incompatible column; then the extensions follow the column's with mode, and unless mode
  // is ecqmCancel the definition is linked (LinkInput).
  void SetInputColumnInfo(IQZColumnInfo* info, uint8_t mode) override;

 protected:
  // Caches the tune extension of the list just built and its access reference.
  void ExtensionsCreated() override;
  void DoDispose() override;

 private:
  // The link target; nil when none or gone. hadLink tells whether a link was stored.
  Ref<IQZColumnInfo> LinkedInput(bool& hadLink) const;
  // Under fLinkLock.
  void StoreLink(IQZColumnInfo* info);
  // Resolves the link by the stored name unless another reader did meanwhile; the column found
  // (nil when none).
  Ref<IQZColumnInfo> ResolveInputColumnInfo();
  bool UsageFits(IQZTuneColumnDefsVendor* vendor, TQZUsageType usage);
  Ref<IQZTuneColumnDefExtension> TuneExtension() const { return fTuneExtension.Extension(); }
  Ref<IQZTuneColumnDefExtensionAccessReference> TuneExtensionAccess() const {
    return fTuneExtension.AccessReference();
  }

  // Under fLinkLock: the weak link to the input column and the stored name.
  mutable TQZSRWLock fLinkLock;
  Ref<IQZColumnInfoReference> fInputColumn;
  std::string fInputColumnInfoName;
  // What the current extension list gives (a list built again replaces them).
  TQZExtensionSlot<IQZTuneColumnDefExtension, IQZTuneColumnDefExtensionAccessReference>
      fTuneExtension;
};

class TQZTuneColumnDefs
    : public TQZImplementsForwarding<TQZColumnDefs, TQZForwards<IQZColumnDefs>, IQZTuneColumnDefs> {
  QZ_CLASS(TQZTuneColumnDefs, TQZColumnDefs)
  QZ_PUBLISHED(TQZTuneColumnDefs)

 public:
  // The owner is kept as the owning tuned source when it is one (nil otherwise).
  explicit TQZTuneColumnDefs(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept;

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZTuneColumnDef>(); }
  TQZTuneColumnDef* TuneDefAt(int32_t index) const {
    return static_cast<TQZTuneColumnDef*>(GetItem(index));
  }
  TQZTuneDataSource* OwnerDataSource() const noexcept { return fOwnerDataSource; }
  IQZTuneColumnDefsVendor* TuneVendor() const noexcept { return fTuneVendor.get(); }

  // Any vendor: kept as IQZTuneColumnDefsVendor, cleared when it is none.
  void SetVendor(IQZColumnInfosVendor* vendor) override;
  void SetColumnDefsVendor(IQZColumnDefsVendor* vendor) override;
  void SetVendorObject(IUnknown* vendor);
  // The defaults of a new definition: default usage utUnspecified, the adjusted usage type with
  // a data type and kind its constraints allow (set before the usage type, which they must
  // suit), then PrepareDefinition. Nothing without a vendor.
  void ApplyVendorDefaults(TQZColumnDef* def) override;
  // In an update bracket: a new definition assigned from the input column (usage adjusted),
  // linked and prepared; a failed step deletes it again. "AInputColumnInfo parameter of
  // TQZTuneColumnDefs.AddInited method must be initialized" for nil.
  TQZTuneColumnDef* AddInitedDef(IQZColumnInfo* inputColumn);

  // IQZTuneColumnDefs
  Ref<IQZTuneColumnDef> AddTuneColumnDef() override;
  Ref<IQZTuneColumnDef> AddDefaultTuneColumnDef() override;
  // "List index (%d) out of bounds" outside the collection.
  Ref<IQZTuneColumnDef> TuneColumnDefAt(int32_t index) override;
  Ref<IQZTuneColumnDef> FindTuneColumnDef(std::string_view name) override;
  Ref<IQZTuneColumnDef> TuneColumnDefByName(std::string_view name) override;
  Ref<IQZTuneColumnDefsVendor> GetTuneColumnDefsVendor() override { return fTuneVendor; }
  Ref<IQZTuneColumnDef> AddInited(IQZColumnInfo* inputColumn) override;

 protected:
  void DoDispose() override;

 private:
  TQZTuneDataSource* fOwnerDataSource;
  Ref<IQZTuneColumnDefsVendor> fTuneVendor;
};

// The access reference of a tuned definition (the owner of its extensions): the target's
// interfaces while it lives, nothing (nil) once it is gone.
class TQZTuneColumnDefAccessReference
    : public TQZForwarding<
          TImplements<TQZColumnDefAccessReference, IQZTuneColumnDefAccessReference>,
          TQZForwardTo<TQZColumnDefAccessReference, IQZColumnDefAccessReference>> {
  QZ_CLASS(TQZTuneColumnDefAccessReference, TQZColumnDefAccessReference)

 public:
  Ref<IQZTuneColumnDef> GetTuneColumnDef() override {
    return TryGetTarget().As<IQZTuneColumnDef>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneColumnDefAccessReference*>(this));
  }

 protected:
  // The target's IQZTuneColumnDef (and its ancestors) while it lives.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

// ---------------------------------------------------------------------------------------
// The mapping extension

class TQZTuneColumnDefMappingExtension;

// The mapping of a tuned definition: contained in the mapping extension (its count is the
// extension's); every question goes to the definition, found anew through the extension's owner.
class TQZTuneColumnDefMapping
    : public TQZImplements<TQZCustomContainedObject, IQZColumnInfoMappingTarget> {
  QZ_CLASS(TQZTuneColumnDefMapping, TQZCustomContainedObject)

 public:
  TQZTuneColumnDefMapping(IUnknown* controller,
                          TQZTuneColumnDefMappingExtension* extension) noexcept
      : TQZImplements(controller), fExtension(extension) {}

  // The definition's get_InputColumnInfoName; empty once it is gone.
  std::string get_SourceName() override;
  // The definition's get_InputColumnInfo; nil once it is gone.
  Ref<IQZColumnInfo> get_Source() override;
  // The definition itself.
  Ref<IQZColumnInfo> get_Target() override;
  // The definition's SetInputColumnInfo with the same change mode.
  void SetSource(IQZColumnInfo* source, uint8_t mode) override;
  // Raises "%s property is read-only" with "Target".
  void set_Target(IQZColumnInfo* value) override;
  // The definition takes source (through its access reference's AssignColumnInfo).
  void Init(IQZColumnInfo* source, bool copyUsage) override;

 private:
  TQZTuneColumnDefMappingExtension* fExtension;
};

// No settings of its own (the definition stores its link): its scheme type is its own, empty.
class TQZTuneColumnDefMappingExtension
    : public TQZImplementsForwarding<TQZColumnDefExtension, TQZForwards<IQZColumnDefExtension>,
                                     IQZTuneColumnDefMappingExtension> {
  QZ_CLASS(TQZTuneColumnDefMappingExtension, TQZColumnDefExtension)
  QZ_PUBLISHED(TQZTuneColumnDefMappingExtension)

 public:
  // The definition's input column; nil when none or the definition is gone.
  Ref<IQZColumnInfo> get_Source() override;
  // The input column's index in its collection; -1 without one.
  int32_t get_SourceIndex() override;
  // Made on the first request; of threads that make it at once one is kept.
  Ref<IQZColumnInfoMappingTarget> get_Mapping() override;
  // The owning definition; nil once it is gone.
  Ref<IQZTuneColumnDef> get_Parent() override { return OwnerAs<IQZTuneColumnDef>(); }

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZTuneColumnDefAccessReference::IID; }
  void DoDispose() override;

 private:
  std::atomic<TQZTuneColumnDefMapping*> fMapping{nullptr};  // owned
};

class TQZTuneColumnDefMappingExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZTuneColumnDefMappingExtensionVendor, IQZColumnDefMappingExtensionFactory,
          IQZTuneColumnDefMappingExtension, TQZTuneColumnDefMappingExtension> {
  QZ_CLASS(TQZTuneColumnDefMappingExtensionVendor, TQZExtensionVendor)
};

// The one vendor of the process, made on first request (of threads that make it at once one is
// kept).
Ref<IQZExtensionVendor> TuneColumnDefMappingExtensionVendor();

// Module initialisation: the published classes; finalisation releases the shared vendor.
void RegisterTuneColumnDefs();
void FinalizeTuneColumnDefs() noexcept;

}  // namespace qz
