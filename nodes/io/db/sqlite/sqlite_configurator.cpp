#include "nodes/io/db/sqlite/sqlite_configurator.h"

#include <string>

namespace qz {

// Forms the whole body of a setter: it declares a local and returns early. An unchanged value,
// such as 10 over 10, never reaches SetPoolOptions.
#define QZ_POOL_SETTER(Member, value)                        \
  dataaccess::TPoolOptions options = fSQLite->PoolOptions(); \
  if (options.Member == value) return;                       \
  options.Member = value;                                    \
  fSQLite->SetPoolOptions(options);

void TQZSQLiteDatabaseConfigurator::set_MinPoolSize(int32_t value) {
  QZ_POOL_SETTER(MinPoolSize, value)
}
void TQZSQLiteDatabaseConfigurator::set_MaxPoolSize(int32_t value) {
  QZ_POOL_SETTER(MaxPoolSize, value)
}
void TQZSQLiteDatabaseConfigurator::set_ConnectionLifeTime(int32_t value) {
  QZ_POOL_SETTER(ConnectionLifeTime, value)
}
void TQZSQLiteDatabaseConfigurator::set_ValidatePoolConnection(bool value) {
  QZ_POOL_SETTER(Validate, value)
}
void TQZSQLiteDatabaseConfigurator::set_ClearPoolOnDeactivate(bool value) {
  QZ_POOL_SETTER(ClearPoolOnDeactivate, value)
}
#undef QZ_POOL_SETTER

void TQZSQLiteDatabaseConfigurator::set_ClientLibrary(TQZSQLiteClientLibrary value) {
  fSQLite->SetClientLibrary(CheckedEnum(value, libSqlcipher));
}

void TQZSQLiteDatabaseConfigurator::set_EncryptionAlgorithm(TQZSQLiteEncryptionAlgorithm value) {
  fSQLite->SetEncryptionAlgorithm(CheckedEnum(value, sqltCryptAES256CBC));
}

// Unlike the pool macro it does not compare, so SetPragmas is called even for an equal value. The
// value expression, CheckedEnum included, is evaluated before that call.
#define QZ_PRAGMA_SETTER(Member, value)          \
  TQZSQLitePragmas pragmas = fSQLite->Pragmas(); \
  pragmas.Member = value;                        \
  fSQLite->SetPragmas(pragmas);

void TQZSQLiteDatabaseConfigurator::set_TempStore(TQZSQLiteTempStore value) {
  QZ_PRAGMA_SETTER(TempStore, CheckedEnum(value, sqltTempMemory))
}
void TQZSQLiteDatabaseConfigurator::set_Synchronous(TQZSQLiteSync value) {
  QZ_PRAGMA_SETTER(Synchronous, CheckedEnum(value, sqltSyncExtra))
}
void TQZSQLiteDatabaseConfigurator::set_LockingMode(TQZSQLiteLockingMode value) {
  QZ_PRAGMA_SETTER(LockingMode, CheckedEnum(value, sqltLockExclusive))
}
void TQZSQLiteDatabaseConfigurator::set_JournalMode(TQZSQLiteJournalMode value) {
  QZ_PRAGMA_SETTER(JournalMode, CheckedEnum(value, sqltJournalWAL))
}
void TQZSQLiteDatabaseConfigurator::set_CacheSize(int32_t value) {
  QZ_PRAGMA_SETTER(CacheSize, value)
}
#undef QZ_PRAGMA_SETTER

// Same pattern for the function definitions, again without a comparison.
#define QZ_FUNCTION_SETTER(Member, value)            \
  TQZSQLiteFunctionDefs defs = fSQLite->Functions(); \
  defs.Member = value;                               \
  fSQLite->SetFunctions(defs);

void TQZSQLiteDatabaseConfigurator::set_NoCaseUnicode(bool value) {
  QZ_FUNCTION_SETTER(NoCaseUnicode, value)
}
void TQZSQLiteDatabaseConfigurator::set_LikeMode(TQZSQLiteLikeMode value) {
  QZ_FUNCTION_SETTER(LikeMode, CheckedEnum(value, sqltLikeUnicode))
}
void TQZSQLiteDatabaseConfigurator::set_CaseChangeUnicode(bool value) {
  QZ_FUNCTION_SETTER(CaseChangeUnicode, value)
}
#undef QZ_FUNCTION_SETTER

}  // namespace qz
