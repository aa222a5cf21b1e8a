#include "nodes/io/db/sqlite/sqlite_api.h"

#include <mutex>

#include "core/platform/lib_binding.h"

namespace qz {

namespace {

QZ_DELAYED_LIBRARY(SQLite3Library, "sqlite3.dll");
QZ_DELAYED_LIBRARY(SQLCipherLibrary, "sqlcipher.dll");

struct TBoundApi {
  std::mutex Lock;
  bool Bound = false;
  TQZSQLiteApi Api;
};

void Bind(TDelayedLibrary& library, TQZSQLiteApi& api) {
  TQZSQLiteApi bound;
#define QZ_SQLITE_API_BIND(name, ...)                                          \
  if (void* address = DelayedLoadResolve(library, #name)) {                    \
    bound.name = reinterpret_cast<std::type_identity_t<__VA_ARGS__>>(address); \
  } else if (std::string_view(#name) != "sqlite3_key") {                       \
    RaiseDelayedLoadError();                                                   \
  }
  QZ_SQLITE_API_FUNCTIONS(QZ_SQLITE_API_BIND)
#undef QZ_SQLITE_API_BIND
  // Once per library, before its first connection: connections are used by one thread at a
  // time (each session owns its own), and the allocator keeps no statistics.
  bound.sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
  bound.sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  api = bound;
}

}  // namespace

const TQZSQLiteApi& SQLiteApi(bool cipher) {
  static TBoundApi plain, sqlcipher;
  TBoundApi& slot = cipher ? sqlcipher : plain;
  std::lock_guard guard(slot.Lock);
  if (!slot.Bound) {
    Bind(cipher ? SQLCipherLibrary : SQLite3Library, slot.Api);
    slot.Bound = true;
  }
  return slot.Api;
}

TQZSQLiteVersion ParseSQLiteVersion(const char* text) noexcept {
  TQZSQLiteVersion v;
  if (!text) return v;
  uint16_t* parts[] = {&v.Major, &v.Minor, &v.Release};
  const char* p = text;
  for (uint16_t* part : parts) {
    uint32_t n = 0;
    while (*p >= '0' && *p <= '9') n = n * 10 + static_cast<uint32_t>(*p++ - '0');
    *part = static_cast<uint16_t>(n);
    if (*p != '.') break;
    ++p;
  }
  return v;
}

}  // namespace qz
