// Control-character references in stored parts, and the placeholders libxml2 parses instead.
//
// Configuration files keep values with control characters as character references ("&#1;"),
// which libxml2 refuses. Before a part is parsed they become pairs of private-use characters,
// and a serialised document turns the pairs back:
//
//     &#N;  (N a control character other than TAB, LF and CR)  ->  U+E000 U+E100+N
//     U+E000 already in the text                                ->  U+E000 U+E000
//
// so the mapping is exactly reversible (decoding reads U+E000 and the character after it
// together, in one pass; any other character stands for itself). Placeholders are rewritten
// only in text, attribute values, and the entity values and attribute defaults of the
// internal subset: comments, CDATA sections, processing instructions and the rest of the
// document type declaration stay as they are. References may carry any number of leading
// zeros. The encoder writes placeholders as character references, which suit any
// ASCII-compatible encoding; U+E000 as raw UTF-8 is recognised when the XML declaration
// names no encoding or UTF-8. The encoder passes text in UTF-16 or UTF-32 through
// unchanged; the decoder takes its text as ASCII-compatible (only text the encoder changed
// is decoded, and libxml2 writes that in an ASCII-compatible encoding), whatever its first
// bytes. Control references come back in decimal form ("&#1;").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

inline constexpr uint32_t kPlaceholderEscape = 0xE000;
inline constexpr uint32_t kPlaceholderBase = 0xE100;

// The code points kept as placeholders: those libxml2 refuses as references.
constexpr bool IsPlaceholderControl(uint32_t cp) noexcept {
  return cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D;
}

// A rewriting filter over XML text fed in chunks (split anywhere).
class TControlCharRefFilter {
 public:
  enum class TDirection : uint8_t { Encode, Decode };
  explicit TControlCharRefFilter(TDirection direction) noexcept
      : fDirection(direction),
        fState(direction == TDirection::Encode ? TState::Sniff : TState::Text) {}

  void Feed(std::string_view in, std::string& out);
  // Writes what is still held back (an unfinished reference or markup at the end).
  void Finish(std::string& out);
  // True once anything was rewritten.
  bool Changed() const noexcept { return fChanged; }

 private:
  enum class TState : uint8_t { Sniff, Pass, Text, Open, Tag, Value, Comment, CData, PI, Doctype };
  enum class TToken : uint8_t { None, Amp, Ref, Raw };
  // The markup declaration of the internal subset being read.
  enum class TDecl : uint8_t { None, Opening, Entity, AttList, Other };

  void Step(char c, std::string& out);
  void ValueByte(char c, std::string& out);
  void Token(uint32_t cp, std::string& out);
  void Other(std::string_view bytes, std::string& out);
  void EndValue(std::string& out);
  void ApplyDeclaration();
  void SubsetByte(char c);
  void EndWord();

  TDirection fDirection;
  TState fState;
  TToken fToken = TToken::None;
  TDecl fDecl = TDecl::None;
  bool fRaw = true;  // raw UTF-8 U+E000 is recognised
  bool fChanged = false;
  bool fSeenMarkup = false;
  bool fInDeclaration = false;
  bool fInSubset = false;   // inside the internal subset of the document type declaration
  bool fExternal = false;   // the entity declaration names SYSTEM or PUBLIC
  bool fValueSeen = false;  // the entity declaration's value was read
  bool fHex = false;        // the reference being read is hexadecimal
  bool fRefDigits = false;  // ... and has a digit
  char fQuote = 0;
  int fRun = 0;     // closing characters seen in a row ("-", "]", "?")
  int fTokens = 0;  // names and keywords of the markup declaration so far
  uint32_t fRefValue = 0;
  std::string fWord;     // the keyword being read in a markup declaration (up to 9 bytes)
  std::string fHeld;     // bytes not yet classified (first bytes, markup opener)
  std::string fTokText;  // the reference or UTF-8 sequence being read
  std::string fPending;  // decoding: an escape waiting for the character after it
  std::string fDeclaration;
};

std::string EncodeControlCharRefs(std::string_view xml);
std::string DecodeControlCharRefs(std::string_view xml);
// False when the text holds nothing the encoder would rewrite (no "&#", no U+E000 lead byte).
bool MayHoldControlCharRefs(std::string_view xml) noexcept;

}  // namespace qz
