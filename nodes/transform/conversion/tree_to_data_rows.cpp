/*
 * Turns a tree into table rows by walking its definition and then joining the levels' row tables
 * on their foreign keys. TWalk collects the picked nodes and the levels above them, DoBuild opens
 * one reader over both lists, and Count and Fill run the same recursion, first for the number of
 * output rows and then for the tree row behind each of them. The getters go through Entry, which
 * maps a token and an output row to an index entry, and read the cell from the reader. Selected
 * nodes come first in the reader, so a token's node number is also its reader position.
 */
#include "nodes/transform/conversion/tree_to_data_rows.h"

#include <utility>

#include "core/values/variant.h"
#include "data/tree/cached_data_tree.h"
#include "data/tree/data_tree.h"
#include "data/tree/tune_data_tree.h"

namespace qz {

namespace {

// Flag bit of an entry whose value is not shown again. It makes the entry negative but keeps the
// row in the lower 63 bits, so value columns test x >= 0 while global index columns can still
// recover the row.
constexpr int64_t kNotRepeated = static_cast<int64_t>(uint64_t{1} << 63);
constexpr int64_t kNoRow = -1;

// kNoRow has the flag bit set too and would come out as the largest int64, so callers compare with
// kNoRow first.
int64_t RowOfEntry(int64_t x) noexcept { return x & ~kNotRepeated; }

// One node met by the walk.
struct TWalked {
  Ref<IQZDataTreeNodeInfo> Node;
  bool Selected = false;
  bool Level = false;          // an array or the root
  int32_t LevelAncestor = -1;  // walk id of the nearest array-or-root ancestor
};

class TWalk {
 public:
  explicit TWalk(const TQZTreeToDataPickOf& pickOf) : fPickOf(pickOf) {}
  // Walks node and below; answers whether something at or below it is selected.
  bool Walk(IQZDataTreeNodeInfo* node, int32_t levelAncestor) {
    const int32_t id = static_cast<int32_t>(Nodes.size());
    TWalked w;
    w.Node = Ref<IQZDataTreeNodeInfo>(node);
    w.Level = node->get_IsArray() || node->get_IsRoot();
    w.LevelAncestor = levelAncestor;
    const TQZTreeToDataPick pick = fPickOf ? fPickOf(node) : TQZTreeToDataPick{};
    w.Selected =
        (pick.Value && !node->get_IsContainer()) || (pick.GlobalIndex && node->get_IsArray());
    // Pushed before the children are walked, so that id is the node's index in Nodes. w stays a
    // local copy because the recursion can reallocate the vector.
    Nodes.push_back(w);
    if (w.Selected) SelectedIds.push_back(id);
    bool below = false;
    Ref<IQZDataTreeNodeInfos> subs = node->get_SubNodes();
    const int32_t count = subs ? subs->get_Count() : 0;
    // Walk stands left of || so that a selection found in one child does not short-circuit the
    // walk of its later siblings.
    for (int32_t i = 0; i < count; ++i)
      below = Walk(subs->NodeInfoAt(i).get(), w.Level ? id : levelAncestor) || below;
    // Pushed after its subtree, so inner levels come before outer ones. A selected level is
    // already in SelectedIds and must not get a second reader position.
    if (!w.Selected && below && w.Level) LevelIds.push_back(id);
    return w.Selected || below;
  }
  std::vector<TWalked> Nodes;
  std::vector<int32_t> SelectedIds, LevelIds;

 private:
  const TQZTreeToDataPickOf& fPickOf;
};

}  // namespace

bool TQZTreeToDataRows::Build(IQZDataTree* tree, const TQZTreeToDataPickOf& pickOf,
                              bool repeatParentValues, const std::function<bool()>& step,
                              const std::function<void(TQZTreeToDataPass, bool done)>& passes) {
  Release();
  try {
    return DoBuild(tree, pickOf, repeatParentValues, step, passes);
  } catch (...) {
    // A failed layout keeps nothing either.
    fStep = nullptr;
    Release();
    throw;
  }
}

bool TQZTreeToDataRows::DoBuild(IQZDataTree* tree, const TQZTreeToDataPickOf& pickOf,
                                bool repeatParentValues, const std::function<bool()>& step,
                                const std::function<void(TQZTreeToDataPass, bool done)>& passes) {
  auto tell = [&](TQZTreeToDataPass pass, bool done) {
    if (passes) passes(pass, done);
  };
  // Nothing to lay out: both passes are done at once.
  auto empty = [&] {
    for (TQZTreeToDataPass pass : {TQZTreeToDataPass::Count, TQZTreeToDataPass::Fill}) {
      tell(pass, false);
      tell(pass, true);
    }
    return true;
  };
  TWalk walk(pickOf);
  std::vector<int32_t> involved;
  std::vector<int32_t> positionOf;
  {
    // The definitions are walked whole (a session may bring them in line with the input
    // meanwhile) until the reader over them is made.
    const TQZTuneDataTreeReading reading(tree);
    Ref<IQZDataTreeNodeDef> root = tree ? tree->get_RootNodeDef() : nullptr;
    if (!root) return empty();
    walk.Walk(static_cast<IQZDataTreeNodeInfo*>(root.get()), -1);
    if (walk.SelectedIds.empty()) return empty();

    // The involved nodes: the selected ones, then the levels above them that are not selected.
    involved = walk.SelectedIds;
    // With Orders' index, O and L picked in Root{Orders[]{O, Lines[]{L}}}, the walk ids 0 to 4 are
    // Root, Orders, O, Lines and L. The lists are 1, 2, 4 and 3, 0, so involved is 1, 2, 4, 3, 0
    // and fLevelOf becomes 0, 0, 3, 3, 4.
    involved.insert(involved.end(), walk.LevelIds.begin(), walk.LevelIds.end());
    positionOf.assign(walk.Nodes.size(), -1);
    TQZDataTreeNodeList nodes;
    for (size_t p = 0; p < involved.size(); ++p) {
      positionOf[static_cast<size_t>(involved[p])] = static_cast<int32_t>(p);
      nodes.push_back(walk.Nodes[static_cast<size_t>(involved[p])].Node);
    }
    for (int32_t id : walk.SelectedIds)
      fSelected.push_back(walk.Nodes[static_cast<size_t>(id)].Node);
    fReader = tree->GetReader(nodes);
  }
  fRepeat = repeatParentValues;
  fLevels.assign(involved.size(), TLevel{});
  fLevelOf.assign(involved.size(), -1);
  for (size_t p = 0; p < involved.size(); ++p) {
    const TWalked& w = walk.Nodes[static_cast<size_t>(involved[p])];
    if (w.Level) {
      fLevelOf[p] = static_cast<int32_t>(p);
      fLevels[p].Rows = fReader->GetRowCount(static_cast<int32_t>(p));
      if (w.LevelAncestor < 0)
        fRoot = static_cast<int32_t>(p);
      else
        fLevels[static_cast<size_t>(positionOf[static_cast<size_t>(w.LevelAncestor)])]
            .Children.push_back(static_cast<int32_t>(p));
    } else {
      // The ancestor has a position: a selected node makes Walk answer true all the way up, so its
      // nearest level is involved as well.
      fLevelOf[p] = positionOf[static_cast<size_t>(w.LevelAncestor)];
    }
  }

  // Points at the caller's function, which is only valid during this call; it is reset below, or
  // in Build's handler after an exception.
  fStep = step ? &step : nullptr;
  fStopped = false;
  tell(TQZTreeToDataPass::Count, false);
  const int64_t rows = Count(fRoot, kNoRow);
  if (!fStopped) tell(TQZTreeToDataPass::Count, true);
  if (!fStopped) {
    tell(TQZTreeToDataPass::Fill, false);
    // Count left each position where its walk ended; Fill has to start from the first rows again.
    for (TLevel& l : fLevels) l.Position = 0;
    for (size_t p = 0; p < fLevels.size(); ++p)
      if (fLevelOf[p] == static_cast<int32_t>(p))
        fLevels[p].Index.assign(static_cast<size_t>(rows), kNoRow);
    int64_t counter = 0;
    Fill(fRoot, kNoRow, counter);
    if (!fStopped) tell(TQZTreeToDataPass::Fill, true);
  }
  fStep = nullptr;
  if (fStopped) {
    // A stopped run publishes nothing: neither a row count without its rows nor part of them.
    Release();
    return false;
  }
  fRowCount = rows;
  return true;
}

void TQZTreeToDataRows::Release() noexcept {
  fReader = nullptr;
  fSelected.clear();
  fLevelOf.clear();
  fLevels.clear();
  fRoot = -1;
  fRowCount = 0;
}

// Adds up the output rows taken by the level's rows whose foreign key is parent; kNoRow accepts
// every row. Position is kept between calls, so each call resumes where the previous parent's rows
// ended, which relies on a table ordered by parent row. An order with 3 lines and one with none
// give 3 + 1 = 4.
int64_t TQZTreeToDataRows::Count(int32_t level, int64_t parent) {
  TLevel& l = fLevels[static_cast<size_t>(level)];
  int64_t total = 0;
  while (!fStopped && l.Position < l.Rows) {
    const int64_t i = l.Position;
    if (parent != kNoRow && fReader->GetForeignKey(level, i) != parent) break;
    int64_t sum = 0;
    for (int32_t c : l.Children) sum += Count(c, i);
    total += sum < 2 ? 1 : sum;
    ++l.Position;
    if (fStep && !(*fStep)()) fStopped = true;
  }
  return total;
}

// Follows the same steps as Count, so counter ends at the size the Index arrays were given. All
// levels share counter, which is what puts sibling arrays below one another.
void TQZTreeToDataRows::Fill(int32_t level, int64_t parent, int64_t& counter) {
  TLevel& l = fLevels[static_cast<size_t>(level)];
  while (!fStopped && l.Position < l.Rows) {
    const int64_t i = l.Position;
    if (parent != kNoRow && fReader->GetForeignKey(level, i) != parent) break;
    const int64_t s = counter;
    for (int32_t c : l.Children) Fill(c, i, counter);
    if (counter == s) ++counter;
    // Without repeating, tree row 0 spanning output rows 0 to 2 is stored as 0 and then twice as 0
    // with the flag. Output rows that no row of this level spans keep kNoRow.
    for (int64_t e = s; e < counter; ++e)
      l.Index[static_cast<size_t>(e)] = fRepeat || e == s ? i : (i | kNotRepeated);
    ++l.Position;
    if (fStep && !(*fStep)()) fStopped = true;
  }
}

int64_t TQZTreeToDataRows::Entry(int32_t token, int64_t row, int32_t& node) {
  // The row is checked before the token, so with no rows any request reports the range [0; -1],
  // whatever its token.
  if (row < 0 || row >= fRowCount)
    CreateErrorFmt(STreeRowOutOfRange, {row, int64_t{0}, fRowCount - 1})->Raise();
  node = token / 2;
  const int32_t tokens = 2 * static_cast<int32_t>(fSelected.size());
  if (token < 0 || token >= tokens)
    CreateErrorFmt(SColumnNumberOutOfRange, {token, 0, tokens - 1})->Raise();
  const TLevel& l = fLevels[static_cast<size_t>(fLevelOf[static_cast<size_t>(node)])];
  return l.Index[static_cast<size_t>(row)];
}

// Even tokens are global indexes. The getters call this after Entry, so a range error takes
// precedence over a type error.
void TQZTreeToDataRows::CheckIndexRequest(int32_t token, const char* type) {
  if (token % 2 == 0) CreateErrorFmt(SGlobalIndexDataType, {std::string(type)})->Raise();
}

bool TQZTreeToDataRows::GetValueAsBoolean(int32_t token, int64_t row, bool& value) {
  value = false;
  int32_t node = 0;
  const int64_t x = Entry(token, row, node);
  CheckIndexRequest(token, "Boolean");
  return x >= 0 && fReader->GetValueAsBoolean(node, x, value);
}

bool TQZTreeToDataRows::GetValueAsDateTime(int32_t token, int64_t row, double& value) {
  value = 0;
  int32_t node = 0;
  const int64_t x = Entry(token, row, node);
  CheckIndexRequest(token, "Date/time");
  return x >= 0 && fReader->GetValueAsDateTime(node, x, value);
}

bool TQZTreeToDataRows::GetValueAsString(int32_t token, int64_t row, std::string& value) {
  value.clear();
  int32_t node = 0;
  const int64_t x = Entry(token, row, node);
  CheckIndexRequest(token, "String");
  return x >= 0 && fReader->GetValueAsString(node, x, value);
}

bool TQZTreeToDataRows::GetValueAsInteger(int32_t token, int64_t row, int64_t& value) {
  value = 0;
  int32_t node = 0;
  const int64_t x = Entry(token, row, node);
  if (token % 2 == 0) {
    // Only kNoRow is null here; a flagged entry still yields its row number.
    if (x == kNoRow) return false;
    value = RowOfEntry(x);
    return true;
  }
  return x >= 0 && fReader->GetValueAsInteger(node, x, value);
}

bool TQZTreeToDataRows::GetValueAsFloat(int32_t token, int64_t row, double& value) {
  value = 0;
  int32_t node = 0;
  const int64_t x = Entry(token, row, node);
  if (token % 2 == 0) {
    if (x == kNoRow) return false;
    value = static_cast<double>(RowOfEntry(x));
    return true;
  }
  return x >= 0 && fReader->GetValueAsFloat(node, x, value);
}

Variant TQZTreeToDataRows::GetValueAsVariant(int32_t token, int64_t row) {
  int32_t node = 0;
  const int64_t x = Entry(token, row, node);
  if (token % 2 == 0) return x == kNoRow ? Variant::Null() : Variant(RowOfEntry(x));
  return x < 0 ? Variant::Null() : fReader->AsVariant(node, x);
}

bool TQZTreeToDataRows::IsNull(int32_t token, int64_t row) {
  int32_t node = 0;
  const int64_t x = Entry(token, row, node);
  if (token % 2 == 0) return x == kNoRow;
  return x < 0 || fReader->IsNull(node, x);
}

}  // namespace qz
