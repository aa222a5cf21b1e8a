// Clone contexts: how the GUIDs carried by the objects of a configuration are mapped while that
// configuration is loaded to make a copy. A node copy, a derived component initialised from its
// base, and the copy of a node's component load under a plain clone context (every GUID asked
// for gets a fresh one); a derived component re-applied to a new base loads under an update
// context (the GUIDs its own objects reported stay); a derived component reset to its base
// loads under a reset context (base GUIDs map to the ones the derived objects had).
//
//     Ref<TQZCloneComponentInitializeContext> clone =
//         Make<TQZCloneComponentInitializeContext>(base->GetGlobalNodeID());
//     TQZCloneContextRegistration registration(clone.get());
//     kept->LoadObject(component);           // objects call MapGuid / TryGetMappedGuid
//
// A context takes the context current at its creation as its parent; lookups consult the
// parents only when asked to. Contexts live on one thread and have no lock.
#pragma once

#include <optional>

#include "config/config_tree.h"
#include "core/base/object.h"
#include "core/containers/hash_table.h"
#include "core/threads/execution_context.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/workflow/object_config_wrapper.h"

namespace qz {

class TQZCloneComponentInitializeContext
    : public TQZImplements<TQZCustomInterfacedObject, IQZCloneComponentInitializeContext> {
  QZ_CLASS(TQZCloneComponentInitializeContext, TQZCustomInterfacedObject)

 public:
  // The parent is the IQZCloneComponentInitializeContext current on this thread now.
  explicit TQZCloneComponentInitializeContext(const TGUID& baseNodeGlobalId);

  // A fresh GUID; the first pair recorded for Old stays.
  bool MapGuid(const TGUID& OldGuid, TGUID& NewGuid) override;
  bool TryGetMappedGuid(const TGUID& OldGuid, TGUID& NewGuid, bool SearchParents) override;
  Ref<IQZCloneComponentInitializeContext> GetParentContext() override { return fParent; }
  TGUID GetBaseNodeGlobalId() override { return fBaseNodeGlobalId; }
  // Records the pair unless Source has one already (the first pair stays).
  void AddMapping(const TGUID& Source, const TGUID& Target);

 protected:
  bool Mapped(const TGUID& source, TGUID& target) const;

 private:
  TGUID fBaseNodeGlobalId;
  Ref<IQZCloneComponentInitializeContext> fParent;
  std::optional<THashTable<TGUID, TGUID>> fGuidMap;  // made on first use
};

// Re-applying a derived component to a new base: the component is saved first, and the GUIDs
// its objects report as kept are neither mapped nor looked up.
class TQZUpdateDerivedComponentConfigurationContext
    : public TQZImplementsForwarding<TQZCloneComponentInitializeContext,
                                     TQZForwards<IQZCloneComponentInitializeContext>,
                                     IQZUpdateDerivedComponentConfigurationContext> {
  QZ_CLASS(TQZUpdateDerivedComponentConfigurationContext, TQZCloneComponentInitializeContext)

 public:
  using TQZForward::TQZForward;
  // Answers false (the caller keeps Old) for a kept GUID.
  bool MapGuid(const TGUID& OldGuid, TGUID& NewGuid) override;
  bool TryGetMappedGuid(const TGUID& OldGuid, TGUID& NewGuid, bool SearchParents) override;
  // Records the pair (first pair stays) and keeps NewGuid.
  void AddGuidPair(const TGUID& OldGuid, const TGUID& NewGuid) override;
  void AddKeptGuid(const TGUID& Guid) override;

 private:
  bool Kept(const TGUID& guid) const { return fKept && fKept->ContainsKey(guid); }
  std::optional<THashTable<TGUID>> fKept;  // made on first use
};

// Resetting a derived component to its base: a base GUID that a derived object reported maps to
// that object's GUID again; other GUIDs get fresh ones.
class TQZResetDerivedComponentConfigurationContext
    : public TQZImplementsForwarding<TQZCloneComponentInitializeContext,
                                     TQZForwards<IQZCloneComponentInitializeContext>,
                                     IQZUpdateDerivedComponentConfigurationContext> {
  QZ_CLASS(TQZResetDerivedComponentConfigurationContext, TQZCloneComponentInitializeContext)

 public:
  using TQZForward::TQZForward;
  bool MapGuid(const TGUID& OldGuid, TGUID& NewGuid) override;
  void AddGuidPair(const TGUID& OldGuid, const TGUID& NewGuid) override;
  void AddKeptGuid(const TGUID&) override {}
};

// Makes a context current for its lifetime: under IQZCloneComponentInitializeContext, and for
// an update or reset context also under IQZUpdateDerivedComponentConfigurationContext (that one
// can be withdrawn earlier, between a save and the load that follows it).
class TQZCloneContextRegistration {
 public:
  explicit TQZCloneContextRegistration(TQZCloneComponentInitializeContext* context);
  ~TQZCloneContextRegistration();
  TQZCloneContextRegistration(const TQZCloneContextRegistration&) = delete;
  TQZCloneContextRegistration& operator=(const TQZCloneContextRegistration&) = delete;
  // Withdraws the IQZUpdateDerivedComponentConfigurationContext registration (nothing when
  // there is none).
  void EndUpdateRegistration();

 private:
  std::optional<TQZContextValueGuard> fClone;
  std::optional<TQZContextValueGuard> fUpdate;
};

// Rewrites the GUID references of a stored configuration with the pairs of context (parents
// included): "GlobalNodeID", "VendorGuid", "NodeGuid", "BaseComponentVendorGuid",
// "DerivedComponentVendorGuid" and "ReferencedVendorGuid", on every element from the root
// down, except inside workflow-link elements. A GUID without a pair stays.
void RemapConfigurationGuids(TQZObjectConfigWrapper* configuration,
                             IQZCloneComponentInitializeContext* context);
// The same from one element down.
void RemapElementGuids(IQZConfigReaderElement* element,
                       IQZCloneComponentInitializeContext* context);

}  // namespace qz
