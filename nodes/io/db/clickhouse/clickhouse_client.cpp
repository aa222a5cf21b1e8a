// The connection client, the block reader with its fetch context, and the small queries of
// the connector (table descriptions, server settings).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ctime>

#include "core/errors/except_utils.h"
#include "core/text/date_periods.h"
#include "core/text/number_text.h"
#include "core/threads/thread_pool.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"

namespace qz {

using namespace chapi;

// ---------------------------------------------------------------------------------------
// Client

void TQZClickHouseClient::SetAddress(std::string_view address) {
  // An empty server becomes localhost and an empty port becomes 9000. Text that is no integer
  // raises an exception, while a number outside the port range is kept for Open to pass on.
  const TQZServerAddress a = SplitServerAddress(address);
  Host = a.Server.empty() ? "localhost" : a.Server;
  if (a.Port.empty()) {
    Port = 9000;
  } else {
    int32_t port = 0;
    // Any integer: one that is no port is the library's to refuse when it connects.
    if (!TryStrToInt(a.Port, port)) EQZException(Format(SCHInvalidPort, {a.Port})).Raise();
    Port = port;
  }
  Database = a.Database;
}

// Replaces any connection the client already has. The old handle is closed first, so a failed Open
// leaves the client closed and not on its former connection.
void TQZClickHouseClient::Open() {
  Close();
  // The record merely points into this client's strings, which outlive the call below. It is
  // passed on only when UseTLS is set.
  const StructClickHouseSSLOptions ssl{CAFile.c_str(), CertificateFile.c_str(), KeyFile.c_str(), 0,
                                       0};
  const StructClickHouseClientOptions options{static_cast<uint8_t>(PingBeforeQuery ? 1 : 0),
                                              SendRetries,
                                              RetryTimeout,
                                              ConnectTimeout,
                                              SendTimeout,
                                              ReceiveTimeout};
  ClickHouseClient handle = nullptr;
  const EnumClickHouseErrorCode code =
      ClickHouseOpen(&handle, Host.c_str(), Port, UseTLS ? &ssl : nullptr, Database.c_str(),
                     User.c_str(), Password.c_str(), &options, Compression);
  if (code != ClickHouseSuccess && handle) ClickHouseClose(&handle);
  CheckClickHouseResult(code);
  // Stored after the check, so when an error is raised fHandle is still the null that Close left.
  fHandle = handle;
}

// Does nothing on a closed client. The library call can throw if its export cannot be bound, and
// the handle is cleared even then, so it is not closed twice.
void TQZClickHouseClient::Close() noexcept {
  if (!fHandle) return;
  try {
    ClickHouseClose(&fHandle);
  } catch (...) {
  }
  fHandle = nullptr;
}

StructClickHouseServerInfo TQZClickHouseClient::GetServerInfo() {
  StructClickHouseServerInfo info{};
  CheckClickHouseResult(ClickHouseGetServerInfo(fHandle, &info));
  return info;
}

// Raises like CheckClickHouseResult, but for the three failure codes it first runs OnFailure when
// one is set. Without a callback, or for another code, the plain check decides.
void TQZClickHouseClient::Check(EnumClickHouseErrorCode code) {
  if ((code == ClickHouseOutOfMemory || code == ClickHouseError ||
       code == ClickHouseUnknownError) &&
      OnFailure) {
    // The text first: the failure callback closes the connection.
    const char* text = nullptr;
    ClickHouseGetLastError(&text);
    const std::string message(text ? text : "");
    OnFailure();
    if (code == ClickHouseOutOfMemory) OutOfMemoryError();
    EQZDBException(Format(SClickHouseError, {message})).Raise();
  }
  CheckClickHouseResult(code);
}

// The block reader calls this from a pool thread, so OnFailure can run there and not on the thread
// that opened the query.
void TQZClickHouseClient::Execute(ClickHouseQuery query) {
  Check(ClickHouseQueryExecute(fHandle, query));
}

// The connection carries one result at a time. A claim by another reader closes the one that holds
// it, Claim(nullptr) ends whatever is open, and a repeated claim by the same reader changes
// nothing.
void TQZClickHouseClient::Claim(TQZClickHouseBlockReader* reader) {
  if (fReader && fReader != reader) {
    TQZClickHouseBlockReader* open = fReader;
    // Cleared before the close, because Close calls Release on this client and should then find
    // nothing left to clear.
    fReader = nullptr;
    // The other command's result ends here; its query's failure is not this query's.
    try {
      open->Close();
    } catch (...) {
    }
  }
  fReader = reader;
}

// The comparison keeps a reader that closes late from dropping the claim of the reader that
// replaced it.
void TQZClickHouseClient::Release(const TQZClickHouseBlockReader* reader) noexcept {
  if (fReader == reader) fReader = nullptr;
}

void TQZClickHouseClient::Insert(const std::string& table, ClickHouseBlock block) {
  // Ends an open result before the same handle is used for the insert; rows its reader has not
  // fetched yet are given up.
  Claim(nullptr);
  Check(ClickHouseInsert(fHandle, table.c_str(), block));
}

void TQZClickHouseClient::Execute(const std::string& sql) {
  Claim(nullptr);
  ClickHouseQuery query = nullptr;
  // Creating a query does not involve the connection handle, so a failure here skips Check and
  // leaves OnFailure alone.
  CheckClickHouseResult(ClickHouseQueryCreate(&query, sql.c_str()));
  struct TFree {
    ClickHouseQuery& Q;
    // Frees the query after a normal run and also when Execute throws.
    ~TFree() { ClickHouseQueryFree(&Q); }
  } free{query};
  Execute(query);
}

// ---------------------------------------------------------------------------------------
// Fetch context: the query's thread hands blocks over to the reading thread, one ahead, and
// frees the block the reading thread is done with (Spent), so that the large buffers of its
// columns go back to the query's thread, which keeps them for the next blocks it receives
// (freed on the reading thread, they would leave the query's thread to map fresh pages).

struct TQZClickHouseBlockReader::TFetch {
  std::mutex Lock;
  std::condition_variable Changed;
  // Permission for one block. TakeBlock grants it and OnFetchData uses it up, so Block is empty
  // whenever a new one is stored.
  bool ConsumerReady = false;
  bool BlockReady = false;
  // Stays set until Reset. Both waits test it along with their own flag, so neither thread sleeps
  // on after the other has given up.
  bool Stopped = false;
  // Block waits for the reading thread and Spent for the query's thread. This record owns both
  // until they are taken; leftovers are freed by Finish or Reset.
  ClickHouseBlock Block = nullptr;
  ClickHouseBlock Spent = nullptr;
  uint64_t Count = 0;
  // The first failure inside a callback. An exception must not unwind through the library's C
  // interface, so it is parked here and Finish rethrows it on the reading thread.
  std::exception_ptr Captured;
  std::function<bool(uint64_t, uint64_t)> Progress;
  uint64_t RowsRead = 0, TotalRows = 0;

  void Stop() noexcept {
    {
      // The flag changes under the lock, so a thread that has just tested its wait condition
      // cannot miss the notification that follows.
      std::lock_guard guard(Lock);
      Stopped = true;
    }
    Changed.notify_all();
  }
  // For use between queries. Open calls it after Close has waited for the earlier query, so no
  // callback is using these fields.
  void Reset() {
    std::lock_guard guard(Lock);
    ConsumerReady = BlockReady = Stopped = false;
    if (Block) ClickHouseBlockFree(&Block);
    Block = nullptr;
    if (Spent) ClickHouseBlockFree(&Spent);
    Spent = nullptr;
    Count = RowsRead = TotalRows = 0;
    Captured = nullptr;
  }
  // Must be called from a catch block, as it takes the current exception. A later failure does not
  // replace the first, and stopping wakes a reading thread that waits for a block.
  void Capture() noexcept {
    {
      std::lock_guard guard(Lock);
      if (!Captured) Captured = std::current_exception();
      Stopped = true;
    }
    Changed.notify_all();
  }
};

namespace {

// Data callback of the query: returning 1 asks for the next block and 0 ends the query. It runs
// while the pool thread is inside Execute.
uint8_t OnFetchData(ClickHouseBlock block, void* data) {
  auto* f = static_cast<TQZClickHouseBlockReader::TFetch*>(data);
  try {
    std::unique_lock lock(f->Lock);
    // Holds the query back until the reader wants a block, so a slow reader does not let blocks
    // pile up in memory.
    f->Changed.wait(lock, [&] { return f->ConsumerReady || f->Stopped; });
    if (f->Stopped) return 0;
    f->ConsumerReady = false;
    ClickHouseBlock copy = nullptr;
    // The reader uses the block after this callback has returned, so it gets a handle of its own
    // and not the one passed in.
    CheckClickHouseResult(ClickHouseBlockShallowCopy(&copy, block));
    f->Block = copy;
    f->BlockReady = true;
    ClickHouseBlock spent = f->Spent;
    f->Spent = nullptr;
    // Unlocked before the old block is freed, so the reading thread need not wait while large
    // buffers are released.
    lock.unlock();
    f->Changed.notify_all();
    if (spent) ClickHouseBlockFree(&spent);
    return 1;
  } catch (...) {
    // The lock belongs to the try block and is released by now; Capture takes the same mutex and
    // would otherwise deadlock.
    f->Capture();
    return 0;
  }
}

uint8_t OnFetchProgress(const StructClickHouseProgressInfo* progress, void* data) {
  auto* f = static_cast<TQZClickHouseBlockReader::TFetch*>(data);
  try {
    if (f->Progress && progress) {
      // Each report is added to the totals, so two reports of 1000 rows reach the Progress
      // callback as 1000 and then 2000.
      f->RowsRead += progress->Rows;
      f->TotalRows += progress->TotalRows;
      // A false answer cancels the read. Stop wakes the reading thread, which sees the end of the
      // result once any block already waiting is taken.
      if (!f->Progress(f->RowsRead, f->TotalRows)) {
        f->Stop();
        return 0;
      }
    }
    std::lock_guard guard(f->Lock);
    // Lets a stop take effect on a progress report too, without waiting for the next data block.
    return f->Stopped ? 0 : 1;
  } catch (...) {
    f->Capture();
    return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Block reader

// ---------------------------------------------------------------------------------------
// Local date-times. UtcToLocal asks the C library for each value and costs far more than the
// rest of a cell's reading, so the reader learns each hour's offset (local clock seconds
// minus UTC seconds) once an hour has been met twice: a zone changes its offset at most once
// within an hour, so an hour whose first and last seconds have the same offset keeps it
// throughout. A local time is then the UTC milliseconds plus the offset, read as UTC: the
// same value UtcToLocal encodes from the C library's local clock. An hour with a change (or
// a leap second), an hour met once and a value before 1900 or after 2199 go through
// UtcToLocal. The offsets are learnt afresh for every block.

namespace {

// Rounds down, where C++ division rounds toward zero: -1 divided by 3600000 gives -1 here and not
// 0. Times just before 1970 therefore fall into the hour before the epoch and not into the one
// after it.
int64_t FloorDivide(int64_t a, int64_t b) noexcept {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a civil date (the proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) noexcept {
  // January and February count as months of the previous year, which puts the leap day at the end
  // of a year that starts in March.
  y -= m <= 2;
  const int64_t era = FloorDivide(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080. Then 4 * 146097 +
  // 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

// The local clock's seconds minus the UTC seconds at t.
bool LocalOffset(int64_t t, int64_t& offset) noexcept {
  const time_t at = static_cast<time_t>(t);
  struct tm tm {};
  if (!localtime_r(&at, &tm)) return false;
  // Reads the local clock's fields as if they were UTC and subtracts t. Two hours east of UTC, t =
  // 0 shows 02:00 on the same day, so the offset is 7200.
  offset = DaysFromCivil(int64_t{tm.tm_year} + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 +
           tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec - t;
  return true;
}

constexpr int64_t kLocalFastFirstMs = -2208988800000;  // 1900-01-01
constexpr int64_t kLocalFastEndMs = 7258118400000;     // 2200-01-01

}  // namespace

// A small cache of 256 hours, indexed by the low eight bits of the hour number. Hours 256 apart
// share a slot, and the later one replaces the earlier.
struct TQZClickHouseBlockReader::TLocalOffsets {
  // Seen means met once with no offset worked out, Known means OffsetMs holds for the whole hour,
  // and Mixed means the offset changes within the hour or could not be obtained.
  enum class TState : uint8_t { Seen, Known, Mixed };
  struct TSlot {
    // No hour of the fast range has this number, so an unused slot never matches.
    int64_t Hour = INT64_MIN;
    int64_t OffsetMs = 0;
    TState State = TState::Seen;
  };
  std::array<TSlot, 256> Slots{};
  void Reset() noexcept { Slots.fill(TSlot{}); }
};

// The first value of an hour claims the slot, the second works out the offset but is still
// converted by UtcToLocal, and from the third on the stored offset is used. Hours marked Mixed
// stay with UtcToLocal.
double TQZClickHouseBlockReader::LocalDateTime(int64_t unixMs) {
  if (unixMs >= kLocalFastFirstMs && unixMs < kLocalFastEndMs) {
    if (!fLocalOffsets) fLocalOffsets = std::make_unique<TLocalOffsets>();
    const int64_t hour = FloorDivide(unixMs, 3600000);
    // The cast to unsigned makes the mask give a valid index for negative hours as well: hour -1
    // lands in slot 255.
    TLocalOffsets::TSlot& slot = fLocalOffsets->Slots[static_cast<uint64_t>(hour) & 255];
    if (slot.Hour == hour) {
      if (slot.State == TLocalOffsets::TState::Known)
        return UnixMsToDateTime(unixMs + slot.OffsetMs, true);
      if (slot.State == TLocalOffsets::TState::Seen) {
        int64_t first = 0, last = 0;
        // Compares the hour's first and last seconds; for hour 10 these are 36000 and 39599. A
        // failed lookup of either counts as a difference and marks the hour Mixed.
        const bool same = LocalOffset(hour * 3600, first) &&
                          LocalOffset(hour * 3600 + 3599, last) && first == last;
        slot.OffsetMs = first * 1000;
        slot.State = same ? TLocalOffsets::TState::Known : TLocalOffsets::TState::Mixed;
      }
    } else {
      slot = {hour, 0, TLocalOffsets::TState::Seen};
    }
  }
  return UtcToLocal(UnixMsToDateTime(unixMs, true));
}

TQZClickHouseBlockReader::TQZClickHouseBlockReader() = default;

// Close can rethrow the query's failure, and an exception must not leave a destructor.
TQZClickHouseBlockReader::~TQZClickHouseBlockReader() {
  try {
    Close();
  } catch (...) {
  }
}

// Reads names and types but no cells, so it also works on a header block without rows. A null name
// becomes an empty one.
TQZClickHouseColumnDescs DescribeClickHouseBlock(ClickHouseBlock block) {
  TQZClickHouseColumnDescs columns;
  uint64_t count = 0;
  CheckClickHouseResult(ClickHouseBlockGetColumnCount(block, &count));
  columns.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    TQZClickHouseColumnDesc d;
    const char* name = nullptr;
    CheckClickHouseResult(ClickHouseBlockGetColumnName(block, i, &name));
    d.Name = name ? name : "";
    ClickHouseColumn column = nullptr;
    CheckClickHouseResult(ClickHouseBlockGetColumn(block, i, &column));
    CheckClickHouseResult(ClickHouseColumnGetTypeInfo(column, &d.Type));
    columns.push_back(std::move(d));
  }
  return columns;
}

// Starts the query on the thread pool and returns with the first block that has rows as the
// current one, or at the end if there is none. A query that fails before that raises its error
// from here.
void TQZClickHouseBlockReader::Open(TQZClickHouseClient& client, const std::string& sql) {
  Close();
  // Claimed before the query starts: this ends another reader's result on the same client, so two
  // queries do not run on one handle.
  client.Claim(this);
  fClient = &client;
  CheckClickHouseResult(ClickHouseQueryCreate(&fQuery, sql.c_str()));
  fValuesExported = ClickHouseColumnValuesExported();
  if (!fFetch) fFetch = std::make_unique<TFetch>();
  fFetch->Reset();
  fFetch->Progress = OnProgress;
  CheckClickHouseResult(ClickHouseQuerySetOnDataHandler(fQuery, &OnFetchData, fFetch.get()));
  CheckClickHouseResult(
      ClickHouseQuerySetOnProgressHandler(fQuery, &OnFetchProgress, fFetch.get()));
  // Set once the setup has succeeded. If a step above throws, fEof is still true, and Close frees
  // the query without waiting for work that was never queued.
  fEof = false;
  fTaken = false;
  // The work item captures plain pointers and keeps nothing alive. Finish waits for it, so the
  // query is not freed and the fetch record not reset while it runs.
  TFetch* fetch = fFetch.get();
  ClickHouseQuery query = fQuery;
  TQZClickHouseClient* target = fClient;
  fWork = TQZThreadPool::GetGlobal()->QueueExecutable([fetch, query, target] {
    // Marks the end of the query on a normal return and on an exception; without it a waiting
    // TakeBlock would never wake.
    struct TStop {
      TFetch* F;
      ~TStop() { F->Stop(); }
    } stop{fetch};
    target->Execute(query);
  });
  // The header: the result's columns.
  ClickHouseBlock header = TakeBlock();
  // The query ended without delivering a block. Finish raises its error if it failed; otherwise
  // the result is empty and has no columns.
  if (!header) {
    Finish();
    return;
  }
  uint64_t rows = 0;
  try {
    fColumns = DescribeClickHouseBlock(header);
    CheckClickHouseResult(ClickHouseBlockGetRowCount(header, &rows));
  } catch (...) {
    ClickHouseBlockFree(&header);
    Stop();
    try {
      // The error already being handled is the one the caller gets; a further one from the ended
      // query is dropped.
      Finish();
    } catch (...) {
    }
    throw;
  }
  if (rows > 0) {
    MakeCurrent(header, rows);  // a first block with rows is data
    return;
  }
  ClickHouseBlockFree(&header);
  // A header without rows supplied the columns; this moves on to the first block of data.
  NextBlock();
}

void TQZClickHouseBlockReader::Stop() noexcept {
  if (fFetch) fFetch->Stop();
}

// Gives the caller ownership of the next block, or null once the query has ended. BlockReady is
// tested apart from Stopped, so a block delivered just before the query ended is still handed
// over.
ClickHouseBlock TQZClickHouseBlockReader::TakeBlock() {
  TFetch& f = *fFetch;
  std::unique_lock lock(f.Lock);
  // Needed on the first call alone, since each call ends by granting permission for the following
  // block.
  if (!fTaken) {
    fTaken = true;
    f.ConsumerReady = true;
    f.Changed.notify_all();
  }
  f.Changed.wait(lock, [&] { return f.BlockReady || f.Stopped; });
  ClickHouseBlock block = nullptr;
  if (f.BlockReady) {
    block = f.Block;
    f.Block = nullptr;
    f.BlockReady = false;
    ++f.Count;
  }
  // Granted before the caller starts on this block, so the query can deliver the next one in the
  // meantime.
  f.ConsumerReady = true;
  lock.unlock();
  f.Changed.notify_all();
  return block;
}

// The fPlain64 entries point into the columns of the block being left, so they are cleared
// together with the readers.
void TQZClickHouseBlockReader::FreeReaders() noexcept {
  std::fill(std::begin(fPlain64), std::end(fPlain64), nullptr);
  for (TColumnReader& r : fReaders)
    if (r.Context) ClickHouseColumnReaderContextFree(&r.Context);
  fReaders.clear();
}

// Gives up the current block. While the query runs, the block goes to Spent, and one still lying
// there is swapped out and freed here. After a stop no callback would collect it, so it is freed
// at once.
void TQZClickHouseBlockReader::ReleaseBlock() noexcept {
  if (!fBlock) return;
  ClickHouseBlock spent = fBlock;
  fBlock = nullptr;
  if (fWork && fFetch) {
    std::lock_guard guard(fFetch->Lock);
    if (!fFetch->Stopped) std::swap(spent, fFetch->Spent);
  }
  if (spent) ClickHouseBlockFree(&spent);
}

bool TQZClickHouseBlockReader::NextBlock() {
  ReleaseBlock();
  // With no rows, CheckIndexes refuses cell access while fReaders still describes the released
  // block.
  fRowCount = 0;
  if (fEof || !fQuery) return false;
  for (;;) {
    ClickHouseBlock block = TakeBlock();
    if (!block) {
      // Raises the query's error if it failed, so a result that broke off is not mistaken for a
      // complete one.
      Finish();
      return false;
    }
    uint64_t rows = 0;
    try {
      CheckClickHouseResult(ClickHouseBlockGetRowCount(block, &rows));
    } catch (...) {
      ClickHouseBlockFree(&block);
      Stop();
      Finish();
      throw;
    }
    if (rows == 0) {  // an empty block does not end the result: the query's end does
      ClickHouseBlockFree(&block);
      continue;
    }
    MakeCurrent(block, rows);
    return true;
  }
}

// Picks the memory layout in which a column's values can be read without calling the library for
// each cell. cdNone sends the column to a cell reader.
TQZClickHouseBlockReader::TDirect TQZClickHouseBlockReader::DirectOf(
    const StructClickHouseTypeInfo& type) noexcept {
  // Such a column stores indexes into a dictionary and not the values themselves.
  if (type.LowCardinality) return cdNone;
  switch (type.Code) {
    case ClickHouseTypeInt8:
      return cdInt8;
    case ClickHouseTypeInt16:
      return cdInt16;
    case ClickHouseTypeInt32:
      return cdInt32;
    case ClickHouseTypeInt64:
      return cdInt64;
    case ClickHouseTypeUInt8:
    case ClickHouseTypeBool:
      return cdUInt8;
    case ClickHouseTypeUInt16:
      return cdUInt16;
    case ClickHouseTypeUInt32:
    case ClickHouseTypeIPv4:
      return cdUInt32;
    case ClickHouseTypeUInt64:
      return cdUInt64;
    case ClickHouseTypeDecimal:  // whole numbers (the integer reader's): by their width
      // Decimals qualify when the signed integer reader handles them. Parameter1 is their
      // precision: 9 gives cdInt32 and 10 gives cdInt64.
      if (ClickHouseReaderKind(type) != chrSigned) return cdNone;
      return type.Parameter1 <= 9 ? cdInt32 : cdInt64;
    case ClickHouseTypeFloat32:
      return cdFloat32;
    case ClickHouseTypeFloat64:
      return cdFloat64;
    case ClickHouseTypeDate:
      return cdDate;
    case ClickHouseTypeDate32:
      return cdDate32;
    case ClickHouseTypeDateTime:
      return cdDateTime;
    default:
      return cdNone;
  }
}

// Bytes per value in each layout, for TakeValues to compare with what the library reports. The two
// date layouts differ: 2 bytes for cdDate and 4 for cdDate32.
uint64_t TQZClickHouseBlockReader::DirectWidth(TDirect direct) noexcept {
  switch (direct) {
    case cdInt8:
    case cdUInt8:
      return 1;
    case cdInt16:
    case cdUInt16:
    case cdDate:
      return 2;
    case cdInt32:
    case cdUInt32:
    case cdDate32:
    case cdDateTime:
    case cdFloat32:
      return 4;
    case cdInt64:
    case cdUInt64:
    case cdFloat64:
      return 8;
    case cdNone:
      break;
  }
  return 0;
}

// Points r at the column's own memory without copying, so the pointers are good only while the
// block is held. On false r is unchanged, and MakeCurrent creates a cell reader instead.
bool TQZClickHouseBlockReader::TakeValues(ClickHouseColumn column, uint64_t rows,
                                          TColumnReader& r) {
  const void* values = nullptr;
  const uint8_t* nulls = nullptr;
  uint64_t width = 0, count = 0, marks = 0;
  CheckClickHouseResult(ClickHouseColumnGetValues(column, &values, &width, &count));
  CheckClickHouseResult(ClickHouseColumnGetNullMap(column, &nulls, &marks));
  // Values of another width or count than the type's and the block's: the reader's to read.
  if (width != DirectWidth(r.Direct) || count != rows || marks != rows || !values) return false;
  r.Values = static_cast<const uint8_t*>(values);
  // May be null, which the reading code takes to mean that the column has no null cells.
  r.Nulls = nulls;
  return true;
}

// Makes block the current one and prepares access to each of its columns. The block is owned from
// the first line on, so if a later step throws, Close still frees it.
void TQZClickHouseBlockReader::MakeCurrent(ClickHouseBlock block, uint64_t rows) {
  fBlock = block;
  fRowCount = rows;
  if (fLocalOffsets) fLocalOffsets->Reset();
  try {
    FreeReaders();
    fReaders.resize(fColumns.size());
    // Columns are matched by position with those of the first block, while their types are read
    // anew for each block.
    for (size_t i = 0; i < fColumns.size(); ++i) {
      ClickHouseColumn column = nullptr;
      CheckClickHouseResult(ClickHouseBlockGetColumn(fBlock, i, &column));
      StructClickHouseTypeInfo type{};
      CheckClickHouseResult(ClickHouseColumnGetTypeInfo(column, &type));
      TColumnReader& r = fReaders[i];
      r.Code = type.Code;
      r.Kind = ClickHouseReaderKind(type);
      r.Direct = fValuesExported ? DirectOf(type) : cdNone;
      if (r.Direct != cdNone) {
        if (TakeValues(column, rows, r)) {
          // Eight-byte integers without a null map need neither widening nor a null test, so their
          // address is noted separately for the first PlainColumns columns.
          if (i < PlainColumns && (r.Direct == cdInt64 || r.Direct == cdUInt64) && !r.Nulls)
            fPlain64[i] = r.Values;
          continue;
        }
        r.Direct = cdNone;
      }
      switch (r.Kind) {
        case chrSigned: {
          ClickHouseColumnIntReader f = nullptr;
          CheckClickHouseResult(ClickHouseColumnIntReaderCreate(&f, &r.Context, column));
          // The pointer is stored untyped, and Kind alone records its real type. Read casts it
          // back by Kind, so the two must stay in step.
          r.Function = reinterpret_cast<void*>(f);
          break;
        }
        case chrUnsigned: {
          ClickHouseColumnUIntReader f = nullptr;
          CheckClickHouseResult(ClickHouseColumnUIntReaderCreate(&f, &r.Context, column));
          r.Function = reinterpret_cast<void*>(f);
          break;
        }
        case chrReal: {
          ClickHouseColumnDoubleReader f = nullptr;
          CheckClickHouseResult(ClickHouseColumnDoubleReaderCreate(&f, &r.Context, column));
          r.Function = reinterpret_cast<void*>(f);
          break;
        }
        case chr128: {
          ClickHouseColumnDecimalReader f = nullptr;
          CheckClickHouseResult(ClickHouseColumnDecimalReaderCreate(&f, &r.Context, column));
          r.Function = reinterpret_cast<void*>(f);
          break;
        }
        case chrDateTime: {
          ClickHouseColumnDateTimeReader f = nullptr;
          CheckClickHouseResult(ClickHouseColumnDateTimeReaderCreate(&f, &r.Context, column));
          r.Function = reinterpret_cast<void*>(f);
          break;
        }
        case chrText: {
          ClickHouseColumnStringReader f = nullptr;
          CheckClickHouseResult(ClickHouseColumnStringReaderCreate(&f, &r.Context, column));
          r.Function = reinterpret_cast<void*>(f);
          break;
        }
        case chrUUID: {
          ClickHouseColumnUUIDReader f = nullptr;
          CheckClickHouseResult(ClickHouseColumnUUIDReaderCreate(&f, &r.Context, column));
          r.Function = reinterpret_cast<void*>(f);
          break;
        }
        // No reader is created for such a column; Read reports its cells as having no value.
        case chrNone:
          break;
      }
    }
  } catch (...) {
    Stop();
    try {
      Finish();
    } catch (...) {
    }
    throw;
  }
}

// Stops the query, waits for its thread and raises whatever went wrong there. It is called at the
// end of the result and for an early close.
void TQZClickHouseBlockReader::Finish() {
  fEof = true;
  // Also true on a second call, because the work item is moved out below; a failure is therefore
  // raised once.
  if (!fWork) return;
  // Later blocks end the query instead of waiting for a consumer.
  fFetch->Stop();
  Ref<IQZWorkItem> work = std::move(fWork);
  // The wait has no limit, since the callbacks hold a raw pointer to the fetch record. The stop
  // above makes them return 0 at their next call or wake-up.
  work->WaitFor(kWaitInfinite);
  std::exception_ptr captured;
  {
    std::lock_guard guard(fFetch->Lock);
    captured = fFetch->Captured;
    fFetch->Captured = nullptr;
    // A block delivered but never taken still belongs to the fetch record.
    if (fFetch->Block) ClickHouseBlockFree(&fFetch->Block);
    fFetch->Block = nullptr;
    fFetch->BlockReady = false;
    if (fFetch->Spent) ClickHouseBlockFree(&fFetch->Spent);
    fFetch->Spent = nullptr;
  }
  std::exception_ptr failed;
  try {
    work->RaiseException();
  } catch (...) {
    failed = std::current_exception();
  }
  // A callback and the query itself can both fail. The aggregate keeps both errors, while a single
  // one is rethrown unchanged.
  if (captured && failed) {
    EQZAggregateException e(std::string(SCHDataSetReading),
                            {AsException(captured), AsException(failed)});
    e.Raise();
  }
  if (failed) std::rethrow_exception(failed);
  if (captured) std::rethrow_exception(captured);
}

// Ends a running query and releases everything it used, after which the reader can be opened
// again. It may be called repeatedly.
void TQZClickHouseBlockReader::Close() {
  std::exception_ptr failure;
  if (fQuery && !fEof) {
    Stop();
    try {
      Finish();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  fRowCount = 0;
  fColumns.clear();
  // Readers go before the block whose columns they read. The query is freed last, after its thread
  // has finished.
  FreeReaders();
  if (fBlock) ClickHouseBlockFree(&fBlock);
  fBlock = nullptr;
  if (fQuery) ClickHouseQueryFree(&fQuery);
  fQuery = nullptr;
  fEof = true;
  if (fClient) fClient->Release(this);
  fClient = nullptr;
  // Released either way; the query's own failure (a stop ends it with no error) is the
  // caller's.
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------------------
// Cells

// Only the field of the column's kind is written (and read).
struct TQZClickHouseBlockReader::TCell {
  int64_t I;
  uint64_t U;
  double D;
  StructClickHouseInt128 W;
  // Not assumed to end in a zero; Length gives the size.
  const char* S;
  uint64_t Length;
  StructClickHouseUUID G;
};

// Raises if the cell does not exist. The message gives the valid range, which for an empty block
// reads 0 to -1.
void TQZClickHouseBlockReader::CheckIndexes(uint64_t row, int32_t column) const {
  const int32_t columns = static_cast<int32_t>(fReaders.size());
  if (column < 0 || column >= columns)
    EQZException(Format(SCHColumnOutOfRange, {column, 0, columns - 1})).Raise();
  if (row >= fRowCount)
    EQZException(Format(SCHRowOutOfRange,
                        {static_cast<int64_t>(row), 0, static_cast<int64_t>(fRowCount) - 1}))
        .Raise();
}

// Fetches one cell in the form of its column's kind. False means null or a column without a
// reader, and the caller must then not use the cell.
bool TQZClickHouseBlockReader::Read(uint64_t row, int32_t column, TCell& cell) {
  CheckIndexes(row, column);
  const TColumnReader& r = fReaders[static_cast<size_t>(column)];
  if (r.Direct != cdNone) {
    if (r.Nulls && r.Nulls[row]) return false;
    // Relies on the order of TDirect: real layouts start at cdFloat32, and integers and dates come
    // before it. GetIntegers uses the same boundary.
    if (r.Direct >= cdFloat32)
      cell.D = DirectReal(r, row);
    else if (r.Kind == chrUnsigned)
      cell.U = static_cast<uint64_t>(DirectInteger(r, row));
    else
      cell.I = DirectInteger(r, row);
    return true;
  }
  uint8_t isNull = 0;
  EnumClickHouseErrorCode code = ClickHouseSuccess;
  // Each case must cast to the type MakeCurrent stored for that kind; another one would call the
  // function with the wrong signature.
  switch (r.Kind) {
    case chrNone:
      return false;
    case chrSigned:
      code =
          reinterpret_cast<ClickHouseColumnIntReader>(r.Function)(r.Context, row, &cell.I, &isNull);
      break;
    case chrUnsigned:
      code = reinterpret_cast<ClickHouseColumnUIntReader>(r.Function)(r.Context, row, &cell.U,
                                                                      &isNull);
      break;
    case chrReal:
      code = reinterpret_cast<ClickHouseColumnDoubleReader>(r.Function)(r.Context, row, &cell.D,
                                                                        &isNull);
      break;
    case chr128:
      code = reinterpret_cast<ClickHouseColumnDecimalReader>(r.Function)(r.Context, row, &cell.W,
                                                                         &isNull);
      break;
    case chrDateTime:
      code = reinterpret_cast<ClickHouseColumnDateTimeReader>(r.Function)(r.Context, row, &cell.I,
                                                                          &isNull);
      break;
    case chrText:
      code = reinterpret_cast<ClickHouseColumnStringReader>(r.Function)(r.Context, row, &cell.S,
                                                                        &cell.Length, &isNull);
      break;
    case chrUUID:
      code = reinterpret_cast<ClickHouseColumnUUIDReader>(r.Function)(r.Context, row, &cell.G,
                                                                      &isNull);
      break;
  }
  if (code != ClickHouseSuccess) [[unlikely]]
    CheckClickHouseResult(code);
  return isNull == 0;
}

namespace {

// The highest byte comes first: 0x01020304 becomes 1, 2, 3 and 4 joined by dots.
std::string IPv4Text(uint64_t v) {
  return std::to_string((v >> 24) & 0xFF) + "." + std::to_string((v >> 16) & 0xFF) + "." +
         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

std::string IPv6Text(const StructClickHouseInt128& w) {
  uint8_t bytes[16];
  // The lowest byte of Low is the first byte of the address, and High supplies the last eight.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(w.Low >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<uint8_t>(w.High >> (8 * i));
  uint16_t groups[8];
  // The first byte of a pair is the high half: 0x20 and 0x01 form the group 0x2001.
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long zero runs: groups 1, 0, 0, 2, 0,
    // 0, 3, 4 become 1::2:0:0:3:4.
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  std::string text;
  char buffer[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    // No separator follows a double colon, which already ends in one.
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(buffer, sizeof buffer, "%x", groups[i]);
    text += buffer;
  }
  return text;
}

// First holds the leading three groups and Second the other two. A First of 0x0011223344556677
// starts the text with {00112233-4455-6677-.
std::string GuidText(const StructClickHouseUUID& g) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%04X-%012llX}",
                static_cast<unsigned>(g.First >> 32),
                static_cast<unsigned>((g.First >> 16) & 0xFFFF),
                static_cast<unsigned>(g.First & 0xFFFF), static_cast<unsigned>(g.Second >> 48),
                static_cast<unsigned long long>(g.Second & 0xFFFFFFFFFFFFULL));
  return buffer;
}

// Callers use this to leave pure dates out of the local-time conversion, which could move them to
// a neighbouring day.
bool IsDateOnly(EnumClickHouseTypeCode code) {
  return code == ClickHouseTypeDate || code == ClickHouseTypeDate32;
}

}  // namespace

// The result tells whether there is a value, and the value itself is in the out parameter. Text
// and UUID cells give none.
bool TQZClickHouseBlockReader::GetValueAsBoolean(uint64_t row, int32_t column, bool& value) {
  TCell c;
  if (!Read(row, column, c)) return false;
  switch (fReaders[static_cast<size_t>(column)].Kind) {
    case chrSigned:
    case chrDateTime:
      value = c.I != 0;
      return true;
    case chrUnsigned:
      value = c.U != 0;
      return true;
    case chrReal:
      value = c.D != 0;
      return true;
    case chr128:
      value = c.W.Low != 0 || c.W.High != 0;
      return true;
    default:
      return false;
  }
}

bool TQZClickHouseBlockReader::GetValueAsDateTime(uint64_t row, int32_t column, double& value) {
  TCell c;
  if (!Read(row, column, c)) return false;
  const TColumnReader& r = fReaders[static_cast<size_t>(column)];
  if (r.Kind == chrDateTime) {
    value = !IsDateOnly(r.Code) && !Utc ? LocalDateTime(c.I) : UnixMsToDateTime(c.I, true);
    return true;
  }
  // Of the columns read as text, just the two string types are tried as dates, and text that does
  // not parse gives no value.
  if (r.Kind == chrText && (r.Code == ClickHouseTypeString || r.Code == ClickHouseTypeFixedString))
    return TryStrToDateTimeFmt(std::string_view(c.S, c.Length), value);
  return false;
}

bool TQZClickHouseBlockReader::GetFloatRead(uint64_t row, int32_t column, double& value) {
  // A negative column turns into a huge size_t and fails this test, so it reaches the generic
  // path, where CheckIndexes raises the error.
  if (row < fRowCount && static_cast<size_t>(column) < fReaders.size() &&
      fReaders[static_cast<size_t>(column)].Direct == cdNone) {
    const TColumnReader& r = fReaders[static_cast<size_t>(column)];
    switch (r.Kind) {
      case chrSigned:
      case chrDateTime: {
        int64_t v;
        if (!ReadSigned(r, row, v)) return false;
        value = static_cast<double>(v);
        return true;
      }
      case chrUnsigned: {
        uint64_t v;
        if (!ReadUnsigned(r, row, v)) return false;
        value = static_cast<double>(v);
        return true;
      }
      case chrReal:
        return ReadReal(r, row, value);
      default:
        break;
    }
  }
  return GetFloatGeneric(row, column, value);
}

bool TQZClickHouseBlockReader::GetIntegerRead(uint64_t row, int32_t column, int64_t& value) {
  if (row < fRowCount && static_cast<size_t>(column) < fReaders.size() &&
      fReaders[static_cast<size_t>(column)].Direct == cdNone) {
    const TColumnReader& r = fReaders[static_cast<size_t>(column)];
    if (r.Kind == chrSigned || r.Kind == chrDateTime) return ReadSigned(r, row, value);
    if (r.Kind == chrUnsigned) {
      uint64_t v;
      if (!ReadUnsigned(r, row, v)) return false;
      // Keeps the 64 bits as they are, so 2^64 - 1 comes back as -1.
      value = static_cast<int64_t>(v);
      return true;
    }
  }
  return GetIntegerGeneric(row, column, value);
}

// Date-times come back as Unix milliseconds and not as the date value of GetValueAsDateTime. Text
// that does not parse gives false, just like null.
bool TQZClickHouseBlockReader::GetFloatGeneric(uint64_t row, int32_t column, double& value) {
  TCell c;
  if (!Read(row, column, c)) return false;
  switch (fReaders[static_cast<size_t>(column)].Kind) {
    case chrSigned:
      value = static_cast<double>(c.I);
      return true;
    case chrUnsigned:
      value = static_cast<double>(c.U);
      return true;
    case chrReal:
      value = c.D;
      return true;
    case chrDateTime:
      value = static_cast<double>(c.I);
      return true;
    case chrText:
      return TryStrToFloatFmt(std::string_view(c.S, c.Length), value);
    default:
      return false;
  }
}

namespace {
// Rows [row, row + count) through a cell reader of values of type T, each stored as an int64.
// Each value and mark goes straight to its place (the reader writes a value only when it is
// not null, and a mark of 0 or 1).
template <class T, class Reader>
void ReadIntegers(Reader read, ClickHouseColumnReaderContext context, uint64_t row, uint64_t count,
                  int64_t* values, uint8_t* nulls) {
  // Unsigned values are written straight into the int64 slots, which needs both types to have the
  // same size.
  static_assert(sizeof(T) == sizeof(int64_t));
  for (uint64_t i = 0; i < count; ++i) {
    // Set beforehand, because the reader leaves the slot untouched for a null cell.
    values[i] = 0;
    const EnumClickHouseErrorCode code =
        read(context, row + i, reinterpret_cast<T*>(values + i), nulls + i);
    if (code != ClickHouseSuccess) [[unlikely]]
      CheckClickHouseResult(code);
  }
}
}  // namespace

// Fills values and nulls, which must each have room for count entries; a null cell gives the value
// 0 and the mark 1. Direct columns are read from memory, other integers and date-times through
// their cell reader, and the remaining kinds cell by cell.
void TQZClickHouseBlockReader::GetIntegers(uint64_t row, uint64_t count, int32_t column,
                                           int64_t* values, uint8_t* nulls) {
  // Subtracting avoids the overflow that row + count could have. With 100 rows and row 90, a count
  // of up to 10 passes.
  if (row <= fRowCount && count <= fRowCount - row && column >= 0 &&
      static_cast<size_t>(column) < fReaders.size()) {
    const TColumnReader& r = fReaders[static_cast<size_t>(column)];
    if (r.Direct != cdNone && r.Direct < cdFloat32) {
      const uint8_t* marks = r.Nulls ? r.Nulls + row : nullptr;
      // The layout is chosen once, outside the loop, so the loop itself contains no switch for
      // each row.
      return VisitDirectInteger(r.Direct, [&](auto d) {
        const uint8_t* from = r.Values;
        for (uint64_t i = 0; i < count; ++i) {
          const bool null = marks && marks[i];
          nulls[i] = null ? 1 : 0;
          values[i] = null ? 0 : DirectIntegerOf<decltype(d)::value>(from, row + i);
        }
      });
    }
    if (r.Kind == chrSigned || r.Kind == chrDateTime)
      return ReadIntegers<int64_t>(reinterpret_cast<ClickHouseColumnIntReader>(r.Function),
                                   r.Context, row, count, values, nulls);
    if (r.Kind == chrUnsigned)
      return ReadIntegers<uint64_t>(reinterpret_cast<ClickHouseColumnUIntReader>(r.Function),
                                    r.Context, row, count, values, nulls);
  }
  for (uint64_t i = 0; i < count; ++i) {
    // A real or text cell that cannot be turned into an integer is marked null too.
    nulls[i] = GetValueAsInteger(row + i, column, values[i]) ? 0 : 1;
    if (nulls[i]) values[i] = 0;
  }
}

bool TQZClickHouseBlockReader::GetIntegerGeneric(uint64_t row, int32_t column, int64_t& value) {
  TCell c;
  if (!Read(row, column, c)) return false;
  switch (fReaders[static_cast<size_t>(column)].Kind) {
    case chrSigned:
    case chrDateTime:
      value = c.I;
      return true;
    case chrUnsigned:
      value = static_cast<int64_t>(c.U);
      return true;
    case chrReal: {
      if (std::isnan(c.D)) return false;
      // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      const double r = std::nearbyint(c.D);
      // The upper bound is excluded, since 2^63 is a double but not an int64. The test precedes
      // the cast, which is undefined for values out of range.
      if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
      value = static_cast<int64_t>(r);
      return true;
    }
    case chrText:
      return TryStrToInt64(std::string_view(c.S, c.Length), value);
    default:
      return false;
  }
}

bool TQZClickHouseBlockReader::GetStringGeneric(uint64_t row, int32_t column, std::string& value) {
  TCell c;
  if (!Read(row, column, c)) return false;
  const TColumnReader& r = fReaders[static_cast<size_t>(column)];
  switch (r.Kind) {
    case chrSigned:
      value = std::to_string(c.I);
      return true;
    case chrUnsigned:
      value = r.Code == ClickHouseTypeIPv4 ? IPv4Text(c.U) : std::to_string(c.U);
      return true;
    case chrReal:
      value = FloatToStr(c.D);
      return true;
    case chr128:
      // Every cell of this kind is written as an IPv6 address, so a new type given chr128 would be
      // as well.
      value = IPv6Text(c.W);
      return true;
    case chrDateTime: {
      if (IsDateOnly(r.Code))
        value = DateToStrFmt(UnixMsToDateTime(c.I, true), "");
      else
        value = DateTimeToStr(Utc ? UnixMsToDateTime(c.I, true) : LocalDateTime(c.I));
      return true;
    }
    case chrText:
      // Length decides the size, so zero bytes inside the text are kept.
      value.assign(c.S ? c.S : "", c.Length);
      return true;
    case chrUUID:
      value = GuidText(c.G);
      return true;
    default:
      return false;
  }
}

// Unlike the other getters, this one also sets value when it returns false: it becomes Null.
// Unsigned cells keep their unsigned type.
bool TQZClickHouseBlockReader::GetValueAsVariant(uint64_t row, int32_t column, Variant& value) {
  TCell c;
  if (!Read(row, column, c)) {
    value = Variant::Null();
    return false;
  }
  const TColumnReader& r = fReaders[static_cast<size_t>(column)];
  switch (r.Kind) {
    case chrSigned:
      value = Variant(c.I);
      return true;
    case chrUnsigned:
      value = Variant(c.U);
      return true;
    case chrReal:
      value = Variant(c.D);
      return true;
    case chr128:
      value = Variant(IPv6Text(c.W));
      return true;
    case chrDateTime: {
      value = Variant::Date(!IsDateOnly(r.Code) && !Utc ? LocalDateTime(c.I)
                                                        : UnixMsToDateTime(c.I, true));
      return true;
    }
    case chrText:
      value = Variant(std::string(c.S ? c.S : "", c.Length));
      return true;
    case chrUUID:
      value = Variant(GuidText(c.G));
      return true;
    default:
      value = Variant::Null();
      return false;
  }
}

// ---------------------------------------------------------------------------------------
// Small queries

TQZClickHouseColumnDescs DescribeClickHouseTable(TQZClickHouseClient& client,
                                                 const std::string& table) {
  TQZClickHouseColumnDescs columns;
  TQZClickHouseBlockReader reader;
  reader.Open(client, "DESCRIBE " + table);
  // Open has already made the first block current, so its rows are read before NextBlock is
  // called.
  while (!reader.Eof() && reader.RowCount() > 0) {
    for (uint64_t row = 0; row < reader.RowCount(); ++row) {
      TQZClickHouseColumnDesc d;
      // Column 0 is the name and column 1 the type text. A null in either raises an error, and the
      // reader's destructor then ends the query.
      if (!reader.GetValueAsString(row, 0, d.Name) || !reader.GetValueAsString(row, 1, d.TypeText))
        EQZException(Format(SCHDescribeFailed, {table})).Raise();
      d.Type = ParseClickHouseTypeName(d.TypeText);
      columns.push_back(std::move(d));
    }
    if (!reader.NextBlock()) break;
  }
  // Called explicitly so that a failure is raised; the destructor would swallow it.
  reader.Close();
  return columns;
}

std::string GetClickHouseServerSetting(TQZClickHouseClient& client, const std::string& name) {
  TQZClickHouseBlockReader reader;
  reader.Open(client,
              "SELECT value FROM system.settings WHERE name='" + QuoteClickHouseString(name) + "'");
  std::string value;
  // No row and a null value both count as not found. The text is copied out before Close releases
  // the block.
  const bool found = reader.RowCount() > 0 && reader.GetValueAsString(0, 0, value);
  reader.Close();
  if (!found) EQZException(Format(SCHNoSetting, {name})).Raise();
  return value;
}

}  // namespace qz
