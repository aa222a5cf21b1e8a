// The Oracle database, its sessions and their OCI connections.
#include "nodes/io/db/oracle/ora_database.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/config_tree.h"
#include "config/scheme_service.h"
#include "core/text/strutils.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

using namespace oci;

namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string Upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text, which then simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The names are in upper case, as the data dictionary stores them, and are compared
// exactly.
const std::vector<std::string>& OracleBuiltInSystemSchemas() {
  static const std::vector<std::string> list = {"ANONYMOUS",
                                                "APEX_030200",
                                                "APEX_040000",
                                                "APEX_040100",
                                                "APEX_040200",
                                                "APEX_050000",
                                                "APEX_050100",
                                                "APEX_050200",
                                                "APPQOSSYS",
                                                "AUDSYS",
                                                "CTXSYS",
                                                "DBSFWUSER",
                                                "DBSNMP",
                                                "DIP",
                                                "DVF",
                                                "DVSYS",
                                                "EXFSYS",
                                                "FLOWS_FILES",
                                                "GSMADMIN_INTERNAL",
                                                "GSMCATUSER",
                                                "GSMROOTUSER",
                                                "GSMUSER",
                                                "LBACSYS",
                                                "MDDATA",
                                                "MDSYS",
                                                "OJVMSYS",
                                                "OLAPSYS",
                                                "ORDDATA",
                                                "ORDPLUGINS",
                                                "ORDSYS",
                                                "OUTLN",
                                                "ORACLE_OCM",
                                                "OWBSYS",
                                                "OWBSYS_AUDIT",
                                                "REMOTE_SCHEDULER_AGENT",
                                                "RQSYS",
                                                "SI_INFORMTN_SCHEMA",
                                                "SPATIAL_CSW_ADMIN_USR",
                                                "SYS",
                                                "SYSBACKUP",
                                                "SYSDG",
                                                "SYSKM",
                                                "SYSMAN",
                                                "SYSRAC",
                                                "SYSTEM",
                                                "SYS$UMF",
                                                "WMSYS",
                                                "XDB"};
  return list;
}

// The current user is taken off the list, so somebody logged in as SYSTEM, for instance, still
// sees the tables of that schema. The comparison is case-sensitive and expects the name as Oracle
// reports it.
std::vector<std::string> OracleSystemSchemas(std::string_view currentUser) {
  std::vector<std::string> out;
  for (const std::string& s : OracleBuiltInSystemSchemas())
    if (s != currentUser) out.push_back(s);
  return out;
}

// The schemas are excluded only when system tables are not wanted. An empty list adds no condition
// at all, since "NOT IN ()" is not valid SQL. With SYS and XDB the filter is AND OWNER NOT IN
// ('SYS','XDB').
std::string OracleTableListSQL(bool systemTables, const std::vector<std::string>& schemas) {
  std::string filter;
  if (!systemTables && !schemas.empty()) {
    filter = "AND OWNER NOT IN ('" + schemas[0] + "'";
    for (size_t i = 1; i < schemas.size(); ++i) filter += ",'" + schemas[i] + "'";
    filter += ")";
  }
  // ListTablesOf reads these columns by position, so owner, name and type must stay in this order.
  return "SELECT   OWNER TABLE_SCHEMA, OBJECT_NAME TABLE_NAME, OBJECT_TYPE TABLE_TYPE FROM "
         "SYS.ALL_OBJECTS WHERE OBJECT_TYPE IN ('TABLE', 'VIEW') " +
         filter + " ORDER BY OWNER, OBJECT_NAME";
}

// For the path ORCL without direct mode this gives
// "ProviderName=Oracle;Server=ORCL;Direct=False;". The OCI connection does not parse this text; it
// is opened from the session's address, user and password.
std::string OracleConnectionString(std::string_view path, bool direct) {
  return "ProviderName=Oracle;Server=" + std::string(path) + ";" +
         (direct ? "Direct=True;" : "Direct=False;");
}

// Maps the type names of the data dictionary, as ListColumns reads them, while
// OracleFieldTypeOfCode does the same for the codes of a query result. The two should agree where
// both know a type, or a table and a query on it would report different fields.
TFieldType OracleFieldType(std::string_view dataType, int32_t precision, int32_t scale) noexcept {
  const std::string t = Upper(dataType);
  if (t == "BINARY_DOUBLE" || t == "FLOAT") return ftFloat;
  if (t == "BINARY_FLOAT") return ftSingle;
  if (t == "NUMBER") return DecimalFieldType(precision, scale > 0);
  if (t == "CHAR" || t == "VARCHAR2" || t == "ROWID" || t == "UROWID") return ftString;
  if (t == "NCHAR" || t == "NVARCHAR2") return ftWideString;
  // Compared by prefix because the dictionary writes the precision into the name, as in
  // "TIMESTAMP(6) WITH TIME ZONE". INTERVAL names below are matched the same way.
  if (t == "DATE" || StartsWith(t, "TIMESTAMP")) return ftDateTime;
  if (t == "LONG" || t == "CLOB") return ftMemo;
  if (t == "NCLOB") return ftWideMemo;
  if (t == "BLOB" || t == "LONG RAW") return ftBlob;
  if (t == "RAW") return ftVarBytes;
  if (StartsWith(t, "INTERVAL")) return ftString;
  return ftUnknown;
}

// A code says less than a name: NVARCHAR2 shares its code with VARCHAR2 and NCLOB with CLOB, so
// both come out here as the plain, not the wide, type.
TFieldType OracleFieldTypeOfCode(uint16_t code, int32_t precision, int32_t scale) noexcept {
  switch (code) {
    case SQLT_NUM:
      // FLOAT(n) is described with scale -127 and its binary precision; a NUMBER without a
      // precision (and a computed number) with scale -127 and precision 0.
      if (scale == -127) return precision > 0 ? ftFloat : DecimalFieldType(0, false);
      // NUMBER(10,2) arrives with precision 10 and scale 2 and counts as having a fraction; a
      // scale of 0 or below counts as whole.
      return OracleFieldType("NUMBER", precision, scale);
    case SQLT_IBFLOAT:
      return ftSingle;
    case SQLT_IBDOUBLE:
      return ftFloat;
    case SQLT_CHR:
    case SQLT_AFC:
    case 104:  // ROWID
      return ftString;
    case SQLT_DAT:
    case SQLT_TIMESTAMP:
    case SQLT_TIMESTAMP_TZ:
    case SQLT_TIMESTAMP_LTZ:
      return ftDateTime;
    case SQLT_LNG:
    case SQLT_CLOB:
      return ftMemo;
    case SQLT_BLOB:
    case SQLT_LBI:
      return ftBlob;
    case SQLT_BIN:
      return ftVarBytes;
    default:
      return ftString;  // intervals and the rest as their text
  }
}

// Versions are written as major * 1000 + minor * 100, so 12.1 is 12100. Server and client must
// both have reached it: a 19.0 server (19000) with an 11.2 client (11200) still gets 4000.
uint16_t OracleVarchar2Limit(bool limited, uint32_t serverVersion,
                             uint32_t clientVersion) noexcept {
  return !limited && serverVersion >= 12100 && clientVersion >= 12100 ? 32767 : 4000;
}

// Returns the schema and the table, the schema being empty when none was given: HR.EMP gives HR
// and EMP, EMP alone gives an empty schema and EMP. An empty name or more than two parts raise.
std::pair<std::string, std::string> OracleSplitTableName(std::string_view name) {
  if (name.empty()) EQZDBException(std::string(SNoTableName)).Raise();
  TQZSQLScanSettings settings;
  // Double quotes are declared as the quoting pair, so that a dot inside a quoted name is not
  // taken for a separator.
  settings.QuotePairs = "\"\"";
  std::vector<std::string> parts = SplitQualifiedName(name, settings);
  if (parts.size() > 2)
    EQZDBException(Format(SOracleRedundantDelimiters, {std::string(name)})).Raise();
  if (parts.size() == 2) return {parts[0], parts[1]};
  return {std::string(), parts.empty() ? std::string(name) : parts[0]};
}

std::vector<std::string> OracleNetServiceNames(std::string_view text) {
  // An entry starts at depth 0: "name[,name...] = (DESCRIPTION ...)"; "#" starts a comment.
  std::vector<std::string> names;
  // Number of open parentheses. Everything inside them is the description of a service and is
  // skipped, including its own "=" signs and commas.
  int depth = 0;
  std::string current;
  bool inComment = false;
  // Takes the collected text as a name: trims it, drops it when empty or already listed, and
  // starts afresh. The names keep the order of the file, and the duplicate test is case-sensitive.
  auto add = [&] {
    std::string n = current;
    while (!n.empty() && std::isspace(static_cast<unsigned char>(n.back()))) n.pop_back();
    size_t s = 0;
    while (s < n.size() && std::isspace(static_cast<unsigned char>(n[s]))) ++s;
    n = n.substr(s);
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    current.clear();
  };
  for (char c : text) {
    if (inComment) {
      if (c == '\n') inComment = false;
      continue;
    }
    if (c == '#') {
      inComment = true;
      continue;
    }
    if (c == '(') {
      ++depth;
      continue;
    }
    if (c == ')') {
      // A closing parenthesis without an opening one is ignored; a negative depth would throw off
      // the count for the entries that follow.
      if (depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    // In "ORCL, SALES = (DESCRIPTION = ...)" the comma adds ORCL and the "=" adds SALES. The "="
    // after DESCRIPTION is at depth 1 and never gets here.
    if (c == '=') {
      add();
    } else if (c == ',') {
      add();
    } else if (c == '\n' || c == '\r') {
      // A name runs up to its "=", on one line.
      if (!current.empty() && current.find_first_not_of(" \t") == std::string::npos)
        current.clear();
    } else {
      // Reached only at depth 0 and outside comments. The line end itself is not stored, so a name
      // whose "=" stands on the next line is still found.
      current += c;
    }
  }
  // Text still held in current has met neither "=" nor a comma and is not reported as a name.
  return names;
}

// Gives the path of the file or an empty string. TNS_ADMIN decides alone when it is set: if its
// directory has no such file, ORACLE_HOME is not tried. The error_code form of is_regular_file
// reports an unreadable path as no file instead of throwing.
std::string OracleTnsNamesFile() {
  std::error_code ec;
  if (const char* admin = std::getenv("TNS_ADMIN"); admin && *admin) {
    const std::filesystem::path p = std::filesystem::path(admin) / "tnsnames.ora";
    return std::filesystem::is_regular_file(p, ec) ? p.string() : std::string();
  }
  if (const char* home = std::getenv("ORACLE_HOME"); home && *home) {
    const std::filesystem::path p =
        std::filesystem::path(home) / "network" / "admin" / "tnsnames.ora";
    return std::filesystem::is_regular_file(p, ec) ? p.string() : std::string();
  }
  return {};
}

// Tells whether a text can be bound as VARCHAR2 or must go as a CLOB. Values that are not strings
// fit by definition. Lengths are measured in UTF-8 bytes or in UTF-16 units, depending on the kind
// of string and on the character set.
bool OracleStringFits(const Variant& value, const TQZOracleCharsetInfo& info) noexcept {
  const TVarType type = value.ValueType();
  const bool narrow = type == varString;
  const bool wide = type == varUString || type == varOleStr;
  if (!narrow && !wide) return true;
  const std::string& text = value.RawString();
  const uint64_t limit = info.Varchar2Limit;
  // At least 1, because a charset that has not been filled in would otherwise make every product 0
  // and every text fit.
  const uint64_t bpc = std::max<uint16_t>(info.BytesPerChar, 1);
  const uint64_t units = Utf16LengthOfUtf8(text.data(), text.size());
  // An opened connection sets the indicator to 1 and 4 bytes a character, so this is the branch
  // its values take. With a limit of 4000 a narrow string of 4000 ASCII characters fits and one of
  // 4001 does not.
  if (info.CharsetIndicator == 1 && (info.BytesPerChar == 3 || info.BytesPerChar == 4))
    return (narrow ? text.size() : units) <= limit;
  if (narrow) {
    // A UTF-16 unit takes one to three bytes in UTF-8. A byte count within the limit therefore
    // fits for certain, and one above three times the limit cannot. In between the units decide:
    // with 1 byte a character and a limit of 4000, 2500 two-byte letters are 5000 bytes but 2500
    // units, and fit.
    const uint64_t b = text.size() * bpc;
    if (b <= limit) return true;
    if (b > 3 * limit) return false;
    return units * bpc <= limit;
  }
  return units * bpc <= limit;
}

TFieldType OracleParamFieldType(const TQZSQLParam& param, TQZSQLCommandType commandType,
                                const TQZOracleCharsetInfo& info, TFieldType base) noexcept {
  // Turns a parameter into a CLOB only if it is declared as string or variant, really holds a
  // string and that string is too long. Commands of type sctModify keep the base type whatever the
  // length.
  if ((param.DataType == dtString || param.DataType == dtVariant) && commandType != sctModify &&
      param.Value.IsString() && !OracleStringFits(param.Value, info))
    return ftOraClob;
  return base;
}

// ---------------------------------------------------------------------------------------
// Connection

void TQZOracleConnection::RaiseError() const {
  // Zeroed, so the text is a valid empty string even if OCIErrorGet writes nothing; the general
  // message is used then.
  OraText text[3072] = {};
  sb4 code = 0;
  // Only the first error record is read. The error handle may still be missing when opening failed
  // early, in which case the code stays 0.
  if (fErr) OCIErrorGet(fErr, 1, nullptr, &code, text, sizeof(text), OCI_HTYPE_ERROR);
  std::string message(reinterpret_cast<const char*>(text));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  EQZOracleException(message.empty() ? "Oracle client call failed" : message, code).Raise();
}

// Raises for every result except success, success with information and end of data. The message
// comes from fErr, so the checked call must have been given that same error handle.
void TQZOracleConnection::Check(sword rc) const {
  if (rc != OCI_SUCCESS && rc != OCI_SUCCESS_WITH_INFO && rc != OCI_NO_DATA) RaiseError();
}

void TQZOracleConnection::Open() {
  // Opening an open connection does nothing.
  if (IsOpen()) return;
  // The first call binds the client library (its failure names the library).
  if (OCIEnvNlsCreate(&fEnv, OCI_THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr, AL32UTF8,
                      AL32UTF8) != OCI_SUCCESS ||
      !fEnv)
    EQZOracleException("The Oracle client could not create its environment", 0).Raise();
  // From here on every handle is stored in a member as soon as it exists, so that Close in the
  // handler below can free exactly what was allocated.
  try {
    // Uses a fixed message and not Check, because the first handle it allocates is the error
    // handle that Check reads from.
    auto alloc = [&](void** handle, ub4 type) {
      if (OCIHandleAlloc(fEnv, handle, type, 0, nullptr) != OCI_SUCCESS)
        EQZOracleException("The Oracle client could not allocate a handle", 0).Raise();
    };
    alloc(reinterpret_cast<void**>(&fErr), OCI_HTYPE_ERROR);
    alloc(reinterpret_cast<void**>(&fServer), OCI_HTYPE_SERVER);
    Check(OCIServerAttach(fServer, fErr, reinterpret_cast<const OraText*>(fParams.Address.data()),
                          static_cast<sb4>(fParams.Address.size()), OCI_DEFAULT));
    // Set only after the attach has succeeded, so that Close does not detach a server that was
    // never attached.
    fAttached = true;
    OCISvcCtx* svc = nullptr;
    alloc(reinterpret_cast<void**>(&svc), OCI_HTYPE_SVCCTX);
    fSvc = svc;
    // The service context ties server and session together. It must know its server before
    // OCISessionBegin, which logs in through it.
    Check(OCIAttrSet(fSvc, OCI_HTYPE_SVCCTX, fServer, 0, OCI_ATTR_SERVER, fErr));
    alloc(reinterpret_cast<void**>(&fSession), OCI_HTYPE_SESSION);
    Check(OCIAttrSet(fSession, OCI_HTYPE_SESSION, fParams.User.data(),
                     static_cast<ub4>(fParams.User.size()), OCI_ATTR_USERNAME, fErr));
    Check(OCIAttrSet(fSession, OCI_HTYPE_SESSION, fParams.Password.data(),
                     static_cast<ub4>(fParams.Password.size()), OCI_ATTR_PASSWORD, fErr));
    Check(OCISessionBegin(fSvc, fErr, fSession, OCI_CRED_RDBMS, OCI_DEFAULT));
    // Statements run as the session stored in the service context, so QueryRows can be used only
    // from this point on.
    Check(OCIAttrSet(fSvc, OCI_HTYPE_SVCCTX, fSession, 0, OCI_ATTR_SESSION, fErr));
    // Numbers are read as text: "." the decimal separator whatever the client's territory.
    QueryRows("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'");
    // The character set (AL32UTF8: UTF-8, up to 4 bytes a character) and the VARCHAR2 limit.
    fCharset.CharsetIndicator = 1;
    // Together with the indicator this selects the branch of OracleStringFits that counts bytes
    // for narrow strings.
    fCharset.BytesPerChar = 4;
    ub4 release = 0;
    OraText buffer[512];
    Check(OCIServerRelease(fSvc, fErr, buffer, sizeof(buffer), OCI_HTYPE_SVCCTX, &release));
    // The major version sits in the top eight bits and the minor in the next four: 0x0B200400 is
    // 11 and 2, giving 11200. The client version below is put on the same scale, as
    // OracleVarchar2Limit compares both with 12100.
    const uint32_t server = ((release >> 24) & 0xFF) * 1000 + ((release >> 20) & 0x0F) * 100;
    sword major = 0, minor = 0, update = 0, patch = 0, port = 0;
    OCIClientVersion(&major, &minor, &update, &patch, &port);
    const uint32_t client =
        static_cast<uint32_t>(major) * 1000 + static_cast<uint32_t>(minor) * 100;
    // The shorter limit is assumed until the server says otherwise. Servers below 12.1 are not
    // asked, as they have no such parameter.
    bool limited = true;
    if (server >= 12100) {
      // MAX_STRING_SIZE=EXTENDED lifts the limit; its parameter is readable by every user.
      try {
        auto rows = QueryRows("SELECT VALUE FROM V$PARAMETER WHERE NAME = 'max_string_size'");
        limited = rows.empty() || rows[0].empty() || Upper(rows[0][0]) != "EXTENDED";
      } catch (const EQZOracleException&) {
        // A refused query costs only the longer limit; the connection itself is good and stays
        // open.
        limited = true;
      }
    }
    fCharset.Varchar2Limit = OracleVarchar2Limit(limited, server, client);
  } catch (...) {
    // Brings the object back to its unopened state before the error goes on, so Open can be tried
    // again.
    Close();
    throw;
  }
}

// Answers false both for a closed connection and for a failed round trip to the server, and leaves
// the reason unread.
bool TQZOracleConnection::Ping() {
  return IsOpen() && OCIPing(fSvc, fErr, OCI_DEFAULT) == OCI_SUCCESS;
}

// Undoes Open in reverse: log off, detach, free the handles, and the environment last because the
// others were allocated from it. Each step tests its own handle, so this also works on a
// connection that was only partly opened.
void TQZOracleConnection::Close() noexcept {
  try {
    if (fSvc && fSession) OCISessionEnd(fSvc, fErr, fSession, OCI_DEFAULT);
    if (fAttached) OCIServerDetach(fServer, fErr, OCI_DEFAULT);
    if (fSession) OCIHandleFree(fSession, OCI_HTYPE_SESSION);
    if (fSvc) OCIHandleFree(fSvc, OCI_HTYPE_SVCCTX);
    if (fServer) OCIHandleFree(fServer, OCI_HTYPE_SERVER);
    if (fErr) OCIHandleFree(fErr, OCI_HTYPE_ERROR);
    if (fEnv) OCIHandleFree(fEnv, OCI_HTYPE_ENV);
  } catch (...) {
  }
  // Cleared even if a call above raised, so that a second Close finds nothing to free twice.
  fSession = nullptr;
  fSvc = nullptr;
  fServer = nullptr;
  fErr = nullptr;
  fEnv = nullptr;
  fAttached = false;
  fInTransaction = false;
}

void TQZOracleConnection::Begin(TQZTransactionIsolationLevel level) {
  // A transaction begins with the first statement; the isolation level is set for it.
  QueryRows(level == tilSerializable || level == tilRepeatableRead || level == tilSnapshot
                ? "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"
                : "SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
  // Oracle has just these two levels for a read-write transaction. Repeatable read and snapshot
  // therefore get the stricter one, and every other level, read uncommitted included, becomes READ
  // COMMITTED.
  fInTransaction = true;
}

void TQZOracleConnection::Commit() {
  Check(OCITransCommit(fSvc, fErr, OCI_DEFAULT));
  // Reached only when the commit succeeded; after a failure the transaction still counts as open
  // and can be rolled back.
  fInTransaction = false;
}

void TQZOracleConnection::Rollback() {
  Check(OCITransRollback(fSvc, fErr, OCI_DEFAULT));
  fInTransaction = false;
}

// Meant to be called while another thread waits in an OCI call on this connection: the break makes
// that call return with an error, and the reset brings the protocol back in step. The results are
// not checked, and nothing is raised to the thread that cancels.
void TQZOracleConnection::Cancel() noexcept {
  try {
    if (fSvc) {
      OCIBreak(fSvc, fErr);
      OCIReset(fSvc, fErr);
    }
  } catch (...) {
  }
}

// Runs one of the connector's own small statements and returns all rows as text. NULL comes back
// as an empty string, so callers cannot tell the two apart. A statement that is not a SELECT is
// executed once and gives no rows.
std::vector<std::vector<std::string>> TQZOracleConnection::QueryRows(
    const std::string& sql, const std::vector<std::pair<std::string, std::string>>& binds) {
  OCIStmt* stmt = nullptr;
  Check(OCIStmtPrepare2(fSvc, &stmt, fErr, reinterpret_cast<const OraText*>(sql.data()),
                        static_cast<ub4>(sql.size()), nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT));
  // Releases the statement on every way out, including a raise from Check further down. Its
  // destructor may run while an exception is already on its way, so it lets none of its own
  // escape.
  struct TRelease {
    OCIStmt* S;
    OCIError* E;
    ~TRelease() {
      try {
        OCIStmtRelease(S, E, nullptr, 0, OCI_DEFAULT);
      } catch (...) {
      }
    }
  } release{stmt, fErr};
  for (const auto& [name, value] : binds) {
    OCIBind* bind = nullptr;
    const std::string mark = ":" + name;
    // The value is bound by address and length without a copy, so binds must stay unchanged until
    // the statement has run. The const_cast is needed only because the C signature takes an
    // untyped pointer; an input bind is just read.
    Check(OCIBindByName(stmt, &bind, fErr, reinterpret_cast<const OraText*>(mark.data()),
                        static_cast<sb4>(mark.size()), const_cast<char*>(value.data()),
                        static_cast<sb4>(value.size()), SQLT_CHR, nullptr, nullptr, nullptr, 0,
                        nullptr, OCI_DEFAULT));
  }
  ub2 type = 0;
  Check(OCIAttrGet(stmt, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, fErr));
  const bool select = type == OCI_STMT_SELECT;
  // A SELECT only opens its cursor here, because the column buffers are defined afterwards;
  // anything else is carried out once.
  Check(OCIStmtExecute(fSvc, stmt, fErr, select ? 0 : 1, 0, nullptr, nullptr, OCI_DEFAULT));
  std::vector<std::vector<std::string>> rows;
  if (!select) return rows;
  ub4 count = 0;
  Check(OCIAttrGet(stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, fErr));
  // 4000 bytes of text and the terminating zero.
  constexpr sb4 kWidth = 4001;
  // All buffers exist at their full size before the first define, since OCI keeps their addresses
  // and fills them on each fetch.
  std::vector<std::vector<char>> buffers(count, std::vector<char>(kWidth));
  std::vector<sb2> indicators(count);
  for (ub4 i = 0; i < count; ++i) {
    OCIDefine* define = nullptr;
    Check(OCIDefineByPos(stmt, &define, fErr, i + 1, buffers[i].data(), kWidth, SQLT_STR,
                         &indicators[i], nullptr, nullptr, OCI_DEFAULT));
  }
  for (;;) {
    const sword rc = OCIStmtFetch2(stmt, fErr, 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
    // Tested before Check, which accepts the end of data as a success and would leave the loop
    // without an end.
    if (rc == OCI_NO_DATA) break;
    Check(rc);
    std::vector<std::string> row;
    for (ub4 i = 0; i < count; ++i)
      row.emplace_back(indicators[i] == -1 ? std::string() : std::string(buffers[i].data()));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<dataaccess::TTableInfo> TQZOracleConnection::ListTables(bool systemTables) {
  // Leaves out every built-in schema, even if it is the user's own; the session's ListTables asks
  // for the current user's exception instead.
  return ListTablesOf(systemTables, OracleBuiltInSystemSchemas());
}

std::vector<dataaccess::TTableInfo> TQZOracleConnection::ListTablesOf(
    bool systemTables, const std::vector<std::string>& schemas) {
  std::vector<dataaccess::TTableInfo> out;
  for (const std::vector<std::string>& row : QueryRows(OracleTableListSQL(systemTables, schemas))) {
    if (row.size() < 3) continue;
    // Only a name containing a dot is put in quotes, with inner quotes doubled, so that the joined
    // schema.table can be split again: my.tab in HR becomes HR."my.tab".
    auto quoted = [](const std::string& n) {
      if (n.find('.') == std::string::npos) return n;
      std::string q = "\"";
      for (char c : n) q += c == '"' ? std::string("\"\"") : std::string(1, c);
      return q + "\"";
    };
    const std::string table = quoted(row[1]);
    const std::string schema = quoted(row[0]);
    dataaccess::TTableInfo info;
    info.Name = schema.empty() ? table : schema + "." + table;
    // The query returns tables and views only, so whatever is not a table is a view.
    info.Type = row[2].find("TABLE") != std::string::npos ? dboTable : dboView;
    out.push_back(std::move(info));
  }
  return out;
}

// Accepts a name as ListTables gives it, with or without a schema. Without one only the user's own
// tables are searched, through USER_TAB_COLUMNS; with one ALL_TAB_COLUMNS is asked for that owner.
// An unknown table gives an empty list, not an error.
std::vector<dataaccess::TColumnInfo> TQZOracleConnection::ListColumns(std::string_view table) {
  const auto [schema, name] = OracleSplitTableName(table);
  TQZSQLScanSettings settings;
  settings.QuotePairs = "\"\"";
  auto plain = [&](const std::string& n) {
    // A quoted name goes as written; an unquoted one as Oracle folds it.
    return !n.empty() && n.front() == '"' ? UnquoteSQLName(n, settings) : Upper(n);
  };
  const std::string select =
      "SELECT COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE, NULLABLE FROM ";
  // The names travel as bind values, so they need no escaping, but they must match the
  // dictionary's spelling exactly; that is what plain takes care of.
  std::vector<std::vector<std::string>> rows =
      schema.empty()
          ? QueryRows(select + "USER_TAB_COLUMNS WHERE TABLE_NAME = :t ORDER BY COLUMN_ID",
                      {{"t", plain(name)}})
          : QueryRows(
                select + "ALL_TAB_COLUMNS WHERE OWNER = :o AND TABLE_NAME = :t ORDER BY COLUMN_ID",
                {{"o", plain(schema)}, {"t", plain(name)}});
  std::vector<dataaccess::TColumnInfo> out;
  for (const std::vector<std::string>& r : rows) {
    if (r.size() < 6) continue;
    dataaccess::TColumnInfo c;
    c.Name = r[0];
    c.NativeType = r[1];
    c.Size = std::atoi(r[2].c_str());
    // A NULL precision or scale arrives as an empty string, which atoi turns into 0, so a NUMBER
    // without a precision has 0 for both.
    c.Precision = std::atoi(r[3].c_str());
    c.Scale = std::atoi(r[4].c_str());
    c.Nullable = r[5] != "N";
    out.push_back(std::move(c));
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Session

TQZOracleSession::TQZOracleSession(TQZOracleDatabase& database)
    : TQZConnectionSession(database), fOracle(database) {}

// Opens a connection from the session's address, user and password. Direct mode, which would do
// without the client library, is refused with an error before anything is opened.
void TQZOracleSession::PhysicalConnect() {
  if (Connected()) return;
  if (fOracle.Direct()) EQZDBException(std::string(SOracleDirectUnavailable)).Raise();
  TQZOracleParams p;
  p.Address = fAddress;
  p.User = fUser;
  p.Password = fPassword;
  auto connection = std::make_unique<TQZOracleConnection>(std::move(p));
  connection->Open();
  // The charset is stored in the database object, where the commands of all sessions look it up
  // when they bind text.
  fOracle.SetCharset(connection->Charset());
  // Handed over only after Open has succeeded, so a failed attempt leaves the session without a
  // connection.
  fConnection = std::move(connection);
}

std::string TQZOracleSession::CurrentUser() {
  // The server is asked without holding the lock, so two sessions may both send the query.
  // PublishCurrentUser keeps the first answer and returns it to both.
  if (std::optional<std::string> cached = fOracle.CachedCurrentUser()) return *cached;
  auto rows =
      OnConnection([](TQZOracleConnection& c) { return c.QueryRows("SELECT user FROM dual"); });
  return fOracle.PublishCurrentUser(rows.empty() || rows[0].empty() ? std::string() : rows[0][0]);
}

void TQZOracleSession::ListTables(std::vector<std::pair<std::string, TQZDBObjectType>>& list) {
  const bool system = Database().SystemTables();
  // When system tables are wanted the list is not needed, and working it out is spared.
  const std::vector<std::string> schemas = system ? std::vector<std::string>() : SystemSchemas();
  for (dataaccess::TTableInfo& t :
       OnConnection([&](TQZOracleConnection& c) { return c.ListTablesOf(system, schemas); }))
    list.emplace_back(std::move(t.Name), t.Type);
}

std::vector<TQZSQLFieldDefRec> TQZOracleSession::FieldDefsCore(std::string_view table) {
  std::vector<TQZSQLFieldDefRec> out;
  // Runs parallel to the returned list, one entry per column in the same order, so it must be
  // emptied before each table.
  fFieldSubTypes.clear();
  for (const dataaccess::TColumnInfo& c : ReadColumns(table)) {
    const TFieldType ft = OracleFieldType(c.NativeType, c.Precision, c.Scale);
    out.push_back(MakeFieldDefRec(c.Name, FieldTypeToDataType(ft), c.Size, !c.Nullable));
    fFieldSubTypes.push_back(Upper(c.NativeType) == "NUMBER" ? TQZSQLDataSubType::sdtDecimal
                                                             : TQZSQLDataSubType::sdtNone);
  }
  return out;
}

std::unique_ptr<TQZCustomSqlCommand> TQZOracleSession::CreateCommand(TQZSQLCommandType type) {
  return std::make_unique<TQZOracleCommand>(*this, type);
}

// ---------------------------------------------------------------------------------------
// Database

TQZOracleDatabase::TQZOracleDatabase() {
  // Sessions keep a reference to this object, which may be handed out here because the base class
  // and the members already exist.
  InitMainSession(std::make_unique<TQZOracleSession>(*this));
  InitPublishedDefaults(this);
}

// The sessions refer to this object and use its members, so they are released here, before those
// members are destroyed.
TQZOracleDatabase::~TQZOracleDatabase() { ReleaseAllSessions(); }

std::unique_ptr<TQZDatabaseSession> TQZOracleDatabase::NewSession() {
  return std::make_unique<TQZOracleSession>(*this);
}

void TQZOracleDatabase::SetDirect(bool value) {
  // Setting the same value again is not reported as a change.
  if (value == fDirect) return;
  fDirect = value;
  Changed();
}

void TQZOracleDatabase::SetConnectionTimeout(int32_t value) {
  if (value == fConnectionTimeout) return;
  fConnectionTimeout = value;
  Changed();
}

// Returned as a copy made under the lock, because sessions of other threads may store a new one at
// any time. The same lock guards the cached user name.
TQZOracleCharsetInfo TQZOracleDatabase::Charset() const {
  std::lock_guard guard(fCellLock);
  return fCharset;
}

void TQZOracleDatabase::SetCharset(const TQZOracleCharsetInfo& info) {
  std::lock_guard guard(fCellLock);
  fCharset = info;
}

std::string TQZOracleDatabase::PublishCurrentUser(std::string value) {
  std::lock_guard guard(fCellLock);
  // The first value wins and is returned to later callers too, so all sessions work with the same
  // name until it is reset.
  if (!fCurrentUser) fCurrentUser = std::move(value);
  return *fCurrentUser;
}

std::optional<std::string> TQZOracleDatabase::CachedCurrentUser() const {
  std::lock_guard guard(fCellLock);
  return fCurrentUser;
}

void TQZOracleDatabase::ResetCurrentUser() {
  std::lock_guard guard(fCellLock);
  fCurrentUser.reset();
}

void TQZOracleDatabase::Disconnect() {
  TQZServerSessionsDatabase::Disconnect();
  // The next connection may log in as somebody else, and the list of system schemas depends on
  // this name.
  ResetCurrentUser();
}

std::string TQZOracleDatabase::GetConnectionString() {
  return OracleConnectionString(Substituted(DatabasePath()), fDirect);
}

TQZDatabaseFeatures TQZOracleDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures f = TQZDatabase::GetDatabaseFeatures();
  // Array binding is what the command's SendBatch relies on: many rows of parameters in one
  // execution.
  f.Include(dfSupportSchema).Include(dfSupportArrayBinding);
  return f;
}

TQZDatabaseConfigurableOptions TQZOracleDatabase::ConfigurableOptions() {
  TQZDatabaseConfigurableOptions o = TQZDatabase::ConfigurableOptions();
  o.Include(dcoTransactionIsolation).Include(dcoDirect);
  // The timeout is offered only in direct mode; the OCI connection opened here does not use it.
  if (fDirect) o.Include(dcoConnectionTimeout);
  return o;
}

// Offers the service names of the local tnsnames.ora. Direct mode, a missing file and a file that
// cannot be read all give an empty list instead of an error.
std::vector<std::string> TQZOracleDatabase::ServerNames() {
  if (fDirect) return {};
  const std::string file = OracleTnsNamesFile();
  if (file.empty()) return {};
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return OracleNetServiceNames(text.str());
}

// The NUMBER sizes are the decimal digits of the largest value: 65535 needs 5, a 32-bit integer
// 10, a 64-bit one 19 and a byte 3. FLOAT counts its precision in binary digits. Wide strings
// leave their length as "?".
std::string TQZOracleDatabase::GetSQLTypeName(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftWord:
      return "NUMBER(5)";
    case ftInteger:
      return "NUMBER(10)";
    case ftLargeint:
      return "NUMBER(19)";
    case ftByte:
      return "NUMBER(3)";
    case ftBoolean:
      return "NUMBER(1)";
    case ftFloat:
    case ftExtended:
      return "FLOAT(126)";
    case ftSingle:
      return "FLOAT(63)";
    case ftDate:
    case ftTime:
    case ftDateTime:
      // An Oracle DATE always carries a time of day, so it serves for dates, times and both
      // together.
      return "DATE";
    case ftTimeStamp:
      return "TIMESTAMP";
    case ftWideString:
    case ftFixedWideChar:
      return "NVARCHAR2(?)";
    default:
      return TQZDatabase::GetSQLTypeName(type);
  }
}

QZ_PUBLISHED_PROPERTIES(TQZOracleDatabase, TransactionIsolationLine(),
                        Prop<&TQZOracleDatabase::Direct, &TQZOracleDatabase::SetDirect>("Direct")
                            .Default(false)
                            .Caption("Do not use DBMS client"),
                        Prop<&TQZOracleDatabase::ConnectionTimeout,
                             &TQZOracleDatabase::SetConnectionTimeout>("ConnectionTimeout")
                            .Default(20)
                            .Caption("Connection timeout"))

const TQZPublishedClass& TQZOracleDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZOracleDatabase>();
}

Ref<IQZConfigSchemeType> TQZOracleDatabase::SettingsSchemeType() {
  // A function static, so all instances share one cell.
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZOracleUniDACDatabase",
                                DatabaseSettingsOf<TQZOracleDatabase>());
}

// Writes typed literals, which do not depend on the session's date format. A pure date gives DATE
// '2024-03-05'. A time alone needs a day to stand on and gets 1899-12-30, as in TIMESTAMP
// '1899-12-30 14:30:00'. Everything else has both parts.
std::string TQZOracleDatabase::DateTimeLiteral(TDateTime value) {
  TQZSQLDateTimeText t = SQLDateTimeText(value);
  if (t.Kind == TQZSQLDateTimeText::DateOnly) return "DATE '" + t.Date + "'";
  if (t.Kind == TQZSQLDateTimeText::TimeOfDay) t.Date = "1899-12-30";
  return "TIMESTAMP '" + t.Date + " " + t.Time + "'";
}

}  // namespace qz
