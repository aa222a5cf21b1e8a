/*
 * Checks that the configuration hooks are installed and work together: one creates a document, and
 * the other two carry a published property from an object into an element and on into a second
 * object. The hooks are process-wide, so a test that changes one puts it back.
 */
#include "config/config_module.h"

#include <gtest/gtest.h>

#include "config/scheme_service.h"

namespace qz {
namespace {

class TQZHookedSettings : public TQZInterfacedObject {
  QZ_CLASS(TQZHookedSettings, TQZInterfacedObject)
  QZ_PUBLISHED(TQZHookedSettings)

 public:
  int32_t fLimit = 0;
};
QZ_PUBLISHED_PROPERTIES(TQZHookedSettings, QZ_PROP_FIELD(Limit, fLimit).Caption("Limit"))

TEST(ConfigModule, InitialisationInstallsTheConfigurationHooks) {
  RegisterPublishedClass<TQZHookedSettings>();
  const TQZConfigHooks hooks = ConfigHooks();
  ASSERT_NE(hooks.CreateConfig, nullptr);
  ASSERT_NE(hooks.ReadProperty, nullptr);
  ASSERT_NE(hooks.WriteProperty, nullptr);

  // Create-configuration: a configuration tree over the scheme.
  auto type = TQZHookedSettings::PublishedSchemeType();
  Ref<IQZConfig> config = hooks.CreateConfig(CreateScheme("Settings", type.get()).get());
  ASSERT_TRUE(config);
  // Shows that the hook leads to the tree's own implementation and not to some other document
  // class.
  EXPECT_TRUE(dynamic_cast<TQZConfig*>(config.get()));

  // Write-property and read-property: the published-property streaming.
  auto element = config->get_Elements()->Add("Settings", type.get());
  auto source = Make<TQZHookedSettings>();
  source->fLimit = 42;
  TQZPublishedPropertyRef limit("Limit");
  hooks.WriteProperty(element.get(), source.get(), limit);
  auto target = Make<TQZHookedSettings>();
  hooks.ReadProperty(element.As<IQZConfigReaderElement>().get(), target.get(), limit);
  // The value 42 can have come only through the element, as the target starts with 0.
  EXPECT_EQ(target->fLimit, 42);
}

TEST(ConfigModule, HooksCanBeReplaced) {
  const TQZConfigHooks installed = ConfigHooks();
  SetCreateConfigHook(nullptr);
  EXPECT_EQ(ConfigHooks().CreateConfig, nullptr);
  SetCreateConfigHook(installed.CreateConfig);
  EXPECT_EQ(ConfigHooks().CreateConfig, installed.CreateConfig);
}

}  // namespace
}  // namespace qz
