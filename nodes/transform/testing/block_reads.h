// A derived output's block reads against its cell reads (tests only), on two roads: the
// column's own reader against its own single reads, and the reader GetTypedColumnReader gives
// for each type against the output's cell reads (which convert through the output's columns).
// Every column read by core/values/batch_read.h as Float, Integer and String blocks of every start
// (from two rows before the first to one past the last) and every length (up to three past the row
// count), each value bit for bit, each null and the null count as the cells give them, and a block
// failing exactly where one of its cells does (a text that is no number), with that cell's error.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/batch_read.h"
#include "data/data_intf.h"
#include "data/table/column_readers.h"

namespace qz::testing {

inline void ExpectBlocksReadAsCells(IQZDataSource* out) {
  const int64_t rows = out->get_RowCount();
  const int32_t columns = out->get_ColumnDefs()->get_Count();
  for (int32_t column = 0; column < columns; ++column) {
    SCOPED_TRACE(column);
    Ref<IQZValuesReader> reader, asFloat, asInteger, asString;
    out->GetColumnReader(column, reader);
    ASSERT_TRUE(reader);
    GetTypedColumnReader(out, column, dtFloat, nullptr, asFloat);
    GetTypedColumnReader(out, column, dtInteger, nullptr, asInteger);
    GetTypedColumnReader(out, column, dtString, nullptr, asString);
    std::deque<std::string> texts;  // the cells' texts, while their views are compared
    for (const bool typed : {false, true})
      for (int64_t start = -2; start <= rows + 1; ++start) {
        for (size_t n = 0; n <= static_cast<size_t>(rows) + 3; ++n) {
          SCOPED_TRACE((typed ? "typed reader " : "own reader ") + std::to_string(start) + " +" +
                       std::to_string(n));
          // Per type: the block's nulls and null count, or its failure (a text that is no
          // number) where a cell of the block fails.
          auto check = [&]<class T>(auto readBlock, auto readCell, auto same) {
            std::vector<T> values(n);
            std::vector<uint8_t> nulls(n);
            TQZStringBatchStore store;
            std::optional<int64_t> count;
            std::string blockError, cellError;
            try {
              count = readBlock(values, nulls, store);
            } catch (const std::exception& e) {
              blockError = e.what();
            }
            bool cellFailed = false;
            int64_t wantNulls = 0;
            for (size_t i = 0; i < n && !cellFailed; ++i) {
              const int64_t r = start + static_cast<int64_t>(i);
              std::optional<T> cell;
              std::string text;
              try {
                cell = r >= 0 && r < rows ? readCell(r, text) : std::nullopt;
              } catch (const std::exception& e) {
                cellFailed = true;
                cellError = e.what();
                break;
              }
              if (!count) continue;
              wantNulls += cell ? 0 : 1;
              EXPECT_EQ(nulls[i], cell ? 0 : 1) << r;
              EXPECT_TRUE(same(values[i], cell)) << r;
            }
            EXPECT_EQ(!count, cellFailed);
            // The block fails with its first failing cell's error.
            EXPECT_EQ(blockError, cellError);
            if (count && !cellFailed) {
              EXPECT_EQ(*count, wantNulls);
            }
          };
          check.template operator()<double>(
              [&](std::vector<double>& v, std::vector<uint8_t>& nulls, TQZStringBatchStore&) {
                return ReadFloatBatch(typed ? *asFloat : *reader, start, v, nulls);
              },
              [&](int64_t r, std::string&) -> std::optional<double> {
                double f = 0;
                if (!(typed ? out->GetValueAsFloat(r, column, f) : reader->GetValueAsFloat(r, f)))
                  return std::nullopt;
                return f;
              },
              [](double v, std::optional<double> cell) {
                return cell ? std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(*cell)
                            : std::isnan(v);
              });
          check.template operator()<int64_t>(
              [&](std::vector<int64_t>& v, std::vector<uint8_t>& nulls, TQZStringBatchStore&) {
                return ReadIntegerBatch(typed ? *asInteger : *reader, start, v, nulls);
              },
              [&](int64_t r, std::string&) -> std::optional<int64_t> {
                int64_t k = 0;
                if (!(typed ? out->GetValueAsInteger(r, column, k)
                            : reader->GetValueAsInteger(r, k)))
                  return std::nullopt;
                return k;
              },
              [](int64_t v, std::optional<int64_t> cell) { return v == (cell ? *cell : 0); });
          check.template operator()<std::string_view>(
              [&](std::vector<std::string_view>& v, std::vector<uint8_t>& nulls,
                  TQZStringBatchStore& store) {
                return ReadStringBatch(typed ? *asString : *reader, start, v, store, nulls);
              },
              [&](int64_t r, std::string&) -> std::optional<std::string_view> {
                texts.emplace_back();
                if (!(typed ? out->GetValueAsString(r, column, texts.back())
                            : reader->GetValueAsString(r, texts.back())))
                  return std::nullopt;
                return std::string_view(texts.back());
              },
              [](std::string_view v, std::optional<std::string_view> cell) {
                return v == (cell ? *cell : std::string_view());
              });
        }
      }
  }
}

}  // namespace qz::testing
