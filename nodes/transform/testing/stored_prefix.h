// The stored form of a node with a name prefix ("J_") loaded with a prefix that is no
// identifier: the load fails with the prefix setter's own text; and a stored form without
// its "DisplayNamePrefix" (an older node's) reads the node's own default. Called inside
// ASSERT_NO_FATAL_FAILURE, so a stored form without the prefix stops the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"

namespace qz::testing {

inline void ExpectAStoredBadPrefixRefused(const std::string& xml, IQZConfigPersistEx* engine) {
  std::string bad = xml;
  ASSERT_NE(bad.find("J_"), std::string::npos) << bad;
  bad.replace(bad.find("J_"), 2, "1x");
  EXPECT_EQ(ErrorOf([&] { LoadObjectXml("Engine", engine, bad); }),
            "\"1x\" name prefix is not a valid identifier");
}

inline void ExpectAnAbsentDisplayPrefixRead(const std::string& xml, IQZConfigPersistEx* engine,
                                            const std::function<std::string()>& displayPrefix,
                                            const std::string& fallback) {
  const std::string attribute = " DisplayNamePrefix=\"";
  const size_t at = xml.find(attribute);
  ASSERT_NE(at, std::string::npos) << xml;
  const size_t end = xml.find('"', at + attribute.size());
  ASSERT_NE(end, std::string::npos) << xml;
  std::string older = xml;
  older.erase(at, end + 1 - at);
  ASSERT_EQ(ErrorOf([&] { LoadObjectXml("Engine", engine, older); }), kNoError);
  EXPECT_EQ(displayPrefix(), fallback);
}

}  // namespace qz::testing
