// The InterBase/Firebird command: "?" marks, parameters in a message of the command's own
// types (the client converts them), results read through a cursor, text BLOBs read whole,
// cancel by the attachment's cancelOperation.
#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/text/date_periods.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/interbase/ib_database.h"
#include "nodes/io/db/sql_text.h"

namespace qz {

using namespace Firebird;

namespace {
// Days from the client's day 0 (1858-11-17) to the system's (1899-12-30).
constexpr double kDateShift = 15018;
// Client time units in a day: 86,400 seconds of 10,000 units each, 864,000,000 in all. Dividing a
// client time by this gives the fraction of a day, so noon, 432,000,000, becomes 0.5.
constexpr double kTimeUnits = 86400.0 * ISC_TIME_SECONDS_PRECISION;

// Decides which member of TColumn holds a value and how the getters convert it. Fixed is CHAR,
// kept apart from Text.
enum class TKind : uint8_t { Integer, Decimal, Float, Text, Fixed, DateTime, Boolean, Blob };

constexpr unsigned kOctets = 1;  // the character set of bytes that are no text

// The lowest bit of a client type code only says that the field may be null, so it is masked off
// before comparing. An integer type with a negative scale is a decimal: SQL_INT64 with scale -2
// gives Decimal, with scale 0 Integer.
TKind KindOf(unsigned type, int scale) noexcept {
  switch (type & ~1u) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      return scale < 0 ? TKind::Decimal : TKind::Integer;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return TKind::Float;
    case SQL_TEXT:
      return TKind::Fixed;
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
      return TKind::DateTime;
    case SQL_BOOLEAN:
      return TKind::Boolean;
    case SQL_BLOB:
      return TKind::Blob;
    default:
      return TKind::Text;
  }
}

// Owns one status object of the client for the length of a scope. CheckStatusWrapper records an
// error instead of throwing it, so callers have to ask Failed() themselves, and must use the
// status before this object goes out of scope.
struct TStatus {
  explicit TStatus(IMaster* master) : Status(master->getStatus()), Wrapper(Status) {}
  ~TStatus() { Status->dispose(); }
  // Warnings alone do not count as a failure.
  bool Failed() const { return (Status->getState() & IStatus::STATE_ERRORS) != 0; }
  IStatus* Status;
  CheckStatusWrapper Wrapper;
};

// Writes an unscaled integer as exact decimal text; scale must be negative. For -5 with scale -2
// the digits "5" are padded to "005", the point goes in before the last two, and the sign comes
// last: "-0.05".
std::string DecimalText(int64_t value, int scale) {
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  std::string digits = std::to_string(value < 0 ? -static_cast<uint64_t>(value) : value);
  const size_t places = static_cast<size_t>(-scale);
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  digits.insert(digits.size() - places, ".");
  return value < 0 ? "-" + digits : digits;
}
}  // namespace

// Decimals are reported as dtFloat, so their exactness shows only through IBDataSubType. BLOBs and
// types without a case of their own become strings.
TQZDataType IBDataType(unsigned type, int subType, int scale) noexcept {
  switch (KindOf(type, scale)) {
    case TKind::Integer:
      return dtInteger;
    case TKind::Decimal:
    case TKind::Float:
      return dtFloat;
    case TKind::DateTime:
      return dtDateTime;
    case TKind::Boolean:
      return dtBoolean;
    default:
      (void)subType;
      return dtString;
  }
}

// Complements IBDataType: a NUMERIC(9, 0) column has scale 0 and so is dtInteger there, but its
// subtype 1 still makes it sdtDecimal here.
TQZSQLDataSubType IBDataSubType(unsigned type, int subType, int scale) noexcept {
  // The numeric and decimal column types (subtypes 1 and 2 of the integer types, or a scale).
  const unsigned t = type & ~1u;
  if ((t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64) &&
      (subType == 1 || subType == 2 || scale < 0))
    return TQZSQLDataSubType::sdtDecimal;
  return TQZSQLDataSubType::sdtNone;
}

// One result column. Describe fills the members from Name to Kind once per prepare, and FetchRow
// overwrites the rest for each row. Integer holds integers, Booleans and unscaled decimals, Float
// holds floats and date-times as day counts, Text holds texts and BLOBs. On a null the value
// members keep what an earlier row left, so Null must be tested first.
struct TQZIBCommand::TColumn {
  std::string Name;
  unsigned Type = 0;
  int SubType = 0, Scale = 0;
  unsigned Length = 0, Offset = 0, NullOffset = 0, CharSet = 0;
  TKind Kind = TKind::Text;
  bool Null = true;
  int64_t Integer = 0;
  double Float = 0;
  std::string Text;
};

TQZIBCommand::TQZIBCommand(TQZIBSession& session, TQZSQLCommandType type)
    : TQZConnectionCommand(session, type) {}

// Ended here and not left to the base class: once this destructor is done, virtual calls no longer
// reach the overrides of this class.
TQZIBCommand::~TQZIBCommand() { EndCommand(); }

// Depends on the path after substitution: true if it names a server, false if it has no server
// part.
bool TQZIBCommand::CollectsBatchRows() const {
  TQZDatabase& db = Session().Database();
  return !SplitIBDatabasePath(db.Substituted(db.DatabasePath())).Server.empty();
}

void TQZIBCommand::DoPrepare() {
  TQZIBConnection& c = fSession.Connection();
  // Each parameter becomes "?". fMarkNames[i] is the index in fNames of the name behind mark i, so
  // several marks can share one name; binding goes through both lists.
  fServerText = RewriteSQLParams(
      SQL(), ParamScanSettings(), [](size_t, std::string_view) { return std::string("?"); }, fNames,
      fMarkNames);
  const std::string clientText = c.ClientStatementText(fServerText);
  bool own = false;
  ITransaction* t = c.TransactionFor(own);
  TStatus st(c.Master());
  // A length of 0 tells the client that the text ends at its terminating null.
  IStatement* s = c.Attachment()->prepare(&st.Wrapper, t, 0, clientText.c_str(), SQL_DIALECT_V6,
                                          IStatement::PREPARE_PREFETCH_METADATA);
  // A transaction opened just for the prepare has to be rolled back before Raise leaves the
  // method.
  if (st.Failed()) {
    if (own) c.EndOwn(t, false);
    c.Raise(st.Status);
  }
  fStatement = s;
  // Run, FetchRow and DoCancel take the connection from here and not from the session, since the
  // statement belongs to the connection it was prepared on.
  fPreparedOn = &c;
  fPreparedSerial = c.Serial();
  const unsigned type = s->getType(&st.Wrapper);
  // Only these two statement types are opened as a cursor in Run; others are executed directly,
  // even if they have output columns.
  fSelect = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
  fOutMeta = s->getOutputMetadata(&st.Wrapper);
  fServerInMeta = s->getInputMetadata(&st.Wrapper);
  // The statement outlives the transaction it was prepared in; Run asks for one again.
  if (own) c.EndOwn(t, true);
  if (st.Failed()) c.Raise(st.Status);
  Describe();
}

// Copies the output layout into fColumns and sizes fOutBuffer for one row. FetchRow reads at these
// offsets, so the cursor must be opened with the same fOutMeta.
void TQZIBCommand::Describe() {
  fColumns.clear();
  TStatus st(fPreparedOn->Master());
  const unsigned n = fOutMeta->getCount(&st.Wrapper);
  fColumns.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    TColumn& c = fColumns[i];
    c.Name = fOutMeta->getAlias(&st.Wrapper, i);
    fPreparedOn->FromClientText(c.Name);
    c.Type = fOutMeta->getType(&st.Wrapper, i);
    c.SubType = fOutMeta->getSubType(&st.Wrapper, i);
    c.Scale = fOutMeta->getScale(&st.Wrapper, i);
    c.Length = fOutMeta->getLength(&st.Wrapper, i);
    // The low byte is the character set; the bits above it tell the collation.
    c.CharSet = fOutMeta->getCharSet(&st.Wrapper, i) & 0xFF;
    c.Offset = fOutMeta->getOffset(&st.Wrapper, i);
    c.NullOffset = fOutMeta->getNullOffset(&st.Wrapper, i);
    c.Kind = KindOf(c.Type, c.Scale);
    if (c.Kind == TKind::Blob && c.SubType != 1) c.Kind = TKind::Blob;
  }
  fOutBuffer.assign(fOutMeta->getMessageLength(&st.Wrapper), 0);
  if (st.Failed()) fPreparedOn->Raise(st.Status);
}

// The cursor is closed first, while the statement and fPreparedOn are still set. ReleaseBlock
// needs fPreparedOn too, so that pointer is cleared after it.
void TQZIBCommand::DoUnprepare() {
  Close();
  // The client's objects of a connection that is gone went with it.
  const bool live = Live() != nullptr;
  // A successful free also gives up the interface, so release is called only when free failed.
  // EndCursor does the same with the cursor's close.
  if (fStatement && live) {
    TStatus st(fPreparedOn->Master());
    fStatement->free(&st.Wrapper);
    if (st.Failed()) fStatement->release();
  }
  if (fOutMeta) fOutMeta->release();
  if (fInMeta) fInMeta->release();
  if (fServerInMeta) fServerInMeta->release();
  fOutMeta = fInMeta = fServerInMeta = nullptr;
  if (live) ReleaseBlock();
  fBlock = nullptr;
  fBlockRows = 0;
  fStatement = nullptr;
  fPreparedOn = nullptr;
  fPreparedSerial = 0;
  fColumns.clear();
}

std::vector<TQZSQLFieldDefRec> TQZIBCommand::FieldDefs() {
  if (!Prepared()) Prepare();
  std::vector<TQZSQLFieldDefRec> defs;
  for (const TColumn& c : fColumns) {
    const TQZDataType dt = IBDataType(c.Type, c.SubType, c.Scale);
    int32_t size = 0;
    // Sizes are in characters, not bytes. A BLOB keeps size 0, because its length here is that of
    // the id in the row and not of its content.
    if (dt == dtString && (c.Kind == TKind::Text || c.Kind == TKind::Fixed))
      size = static_cast<int32_t>(fPreparedOn->Characters(c.CharSet, c.Length));
    defs.push_back(MakeFieldDefRec(c.Name, dt, size));
  }
  return defs;
}

// Works without a current row, and answers an index out of range with sdtNone where Cell would
// raise.
TQZSQLDataSubType TQZIBCommand::ColumnSubType(int32_t c) const {
  if (c < 0 || c >= static_cast<int32_t>(fColumns.size())) return TQZSQLDataSubType::sdtNone;
  const TColumn& col = fColumns[static_cast<size_t>(c)];
  return IBDataSubType(col.Type, col.SubType, col.Scale);
}

// Binds a single row, so the field number is the mark number. A mark whose name has no parameter
// is sent as null.
void TQZIBCommand::BuildInput() {
  const unsigned marks = static_cast<unsigned>(fMarkNames.size());
  BuildMessage(
      fServerInMeta, marks,
      [&](unsigned i) { return Params().FindItemByName(fNames[fMarkNames[i]]); },
      [&](unsigned, const TQZSQLParam& p) -> const Variant& { return p.Value; }, fInMeta,
      fInBuffer);
}

void TQZIBCommand::BuildMessage(
    IMessageMetadata* server, unsigned marks,
    const std::function<const TQZSQLParam*(unsigned)>& param,
    const std::function<const Variant&(unsigned, const TQZSQLParam&)>& value,
    IMessageMetadata*& out, std::vector<unsigned char>& buffer) {
  // A message of the parameters' own types: integers as BIGINT, floats as DOUBLE PRECISION,
  // times as TIMESTAMP, Booleans as BOOLEAN, the rest as text; the client converts them.
  // Field i is mark i % marks (of row i / marks); value gives that field's value.
  IMaster* master = fPreparedOn->Master();
  // The work is done in passes: convert the values, recode the texts, describe the fields, then
  // fill the buffer. Text lengths decide the field offsets, so nothing can be written before all
  // values are known. The caller keeps its reference to server and owns the message returned in
  // out.
  TStatus st(master);
  const unsigned n = server->getCount(&st.Wrapper);
  // The empty buffer tells Run to pass no input; out is left as it was.
  if (n == 0) {
    buffer.clear();
    return;
  }
  // A field between conversion and writing. One that gets no value stays null and is sent as an
  // empty VARCHAR with its null flag set.
  struct TValue {
    unsigned Type = SQL_VARYING;
    bool Null = true;
    int64_t Integer = 0;
    double Float = 0;
    ISC_TIMESTAMP Time{};
    std::string Text;
  };
  std::vector<TValue> values(n);
  for (unsigned i = 0; i < n && marks > 0; ++i) {
    TValue& v = values[i];
    const TQZSQLParam* p = param(i % marks);
    if (!p) continue;
    const Variant& pv = value(i, *p);
    if (pv.IsNullOrEmpty()) continue;
    v.Null = false;
    bool ok = false;
    try {
      // The parameter's declared type decides the form sent, not the type the server reported.
      switch (p->DataType) {
        case dtInteger:
          v.Type = SQL_INT64;
          ok = TryVarToInt64(pv, v.Integer);
          break;
        case dtBoolean: {
          bool flag = false;
          v.Type = SQL_BOOLEAN;
          ok = TryVarToBoolean(pv, flag);
          v.Integer = flag ? 1 : 0;
          break;
        }
        case dtFloat:
          v.Type = SQL_DOUBLE;
          ok = TryVarToFloat(pv, v.Float);
          break;
        case dtDateTime: {
          double d = 0;
          TQZDateParts parts;
          v.Type = SQL_TIMESTAMP;
          ok = TryVarToDateTime(pv, d) && TryDecodeDateTime(d, parts);
          IUtil* util = master->getUtilInterface();
          v.Time.timestamp_date = util->encodeDate(static_cast<unsigned>(parts.Year),
                                                   static_cast<unsigned>(parts.Month),
                                                   static_cast<unsigned>(parts.Day));
          // The client counts fractions in ten-thousandths of a second: 250 ms are passed as 2500.
          v.Time.timestamp_time = util->encodeTime(
              static_cast<unsigned>(parts.Hour), static_cast<unsigned>(parts.Minute),
              static_cast<unsigned>(parts.Second), static_cast<unsigned>(parts.MSec) * 10);
          break;
        }
        default:
          v.Type = SQL_VARYING;
          ok = TryVarToStr(pv, v.Text);
          break;
      }
    } catch (const std::exception&) {
      // A conversion that throws is reported like one that returns false, with the parameter's
      // name.
      ok = false;
    }
    if (!ok) EQZDBException(std::string(SParamTypesMismatch) + ": " + p->Name).Raise();
  }
  // Texts go in the connection's code page, whatever column they are for, bytes as they are.
  for (unsigned i = 0; i < n && fPreparedOn->CodePage() != 0; ++i) {
    TValue& v = values[i];
    if (v.Null || v.Type != SQL_VARYING) continue;
    // Bytes for an OCTETS field must arrive unchanged.
    if ((server->getCharSet(&st.Wrapper, i) & 0xFF) == kOctets) continue;
    if (!fPreparedOn->ToClientText(v.Text))
      EQZDBException(std::string(SIBNoCharacterForm) + ": " + fNames[fMarkNames[i % marks]])
          .Raise();
  }
  IMetadataBuilder* builder = server->getBuilder(&st.Wrapper);
  if (st.Failed()) fPreparedOn->Raise(st.Status);
  for (unsigned i = 0; i < n; ++i) {
    const TValue& v = values[i];
    // The server's own type, without its null bit, is needed below to choose the character set of
    // texts.
    const unsigned original = server->getType(&st.Wrapper, i) & ~1u;
    const unsigned type = v.Null ? SQL_VARYING : v.Type;
    // The null bit is set on every field, so that the null flag written below counts.
    builder->setType(&st.Wrapper, i, type | 1);
    // The values are sent unscaled. If an integer 5 kept the scale -2 of its NUMERIC target, it
    // would be read as 0.05.
    builder->setScale(&st.Wrapper, i, 0);
    switch (type) {
      case SQL_INT64:
        builder->setLength(&st.Wrapper, i, 8);
        break;
      case SQL_DOUBLE:
        builder->setLength(&st.Wrapper, i, 8);
        break;
      case SQL_TIMESTAMP:
        builder->setLength(&st.Wrapper, i, sizeof(ISC_TIMESTAMP));
        break;
      case SQL_BOOLEAN:
        builder->setLength(&st.Wrapper, i, 1);
        break;
      default: {
        // Text keeps the parameter's character set when the server asked for text (the
        // connection's); text for another type is plain.
        if (original != SQL_VARYING && original != SQL_TEXT && original != SQL_BLOB)
          builder->setCharSet(&st.Wrapper, i, 0);
        // An empty text, and a null, still gets a field of length 1.
        const unsigned length = static_cast<unsigned>(std::max<size_t>(1, v.Text.size()));
        if (original == SQL_BLOB) builder->setSubType(&st.Wrapper, i, 0);
        // Capped at the longest VARCHAR so the description stays valid; a longer text is refused
        // below before it is copied.
        builder->setLength(&st.Wrapper, i, std::min(length, 32765u));
        break;
      }
    }
  }
  IMessageMetadata* meta = builder->getMetadata(&st.Wrapper);
  // Released before the status is looked at, so a failure does not leave the builder behind.
  builder->release();
  if (st.Failed()) fPreparedOn->Raise(st.Status);
  // The previous message is given up only once the new one exists.
  if (out) out->release();
  out = meta;
  buffer.assign(meta->getMessageLength(&st.Wrapper), 0);
  for (unsigned i = 0; i < n; ++i) {
    const TValue& v = values[i];
    unsigned char* field = buffer.data() + meta->getOffset(&st.Wrapper, i);
    // The null flag is a 16-bit integer: -1 for null, 0 for a value.
    auto* null = reinterpret_cast<int16_t*>(buffer.data() + meta->getNullOffset(&st.Wrapper, i));
    *null = v.Null ? -1 : 0;
    if (v.Null) continue;
    switch (v.Type) {
      case SQL_INT64:
        std::memcpy(field, &v.Integer, 8);
        break;
      case SQL_DOUBLE:
        std::memcpy(field, &v.Float, 8);
        break;
      case SQL_TIMESTAMP:
        std::memcpy(field, &v.Time, sizeof v.Time);
        break;
      case SQL_BOOLEAN:
        *field = static_cast<unsigned char>(v.Integer);
        break;
      default: {
        if (v.Text.size() > 32765)
          EQZDBException("Parameter value too long: " + fNames[fMarkNames[i % marks]]).Raise();
        // A VARCHAR field is a two-byte length followed by the bytes: "abc" takes five bytes,
        // starting with the number 3.
        const auto length = static_cast<uint16_t>(v.Text.size());
        std::memcpy(field, &length, 2);
        std::memcpy(field + 2, v.Text.data(), v.Text.size());
        break;
      }
    }
  }
  if (st.Failed()) fPreparedOn->Raise(st.Status);
}

// Writes the server's input types as SQL declarations, one per mark, for the parameter list of
// PrepareBlock. If one type cannot be written, such as a BLOB, the whole list comes back empty and
// SendBatch goes row by row.
std::vector<std::string> TQZIBCommand::BlockTypes() {
  TStatus st(fPreparedOn->Master());
  IMessageMetadata* m = fServerInMeta;
  const unsigned n = m->getCount(&st.Wrapper);
  std::vector<std::string> types;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned type = m->getType(&st.Wrapper, i) & ~1u;
    const int scale = m->getScale(&st.Wrapper, i);
    const unsigned length = m->getLength(&st.Wrapper, i);
    const unsigned cs = m->getCharSet(&st.Wrapper, i) & 0xFF;
    std::string t;
    switch (type) {
      case SQL_SHORT:
      case SQL_LONG:
      case SQL_INT64:
        // The declaration uses precision 18 whatever the integer's width: a SQL_LONG with scale -2
        // becomes NUMERIC(18, 2).
        t = scale < 0           ? "NUMERIC(18, " + std::to_string(-scale) + ")"
            : type == SQL_SHORT ? "SMALLINT"
            : type == SQL_LONG  ? "INTEGER"
                                : "BIGINT";
        break;
      case SQL_FLOAT:
        t = "FLOAT";
        break;
      case SQL_DOUBLE:
        t = "DOUBLE PRECISION";
        break;
      case SQL_TIMESTAMP:
        t = "TIMESTAMP";
        break;
      case SQL_TYPE_DATE:
        t = "DATE";
        break;
      case SQL_TYPE_TIME:
        t = "TIME";
        break;
      case SQL_BOOLEAN:
        t = "BOOLEAN";
        break;
      // Lengths arrive in bytes: 40 bytes in a set of 4 bytes per character are declared as 10
      // characters. A set the connection does not know leaves t empty.
      case SQL_VARYING:
      case SQL_TEXT:
        // In the character set the server asked for (the connection's, or the column's own
        // under NONE): the block's parameter converts as the statement's own would.
        if (const TQZIBConnection::TCharSet* set = fPreparedOn->CharSet(cs))
          t = std::string(type == SQL_TEXT ? "CHAR(" : "VARCHAR(") +
              std::to_string(std::max(1u, length / set->BytesPerChar)) + ") CHARACTER SET " +
              set->Name;
        break;
      default:
        break;
    }
    if (t.empty()) return {};
    types.push_back(std::move(t));
  }
  return types;
}

// Wraps the insert, repeated once per row, in one EXECUTE BLOCK. With two marks, row 1 uses P2 and
// P3: they are declared with "= ?" in the header and stand as :P2 and :P3 in the second insert.
// The caller has to free the statement returned.
IStatement* TQZIBCommand::PrepareBlock(size_t rows, const std::vector<std::string>& types) {
  const size_t marks = types.size();
  std::string text = "EXECUTE BLOCK (";
  for (size_t r = 0; r < rows; ++r)
    for (size_t j = 0; j < marks; ++j) {
      if (r || j) text += ", ";
      text += "P" + std::to_string(r * marks + j) + " " + types[j] + " = ?";
    }
  text += ") AS BEGIN\n";
  // Without its comments: a line comment would swallow the statement's end.
  const TQZSQLScanSettings settings = ParamScanSettings();
  const std::string insert = RemoveSQLComments(SQL(), settings);
  for (size_t r = 0; r < rows; ++r) {
    // Starts again for each row, so that r * marks + j meets the numbers given out in the header.
    size_t j = 0;
    std::vector<std::string> names;
    std::vector<size_t> positions;
    text += RewriteSQLParams(
                insert, settings,
                [&](size_t, std::string_view) { return ":P" + std::to_string(r * marks + j++); },
                names, positions) +
            ";\n";
  }
  text += "END";
  TQZIBConnection& c = *fPreparedOn;
  text = c.ClientStatementText(text);
  bool own = false;
  ITransaction* t = c.TransactionFor(own);
  TStatus st(c.Master());
  IStatement* s = c.Attachment()->prepare(&st.Wrapper, t, 0, text.c_str(), SQL_DIALECT_V6,
                                          IStatement::PREPARE_PREFETCH_METADATA);
  if (own) c.EndOwn(t, !st.Failed());
  if (st.Failed()) c.Raise(st.Status);
  return s;
}

// Calls into the client, so the connection must still be live; DoUnprepare tests that before it
// calls this.
void TQZIBCommand::ReleaseBlock() noexcept {
  if (fBlock && fPreparedOn) {
    TStatus st(fPreparedOn->Master());
    fBlock->free(&st.Wrapper);
    if (st.Failed()) fBlock->release();
  }
  if (fBlockInMeta) fBlockInMeta->release();
  fBlock = nullptr;
  fBlockInMeta = nullptr;
  fBlockRows = 0;
}

// Sends many rows of a plain insert as few EXECUTE BLOCK statements; other statements go to the
// base class row by row. It first prepares the blocks and builds their messages, then executes
// them in order.
void TQZIBCommand::SendBatch(const std::vector<std::vector<Variant>>& rows) {
  EnsurePrepared();
  const std::string text = RemoveSQLComments(SQL());
  size_t start = text.find_first_not_of(" \t\r\n");
  // Comments are removed first, so one before the verb does not hide it. Only the spellings INSERT
  // and insert are recognised; a mixed-case verb takes the row-by-row way.
  const bool insert =
      start != std::string::npos && text.size() - start > 7 &&
      (text.compare(start, 6, "INSERT") == 0 || text.compare(start, 6, "insert") == 0);
  // Upper case is used only to search for RETURNING. A semicolon or that word inside a literal
  // also counts, which merely costs the faster way.
  std::string upper = text;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const size_t marks = fMarkNames.size();
  std::vector<std::string> types = insert && !fSelect && marks > 0 &&
                                           upper.find("RETURNING") == std::string::npos &&
                                           upper.find(';') == std::string::npos
                                       ? BlockTypes()
                                       : std::vector<std::string>{};
  if (types.size() != marks || rows.size() < 2) {
    TQZCustomSqlCommand::SendBatch(rows);
    fBatchStatements += static_cast<int64_t>(rows.size());
    return;
  }
  // Each mark's value in a row: the row holds the values in the parameters' order.
  std::vector<size_t> column(marks);
  for (size_t j = 0; j < marks; ++j) {
    const std::string& name = fNames[fMarkNames[j]];
    for (int32_t k = 0; k < Params().Count(); ++k)
      if (Params()[k].Name == name) column[j] = static_cast<size_t>(k);
  }
  // Rows per block: within a message and a text the server takes (64 KB each) and at most 1,000
  // parameters.
  TStatus st(fPreparedOn->Master());
  // The prepared statement's message length is what one row takes, and textBytes estimates a row's
  // share of the block's text: the insert plus 48 bytes per mark for its declaration.
  const size_t rowBytes = std::max<size_t>(1, fServerInMeta->getMessageLength(&st.Wrapper));
  const size_t textBytes = SQL().size() + marks * 48 + 8;
  // With 400 rows, 4 marks, 100 bytes a row and an SQL text of 100 characters, the limits are 400,
  // 250, 480 and 48000 / 300 = 160. So per is 160, and the blocks hold 160, 160 and 80 rows. A
  // limit that falls to 0 is raised to one row.
  const size_t per =
      std::max<size_t>(1, std::min({rows.size(), size_t{1000} / marks, size_t{48000} / rowBytes,
                                    size_t{48000} / textBytes}));
  // Every block's message is made before the first is sent: a value refused (a character the
  // connection's character set has no form for, a type mismatch) leaves the batch unwritten.
  struct TBlockRun {
    // Either fBlock, which the command keeps, or a block of this batch alone, marked Temporary.
    IStatement* Statement = nullptr;
    bool Temporary = false;
    size_t Count = 0;
    IMessageMetadata* Meta = nullptr;
    std::vector<unsigned char> Buffer;
  };
  std::vector<TBlockRun> runs;
  // Frees messages and temporary blocks on every way out, including an exception. It is declared
  // after runs, so it is destroyed first and still finds them.
  struct TRelease {
    std::vector<TBlockRun>& Runs;
    TQZIBConnection* C;
    ~TRelease() {
      for (TBlockRun& r : Runs) {
        if (r.Meta) r.Meta->release();
        if (!r.Temporary) continue;
        TStatus st(C->Master());
        r.Statement->free(&st.Wrapper);
        if (st.Failed()) r.Statement->release();
      }
    }
  } release{runs, fPreparedOn};
  RunCancellable([&] {
    for (size_t from = 0; from < rows.size(); from += per) {
      const size_t count = std::min(per, rows.size() - from);
      TBlockRun& run = runs.emplace_back();
      run.Count = count;
      // A full-size block stays in fBlock for the following blocks and later batches of the same
      // size; a shorter last one is prepared for this batch only. ReleaseBlock can run only for
      // the first block, before a run points at fBlock.
      if (count == fBlockRows && fBlock) {
        run.Statement = fBlock;
      } else if (count == per) {
        ReleaseBlock();
        fBlock = run.Statement = PrepareBlock(count, types);
        fBlockRows = count;
      } else {
        run.Statement = PrepareBlock(count, types);
        run.Temporary = true;
      }
      // The block's input has count times marks fields. BuildMessage only borrows this reference,
      // so it is released on success and on failure.
      IMessageMetadata* server = run.Statement->getInputMetadata(&st.Wrapper);
      try {
        BuildMessage(
            server, static_cast<unsigned>(marks),
            [&](unsigned j) { return &Params()[static_cast<int32_t>(column[j])]; },
            [&](unsigned i, const TQZSQLParam&) -> const Variant& {
              // Field i belongs to row i / marks of the block: with 3 marks, field 7 is mark 1 of
              // row 2, and in a block starting at 160 that is row 162.
              const std::vector<Variant>& row = rows[from + i / marks];
              // Static because the lambda returns a reference, which must outlive the call. It
              // stands in for values missing from a row that is too short.
              static const Variant kNull = Variant::Null();
              const size_t k = column[i % marks];
              return k < row.size() ? row[k] : kNull;
            },
            run.Meta, run.Buffer);
      } catch (...) {
        server->release();
        throw;
      }
      server->release();
    }
    TQZIBConnection& c = *fPreparedOn;
    for (TBlockRun& run : runs) {
      bool own = false;
      // Asked for per block. If no transaction is open and each block gets its own, the blocks
      // already committed stay written when a later one fails.
      ITransaction* t = c.TransactionFor(own);
      TStatus result(c.Master());
      run.Statement->execute(&result.Wrapper, t, run.Meta, run.Buffer.data(), nullptr, nullptr);
      if (result.Failed()) {
        if (own) c.EndOwn(t, false);
        c.Raise(result.Status);
      }
      if (own) c.EndOwn(t, true);
      // Counted only after the block succeeded, so after an error the counters cover just the
      // blocks that were executed.
      fSentRows += static_cast<int64_t>(run.Count);
      ++fBatchStatements;
    }
  });
}

void TQZIBCommand::DoExecute() {
  EnsurePrepared();
  RunCancellable([&] { Run(); });
}

void TQZIBCommand::Run() {
  // Ends the previous cursor before its row buffer is used again.
  Close();
  BuildInput();
  TQZIBConnection& c = *fPreparedOn;
  bool own = false;
  ITransaction* t = c.TransactionFor(own);
  TStatus st(c.Master());
  IMessageMetadata* in = fInBuffer.empty() ? nullptr : fInMeta;
  void* inData = fInBuffer.empty() ? nullptr : fInBuffer.data();
  if (fSelect) {
    IResultSet* rs = fStatement->openCursor(&st.Wrapper, t, in, inData, fOutMeta, 0);
    if (st.Failed()) {
      if (own) c.EndOwn(t, false);
      c.Raise(st.Status);
    }
    fCursor = rs;
    // The cursor needs its transaction until its end, so an own one is not ended here but in
    // EndCursor.
    fCursorTransaction = t;
    fOwnTransaction = own;
    // The first row is read at once: after a select the command already stands on it, and DoNext
    // moves to the second.
    FetchRow();
    return;
  }
  // A statement that is no select can still have output columns; then the client needs the layout
  // and a buffer to write them to.
  fStatement->execute(&st.Wrapper, t, in, inData, fColumns.empty() ? nullptr : fOutMeta,
                      fColumns.empty() ? nullptr : fOutBuffer.data());
  if (st.Failed()) {
    if (own) c.EndOwn(t, false);
    c.Raise(st.Status);
  }
  if (own) c.EndOwn(t, true);
  ++fSentRows;
}

// Reads the next row and converts it into fColumns, so that the getters never touch the raw
// buffer.
void TQZIBCommand::FetchRow() {
  // Stays true until the whole row is converted, so an error on the way leaves no current row.
  fEof = true;
  if (!fCursor) return;
  TQZIBConnection& c = *fPreparedOn;
  TStatus st(c.Master());
  const int rc = fCursor->fetchNext(&st.Wrapper, fOutBuffer.data());
  if (st.Failed()) {
    const std::string text = [&] {
      char buffer[2048];
      const unsigned n =
          c.Master()->getUtilInterface()->formatStatus(buffer, sizeof buffer, st.Status);
      return std::string(buffer, std::min<size_t>(n, sizeof buffer));
    }();
    const intptr_t* v = st.Status->getErrors();
    // The error vector starts with a tag and the code after it. The code is passed on because
    // IsCancellationError recognises a cancel by it.
    const intptr_t code = v && v[0] == isc_arg_gds ? v[1] : 0;
    // The message and code are already copied; the cursor is ended and its own transaction rolled
    // back before the exception leaves.
    EndCursor(false);
    EQZIBException(text, code).Raise();
  }
  if (rc != IStatus::RESULT_OK) {
    // The end of the data also ends the cursor, and commits the transaction if it was the
    // command's own.
    EndCursor(true);
    return;
  }
  for (TColumn& col : fColumns) {
    const unsigned char* p = fOutBuffer.data() + col.Offset;
    col.Null = *reinterpret_cast<const int16_t*>(fOutBuffer.data() + col.NullOffset) != 0;
    if (col.Null) continue;
    switch (col.Type & ~1u) {
      case SQL_SHORT: {
        int16_t x;
        std::memcpy(&x, p, 2);
        col.Integer = x;
        break;
      }
      case SQL_LONG: {
        int32_t x;
        std::memcpy(&x, p, 4);
        col.Integer = x;
        break;
      }
      case SQL_INT64:
        std::memcpy(&col.Integer, p, 8);
        break;
      case SQL_FLOAT: {
        float x;
        std::memcpy(&x, p, 4);
        col.Float = x;
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT:
        std::memcpy(&col.Float, p, 8);
        break;
      case SQL_BOOLEAN:
        col.Integer = *p ? 1 : 0;
        break;
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        // Rebases the day and adds the time as a fraction: noon on 2000-01-01 is client day 51544,
        // and 51544 - 15018 + 0.5 = 36526.5.
        col.Float = ts.timestamp_date - kDateShift + ts.timestamp_time / kTimeUnits;
        break;
      }
      case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, p, sizeof d);
        col.Float = d - kDateShift;
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME tm;
        std::memcpy(&tm, p, sizeof tm);
        col.Float = tm / kTimeUnits;
        break;
      }
      case SQL_TEXT: {
        std::string_view s(reinterpret_cast<const char*>(p), col.Length);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);  // CHAR's padding
        col.Text.assign(s);
        if (col.CharSet != kOctets) c.FromClientText(col.Text);
        break;
      }
      case SQL_VARYING: {
        uint16_t n;
        std::memcpy(&n, p, 2);
        col.Text.assign(reinterpret_cast<const char*>(p + 2), n);
        if (col.CharSet != kOctets) c.FromClientText(col.Text);
        break;
      }
      // The row carries only the BLOB's id. The content is read now, in the cursor's transaction,
      // so the getters can serve it from Text like any other string.
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        col.Text.clear();
        IBlob* blob = c.Attachment()->openBlob(&st.Wrapper, fCursorTransaction, &id, 0, nullptr);
        if (!st.Failed()) {
          char chunk[32768];
          unsigned got = 0;
          for (;;) {
            const int r = blob->getSegment(&st.Wrapper, sizeof chunk, chunk, &got);
            // RESULT_SEGMENT means the segment was longer than the chunk: the part received is
            // kept, and the next call goes on with the rest.
            if (r == IStatus::RESULT_OK || r == IStatus::RESULT_SEGMENT)
              col.Text.append(chunk, got);
            else
              break;
          }
          blob->close(&st.Wrapper);
        }
        if (st.Failed()) c.Raise(st.Status);
        // Only subtype 1 is text; other BLOBs keep their bytes as read.
        if (col.SubType == 1 && col.CharSet != kOctets) c.FromClientText(col.Text);
        break;
      }
      default:
        // A type without a case above reads as null.
        col.Null = true;
        break;
    }
  }
  fEof = false;
}

// Closes the cursor, then ends its transaction if the command opened it; a transaction of the
// session is left open. Does nothing without a cursor, so it can be called repeatedly. Exceptions
// are swallowed, since the method is noexcept.
void TQZIBCommand::EndCursor(bool commit) noexcept {
  if (!fCursor) return;
  if (!Live()) {
    // The connection is gone, and its cursor and transaction with it.
    fCursor = nullptr;
    fCursorTransaction = nullptr;
    fOwnTransaction = false;
    return;
  }
  try {
    TStatus st(fPreparedOn->Master());
    fCursor->close(&st.Wrapper);
    if (st.Failed()) fCursor->release();
    fCursor = nullptr;
    if (fOwnTransaction) fPreparedOn->EndOwn(fCursorTransaction, commit);
  } catch (...) {
  }
  fCursor = nullptr;
  fCursorTransaction = nullptr;
  fOwnTransaction = false;
}

bool TQZIBCommand::DoNext() {
  FetchRow();
  return !fEof;
}

// Closing early commits an own transaction too; FetchRow alone asks for a rollback, after a failed
// fetch.
void TQZIBCommand::Close() {
  EndCursor(true);
  fEof = true;
}

void TQZIBCommand::DoCancel() {
  if (fPreparedOn) fPreparedOn->Cancel();
}

bool TQZIBCommand::IsCancellationError(const std::exception& e) {
  const auto* ib = dynamic_cast<const EQZIBException*>(&e);
  return ib && ib->Code() == isc_cancelled;
}

// The one gate to the row's values: it raises when there is no current row, then when the index is
// out of range. The getters start here and so need no checks of their own.
const TQZIBCommand::TColumn& TQZIBCommand::Cell(int32_t c) const {
  if (fEof) EQZDBException("No current row").Raise();
  if (c < 0 || c >= static_cast<int32_t>(fColumns.size()))
    EQZDBException("Column index out of bounds: " + std::to_string(c)).Raise();
  return fColumns[static_cast<size_t>(c)];
}

// Like the other typed getters, returns false on a null and leaves v alone.
bool TQZIBCommand::GetValueAsString(int32_t i, std::string& v) {
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  switch (c.Kind) {
    case TKind::Integer:
      v = std::to_string(c.Integer);
      return true;
    case TKind::Decimal:
      v = DecimalText(c.Integer, c.Scale);
      return true;
    case TKind::Boolean:
      v = c.Integer ? "True" : "False";
      return true;
    case TKind::Float: {
      char buf[40];
      // Gives the shortest digits that read back as the same double; 40 characters are enough for
      // that.
      v.assign(buf, std::to_chars(buf, buf + sizeof buf, c.Float).ptr);
      return true;
    }
    case TKind::DateTime:
      v = DateTimeToStr(c.Float);
      return true;
    default:
      v = c.Text;
      return true;
  }
}

bool TQZIBCommand::DoGetValueAsInteger(int32_t i, int64_t& v) {
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  switch (c.Kind) {
    case TKind::Integer:
    case TKind::Boolean:
      v = c.Integer;
      return true;
    case TKind::Decimal:
      // Rounds to the nearest integer, halves away from zero: 1275 with scale -2 is 12.75 and
      // gives 13.
      v = static_cast<int64_t>(
          std::llround(static_cast<double>(c.Integer) * std::pow(10.0, c.Scale)));
      return true;
    case TKind::Float:
    case TKind::DateTime:
      v = static_cast<int64_t>(std::llround(c.Float));
      return true;
    default: {
      const auto [end, ec] = std::from_chars(c.Text.data(), c.Text.data() + c.Text.size(), v);
      // Accepted only if the whole text is an integer. For "12.6" parsing stops at the point, so
      // the text is read as a float and rounded to 13.
      if (ec == std::errc() && end == c.Text.data() + c.Text.size()) return true;
      double d = 0;
      if (!TryVarToFloat(Variant(c.Text), d)) return false;
      v = static_cast<int64_t>(std::llround(d));
      return true;
    }
  }
}

bool TQZIBCommand::GetValueAsFloat(int32_t i, double& v) {
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  switch (c.Kind) {
    case TKind::Integer:
    case TKind::Boolean:
      v = static_cast<double>(c.Integer);
      return true;
    case TKind::Decimal: {
      // The nearest double to the exact value: one correctly rounded division while both
      // numbers are exact doubles, else from the exact digits.
      static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
      constexpr int64_t kExact = int64_t{1} << 53;
      // Up to 2^53 integers are exact doubles, and so are the powers of ten up to 10^22. 12345
      // with scale -2 is computed as 12345 / 100, rounded once to the double nearest 123.45.
      if (c.Scale >= -22 && c.Integer < kExact && c.Integer > -kExact) {
        v = static_cast<double>(c.Integer) / kPowers[-c.Scale];
        return true;
      }
      const std::string text = DecimalText(c.Integer, c.Scale);
      std::from_chars(text.data(), text.data() + text.size(), v);
      return true;
    }
    case TKind::Float:
    case TKind::DateTime:
      v = c.Float;
      return true;
    default: {
      const auto [end, ec] = std::from_chars(c.Text.data(), c.Text.data() + c.Text.size(), v);
      // The text must be a number to its last character; "12 kg" returns false.
      return ec == std::errc() && end == c.Text.data() + c.Text.size();
    }
  }
}

bool TQZIBCommand::GetValueAsBoolean(int32_t i, bool& v) {
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  // Texts are parsed as Booleans; numbers go through the integer reading, where
  // DoGetValueAsInteger rounds 0.4 to 0, so that counts as false.
  if (c.Kind == TKind::Text || c.Kind == TKind::Fixed || c.Kind == TKind::Blob)
    return TryVarToBoolean(Variant(c.Text), v);
  int64_t n = 0;
  if (!GetValueAsInteger(i, n)) return false;
  v = n != 0;
  return true;
}

bool TQZIBCommand::GetValueAsDateTime(int32_t i, double& v) {
  const TColumn& c = Cell(i);
  if (c.Null) return false;
  // Text is parsed as a date; a number is taken as a count of days, the form FetchRow stores dates
  // in.
  if (c.Kind == TKind::Text || c.Kind == TKind::Fixed) return TryVarToDateTime(Variant(c.Text), v);
  return GetValueAsFloat(i, v);
}

// Picks the variant's type with IBDataType, so it agrees with what FieldDefs reports. A decimal
// therefore arrives as a double; GetValueAsString is the way to its exact digits.
bool TQZIBCommand::GetValueAsVariant(int32_t i, Variant& v) {
  const TColumn& c = Cell(i);
  if (c.Null) {
    // Unlike the typed getters, a null is also written to v, although the result is false.
    v = Variant::Null();
    return false;
  }
  bool ok = false;
  switch (IBDataType(c.Type, c.SubType, c.Scale)) {
    case dtInteger: {
      v = Variant(c.Integer);
      return true;
    }
    case dtBoolean:
      v = Variant(c.Integer != 0);
      return true;
    case dtFloat: {
      double d = 0;
      ok = GetValueAsFloat(i, d);
      v = Variant(d);
      break;
    }
    case dtDateTime:
      v = Variant::Date(c.Float);
      return true;
    default: {
      std::string s;
      ok = GetValueAsString(i, s);
      v = Variant(std::move(s));
      break;
    }
  }
  return ok;
}

}  // namespace qz
