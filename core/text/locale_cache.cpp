/*
 * Fetches a scope's locale settings on first use and keeps one counted record for later calls.
 * Each getter goes through EnsureLoaded, which runs Load once under the exclusive lock, and then
 * reads fSettings under the shared lock. Reload and Rebind reset the flags, so a load happens at
 * once or on the next getter. TQZParentLocaleSettingsRefCacher supplies the record by finding the
 * scope's parent and passing it to GetFormatSettings. TQZLocaleScopeOwner routes the locale
 * interfaces to the cacher and other requests to the owner.
 */
#include "core/text/locale_cache.h"

#include <mutex>
#include <shared_mutex>

#include "core/base/interfaces.h"

namespace qz {

namespace {
// Null means no hook. It is read at each load, so a new hook does not affect a cacher that has
// already loaded until that one loads again.
std::atomic<TQZScopeParentHook> gParentHook{nullptr};
}

void SetLocaleScopeParentHook(TQZScopeParentHook hook) noexcept {
  gParentHook.store(hook, std::memory_order_release);
}

TQZLocaleSettingsRefCacher::~TQZLocaleSettingsRefCacher() { ReleaseAndClear(fSettings); }

void TQZLocaleSettingsRefCacher::EnsureLoaded() {
  if (fInitialised.load(std::memory_order_acquire)) return;
  std::unique_lock lock(fLock);
  // Checked again under the lock, because another thread may have finished the load while this one
  // waited.
  if (!fInitialised.load(std::memory_order_relaxed)) Load();
}

void TQZLocaleSettingsRefCacher::Load() {
  Ref<IUnknown> held;  // keeps a scope reached through the weak reference alive meanwhile
  IUnknown* scope = fScope;
  if (!scope && fScopeReference) {
    held = fScopeReference->get_Target();
    scope = held.get();
  }
  // With no scope, or no answer from it, the held record and fPrivateDefault stay as they were and
  // fLoaded stays false.
  if (scope) {
    TQZSharedLocaleSettingsRef s = GetScopeSettings(scope);
    if (s) {
      // Readers may hold or copy the current record right now, so it is never refilled in
      // place: the scope's record replaces it, earlier holders keep theirs alive, and whoever
      // asks again gets the scope's settings.
      if (s.get() != fSettings) {
        ReleaseLocaleSettings(fSettings);
        // The cacher takes over the reference of s. When the scope answers the record already
        // held, s drops its extra reference instead and the count stays balanced.
        fSettings = s.detach();
      }
      fPrivateDefault.store(false, std::memory_order_release);
      fLoaded.store(true, std::memory_order_release);
    }
  }
  // Set even when nothing was found, so an empty answer is not asked for again on each call. It
  // comes last, because readers that see it skip the lock in EnsureLoaded.
  fInitialised.store(true, std::memory_order_release);
}

TQZSharedLocaleSettingsRef TQZLocaleSettingsRefCacher::GetLocaleSettings() {
  EnsureLoaded();
  {
    std::shared_lock lock(fLock);
    if (fSettings) return TQZSharedLocaleSettingsRef(fSettings);
  }
  std::unique_lock lock(fLock);
  // The shared lock was given up before this one was taken, so another thread may have stored a
  // record in between.
  if (!fSettings) {
    fSettings = NewSharedLocaleSettings(DefaultLocaleSettings());
    fPrivateDefault.store(true, std::memory_order_release);
  }
  return TQZSharedLocaleSettingsRef(fSettings);
}

template <class F>
auto TQZLocaleSettingsRefCacher::WithSettings(F&& f) {
  EnsureLoaded();
  std::shared_lock lock(fLock);
  // The result is returned by value, so nothing refers to the record once the lock is gone.
  // Without a record this reads the process default and, unlike GetLocaleSettings, creates none.
  return f(fSettings ? fSettings->Settings : DefaultLocaleSettings());
}

void TQZLocaleSettingsRefCacher::get_LocaleSettings(TQZLocaleSettings& settings) {
  WithSettings([&](const TQZLocaleSettings& s) {
    settings = s;
    return 0;
  });
}

std::string TQZLocaleSettingsRefCacher::get_LocaleName() {
  return WithSettings([](const TQZLocaleSettings& s) { return GetLocaleName(&s); });
}

std::string TQZLocaleSettingsRefCacher::get_LocaleFullName() {
  return WithSettings([](const TQZLocaleSettings& s) { return GetLocaleDisplayName(&s); });
}

bool TQZLocaleSettingsRefCacher::get_BinaryCmpUniqValues() {
  return WithSettings([](const TQZLocaleSettings& s) { return s.BinaryCmpUniqValues; });
}

void TQZLocaleSettingsRefCacher::Reload() {
  std::unique_lock lock(fLock);
  // The exclusive lock spans the reset and the load, so a reader that sees false here waits in
  // EnsureLoaded and then finds the load done.
  fInitialised.store(false, std::memory_order_release);
  fLoaded.store(false, std::memory_order_release);
  Load();
}

void TQZLocaleSettingsRefCacher::Rebind(IUnknown* object) {
  Ref<IQZInterfacesScopeReference> ref;
  if (object) Supports(object, ref);
  TQZSharedLocaleSettings* old = nullptr;
  {
    std::unique_lock lock(fLock);
    fScopeReference = std::move(ref);
    fScope = nullptr;
    old = fSettings;
    fSettings = nullptr;
    fPrivateDefault.store(false, std::memory_order_release);
    fInitialised.store(false, std::memory_order_release);
    fLoaded.store(false, std::memory_order_release);
  }
  // Released after the lock is dropped, so a final release does not run while readers are blocked.
  ReleaseLocaleSettings(old);
}

// ---------------------------------------------------------------------------------------

TQZSharedLocaleSettingsRef TQZParentLocaleSettingsRefCacher::GetScopeSettings(IUnknown* scope) {
  Ref<IUnknown> parent;
  Ref<IQZInterfacesScope> s;
  if (Supports(scope, s)) {
    Ref<IQZInterfacesScope> p = s->get_Parent();
    // The parent scope answers the settings of its own surroundings through its lookup.
    parent = Ref<IUnknown>::Adopt(static_cast<IUnknown*>(p.detach()));
  } else if (const TQZScopeParentHook hook = gParentHook.load(std::memory_order_acquire)) {
    parent = hook(scope);
  }
  // A null parent yields the shared process default, never null, so Load marks the cacher as
  // loaded even for an outermost scope.
  return GetFormatSettings(parent.get());
}

TQZLocaleSettingsRefCacher* TQZParentLocaleSettingsRefCacher::GetOnce(
    std::atomic<TQZLocaleSettingsRefCacher*>& slot, IUnknown* ownerScope) {
  if (TQZLocaleSettingsRefCacher* c = slot.load(std::memory_order_acquire)) return c;
  // The slot holds the cacher's reference.
  TQZLocaleSettingsRefCacher* created = Make<TQZParentLocaleSettingsRefCacher>(ownerScope).detach();
  TQZLocaleSettingsRefCacher* expected = nullptr;
  // If another thread won, the exchange writes its cacher into expected. The loser releases its
  // own and returns the winner, so all callers get the same pointer, which carries no reference of
  // their own.
  if (slot.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) return created;
  created->Release();
  return expected;
}

HRESULT TQZLocaleScopeOwner::ScopeOwnerQuery(const TGUID& iid, void** obj) noexcept {
  *obj = nullptr;
  if (iid == IQZLocaleSettings::IID || iid == IQZLocaleSettingsRef::IID ||
      iid == IQZLocaleSettingsInfo::IID || iid == IQZLocaleSettingsInfoEx::IID) {
    // The getter may throw while creating the cacher, and this method is noexcept, so an exception
    // becomes a refusal.
    try {
      TQZLocaleSettingsRefCacher* cacher = fCacher ? fCacher() : nullptr;
      return cacher ? cacher->QueryInterface(iid, obj) : E_NOINTERFACE;
    } catch (...) {
      return E_NOINTERFACE;
    }
  }
  IUnknown* entry = fOwner ? fOwner->GetUnknownEntry() : nullptr;
  return entry ? entry->QueryInterface(iid, obj) : E_NOINTERFACE;
}

}  // namespace qz
