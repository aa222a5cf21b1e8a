// The XML form of configuration trees: a streaming writer and a pull reader.
//
// Document: UTF-8, optionally the byte order mark, the declaration
// <?xml version="1.0" encoding="UTF-8"?> and a line feed, then the root elements. Lines end
// with a line feed, one tab per nesting level. Attributes follow the attribute layout; a Variant
// attribute carries a companion "<name>.VarType" ("_.VarType" for the element's own value)
// naming its value type (a TQZConfigVarType item name); a value of a type no item names (an
// interface, an error code, an array, a string argument) is its companion "vrtUnknown" alone.
// Every root element with explicit types below it declares the xsi namespace. An enumeration
// ordinal or set mask that the scheme does not name is written in decimal and read back as it
// stands, with a warning.
//
// Reading adds the document's root elements to the configuration's root list. An element that
// cannot be created, an attribute the layout does not declare and a Variant value left without
// its companion are reported through QueueOrRaise (core/errors/queued_exceptions.h): collected
// inside a queued-exception block; outside one the element is logged and skipped, the others raise.
// Malformed XML and texts that do not convert raise at once ("XML parsing error: ...", with the
// row and column). A document type declaration is refused; several root elements and an empty
// document are read; character references to control characters (which the writer produces
// for such bytes) are accepted; elements nest at most kConfigMaxDepth levels.
#pragma once

#include <cstdint>
#include <string>

#include "config/config_tree.h"
#include "core/text/format.h"
#include "core/values/variant.h"
#include "storage/intf_stream.h"

namespace qz {

// Messages.
inline constexpr TQZMessage<3> SConfigXMLParseError =
    "XML parsing error: message \"%s\", row %d, column %d";
inline constexpr TQZMessage<1> SConfigXMLAttributeValueNotRead =
    "Failed to read the value of attribute \"%s\"";

// Writes the document to the stream, starting at its current position. The IQZConfig forms
// take documents made by CreateConfig and raise "Invalid class typecast" for others.
void WriteConfigXML(IQZConfig* config, IQZStream* stream, bool withByteOrderMark = true);
void WriteConfigXML(TQZConfig* config, IQZStream* stream, bool withByteOrderMark = true);

// Reads the document from the stream's current position into the configuration's root list
// (adding to it: pass a fresh configuration of the right scheme).
void ReadConfigXML(IQZConfig* config, IQZStream* stream);
void ReadConfigXML(TQZConfig* config, IQZStream* stream);

// The text of an XML reader error code (the HRESULT codes 0xC00CE01D..0xC00CEF0C of the
// original parser); the empty string for any other code.
std::string GetXmlLiteErrorText(uint32_t code);

// The untyped text value kind: a Variant holding a text whose type the file did not state. It
// converts on demand, the way the reader converts a text with a stated type. Registered by the
// configuration module; 0 before that.
TVarType ConfigXMLVariantType() noexcept;
// A Variant of the untyped text kind holding text.
Variant MakeConfigXMLVariant(std::string text);

// Module start and end (called by the configuration module).
void RegisterConfigXML();
void FinalizeConfigXML() noexcept;

}  // namespace qz
