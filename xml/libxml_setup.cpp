/*
 * Wraps libxml2 for the rest of the system. ParseXMLMemory sets the library up on first use,
 * parses with a context of its own and turns a failure into an exception; the XPath and text
 * functions then work on the tree it returns, which the caller frees. Errors go through two
 * builders: the parse one adds address and position and falls back to the general one. The stream
 * callbacks catch exceptions and park them in the I/O context, because none may cross libxml2's C
 * code.
 */
#include "xml/libxml_setup.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>

#include <atomic>
#include <mutex>

#include "core/errors/except_utils.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {

namespace {

std::once_flag gInitOnce;
// Kept beside the once flag because a once_flag cannot be asked whether it has run.
std::atomic<bool> gInitialized{false};

void SilentGenericError(void* /*ctx*/, const char* /*msg*/, ...) {}

// libxml2's messages end with a line break; the system's messages do not.
std::string ErrorMessageText(const xmlError* error) {
  std::string text = error->message ? error->message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The result belongs to the caller while inner is shared, so a copy is handed out.
OwnedException InnerOrUnknown(const ExceptionPtr& inner) {
  if (inner) return inner->Clone();
  return CreateError("Unknown error libxml2");
}

// Frees a libxml2-allocated string when it goes out of scope.
struct XmlCharHolder {
  // May be null. The destructor runs after the return value has been built from text, so functions
  // can return a copy of it directly.
  xmlChar* text;
  ~XmlCharHolder() {
    if (text) xmlFree(text);
  }
};

}  // namespace

void InitLibXml2() {
  // Concurrent first calls all wait until the one that runs the set-up has finished.
  std::call_once(gInitOnce, [] {
    // initGenericErrorDefaultFunc takes the address of a function pointer, hence the local
    // variable. It covers the current thread; the xmlThrDef call sets the default for threads that
    // come later.
    xmlGenericErrorFunc handler = &SilentGenericError;
    initGenericErrorDefaultFunc(&handler);
    xmlThrDefSetGenericErrorFunc(nullptr, &SilentGenericError);
    xmlInitParser();
    gInitialized.store(true, std::memory_order_release);
  });
}

bool LibXml2Initialized() noexcept { return gInitialized.load(std::memory_order_acquire); }

void FinalizeLibXml2() {
  // The exchange lets one caller do the clean-up. The once flag stays used, so InitLibXml2 does no
  // set-up after this.
  if (gInitialized.exchange(false)) xmlCleanupParser();
}

std::string XMLCharToStr(const unsigned char* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

std::string XMLCharToStrLen(const unsigned char* text, int length) {
  if (!text || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

OwnedException CreateLibXml2Error(const _xmlError* error, const ExceptionPtr& inner) {
  if (!error) error = xmlGetLastError();
  if (error && error->code != 0) {
    // Tested before any message is formatted; inner is not attached on this path.
    if (error->code == XML_ERR_NO_MEMORY) return std::make_unique<EOutOfMemory>();
    return CreateInnerError(
        Format("libxml2 error (code %d): %s", {error->code, ErrorMessageText(error)}), inner);
  }
  return InnerOrUnknown(inner);
}

void RaiseLibXml2Error(const _xmlError* error, const ExceptionPtr& inner) {
  CreateLibXml2Error(error, inner)->Raise();
}

OwnedException CreateXMLParseError(const _xmlError* error, const ExceptionPtr& inner,
                                   std::string_view address) {
  if (!error) error = xmlGetLastError();
  if (error && error->code != 0 && error->code != XML_ERR_NO_MEMORY && error->line != 0) {
    std::string message =
        address.empty() ? Format("Error parsing XML (line %d, position %d): %s",
                                 {error->line, error->int2, ErrorMessageText(error)})
                        : Format("Error parsing XML at address \"%s\" (line %d, position %d): %s",
                                 {address, error->line, error->int2, ErrorMessageText(error)});
    return CreateInnerError(message, inner);
  }
  return CreateLibXml2Error(error, inner);
}

void RaiseXMLParseError(const _xmlError* error, const ExceptionPtr& inner,
                        std::string_view address) {
  CreateXMLParseError(error, inner, address)->Raise();
}

_xmlDoc* ParseXMLMemory(std::string_view bytes, std::string_view address) {
  InitLibXml2();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) RaiseXMLParseError(nullptr, nullptr, address);
  std::string url(address);
  xmlDocPtr doc =
      xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()),
                        url.empty() ? nullptr : url.c_str(), nullptr, kLibXml2ParseOptions);
  // The error record belongs to the parser context, so the exception is built before the context
  // is freed and raised after it, which avoids both a dangling record and a leaked context.
  OwnedException error;
  if (!doc) error = CreateXMLParseError(xmlCtxtGetLastError(ctxt), nullptr, address);
  xmlFreeParserCtxt(ctxt);
  if (error) error->Raise();
  return doc;
}

void FreeLibXml2Doc(_xmlDoc* doc) noexcept {
  if (doc) xmlFreeDoc(doc);
}

namespace {

// Evaluates xpath relative to node; nil when there is no node-set result.
xmlXPathObjectPtr EvalXPath(xmlNodePtr node, std::string_view xpath, xmlXPathContextPtr context,
                            xmlXPathContextPtr& owned) {
  // owned tells the caller what to free: it is set when the context was made here and stays null
  // when the caller brought one.
  owned = nullptr;
  if (!context) {
    owned = xmlXPathNewContext(node->doc);
    if (!owned) RaiseLibXml2Error(nullptr);
    context = owned;
  }
  // The view need not end in a zero, which libxml2 requires.
  std::string expr(xpath);
  xmlXPathObjectPtr result =
      xmlXPathNodeEval(node, reinterpret_cast<const xmlChar*>(expr.c_str()), context);
  // The record lives inside the context, so it is turned into an exception before the context
  // goes. A null result with code 0 is returned as it is, and the callers read it as no match.
  if (!result && context->lastError.code != 0) {
    OwnedException error = CreateLibXml2Error(&context->lastError);
    if (owned) xmlXPathFreeContext(owned);
    owned = nullptr;
    error->Raise();
  }
  return result;
}

}  // namespace

_xmlNode* XPathSelectNode(_xmlNode* node, std::string_view xpath, _xmlXPathContext* context) {
  if (!node || xpath.empty()) return nullptr;
  xmlXPathContextPtr owned;
  xmlXPathObjectPtr result = EvalXPath(node, xpath, context, owned);
  _xmlNode* found = nullptr;
  // An expression such as count(*) yields a number, and an empty match may come without a node
  // set; both leave found null.
  if (result && result->type == XPATH_NODESET && result->nodesetval &&
      result->nodesetval->nodeNr > 0)
    found = result->nodesetval->nodeTab[0];
  // Frees the result object and its table. Elements, attributes and text nodes belong to the
  // document and outlive it.
  if (result) xmlXPathFreeObject(result);
  if (owned) xmlXPathFreeContext(owned);
  return found;
}

void XPathSelectNodes(std::vector<_xmlNode*>& nodes, _xmlNode* node, std::string_view xpath,
                      _xmlXPathContext* context) {
  // Cleared before the argument checks, so a null node or an empty expression leaves no nodes of
  // an earlier call behind.
  nodes.clear();
  if (!node || xpath.empty()) return;
  xmlXPathContextPtr owned;
  xmlXPathObjectPtr result = EvalXPath(node, xpath, context, owned);
  if (result && result->type == XPATH_NODESET && result->nodesetval) {
    nodes.assign(result->nodesetval->nodeTab,
                 result->nodesetval->nodeTab + result->nodesetval->nodeNr);
  }
  if (result) xmlXPathFreeObject(result);
  if (owned) xmlXPathFreeContext(owned);
}

std::string GetXMLAttrValue(_xmlAttr* attribute) {
  if (!attribute || !attribute->children) return {};
  xmlNodePtr child = attribute->children;
  // A value in one piece is read in place. Otherwise the pieces are joined by libxml2, where the
  // last argument 1 asks for entity references to be replaced by their text.
  if (!child->next && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE))
    return XMLCharToStr(child->content);
  XmlCharHolder value{xmlNodeListGetString(attribute->doc, child, 1)};
  return XMLCharToStr(value.text);
}

std::string GetXMLProp(_xmlNode* node, std::string_view name) {
  if (!node) return {};
  std::string n(name);
  // A missing attribute gives null and so an empty string; callers cannot tell it from an
  // attribute that is present but empty.
  return GetXMLAttrValue(xmlHasProp(node, reinterpret_cast<const xmlChar*>(n.c_str())));
}

std::string GetXMLNodeText(_xmlNode* node) {
  if (!node) return {};
  switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE: {
      xmlNodePtr child = node->children;
      // Gives text when the sole child is text or CDATA. <m>t<i/></m> has two children and yields
      // an empty string, not "t".
      if (child && !child->next &&
          (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE))
        return XMLCharToStr(child->content);
      return {};
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      return XMLCharToStr(node->content);
    default: {
      XmlCharHolder content{xmlNodeGetContent(node)};
      return XMLCharToStr(content.text);
    }
  }
}

std::string GetXMLNodeQName(_xmlNode* node) {
  if (!node) return {};
  std::string name = XMLCharToStr(node->name);
  // The document tests come first because an xmlDoc shares just its leading fields with xmlNode
  // and has no ns to read.
  if (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE || !node->ns ||
      !node->ns->prefix)
    return name;
  return XMLCharToStr(node->ns->prefix) + ":" + name;
}

// A length of zero or less returns before the stream is touched. Otherwise the stream's count is
// passed on, and 0 tells libxml2 that the input has ended.
int StreamReadCallback(void* context, char* buffer, int length) {
  auto* io = static_cast<TQZLibXmlIOContext*>(context);
  if (length <= 0) return 0;
  try {
    return io->Stream->Read(
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(length)),
        length);
  } catch (...) {
    // A later failure on the same context replaces the stored one.
    io->Error = AdoptException(std::current_exception());
    return -1;
  }
}

int PlainStreamReadCallback(void* context, char* buffer, int length) {
  auto* io = static_cast<TQZLibXmlIOContext*>(context);
  if (length <= 0) return 0;
  try {
    return io->PlainStream->Read(buffer, length);
  } catch (...) {
    io->Error = AdoptException(std::current_exception());
    return -1;
  }
}

// Same contract as the read callbacks: the count written, or -1 with the exception kept in Error.
int PlainStreamWriteCallback(void* context, const char* buffer, int length) {
  auto* io = static_cast<TQZLibXmlIOContext*>(context);
  if (length <= 0) return 0;
  try {
    return io->PlainStream->Write(buffer, length);
  } catch (...) {
    io->Error = AdoptException(std::current_exception());
    return -1;
  }
}

}  // namespace qz
