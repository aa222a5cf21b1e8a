#include "nodes/transform/replace/replace_lookup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/values/batch_read.h"
#include "core/values/value_convert.h"

namespace qz {

namespace {

constexpr size_t kMaxDuplicates = 32;
const double kInfinity = std::numeric_limits<double>::infinity();

// NaN first; NaN equals NaN.
int CompareDoubles(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb ? 0 : na ? -1 : 1;
  return (a > b) - (a < b);
}

// Without a locale texts compare bytewise, or by their bytes with A-Z taken as a-z when case
// is ignored: folding both sides once and comparing bytewise orders them the same way.
void FoldAscii(std::string_view text, std::string& out) {
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
}

// Eight bytes with A-Z taken as a-z (FoldAscii on a word): a byte gets 0x20 when it is below
// 0x80, not below 'A' and below '['.
uint64_t FoldWord(uint64_t w) noexcept {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low = w & ~kHigh;
  const uint64_t fromA = low + 0x3F3F3F3F3F3F3F3Full;
  const uint64_t pastZ = low + 0x2525252525252525ull;
  return w | (((fromA & ~pastZ & ~w) & kHigh) >> 2);
}

uint64_t LoadWord(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The last bytes of a text after its whole words (n % 8 of them, n > 0) in one word: loaded
// as the text's last eight bytes when it has eight, else assembled from smaller loads.
uint64_t TailWord(const char* p, size_t n) noexcept {
  if (n >= 8) return LoadWord(p + n - 8) >> (8 * (8 - n % 8));
  const size_t rest = n % 8;
  if (rest >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + rest - 4, 4);
    return a | (uint64_t{b} << (8 * (rest - 4)));
  }
  uint64_t w = 0;
  for (size_t i = 0; i < rest; ++i) w |= uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return w;
}

// The hash of a key's bytes, eight at a time, A-Z folded first when fold is asked: equal for
// texts whose folded bytes are equal.
uint64_t TextHash(std::string_view s, bool fold) noexcept {
  const char* p = s.data();
  const size_t n = s.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t w = fold ? FoldWord(LoadWord(p + i)) : LoadWord(p + i);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (i < n) {
    const uint64_t t = TailWord(p, n);
    // Only the tail's own bytes: the word is zero above them, and a zero byte folds to itself.
    h = (h ^ (fold ? FoldWord(t) : t)) * 0xC4CEB9FE1A85EC53ull;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

// Whether a text's folded bytes are the folded key's.
bool FoldedEqual(std::string_view folded, std::string_view text) noexcept {
  const size_t n = text.size();
  if (folded.size() != n) return false;
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (LoadWord(folded.data() + i) != FoldWord(LoadWord(text.data() + i))) return false;
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (static_cast<unsigned char>(folded[i]) != (c >= 'A' && c <= 'Z' ? c + 32 : c)) return false;
  }
  return true;
}

bool IsNumberOrDate(const Variant& v) {
  const TQZDataType t = VarDataType(v);
  return t == dtInteger || t == dtFloat || t == dtDateTime || t == dtBoolean;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The native array

TQZReplaceNativeArray::TQZReplaceNativeArray(TQZDataType keyType, bool caseSensitive,
                                             const TQZLocaleSettings* ls, bool collectDuplicates)
    : fKeyType(keyType),
      fCaseSensitive(caseSensitive),
      fSettings(ls),
      fCollect(collectDuplicates) {}

void TQZReplaceNativeArray::Add(const TQZReplaceCell& key, int64_t value, int32_t position) {
  switch (fKeyType) {
    case dtBoolean:
      fBooleans.push_back(key.Boolean ? 1 : 0);
      break;
    case dtDateTime:
    case dtFloat:
      fDoubles.push_back(key.Double);
      break;
    case dtInteger:
      fIntegers.push_back(key.Integer);
      break;
    case dtString:
      fStrings.push_back(key.String);
      break;
    default:
      fVariants.push_back(key.Var);
      break;
  }
  fValues.push_back(value);
  fPositions.push_back(position);
}

void TQZReplaceNativeArray::AddNullKey(int32_t position) {
  ++fNullCount;
  if (fNullPositions.size() < kMaxDuplicates) fNullPositions.push_back(position);
}

int TQZReplaceNativeArray::CompareWith(size_t i, const TQZReplaceCell& key) const {
  switch (fKeyType) {
    case dtBoolean:
      return static_cast<int>(fBooleans[i]) - static_cast<int>(key.Boolean ? 1 : 0);
    case dtDateTime:
    case dtFloat:
      return CompareDoubles(fDoubles[i], key.Double);
    case dtInteger:
      return (fIntegers[i] > key.Integer) - (fIntegers[i] < key.Integer);
    case dtString: {
      const int c = fCaseSensitive ? CompareStrings(fStrings[i], key.String, fSettings)
                                   : CompareText(fStrings[i], key.String, fSettings);
      return (c > 0) - (c < 0);
    }
    default:
      return VarCompareValues(fVariants[i], key.Var, fSettings, dtVariant, fCaseSensitive);
  }
}

int TQZReplaceNativeArray::CompareKeys(size_t a, size_t b) const {
  switch (fKeyType) {
    case dtBoolean:
      return static_cast<int>(fBooleans[a]) - static_cast<int>(fBooleans[b]);
    case dtDateTime:
    case dtFloat:
      return CompareDoubles(fDoubles[a], fDoubles[b]);
    case dtInteger:
      return (fIntegers[a] > fIntegers[b]) - (fIntegers[a] < fIntegers[b]);
    case dtString: {
      const int c = fCaseSensitive ? CompareStrings(fStrings[a], fStrings[b], fSettings)
                                   : CompareText(fStrings[a], fStrings[b], fSettings);
      return (c > 0) - (c < 0);
    }
    default:
      return VarCompareValues(fVariants[a], fVariants[b], fSettings, dtVariant, fCaseSensitive);
  }
}

void TQZReplaceNativeArray::Permute(const std::vector<size_t>& order, size_t kept) {
  auto apply = [&](auto& keys) {
    if (keys.empty()) return;
    std::remove_reference_t<decltype(keys)> out;
    out.reserve(kept);
    for (size_t k = 0; k < kept; ++k) out.push_back(std::move(keys[order[k]]));
    keys = std::move(out);
  };
  apply(fBooleans);
  apply(fDoubles);
  apply(fIntegers);
  apply(fStrings);
  apply(fVariants);
  apply(fValues);
  apply(fPositions);
}

bool TQZReplaceNativeArray::SortUnique() {
  const size_t n = fValues.size();
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return CompareKeys(a, b) < 0; });
  // The first of each run of equal keys (in pair order) stays; the others are dropped.
  std::vector<size_t> kept;
  std::vector<int32_t> dropped;
  kept.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    if (!kept.empty() && CompareKeys(order[k], kept.back()) == 0)
      dropped.push_back(fPositions[order[k]]);
    else
      kept.push_back(order[k]);
  }
  const bool ok = fNullCount <= 1 && dropped.empty();
  if (!ok && fCollect) {
    fDuplicates.clear();
    // Two or more null-key pairs are all listed; a single one never is.
    if (fNullCount >= 2) fDuplicates = fNullPositions;
    for (int32_t p : dropped) {
      if (fDuplicates.size() >= kMaxDuplicates) break;
      fDuplicates.push_back(p);
    }
    if (fDuplicates.size() > kMaxDuplicates) fDuplicates.resize(kMaxDuplicates);
  }
  Permute(kept, kept.size());
  // The keys' bytes as the lookups compare them (texts without a locale).
  fFolded.clear();
  fBytewise = fKeyType == dtString && (!fSettings || fSettings->LocaleId == LocaleIdNone);
  fSlots.clear();
  fPresent.clear();
  if (fBytewise) {
    fFolded.resize(fStrings.size());
    for (size_t i = 0; i < fStrings.size(); ++i) {
      if (fCaseSensitive)
        fFolded[i] = fStrings[i];
      else
        FoldAscii(fStrings[i], fFolded[i]);
    }
    // The folded keys are unique now: an open-addressed index of them by hash.
    size_t slots = 16;
    while (slots < 4 * fFolded.size()) slots *= 2;
    fSlots.assign(slots, TSlot{});
    size_t bits = 512;
    while (bits < 32 * fFolded.size()) bits *= 2;
    fPresent.assign(bits / 64, 0);
    fPresentMask = bits - 1;
    for (size_t i = 0; i < fFolded.size(); ++i) {
      const uint64_t hash = TextHash(fFolded[i], false);
      const uint64_t bit = (hash >> 8) & fPresentMask;
      fPresent[bit / 64] |= uint64_t{1} << (bit % 64);
      size_t at = hash & (slots - 1);
      while (fSlots[at].Index >= 0) at = (at + 1) & (slots - 1);
      fSlots[at] = {static_cast<int32_t>(i), static_cast<uint32_t>(hash >> 32)};
    }
  }
  return ok;
}

int64_t TQZReplaceNativeArray::FindText(std::string_view k) const {
  // The texts' own comparison on folded bytes: the input is folded as it is hashed and
  // compared, word by word.
  const bool fold = !fCaseSensitive;
  const size_t mask = fSlots.size() - 1;
  const uint64_t hash = TextHash(k, fold);
  const uint64_t bit = (hash >> 8) & fPresentMask;
  if (!(fPresent[bit / 64] >> (bit % 64) & 1)) return -1;
  const auto tag = static_cast<uint32_t>(hash >> 32);
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const TSlot slot = fSlots[at];
    if (slot.Index < 0) return -1;
    if (slot.Tag != tag) continue;
    const std::string& stored = fFolded[static_cast<size_t>(slot.Index)];
    if (fold ? FoldedEqual(stored, k) : stored == k) return slot.Index;
  }
}

int64_t TQZReplaceNativeArray::FindExact(const TQZReplaceCell& key) const {
  if (fBytewise) return FindText(key.String);
  int64_t lo = 0, hi = Count() - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int c = CompareWith(static_cast<size_t>(mid), key);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

double TQZReplaceNativeArray::DistanceTo(size_t i, const TQZReplaceCell& key) const {
  switch (fKeyType) {
    case dtDateTime:
    case dtFloat:
      return fDoubles[i] - key.Double;
    case dtInteger:
      return static_cast<double>(fIntegers[i]) - static_cast<double>(key.Integer);
    case dtVariant:
      if (IsNumberOrDate(fVariants[i]) && IsNumberOrDate(key.Var)) {
        double a = 0, b = 0;
        TryVarToFloat(fVariants[i], a);
        TryVarToFloat(key.Var, b);
        return a - b;
      }
      return CompareWith(i, key) == 0 ? 0 : kInfinity;
    default:
      return CompareWith(i, key) == 0 ? 0 : kInfinity;
  }
}

int64_t TQZReplaceNativeArray::FindNearest(const TQZReplaceCell& key, double tolerance,
                                           double& distance) const {
  distance = std::nan("");
  // Booleans match exactly; so does a NaN, which has no neighbour.
  const bool exactOnly =
      fKeyType == dtBoolean ||
      ((fKeyType == dtFloat || fKeyType == dtDateTime) && std::isnan(key.Double));
  // The first key not below the input.
  int64_t lo = 0, hi = Count();
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (CompareWith(static_cast<size_t>(mid), key) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  const int64_t at = lo;
  if (at < Count() && CompareWith(static_cast<size_t>(at), key) == 0) {
    distance = 0;
    return at;
  }
  if (exactOnly) return -1;
  // A candidate passes when its distance is within the tolerance; a NaN distance never does.
  auto passes = [&](double d) { return std::fabs(d) - tolerance <= tolerance * 1e-10; };
  const int64_t below = at - 1, above = at < Count() ? at : -1;
  const double dLo = below >= 0 ? DistanceTo(static_cast<size_t>(below), key) : std::nan("");
  const double dHi = above >= 0 ? DistanceTo(static_cast<size_t>(above), key) : std::nan("");
  const bool loPasses = below >= 0 && passes(dLo);
  const bool hiPasses = above >= 0 && passes(dHi);
  if (loPasses) {
    if (hiPasses && std::fabs(dLo) >= std::fabs(dHi)) {
      distance = dHi;
      return above;
    }
    distance = dLo;
    return below;
  }
  if (hiPasses) {
    distance = dHi;
    return above;
  }
  return -1;
}

// ---------------------------------------------------------------------------------------
// Rules

TQZReplaceRegExCache::TQZReplaceRegExCache(std::string pattern, std::string replacement,
                                           TQZRegExReplacementType type)
    : fPattern(std::move(pattern)), fReplacement(std::move(replacement)), fType(type) {
  fRegEx = AcquireRegEx(fPattern, false);
}

TQZReplaceRegExCache::~TQZReplaceRegExCache() { ReleaseRegEx(fRegEx); }

bool TQZReplaceRegExCache::MatchWith(TPerlRegEx& regEx, std::string_view text, std::string& result,
                                     bool& notNull) {
  regEx.set_Subject(text);
  if (!regEx.Match()) return false;
  switch (fType) {
    case rrtIsNull:
      notNull = false;
      break;
    case rrtIsRegularExpression:
      // The template expanded for the match alone, not the text with the match replaced.
      regEx.set_Replacement(fReplacement);
      result = regEx.Replace();
      notNull = true;
      break;
    default:
      result = fReplacement;
      notNull = true;
      break;
  }
  return true;
}

bool TQZReplaceRegExCache::Match(std::string_view text, std::string& result, bool& notNull) {
  try {
    bool expected = false;
    if (fRegEx && fBusy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      struct Release {
        std::atomic<bool>& Busy;
        ~Release() { Busy.store(false, std::memory_order_release); }
      } release{fBusy};
      return MatchWith(*fRegEx, text, result, notNull);
    }
    TRegExLease lease(fPattern, false);
    return MatchWith(*lease, text, result, notNull);
  } catch (const ERegularExpressionError& e) {
    throw EQZException(Format("Error in the replacement rule \"%s\": %s", {fPattern, e.Message()}));
  }
}

// ---------------------------------------------------------------------------------------
// Substitution tables

namespace {

int32_t LastColumnOf(IQZColumnInfos* defs, TQZUsageType usage) {
  int32_t found = -1;
  for (int32_t i = 0; defs && i < defs->get_Count(); ++i)
    if (defs->ColumnInfoAt(i)->get_UsageType() == usage) found = i;
  return found;
}

bool ReadCell(IQZDataSource* data, int64_t row, int32_t column, TQZDataType type,
              TQZReplaceCell& cell) {
  bool has = false;
  switch (type) {
    case dtBoolean:
      has = data->GetValueAsBoolean(row, column, cell.Boolean);
      break;
    case dtDateTime:
      has = data->GetValueAsDateTime(row, column, cell.Double);
      break;
    case dtFloat:
      has = data->GetValueAsFloat(row, column, cell.Double);
      break;
    case dtInteger:
      has = data->GetValueAsInteger(row, column, cell.Integer);
      break;
    case dtString:
      has = data->GetValueAsString(row, column, cell.String);
      break;
    default:
      cell.SetVariant(data->AsVariant(row, column));
      return !cell.Null;
  }
  cell.Null = !has;
  return has;
}

}  // namespace

TQZReplacementsSource::TQZReplacementsSource(Ref<IQZDataSource> dataSet, TQZDataType keyType,
                                             TQZDataType resultType)
    : fDataSet(std::move(dataSet)),
      fKeyType(keyType),
      fResultType(resultType == dtNone ? keyType : resultType) {
  Ref<IQZColumnInfos> defs = fDataSet ? fDataSet->get_ColumnDefs() : nullptr;
  fValueColumn = LastColumnOf(defs.get(), utSource);
  fReplaceColumn = LastColumnOf(defs.get(), utReplaceBy);
}

bool TQZReplacementsSource::Check(IQZDataSource* dataSet, TQZDataType keyType,
                                  TQZDataType resultType, const TQZObject* sender) {
  if (resultType == dtNone) resultType = keyType;
  auto fail = [&](std::string_view message) {
    if (sender) CreatePropertyErrorFmt(sender, "ReplaceSourceID", message)->Raise();
    return false;
  };
  Ref<IQZColumnInfos> defs = dataSet ? dataSet->get_ColumnDefs() : nullptr;
  if (!defs || defs->get_Count() < 2) return fail(SReplaceFieldCountLessThan2.Text());
  const int32_t value = LastColumnOf(defs.get(), utSource);
  const int32_t replace = LastColumnOf(defs.get(), utReplaceBy);
  if (value < 0 || replace < 0) return fail(SReplaceNoFieldsSpecified.Text());
  const TQZDataType valueType = defs->ColumnInfoAt(value)->get_DataType();
  const TQZDataType replaceType = defs->ColumnInfoAt(replace)->get_DataType();
  if ((keyType != dtVariant && valueType != keyType) ||
      (resultType != dtVariant && replaceType != resultType))
    return fail(SReplaceSourceTypeMismatch.Text());
  return true;
}

int64_t TQZReplacementsSource::GetRowCount() const {
  return fDataSet ? fDataSet->get_RowCount() : 0;
}

bool TQZReplacementsSource::GetKey(int64_t row, TQZReplaceCell& cell) const {
  const bool has = ReadCell(fDataSet.get(), row, fValueColumn, fKeyType, cell);
  return fKeyType == dtVariant ? true : has;
}

bool TQZReplacementsSource::GetReplacement(int64_t row, TQZReplaceCell& cell) const {
  return ReadCell(fDataSet.get(), row, fReplaceColumn, fResultType, cell);
}

// ---------------------------------------------------------------------------------------
// Preparation

void TQZReplaceTable::Unprepare() noexcept {
  fPrepared = false;
  fArray.reset();
  fResults.clear();
  fPreparedRules.clear();
  fHasOther = false;
  fOtherValue.Clear();
  fHasNullEntry = false;
  fNullEntry = -1;
  fSource = nullptr;
  fPreparedLocale = nullptr;
}

void TQZReplaceTable::Prepare(Ref<TQZReplacementsSource> source) {
  Unprepare();
  fDuplicates.clear();
  const std::string owner = fOwner ? fOwner->GetOwnerName() : std::string();
  TQZDataType input = dtNone;
  // The engines would look up in a table they could not prepare: the preparation fails.
  if (!fOwner || !fOwner->GetInputDataType(input))
    CreateSenderErrorFmt(this, SErrorGettingInputDataType, {owner})->Raise();
  fInputType = input;
  fResultType = GetResultDataType(input);
  fKeyType = input;
  if (fOwner->GetVariantOnly()) fKeyType = fResultType = dtVariant;
  fNearest = fPrecision != 0;  // a NaN counts as not 0
  // The lookups compare and convert by the owner's record of now, which stays as it is while
  // the owner renews its settings.
  fPreparedLocale = fOwner->GetLocaleSettings();
  const TQZLocaleSettings* ls = PreparedLocaleSettings();
  fSource = std::move(source);
  const bool manual = fReplaceMode == rmTable;
  if (fSource || manual)
    fArray = std::make_unique<TQZReplaceNativeArray>(fKeyType, fCaseSensivity, ls, manual);
  if (fSource) {
    TQZReplaceCell key;
    const int64_t rows = fSource->GetRowCount();
    for (int64_t row = 0; row < rows; ++row) {
      if (!fSource->GetKey(row, key)) {
        // The first null key's row replaces nulls; later ones are ignored.
        if (!fHasNullEntry) {
          fHasNullEntry = true;
          fNullEntry = row;
        }
        continue;
      }
      fArray->Add(key, row, static_cast<int32_t>(std::min<int64_t>(row, INT32_MAX)));
    }
  } else if (manual && fItems) {
    const int32_t n = fItems->Count();
    fResults.resize(static_cast<size_t>(n));
    TQZReplaceCell key;
    for (int32_t i = 0; i < n; ++i) {
      TQZReplaceTableItem* pair = fItems->Pair(i);
      // A value of another type than the key's is converted; one that cannot be is refused.
      try {
        key.FromVariant(pair->DataValue()->get_AsVariant(), fKeyType, ls);
        fResults[static_cast<size_t>(i)].FromVariant(pair->ReplaceBy()->get_AsVariant(),
                                                     fResultType, ls);
      } catch (const std::exception&) {
        CreateSenderErrorFmt(this, SErrorConvertingReplaceValueType, {owner})->Raise();
      }
      if (fKeyType != dtVariant && key.Null) {
        fArray->AddNullKey(i);
        if (!fHasNullEntry) {
          fHasNullEntry = true;
          fNullEntry = i;
        }
        continue;
      }
      fArray->Add(key, i, i);
    }
  }
  if (fArray && !fArray->SortUnique()) {
    fDuplicates = fArray->Duplicates();
    CreatePropertyErrorFmt(this, manual && !fSource ? "Items" : "ReplaceSourceID",
                           SDuplicateReplaceValue.Text())
        ->Raise();
  }
  // The rules (string and variant keys), the user's only for manual input.
  if (fKeyType == dtString || fKeyType == dtVariant) {
    if (manual && fRules)
      for (int32_t i = 0; i < fRules->Count(); ++i) {
        TQZReplaceRegExItem* rule = fRules->Rule(i);
        fPreparedRules.push_back(std::make_unique<TQZReplaceRegExCache>(
            rule->get_RegularExpression(), rule->get_Replacement(), rule->get_ReplacementType()));
      }
  }
  if (fReplaceOther && fOther) {
    if (fReplaceOtherRegex) {
      if (fKeyType == dtString || fKeyType == dtVariant)
        fPreparedRules.push_back(std::make_unique<TQZReplaceRegExCache>(
            "(.*)", fOther->get_AsString(), rrtIsRegularExpression));
    } else {
      fHasOther = true;
      try {
        fOtherValue.FromVariant(fOther->get_AsVariant(), fResultType, ls);
      } catch (const std::exception&) {
        CreateSenderErrorFmt(this, SErrorConvertingReplaceValueType, {owner})->Raise();
      }
    }
  }
  fPrepared = true;
}

// ---------------------------------------------------------------------------------------
// Lookup

bool TQZReplaceTable::ResultFromEntry(int64_t value, TQZReplaceRequest& request) const {
  TQZReplaceCell& result = *request.Result;
  if (fSource) {
    request.SourceRow = value;
    return fSource->GetReplacement(value, result);
  }
  result.AssignAs(fResults[static_cast<size_t>(value)], fResultType);
  return !result.Null;
}

bool TQZReplaceTable::ApplyRules(TQZReplaceRequest& request) const {
  const TQZReplaceCell* key = request.Key;
  std::string text;
  if (fKeyType == dtString) {
    if (!key || key->Null) return false;
    text = key->String;
  } else {
    try {
      text = key ? VarToStr(key->Var, PreparedLocaleSettings()) : std::string();
    } catch (const std::exception&) {
      return false;
    }
  }
  std::string replaced;
  for (const auto& rule : fPreparedRules) {
    bool notNull = false;
    if (!rule->Match(text, replaced, notNull)) continue;
    request.Found = 1;
    TQZReplaceCell& result = *request.Result;
    if (!notNull) {
      result.Clear();
      result.Var = Variant::Null();
      return false;
    }
    if (fResultType == dtString) {
      result.SetString(replaced);
    } else if (fResultType == dtVariant) {
      result.SetVariant(Variant(replaced));
    } else {
      // A text for another result type: converted by the locale, null when it does not read.
      try {
        result.FromVariant(StrToVarByType(replaced, fResultType, PreparedLocaleSettings()),
                           fResultType);
      } catch (const std::exception&) {
        result.Clear();
      }
    }
    return !result.Null;
  }
  return false;
}

bool TQZReplaceTable::PassThrough(TQZReplaceRequest& request) const {
  request.Found = 0;
  TQZReplaceCell& result = *request.Result;
  const TQZReplaceCell* key = request.Key;
  if (fOutputDataType != dtNone && fOutputDataType != fInputType && fResultType != dtVariant) {
    result.Clear();
    return false;
  }
  if (!key || (key->Null && fKeyType != dtVariant)) {
    result.Clear();
    result.Var = Variant::Null();
    return false;
  }
  if (fResultType == dtVariant && fKeyType != dtVariant)
    result.SetVariant(key->ToVariant(fKeyType));
  else
    result.AssignAs(*key, fKeyType);
  return !result.Null;
}

bool TQZReplaceTable::Replace(TQZReplaceRequest& request) const {
  request.Found = 0;
  request.SourceRow = -1;
  request.Distance = std::nan("");
  if (!fPrepared) return PassThrough(request);
  const TQZReplaceCell* key = request.Key;
  const bool variantKey = fKeyType == dtVariant;
  const bool keyNull = !key || (!variantKey && key->Null);
  // 1. A null input with a null entry.
  if (keyNull && fHasNullEntry && !variantKey) {
    request.Found = 1;
    return ResultFromEntry(fNullEntry, request);
  }
  // 2. The table.
  if (!keyNull && fArray && fArray->Count() > 0) {
    double distance = 0;
    const int64_t at =
        fNearest ? fArray->FindNearest(*key, fPrecision, distance) : fArray->FindExact(*key);
    if (at >= 0) {
      request.Found = 1;
      request.Distance = distance;
      return ResultFromEntry(fArray->ValueAt(at), request);
    }
  }
  // 3. The rules.
  if (!fPreparedRules.empty() && (variantKey || !keyNull)) {
    const bool notNull = ApplyRules(request);
    if (request.Found) return notNull;
  }
  // 4. The other replacement.
  if (fHasOther) {
    request.Found = 1;
    request.Result->AssignAs(fOtherValue, fResultType);
    return !fOtherValue.Null;
  }
  // 5. Pass through.
  return PassThrough(request);
}

int64_t TQZReplaceTable::ReplaceTextBlock(IQZValuesReader& input, int64_t start,
                                          TQZStringBatch values, TQZNullsBatch nulls,
                                          TQZStringBatchStore& store, int64_t* found) const {
  CheckNullsBatch(values.size(), nulls.size());
  const size_t n = values.size();
  // The key's null flags in the caller's nulls (each row's flag is read before its result's
  // is written), else in a buffer of this call's own: the input may be another Replace reading
  // blocks on this thread, so no buffer is shared between calls.
  std::vector<uint8_t> ownNulls;
  if (nulls.empty()) ownNulls.resize(n);
  const TQZNullsBatch keyNulls = nulls.empty() ? TQZNullsBatch(ownNulls.data(), n) : nulls;
  ReadStringBatch(input, start, values, store, keyNulls);
  TQZReplaceCell key, result;
  int64_t nullCount = 0, hits = 0;
  // Texts looked up by their bytes: a text in the table takes its entry's result, one that is
  // not passes through as it is when no rule or other replacement could apply (Replace's steps
  // 2 and 5 without the copies of the key and the result); any other row takes Replace.
  const bool direct = fPrepared && fKeyType == dtString && fResultType == dtString && !fNearest &&
                      fArray && fArray->Bytewise() && fArray->Count() > 0 &&
                      (fOutputDataType == dtNone || fOutputDataType == fInputType);
  const bool unmatchedPass = fPreparedRules.empty() && !fHasOther;
  for (size_t i = 0; i < n; ++i) {
    const bool keyNull = keyNulls[i] != 0;
    if (direct && !keyNull) {
      const int64_t at = fArray->FindText(values[i]);
      if (at >= 0 || unmatchedPass) {
        bool notNull = true;
        if (at >= 0) {
          TQZReplaceRequest request{nullptr, &result};
          notNull = ResultFromEntry(fArray->ValueAt(at), request);
          ++hits;
          values[i] = !notNull || result.String.empty()
                          ? std::string_view()
                          : std::string_view(store.emplace_back(result.String));
        }
        if (!notNull) ++nullCount;
        if (!nulls.empty()) nulls[i] = notNull ? 0 : 1;
        continue;
      }
    }
    if (!keyNull) {
      key.Null = false;
      key.String.assign(values[i]);
    }
    TQZReplaceRequest request{keyNull ? nullptr : &key, &result};
    const bool notNull = Replace(request);
    hits += request.Found;
    if (!notNull) {
      values[i] = std::string_view();
      ++nullCount;
    } else if (request.Found) {
      values[i] = result.String.empty() ? std::string_view()
                                        : std::string_view(store.emplace_back(result.String));
    }
    // Passed through: the result is the key, whose view stays.
    if (!nulls.empty()) nulls[i] = notNull ? 0 : 1;
  }
  if (found) *found = hits;
  return nullCount;
}

}  // namespace qz
