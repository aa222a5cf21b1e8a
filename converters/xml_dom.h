// The libxml2 document that XML converters edit, and the handle of its nodes. Kept apart from
// converters/xml_converter.h so the generated interface declarations
// (converters/converters_intf.h) can include it.
#pragma once

#include <utility>

struct _xmlNode;
struct _xmlDoc;
struct _xmlDict;

namespace qz {

class TQZPlainStream;

// Node handles: a libxml2 node of any kind (element, attribute, text, namespace node). A
// handle is valid while its node is in its document.
using IDOMNode = _xmlNode*;

// An owned libxml2 document (empty when it holds none).
class TXMLDocument {
 public:
  TXMLDocument() noexcept = default;
  explicit TXMLDocument(_xmlDoc* doc) noexcept : fDoc(doc) {}
  TXMLDocument(TXMLDocument&& o) noexcept : fDoc(std::exchange(o.fDoc, nullptr)) {}
  TXMLDocument& operator=(TXMLDocument&& o) noexcept;
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;
  ~TXMLDocument() { Free(); }

  // A new empty document of XML version "1.0"; raises the libxml2 error on failure.
  static TXMLDocument Create();
  void Free() noexcept;
  _xmlDoc* Handle() const noexcept { return fDoc; }
  explicit operator bool() const noexcept { return fDoc != nullptr; }
  // The root element, or null.
  IDOMNode DocumentElement() const noexcept;

  // Frees the held document and parses stream (see the .cpp for the memory fast path). With a
  // dictionary the parser shares it (it keeps its own limit). A part whose text node or
  // attribute value is over libxml2's 10 MB limit is parsed once more with the size limits
  // lifted; entity declarations are refused then. Raises the libxml2 error.
  // References to control characters ("&#1;", which libxml2 refuses) are parsed as
  // placeholders (control_char_refs.h), and serialising turns them back: values read from the
  // document, and XPath comparisons over them, see the placeholders, not the characters.
  void LoadFromStream(TQZPlainStream& stream, _xmlDict* dict = nullptr);
  // The whole document with XML declaration, no indentation; raises the libxml2 error.
  void SaveToStream(TQZPlainStream& stream) const;

 private:
  _xmlDoc* fDoc = nullptr;
};

}  // namespace qz
