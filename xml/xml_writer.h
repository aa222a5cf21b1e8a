// The XML document writer: one pass over a document's node chain, UTF-8 text out.
//
// Values are plain text: every "&" is escaped, characters that XML 1.0 does not allow (C0
// controls other than TAB, LF and CR, U+FFFE, U+FFFF, malformed UTF-8) are written as U+FFFD,
// "--" in comments and "?>" in processing instructions are broken up by a blank, so the output
// is always well-formed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "xml/xml_document.h"

namespace qz {

struct IQZStream;

// Writes the document; the number of bytes written. A nil stream writes nothing (0). Raises
// "No root element in XML document" when the document has no root element. When progress
// answers false the text ends there unfinished and *cancelled (when given) is set.
//
// Namespaces of the registry are declared on the root element, except for a prefix that the
// root element declares itself with an xmlns attribute (no attribute is written twice). The
// pieces of a CDATA text split at "]]>" are written back to back, also when pretty printing,
// so that the text reads back as it was given.
int64_t WriteXMLDocument(const TQZXMLDocumentView& doc, IQZStream* stream,
                         TQZXMLSaveOptions options, const TQZXMLSaveProgress& progress = {},
                         bool* cancelled = nullptr);

// Appends value escaped as attribute value (attribute = true) or text content.
void AppendEscapedXMLValue(std::string& out, std::string_view value, bool attribute,
                           TQZXMLSaveOptions options);

}  // namespace qz
