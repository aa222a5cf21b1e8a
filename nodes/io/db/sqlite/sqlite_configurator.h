// The settings editor's face of a SQLite database: the layer's settings
// (nodes/io/db/db_configurator.h), the pool, the isolation level, the client library,
// encryption, the in-memory and create-if-missing modes, and the pragmas and function
// settings (answered by the same object as IQZSQLitePragmas and IQZSQLiteFunctionDefs).
#pragma once

#include "nodes/io/db/db_configurator.h"
#include "nodes/io/db/sqlite/sqlite_database.h"

namespace qz {

using TQZSQLiteDatabaseConfiguratorBase = TQZDatabaseConfiguratorOf<TQZImplements<
    TQZInterfacedObject, IQZSQLiteUniDACDatabaseConfigurator, IQZDatabase, IQZConnPoolConfigurable,
    IQZConnPoolConfigurator, IQZSQLitePragmas, IQZSQLiteFunctionDefs>>;

class TQZSQLiteDatabaseConfigurator : public TQZSQLiteDatabaseConfiguratorBase {
  QZ_CLASS(TQZSQLiteDatabaseConfigurator, TQZSQLiteDatabaseConfiguratorBase)

 public:
  // The database is passed twice: the base gets it for the layer's settings, and fSQLite keeps its
  // SQLite type, so the accessors below need no cast.
  TQZSQLiteDatabaseConfigurator(Ref<IUnknown> owner, TQZSQLiteDatabase& database)
      : TQZSQLiteDatabaseConfiguratorBase(std::move(owner), database), fSQLite(&database) {}

  int32_t get_ConnectionTimeout() override { return fSQLite->ConnectionTimeout(); }
  void set_ConnectionTimeout(int32_t value) override { fSQLite->SetConnectionTimeout(value); }
  int32_t get_LockTimeout() override { return fSQLite->LockTimeout(); }
  void set_LockTimeout(int32_t value) override { fSQLite->SetLockTimeout(value); }

  // IQZUniDACDatabaseConfigurator, IQZConnPoolConfigurable
  Ref<IQZConnPoolConfigurator> get_PoolingOptions() override {
    // Hands out this same object. The cast picks which of its interfaces the reference stands for.
    return Ref<IQZConnPoolConfigurator>(static_cast<IQZConnPoolConfigurator*>(this));
  }
  // IQZConnPoolConfigurator
  int32_t get_MinPoolSize() override { return fSQLite->PoolOptions().MinPoolSize; }
  int32_t get_MaxPoolSize() override { return fSQLite->PoolOptions().MaxPoolSize; }
  int32_t get_ConnectionLifeTime() override { return fSQLite->PoolOptions().ConnectionLifeTime; }
  bool get_ValidatePoolConnection() override { return fSQLite->PoolOptions().Validate; }
  bool get_ClearPoolOnDeactivate() override { return fSQLite->PoolOptions().ClearPoolOnDeactivate; }
  // PoolOptions() returns a copy and SetPoolOptions takes the whole structure, so one option is
  // changed by reading all of them, altering one and writing them back. Changing the returned copy
  // alone would have no effect on the pool.
  void set_MinPoolSize(int32_t value) override;
  void set_MaxPoolSize(int32_t value) override;
  void set_ConnectionLifeTime(int32_t value) override;
  void set_ValidatePoolConnection(bool value) override;
  void set_ClearPoolOnDeactivate(bool value) override;

  // IQZSQLiteUniDACDatabaseConfigurator
  Ref<IQZSQLitePragmas> get_Pragmas() override {
    return Ref<IQZSQLitePragmas>(static_cast<IQZSQLitePragmas*>(this));
  }
  Ref<IQZSQLiteFunctionDefs> get_Functions() override {
    return Ref<IQZSQLiteFunctionDefs>(static_cast<IQZSQLiteFunctionDefs*>(this));
  }
  TQZSQLiteClientLibrary get_ClientLibrary() override { return fSQLite->ClientLibrary(); }
  bool get_CreateDBIfNotExists() override { return fSQLite->CreateDBIfNotExists(); }
  TQZSQLiteEncryptionAlgorithm get_EncryptionAlgorithm() override {
    return fSQLite->EncryptionAlgorithm();
  }
  // Derived from two settings: true only with an encryption algorithm and the sqlcipher library
  // together. AES-256 chosen while the library is still sqlite3 reads as false.
  bool get_Encrypted() override { return fSQLite->Encrypted(); }
  // Also derived: true only for Synchronous off together with the in-memory journal. Synchronous
  // off with a write-ahead log reads as false.
  bool get_FastUnsafeMode() override { return fSQLite->FastUnsafeMode(); }
  bool get_InMemoryDBMode() override { return fSQLite->InMemoryDBMode(); }
  void set_ClientLibrary(TQZSQLiteClientLibrary value) override;
  void set_CreateDBIfNotExists(bool value) override { fSQLite->SetCreateDBIfNotExists(value); }
  void set_EncryptionAlgorithm(TQZSQLiteEncryptionAlgorithm value) override;
  void set_Encrypted(bool value) override { fSQLite->SetEncrypted(value); }
  void set_FastUnsafeMode(bool value) override { fSQLite->SetFastUnsafeMode(value); }
  void set_InMemoryDBMode(bool value) override { fSQLite->SetInMemoryDBMode(value); }

  // IQZSQLitePragmas
  TQZSQLiteTempStore get_TempStore() override { return fSQLite->Pragmas().TempStore; }
  TQZSQLiteSync get_Synchronous() override { return fSQLite->Pragmas().Synchronous; }
  TQZSQLiteLockingMode get_LockingMode() override { return fSQLite->Pragmas().LockingMode; }
  TQZSQLiteJournalMode get_JournalMode() override { return fSQLite->Pragmas().JournalMode; }
  int32_t get_CacheSize() override { return fSQLite->Pragmas().CacheSize; }
  void set_TempStore(TQZSQLiteTempStore value) override;
  void set_Synchronous(TQZSQLiteSync value) override;
  void set_LockingMode(TQZSQLiteLockingMode value) override;
  void set_JournalMode(TQZSQLiteJournalMode value) override;
  void set_CacheSize(int32_t value) override;

  // IQZSQLiteFunctionDefs
  bool get_NoCaseUnicode() override { return fSQLite->Functions().NoCaseUnicode; }
  TQZSQLiteLikeMode get_LikeMode() override { return fSQLite->Functions().LikeMode; }
  bool get_CaseChangeUnicode() override { return fSQLite->Functions().CaseChangeUnicode; }
  void set_NoCaseUnicode(bool value) override;
  void set_LikeMode(TQZSQLiteLikeMode value) override;
  void set_CaseChangeUnicode(bool value) override;

 private:
  // A plain pointer that this class does not release; the accessors work only while the database
  // exists.
  TQZSQLiteDatabase* fSQLite;
};

}  // namespace qz
