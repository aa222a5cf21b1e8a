#include "converters/converters_module.h"

#include <mutex>

#include "config/config_module.h"
#include "converters/xml_converter.h"
#include "xml/xml_module.h"

namespace qz {

namespace {

std::once_flag gOnce;
TQZCompatConverterRegistry* gModuleRegistry = nullptr;
TQZConverterRegistrations* gRegistrations = nullptr;

}  // namespace

void RegisterConvertersModule() {
  std::call_once(gOnce, [] {
    RegisterXmlModule();  // the layers below first (it sets libxml2 up)
    RegisterConfigModule();
    gModuleRegistry = new TQZCompatConverterRegistry();
    gRegistrations = new TQZConverterRegistrations(*gModuleRegistry);
    RegisterFirstConverterSeries(*gRegistrations);
    RegisterSecondConverterSeries(*gRegistrations);
    RegisterThirdConverterSeries(*gRegistrations);
    SetProcessConverterRegistry(gModuleRegistry);
  });
}

void FinalizeConvertersModule() noexcept {
  SetProcessConverterRegistry(nullptr);
  delete gRegistrations;
  gRegistrations = nullptr;
  delete gModuleRegistry;
  gModuleRegistry = nullptr;
  FinalizeXmlModule();  // the layers below, top first: xml sits on config
  FinalizeConfigModule();
}

}  // namespace qz
