// The database kind of connection input ports: a definition that declares IQZDBConnection and a
// port that answers the linked connection as IQZDBConnection (whose get_Database the nodes using
// the port take their sessions from). The other kinds are the model's
// (model/ports/connection_ports.h); this one lives with the database layer because its connection
// interface names IQZDatabase. RegisterDatabaseConnectionSockets (the database module's
// initialisation) enters the definition vendor and the port vendor in the model's input definition
// and input port vendor lists.
#pragma once

#include "model/ports/connection_ports.h"
#include "nodes/io/db/db_intf.h"

namespace qz {

QZ_CONNECTION_INPUT_KIND_DEF(DB, TQZConnectionInputSocketDef)
QZ_CONNECTION_INPUT_KIND_DEF_VENDOR(DB, TQZConnectionInputSocketDefVendor, )
QZ_CONNECTION_INPUT_KIND_PORT(DB, TQZConnectionInputSocket, IQZConnectionInputSocket)

void RegisterDatabaseConnectionSockets();
void FinalizeDatabaseConnectionSockets() noexcept;

}  // namespace qz
