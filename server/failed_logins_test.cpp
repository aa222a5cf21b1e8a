#include "server/failed_logins.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"

namespace qz {
namespace {

using qz::testing::ErrorOf;

TEST(RingBuffer, KeepsTheNewestValuesInTimeOrder) {
  TQZRingBuffer<uint64_t> ring(3);
  for (uint64_t v : {1, 2, 3, 4, 5}) ring.Push(v);
  ASSERT_EQ(ring.Count(), 3u);
  EXPECT_EQ(ring.At(0), 3u);
  EXPECT_EQ(ring.Newest(), 5u);
  ring.Resize(5);  // grows: the same values from index 0
  ring.Push(6);
  EXPECT_EQ(ring.Count(), 4u);
  EXPECT_EQ(ring.At(0), 3u);
  EXPECT_EQ(ring.Newest(), 6u);
  ring.Resize(2);  // shrinks: the newest two
  EXPECT_EQ(ring.Count(), 2u);
  EXPECT_EQ(ring.At(0), 5u);
  EXPECT_EQ(ring.At(1), 6u);
}

struct TLimiterFixture {
  TQZFailedLoginLimits Limits{3, 60000};
  uint64_t Now = 1000000;
  TQZFailedLoginLimiter Limiter{[this] { return Limits; }, [this] { return Now; }};
  std::string Check(std::string_view name) {
    return ErrorOf([&] { Limiter.CheckLoginAllowed(name); });
  }
};

TEST(FailedLoginLimiter, RefusesWhileTooManyFailuresLieInTheWindow) {
  TLimiterFixture f;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f.Check("ann"), qz::testing::kNoError);
    f.Limiter.RegisterFailedLogin("ann");
    f.Now += 1000;
  }
  EXPECT_EQ(f.Check("ann"), "Maximum number of account login attempts was exceeded");
  EXPECT_EQ(f.Check("bob"), qz::testing::kNoError);  // per name
  // Once the oldest of the three is a minute old the next attempt is checked normally.
  f.Now = 1000000 + 60000 - 1;
  EXPECT_NE(f.Check("ann"), qz::testing::kNoError);
  f.Now = 1000000 + 60000;
  EXPECT_EQ(f.Check("ann"), qz::testing::kNoError);
}

// One account whatever the letter case of the name typed: failures recorded under the stored
// name refuse every spelling, and a login in another spelling clears the aged record.
TEST(FailedLoginLimiter, NamesDifferingInLetterCaseAreOneAccount) {
  TLimiterFixture f;
  for (const char* typed : {"ann", "Ann", "ANN"}) {
    EXPECT_EQ(f.Check(typed), qz::testing::kNoError);
    f.Limiter.RegisterFailedLogin(typed);
    f.Now += 1000;
  }
  for (const char* typed : {"ann", "Ann", "aNN"})
    EXPECT_EQ(f.Check(typed), "Maximum number of account login attempts was exceeded") << typed;
  f.Now = 1000000 + 60000 + 2000;
  f.Limiter.ClearAgedFailedLogins("ANN");
  f.Now = 1000000;  // the record is gone: even at its old time nothing refuses
  EXPECT_EQ(f.Check("ann"), qz::testing::kNoError);
}

TEST(FailedLoginLimiter, NegativeWindowNeverAges) {
  TLimiterFixture f;
  f.Limits.TimeoutMs = -1;
  for (int i = 0; i < 3; ++i) f.Limiter.RegisterFailedLogin("ann");
  f.Now += 1000000000;
  f.Limiter.ClearAgedFailedLogins("ann");  // a successful login in between clears nothing
  EXPECT_EQ(f.Check("ann"), "Maximum number of account login attempts was exceeded");
}

TEST(FailedLoginLimiter, LoweredLimitKeepsTheNewestFailures) {
  TLimiterFixture f;
  f.Limits.CountLimit = 5;
  for (uint64_t t : {1, 2, 3, 4}) {
    f.Now = t;
    f.Limiter.RegisterFailedLogin("ann");
  }
  f.Limits.CountLimit = 2;
  f.Now = 5;
  f.Limiter.RegisterFailedLogin("ann");
  EXPECT_EQ(f.Limiter.Failures("ann"), (std::vector<uint64_t>{4, 5}));
}

TEST(FailedLoginLimiter, ClearsOnlyAgedRecords) {
  TLimiterFixture f;
  f.Limiter.RegisterFailedLogin("ann");
  f.Now += 59999;
  f.Limiter.ClearAgedFailedLogins("ann");  // the failure is younger than the window
  EXPECT_EQ(f.Limiter.Failures("ann").size(), 1u);
  f.Now += 1;
  f.Limiter.ClearAgedFailedLogins("ann");
  EXPECT_TRUE(f.Limiter.Failures("ann").empty());
}

TEST(FailedLoginLimiter, OffWithoutALimit) {
  for (int32_t limit : {0, -1}) {
    TLimiterFixture f;
    f.Limits.CountLimit = limit;
    for (int i = 0; i < 10; ++i) f.Limiter.RegisterFailedLogin("ann");
    EXPECT_TRUE(f.Limiter.Failures("ann").empty());
    EXPECT_EQ(f.Check("ann"), qz::testing::kNoError);
  }
}

TEST(FailedLoginLimiter, LogsTheFailureWithWhatIsKnownOfTheClient) {
  auto logger = Make<TQZMemoryLogger>(llTrace);
  ScopedLogger scoped(logger.get());
  TQZFailedLoginLimiter::LogFailedLogin("ann", "Invalid username or password", {});
  TQZFailedLoginLimiter::LogFailedLogin("ann", "x", {"10.0.0.1", "", "H"});
  TQZFailedLoginLimiter::LogFailedLogin("ann", "x", {"10.0.0.1", "pc", "H"});
  const auto records = logger->Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Level, llWarn);
  EXPECT_EQ(records[0].Message, "Failed to log into ann account");
  EXPECT_NE(records[0].Extra.find("\"REASON\""), std::string::npos) << records[0].Extra;
  EXPECT_EQ(records[0].Extra.find("CLIENT_IP"), std::string::npos);
  EXPECT_NE(records[1].Extra.find("CLIENT_IP"), std::string::npos);
  EXPECT_EQ(records[1].Extra.find("HEADERS"), std::string::npos);  // no host: no headers
  EXPECT_NE(records[2].Extra.find("HEADERS"), std::string::npos);
}

}  // namespace
}  // namespace qz
