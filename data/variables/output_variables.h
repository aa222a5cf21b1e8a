// Output variables: the variables a node publishes on a variables output port when the user
// may configure them. Each usually takes its value from a source variable through its mapping
// extension (IQZOutputVariableMappingExtension); the user may add variables of their own. A
// variable is saved only when it carries something of its own, and the port's vendor
// (IQZOutputVariablesVendor) adjusts a variable through its output access reference.
//
//     Owned<TQZOutputVariableItems> items = NewOwned<TQZOutputVariableItems>();
//     items->SetVendor(vendor);            // kept only as IQZOutputVariablesVendor
//     Ref<IQZOutputVariableAccessReference> ref = variable->GetOutputAccessReference();
//     ref->AssignDefaultUsageType(source, false);
//     bool failed = false;
//     ResolveOutputMappingSource(owner, sources, variable, {roCanRaiseError}, failed);
#pragma once

#include "data/data_intf.h"
#include "data/table/derived_types.h"
#include "data/variables/variables.h"

namespace qz {

class TQZOutputVariableItems;

inline constexpr TQZMessage<2> SSourceVariableNotFound =
    "Failed to find the source variable %s for the configurable variable %s";

class TQZOutputVariable : public TQZVariable {
  QZ_CLASS(TQZOutputVariable, TQZVariable)

 public:
  TQZOutputVariableItems* OutputItems() const noexcept;
  // Saved when the origin is custom or pattern; otherwise when the extension list holds more
  // than the mapping extension (whose lookup raises when it is missing).
  bool StoreItem() const override;
  // The inherited copy, then the chained extensions follow the source's (mode 1).
  void AssignVariableInfo(IQZVariableInfo* source, bool resetUsage) override;
  Ref<IQZOutputVariableAccessReference> GetOutputAccessReference();
  // The output access reference (the owner of the variable's extensions).
  Ref<IQZEditableVariableAccessReference> GetEditableAccessReference() override;
  // The source's default usage type, notified or silently, unless the collection's vendor
  // declares it configurable and the origin is set. Outside a collection (no vendor) the
  // source's is taken.
  void AssignOutputDefaultUsageType(IQZVariableInfo* source, bool notify);

 protected:
  // A chained extension is saved only when it asks to be.
  void ExtensionsCreated() override;
};

class TQZOutputVariableItems : public TQZVariableItems {
  QZ_CLASS(TQZOutputVariableItems, TQZVariableItems)

 public:
  explicit TQZOutputVariableItems(TQZObject* owner = nullptr, TQZItemClass itemClass = {}) noexcept
      : TQZVariableItems(owner, itemClass) {}

  TQZItemClass ItemBaseClass() const override { return ItemClassOf<TQZOutputVariable>(); }
  TQZOutputVariable* OutputVariableAt(int32_t index) const {
    return static_cast<TQZOutputVariable*>(GetItem(index));
  }
  // The vendor is kept as IQZOutputVariablesVendor; another vendor is kept as nil.
  using TQZVariableItems::SetVendor;
  void SetVendor(IQZVariableInfosVendor* vendor) override;
  void SetVariablesVendor(IQZVariablesVendor* vendor) override;
  IQZOutputVariablesVendor* OutputVendor() const noexcept { return fOutputVendor.get(); }

 protected:
  void DoDispose() override;

 private:
  Ref<IQZOutputVariablesVendor> fOutputVendor;
};

// The access reference of an output variable; nothing (nil) once it is gone.
class TQZOutputVariableAccessReference
    : public TImplements<TQZCustomReference, IQZOutputVariableAccessReference> {
  QZ_CLASS(TQZOutputVariableAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZVariableInfo> GetVariableInfo() override { return TryGetTarget().As<IQZVariableInfo>(); }
  Ref<IUnknown> GetScope() override;
  void NotifyChanged() override;
  Ref<IQZVariable> GetVariable() override { return TryGetTarget().As<IQZVariable>(); }
  Ref<IQZNotifyDelegateConnectionPoint> GetOnDataTypeChange() override;
  Ref<IQZEditableVariable> GetEditableVariable() override {
    return TryGetTarget().As<IQZEditableVariable>();
  }
  void AssignVariableInfo(IQZVariableInfo* source, bool resetUsage) override;
  void AssignDefaultUsageType(IQZVariableInfo* source, bool notify) override;
  Ref<IQZChainedExtensionsAccess> GetChainedExtensionHelper() override;
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZOutputVariableAccessReference*>(this));
  }

 private:
  TQZOutputVariable* LiveVariable(Ref<IUnknown>& hold);
};

// Restores the stored mapping of an output variable from the source variables by the name it
// records (nothing when it records none): a source of that name and a compatible type is
// linked with SetSourceEx(source, 3). Otherwise failed is set (unless roCanRaiseError), the
// mapping is cleared with roKillUnrestored, and roCanRaiseError raises "%s variable type is
// not compatible with %s source variable type" or "Failed to find the source variable %s for
// the configurable variable %s" with sender. A variable without an output mapping extension
// raises the extension-list error.
void ResolveOutputMappingSource(const TQZObject* sender, IQZVariableInfos* sourceInfos,
                                IQZVariableInfo* variable, TQZReviveOptions options, bool& failed);

}  // namespace qz
