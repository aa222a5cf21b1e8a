// XML converters: the part parsed once into a libxml2 document shared by a chain of
// converters, the XML, XPath and component converter bases, the package-wide conversion that
// joins all module documents into one, and the node operations converters edit with.
//
// An XPath converter:
//
//     class TQZConverter_Foo : public TQZXPathXmlStreamCompatConverter {
//       QZ_CLASS(TQZConverter_Foo, TQZXPathXmlStreamCompatConverter)
//      public:
//       std::string GetVersion() const override { return "6.1.0"; }
//       std::string GetXPath() const override { return ".//Engine/Params[@Old]"; }
//       bool ConvertNodes(const IDOMNodeList& nodes) const override {
//         for (IDOMNode n : nodes) { SetAttribute(n, "New", GetAttribute(n, "Old"));
//                                    RemoveAttribute(n, "Old"); }
//         return true;
//       }
//     };
//
// Values read from a document are never pasted into XPath text: compare them in code, or pass
// them as XPath variables (SelectNodes(node, "./Item[@Guid=$g]", {{"g", value}})).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converters/compat_converter.h"
#include "converters/converters_intf.h"
#include "converters/xml_dom.h"
#include "core/text/format.h"

namespace qz {

// A list of node handles (xml_dom.h).
using IDOMNodeList = std::vector<_xmlNode*>;
using TQZIDOMElementArray = std::vector<_xmlNode*>;

inline constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Parses text into a document (as LoadFromStream over a memory stream).
TXMLDocument LoadXMLDocument(std::string_view text);
// One node with its subtree, without XML declaration.
void SaveNodeToStream(IDOMNode node, TQZPlainStream& stream);
// The serialised document (SaveToStream) or node (SaveNodeToStream) as text.
std::string SaveXMLToString(const TXMLDocument& doc);
std::string SaveNodeToString(IDOMNode node);

// ---------------------------------------------------------------------------------------
// Node operations. "element" is a node of element type; a missing attribute reads as "".

std::string NodeName(IDOMNode node);   // "prefix:name"; "xmlns:p" for a namespace node
std::string LocalName(IDOMNode node);  // without prefix
std::string NodeValue(IDOMNode node);  // attribute value, text, element text content, ns URI
void SetNodeValue(IDOMNode node, std::string_view text);
void AppendChild(IDOMNode parent, IDOMNode child);  // unlinks the child first (a move)
void RemoveNode(IDOMNode node);                     // unlinks and frees it with its subtree
// Removes every node of the list once, also when some lie inside others (a node inside a
// removed one goes with it) or appear twice.
void RemoveNodes(const IDOMNodeList& nodes);
void ReplaceNode(IDOMNode newNode, IDOMNode& oldNode);  // frees the old node, clears the handle
IDOMNode CloneNode(IDOMNode node, bool deep);  // raises the libxml2 error when no copy results
std::string GetAttribute(IDOMNode element, std::string_view name);
bool HasAttribute(IDOMNode element, std::string_view name);
void SetAttribute(IDOMNode element, std::string_view name, std::string_view value);
void RemoveAttribute(IDOMNode element, std::string_view name);
IDOMNode HasAttributeNS(IDOMNode element, std::string_view nsURI, std::string_view localName);
std::string GetAttributeNS(IDOMNode element, std::string_view nsURI, std::string_view localName);
// qualifiedName always carries a prefix; "xmlns:p" sets a namespace declaration attribute.
void SetAttributeNS(IDOMNode element, std::string_view nsURI, std::string_view qualifiedName,
                    std::string_view value);
IDOMNode CreateElement(const TXMLDocument& doc, std::string_view name);
IDOMNode CreateElement(IDOMNode inDocumentOf, std::string_view name);
void SetDocumentElement(const TXMLDocument& doc, IDOMNode element);  // frees the old root
_xmlDoc* OwnerDocument(IDOMNode node) noexcept;
IDOMNodeList ChildNodes(IDOMNode node);
IDOMNode FindChildElement(IDOMNode node, std::string_view name);
void CopyAttributes(IDOMNode target, IDOMNode source);
void MoveChildren(IDOMNode target, IDOMNode source);
IDOMNode ParentElement(IDOMNode node) noexcept;  // null for the document or no parent

// XPath with node as context node and no namespace prefixes registered. Variables are bound
// as strings ($name). An empty handle or XPath gives nothing; an XPath libxml2 cannot
// evaluate raises its error.
using TXPathVariables = std::initializer_list<std::pair<std::string_view, std::string_view>>;
IDOMNode SelectSingleNode(IDOMNode node, std::string_view xpath, TXPathVariables vars = {});
IDOMNodeList SelectNodes(IDOMNode node, std::string_view xpath, TXPathVariables vars = {});

// The "xsi:type" attribute value (empty when absent).
inline std::string GetXsiType(IDOMNode element) {
  return GetAttributeNS(element, kXsiNamespace, "type");
}

// ---------------------------------------------------------------------------------------
// XML contexts.

// IQZXmlStreamCompatConverterContext and IQZOverallStreamCompatConverterContext are declared
// by the generated converters/converters_intf.h (described in
// converters/converters.idl).

class TQZXmlStreamCompatConverterContext
    : public TQZImplements<TQZStreamCompatConverterContext, IQZXmlStreamCompatConverterContext> {
  QZ_CLASS(TQZXmlStreamCompatConverterContext, TQZStreamCompatConverterContext)

 public:
  TQZXmlStreamCompatConverterContext(Ref<IQZStream> stream, std::string version)
      : TQZImplements(std::move(stream), std::move(version)) {}

  Ref<IQZStream> GetStream() override;
  void SetStream(IQZStream* stream) override { TQZStreamCompatConverterContext::SetStream(stream); }
  TXMLDocument& GetDocument() override;
  void DocumentChanged() override;

 protected:
  void StreamChanged() override;
  virtual void LoadDocument(TXMLDocument& document, TQZPlainStream& stream);
  TXMLDocument fDocument;
};

// The dictionary limit of the joined document, in bytes (libxml2's default limit per
// parser is 10,000,000, which a package of many modules may exceed).
inline constexpr size_t kOverallDictionaryLimit = size_t{1} << 31;
// Raised when adding a module takes the joined document past its dictionary limit ("%s": the
// limit in bytes).
inline constexpr TQZMessage<1> SOverallDictionaryLimit =
    "The modules of the package are too large to be converted together: the names they hold "
    "exceed %s bytes";

// Joins module documents under a root "_": each module's root element is moved there whole,
// so it keeps its name, attributes and namespace declarations.
class TQZOverallStreamCompatConverterContext
    : public TQZImplements<TQZXmlStreamCompatConverterContext,
                           IQZOverallStreamCompatConverterContext> {
  QZ_CLASS(TQZOverallStreamCompatConverterContext, TQZXmlStreamCompatConverterContext)

 public:
  explicit TQZOverallStreamCompatConverterContext(size_t dictionaryLimit = kOverallDictionaryLimit)
      : TQZImplements(nullptr, std::string()), fDictionaryLimit(dictionaryLimit) {}

  int32_t GetCount() override { return static_cast<int32_t>(fDocuments.size()); }
  void Add(IQZStream* stream) override;
  using TQZXmlStreamCompatConverterContext::GetStream;
  Ref<IQZStream> GetStream(int32_t index) override;

 protected:
  void LoadDocument(TXMLDocument& document, TQZPlainStream& stream) override;
  void DoDispose() override;

 private:
  size_t fDictionaryLimit;
  _xmlDict* fDict = nullptr;
  std::vector<TXMLDocument> fDocuments;
};

// ---------------------------------------------------------------------------------------
// XML, XPath and component converters.

class TQZXmlStreamCompatConverter : public TQZCustomCompatConverter {
  QZ_CLASS(TQZXmlStreamCompatConverter, TQZCustomCompatConverter)

 public:
  bool Convert(Ref<IUnknown>& data, const std::string& version) const override;
  virtual Ref<IQZXmlStreamCompatConverterContext> CreateContext(const Ref<IUnknown>& data,
                                                                const std::string& version) const;
  virtual bool ConvertContext(IQZXmlStreamCompatConverterContext* context) const;
  // Edits the document; true when it changed it.
  virtual bool ConvertDocument(TXMLDocument& document) const = 0;
};

class TQZXPathXmlStreamCompatConverter : public TQZXmlStreamCompatConverter {
  QZ_CLASS(TQZXPathXmlStreamCompatConverter, TQZXmlStreamCompatConverter)

 public:
  bool ConvertDocument(TXMLDocument& document) const override;
  // Evaluated with the root element as context node.
  virtual std::string GetXPath() const = 0;
  // Never called with an empty list; true when it changed the document.
  virtual bool ConvertNodes(const IDOMNodeList& nodes) const = 0;
};

// Every node that GetComponentXPath yields below the "Component" of each node element of the
// kind (VendorGuid or OriginalVendorGuid) and below the "ModelComponent" of each derived
// vendor of the kind.
class TQZComponentXPathXmlStreamCompatConverterV1 : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZComponentXPathXmlStreamCompatConverterV1, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetXPath() const override;
  // The vendor GUID as stored: 36 characters, lower case, no braces.
  virtual std::string GetComponentVendorGuid() const = 0;
  // Relative path below the component element; empty: the component element itself.
  virtual std::string GetComponentXPath() const = 0;
};

// A list of nodes collected in order (duplicates kept).
class TQZDOMNodeListImpl : public TQZCustomInterfacedObject {
  QZ_CLASS(TQZDOMNodeListImpl, TQZCustomInterfacedObject)

 public:
  void Add(IDOMNode node) {
    if (node) fNodes.push_back(node);
  }
  void AddNodes(const IDOMNodeList& nodes) {
    for (IDOMNode n : nodes) Add(n);
  }
  // Hands the nodes out and empties the list.
  IDOMNodeList GetNodes() { return std::exchange(fNodes, {}); }

 private:
  IDOMNodeList fNodes;
};

// As V1, but only the first node per matching node element, plus the nodes of node elements
// derived from matching ones (by "__baseGuid").
class TQZComponentXPathXmlStreamCompatConverterV2 : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TQZComponentXPathXmlStreamCompatConverterV2, TQZXPathXmlStreamCompatConverter)

 public:
  bool ConvertDocument(TXMLDocument& document) const override;
  std::string GetXPath() const override { return {}; }  // not used
  virtual std::string GetComponentVendorGuid() const = 0;
  virtual std::string GetComponentXPath() const = 0;
  // Adds further nodes; items are the node elements that matched the vendor GUID.
  virtual void CollectExtraNodes(TXMLDocument& document, const IDOMNodeList& items,
                                 TQZDOMNodeListImpl& nodeList) const;

 protected:
  // The component path with a leading "/" (empty stays empty).
  std::string ComponentPath() const;
};

// As V2, plus the copies kept by execute-node and loop components that refer to the matching
// nodes.
class TQZComponentXPathXmlStreamCompatConverterV3
    : public TQZComponentXPathXmlStreamCompatConverterV2 {
  QZ_CLASS(TQZComponentXPathXmlStreamCompatConverterV3, TQZComponentXPathXmlStreamCompatConverterV2)

 public:
  void CollectExtraNodes(TXMLDocument& document, const IDOMNodeList& items,
                         TQZDOMNodeListImpl& nodeList) const override;
};

// ---------------------------------------------------------------------------------------
// Package-wide conversion, for one package open: Prepare, AddStream per module, Convert,
// then GetStream per module (or Prepare(nullptr) to drop the state).
struct TQZOverallConversion {
  const TQZConverters* Converters = nullptr;
  Ref<IQZOverallStreamCompatConverterContext> Context;

  // True when some chosen class is marked overall and none single-part.
  bool Prepare(const TQZConverters* converters);
  void AddStream(const Ref<IQZStream>& stream);
  // False when nothing is prepared.
  bool Convert();
  // The converted stream of the module added at index (0-based), read-only, position 0.
  Ref<IQZStream> GetStream(int32_t index);
};

}  // namespace qz
