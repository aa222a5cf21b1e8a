// The settings editor's face of a database (IQZDatabaseConfigurator): the layer's settings
// read and written through the database's own setters (each fires the database's change
// notification when the value changes), the kind's answers (server type, path type, file
// masks, configurable options) and the write-only password: its getter always answers
// "********", so the stored password never leaves the database.
//
// The same object answers IQZDatabase (connecting, sessions, names and quoting), as the
// database answers both: its sessions (TQZDatabaseSessionFace) are sessions of the database's
// GetSession, given back by ReleaseSession or when the last reference goes.
//
// TQZDatabaseConfiguratorOf<Base> implements the IQZDatabaseConfigurator and IQZDatabase
// methods for a Base that is TQZImplements<TQZInterfacedObject, X, IQZDatabase, ...> with X
// derived from IQZDatabaseConfigurator; a connector adds its own interfaces' methods (sqlite/
// sqlite_configurator.h). The object holds its owner (the connection) alive.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/reference.h"
#include "nodes/io/db/database.h"
#include "nodes/io/db/db_intf.h"
#include "nodes/io/db/sql_defs.h"

namespace qz {

// A session of a database as the remote side holds it: the database's session is taken on
// first use (Open on the thread pool, or the first call that needs it) with a share in it, so
// that the session, and the commands made on it, keep working after the database let it go
// (a disconnect) until the face and its commands go.
class TQZDatabaseSessionFace
    : public TQZImplements<TQZInterfacedObject, IQZDatabaseSession, IQZDatabaseSessionOpener> {
  QZ_CLASS(TQZDatabaseSessionFace, TQZInterfacedObject)

 public:
  // owner: kept alive with the face; face: the database's remote face (get_Database).
  TQZDatabaseSessionFace(Ref<IUnknown> owner, TQZDatabase& database, Ref<IQZDatabase> face);
  ~TQZDatabaseSessionFace() override;

  Ref<IQZDatabase> get_Database() override { return fFace; }
  bool get_Connected() override;
  void Connect() override;
  bool get_InTransaction() override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void ExecSQL(std::string_view sql, bool ignoreErrors) override;
  void ExecSQLParamRecs(std::string_view sql, const std::vector<TQZSQLParamRec>& params,
                        bool ignoreErrors) override;
  void ExecSQLParamRecsOut(std::string_view sql, const std::vector<TQZSQLParamRec>& params,
                           std::vector<TQZSQLParamRec>& outParams, bool collectOutputs,
                           bool ignoreErrors) override;
  void ExecSQLParams(std::string_view sql, IQZSQLParams* params, bool paramCheck,
                     bool ignoreErrors) override;
  void ExecProc(std::string_view name, bool ignoreErrors) override;
  void ExecProcParams(std::string_view name, IQZSQLParams* params, bool paramCheck,
                      bool ignoreErrors) override;
  void ExecProcParamRecs(std::string_view name, const std::vector<TQZSQLParamRec>& params,
                         bool ignoreErrors) override;
  void ExecProcParamRecsOut(std::string_view name, const std::vector<TQZSQLParamRec>& params,
                            std::vector<TQZSQLParamRec>& outParams, bool collectOutputs,
                            bool ignoreErrors) override;
  void CreateTableByColumnInfos(std::string& table, IQZColumnInfos* columns) override;
  void CreateTableByFieldDefs(std::string& table, IQZSQLFieldDefs* defs) override;
  void CreateTableByFieldDefArray(std::string& table,
                                  const std::vector<TQZSQLFieldDefRec>& defs) override;
  std::vector<std::string> GetTableNames(IUnknown* process) override;
  // Without a process, a process of the database's progress tracker (when it reaches one) is
  // made for the listing: its total the number of tables, stepped once per table, completed
  // (or cancelled, or failed with the listing's error) at the end.
  Ref<IQZSQLTableDefs> GetTableDefs(IUnknown* process) override;
  std::vector<std::string> GetFieldNames(std::string_view table) override;
  // As GetTableDefs: a process of the database's progress tracker (when it reaches one), its
  // total the number of columns, stepped once per column; a cancel seen at a step ends the
  // definitions there.
  Ref<IQZSQLFieldDefs> GetFieldDefs(std::string_view table) override;
  void DeleteFrom(std::string_view table) override;
  void TruncateTable(std::string_view table) override;
  void CreateIndex(std::string_view table, std::string& index, std::string_view columns) override;
  std::string GetInsertSQLText(std::string_view table) override;
  // A command of the session (its type checked: select or table for a select command, modify
  // or stored procedure for a modify command); it keeps this face.
  Ref<IQZSelectSQLCommand> CreateSelectCommand(TQZSQLCommandType type) override;
  Ref<IQZModifySQLCommand> CreateModifyCommand(TQZSQLCommandType type) override;
  // The session's helper of the kind (nil for a kind without one); it keeps this face.
  Ref<IQZDBModifyHelper> CreateDeleteHelper() override;
  Ref<IQZDBModifyHelper> CreateUpdateHelper() override;
  void Open() override;

  TQZDatabase& Database() const noexcept { return *fDatabase; }
  // Gives the session back to its database (once; the face answers nothing useful after). The
  // session itself goes with the face's last command.
  void GiveBack();
  bool GivenBack();

 private:
  TQZDatabaseSession& Session();
  Ref<IUnknown> fOwner;
  TQZDatabase* fDatabase;
  Ref<IQZDatabase> fFace;
  std::mutex fLock;
  std::shared_ptr<TQZDatabaseSession> fSession;
  bool fGivenBack = false;
};

inline constexpr TQZMessage<1> SInvalidSettingValue = "Invalid setting value: %d";

// A value from a caller (the web client) outside its enumeration is refused.
template <class E>
E CheckedEnum(E value, E last) {
  if (static_cast<int>(value) < 0 || static_cast<int>(value) > static_cast<int>(last))
    throw EQZDBException(Format(SInvalidSettingValue, {TVarRec(static_cast<int32_t>(value))}));
  return value;
}

// IQZDatabase.ReleaseSession: the session given back and cleared; another database's session is
// refused ("Session does not belong to the database").
void ReleaseSessionFace(TQZDatabase& database, Ref<IQZDatabaseSession>& session);

template <class Base>
class TQZDatabaseConfiguratorOf : public Base {
 public:
  TQZDatabaseConfiguratorOf(Ref<IUnknown> owner, TQZDatabase& database)
      : fOwner(std::move(owner)), fDatabase(&database) {}

  TQZDatabase& Database() const noexcept { return *fDatabase; }

  TQZDBServerType get_ServerType() override { return fDatabase->ServerType(); }
  TQZDatabasePathType get_DatabasePathType() override { return fDatabase->DatabasePathType(); }
  std::string get_ConnectionStringFormat() override { return fDatabase->ConnectionStringFormat(); }
  bool get_SystemTables() override { return fDatabase->SystemTables(); }
  bool get_QuotedObjectNames() override { return fDatabase->QuotedObjectNames(); }
  void set_QuotedObjectNames(bool value) override { fDatabase->SetQuotedObjectNames(value); }
  void set_SystemTables(bool value) override { fDatabase->SetSystemTables(value); }
  std::vector<std::string> get_FileExts() override { return fDatabase->FileExts(); }
  std::vector<std::string> GetServerNames() override { return fDatabase->GetServerNames(); }
  std::vector<std::string> get_DefinedCharacterSets() override { return {}; }
  std::string get_DatabasePath() override { return fDatabase->DatabasePath(); }
  bool get_LoginPrompt() override { return fDatabase->LoginPrompt(); }
  std::string get_UserName() override { return fDatabase->UserName(); }
  std::string get_Password() override { return fDatabase->PasswordMask(); }
  std::string get_CharacterSet() override { return {}; }
  bool get_Direct() override { return false; }
  int32_t get_ConnectionTimeout() override { return 0; }
  int32_t get_LockTimeout() override { return 0; }
  TQZObjectQuotesType get_ObjectQuotes() override {
    const std::string left = fDatabase->ObjectLeftQuote();
    const std::string right = fDatabase->ObjectRightQuote();
    if (left == "[" && right == "]") return oqtSquareBrackets;
    if (left == "`" && right == "`") return oqtApostrophes;
    return oqtDoubleQuotes;
  }
  bool get_SupportSchema() override {
    return fDatabase->GetDatabaseFeatures().Contains(dfSupportSchema);
  }
  TQZTransactionIsolationLevel get_TransactionIsolationLevel() override {
    return fDatabase->TransactionIsolationLevel();
  }
  void set_DatabasePath(std::string_view value) override {
    fDatabase->SetDatabasePath(std::string(value));
  }
  void set_LoginPrompt(bool value) override { fDatabase->SetLoginPrompt(value); }
  void set_UserName(std::string_view value) override { fDatabase->SetUserName(std::string(value)); }
  void set_Password(std::string_view value) override { fDatabase->SetPassword(std::string(value)); }
  // The layer keeps no character set, direct mode, time-outs or schema switch:
  // a connector that offers them overrides these.
  void set_CharacterSet(std::string_view) override {}
  void set_Direct(bool) override {}
  void set_ConnectionTimeout(int32_t) override {}
  void set_LockTimeout(int32_t) override {}
  void set_ObjectQuotes(TQZObjectQuotesType value) override {
    if (value == oqtSquareBrackets)
      fDatabase->SetObjectQuotes("[", "]");
    else if (value == oqtApostrophes)
      fDatabase->SetObjectQuotes("`", "`");
    else
      fDatabase->SetObjectQuotes("\"", "\"");
  }
  void set_SupportSchema(bool) override {}
  // A level the enumeration does not have is refused.
  void set_TransactionIsolationLevel(TQZTransactionIsolationLevel value) override {
    fDatabase->SetTransactionIsolationLevel(CheckedEnum(value, tilSerializable));
  }
  TQZDatabaseConfigurableOptions get_ConfigurableOptions() override {
    return fDatabase->ConfigurableOptions();
  }

  // IQZDatabase
  void Connect() override { fDatabase->Connect(); }
  void TestConnection() override { fDatabase->TestConnection(); }
  Ref<IQZDatabaseSession> GetSession() override {
    Ref<TQZDatabaseSessionFace> face =
        NewSessionFace(fOwner, Ref<IQZDatabase>(static_cast<IQZDatabase*>(this)));
    return Ref<IQZDatabaseSession>(static_cast<IQZDatabaseSession*>(face.get()));
  }
  void ReleaseSession(Ref<IQZDatabaseSession>& session) override {
    ReleaseSessionFace(*fDatabase, session);
  }
  std::string PrepareObjectName(std::string_view name) override {
    return fDatabase->PrepareObjectName(name);
  }
  std::string PrepareFieldName(std::string_view name) override {
    return fDatabase->PrepareFieldName(name);
  }
  std::string ReplaceLikeEscapeSymbols(std::string_view text, char escape) override {
    return fDatabase->ReplaceLikeEscapeSymbols(text, escape);
  }
  std::string GetCreateTableSQLTextByColumnInfos(std::string_view table,
                                                 IQZColumnInfos* columns) override {
    return fDatabase->GetCreateTableSQLText(table, FieldDefRecsOfColumns(columns));
  }
  std::string GetCreateTableSQLTextByFieldDefs(std::string_view table,
                                               IQZSQLFieldDefs* defs) override {
    return fDatabase->GetCreateTableSQLText(table, FieldDefRecsOf(defs));
  }
  std::string GetCreateTableSQLTextByFieldDefArray(
      std::string_view table, const std::vector<TQZSQLFieldDefRec>& defs) override {
    return fDatabase->GetCreateTableSQLText(table, defs);
  }
  TQZDatabaseFeatures GetDatabaseFeatures() override { return fDatabase->GetDatabaseFeatures(); }
  std::string GetUniqueObjectName() override { return fDatabase->GetUniqueObjectName(); }
  std::string GetUniqueTableName() override { return fDatabase->GetUniqueTableName(); }
  std::string GetUniqueIndexName() override { return fDatabase->GetUniqueIndexName(); }
  bool get_Connected() override { return fDatabase->Connected(); }
  bool get_Ready() override { return fDatabase->Ready(); }
  std::string get_ObjectLeftQuote() override { return fDatabase->ObjectLeftQuote(); }
  std::string get_ObjectRightQuote() override { return fDatabase->ObjectRightQuote(); }
  int32_t get_DefaultPrefetchRows() override { return fDatabase->DefaultPrefetchRows(); }

 protected:
  // The face of a new session; a connector whose sessions answer an interface of their own
  // makes a face of its own class.
  virtual Ref<TQZDatabaseSessionFace> NewSessionFace(Ref<IUnknown> owner, Ref<IQZDatabase> face) {
    return Make<TQZDatabaseSessionFace>(std::move(owner), *fDatabase, std::move(face));
  }

 private:
  Ref<IUnknown> fOwner;
  TQZDatabase* fDatabase;
};

}  // namespace qz
