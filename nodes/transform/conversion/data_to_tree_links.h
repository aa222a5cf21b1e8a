// The links of the table-to-tree node's template: which input column a template node takes its
// value from (its source column) and which one gives an array's element identity (its index
// column, the node's "Global index"), resolved by name against the input's columns.
//
//     TQZDataToTreeMapping links = ResolveDataToTreeLinks(templateRoot, linkOf, columns, true);
//     AttachDataToTreeTargets(links, outputRoot);   // the output tree copies the template
//     WriteRowsToTree(source, links, writer, step);
//
// A link is refused when the node cannot take it: a container takes no source column, only an
// array takes an index column, the types must be compatible (DataToTreeTypesCompatible,
// DataToTreeIndexTypeValid); a name that no column has any more is an error as well.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "data/data_intf.h"
#include "nodes/transform/conversion/data_to_tree_rows.h"

namespace qz {

inline constexpr TQZMessage<1> SSourceForContainerNode =
    "Failed to set the source column for %s node-container";
inline constexpr TQZMessage<2> SNodeColumnTypeNotCompatible =
    "%s node type is not compatible with %s source column type";
inline constexpr TQZMessage<2> STreeSourceColumnNotFound =
    "Failed to find source %s column for %s node";
inline constexpr TQZMessage<1> SIndexForNonArrayNode =
    "Failed to set the column with index for %s node that is not an array";
inline constexpr TQZMessage<2> SIndexTypeNotCompatible =
    "Index type of %s node is not compatible with %s source column type";
inline constexpr TQZMessage<2> SIndexColumnNotFound = "Column with %s index for %s node not found";

// The names a template node's links were saved with (empty: not linked).
struct TQZDataToTreeLink {
  std::string SourceName;
  std::string IndexColumnName;
};
using TQZDataToTreeLinkOf = std::function<TQZDataToTreeLink(IQZDataTreeNodeInfo* node)>;

// The checks of linking column to node; each raises its message (node name, column name) with
// sender as its sender (the node's extension when a link is set, the engine when the template
// is synchronised).
void CheckDataToTreeSource(const TQZObject* sender, IQZDataTreeNodeInfo* node,
                           IQZColumnInfo* column);
void CheckDataToTreeIndexColumn(const TQZObject* sender, IQZDataTreeNodeInfo* node,
                                IQZColumnInfo* column);

// The template from root, depth-first, with every link looked up by name among columns: a
// mapping without targets whose SourceColumn and IndexColumn are the columns' indexes. With
// raise the first refused or missing link raises its message, sender (the engine) its sender;
// without it such a link is left unresolved (-1) and the walk goes on.
TQZDataToTreeMapping ResolveDataToTreeLinks(const TQZObject* sender, IQZDataTreeNodeInfo* root,
                                            const TQZDataToTreeLinkOf& linkOf,
                                            IQZColumnInfos* columns, bool raise);

// The input columns the template uses, ascending: the source columns of the nodes that are not
// containers and the index columns of the arrays.
std::vector<int32_t> DataToTreeUsedColumns(const TQZDataToTreeMapping& links);

// The template's links resolved with raising, then "No columns for processing specified" when
// no node uses a column; sender (the engine) is every error's sender.
void VerifyDataToTreeLinks(const TQZObject* sender, IQZDataTreeNodeInfo* root,
                           const TQZDataToTreeLinkOf& linkOf, IQZColumnInfos* columns);

// Pairs the mapping with the output tree's nodes from outputRoot (a copy of the template: child
// i of a node is child i of its template node) and leaves out every child that maps nothing.
void AttachDataToTreeTargets(TQZDataToTreeMapping& links, IQZDataTreeNodeInfo* outputRoot);

}  // namespace qz
