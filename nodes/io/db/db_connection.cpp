/*
 * Ties the database kinds to connection objects that can be configured, stored, tested and created
 * on request. A connection owns its TQZDatabase and gives it callbacks into the connection's
 * scope, while the settings are loaded and saved through a child element named Database. The kinds
 * are built from the same pieces: published properties, a configurator that forwards to the
 * database, MakeDatabaseConfigurator and a vendor's DoCreateInstance. The configurators hold plain
 * pointers into the connection, so the reference they are given to it is what keeps those pointers
 * valid. RegisterDatabaseConnectionKinds enters the kinds in ConnectionVendors, and
 * FinalizeDatabaseConnectionKinds takes them out again through the same registration slots.
 */
#include "nodes/io/db/db_connection.h"

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/registry/registries.h"
#include "core/registry/scopes.h"
#include "nodes/io/db/sqlite/sqlite_configurator.h"
#include "storage/file_storage_common.h"

namespace qz {

// Takes ownership of the database and wires it to the connection. The callbacks capture a bare
// this and add no reference, so they neither keep the connection alive nor form a cycle; they stay
// usable because the database is a member of the connection they point to.
TQZDBConnection::TQZDBConnection(IQZClassVendor* vendor, std::unique_ptr<TQZDatabase> database)
    : TQZForward(vendor), fDatabase(std::move(database)) {
  // A change of a database setting, whoever makes it, is reported as a change of the connection.
  fDatabase->OnChange = [this] { Changed(); };
  // The callbacks below look their service up in the scope at the moment of the call and keep
  // nothing, so they follow the scope as it is then, and a service that is absent leads to a
  // defined answer instead of an error.
  TQZDatabaseContext& context = fDatabase->Context();
  // The package's file storage, the node's caption and the application mode, found through
  // the connection's scope.
  context.AbsolutePath = [this](std::string_view path, std::string& absolute) {
    Ref<IQZFileStorage> storage;
    GetFileStorage(storage, static_cast<IQZInterfacesScopeEx*>(Scope()));
    // Without a storage the answer is false, the same as for a path the storage cannot resolve.
    return storage && storage->TryGetAbsolutePath(path, absolute);
  };
  // Sorts a reference into four outcomes so that the caller can tell them apart: no storage in the
  // scope, no such file, a file that exists but has no local path, and a file ready to open, whose
  // path is then in the out parameter.
  context.StorageFile = [this](std::string_view reference, std::string& path) {
    Ref<IQZFileStorage> storage;
    GetFileStorage(storage, static_cast<IQZInterfacesScopeEx*>(Scope()));
    if (!storage) return TQZStorageLookup::NoStorage;
    // An empty reference with a storage present answers Found and leaves path untouched, so Found
    // alone does not mean that a path was filled in.
    if (reference.empty()) return TQZStorageLookup::Found;
    // Existence is asked before the local path, since a failure of TryGetLocalPath alone could not
    // tell a missing file from one that cannot be had locally.
    if (!storage->FileExists(reference)) return TQZStorageLookup::NotFound;
    // A success that yields an empty path counts as Unavailable too, so for a non-empty reference
    // Found comes with a non-empty path.
    if (!storage->TryGetLocalPath(reference, path) || path.empty())
      return TQZStorageLookup::Unavailable;
    return TQZStorageLookup::Found;
  };
  context.Caption = [this]() -> std::optional<std::string> {
    // No caption service gives nullopt, which the database can tell from a caption that is present
    // but empty.
    Ref<IQZCaptionInfo> caption = Scope()->Find<IQZCaptionInfo>();
    if (!caption) return std::nullopt;
    return caption->get_Caption();
  };
  // The result is nil when the scope has no tracker.
  context.ProgressTracker = [this] { return Scope()->Find<IQZProgressTracker>(); };
  // Workflow variables (%name%) in paths and credentials, by the variables of the scope.
  context.Substitute = [this](std::string_view text) -> std::string {
    Ref<IQZVariableUtils> variables;
    // Without the variable service the text comes back as written: a path such as "%dir%/a.db"
    // keeps its %dir%.
    if (!Scope()->FindTypedObject(IQZVariableUtils::IID, variables.put_void()) || !variables)
      return std::string(text);
    return variables->Substitute(text);
  };
  context.Vendor = [this]() -> Ref<IUnknown> {
    // The vendor is handed on as a plain IUnknown; a connection without one gives nil.
    Ref<IQZClassVendor> vendor = get_Vendor();
    return vendor ? Ref<IUnknown>(vendor.get()) : nullptr;
  };
  context.AppMode = [this] {
    Ref<IQZApplicationContext> app = Scope()->Find<IQZApplicationContext>();
    // The condition reads as (app and mode equal to amRun): run mode needs a context that says so,
    // and a connection whose scope has no application context is treated as being in design.
    return app && app->get_ApplicationMode() == amRun ? lamRun : lamDesign;
  };
}

TQZDBConnection::~TQZDBConnection() = default;

// Checks the connection parameters inside a block that gathers queued exceptions, so that problems
// queued during the check are raised together at its end and not lost. Returning normally means
// the check neither threw nor left a queue that was raised.
void TQZDBConnection::Verify() {
  TQZQueuedExceptionsBlock block;
  try {
    fDatabase->CheckConnectionParams();
  } catch (...) {
    // The exception in flight ends the block, joining what was queued before it. The rethrow after
    // it covers the case where this call returns, so a failed check cannot pass for a good one.
    block.EndWithCurrent(qeaQueueRaise);
    throw;
  }
  // Reached only when the check did not throw; errors that were merely queued still come out here.
  block.End(qeaQueueRaise);
}

// Takes a snapshot of the connection's settings by writing them to a configuration of its own,
// through the same persistence interface that stores the connection. A second call replaces the
// first snapshot; RestoreSettings reads it back.
void TQZDBConnection::KeepSettings() {
  // The cast goes by way of TQZConnection so that its IQZConfigPersistEx is the one used;
  // RestoreSettings takes the same route, and the two must agree.
  auto* persist = static_cast<IQZConfigPersistEx*>(static_cast<TQZConnection*>(this));
  Ref<IQZConfigSchemeType> type = persist->get_SchemeType();
  // The scheme is made from the connection's own scheme type, so the snapshot has room for just
  // what this kind of connection stores.
  Ref<IQZConfig> kept = CreateConfig(CreateScheme("Connection", type.get()).get());
  kept->WriteObjectEx("Connection", persist);
  // The member is set last: if writing throws, an earlier snapshot stays as it was.
  fKeptSettings = std::move(kept);
}

// Puts the settings back as KeepSettings found them; without a snapshot it does nothing.
void TQZDBConnection::RestoreSettings() {
  if (!fKeptSettings) return;
  // The snapshot is moved out before it is read, so it serves one restore: a second call finds
  // none, and neither does a call after a read that threw.
  Ref<IQZConfig> kept = std::move(fKeptSettings);
  // The element name has to be the one KeepSettings wrote under.
  kept->ReadObject("Connection",
                   static_cast<IQZConfigPersistEx*>(static_cast<TQZConnection*>(this)));
}

// Connecting acts on the database's main session, whereas disconnecting, below, goes to the
// database as a whole.
void TQZDBConnection::DoConnect() { fDatabase->MainSession().ApplyConnectionParams(); }

void TQZDBConnection::DoDisconnect() { fDatabase->Disconnect(); }

// Verify goes first, so bad parameters are reported as such before a connection is tried. The
// ClickHouse connection has its own version, which goes on to list the tables.
void TQZDBConnection::DoTestConnection() {
  Verify();
  fDatabase->TestConnection();
}

// Reads the database's settings from the Database child. A configuration without that child is
// accepted, and the database then keeps the settings it has.
void TQZDBConnection::LoadDatabase(IQZConfigReaderElement* parent) {
  Ref<IQZConfigReaderElement> child = parent->GetReaderElements()->FindReader("Database");
  if (child) fDatabase->LoadSettings(*child);
}

// Counterpart of LoadDatabase: the child is added even if the settings are all defaults, with the
// scheme type that DatabaseSchemeType gives for this kind. The name must stay the same here, in
// LoadDatabase and in the published properties, or stored settings would not be found again.
void TQZDBConnection::SaveDatabase(IQZConfigWriterElement* parent) {
  Ref<IQZConfigWriterElement> child =
      parent->GetWriterElements()->Add("Database", DatabaseSchemeType().get());
  fDatabase->SaveSettings(*child);
}

namespace {
// Passed by address to the published properties below, which take the scheme type of the Database
// child from it. The other kinds have a function of the same form.
Ref<IQZConfigSchemeType> SQLiteSettingsType() { return TQZSQLiteDatabase::SettingsSchemeType(); }
}  // namespace

// The child element binds LoadDatabase and SaveDatabase to the name Database, so the settings are
// stored by the database itself and not property by property.
QZ_PUBLISHED_PROPERTIES(
    TQZSQLiteDBConnection,
    ChildElement<&TQZSQLiteDBConnection::LoadDatabase, &TQZSQLiteDBConnection::SaveDatabase>(
        "Database", &SQLiteSettingsType)
        .Caption("База данных"))

Ref<IQZDatabaseConfigurator> TQZSQLiteDBConnection::MakeDatabaseConfigurator() {
  // Each call makes a new configurator. The reference to this connection is what keeps SQLite(), a
  // plain reference into the connection, valid for as long as the caller holds the configurator.
  // Keeping the result in a Ref of the connection itself would make a cycle in which neither
  // object goes.
  Ref<TQZSQLiteDatabaseConfigurator> c = Make<TQZSQLiteDatabaseConfigurator>(
      Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), SQLite());
  // The class answers several interfaces, so the cast names the one through which
  // IQZDatabaseConfigurator is reached. The returned Ref has its own count, and the object
  // outlives the local c.
  return Ref<IQZDatabaseConfigurator>(static_cast<IQZSQLiteUniDACDatabaseConfigurator*>(c.get()));
}

// Makes a connection and answers it under the interface asked for, or nil if the connection does
// not have that interface. The DoCreateInstance methods of the other vendors work the same way.
Ref<IUnknown> TQZSQLiteDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  // The vendor passes itself on, so the new connection knows what made it; this is also what the
  // context's Vendor callback later answers.
  Ref<TQZSQLiteDBConnection> c =
      Make<TQZSQLiteDBConnection>(static_cast<IQZSQLiteUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  // On a refusal the result is cleared, and the new connection goes with c, its last reference,
  // when the method returns.
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> ClickHouseSettingsType() {
  return TQZClickHouseDatabase::SettingsSchemeType();
}
}  // namespace

// The single settings are published for editing only: Stored(false) keeps them out of the saved
// connection, where the Database child already carries them. Storing them as well would leave two
// copies that could disagree on loading.
QZ_PUBLISHED_PROPERTIES(
    TQZClickHouseDBConnection,
    ChildElement<&TQZClickHouseDBConnection::LoadDatabase,
                 &TQZClickHouseDBConnection::SaveDatabase>("Database", &ClickHouseSettingsType)
        .Caption("База данных"),
    QZ_PROP_INTF(Address).Stored(false).Caption("Address (host[:port][:database])"),
    // The database's settings under their own captions.
    QZ_PROP_INTF(User).Stored(false).Caption("Пользователь"),
    QZ_PROP_INTF(Password).Stored(false).Caption("Password"),
    QZ_PROP_INTF(Compression).Stored(false).Caption("Метод сжатия данных"),
    QZ_PROP_INTF(LocalTimeZone).Stored(false).Caption("Учитывать временную зону"),
    QZ_PROP_INTF(ConnectionTimeout).Stored(false).Caption("Connection timeout"),
    QZ_PROP_INTF(LockTimeout).Stored(false).Caption("Lock timeout"))

namespace {
// A session of a ClickHouse database as the remote side holds it.
class TQZClickHouseSessionFace
    : public TQZImplementsForwarding<TQZDatabaseSessionFace, TQZForwards<IQZDatabaseSession>,
                                     IQZClickHouseDatabaseSession> {
  // The class adds an interface and no behaviour: the IQZDatabaseSession calls that arrive through
  // IQZClickHouseDatabaseSession are forwarded to the methods of TQZDatabaseSessionFace, and the
  // constructors are inherited.
  QZ_CLASS(TQZClickHouseSessionFace, TQZDatabaseSessionFace)

 public:
  using TQZForward::TQZForward;
};

// The ClickHouse connector's settings editor over its database (IQZClickHouseDatabase): the
// layer's settings with the time-outs, the compression, the time zone switch and the SSL
// settings (the same object answers IQZDBSSLConfigurator; the key password is written only).
// Its sessions answer IQZClickHouseDatabaseSession.
using TQZClickHouseDatabaseConfiguratorBase = TQZDatabaseConfiguratorOf<
    TQZImplements<TQZInterfacedObject, IQZClickHouseDatabaseConfigurator, IQZClickHouseDatabase,
                  IQZDBSSLConfigurable, IQZDBSSLConfigurator>>;

class TQZClickHouseDatabaseConfigurator : public TQZClickHouseDatabaseConfiguratorBase {
  QZ_CLASS(TQZClickHouseDatabaseConfigurator, TQZClickHouseDatabaseConfiguratorBase)

 public:
  // The database is handed over twice, to the base as the general type its forwarding methods need
  // and to fClickHouse as the concrete one.
  TQZClickHouseDatabaseConfigurator(Ref<IUnknown> owner, TQZClickHouseDatabase& database)
      : TQZClickHouseDatabaseConfiguratorBase(std::move(owner), database), fClickHouse(&database) {}

  // The layer's version answers 0 and ignores what is set, so the getter and the setter of each
  // time-out have to be overridden as a pair for the value to hold.
  int32_t get_ConnectionTimeout() override { return fClickHouse->ConnectionTimeout(); }
  void set_ConnectionTimeout(int32_t value) override { fClickHouse->SetConnectionTimeout(value); }
  int32_t get_LockTimeout() override { return fClickHouse->LockTimeout(); }
  void set_LockTimeout(int32_t value) override { fClickHouse->SetLockTimeout(value); }
  Ref<IQZDBSSLConfigurator> get_SSLConfigurator() override {
    // Not a separate object but another interface of this one: whoever keeps the SSL settings
    // keeps the whole configurator, and through it the connection, alive.
    return Ref<IQZDBSSLConfigurator>(static_cast<IQZDBSSLConfigurator*>(this));
  }
  TQZClickHouseCompressionMethod get_CompressionMethod() override {
    return ClickHouseCompression(*fClickHouse);
  }
  void set_CompressionMethod(TQZClickHouseCompressionMethod value) override {
    // Goes through the shared function and not straight to the database, so the range check there
    // applies to values set in the editor.
    SetClickHouseCompression(*fClickHouse, value);
  }
  bool get_IsLocalTimeZone() override { return fClickHouse->IsLocalTimeZone(); }
  void set_IsLocalTimeZone(bool value) override { fClickHouse->SetIsLocalTimeZone(value); }

  // The SSL values live in the database's SSL object. Nothing is cached here, so two configurators
  // of one connection see each other's changes.
  bool get_UseSSL() override { return fClickHouse->SSL().UseSSL(); }
  TQZSSLMode get_SSLMode() override { return fClickHouse->SSL().SSLMode(); }
  std::string get_SSLCA() override { return fClickHouse->SSL().SSLCA(); }
  std::string get_SSLCert() override { return fClickHouse->SSL().SSLCert(); }
  std::string get_SSLKey() override { return fClickHouse->SSL().SSLKey(); }
  std::string get_SSLKeyPassword() override { return fClickHouse->SSL().SSLKeyPassword(); }
  void set_UseSSL(bool value) override { fClickHouse->SSL().SetUseSSL(value); }
  void set_SSLMode(TQZSSLMode value) override { fClickHouse->SSL().SetSSLMode(value); }
  void set_SSLCA(std::string_view value) override {
    fClickHouse->SSL().SetSSLCA(std::string(value));
  }
  void set_SSLCert(std::string_view value) override {
    fClickHouse->SSL().SetSSLCert(std::string(value));
  }
  void set_SSLKey(std::string_view value) override {
    fClickHouse->SSL().SetSSLKey(std::string(value));
  }
  void set_SSLKeyPassword(std::string_view value) override {
    fClickHouse->SSL().SetSSLKeyPassword(std::string(value));
  }

 protected:
  // Called by the base's GetSession. Overriding it is enough to make the sessions handed out by
  // this configurator answer IQZClickHouseDatabaseSession as well; face is this configurator, and
  // owner is the connection.
  Ref<TQZDatabaseSessionFace> NewSessionFace(Ref<IUnknown> owner, Ref<IQZDatabase> face) override {
    return Make<TQZClickHouseSessionFace>(std::move(owner), *fClickHouse, std::move(face));
  }

 private:
  // The same object as the base's database pointer, kept under its own type to reach the settings
  // the general class does not have. It is not owned; the owner reference held by the base keeps
  // it valid.
  TQZClickHouseDatabase* fClickHouse;
};
}  // namespace

TQZClickHouseCompressionMethod ClickHouseCompression(const TQZClickHouseDatabase& database) {
  return database.CompressionMethod();
}

// Sets the compression after checking the range, and throws EQZDBException without touching the
// database if the value is outside it.
void SetClickHouseCompression(TQZClickHouseDatabase& database,
                              TQZClickHouseCompressionMethod value) {
  // The second argument must be the last value of the enumeration. A value of -1 is refused with
  // "Invalid setting value: -1", as is one past ccmLZ4; a method added after ccmLZ4 would be
  // refused too until this bound is moved.
  database.SetCompressionMethod(CheckedEnum(value, ccmLZ4));
}

Ref<IQZDatabaseConfigurator> TQZClickHouseDBConnection::MakeDatabaseConfigurator() {
  Ref<TQZClickHouseDatabaseConfigurator> c = Make<TQZClickHouseDatabaseConfigurator>(
      Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), ClickHouse());
  return Ref<IQZDatabaseConfigurator>(static_cast<IQZDatabaseConfigurator*>(c.get()));
}

// Tests the connection and then collects a description of its tables in fTables. Once the test
// itself has passed, the session is given back exactly once on each way out, and where the
// database is disconnected, that comes after the session's return.
void TQZClickHouseDBConnection::DoTestConnection() {
  Verify();
  TQZClickHouseDatabase& db = ClickHouse();
  db.TestConnection();
  // The server's description and its tables with their columns, through a session of their
  // own: a line a table, "default.t (id Int32, name String)".
  TQZDatabaseSession* session = nullptr;
  // The session pointer is declared outside the try block so that the handlers can see it; it is
  // still null if GetSession itself threw, which is why they test it.
  try {
    session = db.GetSession();
    const auto defs = session->GetTableDefs();
    // The cast is unchecked and relies on a ClickHouse database making sessions of the class
    // TQZClickHouseSession. The result maps a table's name to its column texts, each already in
    // the form "id Int32".
    const auto columns = static_cast<TQZClickHouseSession*>(session)->ListColumns();
    std::string tables;
    for (const auto& [name, type] : defs) {
      // The line break goes before a table and not after it, so the text neither begins nor ends
      // with an empty line.
      if (!tables.empty()) tables += "\n";
      tables += name;
      const auto found = columns.find(name);
      // A table with no entry in the column map is still listed, by its name alone and without
      // brackets.
      if (found == columns.end()) continue;
      tables += " (";
      // The separator is put before each column but the first: "id Int32" at i = 0 and ", name
      // String" at i = 1 give "id Int32, name String".
      for (size_t i = 0; i < found->second.size(); ++i)
        tables += (i ? ", " : "") + found->second[i];
      tables += ")";
    }
    // Assigned only when the listing is complete, so a failure halfway leaves the earlier text in
    // place and not a partial one.
    fTables = tables;
  } catch (const EAbort&) {
    // An abort goes on unchanged. This handler has to stand before the one for std::exception,
    // which would otherwise be able to take it and report it as a failed test.
    if (session) db.ReleaseSession(session);
    throw;
  } catch (const std::exception& e) {
    // The session goes back before Disconnect, while the database it belongs to is still
    // connected.
    if (session) db.ReleaseSession(session);
    db.Disconnect();
    // The error is raised under the connection test's message, with the original exception
    // attached as its cause. Raise does not return, so the release below is not run a second time
    // for the same session.
    EQZException(Format(SConnectionTestError, {std::string(e.what())}),
                 AsException(std::current_exception()))
        .Raise();
  }
  db.ReleaseSession(session);
  db.Disconnect();
}

Ref<IUnknown> TQZClickHouseDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZClickHouseDBConnection> c =
      Make<TQZClickHouseDBConnection>(static_cast<IQZClickHouseDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> PostgreSQLSettingsType() {
  return TQZPostgreSQLDatabase::SettingsSchemeType();
}
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZPostgreSQLDBConnection,
    ChildElement<&TQZPostgreSQLDBConnection::LoadDatabase,
                 &TQZPostgreSQLDBConnection::SaveDatabase>("Database", &PostgreSQLSettingsType)
        .Caption("База данных"))

namespace {
// The settings of a database's sessions' pool (Database: PoolOptions, SetPoolOptions and
// ConfigurableOptions) for a configurator that answers IQZConnPoolConfigurable and
// IQZConnPoolConfigurator: the same object is the pool's settings, none when the kind offers
// no pooling.
template <class Base, class Database>
class TQZPoolConfiguratorOf : public Base {
 public:
  // Base gets the database as its general type; fPooled keeps the concrete one, because the pool
  // options are read and set through methods of Database.
  TQZPoolConfiguratorOf(Ref<IUnknown> owner, Database& database)
      : Base(std::move(owner), database), fPooled(&database) {}

  Ref<IQZConnPoolConfigurator> get_PoolingOptions() override {
    // Nil tells the caller that there are no pool settings to show. The pool's own getters and
    // setters do not repeat this check, so the decision rests on this method alone.
    if (!fPooled->ConfigurableOptions().Contains(dcoPooling)) return nullptr;
    return Ref<IQZConnPoolConfigurator>(static_cast<IQZConnPoolConfigurator*>(this));
  }
  int32_t get_MinPoolSize() override { return fPooled->PoolOptions().MinPoolSize; }
  int32_t get_MaxPoolSize() override { return fPooled->PoolOptions().MaxPoolSize; }
  int32_t get_ConnectionLifeTime() override { return fPooled->PoolOptions().ConnectionLifeTime; }
  bool get_ValidatePoolConnection() override { return fPooled->PoolOptions().Validate; }
  bool get_ClearPoolOnDeactivate() override { return fPooled->PoolOptions().ClearPoolOnDeactivate; }
  // The pool setters change one value each and leave the work to SetPool.
  void set_MinPoolSize(int32_t value) override {
    SetPool([&](dataaccess::TPoolOptions& o) { o.MinPoolSize = value; });
  }
  void set_MaxPoolSize(int32_t value) override {
    SetPool([&](dataaccess::TPoolOptions& o) { o.MaxPoolSize = value; });
  }
  void set_ConnectionLifeTime(int32_t value) override {
    SetPool([&](dataaccess::TPoolOptions& o) { o.ConnectionLifeTime = value; });
  }
  void set_ValidatePoolConnection(bool value) override {
    SetPool([&](dataaccess::TPoolOptions& o) { o.Validate = value; });
  }
  void set_ClearPoolOnDeactivate(bool value) override {
    SetPool([&](dataaccess::TPoolOptions& o) { o.ClearPoolOnDeactivate = value; });
  }

 private:
  // Changes one pool option through a copy, since the database takes its options as a whole.
  // Passing a freshly made TPoolOptions instead would reset the others to their defaults.
  template <class Change>
  void SetPool(Change change) {
    // With MinPoolSize 2 and MaxPoolSize 100, set_MaxPoolSize(20) copies {2, 100}, turns the copy
    // into {2, 20} and sets that; the minimum, the life time and the two switches go back as they
    // were.
    dataaccess::TPoolOptions o = fPooled->PoolOptions();
    change(o);
    fPooled->SetPoolOptions(o);
  }
  Database* fPooled;
};

// The layer's settings editor over a PostgreSQL database, with its time-outs and its SSL
// settings (the same object answers IQZDBSSLConfigurator; the key password is written only) and
// its sessions' pool.
using TQZPostgreSQLDatabaseConfiguratorBase =
    TQZPoolConfiguratorOf<TQZDatabaseConfiguratorOf<TQZImplements<
                              TQZInterfacedObject, IQZPostgresUniDACDatabaseConfigurator,
                              IQZDatabase, IQZDBSSLConfigurable, IQZDBSSLConfigurator,
                              IQZConnPoolConfigurable, IQZConnPoolConfigurator>>,
                          TQZPostgreSQLDatabase>;

class TQZPostgreSQLDatabaseConfigurator : public TQZPostgreSQLDatabaseConfiguratorBase {
  QZ_CLASS(TQZPostgreSQLDatabaseConfigurator, TQZPostgreSQLDatabaseConfiguratorBase)

 public:
  // The pool layer, the general layer and this class each keep their own pointer to the one
  // database; the owner reference is held once, by the general layer.
  TQZPostgreSQLDatabaseConfigurator(Ref<IUnknown> owner, TQZPostgreSQLDatabase& database)
      : TQZPostgreSQLDatabaseConfiguratorBase(std::move(owner), database), fPG(&database) {}

  // Fixed for this kind: the setter stays the layer's, which ignores its value, so an attempt to
  // switch it off has no effect and is not an error.
  bool get_Direct() override { return true; }
  int32_t get_ConnectionTimeout() override { return fPG->ConnectionTimeout(); }
  void set_ConnectionTimeout(int32_t value) override { fPG->SetConnectionTimeout(value); }
  int32_t get_LockTimeout() override { return fPG->LockTimeout(); }
  void set_LockTimeout(int32_t value) override { fPG->SetLockTimeout(value); }
  // Answers this same object, as get_PoolingOptions of the base does for the pool, so the editor's
  // parts share one lifetime.
  Ref<IQZDBSSLConfigurator> get_SSLConfigurator() override {
    return Ref<IQZDBSSLConfigurator>(static_cast<IQZDBSSLConfigurator*>(this));
  }

  bool get_UseSSL() override { return fPG->SSL().UseSSL(); }
  TQZSSLMode get_SSLMode() override { return fPG->SSL().SSLMode(); }
  std::string get_SSLCA() override { return fPG->SSL().SSLCA(); }
  std::string get_SSLCert() override { return fPG->SSL().SSLCert(); }
  std::string get_SSLKey() override { return fPG->SSL().SSLKey(); }
  std::string get_SSLKeyPassword() override { return fPG->SSL().SSLKeyPassword(); }
  void set_UseSSL(bool value) override { fPG->SSL().SetUseSSL(value); }
  void set_SSLMode(TQZSSLMode value) override { fPG->SSL().SetSSLMode(value); }
  void set_SSLCA(std::string_view value) override { fPG->SSL().SetSSLCA(std::string(value)); }
  void set_SSLCert(std::string_view value) override { fPG->SSL().SetSSLCert(std::string(value)); }
  void set_SSLKey(std::string_view value) override { fPG->SSL().SetSSLKey(std::string(value)); }
  void set_SSLKeyPassword(std::string_view value) override {
    fPG->SSL().SetSSLKeyPassword(std::string(value));
  }

 private:
  // Not owned; valid while the connection held by the base lives.
  TQZPostgreSQLDatabase* fPG;
};
}  // namespace

Ref<IQZDatabaseConfigurator> TQZPostgreSQLDBConnection::MakeDatabaseConfigurator() {
  // Hands out a new configurator holding this connection, in the same way as the SQLite connection
  // does.
  Ref<TQZPostgreSQLDatabaseConfigurator> c = Make<TQZPostgreSQLDatabaseConfigurator>(
      Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), PostgreSQL());
  return Ref<IQZDatabaseConfigurator>(static_cast<IQZPostgresUniDACDatabaseConfigurator*>(c.get()));
}

Ref<IUnknown> TQZPostgreSQLDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZPostgreSQLDBConnection> c =
      Make<TQZPostgreSQLDBConnection>(static_cast<IQZPostgresUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> MySQLSettingsType() { return TQZMySQLDatabase::SettingsSchemeType(); }
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZMySQLDBConnection,
    ChildElement<&TQZMySQLDBConnection::LoadDatabase, &TQZMySQLDBConnection::SaveDatabase>(
        "Database", &MySQLSettingsType)
        .Caption("База данных"))

namespace {
// The layer's settings editor over a MySQL database: Direct, the lock time-out, the session
// time-out of a transaction, the SSL settings (the same object answers
// IQZDBSSLConfigurator; the key password is written only) and its sessions' pool.
using TQZMySQLDatabaseConfiguratorBase = TQZPoolConfiguratorOf<
    TQZDatabaseConfiguratorOf<TQZImplements<TQZInterfacedObject, IQZMyUniDACDatabaseConfigurator,
                                            IQZDatabase, IQZDBSSLConfigurable, IQZDBSSLConfigurator,
                                            IQZConnPoolConfigurable, IQZConnPoolConfigurator>>,
    TQZMySQLDatabase>;

class TQZMySQLDatabaseConfigurator : public TQZMySQLDatabaseConfiguratorBase {
  QZ_CLASS(TQZMySQLDatabaseConfigurator, TQZMySQLDatabaseConfiguratorBase)

 public:
  TQZMySQLDatabaseConfigurator(Ref<IUnknown> owner, TQZMySQLDatabase& database)
      : TQZMySQLDatabaseConfiguratorBase(std::move(owner), database), fMy(&database) {}

  // Unlike the PostgreSQL configurator, where it is fixed, this one reads and writes Direct in the
  // database.
  bool get_Direct() override { return fMy->Direct(); }
  void set_Direct(bool value) override { fMy->SetDirect(value); }
  int32_t get_LockTimeout() override { return fMy->LockTimeout(); }
  void set_LockTimeout(int32_t value) override { fMy->SetLockTimeout(value); }
  int32_t get_ConnectionTimeout() override { return fMy->ConnectionTimeout(); }
  void set_ConnectionTimeout(int32_t value) override { fMy->SetConnectionTimeout(value); }
  // A setting of the MySQL interface alone: the layer has no version of it to fall back on, so
  // both methods must be given here.
  int32_t get_WaitTimeoutTransaction() override { return fMy->WaitTimeoutTransaction(); }
  void set_WaitTimeoutTransaction(int32_t value) override { fMy->SetWaitTimeoutTransaction(value); }
  Ref<IQZDBSSLConfigurator> get_SSLConfigurator() override {
    return Ref<IQZDBSSLConfigurator>(static_cast<IQZDBSSLConfigurator*>(this));
  }

  bool get_UseSSL() override { return fMy->SSL().UseSSL(); }
  TQZSSLMode get_SSLMode() override { return fMy->SSL().SSLMode(); }
  std::string get_SSLCA() override { return fMy->SSL().SSLCA(); }
  std::string get_SSLCert() override { return fMy->SSL().SSLCert(); }
  std::string get_SSLKey() override { return fMy->SSL().SSLKey(); }
  std::string get_SSLKeyPassword() override { return fMy->SSL().SSLKeyPassword(); }
  void set_UseSSL(bool value) override { fMy->SSL().SetUseSSL(value); }
  void set_SSLMode(TQZSSLMode value) override { fMy->SSL().SetSSLMode(value); }
  void set_SSLCA(std::string_view value) override { fMy->SSL().SetSSLCA(std::string(value)); }
  void set_SSLCert(std::string_view value) override { fMy->SSL().SetSSLCert(std::string(value)); }
  void set_SSLKey(std::string_view value) override { fMy->SSL().SetSSLKey(std::string(value)); }
  void set_SSLKeyPassword(std::string_view value) override {
    fMy->SSL().SetSSLKeyPassword(std::string(value));
  }

 private:
  TQZMySQLDatabase* fMy;
};
}  // namespace

Ref<IQZDatabaseConfigurator> TQZMySQLDBConnection::MakeDatabaseConfigurator() {
  Ref<TQZMySQLDatabaseConfigurator> c = Make<TQZMySQLDatabaseConfigurator>(
      Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), MySQL());
  return Ref<IQZDatabaseConfigurator>(static_cast<IQZMyUniDACDatabaseConfigurator*>(c.get()));
}

Ref<IUnknown> TQZMySQLDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZMySQLDBConnection> c =
      Make<TQZMySQLDBConnection>(static_cast<IQZMyUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> ODBCSettingsType() { return TQZODBCDatabase::SettingsSchemeType(); }
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZODBCDBConnection,
    ChildElement<&TQZODBCDBConnection::LoadDatabase, &TQZODBCDBConnection::SaveDatabase>(
        "Database", &ODBCSettingsType)
        .Caption("База данных"))

namespace {
// The layer's settings editor over an ODBC database: the data sources of the driver manager
// for the path's drop-down, the connection time-out and the sessions' pool (none for a kind
// without pooling).
// The Access, Excel, BigQuery and MS SQL connectors answer the same under their own interfaces.
template <class Intf>
using TQZODBCDatabaseConfiguratorBase = TQZPoolConfiguratorOf<
    TQZDatabaseConfiguratorOf<TQZImplements<TQZInterfacedObject, Intf, IQZDatabase,
                                            IQZConnPoolConfigurable, IQZConnPoolConfigurator>>,
    TQZODBCDatabase>;

// One template serves several kinds because they differ here only in the interface they answer,
// Intf. The database is taken as TQZODBCDatabase, so a kind can pass its own database class as
// long as that derives from it.
template <class Intf>
class TQZODBCDatabaseConfigurator : public TQZODBCDatabaseConfiguratorBase<Intf> {
  // Because the base depends on Intf, a method inherited from it has to be named through this-> or
  // the base when called from code added here; the methods below avoid the question by using
  // fODBC.
  QZ_CLASS(TQZODBCDatabaseConfigurator, TQZODBCDatabaseConfiguratorBase<Intf>)

 public:
  TQZODBCDatabaseConfigurator(Ref<IUnknown> owner, TQZODBCDatabase& database)
      : TQZODBCDatabaseConfiguratorBase<Intf>(std::move(owner), database), fODBC(&database) {}

  // Both time-outs replace the layer's versions, which answer 0 and drop what is set.
  int32_t get_ConnectionTimeout() override { return fODBC->ConnectionTimeout(); }
  void set_ConnectionTimeout(int32_t value) override { fODBC->SetConnectionTimeout(value); }
  int32_t get_LockTimeout() override { return fODBC->LockTimeout(); }
  void set_LockTimeout(int32_t value) override { fODBC->SetLockTimeout(value); }

 private:
  TQZODBCDatabase* fODBC;
};
}  // namespace

Ref<IQZDatabaseConfigurator> TQZODBCDBConnection::MakeDatabaseConfigurator() {
  using TConfigurator = TQZODBCDatabaseConfigurator<IQZODBCUniDACDatabaseConfigurator>;
  Ref<TConfigurator> c =
      Make<TConfigurator>(Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), ODBC());
  // The cast names the interface the template was made with. When the template is used for another
  // kind, the type argument and this cast have to change together.
  return Ref<IQZDatabaseConfigurator>(static_cast<IQZODBCUniDACDatabaseConfigurator*>(c.get()));
}

Ref<IUnknown> TQZODBCDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZODBCDBConnection> c =
      Make<TQZODBCDBConnection>(static_cast<IQZODBCUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> AccessSettingsType() { return TQZAccessDatabase::SettingsSchemeType(); }
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZAccessDBConnection,
    ChildElement<&TQZAccessDBConnection::LoadDatabase, &TQZAccessDBConnection::SaveDatabase>(
        "Database", &AccessSettingsType)
        .Caption("База данных"))

Ref<IQZDatabaseConfigurator> TQZAccessDBConnection::MakeDatabaseConfigurator() {
  using TConfigurator = TQZODBCDatabaseConfigurator<IQZAccessODBCUniDACDatabaseConfigurator>;
  // Access needs no configurator class of its own: the ODBC template is made with the Access
  // interface and given the Access database as its ODBC base.
  Ref<TConfigurator> c =
      Make<TConfigurator>(Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), Access());
  return Ref<IQZDatabaseConfigurator>(
      static_cast<IQZAccessODBCUniDACDatabaseConfigurator*>(c.get()));
}

Ref<IUnknown> TQZAccessDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZAccessDBConnection> c =
      Make<TQZAccessDBConnection>(static_cast<IQZAccessODBCUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> ExcelSettingsType() { return TQZExcelDatabase::SettingsSchemeType(); }
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZExcelDBConnection,
    ChildElement<&TQZExcelDBConnection::LoadDatabase, &TQZExcelDBConnection::SaveDatabase>(
        "Database", &ExcelSettingsType)
        .Caption("База данных"))

Ref<IQZDatabaseConfigurator> TQZExcelDBConnection::MakeDatabaseConfigurator() {
  using TConfigurator = TQZODBCDatabaseConfigurator<IQZExcelODBCUniDACDatabaseConfigurator>;
  // Excel, like Access, uses the ODBC template as it stands, under its own interface.
  Ref<TConfigurator> c =
      Make<TConfigurator>(Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), Excel());
  return Ref<IQZDatabaseConfigurator>(
      static_cast<IQZExcelODBCUniDACDatabaseConfigurator*>(c.get()));
}

Ref<IUnknown> TQZExcelDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZExcelDBConnection> c =
      Make<TQZExcelDBConnection>(static_cast<IQZExcelODBCUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> BigQuerySettingsType() {
  return TQZBigQueryDatabase::SettingsSchemeType();
}

// The ODBC connector's editor with BigQuery's own settings; the refresh token is written only.
class TQZBigQueryDatabaseConfigurator
    : public TQZODBCDatabaseConfigurator<IQZBigQueryODBCUniDACDatabaseConfigurator> {
  QZ_CLASS(TQZBigQueryDatabaseConfigurator,
           TQZODBCDatabaseConfigurator<IQZBigQueryODBCUniDACDatabaseConfigurator>)

 public:
  // The database goes to the ODBC class as its base type, which gives the time-outs and the pool;
  // fBQ reaches the settings that only the BigQuery database has.
  TQZBigQueryDatabaseConfigurator(Ref<IUnknown> owner, TQZBigQueryDatabase& database)
      : TQZODBCDatabaseConfigurator(std::move(owner), database), fBQ(&database) {}

  TQZBigQueryAuthMechanismType get_AuthMechanism() override { return fBQ->AuthMechanism(); }
  void set_AuthMechanism(TQZBigQueryAuthMechanismType v) override { fBQ->SetAuthMechanism(v); }
  std::string get_Email() override { return fBQ->Email(); }
  void set_Email(std::string_view v) override { fBQ->SetEmail(std::string(v)); }
  std::string get_KeyFilePath() override { return fBQ->KeyFilePath(); }
  void set_KeyFilePath(std::string_view v) override { fBQ->SetKeyFilePath(std::string(v)); }
  std::string get_RefreshToken() override {
    // The token itself is not answered. A stored one shows as the password mask and a missing one
    // as an empty string, so the editor can still tell whether a token has been set.
    return fBQ->RefreshToken().empty() ? std::string() : fBQ->PasswordMask();
  }
  void set_RefreshToken(std::string_view v) override { fBQ->SetRefreshToken(std::string(v)); }
  bool get_IsRequestGoogleDrive() override { return fBQ->IsRequestGoogleDrive(); }
  void set_IsRequestGoogleDrive(bool v) override { fBQ->SetIsRequestGoogleDrive(v); }
  std::string get_SSLCA() override { return fBQ->SSLCA(); }
  void set_SSLCA(std::string_view v) override { fBQ->SetSSLCA(std::string(v)); }
  bool get_UseSystemTrustStore() override { return fBQ->UseSystemTrustStore(); }
  void set_UseSystemTrustStore(bool v) override { fBQ->SetUseSystemTrustStore(v); }
  // Asked of the class and not of the object: the list of key file extensions does not depend on
  // the settings.
  std::vector<std::string> get_KeyFileExts() override { return TQZBigQueryDatabase::KeyFileExts(); }

 private:
  TQZBigQueryDatabase* fBQ;
};
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZBigQueryDBConnection,
    ChildElement<&TQZBigQueryDBConnection::LoadDatabase, &TQZBigQueryDBConnection::SaveDatabase>(
        "Database", &BigQuerySettingsType)
        .Caption("База данных"))

Ref<IQZDatabaseConfigurator> TQZBigQueryDBConnection::MakeDatabaseConfigurator() {
  // Needs the class made for BigQuery and not the bare ODBC template, since
  // IQZBigQueryODBCUniDACDatabaseConfigurator has methods the template does not implement.
  Ref<TQZBigQueryDatabaseConfigurator> c = Make<TQZBigQueryDatabaseConfigurator>(
      Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), BigQuery());
  return Ref<IQZDatabaseConfigurator>(
      static_cast<IQZBigQueryODBCUniDACDatabaseConfigurator*>(c.get()));
}

Ref<IUnknown> TQZBigQueryDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZBigQueryDBConnection> c =
      Make<TQZBigQueryDBConnection>(static_cast<IQZBigQueryODBCUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> OracleSettingsType() { return TQZOracleDatabase::SettingsSchemeType(); }

// The layer's settings editor over an Oracle database: Direct and, in Direct mode, the
// connection time-out; the path's drop-down lists the client's net service names.
using TQZOracleDatabaseConfiguratorBase = TQZDatabaseConfiguratorOf<
    TQZImplements<TQZInterfacedObject, IQZOracleUniDACDatabaseConfigurator, IQZDatabase>>;

class TQZOracleDatabaseConfigurator : public TQZOracleDatabaseConfiguratorBase {
  QZ_CLASS(TQZOracleDatabaseConfigurator, TQZOracleDatabaseConfiguratorBase)

 public:
  // Built straight on the general layer, without the pool layer that the PostgreSQL and MySQL
  // configurators have in between.
  TQZOracleDatabaseConfigurator(Ref<IUnknown> owner, TQZOracleDatabase& database)
      : TQZOracleDatabaseConfiguratorBase(std::move(owner), database), fOra(&database) {}

  bool get_Direct() override { return fOra->Direct(); }
  void set_Direct(bool value) override { fOra->SetDirect(value); }
  // Only this time-out is overridden. The lock time-out stays with the layer, so for Oracle it
  // reads as 0 and setting it changes nothing.
  int32_t get_ConnectionTimeout() override { return fOra->ConnectionTimeout(); }
  void set_ConnectionTimeout(int32_t value) override { fOra->SetConnectionTimeout(value); }
  // Sessions open connections of their own: there is no pool to set.
  Ref<IQZConnPoolConfigurator> get_PoolingOptions() override { return nullptr; }

 private:
  TQZOracleDatabase* fOra;
};

Ref<IQZConfigSchemeType> MSSQLSettingsType() { return TQZMSSQLDatabase::SettingsSchemeType(); }

// The ODBC connector's editor with MS SQL's own settings: the client, the connection language
// (one of the defined names) and the lock time-out.
class TQZMSSQLDatabaseConfigurator
    : public TQZODBCDatabaseConfigurator<IQZMsSQLOleDbUniDACDatabaseConfigurator> {
  QZ_CLASS(TQZMSSQLDatabaseConfigurator,
           TQZODBCDatabaseConfigurator<IQZMsSQLOleDbUniDACDatabaseConfigurator>)

 public:
  // As with BigQuery, the ODBC class gets the database as its base type, and fMS keeps it as what
  // it is.
  TQZMSSQLDatabaseConfigurator(Ref<IUnknown> owner, TQZMSSQLDatabase& database)
      : TQZODBCDatabaseConfigurator(std::move(owner), database), fMS(&database) {}

  TQZMsSQLClient get_DBClient() override { return fMS->DBClient(); }
  void set_DBClient(TQZMsSQLClient value) override { fMS->SetDBClient(value); }
  // These are names of languages: for this kind the character set properties of the common
  // interface carry the connection language, so the editor's list and value must both come from
  // here.
  std::vector<std::string> get_DefinedCharacterSets() override { return MSSQLLanguages(); }
  std::string get_CharacterSet() override { return fMS->CharacterSet(); }
  void set_CharacterSet(std::string_view value) override {
    fMS->SetCharacterSet(std::string(value));
  }
  // Overrides the ODBC template's pair so that the value goes through the MS SQL database's own
  // methods, reached by fMS and not by fODBC.
  int32_t get_LockTimeout() override { return fMS->LockTimeout(); }
  void set_LockTimeout(int32_t value) override { fMS->SetLockTimeout(value); }

 private:
  TQZMSSQLDatabase* fMS;
};
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZOracleDBConnection,
    ChildElement<&TQZOracleDBConnection::LoadDatabase, &TQZOracleDBConnection::SaveDatabase>(
        "Database", &OracleSettingsType)
        .Caption("База данных"))

Ref<IQZDatabaseConfigurator> TQZOracleDBConnection::MakeDatabaseConfigurator() {
  Ref<TQZOracleDatabaseConfigurator> c = Make<TQZOracleDatabaseConfigurator>(
      Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), Oracle());
  return Ref<IQZDatabaseConfigurator>(static_cast<IQZOracleUniDACDatabaseConfigurator*>(c.get()));
}

Ref<IUnknown> TQZOracleDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZOracleDBConnection> c =
      Make<TQZOracleDBConnection>(static_cast<IQZOracleUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

// The Oracle and MS SQL settings types are defined together above, before the two configurators,
// so that both are in sight of these property lists.
QZ_PUBLISHED_PROPERTIES(
    TQZMSSQLDBConnection,
    ChildElement<&TQZMSSQLDBConnection::LoadDatabase, &TQZMSSQLDBConnection::SaveDatabase>(
        "Database", &MSSQLSettingsType)
        .Caption("База данных"))

Ref<IQZDatabaseConfigurator> TQZMSSQLDBConnection::MakeDatabaseConfigurator() {
  Ref<TQZMSSQLDatabaseConfigurator> c = Make<TQZMSSQLDatabaseConfigurator>(
      Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), MSSQL());
  return Ref<IQZDatabaseConfigurator>(
      static_cast<IQZMsSQLOleDbUniDACDatabaseConfigurator*>(c.get()));
}

Ref<IUnknown> TQZMSSQLDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZMSSQLDBConnection> c =
      Make<TQZMSSQLDBConnection>(static_cast<IQZMsSQLOleDbUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> IBSettingsType() { return TQZIBDatabase::SettingsSchemeType(); }
}  // namespace

// The Firebird class after it publishes no properties of its own.
QZ_PUBLISHED_PROPERTIES(TQZIBDBConnection,
                        ChildElement<&TQZIBDBConnection::LoadDatabase,
                                     &TQZIBDBConnection::SaveDatabase>("Database", &IBSettingsType)
                            .Caption("База данных"))

QZ_PUBLISHED_NO_PROPERTIES(TQZFBDBConnection)

namespace {
// The layer's settings editor over an InterBase or Firebird database: the character set (one of
// the defined names), the default file extension and its sessions' pool; each kind answers it
// under its own interface.
template <class Intf>
using TQZIBDatabaseConfiguratorBase =
    TQZPoolConfiguratorOf<TQZDatabaseConfiguratorOf<TQZImplements<
                              TQZInterfacedObject, Intf, IQZDatabase, IQZDatabaseFileExt,
                              IQZConnPoolConfigurable, IQZConnPoolConfigurator>>,
                          TQZIBDatabase>;

// Shared by InterBase and Firebird: both work on a TQZIBDatabase, and Intf decides which of the
// two interfaces the object answers.
template <class Intf>
class TQZIBDatabaseConfigurator : public TQZIBDatabaseConfiguratorBase<Intf> {
  QZ_CLASS(TQZIBDatabaseConfigurator, TQZIBDatabaseConfiguratorBase<Intf>)

 public:
  TQZIBDatabaseConfigurator(Ref<IUnknown> owner, TQZIBDatabase& database)
      : TQZIBDatabaseConfiguratorBase<Intf>(std::move(owner), database), fIB(&database) {}

  // The layer offers no character sets and ignores one that is set, so the list, the getter and
  // the setter are replaced together.
  std::vector<std::string> get_DefinedCharacterSets() override { return IBCharacterSets(); }
  std::string get_CharacterSet() override { return fIB->CharacterSet(); }
  void set_CharacterSet(std::string_view value) override {
    fIB->SetCharacterSet(std::string(value));
  }
  // Part of IQZDatabaseFileExt, an interface listed among the bases for this method; the value is
  // read from the database on each call.
  std::string get_DatabaseFileExt() override { return fIB->DatabaseFileExt(); }
  int32_t get_ConnectionTimeout() override { return fIB->ConnectionTimeout(); }
  void set_ConnectionTimeout(int32_t value) override { fIB->SetConnectionTimeout(value); }
  int32_t get_LockTimeout() override { return fIB->LockTimeout(); }
  void set_LockTimeout(int32_t value) override { fIB->SetLockTimeout(value); }

 private:
  TQZIBDatabase* fIB;
};

// Keeps the two steps that depend on Intf, making the object and casting it, in one place, so the
// class and the interface cannot get out of step between the two kinds.
template <class Intf>
Ref<IQZDatabaseConfigurator> MakeIBConfigurator(Ref<IUnknown> owner, TQZIBDatabase& database) {
  Ref<TQZIBDatabaseConfigurator<Intf>> c =
      Make<TQZIBDatabaseConfigurator<Intf>>(std::move(owner), database);
  return Ref<IQZDatabaseConfigurator>(static_cast<Intf*>(c.get()));
}
}  // namespace

// Chooses the interface from the database's server type at the time of the call and not from the
// connection's class: dstFirebird gives the Firebird interface, and another type the InterBase
// one.
Ref<IQZDatabaseConfigurator> TQZIBDBConnection::MakeDatabaseConfigurator() {
  // The reference is moved into whichever of the two calls runs; the first returns at once, so the
  // second never sees a Ref that was already emptied.
  Ref<IUnknown> owner(static_cast<IQZDBConnection*>(this));
  if (IB().ServerType() == dstFirebird)
    return MakeIBConfigurator<IQZFBUniDACDatabaseConfigurator>(std::move(owner), IB());
  return MakeIBConfigurator<IQZIBUniDACDatabaseConfigurator>(std::move(owner), IB());
}

Ref<IUnknown> TQZIBDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZIBDBConnection> c =
      Make<TQZIBDBConnection>(static_cast<IQZIBUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

// Firebird has a connection class and a vendor of its own, though its configurator comes from the
// code it shares with InterBase.
Ref<IUnknown> TQZFBDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZFBDBConnection> c =
      Make<TQZFBDBConnection>(static_cast<IQZFBUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
// One slot for each vendor. Registration stores into it and finalization finds the entry by its
// address, so a slot must stay in place between the two and must not be shared by two vendors.
TQZRegisteredSingletonRegistration gAccessVendorReg;
TQZRegisteredSingletonRegistration gExcelVendorReg;
TQZRegisteredSingletonRegistration gBigQueryVendorReg;
TQZRegisteredSingletonRegistration gODBCVendorReg;
TQZRegisteredSingletonRegistration gSQLiteVendorReg;
TQZRegisteredSingletonRegistration gClickHouseVendorReg;
TQZRegisteredSingletonRegistration gPostgreSQLVendorReg;
TQZRegisteredSingletonRegistration gMySQLVendorReg;
TQZRegisteredSingletonRegistration gIBVendorReg;
TQZRegisteredSingletonRegistration gFBVendorReg;
TQZRegisteredSingletonRegistration gOracleVendorReg;
TQZRegisteredSingletonRegistration gMSSQLVendorReg;
}  // namespace

// Makes the kinds available. For each kind the class is published before its vendor is registered,
// so a vendor found in ConnectionVendors creates connections whose properties are already known. A
// new kind needs a slot above, both calls here and the matching steps in
// FinalizeDatabaseConnectionKinds.
void RegisterDatabaseConnectionKinds() {
  RegisterClickhousePropMetadata();
  RegisterPublishedClass<TQZSQLiteDBConnection>();
  RegisterVendorClass<TQZSQLiteDBConnectionVendor>(ConnectionVendors(), gSQLiteVendorReg);
  RegisterPublishedClass<TQZClickHouseDBConnection>();
  RegisterVendorClass<TQZClickHouseDBConnectionVendor>(ConnectionVendors(), gClickHouseVendorReg);
  RegisterPublishedClass<TQZPostgreSQLDBConnection>();
  RegisterVendorClass<TQZPostgreSQLDBConnectionVendor>(ConnectionVendors(), gPostgreSQLVendorReg);
  RegisterPublishedClass<TQZMySQLDBConnection>();
  RegisterVendorClass<TQZMySQLDBConnectionVendor>(ConnectionVendors(), gMySQLVendorReg);
  RegisterPublishedClass<TQZIBDBConnection>();
  RegisterVendorClass<TQZIBDBConnectionVendor>(ConnectionVendors(), gIBVendorReg);
  RegisterPublishedClass<TQZFBDBConnection>();
  // The Firebird settings are a published class beside the connection, and so have a release step
  // of their own at the end.
  RegisterPublishedClass<TQZFirebirdSettings>();
  RegisterVendorClass<TQZFBDBConnectionVendor>(ConnectionVendors(), gFBVendorReg);
  RegisterPublishedClass<TQZODBCDBConnection>();
  RegisterVendorClass<TQZODBCDBConnectionVendor>(ConnectionVendors(), gODBCVendorReg);
  RegisterPublishedClass<TQZAccessDBConnection>();
  RegisterVendorClass<TQZAccessDBConnectionVendor>(ConnectionVendors(), gAccessVendorReg);
  RegisterPublishedClass<TQZExcelDBConnection>();
  RegisterVendorClass<TQZExcelDBConnectionVendor>(ConnectionVendors(), gExcelVendorReg);
  RegisterPublishedClass<TQZBigQueryDBConnection>();
  RegisterVendorClass<TQZBigQueryDBConnectionVendor>(ConnectionVendors(), gBigQueryVendorReg);
  RegisterPublishedClass<TQZOracleDBConnection>();
  RegisterVendorClass<TQZOracleDBConnectionVendor>(ConnectionVendors(), gOracleVendorReg);
  RegisterPublishedClass<TQZMSSQLDBConnection>();
  RegisterVendorClass<TQZMSSQLDBConnectionVendor>(ConnectionVendors(), gMSSQLVendorReg);
}

// Undoes the registration kind by kind: the vendor leaves the registry, its slot is finalized, and
// then the published types of its class are released. The function is noexcept, so an exception
// escaping it would end the program; the removals and the type releases therefore have a try block
// each, and a failure in one does not keep the later steps from running.
void FinalizeDatabaseConnectionKinds() noexcept {
  FinalizeClickhousePropMetadata();
  try {
    // The entry is taken out first, so the vendor can no longer be found in the registry when its
    // slot is finalized.
    ConnectionVendors().RemoveRegistration(&gMSSQLVendorReg);
  } catch (...) {
  }
  // Stands outside the try block, so it runs even if the removal threw.
  gMSSQLVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZMSSQLDBConnection>();
  } catch (...) {
  }
  try {
    ConnectionVendors().RemoveRegistration(&gOracleVendorReg);
  } catch (...) {
  }
  gOracleVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZOracleDBConnection>();
  } catch (...) {
  }
  // Both vendors of the InterBase family go before any of the family's published types are
  // released, since the two kinds share code and settings.
  for (TQZRegisteredSingletonRegistration* reg : {&gFBVendorReg, &gIBVendorReg}) {
    try {
      ConnectionVendors().RemoveRegistration(reg);
    } catch (...) {
    }
    reg->Finalize();
  }
  try {
    ReleasePublishedClassTypes<TQZFBDBConnection>();
  } catch (...) {
  }
  try {
    ReleasePublishedClassTypes<TQZFirebirdSettings>();
  } catch (...) {
  }
  // Follows the release of the published type of TQZFirebirdSettings, and comes before the types
  // of the InterBase connection are released.
  ReleaseFirebirdSettings();
  try {
    ReleasePublishedClassTypes<TQZIBDBConnection>();
  } catch (...) {
  }
  try {
    ConnectionVendors().RemoveRegistration(&gBigQueryVendorReg);
  } catch (...) {
  }
  gBigQueryVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZBigQueryDBConnection>();
  } catch (...) {
  }
  try {
    ConnectionVendors().RemoveRegistration(&gExcelVendorReg);
  } catch (...) {
  }
  gExcelVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZExcelDBConnection>();
  } catch (...) {
  }
  try {
    ConnectionVendors().RemoveRegistration(&gAccessVendorReg);
  } catch (...) {
  }
  gAccessVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZAccessDBConnection>();
  } catch (...) {
  }
  try {
    // The ODBC vendor goes after BigQuery, Excel and Access, the kinds whose databases build on
    // the ODBC one; registration took them in the opposite order.
    ConnectionVendors().RemoveRegistration(&gODBCVendorReg);
  } catch (...) {
  }
  gODBCVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZODBCDBConnection>();
  } catch (...) {
  }
  try {
    ConnectionVendors().RemoveRegistration(&gMySQLVendorReg);
  } catch (...) {
  }
  gMySQLVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZMySQLDBConnection>();
  } catch (...) {
  }
  try {
    ConnectionVendors().RemoveRegistration(&gPostgreSQLVendorReg);
  } catch (...) {
  }
  gPostgreSQLVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZPostgreSQLDBConnection>();
  } catch (...) {
  }
  try {
    ConnectionVendors().RemoveRegistration(&gClickHouseVendorReg);
  } catch (...) {
  }
  gClickHouseVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZClickHouseDBConnection>();
  } catch (...) {
  }
  try {
    // SQLite, the first kind to be registered, is the last to be taken out.
    ConnectionVendors().RemoveRegistration(&gSQLiteVendorReg);
  } catch (...) {
  }
  gSQLiteVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZSQLiteDBConnection>();
  } catch (...) {
  }
}

}  // namespace qz
