// Paths of schema-tree nodes. The tree root is "/"; every other path is a sequence of steps
// "/name" or "/name{namespace URI}" (the namespace may contain "/"). The first step always
// carries braces ("{}" for no namespace); a later step without braces has the namespace of
// the step before it. Names are element names, "@" + attribute names, group names such as
// "Sequence #1" or index-node names such as "(item) index".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"

namespace qz {

using TQZXMLSchemaTreeNodePath = std::string;

inline constexpr TQZMessage<1> SInvalidNodePath = "Invalid node path: %s";
inline constexpr TQZMessage<0> SParentPathOfTreeRoot =
    "Attempt to get the parent node path for the tree root node";
inline constexpr TQZMessage<0> SRootPathOfTreeRoot =
    "Attempt to get the schema root element path for the tree root node";
inline constexpr TQZMessage<0> SEmptyTreeNodeName = "Tree node name cannot be empty";

struct TQZXMLSchemaPathStep {
  std::string Name;
  std::string NamespaceURI;
  friend bool operator==(const TQZXMLSchemaPathStep&, const TQZXMLSchemaPathStep&) = default;
};

// Raises "Invalid node path: %s" unless path is non-empty and starts with "/".
void CheckPath(std::string_view path);
// The path of the parent node ("/" for a root element path).
std::string ParentPath(std::string_view path);
// The root element step of path.
std::string RootElementPath(std::string_view path);
bool IsRootElementPath(std::string_view path);
// Name and namespace of the root element step.
void ParseRootPath(std::string_view path, std::string& name, std::string& namespaceURI);
// One entry per step, each with its effective namespace; "/" gives none.
std::vector<TQZXMLSchemaPathStep> SplitPath(std::string_view path);
// The path of steps[start...]; empty when start is past the end.
std::string JoinPath(const std::vector<TQZXMLSchemaPathStep>& steps, int32_t start = 0);

}  // namespace qz
