// Per-object cache of the locale settings of an object's surroundings (its interfaces scope):
// fetched once, handed out by reference under a reader/writer lock, and answered through the
// locale interfaces on behalf of the owner.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "core/base/object.h"
#include "core/registry/scopes.h"
#include "core/text/locale_format.h"
#include "core/threads/sync.h"

namespace qz {

// The parent of a scope object that is no interfaces scope (nil for none). A scope that
// answers IQZInterfacesScope is asked through its get_Parent and never through the hook;
// without a hook any other object counts as outermost.
using TQZScopeParentHook = Ref<IUnknown> (*)(IUnknown* scope);
void SetLocaleScopeParentHook(TQZScopeParentHook hook) noexcept;

class TQZLocaleSettingsRefCacher
    : public TQZImplements<TQZCustomInterfacedObject, IQZLocaleSettingsInfoEx, IQZLocaleSettingsRef,
                           IQZLocaleSettings> {
  QZ_CLASS(TQZLocaleSettingsRefCacher, TQZCustomInterfacedObject)

 public:
  // The scope is held uncounted.
  explicit TQZLocaleSettingsRefCacher(IUnknown* scope) noexcept : fScope(scope) {}

  // IQZLocaleSettingsRef
  TQZSharedLocaleSettingsRef GetLocaleSettings() override;
  // IQZLocaleSettings
  void get_LocaleSettings(TQZLocaleSettings& settings) override;
  // IQZLocaleSettingsInfo / Ex
  std::string get_LocaleName() override;
  std::string get_LocaleFullName() override;
  bool get_BinaryCmpUniqValues() override;

  // Loads again from the scope. A record the scope answers replaces the held one (even the
  // private default); earlier holders keep the record they have, unchanged.
  void Reload();
  // Binds to the scope reference of object (or none); the next use loads from it.
  void Rebind(IUnknown* object);

  bool Initialised() const noexcept { return fInitialised.load(std::memory_order_acquire); }
  bool Loaded() const noexcept { return fLoaded.load(std::memory_order_acquire); }
  bool PrivateDefault() const noexcept { return fPrivateDefault.load(std::memory_order_acquire); }

 protected:
  ~TQZLocaleSettingsRefCacher() override;
  // The scope's record with one reference for the caller, or nil.
  virtual TQZSharedLocaleSettingsRef GetScopeSettings(IUnknown* scope) = 0;

 private:
  void EnsureLoaded();
  void Load();  // exclusive lock held
  // Reads the held record (the process default when none) under the shared lock.
  template <class F>
  auto WithSettings(F&& f);

  TQZSRWLock fLock;
  // One reference held. A record once published here is never written again: a new
  // record replaces it.
  TQZSharedLocaleSettings* fSettings = nullptr;
  IUnknown* fScope = nullptr;  // uncounted
  Ref<IQZInterfacesScopeReference> fScopeReference;
  std::atomic<bool> fPrivateDefault{false};
  std::atomic<bool> fInitialised{false};
  std::atomic<bool> fLoaded{false};
};

// Takes the settings of the scope's parent (get_Parent of IQZInterfacesScope; the process
// default without one).
class TQZParentLocaleSettingsRefCacher : public TQZLocaleSettingsRefCacher {
  QZ_CLASS(TQZParentLocaleSettingsRefCacher, TQZLocaleSettingsRefCacher)

 public:
  using TQZLocaleSettingsRefCacher::TQZLocaleSettingsRefCacher;

  // The slot's cacher, created for ownerScope and published by compare-and-swap on first
  // call. The slot holds the owner's reference (release it with Release()).
  static TQZLocaleSettingsRefCacher* GetOnce(std::atomic<TQZLocaleSettingsRefCacher*>& slot,
                                             IUnknown* ownerScope);

 protected:
  TQZSharedLocaleSettingsRef GetScopeSettings(IUnknown* scope) override;
};

// The lookup of an object's interfaces scope that answers the locale-settings interfaces
// (IQZLocaleSettings, IQZLocaleSettingsRef, IQZLocaleSettingsInfo, IQZLocaleSettingsInfoEx) with
// the object's cacher and every other request as the object answers it, so that whatever lives
// in the object's surroundings converts text as the object does. The object holds it as a
// member and creates its scope with it:
//
//     TQZInterfacesScope* CreateScope() override {
//       return TQZInterfacesScope::CreateWithOwnerQuery(&fScopeOwner);
//     }
//     TQZLocaleScopeOwner fScopeOwner{this, [this] { return LocaleSettingsCacher(); }};
//
// The getter creates the cacher when it is missing; a nil answer (a disposed object) refuses the
// request.
class TQZLocaleScopeOwner final : public IQZScopeOwnerQuery {
 public:
  using TCacherGetter = std::function<TQZLocaleSettingsRefCacher*()>;
  // The owner is held uncounted.
  TQZLocaleScopeOwner(TQZObject* owner, TCacherGetter cacher)
      : fOwner(owner), fCacher(std::move(cacher)) {}
  HRESULT ScopeOwnerQuery(const TGUID& iid, void** obj) noexcept override;

 private:
  TQZObject* fOwner;
  TCacherGetter fCacher;
};

}  // namespace qz
