// The ClickHouse connector over the bridge library (clickhouse_api.h). The database keeps the
// ClickHouse settings and hands every caller a session with its own server connection (a
// TQZClickHouseClient). A select command streams the result blocks of its query: the query
// runs on the thread pool and hands each block to the reading thread with one block read
// ahead (TQZClickHouseBlockReader); a number, date or date-time column of a block is read
// straight from its values, which the bridge hands over in one call a block
// (ClickHouseColumnGetValues, ClickHouseColumnGetNullMap), the other columns (and every column
// with a library that lacks those exports) cell by cell through the bridge's typed column
// readers (the command's Eof, Next and the integer, real and text reads inline, so a cell costs
// no call of the bridge, or one of its reader; local date-times by each hour's offset, see
// LocalDateTime). A modify command either sends its statement with the parameter values
// written in as literals, or, for "INSERT INTO t [(columns)] VALUES (:a, ...)", collects rows
// into column blocks (TQZClickHouseBlockWriter) and sends them in batches, optionally from a
// background thread (and then with the plain values of a row held by the writer and appended
// to the bridge's columns by a second thread of the command, a block at a time). The delete
// helper removes rows by key with ALTER TABLE ... DELETE.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "config/config_intf.h"
#include "core/threads/thread_context.h"
#include "core/threads/work_item.h"
#include "nodes/io/db/clickhouse/clickhouse_api.h"
#include "nodes/io/db/clickhouse/clickhouse_utils.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/server_sessions.h"
#include "nodes/io/db/sql_command.h"
#include "nodes/io/db/ssl_settings.h"

namespace qz {

inline constexpr TQZMessage<0> SCHMutationTimeout =
    "The deletion did not finish on the server in the allowed time";

// One server connection.
class TQZClickHouseClient {
 public:
  TQZClickHouseClient() = default;
  ~TQZClickHouseClient() { Close(); }
  TQZClickHouseClient(const TQZClickHouseClient&) = delete;
  TQZClickHouseClient& operator=(const TQZClickHouseClient&) = delete;

  // "host[:port][:database]": an empty host is "localhost", no port 9000.
  void SetAddress(std::string_view address);
  std::string Host = "localhost";
  int32_t Port = 9000;
  bool UseTLS = false;
  std::string CAFile, CertificateFile, KeyFile;
  std::string Database = "default";
  std::string User, Password;
  bool PingBeforeQuery = true;
  int32_t SendRetries = 1;
  int32_t RetryTimeout = 0;
  int32_t ConnectTimeout = 7500;
  int32_t SendTimeout = 120000;
  int32_t ReceiveTimeout = 120000;
  int32_t Compression = 0;
  // Called when a call fails on memory, transport or an unknown error (not a server error).
  std::function<void()> OnFailure;

  void Open();
  void Close() noexcept;
  bool IsOpen() const noexcept { return fHandle != nullptr; }
  StructClickHouseServerInfo GetServerInfo();
  void Insert(const std::string& table, ClickHouseBlock block);
  // Runs a query; the reader's task calls it on the pool thread.
  void Execute(ClickHouseQuery query);
  // Ends the result still open on this connection, then runs the statement.
  void Execute(const std::string& sql);
  // A connection runs one query at a time: a reader that opens a query here ends the result
  // of the reader still open on it first (null: only ends it), whose failure is not raised.
  void Claim(class TQZClickHouseBlockReader* reader);
  void Release(const class TQZClickHouseBlockReader* reader) noexcept;

 private:
  class TQZClickHouseBlockReader* fReader = nullptr;
  void Check(EnumClickHouseErrorCode code);
  ClickHouseClient fHandle = nullptr;
};

// The result of one query, block by block.
class TQZClickHouseBlockReader {
 public:
  TQZClickHouseBlockReader();
  ~TQZClickHouseBlockReader();
  TQZClickHouseBlockReader(const TQZClickHouseBlockReader&) = delete;
  TQZClickHouseBlockReader& operator=(const TQZClickHouseBlockReader&) = delete;

  // Runs the query and waits for its header (and its first data block).
  void Open(TQZClickHouseClient& client, const std::string& sql);
  // The next block with rows; false at the end.
  bool NextBlock();
  // Stops a query still running and releases everything; then raises the query's failure
  // (one stopped here ends without one) as reading to its end would.
  void Close();
  // From any thread: the query stops at its next block or progress message.
  void Stop() noexcept;

  bool Active() const noexcept { return fQuery != nullptr; }
  bool Eof() const noexcept { return fEof; }
  uint64_t RowCount() const noexcept { return fRowCount; }
  // For a command's cursor: where the current block's row count lives, and the values of each of
  // its first PlainColumns columns that holds 64-bit integers without nulls (else null), kept
  // current from block to block.
  static constexpr uint32_t PlainColumns = 4;
  const uint64_t* RowCountAddress() const noexcept { return &fRowCount; }
  const uint8_t* const* PlainValues() const noexcept { return fPlain64; }
  const TQZClickHouseColumnDescs& Columns() const noexcept { return fColumns; }
  bool Utc = false;
  // Each progress record (rows read, total rows to read); false stops the query.
  std::function<bool(uint64_t rows, uint64_t totalRows)> OnProgress;

  bool GetValueAsBoolean(uint64_t row, int32_t column, bool& value);
  bool GetValueAsDateTime(uint64_t row, int32_t column, double& value);
  // A column read straight from the block's values inline (a result's cell loop: no call,
  // 64-bit values first); the others through their column readers, out of line.
  [[gnu::always_inline]] bool GetValueAsFloat(uint64_t row, int32_t column, double& value) {
    if (row < fRowCount && static_cast<size_t>(column) < fReaders.size()) [[likely]] {
      const TColumnReader& r = fReaders[static_cast<size_t>(column)];
      if (r.Direct != cdNone) [[likely]] {
        if (r.Nulls && r.Nulls[row]) return false;
        if (r.Direct == cdFloat64)
          value = LoadValue<double>(r.Values, row);
        else if (r.Direct == cdFloat32)
          value = static_cast<double>(LoadValue<float>(r.Values, row));
        else if (r.Kind == chrUnsigned)
          value = static_cast<double>(static_cast<uint64_t>(DirectInteger(r, row)));
        else
          value = static_cast<double>(DirectInteger(r, row));
        return true;
      }
    }
    return GetFloatRead(row, column, value);
  }
  [[gnu::always_inline]] bool GetValueAsInteger(uint64_t row, int32_t column, int64_t& value) {
    if (row < fRowCount && static_cast<uint32_t>(column) < PlainColumns) [[likely]] {
      if (const uint8_t* values = fPlain64[column]) [[likely]] {
        value = LoadValue<int64_t>(values, row);
        return true;
      }
    }
    if (row < fRowCount && static_cast<size_t>(column) < fReaders.size()) [[likely]] {
      const TColumnReader& r = fReaders[static_cast<size_t>(column)];
      if (r.Direct == cdInt64 || r.Direct == cdUInt64) [[likely]] {
        if (r.Nulls && r.Nulls[row]) return false;
        value = LoadValue<int64_t>(r.Values, row);
        return true;
      }
      if (r.Direct != cdNone && r.Direct < cdFloat32) {
        if (r.Nulls && r.Nulls[row]) return false;
        value = DirectInteger(r, row);
        return true;
      }
    }
    return GetIntegerRead(row, column, value);
  }
  // Texts straight through their column reader, inline; the others through the generic road.
  bool GetValueAsString(uint64_t row, int32_t column, std::string& value) {
    if (row < fRowCount && static_cast<size_t>(column) < fReaders.size()) [[likely]] {
      const TColumnReader& r = fReaders[static_cast<size_t>(column)];
      if (r.Kind == chrText) {
        const char* text = nullptr;
        uint64_t length = 0;
        uint8_t isNull = 0;
        const EnumClickHouseErrorCode code = reinterpret_cast<ClickHouseColumnStringReader>(
            r.Function)(r.Context, row, &text, &length, &isNull);
        if (code != ClickHouseSuccess) [[unlikely]]
          CheckClickHouseResult(code);
        if (isNull) return false;
        value.assign(text ? text : "", length);
        return true;
      }
    }
    return GetStringGeneric(row, column, value);
  }
  bool GetValueAsVariant(uint64_t row, int32_t column, Variant& value);
  // Rows [row, row + count) of a column as GetValueAsInteger reads each (a null: the mark 1
  // and the value 0): an integer column in one loop over its reader, without a check per cell.
  void GetIntegers(uint64_t row, uint64_t count, int32_t column, int64_t* values, uint8_t* nulls);

  struct TFetch;

 private:
  struct TCell;
  // A column read straight from the block's values: the type of its values and what its reader
  // would hand (integers as int64, unsigned ones by their bits; dates and date-times as
  // milliseconds since 1970; reals as double). The integer kinds come first.
  enum TDirect : uint8_t {
    cdNone,
    cdInt64,
    cdUInt64,
    cdInt8,
    cdInt16,
    cdInt32,
    cdUInt8,
    cdUInt16,
    cdUInt32,
    cdDate,
    cdDate32,
    cdDateTime,
    cdFloat32,
    cdFloat64
  };
  // A cache line each (the column's index a shift).
  struct alignas(64) TColumnReader {
    ClickHouseColumnReaderContext Context = nullptr;
    TQZClickHouseReaderKind Kind = chrNone;
    EnumClickHouseTypeCode Code = ClickHouseTypeVoid;
    TDirect Direct = cdNone;  // cdNone: read through the reader
    void* Function = nullptr;
    // With Direct: the block's values (the column's memory), and its null map (a byte a row,
    // non-zero for a null) or null for a column without nulls.
    const uint8_t* Values = nullptr;
    const uint8_t* Nulls = nullptr;
  };
  // Whether the column of that type is read straight from its values, and as what.
  static TDirect DirectOf(const StructClickHouseTypeInfo& type) noexcept;
  // The bytes of a value of that kind (0 for none).
  static uint64_t DirectWidth(TDirect direct) noexcept;
  template <class T>
  static T LoadValue(const uint8_t* values, uint64_t row) noexcept {
    T v;
    std::memcpy(&v, values + row * sizeof(T), sizeof(T));
    return v;
  }
  // f(std::integral_constant<TDirect, d>) for an integer kind d.
  template <class F>
  [[gnu::always_inline]] static decltype(auto) VisitDirectInteger(TDirect d, F&& f) {
    switch (d) {
      case cdInt8:
        return f(std::integral_constant<TDirect, cdInt8>{});
      case cdInt16:
        return f(std::integral_constant<TDirect, cdInt16>{});
      case cdInt32:
        return f(std::integral_constant<TDirect, cdInt32>{});
      case cdUInt8:
        return f(std::integral_constant<TDirect, cdUInt8>{});
      case cdUInt16:
        return f(std::integral_constant<TDirect, cdUInt16>{});
      case cdUInt32:
        return f(std::integral_constant<TDirect, cdUInt32>{});
      case cdDate:
        return f(std::integral_constant<TDirect, cdDate>{});
      case cdDate32:
        return f(std::integral_constant<TDirect, cdDate32>{});
      case cdDateTime:
        return f(std::integral_constant<TDirect, cdDateTime>{});
      case cdUInt64:
        return f(std::integral_constant<TDirect, cdUInt64>{});
      default:
        return f(std::integral_constant<TDirect, cdInt64>{});
    }
  }
  // The row's value of an integer kind as its reader gives it.
  template <TDirect D>
  static int64_t DirectIntegerOf(const uint8_t* values, uint64_t row) noexcept {
    if constexpr (D == cdInt8) {
      return LoadValue<int8_t>(values, row);
    } else if constexpr (D == cdInt16) {
      return LoadValue<int16_t>(values, row);
    } else if constexpr (D == cdInt32) {
      return LoadValue<int32_t>(values, row);
    } else if constexpr (D == cdInt64 || D == cdUInt64) {
      return LoadValue<int64_t>(values, row);
    } else if constexpr (D == cdUInt8) {
      return LoadValue<uint8_t>(values, row);
    } else if constexpr (D == cdUInt16) {
      return LoadValue<uint16_t>(values, row);
    } else if constexpr (D == cdUInt32) {
      return LoadValue<uint32_t>(values, row);
    } else if constexpr (D == cdDate) {
      return int64_t{LoadValue<uint16_t>(values, row)} * 86400000;
    } else if constexpr (D == cdDate32) {
      return int64_t{LoadValue<int32_t>(values, row)} * 86400000;
    } else {
      static_assert(D == cdDateTime);
      return int64_t{LoadValue<uint32_t>(values, row)} * 1000;
    }
  }
  [[gnu::always_inline]] static int64_t DirectInteger(const TColumnReader& r,
                                                      uint64_t row) noexcept {
    return VisitDirectInteger(r.Direct, [&](auto d) [[gnu::always_inline]] {
      return DirectIntegerOf<decltype(d)::value>(r.Values, row);
    });
  }
  static double DirectReal(const TColumnReader& r, uint64_t row) noexcept {
    return r.Direct == cdFloat32 ? static_cast<double>(LoadValue<float>(r.Values, row))
                                 : LoadValue<double>(r.Values, row);
  }
  // A cell of a signed (or date-time), a real and an unsigned column; false for a null cell, whose
  // value is left as it was.
  static bool ReadSigned(const TColumnReader& r, uint64_t row, int64_t& value) {
    int64_t v;
    uint8_t isNull = 0;
    const EnumClickHouseErrorCode code =
        reinterpret_cast<ClickHouseColumnIntReader>(r.Function)(r.Context, row, &v, &isNull);
    if (code != ClickHouseSuccess) [[unlikely]]
      CheckClickHouseResult(code);
    if (isNull) return false;
    value = v;
    return true;
  }
  static bool ReadReal(const TColumnReader& r, uint64_t row, double& value) {
    double v;
    uint8_t isNull = 0;
    const EnumClickHouseErrorCode code =
        reinterpret_cast<ClickHouseColumnDoubleReader>(r.Function)(r.Context, row, &v, &isNull);
    if (code != ClickHouseSuccess) [[unlikely]]
      CheckClickHouseResult(code);
    if (isNull) return false;
    value = v;
    return true;
  }
  static bool ReadUnsigned(const TColumnReader& r, uint64_t row, uint64_t& value) {
    uint64_t v;
    uint8_t isNull = 0;
    const EnumClickHouseErrorCode code =
        reinterpret_cast<ClickHouseColumnUIntReader>(r.Function)(r.Context, row, &v, &isNull);
    if (code != ClickHouseSuccess) [[unlikely]]
      CheckClickHouseResult(code);
    if (isNull) return false;
    value = v;
    return true;
  }
  // A cell's milliseconds since 1970 (UTC) as the date-time of the machine's time zone, as
  // UtcToLocal gives it.
  double LocalDateTime(int64_t unixMs);
  // The numeric kinds of a column without its values through its column reader (no cell
  // record), the others (and indexes out of range) through the generic road.
  [[gnu::noinline]] bool GetFloatRead(uint64_t row, int32_t column, double& value);
  [[gnu::noinline]] bool GetIntegerRead(uint64_t row, int32_t column, int64_t& value);
  bool GetFloatGeneric(uint64_t row, int32_t column, double& value);
  bool GetStringGeneric(uint64_t row, int32_t column, std::string& value);
  bool GetIntegerGeneric(uint64_t row, int32_t column, int64_t& value);
  void CheckIndexes(uint64_t row, int32_t column) const;
  bool Read(uint64_t row, int32_t column, TCell& cell);
  ClickHouseBlock TakeBlock();
  // Lets go of the current block: the query's thread frees it while the query runs.
  void ReleaseBlock() noexcept;
  // The values and null map of a column r reads straight (r.Direct); false when the library
  // hands values of another width or count, which r's reader then reads.
  static bool TakeValues(ClickHouseColumn column, uint64_t rows, TColumnReader& r);
  void MakeCurrent(ClickHouseBlock block, uint64_t rows);
  void Finish();
  void FreeReaders() noexcept;

  TQZClickHouseClient* fClient = nullptr;
  ClickHouseQuery fQuery = nullptr;
  ClickHouseBlock fBlock = nullptr;
  uint64_t fRowCount = 0;
  // The current block's values of each of its first columns that holds 64-bit integers without
  // nulls (else null): GetValueAsInteger's road with the fewest steps, a load and a test.
  const uint8_t* fPlain64[PlainColumns] = {};
  std::vector<TColumnReader> fReaders;
  TQZClickHouseColumnDescs fColumns;
  Ref<IQZWorkItem> fWork;
  std::unique_ptr<TFetch> fFetch;
  struct TLocalOffsets;
  std::unique_ptr<TLocalOffsets> fLocalOffsets;  // made at the first local date-time read
  bool fEof = true;
  bool fTaken = false;
  // The library hands a column's values over in one call (ClickHouseColumnValuesExported, asked
  // at each Open).
  bool fValuesExported = false;
};

// The column descriptions of a table ("DESCRIBE " + the name as given) and a server setting.
TQZClickHouseColumnDescs DescribeClickHouseTable(TQZClickHouseClient& client,
                                                 const std::string& table);
std::string GetClickHouseServerSetting(TQZClickHouseClient& client, const std::string& name);
// The descriptions of a block's columns.
TQZClickHouseColumnDescs DescribeClickHouseBlock(ClickHouseBlock block);

inline constexpr TQZMessage<2> SCHBoundTypeUnsupported =
    "Parameter \"%s\" is bound to no values of a kind it takes (data type %d)";
inline constexpr TQZMessage<0> SCHBoundRowsNoInsert =
    "Rows bound by type go only to a parametrized INSERT";

// The values of one parameter of an INSERT for several rows, bound by type (no Variant per
// value): dtInteger and dtBoolean (0 false, else true) in Integers, dtFloat and dtDateTime
// (the system's date-time) in Reals, dtString in Texts; Nulls, when given, marks a null row
// with a nonzero byte (its value is not read). The arrays are indexed by row.
struct TQZClickHouseParamColumn {
  TQZDataType DataType = dtNone;
  const int64_t* Integers = nullptr;
  const double* Reals = nullptr;
  const std::string_view* Texts = nullptr;
  const uint8_t* Nulls = nullptr;
};

// Rows of values for the columns of an INSERT, sent as one block.
class TQZClickHouseBlockWriter {
 public:
  TQZClickHouseBlockWriter(TQZClickHouseColumnDescs columns, std::string table);
  ~TQZClickHouseBlockWriter();
  TQZClickHouseBlockWriter(const TQZClickHouseBlockWriter&) = delete;
  TQZClickHouseBlockWriter& operator=(const TQZClickHouseBlockWriter&) = delete;

  bool Utc = false;
  // Checks a whole row of values (in column order) without appending anything: the writer's
  // own checks, then, for enumerations, addresses and decimals, the bridge's on a scratch column.
  void CheckRow(const std::vector<const TQZSQLParam*>& row) const;
  void AppendValue(int32_t column, const TQZSQLParam& value);
  // Checks the whole row, then appends it.
  void AppendRow(const std::vector<const TQZSQLParam*>& row);
  // Rows [from, from + count) of bound columns (one per column; params give their names), as
  // AppendRow of each row in turn would take them: every column is checked over all the rows
  // first, then the rows before the first refused one are appended, column by column, and the
  // refused row's error (that of its first refused value) is raised; a value the library
  // refuses while they are appended ends them there in the same way (every column cut back to
  // the rows before it).
  void AppendRows(std::span<const TQZClickHouseParamColumn> columns, const TQZSQLParams& params,
                  uint64_t from, uint64_t count);
  // Rows taken, held ones included.
  uint64_t Rows() const noexcept {
    return fCounts.empty() ? 0 : fCounts[0] + (fRoads[0].Held ? fHeldRows : 0);
  }
  // With holding on, AppendRow holds the checked values of the columns of the plain kinds
  // (integers, reals, texts, dates and date-times without subseconds) in arrays of the writer
  // and ApplyHeld appends them to the bridge's columns, a column at a time as AppendRows does,
  // so that another thread does that while the next rows come; the other columns take their
  // values at once. AppendRows, AppendValue and Send apply what is held first. A value the
  // library refuses while held values are applied keeps the rows before it whole in every
  // column; the later held rows go with its error.
  void SetHolding(bool on) noexcept { fHolding = on; }
  void ApplyHeld();
  void Send(TQZClickHouseClient& client);
  // Empties every column and held value; a column the library fails to clear raises that
  // failure after every column has been made anew (or, when that fails too, left null: the
  // writer then fails every append and send).
  void Clear();
  const TQZClickHouseColumnDescs& Columns() const noexcept { return fColumns; }

 private:
  // A value as its checks read it, kept for its append (the value is read once).
  struct TCell {
    int64_t Integer = 0;  // integers; date-times as milliseconds since the epoch
    double Real = 0;
    std::string_view Text;  // into the parameter's own text, or into Buffer
    std::string Buffer;
    bool Null = false;  // AppendRow's: the value is null
  };
  void CheckValue(int32_t column, const TQZSQLParam& value, TCell& cell) const;
  EnumClickHouseErrorCode Put(ClickHouseColumn h, int32_t column, const TQZSQLParam& value) const;
  // Put for a value CheckValue read into cell.
  EnumClickHouseErrorCode PutChecked(ClickHouseColumn h, int32_t column, const TQZSQLParam& value,
                                     const TCell& cell) const;
  // How AppendRows takes a bound column into its target column.
  enum class TRoad : uint8_t {
    Values,  // through a parameter per value (CheckValue and PutChecked)
    Signed,
    Unsigned,
    Real,
    Text,
    DateTime,
  };
  TRoad RoadOf(int32_t column, const TQZClickHouseParamColumn& bound) const;
  // What a column takes, fixed when the writer is made: the road of values of its own kind
  // (Values: none; every value through CheckValue and Put), for integers the range of int64
  // values it takes, for texts the longest one.
  struct TColumnRoad {
    TRoad Road = TRoad::Values;
    bool Nullable = false;
    bool Held = false;  // held by AppendRow while holding is on
    int64_t Low = INT64_MIN, High = INT64_MAX;
  };
  // AppendRow's check of a value of the exact kind its column's road takes (a 64-bit integer,
  // a double, a UTF-8 text, a date-time; a null) as CheckValue checks it, without the
  // parameter's conversions: false when it is of another kind or refused (CheckValue then
  // reads it, or raises its error). Sets cell.Null in every case.
  bool CheckExact(size_t column, const TQZSQLParam& value, TCell& cell) const;
  // The append of a value of a row checked into cell.
  EnumClickHouseErrorCode PutCell(size_t column, const TQZSQLParam& value, const TCell& cell) const;
  static TColumnRoad ColumnRoad(const TQZClickHouseColumnDesc& column);
  std::vector<TColumnRoad> fRoads;
  // The columns held while holding is on, those that take their values at once, the held
  // columns of texts.
  std::vector<uint32_t> fHeldColumns, fAtOnceColumns, fHeldTexts;
  // Checks rows [from, end) of a bound column; the first refused row (end when none), its error
  // in failure.
  uint64_t CheckBound(int32_t column, TRoad road, const TQZClickHouseParamColumn& bound,
                      const TQZSQLParam& param, uint64_t from, uint64_t end,
                      std::exception_ptr& failure);
  // Rows [from, end) of a bound column checked by CheckBound (ms: a date-time column's
  // milliseconds from row from on); a refused value raises with the values before it counted.
  void AppendBound(int32_t column, TRoad road, const TQZClickHouseParamColumn& bound,
                   const TQZSQLParam& param, uint64_t from, uint64_t end, const int64_t* ms);
  // Rows [0, rows) after base into every column taking is true for, a column at a time by
  // append (column, first, end: from the rows it has on); a value refused part-way makes every
  // column even at the rows before it (Even) and the later columns take those only. The rows
  // every column has after base then; the first failure in failure.
  uint64_t AppendEvenly(uint64_t base, uint64_t rows, const std::function<bool(size_t)>& taking,
                        const std::function<void(size_t, uint64_t, uint64_t)>& append,
                        std::exception_ptr& failure);
  // Every column of more rows than rows cut to its first rows. The library cannot shorten a
  // column: the rows cut stay in it, marked dead (a range at its end, joined to the dead rows
  // before it), until Compact leaves them out before the block is sent; a cut costs the rows it
  // takes back, not the rows kept.
  void Cut(uint64_t rows);
  // The columns with dead rows made anew from their live rows, read back by the library's
  // readers (every column when the block is built, as it owns them).
  void Compact();
  // Cut; when that fails, every column and held value is emptied (Clear) and the failure is
  // raised: the columns are even either way.
  void Even(uint64_t rows);
  // Even after a refusal (the exception being handled), which is raised then: the failure to
  // keep the rows before it, when they could not be kept, as its cause.
  [[noreturn]] void EvenAndRethrow(uint64_t rows);
  // Empty columns made anew, the block and the rows gone.
  void Renew();
  // The stored rows [From, To) of a column that a cut took back.
  struct TDeadRows {
    uint64_t From = 0, To = 0;
  };
  std::vector<std::vector<TDeadRows>> fDead;  // a column's, in order, apart
  std::vector<uint64_t> fDeadCounts;          // the rows of a column's dead ranges
  std::vector<TCell> fCells;                  // AppendRow's, a cell per column
  // The values AppendRow holds for a column: integers and date-times' milliseconds, reals,
  // texts (their bytes one after another and the end of each), a nonzero byte for a null (of a
  // column with nulls).
  struct THeld {
    std::vector<int64_t> Integers;
    std::vector<double> Reals;
    std::string Chars;
    std::vector<size_t> Ends;
    std::vector<std::string_view> Texts;  // ApplyHeld's, into Chars
    std::vector<uint8_t> Nulls;
    void Clear() noexcept {
      Integers.clear();
      Reals.clear();
      Chars.clear();
      Ends.clear();
      Nulls.clear();
    }
  };
  // AppendRow's checks and holding of a row while holding is on (false: nothing of the row is
  // held, it is to go at once after the values held before: a text too long to hold).
  bool HoldRow(const std::vector<const TQZSQLParam*>& row);
  // Every held column back to its first rows held values.
  void Unhold(uint64_t rows) noexcept;
  std::vector<THeld> fHeld;
  bool fHolding = false;
  uint64_t fHeldRows = 0;
  // AppendRows's: a date-time column's values as milliseconds, from its check.
  std::vector<std::vector<int64_t>> fMilliseconds;
  std::string fTable;
  std::vector<ClickHouseColumn> fHandles;
  // A scratch column per column whose values the bridge checks further (null for the others).
  std::vector<ClickHouseColumn> fProbes;
  ClickHouseBlock fBlock = nullptr;
  uint64_t fBlockRows = 0;
  std::vector<uint64_t> fCounts;
  TQZClickHouseColumnDescs fColumns;
};

class TQZClickHouseDatabase;

class TQZClickHouseSession : public TQZDatabaseSession {
 public:
  explicit TQZClickHouseSession(TQZClickHouseDatabase& database);
  ~TQZClickHouseSession() override;
  bool Connected() override { return fConnected; }
  bool InTransaction() override { return false; }
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
  std::unique_ptr<TQZCustomSqlCommand> CreateCommand(TQZSQLCommandType type) override;
  TQZClickHouseClient& Client() noexcept { return fClient; }
  TQZClickHouseDatabase& ClickHouse() noexcept { return fClickHouse; }
  // The delete helper of this session's connection.
  std::unique_ptr<class TQZClickHouseDBDeleteHelper> CreateDeleteHelper();
  // The delete helper; no insert helper (rows go in through an INSERT command's blocks).
  std::unique_ptr<TQZDBModifyHelper> CreateModifyHelper(bool forDelete) override;
  // ClickHouse has no DELETE statement: all rows go by truncating the table.
  void DeleteFrom(std::string_view table) override;
  // The columns of the tables the table list gives, by the name the list gives each: "name
  // Type" in the table's order, read at once from system.columns under the list's filter.
  std::map<std::string, std::vector<std::string>> ListColumns();
  // The table's columns by DESCRIBE (the name quoted as PrepareObjectName quotes it).
  TQZClickHouseColumnDescs DescribeTable(std::string_view table);

 protected:
  void SetConnectionString(const std::string& text) override { fClient.SetAddress(text); }
  void SetUserName(const std::string& text) override { fClient.User = text; }
  void SetPassword(const std::string& text) override { fClient.Password = text; }
  void PhysicalConnect() override;
  void PhysicalDisconnect() override;
  void ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) override;
  std::vector<TQZSQLFieldDefRec> FieldDefsCore(std::string_view table) override;

 private:
  // The list's filter of databases (none with SystemTables on) and a listed name.
  std::string SystemFilter();
  std::string ListedName(const std::string& database, const std::string& name);
  TQZClickHouseDatabase& fClickHouse;
  TQZClickHouseClient fClient;
  bool fConnected = false;
};

struct TQZClickHouseVersion {
  uint16_t Major = 0, Minor = 0, Patch = 0;
  // Strictly above major.minor.patch.
  bool Above(uint16_t major, uint16_t minor, uint16_t patch) const noexcept {
    if (Major != major) return Major > major;
    if (Minor != minor) return Minor > minor;
    return Patch > patch;
  }
};

class TQZClickHouseDatabase : public TQZServerSessionsDatabase {
  QZ_CLASS(TQZClickHouseDatabase, TQZServerSessionsDatabase)
  QZ_PUBLISHED(TQZClickHouseDatabase)

 public:
  TQZClickHouseDatabase();
  ~TQZClickHouseDatabase() override;

  int32_t ConnectionTimeout() const noexcept { return fConnectionTimeout; }
  void SetConnectionTimeout(int32_t value);
  int32_t LockTimeout() const noexcept { return fLockTimeout; }
  void SetLockTimeout(int32_t value);
  TQZClickHouseCompressionMethod CompressionMethod() const noexcept { return fCompression; }
  void SetCompressionMethod(TQZClickHouseCompressionMethod value);
  bool IsLocalTimeZone() const noexcept { return fLocalTimeZone; }
  void SetIsLocalTimeZone(bool value);
  // TLS: on when its mode is not disabled; the server's certificate is always verified (against
  // the CA file when one is given, else the system's trust store). A password-protected key is
  // decrypted for the time of the open only (TQZDecryptedKeyFile).
  TQZDBSSLConfigurator& SSL() noexcept { return fSSL; }
  TQZDBSSLConfigurator* SSLSettings() const noexcept {
    return const_cast<TQZDBSSLConfigurator*>(&fSSL);
  }

  // The layer's keys (UserName "default" until set), then ConnectionTimeout, LockTimeout,
  // CompressionMethod, IsLocalTimeZone and the inline element SSLOptions (the table in
  // clickhouse_database.cpp).
  const TQZPublishedClass& SettingsClass() const override;
  static Ref<IQZConfigSchemeType> SettingsSchemeType();

  TQZDatabasePathType DatabasePathType() override { return dbpServerForm; }
  std::string ConnectionStringFormat() override { return "host[:port][:database]"; }
  std::string GetDBMSCaption() override { return "ClickHouse"; }
  // Backslash escapes (QuoteClickHouseString); a NUL is refused.
  std::string StringLiteral(std::string_view text) override;
  // The connector's own literal of a date-time parameter: the Unix seconds of the value read
  // in the zone the connector reads date-times in (local unless IsLocalTimeZone is off, then
  // UTC), toDateTime(1710498030), or toDateTime64(1710498030.250, 3) with milliseconds; a
  // value outside DateTime's range fails.
  std::string DateTimeLiteral(TDateTime value) override;
  // A date as a Date column holds it, toDate('2024-03-15'): the value's calendar date, whatever
  // its time of day and the client's and the server's zones. A Date column needs it: the server
  // compares a Date with a DateTime by their raw numbers (days against seconds), so a
  // DateTimeLiteral selects no equal date there. A date outside Date's range fails as a
  // parameter's does.
  std::string DateLiteral(TDateTime value);
  // A date-time compared with a Date column of the table (DESCRIBE through the session) takes
  // DateLiteral, with any other column DateTimeLiteral; a date-time with a time of day against
  // a Date column fails ("The date-time %s has a time of day: the Date column "%s" cannot be
  // compared with it"): no Date literal keeps its order, and 18.16 would compare the Date with a
  // DateTime by their raw numbers.
  TQZSQLLiterals TableSQLLiterals(TQZDatabaseSession& session, std::string_view table) override;
  // LIKE has no ESCAPE clause: a backslash escapes the wildcards.
  char LikeEscapeCharacter() override { return '\\'; }
  // NULL NOT IN (...) is 1.
  bool NotInPassesNull() override { return true; }
  // Not before 20.x.
  bool NotBetweenSupported() override { return false; }
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  // The server has no transactions to begin at a level: the layer's answer, nothing kept.
  TQZTransactionIsolationLevel TransactionIsolationLevel() const noexcept override {
    return tilReadCommitted;
  }
  void SetTransactionIsolationLevel(TQZTransactionIsolationLevel) override {}
  bool IsValidPort(std::string_view text) override;
  // A port that is not a number: "Invalid port number specified: %s" (about DatabasePath).
  void ValidateDatabasePath(const std::string& path) override;
  // The same check of the port alone (the editor's address is refused with it before it is
  // kept).
  void CheckPort(const std::string& path);
  std::string GetSQLTypeName(TFieldType type) override;
  std::string UnboundedTextType() override { return "Nullable(String)"; }
  std::string GetCreateTableSQLText(std::string_view table,
                                    std::span<const TQZSQLFieldDefRec> fields) override;
  std::string GetSQLTypeText(TQZDataType type, int32_t size) override;

  void Connect() override;

  TQZClickHouseVersion ServerVersion() const noexcept { return fVersion; }
  void SetServerVersionForTesting(TQZClickHouseVersion v) noexcept { fVersion = v; }
  // The server's name and version of the last connection ("ClickHouse 18.16.1").
  std::string ServerDescription() const;

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override;

 private:
  // The table's defaults (the constructor takes them).
  int32_t fConnectionTimeout{};
  int32_t fLockTimeout{};
  TQZClickHouseCompressionMethod fCompression{};
  bool fLocalTimeZone{};
  TQZDBSSLConfigurator fSSL;
  TQZClickHouseVersion fVersion;
  mutable std::mutex fInfoLock;
  std::string fServerName;
};

// One occurrence of a parameter in a statement text.
struct TQZClickHouseParamInfo {
  std::string Name;
  size_t Position = 0;  // of the ":"
  size_t Length = 0;    // of the whole mark
  TQZSQLParam* Linked = nullptr;
};

class TQZClickHouseCommand final : public TQZCustomSqlCommand {
 public:
  TQZClickHouseCommand(TQZClickHouseSession& session, TQZSQLCommandType type);
  ~TQZClickHouseCommand() override;

  void SetSQL(std::string text) override;
  std::vector<TQZSQLFieldDefRec> FieldDefs() override;
  TQZSQLDataSubType FieldDataSubType(int32_t column) override;
  void Close() override;
  bool GetValueAsBoolean(int32_t c, bool& v) override;
  bool GetValueAsDateTime(int32_t c, double& v) override;
  bool GetValueAsFloat(int32_t c, double& v) override {
    return !Eof() && fReader.GetValueAsFloat(fCursor.Row, c, v);
  }
  bool GetValueAsString(int32_t c, std::string& v) override {
    return !Eof() && fReader.GetValueAsString(fCursor.Row, c, v);
  }
  bool GetValueAsVariant(int32_t c, Variant& v) override;

  // A result read a block at a time, a column per call, without a call of the command per
  // cell: BlockRows() rows from the current one to the end of its block (0 at the end); each
  // getter fills a value and a null mark per row as the cell's getter reads it (a cell it
  // answers false for: the mark 1 and the value 0, or an empty text); NextBlock moves to the
  // first row of the next block, as Next from the block's last row does (false at the end).
  uint64_t BlockRows() const noexcept {
    return fReader.Active() && fCursor.Row < fReader.RowCount() ? fReader.RowCount() - fCursor.Row
                                                                : 0;
  }
  void GetIntegers(int32_t c, int64_t* values, uint8_t* nulls);
  void GetFloats(int32_t c, double* values, uint8_t* nulls);
  void GetDateTimes(int32_t c, double* values, uint8_t* nulls);
  void GetStrings(int32_t c, std::string* values, uint8_t* nulls);
  bool NextBlock();

  // Sends full blocks from a background thread while the next one is filled (set before
  // the INSERT is prepared).
  bool Async() const noexcept { return fAsync; }
  void SetAsync(bool value) noexcept { fAsync = value; }
  // The caller's process of a select (null: none): each progress record of the query steps it
  // to the rows read so far, begun with the total rows to read once the server tells them; a
  // cancel of the process stops the query, whose execution then ends as a result read to its
  // end. Kept for the next executions.
  void SetProgressProcess(IQZProgressTrackerProcess* process) override {
    fProgressProcess = Ref<IQZProgressTrackerProcess>(process);
  }
  // The statement text with the parameter values written in.
  std::string StatementText();
  // The descriptions of the result columns (of the open result).
  const TQZClickHouseColumnDescs& ResultColumns() const noexcept { return fReader.Columns(); }
  // Executes the prepared INSERT for rows rows at once, the values of parameter i in columns[i]
  // (bound by type; the parameters keep their names): the same checks, messages, batches and
  // blocks as rows calls of Execute with those values set, without a Variant per value. The
  // rows before a refused one go in, the refused one and those after it do not.
  void ExecuteRows(std::span<const TQZClickHouseParamColumn> columns, uint64_t rows);
  // The rows of the last ExecuteRows taken as Execute takes a row: all of them when it
  // returned; when it raised, the rows before the one whose Execute would have raised: a
  // refused row, or the row after a full batch whose send failed (sent here) or met the failed
  // send of a block handed over before (from the command's thread); the caller may execute
  // again from there. The rows of a block whose send failed are lost with it.
  uint64_t TakenRows() const noexcept { return fTakenRows; }

 protected:
  // The cursor holds the current block (its row count is the reader's): within it Eof, Next
  // and the plain 64-bit columns' integer getter cost no call of the command. The current row
  // lies within the block exactly while the result is not at its end (a result ended or closed
  // has no rows): one comparison stands for the end.
  bool DoEof() override { return fCursor.Row >= fReader.RowCount(); }
  bool DoNext() override { return NextBlockRow(); }
  bool DoGetValueAsInteger(int32_t c, int64_t& v) override {
    return !Eof() && fReader.GetValueAsInteger(fCursor.Row, c, v);
  }
  void DoPrepare() override;
  void DoUnprepare() override;
  void DoExecute() override;
  void DoCancel() override;
  bool CollectsBatchRows() const override { return false; }
  void DoFlush() override;

 private:
  bool Utc() const noexcept;
  // Each occurrence to its parameter: by position while the names agree, then by name.
  void LinkOccurrences();
  // The literal of a linked occurrence: by its parameter's data type, but a date-time compared
  // with a Date or Date32 column of the statement's tables ("d = :p", ":p >= d") by that
  // column's type (toDate(19723)): the server compares a Date with a DateTime by their raw
  // numbers (days against seconds).
  std::string OccurrenceLiteral(const TQZClickHouseParamInfo& occurrence);
  // The Date and Date32 columns of the tables named after FROM, JOIN and TABLE in the text
  // (DESCRIBE, once per text; a table that cannot be described adds none).
  const std::map<std::string, EnumClickHouseTypeCode, std::less<>>& DateColumns();
  void OpenResult();
  // Next past the current block's last row.
  bool NextBlockRow();
  void SendFull();
  // Sends the writer's block and clears it, also when the send fails.
  void SendAndClear(TQZClickHouseBlockWriter& writer);
  void WaitSender();
  void AddInsertRow();
  void AddInsertRows();

  TQZClickHouseSession& fSession;
  TQZClickHouseDatabase& fDatabase;
  std::vector<TQZClickHouseParamInfo> fOccurrences;
  std::optional<std::map<std::string, EnumClickHouseTypeCode, std::less<>>> fDateColumns;
  Ref<IQZProgressTrackerProcess> fProgressProcess;
  std::vector<std::string> fPieces;
  std::vector<TQZSQLFieldDefRec> fFieldDefs;
  std::vector<TQZSQLDataSubType> fFieldSubTypes;
  bool fFieldDefsStale = true;
  bool fAsync = false;
  TQZClickHouseBlockReader fReader;
  bool fReaderOpen = false;
  int32_t fBatchRows = 0;
  std::vector<const TQZSQLParam*> fInsertRow;  // the row AddInsertRow appends (kept for its room)
  // ExecuteRows's rows while it runs.
  std::span<const TQZClickHouseParamColumn> fBound;
  uint64_t fBoundRows = 0;
  uint64_t fTakenRows = 0;
  // Asynchronous: the block filled, the one handed to the appender last, the one before it.
  std::unique_ptr<TQZClickHouseBlockWriter> fWriter, fSecondWriter, fThirdWriter;
  // Asynchronous: the appender appends a block's held values, then hands it to the sender.
  std::unique_ptr<TQZSyncExecuteThread> fSender, fAppender;
  TQZClickHouseBlockWriter* fSending = nullptr;
  TQZClickHouseBlockWriter* fAppending = nullptr;
};

// Removes rows by key: "ALTER TABLE t DELETE WHERE (k1,k2) IN ((...),(...)) OR k1=... AND k2
// IS NULL", each statement below the server's max_query_size. The server runs a deletion as
// a mutation of its own: EndModify waits until the mutations of the table are done.
// The table's name is the name as the server knows it; the helper quotes it. A batch size of 0
// groups rows up to the size limit.
class TQZClickHouseDBDeleteHelper : public TQZDBModifyHelper {
 public:
  TQZClickHouseDBDeleteHelper(TQZClickHouseClient& client, int32_t maxQuerySize, bool utc);
  ~TQZClickHouseDBDeleteHelper() override;

  void BeginModify() override;
  void ApplyRow() override;
  void EndModify() override;
  // Statements sent so far (for the caller's log).
  int32_t StatementsSent() const noexcept { return fSent; }
  // A text hook called with each statement before it is sent.
  std::function<void(const std::string&)> OnStatement;
  // How long EndModify waits for the server's mutations, in milliseconds.
  int32_t MutationWaitMs = 60000;

 private:
  std::string RowText(bool& condition);
  size_t Estimate(size_t textLength, bool condition) const;
  void Send();
  void Run(const std::string& statement);
  void WaitMutations();
  static std::string QuoteName(std::string_view name);

  TQZClickHouseClient& fClient;
  int32_t fMaxSize;
  bool fUtc;
  int32_t fRows = 0;
  int32_t fSent = 0;
  std::string fPrefix, fKeyPrefix;
  std::vector<EnumClickHouseTypeCode> fKeyTypes;
  std::string fTuples, fConditions;
  std::string fStatement;
  std::unique_ptr<TQZSyncExecuteThread> fExecutor;
};

void RegisterClickHouseConnector();
void FinalizeClickHouseConnector() noexcept;

}  // namespace qz
