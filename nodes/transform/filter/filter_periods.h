// Relative date periods of the filter conditions: the first N units counted from a base date,
// the last N units counted back to it, and their complements, for days, ISO weeks, months,
// quarters and years.
//
//     TQZFilterPeriodBounds b = FilterPeriodBounds(frtLastPeriod, base, dptMonth, 3);
//     b.Start;      // 00:00:00 of the first day
//     b.End;        // 23:59:59 of the last day (what texts and PeriodEnd show)
//     b.Passes(v);  // Start <= v < the next unit's start
//
// An end of a unit is one second before the next unit's start, so a time within the last second
// of a period (23:59:59.5) would lie neither in "last N" nor in "not last N" when compared with
// the end itself. The comparisons therefore take the next unit's start, exclusively, wherever
// the end is the end of a unit; whole-second values give the same answers either way.
#pragma once

#include <cstdint>
#include <string>

#include "core/platform/sysutils.h"
#include "core/text/date_periods.h"
#include "core/text/locale_settings.h"
#include "nodes/transform/filter/filter_types.h"

namespace qz {

struct TQZFilterPeriodBounds {
  TDateTime Start = 0;
  TDateTime End = 0;
  // The next unit's start when End is the end of a unit (compared exclusively); else End.
  TDateTime Limit = 0;
  bool LimitExclusive = false;
  TQZFilterRelationType Relation = frtFirstPeriod;

  // start <= v <= end (first, last); v after the end (not first); v before the start (not
  // last). NaN passes nothing.
  bool Passes(double v) const noexcept {
    const bool belowLimit = LimitExclusive ? v < Limit : v <= Limit;
    switch (Relation) {
      case frtFirstPeriod:
      case frtLastPeriod:
        return v >= Start && belowLimit;
      case frtNotFirstPeriod:
        return LimitExclusive ? v >= Limit : v > Limit;
      case frtNotLastPeriod:
        return v < Start;
      default:
        return false;
    }
  }
};

// PeriodStart and PeriodEnd of a period relation (other relations: the base date).
TDateTime FilterPeriodStart(TQZFilterRelationType relation, TDateTime base, TQZDatePeriodType unit,
                            int32_t count) noexcept;
TDateTime FilterPeriodEnd(TQZFilterRelationType relation, TDateTime base, TQZDatePeriodType unit,
                          int32_t count) noexcept;
TQZFilterPeriodBounds FilterPeriodBounds(TQZFilterRelationType relation, TDateTime base,
                                         TQZDatePeriodType unit, int32_t count) noexcept;

// The description "%s %s %s from %s": "first" ("First" for one quarter) or "last", the count
// (empty for 1), the unit word by the count's grammatical number (none for a negative count),
// and "current date", "data set" or the base date as a date text of the settings.
std::string FilterPeriodText(TQZFilterRelationType relation, TQZDatePeriodType unit, int32_t count,
                             TQZDateSourceType source, TDateTime baseDate,
                             const TQZLocaleSettings* settings);

}  // namespace qz
