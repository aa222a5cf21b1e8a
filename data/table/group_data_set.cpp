#include "data/table/group_data_set.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/text/collation.h"
#include "core/text/locale_settings.h"
#include "core/text/number_text.h"
#include "core/text/strutils.h"
#include "core/values/batch_read.h"
#include "core/values/value_convert.h"
#include "data/table/counted_string.h"
#include "data/table/group_sort.h"
#include "data/table/numerics.h"
#include "data/table/typed_trees.h"
#include "data/table/unaligned.h"

namespace qz {

namespace {

constexpr TQZMessage<1> SMaxStringLength = "Maximum string length of %d characters exceeded";

std::atomic<int64_t> gConcatLimit{0};
std::atomic<bool> gCodedKeys{true};
std::atomic<int32_t> gCodedKeyBits{TQZGroupDataSet::kCodedKeyBits};
// The rows three or more coded key columns group before the share of new groups among them
// decides whether the codes go on.
constexpr int64_t kCodedTrialRows = 512;
// The most groups the table of key tuples is sized for at once when the coded keys give way to
// it (beyond, it doubles as it fills).
constexpr int64_t kPresizedGroups = int64_t{1} << 21;
std::atomic<bool> gSharedTexts{true};
std::atomic<bool> gListTextCache{true};
std::atomic<bool> gBlockWise{true};
std::atomic<int64_t> gGatheredMediansMinRows{TQZGroupDataSet::kGatheredMediansMinRows};

// How a fact column's value is read for its function.
enum TReadKind : uint8_t { rkNone, rkBoolean, rkInteger, rkDateTime, rkFloat, rkString, rkVariant };

TReadKind ReadKindOf(TQZDataType type) noexcept {
  switch (type) {
    case dtBoolean:
      return rkBoolean;
    case dtInteger:
      return rkInteger;
    case dtDateTime:
      return rkDateTime;
    case dtString:
      return rkString;
    case dtVariant:
      return rkVariant;
    default:
      return rkFloat;
  }
}

using int128 = __int128;

int128 LoadInt128(const uint8_t* p) noexcept { return LoadUnaligned<int128>(p); }
void StoreInt128(uint8_t* p, int128 v) noexcept { StoreUnaligned(p, v); }

// Objects placed in the group set's heap (their memory goes with the heap).
template <class T>
T* NewInHeap(TQZHeap* heap) {
  void* mem = HeapGetMem(heap, sizeof(T));
  return new (mem) T();
}
template <class T>
void DeleteInHeap(T*& p) noexcept {
  if (p) p->~T();
  p = nullptr;
}

// How the sorted values of a List compare: by the fact column's type. The values arrive as
// texts written under the format settings; numbers compare as numbers (so 5 comes before 35),
// date-times as date-times (so 9 March comes before 10 March, whatever the date format), texts
// and whatever does not read as a value of the column's type as texts.
struct TListOrder {
  const TQZLocaleSettings* Settings = nullptr;
  TQZDataType Type = dtNone;
};

int32_t CompareListValues(void* context, std::string_view a, std::string_view b) {
  const auto* order = static_cast<const TListOrder*>(context);
  if (order->Type == dtInteger) {
    int64_t x = 0, y = 0;
    if (TryStrToInt64(a, x) && TryStrToInt64(b, y)) return x < y ? -1 : (x > y ? 1 : 0);
  } else if (order->Type == dtFloat) {
    const TQZFormatSettings* fs = order->Settings ? &order->Settings->FormatSettings : nullptr;
    double x = 0, y = 0;
    if (TryStrToFloatFmt(a, x, fs) && TryStrToFloatFmt(b, y, fs))
      if (const int c = CompareFloatNaN(x, y); c != 0) return c;
  } else if (order->Type == dtDateTime) {
    const TQZFormatSettings* fs = order->Settings ? &order->Settings->FormatSettings : nullptr;
    TDateTime x = 0, y = 0;
    if (TryStrToDateTimeFmt(a, x, fs) && TryStrToDateTimeFmt(b, y, fs))
      if (const int c = CompareFloatNaN(x, y); c != 0) return c;
  }
  return CompareStrings(a, b, order->Settings);
}

// The column's own reader, or nil when the source does not hand one out now.
Ref<IQZValuesReader> OwnReader(IQZDataSource* source, int32_t column, TQZDataType type) {
  Ref<IQZValuesReader> reader;
  try {
    source->GetColumnReader(column, reader);
  } catch (const Exception&) {
    return nullptr;
  }
  if (reader && reader->get_DataType() != type) return nullptr;
  return reader;
}

// The batch reader of a column read in its own type, Float, Integer or String, or nil.
Ref<IQZValuesBatchReader> BlockReaderOf(IQZValuesReader* reader, TQZDataType type) {
  Ref<IQZValuesBatchReader> batch;
  if (!reader || (type != dtFloat && type != dtInteger && type != dtString)) return batch;
  if (reader->QueryInterface(IQZValuesBatchReader::IID, batch.put_void()) != S_OK) batch.reset();
  return batch;
}

// The NaN every NaN key is stored as, so that all NaNs hash and compare as one value.
constexpr uint64_t kCanonicalNaN = 0xFFF8000000000000ull;

}  // namespace

// ---------------------------------------------------------------------------------------
// Working state of the pass.

struct TQZGroupDataSet::TImpl {
  // A column read a block of rows at a time, by a reader that answers batch reads in the
  // column's own type (Float, Integer or String): one call per block instead of one per cell.
  struct TBlockColumn {
    Ref<IQZValuesBatchReader> Reader;  // nil: the column is read row by row
    TQZDataType Type = dtNone;
    std::vector<double> Floats;
    std::vector<int64_t> Ints;
    std::vector<std::string_view> Texts;  // views into the source's data
    std::vector<uint64_t> TextHashes;     // of the texts of a String key column
    // The pass by key tuples: the shared instance of each row's text of a String key column
    // (nil for null and the empty text), found before the rows' keys are read.
    std::vector<const char*> Shared;
    std::vector<uint8_t> Nulls;
    TQZStringBatchStore Store;
    // A String key column whose reader hands out its rows' codes in one numbering of the texts
    // for the whole grouping: each row's code (TextCodes), its text from the numbering.
    IQZKeyTextCodesReader* Coded = nullptr;
    std::vector<uint32_t> TextCodes;
  };
  struct TFact {
    TQZGroupDataFunction Function;
    TQZGroupValueKind Kind;  // of the result value
    TQZDataType ColumnType;
    TReadKind Read;
    bool Exact;           // Sum or Average of an Integer column: 128-bit accumulator
    bool IntegerAsFloat;  // an Integer block read as Float: each value Int64ToFloat(v, true)
    int32_t Offset;
    IQZValue* Proxy;
    IQZValuesReader* Reader;    // the column's own reader when the value is read in its own type
    const TBlockColumn* Block;  // the block of rows read, or nil
    const TQZGroupDataConcatInfo* Concat;
    TListOrder ListOrder;  // how a sorted List compares its values
  };
  struct TRowValue {
    bool Null = true;
    double Float = 0;
    int64_t Integer = 0;
    std::string String;
    Variant Var;
  };

  TQZColumnValueProxies KeyProxies;
  TQZColumnValueProxies ProbeProxies;  // re-reading the keys of earlier rows
  TQZColumnValueProxies FactProxies;
  std::vector<IQZValue*> KeyValues;
  std::vector<IQZValue*> ProbeValues;
  std::vector<int32_t> FloatKeyColumns;  // key columns holding doubles
  // The key columns' own readers (all or none), read directly in the pass.
  std::vector<Ref<IQZValuesReader>> KeyReaders;
  std::vector<Ref<IQZValuesReader>> FactReaders;
  bool FactProxiesUsed = false;
  // The hash table while grouping: each slot holds its group and that group's hash, so a probe
  // reads one slot and no group unless the hashes match.
  struct TSlot {
    uint64_t Hash;
    TQZGroupDataSetItem* Item;
  };
  std::vector<TSlot> Slots;
  std::string KeyText;
  // Key strings read in the pass: equal texts share one instance, so keys compare by reference
  // and no string is made per row. Every distinct text is kept while the pass runs (the keys of
  // the groups hold them anyway). An entry keeps the text's first 16 bytes (zero padded), so a
  // lookup of a short text reads no string. Past the first kSlabFrom texts they are made side by
  // side in a slab (the pass runs on one thread): no allocation per text, and their release at
  // the pass's end frees no block per text; a pass that meets few texts takes no slab block.
  static constexpr int64_t kSlabFrom = 64;
  TQZStringSlab TextSlab;
  struct TInterned {
    uint64_t Hash = 0;
    TQZStringRef Text;  // nil: a free slot
    uint64_t Head[2] = {};
    uint64_t Length = 0;
    uint32_t Code = 0;  // the text's key code (kFirstTextCode on, in the order interned)
  };
  std::vector<TInterned> Interned;
  int64_t InternedCount = 0;
  const TQZStringRef NoText;
  uint64_t Seed = 0;  // of the text hashes

  uint64_t TextHash(std::string_view text) const noexcept {
    return HashBytes(text.data(), text.size(), Seed);
  }
  // The List trees' nodes of the texts met last, by their bytes: a text met again finds its
  // node without the tree's compares (which read numbers, dates or collate). A text bytewise
  // equal to one met before is the same key, so its node is the one the tree would find.
  struct TListTextEntry {
    const void* Tree = nullptr;
    std::string Text;
    void* Node = nullptr;
  };
  static constexpr size_t kListCacheSize = 1024;
  bool ListTextCache = true;
  std::vector<TListTextEntry> ListTexts;
  void* FindOrAddListText(TQZStringAVLTree* tree, std::string_view text, bool& existed) {
    if (ListTexts.empty()) ListTexts.resize(kListCacheSize);
    const uint64_t h = TextHash(text) ^ (reinterpret_cast<uintptr_t>(tree) * 0x9E3779B97F4A7C15ull);
    TListTextEntry& e = ListTexts[(h ^ (h >> 29)) & (kListCacheSize - 1)];
    if (e.Tree == tree && e.Text == text) {
      existed = true;
      return e.Node;
    }
    void* node = tree->FindOrAddString(text, existed);
    e.Tree = tree;
    e.Text.assign(text);
    e.Node = node;
    return node;
  }
  void PrefetchText(uint64_t hash) const noexcept {
    if (!Interned.empty()) __builtin_prefetch(&Interned[hash & (Interned.size() - 1)]);
  }
  const TQZStringRef& SharedString(std::string_view text) {
    return SharedString(text, TextHash(text));
  }
  // hash: TextHash(text).
  const TQZStringRef& SharedString(std::string_view text, uint64_t hash) {
    if (text.empty()) return NoText;
    return Interned[InternedSlot(text, hash)].Text;
  }
  // The slot of the shared instance of a text that is not empty (made when missing); hash:
  // TextHash(text).
  size_t InternedSlot(std::string_view text, uint64_t hash) {
    if (Interned.empty()) Interned.resize(1024);
    const size_t length = text.size();
    uint64_t head[2] = {0, 0};
    std::memcpy(head, text.data(), std::min<size_t>(length, sizeof head));
    const uint64_t mask = Interned.size() - 1;
    uint64_t slot = hash & mask;
    for (; !Interned[slot].Text.IsEmpty(); slot = (slot + 1) & mask) {
      const TInterned& e = Interned[slot];
      if (e.Hash == hash && e.Length == length && e.Head[0] == head[0] && e.Head[1] == head[1] &&
          (length <= sizeof head ||
           std::memcmp(e.Text.Data() + sizeof head, text.data() + sizeof head,
                       length - sizeof head) == 0))
        return slot;
    }
    const auto code = static_cast<uint32_t>(kFirstTextCode + InternedCount);
    Interned[slot] = {hash,
                      InternedCount < kSlabFrom ? TQZStringRef(text)
                                                : TQZStringRef::Adopt(TextSlab.NewData(text)),
                      {head[0], head[1]},
                      length,
                      code};
    ++InternedCount;
    if (InternedCount * 4 <= static_cast<int64_t>(Interned.size()) * 3) return slot;
    GrowInterned();
    return InternedSlot(text, hash);
  }
  void GrowInterned() { RehashInterned(Interned.size() * 2); }
  // Room for that many interned texts at a load of 3/4 at most (the table never shrinks).
  void ReserveInterned(int64_t texts) {
    size_t size = std::max<size_t>(1024, Interned.size());
    while (texts * 4 > static_cast<int64_t>(size) * 3) size *= 2;
    if (size > Interned.size()) RehashInterned(size);
  }
  void RehashInterned(size_t size) {
    std::vector<TInterned> table(size);
    const uint64_t mask = table.size() - 1;
    for (TInterned& e : Interned) {
      if (e.Text.IsEmpty()) continue;
      uint64_t slot = e.Hash & mask;
      while (!table[slot].Text.IsEmpty()) slot = (slot + 1) & mask;
      table[slot] = std::move(e);
    }
    Interned = std::move(table);
  }
  static constexpr int64_t kBlock = 256;

  // Coded keys. Each value of a key column read in blocks (Integer, Float or String) gets a
  // number: kNullCode for null, kEmptyTextCode for the empty text, the interned texts' codes, the
  // integers' and the doubles' numbers in the order met (doubles by their bits after every NaN
  // became one NaN and -0 became 0, as a kept key holds them); equal values (texts bytewise)
  // share their code and different values never do. A row's group is then found by its codes alone.
  static constexpr uint32_t kNullCode = 0;
  static constexpr uint32_t kEmptyTextCode = 1;
  static constexpr uint32_t kFirstTextCode = 2;
  // The last texts seen per key column, by the address of their bytes: a text met again at the
  // same address (a table's shared instances) is coded without being hashed. A hit is checked
  // against the interned bytes of its code once per block, as a batch read's converted texts
  // may reuse an address for another text in a later block (within one block every view holds
  // its text, so one address and length are one text). Views into the reader's own data (a
  // block that converted no text into its store) hold their texts for the whole pass: an entry
  // made from such a view is trusted without the check in every such block. The cache grows
  // with the texts coded (up to 2^20 entries), so that many distinct texts still hit.
  struct TTextCacheEntry {
    const char* Data = nullptr;
    size_t Size = 0;
    uint32_t Code = 0;
    bool Stable = false;  // made from a view into the reader's own data
    uint64_t Block = 0;   // the block the entry was last checked in
  };
  static constexpr int32_t kTextCacheBits = 10;  // at the start
  static constexpr int32_t kTextCacheMaxBits = 20;
  // The integers of a key column and their codes: open addressing, doubled at a load of 1/2.
  struct TIntegerCodes {
    struct TEntry {
      int64_t Value;
      uint32_t Code;  // kNullCode: a free slot
    };
    std::vector<TEntry> Table;
    uint32_t Next = kFirstTextCode;
    int64_t Last = 0;
    uint32_t LastCode = kNullCode;

    static uint64_t Spread(int64_t v) noexcept {
      uint64_t h = static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ull;
      return h ^ (h >> 29);
    }
    uint32_t CodeOf(int64_t v) {
      if (LastCode != kNullCode && v == Last) return LastCode;
      if (Table.empty()) Table.assign(1024, TEntry{0, kNullCode});
      uint64_t mask = Table.size() - 1;
      for (uint64_t slot = Spread(v) & mask;; slot = (slot + 1) & mask) {
        TEntry& e = Table[slot];
        if (e.Code == kNullCode) {
          e = {v, Next++};
          const uint32_t code = e.Code;
          if (static_cast<uint64_t>(Next - kFirstTextCode) * 2 > Table.size()) Grow();
          Last = v;
          return LastCode = code;
        }
        if (e.Value == v) {
          Last = v;
          return LastCode = e.Code;
        }
      }
    }
    void Grow() {
      std::vector<TEntry> table(Table.size() * 2, TEntry{0, kNullCode});
      const uint64_t mask = table.size() - 1;
      for (const TEntry& e : Table) {
        if (e.Code == kNullCode) continue;
        uint64_t slot = Spread(e.Value) & mask;
        while (table[slot].Code != kNullCode) slot = (slot + 1) & mask;
        table[slot] = e;
      }
      Table = std::move(table);
    }
  };
  // The groups of two or more key columns by their codes packed into one number (K: 64 or 128
  // bits; each column's code in a field of its own, wide enough for every code the column can
  // get): open addressing, doubled at a load of 1/2.
  template <class K>
  struct TPackedGroups {
    struct TEntry {
      K Codes;
      TQZGroupDataSetItem* Item;  // nil: a free slot
    };
    std::vector<TEntry> Table;
    int64_t Count = 0;

    static uint64_t Spread(uint64_t v) noexcept {
      v ^= v >> 31;
      v *= 0x9E3779B97F4A7C15ull;
      return v ^ (v >> 32);
    }
    static uint64_t Spread(unsigned __int128 v) noexcept {
      return Spread(static_cast<uint64_t>(v) ^ Spread(static_cast<uint64_t>(v >> 64)));
    }
    void Prefetch(K codes) const noexcept {
      if (!Table.empty()) __builtin_prefetch(&Table[Spread(codes) & (Table.size() - 1)]);
    }
    // The group of codes when it sits in its first slot, else nil (a hint for prefetching).
    const TQZGroupDataSetItem* Peek(K codes) const noexcept {
      if (Table.empty()) return nullptr;
      const TEntry& e = Table[Spread(codes) & (Table.size() - 1)];
      return e.Codes == codes ? e.Item : nullptr;
    }
    // The slot of codes: its group's, or the free slot it takes.
    TEntry& Find(K codes) {
      if (Table.empty()) Table.assign(1024, TEntry{0, nullptr});
      const uint64_t mask = Table.size() - 1;
      uint64_t slot = Spread(codes) & mask;
      while (Table[slot].Item && Table[slot].Codes != codes) slot = (slot + 1) & mask;
      return Table[slot];
    }
    void Added() {
      if (++Count * 2 <= static_cast<int64_t>(Table.size())) return;
      std::vector<TEntry> table(Table.size() * 2, TEntry{0, nullptr});
      const uint64_t mask = table.size() - 1;
      for (const TEntry& e : Table) {
        if (!e.Item) continue;
        uint64_t slot = Spread(e.Codes) & mask;
        while (table[slot].Item) slot = (slot + 1) & mask;
        table[slot] = e;
      }
      Table = std::move(table);
    }
  };
  // Per key column while the keys are coded.
  struct TKeyCodes {
    std::vector<uint32_t> Codes;             // of the rows of the block read
    std::vector<TTextCacheEntry> TextCache;  // indexed by the top CacheBits of an address hash
    int32_t CacheBits = kTextCacheBits;
    uint64_t Blocks = 0;  // blocks coded
    TIntegerCodes Integers;
    bool ByTextCodes = false;  // the column's codes are those its reader hands out (plus 2)
  };
  std::vector<TKeyCodes> KeyCodes;
  std::vector<const char*> CodeTexts;  // the interned bytes of each text code (by code)
  std::vector<uint64_t> CodeHashes;    // and their hashes (TextHash)
  // The groups of the rows of the block read (coded keys), and whether each row is its group's
  // first.
  std::vector<TQZGroupDataSetItem*> BlockItems;
  std::vector<uint8_t> BlockFresh;
  std::vector<TQZGroupDataSetItem*> GroupOfCode;  // one key column: the group of each code

  // The code of a text that is not empty (interned when new).
  uint32_t TextCode(std::string_view text) {
    const TInterned& e = Interned[InternedSlot(text, TextHash(text))];
    if (e.Code >= CodeTexts.size()) {
      CodeTexts.resize(std::max<size_t>(e.Code + 1, CodeTexts.size() * 2));
      CodeHashes.resize(CodeTexts.size());
    }
    CodeTexts[e.Code] = e.Text.Data();
    CodeHashes[e.Code] = e.Hash;
    return e.Code;
  }
  // The codes of rows 0..count-1 of the block read of key column k.
  void CodeBlock(size_t k, int64_t count) {
    TBlockColumn& b = KeyBlocks[k];
    TKeyCodes& c = KeyCodes[k];
    const auto n = static_cast<size_t>(count);
    if (b.Type == dtInteger) {
      for (size_t i = 0; i < n; ++i)
        c.Codes[i] = b.Nulls[i] ? kNullCode : c.Integers.CodeOf(b.Ints[i]);
      return;
    }
    if (b.Type == dtFloat) {
      // By the bits of the value as a kept key holds it: one NaN, one zero.
      for (size_t i = 0; i < n; ++i) {
        if (b.Nulls[i]) {
          c.Codes[i] = kNullCode;
          continue;
        }
        const double d = b.Floats[i];
        const uint64_t bits =
            std::isnan(d) ? kCanonicalNaN : (d == 0 ? uint64_t{0} : std::bit_cast<uint64_t>(d));
        c.Codes[i] = c.Integers.CodeOf(static_cast<int64_t>(bits));
      }
      return;
    }
    if (c.ByTextCodes) {
      for (size_t i = 0; i < n; ++i)
        c.Codes[i] = b.Nulls[i] ? kNullCode : kFirstTextCode + b.TextCodes[i];
      return;
    }
    const uint64_t block = ++c.Blocks;
    // No text converted into the store: every view of the block is into the reader's data.
    const bool stable = b.Store.empty();
    const int32_t shift = 64 - c.CacheBits;
    const auto entryOf = [&](const char* data) -> TTextCacheEntry& {
      return c
          .TextCache[((reinterpret_cast<uintptr_t>(data) >> 3) * 0x9E3779B97F4A7C15ull) >> shift];
    };
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n && !b.Nulls[i + kAhead] && !b.Texts[i + kAhead].empty())
        __builtin_prefetch(&entryOf(b.Texts[i + kAhead].data()));
      if (b.Nulls[i]) {
        c.Codes[i] = kNullCode;
        continue;
      }
      const std::string_view text = b.Texts[i];
      if (text.empty()) {
        c.Codes[i] = kEmptyTextCode;
        continue;
      }
      TTextCacheEntry& e = entryOf(text.data());
      if (e.Data == text.data() && e.Size == text.size() &&
          (e.Block == block || (stable && e.Stable) ||
           SameBytes(CodeTexts[e.Code], text.data(), text.size()))) {
        e.Block = block;
        e.Stable = e.Stable || stable;  // the bytes at this address are the reader's
        c.Codes[i] = e.Code;
        continue;
      }
      e = {text.data(), text.size(), TextCode(text), stable, block};
      c.Codes[i] = e.Code;
    }
    // More texts than half the entries: a larger cache, empty (an entry is only a hint).
    if (InternedCount * 2 > (int64_t{1} << c.CacheBits) && c.CacheBits < kTextCacheMaxBits) {
      while (InternedCount * 2 > (int64_t{1} << c.CacheBits) && c.CacheBits < kTextCacheMaxBits)
        c.CacheBits += 1;
      c.TextCache.assign(size_t{1} << c.CacheBits, TTextCacheEntry{});
    }
  }

  std::vector<TBlockColumn> KeyBlocks;   // per key column
  std::vector<TBlockColumn> FactBlocks;  // per fact column
  int64_t BlockBase = 0;                 // the first row of the block read
  // The String key columns read in blocks: the batch's keys borrow their shared texts from
  // Interned (no reference counted per row); ReleaseBorrowedKeys empties those slots before the
  // texts or the keys go.
  std::vector<int32_t> BorrowedColumns;
  // The key hash combines the plain block's hash with the texts' hashes of the block (no
  // String key column but borrowed ones, no Variant key column).
  bool HashFromTexts = false;
  // Whether the pass by key tuples finds its texts by address (FindSharedTexts).
  bool SharedTexts = false;
  // Whether LastKey borrows its texts as the batch's keys do (every managed slot of the key a
  // borrowed text): its bytes are copied, no reference is counted.
  bool LastKeyBorrows = false;
  // Whether ReadKeyRow takes the block's texts from Shared (the pass by key tuples).
  bool SharedFound = false;
  // The texts of a String key column met last in blocks that converted no text into their store,
  // by the address of their bytes: such views are into the reader's own data, which holds its
  // bytes for the whole pass, so a text met again at the same address with the same length is
  // the same text, and its hash and shared instance are taken without hashing or comparing it.
  struct TTextHashEntry {
    const char* Data = nullptr;
    size_t Size = 0;
    uint64_t Hash = 0;
    const char* Shared = nullptr;
  };
  static constexpr int32_t kTextHashCacheBits = 11;
  std::vector<std::vector<TTextHashEntry>> TextHashCaches;  // per key column (String ones)
  // The hashes (TextHashes) and shared instances (Shared) of the texts of rows from..from+count-1
  // of the block read of String key column k; texts not met before are interned after all the
  // rows' hashes are known (their slots fetched meanwhile).
  void FindSharedTexts(size_t k, int64_t from, int64_t count) {
    TBlockColumn& b = KeyBlocks[k];
    if (b.Coded) {
      FindCodedTexts(b, from, count);
      return;
    }
    std::vector<TTextHashEntry>& cache = TextHashCaches[k];
    if (cache.empty()) cache.resize(size_t{1} << kTextHashCacheBits);
    const bool stable = b.Store.empty();
    constexpr int32_t shift = 64 - kTextHashCacheBits;
    const auto entryOf = [&](const char* data) -> TTextHashEntry& {
      return cache[((reinterpret_cast<uintptr_t>(data) >> 3) * 0x9E3779B97F4A7C15ull) >> shift];
    };
    size_t missed[kBatch];
    size_t misses = 0;
    const auto first = static_cast<size_t>(from);
    for (size_t i = first; i < first + static_cast<size_t>(count); ++i) {
      const std::string_view text = b.Texts[i];
      if (b.Nulls[i] || text.empty()) {
        b.TextHashes[i] = TextHash(text);
        b.Shared[i] = nullptr;
        continue;
      }
      if (stable) {
        const TTextHashEntry& e = entryOf(text.data());
        if (e.Data == text.data() && e.Size == text.size()) {
          b.TextHashes[i] = e.Hash;
          b.Shared[i] = e.Shared;
          continue;
        }
      }
      b.TextHashes[i] = TextHash(text);
      PrefetchText(b.TextHashes[i]);
      missed[misses++] = i;
    }
    for (size_t j = 0; j < misses; ++j) {
      const size_t i = missed[j];
      const std::string_view text = b.Texts[i];
      b.Shared[i] = Interned[InternedSlot(text, b.TextHashes[i])].Text.Data();
      if (stable) entryOf(text.data()) = {text.data(), text.size(), b.TextHashes[i], b.Shared[i]};
    }
  }

  // The same for a column whose rows come with their codes: taken from the texts' numbering.
  void FindCodedTexts(TBlockColumn& b, int64_t from, int64_t count) const {
    const TQZKeyTextCodes& texts = b.Coded->KeyTextCodes();
    const uint64_t none = TextHash(std::string_view());
    for (auto i = static_cast<size_t>(from); i < static_cast<size_t>(from + count); ++i) {
      if (b.Nulls[i]) {
        b.TextHashes[i] = none;
        b.Shared[i] = nullptr;
        continue;
      }
      const uint32_t code = b.TextCodes[i];
      b.TextHashes[i] = texts.Hashes[code];
      b.Shared[i] = texts.Shared[code].Data();
    }
  }

  // Reads rows base .. base + count - 1 of the block columns.
  void ReadBlock(std::vector<TBlockColumn>& columns, int64_t base, int64_t count) {
    for (TBlockColumn& c : columns) {
      if (!c.Reader) continue;
      const auto n = static_cast<size_t>(count);
      const TQZNullsBatch nulls(c.Nulls.data(), n);
      switch (c.Type) {
        case dtFloat:
          c.Reader->ReadFloats(base, TQZFloatBatch(c.Floats.data(), n), nulls);
          break;
        case dtInteger:
          c.Reader->ReadIntegers(base, TQZIntegerBatch(c.Ints.data(), n), nulls);
          break;
        default:
          c.Store.clear();
          if (c.Coded) {
            c.Coded->ReadKeyTextCodes(base, std::span(c.TextCodes.data(), n), nulls);
            const std::string_view* texts = c.Coded->KeyTextCodes().Texts;
            for (size_t i = 0; i < n; ++i)
              c.Texts[i] = c.Nulls[i] ? std::string_view() : texts[c.TextCodes[i]];
            break;
          }
          c.Reader->ReadStrings(base, TQZStringBatch(c.Texts.data(), n), nulls, c.Store);
          break;
      }
    }
  }
  std::vector<TFact> Facts;
  std::vector<TRowValue> Row;
  std::vector<double> Converted;  // Integer blocks' values as Float, kBlock per deviation
  static constexpr int64_t kBatch = 16;
  uint8_t* Batch[kBatch] = {};  // the keys of the rows of a batch
  uint64_t BatchHash[kBatch] = {};
  bool BatchHashed[kBatch] = {};
  uint8_t* Current = nullptr;  // the current row's key (one of Batch)
  uint8_t* LastKey = nullptr;  // the key of the group created last (keys not cached)
  uint8_t* Probe = nullptr;
  uint8_t* SortA = nullptr;  // comparison buffers of the sort (keys not cached)
  uint8_t* SortB = nullptr;
  bool AnyMedian = false;
};

// ---------------------------------------------------------------------------------------

TQZGroupDataSet::TQZGroupDataSet(Ref<IQZDataSource> source, std::span<const int32_t> groupColumns,
                                 std::span<const int32_t> aggregateColumns,
                                 std::span<const TQZGroupDataFunction> functions,
                                 std::span<const TQZGroupDataConcatInfo> concatInfos,
                                 const TQZLocaleSettings* formatSettings,
                                 const TQZLocaleSettings* keyFormatSettings, bool dimValuesCached,
                                 const TQZGroupProgress& progress, bool noSummaryGroup,
                                 const TQZGroupBlockSink& blockSink)
    : fHeap(std::make_unique<TQZLinearHeap>()),
      fDimValuesCached(dimValuesCached),
      fNoSummaryGroup(noSummaryGroup),
      fDataSource(std::move(source)),
      fGroupColumns(groupColumns.begin(), groupColumns.end()),
      fAggregateColumns(aggregateColumns.begin(), aggregateColumns.end()),
      fFunctions(functions.begin(), functions.end()),
      fConcatInfos(concatInfos.begin(), concatInfos.end()),
      fFormatSettings(formatSettings),
      fKeyFormatSettings(keyFormatSettings),
      fImpl(std::make_unique<TImpl>()) {
  // One function per fact column: a missing one is the caller's error, not a silent Count.
  if (fFunctions.size() != fAggregateColumns.size())
    CreateNamedSenderError(StaticClass(), "Every fact column needs one aggregation function")
        ->Raise();
  fConcatInfos.resize(fAggregateColumns.size());  // list settings only matter for List columns
  try {
    Group(progress, blockSink);
  } catch (...) {
    FreeGroups();
    throw;
  }
}

TQZGroupDataSet::~TQZGroupDataSet() { FreeGroups(); }

void TQZGroupDataSet::SetConcatLimitForTesting(int64_t limit) noexcept {
  gConcatLimit.store(limit, std::memory_order_relaxed);
}

void TQZGroupDataSet::SetCodedKeysForTesting(bool enabled, int32_t codeBits) noexcept {
  gCodedKeys.store(enabled, std::memory_order_relaxed);
  gCodedKeyBits.store(codeBits, std::memory_order_relaxed);
}

void TQZGroupDataSet::SetSharedTextsForTesting(bool enabled) noexcept {
  gSharedTexts.store(enabled, std::memory_order_relaxed);
}

void TQZGroupDataSet::SetListTextCacheForTesting(bool enabled) noexcept {
  gListTextCache.store(enabled, std::memory_order_relaxed);
}

void TQZGroupDataSet::SetBlockWiseForTesting(bool enabled) noexcept {
  gBlockWise.store(enabled, std::memory_order_relaxed);
}

void TQZGroupDataSet::SetGatheredMediansForTesting(int64_t minRows) noexcept {
  gGatheredMediansMinRows.store(minRows, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------
// Layout of the values and working areas.

namespace {

int32_t FactExtraBytes(TQZGroupDataFunction function, bool exact) noexcept {
  switch (function) {
    case gdSum:
      return exact ? 16 : 0;
    case gdAvg:
      return exact ? 24 : 8;  // count, then the exact sum
    case gdMedian:
      return static_cast<int32_t>(sizeof(TQZGroupMedianArea));
    default:
      return GroupDataFunctionExtraBytes(function);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The grouping pass.

namespace {

void SetUpBlockColumn(TQZGroupDataSet::TImpl::TBlockColumn& c, IQZValuesReader* reader,
                      TQZDataType type) {
  c.Reader = BlockReaderOf(reader, type);
  if (!c.Reader) return;
  constexpr auto n = static_cast<size_t>(TQZGroupDataSet::TImpl::kBlock);
  c.Type = type;
  c.Nulls.resize(n);
  switch (type) {
    case dtFloat:
      c.Floats.resize(n);
      break;
    case dtInteger:
      c.Ints.resize(n);
      break;
    default:
      c.Texts.resize(n);
      c.TextHashes.resize(n);
      c.Shared.resize(n);
      break;
  }
}

}  // namespace

void TQZGroupDataSet::Group(const TQZGroupProgress& progress, const TQZGroupBlockSink& blockSink) {
  TImpl& m = *fImpl;
  IQZDataSource* source = fDataSource.get();
  const int32_t factCount = AggregateCount();

  // Keys.
  CreateValueProxies(m.KeyProxies, source, fGroupColumns);
  std::vector<TQZDataType> keyTypes;
  for (auto& p : m.KeyProxies.Proxies) {
    keyTypes.push_back(p->get_DataType());
    m.KeyValues.push_back(static_cast<IQZValue*>(p.get()));
  }
  fKeyMetaData = std::make_unique<TQZTupleMetaData>(keyTypes, fKeyFormatSettings, fHeap.get());
  for (int32_t k = 0; k < GroupCount(); ++k)
    if (keyTypes[k] == dtFloat || keyTypes[k] == dtDateTime) m.FloatKeyColumns.push_back(k);
  for (int32_t k = 0; k < GroupCount(); ++k) {
    Ref<IQZValuesReader> reader = OwnReader(source, fGroupColumns[k], keyTypes[k]);
    if (!reader) {
      m.KeyReaders.clear();
      break;
    }
    m.KeyReaders.push_back(std::move(reader));
  }
  if (!m.KeyReaders.empty()) {
    m.KeyBlocks.resize(static_cast<size_t>(GroupCount()));
    for (int32_t k = 0; k < GroupCount(); ++k) {
      TImpl::TBlockColumn& b = m.KeyBlocks[k];
      SetUpBlockColumn(b, m.KeyReaders[k].get(), keyTypes[k]);
      if (!b.Reader || keyTypes[k] != dtString) continue;
      m.BorrowedColumns.push_back(k);
      b.Coded = dynamic_cast<IQZKeyTextCodesReader*>(m.KeyReaders[k].get());
      if (b.Coded) b.TextCodes.resize(b.Texts.size());
    }
  }
  m.Seed = ProcessHashSeed();
  m.ListTextCache = gListTextCache.load(std::memory_order_relaxed);
  m.HashFromTexts = !m.BorrowedColumns.empty() && fKeyMetaData->VariantCount() == 0 &&
                    fKeyMetaData->StringCount() == static_cast<int32_t>(m.BorrowedColumns.size());
  m.SharedTexts = gSharedTexts.load(std::memory_order_relaxed);
  m.LastKeyBorrows = m.HashFromTexts && m.SharedTexts && !fDimValuesCached;
  m.TextHashCaches.resize(m.KeyBlocks.size());

  // Facts: result types, kinds and the working area.
  CreateValueProxies(m.FactProxies, source, fAggregateColumns);
  fDataTypes.resize(factCount);
  fColumnTypes.resize(factCount);
  fValueKinds.resize(factCount);
  fExtraOffsets.assign(factCount, -1);
  m.Facts.resize(factCount);
  m.Row.resize(factCount);
  m.FactBlocks.resize(factCount);
  for (int32_t j = 0; j < factCount; ++j)
    if (fFunctions[j] == gdMedian) m.AnyMedian = true;
  // With medians: the group's last row so far, then its number in the order of creation.
  fExtraSize = m.AnyMedian ? 16 : 0;
  for (int32_t j = 0; j < factCount; ++j) {
    TImpl::TFact& f = m.Facts[j];
    const TQZDataType columnType = m.FactProxies.Proxies[j]->get_DataType();
    fColumnTypes[j] = columnType;
    GroupDataFunctionResult(fFunctions[j], columnType, fDataTypes[j], fValueKinds[j]);
    f.Function = fFunctions[j];
    f.Kind = fValueKinds[j];
    f.ColumnType = columnType;
    f.ListOrder = {fFormatSettings, columnType};
    f.Exact = (f.Function == gdSum || f.Function == gdAvg) && columnType == dtInteger;
    switch (f.Function) {
      case gdCount:
        f.Read = rkNone;
        break;
      case gdSum:
      case gdAvg:
        f.Read = f.Exact ? rkInteger : (columnType == dtDateTime ? rkDateTime : rkFloat);
        break;
      case gdMedian:
      case gdStdDev:
        f.Read = columnType == dtDateTime ? rkDateTime : rkFloat;
        break;
      case gdConcat:
        f.Read = rkString;
        break;
      default:
        f.Read = ReadKindOf(columnType);
        break;
    }
    f.Proxy = static_cast<IQZValue*>(m.FactProxies.Proxies[j].get());
    f.Reader = nullptr;
    if (f.Read != rkNone && f.Read == ReadKindOf(columnType)) {
      Ref<IQZValuesReader> reader = OwnReader(source, fAggregateColumns[j], columnType);
      f.Reader = reader.get();
      m.FactReaders.push_back(std::move(reader));
    }
    f.IntegerAsFloat = false;
    if (f.Read == rkFloat && columnType == dtInteger) {
      // An Integer column read as Float (deviation, median): its integers read in blocks and
      // converted as a cell read converts them.
      Ref<IQZValuesReader> reader = OwnReader(source, fAggregateColumns[j], columnType);
      SetUpBlockColumn(m.FactBlocks[j], reader.get(), columnType);
      if (m.FactBlocks[j].Reader) {
        f.Reader = reader.get();
        f.IntegerAsFloat = true;
        m.FactReaders.push_back(std::move(reader));
      }
    }
    if (f.Read != rkNone && !f.Reader) m.FactProxiesUsed = true;
    f.Block = nullptr;
    if (f.IntegerAsFloat) {
      f.Block = &m.FactBlocks[j];
    } else if (f.Reader && f.Read != rkNone) {
      SetUpBlockColumn(m.FactBlocks[j], f.Reader, columnType);
      if (m.FactBlocks[j].Reader) f.Block = &m.FactBlocks[j];
    }
    // A column an earlier fact reads in blocks is read once: every block holds the column's
    // values in its own type, so this fact takes that block and reads none of its own.
    for (int32_t e = 0; e < j && f.Block; ++e) {
      if (!m.Facts[e].Block || fAggregateColumns[e] != fAggregateColumns[j]) continue;
      f.Block = m.Facts[e].Block;
      m.FactBlocks[j] = {};
      break;
    }
    f.Concat = &fConcatInfos[j];
    const int32_t bytes = FactExtraBytes(f.Function, f.Exact);
    if (bytes > 0) {
      fExtraOffsets[j] = fExtraSize;
      fExtraSize += bytes;
    }
    f.Offset = fExtraOffsets[j];
  }

  const int64_t n = source->get_RowCount();
  if (n <= 0) {
    if (!fNoSummaryGroup && GroupCount() == 0) {
      NewItem(0, 0);
      fCount = 1;
    }
    return;
  }
  if (m.AnyMedian) {
    fPrevRows = Make<TQZBaseIntCachedArray>();
    fPrevRows->set_Count(n);
    if (n < int64_t{UINT32_MAX} && n >= gGatheredMediansMinRows.load(std::memory_order_relaxed))
      fRowGroups = std::make_unique_for_overwrite<uint32_t[]>(static_cast<size_t>(n));
  }

  for (uint8_t*& tuple : m.Batch) fKeyMetaData->AllocTuple(tuple, fHeap.get());
  m.Current = m.Batch[0];
  if (!fDimValuesCached) {
    fKeyMetaData->AllocTuple(m.LastKey, fHeap.get());
    fKeyMetaData->AllocTuple(m.Probe, fHeap.get());
    CreateValueProxies(m.ProbeProxies, source, fGroupColumns);
    for (auto& p : m.ProbeProxies.Proxies) m.ProbeValues.push_back(static_cast<IQZValue*>(p.get()));
  }
  m.Slots.assign(256, TImpl::TSlot{0, nullptr});
  fMask = 255;
  const bool keyed = GroupCount() > 0;
  const uint64_t seed = ProcessHashSeed();

  // Rows go in batches: the keys of a batch are read and hashed first and their slots
  // prefetched, so the table's memory is on its way while the rows before are aggregated.
  constexpr int64_t kBatch = TImpl::kBatch;
  // row: the row of key (in the block read).
  const auto hashOf = [&](const uint8_t* key, int64_t row) {
    uint64_t h = HashBytes(key + fKeyMetaData->PlainOffset(),
                           static_cast<size_t>(fKeyMetaData->PlainSize()), seed);
    if (m.HashFromTexts) {
      const auto i = static_cast<size_t>(row - m.BlockBase);
      for (int32_t k : m.BorrowedColumns) {
        h = (h ^ m.KeyBlocks[k].TextHashes[i]) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
      }
    } else if (fKeyMetaData->ManagedCount() > 0) {
      h = fKeyMetaData->HashManagedValues(key, h);
    }
    return h;
  };
  // Key columns of Integer, Float or String, read in blocks: the rows' groups are found by the
  // codes of their keys (a group's key and hash are still made from its first row, as below, so
  // the groups, their order and their values are those of the pass below). One column's code
  // indexes an array of groups; the codes of two or more columns are packed into one number, each
  // in a field wide enough for every code its column can get in n rows (32 bits each for two
  // columns), in 64 bits when the fields fit, else in 128; wider fields take the pass below.
  const int32_t keyCount = GroupCount();
  bool coded = keyed && !m.KeyBlocks.empty() && gCodedKeys.load(std::memory_order_relaxed);
  for (const TImpl::TBlockColumn& b : m.KeyBlocks)
    coded = coded && b.Reader && (b.Type == dtInteger || b.Type == dtFloat || b.Type == dtString);
  std::vector<int32_t> fieldBits(static_cast<size_t>(keyCount), 32);
  int32_t packedBits = 0;
  if (coded && keyCount > 2) {
    // Codes below 2 + the values met: null and the empty text have their own; texts are
    // numbered across every String key column, so a text column's codes reach 1 + those
    // columns' texts in n rows.
    const auto texts = static_cast<uint64_t>(
        std::count_if(m.KeyBlocks.begin(), m.KeyBlocks.end(),
                      [](const TImpl::TBlockColumn& b) { return b.Type == dtString; }));
    const auto rows = static_cast<uint64_t>(std::min<int64_t>(n, int64_t{1} << 40));
    for (int32_t k = 0; k < keyCount; ++k) {
      const TImpl::TBlockColumn& b = m.KeyBlocks[k];
      // A column coded by its reader's numbering: codes up to 1 + its texts.
      const uint64_t top = b.Coded ? 1 + uint64_t{b.Coded->KeyTextCodes().Count}
                                   : 1 + rows * (b.Type == dtString ? texts : 1);
      fieldBits[k] = static_cast<int32_t>(std::min<uint64_t>(32, std::bit_width(top)));
    }
  }
  for (int32_t k = 0; k < keyCount && keyCount > 1; ++k) packedBits += fieldBits[k];
  coded = coded && packedBits <= gCodedKeyBits.load(std::memory_order_relaxed);
  const bool single = keyCount == 1;
  // The first row the pass below takes (n: none). Three or more key columns whose rows are nearly
  // all new groups go on by key tuples once kCodedTrialRows are grouped: the codes cannot fold
  // such rows, and each new group still makes its key tuple and hash.
  int64_t plainFrom = coded ? n : 0;
  // The texts interned by the last block coded, and before it.
  int64_t blockTexts = 0, textsBefore = 0;
  const auto groupCoded = [&]<class K>(TImpl::TPackedGroups<K>& groups) {
    std::vector<K> packed(single ? 0 : static_cast<size_t>(TImpl::kBlock));
    for (int64_t base = 0; base < n; base += TImpl::kBlock) {
      blockTexts = m.InternedCount - std::exchange(textsBefore, m.InternedCount);
      if (keyCount > 2 && base >= kCodedTrialRows && fCount * 4 > base * 3) {
        plainFrom = base;
        break;
      }
      if (progress && !progress(static_cast<int32_t>(MulDiv64(base, 100, n)), n)) {
        fStopped = true;
        break;
      }
      const int64_t rows = std::min(TImpl::kBlock, n - base);
      const auto count = static_cast<size_t>(rows);
      m.BlockBase = base;
      m.ReadBlock(m.KeyBlocks, base, rows);
      m.ReadBlock(m.FactBlocks, base, rows);
      for (size_t k = 0; k < m.KeyCodes.size(); ++k) m.CodeBlock(k, rows);
      const uint32_t* first = m.KeyCodes[0].Codes.data();
      if (single) {
        const uint32_t top = *std::max_element(first, first + rows);
        if (top >= m.GroupOfCode.size())
          m.GroupOfCode.resize(std::max<size_t>(top + 1, m.GroupOfCode.size() * 2), nullptr);
      } else {
        for (size_t t = 0; t < count; ++t) packed[t] = first[t];
        for (int32_t k = 1; k < keyCount; ++k) {
          const uint32_t* codes = m.KeyCodes[static_cast<size_t>(k)].Codes.data();
          const int32_t shift = fieldBits[static_cast<size_t>(k)];
          for (size_t t = 0; t < count; ++t) packed[t] = packed[t] << shift | codes[t];
        }
      }
      for (int64_t t = 0; t < rows; ++t) {
        const int64_t i = base + t;
        // The groups of the rows a little ahead are fetched now (their slots before them), so
        // that many groups spread over memory do not stall each row.
        if (constexpr int64_t kAhead = 8; t + 2 * kAhead < rows) {
          const TQZGroupDataSetItem* ahead;
          if (single) {
            __builtin_prefetch(&m.GroupOfCode[first[t + 2 * kAhead]]);
            ahead = m.GroupOfCode[first[t + kAhead]];
          } else {
            groups.Prefetch(packed[static_cast<size_t>(t + 2 * kAhead)]);
            ahead = groups.Peek(packed[static_cast<size_t>(t + kAhead)]);
          }
          if (ahead) {
            __builtin_prefetch(ahead, 1);
            __builtin_prefetch(reinterpret_cast<const uint8_t*>(ahead) + 64, 1);
          }
        }
        TQZGroupDataSetItem** slot;
        if (single) {
          slot = &m.GroupOfCode[first[t]];
        } else {
          const K codes = packed[static_cast<size_t>(t)];
          auto& e = groups.Find(codes);
          e.Codes = codes;
          slot = &e.Item;
        }
        if (TQZGroupDataSetItem* item = *slot) {
          m.BlockItems[t] = item;
          m.BlockFresh[t] = 0;
          continue;
        }
        // A new group: its key read and hashed as the pass below does, its texts' shared
        // instances and hashes those of their codes.
        for (size_t k = 0; k < m.KeyBlocks.size(); ++k) {
          TImpl::TBlockColumn& b = m.KeyBlocks[k];
          if (b.Type != dtString) continue;
          if (b.Coded) {
            m.FindCodedTexts(b, t, 1);
            continue;
          }
          if (const uint32_t code = m.KeyCodes[k].Codes[t]; code >= TImpl::kFirstTextCode) {
            b.TextHashes[t] = m.CodeHashes[code];
            b.Shared[t] = m.CodeTexts[code];
          } else {
            b.TextHashes[t] = m.TextHash(b.Texts[t]);
            b.Shared[t] = nullptr;  // null or the empty text, as the pass below keeps them
          }
        }
        m.SharedFound = true;
        ReadKeyRow(m.Current, i, true);
        m.SharedFound = false;
        TQZGroupDataSetItem* item = NewItem(hashOf(m.Current, i), i);
        *slot = item;
        if (!single) groups.Added();
        fCount += 1;
        m.BlockItems[t] = item;
        m.BlockFresh[t] = 1;
      }
      AggregateBlock(base, rows);
    }
  };
  if (coded) {
    m.BlockItems.assign(static_cast<size_t>(TImpl::kBlock), nullptr);
    m.BlockFresh.assign(static_cast<size_t>(TImpl::kBlock), 0);
    m.KeyCodes.resize(static_cast<size_t>(keyCount));
    for (size_t k = 0; k < m.KeyCodes.size(); ++k) {
      TImpl::TKeyCodes& c = m.KeyCodes[k];
      c.Codes.resize(static_cast<size_t>(TImpl::kBlock));
      c.TextCache.resize(size_t{1} << TImpl::kTextCacheBits);
      // The reader's numbering codes the column, unless one key column's array of groups by
      // code would be far larger than the rows can fill.
      if (const IQZKeyTextCodesReader* r = m.KeyBlocks[k].Coded)
        c.ByTextCodes = !single || int64_t{r->KeyTextCodes().Count} <= 4 * n + 1024;
    }
    if (packedBits > 64) {
      TImpl::TPackedGroups<unsigned __int128> groups;
      groupCoded(groups);
    } else {
      TImpl::TPackedGroups<uint64_t> groups;
      groupCoded(groups);
    }
    m.KeyCodes = {};
    m.GroupOfCode = {};
    m.CodeTexts = {};
    m.CodeHashes = {};
    if (plainFrom < n) {
      // The groups made so far into the table of key tuples, sized at once for the groups the
      // rows left would make at the rate met so far (at most kPresizedGroups, past which the
      // table doubles as it fills), at a load of 3/4 at most: rows that are nearly all new
      // groups would otherwise move every group again at each doubling.
      const int64_t expected = std::max(
          fCount,
          std::min<int64_t>(kPresizedGroups, MulDiv64(fCount, n, std::max<int64_t>(1, plainFrom))));
      fItems.reserve(static_cast<size_t>(expected));
      // The texts' table likewise, for the texts the rows left would bring at the last block's
      // rate of new ones (at most kPresizedGroups).
      if (m.InternedCount > 0)
        m.ReserveInterned(std::min<int64_t>(
            kPresizedGroups, m.InternedCount + MulDiv64(blockTexts, n - plainFrom,
                                                        std::min(TImpl::kBlock, plainFrom))));
      uint64_t slots = 256;
      while (static_cast<double>(expected) > static_cast<double>(slots - 1) * 0.75) slots *= 2;
      fMask = slots / 2 - 1;
      Grow();
    }
  }
  // Without keys every row is the summary group's: the facts read in blocks (none through
  // proxies) go a block at a time.
  const bool blockWise = !keyed && !m.FactProxiesUsed && gBlockWise.load(std::memory_order_relaxed);
  // The sink is told each column's block once: by the first fact whose block holds the column
  // in its own type.
  std::vector<int32_t> toldFacts;
  if (blockWise && blockSink) {
    for (int32_t j = 0; j < factCount; ++j) {
      const TImpl::TFact& f = m.Facts[static_cast<size_t>(j)];
      if (!f.Block || !f.Block->Reader || f.Block->Type != f.ColumnType ||
          (f.ColumnType != dtFloat && f.ColumnType != dtInteger))
        continue;
      const int32_t column = fAggregateColumns[static_cast<size_t>(j)];
      if (std::none_of(toldFacts.begin(), toldFacts.end(), [&](int32_t t) {
            return fAggregateColumns[static_cast<size_t>(t)] == column;
          }))
        toldFacts.push_back(j);
    }
  }
  for (int64_t base = 0; base < n && blockWise; base += TImpl::kBlock) {
    if (progress && !progress(static_cast<int32_t>(MulDiv64(base, 100, n)), n)) {
      fStopped = true;
      break;
    }
    const int64_t rows = std::min(TImpl::kBlock, n - base);
    m.BlockBase = base;
    m.ReadBlock(m.FactBlocks, base, rows);
    for (const int32_t j : toldFacts) {
      const TImpl::TBlockColumn& b = *m.Facts[static_cast<size_t>(j)].Block;
      blockSink({fAggregateColumns[static_cast<size_t>(j)], b.Type, base, static_cast<size_t>(rows),
                 b.Floats.data(), b.Ints.data(), b.Nulls.data()});
    }
    int64_t from = base;
    if (!fLastItem) {
      TQZGroupDataSetItem* item = NewItem(0, 0);
      fCount = 1;
      AggregateRow(item, 0, true);
      from = 1;
    }
    AggregateRows(fLastItem, from, base + rows);
  }
  for (int64_t base = plainFrom; base < n && !fStopped && !blockWise; base += kBatch) {
    if ((base & 255) == 0 && progress &&
        !progress(static_cast<int32_t>(MulDiv64(base, 100, n)), n)) {
      fStopped = true;
      break;
    }
    if (base % TImpl::kBlock == 0) {
      const int64_t rows = std::min(TImpl::kBlock, n - base);
      m.BlockBase = base;
      m.ReadBlock(m.KeyBlocks, base, rows);
      m.ReadBlock(m.FactBlocks, base, rows);
    }
    const int64_t count = std::min(kBatch, n - base);
    if (keyed) {
      // The shared texts of the batch's string keys: hashed first and their entries fetched.
      m.SharedFound = m.SharedTexts;
      for (size_t k = 0; k < m.KeyBlocks.size(); ++k) {
        TImpl::TBlockColumn& b = m.KeyBlocks[k];
        if (!b.Reader || b.Type != dtString) continue;
        if (m.SharedTexts || b.Coded) {
          m.FindSharedTexts(k, base - m.BlockBase, count);
          continue;
        }
        for (int64_t t = 0; t < count; ++t) {
          const auto i = static_cast<size_t>(base + t - m.BlockBase);
          b.TextHashes[i] = m.TextHash(b.Texts[i]);
          m.PrefetchText(b.TextHashes[i]);
        }
      }
      for (int64_t t = 0; t < count; ++t) {
        ReadKeyRow(m.Batch[t], base + t, true);
        // A row whose key is bytewise the key of the row before (a run; equal strings read in
        // the pass share their instance) is hashed only if it needs to be.
        m.BatchHashed[t] = t == 0 || !SameBytes(m.Batch[t], m.Batch[t - 1],
                                                static_cast<size_t>(fKeyMetaData->TupleSize()));
        if (m.BatchHashed[t]) {
          m.BatchHash[t] = hashOf(m.Batch[t], base + t);
          __builtin_prefetch(&m.Slots[m.BatchHash[t] & fMask]);
        }
      }
    }
    for (int64_t t = 0; t < count; ++t) {
      const int64_t i = base + t;
      m.Current = m.Batch[t];
      // The group a few rows ahead probably sits in its first slot: its block is fetched now.
      if (constexpr int64_t kAhead = 4; keyed && t + kAhead < count && m.BatchHashed[t + kAhead]) {
        if (const TQZGroupDataSetItem* ahead = m.Slots[m.BatchHash[t + kAhead] & fMask].Item) {
          __builtin_prefetch(ahead);
        } else {
          // Probably a new group, whose key takes its own references to the shared texts:
          // their counts are fetched now.
          for (int32_t k : m.BorrowedColumns) {
            const char* text;
            std::memcpy(&text, m.Batch[t + kAhead] + fKeyMetaData->Offset(k), sizeof text);
            if (text) __builtin_prefetch(text - 16, 1);  // the count precedes the text
          }
        }
      }
      // The group created last takes the row without a lookup; a hash already computed that
      // differs from that group's rules it out without comparing the keys.
      if (fLastItem &&
          (!keyed || (!(m.BatchHashed[t] && m.BatchHash[t] != fLastItem->Hash) &&
                      fKeyMetaData->SameTuplesBytewise(
                          m.Current, fDimValuesCached ? fLastItem->Key.KeyTuple : m.LastKey)))) {
        AggregateRow(fLastItem, i, false);
        continue;
      }
      uint64_t hash = 0;
      if (keyed) {
        if (!m.BatchHashed[t]) {
          m.BatchHash[t] = hashOf(m.Current, i);
          m.BatchHashed[t] = true;
        }
        hash = m.BatchHash[t];
      }
      uint64_t slot = hash & fMask;
      TQZGroupDataSetItem* found = nullptr;
      TImpl::TSlot* slots = m.Slots.data();
      while (TQZGroupDataSetItem* item = slots[slot].Item) {
        if (slots[slot].Hash == hash && SameKey(item)) {
          found = item;
          break;
        }
        slot = (slot + 1) & fMask;
      }
      if (found) {
        AggregateRow(found, i, false);
        continue;
      }
      TQZGroupDataSetItem* item = NewItem(hash, i);
      slots[slot] = {hash, item};
      fCount += 1;
      AggregateRow(item, i, true);
      if (static_cast<double>(fCount) > static_cast<double>(fMask) * 0.75) Grow();
    }
  }
  m.Current = nullptr;
  m.SharedFound = false;
  m.TextHashCaches = {};
  m.ListTexts = {};
  ReleaseBorrowedKeys();
  m.KeyBlocks = {};
  m.FactBlocks = {};
  for (TImpl::TFact& f : m.Facts) f.Block = nullptr;
  m.Interned = {};
  m.TextSlab.Close();

  // fItems holds the groups in creation order, listed as they were made.
  m.Slots = {};
  if (fStopped) return;
  for (TQZGroupDataSetItem* item : fItems) FinalizeGroup(item);
}

void TQZGroupDataSet::ReadKey(uint8_t* tuple, const std::vector<IQZValue*>& values) {
  fKeyMetaData->SetValues(tuple, values);
  CanonicalizeKey(tuple);
}

void TQZGroupDataSet::ReadKeyRow(uint8_t* tuple, int64_t row, bool inBlock) {
  TImpl& m = *fImpl;
  if (m.KeyReaders.empty()) {
    SetValueProxiesRow(m.KeyProxies, row);
    ReadKey(tuple, m.KeyValues);
    return;
  }
  const TQZTupleMetaData& meta = *fKeyMetaData;
  for (int32_t k = 0; k < GroupCount(); ++k) {
    if (const TImpl::TBlockColumn& b = m.KeyBlocks[k]; inBlock && b.Reader) {
      const auto i = static_cast<size_t>(row - m.BlockBase);
      if (b.Type == dtString) {
        // Borrowed from the shared texts: the slot is written without counting.
        const char* text = b.Nulls[i] ? nullptr
                           : m.SharedFound || b.Coded
                               ? b.Shared[i]
                               : m.SharedString(b.Texts[i], b.TextHashes[i]).Data();
        std::memcpy(tuple + meta.Offset(k), &text, sizeof text);
        uint8_t& bits = tuple[meta.NullsOffset() + (k >> 3)];
        const auto bit = static_cast<uint8_t>(1u << (k & 7));
        bits = b.Nulls[i] ? static_cast<uint8_t>(bits | bit) : static_cast<uint8_t>(bits & ~bit);
        continue;
      }
      if (b.Nulls[i]) {
        meta.SetNull(tuple, k);
        continue;
      }
      switch (b.Type) {
        case dtFloat:
          meta.SetAsFloat(tuple, k, b.Floats[i]);
          break;
        case dtInteger:
          meta.SetAsInteger(tuple, k, b.Ints[i]);
          break;
        default:
          meta.SetAsStringRef(tuple, k, m.SharedString(b.Texts[i], b.TextHashes[i]));
          break;
      }
      continue;
    }
    if (IQZKeyTextCodesReader* coded = m.KeyBlocks.empty() ? nullptr : m.KeyBlocks[k].Coded) {
      // The row's shared instance in the reader's numbering, as the rows read in blocks take it.
      uint32_t code = 0;
      uint8_t null = 0;
      coded->ReadKeyTextCodes(row, std::span(&code, 1), std::span(&null, 1));
      if (null)
        meta.SetNull(tuple, k);
      else
        meta.SetAsStringRef(tuple, k, coded->KeyTextCodes().Shared[code]);
      continue;
    }
    IQZValuesReader* reader = m.KeyReaders[k].get();
    bool ok = false;
    switch (meta.DataType(k)) {
      case dtBoolean: {
        bool b;
        if ((ok = reader->GetValueAsBoolean(row, b))) meta.SetAsBoolean(tuple, k, b);
        break;
      }
      case dtInteger: {
        int64_t i;
        if ((ok = reader->GetValueAsInteger(row, i))) meta.SetAsInteger(tuple, k, i);
        break;
      }
      case dtDateTime: {
        double d;
        if ((ok = reader->GetValueAsDateTime(row, d))) meta.SetAsDateTime(tuple, k, d);
        break;
      }
      case dtString:
        if ((ok = reader->GetValueAsString(row, m.KeyText)))
          meta.SetAsStringRef(tuple, k, m.SharedString(m.KeyText));
        break;
      case dtVariant: {
        const Variant v = reader->AsVariant(row);
        if ((ok = !v.IsNullOrEmpty())) meta.SetAsVariant(tuple, k, v);
        break;
      }
      default: {
        double d;
        if ((ok = reader->GetValueAsFloat(row, d))) meta.SetAsFloat(tuple, k, d);
        break;
      }
    }
    if (!ok) meta.SetNull(tuple, k);
  }
  CanonicalizeKey(tuple);
}

void TQZGroupDataSet::ReleaseBorrowedKeys() noexcept {
  TImpl& m = *fImpl;
  if (!fKeyMetaData) return;
  const auto release = [&](uint8_t* tuple) {
    if (!tuple) return;
    for (int32_t k : m.BorrowedColumns)
      std::memset(tuple + fKeyMetaData->Offset(k), 0, sizeof(const char*));
  };
  for (uint8_t* tuple : m.Batch) release(tuple);
  if (m.LastKeyBorrows) release(m.LastKey);
}

Variant GroupKeptKeyValue(Variant value, TQZDataType keyType) {
  if (keyType == dtFloat && value.VarType() == varDouble) {
    const double d = value.RawDouble();
    if (std::isnan(d))
      value = Variant(std::bit_cast<double>(kCanonicalNaN));
    else if (d == 0)
      value = Variant(0.0);
  }
  return value.IsNullOrEmpty() ? Variant::Null() : value;
}

void TQZGroupDataSet::CanonicalizeKey(uint8_t* tuple) {
  for (int32_t k : fImpl->FloatKeyColumns) {
    uint8_t* slot = tuple + fKeyMetaData->Offset(k);
    const double d = LoadUnaligned<double>(slot);
    if (std::isnan(d))
      StoreUnaligned<uint64_t>(slot, kCanonicalNaN);
    else if (d == 0)
      StoreUnaligned<double>(slot, 0.0);  // -0 and +0 are one key
  }
}

bool TQZGroupDataSet::SameKey(const TQZGroupDataSetItem* item) {
  TImpl& m = *fImpl;
  if (GroupCount() == 0) return true;
  if (fDimValuesCached) return fKeyMetaData->SameTuplesBytewise(m.Current, item->Key.KeyTuple);
  if (m.KeyReaders.empty()) {
    SetValueProxiesRow(m.ProbeProxies, item->Key.FirstRow);
    ReadKey(m.Probe, m.ProbeValues);
  } else {
    ReadKeyRow(m.Probe, item->Key.FirstRow);
  }
  return fKeyMetaData->SameTuplesBytewise(m.Current, m.Probe);
}

void TQZGroupDataSet::Grow() {
  const uint64_t slots = (fMask + 1) * 2;
  fMask = slots - 1;
  std::vector<TImpl::TSlot>& table = fImpl->Slots;
  table.assign(static_cast<size_t>(slots), TImpl::TSlot{0, nullptr});
  // The groups from the newest, read from their list rather than through their links.
  for (auto it = fItems.rbegin(); it != fItems.rend(); ++it) {
    TQZGroupDataSetItem* item = *it;
    uint64_t slot = item->Hash & fMask;
    while (table[slot].Item) slot = (slot + 1) & fMask;
    table[slot] = {item->Hash, item};
  }
}

TQZGroupDataSetItem* TQZGroupDataSet::NewItem(uint64_t hash, int64_t row) {
  TImpl& m = *fImpl;
  TQZHeap* heap = fHeap.get();
  // One block per group: the item, its values, its working area and its cached key, so that
  // aggregating a row touches as few cache lines as possible.
  const int32_t factCount = AggregateCount();
  const bool ownKey = fDimValuesCached && GroupCount() > 0;
  const int64_t valuesBytes = static_cast<int64_t>(sizeof(TQZGroupDataValue)) * factCount;
  const int64_t extraBytes = (fExtraSize + 7) & ~int64_t{7};
  const int64_t keyBytes = ownKey ? fKeyMetaData->TupleSize() : 0;
  auto* block =
      static_cast<uint8_t*>(HeapGetMem(heap, static_cast<int64_t>(sizeof(TQZGroupDataSetItem)) +
                                                 valuesBytes + extraBytes + keyBytes));
  auto* item = reinterpret_cast<TQZGroupDataSetItem*>(block);
  uint8_t* p = block + sizeof(TQZGroupDataSetItem);
  item->Hash = hash;
  item->Prev = fLastItem;
  item->Values = factCount > 0 ? reinterpret_cast<TQZGroupDataValue*>(p) : nullptr;
  p += valuesBytes;
  item->Extra = fExtraSize > 0 ? p : nullptr;
  if (fExtraSize > 0) std::memset(p, 0, static_cast<size_t>(extraBytes));
  if (m.AnyMedian) StoreUnaligned<int64_t>(p + 8, fCount);  // the groups made before it
  p += extraBytes;
  item->Key.FirstRow = row;
  for (int32_t j = 0; j < factCount; ++j) {
    item->Values[j].Value.Integer = 0;
    item->Values[j].Kind = fValueKinds[j];
    item->Values[j].State = gvsNull;
  }
  if (ownKey) {
    std::memset(p, 0, static_cast<size_t>(keyBytes));
    item->Key.KeyTuple = p;
  }
  // Linked first, so that a failure below still frees what was made.
  fLastItem = item;
  fItems.push_back(item);
  if (ownKey)
    fKeyMetaData->CopyTuple(item->Key.KeyTuple, m.Current);
  else if (GroupCount() > 0 && m.LastKeyBorrows)
    // Every managed slot a borrowed text: bytes copied, no count taken.
    std::memcpy(m.LastKey, m.Current, static_cast<size_t>(fKeyMetaData->TupleSize()));
  else if (GroupCount() > 0)
    fKeyMetaData->CopyTuple(m.LastKey, m.Current);
  for (int32_t j = 0; j < factCount; ++j) {
    const TImpl::TFact& f = m.Facts[j];
    TQZGroupDataValue& v = item->Values[j];
    if (f.Kind == gvkVariant) v.Value.VariantValue = new Variant();
    uint8_t* extra = f.Offset >= 0 ? item->Extra + f.Offset : nullptr;
    switch (f.Function) {
      case gdCount:
      case gdNullCount:
        GroupValueSetInteger(v, 0);
        break;
      case gdUniqueCount:
        GroupValueSetInteger(v, 0);
        StoreUnaligned<TQZTypedAVLTree*>(extra, NewTree(f.ColumnType, 0));
        break;
      case gdMode:
        StoreUnaligned<TQZTypedAVLTree*>(extra, NewTree(f.ColumnType, 8));
        break;
      case gdConcat: {
        StoreUnaligned<std::string*>(extra, NewInHeap<std::string>(heap));
        if (f.Concat->UniqueOnly || f.Concat->Sort) {
          auto* tree = NewInHeap<TQZStringAVLTree>(heap);
          tree->SetHeap(heap);
          if (!f.Concat->UniqueOnly) tree->SetDataSize(8);
          if (f.Concat->Sort)
            tree->SetOnCompare(&CompareListValues, const_cast<TListOrder*>(&f.ListOrder));
          StoreUnaligned<TQZStringAVLTree*>(extra + 8, tree);
        }
        break;
      }
      default:
        break;
    }
  }
  return item;
}

TQZTypedAVLTree* TQZGroupDataSet::NewTree(TQZDataType type, int32_t dataSize) {
  TQZHeap* heap = fHeap.get();
  TQZTypedAVLTree* tree;
  switch (type) {
    case dtBoolean:
    case dtInteger:
      tree = NewInHeap<TQZValueIntAVLTree>(heap);
      break;
    case dtString:
      tree = NewInHeap<TQZStringAVLTree>(heap);
      break;
    case dtVariant:
      tree = NewInHeap<TQZVariantAVLTree>(heap);
      break;
    default:
      tree = NewInHeap<TQZFloatAVLTree>(heap);
      break;
  }
  tree->SetHeap(heap);
  if (dataSize > 0) tree->SetDataSize(dataSize);
  return tree;
}

// ---------------------------------------------------------------------------------------
// Aggregation of one row.

namespace {

// A running float sum: the first value sets it, the next ones add to it (in row order).
inline void AddToFloatSum(TQZGroupDataValue& v, double x) {
  if (v.State == gvsValue)
    v.Value.Float = AddToRunningSum(v.Value.Float, x);
  else
    GroupValueSetFloat(v, x);
}

// The exact sum of integers kept in a group's extra bytes.
inline void AddToExactSum(uint8_t* sum, int64_t x) { StoreInt128(sum, LoadInt128(sum) + x); }

// A column reader at one row, read as a value proxy is.
struct TReaderAtRow {
  IQZValuesReader* Reader;
  int64_t Row;
  bool GetValueAsBoolean(bool& v) const { return Reader->GetValueAsBoolean(Row, v); }
  bool GetValueAsInteger(int64_t& v) const { return Reader->GetValueAsInteger(Row, v); }
  bool GetValueAsDateTime(double& v) const { return Reader->GetValueAsDateTime(Row, v); }
  bool GetValueAsFloat(double& v) const { return Reader->GetValueAsFloat(Row, v); }
  bool GetValueAsString(std::string& v) const { return Reader->GetValueAsString(Row, v); }
  Variant get_AsVariant() const { return Reader->AsVariant(Row); }
};

// One value of source (a value proxy or a reader at a row) read the way kind says into r.
template <class Source>
bool ReadKindInto(TReadKind kind, Source&& source, TQZGroupDataSet::TImpl::TRowValue& r) {
  bool ok = false;
  switch (kind) {
    case rkNone:
      return false;
    case rkBoolean: {
      bool b = false;
      ok = source.GetValueAsBoolean(b);
      r.Integer = b ? 1 : 0;
      break;
    }
    case rkInteger:
      ok = source.GetValueAsInteger(r.Integer);
      break;
    case rkDateTime:
      ok = source.GetValueAsDateTime(r.Float);
      break;
    case rkFloat:
      ok = source.GetValueAsFloat(r.Float);
      break;
    case rkString:
      ok = source.GetValueAsString(r.String);
      break;
    case rkVariant:
      r.Var = source.get_AsVariant();
      ok = !r.Var.IsNullOrEmpty();
      break;
  }
  r.Null = !ok;
  return ok;
}

bool ReadFact(const TQZGroupDataSet::TImpl::TFact& f, int64_t row,
              TQZGroupDataSet::TImpl::TRowValue& r, int64_t blockBase) {
  if (const TQZGroupDataSet::TImpl::TBlockColumn* b = f.Block) {
    // The block's values, as the reader's single reads give them.
    const auto i = static_cast<size_t>(row - blockBase);
    const bool ok = !b->Nulls[i];
    switch (b->Type) {
      case dtFloat:
        r.Float = b->Floats[i];
        break;
      case dtInteger:
        r.Integer = ok ? b->Ints[i] : 0;
        if (f.IntegerAsFloat && ok) r.Float = Int64ToFloat(r.Integer, true);
        break;
      default:
        if (ok)
          r.String.assign(b->Texts[i]);
        else
          r.String.clear();
        break;
    }
    r.Null = !ok;
    return ok;
  }
  if (IQZValuesReader* reader = f.Reader) return ReadKindInto(f.Read, TReaderAtRow{reader, row}, r);
  return ReadKindInto(f.Read, *f.Proxy, r);
}

}  // namespace

template <class R>
int32_t TQZGroupDataSet::CompareRowValue(const R& r, const TQZGroupDataValue& v) const {
  switch (v.Kind) {
    case gvkFloat:
      return CompareFloatNaN(r.Float, v.Value.Float);
    case gvkInteger:
      return r.Integer < v.Value.Integer ? -1 : (r.Integer > v.Value.Integer ? 1 : 0);
    case gvkString:
      return CompareStrings(r.String, GroupValueStringView(v), fFormatSettings);
    default:
      return VarCompareValues(r.Var, *v.Value.VariantValue, fFormatSettings, dtVariant);
  }
}

template <class R>
void TQZGroupDataSet::StoreRowValue(const R& r, TQZGroupDataValue& v) const {
  if (r.Null) {
    GroupValueClear(v);
    return;
  }
  switch (v.Kind) {
    case gvkFloat:
      GroupValueSetFloat(v, r.Float);
      break;
    case gvkInteger:
      GroupValueSetInteger(v, r.Integer);
      break;
    case gvkString:
      if (v.State == gvsValue && TQZStringRef::ViewOf(v.Value.String) == r.String) break;
      GroupValueSetString(v, r.String);
      break;
    default:
      *v.Value.VariantValue = r.Var.Deref();
      v.State = gvsValue;
      break;
  }
}

void TQZGroupDataSet::AppendConcat(std::string& builder, std::string_view text,
                                   const TQZGroupDataConcatInfo& info, bool separator) const {
  const int64_t limit = gConcatLimit.load(std::memory_order_relaxed) > 0
                            ? gConcatLimit.load(std::memory_order_relaxed)
                            : kGroupMaxConcatLength;
  const int64_t add = static_cast<int64_t>(text.size()) +
                      (separator ? static_cast<int64_t>(info.Separator.size()) : 0) +
                      2 * static_cast<int64_t>(info.Wrapper.size());
  if (static_cast<int64_t>(builder.size()) + add > limit)
    // The object is still being built (the raise leaves its constructor): the class names the
    // sender, not a reference to the dying object.
    CreateNamedSenderErrorFmt(StaticClass(), SMaxStringLength,
                              {static_cast<int32_t>(kGroupMaxConcatLength)})
        ->Raise();
  if (separator) builder += info.Separator;
  builder += info.Wrapper;
  builder += text;
  builder += info.Wrapper;
}

void TQZGroupDataSet::AggregateRow(TQZGroupDataSetItem* item, int64_t row, bool isNew) {
  TImpl& m = *fImpl;
  if (m.AnyMedian) {
    (*fPrevRows)[row] = isNew ? -1 : LoadUnaligned<int64_t>(item->Extra);
    StoreUnaligned<int64_t>(item->Extra, row);
    if (fRowGroups)
      fRowGroups[row] = static_cast<uint32_t>(LoadUnaligned<int64_t>(item->Extra + 8));
  }
  const int32_t factCount = AggregateCount();
  if (factCount == 0) return;
  if (m.FactProxiesUsed) SetValueProxiesRow(m.FactProxies, row);
  for (int32_t j = 0; j < factCount; ++j) AggregateFact(item, j, row, isNew);
}

void TQZGroupDataSet::AggregateFact(TQZGroupDataSetItem* item, int32_t j, int64_t row, bool isNew) {
  TImpl& m = *fImpl;
  const TImpl::TFact& f = m.Facts[j];
  TQZGroupDataValue& v = item->Values[j];
  uint8_t* extra = f.Offset >= 0 ? item->Extra + f.Offset : nullptr;
  TImpl::TRowValue& r = m.Row[j];
  switch (f.Function) {
    case gdCount:
      v.Value.Integer += 1;
      break;
    case gdSum:
      if (!ReadFact(f, row, r, m.BlockBase)) break;
      if (f.Exact) {
        AddToExactSum(extra, r.Integer);
        v.State = gvsValue;
      } else {
        AddToFloatSum(v, r.Float);
      }
      break;
    case gdAvg:
      if (!ReadFact(f, row, r, m.BlockBase)) break;
      StoreUnaligned<int64_t>(extra, LoadUnaligned<int64_t>(extra) + 1);
      if (f.Exact) {
        AddToExactSum(extra + 8, r.Integer);
        v.State = gvsValue;
      } else {
        AddToFloatSum(v, r.Float);
      }
      break;
    case gdMin:
    case gdMax:
      if (!ReadFact(f, row, r, m.BlockBase)) break;
      if (v.State != gvsValue) {
        StoreRowValue(r, v);
      } else {
        const int32_t c = CompareRowValue(r, v);
        if (f.Function == gdMin ? c < 0 : c > 0) StoreRowValue(r, v);
      }
      break;
    case gdMedian: {
      if (!ReadFact(f, row, r, m.BlockBase)) break;
      TQZGroupMedianArea a = LoadUnaligned<TQZGroupMedianArea>(extra);
      if (a.Count == 0)
        GroupValueSetFloat(v, r.Float);
      else
        v.Value.Float += r.Float;
      a.Add(r.Float);
      StoreUnaligned(extra, a);
      break;
    }
    case gdMode:
    case gdUniqueCount: {
      if (!ReadFact(f, row, r, m.BlockBase)) break;
      void* node = TreeFindOrAdd(LoadUnaligned<TQZTypedAVLTree*>(extra), f.ColumnType, r);
      if (f.Function == gdMode) {
        uint8_t* counter =
            static_cast<uint8_t*>(LoadUnaligned<TQZTypedAVLTree*>(extra)->DataOf(node));
        StoreUnaligned<int64_t>(counter, LoadUnaligned<int64_t>(counter) + 1);
      }
      break;
    }
    case gdStdDev: {
      if (!ReadFact(f, row, r, m.BlockBase)) break;
      // Welford: count and mean in the working area, the sum of squared deviations in the
      // value.
      const int64_t count = LoadUnaligned<int64_t>(extra) + 1;
      const double mean = LoadUnaligned<double>(extra + 8);
      const double delta = r.Float - mean;
      const double newMean = mean + delta / static_cast<double>(count);
      if (v.State != gvsValue) GroupValueSetFloat(v, 0);
      v.Value.Float += delta * (r.Float - newMean);
      StoreUnaligned<int64_t>(extra, count);
      StoreUnaligned<double>(extra + 8, newMean);
      break;
    }
    case gdNullCount:
      if (!ReadFact(f, row, r, m.BlockBase)) v.Value.Integer += 1;
      break;
    case gdFirst:
      if (!isNew) break;
      ReadFact(f, row, r, m.BlockBase);
      StoreRowValue(r, v);
      break;
    case gdLast:
      ReadFact(f, row, r, m.BlockBase);
      StoreRowValue(r, v);
      break;
    case gdOnly:
      if (!ReadFact(f, row, r, m.BlockBase)) break;
      if (v.State == gvsNull) {
        StoreRowValue(r, v);
      } else if (v.State == gvsValue && CompareRowValue(r, v) != 0) {
        GroupValueClear(v);
        v.State = gvsConflict;
      }
      break;
    case gdConcat: {
      std::string_view text;
      if (const TImpl::TBlockColumn* b = f.Block; b && b->Type == dtString) {
        // The block's view itself, not a copy.
        const auto i = static_cast<size_t>(row - m.BlockBase);
        if (b->Nulls[i]) break;
        text = b->Texts[i];
      } else {
        if (!ReadFact(f, row, r, m.BlockBase)) break;
        text = r.String;
      }
      const TQZGroupDataConcatInfo& info = *f.Concat;
      auto* tree = LoadUnaligned<TQZStringAVLTree*>(extra + 8);
      bool existed = false;
      if (tree) {
        void* node = m.ListTextCache ? m.FindOrAddListText(tree, text, existed)
                                     : tree->FindOrAddString(text, existed);
        if (!info.UniqueOnly) {
          uint8_t* counter = static_cast<uint8_t*>(tree->DataOf(node));
          StoreUnaligned<int64_t>(counter, LoadUnaligned<int64_t>(counter) + 1);
        }
        text = tree->StringKey(node);
      }
      if (!info.Sort && !(info.UniqueOnly && existed))
        AppendConcat(*LoadUnaligned<std::string*>(extra), text, info, extra[16] != 0);
      extra[16] = 1;
      break;
    }
  }
}

namespace {

// One deviation of a block without keys (Welford): its values (T double, or int64_t each
// converted as Int64ToFloat(v, true) converts it), its nulls and its state.
template <class T>
struct TDeviationChainOf {
  TQZGroupDataValue* Value;
  uint8_t* Extra;
  const T* X;
  const uint8_t* Nulls;
  // Mean and M2 apart: stored side by side, the two would be kept packed in one register
  // through the loop, a shuffle more on each step of the chain.
  double Mean;
  int64_t Count;
  double M2;
  bool Any;
};
using TDeviationChain = TDeviationChainOf<double>;
constexpr size_t kDeviationChains = 8;

// K chains over rows first .. last - 1, row by row, each chain's operations those of the
// row-by-row pass (the chains' states kept in registers). A value equal to a finite mean other
// than zero is counted alone: its step would leave the mean and M2 as they are (its delta is +0,
// so the mean's step and M2's term are +0, and M2, a sum begun at +0, is never -0). A zero or
// infinite mean takes every step (∞ - ∞ is NaN).
template <size_t K, class T>
void RunDeviationChainsOf(TDeviationChainOf<T>* chains, size_t first, size_t last) {
  int64_t count[K];
  double mean[K], m2[K];
  bool any[K];
  for (size_t c = 0; c < K; ++c)
    count[c] = chains[c].Count, mean[c] = chains[c].Mean, m2[c] = chains[c].M2, any[c] = false;
  for (size_t i = first; i < last; ++i) {
    for (size_t c = 0; c < K; ++c) {
      if (chains[c].Nulls[i]) continue;
      const auto x = static_cast<double>(chains[c].X[i]);
      ++count[c];
      any[c] = true;
      if (x == mean[c] && mean[c] != 0 && std::isfinite(mean[c])) continue;
      const double delta = x - mean[c];
      const double newMean = mean[c] + delta / static_cast<double>(count[c]);
      m2[c] += delta * (x - newMean);
      mean[c] = newMean;
    }
  }
  for (size_t c = 0; c < K; ++c)
    chains[c].Count = count[c], chains[c].Mean = mean[c], chains[c].M2 = m2[c],
    chains[c].Any = any[c];
}

void RunDeviationChains(TDeviationChain* chains, size_t count, size_t first, size_t last) {
  switch (count) {
    case 1:
      return RunDeviationChainsOf<1>(chains, first, last);
    case 2:
      return RunDeviationChainsOf<2>(chains, first, last);
    case 3:
      return RunDeviationChainsOf<3>(chains, first, last);
    case 4:
      return RunDeviationChainsOf<4>(chains, first, last);
    case 5:
      return RunDeviationChainsOf<5>(chains, first, last);
    case 6:
      return RunDeviationChainsOf<6>(chains, first, last);
    case 7:
      return RunDeviationChainsOf<7>(chains, first, last);
    default:
      return RunDeviationChainsOf<kDeviationChains>(chains, first, last);
  }
}

template <class T>
void AddDeviationValuesOf(TQZDeviationState& state, const T* x, const uint8_t* nulls,
                          size_t n) noexcept {
  TDeviationChainOf<T> chain{nullptr, nullptr, x, nulls, state.Mean, state.Count, state.M2, false};
  RunDeviationChainsOf<1>(&chain, 0, n);
  state.Mean = chain.Mean;
  state.Count = chain.Count;
  state.M2 = chain.M2;
}

}  // namespace

void AddDeviationValues(TQZDeviationState& state, const double* x, const uint8_t* nulls,
                        size_t n) noexcept {
  AddDeviationValuesOf(state, x, nulls, n);
}

void AddDeviationValues(TQZDeviationState& state, const int64_t* x, const uint8_t* nulls,
                        size_t n) noexcept {
  AddDeviationValuesOf(state, x, nulls, n);
}

double GroupStandardDeviation(int64_t count, double m2) noexcept {
  return count > 1 && m2 > 0 ? std::sqrt(m2 / static_cast<double>(count - 1)) : 0.0;
}

// Rows from .. to - 1 of the block read last, all of item's and none its first (no proxies in
// use): fact after fact, each fact's rows in their order, so every accumulator sees the values
// it sees row by row in the same order. Sum, Count, Average, Minimum, Maximum and Standard
// deviation of a Float or Integer block (Sum and Average of an Integer block exactly) run in
// tight loops on local accumulators; the deviations of all such facts run side by side in one
// loop (each its own chain of the same operations). The other facts go row by row.
void TQZGroupDataSet::AggregateRows(TQZGroupDataSetItem* item, int64_t from, int64_t to) {
  TImpl& m = *fImpl;
  if (m.AnyMedian) {
    for (int64_t row = from; row < to; ++row) {
      (*fPrevRows)[row] = LoadUnaligned<int64_t>(item->Extra);
      StoreUnaligned<int64_t>(item->Extra, row);
      if (fRowGroups)
        fRowGroups[row] = static_cast<uint32_t>(LoadUnaligned<int64_t>(item->Extra + 8));
    }
  }
  const int32_t factCount = AggregateCount();
  const auto first = static_cast<size_t>(from - m.BlockBase);
  const auto last = static_cast<size_t>(to - m.BlockBase);
  // A Float value summed: the first value itself, then each added (as AddToFloatSum).
  const auto floatSum = [&](TQZGroupDataValue& v, const double* x, const uint8_t* nulls,
                            int64_t* count) {
    bool any = v.State == gvsValue;
    double sum = any ? v.Value.Float : 0;
    int64_t seen = 0;
    for (size_t i = first; i < last; ++i) {
      if (nulls[i]) continue;
      sum = any ? AddToRunningSum(sum, x[i]) : x[i];
      any = true;
      ++seen;
    }
    if (any) GroupValueSetFloat(v, sum);
    if (count) *count += seen;
  };
  // The deviations run together, up to kDeviationChains at a time.
  TDeviationChain chains[kDeviationChains];
  size_t chainCount = 0;
  const auto runChains = [&] {
    if (chainCount == 0) return;
    RunDeviationChains(chains, chainCount, first, last);
    for (size_t c = 0; c < chainCount; ++c) {
      TDeviationChain& ch = chains[c];
      if (!ch.Any) continue;
      if (ch.Value->State != gvsValue) GroupValueSetFloat(*ch.Value, 0);
      ch.Value->Value.Float = ch.M2;
      StoreUnaligned<int64_t>(ch.Extra, ch.Count);
      StoreUnaligned<double>(ch.Extra + 8, ch.Mean);
    }
    chainCount = 0;
  };
  for (int32_t j = 0; j < factCount; ++j) {
    const TImpl::TFact& f = m.Facts[j];
    TQZGroupDataValue& v = item->Values[j];
    uint8_t* extra = f.Offset >= 0 ? item->Extra + f.Offset : nullptr;
    const TImpl::TBlockColumn* b = f.Block;
    const uint8_t* nulls = b ? b->Nulls.data() : nullptr;
    if (f.Function == gdCount) {
      v.Value.Integer += to - from;
      continue;
    }
    if (f.Function == gdSum && b && b->Type == dtFloat && !f.Exact) {
      floatSum(v, b->Floats.data(), nulls, nullptr);
      continue;
    }
    if ((f.Function == gdSum || f.Function == gdAvg) && b && b->Type == dtInteger && f.Exact) {
      // Average: the count in the working area, the exact sum after it.
      uint8_t* at = f.Function == gdAvg ? extra + 8 : extra;
      const int64_t* x = b->Ints.data();
      int128 sum = LoadInt128(at);
      int64_t seen = 0;
      for (size_t i = first; i < last; ++i) {
        if (nulls[i]) continue;
        sum += x[i];
        ++seen;
      }
      StoreInt128(at, sum);
      if (f.Function == gdAvg) StoreUnaligned<int64_t>(extra, LoadUnaligned<int64_t>(extra) + seen);
      if (seen) v.State = gvsValue;
      continue;
    }
    if (f.Function == gdAvg && b && b->Type == dtFloat && !f.Exact) {
      int64_t count = LoadUnaligned<int64_t>(extra);
      floatSum(v, b->Floats.data(), nulls, &count);
      StoreUnaligned<int64_t>(extra, count);
      continue;
    }
    if ((f.Function == gdMin || f.Function == gdMax) && b &&
        ((b->Type == dtInteger && !f.IntegerAsFloat && f.Kind == gvkInteger) ||
         (b->Type == dtFloat && f.Kind == gvkFloat))) {
      const bool min = f.Function == gdMin;
      bool any = v.State == gvsValue;
      if (b->Type == dtInteger) {
        const int64_t* x = b->Ints.data();
        int64_t best = any ? v.Value.Integer : 0;
        for (size_t i = first; i < last; ++i) {
          if (nulls[i]) continue;
          if (!any || (min ? x[i] < best : x[i] > best)) best = x[i];
          any = true;
        }
        if (any) GroupValueSetInteger(v, best);
      } else {
        const double* x = b->Floats.data();
        double best = any ? v.Value.Float : 0;
        // a before c in CompareFloatNaN's order: a NaN before every number, NaNs equal.
        const auto before = [](double a, double c) { return a != a ? c == c : c == c && a < c; };
        for (size_t i = first; i < last; ++i) {
          if (nulls[i]) continue;
          if (!any) {
            best = x[i];
            any = true;
            continue;
          }
          if (min ? before(x[i], best) : before(best, x[i])) best = x[i];
        }
        if (any) GroupValueSetFloat(v, best);
      }
      continue;
    }
    if (f.Function == gdStdDev && b && (b->Type == dtFloat || f.IntegerAsFloat)) {
      // Welford: count and mean in the working area, the sum of squared deviations in the
      // value.
      const double* x = b->Floats.data();
      if (f.IntegerAsFloat) {
        m.Converted.resize(kDeviationChains * static_cast<size_t>(TImpl::kBlock));
        double* to = m.Converted.data() + chainCount * static_cast<size_t>(TImpl::kBlock);
        for (size_t i = first; i < last; ++i) to[i] = nulls[i] ? 0 : Int64ToFloat(b->Ints[i], true);
        x = to;
      }
      chains[chainCount++] = {&v,
                              extra,
                              x,
                              nulls,
                              LoadUnaligned<double>(extra + 8),
                              LoadUnaligned<int64_t>(extra),
                              v.State == gvsValue ? v.Value.Float : 0,
                              false};
      if (chainCount == kDeviationChains) runChains();
      continue;
    }
    for (int64_t row = from; row < to; ++row) AggregateFact(item, j, row, false);
  }
  runChains();
}

// Rows base .. base + rows - 1 of the block read last, row t going to BlockItems[t] (its
// group's first row when BlockFresh[t]): fact after fact, each fact's rows in their order, so
// every accumulator sees the values it sees row by row in the same order. Count, Sum, Average,
// Minimum and Maximum of a Float or Integer block run in tight loops; the other facts row by
// row. With facts read through proxies (one row at a time for all facts) the rows go one by
// one.
void TQZGroupDataSet::AggregateBlock(int64_t base, int64_t rows) {
  TImpl& m = *fImpl;
  TQZGroupDataSetItem* const* items = m.BlockItems.data();
  const uint8_t* fresh = m.BlockFresh.data();
  if (m.FactProxiesUsed || !gBlockWise.load(std::memory_order_relaxed)) {
    for (int64_t t = 0; t < rows; ++t) AggregateRow(items[t], base + t, fresh[t] != 0);
    return;
  }
  if (m.AnyMedian) {
    for (int64_t t = 0; t < rows; ++t) {
      TQZGroupDataSetItem* item = items[t];
      (*fPrevRows)[base + t] = fresh[t] ? -1 : LoadUnaligned<int64_t>(item->Extra);
      StoreUnaligned<int64_t>(item->Extra, base + t);
      if (fRowGroups)
        fRowGroups[base + t] = static_cast<uint32_t>(LoadUnaligned<int64_t>(item->Extra + 8));
    }
  }
  const int32_t factCount = AggregateCount();
  const auto n = static_cast<size_t>(rows);
  for (int32_t j = 0; j < factCount; ++j) {
    const TImpl::TFact& f = m.Facts[j];
    const TImpl::TBlockColumn* b = f.Block;
    const int32_t offset = f.Offset;
    const uint8_t* nulls = b ? b->Nulls.data() : nullptr;
    const bool floats = b && b->Type == dtFloat;
    const bool integers = b && b->Type == dtInteger && !f.IntegerAsFloat;
    switch (f.Function) {
      case gdCount:
        for (size_t t = 0; t < n; ++t) items[t]->Values[j].Value.Integer += 1;
        continue;
      case gdSum:
        if (integers && f.Exact) {
          const int64_t* x = b->Ints.data();
          for (size_t t = 0; t < n; ++t) {
            if (nulls[t]) continue;
            TQZGroupDataSetItem* item = items[t];
            uint8_t* extra = item->Extra + offset;
            AddToExactSum(extra, x[t]);
            item->Values[j].State = gvsValue;
          }
          continue;
        }
        if (floats && !f.Exact) {
          const double* x = b->Floats.data();
          for (size_t t = 0; t < n; ++t) {
            if (nulls[t]) continue;
            TQZGroupDataValue& v = items[t]->Values[j];
            AddToFloatSum(v, x[t]);
          }
          continue;
        }
        break;
      case gdAvg:
        if (integers && f.Exact) {
          const int64_t* x = b->Ints.data();
          for (size_t t = 0; t < n; ++t) {
            if (nulls[t]) continue;
            TQZGroupDataSetItem* item = items[t];
            uint8_t* extra = item->Extra + offset;
            StoreUnaligned<int64_t>(extra, LoadUnaligned<int64_t>(extra) + 1);
            AddToExactSum(extra + 8, x[t]);
            item->Values[j].State = gvsValue;
          }
          continue;
        }
        if (floats && !f.Exact) {
          const double* x = b->Floats.data();
          for (size_t t = 0; t < n; ++t) {
            if (nulls[t]) continue;
            TQZGroupDataSetItem* item = items[t];
            uint8_t* extra = item->Extra + offset;
            StoreUnaligned<int64_t>(extra, LoadUnaligned<int64_t>(extra) + 1);
            TQZGroupDataValue& v = item->Values[j];
            AddToFloatSum(v, x[t]);
          }
          continue;
        }
        break;
      case gdMin:
      case gdMax: {
        const bool min = f.Function == gdMin;
        if (integers && f.Kind == gvkInteger) {
          const int64_t* x = b->Ints.data();
          for (size_t t = 0; t < n; ++t) {
            if (nulls[t]) continue;
            TQZGroupDataValue& v = items[t]->Values[j];
            if (v.State != gvsValue || (min ? x[t] < v.Value.Integer : x[t] > v.Value.Integer))
              GroupValueSetInteger(v, x[t]);
          }
          continue;
        }
        if (floats && f.Kind == gvkFloat) {
          const double* x = b->Floats.data();
          for (size_t t = 0; t < n; ++t) {
            if (nulls[t]) continue;
            TQZGroupDataValue& v = items[t]->Values[j];
            if (v.State != gvsValue) {
              GroupValueSetFloat(v, x[t]);
              continue;
            }
            const int32_t c = CompareFloatNaN(x[t], v.Value.Float);
            if (min ? c < 0 : c > 0) GroupValueSetFloat(v, x[t]);
          }
          continue;
        }
        break;
      }
      default:
        break;
    }
    for (size_t t = 0; t < n; ++t)
      AggregateFact(items[t], j, base + static_cast<int64_t>(t), fresh[t] != 0);
  }
}

template <class R>
void* TQZGroupDataSet::TreeFindOrAdd(TQZTypedAVLTree* tree, TQZDataType type, const R& r) {
  switch (type) {
    case dtBoolean:
    case dtInteger:
      return static_cast<TQZValueIntAVLTree*>(tree)->FindOrAddInteger(r.Integer);
    case dtString:
      return static_cast<TQZStringAVLTree*>(tree)->FindOrAddString(r.String);
    case dtVariant: {
      bool existed;
      return static_cast<TQZVariantAVLTree*>(tree)->FindOrAddKey(r.Var.Deref(), existed);
    }
    default:
      return static_cast<TQZFloatAVLTree*>(tree)->FindOrAddFloat(r.Float);
  }
}

// ---------------------------------------------------------------------------------------
// Finalisation.

void TQZGroupDataSet::FinalizeGroup(TQZGroupDataSetItem* item) {
  TImpl& m = *fImpl;
  const int32_t factCount = AggregateCount();
  for (int32_t j = 0; j < factCount; ++j) {
    const TImpl::TFact& f = m.Facts[j];
    TQZGroupDataValue& v = item->Values[j];
    uint8_t* extra = f.Offset >= 0 ? item->Extra + f.Offset : nullptr;
    switch (f.Function) {
      case gdSum:
        if (f.Exact && v.State == gvsValue)
          v.Value.Float = static_cast<double>(LoadInt128(extra));  // rounded once
        break;
      case gdAvg: {
        const int64_t count = LoadUnaligned<int64_t>(extra);
        if (count < 1) {
          GroupValueClear(v);
        } else if (f.Exact) {
          // The exact sum divided exactly and rounded once.
          v.Value.Float = ExactQuotientToFloat(LoadInt128(extra + 8), count);
          v.State = gvsValue;
        } else {
          v.Value.Float /= static_cast<double>(count);
        }
        break;
      }
      case gdStdDev: {
        const int64_t count = LoadUnaligned<int64_t>(extra);
        if (count < 1) {
          GroupValueClear(v);
        } else {
          GroupValueSetFloat(v, GroupStandardDeviation(count, v.Value.Float));
        }
        break;
      }
      case gdMode: {
        auto* tree = LoadUnaligned<TQZTypedAVLTree*>(extra);
        TQZAVLTreeIterator it;
        void* best = nullptr;
        int64_t bestCount = 0;
        for (void* node = tree->First(it); node; node = tree->Next(it)) {
          const int64_t c = LoadUnaligned<int64_t>(static_cast<uint8_t*>(tree->DataOf(node)));
          if (c > bestCount) {
            best = node;
            bestCount = c;
          }
        }
        if (best) {
          switch (f.ColumnType) {
            case dtBoolean:
            case dtInteger:
              GroupValueSetInteger(v, static_cast<TQZValueIntAVLTree*>(tree)->IntegerKey(best));
              break;
            case dtString:
              GroupValueSetString(v, static_cast<TQZStringAVLTree*>(tree)->StringKey(best));
              break;
            case dtVariant:
              GroupValueSetAsVariant(v, static_cast<TQZVariantAVLTree*>(tree)->VariantKey(best));
              break;
            default:
              GroupValueSetFloat(v, static_cast<TQZFloatAVLTree*>(tree)->FloatKey(best));
              break;
          }
        } else {
          GroupValueClear(v);
        }
        DeleteInHeap(tree);
        StoreUnaligned<TQZTypedAVLTree*>(extra, nullptr);
        break;
      }
      case gdUniqueCount: {
        auto* tree = LoadUnaligned<TQZTypedAVLTree*>(extra);
        GroupValueSetInteger(v, tree->Count());
        DeleteInHeap(tree);
        StoreUnaligned<TQZTypedAVLTree*>(extra, nullptr);
        break;
      }
      case gdOnly:
        if (v.State == gvsConflict) v.State = gvsNull;
        break;
      case gdConcat: {
        const TQZGroupDataConcatInfo& info = *f.Concat;
        auto* builder = LoadUnaligned<std::string*>(extra);
        auto* tree = LoadUnaligned<TQZStringAVLTree*>(extra + 8);
        if (info.Sort && tree) {
          bool first = true;
          const bool ascending = info.SortDirection == sdAsc;
          TQZAVLTreeIterator it;
          for (void* node = ascending ? tree->First(it) : tree->Last(it); node;
               node = ascending ? tree->Next(it) : tree->Prev(it)) {
            const int64_t times =
                info.UniqueOnly ? 1
                                : LoadUnaligned<int64_t>(static_cast<uint8_t*>(tree->DataOf(node)));
            for (int64_t t = 0; t < times; ++t) {
              AppendConcat(*builder, tree->StringKey(node), info, !first);
              first = false;
            }
          }
        }
        GroupValueSetString(v, *builder);
        DeleteInHeap(builder);
        DeleteInHeap(tree);
        StoreUnaligned<std::string*>(extra, nullptr);
        StoreUnaligned<TQZStringAVLTree*>(extra + 8, nullptr);
        break;
      }
      default:
        break;
    }
  }
}

void TQZGroupDataSet::FreeGroups() noexcept {
  if (!fHeap) return;
  TImpl* m = fImpl.get();
  HeapScope(fHeap.get(), [&] {
    for (TQZGroupDataSetItem* item = fLastItem; item; item = item->Prev) {
      for (int32_t j = 0; j < AggregateCount(); ++j) {
        if (item->Values) GroupValueFinalize(item->Values[j]);
        const int32_t offset = fExtraOffsets.empty() ? -1 : fExtraOffsets[j];
        if (offset < 0 || !item->Extra) continue;
        uint8_t* extra = item->Extra + offset;
        switch (fFunctions[j]) {
          case gdMode:
          case gdUniqueCount: {
            auto* tree = LoadUnaligned<TQZTypedAVLTree*>(extra);
            DeleteInHeap(tree);
            break;
          }
          case gdConcat: {
            auto* builder = LoadUnaligned<std::string*>(extra);
            auto* tree = LoadUnaligned<TQZStringAVLTree*>(extra + 8);
            DeleteInHeap(builder);
            DeleteInHeap(tree);
            break;
          }
          default:
            break;
        }
      }
      // The key lives inside the group's block: its strings are released, the memory goes
      // with the heap.
      if (fDimValuesCached && GroupCount() > 0 && fKeyMetaData && item->Key.KeyTuple)
        fKeyMetaData->ClearTuple(item->Key.KeyTuple);
    }
    if (m && fKeyMetaData) {
      ReleaseBorrowedKeys();  // before LastKey is freed: it may borrow
      for (uint8_t** t : {&m->LastKey, &m->Probe, &m->SortA, &m->SortB})
        fKeyMetaData->FreeTuple(*t, fHeap.get());
      for (uint8_t*& t : m->Batch) fKeyMetaData->FreeTuple(t, fHeap.get());
      m->Current = nullptr;
    }
  });
  fLastItem = nullptr;
  fItems.clear();
  fCount = 0;
  if (m) {
    ClearValueProxies(m->KeyProxies);
    ClearValueProxies(m->ProbeProxies);
    ClearValueProxies(m->FactProxies);
  }
  fPrevRows = nullptr;
  fKeyMetaData.reset();
  fHeap.reset();
}

// ---------------------------------------------------------------------------------------
// Reading.

Variant TQZGroupDataSet::KeyValue(int64_t index, int32_t keyIndex) const {
  const TQZGroupDataSetItem* item = fItems[index];
  if (fDimValuesCached) {
    Variant v = fKeyMetaData->GetAsVariant(item->Key.KeyTuple, keyIndex);
    return v.IsNullOrEmpty() ? Variant::Null() : v;
  }
  return fDataSource->AsVariant(item->Key.FirstRow, fGroupColumns[keyIndex]);
}

// ---------------------------------------------------------------------------------------
// Medians.

bool TQZGroupDataSet::CalculateMedians(const TQZGroupStepProgress& progress) {
  struct TColumn {
    int32_t Index;   // aggregate position
    int32_t Column;  // source column
    int32_t Offset;
    bool DateTime;
    Ref<IQZValuesReader> Reader;  // the column's own reader for Float and DateTime columns
  };
  std::vector<TColumn> columns;
  for (int32_t j = 0; j < AggregateCount(); ++j) {
    if (fFunctions[j] != gdMedian) continue;
    const TQZDataType type = fColumnTypes[j];
    columns.push_back({j, fAggregateColumns[j], fExtraOffsets[j], type == dtDateTime,
                       type == dtFloat || type == dtDateTime
                           ? OwnReader(fDataSource.get(), fAggregateColumns[j], type)
                           : nullptr});
  }
  if (columns.empty() || !fPrevRows || fStopped) {
    fPrevRows = nullptr;
    fRowGroups = nullptr;
    return true;
  }
  IQZDataSource* source = fDataSource.get();
  const int64_t* prev = fPrevRows->Data();
  // The values of a Float column read in blocks are gathered per group in one pass over the
  // rows (each group's values in a run, in the order of their rows); the other columns are read
  // along each group's previous-row links. Either way a group's walks feed the same values.
  struct TGathered {
    bool Used = false;
    std::vector<double> Values;
    std::vector<int64_t> Starts;  // per group by creation order, and the end
  };
  std::vector<TGathered> gathered(columns.size());
  const int64_t rowCount = source->get_RowCount();
  for (size_t k = 0; k < columns.size() && fRowGroups; ++k) {
    const TColumn& c = columns[k];
    const Ref<IQZValuesBatchReader> batch =
        c.DateTime ? nullptr : BlockReaderOf(c.Reader.get(), dtFloat);
    if (!batch) continue;
    TGathered& run = gathered[k];
    std::vector<int64_t>& start = run.Starts;
    start.assign(static_cast<size_t>(fCount + 1), 0);
    for (TQZGroupDataSetItem* item : Items())
      start[static_cast<size_t>(LoadUnaligned<int64_t>(item->Extra + 8))] =
          LoadUnaligned<TQZGroupMedianArea>(item->Extra + c.Offset).Count;
    int64_t at = 0;
    for (int64_t& s : start) at += std::exchange(s, at);
    run.Values.resize(static_cast<size_t>(start.back()));
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    constexpr int64_t kRead = 4096;
    std::vector<double> block(static_cast<size_t>(kRead));
    std::vector<uint8_t> nulls(static_cast<size_t>(kRead));
    bool fits = true;  // every group's values fill its run exactly
    for (int64_t base = 0; base < rowCount && fits; base += kRead) {
      if (progress && (base / kRead) % 16 == 15 && !progress(0)) return false;
      const auto count = static_cast<size_t>(std::min(kRead, rowCount - base));
      batch->ReadFloats(base, TQZFloatBatch(block.data(), count),
                        TQZNullsBatch(nulls.data(), count));
      const uint32_t* groups = fRowGroups.get() + base;
      for (size_t i = 0; i < count; ++i) {
        if (nulls[i]) continue;
        int64_t& slot = next[groups[i]];
        if (slot == start[groups[i] + 1]) {
          fits = false;
          break;
        }
        run.Values[static_cast<size_t>(slot++)] = block[i];
      }
    }
    for (int64_t g = 0; g < fCount && fits; ++g)
      fits = next[static_cast<size_t>(g)] == start[static_cast<size_t>(g + 1)];
    run.Used = fits;
    if (!fits) run = TGathered();
  }
  TQZGroupMedian median;
  int64_t steps = 0;
  for (int64_t g = 0; g < fCount; ++g) {
    TQZGroupDataSetItem* item = fItems[static_cast<size_t>(g)];
    const int64_t last = LoadUnaligned<int64_t>(item->Extra);
    const int64_t number = LoadUnaligned<int64_t>(item->Extra + 8);
    for (size_t k = 0; k < columns.size(); ++k) {
      const TColumn& c = columns[k];
      TQZGroupDataValue& v = item->Values[c.Index];
      const TQZGroupMedianArea area = LoadUnaligned<TQZGroupMedianArea>(item->Extra + c.Offset);
      const auto walk = [&](TQZMedianSink& sink) -> bool {
        if (const TGathered& run = gathered[k]; run.Used) {
          // The group's gathered run.
          const double* x = run.Values.data();
          const auto at = static_cast<size_t>(number);
          for (int64_t i = run.Starts[at]; i < run.Starts[at + 1]; ++i) {
            if ((++steps & 255) == 0 && progress &&
                !progress(static_cast<int32_t>(MulDiv64(g, 100, fCount))))
              return false;
            sink.Add(x[i]);
          }
          return true;
        }
        // The group's rows from its last one back along the previous-row links.
        for (int64_t r = last; r >= 0; r = prev[r]) {
          if ((++steps & 255) == 0 && progress &&
              !progress(static_cast<int32_t>(MulDiv64(g, 100, fCount))))
            return false;
          double d;
          if (IQZValuesReader* reader = c.Reader.get()) {
            if (c.DateTime ? reader->GetValueAsDateTime(r, d) : reader->GetValueAsFloat(r, d))
              sink.Add(d);
          } else if (c.DateTime ? source->GetValueAsDateTime(r, c.Column, d)
                                : source->GetValueAsFloat(r, c.Column, d)) {
            sink.Add(d);
          }
        }
        return true;
      };
      const TQZMedianResult result =
          area.Count > 0 ? median.Calculate(area, walk) : TQZMedianResult{};
      if (result.State == msStopped) return false;
      if (result.State == msValue)
        GroupValueSetFloat(v, result.Value);
      else
        GroupValueClear(v);
    }
  }
  fPrevRows = nullptr;
  fRowGroups = nullptr;
  return true;
}

// ---------------------------------------------------------------------------------------
// Sorting.

// The key tuples of groups for the sort: the cached tuples, or each group's first row read into
// one of two buffers.
class TQZGroupDataSet::TSorter {
 public:
  explicit TSorter(TQZGroupDataSet& set) : fSet(set) {
    TImpl& m = *set.fImpl;
    if (!set.fDimValuesCached) {
      if (m.ProbeProxies.Proxies.empty()) {
        CreateValueProxies(m.ProbeProxies, set.fDataSource.get(), set.fGroupColumns);
        m.ProbeValues.clear();
        for (auto& p : m.ProbeProxies.Proxies)
          m.ProbeValues.push_back(static_cast<IQZValue*>(p.get()));
      }
      if (!m.SortA) set.fKeyMetaData->AllocTuple(m.SortA, set.fHeap.get());
      if (!m.SortB) set.fKeyMetaData->AllocTuple(m.SortB, set.fHeap.get());
    }
  }
  const uint8_t* operator()(const TQZGroupDataSetItem* item, bool second) {
    if (fSet.fDimValuesCached) return item->Key.KeyTuple;
    TImpl& m = *fSet.fImpl;
    uint8_t* buffer = second ? m.SortB : m.SortA;
    SetValueProxiesRow(m.ProbeProxies, item->Key.FirstRow);
    fSet.ReadKey(buffer, m.ProbeValues);
    return buffer;
  }

 private:
  TQZGroupDataSet& fSet;
};

const uint8_t* TQZGroupDataSet::GroupKey(int64_t index) {
  TSorter keys(*this);
  return keys(fItems[static_cast<size_t>(index)], false);
}

void TQZGroupDataSet::SortGroups(const TQZGroupStepProgress& progress,
                                 const TQZLocaleSettings* orderSettings) {
  if (fCount < 2 || GroupCount() == 0 || fStopped) return;
  TSorter keys(*this);
  TQZGroupKeySorter<TQZGroupDataSetItem*, TSorter> sorter(keys, *fKeyMetaData, orderSettings,
                                                          progress, fCount);
  TQZGroupDataSetItem** items = fItems.data();
  if (fDimValuesCached) {
    std::vector<TQZGroupDataSetItem*> tmp(fItems.size());
    sorter.MergeSort(items, tmp.data(), 0, fCount);
  } else {
    sorter.QuickSort(items, 0, fCount - 1);
  }
}

}  // namespace qz
