// Per-object cache of the locale settings of an object's surroundings (its interfaces scope):
// fetched once, handed out by reference under a reader/writer lock, and answered through the
// locale interfaces on behalf of the owner.
#pragma once

#include <atomic>

#include "core/locale_format.h"
#include "core/object.h"
#include "core/sync.h"

namespace qz {

// Weak reference to an interfaces scope (its get_Target answers the scope).
inline constexpr TGUID IID_IQZInterfacesScopeReference =
    Guid("{0C4D1F4A-3EDF-4F4E-B517-9689877FBDA4}");

// The parent of an interfaces scope (nil for the outermost). Installed by the interfaces-scope
// module; without it every scope counts as outermost.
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

  // Loads again from the scope; the held record stays in place.
  void Reload();
  // Binds to the scope reference of object (or none); the next use loads from it.
  void Rebind(IUnknown* object);

  bool Initialised() const noexcept { return fInitialised.load(std::memory_order_acquire); }
  bool Loaded() const noexcept { return fLoaded.load(std::memory_order_acquire); }
  bool PrivateDefault() const noexcept { return fPrivateDefault; }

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
  TQZSharedLocaleSettings* fSettings = nullptr;  // one reference held
  IUnknown* fScope = nullptr;                    // uncounted
  Ref<IQZReference> fScopeReference;
  bool fPrivateDefault = false;
  std::atomic<bool> fInitialised{false};
  std::atomic<bool> fLoaded{false};
};

// Takes the settings of the scope's parent (the process default without one).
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

}  // namespace qz
