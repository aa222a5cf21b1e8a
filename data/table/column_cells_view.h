// Block reads that hand out a column's cells where they lie (the row store's column copies):
// IColumnCellsView, found on a column reader by dynamic_cast.
#pragma once

#include <cstdint>
#include <span>

#include "data/table/cached_rows.h"

namespace qz {

// A block of a column's cells in its own type as IColumnCellsView hands it out: the cells (an
// Integer's int64_t, a Float's double, a String's text data pointer, nil for null and for the
// empty text) and their null flags (1: null), valid while the view is kept and its buffers live.
// They lie in the column's copy (held by the view) or in the buffers the read was given.
struct TQZCellsView {
  const void* Cells = nullptr;
  const uint8_t* Nulls = nullptr;
  TQZColumnCopyHold Hold;
  template <class T>
  const T* As() const noexcept {
    return static_cast<const T*>(Cells);
  }
};

// Block reads of the row store's column readers that hand out the cells where they lie: rows
// start .. start + buffer.size() - 1 of a column of its own type, Integer (ViewIntegers), Float
// (ViewFloats) or String (ViewTextData); nulls as long as buffer ("Nulls must hold %d items"). When
// the column's copy holds them in one filled block the view points into it, and nothing is copied;
// else they are read into buffer and nulls as the batch reads read them (a String column's data
// pointers as its copy keeps them) and the view points there. Rows are checked as the batch reads
// check them. Answers the null cells, or -1 (nothing read, the view empty) for a column of another
// type.
class IColumnCellsView {
 public:
  virtual int64_t ViewIntegers(int64_t start, std::span<int64_t> buffer, std::span<uint8_t> nulls,
                               TQZCellsView& view) = 0;
  virtual int64_t ViewFloats(int64_t start, std::span<double> buffer, std::span<uint8_t> nulls,
                             TQZCellsView& view) = 0;
  virtual int64_t ViewTextData(int64_t start, std::span<const char*> buffer,
                               std::span<uint8_t> nulls, TQZCellsView& view) = 0;

 protected:
  ~IColumnCellsView() = default;
};

}  // namespace qz
