#include "xml/xml_document.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/errors/except_utils.h"
#include "core/registry/service_wrappers.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"
#include "xml/xml_encoding.h"
#include "xml/xml_values.h"
#include "xml/xml_writer.h"

namespace qz {

namespace {

constexpr std::string_view kNodeTypeCaptions[] = {
    "Document", "Element", "Attribute", "Text", "CDATA", "Xml parser instruction", "Comment"};

std::string_view NodeTypeCaption(TQZXMLNodeType type) {
  return type <= ntComment ? kNodeTypeCaptions[type] : std::string_view();
}

// Transparent hashing so that maps keyed by std::string are searched with string_view.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Case-insensitive (ASCII) ordering and equality of prefixes.
int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = AsciiLower(a[i]), y = AsciiLower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// ---- XML 1.0 (fifth edition) names
bool IsNameStartChar(uint32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}
bool IsNameChar(uint32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}
bool IsFastStart(unsigned char c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z');
}
bool IsFastChar(unsigned char c) {
  return IsFastStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

void CheckXMLName(std::string_view name) {
  if (name.empty()) CreateError("XML identifier cannot be empty")->Raise();
  size_t i = 0;
  if (IsFastStart(static_cast<unsigned char>(name[0]))) {
    i = 1;
    while (i < name.size() && IsFastChar(static_cast<unsigned char>(name[i]))) ++i;
    if (i == name.size()) return;
  }
  while (i < name.size()) {
    uint32_t c = 0;
    size_t len = 1;
    bool ok = DecodeUtf8Char(name, i, c, len) && (i == 0 ? IsNameStartChar(c) : IsNameChar(c));
    if (!ok) {
      std::string_view bad = name.substr(i, std::min(len, name.size() - i));
      CreateErrorFmt(i == 0 ? "XML \"%s\" identifier cannot start with \"%s\" character"
                            : "XML \"%s\" identifier cannot contain \"%s\" character",
                     {name, bad})
          ->Raise();
    }
    i += len;
  }
}

// ---- Namespace declarations: the prefix and URI are written into an xmlns attribute.
constexpr std::string_view kXmlNamespaceURI = "http://www.w3.org/XML/1998/namespace";

bool IsNCName(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    size_t len = 1;
    if (!DecodeUtf8Char(s, i, c, len) || c == ':' || !(i == 0 ? IsNameStartChar(c) : IsNameChar(c)))
      return false;
    i += len;
  }
  return true;
}

// Well-formed UTF-8 without control characters or the non-characters U+FFFE and U+FFFF: a
// value that goes through an attribute unchanged.
bool IsAttributeSafeText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t c = 0;
    size_t len = 1;
    if (!DecodeUtf8Char(s, i, c, len) || c < 0x20 || c == 0xFFFE || c == 0xFFFF) return false;
    i += len;
  }
  return true;
}

void CheckNamespaceBinding(std::string_view prefix, std::string_view uri) {
  if (!prefix.empty() &&
      (!IsNCName(prefix) || prefix == "xmlns" || (prefix == "xml" && uri != kXmlNamespaceURI)))
    CreateErrorFmt("XML namespace prefix \"%s\" is not valid", {prefix})->Raise();
  if (!IsAttributeSafeText(uri))
    CreateErrorFmt("XML namespace URI \"%s\" is not valid", {uri})->Raise();
}

// ---------------------------------------------------------------------------------------
class TQZXMLNamespaces : public TQZImplements<TQZInterfacedObject, IQZXMLNamespaces> {
  QZ_CLASS(TQZXMLNamespaces, TQZInterfacedObject)

 public:
  std::string GetNamespaceURI(std::string_view prefix) override {
    auto it = fPrefixes.find(prefix);
    return it == fPrefixes.end() ? std::string() : it->second;
  }

  void AddNamespace(std::string_view prefix, std::string_view uri) override {
    CheckNamespaceBinding(prefix, uri);
    auto it = fPrefixes.find(prefix);
    if (it != fPrefixes.end()) {
      if (it->second == uri) return;
      Unlist(it->second, prefix);
      it->second = std::string(uri);
    } else {
      fPrefixes.emplace(std::string(prefix), std::string(uri));
    }
    auto& list = fURIs[std::string(uri)];
    auto pos = std::lower_bound(
        list.begin(), list.end(), prefix,
        [](const std::string& a, std::string_view b) { return CompareText(a, b) < 0; });
    if (pos == list.end() || CompareText(*pos, prefix) != 0) list.insert(pos, std::string(prefix));
  }

  const std::vector<std::string>* FindPrefixes(std::string_view uri) override {
    auto it = fURIs.find(uri);
    return it == fURIs.end() ? nullptr : &it->second;
  }

  void RemovePrefix(std::string_view prefix) override {
    auto it = fPrefixes.find(prefix);
    if (it == fPrefixes.end()) return;
    Unlist(it->second, prefix);
    fPrefixes.erase(it);
  }

  void RemoveNamespace(std::string_view uri) override {
    auto it = fURIs.find(uri);
    if (it == fURIs.end()) return;
    std::vector<std::string> list = std::move(it->second);
    fURIs.erase(it);
    for (auto p = list.rbegin(); p != list.rend(); ++p) {
      auto pi = fPrefixes.find(*p);
      if (pi != fPrefixes.end() && pi->second == uri) fPrefixes.erase(pi);
    }
  }

  void Clear() override {
    fPrefixes.clear();
    fURIs.clear();
  }

  std::vector<std::string> GetPrefixes() override {
    std::vector<std::string> result;
    result.reserve(fPrefixes.size());
    for (const auto& [prefix, uri] : fPrefixes) result.push_back(prefix);
    return result;
  }

 private:
  void Unlist(const std::string& uri, std::string_view prefix) {
    auto it = fURIs.find(uri);
    if (it == fURIs.end()) return;
    auto& list = it->second;
    for (auto p = list.begin(); p != list.end(); ++p) {
      if (*p == prefix) {
        list.erase(p);
        break;
      }
    }
    if (list.empty()) fURIs.erase(it);
  }

  StringMap<std::string> fPrefixes;
  StringMap<std::vector<std::string>> fURIs;
};

// ---------------------------------------------------------------------------------------
class TQZXMLAttributes : public TQZImplements<TQZInterfacedObject, IQZXMLAttributes> {
  QZ_CLASS(TQZXMLAttributes, TQZInterfacedObject)

 public:
  struct TQZAttributeItem {
    std::string Prefix, LocalName, Value;
  };

  TQZXMLAttributes() : fNamespaces(CreateXMLNamespaces()) {}

  std::string GetLocalName(int32_t index) override { return Item(index).LocalName; }
  std::string GetQName(int32_t index) override {
    const auto& item = Item(index);
    return MakeQName(item.Prefix, item.LocalName);
  }
  std::string GetPrefix(int32_t index) override { return Item(index).Prefix; }
  std::string GetURI(int32_t index) override {
    return fNamespaces->GetNamespaceURI(Item(index).Prefix);
  }
  int32_t IndexOf(std::string_view qname) override {
    auto it = fIndex.find(qname);
    return it == fIndex.end() ? -1 : it->second;
  }
  std::string GetURIByQName(std::string_view qname) override {
    return fNamespaces->GetNamespaceURI(GetQNamePrefix(qname));
  }
  std::string GetValue(int32_t index) override { return Item(index).Value; }
  std::string GetValueByQName(std::string_view qname) override {
    return Item(IndexOf(qname)).Value;
  }
  int32_t GetCount() override { return static_cast<int32_t>(fItems.size()); }
  int32_t IndexOfFrom(std::string_view qname, int32_t hint) override {
    if (hint >= 0 && hint < GetCount()) {
      const auto& item = fItems[static_cast<size_t>(hint)];
      bool same = item.Prefix.empty()
                      ? item.LocalName == qname
                      : (qname.size() == item.Prefix.size() + 1 + item.LocalName.size() &&
                         qname.starts_with(item.Prefix) && qname[item.Prefix.size()] == ':' &&
                         qname.ends_with(item.LocalName));
      if (same) return hint;
    }
    return IndexOf(qname);
  }
  void Clear() override {
    if (fItems.empty()) return;
    fItems.clear();
    fNamespaces->Clear();
    fIndex.clear();
  }
  void Add(std::string_view qname, std::string_view uri, std::string_view value) override {
    TQZAttributeItem item;
    SplitQName(qname, item.Prefix, item.LocalName);
    item.Value = std::string(value);
    fNamespaces->AddNamespace(item.Prefix, uri);
    fItems.push_back(std::move(item));
    fIndex[std::string(qname)] = static_cast<int32_t>(fItems.size() - 1);
  }

 private:
  const TQZAttributeItem& Item(int32_t index) {
    if (index < 0 || index >= GetCount())
      CreateIndexError(this, "Items", index, 0, GetCount() - 1)->Raise();
    return fItems[static_cast<size_t>(index)];
  }

  std::vector<TQZAttributeItem> fItems;
  Ref<IQZXMLNamespaces> fNamespaces;
  StringMap<int32_t> fIndex;
};

// ---------------------------------------------------------------------------------------
class TQZXMLDocument;

class TXMLSink : public TQZImplements<TQZInterfacedObject, IQZXMLSink> {
  QZ_CLASS(TXMLSink, TQZInterfacedObject)

 public:
  TXMLSink(TQZXMLDocument* doc, std::string name, int64_t nodeID)
      : fDocument(doc), fName(std::move(name)), fNodeID(nodeID) {}
  Ref<IQZXMLDocument> GetDocument() override;
  std::string GetName() override { return fName; }
  int64_t GetNodeID() override { return fNodeID; }
  // The document is going away: a sink held elsewhere answers no document from now on.
  void Detach() noexcept { fDocument = nullptr; }

 private:
  TQZXMLDocument* fDocument;  // not counted: the document owns its sinks
  std::string fName;
  int64_t fNodeID;
};

class TQZXMLDocument : public TQZImplements<TQZInterfacedObject, IQZXMLDocument> {
  QZ_CLASS(TQZXMLDocument, TQZInterfacedObject)

 public:
  explicit TQZXMLDocument(const TQZXMLDocumentOptions& options)
      : fOptions(options), fNamespaces(CreateXMLNamespaces()) {
    Reserve(1024);
    AppendNode(ntDocument, -1);
  }

  // IQZXMLExportStub / Configurator
  std::vector<Ref<IQZXMLSink>> GetSinks() override {
    std::vector<Ref<IQZXMLSink>> result;
    for (const auto& [name, sink] : fSinks) result.emplace_back(sink);
    return result;
  }
  void AddSink(std::string_view name, int64_t nodeID) override {
    CheckID(nodeID);
    auto type = static_cast<TQZXMLNodeType>(fStore.Type[nodeID]);
    if (type != ntDocument && type != ntElement)
      CreateSenderError(this, "XML recipient can only be the 'document' or 'element' node type")
          ->Raise();
    auto sink = Make<TXMLSink>(this, std::string(name), nodeID);
    auto it = fSinks.find(name);
    if (it != fSinks.end()) {
      it->second->Detach();
      it->second = sink;
    } else {
      fSinks.emplace(std::string(name), sink);
    }
  }

  uint8_t GetOptionFlag() override { return fOptions.Flag; }
  std::string GetDefaultNamespace() override { return fOptions.DefaultNamespace; }
  Ref<IQZXMLNamespaces> GetNamespaces() override { return fNamespaces; }
  int64_t GetRootElement() override { return fRootElement; }
  int64_t GetDocumentNode() override { return 0; }
  int64_t GetCapacity() override { return static_cast<int64_t>(fStore.Type.capacity()); }
  void Reserve(int64_t count) override {
    if (count <= 0) return;
    auto n = static_cast<size_t>(count);
    fStore.Type.reserve(n);
    for (auto* column : {&fStore.Parent, &fStore.Next, &fStore.FirstChild, &fStore.LastChild,
                         &fStore.LastAttribute, &fStore.Name, &fStore.Value})
      column->reserve(n);
  }
  int64_t GetNodeCount() override { return fStore.Count(); }
  TQZXMLNodeType GetNodeType(int64_t id) override {
    CheckID(id);
    return static_cast<TQZXMLNodeType>(fStore.Type[id]);
  }
  int64_t GetParent(int64_t id) override { return CheckID(id), fStore.Parent[id]; }
  int64_t GetNext(int64_t id) override { return CheckID(id), fStore.Next[id]; }
  int64_t GetFirstChild(int64_t id) override { return CheckID(id), fStore.FirstChild[id]; }
  int64_t GetLastChild(int64_t id) override { return CheckID(id), fStore.LastChild[id]; }
  int64_t GetLastDescendant(int64_t id) override { return CheckID(id), LastDescendant(id); }
  int64_t GetLastAttribute(int64_t id) override { return CheckID(id), fStore.LastAttribute[id]; }
  bool HasName(int64_t id) override { return CheckID(id), fStore.Name[id] >= 0; }
  std::string GetName(int64_t id) override {
    CheckID(id);
    const std::string* s = fStore.NameOf(id);
    return s ? *s : std::string();
  }
  bool HasValue(int64_t id) override { return CheckID(id), fStore.Value[id] >= 0; }
  std::string GetValue(int64_t id) override {
    CheckID(id);
    const std::string* s = fStore.ValueOf(id);
    return s ? *s : std::string();
  }

  void DeclareNamespace(std::string_view prefix, std::string_view uri) override {
    // "xmlns:p=''" is not allowed: only the default namespace may be undeclared.
    if (!prefix.empty() && uri.empty())
      CreateSenderErrorFmt(this, "XML namespace prefix \"%s\" cannot be bound to an empty URI",
                           {prefix})
          ->Raise();
    fNamespaces->AddNamespace(prefix, uri);
  }

  int64_t AddProcessingInstruction(int64_t parent, std::string_view name,
                                   std::string_view value) override {
    // Every letter case of "xml" is reserved as a target name.
    if (name.size() == 3 && AsciiLower(name[0]) == 'x' && AsciiLower(name[1]) == 'm' &&
        AsciiLower(name[2]) == 'l')
      CreateSenderError(this, "\"xml\" parser instruction name reserved")->Raise();
    return AddNode(parent, ntProcessingInstruction, name, &value);
  }

  int64_t AddAttribute(int64_t parent, std::string_view name, std::string_view namespaceURI,
                       std::string_view value) override {
    CheckChild(parent, ntAttribute);
    CheckXMLName(name);  // before a prefix is registered: a failed check changes nothing
    std::string qname =
        namespaceURI.empty() ? std::string(name) : MakeQName(PrefixFor(namespaceURI), name);
    int64_t id = AddNode(parent, ntAttribute, qname, &value);
    if (name == "xmlns" && namespaceURI.empty())
      fDefaultNamespaces.try_emplace(parent, std::string(value));
    return id;
  }

  int64_t AddElement(int64_t parent, std::string_view name,
                     std::string_view namespaceURI) override {
    CheckChild(parent, ntElement);
    bool underDocument = fStore.Type[parent] == ntDocument;
    if (underDocument && fRootElement >= 0)
      CreateSenderError(this, "Document root element already exists")->Raise();
    CheckXMLName(name);  // before a prefix is registered: a failed check changes nothing
    std::string prefix;
    bool declare = false;
    std::string_view inEffect =
        underDocument ? std::string_view(fOptions.DefaultNamespace) : DefaultNamespaceAt(parent);
    if (underDocument || inEffect.empty()) {
      if (namespaceURI == fOptions.DefaultNamespace)
        declare = !namespaceURI.empty();
      else
        prefix = PrefixFor(namespaceURI);
    } else if (namespaceURI.empty()) {
      declare = true;  // undeclares the default namespace
    } else if (namespaceURI != inEffect) {
      prefix = PrefixFor(namespaceURI);
    }
    int64_t id = AddNode(parent, ntElement, MakeQName(prefix, name), nullptr);
    if (underDocument) fRootElement = id;
    if (declare) AddAttribute(id, "xmlns", {}, namespaceURI);
    return id;
  }

  int64_t AddRootElement(std::string_view name, std::string_view namespaceURI) override {
    return AddElement(0, name, namespaceURI);
  }

  int64_t AddText(int64_t parent, std::string_view text) override {
    CheckID(parent);  // an unknown parent fails also when there is nothing to add
    if (text.empty()) return -1;
    return AddNode(parent, ntText, {}, &text);
  }

  std::vector<int64_t> AddCData(int64_t parent, std::string_view text) override {
    CheckChild(parent, ntCData);
    std::vector<int64_t> ids;
    for (;;) {
      size_t pos = text.find("]]>");
      if (pos == std::string_view::npos) break;
      std::string_view piece = text.substr(0, pos + 2);
      ids.push_back(AddNode(parent, ntCData, {}, &piece));
      text.remove_prefix(pos + 2);
    }
    ids.push_back(AddNode(parent, ntCData, {}, &text));
    return ids;
  }

  int64_t AddComment(int64_t parent, std::string_view text) override {
    return AddNode(parent, ntComment, {}, &text);
  }

  int64_t SaveToStream(TQZPlainStream* stream, TQZXMLSaveOptions options,
                       IQZProgressTrackerProcess* progress) override {
    bool cancelled = false;
    return SaveToPlainStream(stream, options, progress, cancelled);
  }

  int64_t Save(IQZStream* stream, TQZXMLSaveOptions options,
               IQZProgressTrackerProcess* progress) override {
    bool cancelled = false;
    return Write(stream, options, progress, cancelled);
  }

  int64_t SaveToFile(std::string_view fileName, TQZXMLSaveOptions options,
                     IQZProgressTrackerProcess* progress) override {
    // Over an existing file the stream writes a temporary file that only Commit puts in
    // place; Abort throws it away, so the previous file survives a failed or cancelled save.
    TQZFileStream file(std::string(fileName), TQZFileStreamMode::Create);
    bool cancelled = false;
    int64_t written = 0;
    try {
      written = SaveToPlainStream(&file, options, progress, cancelled);
    } catch (...) {
      file.Abort();
      throw;
    }
    if (cancelled)
      file.Abort();
    else
      file.Commit();
    return written;
  }

 protected:
  ~TQZXMLDocument() override {
    for (auto& [name, sink] : fSinks) sink->Detach();
  }

 private:
  int64_t SaveToPlainStream(TQZPlainStream* stream, TQZXMLSaveOptions options,
                            IQZProgressTrackerProcess* progress, bool& cancelled) {
    if (!stream) return Write(nullptr, options, progress, cancelled);
    Ref<IQZStream> adapter = TQZInterfacedStreamAdapter::CreateIntf(stream, false, false);
    return Write(adapter.get(), options, progress, cancelled);
  }

  int64_t Write(IQZStream* stream, TQZXMLSaveOptions options, IQZProgressTrackerProcess* progress,
                bool& cancelled) {
    TQZXMLDocumentView view{&fStore, fRootElement, fNamespaces.get(), this};
    TQZXMLSaveProgress step;
    if (progress) step = [progress] { return ProcessStepOrCancel(progress); };
    return WriteXMLDocument(view, stream, options, step, &cancelled);
  }

  void CheckID(int64_t id) {
    if (id < 0 || id >= fStore.Count())
      CreateSenderErrorFmt(this, "Unknown node ID: %d", {id})->Raise();
  }

  void CheckChild(int64_t parent, TQZXMLNodeType type) {
    CheckID(parent);
    auto parentType = static_cast<TQZXMLNodeType>(fStore.Type[parent]);
    bool allowed = parentType == ntDocument
                       ? (type == ntElement || type == ntProcessingInstruction || type == ntComment)
                       : parentType == ntElement && type != ntDocument;
    if (!allowed)
      CreateErrorFmt(
          "The operation of node addition of '%s' type is not allowed on the node of '%s' type",
          {NodeTypeCaption(type), NodeTypeCaption(parentType)})
          ->Raise();
  }

  int64_t LastDescendant(int64_t id) const {
    int64_t last = fStore.LastChild[id];
    if (last < 0) return -1;
    while (fStore.LastChild[last] >= 0) last = fStore.LastChild[last];
    return last;
  }

  std::string_view DefaultNamespaceAt(int64_t id) const {
    for (int64_t n = id; n >= 0; n = fStore.Parent[n]) {
      auto it = fDefaultNamespaces.find(n);
      if (it != fDefaultNamespaces.end()) return it->second;
    }
    return fOptions.DefaultNamespace;
  }

  std::string PrefixFor(std::string_view uri) {
    if (uri.empty()) return {};
    if (const auto* prefixes = fNamespaces->FindPrefixes(uri); prefixes && !prefixes->empty())
      return prefixes->front();
    return GenerateNamespacePrefix(uri, fNamespaces.get());
  }

  int64_t Intern(std::string_view text) {
    auto it = fPoolIndex.find(text);
    if (it != fPoolIndex.end()) return it->second;
    auto [pos, inserted] =
        fPoolIndex.emplace(std::string(text), static_cast<int64_t>(fStore.Pool.size()));
    fStore.Pool.push_back(&pos->first);
    return pos->second;
  }

  int64_t AddNode(int64_t parent, TQZXMLNodeType type, std::string_view name,
                  const std::string_view* value) {
    CheckChild(parent, type);
    bool named = type == ntElement || type == ntAttribute || type == ntProcessingInstruction;
    if (named) CheckXMLName(name);
    // Interning first: a failure below leaves the document's nodes unchanged.
    int64_t nameIndex = named ? Intern(name) : -1;
    int64_t valueIndex = value ? Intern(*value) : -1;
    int64_t id = AppendNode(type, parent);
    fStore.Name[id] = nameIndex;
    fStore.Value[id] = valueIndex;

    int64_t after;
    if (type == ntAttribute) {
      after = fStore.LastAttribute[parent] >= 0 ? fStore.LastAttribute[parent] : parent;
    } else {
      int64_t last = LastDescendant(parent);
      after = last >= 0 ? last : parent;
    }
    fStore.Next[id] = fStore.Next[after];
    fStore.Next[after] = id;
    if (fStore.FirstChild[parent] < 0) fStore.FirstChild[parent] = id;
    if (type == ntAttribute) {
      if (fStore.LastChild[parent] == fStore.LastAttribute[parent]) fStore.LastChild[parent] = id;
      fStore.LastAttribute[parent] = id;
    } else {
      fStore.LastChild[parent] = id;
    }
    return id;
  }

  int64_t AppendNode(TQZXMLNodeType type, int64_t parent) {
    int64_t id = fStore.Count();
    fStore.Type.push_back(type);
    fStore.Parent.push_back(parent);
    fStore.Next.push_back(-1);
    fStore.FirstChild.push_back(-1);
    fStore.LastChild.push_back(-1);
    fStore.LastAttribute.push_back(-1);
    fStore.Name.push_back(-1);
    fStore.Value.push_back(-1);
    return id;
  }

  TQZXMLDocumentOptions fOptions;
  Ref<IQZXMLNamespaces> fNamespaces;
  std::unordered_map<int64_t, std::string> fDefaultNamespaces;
  int64_t fRootElement = -1;
  StringMap<Ref<TXMLSink>> fSinks;
  TQZXMLNodeStore fStore;
  StringMap<int64_t> fPoolIndex;
};

Ref<IQZXMLDocument> TXMLSink::GetDocument() {
  return fDocument ? Ref<IQZXMLDocument>(fDocument) : Ref<IQZXMLDocument>();
}

}  // namespace

void RegisterXmlDocumentEnums() {
  RegisterEnumDescriptions(EnumInfoOf<TQZXMLNodeType>(), "XML Node Types",
                           TQZCaptionTable(kNodeTypeCaptions));
}

Ref<IQZXMLDocument> CreateXMLDocument(const TQZXMLDocumentOptions& options) {
  return Make<TQZXMLDocument>(options);
}

Ref<IQZXMLNamespaces> CreateXMLNamespaces() { return Make<TQZXMLNamespaces>(); }

Ref<IQZXMLAttributes> CreateXMLAttributes() { return Make<TQZXMLAttributes>(); }

}  // namespace qz
