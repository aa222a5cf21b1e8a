/*
 * Rewrites control-character references in XML text into placeholder pairs and back, as a state
 * machine over bytes. Feed copies plain runs in bulk and hands other bytes to Step, which tracks
 * the markup; bytes of text and quoted values go on to ValueByte, which gathers a possible
 * reference or raw UTF-8 sequence and gives a complete one to Token. Undecided bytes wait in
 * fHeld, fTokText or fPending, so a chunk may end anywhere, and Finish must come last to write
 * them out.
 */
#include "converters/control_char_refs.h"

#include <algorithm>
#include <array>

#include "core/platform/sysutils.h"

namespace qz {

namespace {

// Plain char may be signed, in which case a byte such as 0xEE would compare as a negative number.
uint8_t Byte(char c) noexcept { return static_cast<uint8_t>(c); }

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) noexcept {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
uint32_t HexValue(char c) noexcept {
  // Expects a character that IsHexDigit accepts; anything else gives a meaningless number.
  if (IsDigit(c)) return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}

bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a plain run in text or an attribute value.
bool IsValueSpecial(char c) noexcept {
  // 0xEE is the UTF-8 lead byte of U+E000 to U+EFFF. It stops a run even when fRaw is off;
  // ValueByte then writes it as an ordinary byte.
  return c == '<' || c == '&' || c == '"' || c == '\'' || Byte(c) == 0xEE;
}

void AppendHexPlaceholder(std::string& out, uint32_t cp) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "&#x";
  // Writes exactly four digits, so cp must not exceed 0xFFFF; 0xE101 gives "&#xE101;".
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
  out += ';';
}

}  // namespace

void TControlCharRefFilter::Feed(std::string_view in, std::string& out) {
  size_t i = 0;
  while (i < in.size()) {
    if (fState == TState::Pass) {
      out.append(in.substr(i));
      return;
    }
    // With a token open, even ordinary bytes must reach ValueByte, since they may continue or
    // break that token.
    if ((fState == TState::Text || fState == TState::Value) && fToken == TToken::None) {
      size_t j = i;
      while (j < in.size() && !IsValueSpecial(in[j])) ++j;
      if (j > i) {
        // Goes through Other rather than straight to the output, so that an escape still waiting
        // in fPending is written before this run.
        Other(in.substr(i, j - i), out);
        i = j;
        continue;
      }
    } else if (fState == TState::Tag) {
      size_t j = i;
      while (j < in.size() && in[j] != '"' && in[j] != '\'' && in[j] != '>') ++j;
      if (j > i) {
        out.append(in.substr(i, j - i));
        i = j;
        continue;
      }
    }
    Step(in[i++], out);
  }
}

void TControlCharRefFilter::Finish(std::string& out) {
  // An unfinished token or escape exists only inside text or a value; an unfinished opener such as
  // "<!-" is in fHeld.
  if (fState == TState::Text || fState == TState::Value) EndValue(out);
  out += fHeld;
  fHeld.clear();
}

void TControlCharRefFilter::Step(char c, std::string& out) {
  switch (fState) {
    case TState::Sniff: {
      fHeld += c;
      if (fHeld.size() < 2) return;
      // UTF-8 with byte order mark, or any ASCII-compatible encoding; UTF-16 and UTF-32 have a
      // zero byte among the first two or start with their byte order mark.
      const uint8_t b0 = Byte(fHeld[0]), b1 = Byte(fHeld[1]);
      const bool ascii = b0 == 0xEF || (b0 != 0 && b0 < 0x80 && b1 != 0);
      fState = ascii ? TState::Text : TState::Pass;
      // Moved to a local first, because Feed comes back to Step, which may store a "<" in fHeld
      // while the old bytes are still being read. The state is already changed, so they are not
      // sniffed twice.
      std::string held = std::move(fHeld);
      fHeld.clear();
      Feed(held, out);
      return;
    }
    case TState::Pass:
      out += c;
      return;
    case TState::Text:
      if (c == '<') {
        EndValue(out);
        fHeld = "<";
        fState = TState::Open;
        return;
      }
      ValueByte(c, out);
      return;
    case TState::Open: {
      fHeld += c;
      static constexpr std::array<std::pair<std::string_view, TState>, 4> kOpeners{{
          {"<!--", TState::Comment},
          {"<![CDATA[", TState::CData},
          {"<!DOCTYPE", TState::Doctype},
          {"<?", TState::PI},
      }};
      bool prefix = false;
      for (const auto& [opener, state] : kOpeners) {
        if (fHeld == opener) {
          out += fHeld;
          fHeld.clear();
          // Only a processing instruction that is the first markup can be the XML declaration;
          // ApplyDeclaration still checks its name.
          fInDeclaration = state == TState::PI && !fSeenMarkup;
          fSeenMarkup = true;
          fState = state;
          // The opener's own characters do not count towards the end: "<!-->" leaves the comment
          // open.
          fRun = 0;
          fQuote = 0;
          fInSubset = false;
          fDecl = TDecl::None;
          return;
        }
        if (opener.starts_with(fHeld)) prefix = true;
      }
      if (prefix) return;
      fSeenMarkup = true;
      // The last byte is left out because Step writes it as a byte of the tag. For "<R" this
      // writes "<", then Step handles "R"; a ">" or quote in that place thus gets its usual
      // effect.
      out.append(fHeld, 0, fHeld.size() - 1);
      fHeld.clear();
      fState = TState::Tag;
      Step(c, out);
      return;
    }
    case TState::Tag:
      out += c;
      if (c == '"' || c == '\'') {
        fQuote = c;
        fState = TState::Value;
      } else if (c == '>') {
        fState = TState::Text;
      }
      return;
    case TState::Value:
      if (c == fQuote) {
        EndValue(out);
        out += c;
        fQuote = 0;
        // A value inside the internal subset is an entity value or attribute default, so reading
        // resumes in the declaration and not in a tag.
        fState = fInSubset ? TState::Doctype : TState::Tag;
        return;
      }
      ValueByte(c, out);
      return;
    case TState::Comment:
    case TState::CData:
      out += c;
      if (c == '>' && fRun >= 2) {
        fState = fInSubset ? TState::Doctype : TState::Text;
      } else {
        // Counts without an upper limit, so "--->" and "]]]>" close as well.
        fRun = c == (fState == TState::Comment ? '-' : ']') ? fRun + 1 : 0;
      }
      return;
    case TState::PI:
      out += c;
      // The limit bounds the memory used for an instruction that is never closed.
      if (fInDeclaration && fDeclaration.size() < 1024) fDeclaration += c;
      if (c == '>' && fRun) {
        fState = fInSubset ? TState::Doctype : TState::Text;
        if (fInDeclaration) ApplyDeclaration();
        fInDeclaration = false;
      }
      fRun = c == '?';
      return;
    case TState::Doctype:
      out += c;
      // Reached only for literals that are not values, such as a system identifier; value literals
      // are read in the Value state.
      if (fQuote) {
        if (c == fQuote) fQuote = 0;
      } else if (fInSubset) {
        SubsetByte(c);
      } else if (c == '"' || c == '\'') {
        fQuote = c;
      } else if (c == '[') {
        fInSubset = true;
        fDecl = TDecl::None;
      } else if (c == '>') {
        fState = TState::Text;
      }
      return;
  }
}

// A byte of the internal subset outside literals (already written). Comments and processing
// instructions are skipped whole; entity values and attribute defaults are read as values.
void TControlCharRefFilter::SubsetByte(char c) {
  switch (fDecl) {
    case TDecl::None:
      if (c == '<') {
        // fWord only copies bytes that Step has already written, so clearing it loses no output,
        // unlike fHeld.
        fWord = "<";
        fDecl = TDecl::Opening;
      } else if (c == ']') {
        fInSubset = false;
      }
      return;
    case TDecl::Opening: {
      fWord += c;
      static constexpr std::array<std::string_view, 4> kOpeners{"<!--", "<?", "<!ENTITY",
                                                                "<!ATTLIST"};
      if (fWord == kOpeners[0] || fWord == kOpeners[1]) {
        fState = fWord == kOpeners[0] ? TState::Comment : TState::PI;
        fRun = 0;
        fInDeclaration = false;
        fDecl = TDecl::None;
      } else if (fWord == kOpeners[2] || fWord == kOpeners[3]) {
        fDecl = fWord == kOpeners[2] ? TDecl::Entity : TDecl::AttList;
        fExternal = fValueSeen = false;
        fTokens = 0;
      } else if (std::none_of(kOpeners.begin(), kOpeners.end(),
                              [&](std::string_view o) { return o.starts_with(fWord); })) {
        // Reached as soon as no opener can match: "<!EL" of an ELEMENT declaration already goes to
        // Other, whose literals are not values.
        fDecl = c == '>' ? TDecl::None : TDecl::Other;
      } else {
        return;
      }
      fWord.clear();
      return;
    }
    case TDecl::Entity:
    case TDecl::AttList:
    case TDecl::Other:
      if (c == '>') {
        fDecl = TDecl::None;
        fWord.clear();
      } else if (c == '"' || c == '\'') {
        // Must run before the choice below, because a keyword may touch the quote, as in
        // SYSTEM"a", and fExternal has to be known by then.
        EndWord();
        fQuote = c;
        // The first literal of an internal entity is its value; every literal of an
        // attribute-list declaration is a default value.
        const bool value =
            fDecl == TDecl::AttList || (fDecl == TDecl::Entity && !fExternal && !fValueSeen);
        fValueSeen = true;
        if (value) fState = TState::Value;
      } else if (IsSpace(c)) {
        EndWord();
      } else if (fWord.size() < 7) {
        // Seven bytes are kept, one more than SYSTEM and PUBLIC have, so that a longer word such
        // as SYSTEMS is not cut down to a keyword.
        fWord += c;
      }
      return;
  }
}

// A name or keyword of a markup declaration ends: SYSTEM or PUBLIC after the entity's name
// makes it external ("%" of a parameter entity does not count).
void TControlCharRefFilter::EndWord() {
  if (fWord.empty()) return;
  if (fWord != "%") {
    // The first word is the entity's name, whatever it says: in "ENTITY SYSTEM" the word is a
    // name, in "ENTITY x SYSTEM" it is the keyword.
    if (fTokens > 0 && (fWord == "SYSTEM" || fWord == "PUBLIC")) fExternal = true;
    ++fTokens;
  }
  fWord.clear();
}

// The encoding named by the XML declaration decides whether raw UTF-8 is looked for.
void TControlCharRefFilter::ApplyDeclaration() {
  std::string_view d = fDeclaration;
  // The white space check keeps out instructions whose names merely begin with "xml", such as
  // "xml-stylesheet".
  if (d.size() < 4 || d.substr(0, 3) != "xml" || !IsSpace(d[3])) return;
  const size_t at = d.find("encoding");
  // Without a readable encoding fRaw keeps its initial true, as XML without a declared encoding is
  // taken as UTF-8.
  if (at == std::string_view::npos) return;
  size_t i = at + 8;
  while (i < d.size() && IsSpace(d[i])) ++i;
  if (i >= d.size() || d[i] != '=') return;
  ++i;
  while (i < d.size() && IsSpace(d[i])) ++i;
  if (i >= d.size() || (d[i] != '"' && d[i] != '\'')) return;
  const size_t end = d.find(d[i], i + 1);
  if (end == std::string_view::npos) return;
  const std::string_view name = d.substr(i + 1, end - i - 1);
  fRaw = SameText(name, "UTF-8") || SameText(name, "UTF8");
}

void TControlCharRefFilter::ValueByte(char c, std::string& out) {
  switch (fToken) {
    case TToken::None:
      break;
    case TToken::Amp:
      if (c == '#') {
        fTokText += c;
        fToken = TToken::Ref;
        fHex = fRefDigits = false;
        fRefValue = 0;
        return;
      }
      break;
    case TToken::Ref:
      // Leading zeros are held whatever their number; a value past U+10FFFF is no
      // reference of interest.
      if (c == ';') {
        // "&#;" and "&#x;" have no digit and are written unchanged.
        if (!fRefDigits) break;
        fTokText += c;
        Token(fRefValue, out);
        return;
      }
      // An "x" counts only right after "&#"; in "&#1x;" it breaks the reference off.
      if (c == 'x' && fTokText.size() == 2) {
        fHex = true;
        fTokText += c;
        return;
      }
      if (fHex ? IsHexDigit(c) : IsDigit(c)) {
        // The value before this step is at most 0x10FFFF, so the result is at most 0x10FFFFF and
        // cannot overflow. In "&#1114113;" the last digit passes the limit, and the held
        // "&#111411" is written as plain text.
        fRefValue = fRefValue * (fHex ? 16 : 10) + HexValue(c);
        if (fRefValue <= 0x10FFFF) {
          fTokText += c;
          fRefDigits = true;
          return;
        }
      }
      break;
    case TToken::Raw:
      if ((Byte(c) & 0xC0) == 0x80) {
        fTokText += c;
        if (fTokText.size() == 3) {
          // EE 84 81 gives 0xE000 + 0x100 + 0x01 = U+E101.
          const uint32_t cp = (static_cast<uint32_t>(Byte(fTokText[0]) & 0x0F) << 12) |
                              (static_cast<uint32_t>(Byte(fTokText[1]) & 0x3F) << 6) |
                              (Byte(fTokText[2]) & 0x3F);
          Token(cp, out);
        }
        return;
      }
      break;
  }
  if (fToken != TToken::None) {
    // Not a character reference or sequence of interest: it stands as it is.
    fToken = TToken::None;
    // The byte that broke the token is not used up: it is looked at again below and may start a
    // token, as the second "&" in "&&#1;" does.
    Other(fTokText, out);
    fTokText.clear();
  }
  if (c == '&') {
    fToken = TToken::Amp;
    fTokText = "&";
  } else if (fRaw && Byte(c) == 0xEE) {
    fToken = TToken::Raw;
    fTokText = c;
  } else {
    Other(std::string_view(&c, 1), out);
  }
}

// A whole character reference or UTF-8 sequence (in fTokText) for cp.
void TControlCharRefFilter::Token(uint32_t cp, std::string& out) {
  fToken = TToken::None;
  std::string text = std::move(fTokText);
  fTokText.clear();
  const bool isRef = text.front() == '&';
  if (fDirection == TDirection::Encode) {
    if (isRef && IsPlaceholderControl(cp)) {
      // For "&#31;" this writes "&#xE000;&#xE11F;", as 0xE100 + 0x1F is 0xE11F.
      AppendHexPlaceholder(out, kPlaceholderEscape);
      AppendHexPlaceholder(out, kPlaceholderBase + cp);
      fChanged = true;
    } else if (cp == kPlaceholderEscape) {
      // Doubled in its own spelling, so decoding gives back the reference or the raw bytes as they
      // were.
      out += text;
      out += text;
      fChanged = true;
    } else {
      out += text;
    }
    return;
  }
  if (!fPending.empty()) {
    if (cp == kPlaceholderEscape) {
      out += fPending;  // an escaped escape: one U+E000, written as libxml2 wrote it
      fPending.clear();
      fChanged = true;
      return;
    }
    // U+E109 after an escape is no pair, since TAB is never encoded; both characters are then
    // written as they stand.
    if (cp >= kPlaceholderBase && IsPlaceholderControl(cp - kPlaceholderBase)) {
      out += "&#" + std::to_string(cp - kPlaceholderBase) + ";";
      fPending.clear();
      fChanged = true;
      return;
    }
    out += fPending;
    fPending.clear();
  }
  // The escape is held because its meaning depends on the next character. An escape that completes
  // a pair has returned above, so pairs are matched from the left: E000 E000 E101 decodes to E000
  // E101.
  if (cp == kPlaceholderEscape)
    fPending = std::move(text);
  else
    out += text;
}

void TControlCharRefFilter::Other(std::string_view bytes, std::string& out) {
  if (!fPending.empty()) {
    out += fPending;
    fPending.clear();
  }
  out += bytes;
}

void TControlCharRefFilter::EndValue(std::string& out) {
  if (fToken != TToken::None) {
    fToken = TToken::None;
    Other(fTokText, out);
    fTokText.clear();
  }
  // An empty run writes just a waiting escape, so a pair never reaches across a tag or a closing
  // quote.
  Other({}, out);
}

std::string EncodeControlCharRefs(std::string_view xml) {
  std::string out;
  // Only a starting size: a four-byte "&#1;" grows to sixteen bytes.
  out.reserve(xml.size());
  TControlCharRefFilter filter(TControlCharRefFilter::TDirection::Encode);
  filter.Feed(xml, out);
  filter.Finish(out);
  return out;
}

std::string DecodeControlCharRefs(std::string_view xml) {
  std::string out;
  // Enough for the whole result, as the shortest pair has six raw bytes and turns into at most
  // five, such as "&#31;".
  out.reserve(xml.size());
  TControlCharRefFilter filter(TControlCharRefFilter::TDirection::Decode);
  filter.Feed(xml, out);
  filter.Finish(out);
  return out;
}

bool MayHoldControlCharRefs(std::string_view xml) noexcept {
  // A quick screen that may say true for nothing: "&#10;" passes it but is not rewritten.
  return xml.find("&#") != std::string_view::npos ||
         xml.find(static_cast<char>(0xEE)) != std::string_view::npos;
}

}  // namespace qz
