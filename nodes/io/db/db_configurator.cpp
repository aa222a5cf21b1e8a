#include "nodes/io/db/db_configurator.h"

#include "core/errors/except_utils.h"
#include "core/events/delegates.h"
#include "core/threads/progress_process.h"
#include "nodes/io/db/sql_command_face.h"
#include "nodes/io/db/sql_defs.h"

namespace qz {

namespace {
constexpr std::string_view SListTablesProcess = "Tables";
constexpr std::string_view SListFieldsProcess = "Fields";
[[noreturn]] void RaiseCommandTypeUnsupported(TQZSQLCommandType type) {
  std::string_view name = EnumInfoOf<TQZSQLCommandType>()->IdentifierOf(type);
  EQZDBException(
      Format(SCommandTypeUnsupported,
             {name.empty() ? std::to_string(static_cast<int>(type)) : std::string(name)}))
      .Raise();
}
}  // namespace

TQZDatabaseSessionFace::TQZDatabaseSessionFace(Ref<IUnknown> owner, TQZDatabase& database,
                                               Ref<IQZDatabase> face)
    : fOwner(std::move(owner)), fDatabase(&database), fFace(std::move(face)) {}

TQZDatabaseSessionFace::~TQZDatabaseSessionFace() {
  try {
    GiveBack();
  } catch (...) {
  }
}

void TQZDatabaseSessionFace::GiveBack() {
  TQZDatabaseSession* session;
  {
    std::lock_guard guard(fLock);
    if (fGivenBack) return;
    fGivenBack = true;
    session = fSession.get();
  }
  // The face's share stays while its commands live (they stand on the session); a session the
  // database already let go (a disconnect) is not its any more.
  if (session) fDatabase->DropSession(session);
}

bool TQZDatabaseSessionFace::GivenBack() {
  std::lock_guard guard(fLock);
  return fGivenBack;
}

TQZDatabaseSession& TQZDatabaseSessionFace::Session() {
  std::lock_guard guard(fLock);
  if (fGivenBack) EQZDBException(std::string(SSessionNotOfDatabase)).Raise();
  if (!fSession) fSession = fDatabase->ShareSession();
  return *fSession;
}

bool TQZDatabaseSessionFace::get_Connected() {
  std::lock_guard guard(fLock);
  return fSession && fSession->Connected();
}

void TQZDatabaseSessionFace::Connect() { Session().Connect(); }

void TQZDatabaseSessionFace::Open() { Session().Connect(); }

bool TQZDatabaseSessionFace::get_InTransaction() {
  std::lock_guard guard(fLock);
  return fSession && fSession->InTransaction();
}

std::vector<std::string> TQZDatabaseSessionFace::GetTableNames(IUnknown* process) {
  Ref<IQZProgressTrackerProcess> steps = Ref<IUnknown>(process).As<IQZProgressTrackerProcess>();
  return Session().GetTableNames(steps.get());
}

Ref<IQZSQLTableDefs> TQZDatabaseSessionFace::GetTableDefs(IUnknown* process) {
  Ref<IQZProgressTrackerProcess> steps = Ref<IUnknown>(process).As<IQZProgressTrackerProcess>();
  if (steps) return Ref<IQZSQLTableDefs>(MakeSQLTableDefs(Session().GetTableDefs(steps.get())));
  Ref<IQZProgressTracker> tracker;
  if (fDatabase->Context().ProgressTracker) tracker = fDatabase->Context().ProgressTracker();
  Ref<IQZProgressTrackerProcess> own;
  if (tracker)
    tracker->CreateProcess(own, SListTablesProcess, static_cast<IQZDatabaseSession*>(this));
  std::vector<std::pair<std::string, TQZDBObjectType>> list;
  try {
    // The session taken inside: a connect that fails (a pooling database connects here) is the
    // process's error too.
    list = Session().GetTableDefs(own.get(), true);
  } catch (...) {
    if (own) own->SetError(TQZRaiseExceptionNotifyDelegateHelper::NewFromCurrentException().get());
    throw;
  }
  CompleteUnlessEnded(own.get());
  return Ref<IQZSQLTableDefs>(MakeSQLTableDefs(list));
}

Ref<IQZSQLFieldDefs> TQZDatabaseSessionFace::GetFieldDefs(std::string_view table) {
  Ref<IQZProgressTracker> tracker;
  if (fDatabase->Context().ProgressTracker) tracker = fDatabase->Context().ProgressTracker();
  Ref<IQZProgressTrackerProcess> own;
  if (tracker)
    tracker->CreateProcess(own, SListFieldsProcess, static_cast<IQZDatabaseSession*>(this));
  std::vector<TQZSQLDataSubType> subTypes;
  std::vector<TQZSQLFieldDefRec> recs;
  try {
    recs = Session().GetFieldDefs(table, subTypes);
  } catch (...) {
    if (own) own->SetError(TQZRaiseExceptionNotifyDelegateHelper::NewFromCurrentException().get());
    throw;
  }
  if (own) {
    own->StartProcess(static_cast<int64_t>(recs.size()));
    for (size_t i = 0; i < recs.size(); ++i)
      if (!own->Step(1)) {
        recs.resize(i + 1);
        break;
      }
    CompleteUnlessEnded(own.get());
  }
  return Ref<IQZSQLFieldDefs>(MakeSQLFieldDefs(recs, subTypes));
}

void TQZDatabaseSessionFace::StartTransaction() {
  TQZDatabaseSession& session = Session();
  session.Connect();
  session.StartTransaction();
}

void TQZDatabaseSessionFace::Commit() { Session().Commit(); }

void TQZDatabaseSessionFace::Rollback() { Session().Rollback(); }

void TQZDatabaseSessionFace::ExecSQL(std::string_view sql, bool ignoreErrors) {
  Session().ExecSQL(sql, ignoreErrors);
}

void TQZDatabaseSessionFace::ExecSQLParamRecs(std::string_view sql,
                                              const std::vector<TQZSQLParamRec>& params,
                                              bool ignoreErrors) {
  Session().ExecSQLParamRecs(sql, params, ignoreErrors);
}

void TQZDatabaseSessionFace::ExecSQLParamRecsOut(std::string_view sql,
                                                 const std::vector<TQZSQLParamRec>& params,
                                                 std::vector<TQZSQLParamRec>& outParams,
                                                 bool collectOutputs, bool ignoreErrors) {
  Session().ExecSQLParamRecsOut(sql, params, outParams, collectOutputs, ignoreErrors);
}

void TQZDatabaseSessionFace::ExecSQLParams(std::string_view sql, IQZSQLParams* params,
                                           bool paramCheck, bool ignoreErrors) {
  TQZSQLParams given = ParamsOf(params);
  if (Session().ExecSQLParams(sql, given, paramCheck, ignoreErrors) && params)
    WriteBackParams(given, *params, paramCheck);
}

void TQZDatabaseSessionFace::ExecProcParams(std::string_view name, IQZSQLParams* params,
                                            bool paramCheck, bool ignoreErrors) {
  TQZSQLParams given = ParamsOf(params);
  if (Session().ExecProcParams(name, given, paramCheck, ignoreErrors) && params)
    WriteBackParams(given, *params, paramCheck);
}

Ref<IQZSelectSQLCommand> TQZDatabaseSessionFace::CreateSelectCommand(TQZSQLCommandType type) {
  if (type != sctSelect && type != sctTable) RaiseCommandTypeUnsupported(type);
  Ref<TQZSelectSQLCommandFace> face = Make<TQZSelectSQLCommandFace>(
      Ref<TQZDatabaseSessionFace>(this), Session().CreateCommand(type));
  return Ref<IQZSelectSQLCommand>(face.get());
}

Ref<IQZModifySQLCommand> TQZDatabaseSessionFace::CreateModifyCommand(TQZSQLCommandType type) {
  if (type != sctModify && type != sctStoredProc) RaiseCommandTypeUnsupported(type);
  Ref<TQZModifySQLCommandFace> face = Make<TQZModifySQLCommandFace>(
      Ref<TQZDatabaseSessionFace>(this), Session().CreateCommand(type));
  return Ref<IQZModifySQLCommand>(face.get());
}

namespace {
Ref<IQZDBModifyHelper> HelperFace(Ref<TQZDatabaseSessionFace> session,
                                  std::unique_ptr<TQZDBModifyHelper> helper) {
  if (!helper) return nullptr;
  Ref<TQZDBModifyHelperFace> face =
      Make<TQZDBModifyHelperFace>(std::move(session), std::move(helper));
  return Ref<IQZDBModifyHelper>(face.get());
}
}  // namespace

Ref<IQZDBModifyHelper> TQZDatabaseSessionFace::CreateDeleteHelper() {
  return HelperFace(Ref<TQZDatabaseSessionFace>(this), Session().CreateModifyHelper(true));
}

Ref<IQZDBModifyHelper> TQZDatabaseSessionFace::CreateUpdateHelper() {
  return HelperFace(Ref<TQZDatabaseSessionFace>(this), Session().CreateModifyHelper(false));
}

void TQZDatabaseSessionFace::ExecProc(std::string_view name, bool ignoreErrors) {
  Session().ExecProc(name, ignoreErrors);
}

void TQZDatabaseSessionFace::ExecProcParamRecs(std::string_view name,
                                               const std::vector<TQZSQLParamRec>& params,
                                               bool ignoreErrors) {
  Session().ExecProcParamRecs(name, params, ignoreErrors);
}

void TQZDatabaseSessionFace::ExecProcParamRecsOut(std::string_view name,
                                                  const std::vector<TQZSQLParamRec>& params,
                                                  std::vector<TQZSQLParamRec>& outParams,
                                                  bool collectOutputs, bool ignoreErrors) {
  Session().ExecProcParamRecsOut(name, params, outParams, collectOutputs, ignoreErrors);
}

void TQZDatabaseSessionFace::CreateTableByColumnInfos(std::string& table, IQZColumnInfos* columns) {
  std::vector<TQZSQLFieldDefRec> recs = FieldDefRecsOfColumns(columns);
  Session().CreateTable(table, recs);
}

void TQZDatabaseSessionFace::CreateTableByFieldDefs(std::string& table, IQZSQLFieldDefs* defs) {
  std::vector<TQZSQLFieldDefRec> recs = FieldDefRecsOf(defs);
  Session().CreateTable(table, recs);
}

void TQZDatabaseSessionFace::CreateTableByFieldDefArray(
    std::string& table, const std::vector<TQZSQLFieldDefRec>& defs) {
  Session().CreateTable(table, defs);
}

std::vector<std::string> TQZDatabaseSessionFace::GetFieldNames(std::string_view table) {
  return Session().GetFieldNames(table);
}

void TQZDatabaseSessionFace::DeleteFrom(std::string_view table) { Session().DeleteFrom(table); }

void TQZDatabaseSessionFace::TruncateTable(std::string_view table) {
  Session().TruncateTable(table);
}

void TQZDatabaseSessionFace::CreateIndex(std::string_view table, std::string& index,
                                         std::string_view columns) {
  Session().CreateIndex(table, index, columns);
}

std::string TQZDatabaseSessionFace::GetInsertSQLText(std::string_view table) {
  return Session().GetInsertSQLText(table);
}

void ReleaseSessionFace(TQZDatabase& database, Ref<IQZDatabaseSession>& session) {
  if (!session) return;
  auto* face = dynamic_cast<TQZDatabaseSessionFace*>(session.get());
  if (!face || &face->Database() != &database)
    EQZDBException(std::string(SSessionNotOfDatabase)).Raise();
  face->GiveBack();
  session.reset();
}

}  // namespace qz
