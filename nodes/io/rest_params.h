// The texts of REST request parameters: a value of the request table by its column's type, and
// the query string of name and value pairs.
//
//   Boolean   "true" / "false"
//   DateTime  "yyyy-mm-ddThh:nn:ss.zzz" with milliseconds, "yyyy-mm-ddThh:nn:ss" with a time,
//             "yyyy-mm-dd" at midnight (no time-zone suffix)
//   Float     "Infinity", "-Infinity", "NaN", else up to 17 significant digits with "."
//   Integer   decimal digits, "-" for negatives
//   String    unchanged
//   Variant   by the value's own type (String as its text, other types present and empty)
//
// A null value produces no parameter at all; an empty string produces "name=".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/values/variant.h"

namespace qz {

std::string RESTDateTimeText(double value);
std::string RESTFloatText(double value);
// False when the value produces no parameter (null, or a column type without a formatter).
bool RESTParamText(TQZDataType columnType, const Variant& value, std::string& text);

// The pairs joined by "&", each name and value encoded as one component (EncodeQueryValue,
// xml/uri.h): a "&", "=" or "?" in a value stays inside its value and cannot add a parameter.
std::string BuildRESTQuery(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace qz
