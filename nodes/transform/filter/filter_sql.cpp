/*
 * Turns the conditions of a filter collection into the text of an SQL condition, with the compare
 * values written either as literals or as named parameters. Both Build methods run Render, which
 * verifies the collection, gives all conditions the same current date and joins what TRenderer
 * makes of each. The renderer picks a form by relation type and sends compare values through one
 * method, which decides between parameter, literal and display form. Event handlers of the
 * collection, where set, replace the default quoting, escaping, date and Boolean text.
 * FilterValueText uses that same value method for a single value, without parameters.
 */
#include "nodes/transform/filter/filter_sql.h"

#include <algorithm>
#include <cmath>

#include "core/errors/except_utils.h"
#include "core/text/date_periods.h"
#include "core/text/number_text.h"
#include "core/values/value_convert.h"
#include "nodes/transform/filter/filter_columns.h"
#include "nodes/transform/filter/filter_periods.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZFilterParams

TQZFilterParam* TQZFilterParams::Add(std::string_view name, const Variant& value,
                                     TQZDataType dataType) {
  // The search gives either the entry with this name or the place where it belongs, so one
  // iterator serves both the duplicate check and the insertion. Names compare as text, which puts
  // "P10" between "P1" and "P2"; fOrder keeps the order of adding for that reason.
  auto at = std::lower_bound(
      fItems.begin(), fItems.end(), name,
      [](const std::unique_ptr<TQZFilterParam>& p, std::string_view n) { return p->Name < n; });
  if (at != fItems.end() && (*at)->Name == name)
    throw EQZException(Format(SFilterParamExists, {name}));
  auto made = std::make_unique<TQZFilterParam>();
  made->Name = std::string(name);
  made->Value = value;
  made->DataType = dataType;
  // Taken before the move empties made. The pointer stays valid when fItems grows or shifts, since
  // only the owning pointers move and the parameter stays where it is on the heap.
  TQZFilterParam* p = made.get();
  fItems.insert(at, std::move(made));
  fOrder.push_back(p);
  return p;
}

// Relies on the order Add keeps and must compare names the same way. Returns null for an unknown
// name; the list still owns what is returned.
TQZFilterParam* TQZFilterParams::FindParam(std::string_view name) const {
  auto at = std::lower_bound(
      fItems.begin(), fItems.end(), name,
      [](const std::unique_ptr<TQZFilterParam>& p, std::string_view n) { return p->Name < n; });
  return at != fItems.end() && (*at)->Name == name ? at->get() : nullptr;
}

namespace {

// The fixed settings of SQL text: "." as decimal separator, whatever the user's locale.
const TQZLocaleSettings& SQLSettings() {
  static const TQZLocaleSettings settings;
  return settings;
}

// Doubles each embedded quote so that it cannot end the literal: O'Hare becomes 'O''Hare'.
std::string SingleQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Whole seconds of the ISO 8601 extended form: the date alone without a time part, the time
// alone without a date part, else both joined by "T".
std::string IsoText(TDateTime value) {
  TQZDateParts p;
  if (!std::isfinite(value) || !TryDecodeDateTime(value, p))
    throw EQZException(Format(SFilterSQLInvalidDateTime, {FloatToStr(value)}));
  // Midnight is tested before the empty date part, so a value of 0, which has neither part, is
  // written as a date and not as 00:00:00.
  const bool noTime = p.Hour == 0 && p.Minute == 0 && p.Second == 0;
  const std::string date = Format("%.4d-%.2d-%.2d", {p.Year, p.Month, p.Day});
  const std::string time = Format("%.2d:%.2d:%.2d", {p.Hour, p.Minute, p.Second});
  if (noTime) return date;
  if (DateOf(value) == 0) return time;
  return date + "T" + time;
}

// The text of one condition and the values it writes.
class TRenderer {
 public:
  // Both pointers may be null. Without a collection the defaults apply, but Condition needs one;
  // without params values are written as literals.
  TRenderer(TQZFilterColumnCollection* c, TQZFilterParams* params) : fC(c), fParams(params) {}

  // The name is taken by value because the handler edits it in place.
  std::string QuoteName(std::string name) {
    if (fC && fC->OnQuoteName) fC->OnQuoteName(fC, name);
    return name;
  }
  std::string QuoteString(std::string_view text) {
    if (fC && fC->OnQuoteString) {
      std::string literal;
      fC->OnQuoteString(fC, text, literal);
      return literal;
    }
    return SingleQuoted(text);
  }
  // A handler gets the column set last through SetColumn, so that must be called before any date
  // is written. The default puts the display form in quotes too.
  std::string DateTimeToSQL(TDateTime value, bool literal) {
    if (fC && fC->OnDateTimeToSQL) {
      std::string text;
      fC->OnDateTimeToSQL(fC, fColumn, value, literal, text);
      return text;
    }
    const TQZLocaleSettings* ls = fC ? fC->LocaleSettings() : nullptr;
    return SingleQuoted(literal ? IsoText(value) : DateTimeToStr(value, FormatPart(ls)));
  }
  std::string EscapeLikePattern(std::string_view text) {
    if (fC && fC->OnEscapeLikePattern) {
      std::string result;
      fC->OnEscapeLikePattern(fC, text, EscapeCharacter(), result);
      return result;
    }
    // The escape character is escaped along with the wildcards; otherwise one in the text would
    // act on the character after it. With "\" as escape, 50%_a\b becomes 50\%\_a\\b.
    const char escape = EscapeCharacter();
    std::string out;
    for (char ch : text) {
      if (ch == escape || ch == '_' || ch == '%') out += escape;
      out += ch;
    }
    return out;
  }
  char EscapeCharacter() const { return fC ? fC->LikeEscapeCharacter : '\\'; }
  bool LikeEscapeSupported() {
    bool supported = true;
    if (fC && fC->OnLikeEscapeSupported) fC->OnLikeEscapeSupported(fC, supported);
    return supported;
  }
  std::string BooleanToSQL(bool value) {
    if (fC && fC->OnBooleanToSQL) {
      std::string literal;
      fC->OnBooleanToSQL(fC, value, literal);
      return literal;
    }
    return value ? "-1" : "0";
  }

  // A value: a parameter, the literal, or the display form.
  std::string Value(const Variant& v, bool display = false) {
    if (fParams && !display) {
      // Where a NaN equals itself and sorts above every number, a NaN to compare with would
      // select rows (every one for "<"), where here it selects none but for "<>".
      if (fC && !fC->SQLNotNaNForm.empty() && VarDataType(v) == dtFloat &&
          std::isnan(VarToDataType(v, dtFloat).RawDouble()))
        throw EQZException(Format(SFilterSQLInvalidFloat, {FloatToStr(std::nan(""))}));
      // The number is the count of parameters already in the list, so a list that comes in with
      // two entries continues at P2.
      const std::string name = Format("P%d", {fParams->Count()});
      fParams->Add(name, v, VarDataType(v));
      return ":" + name;
    }
    const TQZLocaleSettings* ls = fC ? fC->LocaleSettings() : nullptr;
    switch (VarDataType(v)) {
      case dtNone:
        return "NULL";
      case dtBoolean:
        return display ? BoolToStr(v.RawBoolean(), ls) : BooleanToSQL(v.RawBoolean());
      case dtDateTime:
        return DateTimeToSQL(VarToDataType(v, dtDateTime).RawDouble(), !display);
      case dtFloat: {
        const double d = VarToDataType(v, dtFloat).RawDouble();
        // Only literals refuse NaN and the infinities; the display form still shows them.
        if (!display && !std::isfinite(d))
          throw EQZException(Format(SFilterSQLInvalidFloat, {FloatToStr(d)}));
        // A literal ignores the user's locale: with a decimal comma, 1.5 would become 1,5 and read
        // as two values in an IN list.
        return display ? FloatToStr(d, FormatPart(ls)) : FloatToStr(d, FormatPart(&SQLSettings()));
      }
      case dtInteger:
        return VarToStr(VarToDataType(v, dtInteger));
      case dtString:
        return QuoteString(v.RawString());
      default:
        return QuoteString(VarToStr(v, display ? ls : &SQLSettings()));
    }
  }
  // The value, wrapped in the upper-case function when upper.
  std::string Upper(const std::string& text, bool upper) {
    // The function goes around the finished text, so with a parameter the SQL reads UPPER(:P0) and
    // the parameter keeps its original case.
    return upper ? fC->UpperFunctionName + "(" + text + ")" : text;
  }

  // The column the values written next are compared with.
  void SetColumn(std::string column) { fColumn = std::move(column); }

  std::string Condition(TQZFilterColumnItem* item) {
    SetColumn(item->Name());
    // Case is ignored by upper-casing both the column and the value, and only for string columns.
    const bool upper = !item->get_CaseSensitive() && item->get_DataType() == dtString;
    const std::string c = Upper(QuoteName(item->Name()), upper);
    const TQZFilterRelationType r = item->get_RelationType();
    // Indexed directly by the relation type, so the entries must stay in the order of the first
    // six enumerators; a reordering would compile and write the wrong operator.
    static constexpr const char* kCompare[] = {"(%s < %s)",  "(%s <= %s)", "(%s > %s)",
                                               "(%s >= %s)", "(%s = %s)",  "(%s <> %s)"};
    switch (r) {
      case frtGreater:
      case frtGreaterOrEqual:
        // Where NaN sorts above every number it would pass a "greater" test, so a second test on
        // the column excludes it. The "less" relations need none, as such a NaN fails them anyway.
        if (item->get_DataType() == dtFloat && !fC->SQLNotNaNForm.empty()) {
          const std::string v = Value(item->get_CompareValue());
          return Format(r == frtGreater ? "(%s > %s AND " : "(%s >= %s AND ", {c, v}) +
                 Format(fC->SQLNotNaNForm, {c}) + ")";
        }
        [[fallthrough]];
      case frtLess:
      case frtLessOrEqual:
      case frtEqual:
      case frtNotEqual:
        return Format(kCompare[r], {c, Upper(Value(item->get_CompareValue()), upper)});
      case frtIsNull:
        return Format("(%s IS NULL)", {c});
      case frtIsNotNull:
        return Format("(%s IS NOT NULL)", {c});
      case frtBetween:
      case frtNotBetween: {
        // The lower bound is written first and so takes the lower parameter number, as in BETWEEN
        // :P0 AND :P1.
        const std::string lo = Upper(Value(item->get_CompareValueLowerBound()), upper);
        const std::string hi = Upper(Value(item->get_CompareValueUpperBound()), upper);
        const char* form = r == frtBetween          ? "(%s BETWEEN %s AND %s)"
                           : fC->SQLNotBetweenAsNot ? "(NOT (%s BETWEEN %s AND %s))"
                                                    : "(%s NOT BETWEEN %s AND %s)";
        return Format(form, {c, lo, hi});
      }
      case frtIn:
      case frtNotIn: {
        std::string list;
        const std::vector<Variant> values = item->get_CompareValueList();
        for (size_t i = 0; i < values.size(); ++i) {
          if (i > 0) list += ", ";
          list += Upper(Value(values[i]), upper);
        }
        // For a dialect whose NOT IN lets NULL rows through, the extra test removes them, as
        // standard SQL would.
        if (r == frtNotIn && fC->SQLNotInPassesNull)
          return Format("(%s IS NOT NULL AND %s NOT IN (%s))", {c, c, list});
        return Format(r == frtIn ? "(%s IN (%s))" : "(%s NOT IN (%s))", {c, list});
      }
      case frtIsTrue:
      case frtIsFalse:
        // Compares with a Boolean value and does not negate, so a NULL row is selected by neither
        // relation.
        return Format("(%s = %s)", {c, Value(Variant(r == frtIsTrue))});
      default:
        break;
    }
    if (IsTextRelation(r)) return Like(item, c, upper);
    return Period(item, c);
  }

 private:
  std::string Like(TQZFilterColumnItem* item, const std::string& c, bool upper) {
    const TQZFilterRelationType r = item->get_RelationType();
    const bool negated = r == frtNotLike || r == frtNotStartingWith || r == frtNotEndingWith;
    const char* form = negated ? "(%s NOT LIKE %s %s)" : "(%s LIKE %s %s)";
    const Variant v = item->get_CompareValue();
    // A comparison with NULL is never true, so no row is selected, for the negated relations as
    // well.
    if (v.IsNullOrEmpty()) return Format(form, {c, std::string("NULL"), std::string()});
    // An empty text is found in no text (a pattern of it alone, "%%", would match every one):
    // no row, or for a negation every row with a value.
    if (v.IsString() && v.RawString().empty())
      return negated ? Format("(%s IS NOT NULL)", {c})
                     : Format(form, {c, std::string("NULL"), std::string()});
    std::string pattern =
        v.IsString() ? EscapeLikePattern(v.RawString()) : VarToStr(v, &SQLSettings());
    // The wildcards are added after escaping, or they would be escaped themselves. Searching for
    // 50% anywhere, with "\" as escape, gives %50\%%.
    if (r == frtLike || r == frtNotLike)
      pattern = "%" + pattern + "%";
    else if (r == frtStartingWith || r == frtNotStartingWith)
      pattern += "%";
    else
      pattern = "%" + pattern;
    const std::string value = Upper(Value(Variant(pattern)), upper);
    // The escape character is written as a literal even when the pattern itself is a parameter.
    const std::string escape =
        LikeEscapeSupported() ? "ESCAPE " + QuoteString(std::string(1, EscapeCharacter())) : "";
    return Format(form, {c, value, escape});
  }

  std::string Period(TQZFilterColumnItem* item, const std::string& c) {
    const TQZFilterPeriodBounds b = item->PeriodBounds();
    auto date = [&](TDateTime d) { return Value(Variant::Date(d)); };
    switch (item->get_RelationType()) {
      case frtFirstPeriod:
      case frtLastPeriod: {
        // An exclusive limit takes in the whole last day: for March, C < 1 April still includes 31
        // March at 23:59:59.5, which an end in whole seconds would miss.
        if (b.LimitExclusive) {
          const std::string s = date(b.Start);
          return Format("(%s >= %s AND %s < %s)", {c, s, c, date(b.Limit)});
        }
        const std::string s = date(b.Start);
        return Format("(%s BETWEEN %s AND %s)", {c, s, date(b.End)});
      }
      case frtNotFirstPeriod:
        return b.LimitExclusive ? Format("(%s >= %s)", {c, date(b.Limit)})
                                : Format("(%s > %s)", {c, date(b.End)});
      // The complement of a last period: rows before its start. Like the other comparisons it
      // leaves out rows with NULL.
      default:
        return Format("(%s < %s)", {c, date(b.Start)});
    }
  }

  TQZFilterColumnCollection* fC;
  TQZFilterParams* fParams;
  // The column of the condition being written.
  std::string fColumn;
};

// The text is cleared before anything can fail, and an empty collection leaves it empty. Entries
// already in params are kept.
void Render(TQZFilterColumnCollection* c, std::string& text, TQZFilterParams* params) {
  text.clear();
  c->Verify();
  if (c->Count() == 0) return;
  // One instant for every condition on the current date.
  const TDateTime now = Now();
  // Done for all conditions before the first is written; a clock read for each could fall on both
  // sides of midnight and give them different days.
  for (int32_t i = 0; i < c->Count(); ++i) c->Condition(i)->SetCurrentDate(now);
  TRenderer renderer(c, params);
  for (int32_t i = 0; i < c->Count(); ++i) {
    TQZFilterColumnItem* item = c->Condition(i);
    // A condition's concatenation type joins it to the one before, so that of the first is
    // ignored. AND binds tighter: A OR B AND C selects A or both B and C.
    if (i > 0) text += item->get_ConcatenationType() == ctOr ? " OR " : " AND ";
    text += renderer.Condition(item);
  }
}

}  // namespace

// The item may be null; then no handler or locale of a collection applies and no column is set. No
// parameter list is passed, so the result is always text of the value itself.
std::string FilterValueText(TQZFilterColumnItem* item, const Variant& value, bool display) {
  TRenderer renderer(item ? item->FilterCollection() : nullptr, nullptr);
  if (item) renderer.SetColumn(item->Name());
  return renderer.Value(value, display);
}

void TQZFilterColumnCollection::BuildWhereText(std::string& text) { Render(this, text, nullptr); }

void TQZFilterColumnCollection::BuildParamWhereText(std::string& text, TQZFilterParams& params) {
  Render(this, text, &params);
}

}  // namespace qz
