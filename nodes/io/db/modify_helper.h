// Modify helpers: many rows of one table inserted, or deleted by key, in batches. A caller sets
// the table name, adds the fields (for a delete helper the key fields), calls BeginModify, then
// for every row writes the values into the field parameters (GetParam, FindParam) and calls
// ApplyRow, and at the end calls EndModify, which sends a partly filled batch and waits for the
// batches sent in the background (Async).
//
// TQZDBModifyHelper keeps what every helper shares: the kind, the rows per batch, the
// background switch, the table name, the field names and one parameter per field. A session
// hands helpers out through CreateModifyHelper: BigQuery's both kinds, ClickHouse's a delete
// helper; the other sessions none, as the base answers.
//
// TQZSQLDBModifyHelper is a helper for the SQL databases (SQLite, PostgreSQL, MySQL and
// MariaDB, InterBase and Firebird, ODBC) that a caller makes over a session itself (their
// sessions hand out none): it writes through the session's modify commands with
// their batches (sql_command.h), one prepared statement of parameter marks, the names quoted by
// the database's own quoting (PrepareObjectName, PrepareFieldName):
//   INSERT INTO "t" ("a", "b") VALUES (:P1, :P2)
//   DELETE FROM "t" WHERE "a" = :P1 AND "b" IS NULL
// A key that is NULL in a row is compared with IS NULL ("=" never matches NULL): a delete
// keeps one statement for every combination of NULL keys that its rows show. With Async the
// commands send their batches on their workers, never two at once on the connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/text/format.h"
#include "nodes/io/db/sql_command.h"

namespace qz {

class TQZDatabaseSession;

inline constexpr TQZMessage<0> SNoModifyFields = "No fields are specified for the modification";
inline constexpr TQZMessage<0> SModifyNotBegun = "Modification is not started";
inline constexpr TQZMessage<1> SModifyRowsDropped =
    "%s buffered rows were not written: the batch was freed without finishing";

class TQZDBModifyHelper {
 public:
  enum TKind : uint8_t { mhInsert, mhDelete };
  explicit TQZDBModifyHelper(TKind kind) : fKind(kind) {}
  virtual ~TQZDBModifyHelper() = default;
  TQZDBModifyHelper(const TQZDBModifyHelper&) = delete;
  TQZDBModifyHelper& operator=(const TQZDBModifyHelper&) = delete;

  TKind Kind() const noexcept { return fKind; }
  bool IsDelete() const noexcept { return fKind == mhDelete; }
  const std::string& TableName() const noexcept { return fTable; }
  void SetTableName(std::string value) { fTable = std::move(value); }
  int32_t BatchSize() const noexcept { return fBatchSize; }
  void SetBatchSize(int32_t value) noexcept { fBatchSize = value; }
  bool Async() const noexcept { return fAsync; }
  void SetAsync(bool value) noexcept { fAsync = value; }
  int32_t ParamCount() const noexcept { return fFields.Count(); }
  const std::vector<std::string>& FieldNames() const noexcept { return fNames; }
  // The parameter of a field by position; an index outside the fields raises the list's index
  // error.
  TQZSQLParam& GetParam(int32_t index);
  // The parameter at the name's position in the field names; an unknown name raises the
  // list's index error.
  TQZSQLParam& FindParam(std::string_view name);

  // Appends the name to the field names and a new input parameter to the field parameters.
  virtual TQZSQLParam& AddField(std::string name);
  virtual void BeginModify() = 0;
  virtual void ApplyRow() = 0;
  virtual void EndModify() = 0;

  // The field parameters, in field order.
  TQZSQLParams& Fields() noexcept { return fFields; }
  // The conversion context of the field parameters (every one, and each field added later).
  const TQZLocaleSettings* ConversionSettings() const noexcept {
    return fFields.ConversionSettings();
  }
  void SetConversionSettings(const TQZLocaleSettings* settings) noexcept {
    fFields.SetConversionSettings(settings);
  }

 protected:
  // Rows per batch (and without a batch size of its own); a helper replaces it at will.
  int32_t fBatchSize = 0;
  bool fAsync = false;

 private:
  TKind fKind;
  std::string fTable;
  std::vector<std::string> fNames;
  TQZSQLParams fFields;
};

class TQZSQLDBModifyHelper : public TQZDBModifyHelper {
 public:
  // Rows per batch when the caller sets none (0 or below).
  static constexpr int32_t kDefaultBatchSize = 1000;

  TQZSQLDBModifyHelper(TQZDatabaseSession& session, TKind kind);
  ~TQZSQLDBModifyHelper() override;

  // Builds the statement (insert) and takes the field types; "No fields are specified for the
  // modification" without fields or without a table name.
  void BeginModify() override;
  // The field parameters' values as one row of the statement (of the row's NULL keys for a
  // delete).
  void ApplyRow() override;
  // Sends what is collected and waits for the background batches. A helper freed before it
  // writes nothing more and logs SModifyRowsDropped with the rows it still held.
  void EndModify() override;

  // The statements made so far, in the order they were made.
  std::vector<std::string> Statements() const;

 private:
  struct TStatement {
    std::unique_ptr<TQZCustomSqlCommand> Command;
    std::vector<int32_t> Fields;       // the fields bound to the marks, in mark order
    std::vector<TQZSQLParam*> Params;  // the command's parameter of each of them
  };
  TStatement& StatementOf(const std::vector<bool>& nulls);
  void WaitOthers(const TQZCustomSqlCommand* sender);

  TQZDatabaseSession& fSession;
  bool fBegun = false;
  std::string fTableText;
  std::vector<std::string> fColumns;
  // By the row's NULL keys (all false for an insert).
  std::map<std::vector<bool>, TStatement> fStatements;
  std::vector<const TQZCustomSqlCommand*> fOrder;
  std::vector<bool> fNulls;
};

}  // namespace qz
