/*
 * Moves blocks between memory and their Native wire form and keeps their columns equally long.
 * ReadBlock takes the optional info fields, the two counts and then each column in turn, and
 * builds the result through AppendColumn, which checks the lengths. Both WriteBlock overloads
 * share WriteBlockWith and differ only in how the values go out. Reader and writer branch on the
 * same revision constants, so both ends of a stream must use the same revision.
 */
#include "chbridge/block.h"

namespace qz::chbridge {
namespace {
// Limits of a block the reader accepts before it allocates.
constexpr uint64_t MaxColumns = 1'000'000;
constexpr uint64_t MaxRows = uint64_t{1} << 40;
constexpr uint64_t MaxNameSize = uint64_t{1} << 24;
}  // namespace

const TBlock::TEntry& TBlock::Column(size_t index) const {
  if (index >= fColumns.size()) {
    throw TClientError("Column index " + std::to_string(index) +
                       " is out of range: the block has " + std::to_string(fColumns.size()) +
                       " columns");
  }
  return fColumns[index];
}

void TBlock::AppendColumn(std::string name, TColumnPtr column) {
  const size_t rows = column->Size();
  // Checked before the push, so a refused column leaves the block as it was.
  if (!fColumns.empty() && rows != fRows) {
    throw TClientError("All columns of a block must have the same number of rows: column \"" +
                       name + "\" has " + std::to_string(rows) + ", the block " +
                       std::to_string(fRows));
  }
  fColumns.push_back({std::move(name), std::move(column)});
  fRows = rows;
}

// fRows is a stored count and does not follow a column whose length changes after it was appended.
// If the columns disagree, the old count stays.
size_t TBlock::RefreshRowCount() {
  if (fColumns.empty()) return fRows = 0;
  const size_t rows = fColumns.front().Column->Size();
  for (const auto& entry : fColumns) {
    if (entry.Column->Size() != rows) {
      throw TClientError("All columns of a block must have the same number of rows: column \"" +
                         entry.Name + "\" has " + std::to_string(entry.Column->Size()) +
                         ", column \"" + fColumns.front().Name + "\" " + std::to_string(rows));
    }
  }
  return fRows = rows;
}

TBlock ReadBlock(TInput& in, uint64_t revision) {
  if (revision >= RevisionWithBlockInfo) {
    // Pairs of field number and value, ended by number 0. No length comes with a value, so an
    // unknown field cannot be skipped and must fail.
    for (;;) {
      const uint64_t field = in.ReadVarUInt();
      if (field == 0) break;
      if (field == 1) {
        in.ReadFixed<uint8_t>();  // is_overflows
      } else if (field == 2) {
        in.ReadFixed<int32_t>();  // bucket_num
      } else {
        throw TConnectionError("Unknown block info field: " + std::to_string(field));
      }
    }
  }
  const uint64_t columns = in.ReadVarUInt();
  const uint64_t rows = in.ReadVarUInt();
  if (columns > MaxColumns || rows > MaxRows) {
    throw TConnectionError("Too large block: " + std::to_string(columns) + " columns, " +
                           std::to_string(rows) + " rows");
  }
  TBlock block;
  for (uint64_t i = 0; i < columns; ++i) {
    std::string name = in.ReadString(MaxNameSize);
    const std::string typeName = in.ReadString(MaxNameSize);
    // The flag byte exists only from this revision on; the test order keeps older streams from
    // losing a byte here.
    if (revision >= RevisionWithCustomSerialization && in.ReadFixed<uint8_t>() != 0) {
      throw TConnectionError("Custom serialization of column \"" + name + "\" is not supported");
    }
    TColumnPtr column = CreateColumn(ParseType(typeName));
    // With 0 rows neither prefix nor values are on the wire: 2 columns and 0 rows give two empty
    // typed columns.
    if (rows > 0) {
      column->ReadPrefix(in);
      column->ReadData(in, static_cast<size_t>(rows));
    }
    block.AppendColumn(std::move(name), std::move(column));
  }
  return block;
}

namespace {
// The block's header and each column's name, type and prefix go to out, the values through
// data(column).
template <class Data>
void WriteBlockWith(TOutput& out, const TBlock& block, uint64_t revision, Data&& data) {
  if (revision >= RevisionWithBlockInfo) {
    out.WriteVarUInt(1);
    out.WriteFixed<uint8_t>(0);
    out.WriteVarUInt(2);
    out.WriteFixed<int32_t>(-1);
    out.WriteVarUInt(0);
  }
  out.WriteVarUInt(block.ColumnCount());
  out.WriteVarUInt(block.RowCount());
  for (const auto& entry : block.Columns()) {
    // The row count has already gone out for all columns, so one of another size would shift
    // everything the reader takes after it.
    if (entry.Column->Size() != block.RowCount()) {
      throw TClientError("All columns of a block must have the same number of rows: column \"" +
                         entry.Name + "\" has " + std::to_string(entry.Column->Size()) +
                         ", the block " + std::to_string(block.RowCount()));
    }
    out.WriteString(entry.Name);
    out.WriteString(entry.Column->Type()->Name);
    if (revision >= RevisionWithCustomSerialization) out.WriteFixed<uint8_t>(0);
    if (block.RowCount() > 0) {
      entry.Column->WritePrefix(out);
      data(*entry.Column);
    }
  }
}
}  // namespace

void WriteBlock(TOutput& out, const TBlock& block, uint64_t revision) {
  WriteBlockWith(out, block, revision, [&](const TColumn& column) { column.WriteData(out); });
}

void WriteBlock(TPackedOutput& out, const TBlock& block, uint64_t revision) {
  WriteBlockWith(out.Plain(), block, revision, [&](const TColumn& column) {
    column.WritePacked(out);
    out.Compress(false);
  });
  // Also runs for a block without rows, where the lambda is never called and only the header was
  // written.
  out.Compress(true);
}

}  // namespace qz::chbridge
