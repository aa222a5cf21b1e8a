// Shared XML routines: qualified names, the XML Schema built-in types with the data type and
// refinement each maps to, the namespace-prefix generator, and the conversions between XML
// Schema lexical forms (booleans, integers, floating-point numbers, dates and times) and the
// system's values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/platform/sysutils.h"
#include "core/values/enum_registry.h"
#include "core/values/variant.h"

namespace qz {

struct IQZXMLNamespaces;

inline constexpr std::string_view XMLSchemaNamespaceURI = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view XMLSchemaInstanceNamespaceURI =
    "http://www.w3.org/2001/XMLSchema-instance";

// The refinement of a data type by an XML Schema built-in type (the XSD model registers its
// captions).
QZ_ENUM(QZ_XSDIntf, TQZXSDDataTypeRefinement, uint8_t, xmlAny, xmlAnySimple, xmlNone, xmlDate,
        xmlTime, xmlDateTime, xmlFloat, xmlDouble, xmlDecimal, xmlInteger, xmlPosInteger,
        xmlNegInteger, xmlNonPosInteger, xmlNonNegInteger, xmlLong, xmlInt, xmlShort, xmlByte,
        xmlULong, xmlUInt, xmlUShort, xmlUByte)

// The captions of TQZXSDDataTypeRefinement, one per value in order.
TQZCaptionTable XSDDataTypeRefinementCaptions() noexcept;

// Which written date-time values carry a time-zone suffix.
QZ_ENUM(QZ_Types, TQZExportXMLSpecifyTimeZone, uint8_t, stzNone, stzAllButDate, stzAll)

QZ_ENUM(QZ_XML, TQZXMLStrTransformResult, uint8_t, trOk, trRange, trFormat)

QZ_ENUM(QZ_XML, TQZXSISimpleType, uint8_t, xsi_anyType, xsi_anySimpleType, xsi_anyURI,
        xsi_base64Binary, xsi_boolean, xsi_byte, xsi_date, xsi_dateTime, xsi_decimal,
        xsi_derivationControl, xsi_double, xsi_duration, xsi_ENTITIES, xsi_ENTITY, xsi_float,
        xsi_gDay, xsi_gMonth, xsi_gMonthDay, xsi_gYear, xsi_gYearMonth, xsi_hexBinary, xsi_ID,
        xsi_IDREF, xsi_IDREFS, xsi_int, xsi_integer, xsi_language, xsi_long, xsi_Name, xsi_NCName,
        xsi_negativeInteger, xsi_NMTOKEN, xsi_NMTOKENS, xsi_nonNegativeInteger,
        xsi_nonPositiveInteger, xsi_normalizedString, xsi_NOTATION, xsi_positiveInteger, xsi_QName,
        xsi_short, xsi_simpleDerivationSet, xsi_string, xsi_time, xsi_token, xsi_unsignedByte,
        xsi_unsignedInt, xsi_unsignedLong, xsi_unsignedShort)

// Registers the captions of TQZXMLStrTransformResult (module initialisation).
void RegisterXmlValueEnums();

// DefaultOffset meaning "no default zone": values without a designator stay as written.
inline constexpr int32_t XMLNoDefaultOffset = 2147483647;

// ---- Qualified names
std::string GetQNamePrefix(std::string_view qname);
void SplitQName(std::string_view qname, std::string& prefix, std::string& localName);
std::string MakeQName(std::string_view prefix, std::string_view localName);

// ---- Built-in types (namespace exactly XMLSchemaNamespaceURI)
bool TryGetXSDType(std::string_view typeName, std::string_view namespaceURI, TQZDataType& dataType,
                   TQZXSDDataTypeRefinement& refinement);
bool IsXSDBuiltInType(std::string_view typeName, std::string_view namespaceURI);
bool GetXSDTypeOfDataType(TQZDataType dataType, std::string& typeName, std::string& namespaceURI);

// ---- Namespace prefixes: the first prefix bound to uri, else a new one made from the
// well-known names ("xs", "xsi", "tvr", "ns") or the URI's letters, made unique with a counter
// and registered.
std::string GenerateNamespacePrefix(std::string_view uri, IQZXMLNamespaces* registry);

// ---- Booleans
bool TryParseXMLBoolean(std::string_view text, bool& value);
std::string XMLBooleanToStr(bool value);

// ---- Integers. Refinements outside the integer table raise
// ""%s" type of refinement is not allowed when converting from string to integer".
TQZXMLStrTransformResult XMLStrToInt(std::string_view text, TQZXSDDataTypeRefinement refinement,
                                     int64_t& value);
TQZXMLStrTransformResult XMLIntToStr(int64_t value, TQZXSDDataTypeRefinement refinement,
                                     std::string& text);

// ---- Floating-point numbers
bool TryParseXMLFloat(std::string_view text, double& value);
std::string XMLFloatToStr(double value, TQZXSDDataTypeRefinement refinement);

// ---- Dates and times. Values are local TDateTime; a zone designator (or defaultOffset in
// minutes, XMLNoDefaultOffset for none) converts from that zone to local time. Malformed or
// impossible values answer false.
bool TryParseXMLDate(std::string_view text, TDateTime& value,
                     int32_t defaultOffset = XMLNoDefaultOffset);
bool TryParseXMLTime(std::string_view text, TDateTime& value,
                     int32_t defaultOffset = XMLNoDefaultOffset);
bool TryParseXMLDateTime(std::string_view text, TDateTime& value,
                         int32_t defaultOffset = XMLNoDefaultOffset);
bool TryParseXMLDateTimeValue(std::string_view text, TQZXSDDataTypeRefinement refinement,
                              TDateTime& value, int32_t defaultOffset = XMLNoDefaultOffset);
std::string XMLDateTimeToStr(TDateTime value, TQZXSDDataTypeRefinement refinement,
                             TQZExportXMLSpecifyTimeZone timeZoneMode);

}  // namespace qz
