#include "data/table/data_states.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qz {
namespace {

// A failing step must not keep the later ones of a failed open's cleanup from running.
TEST(DataStates, RunEachQuietlyRunsEveryStepPastRaises) {
  std::string trail;
  RunEachQuietly([&] { trail += 'a'; }, [&]() -> void { throw std::runtime_error("b"); },
                 [&] {
                   trail += 'c';
                   throw 1;
                 },
                 [&] { trail += 'd'; });
  EXPECT_EQ(trail, "acd");
}

// A failed open only fails; an end that raises fails the open before the raise goes on.
TEST(DataStates, FinishOpenOrFailOrdersFailAndFinish) {
  struct TCase {
    bool failed;
    bool finishRaises;
    const char* trail;
    bool opened;
  };
  for (const TCase& c : {TCase{true, false, "fail", false}, TCase{false, false, "finish", true},
                         TCase{false, true, "finish fail", false}}) {
    std::string trail;
    bool opened = false;
    bool raised = false;
    try {
      opened = FinishOpenOrFail(
          c.failed, [&] { trail += trail.empty() ? "fail" : " fail"; },
          [&] {
            trail += "finish";
            if (c.finishRaises) throw std::runtime_error("end");
          });
    } catch (const std::runtime_error&) {
      raised = true;
    }
    EXPECT_EQ(trail, c.trail) << c.failed << c.finishRaises;
    EXPECT_EQ(opened, c.opened) << c.failed << c.finishRaises;
    EXPECT_EQ(raised, c.finishRaises) << c.failed << c.finishRaises;
  }
}

TEST(DataStates, ConfiguredStatesMapBothWays) {
  enum TState { sInactive, sConfiguring, sConfigured, sPartly, sActive };
  constexpr TQZConfiguredStates<TState> states{sInactive, sConfigured, sPartly, sActive};
  EXPECT_EQ(states.ForConfigurable(cosNotConfigured), sInactive);
  EXPECT_EQ(states.ForConfigurable(cosConfigured), sConfigured);
  EXPECT_EQ(states.ForConfigurable(cosDeferred), sPartly);
  EXPECT_EQ(states.ConfigurableOf(sActive), cosConfigured);
  EXPECT_EQ(states.ConfigurableOf(sConfigured), cosConfigured);
  EXPECT_EQ(states.ConfigurableOf(sPartly), cosDeferred);
  EXPECT_EQ(states.ConfigurableOf(sInactive), std::nullopt);
  EXPECT_EQ(states.ConfigurableOf(sConfiguring), std::nullopt);
}

}  // namespace
}  // namespace qz
