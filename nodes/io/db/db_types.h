// The shared vocabulary of the database layer: the option enumerations a database, its
// settings editor and the connectors speak (with their captions, registered by
// RegisterDatabaseTypes), the field types of the driver layer with the system's data types
// they carry, the field-definition record and the exception class of database errors.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"
#include "core/values/variant.h"

namespace qz {

// Every database error: connectors raise it (or a descendant) with English messages; a failing
// prepare or execute carries the driver's exception as its inner exception.
class EQZDBException : public EQZException {
  QZ_EXCEPTION(EQZDBException, EQZException)

 public:
  using EQZException::EQZException;
};

QZ_ENUM(QZ_DBIntf, TQZDBServerType, uint8_t, dstOther, dstOracle, dstMSSQL, dstSybase, dstDB2,
        dstInterbase, dstFirebird, dstMySQL, dstPostgreSQL, dstSQLite)
// How the settings editor asks for the path: free text, a list of servers, a drop-down of
// servers, a "host[:port]:database" form, a folder, a file, a connector's own editor.
QZ_ENUM(QZ_DBIntf, TQZDatabasePathType, uint8_t, dbpUnknown, dbpServerList, dbpServerDropDown,
        dbpServerForm, dbpDirPath, dbpFilePath, dbpCustom)
QZ_ENUM(QZ_DBIntf, TQZDatabaseConfigurableOption, uint8_t, dcoUserName, dcoPassword,
        dcoObjectQuotes, dcoCharacterSet, dcoSupportSchema, dcoDirect, dcoPooling,
        dcoTransactionIsolation, dcoSSL, dcoSupportSystemTables, dcoConnectionTimeout,
        dcoLockTimeout)
using TQZDatabaseConfigurableOptions = TQZSet<TQZDatabaseConfigurableOption, uint16_t>;
QZ_ENUM(QZ_DBIntf, TQZDatabaseFeature, uint8_t, dfSupportCreateTable, dfSupportSchema,
        dfSupportTransactions, dfSupportCaseSensitive, dfSupportLikeEscapePostfix,
        dfSupportCustomQuotes, dfSupportPooling, dfSupportUpdate, dfSupportTruncate,
        dfCursorTransaction, dfSupportArrayBinding)
using TQZDatabaseFeatures = TQZSet<TQZDatabaseFeature, uint16_t>;
// oqtApostrophes means the back quote.
QZ_ENUM(QZ_DBIntf, TQZObjectQuotesType, uint8_t, oqtSquareBrackets, oqtDoubleQuotes, oqtApostrophes)
QZ_ENUM(QZ_DBIntf, TQZTransactionIsolationLevel, uint8_t, tilReadUnCommitted, tilReadCommitted,
        tilRepeatableRead, tilSnapshot, tilSerializable)
// The compression of a ClickHouse connection's data (the bridge takes -1 for none, 1 for LZ4).
QZ_ENUM(QZ_ClickHouseDBIntf, TQZClickHouseCompressionMethod, uint8_t, ccmNone, ccmLZ4)
QZ_ENUM(QZ_DBIntf, TQZSSLMode, uint8_t, smDisabled, smAllow, smPrefer, smRequire, smVerifyCA,
        smVerifyIdentity)
// Scoped: the configuration scheme's data types use some of the same value names.
enum class TQZSQLDataSubType : uint8_t {
  sdtNone,
  sdtDecimal,
  sdtGuid,
  sdtCurrency,
  sdtTimeTZ,
  sdtXML,
  sdtJSON,
  sdtLongText
};
QZ_ENUM(QZ_DBIntf, TQZSQLParamType, uint8_t, sptUnknown, sptInput, sptOutput, sptInputOutput,
        sptResult)
using TQZSQLParamTypes = TQZSet<TQZSQLParamType, uint8_t>;
QZ_ENUM(QZ_DBIntf, TQZDBObjectType, uint8_t, dboNone, dboSchema, dboTable, dboView)
// sctSelect a query, sctTable a whole table by name, sctModify a statement without a result,
// sctStoredProc a stored procedure by name.
QZ_ENUM(QZ_DBIntf, TQZSQLCommandType, uint8_t, sctSelect, sctTable, sctModify, sctStoredProc)

// The field types of the driver layer (the ordinals of the data-access field types; a driver
// describes its columns and parameters with them).
enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
  ftOraTimeStamp,
  ftOraInterval,
  ftLongWord,
  ftShortint,
  ftByte,
  ftExtended,
  ftConnection,
  ftParams,
  ftStream,
  ftTimeStampOffset,
  ftObject,
  ftSingle
};

// What the file storage of a database's package says of a stored file's reference (an empty
// reference: whether there is a storage).
enum class TQZStorageLookup : uint8_t { NoStorage, NotFound, Unavailable, Found };

// A result column or table column as callers compare them: Size is kept for strings only.
struct TQZSQLFieldDefRec {
  std::string Name;
  TQZDataType DataType = dtNone;
  int32_t Size = 0;
  bool Required = false;

  friend bool operator==(const TQZSQLFieldDefRec&, const TQZSQLFieldDefRec&) = default;
};

TQZSQLFieldDefRec MakeFieldDefRec(std::string name, TQZDataType dataType, int32_t size = 0,
                                  bool required = false);
// Size 0.
TQZSQLFieldDefRec MakeFieldDefRec(std::string name, TQZDataType dataType, bool required);
// Same length and equal pairs (names compared case-sensitively).
bool FieldDefRecsEqual(std::span<const TQZSQLFieldDefRec> a, std::span<const TQZSQLFieldDefRec> b);

// A parameter as the remote interface carries it.
struct TQZSQLParamRec {
  std::string Name;
  TQZDataType DataType = dtNone;
  TQZSQLDataSubType DataSubType = TQZSQLDataSubType::sdtNone;
  TQZSQLParamType ParamType = sptUnknown;
  int32_t Size = 0;
  Variant Value;
};

// The captions of the server type, identifier quotes, isolation level and SSL mode.
void RegisterDatabaseTypes();
void FinalizeDatabaseTypes() noexcept;

}  // namespace qz
