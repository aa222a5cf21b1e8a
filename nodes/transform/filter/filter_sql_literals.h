// The literal forms of a database's dialect given to a filter's SQL text: a text's string
// literal, a date-time's literal and a Boolean's set the collection's OnQuoteString,
// OnDateTimeToSQL and OnBooleanToSQL. The database layer answers the three as functions
// (TQZDatabase::SQLLiterals), which must outlive the filter's use of them:
//
//     const TQZSQLLiterals l = database.SQLLiterals();
//     SetFilterSQLLiterals(*filter, l.String, l.DateTime, l.Boolean);
//     filter->BuildWhereText(where);   // "(Name = E'O''Brien') AND (Active = TRUE)"
//
// A date-time in display form (the condition as a person reads it) keeps the locale's text in
// single quotes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/sysutils.h"
#include "core/text/number_text.h"
#include "nodes/transform/filter/filter_columns.h"

namespace qz {

inline void SetFilterSQLLiterals(TQZFilterColumnCollection& filter,
                                 std::function<std::string(std::string_view)> stringLiteral,
                                 std::function<std::string(TDateTime)> dateTimeLiteral,
                                 std::function<std::string(bool)> booleanLiteral) {
  filter.OnQuoteString = [f = std::move(stringLiteral)](
                             TQZFilterColumnCollection*, std::string_view text,
                             std::string& literal) { literal = f(text); };
  filter.OnDateTimeToSQL = [f = std::move(dateTimeLiteral)](TQZFilterColumnCollection* sender,
                                                            TDateTime value, bool literal,
                                                            std::string& text) {
    if (literal) {
      text = f(value);
      return;
    }
    text = "'";
    for (char ch : DateTimeToStr(value, FormatPart(sender->LocaleSettings()))) {
      if (ch == '\'') text += '\'';
      text += ch;
    }
    text += '\'';
  };
  filter.OnBooleanToSQL = [f = std::move(booleanLiteral)](TQZFilterColumnCollection*, bool value,
                                                          std::string& literal) {
    literal = f(value);
  };
}

}  // namespace qz
