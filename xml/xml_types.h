// The types the XML interfaces take: node kinds and save options of the document model, the
// kinds of schema-tree nodes and the relations of the XSD model. Kept apart from the headers
// that declare the classes so the generated interface declarations (xml/xml_intf.h) can
// include them.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// The document model (xml/xml_document.h).

QZ_ENUM(QZ_XMLIntf, TQZXMLNodeType, uint8_t, ntDocument, ntElement, ntAttribute, ntText, ntCData,
        ntProcessingInstruction, ntComment)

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

// ---------------------------------------------------------------------------------------
// The schema tree (xml/schema_tree.h).

// The kinds of schema-tree nodes (their value names are those of the document model's node
// kinds too, hence a namespace of their own: write TQZXMLSchemaTreeNodeType::ntElement).
namespace schema_tree_types {
QZ_ENUM(QZ_XMLSchemaTreeIntf, TQZXMLSchemaTreeNodeType, uint8_t, ntElement, ntAttribute, ntGroup,
        ntGroupIdx)
}  // namespace schema_tree_types
using schema_tree_types::TQZXMLSchemaTreeNodeType;

// ---------------------------------------------------------------------------------------
// The XSD model (xml/xsd_model.h).

QZ_ENUM(QZ_XSDIntf, TQZXSDSimplicityRelation, uint8_t, srSimple, srComplex)
QZ_ENUM(QZ_XSDIntf, TQZXSDAggregateRelation, uint8_t, arElement, arAggregate)
QZ_ENUM(QZ_XSDIntf, TQZXSDAggregateType, uint8_t, atSequence, atChoice, atAll)

}  // namespace qz
