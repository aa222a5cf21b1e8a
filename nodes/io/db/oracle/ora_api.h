// The few calls of the Oracle Call Interface (OCI) the Oracle connector makes, declared here
// with their C signatures and bound at run time on first use (core/platform/lib_binding.h),
// never linked: the client library is libclntsh.so, found by the system loader (LD_LIBRARY_PATH,
// ld.so.conf). Without it the first call raises "Failed to load library libclntsh.so. (Code:
// 126) ..." and the next call tries again, so installing a client later heals the connector.
// Debian ships no Oracle client: on such a system every connection fails with that text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/platform/lib_binding.h"

namespace qz::oci {

using sword = int32_t;
using sb4 = int32_t;
using ub4 = uint32_t;
using ub2 = uint16_t;
using sb2 = int16_t;
using ub1 = uint8_t;
using oraub8 = uint64_t;
using OraText = unsigned char;

// Handles and descriptors are opaque to the caller.
struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIServer;
struct OCISession;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCIParam;
struct OCILobLocator;

// TQZOracleConnection::Check lets OCI_SUCCESS, OCI_SUCCESS_WITH_INFO and OCI_NO_DATA pass and
// raises on the rest. A caller that must notice the end of the rows therefore tests for
// OCI_NO_DATA itself, before it calls Check.
inline constexpr sword OCI_SUCCESS = 0;
inline constexpr sword OCI_SUCCESS_WITH_INFO = 1;
inline constexpr sword OCI_NO_DATA = 100;
inline constexpr sword OCI_ERROR = -1;
inline constexpr sword OCI_INVALID_HANDLE = -2;

// Each of these belongs to one particular argument of one call, and the values overlap:
// OCI_THREADED, OCI_NTV_SYNTAX and OCI_CRED_RDBMS are all 1. The compiler does not notice a
// constant put in the wrong argument.
inline constexpr ub4 OCI_DEFAULT = 0x00;
inline constexpr ub4 OCI_THREADED = 0x01;
inline constexpr ub4 OCI_NTV_SYNTAX = 1;
inline constexpr ub4 OCI_CRED_RDBMS = 1;
inline constexpr ub4 OCI_FETCH_NEXT = 0x02;
inline constexpr ub4 OCI_DESCRIBE_ONLY = 0x10;

// The handle type travels beside an untyped pointer in OCIHandleAlloc, OCIHandleFree, OCIAttrGet
// and OCIAttrSet, so the number must match what the pointer really is.
inline constexpr ub4 OCI_HTYPE_ENV = 1;
inline constexpr ub4 OCI_HTYPE_ERROR = 2;
inline constexpr ub4 OCI_HTYPE_SVCCTX = 3;
inline constexpr ub4 OCI_HTYPE_STMT = 4;
inline constexpr ub4 OCI_HTYPE_SERVER = 8;
inline constexpr ub4 OCI_HTYPE_SESSION = 9;
// Descriptor types go with OCIDescriptorAlloc and OCIDescriptorFree, not with the handle calls.
inline constexpr ub4 OCI_DTYPE_LOB = 50;
inline constexpr ub4 OCI_DTYPE_PARAM = 53;

// An attribute number has a meaning only together with the handle type: 6 is the scale on a column
// parameter and the server on a service context. OCIAttrGet writes through a void pointer, so the
// receiving variable must have exactly the width of the attribute.
inline constexpr ub4 OCI_ATTR_DATA_SIZE = 1;
inline constexpr ub4 OCI_ATTR_DATA_TYPE = 2;
inline constexpr ub4 OCI_ATTR_NAME = 4;
inline constexpr ub4 OCI_ATTR_PRECISION = 5;
inline constexpr ub4 OCI_ATTR_SCALE = 6;
inline constexpr ub4 OCI_ATTR_SERVER = 6;
inline constexpr ub4 OCI_ATTR_SESSION = 7;
inline constexpr ub4 OCI_ATTR_ROW_COUNT = 9;
inline constexpr ub4 OCI_ATTR_PARAM_COUNT = 18;
inline constexpr ub4 OCI_ATTR_USERNAME = 22;
inline constexpr ub4 OCI_ATTR_PASSWORD = 23;
inline constexpr ub4 OCI_ATTR_STMT_TYPE = 24;
inline constexpr ub4 OCI_ATTR_CHAR_SIZE = 286;
inline constexpr ub4 OCI_ATTR_CHAR_USED = 285;
inline constexpr ub2 OCI_STMT_SELECT = 1;

// External data types.
inline constexpr ub2 SQLT_CHR = 1;
// One set of codes serves two purposes: the type a column is described with and the type of the
// buffer a value is bound from or fetched into. The two may differ, as when a SQLT_NUM column is
// fetched as SQLT_STR.
inline constexpr ub2 SQLT_NUM = 2;
inline constexpr ub2 SQLT_INT = 3;
// Text with a terminating zero, so a buffer width must count that byte; SQLT_CHR goes by an
// explicit length instead.
inline constexpr ub2 SQLT_STR = 5;
inline constexpr ub2 SQLT_LNG = 8;
inline constexpr ub2 SQLT_DAT = 12;
inline constexpr ub2 SQLT_BIN = 23;
inline constexpr ub2 SQLT_LBI = 24;
inline constexpr ub2 SQLT_AFC = 96;
inline constexpr ub2 SQLT_IBFLOAT = 100;
inline constexpr ub2 SQLT_IBDOUBLE = 101;
inline constexpr ub2 SQLT_BDOUBLE = 22;
inline constexpr ub2 SQLT_CLOB = 112;
inline constexpr ub2 SQLT_BLOB = 113;
inline constexpr ub2 SQLT_TIMESTAMP = 187;
inline constexpr ub2 SQLT_TIMESTAMP_TZ = 188;
inline constexpr ub2 SQLT_TIMESTAMP_LTZ = 232;

// Passed for both character sets of the environment, so CHAR and NCHAR text alike cross the
// interface as UTF-8.
inline constexpr ub2 AL32UTF8 = 873;
inline constexpr ub1 OCI_TEMP_CLOB = 2;
// A temporary LOB of this duration lives until it is freed or the session ends, which is why the
// command frees its own between executions.
inline constexpr uint16_t OCI_DURATION_SESSION = 10;
inline constexpr ub1 SQLCS_IMPLICIT = 1;
inline constexpr ub1 OCI_ONE_PIECE = 0;

QZ_DELAYED_LIBRARY(OracleClientLibrary, "libclntsh.so");

// A symbol is looked up by name alone and C symbols carry no types, so nothing checks these
// signatures against the library. A wrong argument type here compiles and fails only when the call
// runs.
QZ_DELAYED_PROC(OracleClientLibrary, OCIEnvNlsCreate,
                sword(OCIEnv**, ub4, void*, void*, void*, void*, size_t, void**, ub2, ub2));
QZ_DELAYED_PROC(OracleClientLibrary, OCIHandleAlloc,
                sword(const void*, void**, ub4, size_t, void**));
QZ_DELAYED_PROC(OracleClientLibrary, OCIHandleFree, sword(void*, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIDescriptorAlloc,
                sword(const void*, void**, ub4, size_t, void**));
QZ_DELAYED_PROC(OracleClientLibrary, OCIDescriptorFree, sword(void*, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIServerAttach,
                sword(OCIServer*, OCIError*, const OraText*, sb4, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIServerDetach, sword(OCIServer*, OCIError*, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIAttrSet, sword(void*, ub4, void*, ub4, ub4, OCIError*));
QZ_DELAYED_PROC(OracleClientLibrary, OCIAttrGet,
                sword(const void*, ub4, void*, ub4*, ub4, OCIError*));
QZ_DELAYED_PROC(OracleClientLibrary, OCISessionBegin,
                sword(OCISvcCtx*, OCIError*, OCISession*, ub4, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCISessionEnd, sword(OCISvcCtx*, OCIError*, OCISession*, ub4));
// A statement obtained here is given back with OCIStmtRelease, not with OCIHandleFree.
QZ_DELAYED_PROC(OracleClientLibrary, OCIStmtPrepare2,
                sword(OCISvcCtx*, OCIStmt**, OCIError*, const OraText*, ub4, const OraText*, ub4,
                      ub4, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIStmtRelease,
                sword(OCIStmt*, OCIError*, const OraText*, ub4, ub4));
// OCI keeps the addresses of the value and indicator buffers and reads them at execution, so they
// must stay in place until then.
QZ_DELAYED_PROC(OracleClientLibrary, OCIBindByName,
                sword(OCIStmt*, OCIBind**, OCIError*, const OraText*, sb4, void*, sb4, ub2, void*,
                      ub2*, ub2*, ub4, ub4*, ub4));
// The addresses given here are written to by each later fetch, so the buffers must outlive the
// fetching.
QZ_DELAYED_PROC(OracleClientLibrary, OCIDefineByPos,
                sword(OCIStmt*, OCIDefine**, OCIError*, ub4, void*, sb4, ub2, void*, ub2*, ub2*,
                      ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIStmtExecute,
                sword(OCISvcCtx*, OCIStmt*, OCIError*, ub4, ub4, const void*, void*, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIStmtFetch2, sword(OCIStmt*, OCIError*, ub4, ub2, sb4, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIParamGet, sword(const void*, ub4, OCIError*, void**, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIErrorGet,
                sword(void*, ub4, OraText*, sb4*, OraText*, ub4, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIBreak, sword(void*, OCIError*));
QZ_DELAYED_PROC(OracleClientLibrary, OCIReset, sword(void*, OCIError*));
QZ_DELAYED_PROC(OracleClientLibrary, OCITransCommit, sword(OCISvcCtx*, OCIError*, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCITransRollback, sword(OCISvcCtx*, OCIError*, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIPing, sword(OCISvcCtx*, OCIError*, ub4));
QZ_DELAYED_PROC(OracleClientLibrary, OCIServerRelease,
                sword(void*, OCIError*, OraText*, ub4, ub1, ub4*));
QZ_DELAYED_PROC(OracleClientLibrary, OCIClientVersion,
                void(sword*, sword*, sword*, sword*, sword*));
QZ_DELAYED_PROC(OracleClientLibrary, OCILobCreateTemporary,
                sword(OCISvcCtx*, OCIError*, OCILobLocator*, ub2, ub1, ub1, ub1, uint16_t));
QZ_DELAYED_PROC(OracleClientLibrary, OCILobFreeTemporary,
                sword(OCISvcCtx*, OCIError*, OCILobLocator*));
QZ_DELAYED_PROC(OracleClientLibrary, OCILobWrite2,
                sword(OCISvcCtx*, OCIError*, OCILobLocator*, oraub8*, oraub8*, oraub8, void*,
                      oraub8, ub1, void*, void*, ub2, ub1));

}  // namespace qz::oci
