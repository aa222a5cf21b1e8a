// The SQL text of a filter: each condition in neutral SQL, joined by " AND " / " OR " (the
// database's precedence gives the groups), with the compare values as literals or as named
// parameters :P0, :P1 ... whose values go into a TQZFilterParams list. Quoting of names and
// strings, date-time literals, LIKE escaping and Boolean literals go through the collection's
// events (the dialect's), with these defaults: names as they are, strings in single quotes with
// embedded quotes doubled, ISO 8601 date-times in whole seconds, the collection's
// LikeEscapeCharacter ("\" unless set) as the LIKE escape, "-1" and "0" for Booleans. A NaN
// date-time has no literal: writing one fails.
//
//     TQZFilterParams params;
//     filter->BuildParamWhereText(text, params);    // "(Age > :P0) OR (UPPER(City) = UPPER(:P1))"
//     params.FindParam("P0")->Value;                // the value 30
//
// A relative period whose end is the end of a unit is written "(C >= S AND C < E)" with E the
// next unit's start, its complements "(C >= E)" and "(C < S)" (filter_periods.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"
#include "core/values/variant.h"

namespace qz {

class TQZFilterColumnCollection;
class TQZFilterColumnItem;

inline constexpr TQZMessage<1> SFilterParamExists = "Parameter \"%s\" already exists";
// A NaN or a value outside the calendar has no literal (a NaN compares unlike any literal).
inline constexpr TQZMessage<1> SFilterSQLInvalidDateTime =
    "The date-time value %s cannot be written as an SQL literal";
// NaN and the infinities have no literal either ("NAN" would name a column); nor is a NaN a
// parameter where the dialect's NaN sorts above every number (SQLNotNaNForm).
inline constexpr TQZMessage<1> SFilterSQLInvalidFloat =
    "The number %s cannot be written as an SQL literal";

struct TQZFilterParam {
  std::string Name;
  Variant Value;
  TQZDataType DataType = dtNone;
};

// The parameters of one rendering, sorted by name (duplicates refused).
class TQZFilterParams {
 public:
  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  // Raises "Parameter "%s" already exists" for a name taken.
  TQZFilterParam* Add(std::string_view name, const Variant& value, TQZDataType dataType);
  TQZFilterParam* FindParam(std::string_view name) const;
  // In the order added.
  const TQZFilterParam& At(int32_t index) const { return *fOrder.at(static_cast<size_t>(index)); }

 private:
  std::vector<std::unique_ptr<TQZFilterParam>> fItems;  // sorted by name
  std::vector<TQZFilterParam*> fOrder;
};

// A value as the rendering writes it: the literal (display false) or the display form of
// GetCompareValueText (Booleans as the locale's words, floats and dates in the locale's forms).
std::string FilterValueText(TQZFilterColumnItem* item, const Variant& value, bool display);

}  // namespace qz
