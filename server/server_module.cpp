#include "server/server_module.h"

#include <mutex>

#include "converters/converters_module.h"
#include "model/control/backup_managers.h"
#include "model/control/control_module.h"
#include "model/model_module.h"
#include "model/propmeta/propmeta.h"
#include "nodes/io/db/db_module.h"
#include "nodes/io/db/onec/onec_module.h"
#include "nodes/io/io_module.h"
#include "nodes/transform/transform_module.h"
#include "server/package.h"
#include "server/server_services.h"
#include "server/server_settings.h"
#include "server/server_vendors.h"
#include "server/sessions_manager.h"
#include "server/shared_directories.h"
#include "server/users.h"
#include "views/views_module.h"

namespace qz {

void RegisterServerModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterModelModule();  // the layers below first
    RegisterModelControlModule();
    // The backup-step managers, by the GUIDs of their interfaces (done by the layer that
    // builds them; named here because the server's sessions create them by GUID alone).
    RegisterBackupManagers();
    RegisterNodesIoModule();
    RegisterNodesTransformModule();
    RegisterViewsModule();
    RegisterDatabaseModule();  // the database layer and its connection kinds
    ConnectDatabaseLayerLogins();
    RegisterOneCModule();  // the 1C:Enterprise connection kind
    RegisterConvertersModule();
    // The inspector's metadata of the layers' interfaces, read when a server starts.
    RegisterPropmetaModule();
    RegisterServerPropMetadata();
    RegisterServerSettings();
    RegisterUsers();
    RegisterSharedDirectories();
    RegisterSessionsManagerEnums();
    RegisterServerPackageClasses();
  });
}

void FinalizeServerModule() noexcept {
  StopMemoryStatsLog();
  FinalizeServerPackageClasses();
  FinalizeServerPropMetadata();
  FinalizeServerVendors();
  FinalizeConvertersModule();
  FinalizePropmetaModule();
  FinalizeOneCModule();
  FinalizeDatabaseModule();
  FinalizeViewsModule();
  FinalizeNodesTransformModule();
  FinalizeNodesIoModule();
  FinalizeModelControlModule();
  FinalizeModelModule();  // the layers below last
}

}  // namespace qz
