/* chbridge: a flat C interface to a ClickHouse server over its native TCP protocol.
 *
 * Every function returns an EnumClickHouseErrorCode and writes its results through
 * out-parameters; no exception leaves the library, it starts no thread and takes no lock.
 * Handles are opaque pointers owned by the library. Strings are NUL-terminated UTF-8 (except
 * where a length is given); strings passed in are copied, strings passed out point into library
 * objects and live as long as those. Functions that release a handle take the address of the
 * caller's variable, release the object when it is not null and set it to null.
 * After a failing call (codes 2 to 5) ClickHouseGetLastError gives the calling thread's text; a
 * successful call leaves that text as it was. docs/chbridge.md describes the library. */
#ifndef TAVRELO_CHBRIDGE_H
#define TAVRELO_CHBRIDGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(CHBRIDGE_BUILDING)
#define CHBRIDGE_API __attribute__((visibility("default")))
#else
#define CHBRIDGE_API
#endif

/* Result codes. */
typedef int32_t EnumClickHouseErrorCode;
enum {
  ClickHouseSuccess = 0,
  ClickHouseCancelled = 1,   /* a data or progress handler stopped the query */
  ClickHouseOutOfMemory = 2, /* "Out of memory" */
  ClickHouseServerError = 3, /* the server's display text */
  ClickHouseError = 4,       /* a client, TLS, system or bridge failure */
  ClickHouseUnknownError = 5 /* "Unknown error" */
};

/* Column type codes. */
typedef int32_t EnumClickHouseTypeCode;
enum {
  ClickHouseTypeVoid = 0,
  ClickHouseTypeInt8 = 1,
  ClickHouseTypeInt16 = 2,
  ClickHouseTypeInt32 = 3,
  ClickHouseTypeInt64 = 4,
  ClickHouseTypeUInt8 = 5,
  ClickHouseTypeUInt16 = 6,
  ClickHouseTypeUInt32 = 7,
  ClickHouseTypeUInt64 = 8,
  ClickHouseTypeFloat32 = 9,
  ClickHouseTypeFloat64 = 10,
  ClickHouseTypeString = 11,
  ClickHouseTypeFixedString = 12,
  ClickHouseTypeDateTime = 13,
  ClickHouseTypeDate = 14,
  ClickHouseTypeArray = 15,
  ClickHouseTypeNullable = 16,
  ClickHouseTypeTuple = 17,
  ClickHouseTypeEnum8 = 18,
  ClickHouseTypeEnum16 = 19,
  ClickHouseTypeUUID = 20,
  ClickHouseTypeIPv4 = 21,
  ClickHouseTypeIPv6 = 22,
  ClickHouseTypeInt128 = 23,
  ClickHouseTypeDecimal = 24,
  ClickHouseTypeDecimal32 = 25,
  ClickHouseTypeDecimal64 = 26,
  ClickHouseTypeDecimal128 = 27,
  ClickHouseTypeLowCardinality = 28,
  ClickHouseTypeDateTime64 = 29,
  ClickHouseTypeDate32 = 30,
  ClickHouseTypeMap = 31,
  ClickHouseTypePoint = 32,
  ClickHouseTypeRing = 33,
  ClickHouseTypePolygon = 34,
  ClickHouseTypeMultiPolygon = 35,
  ClickHouseTypeBool = 36
};

/* Compression methods of ClickHouseOpen. */
enum { ClickHouseCompressionNone = -1, ClickHouseCompressionLZ4 = 1 };

typedef struct ClickHouseClientObject* ClickHouseClient;
typedef struct ClickHouseQueryObject* ClickHouseQuery;
typedef struct ClickHouseBlockObject* ClickHouseBlock;
typedef struct ClickHouseColumnObject* ClickHouseColumn;
typedef struct ClickHouseReaderContextObject* ClickHouseColumnReaderContext;

/* TLS settings (null paths or empty texts: none). */
typedef struct StructClickHouseSSLOptions {
  const char* CAFile;          /* trusted CA certificates */
  const char* CertificateFile; /* client certificate (chain) */
  const char* KeyFile;         /* client private key; empty: read from CertificateFile */
  uint8_t Reserved;            /* read, without effect: the default trust locations are loaded */
  uint8_t SkipVerification;    /* non-zero: the server's certificate is not verified */
} StructClickHouseSSLOptions;

/* Client settings; null gives the defaults noted. */
typedef struct StructClickHouseClientOptions {
  uint8_t PingBeforeQuery; /* 0 */
  int32_t SendRetries;     /* 1: attempts to connect (and to ping before a query) */
  int32_t RetryTimeout;    /* 5: seconds between the attempts */
  int32_t ConnectTimeout;  /* 5000 ms */
  int32_t SendTimeout;     /* 0 ms = none */
  int32_t ReceiveTimeout;  /* 0 ms = none */
} StructClickHouseClientOptions;

/* The server's description received at login; the texts live until the client is closed. */
typedef struct StructClickHouseServerInfo {
  const char* Name;
  const char* TimeZone;
  const char* DisplayName;
  uint64_t VersionMajor;
  uint64_t VersionMinor;
  uint64_t VersionPatch;
  uint64_t Revision;
} StructClickHouseServerInfo;

/* One progress message of the server. */
typedef struct StructClickHouseProgressInfo {
  uint64_t Rows;
  uint64_t Bytes;
  uint64_t TotalRows;
  uint64_t WrittenRows;
  uint64_t WrittenBytes;
} StructClickHouseProgressInfo;

/* A column type: the innermost type's code with the Nullable and LowCardinality flags.
 * Parameter1: FixedString size, decimal precision, DateTime64 precision; Parameter2: decimal
 * scale. */
typedef struct StructClickHouseTypeInfo {
  EnumClickHouseTypeCode Code;
  uint8_t Nullable;
  uint8_t LowCardinality;
  int64_t Parameter1;
  int64_t Parameter2;
} StructClickHouseTypeInfo;

typedef struct StructClickHouseEnumItem {
  const char* Name;
  int16_t Value;
} StructClickHouseEnumItem;

/* 128-bit integers, low 64 bits first (two's complement). */
typedef struct StructClickHouseInt128 {
  uint64_t Low;
  uint64_t High;
} StructClickHouseInt128;

/* A UUID as the column stores it: its two 64-bit halves in the column's order. */
typedef struct StructClickHouseUUID {
  uint64_t First;
  uint64_t Second;
} StructClickHouseUUID;

/* Handlers: return non-zero to go on, zero to stop the query. The block and the record are valid
 * only during the call. */
typedef uint8_t (*ClickHouseOnDataHandler)(ClickHouseBlock block, void* user_data);
typedef uint8_t (*ClickHouseOnProgressHandler)(const StructClickHouseProgressInfo* progress,
                                               void* user_data);

/* Reading functions returned by the reader-create functions. */
typedef EnumClickHouseErrorCode (*ClickHouseColumnIntReader)(ClickHouseColumnReaderContext context,
                                                             uint64_t row, int64_t* value,
                                                             uint8_t* is_null);
typedef EnumClickHouseErrorCode (*ClickHouseColumnUIntReader)(ClickHouseColumnReaderContext context,
                                                              uint64_t row, uint64_t* value,
                                                              uint8_t* is_null);
typedef EnumClickHouseErrorCode (*ClickHouseColumnDoubleReader)(
    ClickHouseColumnReaderContext context, uint64_t row, double* value, uint8_t* is_null);
typedef EnumClickHouseErrorCode (*ClickHouseColumnDecimalReader)(
    ClickHouseColumnReaderContext context, uint64_t row, StructClickHouseInt128* value,
    uint8_t* is_null);
typedef EnumClickHouseErrorCode (*ClickHouseColumnDateTimeReader)(
    ClickHouseColumnReaderContext context, uint64_t row, int64_t* milliseconds, uint8_t* is_null);
typedef EnumClickHouseErrorCode (*ClickHouseColumnStringReader)(
    ClickHouseColumnReaderContext context, uint64_t row, const char** data, uint64_t* length,
    uint8_t* is_null);
typedef EnumClickHouseErrorCode (*ClickHouseColumnUUIDReader)(ClickHouseColumnReaderContext context,
                                                              uint64_t row,
                                                              StructClickHouseUUID* value,
                                                              uint8_t* is_null);

/* Connection. */
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseOpen(
    ClickHouseClient* client, const char* host, int32_t port, const StructClickHouseSSLOptions* ssl,
    const char* database, const char* user, const char* password,
    const StructClickHouseClientOptions* options, int32_t compression);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseClose(ClickHouseClient* client);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseGetServerInfo(ClickHouseClient client,
                                                             StructClickHouseServerInfo* info);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseInsert(ClickHouseClient client,
                                                      const char* table_name,
                                                      ClickHouseBlock block);

/* Queries. */
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseQueryCreate(ClickHouseQuery* query, const char* sql);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseQuerySetOnDataHandler(
    ClickHouseQuery query, ClickHouseOnDataHandler handler, void* user_data);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseQuerySetOnProgressHandler(
    ClickHouseQuery query, ClickHouseOnProgressHandler handler, void* user_data);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseQueryExecute(ClickHouseClient client,
                                                            ClickHouseQuery query);
/* The same function as ClickHouseColumnFree: deletes any object of the library. */
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseQueryFree(ClickHouseQuery* query);

/* Errors. */
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseGetLastError(const char** text);

/* Blocks. */
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseBlockCreate(ClickHouseBlock* block);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseBlockFree(ClickHouseBlock* block);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseBlockShallowCopy(ClickHouseBlock* copy,
                                                                ClickHouseBlock source);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseBlockGetRowCount(ClickHouseBlock block,
                                                                uint64_t* count);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseBlockGetColumnCount(ClickHouseBlock block,
                                                                   uint64_t* count);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseBlockGetColumnName(ClickHouseBlock block,
                                                                  uint64_t index,
                                                                  const char** name);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseBlockGetColumn(ClickHouseBlock block, uint64_t index,
                                                              ClickHouseColumn* column);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseBlockAppendColumn(ClickHouseBlock block,
                                                                 const char* name,
                                                                 ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseBlockRefreshRowCount(ClickHouseBlock block,
                                                                    uint64_t* count);

/* Columns. */
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnCreate(ClickHouseColumn* column,
                                                            const StructClickHouseTypeInfo* type);
CHBRIDGE_API EnumClickHouseErrorCode
ClickHouseEnumColumnCreate(ClickHouseColumn* column, EnumClickHouseTypeCode code, uint8_t nullable,
                           const StructClickHouseEnumItem* items, uint64_t count);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseEnumColumnGetItems(ClickHouseColumn column,
                                                                  StructClickHouseEnumItem* items,
                                                                  uint64_t* count);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnFree(ClickHouseColumn* column);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnClear(ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnGetTypeInfo(ClickHouseColumn column,
                                                                 StructClickHouseTypeInfo* type);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnGetRowCount(ClickHouseColumn column,
                                                                 uint64_t* count);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnGetIsNull(ClickHouseColumn column,
                                                               uint64_t row, uint8_t* is_null);

/* A column's values in one call. ClickHouseColumnGetValues: the values of a column of
 * fixed-width values (numbers, Bool, dates, date-times, decimals, enumerations, UUID, IPv4, IPv6,
 * Int128) or of a Nullable column of them, as the column holds them: *count values of *width
 * bytes each, little-endian, in row order (a null row holds the value received in its place);
 * null for an empty column. ClickHouseColumnGetNullMap: a byte a row, non-zero for a null, of a
 * Nullable column; a column of another type (it has no nulls) answers null and its row count.
 * Both fail with "Target column has incompatible type" for a LowCardinality column, and the
 * first for any other type (texts, skipped columns). The memory is the column's: it stays as
 * it is while the column lives and is not appended to or cleared. */
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnGetValues(ClickHouseColumn column,
                                                               const void** values, uint64_t* width,
                                                               uint64_t* count);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnGetNullMap(ClickHouseColumn column,
                                                                const uint8_t** nulls,
                                                                uint64_t* count);

/* Appending values. */
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnAppendNull(ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnIntAppendValue(ClickHouseColumn column,
                                                                    int64_t value);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnUIntAppendValue(ClickHouseColumn column,
                                                                     uint64_t value);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnFloatAppendValue(ClickHouseColumn column,
                                                                      double value);
CHBRIDGE_API EnumClickHouseErrorCode
ClickHouseColumnDecimalAppendValue(ClickHouseColumn column, const StructClickHouseInt128* value);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnDateTimeAppendValue(ClickHouseColumn column,
                                                                         int64_t milliseconds);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnStringAppendValue(ClickHouseColumn column,
                                                                       const char* data,
                                                                       uint64_t length);
CHBRIDGE_API EnumClickHouseErrorCode
ClickHouseColumnUUIDAppendValue(ClickHouseColumn column, const StructClickHouseUUID* value);

/* Column readers. */
CHBRIDGE_API EnumClickHouseErrorCode
ClickHouseColumnIntReaderCreate(ClickHouseColumnIntReader* reader,
                                ClickHouseColumnReaderContext* context, ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode
ClickHouseColumnUIntReaderCreate(ClickHouseColumnUIntReader* reader,
                                 ClickHouseColumnReaderContext* context, ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode
ClickHouseColumnDoubleReaderCreate(ClickHouseColumnDoubleReader* reader,
                                   ClickHouseColumnReaderContext* context, ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnDecimalReaderCreate(
    ClickHouseColumnDecimalReader* reader, ClickHouseColumnReaderContext* context,
    ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode ClickHouseColumnDateTimeReaderCreate(
    ClickHouseColumnDateTimeReader* reader, ClickHouseColumnReaderContext* context,
    ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode
ClickHouseColumnStringReaderCreate(ClickHouseColumnStringReader* reader,
                                   ClickHouseColumnReaderContext* context, ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode
ClickHouseColumnUUIDReaderCreate(ClickHouseColumnUUIDReader* reader,
                                 ClickHouseColumnReaderContext* context, ClickHouseColumn column);
CHBRIDGE_API EnumClickHouseErrorCode
ClickHouseColumnReaderContextFree(ClickHouseColumnReaderContext* context);

#ifdef __cplusplus
}  // extern "C"

// The layouts the callers bind to.
static_assert(sizeof(void*) == 8, "chbridge's records assume 8-byte pointers");
static_assert(offsetof(StructClickHouseSSLOptions, CAFile) == 0);
static_assert(offsetof(StructClickHouseSSLOptions, CertificateFile) == 8);
static_assert(offsetof(StructClickHouseSSLOptions, KeyFile) == 16);
static_assert(offsetof(StructClickHouseSSLOptions, Reserved) == 24);
static_assert(offsetof(StructClickHouseSSLOptions, SkipVerification) == 25);
static_assert(sizeof(StructClickHouseClientOptions) == 24);
static_assert(offsetof(StructClickHouseClientOptions, SendRetries) == 4);
static_assert(offsetof(StructClickHouseClientOptions, RetryTimeout) == 8);
static_assert(offsetof(StructClickHouseClientOptions, ConnectTimeout) == 12);
static_assert(offsetof(StructClickHouseClientOptions, SendTimeout) == 16);
static_assert(offsetof(StructClickHouseClientOptions, ReceiveTimeout) == 20);
static_assert(sizeof(StructClickHouseServerInfo) == 56);
static_assert(offsetof(StructClickHouseServerInfo, VersionMajor) == 24);
static_assert(offsetof(StructClickHouseServerInfo, Revision) == 48);
static_assert(sizeof(StructClickHouseProgressInfo) == 40);
static_assert(offsetof(StructClickHouseProgressInfo, WrittenBytes) == 32);
static_assert(sizeof(StructClickHouseTypeInfo) == 24);
static_assert(offsetof(StructClickHouseTypeInfo, Nullable) == 4);
static_assert(offsetof(StructClickHouseTypeInfo, LowCardinality) == 5);
static_assert(offsetof(StructClickHouseTypeInfo, Parameter1) == 8);
static_assert(offsetof(StructClickHouseTypeInfo, Parameter2) == 16);
static_assert(sizeof(StructClickHouseEnumItem) == 16);
static_assert(offsetof(StructClickHouseEnumItem, Value) == 8);
static_assert(sizeof(StructClickHouseInt128) == 16 && sizeof(StructClickHouseUUID) == 16);
#endif

#endif /* TAVRELO_CHBRIDGE_H */
