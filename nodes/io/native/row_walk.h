// The walk over a buffer of length-prefixed rows (each a 4-byte little-endian length, then that
// many bytes), as the reader's batches take them straight from the read-ahead stream's buffer:
// from the buffer's start, row after row, each row's start known only from the row before it.
//
//     TQZRowLengthWalk walk;
//     walk.Find({bytes, limit, reach, maxRows, used, budget});
//     walk.Ends();   // the offset after each row found, in order
//
// A large buffer is walked by several threads, each from a row start it guesses in its share of
// the buffer (the first place from which a few rows of plausible lengths follow one another);
// the shares are then joined in their order: the true walk reaching a start of a share's rows
// takes that share's rows from there on, and walks on by itself where it reaches none (a wrong
// guess). The rows found are those of the walk from the start for every buffer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qz {

struct TQZRowWalkRequest {
  const uint8_t* Bytes = nullptr;
  // The rows' bytes end here: a row whose length or bytes pass it ends the walk (it is not
  // whole).
  int64_t Limit = 0;
  // The walk needs no row that starts at or after this (the budget is spent before it); one more
  // row may be found after it.
  int64_t Reach = 0;
  int64_t MaxRows = 0;
  // The rows join images of Used bytes held already: a row fits while the images stay within
  // Budget bytes (a row joining no image bytes always fits); the walk ends before a row that
  // does not.
  int64_t Used = 0;
  int64_t Budget = 0;
  // A row of this length at least (the fixed part of the rows) makes a guess plausible.
  int64_t MinLength = 0;
  // The most threads (1: the plain walk), and the least bytes a thread's share holds.
  int32_t Shares = 8;
  int64_t MinShareBytes = 262144;
};

class TQZRowLengthWalk {
 public:
  // Finds the rows (Ends() gives them): as the walk from the start row by row, up to MaxRows,
  // to the first row that is not whole or does not fit (Full()).
  void Find(const TQZRowWalkRequest& request);
  // The offset after each row found.
  std::span<const int64_t> Ends() const noexcept { return fEnds; }
  // The walk ended before a row that does not fit the budget.
  bool Full() const noexcept { return fFull; }

 private:
  struct TShare {
    int64_t Begin = 0, End = 0;
    int64_t Guess = -1;         // the first row start guessed; -1: none
    std::vector<int64_t> Rows;  // the offsets after the rows walked from the guess
  };
  std::vector<TShare> fShares;
  std::vector<int64_t> fEnds;
  bool fFull = false;
};

}  // namespace qz
