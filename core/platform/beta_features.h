// Beta-feature switches: a feature still in beta is switched on per installation by an
// environment variable named TAVRELO_BETA_<feature> (the prefix in any case; the value is not
// read) present when the server starts. The server builds one service from its environment and
// publishes it as IQZBetaTestingService.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/registry/vendors.h"

namespace qz {

inline constexpr std::string_view BetaFeatureVariablePrefix = "TAVRELO_BETA_";

// IQZBetaTestingService is declared by the generated core/core_intf.h.

// One (name, value) pair per environment variable.
using TSystemVariableList = std::vector<std::pair<std::string, std::string>>;

// The process environment as (name, value) pairs, in its order.
TSystemVariableList ReadProcessEnvironment();

class TQZBetaTestingService : public TQZImplements<TQZInterfacedObject, IQZBetaTestingService> {
  QZ_CLASS(TQZBetaTestingService, TQZInterfacedObject)

 public:
  // Every variable whose name starts with TAVRELO_BETA_ (ASCII case ignored) switches on the
  // rest of its name; the set is fixed from here on.
  explicit TQZBetaTestingService(const TSystemVariableList& systemVariables);

  bool Exists(std::string_view featureName) override;
  // The switched-on features in sorted order.
  std::vector<std::string> Features() const;

 private:
  struct TTextLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::set<std::string, TTextLess> fFeatures;
};

// Whether a component is offered to the client: one without IQZBetaInfo always; betDisabled
// never; betEnabled always; betOptional only when service answers Exists(BetaName).
bool IsBetaComponentListed(IUnknown* component, IQZBetaTestingService* service);

}  // namespace qz
