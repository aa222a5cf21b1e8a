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

#include "core/base/object.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"
#include "xml/xml_intf.h"
#include "xml/xml_types.h"

namespace qz {

// Registers the captions of TQZXMLNodeType ("XML Node Types"; module initialisation).
void RegisterXmlDocumentEnums();

struct TQZXMLDocumentOptions {
  uint8_t Flag = 0;              // kept and answered by GetOptionFlag only
  std::string DefaultNamespace;  // the namespace in effect at the document node
};

// The writer's step callback: called once per node written; answering false cancels the
// save. An empty function always continues.
using TQZXMLSaveProgress = std::function<bool()>;

// IQZXMLNamespaces, IQZXMLAttributesReader, IQZXMLAttributes, IQZXMLSink, IQZXMLExportStub,
// IQZXMLExportStubConfigurator and IQZXMLDocument are declared by the generated xml/xml_intf.h
// (described in xml/xml.idl); TQZXMLNodeType and TQZXMLSaveOptions by xml/xml_types.h.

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
