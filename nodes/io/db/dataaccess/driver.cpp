/*
 * Builds connection text from a server path and keeps a pool of idle driver connections. Acquire
 * takes the newest idle entry, tests it and closes it if it fails, and repeats until one passes or
 * the list is empty, when a new connection is made and opened. Release puts a connection back or
 * closes it. fLock guards the options and the idle list, but pings, opens and closes run outside
 * it, so a slow server does not hold up other threads.
 */
#include "nodes/io/db/dataaccess/driver.h"

#include "nodes/io/db/sql_text.h"

namespace qz::dataaccess {

std::string BuildServerConnectionString(std::string_view provider, std::string_view path) {
  TQZServerAddress a = SplitServerAddress(path);
  std::string text = "ProviderName=" + std::string(provider) + ";Server=" + a.Server + ";";
  if (!a.Port.empty()) text += "Port=" + a.Port + ";";
  if (!a.Database.empty()) text += "Database=" + a.Database + ";";
  return text;
}

void TQZConnectionPool::SetOptions(const TPoolOptions& options) {
  std::lock_guard guard(fLock);
  fOptions = options;
}

TPoolOptions TQZConnectionPool::Options() const {
  std::lock_guard guard(fLock);
  return fOptions;
}

std::unique_ptr<TDriverConnection> TQZConnectionPool::Acquire() { return Acquire(fFactory); }

std::unique_ptr<TDriverConnection> TQZConnectionPool::Acquire(const TFactory& make) {
  for (;;) {
    TIdle idle;
    bool validate;
    {
      std::lock_guard guard(fLock);
      if (fIdle.empty()) break;
      idle = std::move(fIdle.back());
      fIdle.pop_back();
      validate = fOptions.Validate;
    }
    const int32_t lifeTime = Options().ConnectionLifeTime;
    const bool expired = lifeTime > 0 && std::chrono::steady_clock::now() - idle.Created >
                                             std::chrono::milliseconds(lifeTime);
    const bool dead = idle.Connection->Lost() || idle.Connection->ClosedWhileIdle();
    if (!expired && !dead && (!validate || idle.Connection->Ping()))
      return std::move(idle.Connection);
    idle.Connection->Close();
  }
  std::unique_ptr<TDriverConnection> connection = make();
  connection->Open();
  return connection;
}

void TQZConnectionPool::Release(std::unique_ptr<TDriverConnection> connection) {
  if (!connection) return;
  if (connection->IsOpen() && !connection->Lost() && !connection->InTransaction()) {
    std::lock_guard guard(fLock);
    // The limit counts idle connections, not those handed out: with a maximum of 2, three may be
    // in use, and the third one returned is closed.
    if (static_cast<int32_t>(fIdle.size()) < fOptions.MaxPoolSize) {
      // The stamp is the moment of return, so Acquire measures the current stay in the pool.
      fIdle.push_back({std::move(connection), std::chrono::steady_clock::now()});
      return;
    }
  }
  connection->Close();
}

void TQZConnectionPool::Clear() noexcept {
  std::vector<TIdle> idle;
  {
    std::lock_guard guard(fLock);
    idle.swap(fIdle);
  }
  for (TIdle& i : idle) i.Connection->Close();
}

int32_t TQZConnectionPool::Count() const {
  std::lock_guard guard(fLock);
  return static_cast<int32_t>(fIdle.size());
}

}  // namespace qz::dataaccess
