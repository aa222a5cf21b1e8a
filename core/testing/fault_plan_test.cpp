/*
 * Checks which operations a fault plan lets fail. Each case arranges rules on a fresh plan, then
 * ten writes are asked about and their outcomes compared as a string.
 */
#include "core/testing/fault_plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qz {
namespace {

using testing::TFaultOp;
using testing::TFaultPlan;

// Which of the first ten writes fail, as a string of 'x' (fails) and '.' (passes).
std::string Pattern(TFaultPlan& plan) {
  std::string s;
  // Asking also counts the operation, so a call uses up ten writes of the plan.
  for (int i = 0; i < 10; ++i) s += plan.Next(TFaultOp::Write) ? 'x' : '.';
  return s;
}

TEST(FaultPlan, WhichOperationsFail) {
  const struct {
    const char* What;
    std::function<void(TFaultPlan&)> Arrange;
    const char* Expected;
  } cases[] = {
      {"none", [](TFaultPlan&) {}, ".........."},
      {"third", [](TFaultPlan& p) { p.Fail(TFaultOp::Write, 3); }, "..x......."},
      {"third and later", [](TFaultPlan& p) { p.Fail(TFaultOp::Write, 3, {}, true); },
       "..xxxxxxxx"},
      {"all", [](TFaultPlan& p) { p.FailAll(TFaultOp::Write); }, "xxxxxxxxxx"},
      {"after two more, counted from now",
       [](TFaultPlan& p) {
         // This write raises the count to 1, so the rule starts at 1 + 2 + 1 = 4. The pattern
         // covers writes 2 to 11: 2 and 3 pass, the rest fail.
         p.Next(TFaultOp::Write);
         p.FailAfter(TFaultOp::Write, 2);
       },
       "..xxxxxxxx"},  // the pattern starts at the second write
      {"three times after two, then healed",
       [](TFaultPlan& p) { p.FailTimes(TFaultOp::Write, 2, 3); }, "..xxx....."},
      {"no times", [](TFaultPlan& p) { p.FailTimes(TFaultOp::Write, 0, 0); }, ".........."},
      {"other kinds stay whole", [](TFaultPlan& p) { p.FailAll(TFaultOp::Read); }, ".........."},
      {"healed", [](TFaultPlan& p) { p.FailAll(TFaultOp::Write).Heal(TFaultOp::Write); },
       ".........."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // Counts and rules live in the plan, so sharing one would shift the next case's pattern.
    TFaultPlan plan;
    c.Arrange(plan);
    EXPECT_EQ(Pattern(plan), c.Expected);
  }
}

}  // namespace
}  // namespace qz
