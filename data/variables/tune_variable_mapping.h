// The mapping extension of tuned variables: the synchronisation of variables with source
// variables talks to every variable through the mapping extension it carries
// (IQZVariableMappingExtension) and the mapping behind it (IQZVariableInfoMappingTarget). Every
// tuned variable carries this one (its class lists the shared vendor among the extension
// vendors that must always exist); the mapping forwards every question to the tuned variable,
// resolved anew through the extension's owner, its access reference.
//
//     Ref<IQZVariableMappingExtension> e = VariableMappingExtensionOf(tuned);
//     e->get_Mapping()->SetSource(source, 0);   // tuned->SetSourceVariable(source, 0)
#pragma once

#include <atomic>

#include "core/core_intf_forward.h"
#include "data/data_intf.h"
#include "data/data_intf_forward.h"
#include "data/variables/variable_extensions.h"

namespace qz {

inline constexpr TQZMessage<1> SPropertyReadOnly = "%s property is read-only";

class TQZTuneVariableMappingExtension;

// The mapping: contained in the extension, alive as long as it is.
class TQZTuneVariableMapping
    : public TQZImplements<TQZCustomContainedObject, IQZVariableInfoMappingTarget> {
  QZ_CLASS(TQZTuneVariableMapping, TQZCustomContainedObject)

 public:
  TQZTuneVariableMapping(IUnknown* controller, TQZTuneVariableMappingExtension* extension) noexcept
      : TQZImplements(controller), fExtension(extension) {}

  // The tuned variable's recorded source name; empty once it is gone.
  std::string get_SourceName() override;
  Ref<IQZVariableInfo> get_Source() override;
  Ref<IQZVariableInfo> get_Target() override;
  // The tuned variable's SetSourceVariable with the source as IQZVariable (nil when it is
  // none); nothing once the variable is gone.
  void SetSource(IQZVariableInfo* source, uint8_t mode) override;
  // Raises "%s property is read-only" with "Target".
  void set_Target(IQZVariableInfo* value) override;
  // The tuned variable's AssignVariableInfo through its editable access reference.
  void Init(IQZVariableInfo* source, bool assignUsage) override;

 private:
  TQZTuneVariableMappingExtension* fExtension;
};

class TQZTuneVariableMappingExtension
    : public TQZImplementsForwarding<TQZVariableExtension, TQZForwards<IQZVariableExtension>,
                                     IQZTuneVariableMappingExtension> {
  QZ_CLASS(TQZTuneVariableMappingExtension, TQZVariableExtension)

 public:
  // The tuned variable's source; nil when there is none or the variable is gone.
  Ref<IQZVariableInfo> get_Source() override;
  // The index of the source in its list; -1 without one.
  int32_t get_SourceIndex() override;
  // Created on first request (published once).
  Ref<IQZVariableInfoMappingTarget> get_Mapping() override;
  // Nil once the variable is gone.
  Ref<IQZTuneVariable> GetTuneVariable() override;

 protected:
  const TGUID& OwnerType() const noexcept override { return IQZTuneVariableAccessReference::IID; }
  void DoDispose() override;

 private:
  std::atomic<TQZTuneVariableMapping*> fMapping{nullptr};
};

class TQZTuneVariableMappingExtensionVendor
    : public TQZForwarding<TQZImplements<TQZExtensionVendorOf<IQZTuneVariableMappingExtensionVendor,
                                                              IQZTuneVariableMappingExtension,
                                                              TQZTuneVariableMappingExtension>,
                                         IQZVariableMappingExtensionFactory>,
                           TQZForwardTo<TQZClassVendor, IQZClassFactory>> {
  QZ_CLASS(TQZTuneVariableMappingExtensionVendor, TQZExtensionVendor)

 public:
  Ref<IQZExtension> CreateExtension() override { return CreateInstanceOf<IQZExtension>(); }
};

// The one vendor of the process, created on first request.
Ref<IQZExtensionVendor> TuneVariableMappingExtensionVendor();
// Module finalisation: releases the shared vendor.
void FinalizeTuneVariableMapping() noexcept;

}  // namespace qz
