// The bridge library (libchbridge.so, chbridge/chbridge.h) as the ClickHouse connector calls
// it: forty-two of its exports, each bound on its own first call through the delayed-library
// cells of core/platform/lib_binding.h; the program never links the library. The library is
// loaded by an absolute path, beside the running program unless SetClickHouseLibraryPath
// names another file, so no folder of the search path can put a library of its own in front.
// A missing library or export fails the call that needs it (EOSError, "Failed to load
// library %s. (Code: %d) %s") and is tried again at the next call. The two that hand a
// column's values over in one call (ClickHouseColumnGetValues, ClickHouseColumnGetNullMap) are
// newer than the rest: a library without them is read through the column readers
// (ClickHouseColumnValuesExported).
//
// Every result code goes through CheckClickHouseResult: 0 and 1 pass, 2 is out of memory,
// anything else raises EQZDBException "ClickHouse error: %s" with the calling thread's last
// error text of the library.
#pragma once

#include <cstdint>
#include <string>

#include "chbridge/chbridge.h"
#include "core/platform/lib_binding.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<1> SClickHouseError = "ClickHouse error: %s";

// The file the library is loaded from; takes effect until the library is loaded.
void SetClickHouseLibraryPath(const std::string& path);
std::string ClickHouseLibraryPath();

void CheckClickHouseResult(EnumClickHouseErrorCode code);

// Whether the library has ClickHouseColumnGetValues and ClickHouseColumnGetNullMap (looked up
// without a call, which would change the thread's last error text; false when the library
// cannot be loaded, whose next call fails as it would).
bool ClickHouseColumnValuesExported() noexcept;

namespace chapi {

// The library record; its name is the absolute path (ClickHouseLibraryPath).
extern TDelayedLibrary ClickHouseLibrary;

#define QZ_CH_PROC(Func, ...) QZ_DELAYED_PROC(ClickHouseLibrary, Func, __VA_ARGS__)
QZ_CH_PROC(ClickHouseOpen,
           EnumClickHouseErrorCode(ClickHouseClient*, const char*, int32_t,
                                   const StructClickHouseSSLOptions*, const char*, const char*,
                                   const char*, const StructClickHouseClientOptions*, int32_t));
QZ_CH_PROC(ClickHouseClose, EnumClickHouseErrorCode(ClickHouseClient*));
QZ_CH_PROC(ClickHouseGetServerInfo,
           EnumClickHouseErrorCode(ClickHouseClient, StructClickHouseServerInfo*));
QZ_CH_PROC(ClickHouseInsert,
           EnumClickHouseErrorCode(ClickHouseClient, const char*, ClickHouseBlock));
QZ_CH_PROC(ClickHouseQueryCreate, EnumClickHouseErrorCode(ClickHouseQuery*, const char*));
QZ_CH_PROC(ClickHouseQueryFree, EnumClickHouseErrorCode(ClickHouseQuery*));
QZ_CH_PROC(ClickHouseQuerySetOnDataHandler,
           EnumClickHouseErrorCode(ClickHouseQuery, ClickHouseOnDataHandler, void*));
QZ_CH_PROC(ClickHouseQuerySetOnProgressHandler,
           EnumClickHouseErrorCode(ClickHouseQuery, ClickHouseOnProgressHandler, void*));
QZ_CH_PROC(ClickHouseQueryExecute, EnumClickHouseErrorCode(ClickHouseClient, ClickHouseQuery));
QZ_CH_PROC(ClickHouseBlockCreate, EnumClickHouseErrorCode(ClickHouseBlock*));
QZ_CH_PROC(ClickHouseBlockAppendColumn,
           EnumClickHouseErrorCode(ClickHouseBlock, const char*, ClickHouseColumn));
QZ_CH_PROC(ClickHouseBlockRefreshRowCount, EnumClickHouseErrorCode(ClickHouseBlock, uint64_t*));
QZ_CH_PROC(ClickHouseBlockFree, EnumClickHouseErrorCode(ClickHouseBlock*));
QZ_CH_PROC(ClickHouseBlockShallowCopy, EnumClickHouseErrorCode(ClickHouseBlock*, ClickHouseBlock));
QZ_CH_PROC(ClickHouseBlockGetRowCount, EnumClickHouseErrorCode(ClickHouseBlock, uint64_t*));
QZ_CH_PROC(ClickHouseBlockGetColumnCount, EnumClickHouseErrorCode(ClickHouseBlock, uint64_t*));
QZ_CH_PROC(ClickHouseBlockGetColumnName,
           EnumClickHouseErrorCode(ClickHouseBlock, uint64_t, const char**));
QZ_CH_PROC(ClickHouseColumnGetTypeInfo,
           EnumClickHouseErrorCode(ClickHouseColumn, StructClickHouseTypeInfo*));
QZ_CH_PROC(ClickHouseBlockGetColumn,
           EnumClickHouseErrorCode(ClickHouseBlock, uint64_t, ClickHouseColumn*));
QZ_CH_PROC(ClickHouseColumnCreate,
           EnumClickHouseErrorCode(ClickHouseColumn*, const StructClickHouseTypeInfo*));
QZ_CH_PROC(ClickHouseEnumColumnCreate,
           EnumClickHouseErrorCode(ClickHouseColumn*, EnumClickHouseTypeCode, uint8_t,
                                   const StructClickHouseEnumItem*, uint64_t));
QZ_CH_PROC(ClickHouseColumnFree, EnumClickHouseErrorCode(ClickHouseColumn*));
QZ_CH_PROC(ClickHouseColumnClear, EnumClickHouseErrorCode(ClickHouseColumn));
QZ_CH_PROC(ClickHouseColumnAppendNull, EnumClickHouseErrorCode(ClickHouseColumn));
QZ_CH_PROC(ClickHouseColumnIntAppendValue, EnumClickHouseErrorCode(ClickHouseColumn, int64_t));
QZ_CH_PROC(ClickHouseColumnUIntAppendValue, EnumClickHouseErrorCode(ClickHouseColumn, uint64_t));
QZ_CH_PROC(ClickHouseColumnFloatAppendValue, EnumClickHouseErrorCode(ClickHouseColumn, double));
QZ_CH_PROC(ClickHouseColumnDecimalAppendValue,
           EnumClickHouseErrorCode(ClickHouseColumn, const StructClickHouseInt128*));
QZ_CH_PROC(ClickHouseColumnDateTimeAppendValue, EnumClickHouseErrorCode(ClickHouseColumn, int64_t));
QZ_CH_PROC(ClickHouseColumnStringAppendValue,
           EnumClickHouseErrorCode(ClickHouseColumn, const char*, uint64_t));
QZ_CH_PROC(ClickHouseColumnUUIDAppendValue,
           EnumClickHouseErrorCode(ClickHouseColumn, const StructClickHouseUUID*));
QZ_CH_PROC(ClickHouseColumnIntReaderCreate,
           EnumClickHouseErrorCode(ClickHouseColumnIntReader*, ClickHouseColumnReaderContext*,
                                   ClickHouseColumn));
QZ_CH_PROC(ClickHouseColumnUIntReaderCreate,
           EnumClickHouseErrorCode(ClickHouseColumnUIntReader*, ClickHouseColumnReaderContext*,
                                   ClickHouseColumn));
QZ_CH_PROC(ClickHouseColumnDoubleReaderCreate,
           EnumClickHouseErrorCode(ClickHouseColumnDoubleReader*, ClickHouseColumnReaderContext*,
                                   ClickHouseColumn));
QZ_CH_PROC(ClickHouseColumnDecimalReaderCreate,
           EnumClickHouseErrorCode(ClickHouseColumnDecimalReader*, ClickHouseColumnReaderContext*,
                                   ClickHouseColumn));
QZ_CH_PROC(ClickHouseColumnDateTimeReaderCreate,
           EnumClickHouseErrorCode(ClickHouseColumnDateTimeReader*, ClickHouseColumnReaderContext*,
                                   ClickHouseColumn));
QZ_CH_PROC(ClickHouseColumnStringReaderCreate,
           EnumClickHouseErrorCode(ClickHouseColumnStringReader*, ClickHouseColumnReaderContext*,
                                   ClickHouseColumn));
QZ_CH_PROC(ClickHouseColumnUUIDReaderCreate,
           EnumClickHouseErrorCode(ClickHouseColumnUUIDReader*, ClickHouseColumnReaderContext*,
                                   ClickHouseColumn));
QZ_CH_PROC(ClickHouseColumnGetValues,
           EnumClickHouseErrorCode(ClickHouseColumn, const void**, uint64_t*, uint64_t*));
QZ_CH_PROC(ClickHouseColumnGetNullMap,
           EnumClickHouseErrorCode(ClickHouseColumn, const uint8_t**, uint64_t*));
QZ_CH_PROC(ClickHouseColumnReaderContextFree,
           EnumClickHouseErrorCode(ClickHouseColumnReaderContext*));
QZ_CH_PROC(ClickHouseGetLastError, EnumClickHouseErrorCode(const char**));
#undef QZ_CH_PROC

}  // namespace chapi

// A 64-bit integer sign-extended to the library's 128-bit record.
inline StructClickHouseInt128 ToClickHouseInt128(int64_t value) noexcept {
  return {static_cast<uint64_t>(value), value < 0 ? ~uint64_t{0} : uint64_t{0}};
}

}  // namespace qz
