// Our client of the ClickHouse native TCP protocol: login (Hello), queries with their data and
// progress, inserts, ping and cancel. Fields are written and read as the lower of the two
// protocol revisions asks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chbridge/block.h"
#include "chbridge/compression.h"
#include "chbridge/socket.h"

namespace qz::chbridge {

// The revision this client speaks, and those that changed what it reads and writes.
inline constexpr uint64_t ClientRevision = 54429;
inline constexpr uint64_t RevisionWithTemporaryTables = 50264;
inline constexpr uint64_t RevisionWithTotalRowsInProgress = 51554;
inline constexpr uint64_t RevisionWithClientInfo = 54032;
inline constexpr uint64_t RevisionWithServerTimezone = 54058;
inline constexpr uint64_t RevisionWithQuotaKeyInClientInfo = 54060;
inline constexpr uint64_t RevisionWithServerDisplayName = 54372;
inline constexpr uint64_t RevisionWithVersionPatch = 54401;
inline constexpr uint64_t RevisionWithClientWriteInfo = 54420;

struct TClientOptions {
  std::string Host;
  int Port = 9000;
  std::optional<TTlsOptions> Tls;
  std::string Database;
  std::string User;
  std::string Password;
  bool PingBeforeQuery = false;
  int SendRetries = 1;   // attempts to connect
  int RetryTimeout = 5;  // seconds between attempts
  int ConnectTimeout = 5000;
  int SendTimeout = 0;
  int ReceiveTimeout = 0;
  bool Compression = false;  // LZ4
};

struct TServerInfo {
  std::string Name;
  std::string TimeZone;
  std::string DisplayName;
  uint64_t Major = 0;
  uint64_t Minor = 0;
  uint64_t Patch = 0;
  uint64_t Revision = 0;
};

struct TProgress {
  uint64_t Rows = 0;
  uint64_t Bytes = 0;
  uint64_t TotalRows = 0;
  uint64_t WrittenRows = 0;
  uint64_t WrittenBytes = 0;
};

// What a query hands to its caller; false from either stops the query (Cancel is sent, the
// rest of the reply is read without further calls).
class TQueryEvents {
 public:
  virtual ~TQueryEvents() = default;
  virtual bool OnData(TBlock& block) = 0;
  virtual bool OnProgress(const TProgress& progress) = 0;
};

class TClient {
 public:
  // Connects and logs in (SendRetries attempts); a server's refusal fails at once.
  explicit TClient(TClientOptions options);
  const TServerInfo& ServerInfo() const noexcept { return fServer; }
  uint64_t Revision() const noexcept { return fRevision; }

  // Runs the query to its end; true when an event stopped it.
  bool Execute(std::string_view query, TQueryEvents& events);
  // Inserts the block's rows into the table (its text as given, the column names quoted).
  void Insert(std::string_view table, const TBlock& block);
  void Ping();

 private:
  void Connect();
  void ConnectOnce();
  void EnsureConnected();
  void Disconnect() noexcept;
  void SendQuery(std::string_view text);
  void SendData(const TBlock& block);
  void Flush();
  uint64_t ReadPacketType();
  TBlock ReadData(bool compressed);
  [[noreturn]] void ReadException();
  TProgress ReadProgress();
  void ReadProfileInfo();
  template <class F>
  void Guarded(F&& f);

  TClientOptions fOptions;
  TSocket fSocket;
  TSocketInput fInput{fSocket};
  TCompressedInput fCompressedInput{fInput};
  TOutput fOutput;
  TOutput fPlain;  // a block's bytes before compression, kept for the next block
  TServerInfo fServer;
  uint64_t fRevision = 0;
  // When the last insert ended (its columns then told whether to pack their next rows).
  std::chrono::steady_clock::time_point fInsertEnd{};
};

// The text of an INSERT of the block's columns into table.
std::string InsertQueryText(std::string_view table, const TBlock& block);

}  // namespace qz::chbridge
