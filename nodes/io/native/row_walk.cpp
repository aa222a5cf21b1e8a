#include "nodes/io/native/row_walk.h"

#include <algorithm>

#include "core/threads/thread_pool.h"
#include "data/table/unaligned.h"

namespace qz {

namespace {

// The rows of plausible lengths that must follow a guessed start inside its share, and the bytes
// at the start of a share where a guess is looked for (a share without one is walked by the
// join itself: rows so long that a few of them fill a share are few).
constexpr int32_t kGuessRows = 4;
constexpr int64_t kGuessWindow = 65536;

}  // namespace

void TQZRowLengthWalk::Find(const TQZRowWalkRequest& q) {
  const uint8_t* p = q.Bytes;
  const int64_t limit = q.Limit;
  fEnds.clear();
  fFull = false;
  if (q.MaxRows <= 0) return;
  // The row at x: whole when its length and bytes lie before the limit.
  auto next = [&](int64_t x) -> int64_t {
    if (x > limit - 4) return -1;
    const int64_t y = x + 4 + static_cast<int64_t>(LoadUnaligned<uint32_t>(p + x));
    return y <= limit ? y : -1;
  };
  const int64_t span = std::max<int64_t>(0, std::min(limit, q.Reach));
  const int64_t shares = std::min<int64_t>(q.Shares, span / std::max<int64_t>(q.MinShareBytes, 1));
  size_t used = shares > 1 ? static_cast<size_t>(shares) : 0;
  if (fShares.size() < used) fShares.resize(used);
  if (used > 0) {
    auto walk = [&](int64_t k) {
      TShare& s = fShares[static_cast<size_t>(k)];
      s.Begin = span * k / shares;
      s.End = span * (k + 1) / shares;
      s.Guess = -1;
      s.Rows.clear();
      if (k == 0) {
        s.Guess = 0;
      } else {
        const int64_t last = std::min(s.End, s.Begin + kGuessWindow);
        for (int64_t x = s.Begin; x < last && s.Guess < 0; ++x) {
          int64_t y = x;
          int32_t rows = 0;
          for (; rows < kGuessRows && y < s.End; ++rows) {
            const int64_t z = next(y);
            if (z < 0 || z - y - 4 < q.MinLength) break;
            y = z;
          }
          if (rows == kGuessRows) s.Guess = x;
        }
        if (s.Guess < 0) return;
      }
      for (int64_t y = s.Guess; y < s.End && static_cast<int64_t>(s.Rows.size()) < q.MaxRows;) {
        y = next(y);
        if (y < 0) break;
        s.Rows.push_back(y);
      }
    };
    try {
      RunPoolTasks(shares, shares, walk, true);
    } catch (...) {
      // No workers to be had (or no memory for a share's rows): the join walks by itself.
      used = 0;
    }
  }
  // The join: the walk from the start, taking a share's rows once it reaches one of their
  // starts. Row j starting at pos joins the images with Used + pos - 4j bytes before it.
  int64_t pos = 0;
  int64_t j = 0;
  size_t k = 0;
  auto before = [&](int64_t at, int64_t row) { return q.Used + at - 4 * row; };
  while (j < q.MaxRows) {
    while (k < used && pos >= fShares[k].End) ++k;
    if (k < used && fShares[k].Guess >= 0 && pos >= fShares[k].Guess) {
      const TShare& s = fShares[k];
      size_t from = 0;
      bool found = pos == s.Guess;
      if (!found) {
        const auto it = std::lower_bound(s.Rows.begin(), s.Rows.end(), pos);
        found = it != s.Rows.end() && *it == pos;
        from = static_cast<size_t>(it - s.Rows.begin()) + 1;
      }
      if (found && from < s.Rows.size()) {
        const size_t to = from + static_cast<size_t>(std::min<int64_t>(
                                     static_cast<int64_t>(s.Rows.size() - from), q.MaxRows - j));
        // The first of them whose images pass the budget (the images grow with every row).
        auto after = [&](size_t i) {
          return before(s.Rows[i], j + static_cast<int64_t>(i - from) + 1);
        };
        size_t lo = from, hi = to;
        while (lo < hi) {
          const size_t mid = lo + (hi - lo) / 2;
          if (after(mid) > q.Budget)
            hi = mid;
          else
            lo = mid + 1;
        }
        size_t cut = lo;
        if (cut < to) {
          // A row joining no image bytes fits whatever its length; the one after it does not.
          const int64_t start = cut == from ? pos : s.Rows[cut - 1];
          if (before(start, j + static_cast<int64_t>(cut - from)) == 0) ++cut;
        }
        fEnds.insert(fEnds.end(), s.Rows.begin() + static_cast<std::ptrdiff_t>(from),
                     s.Rows.begin() + static_cast<std::ptrdiff_t>(cut));
        j += static_cast<int64_t>(cut - from);
        if (cut > from) pos = s.Rows[cut - 1];
        if (cut < to) {
          fFull = true;
          return;
        }
        continue;
      }
    }
    // One row by itself.
    const int64_t y = next(pos);
    if (y < 0) return;
    const int64_t held = before(pos, j);
    if (held != 0 && held + (y - pos - 4) > q.Budget) {
      fFull = true;
      return;
    }
    fEnds.push_back(y);
    pos = y;
    ++j;
  }
}

}  // namespace qz
