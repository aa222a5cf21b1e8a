#include "data/table/group_parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/containers/large_buffer.h"
#include "core/platform/sysutils.h"
#include "core/text/strutils.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"
#include "core/values/batch_read.h"
#include "core/values/null_float.h"
#include "data/table/column_cells_view.h"
#include "data/table/column_proxies.h"
#include "data/table/group_sort.h"
#include "data/table/numerics.h"
#include "data/table/tuple.h"

namespace qz {

namespace {

// The most parts: a part's number is kept in a byte per row.
constexpr int64_t kMaxParts = 255;
// Buckets of key hashes per thread: a key's rows cannot be split, so few keys spread over many
// buckets leave the largest part smaller; parts are grouped largest first.
constexpr int64_t kBucketsPerThread = 16;
// Row chunks per thread of the passes over the source.
constexpr int64_t kChunksPerThread = 4;
// The one NaN of the key hashes.
constexpr double kNaNKey = std::numeric_limits<double>::quiet_NaN();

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

// One numbering of the texts of a String key column for the whole grouping, a code per distinct
// text (bytewise): its text, hash and counted instance by code.
struct TKeyTexts {
  std::vector<std::string_view> Texts;
  std::vector<uint64_t> Hashes;
  std::vector<TQZStringRef> Shared;
  TQZKeyTextCodes Codes;
};

// The shards of a numbering's texts by their hashes (TSharedTexts).
constexpr uint32_t kTextShards = 64;
inline uint32_t TextShardOf(uint64_t hash) noexcept {
  return static_cast<uint32_t>(hash >> 58);  // the top 6 bits: kTextShards
}

// The texts of a String key column numbered for the whole grouping, read by their data pointers in
// a row store (which holds its texts for the whole grouping, so a pointer met again is the same
// text, though equal texts may lie at several), one numbering shared by every chunk of rows: a
// code per distinct text (bytewise; 0 the empty text), its hash, and its code's text and counted
// instance in the column's TKeyTexts once every row is numbered. A pointer met before is found
// without a lock in its shard's table: a table only ever gains entries (an entry's code and hash
// are written before its pointer), and one replaced by a larger table is kept until the numbering
// goes, so a lookup in any of them finds the pointer's entry or misses. A pointer missed has its
// text found or given the next code under the lock of its shard of text hashes, and is then added
// under its own shard's lock. The codes follow the order in which the chunks meet the texts, which
// varies from run to run: they only tell texts apart.
class TSharedTexts {
 public:
  struct TEntry {
    std::atomic<const char*> Data{nullptr};
    uint32_t Code = 0;
    uint64_t Hash = 0;
  };

  TSharedTexts() {
    fEmpty.Hash = HashBytes(nullptr, 0, ProcessHashSeed());
    for (TPointerShard& s : fPointers)
      s.Current.store(s.Add(kFirstSlots), std::memory_order_relaxed);
    TTextShard& shard = fTexts[TextShardOf(fEmpty.Hash)];
    shard.Slots.assign(kFirstSlots, 0);
    Insert(shard, std::string_view(), fEmpty.Hash, fNextCode++);
  }

  // The entry of the text at data (nil: the empty text), added when new; any thread.
  const TEntry& Find(const char* data) {
    if (!data) return fEmpty;
    const uint64_t h = Spread(data);
    TPointerShard& shard = fPointers[h >> 58];
    const TTable* t = shard.Current.load(std::memory_order_acquire);
    for (uint64_t i = (h >> 26) & t->Mask;; i = (i + 1) & t->Mask) {
      const char* at = t->Entries[i].Data.load(std::memory_order_acquire);
      if (at == data) return t->Entries[i];
      if (!at) break;
    }
    return Add(shard, h, data);
  }
  // Fetches the slot Find(data) reads first, a few rows ahead (the entries lie all over the table).
  void Prefetch(const char* data) const noexcept {
    if (!data) return;
    const uint64_t h = Spread(data);
    const TTable* t = fPointers[h >> 58].Current.load(std::memory_order_relaxed);
    __builtin_prefetch(&t->Entries[(h >> 26) & t->Mask]);
  }
  // The numbering of the texts met, once every row is numbered: each text gets a counted
  // instance of its own.
  std::shared_ptr<TKeyTexts> Numbering(int64_t workers) {
    auto texts = std::make_shared<TKeyTexts>();
    const uint32_t count = fNextCode.load();
    texts->Texts.resize(count);
    texts->Hashes.resize(count);
    texts->Shared.resize(count);
    RunPoolTasks(kTextShards, workers, [&](int64_t s) {
      const TTextShard& shard = fTexts[static_cast<size_t>(s)];
      TQZStringSlab slab;
      for (size_t p = 0; p < shard.Texts.size(); ++p) {
        const uint32_t code = shard.Codes[p];
        TQZStringRef& ref = texts->Shared[code];
        ref = TQZStringRef::Adopt(slab.NewData(shard.Texts[p]));
        texts->Texts[code] = ref.View();
        texts->Hashes[code] = shard.Hashes[p];
      }
    });
    texts->Codes = {texts->Texts.data(), texts->Hashes.data(), texts->Shared.data(), count};
    return texts;
  }

 private:
  static constexpr size_t kFirstSlots = 256;
  struct TTable {
    uint64_t Mask = 0;
    std::unique_ptr<TEntry[]> Entries;
  };
  struct alignas(64) TPointerShard {
    std::atomic<const TTable*> Current{nullptr};
    std::mutex Lock;
    std::vector<std::unique_ptr<TTable>> Tables;  // the current one last
    uint64_t Count = 0;
    TTable* Add(size_t slots) {
      auto t = std::make_unique<TTable>();
      t->Mask = slots - 1;
      t->Entries = std::make_unique<TEntry[]>(slots);
      return Tables.emplace_back(std::move(t)).get();
    }
  };
  // A shard of the distinct texts by their hashes, in the order added.
  struct TTextShard {
    std::mutex Lock;
    std::vector<uint32_t> Slots;  // place + 1; 0: free
    std::vector<std::string_view> Texts;
    std::vector<uint64_t> Hashes;
    std::vector<uint32_t> Codes;
  };

  static uint64_t Spread(const char* p) noexcept {
    return (reinterpret_cast<uintptr_t>(p) >> 3) * 0x9E3779B97F4A7C15ull;
  }
  static uint64_t TextSlot(uint64_t hash, uint64_t mask) noexcept {
    return (hash ^ (hash >> 29)) & mask;
  }
  // Adds text (not in shard) with its hash and code; shard's lock held.
  static void Insert(TTextShard& shard, std::string_view text, uint64_t hash, uint32_t code) {
    uint64_t mask = shard.Slots.size() - 1;
    uint64_t at = TextSlot(hash, mask);
    while (shard.Slots[at] != 0) at = (at + 1) & mask;
    shard.Slots[at] = static_cast<uint32_t>(shard.Texts.size()) + 1;
    shard.Texts.push_back(text);
    shard.Hashes.push_back(hash);
    shard.Codes.push_back(code);
    if (shard.Texts.size() * 2 <= shard.Slots.size()) return;
    shard.Slots.assign(shard.Slots.size() * 2, 0);
    mask = shard.Slots.size() - 1;
    for (uint32_t p = 0; p < shard.Texts.size(); ++p) {
      uint64_t a = TextSlot(shard.Hashes[p], mask);
      while (shard.Slots[a] != 0) a = (a + 1) & mask;
      shard.Slots[a] = p + 1;
    }
  }
  // The code of text (bytewise), given the next code when new.
  uint32_t CodeOf(std::string_view text, uint64_t hash) {
    TTextShard& shard = fTexts[TextShardOf(hash)];
    std::lock_guard guard(shard.Lock);
    if (shard.Slots.empty()) shard.Slots.assign(kFirstSlots, 0);
    const uint64_t mask = shard.Slots.size() - 1;
    for (uint64_t at = TextSlot(hash, mask); shard.Slots[at] != 0; at = (at + 1) & mask) {
      const uint32_t place = shard.Slots[at] - 1;
      if (shard.Hashes[place] == hash && shard.Texts[place] == text) return shard.Codes[place];
    }
    const uint32_t code = fNextCode.fetch_add(1);
    Insert(shard, text, hash, code);
    return code;
  }
  // The entry of data, missed by Find: its text numbered first (two threads that miss the same
  // pointer get the same code), then its entry added unless another thread added it meanwhile.
  const TEntry& Add(TPointerShard& shard, uint64_t h, const char* data) {
    const std::string_view text = TQZStringRef::ViewOf(data);
    const uint64_t hash = HashBytes(text.data(), text.size(), ProcessHashSeed());
    const uint32_t code = CodeOf(text, hash);
    std::lock_guard guard(shard.Lock);
    TTable* t = shard.Tables.back().get();
    uint64_t i = (h >> 26) & t->Mask;
    for (;; i = (i + 1) & t->Mask) {
      const char* at = t->Entries[i].Data.load(std::memory_order_relaxed);
      if (at == data) return t->Entries[i];
      if (!at) break;
    }
    if ((shard.Count + 1) * 2 > t->Mask + 1) {
      // A table twice as large, filled before it is published.
      TTable* larger = shard.Add((t->Mask + 1) * 2);
      for (uint64_t j = 0; j <= t->Mask; ++j) {
        const TEntry& e = t->Entries[j];
        const char* at = e.Data.load(std::memory_order_relaxed);
        if (!at) continue;
        uint64_t k = (Spread(at) >> 26) & larger->Mask;
        while (larger->Entries[k].Data.load(std::memory_order_relaxed)) k = (k + 1) & larger->Mask;
        larger->Entries[k].Code = e.Code;
        larger->Entries[k].Hash = e.Hash;
        larger->Entries[k].Data.store(at, std::memory_order_relaxed);
      }
      t = larger;
      i = (h >> 26) & t->Mask;
      while (t->Entries[i].Data.load(std::memory_order_relaxed)) i = (i + 1) & t->Mask;
    }
    TEntry& e = t->Entries[i];
    e.Code = code;
    e.Hash = hash;
    e.Data.store(data, std::memory_order_release);
    ++shard.Count;
    shard.Current.store(t, std::memory_order_release);
    return e;
  }

  TEntry fEmpty;
  std::atomic<uint32_t> fNextCode{0};
  std::array<TPointerShard, 64> fPointers;
  std::array<TTextShard, kTextShards> fTexts;
};

// Whether the keys can be hashed from batch reads of their columns: Integer, Float and String
// keys. Such a hash may join keys that the grouping tells apart (a null and 0 or the empty
// text, NaNs, zeros of either sign), never the reverse, which is all a part needs.
bool BatchHashable(std::span<const TQZDataType> keyTypes) {
  for (TQZDataType t : keyTypes)
    if (t != dtInteger && t != dtFloat && t != dtString) return false;
  return true;
}

// The hashes of the texts of a String key column met last in blocks that converted no text into
// their store, by the address of their bytes: such views are into the reader's own data, which
// holds its bytes for the whole pass, so a text met again at the same address with the same
// length is the same text and its hash is taken without hashing it again.
struct TTextHashSlot {
  const char* Data = nullptr;
  size_t Size = 0;
  uint64_t Hash = 0;
};
constexpr int32_t kTextHashBits = 10;

// A String key column numbered for the whole grouping while the rows are hashed: its reader's
// view of the row store's cells, and each row's code in the column's TSharedTexts (kNullText:
// null).
constexpr uint32_t kNullText = UINT32_MAX;
struct TTextNumbering {
  bool On = false;
  IColumnCellsView* View = nullptr;  // while the rows are hashed
  TLargeBuffer<uint32_t> RowNumbers;
  std::unique_ptr<TSharedTexts> Shared;
  std::shared_ptr<TKeyTexts> Texts;  // once every row is numbered
};

// The hashes of rows start..start + hashes.size() - 1 from batch reads of the key columns;
// textHashes: per key column, the texts' hashes by address (filled as the pass goes); numbering:
// per key column, whether it is numbered.
void HashBlock(std::span<const Ref<IQZValuesReader>> readers, std::span<const TQZDataType> types,
               int64_t start, std::span<uint64_t> hashes,
               std::span<std::vector<TTextHashSlot>> textHashes,
               std::span<TTextNumbering> numbering) {
  const size_t n = hashes.size();
  std::fill(hashes.begin(), hashes.end(), ProcessHashSeed());  // rows to parts: seeded per process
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
        if (TTextNumbering& numbered = numbering[k]; numbered.View) {
          // Read by the cells' data pointers, each pointer's text hashed once in the grouping.
          const char* data[kBlock];
          uint8_t nulls[kBlock];
          TQZCellsView view;
          numbered.View->ViewTextData(start, std::span(data, n), std::span(nulls, n), view);
          const char* const* cells = view.As<const char*>();
          TSharedTexts& texts = *numbered.Shared;
          uint32_t* out = numbered.RowNumbers.get() + start;
          constexpr size_t kAhead = 8;
          for (size_t i = 0; i < n; ++i) {
            if (i + kAhead < n && !view.Nulls[i + kAhead]) texts.Prefetch(cells[i + kAhead]);
            const TSharedTexts::TEntry& e = texts.Find(view.Nulls[i] ? nullptr : cells[i]);
            out[i] = view.Nulls[i] ? kNullText : e.Code;
            hashes[i] = Mix(hashes[i], e.Hash);
          }
          break;
        }
        store.clear();
        ReadStringBatch(reader, start, std::span(texts, n), store);
        if (store.empty()) {
          std::vector<TTextHashSlot>& cache = textHashes[k];
          if (cache.empty()) cache.resize(size_t{1} << kTextHashBits);
          for (size_t i = 0; i < n; ++i) {
            const std::string_view text = texts[i];
            if (text.empty()) {
              hashes[i] = Mix(hashes[i], HashBytes(text.data(), 0, ProcessHashSeed()));
              continue;
            }
            TTextHashSlot& slot =
                cache[((reinterpret_cast<uintptr_t>(text.data()) >> 3) * 0x9E3779B97F4A7C15ull) >>
                      (64 - kTextHashBits)];
            if (slot.Data != text.data() || slot.Size != text.size())
              slot = {text.data(), text.size(),
                      HashBytes(text.data(), text.size(), ProcessHashSeed())};
            hashes[i] = Mix(hashes[i], slot.Hash);
          }
          break;
        }
        for (size_t i = 0; i < n; ++i)
          hashes[i] =
              Mix(hashes[i], HashBytes(texts[i].data(), texts[i].size(), ProcessHashSeed()));
        break;
    }
  }
  for (size_t i = 0; i < n; ++i) hashes[i] = Finish(hashes[i]);
}

// The most rows a part is given by joining buckets of key hashes: a part's grouping works
// best while its rows' copies and its hash table stay in a core's cache, and a few parts of
// that size per thread still spread the work (parts are grouped largest first).
constexpr int64_t kPartRows = 32768;

// The parts of buckets of key hashes: neighbouring buckets joined while their rows together are
// at most target (a bucket larger than target stays alone), so keys spread evenly over the
// buckets make fewer, larger parts, and few large keys keep a part each. bucketRows: the rows
// of each bucket; partOf[b] gets the part of bucket b. Returns the parts.
uint32_t JoinBuckets(std::span<const int64_t> bucketRows, int64_t target,
                     std::vector<uint8_t>& partOf) {
  partOf.resize(bucketRows.size());
  uint32_t parts = 0;
  int64_t held = 0;  // rows of part parts - 1
  for (size_t b = 0; b < bucketRows.size(); ++b) {
    if (parts == 0 || (held > 0 && held + bucketRows[b] > target)) {
      ++parts;
      held = 0;
    }
    held += bucketRows[b];
    partOf[b] = static_cast<uint8_t>(parts - 1);
  }
  return parts;
}

// The source rows of each part, ascending. Keys that the grouping takes as equal must fall in
// one part: they are hashed from batch reads of their columns where the types allow, else read
// through value proxies into a tuple of the key layout (as the grouping reads keys) and hashed
// as a whole, into one of the buckets; the buckets are then joined into parts (JoinBuckets) of
// up to kPartRows rows, and up to a share of the rows that leaves two parts per worker.
std::vector<Ref<TQZBaseIntCachedArray>> PartitionRows(IQZDataSource* source, int64_t rows,
                                                      std::span<const int32_t> keyColumns,
                                                      const TQZTupleMetaData& keyMetaData,
                                                      uint32_t buckets, int64_t chunks,
                                                      TLargeBuffer<uint8_t>& partOfRow,
                                                      std::vector<int64_t>& starts, int64_t workers,
                                                      std::span<TTextNumbering> numbering) {
  // Every row's written below; kept for a grouping run again (a view's, as its table changes).
  partOfRow = NewLargeBuffer<uint8_t>(static_cast<size_t>(rows), kForRepeats);
  std::vector<int64_t> counts(static_cast<size_t>(chunks) * buckets, 0);  // [chunk][bucket]
  std::vector<TQZDataType> keyTypes;
  keyMetaData.GetDataTypes(keyTypes);
  if (BatchHashable(keyTypes)) {
    std::vector<Ref<IQZValuesReader>> readers(keyColumns.size());
    for (size_t k = 0; k < keyColumns.size(); ++k) {
      source->GetColumnReader(keyColumns[k], readers[k]);
      // A String column of a row store is numbered as it is hashed, when the key has two or
      // more columns: one key column's parts fold their rows by the codes of the texts they
      // intern, which costs them less than the numbering's merge.
      auto* view = dynamic_cast<IColumnCellsView*>(readers[k].get());
      const char* data[1];
      uint8_t nulls[1];
      TQZCellsView probe;
      if (keyColumns.size() < 2 || keyTypes[k] != dtString || !view ||
          view->ViewTextData(0, std::span(data, 1), std::span(nulls, 1), probe) < 0)
        continue;
      TTextNumbering& numbered = numbering[k];
      numbered.On = true;
      numbered.View = view;
      numbered.RowNumbers = NewLargeBuffer<uint32_t>(static_cast<size_t>(rows));
      numbered.Shared = std::make_unique<TSharedTexts>();
    }
    RunPoolTasks(chunks, workers, [&](int64_t c) {
      uint64_t hashes[kBlock];
      std::vector<std::vector<TTextHashSlot>> textHashes(readers.size());
      int64_t* count = counts.data() + c * buckets;
      for (int64_t r = ChunkStart(rows, chunks, c), end = ChunkStart(rows, chunks, c + 1); r < end;
           r += kBlock) {
        const auto n = static_cast<size_t>(std::min(kBlock, end - r));
        HashBlock(readers, keyTypes, r, std::span(hashes, n), textHashes, numbering);
        for (size_t i = 0; i < n; ++i) {
          const uint32_t bucket = PartOf(hashes[i], buckets);
          partOfRow[static_cast<size_t>(r) + i] = static_cast<uint8_t>(bucket);
          ++count[bucket];
        }
      }
    });
    for (TTextNumbering& numbered : numbering) numbered.View = nullptr;
  } else {
    RunPoolTasks(chunks, workers, [&](int64_t c) {
      TQZColumnValueProxies proxies;
      CreateValueProxies(proxies, source, keyColumns);
      std::vector<IQZValue*> values;
      for (const Ref<TQZCustomValueProxy>& p : proxies.Proxies) values.push_back(p.get());
      uint8_t* tuple = nullptr;
      keyMetaData.AllocTuple(tuple, nullptr);
      int64_t* count = counts.data() + c * buckets;
      try {
        for (int64_t r = ChunkStart(rows, chunks, c), end = ChunkStart(rows, chunks, c + 1);
             r < end; ++r) {
          SetValueProxiesRow(proxies, r);
          keyMetaData.SetValues(tuple, values);
          const uint32_t bucket =
              PartOf(Finish(Mix(ProcessHashSeed(), keyMetaData.HashTuple(tuple))), buckets);
          partOfRow[static_cast<size_t>(r)] = static_cast<uint8_t>(bucket);
          ++count[bucket];
        }
      } catch (...) {
        keyMetaData.FreeTuple(tuple, nullptr);
        throw;
      }
      keyMetaData.FreeTuple(tuple, nullptr);
    });
  }
  std::vector<int64_t> bucketRows(buckets, 0);
  for (int64_t c = 0; c < chunks; ++c)
    for (uint32_t b = 0; b < buckets; ++b)
      bucketRows[b] += counts[static_cast<size_t>(c) * buckets + b];
  const int64_t perWorker = (rows + 2 * workers - 1) / (2 * workers);
  std::vector<uint8_t> partOf;
  const uint32_t joined = JoinBuckets(bucketRows, std::min(kPartRows, perWorker), partOf);
  std::vector<Ref<TQZBaseIntCachedArray>> lists(joined);
  starts.assign(static_cast<size_t>(chunks) * joined, 0);  // where chunk c's rows of p go in p
  for (int64_t c = 0; c < chunks; ++c)
    for (uint32_t b = 0; b < buckets; ++b)
      starts[static_cast<size_t>(c) * joined + partOf[b]] +=
          counts[static_cast<size_t>(c) * buckets + b];
  for (uint32_t p = 0; p < joined; ++p) {
    int64_t total = 0;
    for (int64_t c = 0; c < chunks; ++c)
      total += std::exchange(starts[static_cast<size_t>(c) * joined + p], total);
    lists[p] = Make<TQZBaseIntCachedArray>();
    lists[p]->set_Count(total);
  }
  RunPoolTasks(chunks, workers, [&](int64_t c) {
    std::vector<int64_t*> out(joined);
    for (uint32_t p = 0; p < joined; ++p)
      out[p] = lists[p]->Data() + starts[static_cast<size_t>(c) * joined + p];
    uint8_t* part = partOfRow.get();
    for (int64_t r = ChunkStart(rows, chunks, c), end = ChunkStart(rows, chunks, c + 1); r < end;
         ++r) {
      const uint8_t p = partOf[part[r]];
      part[r] = p;
      *out[p]++ = r;
    }
  });
  return lists;
}

// The values of one column for the rows of one part, in the part's row order, with a null
// flag per row: read from the source in batches, in row order, so that the grouping of the
// part reads them one after the other instead of all over the source. A null row holds the
// batch reads' null value (an Integer 0, a text empty; a Float as the source's batch read gave
// it), so a block of the copy is read back as it stands. A text is a view into the source
// reader's data or into a kept store.
struct TFreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
struct TPartColumn {
  TQZDataType Type = dtNone;
  std::unique_ptr<int64_t[]> Ints;
  std::unique_ptr<double[]> Floats;
  std::unique_ptr<std::string_view[]> Texts;
  // A String key column numbered for the whole grouping: each row's code in KeyTexts (and no
  // Texts).
  std::unique_ptr<uint32_t[]> Codes;
  std::shared_ptr<const TKeyTexts> KeyTexts;
  // Zeroed by the allocator (large blocks come as untouched zero pages): only the null rows
  // are written, so a column without nulls never touches it.
  std::unique_ptr<uint8_t[], TFreeDeleter> Nulls;
};

// Reads a part's column: reads of the column's own type from the copy, every other read from
// the source through the part's row list (mapped), so every answer is the source's own. Batch
// reads of the own type inside the part come from the copy at once; any other batch read goes
// cell by cell through the single reads.
class TPartReader
    : public TImplements<TCustomInterfacedObject, IQZValuesReader, IQZValuesBatchReader> {
  QZ_CLASS(TPartReader, TCustomInterfacedObject)

 public:
  TPartReader(std::shared_ptr<const TPartColumn> values, int64_t count, Ref<IQZValuesReader> mapped)
      : fValues(std::move(values)), fCount(count), fMapped(std::move(mapped)) {}
  int64_t get_Count() override { return fCount; }
  TQZDataType get_DataType() override { return fValues->Type; }
  bool GetValueAsBoolean(int64_t i, bool& v) override { return fMapped->GetValueAsBoolean(i, v); }
  bool GetValueAsDateTime(int64_t i, double& v) override {
    return fMapped->GetValueAsDateTime(i, v);
  }
  bool GetValueAsFloat(int64_t i, double& v) override {
    if (fValues->Type != dtFloat || !InRange(i)) return fMapped->GetValueAsFloat(i, v);
    v = fValues->Floats[static_cast<size_t>(i)];
    return !fValues->Nulls[static_cast<size_t>(i)];
  }
  bool GetValueAsInteger(int64_t i, int64_t& v) override {
    if (fValues->Type != dtInteger || !InRange(i)) return fMapped->GetValueAsInteger(i, v);
    v = fValues->Ints[static_cast<size_t>(i)];
    return !fValues->Nulls[static_cast<size_t>(i)];
  }
  bool GetValueAsString(int64_t i, std::string& v) override {
    if (fValues->Type != dtString || !InRange(i)) return fMapped->GetValueAsString(i, v);
    v.assign(TextAt(static_cast<size_t>(i)));
    return !fValues->Nulls[static_cast<size_t>(i)];
  }
  Variant AsVariant(int64_t i) override { return fMapped->AsVariant(i); }
  bool IsNull(int64_t i) override {
    return InRange(i) ? fValues->Nulls[static_cast<size_t>(i)] != 0 : fMapped->IsNull(i);
  }

  int64_t ReadFloats(int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) override {
    if (fValues->Type == dtFloat && InRange(start, values.size()))
      return Copy(fValues->Floats.get(), start, values, nulls);
    return ReadCellsBatch(start, values, nulls, kNullFloat,
                          [&](int64_t r, double& v) { return GetValueAsFloat(r, v); });
  }
  int64_t ReadIntegers(int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) override {
    if (fValues->Type == dtInteger && InRange(start, values.size()))
      return Copy(fValues->Ints.get(), start, values, nulls);
    return ReadCellsBatch(start, values, nulls, int64_t{0},
                          [&](int64_t r, int64_t& v) { return GetValueAsInteger(r, v); });
  }
  int64_t ReadStrings(int64_t start, TQZStringBatch values, TQZNullsBatch nulls,
                      TQZStringBatchStore& store) override {
    if (fValues->Type == dtString && InRange(start, values.size())) {
      if (fValues->Texts) return Copy(fValues->Texts.get(), start, values, nulls);
      for (size_t i = 0; i < values.size(); ++i) values[i] = TextAt(static_cast<size_t>(start) + i);
      return Copy(values.data(), 0, values, nulls, static_cast<size_t>(start));
    }
    std::string text;
    return ReadCellsBatch(
        start, values, nulls, std::string_view(), [&](int64_t r, std::string_view& v) {
          text.clear();
          if (!GetValueAsString(r, text)) return false;
          v = text.empty() ? std::string_view()
                           : std::string_view(store.emplace_back(std::move(text)));
          return true;
        });
  }

 private:
  bool InRange(int64_t start, size_t count) const noexcept {
    return start >= 0 && static_cast<uint64_t>(start) + count <= static_cast<uint64_t>(fCount);
  }
  // Rows start.. of the copy (from, its values; their null flags from row flagsFrom on): the
  // values and null flags as they stand.
  template <class T>
  int64_t Copy(const T* from, int64_t start, std::span<T> values, TQZNullsBatch nulls,
               size_t flagsFrom = SIZE_MAX) const {
    CheckNullsBatch(values.size(), nulls.size());
    const auto first = static_cast<size_t>(start);
    if (from != values.data()) std::copy(from + first, from + first + values.size(), values.data());
    const uint8_t* flags = fValues->Nulls.get() + (flagsFrom == SIZE_MAX ? first : flagsFrom);
    // The flags are 0 and 1.
    int64_t nullCount = 0;
    for (size_t i = 0; i < values.size(); ++i) nullCount += flags[i];
    if (!nulls.empty()) std::copy(flags, flags + values.size(), nulls.data());
    return nullCount;
  }

  // Rows outside the part go to the mapped reader, which reports them as the source would.
  bool InRange(int64_t i) const noexcept {
    return static_cast<uint64_t>(i) < static_cast<uint64_t>(fCount);
  }
  // The text of row i of a String copy (empty for a null row).
  std::string_view TextAt(size_t i) const noexcept {
    if (fValues->Texts) return fValues->Texts[i];
    return fValues->Nulls[i] ? std::string_view() : fValues->KeyTexts->Texts[fValues->Codes[i]];
  }

 protected:
  std::shared_ptr<const TPartColumn> fValues;
  int64_t fCount;
  Ref<IQZValuesReader> fMapped;
};

// The reader of a part's String key column numbered for the whole grouping: its rows' codes too.
class TPartCodesReader : public TPartReader, public IQZKeyTextCodesReader {
  QZ_CLASS(TPartCodesReader, TPartReader)

 public:
  using TPartReader::TPartReader;
  const TQZKeyTextCodes& KeyTextCodes() const noexcept override { return fValues->KeyTexts->Codes; }
  // The part's rows (any other row reads as null).
  void ReadKeyTextCodes(int64_t start, std::span<uint32_t> codes,
                        std::span<uint8_t> nulls) override {
    CheckNullsBatch(codes.size(), nulls.size());
    for (size_t i = 0; i < codes.size(); ++i) {
      const int64_t row = start + static_cast<int64_t>(i);
      const bool in = row >= 0 && row < fCount;
      codes[i] = in ? fValues->Codes[static_cast<size_t>(row)] : 0;
      nulls[i] = in ? fValues->Nulls[static_cast<size_t>(row)] : 1;
    }
  }
};

// The filtered view of a part whose copied columns read from their copies.
class TPartView : public TQZFilteredDataSource {
  QZ_CLASS(TPartView, TQZFilteredDataSource)

 public:
  using TQZFilteredDataSource::TQZFilteredDataSource;
  // Per source column: the part's copy, or nil.
  std::vector<std::shared_ptr<const TPartColumn>> Copies;

 protected:
  Ref<IQZValuesReader> CreateColumnReader(int32_t column, TQZDataType dataType) override {
    Ref<IQZValuesReader> mapped = TQZFilteredDataSource::CreateColumnReader(column, dataType);
    const auto c = static_cast<size_t>(column);
    if (c >= Copies.size() || !Copies[c] || Copies[c]->Type != dataType) return mapped;
    if (Copies[c]->Codes)
      return Ref<IQZValuesReader>(
          Make<TPartCodesReader>(Copies[c], GetRowIndexCount(), std::move(mapped)).get());
    return Ref<IQZValuesReader>(
        Make<TPartReader>(Copies[c], GetRowIndexCount(), std::move(mapped)).get());
  }
};

// Whether a column is copied for the parts: the types the batch reads give as they are.
bool Copyable(TQZDataType type) { return type == dtInteger || type == dtFloat || type == dtString; }

// ---------------------------------------------------------------------------------------
// Grouping in chunks of rows (few groups).

std::atomic<int64_t> gChunkedMinRows{TQZParallelGroupDataSet::kChunkedMinRows};
std::atomic<int32_t> gChunkGroupLimit{TQZParallelGroupDataSet::kChunkGroupLimit};
std::atomic<int32_t> gChunkPairGridBits{TQZParallelGroupDataSet::kChunkPairGridBits};

// The groups a chunk may meet before the share of new groups per block decides whether it goes on.
constexpr uint32_t kChunkGroupsUntilRate = 4096;
// The rows whose chunks are merged before the share of groups among them decides whether the
// merge goes on: small chunks each meet few groups, yet with nearly a group per row the merge
// and the grouping of the groups' first rows, both on one thread, cost more than grouping by
// parts.
constexpr int64_t kMergeRowsUntilRate = 32768;
// In a table of kMergeRowsUntilRate rows or more, once this many rows are merged, nearly a group
// per row (more groups than 15/16 of them: keys all but unique) ends the merge sooner: that takes
// more than about 63,000 distinct keys among the rows, which would leave more groups than three
// quarters of the first 32,768 rows too.
constexpr int64_t kMergeRowsUntilUnique = 8192;

// Whether a fact is aggregated by the chunked road: counts of rows; First of any column (the
// value at the group's first row, which the grouping of the first rows gives as it stands); and
// Sum, Average and Null count of Integer and Float columns (read in batches, nulls flagged as the
// batch reads flag them, as the parts' copies are read).
bool ChunkedFact(TQZGroupDataFunction function, TQZDataType type) {
  switch (function) {
    case gdCount:
    case gdFirst:
      return true;
    case gdSum:
    case gdAvg:
    case gdNullCount:
      return type == dtInteger || type == dtFloat;
    case gdMin:
    case gdMax: {
      // Kept in the column's own kind.
      TQZDataType result;
      TQZGroupValueKind kind;
      GroupDataFunctionResult(function, type, result, kind);
      return (type == dtInteger && kind == gvkInteger) || (type == dtFloat && kind == gvkFloat);
    }
    default:
      return false;
  }
}

// The extremes of a column's values met in row order, as the one-thread grouping keeps them: a
// value replaces the one kept only when it is strictly lower (higher), Floats compared with NaNs
// as the grouping compares them, so of equal values the first met stays.
inline void KeepLow(int64_t x, int64_t& low) noexcept { low = x < low ? x : low; }
inline void KeepHigh(int64_t x, int64_t& high) noexcept { high = x > high ? x : high; }
inline void KeepLow(double x, double& low) noexcept {
  if (CompareFloatNaN(x, low) < 0) low = x;
}
inline void KeepHigh(double x, double& high) noexcept {
  if (CompareFloatNaN(x, high) > 0) high = x;
}

// An open-addressing table of numbers 0..n-1 by their hashes (slot 0: empty, else number + 1),
// doubled at a load of one half.
class TNumberSlots {
 public:
  TNumberSlots() : fSlots(64, 0), fMask(63) {}
  // The number whose hash is hash and for which same(number) holds; else adds the number
  // count (its hash kept in hashes by the caller) and answers it with added set.
  template <class Same>
  uint32_t Find(uint64_t hash, uint32_t count, const std::vector<uint64_t>& hashes, Same&& same,
                bool& added) {
    for (uint64_t s = hash & fMask;; s = (s + 1) & fMask) {
      const uint32_t slot = fSlots[s];
      if (slot == 0) {
        if ((uint64_t{count} + 1) * 2 > fMask + 1) {
          Grow(hashes, count);
          return Find(hash, count, hashes, same, added);
        }
        fSlots[s] = count + 1;
        added = true;
        return count;
      }
      if (hashes[slot - 1] == hash && same(slot - 1)) {
        added = false;
        return slot - 1;
      }
    }
  }

 private:
  void Grow(const std::vector<uint64_t>& hashes, uint32_t count) {
    fSlots.assign(fSlots.size() * 2, 0);
    fMask = fSlots.size() - 1;
    for (uint32_t n = 0; n < count; ++n) {
      uint64_t s = hashes[n] & fMask;
      while (fSlots[s] != 0) s = (s + 1) & fMask;
      fSlots[s] = n + 1;
    }
  }
  std::vector<uint32_t> fSlots;
  uint64_t fMask;
};

// The distinct values of one key column, numbered in the order they are met: a null its own
// number, integers by value, doubles by their bits with one NaN and one zero, texts by their
// bytes (the empty text apart from null). Keys the grouping tells apart never share a number.
class TColumnCodes {
 public:
  explicit TColumnCodes(TQZDataType type) : fType(type) {}
  uint32_t Count() const noexcept { return static_cast<uint32_t>(fHashes.size()); }
  TQZDataType Type() const noexcept { return fType; }

  uint32_t Null(bool& added) {
    added = fNull < 0;
    if (added) {
      fNull = static_cast<int32_t>(Count());
      fHashes.push_back(0);
      fNulls.push_back(1);
      fWords.push_back(0);
      if (fType == dtString) fTexts.emplace_back();
    }
    return static_cast<uint32_t>(fNull);
  }
  uint32_t Word(uint64_t word, bool& added) {
    if (fLastWord == word && fLast >= 0) {
      added = false;
      return static_cast<uint32_t>(fLast);
    }
    const uint64_t hash = Finish(word ^ 0x5851F42D4C957F2Dull);
    const uint32_t code = fSlots.Find(
        hash, Count(), fHashes, [&](uint32_t n) { return !fNulls[n] && fWords[n] == word; }, added);
    if (added) {
      fHashes.push_back(hash);
      fNulls.push_back(0);
      fWords.push_back(word);
    }
    fLastWord = word;
    fLast = static_cast<int32_t>(code);
    return code;
  }
  // Integers near the first one met (kDense of them) find their numbers in an array; the others,
  // and each of those the first time, through the table.
  uint32_t Integer(int64_t v, bool& added) {
    if (fDense.empty()) {
      fDense.assign(kDense, 0);
      fDenseBase = static_cast<uint64_t>(v) - kDense / 2;
    }
    const uint64_t d = static_cast<uint64_t>(v) - fDenseBase;
    if (d >= kDense) return Word(static_cast<uint64_t>(v), added);
    uint32_t& dense = fDense[d];
    if (dense != 0) {
      added = false;
      return dense - 1;
    }
    const uint32_t code = Word(static_cast<uint64_t>(v), added);
    dense = code + 1;
    return code;
  }
  uint32_t Float(double v, bool& added) {
    return Word(std::bit_cast<uint64_t>(std::isnan(v) ? kNaNKey : v + 0.0), added);
  }
  // stable: the text is a view into the reader's own data (its block converted no text into the
  // store), which holds its bytes for the whole pass.
  uint32_t Text(std::string_view text, bool stable, bool& added) {
    // A text met again at the same address is found without hashing it. Its bytes are compared
    // unless both views are into the reader's own data, as a converted text may come at a
    // reused address.
    if (fSeen.empty()) fSeen.resize(kSeen);
    TSeen& seen = fSeen[((reinterpret_cast<uintptr_t>(text.data()) >> 3) * 0x9E3779B97F4A7C15ull) >>
                        (64 - kSeenBits)];
    if (seen.Data == text.data() && seen.Size == text.size() && seen.Code < Count() &&
        ((stable && seen.Stable) || fTexts[seen.Code] == text)) {
      added = false;
      return seen.Code;
    }
    const uint32_t code = HashedText(text, added);
    seen = {text.data(), text.size(), code, stable};
    return code;
  }
  // A text by its data pointer in the reader's own data (a row store's text: nil for the empty
  // text), which holds its bytes for the whole pass: a pointer met again is the same text, found
  // without reading it.
  uint32_t TextData(const char* data, bool& added) {
    if (!data) return Text(std::string_view(), false, added);
    if (fSeen.empty()) fSeen.resize(kSeen);
    TSeen& seen = fSeen[((reinterpret_cast<uintptr_t>(data) >> 3) * 0x9E3779B97F4A7C15ull) >>
                        (64 - kSeenBits)];
    if (seen.Data == data && seen.Size == kWholeText && seen.Code < Count()) {
      added = false;
      return seen.Code;
    }
    const uint32_t code = HashedText(TQZStringRef::ViewOf(data), added);
    seen = {data, kWholeText, code, true};
    return code;
  }
  uint32_t HashedText(std::string_view text, bool& added) {
    const uint64_t hash = HashBytes(text.data(), text.size(), 0x2545F4914F6CDD1Dull);
    const uint32_t code = fSlots.Find(
        hash, Count(), fHashes, [&](uint32_t n) { return !fNulls[n] && fTexts[n] == text; }, added);
    if (added) {
      fHashes.push_back(hash);
      fNulls.push_back(0);
      fWords.push_back(0);
      fTexts.emplace_back(text);
    }
    return code;
  }
  // Number n of another column's codes of the same type, numbered here.
  uint32_t Of(const TColumnCodes& other, uint32_t n) {
    bool added = false;
    if (other.fNulls[n]) return Null(added);
    if (fType == dtString) return HashedText(other.fTexts[n], added);
    return Word(other.fWords[n], added);
  }

 private:
  TQZDataType fType;
  TNumberSlots fSlots;
  std::vector<uint64_t> fHashes;
  std::vector<uint8_t> fNulls;
  std::vector<uint64_t> fWords;
  std::vector<std::string> fTexts;
  struct TSeen {
    const char* Data = nullptr;
    size_t Size = 0;
    uint32_t Code = UINT32_MAX;
    bool Stable = false;  // made from a view into the reader's own data
  };
  // The size of an entry made by TextData: the whole text at its address (never a view's).
  static constexpr size_t kWholeText = SIZE_MAX;
  static constexpr int kSeenBits = 10;
  static constexpr size_t kSeen = size_t{1} << kSeenBits;
  std::vector<TSeen> fSeen;  // by a hash of the address of the bytes
  static constexpr uint64_t kDense = 4096;
  std::vector<uint32_t> fDense;  // number + 1 of the integer fDenseBase + i (0: not met yet)
  uint64_t fDenseBase = 0;
  int32_t fNull = -1;
  uint64_t fLastWord = 0;
  int32_t fLast = -1;
};

// The groups of two or more key columns: tuples of their column numbers, numbered in the order
// they are met. Pairs (two key columns) find their numbers in a grid by their two numbers while
// the grid stays small (2^kChunkPairGridBits cells at most), then in a table of pairs.
class TCodeTuples {
 public:
  explicit TCodeTuples(size_t width)
      : fWidth(width),
        fGridBits(static_cast<uint32_t>(gChunkPairGridBits.load(std::memory_order_relaxed))) {}
  uint32_t Find(const uint32_t* codes, bool& added) {
    if (fWidth == 2) return FindPair(uint64_t{codes[0]} << 32 | codes[1], codes, added);
    uint64_t hash = 0x9E3779B97F4A7C15ull;
    for (size_t k = 0; k < fWidth; ++k) hash = Mix(hash, codes[k]);
    hash = Finish(hash);
    const auto count = static_cast<uint32_t>(fHashes.size());
    const uint32_t n = fSlots.Find(
        hash, count, fHashes,
        [&](uint32_t m) {
          const uint32_t* kept = fCodes.data() + size_t{m} * fWidth;
          for (size_t k = 0; k < fWidth; ++k)
            if (kept[k] != codes[k]) return false;
          return true;
        },
        added);
    if (added) {
      fHashes.push_back(hash);
      fCodes.insert(fCodes.end(), codes, codes + fWidth);
    }
    return n;
  }
  const uint32_t* Codes(uint32_t n) const noexcept { return fCodes.data() + size_t{n} * fWidth; }

 private:
  struct TPair {
    uint64_t Pair;
    uint32_t Number;  // number + 1; 0: a free slot
  };
  static uint64_t Spread(uint64_t v) noexcept {
    v ^= v >> 31;
    v *= 0x9E3779B97F4A7C15ull;
    return v ^ (v >> 32);
  }
  uint32_t FindPair(uint64_t pair, const uint32_t* codes, bool& added) {
    if (fGridOn) {
      if (fGrid.empty() || codes[0] >> fBits0 != 0 || codes[1] >> fBits1 != 0) Regrid(codes);
      if (fGridOn) {
        uint32_t& cell = fGrid[(size_t{codes[0]} << fBits1) | codes[1]];
        added = cell == 0;
        if (!added) return cell - 1;
        const auto n = static_cast<uint32_t>(fCodes.size() / 2);
        cell = n + 1;
        fCodes.insert(fCodes.end(), codes, codes + 2);
        return n;
      }
    }
    if (fPairs.empty()) fPairs.assign(1024, TPair{0, 0});
    const uint64_t mask = fPairs.size() - 1;
    for (uint64_t s = Spread(pair) & mask;; s = (s + 1) & mask) {
      TPair& e = fPairs[s];
      if (e.Number == 0) {
        const auto n = static_cast<uint32_t>(fCodes.size() / 2);
        e = {pair, n + 1};
        fCodes.insert(fCodes.end(), codes, codes + 2);
        if ((size_t{n} + 1) * 2 > fPairs.size()) GrowPairs();
        added = true;
        return n;
      }
      if (e.Pair == pair) {
        added = false;
        return e.Number - 1;
      }
    }
  }
  // A grid wide enough for codes, the pairs met so far in it; else the table of pairs from now.
  void Regrid(const uint32_t* codes) {
    const auto bits0 = std::max<uint32_t>(fBits0, static_cast<uint32_t>(std::bit_width(codes[0])));
    const auto bits1 = std::max<uint32_t>(fBits1, static_cast<uint32_t>(std::bit_width(codes[1])));
    const auto n = static_cast<uint32_t>(fCodes.size() / 2);
    if (bits0 + bits1 > fGridBits) {
      fGridOn = false;
      fGrid = {};
      size_t slots = 1024;
      while ((size_t{n} + 1) * 2 > slots) slots *= 2;
      fPairs.assign(slots, TPair{0, 0});
      const uint64_t mask = slots - 1;
      for (uint32_t m = 0; m < n; ++m) {
        const uint64_t pair = uint64_t{fCodes[2 * m]} << 32 | fCodes[2 * m + 1];
        uint64_t s = Spread(pair) & mask;
        while (fPairs[s].Number != 0) s = (s + 1) & mask;
        fPairs[s] = {pair, m + 1};
      }
      return;
    }
    fBits0 = bits0;
    fBits1 = bits1;
    fGrid.assign(size_t{1} << (bits0 + bits1), 0);
    for (uint32_t m = 0; m < n; ++m)
      fGrid[(size_t{fCodes[2 * m]} << bits1) | fCodes[2 * m + 1]] = m + 1;
  }
  void GrowPairs() {
    std::vector<TPair> pairs(fPairs.size() * 2, TPair{0, 0});
    const uint64_t mask = pairs.size() - 1;
    for (const TPair& e : fPairs) {
      if (e.Number == 0) continue;
      uint64_t s = Spread(e.Pair) & mask;
      while (pairs[s].Number != 0) s = (s + 1) & mask;
      pairs[s] = e;
    }
    fPairs = std::move(pairs);
  }

  size_t fWidth;
  TNumberSlots fSlots;
  std::vector<uint64_t> fHashes;
  std::vector<uint32_t> fCodes;
  std::vector<TPair> fPairs;
  uint32_t fGridBits;  // the most cells of the grid: 2^fGridBits
  bool fGridOn = true;
  uint32_t fBits0 = 0, fBits1 = 0;  // the grid's cells: 2^fBits0 by 2^fBits1
  std::vector<uint32_t> fGrid;      // number + 1 of the pair (i, j) at i << fBits1 | j; 0: none
};

// A fact column read by the chunked road (each column once, whatever its functions).
struct TChunkedColumn {
  int32_t Column;
  TQZDataType Type;
  bool FloatSum;  // a Float column summed (Sum or Average): its values are kept per group
  bool IntSum;    // an Integer column summed (Sum or Average): its exact sum per group
  bool Extremes;  // a Minimum or Maximum of the column: its lowest and highest value per group
  Ref<IQZValuesReader> Reader;
};

// The groups of one chunk of rows, in the order of their first rows, with their partial
// aggregates per fact column.
struct TChunkGroups {
  std::vector<TColumnCodes> Columns;
  std::unique_ptr<TCodeTuples> Tuples;  // two or more key columns
  std::vector<int64_t> FirstRows;
  std::vector<int64_t> Rows;
  // Per fact column, per group: the nulls counted; a summed Integer column's exact sum.
  std::vector<std::vector<int64_t>> Nulls;
  std::vector<std::vector<__int128>> Sums;
  // Per fact column with Extremes, per group: whether it met a value, its lowest and highest
  // (Integer columns in the Ints, Float columns in the Floats).
  struct TExtremes {
    std::vector<uint8_t> Met;
    std::vector<int64_t> IntLow, IntHigh;
    std::vector<double> FloatLow, FloatHigh;

    void Add() {
      Met.push_back(0);
      IntLow.push_back(0);
      IntHigh.push_back(0);
      FloatLow.push_back(0);
      FloatHigh.push_back(0);
    }
    // Values of rows in row order into group g.
    template <class T>
    void Keep(uint32_t g, T x) {
      std::vector<T>& low = Low<T>();
      std::vector<T>& high = High<T>();
      if (!Met[g]) {
        Met[g] = 1;
        low[g] = high[g] = x;
        return;
      }
      KeepLow(x, low[g]);
      KeepHigh(x, high[g]);
    }
    // Group l of a later part of the rows into group g.
    template <class T>
    void Merge(uint32_t g, TExtremes& later, uint32_t l) {
      if (!later.Met[l]) return;
      if (!Met[g]) {
        Met[g] = 1;
        Low<T>()[g] = later.Low<T>()[l];
        High<T>()[g] = later.High<T>()[l];
        return;
      }
      KeepLow(later.Low<T>()[l], Low<T>()[g]);
      KeepHigh(later.High<T>()[l], High<T>()[g]);
    }
    template <class T>
    std::vector<T>& Low() {
      if constexpr (std::is_same_v<T, int64_t>)
        return IntLow;
      else
        return FloatLow;
    }
    template <class T>
    std::vector<T>& High() {
      if constexpr (std::is_same_v<T, int64_t>)
        return IntHigh;
      else
        return FloatHigh;
    }
  };
  std::vector<TExtremes> Extremes;
  // Per summed Float column (once the chunk is grouped): its non-null values in group order,
  // each group's in row order, group g's from Starts[g] to Starts[g + 1].
  struct TFloats {
    std::unique_ptr<double[]> Values;
    size_t Count = 0;
    std::vector<size_t> Starts;
  };
  std::vector<TFloats> Floats;
  std::vector<uint32_t> Global;  // the global group of each group, once merged
  bool Full = false;             // more groups than the limit: given up
};

// The groups of chunks numbered across the chunks, one number per distinct key, in the order the
// chunks and their groups are given.
class TChunkKeyMerge {
 public:
  explicit TChunkKeyMerge(std::span<const TQZDataType> keyTypes)
      : fTuples(std::max<size_t>(keyTypes.size(), 1)),
        fCodes(keyTypes.size()),
        fColumnCodes(keyTypes.size()) {
    for (TQZDataType t : keyTypes) fColumns.emplace_back(t);
  }
  // Starts on the groups of a chunk: its key values numbered here.
  void Begin(const TChunkGroups& chunk) {
    fChunk = &chunk;
    for (size_t k = 0; k < fColumns.size(); ++k) {
      fColumnCodes[k].resize(chunk.Columns[k].Count());
      for (uint32_t v = 0; v < chunk.Columns[k].Count(); ++v)
        fColumnCodes[k][v] = fColumns[k].Of(chunk.Columns[k], v);
    }
  }
  // The number of group l of the chunk begun; added: its key met first.
  uint32_t Group(uint32_t l, bool& added) {
    uint32_t g;
    if (fColumns.size() == 1) {
      g = fColumnCodes[0][l];
      added = g == fCount;
    } else {
      const uint32_t* local = fChunk->Tuples->Codes(l);
      for (size_t k = 0; k < fColumns.size(); ++k) fCodes[k] = fColumnCodes[k][local[k]];
      g = fTuples.Find(fCodes.data(), added);
    }
    if (added) ++fCount;
    return g;
  }
  // The distinct keys met.
  int64_t Count() const noexcept { return fCount; }

 private:
  std::vector<TColumnCodes> fColumns;
  TCodeTuples fTuples;
  std::vector<uint32_t> fCodes;
  std::vector<std::vector<uint32_t>> fColumnCodes;  // per key column, of the chunk's numbers
  const TChunkGroups* fChunk = nullptr;
  uint32_t fCount = 0;
};

// Whether the merge of chunks gives up on grouping in chunks once rows 0..merged-1 of a table of
// rows rows are merged into found groups: more groups than three quarters of the rows merged,
// or sooner all but one a row.
bool MergeGivesUp(int64_t rows, int64_t merged, int64_t found) noexcept {
  return (merged >= kMergeRowsUntilRate && found * 4 > merged * 3) ||
         (rows >= kMergeRowsUntilRate && merged >= kMergeRowsUntilUnique &&
          found * 16 > merged * 15);
}

// Rows r .. r + buffer.size() - 1 of a column of its own type (Integer, Float): where a row
// store's copy holds them (viewed: its view, nil for other readers), else read into buffer and
// nulls; values and flags point at them. Answers the null cells.
inline int64_t ViewOrRead(IColumnCellsView* viewed, IQZValuesReader& reader, int64_t r,
                          std::span<int64_t> buffer, std::span<uint8_t> nulls, TQZCellsView& view,
                          const int64_t*& values, const uint8_t*& flags) {
  if (viewed) {
    const int64_t nullCount = viewed->ViewIntegers(r, buffer, nulls, view);
    if (nullCount >= 0) {
      values = view.As<int64_t>();
      flags = view.Nulls;
      return nullCount;
    }
  }
  values = buffer.data();
  flags = nulls.data();
  return ReadIntegerBatch(reader, r, buffer, nulls);
}
inline int64_t ViewOrRead(IColumnCellsView* viewed, IQZValuesReader& reader, int64_t r,
                          std::span<double> buffer, std::span<uint8_t> nulls, TQZCellsView& view,
                          const double*& values, const uint8_t*& flags) {
  if (viewed) {
    const int64_t nullCount = viewed->ViewFloats(r, buffer, nulls, view);
    if (nullCount >= 0) {
      values = view.As<double>();
      flags = view.Nulls;
      return nullCount;
    }
  }
  values = buffer.data();
  flags = nulls.data();
  return ReadFloatBatch(reader, r, buffer, nulls);
}

// Groups rows from..to-1 of the chunk; false when the chunk meets more groups than limit (or
// stop is set by another chunk that did).
bool GroupChunk(TChunkGroups& chunk, std::span<const Ref<IQZValuesReader>> keyReaders,
                std::span<const TQZDataType> keyTypes, std::span<const TChunkedColumn> facts,
                int64_t from, int64_t to, uint32_t limit, const std::atomic<bool>& stop) {
  const size_t keyCount = keyReaders.size();
  for (TQZDataType t : keyTypes) chunk.Columns.emplace_back(t);
  if (keyCount > 1) chunk.Tuples = std::make_unique<TCodeTuples>(keyCount);
  chunk.Nulls.resize(facts.size());
  chunk.Sums.resize(facts.size());
  chunk.Floats.resize(facts.size());
  chunk.Extremes.resize(facts.size());
  const auto chunkRows = static_cast<size_t>(to - from);
  // The group of each row while a Float column is summed (left uninitialised: written before
  // read).
  const bool anyFloatSum =
      std::any_of(facts.begin(), facts.end(), [](const TChunkedColumn& f) { return f.FloatSum; });
  std::unique_ptr<uint32_t[]> rowGroups(anyFloatSum ? new uint32_t[chunkRows] : nullptr);
  int64_t ints[kBlock];
  double floats[kBlock];
  std::string_view texts[kBlock];
  const char* textData[kBlock];
  uint8_t nulls[kBlock];
  TQZStringBatchStore store;
  // The readers that hand out their cells where they lie (a row store's: its column copies), and
  // the block they handed out last (held until the next).
  std::vector<IColumnCellsView*> keyViews(keyCount), factViews(facts.size());
  for (size_t k = 0; k < keyCount; ++k)
    keyViews[k] = dynamic_cast<IColumnCellsView*>(keyReaders[k].get());
  for (size_t j = 0; j < facts.size(); ++j)
    factViews[j] = dynamic_cast<IColumnCellsView*>(facts[j].Reader.get());
  TQZCellsView view;
  std::vector<uint32_t> codes(static_cast<size_t>(kBlock) * keyCount);  // [row][key]
  uint32_t groups[kBlock];
  // Per summed Integer column, per group: the sum of the values added since the last one that
  // would have left the range of int64_t; the chunk's sum is that beside the exact sum of those
  // before.
  std::vector<std::vector<int64_t>> partials(facts.size());
  uint32_t count = 0;
  auto addGroup = [&](int64_t row) {
    chunk.FirstRows.push_back(row);
    chunk.Rows.push_back(0);
    for (size_t j = 0; j < facts.size(); ++j) {
      chunk.Nulls[j].push_back(0);
      if (facts[j].IntSum) {
        chunk.Sums[j].push_back(0);
        partials[j].push_back(0);
      }
      if (facts[j].Extremes) chunk.Extremes[j].Add();
    }
    ++count;
  };
  for (int64_t r = from; r < to; r += kBlock) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const auto n = static_cast<size_t>(std::min(kBlock, to - r));
    const uint32_t countBefore = count;
    for (size_t k = 0; k < keyCount; ++k) {
      TColumnCodes& column = chunk.Columns[k];
      IQZValuesReader& reader = *keyReaders[k];
      IColumnCellsView* viewed = keyViews[k];
      bool added = false;
      uint32_t* out = keyCount == 1 ? groups : codes.data() + k;
      const size_t step = keyCount == 1 ? 1 : keyCount;
      switch (keyTypes[k]) {
        case dtInteger: {
          const int64_t* values;
          const uint8_t* flags;
          if (ViewOrRead(viewed, reader, r, std::span(ints, n), std::span(nulls, n), view, values,
                         flags) == 0) {
            for (size_t i = 0; i < n; ++i) out[i * step] = column.Integer(values[i], added);
            break;
          }
          for (size_t i = 0; i < n; ++i)
            out[i * step] = flags[i] ? column.Null(added) : column.Integer(values[i], added);
          break;
        }
        case dtFloat: {
          const double* values;
          const uint8_t* flags;
          if (ViewOrRead(viewed, reader, r, std::span(floats, n), std::span(nulls, n), view, values,
                         flags) == 0) {
            for (size_t i = 0; i < n; ++i) out[i * step] = column.Float(values[i], added);
            break;
          }
          for (size_t i = 0; i < n; ++i)
            out[i * step] = flags[i] ? column.Null(added) : column.Float(values[i], added);
          break;
        }
        default: {
          // A row store's texts by their data pointers, each text read once.
          if (viewed &&
              viewed->ViewTextData(r, std::span(textData, n), std::span(nulls, n), view) >= 0) {
            const char* const* data = view.As<const char*>();
            const uint8_t* flags = view.Nulls;
            for (size_t i = 0; i < n; ++i)
              out[i * step] = flags[i] ? column.Null(added) : column.TextData(data[i], added);
            break;
          }
          store.clear();
          ReadStringBatch(reader, r, std::span(texts, n), store, std::span(nulls, n));
          // No text converted into the store: every view is into the reader's own data.
          const bool stable = store.empty();
          for (size_t i = 0; i < n; ++i)
            out[i * step] = nulls[i] ? column.Null(added) : column.Text(texts[i], stable, added);
          break;
        }
      }
      // A column never holds more values than the chunk has groups.
      if (column.Count() > limit) return false;
    }
    if (keyCount == 1) {
      // The column's numbers are the groups: new numbers come in the order of their rows.
      for (size_t i = 0; i < n; ++i)
        if (groups[i] == count) addGroup(r + static_cast<int64_t>(i));
    } else {
      for (size_t i = 0; i < n; ++i) {
        bool added = false;
        groups[i] = chunk.Tuples->Find(codes.data() + i * keyCount, added);
        if (added) {
          if (count == limit) return false;
          addGroup(r + static_cast<int64_t>(i));
        }
      }
    }
    // Past kChunkGroupsUntilRate groups, a block whose rows are mostly new groups tells that the
    // chunk will hardly fold its rows; more groups than an eighth of the chunk's rows leave the
    // merge (its work grows with the chunks' groups) dearer than grouping by parts.
    if (count > kChunkGroupsUntilRate &&
        (size_t{count - countBefore} * 4 > n * 3 || size_t{count} * 8 > chunkRows))
      return false;
    int64_t* groupRows = chunk.Rows.data();
    for (size_t i = 0; i < n; ++i) ++groupRows[groups[i]];
    if (anyFloatSum) std::copy(groups, groups + n, rowGroups.get() + (r - from));
    for (size_t j = 0; j < facts.size(); ++j) {
      const TChunkedColumn& fact = facts[j];
      int64_t* nullCounts = chunk.Nulls[j].data();
      if (fact.Type == dtInteger) {
        const int64_t* intValues;
        const uint8_t* flags;
        const int64_t nullCount = ViewOrRead(factViews[j], *fact.Reader, r, std::span(ints, n),
                                             std::span(nulls, n), view, intValues, flags);
        if (fact.Extremes)
          for (size_t i = 0; i < n; ++i)
            if (!flags[i]) chunk.Extremes[j].Keep<int64_t>(groups[i], intValues[i]);
        if (nullCount != 0)
          for (size_t i = 0; i < n; ++i) nullCounts[groups[i]] += flags[i] ? 1 : 0;
        if (!fact.IntSum) continue;
        __int128* sums = chunk.Sums[j].data();
        int64_t* partial = partials[j].data();
        const auto add = [&](uint32_t g, int64_t x) {
          int64_t sum;
          if (__builtin_add_overflow(partial[g], x, &sum)) [[unlikely]] {
            sums[g] += partial[g];
            sum = x;
          }
          partial[g] = sum;
        };
        if (nullCount == 0) {
          for (size_t i = 0; i < n; ++i) add(groups[i], intValues[i]);
          continue;
        }
        for (size_t i = 0; i < n; ++i) add(groups[i], flags[i] ? 0 : intValues[i]);
      } else {
        const double* floatValues;
        const uint8_t* flags;
        const int64_t nullCount = ViewOrRead(factViews[j], *fact.Reader, r, std::span(floats, n),
                                             std::span(nulls, n), view, floatValues, flags);
        if (fact.Extremes)
          for (size_t i = 0; i < n; ++i)
            if (!flags[i]) chunk.Extremes[j].Keep<double>(groups[i], floatValues[i]);
        if (nullCount != 0)
          for (size_t i = 0; i < n; ++i) nullCounts[groups[i]] += flags[i] ? 1 : 0;
      }
    }
  }
  for (size_t j = 0; j < facts.size(); ++j)
    if (facts[j].IntSum)
      for (uint32_t g = 0; g < count; ++g) chunk.Sums[j][g] += partials[j][g];
  // Each summed Float column's values ordered by group, in row order within each group: read
  // again, now that the groups' counts are known.
  for (size_t j = 0; j < facts.size(); ++j) {
    if (!facts[j].FloatSum) continue;
    TChunkGroups::TFloats& kept = chunk.Floats[j];
    kept.Starts.assign(size_t{count} + 1, 0);
    for (uint32_t g = 0; g < count; ++g)
      kept.Starts[g + 1] = kept.Starts[g] + static_cast<size_t>(chunk.Rows[g] - chunk.Nulls[j][g]);
    kept.Count = kept.Starts[count];
    // Left uninitialised: written before read.
    kept.Values.reset(new double[std::max<size_t>(kept.Count, 1)]);
    double* ordered = kept.Values.get();
    std::vector<size_t> next(kept.Starts.begin(), kept.Starts.end() - 1);
    for (int64_t r = from; r < to; r += kBlock) {
      const auto n = static_cast<size_t>(std::min(kBlock, to - r));
      const double* values;
      const uint8_t* flags;
      const int64_t nullCount = ViewOrRead(factViews[j], *facts[j].Reader, r, std::span(floats, n),
                                           std::span(nulls, n), view, values, flags);
      const uint32_t* of = rowGroups.get() + (r - from);
      if (nullCount == 0) {
        for (size_t i = 0; i < n; ++i) ordered[next[of[i]]++] = values[i];
        continue;
      }
      for (size_t i = 0; i < n; ++i)
        if (!flags[i]) ordered[next[of[i]]++] = values[i];
    }
  }
  return true;
}

// Row-order sums of groups of Float values, several groups side by side. A group's values come
// in runs, its values in row order run after run; its sum is its first value with each next one
// added to it by AddToRunningSum, as the one-thread grouping adds them. One group's
// additions each wait for the one before; up to kSideBySide groups are added in one loop, each
// in a register of its own, so that their additions overlap.
constexpr int kSideBySide = 8;

struct TSumSlot {
  const double* At = nullptr;  // the values of the run still to add
  const double* End = nullptr;
  int64_t Group = -1;  // -1: none
  size_t Run = 0;      // the group's next run
  double Sum = 0;
  bool Started = false;  // the group's first value met
};

// Adds the values the live slots have left in their runs, side by side, until the shortest run
// ends.
template <int Live>
void AddSideBySide(TSumSlot* slots) noexcept {
  auto n = static_cast<size_t>(slots[0].End - slots[0].At);
  for (int k = 1; k < Live; ++k) n = std::min(n, static_cast<size_t>(slots[k].End - slots[k].At));
  double sums[Live];
  const double* values[Live];
  for (int k = 0; k < Live; ++k) {
    sums[k] = slots[k].Sum;
    values[k] = slots[k].At;
  }
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < Live; ++k) sums[k] = sums[k] + values[k][i];
  for (int k = 0; k < Live; ++k) {
    // A sum that met a NaN stays one; one that is no NaN met none, and has AddToRunningSum's
    // bits. A NaN is added again as AddToRunningSum adds, for its bits.
    if (sums[k] != sums[k]) {
      double sum = slots[k].Sum;
      for (size_t i = 0; i < n; ++i) sum = AddToRunningSum(sum, values[k][i]);
      sums[k] = sum;
    }
    slots[k].Sum = sums[k];
    slots[k].At += n;
  }
}

// The sums of groups from..to-1 into sums[0 .. to - from - 1] (0 for a group without values).
// runOf(g, i, at, end): true with run i of group g's values from at to end, false past its
// last run.
template <class RunOf>
void SumGroupsInRowOrder(int64_t from, int64_t to, const RunOf& runOf, double* sums) {
  int64_t next = from;
  // Points slot s at values still to add: its group's next ones, or the next group's (whose
  // first value starts its sum); a group without values left gets its sum. False once no group
  // is left for the slot.
  auto ready = [&](TSumSlot& s) {
    for (;;) {
      if (s.Group >= 0) {
        while (s.At == s.End && runOf(s.Group, s.Run++, s.At, s.End))
          if (!s.Started && s.At != s.End) {
            s.Sum = *s.At++;
            s.Started = true;
          }
        if (s.At != s.End) return true;
        sums[s.Group - from] = s.Started ? s.Sum : 0;
      }
      if (next == to) return false;
      s = TSumSlot{};
      s.Group = next++;
    }
  };
  TSumSlot slots[kSideBySide];
  int live = 0;
  while (live < kSideBySide && ready(slots[live])) ++live;
  while (live > 0) {
    switch (live) {
      case 1:
        AddSideBySide<1>(slots);
        break;
      case 2:
        AddSideBySide<2>(slots);
        break;
      case 3:
        AddSideBySide<3>(slots);
        break;
      case 4:
        AddSideBySide<4>(slots);
        break;
      case 5:
        AddSideBySide<5>(slots);
        break;
      case 6:
        AddSideBySide<6>(slots);
        break;
      case 7:
        AddSideBySide<7>(slots);
        break;
      default:
        AddSideBySide<kSideBySide>(slots);
        break;
    }
    // The slots whose runs ended: their next values, or the slot given up.
    for (int k = 0; k < live;) {
      if (slots[k].At != slots[k].End || ready(slots[k])) {
        ++k;
        continue;
      }
      slots[k] = slots[--live];
    }
  }
}

}  // namespace

// Progress of work shared by workers: the share of units done, reported one call at a time and
// only when the percentage grows; a false answer stops every worker.
class TQZParallelGroupDataSet::TSharedProgress {
 public:
  TSharedProgress(std::function<bool(int32_t)> report, int64_t total)
      : fReport(std::move(report)), fTotal(total) {}
  // Counts units done; false once the work is to stop.
  bool Add(int64_t units) {
    if (fStop.load(std::memory_order_relaxed)) return false;
    if (!fReport) return true;
    std::lock_guard guard(fLock);
    fDone += units;
    const auto percent =
        fTotal > 0 ? static_cast<int32_t>(MulDiv64(std::min(fDone, fTotal), 100, fTotal)) : 100;
    if (percent > fReported) {
      fReported = percent;
      if (!fReport(percent)) fStop.store(true, std::memory_order_relaxed);
    }
    return !fStop.load(std::memory_order_relaxed);
  }
  bool Stopped() const noexcept { return fStop.load(std::memory_order_relaxed); }
  // The units counted again from none; the percentages told stay (they are told again only
  // once they grow past the last one told).
  void Restart() {
    std::lock_guard guard(fLock);
    fDone = 0;
  }

 private:
  std::function<bool(int32_t)> fReport;
  int64_t fTotal;
  std::mutex fLock;
  int64_t fDone = 0;
  int32_t fReported = -1;
  std::atomic<bool> fStop{false};
};

void TQZParallelGroupDataSet::SetChunkedForTesting(int64_t minRows, int32_t groupLimit,
                                                   int32_t pairGridBits) noexcept {
  gChunkedMinRows.store(minRows, std::memory_order_relaxed);
  gChunkGroupLimit.store(groupLimit, std::memory_order_relaxed);
  gChunkPairGridBits.store(pairGridBits, std::memory_order_relaxed);
}

// The rows are cut into chunks in row order and each chunk is grouped on its own (its key values
// numbered, its groups in the order of their first rows); the chunks' groups are then merged in
// chunk order, so the groups come in the order of their first rows. Counts and the exact
// integer sums add up; a Float column's sum is added per group, on several threads, over the
// group's values in row order (the chunks' values one after the other), as the one-thread
// grouping adds them. The groups' items and keys are those of a TQZGroupDataSet over the
// groups' first rows alone, with the merged aggregates written into them. False (nothing
// kept) when the facts or keys are not of this road's kinds or a chunk meets too many groups.
bool TQZParallelGroupDataSet::GroupInChunks(std::span<const int32_t> groupColumns,
                                            std::span<const int32_t> aggregateColumns,
                                            std::span<const TQZGroupDataFunction> functions,
                                            std::span<const TQZGroupDataConcatInfo> concatInfos,
                                            const TQZLocaleSettings* formatSettings,
                                            const TQZLocaleSettings* keyFormatSettings,
                                            bool noSummaryGroup, TSharedProgress& shared) {
  const int64_t rows = fSource->get_RowCount();
  if (rows < gChunkedMinRows.load(std::memory_order_relaxed) ||
      functions.size() < aggregateColumns.size())
    return false;
  Ref<IQZColumnInfos> infos = fSource->get_ColumnDefs();
  std::vector<TQZDataType> keyTypes;
  for (int32_t c : groupColumns) keyTypes.push_back(infos->ColumnInfoAt(c)->get_DataType());
  if (!BatchHashable(keyTypes)) return false;
  // The fact columns read, and each fact's column among them.
  std::vector<TChunkedColumn> facts;
  std::vector<int32_t> factOf(aggregateColumns.size(), -1);
  for (size_t j = 0; j < aggregateColumns.size(); ++j) {
    const TQZDataType type = infos->ColumnInfoAt(aggregateColumns[j])->get_DataType();
    if (!ChunkedFact(functions[j], type)) return false;
    if (functions[j] == gdCount || functions[j] == gdFirst) continue;
    auto it = std::find_if(facts.begin(), facts.end(), [&](const TChunkedColumn& f) {
      return f.Column == aggregateColumns[j];
    });
    if (it == facts.end()) {
      facts.push_back({aggregateColumns[j], type, false, false, false, nullptr});
      it = facts.end() - 1;
    }
    if (functions[j] == gdMin || functions[j] == gdMax)
      it->Extremes = true;
    else if (functions[j] != gdNullCount)
      (type == dtFloat ? it->FloatSum : it->IntSum) = true;
    factOf[j] = static_cast<int32_t>(it - facts.begin());
  }
  std::vector<Ref<IQZValuesReader>> keyReaders(groupColumns.size());
  for (size_t k = 0; k < groupColumns.size(); ++k)
    fSource->GetColumnReader(groupColumns[k], keyReaders[k]);
  for (TChunkedColumn& f : facts) fSource->GetColumnReader(f.Column, f.Reader);

  const uint32_t limit =
      static_cast<uint32_t>(std::max(1, gChunkGroupLimit.load(std::memory_order_relaxed)));
  // Chunks of at least a sixteenth of the fewest rows grouped in chunks (4,096 rows by default,
  // so that at most 4,352: few enough that a chunk's groups pass kChunkGroupsUntilRate only
  // when nearly every row is a key of its own): the chunks' groups are merged on one thread, and
  // smaller chunks would cost the merge more than grouping them on more threads saves.
  const int64_t chunkRows =
      std::max<int64_t>(1, gChunkedMinRows.load(std::memory_order_relaxed) / 16);
  const int64_t chunkCount =
      std::clamp<int64_t>(rows / chunkRows, 1, int64_t{fThreads} * kChunksPerThread);
  std::vector<TChunkGroups> chunks(static_cast<size_t>(chunkCount));
  std::atomic<bool> full{false};
  // The first chunks after whose merge the merge below first asks whether it gives up (before,
  // it never does): the task that groups the last of them merges their keys at once, while the
  // later chunks are still grouped, and ends the road when the merge would.
  int64_t probed = 0;
  while (probed < chunkCount && !MergeGivesUp(rows, ChunkStart(rows, chunkCount, probed + 1),
                                              ChunkStart(rows, chunkCount, probed + 1)))
    ++probed;
  probed = probed < chunkCount ? probed + 1 : 0;
  std::atomic<int64_t> probedDone{0};
  RunPoolTasks(chunkCount, fThreads, [&](int64_t c) {
    if (shared.Stopped() || full.load(std::memory_order_relaxed)) return;
    const int64_t from = ChunkStart(rows, chunkCount, c), to = ChunkStart(rows, chunkCount, c + 1);
    if (!GroupChunk(chunks[static_cast<size_t>(c)], keyReaders, keyTypes, facts, from, to, limit,
                    full)) {
      full.store(true, std::memory_order_relaxed);
      return;
    }
    shared.Add(to - from);
    if (c >= probed || probedDone.fetch_add(1, std::memory_order_acq_rel) + 1 != probed) return;
    // The merge finds no more groups than the chunks hold: when even those are few enough, it
    // goes on.
    int64_t most = 0;
    for (int64_t p = 0; p < probed; ++p)
      most += static_cast<int64_t>(chunks[static_cast<size_t>(p)].FirstRows.size());
    if (!MergeGivesUp(rows, ChunkStart(rows, chunkCount, probed), most)) return;
    TChunkKeyMerge merge(keyTypes);
    for (int64_t p = 0; p < probed; ++p) {
      const TChunkGroups& chunk = chunks[static_cast<size_t>(p)];
      merge.Begin(chunk);
      bool added = false;
      for (uint32_t l = 0; l < static_cast<uint32_t>(chunk.FirstRows.size()); ++l)
        merge.Group(l, added);
    }
    if (MergeGivesUp(rows, ChunkStart(rows, chunkCount, probed), merge.Count()))
      full.store(true, std::memory_order_relaxed);
  });
  if (full.load()) return false;
  // The items and keys: the groups' first rows grouped alone.
  auto groupFirstRows = [&](const std::vector<int64_t>& firstRows) {
    TPart& part = fParts.emplace_back();
    part.Rows = Make<TQZBaseIntCachedArray>();
    part.Rows->set_Count(static_cast<int64_t>(firstRows.size()));
    std::copy(firstRows.begin(), firstRows.end(), part.Rows->Data());
    part.View = NewOwned<TQZFilteredDataSource>();
    part.View->SetSource(fSource.get());
    part.View->SetRowIndexes(part.Rows.get());
    part.View->Open();
    part.Groups = NewOwned<TQZGroupDataSet>(
        Ref<IQZDataSource>(part.View.get()), groupColumns, aggregateColumns, functions, concatInfos,
        formatSettings, keyFormatSettings, false, nullptr, noSummaryGroup);
    return part.Groups.get();
  };
  if (shared.Stopped()) {
    groupFirstRows({});
    fStopped = true;
    fChunked = true;
    AllocateGroups(0);
    return true;
  }

  // The chunks' groups merged in chunk order.
  TChunkKeyMerge merge(keyTypes);
  std::vector<int64_t> firstRows, groupRows;
  std::vector<std::vector<int64_t>> nulls(facts.size());
  std::vector<std::vector<__int128>> sums(facts.size());
  std::vector<TChunkGroups::TExtremes> extremes(facts.size());
  // Per group, the chunks' groups that make it, in chunk order (chunk, group in the chunk).
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> pieces;
  const bool anyFloatSum =
      std::any_of(facts.begin(), facts.end(), [](const TChunkedColumn& f) { return f.FloatSum; });
  for (size_t c = 0; c < chunks.size(); ++c) {
    TChunkGroups& chunk = chunks[c];
    const auto n = static_cast<uint32_t>(chunk.FirstRows.size());
    merge.Begin(chunk);
    chunk.Global.resize(n);
    for (uint32_t l = 0; l < n; ++l) {
      bool added = false;
      const uint32_t g = merge.Group(l, added);
      if (added) {
        firstRows.push_back(chunk.FirstRows[l]);
        groupRows.push_back(0);
        for (size_t j = 0; j < facts.size(); ++j) {
          nulls[j].push_back(0);
          if (facts[j].IntSum) sums[j].push_back(0);
          if (facts[j].Extremes) extremes[j].Add();
        }
        if (anyFloatSum) pieces.emplace_back();
      }
      chunk.Global[l] = g;
      groupRows[g] += chunk.Rows[l];
      for (size_t j = 0; j < facts.size(); ++j) {
        nulls[j][g] += chunk.Nulls[j][l];
        if (facts[j].IntSum) sums[j][g] += chunk.Sums[j][l];
        if (!facts[j].Extremes) continue;
        if (facts[j].Type == dtInteger)
          extremes[j].Merge<int64_t>(g, chunk.Extremes[j], l);
        else
          extremes[j].Merge<double>(g, chunk.Extremes[j], l);
      }
      if (anyFloatSum) pieces[g].emplace_back(static_cast<uint32_t>(c), l);
    }
    // Too many groups for the rows merged: the road by parts.
    if (MergeGivesUp(rows, ChunkStart(rows, chunkCount, static_cast<int64_t>(c) + 1),
                     static_cast<int64_t>(firstRows.size())))
      return false;
  }
  const auto groupCount = static_cast<int64_t>(firstRows.size());

  // The Float sums, per group in row order (the first value, then the others added to it), the
  // groups of a task side by side.
  std::vector<std::vector<double>> floatSums(facts.size());
  for (size_t j = 0; j < facts.size(); ++j)
    if (facts[j].FloatSum) floatSums[j].resize(static_cast<size_t>(groupCount));
  if (anyFloatSum) {
    // Up to a task a thread, each of about as many rows (its groups added side by side).
    const int64_t tasks = std::min<int64_t>(groupCount, fThreads);
    std::vector<int64_t> taskStarts(static_cast<size_t>(tasks) + 1, groupCount);
    taskStarts[0] = 0;
    int64_t counted = 0, task = 1;
    for (int64_t g = 0; g < groupCount && task < tasks; ++g) {
      counted += groupRows[static_cast<size_t>(g)];
      while (task < tasks && counted >= ChunkStart(rows, tasks, task))
        taskStarts[static_cast<size_t>(task++)] = g + 1;
    }
    RunPoolTasks(tasks, fThreads, [&](int64_t t) {
      const int64_t from = taskStarts[static_cast<size_t>(t)];
      const int64_t to = taskStarts[static_cast<size_t>(t) + 1];
      for (size_t j = 0; j < facts.size(); ++j) {
        if (!facts[j].FloatSum) continue;
        auto runOf = [&](int64_t g, size_t i, const double*& at, const double*& end) {
          const auto& of = pieces[static_cast<size_t>(g)];
          if (i >= of.size()) return false;
          const auto [c, l] = of[i];
          const TChunkGroups::TFloats& kept = chunks[c].Floats[j];
          at = kept.Values.get() + kept.Starts[l];
          end = kept.Values.get() + kept.Starts[l + 1];
          return true;
        };
        SumGroupsInRowOrder(from, to, runOf, floatSums[j].data() + from);
      }
    });
  }
  chunks.clear();

  TQZGroupDataSet* groups = groupFirstRows(firstRows);
  if (groups->Count() != groupCount) {
    // Keys that the grouping takes as equal although their values differ: the road by parts.
    fParts.clear();
    return false;
  }
  AllocateGroups(groupCount);
  for (int64_t g = 0; g < groupCount; ++g) {
    const auto i = static_cast<size_t>(g);
    TQZGroupDataSetItem* item = groups->Item(g);
    fItems[i] = item;
    fFirstRows[i] = firstRows[i];
    fPartOf[i] = 0;
    fIndexInPart[i] = g;
    for (size_t j = 0; j < aggregateColumns.size(); ++j) {
      TQZGroupDataValue& v = item->Values[j];
      if (functions[j] == gdFirst) continue;
      if (functions[j] == gdCount) {
        GroupValueSetInteger(v, groupRows[i]);
        continue;
      }
      const auto f = static_cast<size_t>(factOf[j]);
      const int64_t count = groupRows[i] - nulls[f][i];
      if (functions[j] == gdNullCount) {
        GroupValueSetInteger(v, groupRows[i] - count);
        continue;
      }
      if (count < 1) {
        GroupValueClear(v);
        continue;
      }
      const bool exact = facts[f].Type == dtInteger;
      if (functions[j] == gdMin || functions[j] == gdMax) {
        TChunkGroups::TExtremes& e = extremes[f];
        if (exact)
          GroupValueSetInteger(v, functions[j] == gdMin ? e.IntLow[i] : e.IntHigh[i]);
        else
          GroupValueSetFloat(v, functions[j] == gdMin ? e.FloatLow[i] : e.FloatHigh[i]);
        continue;
      }
      if (functions[j] == gdSum)
        GroupValueSetFloat(v, exact ? static_cast<double>(sums[f][i]) : floatSums[f][i]);
      else
        GroupValueSetFloat(v, exact ? ExactQuotientToFloat(sums[f][i], count)
                                    : floatSums[f][i] / static_cast<double>(count));
    }
  }
  fChunked = true;
  return true;
}

TQZParallelGroupDataSet::TQZParallelGroupDataSet(
    Ref<IQZDataSource> source, std::span<const int32_t> groupColumns,
    std::span<const int32_t> aggregateColumns, std::span<const TQZGroupDataFunction> functions,
    std::span<const TQZGroupDataConcatInfo> concatInfos, const TQZLocaleSettings* formatSettings,
    const TQZLocaleSettings* keyFormatSettings, bool noSummaryGroup, int32_t threads,
    bool dimValuesCached, const TQZGroupProgress& progress)
    : fSource(std::move(source)), fDimValuesCached(dimValuesCached) {
  fThreads = threads > 0 ? threads
                         : static_cast<int32_t>(
                               std::max<int64_t>(1, TQZThreadPool::GetGlobal()->ProcessorCount()));
  const int64_t rows = fSource->get_RowCount();
  if (rows <= 0 || groupColumns.empty() || fThreads == 1) {
    GroupWhole(fSource, groupColumns, aggregateColumns, functions, concatInfos, formatSettings,
               keyFormatSettings, noSummaryGroup, progress);
    return;
  }
  TSharedProgress shared(progress
                             ? std::function<bool(int32_t)>([&progress, rows](int32_t percent) {
                                 return progress(percent, rows);
                               })
                             : nullptr,
                         rows);
  if (GroupInChunks(groupColumns, aggregateColumns, functions, concatInfos, formatSettings,
                    keyFormatSettings, noSummaryGroup, shared))
    return;
  shared.Restart();

  std::vector<TQZDataType> keyTypes;
  Ref<IQZColumnInfos> infos = fSource->get_ColumnDefs();
  for (int32_t c : groupColumns) keyTypes.push_back(infos->ColumnInfoAt(c)->get_DataType());
  const TQZTupleMetaData keyMetaData(keyTypes, keyFormatSettings);
  const int64_t buckets = std::min<int64_t>(kMaxParts, int64_t{fThreads} * kBucketsPerThread);
  const int64_t chunks =
      std::min<int64_t>(rows, std::min<int64_t>(kMaxParts, int64_t{fThreads} * kChunksPerThread));
  TLargeBuffer<uint8_t> partOfRow;
  std::vector<int64_t> starts;
  // The String key columns of a row store numbered once for every part.
  std::vector<TTextNumbering> numbering(groupColumns.size());
  std::vector<Ref<TQZBaseIntCachedArray>> lists =
      PartitionRows(fSource.get(), rows, groupColumns, keyMetaData, static_cast<uint32_t>(buckets),
                    chunks, partOfRow, starts, fThreads, numbering);
  for (TTextNumbering& numbered : numbering)
    if (numbered.On) numbered.Texts = numbered.Shared->Numbering(fThreads);
  // The numbering of each source column (nil: none).
  const auto numberingOf = [&](int32_t column) -> TTextNumbering* {
    for (size_t k = 0; k < groupColumns.size(); ++k)
      if (groupColumns[k] == column && numbering[k].On) return &numbering[k];
    return nullptr;
  };
  const auto partitions = static_cast<uint32_t>(lists.size());

  // The key and fact columns of the copied types, copied for every part.
  std::vector<int32_t> copied;
  for (std::span<const int32_t> list : {groupColumns, aggregateColumns})
    for (int32_t c : list)
      if (Copyable(infos->ColumnInfoAt(c)->get_DataType()) &&
          std::find(copied.begin(), copied.end(), c) == copied.end())
        copied.push_back(c);
  const int32_t columnCount = infos->get_Count();
  // copies[partition][column]
  std::vector<std::vector<std::shared_ptr<TPartColumn>>> copies(partitions);
  for (uint32_t p = 0; p < partitions; ++p) {
    const auto n = static_cast<size_t>(lists[p]->Count());
    if (n == 0) continue;
    copies[p].resize(static_cast<size_t>(columnCount));
    for (int32_t c : copied) {
      auto values = std::make_shared<TPartColumn>();
      values->Type = infos->ColumnInfoAt(c)->get_DataType();
      values->Nulls.reset(static_cast<uint8_t*>(std::calloc(n, 1)));
      if (!values->Nulls) throw std::bad_alloc();
      if (values->Type == dtInteger) values->Ints = std::make_unique_for_overwrite<int64_t[]>(n);
      if (values->Type == dtFloat) values->Floats = std::make_unique_for_overwrite<double[]>(n);
      if (const TTextNumbering* numbered = numberingOf(c)) {
        values->Codes = std::make_unique_for_overwrite<uint32_t[]>(n);
        values->KeyTexts = numbered->Texts;
      } else if (values->Type == dtString) {
        values->Texts = std::make_unique_for_overwrite<std::string_view[]>(n);
      }
      copies[p][static_cast<size_t>(c)] = std::move(values);
    }
  }
  if (!copied.empty()) {
    std::vector<Ref<IQZValuesReader>> readers(copied.size());
    std::vector<TQZDataType> types(copied.size());
    for (size_t k = 0; k < copied.size(); ++k) {
      fSource->GetColumnReader(copied[k], readers[k]);
      types[k] = infos->ColumnInfoAt(copied[k])->get_DataType();
    }
    // The arrays of column k in part p at [k * partitions + p] (those of its type).
    std::vector<int64_t*> intsOf(copied.size() * partitions);
    std::vector<double*> floatsOf(copied.size() * partitions);
    std::vector<std::string_view*> textsOf(copied.size() * partitions);
    std::vector<uint32_t*> codesOf(copied.size() * partitions);
    std::vector<uint8_t*> nullsOf(copied.size() * partitions);
    std::vector<TTextNumbering*> numbered(copied.size());
    for (size_t k = 0; k < copied.size(); ++k) numbered[k] = numberingOf(copied[k]);
    for (size_t k = 0; k < copied.size(); ++k)
      for (uint32_t p = 0; p < partitions; ++p) {
        if (copies[p].empty()) continue;
        TPartColumn& column = *copies[p][static_cast<size_t>(copied[k])];
        const size_t at = k * partitions + p;
        intsOf[at] = column.Ints.get();
        floatsOf[at] = column.Floats.get();
        textsOf[at] = column.Texts.get();
        codesOf[at] = column.Codes.get();
        nullsOf[at] = column.Nulls.get();
      }
    fTexts.resize(static_cast<size_t>(chunks));
    RunPoolTasks(chunks, fThreads, [&](int64_t c) {
      constexpr int64_t kCopyBlock = 2048;
      int64_t ints[kCopyBlock];
      double floats[kCopyBlock];
      std::string_view texts[kCopyBlock];
      uint32_t codes[kCopyBlock];
      uint8_t nulls[kCopyBlock];
      // at[k * partitions + p]: the next slot of column k in part p. The columns of a block are
      // read one after the other, while the block's rows are still in the cache.
      std::vector<int64_t> at(copied.size() * partitions);
      for (size_t k = 0; k < copied.size(); ++k)
        for (uint32_t p = 0; p < partitions; ++p)
          at[k * partitions + p] = starts[static_cast<size_t>(c) * partitions + p];
      TQZStringBatchStore& store = fTexts[static_cast<size_t>(c)];
      // Each row's value and null flag into the next slot of its part's arrays (into, nullsOf).
      const auto scatter = [&](auto* const* into, uint8_t* const* nullsOf, int64_t* next,
                               const uint8_t* part, const auto* values, size_t n) {
        for (size_t i = 0; i < n; ++i) {
          const uint8_t p = part[i];
          const auto j = static_cast<size_t>(next[p]++);
          // The slot a line ahead in the part's column, fetched for writing: the rows go to
          // every part in turn, and a line of each part's column is filled over many blocks'
          // rows (without it, nearly every line written misses).
          __builtin_prefetch(
              reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(into[p] + j) + 64), 1);
          into[p][j] = values[i];
          if (nulls[i]) nullsOf[p][j] = 1;
        }
      };
      const int64_t from = ChunkStart(rows, chunks, c), to = ChunkStart(rows, chunks, c + 1);
      for (int64_t r = from; r < to; r += kCopyBlock) {
        const auto n = static_cast<size_t>(std::min(kCopyBlock, to - r));
        const uint8_t* part = partOfRow.get() + r;
        for (size_t k = 0; k < copied.size(); ++k) {
          int64_t* next = at.data() + k * partitions;
          const size_t of = k * partitions;
          switch (types[k]) {
            case dtInteger:
              ReadIntegerBatch(*readers[k], r, std::span(ints, n), std::span(nulls, n));
              for (size_t i = 0; i < n; ++i) ints[i] = nulls[i] ? 0 : ints[i];
              scatter(intsOf.data() + of, nullsOf.data() + of, next, part, ints, n);
              break;
            case dtFloat:
              ReadFloatBatch(*readers[k], r, std::span(floats, n), std::span(nulls, n));
              scatter(floatsOf.data() + of, nullsOf.data() + of, next, part, floats, n);
              break;
            default:
              if (const TTextNumbering* numberedColumn = numbered[k]) {
                // The rows' codes.
                const uint32_t* numbers = numberedColumn->RowNumbers.get() + r;
                for (size_t i = 0; i < n; ++i) {
                  nulls[i] = numbers[i] == kNullText ? 1 : 0;
                  codes[i] = nulls[i] ? 0 : numbers[i];
                }
                scatter(codesOf.data() + of, nullsOf.data() + of, next, part, codes, n);
                break;
              }
              ReadStringBatch(*readers[k], r, std::span(texts, n), store, std::span(nulls, n));
              for (size_t i = 0; i < n; ++i) texts[i] = nulls[i] ? std::string_view() : texts[i];
              scatter(textsOf.data() + of, nullsOf.data() + of, next, part, texts, n);
              break;
          }
        }
      }
    });
  }
  for (TTextNumbering& numbered : numbering) {
    numbered.RowNumbers.reset();
    numbered.Shared.reset();
  }
  // A view per part that holds rows (an empty part would still make the summary group).
  std::vector<int32_t> partIndex(lists.size(), -1);  // of each partition in fParts
  for (size_t i = 0; i < lists.size(); ++i) {
    Ref<TQZBaseIntCachedArray>& list = lists[i];
    if (list->Count() == 0) continue;
    partIndex[i] = static_cast<int32_t>(fParts.size());
    TPart& part = fParts.emplace_back();
    part.Rows = std::move(list);
    Owned<TPartView> view = NewOwned<TPartView>();
    view->Copies.assign(copies[i].begin(), copies[i].end());
    part.View = std::move(view);
    part.View->SetSource(fSource.get());
    part.View->SetRowIndexes(part.Rows.get());
    part.View->Open();
  }
  std::vector<size_t> largestFirst(fParts.size());
  for (size_t i = 0; i < largestFirst.size(); ++i) largestFirst[i] = i;
  std::stable_sort(largestFirst.begin(), largestFirst.end(), [&](size_t a, size_t b) {
    return fParts[a].Rows->Count() > fParts[b].Rows->Count();
  });
  // The source rows that are first rows of their groups, marked by each part as soon as it is
  // grouped, while its groups are still in the cache (cleared first, chunks on several threads:
  // a kept buffer holds what its last owner wrote).
  TLargeBuffer<uint8_t> first = NewLargeBuffer<uint8_t>(static_cast<size_t>(rows), kForRepeats);
  RunPoolTasks(chunks, fThreads, [&](int64_t c) {
    const int64_t from = ChunkStart(rows, chunks, c);
    std::memset(first.get() + from, 0, static_cast<size_t>(ChunkStart(rows, chunks, c + 1) - from));
  });
  RunPoolTasks(static_cast<int64_t>(fParts.size()), fThreads, [&](int64_t k) {
    const size_t i = largestFirst[static_cast<size_t>(k)];
    TPart& part = fParts[i];
    // The part's rows counted as its pass reports them.
    const int64_t n = part.Rows->Count();
    int64_t counted = 0;
    TQZGroupProgress partProgress;
    if (progress)
      partProgress = [&shared, &counted, n](int32_t percent, int64_t) {
        const int64_t now = MulDiv64(percent, n, 100);
        const int64_t add = now - counted;
        counted = now;
        return shared.Add(add);
      };
    part.Groups = NewOwned<TQZGroupDataSet>(
        Ref<IQZDataSource>(part.View.get()), groupColumns, aggregateColumns, functions, concatInfos,
        formatSettings, keyFormatSettings, false, partProgress, noSummaryGroup);
    if (part.Groups->Stopped()) return;
    if (progress) shared.Add(n - counted);
    const int64_t* partRows = part.Rows->Data();
    for (const TQZGroupDataSetItem* item : part.Groups->Items())
      first[static_cast<size_t>(partRows[item->Key.FirstRow])] = 1;
  });
  if (shared.Stopped()) {
    fStopped = true;
    AllocateGroups(0);
    return;
  }
  OrderByFirstRow(rows, chunks, first.get(), partOfRow.get(), partIndex);
}

TQZParallelGroupDataSet::~TQZParallelGroupDataSet() { FreeKeys(); }

void TQZParallelGroupDataSet::GroupWhole(const Ref<IQZDataSource>& source,
                                         std::span<const int32_t> groupColumns,
                                         std::span<const int32_t> aggregateColumns,
                                         std::span<const TQZGroupDataFunction> functions,
                                         std::span<const TQZGroupDataConcatInfo> concatInfos,
                                         const TQZLocaleSettings* formatSettings,
                                         const TQZLocaleSettings* keyFormatSettings,
                                         bool noSummaryGroup, const TQZGroupProgress& progress) {
  TPart& part = fParts.emplace_back();
  part.Groups =
      NewOwned<TQZGroupDataSet>(source, groupColumns, aggregateColumns, functions, concatInfos,
                                formatSettings, keyFormatSettings, false, progress, noSummaryGroup);
  if (part.Groups->Stopped()) {
    fStopped = true;
    AllocateGroups(0);
    return;
  }
  const int64_t n = part.Groups->Count();
  AllocateGroups(n);
  for (int64_t g = 0; g < n; ++g) {
    fItems[static_cast<size_t>(g)] = part.Groups->Item(g);
    fFirstRows[static_cast<size_t>(g)] = part.Groups->Item(g)->Key.FirstRow;
    fPartOf[static_cast<size_t>(g)] = 0;
    fIndexInPart[static_cast<size_t>(g)] = g;
  }
}

// Every part lists its groups in the order of their first rows. With the first rows marked
// (first), the rows are read in order, chunks on several threads: a marked row is the next group
// of its row's part. O(rows + groups), one byte per row.
void TQZParallelGroupDataSet::OrderByFirstRow(int64_t rows, int64_t chunks, const uint8_t* first,
                                              const uint8_t* partOfRow,
                                              const std::vector<int32_t>& partIndex) {
  const size_t partitions = partIndex.size();
  // counts[chunk][partition]: first rows; then where the chunk's groups start in the part.
  std::vector<int64_t> counts(static_cast<size_t>(chunks) * partitions, 0);
  std::vector<int64_t> outStart(static_cast<size_t>(chunks) + 1, 0);
  RunPoolTasks(chunks, fThreads, [&](int64_t c) {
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
  AllocateGroups(static_cast<int64_t>(total));
  // Each partition's groups (none for an empty one) and its part's number: a chunk takes the
  // groups of every part in turn, each part's one after the other, so the line of a part's next
  // groups is fetched while the rows of the other parts are read (one in about `partitions`
  // first rows is the part's; without it nearly every line of the parts' lists misses).
  std::vector<TQZGroupDataSetItem* const*> itemsOf(partitions, nullptr);
  std::vector<uint8_t> partOf(partitions, 0);
  for (size_t i = 0; i < partitions; ++i)
    if (const int32_t p = partIndex[i]; p >= 0) {
      itemsOf[i] = fParts[static_cast<size_t>(p)].Groups->Items().data();
      partOf[i] = static_cast<uint8_t>(p);
    }
  RunPoolTasks(chunks, fThreads, [&](int64_t c) {
    int64_t* next = counts.data() + static_cast<size_t>(c) * partitions;
    auto out = static_cast<size_t>(outStart[static_cast<size_t>(c)]);
    for (int64_t r = ChunkStart(rows, chunks, c), end = ChunkStart(rows, chunks, c + 1); r < end;
         ++r) {
      if (!first[static_cast<size_t>(r)]) continue;
      const uint8_t partition = partOfRow[static_cast<size_t>(r)];
      const int64_t g = next[partition]++;
      TQZGroupDataSetItem* const* items = itemsOf[partition];
      // A line ahead (a prefetch past the list's end reads nothing).
      __builtin_prefetch(
          reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(items + g) + 64));
      fItems[out] = items[g];
      fFirstRows[out] = r;
      fPartOf[out] = partOf[partition];
      fIndexInPart[out] = g;
      ++out;
    }
  });
}

void TQZParallelGroupDataSet::AllocateGroups(int64_t count) {
  const auto n = static_cast<size_t>(count);
  fItems = NewLargeBuffer<TQZGroupDataSetItem*>(n);
  fFirstRows = NewLargeBuffer<int64_t>(n);
  fPartOf = NewLargeBuffer<uint8_t>(n);
  fIndexInPart = NewLargeBuffer<int64_t>(n);
  fCount = count;
}

bool TQZParallelGroupDataSet::CalculateMedians(const TQZGroupStepProgress& progress) {
  if (fStopped) return false;
  if (fParts.size() == 1) return fParts[0].Groups->CalculateMedians(progress);
  const auto parts = static_cast<int64_t>(fParts.size());
  TSharedProgress shared(progress, parts);
  RunPoolTasks(parts, fThreads, [&](int64_t p) {
    TQZGroupStepProgress partProgress;
    if (progress) partProgress = [&shared](int32_t) { return !shared.Stopped(); };
    if (fParts[static_cast<size_t>(p)].Groups->CalculateMedians(partProgress) && progress)
      shared.Add(1);
  });
  return !shared.Stopped();
}

void TQZParallelGroupDataSet::ReadKeys() {
  if (fKeys || fStopped || fParts.front().Groups->GroupCount() == 0) return;
  TQZGroupDataSet& front = *fParts.front().Groups;
  std::vector<TQZDataType> types;
  front.KeyMetaData().GetDataTypes(types);
  fKeyMetaData = std::make_unique<TQZTupleMetaData>(types, front.KeyFormatSettings());
  fKeys = std::make_unique<uint8_t*[]>(static_cast<size_t>(fCount));  // nil tuples
  fKeyHeaps.resize(fParts.size());
  // The place of each part's groups in the output, so that each part reads its own keys.
  std::vector<std::vector<int64_t>> places(fParts.size());
  for (size_t p = 0; p < fParts.size(); ++p)
    places[p].resize(static_cast<size_t>(fParts[p].Groups->Count()));
  for (int64_t g = 0; g < fCount; ++g)
    places[fPartOf[static_cast<size_t>(g)]][static_cast<size_t>(fIndexInPart[g])] = g;
  RunPoolTasks(static_cast<int64_t>(fParts.size()), fThreads, [&](int64_t p) {
    TQZGroupDataSet& groups = *fParts[static_cast<size_t>(p)].Groups;
    const std::vector<int64_t>& place = places[static_cast<size_t>(p)];
    auto& heap = fKeyHeaps[static_cast<size_t>(p)];
    heap = std::make_unique<TQZLinearHeap>();
    for (size_t i = 0; i < place.size(); ++i) {
      uint8_t*& tuple = fKeys[static_cast<size_t>(place[i])];
      fKeyMetaData->AllocTuple(tuple, heap.get());
      fKeyMetaData->CopyTuple(tuple, groups.GroupKey(static_cast<int64_t>(i)));
    }
  });
}

void TQZParallelGroupDataSet::FreeKeys() noexcept {
  if (!fKeys) return;
  if (!fKeyMetaData->ManagedColumns().empty())
    for (int64_t g = 0; g < fCount; ++g)
      if (uint8_t* tuple = fKeys[static_cast<size_t>(g)])
        for (int32_t i : fKeyMetaData->ManagedColumns())
          fKeyMetaData->Manager(i)->FinalizeValue(tuple + fKeyMetaData->Offset(i));
  fKeys.reset();
  fKeyHeaps.clear();  // the tuples' memory
}

void TQZParallelGroupDataSet::SortGroups(const TQZGroupStepProgress& progress,
                                         const TQZLocaleSettings* orderSettings) {
  if (fCount < 2 || fStopped || fParts.front().Groups->GroupCount() == 0) return;
  // The key tuples are read for the sort alone.
  struct TKeep {
    TQZParallelGroupDataSet& Set;
    ~TKeep() { Set.FreeKeys(); }
  } keep{*this};
  ReadKeys();
  struct TKeys {
    uint8_t* const* Tuples;
    const uint8_t* operator()(int64_t g, bool) const { return Tuples[g]; }
  } keys{fKeys.get()};
  const auto n = static_cast<size_t>(fCount);
  std::vector<int64_t> order(n);
  std::iota(order.begin(), order.end(), int64_t{0});
  TQZGroupKeySorter<int64_t, TKeys> sorter(keys, *fKeyMetaData, orderSettings, progress, fCount);
  if (fDimValuesCached) {
    std::vector<int64_t> tmp(n);
    sorter.MergeSort(order.data(), tmp.data(), 0, fCount);
  } else {
    sorter.QuickSort(order.data(), 0, fCount - 1);
  }
  auto items = NewLargeBuffer<TQZGroupDataSetItem*>(n);
  auto firstRows = NewLargeBuffer<int64_t>(n);
  auto partOf = NewLargeBuffer<uint8_t>(n);
  auto indexInPart = NewLargeBuffer<int64_t>(n);
  auto tuples = std::make_unique_for_overwrite<uint8_t*[]>(n);
  for (size_t i = 0; i < n; ++i) {
    const auto g = static_cast<size_t>(order[i]);
    items[i] = fItems[g];
    firstRows[i] = fFirstRows[g];
    partOf[i] = fPartOf[g];
    indexInPart[i] = fIndexInPart[g];
    tuples[i] = fKeys[g];
  }
  fItems = std::move(items);
  fFirstRows = std::move(firstRows);
  fPartOf = std::move(partOf);
  fIndexInPart = std::move(indexInPart);
  fKeys = std::move(tuples);
}

Variant TQZParallelGroupDataSet::KeyValue(int64_t index, int32_t keyIndex) const {
  const auto g = static_cast<size_t>(index);
  const TQZGroupDataSet& groups = *fParts[fPartOf[g]].Groups;
  Variant v = groups.KeyValue(fIndexInPart[g], keyIndex);
  if (!fDimValuesCached) return v;
  return GroupKeptKeyValue(std::move(v), groups.KeyMetaData().DataType(keyIndex));
}

const std::vector<TQZDataType>& TQZParallelGroupDataSet::DataTypes() const noexcept {
  return fParts.front().Groups->DataTypes();
}

const std::vector<TQZGroupValueKind>& TQZParallelGroupDataSet::ValueKinds() const noexcept {
  return fParts.front().Groups->ValueKinds();
}

}  // namespace qz
