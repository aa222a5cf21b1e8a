// Writing a table's rows into a data tree (the table-to-tree node's run): one pass over the
// rows in row order, through the tree's writer. Which rows open a new node and which continue
// an open one is decided per mapped node from its linked columns in the current and the
// previous row; nothing is sorted or grouped, so the rows of one node must be consecutive.
//
//   - a non-array node opens with its parent (the root with the first row) when its values are
//     not all null, and later rows continue it while it has arrays below it;
//   - an array without an index column opens an element per row, except that an element with
//     arrays below it continues while its own values are null or repeat the previous row's;
//   - an array with an index column opens an element per new index value under its parent
//     instance, continues it while the value repeats on consecutive rows, skips a null index,
//     and refuses a value seen before under the same parent ("Invalid repeated value of global
//     index of "%s" node: %d");
//   - a value node is written when its parent opens (a node without a column as null).
//
// Rows are never dropped silently: a row that writes nothing into the tree (a root without
// arrays after its first row, any row after an all-null row closed the root, a null index, a
// repeated element without arrays below it) is counted, and the run's outcome names how many
// there were and the first of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/errors/except_utils.h"
#include "data/data_intf.h"

namespace qz {

inline constexpr TQZMessage<2> SRepeatedGlobalIndex =
    "Invalid repeated value of global index of \"%s\" node: %d";
inline constexpr TQZMessage<2> SRowsNotWrittenToTree =
    "%d row(s) of the table not written into the data tree, the first of them row %d";

// Whether a node of type node takes its values from a column of type column: the same type, a
// Float node from an Integer column, a Variant node from any typed column, a Variant column into
// any typed node.
bool DataToTreeTypesCompatible(TQZDataType node, TQZDataType column) noexcept;
// Whether a column of type can hold an array's index: Integer or Variant.
bool DataToTreeIndexTypeValid(TQZDataType type) noexcept;

// The index values seen under one parent instance: a range while every new value extends it
// by one at either end (the extreme values do not wrap), a hash set from the first gap on.
class TQZDataToTreeIndexSet {
 public:
  // Whether value was new (it is then added).
  bool Add(int64_t value);
  void Clear() noexcept;
  bool IsRange() const noexcept { return !fHashed; }

 private:
  bool fEmpty = true;
  bool fHashed = false;
  int64_t fLow = 0, fHigh = 0;
  std::unordered_set<int64_t> fSet;
};

// One mapped node: the output node the writer addresses (nil: nothing is written for it, its
// children are), its flags, its linked columns (indexes among the input columns, -1: none), its
// display name for the messages, its children in template order.
struct TQZDataToTreeMapping {
  Ref<IQZDataTreeNodeInfo> Target;
  bool IsArray = false;
  bool IsContainer = false;
  int32_t SourceColumn = -1;
  int32_t IndexColumn = -1;
  std::string DisplayName;
  std::vector<TQZDataToTreeMapping> Children;
};

struct TQZDataToTreeOutcome {
  bool Cancelled = false;
  int64_t RowsRead = 0;
  int64_t RowsNotWritten = 0;
  int64_t FirstRowNotWritten = -1;  // from 0; the warning names it from 1
  // The warning naming the rows not written; empty when every row was written.
  std::string Warning() const;
};

// Writes the rows of source (active) into the tree of writer as mapped from root (the tree's
// root). step is asked after every row; false stops the run (Cancelled). The open nodes are
// closed on every way out, an error's included; the repeated index error is raised after that.
// An empty table writes a non-array root empty and nothing for an array root.
TQZDataToTreeOutcome WriteRowsToTree(IQZDataSource* source, const TQZDataToTreeMapping& root,
                                     IQZDataTreeWriter* writer,
                                     const std::function<bool()>& step = {});

}  // namespace qz
