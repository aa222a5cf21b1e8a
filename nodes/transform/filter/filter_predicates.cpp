/*
 * Tests column rows against one filter relation and compacts a list of row numbers down to those
 * that pass. CreatePredicate picks a predicate by the reader's data type: typed columns get a
 * template instance whose compare values are converted once, Variant columns one that converts and
 * compares row by row. The typed Filter gathers the listed rows, loads the whole block or reads
 * row by row, depending on how many rows are still listed, and each route ends in the same Test.
 * Decide can settle a run of rows from its value bounds without reading it. Block values and
 * string scratch buffers are reused between calls, so views into them are short-lived.
 */
#include "nodes/transform/filter/filter_predicates.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/errors/exceptions.h"
#include "core/text/collation.h"
#include "core/text/strutils.h"
#include "core/values/batch_read.h"
#include "core/values/value_convert.h"
#include "data/table/cached_rows.h"
#include "data/table/column_readers.h"

namespace qz {

// Takes the byte length from the lead byte: 0xC3 is 195, so the character has 2 bytes. A stray
// continuation byte, an empty pattern and a sequence cut off by the end of the pattern all count
// as 1, so for a pattern that is not empty the result stays within its size.
int32_t FirstCharLength(std::string_view pattern) noexcept {
  if (pattern.empty()) return 1;
  const auto lead = static_cast<unsigned char>(pattern[0]);
  const int32_t k = lead < 192 ? 1 : lead < 224 ? 2 : lead < 240 ? 3 : 4;
  return static_cast<size_t>(k) > pattern.size() ? 1 : k;
}

// Returns at most length bytes. For "aé" (61 C3 A9) and length 2, the byte at 2 is a continuation,
// so the cut moves back to 1 and gives "a". The early return also keeps text[length] within the
// text.
std::string_view Utf8Prefix(std::string_view text, size_t length) noexcept {
  if (length >= text.size()) return text;
  // Back off over continuation bytes so that the cut falls before a lead byte.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return text.substr(0, length);
}

namespace {

// Reads n values of a column of the given type into values, by the read of its type: floats
// (batch), integers (batch) or strings (batch, views kept valid by store).
template <class Floats, class Integers, class Strings>
void ReadColumnValues(TQZDataType type, size_t n, TQZFilterColumnValues& values,
                      TQZStringBatchStore& store, Floats floats, Integers integers,
                      Strings strings) {
  values.Nulls.resize(n);
  const TQZNullsBatch nulls(values.Nulls.data(), n);
  switch (type) {
    case dtFloat:
      values.Floats.resize(n);
      floats(TQZFloatBatch(values.Floats.data(), n), nulls);
      break;
    case dtInteger:
      values.Integers.resize(n);
      integers(TQZIntegerBatch(values.Integers.data(), n), nulls);
      break;
    case dtString:
      values.Strings.resize(n);
      // Views from an earlier read end here. Load and Gather share one store, so gathering strings
      // would also invalidate strings that Load has read; Filter therefore gathers only while the
      // block is not loaded.
      store.clear();
      strings(TQZStringBatch(values.Strings.data(), n), nulls);
      break;
    default:
      break;
  }
}

}  // namespace

void TQZFilterColumnBlock::Load() {
  // Later calls reuse the values, which stay those of the Start and Count in force at the first
  // load until Loaded is reset.
  if (Loaded) return;
  const size_t n = static_cast<size_t>(Count);
  if (DataType == dtDateTime) {
    // Through the date-time read (a batch read of floats would convert otherwise): the blocks
    // of a Date/time column or of a conversion (a Variant column parses its texts as dates a
    // block at a time), else row by row.
    Values.Floats.resize(n);
    Values.Nulls.resize(n);
    ReadDateTimeBatch(*Reader, Start, TQZFloatBatch(Values.Floats), TQZNullsBatch(Values.Nulls));
    // A null's slot becomes NaN, which fails the ordered comparisons, but "<>" passes a NaN, so
    // tests still have to look at Nulls.
    for (size_t i = 0; i < n; ++i)
      if (Values.Nulls[i]) Values.Floats[i] = std::nan("");
  } else {
    ReadColumnValues(
        DataType, n, Values, Store,
        [&](TQZFloatBatch v, TQZNullsBatch z) { ReadFloatBatch(*Reader, Start, v, z); },
        [&](TQZIntegerBatch v, TQZNullsBatch z) { ReadIntegerBatch(*Reader, Start, v, z); },
        [&](TQZStringBatch v, TQZNullsBatch z) { ReadStringBatch(*Reader, Start, v, Store, z); });
  }
  // Set last, so a read that throws leaves the block unloaded and the next call reads it again.
  Loaded = true;
}

// Reads the listed rows alone into Gathered, where index i belongs to rows[i]. In Values the index
// is the row's distance from Start instead. Loaded stays as it is, and each call replaces the
// previous result.
void TQZFilterColumnBlock::Gather(const int64_t* rows, size_t count) {
  const TQZRowsBatch listed(rows, count);
  ReadColumnValues(
      DataType, count, Gathered, Store,
      [&](TQZFloatBatch v, TQZNullsBatch z) { GatherFloats(*Reader, listed, v, z); },
      [&](TQZIntegerBatch v, TQZNullsBatch z) { GatherIntegers(*Reader, listed, v, z); },
      [&](TQZStringBatch v, TQZNullsBatch z) { GatherStrings(*Reader, listed, v, Store, z); });
}

// Compacts the list in place and keeps its order. kept never passes i, so no entry is overwritten
// before it has been read. Entries from the returned count on are leftovers.
size_t TQZRowPredicate::Filter(int64_t* rows, size_t count, TQZFilterColumnBlock* /*block*/) {
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i)
    if (Invoke(rows[i])) rows[kept++] = rows[i];
  return kept;
}

namespace {

// The instances of the typed predicate.
enum class PK { Boolean, DateTime, Float, Integer, StringCS, StringCI };

constexpr bool IsStringKind(PK k) { return k == PK::StringCS || k == PK::StringCI; }

// ValueOf is what a row yields, StoredOf what the predicate keeps. They differ for strings alone:
// a row's text can be a view, while a compare value must own its text because the converted
// Variant it comes from is a temporary.
template <PK K>
using ValueOf = std::conditional_t<
    K == PK::Boolean, bool,
    std::conditional_t<K == PK::Integer, int64_t,
                       std::conditional_t<IsStringKind(K), std::string_view, double>>>;
template <PK K>
using StoredOf = std::conditional_t<IsStringKind(K), std::string, ValueOf<K>>;

// The compare value in the reader's type, by the typed conversions (no locale settings).
template <PK K>
StoredOf<K> ConvertCompare(const Variant& v) {
  // An exception from a conversion is not caught here, so it leaves the predicate's constructor
  // before a row is tested.
  if constexpr (K == PK::Boolean) {
    return VarToDataType(v, dtBoolean).RawBoolean();
  } else if constexpr (K == PK::Integer) {
    return VarToDataType(v, dtInteger).RawInt64();
  } else if constexpr (IsStringKind(K)) {
    return VarToDataType(v, dtString).RawString();
  } else if constexpr (K == PK::DateTime) {
    return VarToDataType(v, dtDateTime).RawDouble();
  } else {
    return VarToDataType(v, dtFloat).RawDouble();
  }
}

// A predicate for one column type. The constructor converts the compare values, then Invoke tests
// one row, Filter a list of rows and Decide a whole run by its bounds. These answers must agree,
// so a change to what a relation does with nulls or NaN in Test has to be repeated in Decide.
// String instances write to scratch buffers while testing, so one instance must not serve two
// threads at once.
template <PK K>
class TTypedPredicate final : public TQZRowPredicate {
  using V = ValueOf<K>;
  using S = StoredOf<K>;

 public:
  TTypedPredicate(const TQZPredicateSpec& spec, Ref<IQZValuesReader> reader)
      : fReader(std::move(reader)), fRelation(spec.Relation), fSettings(spec.Settings) {
    const TQZFilterRelationType r = spec.Relation;
    // Relies on the six comparisons standing first in the enum. Each branch fills just the fields
    // its relation reads; the others keep their defaults.
    if (r <= frtNotEqual) {
      fValue = ConvertCompare<K>(spec.CompareValue);
    } else if (r == frtBetween || r == frtNotBetween) {
      fLower = ConvertCompare<K>(spec.LowerBound);
      fUpper = ConvertCompare<K>(spec.UpperBound);
    } else if (r == frtIn || r == frtNotIn) {
      fList.reserve(spec.List.size());
      for (const Variant& e : spec.List) fList.push_back(ConvertCompare<K>(e));
    } else if (IsTextRelation(r)) {
      if constexpr (IsStringKind(K)) {
        fPattern = ConvertCompare<K>(spec.CompareValue);
        // The pattern is upper-cased once here and the rows' texts during the test, so both sides
        // of the byte comparison have the same case.
        if constexpr (K == PK::StringCI) fPattern = UpperCaseText(fPattern);
      }
    } else if (IsPeriodRelation(r)) {
      fPeriod = spec.Period;
    }
  }

  bool Invoke(int64_t row) override {
    V v{};
    const bool present = Read(row, v);
    return Dispatch([&](auto tag) { return Test<decltype(tag)::value>(present, v); });
  }

  bool MayRaise() const override { return false; }

  // Answers EveryRow or NoRow where the bounds prove it, else Unknown, which means the rows have
  // to be tested. For "< 10" without nulls or NaNs, a span of 2 to 8 gives EveryRow, 12 to 20
  // gives NoRow and 5 to 15 gives Unknown. Booleans and strings get Unknown.
  TQZBoundsAnswer Decide(const TQZColumnValueBounds& b) const override {
    if constexpr (K == PK::Float || K == PK::DateTime || K == PK::Integer) {
      constexpr TQZDataType type =
          K == PK::Float ? dtFloat : (K == PK::DateTime ? dtDateTime : dtInteger);
      // Bounds of another type would be compared in the wrong fields, and without rows both
      // answers would hold at once.
      if (b.DataType != type || b.Rows <= 0) return TQZBoundsAnswer::Unknown;
      constexpr auto every = TQZBoundsAnswer::EveryRow, none = TQZBoundsAnswer::NoRow;
      if (fRelation == frtIsNull)
        return b.Nulls == b.Rows ? every : (b.Nulls == 0 ? none : TQZBoundsAnswer::Unknown);
      if (fRelation == frtIsNotNull)
        return b.Nulls == 0 ? every : (b.Nulls == b.Rows ? none : TQZBoundsAnswer::Unknown);
      // The comparisons and the range fail for a null and a NaN (and with a NaN to compare
      // with): every row needs a value in each, no row follows from no value or from the
      // values' span lying outside.
      V lo, hi;
      if constexpr (K == PK::Integer) {
        lo = b.MinInteger;
        hi = b.MaxInteger;
      } else {
        lo = b.MinReal;
        hi = b.MaxReal;
      }
      // Without a value lo and hi mean nothing, so both helpers below look at this flag before
      // they trust a result computed from them.
      const bool values = b.Values() > 0;
      const bool clean = b.Nulls == 0 && b.NaNs == 0;
      auto answer = [&](bool noRow, bool everyRow) {
        if (!values || noRow) return none;
        return clean && everyRow ? every : TQZBoundsAnswer::Unknown;
      };
      switch (fRelation) {
        case frtLess:
          // The no-row conditions are written as negated comparisons so that a NaN compare value
          // makes them true. "lo >= fValue" would be false for NaN and lose the NoRow answer.
          return answer(!(lo < fValue), hi < fValue);
        case frtLessOrEqual:
          return answer(!(lo <= fValue), hi <= fValue);
        case frtGreater:
          return answer(!(hi > fValue), lo > fValue);
        case frtGreaterOrEqual:
          return answer(!(hi >= fValue), lo >= fValue);
        case frtEqual:
          return answer(!(lo <= fValue && fValue <= hi), lo == fValue && hi == fValue);
        case frtBetween:
          // The check of fLower against fUpper catches a reversed range. With bounds 5 and 3, a
          // span of 0 to 10 meets both other conditions although no value can pass.
          return answer(!(fLower <= fUpper && hi >= fLower && lo <= fUpper),
                        lo >= fLower && hi <= fUpper);
        case frtIn: {
          // A list value outside the span (or NaN) is no row's; every row equals the one value
          // of a constant column.
          bool inside = false, single = false;
          // For a span of 4 to 8, the list {3, 9} gives NoRow and {3, 5} gives Unknown. EveryRow
          // needs lo and hi to equal the same list entry. An empty list leaves both flags false
          // and gives NoRow.
          for (const S& e : fList) {
            inside = inside || (lo <= e && e <= hi);
            single = single || (lo == e && hi == e);
          }
          return answer(!inside, single);
        }
        default:
          break;
      }
      // The negations pass a NaN and fail a null: no row where no row holds a value other than
      // those the relation fails, every row where no row is null and no value is one it fails.
      const bool nulls = b.Nulls == b.Rows;  // only nulls
      const bool noNaN = b.NaNs == 0;
      auto negation = [&](bool valuesFail, bool valuesPass) {
        // For "<> 5", a column of nothing but 5 gives NoRow, and a single NaN among them makes
        // that Unknown, since the NaN passes. A span of 6 to 9 without nulls gives EveryRow even
        // with NaNs, and so does a run of NaNs alone.
        if (nulls || (noNaN && values && valuesFail)) return none;
        return b.Nulls == 0 && (!values || valuesPass) ? every : TQZBoundsAnswer::Unknown;
      };
      switch (fRelation) {
        case frtNotEqual:
          return negation(lo == fValue && hi == fValue, !(lo <= fValue && fValue <= hi));
        case frtNotBetween:
          return negation(lo >= fLower && hi <= fUpper,
                          !(fLower <= fUpper && hi >= fLower && lo <= fUpper));
        case frtNotIn: {
          bool inside = false, single = false;
          // The same two flags as for frtIn with their roles exchanged: a constant column found in
          // the list fails throughout, and a span that holds no list value passes.
          for (const S& e : fList) {
            inside = inside || (lo <= e && e <= hi);
            single = single || (lo == e && hi == e);
          }
          return negation(single, !inside);
        }
        default:
          return TQZBoundsAnswer::Unknown;
      }
    } else {
      return TQZBoundsAnswer::Unknown;
    }
  }

  // In a block of 1000 unread rows, a list of 499 or fewer is gathered if the block allows it.
  // Otherwise up to 124 rows are read one by one, and from 125 on the whole block is loaded. A
  // loaded and readable block is used whatever the count. Without a block the rows are read one by
  // one.
  size_t Filter(int64_t* rows, size_t count, TQZFilterColumnBlock* block) override {
    if (block && Sparse(count, *block) && block->Gatherable()) {
      block->Gather(rows, count);
      return Dispatch([&](auto tag) {
        return FilterValues<decltype(tag)::value>(rows, count, block->Gathered,
                                                  [](size_t i) { return i; });
      });
    }
    if (!block || !block->Readable() || (Sparse(count, *block) && Scattered(count, *block)))
      return Dispatch([&](auto tag) { return FilterRows<decltype(tag)::value>(rows, count); });
    block->Load();
    const int64_t start = block->Start;
    return Dispatch([&](auto tag) {
      return FilterValues<decltype(tag)::value>(rows, count, block->Values, [&](size_t i) {
        // The listed rows must lie within the block, from Start up to Start + Count, or the index
        // leaves the value arrays.
        return static_cast<size_t>(rows[i] - start);
      });
    });
  }

 private:
  // A selection of fewer than half the block's rows reads its rows alone (a gather) unless the
  // block is read already; one of fewer than an eighth of them, where no gather is, one by one.
  static bool Sparse(size_t count, const TQZFilterColumnBlock& block) {
    return !block.Loaded && static_cast<int64_t>(count) * 2 < block.Count;
  }
  static bool Scattered(size_t count, const TQZFilterColumnBlock& block) {
    return static_cast<int64_t>(count) * 8 < block.Count;
  }

  // Carries the relation as a type, so the generic lambdas given to Dispatch can use it as a
  // template argument.
  template <TQZFilterRelationType R>
  struct RTag {
    static constexpr TQZFilterRelationType value = R;
  };
  // Calls f with the tag of the predicate's relation, so each relation gets its own loop.
  template <class F>
  auto Dispatch(F&& f) {
    // The switch runs once per call and not once per row. A new relation needs a case here as well
    // as a branch in Test.
    switch (fRelation) {
#define QZ_FILTER_CASE(R) \
  case R:                 \
    return f(RTag<R>{});
      QZ_FILTER_CASE(frtLess)
      QZ_FILTER_CASE(frtLessOrEqual)
      QZ_FILTER_CASE(frtGreater)
      QZ_FILTER_CASE(frtGreaterOrEqual)
      QZ_FILTER_CASE(frtEqual)
      QZ_FILTER_CASE(frtNotEqual)
      QZ_FILTER_CASE(frtIsNull)
      QZ_FILTER_CASE(frtIsNotNull)
      QZ_FILTER_CASE(frtBetween)
      QZ_FILTER_CASE(frtNotBetween)
      QZ_FILTER_CASE(frtIn)
      QZ_FILTER_CASE(frtNotIn)
      QZ_FILTER_CASE(frtLike)
      QZ_FILTER_CASE(frtNotLike)
      QZ_FILTER_CASE(frtStartingWith)
      QZ_FILTER_CASE(frtNotStartingWith)
      QZ_FILTER_CASE(frtEndingWith)
      QZ_FILTER_CASE(frtNotEndingWith)
      QZ_FILTER_CASE(frtFirstPeriod)
      QZ_FILTER_CASE(frtNotFirstPeriod)
      QZ_FILTER_CASE(frtLastPeriod)
      QZ_FILTER_CASE(frtNotLastPeriod)
      QZ_FILTER_CASE(frtIsTrue)
      QZ_FILTER_CASE(frtIsFalse)
#undef QZ_FILTER_CASE
    }
    // A relation without a case is tested as frtIsTrue, which passes true Booleans and nothing in
    // the other kinds.
    return f(RTag<frtIsTrue>{});
  }

  template <TQZFilterRelationType R>
  size_t FilterRows(int64_t* rows, size_t count) {
    size_t kept = 0;
    // Shared by all rows, so after a null v may still hold an earlier row's value; Test has to go
    // by present.
    V v{};
    for (size_t i = 0; i < count; ++i) {
      const bool present = Read(rows[i], v);
      if (Test<R>(present, v)) rows[kept++] = rows[i];
    }
    return kept;
  }

  // Keeps the rows whose values pass: row rows[i]'s value at index at(i) of values.
  template <TQZFilterRelationType R, class At>
  size_t FilterValues(int64_t* rows, size_t count, const TQZFilterColumnValues& values, At at) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      // Looked up before rows is written in this pass, because for a loaded block at(i) reads
      // rows[i].
      const size_t k = at(i);
      const bool present = values.Nulls[k] == 0;
      V v{};
      if constexpr (K == PK::Integer) {
        v = values.Integers[k];
      } else if constexpr (IsStringKind(K)) {
        v = values.Strings[k];
      } else if constexpr (K == PK::DateTime || K == PK::Float) {
        v = values.Floats[k];
      }
      if constexpr (IsStringKind(K)) {
        if (Test<R>(present, v)) rows[kept++] = rows[i];
      } else {
        // Without a branch on the outcome: every row written, the kept count moved by it.
        rows[kept] = rows[i];
        kept += Test<R>(present, v) ? 1 : 0;
      }
    }
    return kept;
  }

  bool Read(int64_t row, V& v) {
    if constexpr (K == PK::Boolean) {
      return fReader->GetValueAsBoolean(row, v);
    } else if constexpr (K == PK::DateTime) {
      return fReader->GetValueAsDateTime(row, v);
    } else if constexpr (K == PK::Float) {
      return fReader->GetValueAsFloat(row, v);
    } else if constexpr (K == PK::Integer) {
      return fReader->GetValueAsInteger(row, v);
    } else {
      const bool has = fReader->GetValueAsString(row, fText);
      // The view points into fText and holds until the next Read.
      v = fText;
      return has;
    }
  }

  // -1, 0 or 1 (Boolean, integer, string kinds).
  int Order(V a, const S& b) const {
    if constexpr (IsStringKind(K)) {
      const int c =
          K == PK::StringCS ? CompareStrings(a, b, fSettings) : CompareText(a, b, fSettings);
      // Reduces whatever sign the collation returns to -1, 0 or 1. Equality of strings is thus
      // decided by the comparison function and the settings, while the text relations compare
      // bytes.
      return (c > 0) - (c < 0);
    } else {
      // Two comparisons in place of a subtraction, which could overflow for distant 64-bit
      // integers.
      return (a > b) - (a < b);
    }
  }
  template <TQZFilterRelationType R>
  bool Compare(V v, const S& c) const {
    if constexpr (K == PK::DateTime || K == PK::Float) {
      // IEEE: "<>" holds for NaN on either side, the other five never.
      if constexpr (R == frtLess) return v < c;
      if constexpr (R == frtLessOrEqual) return v <= c;
      if constexpr (R == frtGreater) return v > c;
      if constexpr (R == frtGreaterOrEqual) return v >= c;
      if constexpr (R == frtEqual) return v == c;
      if constexpr (R == frtNotEqual) return !(v == c);
    } else {
      const int o = Order(v, c);
      if constexpr (R == frtLess) return o < 0;
      if constexpr (R == frtLessOrEqual) return o <= 0;
      if constexpr (R == frtGreater) return o > 0;
      if constexpr (R == frtGreaterOrEqual) return o >= 0;
      if constexpr (R == frtEqual) return o == 0;
      if constexpr (R == frtNotEqual) return o != 0;
    }
    return false;
  }
  bool Within(V v) const {
    // Both bounds inclusive; a string below the lower bound is out without the upper one, a
    // number is tested against both (no branch).
    if constexpr (IsStringKind(K))
      return Compare<frtGreaterOrEqual>(v, fLower) && Compare<frtLessOrEqual>(v, fUpper);
    else
      return Compare<frtGreaterOrEqual>(v, fLower) & Compare<frtLessOrEqual>(v, fUpper);
  }
  // An empty list finds nothing, so frtIn then passes no row and frtNotIn each row that is not
  // null. A NaN equals no entry, not even a NaN in the list, and so passes frtNotIn.
  bool Found(V v) const {
    for (const S& e : fList)
      if (Compare<frtEqual>(v, e)) return true;
    return false;
  }

  // The text tests; an empty pattern is found nowhere.
  template <TQZFilterRelationType R>
  bool TextTest(std::string_view v) {
    const std::string_view p = fPattern;
    if constexpr (K == PK::StringCI) {
      // An ASCII text's upper case is its letters folded to A-Z, byte for byte (as
      // UpperCaseToBuffer makes it): compared as folded, without the upper-cased copy. A
      // prefix cut of it ends at a character boundary already.
      if (IsAsciiText(v.data(), v.size())) {
        const bool hit = !p.empty() && FoldedHit<R>(v, p);
        if constexpr (R == frtNotLike || R == frtNotStartingWith || R == frtNotEndingWith)
          return !hit;
        return hit;
      }
      // A prefix test needs just the beginning of a long text upper-cased. Three source bytes per
      // pattern byte allow for an upper case that is shorter, such as the two-byte dotless i that
      // becomes a one-byte I, and the four extra bytes make up for what Utf8Prefix backs off. A
      // 5-byte pattern looks at no more than 19 bytes.
      size_t length = v.size();
      if constexpr (R == frtStartingWith || R == frtNotStartingWith)
        length = Utf8Prefix(v, std::min(v.size(), 3 * p.size() + 4)).size();
      const int32_t n =
          UpperCaseToBuffer(v, static_cast<int32_t>(length), fUpperText, fUpperCapacity);
      // From here v views the scratch buffer, which the next text that is not ASCII overwrites.
      v = std::string_view(fUpperText.data(), static_cast<size_t>(n));
    }
    // With an empty pattern hit stays false, so the plain relations pass no row and the negated
    // ones each row that is not null.
    bool hit = false;
    if (!p.empty()) {
      if constexpr (R == frtLike || R == frtNotLike)
        hit = v.find(p) != std::string_view::npos;
      else if constexpr (R == frtStartingWith || R == frtNotStartingWith)
        hit = v.size() >= p.size() && v.compare(0, p.size(), p) == 0;
      else
        hit = v.size() >= p.size() && v.compare(v.size() - p.size(), p.size(), p) == 0;
    }
    if constexpr (R == frtNotLike || R == frtNotStartingWith || R == frtNotEndingWith) return !hit;
    return hit;
  }

  // Whether the upper case of the ASCII text v holds the pattern p (not empty) where the
  // relation looks for it.
  template <TQZFilterRelationType R>
  static bool FoldedHit(std::string_view v, std::string_view p) {
    // Also keeps the unsigned subtractions below from wrapping around when the pattern is longer
    // than the text.
    if (v.size() < p.size()) return false;
    if constexpr (R == frtLike || R == frtNotLike) {
      const size_t last = v.size() - p.size();
      // last is the final position where the pattern still fits: 3 for "AB" in "abcab", where the
      // match at 3 would be missed if the loop stopped before it. The first byte is compared
      // alone, then the remaining ones.
      for (size_t i = 0; i <= last; ++i)
        if (FoldAscii(v[i]) == p[0] && FoldedEqual(v.data() + i + 1, p.substr(1))) return true;
      return false;
    } else if constexpr (R == frtStartingWith || R == frtNotStartingWith) {
      return FoldedEqual(v.data(), p);
    } else {
      return FoldedEqual(v.data() + v.size() - p.size(), p);
    }
  }
  static char FoldAscii(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
  }
  // Whether the p.size() bytes at text, folded, are p.
  static bool FoldedEqual(const char* text, std::string_view p) noexcept {
    for (size_t k = 0; k < p.size(); ++k)
      if (FoldAscii(text[k]) != p[k]) return false;
    return true;
  }

  // Decides one row for the fixed relation R. Null tests come first because they need no value; in
  // all other relations a null fails, the negated ones included, so "not in" does not return null
  // rows. The range checks on R depend on the text and the period relations each being contiguous
  // in the enum.
  template <TQZFilterRelationType R>
  bool Test(bool present, V v) {
    if constexpr (R == frtIsNull) return !present;
    if constexpr (R == frtIsNotNull) return present;
    // Numbers and Booleans use & so that the comparison runs for nulls too and no branch depends
    // on the data. Strings and the list search take the early return below instead.
    if constexpr (!IsStringKind(K) && (R <= frtNotEqual || R == frtBetween || R == frtNotBetween)) {
      // A missing value's slot holds a number too: tested, and the test dropped without a branch.
      if constexpr (R <= frtNotEqual)
        return present & Compare<R>(v, fValue);
      else if constexpr (R == frtBetween)
        return present & Within(v);
      else
        return present & !Within(v);
    }
    if (!present) return false;
    if constexpr (R <= frtNotEqual) {
      return Compare<R>(v, fValue);
    } else if constexpr (R == frtBetween) {
      return Within(v);
    } else if constexpr (R == frtNotBetween) {
      return !Within(v);
    } else if constexpr (R == frtIn) {
      return Found(v);
    } else if constexpr (R == frtNotIn) {
      return !Found(v);
    } else if constexpr (R >= frtLike && R <= frtNotEndingWith) {
      if constexpr (IsStringKind(K)) return TextTest<R>(v);
      // A text relation on a column that is not a string fails each row, and its negation does
      // too. The period and Boolean relations do the same on columns of other types.
      return false;
    } else if constexpr (R >= frtFirstPeriod && R <= frtNotLastPeriod) {
      if constexpr (K == PK::DateTime) return fPeriod.Passes(v);
      return false;
    } else if constexpr (R == frtIsTrue) {
      if constexpr (K == PK::Boolean) return v;
      return false;
    } else if constexpr (R == frtIsFalse) {
      if constexpr (K == PK::Boolean) return !v;
      return false;
    }
    return false;
  }

  Ref<IQZValuesReader> fReader;
  TQZFilterRelationType fRelation;
  // Not owned: the settings must outlive the predicate, since string comparisons read them for
  // each row.
  const TQZLocaleSettings* fSettings;
  S fValue{};
  S fLower{};
  S fUpper{};
  std::vector<S> fList;
  // Already upper-cased in the StringCI instance, as given in StringCS.
  std::string fPattern;
  TQZFilterPeriodBounds fPeriod;
  std::string fText;       // the row's text
  std::string fUpperText;  // the row's text upper-cased
  int32_t fUpperCapacity = 0;
};

// Raises "The comparison value is null" when evaluated (a variant text test without a value).
class TNullPatternPredicate final : public TQZRowPredicate {
 public:
  // Raised for the first row tested, so a filter over no rows still succeeds.
  bool Invoke(int64_t) override { throw EQZException(std::string(SComparisonValueIsNull.Text())); }
};

// Indexed by the filter relation itself, so the entries must follow the order of the first six
// filter relations.
constexpr TQZRelationType kVariantRelation[] = {rtLess,           rtLessOrEqual, rtGreater,
                                                rtGreaterOrEqual, rtEqual,       rtNotEqual};

// Tests rows whose type may change from one to the next, so the compare values stay Variants and
// each comparison goes through VarCompareByOperator. Filter is inherited, which means one Invoke
// per row and no use of the block.
class TVariantPredicate final : public TQZRowPredicate {
 public:
  TVariantPredicate(const TQZPredicateSpec& spec, Ref<IQZValuesReader> reader)
      : fReader(std::move(reader)),
        fRelation(spec.Relation),
        fDataType(spec.DataType),
        fCaseSensitive(spec.CaseSensitive),
        fSettings(spec.Settings),
        fValue(spec.CompareValue),
        fLower(spec.LowerBound),
        fUpper(spec.UpperBound),
        fList(spec.List),
        fPeriod(spec.Period) {
    if (IsTextRelation(fRelation) && !fValue.IsNullOrEmpty()) {
      fPattern = VarToStr(fValue, fSettings);
      if (!fCaseSensitive) fPattern = UpperCaseText(fPattern);
    }
  }

  bool Invoke(int64_t row) override {
    const Variant v = fReader->AsVariant(row);
    const bool present = !v.IsNullOrEmpty();
    switch (fRelation) {
      case frtIsNull:
        return !present;
      case frtIsNotNull:
        return present;
      default:
        break;
    }
    // From here on a missing value fails every relation, as in the typed predicate.
    if (!present) return false;
    switch (fRelation) {
      case frtLess:
      case frtLessOrEqual:
      case frtGreater:
      case frtGreaterOrEqual:
      case frtEqual:
      case frtNotEqual:
        return Compare(v, fValue, kVariantRelation[fRelation]);
      case frtBetween:
        return Within(v);
      case frtNotBetween:
        return !Within(v);
      case frtIn:
        return Found(v);
      case frtNotIn:
        return !Found(v);
      case frtIsTrue:
      case frtIsFalse: {
        bool b = false;
        // A value that does not convert to a Boolean is neither true nor false, so it fails both
        // relations.
        if (!BooleanOf(v, b)) return false;
        return fRelation == frtIsTrue ? b : !b;
      }
      default:
        break;
    }
    if (IsTextRelation(fRelation)) return TextTest(v);
    if (IsPeriodRelation(fRelation)) {
      double d = 0;
      // A value that is no date fails the complements too, because Passes is not reached.
      return DateOf(v, d) && fPeriod.Passes(d);
    }
    return false;
  }

 private:
  bool Compare(const Variant& v, const Variant& c, TQZRelationType r) const {
    return VarCompareByOperator(v, c, r, fSettings, fDataType, fCaseSensitive);
  }
  bool Within(const Variant& v) const {
    return Compare(v, fLower, rtGreaterOrEqual) && Compare(v, fUpper, rtLessOrEqual);
  }
  bool Found(const Variant& v) const {
    for (const Variant& e : fList)
      if (Compare(v, e, rtEqual)) return true;
    return false;
  }
  // A conversion that fails counts as a missing value.
  bool BooleanOf(const Variant& v, bool& b) const {
    // A value that is a Boolean already skips the conversion and its exception handling.
    if (v.ValueType() == varBoolean) {
      b = v.RawBoolean();
      return true;
    }
    try {
      b = VarToDataType(v, dtBoolean, fSettings).RawBoolean();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  bool DateOf(const Variant& v, double& d) const {
    try {
      // Date-time columns and date values report failure by the return value, other values by an
      // exception; both come out as false.
      if (fDataType == dtDateTime || v.ValueType() == varDate)
        return TryVarToDateTime(v, d, fSettings);
      d = VarToDataType(v, dtDateTime, fSettings).RawDouble();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  bool TextTest(const Variant& v) {
    std::string text;
    try {
      if (fDataType == dtString || v.IsString())
        text = VarToStr(v, fSettings);
      else
        text = VarToStrByType(v, fDataType, fSettings);
    } catch (const std::exception&) {
      // Returned before the negation is applied, so a text that cannot be made fails "not like" as
      // well.
      return false;
    }
    // Must match the constructor's treatment of the pattern, or the byte comparisons below would
    // miss texts that differ in case.
    if (!fCaseSensitive) text = UpperCaseText(text);
    const std::string_view p = fPattern;
    const std::string_view t = text;
    bool hit = false;
    if (!p.empty()) {
      switch (fRelation) {
        case frtLike:
        case frtNotLike:
          hit = t.find(p) != std::string_view::npos;
          break;
        case frtStartingWith:
        case frtNotStartingWith:
          hit = t.size() >= p.size() && t.compare(0, p.size(), p) == 0;
          break;
        // Covers frtEndingWith and frtNotEndingWith, as Invoke calls this for text relations
        // alone.
        default:
          hit = t.size() >= p.size() && t.compare(t.size() - p.size(), p.size(), p) == 0;
          break;
      }
    }
    const bool negated =
        fRelation == frtNotLike || fRelation == frtNotStartingWith || fRelation == frtNotEndingWith;
    return negated ? !hit : hit;
  }

  Ref<IQZValuesReader> fReader;
  TQZFilterRelationType fRelation;
  TQZDataType fDataType;
  bool fCaseSensitive;
  const TQZLocaleSettings* fSettings;
  Variant fValue, fLower, fUpper;
  std::vector<Variant> fList;
  TQZFilterPeriodBounds fPeriod;
  std::string fPattern;
};

}  // namespace

// The class follows the reader's type and not spec.DataType. The result is null for a null reader
// or a type without a case, so callers have to check it.
std::unique_ptr<TQZRowPredicate> CreatePredicate(const TQZPredicateSpec& spec,
                                                 Ref<IQZValuesReader> reader) {
  if (!reader) return nullptr;
  switch (reader->get_DataType()) {
    case dtBoolean:
      return std::make_unique<TTypedPredicate<PK::Boolean>>(spec, std::move(reader));
    case dtDateTime:
      return std::make_unique<TTypedPredicate<PK::DateTime>>(spec, std::move(reader));
    case dtFloat:
      return std::make_unique<TTypedPredicate<PK::Float>>(spec, std::move(reader));
    case dtInteger:
      return std::make_unique<TTypedPredicate<PK::Integer>>(spec, std::move(reader));
    case dtString:
      if (spec.CaseSensitive)
        return std::make_unique<TTypedPredicate<PK::StringCS>>(spec, std::move(reader));
      return std::make_unique<TTypedPredicate<PK::StringCI>>(spec, std::move(reader));
    case dtVariant:
      // Checked here because TVariantPredicate would leave its pattern empty and let a negated
      // relation pass rows. Creating the predicate still succeeds; the error waits for a row.
      if (IsTextRelation(spec.Relation) && spec.CompareValue.IsNullOrEmpty())
        return std::make_unique<TNullPatternPredicate>();
      return std::make_unique<TVariantPredicate>(spec, std::move(reader));
    default:
      return nullptr;
  }
}

}  // namespace qz
