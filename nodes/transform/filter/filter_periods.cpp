/*
 * Turns a relative period condition into a start, an end and a limit around a base date, and words
 * it for display. FilterPeriodBounds combines FilterPeriodStart and FilterPeriodEnd and adds the
 * limit that Passes compares with. The functions keep no state. A negated relation gets the same
 * window as its plain one, and Passes tells the two apart.
 */
#include "nodes/transform/filter/filter_periods.h"

#include <cmath>

#include "core/text/format.h"
#include "core/text/number_text.h"

namespace qz {

namespace {

bool FirstKind(TQZFilterRelationType r) noexcept {
  return r == frtFirstPeriod || r == frtNotFirstPeriod;
}

}  // namespace

TDateTime FilterPeriodStart(TQZFilterRelationType relation, TDateTime base, TQZDatePeriodType unit,
                            int32_t count) noexcept {
  if (!IsPeriodRelation(relation)) return base;
  // The window opens with the unit that holds the base, whatever the count: the first 3 months
  // from 15 March start on 1 March.
  if (FirstKind(relation)) return PeriodWindowBound(base, unit, -1);
  // -N without overflow for the most negative count.
  const int32_t k = count == INT32_MIN ? INT32_MAX : -count;
  // The base's own unit counts as one of the N, so the last 3 months from 15 March start on 1
  // January.
  return PeriodWindowBound(base, unit, k);
}

TDateTime FilterPeriodEnd(TQZFilterRelationType relation, TDateTime base, TQZDatePeriodType unit,
                          int32_t count) noexcept {
  if (!IsPeriodRelation(relation)) return base;
  if (FirstKind(relation)) return PeriodWindowBound(base, unit, count);
  return PeriodWindowBound(base, unit, 1);
}

TQZFilterPeriodBounds FilterPeriodBounds(TQZFilterRelationType relation, TDateTime base,
                                         TQZDatePeriodType unit, int32_t count) noexcept {
  TQZFilterPeriodBounds b;
  b.Relation = relation;
  b.Start = FilterPeriodStart(relation, base, unit, count);
  b.End = FilterPeriodEnd(relation, base, unit, count);
  b.Limit = b.End;
  // The end is the end of a unit (P(B, U, k) for k > 0): the first day after it at 00:00.
  const bool unitEnd = FirstKind(relation) ? count > 0 : true;
  if (unitEnd && std::isfinite(b.End)) {
    // An end of 31 March 23:59:59 gives 1 April 00:00. A NaN or infinite end stays the limit.
    b.Limit = DateOf(b.End) + 1;
    b.LimitExclusive = true;
  }
  return b;
}

std::string FilterPeriodText(TQZFilterRelationType relation, TQZDatePeriodType unit, int32_t count,
                             TQZDateSourceType source, TDateTime baseDate,
                             const TQZLocaleSettings* settings) {
  std::string direction;
  if (FirstKind(relation))
    direction = count == 1 && unit == dptQuarter ? "First" : "first";
  else
    direction = "last";
  // An empty number keeps both spaces of the template around it.
  const std::string number = count == 1 ? std::string() : Format("%d", {count});
  std::string word;
  if (count >= 0)
    word = std::string(RelativePeriodUnitWord(
        static_cast<TQZRelativePeriodUnit>(static_cast<uint8_t>(unit)), count));
  std::string origin;
  switch (source) {
    case dstCurrent:
      origin = std::string(RelativePeriodText(2));
      break;
    case dstData:
      origin = std::string(RelativePeriodText(1));
      break;
    case dstCustom:
      origin = DateToStrFmt(baseDate, "", FormatPart(settings));
      break;
  }
  return Format(RelativePeriodText(0), {direction, number, word, origin});
}

}  // namespace qz
