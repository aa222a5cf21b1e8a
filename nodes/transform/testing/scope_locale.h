// Test fixture: locale settings served by a scope for as long as the object lives (a scope
// answers with its latest entry, so a later one stands in for an earlier one). The settings are
// the invariant ones unless given; objects that cache what they found keep it, so the settings
// are fixed before the nodes under the scope are made.
#pragma once

#include "core/registry/scopes.h"
#include "core/testing/copying_locale.h"

namespace qz::testing {

class TScopeLocale {
 public:
  explicit TScopeLocale(TQZInterfacesScope* scope,
                        const TQZLocaleSettings& settings = InvariantLocaleSettings())
      : fScope(scope), fLocale(Make<TCopyingLocale>()) {
    fLocale->Settings = settings;
    fScope->Add(Entry());
  }
  ~TScopeLocale() { fScope->Remove(Entry()); }
  TScopeLocale(const TScopeLocale&) = delete;
  TScopeLocale& operator=(const TScopeLocale&) = delete;

 private:
  IUnknown* Entry() const noexcept { return static_cast<IQZLocaleSettings*>(fLocale.get()); }

  TQZInterfacesScope* fScope;
  Ref<TCopyingLocale> fLocale;
};

// The invariant settings with a decimal comma.
inline TQZLocaleSettings DecimalCommaSettings() {
  TQZLocaleSettings settings = InvariantLocaleSettings();
  settings.FormatSettings.DecimalSeparator = ',';
  return settings;
}

}  // namespace qz::testing
