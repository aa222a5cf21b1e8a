// The calls of MariaDB's Connector/C the MySQL connector makes, bound at run time on first use
// (core/platform/lib_binding.h), never linked: the client library is looked for first as
// libmariadb/libmariadb.so.3 in the program's folder (an absolute path), then by its soname
// through the system loader. None found raises "Failed to load MySQL client library (%s)" with
// the names tried.
#pragma once

#include <mariadb/mysql.h>

#include <string>
#include <vector>

#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<1> SMySQLLibraryLoadError = "Failed to load MySQL client library (%s)";

#define QZ_MYSQL_API_FUNCTIONS(X)                                                          \
  X(mysql_init, MYSQL*(MYSQL*))                                                            \
  X(mysql_options, int(MYSQL*, enum mysql_option, const void*))                            \
  X(mysql_real_connect, MYSQL*(MYSQL*, const char*, const char*, const char*, const char*, \
                               unsigned int, const char*, unsigned long))                  \
  X(mysql_close, void(MYSQL*))                                                             \
  X(mysql_error, const char*(MYSQL*))                                                      \
  X(mysql_errno, unsigned int(MYSQL*))                                                     \
  X(mysql_real_query, int(MYSQL*, const char*, unsigned long))                             \
  X(mysql_use_result, MYSQL_RES*(MYSQL*))                                                  \
  X(mysql_store_result, MYSQL_RES*(MYSQL*))                                                \
  X(mysql_free_result, void(MYSQL_RES*))                                                   \
  X(mysql_fetch_row, MYSQL_ROW(MYSQL_RES*))                                                \
  X(mysql_fetch_lengths, unsigned long*(MYSQL_RES*))                                       \
  X(mysql_num_fields, unsigned int(MYSQL_RES*))                                            \
  X(mysql_fetch_fields, MYSQL_FIELD*(MYSQL_RES*))                                          \
  X(mysql_next_result, int(MYSQL*))                                                        \
  X(mysql_more_results, my_bool(MYSQL*))                                                   \
  X(mysql_set_server_option, int(MYSQL*, enum enum_mysql_set_option))                      \
  X(mysql_thread_id, unsigned long(MYSQL*))                                                \
  X(mysql_ping, int(MYSQL*))                                                               \
  X(mysql_reset_connection, int(MYSQL*))                                                   \
  X(mysql_autocommit, my_bool(MYSQL*, my_bool))                                            \
  X(mysql_commit, my_bool(MYSQL*))                                                         \
  X(mysql_rollback, my_bool(MYSQL*))                                                       \
  X(mysql_get_server_info, const char*(MYSQL*))                                            \
  X(mysql_get_ssl_cipher, const char*(MYSQL*))                                             \
  X(mysql_stmt_init, MYSQL_STMT*(MYSQL*))                                                  \
  X(mysql_stmt_prepare, int(MYSQL_STMT*, const char*, unsigned long))                      \
  X(mysql_stmt_attr_set, my_bool(MYSQL_STMT*, enum enum_stmt_attr_type, const void*))      \
  X(mysql_stmt_bind_param, my_bool(MYSQL_STMT*, MYSQL_BIND*))                              \
  X(mysql_stmt_bind_result, my_bool(MYSQL_STMT*, MYSQL_BIND*))                             \
  X(mysql_stmt_execute, int(MYSQL_STMT*))                                                  \
  X(mysql_stmt_fetch, int(MYSQL_STMT*))                                                    \
  X(mysql_stmt_fetch_column, int(MYSQL_STMT*, MYSQL_BIND*, unsigned int, unsigned long))   \
  X(mysql_stmt_result_metadata, MYSQL_RES*(MYSQL_STMT*))                                   \
  X(mysql_stmt_param_count, unsigned long(MYSQL_STMT*))                                    \
  X(mysql_stmt_free_result, my_bool(MYSQL_STMT*))                                          \
  X(mysql_stmt_store_result, int(MYSQL_STMT*))                                             \
  X(mysql_stmt_reset, my_bool(MYSQL_STMT*))                                                \
  X(mysql_stmt_close, my_bool(MYSQL_STMT*))                                                \
  X(mysql_stmt_error, const char*(MYSQL_STMT*))                                            \
  X(mysql_stmt_errno, unsigned int(MYSQL_STMT*))                                           \
  X(mysql_stmt_affected_rows, my_ulonglong(MYSQL_STMT*))                                   \
  X(mysql_get_socket, my_socket(MYSQL*))                                                   \
  X(mariadb_get_infov, my_bool(MYSQL*, enum mariadb_value, void*, ...))

struct TQZMySQLApi {
#define QZ_MYSQL_API_FIELD(name, ...) std::add_pointer_t<__VA_ARGS__> name = nullptr;
  QZ_MYSQL_API_FUNCTIONS(QZ_MYSQL_API_FIELD)
#undef QZ_MYSQL_API_FIELD
};

// The library files tried, in order: the program folder's libmariadb/libmariadb.so.3 (when the
// folder exists), then "libmariadb.so.3".
std::vector<std::string> MySQLClientLibraryNames();
// The "libmariadb" folder beside the program when it exists (looked for once), else empty: the
// client library is loaded from there first, and its plugins are taken from there unless
// Direct is on.
const std::string& MySQLProgramClientFolder();
// The bound calls (bound once per process); raises SMySQLLibraryLoadError.
const TQZMySQLApi& MySQLApi();
// Binds the calls of the first of names that loads, for the tests; raises SMySQLLibraryLoadError
// with the names joined by ", " when none does.
TQZMySQLApi BindMySQLApi(const std::vector<std::string>& names);

}  // namespace qz
