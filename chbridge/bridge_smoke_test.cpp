/*
 * Runs one query through the C interface from connecting to closing, and compares the returned
 * text with the expected value.
 */
#include <gtest/gtest.h>

#include "chbridge/testing/test_server.h"

namespace qz::chbridge {
namespace {
using namespace testing;

TEST(BridgeSmoke, SelectOne) {
  CHB_REQUIRE_SERVER(server);
  ClickHouseClient client = OpenTestClient(*server);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(QueryTexts(client, "SELECT 1"), std::vector<std::string>{"1"});
  ClickHouseClose(&client);
}
}  // namespace
}  // namespace qz::chbridge
