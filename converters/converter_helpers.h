// Edits and selections shared by the converter series: XPaths of typed elements, attribute and
// xsi:type renames, element walks, a selection that survives removals, and the small converter
// bases that set, rename or remove one thing on every selected element.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "converters/xml_converter.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// XPaths of elements by their xsi:type.

// The predicate that holds for an element whose xsi:type is one of types, plain or derived
// (".DerivedSchemeType" appended): @*[local-name()="type" and namespace-uri()="<xsi>" and
// (string(.)="A" or string(.)="A.DerivedSchemeType" or ...)].
std::string XsiTypePredicate(std::initializer_list<std::string_view> types);
// path[<XsiTypePredicate(types)><extra>]; extra adds conditions (" and Chart").
std::string XsiTypedXPath(std::string_view path, std::initializer_list<std::string_view> types,
                          std::string_view extra = {});
// The engines of one class anywhere below the context node, plain and derived.
std::string EngineOfTypeXPath(std::string_view type, std::string_view extra = {});

// ---------------------------------------------------------------------------------------
// Node edits.

// Sets the value of the element's xsi:type attribute when it has one; the attribute keeps its
// namespace.
void SetXsiTypeValue(IDOMNode element, std::string_view value);
// Renames the element's xsi:type: plain when it was exactly oldPlain, else the derived form of
// newPlain.
void RenameXsiType(IDOMNode element, std::string_view oldPlain, std::string_view newPlain);
// Moves the value of attribute from to attribute to (a missing one moves as "").
void RenameAttribute(IDOMNode element, std::string_view from, std::string_view to);
// The child nodes that are elements, in document order.
IDOMNodeList ChildElements(IDOMNode node);
// The root element of the node's document, or null.
IDOMNode RootElementOf(IDOMNode node) noexcept;

// The node named in messages: its display name in quotes, then its identifier (GlobalNodeID,
// else Guid, else __baseGuid) in braces, ASCII upper-cased when upperCaseId.
std::string DescribeNode(IDOMNode node, bool upperCaseId);

// Stored names of the cube aggregation functions, by their code.
inline constexpr std::array<std::string_view, 12> kCubeFunctionNames = {
    "cfSum",   "cfCount",       "cfAvg",       "cfMin",   "cfMax",  "cfStdDev",
    "cfSumSq", "cfUniqueCount", "cfNullCount", "cfFirst", "cfLast", "cfCustomValue"};

// A selection that an edit walks while it removes subtrees: a selected node inside a removed
// subtree is freed with it and is skipped from then on (never touched again).
class TLiveSelection {
 public:
  explicit TLiveSelection(const IDOMNodeList& nodes);

  size_t Count() const noexcept { return fNodes.size(); }
  // The node at index, or null once it went with a removed subtree.
  IDOMNode Node(size_t index) const noexcept { return fLive[index] ? fNodes[index] : nullptr; }

  // Removes subtree from the document, first marking every selected node inside it as gone.
  void Remove(IDOMNode subtree);

 private:
  void MarkGone(IDOMNode subtree);

  IDOMNodeList fNodes;
  std::vector<bool> fLive;
  // Selected node -> its positions (a node may be selected twice).
  std::unordered_multimap<IDOMNode, size_t> fIndex;
};

// ---------------------------------------------------------------------------------------
// Converter bases (never registered themselves).

// Sets one attribute to a fixed value on every selected element.
class TQZSetAttributeConverter : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZSetAttributeConverter, TQZXPathXmlStreamCompatConverter)

 public:
  bool ConvertNodes(const IDOMNodeList& nodes) const override;

 protected:
  virtual std::string_view AttributeName() const = 0;
  virtual std::string_view AttributeValue() const = 0;
};

// Renames one attribute on every selected element.
class TQZRenameAttributeConverter : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZRenameAttributeConverter, TQZXPathXmlStreamCompatConverter)

 public:
  bool ConvertNodes(const IDOMNodeList& nodes) const override;

 protected:
  virtual std::string_view OldName() const = 0;
  virtual std::string_view NewName() const = 0;
};

// Removes every selected element (also when some lie inside others).
class TQZRemoveElementsConverter : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZRemoveElementsConverter, TQZXPathXmlStreamCompatConverter)

 public:
  bool ConvertNodes(const IDOMNodeList& nodes) const override;
};

}  // namespace qz
