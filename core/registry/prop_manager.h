// The interface properties manager and interface editors: the manager holds the interface
// metadata of all registered tables and binds a live interface reference to the definition
// of one of the interfaces it implements (an editor); an editor hands out one property
// invoker per property name (core/registry/prop_invoker.h).
//
// The processing server creates the process-wide manager once (CreateInterfacePropManager);
// InterfacePropManager() returns it from any thread afterwards.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/registry/intf_metadata.h"
#include "core/registry/intf_metadata_reader.h"
#include "core/registry/prop_invoker.h"
#include "core/values/sets.h"

namespace qz {

// IQZInterfaceEditor and IQZInterfacePropManager are declared by the generated
// core/core_intf.h (described in core/core.idl).

class TQZInterfaceEditor : public TQZImplements<TQZInterfacedObject, IQZInterfaceEditor> {
  QZ_CLASS(TQZInterfaceEditor, TQZInterfacedObject)

 public:
  TQZInterfaceEditor(TQZInterfaceInfoDef* def, IUnknown* reference);

  Ref<IQZInterfaceInfoDef> get_InterfaceInfo() override;
  Ref<IUnknown> get_OperatingReference() override { return fReference; }
  Ref<IQZInterfacePropInvoker> InterfacePropInvoker(std::string_view propertyName) override;

  TQZInterfaceInfoDef* InterfaceDef() const noexcept { return fDef.get(); }
  IUnknown* OperatingReference() const noexcept { return fReference.get(); }

 protected:
  ~TQZInterfaceEditor() override;
  void DoDispose() override;

 private:
  void FreeInvokers() noexcept;

  Ref<IUnknown> fReference;
  Ref<TQZInterfaceInfoDef> fDef;
  std::mutex fLock;
  // Upper-cased name -> invoker (owner-held by the cache; freed with the editor).
  std::unordered_map<std::string, TQZInterfacePropInvoker*> fInvokers;
};

class TQZInterfacePropertiesManager
    : public TQZImplements<TQZInterfacedObject, IQZInterfacePropManager> {
  QZ_CLASS(TQZInterfacePropertiesManager, TQZInterfacedObject)

 public:
  // Reads the tables (RegisteredTables() for the process-wide list); see TQZInterfaceDefs.
  void LoadMetadata(const std::vector<const TQZPropMetadataRegistrator*>& tables);
  void LoadMetadata() { LoadMetadata(TQZInterfaceDefs::RegisteredTables()); }

  Ref<IQZInterfaceInfoDef> get_InterfacesInfo(int32_t index) override;
  int32_t get_InterfacesCount() override { return fDefs.Count(); }
  Ref<IQZInterfaceEditor> GetInterfaceEditor(IUnknown* reference,
                                             TQZAccessModifiers visibilities) override;
  Ref<IQZInterfaceEditor> GetInterfaceEditor(IUnknown* reference, const TGUID& guid,
                                             TQZAccessModifiers visibilities) override;
  Ref<IQZInterfaceEditor> TryGetInterfaceEditor(IUnknown* reference,
                                                TQZAccessModifiers visibilities) override;
  Ref<IQZInterfaceEditor> TryGetInterfaceEditor(IUnknown* reference, const TGUID& guid,
                                                TQZAccessModifiers visibilities) override;

  // The editor of reference bound to the definition of guid (nil guid: the implemented
  // interface); failures raise when raiseErrors is set, else give nil.
  Ref<IQZInterfaceEditor> CreateEditor(IUnknown* reference, const TGUID* guid, bool raiseErrors,
                                       TQZAccessModifiers visibilities);
  // The GUID of the last interface with a GUID that the class of the reference's object (or
  // its nearest ancestor listing any) declares, described or not; false when no object of
  // this system implements the reference or no class lists such an interface.
  bool GetImplementedInterfaceGuid(IUnknown* reference, TGUID& guid);

  const TQZInterfaceDefs& Defs() const noexcept { return fDefs; }
  TQZInterfaceInfoDef* FindDef(const TGUID& guid) const noexcept { return fDefs.FindByGuid(guid); }

 private:
  TQZInterfaceDefs fDefs;
};

// The process-wide manager; raises "Null %s object reference" with "InterfacePropManager"
// before it is created.
Ref<IQZInterfacePropManager> InterfacePropManager();
// Creates a manager, loads the registered tables and publishes it once (a second call keeps
// the first manager). Loading errors pass to the caller and leave the global empty.
void CreateInterfacePropManager();
// Module finalisation: releases the global manager.
void FinalizeInterfacePropManager() noexcept;

}  // namespace qz
