/*
 * Turns rows held in field parameters into batched INSERT or DELETE commands. BeginModify fixes
 * the quoted names, and ApplyRow then picks a command by the row's pattern of NULL keys, building
 * it on first use, copies the values over and executes it. The commands share one session, so each
 * waits for the others before it sends. EndModify flushes them in the order they were made.
 */
#include "nodes/io/db/modify_helper.h"

#include <algorithm>

#include "config/persist_object.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "nodes/io/db/database.h"

namespace qz {

TQZSQLParam& TQZDBModifyHelper::GetParam(int32_t index) {
  if (index < 0 || index >= fFields.Count()) CreateErrorFmt(SListIndexError, {index})->Raise();
  return fFields[index];
}

TQZSQLParam& TQZDBModifyHelper::FindParam(std::string_view name) {
  auto it = std::find(fNames.begin(), fNames.end(), name);
  // An unknown name becomes index -1, which GetParam refuses; of two equal names the first is
  // found.
  return GetParam(it == fNames.end() ? -1 : static_cast<int32_t>(it - fNames.begin()));
}

TQZSQLParam& TQZDBModifyHelper::AddField(std::string name) {
  // Both lists grow together, so a name's position is also its parameter's. The name is copied
  // here because the next line moves it away.
  fNames.push_back(name);
  TQZSQLParam& p = fFields.Add(std::move(name));
  p.ParamType = sptInput;
  return p;
}

TQZSQLDBModifyHelper::TQZSQLDBModifyHelper(TQZDatabaseSession& session, TKind kind)
    : TQZDBModifyHelper(kind), fSession(session) {}

TQZSQLDBModifyHelper::~TQZSQLDBModifyHelper() {
  int32_t pending = 0;
  for (auto& [key, st] : fStatements) pending += st.Command->RowsPending();
  if (pending > 0) LogError(Format(SModifyRowsDropped, {std::to_string(pending)}));
}

void TQZSQLDBModifyHelper::BeginModify() {
  if (ParamCount() == 0 || TableName().empty())
    EQZDBException(std::string(SNoModifyFields)).Raise();
  // fOrder points at commands that fStatements owns, so the two are emptied together.
  fStatements.clear();
  fOrder.clear();
  TQZDatabase& db = fSession.Database();
  // Names are quoted once for all later statements. Fields must be added before this point, as
  // fColumns and fNulls get their length here.
  fTableText = db.PrepareObjectName(TableName());
  fColumns.clear();
  for (const std::string& name : FieldNames()) fColumns.push_back(db.PrepareFieldName(name));
  fNulls.assign(static_cast<size_t>(ParamCount()), false);
  fBegun = true;
  // An insert has one statement: prepared now, so that a wrong name fails here.
  if (!IsDelete()) StatementOf(fNulls);
}

TQZSQLDBModifyHelper::TStatement& TQZSQLDBModifyHelper::StatementOf(
    const std::vector<bool>& nulls) {
  auto found = fStatements.find(nulls);
  if (found != fStatements.end()) return found->second;
  TStatement st;
  std::string text;
  if (!IsDelete()) {
    std::string columns, marks;
    for (int32_t i = 0; i < ParamCount(); ++i) {
      if (i > 0) {
        columns += ", ";
        marks += ", ";
      }
      columns += fColumns[static_cast<size_t>(i)];
      marks += ":P" + std::to_string(i + 1);
      st.Fields.push_back(i);
    }
    text = "INSERT INTO " + fTableText + " (" + columns + ") VALUES (" + marks + ")";
  } else {
    std::string where;
    for (int32_t i = 0; i < ParamCount(); ++i) {
      if (i > 0) where += " AND ";
      where += fColumns[static_cast<size_t>(i)];
      // A NULL key takes no mark, but the marks keep the field's number: with the first of two
      // keys NULL the text ends in :P2 and st.Fields is {1}.
      if (nulls[static_cast<size_t>(i)]) {
        where += " IS NULL";
      } else {
        where += " = :P" + std::to_string(i + 1);
        st.Fields.push_back(i);
      }
    }
    text = "DELETE FROM " + fTableText + " WHERE " + where;
  }
  st.Command = fSession.CreateCommand(sctModify);
  TQZCustomSqlCommand& c = *st.Command;
  c.SetParamCheck(true);
  c.SetSQL(text);
  for (int32_t field : st.Fields) {
    const TQZSQLParam& f = Fields()[field];
    TQZSQLParam& p = c.Params().ItemByName("P" + std::to_string(field + 1));
    p.DataType = f.DataType;
    p.DataSubType = f.DataSubType;
    p.Size = f.Size;
    p.ParamType = sptInput;
  }
  c.SetBatchSize(fBatchSize > 0 ? fBatchSize : kDefaultBatchSize);
  c.SetAsyncSend(fAsync);
  // Batches of the helper's statements go one at a time over the session's connection.
  const TQZCustomSqlCommand* self = &c;
  // The captured pointer outlives the move of st into the map: the unique_ptr moves, the command
  // stays where it is.
  c.OnBeforeSend = [this, self](int32_t) { WaitOthers(self); };
  // Preparing uses the connection: no batch of the other statements may be on it meanwhile.
  WaitOthers(self);
  c.Prepare();
  for (int32_t field : st.Fields)
    st.Params.push_back(&c.Params().ItemByName("P" + std::to_string(field + 1)));
  // Reached only once Prepare has succeeded, so a failed statement is left in neither fOrder nor
  // the map.
  fOrder.push_back(self);
  return fStatements.emplace(nulls, std::move(st)).first->second;
}

void TQZSQLDBModifyHelper::WaitOthers(const TQZCustomSqlCommand* sender) {
  for (auto& [key, st] : fStatements)
    if (st.Command.get() != sender) st.Command->WaitBatches();
}

void TQZSQLDBModifyHelper::ApplyRow() {
  if (!fBegun) EQZDBException(std::string(SModifyNotBegun)).Raise();
  // An insert leaves fNulls all false and so always finds its one statement.
  if (IsDelete())
    for (int32_t i = 0; i < ParamCount(); ++i)
      fNulls[static_cast<size_t>(i)] = Fields()[i].IsNull();
  TStatement& st = StatementOf(fNulls);
  TQZCustomSqlCommand& c = *st.Command;
  for (size_t k = 0; k < st.Fields.size(); ++k) {
    const TQZSQLParam& f = Fields()[st.Fields[k]];
    TQZSQLParam& p = *st.Params[k];
    if (p.DataType == dtNone) p.DataType = f.DataType;
    // The size only grows: after values of 10 and 4 it stays 10.
    if (f.Size > p.Size) p.Size = f.Size;
    p.Value = f.Value;
  }
  c.Execute();
}

void TQZSQLDBModifyHelper::EndModify() {
  if (!fBegun) return;
  // Every statement's rest, one after the other (each Flush waits for its own worker).
  std::exception_ptr failure;
  // The map sorts by NULL pattern, so fOrder supplies the order of creation.
  for (const TQZCustomSqlCommand* order : fOrder)
    for (auto& [key, st] : fStatements)
      if (st.Command.get() == order) {
        // A failure is held so that the loop still reaches the remaining statements; the first one
        // is rethrown afterwards.
        try {
          WaitOthers(order);
          st.Command->Flush();
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
  if (failure) std::rethrow_exception(failure);
}

std::vector<std::string> TQZSQLDBModifyHelper::Statements() const {
  std::vector<std::string> out;
  for (const TQZCustomSqlCommand* order : fOrder) out.push_back(order->SQL());
  return out;
}

}  // namespace qz
