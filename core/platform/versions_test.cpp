#include "core/platform/versions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorChainOf;
using testing::ErrorOf;

constexpr const char* kFormat =
    "Version must have the following format: Major.Minor.Patch[-Pre-releaseVersion][+Built "
    "Metadata]";

TEST(Versions, ParsesPartsSplittingBuildFirst) {
  struct Case {
    const char* Text;
    TQZSemanticVersion Expected;
  } cases[] = {
      {"0.2.3", {0, 2, 3, "", ""}},
      {"1.0.0-x-y+b-1", {1, 0, 0, "x-y", "b-1"}},
      {"1.0.0+build.01", {1, 0, 0, "", "build.01"}},
      {"10.20.30-rc.1.0", {10, 20, 30, "rc.1.0", ""}},
      {"2147483647.0.1-a+b-c", {2147483647, 0, 1, "a", "b-c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersion(c.Text), c.Expected) << c.Text;
}

TEST(Versions, InvalidTextsCarryTheFirstCause) {
  struct Case {
    const char* Text;
    std::string Inner;
  } cases[] = {
      {"1.2", kFormat},
      {"1.2.3.4", kFormat},
      {"", kFormat},
      {"01.2.3", "\"01\" version number element contains leading zero"},
      {"1.x.3", "\"x\" is an invalid integer"},
      {"1.$A.3", "\"$A\" is an invalid integer"},
      {"1. 2.3", "\" 2\" is an invalid integer"},
      {"1.2.99999999999", "\"99999999999\" is an invalid integer"},
      {"1.0.0-alpha.01", "\"alpha.01\" version number element contains leading zero"},
      {"1.0.0-", "\"prerelease version\" part is an empty string"},
      {"1.0.0+", "\"built metadata\" part is an empty string"},
      {"1.0.0-a..b", "\"prerelease version\" part contains an empty identifier: \"a..b\""},
      {"1.0.0+a.", "\"built metadata\" part contains an empty identifier: \"a.\""},
      {"1.0.0-a_b", "\"a_b\" identifier contains invalid character: _"},
      {"1.0.0+b+c", "\"b+c\" identifier contains invalid character: +"},
      {"1.0.0+ok.\xC3\xA4x", "\"\xC3\xA4x\" identifier contains invalid character: \xC3\xA4"},
      // Numbers are checked before the pre-release part.
      {"1.02.3-", "\"02\" version number element contains leading zero"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorChainOf<Exception>([&] { ParseVersion(c.Text); }),
              std::string("\"") + c.Text + "\" is not a valid version number | " + c.Inner)
        << c.Text;
  }
  EXPECT_EQ(testing::ClassAndErrorChainOf<Exception>([] { ValidateVersion("1.x.0"); }),
            "EQZException: \"1.x.0\" is not a valid version number | EConvertError: \"x\" is an "
            "invalid integer");
  EXPECT_NO_THROW(ValidateVersion("1.0.0-0.3.7+001"));
}

TEST(Versions, PrecedenceFollowsSemVer) {
  const std::vector<std::string> ordered = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                            "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                            "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                            "1.2.0",       "1.10.0",        "2.0.0-0",
                                            "2.0.0-00a",   "2.0.0"};
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(CompareVersions(ordered[i], ordered[j]), i < j ? -1 : (i > j ? 1 : 0))
          << ordered[i] << " vs " << ordered[j];
  EXPECT_EQ(CompareVersions("1.0.0+a", "1.0.0+b"), 0);
  EXPECT_EQ(CompareVersions("1.0.0-99999999999999999999", "1.0.0-100000000000000000000"), -1);
}

TEST(Versions, IsNewerWithAndWithoutStrictPreRelease) {
  struct Case {
    const char *A, *B;
    bool Loose, Strict;
  } cases[] = {
      {"1.0.1", "1.0.0", true, true},           {"1.0.0", "1.0.0", false, false},
      {"1.0.0", "1.0.1", false, false},         {"1.1.0-beta", "1.0.0", true, false},
      {"1.0.0-rc.2", "1.0.0-rc.1", true, true}, {"1.0.0", "1.0.0-rc.1", true, true},
      {"1.0.0+b2", "1.0.0+b1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.A, c.B, false), c.Loose) << c.A << " " << c.B;
    EXPECT_EQ(IsNewerVersion(c.A, c.B, true), c.Strict) << c.A << " " << c.B;
  }
}

TEST(Versions, MaskBounds) {
  using B = TQZVersionBound;
  struct Case {
    const char* Mask;
    TQZVersionMask Expected;
  } cases[] = {
      {"1.2.*", {B{1, 2, 0, ""}, true, B{1, 3, 0, ""}, false}},
      {"1.*", {B{1, 0, 0, ""}, true, B{2, 0, 0, ""}, false}},
      {"*", {B{0, 0, 0, ""}, true, B{2147483647, 0, 0, ""}, true}},
      {"^1.2.3", {B{1, 2, 3, ""}, true, B{2, 0, 0, ""}, false}},
      {"^0.2.3", {B{0, 2, 3, ""}, true, B{0, 3, 0, ""}, false}},
      {"^0.0.3", {B{0, 0, 3, ""}, true, B{0, 0, 4, ""}, false}},
      {"^0.0", {B{0, 0, 0, ""}, true, B{0, 1, 0, ""}, false}},
      {"^0", {B{0, 0, 0, ""}, true, B{1, 0, 0, ""}, false}},
      {"^1.2.3-beta.2", {B{1, 2, 3, "beta.2"}, true, B{2, 0, 0, ""}, false}},
      {"~1.2", {B{1, 2, 0, ""}, true, B{1, 3, 0, ""}, false}},
      {"~1", {B{1, 0, 0, ""}, true, B{2, 0, 0, ""}, false}},
      {"~0.0.5", {B{0, 0, 5, ""}, true, B{0, 1, 0, ""}, false}},
      {"1.2.3-rc+b", {B{1, 2, 3, "rc"}, true, B{1, 2, 3, "rc"}, true}},
      // A number at its maximum carries into the one before it instead of wrapping around.
      {"1.2147483647.*", {B{1, 2147483647, 0, ""}, true, B{2, 0, 0, ""}, false}},
      {"2147483647.*",
       {B{2147483647, 0, 0, ""}, true, B{2147483647, 2147483647, 2147483647, ""}, true}},
      {"^2147483647",
       {B{2147483647, 0, 0, ""}, true, B{2147483647, 2147483647, 2147483647, ""}, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersionMask(c.Mask), c.Expected) << c.Mask;
}

TEST(Versions, InvalidMasks) {
  constexpr const char* kStar = "Version mask must have the following format: [Major.[Minor.]]*";
  constexpr const char* kCaret =
      "Version mask must have the following format: ^Major[.Minor[.Patch[-Pre-releaseVersion]]]";
  constexpr const char* kTilde =
      "Version mask must have the following format: ~Major[.Minor[.Patch[-Pre-releaseVersion]]]";
  struct Case {
    const char* Mask;
    std::string Outer, Inner;
  } cases[] = {
      {"1.*.3", "\"1.*.3\" is not a valid version mask", kStar},
      {"1.2.3.*", "\"1.2.3.*\" is not a valid version mask", kStar},
      {"-1.*", "\"-1.*\" is not a valid version mask", "\"-1\" version number element is negative"},
      {"^1.*", "\"^1.*\" is not a valid version mask", "\"^1\" is an invalid integer"},
      {"1.^2", "\"1.^2\" is not a valid version mask", kCaret},
      {"^1.2-beta", "\"^1.2-beta\" is not a valid version mask", kCaret},
      {"^1.2.3.4", "\"^1.2.3.4\" is not a valid version mask", kCaret},
      {"^1.2.3-", "\"^1.2.3-\" is not a valid version mask",
       "\"prerelease version\" part is an empty string"},
      {"~01", "\"~01\" is not a valid version mask",
       "\"01\" version number element contains leading zero"},
      {"1~", "\"1~\" is not a valid version mask", kTilde},
      {"1.x", "\"1.x\" is not a valid version number", kFormat},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorChainOf<Exception>([&] { ValidateVersionMask(c.Mask); }),
              std::string(c.Outer) + " | " + c.Inner)
        << c.Mask;
  }
}

TEST(Versions, MatchingMasks) {
  struct Case {
    const char *Version, *Mask;
    bool Matches;
  } cases[] = {
      {"1.2.0", "1.2.*", true},
      {"1.2.99", "1.2.*", true},
      {"1.3.0", "1.2.*", false},
      {"1.1.9", "1.2.*", false},
      {"0.0.0", "*", true},
      {"2147483647.0.0", "*", true},
      {"2147483647.0.1", "*", false},
      {"1.0.0-alpha", "*", false},
      {"1.2.3-beta", "^1.2.0", false},
      {"1.2.3-beta.3", "^1.2.3-beta.2", true},
      {"1.2.3-beta.1", "^1.2.3-beta.2", false},
      {"1.9.9", "^1.2.3", true},
      {"2.0.0", "^1.2.3", false},
      {"0.2.9", "^0.2.3", true},
      {"0.3.0", "^0.2.3", false},
      {"0.0.3", "^0.0.3", true},
      {"0.0.4", "^0.0.3", false},
      {"1.2.9", "~1.2", true},
      {"1.3.0", "~1.2", false},
      {"1.9.0", "~1", true},
      {"1.2.3+b", "1.2.3", true},
      {"1.2.3-rc", "1.2.3-rc+x", true},
      {"1.2.3", "1.2.3-rc", false},
      {"2147483647.5.0", "2147483647.*", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VersionMatchesMask(c.Version, c.Mask), c.Matches) << c.Version << " ~ " << c.Mask;
  // Comparisons parse first and so raise the same errors.
  EXPECT_EQ(ErrorOf<Exception>([] { VersionMatchesMask("1.2", "*"); }),
            "\"1.2\" is not a valid version number");
  EXPECT_EQ(ErrorOf<Exception>([] { CompareVersions("1.0.0", "1.0.0-"); }),
            "\"1.0.0-\" is not a valid version number");
}

}  // namespace
}  // namespace qz
