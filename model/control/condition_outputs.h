// The outputs of a condition node: one per pair (group, passing input), group g < N being
// branch g and group N "Otherwise" (N branches), inputs in item order within a group:
//
//     branches A, B; passing inputs T1, T2
//     0 "A - T1"  1 "A - T2"  2 "B - T1"  3 "B - T2"  4 "Otherwise - T1"  5 "Otherwise - T2"
//
// Output k belongs to group k / P and carries passing input k % P (P passing inputs). Its GUID
// is the name-based GUID (MD5, version 3) of the group's GUID followed by the input item's
// GUID in the condition-output namespace, so an output keeps its GUID in every layout and on
// every machine; the group GUID of "Otherwise" is fixed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/types.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TGUID kConditionOutputNamespace = Guid("{1AC075C2-78D7-3062-91E9-0E54FC2EA8D4}");
inline constexpr TGUID kOtherwiseGroupGuid = Guid("{32855E50-6835-3869-95CB-CCC02A87A5A8}");
inline constexpr std::string_view kConditionOutputCaptionFormat = "%s - %s";

inline constexpr TQZMessage<2> SConditionOutputLayoutBroken =
    "The condition node has %d outputs, which do not divide into %d branch groups";

// The GUID of the output of group (a branch's GUID or kOtherwiseGroupGuid) for an input item.
TGUID ConditionOutputGuid(const TGUID& group, const TGUID& input);
// "<group caption> - <input caption>".
std::string ConditionOutputCaption(std::string_view groupCaption, std::string_view inputCaption);

// The number of passing inputs P of a layout of outputCount outputs over groupCount groups
// (branches + 1). A sound layout has outputCount = P * groupCount with P > 0, or no outputs
// (P = 0); anything else raises SConditionOutputLayoutBroken instead of dividing by zero or
// marking outputs of the wrong group.
int32_t ConditionPassingCount(int32_t outputCount, int32_t groupCount);

// Each output's IsActiveBranch after a run: output k takes the flag of group k / P.
std::vector<bool> ConditionOutputFlags(std::span<const bool> groupFlags, int32_t outputCount);
std::vector<bool> ConditionOutputFlags(const std::vector<bool>& groupFlags, int32_t outputCount);

// The outputs' GUIDs after a load, normalised: expected[n] is the GUID of position n in the
// remembered layout (group by group, passing input by passing input). While every expected
// GUID is found among the outputs, the output carrying it moves to position n; from the first
// expected GUID that no output carries onwards, the outputs take the expected GUIDs by
// position. Answers the new order (indexes into outputs) and fills guids with the GUID of each
// position. Outputs beyond the expected ones keep their GUIDs, after the others.
struct TQZConditionOutputOrder {
  std::vector<int32_t> Order;  // position -> index of the output in the loaded list
  std::vector<TGUID> Guids;    // position -> the GUID the output carries from now on
};
TQZConditionOutputOrder RestoreConditionOutputGuids(std::span<const TGUID> outputs,
                                                    std::span<const TGUID> expected);

// The expected GUIDs of a layout: for every group in order, every passing input in order.
std::vector<TGUID> ConditionLayoutGuids(std::span<const TGUID> groups,
                                        std::span<const TGUID> passingInputs);

}  // namespace qz
