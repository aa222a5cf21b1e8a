// A derived output's block reads against its cell reads (tests only), on two roads: the
// column's own reader against its own single reads, and the reader GetTypedColumnReader gives
// for each type against the output's cell reads (which convert through the output's columns).
// Every column read by core/values/batch_read.h as Float, Integer and String blocks of every start
// (from two rows before the first to one past the last) and every length (up to three past the row
// count), each value bit for bit, each null and the null count as the cells give them, and a block
// failing exactly where one of its cells does (a text that is no number), with that cell's error.
// RandomKindRows makes the input tables of such a test: columns of every data type with random
// cells, edge values among them.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/values/batch_read.h"
#include "core/values/variant.h"
#include "data/data_intf.h"
#include "data/table/column_readers.h"

namespace qz::testing {

// Columns of a block test's table (name, data type) and its rows.
struct TKindRows {
  std::vector<std::pair<TQZDataType, std::string>> Columns;
  std::vector<std::vector<Variant>> Rows;
};

// rows random rows of an Integer key "k" (0 .. 3) and one column per type of types (named "c0",
// "c1", ...), about one cell in six null: reals with NaN, the infinities, -0.0 and the 64-bit
// edges; integers with the 64-bit edges; dates at the calendar's edges and beyond it, NaN and the
// infinities; Booleans; texts of numbers, dates and Booleans and texts that are no number; and
// Variants of every kind (Empty, Null, Booleans, integers, reals, singles, dates, texts).
inline TKindRows RandomKindRows(uint64_t seed, size_t rows, const std::vector<TQZDataType>& types) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::vector<Variant> floats{Variant(0.0),    Variant(-0.0),  Variant(kNaN),
                                    Variant(kInf),   Variant(-kInf), Variant(2.5),
                                    Variant(-3.5),   Variant(1e30),  Variant(9.2233720368547758e18),
                                    Variant(45000.5)};
  const std::vector<Variant> integers{Variant(int64_t{0}),  Variant(int64_t{1}),
                                      Variant(int64_t{-7}), Variant(kMin),
                                      Variant(kMax),        Variant(int64_t{45000})};
  const std::vector<Variant> dates{Variant::Date(0),       Variant::Date(45000.25),
                                   Variant::Date(-693593), Variant::Date(2958465.99999),
                                   Variant::Date(-693594), Variant::Date(23242573),
                                   Variant::Date(kNaN),    Variant::Date(kInf),
                                   Variant::Date(-kInf),   Variant::Date(-0.75)};
  const std::vector<Variant> texts{Variant("12"),         Variant("-0.5"),
                                   Variant(""),           Variant("abc"),
                                   Variant("1e30"),       Variant("NAN"),
                                   Variant("INF"),        Variant("True"),
                                   Variant("12.01.2020"), Variant("9223372036854775808")};
  std::vector<Variant> variants{Variant(), Variant::Null(), Variant(true), Variant(false),
                                Variant(1.5f)};
  for (const auto* list : {&floats, &integers, &dates, &texts})
    variants.insert(variants.end(), list->begin(), list->end());
  std::mt19937_64 random(seed);
  auto pick = [&](const std::vector<Variant>& list) { return list[random() % list.size()]; };
  TKindRows out;
  out.Columns.emplace_back(dtInteger, "k");
  for (size_t c = 0; c < types.size(); ++c)
    out.Columns.emplace_back(types[c], "c" + std::to_string(c));
  for (size_t r = 0; r < rows; ++r) {
    std::vector<Variant> cells{Variant(static_cast<int64_t>(random() % 4))};
    for (TQZDataType type : types) {
      if (random() % 6 == 0) {
        cells.push_back(Variant::Null());
        continue;
      }
      switch (type) {
        case dtFloat:
          cells.push_back(pick(floats));
          break;
        case dtInteger:
          cells.push_back(pick(integers));
          break;
        case dtDateTime:
          cells.push_back(pick(dates));
          break;
        case dtBoolean:
          cells.push_back(Variant(random() % 2 == 0));
          break;
        case dtString:
          cells.push_back(pick(texts));
          break;
        default:
          cells.push_back(pick(variants));
          break;
      }
    }
    out.Rows.push_back(std::move(cells));
  }
  return out;
}

// Two random tables of RandomKindRows whose columns c0 .. c3 may be linked in either order (a
// Date/time and a Variant, two Booleans, a Variant and a real, a Variant and a text), c4 and c5
// of other types: the first of 8 rows, the second of 7.
inline std::pair<TKindRows, TKindRows> RandomKindTables() {
  return {RandomKindRows(69, 8, {dtDateTime, dtBoolean, dtVariant, dtVariant, dtString, dtFloat}),
          RandomKindRows(70, 7, {dtVariant, dtBoolean, dtFloat, dtString, dtInteger, dtDateTime})};
}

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
