// The literal forms of a database's dialect given to a filter's SQL text: a text's string
// literal, a date-time's literal and a Boolean's set the collection's OnQuoteString,
// OnDateTimeToSQL and OnBooleanToSQL; the LIKE escape character, its pattern escaper and
// whether an ESCAPE clause names it set LikeEscapeCharacter, OnEscapeLikePattern and
// OnLikeEscapeSupported. The database layer answers them (TQZDatabase::SQLLiterals, or
// TableSQLLiterals for the columns of one table, whose date-times may need a literal by the
// column's type), its functions outliving the filter's use of them:
//
//     const TQZSQLLiterals l = database.TableSQLLiterals(session, table);
//     SetFilterSQLLiterals(*filter, {l.String, l.DateTime, l.Boolean, l.LikePattern,
//                                    l.LikeEscape, l.LikeEscapeClause, l.NotInPassesNull,
//                                    l.NotBetween, l.NotNaN});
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

struct TQZFilterSQLDialect {
  std::function<std::string(std::string_view)> String;
  // A date-time's literal for a condition of the column (its name; empty apart from one).
  std::function<std::string(TDateTime, std::string_view column)> DateTime;
  std::function<std::string(bool)> Boolean;
  // The pattern text with the escape character before each wildcard and itself (none: the
  // filter's own escaper with the character).
  std::function<std::string(std::string_view, char)> LikePattern;
  char LikeEscape = '\\';
  bool LikeEscapeClause = true;
  // Set SQLNotInPassesNull, negated SQLNotBetweenAsNot, and SQLNotNaNForm.
  bool NotInPassesNull = false;
  bool NotBetween = true;
  std::string NotNaN = {};
};

inline void SetFilterSQLLiterals(TQZFilterColumnCollection& filter, TQZFilterSQLDialect dialect) {
  filter.OnQuoteString = [f = std::move(dialect.String)](
                             TQZFilterColumnCollection*, std::string_view text,
                             std::string& literal) { literal = f(text); };
  filter.OnDateTimeToSQL = [f = std::move(dialect.DateTime)](
                               TQZFilterColumnCollection* sender, std::string_view column,
                               TDateTime value, bool literal, std::string& text) {
    if (literal) {
      text = f(value, column);
      return;
    }
    text = "'";
    for (char ch : DateTimeToStr(value, FormatPart(sender->LocaleSettings()))) {
      if (ch == '\'') text += '\'';
      text += ch;
    }
    text += '\'';
  };
  filter.OnBooleanToSQL = [f = std::move(dialect.Boolean)](TQZFilterColumnCollection*, bool value,
                                                           std::string& literal) {
    literal = f(value);
  };
  filter.LikeEscapeCharacter = dialect.LikeEscape;
  filter.SQLNotInPassesNull = dialect.NotInPassesNull;
  filter.SQLNotBetweenAsNot = !dialect.NotBetween;
  filter.SQLNotNaNForm = std::move(dialect.NotNaN);
  if (dialect.LikePattern)
    filter.OnEscapeLikePattern = [f = std::move(dialect.LikePattern)](
                                     TQZFilterColumnCollection*, std::string_view text, char escape,
                                     std::string& result) { result = f(text, escape); };
  else
    filter.OnEscapeLikePattern = nullptr;
  filter.OnLikeEscapeSupported = [clause = dialect.LikeEscapeClause](TQZFilterColumnCollection*,
                                                                     bool& supported) {
    supported = clause;
  };
}

}  // namespace qz
