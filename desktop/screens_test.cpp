// The displays the window is placed on: what the X server tells, and the default without one.
#include "desktop/screens.h"

#include <gtest/gtest.h>

#include "core/testing/scoped_env.h"

namespace qz::desktop {
namespace {

// Side by side: kRight is 2560 x 1440 and begins at 1280, where kLeft ends.
const TQZRect kLeft{0, 0, 1280, 800}, kRight{1280, 0, 3840, 1440};

TEST(Screens, FromTheMonitorsAndTheWorkArea) {
  const TQZRect panel{0, 0, 3840, 1400};  // the desktop's work area over both, less a panel
  const TQZRect off{5000, 5000, 6000, 6000};
  struct TCase {
    const char* Name;
    std::vector<TQZRect> Monitors;
    int Primary;
    const TQZRect* WorkArea;
    TQZRect PrimaryWorkArea;
    std::vector<TQZRect> Displays;
  };
  // Clipping panel to kRight takes the larger Left, 1280, and the smaller Bottom, 1400. off shares
  // nothing with kLeft: 1280 - 5000 is negative, so the monitor's full area stays. In the last
  // case index 0 names an empty monitor, and the first one with a size takes over.
  const TCase cases[] = {
      {"one monitor", {kLeft}, 0, nullptr, kLeft, {kLeft}},
      {"the primary one's area", {kLeft, kRight}, 1, nullptr, kRight, {kLeft, kRight}},
      {"no primary: the first", {kLeft, kRight}, -1, nullptr, kLeft, {kLeft, kRight}},
      {"a bad index: the first", {kLeft, kRight}, 7, nullptr, kLeft, {kLeft, kRight}},
      {"work area clipped", {kLeft, kRight}, 1, &panel, {1280, 0, 3840, 1400}, {kLeft, kRight}},
      {"work area elsewhere", {kLeft}, 0, &off, kLeft, {kLeft}},
      {"empty monitors left out", {{0, 0, 0, 0}, kRight}, 0, nullptr, kRight, {kRight}},
  };
  for (const TCase& c : cases) {
    // Names the case in a failure message, since they share the same checks.
    SCOPED_TRACE(c.Name);
    const TQZScreens s = ScreensFromMonitors(c.Monitors, c.Primary, c.WorkArea);
    EXPECT_EQ(s.PrimaryWorkArea, c.PrimaryWorkArea);
    EXPECT_EQ(s.Displays, c.Displays);
  }
}

TEST(Screens, WithoutADisplayTheDefault) {
  const TQZScreens fallback;
  EXPECT_EQ(fallback.PrimaryWorkArea, (TQZRect{0, 0, 1920, 1080}));
  EXPECT_EQ(ScreensFromMonitors({}, 0, nullptr).Displays, fallback.Displays);
  {
    // Holds to the end of the block; with no name to connect to, ReadScreens returns the default
    // before it tries to open a display.
    ScopedEnv none("DISPLAY", nullptr);
    EXPECT_EQ(ReadScreens().Displays, fallback.Displays);
  }
  // A display nobody serves.
  EXPECT_EQ(ReadScreens(":917").PrimaryWorkArea, fallback.PrimaryWorkArea);
}

}  // namespace
}  // namespace qz::desktop
