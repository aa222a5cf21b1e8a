/*
 * Folds partial link rows together by walking from the last to the first, so a row that absorbed a
 * later one can itself be folded into a row before it.
 */
#include "model/control/multi_link_shapes.h"

#include <algorithm>

namespace qz {

TQZLinkRows MergeLinkRows(TQZLinkRows rows) {
  for (size_t i = rows.size(); i-- > 0;) {
    std::vector<int32_t>& row = rows[i];
    if (std::all_of(row.begin(), row.end(), [](int32_t v) { return v < 0; })) {
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    for (size_t j = i; j-- > 0;) {
      std::vector<int32_t>& earlier = rows[j];
      bool shares = false;
      bool conflicts = false;
      for (size_t p = 0; p < row.size() && p < earlier.size(); ++p) {
        if (row[p] < 0 || earlier[p] < 0) continue;
        if (row[p] == earlier[p])
          shares = true;
        else
          conflicts = true;
      }
      // {-1, 5} folds into {2, -1, 5} only by position, so here nothing is shared; {2, 5} takes
      // {-1, 5}, while {3, 5} conflicts with it.
      if (!shares || conflicts) continue;
      for (size_t p = 0; p < row.size() && p < earlier.size(); ++p)
        if (row[p] >= 0) earlier[p] = row[p];
      // The row reference dies with this erase, so the inner loop must end at once.
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return rows;
}

}  // namespace qz
