// The stored form of a node with a name prefix ("J_") loaded with a prefix that is no
// identifier: the load fails with the prefix setter's own text. Called inside
// ASSERT_NO_FATAL_FAILURE, so a stored form without the prefix stops the test.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace qz::testing
