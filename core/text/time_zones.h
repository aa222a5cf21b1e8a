// Time zones keyed by their Windows zone identifiers (the names stored settings use), with
// their biases: minutes to add to local time to get UTC, as Windows counts them. The zones and
// their rules come from ICU's Windows-zone mapping and time-zone data; the machine's zone is
// ICU's host zone (TZ, else /etc/localtime).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/object.h"
#include "core/core_intf.h"

namespace qz {

// Caption texts of the XML export's time-zone presence option (TQZExportXMLSpecifyTimeZone:
// stzNone, stzAllButDate, stzAll), for its registration with the enumeration descriptions.
inline constexpr std::string_view kExportXMLSpecifyTimeZoneCaption =
    "Presence of the Time Zone in the Date/Time Values";
inline constexpr std::string_view kExportXMLSpecifyTimeZoneCaptions[] = {
    "Do not specify", "Do not specify for Date", "Specify always"};

// Returned for an empty or unknown key.
inline constexpr int32_t kUnknownTimeZoneBias = 2147483647;

// IQZTimeZoneList is declared by the generated core/core_intf.h.

// The daylight state of the machine's zone, which decides the bias added for every zone.
enum class TQZTimeZoneState : uint8_t { Unknown, Standard, Daylight };

// One zone as the platform describes it.
struct TQZTimeZoneInfo {
  std::string Key;      // Windows zone identifier
  std::string Display;  // "(UTC+01:00) ..."
  int32_t Bias = 0;     // standard bias
  int32_t StandardBias = 0;
  int32_t DaylightBias = 0;  // 0 for a zone without daylight saving time
};

// The machine's zone: its key (empty when it has no Windows identifier) and its state.
struct TQZCurrentTimeZone {
  std::string Key;
  TQZTimeZoneState State = TQZTimeZoneState::Unknown;
};

// The bias of a zone under the machine's state.
int32_t EffectiveBias(const TQZTimeZoneInfo& zone, TQZTimeZoneState state) noexcept;

// Platform data through ICU at the given moment (milliseconds since 1970, UTC).
std::vector<TQZTimeZoneInfo> LoadTimeZones(double nowMs);
bool LoadTimeZone(std::string_view key, double nowMs, TQZTimeZoneInfo& zone);
// The zone named by an IANA identifier as the machine's zone.
TQZCurrentTimeZone CurrentTimeZoneOf(std::string_view ianaId, double nowMs);
// ICU's host zone now.
TQZCurrentTimeZone MachineTimeZone();

// A new list of every zone, sorted by bias from the largest to the smallest (west to east),
// equal biases by display name in byte order.
Ref<IQZTimeZoneList> CreateTimeZoneList();
Ref<IQZTimeZoneList> CreateTimeZoneList(std::vector<TQZTimeZoneInfo> zones,
                                        const TQZCurrentTimeZone& current);

// The bias of one zone by its key under the machine's current state; kUnknownTimeZoneBias for
// an empty or unknown key.
int32_t GetTimeZoneBias(std::string_view key);
int32_t GetTimeZoneBias(std::string_view key, const TQZCurrentTimeZone& current, double nowMs);

}  // namespace qz
