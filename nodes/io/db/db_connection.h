// The database connection of a connection node: a connection object (nodes/io/connection.h)
// that owns one database of its kind's class. Connecting applies the main session's connection
// parameters, disconnecting disconnects the database, a test runs the database's own test, and
// the settings check is the database's path check. Its settings are the base's followed by the
// child element "Database" with the database's own.
//
// Each kind is a vendor of TQZDBConnectionVendor naming its database class; the vendors are
// registered in the connection-vendor list, so the kinds show in the palette's database groups.
#pragma once

#include <functional>
#include <memory>

#include "model/model_vendors.h"
#include "nodes/io/connection.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"
#include "nodes/io/db/db_intf.h"
#include "nodes/io/db/sqlite/sqlite_database.h"

namespace qz {

class TQZDBConnection : public TQZImplements<TQZConnection, IQZDBConnection> {
  QZ_CLASS(TQZDBConnection, TQZConnection)

 public:
  TQZDBConnection(IQZClassVendor* vendor, std::unique_ptr<TQZDatabase> database);
  ~TQZDBConnection() override;

  QZ_CONNECTION_MEMBERS(TQZConnection)
  // The database's path check; its errors are collected as a block's.
  void Verify() override;

  TQZDatabase& Database() noexcept { return *fDatabase; }

  // The child element "Database".
  void LoadDatabase(IQZConfigReaderElement* parent);
  void SaveDatabase(IQZConfigWriterElement* parent);

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  void DoTestConnection() override;
  // The scheme type of the child element.
  virtual Ref<IQZConfigSchemeType> DatabaseSchemeType() = 0;

 private:
  std::unique_ptr<TQZDatabase> fDatabase;
};

class TQZSQLiteDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZSQLiteDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZSQLiteDBConnection)

 public:
  explicit TQZSQLiteDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZSQLiteDatabase>()) {}
  TQZSQLiteDatabase& SQLite() noexcept { return static_cast<TQZSQLiteDatabase&>(Database()); }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZSQLiteDatabase::SettingsSchemeType();
  }
};

class TQZClickHouseDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZClickHouseDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZClickHouseDBConnection)

 public:
  explicit TQZClickHouseDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZClickHouseDatabase>()),
        fClickHouse(&static_cast<TQZClickHouseDatabase&>(Database())) {}
  TQZClickHouseDatabase& ClickHouse() noexcept { return *fClickHouse; }

  // The settings as the editors show them (stored in the "Database" element). The password
  // is written only: it reads back empty.
  std::string GetAddress() const { return fClickHouse->DatabasePath(); }
  void SetAddress(std::string v) { fClickHouse->SetDatabasePath(std::move(v)); }
  std::string GetUser() const { return fClickHouse->UserName(); }
  void SetUser(std::string v) { fClickHouse->SetUserName(std::move(v)); }
  std::string GetPassword() const { return {}; }
  void SetPassword(std::string v) {
    if (!v.empty()) fClickHouse->SetPassword(std::move(v));
  }
  TQZClickHouseCompressionMethod GetCompression() const { return fClickHouse->CompressionMethod(); }
  void SetCompression(TQZClickHouseCompressionMethod v) { fClickHouse->SetCompressionMethod(v); }
  bool GetLocalTimeZone() const { return fClickHouse->IsLocalTimeZone(); }
  void SetLocalTimeZone(bool v) { fClickHouse->SetIsLocalTimeZone(v); }
  int32_t GetConnectionTimeout() const { return fClickHouse->ConnectionTimeout(); }
  void SetConnectionTimeout(int32_t v) { fClickHouse->SetConnectionTimeout(v); }
  int32_t GetLockTimeout() const { return fClickHouse->LockTimeout(); }
  void SetLockTimeout(int32_t v) { fClickHouse->SetLockTimeout(v); }
  // The server's name and version of the last test or connection ("" before).
  std::string GetServer() const { return fClickHouse->ServerDescription(); }
  void SetServer(std::string) {}
  // The tables of the server ("database.table" per line) as of the last test.
  std::string GetTables() const { return fTables; }
  void SetTables(std::string) {}

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZClickHouseDatabase::SettingsSchemeType();
  }
  // Connects, reads the server's description and its tables, disconnects.
  void DoTestConnection() override;

 private:
  TQZClickHouseDatabase* fClickHouse;
  std::string fTables;
};

// The vendor base of database connection kinds.
class TQZDBConnectionVendor
    : public TQZImplements<TQZConnectionVendor, IQZDBConnectionVendor, IQZDBConnectionFactory> {
  QZ_CLASS(TQZDBConnectionVendor, TQZConnectionVendor)

 public:
  bool SupportExport() override { return true; }
  ::qz::Ref<::qz::IQZModelComponentVendorInfo> get_ModelComponentVendorInfo() override {
    return TQZConnectionVendor::get_ModelComponentVendorInfo();
  }
  ::qz::Ref<::qz::IQZInterfaceInfo> get_ModelOutputSocketDefVendorInfo() override {
    return TQZConnectionVendor::get_ModelOutputSocketDefVendorInfo();
  }
  ::qz::Ref<::qz::IQZClassFactory> get_ClassFactory() override {
    return TQZConnectionVendor::get_ClassFactory();
  }
  ::qz::Ref<::qz::IQZConnectionFactory> GetConnectionFactory() override {
    return TQZConnectionVendor::GetConnectionFactory();
  }
  ::qz::Ref<::qz::IQZInterfaceInfo> get_ObjectType() override {
    return TQZConnectionVendor::get_ObjectType();
  }
  ::qz::Ref<::qz::IUnknown> CreateInstance() override {
    return TQZConnectionVendor::CreateInstance();
  }
  ::qz::Ref<::qz::IQZConnection> CreateConnection() override {
    return TQZConnectionVendor::CreateConnection();
  }
  Ref<IQZDBConnectionFactory> GetDBConnectionFactory() override {
    return Ref<IQZDBConnectionFactory>(static_cast<IQZDBConnectionFactory*>(this));
  }
  Ref<IQZDBConnection> CreateDBConnection() override { return CreateInstanceOf<IQZDBConnection>(); }

  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZDBConnection>(); }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZDBConnectionComponentVendor>();
  }
  const TQZTypeInfo* OutputSocketDefVendorType() const override {
    return TypeInfoOf<IQZDBConnectionOutputSocketDefVendor>();
  }
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZDatabaseConnectionVendorGroup>());
  }
};

class TQZSQLiteDBConnectionVendor
    : public TQZImplements<TQZDBConnectionVendor, IQZSQLiteUniDACDBConnectionVendor> {
  QZ_CLASS(TQZSQLiteDBConnectionVendor, TQZDBConnectionVendor)

 public:
  QZ_CONNECTION_VENDOR_MEMBERS(TQZDBConnectionVendor)
  Ref<IQZDBConnectionFactory> GetDBConnectionFactory() override {
    return TQZDBConnectionVendor::GetDBConnectionFactory();
  }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZSQLiteUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZSQLiteUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "SQLite"; }
  std::string GetDescription() override { return "SQLite DB"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

class TQZClickHouseDBConnectionVendor
    : public TQZImplements<TQZDBConnectionVendor, IQZClickHouseDBConnectionVendor> {
  QZ_CLASS(TQZClickHouseDBConnectionVendor, TQZDBConnectionVendor)

 public:
  QZ_CONNECTION_VENDOR_MEMBERS(TQZDBConnectionVendor)
  Ref<IQZDBConnectionFactory> GetDBConnectionFactory() override {
    return TQZDBConnectionVendor::GetDBConnectionFactory();
  }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZClickHouseDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZClickHouseDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "ClickHouse"; }
  std::string GetDescription() override { return "ClickHouse DBMS"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

void RegisterDatabaseConnectionKinds();
void FinalizeDatabaseConnectionKinds() noexcept;

}  // namespace qz
