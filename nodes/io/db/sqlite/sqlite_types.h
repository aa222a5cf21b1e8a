// The option enumerations of the SQLite connector (their captions are registered with the
// database layer's, RegisterDatabaseTypes): pragmas, the LIKE mode, the client library and
// the encryption algorithm.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

QZ_ENUM(QZ_SQLiteUniDACDBIntf, TQZSQLiteTempStore, uint8_t, sqltTempDefault, sqltTempFile,
        sqltTempMemory)
QZ_ENUM(QZ_SQLiteUniDACDBIntf, TQZSQLiteSync, uint8_t, sqltSyncDefault, sqltSyncOff, sqltSyncNormal,
        sqltSyncFull, sqltSyncExtra)
QZ_ENUM(QZ_SQLiteUniDACDBIntf, TQZSQLiteLockingMode, uint8_t, sqltLockDefault, sqltLockNormal,
        sqltLockExclusive)
QZ_ENUM(QZ_SQLiteUniDACDBIntf, TQZSQLiteJournalMode, uint8_t, sqltJournalDefault, sqltJournalDelete,
        sqltJournalTruncate, sqltJournalPersist, sqltJournalMemory, sqltJournalWAL)
QZ_ENUM(QZ_SQLiteUniDACDBIntf, TQZSQLiteLikeMode, uint8_t, sqltLikeNoCase, sqltLikeCase,
        sqltLikeUnicode)
QZ_ENUM(QZ_SQLiteUniDACDBIntf, TQZSQLiteClientLibrary, uint8_t, libSqlite3, libSqlcipher)
QZ_ENUM(QZ_SQLiteUniDACDBIntf, TQZSQLiteEncryptionAlgorithm, uint8_t, sqltCryptNone,
        sqltCryptAES256CBC)

}  // namespace qz
