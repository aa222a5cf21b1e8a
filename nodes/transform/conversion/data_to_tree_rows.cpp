/*
 * Turns the rows of a table into nodes of a tree by walking a mapping once per row.
 * WriteRowsToTree builds a TRun, which narrows the input to the columns the mapping uses and
 * mirrors the mapping as nodes with a closed, open or done state. For each row Run swaps two row
 * buffers and reads the new row, and Process goes down the nodes: Decide picks skip, new or
 * continue from the buffers and the states, then nodes are appended and their values written.
 * Close posts children before their parent, also when the loop is cancelled or left by an
 * exception.
 */
#include "nodes/transform/conversion/data_to_tree_rows.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "core/text/format.h"
#include "core/values/value_convert.h"
#include "core/values/variant.h"

namespace qz {

bool DataToTreeTypesCompatible(TQZDataType node, TQZDataType column) noexcept {
  if (node == column) return true;
  if (node == dtFloat && column == dtInteger) return true;
  if (node == dtVariant && column != dtNone) return true;
  return column == dtVariant && node != dtNone;
}

bool DataToTreeIndexTypeValid(TQZDataType type) noexcept {
  return type == dtInteger || type == dtVariant;
}

bool TQZDataToTreeIndexSet::Add(int64_t value) {
  if (fEmpty) {
    fEmpty = false;
    fLow = fHigh = value;
    return true;
  }
  if (!fHashed) {
    // Inside the range every value has been seen, so no lookup is needed: after 1, 2, 3 the range
    // is 1 to 3 and a second 2 is refused here.
    if (value >= fLow && value <= fHigh) return false;
    // The limit is tested first because fHigh + 1 would overflow, which is undefined for a signed
    // integer.
    if (fHigh != std::numeric_limits<int64_t>::max() && value == fHigh + 1) {
      fHigh = value;
      return true;
    }
    if (fLow != std::numeric_limits<int64_t>::min() && value == fLow - 1) {
      fLow = value;
      return true;
    }
    fHashed = true;
    // The first gap moves the whole range into the set: after 1, 2 a 5 inserts 1 and 2 here, then
    // 5 below. The loop ends on equality, since a test of v <= fHigh could not end when fHigh is
    // the largest int64_t.
    for (int64_t v = fLow;; ++v) {
      fSet.insert(v);
      if (v == fHigh) break;
    }
  }
  return fSet.insert(value).second;
}

void TQZDataToTreeIndexSet::Clear() noexcept {
  // fLow and fHigh may keep old values, because fEmpty makes the next Add overwrite both.
  fEmpty = true;
  fHashed = false;
  fSet.clear();
}

std::string TQZDataToTreeOutcome::Warning() const {
  if (RowsNotWritten == 0) return {};
  // The row as the table view numbers it, from 1.
  return Format(SRowsNotWrittenToTree, {RowsNotWritten, FirstRowNotWritten + 1});
}

namespace {

// One used column's value in a row.
struct TField {
  // The typed members mean something only while Null is false; the buffers are reused from row to
  // row and can hold an older row's value.
  bool Null = true;
  // Whether the value is no index of an array (null, or in a Variant column not a whole
  // number); the value itself stays as read for the nodes that take it as their value.
  bool NoIndex = true;
  bool B = false;
  int64_t I = 0;
  double F = 0;
  std::string S;
  Variant V;
};

bool SameField(const TField& a, const TField& b, TQZDataType type) {
  if (a.Null || b.Null) return a.Null == b.Null;
  switch (type) {
    case dtBoolean:
      return a.B == b.B;
    case dtInteger:
      return a.I == b.I;
    case dtFloat:
    case dtDateTime:
      // NaN differs from itself under ==, so two NaN are matched by hand; otherwise a repeated NaN
      // would open a new element on every row.
      return a.F == b.F || (std::isnan(a.F) && std::isnan(b.F));
    case dtString:
      return a.S == b.S;
    case dtVariant:
      return a.V == b.V;
    default:
      return true;
  }
}

// The whole number a Variant index holds: an integer, or a float or string of one.
bool VariantIndex(const Variant& v, int64_t& out) {
  // The conversions raise for text that is no number.
  try {
    double d = 0;
    // 2.0 passes and 2.5 fails, since truncating it gives 2.
    if (!TryVarToFloat(v, d) || !std::isfinite(d) || d != std::trunc(d)) return false;
    // The result is converted from v and not from d, because a double holds whole numbers exactly
    // only up to 2^53.
    return TryVarToInt64(v, out);
  } catch (const Exception&) {
    return false;
  }
}

enum class TDecision { Skip, New, Continue };
// Done differs from Closed for a node that is no array: a Done one stays shut until its parent
// opens anew, a Closed one may still open on a later row.
enum class TState { Closed, Open, Done };

// The run's node: the mapping with positions among the used columns and the run's state.
struct TNode {
  // Points into the caller's mapping, which has to outlive the run.
  const TQZDataToTreeMapping* Map = nullptr;
  bool IsRoot = false;
  int32_t Source = -1, Index = -1;  // positions in the row buffers
  bool HasArrays = false;
  TState State = TState::Closed;
  TQZDataToTreeIndexSet IndexSet;
  std::vector<std::unique_ptr<TNode>> Children;
};

class TRun {
 public:
  TRun(IQZDataSource* source, const TQZDataToTreeMapping& root, IQZDataTreeWriter* writer)
      : fSource(source), fWriter(writer) {
    Ref<IQZColumnInfos> infos = source->get_ColumnDefs();
    const int32_t count = infos ? infos->get_Count() : 0;
    fColumnOf.assign(static_cast<size_t>(count), -1);
    // Mark only flags used columns with 0; the loop below replaces the flags by positions. With
    // columns 0 and 2 of three in use, fColumnOf becomes 0, -1, 1 and fColumns 0, 2. Build comes
    // last because it looks positions up and sets entries of fIsIndex.
    Mark(root);
    for (int32_t c = 0; c < count; ++c)
      if (fColumnOf[static_cast<size_t>(c)] >= 0) {
        fColumnOf[static_cast<size_t>(c)] = static_cast<int32_t>(fColumns.size());
        fColumns.push_back(c);
        fTypes.push_back(infos->ColumnInfoAt(c)->get_DataType());
      }
    fIsIndex.assign(fColumns.size(), false);
    fRoot = Build(root);
    fRoot->IsRoot = true;
    fCurrent.resize(fColumns.size());
    fPrevious.resize(fColumns.size());
  }

  TQZDataToTreeOutcome Run(const std::function<bool()>& step) {
    TQZDataToTreeOutcome outcome;
    const int64_t rows = fSource->get_RowCount();
    if (rows <= 0) {
      if (!fRoot->Map->IsArray && fRoot->Map->Target) {
        fWriter->Append(fRoot->Map->Target.get());
        fWriter->Post(fRoot->Map->Target.get());
      }
      return outcome;
    }
    try {
      for (int64_t r = 0; r < rows; ++r) {
        // The row just handled becomes the previous one without copying its strings. Read then
        // overwrites the older buffer.
        std::swap(fCurrent, fPrevious);
        Read(r);
        fWrote = false;
        Process(*fRoot, r == 0);
        ++outcome.RowsRead;
        if (!fWrote) {
          if (outcome.RowsNotWritten++ == 0) outcome.FirstRowNotWritten = r;
        }
        if (step && !step()) {
          outcome.Cancelled = true;
          break;
        }
      }
    } catch (...) {
      // Posts what is still open before the exception goes on, so the elements appended so far are
      // completed.
      Close(*fRoot, false);
      throw;
    }
    Close(*fRoot, false);
    return outcome;
  }

 private:
  void Mark(const TQZDataToTreeMapping& m) {
    for (int32_t c : {m.SourceColumn, m.IndexColumn})
      if (c >= 0 && c < static_cast<int32_t>(fColumnOf.size()))
        fColumnOf[static_cast<size_t>(c)] = 0;
    for (const TQZDataToTreeMapping& child : m.Children) Mark(child);
  }

  int32_t Position(int32_t column) const {
    if (column < 0 || column >= static_cast<int32_t>(fColumnOf.size())) return -1;
    return fColumnOf[static_cast<size_t>(column)];
  }

  std::unique_ptr<TNode> Build(const TQZDataToTreeMapping& m) {
    auto node = std::make_unique<TNode>();
    node->Map = &m;
    // A source column on a container and an index column on a node that is no array are ignored
    // here and stay -1.
    if (!m.IsContainer) node->Source = Position(m.SourceColumn);
    if (m.IsArray) node->Index = Position(m.IndexColumn);
    if (node->Index >= 0) fIsIndex[static_cast<size_t>(node->Index)] = true;
    for (const TQZDataToTreeMapping& child : m.Children) {
      node->Children.push_back(Build(child));
      const TNode& c = *node->Children.back();
      // Arrays are seen through containers that are no arrays themselves, so a record holding an
      // array lets its parent continue over several rows too.
      if (c.Map->IsArray || (c.Map->IsContainer && c.HasArrays)) node->HasArrays = true;
    }
    return node;
  }

  void Read(int64_t row) {
    for (size_t i = 0; i < fColumns.size(); ++i) {
      TField& f = fCurrent[i];
      const int32_t c = fColumns[i];
      switch (fTypes[i]) {
        case dtBoolean:
          f.Null = !fSource->GetValueAsBoolean(row, c, f.B);
          break;
        case dtDateTime:
          f.Null = !fSource->GetValueAsDateTime(row, c, f.F);
          break;
        case dtFloat:
          f.Null = !fSource->GetValueAsFloat(row, c, f.F);
          break;
        case dtInteger:
          f.Null = !fSource->GetValueAsInteger(row, c, f.I);
          break;
        case dtString:
          f.Null = !fSource->GetValueAsString(row, c, f.S);
          break;
        case dtVariant:
          f.V = fSource->AsVariant(row, c);
          f.Null = f.V.IsNull() || f.V.IsEmpty();
          // The index of an array may come from a Variant column: a value that is not a
          // whole number is no index (the row is skipped for that array, and counted), yet
          // still the value of a node that takes the column as its value.
          f.NoIndex = f.Null;
          if (!f.Null && fIsIndex[i]) {
            f.I = 0;
            if (!VariantIndex(f.V, f.I)) f.NoIndex = true;
          }
          // Leaves the switch and the rest of the pass, because the assignment after the switch
          // would overwrite the NoIndex just worked out.
          continue;
        default:
          f.Null = true;
          break;
      }
      f.NoIndex = f.Null;
    }
  }

  bool FieldNull(int32_t pos) const { return pos < 0 || fCurrent[static_cast<size_t>(pos)].Null; }
  bool NoIndex(int32_t pos) const { return pos < 0 || fCurrent[static_cast<size_t>(pos)].NoIndex; }

  bool AllNull(const TNode& n, bool withArrays) const {
    if (!n.Map->IsContainer) return FieldNull(n.Source);
    for (const auto& c : n.Children) {
      if (c->Map->IsArray) {
        if (!withArrays) continue;
        // An index alone makes the row count as filled, so an element whose values are all null is
        // still opened.
        if (!NoIndex(c->Index)) return false;
      }
      if (!AllNull(*c, withArrays)) return false;
    }
    return true;
  }

  bool SameAt(int32_t pos) const {
    if (pos < 0) return true;
    const size_t p = static_cast<size_t>(pos);
    return SameField(fCurrent[p], fPrevious[p], fTypes[p]);
  }

  bool SameIndexAt(int32_t pos) const {
    if (pos < 0) return true;
    const size_t p = static_cast<size_t>(pos);
    const TField& a = fCurrent[p];
    const TField& b = fPrevious[p];
    if (a.NoIndex || b.NoIndex) return a.NoIndex == b.NoIndex;
    return SameField(a, b, fTypes[p]);
  }

  bool SameAsPrevious(const TNode& n, bool withArrays) const {
    if (!n.Map->IsContainer) return SameAt(n.Source);
    // Without withArrays nested arrays are passed over: a change there must add a nested element
    // and not split the one that holds it.
    for (const auto& c : n.Children) {
      if (c->Map->IsArray) {
        if (!withArrays) continue;
        if (!SameIndexAt(c->Index)) return false;
      }
      if (!SameAsPrevious(*c, withArrays)) return false;
    }
    return true;
  }

  TDecision Decide(TNode& n, bool parentNew) {
    if (!n.Map->IsArray) {
      if (parentNew) return n.IsRoot || !AllNull(n, true) ? TDecision::New : TDecision::Skip;
      // Lets a container that was all null when its parent opened still open on a later row,
      // provided it has arrays below it and is not Done.
      if (n.State != TState::Done && n.HasArrays && !AllNull(n, true))
        return n.State == TState::Open ? TDecision::Continue : TDecision::New;
      return TDecision::Skip;
    }
    if (n.Index < 0) {
      if (parentNew || n.State != TState::Open || !n.HasArrays)
        return AllNull(n, true) ? TDecision::Skip : TDecision::New;
      return AllNull(n, false) || SameAsPrevious(n, false) ? TDecision::Continue : TDecision::New;
    }
    // Must come before Add, so that a new parent instance accepts index values used under the one
    // before.
    if (parentNew) n.IndexSet.Clear();
    const TField& f = fCurrent[static_cast<size_t>(n.Index)];
    if (f.NoIndex) return TDecision::Skip;
    if (n.IndexSet.Add(f.I)) return TDecision::New;
    const TField& p = fPrevious[static_cast<size_t>(n.Index)];
    // A known index is accepted only right after itself: 1, 1 continues, while 1, 2, 1 finds 2 in
    // the previous row and raises.
    if (!p.NoIndex && p.I == f.I) return TDecision::Continue;
    CreateErrorFmt(SRepeatedGlobalIndex, {n.Map->DisplayName, f.I})->Raise();
  }

  void Process(TNode& n, bool parentNew) {
    const TDecision d = Decide(n, parentNew);
    if (d == TDecision::Skip) {
      // Under a new parent the node goes back to Closed, otherwise to Done. That is why one
      // all-null row shuts a root that is no array for the rest of the run.
      Close(n, parentNew);
      return;
    }
    if (d == TDecision::New) {
      // The former element is posted and the states below it are reset before the next Append.
      Close(n, true);
      if (n.Map->Target) {
        fWriter->Append(n.Map->Target.get());
        fWrote = true;
      }
      n.State = TState::Open;
    }
    if (n.Map->IsContainer) {
      for (const auto& c : n.Children) {
        if (c->Map->IsArray || c->Map->IsContainer)
          Process(*c, d == TDecision::New);
        else if (d != TDecision::Continue)
          WriteValue(*c);
      }
    } else if (d == TDecision::New) {
      WriteValue(n);
    }
  }

  void Close(TNode& n, bool reset) {
    // Stopping at a Closed node skips no open child, since children are opened only under an open
    // parent.
    if (n.State == TState::Closed || (n.State == TState::Done && !reset)) return;
    for (const auto& c : n.Children)
      if (c->Map->IsArray || c->Map->IsContainer) Close(*c, reset);
    if (n.Map->Target && n.State == TState::Open) fWriter->Post(n.Map->Target.get());
    n.State = reset ? TState::Closed : TState::Done;
  }

  void WriteValue(const TNode& n) {
    IQZDataTreeNodeInfo* target = n.Map->Target.get();
    if (!target) return;
    // Set for nulls too: a row counts as written once it reaches a value node with a target,
    // whatever the value is.
    fWrote = true;
    if (n.Source < 0) {
      fWriter->ClearValue(target);
      return;
    }
    const size_t p = static_cast<size_t>(n.Source);
    const TField& f = fCurrent[p];
    const TQZDataType type = fTypes[p];
    if (f.Null) {
      if (type == dtVariant)
        fWriter->SetAsVariant(target, Variant::Null());
      else if (type != dtNone)
        fWriter->ClearValue(target);
      return;
    }
    switch (type) {
      case dtBoolean:
        fWriter->SetAsBoolean(target, f.B);
        break;
      case dtDateTime:
        fWriter->SetAsDateTime(target, f.F);
        break;
      case dtFloat:
        fWriter->SetAsFloat(target, f.F);
        break;
      case dtInteger:
        fWriter->SetAsInteger(target, f.I);
        break;
      case dtString:
        fWriter->SetAsString(target, f.S);
        break;
      case dtVariant:
        fWriter->SetAsVariant(target, f.V);
        break;
      default:
        break;
    }
  }

  IQZDataSource* fSource;
  IQZDataTreeWriter* fWriter;
  std::vector<int32_t> fColumnOf;  // input column -> position (-1: not used)
  std::vector<int32_t> fColumns;   // position -> input column
  std::vector<TQZDataType> fTypes;
  std::vector<bool> fIsIndex;  // by position: an index column of some array
  std::vector<TField> fCurrent, fPrevious;
  std::unique_ptr<TNode> fRoot;
  // Cleared before each row and set by an Append or a value write; Run reads it to count the rows
  // that wrote nothing.
  bool fWrote = false;
};

}  // namespace

TQZDataToTreeOutcome WriteRowsToTree(IQZDataSource* source, const TQZDataToTreeMapping& root,
                                     IQZDataTreeWriter* writer, const std::function<bool()>& step) {
  TRun run(source, root, writer);
  return run.Run(step);
}

}  // namespace qz
