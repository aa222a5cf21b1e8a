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
// only in text and attribute values: comments, CDATA sections, processing instructions and
// the document type declaration stay as they are. The encoder writes placeholders as
// character references, which suit any ASCII-compatible encoding; U+E000 as raw UTF-8 is
// recognised when the XML declaration names no encoding or UTF-8. Text in UTF-16 or UTF-32
// passes through unchanged. Control references come back in decimal form ("&#1;").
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
  explicit TControlCharRefFilter(TDirection direction) noexcept : fDirection(direction) {}

  void Feed(std::string_view in, std::string& out);
  // Writes what is still held back (an unfinished reference or markup at the end).
  void Finish(std::string& out);
  // True once anything was rewritten.
  bool Changed() const noexcept { return fChanged; }

 private:
  enum class TState : uint8_t { Sniff, Pass, Text, Open, Tag, Value, Comment, CData, PI, Doctype };
  enum class TToken : uint8_t { None, Amp, Ref, Raw };

  void Step(char c, std::string& out);
  void ValueByte(char c, std::string& out);
  void CompleteRef(std::string& out);
  void Token(uint32_t cp, std::string& out);
  void Other(std::string_view bytes, std::string& out);
  void EndValue(std::string& out);
  void ApplyDeclaration();

  TDirection fDirection;
  TState fState = TState::Sniff;
  TToken fToken = TToken::None;
  bool fRaw = true;  // raw UTF-8 U+E000 is recognised
  bool fChanged = false;
  bool fSeenMarkup = false;
  bool fInDeclaration = false;
  char fQuote = 0;
  int fRun = 0;          // closing characters seen in a row ("-", "]", "?")
  int fDepth = 0;        // "[" nesting in the document type declaration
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
