/*
 * Checks how prefixed variables become features, that the real process environment reaches the
 * service, and how a component's beta state and the service together decide its listing. The first
 * and last tests pass hand-made variable lists, so they do not depend on the environment they run
 * in.
 */
#include "core/platform/beta_features.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/testing/scoped_env.h"

namespace qz {
namespace {

TEST(BetaFeatures, SwitchedOnByPrefixedVariables) {
  // Mixes prefixes in both cases, a repeated feature, a bare prefix and a near miss:
  // "TAVRELO_BETAX" lacks the final underscore and must switch on nothing.
  Ref<IQZBetaTestingService> service = Make<TQZBetaTestingService>(TSystemVariableList{
      {"TAVRELO_BETA_FEATURE1", "1"},
      {"tavrelo_beta_Foo", "0"},  // the value is never read
      {"TAVRELO_BETA_foo", ""},   // same feature in another case
      {"TAVRELO_BETA_", "x"},
      {"TAVRELO_BETAX", "1"},
      {"PATH", "/bin"},
  });
  const struct {
    const char* name;
    bool on;
  } cases[] = {
      {"FEATURE1", true}, {"feature1", true}, {"FEATURE12", false}, {"Foo", true},
      {"FOO", true},      {"", true},         {"X", false},         {"PATH", false},
  };
  for (const auto& c : cases) EXPECT_EQ(service->Exists(c.name), c.on) << c.name;
  // Features() is not part of the interface, hence the cast to the class.
  auto* impl = static_cast<TQZBetaTestingService*>(service.get());
  // FEATURE1, one entry for Foo and foo together, and the empty name.
  EXPECT_EQ(impl->Features().size(), 3u);
}

TEST(BetaFeatures, ReadsTheProcessEnvironment) {
  // Set with an empty value, since presence alone must be enough.
  ScopedEnv on("TAVRELO_BETA_QZTESTFEATURE", "");
  TSystemVariableList vars = ReadProcessEnvironment();
  Ref<IQZBetaTestingService> service = Make<TQZBetaTestingService>(vars);
  EXPECT_TRUE(service->Exists("qztestfeature"));
  EXPECT_FALSE(service->Exists("qztestfeature2"));
}

// Component with a fixed beta name and state, to drive each branch of IsBetaComponentListed.
class TBetaComponent : public TQZImplements<TQZInterfacedObject, IQZBetaInfo> {
  QZ_CLASS(TBetaComponent, TQZInterfacedObject)

 public:
  TBetaComponent(std::string name, TQZBetaEnableType enabled)
      : fName(std::move(name)), fEnabled(enabled) {}
  std::string get_BetaName() override { return fName; }
  TQZBetaEnableType get_Enabled() override { return fEnabled; }

 private:
  std::string fName;
  TQZBetaEnableType fEnabled;
};

TEST(BetaFeatures, ListsComponentsByTheirBetaState) {
  Ref<IQZBetaTestingService> on =
      Make<TQZBetaTestingService>(TSystemVariableList{{"TAVRELO_BETA_FEATURE1", "1"}});
  Ref<IQZBetaTestingService> off = Make<TQZBetaTestingService>(TSystemVariableList{});
  Ref<IQZBetaInfo> optional = Make<TBetaComponent>("FEATURE1", betOptional);
  Ref<IQZBetaInfo> disabled = Make<TBetaComponent>("FEATURE1", betDisabled);
  Ref<IQZBetaInfo> enabled = Make<TBetaComponent>("FEATURE1", betEnabled);
  Ref<IUnknown> plain = Make<TQZInterfacedObject>();
  // Only the optional component depends on the service; a null service counts as the feature being
  // off. The plain object has no IQZBetaInfo and is listed regardless.
  const struct {
    IUnknown* component;
    IQZBetaTestingService* service;
    bool listed;
  } cases[] = {
      {optional.get(), on.get(), true}, {optional.get(), off.get(), false},
      {optional.get(), nullptr, false}, {disabled.get(), on.get(), false},
      {enabled.get(), off.get(), true}, {enabled.get(), nullptr, true},
      {plain.get(), nullptr, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBetaComponentListed(c.component, c.service), c.listed);
}

}  // namespace
}  // namespace qz
