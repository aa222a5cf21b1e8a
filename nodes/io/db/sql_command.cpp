/*
 * Holds the parameters of SQL commands and the part of a command's life that connectors share:
 * preparing, executing, batching and cancelling. SetSQL derives the parameters from the text;
 * Prepare and Execute call the connector's DoPrepare and DoExecute and wrap what they raise in an
 * error naming the statement. When rows are batched, Execute stores parameter values in fRows,
 * SendBatch runs them on the caller's thread or on a worker, and Flush sends the rest. Prepare and
 * Unprepare wait for the worker first, because it uses the same statement.
 */
#include "nodes/io/db/sql_command.h"

#include <algorithm>

#include "core/errors/except_utils.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

namespace {
// Answers false for a null parameter, without touching the caller's variable, and for a conversion
// that raises a std::exception, so the getters below report a missing value instead of raising.
template <class F>
bool Guarded(const TQZSQLParam& p, F&& read) {
  if (p.IsNull()) return false;
  try {
    return read();
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

bool TQZSQLParam::GetAsBoolean(bool& v) const {
  return Guarded(*this, [&] { return TryVarToBoolean(Value, v, Conversion); });
}
bool TQZSQLParam::GetAsDateTime(double& v) const {
  return Guarded(*this, [&] { return TryVarToDateTime(Value, v, Conversion); });
}
bool TQZSQLParam::GetAsFloat(double& v) const {
  return Guarded(*this, [&] { return TryVarToFloat(Value, v, Conversion); });
}
bool TQZSQLParam::GetAsInteger(int64_t& v) const {
  return Guarded(*this, [&] { return TryVarToInt64(Value, v, Conversion); });
}
bool TQZSQLParam::GetAsString(std::string& v) const {
  return Guarded(*this, [&] { return TryVarToStr(Value, v, Conversion); });
}

// Only the pointer is kept, here and in each item, so the settings must outlive the list or be
// replaced before they go.
void TQZSQLParams::SetConversionSettings(const TQZLocaleSettings* settings) noexcept {
  fConversion = settings;
  for (auto& item : fItems) item->Conversion = settings;
}

TQZSQLParam& TQZSQLParams::Add(std::string name, TQZDataType type) {
  auto item = std::make_unique<TQZSQLParam>();
  item->Name = std::move(name);
  item->DataType = type;
  item->Conversion = fConversion;
  fItems.push_back(std::move(item));
  // Each item is allocated on its own, so this reference stays good while the list grows, until
  // the item is dropped.
  return *fItems.back();
}

TQZSQLParam* TQZSQLParams::FindItemByName(std::string_view name) {
  for (auto& item : fItems)
    if (item->Name == name) return item.get();
  return nullptr;
}

TQZSQLParam& TQZSQLParams::ItemByName(std::string_view name) {
  if (TQZSQLParam* p = FindItemByName(name)) return *p;
  CreateErrorFmt("Parameter \"%s\" not found", {std::string(name)})->Raise();
}

void TQZSQLParams::Assign(const TQZSQLParams& from) {
  if (&from == this) return;
  // With the same names and types in the same order the items are filled in place and references
  // to them stay good. Otherwise the list is rebuilt: (a, b) assigned from (b, a) is a rebuild.
  bool same = from.Count() == Count();
  for (int32_t i = 0; same && i < Count(); ++i)
    same = (*this)[i].Name == from[i].Name && (*this)[i].ParamType == from[i].ParamType;
  if (same) {
    for (int32_t i = 0; i < Count(); ++i) (*this)[i].Assign(from[i]);
    return;
  }
  fItems.clear();
  for (int32_t i = 0; i < from.Count(); ++i) Add().Assign(from[i]);
}

// Counts itself on the session and connects it when needed. fSessionShare keeps a shared session
// alive as long as the command; it is empty for a session no shared_ptr owns, which must then
// outlive the command by other means.
TQZCustomSqlCommand::TQZCustomSqlCommand(TQZDatabaseSession& session, TQZSQLCommandType type)
    : fSession(&session), fSessionShare(session.weak_from_this().lock()), fCommandType(type) {
  session.fCommands.fetch_add(1);
  if (session.Connected()) return;
  try {
    session.Connect();
  } catch (...) {
    // The destructor does not run for a constructor that raises, so the count is taken back here.
    session.fCommands.fetch_sub(1);
    throw;
  }
  session.fConnectedByCommand = true;
}

TQZCustomSqlCommand::~TQZCustomSqlCommand() {
  // The connector's statement is gone by now (its destructor ran first).
  TQZDatabaseSession& session = *fSession;
  // fetch_sub gives the count before: of two commands the first to go gets 2 and leaves, the last
  // gets 1 and takes the flag.
  if (session.fCommands.fetch_sub(1) != 1 || !session.fConnectedByCommand.exchange(false)) return;
  try {
    // An open transaction keeps the connection. The flag is already taken, so later commands that
    // find the session connected leave it so.
    if (!session.InTransaction()) session.Disconnect();
  } catch (...) {
    // Nobody to hand a failed disconnect to.
  }
}

void TQZCustomSqlCommand::SetCommandType(TQZSQLCommandType type) {
  if (type == fCommandType) return;
  // Done first, so that the type stays as it was when this raises.
  Unprepare();
  fCommandType = type;
}

// Rebuilds the list in the order of the marks, one item for each name: marks a, b, a give a and b.
// Items already known by name move over with their values and types; those without a mark are
// dropped at the end.
void TQZSQLParams::DeriveFrom(std::string_view sql, const TQZSQLScanSettings& settings) {
  std::vector<std::unique_ptr<TQZSQLParam>> items;
  for (const TQZSQLParamMark& mark : ScanSQLParams(sql, settings)) {
    if (std::any_of(items.begin(), items.end(),
                    [&](const auto& p) { return p->Name == mark.Name; }))
      continue;
    // Items taken for earlier marks have left empty pointers in fItems, hence the test of p.
    auto it = std::find_if(fItems.begin(), fItems.end(),
                           [&](const auto& p) { return p && p->Name == mark.Name; });
    if (it != fItems.end()) {
      items.push_back(std::move(*it));
    } else {
      auto p = std::make_unique<TQZSQLParam>();
      p->Name = mark.Name;
      p->Conversion = fConversion;
      items.push_back(std::move(p));
    }
  }
  fItems = std::move(items);
}

TQZSQLScanSettings TQZCustomSqlCommand::ParamScanSettings() const {
  return Session().Database().ParamScanSettings();
}

void TQZCustomSqlCommand::SetSQL(std::string text) {
  if (text == fSQL) return;
  if (fPrepared) Unprepare();
  fSQL = std::move(text);
  // The text of these two types is a name, not a statement with marks, so the parameters stay as
  // the caller set them.
  if (fParamCheck && fCommandType != sctTable && fCommandType != sctStoredProc)
    fParams.DeriveFrom(fSQL, ParamScanSettings());
}

void TQZCustomSqlCommand::RaiseWrapped(std::string_view message, std::exception_ptr error) {
  ExceptionPtr inner = AsException(error);
  // The wrapper is a database error when the error inside is one, so handlers for EQZDBException
  // still catch it.
  bool database = inner && dynamic_cast<const EQZDBException*>(inner.get());
  if (database) {
    EQZDBException e(std::string(message), inner);
    e.Raise();
  }
  EQZException e(std::string(message), inner);
  e.Raise();
}

void TQZCustomSqlCommand::Prepare() {
  // On the worker (a connector preparing again for the batch it sends, its connection having
  // changed) the rows the caller collects meanwhile are the caller's: they stay.
  const bool onWorker = fWorker && std::this_thread::get_id() == fWorkerThread.load();
  StopBatchWorker();
  // Stays false when a step below raises, so a failed preparation is not taken for a prepared
  // statement.
  fPrepared = false;
  try {
    if (!onWorker) fRows.clear();
    DoUnprepare();
    DoPrepare();
  } catch (...) {
    RaiseWrapped(fCommandType == sctStoredProc ? Format(SStoredProcPrepareError, {fSQL})
                                               : Format(SSQLPrepareError, {fSQL}),
                 std::current_exception());
  }
  fPrepared = true;
}

// Drops the rows collected but not yet sent, so a caller who wants them written calls Flush
// before. A cancel request still pending is forgotten too.
void TQZCustomSqlCommand::Unprepare() {
  StopBatchWorker();
  fCancelRequested = false;
  fPrepared = false;
  fRows.clear();
  try {
    DoUnprepare();
  } catch (...) {
    RaiseWrapped(SUnprepareError, std::current_exception());
  }
}

void TQZCustomSqlCommand::Execute() {
  try {
    // A connector whose CollectsBatchRows answers false gets every execution directly, and Flush
    // then goes to its DoFlush.
    if (fCommandType == sctModify && fBatchSize > 1 && CollectsBatchRows()) {
      AddBatchRow();
    } else {
      DoExecute();
    }
  } catch (const EAbort&) {
    // An abort passes unwrapped, so callers can tell a cancelled statement from a failed one.
    throw;
  } catch (...) {
    std::string message = fCommandType == sctSelect || fCommandType == sctTable
                              ? Format(SSQLOpenError, {fSQL})
                          : fCommandType == sctStoredProc ? Format(SStoredProcExecError, {fSQL})
                                                          : Format(SSQLExecError, {fSQL});
    RaiseWrapped(message, std::current_exception());
  }
}

void TQZCustomSqlCommand::AddBatchRow() {
  // The current row first: sending puts the sent rows' values into the parameters.
  std::vector<Variant> row;
  row.reserve(static_cast<size_t>(fParams.Count()));
  for (int32_t i = 0; i < fParams.Count(); ++i) row.push_back(fParams[i].Value);
  // With a batch size of 3, three calls only collect; the fourth sends those three and stores its
  // own row as the first of the next batch.
  if (fFlushing || static_cast<int32_t>(fRows.size()) >= fBatchSize) {
    if (!fRows.empty()) {
      if (fAsyncSend) {
        // The previous batch is sent (its failure raised here) before the next is handed over,
        // and before anything here touches the command the worker may be preparing.
        WaitBatches();
        // Prepared here: the worker only sends. (Prepare drops the rows collected: these are
        // kept aside meanwhile.)
        if (!fPrepared) {
          std::vector<std::vector<Variant>> collected;
          collected.swap(fRows);
          Prepare();
          fRows.swap(collected);
        }
        if (OnBeforeSend) OnBeforeSend(static_cast<int32_t>(fRows.size()));
        fSending.clear();
        fSending.swap(fRows);
        // The worker gets rows and parameters of its own, so the caller can set the next values
        // while the batch is being sent.
        fSendParams.Assign(fParams);
        fSendParams.SetConversionSettings(fParams.ConversionSettings());
        if (!fWorker)
          fWorker = std::make_unique<TQZSyncExecuteThread>([this] {
            // Lets Prepare and StopBatchWorker recognise a call that comes from the worker itself.
            fWorkerThread = std::this_thread::get_id();
            SendBatch(fSending);
          });
        fWorker->Run();
      } else {
        // A batch still sent in the background (AsyncSend was turned off) goes first.
        if (fWorker) WaitBatches();
        if (OnBeforeSend) OnBeforeSend(static_cast<int32_t>(fRows.size()));
        std::vector<std::vector<Variant>> rows;
        // Taken out before sending, so a Prepare on the way cannot clear them and a later Flush
        // does not send a failed batch again.
        rows.swap(fRows);
        SendBatch(rows);
      }
    }
    // The parameters still belong to the last Execute, whose row is already collected; storing it
    // here would write it twice.
    if (fFlushing) return;
  }
  fRows.push_back(std::move(row));
}

void TQZCustomSqlCommand::WaitBatches() {
  if (fWorker) fWorker->WaitAndRaise();
}

// Reads the column through the getter for the type, with text for types not named here. The value
// is written even when the answer is false, so callers must test the result.
bool TQZCustomSqlCommand::GetValueAsTypedVariant(int32_t column, TQZDataType type, Variant& value) {
  bool ok = false;
  switch (type) {
    case dtBoolean: {
      bool b = false;
      ok = GetValueAsBoolean(column, b);
      value = Variant(b);
      break;
    }
    case dtInteger: {
      int64_t i = 0;
      ok = GetValueAsInteger(column, i);
      value = Variant(i);
      break;
    }
    case dtFloat: {
      double d = 0;
      ok = GetValueAsFloat(column, d);
      value = Variant(d);
      break;
    }
    case dtDateTime: {
      double d = 0;
      ok = GetValueAsDateTime(column, d);
      value = Variant::Date(d);
      break;
    }
    default: {
      std::string s;
      ok = GetValueAsString(column, s);
      value = Variant(std::move(s));
      break;
    }
  }
  return ok;
}

void TQZCustomSqlCommand::StopBatchWorker() noexcept {
  // On the worker itself waiting would never end, as it would wait for its own batch.
  if (!fWorker || std::this_thread::get_id() == fWorkerThread.load()) return;
  try {
    // A failure of the last batch is swallowed here; Flush, or the sending of the next batch, is
    // what raises it.
    fWorker->WaitAndRaise();
  } catch (...) {
  }
  fWorker.reset();
  // A thread's id can be given to a new thread after it ends, so the old one must not linger.
  fWorkerThread = std::thread::id();
  fSending.clear();
}

void TQZCustomSqlCommand::Flush() {
  if (!CollectsBatchRows()) {
    try {
      DoFlush();
    } catch (const EAbort&) {
      throw;
    } catch (...) {
      RaiseWrapped(Format(SSQLExecError, {fSQL}), std::current_exception());
    }
    return;
  }
  if (!fRows.empty()) {
    fFlushing = true;
    try {
      Execute();
    } catch (...) {
      // Left up, the flag would make the next Execute skip storing its row.
      fFlushing = false;
      throw;
    }
    fFlushing = false;
  }
  try {
    // Execute may only have handed the last batch to the worker, so DoBatchesSent has to wait
    // until that batch has succeeded.
    WaitBatches();
    DoBatchesSent();
  } catch (const EAbort&) {
    throw;
  } catch (...) {
    RaiseWrapped(Format(SSQLExecError, {fSQL}), std::current_exception());
  }
}

void TQZCustomSqlCommand::SendBatch(const std::vector<std::vector<Variant>>& rows) {
  // Row by row through the single statement; drivers with array binding send them at once.
  // (On the worker the parameters written are the worker's copy, Params()).
  TQZSQLParams& params = Params();
  for (const std::vector<Variant>& row : rows) {
    // Stops at the shorter of the two: a row of 2 values against 3 parameters leaves the third as
    // it was.
    for (int32_t i = 0; i < params.Count() && i < static_cast<int32_t>(row.size()); ++i)
      params[i].Value = row[static_cast<size_t>(i)];
    DoExecute();
  }
}

// Runs work so that Cancel can interrupt it from another thread, and ends in an abort when it did.
// The request is cleared on every way out, so it does not reach the next run.
void TQZCustomSqlCommand::RunCancellable(const std::function<void()>& work) {
  struct TClearRequest {
    std::atomic<bool>& Flag;
    ~TClearRequest() { Flag = false; }
  } clearRequest{fCancelRequested};
  // Raised before the request is read, while Cancel sets the request before reading this flag: a
  // cancel arriving now is noticed by one side or the other.
  fExecuting = true;
  if (fCancelRequested) {
    fExecuting = false;
    RaiseAbort();
  }
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  fExecuting = false;
  {
    // Waits for a DoCancel under way, which could otherwise strike the next statement on the
    // connection.
    std::unique_lock lock(fCancelLock);
    fCancelDone.wait(lock, [&] { return !fCancelRunning; });
  }
  if (failure) {
    bool cancelled = false;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      // An error unrelated to the cancel keeps its own identity even when a cancel was requested.
      cancelled = fCancelRequested && IsCancellationError(e);
    } catch (...) {
    }
    if (cancelled) RaiseAbort();
    std::rethrow_exception(failure);
  }
  // A request too late to stop the work still aborts, although the work has finished.
  if (fCancelRequested) RaiseAbort();
}

void TQZCustomSqlCommand::Cancel() {
  // A request made while nothing runs stays pending and aborts the next RunCancellable before its
  // work starts, unless Unprepare clears it.
  if (fCancelRequested.exchange(true)) return;
  if (!fExecuting) return;
  {
    std::lock_guard lock(fCancelLock);
    fCancelRunning = true;
  }
  try {
    // Asked again now that fCancelRunning is up: the run may have ended since the first look, and
    // one that ends from here on waits for the flag to fall.
    if (fExecuting) DoCancel();
  } catch (...) {
  }
  {
    std::lock_guard lock(fCancelLock);
    fCancelRunning = false;
  }
  fCancelDone.notify_all();
}

}  // namespace qz
