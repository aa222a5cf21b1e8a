// Blocks: named columns of equal length, the unit of query results and inserts, and their
// Native form with the block info.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chbridge/columns.h"

namespace qz::chbridge {

class TBlock {
 public:
  struct TEntry {
    std::string Name;
    TColumnPtr Column;
  };

  size_t RowCount() const noexcept { return fRows; }
  size_t ColumnCount() const noexcept { return fColumns.size(); }
  const TEntry& Column(size_t index) const;  // an index beyond fails
  const std::vector<TEntry>& Columns() const noexcept { return fColumns; }

  // The first column sets the row count, every later one must have it.
  void AppendColumn(std::string name, TColumnPtr column);
  // Recounts the rows from the columns, which must agree.
  size_t RefreshRowCount();

 private:
  std::vector<TEntry> fColumns;
  size_t fRows = 0;
};

// The revisions of the protocol that changed a block.
inline constexpr uint64_t RevisionWithBlockInfo = 51903;
inline constexpr uint64_t RevisionWithCustomSerialization = 54454;

// Reads one block in the Native form of the protocol revision.
TBlock ReadBlock(TInput& in, uint64_t revision);
// Writes the block (all columns must have the block's row count).
void WriteBlock(TOutput& out, const TBlock& block, uint64_t revision);
// The same bytes through out's compression, each column's own chunks passed as they are
// (those TColumn::WantPacked asked for).
void WriteBlock(TPackedOutput& out, const TBlock& block, uint64_t revision);

}  // namespace qz::chbridge
