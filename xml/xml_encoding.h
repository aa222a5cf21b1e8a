// Detection of the character encoding of XML text (byte-order mark, the byte pattern of
// "<?xm", the encoding named by the XML declaration) and the mapping between Windows code page
// numbers and character-set names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

struct IQZStream;

struct TQZCharsetRec {
  uint16_t CodePage;
  std::string_view Name;
};

// Looks at the first bytes of xml; the stream's position is restored whatever happens. False
// (code page 0, empty name) when no byte-order mark or known signature is found. Raises
// "%s parameter of %s method must be initialized" for a nil stream.
bool TryDetectXMLEncoding(IQZStream* xml, std::string& encodingName, uint16_t& codePage);
// Code page -> its first listed name.
bool GetCharsetName(uint16_t codePage, std::string& name);
// Name (any letter case) -> the first code page listed for it.
bool GetCharsetCodePage(std::string_view name, uint16_t& codePage);

// Decodes the UTF-8 character at s[i] into c. len receives the sequence length its lead byte
// announces, also when false is returned: for a bad lead or continuation byte, a truncated,
// overlong or surrogate sequence, or one beyond U+10FFFF.
bool DecodeUtf8Char(std::string_view s, size_t i, uint32_t& c, size_t& len) noexcept;

}  // namespace qz
