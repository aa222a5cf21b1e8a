/*
 * Joins two tables by their key columns and serves the result as a view that copies no cells.
 * BuildJoinMaps groups rows by key and records, for an output row, the row of each table or -1.
 * TQZJoinDataEngine keeps these maps with their sources in fResult, and a read goes from column
 * token and output row through them to a source cell. One Integer key column on both sides takes a
 * faster road than keys compared as bytes, and both must give the same row order. fResult and
 * fColumnSources change under the lock of fInputReads held exclusively, with fLock taken inside
 * it.
 */
#include "nodes/transform/join/join_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/registry/vendors.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_types.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"
#include "core/values/batch_read.h"
#include "core/values/enum_description.h"
#include "core/values/null_float.h"
#include "core/values/value_convert.h"
#include "data/table/column_readers.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/model_vendors.h"

namespace qz {

namespace {

// Filled by RegisterJoinNode and handed back by FinalizeJoinNode, so the two must be called as a
// pair.
TQZRegisteredSingletonRegistration gJoinVendorReg;

constexpr std::string_view kJoinTypeCaptions[] = {"Inner join", "Left join", "Right join",
                                                  "Full join", "Difference"};
// The order matters: entry 0 also captions input port 0 and entry 1 input port 1, in
// GetInputPortCaption.
constexpr std::string_view kTableTypeCaptions[] = {"Main table", "Joined table"};

}  // namespace

// Accepts ASCII letters, digits and underscores, with no digit in front: "Join_2" passes, "2Join"
// fails on its first character and the empty string fails at once. The ranges are compared
// directly, so the answer does not depend on the locale, and the bytes of a non-ASCII UTF-8 letter
// are refused.
bool IsNamePrefixIdentifier(std::string_view s) {
  if (s.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(s[0])) return false;
  for (char c : s)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

namespace {

void PutBytes(std::string& key, const void* data, size_t size) {
  key.append(static_cast<const char*>(data), size);
}

// -0.0 as 0.0 and every NaN as one NaN: equal keys give equal bytes.
void PutDouble(std::string& key, double v) {
  // Not an empty step: -0.0 compares equal to 0 but differs in its sign bit, so the assignment
  // changes the bytes that go into the key.
  if (v == 0) v = 0;
  if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  PutBytes(key, &bits, sizeof bits);
}

// The length goes in front so that neighbouring cells cannot run together: without it the key
// cells "ab", "c" and "a", "bc" would both give "abc" and join rows that differ.
void PutString(std::string& key, const std::string& s) {
  const uint64_t n = s.size();
  PutBytes(key, &n, sizeof n);
  key += s;
}

}  // namespace

// Appends one cell to a key: a mark byte 1 and the value, or the single byte 0 for a null. An
// Integer cell takes nine bytes and a Boolean two. A null thus has bytes of its own and equals any
// other null, so rows with null keys do find partners. Both sides of a join must pass the same
// type for a key column, or equal values would give different bytes.
void PutJoinKeyCell(std::string& key, IQZDataSource* source, int64_t row, int32_t column,
                    TQZDataType type) {
  const size_t at = key.size();
  key.push_back('\1');
  bool has = false;
  switch (type) {
    case dtInteger: {
      int64_t v = 0;
      has = source->GetValueAsInteger(row, column, v);
      if (has) PutBytes(key, &v, sizeof v);
      break;
    }
    case dtFloat: {
      double v = 0;
      has = source->GetValueAsFloat(row, column, v);
      if (has) PutDouble(key, v);
      break;
    }
    case dtDateTime: {
      double v = 0;
      has = source->GetValueAsDateTime(row, column, v);
      if (has) PutDouble(key, v);
      break;
    }
    case dtBoolean: {
      bool v = false;
      has = source->GetValueAsBoolean(row, column, v);
      if (has) key.push_back(v ? '\1' : '\0');
      break;
    }
    case dtString: {
      std::string v;
      has = source->GetValueAsString(row, column, v);
      if (has) PutString(key, v);
      break;
    }
    default: {
      // A column of no fixed key type tags each value with a letter, so the text "5" and the
      // number 5 stay different keys. What converts to a float is compared as one, whatever its
      // own numeric type, and the rest is compared by its text under a tag apart from real
      // strings.
      const Variant v = source->AsVariant(row, column);
      if (v.IsNullOrEmpty()) break;
      has = true;
      double d = 0;
      if (VarIsDataType(v, dtString)) {
        key.push_back('s');
        PutString(key, VarToStr(v));
      } else if (!VarIsDataType(v, dtNone) && TryVarToFloat(v, d)) {
        key.push_back('n');
        PutDouble(key, d);
      } else {
        key.push_back('o');
        PutString(key, VarToStr(v));
      }
      break;
    }
  }
  // Only the mark pushed at the start has to be taken back: each branch writes value bytes after
  // it knows that there is a value. Cells appended earlier lie before at and stay.
  if (!has) {
    key.resize(at);
    key.push_back('\0');
  }
}

// Row counts are products of group sizes, so a join of two moderate tables can pass the int64
// range. Both helpers raise on that instead of letting a wrapped count size the maps.
int64_t CheckedAdd(int64_t a, int64_t b, const TQZObject* sender) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r))
    CreateSenderErrorFmt(sender, SJoinRowCountExceeded, {std::numeric_limits<int64_t>::max()})
        ->Raise();
  return r;
}
int64_t CheckedMul(int64_t a, int64_t b, const TQZObject* sender) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r))
    CreateSenderErrorFmt(sender, SJoinRowCountExceeded, {std::numeric_limits<int64_t>::max()})
        ->Raise();
  return r;
}

// Gives the offsets of the groups when rows are laid out group by group: group g takes start[g] up
// to start[g + 1]. Counting one place to the right makes the running sum yield starts directly.
// For groups 0, 1, 0 the counts are 0, 2, 1 and the result is 0, 2, 3. Group numbers must lie in 0
// to groupCount - 1.
void GroupStarts(const std::vector<int32_t>& groups, size_t groupCount,
                 std::vector<int64_t>& start) {
  start.assign(groupCount + 1, 0);
  for (int32_t g : groups) ++start[static_cast<size_t>(g) + 1];
  for (size_t g = 0; g < groupCount; ++g) start[g + 1] += start[g];
}

// Lists the rows group by group with a counting sort. Rows are visited in ascending order, so they
// stay ascending inside a group, which the output order of the join relies on. For groups 0, 1, 0
// the rows come out as 0, 2, 1: rows 0 and 2 of group 0, then row 1.
void GroupRows(const std::vector<int32_t>& groups, size_t groupCount, std::vector<int64_t>& start,
               std::vector<int64_t>& rows) {
  GroupStarts(groups, groupCount, start);
  rows.assign(groups.size(), 0);
  // A copy that moves forward as the groups fill, because callers still need start unchanged to
  // find each group.
  std::vector<int64_t> next(start.begin(), start.end() - 1);
  for (size_t r = 0; r < groups.size(); ++r)
    rows[static_cast<size_t>(next[static_cast<size_t>(groups[r])]++)] = static_cast<int64_t>(r);
}

// ---------------------------------------------------------------------------------------

int64_t TQZJoinMaps::SourceRow(int32_t table, int64_t r) const noexcept {
  // An output row out of range answers -1, the same as a row without a partner, so callers need
  // one test for both.
  if (r < 0 || r >= ResultRows) return -1;
  switch (Mode) {
    case 0: {
      const TQZJoinRowMap& map = table == 0 ? Main : Joined;
      return static_cast<size_t>(r) < map.size() ? map[static_cast<size_t>(r)] : -1;
    }
    case 1:
      // Output row r is source row r. A side whose row count was set to 0 answers -1 instead,
      // which is how a result says that one table contributes nothing without storing a map.
      return (table == 0 ? MainRows : JoinedRows) < 1 ? -1 : r;
    default:
      // Every main row with every joined row, the joined one running fastest: with 2 main and 3
      // joined rows, output row 4 is main row 4 / 3 = 1 and joined row 4 % 3 = 1. If one side is
      // empty, the other is passed through row by row, and the zero tests also keep the division
      // from a zero divisor.
      if (table == 0) {
        if (MainRows == 0) return -1;
        return JoinedRows == 0 ? r : r / JoinedRows;
      }
      return JoinedRows == 0 ? -1 : r % JoinedRows;
  }
}

namespace {

// The key column of side when it is one Integer column compared as Integer: its cells then read
// in blocks as they stand; -1 otherwise.
int32_t SingleIntegerKeyColumn(const TQZJoinKeySide& side) {
  if (!side.Source || side.Columns.size() != 1 || side.Types[0] != dtInteger) return -1;
  // The type of the key pair alone does not settle it: the column itself must hold Integers too. A
  // column number out of range answers -1, which sends the side down the general road.
  Ref<IQZColumns> columns = side.Source->get_Columns();
  if (!columns || side.Columns[0] < 0 || side.Columns[0] >= columns->get_Count()) return -1;
  Ref<IQZColumnInfo> column = columns->ColumnInfoAt(side.Columns[0]);
  return column && column->get_DataType() == dtInteger ? side.Columns[0] : -1;
}

}  // namespace

namespace join_detail {

// The groups of Integer key values in order of first appearance (a null its own group): an
// open-addressing table of group numbers. Every bit of a value reaches the low bits the mask
// keeps (keys that are multiples of a large power of two too).
class TIntegerKeyGroups {
 public:
  // Shifts bring high bits down and multiplications carry low bits up. Without the mixing, keys
  // such as multiples of 2^40 would all start at slot 0 under a mask of 1023 and each probe would
  // walk the whole run. Group numbers come from the order of first appearance, so they do not
  // depend on this function.
  static size_t Hash(int64_t v) noexcept {
    uint64_t h = static_cast<uint64_t>(v);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }
  // The group of value, a new one when it is the first.
  int32_t Add(int64_t v) {
    // Linear probing with wrap-around by the mask. The walk ends at the value itself or at a free
    // slot, and a free slot is there because the table is kept about half empty.
    size_t at = Hash(v) & fMask;
    while (fSlots[at].Group >= 0 && fSlots[at].Value != v) at = (at + 1) & fMask;
    if (fSlots[at].Group >= 0) return fSlots[at].Group;
    const int32_t g = NewGroup(v);
    fSlots[at] = {v, g};
    // The 513th group doubles a table of 1024 slots. The null group is counted although it takes
    // no slot, which only makes the growth come a little earlier.
    if (fValues.size() * 2 > fSlots.size()) Grow();
    return g;
  }
  // The stored 0 is a filler that keeps fValues in step with the group numbers. The null group
  // never enters the slots, so a real key 0 gets a group of its own, and loops over fValues have
  // to skip fNullGroup.
  int32_t AddNull() {
    if (fNullGroup < 0) fNullGroup = NewGroup(0);
    return fNullGroup;
  }
  // The group of value; -1 for none.
  int32_t Find(int64_t v) const noexcept {
    size_t at = Hash(v) & fMask;
    while (fSlots[at].Group >= 0 && fSlots[at].Value != v) at = (at + 1) & fMask;
    // A free slot holds group -1, so a missing value needs no branch of its own.
    return fSlots[at].Group;
  }
  int32_t NullGroup() const noexcept { return fNullGroup; }
  size_t Count() const noexcept { return fValues.size(); }
  // Once every value is added: values in a narrow range (a few times more slots than groups)
  // are then found by their offset from the least in an array of groups.
  void Seal() {
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    for (size_t g = 0; g < fValues.size(); ++g) {
      if (static_cast<int32_t>(g) == fNullGroup) continue;
      lo = std::min(lo, fValues[g]);
      hi = std::max(hi, fValues[g]);
    }
    // No values, or nulls alone: fDense stays empty and FindBlock goes on probing the slots.
    if (hi < lo) return;
    // Subtracted as unsigned, since the distance between the least and the greatest int64 does not
    // fit a signed one.
    const uint64_t range = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    // With 3000 groups a range below 12000 qualifies, and a small table gets up to 4096 entries
    // regardless. The second limit caps the array at 2^26 entries of four bytes, 256 MiB, however
    // many groups there are.
    if (range >= std::max<uint64_t>(4 * fValues.size(), 4096) || range >= (uint64_t{1} << 26))
      return;
    fLeast = lo;
    // Gaps between the values keep -1, no group. From here on FindBlock looks only in this array,
    // so a value added after Seal would not be found by it.
    fDense.assign(static_cast<size_t>(range) + 1, -1);
    for (size_t g = 0; g < fValues.size(); ++g)
      if (static_cast<int32_t>(g) != fNullGroup)
        fDense[static_cast<size_t>(static_cast<uint64_t>(fValues[g]) - static_cast<uint64_t>(lo))] =
            static_cast<int32_t>(g);
  }
  // The groups of a block of values (a null flag set: the null group); -1 for none.
  void FindBlock(const int64_t* values, const uint8_t* nulls, size_t n, int32_t* groups) const {
    if (!fDense.empty()) {
      const uint64_t size = fDense.size();
      const auto least = static_cast<uint64_t>(fLeast);
      for (size_t i = 0; i < n; ++i) {
        // One unsigned comparison covers both ends of the range. With a least value of 10 and 5
        // entries, 12 gives offset 2, while 8 wraps round to 2^64 - 2 and fails the size test just
        // as 15 does.
        const uint64_t at = static_cast<uint64_t>(values[i]) - least;
        groups[i] = at < size ? fDense[static_cast<size_t>(at)] : -1;
      }
    } else {
      for (size_t i = 0; i < n; ++i) groups[i] = Find(values[i]);
    }
    // Nulls come last because the value beside a null flag was looked up like any other and its
    // group has to be overwritten. If the indexed side had no null, fNullGroup is -1 and the row
    // finds no partner.
    for (size_t i = 0; i < n; ++i)
      if (nulls[i]) groups[i] = fNullGroup;
  }
  // The key bytes of group g as PutJoinKeyCell gives them.
  std::string KeyOf(size_t g) const {
    // Needed when one side of a join goes through the Integer road and the other through the tuple
    // road: the groups are then matched by these bytes. Value 7 gives the mark 1 and its eight
    // bytes, exactly what a dtInteger cell appends.
    std::string key;
    if (static_cast<int32_t>(g) == fNullGroup) {
      key.push_back('\0');
    } else {
      key.push_back('\1');
      PutBytes(key, &fValues[g], sizeof fValues[g]);
    }
    return key;
  }

 private:
  // The group number is the position in fValues, so numbers run without gaps in order of first
  // appearance.
  int32_t NewGroup(int64_t v) {
    fValues.push_back(v);
    return static_cast<int32_t>(fValues.size() - 1);
  }
  // Doubling keeps the slot count a power of two, which the mask depends on. The stored values are
  // distinct, so placing them again only needs a free slot and no comparison.
  void Grow() {
    fSlots.assign(fSlots.size() * 2, TSlot{});
    fMask = fSlots.size() - 1;
    for (size_t g = 0; g < fValues.size(); ++g) {
      if (static_cast<int32_t>(g) == fNullGroup) continue;
      size_t at = Hash(fValues[g]) & fMask;
      while (fSlots[at].Group >= 0) at = (at + 1) & fMask;
      fSlots[at] = {fValues[g], static_cast<int32_t>(g)};
    }
  }

  // A value beside its group (one load per probe); group -1: a free slot.
  struct TSlot {
    int64_t Value = 0;
    int32_t Group = -1;
  };
  std::vector<int64_t> fValues;  // of each group (0 for the null group)
  // The slot count must be a power of two and fMask one less, or probing would miss slots.
  std::vector<TSlot> fSlots = std::vector<TSlot>(1024);
  size_t fMask = 1023;
  int32_t fNullGroup = -1;
  std::vector<int32_t> fDense;  // group of value fLeast + i (after Seal)
  int64_t fLeast = 0;
};

}  // namespace join_detail

namespace {

using join_detail::TIntegerKeyGroups;

// Rows read per batch, 65536. It is also the pace of the cancel question, asked once per block,
// and BuildIntegerJoinMaps adds this many rows to its progress at each question.
constexpr int64_t kKeyBlock = 0x10000;

// The rows of one Integer key column numbered by group as the tuple road numbers them (groups
// in order of first appearance, a null its own group): values read in blocks.
bool GroupIntegerJoinKeys(IQZDataSource* source, int32_t column, int64_t n,
                          std::vector<int32_t>& groups, TIntegerKeyGroups& index,
                          const std::function<bool()>& cancelled) {
  Ref<IQZValuesReader> reader;
  source->GetColumnReader(column, reader);
  if (!reader) return false;
  // Sized for the largest block that occurs, so a short table does not allocate a full one. With
  // no rows the buffers are empty and the loop below does not run.
  std::vector<int64_t> values(static_cast<size_t>(std::min(n, kKeyBlock)));
  std::vector<uint8_t> nulls(values.size());
  for (int64_t start = 0; start < n; start += kKeyBlock) {
    if (cancelled && cancelled()) return false;
    // The last block may be shorter: 70000 rows are read as 65536 and 4464.
    const auto m = static_cast<size_t>(std::min(kKeyBlock, n - start));
    ReadIntegerBatch(*reader, start, TQZIntegerBatch(values.data(), m),
                     TQZNullsBatch(nulls.data(), m));
    // groups must already hold n items, since the blocks are written through a plain pointer and
    // nothing here resizes it.
    int32_t* out = groups.data() + start;
    for (size_t i = 0; i < m; ++i) out[i] = nulls[i] ? index.AddNull() : index.Add(values[i]);
  }
  return true;
}

bool IndexIntegerJoinKeys(IQZDataSource* source, int32_t column, int64_t n,
                          std::vector<int32_t>& groups, std::vector<std::string>& groupKeys,
                          const std::function<bool()>& cancelled) {
  // The value index lives only for this call: the caller gets the group of each row and the key
  // bytes of each group, in the same form as from the tuple road.
  TIntegerKeyGroups index;
  if (!GroupIntegerJoinKeys(source, column, n, groups, index, cancelled)) return false;
  groupKeys.clear();
  groupKeys.reserve(index.Count());
  for (size_t g = 0; g < index.Count(); ++g) groupKeys.push_back(index.KeyOf(g));
  return true;
}

}  // namespace

bool IndexJoinKeys(const TQZJoinKeySide& side, std::vector<int32_t>& groups,
                   std::vector<std::string>& groupKeys, const std::function<bool()>& cancelled) {
  const int64_t n = side.Source ? side.Source->get_RowCount() : 0;
  groups.assign(static_cast<size_t>(n), 0);
  // Both roads number groups by first appearance and give the same key bytes, so a caller may
  // index its two sides by different roads and still match them by key.
  if (const int32_t column = SingleIntegerKeyColumn(side); column >= 0) {
    groupKeys.clear();
    return IndexIntegerJoinKeys(side.Source, column, n, groups, groupKeys, cancelled);
  }
  return IndexJoinKeyTuples(side, groups, groupKeys, cancelled);
}

bool IndexJoinKeyTuples(const TQZJoinKeySide& side, std::vector<int32_t>& groups,
                        std::vector<std::string>& groupKeys,
                        const std::function<bool()>& cancelled) {
  const int64_t n = side.Source ? side.Source->get_RowCount() : 0;
  groups.assign(static_cast<size_t>(n), 0);
  groupKeys.clear();
  std::unordered_map<std::string, int32_t> index;
  // Room for the worst case, where every row has its own key, so the table is not rehashed while
  // it fills.
  index.reserve(static_cast<size_t>(n));
  std::string key;
  for (int64_t r = 0; r < n; ++r) {
    // Asked at row 0 and then every 65536 rows. The callback in BuildJoinMaps advances its count
    // by the same amount per question, so the two numbers have to change together.
    if ((r & 0xFFFF) == 0 && cancelled && cancelled()) return false;
    key.clear();
    for (size_t k = 0; k < side.Columns.size(); ++k)
      PutJoinKeyCell(key, side.Source, r, side.Columns[k], side.Types[k]);
    // The number offered is the one the next new key would get; for a known key it is ignored and
    // the stored group is used. The key buffer is reused from row to row, so a new key is copied
    // into groupKeys.
    auto [it, added] = index.try_emplace(key, static_cast<int32_t>(groupKeys.size()));
    if (added) groupKeys.push_back(key);
    groups[static_cast<size_t>(r)] = it->second;
  }
  return true;
}

// Defined here because fIntegers owns a TIntegerKeyGroups, a type complete only in this file, and
// destroying it needs the full definition.
TQZJoinKeyIndex::TQZJoinKeyIndex() = default;
TQZJoinKeyIndex::~TQZJoinKeyIndex() = default;

// Indexes one table by key so that FindRows can look up the rows of driver in it. Everything from
// an earlier build is cleared first, and fGroupCount is set last, so a build that returns false
// leaves a group count of 0.
bool TQZJoinKeyIndex::Build(const TQZJoinKeySide& side, const TQZJoinKeySide& driver,
                            const std::function<bool()>& cancelled) {
  const int64_t n = side.Source ? side.Source->get_RowCount() : 0;
  fGroups.assign(static_cast<size_t>(n), 0);
  fKeys.clear();
  fByKey.clear();
  fIntegers.reset();
  fGroupCount = 0;
  // Both sides have to qualify: FindRows takes the Integer road whenever fIntegers is set, and it
  // reads the driver's column as Integer cells there.
  if (const int32_t column = SingleIntegerKeyColumn(side);
      column >= 0 && SingleIntegerKeyColumn(driver) >= 0) {
    fIntegers = std::make_unique<TIntegerKeyGroups>();
    if (!GroupIntegerJoinKeys(side.Source, column, n, fGroups, *fIntegers, cancelled)) return false;
    fIntegers->Seal();
    fGroupCount = fIntegers->Count();
    return true;
  }
  if (!IndexJoinKeyTuples(side, fGroups, fKeys, cancelled)) return false;
  fByKey.reserve(fKeys.size());
  for (size_t g = 0; g < fKeys.size(); ++g) fByKey.emplace(fKeys[g], static_cast<int32_t>(g));
  fGroupCount = fKeys.size();
  return true;
}

// Writes the group of each driver row in begin to end - 1, so groups must have room for end -
// begin items. The driver must have the key columns given to Build. A row whose key is not indexed
// gets -1.
void TQZJoinKeyIndex::FindRows(const TQZJoinKeySide& driver, int64_t begin, int64_t end,
                               int32_t* groups) const {
  // An empty or reversed range leaves before the subtraction, which would turn a negative length
  // into a huge size_t.
  if (end <= begin) return;
  const auto m = static_cast<size_t>(end - begin);
  if (fIntegers) {
    Ref<IQZValuesReader> reader;
    driver.Source->GetColumnReader(driver.Columns[0], reader);
    if (reader) {
      for (int64_t at = begin; at < end; at += kKeyBlock) {
        const auto k = static_cast<size_t>(std::min(kKeyBlock, end - at));
        // Left uninitialised because the batch writes all k values and flags before FindBlock
        // reads them.
        const auto values = std::make_unique_for_overwrite<int64_t[]>(k);
        const auto nulls = std::make_unique_for_overwrite<uint8_t[]>(k);
        ReadIntegerBatch(*reader, at, TQZIntegerBatch(values.get(), k),
                         TQZNullsBatch(nulls.get(), k));
        fIntegers->FindBlock(values.get(), nulls.get(), k, groups + (at - begin));
      }
      return;
    }
    // A driver without a column reader: its cells one by one.
    for (size_t i = 0; i < m; ++i) {
      const int64_t r = begin + static_cast<int64_t>(i);
      int64_t v = 0;  // no value: the null key, as PutJoinKeyCell gives it
      groups[i] = driver.Source->GetValueAsInteger(r, driver.Columns[0], v)
                      ? fIntegers->Find(v)
                      : fIntegers->NullGroup();
    }
    return;
  }
  std::string key;
  for (size_t i = 0; i < m; ++i) {
    key.clear();
    for (size_t k = 0; k < driver.Columns.size(); ++k)
      PutJoinKeyCell(key, driver.Source, begin + static_cast<int64_t>(i), driver.Columns[k],
                     driver.Types[k]);
    // Matches by the bytes PutJoinKeyCell wrote on both sides, hence the driver's own column
    // numbers but types that agree with those of the indexed side.
    auto it = fByKey.find(key);
    groups[i] = it == fByKey.end() ? -1 : it->second;
  }
}

// For callers without progress display: a nil process makes each step count as done and not
// cancelled.
TQZJoinMaps BuildJoinMaps(TQZJoinType type, const TQZJoinKeySide& main,
                          const TQZJoinKeySide& joined, int64_t mainRows, int64_t joinedRows,
                          const TQZObject* sender) {
  TQZJoinMaps maps;
  BuildJoinMaps(type, main, joined, mainRows, joinedRows, sender, nullptr, maps);
  return maps;
}

namespace {

// A child process of progress started with total; nil without progress.
Ref<IQZProgressTrackerProcess> ChildProcess(IQZProgressTrackerProcess* progress,
                                            std::string_view caption, int64_t total) {
  Ref<IQZProgressTrackerProcess> child;
  if (!progress) return child;
  progress->CreateChildProcess(child, caption, 0, nullptr);
  // The total is given once here; later steps report how much of it is done. A caller has to allow
  // for a nil child also when progress is set.
  if (child) child->StartProcess(total);
  return child;
}

// Steps a child process by the rows done since the last step; false once it is cancelled.
class TRowSteps {
 public:
  explicit TRowSteps(IQZProgressTrackerProcess* process) : fProcess(process) {}
  // Takes the number of rows done so far and passes on the difference: calls with 0, 65536 and
  // 131072 step by 0, 65536 and 65536. Without a process it says go on.
  bool operator()(int64_t done) {
    if (!fProcess) return true;
    const int64_t step = done - fDone;
    fDone = done;
    return fProcess->Step(step);
  }
  void Complete() {
    if (fProcess) fProcess->Complete(kNoStatuses);
  }

 private:
  // Not owned: the caller keeps its Ref to the process alive for as long as the steps are in use.
  IQZProgressTrackerProcess* fProcess;
  int64_t fDone = 0;
};

// The maps of a join keyed by one Integer column on each side: the partner side (the joined
// table; the main one for the right join) indexed by value on this thread, then the driver's
// keys read in blocks on the process pool, each row's partner group found in that index. Each
// chunk of driver rows counts its output first and then fills its own range, so the maps are
// the row-by-row walk's: the driver's rows ascending, each with its partner group's rows
// ascending, the full join's unmatched joined rows after them in joined order. The progress
// steps and their cancel come between rounds of chunks on this thread.
bool BuildIntegerJoinMaps(TQZJoinType type, const TQZJoinKeySide& main,
                          const TQZJoinKeySide& joined, int32_t mainColumn, int32_t joinedColumn,
                          const TQZObject* sender, IQZProgressTrackerProcess* progress,
                          TQZJoinMaps& maps) {
  // The driver is the side whose rows set the output order and are kept by an outer join: the
  // joined table for a right join, the main one otherwise. The code below is written once for
  // driver and other, and only the last lines turn them back into main and joined.
  const bool right = type == jtRightJoin;
  const bool difference = type == jtDifference;
  // True for the difference as well, but its branches are taken before outer is asked.
  const bool outer = type != jtJoin;
  const TQZJoinKeySide& driver = right ? joined : main;
  const TQZJoinKeySide& other = right ? main : joined;
  const int32_t driverColumn = right ? joinedColumn : mainColumn;
  const int32_t otherColumn = right ? mainColumn : joinedColumn;
  const int64_t driverCount = driver.Source->get_RowCount();
  const int64_t otherCount = other.Source->get_RowCount();
  Ref<IQZProgressTrackerProcess> mainStep, joinedStep;
  if (!difference)
    mainStep = ChildProcess(progress, "Main table indexing", main.Source->get_RowCount());
  joinedStep = ChildProcess(progress, "Joined table indexing", joined.Source->get_RowCount());
  IQZProgressTrackerProcess* otherStep = right ? mainStep.get() : joinedStep.get();
  // Cancels the whole process as well as the stage and hands back false, so a stage can end with
  // one return.
  auto stop = [&] {
    if (progress) progress->CancelProcess(kNoStatuses);
    return false;
  };
  // The partner side by value, its rows of each group ascending.
  std::vector<int32_t> otherGroups(static_cast<size_t>(otherCount));
  TIntegerKeyGroups index;
  {
    TRowSteps steps(otherStep);
    int64_t done = 0;
    // Each question reports the rows finished before the block about to be read, then counts that
    // block in advance. The last block is therefore not stepped and is covered by Complete.
    if (!GroupIntegerJoinKeys(other.Source, otherColumn, otherCount, otherGroups, index, [&] {
          const bool go = steps(done);
          done += kKeyBlock;
          return !go;
        }))
      return stop();
    steps.Complete();
  }
  index.Seal();
  std::vector<int64_t> otherStart, otherRows;
  // The difference asks only whether a partner exists, so the rows of each group are not listed,
  // and groupSize below must not be called for it.
  if (!difference) GroupRows(otherGroups, index.Count(), otherStart, otherRows);
  // The difference reads the driver's keys as its output's generation, the others as the
  // driver's indexing.
  Ref<IQZProgressTrackerProcess> generation;
  if (difference) generation = ChildProcess(progress, "Output data set generation", driverCount);
  IQZProgressTrackerProcess* driverStep = difference ? generation.get()
                                          : right    ? joinedStep.get()
                                                     : mainStep.get();
  Ref<IQZValuesReader> reader;
  // One reader serves all the pool tasks below, so it has to bear batch reads from several threads
  // at a time.
  driver.Source->GetColumnReader(driverColumn, reader);
  if (!reader) return stop();
  auto groupSize = [&](int32_t g) {
    return otherStart[static_cast<size_t>(g) + 1] - otherStart[static_cast<size_t>(g)];
  };
  // The partner group of each driver row (-1 none) and each chunk's output count.
  constexpr int64_t kChunkRows = kKeyBlock;
  // Rounded up: 150000 driver rows give 3 chunks, the last of 18928 rows, and an empty driver
  // gives none.
  const int64_t chunks = (driverCount + kChunkRows - 1) / kChunkRows;
  const int64_t workers = std::max<int64_t>(1, TQZThreadPool::GetGlobal()->ProcessorCount());
  // How much is started between two chances to cancel: with 8 workers a round is 32 chunks, about
  // two million rows. A larger round spreads the work better but makes a cancel wait longer.
  const int64_t perRound = workers * 4;
  auto chunkEnd = [&](int64_t c) { return std::min(driverCount, (c + 1) * kChunkRows); };
  // Left uninitialised: the chunks cover every driver row, and FindBlock writes the partner of
  // each before anything reads it.
  std::vector<int32_t, TQZUninitializedAllocator<int32_t>> partnerOf(
      static_cast<size_t>(driverCount));
  // Counts go in one place to the right of their chunk, so that the running sum below turns them
  // into the first output row of each chunk.
  std::vector<int64_t> chunkStart(static_cast<size_t>(chunks) + 1, 0);
  // One byte per partner group, because several tasks set marks at once and packed bits would
  // share a byte. For the other join types it stays empty, which doubles as the test whether to
  // mark at all.
  std::vector<uint8_t> otherMatched(type == jtFullJoin ? index.Count() : 0);
  std::atomic<bool> overflow{false};
  {
    TRowSteps steps(driverStep);
    for (int64_t first = 0; first < chunks; first += perRound) {
      const int64_t tasks = std::min(perRound, chunks - first);
      // The steps of the whole round are taken before its tasks start, so the process is called
      // from this thread only and a cancel leaves no task running.
      for (int64_t c = first; c < first + tasks; ++c)
        if (!steps(c * kChunkRows)) return difference ? false : stop();
      RunPoolTasks(tasks, workers, [&](int64_t t) {
        const int64_t c = first + t;
        const int64_t begin = c * kChunkRows, end = chunkEnd(c);
        const auto m = static_cast<size_t>(end - begin);
        // Uninitialised: the batch writes every value and flag.
        const auto values = std::make_unique_for_overwrite<int64_t[]>(m);
        const auto nulls = std::make_unique_for_overwrite<uint8_t[]>(m);
        ReadIntegerBatch(*reader, begin, TQZIntegerBatch(values.get(), m),
                         TQZNullsBatch(nulls.get(), m));
        int32_t* partner = partnerOf.data() + begin;
        index.FindBlock(values.get(), nulls.get(), m, partner);
        int64_t count = 0;
        for (size_t i = 0; i < m; ++i) {
          const int32_t g = partner[i];
          if (difference) {
            count += g < 0 ? 1 : 0;
            continue;
          }
          if (g < 0) {
            count += outer ? 1 : 0;
            continue;
          }
          // Several chunks may meet the same group and store the same 1, so the store has to be
          // atomic but needs no order: the marks are read after the tasks have ended.
          if (!otherMatched.empty())
            std::atomic_ref<uint8_t>(otherMatched[static_cast<size_t>(g)])
                .store(1, std::memory_order_relaxed);
          // A task only notes the overflow. The error is raised after the rounds on the calling
          // thread, and the wrapped count is not used.
          if (__builtin_add_overflow(count, groupSize(g), &count))
            overflow.store(true, std::memory_order_relaxed);
        }
        // Each task writes an element of its own, so the counts need no lock.
        chunkStart[static_cast<size_t>(c) + 1] = count;
      });
    }
    if (!difference) steps.Complete();
  }
  // Each driver row's partner was found with its key; the result count is summed from them
  // under "Index mapping" (the difference maps nothing: its rows are its generation).
  Ref<IQZProgressTrackerProcess> mapping;
  if (!difference) mapping = ChildProcess(progress, "Index mapping", chunks);
  // An addition sure to overflow, used to raise the same row count error that CheckedAdd gives
  // elsewhere.
  if (overflow.load()) CheckedAdd(std::numeric_limits<int64_t>::max(), 1, sender);
  // Turns counts into starts: counts of 3, 2 and 4 stored as 0, 3, 2, 4 become 0, 3, 5, 9, so
  // chunk 2 begins at output row 5 and 9 rows come out in all. The sum is checked, since chunks
  // that fit one by one may not fit together.
  for (int64_t c = 0; c < chunks; ++c)
    chunkStart[static_cast<size_t>(c) + 1] = CheckedAdd(chunkStart[static_cast<size_t>(c) + 1],
                                                        chunkStart[static_cast<size_t>(c)], sender);
  int64_t total = chunkStart.back();
  if (difference) {
    // The main rows whose key has no partner; direct while every row is kept.
    TRowSteps steps(generation.get());
    // No main row was dropped, so output row and main row are the same number and no map needs to
    // be stored. JoinedRows of 0 makes SourceRow answer -1 for the joined table.
    if (total == driverCount) {
      maps.Mode = 1;
      maps.ResultRows = driverCount;
      maps.JoinedRows = 0;
    } else {
      TQZJoinRowMap kept;
      kept.reserve(static_cast<size_t>(total));
      for (int64_t r = 0; r < driverCount; ++r)
        if (partnerOf[static_cast<size_t>(r)] < 0) kept.push_back(r);
      maps.Mode = 0;
      maps.ResultRows = static_cast<int64_t>(kept.size());
      maps.Main = std::move(kept);
      // The two maps must be equally long, so the joined side is filled with -1.
      maps.Joined.assign(maps.Main.size(), -1);
    }
    steps.Complete();
    return true;
  }
  // Counts the joined rows that no driver row reached. The loop that appends them at the end uses
  // the same test, and the two have to agree, since the maps are sized from this total.
  if (type == jtFullJoin)
    for (size_t j = 0; j < otherGroups.size(); ++j)
      if (!otherMatched[static_cast<size_t>(otherGroups[j])]) total = CheckedAdd(total, 1, sender);
  TRowSteps(mapping.get()).Complete();
  generation = ChildProcess(progress, "Output data set generation", driverCount);
  TRowSteps steps(generation.get());
  TQZJoinRowMap driverMap(static_cast<size_t>(total)), otherMap(static_cast<size_t>(total));
  for (int64_t first = 0; first < chunks; first += perRound) {
    const int64_t tasks = std::min(perRound, chunks - first);
    // A cancel here leaves the caller's row maps empty: the ones being filled are local and are
    // moved out only at the end.
    for (int64_t c = first; c < first + tasks; ++c)
      if (!steps(c * kChunkRows)) return false;
    RunPoolTasks(tasks, workers, [&](int64_t t) {
      const int64_t c = first + t;
      // The chunk writes from its own start up to the start of the next, as counted before. Ranges
      // of different chunks do not meet, so tasks fill the shared arrays without a lock, provided
      // this loop emits exactly the rows that were counted.
      auto at = static_cast<size_t>(chunkStart[static_cast<size_t>(c)]);
      int64_t* d = driverMap.data();
      int64_t* o = otherMap.data();
      for (int64_t r = c * kChunkRows; r < chunkEnd(c); ++r) {
        const int32_t partner = partnerOf[static_cast<size_t>(r)];
        if (partner < 0) {
          // An outer join keeps the row with -1 for the other side; the inner join drops it, and
          // the count above left it out as well.
          if (outer) {
            d[at] = r;
            o[at++] = -1;
          }
          continue;
        }
        // The driver row is repeated for each row of its partner group: row 5 with partner rows 2
        // and 7 gives the pairs 5, 2 and 5, 7.
        const int64_t* rows = otherRows.data() + otherStart[static_cast<size_t>(partner)];
        const int64_t size = groupSize(partner);
        for (int64_t i = 0; i < size; ++i) {
          d[at] = r;
          o[at++] = rows[i];
        }
      }
    });
  }
  if (type == jtFullJoin) {
    // The rows from the chunks end here, and the unmatched joined rows fill the rest up to total.
    auto at = static_cast<size_t>(chunkStart.back());
    for (size_t j = 0; j < otherGroups.size(); ++j)
      if (!otherMatched[static_cast<size_t>(otherGroups[j])]) {
        driverMap[at] = -1;
        otherMap[at++] = static_cast<int64_t>(j);
      }
  }
  steps.Complete();
  maps.Mode = 0;
  maps.ResultRows = total;
  // Both operands are variables of one type, so the choice names one of them and the move takes
  // its storage without copying. For a right join the driver is the joined table, hence the swap.
  maps.Main = std::move(right ? otherMap : driverMap);
  maps.Joined = std::move(right ? driverMap : otherMap);
  return true;
}

}  // namespace

bool BuildJoinMaps(TQZJoinType type, const TQZJoinKeySide& main, const TQZJoinKeySide& joined,
                   int64_t mainRows, int64_t joinedRows, const TQZObject* sender,
                   IQZProgressTrackerProcess* progress, TQZJoinMaps& maps) {
  // Starts from a fresh object, so maps used before carry nothing over. False from this function
  // means a run that did not finish, and the maps are then not a result.
  maps = TQZJoinMaps{};
  maps.MainRows = mainRows;
  maps.JoinedRows = joinedRows;
  // Without key columns there is nothing to index and the result follows from the row counts. The
  // inner join gives no rows, the left and right joins pass their own table through with the other
  // count set to 0, and the full join pairs every row with every row: 3 main and 4 joined rows
  // give 12.
  if (main.Columns.empty()) {
    switch (type) {
      case jtJoin:
        maps.Mode = 1;
        maps.ResultRows = 0;
        break;
      case jtLeftJoin:
        maps.JoinedRows = 0;
        maps.ResultRows = mainRows;
        break;
      case jtRightJoin:
        maps.MainRows = 0;
        maps.ResultRows = joinedRows;
        break;
      case jtFullJoin:
        maps.Mode = 2;
        // With one table empty the product would be 0, but a full join still shows the rows of the
        // other, which SourceRow serves in the same mode.
        maps.ResultRows = mainRows == 0     ? joinedRows
                          : joinedRows == 0 ? mainRows
                                            : CheckedMul(mainRows, joinedRows, sender);
        break;
      default:
        maps.ResultRows = mainRows;
        break;
    }
    return true;
  }
  // The Integer road asks the sources for their row counts, so it is taken only if these equal the
  // counts passed in. A source that is not active is passed with 0 rows and may differ. A column
  // of 0 or more implies a source, so the pointers are not nil where they are used.
  if (const int32_t mainColumn = SingleIntegerKeyColumn(main),
      joinedColumn = SingleIntegerKeyColumn(joined);
      mainColumn >= 0 && joinedColumn >= 0 && mainRows == main.Source->get_RowCount() &&
      joinedRows == joined.Source->get_RowCount())
    return BuildIntegerJoinMaps(type, main, joined, mainColumn, joinedColumn, sender, progress,
                                maps);
  // Both tables indexed at once on the process pool; the group numbers of the joined table are
  // matched to the main table's by their key bytes.
  std::vector<int32_t> mainGroups, joinedGroups;
  std::vector<std::string> mainKeys, joinedKeys;
  auto index = [](const TQZJoinKeySide& side, std::vector<int32_t>& groups,
                  std::vector<std::string>& keys, IQZProgressTrackerProcess* step) {
    TRowSteps steps(step);
    int64_t done = 0;
    // The added 0x10000 is the distance between two questions in the indexing loops. Complete is
    // called only for a finished side, so a cancelled process is not reported as done.
    const bool finished = IndexJoinKeys(side, groups, keys, [&] {
      const bool go = steps(done);
      done += 0x10000;
      return !go;
    });
    if (finished) steps.Complete();
    return finished;
  };
  // The difference needs no groups of main rows: their keys are built row by row further down and
  // looked up among the joined keys.
  if (type == jtDifference) {
    Ref<IQZProgressTrackerProcess> step =
        ChildProcess(progress, "Joined table indexing", joinedRows);
    if (!index(joined, joinedGroups, joinedKeys, step.get())) return false;
  } else {
    Ref<IQZProgressTrackerProcess> mainStep =
        ChildProcess(progress, "Main table indexing", mainRows);
    Ref<IQZProgressTrackerProcess> joinedStep =
        ChildProcess(progress, "Joined table indexing", joinedRows);
    // Two separate flags, each written by one task, so that neither needs a lock.
    bool mainDone = false, joinedDone = false;
    std::vector<Ref<IQZWorkItem>> tasks;
    tasks.push_back(TQZThreadPool::GetGlobal()->QueueExecutable(
        [&] { mainDone = index(main, mainGroups, mainKeys, mainStep.get()); }));
    tasks.push_back(TQZThreadPool::GetGlobal()->QueueExecutable(
        [&] { joinedDone = index(joined, joinedGroups, joinedKeys, joinedStep.get()); }));
    // The tasks refer to local variables of this function, so the wait must come before any
    // return. The results are read only after it.
    WaitForAllAndRaise(tasks);
    if (!mainDone || !joinedDone) {
      if (progress) progress->CancelProcess(kNoStatuses);
      return false;
    }
  }
  // The keys are views into the strings of joinedKeys, which saves a copy of each. joinedKeys must
  // therefore not be changed or moved while this index is in use.
  std::unordered_map<std::string_view, int32_t> joinedIndex;
  joinedIndex.reserve(joinedKeys.size());
  for (size_t g = 0; g < joinedKeys.size(); ++g)
    joinedIndex.emplace(joinedKeys[g], static_cast<int32_t>(g));
  // The rows of each group only for the side whose partner groups are walked (the other side of
  // the driver); the driver's groups need only their sizes; the difference asks the joined keys
  // alone.
  const bool right = type == jtRightJoin;
  std::vector<int64_t> joinedStart, joinedRowsByGroup;
  if (right)
    GroupStarts(joinedGroups, joinedKeys.size(), joinedStart);
  else if (type != jtDifference)
    GroupRows(joinedGroups, joinedKeys.size(), joinedStart, joinedRowsByGroup);

  if (type == jtDifference) {
    // The main rows whose key has no partner; direct while every row is kept.
    Ref<IQZProgressTrackerProcess> generation =
        ChildProcess(progress, "Output data set generation", mainRows);
    TRowSteps steps(generation.get());
    std::string key;
    bool direct = true;
    TQZJoinRowMap kept;
    for (int64_t r = 0; r < mainRows; ++r) {
      if ((r & 0xFFFF) == 0 && !steps(r)) return false;
      key.clear();
      for (size_t k = 0; k < main.Columns.size(); ++k)
        PutJoinKeyCell(key, main.Source, r, main.Columns[k], main.Types[k]);
      const bool matched = joinedIndex.count(key) != 0;
      // Nothing is stored until the first row has to go; then the rows before it are filled in at
      // once. If rows 0 and 1 stay and row 2 is matched, kept becomes 0, 1, and an unmatched row 3
      // is added after them.
      if (matched && direct) {
        direct = false;
        kept.reserve(static_cast<size_t>(r));
        for (int64_t k = 0; k < r; ++k) kept.push_back(k);
      }
      if (!matched && !direct) kept.push_back(r);
    }
    steps.Complete();
    if (direct) {
      maps.Mode = 1;
      maps.ResultRows = mainRows;
      maps.JoinedRows = 0;
    } else {
      maps.Mode = 0;
      maps.ResultRows = static_cast<int64_t>(kept.size());
      maps.Main = std::move(kept);
      maps.Joined.assign(maps.Main.size(), -1);
    }
    return true;
  }

  // Partner of each main group (-1 none) and of each joined group, found under "Index mapping"
  // (a step per block of the driving side's groups).
  // The main groups are walked; the right join's progress counts them in its driving (joined)
  // groups.
  const auto drivingGroups = static_cast<int64_t>((right ? joinedKeys : mainKeys).size());
  // At least 1, so that the scaling below has a divisor that is never 0.
  const auto mainGroupCount = std::max<int64_t>(1, static_cast<int64_t>(mainKeys.size()));
  Ref<IQZProgressTrackerProcess> mapping = ChildProcess(progress, "Index mapping", drivingGroups);
  TRowSteps mappingSteps(mapping.get());
  std::vector<int32_t> mainPartner(mainKeys.size(), -1);
  std::vector<int32_t> joinedPartner(joinedKeys.size(), -1);
  for (size_t g = 0; g < mainKeys.size(); ++g) {
    // Scales the walk over main groups to the total announced: with 200000 main and 100000 driving
    // groups, main group 65536 reports 32768. The product comes before the division so that the
    // fraction is not lost.
    if ((g & 0xFFFF) == 0 &&
        !mappingSteps(static_cast<int64_t>(g) * drivingGroups / mainGroupCount))
      return false;
    auto it = joinedIndex.find(mainKeys[g]);
    if (it == joinedIndex.end()) continue;
    mainPartner[g] = it->second;
    // The keys of each side are distinct, so a group has one partner at most and one pass fills
    // both directions. A joined group left at -1 has no main rows, which the full and right joins
    // ask about later.
    joinedPartner[static_cast<size_t>(it->second)] = static_cast<int32_t>(g);
  }
  std::vector<int64_t> mainStart, mainRowsByGroup;
  if (right)
    GroupRows(mainGroups, mainKeys.size(), mainStart, mainRowsByGroup);
  else
    GroupStarts(mainGroups, mainKeys.size(), mainStart);
  auto groupSize = [](const std::vector<int64_t>& start, int32_t g) {
    return start[static_cast<size_t>(g) + 1] - start[static_cast<size_t>(g)];
  };
  const bool outer = type != jtJoin;
  // The result count, checked.
  int64_t total = 0;
  // From here on the code speaks of driver and other only. The references pick the side once, and
  // the rows by group were prepared above for just the side called other here.
  const std::vector<int32_t>& driverGroups = right ? joinedGroups : mainGroups;
  const std::vector<int32_t>& driverPartner = right ? joinedPartner : mainPartner;
  const std::vector<int64_t>& otherStart = right ? mainStart : joinedStart;
  const std::vector<int64_t>& otherRows = right ? mainRowsByGroup : joinedRowsByGroup;
  const std::vector<int64_t>& driverStart = right ? joinedStart : mainStart;
  // Counted by group instead of by row: 3 driver rows and 4 partner rows of one key make 12 output
  // rows. The size of every product and of the sum is checked here, before any map is allocated.
  for (size_t g = 0; g + 1 < driverStart.size(); ++g) {
    const int64_t size = groupSize(driverStart, static_cast<int32_t>(g));
    const int32_t partner = driverPartner[g];
    if (partner >= 0)
      total = CheckedAdd(total, CheckedMul(size, groupSize(otherStart, partner), sender), sender);
    else if (outer)
      total = CheckedAdd(total, size, sender);
  }
  // The joined groups without a main partner come on top, one output row for each of their rows.
  if (type == jtFullJoin)
    for (size_t g = 0; g < joinedKeys.size(); ++g)
      if (joinedPartner[g] < 0)
        total = CheckedAdd(total, groupSize(joinedStart, static_cast<int32_t>(g)), sender);
  mappingSteps.Complete();
  Ref<IQZProgressTrackerProcess> generation = ChildProcess(
      progress, "Output data set generation", static_cast<int64_t>(driverGroups.size()));
  TRowSteps steps(generation.get());
  // The driver's rows in chunks on the process pool: each chunk's output count first, then each
  // chunk fills its own range, so the maps are the row-by-row walk's; the progress steps and
  // their cancel come between rounds of chunks, a step per chunk as the walk stepped.
  const auto driverCount = static_cast<int64_t>(driverGroups.size());
  constexpr int64_t kChunkRows = 0x10000;
  const int64_t chunks = (driverCount + kChunkRows - 1) / kChunkRows;
  const int64_t workers = std::max<int64_t>(1, TQZThreadPool::GetGlobal()->ProcessorCount());
  auto chunkEnd = [&](int64_t c) { return std::min(driverCount, (c + 1) * kChunkRows); };
  std::vector<int64_t> chunkStart(static_cast<size_t>(chunks) + 1, 0);
  RunPoolTasks(chunks, workers, [&](int64_t c) {
    int64_t count = 0;
    for (int64_t r = c * kChunkRows; r < chunkEnd(c); ++r) {
      const int32_t partner =
          driverPartner[static_cast<size_t>(driverGroups[static_cast<size_t>(r)])];
      // Plain additions suffice: the chunk counts add up to no more than total, which was found
      // with checks above.
      count += partner >= 0 ? groupSize(otherStart, partner) : outer ? 1 : 0;
    }
    chunkStart[static_cast<size_t>(c) + 1] = count;
  });
  // A running sum, after which chunkStart[c] is the first output row of chunk c and the last
  // element is the number of rows that come from the driver.
  for (int64_t c = 0; c < chunks; ++c)
    chunkStart[static_cast<size_t>(c) + 1] += chunkStart[static_cast<size_t>(c)];
  TQZJoinRowMap driverMap(static_cast<size_t>(total)), otherMap(static_cast<size_t>(total));
  const int64_t perRound = workers * 4;
  for (int64_t first = 0; first < chunks; first += perRound) {
    const int64_t tasks = std::min(perRound, chunks - first);
    // Leaving here gives up only the local maps. No task is under way, because the steps of a
    // round are taken before its tasks start.
    for (int64_t c = first; c < first + tasks; ++c)
      if (!steps(c * kChunkRows)) return false;
    RunPoolTasks(tasks, workers, [&](int64_t t) {
      const int64_t c = first + t;
      // Each chunk owns the output rows from its start to the next one's, so the tasks write to
      // the shared maps without a lock.
      auto at = static_cast<size_t>(chunkStart[static_cast<size_t>(c)]);
      for (int64_t r = c * kChunkRows; r < chunkEnd(c); ++r) {
        const int32_t partner =
            driverPartner[static_cast<size_t>(driverGroups[static_cast<size_t>(r)])];
        if (partner < 0) {
          if (outer) {
            driverMap[at] = r;
            otherMap[at++] = -1;
          }
          continue;
        }
        // The partner rows were listed in ascending order by GroupRows, so the output has the
        // order of a simple nested walk.
        for (int64_t i = otherStart[static_cast<size_t>(partner)];
             i < otherStart[static_cast<size_t>(partner) + 1]; ++i) {
          driverMap[at] = r;
          otherMap[at++] = otherRows[static_cast<size_t>(i)];
        }
      }
    });
  }
  if (type == jtFullJoin) {
    // Joined rows without a main partner follow the rows of the driver, in joined order. Their
    // number was added to total above, so they end exactly at the end of the maps.
    auto at = static_cast<size_t>(chunkStart.back());
    for (size_t j = 0; j < joinedGroups.size(); ++j)
      if (joinedPartner[static_cast<size_t>(joinedGroups[j])] < 0) {
        driverMap[at] = -1;
        otherMap[at++] = static_cast<int64_t>(j);
      }
  }
  steps.Complete();
  maps.Mode = 0;
  maps.ResultRows = static_cast<int64_t>(driverMap.size());
  maps.Main = std::move(right ? otherMap : driverMap);
  maps.Joined = std::move(right ? driverMap : otherMap);
  return true;
}

// ---------------------------------------------------------------------------------------

namespace {

// The gather of ReadRows*Block: readRange(first, values, nulls) reads source rows first ..
// first + values.size() - 1 as a batch and answers its null count, gather(rows, values, nulls)
// reads the cells of listed rows (none -1) as data/table/column_readers.h gathers them.
// Consecutive rows are read as one batch straight into values; rows that lie close together
// as one batch of their range, picked from it; rows anywhere by the gather.
template <class T, class ReadRange, class Gather>
int64_t GatherRowsBlock(std::span<const int64_t> rows, std::span<T> values, TQZNullsBatch nulls,
                        T nullValue, ReadRange&& readRange, Gather&& gather) {
  // The result is the number of null cells. nulls may be left empty: null cells then show
  // nullValue alone but are still counted.
  CheckNullsBatch(values.size(), nulls.size());
  if (rows.size() != values.size())
    CreateErrorFmt("Rows must hold %d items", {static_cast<int64_t>(values.size())})->Raise();
  const size_t m = values.size();
  // Every row the one before it plus one (the first of a source): asked until a row is not.
  bool consecutive = m > 0 && rows[0] >= 0;
  for (size_t i = 1; consecutive && i < m; ++i) consecutive = rows[i] == rows[i - 1] + 1;
  int64_t lo = consecutive ? rows[0] : std::numeric_limits<int64_t>::max();
  int64_t hi = consecutive ? rows[m - 1] : -1;
  size_t valid = consecutive ? m : 0;
  if (!consecutive) {
    // The least row as unsigned: a row of no source (negative) is above every row.
    uint64_t least = std::numeric_limits<uint64_t>::max();
    for (size_t i = 0; i < m; ++i) {
      const int64_t s = rows[i];
      least = std::min(least, static_cast<uint64_t>(s));
      hi = std::max(hi, s);
      valid += s >= 0;
    }
    if (hi >= 0) lo = static_cast<int64_t>(least);
  }
  int64_t nullCount = 0;
  auto putNull = [&](size_t i) {
    values[i] = nullValue;
    if (!nulls.empty()) nulls[i] = 1;
    ++nullCount;
  };
  // No row of the block has a source, so the reader is not touched. An empty block also ends here,
  // with 0 nulls.
  if (hi < 0) {
    for (size_t i = 0; i < m; ++i) putNull(i);
    return nullCount;
  }
  // The block's rows and no others: their batch fails only where one of their cells does.
  if (consecutive) return readRange(lo, values, nulls);
  const auto span = static_cast<size_t>(hi - lo + 1);
  // Reading some unwanted cells in one batch is accepted while the range is at most twice the
  // block plus 4096. Rows 10, 12, -1, 11 span 3 cells and are read together; rows 0 and 1000000
  // span 1000001 against a limit of 4100 and go to the gather.
  if (span <= 2 * m + 4096) {
    // Uninitialised: the batch writes every value and flag of the range.
    const auto buffer = std::make_unique_for_overwrite<T[]>(span);
    const auto flags = std::make_unique_for_overwrite<uint8_t[]>(span);
    // The range holds rows the block does not show: a cell of theirs that fails to convert
    // leaves the block to the gather of its own rows, which fails only where one of them does.
    if (TryBlockRead([&] {
          readRange(lo, std::span<T>(buffer.get(), span), TQZNullsBatch(flags.get(), span));
        })) {
      for (size_t i = 0; i < m; ++i) {
        if (rows[i] < 0) {
          putNull(i);
          continue;
        }
        const auto at = static_cast<size_t>(rows[i] - lo);
        values[i] = buffer[at];
        if (!nulls.empty()) nulls[i] = flags[at];
        // Adding the flag counts the nulls without a branch, which relies on flags being 0 or 1.
        nullCount += flags[at];
      }
      return nullCount;
    }
  }
  if (valid == m) return gather(rows, values, nulls);
  // Rows without a source: the others gathered together, then put in their places.
  std::vector<int64_t> listed;
  listed.reserve(valid);
  for (const int64_t s : rows)
    if (s >= 0) listed.push_back(s);
  // Sized for the rows that have a source, in the order in which they are listed.
  std::vector<T> got(valid);
  std::vector<uint8_t> flags(valid);
  gather(std::span<const int64_t>(listed), std::span<T>(got), TQZNullsBatch(flags));
  size_t k = 0;
  // k moves on only for rows that have a source: for rows 4, -1, 9 the gather reads 4 and 9, and
  // they land at places 0 and 2 with a null between them.
  for (size_t i = 0; i < m; ++i) {
    if (rows[i] < 0) {
      putNull(i);
      continue;
    }
    values[i] = got[k];
    if (!nulls.empty()) nulls[i] = flags[k];
    nullCount += flags[k];
    ++k;
  }
  return nullCount;
}

// The source rows of output rows start .. start + m - 1 of one side of the maps: the map's own
// entries where the block lies inside it, else rows of their own in scratch.
std::span<const int64_t> JoinBlockRows(const TQZJoinMaps& maps, int32_t table, int64_t start,
                                       size_t m, std::vector<int64_t>& scratch) {
  const TQZJoinRowMap* map = maps.Mode == 0 ? (table == 0 ? &maps.Main : &maps.Joined) : nullptr;
  // The length is compared with what remains after start, so no sum can overflow for a start near
  // the int64 limit. The span returned points into the map itself, so the maps must outlive it.
  if (map && start >= 0 && start <= maps.ResultRows &&
      m <= static_cast<uint64_t>(maps.ResultRows - start) &&
      static_cast<size_t>(start) + m <= map->size())
    return {map->data() + start, m};
  std::vector<int64_t>& rows = scratch;
  rows.resize(m);
  for (size_t i = 0; i < m; ++i) {
    const int64_t r = start + static_cast<int64_t>(i);
    // Rows before or after the result get -1 and so read as nulls, as a read of a single cell
    // would answer. The other modes store no map and compute each row through SourceRow.
    rows[i] = map && r >= 0 && r < maps.ResultRows && static_cast<size_t>(r) < map->size()
                  ? (*map)[static_cast<size_t>(r)]
              : map ? -1
                    : maps.SourceRow(table, r);
  }
  return rows;
}

}  // namespace

int64_t ReadRowsFloatBlock(std::span<const int64_t> rows, IQZValuesReader& reader,
                           TQZFloatBatch values, TQZNullsBatch nulls) {
  return GatherRowsBlock<double>(
      rows, values, nulls, kNullFloat,
      [&](int64_t first, TQZFloatBatch v, TQZNullsBatch n) {
        return ReadFloatBatch(reader, first, v, n);
      },
      [&](TQZRowsBatch listed, TQZFloatBatch v, TQZNullsBatch n) {
        return GatherFloats(reader, listed, v, n);
      });
}

int64_t ReadRowsIntegerBlock(std::span<const int64_t> rows, IQZValuesReader& reader,
                             TQZIntegerBatch values, TQZNullsBatch nulls) {
  // A null cell gets the value 0, which is also a possible value, so a caller who must tell them
  // apart has to pass nulls.
  return GatherRowsBlock<int64_t>(
      rows, values, nulls, 0,
      [&](int64_t first, TQZIntegerBatch v, TQZNullsBatch n) {
        return ReadIntegerBatch(reader, first, v, n);
      },
      [&](TQZRowsBatch listed, TQZIntegerBatch v, TQZNullsBatch n) {
        return GatherIntegers(reader, listed, v, n);
      });
}

int64_t ReadRowsStringBlock(std::span<const int64_t> rows, IQZValuesReader& reader,
                            TQZStringBatch values, TQZStringBatchStore& store,
                            TQZNullsBatch nulls) {
  // All reads go into the one store of the caller, so text from a range batch and text from a
  // gather are kept in the same place.
  return GatherRowsBlock<std::string_view>(
      rows, values, nulls, std::string_view(),
      [&](int64_t first, TQZStringBatch v, TQZNullsBatch n) {
        return ReadStringBatch(reader, first, v, store, n);
      },
      [&](TQZRowsBatch listed, TQZStringBatch v, TQZNullsBatch n) {
        return GatherStrings(reader, listed, v, store, n);
      });
}

int64_t ReadJoinFloatBlock(const TQZJoinMaps& maps, int32_t table, IQZValuesReader& reader,
                           int64_t start, TQZFloatBatch values, TQZNullsBatch nulls) {
  // Declared outside the call because the span from JoinBlockRows may point into it and is read
  // until the block is done.
  std::vector<int64_t> scratch;
  return ReadRowsFloatBlock(JoinBlockRows(maps, table, start, values.size(), scratch), reader,
                            values, nulls);
}

int64_t ReadJoinIntegerBlock(const TQZJoinMaps& maps, int32_t table, IQZValuesReader& reader,
                             int64_t start, TQZIntegerBatch values, TQZNullsBatch nulls) {
  std::vector<int64_t> scratch;
  return ReadRowsIntegerBlock(JoinBlockRows(maps, table, start, values.size(), scratch), reader,
                              values, nulls);
}

int64_t ReadJoinStringBlock(const TQZJoinMaps& maps, int32_t table, IQZValuesReader& reader,
                            int64_t start, TQZStringBatch values, TQZStringBatchStore& store,
                            TQZNullsBatch nulls) {
  std::vector<int64_t> scratch;
  return ReadRowsStringBlock(JoinBlockRows(maps, table, start, values.size(), scratch), reader,
                             values, store, nulls);
}

// ---------------------------------------------------------------------------------------

TQZJoinDataEngine::TQZJoinDataEngine(IQZModelComponentEngineVendor* vendor)
    : TQZForward(vendor), fLinks(New<TQZColumnsPairLinks>(this)) {
  // Table 0 is the main table, as in the port numbers and in the first half of fColumnSources'
  // pairs.
  fLinks->SetMainTableIndex(0);
  // Both callbacks capture this, so DoDispose has to clear them before the links are let go.
  fLinks->OnColumnsInfos = [this](int32_t t) -> Ref<IQZColumnInfos> { return InputColumns(t); };
  fLinks->OnUpdate = [this](TQZCustomCollection*, TQZCustomCollectionItem*) { LinksChanged(); };
}

// The names are also the way to find the ports again: the vendor looks up its input sockets by
// this function, so ports 0 and 1 must keep the names it gives.
std::string TQZJoinDataEngine::GetInputPortName(int32_t index) {
  return index == 0   ? "MainDataSource"
         : index == 1 ? "JoinedDataSource"
                      : DataSourceInputPortName(index);
}

std::string TQZJoinDataEngine::GetInputPortCaption(int32_t index) {
  return index == 0   ? std::string(kTableTypeCaptions[0])
         : index == 1 ? std::string(kTableTypeCaptions[1])
                      : DataSourceInputPortCaption(index);
}

Ref<IQZColumnsPairLinksEx> TQZJoinDataEngine::get_Links() {
  // Nil once DoDispose has taken fLinks away.
  return fLinks ? Ref<IQZColumnsPairLinksEx>(static_cast<IQZColumnsPairLinksEx*>(fLinks)) : nullptr;
}

Ref<IQZColumnInfos> TQZJoinDataEngine::InputColumns(int32_t index) {
  // A port number outside the range and a port without a source both answer nil, so callers test
  // for nil only.
  if (index < 0 || index >= InputDataSourceCount()) return nullptr;
  Ref<IQZTuneDataSource> source = TuneDataSource(index);
  return source ? static_cast<IQZDataSource*>(source.get())->get_ColumnDefs() : nullptr;
}

Ref<IQZColumnInfos> TQZJoinDataEngine::ColumnsInfos(TQZJoinTableType TableType) {
  return TableType <= jttJoined ? InputColumns(TableType) : nullptr;
}

// Writes a getter and a setter that guard the field with fLock. Setting the present value again
// does nothing, so it does not count as a change. Changed is called after the guard has gone, so
// that code it runs may use the getters, which take fLock themselves.
#define QZ_JOIN_SETTING(Type, Get, Set, field) \
  Type TQZJoinDataEngine::Get() {              \
    std::lock_guard guard(fLock);              \
    return field;                              \
  }                                            \
  void TQZJoinDataEngine::Set(Type value) {    \
    {                                          \
      std::lock_guard guard(fLock);            \
      if (field == value) return;              \
      field = value;                           \
    }                                          \
    Changed();                                 \
  }
QZ_JOIN_SETTING(TQZJoinType, GetJoinType, SetJoinType, fJoinType)
QZ_JOIN_SETTING(bool, GetIncludeJoinedKeyFields, SetIncludeJoinedKeyFields, fIncludeJoinedKeyFields)
QZ_JOIN_SETTING(bool, GetUsePrefixes, SetUsePrefixes, fUsePrefixes)
#undef QZ_JOIN_SETTING

std::string TQZJoinDataEngine::GetNamePrefix() {
  std::lock_guard guard(fLock);
  return fNamePrefix;
}

void TQZJoinDataEngine::SetNamePrefix(const std::string& value) {
  {
    std::lock_guard guard(fLock);
    if (fNamePrefix == value) return;
  }
  // Checked before the field is touched, so a refused prefix leaves the old one in place. The lock
  // is not held while the error is raised. The prefix goes in front of column names, hence the
  // identifier rule.
  if (!IsNamePrefixIdentifier(value))
    CreatePropertyErrorFmt(this, "ColumnNamePrefix", SInvalidNamePrefix, {value})->Raise();
  {
    std::lock_guard guard(fLock);
    fNamePrefix = value;
  }
  Changed();
}

std::string TQZJoinDataEngine::GetDisplayNamePrefix() {
  std::lock_guard guard(fLock);
  return fDisplayNamePrefix;
}

// Any text is accepted here, unlike for the name prefix, since it goes only into column captions.
void TQZJoinDataEngine::SetDisplayNamePrefix(const std::string& value) {
  {
    std::lock_guard guard(fLock);
    if (fDisplayNamePrefix == value) return;
    fDisplayNamePrefix = value;
  }
  Changed();
}

void TQZJoinDataEngine::LoadLinks(IQZConfigReaderElement* parent) {
  if (!fLinks) return;
  // A configuration without links must not leave those of an earlier load in place. SaveLinks
  // writes no element for an empty collection, so a missing one means no links.
  if (!TryLoadObject(parent,
                     static_cast<IQZConfigPersist*>(static_cast<IQZConfigPersistEx*>(fLinks)),
                     "Links"))
    fLinks->Clear();
}

void TQZJoinDataEngine::SaveLinks(IQZConfigWriterElement* parent) {
  if (fLinks && fLinks->GetCount() > 0)
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fLinks), "Links");
}

// Raises if a link has a column on one side only. It is called on verification and again at the
// start of a run, before the pairs are used as key columns.
void TQZJoinDataEngine::CheckLinks() {
  if (!fLinks) return;
  // Must come first: the pairs hold column numbers in the present inputs, and a side that finds no
  // column shows up as a negative number.
  fLinks->ResolveColumns();
  std::vector<int32_t> mains, joineds;
  fLinks->GetLinkPairs(mains, joineds);
  if (std::all_of(mains.begin(), mains.end(), [](int32_t i) { return i >= 0; }) &&
      std::all_of(joineds.begin(), joineds.end(), [](int32_t i) { return i >= 0; }))
    return;
  // Name the first one-sided item (a column on one side only; an empty item is no link).
  for (int32_t i = 0; i < fLinks->GetCount(); ++i) {
    TQZColumnsMultiLink* item = fLinks->MultiLinkItemAt(i);
    const bool left = static_cast<bool>(item->LiveColumn(jttMain));
    const bool rightSide = static_cast<bool>(item->LiveColumn(jttJoined));
    // Both sides present is a whole link and both missing is an empty item, so neither is
    // reported. The number in the message counts from 1.
    if (left == rightSide) continue;
    CreateSenderErrorFmt(
        this, SJoinLinkOneSided,
        {i + 1, item->GetLink(jttMain)->get_Name(), item->GetLink(jttJoined)->get_Name()})
        ->Raise();
  }
  // Reached if a pair is incomplete but no single item explains it; the run still must not go on
  // with a negative column number.
  CreateSenderErrorFmt(this, SJoinLinkOneSided, {1, "", ""})->Raise();
}

void TQZJoinDataEngine::Verify() {
  TQZDataSourceMultiInputModelComponentEngine::Verify();
  CheckLinks();
}

void TQZJoinDataEngine::DoAddProxyColumns(IQZDeriveProxyColumnInfosBuilder* builder,
                                          IProxyColumnInfoListBuilder* list) {
  if (!fLinks) return;
  fLinks->ResolveColumns();
  // The cached IDs came from the links before they were resolved again, so they are dropped and
  // worked out at the next request.
  DropLinkedIDs();
  std::vector<std::pair<int32_t, int32_t>> sources;
  auto add = [&](int32_t table, int32_t index, IQZColumnInfo* column, const std::string& name,
                 const std::string& caption) {
    // The token given to the builder is the position in sources, and reads use it to find table
    // and column again. Every column must therefore be added through this helper, in the order of
    // the tokens.
    const int32_t token = static_cast<int32_t>(sources.size());
    sources.emplace_back(table, index);
    Ref<IQZProxyColumnDef> def = builder->AddColumnTypeKind(
        token, name, caption, column->get_DataType(), column->get_DataKind(), prtOptional);
    (void)def;
    (void)list;
  };
  Ref<IQZColumnInfos> mainColumns = InputColumns(0);
  Ref<IQZColumnInfos> joinedColumns = InputColumns(1);
  for (int32_t i = 0; mainColumns && i < mainColumns->get_Count(); ++i) {
    Ref<IQZColumnInfo> c = mainColumns->ColumnInfoAt(i);
    add(0, i, c.get(), c->get_Name(), c->get_DisplayName());
  }
  const TQZJoinType type = GetJoinType();
  if (type != jtDifference && joinedColumns) {
    const bool keys = GetIncludeJoinedKeyFields();
    // For each joined column a value of 0 or more says that it is part of a link. Such columns
    // repeat the main key and are left out unless asked for. With main a, b and joined a, c linked
    // by a, the tokens stand for main 0, main 1 and joined 1.
    std::vector<int32_t> keyRows;
    if (!keys) {
      std::vector<std::vector<int32_t>> maps = fLinks->GetColumnLinkRows();
      if (maps.size() > 1) keyRows = maps[1];
    }
    const bool prefixed = GetUsePrefixes();
    // Prefixes go on joined columns only: with the prefix "Join" a joined column c is named
    // "Joinc", while main columns keep their names.
    const std::string prefix = prefixed ? GetNamePrefix() : "";
    const std::string captionPrefix = prefixed ? GetDisplayNamePrefix() : "";
    for (int32_t i = 0; i < joinedColumns->get_Count(); ++i) {
      if (!keys && static_cast<size_t>(i) < keyRows.size() && keyRows[static_cast<size_t>(i)] >= 0)
        continue;
      Ref<IQZColumnInfo> c = joinedColumns->ColumnInfoAt(i);
      add(1, i, c.get(), prefix + c->get_Name(), captionPrefix + c->get_DisplayName());
    }
  }
  // The list is built aside and swapped in under the exclusive lock, so a read sees either the old
  // tokens or the new ones as a whole. fLock is taken inside the read lock, the order used by
  // every change of the result too.
  fInputReads.Change([&] {
    std::lock_guard guard(fLock);
    fColumnSources = std::move(sources);
  });
}

void TQZJoinDataEngine::ExecuteEngine(TQZDerivedProxyColumnInfoListReader*) {
  Ref<IQZProgressTrackerProcess> run = GetExecutionContext();
  CheckLinks();
  if (!fLinks) return;
  std::vector<int32_t> mains, joineds;
  std::vector<TQZDataType> types;
  fLinks->GetLinkPairsWithTypes(mains, joineds, types);
  auto result = std::make_shared<TResult>();
  // Two entries are made in any case, nil for a port without a source, because reads index Sources
  // by table number without a size check.
  for (int32_t i = 0; i < 2; ++i) {
    Ref<IQZDataSource> source;
    if (static_cast<size_t>(i) < InputDataSources().size())
      source = InputDataSources()[static_cast<size_t>(i)];
    result->Sources.push_back(source);
  }
  // The key sides hold plain pointers; the references in result->Sources keep the tables alive
  // while the maps are built. Both sides get the same list of types, as matching keys by their
  // bytes requires.
  TQZJoinKeySide main{result->Sources[0].get(), mains, types};
  TQZJoinKeySide joined{result->Sources[1].get(), joineds, types};
  // A missing or inactive source counts as an empty table.
  auto rows = [](IQZDataSource* s) { return s && s->get_Active() ? s->get_RowCount() : 0; };
  if (!BuildJoinMaps(GetJoinType(), main, joined, rows(main.Source), rows(joined.Source), this,
                     run.get(), result->Maps))
    return;  // cancelled: the output keeps no rows of this run
  // A copy, because result is moved from inside the change while Change still reads the list after
  // it, to stop following other inputs.
  const std::vector<Ref<IQZDataSource>> sources = result->Sources;
  fInputReads.Change(sources, [&] {
    std::lock_guard guard(fLock);
    fResult = std::move(result);
  });
  if (run) run->Complete(kNoStatuses);
}

void TQZJoinDataEngine::AdjustRowCount(int64_t& rowCount) {
  std::lock_guard guard(fLock);
  // Before the first run, and after the results are released, the output has no rows.
  rowCount = fResult ? fResult->Maps.ResultRows : 0;
}

void TQZJoinDataEngine::ReleaseResults() {
  TQZDataSourceMultiInputModelComponentEngine::ReleaseResults();
  // The empty list stops the following of all inputs once the result is gone, so a later close of
  // an input has no reads to wait for.
  fInputReads.Change({}, [&] {
    std::lock_guard guard(fLock);
    fResult = nullptr;
  });
}

void TQZJoinDataEngine::DropLinkedIDs() {
  std::lock_guard guard(fLock);
  fLinkedIDs = nullptr;
}

void TQZJoinDataEngine::InputPortsSynced() {
  TQZDataSourceMultiInputModelComponentEngine::InputPortsSynced();
  DropLinkedIDs();
}

void TQZJoinDataEngine::LinksChanged() {
  // The cache has to go before the loop below: ColumnUsageOf works from LinkedColumnIDs and would
  // otherwise mark columns by the old links.
  DropLinkedIDs();
  Changed();
  for (int32_t t = 0; t < 2 && t < InputDataSourceCount(); ++t) {
    Ref<IQZTuneColumnDefs> defs = ColumnDefs(t);
    for (int32_t i = 0; defs && i < defs->get_Count(); ++i) {
      Ref<IQZTuneColumnDef> def = defs->TuneColumnDefAt(i);
      const TQZUsageType usage = ColumnUsageOf(def.get());
      // Set only where it differs, so columns whose usage is unchanged are not written to.
      if (def->get_UsageType() != usage) def->set_UsageType(usage);
    }
  }
}

std::vector<std::vector<int32_t>> TQZJoinDataEngine::LinkedColumnIDs() {
  {
    std::lock_guard guard(fLock);
    if (fLinkedIDs) return *fLinkedIDs;
  }
  if (!fLinks) return {};
  // Worked out without fLock, as asking the links leads to code outside this class. Two threads
  // may do it at once, and the first to store its list wins. The caller gets a copy, which a later
  // DropLinkedIDs cannot take away.
  auto ids =
      std::make_shared<const std::vector<std::vector<int32_t>>>(fLinks->GetLinkedColumnIDs());
  std::lock_guard guard(fLock);
  if (!fLinkedIDs) fLinkedIDs = ids;
  return *fLinkedIDs;
}

TQZUsageType TQZJoinDataEngine::ColumnUsageOf(IQZTuneColumnDef* def) {
  if (!def) return utUnspecified;
  const std::vector<std::vector<int32_t>> ids = LinkedColumnIDs();
  for (int32_t t = 0; t < 2 && t < InputDataSourceCount(); ++t) {
    Ref<IQZTuneColumnDefs> defs = ColumnDefs(t);
    if (!defs) continue;
    // Finds the table the definition belongs to by identity, since both tables may have a column
    // of the same name.
    bool mine = false;
    for (int32_t i = 0; i < defs->get_Count() && !mine; ++i)
      mine = SameInstance(defs->TuneColumnDefAt(i).get(), def);
    if (!mine) continue;
    // The key columns are named by the input's columns: the def of the same name.
    Ref<IQZColumnInfos> columns = InputColumns(t);
    Ref<IQZColumnInfo> column = columns ? columns->FindColumnInfo(def->get_Name()) : nullptr;
    const std::vector<int32_t>& linked =
        static_cast<size_t>(t) < ids.size() ? ids[static_cast<size_t>(t)] : std::vector<int32_t>{};
    // The binary search needs the ID list of a table in ascending order. A definition whose name
    // no longer exists in the input counts as not linked.
    return column && std::binary_search(linked.begin(), linked.end(), column->get_ID())
               ? utActive
               : utUnspecified;
  }
  return utUnspecified;
}

Ref<IQZTuneColumnDefsVendor> TQZJoinDataEngine::ColumnDefsVendorOfKind() {
  return UnspecifiedOrUsedColumnDefsVendor();
}

HRESULT TQZJoinDataEngine::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // The plug is offered only until disposal, because DoDispose frees it.
  if (iid == IQZTuneColumnDefsVendorCouplerPlug::IID && !IsDisposed())
    return QueryUsageColumnsPlug(this, fPlug, iid, obj);
  return TQZImplements::DoQueryInterface(iid, obj);
}

void TQZJoinDataEngine::DoDispose() {
  FreeUsageColumnsPlug(fPlug);
  // The result goes under the exclusive lock, so reads under way end first and later ones find
  // none.
  fInputReads.Change({}, [&] {
    std::lock_guard guard(fLock);
    fResult = nullptr;
  });
  // The member is cleared before anything else happens to the links, so methods that test fLinks
  // see none. The callbacks are emptied before Free, since they point back to this object.
  if (TQZColumnsPairLinks* links = std::exchange(fLinks, nullptr)) {
    links->OnUpdate = nullptr;
    links->OnColumnsInfos = nullptr;
    links->Free();
  }
  TQZDataSourceMultiInputModelComponentEngine::DoDispose();
  // Comes after the base class has been disposed of, as the end of all following of inputs.
  fInputReads.Release();
}

template <class Read>
bool TQZJoinDataEngine::WithCell(int64_t row, int32_t token, Read&& read) {
  // Held until read has returned: the source's cells are read inside it, so a closing input waits
  // for the cell.
  std::shared_lock pass(fInputReads.Lock());
  // The result and the column sources change under the lock held exclusively: read here as they
  // are.
  const TResult* result = fResult.get();
  if (!result || token < 0 || static_cast<size_t>(token) >= fColumnSources.size()) return false;
  const std::pair<int32_t, int32_t> at = fColumnSources[static_cast<size_t>(token)];
  const int64_t sourceRow = result->Maps.SourceRow(at.first, row);
  IQZDataSource* source = result->Sources[static_cast<size_t>(at.first)].get();
  // Asked before CheckOpen, so a row without a partner reads as no value even if that table is
  // closed, and raises nothing.
  if (sourceRow < 0 || !source) return false;
  fInputReads.CheckOpen(source, this);
  return read(source, sourceRow, at.second);
}

bool TQZJoinDataEngine::GetValueAsBoolean(int64_t row, int32_t token, bool& value) {
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsBoolean(r, c, value);
  });
}

bool TQZJoinDataEngine::GetValueAsDateTime(int64_t row, int32_t token, double& value) {
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsDateTime(r, c, value);
  });
}

bool TQZJoinDataEngine::GetValueAsFloat(int64_t row, int32_t token, double& value) {
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsFloat(r, c, value);
  });
}

bool TQZJoinDataEngine::GetValueAsInteger(int64_t row, int32_t token, int64_t& value) {
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsInteger(r, c, value);
  });
}

bool TQZJoinDataEngine::GetValueAsString(int64_t row, int32_t token, std::string& value) {
  // Cleared in advance, because read is not called for a row without a partner and the caller
  // would keep its old text.
  value.clear();
  return WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    return s->GetValueAsString(r, c, value);
  });
}

Variant TQZJoinDataEngine::GetValueAsVariant(int64_t row, int32_t token) {
  // Stays Null when there is no cell to read, so the answer of WithCell is not needed.
  Variant value = Variant::Null();
  WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    value = s->AsVariant(r, c);
    return true;
  });
  return value;
}

bool TQZJoinDataEngine::IsValueNull(int64_t row, int32_t token) {
  // A row without a partner counts as null, so the default is true and only a real cell can change
  // it.
  bool null = true;
  WithCell(row, token, [&](IQZDataSource* s, int64_t r, int32_t c) {
    null = s->IsNull(r, c);
    return true;
  });
  return null;
}

// Finds table and typed reader for a token. The caller must hold the read lock shared and keep
// holding it while it uses result, which is a plain pointer into fResult. False means that the
// block has to be read cell by cell.
bool TQZJoinDataEngine::LocateColumn(int32_t token, TQZDataType dataType, const TResult*& result,
                                     int32_t& table, Ref<IQZValuesReader>& reader) {
  int32_t column = 0;
  result = fResult.get();
  if (!result || token < 0 || static_cast<size_t>(token) >= fColumnSources.size()) return false;
  std::tie(table, column) = fColumnSources[static_cast<size_t>(token)];
  IQZDataSource* source = result->Sources[static_cast<size_t>(table)].get();
  if (!source) return false;
  fInputReads.CheckOpen(source, this);
  GetTypedColumnReader(source, column, dataType, nullptr, reader);
  return static_cast<bool>(reader);
}

template <class ReadMapped, class ReadCells>
int64_t TQZJoinDataEngine::ReadBlock(int32_t token, TQZDataType dataType, ReadMapped&& readMapped,
                                     ReadCells&& readCells) {
  {
    std::shared_lock pass(fInputReads.Lock());  // the block before an input's close
    const TResult* result = nullptr;
    int32_t table = 0;
    Ref<IQZValuesReader> reader;
    if (LocateColumn(token, dataType, result, table, reader))
      return readMapped(result->Maps, table, *reader);
  }
  // Stands outside the braces on purpose: each cell takes the read lock again through WithCell,
  // and a thread must not take it while it holds it already.
  return readCells();  // cell by cell, each under the lock
}

int64_t TQZJoinDataEngine::ReadFloatValues(int32_t token, int64_t start, TQZFloatBatch values,
                                           TQZNullsBatch nulls) {
  return ReadBlock(
      token, dtFloat,
      [&](const TQZJoinMaps& maps, int32_t table, IQZValuesReader& reader) {
        return ReadJoinFloatBlock(maps, table, reader, start, values, nulls);
      },
      [&] { return TQZImplements::ReadFloatValues(token, start, values, nulls); });
}

int64_t TQZJoinDataEngine::ReadIntegerValues(int32_t token, int64_t start, TQZIntegerBatch values,
                                             TQZNullsBatch nulls) {
  return ReadBlock(
      token, dtInteger,
      [&](const TQZJoinMaps& maps, int32_t table, IQZValuesReader& reader) {
        return ReadJoinIntegerBlock(maps, table, reader, start, values, nulls);
      },
      [&] { return TQZImplements::ReadIntegerValues(token, start, values, nulls); });
}

int64_t TQZJoinDataEngine::ReadStringValues(int32_t token, int64_t start, TQZStringBatch values,
                                            TQZNullsBatch nulls, TQZStringBatchStore& store) {
  return ReadBlock(
      token, dtString,
      [&](const TQZJoinMaps& maps, int32_t table, IQZValuesReader& reader) {
        return ReadJoinStringBlock(maps, table, reader, start, values, store, nulls);
      },
      [&] { return TQZImplements::ReadStringValues(token, start, values, nulls, store); });
}

// Joins each setting to its getter and setter for loading and saving; the links are a child
// element with functions of their own, since they are a collection and not a single value.
QZ_PUBLISHED_PROPERTIES(
    TQZJoinDataEngine,
    Prop<&TQZJoinDataEngine::GetJoinType, &TQZJoinDataEngine::SetJoinType>("JoinType")
        .Default(jtLeftJoin)
        .Caption("Тип операции"),
    Prop<&TQZJoinDataEngine::GetIncludeJoinedKeyFields,
         &TQZJoinDataEngine::SetIncludeJoinedKeyFields>("IncludeJoinedKeyFields")
        .Default(false)
        .Caption("Добавлять присоединяемые ключевые поля"),
    Prop<&TQZJoinDataEngine::GetUsePrefixes, &TQZJoinDataEngine::SetUsePrefixes>("UsePrefixes")
        .Default(false)
        .Caption("Использовать префиксы при формировании имени и метки результирующего столбца"),
    Prop<&TQZJoinDataEngine::GetNamePrefix, &TQZJoinDataEngine::SetNamePrefix>("NamePrefix")
        .Default("Join")
        .Caption("Префикс имени результирующего столбца"),
    Prop<&TQZJoinDataEngine::GetDisplayNamePrefix, &TQZJoinDataEngine::SetDisplayNamePrefix>(
        "DisplayNamePrefix")
        .Default("Join")
        .Caption("Префикс метки результирующего столбца"),
    ChildElement<&TQZJoinDataEngine::LoadLinks, &TQZJoinDataEngine::SaveLinks>(
        "Links", &TQZColumnsPairLinks::PublishedSchemeType, false, true)
        .Caption("Связи столбцов"))

void TQZJoinDataEngineVendor::GetGroupTypes(std::vector<const TQZTypeInfo*>& types) {
  types.push_back(TypeInfoOf<IQZReformModelComponentVendorGroup>());
}

Ref<IQZTuneColumnDefsVendor> TQZJoinDataEngineVendor::GetColumnDefsVendor() {
  return UnspecifiedOrUsedColumnDefsVendor();
}

void TQZJoinDataEngineVendor::BuildDefinitions(
    IQZModelInputSocketDefItemsBuilder* inputs, IQZModelOutputSocketDefItemsBuilder* outputs,
    IQZModelElementCouplerDefItemsBuilder* couplers,
    IQZModelComponentSocketCouplerDefItemsBuilder* socketCouplers) {
  // The base class adds the input sockets first; the loop below looks them up by name and would
  // find nothing before that.
  TQZMultiInputDataSourceEngineVendorOf::BuildDefinitions(inputs, outputs, couplers,
                                                          socketCouplers);
  if (!inputs || !couplers) return;
  for (int32_t i = 0; i < 2; ++i) {
    Ref<IQZModelInputSocketDefItem> item =
        inputs->FindInputSocketDefItemByName(TQZJoinDataEngine::GetInputPortName(i));
    // A socket that is missing or has no definition is passed over.
    if (Ref<IQZModelSocketDef> def = item ? item->get_SocketDef() : nullptr)
      AddColumnDefsCouplerDef(couplers, def.get());
  }
}

void TQZJoinDataEngineVendor::BuildSocketCouplerDefs(
    IQZModelComponentSocketCouplerDefItemsBuilder* couplers, IQZModelInputSocketDefItems* inputs,
    IQZModelOutputSocketDef* output) {
  // Only the main table's port is coupled with the output here.
  AddSocketCouplerDef(couplers, inputs, TQZJoinDataEngine::GetInputPortName(0), output);
}

void RegisterJoinNode() {
  RegisterEnumDescriptions(EnumInfoOf<TQZJoinType>(), "Operation Type", kJoinTypeCaptions);
  RegisterEnumDescriptions(EnumInfoOf<TQZJoinTableType>(), "Data Source Type", kTableTypeCaptions);
  RegisterPublishedClass<TQZJoinDataEngine>();
  RegisterVendorClass<TQZJoinDataEngineVendor>(ModelComponentEngineVendors(), gJoinVendorReg);
}

void FinalizeJoinNode() noexcept {
  // Undoes RegisterJoinNode in reverse order: the vendor is withdrawn before the class types and
  // captions it uses go.
  WithdrawRegistrations(ModelComponentEngineVendors(), {&gJoinVendorReg});
  try {
    ReleasePublishedClassTypes<TQZJoinDataEngine>();
    UnregisterEnumDescriptions(EnumInfoOf<TQZJoinTableType>());
    UnregisterEnumDescriptions(EnumInfoOf<TQZJoinType>());
  } catch (...) {
  }
}

}  // namespace qz
