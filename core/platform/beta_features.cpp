/*
 * Reads the process environment, collects the beta features it switches on, and decides whether a
 * component may be listed. The service keeps the names in a set ordered by TTextLess, which both
 * insertion and Exists go through.
 */
#include "core/platform/beta_features.h"

#include <unistd.h>

#include "core/base/interfaces.h"
#include "core/platform/sysutils.h"
#include "core/text/collation.h"

extern char** environ;

namespace qz {

TSystemVariableList ReadProcessEnvironment() {
  TSystemVariableList result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    // Splits at the first "=", so "A=b=c" gives A and "b=c".
    size_t eq = text.find('=');
    if (eq == std::string_view::npos)
      result.emplace_back(std::string(text), std::string());
    else
      result.emplace_back(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  return result;
}

bool TQZBetaTestingService::TTextLess::operator()(const std::string& a,
                                                  const std::string& b) const {
  // The set treats names that compare equal here as one feature.
  return DefaultCompareText(a, b) < 0;
}

TQZBetaTestingService::TQZBetaTestingService(const TSystemVariableList& systemVariables) {
  for (const auto& [name, value] : systemVariables) {
    // A variable named exactly like the prefix adds the empty feature name.
    if (StartsText(BetaFeatureVariablePrefix, name))
      fFeatures.insert(name.substr(BetaFeatureVariablePrefix.size()));  // duplicates ignored
  }
}

bool TQZBetaTestingService::Exists(std::string_view featureName) {
  return fFeatures.find(std::string(featureName)) != fFeatures.end();
}

std::vector<std::string> TQZBetaTestingService::Features() const {
  return {fFeatures.begin(), fFeatures.end()};
}

bool IsBetaComponentListed(IUnknown* component, IQZBetaTestingService* service) {
  Ref<IQZBetaInfo> info;
  if (!component || !Supports(component, info)) return true;
  switch (info->get_Enabled()) {
    case betDisabled:
      return false;
    case betEnabled:
      return true;
    case betOptional:
      return service && service->Exists(info->get_BetaName());
  }
  // Reached only for a value outside the three enumerators; such a component is not listed.
  return false;
}

}  // namespace qz
