/*
 * Runs tables of XML snippets through the control-character filter in both directions and then
 * checks that decoding restores what was encoded. Check converts each snippet twice, whole and
 * byte by byte, and expects the same text, so a case covers both the bulk copying and the state
 * kept between chunks.
 */
#include "converters/control_char_refs.h"

#include <gtest/gtest.h>

namespace qz {
namespace {

// A macro, so that it joins the string literals next to it. Being a literal of its own also keeps
// a hex digit that follows from being read as part of the last escape.
#define ESC "\xEE\x80\x80"   // U+E000
// The second half of the pair for "&#1;": U+E100 plus 1.
#define CTL1 "\xEE\x84\x81"  // U+E101

using TDirection = TControlCharRefFilter::TDirection;

// The text fed one byte at a time.
std::string FedByteByByte(TDirection direction, std::string_view text) {
  TControlCharRefFilter filter(direction);
  std::string out;
  // Splits every reference, markup opener and UTF-8 sequence, as well as the first two bytes from
  // which the encoder tells the encoding.
  for (char c : text) filter.Feed(std::string_view(&c, 1), out);
  filter.Finish(out);
  return out;
}

struct TCase {
  const char* name;
  // A std::string and not a pointer, because one input holds zero bytes and others are built with
  // long runs of zeros.
  std::string in;
  std::string out;
};

void Check(TDirection direction, const TCase& c) {
  const std::string whole =
      direction == TDirection::Encode ? EncodeControlCharRefs(c.in) : DecodeControlCharRefs(c.in);
  // The case name is printed on failure, as the table entries share this one line.
  EXPECT_EQ(whole, c.out) << c.name;
  EXPECT_EQ(FedByteByByte(direction, c.in), c.out) << c.name << " (byte by byte)";
}

TEST(ControlCharRefFilter, Encoding) {
  // Expected placeholders are references even where the input is raw, while a doubled U+E000 keeps
  // the spelling it had. Malformed references ("&#x;", "&#1x;") and those past U+10FFFF stay as
  // they are. In the subset cases the apostrophe of "don't" and the "]" in a comment must not open
  // a literal or end the subset. In the UTF-16 text "\0001" is a zero byte followed by the digit
  // 1, since an octal escape takes at most three digits; the length 14 is given because of the
  // zero bytes.
  const TCase cases[] = {
      {"references in values", "<R a=\"&#1;\" b='\"&#x1f;'>&#0;&#31;</R>",
       "<R a=\"&#xE000;&#xE101;\" b='\"&#xE000;&#xE11F;'>&#xE000;&#xE100;&#xE000;&#xE11F;</R>"},
      {"references libxml2 takes", "<R a=\"&#9;&#10;&#13;&#32;&amp;&#x;&#1x;\">&#1</R>",
       "<R a=\"&#9;&#10;&#13;&#32;&amp;&#x;&#1x;\">&#1</R>"},
      {"escape character doubled", "<R a=\"" ESC CTL1 "\">&#xE000;&#57344;" ESC "</R>",
       "<R a=\"" ESC ESC CTL1 "\">&#xE000;&#xE000;&#57344;&#57344;" ESC ESC "</R>"},
      {"markup left alone",
       "<!DOCTYPE R SYSTEM \"&#1;" ESC "\" [<!ELEMENT R ANY>]><R><!--&#1;" ESC
       "--><![CDATA[&#1;" ESC "]]><?p &#1;" ESC "?></R>",
       "<!DOCTYPE R SYSTEM \"&#1;" ESC "\" [<!ELEMENT R ANY>]><R><!--&#1;" ESC
       "--><![CDATA[&#1;" ESC "]]><?p &#1;" ESC "?></R>"},
      {"internal subset: comments and instructions skipped whole",
       "<!DOCTYPE R [<!-- don't ] > --><?p \" ] >?>]><R a=\"&#1;\">'&#2;</R>",
       "<!DOCTYPE R [<!-- don't ] > --><?p \" ] >?>]><R a=\"&#xE000;&#xE101;\">'&#xE000;&#xE102;"
       "</R>"},
      {"internal subset: entity values and attribute defaults",
       "<!DOCTYPE R [<!ENTITY e \"&#1;" ESC "\"><!ENTITY % p '&#xE000;'>"
       "<!ENTITY SYSTEM \"&#2;\"><!ENTITY x SYSTEM \"&#1;\"><!ENTITY y PUBLIC \"&#1;\" '&#1;'>"
       "<!NOTATION n SYSTEM \"&#1;\"><!ATTLIST R d CDATA \"&#3;\" f CDATA #FIXED '" ESC "'>]><R/>",
       "<!DOCTYPE R [<!ENTITY e \"&#xE000;&#xE101;" ESC ESC "\"><!ENTITY % p '&#xE000;&#xE000;'>"
       "<!ENTITY SYSTEM \"&#xE000;&#xE102;\"><!ENTITY x SYSTEM \"&#1;\">"
       "<!ENTITY y PUBLIC \"&#1;\" '&#1;'><!NOTATION n SYSTEM \"&#1;\">"
       "<!ATTLIST R d CDATA \"&#xE000;&#xE103;\" f CDATA #FIXED '" ESC ESC "'>]><R/>"},
      {"leading zeros, any number of them",
       "<R a=\"&#" + std::string(70, '0') + "57344;\" b=\"&#x" + std::string(100, '0') +
           "1F;\">&#" + std::string(200, '0') + "2;</R>",
       "<R a=\"&#" + std::string(70, '0') + "57344;&#" + std::string(70, '0') +
           "57344;\" b=\"&#xE000;&#xE11F;\">&#xE000;&#xE102;</R>"},
      {"references past the last code point", "<R a=\"&#1114113;&#x110001;&#x0000000100001;\"/>",
       "<R a=\"&#1114113;&#x110001;&#x0000000100001;\"/>"},
      {"byte order mark and UTF-8 declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><R>" ESC "&#2;</R>",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><R>" ESC ESC "&#xE000;&#xE102;</R>"},
      {"other encoding: raw bytes are other characters",
       "<?xml version='1.0' encoding='windows-1252'?><R>\xEE\x80\x80&#xE000;&#3;</R>",
       "<?xml version='1.0' encoding='windows-1252'?><R>\xEE\x80\x80&#xE000;&#xE000;&#xE000;"
       "&#xE103;</R>"},
      {"UTF-16 passes", std::string("<\0R\0>\0&\0#\0001\0;\0", 14),
       std::string("<\0R\0>\0&\0#\0001\0;\0", 14)},
      {"unfinished text", "<R a=\"&#1", "<R a=\"&#1"},
  };
  for (const TCase& c : cases) Check(TDirection::Encode, c);
}

TEST(ControlCharRefFilter, Decoding) {
  // A pair may mix raw and referenced characters and always comes back as a decimal reference.
  // U+E109 is not a partner for the escape, because its 9 is TAB. The case that begins with a raw
  // placeholder needs the decoder to start in text: the encoder would take a first byte of 0xEE
  // for a foreign encoding and pass everything through. Under ISO-8859-1 the raw bytes are six
  // separate characters, so only the references are decoded.
  const TCase cases[] = {
      {"pairs in values",
       "<R a=\"&#xE000;&#xE101;\" b=\"" ESC CTL1 "\">" ESC "&#xE11F;&#57344;" CTL1 "</R>",
       "<R a=\"&#1;\" b=\"&#1;\">&#31;&#1;</R>"},
      {"escaped escape", "<R a=\"" ESC ESC "\">&#xE000;" ESC ESC CTL1 "</R>",
       "<R a=\"" ESC "\">&#xE000;&#1;</R>"},
      {"lone characters stand for themselves",
       "<R a=\"" ESC "\" b=\"" CTL1 ESC "&amp;\">" ESC "&#xE109;" ESC "<B/>" ESC "</R>",
       "<R a=\"" ESC "\" b=\"" CTL1 ESC "&amp;\">" ESC "&#xE109;" ESC "<B/>" ESC "</R>"},
      {"markup left alone", "<R><!--" ESC CTL1 "--><![CDATA[" ESC CTL1 "]]><?p " ESC CTL1 "?></R>",
       "<R><!--" ESC CTL1 "--><![CDATA[" ESC CTL1 "]]><?p " ESC CTL1 "?></R>"},
      {"text starting with a placeholder (a text node written alone)", ESC CTL1 "x" ESC ESC,
       "&#1;x" ESC},
      {"text starting with another non-ASCII character", "\xC3\xA4" ESC CTL1, "\xC3\xA4&#1;"},
      {"internal subset",
       "<!DOCTYPE R [<!-- don't " ESC CTL1 " --><!ENTITY e \"&#xE000;&#xE000;&#xE000;&#xE101;\">"
       "<!ENTITY x SYSTEM \"" ESC CTL1 "\"><!ATTLIST R d CDATA \"" ESC CTL1 "\">]><R a=\"" ESC CTL1
       "\"/>",
       "<!DOCTYPE R [<!-- don't " ESC CTL1 " --><!ENTITY e \"&#xE000;&#1;\">"
       "<!ENTITY x SYSTEM \"" ESC CTL1 "\"><!ATTLIST R d CDATA \"&#1;\">]><R a=\"&#1;\"/>"},
      {"leading zeros", "<R a=\"&#" + std::string(70, '0') + "57344;&#x0000000000E101;\"/>",
       "<R a=\"&#1;\"/>"},
      {"other encoding: only references",
       "<?xml version=\"1.0\" "
       "encoding=\"ISO-8859-1\"?>\n<R>\xEE\x80\x80\xEE\x84\x81&#57344;&#xE101;"
       "</R>",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<R>\xEE\x80\x80\xEE\x84\x81&#1;</R>"},
  };
  for (const TCase& c : cases) Check(TDirection::Decode, c);
}

TEST(ControlCharRefFilter, DecodingUndoesEncoding) {
  // Control references are written in decimal without leading zeros, the one form decoding
  // produces; "&#x1;" would come back as "&#1;". The first text also holds a raw U+E000 U+E101,
  // which looks like an encoded "&#1;" and survives only because the encoder doubles the U+E000.
  const std::string texts[] = {
      "<R a=\"&#1;" ESC "&#1;" ESC ESC CTL1 "\">" CTL1 "&#2;" ESC "&#27;" ESC "</R>",
      "<R>" ESC ESC ESC "&#0;" ESC "</R>",
      "<!DOCTYPE R [<!ENTITY e '" ESC "&#1;" ESC ESC "'><!ATTLIST R d CDATA \"&#2;" ESC "\">]><R/>",
  };
  for (const std::string& text : texts)
    EXPECT_EQ(DecodeControlCharRefs(EncodeControlCharRefs(text)), text);
  // Neither a named entity nor a non-ASCII character with another lead byte calls for the filter.
  EXPECT_FALSE(MayHoldControlCharRefs("<R a=\"&amp;\">\xC3\xA4</R>"));
  EXPECT_TRUE(MayHoldControlCharRefs("<R>&#1;</R>"));
  EXPECT_TRUE(MayHoldControlCharRefs("<R>" ESC "</R>"));
}

#undef ESC
#undef CTL1

}  // namespace
}  // namespace qz
