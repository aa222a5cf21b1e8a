// Variable extensions: the bases of the extensions a variable carries and of their vendors,
// and the lookups of a variable's mapping extension. A variable hands its extensions its
// access reference (IQZVariableInfoAccessReference) as their owner.
//
//     class TFooExtension : public TQZImplements<TQZVariableExtension, IQZFooExtension> {...};
//     using TFooVendor = TQZExtensionVendorOf<IQZFooVendor, IQZFooExtension, TFooExtension>;
//     Ref<IQZVariableInfoMappingTarget> m = VariableMappingOf(variable);  // raises without one
#pragma once

#include <cstdint>

#include "core/base/reference.h"
#include "core/text/format.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/extensions/extensions.h"
#include "data/variables/variable_infos.h"

namespace qz {

inline constexpr TQZMessage<2> SVariableTypeNotCompatible =
    "%s variable type is not compatible with %s source variable type";

// The extension of a variable info: the owner is the variable's access reference. Extensions
// with settings declare their published table (this base stores nothing).
class TQZVariableInfoExtension
    : public TQZImplementsForwarding<TQZCustomConfigPersistExtension, TQZForwards<IQZExtension>,
                                     IQZVariableInfoExtension> {
  QZ_CLASS(TQZVariableInfoExtension, TQZCustomConfigPersistExtension)

 public:
  // The owner variable; nil once it is gone (or before Initialize).
  Ref<IQZVariableInfo> GetVariableInfoValue() override;
  // Tells the owner variable of a change (its access reference's NotifyChanged), unless the
  // extension is being initialised; nothing once the owner is gone.
  void NotifyOwner();
  // A TQZVariableInfoExtensionAccessReference.
  Ref<IQZExtensionAccessReference> GetExtensionAccessReference() override;

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZVariableInfoAccessReference::IID; }
};

// The access reference of a variable-info extension: weak; the target's extension interface
// only while it lives.
class TQZVariableInfoExtensionAccessReference
    : public TImplements<TQZCustomReference, IQZVariableInfoExtensionAccessReference> {
  QZ_CLASS(TQZVariableInfoExtensionAccessReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZExtension> GetExtensionTarget() override { return TryGetTarget().As<IQZExtension>(); }
  Ref<IQZVariableInfoExtension> GetVariableInfoExtension() override {
    return TryGetTarget().As<IQZVariableInfoExtension>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZVariableInfoExtensionAccessReference*>(this));
  }
};

// The extension of a variable that holds a value.
class TQZVariableExtension
    : public TQZImplementsForwarding<TQZVariableInfoExtension,
                                     TQZForwards<IQZVariableInfoExtension>, IQZVariableExtension> {
  QZ_CLASS(TQZVariableExtension, TQZVariableInfoExtension)

 public:
  // The owner as IQZVariable; nil once it is gone or when it answers none.
  Ref<IQZVariable> GetVariableValue() override;
};

// The base vendors: they create the plain bases.
class TQZVariableInfoExtensionVendor
    : public TQZExtensionVendorOf<IQZVariableInfoExtensionVendor, IQZVariableInfoExtension,
                                  TQZVariableInfoExtension> {
  QZ_CLASS(TQZVariableInfoExtensionVendor, TQZExtensionVendor)
};

class TQZVariableExtensionVendor
    : public TQZExtensionVendorOf<IQZVariableExtensionVendor, IQZVariableExtension,
                                  TQZVariableExtension> {
  QZ_CLASS(TQZVariableExtensionVendor, TQZExtensionVendor)
};

// A variable as IQZVariableInfo (the entry of its info class, which classes holding values reach
// along more than one path).
inline IQZVariableInfo* VariableInfoIntf(TQZVariableInfo* variable) noexcept {
  return static_cast<IQZVariableInfo*>(variable);
}

// The mapping extension of a variable: the extension-list lookup raises "No extension for %s
// base identifier found" when the variable carries none (and the several-extensions error for
// more than one).
Ref<IQZVariableMappingExtension> VariableMappingExtensionOf(IQZVariableInfo* variable);
Ref<IQZVariableInfoMappingTarget> VariableMappingOf(IQZVariableInfo* variable);
// The output mapping extension of a variable; raises as above.
Ref<IQZOutputVariableMappingExtension> OutputVariableMappingExtensionOf(IQZVariableInfo* variable);

}  // namespace qz
