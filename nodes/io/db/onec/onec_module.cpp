/*
 * Registers the 1C connection kind once per process on top of the database layer and takes both
 * down in reverse order.
 */
#include "nodes/io/db/onec/onec_module.h"

#include <mutex>

#include "nodes/io/db/db_module.h"
#include "nodes/io/db/onec/onec_connection.h"

namespace qz {

void RegisterOneCModule() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDatabaseModule();  // the layers below first
    Register1CConnectionKind();
  });
}

void FinalizeOneCModule() noexcept {
  Finalize1CConnectionKind();
  FinalizeDatabaseModule();
}

}  // namespace qz
