// The InterBase and Firebird connector over the Firebird client (libfbclient.so.2, loaded at
// run time; only fb_get_master_interface is looked up, everything else is its OO API). A path
// "[host[/port]:]file" names a database on a server (TCP) or a local file, which the client
// opens through its embedded engine; the older named-pipe (\\server\file) and SPX
// (server@file) forms are split and shown but cannot be reached from this system and fail
// clearly. Every connection attaches with its parts in a DPB (user, password, character set);
// no setting is put into a text the client parses. A command turns its ":name" marks into "?"
// marks and prepares its text; parameters cross in a message the client converts to the
// server's types; a select reads through a cursor. Outside an explicit transaction every
// execution runs in a transaction of its own, committed when it ends (a select's when its
// cursor closes). A cancel from another thread is the attachment's cancelOperation. Batches
// of a local database send every row on its own. The sessions other than the main one take
// their attachments from the database's pool and give them back with their transaction rolled
// back.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/component_settings.h"
#include "nodes/io/db/dataaccess/driver.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/server_sessions.h"
#include "nodes/io/db/sql_command.h"

namespace Firebird {
class IMaster;
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
class IStatus;
}  // namespace Firebird

namespace qz {

struct IQZConfigSchemeType;

inline constexpr TQZMessage<1> SIBLibraryLoadError = "Failed to load InterBase client library (%s)";
inline constexpr TQZMessage<0> SIBNamedPipes =
    "Named pipe connections are not available on this system";
inline constexpr TQZMessage<0> SIBSPX = "SPX connections are not available on this system";
// A parameter's text holds a character the connection's character set has no form for (the
// server's own words for the same refusal).
inline constexpr TQZMessage<0> SIBNoCharacterForm =
    "Cannot transliterate character between character sets";

// A client's or server's error with its first error code (isc_*).
class EQZIBException : public EQZDBException {
  QZ_EXCEPTION(EQZIBException, EQZDBException)

 public:
  EQZIBException(std::string message, intptr_t code)
      : EQZDBException(std::move(message)), fCode(code) {}
  intptr_t Code() const noexcept { return fCode; }

 private:
  intptr_t fCode;
};

// A split database path: protocol 0 TCP, 1 named pipes, 2 SPX.
struct TQZIBDatabasePath {
  std::string Server, Path, Name;
  int32_t Protocol = 0;
};
TQZIBDatabasePath SplitIBDatabasePath(std::string_view text);
// "server:name" with a server part, else the name.
std::string IBDisplayText(std::string_view path);

// The 29 character sets in their order, and a name's client code page (0: texts are UTF-8;
// -1 for a name that is not one of them).
const std::vector<std::string>& IBCharacterSets();
int32_t IBCodePage(std::string_view name) noexcept;

// The client libraries tried, in order: the program folder's firebird/libfbclient.so.2 when it
// exists (an absolute path), then the system loader's "libfbclient.so.2"; InterBase's own
// client (libgds.so.0) first for InterBase, last for Firebird.
std::vector<std::string> IBClientLibraryNames(bool firebird);
// The client's master interface from the first of names that loads; raises SIBLibraryLoadError
// with the names joined by ", " when none does.
Firebird::IMaster* BindIBClient(const std::vector<std::string>& names);

// Ends the bound clients' threads and connections (the module's finalisation: the process
// then exits without the client's threads running).
void ShutdownIBClients() noexcept;

inline constexpr std::string_view kFirebirdDefaultPasswordSetting = "DefaultPassword";
inline constexpr std::string_view kFirebirdDefaultPassword = "pinewoods";
inline constexpr TQZMessage<0> SFirebirdDefaultPasswordCaption = "Default password";

// The server-wide settings of the Firebird kind (its vendor answers IQZComponentConfigurable
// with them; the server keeps them in the kind's item of Components.cfg): the password a new
// Firebird database starts with (its user is "sysdba"), "pinewoods" unless changed. No
// "Disabled" switch: a connection kind is not an executing node.
class TQZFirebirdSettings : public TQZComponentSettings {
  QZ_CLASS(TQZFirebirdSettings, TQZComponentSettings)
  QZ_PUBLISHED(TQZFirebirdSettings)

 public:
  TQZFirebirdSettings(IUnknown* owner, std::string componentName) noexcept;

  std::string GetDefaultPassword() const;
  // CheckAccess, then the change; a change is reported under the setting's caption with the
  // value "********" (a password never reaches the log).
  void SetDefaultPassword(std::string_view value);

  std::vector<TQZComponentSettingInfo> GetInfos() override;
  // "DefaultPassword" (exact case) is the password as a string; other names as the base.
  Variant GetValue(std::string_view name) override;
  // "DefaultPassword" takes a string (a by-reference Variant is followed) else raises "Value
  // of incompatible type was passed to "%s" setting"; other names as the base.
  void SetValue(std::string_view name, const Variant& value) override;

 private:
  // The table's accessor: a loaded or default value is stored without a check or a report.
  void StoreDefaultPassword(std::string_view value);

  mutable std::mutex fLock;
  std::string fDefaultPassword;  // under fLock; the default from the table
};

// The process's Firebird settings, the Firebird vendor's (made on first use).
Ref<TQZFirebirdSettings> FirebirdSettings();
// Drops them (module finalisation).
void ReleaseFirebirdSettings() noexcept;
// The password a new Firebird database starts with: the setting's value.
std::string FirebirdDefaultPassword();

// The parts of one attach.
struct TQZIBParams {
  std::string Target;  // "host[/port]:file" or a local file
  std::string User, Password, CharacterSet = "UTF8";
  bool Local = false;
  bool Firebird = true;
};

class TQZIBConnection final : public dataaccess::TDriverConnection {
 public:
  explicit TQZIBConnection(TQZIBParams params);
  ~TQZIBConnection() override { Close(); }
  void Open() override;
  bool Ping() override;
  void Close() noexcept override;
  bool IsOpen() const noexcept override { return fAttachment != nullptr; }
  // A call failed because the attachment is gone (the network, a shutdown, the attachment
  // deleted on the server).
  bool Lost() const noexcept override { return fAttachment && fLost; }
  // The explicit transaction (StartTransaction .. Commit/Rollback). Commit of one whose
  // attachment was lost raises the client's error and ends it; Rollback ends it quietly.
  void Begin(TQZTransactionIsolationLevel level) override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() override { return fExplicit != nullptr; }
  void Cancel() noexcept override;
  // The attachment as another session may take it: the explicit transaction rolled back and,
  // for Firebird, the attachment's USER_SESSION context variables cleared (a Firebird 3 server
  // has no session reset); false when that failed (no use to another session).
  bool Reset() noexcept;
  // User tables and views (and the system tables when asked), by RDB$RELATIONS.
  std::vector<dataaccess::TTableInfo> ListTables(bool systemTables) override;
  std::vector<dataaccess::TColumnInfo> ListColumns(std::string_view table) override;
  const TQZIBParams& Params() const noexcept { return fParams; }
  // The code page of the connection's character set (0: its texts are UTF-8). Texts cross in
  // it both ways: FromClientText turns the client's text into the system's UTF-8,
  // ToClientText the system's into the code page's (false, the text unchanged, when a
  // character has no form there), ClientStatementText a statement's text or the error.
  uint16_t CodePage() const noexcept { return fCodePage; }
  void FromClientText(std::string& text) const;
  bool ToClientText(std::string& text) const;
  std::string ClientStatementText(const std::string& sql) const;
  // The server's character sets by id (RDB$CHARACTER_SETS, read when the connection opens):
  // the set's name and its bytes per character; nullptr for an id the server does not list.
  struct TCharSet {
    std::string Name;
    unsigned BytesPerChar = 1;
  };
  const TCharSet* CharSet(unsigned id) const noexcept;
  // Bytes per character of the connection's character set (the server describes text columns
  // in it, except those without one).
  unsigned CharLength() const noexcept { return fCharLength; }
  // A text column's length in characters: its length in bytes over its character set's width.
  unsigned Characters(unsigned charSet, unsigned bytes) const noexcept;

  Firebird::IMaster* Master() const noexcept { return fMaster; }
  Firebird::IAttachment* Attachment() const noexcept { return fAttachment; }
  // The explicit transaction, or a new one the caller ends (EndOwn).
  Firebird::ITransaction* TransactionFor(bool& own);
  void EndOwn(Firebird::ITransaction* transaction, bool commit);
  // A statement prepared with its metadata in TransactionFor's transaction (t, own); a failure
  // ends a new one and raises.
  Firebird::IStatement* PrepareInTransaction(const std::string& sql, Firebird::ITransaction*& t,
                                             bool& own);
  // Runs a text without parameters and results.
  void Exec(const std::string& sql);
  // Raises the status's error (formatted by the client) as EQZIBException; an error of a lost
  // attachment marks the connection lost.
  [[noreturn]] void Raise(Firebird::IStatus* status) const;
  // A number no other connection of the process has (a command knows the connection it
  // prepared its statement on by it).
  uint64_t Serial() const noexcept { return fSerial; }

 private:
  TQZIBParams fParams;
  uint16_t fCodePage = 0;
  Firebird::IMaster* fMaster = nullptr;
  Firebird::IAttachment* fAttachment = nullptr;
  Firebird::ITransaction* fExplicit = nullptr;
  mutable bool fLost = false;
  uint64_t fSerial;
  std::vector<TCharSet> fCharSets;  // by id; an empty name: no such set
  unsigned fCharLength = 1;

  void ReadCharSets();
};

class TQZIBDatabase;

// A session of the database. The main one (the database's Connect and TestConnection) opens
// an attachment of its own; the others take one from the database's pool and give it back reset
// (TQZIBConnection::Reset) when they disconnect or go. An attachment still holding
// statements or cursors of the session's commands (a session disconnected under them) is
// detached instead.
class TQZIBSession : public TQZPooledSession<TQZIBConnection> {
 public:
  explicit TQZIBSession(TQZIBDatabase& database, bool pooled = false);
  ~TQZIBSession() override;
  std::unique_ptr<TQZCustomSqlCommand> CreateCommand(TQZSQLCommandType type) override;
  TQZIBParams ConnectParams();

 protected:
  void PhysicalConnect() override;
  // Kept only reset (TQZIBConnection::Reset), with none of the session's statements or cursors
  // left on it, and made under the settings as they are.
  bool ResetForPool(TQZIBConnection& connection) override;

 private:
  TQZIBDatabase& fIB;
};

class TQZIBDatabase : public TQZPooledSessionsDatabase {
  QZ_CLASS(TQZIBDatabase, TQZPooledSessionsDatabase)
  QZ_PUBLISHED(TQZIBDatabase)

 public:
  // Literals and double-quoted names.
  TQZSQLScanSettings ParamScanSettings() const override { return {"''\"\"", '\0'}; }
  // The table's defaults, but the character set: a new database speaks "UTF8" (a file without
  // CodePage loads the line's "NONE").
  TQZIBDatabase();
  ~TQZIBDatabase() override;

  const std::string& CharacterSet() const noexcept { return fCharacterSet; }
  // A name of IBCharacterSets (others are refused); the client code page follows.
  void SetCharacterSet(const std::string& value);
  int32_t ClientCodePage() const noexcept { return fCodePage; }
  // Set when the last connection was made to a local database file.
  bool Local() const noexcept { return fLocal.load(); }
  // "CharLength": the bytes per character of the connection's character set as the server
  // gave it when the main session last connected, in decimal ("0" before).
  std::string CharLength() const { return std::to_string(fCharLength.load()); }
  void SetCharLength(unsigned value) noexcept { fCharLength = value; }

  virtual bool IsFirebird() const noexcept { return false; }
  // The client libraries in the order this kind tries them, joined by ",".
  std::string GetClientLibrary();
  // "ProviderName=InterBase;" ... "ClientLibrary=...;": a description that is shown, never
  // parsed; a path without a server part is resolved through the package's storage and sets
  // the local flag.
  std::string ConnectionDescription();
  // The local file of a path without a server part (through the package's storage).
  std::string ResolveLocalFile(const std::string& path);
  void SetLocal(bool value) noexcept { fLocal = value; }
  // The data-access settings this kind keeps without applying them (its connects take no
  // time-out, and its transactions wait for locks as the server does): the connection
  // time-out and the lock time-out (their lines' defaults until set); a change fires the change
  // notification. "Direct" is saved as false and not kept.
  int32_t ConnectionTimeout() const noexcept { return fConnectionTimeout; }
  void SetConnectionTimeout(int32_t value);
  int32_t LockTimeout() const noexcept { return fLockTimeout; }
  void SetLockTimeout(int32_t value);

  // The layer's keys, the pooled kinds' and CodePage (the character set; one no server has
  // loads as "NONE"), the table in ib_database.cpp.
  const TQZPublishedClass& SettingsClass() const override;
  static Ref<IQZConfigSchemeType> SettingsSchemeType();
  // The table's setter of CodePage: a name IBCharacterSets lacks sets "NONE".
  void LoadCharacterSet(const std::string& value);

  TQZDBServerType ServerType() override { return dstInterbase; }
  TQZDatabasePathType DatabasePathType() override { return dbpCustom; }
  std::string ConnectionStringFormat() override { return "[host[/port]:]databasepath.gdb"; }
  std::string GetDBMSCaption() override { return "InterBase"; }
  // Backslashes are plain characters in InterBase's and Firebird's strings.
  bool StandardStrings() override { return true; }
  // The server and the file's name: "db1:sales" for db1:C:\data\sales.old.fdb.
  std::string DisplayText() override { return IBDisplayText(DatabasePath()); }
  virtual std::string DatabaseFileExt() { return "*.gdb"; }
  std::vector<std::string> FileExts() override { return {"*.gdb; *.fdb", "*.gdb", "*.fdb", "*.*"}; }
  int32_t DefaultPrefetchRows() override { return 100; }
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  TQZDatabaseConfigurableOptions ConfigurableOptions() override;
  std::string GetSQLTypeName(TFieldType type) override;
  std::string UnboundedTextType() override { return "BLOB SUB_TYPE TEXT"; }

 protected:
  std::unique_ptr<TQZDatabaseSession> NewSession() override;

 private:
  std::string fCharacterSet;
  int32_t fCodePage = 0;
  std::atomic<bool> fLocal{false};
  std::atomic<unsigned> fCharLength{0};
  int32_t fConnectionTimeout{};
  int32_t fLockTimeout{};
};

class TQZFBDatabase : public TQZIBDatabase {
  QZ_CLASS(TQZFBDatabase, TQZIBDatabase)

 public:
  // The user "sysdba" with the Firebird settings' default password.
  TQZFBDatabase();
  bool IsFirebird() const noexcept override { return true; }
  TQZDBServerType ServerType() override { return dstFirebird; }
  std::string ConnectionStringFormat() override { return "[host[/port]:]databasepath.fdb"; }
  std::string GetDBMSCaption() override { return "Firebird"; }
  std::string BooleanLiteral(bool value) override { return value ? "TRUE" : "FALSE"; }
  std::string DatabaseFileExt() override { return "*.fdb"; }
  TQZDatabaseFeatures GetDatabaseFeatures() override;
  std::string GetSQLTypeName(TFieldType type) override;
};

// The system's data type and subtype of a client column (SQL_* type, subtype, scale).
TQZDataType IBDataType(unsigned type, int subType, int scale) noexcept;
TQZSQLDataSubType IBDataSubType(unsigned type, int subType, int scale) noexcept;

class TQZIBCommand final : public TQZConnectionCommand<TQZIBSession, TQZIBConnection> {
 public:
  TQZIBCommand(TQZIBSession& session, TQZSQLCommandType type);
  ~TQZIBCommand() override;

  bool DoEof() override { return fEof; }
  std::vector<TQZSQLFieldDefRec> FieldDefs() override;
  bool DoNext() override;
  void Close() override;
  bool GetValueAsBoolean(int32_t c, bool& v) override;
  bool GetValueAsDateTime(int32_t c, double& v) override;
  bool GetValueAsFloat(int32_t c, double& v) override;
  bool DoGetValueAsInteger(int32_t c, int64_t& v) override;
  bool GetValueAsString(int32_t c, std::string& v) override;
  bool GetValueAsVariant(int32_t c, Variant& v) override;

  const std::string& ServerText() const noexcept { return fServerText; }
  TQZSQLDataSubType ColumnSubType(int32_t c) const;
  // Rows sent to the server so far (every execution of a local database's batch counts one).
  int64_t SentRows() const noexcept { return fSentRows; }
  // Statements run for the rows of batches (an EXECUTE BLOCK holds many rows of an INSERT).
  int64_t BatchStatements() const noexcept { return fBatchStatements; }

 protected:
  void DoPrepare() override;
  void DoUnprepare() override;
  void DoExecute() override;
  void DoCancel() override;
  bool IsCancellationError(const std::exception& e) override;
  // A local database's batch: every row goes on its own (no rows are collected).
  bool CollectsBatchRows() const override;
  // A plain INSERT's rows go by EXECUTE BLOCK statements of many rows each; other texts (and
  // parameter types a block cannot declare) row by row.
  void SendBatch(const std::vector<std::vector<Variant>>& rows) override;

 private:
  struct TColumn;
  void Describe();
  void BuildInput();
  void BuildMessage(Firebird::IMessageMetadata* server, unsigned marks,
                    const std::function<const TQZSQLParam*(unsigned)>& param,
                    const std::function<const Variant&(unsigned, const TQZSQLParam&)>& value,
                    Firebird::IMessageMetadata*& out, std::vector<unsigned char>& buffer);
  // The block's parameter declarations per mark ("BIGINT", "VARCHAR(16) CHARACTER SET UTF8"),
  // empty when a mark's type cannot be declared.
  std::vector<std::string> BlockTypes();
  Firebird::IStatement* PrepareBlock(size_t rows, const std::vector<std::string>& types);
  void ReleaseBlock() noexcept;
  void Run();
  void FetchRow();
  void EndCursor(bool commit) noexcept;
  const TColumn& Cell(int32_t c) const;

  std::string fServerText;
  std::vector<std::string> fNames;
  std::vector<size_t> fMarkNames;
  Firebird::IStatement* fStatement = nullptr;
  Firebird::IMessageMetadata* fOutMeta = nullptr;
  Firebird::IMessageMetadata* fInMeta = nullptr;
  Firebird::IMessageMetadata* fServerInMeta = nullptr;
  Firebird::IStatement* fBlock = nullptr;
  size_t fBlockRows = 0;
  Firebird::IMessageMetadata* fBlockInMeta = nullptr;
  std::vector<unsigned char> fBlockBuffer;
  int64_t fBatchStatements = 0;
  Firebird::IResultSet* fCursor = nullptr;
  Firebird::ITransaction* fCursorTransaction = nullptr;
  bool fOwnTransaction = false;
  bool fSelect = false;
  std::vector<TColumn> fColumns;
  std::vector<unsigned char> fOutBuffer, fInBuffer;
  bool fEof = true;
  int64_t fSentRows = 0;
};

}  // namespace qz
