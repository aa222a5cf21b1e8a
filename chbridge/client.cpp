/*
 * Runs one request at a time over a single socket: a packet is built in fOutput, flushed, and the
 * reply is read packet by packet until one that ends it. Ping, Execute and Insert first make sure
 * of a connection, then work inside Guarded, which closes the socket when the stream can no longer
 * be trusted to stand at a packet boundary; the next call then logs in again. The revision agreed
 * at login decides which optional fields are written and read, so both directions depend on
 * ConnectOnce having finished.
 */
#include "chbridge/client.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace qz::chbridge {
namespace {

// Client and server packets are numbered separately: 1 is a query when sent but data when
// received.
enum EClientPacket : uint64_t {
  ClientHello = 0,
  ClientQuery = 1,
  ClientData = 2,
  ClientCancel = 3,
  ClientPing = 4
};
enum EServerPacket : uint64_t {
  ServerHello = 0,
  ServerData = 1,
  ServerException = 2,
  ServerProgress = 3,
  ServerPong = 4,
  ServerEndOfStream = 5,
  ServerProfileInfo = 6,
  ServerTotals = 7,
  ServerExtremes = 8,
  ServerTablesStatus = 9,
  ServerLog = 10,
  ServerTableColumns = 11,
};

constexpr const char* ClientName = "Tavrelo chbridge";
constexpr uint64_t ClientVersionMajor = 1;
constexpr uint64_t ClientVersionMinor = 0;
constexpr uint64_t ClientVersionPatch = 0;
constexpr uint64_t StageComplete = 2;
constexpr int32_t QueryWasCancelled = 394;

std::string HostName() {
  // The buffer is zeroed and its last byte withheld from gethostname, so the name stays terminated
  // even if cut short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string OsUser() {
  const char* user = std::getenv("USER");
  return user ? user : "";
}

// Backslashes are escaped as well as backticks, so a name ending in one cannot swallow the closing
// quote: a`b becomes `a\`b`.
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "`";
  for (const char c : name) {
    if (c == '`' || c == '\\') out += '\\';
    out += c;
  }
  out += '`';
  return out;
}

// A packet of unknown type has a body of unknown length, so reading cannot resume after it. Hence
// a connection error, which makes Guarded close the socket.
[[noreturn]] void Unexpected(uint64_t packet) {
  throw TConnectionError("Unexpected packet from server: " + std::to_string(packet));
}

}  // namespace

// Columns id and name give INSERT INTO t (`id`, `name`) VALUES; a block without columns leaves the
// list out. The rows are not in the text but follow as data packets.
std::string InsertQueryText(std::string_view table, const TBlock& block) {
  std::string text = "INSERT INTO ";
  text += table;
  if (block.ColumnCount() > 0) {
    text += " (";
    for (size_t i = 0; i < block.ColumnCount(); ++i) {
      if (i) text += ", ";
      text += QuoteIdentifier(block.Columns()[i].Name);
    }
    text += ')';
  }
  text += " VALUES";
  return text;
}

TClient::TClient(TClientOptions options) : fOptions(std::move(options)) { Connect(); }

// Only connection errors are retried, and at least one attempt is made. With SendRetries 3 and
// RetryTimeout 5 there are up to three attempts with two waits of 5 seconds; the last failure is
// rethrown without a wait.
void TClient::Connect() {
  const int attempts = std::max(1, fOptions.SendRetries);
  for (int attempt = 1;; ++attempt) {
    try {
      ConnectOnce();
      return;
    } catch (const TConnectionError&) {
      Disconnect();
      if (attempt >= attempts) throw;
    } catch (...) {
      Disconnect();
      throw;
    }
    std::this_thread::sleep_for(std::chrono::seconds(std::max(0, fOptions.RetryTimeout)));
  }
}

void TClient::ConnectOnce() {
  fSocket.Connect(fOptions.Host, fOptions.Port, fOptions.ConnectTimeout,
                  fOptions.Tls ? &*fOptions.Tls : nullptr);
  // Bytes buffered from an earlier connection would otherwise be parsed as the start of this
  // server's reply.
  fInput.Reset();
  fCompressedInput.Reset();
  fOutput.Clear();
  fOutput.WriteVarUInt(ClientHello);
  fOutput.WriteString(ClientName);
  fOutput.WriteVarUInt(ClientVersionMajor);
  fOutput.WriteVarUInt(ClientVersionMinor);
  fOutput.WriteVarUInt(ClientRevision);
  fOutput.WriteString(fOptions.Database);
  fOutput.WriteString(fOptions.User);
  fOutput.WriteString(fOptions.Password);
  Flush();

  const uint64_t packet = fInput.ReadVarUInt();
  if (packet == ServerException) ReadException();
  if (packet != ServerHello) Unexpected(packet);
  // Filled locally first, so a login that breaks off midway leaves fServer and fRevision as they
  // were.
  TServerInfo info;
  info.Name = fInput.ReadString();
  info.Major = fInput.ReadVarUInt();
  info.Minor = fInput.ReadVarUInt();
  info.Revision = fInput.ReadVarUInt();
  // A server at 54460 gives 54429, our own limit. One at 54058 sends a time zone but neither
  // display name nor patch, and its revision then stands in for the patch.
  const uint64_t revision = std::min(info.Revision, ClientRevision);
  if (revision >= RevisionWithServerTimezone) info.TimeZone = fInput.ReadString();
  if (revision >= RevisionWithServerDisplayName) info.DisplayName = fInput.ReadString();
  info.Patch = revision >= RevisionWithVersionPatch ? fInput.ReadVarUInt() : info.Revision;
  fRevision = revision;
  // Assigned in place, so that texts handed out before a reconnection stay valid.
  fServer.Name.assign(info.Name);
  fServer.TimeZone.assign(info.TimeZone);
  fServer.DisplayName.assign(info.DisplayName);
  fServer.Major = info.Major;
  fServer.Minor = info.Minor;
  fServer.Patch = info.Patch;
  fServer.Revision = info.Revision;
  fSocket.SetTimeouts(fOptions.SendTimeout, fOptions.ReceiveTimeout);
}

// fOutput may keep a half-built packet here; ConnectOnce, Ping and SendQuery each clear it before
// writing.
void TClient::Disconnect() noexcept {
  fSocket.Close();
  fInput.Reset();
  fCompressedInput.Reset();
}

void TClient::EnsureConnected() {
  if (!fSocket.IsOpen()) Connect();
}

// Runs one exchange with the server. Anything but a server error, including an exception thrown by
// a caller's event handler, may leave part of the reply unread, and the next request would take
// those bytes for its own answer.
template <class F>
void TClient::Guarded(F&& f) {
  try {
    f();
  } catch (const TServerError&) {
    throw;  // the reply ended with the exception: the connection stays usable
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TClient::Flush() {
  fSocket.Send(fOutput.Bytes().data(), fOutput.Size());
  fOutput.Clear();
}

void TClient::Ping() {
  EnsureConnected();
  Guarded([&] {
    fOutput.Clear();
    fOutput.WriteVarUInt(ClientPing);
    Flush();
    for (;;) {
      const uint64_t packet = ReadPacketType();
      if (packet == ServerPong) return;
      // Progress packets may come ahead of the pong; their bodies must be read to reach the next
      // packet type.
      if (packet == ServerProgress) {
        ReadProgress();
        continue;
      }
      Unexpected(packet);
    }
  });
}

// The fields have no tags, so their order and the revision checks must match what the server
// expects. The closing SendData flushes the query along with its empty block.
void TClient::SendQuery(std::string_view text) {
  fOutput.Clear();
  fOutput.WriteVarUInt(ClientQuery);
  fOutput.WriteString("");  // query id: the server makes one
  if (fRevision >= RevisionWithClientInfo) {
    fOutput.WriteFixed<uint8_t>(1);  // an initial query
    fOutput.WriteString("");         // initial user
    fOutput.WriteString("");         // initial query id
    fOutput.WriteString("[::ffff:127.0.0.1]:0");
    fOutput.WriteFixed<uint8_t>(1);  // over TCP
    fOutput.WriteString(OsUser());
    fOutput.WriteString(HostName());
    fOutput.WriteString(ClientName);
    fOutput.WriteVarUInt(ClientVersionMajor);
    fOutput.WriteVarUInt(ClientVersionMinor);
    fOutput.WriteVarUInt(ClientRevision);
    if (fRevision >= RevisionWithQuotaKeyInClientInfo) fOutput.WriteString("");
    if (fRevision >= RevisionWithVersionPatch) fOutput.WriteVarUInt(ClientVersionPatch);
  }
  fOutput.WriteString("");  // the end of the (empty) settings
  fOutput.WriteVarUInt(StageComplete);
  // SendData and ReadData test the same option, so this flag tells the server what both of them
  // do.
  fOutput.WriteVarUInt(fOptions.Compression ? 1 : 0);
  fOutput.WriteString(text);
  // No external tables: one empty block.
  SendData(TBlock());
}

void TClient::SendData(const TBlock& block) {
  fOutput.WriteVarUInt(ClientData);
  if (fRevision >= RevisionWithTemporaryTables) fOutput.WriteString("");
  // Only the block is compressed; the packet type and table name before it go out plain.
  if (fOptions.Compression) {
    // Handed to the socket a run of chunks at a time as it is compressed: the server unpacks
    // and reads the block while the rest is compressed.
    TPackedOutput out(fPlain, fOutput, [this] { Flush(); });
    WriteBlock(out, block, fRevision);
  } else {
    WriteBlock(fOutput, block, fRevision);
  }
  Flush();
}

uint64_t TClient::ReadPacketType() { return fInput.ReadVarUInt(); }

TBlock TClient::ReadData(bool compressed) {
  // The table name is not used but must be consumed before the block.
  if (fRevision >= RevisionWithTemporaryTables) fInput.ReadString();
  if (compressed && fOptions.Compression) return ReadBlock(fCompressedInput, fRevision);
  return ReadBlock(fInput, fRevision);
}

// Reads the whole chain of nested exceptions, a nonzero byte announcing another, but reports only
// the outermost. Stopping earlier would leave bytes in front of the next packet.
void TClient::ReadException() {
  int32_t code = 0;
  std::string name;
  std::string text;
  for (int depth = 0;; ++depth) {
    const int32_t c = fInput.ReadFixed<int32_t>();
    std::string n = fInput.ReadString();
    std::string t = fInput.ReadString();
    fInput.ReadString();  // stack trace
    if (depth == 0) {
      code = c;
      name = std::move(n);
      text = std::move(t);
    }
    if (fInput.ReadFixed<uint8_t>() == 0) break;
  }
  throw TServerError(code, std::move(name), std::move(text));
}

// Fields that the agreed revision lacks stay 0.
TProgress TClient::ReadProgress() {
  TProgress p;
  p.Rows = fInput.ReadVarUInt();
  p.Bytes = fInput.ReadVarUInt();
  if (fRevision >= RevisionWithTotalRowsInProgress) p.TotalRows = fInput.ReadVarUInt();
  if (fRevision >= RevisionWithClientWriteInfo) {
    p.WrittenRows = fInput.ReadVarUInt();
    p.WrittenBytes = fInput.ReadVarUInt();
  }
  return p;
}

void TClient::ReadProfileInfo() {
  fInput.ReadVarUInt();         // rows
  fInput.ReadVarUInt();         // blocks
  fInput.ReadVarUInt();         // bytes
  fInput.ReadFixed<uint8_t>();  // applied limit
  fInput.ReadVarUInt();         // rows before limit
  fInput.ReadFixed<uint8_t>();  // calculated rows before limit
}

bool TClient::Execute(std::string_view query, TQueryEvents& events) {
  EnsureConnected();
  if (fOptions.PingBeforeQuery) {
    const int attempts = std::max(1, fOptions.SendRetries);
    // Guarded has closed the socket after a failed ping, so Connect opens a new one before the
    // next try. With SendRetries 1 the first failed ping is thrown at once.
    for (int attempt = 1;; ++attempt) {
      try {
        Ping();
        break;
      } catch (const TConnectionError&) {
        if (attempt >= attempts) throw;
      }
      std::this_thread::sleep_for(std::chrono::seconds(std::max(0, fOptions.RetryTimeout)));
      Connect();
    }
  }
  bool cancelled = false;
  Guarded([&] {
    SendQuery(query);
    // Cancelling does not leave the loop: the rest of the reply still has to be drained for the
    // connection to be reusable. Once cancelled is set no event is called, so Cancel goes out at
    // most once.
    const auto stop = [&] {
      cancelled = true;
      fOutput.Clear();
      fOutput.WriteVarUInt(ClientCancel);
      Flush();
    };
    for (;;) {
      const uint64_t packet = ReadPacketType();
      switch (packet) {
        case ServerData: {
          TBlock block = ReadData(true);
          if (!cancelled && !events.OnData(block)) stop();
          break;
        }
        case ServerProgress: {
          const TProgress progress = ReadProgress();
          if (!cancelled && !events.OnProgress(progress)) stop();
          break;
        }
        case ServerException:
          try {
            ReadException();
          } catch (const TServerError& e) {
            // The server's answer to our Cancel ends the query as asked.
            if (cancelled && e.Code() == QueryWasCancelled) return;
            throw;
          }
          return;
        case ServerEndOfStream:
          return;
        case ServerProfileInfo:
          ReadProfileInfo();
          break;
        // Totals and extremes are read past and not passed to the events.
        case ServerTotals:
        case ServerExtremes:
          ReadData(true);
          break;
        case ServerLog:
          // Log blocks are read uncompressed whatever the Compression option says.
          ReadData(false);
          break;
        case ServerTableColumns:
          fInput.ReadString();
          fInput.ReadString();
          break;
        case ServerPong:
          break;
        default:
          Unexpected(packet);
      }
    }
  });
  // True whenever an event asked to stop, even if the server had already finished and ended the
  // stream normally.
  return cancelled;
}

// Goes in three steps: send the query and wait for the structure block, send the rows and an empty
// block, then wait for the end of the stream. Sending rows before the structure arrives would miss
// an early refusal, such as an unknown table.
void TClient::Insert(std::string_view table, const TBlock& block) {
  EnsureConnected();
  const auto start = std::chrono::steady_clock::now();
  Guarded([&] {
    SendQuery(InsertQueryText(table, block));
    // The server answers with the table's structure in an empty block.
    for (bool ready = false; !ready;) {
      const uint64_t packet = ReadPacketType();
      switch (packet) {
        case ServerData:
          ReadData(true);
          ready = true;
          break;
        case ServerException:
          ReadException();
          break;
        case ServerProgress:
          ReadProgress();
          break;
        case ServerLog:
          ReadData(false);
          break;
        case ServerTableColumns:
          fInput.ReadString();
          fInput.ReadString();
          break;
        default:
          Unexpected(packet);
      }
    }
    // An empty block marks the end of the data, so a block without rows is skipped here and only
    // the closing one is sent.
    if (block.RowCount() > 0) SendData(block);
    SendData(TBlock());
    for (;;) {
      const uint64_t packet = ReadPacketType();
      switch (packet) {
        case ServerEndOfStream: {
          // The columns pack their next rows as they fill (compressing on the caller's thread)
          // when the caller handed this block over sooner than the server took it: the caller
          // fills the next block while one is sent, and waits for the sending. A caller slower
          // than the server keeps the compression here, where it waits anyway.
          const auto end = std::chrono::steady_clock::now();
          // If the last insert ended at 0 ms and this one ran from 20 to 100 ms, 20 < 80 turns
          // packing on; from 90 to 100 ms, 90 < 10 fails and turns it off.
          const bool pack = fOptions.Compression && start - fInsertEnd < end - start;
          for (const auto& entry : block.Columns()) entry.Column->WantPacked(pack);
          // Set only on success, so after a failed insert the next gap is counted from the last
          // one that completed.
          fInsertEnd = end;
          return;
        }
        case ServerException:
          ReadException();
          break;
        case ServerProgress:
          ReadProgress();
          break;
        case ServerProfileInfo:
          ReadProfileInfo();
          break;
        case ServerLog:
          ReadData(false);
          break;
        case ServerTableColumns:
          fInput.ReadString();
          fInput.ReadString();
          break;
        default:
          Unexpected(packet);
      }
    }
  });
}

}  // namespace qz::chbridge
