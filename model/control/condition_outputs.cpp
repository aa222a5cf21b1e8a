/*
 * Computes the GUIDs, captions, active flags and order of a condition node's outputs with
 * functions that share no state. ConditionLayoutGuids puts the groups in the outer loop and the
 * passing inputs in the inner one, and ConditionOutputFlags relies on the same order when it
 * divides an output's index by the passing count. ConditionPassingCount checks a layout before
 * that division. RestoreConditionOutputGuids brings loaded outputs back to such a list of expected
 * GUIDs.
 */
#include "model/control/condition_outputs.h"

#include <algorithm>
#include <array>
#include <memory>

#include "core/errors/exceptions.h"
#include "core/values/name_guid.h"

namespace qz {

namespace {

// The 16 bytes of a GUID with its three number fields big-endian.
std::array<uint8_t, 16> NetworkBytes(const TGUID& g) {
  std::array<uint8_t, 16> b{};
  // Shifts give the same bytes on every machine, which a copy of the memory would not: D1 =
  // 0x01234567 becomes 01 23 45 67. D4 is already a byte array and is copied as it is.
  b[0] = static_cast<uint8_t>(g.D1 >> 24);
  b[1] = static_cast<uint8_t>(g.D1 >> 16);
  b[2] = static_cast<uint8_t>(g.D1 >> 8);
  b[3] = static_cast<uint8_t>(g.D1);
  b[4] = static_cast<uint8_t>(g.D2 >> 8);
  b[5] = static_cast<uint8_t>(g.D2);
  b[6] = static_cast<uint8_t>(g.D3 >> 8);
  b[7] = static_cast<uint8_t>(g.D3);
  std::copy(std::begin(g.D4), std::end(g.D4), b.begin() + 8);
  return b;
}

}  // namespace

TGUID ConditionOutputGuid(const TGUID& group, const TGUID& input) {
  TQZNameBasedGuidBuilder builder;
  NameBasedGuidBegin(builder, kConditionOutputNamespace);
  const std::array<uint8_t, 16> g = NetworkBytes(group), i = NetworkBytes(input);
  // Group before input is part of an output's identity; swapping the two would change the GUIDs.
  NameBasedGuidAdd(builder, g.data(), static_cast<uint32_t>(g.size()));
  NameBasedGuidAdd(builder, i.data(), static_cast<uint32_t>(i.size()));
  return NameBasedGuidEnd(builder);
}

std::string ConditionOutputCaption(std::string_view groupCaption, std::string_view inputCaption) {
  return Format(kConditionOutputCaptionFormat, {groupCaption, inputCaption});
}

int32_t ConditionPassingCount(int32_t outputCount, int32_t groupCount) {
  // Comes before the check of the groups, so no outputs give 0 even with no groups.
  if (outputCount == 0) return 0;
  // The group count is tested first, so the remainder is never taken by zero. 6 outputs over 3
  // groups give 2; 7 leave 1 and raise.
  if (groupCount <= 0 || outputCount < 0 || outputCount % groupCount != 0)
    throw EQZException(Format(SConditionOutputLayoutBroken, {outputCount, groupCount}));
  return outputCount / groupCount;
}

std::vector<bool> ConditionOutputFlags(std::span<const bool> groupFlags, int32_t outputCount) {
  const int32_t groups = static_cast<int32_t>(groupFlags.size());
  const int32_t p = ConditionPassingCount(outputCount, groups);
  std::vector<bool> flags(static_cast<size_t>(outputCount));
  // p is 0 only without outputs, and then the loop does not run. With p = 2, outputs 2 and 3 take
  // flag 1.
  for (int32_t k = 0; k < outputCount; ++k) flags[static_cast<size_t>(k)] = groupFlags[k / p];
  return flags;
}

std::vector<bool> ConditionOutputFlags(const std::vector<bool>& groupFlags, int32_t outputCount) {
  // std::vector<bool> packs its bits and offers no bool array to a span, hence the copy.
  std::unique_ptr<bool[]> flags(new bool[groupFlags.size()]);
  for (size_t i = 0; i < groupFlags.size(); ++i) flags[i] = groupFlags[i];
  return ConditionOutputFlags(std::span<const bool>(flags.get(), groupFlags.size()), outputCount);
}

TQZConditionOutputOrder RestoreConditionOutputGuids(std::span<const TGUID> outputs,
                                                    std::span<const TGUID> expected) {
  TQZConditionOutputOrder result;
  const size_t count = outputs.size();
  std::vector<int32_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<int32_t>(i);
  std::vector<TGUID> guids(outputs.begin(), outputs.end());
  size_t n = 0;
  // Found GUIDs move their outputs into place.
  for (; n < expected.size() && n < count; ++n) {
    // Searching from n on keeps a duplicate GUID from pulling an output out of a settled place.
    auto it = std::find(guids.begin() + static_cast<ptrdiff_t>(n), guids.end(), expected[n]);
    if (it == guids.end()) break;
    const size_t at = static_cast<size_t>(it - guids.begin());
    if (at != n) {
      // Move (not swap): the outputs in between keep their relative order.
      std::rotate(guids.begin() + static_cast<ptrdiff_t>(n), it, it + 1);
      // Turned exactly like guids, so both lists keep describing the same output at each position.
      std::rotate(order.begin() + static_cast<ptrdiff_t>(n),
                  order.begin() + static_cast<ptrdiff_t>(at),
                  order.begin() + static_cast<ptrdiff_t>(at) + 1);
    }
  }
  // From the first missing one on, by position.
  for (; n < expected.size() && n < count; ++n) guids[n] = expected[n];
  result.Order = std::move(order);
  result.Guids = std::move(guids);
  return result;
}

std::vector<TGUID> ConditionLayoutGuids(std::span<const TGUID> groups,
                                        std::span<const TGUID> passingInputs) {
  std::vector<TGUID> guids;
  guids.reserve(groups.size() * passingInputs.size());
  for (const TGUID& g : groups)
    for (const TGUID& i : passingInputs) guids.push_back(ConditionOutputGuid(g, i));
  return guids;
}

}  // namespace qz
