/*
 * Turns table values into request texts and joins name and value pairs into a query string.
 * RESTParamText settles the type, converts the value and passes dates and floats to their own
 * formatters; its result separates an absent parameter from one with an empty text. Encoding
 * happens only in BuildRESTQuery, so the texts before it are raw.
 */
#include "nodes/io/rest_params.h"

#include <cmath>
#include <cstdio>

#include "core/text/date_periods.h"
#include "core/text/format.h"
#include "core/text/locale_format.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "xml/uri.h"

namespace qz {

std::string RESTDateTimeText(double value) {
  int32_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, ms);
  char buffer[40];
  // Milliseconds are tested first, so a quarter second past midnight gives "T00:00:00.250" and is
  // not taken for a bare date.
  if (ms != 0) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, mo, d, h, mi, s,
                  ms);
  } else if (h != 0 || mi != 0 || s != 0) {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, mo, d);
  }
  return buffer;
}

std::string RESTFloatText(double value) {
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (std::isnan(value)) return "NaN";
  // The general format: up to 17 significant digits, "." and no thousands separator.
  return FloatToStrGeneral(value, 17, &InvariantFormatSettings());
}

bool RESTParamText(TQZDataType columnType, const Variant& value, std::string& text) {
  // Clearing first keeps a caller's old text from surviving a false result.
  text.clear();
  if (value.IsNullOrEmpty()) return false;
  // Only a Variant column lets the value choose: an integer 7 there is formatted as Integer, while
  // in a Float column it is converted to a float first.
  TQZDataType type = columnType == dtVariant ? VarDataType(value) : columnType;
  switch (type) {
    case dtBoolean: {
      bool b = false;
      // A value that does not convert yields no parameter instead of an error, as in the cases
      // below.
      if (!TryVarToBoolean(value, b)) return false;
      text = b ? "true" : "false";
      return true;
    }
    case dtDateTime: {
      double d = 0;
      if (!TryVarToDateTime(value, d)) return false;
      text = RESTDateTimeText(d);
      return true;
    }
    case dtFloat: {
      double f = 0;
      if (!TryVarToFloat(value, f)) return false;
      text = RESTFloatText(f);
      return true;
    }
    case dtInteger: {
      int64_t i = 0;
      if (!TryVarToInt64(value, i)) return false;
      text = std::to_string(i);
      return true;
    }
    case dtString:
      return TryVarToStr(value, text);
    case dtNone:
      return false;
    default:
      return columnType == dtVariant;  // present, with an empty text
  }
}

std::string BuildRESTQuery(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string query;
  for (const auto& [name, value] : pairs) {
    // After one pair the query holds at least "=", so this test finds the first pair even when
    // names and values are empty.
    if (!query.empty()) query += '&';
    query += EncodeQueryValue(name);
    query += '=';
    query += EncodeQueryValue(value);
  }
  return query;
}

}  // namespace qz
