// An output read on several threads while one of the node's inputs closes and opens again
// (tests only): half the threads read every cell through the output's column readers, the
// others read each column as one String block; each read gives the cell the output gave before,
// or fails with "Data set is not in the opened state" (the input was closed when it came),
// never anything else. Under the sanitizers a read that reaches the input's freed readers or
// columns while it closes is a heap-use-after-free.
//
//     EXPECT_EQ(testing::ReadsWhileInputsClose(out, {main, joined}), std::vector<std::string>{});
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/error_of.h"
#include "core/values/batch_read.h"
#include "data/data_intf.h"

namespace qz::testing {

// The wrong reads (at most ten, each as "column c row r: what it gave") of the output out, read
// on threads threads while close() and open() run rounds times one after the other on this
// thread; the output stays open and its input reopened at the end. Without blocks every thread
// reads cells (a String block's texts may be views into the input's own rows, which are valid
// only while it stays open).
inline std::vector<std::string> ReadsWhileAnInputCloses(IQZDataSource* out,
                                                        const std::function<void()>& close,
                                                        const std::function<void()>& open,
                                                        int rounds = 300, int threads = 4,
                                                        bool blocks = true) {
  static constexpr char kClosed[] = "Data set is not in the opened state";
  const int32_t columns = out->get_ColumnDefs()->get_Count();
  const int64_t rows = out->get_RowCount();
  std::vector<Ref<IQZValuesReader>> readers(static_cast<size_t>(columns));
  std::vector<std::string> want;  // column by column, row by row ("-" for a null)
  for (int32_t c = 0; c < columns; ++c) {
    out->GetColumnReader(c, readers[static_cast<size_t>(c)]);
    for (int64_t r = 0; r < rows; ++r) {
      std::string v;
      want.push_back(readers[static_cast<size_t>(c)]->GetValueAsString(r, v) ? v : "-");
    }
  }
  std::mutex lock;
  std::vector<std::string> wrong;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0};
  auto note = [&](int32_t c, int64_t r, const std::string& what) {
    std::lock_guard guard(lock);
    if (wrong.size() < 10)
      wrong.push_back("column " + std::to_string(c) + " row " + std::to_string(r) + ": " + what);
  };
  auto cellOf = [&](int32_t c, int64_t r) -> const std::string& {
    return want[static_cast<size_t>(c) * static_cast<size_t>(rows) + static_cast<size_t>(r)];
  };
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      while (!stop.load(std::memory_order_relaxed))
        for (int32_t c = 0; c < columns; ++c) {
          IQZValuesReader& reader = *readers[static_cast<size_t>(c)];
          if (!blocks || t % 2 == 0) {
            for (int64_t r = 0; r < rows; ++r) {
              std::string v;
              bool has = false;
              const std::string error = ErrorOf([&] { has = reader.GetValueAsString(r, v); });
              if (error != kNoError) {
                if (error != kClosed) note(c, r, error);
              } else if ((has ? v : "-") != cellOf(c, r)) {
                note(c, r, has ? v : "-");
              }
              ++reads;
            }
            continue;
          }
          std::vector<std::string_view> values(static_cast<size_t>(rows));
          std::vector<uint8_t> nulls(values.size());
          TQZStringBatchStore store;
          const std::string error =
              ErrorOf([&] { ReadStringBatch(reader, 0, values, store, nulls); });
          if (error != kNoError) {
            if (error != kClosed) note(c, -1, error);
          } else {
            for (int64_t r = 0; r < rows; ++r) {
              const std::string v = nulls[static_cast<size_t>(r)]
                                        ? std::string("-")
                                        : std::string(values[static_cast<size_t>(r)]);
              if (v != cellOf(c, r)) note(c, r, "block " + v);
            }
          }
          ++reads;
        }
    });
  for (int i = 0; i < rounds; ++i) {
    close();
    open();
  }
  stop = true;
  for (std::thread& t : running) t.join();
  EXPECT_GT(reads.load(), 0);
  return wrong;
}

// The same for each of inputs in turn (closed and opened again), the wrong reads of each
// prefixed with "input <index>: ".
template <class Table>
std::vector<std::string> ReadsWhileInputsClose(IQZDataSource* out,
                                               const std::vector<Table*>& inputs) {
  std::vector<std::string> wrong;
  for (size_t i = 0; i < inputs.size(); ++i)
    for (const std::string& w : ReadsWhileAnInputCloses(
             out, [&] { inputs[i]->Close(); }, [&] { inputs[i]->Open(); }))
      wrong.push_back("input " + std::to_string(i) + ": " + w);
  return wrong;
}

// The same for each of the node's inputs, then each of the tables linked to their ports
// (tables[i] to inputs[i]: a table closed and opened again, then its input, which reads it
// again only once it has opened again); the inputs' wrong reads prefixed "input <index>: ", the
// tables' "table <index>: ".
template <class Input, class Table>
std::vector<std::string> ReadsWhileInputsAndTablesClose(IQZDataSource* out,
                                                        const std::vector<Input*>& inputs,
                                                        const std::vector<Table*>& tables) {
  std::vector<std::string> wrong = ReadsWhileInputsClose(out, inputs);
  for (size_t i = 0; i < tables.size() && i < inputs.size(); ++i)
    for (const std::string& w : ReadsWhileAnInputCloses(
             out, [&] { tables[i]->Close(); },
             [&] {
               tables[i]->Open();
               inputs[i]->Close();
               inputs[i]->Open();
             }))
      wrong.push_back("table " + std::to_string(i) + ": " + w);
  return wrong;
}

// The rows (r, r / 2) for r in 0 .. n - 1: an Integer and a Float cell each.
inline std::vector<std::vector<Variant>> IdAndHalfRows(int64_t n) {
  std::vector<std::vector<Variant>> rows;
  for (int64_t r = 0; r < n; ++r)
    rows.push_back({Variant(r), Variant(0.5 * static_cast<double>(r))});
  return rows;
}

// The reads of out's first columns past the rows an input now has that did not raise (at most
// ten): rows from .. to - 1 of each column cell by cell ("column c row r") and the whole column
// as one Float block ("column c block").
inline std::vector<std::string> ReadsPastTheRowsThatDoNotRaise(IQZDataSource* out, int32_t columns,
                                                               int64_t from, int64_t to) {
  std::vector<std::string> wrong;
  auto note = [&](std::string what) {
    if (wrong.size() < 10) wrong.push_back(std::move(what));
  };
  for (int32_t col = 0; col < columns; ++col) {
    Ref<IQZValuesReader> reader;
    out->GetColumnReader(col, reader);
    for (int64_t r = from; r < to; ++r) {
      double v = 0;
      if (ErrorOf([&] { reader->GetValueAsFloat(r, v); }) == kNoError)
        note("column " + std::to_string(col) + " row " + std::to_string(r));
    }
    std::vector<double> values(static_cast<size_t>(out->get_RowCount()));
    std::vector<uint8_t> nulls(values.size());
    if (ErrorOf([&] { ReadFloatBatch(*reader, 0, values, nulls); }) == kNoError)
      note("column " + std::to_string(col) + " block");
  }
  return wrong;
}

}  // namespace qz::testing
