// The SQLite C interface as the connector calls it: one table of entry points per client
// library (the plain libsqlite3 and the SQLCipher build of the same interface), each library
// loaded by its soname through the system loader on first use (core/platform/lib_binding.h),
// never linked. The process-wide configuration (multithreaded mode, no memory statistics) runs
// once per library before its first connection.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <type_traits>

namespace qz {

#define QZ_SQLITE_API_FUNCTIONS(X)                                                                 \
  X(sqlite3_libversion, const char* (*)(void))                                                     \
  X(sqlite3_config, int (*)(int, ...))                                                             \
  X(sqlite3_open_v2, int (*)(const char*, sqlite3**, int, const char*))                            \
  X(sqlite3_close_v2, int (*)(sqlite3*))                                                           \
  X(sqlite3_extended_result_codes, int (*)(sqlite3*, int))                                         \
  X(sqlite3_extended_errcode, int (*)(sqlite3*))                                                   \
  X(sqlite3_errmsg, const char* (*)(sqlite3*))                                                     \
  X(sqlite3_errstr, const char* (*)(int))                                                          \
  X(sqlite3_exec,                                                                                  \
    int (*)(sqlite3*, const char*, int (*)(void*, int, char**, char**), void*, char**))            \
  X(sqlite3_free, void (*)(void*))                                                                 \
  X(sqlite3_interrupt, void (*)(sqlite3*))                                                         \
  X(sqlite3_busy_timeout, int (*)(sqlite3*, int))                                                  \
  X(sqlite3_get_autocommit, int (*)(sqlite3*))                                                     \
  X(sqlite3_limit, int (*)(sqlite3*, int, int))                                                    \
  X(sqlite3_key, int (*)(sqlite3*, const void*, int))                                              \
  X(sqlite3_prepare_v2, int (*)(sqlite3*, const char*, int, sqlite3_stmt**, const char**))         \
  X(sqlite3_finalize, int (*)(sqlite3_stmt*))                                                      \
  X(sqlite3_reset, int (*)(sqlite3_stmt*))                                                         \
  X(sqlite3_step, int (*)(sqlite3_stmt*))                                                          \
  X(sqlite3_clear_bindings, int (*)(sqlite3_stmt*))                                                \
  X(sqlite3_bind_parameter_count, int (*)(sqlite3_stmt*))                                          \
  X(sqlite3_bind_parameter_name, const char* (*)(sqlite3_stmt*, int))                              \
  X(sqlite3_bind_null, int (*)(sqlite3_stmt*, int))                                                \
  X(sqlite3_bind_int, int (*)(sqlite3_stmt*, int, int))                                            \
  X(sqlite3_bind_int64, int (*)(sqlite3_stmt*, int, sqlite3_int64))                                \
  X(sqlite3_bind_double, int (*)(sqlite3_stmt*, int, double))                                      \
  X(sqlite3_bind_text, int (*)(sqlite3_stmt*, int, const char*, int, void (*)(void*)))             \
  X(sqlite3_bind_text16, int (*)(sqlite3_stmt*, int, const void*, int, void (*)(void*)))           \
  X(sqlite3_bind_blob, int (*)(sqlite3_stmt*, int, const void*, int, void (*)(void*)))             \
  X(sqlite3_column_count, int (*)(sqlite3_stmt*))                                                  \
  X(sqlite3_column_name, const char* (*)(sqlite3_stmt*, int))                                      \
  X(sqlite3_column_decltype, const char* (*)(sqlite3_stmt*, int))                                  \
  X(sqlite3_column_database_name, const char* (*)(sqlite3_stmt*, int))                             \
  X(sqlite3_column_table_name, const char* (*)(sqlite3_stmt*, int))                                \
  X(sqlite3_column_origin_name, const char* (*)(sqlite3_stmt*, int))                               \
  X(sqlite3_table_column_metadata, int (*)(sqlite3*, const char*, const char*, const char*,        \
                                           const char**, const char**, int*, int*, int*))          \
  X(sqlite3_column_type, int (*)(sqlite3_stmt*, int))                                              \
  X(sqlite3_column_int64, sqlite3_int64 (*)(sqlite3_stmt*, int))                                   \
  X(sqlite3_column_double, double (*)(sqlite3_stmt*, int))                                         \
  X(sqlite3_column_text, const unsigned char* (*)(sqlite3_stmt*, int))                             \
  X(sqlite3_column_bytes, int (*)(sqlite3_stmt*, int))                                             \
  X(sqlite3_column_blob, const void* (*)(sqlite3_stmt*, int))                                      \
  X(sqlite3_column_value, sqlite3_value* (*)(sqlite3_stmt*, int))                                  \
  X(sqlite3_value_type, int (*)(sqlite3_value*))                                                   \
  X(sqlite3_value_int64, sqlite3_int64 (*)(sqlite3_value*))                                        \
  X(sqlite3_value_double, double (*)(sqlite3_value*))                                              \
  X(sqlite3_value_text, const unsigned char* (*)(sqlite3_value*))                                  \
  X(sqlite3_value_text16, const void* (*)(sqlite3_value*))                                         \
  X(sqlite3_value_bytes, int (*)(sqlite3_value*))                                                  \
  X(sqlite3_value_bytes16, int (*)(sqlite3_value*))                                                \
  X(sqlite3_value_numeric_type, int (*)(sqlite3_value*))                                           \
  X(sqlite3_create_function_v2, int (*)(sqlite3*, const char*, int, int, void*,                    \
                                        void (*)(sqlite3_context*, int, sqlite3_value**),          \
                                        void (*)(sqlite3_context*, int, sqlite3_value**),          \
                                        void (*)(sqlite3_context*), void (*)(void*)))              \
  X(sqlite3_create_collation_v2,                                                                   \
    int (*)(sqlite3*, const char*, int, void*, int (*)(void*, int, const void*, int, const void*), \
            void (*)(void*)))                                                                      \
  X(sqlite3_user_data, void* (*)(sqlite3_context*))                                                \
  X(sqlite3_context_db_handle, sqlite3* (*)(sqlite3_context*))                                     \
  X(sqlite3_result_null, void (*)(sqlite3_context*))                                               \
  X(sqlite3_result_int, void (*)(sqlite3_context*, int))                                           \
  X(sqlite3_result_text, void (*)(sqlite3_context*, const char*, int, void (*)(void*)))            \
  X(sqlite3_result_text16, void (*)(sqlite3_context*, const void*, int, void (*)(void*)))          \
  X(sqlite3_result_error, void (*)(sqlite3_context*, const char*, int))                            \
  X(sqlite3_result_error16, void (*)(sqlite3_context*, const void*, int))                          \
  X(sqlite3_result_error_nomem, void (*)(sqlite3_context*))

struct TQZSQLiteApi {
#define QZ_SQLITE_API_FIELD(name, ...) std::type_identity_t<__VA_ARGS__> name = nullptr;
  QZ_SQLITE_API_FUNCTIONS(QZ_SQLITE_API_FIELD)
#undef QZ_SQLITE_API_FIELD
  // sqlite3_key exists in SQLCipher only; nil in the plain library.
  bool HasKey() const noexcept { return sqlite3_key != nullptr; }
};

// The table of the library ("sqlite3.dll" -> libsqlite3.so.0, "sqlcipher.dll" ->
// libsqlcipher.so.0), bound and configured on the first call; a missing library raises the
// loader's error (EOSError) and is tried again on the next call.
const TQZSQLiteApi& SQLiteApi(bool cipher);

// Major, minor and release of "3.40.1"; a missing part reads 0.
struct TQZSQLiteVersion {
  uint16_t Major = 0, Minor = 0, Release = 0;
  bool AtLeast(uint16_t major, uint16_t minor, uint16_t release) const noexcept {
    if (Major != major) return Major > major;
    if (Minor != minor) return Minor > minor;
    return Release >= release;
  }
};
TQZSQLiteVersion ParseSQLiteVersion(const char* text) noexcept;

}  // namespace qz
