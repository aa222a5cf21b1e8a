/*
 * Answers a JSON request for a range of generated rows with JSON text, computing each cell from
 * the seed without opening a table. The request is parsed, its four numbers are read and then
 * range-checked, and the first failed check returns an error object. The rows are appended
 * straight to one string instead of being built up as a JSON tree. Nothing is kept between calls.
 */
#include "desktop/testing/test_rows_json.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "desktop/testing/test_rows_table.h"

namespace qz::desktop::testing {

namespace {

std::string Error(const std::string& why) { return nlohmann::json{{"error", why}}.dump(); }

// A whole number field of the request, or false.
bool Field(const nlohmann::json& request, const char* name, int64_t& value) {
  const auto it = request.find(name);
  // Refuses 1.5 and "1" alike, and leaves value untouched on failure.
  if (it == request.end() || !it->is_number_integer()) return false;
  value = it->get<int64_t>();
  return true;
}

void AppendNumber(std::string& out, auto value) {
  // Room for the longest int64_t (20 characters) and the longest shortest-form double (24).
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace

std::string AnswerTestRowsJson(const std::string& text) {
  // With exceptions off, broken text becomes a discarded value, which is no object and so fails
  // the next check.
  const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (!request.is_object()) return Error("The request is no JSON object");
  int64_t rows = 0, seed = 0, first = 0, count = 0;
  for (const auto& [name, value] : {std::pair{"rows", &rows}, std::pair{"seed", &seed},
                                    std::pair{"first", &first}, std::pair{"count", &count}}) {
    if (!Field(request, name, *value))
      return Error(std::string("The request has no whole number \"") + name + "\"");
  }
  if (rows < 0) return Error("\"rows\" is negative");
  if (first < 0) return Error("\"first\" is negative");
  if (count < 0 || count > kTestRowsJsonMaxCount)
    return Error("\"count\" is not between 0 and " + std::to_string(kTestRowsJsonMaxCount));
  // The node's Seed setting is 32 bits.
  const uint64_t s = static_cast<uint32_t>(seed);
  const int64_t end = std::min(rows, first + count);
  std::string out = "{\"first\":";
  AppendNumber(out, first);
  out += ",\"rows\":[";
  // A first at or past the end gives no pass: rows 100, first 5000 and count 5 make end 100 and an
  // empty list.
  for (int64_t row = first; row < end; ++row) {
    if (row > first) out += ',';
    out += '[';
    AppendNumber(out, row);
    out += ',';
    AppendNumber(out, TestRowsInteger(s, row));
    out += ',';
    // The shortest text that reads back as the same double.
    AppendNumber(out, TestRowsFloat(s, row));
    out += ',';
    out += nlohmann::json(TestRowsText(s, row)).dump();
    out += TestRowsFlag(s, row) ? ",true]" : ",false]";
  }
  out += "]}";
  return out;
}

}  // namespace qz::desktop::testing
