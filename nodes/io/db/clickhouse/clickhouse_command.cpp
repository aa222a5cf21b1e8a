// The ClickHouse SQL command: statements with their parameters written in as literals,
// streamed results, and INSERT rows collected into column blocks.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "core/errors/except_utils.h"
#include "core/registry/service_wrappers.h"
#include "core/text/regex.h"
#include "nodes/io/db/clickhouse/clickhouse_database.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

TQZClickHouseCommand::TQZClickHouseCommand(TQZClickHouseSession& session, TQZSQLCommandType type)
    : TQZCustomSqlCommand(session, type), fSession(session), fDatabase(session.ClickHouse()) {
  fCursor.End = fReader.RowCountAddress();
  fCursor.Plain64 = fReader.PlainValues();
  fCursor.PlainColumns = TQZClickHouseBlockReader::PlainColumns;
}

TQZClickHouseCommand::~TQZClickHouseCommand() {
  try {
    DoUnprepare();
  } catch (...) {
  }
}

bool TQZClickHouseCommand::Utc() const noexcept { return !fDatabase.IsLocalTimeZone(); }

void TQZClickHouseCommand::SetSQL(std::string text) {
  if (CommandType() == sctTable) text = "SELECT * FROM " + fDatabase.PrepareObjectName(text);
  if (text == SQL()) return;
  TQZCustomSqlCommand::SetSQL(std::move(text));
  fOccurrences.clear();
  fDateColumns.reset();
  if (CommandType() != sctTable) {
    for (const TQZSQLParamMark& mark : ScanSQLParams(SQL())) {
      TQZClickHouseParamInfo info;
      info.Name = mark.Name;
      info.Position = mark.Position;
      info.Length = mark.Length;
      fOccurrences.push_back(std::move(info));
    }
    // A name used twice is two parameters: one per occurrence, in order.
    if (ParamCheck()) {
      TQZSQLParams& params = Params();
      params.Clear();
      for (const TQZClickHouseParamInfo& o : fOccurrences) params.Add(o.Name);
    }
  }
  fFieldDefsStale = true;
}

void TQZClickHouseCommand::LinkOccurrences() {
  // Afresh each time: an occurrence no step reaches has no parameter (it writes "0+NULL").
  for (TQZClickHouseParamInfo& o : fOccurrences) o.Linked = nullptr;
  TQZSQLParams& params = Params();
  const size_t n = static_cast<size_t>(params.Count()), m = fOccurrences.size();
  size_t i = 0;
  // By position while the names agree, then each remaining parameter to the first occurrence
  // of its name (a parameter without one is skipped).
  for (; i < n && i < m && fOccurrences[i].Name == params[static_cast<int32_t>(i)].Name; ++i)
    fOccurrences[i].Linked = &params[static_cast<int32_t>(i)];
  for (; i < n; ++i) {
    TQZSQLParam& p = params[static_cast<int32_t>(i)];
    auto it = std::find_if(fOccurrences.begin(), fOccurrences.end(),
                           [&](const TQZClickHouseParamInfo& o) { return o.Name == p.Name; });
    if (it != fOccurrences.end()) it->Linked = &p;
  }
}

namespace {
bool IdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The name of an identifier, unquoted: plain, `quoted` or "quoted".
std::string Unquoted(std::string_view name) {
  if (name.size() >= 2 && (name.front() == '`' || name.front() == '"') &&
      name.back() == name.front())
    return std::string(name.substr(1, name.size() - 2));
  return std::string(name);
}

// The column (its last name part, unquoted) compared with the text at [from, to): a name, a
// comparison operator and the occurrence ("d = :p"), or the occurrence, the operator and a
// name (":p <> d"); empty otherwise.
std::string ComparedColumn(std::string_view sql, size_t from, size_t to) {
  auto isOperator = [](char c) { return c == '=' || c == '<' || c == '>' || c == '!'; };
  // Before: spaces, one or two operator characters, spaces, a name.
  size_t i = from;
  while (i > 0 && std::isspace(static_cast<unsigned char>(sql[i - 1]))) --i;
  size_t ops = 0;
  while (i > 0 && ops < 2 && isOperator(sql[i - 1])) --i, ++ops;
  if (ops > 0) {
    while (i > 0 && std::isspace(static_cast<unsigned char>(sql[i - 1]))) --i;
    size_t end = i;
    if (i > 1 && (sql[i - 1] == '`' || sql[i - 1] == '"')) {
      const size_t open = sql.rfind(sql[i - 1], i - 2);
      if (open != std::string_view::npos) return Unquoted(sql.substr(open, end - open));
    }
    while (i > 0 && IdentifierChar(sql[i - 1])) --i;
    if (i < end && !std::isdigit(static_cast<unsigned char>(sql[i])))
      return std::string(sql.substr(i, end - i));
  }
  // After: spaces, the operator, spaces, a name.
  size_t j = to;
  while (j < sql.size() && std::isspace(static_cast<unsigned char>(sql[j]))) ++j;
  const size_t opStart = j;
  while (j < sql.size() && j - opStart < 2 && isOperator(sql[j])) ++j;
  if (j == opStart) return {};
  while (j < sql.size() && std::isspace(static_cast<unsigned char>(sql[j]))) ++j;
  if (j < sql.size() && (sql[j] == '`' || sql[j] == '"')) {
    const size_t close = sql.find(sql[j], j + 1);
    if (close == std::string_view::npos) return {};
    std::string name = Unquoted(sql.substr(j, close + 1 - j));
    if (close + 1 < sql.size() && sql[close + 1] == '.') return {};  // a table's name
    return name;
  }
  size_t start = j;
  while (j < sql.size() && (IdentifierChar(sql[j]) || sql[j] == '.')) ++j;
  if (j == start || std::isdigit(static_cast<unsigned char>(sql[start]))) return {};
  std::string_view name = sql.substr(start, j - start);
  if (j < sql.size() && sql[j] == '(') return {};  // a function
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}
}  // namespace

const std::map<std::string, EnumClickHouseTypeCode, std::less<>>&
TQZClickHouseCommand::DateColumns() {
  if (fDateColumns) return *fDateColumns;
  fDateColumns.emplace();
  // The regex cache's expressions run under a match limit (multiline, UTF-8).
  TRegExLease tables(
      R"((?i)(?:^|[^\w])(?:FROM|JOIN|TABLE)\s+((?:`[^`]+`|"[^"]+"|[A-Za-z_][\w]*)(?:\.(?:`[^`]+`|"[^"]+"|[A-Za-z_][\w]*))?))",
      false);
  tables->set_Subject(SQL());
  for (bool found = tables->Match(); found; found = tables->MatchAgain()) {
    std::string table = tables->Groups(1);
    std::string unquoted;
    for (char c : table)
      if (c != '`' && c != '"') unquoted += c;
    try {
      for (const TQZClickHouseColumnDesc& c : fSession.DescribeTable(unquoted))
        if (c.Type.Code == ClickHouseTypeDate || c.Type.Code == ClickHouseTypeDate32)
          fDateColumns->emplace(c.Name, c.Type.Code);
    } catch (const EAbort&) {
      throw;
    } catch (const std::exception&) {
      // A name that is no table (a table function's alias, a common table expression).
    }
  }
  return *fDateColumns;
}

std::string TQZClickHouseCommand::OccurrenceLiteral(const TQZClickHouseParamInfo& o) {
  const TQZSQLParam& p = *o.Linked;
  const bool dateTime =
      !p.IsNull() && (p.DataType == dtDateTime ||
                      (p.DataType == dtVariant && p.Value.Deref().VarType() == varDate));
  if (dateTime) {
    const std::string column = ComparedColumn(SQL(), o.Position, o.Position + o.Length);
    if (!column.empty()) {
      const auto& dates = DateColumns();
      if (auto found = dates.find(column); found != dates.end())
        return ClickHouseTypedLiteral(p, Utc(), found->second);
    }
  }
  return ClickHouseLiteral(p, Utc());
}

std::string TQZClickHouseCommand::StatementText() {
  const std::string& sql = SQL();
  if (fOccurrences.empty()) return sql;
  LinkOccurrences();
  std::vector<std::string> literals;
  literals.reserve(fOccurrences.size());
  size_t total = sql.size();
  for (TQZClickHouseParamInfo& o : fOccurrences) {
    literals.push_back(o.Linked ? OccurrenceLiteral(o) : "0+NULL");
    total += literals.back().size();
  }
  std::string text;
  text.reserve(total);
  size_t copied = 0;
  for (size_t i = 0; i < fOccurrences.size(); ++i) {
    text.append(sql, copied, fOccurrences[i].Position - copied);
    text += literals[i];
    copied = fOccurrences[i].Position + fOccurrences[i].Length;
  }
  text.append(sql, copied, std::string::npos);
  return text;
}

void TQZClickHouseCommand::DoPrepare() {
  if (CommandType() == sctStoredProc) EQZException(std::string(SCHNoStoredProcs)).Raise();
  TQZClickHouseInsertParser parser;
  const bool insert = parser.Parse(SQL());
  if (!insert) return;
  if (CommandType() != sctModify) EQZException(std::string(SCHInsertNotSelect)).Raise();
  if (parser.TableName().empty()) EQZException(std::string(SCHInsertFormatUnsupported)).Raise();
  if (parser.Format() != "VALUES")
    EQZException(Format(SCHDataFormatUnsupported, {parser.Format()})).Raise();
  if (!ClickHouseValuesParametrized(parser.Data()))
    EQZException(std::string(SCHOnlyParametrizedInsert)).Raise();
  if (!ClickHouseValuesSingleRow(parser.Data()))
    EQZException(std::string(SCHValuesRowsExtra)).Raise();
  TQZClickHouseColumnDescs described =
      DescribeClickHouseTable(fSession.Client(), parser.TableName());
  TQZClickHouseColumnDescs targets;
  if (parser.Columns().empty()) {
    targets = std::move(described);
  } else {
    std::sort(described.begin(), described.end(),
              [](const auto& a, const auto& b) { return a.Name < b.Name; });
    for (const std::string& name : parser.Columns()) {
      auto it = std::lower_bound(described.begin(), described.end(), name,
                                 [](const auto& d, const std::string& n) { return d.Name < n; });
      if (it == described.end() || it->Name != name)
        EQZException(Format(SCHColumnNotFound, {name})).Raise();
      targets.push_back(*it);
    }
  }
  if (static_cast<int32_t>(targets.size()) != Params().Count())
    EQZException(std::string(SCHFieldsParamsMismatch)).Raise();
  fBatchRows = 0;
  auto writer = [&] {
    auto w = std::make_unique<TQZClickHouseBlockWriter>(targets, parser.TableName());
    w->Utc = Utc();
    w->SetHolding(fAsync);
    return w;
  };
  fWriter = writer();
  if (fAsync) {
    // Three blocks go round: one filled here, one whose held values are appended, one sent.
    fSecondWriter = writer();
    fThirdWriter = writer();
    fSender = std::make_unique<TQZSyncExecuteThread>([this] { SendAndClear(*fSending); });
    // The appender always leaves its block handed over to the sender or empty, so the rotation
    // never meets a block with rows; when a held value is refused, the rows before it (kept
    // whole by the writer) are sent and the refusal is raised; the earlier failure first.
    fAppender = std::make_unique<TQZSyncExecuteThread>([this] {
      std::exception_ptr refusal;
      try {
        fAppending->ApplyHeld();
      } catch (...) {
        refusal = std::current_exception();
      }
      std::exception_ptr failure;
      try {
        fSender->WaitAndRaise();
      } catch (...) {
        failure = std::current_exception();
      }
      if (fAppending->Rows() > 0) {
        fSending = fAppending;
        fSender->Run();
      }
      // The earlier block's failure first, this block's refusal as its cause: neither is lost.
      if (failure) std::rethrow_exception(ClickHouseErrorWithCause(failure, refusal));
      if (refusal) std::rethrow_exception(refusal);
    });
  }
}

void TQZClickHouseCommand::WaitSender() {
  // Both are waited for; the appender's failure came first.
  std::exception_ptr failure;
  try {
    if (fAppender) fAppender->WaitAndRaise();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    if (fSender) fSender->WaitAndRaise();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TQZClickHouseCommand::SendFull() {
  if (!fWriter || fWriter->Rows() == 0) {
    fBatchRows = 0;
    return;
  }
  if (OnBeforeSend) OnBeforeSend(fBatchRows);
  if (fSender) {
    // The block handed over before has gone to the sender (or was cleared when it failed), so
    // the one sent before it is free; this block goes on even when an earlier one failed, whose
    // error is then raised.
    std::exception_ptr failure;
    try {
      fAppender->WaitAndRaise();
    } catch (...) {
      failure = std::current_exception();
    }
    std::swap(fThirdWriter, fSecondWriter);
    std::swap(fSecondWriter, fWriter);
    fAppending = fSecondWriter.get();
    fAppender->Run();
    fBatchRows = 0;
    if (failure) std::rethrow_exception(failure);
  } else {
    fBatchRows = 0;  // also when the send fails: the batch goes with it
    SendAndClear(*fWriter);
  }
}

void TQZClickHouseCommand::SendAndClear(TQZClickHouseBlockWriter& writer) {
  // A block whose send failed is cleared too: its rows are the failure's, never sent with a
  // later block.
  try {
    writer.Send(fSession.Client());
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      writer.Clear();
    } catch (...) {
      std::rethrow_exception(ClickHouseErrorWithCause(failure, std::current_exception()));
    }
    throw;
  }
  writer.Clear();
}

void TQZClickHouseCommand::AddInsertRow() {
  const TQZSQLParams& params = Params();
  fInsertRow.resize(static_cast<size_t>(params.Count()));
  for (int32_t i = 0; i < params.Count(); ++i) fInsertRow[static_cast<size_t>(i)] = &params[i];
  // A full batch goes at the next execution, before its row is taken: an Execute that raises
  // a failed send (its own, or that of a block handed over before) has taken nothing, and the
  // caller may execute that row again.
  if (fBatchRows >= std::max(1, BatchSize())) SendFull();
  // The whole row is checked before any of its values reaches a column.
  fWriter->AppendRow(fInsertRow);
  ++fBatchRows;
}

void TQZClickHouseCommand::AddInsertRows() {
  const uint64_t batch = static_cast<uint64_t>(std::max(1, BatchSize()));
  for (uint64_t done = 0; done < fBoundRows;) {
    // A full batch is sent before the next row is taken, and rows are taken up to the end of
    // the batch, as Execute sends and takes them.
    if (static_cast<uint64_t>(fBatchRows) >= batch) SendFull();
    const uint64_t count = std::min(batch - static_cast<uint64_t>(fBatchRows), fBoundRows - done);
    const uint64_t before = fWriter->Rows();
    try {
      fWriter->AppendRows(fBound, Params(), done, count);
    } catch (...) {
      fBatchRows += static_cast<int32_t>(fWriter->Rows() - before);
      fTakenRows = done + (fWriter->Rows() - before);
      throw;
    }
    fBatchRows += static_cast<int32_t>(count);
    done += count;
    fTakenRows = done;
  }
}

void TQZClickHouseCommand::ExecuteRows(std::span<const TQZClickHouseParamColumn> columns,
                                       uint64_t rows) {
  fTakenRows = 0;
  if (!fWriter || CommandType() != sctModify)
    EQZException(std::string(SCHBoundRowsNoInsert)).Raise();
  if (rows == 0) return;
  struct TUnbind {
    TQZClickHouseCommand& Command;
    ~TUnbind() {
      Command.fBound = {};
      Command.fBoundRows = 0;
    }
  } unbind{*this};
  fBound = columns;
  fBoundRows = rows;
  // Through Execute: its errors read as those of the rows executed one by one.
  Execute();
}

void TQZClickHouseCommand::DoFlush() {
  struct TReset {
    int32_t& Rows;
    ~TReset() { Rows = 0; }
  } reset{fBatchRows};
  SendFull();
  WaitSender();
}

void TQZClickHouseCommand::OpenResult() {
  fReader.Close();
  fCursor.Row = 0;
  fReader.Utc = Utc();
  fReader.OnProgress = nullptr;
  if (fProgressProcess) {
    // Called on the query's thread, one record after another.
    fReader.OnProgress =
        [record = std::make_shared<TQZProgressRecord>(TQZProgressRecord{fProgressProcess, 0}),
         begun = uint64_t{0}](uint64_t rows, uint64_t totalRows) mutable {
          if (totalRows > 0 && totalRows != begun) {
            begun = totalRows;
            ProcessBegin(record->Process.get(), static_cast<int64_t>(totalRows));
          }
          return ProcessStepTo(*record, static_cast<int64_t>(rows));
        };
  }
  RunCancellable([&] { fReader.Open(fSession.Client(), StatementText()); });
  fFieldDefs = ClickHouseFieldDefs(fReader.Columns());
  fFieldSubTypes = ClickHouseFieldSubTypes(fReader.Columns());
  fFieldDefsStale = false;
}

void TQZClickHouseCommand::DoExecute() {
  switch (CommandType()) {
    case sctSelect:
    case sctTable:
      OpenResult();
      break;
    case sctModify:
      // The server reads no VALUES written into an INSERT's text (it waits for the rows as
      // blocks): an INSERT set without a prepare is prepared first and its rows go as blocks.
      if (!fWriter && !Prepared() && TQZClickHouseInsertParser().Parse(SQL())) Prepare();
      if (fWriter && fBoundRows > 0) {
        AddInsertRows();
      } else if (fWriter) {
        AddInsertRow();
      } else {
        const std::string text = StatementText();
        RunCancellable([&] { fSession.Client().Execute(text); });
      }
      break;
    default:
      EQZException(std::string(SCHNoStoredProcs)).Raise();
  }
}

void TQZClickHouseCommand::DoUnprepare() {
  std::exception_ptr failure;
  // Rows still collected are sent, not dropped.
  try {
    if (fWriter && fWriter->Rows() > 0) SendFull();
    WaitSender();
  } catch (...) {
    failure = std::current_exception();
  }
  fAppender.reset();
  fSender.reset();
  fSending = fAppending = nullptr;
  fThirdWriter.reset();
  fSecondWriter.reset();
  fWriter.reset();
  fBatchRows = 0;
  try {
    fReader.Close();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void TQZClickHouseCommand::DoCancel() { fReader.Stop(); }

std::vector<TQZSQLFieldDefRec> TQZClickHouseCommand::FieldDefs() {
  if (CommandType() == sctModify) return {};
  if (fFieldDefsStale) {
    TQZClickHouseBlockReader probe;
    probe.Open(fSession.Client(), "SELECT * FROM (" + StatementText() + ") LIMIT 0");
    fFieldDefs = ClickHouseFieldDefs(probe.Columns());
    fFieldSubTypes = ClickHouseFieldSubTypes(probe.Columns());
    probe.Close();
    fFieldDefsStale = false;
  }
  return fFieldDefs;
}

TQZSQLDataSubType TQZClickHouseCommand::FieldDataSubType(int32_t column) {
  if (CommandType() == sctModify) return TQZSQLDataSubType::sdtNone;
  if (fFieldDefsStale) FieldDefs();
  return column >= 0 && static_cast<size_t>(column) < fFieldSubTypes.size()
             ? fFieldSubTypes[static_cast<size_t>(column)]
             : TQZSQLDataSubType::sdtNone;
}

bool TQZClickHouseCommand::NextBlockRow() {
  if (Eof()) return false;
  if (fCursor.Row + 1 < fReader.RowCount()) {
    ++fCursor.Row;
  } else {
    fReader.NextBlock();
    fCursor.Row = 0;
  }
  return !Eof();
}

bool TQZClickHouseCommand::NextBlock() {
  if (Eof()) return false;
  fReader.NextBlock();
  fCursor.Row = 0;
  return !Eof();
}

namespace {
// The rows of a block read by one of the reader's cell getters.
template <class T, class Get>
void ReadBlockColumn(uint64_t rows, T* values, uint8_t* nulls, Get&& get) {
  for (uint64_t i = 0; i < rows; ++i) {
    nulls[i] = get(i, values[i]) ? 0 : 1;
    if (nulls[i]) values[i] = T{};
  }
}
}  // namespace

void TQZClickHouseCommand::GetIntegers(int32_t c, int64_t* values, uint8_t* nulls) {
  fReader.GetIntegers(fCursor.Row, BlockRows(), c, values, nulls);
}
void TQZClickHouseCommand::GetFloats(int32_t c, double* values, uint8_t* nulls) {
  ReadBlockColumn(BlockRows(), values, nulls, [&](uint64_t i, double& v) {
    return fReader.GetValueAsFloat(fCursor.Row + i, c, v);
  });
}
void TQZClickHouseCommand::GetDateTimes(int32_t c, double* values, uint8_t* nulls) {
  ReadBlockColumn(BlockRows(), values, nulls, [&](uint64_t i, double& v) {
    return fReader.GetValueAsDateTime(fCursor.Row + i, c, v);
  });
}
void TQZClickHouseCommand::GetStrings(int32_t c, std::string* values, uint8_t* nulls) {
  ReadBlockColumn(BlockRows(), values, nulls, [&](uint64_t i, std::string& v) {
    return fReader.GetValueAsString(fCursor.Row + i, c, v);
  });
}

void TQZClickHouseCommand::Close() { fReader.Close(); }

bool TQZClickHouseCommand::GetValueAsBoolean(int32_t c, bool& v) {
  return !Eof() && fReader.GetValueAsBoolean(fCursor.Row, c, v);
}
bool TQZClickHouseCommand::GetValueAsDateTime(int32_t c, double& v) {
  return !Eof() && fReader.GetValueAsDateTime(fCursor.Row, c, v);
}
bool TQZClickHouseCommand::GetValueAsVariant(int32_t c, Variant& v) {
  if (Eof()) {
    v = Variant::Null();
    return false;
  }
  return fReader.GetValueAsVariant(fCursor.Row, c, v);
}

// ---------------------------------------------------------------------------------------
// Delete helper

TQZClickHouseDBDeleteHelper::TQZClickHouseDBDeleteHelper(TQZClickHouseClient& client,
                                                         int32_t maxQuerySize, bool utc)
    : TQZDBModifyHelper(mhDelete), fClient(client), fMaxSize(maxQuerySize), fUtc(utc) {}

TQZClickHouseDBDeleteHelper::~TQZClickHouseDBDeleteHelper() {
  if (fExecutor) {
    try {
      fExecutor->WaitAndRaise();
    } catch (...) {
    }
  }
}

std::string TQZClickHouseDBDeleteHelper::QuoteName(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out + "`";
}

void TQZClickHouseDBDeleteHelper::BeginModify() {
  const std::vector<std::string>& keys = FieldNames();
  fKeyTypes.assign(keys.size(), ClickHouseTypeVoid);
  bool dates = false;
  for (int32_t i = 0; i < ParamCount(); ++i) dates = dates || Fields()[i].DataType == dtDateTime;
  std::string table;
  const std::vector<std::string> parts = SplitQualifiedName(TableName());
  for (const std::string& part : parts) {
    if (!table.empty()) table += '.';
    table += QuoteName(UnquoteSQLName(part));
  }
  if (dates) {
    for (const TQZClickHouseColumnDesc& d : DescribeClickHouseTable(fClient, table)) {
      auto it = std::find(keys.begin(), keys.end(), d.Name);
      if (it != keys.end()) fKeyTypes[static_cast<size_t>(it - keys.begin())] = d.Type.Code;
    }
  }
  fPrefix = "ALTER TABLE " + table + " DELETE WHERE ";
  fKeyPrefix = "(";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) fKeyPrefix += ',';
    fKeyPrefix += QuoteName(keys[i]);
  }
  fKeyPrefix += ") IN ";
  fRows = 0;
  fTuples.clear();
  fConditions.clear();
}

std::string TQZClickHouseDBDeleteHelper::RowText(bool& condition) {
  const std::vector<std::string>& keys = FieldNames();
  const size_t count = static_cast<size_t>(ParamCount());
  auto key = [&](size_t i) -> const TQZSQLParam& { return Fields()[static_cast<int32_t>(i)]; };
  condition = false;
  for (size_t i = 0; i < count; ++i) condition = condition || key(i).IsNull();
  std::string text;
  if (!condition) {
    text = "(";
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += ClickHouseTypedLiteral(key(i), fUtc, fKeyTypes[i]);
    }
    return text + ")";
  }
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += " AND ";
    text += QuoteName(keys[i]);
    if (key(i).IsNull())
      text += " IS NULL";
    else
      text += "=" + ClickHouseTypedLiteral(key(i), fUtc, fKeyTypes[i]);
  }
  return text;
}

size_t TQZClickHouseDBDeleteHelper::Estimate(size_t t, bool condition) const {
  const size_t q = fTuples.size(), c = fConditions.size();
  const size_t p1 = fPrefix.size(), p2 = fKeyPrefix.size();
  if (q == 0) return p1 + 3 * c + (condition ? 3 * t + 4 : p2 + 3 * t + 2);
  size_t e = p1 + 3 * q + p2 + 2;
  if (c > 0) e += 3 * c + 4;
  e += condition && c > 0 ? 3 * t + 4 : 3 * t + 1;
  return e;
}

// Each batch's mutation is waited for before the next is sent: a server that meets several
// pending deletions may run them as one and leave rows of the later ones in place.
void TQZClickHouseDBDeleteHelper::Run(const std::string& statement) {
  if (OnStatement) OnStatement(statement);
  fClient.Execute(statement);
  WaitMutations();
}

void TQZClickHouseDBDeleteHelper::Send() {
  if (fTuples.empty() && fConditions.empty()) {
    fRows = 0;
    return;
  }
  std::string statement = fPrefix;
  if (fTuples.empty()) {
    statement += fConditions;
  } else {
    statement += fKeyPrefix + "(" + fTuples + ")";
    if (!fConditions.empty()) statement += " OR " + fConditions;
  }
  fTuples.clear();
  fConditions.clear();
  fRows = 0;
  ++fSent;
  if (!fAsync) {
    Run(statement);
    return;
  }
  if (!fExecutor)
    fExecutor = std::make_unique<TQZSyncExecuteThread>([this] { Run(fStatement); });
  else
    fExecutor->WaitAndRaise();
  fStatement = std::move(statement);
  fExecutor->Run();
}

void TQZClickHouseDBDeleteHelper::ApplyRow() {
  if (fBatchSize > 0 && fRows >= fBatchSize) Send();
  bool condition = false;
  const std::string text = RowText(condition);
  if (fRows > 0 && Estimate(text.size(), condition) > static_cast<size_t>(std::max(0, fMaxSize)))
    Send();
  std::string& buffer = condition ? fConditions : fTuples;
  if (!buffer.empty()) buffer += condition ? " OR " : ",";
  buffer += text;
  ++fRows;
}

void TQZClickHouseDBDeleteHelper::WaitMutations() {
  std::string database = "currentDatabase()", table;
  const std::vector<std::string> parts = SplitQualifiedName(TableName());
  if (parts.size() >= 2) {
    database = "'" + QuoteClickHouseString(UnquoteSQLName(parts[0])) + "'";
    table = UnquoteSQLName(parts[1]);
  } else {
    table = UnquoteSQLName(TableName());
  }
  const std::string sql = "SELECT count() FROM system.mutations WHERE database = " + database +
                          " AND table = '" + QuoteClickHouseString(table) + "' AND is_done = 0";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, MutationWaitMs));
  for (;;) {
    TQZClickHouseBlockReader reader;
    reader.Open(fClient, sql);
    int64_t pending = 0;
    if (reader.RowCount() > 0) reader.GetValueAsInteger(0, 0, pending);
    reader.Close();
    if (pending == 0) return;
    if (std::chrono::steady_clock::now() >= deadline)
      EQZException(std::string(SCHMutationTimeout)).Raise();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TQZClickHouseDBDeleteHelper::EndModify() {
  if (fRows > 0) Send();
  if (fExecutor) fExecutor->WaitAndRaise();
}

}  // namespace qz
