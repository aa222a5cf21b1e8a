// The test table's rows as JSON, for the test build's program: the same cells the table
// (test_rows_table.h) shows, computed from the seed, served on a text socket of the loopback
// host (kTestRowsJsonPath) so that a plain JSON reader can be set beside the page's block
// reads. Never part of the product.
//
// A request is one object, {"rows": R, "seed": S, "first": F, "count": N}: the table of R rows
// from seed S (S as the node's Seed setting takes it: its 32 bits), rows [F, F + N) clipped to
// it. The answer: {"first": F, "rows": [[row, integer, float, "text", flag], ...]}; a request
// that is no such object is answered {"error": "<why>"}.
//
//     AnswerTestRowsJson(R"({"rows":1000,"seed":7,"first":0,"count":2})")
//       → {"first":0,"rows":[[0,...,...,"t...",false],[1,...]]}
#pragma once

#include <cstdint>
#include <string>

namespace qz::desktop::testing {

inline constexpr const char* kTestRowsJsonPath = "/ws/test-rows";
// The most rows one request may ask for.
inline constexpr int64_t kTestRowsJsonMaxCount = 1'000'000;

std::string AnswerTestRowsJson(const std::string& request);

}  // namespace qz::desktop::testing
