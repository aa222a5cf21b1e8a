// The system's own in-memory XML document, built for writing: nodes are appended (never
// removed or moved) into a column store and the finished document is written out as UTF-8
// text (xml/xml_writer.h). Also the namespace-prefix registry and the attribute set that the
// XML import hands from its parser to its workers.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/enum_registry.h"
#include "core/object.h"
#include "core/sets.h"

namespace qz {

class TQZPlainStream;
struct IQZStream;

QZ_ENUM(QZ_XMLIntf, TQZXMLNodeType, uint8_t, ntDocument, ntElement, ntAttribute, ntText, ntCData,
        ntProcessingInstruction, ntComment)

// Registers the captions of TQZXMLNodeType ("XML Node Types"; module initialisation).
void RegisterXmlDocumentEnums();

struct TQZXMLDocumentOptions {
  uint8_t Flag = 0;              // kept and answered by GetOptionFlag only
  std::string DefaultNamespace;  // the namespace in effect at the document node
};

enum TQZXMLSaveOption : uint8_t {
  xsoWriteBOM = 0,             // the UTF-8 byte-order mark first
  xsoPrettify = 1,             // TAB indentation, CR LF between nodes
  xsoEscapeTabCRLFInAttr = 2,  // TAB, LF, CR in attribute values as character references
  xsoEscapeQuotes = 3,         // quotes escaped in text too (always in attribute values)
  xsoWriteDeclaration = 4,     // the XML declaration first
};

// A set of TQZXMLSaveOption stored in one byte (bit = option ordinal).
using TQZXMLSaveOptions = TQZSet<TQZXMLSaveOption, uint8_t>;
static_assert(sizeof(TQZXMLSaveOptions) == 1);
inline constexpr TQZXMLSaveOptions xsoAll{xsoWriteBOM, xsoPrettify, xsoEscapeTabCRLFInAttr,
                                          xsoEscapeQuotes, xsoWriteDeclaration};

// The writer's step callback: called once per node written; answering false cancels the
// save. An empty function always continues.
using TQZXMLSaveProgress = std::function<bool()>;

struct IQZXMLDocument;
struct IQZProgressTrackerProcess;

struct IQZXMLNamespaces : IUnknown {
  QZ_INTERFACE(IQZXMLNamespaces, IUnknown, "{D4FE61CD-A3A7-4812-9CB0-41E90AB2C74D}", "QZ_XMLIntf")
  virtual std::string GetNamespaceURI(std::string_view prefix) = 0;
  // Raises "XML namespace prefix "%s" is not valid" unless prefix is empty or an NCName other
  // than "xmlns", and "XML namespace URI "%s" is not valid" for a URI holding a control
  // character or malformed UTF-8; the registry is then unchanged.
  virtual void AddNamespace(std::string_view prefix, std::string_view uri) = 0;
  // The prefixes bound to uri, sorted without regard to case; nil when there are none.
  virtual const std::vector<std::string>* FindPrefixes(std::string_view uri) = 0;
  virtual void RemovePrefix(std::string_view prefix) = 0;
  virtual void RemoveNamespace(std::string_view uri) = 0;
  virtual void Clear() = 0;
  virtual std::vector<std::string> GetPrefixes() = 0;
};

struct IQZXMLAttributesReader : IUnknown {
  QZ_INTERFACE(IQZXMLAttributesReader, IUnknown, "{DB323D8E-DD9A-48C2-BBF6-EC56CAA70B7F}",
               "QZ_XMLIntf")
  virtual std::string GetLocalName(int32_t index) = 0;
  virtual std::string GetQName(int32_t index) = 0;
  virtual std::string GetPrefix(int32_t index) = 0;
  virtual std::string GetURI(int32_t index) = 0;
  virtual int32_t IndexOf(std::string_view qname) = 0;
  virtual std::string GetURIByQName(std::string_view qname) = 0;
  virtual std::string GetValue(int32_t index) = 0;
  virtual std::string GetValueByQName(std::string_view qname) = 0;
  virtual int32_t GetCount() = 0;
  virtual int32_t IndexOfFrom(std::string_view qname, int32_t hint) = 0;
};

struct IQZXMLAttributes : IQZXMLAttributesReader {
  QZ_INTERFACE(IQZXMLAttributes, IQZXMLAttributesReader, "{0C505B58-97D9-4DDC-BF95-939BE879247D}",
               "QZ_XMLIntf")
  virtual void Clear() = 0;
  virtual void Add(std::string_view qname, std::string_view uri, std::string_view value) = 0;
};

struct IQZXMLSink : IUnknown {
  QZ_INTERFACE(IQZXMLSink, IUnknown, "{7FAEA56B-7A43-4F2F-9FE6-CE5B4ECD36B5}", "QZ_XMLIntf")
  virtual Ref<IQZXMLDocument> GetDocument() = 0;
  virtual std::string GetName() = 0;
  virtual int64_t GetNodeID() = 0;
};

struct IQZXMLExportStub : IUnknown {
  QZ_INTERFACE(IQZXMLExportStub, IUnknown, "{E6118C95-ED75-4A55-8DA6-07781FF89743}", "QZ_XMLIntf")
  virtual std::vector<Ref<IQZXMLSink>> GetSinks() = 0;
};

struct IQZXMLExportStubConfigurator : IQZXMLExportStub {
  QZ_INTERFACE(IQZXMLExportStubConfigurator, IQZXMLExportStub,
               "{01D2FEAE-D0AA-494B-8D3E-98D3C803E366}", "QZ_XMLIntf")
  virtual void AddSink(std::string_view name, int64_t nodeID) = 0;
};

struct IQZXMLDocument : IQZXMLExportStubConfigurator {
  QZ_INTERFACE(IQZXMLDocument, IQZXMLExportStubConfigurator,
               "{66929233-90C2-4AC9-91E9-BD10B55CB506}", "QZ_XMLIntf")
  virtual uint8_t GetOptionFlag() = 0;
  virtual std::string GetDefaultNamespace() = 0;
  virtual Ref<IQZXMLNamespaces> GetNamespaces() = 0;
  virtual int64_t GetRootElement() = 0;
  virtual int64_t GetDocumentNode() = 0;
  virtual int64_t GetCapacity() = 0;
  virtual void Reserve(int64_t count) = 0;
  virtual int64_t GetNodeCount() = 0;
  virtual TQZXMLNodeType GetNodeType(int64_t id) = 0;
  virtual int64_t GetParent(int64_t id) = 0;
  virtual int64_t GetNext(int64_t id) = 0;
  virtual int64_t GetFirstChild(int64_t id) = 0;
  virtual int64_t GetLastChild(int64_t id) = 0;
  virtual int64_t GetLastDescendant(int64_t id) = 0;
  virtual int64_t GetLastAttribute(int64_t id) = 0;
  virtual bool HasName(int64_t id) = 0;
  virtual std::string GetName(int64_t id) = 0;
  virtual bool HasValue(int64_t id) = 0;
  virtual std::string GetValue(int64_t id) = 0;
  // Registers prefix for uri; every registered prefix is declared on the root element when
  // the document is written. Raises for a prefix that is not an NCName ("xmlns", "xml" for
  // another namespace), a prefix bound to the empty URI and a URI that XML cannot carry.
  virtual void DeclareNamespace(std::string_view prefix, std::string_view uri) = 0;
  virtual int64_t AddProcessingInstruction(int64_t parent, std::string_view name,
                                           std::string_view value) = 0;
  virtual int64_t AddAttribute(int64_t parent, std::string_view name, std::string_view namespaceURI,
                               std::string_view value) = 0;
  virtual int64_t AddElement(int64_t parent, std::string_view name,
                             std::string_view namespaceURI) = 0;
  virtual int64_t AddRootElement(std::string_view name, std::string_view namespaceURI) = 0;
  virtual int64_t AddText(int64_t parent, std::string_view text) = 0;
  virtual std::vector<int64_t> AddCData(int64_t parent, std::string_view text) = 0;
  virtual int64_t AddComment(int64_t parent, std::string_view text) = 0;
  // The save operations step progress once per node written (ProcessStepOrCancel); a
  // cancelled process ends the save early with the count so far. A nil process always
  // continues.
  virtual int64_t SaveToStream(TQZPlainStream* stream, TQZXMLSaveOptions options,
                               IQZProgressTrackerProcess* progress = nullptr) = 0;
  virtual int64_t Save(IQZStream* stream, TQZXMLSaveOptions options,
                       IQZProgressTrackerProcess* progress = nullptr) = 0;
  // Writes through a temporary file beside fileName that replaces it only when the whole
  // document was written: a failed or cancelled save keeps the previous file as it was.
  virtual int64_t SaveToFile(const std::string& fileName, TQZXMLSaveOptions options,
                             IQZProgressTrackerProcess* progress = nullptr) = 0;
};

Ref<IQZXMLDocument> CreateXMLDocument(const TQZXMLDocumentOptions& options = {});
Ref<IQZXMLNamespaces> CreateXMLNamespaces();
Ref<IQZXMLAttributes> CreateXMLAttributes();

// Read access to a document's node columns for the writer (no identifier checks).
struct TQZXMLNodeStore {
  std::vector<uint8_t> Type;  // TQZXMLNodeType
  std::vector<int64_t> Parent, Next, FirstChild, LastChild, LastAttribute, Name, Value;
  std::vector<const std::string*> Pool;  // interned names and values by position

  int64_t Count() const noexcept { return static_cast<int64_t>(Type.size()); }
  const std::string* NameOf(int64_t id) const noexcept {
    return Name[id] < 0 ? nullptr : Pool[Name[id]];
  }
  const std::string* ValueOf(int64_t id) const noexcept {
    return Value[id] < 0 ? nullptr : Pool[Value[id]];
  }
};

// What the writer reads of a document: its node store, root element and namespace registry.
struct TQZXMLDocumentView {
  const TQZXMLNodeStore* Store = nullptr;
  int64_t RootElement = -1;
  IQZXMLNamespaces* Namespaces = nullptr;
  const TQZObject* Sender = nullptr;  // the document, sender of the writer's errors
};

}  // namespace qz
