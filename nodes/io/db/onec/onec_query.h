// The 1C:Enterprise query: the platform's query object built through a session
// (onec_session.h), a temporary-tables manager when the text stores results in temporary
// tables, the parameters the text uses with their types, the run, the result's columns as
// field definitions and its rows one by one as variants.
//
// The order of use: the session's CreateQuery; SetQueryText; Prepare; Parameters() and the
// value of each item; GetFields (runs the query with those values); Open; while not Eof:
// GetValue for each column, then Next; Close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "nodes/io/db/db_types.h"
#include "nodes/io/db/onec/onec_session.h"
#include "nodes/io/db/sql_command.h"

namespace qz {

inline constexpr TQZMessage<0> S1CQueryPrepareError = "Error preparing 1C query";
inline constexpr TQZMessage<0> S1CQueryExecuteError = "Error executing 1C query";
inline constexpr TQZMessage<0> S1CQueryFieldsError = "Error preparing 1C query fields";
inline constexpr TQZMessage<0> S1CQueryLoadError = "Error loading 1C query results";
inline constexpr TQZMessage<0> S1CQueryNotActive = "Query is not active";
inline constexpr TQZMessage<0> S1CQueryEnd = "Data set end reached";

// Whether the text stores results in temporary tables: "ПОМЕСТИТЬ", then "INTO", in any
// letter case, starting after the seventh byte, with a blank (space or 9 to 13), ")", '"' or
// "*" before it and a blank or "/" after it. A scan of the text, not a parse.
bool Has1CTempTableClause(std::string_view text);
// The parameter names of the text, one per "&name" occurrence (a letter or "_", then
// letters, digits or "_"; letters of any script).
std::vector<std::string> Scan1CParameterNames(std::string_view text);

class TQZ1Cv8Query : public TQZImplements<TQZInterfacedObject, IQZ1Cv8Query> {
  QZ_CLASS(TQZ1Cv8Query, TQZInterfacedObject)

 public:
  TQZ1Cv8Query() = default;
  ~TQZ1Cv8Query() override;

  // IQZ1Cv8Query.
  std::string get_QueryText() override { return fQueryText; }
  void set_QueryText(std::string_view value) override { SetQueryText(std::string(value)); }
  void GetFields(std::vector<TQZSQLFieldDefRec>& fields) override { fields = GetFields(); }
  void GetParameters(TQZSQLParams*& params) override { params = &fParams; }
  bool get_Eof() override { return fEof; }
  int32_t get_RecNo() override { return fRecNo; }
  int32_t get_RecordCount() override { return fRecordCount; }
  void GetValue(int32_t column, Variant& value) override { value = GetValue(column); }

  const std::string& QueryText() const noexcept { return fQueryText; }
  // A different text resets the query.
  void SetQueryText(std::string text);
  // The field definitions (the query runs when they are stale and it is prepared).
  const std::vector<TQZSQLFieldDefRec>& GetFields();
  TQZSQLParams& Parameters() noexcept { return fParams; }
  bool Eof() const noexcept { return fEof; }
  int32_t RecNo() const noexcept { return fRecNo; }
  int32_t RecordCount() const noexcept { return fRecordCount; }
  bool Prepared() const noexcept { return fPrepared; }
  bool Active() const noexcept { return fActive; }
  // Whether a temporary-tables manager is attached (the tests read it).
  bool HasTempTablesManager() const noexcept { return fTempTables != nullptr; }

  void Prepare() override;
  void Open() override;
  void Close() noexcept override;
  void Next() noexcept override;
  // The value of column (from 0) of the current row, unconverted but for the boundary.
  Variant GetValue(int32_t column);

  // Binds the query to its session (the session's CreateQuery); resets it.
  void Bind(TQZ1Cv8Session* session);

 protected:
  void DoDispose() override;

 private:
  void Reset() noexcept;
  void FindParameters();
  void Execute();

  std::string fQueryText;
  Ref<TQZ1Cv8Session> fSession;
  bool fConnectedByQuery = false;
  TQZSQLParams fParams;
  std::vector<TQZSQLFieldDefRec> fFields;
  T1CObjectPtr fQuery, fTempTables, fResult, fTable, fRow;
  bool fPrepared = false, fActive = false, fEof = true, fFieldsStale = true, fRowFetched = false;
  int32_t fRecNo = -1, fRecordCount = 0, fFieldCount = 0;
};

}  // namespace qz
