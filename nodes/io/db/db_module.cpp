/*
 * Brings the database layer up in dependency order, once per process, and takes it down in the
 * reverse order, so that a step is undone before the layers registered ahead of it.
 */
#include "nodes/io/db/db_module.h"

#include <mutex>

#include "nodes/io/db/clickhouse/clickhouse_database.h"
#include "nodes/io/db/db_connection.h"
#include "nodes/io/db/db_ports.h"
#include "nodes/io/db/db_types.h"
#include "nodes/io/db/interbase/ib_database.h"
#include "nodes/io/db/mssql/mssql_database.h"
#include "nodes/io/db/odbc/odbc_bigquery.h"
#include "nodes/io/db/sqlite/sqlite_database.h"
#include "nodes/io/io_module.h"

namespace qz {

void RegisterDatabaseModule() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished; if a step throws, the flag stays
  // unset and the next call starts again from the first step.
  std::call_once(once, [] {
    RegisterNodesIoModule();  // the layers below first
    RegisterDatabaseTypes();
    RegisterSQLiteConnector();
    RegisterClickHouseConnector();
    RegisterBigQueryConnector();
    RegisterMSSQLConnector();
    RegisterDatabaseConnectionKinds();
    RegisterDatabaseConnectionSockets();
  });
}

void FinalizeDatabaseModule() noexcept {
  FinalizeDatabaseConnectionSockets();
  FinalizeDatabaseConnectionKinds();
  ShutdownIBClients();
  FinalizeMSSQLConnector();
  FinalizeBigQueryConnector();
  FinalizeClickHouseConnector();
  FinalizeSQLiteConnector();
  FinalizeDatabaseTypes();
  FinalizeNodesIoModule();
}

}  // namespace qz
