#include "config/config_module.h"

#include <atomic>
#include <mutex>

#include "config/collection.h"
#include "config/component.h"
#include "config/component_settings.h"
#include "config/config_xml.h"
#include "config/derived_scheme.h"
#include "config/logger_configurator.h"
#include "config/persist_helpers.h"
#include "config/scheme_service.h"
#include "config/typed_var_config.h"
#include "core/base/modules.h"
#include "storage/storage_module.h"

namespace qz {

namespace {
std::atomic<TQZReadPropertyHook> gReadPropertyHook{nullptr};
std::atomic<TQZWritePropertyHook> gWritePropertyHook{nullptr};
std::atomic<TQZCreateConfigHook> gCreateConfigHook{nullptr};

// The tree's implementations of the hooks.
Ref<IQZConfig> CreateConfigHook(IQZConfigScheme* scheme) { return CreateConfig(scheme); }
void ReadPropertyHook(IQZConfigReader* reader, TQZObject* instance,
                      TQZPublishedPropertyRef& property) {
  ReadPublishedProperty(reader, instance, property);
}
void WritePropertyHook(IQZConfigWriter* writer, const TQZObject* instance,
                       TQZPublishedPropertyRef& property) {
  WritePublishedProperty(writer, instance, property);
}

std::atomic<bool> gInitialized{false};
}  // namespace

void SetReadPropertyHook(TQZReadPropertyHook hook) noexcept { gReadPropertyHook.store(hook); }
void SetWritePropertyHook(TQZWritePropertyHook hook) noexcept { gWritePropertyHook.store(hook); }
void SetCreateConfigHook(TQZCreateConfigHook hook) noexcept { gCreateConfigHook.store(hook); }

TQZConfigHooks ConfigHooks() noexcept {
  return {gReadPropertyHook.load(), gWritePropertyHook.load(), gCreateConfigHook.load()};
}

void RegisterConfigModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterStorageModule();  // the layers below first (core, then storage)
    RegisterConfigSchemes();  // predefined scheme types, the scheme service
    SetCreateConfigHook(&CreateConfigHook);
    SetReadPropertyHook(&ReadPropertyHook);
    SetWritePropertyHook(&WritePropertyHook);
    RegisterConfigXML();       // the untyped XML value kind
    RegisterDerivedSchemes();  // resolver of derived scheme type names
    RegisterComponents();      // the component scheme family
    RegisterCollections();     // the collection item and collection scheme families
    InstallDerivedItemHook(&IsDerivedCollectionItem);
    RegisterComponentSettings();     // the component settings, their items and collection
    RegisterLoggerConfigurator();    // the logging enumerations and settings
    RegisterTypedVariableSchemes();  // the typed variable managers and containers
    gInitialized.store(true);
  });
}

void FinalizeConfigModule() noexcept {
  if (!gInitialized.exchange(false)) return;
  FinalizeDerivedSchemes();
  FinalizeConfigXML();
  InstallDerivedItemHook(nullptr);
  FinalizeCollections();
  FinalizePersistHelpers();
  FinalizeTypedVariableSchemes();
  SetWritePropertyHook(nullptr);
  SetReadPropertyHook(nullptr);
  SetCreateConfigHook(nullptr);
  FinalizePublishedClasses();
  FinalizeConfigSchemes();
}

}  // namespace qz
