// The extensions the variables vendors put on variables: the tune extension of expected
// variables (with the shared empty one), the chained variable extension, and the mapping
// extension of output variables with the mapping it contains. Their vendors are registered in
// the extension vendors locator (one instance each for the process).
//
//     Ref<IQZOutputVariableMapping> m = OutputVariableMappingExtensionOf(v)->GetOutputMapping();
//     m->SetSource(source, 0);            // checks the types; the extensions follow (no query)
//     SetVariableSource(m.get(), source, query);   // the same, asking the user when they differ
//     m->SetSourceEx(source, ecmSynchronize);      // no check, no question
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/format.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/table/item_infos.h"
#include "data/variables/variable_extensions.h"
#include "model/model_intf.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Tune extensions.

class TQZTuneVariableExtension
    : public TQZImplementsForwarding<TQZVariableExtension, TQZForwards<IQZVariableExtension>,
                                     IQZTuneVariableExtension> {
  QZ_CLASS(TQZTuneVariableExtension, TQZVariableExtension)

 public:
  // Hooks of node kinds: leave the usage type; prepare nothing (run when the owner asks its
  // access reference to initialise it, after the variable was added or re-initialised).
  void AdjustUsageType(TQZUsageType& /*usageType*/) override {}
  void PrepareDefaults() override {}
  // The owner as a tuned variable; nil once it is gone.
  Ref<IQZTuneVariable> GetTuneVariableValue() override;
  // No flags here.
  uint8_t GetTuneState() override { return 0; }
  // A TQZTuneVariableExtensionAccessReference.
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZTuneVariableAccessReference::IID; }
};

// The access reference of a tune extension: nil and nothing once the extension is gone.
class TQZTuneVariableExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZTuneVariableExtensionAccessReference> {
  QZ_CLASS(TQZTuneVariableExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZVariableInfoExtension> GetVariableInfoExtension() override {
    return TryGetTarget().As<IQZVariableInfoExtension>();
  }
  Ref<IQZTuneVariableExtension> GetTuneVariableExtension() override {
    return TryGetTarget().As<IQZTuneVariableExtension>();
  }
  // The owner changed (it was added or initialised again): the extension's PrepareDefaults;
  // nothing once it is gone.
  void OwnerChanged() override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZTuneVariableExtensionAccessReference*>(this));
  }
};

// The empty tune extension: one instance for the process, bound to no variable (it takes no
// owner and hands out no access reference); every getter answers nil, and its vendor is the
// registered empty tune vendor.
class TQZNullTuneVariableExtension : public TQZCustomNullExtension<IQZNullTuneVariableExtension> {
  QZ_CLASS(TQZNullTuneVariableExtension, TQZCustomNullExtension<IQZNullTuneVariableExtension>)

 public:
  // NullTuneVariableExtensionVendor (looked up, not held: the vendor holds the extension).
  Ref<IQZClassVendor> get_Vendor() override;
  Ref<IQZVariableInfo> GetVariableInfoValue() override { return nullptr; }
  Ref<IQZVariable> GetVariableValue() override { return nullptr; }
  void AdjustUsageType(TQZUsageType& /*usageType*/) override {}
  void PrepareDefaults() override {}
  Ref<IQZTuneVariable> GetTuneVariableValue() override { return nullptr; }
  uint8_t GetTuneState() override { return 0; }
};

// Hands out the shared empty tune extension instead of creating one.
class TQZNullTuneVariableExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZNullTuneVariableExtensionVendor, IQZTuneVariableExtensionFactory,
          IQZNullTuneVariableExtension, TQZNullTuneVariableExtension> {
  QZ_CLASS(TQZNullTuneVariableExtensionVendor, TQZExtensionVendor)

 public:
  // The shared extension, made on first use (published once).
  Ref<IQZNullTuneVariableExtension> SharedExtension();

 protected:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
  void DoDispose() override;

 private:
  std::atomic<IQZNullTuneVariableExtension*> fExtension{nullptr};  // counted, set once
};

// ---------------------------------------------------------------------------------------
// Chained variable extensions.

class TQZVariableInfoChainedExtensionReference
    : public TImplements<TQZCustomReference, IQZVariableInfoChainedExtensionReference> {
  QZ_CLASS(TQZVariableInfoChainedExtensionReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZChainedExtension> GetChainedExtensionTarget() override {
    return TryGetTarget().As<IQZChainedExtension>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZVariableInfoChainedExtensionReference*>(this));
  }
};

// A variable extension that follows the like extension of its variable's source (found there
// as IQZVariableInfoChainedExtension) until the user changes it; every change is also reported
// to the owner variable.
class TQZVariableInfoChainedExtension
    : public TQZImplementsForwarding<TQZCustomChainedExtension, TQZForwards<IQZChainedExtension>,
                                     IQZVariableInfoChainedExtension> {
  QZ_CLASS(TQZVariableInfoChainedExtension, TQZCustomChainedExtension)

 public:
  // The owner variable; nil once it is gone.
  Ref<IQZVariableInfo> GetVariableInfoValue() override;

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZVariableInfoAccessReference::IID; }
  const TGUID& ChainedType() const noexcept override {
    return IQZVariableInfoChainedExtension::IID;
  }
  const TGUID& ChainedReferenceType() const noexcept override {
    return IQZVariableInfoChainedExtensionReference::IID;
  }
  // Notifies OnChange, then the owner variable.
  void DoChanged() override;
  // Also answers IQZVariableInfoChainedExtensionReference with its reference.
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;
};

// ---------------------------------------------------------------------------------------
// Mappings.

class TQZVariableMappingExtension;

// The mapping of a variable onto its source: a contained object of its mapping extension (it
// counts its references on the extension). It holds the source weakly and records the source's
// name, which is what is stored; the target is the extension's owner variable.
class TQZExtensionContainedVariableMapping
    : public TQZImplements<TQZCustomContainedObject, IQZVariableInfoMappingTarget> {
  QZ_CLASS(TQZExtensionContainedVariableMapping, TQZCustomContainedObject)

 public:
  TQZExtensionContainedVariableMapping(IUnknown* controller,
                                       TQZVariableMappingExtension* extension) noexcept
      : TQZImplements(controller), fExtension(extension) {}

  // A live source's non-empty name is recorded first; the recorded name.
  std::string get_SourceName() override;
  // The source while it lives, else nil.
  Ref<IQZVariableInfo> get_Source() override;
  // The extension's owner variable; nil once it is gone.
  Ref<IQZVariableInfo> get_Target() override;
  // SetSourceQueried without a query: the source is checked, the chained extensions follow it
  // when none differs and keep their values otherwise. The mode is not used.
  void SetSource(IQZVariableInfo* source, uint8_t mode) override;
  // Raises "%s property is read-only" with "Target".
  void set_Target(IQZVariableInfo* value) override;
  // The target takes the source's properties (its usage too with assignUsage) through its
  // access reference, then the source is assigned (no check).
  void Init(IQZVariableInfo* source, bool assignUsage) override;

  // CheckSource; the target's chained extensions follow the source's in the mode query decides
  // (the query is asked only when some differ); a cancel changes nothing. Then AssignSource.
  void SetSourceQueried(IQZVariableInfo* source, IQZMessageQueryDelegate* query);
  // Records the source (nil clears the link and the name), lets the target take what it takes
  // from its source, and reports the target changed when the recorded name changed. Raises
  // "Interface with %s identifier not supported by the object" for a source without a weak
  // reference.
  void AssignSource(IQZVariableInfo* source);

  // The recorded name as stored and loaded (a load restores no link).
  void StoreSourceName(std::string_view name);

 protected:
  // Raises when source may not be the target's source (nothing here).
  virtual void CheckSource(IQZVariableInfo* /*source*/) {}
  // The chained-extensions access of the target's extensions; nil when the target is gone.
  virtual Ref<IQZChainedExtensionsAccess> GetChainedExtensionsAccess();
  // The recorded name differs from source's (empty for nil).
  virtual bool IsSourceChanged(IQZVariableInfo* source);
  // What the target takes from a source it is assigned (nothing here).
  virtual void AssignFromSource(IQZVariableInfo* /*source*/, bool /*notify*/) {}
  // The extension tells its owner.
  virtual void NotifyChanged();
  TQZVariableMappingExtension* Extension() const noexcept { return fExtension; }

 private:
  TQZVariableMappingExtension* fExtension;
  TQZMappingSource<IQZVariableInfoReference, IQZVariableInfo,
                   &IQZVariableInfoReference::GetVariableInfoTarget>
      fSource;
};

// The mapping of an output variable: a compatible source only, the source's default usage type,
// and the variable's chained extensions following the source's.
class TQZExtensionOutputVariableMapping
    : public TQZImplementsForwarding<TQZExtensionContainedVariableMapping,
                                     TQZForwards<IQZVariableInfoMappingTarget>,
                                     IQZOutputVariableMapping> {
  QZ_CLASS(TQZExtensionOutputVariableMapping, TQZExtensionContainedVariableMapping)

 public:
  using TQZForward::TQZForward;
  // AssignSource (no check), then the chained extensions follow the source's with mode
  // (a TQZSourceExtensionChangeQueryMode), nothing asked.
  void SetSourceEx(IQZVariableInfo* source, uint8_t mode) override;

 protected:
  // "%s variable type is not compatible with %s source variable type" (target, source) unless
  // the types are equal, a Float target takes an Integer source, or one side is Variant and
  // the other not None. A nil source or a missing target passes.
  void CheckSource(IQZVariableInfo* source) override;
  Ref<IQZChainedExtensionsAccess> GetChainedExtensionsAccess() override;
  // The target's AssignDefaultUsageType.
  void AssignFromSource(IQZVariableInfo* source, bool notify) override;

 private:
  Ref<IQZOutputVariableAccessReference> OutputAccess() const;
};

// The extension every mapped variable carries: it contains its mapping (made on first use and
// published once) and stores the mapping's source name as "Mapping" / "Source".
class TQZVariableMappingExtension
    : public TQZImplementsForwarding<TQZVariableExtension, TQZForwards<IQZVariableExtension>,
                                     IQZVariableMappingExtension> {
  QZ_CLASS(TQZVariableMappingExtension, TQZVariableExtension)
  QZ_PUBLISHED(TQZVariableMappingExtension)

 public:
  Ref<IQZVariableInfo> get_Source() override;
  // The source's index in its list; -1 without a source.
  int32_t get_SourceIndex() override;
  Ref<IQZVariableInfoMappingTarget> get_Mapping() override;

  // The contained mapping; nil once the extension is disposed.
  TQZExtensionContainedVariableMapping* MappingObject();
  // The owner's access reference (what Initialize took) as T; nil without one.
  template <Interface T>
  Ref<T> OwnerAccess() const {
    const Ref<IUnknown>& owner = OwnerReference();
    return owner ? owner.As<T>() : nullptr;
  }
  // Persistence: the mapping's source name (following a live source) and its load.
  std::string SavedSourceName() const;
  void StoreSourceName(const std::string& value);

 protected:
  // The mapping of the extension's class (a plain mapping here).
  virtual TQZExtensionContainedVariableMapping* CreateMapping();
  void DoDispose() override;

 private:
  std::atomic<TQZExtensionContainedVariableMapping*> fMapping{nullptr};  // owned
};

class TQZOutputVariableMappingExtension
    : public TQZImplementsForwarding<TQZVariableMappingExtension,
                                     TQZForwards<IQZVariableMappingExtension>,
                                     IQZOutputVariableMappingExtension> {
  QZ_CLASS(TQZOutputVariableMappingExtension, TQZVariableMappingExtension)

 public:
  Ref<IQZOutputVariableMapping> GetOutputMapping() override;

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZOutputVariableAccessReference::IID; }
  TQZExtensionContainedVariableMapping* CreateMapping() override;
};

class TQZOutputVariableMappingExtensionVendor
    : public TQZFactoryExtensionVendorOf<
          IQZOutputVariableMappingExtensionVendor, IQZVariableMappingExtensionFactory,
          IQZOutputVariableMappingExtension, TQZOutputVariableMappingExtension> {
  QZ_CLASS(TQZOutputVariableMappingExtensionVendor, TQZExtensionVendor)
};

// ---------------------------------------------------------------------------------------
// The registered vendors and routines.

// The registered vendor instances (nil before the module registered them).
Ref<IQZExtensionVendor> NullTuneVariableExtensionVendor();
Ref<IQZExtensionVendor> OutputVariableMappingExtensionVendor();

// SetSourceQueried of the mapping when it is one of these, else its SetSource(source, 0).
void SetVariableSource(IQZVariableInfoMapping* mapping, IQZVariableInfo* source,
                       IQZMessageQueryDelegate* query);

// The variable's single extension supporting iid, queried for iid; false for a nil variable,
// none or several.
bool FindVariableInfoExtension(IQZVariableInfo* variable, const TGUID& iid,
                               Ref<IUnknown>& extension);
// The same, raising the list's lookup errors ("No extension for %s base identifier found",
// "There are several extensions for %s base identifier").
void GetVariableInfoExtension(IQZVariableInfo* variable, const TGUID& iid,
                              Ref<IUnknown>& extension);
// The tuned variable's tune extension queried for iid; "Interface with %s identifier not
// supported by the object" when it has none or lacks iid.
void GetTuneVariableExtension(IQZTuneVariable* variable, const TGUID& iid,
                              Ref<IUnknown>& extension);
// The same for any variable, first cast to IQZTuneVariable (the interface-cast error).
void GetTuneVariableExtensionOf(IQZVariable* variable, const TGUID& iid, Ref<IUnknown>& extension);
// text holds "%" + the variable's name + "%", compared without regard to case.
bool TextReferencesVariable(std::string_view text, IQZVariableInfo* variable);
// The chained extensions behind access follow the variable's (none for nil) with mode.
void UpdateVariableExtensions(IQZChainedExtensionsAccess* access, IQZVariableInfo* variable,
                              uint8_t mode);
// The same in the mode a query decides (SyncExtensionsWithPrompt); a cancel changes nothing.
void SyncVariableExtensions(IQZChainedExtensionsAccess* access, IQZVariableInfo* variable,
                            IQZMessageQueryDelegate* query, bool& cancelled);

// Module initialisation: the vendors' registrations, information interfaces and the stored
// form of mappings; finalisation withdraws them.
void RegisterVariableDefExtensions();
void FinalizeVariableDefExtensions() noexcept;

}  // namespace qz
