// The database layer: one set of classes through which the rest of the system talks to any
// database server. TQZDatabase holds the settings of one database, owns its main session,
// checks the connection path, asks for credentials where configured, names new objects,
// quotes identifiers and writes the DBMS-neutral SQL of tables, indexes and inserts.
// TQZDatabaseSession is one connection: it connects, runs transactions and statements, lists
// tables and fields, and makes SQL commands (nodes/io/db/sql_command.h). Connectors derive from
// both and supply the connection and the DBMS's own answers.
//
// What the database needs of the node and package it lives in (variable substitution, the
// file storage, the application mode, the node's caption) comes through TQZDatabaseContext.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "config/published_props.h"
#include "core/base/object.h"
#include "core/base/reference.h"
#include "core/core_intf.h"
#include "core/platform/sysutils.h"
#include "core/text/format.h"
#include "nodes/io/db/db_types.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

// The literal forms of a database's dialect (TQZDatabase::SQLLiterals): a text's string literal,
// a date-time's literal, a Boolean's, and how LIKE patterns are escaped: the escape character
// (written in an ESCAPE clause when the dialect has one) and the pattern escaper for it.
struct TQZSQLLiterals {
  std::function<std::string(std::string_view)> String;
  // The literal of a date-time compared with the column named (empty apart from a column).
  std::function<std::string(TDateTime, std::string_view column)> DateTime;
  std::function<std::string(bool)> Boolean;
  std::function<std::string(std::string_view, char)> LikePattern;
  char LikeEscape = '!';
  bool LikeEscapeClause = true;
  bool NotInPassesNull = false;
  bool NotBetween = true;
  std::string NotNaN = {};  // NotNaNForm
};

inline constexpr TQZMessage<1> SSQLLiteralUnsafeText =
    "A text holding a backslash cannot be written as a literal for %s: use parameters";
inline constexpr TQZMessage<1> SSQLLiteralNonAsciiText =
    "A text holding a character outside ASCII cannot be written as a literal for %s: use "
    "parameters";
inline constexpr TQZMessage<0> SSQLLiteralNulText =
    "A text holding a NUL character cannot be written as an SQL literal";
inline constexpr TQZMessage<1> SSQLLiteralInvalidDateTime =
    "The date-time value %s cannot be written as an SQL literal";

// The parts of a date-time written in SQL: the date alone ("2024-03-15") when it has no time
// part, the time alone ("10:20:30") when its date part is zero (a time of day), else both; the
// time with ".250" when it has milliseconds. A NaN or a value outside the calendar fails with
// "The date-time value %s cannot be written as an SQL literal".
struct TQZSQLDateTimeText {
  enum TKind { DateOnly, TimeOfDay, Timestamp } Kind = DateOnly;
  std::string Date;  // "" for a time of day
  std::string Time;  // "" for a date
  int MSec = 0;
  // "2024-03-15", "10:20:30", "2024-03-15 10:20:30" (separator between date and time).
  std::string Text(char separator = ' ') const;
};
TQZSQLDateTimeText SQLDateTimeText(TDateTime value);
// A time of day as SQLDateTimeText tells one: the date part zero, the time not.
bool SQLTimeOfDay(TDateTime value) noexcept;

struct IQZConfigReaderElement;
struct IQZConfigWriterElement;
class TQZCustomSqlCommand;
class TQZDBModifyHelper;
class TQZDBSSLConfigurator;
class TQZSQLParams;
class TQZDatabase;

inline constexpr TQZMessage<0> SEmptyConnectionString = "Empty connection string";
inline constexpr TQZMessage<0> SInvalidConnectionFormat = "Invalid format of connection string";
inline constexpr TQZMessage<0> SInvalidPort = "Invalid port";
inline constexpr TQZMessage<1> SDBFileNotFound = "\"%s\" file not found";
inline constexpr TQZMessage<0> SFailedGetDBPath = "Failed to get path to DB";
inline constexpr TQZMessage<0> SLoginTimeout =
    "The time for entering the username and password for connection has expired";
inline constexpr TQZMessage<0> SConnectionAborted = "Connection aborted";
inline constexpr TQZMessage<1> SPasswordNotProvided =
    "Password for connection to \"%s\" not provided";
inline constexpr TQZMessage<1> SConnectionTestError = "Connection test error:\r\n%s";
inline constexpr TQZMessage<0> SQueryAlreadyExecuting = "Query already executing";
inline constexpr TQZMessage<0> SNoTableName = "No table name specified";
inline constexpr TQZMessage<0> SNoIndexColumns = "No columns to make an index are specified";
inline constexpr TQZMessage<0> SParamTypesMismatch = "Parameter types do not match";
inline constexpr TQZMessage<0> SSessionNotOfDatabase = "Session does not belong to the database";
inline constexpr TQZMessage<0> SInvalidObjectName = "Invalid object name";
inline constexpr TQZMessage<0> SServerListUnavailable = "List of DBMS servers unavailable";

// The login prompt's wait for an answer; a test shortens it.
inline constexpr std::chrono::milliseconds kLoginPromptWait{60000};

enum TQZLoginAppMode : uint8_t { lamDesign, lamRun };

// The services of the node and package around a database; each may be empty.
struct TQZDatabaseContext {
  std::function<std::string(std::string_view)> Substitute;  // variables in paths, credentials
  // The absolute local path of a stored path; false when there is no storage or no path.
  std::function<bool(std::string_view path, std::string& absolute)> AbsolutePath;
  // The local path of a file of the package's storage (TQZStorageLookup says why there is none).
  std::function<TQZStorageLookup(std::string_view reference, std::string& path)> StorageFile;
  std::function<TQZLoginAppMode()> AppMode;
  // The node's caption, the database tag; none without a caption service (the tag is then the
  // DBMS caption).
  std::function<std::optional<std::string>()> Caption;
  std::function<Ref<IUnknown>()> Vendor;  // the connection kind's vendor
  // The progress tracker of the session the node is edited or run in (long listings show
  // their process there, where a client follows and cancels it).
  std::function<Ref<IQZProgressTracker>()> ProgressTracker;
};

// What a login prompt shows and how it is answered (Login or LoginIgnore, from any thread).
// An answer after the wait has ended (a time-out) changes nothing.
class IQZDatabaseLoginRequest {
 public:
  virtual ~IQZDatabaseLoginRequest() = default;
  virtual Ref<IUnknown> Vendor() = 0;
  virtual std::string DatabaseTag() = 0;
  virtual std::string DatabasePath() = 0;
  virtual std::string UserName() = 0;
  virtual bool HasUserName() = 0;
  virtual void Login(std::string userName, std::string password) = 0;
  virtual void LoginIgnore() = 0;
};
// The way to the process's login handler (server/server_services.h): the server's module
// hands its handler over as Prompt, and Installed tells whether one is installed (without
// one, a database never prompts). The database layer cannot see the server, hence the seam.
struct TQZLoginHandler {
  std::function<bool()> Installed;
  std::function<void(std::shared_ptr<IQZDatabaseLoginRequest>)> Prompt;
};
void SetDatabaseLoginHandler(TQZLoginHandler handler);

// Sessions handed out by GetSession are shared (ShareSession): the commands made on one share
// it too, so it lives until the last of them goes.
class TQZDatabaseSession : public std::enable_shared_from_this<TQZDatabaseSession> {
 public:
  explicit TQZDatabaseSession(TQZDatabase& database) : fDatabase(&database) {}
  virtual ~TQZDatabaseSession() = default;
  TQZDatabaseSession(const TQZDatabaseSession&) = delete;
  TQZDatabaseSession& operator=(const TQZDatabaseSession&) = delete;

  TQZDatabase& Database() const noexcept { return *fDatabase; }
  virtual bool Connected() = 0;
  // Applies the connection parameters when they are not applied, then connects.
  void Connect();
  void Disconnect();
  bool ParamsApplied() const noexcept { return fParamsApplied; }
  void ClearParamsApplied() noexcept { fParamsApplied = false; }
  void ApplyConnectionParams();
  // The commands made on the session and not gone yet.
  int32_t LiveCommands() const noexcept { return fCommands.load(); }

  virtual bool InTransaction() = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  void ExecSQL(std::string_view sql, bool ignoreErrors = false);
  void ExecSQLParamRecs(std::string_view sql, std::span<const TQZSQLParamRec> params,
                        bool ignoreErrors = false);
  // The records of outParams of type sptInputOutput join the parameters. After the statement,
  // with collectOutputs outParams becomes every sptOutput, sptInputOutput and sptResult
  // parameter of the command (in command order); without, each record of outParams takes the
  // value of the parameter of its name, which must exist ("Parameter types do not match" when
  // the data types differ). IgnoreErrors swallows the statement's failure only.
  void ExecSQLParamRecsOut(std::string_view sql, std::span<const TQZSQLParamRec> params,
                           std::vector<TQZSQLParamRec>& outParams, bool collectOutputs,
                           bool ignoreErrors = false);
  // With a list of parameters: with paramCheck the command's own (from the text's marks),
  // each assigned from the given one of its name; without, the given ones. Then, with
  // paramCheck, params becomes the command's whole list (TQZSQLParams::Assign: equal lists
  // keep their items); without, each output, in-out and result parameter of params takes the
  // value of the command's parameter at its position. False when ignoreErrors swallowed a
  // failure (params untouched).
  bool ExecSQLParams(std::string_view sql, TQZSQLParams& params, bool paramCheck,
                     bool ignoreErrors = false);
  // The same with a stored procedure's name in place of the statement.
  void ExecProc(std::string_view name, bool ignoreErrors = false);
  bool ExecProcParams(std::string_view name, TQZSQLParams& params, bool paramCheck,
                      bool ignoreErrors = false);
  void ExecProcParamRecs(std::string_view name, std::span<const TQZSQLParamRec> params,
                         bool ignoreErrors = false);
  void ExecProcParamRecsOut(std::string_view name, std::span<const TQZSQLParamRec> params,
                            std::vector<TQZSQLParamRec>& outParams, bool collectOutputs,
                            bool ignoreErrors = false);

  // One listing or field-definition request at a time ("Query already executing"). A listing
  // steps process (when given) once per table listed and ends at the step that reports the
  // process cancelled (the tables up to it; a connector that steps as the tables arrive,
  // ListingStep: the tables before it). startProcess: the process is started here with the
  // number of tables listed as its total (given at the end by a connector that steps as they
  // arrive).
  std::vector<std::string> GetTableNames(IQZProgressTrackerProcess* process = nullptr);
  std::vector<std::pair<std::string, TQZDBObjectType>> GetTableDefs(
      IQZProgressTrackerProcess* process = nullptr, bool startProcess = false);
  std::vector<TQZSQLFieldDefRec> GetFieldDefs(std::string_view table);
  // With the data subtype of each column (sdtNone for a connector that tells none).
  std::vector<TQZSQLFieldDefRec> GetFieldDefs(std::string_view table,
                                              std::vector<TQZSQLDataSubType>& subTypes);
  std::vector<std::string> GetFieldNames(std::string_view table);

  // An empty name is replaced by a generated one and handed back.
  void CreateTable(std::string& table, std::span<const TQZSQLFieldDefRec> fields);
  void CreateIndex(std::string_view table, std::string& index, std::string_view columns);
  virtual void DeleteFrom(std::string_view table);
  void TruncateTable(std::string_view table);
  std::string GetInsertSQLText(std::string_view table);

  // A new command of the connector. Made on a session not connected, it connects the session,
  // and the last command on the session to go disconnects it again unless a transaction is
  // open (a session's own statements, ExecSQL and the rest, connect it for good).
  virtual std::unique_ptr<TQZCustomSqlCommand> CreateCommand(TQZSQLCommandType type) = 0;
  // A helper that inserts (forDelete false) or deletes by key many rows of one table in
  // batches (modify_helper.h); none for a session without one (the base).
  virtual std::unique_ptr<TQZDBModifyHelper> CreateModifyHelper(bool forDelete);

 protected:
  virtual void SetConnectionString(const std::string& text) = 0;
  virtual void SetUserName(const std::string& text) = 0;
  virtual void SetPassword(const std::string& text) = 0;
  virtual void PhysicalConnect() = 0;
  virtual void PhysicalDisconnect() = 0;
  // Names with their object types, honouring the database's SystemTables. A connector that
  // reads them as they arrive steps the listing there (ListingStep); the others' tables are
  // stepped once the list is read.
  virtual void ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) = 0;
  // One step of the listing's process (when its caller gave one), taken by ListTables before
  // each table it reads and for a connect it makes; false once a step reported a cancel: the
  // listing then ends quietly with the tables collected before it, and the connector stops its
  // query there.
  bool ListingStep();
  virtual std::vector<TQZSQLFieldDefRec> FieldDefsCore(std::string_view table);
  // The data subtypes of the columns the last FieldDefsCore answered, filled by the base's
  // probe (a connector's own FieldDefsCore may fill it; what it leaves out is sdtNone).
  std::vector<TQZSQLDataSubType> fFieldSubTypes;

 private:
  // The executed command; none when its failure was ignored.
  std::unique_ptr<TQZCustomSqlCommand> RunParams(TQZSQLCommandType type, std::string_view text,
                                                 const TQZSQLParams& given, bool paramCheck,
                                                 bool ignoreErrors);
  void RunParamRecs(TQZSQLCommandType type, std::string_view text,
                    std::span<const TQZSQLParamRec> params, std::vector<TQZSQLParamRec>* outParams,
                    bool collectOutputs, bool ignoreErrors);
  class TBusy;
  friend class TQZCustomSqlCommand;
  // The listing under way (GetTableDefs): its process, whether the listing starts it, whether
  // the connector stepped it and whether a step reported a cancel.
  struct TListing {
    IQZProgressTrackerProcess* Process = nullptr;
    bool Start = false;
    bool Stepped = false;
    bool Cancelled = false;
  };
  TListing fListing;
  TQZDatabase* fDatabase;
  std::atomic<bool> fBusy{false};
  bool fParamsApplied = false;
  // The commands alive on the session, and whether making one of them connected it.
  std::atomic<int32_t> fCommands{0};
  std::atomic<bool> fConnectedByCommand{false};
};

namespace dataaccess {
struct TPoolOptions;
}

// A database is a TQZObject to carry its settings' table (QZ_PUBLISHED): its owner holds it
// (std::unique_ptr or a member) and ends it; it is never counted by references.
class TQZDatabase : public TQZObject {
  QZ_CLASS(TQZDatabase, TQZObject)
  QZ_PUBLISHED(TQZDatabase)

 public:
  // The layer's settings take the defaults of its table; each kind's constructor takes those of
  // its own table (InitPublishedDefaults), so a setting's default is written once, on its line.
  TQZDatabase();
  ~TQZDatabase() override;
  TQZDatabase(const TQZDatabase&) = delete;
  TQZDatabase& operator=(const TQZDatabase&) = delete;

  // Made by the connector's constructor (the session class is the connector's).
  void InitMainSession(std::unique_ptr<TQZDatabaseSession> session);
  TQZDatabaseSession& MainSession() const { return *fMainSession; }

  TQZDatabaseContext& Context() noexcept { return fContext; }
  std::function<void()> OnChange;

  // Settings; a setter that receives the current value changes nothing and reports nothing.
  const std::string& DatabasePath() const noexcept { return fDatabasePath; }
  void SetDatabasePath(std::string value);
  std::string UserName() const;
  void SetUserName(std::string value);
  // Never the stored password: "********".
  std::string PasswordMask() const { return "********"; }
  void SetPassword(std::string value);
  bool LoginPrompt() const noexcept { return fLoginPrompt; }
  void SetLoginPrompt(bool value);
  bool SystemTables() const noexcept { return fSystemTables; }
  void SetSystemTables(bool value);
  bool QuotedObjectNames() const noexcept { return fQuotedObjectNames; }
  void SetQuotedObjectNames(bool value);
  int32_t Sequence() const noexcept { return fSequence.load(); }
  void SetSequence(int32_t value) noexcept { fSequence.store(value); }
  // The layer's settings of another database, each through its setter: DatabasePath,
  // SystemTables, QuotedObjectNames, LoginPrompt, UserName and the password.
  void Assign(const TQZDatabase& from);
  void BeginUpdate() noexcept { ++fUpdateLevel; }
  void EndUpdate();

  // The stored form of the password ("PSW"): the sealed bytes under the user name; none with
  // the prompt on or without a password.
  std::optional<std::vector<uint8_t>> StoredPassword() const;
  // Reads the stored form (sealed or old) back under the user name.
  void LoadStoredPassword(std::span<const uint8_t> bytes);

  // The stored settings, from the kind's table (SettingsClass) alone. The layer's keys come
  // first, in this order: DatabasePath, SystemTables, QuotedObjectNames, UserName, LoginPrompt,
  // and PSW (the sealed password) unless the prompt is on or there is no password; the scheme
  // declares DatabaseType ahead of them, which is never stored nor read (the kind is the
  // connection's). A load reads every key before it assigns one (a failed read changes
  // nothing) and assigns in one update bracket (one change notification).
  void SaveSettings(IQZConfigWriterElement& writer);
  void LoadSettings(IQZConfigReaderElement& reader);
  // The settings' table of the kind: the layer's here; a kind with settings of its own answers
  // its table (DatabaseSettingsOf).
  virtual const TQZPublishedClass& SettingsClass() const;
  // The pool's options are stored: the kind pools its connections (dcoPooling).
  bool StoresPoolOptions() const;
  // One field of a structure the kind gets (Get) and sets (Set) whole, for a line of its
  // settings' table: the pool's options, SQLite's pragmas and function settings.
  template <auto Get, auto Field>
  auto FieldOf() const {
    using Kind = typename detail::MemberTraits<decltype(Get)>::Class;
    return (static_cast<const Kind*>(this)->*Get)().*Field;
  }
  template <auto Get, auto Set, auto Field>
  void SetFieldOf(decltype(std::declval<const TQZDatabase&>().FieldOf<Get, Field>()) value) {
    using Kind = typename detail::MemberTraits<decltype(Get)>::Class;
    auto* kind = static_cast<Kind*>(this);
    auto whole = (kind->*Get)();
    whole.*Field = value;
    (kind->*Set)(whole);
  }

  // Connection.
  virtual void Connect();
  virtual void Disconnect();
  virtual bool Connected();
  // Connected, and a session is handed out without a connection being opened for it: the
  // layer answers Connected; a kind of server connections answers PoolReady.
  virtual bool Ready() { return Connected(); }
  void TestConnection();
  void CheckConnectionParams();
  virtual void ValidateDatabasePath(const std::string& path);
  virtual std::string GetConnectionString();
  // The path (and credentials) after variable substitution.
  std::string Substituted(std::string_view text) const;

  // Every caller its own session (connectors with pools); the base answers the main one. The
  // database holds each session it handed out until ReleaseSession or Disconnect.
  TQZDatabaseSession* GetSession() { return ShareSession().get(); }
  // The same with a share in the session: a holder keeps the session, and its connection,
  // alive and working after the database let it go (ReleaseSession, Disconnect) until the last
  // share goes. The main session lives as long as the database.
  virtual std::shared_ptr<TQZDatabaseSession> ShareSession() {
    return std::shared_ptr<TQZDatabaseSession>(std::shared_ptr<void>(), fMainSession.get());
  }
  // The database's share of the session goes (the session with it unless another holder
  // shares it) and the caller's pointer is cleared; another database's session, or one this
  // database no longer holds, is refused ("Session does not belong to the database").
  void ReleaseSession(TQZDatabaseSession*& session);
  // Lets go of the database's share of a session it handed out; false when it holds none
  // (the base holds the main session only, which never goes).
  virtual bool DropSession(TQZDatabaseSession* session) { return session == fMainSession.get(); }

  // Login (runs before the first physical connect, and in TestConnection).
  void RunLoginPrompt();
  bool LoggedIn() const noexcept { return fLoggedIn.load(); }
  std::pair<std::string, std::string> LoginCredentials() const;
  void SetLoginWaitForTesting(std::chrono::milliseconds wait) noexcept { fLoginWait = wait; }
  std::string DatabaseTag();

  // Names and quoting.
  std::string GetUniqueObjectName() { return UniqueName("OBJ"); }
  std::string GetUniqueTableName() { return UniqueName("TABLE"); }
  std::string GetUniqueIndexName() { return UniqueName("INDEX"); }
  std::string PrepareObjectName(std::string_view name);
  std::string PrepareFieldName(std::string_view name);
  virtual std::string ReplaceLikeEscapeSymbols(std::string_view text, char escape) const;
  virtual std::string GetCreateTableSQLText(std::string_view table,
                                            std::span<const TQZSQLFieldDefRec> fields);
  virtual std::string GetCreateIndexSQLText(std::string_view index, std::string_view table,
                                            std::string_view columns);
  std::string GetSelectSQLText(std::string_view table);

  // The level the sessions' transactions begin at; the layer keeps none (read committed) and
  // a kind that keeps one overrides both (the setter reports a change).
  virtual TQZTransactionIsolationLevel TransactionIsolationLevel() const noexcept {
    return tilReadCommitted;
  }
  virtual void SetTransactionIsolationLevel(TQZTransactionIsolationLevel) {}

  // The DBMS's answers.
  virtual TQZDatabaseFeatures GetDatabaseFeatures();
  virtual TQZDatabaseConfigurableOptions ConfigurableOptions();
  virtual TQZDBServerType ServerType() { return dstOther; }
  virtual TQZDatabasePathType DatabasePathType() { return dbpUnknown; }
  virtual std::string ConnectionStringFormat() {
    return DatabasePathType() == dbpServerForm ? "host[:port]:database" : "";
  }
  virtual std::vector<std::string> FileExts() { return {"*.*"}; }
  // The servers or data sources a drop-down of the path offers (none by default).
  virtual std::vector<std::string> ServerNames() { return {}; }
  // ServerNames for the settings editor: a failure to list them is a warning in the log ("List
  // of DBMS servers unavailable", with the error), and none are offered.
  std::vector<std::string> GetServerNames() noexcept;
  // The quotes of object names: the connector's own (DefaultObjectLeftQuote) unless set by
  // SetObjectQuotes.
  std::string ObjectLeftQuote();
  std::string ObjectRightQuote();
  void SetObjectQuotes(std::string left, std::string right);
  virtual std::string GetDBMSCaption() = 0;
  // The database as a person reads it: its path here; connectors shorten it or add the user.
  virtual std::string DisplayText() { return DatabasePath(); }
  virtual bool AllowEmptyDatabasePath() { return false; }
  virtual bool IsValidPort(std::string_view text);
  virtual int32_t DefaultPrefetchRows() { return 1000; }
  virtual TFieldType FieldTypeOfFieldType(TFieldType type) { return type; }
  TFieldType FieldTypeOfDataType(TQZDataType type);
  // The SQL type of a field type ("VARCHAR(?)" ...); empty for types without one.
  virtual std::string GetSQLTypeName(TFieldType type);
  // With the size in place of the first "?"; a connector answers its unbounded text type for
  // strings of size 0 (UnboundedTextType), which no "?" can stand for.
  virtual std::string GetSQLTypeText(TQZDataType type, int32_t size);
  virtual std::string UnboundedTextType() { return "VARCHAR(?)"; }

  // ---- literals of the dialect, for conditions written into the database's statements ----
  // A text as a string literal that means the text on this connection whatever it holds. The
  // base doubles the single quotes, which means the text on every server as long as it holds
  // no backslash (some servers read one as an escape, and the base cannot tell its server): a
  // text with a backslash fails with "A text holding a backslash cannot be written as a literal
  // for %s: use parameters" unless StandardStrings, as does one with a character a driver's
  // code page may turn into the backslash's byte (the yen sign U+00A5, the won sign U+20A9, the
  // fullwidth reverse solidus U+FF3C); any other character outside ASCII fails with "A text
  // holding a character outside ASCII cannot be written as a literal for %s: use parameters"
  // (the statement's text reaches such a server through a code page it does not name, which
  // may change the character: SQLite's ODBC driver matches no row with 'ключ'). A NUL character
  // fails on every connector that cannot write one ("A text holding a NUL character cannot be
  // written as an SQL literal").
  virtual std::string StringLiteral(std::string_view text);
  // The server never reads a backslash in a string literal as an escape (the SQL standard's
  // strings): the base's literal then writes every text without a NUL.
  virtual bool StandardStrings() { return false; }
  // A date-time (SQLDateTimeText) as a literal of a date, of a time of day or of a timestamp;
  // the base writes DATE '2024-03-15', TIME '10:20:30' and TIMESTAMP '2024-03-15 10:20:30'.
  virtual std::string DateTimeLiteral(TDateTime value);
  // A Boolean as the values true and false compare with: the base writes 1 and 0.
  virtual std::string BooleanLiteral(bool value) { return value ? "1" : "0"; }
  // The escape character of LIKE patterns written as literals: the base's "!" needs no escape
  // in any dialect's string literal (a backslash does where backslashes escape).
  virtual char LikeEscapeCharacter() { return '!'; }
  // The dialect's "C NOT IN (...)" holds where C is null (ClickHouse), unlike SQL's unknown:
  // a filter's text then keeps the nulls out itself.
  virtual bool NotInPassesNull() { return false; }
  // The dialect knows "C NOT BETWEEN L AND U" (else a filter writes NOT (C BETWEEN L AND U)).
  virtual bool NotBetweenSupported() { return true; }
  // Where the dialect's NaN sorts above every number (so "C > 5" holds for it, unlike IEEE's
  // compare), its test that C is no NaN with "%s" for C, which a filter adds to its "greater"
  // compares of numbers: "%s <> 'NaN'". The base: empty (NaN compares false, or none is held).
  virtual std::string NotNaNForm() { return {}; }
  // Whether a LIKE of a filter names its escape character (LIKE p ESCAPE '!'): the feature
  // dfSupportLikeEscapePostfix by default.
  virtual bool LikeEscapeClause() {
    return GetDatabaseFeatures().Contains(dfSupportLikeEscapePostfix);
  }
  // The forms as functions over this database (which must outlive them).
  TQZSQLLiterals SQLLiterals();
  // The forms for conditions on the columns of one table (a filter's text of a table's rows):
  // the base's are SQLLiterals; a dialect whose date-time literal depends on the column's type
  // (ClickHouse's Date) reads the table's columns through the session first.
  virtual TQZSQLLiterals TableSQLLiterals(TQZDatabaseSession& session, std::string_view table);
  // The quotes of the dialect's SQL, inside which a ":" is no parameter mark: its commands find
  // their marks with them. The base knows double-quoted names and literals.
  virtual TQZSQLScanSettings ParamScanSettings() const { return {}; }

 protected:
  virtual std::string DefaultObjectLeftQuote() { return "\""; }
  virtual std::string DefaultObjectRightQuote() { return DefaultObjectLeftQuote(); }
  void Changed();
  // A connector's SSL settings on the database: a change of them fires the change
  // notification; a file reference resolves through the package's storage (Context's
  // StorageFile; NoStorage without one).
  void AttachSSL(TQZDBSSLConfigurator& ssl);
  // Runs before OnChange for every reported change: a connector whose open connections no
  // longer match the settings drops them here (the base does nothing).
  virtual void SettingsChanged() {}
  // Connected, and either a database of files or folders (its sessions open nothing on a
  // server) or one whose pool holds a connection (poolHolds).
  bool PoolReady(bool poolHolds) {
    const TQZDatabasePathType type = DatabasePathType();
    return Connected() && (type == dbpDirPath || type == dbpFilePath || poolHolds);
  }
  // Quoting of one name: quoted unless well formed (starts and ends with the quotes, with
  // every closing quote inside doubled); a closing quote inside is doubled; NUL is refused.
  std::string QuoteName(std::string_view name);

 private:
  friend class TQZDatabaseSession;
  class TLoginRequest;
  std::string UniqueName(std::string_view prefix);

  std::unique_ptr<TQZDatabaseSession> fMainSession;
  TQZDatabaseContext fContext;
  int32_t fUpdateLevel = 0;
  bool fChangePending = false;
  // The settings' values come from the table (the constructor takes its defaults).
  bool fSystemTables{};
  bool fQuotedObjectNames{};
  bool fLoginPrompt{};
  std::atomic<int32_t> fSequence{-1};
  std::string fDatabasePath;
  mutable std::mutex fCellLock;  // the user name, the password and the login answers
  std::optional<std::pair<std::string, std::string>> fQuotes;  // under fCellLock
  std::string fUserName;
  std::string fPassword;
  std::string fLoginUserName;
  std::string fLoginPassword;
  std::atomic<bool> fLoggedIn{false};
  std::mutex fLoginLock;
  std::condition_variable fLoginAnswered;
  std::shared_ptr<TLoginRequest> fPendingLogin;
  bool fLoginSignalled = false;
  std::chrono::milliseconds fLoginWait = kLoginPromptWait;
};

// The settings' table of a database class, registered on first use after the tables above it:
// Published is the nearest class above T with a table of its own (its own Published the layer).
template <class T, class Published = TQZDatabase>
const TQZPublishedClass& DatabaseSettingsOf() {
  static const bool registered = [] {
    if constexpr (!std::is_same_v<T, TQZDatabase>) DatabaseSettingsOf<Published>();
    RegisterPublishedClass<T>();
    return true;
  }();
  (void)registered;
  return T::PublishedClass();
}

// The scheme type of a kind's stored settings: named name (the form other versions declared),
// without a base type, holding the lines of the table and of the tables above it.
Ref<IQZConfigSchemeType> DatabaseSettingsScheme(TQZSchemeTypeCell& cell, std::string_view name,
                                                const TQZPublishedClass& table);

// The lines a kind that pools its connections declares after the layer's: the element
// PoolOptions ("Настройки пула подключений"; MinPoolSize, MaxPoolSize, ConnectionLifeTime,
// Validate, ClearPoolOnDeactivate with the pool's own defaults, dataaccess::TPoolOptions: stored
// where the kind pools, StoresPoolOptions),
// TransactionIsolationLevel (read committed; a value it does not know loads as that), the line
// Direct given (the macro's argument), ConnectionTimeout (20) and LockTimeout (-1). The class
// answers PoolOptions, SetStoredPoolOptions (the load's setter), ConnectionTimeout and
// LockTimeout with their setters.
#define QZ_POOL_OPTION_LINE(Field, Text)                                                     \
  ::qz::Prop<&::qz::TQZDatabase::FieldOf<&QzPublishedSelf::PoolOptions,                      \
                                         &::qz::dataaccess::TPoolOptions::Field>,            \
             &::qz::TQZDatabase::SetFieldOf<&QzPublishedSelf::PoolOptions,                   \
                                            &QzPublishedSelf::SetStoredPoolOptions,          \
                                            &::qz::dataaccess::TPoolOptions::Field>>(#Field) \
      .In("PoolOptions")                                                                     \
      .Default(::qz::dataaccess::TPoolOptions{}.Field)                                       \
      .StoredIf<&::qz::TQZDatabase::StoresPoolOptions>()                                     \
      .AbsentMeansDefault()                                                                  \
      .Caption(Text)
#define QZ_POOLED_DATABASE_LINES(...)                                                            \
  ::qz::Group("PoolOptions", true).Caption("Настройки пула подключений"),                        \
      QZ_POOL_OPTION_LINE(MinPoolSize, "Мин. размер пула"),                                      \
      QZ_POOL_OPTION_LINE(MaxPoolSize, "Макс. размер пула"),                                     \
      QZ_POOL_OPTION_LINE(ConnectionLifeTime, "Время жизни сессии"),                             \
      QZ_POOL_OPTION_LINE(Validate, "Проверять перед подключением"),                             \
      QZ_POOL_OPTION_LINE(ClearPoolOnDeactivate, "Очищать пул при деактивации"),                 \
      ::qz::TransactionIsolationLine(), __VA_ARGS__,                                             \
      ::qz::Prop<&QzPublishedSelf::ConnectionTimeout, &QzPublishedSelf::SetConnectionTimeout>(   \
          "ConnectionTimeout")                                                                   \
          .Default(20)                                                                           \
          .Caption("Connection timeout"),                                                        \
      ::qz::Prop<&QzPublishedSelf::LockTimeout, &QzPublishedSelf::SetLockTimeout>("LockTimeout") \
          .Default(-1)                                                                           \
          .Caption("Lock timeout")

// TransactionIsolationLevel: the level sessions begin transactions at (read committed; a
// value it does not know loads as that), without caption.
constexpr TQZPublishedProperty TransactionIsolationLine() {
  return Prop<&TQZDatabase::TransactionIsolationLevel, &TQZDatabase::SetTransactionIsolationLevel>(
             "TransactionIsolationLevel")
      .Default(tilReadCommitted)
      .OutOfRangeAsDefault()
      .Caption("");
}
// Direct, declared with the kind's default and never stored: a kind that always or never
// connects directly (others keep the setting: a line of their own).
constexpr TQZPublishedProperty DeclaredDirectLine(bool direct) {
  return Declared<bool>("Direct").Default(direct).Caption("Do not use DBMS client");
}

}  // namespace qz
