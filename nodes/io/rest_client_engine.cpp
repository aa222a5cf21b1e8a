/*
 * Sends one request per row of the request table and records the outcome in two tables. The body
 * column and the parameter links are the node's own settings; set_MessageBodyColumn and the links'
 * update callback mark the engine changed. VerifyPorts checks those settings against the
 * connection and the table. ReadData then resolves columns to readers and output positions once,
 * prepares one sending object and loops over the rows. Failures split inside that loop: one raised
 * while a request is being prepared leaves ReadData, a later one becomes the row's status.
 */
#include "nodes/io/rest_client_engine.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "config/published_props.h"
#include "core/base/interfaces.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/log/log.h"
#include "core/registry/registries.h"
#include "core/threads/progress_process.h"
#include "nodes/io/rest_connection.h"
#include "nodes/io/rest_params.h"
#include "nodes/io/rest_send.h"

namespace qz {

namespace {

// Shared by registration and finalization, which removes the entry by this object's address.
TQZRegisteredSingletonRegistration gVendorReg;

// The names pair by position with the arguments of SRESTRowRequestFailed: the row number, then the
// error text.
constexpr std::string_view kRowLogNames[] = {"ROW", "ERROR_MESSAGE"};

// The proxy columns of the two outputs, in the order their contexts map them.
enum : int32_t { kDataSetRequestID, kDataSetResponse };
// HttpStatusCode has no constant here, since its index depends on whether ErrorDesc was defined;
// ReadData works it out.
enum : int32_t { kAdditionalRequestID, kAdditionalErrorCode, kAdditionalErrorDesc };

// Decides where a row's values go: into the body for these verbs, into the query for the others.
bool IsMessageVerb(TQZHTTPVerb verb) {
  return verb == httpPOST || verb == httpPUT || verb == httpPATCH;
}

// The text of an exception in the system's layout (its message and the inner ones), without
// the line end after the last line.
std::string ErrorText(const std::exception& e) {
  std::string text = ExceptionToText(e, eipMessages, false);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// One request table column the requests read: its reader by row and its type.
struct TRequestColumn {
  std::string ParamName;
  Ref<IQZColumn> Column;
  TQZDataType Type = dtNone;
  // The row's value as a request takes it (nullopt: null, no parameter or body).
  std::optional<std::string> Text(int64_t row) const {
    // Null is tested before the value is read. A value that RESTParamText does not convert ends up
    // like a null one.
    if (Column->IsNull(row)) return std::nullopt;
    std::string text;
    if (!RESTParamText(Type, Column->AsVariant(row), text)) return std::nullopt;
    return text;
  }
};

// A null result covers a missing table, an empty name and an unknown column alike. The callers
// then leave the parameter or the body out.
Ref<IQZColumn> FindRequestColumn(IQZDataSource* table, std::string_view name) {
  if (!table || name.empty()) return nullptr;
  Ref<IQZColumns> columns = table->get_Columns();
  return columns ? columns->FindColumn(name) : nullptr;
}

// The table's column index of proxy column i of a context (-1: not written).
int32_t Position(TQZImportContext* context, int32_t i) {
  return context ? context->GetColumnIndex(i) : -1;
}

}  // namespace

TQZRESTClient::TQZRESTClient(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor, kRESTClientConnectionPortName, kRESTClientConnectionPortCaption),
      fLinks(New<TQZGetRequestParamLinks>(this)) {
  // The callback holds a bare this, which is why DoDispose has to clear it before the links are
  // freed.
  fLinks->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { Changed(); };
}

// fLinks is emptied first, so methods called afterwards find null and a second disposal skips this
// part. Clearing OnUpdate before Free keeps the dying collection from calling Changed() on an
// engine that is being disposed.
void TQZRESTClient::DoDispose() {
  if (TQZGetRequestParamLinks* links = std::exchange(fLinks, nullptr)) {
    links->OnUpdate = nullptr;
    links->Free();
  }
  TQZHTTPClientBase::DoDispose();
}

// Returns a copy made under the lock, so the caller's text is unaffected by a later set.
std::string TQZRESTClient::GetMessageBodyColumn() const {
  std::lock_guard guard(fBodyLock);
  return fMessageBodyColumn;
}

void TQZRESTClient::SetMessageBodyColumn(std::string_view value) {
  std::lock_guard guard(fBodyLock);
  fMessageBodyColumn = std::string(value);
}

// An equal value returns early and marks nothing. The inner block ends the lock before Changed():
// std::mutex is not recursive, so anything called from there that reads the column would otherwise
// block.
void TQZRESTClient::set_MessageBodyColumn(std::string_view value) {
  {
    std::lock_guard guard(fBodyLock);
    if (fMessageBodyColumn == value) return;
    fMessageBodyColumn = std::string(value);
  }
  Changed();
}

Ref<IQZGetRequestParamLinks> TQZRESTClient::get_RequestParamLinks() {
  return fLinks ? Ref<IQZGetRequestParamLinks>(static_cast<IQZGetRequestParamLinks*>(fLinks))
                : nullptr;
}

// Goes from the port's interface to the implementing object. Null means no connection, no object
// behind it, or an object of another class. The pointer carries no reference, since the local Ref
// ends with the call; it is good as long as the port's connection is held elsewhere.
TQZRESTClientConnection* TQZRESTClient::RESTConnection() {
  Ref<IQZConnection> connection = GetConnection();
  TQZObject* object = nullptr;
  if (!connection || !TryGetInterfaceObject(connection.get(), object)) return nullptr;
  return dynamic_cast<TQZRESTClientConnection*>(object);
}

Ref<IQZRESTClientConnection> TQZRESTClient::get_RESTClientConnection() {
  Ref<IQZConnection> connection = GetConnection();
  return connection ? connection.As<IQZRESTClientConnection>() : nullptr;
}

// The verb is not looked at: the body column and the linked columns count as active whichever of
// the two the verb makes ReadData use.
TQZUsageType TQZRESTClient::ColumnUsage(std::string_view column) {
  if (column.empty()) return utUnspecified;
  if (GetMessageBodyColumn() == column) return utActive;
  if (fLinks)
    for (int32_t i = 0; i < fLinks->GetCount(); ++i)
      if (fLinks->Link(i)->GetColumnName() == column) return utActive;
  return utUnspecified;
}

void TQZRESTClient::LoadRequestParamLinks(IQZConfigReaderElement* parent) {
  if (!fLinks) return;
  if (Ref<IQZConfigReaderElement> child = parent->get_Elements()->FindItem("RequestParamLinks"))
    fLinks->LoadConfig(child.get());
  else
    fLinks->Clear();
}

void TQZRESTClient::SaveRequestParamLinks(IQZConfigWriterElement* parent) {
  if (!fLinks || fLinks->GetCount() == 0) return;
  Ref<IQZConfigSchemeType> type = TQZGetRequestParamLinks::PublishedSchemeType();
  fLinks->SaveConfig(parent->get_Elements()->Add("RequestParamLinks", type.get()).get());
}

// ---------------------------------------------------------------------------------------
// Columns

void TQZRESTClient::DoCreateContext(IQZProxyColumnInfosBuilder* columns, TQZGenerateProxyMode,
                                    IQZProgressTrackerProcess*,
                                    std::unique_ptr<TQZImportContext>& context, bool& result) {
  if (!columns) return;  // the base's context over the table's proxy columns
  // The order of these calls has to match kDataSetRequestID and kDataSetResponse, by which
  // ReadData asks for positions.
  columns->AddColumnType(1, "RequestID", "Request identifier", dtInteger, prtOptional);
  columns->AddColumnType(2, "Response", "Server response", dtString, prtOptional);
  result = true;
  Ref<IQZDataSet> table = GetDataSet();
  context = std::make_unique<TQZImportContext>(table ? table->get_ProxyColumnInfos() : nullptr);
}

void TQZRESTClient::DefineAdditionalDataColumns(IQZProxyColumnInfosBuilder* columns,
                                                TQZGenerateProxyMode, bool& result) {
  if (!columns) return;
  columns->AddColumnType(1, "RequestID", "Request identifier", dtInteger, prtOptional);
  columns->AddColumnType(2, "ErrorCode", "Error Code", dtInteger, prtOptional);
  if (GetProduceErrorDescs())
    columns->AddColumnType(3, "ErrorDesc", "Error Description", dtString, prtOptional);
  // The identifier stays 4 without ErrorDesc, but the column's index among the proxies drops from
  // 3 to 2.
  columns->AddColumnType(4, "HttpStatusCode", "HTTP Status Code", dtInteger, prtOptional);
  result = true;
}

// ---------------------------------------------------------------------------------------
// A run

void TQZRESTClient::VerifyPorts() {
  TQZHTTPClientBase::VerifyPorts();
  Ref<IQZDataSource> table = RequestTable();
  TQZRESTClientConnection* connection = RESTConnection();
  // With the table or the connection missing there is nothing to compare; ReadData deals with both
  // cases itself.
  if (!table || !connection || !fLinks) return;
  Ref<IQZColumns> columns = table->get_Columns();
  // Answers nullopt for an empty name as well as for a column the table does not have, so the
  // check can tell a missing column from one of the wrong type.
  const TQZColumnTypeOf typeOf = [&](std::string_view name) -> std::optional<TQZDataType> {
    Ref<IQZColumn> column = columns && !name.empty() ? columns->FindColumn(name) : nullptr;
    if (!column) return std::nullopt;
    return column->get_DataType();
  };
  VerifyRESTRequestColumns(connection->get_Verb(), *fLinks, *connection->Params(),
                           GetMessageBodyColumn(), typeOf);
}

void TQZRESTClient::ReadData(IQZDataSet* dataSet, TQZImportContext& context,
                             IQZProgressTrackerProcess* process) {
  // 1. The requests: one per request row; one without a table, unless the node needs columns
  // of it.
  Ref<IQZDataSource> table = RequestTable();
  // Without a table the loop still runs once, with row 0 and no parameters or body.
  int64_t count = 1;
  if (table) {
    count = table->get_RowCount();
  } else if (Ref<IQZTuneColumnDefs> defs =
                 RequestPort() ? RequestPort()->get_TuneColumnDefs() : nullptr;
             defs && defs->ColumnCount(TQZUsageTypes{utActive}) > 0) {
    // The port still lists columns the node reads, though no table is linked. Going on would send
    // a request without its values.
    CreateErrorFmt(SRequiredPortLinkMissing, {kRequestDataSourcePortCaption})->Raise();
  }

  // 2. Where the values go.
  Ref<IQZDataSetWriter> writer =
      dataSet ? Ref<IUnknown>(dataSet).As<IQZDataSetWriter>() : Ref<IQZDataSetWriter>();
  // -1 stands for a column that is not written, so each write below tests its position first.
  int32_t idAt = -1, responseAt = -1;
  if (writer) {
    idAt = Position(&context, kDataSetRequestID);
    responseAt = Position(&context, kDataSetResponse);
  }
  Ref<IQZDataSet> additional = GetAdditionalDataSet();
  Ref<IQZDataSetWriter> statusWriter =
      additional ? additional.As<IQZDataSetWriter>() : Ref<IQZDataSetWriter>();
  int32_t statusIdAt = -1, codeAt = -1, descAt = -1, httpAt = -1;
  if (statusWriter) {
    TQZImportContext* statusContext = EnsureAdditionalContext();
    // ErrorDesc is there when it was defined: the columns tell.
    const bool withDesc = statusContext && statusContext->GetProxyColumnCount() > 3;
    statusIdAt = Position(statusContext, kAdditionalRequestID);
    codeAt = Position(statusContext, kAdditionalErrorCode);
    if (withDesc) descAt = Position(statusContext, kAdditionalErrorDesc);
    // With ErrorDesc the context has four proxy columns and the status code is at index 3; without
    // it there are three and it is at 2.
    httpAt = Position(statusContext, withDesc ? 3 : 2);
  }

  // 3. The connection and what each request reads of its row.
  TQZRESTClientConnection* connection = RESTConnection();
  if (!connection)
    CreateSenderParamNotInitializedError(this, kRESTClientConnectionPortName, "Execute")->Raise();
  const bool message = IsMessageVerb(connection->get_Verb());
  std::vector<TRequestColumn> params;
  std::optional<TRequestColumn> body;
  // Either params or body is filled, never both. The columns are looked up here once, so the row
  // loop does no search by name.
  if (table && !message && fLinks) {
    for (int32_t i = 0; i < fLinks->GetCount(); ++i) {
      const TQZGetRequestParamLink* link = fLinks->Link(i);
      if (Ref<IQZColumn> column = FindRequestColumn(table.get(), link->GetColumnName()))
        params.push_back({link->ParamName(), column, column->get_DataType()});
    }
  } else if (table && message) {
    if (Ref<IQZColumn> column = FindRequestColumn(table.get(), GetMessageBodyColumn()))
      body = TRequestColumn{{}, column, column->get_DataType()};
  }

  // 4, 5. One sending object, one sender and one kept-alive connection for every row.
  TQZRESTSend send;
  send.CustomHeaders = CustomHeaders() ? CustomHeaders()->Headers() : std::vector<TQZHTTPHeader>{};
  if (GetDumpRequest()) send.DumpStorage = DumpRequestFileStorage();
  if (GetUseResponseStub()) {
    send.UseStub = true;
    send.StubStorage = RootFileStorage();  // none: every request answers 404 "Not found"
    send.StubFile = GetResponseStub();
    // Checked before the first request, so an unacceptable stub name ends the run with nothing
    // sent.
    CheckOwnFileName(send.StubFile);
  }
  // Asked during connection attempts: a cancelled run stops the attempt. A connect time-out
  // of 600 ms or less ends soon enough on its own; one of 0 (no limit) stays cancellable.
  if (const int32_t timeOut = connection->get_TimeOut(); process && (timeOut > 600 || timeOut <= 0))
    send.CancelQuery = [process] { return !CancelAsked(process); };
  // Runs once, ahead of the loop; the rows differ just in what Execute is given.
  send.Prepare(*connection);
  send.Sender().KeepAlive = true;

  // 6. The requests.
  for (int64_t row = 0; row < count; ++row) {
    // Built anew for each row in the order of the links. A null value adds no pair, so that row's
    // request lacks the parameter instead of sending it empty.
    std::vector<std::pair<std::string, std::string>> query;
    for (const TRequestColumn& p : params)
      if (std::optional<std::string> text = p.Text(row)) query.emplace_back(p.ParamName, *text);
    const std::optional<std::string> bodyText = body ? body->Text(row) : std::nullopt;

    int64_t errorCode = 0;
    std::string errorDesc;
    std::optional<std::string> response;
    try {
      send.Execute(query, bodyText);
      errorDesc = send.StatusText();
      // Inside the try on purpose: a response whose text cannot be obtained is then the row's
      // failure and does not stop the rows after it.
      response = send.GetResponseText();
    } catch (const std::exception& e) {
      if (send.Preparing()) throw;  // the request could not be made: the run ends
      // With the response empty no row goes into DataSet, while the status row below is still
      // written.
      response.reset();
      errorCode = kRESTFailedErrorCode;
      errorDesc = ErrorText(e);
      LogErrorFmtEx(SRESTRowRequestFailed, kRowLogNames, {row + 1, errorDesc});
    }
    // RequestID is the zero-based row, so failed rows leave gaps: if row 1 of three fails, DataSet
    // holds 0 and 2. The log message counts from 1 instead.
    if (response && writer) {
      writer->Append();
      if (idAt >= 0) writer->SetAsInteger(idAt, row);
      if (responseAt >= 0) writer->SetAsString(responseAt, *response);
      writer->Post();
      ++context.RowCount;
    }
    // The test for 0 keeps the -1 of a failed request from being overwritten by the status code's
    // error.
    if (errorCode == 0 && !send.IsSuccess()) errorCode = kRESTStatusErrorCode;
    if (statusWriter) {
      statusWriter->Append();
      if (statusIdAt >= 0) statusWriter->SetAsInteger(statusIdAt, row);
      if (codeAt >= 0) statusWriter->SetAsInteger(codeAt, errorCode);
      if (descAt >= 0) statusWriter->SetAsString(descAt, errorDesc);
      if (httpAt >= 0) statusWriter->SetAsInteger(httpAt, send.StatusCode());
      statusWriter->Post();
    }
    // Comes after both rows are posted, so a run stopped here keeps the results of the request
    // just made.
    if (process && !process->Step(1)) break;
  }
}

// ---------------------------------------------------------------------------------------

QZ_PUBLISHED_PROPERTIES(
    TQZRESTClient, QZ_PROP(MessageBodyColumn).Caption("Поле с телом сообщения"),
    ChildElement<&TQZRESTClient::LoadRequestParamLinks, &TQZRESTClient::SaveRequestParamLinks>(
        "RequestParamLinks", &TQZGetRequestParamLinks::PublishedSchemeType, false, true)
        .Caption("Связи данных для GET запроса"))

void RegisterRESTClientNode() {
  RegisterPublishedClass<TQZRESTClient>();
  RegisterVendorClass<TQZRESTClientEngineVendor>(ModelComponentEngineVendors(), gVendorReg);
}

// Takes back the registrations in reverse order. Each throwing step has its own try, so a failure
// in one does not skip the next or leave this noexcept function.
void FinalizeRESTClientNode() noexcept {
  try {
    ModelComponentEngineVendors().RemoveRegistration(&gVendorReg);
  } catch (...) {
  }
  gVendorReg.Finalize();
  try {
    ReleasePublishedClassTypes<TQZRESTClient>();
  } catch (...) {
  }
}

}  // namespace qz
