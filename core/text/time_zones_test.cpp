/*
 * Checks the time zone functions against ICU's real data and against hand-made zones with known
 * biases. Two fixed moments in 2024, one in July and one in January, let daylight time be seen in
 * both hemispheres without depending on the day of the run. Tests that need the host zone set TZ
 * through a scoped helper, which works because MachineTimeZone asks ICU again on each call.
 */
#include "core/text/time_zones.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/errors/exceptions.h"

namespace qz {
namespace {

// Noon UTC of a date in milliseconds since 1970: 15 July 2024 gives 1721044800000.
double MsOf(std::chrono::year_month_day d) {
  using namespace std::chrono;
  return static_cast<double>(
      duration_cast<milliseconds>(sys_days(d).time_since_epoch() + hours(12)).count());
}

const double kJuly = MsOf(std::chrono::year{2024} / std::chrono::July / 15);
const double kJanuary = MsOf(std::chrono::year{2024} / std::chrono::January / 15);

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) fOld = old;
    setenv("TZ", tz, 1);
  }
  ~ScopedTz() {
    if (fOld)
      setenv("TZ", fOld->c_str(), 1);
    else
      unsetenv("TZ");
  }

 private:
  // Without a value when TZ was not set, which the destructor must tell apart from a TZ set to an
  // empty string.
  std::optional<std::string> fOld;
};

// Loads at a July moment and still expects standard biases, as daylight time is reported apart:
// Berlin is -60 with a daylight part of -60, not -120.
TEST(TimeZones, ZonesByWindowsKey) {
  struct Case {
    const char* Key;
    int32_t Bias, DaylightBias;
    const char* DisplayPrefix;
  } cases[] = {
      {"W. Europe Standard Time", -60, -60, "(UTC+01:00) Central European Standard Time"},
      {"Tokyo Standard Time", -540, 0, "(UTC+09:00) "},
      {"Eastern Standard Time", 300, -60, "(UTC-05:00) "},
      {"AUS Eastern Standard Time", -600, -60, "(UTC+10:00) "},  // daylight time in January
      {"India Standard Time", -330, 0, "(UTC+05:30) "},
      {"UTC", 0, 0, "(UTC+00:00) "},
  };
  for (const Case& c : cases) {
    TQZTimeZoneInfo z;
    ASSERT_TRUE(LoadTimeZone(c.Key, kJuly, z)) << c.Key;
    EXPECT_EQ(z.Key, c.Key);
    EXPECT_EQ(z.Bias, c.Bias) << c.Key;
    EXPECT_EQ(z.StandardBias, 0);
    EXPECT_EQ(z.DaylightBias, c.DaylightBias) << c.Key;
    // rfind from position 0 can match only at the start, so this is a prefix test. Prefixes that
    // end after the offset leave the wording of the name to ICU.
    EXPECT_EQ(z.Display.rfind(c.DisplayPrefix, 0), 0u) << z.Display;
  }
  TQZTimeZoneInfo z;
  EXPECT_FALSE(LoadTimeZone("Nowhere Standard Time", kJuly, z));
  EXPECT_FALSE(LoadTimeZone("", kJuly, z));
}

// Tokyo has no daylight time in the year, so its state is Unknown and not Standard. The made-up
// zone raises no error and yields an empty key.
TEST(TimeZones, MachineStateFromItsZone) {
  struct Case {
    const char* Iana;
    double When;
    const char* Key;
    TQZTimeZoneState State;
  } cases[] = {
      {"Europe/Berlin", kJuly, "W. Europe Standard Time", TQZTimeZoneState::Daylight},
      {"Europe/Berlin", kJanuary, "W. Europe Standard Time", TQZTimeZoneState::Standard},
      {"Australia/Sydney", kJanuary, "AUS Eastern Standard Time", TQZTimeZoneState::Daylight},
      {"Asia/Tokyo", kJuly, "Tokyo Standard Time", TQZTimeZoneState::Unknown},
      {"Nowhere/City", kJuly, "", TQZTimeZoneState::Unknown},
  };
  for (const Case& c : cases) {
    const TQZCurrentTimeZone cur = CurrentTimeZoneOf(c.Iana, c.When);
    EXPECT_EQ(cur.Key, c.Key) << c.Iana;
    EXPECT_EQ(cur.State, c.State) << c.Iana;
  }
  ScopedTz tz("Asia/Tokyo");
  EXPECT_EQ(MachineTimeZone().Key, "Tokyo Standard Time");
}

TEST(TimeZones, EffectiveBias) {
  // LoadTimeZone writes a standard part of 0; the 5 here makes Standard distinguishable from
  // Unknown.
  const TQZTimeZoneInfo z{"k", "d", 300, 5, -60};
  EXPECT_EQ(EffectiveBias(z, TQZTimeZoneState::Unknown), 300);
  EXPECT_EQ(EffectiveBias(z, TQZTimeZoneState::Standard), 305);
  EXPECT_EQ(EffectiveBias(z, TQZTimeZoneState::Daylight), 240);
}

// Under Daylight the Mid zones become -60 - 60 = -120 and tie with East at -120 + 0. Display bytes
// settle the tie: B (0x42) sorts before a (0x61), and "(UTC+01" before "(UTC+02".
TEST(TimeZones, ListOrderAndCurrent) {
  std::vector<TQZTimeZoneInfo> zones = {
      {"East", "(UTC+02:00) b", -120, 0, 0},  {"West", "(UTC-05:00) w", 300, 0, -60},
      {"Mid2", "(UTC+01:00) b", -60, 0, -60}, {"Mid1", "(UTC+01:00) B", -60, 0, -60},
      {"Mid3", "(UTC+01:00) a", -60, 0, -60},
  };
  Ref<IQZTimeZoneList> list =
      CreateTimeZoneList(zones, TQZCurrentTimeZone{"Mid2", TQZTimeZoneState::Daylight});
  ASSERT_EQ(list->get_Count(), 5);
  // Daylight: every bias includes its zone's daylight bias; equal biases by display bytes.
  const char* keys[] = {"West", "Mid1", "Mid3", "Mid2", "East"};
  const int32_t biases[] = {240, -120, -120, -120, -120};
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list->Key(i), keys[i]) << i;
    EXPECT_EQ(list->Bias(i), biases[i]) << i;
  }
  EXPECT_EQ(list->DisplayName(0), "(UTC-05:00) w");
  // Mid2's position after sorting, not its place 2 in the input.
  EXPECT_EQ(list->get_Current(), 3);
  EXPECT_EQ(list->get_CurrentKey(), "Mid2");
  try {
    list->Bias(5);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Index value 5 of \"Items\" parameter is out of [0; 4] range");
  }
  EXPECT_THROW(list->Key(-1), Exception);

  Ref<IQZTimeZoneList> other =
      CreateTimeZoneList(zones, TQZCurrentTimeZone{"Elsewhere", TQZTimeZoneState::Standard});
  // No zone has the key Elsewhere, so nothing is current. zones could be passed again because the
  // first call worked on a copy.
  EXPECT_EQ(other->get_Current(), -1);
  EXPECT_EQ(other->get_CurrentKey(), "");
  EXPECT_EQ(other->Bias(0), 300);
}

TEST(TimeZones, FullListFromIcu) {
  Ref<IQZTimeZoneList> list =
      CreateTimeZoneList(LoadTimeZones(kJuly), CurrentTimeZoneOf("Europe/Berlin", kJuly));
  // A lower bound, since the exact number of zones depends on ICU's data.
  ASSERT_GT(list->get_Count(), 100);
  EXPECT_EQ(list->get_CurrentKey(), "W. Europe Standard Time");
  EXPECT_EQ(list->Bias(list->get_Current()), -120);
  for (int32_t i = 1; i < list->get_Count(); ++i) {
    ASSERT_GE(list->Bias(i - 1), list->Bias(i)) << i;
    if (list->Key(i) == "Tokyo Standard Time") {
      EXPECT_EQ(list->Bias(i), -540);
    }
    if (list->Key(i) == "GMT Standard Time") {
      // London's standard bias of 0 plus its daylight part of -60, applied because Berlin is on
      // daylight time.
      EXPECT_EQ(list->Bias(i), -60);
    }
  }
}

TEST(TimeZones, BiasByKey) {
  const TQZCurrentTimeZone berlinSummer = CurrentTimeZoneOf("Europe/Berlin", kJuly);
  // Berlin's Daylight state gives 300 - 60; Tokyo's Unknown state below leaves the standard 300.
  EXPECT_EQ(GetTimeZoneBias("Eastern Standard Time", berlinSummer, kJuly), 240);
  EXPECT_EQ(GetTimeZoneBias("Eastern Standard Time", CurrentTimeZoneOf("Asia/Tokyo", kJuly), kJuly),
            300);
  EXPECT_EQ(GetTimeZoneBias("", berlinSummer, kJuly), kUnknownTimeZoneBias);
  EXPECT_EQ(GetTimeZoneBias("Nowhere Standard Time", berlinSummer, kJuly), 2147483647);
  ScopedTz tz("Asia/Tokyo");
  // This overload reads the clock, but Tokyo's bias is the same all year, so the day of the run
  // doesn't matter.
  EXPECT_EQ(GetTimeZoneBias("Tokyo Standard Time"), -540);
  EXPECT_EQ(GetTimeZoneBias(""), 2147483647);
  EXPECT_EQ(GetTimeZoneBias("Nowhere Standard Time"), 2147483647);
}

}  // namespace
}  // namespace qz
