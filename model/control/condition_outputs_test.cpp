// The outputs of a condition node: captions, name-based GUIDs (checked against vectors made
// with Python's hashlib), the layout check before dividing, the flags per output and the
// normalisation of loaded GUIDs.
#include "model/control/condition_outputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors/exceptions.h"

namespace qz {
namespace {

// The bytes within each number field of kA and kT1 are equal, so a wrong byte order would not show
// in them. kB and kT2 have differing bytes there and reveal it.
constexpr TGUID kA = Guid("{11111111-2222-3333-4444-555555555555}");
constexpr TGUID kB = Guid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
constexpr TGUID kT1 = Guid("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
constexpr TGUID kT2 = Guid("{01234567-89AB-CDEF-0123-456789ABCDEF}");

TEST(ConditionOutputs, GuidsAreVersion3OverTheGroupThenTheInputInNetworkOrder) {
  // python3: uuid.UUID(bytes=md5(ns.bytes + group.bytes + input.bytes) with version 3 and the
  // RFC 4122 variant set).
  struct Case {
    TGUID Group, Input;
    const char* Expected;
  };
  // Listed group by group and input by input, so entry k is also the expected GUID of output k in
  // the layout checked below.
  const std::vector<Case> cases = {
      {kA, kT1, "{B6CD8CF7-D3A8-3BE7-9003-74D692BF44EC}"},
      {kA, kT2, "{6BB89052-2826-31CF-9A58-33AA8F367205}"},
      {kB, kT1, "{E83DB2A5-40B8-3ABD-BF93-F364C945C525}"},
      {kB, kT2, "{9C05BC1A-6036-3786-9E22-2BD45B2B457E}"},
      {kOtherwiseGroupGuid, kT1, "{9FE6B771-E74D-3223-8B72-033968CF9BCF}"},
      {kOtherwiseGroupGuid, kT2, "{3581A5A4-B198-3C4D-B684-B770C19A113A}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GuidToString(ConditionOutputGuid(c.Group, c.Input)), c.Expected);
  const TGUID groups[] = {kA, kB, kOtherwiseGroupGuid};
  const TGUID inputs[] = {kT1, kT2};
  const std::vector<TGUID> layout = ConditionLayoutGuids(groups, inputs);
  // Stops the test on a wrong size, because the loop indexes cases by the layout's positions and
  // could run past their end.
  ASSERT_EQ(layout.size(), 6u);
  for (size_t k = 0; k < layout.size(); ++k)
    EXPECT_EQ(GuidToString(layout[k]), cases[k].Expected) << k;
}

TEST(ConditionOutputs, CaptionsJoinGroupAndInput) {
  std::vector<std::string> captions;
  // The group is the outer loop, as in the layout, so the captions come out in output order.
  for (const char* group : {"A", "B", "Otherwise"})
    for (const char* input : {"T1", "T2"}) captions.push_back(ConditionOutputCaption(group, input));
  EXPECT_EQ(captions, (std::vector<std::string>{"A - T1", "A - T2", "B - T1", "B - T2",
                                                "Otherwise - T1", "Otherwise - T2"}));
}

TEST(ConditionOutputs, TheLayoutIsCheckedBeforeDividing) {
  EXPECT_EQ(ConditionPassingCount(6, 3), 2);
  EXPECT_EQ(ConditionPassingCount(0, 3), 0);  // no passing input: no outputs
  struct Case {
    int32_t Outputs, Groups;
    const char* Message;
  };
  // Two outputs over 3 groups would give a passing count of 0 although outputs exist, 7 leave a
  // remainder of 1, and 4 over 0 groups would divide by zero.
  for (const Case& c : {Case{2, 3,
                             "The condition node has 2 outputs, which do not divide into 3 "
                             "branch groups"},
                        Case{7, 3,
                             "The condition node has 7 outputs, which do not divide into 3 "
                             "branch groups"},
                        Case{4, 0,
                             "The condition node has 4 outputs, which do not divide into 0 "
                             "branch groups"}}) {
    try {
      ConditionPassingCount(c.Outputs, c.Groups);
      // Reached only when nothing was raised; it names the pair that passed by mistake.
      ADD_FAILURE() << c.Outputs << " " << c.Groups;
    } catch (const EQZException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // After a run where B holds only B's outputs are active.
  EXPECT_EQ(ConditionOutputFlags(std::vector<bool>{false, true, false}, 6),
            (std::vector<bool>{false, false, true, true, false, false}));
  // No outputs are a sound layout whatever the groups' flags are, so the result is empty and
  // nothing is raised.
  EXPECT_TRUE(ConditionOutputFlags(std::vector<bool>{true, false}, 0).empty());
  // 3 outputs over 2 groups leave 1, and the layout check raises through this overload too.
  EXPECT_THROW(ConditionOutputFlags(std::vector<bool>{true, false}, 3), EQZException);
}

TEST(ConditionOutputs, LoadedGuidsAreNormalisedToTheirPlaces) {
  // x and y are not expected in any case; e0 to e2 are the remembered layout.
  const TGUID x = Guid("{99999999-0000-0000-0000-000000000001}");
  const TGUID y = Guid("{99999999-0000-0000-0000-000000000002}");
  const TGUID e0 = Guid("{00000000-0000-0000-0000-000000000010}");
  const TGUID e1 = Guid("{00000000-0000-0000-0000-000000000011}");
  const TGUID e2 = Guid("{00000000-0000-0000-0000-000000000012}");
  struct Case {
    const char* Name;
    std::vector<TGUID> Outputs, Expected;
    std::vector<int32_t> Order;
    std::vector<TGUID> Guids;
  };
  // In the second case e0 moves from 1 to 0, giving the order 1, 0, 2, and then e1 moves from 2 to
  // 1, giving 1, 2, 0. In the fourth e0 and e1 are found, but e2 is not, so x takes it by
  // position. In the third the search already ends at e0, and all three are assigned by position.
  const std::vector<Case> cases = {
      {"in place", {e0, e1, e2}, {e0, e1, e2}, {0, 1, 2}, {e0, e1, e2}},
      {"found ones move into place", {e2, e0, e1}, {e0, e1, e2}, {1, 2, 0}, {e0, e1, e2}},
      {"other GUIDs take theirs by position", {x, y, e2}, {e0, e1, e2}, {0, 1, 2}, {e0, e1, e2}},
      {"from the first missing one on", {e1, x, e0}, {e0, e1, e2}, {2, 0, 1}, {e0, e1, e2}},
      {"surplus outputs keep theirs", {e0, x}, {e0}, {0, 1}, {e0, x}},
  };
  for (const Case& c : cases) {
    const TQZConditionOutputOrder r = RestoreConditionOutputGuids(c.Outputs, c.Expected);
    // Order and GUIDs are checked separately: an output can receive the right GUID by position
    // without having moved.
    EXPECT_EQ(r.Order, c.Order) << c.Name;
    EXPECT_EQ(r.Guids, c.Guids) << c.Name;
  }
}

}  // namespace
}  // namespace qz
