// The package context of a node: the package that holds the base of a derived node (or of
// the derived supernode around it), found from the node's interfaces scope. Such a node reads
// its files from the base package's file storage when that package says so.
//
//     Ref<IQZModelPackageContext> context;
//     if (FindBasePackageContext(engineScope, context)) ...
//
// ResolveFileStorage is the process-wide file-storage resolver (GetFileStorage,
// storage/file_storage_common.h) while the model library is initialised. A component that
// keeps reaching its package's files embeds a TQZDerivedFileStorageHolder:
//
//     InitDerivedFileStorage(fFiles);                 // with the component
//     UpdateDerivedFileStorage(fFiles, scope);        // before each use
//     Ref<IQZFileStorage> files = GetDerivedFileStorage(fFiles);
//     FreeDerivedFileStorage(fFiles);                 // with the component
//
// The wrapper a holder hands out stays the same object across updates: a change of the base
// package's UseBasePackageFileStorage swaps its inner storage, so whoever holds it follows.
#pragma once

#include "config/config_intf.h"
#include "core/base/reference.h"
#include "core/text/locale_cache.h"
#include "core/threads/sync.h"
#include "model/workflow/model_node.h"
#include "model/workflow/package_intf.h"
#include "model/workflow/workflow_intf.h"
#include "storage/file_storage_common.h"
#include "storage/storage_intf_forward.h"

namespace qz {

class TQZModelUnit;
class TQZModelComponentVendorItem;

inline constexpr TQZMessage<0> SBasePackageNotFound = "Base package not found";

// The derived vendor a node refers to: its own vendor when that is a derived vendor (true);
// for a vendor whose components refer to a derived vendor (true), the component's referenced
// vendor while the node is initialised (inactive, inactive with error or active), else nil;
// false for any other vendor.
bool FindDerivedVendorReference(TQZModelNode* node, Ref<IQZDerivedModelComponentVendor>& reference);
// The package context a node reads its base package's things from: through its derived
// vendor (false while the reference is unresolved); for an item inherited into a derived
// supernode, through the supernode's reference: without a base component the context in the
// reference's scope (false while the reference is not initialised), else the context of the
// node's counterpart in the base supernode; otherwise (no counterpart either) the context in
// its scope chain.
bool GetNodePackageContext(TQZModelNode* node, Ref<IQZModelPackageContext>& context);
// The package context of a derived vendor: its chain of derived base vendors is followed; a
// vendor naming a base component answers the context of the node that owns it; the vendor of
// an inherited vendor item inside a derived supernode follows the vendor of the item's
// counterpart in the base; otherwise the context in the vendor's own scope.
bool GetDerivedVendorPackageContext(IQZDerivedModelComponentVendor* vendor,
                                    Ref<IQZModelPackageContext>& context);

// Supernodes. A node inside a derived supernode (an inherited item) corresponds, level by
// level, to the item of the same GUID inside the supernode it derives from. These look-ups
// use the supernode library's hooks (SetModelControlHooks); without them no node lies in a
// supernode.
//
// The node holding the supernode whose inner workflow holds node (true), else false (nil).
bool FindEnclosingSupernode(TQZModelNode* node, TQZModelNode*& outer);
// From node outwards, the first enclosing supernode whose node answers FindDerivedVendorReference
// (its reference nil while that is unresolved): true; false (both nil) when none is left.
bool FindDerivedEnclosingNode(TQZModelNode* node, TQZModelNode*& derived,
                              Ref<IQZDerivedModelComponentVendor>& reference);
// The counterpart of node, which lies inside the derived supernode derived (at any depth),
// among the nodes of baseModule (the inner module of the supernode derived derives from): the
// workflow holding node is owned by derived (look in baseModule's workflow) or by a supernode
// whose own counterpart is found first (look in its inner module's workflow); the node with
// node's GUID there. False (nil) when there is none.
bool FindBaseCounterpartNode(TQZModelNode* derived, TQZModelUnit* baseModule, TQZModelNode* node,
                             TQZModelNode*& counterpart);
// The same for a vendor item of a module inside derived: the vendor item with item's GUID
// among the vendors of the corresponding module of the base.
bool FindBaseCounterpartVendorItem(TQZModelNode* derived, TQZModelUnit* baseModule,
                                   TQZModelComponentVendorItem* item,
                                   TQZModelComponentVendorItem*& counterpart);

// Scope: an object locator of a node, component or engine (its interfaces scope). The node
// found there (the locator's not-found error without one) answers: a node outside any
// collection, or a service node of its workflow, the context of the supernode around it
// (GetNodePackageContext of that supernode's node) and outside a supernode the context in its
// scope; otherwise GetNodePackageContext.
bool FindBasePackageContext(IUnknown* scope, Ref<IQZModelPackageContext>& context);
// As FindBasePackageContext; raises "Base package not found" when there is none.
Ref<IQZModelPackageContext> GetBasePackageContext(IUnknown* scope);

// The file storage of a scope: nil for a scope without a node or without a package context;
// with UseBasePackageFileStorage a new derived wrapper (UseBaseFileStorage true) over the
// storage in the context's scope (none when it holds none); otherwise the storage found
// through the scope (nil when absent).
Ref<IQZFileStorage> ResolveFileStorage(IUnknown* scope);
// Installs ResolveFileStorage as the process-wide resolver; the removal takes it out again
// only when it is still the one installed.
void InstallPackageFileStorageResolver();
void RemovePackageFileStorageResolver() noexcept;

// A thread-safe storage wrapper that also tells whether its inner storage is the base
// package's.
class TQZDerivedFileStorageThreadSafeWrapper
    : public TQZImplementsForwarding<TQZCustomFileStorageThreadSafeWrapper,
                                     TQZForwards<IQZFileStorage>, IQZDerivedFileStorage> {
  QZ_CLASS(TQZDerivedFileStorageThreadSafeWrapper, TQZCustomFileStorageThreadSafeWrapper)

 public:
  // Replaces the inner storage and the flag together.
  void SetStorage(Ref<IQZFileStorage> storage, bool useBase);
  bool get_UseBaseFileStorage() override;

 private:
  TQZSRWLock fUseBaseLock;
  bool fUseBaseFileStorage = false;
};

// A package context held weakly (the package hands it out as IQZModelPackageContextReference):
// the target is the context, nil once it is gone.
class TQZModelPackageContextReference
    : public TImplements<TQZCustomReference, IQZModelPackageContextReference> {
  QZ_CLASS(TQZModelPackageContextReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZModelPackageContextReference*>(this));
  }
};

// What a component or engine embeds to reach its package's files.
struct TQZDerivedFileStorageHolder {
  // Nil until the first update.
  Ref<TQZDerivedFileStorageThreadSafeWrapper> Wrapper;
  // The base package's context reference; nil until found (and for a context that hands out
  // none, which is then looked up at every update).
  Ref<IQZModelPackageContextReference> ContextRef;
  // The context's UseBasePackageFileStorage at the last update.
  bool UseBase = false;
  TQZSRWLock Lock;
};

void InitDerivedFileStorage(TQZDerivedFileStorageHolder& holder);
// Nothing to do while the held context lives and its setting is unchanged. Otherwise the
// context is found ("Base package not found" without one), and the wrapper (created on the
// first update) takes the storage of the context's scope (with UseBasePackageFileStorage) or
// of Scope, each raising the scope's not-found error when absent.
void UpdateDerivedFileStorage(TQZDerivedFileStorageHolder& holder, IUnknown* scope);
// The wrapper; nil before the first update.
Ref<IQZFileStorage> GetDerivedFileStorage(TQZDerivedFileStorageHolder& holder);
// Disposes the wrapper and drops it and the context reference; whoever still holds the
// wrapper reaches no storage through it any more.
void FreeDerivedFileStorage(TQZDerivedFileStorageHolder& holder);

// The backup service a package registers in its interfaces scope: every call goes unchanged
// to the backup service of the session that opened the package (its target). Without a
// target a call does nothing and answers empty results (nil cookies and stacks, 0, false).
class TQZConfigBackupServiceWrapper
    : public TQZImplements<TQZCustomReferencedInterfacedObject, IQZConfigBackupService,
                           IQZConfigBackupManagerFactory> {
  QZ_CLASS(TQZConfigBackupServiceWrapper, TQZCustomReferencedInterfacedObject)

 public:
  void SetTarget(Ref<IQZConfigBackupService> service);
  Ref<IQZConfigBackupService> Target();

  // IQZConfigBackupManagerFactory of the target; nil without one.
  Ref<IQZConfigBackupManager> CreateBackupManager(IUnknown* Instance, const TGUID& ClassId,
                                                  std::string_view Caption = "") override;
  // IQZConfigBackupBuilder
  void CreateBackupPoint(IUnknown* Instance, const TGUID& ClassId,
                         std::string_view Caption = "") override;
  void CreateBackupPointCookie(IUnknown* Instance, const TGUID& ClassId,
                               Ref<IQZCustomBackupPointCookie>& Cookie,
                               std::string_view Caption = "") override;
  void CreateBackupPointDelegate(IUnknown* Instance, const TGUID& ClassId,
                                 Ref<IQZEndOperationDelegate>& EndDelegate,
                                 std::string_view Caption = "") override;
  void CreateBackupPointUpdateCookie(IUnknown* Instance, const TGUID& ClassId,
                                     Ref<IQZBackupPointCookie>& Cookie,
                                     std::string_view Caption = "") override;
  void UpdateBackupPoint(Ref<IQZBackupPointCookie>& Cookie, bool Cancel = false,
                         std::string_view Text = "") override;
  void CreateBackupPointCaptionCookie(IUnknown* Instance, const TGUID& ClassId,
                                      Ref<IQZBackupPointCaptionCookie>& Cookie,
                                      std::string_view Caption = "") override;
  void CreateBackupPointCaptionCookieDelegate(IUnknown* Instance, const TGUID& ClassId,
                                              Ref<IQZBackupPointCaptionCookie>& Cookie,
                                              Ref<IQZEndOperationDelegate>& EndDelegate,
                                              std::string_view Caption = "") override;
  void UpdateBackupPointCaption(IQZBackupPointCaptionCookie* Cookie,
                                std::string_view Caption) override;
  void StartBackupContainer(std::string_view Caption,
                            Ref<IQZBackupContainerCookie>& Cookie) override;
  void FinishBackupContainer(Ref<IQZBackupContainerCookie>& Cookie, bool Discard = false) override;
  // IQZConfigBackupService
  Ref<IQZConfigBackupPoints> get_UndoStack() override;
  int32_t get_UndoPointsCount() override;
  bool get_IsUndoPossible() override;
  Ref<IQZConfigBackupPoints> get_RedoStack() override;
  int32_t get_RedoPointsCount() override;
  bool get_IsRedoPossible() override;
  void UndoBackupHistory(IQZConfigBackupPoint* Point = nullptr, bool NoRedo = false) override;
  void RedoBackupHistory(IQZConfigBackupPoint* Point = nullptr) override;

 protected:
  void DoDispose() override;

 private:
  std::mutex fLock;
  Ref<IQZConfigBackupService> fTarget;
};

// The locale settings of a derived component: the format settings of its base package's
// interfaces scope (the default settings when that scope has none). A scope that holds no
// node, or whose node has no package context, gives no settings (the cacher's own handling
// applies); a context that is no interfaces-scope container raises the interface-query error.
class TQZPackageLocaleSettingsRefCacher : public TQZLocaleSettingsRefCacher {
  QZ_CLASS(TQZPackageLocaleSettingsRefCacher, TQZLocaleSettingsRefCacher)

 public:
  using TQZLocaleSettingsRefCacher::TQZLocaleSettingsRefCacher;

 protected:
  TQZSharedLocaleSettingsRef GetScopeSettings(IUnknown* scope) override;
};

}  // namespace qz
