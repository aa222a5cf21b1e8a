// SQL commands and their parameters. A session makes a command of a type (select, table,
// modify, stored procedure); the caller sets its text (with ParamCheck on, the parameters are
// derived from the ":name" marks of the text), prepares, sets parameter values, executes and,
// for a select, walks the rows through the typed getters (a success flag and the value: false
// for NULL or a value that does not convert). A modify command with a batch size above 1
// collects one row per Execute and sends the rows when the batch is full or on Flush. With
// AsyncSend a full batch is sent on the command's worker thread while the caller fills the
// next one; the command waits for the worker before the next hand-over, before Flush returns,
// before it is unprepared and before it is freed, and a batch's failure is raised at that wait
// on the caller's thread. The worker sees its own copy of the parameters (Params() answers it
// on the worker's thread), so the caller's writes never meet the batch being sent.
//
// Execute and Prepare wrap a driver's failure with the SQL text ("Error while SQL executing:"
// ...), the driver's exception inner. Cancel may come from another thread: it stops the running
// statement, and the execution then ends as a cancellation (EAbort).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core_intf.h"
#include "core/threads/thread_context.h"
#include "core/values/variant.h"
#include "nodes/io/db/db_types.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

class TQZDatabaseSession;
struct TQZLocaleSettings;

inline constexpr TQZMessage<1> SSQLPrepareError = "SQL preparation error:\r\n%s";
inline constexpr TQZMessage<1> SStoredProcPrepareError = "Error preparing stored procedure \"%s\"";
inline constexpr TQZMessage<1> SSQLOpenError = "Error while SQL opening :\r\n%s";
inline constexpr TQZMessage<1> SStoredProcExecError = "Error executing stored procedure \"%s\"";
inline constexpr TQZMessage<1> SSQLExecError = "Error while SQL executing:\r\n%s";
inline constexpr TQZMessage<0> SUnprepareError = "Error clearing prepared query";
// A command type a command cannot be made of (a select command of a modify type and back).
inline constexpr TQZMessage<1> SCommandTypeUnsupported = "%s type of SQL command not supported yet";
// The layer's texts for the connectors' own failures of a table's field definitions and of a
// database's name sequence (no step of the layer itself fails so).
inline constexpr TQZMessage<1> SFieldDefsError = "Error when receiving table fields \"%s\"";
inline constexpr TQZMessage<1> SSequenceInitError =
    "Sequence initialization error for DB. Old Sequence = %d";

// One named parameter: a data type and a value (Null or Empty: no value). Its reads convert
// with the conversion context its list shares with it (the formats of text conversions, "1,5"
// a number under a comma as decimal separator; nil: the process's own), set when it joins the
// list.
struct TQZSQLParam {
  std::string Name;
  TQZDataType DataType = dtNone;
  TQZSQLDataSubType DataSubType = TQZSQLDataSubType::sdtNone;
  TQZSQLParamType ParamType = sptInput;
  int32_t Size = 0;
  Variant Value;
  const TQZLocaleSettings* Conversion = nullptr;

  bool IsNull() const noexcept { return Value.IsNullOrEmpty(); }
  void Clear() noexcept { Value = Variant(); }
  bool GetAsBoolean(bool& v) const;
  bool GetAsDateTime(double& v) const;
  bool GetAsFloat(double& v) const;
  bool GetAsInteger(int64_t& v) const;
  bool GetAsString(std::string& v) const;
  // Name, data type, subtype, parameter type, size and value; the conversion context stays
  // the list's.
  void Assign(const TQZSQLParam& from) {
    const TQZLocaleSettings* conversion = Conversion;
    *this = from;
    Conversion = conversion;
  }
};

// The remote faces answer IQZConversionSettingsHolder for the list's conversion context.
class TQZSQLParams {
 public:
  // The conversion context of the items: every item takes it, and each item added later.
  const TQZLocaleSettings* ConversionSettings() const noexcept { return fConversion; }
  void SetConversionSettings(const TQZLocaleSettings* settings) noexcept;
  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  TQZSQLParam& operator[](int32_t i) { return *fItems[static_cast<size_t>(i)]; }
  const TQZSQLParam& operator[](int32_t i) const { return *fItems[static_cast<size_t>(i)]; }
  TQZSQLParam& Add(std::string name = {}, TQZDataType type = dtNone);
  TQZSQLParam* FindItemByName(std::string_view name);
  // Raises when absent.
  TQZSQLParam& ItemByName(std::string_view name);
  void Clear() { fItems.clear(); }
  void Delete(int32_t index) { fItems.erase(fItems.begin() + index); }
  // Same count and, item by item, the same names and parameter types: each item is assigned
  // in place (the items stay the same objects); otherwise the list is rebuilt. The list keeps
  // its own conversion context.
  void Assign(const TQZSQLParams& from);
  // The parameters of the text's marks, in order of first appearance; items of the same name
  // keep their settings and values.
  void DeriveFrom(std::string_view sql, const TQZSQLScanSettings& settings = {});

 private:
  std::vector<std::unique_ptr<TQZSQLParam>> fItems;
  const TQZLocaleSettings* fConversion = nullptr;
};

class TQZCustomSqlCommand {
 public:
  // A session not connected is connected here; the last command on it to go then disconnects
  // it again (not while a transaction is open).
  TQZCustomSqlCommand(TQZDatabaseSession& session, TQZSQLCommandType type);
  virtual ~TQZCustomSqlCommand();
  TQZCustomSqlCommand(const TQZCustomSqlCommand&) = delete;
  TQZCustomSqlCommand& operator=(const TQZCustomSqlCommand&) = delete;

  TQZDatabaseSession& Session() const noexcept { return *fSession; }
  TQZSQLCommandType CommandType() const noexcept { return fCommandType; }
  // Another type unprepares the statement.
  void SetCommandType(TQZSQLCommandType type);
  // On the worker's thread (asynchronous send) the worker's own copy.
  TQZSQLParams& Params() noexcept {
    return fWorker && std::this_thread::get_id() == fWorkerThread.load() ? fSendParams : fParams;
  }
  bool ParamCheck() const noexcept { return fParamCheck; }
  void SetParamCheck(bool value) noexcept { fParamCheck = value; }
  const std::string& SQL() const noexcept { return fSQL; }
  // A changed text unprepares and, with ParamCheck, derives the parameters again (the marks
  // found as the connector scans them, ParamScanSettings).
  virtual void SetSQL(std::string text);
  // The quotes of the connector's SQL, inside which a ":" is no mark: its database's
  // (TQZDatabase::ParamScanSettings).
  TQZSQLScanSettings ParamScanSettings() const;

  void Prepare();
  void PrepareSQL(std::string text) {
    SetSQL(std::move(text));
    Prepare();
  }
  bool Prepared() const noexcept { return fPrepared; }
  void Unprepare();
  void Execute();
  // From any thread; one cancel per execution.
  void Cancel();

  // Select. Within rows the connector holds in its cursor (fCursor) Eof, Next and the integer
  // getter of a plain 64-bit column answer inline, without a call of the connector; past them
  // (and for a connector without a cursor) DoEof, DoNext and DoGetValueAsInteger answer.
  bool Eof() { return fCursor.End ? fCursor.Row >= *fCursor.End : DoEof(); }
  virtual std::vector<TQZSQLFieldDefRec> FieldDefs() = 0;
  // The data subtype of a described column (sdtNone unless the connector tells more).
  virtual TQZSQLDataSubType FieldDataSubType(int32_t /*column*/) {
    return TQZSQLDataSubType::sdtNone;
  }
  bool Next() {
    if (fCursor.End && fCursor.Row + 1 < *fCursor.End) [[likely]] {
      ++fCursor.Row;
      return true;
    }
    return DoNext();
  }
  virtual void Close() = 0;
  virtual bool GetValueAsBoolean(int32_t column, bool& value) = 0;
  virtual bool GetValueAsDateTime(int32_t column, double& value) = 0;
  virtual bool GetValueAsFloat(int32_t column, double& value) = 0;
  bool GetValueAsInteger(int32_t column, int64_t& value) {
    if (static_cast<uint32_t>(column) < fCursor.PlainColumns && fCursor.Row < *fCursor.End)
        [[likely]] {
      if (const uint8_t* values = fCursor.Plain64[column]) [[likely]] {
        std::memcpy(&value, values + fCursor.Row * sizeof(int64_t), sizeof(int64_t));
        return true;
      }
    }
    return DoGetValueAsInteger(column, value);
  }
  virtual bool GetValueAsString(int32_t column, std::string& value) = 0;
  virtual bool GetValueAsVariant(int32_t column, Variant& value) = 0;
  int32_t FetchRows() const noexcept { return fFetchRows; }
  void SetFetchRows(int32_t rows) noexcept { fFetchRows = rows; }
  // The caller's progress process of a select's executions (null: none): a connector whose
  // server reports a query's progress steps it and stops the query when it is cancelled
  // (ClickHouse); the others keep nothing.
  virtual void SetProgressProcess(IQZProgressTrackerProcess*) {}

  // Modify batches.
  int32_t BatchSize() const noexcept { return fBatchSize; }
  void SetBatchSize(int32_t size) noexcept { fBatchSize = size; }
  bool AsyncSend() const noexcept { return fAsyncSend; }
  // Takes effect at the next hand-over of a batch.
  void SetAsyncSend(bool value) noexcept { fAsyncSend = value; }
  // Fired on the caller's thread before a batch of rows is sent.
  std::function<void(int32_t rows)> OnBeforeSend;
  // Sends the rows collected so far and waits until they are sent.
  void Flush();
  // Waits for a batch being sent on the worker; raises its failure (once).
  void WaitBatches();
  // Rows collected and not handed over yet.
  int32_t RowsPending() const noexcept { return static_cast<int32_t>(fRows.size()); }

 protected:
  // A connector's rows in memory: the current row and where the row count lives (null: no
  // cursor, every Eof and Next asks the connector); and the values of the first PlainColumns
  // columns that hold 64-bit integers without nulls in the rows [0, *End) (a null entry: the
  // column is read by DoGetValueAsInteger). The connector keeps End's count and the values
  // current as its rows change; a row count of 0 holds no row. Plain64 only with End.
  struct TCursor {
    uint64_t Row = 0;
    const uint64_t* End = nullptr;
    const uint8_t* const* Plain64 = nullptr;
    uint32_t PlainColumns = 0;
  };
  TCursor fCursor;
  virtual bool DoEof() = 0;
  virtual bool DoNext() = 0;
  virtual bool DoGetValueAsInteger(int32_t column, int64_t& value) = 0;
  virtual void DoPrepare() = 0;
  virtual void DoUnprepare() {}
  virtual void DoExecute() = 0;
  virtual void DoCancel() {}
  virtual bool IsCancellationError(const std::exception& /*e*/) { return false; }
  // A connector that collects the rows of a modify batch itself answers false: Execute then
  // always runs DoExecute, and Flush runs DoFlush.
  virtual bool CollectsBatchRows() const { return true; }
  virtual void DoFlush() {}
  // Sends the collected rows (one vector of values per row, in parameter order).
  virtual void SendBatch(const std::vector<std::vector<Variant>>& rows);
  // After Flush has sent the last batch: a connector that keeps a batch statement open across
  // batches ends it here (its failure is Flush's).
  virtual void DoBatchesSent() {}
  // Runs work under the cancellation protocol: a cancel requested before or during it ends
  // the execution as EAbort; the bracket waits for a cancel that runs concurrently.
  void RunCancellable(const std::function<void()>& work);
  // Waits for the worker and ends it; every connector's destructor calls it first (the worker
  // runs the connector's SendBatch). A failure of the last batch is dropped here.
  void StopBatchWorker() noexcept;
  // A column's value of a current row that is not null, read by the typed getter of its data
  // type (Boolean, integer, float, date and time; text for any other type) into value; false
  // where that getter answers false.
  bool GetValueAsTypedVariant(int32_t column, TQZDataType type, Variant& value);

 private:
  void AddBatchRow();
  [[noreturn]] void RaiseWrapped(std::string_view message, std::exception_ptr error);

  TQZDatabaseSession* fSession;
  // The command's share in a session that is shared (none for a database's main session,
  // which lives as long as the database).
  std::shared_ptr<TQZDatabaseSession> fSessionShare;
  TQZSQLCommandType fCommandType;
  TQZSQLParams fParams;
  std::string fSQL;
  bool fParamCheck = true;
  bool fPrepared = false;
  int32_t fFetchRows = 25;
  int32_t fBatchSize = 1;
  std::vector<std::vector<Variant>> fRows;
  bool fFlushing = false;
  bool fAsyncSend = false;
  // Asynchronous send: the batch handed over, the worker's parameters and its thread.
  std::vector<std::vector<Variant>> fSending;
  TQZSQLParams fSendParams;
  std::unique_ptr<TQZSyncExecuteThread> fWorker;
  std::atomic<std::thread::id> fWorkerThread{};
  std::atomic<bool> fExecuting{false};
  std::atomic<bool> fCancelRequested{false};
  std::mutex fCancelLock;
  std::condition_variable fCancelDone;
  bool fCancelRunning = false;
};

}  // namespace qz
