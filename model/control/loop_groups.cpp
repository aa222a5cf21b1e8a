#include "model/control/loop_groups.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/text/strutils.h"
#include "core/values/batch_read.h"
#include "data/table/column_proxies.h"
#include "data/table/typed_trees.h"

namespace qz {

namespace {

// A memo in front of the key tree: the node last found for a key with the same bytes. A hit
// needs the row's key to be bytewise the node's own key, which makes it an equal key, so the
// tree's answer never changes; keys equal in the tree's order but not in their bytes (texts
// the locale compares alike) just miss and go to the tree.
class TKeyMemo {
 public:
  explicit TKeyMemo(const TQZTupleMetaData* layout, const TQZTupleAVLTree* tree)
      : fLayout(layout), fTree(tree) {
    fSlots.resize(1024);
  }
  // The node of key, or nil; hash is the key's hash.
  void* Find(const uint8_t* key, uint64_t hash) const {
    const size_t mask = fSlots.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const TSlot& slot = fSlots[i];
      if (!slot.Node) return nullptr;
      if (slot.Hash == hash && fLayout->SameTuplesBytewise(key, fTree->TupleOf(slot.Node))) {
        return slot.Node;
      }
    }
  }
  void Add(uint64_t hash, void* node) {
    if ((fCount + 1) * 2 > fSlots.size()) Grow();
    Place(hash, node);
    ++fCount;
  }

 private:
  struct TSlot {
    uint64_t Hash = 0;
    void* Node = nullptr;
  };
  void Place(uint64_t hash, void* node) {
    const size_t mask = fSlots.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (fSlots[i].Node) i = (i + 1) & mask;
    fSlots[i] = {hash, node};
  }
  void Grow() {
    std::vector<TSlot> old(fSlots.size() * 2);
    old.swap(fSlots);
    for (const TSlot& slot : old)
      if (slot.Node) Place(slot.Hash, slot.Node);
  }
  const TQZTupleMetaData* fLayout;
  const TQZTupleAVLTree* fTree;
  std::vector<TSlot> fSlots;
  size_t fCount = 0;
};

// A dense number for each distinct Integer value, in the order the values first come (a null
// is one more key, kept aside).
class TIntegerIds {
 public:
  TIntegerIds() { fSlots.resize(1024); }
  int32_t& NullId() noexcept { return fNull; }
  // The number of value, a new one when it is new.
  int32_t IdOf(int64_t value) {
    size_t mask = fSlots.size() - 1;
    for (size_t i = Hash(value) & mask;; i = (i + 1) & mask) {
      TSlot& slot = fSlots[i];
      if (slot.Id < 0) {
        const auto id = static_cast<int32_t>(fValues.size());
        if ((fValues.size() + 1) * 2 > fSlots.size()) {
          Grow();
          mask = fSlots.size() - 1;
          size_t j = Hash(value) & mask;
          while (fSlots[j].Id >= 0) j = (j + 1) & mask;
          fSlots[j] = {value, id};
        } else {
          slot = {value, id};
        }
        fValues.push_back(value);
        return id;
      }
      if (slot.Value == value) return slot.Id;
    }
  }
  // Brings value's first slot near, for a lookup a few rows later.
  void Prefetch(int64_t value) const noexcept {
    __builtin_prefetch(&fSlots[Hash(value) & (fSlots.size() - 1)]);
  }
  // The distinct values by number (the null's number, when there is one, holds no value here).
  const std::vector<int64_t>& Values() const noexcept { return fValues; }
  // A null's number, taken after the values seen so far.
  int32_t AddNull() {
    fNull = static_cast<int32_t>(fValues.size());
    fValues.push_back(0);
    return fNull;
  }

 private:
  struct TSlot {
    int64_t Value = 0;
    int32_t Id = -1;
  };
  static size_t Hash(int64_t value) noexcept {
    const uint64_t h = static_cast<uint64_t>(value) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  void Grow() {
    std::vector<TSlot> old(fSlots.size() * 2);
    old.swap(fSlots);
    const size_t mask = fSlots.size() - 1;
    for (const TSlot& slot : old) {
      if (slot.Id < 0) continue;
      size_t i = Hash(slot.Value) & mask;
      while (fSlots[i].Id >= 0) i = (i + 1) & mask;
      fSlots[i] = slot;
    }
  }
  std::vector<TSlot> fSlots;
  std::vector<int64_t> fValues;
  int32_t fNull = -1;
};

// One Integer key: every row gets the dense number of its value in one pass over the column
// read in blocks; the distinct values are then put in the tuples' order (nulls first, then
// ascending), and the groups, their keys and the row order follow from the numbers. The same
// plan as the tree gives, without a tree lookup per row (false: cancelled).
// The plan of the hashed paths: each row's number, each number's group and the groups' first
// positions give the row order, rows in source order within a group.
void LayOutPlan(int64_t n, const int32_t* rowIds, const std::vector<int32_t>& groupOf,
                std::shared_ptr<std::vector<int64_t>> starts,
                const std::shared_ptr<TQZTupleVector>& keys, TQZLoopGroupPlan& plan) {
  std::vector<int64_t> next(*starts);
  auto order = std::make_shared<std::vector<int64_t>>(static_cast<size_t>(n));
  for (int64_t j = 0; j < n; ++j) {
    const auto g = static_cast<size_t>(groupOf[static_cast<size_t>(rowIds[j])]);
    (*order)[static_cast<size_t>(next[g]++)] = j;
  }
  plan.RowCount = n;
  plan.GroupSize = 0;
  plan.GroupCount = static_cast<int64_t>(starts->size());
  plan.RowOrder = std::move(order);
  plan.GroupStarts = std::move(starts);
  plan.Keys = keys;
}

bool GroupByIntegerKey(IQZDataSource* source, int32_t column, const std::function<bool()>& step,
                       const std::shared_ptr<TQZTupleVector>& keys, TQZLoopGroupPlan& plan) {
  const int64_t n = source->get_RowCount();
  Ref<IQZValuesReader> reader;
  source->GetColumnReader(column, reader);
  TIntegerIds ids;
  std::vector<int64_t> counts;
  auto rowIds = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(n));
  constexpr int64_t kBlock = 4096;
  std::vector<int64_t> values(static_cast<size_t>(std::min(n, kBlock)));
  std::vector<uint8_t> nulls(values.size());
  for (int64_t start = 0; start < n; start += kBlock) {
    const auto count = static_cast<size_t>(std::min(kBlock, n - start));
    ReadIntegerBatch(*reader, start, TQZIntegerBatch(values.data(), count),
                     TQZNullsBatch(nulls.data(), count));
    // The slots of the rows a little ahead are fetched while the current ones are looked up.
    constexpr size_t kAhead = 16;
    for (size_t k = 0; k < std::min(count, kAhead); ++k) ids.Prefetch(values[k]);
    for (size_t k = 0; k < count; ++k) {
      if (k + kAhead < count) ids.Prefetch(values[k + kAhead]);
      int32_t id = nulls[k] ? ids.NullId() : ids.IdOf(values[k]);
      if (id < 0) id = ids.AddNull();
      if (static_cast<size_t>(id) == counts.size()) counts.push_back(0);
      ++counts[static_cast<size_t>(id)];
      rowIds[static_cast<size_t>(start) + k] = id;
      if (step && !step()) return false;
    }
  }
  // The numbers in key order: a null first, then the values ascending.
  const std::vector<int64_t>& distinct = ids.Values();
  std::vector<int32_t> sorted;
  sorted.reserve(distinct.size());
  for (int32_t id = 0; id < static_cast<int32_t>(distinct.size()); ++id)
    if (id != ids.NullId()) sorted.push_back(id);
  std::sort(sorted.begin(), sorted.end(), [&](int32_t a, int32_t b) {
    return distinct[static_cast<size_t>(a)] < distinct[static_cast<size_t>(b)];
  });
  if (ids.NullId() >= 0) sorted.insert(sorted.begin(), ids.NullId());
  const TQZTupleMetaData& layout = keys->Layout();
  auto starts = std::make_shared<std::vector<int64_t>>();
  starts->reserve(sorted.size());
  std::vector<int32_t> groupOf(distinct.size());
  int64_t offset = 0;
  for (int32_t id : sorted) {
    groupOf[static_cast<size_t>(id)] = static_cast<int32_t>(starts->size());
    starts->push_back(offset);
    offset += counts[static_cast<size_t>(id)];
    uint8_t* key = nullptr;
    layout.AllocTuple(key, layout.Heap());
    if (id != ids.NullId()) layout.SetAsInteger(key, 0, distinct[static_cast<size_t>(id)]);
    keys->Adopt(key);
  }
  LayOutPlan(n, rowIds.get(), groupOf, std::move(starts), keys, plan);
  return true;
}

// A dense number for each distinct text, by its bytes, in the order the texts first come.
// Each new text is copied once into a key tuple of its own; the table's views go to the
// tuple's copy, so the texts read in a block need not outlive it.
class TStringIds {
 public:
  explicit TStringIds(const TQZTupleMetaData& layout) : fLayout(layout), fSeed(ProcessHashSeed()) {
    fSlots.resize(1024);
  }
  TStringIds(const TStringIds&) = delete;
  TStringIds& operator=(const TStringIds&) = delete;
  ~TStringIds() {
    for (uint8_t*& t : fTuples)
      if (t) fLayout.FreeTuple(t, fLayout.Heap());
  }
  // The number of text, a new one (with its key tuple) when it is new.
  int32_t IdOf(std::string_view text) {
    const uint64_t hash = HashBytes(text.data(), text.size(), fSeed);
    size_t mask = fSlots.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
      const TSlot& slot = fSlots[i];
      if (slot.Id < 0) break;
      if (slot.Hash == hash && fViews[static_cast<size_t>(slot.Id)] == text) return slot.Id;
    }
    const int32_t id = NewTuple();
    fLayout.SetAsString(fTuples.back(), 0, text);
    fViews.back() = TQZStringRef::ViewOf(LoadTupleString(fTuples.back()));
    if ((fViews.size() + 1) * 2 > fSlots.size()) Grow();
    Place(hash, id);
    return id;
  }
  // A null's number (a null key tuple), taken the first time.
  int32_t NullId() {
    if (fNull < 0) fNull = NewTuple();
    return fNull;
  }
  int32_t Count() const noexcept { return static_cast<int32_t>(fTuples.size()); }
  const uint8_t* Tuple(int32_t id) const { return fTuples[static_cast<size_t>(id)]; }
  // Hands the tuple of id over to the caller.
  uint8_t* Release(int32_t id) { return std::exchange(fTuples[static_cast<size_t>(id)], nullptr); }

 private:
  struct TSlot {
    uint64_t Hash = 0;
    int32_t Id = -1;
  };
  const char* LoadTupleString(const uint8_t* tuple) const {
    const char* p = nullptr;
    std::memcpy(&p, tuple + fLayout.Offset(0), sizeof(p));
    return p;
  }
  int32_t NewTuple() {
    uint8_t* tuple = nullptr;
    fLayout.AllocTuple(tuple, fLayout.Heap());
    fTuples.push_back(tuple);
    fViews.emplace_back();
    return static_cast<int32_t>(fTuples.size() - 1);
  }
  void Place(uint64_t hash, int32_t id) {
    const size_t mask = fSlots.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    while (fSlots[i].Id >= 0) i = (i + 1) & mask;
    fSlots[i] = {hash, id};
  }
  void Grow() {
    std::vector<TSlot> old(fSlots.size() * 2);
    old.swap(fSlots);
    for (const TSlot& slot : old)
      if (slot.Id >= 0) Place(slot.Hash, slot.Id);
  }
  const TQZTupleMetaData& fLayout;
  uint64_t fSeed;
  std::vector<TSlot> fSlots;
  std::vector<uint8_t*> fTuples;
  std::vector<std::string_view> fViews;
  int32_t fNull = -1;
};

// One String key: every row gets the dense number of its text's bytes in one pass over the
// column read in blocks; only the distinct texts are then put in the tuples' order (nulls
// first, then by the layout's text compare). Texts the compare finds equal though their bytes
// differ make one group, keyed by the text that came first, as in the tree (false: cancelled).
bool GroupByStringKey(IQZDataSource* source, int32_t column, const std::function<bool()>& step,
                      const std::shared_ptr<TQZTupleVector>& keys, TQZLoopGroupPlan& plan) {
  const int64_t n = source->get_RowCount();
  const TQZTupleMetaData& layout = keys->Layout();
  Ref<IQZValuesReader> reader;
  source->GetColumnReader(column, reader);
  TStringIds ids(layout);
  std::vector<int64_t> counts;
  auto rowIds = std::make_unique_for_overwrite<int32_t[]>(static_cast<size_t>(n));
  constexpr int64_t kBlock = 4096;
  std::vector<std::string_view> values(static_cast<size_t>(std::min(n, kBlock)));
  std::vector<uint8_t> nulls(values.size());
  for (int64_t start = 0; start < n; start += kBlock) {
    const auto count = static_cast<size_t>(std::min(kBlock, n - start));
    TQZStringBatchStore store;
    ReadStringBatch(*reader, start, TQZStringBatch(values.data(), count), store,
                    TQZNullsBatch(nulls.data(), count));
    for (size_t k = 0; k < count; ++k) {
      const int32_t id = nulls[k] ? ids.NullId() : ids.IdOf(values[k]);
      if (static_cast<size_t>(id) == counts.size()) counts.push_back(0);
      ++counts[static_cast<size_t>(id)];
      rowIds[static_cast<size_t>(start) + k] = id;
      if (step && !step()) return false;
    }
  }
  // The numbers in key order; among equal keys the first come first.
  std::vector<int32_t> sorted(static_cast<size_t>(ids.Count()));
  for (int32_t id = 0; id < ids.Count(); ++id) sorted[static_cast<size_t>(id)] = id;
  std::sort(sorted.begin(), sorted.end(), [&](int32_t a, int32_t b) {
    const int32_t r = layout.CompareTupleData(ids.Tuple(a), ids.Tuple(b));
    return r != 0 ? r < 0 : a < b;
  });
  auto starts = std::make_shared<std::vector<int64_t>>();
  std::vector<int32_t> groupOf(static_cast<size_t>(ids.Count()));
  int64_t offset = 0;
  const uint8_t* groupKey = nullptr;  // the key of the last group, now the vector's
  for (const int32_t id : sorted) {
    if (!groupKey || layout.CompareTupleData(groupKey, ids.Tuple(id)) != 0) {
      starts->push_back(offset);
      groupKey = ids.Release(id);
      keys->Adopt(const_cast<uint8_t*>(groupKey));
    }
    groupOf[static_cast<size_t>(id)] = static_cast<int32_t>(starts->size() - 1);
    offset += counts[static_cast<size_t>(id)];
  }
  LayOutPlan(n, rowIds.get(), groupOf, std::move(starts), keys, plan);
  return true;
}

}  // namespace

TQZTupleVector::TQZTupleVector(std::span<const TQZDataType> dataTypes)
    : fLayout(std::make_unique<TQZTupleMetaData>(dataTypes, nullptr, &fHeap)) {}

TQZTupleVector::~TQZTupleVector() {
  for (uint8_t*& t : fTuples) fLayout->FreeTuple(t, &fHeap);
}

TQZLoopGroupPlan FixedGroupSizePlan(int64_t rowCount, int64_t groupSize) {
  TQZLoopGroupPlan plan;
  plan.RowCount = rowCount;
  plan.GroupSize = groupSize;
  plan.GroupCount = rowCount / groupSize + (rowCount % groupSize > 0 ? 1 : 0);
  return plan;
}

TQZLoopGroupPlan FixedGroupCountPlan(int64_t rowCount, int64_t groupCount) {
  TQZLoopGroupPlan plan;
  plan.RowCount = rowCount;
  plan.GroupSize = -1;
  plan.GroupCount = std::min(groupCount, rowCount);
  return plan;
}

bool GroupByUniqueValues(const TQZObject* sender, IQZDataSource* source,
                         std::span<const std::string> columns, const std::function<bool()>& step,
                         TQZLoopGroupPlan& plan) {
  return detail::GroupByUniqueValuesImpl(sender, source, columns, step, plan, true);
}

bool detail::GroupByUniqueValuesImpl(const TQZObject* sender, IQZDataSource* source,
                                     std::span<const std::string> columns,
                                     const std::function<bool()>& step, TQZLoopGroupPlan& plan,
                                     bool memo) {
  const int64_t n = source->get_RowCount();
  Ref<IQZColumnInfos> defs = source->get_ColumnDefs();
  std::vector<int32_t> indexes;
  std::vector<TQZDataType> types;
  for (const std::string& name : columns) {
    Ref<IQZColumnInfo> column = defs ? defs->FindColumnInfo(name) : nullptr;
    if (!column) CreateSenderErrorFmt(sender, SLoopGroupColumnNotFound, {name})->Raise();
    indexes.push_back(column->get_Index());
    types.push_back(column->get_DataType());
  }
  auto keys = std::make_shared<TQZTupleVector>(types);
  TQZTupleMetaData* layout = keys->MutableLayout();
  // One Integer key needs no tree lookup per row.
  if (memo && types.size() == 1 && types[0] == dtInteger && n < std::numeric_limits<int32_t>::max())
    return GroupByIntegerKey(source, indexes[0], step, keys, plan);
  if (memo && types.size() == 1 && types[0] == dtString && n < std::numeric_limits<int32_t>::max())
    return GroupByStringKey(source, indexes[0], step, keys, plan);

  // The tree's nodes live in a heap of their own; their tuples in the key vector's, so that
  // the keys outlive the tree.
  TQZLinearHeap treeHeap;
  TQZTupleAVLTree tree(layout, true, &treeHeap);
  tree.SetDataSize(sizeof(int64_t));
  auto counter = [&tree](void* node) -> int64_t& {
    return *static_cast<int64_t*>(tree.DataOf(node));
  };
  bool completed = true;
  std::vector<void*> rowNode(static_cast<size_t>(n));
  {
    TQZColumnValueProxies proxies;
    CreateValueProxies(proxies, source, indexes);
    std::vector<IQZValue*> values;
    for (auto& p : proxies.Proxies) values.push_back(p.get());
    TQZTuple key(layout);
    TKeyMemo known(layout, &tree);
    for (int64_t j = 0; j < n; ++j) {
      SetValueProxiesRow(proxies, j);
      key.SetValues(values);
      void* node = nullptr;
      bool existed = false;
      if (memo) {
        const uint64_t hash = layout->HashTuple(key.Data);
        node = known.Find(key.Data, hash);
        existed = node != nullptr;
        if (!node) {
          node = tree.FindOrAddTuple(key, existed);
          known.Add(hash, node);
        }
      } else {
        node = tree.FindOrAddTuple(key, existed);
      }
      counter(node) = existed ? counter(node) + 1 : 1;
      rowNode[static_cast<size_t>(j)] = node;
      if (step && !step()) {
        completed = false;
        break;
      }
    }
  }
  if (completed) {
    auto starts = std::make_shared<std::vector<int64_t>>();
    starts->reserve(static_cast<size_t>(tree.Count()));
    int64_t offset = 0;
    TQZAVLTreeIterator it;
    for (void* node = tree.First(it); node; node = tree.Next(it)) {
      const int64_t c = counter(node);
      counter(node) = offset;
      starts->push_back(offset);
      offset += c;
    }
    auto order = std::make_shared<std::vector<int64_t>>(static_cast<size_t>(n));
    for (int64_t j = 0; j < n; ++j) {
      int64_t& position = counter(rowNode[static_cast<size_t>(j)]);
      (*order)[static_cast<size_t>(position++)] = j;
    }
    // The keys move to the vector in key order; the tree keeps none of them.
    for (void* node = tree.First(it); node; node = tree.Next(it)) keys->Adopt(tree.TupleOf(node));
    plan.RowCount = n;
    plan.GroupSize = 0;
    plan.GroupCount = static_cast<int64_t>(starts->size());
    plan.RowOrder = std::move(order);
    plan.GroupStarts = std::move(starts);
    plan.Keys = std::move(keys);
  } else {
    // The tree's tuples were never handed over: free them with the tree.
    tree.SetKeepTuples(false);
  }
  return completed;
}

void* TQZLoopGroupRows::GetInterfaceEntry(const TGUID& iid) noexcept {
  if (IsArrayWireIID<IArray<int64_t>>(iid)) return static_cast<IArray<int64_t>*>(this);
  return TQZImplements::GetInterfaceEntry(iid);
}

void TQZSequentialFilteredRows::SetGroup(int64_t g) {
  if (fGroupSize > 0) {
    fStart = g * fGroupSize;
    fCount = std::min(fGroupSize, fRowCount - fStart);
    return;
  }
  // The products in 128 bits never overflow.
  using wide = __int128;
  fStart = static_cast<int64_t>(wide{g} * fRowCount / fGroupCount);
  fCount = static_cast<int64_t>(wide{g + 1} * fRowCount / fGroupCount) - fStart;
}

void TQZFilteredRows::SetGroup(int64_t g) {
  const auto& starts = *fGroupStarts;
  fStart = starts[static_cast<size_t>(g)];
  const int64_t end = g + 1 == static_cast<int64_t>(starts.size())
                          ? static_cast<int64_t>(fRowOrder->size())
                          : starts[static_cast<size_t>(g + 1)];
  fCount = end - fStart;
}

Ref<TQZLoopGroupRows> CreateGroupRows(const TQZLoopGroupPlan& plan) {
  if (plan.GroupSize == 0) return Make<TQZFilteredRows>(plan.RowOrder, plan.GroupStarts);
  return Make<TQZSequentialFilteredRows>(plan.GroupSize, plan.GroupCount, plan.RowCount);
}

}  // namespace qz
