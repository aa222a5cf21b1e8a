#include "nodes/io/db/db_connection.h"

#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/registry/registries.h"
#include "nodes/io/db/sqlite/sqlite_configurator.h"
#include "storage/file_storage_common.h"

namespace qz {

TQZDBConnection::TQZDBConnection(IQZClassVendor* vendor, std::unique_ptr<TQZDatabase> database)
    : TQZImplements(vendor), fDatabase(std::move(database)) {
  fDatabase->OnChange = [this] { Changed(); };
  TQZDatabaseContext& context = fDatabase->Context();
  // The package's file storage, the node's caption and the application mode, found through
  // the connection's scope.
  context.AbsolutePath = [this](std::string_view path, std::string& absolute) {
    Ref<IQZFileStorage> storage;
    GetFileStorage(storage, static_cast<IQZInterfacesScopeEx*>(Scope()));
    return storage && storage->TryGetAbsolutePath(path, absolute);
  };
  context.Caption = [this]() -> std::string {
    Ref<IQZCaptionInfo> caption = Scope()->Find<IQZCaptionInfo>();
    return caption ? caption->get_Caption() : std::string();
  };
  context.AppMode = [this] {
    Ref<IQZApplicationContext> app = Scope()->Find<IQZApplicationContext>();
    return app && app->get_ApplicationMode() == amRun ? lamRun : lamDesign;
  };
}

TQZDBConnection::~TQZDBConnection() = default;

void TQZDBConnection::Verify() {
  TQZQueuedExceptionsBlock block;
  try {
    fDatabase->CheckConnectionParams();
  } catch (...) {
    block.EndWithCurrent(qeaQueueRaise);
    throw;
  }
  block.End(qeaQueueRaise);
}

void TQZDBConnection::DoConnect() { fDatabase->MainSession().ApplyConnectionParams(); }

void TQZDBConnection::DoDisconnect() { fDatabase->Disconnect(); }

void TQZDBConnection::DoTestConnection() {
  Verify();
  fDatabase->TestConnection();
}

void TQZDBConnection::LoadDatabase(IQZConfigReaderElement* parent) {
  Ref<IQZConfigReaderElement> child = parent->GetReaderElements()->FindReader("Database");
  if (child) fDatabase->LoadSettings(*child);
}

void TQZDBConnection::SaveDatabase(IQZConfigWriterElement* parent) {
  Ref<IQZConfigWriterElement> child =
      parent->GetWriterElements()->Add("Database", DatabaseSchemeType().get());
  fDatabase->SaveSettings(*child);
}

namespace {
Ref<IQZConfigSchemeType> SQLiteSettingsType() { return TQZSQLiteDatabase::SettingsSchemeType(); }
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZSQLiteDBConnection,
    ChildElement<&TQZSQLiteDBConnection::LoadDatabase, &TQZSQLiteDBConnection::SaveDatabase>(
        "Database", &SQLiteSettingsType)
        .Caption("База данных"))

Ref<IQZDatabaseConfigurator> TQZSQLiteDBConnection::MakeDatabaseConfigurator() {
  Ref<TQZSQLiteDatabaseConfigurator> c = Make<TQZSQLiteDatabaseConfigurator>(
      Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), SQLite());
  return Ref<IQZDatabaseConfigurator>(static_cast<IQZSQLiteUniDACDatabaseConfigurator*>(c.get()));
}

Ref<IUnknown> TQZSQLiteDBConnectionVendor::DoCreateInstance(const TGUID& iid) {
  Ref<TQZSQLiteDBConnection> c =
      Make<TQZSQLiteDBConnection>(static_cast<IQZSQLiteUniDACDBConnectionVendor*>(this));
  Ref<IUnknown> r;
  if (c->QueryInterface(iid, r.put_void()) != S_OK) r.reset();
  return r;
}

namespace {
Ref<IQZConfigSchemeType> ClickHouseSettingsType() {
  return TQZClickHouseDatabase::SettingsSchemeType();
}
}  // namespace

QZ_PUBLISHED_PROPERTIES(
    TQZClickHouseDBConnection,
    ChildElement<&TQZClickHouseDBConnection::LoadDatabase,
                 &TQZClickHouseDBConnection::SaveDatabase>("Database", &ClickHouseSettingsType)
        .Caption("База данных"),
    QZ_PROP_INTF(Address).Stored(false).Caption("Address (host[:port][:database])"),
    QZ_PROP_INTF(User).Stored(false).Caption("User"),
    QZ_PROP_INTF(Password).Stored(false).Caption("Password"),
    QZ_PROP_INTF(Compression).Stored(false).Caption("Compression"),
    QZ_PROP_INTF(LocalTimeZone).Stored(false).Caption("Local time zone"),
    QZ_PROP_INTF(ConnectionTimeout).Stored(false).Caption("Connection time-out (s)"),
    QZ_PROP_INTF(LockTimeout).Stored(false).Caption("Lock time-out (s)"))

namespace {
// The layer's settings editor over a ClickHouse database, with its time-outs.
using TQZClickHouseDatabaseConfiguratorBase = TQZDatabaseConfiguratorOf<
    TQZImplements<TQZInterfacedObject, IQZDatabaseConfigurator, IQZDatabase>>;

class TQZClickHouseDatabaseConfigurator : public TQZClickHouseDatabaseConfiguratorBase {
  QZ_CLASS(TQZClickHouseDatabaseConfigurator, TQZClickHouseDatabaseConfiguratorBase)

 public:
  TQZClickHouseDatabaseConfigurator(Ref<IUnknown> owner, TQZClickHouseDatabase& database)
      : TQZClickHouseDatabaseConfiguratorBase(std::move(owner), database), fClickHouse(&database) {}

  int32_t get_ConnectionTimeout() override { return fClickHouse->ConnectionTimeout(); }
  void set_ConnectionTimeout(int32_t value) override { fClickHouse->SetConnectionTimeout(value); }
  int32_t get_LockTimeout() override { return fClickHouse->LockTimeout(); }
  void set_LockTimeout(int32_t value) override { fClickHouse->SetLockTimeout(value); }

 private:
  TQZClickHouseDatabase* fClickHouse;
};
}  // namespace

Ref<IQZDatabaseConfigurator> TQZClickHouseDBConnection::MakeDatabaseConfigurator() {
  Ref<TQZClickHouseDatabaseConfigurator> c = Make<TQZClickHouseDatabaseConfigurator>(
      Ref<IUnknown>(static_cast<IQZDBConnection*>(this)), ClickHouse());
  return Ref<IQZDatabaseConfigurator>(static_cast<IQZDatabaseConfigurator*>(c.get()));
}

void TQZClickHouseDBConnection::DoTestConnection() {
  Verify();
  TQZClickHouseDatabase& db = ClickHouse();
  db.TestConnection();
  // The server's description and its tables, through a session of their own.
  TQZDatabaseSession* session = nullptr;
  try {
    session = db.GetSession();
    std::string tables;
    for (const auto& [name, type] : session->GetTableDefs()) {
      if (!tables.empty()) tables += "\n";
      tables += name;
    }
    fTables = tables;
  } catch (const EAbort&) {
    if (session) db.ReleaseSession(session);
    throw;
  } catch (const std::exception& e) {
    if (session) db.ReleaseSession(session);
    db.Disconnect();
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
TQZRegisteredSingletonRegistration gSQLiteVendorReg;
TQZRegisteredSingletonRegistration gClickHouseVendorReg;
}  // namespace

void RegisterDatabaseConnectionKinds() {
  RegisterClickhousePropMetadata();
  RegisterPublishedClass<TQZSQLiteDBConnection>();
  RegisterVendorClass<TQZSQLiteDBConnectionVendor>(ConnectionVendors(), gSQLiteVendorReg);
  RegisterPublishedClass<TQZClickHouseDBConnection>();
  RegisterVendorClass<TQZClickHouseDBConnectionVendor>(ConnectionVendors(), gClickHouseVendorReg);
}

void FinalizeDatabaseConnectionKinds() noexcept {
  FinalizeClickhousePropMetadata();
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
