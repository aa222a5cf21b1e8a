/*
 * Reads column cells in batches, as a block of consecutive rows or a gathered list of rows. The
 * free functions use a reader's own batch form if it has one and otherwise fetch cell by cell.
 * TQZConvertDataTypeColumnReader fetches a batch in the column's own type and converts it, going
 * back to single cells when the fetch fails. TQZDirectRowsColumnReader sends rows through a row
 * map to the reader it wraps. GetTypedColumnReader stacks them, conversion inside and row map
 * outside. Null cells get a fixed null value, and the batch reads answer how many there were.
 */
#include "data/table/column_readers.h"

#include <algorithm>
#include <tuple>

#include "core/errors/except_utils.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "data/table/columns.h"
#include "data/table/data_source.h"
#include "data/table/typed_reads.h"

namespace qz {

namespace {

IColumnValuesGather* GatherOf(IQZValuesReader& reader) {
  // The pointer form of dynamic_cast answers null, without throwing, for a reader that lacks the
  // interface; callers take that as the sign to go cell by cell. The result is borrowed and lives
  // no longer than reader.
  return dynamic_cast<IColumnValuesGather*>(&reader);
}

// rows[i] cell by cell through get(row, value) (false: a null cell, read as nullValue).
template <class T, class Get>
int64_t GatherCells(TQZRowsBatch rows, std::span<T> values, TQZNullsBatch nulls, T nullValue,
                    Get&& get) {
  // Checked before the first cell, since the loop indexes values and nulls by the positions of
  // rows. Rows may come in any order and repeat: for rows 4, 9, 4 with row 9 null, row 4 is
  // fetched twice, nulls becomes 0, 1, 0 and the answer is 1.
  CheckGatherBatch(rows.size(), values.size(), nulls.size());
  int64_t nullCount = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool has = get(rows[i], values[i]);
    if (!has) {
      // get writes straight into the slot and may have left something there before answering
      // false, so the null value is put over it.
      values[i] = nullValue;
      ++nullCount;
    }
    // An empty nulls means the caller wants no flags; the count is still answered.
    if (!nulls.empty()) nulls[i] = has ? 0 : 1;
  }
  return nullCount;
}

IColumnDateTimeBooleanBlocks* DateTimeBooleanBlocksOf(IQZValuesReader& reader) {
  return dynamic_cast<IColumnDateTimeBooleanBlocks*>(&reader);
}

// The own-type cells of a block (rows start ..) or of a gather (listed rows) of the own
// reader of a column of type own, one overload per kind of cells: reals (Float, Date/time),
// integers (Integer, Boolean as 1 or 0), texts and Variants (null cells as Null, for the
// conversion to tell).
int64_t OwnCells(IQZValuesReader& r, TQZDataType own, int64_t start, TQZFloatBatch v,
                 TQZNullsBatch n, TQZStringBatchStore&) {
  return own == dtDateTime ? ReadDateTimeBatch(r, start, v, n) : ReadFloatBatch(r, start, v, n);
}
int64_t OwnCells(IQZValuesReader& r, TQZDataType own, int64_t start, TQZIntegerBatch v,
                 TQZNullsBatch n, TQZStringBatchStore&) {
  return own == dtBoolean ? ReadBooleanBatch(r, start, v, n) : ReadIntegerBatch(r, start, v, n);
}
int64_t OwnCells(IQZValuesReader& r, TQZDataType, int64_t start, TQZStringBatch v, TQZNullsBatch n,
                 TQZStringBatchStore& store) {
  return ReadStringBatch(r, start, v, store, n);
}
int64_t OwnCells(IQZValuesReader& r, TQZDataType, int64_t start, std::span<Variant> v,
                 TQZNullsBatch n, TQZStringBatchStore&) {
  // Null Variants are flagged 0 here too, so that FromVariant decides what they become. n is
  // written without a test for being empty and must be as long as v; ConvertBlock passes its own
  // flags, which are.
  for (size_t i = 0; i < v.size(); ++i) {
    v[i] = r.AsVariant(start + static_cast<int64_t>(i));
    n[i] = 0;
  }
  return 0;
}
int64_t OwnCells(IQZValuesReader& r, TQZDataType own, TQZRowsBatch rows, TQZFloatBatch v,
                 TQZNullsBatch n, TQZStringBatchStore&) {
  return own == dtDateTime ? GatherDateTimes(r, rows, v, n) : GatherFloats(r, rows, v, n);
}
int64_t OwnCells(IQZValuesReader& r, TQZDataType own, TQZRowsBatch rows, TQZIntegerBatch v,
                 TQZNullsBatch n, TQZStringBatchStore&) {
  return own == dtBoolean ? GatherBooleans(r, rows, v, n) : GatherIntegers(r, rows, v, n);
}
int64_t OwnCells(IQZValuesReader& r, TQZDataType, TQZRowsBatch rows, TQZStringBatch v,
                 TQZNullsBatch n, TQZStringBatchStore& store) {
  return GatherStrings(r, rows, v, store, n);
}
int64_t OwnCells(IQZValuesReader& r, TQZDataType, TQZRowsBatch rows, std::span<Variant> v,
                 TQZNullsBatch n, TQZStringBatchStore&) {
  // As in the block form, the flags stay 0 and the answer is 0 even if some cells are Null.
  // ConvertBlock ignores this count and makes its own after converting.
  for (size_t i = 0; i < rows.size(); ++i) {
    v[i] = r.AsVariant(rows[i]);
    n[i] = 0;
  }
  return 0;
}

// An own-type cell converted by read as the column converts a single cell (TQZColumn::ReadAs):
// a real of a Date/time column as a date, an integer of a Boolean column as a Boolean, a Variant
// raising only in a strict column.
template <class Read>
bool FromOwn(const Read& read, TQZDataType own, double cell, typename Read::Value& value) {
  return own == dtDateTime ? read.FromDateTime(cell, value) : read.FromFloat(cell, value);
}
template <class Read>
bool FromOwn(const Read& read, TQZDataType own, int64_t cell, typename Read::Value& value) {
  // Boolean cells arrive as integers, so they are turned back into a bool first; passing them to
  // FromInteger would convert them by the rules for numbers.
  return own == dtBoolean ? read.FromBoolean(cell != 0, value) : read.FromInteger(cell, value);
}
template <class Read>
bool FromOwn(const Read& read, TQZDataType, std::string_view cell, typename Read::Value& value) {
  return read.FromString(std::string(cell), value);
}
template <class Read>
bool FromOwn(const Read& read, TQZDataType, const Variant& cell, typename Read::Value& value) {
  // A strict read lets the conversion error out to the caller. Otherwise TryConvert turns it into
  // false, and the cell ends up null.
  if (read.strict) return read.FromVariant(cell, value);
  return reads::TryConvert([&] { return read.FromVariant(cell, value); });
}

// A Variant cell read as a date-time: a text parsed without raising where the read would turn
// the conversion's error into a null (not strict), else as FromOwn's general form; the same
// answers, without an exception for every text that is no date.
bool FromOwn(const reads::DateTimeRead& read, TQZDataType, const Variant& cell, double& value) {
  // Dereferenced first, so that a text held through a reference is recognised as text. No caller
  // names this overload: for a DateTimeRead and a Variant it matches as well as the template does,
  // and C++ then prefers the function that is not a template.
  const Variant& v = cell.Deref();
  if (read.strict || !v.IsString()) {
    if (read.strict) return read.FromVariant(cell, value);
    return reads::TryConvert([&] { return read.FromVariant(cell, value); });
  }
  // The parsed number goes through TryFloatToDateTime in place, as both input and output. If
  // either step answers false the cell is null, and whatever value holds by then is not used by
  // ConvertBlock.
  return TryStrToDateTimeFmt(v.RawString(), value, FormatPart(read.ls)) &&
         TryFloatToDateTime(value, value);
}

// The read of a kind with the column's settings and strictness.
template <class Read>
Read ReadOf(const TQZColumn& column) {
  // Built anew for each block by ConvertBlock, so the settings and strictness are those the column
  // has at that moment.
  return Read{reads::TextRead{column.Settings(), column.ReadsTextStrictly()}};
}

// A read whose values are kept as another batch type: a Boolean as 1 or 0 in an integer batch.
struct BooleanAsIntegerRead {
  using Value = int64_t;
  reads::BooleanRead Booleans;
  // Repeated at this level because FromOwn's Variant form looks at read.strict on whichever read
  // it is given.
  bool strict;
  explicit BooleanAsIntegerRead(reads::TextRead text) : Booleans{text}, strict(text.strict) {}
  // Runs a Boolean conversion into a local bool and stores it as an integer. v is set in every
  // case: 1 for true, 0 for false and also 0 for null, so only the result tells the last two
  // apart.
  template <class Get>
  static bool As(Get&& get, int64_t& v) {
    bool b = false;
    const bool has = get(b);
    v = has && b ? 1 : 0;
    return has;
  }
  bool FromBoolean(bool x, int64_t& v) const {
    return As([&](bool& b) { return Booleans.FromBoolean(x, b); }, v);
  }
  bool FromDateTime(double x, int64_t& v) const {
    return As([&](bool& b) { return Booleans.FromDateTime(x, b); }, v);
  }
  bool FromFloat(double x, int64_t& v) const {
    return As([&](bool& b) { return Booleans.FromFloat(x, b); }, v);
  }
  bool FromInteger(int64_t x, int64_t& v) const {
    return As([&](bool& b) { return Booleans.FromInteger(x, b); }, v);
  }
  bool FromString(const std::string& x, int64_t& v) const {
    return As([&](bool& b) { return Booleans.FromString(x, b); }, v);
  }
  bool FromVariant(const Variant& x, int64_t& v) const {
    return As([&](bool& b) { return Booleans.FromVariant(x, b); }, v);
  }
};

// The value put into a null slot by ConvertBlock. It has to agree with the null values the
// cell-by-cell paths pass (kNullFloat, 0, an empty view), or a column would answer differently
// depending on the path taken.
template <class T>
T NullOf() {
  if constexpr (std::is_same_v<T, double>) {
    return kNullFloat;
  } else {
    return T{};
  }
}

}  // namespace

// The values are compared with the rows before the nulls are looked at. With 3 rows and 2 values
// it raises "Values must hold 3 items".
void CheckGatherBatch(size_t rowCount, size_t valueCount, size_t nullCount) {
  if (valueCount != rowCount)
    CreateErrorFmt("Values must hold %d items", {static_cast<int64_t>(rowCount)})->Raise();
  CheckNullsBatch(valueCount, nullCount);
}

int64_t GatherFloats(IQZValuesReader& reader, TQZRowsBatch rows, TQZFloatBatch values,
                     TQZNullsBatch nulls) {
  // The sizes are not checked on this path: a reader with its own gather has to do it, as
  // TQZConvertDataTypeColumnReader does. The fallback gets its check inside GatherCells.
  if (IColumnValuesGather* g = GatherOf(reader)) return g->GatherFloats(rows, values, nulls);
  return GatherCells<double>(rows, values, nulls, kNullFloat, [&](int64_t row, double& v) {
    return reader.GetValueAsFloat(row, v);
  });
}

int64_t GatherIntegers(IQZValuesReader& reader, TQZRowsBatch rows, TQZIntegerBatch values,
                       TQZNullsBatch nulls) {
  if (IColumnValuesGather* g = GatherOf(reader)) return g->GatherIntegers(rows, values, nulls);
  return GatherCells<int64_t>(rows, values, nulls, 0, [&](int64_t row, int64_t& v) {
    return reader.GetValueAsInteger(row, v);
  });
}

int64_t GatherStrings(IQZValuesReader& reader, TQZRowsBatch rows, TQZStringBatch values,
                      TQZStringBatchStore& store, TQZNullsBatch nulls) {
  // Mind the argument order: the interface takes nulls before store, while this function takes
  // store before nulls.
  if (IColumnValuesGather* g = GatherOf(reader))
    return g->GatherStrings(rows, values, nulls, store);
  std::string text;
  return GatherCells<std::string_view>(
      rows, values, nulls, std::string_view(), [&](int64_t row, std::string_view& v) {
        // After a stored cell text has been moved from and its content is unspecified; clear gives
        // the next read a known empty string.
        text.clear();
        if (!reader.GetValueAsString(row, text)) return false;
        // An empty text takes no entry in store and reads as the same empty view as a null cell,
        // so only nulls and the count tell them apart. Other views point into store, which must
        // outlive values.
        v = text.empty() ? std::string_view()
                         : std::string_view(store.emplace_back(std::move(text)));
        return true;
      });
}

int64_t ReadDateTimeBatch(IQZValuesReader& reader, int64_t start, TQZFloatBatch values,
                          TQZNullsBatch nulls) {
  // The same interface serves date-times and Booleans, for blocks and for gathers alike, so one
  // cast decides for all four functions that use it.
  if (IColumnDateTimeBooleanBlocks* b = DateTimeBooleanBlocksOf(reader))
    return b->ReadDateTimes(start, values, nulls);
  return ReadCellsBatch<double>(start, values, nulls, kNullFloat, [&](int64_t row, double& v) {
    return reader.GetValueAsDateTime(row, v);
  });
}

int64_t GatherDateTimes(IQZValuesReader& reader, TQZRowsBatch rows, TQZFloatBatch values,
                        TQZNullsBatch nulls) {
  if (IColumnDateTimeBooleanBlocks* b = DateTimeBooleanBlocksOf(reader))
    return b->GatherDateTimes(rows, values, nulls);
  return GatherCells<double>(rows, values, nulls, kNullFloat, [&](int64_t row, double& v) {
    return reader.GetValueAsDateTime(row, v);
  });
}

namespace {

// A Boolean cell as 1 or 0.
bool BooleanCell(IQZValuesReader& reader, int64_t row, int64_t& v) {
  // Starts as false and is only used together with has, so a null cell gives 0 whatever the reader
  // did to b.
  bool b = false;
  const bool has = reader.GetValueAsBoolean(row, b);
  v = has && b ? 1 : 0;
  return has;
}

}  // namespace

int64_t ReadBooleanBatch(IQZValuesReader& reader, int64_t start, TQZIntegerBatch values,
                         TQZNullsBatch nulls) {
  if (IColumnDateTimeBooleanBlocks* b = DateTimeBooleanBlocksOf(reader))
    return b->ReadBooleans(start, values, nulls);
  // False and null both come out as 0; a caller that has to tell them apart must pass nulls.
  return ReadCellsBatch<int64_t>(start, values, nulls, 0, [&](int64_t row, int64_t& v) {
    return BooleanCell(reader, row, v);
  });
}

int64_t GatherBooleans(IQZValuesReader& reader, TQZRowsBatch rows, TQZIntegerBatch values,
                       TQZNullsBatch nulls) {
  if (IColumnDateTimeBooleanBlocks* b = DateTimeBooleanBlocksOf(reader))
    return b->GatherBooleans(rows, values, nulls);
  return GatherCells<int64_t>(rows, values, nulls, 0,
                              [&](int64_t row, int64_t& v) { return BooleanCell(reader, row, v); });
}

void TQZCustomColumnReader::RaiseGetCount() const {
  CreateAbstractError(this, "GetCount")->Raise();
  // Raise throws and control does not get here. The builtin tells the compiler so; if Raise ever
  // returned, the behaviour would be undefined.
  __builtin_unreachable();
}

void TQZCustomColumnReader::RaiseNotOpened() {
  CreateErrorFmt(SDataSetNotOpened, {})->Raise();
  __builtin_unreachable();
}

// ---------------------------------------------------------------------------------------
// TQZConvertDataTypeColumnReader

TQZConvertDataTypeColumnReader::TQZConvertDataTypeColumnReader(
    Ref<IQZColumn> column, TQZDataType dataType, Ref<TQZDataGeneration> generation,
    Ref<IQZValuesReader> ownReader) noexcept
    : fColumn(std::move(column)),
      fGeneration(std::move(generation)),
      fOwnReader(std::move(ownReader)),
      fDataType(dataType) {
  // Blocks convert the own reader's cells where the own type has block reads and the reader
  // reads that type; any other column is read cell by cell.
  const auto* object = fColumn ? dynamic_cast<const TQZColumn*>(fColumn.get()) : nullptr;
  // Tests the members, because the constructor's parameters have already been moved from. Without
  // an own reader there is nothing to fetch blocks with.
  if (object && fOwnReader) {
    // The reader's type must equal the column's own type, because OwnCells chooses its call by the
    // column's type alone. For example, a dtString column asked for as floats is fetched as texts
    // in a block and then converted, provided ownReader answers dtString.
    const TQZDataType own = object->ColumnDataType();
    if ((own == dtFloat || own == dtInteger || own == dtString || own == dtDateTime ||
         own == dtBoolean || own == dtVariant) &&
        fOwnReader->get_DataType() == own)
      fColumnObject = object;
  }
}

Ref<TQZConvertDataTypeColumnReader> TQZConvertDataTypeColumnReader::CreateForSource(
    IQZDataSource* source, int32_t column, TQZDataType dataType, Ref<IQZValuesReader> ownReader) {
  return Make<TQZConvertDataTypeColumnReader>(source->get_Columns()->ColumnAt(column), dataType,
                                              DataGenerationOf(source), std::move(ownReader));
}

const TQZColumn* TQZConvertDataTypeColumnReader::BlockColumn() const {
  // Checked ahead of looking at fColumnObject, so that a batch tests the generation even when it
  // then goes cell by cell. A null answer means there is no block path.
  CheckGeneration(fGeneration.get());
  return fColumnObject;
}

// Fetches n cells in the column's own type into a temporary vector, then converts them in order
// into values. Nulls are counted after conversion: of three texts, if the first is null and the
// second has no value in the asked type and does not raise, the answer is 2. store is used only
// when T is std::string_view and may be null otherwise.
template <class T, class Read, class Fetch, class ByCells>
int64_t TQZConvertDataTypeColumnReader::ConvertBlock(const TQZColumn& column, std::span<T> values,
                                                     TQZNullsBatch nulls,
                                                     TQZStringBatchStore* store, Fetch&& fetch,
                                                     ByCells&& byCells) {
  const Read read = ReadOf<Read>(column);
  const TQZDataType own = column.ColumnDataType();
  const size_t n = values.size();
  // Kept apart from the caller's nulls, which may be empty, and because a cell that is filled in
  // its own type can still become null by conversion.
  std::vector<uint8_t> ownNulls(n);
  // Holds the fetched texts that the own-type views point to, so it has to live until the
  // conversion loop is done. Using it in place of the caller's store also means that a failed
  // fetch leaves nothing behind there.
  TQZStringBatchStore ownStore;
  typename Read::Value x{};
  int64_t nullCount = 0;
  bool fetched = true;
  const auto convert = [&](auto& cells) {
    // Only the fetch is tried. An error raised by a conversion in the loop below goes straight to
    // the caller, and it is the error of the first failing cell, since the loop runs in order.
    fetched = TryBlockRead([&] { fetch(std::span(cells), TQZNullsBatch(ownNulls), ownStore); });
    // Nothing has been written to values or nulls yet, so byCells can start the batch from its
    // first cell.
    if (!fetched) return;
    for (size_t i = 0; i < n; ++i) {
      // A null own cell skips the conversion, and x then still holds the value of an earlier cell;
      // it must not be read unless has is true.
      const bool has = !ownNulls[i] && FromOwn(read, own, cells[i], x);
      if (!has) {
        values[i] = NullOf<T>();
        ++nullCount;
      } else if constexpr (std::is_same_v<T, std::string_view>) {
        // x is copied and not moved into the store, as the next cell uses it again. The view
        // refers to the stored copy, because one into x would change with the next cell.
        values[i] = x.empty() ? std::string_view() : std::string_view(store->emplace_back(x));
      } else {
        values[i] = x;
      }
      if (!nulls.empty()) nulls[i] = has ? 0 : 1;
    }
  };
  switch (own) {
    case dtFloat:
    case dtDateTime: {
      std::vector<double> cells(n);
      convert(cells);
      break;
    }
    case dtInteger:
    case dtBoolean: {
      std::vector<int64_t> cells(n);
      convert(cells);
      break;
    }
    case dtVariant: {
      std::vector<Variant> cells(n);
      convert(cells);
      break;
    }
    // Only dtString gets here: the constructor sets fColumnObject for six own types, and the other
    // five have their cases above.
    default: {
      std::vector<std::string_view> cells(n);
      convert(cells);
      break;
    }
  }
  // A cell of the block could not be read: an earlier cell's conversion may fail first.
  if (!fetched) return byCells();
  return nullCount;
}

int64_t TQZConvertDataTypeColumnReader::ReadFloats(int64_t Start, TQZFloatBatch Values,
                                                   TQZNullsBatch Nulls) {
  // Comes before the choice of path, so that a wrong nulls size is reported the same way whether
  // or not the column has blocks.
  CheckNullsBatch(Values.size(), Nulls.size());
  // Serves twice: as the only path when there is no block column, and as the fallback ConvertBlock
  // runs when its fetch fails. It goes through this reader's own single-cell read, so it raises
  // what a single read of the failing row raises.
  const auto byCells = [&] {
    return ReadCellsBatch<double>(Start, Values, Nulls, kNullFloat,
                                  [&](int64_t row, double& v) { return GetValueAsFloat(row, v); });
  };
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<double, reads::FloatRead>(
        *c, Values, Nulls, nullptr,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          // The element type of cells, set by the switch in ConvertBlock, picks the OwnCells
          // overload for the kind of cell, and passing Start picks the block form. The gather
          // methods pass rows in its place and get the gather form.
          return OwnCells(*fOwnReader, c->ColumnDataType(), Start, cells, n, st);
        },
        byCells);
  return byCells();
}

int64_t TQZConvertDataTypeColumnReader::ReadIntegers(int64_t Start, TQZIntegerBatch Values,
                                                     TQZNullsBatch Nulls) {
  CheckNullsBatch(Values.size(), Nulls.size());
  const auto byCells = [&] {
    return ReadCellsBatch<int64_t>(Start, Values, Nulls, 0, [&](int64_t row, int64_t& v) {
      return GetValueAsInteger(row, v);
    });
  };
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<int64_t, reads::IntegerRead>(
        *c, Values, Nulls, nullptr,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          return OwnCells(*fOwnReader, c->ColumnDataType(), Start, cells, n, st);
        },
        byCells);
  return byCells();
}

int64_t TQZConvertDataTypeColumnReader::ReadStrings(int64_t Start, TQZStringBatch Values,
                                                    TQZNullsBatch Nulls,
                                                    TQZStringBatchStore& Store) {
  CheckNullsBatch(Values.size(), Nulls.size());
  // Shared by the calls of the lambda and declared outside it, so it must stay alive as long as
  // byCells can run. The block path does not touch it.
  std::string text;
  const auto byCells = [&] {
    return ReadCellsBatch<std::string_view>(
        Start, Values, Nulls, std::string_view(), [&](int64_t row, std::string_view& v) {
          text.clear();
          if (!GetValueAsString(row, text)) return false;
          v = text.empty() ? std::string_view()
                           : std::string_view(Store.emplace_back(std::move(text)));
          return true;
        });
  };
  // The string reads are the ones that hand ConvertBlock a store; both paths put their texts into
  // the same one, so the views in Values depend on Store alone.
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<std::string_view, reads::StringRead>(
        *c, Values, Nulls, &Store,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          return OwnCells(*fOwnReader, c->ColumnDataType(), Start, cells, n, st);
        },
        byCells);
  return byCells();
}

int64_t TQZConvertDataTypeColumnReader::GatherFloats(TQZRowsBatch rows, TQZFloatBatch values,
                                                     TQZNullsBatch nulls) {
  CheckGatherBatch(rows.size(), values.size(), nulls.size());
  const auto byCells = [&] {
    return GatherCells<double>(rows, values, nulls, kNullFloat,
                               [&](int64_t row, double& v) { return GetValueAsFloat(row, v); });
  };
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<double, reads::FloatRead>(
        *c, values, nulls, nullptr,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          // This calls the gather function on fOwnReader, not on this reader, so it fetches
          // unconverted cells and does not come back into this method.
          return OwnCells(*fOwnReader, c->ColumnDataType(), rows, cells, n, st);
        },
        byCells);
  return byCells();
}

int64_t TQZConvertDataTypeColumnReader::GatherIntegers(TQZRowsBatch rows, TQZIntegerBatch values,
                                                       TQZNullsBatch nulls) {
  CheckGatherBatch(rows.size(), values.size(), nulls.size());
  const auto byCells = [&] {
    return GatherCells<int64_t>(rows, values, nulls, 0,
                                [&](int64_t row, int64_t& v) { return GetValueAsInteger(row, v); });
  };
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<int64_t, reads::IntegerRead>(
        *c, values, nulls, nullptr,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          return OwnCells(*fOwnReader, c->ColumnDataType(), rows, cells, n, st);
        },
        byCells);
  return byCells();
}

int64_t TQZConvertDataTypeColumnReader::GatherStrings(TQZRowsBatch rows, TQZStringBatch values,
                                                      TQZNullsBatch nulls,
                                                      TQZStringBatchStore& store) {
  CheckGatherBatch(rows.size(), values.size(), nulls.size());
  std::string text;
  const auto byCells = [&] {
    return GatherCells<std::string_view>(
        rows, values, nulls, std::string_view(), [&](int64_t row, std::string_view& v) {
          text.clear();
          if (!GetValueAsString(row, text)) return false;
          v = text.empty() ? std::string_view()
                           : std::string_view(store.emplace_back(std::move(text)));
          return true;
        });
  };
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<std::string_view, reads::StringRead>(
        *c, values, nulls, &store,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          return OwnCells(*fOwnReader, c->ColumnDataType(), rows, cells, n, st);
        },
        byCells);
  return byCells();
}

int64_t TQZConvertDataTypeColumnReader::ReadDateTimes(int64_t start, TQZFloatBatch values,
                                                      TQZNullsBatch nulls) {
  CheckNullsBatch(values.size(), nulls.size());
  const auto byCells = [&] {
    return ReadCellsBatch<double>(start, values, nulls, kNullFloat, [&](int64_t row, double& v) {
      return GetValueAsDateTime(row, v);
    });
  };
  // With DateTimeRead, Variant cells take the FromOwn overload that parses texts without
  // exceptions; other cells take the general forms.
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<double, reads::DateTimeRead>(
        *c, values, nulls, nullptr,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          return OwnCells(*fOwnReader, c->ColumnDataType(), start, cells, n, st);
        },
        byCells);
  return byCells();
}

int64_t TQZConvertDataTypeColumnReader::GatherDateTimes(TQZRowsBatch rows, TQZFloatBatch values,
                                                        TQZNullsBatch nulls) {
  CheckGatherBatch(rows.size(), values.size(), nulls.size());
  const auto byCells = [&] {
    return GatherCells<double>(rows, values, nulls, kNullFloat,
                               [&](int64_t row, double& v) { return GetValueAsDateTime(row, v); });
  };
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<double, reads::DateTimeRead>(
        *c, values, nulls, nullptr,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          return OwnCells(*fOwnReader, c->ColumnDataType(), rows, cells, n, st);
        },
        byCells);
  return byCells();
}

int64_t TQZConvertDataTypeColumnReader::ReadBooleans(int64_t start, TQZIntegerBatch values,
                                                     TQZNullsBatch nulls) {
  CheckNullsBatch(values.size(), nulls.size());
  const auto byCells = [&] {
    return ReadCellsBatch<int64_t>(start, values, nulls, 0, [&](int64_t row, int64_t& v) {
      // Passes this reader and not fOwnReader, so the cell is read by GetValueAsBoolean below and
      // the column itself does the conversion.
      return BooleanCell(*this, row, v);
    });
  };
  // The batch holds integers, so the read has to produce int64_t; BooleanAsIntegerRead wraps the
  // Boolean conversion for that, and its 1 and 0 match those of BooleanCell.
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<int64_t, BooleanAsIntegerRead>(
        *c, values, nulls, nullptr,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          return OwnCells(*fOwnReader, c->ColumnDataType(), start, cells, n, st);
        },
        byCells);
  return byCells();
}

int64_t TQZConvertDataTypeColumnReader::GatherBooleans(TQZRowsBatch rows, TQZIntegerBatch values,
                                                       TQZNullsBatch nulls) {
  CheckGatherBatch(rows.size(), values.size(), nulls.size());
  const auto byCells = [&] {
    return GatherCells<int64_t>(rows, values, nulls, 0, [&](int64_t row, int64_t& v) {
      return BooleanCell(*this, row, v);
    });
  };
  if (const TQZColumn* c = BlockColumn())
    return ConvertBlock<int64_t, BooleanAsIntegerRead>(
        *c, values, nulls, nullptr,
        [&](auto cells, TQZNullsBatch n, TQZStringBatchStore& st) {
          return OwnCells(*fOwnReader, c->ColumnDataType(), rows, cells, n, st);
        },
        byCells);
  return byCells();
}

// Single cells are left to the column, which does its own conversion. The block path has to give
// the same values, nulls and errors as these methods, so a change to how the column converts must
// be matched in FromOwn.
bool TQZConvertDataTypeColumnReader::GetValueAsBoolean(int64_t row, bool& value) {
  return LiveColumn()->GetValueAsBoolean(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsDateTime(int64_t row, double& value) {
  return LiveColumn()->GetValueAsDateTime(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsFloat(int64_t row, double& value) {
  return LiveColumn()->GetValueAsFloat(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsInteger(int64_t row, int64_t& value) {
  return LiveColumn()->GetValueAsInteger(row, value);
}

bool TQZConvertDataTypeColumnReader::GetValueAsString(int64_t row, std::string& value) {
  return LiveColumn()->GetValueAsString(row, value);
}

Variant TQZConvertDataTypeColumnReader::AsVariant(int64_t row) {
  return LiveColumn()->AsVariant(row);
}

bool TQZConvertDataTypeColumnReader::IsNull(int64_t row) { return LiveColumn()->IsNull(row); }

void TQZConvertDataTypeColumnReader::DoDispose() {
  // A bare pointer into the object that fColumn keeps alive, so it is cleared before that
  // reference is let go. After this BlockColumn has no column to offer.
  fColumnObject = nullptr;
  fOwnReader = nullptr;
  fColumn = nullptr;
  fGeneration = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------
// TQZDirectRowsColumnReader

namespace {

// Mapped rows that follow one another in the wrapped reader (each the row before it plus one) are
// read as one block from the first on when at least this many run so.
constexpr size_t kRunRows = 32;

// The mapped rows' cells of reader by gather(reader, rows, values, nulls) (parts of the batch,
// null count answered); the runs of rows up in it (a table sorted by a key in its rows' order, a
// row order kept, the rows of one key) by read(reader, first row, values, nulls): one batch read
// of the wrapped reader's rows, which gives the same cells as their gather without looking up each
// row on its own. (Runs down stay with the gather: read forwards a run at a time from the last run
// to the first, the blocks defeat the processor's prefetching, which the gather's own prefetch
// beats.) The parts are read in the batch's order; a batch read that fails is given up for the
// gather of its run, which raises its own error (the first failing row's, as the gather of the
// whole batch raises).
template <class T>
int64_t ReadMappedRows(IQZValuesReader& reader, TQZRowsBatch rows, std::span<T> values,
                       TQZNullsBatch nulls,
                       int64_t (*read)(IQZValuesReader&, int64_t, std::span<T>, TQZNullsBatch),
                       int64_t (*gather)(IQZValuesReader&, TQZRowsBatch, std::span<T>,
                                         TQZNullsBatch)) {
  const size_t n = rows.size();
  // An empty nulls is passed on as it is; taking a subspan of it at a position above 0 would be
  // out of range.
  auto part = [&](size_t from, size_t to) {
    return std::tuple(rows.subspan(from, to - from), values.subspan(from, to - from),
                      nulls.empty() ? nulls : nulls.subspan(from, to - from));
  };
  auto gatherPart = [&](size_t from, size_t to) {
    auto [r, v, z] = part(from, to);
    return gather(reader, r, v, z);
  };
  auto readRun = [&](size_t from, size_t to) {
    auto [r, v, z] = part(from, to);
    try {
      // Only the first row is needed, since the rest of the run follows by ones and the length
      // comes from v.
      return read(reader, r.front(), v, z);
    } catch (...) {
      // The gather starts the run again and overwrites whatever the failed read had put into v and
      // z. Its null count is the one answered, so cells are not counted twice.
      return gather(reader, r, v, z);
    }
  };
  // A run of kRunRows rows holds a row and the next at a multiple of kProbeStep: only those are
  // looked at until one starts a stretch, which is then followed both ways.
  constexpr size_t kProbeStep = kRunRows / 2;
  // A run of 32 rows has 31 neighbouring pairs, so a step of 16, or any up to 31, meets at least
  // one of them. A step of 0 would keep the loop below on the same row for ever.
  static_assert(kProbeStep > 0 && kProbeStep < kRunRows);
  // Reads rows[k + 1], so k + 1 must be below n. A negative row does not count as part of a run;
  // it is left to the gather.
  auto next = [&](size_t k) { return rows[k] >= 0 && rows[k + 1] == rows[k] + 1; };
  int64_t nullCount = 0;
  size_t pending = 0;  // the first row not read yet
  // For rows 7, 3, 100 to 139, 5 the probe at 0 fails and the one at 16 succeeds. The stretch
  // grows to positions 2 up to 42, so 0 and 1 are gathered, 40 rows are read from row 100 on, and
  // the last row is gathered after the loop.
  for (size_t k = 0; k + 1 < n;) {
    if (!next(k)) {
      k += kProbeStep;
      continue;
    }
    // Growing back stops at pending, so rows that have been read are not read again.
    size_t from = k, to = k + 2;
    while (from > pending && next(from - 1)) --from;
    while (to < n && rows[to] == rows[to - 1] + 1) ++to;
    if (to - from >= kRunRows) {
      // The rows ahead of the run go first, which keeps the parts in batch order and so lets the
      // first failing row raise its error. A stretch that is too short leaves pending alone and
      // joins the next gather.
      if (pending < from) nullCount += gatherPart(pending, from);
      nullCount += readRun(from, to);
      pending = to;
    }
    // Goes on at the first multiple of kProbeStep at or after to: 42 gives 48. A long run starting
    // in the gap is still found, as it reaches past that probe and is then followed back.
    k = (to + kProbeStep - 1) / kProbeStep * kProbeStep;
  }
  // Also takes the whole batch when no run was found, including a batch of one row, for which the
  // loop does not start. An empty batch answers 0.
  if (pending < n) nullCount += gatherPart(pending, n);
  return nullCount;
}

}  // namespace

TQZRowsBatch TQZDirectRowsColumnReader::SourceRows(int64_t start, size_t count) {
  // Comes before the empty-batch return, so even a read of no rows tests the generation.
  CheckGeneration(fGeneration.get());
  // An empty batch is answered before the range tests, so its start may lie outside the map.
  if (count == 0) return {};
  const int64_t size = fRowMap->Count();
  const auto n = static_cast<int64_t>(count);
  // The first row outside the map raises the map's own index error.
  if (start < 0 || start >= size) fRowMap->get_Items(start);
  // Written as a subtraction because start + n could overflow; start is known to be in range by
  // now. With 10 mapped rows, start 8 and count 5, 5 is more than 2 and row 10 is asked for, the
  // first one missing.
  if (n > size - start) fRowMap->get_Items(size);
  // A view into the map's own storage, not a copy: it is to be used at once and not kept across
  // changes to the map.
  return TQZRowsBatch(fRowMap->Data() + start, count);
}

int64_t TQZDirectRowsColumnReader::ReadFloats(int64_t Start, TQZFloatBatch Values,
                                              TQZNullsBatch Nulls) {
  CheckNullsBatch(Values.size(), Nulls.size());
  return ReadMappedRows(*fReader, SourceRows(Start, Values.size()), Values, Nulls, &ReadFloatBatch,
                        &GatherFloats);
}

int64_t TQZDirectRowsColumnReader::ReadIntegers(int64_t Start, TQZIntegerBatch Values,
                                                TQZNullsBatch Nulls) {
  CheckNullsBatch(Values.size(), Nulls.size());
  return ReadMappedRows(*fReader, SourceRows(Start, Values.size()), Values, Nulls,
                        &ReadIntegerBatch, &GatherIntegers);
}

int64_t TQZDirectRowsColumnReader::ReadStrings(int64_t Start, TQZStringBatch Values,
                                               TQZNullsBatch Nulls, TQZStringBatchStore& Store) {
  CheckNullsBatch(Values.size(), Nulls.size());
  // Gathered as a whole, without looking for runs: the function types ReadMappedRows takes have no
  // place for a store.
  return GatherStrings(*fReader, SourceRows(Start, Values.size()), Values, Store, Nulls);
}

void TQZDirectRowsColumnReader::DoDispose() {
  // The wrapped reader, the map and the generation are released here, before the base finishes its
  // own disposal.
  fReader = nullptr;
  fRowMap = nullptr;
  fGeneration = nullptr;
  TQZImplements::DoDispose();
}

// ---------------------------------------------------------------------------------------

void GetTypedColumnReader(IQZDataSource* source, int32_t column, TQZDataType dataType,
                          TQZBaseIntCachedArray* rowMap, Ref<IQZValuesReader>& reader) {
  // Built up in a local reference, so that reader keeps what it held if one of the calls below
  // raises.
  Ref<IQZValuesReader> r;
  source->GetColumnReader(column, r);
  if (!r) {
    // No reader for the column is answered as null and not as an error, so callers have to test
    // for it.
    reader = nullptr;
    return;
  }
  Ref<TQZDataGeneration> generation = DataGenerationOf(source);
  // A reader that already answers dataType is used as it is. Otherwise it becomes the own reader
  // of the converting one, which fetches its blocks through it.
  if (r->get_DataType() != dataType)
    r = Ref<IQZValuesReader>(
        TQZConvertDataTypeColumnReader::CreateForSource(source, column, dataType, std::move(r)));
  // The map goes on last, so its rows are turned into source rows before the converting reader
  // sees them, and long runs of mapped rows still reach it as blocks.
  if (rowMap)
    r = Ref<IQZValuesReader>(Make<TQZDirectRowsColumnReader>(
        std::move(r), Ref<TQZBaseIntCachedArray>(rowMap), std::move(generation)));
  reader = std::move(r);
}

}  // namespace qz
