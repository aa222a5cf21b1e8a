// The thin layer through which the system uses libxml2: one-time library set-up, libxml2
// errors as the system's exceptions, XPath selection and node-text reading on libxml2 trees,
// and the read/write callbacks that let libxml2 work on the system's streams.
//
// libxml2's own headers stay out of this header: its structures are named by their struct
// tags, which are the same types as libxml2's xmlNodePtr, xmlDocPtr, ... in a .cpp file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/exceptions.h"

struct _xmlError;
struct _xmlNode;
struct _xmlAttr;
struct _xmlDoc;
struct _xmlXPathContext;

namespace qz {

struct IQZSequentialStream;
class TQZPlainStream;

// Options for every document that comes from outside (files, storages, the web, user text):
// XML_PARSE_NOBLANKS (drops blank text nodes) | XML_PARSE_NONET (no network access while
// parsing). XML_PARSE_NOENT is never used: entity references are not expanded, and no external
// DTD or entity is loaded (no XML_PARSE_DTDLOAD).
inline constexpr int kLibXml2ParseOptions = 256 | 2048;

// Sets libxml2 up once per process: silent generic-error handlers (libxml2 never prints),
// then xmlInitParser. Safe to call from several threads at once; later calls do nothing.
void InitLibXml2();
bool LibXml2Initialized() noexcept;
// Ends libxml2 (xmlCleanupParser) when it was set up; called at program end only.
void FinalizeLibXml2();

// UTF-8 C string from libxml2 -> string (empty for none).
std::string XMLCharToStr(const unsigned char* text);
std::string XMLCharToStrLen(const unsigned char* text, int length);

// A libxml2 error record as the system's exception. A nil error means the thread's last
// libxml2 error. Code 2 gives EOutOfMemory; other codes "libxml2 error (code %d): %s" with
// inner; no error (or code 0): inner itself (a copy) when given, else "Unknown error libxml2".
OwnedException CreateLibXml2Error(const _xmlError* error, const ExceptionPtr& inner = nullptr);
[[noreturn]] void RaiseLibXml2Error(const _xmlError* error, const ExceptionPtr& inner = nullptr);
// As CreateLibXml2Error; errors with a line number give
// "Error parsing XML at address "%s" (line %d, position %d): %s" (address not empty) or
// "Error parsing XML (line %d, position %d): %s".
OwnedException CreateXMLParseError(const _xmlError* error, const ExceptionPtr& inner = nullptr,
                                   std::string_view address = {});
[[noreturn]] void RaiseXMLParseError(const _xmlError* error, const ExceptionPtr& inner = nullptr,
                                     std::string_view address = {});

// Parses UTF-8 (or self-describing) XML text held in memory with kLibXml2ParseOptions.
// Raises CreateXMLParseError on failure (address names the text in the message when given).
// The caller frees the document with FreeLibXml2Doc.
_xmlDoc* ParseXMLMemory(std::string_view bytes, std::string_view address = {});
void FreeLibXml2Doc(_xmlDoc* doc) noexcept;

// XPath relative to node; a nil context makes (and frees) one on node's document. No
// namespaces are registered. Non-node results give none / empty.
_xmlNode* XPathSelectNode(_xmlNode* node, std::string_view xpath,
                          _xmlXPathContext* context = nullptr);
void XPathSelectNodes(std::vector<_xmlNode*>& nodes, _xmlNode* node, std::string_view xpath,
                      _xmlXPathContext* context = nullptr);

std::string GetXMLAttrValue(_xmlAttr* attribute);
std::string GetXMLProp(_xmlNode* node, std::string_view name);
std::string GetXMLNodeText(_xmlNode* node);
std::string GetXMLNodeQName(_xmlNode* node);

// The context handed to libxml2's I/O callbacks. A stream error is caught and kept in Error
// (the callback answers -1, which stops libxml2 with an I/O error); the caller passes Error
// as the inner exception of the libxml2 error it raises.
struct TQZLibXmlIOContext {
  IQZSequentialStream* Stream = nullptr;  // for StreamReadCallback
  TQZPlainStream* PlainStream = nullptr;  // for PlainStreamRead/WriteCallback
  ExceptionPtr Error;
};

// libxml2 xmlInputReadCallback / xmlOutputWriteCallback shapes.
int StreamReadCallback(void* context, char* buffer, int length);
int PlainStreamReadCallback(void* context, char* buffer, int length);
int PlainStreamWriteCallback(void* context, const char* buffer, int length);

}  // namespace qz
