// The row store's bounds of numeric columns compared in tests (TQZCachedRows::ColumnValueBounds).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>

#include "data/table/cached_rows.h"

namespace qz::testing {

// The bounds of every column of got are those of want's column mapping[c] (column c when mapping
// is empty): kept of the same columns, and equal (the least and greatest to the bit: -0 is not
// +0).
inline void ExpectSameBounds(const TQZCachedRows& got, const TQZCachedRows& want,
                             std::span<const int32_t> mapping = {}) {
  if (mapping.empty()) {
    ASSERT_EQ(got.ColumnCount(), want.ColumnCount());
  } else {
    ASSERT_EQ(static_cast<size_t>(got.ColumnCount()), mapping.size());
  }
  for (int32_t c = 0; c < got.ColumnCount(); ++c) {
    const int32_t s = mapping.empty() ? c : mapping[static_cast<size_t>(c)];
    SCOPED_TRACE(::testing::Message() << "column " << c);
    TQZColumnValueBounds g, w;
    const bool kept = want.ColumnValueBounds(s, w);
    ASSERT_EQ(got.ColumnValueBounds(c, g), kept);
    if (!kept) continue;
    EXPECT_EQ(g.DataType, w.DataType);
    EXPECT_EQ(g.Rows, w.Rows);
    EXPECT_EQ(g.Nulls, w.Nulls);
    EXPECT_EQ(g.NaNs, w.NaNs);
    EXPECT_EQ(std::bit_cast<uint64_t>(g.MinReal), std::bit_cast<uint64_t>(w.MinReal));
    EXPECT_EQ(std::bit_cast<uint64_t>(g.MaxReal), std::bit_cast<uint64_t>(w.MaxReal));
    EXPECT_EQ(g.MinInteger, w.MinInteger);
    EXPECT_EQ(g.MaxInteger, w.MaxInteger);
    EXPECT_EQ(g.Rising, w.Rising);
    EXPECT_EQ(g.Falling, w.Falling);
  }
}

}  // namespace qz::testing
