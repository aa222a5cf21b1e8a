// The thin driver layer the relational connectors stand on: a driver connection opens, pings,
// closes, runs transactions at an isolation level, cancels the running statement from another
// thread and lists tables and columns; connectors reach their client's native handle through
// it. TQZConnectionPool keeps the idle connections of one database object: sessions take a
// pooled connection and give it back, a failed connect or a deactivation clears the pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nodes/io/db/db_types.h"

namespace qz::dataaccess {

struct TTableInfo {
  std::string Name;
  TQZDBObjectType Type = dboTable;
};

// A table column as the client describes it.
struct TColumnInfo {
  std::string Name;
  std::string NativeType;
  int32_t Precision = 0;
  int32_t Scale = 0;
  int32_t Size = 0;
  bool Nullable = true;
};

class TDriverConnection {
 public:
  virtual ~TDriverConnection() = default;
  virtual void Open() = 0;
  virtual bool Ping() = 0;
  virtual void Close() noexcept = 0;
  virtual bool IsOpen() const noexcept = 0;
  // The server's end of an open connection is known to be gone (seen by a failed call, without
  // a round trip of its own); a driver that cannot tell answers false.
  virtual bool Lost() const noexcept { return false; }
  // An idle connection (no statement running, no result pending) whose server end has closed
  // it, seen without a round trip (the server's goodbye waiting to be read); a driver that
  // cannot tell answers false.
  virtual bool ClosedWhileIdle() const noexcept { return false; }
  virtual void Begin(TQZTransactionIsolationLevel level) = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() = 0;
  // Stops the statement running on the connection (from any thread).
  virtual void Cancel() noexcept = 0;
  virtual std::vector<TTableInfo> ListTables(bool systemTables) = 0;
  virtual std::vector<TColumnInfo> ListColumns(std::string_view table) = 0;
};

// "ProviderName=<provider>;Server=<host>;" then "Port=<port>;" and "Database=<database>;" for
// the parts a "host[:port]:database" path gives. A port without a database part is kept (the
// host's default port would be reached otherwise).
std::string BuildServerConnectionString(std::string_view provider, std::string_view path);

struct TPoolOptions {
  int32_t MinPoolSize = 1;
  int32_t MaxPoolSize = 100;
  int32_t ConnectionLifeTime = 0;  // milliseconds a pooled connection may live; 0 no limit
  bool Validate = false;           // ping a pooled connection before handing it out
  bool ClearPoolOnDeactivate = false;
};

// The idle connections of one database object.
class TQZConnectionPool {
 public:
  using TFactory = std::function<std::unique_ptr<TDriverConnection>()>;

  explicit TQZConnectionPool(TFactory factory) : fFactory(std::move(factory)) {}
  void SetOptions(const TPoolOptions& options);
  TPoolOptions Options() const;
  // A pooled connection (validated when asked for; never one past its life time, known lost
  // or closed by its server while idle) or a new open one (made by the pool's factory, or by
  // make when given: the caller's own settings).
  std::unique_ptr<TDriverConnection> Acquire();
  std::unique_ptr<TDriverConnection> Acquire(const TFactory& make);
  // Kept while the pool is below its maximum and the connection is open, not known lost and
  // not in a transaction; closed otherwise.
  void Release(std::unique_ptr<TDriverConnection> connection);
  void Clear() noexcept;
  int32_t Count() const;

 private:
  struct TIdle {
    std::unique_ptr<TDriverConnection> Connection;
    std::chrono::steady_clock::time_point Created;
  };
  TFactory fFactory;
  mutable std::mutex fLock;
  TPoolOptions fOptions;
  std::vector<TIdle> fIdle;
};

}  // namespace qz::dataaccess
