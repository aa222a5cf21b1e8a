/*
 * Allocates the one environment handle the process shares and turns a handle's diagnostic records
 * into text or a raised exception. Read the records before the next ODBC call on that handle,
 * which replaces them.
 */
#include "nodes/io/db/odbc/odbc_handles.h"

#include <mutex>

namespace qz {

SQLHENV ODBCEnvironment() {
  static std::once_flag once;
  static SQLHENV env = SQL_NULL_HENV;
  std::call_once(once, [] {
    SQLHENV h = SQL_NULL_HENV;
    // A failed allocation still uses up the once flag: env stays null and every later call raises
    // too, without a second attempt.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return;
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    env = h;
  });
  if (env == SQL_NULL_HENV) EQZODBCException("Failed to allocate ODBC environment", "").Raise();
  return env;
}

std::string ODBCDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle, std::string* state) {
  std::string text;
  // Records count from 1; the first fetch without success, SQL_NO_DATA after the last record
  // included, ends the loop.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR sqlState[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[1024] = {0};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRec(handleType, handle, record, sqlState, &native, message,
                                       sizeof message, &length);
    if (!SQL_SUCCEEDED(rc)) break;
    if (record == 1 && state) *state = reinterpret_cast<const char*>(sqlState);
    if (!text.empty()) text += "\r\n";
    text += "[" + std::string(reinterpret_cast<const char*>(sqlState)) + "] " +
            std::string(reinterpret_cast<const char*>(message));
  }
  return text;
}

void RaiseODBCError(SQLSMALLINT handleType, SQLHANDLE handle) {
  std::string state;
  std::string text = ODBCDiagnostics(handleType, handle, &state);
  if (text.empty()) text = "ODBC call failed";
  EQZODBCException(text, state).Raise();
}

}  // namespace qz
