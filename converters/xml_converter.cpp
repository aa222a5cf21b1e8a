/*
 * Loads, edits, queries and saves XML through libxml2 and builds the converter base classes on top
 * of that. Control-character references become placeholders while parsing, and a mark in the
 * _private field of a document or module root decides whether serialisation turns them back. A
 * context holds a stream and a document and derives the missing one from the other, so a change to
 * either has to be announced to drop the stale counterpart. For a package-wide run Prepare comes
 * first, then AddStream for each module, then Convert, and GetStream returns the modules by their
 * order of adding. Their roots hang under one joined root and share one name dictionary.
 */
#include "converters/xml_converter.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
// After the headers that define xmlChar.
#include <libxml/dict.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <typeinfo>
#include <unordered_set>

#include "converters/control_char_refs.h"
#include "core/errors/except_utils.h"
#include "xml/libxml_setup.h"

namespace qz {

namespace {

// The pointer borrows the buffer of s, so the string must outlive the libxml2 call. Callers
// holding a string_view copy it into a local string first, because a view need not end in a null
// character.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string S(const xmlChar* s) { return XMLCharToStr(s); }
// A null libxml2 string counts as empty, so the missing prefix of a default namespace declaration
// equals "".
bool Eq(const xmlChar* a, std::string_view b) {
  if (!a) return b.empty();
  return std::string_view(reinterpret_cast<const char*>(a)) == b;
}

[[noreturn]] void RaiseNoResult() { RaiseLibXml2Error(nullptr); }

// xmlFreeParserCtxt does not free the parsed document, so it is freed here first. TryParse takes a
// good document out by clearing myDoc, and then only the context is left to free.
struct ParserCtxtHolder {
  xmlParserCtxtPtr Ctxt = nullptr;
  ~ParserCtxtHolder() {
    if (Ctxt) {
      if (Ctxt->myDoc) xmlFreeDoc(Ctxt->myDoc);
      Ctxt->myDoc = nullptr;
      xmlFreeParserCtxt(Ctxt);
    }
  }
};

// Entity declarations are refused while the size limits are lifted: libxml2 then no longer
// guards against the expansion of nested entities.
void RefuseEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  xmlStopParser(ctxt);  // halts without marking the document as not well-formed
  // TryParse tests this flag, so clearing it makes the halt a failed parse instead of a truncated
  // document that looks complete.
  ctxt->wellFormed = 0;
}

// Where placeholders stand (see control_char_refs.h). A parsed document whose text the
// encoder changed carries kPlaceholdersMark in its _private field; only such a document's
// serialisation is decoded, so the characters U+E000 and U+E100+N of any other document (a
// part in UTF-16, say) are written as they are. A module element moved into the joined
// document of the package-wide conversion carries the mark of its own part, or
// kNoPlaceholdersMark.
char gPlaceholdersMark;
char gNoPlaceholdersMark;
// Only the addresses count: they differ from each other and from null, which is what _private
// holds on an unmarked node.
void* const kPlaceholdersMark = &gPlaceholdersMark;
void* const kNoPlaceholdersMark = &gNoPlaceholdersMark;

bool HoldsPlaceholders(xmlDocPtr doc) noexcept { return doc && doc->_private == kPlaceholdersMark; }

// Whether node's serialisation is decoded: the mark of the nearest marked element that
// holds node, else that of its document.
bool HoldsPlaceholders(xmlNodePtr node) noexcept {
  // The search starts at node itself and the innermost mark wins. In a joined document marked for
  // decoding, a node inside a module with kNoPlaceholdersMark returns false before the document's
  // mark is looked at.
  for (xmlNodePtr n = node; n; n = n->parent) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (n->_private == kPlaceholdersMark) return true;
    if (n->_private == kNoPlaceholdersMark) return false;
  }
  return HoldsPlaceholders(node->doc);
}

// Reads the stream with its control-character references turned into placeholders.
struct TEncodingReader {
  TQZLibXmlIOContext* Io = nullptr;
  TControlCharRefFilter Filter{TControlCharRefFilter::TDirection::Encode};
  std::vector<char> Chunk = std::vector<char>(size_t{1} << 16);
  std::string Buffer;
  // Buffer from Pos onwards is rewritten text not yet handed out; the buffer is refilled only once
  // Pos has reached its end.
  size_t Pos = 0;
  size_t Produced = 0;  // bytes handed to the parser so far
  bool Ended = false;
};

int EncodingReadCallback(void* context, char* buffer, int length) {
  auto* r = static_cast<TEncodingReader*>(context);
  if (length <= 0) return 0;
  try {
    // Feeding a chunk may leave Buffer empty, and a return of 0 would tell libxml2 that the input
    // has ended. Reading therefore goes on until there is text or the stream is really at its end.
    while (r->Pos == r->Buffer.size() && !r->Ended) {
      r->Buffer.clear();
      r->Pos = 0;
      const int n =
          PlainStreamReadCallback(r->Io, r->Chunk.data(), static_cast<int>(r->Chunk.size()));
      if (n < 0) return -1;
      if (n == 0) {
        // The filter may release more text when finished. It is still copied out below, and only a
        // later call with nothing left returns 0.
        r->Filter.Finish(r->Buffer);
        r->Ended = true;
      } else {
        r->Filter.Feed(std::string_view(r->Chunk.data(), static_cast<size_t>(n)), r->Buffer);
      }
    }
    // The parser's buffer may be smaller than what is pending: with 10000 bytes buffered and a
    // length of 4000, three calls return 4000, 4000 and 2000.
    const size_t n = std::min(static_cast<size_t>(length), r->Buffer.size() - r->Pos);
    std::memcpy(buffer, r->Buffer.data() + r->Pos, n);
    r->Pos += n;
    r->Produced += n;
    return static_cast<int>(n);
  } catch (...) {
    // A C++ exception must not unwind through the C frames of libxml2, so it is parked here and -1
    // stops the reading. TryParse picks it up after the parse.
    r->Io->Error = AdoptException(std::current_exception());
    return -1;
  }
}

// One parse of stream from its current position (a memory stream from its start). On failure
// error holds the exception to raise and the result is null; readFailed tells that the stream
// itself failed. encoded tells that placeholders replaced something in the text; parsedSize
// is the number of bytes of rewritten text libxml2 was given (read so far, when it stopped
// early).
//
// The text is parsed with its control-character references as placeholders (see
// control_char_refs.h), so the document holds placeholders where the part holds such
// references: values read from it, and XPath comparisons over them, see the placeholders.
// Column numbers in parse errors count the text as rewritten; line numbers are the part's.
xmlDocPtr TryParse(TQZPlainStream& stream, xmlDictPtr dict, bool huge, OwnedException& error,
                   bool& readFailed, bool& encoded, size_t& parsedSize) {
  xmlResetLastError();
  TQZLibXmlIOContext io;
  io.PlainStream = &stream;
  TEncodingReader reader;
  reader.Io = &io;
  // block may point into this string, so it has to live until parsing is over; being declared
  // before holder, it is also destroyed after the parser context.
  std::string rewritten;
  ParserCtxtHolder holder;
  // The exact type is compared, so a class derived from TQZMemoryStream is read through the
  // callbacks like other streams.
  auto* memory =
      typeid(stream) == typeid(TQZMemoryStream) ? static_cast<TQZMemoryStream*>(&stream) : nullptr;
  std::string_view block;
  // xmlCreateMemoryParserCtxt takes the size as an int. An empty or larger memory stream leaves
  // block empty and goes through the reading callback below.
  if (memory && memory->GetSize() > 0 && memory->GetSize() <= INT_MAX) {
    block = std::string_view(reinterpret_cast<const char*>(memory->Data().data()),
                             static_cast<size_t>(memory->GetSize()));
    if (MayHoldControlCharRefs(block)) {
      TControlCharRefFilter filter(TControlCharRefFilter::TDirection::Encode);
      filter.Feed(block, rewritten);
      filter.Finish(rewritten);
      encoded = filter.Changed();
      if (encoded) block = rewritten;
      if (block.size() > INT_MAX) {
        // Too large for one block once rewritten: read through the stream instead.
        block = {};
        memory->SetPosition(0);
      }
    }
  }
  if (!block.empty()) {
    // The whole memory block, from its start.
    holder.Ctxt = xmlCreateMemoryParserCtxt(block.data(), static_cast<int>(block.size()));
  } else {
    if (memory) memory->SetPosition(0);
    holder.Ctxt = xmlCreateIOParserCtxt(nullptr, nullptr, &EncodingReadCallback, nullptr, &reader,
                                        XML_CHAR_ENCODING_NONE);
  }
  if (!holder.Ctxt) RaiseXMLParseError(nullptr, io.Error);
  xmlParserCtxtPtr ctxt = holder.Ctxt;
  xmlCtxtUseOptions(ctxt, kLibXml2ParseOptions | (huge ? XML_PARSE_HUGE : 0));
  // The handler table belongs to this context, so the replacement affects this one parse and no
  // other.
  if (huge) ctxt->sax->entityDecl = &RefuseEntityDecl;
  if (dict) {
    // Share the given dictionary; it keeps its own size limit.
    if (ctxt->dict) xmlDictFree(ctxt->dict);
    // The context takes its own reference, because xmlFreeParserCtxt drops one; the caller's
    // reference stays untouched.
    ctxt->dict = dict;
    xmlDictReference(dict);
    // The parser compares names with these strings by pointer. The old pointers belonged to the
    // dictionary just released, so they are looked up anew in the shared one; 5 and 36 are the
    // lengths of "xmlns" and of the XML namespace URI without the terminator.
    ctxt->str_xml = xmlDictLookup(dict, BAD_CAST "xml", 3);
    ctxt->str_xmlns = xmlDictLookup(dict, BAD_CAST "xmlns", 5);
    ctxt->str_xml_ns = xmlDictLookup(dict, XML_XML_NAMESPACE, 36);
  }
  xmlParseDocument(ctxt);
  // On the block path encoded was set before parsing; on the callback path the reader's filter
  // knows only now whether it replaced anything.
  encoded = encoded || reader.Filter.Changed();
  parsedSize = block.empty() ? reader.Produced : block.size();
  // A stream error counts even when a document came out well-formed, since the stream can fail
  // after the root element has been closed.
  if (!ctxt->myDoc || !ctxt->wellFormed || io.Error) {
    const xmlError* last = xmlCtxtGetLastError(ctxt);
    // The error is built while the context is alive, because last points into it. It is handed
    // back rather than raised, so that ParsePlainStream can decide on a second attempt.
    error = CreateXMLParseError(last && last->code ? last : nullptr, io.Error);
    readFailed = io.Error != nullptr;
    return nullptr;
  }
  xmlDocPtr doc = ctxt->myDoc;
  // Ownership passes to the caller; without this the holder would free the document that is being
  // returned.
  ctxt->myDoc = nullptr;
  if (encoded) doc->_private = kPlaceholdersMark;
  return doc;
}

// Parses with the usual size limits first and repeats without them only when size may have been
// the cause. The caller owns the returned document; failure is always raised, never returned as
// null.
xmlDocPtr ParsePlainStream(TQZPlainStream& stream, xmlDictPtr dict) {
  InitLibXml2();
  const bool memory = typeid(stream) == typeid(TQZMemoryStream);
  const int64_t start = memory ? 0 : stream.GetPosition();
  OwnedException error;
  bool readFailed = false;
  bool encoded = false;
  size_t parsedSize = 0;
  if (xmlDocPtr doc = TryParse(stream, dict, false, error, readFailed, encoded, parsedSize))
    return doc;
  // libxml2 refuses a text node or attribute value over XML_MAX_TEXT_LENGTH bytes unless its
  // size limits are lifted. A part that large (as rewritten: a placeholder pair takes up to
  // four times the bytes of its reference) is parsed once more without them.
  if (!readFailed && parsedSize > XML_MAX_TEXT_LENGTH) {
    // TryParse starts a memory stream from its beginning anyway, so only other streams have to go
    // back to where the first attempt began.
    if (!memory) stream.SetPosition(start);
    OwnedException hugeError;
    bool hugeEncoded = false;
    size_t hugeSize = 0;
    if (xmlDocPtr doc = TryParse(stream, dict, true, hugeError, readFailed, hugeEncoded, hugeSize))
      return doc;
  }
  // The first attempt's error is the one raised, even when the second attempt failed for another
  // reason; hugeError is dropped.
  error->Raise();
}

// Passes serialised text on to the stream, with placeholders turned back into references when
// Decode is set.
struct TDecodingWriter {
  TQZLibXmlIOContext* Io = nullptr;
  bool Decode = true;
  TControlCharRefFilter Filter{TControlCharRefFilter::TDirection::Decode};
  std::string Buffer;

  // False when the stream failed (Io->Error tells why, unless it wrote nothing).
  bool WriteBuffer() {
    size_t done = 0;
    while (done < Buffer.size()) {
      // The callback takes an int count, so output goes out in pieces of at most 1 GiB: 2.5 GiB
      // takes at least three calls. done advances by what was really written, which allows for
      // partial writes.
      const size_t n = std::min(Buffer.size() - done, size_t{1} << 30);
      const int written = PlainStreamWriteCallback(Io, Buffer.data() + done, static_cast<int>(n));
      if (written <= 0) return false;
      done += static_cast<size_t>(written);
    }
    Buffer.clear();
    return true;
  }
};

int DecodingWriteCallback(void* context, const char* buffer, int length) {
  auto* w = static_cast<TDecodingWriter*>(context);
  if (length <= 0) return 0;
  try {
    w->Buffer.clear();
    const std::string_view text(buffer, static_cast<size_t>(length));
    if (w->Decode)
      w->Filter.Feed(text, w->Buffer);
    else
      w->Buffer.assign(text);
  } catch (...) {
    w->Io->Error = AdoptException(std::current_exception());
    return -1;
  }
  // libxml2 expects the count of its own bytes to be confirmed, so length is returned although the
  // decoded text in Buffer may have another size.
  return w->WriteBuffer() ? length : -1;
}

void SaveWith(TQZPlainStream& stream, const char* encoding, bool decode,
              const std::function<long(xmlSaveCtxtPtr)>& save) {
  InitLibXml2();
  xmlResetLastError();
  TQZLibXmlIOContext io;
  io.PlainStream = &stream;
  TDecodingWriter writer;
  writer.Io = &io;
  writer.Decode = decode;
  xmlSaveCtxtPtr ctxt = xmlSaveToIO(&DecodingWriteCallback, nullptr, &writer, encoding, 0);
  if (!ctxt) RaiseNoResult();
  long written = save(ctxt);
  // Closing flushes what libxml2 still buffers through DecodingWriteCallback, so it has to come
  // before the filter is finished; otherwise the last text would reach the filter after its end.
  int closed = xmlSaveClose(ctxt);
  bool flushed = true;
  // Once the stream has failed nothing more is written, which keeps the first error as the one
  // reported.
  if (!io.Error) {
    writer.Buffer.clear();
    if (decode) writer.Filter.Finish(writer.Buffer);
    flushed = writer.WriteBuffer();
  }
  // The results are checked together after closing, so the save context is released on the failing
  // paths too.
  if (written < 0 || closed < 0 || !flushed || io.Error) RaiseLibXml2Error(nullptr, io.Error);
}

// An XPath context over node's document with string variables bound; freed on scope exit.
struct XPathContextHolder {
  xmlXPathContextPtr Ctxt = nullptr;
  XPathContextHolder(xmlNodePtr node, TXPathVariables vars) {
    // Without variables Ctxt stays null, and the XPath helpers are called with a null context.
    if (vars.size() == 0) return;
    Ctxt = xmlXPathNewContext(node->doc);
    if (!Ctxt) RaiseNoResult();
    for (const auto& [name, value] : vars) {
      std::string n(name), v(value);
      // The context takes over the string object and frees it with itself, so the value is not
      // released here.
      xmlXPathRegisterVariable(Ctxt, X(n), xmlXPathNewString(X(v)));
    }
  }
  ~XPathContextHolder() {
    if (Ctxt) xmlXPathFreeContext(Ctxt);
  }
};

// Only attributes without a namespace match: looking for "type" does not find xsi:type. For that,
// HasAttributeNS is the way.
xmlAttrPtr FindPlainAttr(xmlNodePtr element, std::string_view name) {
  if (!element || element->type != XML_ELEMENT_NODE) return nullptr;
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    if (!a->ns && Eq(a->name, name)) return a;
  return nullptr;
}

// Splits at the first colon: "xsi:type" gives "xsi" and "type", while "Guid" gives an empty prefix
// and "Guid".
std::pair<std::string, std::string> SplitQName(std::string_view qname) {
  size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return {std::string(), std::string(qname)};
  return {std::string(qname.substr(0, colon)), std::string(qname.substr(colon + 1))};
}

// Declares prefix -> uri on element (replacing the URI of its own declaration of prefix).
xmlNsPtr DeclareNamespace(xmlNodePtr element, const std::string& prefix, const std::string& uri) {
  for (xmlNsPtr ns = element->nsDef; ns; ns = ns->next) {
    if (prefix.empty() ? !ns->prefix : Eq(ns->prefix, prefix)) {
      // The record is changed in place, so elements and attributes that already point to it take
      // on the new URI as well. Its href is a separately allocated string, hence the free and the
      // fresh copy.
      if (!Eq(ns->href, uri)) {
        if (ns->href) xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = xmlStrdup(X(uri));
      }
      return ns;
    }
  }
  xmlNsPtr ns = xmlNewNs(element, X(uri), prefix.empty() ? nullptr : X(prefix));
  if (!ns) RaiseNoResult();
  return ns;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Documents.

TXMLDocument& TXMLDocument::operator=(TXMLDocument&& o) noexcept {
  // The guard keeps a self-move from freeing the very document it should keep.
  if (this != &o) {
    Free();
    fDoc = std::exchange(o.fDoc, nullptr);
  }
  return *this;
}

TXMLDocument TXMLDocument::Create() {
  InitLibXml2();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) RaiseNoResult();
  return TXMLDocument(doc);
}

void TXMLDocument::Free() noexcept {
  if (fDoc) xmlFreeDoc(std::exchange(fDoc, nullptr));
}

IDOMNode TXMLDocument::DocumentElement() const noexcept {
  return fDoc ? xmlDocGetRootElement(fDoc) : nullptr;
}

void TXMLDocument::LoadFromStream(TQZPlainStream& stream, _xmlDict* dict) {
  // The old document goes before the new one is parsed, so a failed load leaves this object empty,
  // not with its former content.
  Free();
  fDoc = ParsePlainStream(stream, dict);
}

void TXMLDocument::SaveToStream(TQZPlainStream& stream) const {
  if (!fDoc) RaiseNoResult();
  // A null encoding leaves the choice to the encoding recorded in the document, unlike
  // SaveNodeToStream, which always asks for UTF-8.
  SaveWith(stream, nullptr, HoldsPlaceholders(fDoc),
           [&](xmlSaveCtxtPtr ctxt) { return xmlSaveDoc(ctxt, fDoc); });
}

TXMLDocument LoadXMLDocument(std::string_view text) {
  TQZMemoryStream stream(std::vector<uint8_t>(text.begin(), text.end()));
  TXMLDocument doc;
  doc.LoadFromStream(stream);
  return doc;
}

void SaveNodeToStream(IDOMNode node, TQZPlainStream& stream) {
  if (!node) RaiseNoResult();
  // UTF-8 as it stands: no character references for non-ASCII text.
  SaveWith(stream, "UTF-8", HoldsPlaceholders(node),
           [&](xmlSaveCtxtPtr ctxt) { return xmlSaveTree(ctxt, node); });
}

namespace {
std::string MemoryText(TQZMemoryStream& m) { return std::string(m.Data().begin(), m.Data().end()); }
}  // namespace

std::string SaveXMLToString(const TXMLDocument& doc) {
  TQZMemoryStream m;
  doc.SaveToStream(m);
  return MemoryText(m);
}

std::string SaveNodeToString(IDOMNode node) {
  TQZMemoryStream m;
  SaveNodeToStream(node, m);
  return MemoryText(m);
}

// ---------------------------------------------------------------------------------------
// Node operations.

std::string NodeName(IDOMNode node) {
  if (!node) return {};
  // A namespace declaration found by XPath is an xmlNs record, not an xmlNode; of its fields only
  // the type can be read through the node pointer. The type is therefore tested before name,
  // parent or children is touched, here and in the functions below.
  if (node->type == XML_NAMESPACE_DECL) {
    auto* ns = reinterpret_cast<xmlNsPtr>(node);
    return "xmlns:" + S(ns->prefix);
  }
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE)
    return S(reinterpret_cast<const xmlChar*>(reinterpret_cast<xmlDocPtr>(node)->name));
  return GetXMLNodeQName(node);
}

std::string LocalName(IDOMNode node) {
  if (!node) return {};
  if (node->type == XML_NAMESPACE_DECL) return S(reinterpret_cast<xmlNsPtr>(node)->prefix);
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE)
    return S(reinterpret_cast<const xmlChar*>(reinterpret_cast<xmlDocPtr>(node)->name));
  return S(node->name);
}

std::string NodeValue(IDOMNode node) {
  if (!node) return {};
  switch (node->type) {
    case XML_NAMESPACE_DECL:
      return S(reinterpret_cast<xmlNsPtr>(node)->href);
    case XML_ATTRIBUTE_NODE:
      return GetXMLAttrValue(reinterpret_cast<xmlAttrPtr>(node));
    case XML_ELEMENT_NODE: {
      // Gives the text of all descendants joined: for an element a holding "x" and a child b
      // holding "y" the value is "xy". libxml2 returns an allocated copy, which has to be freed
      // here.
      xmlChar* content = xmlNodeGetContent(node);
      std::string text = S(content);
      if (content) xmlFree(content);
      return text;
    }
    default:
      return S(node->content);
  }
}

void SetNodeValue(IDOMNode node, std::string_view text) {
  if (!node) return;
  std::string t(text);
  switch (node->type) {
    case XML_ATTRIBUTE_NODE: {
      auto* attr = reinterpret_cast<xmlAttrPtr>(node);
      // The value is replaced through the owning element; an attribute without a parent is left as
      // it is.
      if (attr->parent) xmlSetNsProp(attr->parent, attr->ns, attr->name, X(t));
      break;
    }
    case XML_NAMESPACE_DECL:
      break;
    default:  // elements, text and the other content nodes
      // xmlNodeSetContent reads its argument as escaped text, in which "&" opens a reference, so
      // it serves only to empty the node. xmlNodeAddContentLen takes the text literally, and "a &
      // b" stays "a & b". Emptying an element frees its children, so pointers to them are invalid
      // afterwards.
      xmlNodeSetContent(node, nullptr);
      if (!t.empty()) xmlNodeAddContentLen(node, X(t), static_cast<int>(t.size()));
      break;
  }
}

void AppendChild(IDOMNode parent, IDOMNode child) {
  if (!parent || !child) return;
  xmlUnlinkNode(child);
  // When both child and the last node of parent are text, xmlAddChild merges them and frees child,
  // so a text node must not be used through its old pointer after this call.
  if (!xmlAddChild(parent, child)) RaiseNoResult();
}

void RemoveNode(IDOMNode node) {
  if (!node || node->type == XML_NAMESPACE_DECL) return;
  // An attribute sits in its element's property list, not among the children; xmlRemoveProp both
  // unlinks and frees it.
  if (node->type == XML_ATTRIBUTE_NODE) {
    xmlRemoveProp(reinterpret_cast<xmlAttrPtr>(node));
    return;
  }
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

void RemoveNodes(const IDOMNodeList& nodes) {
  // Removing a node frees its whole subtree, so a listed node inside another listed node must not
  // be removed by itself. For a list of a, its child b and a again, only a is removed, and only
  // once.
  std::unordered_set<IDOMNode> doomed(nodes.begin(), nodes.end());
  std::vector<IDOMNode> outermost;
  for (IDOMNode node : nodes) {
    if (!node || node->type == XML_NAMESPACE_DECL) continue;
    bool inside = false;
    // The parents of all nodes are examined before the first one is freed; removing within this
    // loop would make later walks read freed memory.
    for (xmlNodePtr p = node->parent; p && !inside; p = p->parent) inside = doomed.count(p) != 0;
    if (!inside) outermost.push_back(node);
  }
  // The list may name a node twice, and freeing it twice would corrupt the heap.
  std::unordered_set<IDOMNode> done;
  for (IDOMNode node : outermost)
    if (done.insert(node).second) RemoveNode(node);
}

void ReplaceNode(IDOMNode newNode, IDOMNode& oldNode) {
  if (!newNode || !oldNode) return;
  // Unlinking comes first, so newNode survives even if it stood inside oldNode, whose subtree is
  // freed below. The caller's reference is then cleared, since it would dangle.
  xmlUnlinkNode(newNode);
  xmlReplaceNode(oldNode, newNode);
  xmlFreeNode(oldNode);
  oldNode = nullptr;
}

IDOMNode CloneNode(IDOMNode node, bool deep) {
  xmlResetLastError();
  // The value 2 asks libxml2 for the attributes and namespaces without the children, 1 for the
  // whole subtree. The copy is not linked into the tree, so the caller has to place it or free it.
  xmlNodePtr copy = node ? xmlDocCopyNode(node, node->doc, deep ? 1 : 2) : nullptr;
  if (!copy) RaiseNoResult();
  return copy;
}

std::string GetAttribute(IDOMNode element, std::string_view name) {
  return GetXMLAttrValue(FindPlainAttr(element, name));
}

bool HasAttribute(IDOMNode element, std::string_view name) {
  return FindPlainAttr(element, name) != nullptr;
}

void SetAttribute(IDOMNode element, std::string_view name, std::string_view value) {
  if (!element || element->type != XML_ELEMENT_NODE) return;
  std::string n(name), v(value);
  if (!xmlSetNsProp(element, nullptr, X(n), X(v))) RaiseNoResult();
}

void RemoveAttribute(IDOMNode element, std::string_view name) {
  if (xmlAttrPtr a = FindPlainAttr(element, name)) xmlRemoveProp(a);
}

// The namespace is matched by URI, so the prefix used in the part does not matter; an empty nsURI
// matches only attributes without a namespace. The attribute itself is returned as a node, or
// null.
IDOMNode HasAttributeNS(IDOMNode element, std::string_view nsURI, std::string_view localName) {
  if (!element || element->type != XML_ELEMENT_NODE) return nullptr;
  for (xmlAttrPtr a = element->properties; a; a = a->next) {
    if (!Eq(a->name, localName)) continue;
    if (nsURI.empty() ? !a->ns : (a->ns && Eq(a->ns->href, nsURI)))
      return reinterpret_cast<IDOMNode>(a);
  }
  return nullptr;
}

std::string GetAttributeNS(IDOMNode element, std::string_view nsURI, std::string_view localName) {
  return GetXMLAttrValue(reinterpret_cast<xmlAttrPtr>(HasAttributeNS(element, nsURI, localName)));
}

void SetAttributeNS(IDOMNode element, std::string_view nsURI, std::string_view qualifiedName,
                    std::string_view value) {
  if (!element || element->type != XML_ELEMENT_NODE) return;
  auto [prefix, local] = SplitQName(qualifiedName);
  std::string v(value), uri(nsURI);
  if (prefix == "xmlns") {
    // A namespace declaration: declared as one, never as a look-alike attribute.
    DeclareNamespace(element, local, v);
    return;
  }
  xmlNsPtr ns = nullptr;
  if (!prefix.empty()) {
    ns = xmlSearchNs(element->doc, element, X(prefix));
    // A prefix in scope with the right URI is reused; otherwise it is declared on this element. If
    // the element itself binds the prefix to another URI, a declaration of the wanted URI under
    // some other prefix is taken: with p bound to u1 here and q to u2 on an ancestor, setting p:x
    // in u2 writes q:x. With no such declaration an error is raised.
    if (!ns || !Eq(ns->href, uri)) {
      ns = nullptr;
      bool ownClash = false;
      for (xmlNsPtr d = element->nsDef; d; d = d->next)
        if (Eq(d->prefix, prefix)) ownClash = true;
      if (!ownClash) ns = xmlNewNs(element, X(uri), X(prefix));
      if (!ns) ns = xmlSearchNsByHref(element->doc, element, X(uri));
      if (!ns) RaiseNoResult();
    }
  }
  if (!xmlSetNsProp(element, ns, X(local), X(v))) RaiseNoResult();
}

namespace {
xmlNodePtr NewElement(xmlDocPtr doc, std::string_view name) {
  xmlResetLastError();
  std::string n(name);
  // The name is used whole and without a namespace. The new element is not linked anywhere, so its
  // creator has to attach or free it.
  xmlNodePtr e = xmlNewDocNode(doc, nullptr, X(n), nullptr);
  if (!e) RaiseNoResult();
  return e;
}
}  // namespace

IDOMNode CreateElement(const TXMLDocument& doc, std::string_view name) {
  return NewElement(doc.Handle(), name);
}

IDOMNode CreateElement(IDOMNode inDocumentOf, std::string_view name) {
  return NewElement(OwnerDocument(inDocumentOf), name);
}

void SetDocumentElement(const TXMLDocument& doc, IDOMNode element) {
  if (!doc || !element) return;
  xmlUnlinkNode(element);
  // xmlDocSetRootElement hands the former root back unlinked, and it is freed here. When element
  // already is the root, the unlinking above leaves no former root, so element is not freed.
  if (xmlNodePtr old = xmlDocSetRootElement(doc.Handle(), element)) xmlFreeNode(old);
}

_xmlDoc* OwnerDocument(IDOMNode node) noexcept { return node ? node->doc : nullptr; }

IDOMNodeList ChildNodes(IDOMNode node) {
  IDOMNodeList list;
  if (!node || node->type == XML_NAMESPACE_DECL) return list;
  // The list is a snapshot, so a caller can move or remove the nodes while going through it.
  for (xmlNodePtr c = node->children; c; c = c->next) list.push_back(c);
  return list;
}

IDOMNode FindChildElement(IDOMNode node, std::string_view name) {
  if (!node || node->type == XML_NAMESPACE_DECL) return nullptr;
  for (xmlNodePtr c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && !c->ns && Eq(c->name, name)) return c;
  return nullptr;
}

void CopyAttributes(IDOMNode target, IDOMNode source) {
  if (!target || !source || source->type != XML_ELEMENT_NODE) return;
  // Declarations are copied before the attributes, because the prefixes in the attribute names
  // rely on them.
  for (xmlNsPtr ns = source->nsDef; ns; ns = ns->next) {
    if (Eq(ns->prefix, "xmlns")) continue;
    DeclareNamespace(target, S(ns->prefix), S(ns->href));
  }
  for (xmlAttrPtr a = source->properties; a; a = a->next) {
    if (a->ns && Eq(a->ns->prefix, "xmlns")) continue;
    // The whole qualified name goes in as an attribute without a namespace link; the declarations
    // copied above give its prefix a meaning in the serialised text.
    SetAttribute(target, GetXMLNodeQName(reinterpret_cast<xmlNodePtr>(a)), GetXMLAttrValue(a));
  }
}

void MoveChildren(IDOMNode target, IDOMNode source) {
  // AppendChild unlinks the node it moves, so source->children is the next one each time round,
  // and the order of the children is kept.
  if (!target || !source) return;
  while (xmlNodePtr c = source->children) AppendChild(target, c);
}

IDOMNode ParentElement(IDOMNode node) noexcept {
  if (!node || node->type == XML_NAMESPACE_DECL) return nullptr;
  xmlNodePtr p = node->parent;
  // The parent of the root element is the document node, so the root yields null.
  return p && p->type == XML_ELEMENT_NODE ? p : nullptr;
}

IDOMNode SelectSingleNode(IDOMNode node, std::string_view xpath, TXPathVariables vars) {
  if (!node || xpath.empty()) return nullptr;
  XPathContextHolder ctx(node, vars);
  return XPathSelectNode(node, xpath, ctx.Ctxt);
}

IDOMNodeList SelectNodes(IDOMNode node, std::string_view xpath, TXPathVariables vars) {
  IDOMNodeList nodes;
  if (!node || xpath.empty()) return nodes;
  XPathContextHolder ctx(node, vars);
  XPathSelectNodes(nodes, node, xpath, ctx.Ctxt);
  return nodes;
}

// ---------------------------------------------------------------------------------------
// XML context.

TXMLDocument& TQZXmlStreamCompatConverterContext::GetDocument() {
  // The part is parsed on first use and kept. The stream's position is put back on success and on
  // failure, so parsing goes unnoticed by others who read the same stream.
  if (!fDocument && fStream) {
    const int64_t position = fStream->get_Position();
    TQZStreamAdapter adapter(fStream);
    try {
      LoadDocument(fDocument, adapter);
    } catch (...) {
      fStream->set_Position(position);
      throw;
    }
    fStream->set_Position(position);
  }
  return fDocument;
}

Ref<IQZStream> TQZXmlStreamCompatConverterContext::GetStream() {
  if (!fStream && fDocument) {
    auto* memory = new TQZMemoryStream();
    Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(memory, true, true);
    fDocument.SaveToStream(*memory);
    memory->SetPosition(0);
    // The stream is stored only after saving and rewinding have succeeded, so a failed save does
    // not leave a half-written stream in the context.
    fStream = std::move(stream);
  }
  return fStream;
}

// After an edit the cached stream is stale; with it gone, GetStream serialises the document again.
// The document must be loaded by then, since it is the only source left. StreamChanged does the
// reverse.
void TQZXmlStreamCompatConverterContext::DocumentChanged() { fStream = nullptr; }

void TQZXmlStreamCompatConverterContext::StreamChanged() { fDocument.Free(); }

void TQZXmlStreamCompatConverterContext::LoadDocument(TXMLDocument& document,
                                                      TQZPlainStream& stream) {
  document.LoadFromStream(stream);
}

// ---------------------------------------------------------------------------------------
// Package-wide context.

void TQZOverallStreamCompatConverterContext::LoadDocument(TXMLDocument& document,
                                                          TQZPlainStream& stream) {
  document.LoadFromStream(stream, fDict);
}

void TQZOverallStreamCompatConverterContext::Add(IQZStream* stream) {
  if (!stream) CreateError("The module stream is not assigned")->Raise();
  if (!fDocument) {
    fDocument = TXMLDocument::Create();
    // With the encoding recorded, saving the joined document writes non-ASCII text as UTF-8 rather
    // than as character references.
    fDocument.Handle()->encoding = xmlStrdup(BAD_CAST "UTF-8");
  }
  xmlDocPtr joined = fDocument.Handle();
  if (!xmlDocGetRootElement(joined)) {
    if (!fDict) {
      fDict = xmlDictCreate();
      if (!fDict) RaiseNoResult();
      xmlDictSetLimit(fDict, fDictionaryLimit);
    }
    if (!joined->dict) {
      // Nodes moved in from the modules carry strings of this dictionary. When freeing them
      // libxml2 asks the document's dictionary whether it owns a string; without the same one here
      // it would free dictionary memory piece by piece. The reference taken below belongs to the
      // document.
      joined->dict = fDict;
      xmlDictReference(fDict);
    }
    xmlNodePtr root = xmlNewDocNode(joined, nullptr, BAD_CAST "_", nullptr);
    if (!root) RaiseNoResult();
    xmlDocSetRootElement(joined, root);
  }
  TXMLDocument module;
  const int64_t position = stream->get_Position();
  {
    TQZStreamAdapter adapter{Ref<IQZStream>(stream)};
    try {
      LoadDocument(module, adapter);
    } catch (...) {
      stream->set_Position(position);
      // The shared dictionary refused more names: libxml2 reports that as an allocation
      // failure.
      if (xmlDictGetUsage(fDict) > fDictionaryLimit)
        CreateErrorFmt(SOverallDictionaryLimit, {std::to_string(fDictionaryLimit)})->Raise();
      throw;
    }
  }
  stream->set_Position(position);
  // The module's root element moves whole (its strings live in the shared dictionary).
  xmlNodePtr moduleRoot = module.DocumentElement();
  if (!moduleRoot) RaiseNoResult();
  // The module keeps its own mark; the whole joined document is decoded when any is marked.
  const bool placeholders = HoldsPlaceholders(module.Handle());
  // A module without placeholders gets an explicit mark too. Left at null, it would fall back to
  // the mark of the joined document and be decoded as soon as one other module had placeholders.
  moduleRoot->_private = placeholders ? kPlaceholdersMark : kNoPlaceholdersMark;
  if (placeholders) joined->_private = kPlaceholdersMark;
  xmlUnlinkNode(moduleRoot);
  // Between unlinking and adding, no document owns the node, so it has to be freed by hand when
  // adding fails.
  if (!xmlAddChild(xmlDocGetRootElement(joined), moduleRoot)) {
    xmlFreeNode(moduleRoot);
    RaiseNoResult();
  }
  // The emptied document is kept until disposal, because moved nodes can still point to a
  // namespace record it owns, such as the one behind xml:space.
  fDocuments.push_back(std::move(module));
}

Ref<IQZStream> TQZOverallStreamCompatConverterContext::GetStream(int32_t index) {
  xmlNodePtr root = fDocument.DocumentElement();
  xmlNodePtr node = root ? root->children : nullptr;
  // Index counts the children of the joined root in the order of the Add calls, 0 being the first.
  // This holds as long as converters leave each module root in its place. A negative index passes
  // the loop without a step and is caught by the test below.
  for (int32_t i = 0; node && i < index; ++i) node = node->next;
  if (index < 0 || !node) CreateIndexError(nullptr, "Index", index, 0, GetCount() - 1)->Raise();
  // The element must declare the namespace that xsi:type stands for, whatever prefix the
  // module's root bound it to; a root that binds "xsi" elsewhere keeps that binding.
  bool declared = false;
  // A declaration without a prefix does not count, because a default namespace does not apply to
  // attributes.
  for (xmlNsPtr ns = node->nsDef; ns && !declared; ns = ns->next)
    declared = ns->prefix && Eq(ns->href, kXsiNamespace);
  if (!declared) {
    auto prefixTaken = [&](const std::string& prefix) {
      for (xmlNsPtr ns = node->nsDef; ns; ns = ns->next)
        if (Eq(ns->prefix, prefix)) return true;
      return false;
    };
    std::string prefix = "xsi";
    // If the root binds "xsi" to another URI, "xsi1" is tried next, then "xsi2", until a prefix is
    // free on this element.
    for (int n = 1; prefixTaken(prefix); ++n) prefix = "xsi" + std::to_string(n);
    // This adds the declaration to the element in the joined document itself, so a second call for
    // the same index finds it there.
    SetAttributeNS(node, kXmlnsNamespace, "xmlns:" + prefix, kXsiNamespace);
  }
  auto* memory = new TQZMemoryStream();
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(memory, true, true);
  SaveNodeToStream(node, *memory);
  memory->SetPosition(0);
  return stream;
}

void TQZOverallStreamCompatConverterContext::DoDispose() {
  // The joined document goes first, since its nodes may refer to records of the module documents.
  // The context's own dictionary reference is dropped after both, as their strings live in it.
  fDocument.Free();
  fDocuments.clear();
  if (fDict) xmlDictFree(std::exchange(fDict, nullptr));
  TQZXmlStreamCompatConverterContext::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Converters.

bool TQZXmlStreamCompatConverter::Convert(Ref<IUnknown>& data, const std::string& version) const {
  // The first XML converter of a run replaces data with its context. The next one finds that
  // context in data and works on the same parsed document, so the part is not parsed or saved
  // between them.
  Ref<IQZXmlStreamCompatConverterContext> context =
      data ? data.As<IQZXmlStreamCompatConverterContext>() : nullptr;
  if (!context) {
    context = CreateContext(data, version);
    data = context.As<IUnknown>();
  }
  return ConvertContext(context.get());
}

Ref<IQZXmlStreamCompatConverterContext> TQZXmlStreamCompatConverter::CreateContext(
    const Ref<IUnknown>& data, const std::string& version) const {
  // A stream context of an earlier stream converter hands over its current stream.
  Ref<IQZStream> stream;
  if (auto sc = data ? data.As<IQZStreamCompatConverterContext>() : nullptr)
    stream = sc->GetStream();
  else
    stream = StreamOfData(data);
  return Make<TQZXmlStreamCompatConverterContext>(std::move(stream), version)
      .As<IQZXmlStreamCompatConverterContext>();
}

bool TQZXmlStreamCompatConverter::ConvertContext(
    IQZXmlStreamCompatConverterContext* context) const {
  TXMLDocument& document = context->GetDocument();
  const bool changed = ConvertDocument(document);
  // An override of ConvertDocument has to return true for any edit it makes; on false a cached
  // stream stays valid and would be served without the edit.
  if (changed) context->DocumentChanged();
  return changed;
}

bool TQZXPathXmlStreamCompatConverter::ConvertDocument(TXMLDocument& document) const {
  IDOMNodeList nodes = SelectNodes(document.DocumentElement(), GetXPath());
  // Without a match ConvertNodes is not called, so its overrides can count on at least one node.
  if (nodes.empty()) return false;
  return ConvertNodes(nodes);
}

namespace {
// "Settings" becomes "/Settings" and "/Settings" stays. An empty path stays empty, so that the
// XPath it is appended to selects the component itself.
std::string WithLeadingSlash(std::string path) {
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  return path;
}
// The GUID is put between double quotes inside the expression, so it must not contain one itself.
std::string ItemsOfKindXPath(const std::string& g) {
  return ".//Item[@VendorGuid=\"" + g + "\" or @OriginalVendorGuid=\"" + g + "\"]";
}
std::string VendorsOfKindXPath(const std::string& g) {
  return ".//Vendor[@OriginalComponentVendorGuid=\"" + g + "\"]";
}
// The values as one XPath string variable, each framed by U+0001 ($sep), which no XML 1.0
// attribute value can hold: contains($list, concat($sep, @a, $sep)) tests membership.
std::string FramedList(const std::vector<std::string>& values) {
  // For the values 12 and 34 the list is sep 12 sep 34 sep. The frames keep a value 1 from
  // matching inside 12.
  std::string list = "\x01";
  for (const std::string& v : values) list += v + "\x01";
  return list;
}
std::string MembershipTest(std::string_view attribute) {
  std::string a(attribute);
  // Without the first test a missing attribute would be looked up as an empty string, that is, as
  // two adjacent separators.
  return "@" + a + " and contains($list, concat($sep, @" + a + ", $sep))";
}
}  // namespace

std::string TQZComponentXPathXmlStreamCompatConverterV1::GetXPath() const {
  const std::string p = WithLeadingSlash(GetComponentXPath());
  const std::string g = GetComponentVendorGuid();
  // With a component path of "Settings" this selects Component/Settings under the matching items
  // together with ModelComponent/Settings under the matching vendors, in a single union query.
  return "(" + ItemsOfKindXPath(g) + "/Component" + p + " | " + VendorsOfKindXPath(g) +
         "/ModelComponent" + p + ")";
}

std::string TQZComponentXPathXmlStreamCompatConverterV2::ComponentPath() const {
  return WithLeadingSlash(GetComponentXPath());
}

// Works in two stages: items and vendors that carry the GUID themselves come first and yield the
// identifiers by which derived items are then found. All nodes are gathered before ConvertNodes
// starts to edit, so edits cannot influence the selection.
bool TQZComponentXPathXmlStreamCompatConverterV2::ConvertDocument(TXMLDocument& document) const {
  const std::string p = ComponentPath();
  const std::string g = GetComponentVendorGuid();
  IDOMNode root = document.DocumentElement();
  auto nodeList = Make<TQZDOMNodeListImpl>();
  std::vector<std::string> itemGuids, vendorGuids;

  IDOMNodeList items = SelectNodes(root, ItemsOfKindXPath(g));
  IDOMNodeList vendors = SelectNodes(root, VendorsOfKindXPath(g));
  for (IDOMNode item : items) {
    // Only the first match in each item is taken here, whereas the queries for derived items below
    // add all their matches.
    nodeList->Add(SelectSingleNode(item, "./Component" + p));
    std::string guid = GetAttribute(item, "Guid");
    if (!guid.empty()) itemGuids.push_back(std::move(guid));
  }
  if (!items.empty()) CollectExtraNodes(document, items, *nodeList);
  for (IDOMNode vendor : vendors) {
    nodeList->Add(SelectSingleNode(vendor, "./ModelComponent" + p));
    // The identifier is taken from the element around the vendor, since derived items name that
    // one in __baseGuid.
    std::string guid = GetAttribute(ParentElement(vendor), "Guid");
    if (!guid.empty()) vendorGuids.push_back(std::move(guid));
  }
  const std::string derivedItems = ".//Item[" + MembershipTest("__baseGuid") + "]";
  // One query covers all identifiers through the framed list. Derivation is followed a single
  // step: an item based on a derived item is not reached through that item.
  if (!itemGuids.empty()) {
    const std::string list = FramedList(itemGuids);
    nodeList->AddNodes(
        SelectNodes(root, derivedItems + "/Component" + p, {{"list", list}, {"sep", "\x01"}}));
  }
  if (!vendorGuids.empty()) {
    const std::string list = FramedList(vendorGuids);
    nodeList->AddNodes(SelectNodes(root, derivedItems + "/Vendor/ModelComponent" + p,
                                   {{"list", list}, {"sep", "\x01"}}));
  }
  IDOMNodeList nodes = nodeList->GetNodes();
  if (nodes.empty()) return false;
  return ConvertNodes(nodes);
}

void TQZComponentXPathXmlStreamCompatConverterV2::CollectExtraNodes(TXMLDocument&,
                                                                    const IDOMNodeList&,
                                                                    TQZDOMNodeListImpl&) const {}

void TQZComponentXPathXmlStreamCompatConverterV3::CollectExtraNodes(
    TXMLDocument& document, const IDOMNodeList& items, TQZDOMNodeListImpl& nodeList) const {
  std::vector<std::string> ids;
  for (IDOMNode item : items) {
    // The first non-empty attribute wins: an item with an empty GlobalNodeID and a Guid is known
    // by its Guid, and __baseGuid counts only when both are missing or empty.
    std::string id = GetAttribute(item, "GlobalNodeID");
    if (id.empty()) id = GetAttribute(item, "Guid");
    if (id.empty()) id = GetAttribute(item, "__baseGuid");
    if (!id.empty()) ids.push_back(std::move(id));
  }
  if (ids.empty()) return;
  // The type attribute is matched by local name and namespace URI, so the test works whatever
  // prefix a module uses and needs no prefix registered with XPath.
  const std::string xpath =
      ".//Component[@*[local-name()=\"type\" and "
      "namespace-uri()=\"http://www.w3.org/2001/XMLSchema-instance\" and "
      "(string(.)=\"TQZExecNodeComponent\" or "
      "string(.)=\"TQZExecNodeComponent.DerivedSchemeType\" or "
      "string(.)=\"TQZLoopComponent\" or string(.)=\"TQZLoopComponent.DerivedSchemeType\")] and (" +
      MembershipTest("GlobalNodeID") + ")]";
  const std::string list = FramedList(ids);
  const std::string p = ComponentPath();
  for (IDOMNode component :
       SelectNodes(document.DocumentElement(), xpath, {{"list", list}, {"sep", "\x01"}})) {
    // For each component that refers to one of the items, the path is applied to its
    // InternalComponent, first match only, and to the Configuration of every iteration item, all
    // matches.
    nodeList.Add(SelectSingleNode(component, "./InternalComponent" + p));
    nodeList.AddNodes(SelectNodes(component, "./IterationConfigurations/Item/Configuration" + p));
  }
}

// ---------------------------------------------------------------------------------------
// Package-wide conversion.

bool TQZOverallConversion::Prepare(const TQZConverters* converters) {
  // The state is cleared first, so after a refused Prepare no context of an earlier run is left:
  // Convert then returns false and AddStream raises.
  Context = nullptr;
  Converters = nullptr;
  if (!converters) return false;
  bool overall = false;
  for (TQZCustomConverterClass cls : converters->Converters) {
    // A single converter of this kind rules out the package-wide run, wherever it stands in the
    // list, even after an overall converter has been seen.
    if (ClassImplements(cls, IQZSinglePartCompatConverter::IID)) return false;
    if (ClassImplements(cls, IQZOverallCompatConverter::IID)) overall = true;
  }
  if (!overall) return false;
  // Only the pointer is kept, so the caller's converter list has to stay alive until Convert has
  // run.
  Converters = converters;
  Context =
      Make<TQZOverallStreamCompatConverterContext>().As<IQZOverallStreamCompatConverterContext>();
  return true;
}

void TQZOverallConversion::AddStream(const Ref<IQZStream>& stream) {
  if (!Context) CreateError("The package-wide conversion is not prepared")->Raise();
  Context->Add(stream.get());
}

bool TQZOverallConversion::Convert() {
  if (!Context || !Converters) return false;
  // data is a local reference to the same context. Converters that take it up edit the joined
  // document in place, and GetStream then reads the result from Context.
  Ref<IUnknown> data = Context.As<IUnknown>();
  return RunConverters(*Converters, data);
}

Ref<IQZStream> TQZOverallConversion::GetStream(int32_t index) {
  if (!Context) CreateError("The package-wide conversion is not prepared")->Raise();
  return Context->GetStream(index);
}

}  // namespace qz
