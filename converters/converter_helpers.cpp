/*
 * Builds XPath conditions on xsi:type and offers the small DOM edits that converters share, such
 * as renaming attributes or describing a node. TLiveSelection keeps track of which nodes of a
 * selection are still in the tree while subtrees are removed. The three converter classes at the
 * end apply one fixed edit to the nodes they are given, with names and values coming from their
 * own virtual-style accessors.
 */
#include "converters/converter_helpers.h"

#include <libxml/tree.h>

namespace qz {

namespace {

constexpr std::string_view kDerivedSuffix = ".DerivedSchemeType";

}  // namespace

// For the type "A" the condition accepts "A" and "A.DerivedSchemeType". The list needs at least
// one type, as empty parentheses are not valid XPath, and the names are inserted unescaped, so
// they must not contain a double quote.
std::string XsiTypePredicate(std::initializer_list<std::string_view> types) {
  std::string result = "@*[local-name()=\"type\" and namespace-uri()=\"";
  result += kXsiNamespace;
  result += "\" and (";
  bool first = true;
  for (std::string_view type : types) {
    for (std::string_view suffix : {std::string_view(), kDerivedSuffix}) {
      if (!first) result += " or ";
      first = false;
      result += "string(.)=\"";
      result += type;
      result += suffix;
      result += '"';
    }
  }
  result += ")]";
  return result;
}

std::string XsiTypedXPath(std::string_view path, std::initializer_list<std::string_view> types,
                          std::string_view extra) {
  std::string result(path);
  result += '[';
  result += XsiTypePredicate(types);
  // Lands inside the same brackets as the type condition, so it has to bring its own operator, for
  // example " and @Name".
  result += extra;
  result += ']';
  return result;
}

std::string EngineOfTypeXPath(std::string_view type, std::string_view extra) {
  return XsiTypedXPath(".//Engine", {type}, extra);
}

void SetXsiTypeValue(IDOMNode element, std::string_view value) {
  // Changes an existing attribute only; an element without xsi:type stays without one.
  if (IDOMNode attr = HasAttributeNS(element, kXsiNamespace, "type")) SetNodeValue(attr, value);
}

void RenameXsiType(IDOMNode element, std::string_view oldPlain, std::string_view newPlain) {
  IDOMNode attr = HasAttributeNS(element, kXsiNamespace, "type");
  if (!attr) return;
  std::string value(newPlain);
  // Any value other than oldPlain is taken for the derived form, so elements should be selected by
  // that type first. With "A" to "B", "A" becomes "B" and "A.DerivedSchemeType" becomes
  // "B.DerivedSchemeType", but an unrelated "C" would become the latter too.
  if (NodeValue(attr) != oldPlain) value += kDerivedSuffix;
  SetNodeValue(attr, value);
}

void RenameAttribute(IDOMNode element, std::string_view from, std::string_view to) {
  // The value is copied before the old attribute goes. The two names must differ, or the removal
  // would delete what was just set.
  SetAttribute(element, to, GetAttribute(element, from));
  RemoveAttribute(element, from);
}

IDOMNodeList ChildElements(IDOMNode node) {
  IDOMNodeList result;
  for (IDOMNode c : ChildNodes(node))
    if (c && c->type == XML_ELEMENT_NODE) result.push_back(c);
  return result;
}

IDOMNode RootElementOf(IDOMNode node) noexcept {
  _xmlDoc* doc = OwnerDocument(node);
  // Null when the node has no document or the document has no root element.
  return doc ? xmlDocGetRootElement(doc) : nullptr;
}

std::string DescribeNode(IDOMNode node, bool upperCaseId) {
  std::string description;
  const std::string displayName = GetAttribute(node, "DisplayName");
  if (!displayName.empty()) description = "\"" + displayName + "\" ";
  std::string id = GetAttribute(node, "GlobalNodeID");
  // The first non-empty identifier wins; with none of the three the text ends in "GUID={}".
  if (id.empty()) id = GetAttribute(node, "Guid");
  if (id.empty()) id = GetAttribute(node, "__baseGuid");
  if (upperCaseId)
    for (char& c : id)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return description + " GUID={" + id + "}";
}

// ---------------------------------------------------------------------------------------

TLiveSelection::TLiveSelection(const IDOMNodeList& nodes)
    : fNodes(nodes), fLive(nodes.size(), true) {
  fIndex.reserve(nodes.size());
  // Null entries are not indexed, so they keep their place in the list and their flag stays true.
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i]) fIndex.emplace(nodes[i], i);
}

void TLiveSelection::Remove(IDOMNode subtree) {
  if (!subtree) return;
  // Has to come first, since the walk follows the links of the subtree that RemoveNode takes out.
  MarkGone(subtree);
  RemoveNode(subtree);
}

// Walks the subtree once (elements with their attributes and child nodes) and marks the
// selected nodes met on the way.
void TLiveSelection::MarkGone(IDOMNode subtree) {
  // An explicit stack instead of recursion, so deeply nested documents do not use up the call
  // stack.
  std::vector<IDOMNode> pending{subtree};
  while (!pending.empty()) {
    IDOMNode node = pending.back();
    pending.pop_back();
    auto [first, last] = fIndex.equal_range(node);
    for (auto it = first; it != last; ++it) fLive[it->second] = false;
    // Only elements have the properties field; an attribute is a smaller libxml2 struct that
    // shares just its leading fields with a node, which is why the cast below may be used to read
    // its type.
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr a = node->properties; a; a = a->next)
      pending.push_back(reinterpret_cast<IDOMNode>(a));
    for (IDOMNode c = node->children; c; c = c->next) pending.push_back(c);
  }
}

// ---------------------------------------------------------------------------------------

bool TQZSetAttributeConverter::ConvertNodes(const IDOMNodeList& nodes) const {
  for (IDOMNode n : nodes) SetAttribute(n, AttributeName(), AttributeValue());
  return true;
}

bool TQZRenameAttributeConverter::ConvertNodes(const IDOMNodeList& nodes) const {
  for (IDOMNode n : nodes) RenameAttribute(n, OldName(), NewName());
  return true;
}

bool TQZRemoveElementsConverter::ConvertNodes(const IDOMNodeList& nodes) const {
  RemoveNodes(nodes);
  return true;
}

}  // namespace qz
