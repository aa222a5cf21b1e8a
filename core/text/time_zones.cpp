/*
 * Turns Windows zone keys into biases, display texts and a sorted list, with ICU supplying the
 * rules. A key is mapped to an IANA zone, a calendar of that zone gives its raw and daylight
 * offsets, and those milliseconds, positive east of UTC, become minutes of the opposite sign. The
 * machine's zone takes the reverse path, from IANA identifier to key, and adds a daylight state.
 * That one state picks the bias for every zone in the list, so a zone's own season at that moment
 * plays no part.
 */
#include "core/text/time_zones.h"

#include <unicode/ucal.h>
#include <unicode/uenum.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/format.h"
#include "core/text/strutils.h"

namespace qz {

namespace {

// Capacity in UTF-16 units. The identifier and key lookups below also reject a result of exactly
// this length, as ICU then had no room for the terminating zero.
constexpr int32_t kIdCapacity = 128;
constexpr double kMsPerMinute = 60000.0;

std::u16string ToUtf16(std::string_view s) { return Utf8ToUtf16(s, TQZUtfInvalid::Reject); }

// A calendar of one IANA zone, closed on scope exit.
class TZoneCalendar {
 public:
  explicit TZoneCalendar(std::u16string_view ianaId) {
    UErrorCode status = U_ZERO_ERROR;
    fCal = ucal_open(reinterpret_cast<const UChar*>(ianaId.data()),
                     static_cast<int32_t>(ianaId.size()), "en", UCAL_GREGORIAN, &status);
    if (U_FAILURE(status) && fCal) {
      ucal_close(fCal);
      fCal = nullptr;
    }
  }
  ~TZoneCalendar() {
    if (fCal) ucal_close(fCal);
  }
  TZoneCalendar(const TZoneCalendar&) = delete;
  TZoneCalendar& operator=(const TZoneCalendar&) = delete;
  explicit operator bool() const noexcept { return fCal != nullptr; }

  // Offsets in milliseconds at a moment.
  void OffsetsAt(double ms, int32_t& zoneOffset, int32_t& dstOffset) {
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(fCal, ms, &status);
    zoneOffset = ucal_get(fCal, UCAL_ZONE_OFFSET, &status);
    dstOffset = ucal_get(fCal, UCAL_DST_OFFSET, &status);
    // ICU calls do nothing once status holds a failure, so one check covers the three calls above.
    if (U_FAILURE(status)) zoneOffset = dstOffset = 0;
  }
  // The daylight saving offset of the year of ms with the largest size (0 without DST):
  // the 15th of every month is sampled, so both hemispheres are covered.
  int32_t YearDstOffset(double ms) {
    UErrorCode status = U_ZERO_ERROR;
    ucal_setMillis(fCal, ms, &status);
    // Read in the zone's local time, which near New Year can be in another year than UTC.
    const int32_t year = ucal_get(fCal, UCAL_YEAR, &status);
    int32_t best = 0;
    for (int32_t month = UCAL_JANUARY; month <= UCAL_DECEMBER; ++month) {
      // Reset for each month, so that a failed month is skipped without making the later ones
      // fail.
      status = U_ZERO_ERROR;
      ucal_setDateTime(fCal, year, month, 15, 12, 0, 0, &status);
      const int32_t dst = ucal_get(fCal, UCAL_DST_OFFSET, &status);
      // Sizes are compared without their sign, but best keeps it: -3600000 replaces 0 just as
      // 3600000 would.
      if (U_SUCCESS(status) && std::abs(dst) > std::abs(best)) best = dst;
    }
    // The calendar is left at noon on 15 December, so a caller that needs another moment has to
    // set it again.
    return best;
  }
  std::string StandardName() {
    UChar buf[kIdCapacity * 2];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        ucal_getTimeZoneDisplayName(fCal, UCAL_STANDARD, "en", buf, kIdCapacity * 2, &status);
    if (U_FAILURE(status) || n <= 0) return {};
    return Utf16UnitsToUtf8(buf, std::min(n, kIdCapacity * 2));
  }

 private:
  UCalendar* fCal = nullptr;
};

// The null region asks for ICU's default zone of the key, as several zones can share one: "W.
// Europe Standard Time" gives Europe/Berlin. An unknown key yields length 0 without an error
// status, hence the test on n.
std::u16string IanaIdForWindowsKey(std::string_view key) {
  const std::u16string key16 = ToUtf16(key);
  if (key16.empty()) return {};
  UChar id[kIdCapacity];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucal_getTimeZoneIDForWindowsID(reinterpret_cast<const UChar*>(key16.data()),
                                                   static_cast<int32_t>(key16.size()), nullptr, id,
                                                   kIdCapacity, &status);
  if (U_FAILURE(status) || n <= 0 || n >= kIdCapacity) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(id), static_cast<size_t>(n));
}

// An empty result stands for a zone with no Windows counterpart as well as for an ICU error.
std::string WindowsKeyForIanaId(std::u16string_view ianaId) {
  UChar key[kIdCapacity];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      ucal_getWindowsTimeZoneID(reinterpret_cast<const UChar*>(ianaId.data()),
                                static_cast<int32_t>(ianaId.size()), key, kIdCapacity, &status);
  if (U_FAILURE(status) || n <= 0 || n >= kIdCapacity) return {};
  return Utf16UnitsToUtf8(key, n);
}

// "(UTC+01:00)" from a bias of -60.
std::string UtcOffsetText(int32_t bias) {
  const int32_t offset = -bias;
  // The sign is printed apart from the digits, so offsets under an hour keep it: bias 30 gives
  // offset -30 and "(UTC-00:30)", where a signed hour of 0 would lose the minus.
  const int32_t a = offset < 0 ? -offset : offset;
  return Format("(UTC%s%.2d:%.2d)", {offset < 0 ? "-" : "+", a / 60, a % 60});
}

// The city part of an IANA identifier: "America/Argentina/Buenos_Aires" -> "Buenos Aires".
std::string CityOf(std::string id) {
  const size_t slash = id.rfind('/');
  if (slash != std::string::npos) id.erase(0, slash + 1);
  std::replace(id.begin(), id.end(), '_', ' ');
  return id;
}

class TQZTimeZoneList final : public TQZImplements<TQZInterfacedObject, IQZTimeZoneList> {
  QZ_CLASS(TQZTimeZoneList, TQZInterfacedObject)

 public:
  struct TTimeZone {
    int32_t Bias = 0;
    std::string Key;
    std::string Display;
  };

  TQZTimeZoneList(std::vector<TTimeZone> zones, std::string_view currentKey)
      : fZones(std::move(zones)) {
    std::stable_sort(fZones.begin(), fZones.end(), [](const TTimeZone& a, const TTimeZone& b) {
      if (a.Bias != b.Bias) return a.Bias > b.Bias;
      return a.Display < b.Display;
    });
    // The search has to follow the sort, as fCurrent is a position in the sorted list. An empty
    // key, or one that matches no zone, leaves it at -1.
    if (!currentKey.empty())
      for (size_t i = 0; i < fZones.size(); ++i)
        if (fZones[i].Key == currentKey) {
          fCurrent = static_cast<int32_t>(i);
          break;
        }
  }

  int32_t get_Count() override { return static_cast<int32_t>(fZones.size()); }
  int32_t Bias(int32_t index) override { return At(index).Bias; }
  std::string Key(int32_t index) override { return At(index).Key; }
  std::string DisplayName(int32_t index) override { return At(index).Display; }
  int32_t get_Current() override { return fCurrent; }
  std::string get_CurrentKey() override {
    return fCurrent < 0 ? std::string() : fZones[static_cast<size_t>(fCurrent)].Key;
  }

 private:
  // Bounds check shared by Bias, Key and DisplayName. The error carries the valid range, 0 to size
  // - 1.
  const TTimeZone& At(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= fZones.size())
      CreateIndexError(this, "Items", index, 0, static_cast<int32_t>(fZones.size()) - 1)->Raise();
    return fZones[static_cast<size_t>(index)];
  }

  std::vector<TTimeZone> fZones;
  // -1 while no zone is current; get_CurrentKey relies on that to return an empty string.
  int32_t fCurrent = -1;
};

}  // namespace

int32_t EffectiveBias(const TQZTimeZoneInfo& zone, TQZTimeZoneState state) noexcept {
  switch (state) {
    case TQZTimeZoneState::Standard:
      return zone.Bias + zone.StandardBias;
    case TQZTimeZoneState::Daylight:
      return zone.Bias + zone.DaylightBias;
    default:
      return zone.Bias;
  }
}

// On false, for a key without an IANA zone or a calendar that can't be opened, zone is left as it
// was.
bool LoadTimeZone(std::string_view key, double nowMs, TQZTimeZoneInfo& zone) {
  const std::u16string iana = IanaIdForWindowsKey(key);
  if (iana.empty()) return false;
  TZoneCalendar cal(iana);
  if (!cal) return false;
  int32_t zoneOffset = 0, dstNow = 0;
  cal.OffsetsAt(nowMs, zoneOffset, dstNow);
  zone.Key = key;
  // ICU's offset is added to UTC while a bias is added to local time, hence the minus: 3600000
  // gives -60. The raw offset excludes daylight time, so Berlin gives -60 in July too.
  zone.Bias = static_cast<int32_t>(-zoneOffset / kMsPerMinute);
  zone.StandardBias = 0;
  // Taken from the whole year, so that a zone now on standard time still reports its daylight
  // part.
  zone.DaylightBias = static_cast<int32_t>(-cal.YearDstOffset(nowMs) / kMsPerMinute);
  cal.OffsetsAt(nowMs, zoneOffset, dstNow);  // restore the calendar to now for its name
  std::string name = cal.StandardName();
  const std::string city = CityOf(Utf16UnitsToUtf8(reinterpret_cast<const UChar*>(iana.data()),
                                                   static_cast<int32_t>(iana.size())));
  // For Berlin this gives "(UTC+01:00) Central European Standard Time (Berlin)".
  zone.Display = UtcOffsetText(zone.Bias) + " " + (name.empty() ? city : name + " (" + city + ")");
  return true;
}

std::vector<TQZTimeZoneInfo> LoadTimeZones(double nowMs) {
  UErrorCode status = U_ZERO_ERROR;
  UEnumeration* ids =
      ucal_openTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    // Raise leaves the function, so the enumeration is closed first.
    if (ids) uenum_close(ids);
    CreateErrorFmt("Error attempting to read %s registry key: %s (error code %d)",
                   {"windowsZones", u_errorName(status), static_cast<int32_t>(status)})
        ->Raise();
  }
  // Many IANA zones map to one Windows key; the set keeps one of each, so a key is loaded once.
  std::set<std::string> keys;
  for (;;) {
    int32_t length = 0;
    status = U_ZERO_ERROR;
    const UChar* id = uenum_unext(ids, &length, &status);
    if (U_FAILURE(status) || !id) break;
    // ICU owns the text behind id and may reuse it on the next step, so it is converted at once.
    std::string key = WindowsKeyForIanaId(
        std::u16string_view(reinterpret_cast<const char16_t*>(id), static_cast<size_t>(length)));
    if (!key.empty()) keys.insert(std::move(key));
  }
  uenum_close(ids);
  std::vector<TQZTimeZoneInfo> zones;
  zones.reserve(keys.size());
  for (const std::string& key : keys) {
    TQZTimeZoneInfo zone;
    if (LoadTimeZone(key, nowMs, zone)) zones.push_back(std::move(zone));
  }
  return zones;
}

// State stays Unknown for a zone without daylight time in that year. Key and state are found
// independently, so a zone with no Windows key can still have a state.
TQZCurrentTimeZone CurrentTimeZoneOf(std::string_view ianaId, double nowMs) {
  TQZCurrentTimeZone current;
  const std::u16string id = ToUtf16(ianaId);
  if (id.empty()) return current;
  current.Key = WindowsKeyForIanaId(id);
  TZoneCalendar cal(id);
  if (!cal) return current;
  int32_t zoneOffset = 0, dstNow = 0;
  const bool usesDst = cal.YearDstOffset(nowMs) != 0;
  // YearDstOffset has moved the calendar; OffsetsAt sets it to nowMs before reading.
  cal.OffsetsAt(nowMs, zoneOffset, dstNow);
  if (usesDst)
    current.State = dstNow != 0 ? TQZTimeZoneState::Daylight : TQZTimeZoneState::Standard;
  return current;
}

TQZCurrentTimeZone MachineTimeZone() {
  UChar id[kIdCapacity];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucal_getHostTimeZone(id, kIdCapacity, &status);
  if (U_FAILURE(status) || n <= 0 || n >= kIdCapacity) return {};
  return CurrentTimeZoneOf(Utf16UnitsToUtf8(id, n), ucal_getNow());
}

// zones is taken by value, so its strings can be moved out without touching the caller's vector.
// The biases are fixed here and don't follow a later change of the machine's state.
Ref<IQZTimeZoneList> CreateTimeZoneList(std::vector<TQZTimeZoneInfo> zones,
                                        const TQZCurrentTimeZone& current) {
  std::vector<TQZTimeZoneList::TTimeZone> list;
  list.reserve(zones.size());
  for (TQZTimeZoneInfo& z : zones)
    list.push_back({EffectiveBias(z, current.State), std::move(z.Key), std::move(z.Display)});
  return Ref<IQZTimeZoneList>(Make<TQZTimeZoneList>(std::move(list), current.Key).get());
}

Ref<IQZTimeZoneList> CreateTimeZoneList() {
  const double now = ucal_getNow();
  return CreateTimeZoneList(LoadTimeZones(now), MachineTimeZone());
}

int32_t GetTimeZoneBias(std::string_view key, const TQZCurrentTimeZone& current, double nowMs) {
  if (key.empty()) return kUnknownTimeZoneBias;
  TQZTimeZoneInfo zone;
  if (!LoadTimeZone(key, nowMs, zone)) return kUnknownTimeZoneBias;
  return EffectiveBias(zone, current.State);
}

int32_t GetTimeZoneBias(std::string_view key) {
  // Answered before the machine's zone is looked up, which an empty key doesn't need.
  if (key.empty()) return kUnknownTimeZoneBias;
  return GetTimeZoneBias(key, MachineTimeZone(), ucal_getNow());
}

}  // namespace qz
