/*
 * Runs a 1C query from its text to its row values, with two text scans that help to prepare it.
 * Prepare connects the session when needed, builds the platform's query object in fQuery and fills
 * fParams. Execute sends the parameter values and keeps the outcome in fResult, from which
 * GetFields reads the columns and Open unloads the rows into fTable; Next then moves an index and
 * GetValue fetches the row on demand. Close drops the run and keeps fQuery, while Reset also drops
 * the preparation. Prepare must succeed before Open, because Execute calls through fQuery.
 */
#include "nodes/io/db/onec/onec_query.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qz {

namespace {

// The upper case of ASCII and Cyrillic letters; byte lengths stay (both cases of a Cyrillic
// letter take two bytes), so positions in the result are positions in the text.
std::string UpperForScan(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 32);
    } else if ((c >= 0x0430 && c <= 0x044F) || (c >= 0x0450 && c <= 0x045F)) {
      // The two lower-case ranges lie at different distances from their capitals: "п" U+043F
      // becomes U+041F (minus 0x20), "ё" U+0451 becomes U+0401 (minus 0x50).
      const UChar32 u = c <= 0x044F ? c - 0x20 : c - 0x50;
      uint8_t buf[4];
      int32_t len = 0;
      U8_APPEND_UNSAFE(buf, len, u);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
    } else {
      // Everything else, malformed UTF-8 included, is copied byte for byte, which keeps the
      // offsets equal.
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
  }
  return out;
}

bool IsBlank(char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

// The keyword must be given in upper case, as the text already is. In "SELECT A INTO T" the
// keyword is at 9 with a blank before it and another at 13, so it counts; a rejected hit only
// moves the search one byte on.
bool HasClause(const std::string& upper, std::string_view keyword) {
  for (size_t at = upper.find(keyword); at != std::string::npos; at = upper.find(keyword, at + 1)) {
    if (at < 7) continue;  // within the first seven bytes
    const char before = upper[at - 1];
    if (!(IsBlank(before) || before == ')' || before == '"' || before == '*')) continue;
    const size_t after = at + keyword.size();
    // A keyword that ends the text names no table, so it does not count.
    if (after >= upper.size()) continue;
    if (IsBlank(upper[after]) || upper[after] == '/') return true;
  }
  return false;
}

}  // namespace

bool Has1CTempTableClause(std::string_view text) {
  const std::string upper = UpperForScan(text);
  return HasClause(upper, "ПОМЕСТИТЬ") || HasClause(upper, "INTO");
}

std::vector<std::string> Scan1CParameterNames(std::string_view text) {
  std::vector<std::string> names;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // Only "&" starts a name. The scan knows nothing of literals or comments, so names inside them
    // are returned too; FindParameters drops those the platform does not report.
    if (c != '&') continue;
    const int32_t start = i;
    int32_t end = i;
    bool first = true;
    while (end < n) {
      int32_t next = end;
      UChar32 d;
      U8_NEXT(s, next, n, d);
      const bool ok = d == '_' || u_isalpha(d) || (!first && u_isdigit(d));
      // The rejected character is not consumed: end stays behind it and the outer loop reads it
      // again, so "&A&B" gives both "A" and "B". "&1" gives nothing, since a digit cannot come
      // first.
      if (!ok) break;
      first = false;
      end = next;
    }
    if (end > start)
      names.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
    i = end;
  }
  return names;
}

TQZ1Cv8Query::~TQZ1Cv8Query() { Reset(); }

void TQZ1Cv8Query::DoDispose() {
  // Must precede the release of fSession, through which Reset closes a connection that this query
  // opened.
  Reset();
  fSession.reset();
  TQZInterfacedObject::DoDispose();
}

void TQZ1Cv8Query::Bind(TQZ1Cv8Session* session) {
  // Runs against the old session, so a connection the query opened there is closed before fSession
  // changes.
  Reset();
  fSession = Ref<TQZ1Cv8Session>(session);
}

void TQZ1Cv8Query::SetQueryText(std::string text) {
  // Setting the same text again keeps the preparation, the open rows and the connection.
  if (text == fQueryText) return;
  fQueryText = std::move(text);
  Reset();
}

void TQZ1Cv8Query::Reset() noexcept {
  // Comes before Disconnect, so the temporary-tables manager is closed while the session still
  // holds its connection.
  Close();
  fPrepared = false;
  // Only a connection opened by this query's own Prepare is closed; one that was already there
  // stays for its other users.
  if (fConnectedByQuery) {
    if (fSession) fSession->Disconnect();
    fConnectedByQuery = false;
  }
  fFieldsStale = true;
  fQuery.reset();
  fTempTables.reset();
}

void TQZ1Cv8Query::Prepare() {
  if (fPrepared) return;
  if (!fSession) EQZException(this, std::string(S1CQueryPrepareError)).Raise();
  if (!fSession->Connected()) {
    fSession->Connect();  // its own error
    fConnectedByQuery = true;
  }
  try {
    const T1CObjectPtr& connection = fSession->Connection();
    T1CObjectPtr query =
        As1CObject(connection->Call("NewObject", {std::string("Query")}), "NewObject");
    T1CObjectPtr manager;
    if (Has1CTempTableClause(fQueryText)) {
      manager = As1CObject(connection->Call("NewObject", {std::string("TempTablesManager")}),
                           "NewObject");
      query->Put("TempTablesManager", manager);
    }
    query->Put("Text", fQueryText);
    // The members are set before FindParameters, which works on fQuery. Without a temporary-tables
    // clause manager is null, and so is fTempTables.
    fQuery = std::move(query);
    fTempTables = std::move(manager);
    FindParameters();
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    fQuery.reset();
    fTempTables.reset();
    Raise1CError(this, S1CQueryPrepareError);
  }
  fPrepared = true;
  // GetFields may have been called before preparation and have marked its empty list as current;
  // this makes the next call run the query.
  fFieldsStale = true;
}

// Rebuilds fParams from the names that both the text scan and the platform know. The list is
// cleared first, so a query without parameters ends with none.
void TQZ1Cv8Query::FindParameters() {
  fParams.Clear();
  T1CValue found = fQuery->Call("FindParameters", {});
  const T1CObjectPtr* descriptions = std::get_if<T1CObjectPtr>(&found);
  if (!descriptions || !*descriptions) return;
  if (As1CNumber((*descriptions)->Call("Count", {}), "Count") == 0) return;
  for (const std::string& name : Scan1CParameterNames(fQueryText)) {
    T1CValue item = (*descriptions)->Call("Find", {name});
    const T1CObjectPtr* description = std::get_if<T1CObjectPtr>(&item);
    if (!description || !*description) continue;
    TQZDataType type = fSession->MapTypeDescription(
        As1CObject((*description)->Call("ValueType", {}), "ValueType"));
    // A type with no counterpart in the mapping is offered as text.
    if (type == dtNone) type = dtString;
    TQZSQLParam& param = fParams.Add(As1CText((*description)->Call("Name", {}), "Name"), type);
    param.ParamType = sptInput;
  }
}

void TQZ1Cv8Query::Execute() {
  // One run serves both GetFields and Open. Parameter values changed after it take effect only
  // once Close has dropped fResult.
  if (fResult) return;
  try {
    for (int32_t i = 0; i < fParams.Count(); ++i)
      fQuery->Call("SetParameter", {fParams[i].Name, VariantTo1CValue(fParams[i].Value)});
    fResult = As1CObject(fQuery->Call("Execute", {}), "Execute");
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    Raise1CError(this, S1CQueryExecuteError);
  }
}

const std::vector<TQZSQLFieldDefRec>& TQZ1Cv8Query::GetFields() {
  if (fFieldsStale) {
    fFieldsStale = false;
    if (fPrepared) {
      try {
        Execute();
      } catch (...) {
        // A failed run leaves the definitions stale, so the next call tries again and does not
        // return the old list.
        fFieldsStale = true;
        throw;
      }
      fFields.clear();
      try {
        T1CObjectPtr columns = As1CObject(fResult->Call("Columns", {}), "Columns");
        const auto count = static_cast<int32_t>(As1CNumber(columns->Call("Count", {}), "Count"));
        for (int32_t i = 0; i < count; ++i) {
          T1CObjectPtr column = As1CObject(columns->Call("Get", {static_cast<double>(i)}), "Get");
          const std::string name = As1CText(column->Call("Name", {}), "Name");
          const TQZDataType type =
              fSession->MapTypeDescription(As1CObject(column->Call("ValueType", {}), "ValueType"));
          int32_t size = 0;
          if (type == dtString) {
            const double width = As1CNumber(column->Call("Width", {}), "Width");
            // Size stays 0 when the platform gives no positive width.
            if (width > 0) size = static_cast<int32_t>(width);
          }
          fFields.push_back(MakeFieldDefRec(name, type, size));
        }
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception&) {
        fFieldCount = static_cast<int32_t>(fFields.size());
        Raise1CError(this, S1CQueryFieldsError);
      }
    } else {
      fFields.clear();
    }
    fFieldCount = static_cast<int32_t>(fFields.size());
  }
  return fFields;
}

void TQZ1Cv8Query::Open() {
  // Normally this already runs the query, and the rows below come from that same result.
  GetFields();
  if (!fResult) Execute();  // a closed query that kept its fields runs again
  try {
    fTable = As1CObject(fResult->Call("Unload", {}), "Unload");
    fRecordCount = static_cast<int32_t>(As1CNumber(fTable->Call("Count", {}), "Count"));
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception&) {
    fTable.reset();
    fRecordCount = 0;
    Raise1CError(this, S1CQueryLoadError);
  }
  fRecNo = 0;
  fRowFetched = false;
  // With no records the query is at its end at once, and GetValue raises S1CQueryEnd.
  fEof = fRecNo >= fRecordCount;
  fActive = true;
}

void TQZ1Cv8Query::Close() noexcept {
  fActive = false;
  fRecNo = -1;
  fRecordCount = 0;
  fFieldCount = 0;
  fRow.reset();
  fRowFetched = false;
  fTable.reset();
  fResult.reset();
  fEof = true;
  if (fTempTables) {
    // Close is noexcept, so an exception leaving this call would end the program.
    try {
      fTempTables->Call("Close", {});
    } catch (...) {
      // releasing anyway
    }
    fTempTables.reset();
  }
}

void TQZ1Cv8Query::Next() noexcept {
  // The index stops at the record count: with 2 records it goes 0, 1, 2, and further calls change
  // nothing.
  if (fEof) return;
  fRow.reset();
  fRowFetched = false;
  ++fRecNo;
  fEof = fRecNo >= fRecordCount;
}

Variant TQZ1Cv8Query::GetValue(int32_t column) {
  if (!fActive) EQZException(this, std::string(S1CQueryNotActive)).Raise();
  if (fEof) EQZException(this, std::string(S1CQueryEnd)).Raise();
  // The row object is fetched once and serves all columns until Next. The flag is set after the
  // fetch, so a failed one is repeated by the next call. Platform failures here pass on unwrapped.
  if (!fRowFetched) {
    fRow = As1CObject(fTable->Call("Get", {static_cast<double>(fRecNo)}), "Get");
    fRowFetched = true;
  }
  return T1CValueToVariant(fRow->Call("Get", {static_cast<double>(column)}));
}

}  // namespace qz
