/*
 * Turns calls on a mapping into calls on the tuned variable behind its extension, keeping no link
 * or name of its own. The mapping asks its extension for the variable, and the extension looks it
 * up from its owner on each call, so a variable that is gone shows as nil, an empty name, an index
 * of -1 or a call that does nothing. Two objects are built on demand behind atomic pointers: the
 * mapping of each extension, freed when that is disposed, and one vendor, released at
 * finalisation.
 */
#include "data/variables/tune_variable_mapping.h"

#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/threads/atomics.h"
#include "data/variables/tune_variables.h"

namespace qz {

namespace {

TQZTuneVariable* TuneObjectOf(IQZTuneVariable* variable) {
  return variable ? dynamic_cast<TQZTuneVariable*>(variable) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TQZTuneVariableMapping

std::string TQZTuneVariableMapping::get_SourceName() {
  Ref<IQZTuneVariable> v = fExtension->GetTuneVariable();
  return v ? v->get_SourceVariableName() : std::string();
}

Ref<IQZVariableInfo> TQZTuneVariableMapping::get_Source() { return fExtension->get_Source(); }

Ref<IQZVariableInfo> TQZTuneVariableMapping::get_Target() {
  Ref<IQZTuneVariable> v = fExtension->GetTuneVariable();
  return v ? Ref<IQZVariableInfo>(v.get()) : nullptr;
}

void TQZTuneVariableMapping::SetSource(IQZVariableInfo* source, uint8_t mode) {
  Ref<IQZTuneVariable> v = fExtension->GetTuneVariable();
  if (!v) return;
  // A nil source is still passed on: SetSourceVariable gets nil with the mode, instead of the call
  // being dropped.
  Ref<IQZVariable> variable = source ? Ref<IUnknown>(source).As<IQZVariable>() : nullptr;
  v->SetSourceVariable(variable.get(), mode);
}

void TQZTuneVariableMapping::set_Target(IQZVariableInfo* /*value*/) {
  CreateSenderErrorFmt(this, SPropertyReadOnly, {"Target"})->Raise();
}

void TQZTuneVariableMapping::Init(IQZVariableInfo* source, bool assignUsage) {
  Ref<IQZTuneVariable> v = fExtension->GetTuneVariable();
  // The cast gives nil for another implementation of the interface, and Init then copies nothing.
  // The reference in v must outlive the raw pointer.
  TQZTuneVariable* object = TuneObjectOf(v.get());
  if (!object) return;
  if (Ref<IQZEditableVariableAccessReference> access = object->GetEditableAccessReference())
    access->AssignVariableInfo(source, assignUsage);
}

// ---------------------------------------------------------------------------------------
// TQZTuneVariableMappingExtension

Ref<IQZTuneVariable> TQZTuneVariableMappingExtension::GetTuneVariable() {
  Ref<IUnknown> owner = GetOwnerValue();
  return owner ? owner.As<IQZTuneVariable>() : nullptr;
}

Ref<IQZVariableInfo> TQZTuneVariableMappingExtension::get_Source() {
  Ref<IQZTuneVariable> v = GetTuneVariable();
  Ref<IQZVariable> source = v ? v->get_SourceVariable() : nullptr;
  return source ? Ref<IQZVariableInfo>(source.get()) : nullptr;
}

int32_t TQZTuneVariableMappingExtension::get_SourceIndex() {
  Ref<IQZVariableInfo> source = get_Source();
  return source ? source->get_Index() : -1;
}

Ref<IQZVariableInfoMappingTarget> TQZTuneVariableMappingExtension::get_Mapping() {
  TQZTuneVariableMapping* mapping = fMapping.load(std::memory_order_acquire);
  if (!mapping) {
    if (IsDisposed()) return nullptr;
    // Threads may race here, each with a mapping of its own; the callback frees one that was not
    // published, so the pointer is read again below instead of using the new object.
    PublishOnce(fMapping, New<TQZTuneVariableMapping>(GetUnknownEntry(), this),
                [](TQZTuneVariableMapping* x) { x->Free(); });
    mapping = fMapping.load(std::memory_order_acquire);
  }
  return Ref<IQZVariableInfoMappingTarget>(static_cast<IQZVariableInfoMappingTarget*>(mapping));
}

void TQZTuneVariableMappingExtension::DoDispose() {
  // Taking the pointer out before freeing means a repeated call finds null and frees nothing
  // twice.
  if (TQZTuneVariableMapping* mapping = fMapping.exchange(nullptr)) mapping->Free();
  TQZVariableExtension::DoDispose();
}

// ---------------------------------------------------------------------------------------
// The shared vendor

namespace {

std::atomic<IQZExtensionVendor*> gTuneMappingVendor{nullptr};

}  // namespace

Ref<IQZExtensionVendor> TuneVariableMappingExtensionVendor() {
  if (IQZExtensionVendor* v = gTuneMappingVendor.load(std::memory_order_acquire)) return Ref(v);
  Ref<IQZExtensionVendor> fresh(static_cast<IQZTuneVariableMappingExtensionVendor*>(
      Make<TQZTuneVariableMappingExtensionVendor>().get()));
  // The detached reference now belongs to the global pointer until finalisation; a losing
  // duplicate is released.
  PublishOnce(gTuneMappingVendor, fresh.detach(), [](IQZExtensionVendor* x) { x->Release(); });
  return Ref(gTuneMappingVendor.load(std::memory_order_acquire));
}

void FinalizeTuneVariableMapping() noexcept {
  // Repeating this is harmless, but a later request would create a new vendor that needs another
  // release.
  if (IQZExtensionVendor* v = gTuneMappingVendor.exchange(nullptr)) v->Release();
}

}  // namespace qz
