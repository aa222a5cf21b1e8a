// The walk over length-prefixed rows on several threads against the walk row by row.
#include "nodes/io/native/row_walk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "data/table/unaligned.h"

namespace qz {
namespace {

struct TRowsFound {
  std::vector<int64_t> Ends;
  bool Full = false;
  bool operator==(const TRowsFound&) const = default;
};

// The walk from the start, one row after the other.
TRowsFound PlainWalk(const TQZRowWalkRequest& q) {
  TRowsFound out;
  int64_t pos = 0;
  for (int64_t j = 0; j < q.MaxRows; ++j) {
    if (pos + 4 > q.Limit) break;
    const int64_t n = LoadUnaligned<uint32_t>(q.Bytes + pos);
    if (pos + 4 + n > q.Limit) break;
    const int64_t held = q.Used + pos - 4 * j;
    if (held != 0 && held + n > q.Budget) {
      out.Full = true;
      break;
    }
    pos += 4 + n;
    out.Ends.push_back(pos);
  }
  return out;
}

TRowsFound Walk(const TQZRowWalkRequest& q) {
  TQZRowLengthWalk walk;
  walk.Find(q);
  return {std::vector<int64_t>(walk.Ends().begin(), walk.Ends().end()), walk.Full()};
}

// A buffer of rows: each a length, then its bytes.
struct TBuffer {
  std::vector<uint8_t> Bytes;
  void Row(const std::vector<uint8_t>& body) {
    uint8_t b[4];
    StoreUnaligned<uint32_t>(b, static_cast<uint32_t>(body.size()));
    Bytes.insert(Bytes.end(), b, b + 4);
    Bytes.insert(Bytes.end(), body.begin(), body.end());
  }
  void Length(uint32_t n) {
    uint8_t b[4];
    StoreUnaligned<uint32_t>(b, n);
    Bytes.insert(Bytes.end(), b, b + 4);
  }
};

// A row body of n bytes whose 4 bytes at `at` read as the length v (a slot or a text that looks
// like a row's length), the rest of seed's bytes.
std::vector<uint8_t> Body(size_t n, uint8_t seed, size_t at = SIZE_MAX, uint32_t v = 0) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 31 * i);
  if (at < n && n - at >= 4) StoreUnaligned<uint32_t>(b.data() + at, v);
  return b;
}

struct TCase {
  std::string Name;
  TBuffer Buffer;
  int64_t MinLength = 0;
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  auto add = [&](std::string name, int64_t minLength) -> TBuffer& {
    cases.push_back({std::move(name), {}, minLength});
    return cases.back().Buffer;
  };
  {
    TBuffer& b = add("rows of one length", 81);
    for (int i = 0; i < 3000; ++i) b.Row(Body(81, static_cast<uint8_t>(i)));
  }
  {
    // The slot at 0 of every row holds the row's length: from it a second chain runs beside the
    // rows' own, four bytes after their starts, never meeting it.
    TBuffer& b = add("slots that look like the rows' lengths", 20);
    for (int i = 0; i < 4000; ++i) b.Row(Body(27, static_cast<uint8_t>(i), 0, 27));
  }
  {
    // Texts that are rows themselves: a guess inside a long row finds a chain of plausible rows
    // that ends in the next true row's bytes.
    TBuffer& b = add("texts of rows inside rows", 16);
    for (int i = 0; i < 300; ++i) {
      TBuffer inner;
      for (int k = 0; k < 40; ++k) inner.Row(Body(16 + k % 5, static_cast<uint8_t>(k + i)));
      b.Row(inner.Bytes);
      b.Row(Body(50, static_cast<uint8_t>(i), 3, 46));
    }
  }
  {
    TBuffer& b = add("rows of one byte and of none", 0);
    for (int i = 0; i < 20000; ++i) b.Row(Body(i % 3 == 0 ? 0 : 1, static_cast<uint8_t>(i)));
  }
  {
    TBuffer& b = add("rows longer than a share between short ones", 8);
    for (int i = 0; i < 400; ++i) {
      b.Row(Body(i % 50 == 7 ? 20000 + static_cast<size_t>(i) : 9, static_cast<uint8_t>(i)));
    }
  }
  {
    TBuffer& b = add("a damaged length in the middle", 30);
    for (int i = 0; i < 2000; ++i) b.Row(Body(30 + i % 7, static_cast<uint8_t>(i)));
    b.Length(0x7FFFFFF0);
    for (int i = 0; i < 2000; ++i) b.Row(Body(30 + i % 7, static_cast<uint8_t>(i)));
  }
  {
    // Random lengths and bytes, short and long rows, now and then a row whose bytes repeat the
    // lengths of the rows around it.
    std::mt19937_64 random(65);
    TBuffer& b = add("random rows", 12);
    for (int i = 0; i < 5000; ++i) {
      const size_t n = random() % 20 == 0 ? 2000 + random() % 5000 : 12 + random() % 60;
      std::vector<uint8_t> body(n);
      for (auto& c : body) c = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
      if (random() % 3 == 0 && n >= 8)
        StoreUnaligned<uint32_t>(body.data() + 4, 12 + random() % 60);
      b.Row(body);
    }
  }
  return cases;
}

TEST(RowLengthWalk, FindsTheRowsOfTheWalkRowByRow) {
  // Every buffer walked by 1 to 16 threads in shares of a few hundred bytes and more: the rows
  // found, and whether the walk ended at the budget, are those of the walk row by row, whole
  // and cut short (inside a length, inside a row), with few rows asked for, images held before,
  // a budget that ends inside the buffer (a row that reaches it exactly, a row alone larger
  // than it) and a reach that falls short.
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    const auto size = static_cast<int64_t>(c.Buffer.Bytes.size());
    const TRowsFound whole = PlainWalk({c.Buffer.Bytes.data(), size, size, 1 << 30, 0, int64_t{1} << 40});
    ASSERT_GT(whole.Ends.size(), 100u);
    const int64_t middle = whole.Ends[whole.Ends.size() / 2];
    for (const int64_t limit : {size, size - 2, middle + 2, middle + 7, middle}) {
      for (const int64_t maxRows : {int64_t{1} << 30, int64_t{57}, int64_t{1}}) {
        for (const auto& [used, budget] : std::vector<std::pair<int64_t, int64_t>>{
                 {0, int64_t{1} << 40},
                 {0, middle / 2},
                 {0, 1},
                 {100, middle - 1000},
                 {0, middle - 4 * (int64_t(whole.Ends.size()) / 2)}}) {
          for (const int64_t reach : {size + 1, size / 3}) {
            TQZRowWalkRequest q;
            q.Bytes = c.Buffer.Bytes.data();
            q.Limit = limit;
            q.Reach = reach;
            q.MaxRows = maxRows;
            q.Used = used;
            q.Budget = budget;
            q.MinLength = c.MinLength;
            const TRowsFound plain = PlainWalk(q);
            for (const int32_t shares : {1, 2, 3, 8, 16}) {
              for (const int64_t shareBytes : {int64_t{300}, int64_t{4096}}) {
                q.Shares = shares;
                q.MinShareBytes = shareBytes;
                const TRowsFound found = Walk(q);
                ASSERT_EQ(found.Full, plain.Full)
                    << limit << " " << maxRows << " " << budget << " " << shares;
                ASSERT_TRUE(found.Ends == plain.Ends)
                    << limit << " " << maxRows << " " << budget << " " << reach << " " << shares
                    << " " << shareBytes << ": " << found.Ends.size() << " " << plain.Ends.size();
              }
            }
          }
        }
      }
    }
  }
}

TEST(RowLengthWalk, AWalkerFindsTheRowsOfEveryBufferItIsGiven) {
  // One walker over buffers one after another (its shares kept from the last): a larger buffer,
  // a smaller one with fewer shares, an empty one.
  const std::vector<TCase> cases = Cases();
  TQZRowLengthWalk walk;
  for (const size_t c : {size_t{6}, size_t{0}, size_t{1}, size_t{6}}) {
    for (const int64_t cut : {int64_t{0}, int64_t{3}}) {
      const std::vector<uint8_t>& bytes = cases[c].Buffer.Bytes;
      TQZRowWalkRequest q;
      q.Bytes = bytes.data();
      q.Limit = cut ? static_cast<int64_t>(bytes.size()) / cut : 0;
      q.Reach = q.Limit;
      q.MaxRows = 1 << 30;
      q.Budget = int64_t{1} << 40;
      q.MinLength = cases[c].MinLength;
      q.Shares = 8;
      q.MinShareBytes = 512;
      walk.Find(q);
      EXPECT_TRUE(std::vector<int64_t>(walk.Ends().begin(), walk.Ends().end()) == PlainWalk(q).Ends)
          << c << " " << cut;
    }
  }
}

}  // namespace
}  // namespace qz
