/*
 * Checks the connection text built from server paths and the pool's choice to reuse, open, keep or
 * close connections. The pool tests use a fake driver that counts how often it is opened and
 * answers pings from a flag the test holds. The count tells reuse from a new connection, since a
 * reused one leaves it as it was, while Count() shows what the pool kept.
 */
#include "nodes/io/db/dataaccess/driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qz::dataaccess {
namespace {

TEST(DataAccess, ServerConnectionStrings) {
  EXPECT_EQ(BuildServerConnectionString("SQL Server", "srv:1433:sales"),
            "ProviderName=SQL Server;Server=srv;Port=1433;Database=sales;");
  EXPECT_EQ(BuildServerConnectionString("PostgreSQL", "host:5433"),
            "ProviderName=PostgreSQL;Server=host;Port=5433;");
  EXPECT_EQ(BuildServerConnectionString("PostgreSQL", "host:db"),
            "ProviderName=PostgreSQL;Server=host;Database=db;");
}

// A driver with no server behind it. It refers to the test's own counter and flag, so both must
// stay alive while its connections are in use.
class TCountedConnection : public TDriverConnection {
 public:
  explicit TCountedConnection(int& opened, bool& alive) : fOpened(opened), fAlive(alive) {}
  void Open() override {
    ++fOpened;
    fOpen = true;
  }
  bool Ping() override { return fAlive; }
  void Close() noexcept override { fOpen = false; }
  bool IsOpen() const noexcept override { return fOpen; }
  bool Lost() const noexcept override { return fLost; }
  void SetLost() noexcept { fLost = true; }
  void Begin(TQZTransactionIsolationLevel) override { fTransaction = true; }
  void Commit() override { fTransaction = false; }
  void Rollback() override { fTransaction = false; }
  bool InTransaction() override { return fTransaction; }
  void Cancel() noexcept override {}
  std::vector<TTableInfo> ListTables(bool) override { return {}; }
  std::vector<TColumnInfo> ListColumns(std::string_view) override { return {}; }

 private:
  int& fOpened;
  bool& fAlive;
  bool fOpen = false;
  bool fLost = false;
  bool fTransaction = false;
};

TEST(DataAccess, PoolReusesValidatesAndClears) {
  int opened = 0;
  bool alive = true;
  TQZConnectionPool pool([&] { return std::make_unique<TCountedConnection>(opened, alive); });
  auto a = pool.Acquire();
  pool.Release(std::move(a));
  EXPECT_EQ(pool.Count(), 1);
  auto b = pool.Acquire();
  EXPECT_EQ(opened, 1);  // reused
  b->Begin(tilReadCommitted);
  pool.Release(std::move(b));  // in a transaction: closed, not pooled
  EXPECT_EQ(pool.Count(), 0);
  // The pool is empty here, so this opens a second connection and leaves it idle for the ping test
  // below.
  pool.Release(pool.Acquire());
  TPoolOptions options;
  options.Validate = true;
  pool.SetOptions(options);
  // The flag is shared, so the new connection would fail a ping too; it is still returned because
  // Acquire pings only pooled ones.
  alive = false;
  auto c = pool.Acquire();  // the pooled one fails its ping: a new one
  EXPECT_EQ(opened, 3);
  pool.Release(std::move(c));
  pool.Clear();
  EXPECT_EQ(pool.Count(), 0);
}

TEST(DataAccess, PoolKeepsAtMostItsCapacityAndNoLostConnection) {
  int opened = 0;
  bool alive = true;
  TQZConnectionPool pool([&] { return std::make_unique<TCountedConnection>(opened, alive); });
  TPoolOptions options;
  options.MaxPoolSize = 2;
  pool.SetOptions(options);
  std::vector<std::unique_ptr<TDriverConnection>> taken;
  for (int i = 0; i < 3; ++i) taken.push_back(pool.Acquire());
  EXPECT_EQ(opened, 3);
  for (auto& c : taken) pool.Release(std::move(c));
  EXPECT_EQ(pool.Count(), 2);  // the third beyond the capacity: closed, not kept
  // A connection whose server end is known gone is closed rather than kept.
  auto a = pool.Acquire();
  auto b = pool.Acquire();
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(pool.Count(), 0);
  // The cast holds because the pool's factory makes only this type.
  static_cast<TCountedConnection&>(*a).SetLost();
  pool.Release(std::move(a));
  pool.Release(std::move(b));
  EXPECT_EQ(pool.Count(), 1);
  // One kept longer than ConnectionLifeTime (milliseconds) is not handed out again.
  options.ConnectionLifeTime = 1;
  pool.SetOptions(options);
  // The wait is well past the 1 ms limit, so the one pooled connection is closed and a fourth is
  // opened.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto c = pool.Acquire();
  EXPECT_EQ(opened, 4);
  EXPECT_EQ(pool.Count(), 0);
}

}  // namespace
}  // namespace qz::dataaccess
