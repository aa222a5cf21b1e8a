// The text of one value as the views show it under a display format, by the value's data type:
// Booleans as the settings' true and false texts, date/times and integers through the format,
// reals through the format or (empty format) as general text of 10 digits, strings as they are,
// Variants as their text. Table cells (FormatCellText) and typed-list items (FormatItem) are
// shown by this one routine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/locale_settings.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz {

// value reads the value: GetValueAsBoolean(bool&) ... GetValueAsString(std::string&) (false for
// a null value) and AsVariant(). ls nil: the defaults. False for a null value: the text is then
// "<Null>" for a String value and empty otherwise.
template <class Value>
bool FormatDisplayText(TQZDataType dataType, const Value& value, std::string_view format,
                       const TQZLocaleSettings* ls, std::string& text) {
  text.clear();
  const TQZFormatSettings* fs = FormatPart(ls);
  bool found = false;
  switch (dataType) {
    case dtBoolean: {
      bool v = false;
      found = value.GetValueAsBoolean(v);
      if (found) text = BoolToStr(v, ls);
      break;
    }
    case dtDateTime: {
      double v = 0;
      found = value.GetValueAsDateTime(v);
      if (found) text = FormatDateTime(format, v, fs);
      break;
    }
    case dtFloat: {
      double v = 0;
      found = value.GetValueAsFloat(v);
      if (found) text = format.empty() ? FloatToStrGeneral(v, 10, fs) : FormatFloat(format, v, fs);
      break;
    }
    case dtInteger: {
      int64_t v = 0;
      found = value.GetValueAsInteger(v);
      if (found) text = FormatInt(v, format, fs);
      break;
    }
    case dtString:
      found = value.GetValueAsString(text);
      if (!found) text = "<Null>";
      break;
    case dtVariant: {
      const Variant v = value.AsVariant();
      found = !v.IsNullOrEmpty();
      if (found) text = VarToStr(v, ls);
      break;
    }
    default:
      break;
  }
  return found;
}

}  // namespace qz
