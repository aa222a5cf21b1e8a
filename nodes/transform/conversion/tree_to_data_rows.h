// Flattening a data tree into rows (the tree-to-table node's run): the selected nodes of a tree
// laid out as the rows of a table whose cells are read from the tree on request (nothing is
// copied). Every array and the root has its own table of rows; a row without rows below it
// takes one output row, a row with rows below it spans them, and the arrays below one row are
// stacked one after another (A with 3 rows and B with 2 below the root give 5 rows).
//
// Selected node k owns two output columns: token 2k its global index (the element's row
// number in its array's table, Integer) and token 2k + 1 its value. Without repeating the
// parent's values a row's values show on the first output row it spans only; its global index
// shows on every one.
//
// The layout is built by Build in two passes over the levels' tables (count, then fill); a
// stopped build keeps nothing (no rows), and a request outside the rows is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "data/data_intf.h"

namespace qz {

inline constexpr TQZMessage<3> STreeRowOutOfRange = "Row number %d is out of [%d; %d] range";
inline constexpr TQZMessage<1> SGlobalIndexDataType =
    "Invalid data type of the global node index: %s";

// Whether a node's value and (for an array) its global index are selected.
struct TQZTreeToDataPick {
  bool Value = false;
  bool GlobalIndex = false;
};
using TQZTreeToDataPickOf = std::function<TQZTreeToDataPick(IQZDataTreeNodeInfo* node)>;

// The two passes of a build: the row count, then the row index arrays.
enum class TQZTreeToDataPass : uint8_t { Count, Fill };

class TQZTreeToDataRows {
 public:
  // The nodes of tree picked by pickOf (depth-first from the root, children in order) laid out
  // as rows; step is asked for every row of a level in both passes, and false stops the build:
  // then nothing is kept (answer false, no rows). Replaces what an earlier build kept.
  // passes (when given) is told when each pass starts and when it is done; the fill pass is not
  // started after a stopped count.
  bool Build(IQZDataTree* tree, const TQZTreeToDataPickOf& pickOf, bool repeatParentValues,
             const std::function<bool()>& step = {},
             const std::function<void(TQZTreeToDataPass, bool done)>& passes = {});
  void Release() noexcept;

  int64_t RowCount() const noexcept { return fRowCount; }
  // The selected nodes in walk order (node k owns tokens 2k and 2k + 1).
  const std::vector<Ref<IQZDataTreeNodeInfo>>& Selected() const noexcept { return fSelected; }

  // A value request; the global index columns answer Integer, Float and Variant requests.
  bool GetValueAsBoolean(int32_t token, int64_t row, bool& value);
  bool GetValueAsDateTime(int32_t token, int64_t row, double& value);
  bool GetValueAsFloat(int32_t token, int64_t row, double& value);
  bool GetValueAsInteger(int32_t token, int64_t row, int64_t& value);
  bool GetValueAsString(int32_t token, int64_t row, std::string& value);
  Variant GetValueAsVariant(int32_t token, int64_t row);
  bool IsNull(int32_t token, int64_t row);

 private:
  // The involved node at a reader position: its level's array and, for a level, its children.
  struct TLevel {
    int64_t Rows = 0;
    int64_t Position = 0;
    std::vector<int32_t> Children;  // child levels (reader positions)
    std::vector<int64_t> Index;     // the row index array
  };
  bool DoBuild(IQZDataTree* tree, const TQZTreeToDataPickOf& pickOf, bool repeatParentValues,
               const std::function<bool()>& step,
               const std::function<void(TQZTreeToDataPass, bool done)>& passes);
  int64_t Count(int32_t level, int64_t parent);
  void Fill(int32_t level, int64_t parent, int64_t& counter);
  // Entry row of the array of the node of token (checks token and row).
  int64_t Entry(int32_t token, int64_t row, int32_t& node);
  // Refuses a request of a type the global index does not have.
  void CheckIndexRequest(int32_t token, const char* type);

  Ref<IQZDataTreeReader> fReader;
  std::vector<Ref<IQZDataTreeNodeInfo>> fSelected;
  std::vector<int32_t> fLevelOf;  // reader position -> the position of its level
  std::vector<TLevel> fLevels;    // by reader position (levels only filled)
  int32_t fRoot = -1;
  int64_t fRowCount = 0;
  bool fRepeat = true;
  bool fStopped = false;
  const std::function<bool()>* fStep = nullptr;
};

}  // namespace qz
