// Initialisation of the configuration library: the configuration tree, its value kinds and
// the configuration schemes; and the configuration hooks through which lower code reads and
// writes published properties and creates configuration documents without depending on the
// tree itself.
#pragma once

#include "config/config_tree.h"
#include "config/published_props.h"

namespace qz {

// Runs once (the core modules first); later calls do nothing. Installs, in this order, the
// create-configuration, read-property and write-property hooks.
void RegisterConfigModule();
// Undoes RegisterConfigModule: the derived-type registry, then the global scheme, the type
// providers and the predefined types (types left in reference cycles are disposed). Call it
// once at the end of the program (before the core modules are finalised).
void FinalizeConfigModule() noexcept;

// ---------------------------------------------------------------------------------------
// Configuration hooks: empty until the tree's module initialisation fills them.
using TQZReadPropertyHook = void (*)(IQZConfigReader* reader, TQZObject* instance,
                                     TQZPublishedPropertyRef& property);
using TQZWritePropertyHook = void (*)(IQZConfigWriter* writer, const TQZObject* instance,
                                      TQZPublishedPropertyRef& property);
using TQZCreateConfigHook = Ref<IQZConfig> (*)(IQZConfigScheme* scheme);

struct TQZConfigHooks {
  TQZReadPropertyHook ReadProperty = nullptr;
  TQZWritePropertyHook WriteProperty = nullptr;
  TQZCreateConfigHook CreateConfig = nullptr;
};

void SetReadPropertyHook(TQZReadPropertyHook hook) noexcept;
void SetWritePropertyHook(TQZWritePropertyHook hook) noexcept;
void SetCreateConfigHook(TQZCreateConfigHook hook) noexcept;
// The installed hooks (a snapshot).
TQZConfigHooks ConfigHooks() noexcept;

}  // namespace qz
