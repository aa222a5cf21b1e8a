/*
 * Wraps the C interface for tests, turning failed calls into test failures that carry the
 * library's last error. QueryTexts registers CollectTexts as the data handler and passes it the
 * result vector, which each block then extends during execution.
 */
#include "chbridge/testing/test_server.h"

#include <string>
#include <vector>

namespace qz::chbridge::testing {

std::string LastError() {
  const char* text = nullptr;
  ClickHouseGetLastError(&text);
  return text ? text : "";
}

ClickHouseClient OpenTestClient(const TTestServer& server, int32_t compression) {
  ClickHouseClient client = nullptr;
  const int32_t rc =
      ClickHouseOpen(&client, server.Host.c_str(), server.Port, nullptr, "default",
                     server.User.c_str(), server.Password.c_str(), nullptr, compression);
  EXPECT_EQ(rc, 0) << LastError();
  return client;
}

void Execute(ClickHouseClient client, const std::string& sql) {
  ClickHouseQuery query = nullptr;
  // ASSERT may be used because this function returns void; it leaves only Execute, not the calling
  // test. QueryTexts returns a value and so has to use EXPECT.
  ASSERT_EQ(ClickHouseQueryCreate(&query, sql.c_str()), 0);
  EXPECT_EQ(ClickHouseQueryExecute(client, query), 0) << sql << ": " << LastError();
  ClickHouseQueryFree(&query);
}

namespace {
uint8_t CollectTexts(ClickHouseBlock block, void* user) {
  auto* out = static_cast<std::vector<std::string>*>(user);
  uint64_t rows = 0;
  ClickHouseBlockGetRowCount(block, &rows);
  uint64_t columns = 0;
  ClickHouseBlockGetColumnCount(block, &columns);
  // A block without columns has no column 0 to read.
  if (columns == 0) return 1;
  ClickHouseColumn column = nullptr;
  ClickHouseBlockGetColumn(block, 0, &column);
  ClickHouseColumnReaderContext context = nullptr;
  ClickHouseColumnStringReader text = nullptr;
  ClickHouseColumnIntReader integer = nullptr;
  ClickHouseColumnUIntReader unsignedInteger = nullptr;
  ClickHouseColumnDoubleReader real = nullptr;
  // The chain stops at the first reader that can be created. The loop then picks its branch by
  // which pointer is set, so a failed attempt must leave its pointer null.
  if (ClickHouseColumnStringReaderCreate(&text, &context, column) != 0 &&
      ClickHouseColumnIntReaderCreate(&integer, &context, column) != 0 &&
      ClickHouseColumnUIntReaderCreate(&unsignedInteger, &context, column) != 0 &&
      ClickHouseColumnDoubleReaderCreate(&real, &context, column) != 0) {
    ADD_FAILURE() << "no reader for the column";
    return 0;
  }
  for (uint64_t row = 0; row < rows; ++row) {
    uint8_t isNull = 0;
    std::string value;
    if (text) {
      const char* data = nullptr;
      uint64_t length = 0;
      EXPECT_EQ(text(context, row, &data, &length, &isNull), 0) << LastError();
      if (!isNull) value.assign(data, length);
    } else if (integer) {
      int64_t v = 0;
      EXPECT_EQ(integer(context, row, &v, &isNull), 0) << LastError();
      value = std::to_string(v);
    } else if (unsignedInteger) {
      uint64_t v = 0;
      EXPECT_EQ(unsignedInteger(context, row, &v, &isNull), 0) << LastError();
      value = std::to_string(v);
    } else {
      double v = 0;
      EXPECT_EQ(real(context, row, &v, &isNull), 0) << LastError();
      // Default stream precision keeps six significant digits: 1234567.0 becomes "1.23457e+06".
      std::ostringstream s;
      s << v;
      value = s.str();
    }
    // A null and a string holding NULL give the same text, so tests cannot tell them apart here.
    out->push_back(isNull ? "NULL" : value);
  }
  ClickHouseColumnReaderContextFree(&context);
  return 1;
}
}  // namespace

std::vector<std::string> QueryTexts(ClickHouseClient client, const std::string& sql) {
  std::vector<std::string> out;
  ClickHouseQuery query = nullptr;
  EXPECT_EQ(ClickHouseQueryCreate(&query, sql.c_str()), 0);
  // The query keeps a pointer to out, which therefore has to live until execution is over.
  ClickHouseQuerySetOnDataHandler(query, CollectTexts, &out);
  EXPECT_EQ(ClickHouseQueryExecute(client, query), 0) << sql << ": " << LastError();
  ClickHouseQueryFree(&query);
  return out;
}

}  // namespace qz::chbridge::testing
