// The Oracle SQL command: the text keeps its ":name" marks (Oracle's own), parameters bind by
// name as arrays (one element a row: a single execution is an array of one), result columns are
// defined by position and fetched row by row.
#include <cmath>
#include <cstring>

#include "core/text/date_periods.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/oracle/ora_database.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

using namespace oci;

namespace {
constexpr int32_t kUserCancel = 1013;  // ORA-01013: user requested cancel of current operation
// Size in bytes of the buffer each LOB or LONG column gets when it is described; in a text column
// the terminating zero takes one of them.
constexpr sb4 kLobWidth = 1 << 20;

// Oracle's DATE: century+100, year-in-century+100, month, day, hour+1, minute+1, second+1.
void EncodeOraDate(double value, unsigned char* out) {
  TQZDateParts d;
  // A value that cannot be decoded is written as midnight of 1899-12-30, so the seven bytes are
  // filled whatever the input.
  if (!TryDecodeDateTime(value, d)) d = TQZDateParts{1899, 12, 30, 0, 0, 0, 0};
  // For example 2024-03-05 14:30:00 becomes 120, 124, 3, 5, 15, 31, 1. Fractions of a second have
  // no place in this layout.
  out[0] = static_cast<unsigned char>(d.Year / 100 + 100);
  out[1] = static_cast<unsigned char>(d.Year % 100 + 100);
  out[2] = static_cast<unsigned char>(d.Month);
  out[3] = static_cast<unsigned char>(d.Day);
  out[4] = static_cast<unsigned char>(d.Hour + 1);
  out[5] = static_cast<unsigned char>(d.Minute + 1);
  out[6] = static_cast<unsigned char>(d.Second + 1);
}

bool DecodeOraDate(const unsigned char* in, double& value) {
  // Bytes 119 and 199 give 19 * 100 + 99 = 1999. The bytes are promoted to int first, so one below
  // 100 yields a negative part instead of wrapping around.
  const int32_t year = (in[0] - 100) * 100 + (in[1] - 100);
  TDateTime v = 0;
  if (!TryEncodeDateTime(year, in[2], in[3], in[4] - 1, in[5] - 1, in[6] - 1, 0, v)) return false;
  value = v;
  return true;
}
}  // namespace

// One result column: its description and the buffer for the current row. OCIDefineByPos is given
// the addresses of Data, Ind and Len, so after Describe neither fColumns nor a Data vector may be
// resized while rows are still being fetched.
struct TQZOracleCommand::TColumn {
  std::string Name;
  TFieldType Type = ftString;
  int32_t Size = 0;
  bool Number = false;
  // The type the value is fetched as, which may differ from the column's own type. The getters
  // choose their conversion by it.
  ub2 Define = SQLT_STR;
  std::vector<char> Data;
  // -1 marks NULL, so a column that has not been fetched yet reads as NULL.
  sb2 Ind = -1;
  // Bytes delivered by the last fetch; binary data needs it because it has no terminator.
  ub2 Len = 0;
};

// One parameter across all rows of an execution: Data holds the cells back to back, each Width
// bytes, and Ind holds 0 for a value or -1 for NULL per row.
struct TQZOracleCommand::TBindBuffer {
  ub2 Type = SQLT_STR;
  sb4 Width = 0;
  std::vector<char> Data;
  std::vector<sb2> Ind;
};

TQZOracleCommand::TQZOracleCommand(TQZOracleSession& session, TQZSQLCommandType type)
    : TQZCustomSqlCommand(session, type), fSession(session) {}

TQZOracleCommand::~TQZOracleCommand() {
  try {
    DoUnprepare();
  } catch (...) {
  }
}

// For a table command the text is an object name and is turned into a full SELECT before it is
// stored, so the rest of the class deals with plain SQL only.
void TQZOracleCommand::SetSQL(std::string text) {
  if (CommandType() == sctTable)
    text = "SELECT * FROM " + Session().Database().PrepareObjectName(text);
  TQZCustomSqlCommand::SetSQL(std::move(text));
}

void TQZOracleCommand::DoPrepare() {
  DoUnprepare();
  TQZOracleConnection& c = fSession.Connection();
  const std::string& text = SQL();
  c.Check(OCIStmtPrepare2(c.Svc(), &fStmt, c.Err(), reinterpret_cast<const OraText*>(text.data()),
                          static_cast<ub4>(text.size()), nullptr, 0, OCI_NTV_SYNTAX, OCI_DEFAULT));
  // Remembers the connection the statement belongs to, since fetching and releasing must go
  // through that one. It is set before the next call can raise, because DoUnprepare releases a
  // statement only when this pointer is there.
  fPreparedOn = &c;
  ub2 type = 0;
  c.Check(OCIAttrGet(fStmt, OCI_HTYPE_STMT, &type, nullptr, OCI_ATTR_STMT_TYPE, c.Err()));
  // Decides in Execute between running once per row of parameters and opening a cursor to fetch
  // from.
  fSelect = type == OCI_STMT_SELECT;
}

// The temporary LOB is freed through the open connection, while the descriptor is client memory
// with a call of its own. The try block sits inside the loop so that a failure on one LOB does not
// keep the others from being released.
void TQZOracleCommand::FreeLobs() noexcept {
  for (OCILobLocator* lob : fLobs) {
    try {
      if (fPreparedOn && fPreparedOn->IsOpen())
        OCILobFreeTemporary(fPreparedOn->Svc(), fPreparedOn->Err(), lob);
      OCIDescriptorFree(lob, OCI_DTYPE_LOB);
    } catch (...) {
    }
  }
  fLobs.clear();
}

void TQZOracleCommand::DoUnprepare() {
  // Must come first: it works through fPreparedOn, which is cleared below.
  FreeLobs();
  if (fStmt && fPreparedOn && fPreparedOn->IsOpen()) {
    try {
      OCIStmtRelease(fStmt, fPreparedOn->Err(), nullptr, 0, OCI_DEFAULT);
    } catch (...) {
    }
  }
  fStmt = nullptr;
  fPreparedOn = nullptr;
  fColumns.clear();
  fBinds.clear();
  fEof = true;
}

// Reads the column list of fStmt and registers a buffer for each column. It needs a statement that
// was executed or run describe-only, because the column count is not known before that.
void TQZOracleCommand::Describe() {
  TQZOracleConnection& c = *fPreparedOn;
  fColumns.clear();
  ub4 count = 0;
  c.Check(OCIAttrGet(fStmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_PARAM_COUNT, c.Err()));
  // Sized once, before any address is handed to OCI; growing the vector inside the loop would move
  // the indicators and lengths already registered.
  fColumns.resize(count);
  for (ub4 i = 0; i < count; ++i) {
    void* param = nullptr;
    // OCI counts columns from 1, the vector from 0.
    c.Check(OCIParamGet(fStmt, OCI_HTYPE_STMT, c.Err(), &param, i + 1));
    ub2 type = 0, size = 0;
    sb2 precision = 0;
    signed char scale = 0;
    OraText* name = nullptr;
    ub4 nameLength = 0;
    c.Check(OCIAttrGet(param, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, c.Err()));
    c.Check(OCIAttrGet(param, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, c.Err()));
    c.Check(OCIAttrGet(param, OCI_DTYPE_PARAM, &precision, nullptr, OCI_ATTR_PRECISION, c.Err()));
    c.Check(OCIAttrGet(param, OCI_DTYPE_PARAM, &scale, nullptr, OCI_ATTR_SCALE, c.Err()));
    c.Check(OCIAttrGet(param, OCI_DTYPE_PARAM, &name, &nameLength, OCI_ATTR_NAME, c.Err()));
    OCIDescriptorFree(param, OCI_DTYPE_PARAM);
    TColumn& col = fColumns[i];
    col.Name.assign(reinterpret_cast<const char*>(name), nameLength);
    // The scale must arrive here with its sign, since OracleFieldTypeOfCode treats -127 as a
    // special case.
    col.Type = OracleFieldTypeOfCode(type, precision, scale);
    col.Size = size;
    col.Number = type == SQLT_NUM;
    sb4 width = 0;
    switch (type) {
      case SQLT_DAT:
      case SQLT_TIMESTAMP:
      case SQLT_TIMESTAMP_TZ:
      case SQLT_TIMESTAMP_LTZ:
        // All date and timestamp types are fetched in the seven-byte DATE form, so values are read
        // to the whole second and without a time zone.
        col.Define = SQLT_DAT;
        width = 7;
        break;
      case SQLT_IBFLOAT:
      case SQLT_IBDOUBLE:
        col.Define = SQLT_BDOUBLE;
        width = 8;
        break;
      case SQLT_NUM:
        // Text keeps every digit of a NUMBER, whose up to 38 digits do not fit a double, which
        // holds about 15 to 17.
        col.Define = SQLT_STR;
        width = 64;
        break;
      case SQLT_CLOB:
      case SQLT_LNG:
        col.Define = SQLT_STR;
        width = kLobWidth;
        break;
      case SQLT_BLOB:
      case SQLT_LBI:
      case SQLT_BIN:
        col.Define = SQLT_BIN;
        // A RAW column gets its declared size, but at least one byte so that the buffer is never
        // empty.
        width = type == SQLT_BIN ? std::max<sb4>(size, 1) : kLobWidth;
        break;
      default:
        col.Define = SQLT_STR;
        // The size is in bytes of the database character set; one such byte may grow to four in
        // UTF-8, plus the terminator. A size of 100 gives 401 bytes, while a size of 10 gives 41
        // and is raised to 64.
        width = std::max<sb4>(size * 4 + 1, 64);
    }
    col.Data.assign(static_cast<size_t>(width), 0);
    OCIDefine* define = nullptr;
    c.Check(OCIDefineByPos(fStmt, &define, c.Err(), i + 1, col.Data.data(), width, col.Define,
                           &col.Ind, &col.Len, nullptr, OCI_DEFAULT));
  }
}

// The one path for single and array executions. Each row holds its values in the order of
// Params(); the values are laid out in fBinds, bound by name, and the statement is run. For a
// SELECT the first row is fetched as well.
void TQZOracleCommand::Execute(const std::vector<std::vector<Variant>>& rows) {
  if (!Prepared()) Prepare();
  TQZOracleConnection& c = *fPreparedOn;
  // From here on there is no current row, so if a later step raises, the getters refuse to read
  // the previous result.
  Close();
  FreeLobs();
  const TQZOracleCharsetInfo info = static_cast<TQZOracleDatabase&>(Session().Database()).Charset();
  const TQZSQLParams& params = Params();
  const size_t n = rows.size();
  // OCI reads these buffers at execution, after the loop has ended, so they are kept in the object
  // and not in locals of the loop.
  fBinds.assign(static_cast<size_t>(params.Count()), TBindBuffer());
  fBoundTypes.assign(static_cast<size_t>(params.Count()), ftUnknown);
  for (int32_t p = 0; p < params.Count(); ++p) {
    const TQZSQLParam& param = params[p];
    TBindBuffer& b = fBinds[static_cast<size_t>(p)];
    b.Ind.assign(n, 0);
    // The type depends on the value as well as on the declaration, so it is decided on a copy
    // carrying the value. With several rows the copy stays empty, because the CLOB path below
    // writes rows[0] only.
    TQZSQLParam probe = param;
    probe.Value = n == 1 ? rows[0][static_cast<size_t>(p)] : Variant();
    const TFieldType ft = OracleParamFieldType(
        probe, CommandType(), info, Session().Database().FieldTypeOfDataType(param.DataType));
    fBoundTypes[static_cast<size_t>(p)] = ft;
    void* data = nullptr;
    if (ft == ftOraClob) {
      // A long text of a query: a temporary CLOB with the text written into it.
      OCILobLocator* lob = nullptr;
      if (OCIDescriptorAlloc(c.Env(), reinterpret_cast<void**>(&lob), OCI_DTYPE_LOB, 0, nullptr) !=
          OCI_SUCCESS)
        EQZOracleException("The Oracle client could not allocate a LOB", 0).Raise();
      // Recorded before the temporary LOB is created, so that FreeLobs also releases the
      // descriptor if the next calls raise.
      fLobs.push_back(lob);
      c.Check(OCILobCreateTemporary(c.Svc(), c.Err(), lob, 0, SQLCS_IMPLICIT, OCI_TEMP_CLOB, 0,
                                    OCI_DURATION_SESSION));
      std::string text = rows[0][static_cast<size_t>(p)].RawString();
      // With the character count at 0 the length of a CLOB write is taken from the byte count.
      // Writing starts at offset 1, the first character.
      oraub8 bytes = text.size(), chars = 0;
      c.Check(OCILobWrite2(c.Svc(), c.Err(), lob, &bytes, &chars, 1, text.data(), text.size(),
                           OCI_ONE_PIECE, nullptr, nullptr, 0, SQLCS_IMPLICIT));
      b.Type = SQLT_CLOB;
      b.Width = sizeof(OCILobLocator*);
      b.Data.resize(sizeof(OCILobLocator*));
      // A LOB is bound by the address of its locator pointer. The pointer is copied into the bind
      // buffer because its slot in fLobs may move when another LOB is added.
      std::memcpy(b.Data.data(), &fLobs.back(), sizeof(OCILobLocator*));
      data = b.Data.data();
    } else {
      switch (param.DataType) {
        case dtInteger:
        case dtBoolean:
          b.Type = SQLT_INT;
          b.Width = 8;
          break;
        case dtFloat:
          b.Type = SQLT_BDOUBLE;
          b.Width = 8;
          break;
        case dtDateTime:
          b.Type = SQLT_DAT;
          b.Width = 7;
          break;
        default: {
          b.Type = SQLT_STR;
          // All cells share the width of the longest text plus its terminator: "ab" and "abcde"
          // give 6, so the second row starts at byte 6. Starting from 1 keeps the width valid when
          // no row has text.
          size_t width = 1;
          std::string text;
          for (const auto& row : rows)
            if (TryVarToStr(row[static_cast<size_t>(p)], text))
              width = std::max(width, text.size() + 1);
          b.Width = static_cast<sb4>(width);
        }
      }
      // The zero fill also supplies the terminator, since only the characters of a text are copied
      // below.
      b.Data.assign(n * static_cast<size_t>(b.Width), 0);
      for (size_t r = 0; r < n; ++r) {
        const Variant& v = rows[r][static_cast<size_t>(p)];
        char* cell = b.Data.data() + r * static_cast<size_t>(b.Width);
        // Nulls, empty values and values that do not convert to the parameter's type all end with
        // the indicator -1 and are sent as NULL.
        bool ok = !v.IsNullOrEmpty();
        if (ok) {
          if (b.Type == SQLT_INT) {
            int64_t i = 0;
            bool flag = false;
            ok = param.DataType == dtBoolean ? TryVarToBoolean(v, flag) : TryVarToInt64(v, i);
            if (param.DataType == dtBoolean) i = flag ? 1 : 0;
            std::memcpy(cell, &i, 8);
          } else if (b.Type == SQLT_BDOUBLE) {
            double d = 0;
            ok = TryVarToFloat(v, d);
            std::memcpy(cell, &d, 8);
          } else if (b.Type == SQLT_DAT) {
            double d = 0;
            ok = TryVarToDateTime(v, d);
            if (ok) EncodeOraDate(d, reinterpret_cast<unsigned char*>(cell));
          } else {
            std::string text;
            // Oracle itself treats an empty string as NULL, so an empty text is sent that way.
            ok = TryVarToStr(v, text) && !text.empty();
            if (ok) std::memcpy(cell, text.data(), text.size());
          }
        }
        b.Ind[r] = ok ? 0 : -1;
      }
      data = b.Data.data();
    }
    OCIBind* bind = nullptr;
    const std::string mark = ":" + param.Name;
    // The width passed here is that of one element and also the step from one row's cell to the
    // next.
    c.Check(OCIBindByName(fStmt, &bind, c.Err(), reinterpret_cast<const OraText*>(mark.data()),
                          static_cast<sb4>(mark.size()), data, b.Width, b.Type, b.Ind.data(),
                          nullptr, nullptr, 0, nullptr, OCI_DEFAULT));
  }
  // Cleared so that IsCancellationError judges this execution and not an earlier, cancelled one.
  fCancelRequested = false;
  RunCancellable([&] {
    // A SELECT is executed with 0 iterations, which opens the cursor without fetching, as no
    // column buffers are defined yet. Other statements run once for each of the n rows.
    const ub4 iters = fSelect ? 0 : static_cast<ub4>(n);
    c.Check(OCIStmtExecute(c.Svc(), fStmt, c.Err(), iters, 0, nullptr, nullptr, OCI_DEFAULT));
    if (!fSelect) return;
    Describe();
    // Cleared before the fetch, which sets it again when the result is empty. Afterwards the
    // command stands on the first row or at the end.
    fEof = false;
    FetchRow();
  });
}

void TQZOracleCommand::DoExecute() {
  std::vector<Variant> row;
  for (int32_t p = 0; p < Params().Count(); ++p) row.push_back(Params()[p].Value);
  Execute({row});
}

void TQZOracleCommand::SendBatch(const std::vector<std::vector<Variant>>& rows) {
  if (rows.empty()) return;
  Execute(rows);
}

// Overwrites the column buffers with the next row, so pointers and values taken from the previous
// one must be copied out before. The end of data is tested ahead of Check, which would let it pass
// silently.
void TQZOracleCommand::FetchRow() {
  const sword rc = OCIStmtFetch2(fStmt, fPreparedOn->Err(), 1, OCI_FETCH_NEXT, 0, OCI_DEFAULT);
  if (rc == OCI_NO_DATA) {
    fEof = true;
    return;
  }
  fPreparedOn->Check(rc);
}

bool TQZOracleCommand::DoNext() {
  if (fEof) return false;
  FetchRow();
  return !fEof;
}

// Only drops the current row; the statement and the column descriptions stay, so the command can
// run again without a new prepare.
void TQZOracleCommand::Close() { fEof = true; }

void TQZOracleCommand::DoCancel() {
  // Set before the break is sent, so the error it causes in the executing call is already
  // recognised as a cancellation.
  fCancelRequested = true;
  if (fPreparedOn) fPreparedOn->Cancel();
}

// The error code alone is not enough: ORA-01013 counts as a cancellation only if this command
// asked for one.
bool TQZOracleCommand::IsCancellationError(const std::exception& e) {
  const auto* ora = dynamic_cast<const EQZOracleException*>(&e);
  return fCancelRequested && ora && ora->Code() == kUserCancel;
}

// Uses the columns of the last execution when there are any, otherwise describes a prepared
// SELECT. A command that is not a SELECT yields an empty list.
std::vector<TQZSQLFieldDefRec> TQZOracleCommand::FieldDefs() {
  if (fSelect && fColumns.empty() && fStmt && fPreparedOn) {
    // Described without running: OCI's describe-only execution.
    fPreparedOn->Check(OCIStmtExecute(fPreparedOn->Svc(), fStmt, fPreparedOn->Err(), 0, 0, nullptr,
                                      nullptr, OCI_DESCRIBE_ONLY));
    Describe();
  }
  std::vector<TQZSQLFieldDefRec> out;
  for (const TColumn& c : fColumns)
    out.push_back(MakeFieldDefRec(c.Name, FieldTypeToDataType(c.Type), c.Size));
  return out;
}

TQZSQLDataSubType TQZOracleCommand::FieldDataSubType(int32_t column) {
  if (column < 0 || column >= static_cast<int32_t>(fColumns.size()))
    return TQZSQLDataSubType::sdtNone;
  return fColumns[static_cast<size_t>(column)].Number ? TQZSQLDataSubType::sdtDecimal
                                                      : TQZSQLDataSubType::sdtNone;
}

// The common entry of the getters: it raises when there is no current row or the index is out of
// range, and returns nullptr for NULL.
const TQZOracleCommand::TColumn* TQZOracleCommand::Cell(int32_t c) const {
  if (fEof) EQZDBException("No current row").Raise();
  if (c < 0 || c >= static_cast<int32_t>(fColumns.size()))
    EQZDBException("Column index out of bounds: " + std::to_string(c)).Raise();
  const TColumn& col = fColumns[static_cast<size_t>(c)];
  return col.Ind == -1 ? nullptr : &col;
}

bool TQZOracleCommand::GetValueAsFloat(int32_t c, double& v) {
  v = std::nan("");
  const TColumn* col = Cell(c);
  if (!col) return false;
  if (col->Define == SQLT_BDOUBLE) {
    std::memcpy(&v, col->Data.data(), 8);
    return true;
  }
  if (col->Define == SQLT_DAT)
    return DecodeOraDate(reinterpret_cast<const unsigned char*>(col->Data.data()), v);
  // Parsing with "." as the separator matches the NLS_NUMERIC_CHARACTERS setting that the
  // connection makes when it opens.
  if (col->Define == SQLT_STR) return TryStrToFloatInvariant(col->Data.data(), v);
  return false;
}

bool TQZOracleCommand::DoGetValueAsInteger(int32_t c, int64_t& v) {
  v = 0;
  const TColumn* col = Cell(c);
  if (!col) return false;
  // Text is tried as an integer first, so 9007199254740993, which a double cannot hold, stays
  // exact. Other values go through a double and are rounded below.
  if (col->Define == SQLT_STR && TryStrToInt64(col->Data.data(), v)) return true;
  double d = 0;
  // The limit is 2 to the power of 63: the negative bound still fits an int64_t, the positive one
  // does not, hence "<" on one side and ">=" on the other.
  if (!GetValueAsFloat(c, d) || std::isnan(d) || d < -9.2233720368547758e18 ||
      d >= 9.2233720368547758e18)
    return false;
  v = static_cast<int64_t>(std::nearbyint(d));
  return true;
}

bool TQZOracleCommand::GetValueAsBoolean(int32_t c, bool& v) {
  v = false;
  double d = 0;
  if (!GetValueAsFloat(c, d) || std::isnan(d)) return false;
  v = d != 0;
  return true;
}

bool TQZOracleCommand::GetValueAsDateTime(int32_t c, double& v) {
  v = std::nan("");
  const TColumn* col = Cell(c);
  if (!col || col->Define != SQLT_DAT) return false;
  return DecodeOraDate(reinterpret_cast<const unsigned char*>(col->Data.data()), v);
}

bool TQZOracleCommand::GetValueAsString(int32_t c, std::string& v) {
  v.clear();
  const TColumn* col = Cell(c);
  if (!col) return false;
  if (col->Define == SQLT_STR) {
    v = col->Data.data();
    return true;
  }
  if (col->Define == SQLT_BIN) {
    // Copied by length, since binary data may contain zero bytes.
    v.assign(col->Data.data(), col->Len);
    return true;
  }
  double d = 0;
  if (col->Define == SQLT_DAT) {
    if (!DecodeOraDate(reinterpret_cast<const unsigned char*>(col->Data.data()), d)) return false;
    return TryVarToStr(Variant::Date(d), v);
  }
  if (!GetValueAsFloat(c, d)) return false;
  return TryVarToStr(Variant(d), v);
}

// Returns true in every case: NULL and a value that cannot be converted both leave an empty
// Variant. Only Cell's errors, no row or a bad index, get out as exceptions.
bool TQZOracleCommand::GetValueAsVariant(int32_t c, Variant& v) {
  v = Variant();
  const TColumn* col = Cell(c);
  if (!col) return true;
  double d = 0;
  int64_t i = 0;
  std::string s;
  switch (FieldTypeToDataType(col->Type)) {
    case dtInteger:
      if (GetValueAsInteger(c, i)) v = Variant(i);
      return true;
    case dtFloat:
      if (GetValueAsFloat(c, d)) v = Variant(d);
      return true;
    case dtDateTime:
      if (GetValueAsDateTime(c, d)) v = Variant::Date(d);
      return true;
    default:
      if (GetValueAsString(c, s)) v = Variant(std::move(s));
      return true;
  }
}

}  // namespace qz
