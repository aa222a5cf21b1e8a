/*
 * Loads locale settings lazily from an object's scope and answers locale queries from the single
 * shared record it then holds. The interface getters first pass through EnsureLoaded, which runs
 * Load under the exclusive lock, and then read fSettings under the shared lock. Load asks the
 * virtual GetScopeSettings, which the parent variant answers through a process-wide hook. Reload
 * and Rebind reset two flags: fInitialised means a load was tried, fLoaded that the scope gave a
 * record.
 */
#include "core/locale_cache.h"

#include <mutex>
#include <shared_mutex>

namespace qz {

namespace {
std::atomic<TQZScopeParentHook> gParentHook{nullptr};
}

void SetLocaleScopeParentHook(TQZScopeParentHook hook) noexcept {
  gParentHook.store(hook, std::memory_order_release);
}

TQZLocaleSettingsRefCacher::~TQZLocaleSettingsRefCacher() { ReleaseAndClear(fSettings); }

void TQZLocaleSettingsRefCacher::EnsureLoaded() {
  // The acquire pairs with the release store ending Load, so a thread that sees true also sees the
  // stored record. The second test, under the lock, stops threads that waited there from loading
  // again.
  if (fInitialised.load(std::memory_order_acquire)) return;
  std::unique_lock lock(fLock);
  if (!fInitialised.load(std::memory_order_relaxed)) Load();
}

void TQZLocaleSettingsRefCacher::Load() {
  Ref<IUnknown> held;  // keeps a scope reached through the weak reference alive meanwhile
  IUnknown* scope = fScope;
  if (!scope && fScopeReference) {
    held = fScopeReference->get_Target();
    scope = held.get();
  }
  if (scope) {
    TQZSharedLocaleSettingsRef s = GetScopeSettings(scope);
    if (s) {
      if (fPrivateDefault && fSettings) {
        // Holders of the private copy see the scope's settings from now on.
        if (s.get() != fSettings) fSettings->Settings = s->Settings;
      } else {
        // The reference in s moves into fSettings; earlier holders keep the replaced record alive
        // through their own references.
        ReleaseAndClear(fSettings);
        fSettings = s.detach();
      }
      fLoaded.store(true, std::memory_order_release);
    }
  }
  // Set even when nothing was found, so a scope without settings is asked again only after Reload
  // or Rebind.
  fInitialised.store(true, std::memory_order_release);
}

TQZSharedLocaleSettingsRef TQZLocaleSettingsRefCacher::GetLocaleSettings() {
  EnsureLoaded();
  {
    std::shared_lock lock(fLock);
    if (fSettings) return TQZSharedLocaleSettingsRef(fSettings);
  }
  std::unique_lock lock(fLock);
  // Another thread may have stored a record between the two locks; overwriting it would lose the
  // reference held here.
  if (!fSettings) {
    fSettings = NewSharedLocaleSettings(DefaultLocaleSettings());
    fPrivateDefault = true;
  }
  return TQZSharedLocaleSettingsRef(fSettings);
}

template <class F>
auto TQZLocaleSettingsRefCacher::WithSettings(F&& f) {
  EnsureLoaded();
  std::shared_lock lock(fLock);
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
  fInitialised.store(false, std::memory_order_release);
  fLoaded.store(false, std::memory_order_release);
  Load();
}

void TQZLocaleSettingsRefCacher::Rebind(IUnknown* object) {
  Ref<IQZReference> ref;
  void* p = nullptr;
  if (object && object->QueryInterface(IID_IQZInterfacesScopeReference, &p) == S_OK && p)
    // The scope reference derives from IQZReference alone, so its entry is one.
    ref = Ref<IQZReference>::Adopt(static_cast<IQZReference*>(p));
  TQZSharedLocaleSettings* old = nullptr;
  {
    std::unique_lock lock(fLock);
    fScopeReference = std::move(ref);
    // Load prefers fScope, so it must be cleared for the new scope reference to be used.
    fScope = nullptr;
    old = fSettings;
    fSettings = nullptr;
    fPrivateDefault = false;
    fInitialised.store(false, std::memory_order_release);
    fLoaded.store(false, std::memory_order_release);
  }
  ReleaseLocaleSettings(old);
}

// ---------------------------------------------------------------------------------------

TQZSharedLocaleSettingsRef TQZParentLocaleSettingsRefCacher::GetScopeSettings(IUnknown* scope) {
  const TQZScopeParentHook hook = gParentHook.load(std::memory_order_acquire);
  Ref<IUnknown> parent = hook ? hook(scope) : Ref<IUnknown>();
  // A nil parent still yields the shared process default, so even an outermost scope leaves the
  // cacher Loaded.
  return GetFormatSettings(parent.get());
}

TQZLocaleSettingsRefCacher* TQZParentLocaleSettingsRefCacher::GetOnce(
    std::atomic<TQZLocaleSettingsRefCacher*>& slot, IUnknown* ownerScope) {
  if (TQZLocaleSettingsRefCacher* c = slot.load(std::memory_order_acquire)) return c;
  TQZLocaleSettingsRefCacher* created = New<TQZParentLocaleSettingsRefCacher>(ownerScope);
  created->AddOwnership();
  TQZLocaleSettingsRefCacher* expected = nullptr;
  // On failure the exchange writes the winner into expected, so the losing thread drops its own
  // cacher and returns the published one.
  if (slot.compare_exchange_strong(expected, created, std::memory_order_acq_rel)) return created;
  created->Release();
  return expected;
}

}  // namespace qz
