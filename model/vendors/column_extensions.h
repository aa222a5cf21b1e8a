// Column extensions: the bases of the extensions a column info, a column definition and a tuned
// column carry, with their vendors and weak access references; the shared empty tune extension;
// and the mapping extensions that bind an output column definition to the source column it
// takes its definition from. A column hands its extensions its access reference as their owner,
// so every getter answers nil once the column is gone.
//
//     class TFooExtension : public TQZImplements<TQZTuneColumnDefExtension, IQZFoo> {...};
//     Ref<IQZColumnInfoMappingTarget> m = ColumnDefMappingOf(outputDef);  // raises without one
//     m->SetSource(inputColumn, false);  // "%s column type is not compatible with ..." on a
//                                        // Float source under an Integer definition
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/interfaces.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/table/column_defs.h"
#include "data/table/item_infos.h"

namespace qz {

// The extension of a column info; its owner is the column's access reference.
class TQZColumnInfoExtension
    : public TQZImplementsForwarding<TQZCustomConfigPersistExtension, TQZForwards<IQZExtension>,
                                     IQZColumnInfoExtension> {
  QZ_CLASS(TQZColumnInfoExtension, TQZCustomConfigPersistExtension)

 public:
  // The owner column; nil before Initialize and once the column is gone.
  Ref<IQZColumnInfo> GetColumnInfoValue() override { return OwnerAs<IQZColumnInfo>(); }
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;
  // Tells the owner column that the extension changed (its Changed(false)); nothing while the
  // extension is initialised or once the column is gone.
  void NotifyOwner();
  // The owner's access reference as Initialize took it, as I; nil before Initialize or when it
  // answers no I.
  template <Interface I>
  Ref<I> OwnerAccessAs() const {
    const Ref<IUnknown>& owner = OwnerReference();
    return owner ? owner.As<I>() : nullptr;
  }

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZColumnInfoAccessReference::IID; }
};

class TQZColumnDefExtension
    : public TQZImplementsForwarding<TQZColumnInfoExtension, TQZForwards<IQZColumnInfoExtension>,
                                     IQZColumnDefExtension> {
  QZ_CLASS(TQZColumnDefExtension, TQZColumnInfoExtension)

 public:
  // The owner definition; nil before Initialize and once it is gone.
  Ref<IQZColumnDef> GetColumnDefValue() override { return OwnerAs<IQZColumnDef>(); }

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZColumnDefAccessReference::IID; }
};

// The extension a tuned-columns vendor puts on every expected column (node kinds derive theirs).
class TQZTuneColumnDefExtension
    : public TQZImplementsForwarding<TQZColumnDefExtension, TQZForwards<IQZColumnDefExtension>,
                                     IQZTuneColumnDefExtension> {
  QZ_CLASS(TQZTuneColumnDefExtension, TQZColumnDefExtension)

 public:
  // The owner tuned column; nil before Initialize and once it is gone.
  Ref<IQZTuneColumnDef> GetTuneColumnDefValue() override { return OwnerAs<IQZTuneColumnDef>(); }
  uint8_t GetTuneState() override { return DoGetTuneState(); }
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;
  // Run when the owner reports a change through the access reference: nothing here. A tuned
  // column also runs it to prepare a column it got (the extension's own defaults).
  virtual void OwnerChanged() {}
  // May change the usage type read from the owner tuned column, after its vendor: nothing here.
  virtual void AdjustUsageType(TQZUsageType& /*usageType*/) {}

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZTuneColumnDefAccessReference::IID; }
  // The configured-state flags of node extensions: none here.
  virtual uint8_t DoGetTuneState() { return 0; }
};

// The empty tune extension: one shared instance, bound to no column; every getter answers nil,
// and its vendor is the empty tune vendor.
class TQZNullTuneColumnDefExtension : public TQZCustomNullExtension<IQZNullTuneColumnDefExtension> {
  QZ_CLASS(TQZNullTuneColumnDefExtension, TQZCustomNullExtension<IQZNullTuneColumnDefExtension>)

 public:
  // The registered empty tune vendor (NullTuneColumnDefExtensionVendor); a kind of its own
  // answers its vendor.
  Ref<IQZClassVendor> get_Vendor() override;
  Ref<IQZColumnInfo> GetColumnInfoValue() override { return nullptr; }
  Ref<IQZColumnDef> GetColumnDefValue() override { return nullptr; }
  Ref<IQZTuneColumnDef> GetTuneColumnDefValue() override { return nullptr; }
  uint8_t GetTuneState() override { return 0; }
};

// The access references of column extensions: weak; the target's extension interface only
// while it lives.
class TQZColumnInfoExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZColumnInfoExtensionAccessReference> {
  QZ_CLASS(TQZColumnInfoExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZColumnInfoExtension> GetColumnInfoExtension() override {
    return TryGetTarget().As<IQZColumnInfoExtension>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZColumnInfoExtensionAccessReference*>(this));
  }
};

class TQZTuneColumnDefExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZTuneColumnDefExtensionAccessReference> {
  QZ_CLASS(TQZTuneColumnDefExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZColumnInfoExtension> GetColumnInfoExtension() override {
    return TryGetTarget().As<IQZColumnInfoExtension>();
  }
  Ref<IQZTuneColumnDefExtension> GetTuneColumnDefExtension() override {
    return TryGetTarget().As<IQZTuneColumnDefExtension>();
  }
  // The extension's OwnerChanged; nothing once it is gone.
  void OwnerChanged() override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneColumnDefExtensionAccessReference*>(this));
  }
};

// ---------------------------------------------------------------------------------------
// Mappings

class TQZColumnDefMappingExtension;

// The binding of a column to its source column: a weak link to the source and the source's last
// known name. Kinds decide which sources they take, what the target takes from a source, and
// which chained extensions follow it.
class TQZBaseColumnInfoMapping
    : public TQZImplements<TQZCustomContainedObject, IQZColumnInfoMappingTarget> {
  QZ_CLASS(TQZBaseColumnInfoMapping, TQZCustomContainedObject)

 public:
  explicit TQZBaseColumnInfoMapping(IUnknown* controller) noexcept : TQZImplements(controller) {}

  // The live source's non-empty name becomes the stored one; the stored name.
  std::string get_SourceName() override;
  // The source while it lives; nil otherwise.
  Ref<IQZColumnInfo> get_Source() override;
  // The source check, then the target's chained extensions follow the source's in the mode the
  // prompt decides (without a query: changed ones keep their values); a cancel changes
  // nothing; then the source is assigned. The interface's mode asks nobody.
  void SetSource(IQZColumnInfo* source, uint8_t /*mode*/) override {
    SetSourceQueried(source, nullptr);
  }
  void SetSourceQueried(IQZColumnInfo* source, IQZMessageQueryDelegate* query);
  // Raises "%s property is read-only" with "Target".
  void set_Target(IQZColumnInfo* value) override;
  // The target takes the source's properties (its usage too with copyUsage), then the source is
  // assigned; the source is not checked.
  void Init(IQZColumnInfo* source, bool copyUsage) override;

  // Binds source (nil unbinds and clears the name): its weak reference (the interface-cast
  // error for a source without one, nothing changed then) and name, the target's share of the
  // source (AssignFromSource), and the target's change notification when the name changed.
  void AssignSource(IQZColumnInfo* source);
  // The stored name as loaded.
  void StoreSourceName(std::string_view value) { fSource.StoreName(value); }

 protected:
  // What the target takes from a new source (nil included); nothing here.
  virtual void AssignFromSource(IQZColumnInfo* /*source*/, bool /*flag*/) {}
  // Raises for a source the kind does not take; all pass here.
  virtual void CheckSource(IQZColumnInfo* /*source*/) {}
  // The chained-extensions access of the target's extensions; nil here.
  virtual Ref<IQZChainedExtensionsAccess> GetChainedExtensionsAccess() { return nullptr; }
  // The stored name differs from the source's (the empty name for nil).
  virtual bool IsSourceChanged(IQZColumnInfo* source);
  // Tells the target that its mapping changed.
  virtual void NotifyChanged() = 0;
  // The target takes the source's properties.
  virtual void InitTarget(IQZColumnInfo* source, bool copyUsage) = 0;
  void DoDispose() override;

 private:
  TQZMappingSource<IQZColumnInfoReference, IQZColumnInfo,
                   &IQZColumnInfoReference::GetColumnInfoTarget>
      fSource;
};

// The mapping contained in a mapping extension (alive as long as the extension): its target is
// the extension's owner column.
class TQZExtensionContainedColumnDefMapping : public TQZBaseColumnInfoMapping {
  QZ_CLASS(TQZExtensionContainedColumnDefMapping, TQZBaseColumnInfoMapping)

 public:
  TQZExtensionContainedColumnDefMapping(IUnknown* controller,
                                        TQZColumnDefMappingExtension* extension) noexcept
      : TQZBaseColumnInfoMapping(controller), fExtension(extension) {}
  Ref<IQZColumnInfo> get_Target() override;
  TQZColumnDefMappingExtension* Extension() const noexcept { return fExtension; }

 protected:
  void NotifyChanged() override;
  // Through the owner's IQZColumnDefAccessReference (AssignColumnInfo).
  void InitTarget(IQZColumnInfo* source, bool copyUsage) override;

 private:
  TQZColumnDefMappingExtension* fExtension;
};

// The mapping of an output column: compatible sources only (equal types, a Float target over
// an Integer source, Variant on one side and not None on the other), the source's default usage
// type, and the target's chained extensions following the source's.
class TQZExtensionOutputColumnDefMapping
    : public TQZImplementsForwarding<TQZExtensionContainedColumnDefMapping,
                                     TQZForwards<IQZColumnInfoMappingTarget>,
                                     IQZOutputColumnDefMapping> {
  QZ_CLASS(TQZExtensionOutputColumnDefMapping, TQZExtensionContainedColumnDefMapping)

 public:
  using TQZForward::TQZForward;
  // Assigns the source, then the chained extensions follow the source's with mode (nothing
  // asked, nothing checked).
  void SetSourceEx(IQZColumnInfo* source, uint8_t mode) override;

 protected:
  // Raises "%s column type is not compatible with %s source column type" (target, source) for
  // an incompatible pair; a nil source or a missing target passes.
  void CheckSource(IQZColumnInfo* source) override;
  // The target's ApplyDefaultUsage(source, flag).
  void AssignFromSource(IQZColumnInfo* source, bool flag) override;
  Ref<IQZChainedExtensionsAccess> GetChainedExtensionsAccess() override;

 private:
  Ref<IQZOutputColumnDefAccessReference> OutputAccess();
};

// The extension that holds a column definition's mapping, made on first use (published once).
// Stored: "Mapping" ("Сопоставление с исходным столбцом") with "Source" ("Исходный столбец").
class TQZColumnDefMappingExtension
    : public TQZImplementsForwarding<TQZColumnDefExtension, TQZForwards<IQZColumnDefExtension>,
                                     IQZColumnDefMappingExtension> {
  QZ_CLASS(TQZColumnDefMappingExtension, TQZColumnDefExtension)
  QZ_PUBLISHED(TQZColumnDefMappingExtension)

 public:
  // The mapping's source; nil without one.
  Ref<IQZColumnInfo> get_Source() override;
  // The source's position in its list; -1 without a source.
  int32_t get_SourceIndex() override;
  Ref<IQZColumnInfoMappingTarget> get_Mapping() override;

  // The mapping object (made once; nil once the extension is disposed).
  TQZBaseColumnInfoMapping* Mapping();
  // The stored form: the mapping's source name (following a live source).
  std::string SavedSourceName() const;
  void StoreSourceName(const std::string& value);

 protected:
  // A new mapping of the extension's kind, contained in it.
  virtual TQZBaseColumnInfoMapping* CreateMapping();
  void DoDispose() override;

 private:
  std::atomic<TQZBaseColumnInfoMapping*> fMapping{nullptr};  // owned
};

class TQZOutputColumnDefMappingExtension
    : public TQZImplementsForwarding<TQZColumnDefMappingExtension,
                                     TQZForwards<IQZColumnDefMappingExtension>,
                                     IQZOutputColumnDefMappingExtension> {
  QZ_CLASS(TQZOutputColumnDefMappingExtension, TQZColumnDefMappingExtension)

 public:
  Ref<IQZOutputColumnDefMapping> GetOutputMapping() override;

 protected:
  const TGUID& OwnerType() const noexcept override {
    return IQZOutputColumnDefAccessReference::IID;
  }
  TQZBaseColumnInfoMapping* CreateMapping() override;
};

// ---------------------------------------------------------------------------------------
// Vendors

class TQZColumnInfoExtensionVendor
    : public TQZFactoryExtensionVendorOf<IQZColumnInfoExtensionVendor,
                                         IQZColumnInfoExtensionFactory, IQZColumnInfoExtension,
                                         TQZColumnInfoExtension> {
  QZ_CLASS(TQZColumnInfoExtensionVendor, TQZExtensionVendor)
};

class TQZColumnDefExtensionVendor
    : public TQZFactoryExtensionVendorOf<IQZColumnDefExtensionVendor, IQZColumnDefExtensionFactory,
                                         IQZColumnDefExtension, TQZColumnDefExtension> {
  QZ_CLASS(TQZColumnDefExtensionVendor, TQZExtensionVendor)
};

class TQZTuneColumnDefExtensionVendor
    : public TQZFactoryExtensionVendorOf<IQZTuneColumnDefExtensionVendor,
                                         IQZTuneColumnDefExtensionFactory,
                                         IQZTuneColumnDefExtension, TQZTuneColumnDefExtension> {
  QZ_CLASS(TQZTuneColumnDefExtensionVendor, TQZExtensionVendor)
};

// Hands out the shared empty tune extension instead of creating one.
class TQZNullTuneColumnDefExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZNullTuneColumnDefExtensionVendor, IQZTuneColumnDefExtensionFactory,
          IQZNullTuneColumnDefExtension, TQZNullTuneColumnDefExtension> {
  QZ_CLASS(TQZNullTuneColumnDefExtensionVendor, TQZExtensionVendor)

 public:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// The base of mapping extension vendors (never registered).
class TQZColumnDefMappingExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZColumnDefMappingExtensionVendor, IQZColumnDefMappingExtensionFactory,
          IQZColumnDefMappingExtension, TQZColumnDefMappingExtension> {
  QZ_CLASS(TQZColumnDefMappingExtensionVendor, TQZExtensionVendor)
};

class TQZOutputColumnDefMappingExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZOutputColumnDefMappingExtensionVendor, IQZColumnDefMappingExtensionFactory,
          IQZOutputColumnDefMappingExtension, TQZOutputColumnDefMappingExtension> {
  QZ_CLASS(TQZOutputColumnDefMappingExtensionVendor, TQZExtensionVendor)
};

// The registered singletons of the two concrete vendors (found by GUID in the extension vendors
// locator too) and the shared empty tune extension, made on first use.
Ref<IQZTuneColumnDefExtensionVendor> NullTuneColumnDefExtensionVendor();
Ref<IQZExtensionVendor> OutputColumnDefMappingExtensionVendor();
Ref<IQZNullTuneColumnDefExtension> NullTuneColumnDefExtension();

// ---------------------------------------------------------------------------------------
// Lookups

// The single extension of the column supporting I; nil for a nil column, none or several.
template <Interface I>
Ref<I> FindColumnInfoExtension(IQZColumnInfo* column) {
  return column ? FindExtensionAs<I>(column->get_Extensions().get()) : nullptr;
}
// The same, raising "No extension for %s base identifier found" or "There are several
// extensions for %s base identifier".
template <Interface I>
Ref<I> GetExtensionOf(IQZColumnInfo* column) {
  Ref<IUnknown> e;
  column->get_Extensions()->GetExtension(I::IID, e);
  return e.As<I>();
}
// The tuned column's tune extension as I; raises "Interface with %s identifier not supported by
// the object" when it lacks I (or the column has none).
template <Interface I>
Ref<I> GetColumnDefExtension(IQZTuneColumnDef* column) {
  Ref<IQZTuneColumnDefExtension> e = column ? column->get_Extension() : nullptr;
  if (!e) CreateIntfNotSupportedError(I::IID)->Raise();
  return QueryInterfaceOrRaise<I>(static_cast<IUnknown*>(e.get()));
}
// As GetColumnDefExtension for any column definition, which must be a tuned column (the
// interface-cast error otherwise).
template <Interface I>
Ref<I> GetTuneColumnDefExtension(IQZColumnDef* column) {
  Ref<IQZTuneColumnDef> tuned = QueryInterfaceOrRaiseNotNil<IQZTuneColumnDef>(column);
  return GetColumnDefExtension<I>(tuned.get());
}

// The mapping extension of a definition and its mapping; raise as GetExtensionOf.
Ref<IQZColumnDefMappingExtension> ColumnDefMappingExtensionOf(IQZColumnInfo* column);
Ref<IQZColumnInfoMappingTarget> ColumnDefMappingOf(IQZColumnInfo* column);

// The column's extensions (nil for a nil column) through access: UpdateExtensions with mode,
// or the prompting synchronisation (cancelled set when the user cancels).
void UpdateColumnExtensions(IQZChainedExtensionsAccess* access, IQZColumnInfo* column,
                            uint8_t mode);
void SyncColumnExtensions(IQZChainedExtensionsAccess* access, IQZColumnInfo* column,
                          IQZMessageQueryDelegate* query, bool& cancelled);

// Module initialisation: the stored form of the mapping extension and the two vendors in the
// extension vendors list; finalisation withdraws them and releases the shared empty extension.
void RegisterColumnExtensions();
void FinalizeColumnExtensions() noexcept;

}  // namespace qz
