#include "data/table/group_parallel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <utility>

#include "core/text/strutils.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"
#include "core/values/batch_read.h"
#include "data/table/column_proxies.h"
#include "data/table/tuple.h"

namespace qz {

namespace {

// The most parts: a part's number is kept in a byte per row.
constexpr int64_t kMaxParts = 255;
// Parts and row chunks per thread: more pieces than threads even out parts of unequal size.
constexpr int64_t kPiecesPerThread = 4;
// The one NaN of the key hashes.
constexpr double kNaNKey = std::numeric_limits<double>::quiet_NaN();

// Tasks 0..count-1 on the process pool. Once every task has ended, the failure of the lowest
// task is raised again here as it stands (not folded into an aggregate of subtask failures).
void RunTasks(int64_t count, const std::function<void(int64_t)>& task) {
  std::vector<std::exception_ptr> failures(static_cast<size_t>(count));
  std::vector<Ref<IQZWorkItem>> items;
  items.reserve(static_cast<size_t>(count));
  TQZThreadPool* pool = TQZThreadPool::GetGlobal();
  for (int64_t i = 0; i < count; ++i)
    items.push_back(pool->QueueExecutable([&task, &failures, i] {
      try {
        task(i);
      } catch (...) {
        failures[static_cast<size_t>(i)] = std::current_exception();
      }
    }));
  WaitForAllAndRaise(items);
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
}

// The part of a key hash: from its high bits, as each part's own hash table takes the low ones
// (parts chosen by the low bits would leave most slots of every part's table unused).
inline uint32_t PartOf(uint64_t hash, uint32_t parts) noexcept {
  return static_cast<uint32_t>(((hash >> 32) * parts) >> 32);
}

// Rows from..to-1 of chunk c of rows split into chunks.
inline int64_t ChunkStart(int64_t rows, int64_t chunks, int64_t c) noexcept {
  return static_cast<int64_t>(static_cast<__int128>(rows) * c / chunks);
}

// Rows hashed per block.
constexpr int64_t kBlock = 2048;

inline uint64_t Mix(uint64_t h, uint64_t v) noexcept {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}
inline uint64_t Finish(uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

// Whether the keys can be hashed from batch reads of their columns: Integer, Float and String
// keys. Such a hash may join keys that the grouping tells apart (a null and 0 or the empty
// text, NaNs, zeros of either sign), never the reverse, which is all a part needs.
bool BatchHashable(std::span<const TQZDataType> keyTypes) {
  for (TQZDataType t : keyTypes)
    if (t != dtInteger && t != dtFloat && t != dtString) return false;
  return true;
}

// The hashes of rows start..start + hashes.size() - 1 from batch reads of the key columns.
void HashBlock(std::span<const Ref<IQZValuesReader>> readers, std::span<const TQZDataType> types,
               int64_t start, std::span<uint64_t> hashes) {
  const size_t n = hashes.size();
  std::fill(hashes.begin(), hashes.end(), 0);
  double floats[kBlock];
  int64_t ints[kBlock];
  std::string_view texts[kBlock];
  TQZStringBatchStore store;
  for (size_t k = 0; k < readers.size(); ++k) {
    IQZValuesReader& reader = *readers[k];
    switch (types[k]) {
      case dtInteger:
        ReadIntegerBatch(reader, start, std::span(ints, n));
        for (size_t i = 0; i < n; ++i) hashes[i] = Mix(hashes[i], static_cast<uint64_t>(ints[i]));
        break;
      case dtFloat:
        ReadFloatBatch(reader, start, std::span(floats, n));
        for (size_t i = 0; i < n; ++i) {
          // One pattern for every NaN and for both zeros.
          const double v = std::isnan(floats[i]) ? kNaNKey : floats[i] + 0.0;
          hashes[i] = Mix(hashes[i], std::bit_cast<uint64_t>(v));
        }
        break;
      default:
        store.clear();
        ReadStringBatch(reader, start, std::span(texts, n), store);
        for (size_t i = 0; i < n; ++i)
          hashes[i] = Mix(hashes[i], HashBytes(texts[i].data(), texts[i].size(), 0));
        break;
    }
  }
  for (size_t i = 0; i < n; ++i) hashes[i] = Finish(hashes[i]);
}

// The source rows of each part, ascending. Keys that the grouping takes as equal must fall in
// one part: they are hashed from batch reads of their columns where the types allow, else read
// through value proxies into a tuple of the key layout (as the grouping reads keys) and hashed
// as a whole.
std::vector<Ref<TQZBaseIntCachedArray>> PartitionRows(IQZDataSource* source, int64_t rows,
                                                      std::span<const int32_t> keyColumns,
                                                      const TQZTupleMetaData& keyMetaData,
                                                      uint32_t parts, int64_t chunks,
                                                      std::vector<uint8_t>& partOfRow) {
  partOfRow.resize(static_cast<size_t>(rows));
  std::vector<int64_t> counts(static_cast<size_t>(chunks) * parts, 0);  // [chunk][part]
  std::vector<TQZDataType> keyTypes;
  keyMetaData.GetDataTypes(keyTypes);
  if (BatchHashable(keyTypes)) {
    std::vector<Ref<IQZValuesReader>> readers(keyColumns.size());
    for (size_t k = 0; k < keyColumns.size(); ++k)
      source->GetColumnReader(keyColumns[k], readers[k]);
    RunTasks(chunks, [&](int64_t c) {
      uint64_t hashes[kBlock];
      int64_t* count = counts.data() + c * parts;
      for (int64_t r = ChunkStart(rows, chunks, c), end = ChunkStart(rows, chunks, c + 1); r < end;
           r += kBlock) {
        const auto n = static_cast<size_t>(std::min(kBlock, end - r));
        HashBlock(readers, keyTypes, r, std::span(hashes, n));
        for (size_t i = 0; i < n; ++i) {
          const uint32_t part = PartOf(hashes[i], parts);
          partOfRow[static_cast<size_t>(r) + i] = static_cast<uint8_t>(part);
          ++count[part];
        }
      }
    });
  } else {
    RunTasks(chunks, [&](int64_t c) {
      TQZColumnValueProxies proxies;
      CreateValueProxies(proxies, source, keyColumns);
      std::vector<IQZValue*> values;
      for (const Ref<TQZColumnValueProxy>& p : proxies.Proxies) values.push_back(p.get());
      uint8_t* tuple = nullptr;
      keyMetaData.AllocTuple(tuple, nullptr);
      int64_t* count = counts.data() + c * parts;
      try {
        for (int64_t r = ChunkStart(rows, chunks, c), end = ChunkStart(rows, chunks, c + 1);
             r < end; ++r) {
          SetValueProxiesRow(proxies, r);
          keyMetaData.SetValues(tuple, values);
          const uint32_t part = PartOf(Finish(keyMetaData.HashTuple(tuple)), parts);
          partOfRow[static_cast<size_t>(r)] = static_cast<uint8_t>(part);
          ++count[part];
        }
      } catch (...) {
        keyMetaData.FreeTuple(tuple, nullptr);
        throw;
      }
      keyMetaData.FreeTuple(tuple, nullptr);
    });
  }
  std::vector<Ref<TQZBaseIntCachedArray>> lists(parts);
  std::vector<int64_t> starts(counts.size());  // where chunk c's rows of part p go in p's list
  for (uint32_t p = 0; p < parts; ++p) {
    int64_t total = 0;
    for (int64_t c = 0; c < chunks; ++c) {
      starts[static_cast<size_t>(c * parts + p)] = total;
      total += counts[static_cast<size_t>(c * parts + p)];
    }
    lists[p] = Make<TQZBaseIntCachedArray>();
    lists[p]->set_Count(total);
  }
  RunTasks(chunks, [&](int64_t c) {
    std::vector<int64_t*> out(parts);
    for (uint32_t p = 0; p < parts; ++p)
      out[p] = lists[p]->Data() + starts[static_cast<size_t>(c * parts + p)];
    for (int64_t r = ChunkStart(rows, chunks, c), end = ChunkStart(rows, chunks, c + 1); r < end;
         ++r)
      *out[partOfRow[static_cast<size_t>(r)]]++ = r;
  });
  return lists;
}

}  // namespace

TQZParallelGroupDataSet::TQZParallelGroupDataSet(
    Ref<IQZDataSource> source, std::span<const int32_t> groupColumns,
    std::span<const int32_t> aggregateColumns, std::span<const TQZGroupDataFunction> functions,
    std::span<const TQZGroupDataConcatInfo> concatInfos, const TQZLocaleSettings* formatSettings,
    const TQZLocaleSettings* keyFormatSettings, bool noSummaryGroup, int32_t threads)
    : fSource(std::move(source)) {
  fThreads = threads > 0 ? threads
                         : static_cast<int32_t>(
                               std::max<int64_t>(1, TQZThreadPool::GetGlobal()->ProcessorCount()));
  const int64_t rows = fSource->get_RowCount();
  if (rows <= 0 || groupColumns.empty() || fThreads == 1) {
    GroupWhole(fSource, groupColumns, aggregateColumns, functions, concatInfos, formatSettings,
               keyFormatSettings, noSummaryGroup);
    return;
  }

  std::vector<TQZDataType> keyTypes;
  Ref<IQZColumnInfos> infos = fSource->get_ColumnDefs();
  for (int32_t c : groupColumns) keyTypes.push_back(infos->ColumnInfoAt(c)->get_DataType());
  const TQZTupleMetaData keyMetaData(keyTypes, keyFormatSettings);
  const int64_t pieces = std::min<int64_t>(kMaxParts, int64_t{fThreads} * kPiecesPerThread);
  const int64_t chunks = std::min<int64_t>(pieces, rows);
  std::vector<uint8_t> partOfRow;
  std::vector<Ref<TQZBaseIntCachedArray>> lists =
      PartitionRows(fSource.get(), rows, groupColumns, keyMetaData, static_cast<uint32_t>(pieces),
                    chunks, partOfRow);

  // A view per part that holds rows (an empty part would still make the summary group).
  std::vector<int32_t> partIndex(lists.size(), -1);  // of each partition in fParts
  for (size_t i = 0; i < lists.size(); ++i) {
    Ref<TQZBaseIntCachedArray>& list = lists[i];
    if (list->Count() == 0) continue;
    partIndex[i] = static_cast<int32_t>(fParts.size());
    TPart& part = fParts.emplace_back();
    part.Rows = std::move(list);
    part.View = NewOwned<TQZFilteredDataSource>();
    part.View->SetSource(fSource.get());
    part.View->SetRowIndexes(part.Rows.get());
    part.View->Open();
  }
  RunTasks(static_cast<int64_t>(fParts.size()), [&](int64_t i) {
    TPart& part = fParts[static_cast<size_t>(i)];
    part.Groups = NewOwned<TQZGroupDataSet>(
        Ref<IQZDataSource>(part.View.get()), groupColumns, aggregateColumns, functions, concatInfos,
        formatSettings, keyFormatSettings, false, nullptr, noSummaryGroup);
  });
  OrderByFirstRow(rows, chunks, partOfRow, partIndex);
}

TQZParallelGroupDataSet::~TQZParallelGroupDataSet() = default;

void TQZParallelGroupDataSet::GroupWhole(
    const Ref<IQZDataSource>& source, std::span<const int32_t> groupColumns,
    std::span<const int32_t> aggregateColumns, std::span<const TQZGroupDataFunction> functions,
    std::span<const TQZGroupDataConcatInfo> concatInfos, const TQZLocaleSettings* formatSettings,
    const TQZLocaleSettings* keyFormatSettings, bool noSummaryGroup) {
  TPart& part = fParts.emplace_back();
  part.Groups =
      NewOwned<TQZGroupDataSet>(source, groupColumns, aggregateColumns, functions, concatInfos,
                                formatSettings, keyFormatSettings, false, nullptr, noSummaryGroup);
  const int64_t n = part.Groups->Count();
  fItems.assign(part.Groups->Items().begin(), part.Groups->Items().end());
  fFirstRows.resize(static_cast<size_t>(n));
  fPartOf.assign(static_cast<size_t>(n), 0);
  fIndexInPart.resize(static_cast<size_t>(n));
  for (int64_t g = 0; g < n; ++g) {
    fFirstRows[static_cast<size_t>(g)] = fItems[static_cast<size_t>(g)]->Key.FirstRow;
    fIndexInPart[static_cast<size_t>(g)] = g;
  }
}

// Every part lists its groups in the order of their first rows. The first rows are marked,
// then the rows are read in order, chunks on several threads: a marked row is the next group
// of its row's part. O(rows + groups), one byte per row.
void TQZParallelGroupDataSet::OrderByFirstRow(int64_t rows, int64_t chunks,
                                              const std::vector<uint8_t>& partOfRow,
                                              const std::vector<int32_t>& partIndex) {
  std::vector<uint8_t> first(static_cast<size_t>(rows), 0);
  RunTasks(static_cast<int64_t>(fParts.size()), [&](int64_t p) {
    const TPart& part = fParts[static_cast<size_t>(p)];
    const int64_t* partRows = part.Rows->Data();
    for (TQZGroupDataSetItem* item : part.Groups->Items())
      first[static_cast<size_t>(partRows[item->Key.FirstRow])] = 1;
  });
  const size_t partitions = partIndex.size();
  // counts[chunk][partition]: first rows; then where the chunk's groups start in the part.
  std::vector<int64_t> counts(static_cast<size_t>(chunks) * partitions, 0);
  std::vector<int64_t> outStart(static_cast<size_t>(chunks) + 1, 0);
  RunTasks(chunks, [&](int64_t c) {
    int64_t* count = counts.data() + static_cast<size_t>(c) * partitions;
    int64_t n = 0;
    for (int64_t r = ChunkStart(rows, chunks, c), end = ChunkStart(rows, chunks, c + 1); r < end;
         ++r)
      if (first[static_cast<size_t>(r)]) {
        ++count[partOfRow[static_cast<size_t>(r)]];
        ++n;
      }
    outStart[static_cast<size_t>(c) + 1] = n;
  });
  for (size_t p = 0; p < partitions; ++p) {
    int64_t total = 0;
    for (int64_t c = 0; c < chunks; ++c)
      total += std::exchange(counts[static_cast<size_t>(c) * partitions + p], total);
  }
  for (size_t c = 1; c < outStart.size(); ++c) outStart[c] += outStart[c - 1];
  const auto total = static_cast<size_t>(outStart.back());
  fItems.resize(total);
  fFirstRows.resize(total);
  fPartOf.resize(total);
  fIndexInPart.resize(total);
  RunTasks(chunks, [&](int64_t c) {
    int64_t* next = counts.data() + static_cast<size_t>(c) * partitions;
    auto out = static_cast<size_t>(outStart[static_cast<size_t>(c)]);
    for (int64_t r = ChunkStart(rows, chunks, c), end = ChunkStart(rows, chunks, c + 1); r < end;
         ++r) {
      if (!first[static_cast<size_t>(r)]) continue;
      const uint8_t partition = partOfRow[static_cast<size_t>(r)];
      const int32_t p = partIndex[partition];
      const int64_t g = next[partition]++;
      fItems[out] = fParts[static_cast<size_t>(p)].Groups->Item(g);
      fFirstRows[out] = r;
      fPartOf[out] = static_cast<uint8_t>(p);
      fIndexInPart[out] = g;
      ++out;
    }
  });
}

void TQZParallelGroupDataSet::CalculateMedians() {
  if (fParts.size() == 1) {
    fParts[0].Groups->CalculateMedians();
    return;
  }
  RunTasks(static_cast<int64_t>(fParts.size()),
           [&](int64_t p) { fParts[static_cast<size_t>(p)].Groups->CalculateMedians(); });
}

Variant TQZParallelGroupDataSet::KeyValue(int64_t index, int32_t keyIndex) const {
  const auto g = static_cast<size_t>(index);
  return fParts[fPartOf[g]].Groups->KeyValue(fIndexInPart[g], keyIndex);
}

const std::vector<TQZDataType>& TQZParallelGroupDataSet::DataTypes() const noexcept {
  return fParts.front().Groups->DataTypes();
}

const std::vector<TQZGroupValueKind>& TQZParallelGroupDataSet::ValueKinds() const noexcept {
  return fParts.front().Groups->ValueKinds();
}

}  // namespace qz
