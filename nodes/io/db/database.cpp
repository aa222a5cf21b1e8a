/*
 * Implements what database connectors share: a database object with settings, credentials and SQL
 * text rules, and sessions that run commands against it. A session connects on demand, copying
 * path, user and password from the database, and its Exec methods then go through RunParams. A
 * setting change ends in Changed, which notifies at once or when the outermost EndUpdate closes.
 * Credentials and quotes are guarded by fCellLock, which is released before callbacks run.
 * TestConnection may first wait for a login prompt, answered through TLoginRequest.
 */
#include "nodes/io/db/database.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/text/date_periods.h"
#include "core/text/number_text.h"
#include "nodes/io/db/dataaccess/driver.h"
#include "nodes/io/db/modify_helper.h"
#include "nodes/io/db/sql_command.h"
#include "nodes/io/db/ssl_settings.h"
#include "nodes/io/password_cipher.h"

namespace qz {

namespace {

std::mutex gLoginHandlerLock;
TQZLoginHandler gLoginHandler;

[[noreturn]] void RaisePathError(std::string message) {
  EQZPropertyException e(std::move(message));
  e.SetPropertyName("DatabasePath");
  e.Raise();
}

}  // namespace

void SetDatabaseLoginHandler(TQZLoginHandler handler) {
  std::lock_guard guard(gLoginHandlerLock);
  gLoginHandler = std::move(handler);
}

// ---------------------------------------------------------------------------------------
// Session

class TQZDatabaseSession::TBusy {
 public:
  // Takes the session's flag in one atomic step, so of two threads one gets through and the other
  // raises. A constructor that raises leaves no object to destroy, so the loser does not clear the
  // winner's flag.
  explicit TBusy(std::atomic<bool>& flag) : fFlag(flag) {
    bool expected = false;
    if (!fFlag.compare_exchange_strong(expected, true))
      EQZDBException(std::string(SQueryAlreadyExecuting)).Raise();
  }
  ~TBusy() { fFlag = false; }

 private:
  std::atomic<bool>& fFlag;
};

// Copies path, user and password from the database into the session. Credentials from a login
// prompt are used as typed, while the stored ones go through Substituted.
void TQZDatabaseSession::ApplyConnectionParams() {
  std::string text = fDatabase->GetConnectionString();
  if (text.empty()) EQZDBException(std::string(SEmptyConnectionString)).Raise();
  SetConnectionString(text);
  if (fDatabase->LoggedIn()) {
    auto [user, password] = fDatabase->LoginCredentials();
    SetUserName(user);
    SetPassword(password);
  } else {
    std::string user, password;
    {
      std::lock_guard guard(fDatabase->fCellLock);
      user = fDatabase->fUserName;
      password = fDatabase->fPassword;
    }
    SetUserName(fDatabase->Substituted(user));
    SetPassword(fDatabase->Substituted(password));
  }
  fParamsApplied = true;
}

void TQZDatabaseSession::Connect() {
  if (Connected()) return;
  // Applied once per connection: Disconnect and an answered login prompt clear the flag, and the
  // next Connect then reads the database's settings afresh.
  if (!fParamsApplied) ApplyConnectionParams();
  PhysicalConnect();
}

void TQZDatabaseSession::Disconnect() {
  fParamsApplied = false;
  fConnectedByCommand = false;
  if (Connected()) PhysicalDisconnect();
}

void TQZDatabaseSession::ExecSQL(std::string_view sql, bool ignoreErrors) {
  ExecSQLParamRecs(sql, {}, ignoreErrors);
}

void TQZDatabaseSession::ExecSQLParamRecs(std::string_view sql,
                                          std::span<const TQZSQLParamRec> params,
                                          bool ignoreErrors) {
  RunParamRecs(sctModify, sql, params, nullptr, false, ignoreErrors);
}

void TQZDatabaseSession::ExecSQLParamRecsOut(std::string_view sql,
                                             std::span<const TQZSQLParamRec> params,
                                             std::vector<TQZSQLParamRec>& outParams,
                                             bool collectOutputs, bool ignoreErrors) {
  RunParamRecs(sctModify, sql, params, &outParams, collectOutputs, ignoreErrors);
}

void TQZDatabaseSession::ExecProc(std::string_view name, bool ignoreErrors) {
  RunParamRecs(sctStoredProc, name, {}, nullptr, false, ignoreErrors);
}

void TQZDatabaseSession::ExecProcParamRecs(std::string_view name,
                                           std::span<const TQZSQLParamRec> params,
                                           bool ignoreErrors) {
  RunParamRecs(sctStoredProc, name, params, nullptr, false, ignoreErrors);
}

void TQZDatabaseSession::ExecProcParamRecsOut(std::string_view name,
                                              std::span<const TQZSQLParamRec> params,
                                              std::vector<TQZSQLParamRec>& outParams,
                                              bool collectOutputs, bool ignoreErrors) {
  RunParamRecs(sctStoredProc, name, params, &outParams, collectOutputs, ignoreErrors);
}

namespace {

void AddParamRec(TQZSQLParams& list, const TQZSQLParamRec& rec) {
  // A record's data subtype is not used in binding.
  TQZSQLParam& p = list.Add(rec.Name, rec.DataType);
  p.ParamType = rec.ParamType;
  p.Size = rec.Size;
  p.Value = rec.Value;
}

bool IsOutputParamType(TQZSQLParamType type) noexcept {
  return type == sptOutput || type == sptInputOutput || type == sptResult;
}

// What a statement run with a list of parameters hands back: with paramCheck the command's
// whole list (the parameters as the statement saw them); without, each output, in-out and
// result parameter of target takes the value of the command's parameter at its position.
void WriteBackParams(const TQZSQLParams& done, TQZSQLParams& target, bool paramCheck) {
  if (&done == &target) return;
  if (paramCheck) {
    target.Assign(done);
    return;
  }
  // Positions, not names, pair the two lists, and the shorter one sets the end: a target of 3 and
  // a command list of 2 leave the third parameter as it was.
  for (int32_t i = 0; i < target.Count() && i < done.Count(); ++i)
    if (IsOutputParamType(target[i].ParamType)) target[i].Value = done[i].Value;
}

TQZSQLParamRec RecOfParam(const TQZSQLParam& p) {
  TQZSQLParamRec rec;
  rec.Name = p.Name;
  rec.DataType = p.DataType;
  rec.DataSubType = p.DataSubType;
  rec.ParamType = p.ParamType;
  rec.Size = p.Size;
  rec.Value = p.Value;
  return rec;
}

}  // namespace

// Runs one statement and returns its command, so the caller can read outputs from Params(). Null
// means that the statement failed and ignoreErrors was set. Connect and CreateCommand stand before
// the try, so their failures are raised even with ignoreErrors.
std::unique_ptr<TQZCustomSqlCommand> TQZDatabaseSession::RunParams(TQZSQLCommandType type,
                                                                   std::string_view text,
                                                                   const TQZSQLParams& given,
                                                                   bool paramCheck,
                                                                   bool ignoreErrors) {
  Connect();  // stays connected for the session's next statements (temporary tables, settings)
  std::unique_ptr<TQZCustomSqlCommand> command = CreateCommand(type);
  // With paramCheck the command's own list (from the text's marks) is kept and the given
  // parameters are assigned to it by name; a text without marks takes them as given.
  command->SetParamCheck(paramCheck);
  try {
    command->SetSQL(std::string(text));
    if (paramCheck && command->Params().Count() > 0) {
      for (int32_t i = 0; i < given.Count(); ++i) {
        // Given names that the text does not use are dropped: with marks :a and :b and given
        // parameters a and c, only a is assigned.
        TQZSQLParam* own = command->Params().FindItemByName(given[i].Name);
        if (own) own->Assign(given[i]);
      }
    } else {
      command->Params().Assign(given);
    }
    command->Prepare();
    command->Execute();
  } catch (...) {
    if (!ignoreErrors) throw;
    return nullptr;
  }
  return command;
}

bool TQZDatabaseSession::ExecSQLParams(std::string_view sql, TQZSQLParams& params, bool paramCheck,
                                       bool ignoreErrors) {
  std::unique_ptr<TQZCustomSqlCommand> done =
      RunParams(sctModify, sql, params, paramCheck, ignoreErrors);
  // A null command is an ignored failure: params stays untouched and the result is false.
  if (done) WriteBackParams(done->Params(), params, paramCheck);
  return done != nullptr;
}

bool TQZDatabaseSession::ExecProcParams(std::string_view name, TQZSQLParams& params,
                                        bool paramCheck, bool ignoreErrors) {
  std::unique_ptr<TQZCustomSqlCommand> done =
      RunParams(sctStoredProc, name, params, paramCheck, ignoreErrors);
  if (done) WriteBackParams(done->Params(), params, paramCheck);
  return done != nullptr;
}

// Joins the record lists of the public methods to RunParams. collectOutputs also serves as
// paramCheck: outParams is then rebuilt from the command's own list. Otherwise outParams names the
// wanted parameters and their values are filled in place.
void TQZDatabaseSession::RunParamRecs(TQZSQLCommandType type, std::string_view text,
                                      std::span<const TQZSQLParamRec> params,
                                      std::vector<TQZSQLParamRec>* outParams, bool collectOutputs,
                                      bool ignoreErrors) {
  TQZSQLParams given;
  for (const TQZSQLParamRec& rec : params) AddParamRec(given, rec);
  if (outParams)
    for (const TQZSQLParamRec& rec : *outParams)
      if (rec.ParamType == sptInputOutput) AddParamRec(given, rec);
  std::unique_ptr<TQZCustomSqlCommand> command =
      RunParams(type, text, given, collectOutputs, ignoreErrors);
  if (!command || !outParams) return;
  TQZSQLParams& done = command->Params();
  if (collectOutputs) {
    // Cleared only now, because its in-out records were read as input above.
    outParams->clear();
    for (int32_t i = 0; i < done.Count(); ++i) {
      const TQZSQLParamType t = done[i].ParamType;
      if (IsOutputParamType(t)) outParams->push_back(RecOfParam(done[i]));
    }
    return;
  }
  for (TQZSQLParamRec& rec : *outParams) {
    const TQZSQLParam& p = done.ItemByName(rec.Name);
    // Runs after the statement has executed and outside ignoreErrors, so a mismatch raises
    // although the statement's work is done.
    if (p.DataType != rec.DataType) EQZDBException(std::string(SParamTypesMismatch)).Raise();
    rec.Value = p.Value;
  }
}

// Progress comes in one of two ways: a ListTables that calls ListingStep reports as it goes,
// otherwise the steps are made here once the list is full. TBusy keeps a second listing away from
// fListing, which carries the state between these methods.
std::vector<std::pair<std::string, TQZDBObjectType>> TQZDatabaseSession::GetTableDefs(
    IQZProgressTrackerProcess* process, bool startProcess) {
  TBusy busy(fBusy);
  fListing = {process, process && startProcess};
  // Resets fListing on return and on a raise. It is declared after busy and so destroyed first,
  // which drops the pointer to process before another thread can take the session.
  struct TEnd {
    TListing& Listing;
    ~TEnd() { Listing = {}; }
  } end{fListing};
  std::vector<std::pair<std::string, TQZDBObjectType>> list;
  ListTables(list);
  // Stepped as the tables arrived: the total is known now.
  if (fListing.Stepped) {
    if (process && startProcess) process->StartProcess(static_cast<int64_t>(list.size()));
    return list;
  }
  if (process && startProcess) process->StartProcess(static_cast<int64_t>(list.size()));
  if (process) {
    for (size_t i = 0; i < list.size(); ++i)
      if (!process->Step(1)) {
        // The table being stepped stays in: a stop at i = 2 leaves three entries.
        list.resize(i + 1);
        break;
      }
  }
  return list;
}

// Lets a ListTables report one table; false tells it to stop. A refused Step is remembered, so
// later calls answer false without touching the process again.
bool TQZDatabaseSession::ListingStep() {
  if (!fListing.Process) return true;
  if (fListing.Cancelled) return false;
  // The total is not known before the last table: the process begins without one.
  if (fListing.Start && !fListing.Stepped) fListing.Process->StartProcess(0);
  fListing.Stepped = true;
  if (!fListing.Process->Step(1)) fListing.Cancelled = true;
  return !fListing.Cancelled;
}

std::vector<std::string> TQZDatabaseSession::GetTableNames(IQZProgressTrackerProcess* process) {
  std::vector<std::string> names;
  for (auto& [name, type] : GetTableDefs(process)) names.push_back(std::move(name));
  return names;
}

std::vector<TQZSQLFieldDefRec> TQZDatabaseSession::GetFieldDefs(std::string_view table) {
  std::vector<TQZSQLDataSubType> subTypes;
  return GetFieldDefs(table, subTypes);
}

// fFieldSubTypes is a side channel: FieldDefsCore returns the definitions and leaves the subtypes
// there, so the session is held busy meanwhile. The resize gives exactly one subtype per field,
// with sdtNone where too few were left.
std::vector<TQZSQLFieldDefRec> TQZDatabaseSession::GetFieldDefs(
    std::string_view table, std::vector<TQZSQLDataSubType>& subTypes) {
  TBusy busy(fBusy);
  fFieldSubTypes.clear();
  std::vector<TQZSQLFieldDefRec> defs = FieldDefsCore(table);
  subTypes = std::move(fFieldSubTypes);
  fFieldSubTypes.clear();
  subTypes.resize(defs.size(), TQZSQLDataSubType::sdtNone);
  return defs;
}

std::vector<TQZSQLFieldDefRec> TQZDatabaseSession::FieldDefsCore(std::string_view table) {
  std::unique_ptr<TQZCustomSqlCommand> command = CreateCommand(sctSelect);
  command->SetParamCheck(false);
  command->SetFetchRows(1);
  command->PrepareSQL(fDatabase->GetSelectSQLText(table));
  std::vector<TQZSQLFieldDefRec> defs = command->FieldDefs();
  // Some clients describe the columns on preparing alone; only an empty list makes the query run.
  if (defs.empty()) {
    command->Execute();
    defs = command->FieldDefs();
  }
  fFieldSubTypes.clear();
  for (int32_t i = 0; i < static_cast<int32_t>(defs.size()); ++i)
    fFieldSubTypes.push_back(command->FieldDataSubType(i));
  return defs;
}

std::vector<std::string> TQZDatabaseSession::GetFieldNames(std::string_view table) {
  std::vector<std::string> names;
  for (TQZSQLFieldDefRec& def : GetFieldDefs(table)) names.push_back(std::move(def.Name));
  return names;
}

// table goes in and out: surrounding blanks and control characters are cut, and a name with
// nothing left is replaced by a generated one the caller can read back.
void TQZDatabaseSession::CreateTable(std::string& table,
                                     std::span<const TQZSQLFieldDefRec> fields) {
  std::string_view trimmed = table;
  // Where char is signed, the bytes of UTF-8 letters would be negative and count as blanks without
  // the cast.
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= ' ')
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= ' ')
    trimmed.remove_suffix(1);
  table = trimmed.empty() ? fDatabase->GetUniqueTableName() : std::string(trimmed);
  ExecSQL(fDatabase->GetCreateTableSQLText(table, fields));
}

// An empty index receives a generated name for the caller. A transaction started here is left open
// for the caller to end.
void TQZDatabaseSession::CreateIndex(std::string_view table, std::string& index,
                                     std::string_view columns) {
  if (table.empty()) EQZDBException(std::string(SNoTableName)).Raise();
  if (columns.empty()) EQZDBException(std::string(SNoIndexColumns)).Raise();
  if (index.empty()) index = fDatabase->GetUniqueIndexName();
  // Built before the transaction starts, so a failure to build the text leaves none open.
  std::string text = fDatabase->GetCreateIndexSQLText(index, table, columns);
  if (!InTransaction()) StartTransaction();
  ExecSQL(text);
}

void TQZDatabaseSession::DeleteFrom(std::string_view table) {
  std::string text = "DELETE FROM " + std::string(table);
  // A transaction already running is joined; one begun here is not committed here.
  if (!InTransaction()) StartTransaction();
  ExecSQL(text);
}

void TQZDatabaseSession::TruncateTable(std::string_view table) {
  ExecSQL("TRUNCATE TABLE " + std::string(table));
}

std::unique_ptr<TQZDBModifyHelper> TQZDatabaseSession::CreateModifyHelper(bool /*forDelete*/) {
  return nullptr;
}

// Builds an insert over the columns GetFieldNames reports. The marks use the bare field name even
// when the column is quoted. With quoting off, fields id and name of table t give INSERT INTO t
// (id,name) VALUES (:id,:name).
std::string TQZDatabaseSession::GetInsertSQLText(std::string_view table) {
  std::string columns, values;
  for (const std::string& field : GetFieldNames(table)) {
    if (!columns.empty()) {
      columns += ',';
      values += ',';
    }
    columns += fDatabase->PrepareFieldName(field);
    values += ':' + field;
  }
  return "INSERT INTO " + fDatabase->PrepareObjectName(table) + " (" + columns + ") VALUES (" +
         values + ")";
}

// ---------------------------------------------------------------------------------------
// Database

TQZDatabase::TQZDatabase() { InitPublishedDefaults(this); }
TQZDatabase::~TQZDatabase() = default;

// Takes ownership. Connect, Disconnect and TestConnection rely on the session being there, so it
// must be set before they are called; Connected accepts its absence.
void TQZDatabase::InitMainSession(std::unique_ptr<TQZDatabaseSession> session) {
  fMainSession = std::move(session);
}

// Reports a settings change, or only notes it while an update is open. SettingsChanged runs first,
// so the class reacts before its listener does.
void TQZDatabase::Changed() {
  if (fUpdateLevel > 0) {
    fChangePending = true;
    return;
  }
  SettingsChanged();
  if (OnChange) OnChange();
}

// Both callbacks hold this, so ssl must not call them once the database is gone. The file lookup
// reads Context() at each call, so a context set later is used.
void TQZDatabase::AttachSSL(TQZDBSSLConfigurator& ssl) {
  ssl.OnChange = [this] { Changed(); };
  ssl.ResolveFile = [this](std::string_view reference, std::string& path) {
    return Context().StorageFile ? Context().StorageFile(reference, path)
                                 : TQZStorageLookup::NoStorage;
  };
}

// Updates nest, and only the outermost end notifies, once for however many changes were noted:
// three changed properties inside two nested updates give one OnChange.
void TQZDatabase::EndUpdate() {
  if (fUpdateLevel > 0 && --fUpdateLevel == 0 && fChangePending) {
    fChangePending = false;
    SettingsChanged();
    if (OnChange) OnChange();
  }
}

#define QZ_DB_SETTER(Field, value) \
  if (Field == value) return;      \
  Field = std::move(value);        \
  Changed();

void TQZDatabase::SetDatabasePath(std::string value) { QZ_DB_SETTER(fDatabasePath, value) }
void TQZDatabase::SetLoginPrompt(bool value) { QZ_DB_SETTER(fLoginPrompt, value) }
void TQZDatabase::SetSystemTables(bool value) { QZ_DB_SETTER(fSystemTables, value) }
void TQZDatabase::SetQuotedObjectNames(bool value){QZ_DB_SETTER(fQuotedObjectNames, value)}
#undef QZ_DB_SETTER

std::string TQZDatabase::UserName() const {
  std::lock_guard guard(fCellLock);
  return fUserName;
}

void TQZDatabase::SetUserName(std::string value) {
  {
    std::lock_guard guard(fCellLock);
    if (fUserName == value) return;
    fUserName = std::move(value);
  }
  // Runs after the lock is dropped, since SettingsChanged and OnChange may call UserName(), which
  // takes the same lock.
  Changed();
}

void TQZDatabase::SetPassword(std::string value) {
  {
    std::lock_guard guard(fCellLock);
    if (fPassword == value) return;
    fPassword = std::move(value);
  }
  Changed();
}

// Copies settings, but not the context, the quotes or a prompted login. Each setter that finds a
// difference notifies separately unless the caller has an update open.
void TQZDatabase::Assign(const TQZDatabase& from) {
  if (&from == this) return;
  std::string password;
  {
    // The password is copied out first so that the locks of both databases are never held
    // together; two databases assigned to each other at once cannot deadlock.
    std::lock_guard guard(from.fCellLock);
    password = from.fPassword;
  }
  SetDatabasePath(from.DatabasePath());
  SetSystemTables(from.SystemTables());
  SetQuotedObjectNames(from.QuotedObjectNames());
  SetLoginPrompt(from.LoginPrompt());
  SetUserName(from.UserName());
  SetPassword(std::move(password));
}

// Gives no bytes when the user is to be prompted or the password is empty. The cipher takes the
// user name as well, so both are read under one lock and belong together.
std::optional<std::vector<uint8_t>> TQZDatabase::StoredPassword() const {
  std::lock_guard guard(fCellLock);
  if (fLoginPrompt || fPassword.empty()) return std::nullopt;
  return EncryptPassword(fUserName, fPassword);
}

// Empty bytes mean an empty password. The result goes through SetPassword, so a load notifies like
// an edit.
void TQZDatabase::LoadStoredPassword(std::span<const uint8_t> bytes) {
  SetPassword(bytes.empty() ? std::string() : DecryptPassword(UserName(), bytes));
}

QZ_PUBLISHED_PROPERTIES(
    TQZDatabase, LoadBracket<&TQZDatabase::BeginUpdate, &TQZDatabase::EndUpdate>(),
    Declared<TQZDBServerType>("DatabaseType").Caption(""),
    Prop<&TQZDatabase::DatabasePath, &TQZDatabase::SetDatabasePath>("DatabasePath")
        .Default("")
        .Caption("Сервер БД"),
    Prop<&TQZDatabase::SystemTables, &TQZDatabase::SetSystemTables>("SystemTables")
        .Default(false)
        .Caption("Показывать системные таблицы"),
    Prop<&TQZDatabase::QuotedObjectNames, &TQZDatabase::SetQuotedObjectNames>("QuotedObjectNames")
        .Default(true)
        .Caption("Обрамление имен"),
    Prop<&TQZDatabase::UserName, &TQZDatabase::SetUserName>("UserName")
        .Default("")
        .Caption("Пользователь"),
    Prop<&TQZDatabase::LoginPrompt, &TQZDatabase::SetLoginPrompt>("LoginPrompt")
        .Default(false)
        .Caption("Запрос пароля"),
    // After UserName: the password opens under the user name the same load gives.
    Bytes<&TQZDatabase::StoredPassword, &TQZDatabase::LoadStoredPassword>("PSW"))

const TQZPublishedClass& TQZDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZDatabase>();
}

// The cast is needed because ConfigurableOptions is not const. The base set lacks dcoPooling, so
// the answer is false unless a connector adds it.
bool TQZDatabase::StoresPoolOptions() const {
  return const_cast<TQZDatabase*>(this)->ConfigurableOptions().Contains(dcoPooling);
}

void TQZDatabase::SaveSettings(IQZConfigWriterElement& writer) {
  SavePublishedProperties(&writer, this, SettingsClass());
}

void TQZDatabase::LoadSettings(IQZConfigReaderElement& reader) {
  LoadPublishedProperties(&reader, this, SettingsClass());
}

Ref<IQZConfigSchemeType> DatabaseSettingsScheme(TQZSchemeTypeCell& cell, std::string_view name,
                                                const TQZPublishedClass& table) {
  // The build procedure holds name as a view and table by reference, so both must live for as long
  // as it can still run.
  return GetClassSchemeType(
      cell, TQZSchemeBuildProc([name, &table](IQZPublishedConfigSchemeTypeBuilder* b) {
        b->SetName(name);
        DefinePublishedClassChain(b, table);
      }));
}

std::string TQZDatabase::Substituted(std::string_view text) const {
  return fContext.Substitute ? fContext.Substitute(text) : std::string(text);
}

// Quotes set by SetObjectQuotes win over the default. The default is asked for outside the lock,
// so an implementation may itself call SetObjectQuotes.
std::string TQZDatabase::ObjectLeftQuote() {
  {
    std::lock_guard guard(fCellLock);
    if (fQuotes) return fQuotes->first;
  }
  return DefaultObjectLeftQuote();
}

std::string TQZDatabase::ObjectRightQuote() {
  {
    std::lock_guard guard(fCellLock);
    if (fQuotes) return fQuotes->second;
  }
  return DefaultObjectRightQuote();
}

void TQZDatabase::SetObjectQuotes(std::string left, std::string right) {
  std::lock_guard guard(fCellLock);
  fQuotes.emplace(std::move(left), std::move(right));
}

// A failure of ServerNames is logged and becomes an empty list, so the caller cannot tell it from
// finding no servers.
std::vector<std::string> TQZDatabase::GetServerNames() noexcept {
  try {
    return ServerNames();
  } catch (...) {
    LogCurrentException(llWarn, SServerListUnavailable);
    return {};
  }
}

bool TQZDatabase::IsValidPort(std::string_view text) {
  // A whole number from 0 to 65535, in any number of digits ("000080" is 80).
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // Leading zeros are skipped so that length can stand for size. Nothing is converted to a number,
  // so long input cannot overflow: with five digits left, text order equals number order, and
  // 65536 fails while 65535 passes.
  const size_t first = text.find_first_not_of('0');
  if (first == std::string_view::npos) return true;
  const std::string_view digits = text.substr(first);
  return digits.size() < 5 || (digits.size() == 5 && digits <= "65535");
}

// Raises an error naming the DatabasePath property when the path is unusable. Only the form of a
// server path or the presence of a file is checked; no connection is tried.
void TQZDatabase::ValidateDatabasePath(const std::string& path) {
  if (path.empty()) {
    if (!AllowEmptyDatabasePath()) RaisePathError(std::string(SEmptyConnectionString));
    return;
  }
  switch (DatabasePathType()) {
    case dbpServerForm: {
      if (path.back() == ':') RaisePathError(std::string(SInvalidConnectionFormat));
      TQZServerAddress a = SplitServerAddress(path);
      // A colon left in the server part means that the split did not take it as a separator, and
      // the port check is skipped.
      if (a.Server.find(':') != std::string::npos) return;
      if (!a.Port.empty() && !IsValidPort(a.Port)) RaisePathError(std::string(SInvalidPort));
      return;
    }
    case dbpFilePath: {
      std::string absolute;
      if (!fContext.AbsolutePath || !fContext.AbsolutePath(path, absolute))
        RaisePathError(std::string(SFailedGetDBPath));
      // With an error code, exists answers false instead of throwing, so a location that cannot be
      // examined is reported as a file not found.
      std::error_code ec;
      if (!std::filesystem::exists(absolute, ec)) RaisePathError(Format(SDBFileNotFound, {path}));
      return;
    }
    default:
      return;
  }
}

void TQZDatabase::CheckConnectionParams() { ValidateDatabasePath(Substituted(fDatabasePath)); }

std::string TQZDatabase::GetConnectionString() { return Substituted(fDatabasePath); }

bool TQZDatabase::Connected() { return fMainSession && fMainSession->Connected(); }

void TQZDatabase::Connect() { fMainSession->Connect(); }

// Forgets the prompted login before closing, so a later connect uses the stored user and password
// unless a new prompt is answered.
void TQZDatabase::Disconnect() {
  {
    std::lock_guard guard(fCellLock);
    fLoginUserName.clear();
    fLoginPassword.clear();
  }
  fLoggedIn = false;
  fMainSession->Disconnect();
}

// Tries a connection with the current settings and closes it again, after success and failure
// alike. If the main session is already connected, it returns at once and leaves that connection
// open.
void TQZDatabase::TestConnection() {
  if (Connected()) return;
  struct TClearLogin {
    TQZDatabase* Self;
    ~TClearLogin() {
      std::lock_guard guard(Self->fCellLock);
      Self->fLoginUserName.clear();
      Self->fLoginPassword.clear();
      Self->fLoggedIn = false;
    }
  } clearLogin{this};
  try {
    RunLoginPrompt();
    // Called directly, because Connect would skip it if an earlier call had left fParamsApplied
    // set.
    fMainSession->ApplyConnectionParams();
    fMainSession->Connect();
  } catch (const std::exception& e) {
    // Every failure, a cancellation too, is the test's.
    fMainSession->Disconnect();
    EQZException(Format(SConnectionTestError, {std::string(e.what())}),
                 AsException(std::current_exception()))
        .Raise();
  }
  fMainSession->Disconnect();
}

// A null session is ignored. The caller's pointer is cleared only on success; a session of another
// database, or one that DropSession refuses, raises and leaves it as it was.
void TQZDatabase::ReleaseSession(TQZDatabaseSession*& session) {
  if (!session) return;
  if (&session->Database() != this || !DropSession(session))
    EQZDBException(std::string(SSessionNotOfDatabase)).Raise();
  session = nullptr;
}

// The pending request a login prompt answers; detached when the wait ends.
class TQZDatabase::TLoginRequest : public IQZDatabaseLoginRequest {
 public:
  explicit TLoginRequest(TQZDatabase& db) : fDb(&db) {}
  // Waits on fLock for a call in progress, then cuts the link, so later calls do nothing or return
  // empty values. RunLoginPrompt detaches before it returns, so no call uses the database
  // afterwards.
  void Detach() {
    std::lock_guard guard(fLock);
    fDb = nullptr;
  }
  Ref<IUnknown> Vendor() override {
    std::lock_guard guard(fLock);
    return fDb && fDb->fContext.Vendor ? fDb->fContext.Vendor() : nullptr;
  }
  std::string DatabaseTag() override {
    std::lock_guard guard(fLock);
    return fDb ? fDb->DatabaseTag() : std::string();
  }
  std::string DatabasePath() override {
    std::lock_guard guard(fLock);
    return fDb ? fDb->DatabasePath() : std::string();
  }
  std::string UserName() override {
    std::lock_guard guard(fLock);
    return fDb ? fDb->UserName() : std::string();
  }
  bool HasUserName() override {
    std::lock_guard guard(fLock);
    return fDb && fDb->ConfigurableOptions().Contains(dcoUserName);
  }
  // Stores the credentials, marks the database logged in and only then signals, so the woken
  // thread finds everything in place. ClearParamsApplied makes the next Connect take these
  // credentials.
  void Login(std::string userName, std::string password) override {
    std::lock_guard guard(fLock);
    if (!fDb) return;
    {
      std::lock_guard cells(fDb->fCellLock);
      fDb->fLoginUserName = std::move(userName);
      fDb->fLoginPassword = std::move(password);
    }
    fDb->fLoggedIn = true;
    fDb->fMainSession->ClearParamsApplied();
    Signal();
  }
  // Ends the wait without setting fLoggedIn, which RunLoginPrompt takes as no password given.
  void LoginIgnore() override {
    std::lock_guard guard(fLock);
    if (fDb) Signal();
  }

 private:
  // The caller holds fLock and has found fDb set. Writing the flag under fLoginLock closes the gap
  // between the waiter's test of it and its sleep, where a wake-up could be lost.
  void Signal() {
    {
      std::lock_guard guard(fDb->fLoginLock);
      fDb->fLoginSignalled = true;
    }
    fDb->fLoginAnswered.notify_all();
  }
  std::mutex fLock;
  TQZDatabase* fDb;
};

std::string TQZDatabase::DatabaseTag() {
  if (fContext.Caption) {
    std::optional<std::string> caption = fContext.Caption();
    if (caption) return *caption;
  }
  return GetDBMSCaption();
}

std::pair<std::string, std::string> TQZDatabase::LoginCredentials() const {
  std::lock_guard guard(fCellLock);
  return {fLoginUserName, fLoginPassword};
}

// Asks for a user and password and blocks until an answer or the fLoginWait limit. It returns at
// once, with any earlier login still in place, when no handler is usable, no prompt is wanted or
// the connector takes no password.
void TQZDatabase::RunLoginPrompt() {
  TQZLoginHandler handler;
  {
    std::lock_guard guard(gLoginHandlerLock);
    handler = gLoginHandler;
  }
  if (!handler.Prompt || (handler.Installed && !handler.Installed()) || !fLoginPrompt ||
      !ConfigurableOptions().Contains(dcoPassword))
    return;
  {
    std::lock_guard guard(fCellLock);
    fLoginUserName.clear();
    fLoginPassword.clear();
  }
  fLoggedIn = false;
  {
    // Reset before the prompt goes out, because the handler may answer before Prompt returns; the
    // wait then ends at once.
    std::lock_guard guard(fLoginLock);
    fLoginSignalled = false;
  }
  // The request may outlive the wait (a client that answers late): it is detached then.
  auto request = std::make_shared<TLoginRequest>(*this);
  struct TDetach {
    std::shared_ptr<TLoginRequest>& Request;
    ~TDetach() { Request->Detach(); }
  } detach{request};
  handler.Prompt(request);
  {
    std::unique_lock lock(fLoginLock);
    if (!fLoginAnswered.wait_for(lock, fLoginWait, [&] { return fLoginSignalled; }))
      EQZDBException(std::string(SLoginTimeout)).Raise();
  }
  // An answer without credentials is an error only in design mode. Elsewhere it is logged, and
  // ApplyConnectionParams falls back to the stored user and password.
  if (!fLoggedIn) {
    if (fContext.AppMode && fContext.AppMode() == lamDesign)
      EQZDBException(std::string(SConnectionAborted)).Raise();
    LogWarn(Format(SPasswordNotProvided, {fDatabasePath}));
  }
}

// A counter at 0 or above is read and raised in one atomic step, so two threads do not get the
// same number: at 5 the name ends in _5 and the counter becomes 6. A negative counter means there
// is none.
std::string TQZDatabase::UniqueName(std::string_view prefix) {
  int32_t current = fSequence.load();
  while (current >= 0 && !fSequence.compare_exchange_weak(current, current + 1)) {
  }
  if (current >= 0) return Format("%s_%d", {std::string(prefix), current});
  // No counter: a 64-bit random suffix (a clock and a small number collide across threads).
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  return Format("%s_%.16X", {std::string(prefix), static_cast<int64_t>(generator())});
}

// The whole part counts days and the fraction is the time of day: 0.5 is a time, 1.5 has a date,
// and 0 is not taken as a time.
bool SQLTimeOfDay(TDateTime value) noexcept {
  return std::isfinite(value) && std::trunc(value) == 0 && value != 0;
}

std::string TQZSQLDateTimeText::Text(char separator) const {
  if (Kind == DateOnly) return Date;
  if (Kind == TimeOfDay) return Time;
  return Date + separator + Time;
}

// Sorts a value by its decoded parts: 2.0 gives a date, 0.25 the time 06:00:00, and 2.25 a
// timestamp with both. Milliseconds are written only when not zero. NaN, infinity and values that
// cannot be decoded raise.
TQZSQLDateTimeText SQLDateTimeText(TDateTime value) {
  TQZDateParts p;
  if (!std::isfinite(value) || !TryDecodeDateTime(value, p))
    EQZException(Format(SSQLLiteralInvalidDateTime, {FloatToStr(value)})).Raise();
  TQZSQLDateTimeText t;
  // Tested before the whole part, so 0 counts as a date and not as the time 00:00:00.
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0 && p.MSec == 0) {
    t.Date = Format("%.4d-%.2d-%.2d", {p.Year, p.Month, p.Day});
    return t;
  }
  t.Time = Format("%.2d:%.2d:%.2d", {p.Hour, p.Minute, p.Second});
  if (p.MSec) t.Time += Format(".%.3d", {p.MSec});
  t.MSec = p.MSec;
  if (std::trunc(value) == 0) {
    t.Kind = TQZSQLDateTimeText::TimeOfDay;
    return t;
  }
  t.Kind = TQZSQLDateTimeText::Timestamp;
  t.Date = Format("%.4d-%.2d-%.2d", {p.Year, p.Month, p.Day});
  return t;
}

namespace {
// A backslash, or a character a driver's code page writes as the byte of one: the yen sign
// (Shift JIS and other Japanese pages), the won sign (Korean pages) and the fullwidth reverse
// solidus (the pages of East Asian wide forms), in UTF-8.
bool HoldsBackslash(std::string_view text) noexcept {
  return text.find('\\') != std::string_view::npos ||
         text.find("\xC2\xA5") != std::string_view::npos ||
         text.find("\xE2\x82\xA9") != std::string_view::npos ||
         text.find("\xEF\xBC\xBC") != std::string_view::npos;
}
}  // namespace

// Gives the text in single quotes with inner quotes doubled, so O'Neil becomes 'O''Neil'. Text
// that cannot be written reliably is refused rather than altered.
std::string TQZDatabase::StringLiteral(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    EQZDBException(std::string(SSQLLiteralNulText)).Raise();
  // Where a backslash may act as an escape, it could swallow the quote after it. This test
  // precedes the wider one for bytes from 0x80, which would also catch the yen and won signs but
  // with a less exact message.
  if (!StandardStrings() && HoldsBackslash(text))
    EQZDBException(Format(SSQLLiteralUnsafeText, {GetDBMSCaption()})).Raise();
  if (!StandardStrings() && std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
      }))
    EQZDBException(Format(SSQLLiteralNonAsciiText, {GetDBMSCaption()})).Raise();
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out += '\'';
}

std::string TQZDatabase::DateTimeLiteral(TDateTime value) {
  const TQZSQLDateTimeText t = SQLDateTimeText(value);
  // Indexed by Kind, so the order must match the enumeration; 0.5 gives TIME '12:00:00'.
  static constexpr const char* kKeyword[] = {"DATE '", "TIME '", "TIMESTAMP '"};
  return kKeyword[t.Kind] + t.Text() + "'";
}

// The returned functions hold this, so they must not be called after the database is gone. The
// members set below are values taken now and do not follow later changes.
TQZSQLLiterals TQZDatabase::SQLLiterals() {
  TQZSQLLiterals l{[this](std::string_view text) { return StringLiteral(text); },
                   [this](TDateTime value, std::string_view) { return DateTimeLiteral(value); },
                   [this](bool value) { return BooleanLiteral(value); },
                   [this](std::string_view text, char escape) {
                     return ReplaceLikeEscapeSymbols(text, escape);
                   }};
  l.LikeEscape = LikeEscapeCharacter();
  l.LikeEscapeClause = LikeEscapeClause();
  l.NotInPassesNull = NotInPassesNull();
  l.NotBetween = NotBetweenSupported();
  l.NotNaN = NotNaNForm();
  return l;
}

TQZSQLLiterals TQZDatabase::TableSQLLiterals(TQZDatabaseSession&, std::string_view) {
  return SQLLiterals();
}

// Quotes a name once. A name already in well-formed quotes comes back unchanged: with double
// quotes, a"b becomes "a""b", which a second call returns as it is.
std::string TQZDatabase::QuoteName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    EQZDBException(std::string(SInvalidObjectName)).Raise();
  if (name.empty()) return {};
  const std::string left = ObjectLeftQuote(), right = ObjectRightQuote();
  // The length test stops a lone quote character from serving as both the opening and the closing
  // one.
  if (name.size() >= left.size() + right.size() && name.starts_with(left) &&
      name.ends_with(right)) {
    std::string_view inner = name.substr(left.size(), name.size() - left.size() - right.size());
    bool wellFormed = true;
    // Inside the quotes a closing quote must be doubled. For the inner text a""b the search finds
    // position 1, sees the pair and jumps to 3; in a"b the quote stands alone, so the whole name
    // is quoted again as plain text.
    for (size_t i = 0; wellFormed && (i = inner.find(right, i)) != std::string_view::npos;) {
      if (inner.substr(i + right.size()).starts_with(right)) {
        i += 2 * right.size();
      } else {
        wellFormed = false;
      }
    }
    if (wellFormed) return std::string(name);
  }
  std::string out = left;
  // Only the closing quote is doubled: with brackets, a]b becomes [a]]b] while a[b becomes [a[b].
  for (size_t i = 0; i < name.size();) {
    if (name.substr(i).starts_with(right)) {
      out += right;
      out += right;
      i += right.size();
    } else {
      out += name[i++];
    }
  }
  out += right;
  return out;
}

std::string TQZDatabase::PrepareFieldName(std::string_view name) {
  if (!fQuotedObjectNames) return std::string(name);
  return QuoteName(name);
}

// With schema support, the parts of a dotted name are quoted one by one: dbo.t becomes "dbo"."t"
// under double quotes. Without it, the dot belongs to a single quoted name.
std::string TQZDatabase::PrepareObjectName(std::string_view name) {
  if (!fQuotedObjectNames) return std::string(name);
  if (GetDatabaseFeatures().Contains(dfSupportSchema) && name.find('.') != std::string_view::npos) {
    std::string pairs = ObjectLeftQuote().substr(0, 1) + ObjectRightQuote().substr(0, 1);
    std::string out;
    for (const std::string& part : SplitQualifiedName(name, {pairs, '\0'})) {
      if (!out.empty()) out += '.';
      out += QuoteName(part);
    }
    return out;
  }
  return QuoteName(name);
}

// Makes text stand for itself in a LIKE pattern. With ! as the escape, 5%! becomes 5!%!!. The
// escape is doubled because a bare one would act on the character after it.
std::string TQZDatabase::ReplaceLikeEscapeSymbols(std::string_view text, char escape) const {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == escape) {
      out += escape;
      out += escape;
    } else if (c == '_' || c == '%') {
      out += escape;
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// dfSupportSchema is not in the base set, so PrepareObjectName quotes a dotted name whole unless a
// connector adds it.
TQZDatabaseFeatures TQZDatabase::GetDatabaseFeatures() {
  return {dfSupportCreateTable,       dfSupportTransactions, dfSupportCaseSensitive,
          dfSupportLikeEscapePostfix, dfSupportUpdate,       dfSupportTruncate};
}

TQZDatabaseConfigurableOptions TQZDatabase::ConfigurableOptions() {
  return {dcoUserName, dcoPassword, dcoSupportSystemTables};
}

// The table is indexed by the enumeration's value, so its order must follow TQZDataType. Values
// past its end become ftUnknown, and FieldTypeOfFieldType then has the last word.
TFieldType TQZDatabase::FieldTypeOfDataType(TQZDataType type) {
  static constexpr TFieldType kTypes[] = {ftUnknown,  ftBoolean, ftDateTime, ftFloat,
                                          ftLargeint, ftString,  ftVariant};
  return FieldTypeOfFieldType(type < std::size(kTypes) ? kTypes[type] : ftUnknown);
}

// A ? stands for the length, which GetSQLTypeText fills in. Types not listed give an empty string.
std::string TQZDatabase::GetSQLTypeName(TFieldType type) {
  switch (type) {
    case ftString:
      return "VARCHAR(?)";
    case ftSmallint:
      return "SMALLINT";
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLongWord:
      return "INTEGER";
    case ftBoolean:
      return "NUMERIC(1)";
    case ftFloat:
    case ftExtended:
      return "DOUBLE PRECISION";
    case ftCurrency:
    case ftBCD:
      return "NUMERIC(15,4)";
    case ftDate:
      return "DATE";
    case ftTime:
      return "TIME";
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
      return "TIMESTAMP";
    case ftBytes:
      return "BINARY";
    case ftVarBytes:
      return "VARBINARY";
    case ftBlob:
    case ftGraphic:
    case ftOraBlob:
      return "BLOB";
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
    case ftWideMemo:
      return "CLOB";
    case ftFixedChar:
    case ftFixedWideChar:
      return "CHAR(?)";
    case ftWideString:
      return "VARCHAR(?)";
    case ftLargeint:
      return "BIGINT";
    case ftOraInterval:
      return "INTERVAL";
    case ftShortint:
    case ftByte:
      return "SMALLINT";
    case ftSingle:
      return "REAL";
    default:
      return {};
  }
}

// VARCHAR(?) with size 50 gives VARCHAR(50). A type name without ? ignores size, and a dtString
// without a positive size takes UnboundedTextType() instead.
std::string TQZDatabase::GetSQLTypeText(TQZDataType type, int32_t size) {
  std::string text = GetSQLTypeName(FieldTypeOfDataType(type));
  size_t mark = text.find('?');
  if (mark == std::string::npos) return text;
  if (size > 0) return text.replace(mark, 1, std::to_string(size));
  return type == dtString ? UnboundedTextType() : text;
}

std::string TQZDatabase::GetCreateTableSQLText(std::string_view table,
                                               std::span<const TQZSQLFieldDefRec> fields) {
  std::string text = "CREATE TABLE " + PrepareObjectName(table) + " (\r\n";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text += ",\r\n";
    text += "    " + PrepareFieldName(fields[i].Name) + " " +
            GetSQLTypeText(fields[i].DataType, fields[i].Size);
  }
  text += "\r\n)";
  return text;
}

std::string TQZDatabase::GetCreateIndexSQLText(std::string_view index, std::string_view table,
                                               std::string_view columns) {
  return "CREATE INDEX " + std::string(index) + " ON " + std::string(table) + " (" +
         std::string(columns) + ")";
}

// The condition 1 = 0 is never true, so the query describes the table's columns and returns no
// rows, which is what FieldDefsCore needs.
std::string TQZDatabase::GetSelectSQLText(std::string_view table) {
  return BuildSelectSQL(PrepareObjectName(table), "1 = 0");
}

}  // namespace qz
