/*
 * Turns the column names saved on template nodes into column indexes and pairs the resulting
 * mapping with the nodes of an output tree. Resolution walks the template recursively and builds
 * one mapping entry per node, in template order. Verification runs the same walk with raising on
 * and then requires at least one used column. Attaching comes last, because it matches children by
 * position and then drops those that map nothing.
 */
#include "nodes/transform/conversion/data_to_tree_links.h"

#include <algorithm>
#include <utility>

#include "nodes/transform/group/group_data_engine.h"

namespace qz {

// Node and column are both dereferenced without a test, so callers pass neither as null. The
// container test comes first, so a container is refused whatever the column's type.
void CheckDataToTreeSource(const TQZObject* sender, IQZDataTreeNodeInfo* node,
                           IQZColumnInfo* column) {
  if (node->get_IsContainer())
    CreateSenderErrorFmt(sender, SSourceForContainerNode, {node->get_Name()})->Raise();
  if (!DataToTreeTypesCompatible(node->get_DataType(), column->get_DataType()))
    CreateSenderErrorFmt(sender, SNodeColumnTypeNotCompatible,
                         {node->get_Name(), column->get_Name()})
        ->Raise();
}

void CheckDataToTreeIndexColumn(const TQZObject* sender, IQZDataTreeNodeInfo* node,
                                IQZColumnInfo* column) {
  if (!node->get_IsArray())
    CreateSenderErrorFmt(sender, SIndexForNonArrayNode, {node->get_Name()})->Raise();
  if (!DataToTreeIndexTypeValid(column->get_DataType()))
    CreateSenderErrorFmt(sender, SIndexTypeNotCompatible, {node->get_Name(), column->get_Name()})
        ->Raise();
}

namespace {

// The index of the column of name among columns; -1 when none has it.
int32_t ColumnIndex(IQZColumnInfos* columns, const std::string& name) {
  // Without an input there are no columns, so every linked name ends up as not found.
  if (!columns) return -1;
  Ref<IQZColumnInfo> found = columns->FindColumnInfo(name);
  if (!found) return -1;
  const int32_t count = columns->get_Count();
  // The lookup by name yields an object, not a position, so the position is found by comparing
  // object identity.
  for (int32_t i = 0; i < count; ++i)
    if (columns->ColumnInfoAt(i).get() == found.get()) return i;
  return -1;
}

class TResolver {
 public:
  TResolver(const TQZObject* sender, const TQZDataToTreeLinkOf& linkOf, IQZColumnInfos* columns,
            bool raise)
      : fSender(sender), fLinkOf(linkOf), fColumns(columns), fRaise(raise) {}

  TQZDataToTreeMapping Resolve(IQZDataTreeNodeInfo* node) {
    TQZDataToTreeMapping m;
    m.IsArray = node->get_IsArray();
    m.IsContainer = node->get_IsContainer();
    m.DisplayName = node->get_DisplayName();
    if (m.DisplayName.empty()) m.DisplayName = node->get_Name();
    // An empty callback is allowed and counts as a template without links.
    const TQZDataToTreeLink link = fLinkOf ? fLinkOf(node) : TQZDataToTreeLink{};
    if (!link.SourceName.empty())
      m.SourceColumn =
          Link(node, link.SourceName, STreeSourceColumnNotFound, CheckDataToTreeSource);
    if (!link.IndexColumnName.empty())
      m.IndexColumn =
          Link(node, link.IndexColumnName, SIndexColumnNotFound, CheckDataToTreeIndexColumn);
    Ref<IQZDataTreeNodeInfos> subs = node->get_SubNodes();
    const int32_t count = subs ? subs->get_Count() : 0;
    // Every child gets an entry, even an unlinked one, because AttachDataToTreeTargets later pairs
    // child i with output node i.
    for (int32_t i = 0; i < count; ++i) m.Children.push_back(Resolve(subs->NodeInfoAt(i).get()));
    return m;
  }

 private:
  using TCheck = void (*)(const TQZObject*, IQZDataTreeNodeInfo*, IQZColumnInfo*);
  // The node is checked for the kind of link first, then the column is looked up and checked.
  int32_t Link(IQZDataTreeNodeInfo* node, const std::string& name, const TQZMessage<2>& missing,
               TCheck check) {
    try {
      // Tested ahead of the lookup so that a container with a stale column name reports the
      // container error, not a missing column. The function pointer tells which kind of link is
      // being resolved.
      if (check == &CheckDataToTreeSource && node->get_IsContainer())
        CreateSenderErrorFmt(fSender, SSourceForContainerNode, {node->get_Name()})->Raise();
      if (check == &CheckDataToTreeIndexColumn && !node->get_IsArray())
        CreateSenderErrorFmt(fSender, SIndexForNonArrayNode, {node->get_Name()})->Raise();
      const int32_t index = ColumnIndex(fColumns, name);
      if (index < 0) CreateSenderErrorFmt(fSender, missing, {name, node->get_Name()})->Raise();
      check(fSender, node, fColumns->ColumnInfoAt(index).get());
      return index;
    } catch (...) {
      // Without raising, any exception from the checks or the lookup costs only this link; the
      // node's other link and its children are still resolved.
      if (fRaise) throw;
      return -1;
    }
  }

  const TQZObject* fSender;
  // Held by reference, so the callback must outlive the resolver.
  const TQZDataToTreeLinkOf& fLinkOf;
  IQZColumnInfos* fColumns;
  bool fRaise;
};

void CollectUsed(const TQZDataToTreeMapping& m, std::vector<int32_t>& used) {
  if (!m.IsContainer && m.SourceColumn >= 0) used.push_back(m.SourceColumn);
  if (m.IsArray && m.IndexColumn >= 0) used.push_back(m.IndexColumn);
  for (const TQZDataToTreeMapping& c : m.Children) CollectUsed(c, used);
}

// Whether the mapping maps something: a column of its own or a child.
bool MapsSomething(const TQZDataToTreeMapping& m) {
  return m.SourceColumn >= 0 || m.IndexColumn >= 0 || !m.Children.empty();
}

}  // namespace

TQZDataToTreeMapping ResolveDataToTreeLinks(const TQZObject* sender, IQZDataTreeNodeInfo* root,
                                            const TQZDataToTreeLinkOf& linkOf,
                                            IQZColumnInfos* columns, bool raise) {
  TResolver resolver(sender, linkOf, columns, raise);
  return resolver.Resolve(root);
}

std::vector<int32_t> DataToTreeUsedColumns(const TQZDataToTreeMapping& links) {
  std::vector<int32_t> used;
  CollectUsed(links, used);
  // std::unique removes only adjacent duplicates, hence the sort: 3, 1, 3 becomes 1, 3, 3 and then
  // 1, 3.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  return used;
}

void VerifyDataToTreeLinks(const TQZObject* sender, IQZDataTreeNodeInfo* root,
                           const TQZDataToTreeLinkOf& linkOf, IQZColumnInfos* columns) {
  const TQZDataToTreeMapping links = ResolveDataToTreeLinks(sender, root, linkOf, columns, true);
  // Broken links have already raised by now, so an empty list means that no node is linked at all.
  if (DataToTreeUsedColumns(links).empty())
    CreateSenderError(sender, SNoColumnsForProcessing)->Raise();
}

void AttachDataToTreeTargets(TQZDataToTreeMapping& links, IQZDataTreeNodeInfo* outputRoot) {
  // The root gets its target even when it maps nothing; only children are pruned. A null output
  // root leaves no children.
  links.Target = Ref<IQZDataTreeNodeInfo>(outputRoot);
  Ref<IQZDataTreeNodeInfos> subs = outputRoot ? outputRoot->get_SubNodes() : nullptr;
  const int32_t count = subs ? subs->get_Count() : 0;
  std::vector<TQZDataToTreeMapping> kept;
  for (size_t i = 0; i < links.Children.size(); ++i) {
    // Template children beyond the output node's child count have no target and are dropped.
    if (static_cast<int32_t>(i) >= count) break;
    TQZDataToTreeMapping& child = links.Children[i];
    // Recursing before the test prunes from the bottom up: a container whose only leaf is unlinked
    // loses that leaf, then counts as empty and is dropped too.
    AttachDataToTreeTargets(child, subs->NodeInfoAt(static_cast<int32_t>(i)).get());
    if (MapsSomething(child)) kept.push_back(std::move(child));
  }
  // From here positions no longer match the template: with children 0, 1, 2 and 1 unlinked, old
  // child 2 sits at 1. Attaching the same mapping again would pair it with the wrong nodes, so
  // resolve afresh first.
  links.Children = std::move(kept);
}

}  // namespace qz
