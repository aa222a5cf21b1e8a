#include "data/variables/variable_extensions.h"

#include "core/base/interfaces.h"

namespace qz {

Ref<IQZVariableInfo> TQZVariableInfoExtension::GetVariableInfoValue() {
  return OwnerAs<IQZVariableInfo>();
}

void TQZVariableInfoExtension::NotifyOwner() {
  if (Initializing()) return;
  Ref<IQZVariableInfoAccessReference> access =
      OwnerReference() ? OwnerReference().As<IQZVariableInfoAccessReference>() : nullptr;
  if (access) access->NotifyChanged();
}

Ref<IQZExtensionAccessReference> TQZVariableInfoExtension::GetExtensionAccessReference() {
  Ref<IQZReference> r = FindOrCreateReference<TQZVariableInfoExtensionAccessReference>(this);
  return r ? Ref<IQZExtensionAccessReference>(
                 static_cast<IQZVariableInfoExtensionAccessReference*>(r.get()))
           : nullptr;
}

Ref<IQZVariable> TQZVariableExtension::GetVariableValue() { return OwnerAs<IQZVariable>(); }

namespace {

template <Interface I>
Ref<I> ExtensionOf(IQZVariableInfo* variable) {
  if (!variable) return nullptr;
  Ref<IQZExtensions> list = variable->get_Extensions();
  Ref<IUnknown> e;
  // Raises the lookup error when the list holds none (or several).
  list->GetExtension(I::IID, e);
  return e.As<I>();
}

}  // namespace

Ref<IQZVariableMappingExtension> VariableMappingExtensionOf(IQZVariableInfo* variable) {
  return ExtensionOf<IQZVariableMappingExtension>(variable);
}

Ref<IQZVariableInfoMappingTarget> VariableMappingOf(IQZVariableInfo* variable) {
  Ref<IQZVariableMappingExtension> e = VariableMappingExtensionOf(variable);
  return e ? e->get_Mapping() : nullptr;
}

Ref<IQZOutputVariableMappingExtension> OutputVariableMappingExtensionOf(IQZVariableInfo* variable) {
  return ExtensionOf<IQZOutputVariableMappingExtension>(variable);
}

}  // namespace qz
