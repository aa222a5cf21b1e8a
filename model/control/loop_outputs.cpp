/*
 * Copies one iteration's table onto the end of a loop's output table and writes status rows, each
 * row as Append, then a set or clear per column, then Post. The source's columns keep their
 * positions, the iteration index comes next and the group's key values last. The check and the
 * append find the source's columns through the same lookup, but the append does not compare them
 * with the output, so a caller runs the check first. Key values come from whichever tuple the
 * identifiers object points at when the row is written.
 */
#include "model/control/loop_outputs.h"

#include <string>
#include <vector>

#include "core/errors/except_utils.h"

namespace qz {

namespace {

// A null source or one without column information counts as 0 columns.
int32_t ColumnCountOf(IQZDataSource* source) {
  Ref<IQZColumnInfos> defs = IterationColumnsOf(source);
  return defs ? defs->get_Count() : 0;
}

std::vector<TQZDataType> ColumnTypesOf(IQZDataSource* source) {
  std::vector<TQZDataType> types;
  Ref<IQZColumnInfos> defs = IterationColumnsOf(source);
  const int32_t n = defs ? defs->get_Count() : 0;
  for (int32_t i = 0; i < n; ++i) types.push_back(defs->ColumnInfoAt(i)->get_DataType());
  return types;
}

}  // namespace

Ref<IQZColumnInfos> IterationColumnsOf(IQZDataSource* source) {
  if (!source) return nullptr;
  // An active source that gives no columns object falls through to its definitions, just as an
  // inactive one does.
  if (source->get_Active())
    if (Ref<IQZColumns> columns = source->get_Columns())
      return Ref<IQZColumnInfos>(static_cast<IQZColumnInfos*>(columns.get()));
  return source->get_ColumnDefs();
}

void TQZGroupIdentifiers::WriteValue(IQZCustomDataSet* out, int32_t k, int32_t column) const {
  // With no current key, or a null in it, the cell is cleared; the typed reads below therefore run
  // on a non-null value.
  if (!fCurrent || fLayout->IsNull(fCurrent, k)) return out->ClearValue(column);
  switch (fLayout->DataType(k)) {
    case dtBoolean: {
      bool v = false;
      fLayout->TryGetAsBoolean(fCurrent, k, v);
      return out->SetAsBoolean(column, v);
    }
    case dtDateTime: {
      double v = 0;
      fLayout->TryGetAsDateTime(fCurrent, k, v);
      return out->SetAsDateTime(column, v);
    }
    case dtFloat: {
      double v = 0;
      fLayout->TryGetAsFloat(fCurrent, k, v);
      return out->SetAsFloat(column, v);
    }
    case dtInteger: {
      int64_t v = 0;
      fLayout->TryGetAsInteger(fCurrent, k, v);
      return out->SetAsInteger(column, v);
    }
    case dtString:
      return out->SetAsString(column, fLayout->GetStringView(fCurrent, k));
    default:
      return out->SetAsVariant(column, fLayout->GetAsVariant(fCurrent, k));
  }
}

void CheckIterationColumns(const TQZObject* sender, IQZDataSource* out, IQZDataSource* src,
                           bool appendIds, const TQZGroupIdentifiers* ids) {
  const std::vector<TQZDataType> srcTypes = ColumnTypesOf(src);
  int32_t expected = static_cast<int32_t>(srcTypes.size());
  // The index takes one column and each key value one more: two source columns with a one-part key
  // expect 2 + 1 + 1 = 4, without keys 3.
  if (appendIds) expected += 1 + (ids ? ids->Count() : 0);
  // This has to precede the type loop, which indexes outTypes by source position and relies on the
  // output having at least that many columns.
  if (ColumnCountOf(out) != expected) {
    CreateSenderError(sender, SLoopColumnCountChanged.Text())->Raise();
  }
  const std::vector<TQZDataType> outTypes = ColumnTypesOf(out);
  // The loop covers the source's columns; the types of the identifier columns after them are not
  // compared.
  for (size_t i = 0; i < srcTypes.size(); ++i) {
    if (outTypes[i] != srcTypes[i]) {
      CreateSenderError(sender, SLoopColumnTypesChanged.Text())->Raise();
    }
  }
}

bool AppendIterationRows(IQZCustomDataSet* out, IQZDataSource* src, int64_t index, bool appendIds,
                         const TQZGroupIdentifiers* ids, const std::function<bool()>& step) {
  // The types are read once and select the getter for each cell, so the source's columns must not
  // change during the append.
  const std::vector<TQZDataType> types = ColumnTypesOf(src);
  const int32_t l = static_cast<int32_t>(types.size());
  const int64_t n = src->get_RowCount();
  std::string s;
  for (int64_t r = 0; r < n; ++r) {
    out->Append();
    for (int32_t j = 0; j < l; ++j) {
      switch (types[static_cast<size_t>(j)]) {
        case dtBoolean: {
          bool v;
          // A getter that answers false leaves nothing to copy: the cell is cleared and the
          // uninitialized v is not read. The other typed cases follow the same pattern.
          if (src->GetValueAsBoolean(r, j, v))
            out->SetAsBoolean(j, v);
          else
            out->ClearValue(j);
          break;
        }
        case dtDateTime: {
          double v;
          if (src->GetValueAsDateTime(r, j, v))
            out->SetAsDateTime(j, v);
          else
            out->ClearValue(j);
          break;
        }
        case dtFloat: {
          double v;
          if (src->GetValueAsFloat(r, j, v))
            out->SetAsFloat(j, v);
          else
            out->ClearValue(j);
          break;
        }
        case dtInteger: {
          int64_t v;
          if (src->GetValueAsInteger(r, j, v))
            out->SetAsInteger(j, v);
          else
            out->ClearValue(j);
          break;
        }
        case dtString:
          if (src->GetValueAsString(r, j, s))
            out->SetAsString(j, s);
          else
            out->ClearValue(j);
          break;
        default:
          out->SetAsVariant(j, src->AsVariant(r, j));
          break;
      }
    }
    // The identifiers start right after the source's columns. With l = 2, index 7 and key "K",
    // column 2 gets 7 and column 3 gets "K".
    if (appendIds) WriteIterationIdentifiers(out, l, index, ids);
    out->Post();
    // The step comes after Post, so the row on which it refuses stays in the output. An empty
    // function means no cancelling, and a source without rows answers true without asking.
    if (step && !step()) return false;
  }
  return true;
}

void WriteIterationIdentifiers(IQZCustomDataSet* out, int32_t start, int64_t index,
                               const TQZGroupIdentifiers* ids, std::span<const int32_t> map) {
  // An empty map means direct positions. Otherwise a position past the map's end gives -1, which
  // is skipped like a removed column.
  auto column = [&](int32_t k) {
    if (map.empty()) return start + k;
    const size_t at = static_cast<size_t>(start + k);
    return at < map.size() ? map[at] : -1;
  };
  if (const int32_t c = column(0); c >= 0) out->SetAsInteger(c, index);
  if (!ids) return;
  // Position 0 belongs to the index, so key value k sits at position k + 1.
  for (int32_t k = 0; k < ids->Count(); ++k) {
    if (const int32_t c = column(k + 1); c >= 0) ids->WriteValue(out, k, c);
  }
}

void WriteIterationStatus(IQZCustomDataSet* out, std::span<const int32_t> columns, int64_t index,
                          const TQZGroupIdentifiers* ids, bool success, std::string_view message,
                          std::string_view details) {
  out->Append();
  WriteIterationIdentifiers(out, 0, index, ids, columns);
  // Position of the success flag, after the index and the keys: 1 without keys, 2 with a one-part
  // key, which puts message and details at 3 and 4.
  const size_t k = 1 + static_cast<size_t>(ids ? ids->Count() : 0);
  auto at = [&](size_t i) { return i < columns.size() ? columns[i] : -1; };
  if (at(k) >= 0) out->SetAsBoolean(at(k), success);
  if (at(k + 1) >= 0) out->SetAsString(at(k + 1), message);
  if (at(k + 2) >= 0) out->SetAsString(at(k + 2), details);
  out->Post();
}

}  // namespace qz
