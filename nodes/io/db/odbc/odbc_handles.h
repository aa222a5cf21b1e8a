// The driver manager's handles and errors as the ODBC connectors use them (unixODBC's
// libodbc): the process's environment handle (ODBC 3, allocated once on first use) and the
// diagnostics of a handle turned into an exception with the first record's SQLSTATE.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "nodes/io/db/db_types.h"

namespace qz {

// A driver manager's or driver's error: the diagnostic records' texts, the first SQLSTATE.
class EQZODBCException : public EQZDBException {
  QZ_EXCEPTION(EQZODBCException, EQZDBException)

 public:
  EQZODBCException(std::string message, std::string sqlState)
      : EQZDBException(std::move(message)), fSqlState(std::move(sqlState)) {}
  const std::string& SqlState() const noexcept { return fSqlState; }

 private:
  std::string fSqlState;
};

// The process-wide environment (raises when the driver manager gives none).
SQLHENV ODBCEnvironment();
// The diagnostic records of a handle, "[state] text" joined by line breaks; state receives
// the first record's SQLSTATE.
std::string ODBCDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::string* state = nullptr);
[[noreturn]] void RaiseODBCError(SQLSMALLINT handleType, SQLHANDLE handle);

}  // namespace qz
