#include "nodes/transform/conversion/data_to_variables.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/containers/large_buffer.h"
#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/registry/vendors.h"
#include "core/threads/progress_process.h"
#include "core/threads/thread_pool.h"
#include "core/values/batch_read.h"
#include "core/values/value_convert.h"
#include "model/engines/dataset_engine.h"
#include "model/ports/port_defs.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"
#include "nodes/transform/conversion/variables_multi_input_engine.h"
#include "nodes/transform/group/group_data_engine.h"

namespace qz {

namespace {

TQZRegisteredSingletonRegistration gDataToVariablesVendorReg;

// A child process of run with caption and a total of 100 (nil without a run).
Ref<IQZProgressTrackerProcess> ChildProcess(IQZProgressTrackerProcess* run, const char* caption) {
  Ref<IQZProgressTrackerProcess> step;
  if (!run) return step;
  run->CreateChildProcess(step, caption, 0, nullptr);
  step->StartProcess(100);
  return step;
}

// Advances step to percent (never backwards); false once it was cancelled.
bool Advance(IQZProgressTrackerProcess* step, int32_t& done, int32_t percent) {
  if (!step) return true;
  bool go = true;
  if (percent > done) go = step->Step(percent - done);
  done = std::max(done, percent);
  return go && !ProcessCancelled(step);
}

}  // namespace

TQZGroupDataFunctions DataToVariablesFunctionsFor(TQZDataType type) noexcept {
  TQZGroupDataFunctions all;
  for (int32_t k = 0; k < kGroupDataFunctionCount; ++k)
    all.Include(static_cast<TQZGroupDataFunction>(k));
  const TQZGroupDataFunctions numeric{gdSum, gdAvg, gdMedian, gdStdDev};
  switch (type) {
    case dtFloat:
    case dtInteger:
      all.Exclude(gdConcat);
      return all;
    case dtString:
      return all - numeric;
    default:
      all.Exclude(gdConcat);
      return all - numeric;
  }
}

// ---------------------------------------------------------------------------------------
// The aggregation

namespace {

using TColumnKeys = TQZDataToVariablesKeys;

// Unique count and Mode are counted over sorted values for these types.
bool CountsSorted(TQZGroupDataFunction function, TQZDataType type) noexcept {
  if (function != gdUniqueCount && function != gdMode) return false;
  return type == dtFloat || type == dtDateTime || type == dtInteger || type == dtBoolean;
}

// The median of these types is taken from the same sorted values (Date/time and Boolean keep
// the grouping's median pass).
bool MedianSorted(TQZGroupDataFunction function, TQZDataType type) noexcept {
  return function == gdMedian && (type == dtFloat || type == dtInteger);
}

// Order keys: unsigned 64-bit numbers that compare as the values do in core's total order.
// Every NaN is key 0 (before all numbers, all equal), -0 the key of +0.
constexpr uint64_t kSignBit = uint64_t{1} << 63;
uint64_t FloatOrderKey(double v) noexcept {
  if (v != v) return 0;
  if (v == 0) v = 0.0;
  const uint64_t b = std::bit_cast<uint64_t>(v);
  return (b & kSignBit) ? ~b : b | kSignBit;
}
double FloatOfOrderKey(uint64_t k) noexcept {
  return std::bit_cast<double>((k & kSignBit) ? k & ~kSignBit : ~k);
}
const uint64_t kZeroKey = FloatOrderKey(0.0);
uint64_t IntegerOrderKey(int64_t v) noexcept { return static_cast<uint64_t>(v) ^ kSignBit; }
int64_t IntegerOfOrderKey(uint64_t k) noexcept { return static_cast<int64_t>(k ^ kSignBit); }

// Sorts keys[0, n) ascending, scratch (n keys) the radix passes' other half: small inputs by
// std::sort, keys within 65,536 of each other by counting, else least significant digit first,
// 11 bits a pass, a digit every key shares skipped. Answers where the sorted keys are: keys or
// scratch.
uint64_t* SortOrderKeys(uint64_t* keys, size_t n, uint64_t* scratch) {
  if (n < 4096) {
    std::sort(keys, keys + n);
    return keys;
  }
  // Keys within a narrow range (a column of few small numbers): counted, then written out.
  const auto [low, high] = std::minmax_element(keys, keys + n);
  if (*high - *low < (uint64_t{1} << 16)) {
    const uint64_t base = *low;
    std::vector<size_t> times(static_cast<size_t>(*high - base) + 1, 0);
    for (size_t i = 0; i < n; ++i) ++times[static_cast<size_t>(keys[i] - base)];
    size_t at = 0;
    for (size_t v = 0; v < times.size(); ++v)
      for (size_t t = 0; t < times[v]; ++t) keys[at++] = base + v;
    return keys;
  }
  constexpr int kBits = 11;
  constexpr int kDigits = (64 + kBits - 1) / kBits;
  constexpr size_t kBuckets = size_t{1} << kBits;
  constexpr uint64_t kMask = kBuckets - 1;
  std::vector<size_t> counts(kDigits * kBuckets, 0);
  for (size_t i = 0; i < n; ++i)
    for (int d = 0; d < kDigits; ++d) ++counts[d * kBuckets + ((keys[i] >> (d * kBits)) & kMask)];
  uint64_t* from = keys;
  uint64_t* to = scratch;
  for (int d = 0; d < kDigits; ++d) {
    size_t* c = &counts[d * kBuckets];
    const int shift = d * kBits;
    if (c[(from[0] >> shift) & kMask] == n) continue;
    size_t offset = 0;
    for (size_t b = 0; b < kBuckets; ++b) {
      const size_t count = c[b];
      c[b] = offset;
      offset += count;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint64_t k = from[i];
      to[c[(k >> shift) & kMask]++] = k;
    }
    std::swap(from, to);
  }
  return from;
}

void SortOrderKeys(std::vector<uint64_t>& keys) {
  std::vector<uint64_t> buffer(keys.size() < 4096 ? 0 : keys.size());
  if (SortOrderKeys(keys.data(), keys.size(), buffer.data()) != keys.data()) keys.swap(buffer);
}

// What the sorted keys of a column tell: their number, the number of distinct keys, the key of
// the first longest run of equal keys (the least on ties) and the keys at the places (n - 1) / 2
// and n / 2.
struct TSortedFacts {
  size_t Count = 0;
  int64_t Unique = 0;
  uint64_t ModeKey = 0;
  std::pair<uint64_t, uint64_t> Middle{0, 0};
};

// The runs of equal keys of sorted keys[0, n): their number and the first longest.
void CountRuns(const uint64_t* keys, size_t n, int64_t& unique, int64_t& best, uint64_t& modeKey) {
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && keys[j] == keys[i]) ++j;
    ++unique;
    if (static_cast<int64_t>(j - i) > best) {
      best = static_cast<int64_t>(j - i);
      modeKey = keys[i];
    }
    i = j;
  }
}

// The keys at the places (n - 1) / 2 and n / 2 of keys sorted ascending (n > 0), as the sort
// would leave them there, without sorting all: counted when the keys lie within 65,536 of each
// other, else selected (the order of keys changes).
std::pair<uint64_t, uint64_t> MiddleOrderKeys(std::vector<uint64_t>& keys) {
  const size_t n = keys.size();
  const size_t lowerAt = (n - 1) / 2, upperAt = n / 2;
  const auto [low, high] = std::minmax_element(keys.begin(), keys.end());
  if (*high - *low < (uint64_t{1} << 16)) {
    const uint64_t base = *low;
    std::vector<size_t> times(static_cast<size_t>(*high - base) + 1, 0);
    for (const uint64_t k : keys) ++times[static_cast<size_t>(k - base)];
    std::pair<uint64_t, uint64_t> middle{base, base};
    size_t before = 0;
    bool lowerFound = false;
    for (size_t v = 0; v < times.size(); ++v) {
      before += times[v];
      if (!lowerFound && before > lowerAt) middle.first = base + v, lowerFound = true;
      if (before > upperAt) {
        middle.second = base + v;
        break;
      }
    }
    return middle;
  }
  std::nth_element(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(upperAt), keys.end());
  const uint64_t upper = keys[upperAt];
  if (lowerAt == upperAt) return {upper, upper};
  return {*std::max_element(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(upperAt)), upper};
}

}  // namespace

// The non-null values of one column as order keys, with what the keys do not keep: whether a
// NaN or a -0 was read, the first NaN and the first zero (the value the first of equal values
// keeps).
struct TQZDataToVariablesKeys {
  std::vector<uint64_t> Keys;
  bool AnyNaN = false;
  bool AnyNegativeZero = false;
  double FirstNaN = 0;
  double FirstZero = 0;
  bool Integer = false;
  int64_t Rows = 0;  // the rows read (the group pass's blocks)

  void AddFloat(double v) { Keys.push_back(NoteFloat(v)); }
  // v's key, what the keys do not keep of it noted.
  uint64_t NoteFloat(double v) {
    if (v != v) {
      if (!AnyNaN) FirstNaN = v;
      AnyNaN = true;
    } else if (v == 0) {
      const bool negative = std::signbit(v);
      if (!AnyZero) FirstZero = v;
      AnyZero = true;
      AnyNegativeZero = AnyNegativeZero || negative;
    }
    return FloatOrderKey(v);
  }
  // What later (the values read after these) noted, beside these' notes.
  void NoteLater(const TQZDataToVariablesKeys& later) {
    if (!AnyNaN && later.AnyNaN) FirstNaN = later.FirstNaN;
    if (!AnyZero && later.AnyZero) FirstZero = later.FirstZero;
    AnyNaN = AnyNaN || later.AnyNaN;
    AnyZero = AnyZero || later.AnyZero;
    AnyNegativeZero = AnyNegativeZero || later.AnyNegativeZero;
  }
  // The value of key as the first of its equal values.
  Variant ValueOf(uint64_t key) const {
    if (Integer) return Variant(IntegerOfOrderKey(key));
    if (key == 0) return Variant(FirstNaN);
    if (key == kZeroKey) return Variant(FirstZero);
    return Variant(FloatOfOrderKey(key));
  }
  double NumberOf(uint64_t key) const {
    return Integer ? static_cast<double>(IntegerOfOrderKey(key)) : FloatOfOrderKey(key);
  }

 private:
  bool AnyZero = false;
};

namespace {

// The column's own batch-capable reader when it reads the column in its type (Float, Integer).
Ref<IQZValuesReader> ColumnReader(IQZDataSource* source, int32_t column, TQZDataType type) {
  Ref<IQZValuesReader> reader;
  if (type != dtFloat && type != dtInteger) return reader;
  try {
    source->GetColumnReader(column, reader);
  } catch (const Exception&) {
    return nullptr;
  }
  if (reader && reader->get_DataType() != type) return nullptr;
  Ref<IQZValuesBatchReader> batch;
  if (reader && reader->QueryInterface(IQZValuesBatchReader::IID, batch.put_void()) != S_OK)
    return nullptr;
  return reader;
}

void ReadColumnKeys(IQZDataSource* source, int32_t column, TQZDataType type, TColumnKeys& out) {
  const int64_t rows = source->get_RowCount();
  out.Integer = type == dtInteger || type == dtBoolean;
  out.Keys.reserve(static_cast<size_t>(std::max<int64_t>(rows, 0)));
  if (Ref<IQZValuesReader> reader = ColumnReader(source, column, type)) {
    constexpr int64_t kBlock = 4096;
    std::vector<uint8_t> nulls(kBlock);
    std::vector<double> floats(type == dtFloat ? kBlock : 0);
    std::vector<int64_t> ints(type == dtInteger ? kBlock : 0);
    for (int64_t base = 0; base < rows; base += kBlock) {
      const auto n = static_cast<size_t>(std::min(kBlock, rows - base));
      const TQZNullsBatch nullBatch(nulls.data(), n);
      if (type == dtFloat) {
        ReadFloatBatch(*reader, base, TQZFloatBatch(floats.data(), n), nullBatch);
        for (size_t i = 0; i < n; ++i)
          if (!nulls[i]) out.AddFloat(floats[i]);
      } else {
        ReadIntegerBatch(*reader, base, TQZIntegerBatch(ints.data(), n), nullBatch);
        for (size_t i = 0; i < n; ++i)
          if (!nulls[i]) out.Keys.push_back(IntegerOrderKey(ints[i]));
      }
    }
    return;
  }
  if (out.Integer) {
    int64_t v = 0;
    for (int64_t r = 0; r < rows; ++r)
      if (source->GetValueAsInteger(r, column, v)) out.Keys.push_back(IntegerOrderKey(v));
  } else {
    double v = 0;
    for (int64_t r = 0; r < rows; ++r)
      if (source->GetValueAsFloat(r, column, v)) out.AddFloat(v);
  }
}

}  // namespace

// One Float or Integer column as the source's batch reads of its own type give it: the value
// and the null flag of every row.
struct TQZDataToVariablesCopy {
  TQZDataType Type = dtNone;
  int64_t Count = 0;
  TLargeBuffer<double> Floats;
  TLargeBuffer<int64_t> Ints;
  TLargeBuffer<uint8_t> Nulls;
  bool Released = false;  // the copy is gone: reads go to the source

  void Release() noexcept {
    Released = true;
    Floats.reset();
    Ints.reset();
    Nulls.reset();
  }
};

namespace {

using TColumnCopy = TQZDataToVariablesCopy;

// A column's reader whose batch reads of its own type come from the column's copy; every other
// read (and every read once the copy is gone) is the source's reader's.
class TCopyReader
    : public TImplements<TCustomInterfacedObject, IQZValuesReader, IQZValuesBatchReader> {
  QZ_CLASS(TCopyReader, TCustomInterfacedObject)

 public:
  TCopyReader(std::shared_ptr<const TColumnCopy> copy, Ref<IQZValuesReader> source)
      : fCopy(std::move(copy)), fSource(std::move(source)) {}
  int64_t get_Count() override { return fSource->get_Count(); }
  TQZDataType get_DataType() override { return fSource->get_DataType(); }
  bool GetValueAsBoolean(int64_t i, bool& v) override { return fSource->GetValueAsBoolean(i, v); }
  bool GetValueAsDateTime(int64_t i, double& v) override {
    return fSource->GetValueAsDateTime(i, v);
  }
  bool GetValueAsFloat(int64_t i, double& v) override { return fSource->GetValueAsFloat(i, v); }
  bool GetValueAsInteger(int64_t i, int64_t& v) override {
    return fSource->GetValueAsInteger(i, v);
  }
  bool GetValueAsString(int64_t i, std::string& v) override {
    return fSource->GetValueAsString(i, v);
  }
  Variant AsVariant(int64_t i) override { return fSource->AsVariant(i); }
  bool IsNull(int64_t i) override { return fSource->IsNull(i); }

  int64_t ReadFloats(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) override {
    if (Copied(dtFloat, start, values.size()))
      return Copy(start, values, nulls, fCopy->Floats.get());
    return ReadFloatBatch(*fSource, start, values, nulls);
  }
  int64_t ReadIntegers(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    if (Copied(dtInteger, start, values.size()))
      return Copy(start, values, nulls, fCopy->Ints.get());
    return ReadIntegerBatch(*fSource, start, values, nulls);
  }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    return ReadStringBatch(*fSource, start, values, store, nulls);
  }

 private:
  bool Copied(TQZDataType type, int64_t start, size_t count) const noexcept {
    return !fCopy->Released && fCopy->Type == type && start >= 0 &&
           static_cast<uint64_t>(start) + count <= static_cast<uint64_t>(fCopy->Count);
  }
  template <class T>
  int64_t Copy(int64_t start, std::span<T> values, TQZNullsBatch nulls, const T* from) const {
    CheckNullsBatch(values.size(), nulls.size());
    const auto at = static_cast<size_t>(start);
    std::copy_n(from + at, values.size(), values.data());
    const uint8_t* flags = fCopy->Nulls.get() + at;
    int64_t nullCount = 0;
    for (size_t i = 0; i < values.size(); ++i) nullCount += flags[i];
    if (!nulls.empty()) std::copy_n(flags, values.size(), nulls.data());
    return nullCount;
  }

  std::shared_ptr<const TColumnCopy> fCopy;
  Ref<IQZValuesReader> fSource;
};

// Every row of the source, the reader of one column reading its copy.
class TCopyView : public TQZFilteredDataSource {
  QZ_CLASS(TCopyView, TQZFilteredDataSource)

 public:
  using TQZFilteredDataSource::TQZFilteredDataSource;
  int32_t Column = -1;
  std::shared_ptr<const TColumnCopy> Copy;

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override {
    Ref<IQZValuesReader> reader = TQZFilteredDataSource::CreateColumnReader(column, dataType);
    if (column != Column || !Copy || Copy->Type != dataType) return reader;
    return Ref<IQZValuesReader>(Make<TCopyReader>(Copy, std::move(reader)).get());
  }
};

// The keys of a column's copy.
void CopyKeys(const TColumnCopy& copy, TColumnKeys& out) {
  const auto n = static_cast<size_t>(copy.Count);
  out.Keys.reserve(n);
  const uint8_t* nulls = copy.Nulls.get();
  if (copy.Type == dtFloat) {
    const double* v = copy.Floats.get();
    for (size_t i = 0; i < n; ++i)
      if (!nulls[i]) out.AddFloat(v[i]);
  } else {
    const int64_t* v = copy.Ints.get();
    for (size_t i = 0; i < n; ++i)
      if (!nulls[i]) out.Keys.push_back(IntegerOrderKey(v[i]));
  }
}

// The middle keys of a column's copy (its non-null values as order keys), found without storing
// the keys: the keys' count, extremes, NaNs and -0s in a first pass, a histogram of their top 16
// differing bits in a second, then the keys of the one or two buckets holding the places
// (n - 1) / 2 and n / 2 gathered and selected; the same keys as the places of the sorted keys.
struct TCopyMiddle {
  int64_t Count = 0;
  bool AnyNaN = false;
  bool AnyNegativeZero = false;
  std::pair<uint64_t, uint64_t> Middle{0, 0};  // with a NaN or a -0 among the values: not set
};

TCopyMiddle CopyMiddleKeys(const TColumnCopy& copy) {
  TCopyMiddle r;
  const auto n = static_cast<size_t>(copy.Count);
  const uint8_t* nulls = copy.Nulls.get();
  const auto each = [&](auto&& f) {
    if (copy.Type == dtFloat) {
      const double* v = copy.Floats.get();
      for (size_t i = 0; i < n; ++i)
        if (!nulls[i]) f(FloatOrderKey(v[i]));
    } else {
      const int64_t* v = copy.Ints.get();
      for (size_t i = 0; i < n; ++i)
        if (!nulls[i]) f(IntegerOrderKey(v[i]));
    }
  };
  if (copy.Type == dtFloat) {
    const double* v = copy.Floats.get();
    for (size_t i = 0; i < n; ++i) {
      if (nulls[i]) continue;
      r.AnyNaN = r.AnyNaN || v[i] != v[i];
      r.AnyNegativeZero = r.AnyNegativeZero || (v[i] == 0 && std::signbit(v[i]));
    }
  }
  uint64_t low = ~uint64_t{0}, high = 0;
  each([&](uint64_t k) {
    ++r.Count;
    low = std::min(low, k);
    high = std::max(high, k);
  });
  if (r.Count == 0 || r.AnyNaN || r.AnyNegativeZero) return r;
  const auto count = static_cast<size_t>(r.Count);
  const size_t lowerAt = (count - 1) / 2, upperAt = count / 2;
  const int shift = std::max(0, static_cast<int>(std::bit_width(low ^ high)) - 16);
  const uint64_t base = low >> shift;
  std::vector<size_t> times(static_cast<size_t>((high >> shift) - base) + 1, 0);
  each([&](uint64_t k) { ++times[static_cast<size_t>((k >> shift) - base)]; });
  size_t lowerBucket = 0, upperBucket = 0, lowerBefore = 0, before = 0;
  bool lowerFound = false;
  for (size_t b = 0; b < times.size(); ++b) {
    if (!lowerFound && before + times[b] > lowerAt) {
      lowerBucket = b, lowerBefore = before, lowerFound = true;
    }
    if (before + times[b] > upperAt) {
      upperBucket = b;
      break;
    }
    before += times[b];
  }
  if (shift == 0) {
    r.Middle = {base + lowerBucket, base + upperBucket};
    return r;
  }
  std::vector<uint64_t> lower, upper;
  lower.reserve(times[lowerBucket]);
  if (upperBucket != lowerBucket) upper.reserve(times[upperBucket]);
  each([&](uint64_t k) {
    const auto b = static_cast<size_t>((k >> shift) - base);
    if (b == lowerBucket)
      lower.push_back(k);
    else if (b == upperBucket)
      upper.push_back(k);
  });
  const size_t lowerRank = lowerAt - lowerBefore;
  std::nth_element(lower.begin(), lower.begin() + static_cast<ptrdiff_t>(lowerRank), lower.end());
  r.Middle.first = lower[lowerRank];
  if (upperAt == lowerAt)
    r.Middle.second = r.Middle.first;
  else if (upperBucket == lowerBucket)
    r.Middle.second =
        *std::min_element(lower.begin() + static_cast<ptrdiff_t>(lowerRank) + 1, lower.end());
  else
    r.Middle.second = *std::min_element(upper.begin(), upper.end());
  return r;
}

// The sorted facts of a column's copy (its non-null values as order keys; what the keys do not
// keep noted in notes, as the values come in row order), by row chunks on workers and without
// one sort of all the keys: each chunk's count and extreme keys, then each chunk's histogram of
// the keys' top 12 differing bits. Keys within 4,096 of each other have a cell each: the facts
// are read from the cells. Otherwise the keys are scattered by their cell and each group of
// cells sorts its keys and counts its runs on its own (equal keys share a cell): the facts of
// the sorted keys, the same as one sort's.
TSortedFacts CopySortedFacts(const TColumnCopy& copy, int64_t workers, TColumnKeys& notes) {
  TSortedFacts facts;
  const auto n = static_cast<size_t>(copy.Count);
  if (n == 0) return facts;
  const uint8_t* nulls = copy.Nulls.get();
  const bool floats = copy.Type == dtFloat;
  const double* fv = copy.Floats.get();
  const int64_t* iv = copy.Ints.get();
  const auto lanes = static_cast<size_t>(std::max<int64_t>(workers, 1));
  constexpr size_t kChunkRows = size_t{1} << 15;
  const size_t chunks = std::clamp<size_t>(n / kChunkRows, 1, lanes * 4);
  const size_t per = (n + chunks - 1) / chunks;
  const auto run = [&](size_t count, const std::function<void(size_t)>& task) {
    if (count <= 1 || lanes <= 1) {
      for (size_t t = 0; t < count; ++t) task(t);
      return;
    }
    RunPoolTasks(static_cast<int64_t>(count), static_cast<int64_t>(std::min(lanes, count)),
                 [&](int64_t t) { task(static_cast<size_t>(t)); });
  };
  // Calls f(key) for each non-null value of chunk c in row order.
  const auto each = [&](size_t c, auto&& f) {
    const size_t from = c * per, to = std::min(n, from + per);
    if (floats) {
      for (size_t i = from; i < to; ++i)
        if (!nulls[i]) f(FloatOrderKey(fv[i]));
    } else {
      for (size_t i = from; i < to; ++i)
        if (!nulls[i]) f(IntegerOrderKey(iv[i]));
    }
  };
  struct TChunk {
    TColumnKeys Notes;
    size_t Count = 0;
    uint64_t Low = ~uint64_t{0}, High = 0;
  };
  std::vector<TChunk> parts(chunks);
  run(chunks, [&](size_t c) {
    TChunk& p = parts[c];
    const size_t from = c * per, to = std::min(n, from + per);
    size_t count = 0;
    uint64_t low = ~uint64_t{0}, high = 0;
    if (floats) {
      for (size_t i = from; i < to; ++i) {
        if (nulls[i]) continue;
        const double v = fv[i];
        if (v != v || v == 0) p.Notes.NoteFloat(v);
        const uint64_t k = FloatOrderKey(v);
        ++count;
        low = std::min(low, k);
        high = std::max(high, k);
      }
    } else {
      for (size_t i = from; i < to; ++i) {
        const bool on = !nulls[i];
        const uint64_t k = IntegerOrderKey(iv[i]);
        count += on;
        low = std::min(low, on ? k : ~uint64_t{0});
        high = std::max(high, on ? k : uint64_t{0});
      }
    }
    p.Count = count, p.Low = low, p.High = high;
  });
  uint64_t low = ~uint64_t{0}, high = 0;
  for (const TChunk& p : parts) {
    notes.NoteLater(p.Notes);
    facts.Count += p.Count;
    if (p.Count) low = std::min(low, p.Low), high = std::max(high, p.High);
  }
  const size_t count = facts.Count;
  if (count == 0) return facts;
  const int shift = std::max(0, static_cast<int>(std::bit_width(high - low)) - 12);
  const size_t cells = static_cast<size_t>((high - low) >> shift) + 1;
  std::vector<size_t> counts(chunks * cells, 0);
  run(chunks, [&](size_t c) {
    size_t* mine = &counts[c * cells];
    each(c, [&](uint64_t k) { ++mine[static_cast<size_t>((k - low) >> shift)]; });
  });
  const size_t lowerAt = (count - 1) / 2, upperAt = count / 2;
  if (shift == 0) {
    // A cell a key: the runs are the cells.
    int64_t best = 0;
    size_t before = 0;
    bool lowerFound = false, upperFound = false;
    for (size_t cell = 0; cell < cells; ++cell) {
      size_t times = 0;
      for (size_t c = 0; c < chunks; ++c) times += counts[c * cells + cell];
      if (times == 0) continue;
      ++facts.Unique;
      if (static_cast<int64_t>(times) > best) {
        best = static_cast<int64_t>(times);
        facts.ModeKey = low + cell;
      }
      before += times;
      if (!lowerFound && before > lowerAt) facts.Middle.first = low + cell, lowerFound = true;
      if (!upperFound && before > upperAt) facts.Middle.second = low + cell, upperFound = true;
    }
    return facts;
  }
  // Each chunk's place in each cell, the cells in key order.
  std::vector<size_t> cellStart(cells + 1);
  size_t offset = 0;
  for (size_t cell = 0; cell < cells; ++cell) {
    cellStart[cell] = offset;
    for (size_t c = 0; c < chunks; ++c) {
      size_t& at = counts[c * cells + cell];
      const size_t times = at;
      at = offset;
      offset += times;
    }
  }
  cellStart[cells] = offset;
  TLargeBuffer<uint64_t> sorted = NewLargeBuffer<uint64_t>(count);
  TLargeBuffer<uint64_t> scratch = NewLargeBuffer<uint64_t>(count);
  uint64_t* out = sorted.get();
  run(chunks, [&](size_t c) {
    size_t* at = &counts[c * cells];
    each(c, [&](uint64_t k) { out[at[static_cast<size_t>((k - low) >> shift)]++] = k; });
  });
  // Groups of whole cells of about an eighth of a lane's share of the keys each.
  struct TGroup {
    size_t First, End;
    int64_t Unique = 0, Best = 0;
    uint64_t ModeKey = 0;
  };
  std::vector<TGroup> groups;
  const size_t target = std::max<size_t>(count / (lanes * 8), 4096);
  for (size_t cell = 0; cell < cells;) {
    size_t end = cell + 1;
    while (end < cells && cellStart[end] - cellStart[cell] < target) ++end;
    groups.push_back({cell, end});
    cell = end;
  }
  run(groups.size(), [&](size_t g) {
    TGroup& group = groups[g];
    for (size_t cell = group.First; cell < group.End; ++cell) {
      uint64_t* keys = out + cellStart[cell];
      const size_t m = cellStart[cell + 1] - cellStart[cell];
      const uint64_t* done = SortOrderKeys(keys, m, scratch.get() + cellStart[cell]);
      if (done != keys) std::copy_n(done, m, keys);
    }
    CountRuns(out + cellStart[group.First], cellStart[group.End] - cellStart[group.First],
              group.Unique, group.Best, group.ModeKey);
  });
  int64_t best = 0;
  for (const TGroup& group : groups) {
    facts.Unique += group.Unique;
    if (group.Best > best) best = group.Best, facts.ModeKey = group.ModeKey;
  }
  facts.Middle = {out[lowerAt], out[upperAt]};
  return facts;
}

// Texts looked up by their views.
struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Tables from this many rows on are aggregated side by side (threads 0).
constexpr int64_t kSideBySideMinRows = int64_t{1} << 16;

}  // namespace

namespace {

// The progress of tasks side by side: each task's share kept (never backwards), their mean told
// to progress one call at a time (a task finding another's call under way goes on without
// waiting for it: the tasks do not queue on the progress); once an answer was false every task's
// call answers false, as it does once a task failed (Fail: the other tasks stop at their next
// call). The stop kept: a false answer (the user's cancel) whenever one came, whatever the tasks
// noted before or after it (an answer is noted only once it came back, so a failure met while
// the user was asked may be noted first; the failures beside a cancel may come from it); else
// the first of the tasks' failures and aborts.
class TSharedProgress {
 public:
  using TStop = TQZDataToVariables::TFirstStop;

  TSharedProgress(TQZGroupProgress progress, size_t tasks)
      : fProgress(std::move(progress)),
        fTasks(std::max<size_t>(tasks, 1)),
        fPercents(std::make_unique<TShare[]>(fTasks)) {}
  // The progress of task t (without progress, the check for a stop alone).
  TQZGroupProgress For(size_t t) {
    if (!fProgress)
      return [this](int32_t, int64_t) { return !fStopped.load(std::memory_order_acquire); };
    return [this, t](int32_t percent, int64_t total) {
      if (fStopped.load(std::memory_order_acquire)) return false;
      Raise(t, percent);
      // A call under way: this task goes on (the flag read first keeps the lock's line still).
      if (fBusy.load(std::memory_order_relaxed)) return !fStopped.load(std::memory_order_acquire);
      std::unique_lock guard(fLock, std::try_to_lock);
      if (!guard.owns_lock()) return !fStopped.load(std::memory_order_acquire);
      if (fStopped.load(std::memory_order_relaxed)) return false;
      fBusy.store(true, std::memory_order_relaxed);
      fTold = std::max(fTold, Mean());
      const bool go = fProgress(fTold, total);
      fBusy.store(false, std::memory_order_relaxed);
      if (!go) {
        Note(TStop::Cancel, nullptr);
        fStopped.store(true, std::memory_order_release);
      }
      return go;
    };
  }
  // Task t has ended: its share is whole.
  void Done(size_t t) { Raise(t, 100); }
  // A task failed with failure (an abort, or another): the others stop.
  void Fail(const std::exception_ptr& failure) noexcept {
    Note(IsAbort(failure) ? TStop::Abort : TStop::Failure, failure);
    fStopped.store(true, std::memory_order_release);
  }
  bool Stopped() const noexcept { return fStopped.load(std::memory_order_acquire); }
  // The stop kept (read once the tasks ended), and its failure (nil for a cancel).
  TStop First() const noexcept {
    std::lock_guard guard(fFirstLock);
    return fCancelled ? TStop::Cancel : fFirst;
  }
  std::exception_ptr FirstFailure() const {
    std::lock_guard guard(fFirstLock);
    return fCancelled ? nullptr : fFirstFailure;
  }
  static bool IsAbort(const std::exception_ptr& failure) noexcept {
    if (!failure) return false;
    try {
      std::rethrow_exception(failure);
    } catch (const EAbort&) {
      return true;
    } catch (...) {
    }
    return false;
  }

 private:
  // Task t's share raised to percent (the copy's calls come from its workers at once).
  void Raise(size_t t, int32_t percent) {
    std::atomic<int32_t>& share = fPercents[t].Percent;
    int32_t was = share.load(std::memory_order_relaxed);
    int32_t now = 0;
    do {
      now = std::clamp(percent, was, 100);
      if (now == was) return;
    } while (!share.compare_exchange_weak(was, now, std::memory_order_relaxed));
    fSum.fetch_add(now - was, std::memory_order_acq_rel);
  }
  int32_t Mean() const noexcept {
    return static_cast<int32_t>(fSum.load(std::memory_order_acquire) /
                                static_cast<int64_t>(fTasks));
  }
  void Note(TStop stop, const std::exception_ptr& failure) noexcept {
    {
      std::lock_guard guard(fFirstLock);
      if (stop == TStop::Cancel) {
        fCancelled = true;
      } else if (fFirst == TStop::None) {
        fFirstFailure = failure;
        fFirst = stop;
      }
    }
    TQZDataToVariables::StopNotedForTesting(stop);
  }

  // A task's share, on a cache line of its own.
  struct alignas(64) TShare {
    std::atomic<int32_t> Percent{0};
  };

  TQZGroupProgress fProgress;
  size_t fTasks;
  std::unique_ptr<TShare[]> fPercents;
  alignas(64) std::atomic<int64_t> fSum{0};
  alignas(64) std::atomic<bool> fStopped{false};
  alignas(64) std::atomic<bool> fBusy{false};  // a call is under way
  std::mutex fLock;
  int32_t fTold = 0;  // the mean told last (fLock)
  mutable std::mutex fFirstLock;
  bool fCancelled = false;           // a false answer came (fFirstLock)
  TStop fFirst = TStop::None;        // the first failure or abort (fFirstLock)
  std::exception_ptr fFirstFailure;  // its failure (fFirstLock)
};

// Keeps the first stop of a run side by side for the run (on every way out).
struct TKeepFirstStop {
  const TSharedProgress& Shared;
  TQZDataToVariables::TFirstStop& Stop;
  std::exception_ptr& Failure;
  ~TKeepFirstStop() {
    Stop = Shared.First();
    Failure = Shared.FirstFailure();
  }
};

// The tests' listener of the stops the tasks note (nil outside the tests).
std::function<void(TQZDataToVariables::TFirstStop)> gStopNoted;

int64_t PoolWorkers(int32_t threads) {
  if (threads > 0) return threads;
  return std::max<int64_t>(1, TQZThreadPool::GetGlobal()->ProcessorCount());
}

// Task t with its share of progress: false when it stopped; its share whole when it ended; a
// failure stops the other tasks and is raised.
bool RunShare(const std::function<bool(size_t, const TQZGroupProgress&)>& task, size_t t,
              TSharedProgress& progress, size_t share) {
  bool done = false;
  try {
    done = task(t, progress.For(share));
  } catch (...) {
    progress.Fail(std::current_exception());
    throw;
  }
  if (done) progress.Done(share);
  return done;
}

// Runs tasks 0..count-1 (their shares of progress from firstShare on): in order on the calling
// thread with one worker, else on the process pool; a task not yet begun once progress stopped or
// a task failed is skipped. Answers whether none stopped; raises the failure of the lowest failed
// task.
bool RunTasks(size_t count, int64_t workers, TSharedProgress& progress, size_t firstShare,
              const std::function<bool(size_t, const TQZGroupProgress&)>& task) {
  std::atomic<bool> stopped{false};
  const auto one = [&](size_t t) {
    if (stopped.load(std::memory_order_acquire) || progress.Stopped()) return;
    if (!RunShare(task, t, progress, firstShare + t))
      stopped.store(true, std::memory_order_release);
  };
  if (workers <= 1 || count <= 1) {
    for (size_t t = 0; t < count; ++t) one(t);
  } else {
    RunPoolTasks(static_cast<int64_t>(count),
                 std::min<int64_t>(workers, static_cast<int64_t>(count)),
                 [&](int64_t t) { one(static_cast<size_t>(t)); });
  }
  return !stopped.load(std::memory_order_acquire) && !progress.Stopped();
}

// Tasks 0..count-1 begun at once on the process pool, each on a pool item of its own, beside the
// caller's work, as RunTasks runs them (their shares of progress from firstShare on; a task not
// yet begun once progress stopped or a task failed is skipped). Wait() waits for them all,
// answers whether none stopped and raises the failure of the lowest failed task; the destructor
// waits for them unless Wait() did (a failure under way: theirs is dropped).
class TBegunTasks {
 public:
  TBegunTasks(size_t count, TSharedProgress& progress, size_t firstShare,
              std::function<bool(size_t, const TQZGroupProgress&)> task)
      : fProgress(progress), fTask(std::move(task)), fFailures(count) {
    fItems.reserve(count);
    try {
      for (size_t t = 0; t < count; ++t) {
        if (TQZThreadPool::QueueFailureForTesting(t)) throw std::bad_alloc();
        fItems.push_back(TQZThreadPool::GetGlobal()->QueueExecutable([this, firstShare, t] {
          if (fProgress.Stopped()) return;
          try {
            if (!RunShare(fTask, t, fProgress, firstShare + t))
              fStopped.store(true, std::memory_order_release);
          } catch (...) {
            fFailures[t] = std::current_exception();
          }
        }));
      }
    } catch (...) {
      // The tasks queued use this object and the caller's state: they stop (those not begun
      // do nothing) and end before the failure leaves.
      fProgress.Fail(std::current_exception());
      WaitForAll(fItems);
      throw;
    }
  }
  TBegunTasks(const TBegunTasks&) = delete;
  TBegunTasks& operator=(const TBegunTasks&) = delete;
  ~TBegunTasks() {
    if (!fItems.empty()) WaitForAll(fItems);
  }
  bool Wait() {
    if (!fItems.empty()) WaitForAll(fItems);
    fItems.clear();
    for (const std::exception_ptr& e : fFailures)
      if (e) std::rethrow_exception(e);
    return !fStopped.load(std::memory_order_acquire) && !fProgress.Stopped();
  }

 private:
  TSharedProgress& fProgress;
  std::function<bool(size_t, const TQZGroupProgress&)> fTask;
  std::vector<std::exception_ptr> fFailures;
  std::vector<Ref<IQZWorkItem>> fItems;
  std::atomic<bool> fStopped{false};
};

// What a run told its progress: the highest share, and whether it answered false.
struct TToldProgress {
  int32_t Told = 0;
  bool AnsweredFalse = false;
};

// progress told never less than it was told before, and not called again once it answered false
// (a pass begun again after a failure side by side goes on from where its progress stood).
TQZGroupProgress NeverBackwards(const TQZGroupProgress& progress, TToldProgress& told) {
  if (!progress) return nullptr;
  return [&progress, &told](int32_t percent, int64_t total) {
    if (told.AnsweredFalse) return false;
    told.Told = std::max(told.Told, percent);
    if (progress(told.Told, total)) return true;
    told.AnsweredFalse = true;
    return false;
  };
}

}  // namespace

TQZDataToVariables::TQZDataToVariables(Ref<IQZDataSource> source, std::span<const int32_t> columns,
                                       std::span<const TQZGroupDataFunction> functions,
                                       std::span<const TQZGroupDataConcatInfo> concatInfos,
                                       const TQZLocaleSettings* formatSettings,
                                       const TQZGroupProgress& progress, int32_t threads)
    : fSource(std::move(source)),
      fColumns(columns.begin(), columns.end()),
      fFunctions(functions.begin(), functions.end()),
      fConcatInfos(concatInfos.begin(), concatInfos.end()),
      fFormatSettings(formatSettings) {
  fConcatInfos.resize(fFunctions.size());
  Lay();
  const int64_t rows = std::max<int64_t>(fSource->get_RowCount(), 0);
  const int64_t workers = threads == 0 && rows < kSideBySideMinRows ? 1 : PoolWorkers(threads);
  TToldProgress told;
  const TQZGroupProgress monotone = NeverBackwards(progress, told);
  if (workers <= 1) {
    fStopped = !RunOneThread(monotone);
    return;
  }
  try {
    fStopped = !RunSideBySide(workers, monotone);
    return;
  } catch (...) {
    if (!SettleSideBySide(std::current_exception(), told.AnsweredFalse)) return;
  }
  // A failure side by side: the one-thread pass settles the run, its failure the first in its
  // order (or its values, where the failure does not come again; a stopped progress stops it).
  Lay();
  fStopped = !RunOneThread(monotone);
}

void TQZDataToVariables::SetStopNotedForTesting(std::function<void(TFirstStop)> noted) {
  gStopNoted = std::move(noted);
}

void TQZDataToVariables::StopNotedForTesting(TFirstStop stop) noexcept {
  if (gStopNoted) gStopNoted(stop);
}

void TQZDataToVariables::Lay() {
  Ref<IQZColumnInfos> infos = fSource->get_ColumnDefs();
  fParts.clear();
  fOnePass = TGroupPass();
  fWorkers = 1;
  fStopped = false;
  fFirstStop = TFirstStop::None;
  fFirstFailure = nullptr;
  // The slots by column, in the order the columns first come.
  fSlots.assign(fFunctions.size(), TSlot{TSlot::kGroup, -1, 0, -1});
  for (size_t k = 0; k < fFunctions.size(); ++k) {
    auto it = std::find_if(fParts.begin(), fParts.end(),
                           [&](const TPart& p) { return p.Column == fColumns[k]; });
    if (it == fParts.end()) {
      it = fParts.insert(fParts.end(), TPart());
      it->Column = fColumns[k];
      it->Type = infos->ColumnInfoAt(fColumns[k])->get_DataType();
    }
    TSlot& slot = fSlots[k];
    slot.Part = static_cast<int32_t>(it - fParts.begin());
    if (CountsSorted(fFunctions[k], it->Type) || MedianSorted(fFunctions[k], it->Type)) {
      slot.Place = TSlot::kSorted;
      it->SortedSlots.emplace_back(k, fFunctions[k]);
    } else {
      if (it->Passes.empty()) it->Passes.emplace_back();
      slot.Index = static_cast<int32_t>(it->Passes[0].Slots.size());
      it->Passes[0].Slots.push_back(k);
    }
  }
}

bool TQZDataToVariables::RunOneThread(const TQZGroupProgress& progress) {
  fWorkers = 1;
  const int64_t rows = std::max<int64_t>(fSource->get_RowCount(), 0);
  // One group pass over every column's group slots (in slot order); the columns with sorted
  // values take them from the blocks it reads (each column read once).
  for (size_t k = 0; k < fSlots.size(); ++k) {
    if (fSlots[k].Place != TSlot::kGroup) continue;
    fSlots[k].Pass = -1;
    fSlots[k].Index = static_cast<int32_t>(fOnePass.Slots.size());
    fOnePass.Slots.push_back(k);
  }
  for (TPart& part : fParts) part.Passes.clear();
  std::vector<TColumnKeys> keys(fParts.size());
  for (size_t p = 0; p < fParts.size(); ++p)
    keys[p].Integer = fParts[p].Type == dtInteger || fParts[p].Type == dtBoolean;
  const TQZGroupBlockSink sink = [&](const TQZGroupColumnBlock& b) {
    const auto it = std::find_if(fParts.begin(), fParts.end(), [&](const TPart& p) {
      return p.Column == b.Column && !p.SortedSlots.empty();
    });
    if (it == fParts.end()) return;
    TColumnKeys& kept = keys[static_cast<size_t>(it - fParts.begin())];
    if (kept.Rows == 0) kept.Keys.reserve(static_cast<size_t>(rows));
    if (b.Type == dtFloat) {
      for (size_t i = 0; i < b.Count; ++i)
        if (!b.Nulls[i]) kept.AddFloat(b.Floats[i]);
    } else {
      for (size_t i = 0; i < b.Count; ++i)
        if (!b.Nulls[i]) kept.Keys.push_back(IntegerOrderKey(b.Ints[i]));
    }
    kept.Rows += static_cast<int64_t>(b.Count);
  };
  const bool anySorted = std::any_of(fParts.begin(), fParts.end(),
                                     [](const TPart& p) { return !p.SortedSlots.empty(); });
  TSharedProgress shared(progress, 1 + fParts.size());
  if (!fOnePass.Slots.empty() &&
      !RunGroupPass(fOnePass, fSource, shared.For(0), anySorted ? sink : TQZGroupBlockSink()))
    return false;
  shared.Done(0);
  return RunTasks(fParts.size(), 1, shared, 1, [&](size_t p, const TQZGroupProgress& told) {
    TPart& part = fParts[p];
    return part.SortedSlots.empty() || RunSortedPass(part, fSource, &keys[p], told);
  });
}

// The row chunks of a run's copies (every copied column's rows of a chunk copied together), each
// copied once, by the copy's workers in chunk order (each worker's readers made once); a chunk
// is marked copied when all of it is. Per chunk the first row of each distinct text of the
// Distinct passes' columns is noted (in row order); a chunk with more distinct texts than an
// eighth of its rows leaves its column's pass to read every row.
struct TQZDataToVariables::TChunks {
  struct TDistinct {
    TPart* Part;
    TGroupPass* Pass;
    std::vector<std::vector<std::pair<std::string, int64_t>>> Firsts;  // per chunk
    std::atomic<bool> Many{false};
  };

  IQZDataSource* Source = nullptr;
  int64_t Rows = 0;
  int64_t ChunkRows = 1;  // a chunk's rows (the last may hold fewer)
  int64_t Count = 0;
  std::vector<TPart*> Copied;
  std::vector<std::unique_ptr<TDistinct>> Distinct;
  TQZGroupProgress Progress;                              // told the share of the chunks copied
  std::function<void(const std::exception_ptr&)> Failed;  // told a chunk's failure
  std::unique_ptr<std::atomic<bool>[]> Done;              // per chunk: copied
  std::atomic<int64_t> Next{0};                           // the next chunk a worker takes
  std::atomic<int64_t> Finished{0};
  std::atomic<bool> Stopped{false};  // a chunk failed, or progress stopped the copy

  // Rows From(c) .. From(c + 1) - 1 are chunk c's.
  int64_t From(int64_t c) const noexcept { return std::min(Rows, c * ChunkRows); }
  bool IsCopied(int64_t c) const noexcept { return Done[c].load(std::memory_order_acquire); }
  // One worker of the copy: the next chunk not taken, until none is left or the copy stopped (a
  // failure stops it and is raised).
  void Work() {
    TReaders readers;
    for (int64_t c; !Stopped.load(std::memory_order_acquire) &&
                    (c = Next.fetch_add(1, std::memory_order_relaxed)) < Count;) {
      try {
        CopyChunk(c, readers);
      } catch (...) {
        Stopped.store(true, std::memory_order_release);
        if (Failed) Failed(std::current_exception());
        throw;
      }
      Done[c].store(true, std::memory_order_release);
      const int64_t finished = Finished.fetch_add(1, std::memory_order_acq_rel) + 1;
      if (Progress && !Progress(static_cast<int32_t>(MulDiv64(finished, 100, Count)), Rows))
        Stopped.store(true, std::memory_order_release);
    }
  }

 private:
  // A worker's readers of the copied columns and of the Distinct passes' texts.
  struct TReaders {
    bool Made = false;
    std::vector<Ref<IQZValuesReader>> Values, Texts;
    std::vector<std::unordered_set<std::string, TTextHash, std::equal_to<>>> Seen;
    std::vector<std::string_view> TextBatch;
    std::vector<uint8_t> TextNulls;
  };

  void CopyChunk(int64_t c, TReaders& r) {
    constexpr int64_t kBlock = 4096;
    if (!r.Made) {
      r.Values.resize(Copied.size());
      for (size_t k = 0; k < Copied.size(); ++k)
        Source->GetColumnReader(Copied[k]->Column, r.Values[k]);
      r.Texts.resize(Distinct.size());
      for (size_t k = 0; k < Distinct.size(); ++k)
        Source->GetColumnReader(Distinct[k]->Part->Column, r.Texts[k]);
      r.TextBatch.resize(Distinct.empty() ? 0 : kBlock);
      r.TextNulls.resize(Distinct.empty() ? 0 : kBlock);
      r.Made = true;
    }
    // The texts met before are a chunk's own.
    r.Seen.assign(Distinct.size(), {});
    const int64_t start = From(c), end = From(c + 1);
    for (int64_t base = start; base < end; base += kBlock) {
      const auto n = static_cast<size_t>(std::min(kBlock, end - base));
      const auto at = static_cast<size_t>(base);
      for (size_t k = 0; k < Distinct.size(); ++k) {
        TDistinct& d = *Distinct[k];
        if (d.Many.load(std::memory_order_relaxed)) continue;
        TQZStringBatchStore store;
        ReadStringBatch(*r.Texts[k], base, TQZStringBatch(r.TextBatch.data(), n), store,
                        TQZNullsBatch(r.TextNulls.data(), n));
        auto& firsts = d.Firsts[static_cast<size_t>(c)];
        for (size_t i = 0; i < n; ++i)
          if (!r.TextNulls[i] && r.Seen[k].find(r.TextBatch[i]) == r.Seen[k].end()) {
            r.Seen[k].emplace(r.TextBatch[i]);
            firsts.emplace_back(std::string(r.TextBatch[i]), base + static_cast<int64_t>(i));
          }
        if (firsts.size() > 64 && static_cast<int64_t>(firsts.size()) * 8 > end - start)
          d.Many.store(true, std::memory_order_relaxed);
      }
      for (size_t k = 0; k < Copied.size(); ++k) {
        TColumnCopy& copy = *Copied[k]->Copy;
        const TQZNullsBatch nulls(copy.Nulls.get() + at, n);
        if (copy.Type == dtFloat)
          ReadFloatBatch(*r.Values[k], base, TQZFloatBatch(copy.Floats.get() + at, n), nulls);
        else
          ReadIntegerBatch(*r.Values[k], base, TQZIntegerBatch(copy.Ints.get() + at, n), nulls);
      }
    }
  }
};

bool TQZDataToVariables::RunSideBySide(int64_t workers, const TQZGroupProgress& progress) {
  fWorkers = workers;
  const Ref<IQZDataSource>& source = fSource;
  // Side by side: the columns copied, then every column's sorted values and its group passes,
  // each a task of its own (a deviation in a pass of its own, those first: they take longest).
  // The unique Lists of a String column go in a pass of their own over the first row of each
  // distinct text: the list keeps the first of equal texts and appends (or sorts) a text when
  // first met, so those rows in row order give it all it uses.
  for (TPart& part : fParts) {
    if (part.Passes.empty()) continue;
    std::vector<size_t> slots = std::move(part.Passes[0].Slots);
    part.Passes.clear();
    part.Passes.emplace_back();
    int32_t distinct = -1;
    for (const size_t k : slots) {
      int32_t q = 0;
      if (part.Type == dtString && fFunctions[k] == gdConcat && fConcatInfos[k].UniqueOnly) {
        if (distinct < 0) {
          part.Passes.emplace_back().Distinct = true;
          distinct = static_cast<int32_t>(part.Passes.size() - 1);
        }
        q = distinct;
      } else if (fFunctions[k] == gdStdDev && slots.size() > 1) {
        part.Passes.emplace_back();
        q = static_cast<int32_t>(part.Passes.size() - 1);
      }
      TGroupPass& pass = part.Passes[static_cast<size_t>(q)];
      fSlots[k].Pass = q;
      fSlots[k].Index = static_cast<int32_t>(pass.Slots.size());
      pass.Slots.push_back(k);
    }
    if (part.Passes[0].Slots.empty()) {
      part.Passes.erase(part.Passes.begin());
      for (size_t q = 0; q < part.Passes.size(); ++q)
        for (const size_t k : part.Passes[q].Slots) fSlots[k].Pass = static_cast<int32_t>(q);
    }
  }
  // The copies laid out; a Standard deviation alone in a pass over a copied column runs its
  // chain over the copy, no group pass.
  const std::unique_ptr<TChunks> chunks = LayCopies(source.get(), workers);
  for (TPart& part : fParts)
    if (part.Copy)
      for (TGroupPass& pass : part.Passes)
        pass.Deviation =
            !pass.Distinct && pass.Slots.size() == 1 && fFunctions[pass.Slots[0]] == gdStdDev;
  struct TTask {
    size_t Part;
    int32_t Pass;  // -1: the sorted values
  };
  // The deviations' chains first (they take longest), then the other passes of their own, the
  // sorted values, the group passes.
  std::vector<TTask> tasks;
  for (size_t p = 0; p < fParts.size(); ++p)
    for (size_t q = 0; q < fParts[p].Passes.size(); ++q)
      if (fParts[p].Passes[q].Deviation) tasks.push_back({p, static_cast<int32_t>(q)});
  const size_t chains = tasks.size();
  for (size_t p = 0; p < fParts.size(); ++p)
    for (size_t q = 1; q < fParts[p].Passes.size(); ++q)
      if (!fParts[p].Passes[q].Deviation) tasks.push_back({p, static_cast<int32_t>(q)});
  for (size_t p = 0; p < fParts.size(); ++p)
    if (!fParts[p].SortedSlots.empty()) tasks.push_back({p, -1});
  for (size_t p = 0; p < fParts.size(); ++p)
    if (!fParts[p].Passes.empty() && !fParts[p].Passes[0].Deviation) tasks.push_back({p, 0});
  TSharedProgress shared(progress, tasks.size() + 1);
  const TKeepFirstStop keep{shared, fFirstStop, fFirstFailure};
  chunks->Progress = shared.For(0);
  chunks->Failed = [&shared](const std::exception_ptr& failure) { shared.Fail(failure); };
  // The copies go with the run (its last task's, or here on a failure).
  struct TCopiesGo {
    std::vector<TPart>& Parts;
    ~TCopiesGo() {
      for (TPart& part : Parts)
        if (part.Copy) part.Copy->Release();
    }
  } copiesGo{fParts};
  // A column's copy goes with the last of its tasks, and not before the copy has ended (a chain
  // may end first).
  const auto pending = std::make_unique<std::atomic<int32_t>[]>(fParts.size());
  for (const TTask& task : tasks) pending[task.Part].fetch_add(1, std::memory_order_relaxed);
  for (size_t p = 0; p < fParts.size(); ++p)
    if (fParts[p].Copy) pending[p].fetch_add(1, std::memory_order_relaxed);
  const auto run = [&](size_t t, const TQZGroupProgress& told) {
    TPart& part = fParts[tasks[t].Part];
    struct TLast {
      TPart& Part;
      std::atomic<int32_t>& Pending;
      ~TLast() {
        if (Pending.fetch_sub(1, std::memory_order_acq_rel) == 1 && Part.Copy) Part.Copy->Release();
      }
    } last{part, pending[tasks[t].Part]};
    if (tasks[t].Pass < 0) return RunSortedPass(part, source, nullptr, told);
    TGroupPass& pass = part.Passes[static_cast<size_t>(tasks[t].Pass)];
    if (pass.Deviation) return RunDeviationChain(pass, part, *chunks, told);
    return RunGroupPass(pass, source, told, nullptr);
  };
  // The chains begin with the copy, on workers of their own (one left to the copy at least): a
  // chain takes the chunks in row order as they are copied.
  const size_t early = std::min(chains, static_cast<size_t>(workers - 1));
  const int64_t others = workers - static_cast<int64_t>(early);
  TBegunTasks begun(early, shared, 1, run);
  if (!CopyColumns(*chunks, others)) {
    begun.Wait();  // a chain's failure raised
    return false;
  }
  for (size_t p = 0; p < fParts.size(); ++p)
    if (fParts[p].Copy && pending[p].fetch_sub(1, std::memory_order_acq_rel) == 1)
      fParts[p].Copy->Release();
  shared.Done(0);
  // Each group pass reads its own view of the source (its column's copy inside), made here.
  for (TPart& part : fParts) {
    if (!part.Copy) continue;
    for (TGroupPass& pass : part.Passes) {
      if (pass.Deviation) continue;
      Owned<TCopyView> view = NewOwned<TCopyView>();
      view->Column = part.Column;
      view->Copy = part.Copy;
      view->SetSource(source.get());
      view->Open();
      pass.View = std::move(view);
    }
  }
  // The rest on every worker: a chain ends while the others still run, and a worker it leaves
  // takes the next task.
  const bool done =
      RunTasks(tasks.size() - early, workers, shared, 1 + early,
               [&](size_t t, const TQZGroupProgress& told) { return run(early + t, told); });
  return begun.Wait() && done;
}

std::unique_ptr<TQZDataToVariables::TChunks> TQZDataToVariables::LayCopies(IQZDataSource* source,
                                                                           int64_t workers) {
  auto chunks = std::make_unique<TChunks>();
  chunks->Source = source;
  const int64_t rows = std::max<int64_t>(source->get_RowCount(), 0);
  chunks->Rows = rows;
  for (TPart& part : fParts) {
    if (!ColumnReader(source, part.Column, part.Type)) continue;
    auto copy = std::make_shared<TColumnCopy>();
    copy->Type = part.Type;
    copy->Count = rows;
    const auto n = static_cast<size_t>(rows);
    if (part.Type == dtFloat)
      copy->Floats = NewLargeBuffer<double>(n);
    else
      copy->Ints = NewLargeBuffer<int64_t>(n);
    copy->Nulls = NewLargeBuffer<uint8_t>(n);
    part.Copy = std::move(copy);
    chunks->Copied.push_back(&part);
  }
  for (TPart& part : fParts)
    for (TGroupPass& pass : part.Passes)
      if (pass.Distinct) {
        chunks->Distinct.push_back(std::make_unique<TChunks::TDistinct>());
        chunks->Distinct.back()->Part = &part;
        chunks->Distinct.back()->Pass = &pass;
      }
  if ((chunks->Copied.empty() && chunks->Distinct.empty()) || rows == 0) {
    for (const auto& d : chunks->Distinct) d->Pass->Distinct = false;
    chunks->Distinct.clear();
    return chunks;
  }
  // Chunks of whole blocks, four a worker at least; every column of a block read together, so
  // the block's rows are read from memory once.
  constexpr int64_t kBlock = 4096;
  const int64_t blocks = (rows + kBlock - 1) / kBlock;
  const int64_t perChunk = std::clamp<int64_t>(blocks / (workers * 4), 1, 16);
  chunks->ChunkRows = perChunk * kBlock;
  chunks->Count = (blocks + perChunk - 1) / perChunk;
  chunks->Done = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(chunks->Count));
  for (const auto& d : chunks->Distinct) d->Firsts.resize(static_cast<size_t>(chunks->Count));
  return chunks;
}

bool TQZDataToVariables::CopyColumns(TChunks& chunks, int64_t workers) {
  if (chunks.Count == 0) return true;
  // A worker's failure stops the chunks not yet begun (RunPoolTasks raises it).
  const int64_t n = std::clamp<int64_t>(workers, 1, chunks.Count);
  RunPoolTasks(n, n, [&](int64_t) { chunks.Work(); });
  if (chunks.Stopped.load(std::memory_order_acquire)) return false;
  // The chunks' first rows merged in chunk order: each distinct text's first row in the table.
  for (const auto& d : chunks.Distinct) {
    if (d->Many.load(std::memory_order_relaxed)) {
      d->Pass->Distinct = false;
      continue;
    }
    std::unordered_set<std::string_view> seen;
    std::vector<int64_t> firstRows;
    for (const auto& firsts : d->Firsts)
      for (const auto& [text, row] : firsts)
        if (seen.insert(text).second) firstRows.push_back(row);
    Ref<TQZBaseIntCachedArray> list = Make<TQZBaseIntCachedArray>();
    list->set_Count(static_cast<int64_t>(firstRows.size()));
    std::copy(firstRows.begin(), firstRows.end(), list->Data());
    Owned<TQZFilteredDataSource> view = NewOwned<TQZFilteredDataSource>();
    view->SetSource(chunks.Source);
    view->SetRowIndexes(list.get());
    view->Open();
    d->Pass->View = std::move(view);
  }
  return true;
}

bool TQZDataToVariables::RunDeviationChain(TGroupPass& pass, const TPart& part, TChunks& chunks,
                                           const TQZGroupProgress& progress) {
  const TColumnCopy& copy = *part.Copy;
  const bool floats = copy.Type == dtFloat;
  TQZDeviationState chain;
  // A chunk not yet copied: its rows of the column read here (as the copy reads them).
  Ref<IQZValuesReader> reader;
  std::vector<double> ownFloats;
  std::vector<int64_t> ownInts;
  std::vector<uint8_t> ownNulls;
  for (int64_t c = 0; c < chunks.Count; ++c) {
    if (chunks.Stopped.load(std::memory_order_acquire)) return false;
    const auto from = static_cast<size_t>(chunks.From(c));
    const auto n = static_cast<size_t>(chunks.From(c + 1)) - from;
    const uint8_t* nulls = copy.Nulls.get() + from;
    const double* x = floats ? copy.Floats.get() + from : nullptr;
    const int64_t* ints = floats ? nullptr : copy.Ints.get() + from;
    if (!chunks.IsCopied(c)) {
      if (!reader) {
        chunks.Source->GetColumnReader(part.Column, reader);
        ownNulls.resize(static_cast<size_t>(chunks.ChunkRows));
        (floats ? ownFloats.resize(ownNulls.size()) : ownInts.resize(ownNulls.size()));
      }
      const TQZNullsBatch own(ownNulls.data(), n);
      if (floats)
        ReadFloatBatch(*reader, static_cast<int64_t>(from), TQZFloatBatch(ownFloats.data(), n),
                       own);
      else
        ReadIntegerBatch(*reader, static_cast<int64_t>(from), TQZIntegerBatch(ownInts.data(), n),
                         own);
      nulls = ownNulls.data(), x = ownFloats.data(), ints = ownInts.data();
    }
    if (floats)
      AddDeviationValues(chain, x, nulls, n);
    else
      AddDeviationValues(chain, ints, nulls, n);
    if (progress &&
        !progress(static_cast<int32_t>(MulDiv64(c + 1, 100, chunks.Count)), chunks.Rows))
      return false;
  }
  pass.Chain = chain;
  pass.Chained = true;
  return true;
}

bool TQZDataToVariables::RunGroupPass(TGroupPass& pass, const Ref<IQZDataSource>& source,
                                      const TQZGroupProgress& progress,
                                      const TQZGroupBlockSink& blockSink) {
  std::vector<int32_t> groupColumns;
  std::vector<TQZGroupDataFunction> groupFunctions;
  std::vector<TQZGroupDataConcatInfo> groupConcat;
  for (const size_t k : pass.Slots) {
    groupColumns.push_back(fColumns[k]);
    groupFunctions.push_back(fFunctions[k]);
    groupConcat.push_back(fConcatInfos[k]);
  }
  // Side by side, the view with the column's copy.
  const Ref<IQZDataSource> read =
      pass.View ? Ref<IQZDataSource>(static_cast<IQZDataSource*>(pass.View.get())) : source;
  pass.Groups.reset(New<TQZGroupDataSet>(read, std::span<const int32_t>(), groupColumns,
                                         groupFunctions, groupConcat, fFormatSettings,
                                         fFormatSettings, true, progress, false, blockSink));
  return !pass.Groups->Stopped();
}

bool TQZDataToVariables::RunSortedPass(TPart& part, const Ref<IQZDataSource>& source,
                                       TColumnKeys* keys, const TQZGroupProgress& progress) {
  if (progress && !progress(0, 0)) return false;
  const int64_t rows = std::max<int64_t>(source->get_RowCount(), 0);
  std::vector<size_t> left;
  TColumnKeys own;
  own.Integer = part.Type == dtInteger || part.Type == dtBoolean;
  const bool medianOnly = std::all_of(part.SortedSlots.begin(), part.SortedSlots.end(),
                                      [](const auto& s) { return s.second == gdMedian; });
  if (medianOnly && !keys && part.Copy && !part.Copy->Released) {
    // The median alone, from the copy: its middle keys without the keys stored.
    const TCopyMiddle middle = CopyMiddleKeys(*part.Copy);
    const bool medianHere = own.Integer || (!middle.AnyNaN && !middle.AnyNegativeZero);
    Variant median = Variant::Null();
    if (middle.Count > 0 && medianHere) {
      const double lower = own.NumberOf(middle.Middle.first);
      median = Variant(
          middle.Count % 2 == 0 ? MedianAverage(lower, own.NumberOf(middle.Middle.second)) : lower);
    }
    for (const auto& [slot, function] : part.SortedSlots) {
      if (!medianHere) {
        left.push_back(slot);
        continue;
      }
      fSlots[slot].Index = static_cast<int32_t>(part.Sorted.size());
      part.Sorted.push_back(median);
    }
  } else if (!keys && part.Copy && !part.Copy->Released) {
    // Side by side: the facts of the copy's keys, by row chunks on the workers.
    const TSortedFacts facts = CopySortedFacts(*part.Copy, fWorkers, own);
    left = StoreSorted(part, own, facts.Count, facts.Unique, facts.ModeKey, facts.Middle);
  } else {
    if (!keys || keys->Rows != rows) {
      if (part.Copy && !part.Copy->Released)
        CopyKeys(*part.Copy, own);
      else
        ReadColumnKeys(source.get(), part.Column, part.Type, own);
      keys = &own;
    }
    left = CountSorted(part, *keys);
    *keys = TColumnKeys();
  }
  // The medians the sorted values leave open (a NaN or a -0 among them), in a median pass of
  // their own.
  if (left.empty()) return true;
  for (size_t m = 0; m < left.size(); ++m)
    fSlots[left[m]] = {TSlot::kMedian, fSlots[left[m]].Part, 0, static_cast<int32_t>(m)};
  const std::vector<int32_t> medianColumns(left.size(), part.Column);
  const std::vector<TQZGroupDataFunction> medianFunctions(left.size(), gdMedian);
  part.Medians.reset(New<TQZGroupDataSet>(source, std::span<const int32_t>(), medianColumns,
                                          medianFunctions,
                                          std::span<const TQZGroupDataConcatInfo>(),
                                          fFormatSettings, fFormatSettings, true, progress, false));
  return !part.Medians->Stopped();
}

std::vector<size_t> TQZDataToVariables::CountSorted(TPart& part, TColumnKeys& values) {
  std::vector<uint64_t>& keys = values.Keys;
  // The median alone needs only the middle keys: no sort.
  const bool medianOnly = std::all_of(part.SortedSlots.begin(), part.SortedSlots.end(),
                                      [](const auto& s) { return s.second == gdMedian; });
  const bool medianHere = values.Integer || (!values.AnyNaN && !values.AnyNegativeZero);
  std::pair<uint64_t, uint64_t> middle{0, 0};
  int64_t unique = 0, best = 0;
  uint64_t modeKey = 0;
  if (!medianOnly) {
    SortOrderKeys(keys);
    if (!keys.empty()) middle = {keys[(keys.size() - 1) / 2], keys[keys.size() / 2]};
    // Runs of equal keys: their number and the first longest (the least key on ties).
    CountRuns(keys.data(), keys.size(), unique, best, modeKey);
  } else if (medianHere && !keys.empty()) {
    middle = MiddleOrderKeys(keys);
  }
  return StoreSorted(part, values, keys.size(), unique, modeKey, middle);
}

std::vector<size_t> TQZDataToVariables::StoreSorted(TPart& part, const TColumnKeys& values,
                                                    size_t count, int64_t unique, uint64_t modeKey,
                                                    std::pair<uint64_t, uint64_t> middle) {
  // The median of the sorted values where it is plainly theirs: a NaN or a -0 among the
  // values leaves it to the grouping's median (its choice between equal values).
  const bool medianHere = values.Integer || (!values.AnyNaN && !values.AnyNegativeZero);
  const Variant mode = count == 0 ? Variant::Null() : values.ValueOf(modeKey);
  Variant median = Variant::Null();
  if (count > 0 && medianHere) {
    const double lower = values.NumberOf(middle.first);
    median = Variant(count % 2 == 0 ? MedianAverage(lower, values.NumberOf(middle.second)) : lower);
  }
  std::vector<size_t> left;
  for (const auto& [slot, function] : part.SortedSlots) {
    if (function == gdMedian && !medianHere) {
      left.push_back(slot);
      continue;
    }
    fSlots[slot].Index = static_cast<int32_t>(part.Sorted.size());
    part.Sorted.push_back(function == gdUniqueCount ? Variant(unique)
                          : function == gdMode      ? mode
                                                    : median);
  }
  return left;
}

bool TQZDataToVariables::SettleSideBySide(const std::exception_ptr& raised, bool cancelled) {
  if (cancelled) fFirstStop = TFirstStop::Cancel, fFirstFailure = nullptr;
  switch (fFirstStop) {
    case TFirstStop::Cancel:
      fStopped = true;  // the failures beside a cancel may come from it: none is run again
      return false;
    case TFirstStop::Abort:
      std::rethrow_exception(fFirstFailure ? fFirstFailure : raised);
    case TFirstStop::Failure:
      return true;  // an abort after it does not hide it
    case TFirstStop::None:
      break;
  }
  if (TSharedProgress::IsAbort(raised)) std::rethrow_exception(raised);
  return true;
}

bool TQZDataToVariables::HasMedian(std::span<const TQZGroupDataFunction> functions) noexcept {
  return std::find(functions.begin(), functions.end(), gdMedian) != functions.end();
}

bool TQZDataToVariables::CalculateMedians(const TQZGroupStepProgress& progress) {
  const TQZGroupProgress step =
      progress ? TQZGroupProgress([&](int32_t percent, int64_t) { return progress(percent); })
               : TQZGroupProgress();
  TToldProgress told;
  const TQZGroupProgress monotone = NeverBackwards(step, told);
  if (fWorkers <= 1) return MedianStep(monotone);
  try {
    fFirstStop = TFirstStop::None;
    fFirstFailure = nullptr;
    return MedianStep(monotone);
  } catch (...) {
    if (!SettleSideBySide(std::current_exception(), told.AnsweredFalse)) return false;
  }
  // A failure side by side: the one-thread pass and its median step settle it (the pass told
  // the step's progress as it stands).
  Lay();
  if (!RunOneThread([&](int32_t, int64_t total) { return !monotone || monotone(0, total); })) {
    fStopped = true;
    return false;
  }
  return MedianStep(monotone);
}

bool TQZDataToVariables::MedianStep(const TQZGroupProgress& progress) {
  // The group data sets with medians (the others' median pass does nothing).
  std::vector<TQZGroupDataSet*> sets;
  const auto add = [&](TQZGroupDataSet* set) {
    if (set && HasMedian(set->Functions())) sets.push_back(set);
  };
  add(fOnePass.Groups.get());
  for (TPart& part : fParts) {
    for (TGroupPass& pass : part.Passes) add(pass.Groups.get());
    add(part.Medians.get());
  }
  TSharedProgress shared(progress, sets.size());
  const TKeepFirstStop keep{shared, fFirstStop, fFirstFailure};
  const bool done =
      RunTasks(sets.size(), fWorkers, shared, 0, [&](size_t s, const TQZGroupProgress& told) {
        return sets[s]->CalculateMedians([&](int32_t p) { return told(p, 0); });
      });
  if (!done) fStopped = true;
  return done;
}

bool TQZDataToVariables::Stopped() const noexcept {
  if (fStopped) return true;
  if (fOnePass.Groups && fOnePass.Groups->Stopped()) return true;
  for (const TPart& part : fParts) {
    for (const TGroupPass& pass : part.Passes)
      if (pass.Groups && pass.Groups->Stopped()) return true;
    if (part.Medians && part.Medians->Stopped()) return true;
  }
  return false;
}

Variant TQZDataToVariables::Result(int32_t slot, TQZDataType type) const {
  if (Stopped()) return Variant::Null();  // a stopped run's values are partial
  Variant v = SlotResult(slot, type);
  // A Boolean as a Boolean (the counts and sorted values hold it as 0 or 1).
  if (type == dtBoolean && !v.IsNullOrEmpty() && v.ValueType() != varBoolean)
    return Variant(VarToInt64Def(v) != 0);
  return v;
}

Variant TQZDataToVariables::SlotResult(int32_t slot, TQZDataType type) const {
  if (slot < 0 || slot >= Count()) return Variant::Null();
  const TSlot& at = fSlots[static_cast<size_t>(slot)];
  const TPart& part = fParts[static_cast<size_t>(at.Part)];
  if (at.Place == TSlot::kSorted) {
    if (at.Index < 0 || static_cast<size_t>(at.Index) >= part.Sorted.size()) return Variant::Null();
    const Variant& v = part.Sorted[static_cast<size_t>(at.Index)];
    if (type == dtDateTime && v.ValueType() == varDouble) return Variant::Date(VarToFloatDef(v));
    return v;
  }
  if (at.Place == TSlot::kMedian) {
    if (!part.Medians || part.Medians->Count() < 1) return Variant::Null();
    return GroupDataResultVariant(part.Medians->Value(0, at.Index), type);
  }
  if (at.Pass >= 0 && static_cast<size_t>(at.Pass) >= part.Passes.size()) return Variant::Null();
  if (at.Pass >= 0 && part.Passes[static_cast<size_t>(at.Pass)].Deviation) {
    const TGroupPass& pass = part.Passes[static_cast<size_t>(at.Pass)];
    if (!pass.Chained || pass.Chain.Count < 1) return Variant::Null();
    TQZGroupDataValue value{};
    value.Kind = gvkFloat;
    GroupValueSetFloat(value, GroupStandardDeviation(pass.Chain.Count, pass.Chain.M2));
    return GroupDataResultVariant(value, type);
  }
  const TQZGroupDataSet* groups =
      at.Pass < 0 ? fOnePass.Groups.get() : part.Passes[static_cast<size_t>(at.Pass)].Groups.get();
  if (!groups || groups->Count() < 1) return Variant::Null();
  const TQZGroupDataValue& value = groups->Value(0, at.Index);
  // A List without values is the empty text, not null.
  if (!value.HasValue() && fFunctions[static_cast<size_t>(slot)] == gdConcat)
    return Variant(std::string());
  return GroupDataResultVariant(value, type);
}

// ---------------------------------------------------------------------------------------
// The engine base

TQZDataToVariablesModelComponentEngine::TQZDataToVariablesModelComponentEngine(
    IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor) {
  fInputPort = NewPort<TQZTuneDataSourceEngineInputPort>();
  fOutputPort = NewPort<TQZDerivedVariablesMappingEngineOutputPort>();
  InputPortItems()->AddPortItem(kDataSourcePortName, kInputDataSourceCaption,
                                static_cast<IQZTuneDataSourceEngineInputPort*>(fInputPort));
  OutputPortItems()->AddPortItem(
      "Variables", "Output variables",
      static_cast<IQZModelEngineOutputPort*>(
          static_cast<IQZDerivedVariablesMappingEngineOutputPort*>(fOutputPort)));
}

Ref<IQZTuneColumnDefs> TQZDataToVariablesModelComponentEngine::get_ColumnDefs() {
  Ref<IQZTuneDataSource> source = get_TuneDataSource();
  return source ? source->GetTuneColumnDefs() : nullptr;
}

Ref<IQZTuneDataSource> TQZDataToVariablesModelComponentEngine::get_TuneDataSource() {
  return fInputPort ? fInputPort->get_TuneDataSource() : nullptr;
}

Ref<IQZDerivedVariables> TQZDataToVariablesModelComponentEngine::OutputVariables() const {
  return fOutputPort ? fOutputPort->get_DerivedVariables() : nullptr;
}

void TQZDataToVariablesModelComponentEngine::SyncPorts() {
  TQZControlVariablesModelComponentEngine::SyncPorts();
  if (IsDisposed()) return;
  fOutputLink.Connect(this, OutputVariables().get());
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  Ref<IQZTuneDataSource> input = get_TuneDataSource();
  if (input) {
    if (!fInputChangeSink) fInputChangeSink = Make<TInputChangeSink>(this);
    fInputChangeCookie = input->get_OnChange()->Advise(fInputChangeSink.get());
  }
}

void TQZDataToVariablesModelComponentEngine::InvalidateOutput() {
  if (fOutputPort) fOutputPort->Invalidate();
}

void TQZDataToVariablesModelComponentEngine::GetOutputValue(IQZVariable* /*target*/,
                                                            uint32_t /*key*/) {
  CreateAbstractError(this, "GetOutputValue")->Raise();
}

void TQZDataToVariablesModelComponentEngine::PrepareExecute() {
  TQZControlVariablesModelComponentEngine::PrepareExecute();
  fPrepared = get_TuneDataSource();
}

void TQZDataToVariablesModelComponentEngine::FinishExecute() {
  CompleteUnlessEnded(GetExecutionContext().get());
}

void TQZDataToVariablesModelComponentEngine::ReleaseResults() {
  TQZControlVariablesModelComponentEngine::ReleaseResults();
  fPrepared = nullptr;
}

void TQZDataToVariablesModelComponentEngine::DoDispose() {
  fOutputLink.Disconnect();
  UnadviseCookie(fInputChangeCookie, true);
  fInputChangeCookie = nullptr;
  if (fInputChangeSink) fInputChangeSink->Detach();
  fInputChangeSink = nullptr;
  TQZImplements::DoDispose();  // releases the results, frees the ports
  fPrepared = nullptr;
  fInputPort = nullptr;
  fOutputPort = nullptr;
}

// ---------------------------------------------------------------------------------------
// The node's engine

std::vector<TQZDataToVariablesEngine::TSlot> TQZDataToVariablesEngine::BuildSlots() {
  std::vector<TSlot> slots;
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  if (!defs) return slots;
  struct TEntry {
    int32_t Order;
    Ref<IQZTuneColumnDef> Def;
    TQZGroupDataColumnDefExtension* Ext;
  };
  std::vector<TEntry> used;
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
    if (def->get_UsageType() != utActive) continue;
    TQZGroupDataColumnDefExtension* ext = GroupDataExtensionOf(def.get());
    used.push_back({ext ? ext->GetOrder() : -1, def, ext});
  }
  std::stable_sort(used.begin(), used.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Order < b.Order; });
  for (const TEntry& u : used) {
    if (!u.Ext) continue;
    const TQZGroupDataFunctions functions = u.Ext->GetGroupFunctions();
    for (int32_t k = 0; k < kGroupDataFunctionCount; ++k) {
      const auto fn = static_cast<TQZGroupDataFunction>(k);
      if (!functions.Contains(fn)) continue;
      TSlot slot{u.Def->get_Index(),
                 fn,
                 {},
                 u.Def->get_Name() + std::string(GroupDataFunctionPostfix(fn)),
                 u.Def->get_Name(),
                 u.Def->get_DisplayName() + "|" + std::string(GroupDataFunctionCaption(fn)),
                 dtNone,
                 u.Def->get_DefaultUsageType()};
      if (fn == gdConcat) slot.Concat = u.Ext->ConcatInfo();
      TQZDataKind kind = dkUndefined;
      GroupDataOutputType(fn, u.Def->get_DataType(), u.Def->get_DataKind(), slot.Type, kind);
      if (fn == gdConcat) slot.Type = u.Def->get_DataType();
      slots.push_back(std::move(slot));
    }
  }
  return slots;
}

void TQZDataToVariablesEngine::Verify() {
  TQZDataToVariablesModelComponentEngine::Verify();
  Ref<IQZTuneColumnDefs> defs = get_ColumnDefs();
  bool any = false;
  for (int32_t i = 0; defs && i < defs->get_Count(); ++i)
    any = any || defs->TuneColumnDefAt(i)->get_UsageType() == utActive;
  if (!any) CreateSenderError(this, SNoColumnsForProcessing)->Raise();
  for (int32_t i = 0; i < defs->get_Count(); ++i) {
    Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
    if (def->get_UsageType() != utActive) continue;
    TQZGroupDataColumnDefExtension* ext = GroupDataExtensionOf(def.get());
    const TQZGroupDataFunctions functions =
        ext ? ext->GetGroupFunctions() : TQZGroupDataFunctions{};
    if (functions.IsEmpty())
      CreateSenderErrorFmt(this, SNoFieldFunctions, {def->get_DisplayName()})->Raise();
    const TQZGroupDataFunctions offered = DataToVariablesFunctionsFor(def->get_DataType());
    for (int32_t k = 0; k < kGroupDataFunctionCount; ++k) {
      const auto fn = static_cast<TQZGroupDataFunction>(k);
      if (functions.Contains(fn) && !offered.Contains(fn))
        CreateSenderErrorFmt(this, SFunctionNotForField,
                             {std::string(GroupDataFunctionCaption(fn)), def->get_DisplayName()})
            ->Raise();
    }
  }
}

void TQZDataToVariablesEngine::BuildOutputVariables(IQZDeriveProxyVariableInfosBuilder* builder) {
  const std::vector<TSlot> slots = BuildSlots();
  for (size_t k = 0; k < slots.size(); ++k) {
    const TSlot& s = slots[k];
    Ref<IQZProxyVariableDef> def = builder->AddVariableUsage(
        static_cast<int32_t>(k), s.Name, s.DisplayName, s.Type, s.Usage, prtRequired);
    // The base first: setting it names the variable after it.
    def->set_NameBase(s.NameBase);
    def->set_NamePostfixOptional(true);
    def->set_Name(s.Name);
  }
}

const TQZLocaleSettings* TQZDataToVariablesEngine::FormatSettings() {
  std::lock_guard guard(fLock);
  if (!fFormatSettings) fFormatSettings = ScopeFormatSettings(IsDisposed() ? nullptr : GetScope());
  return &fFormatSettings->Settings;
}

void TQZDataToVariablesEngine::ExecuteEngine() {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  if (run) run->StartProcess(100);
  {
    std::lock_guard guard(fLock);
    fResults.reset();
    fSlots.clear();
  }
  std::vector<TSlot> slots = BuildSlots();
  std::vector<int32_t> columns;
  std::vector<TQZGroupDataFunction> functions;
  std::vector<TQZGroupDataConcatInfo> concat;
  for (const TSlot& s : slots) {
    columns.push_back(s.Column);
    functions.push_back(s.Function);
    concat.push_back(s.Concat);
  }
  const TQZLocaleSettings* settings = FormatSettings();
  Ref<IQZProgressTrackerProcess> step = ChildProcess(run.get(), "Variable calculating");
  int32_t done = 0;
  Ref<IQZDataSource> source(static_cast<IQZDataSource*>(PreparedSource().get()));
  auto results = std::make_unique<TQZDataToVariables>(
      source, columns, functions, concat, settings,
      [&](int32_t percent, int64_t) { return Advance(step.get(), done, percent); });
  // A cancelled pass or median step publishes nothing.
  if (results->Stopped() || ProcessCancelled(step.get()) || ProcessCancelled(run.get())) {
    if (run) run->CancelProcess(kNoStatuses);
    return;
  }
  if (step) step->Complete(kNoStatuses);
  if (TQZDataToVariables::HasMedian(functions)) {
    Ref<IQZProgressTrackerProcess> medians = ChildProcess(run.get(), "Median calculating");
    int32_t m = 0;
    if (!results->CalculateMedians(
            [&](int32_t percent) { return Advance(medians.get(), m, percent); }) ||
        ProcessCancelled(medians.get()) || ProcessCancelled(run.get())) {
      if (run) run->CancelProcess(kNoStatuses);
      return;
    }
    if (medians) medians->Complete(kNoStatuses);
  }
  {
    std::lock_guard guard(fLock);
    fSlots = std::move(slots);
    fResults = std::move(results);
  }
  if (run) run->Complete(kNoStatuses);
}

void TQZDataToVariablesEngine::GetOutputValue(IQZVariable* target, uint32_t key) {
  Ref<IQZEditableValue> value =
      Ref<IQZVariable>(target).As<IQZEditableVariable>()->GetEditableValue();
  Variant result = Variant::Null();
  {
    std::lock_guard guard(fLock);
    if (fResults && key < fSlots.size())
      result = fResults->Result(static_cast<int32_t>(key), fSlots[key].Type);
  }
  if (result.IsNullOrEmpty())
    value->Clear();
  else
    value->set_AsVariant(result);
}

void TQZDataToVariablesEngine::ReleaseResults() {
  TQZDataToVariablesModelComponentEngine::ReleaseResults();
  std::lock_guard guard(fLock);
  fResults.reset();
  fSlots.clear();
}

void TQZDataToVariablesEngine::DoDispose() {
  TQZDataToVariablesModelComponentEngine::DoDispose();
  std::lock_guard guard(fLock);
  fResults.reset();
  fFormatSettings = nullptr;
}

// ---------------------------------------------------------------------------------------
// Vendors

Ref<IQZTuneColumnDefsVendor> GetDataToVariablesColumnDefsVendor() {
  constexpr uint64_t bits = (uint64_t{1} << cutUnspecified) | (uint64_t{1} << cutUsed);
  Ref<IQZCommonTuneColumnDefsVendor> v = FindColumnDefsVendor<TQZGroupDataColumnDefsVendor>(
      TQZContextUsageTypes::FromBits(bits), false);
  return Ref<IQZTuneColumnDefsVendor>(static_cast<IQZTuneColumnDefsVendor*>(v.get()));
}

void TQZDataToVariablesModelComponentEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  TQZControlVariablesModelComponentEngineVendor::BuildDefinitions(inputs, outputs, couplers,
                                                                  socketCouplers);
  engines::AddVendorCouplerDef(couplers, IQZTuneColumnDefsVendorCouplerDefVendor::IID,
                               static_cast<IQZModelComponentEngineVendor*>(this), inputs,
                               kDataSourcePortName);
  AddControlVariablesCouplerDef(inputs, couplers);
}

void TQZDataToVariablesModelComponentEngineVendor::BuildSocketDefs(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelComponentSocketCouplerDefItemsBuilder* /*socketCouplers*/) {
  Ref<IQZTuneDataSourceSocketDefBuilder> made = engines::TuneDataSourceSocketDefVendor()
                                                    ->GetTuneDataSourceSocketDefFactory()
                                                    ->CreateTuneDataSourceSocketDef();
  made->set_ColumnDefsVendor(GetColumnDefsVendor().get());
  Ref<IQZModelInputSocketDef> input = made.As<IQZModelInputSocketDef>();
  engines::AddInputDef(inputs, kDataSourcePortName, kInputDataSourceCaption, input.get());
  AddControlVariablesSocketDef(inputs, ModelInputSocketDefVendorsLocator().get());
  Ref<IQZModelOutputSocketDef> output;
  AddDerivedVariablesOutputDef(outputs, GetValidUsageTypes(), GetDefaultProduceType(), output);
}

void TQZDataToVariablesEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZVariableModelComponentVendorGroup>());
}

void RegisterDataToVariablesNode() {
  RegisterVendorClass<TQZDataToVariablesEngineVendor>(ModelComponentEngineVendors(),
                                                      gDataToVariablesVendorReg);
}

void FinalizeDataToVariablesNode() noexcept {
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gDataToVariablesVendorReg});
}

}  // namespace qz
