// The BigQuery connector over the BigQuery ODBC driver and its batched INSERT and DELETE.
#include "nodes/io/db/odbc/odbc_bigquery.h"

#include <algorithm>
#include <filesystem>

#include "config/scheme_service.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/text/date_periods.h"
#include "core/values/enum_registry.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/odbc/odbc_strings.h"
#include "nodes/io/password_cipher.h"

namespace qz {

namespace {

constexpr std::string_view kAuthCaptions[] = {"Service authentication", "User authentication"};

std::string Trimmed(std::string t) {
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.pop_back();
  size_t start = 0;
  while (start < t.size() && static_cast<unsigned char>(t[start]) <= 32) ++start;
  return t.substr(start);
}

// "^['!\s\-A-Za-z0-9]+$"
bool ValidProject(std::string_view p) {
  if (p.empty()) return false;
  return std::all_of(p.begin(), p.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           c == '\'' || c == '!' || c == '-' || c == ' ' || (u >= 9 && u <= 13);
  });
}

// "^[_A-Za-z0-9]+$"
bool ValidDataSet(std::string_view d) {
  if (d.empty()) return false;
  return std::all_of(d.begin(), d.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_';
  });
}

void Report(std::string message, const char* setting) {
  EQZPropertyException e(std::move(message));
  e.SetPropertyName(setting);
  QueueOrRaise(e, true);
}

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return ext;
}

// "\" doubled, '"' preceded by "\".
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void RegisterBigQueryConnector() {
  RegisterEnumDescriptions(EnumInfoOf<TQZBigQueryAuthMechanismType>(), "Authentication Mechanism",
                           kAuthCaptions);
}

void FinalizeBigQueryConnector() noexcept {
  UnregisterEnumDescriptions(EnumInfoOf<TQZBigQueryAuthMechanismType>());
}

// ---------------------------------------------------------------------------------------
// Session

TQZBigQuerySession::TQZBigQuerySession(TQZBigQueryDatabase& database)
    : TQZODBCSession(database), fBigQuery(database) {}

void TQZBigQuerySession::AdjustParamValue(TQZDataType type, Variant& value) const {
  if (value.IsNullOrEmpty()) return;
  if (type == dtString || (type != dtDateTime && value.IsString())) {
    std::string text;
    if (TryVarToStr(value, text)) value = Variant(Escaped(text));
    return;
  }
  if (type == dtDateTime || value.ValueType() == varDate) {
    double v = 0;
    if (!TryVarToDateTime(value, v)) return;
    TQZDateParts d;
    if (!TryDecodeDateTime(v, d) || d.MSec == 0) return;
    TDateTime whole = 0;
    if (TryEncodeDateTime(d.Year, d.Month, d.Day, d.Hour, d.Minute, d.Second, 0, whole))
      value = value.ValueType() == varDate ? Variant::Date(whole) : Variant(whole);
  }
}

std::string TQZBigQuerySession::UserTableTypes() const {
  std::string types = TQZODBCSession::UserTableTypes();
  if (fBigQuery.IsRequestGoogleDrive()) types += ",EXTERNAL";
  return types;
}

void TQZBigQuerySession::DeleteFrom(std::string_view table) {
  ExecSQL("DELETE FROM " + std::string(table) + " WHERE true");
}

std::unique_ptr<TQZBigQueryDBModifyHelper> TQZBigQuerySession::CreateUpdateHelper() {
  return std::make_unique<TQZBigQueryDBModifyHelper>(*this, TQZBigQueryDBModifyHelper::mhInsert);
}

std::unique_ptr<TQZDBModifyHelper> TQZBigQuerySession::CreateModifyHelper(bool forDelete) {
  if (forDelete) return CreateDeleteHelper();
  return CreateUpdateHelper();
}

std::unique_ptr<TQZBigQueryDBModifyHelper> TQZBigQuerySession::CreateDeleteHelper() {
  return std::make_unique<TQZBigQueryDBModifyHelper>(*this, TQZBigQueryDBModifyHelper::mhDelete);
}

// ---------------------------------------------------------------------------------------
// Database

TQZBigQueryDatabase::TQZBigQueryDatabase() {
  InitMainSession(std::make_unique<TQZBigQuerySession>(*this));
  InitPublishedDefaults(this);
}

std::unique_ptr<TQZDatabaseSession> TQZBigQueryDatabase::NewSession() {
  return std::make_unique<TQZBigQuerySession>(*this);
}

void TQZBigQueryDatabase::SetAuthMechanism(TQZBigQueryAuthMechanismType value) {
  if (value == fAuth) return;
  fAuth = value;
  Changed();
}

void TQZBigQueryDatabase::SetEmail(std::string value) {
  if (value == fEmail) return;
  fEmail = std::move(value);
  Changed();
}

void TQZBigQueryDatabase::SetKeyFilePath(std::string value) {
  if (value == fKeyFile) return;
  fKeyFile = std::move(value);
  Changed();
}

void TQZBigQueryDatabase::SetRefreshToken(std::string value) {
  if (value == fToken) return;
  fToken = std::move(value);
  Changed();
}

void TQZBigQueryDatabase::SetIsRequestGoogleDrive(bool value) {
  if (value == fGoogleDrive) return;
  fGoogleDrive = value;
  Changed();
}

void TQZBigQueryDatabase::SetSSLCA(std::string value) {
  if (value == fSSLCA) return;
  fSSLCA = std::move(value);
  Changed();
}

void TQZBigQueryDatabase::SetUseSystemTrustStore(bool value) {
  if (value == fSystemStore) return;
  fSystemStore = value;
  Changed();
}

QZ_PUBLISHED_PROPERTIES(
    TQZBigQueryDatabase,
    Prop<&TQZBigQueryDatabase::IsRequestGoogleDrive, &TQZBigQueryDatabase::SetIsRequestGoogleDrive>(
        "IsRequestGoogleDrive")
        .Default(true)
        .Caption("Подключаться к Google Drive"),
    Prop<&TQZBigQueryDatabase::Email, &TQZBigQueryDatabase::SetEmail>("Email").Default("").Caption(
        "Email cервисного аккаунта"),
    Prop<&TQZBigQueryDatabase::KeyFilePath, &TQZBigQueryDatabase::SetKeyFilePath>("KeyFilePath")
        .Default("")
        .Caption("Путь к секретному ключу"),
    Prop<&TQZBigQueryDatabase::AuthMechanism, &TQZBigQueryDatabase::SetAuthMechanism>(
        "AuthMechanism")
        .Default(authServiceAcc)
        .OutOfRangeAsDefault()
        .Caption("Механизм аутентификации"),
    // A credential: sealed like the password, never in clear.
    Bytes<&TQZBigQueryDatabase::SealedRefreshToken, &TQZBigQueryDatabase::UnsealRefreshToken>(
        "RefreshToken")
        .Caption("Токен для аутентификации"),
    // The clear form older files hold; read, never written.
    Prop<&TQZBigQueryDatabase::PlainRefreshToken, &TQZBigQueryDatabase::LoadPlainRefreshToken>(
        "RefreshToken")
        .Default("")
        .Stored(false)
        .Caption("Токен для аутентификации"),
    Prop<&TQZBigQueryDatabase::SSLCA, &TQZBigQueryDatabase::SetSSLCA>("SSLCA").Default("").Caption(
        "Сертификат CA"),
    Prop<&TQZBigQueryDatabase::UseSystemTrustStore, &TQZBigQueryDatabase::SetUseSystemTrustStore>(
        "UseSystemTrustStore")
        .Default(false)
        .Caption("Системное хранилище сертификатов"))

const TQZPublishedClass& TQZBigQueryDatabase::SettingsClass() const {
  return DatabaseSettingsOf<TQZBigQueryDatabase, TQZODBCDatabase>();
}

Ref<IQZConfigSchemeType> TQZBigQueryDatabase::SettingsSchemeType() {
  static TQZSchemeTypeCell cell;
  return DatabaseSettingsScheme(cell, "TQZBigQueryODBCUniDACDatabase",
                                DatabaseSettingsOf<TQZBigQueryDatabase, TQZODBCDatabase>());
}

std::optional<std::vector<uint8_t>> TQZBigQueryDatabase::SealedRefreshToken() const {
  if (fToken.empty()) return std::nullopt;
  return EncryptPassword(UserName(), fToken);
}

void TQZBigQueryDatabase::UnsealRefreshToken(std::span<const uint8_t> sealed) {
  SetRefreshToken(sealed.empty() ? std::string() : DecryptPassword(UserName(), sealed));
}

void TQZBigQueryDatabase::LoadPlainRefreshToken(std::string value) {
  // Stored in clear by an older version: accepted, sealed when saved.
  if (!value.empty() && fToken.empty()) SetRefreshToken(std::move(value));
}

TQZDatabaseFeatures TQZBigQueryDatabase::GetDatabaseFeatures() {
  TQZDatabaseFeatures f = TQZODBCDatabase::GetDatabaseFeatures();
  f.Exclude(dfSupportTransactions).Exclude(dfSupportUpdate).Exclude(dfSupportArrayBinding);
  f.Include(dfSupportSchema);
  return f;
}

std::string TQZBigQueryDatabase::GetSQLTypeName(TFieldType type) {
  switch (type) {
    case ftString:
    case ftMemo:
    case ftFixedChar:
    case ftWideString:
    case ftVariant:
    case ftGuid:
    case ftFixedWideChar:
    case ftWideMemo:
    case ftSingle:
      return "STRING";
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
    case ftByte:
      return "INT64";
    case ftBoolean:
      return "BOOL";
    case ftFloat:
    case ftExtended:
      return "FLOAT64";
    case ftCurrency:
    case ftBCD:
      return "NUMERIC";
    case ftDate:
      return "DATE";
    case ftTime:
      return "TIME";
    case ftDateTime:
    case ftTimeStamp:
      return "TIMESTAMP";
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
      return "BYTES";
    default:
      return TQZODBCDatabase::GetSQLTypeName(type);
  }
}

std::string TQZBigQueryDatabase::Resolved(const std::string& path) {
  std::string absolute;
  if (!Context().AbsolutePath || !Context().AbsolutePath(path, absolute))
    EQZDBException(std::string(SFailedGetDBPath)).Raise();
  return absolute;
}

void TQZBigQueryDatabase::ValidateDatabasePath(const std::string& path) {
  TQZODBCDatabase::ValidateDatabasePath(path);
  const size_t colon = path.find(':');
  if (!path.empty() && (path.back() == ':' || (colon != std::string::npos &&
                                               path.find(':', colon + 1) != std::string::npos))) {
    Report(std::string(SBigQueryInvalidFormat), "DatabasePath");
  } else {
    const std::string project = path.substr(0, colon);
    const std::string dataSet = colon == std::string::npos ? std::string() : path.substr(colon + 1);
    if (!ValidProject(project)) Report(std::string(SBigQueryInvalidProject), "DatabasePath");
    if (!dataSet.empty() && !ValidDataSet(dataSet))
      Report(std::string(SBigQueryInvalidDataSet), "DatabasePath");
  }
  auto exists = [this](const std::string& file) {
    std::string absolute;
    if (!Context().AbsolutePath || !Context().AbsolutePath(file, absolute)) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(absolute, ec);
  };
  if (fAuth == authServiceAcc) {
    if (fKeyFile.empty()) {
      Report(std::string(SBigQueryNoKeyFile), "KeyFilePath");
    } else {
      if (!exists(fKeyFile)) Report(Format(SBigQueryKeyFileNotFound, {fKeyFile}), "KeyFilePath");
      if (fEmail.empty() && LowerExtension(fKeyFile) == ".p12")
        Report(std::string(SBigQueryNoEmail), "Email");
    }
  } else if (fToken.empty()) {
    Report(std::string(SBigQueryNoToken), "RefreshToken");
  }
  if (!fSSLCA.empty() && !exists(fSSLCA))
    Report(Format(SBigQueryCertificateNotFound, {fSSLCA}), "SSLCA");
}

std::string TQZBigQueryDatabase::ConnectionTarget() {
  if (!BigQueryODBCDriverInstalled())
    EQZDBException(Format(SBigQueryDriverNotInstalled, {kBigQueryDriver}) + "\r\n" +
                   kBigQueryDriversPage)
        .Raise();
  const std::string path = Trimmed(Substituted(DatabasePath()));
  const size_t colon = path.rfind(':');
  const std::string project = path.substr(0, colon);
  const std::string dataSet = colon == std::string::npos ? std::string() : path.substr(colon + 1);
  const std::string keyFile = fKeyFile.empty() ? std::string() : Resolved(fKeyFile);
  // Every value the user gives goes through the strings' own quoting: braced, "}" doubled,
  // where it holds what the syntax reads.
  std::string t = "Driver=" + ODBCBracedValue(kBigQueryDriver) + ";Catalog=" + ODBCValue(project) +
                  ";RequestGoogleDriveScope=" + (fGoogleDrive ? "1" : "0") + ";UseWVarChar=1" +
                  ";Timeout=120";
  if (fAuth == authUserAcc)
    t += ";OAuthMechanism=1;RefreshToken=" + ODBCValue(fToken);
  else
    t += ";OAuthMechanism=0;KeyFilePath=" + ODBCValue(keyFile) + ";Email=" + ODBCValue(fEmail);
  if (!dataSet.empty()) t += ";DefaultDataset=" + ODBCValue(dataSet);
  if (fSystemStore)
    t += ";UseSystemTrustStore=1";
  else if (!fSSLCA.empty())
    t += ";TrustedCerts=" + ODBCValue(Resolved(fSSLCA));
  return t;
}

// ---------------------------------------------------------------------------------------
// Batched INSERT and DELETE

TQZBigQueryDBModifyHelper::TQZBigQueryDBModifyHelper(TQZBigQuerySession& session, TKind kind)
    : TQZDBModifyHelper(kind), fSession(session), fQuery(session.CreateCommand(sctModify)) {
  fQuery->SetParamCheck(false);
}

TQZBigQueryDBModifyHelper::~TQZBigQueryDBModifyHelper() {
  if (fRowsInBatch > 0) LogError(Format(SBigQueryRowsDropped, {std::to_string(fRowsInBatch)}));
  if (fWorker.joinable()) fWorker.join();
  if (!fWorkerError) return;
  std::string error;
  try {
    std::rethrow_exception(fWorkerError);
  } catch (const Exception& e) {
    error = e.Message();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
  }
  LogError(Format(SBigQueryBackgroundBatchLost, {std::to_string(fBackgroundRows), error}));
}

int32_t TQZBigQueryDBModifyHelper::RowsPerBatch(int32_t fields) noexcept {
  if (fields < 1) return 0;
  if (fields <= 10) return 1000;
  return 10000 / fields;
}

TQZSQLParam& TQZBigQueryDBModifyHelper::AddField(std::string name) {
  std::string prepared = fSession.Database().PrepareFieldName(name);
  TQZSQLParam& p = TQZDBModifyHelper::AddField(std::move(name));
  fColumns += prepared + ",";
  fNames.push_back(std::move(prepared));
  return p;
}

void TQZBigQueryDBModifyHelper::BeginModify() {
  fFieldCount = ParamCount();
  fBatchSize = RowsPerBatch(fFieldCount);
  fRows = "(";
  fParamCount = 0;
  fRowsInBatch = 0;
  fCurrent.Clear();
  if (!fColumns.empty() && fColumns.back() == ',') fColumns.pop_back();
}

void TQZBigQueryDBModifyHelper::Bind(const TQZSQLParam& field) {
  TQZSQLParam& p = fCurrent.Add({}, field.DataType);
  p.ParamType = field.ParamType;
  p.DataSubType = field.DataSubType;
  p.Size = field.Size;
  p.Value = field.Value;  // the session escapes text and drops milliseconds when binding
  ++fParamCount;
}

void TQZBigQueryDBModifyHelper::ApplyRow() {
  const bool full = fBatchSize > 0 && fRowsInBatch >= fBatchSize;
  if (!full && !fFinal) {
    if (Kind() == mhInsert) {
      for (int32_t i = 0; i < fFieldCount; ++i) {
        fRows += "?,";
        Bind(Fields()[i]);
      }
      if (fRows.back() == ',') fRows.pop_back();
      fRows += "),(";
    } else {
      for (int32_t i = 0; i < fFieldCount; ++i) {
        const TQZSQLParam& f = Fields()[i];
        const std::string& name = fNames[static_cast<size_t>(i)];
        if (f.IsNull()) {
          fRows += "(" + name + " IS NULL) AND ";
        } else {
          fRows += "(" + name + " = ?) AND ";
          Bind(f);
        }
      }
      fRows.resize(fRows.size() - 5);
      fRows += ") OR (";
    }
    ++fRowsInBatch;
  }
  if (!(fBatchSize > 0 && fRowsInBatch >= fBatchSize) && !fFinal) return;
  const std::string table = fSession.Database().PrepareObjectName(TableName());
  if (Kind() == mhInsert) {
    fRows.resize(fRows.size() - 2);
    fSQL = "INSERT INTO " + table + " (" + fColumns + ") VALUES " + fRows;
  } else {
    fRows.resize(fRows.size() - 5);
    fSQL = "DELETE FROM " + table + " WHERE " + fRows;
  }
  Execute();
}

void TQZBigQueryDBModifyHelper::Wait() {
  if (fWorker.joinable()) fWorker.join();
  if (fWorkerError) std::rethrow_exception(std::exchange(fWorkerError, nullptr));
}

void TQZBigQueryDBModifyHelper::Execute() {
  const int32_t rows = fRowsInBatch;
  if (OnStatement) OnStatement(fSQL, rows, fParamCount);
  // The batch leaves the buffer whatever its execution answers: a failure is the caller's.
  fRowsInBatch = 0;
  fParamCount = 0;
  fRows = "(";
  if (fAsync) {
    Wait();
    std::swap(fQuery->Params(), fCurrent);
    fQuery->SetSQL(fSQL);
    fBackgroundRows = rows;
    fWorker = std::thread([this] {
      try {
        fQuery->Execute();
      } catch (...) {
        fWorkerError = std::current_exception();
      }
    });
  } else {
    std::swap(fQuery->Params(), fCurrent);
    fQuery->SetSQL(fSQL);
    fQuery->Execute();
  }
  fCurrent.Clear();
}

void TQZBigQueryDBModifyHelper::EndModify() {
  if (fRowsInBatch > 0) {
    fFinal = true;
    struct TEnd {
      bool& Flag;
      ~TEnd() { Flag = false; }
    } end{fFinal};
    ApplyRow();
  }
  Wait();
}

std::string TQZBigQueryDatabase::StringLiteral(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    EQZDBException(std::string(SSQLLiteralNulText)).Raise();
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\n')
      out += "\\n";
    else if (ch == '\r')
      out += "\\r";
    else if (ch == '\'')
      out += "\\x27";
    else if (ch == '\\')
      out += "\\\\";
    else
      out += ch;
  }
  return out += '\'';
}

std::string TQZBigQueryDatabase::DateTimeLiteral(TDateTime value) {
  return "'" + SQLDateTimeText(value).Text() + "'";
}

}  // namespace qz
