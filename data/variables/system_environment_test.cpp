// The environment filter of the system variables: identifiers, allow-list, secret names and
// the product entries.
#include "data/variables/system_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace qz {
namespace {

using Entries = std::vector<TQZEnvironmentEntry>;

TEST(SystemEnvironment, SecretNamesInAnyCase) {
  struct Case {
    const char* name;
    bool secret;
  };
  // The marks match anywhere in the name, so "Monkey" counts as secret through its "key". "PAS",
  // "TOKE_N" and "K_E_Y" come close without containing an unbroken mark, and the empty name
  // contains none.
  const Case cases[] = {
      {"DB_PASSWORD", true},
      {"passwd", true},
      {"MySecret", true},
      {"GITHUB_TOKEN", true},
      {"tokenfile", true},
      {"API_KEY", true},
      {"SSH_KEYS", true},
      {"Monkey", true},
      {"AWS_CREDENTIALS", true},
      {"credential_x", true},
      {"TAVRELO_PASS", true},
      {"HOSTNAME", false},
      {"TAVRELO_DIR", false},
      {"PAS", false},
      {"TOKE_N", false},
      {"K_E_Y", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSecretEnvironmentName(c.name), c.secret) << c.name;
}

TEST(SystemEnvironment, AllowListNamesAndPrefixes) {
  const std::vector<std::string> allow{"LANG", "APP_*", "X*"};
  struct Case {
    const char* name;
    bool allowed;
  };
  // "APP_" and "X" equal their prefix with nothing after it and still match, while "APP" lacks the
  // underscore. "LANGUAGE" is refused because "LANG" has no star and so needs equality.
  const Case cases[] = {
      {"LANG", true}, {"lang", false},    {"LANGUAGE", false}, {"APP_", true}, {"APP_DIR", true},
      {"APP", false}, {"app_dir", false}, {"X", true},         {"XY", true},   {"HOME", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsAllowedEnvironmentName(c.name, allow), c.allowed) << c.name;
  EXPECT_FALSE(IsAllowedEnvironmentName("LANG", {}));
  EXPECT_TRUE(IsAllowedEnvironmentName("ANYTHING", {"*"}));
}

TEST(SystemEnvironment, FiltersTheEnvironment) {
  const std::vector<std::string> environment{
      "LANG=C.UTF-8",
      "HOME=/home/ann",  // not allowed
      "APP_DIR=/opt/app",
      "APP_TOKEN=abc",      // allowed by prefix, but a secret
      "APP_db_Password=x",  // secret in mixed case
      "APP-X=1",            // not an identifier
      "1APP=1",             // not an identifier
      "APP_EQ=a=b",         // value keeps its "="
      "APP_EMPTY=",
      "NOEQUALS",  // no "="
      "=APP_NONAME",
      "APP_DIR=/second",      // repeated name keeps the first
      "app_dir=/lower",       // another name: names compare with their letter case
      "ProductVersion=9.9",   // replaced by the product entry
      "PRODUCTEDITION=Own",   // another name than the product entry's
      "ProductEdition=Fake",  // replaced by the product entry
  };
  // Both product names are on the list, so only the filter's own check for them can drop 9.9 and
  // Fake. "app_*" stands beside "APP_*" because prefixes compare with letter case; without it
  // "app_dir" would be lost.
  const std::vector<std::string> allow{"LANG",           "APP_*",          "app_*",
                                       "ProductVersion", "PRODUCTEDITION", "ProductEdition"};
  // Order matters in this comparison: the six survivors come in environment order, then the two
  // product entries from the arguments.
  const Entries expected{{"LANG", "C.UTF-8"},         {"APP_DIR", "/opt/app"},
                         {"APP_EQ", "a=b"},           {"APP_EMPTY", ""},
                         {"app_dir", "/lower"},       {"PRODUCTEDITION", "Own"},
                         {"ProductVersion", "1.2.3"}, {"ProductEdition", "Server"}};
  EXPECT_EQ(SystemEnvironmentEntries(environment, allow, "1.2.3", "Server"), expected);
}

TEST(SystemEnvironment, StarAllowsEverythingButSecrets) {
  const Entries expected{{"HOME", "/h"}, {"ProductVersion", "1"}, {"ProductEdition", "E"}};
  EXPECT_EQ(SystemEnvironmentEntries({"HOME=/h", "MY_KEY=k"}, {"*"}, "1", "E"), expected);
}

TEST(SystemEnvironment, DefaultListExposesNoCommonSecrets) {
  // HOME, PATH and USER fail because the default list does not name them. TAVRELO_API_KEY passes
  // the prefix TAVRELO_ and is stopped only by the secret check.
  const std::vector<std::string> environment{"HOME=/h",
                                             "PATH=/bin",
                                             "USER=ann",
                                             "LANG=C",
                                             "TZ=UTC",
                                             "TMPDIR=/tmp",
                                             "TAVRELO_DATA=/d",
                                             "TAVRELO_API_KEY=k",
                                             "AWS_SECRET_ACCESS_KEY=s",
                                             "PGPASSWORD=p"};
  const Entries expected{{"LANG", "C"},          {"TZ", "UTC"},           {"TMPDIR", "/tmp"},
                         {"TAVRELO_DATA", "/d"}, {"ProductVersion", "1"}, {"ProductEdition", "E"}};
  EXPECT_EQ(SystemEnvironmentEntries(environment, DefaultSystemEnvironmentAllowList(), "1", "E"),
            expected);
  // A listed entry that itself contained a mark could never expose anything, as the secret check
  // overrides the list.
  for (const std::string& entry : DefaultSystemEnvironmentAllowList())
    EXPECT_FALSE(IsSecretEnvironmentName(entry)) << entry;
}

TEST(SystemEnvironment, ReadsTheProcessEnvironment) {
  // The last argument 1 overwrites a value already set, so the expected "seen" does not depend on
  // the caller's environment.
  ASSERT_EQ(setenv("TAVRELO_ENV_PROBE", "seen", 1), 0);
  ASSERT_EQ(setenv("TAVRELO_ENV_PROBE_TOKEN", "hidden", 1), 0);
  // The narrow prefix keeps other variables, such as a TAVRELO_DATA set outside the test, out of
  // the exact comparison.
  const Entries entries =
      SystemEnvironmentEntries(std::vector<std::string>{"TAVRELO_ENV_*"}, "2", "Desk");
  // The entries own copies of the texts, so the variables can go before the comparison and do not
  // leak into later tests.
  unsetenv("TAVRELO_ENV_PROBE");
  unsetenv("TAVRELO_ENV_PROBE_TOKEN");
  const Entries expected{
      {"TAVRELO_ENV_PROBE", "seen"}, {"ProductVersion", "2"}, {"ProductEdition", "Desk"}};
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace qz
