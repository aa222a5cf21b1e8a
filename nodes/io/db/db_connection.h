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

#include "core/core_intf_forward.h"
#include "model/model_intf_forward.h"
#include "model/vendors/model_vendors.h"
#include "nodes/io/connection.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"
#include "nodes/io/db/clickhouse_intf.h"
#include "nodes/io/db/db_intf.h"
#include "nodes/io/db/db_intf_forward.h"
#include "nodes/io/db/interbase/ib_database.h"
#include "nodes/io/db/mssql/mssql_database.h"
#include "nodes/io/db/mysql/my_database.h"
#include "nodes/io/db/odbc/odbc_bigquery.h"
#include "nodes/io/db/odbc/odbc_database.h"
#include "nodes/io/db/odbc/odbc_files.h"
#include "nodes/io/db/oracle/ora_database.h"
#include "nodes/io/db/postgresql/pg_database.h"
#include "nodes/io/db/sqlite/sqlite_database.h"

namespace qz {

// Pairs a connection node with one database object of a fixed class. A kind's constructor creates
// its database and passes it up, and from then on the base connects, tests, keeps and stores it
// through the general TQZDatabase type. Two pure virtual hooks give the base what depends on the
// kind: the scheme of the stored settings and the configurator face. The vendors further down are
// the other half of a kind: each reports the kind's interface types and caption and creates its
// instances. ClickHouse adds its own settings interface and test, and Firebird reuses the
// InterBase connection with another database.
class TQZDBConnection
    : public TQZImplementsForwarding<
          TQZConnection, TQZForwards<IQZConnection, IQZConnectionConfigurator>, IQZDBConnection,
          IQZDBConnectionConfigurator, IQZDBConnectionSettingsKeeper> {
  QZ_CLASS(TQZDBConnection, TQZConnection)

 public:
  // Takes sole ownership of the database. The pointer must not be null, since Database()
  // dereferences it unchecked, and its class must be the one the kind's typed accessor casts to.
  TQZDBConnection(IQZClassVendor* vendor, std::unique_ptr<TQZDatabase> database);
  ~TQZDBConnection() override;

  // The database's path check; its errors are collected as a block's.
  void Verify() override;

  // The reference is borrowed: it is valid only while this connection lives. Code that has to
  // outlast the caller's hold on the connection should take get_Database() or
  // get_DatabaseConfigurator() instead.
  TQZDatabase& Database() noexcept { return *fDatabase; }
  // The settings editor's face of the database (it holds the connection alive).
  Ref<IQZDatabaseConfigurator> get_DatabaseConfigurator() override {
    // The hook picks the configurator class, so this getter stays the same for all kinds.
    return MakeDatabaseConfigurator();
  }
  // The database as the nodes linked to the connection's port use it: the same face, which
  // answers IQZDatabase.
  Ref<IQZDatabase> get_Database() override {
    // The database itself is held by a unique_ptr and not by reference count, so a plain interface
    // to it could not keep the connection alive; the configurator can. The query raises if the
    // face does not answer IQZDatabase, so a new kind's configurator has to implement that
    // interface as well as its own.
    return QueryInterfaceOrRaise<IQZDatabase>(MakeDatabaseConfigurator());
  }

  // The connection's settings as they are now, kept in memory (the password sealed, as the
  // stored settings hold it), and loaded back (once: then nothing is kept).
  void KeepSettings() override;
  // Pairs with KeepSettings: each restore uses up one kept copy, so settings that may need to be
  // rolled back twice have to be kept twice.
  void RestoreSettings() override;

  // The child element "Database".
  void LoadDatabase(IQZConfigReaderElement* parent);
  // Neither this nor LoadDatabase is virtual. What differs between kinds in the stored element
  // comes in through DatabaseSchemeType(), so a kind changes its stored form there and not by
  // overriding these two.
  void SaveDatabase(IQZConfigWriterElement* parent);

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  // A kind may replace the plain test when it wants more than success or failure from it; the
  // ClickHouse connection does so to collect the server's description and tables.
  void DoTestConnection() override;
  // The scheme type of the child element.
  virtual Ref<IQZConfigSchemeType> DatabaseSchemeType() = 0;
  // Called for both getters above. It must not be reached from this class's constructor or
  // destructor, where the kind's override is not in place and a pure virtual call is undefined
  // behaviour. The returned face has to hold the connection, because the database dies with it.
  virtual Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() = 0;

 private:
  // The one owner of the database. References from Database() and the ClickHouse connection's own
  // pointer lead to this object, so assigning another database here would leave them dangling.
  std::unique_ptr<TQZDatabase> fDatabase;
  // Empty until KeepSettings fills it and empty again after RestoreSettings, so a set reference
  // means that a kept copy is waiting to be loaded.
  Ref<IQZConfig> fKeptSettings;
};

// The compression of a ClickHouse database as both its editors (the connection's and the
// database configurator's) read and write it; a value outside the enumeration is refused.
TQZClickHouseCompressionMethod ClickHouseCompression(const TQZClickHouseDatabase& database);
// Takes the database and not the connection, so the configurator and the connection's own property
// can share one check and cannot drift apart in what they accept.
void SetClickHouseCompression(TQZClickHouseDatabase& database,
                              TQZClickHouseCompressionMethod value);

// The plain form of a kind, which most connections below repeat. The database class appears in
// three places that must agree: the object made in the constructor, the cast in the accessor and
// the scheme type. The compiler does not compare them, so a copied class with one name left
// unchanged can still build.
class TQZSQLiteDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZSQLiteDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZSQLiteDBConnection)

 public:
  // The new SQLite database is converted to a unique_ptr of TQZDatabase on the way up, so it is
  // later deleted through that base type.
  explicit TQZSQLiteDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZSQLiteDatabase>()) {}
  // The cast is unchecked. It holds because the only constructor makes a TQZSQLiteDatabase and the
  // owning pointer is private to the base.
  TQZSQLiteDatabase& SQLite() noexcept { return static_cast<TQZSQLiteDatabase&>(Database()); }

 protected:
  // Asks the database class and not the object, so the answer does not depend on the current
  // settings.
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZSQLiteDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// Unlike the other kinds, this connection offers the database's settings as its own properties.
// They are not copied: getters read from the database and setters write to it, so a change made
// through the database configurator shows here at once. The state it adds is a typed pointer to
// the database and the table text of the last test.
class TQZClickHouseDBConnection
    : public TQZImplementsForwarding<TQZDBConnection,
                                     TQZForwards<IQZConnection, IQZConnectionConfigurator>,
                                     IQZClickHouseConnectionConfigurator> {
  QZ_CLASS(TQZClickHouseDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZClickHouseDBConnection)

 public:
  // Bases are built before members, so the database is already in place when Database() is called
  // to set fClickHouse.
  explicit TQZClickHouseDBConnection(IQZClassVendor* vendor)
      : TQZForward(vendor, std::make_unique<TQZClickHouseDatabase>()),
        fClickHouse(&static_cast<TQZClickHouseDatabase&>(Database())) {}
  TQZClickHouseDatabase& ClickHouse() noexcept { return *fClickHouse; }

  // The settings as the editors show them (stored in the "Database" element).
  std::string get_Address() override { return fClickHouse->DatabasePath(); }
  // An address whose port is not a number is refused and not kept.
  void set_Address(std::string_view v) override {
    // Has to come before the assignment. Nothing is returned here, so a refusal can only leave by
    // exception, and the next line is then not reached: with address A stored and B refused,
    // get_Address() still gives A. In the other order B would already be stored when the exception
    // is raised.
    fClickHouse->CheckPort(std::string(v));
    fClickHouse->SetDatabasePath(std::string(v));
  }
  std::string get_User() override { return fClickHouse->UserName(); }
  void set_User(std::string_view v) override { fClickHouse->SetUserName(std::string(v)); }
  // The stored password is not given back; an editor gets an empty text whether or not one is set.
  std::string get_Password() override { return {}; }
  void set_Password(std::string_view v) override {
    // The counterpart of the empty getter: an editor that writes back what it read must not wipe
    // the password. With "abc" stored, reading gives "" and writing "" leaves "abc", while writing
    // "xyz" replaces it. It follows that this setter cannot clear a password.
    if (!v.empty()) fClickHouse->SetPassword(std::string(v));
  }
  // The database configurator's CompressionMethod and IsLocalTimeZone.
  TQZClickHouseCompressionMethod get_Compression() override {
    return ClickHouseCompression(*fClickHouse);
  }
  // The value goes through the shared function and not straight to the database, so that the range
  // check applies here too.
  void set_Compression(TQZClickHouseCompressionMethod v) override {
    SetClickHouseCompression(*fClickHouse, v);
  }
  bool get_LocalTimeZone() override { return fClickHouse->IsLocalTimeZone(); }
  void set_LocalTimeZone(bool v) override { fClickHouse->SetIsLocalTimeZone(v); }
  int32_t get_ConnectionTimeout() override { return fClickHouse->ConnectionTimeout(); }
  // Both timeouts are handed to the database as given; this class applies no range of its own, so
  // zero and negative numbers reach the database's setter too.
  void set_ConnectionTimeout(int32_t v) override { fClickHouse->SetConnectionTimeout(v); }
  int32_t get_LockTimeout() override { return fClickHouse->LockTimeout(); }
  void set_LockTimeout(int32_t v) override { fClickHouse->SetLockTimeout(v); }
  // Asked of the database on each call, whereas the table list next to it is a text this
  // connection keeps.
  std::string get_Server() override { return fClickHouse->ServerDescription(); }
  // Filled by the connection test, so it is empty before the first one. An empty text therefore
  // does not prove that the server has no tables, and a text that is there describes the server as
  // it was when tested.
  std::string get_Tables() override { return fTables; }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZClickHouseDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
  // Connects, reads the server's description and its tables with their columns ("default.t
  // (id Int32, name String)", a line a table), disconnects.
  void DoTestConnection() override;

 private:
  // The base's database under its real type, which saves a cast in each property. It does not own
  // the object and must not be deleted. Members go before bases on destruction, so the pointer
  // never outlives what it points to.
  TQZClickHouseDatabase* fClickHouse;
  // Lives in memory beside the settings and is the result of a test, not a setting of the
  // database.
  std::string fTables;
};

// Follows the SQLite pattern and adds no state; connecting, testing and storing are the base's,
// working on a PostgreSQL database.
class TQZPostgreSQLDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZPostgreSQLDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZPostgreSQLDBConnection)

 public:
  explicit TQZPostgreSQLDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZPostgreSQLDatabase>()) {}
  TQZPostgreSQLDatabase& PostgreSQL() noexcept {
    return static_cast<TQZPostgreSQLDatabase&>(Database());
  }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZPostgreSQLDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// Same pattern with a MySQL database. A setting for this kind belongs in the database class and
// its scheme, since the connection keeps none itself.
class TQZMySQLDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZMySQLDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZMySQLDBConnection)

 public:
  explicit TQZMySQLDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZMySQLDatabase>()) {}
  TQZMySQLDatabase& MySQL() noexcept { return static_cast<TQZMySQLDatabase&>(Database()); }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZMySQLDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// The general ODBC kind. The Access, Excel and BigQuery connections are siblings of this class and
// not descendants, so a cast to TQZODBCDBConnection does not catch them, and a change made here
// does not reach them.
class TQZODBCDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZODBCDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZODBCDBConnection)

 public:
  explicit TQZODBCDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZODBCDatabase>()) {}
  TQZODBCDatabase& ODBC() noexcept { return static_cast<TQZODBCDatabase&>(Database()); }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZODBCDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// Derives straight from TQZDBConnection, with its own database class and scheme type, so its
// stored settings may differ from the general ODBC kind's.
class TQZAccessDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZAccessDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZAccessDBConnection)

 public:
  explicit TQZAccessDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZAccessDatabase>()) {}
  TQZAccessDatabase& Access() noexcept { return static_cast<TQZAccessDatabase&>(Database()); }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZAccessDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// Built like the Access connection but independent of it; a change meant for both file kinds has
// to go into both or into what their databases share.
class TQZExcelDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZExcelDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZExcelDBConnection)

 public:
  explicit TQZExcelDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZExcelDatabase>()) {}
  TQZExcelDatabase& Excel() noexcept { return static_cast<TQZExcelDatabase&>(Database()); }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZExcelDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// Adds nothing to the base beyond the choice of the Oracle database, its scheme and its
// configurator.
class TQZOracleDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZOracleDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZOracleDBConnection)

 public:
  explicit TQZOracleDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZOracleDatabase>()) {}
  TQZOracleDatabase& Oracle() noexcept { return static_cast<TQZOracleDatabase&>(Database()); }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZOracleDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// Same pattern; the accessor's cast relies on the constructor below being the only one.
class TQZMSSQLDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZMSSQLDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZMSSQLDBConnection)

 public:
  explicit TQZMSSQLDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZMSSQLDatabase>()) {}
  TQZMSSQLDatabase& MSSQL() noexcept { return static_cast<TQZMSSQLDatabase&>(Database()); }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZMSSQLDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// Another sibling of the general ODBC connection: its scheme comes from TQZBigQueryDatabase, not
// from TQZODBCDatabase.
class TQZBigQueryDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZBigQueryDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZBigQueryDBConnection)

 public:
  explicit TQZBigQueryDBConnection(IQZClassVendor* vendor)
      : TQZDBConnection(vendor, std::make_unique<TQZBigQueryDatabase>()) {}
  TQZBigQueryDatabase& BigQuery() noexcept { return static_cast<TQZBigQueryDatabase&>(Database()); }

 protected:
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZBigQueryDatabase::SettingsSchemeType();
  }
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// The one kind here meant to be derived from: its database can be supplied from outside, which is
// how the Firebird connection reuses all the rest.
class TQZIBDBConnection : public TQZDBConnection {
  QZ_CLASS(TQZIBDBConnection, TQZDBConnection)
  QZ_PUBLISHED(TQZIBDBConnection)

 public:
  // The parameter is a TQZIBDatabase and not a plain TQZDatabase, so the compiler guarantees what
  // the cast in IB() relies on, for derived connections as well.
  TQZIBDBConnection(IQZClassVendor* vendor, std::unique_ptr<TQZIBDatabase> database)
      : TQZDBConnection(vendor, std::move(database)) {}
  // Delegates to the constructor above with a plain InterBase database; this is the form that
  // takes just a vendor, as the other kinds have it.
  explicit TQZIBDBConnection(IQZClassVendor* vendor)
      : TQZIBDBConnection(vendor, std::make_unique<TQZIBDatabase>()) {}
  TQZIBDatabase& IB() noexcept { return static_cast<TQZIBDatabase&>(Database()); }

 protected:
  // Firebird inherits this, so its settings are read and written by the InterBase scheme; a change
  // to that scheme affects the stored form of both kinds.
  Ref<IQZConfigSchemeType> DatabaseSchemeType() override {
    return TQZIBDatabase::SettingsSchemeType();
  }
  // Also serves Firebird, whose connection does not override it, so the configurator has to work
  // with any TQZIBDatabase.
  Ref<IQZDatabaseConfigurator> MakeDatabaseConfigurator() override;
};

// The Firebird kind's connection: a Firebird database, the InterBase connection's settings.
class TQZFBDBConnection : public TQZIBDBConnection {
  QZ_CLASS(TQZFBDBConnection, TQZIBDBConnection)
  QZ_PUBLISHED(TQZFBDBConnection)

 public:
  // The whole difference from InterBase lies in this line. TQZFBDatabase has to stay a descendant
  // of TQZIBDatabase, or the pointer would no longer convert.
  explicit TQZFBDBConnection(IQZClassVendor* vendor)
      : TQZIBDBConnection(vendor, std::make_unique<TQZFBDatabase>()) {}
};

// The vendor base of database connection kinds.
class TQZDBConnectionVendor
    : public TQZImplementsForwarding<TQZConnectionVendor,
                                     TQZForwards<IQZConnectionFactory, IQZConnectionVendor>,
                                     IQZDBConnectionVendor, IQZDBConnectionFactory> {
  QZ_CLASS(TQZDBConnectionVendor, TQZConnectionVendor)

 public:
  // No kind below overrides this, so the answer holds for all of them.
  bool SupportExport() override { return true; }
  // The vendor is its own factory, so no second object is made; the returned reference is to the
  // vendor itself.
  Ref<IQZDBConnectionFactory> GetDBConnectionFactory() override {
    return Ref<IQZDBConnectionFactory>(static_cast<IQZDBConnectionFactory*>(this));
  }
  // Asks for the general connection interface and names no class; the concrete connection is the
  // matter of the kind's DoCreateInstance.
  Ref<IQZDBConnection> CreateDBConnection() override { return CreateInstanceOf<IQZDBConnection>(); }

  // The same for all kinds: callers see an IQZDBConnection whichever vendor made it.
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<IQZDBConnection>(); }
  // A general answer that every kind below replaces with its own component vendor type. A new kind
  // that forgets to do so would still compile and report this one.
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZDBConnectionComponentVendor>();
  }
  // Not overridden by any kind, so the output ports of all database connections share one socket
  // definition type, and linked nodes need not know the kind.
  const TQZTypeInfo* OutputSocketDefVendorType() const override {
    return TypeInfoOf<IQZDBConnectionOutputSocketDefVendor>();
  }
  // Appends to the caller's list without clearing it, and does not call the base, so a group the
  // base might add is not included.
  void GetGroupTypes(std::vector<const TQZTypeInfo*>& types) override {
    types.push_back(TypeInfoOf<IQZDatabaseConnectionVendorGroup>());
  }
};

// The plain form of a vendor. Its kind interface appears twice, as an implemented interface and in
// VendorInterfaceType(), and the two must match; the component vendor type belongs to the same
// kind.
class TQZSQLiteDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZSQLiteUniDACDBConnectionVendor> {
  QZ_CLASS(TQZSQLiteDBConnectionVendor, TQZDBConnectionVendor)

 public:
  // Tells this kind from the others, so it has to be unique among the vendors; a copied vendor
  // with the old type left in would report itself as the other kind.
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

// Same shape as the SQLite vendor. The extra ClickHouse properties belong to the connection, so
// nothing more is needed here.
class TQZClickHouseDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZClickHouseDBConnectionVendor> {
  QZ_CLASS(TQZClickHouseDBConnectionVendor, TQZDBConnectionVendor)

 public:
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

// The interfaces say Postgres where the classes say PostgreSQL, so a text search for one spelling
// misses half of this kind.
class TQZPostgreSQLDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZPostgresUniDACDBConnectionVendor> {
  QZ_CLASS(TQZPostgreSQLDBConnectionVendor, TQZDBConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZPostgresUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZPostgresUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "PostgreSQL"; }
  std::string GetDescription() override { return "PostgreSQL DBMS"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// The interfaces of this kind are spelled with My and not MySQL, which matters when searching for
// their uses.
class TQZMySQLDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZMyUniDACDBConnectionVendor> {
  QZ_CLASS(TQZMySQLDBConnectionVendor, TQZDBConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZMyUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZMyUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "MySQL"; }
  std::string GetDescription() override { return "MySQL DBMS"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Stands for the general ODBC kind alone; Access, Excel and BigQuery have vendors with interfaces
// of their own.
class TQZODBCDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZODBCUniDACDBConnectionVendor> {
  QZ_CLASS(TQZODBCDBConnectionVendor, TQZDBConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZODBCUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZODBCUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "ODBC"; }
  std::string GetDescription() override { return "ODBC data access driver"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// A direct child of TQZDBConnectionVendor, not of the ODBC vendor, so overrides added to the ODBC
// vendor do not apply here.
class TQZAccessDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZAccessODBCUniDACDBConnectionVendor> {
  QZ_CLASS(TQZAccessDBConnectionVendor, TQZDBConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZAccessODBCUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZAccessODBCUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "MS Access"; }
  std::string GetDescription() override { return "MS Access (ODBC) DBMS"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Independent of the Access vendor in the same way, with its own pair of interface types.
class TQZExcelDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZExcelODBCUniDACDBConnectionVendor> {
  QZ_CLASS(TQZExcelDBConnectionVendor, TQZDBConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZExcelODBCUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZExcelODBCUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "MS Excel"; }
  std::string GetDescription() override { return "MS Excel File (ODBC)"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Differs from its siblings only in its types, its texts and the connection it creates.
class TQZOracleDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZOracleUniDACDBConnectionVendor> {
  QZ_CLASS(TQZOracleDBConnectionVendor, TQZDBConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZOracleUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZOracleUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "Oracle"; }
  std::string GetDescription() override { return "Oracle DBMS"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// The caption and the interface names differ in wording: the interfaces carry OleDb, the class
// names do not.
class TQZMSSQLDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZMsSQLOleDbUniDACDBConnectionVendor> {
  QZ_CLASS(TQZMSSQLDBConnectionVendor, TQZDBConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZMsSQLOleDbUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZMsSQLOleDbUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "MS SQL"; }
  std::string GetDescription() override { return "MS SQL (OLE DB) DBMS"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Has its own interface types, so it is a kind separate from the general ODBC one although its
// description mentions ODBC.
class TQZBigQueryDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZBigQueryODBCUniDACDBConnectionVendor> {
  QZ_CLASS(TQZBigQueryDBConnectionVendor, TQZDBConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZBigQueryODBCUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZBigQueryODBCUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "BigQuery"; }
  std::string GetDescription() override { return "Google BigQuery (ODBC)"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Unlike the InterBase connection, this vendor is not the base of its Firebird counterpart; a
// change here has to be repeated there if it concerns both.
class TQZIBDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZIBUniDACDBConnectionVendor> {
  QZ_CLASS(TQZIBDBConnectionVendor, TQZDBConnectionVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZIBUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZIBUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "InterBase"; }
  std::string GetDescription() override { return "InterBase DBMS"; }
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Configurable: the Firebird settings (a new database's default password) are the server's.
class TQZFBDBConnectionVendor
    : public TQZImplementsForwarding<TQZDBConnectionVendor, TQZForwards<IQZDBConnectionVendor>,
                                     IQZFBUniDACDBConnectionVendor, IQZComponentConfigurable> {
  QZ_CLASS(TQZFBDBConnectionVendor, TQZDBConnectionVendor)

 public:
  // IQZComponentConfigurable: the process's Firebird settings.
  Ref<IQZComponentSettings> get_Settings() override {
    // A reference to the one shared object and not a copy, so a change made through it is seen by
    // whoever else uses FirebirdSettings().
    return Ref<IQZComponentSettings>(static_cast<IQZComponentSettings*>(FirebirdSettings().get()));
  }
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZFBUniDACDBConnectionVendor>();
  }
  const TQZTypeInfo* ModelComponentVendorType() const override {
    return TypeInfoOf<IQZFBUniDACDBConnectionComponentVendor>();
  }
  std::string GetCaption() override { return "Firebird"; }
  std::string GetDescription() override { return "Firebird DBMS"; }
  // Has to give a Firebird connection although that class descends from InterBase's; the vendors
  // themselves are siblings, so nothing is inherited here.
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override;
};

// Declaring a vendor class is not enough for a new kind: until it is registered, the kind does not
// show in the palette.
void RegisterDatabaseConnectionKinds();
// The counterpart of the registration. Being noexcept, it must deal with any failure inside,
// because an exception leaving it would end the process.
void FinalizeDatabaseConnectionKinds() noexcept;

}  // namespace qz
