/*
 * Runs small converters defined here over short XML parts and compares the resulting text, change
 * flags and error messages with expected values. A chain shares one parsed document between
 * neighbouring XML converters, while a text converter in between replaces the stream and so forces
 * a new parse. The control-character tests follow a reference such as "&#1;" into the document,
 * where it is held as placeholder characters, and back out to text. Package-wide tests use a fixed
 * order of calls: Prepare, AddStream for each module, Convert, then GetStream by index. The other
 * tests call the node, XPath and parsing functions directly.
 */
#include "converters/xml_converter.h"

#include <gtest/gtest.h>

#include "converters/testing/converter_test_utils.h"
#include "core/errors/exceptions.h"

namespace qz {
namespace {

using testing::Canon;
using testing::RunOver;
using testing::StreamOf;
using testing::TextOf;

// Sets x="1" on every A.
class TSetX : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TSetX, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "1.0.0"; }
  std::string GetXPath() const override { return ".//A"; }
  // Returns true whatever the list holds, so it is the selection that decides whether a chain of
  // these converters reports a change.
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) SetAttribute(n, "x", "1");
    return true;
  }
};

// Edits every A but reports no change.
class TSilentEdit : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TSilentEdit, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "1.0.0"; }
  std::string GetXPath() const override { return ".//A"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) SetAttribute(n, "seen", "yes");
    // The edit stays in the shared document although no change is reported. It reaches the output
    // when another converter working on the same document returns true, and is dropped otherwise.
    return false;
  }
};

// ConvertNodes would report a change, yet a chain of two such converters is expected to report
// none: an empty selection counts as unchanged, whatever this method returns.
class TSelectsNothing : public TQZXPathXmlStreamCompatConverter {
  QZ_CLASS(TSelectsNothing, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "1.0.0"; }
  std::string GetXPath() const override { return ".//Missing"; }
  bool ConvertNodes(const IDOMNodeList&) const override { return true; }
};

// Filled by TRecordDocument and shared between tests, so a test clears it before running its
// chain. The handles may outlive their documents; they are compared or counted here and not
// dereferenced.
std::vector<_xmlDoc*> gSeenDocuments;

class TRecordDocument : public TQZXmlStreamCompatConverter {
  QZ_CLASS(TRecordDocument, TQZXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "1.0.0"; }
  bool ConvertDocument(TXMLDocument& document) const override {
    // Two equal handles recorded within one chain mean that both converters saw the same parsed
    // document.
    gSeenDocuments.push_back(document.Handle());
    return false;
  }
};

// Rewrites x="1" to x="2" in the text.
class TTextPatch : public TQZStreamCompatConverter {
  QZ_CLASS(TTextPatch, TQZStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "1.0.0"; }
  // Works on the text of the current stream, not on a document, so edits made by earlier XML
  // converters must have been serialised before this runs.
  bool ConvertContext(IQZStreamCompatConverterContext* context) const override {
    std::string text = TextOf(context->GetStream().get());
    const size_t at = text.find("x=\"1\"");
    if (at == std::string::npos) return false;
    // The 5 is the length of x="1". Only the first occurrence is replaced, which is enough for
    // parts with a single A.
    text.replace(at, 5, "x=\"2\"");
    // The pointer comes from a temporary Ref that ends with this statement; the new stream lives
    // on through the reference that the context holds.
    context->SetStream(StreamOf(text).get());
    return true;
  }
};

class TOverallCount
    : public TQZConverterMarkers<TQZXPathXmlStreamCompatConverter, IQZOverallCompatConverter> {
  QZ_CLASS(TOverallCount, TQZXPathXmlStreamCompatConverter)

 public:
  std::string GetVersion() const override { return "1.0.0"; }
  std::string GetXPath() const override { return "./*"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    for (IDOMNode n : nodes) SetAttribute(n, "modules", std::to_string(nodes.size()));
    return true;
  }
};

// Behaves as TTextPatch does; the marker is what matters, because one such converter in a chain
// rules out package-wide conversion even beside an overall converter.
class TSinglePart : public TQZConverterMarkers<TTextPatch, IQZSinglePartCompatConverter> {
  QZ_CLASS(TSinglePart, TTextPatch)
};

// The pack expands in the order of the template arguments, which is the order in which the chain
// runs. A class may be named more than once.
template <class... T>
std::vector<TQZCustomConverterClass> Classes() {
  return {ConverterClass<T>()...};
}

// In the last case TSetX writes x="1", TTextPatch makes it x="2" in the text, TSilentEdit adds
// seen after it in the newly parsed document, and the second TSetX sets x back to "1" in place.
// Hence x stands before seen in the expected output.
TEST(XmlConverterChain, RunsEveryConverterAndWritesBackOnlyOnChange) {
  const std::string part = "<R><A/><B/></R>";
  const struct {
    const char* name;
    std::vector<TQZCustomConverterClass> chain;
    bool changed;
    std::string output;
  } cases[] = {
      {"nothing selected", Classes<TSelectsNothing, TSelectsNothing>(), false, part},
      {"selected, unchanged", Classes<TSilentEdit>(), false, part},
      {"silent edit kept by a later change", Classes<TSilentEdit, TSetX>(), true,
       "<R><A seen=\"yes\" x=\"1\"/><B/></R>"},
      {"stream converter after XML converter", Classes<TSetX, TTextPatch>(), true,
       "<R><A x=\"2\"/><B/></R>"},
      {"XML converter after stream converter", Classes<TSetX, TTextPatch, TSilentEdit, TSetX>(),
       true, "<R><A x=\"1\" seen=\"yes\"/><B/></R>"},
  };
  for (const auto& c : cases) {
    auto result = RunOver(c.chain, part);
    EXPECT_EQ(result.Changed, c.changed) << c.name;
    // Changed parts are compared through Canon because the expected strings leave out the XML
    // declaration that serialising adds. An unchanged part must equal its input exactly, without
    // such help.
    if (c.changed)
      EXPECT_EQ(Canon(result.Output), c.output) << c.name;
    else
      EXPECT_EQ(result.Output, c.output) << c.name;
  }
}

TEST(XmlConverterChain, ParsesOncePerChainAndKeepsThePosition) {
  gSeenDocuments.clear();
  Ref<IQZStream> stream = StreamOf("<R><A/></R>");
  Ref<IUnknown> data = stream.As<IUnknown>();
  // TSilentEdit sits between the two recorders to show that an edit without a reported change does
  // not cause a second parse.
  TQZConverters choice{Classes<TRecordDocument, TSilentEdit, TRecordDocument>(), "1.0.0"};
  EXPECT_FALSE(RunConverters(choice, data));
  // An assertion that ends the test, since the next line indexes both entries.
  ASSERT_EQ(gSeenDocuments.size(), 2u);
  EXPECT_EQ(gSeenDocuments[0], gSeenDocuments[1]);
  EXPECT_EQ(stream->get_Position(), 0);  // restored after parsing
  // The context stands in for the stream: unchanged, it still reads the original part.
  EXPECT_EQ(data.As<IQZStream>()->get_Size(), stream->get_Size());
}

TEST(XmlConverterChain, ConvertedStreamIsTheSerialisedDocument) {
  Ref<IUnknown> data = StreamOf("<R><A/></R>").As<IUnknown>();
  TQZConverters choice{Classes<TSetX>(), "1.0.0"};
  // RunConverters takes data by reference and replaces what it refers to, so the result is read
  // from data afterwards and not from the stream passed in.
  ASSERT_TRUE(RunConverters(choice, data));
  Ref<IQZStream> out = data.As<IQZStream>();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->get_Position(), 0);
  // The declaration names no encoding because the input had none. The line breaks after the
  // declaration and after the root come from serialising the whole document.
  EXPECT_EQ(TextOf(out.get()), "<?xml version=\"1.0\"?>\n<R><A x=\"1\"/></R>\n");
}

TEST(XmlConverterChain, Errors) {
  TQZConverters choice{Classes<TSetX>(), "1.0.0"};
  Ref<IUnknown> bad = StreamOf("<R><A></R>").As<IUnknown>();
  try {
    RunConverters(choice, bad);
    // FAIL records the failure and returns from the test. It does not throw, so the catch block
    // below is not entered by it.
    FAIL();
  } catch (const Exception& e) {
    // Searching backwards from index 0 tests for a prefix. The exact position and the parser's own
    // wording after it are left open.
    EXPECT_EQ(e.Message().rfind("Error parsing XML (line 1, position ", 0), 0u) << e.Message();
  }
  // A node list is a valid IUnknown but no stream, so the request for the stream interface is what
  // fails, before there is any XML to parse.
  Ref<IUnknown> notAStream = Make<TQZDOMNodeListImpl>().As<IUnknown>();
  try {
    RunConverters(choice, notAStream);
    FAIL();
  } catch (const EIntfCastError& e) {
    EXPECT_EQ(e.Message(), "Interface not supported");
  }
}

// ---------------------------------------------------------------------------------------
// Control-character references ("&#1;", as configuration files store such values).

// U+E000 and U+E101 in UTF-8: the characters that stand in for references while parsed.
#define ESC "\xEE\x80\x80"
// In a document "&#1;" is held as ESC CTL1, and a U+E000 belonging to the part is doubled to ESC
// ESC so that the two can be told apart. As separate literals the macros also end their hex
// escapes: a letter such as "b" written directly after \x81 would be read as another hex digit.
#define CTL1 "\xEE\x84\x81"

TEST(ControlCharRefs, PartWithControlReferenceConverts) {
  auto result = RunOver(Classes<TSetX>(), "<R><A Name=\"a&#1;b\"/></R>");
  EXPECT_TRUE(result.Changed);
  EXPECT_EQ(result.Output, "<?xml version=\"1.0\"?>\n<R><A Name=\"a&#1;b\" x=\"1\"/></R>\n");
}

TEST(ControlCharRefs, ChangedPartKeepsItsReferencesAndCharacters) {
  const std::string utf8 = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  // Control references come back in decimal whatever form they had, so "&#x1B;" is expected as
  // "&#27;". Placeholder characters that belong to the part must come back as themselves, and
  // comments, CDATA sections and instructions must keep the literal text "&#1;".
  const struct {
    const char* name;
    std::string part;
    std::string output;
    // Needed where the node text differs from the document text. The node is written in UTF-8
    // whatever the part's encoding: byte E4 of the ISO-8859-1 case appears as C3 A4.
    std::string node = {};  // the root as SaveNodeToString writes it, when not as in output
  } cases[] = {
      {"attribute and text, decimal and hex",
       "<R><A Name=\"a&#1;b&#31;\" T=\"&#0;&#x1B;&#9;\">t&#1;&#x2;u&#8;</A></R>",
       "<?xml version=\"1.0\"?>\n<R><A Name=\"a&#1;b&#31;\" T=\"&#0;&#27;&#9;\" x=\"1\">"
       "t&#1;&#2;u&#8;</A></R>\n"},
      {"placeholder characters as they are",
       utf8 + "<R><A v=\"" ESC ESC CTL1 "\">" CTL1 ESC "</A></R>",
       utf8 + "<R><A v=\"" ESC ESC CTL1 "\" x=\"1\">" CTL1 ESC "</A></R>\n"},
      {"placeholder characters beside references",
       utf8 + "<R><A v=\"" ESC "&#1;" ESC "\">&#1;" ESC CTL1 "&#2;</A></R>",
       utf8 + "<R><A v=\"" ESC "&#1;" ESC "\" x=\"1\">&#1;" ESC CTL1 "&#2;</A></R>\n"},
      {"placeholder characters as references",
       "<R><A v=\"&#xE000;&#57601;\">&#xE000;&#xE000;</A></R>",
       "<?xml version=\"1.0\"?>\n<R><A v=\"&#xE000;&#xE101;\" x=\"1\">&#xE000;&#xE000;</A></R>\n",
       "<R><A v=\"&#xE000;&#xE101;\" x=\"1\">" ESC ESC "</A></R>"},
      {"comments, sections and instructions stay",
       utf8 + "<R><!--&#1;" ESC CTL1 "--><A><![CDATA[&#1;" ESC CTL1 "]]><?p &#1;" ESC CTL1
              "?></A></R>",
       utf8 + "<R><!--&#1;" ESC CTL1 "--><A x=\"1\"><![CDATA[&#1;" ESC CTL1 "]]><?p &#1;" ESC CTL1
              "?></A></R>\n"},
      {"other encoding", latin1 + "<R><A v=\"&#1;\xE4\xEE\x80\x80\">&#xE000;&#3;</A></R>",
       latin1 + "<R><A v=\"&#1;\xE4\xEE\x80\x80\" x=\"1\">&#57344;&#3;</A></R>\n",
       "<R><A v=\"&#1;\xC3\xA4\xC3\xAE\xC2\x80\xC2\x80\" x=\"1\">" ESC "&#3;</A></R>"},
  };
  for (const auto& c : cases) {
    auto result = RunOver(Classes<TSetX>(), c.part);
    EXPECT_TRUE(result.Changed) << c.name;
    EXPECT_EQ(result.Output, c.output) << c.name;
    // Parsed from a memory block, and written as a node.
    TXMLDocument doc = LoadXMLDocument(c.part);
    SetAttribute(SelectSingleNode(doc.DocumentElement(), ".//A"), "x", "1");
    // The tail of output taken from "<R>" already ends with the line break written after the root,
    // while a node is written without one. The break is therefore added to c.node here and to the
    // saved node below.
    const std::string node = c.node.empty() ? c.output.substr(c.output.find("<R>")) : c.node + "\n";
    EXPECT_EQ(SaveNodeToString(doc.DocumentElement()) + "\n", node) << c.name;
  }
}

TEST(ControlCharRefs, DocumentHoldsPlaceholders) {
  TXMLDocument doc = LoadXMLDocument("<R><A Name=\"a&#1;b\">" ESC "</A></R>");
  IDOMNode a = SelectSingleNode(doc.DocumentElement(), "./A");
  // Code that reads values sees the placeholder form: "a", U+E000, U+E101, "b" for the source text
  // a&#1;b.
  EXPECT_EQ(GetAttribute(a, "Name"), "a" ESC CTL1 "b");
  // The part holds one U+E000 here. It is doubled in the document, since a single one would be
  // taken as the start of a placeholder.
  EXPECT_EQ(NodeValue(a), ESC ESC);
  // Variables are compared with the stored value, so they have to be given in placeholder form as
  // well.
  EXPECT_EQ(SelectSingleNode(doc.DocumentElement(), "./A[@Name=$v]", {{"v", "a" ESC CTL1 "b"}}), a);
  // A value copied by a converter comes back as the same reference.
  SetAttribute(a, "Copy", GetAttribute(a, "Name"));
  // Writing reverses both steps: ESC CTL1 becomes "&#1;" in each attribute, and ESC ESC in the
  // text becomes a single U+E000.
  EXPECT_EQ(SaveNodeToString(a), "<A Name=\"a&#1;b\" Copy=\"a&#1;b\">" ESC "</A>");
}

TEST(ControlCharRefs, UnchangedPartStaysByteIdentical) {
  // The byte order mark, the white space and the hex form "&#x1;" would not all survive
  // serialising, so equality shows that the original stream was handed back.
  const std::string part =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>\n\t<A Name=\"a&#1;b\" "
      "v=\"&#x1;" ESC "\">&#31;</A>\n</R>";
  gSeenDocuments.clear();
  auto result = RunOver(Classes<TRecordDocument, TSilentEdit, TSelectsNothing>(), part);
  EXPECT_FALSE(result.Changed);
  // One recorded document proves that the part was parsed and the chain did run, and was not
  // skipped because of the references.
  EXPECT_EQ(gSeenDocuments.size(), 1u);
  EXPECT_EQ(result.Output, part);
}

TEST(ControlCharRefs, PackageWideConversion) {
  // TSetX carries no marker but still runs over the joined document: one overall converter is
  // enough to make the chain package-wide.
  TQZConverters choice{Classes<TOverallCount, TSetX>(), "0.0.0-0"};
  TQZOverallConversion state;
  ASSERT_TRUE(state.Prepare(&choice));
  state.AddStream(StreamOf(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Unit Name=\"a&#1;b\"><A v=\"" ESC "&#2;\">&#x1F;" ESC ESC "<!--" ESC "--></A></Unit>"));
  state.AddStream(StreamOf("<Unit Name=\"Two\"/>"));
  ASSERT_TRUE(state.Convert());
  // A module is written without byte order mark or XML declaration, and its root gains the xsi
  // declaration. The doubled ESC in the text was two characters in the source and stays two; the
  // one inside the comment stays single.
  EXPECT_EQ(TextOf(state.GetStream(0).get()),
            "<Unit xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" Name=\"a&#1;b\" "
            "modules=\"2\"><A v=\"" ESC "&#2;\" x=\"1\">&#31;" ESC ESC "<!--" ESC "--></A></Unit>");
  EXPECT_EQ(TextOf(state.GetStream(1).get()),
            "<Unit xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" Name=\"Two\" "
            "modules=\"2\"/>");
}

// Text in UTF-16LE with byte order mark.
std::string Utf16(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  // Low byte first: U+E101 becomes 01 E1 and "R" becomes 52 00. The zero bytes are part of the
  // text, so it must travel with its length and not as a null-terminated string.
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

TEST(ControlCharRefs, PlaceholderCharactersOfOtherDocumentsAreWrittenAsTheyAre) {
  // A part in UTF-16 passes unconverted: its U+E000 U+E101 are characters, not placeholders.
  const std::string utf16 = Utf16(
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><R><A v=\"\uE000\uE101\">"
      u"&#xE000;&#xE101;</A></R>");
  TXMLDocument doc = LoadXMLDocument(utf16);
  // The same pair of characters would be written as "&#1;" from a document that holds
  // placeholders. What the pair means depends on the document it is in, not on the characters
  // alone.
  EXPECT_EQ(SaveNodeToString(doc.DocumentElement()),
            "<R><A v=\"" ESC CTL1 "\">" ESC CTL1 "</A></R>");
  // The output keeps the UTF-16 encoding of the part. The character references come back as plain
  // characters because that encoding can express them.
  auto result = RunOver(Classes<TSetX>(), utf16);
  EXPECT_EQ(result.Output,
            Utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<R><A v=\"\uE000\uE101\" "
                  u"x=\"1\">\uE000\uE101</A></R>\n"));
  // A part without references, and a new document, hold no placeholders either.
  TXMLDocument plain = LoadXMLDocument("<R a=\"b\"/>");
  // Giving the pair to a document without placeholders must not create a control reference: it is
  // written as two ordinary character references.
  SetAttribute(plain.DocumentElement(), "v", ESC CTL1);
  EXPECT_EQ(SaveNodeToString(plain.DocumentElement()), "<R a=\"b\" v=\"&#xE000;&#xE101;\"/>");
  TXMLDocument created = TXMLDocument::Create();
  SetDocumentElement(created, CreateElement(created, "R"));
  SetAttribute(created.DocumentElement(), "v", ESC CTL1);
  EXPECT_EQ(SaveXMLToString(created), "<?xml version=\"1.0\"?>\n<R v=\"&#xE000;&#xE101;\"/>\n");
}

TEST(ControlCharRefs, PackageWideConversionKeepsEachModulesCharacters) {
  TQZConverters choice{Classes<TOverallCount>(), "0.0.0-0"};
  TQZOverallConversion state;
  ASSERT_TRUE(state.Prepare(&choice));
  // This module holds a real placeholder, while the next one holds the same two characters as its
  // own text. Joined for one conversion, each must still be written according to its own meaning.
  state.AddStream(StreamOf("<Unit v=\"&#1;\"/>"));
  state.AddStream(StreamOf(Utf16(u"<Unit v=\"\uE000\uE101\"/>")));
  ASSERT_TRUE(state.Convert());
  const std::string xsi = "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  EXPECT_EQ(TextOf(state.GetStream(0).get()), "<Unit " + xsi + " v=\"&#1;\" modules=\"2\"/>");
  // The module came in as UTF-16 and is written in UTF-8, with U+E000 U+E101 left as characters
  // and not turned into "&#1;".
  EXPECT_EQ(TextOf(state.GetStream(1).get()),
            "<Unit " + xsi + " v=\"" ESC CTL1 "\" modules=\"2\"/>");
}

TEST(ControlCharRefs, NodesWrittenAlone) {
  TXMLDocument doc = LoadXMLDocument("<R>&#1;x<A v=\"&#2;\"/>" ESC "&#3;</R>");
  const IDOMNodeList children = ChildNodes(doc.DocumentElement());
  // The references do not split the text: "&#1;x" is one text node, then comes A, then the second
  // text node. The count has to hold before the children are indexed.
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(SaveNodeToString(children[0]), "&#1;x");
  EXPECT_EQ(SaveNodeToString(children[1]), "<A v=\"&#2;\"/>");
  // The U+E000 is doubled in the document and is followed by the placeholder for "&#3;". Writing
  // has to read the text in pairs from its start to separate the two.
  EXPECT_EQ(SaveNodeToString(children[2]), ESC "&#3;");
}

// A quote inside a comment or instruction of the internal subset must not be taken as the start of
// a literal, or the reference after it would be missed. Entity and default values may hold
// references too: they are written back as references, while an attribute using the entity reads
// as its expanded value.
TEST(ControlCharRefs, DocumentTypeDeclarations) {
  const struct {
    const char* name;
    std::string part;
    std::string output;
    std::string value;  // of R's attribute a
  } cases[] = {
      {"quote in a comment of the internal subset", "<!DOCTYPE R [<!-- don't -->]><R a=\"&#1;\"/>",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE R>\n<R a=\"&#1;\" x=\"1\"/>\n", ESC CTL1},
      {"quote in an instruction of the internal subset",
       "<!DOCTYPE R [<?p don't?>]><R a=\"&#1;\"/>",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE R>\n<R a=\"&#1;\" x=\"1\"/>\n", ESC CTL1},
      {"entity value with U+E000", "<!DOCTYPE R [<!ENTITY e \"&#xE000;\">]><R a=\"&e;&#xE101;\"/>",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE R [\n<!ENTITY e \"&#xE000;\">\n]>\n"
       "<R a=\"&e;&#xE101;\" x=\"1\"/>\n",
       ESC ESC CTL1},
      {"entity value with a control reference",
       "<!DOCTYPE R [<!ENTITY e \"b&#1;\">]><R a=\"&e;\"/>",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE R [\n<!ENTITY e \"b&#1;\">\n]>\n"
       "<R a=\"&e;\" x=\"1\"/>\n",
       "b" ESC CTL1},
      {"attribute default with a control reference",
       "<!DOCTYPE R [<!ATTLIST R d CDATA \"&#1;\">]><R a=\"c\"/>",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE R [\n<!ATTLIST R d CDATA \"&#1;\">\n]>\n"
       "<R a=\"c\" x=\"1\"/>\n",
       "c"},
  };
  for (const auto& c : cases) {
    TXMLDocument doc = LoadXMLDocument(c.part);
    IDOMNode root = doc.DocumentElement();
    // Read before the edit below. With e defined as "b&#1;", the attribute a="&e;" reads as "b"
    // ESC CTL1, while the saved text still holds "&e;".
    EXPECT_EQ(GetAttribute(root, "a"), c.value) << c.name;
    SetAttribute(root, "x", "1");
    EXPECT_EQ(SaveXMLToString(doc), c.output) << c.name;
  }
}

// The value must be worked out from the digits, however many zeros lead. 57344 is E000 in hex, so
// the first reference gives a U+E000, stored doubled, and the second gives U+E101. Without the
// doubling the stored pair would be U+E000 U+E101, which is the placeholder for "&#1;".
TEST(ControlCharRefs, LongReferences) {
  // U+E000 and U+E101 as references with many leading zeros: characters, not a placeholder.
  const std::string part =
      "<R a=\"&#" + std::string(70, '0') + "57344;&#x" + std::string(70, '0') + "E101;\"/>";
  TXMLDocument doc = LoadXMLDocument(part);
  EXPECT_EQ(GetAttribute(doc.DocumentElement(), "a"), ESC ESC CTL1);
  EXPECT_EQ(SaveNodeToString(doc.DocumentElement()), "<R a=\"&#xE000;&#xE101;\"/>");
}

#undef ESC
#undef CTL1

TEST(XmlNodeOperations, AttributesNamespacesAndValues) {
  TXMLDocument doc = LoadXMLDocument("<R xmlns:q=\"urn:q\"><E a=\"1\" q:a=\"2\">t<C/>u</E></R>");
  IDOMNode e = FindChildElement(doc.DocumentElement(), "E");
  ASSERT_TRUE(e);
  EXPECT_EQ(GetAttribute(e, "a"), "1");
  EXPECT_EQ(GetAttributeNS(e, "urn:q", "a"), "2");
  // A missing attribute reads as an empty string, so this result alone cannot tell it from an
  // empty one.
  EXPECT_EQ(GetAttribute(e, "missing"), "");
  // The value joins the text on both sides of the child element C, which is still empty here.
  EXPECT_EQ(NodeValue(e), "tu");
  // The result is the handle of the attribute node itself, and its name includes the prefix.
  EXPECT_EQ(NodeName(HasAttributeNS(e, "urn:q", "a")), "q:a");
  SetAttributeNS(e, kXsiNamespace, "xsi:type", "T");       // declared on the element
  SetAttributeNS(e, kXsiNamespace, "xsi:type", "U");       // replaced, declared once
  SetAttributeNS(e, kXmlnsNamespace, "xmlns:q", "urn:q");  // declared on the element itself
  SetAttributeNS(e, kXmlnsNamespace, "xmlns:z", "urn:z");
  SetAttribute(e, "amp", "a&b<c\"");
  // Removes the attribute without a namespace; q:a keeps its value "2" in the output below.
  RemoveAttribute(e, "a");
  // The value is taken as plain text and not as markup: "&amp;" is five characters, whose
  // ampersand is escaped once more on writing.
  SetNodeValue(FindChildElement(e, "C"), "x &amp; y");
  EXPECT_EQ(SaveNodeToString(e),
            "<E xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:q=\"urn:q\" "
            "xmlns:z=\"urn:z\" q:a=\"2\" xsi:type=\"U\" amp=\"a&amp;b&lt;c&quot;\">"
            "t<C>x &amp;amp; y</C>u</E>");
  // The element can be parsed on its own because the calls above placed the declarations it uses,
  // q included, on the element itself.
  TXMLDocument reparsed = LoadXMLDocument(SaveNodeToString(e));
  EXPECT_EQ(GetXsiType(reparsed.DocumentElement()), "U");
}

TEST(XmlNodeOperations, MovingCloningRemoving) {
  TXMLDocument doc = LoadXMLDocument("<R><S><A/><B k=\"v\"><C/></B></S><T/></R>");
  IDOMNode root = doc.DocumentElement();
  IDOMNode s = FindChildElement(root, "S");
  IDOMNode t = FindChildElement(root, "T");
  // A deep clone brings the child C along. The shallow one on the next line keeps the attribute k
  // but has no children.
  AppendChild(t, CloneNode(FindChildElement(s, "B"), true));
  AppendChild(t, CloneNode(FindChildElement(s, "B"), false));
  // The destination comes first. A and B are appended after T, the last child of the root, and
  // have to leave S before it is removed, or they would go with it.
  MoveChildren(root, s);
  RemoveNode(s);
  EXPECT_EQ(SaveNodeToString(root),
            "<R><T><B k=\"v\"><C/></B><B k=\"v\"/></T><A/><B k=\"v\"><C/></B></R>");
  try {
    CloneNode(nullptr, true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown error libxml2");
  }
  IDOMNode a = FindChildElement(root, "A");
  // The new node comes first, the node to be replaced second. The handle of the replaced node is
  // set to null, so the caller keeps no pointer to a node that has left the document.
  ReplaceNode(CreateElement(doc, "Z"), a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(SaveNodeToString(root),
            "<R><T><B k=\"v\"><C/></B><B k=\"v\"/></T><Z/><B k=\"v\"><C/></B></R>");
}

// The list holds five entries for four nodes: the outer, middle and inner A, the last A, and the
// outer one again. Removing the outer A takes its descendants with it, so RemoveNodes must not
// touch a freed node when it meets a nested or repeated entry.
TEST(XmlNodeOperations, RemovingNestedNodesFreesEachOnce) {
  TXMLDocument doc = LoadXMLDocument("<R><A><A><A/></A></A><B/><A/></R>");
  IDOMNodeList nodes = SelectNodes(doc.DocumentElement(), "//A");
  nodes.push_back(nodes.front());
  RemoveNodes(nodes);
  EXPECT_EQ(SaveNodeToString(doc.DocumentElement()), "<R><B/></R>");
}

TEST(XmlNodeOperations, XPathVariablesAreNeverXPathText) {
  TXMLDocument doc = LoadXMLDocument("<R><I G=\"a\"/><I G=\"b\"/><I G='x\"y'/></R>");
  IDOMNode root = doc.DocumentElement();
  EXPECT_EQ(SelectNodes(root, "./I[@G=$g]", {{"g", "b"}}).size(), 1u);
  EXPECT_EQ(SelectNodes(root, "./I[@G=$g]", {{"g", "x\"y"}}).size(), 1u);
  // Pasted between quotes into the expression, this value would read as a condition that is true
  // for each I. Bound as a variable it is one string that equals no G.
  EXPECT_EQ(SelectNodes(root, "./I[@G=$g]", {{"g", "a\" or \"1\"=\"1"}}).size(), 0u);
  // An empty expression gives null and a null context node gives an empty list, while the
  // malformed expression further down raises.
  EXPECT_EQ(SelectSingleNode(root, ""), nullptr);
  EXPECT_EQ(SelectNodes(nullptr, "./I").size(), 0u);
  try {
    SelectNodes(root, "./I[");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("libxml2 error (code ", 0), 0u) << e.Message();
  }
}

// ---------------------------------------------------------------------------------------
// Component converters.

constexpr const char* kKind = "11111111-2222-3333-4444-555555555555";

// Gives the three component bases the same kind, path and edit, so differences in the results come
// from how each base selects its nodes.
template <class Base>
class TMarkComponent : public Base {
 public:
  std::string GetVersion() const override { return "1.0.0"; }
  std::string GetComponentVendorGuid() const override { return kKind; }
  std::string GetComponentXPath() const override { return "Engine/P"; }
  bool ConvertNodes(const IDOMNodeList& nodes) const override {
    // Appends a mark instead of setting one, so the value counts the visits: a missing attribute
    // reads as empty, one visit gives "+" and two give "++".
    for (IDOMNode n : nodes) SetAttribute(n, "hit", GetAttribute(n, "hit") + "+");
    return true;
  }
};
class TMarkV1 : public TMarkComponent<TQZComponentXPathXmlStreamCompatConverterV1> {
  QZ_CLASS(TMarkV1, TQZComponentXPathXmlStreamCompatConverterV1)
};
class TMarkV2 : public TMarkComponent<TQZComponentXPathXmlStreamCompatConverterV2> {
  QZ_CLASS(TMarkV2, TQZComponentXPathXmlStreamCompatConverterV2)
};
class TMarkV3 : public TMarkComponent<TQZComponentXPathXmlStreamCompatConverterV3> {
  QZ_CLASS(TMarkV3, TQZComponentXPathXmlStreamCompatConverterV3)
};

// Item d1 has no vendor of its own and is reached through __baseGuid from n1, as dv is from v1; x
// repeats n1's GlobalNodeID. The Guid with quotes would close a string literal and add a path
// matching other elements if it were pasted into an XPath expression.
const std::string kWorkflow =
    std::string(R"(<W xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <Item Guid="n1" GlobalNodeID="g1" VendorGuid=")") +
    kKind + R"(">
    <Component><Engine><P/><P/></Engine></Component></Item>
  <Item Guid="d1" __baseGuid="n1"><Component><Engine><P/><P/></Engine></Component></Item>
  <Item Guid="q&quot;]|//*[@x=&quot;" VendorGuid=")" +
    kKind + R"("><Component/></Item>
  <Item Guid="v1"><Vendor OriginalComponentVendorGuid=")" +
    kKind + R"("><ModelComponent><Engine><P/></Engine></ModelComponent></Vendor></Item>
  <Item Guid="dv" __baseGuid="v1"><Vendor><ModelComponent><Engine><P/></Engine></ModelComponent></Vendor></Item>
  <Item Guid="x"><Component GlobalNodeID="g1" xsi:type="TQZExecNodeComponent">
    <InternalComponent><Engine><P/></Engine></InternalComponent>
    <IterationConfigurations><Item><Configuration><Engine><P/></Engine></Configuration></Item></IterationConfigurations>
  </Component></Item>
</W>)";

// The "hit" marks in document order.
std::vector<std::string> Hits(const std::string& xml) {
  TXMLDocument doc = LoadXMLDocument(xml);
  std::vector<std::string> hits;
  // A P without the attribute adds an empty string, so the index in the result is the position of
  // the P in the document.
  for (IDOMNode p : SelectNodes(doc.DocumentElement(), "//P"))
    hits.push_back(GetAttribute(p, "hit"));
  return hits;
}

TEST(ComponentConverters, SelectionOfEachKind) {
  using V = std::vector<std::string>;
  // P elements in document order: n1 (2), d1 (2), v1 model, dv model, internal, iteration.
  const struct {
    const char* name;
    TQZCustomConverterClass cls;
    V hits;
  } cases[] = {
      {"V1: every node below matching components",
       ConverterClass<TMarkV1>(),
       {"+", "+", "", "", "+", "", "", ""}},
      {"V2: first node, all nodes of derived items",
       ConverterClass<TMarkV2>(),
       {"+", "", "+", "+", "+", "+", "", ""}},
      {"V3: and the copies of execute-node components",
       ConverterClass<TMarkV3>(),
       {"+", "", "+", "+", "+", "+", "+", "+"}},
  };
  // For V2, n1 is marked on its first P alone, but d1, derived from it, on both: "+", "", "+",
  // "+". V3 adds the last two nodes, which lie in the component whose GlobalNodeID equals that of
  // n1.
  for (const auto& c : cases) {
    auto result = RunOver({c.cls}, kWorkflow);
    EXPECT_TRUE(result.Changed) << c.name;
    EXPECT_EQ(Hits(result.Output), c.hits) << c.name;
  }
}

TEST(ComponentConverters, NodeReachedTwiceIsEditedTwice) {
  const std::string xml = std::string("<W><Item Guid=\"n1\" VendorGuid=\"") + kKind +
                          "\"><Component><Engine><P/></Engine></Component></Item>"
                          "<Item Guid=\"n2\" __baseGuid=\"n1\" VendorGuid=\"" +
                          kKind + "\"><Component><Engine><P/></Engine></Component></Item></W>";
  auto result = RunOver({ConverterClass<TMarkV2>()}, xml);
  // n2 is selected once for its own vendor and once as an item derived from n1, so its single P
  // carries two marks.
  EXPECT_EQ(Hits(result.Output), (std::vector<std::string>{"+", "++"}));
  // Without a matching item nothing is selected, and the part is unchanged although ConvertNodes
  // would return true.
  EXPECT_FALSE(RunOver({ConverterClass<TMarkV2>()}, "<W><Item/></W>").Changed);
}

// ---------------------------------------------------------------------------------------
// Package-wide conversion.

TEST(OverallConversion, PreparedOnlyForOverallChoicesWithoutSinglePart) {
  const struct {
    std::vector<TQZCustomConverterClass> chain;
    bool prepared;
  } cases[] = {
      {Classes<TSetX, TOverallCount>(), true},
      {Classes<TSetX>(), false},
      {Classes<TOverallCount, TSinglePart>(), false},
      {{}, false},
  };
  for (const auto& c : cases) {
    TQZConverters choice{c.chain, "0.0.0-0"};
    TQZOverallConversion state;
    EXPECT_EQ(state.Prepare(&choice), c.prepared);
    // The context exists exactly when Prepare succeeded; the methods that take or give streams
    // depend on it.
    EXPECT_EQ(static_cast<bool>(state.Context), c.prepared);
  }
  TQZOverallConversion state;
  EXPECT_FALSE(state.Prepare(nullptr));
  // Convert without a context returns false, whereas AddStream and GetStream raise in that state.
  EXPECT_FALSE(state.Convert());
}

TEST(OverallConversion, JoinsModulesAndKeepsTheirRoots) {
  TQZConverters choice{Classes<TOverallCount, TSetX>(), "0.0.0-0"};
  TQZOverallConversion state;
  ASSERT_TRUE(state.Prepare(&choice));
  Ref<IQZStream> first = StreamOf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<m:Unit xmlns:m=\"urn:m\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "Name=\"One\"><m:A xsi:type=\"T\">\xC3\xA4</m:A></m:Unit>");
  Ref<IQZStream> second = StreamOf("<Unit Name=\"Two\"><A/><!--c--></Unit>");
  state.AddStream(first);
  state.AddStream(second);
  // AddStream reads the stream and then puts its position back, so the caller can still read it
  // from the start.
  EXPECT_EQ(second->get_Position(), 0);
  EXPECT_EQ(state.Context->GetCount(), 2);
  ASSERT_TRUE(state.Convert());
  // The first module declares xsi itself, so no second declaration is added; the one below gains
  // it. The prefix m, the comment and the non-ASCII text pass through the joined document
  // unchanged.
  EXPECT_EQ(TextOf(state.GetStream(0).get()),
            "<m:Unit xmlns:m=\"urn:m\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "Name=\"One\" modules=\"2\"><m:A xsi:type=\"T\">\xC3\xA4</m:A></m:Unit>");
  EXPECT_EQ(TextOf(state.GetStream(1).get()),
            "<Unit xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" Name=\"Two\" "
            "modules=\"2\"><A x=\"1\"/><!--c--></Unit>");
  // The two indexes just outside the range: with two modules the valid ones are 0 and 1.
  for (int32_t index : {2, -1}) {
    try {
      state.GetStream(index);
      FAIL() << index;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Index value " + std::to_string(index) +
                                 " of \"Index\" parameter is out of [0; 1] range");
    }
  }
  // A failed Prepare also clears a state that was in use, dropping the modules added before.
  EXPECT_FALSE(state.Prepare(nullptr));
  EXPECT_FALSE(state.Context);
}

TEST(OverallConversion, ModuleThatCannotBeParsedRaises) {
  TQZConverters choice{Classes<TOverallCount>(), "0.0.0-0"};
  TQZOverallConversion state;
  ASSERT_TRUE(state.Prepare(&choice));
  state.AddStream(StreamOf("<Unit/>"));
  try {
    state.AddStream(StreamOf("<Unit>"));
    FAIL() << "no error";
  } catch (const Exception& e) {
    // "<Unit>" takes six characters, so the missing end tag is noticed at position 7.
    EXPECT_EQ(e.Message(),
              "Error parsing XML (line 1, position 7): Premature end of data in tag Unit line 1");
  }
  // The module that failed is not counted, and the one added before it remains.
  EXPECT_EQ(state.Context->GetCount(), 1);
}

TEST(OverallConversion, NotPreparedStateRaises) {
  TQZOverallConversion state;
  // The plus sign turns each lambda into a plain function pointer. Two lambdas have different
  // types, and the list in the loop needs a single one.
  for (auto call : {+[](TQZOverallConversion& s) { s.AddStream(StreamOf("<Unit/>")); },
                    +[](TQZOverallConversion& s) { s.GetStream(0); }}) {
    try {
      call(state);
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "The package-wide conversion is not prepared");
    }
  }
}

TEST(OverallConversion, WrittenModuleDeclaresTheSchemaInstanceNamespace) {
  TQZConverters choice{Classes<TOverallCount>(), "0.0.0-0"};
  TQZOverallConversion state;
  ASSERT_TRUE(state.Prepare(&choice));
  // "xsi" bound to another namespace; the namespace bound to another prefix.
  state.AddStream(StreamOf("<Unit xmlns:xsi=\"urn:other\" xsi:a=\"1\"><A/></Unit>"));
  state.AddStream(StreamOf(
      "<Unit xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"><A i:type=\"T\"/></Unit>"));
  ASSERT_TRUE(state.Convert());
  const std::string first = TextOf(state.GetStream(0).get());
  // The prefix xsi is taken by another namespace, so the declaration gets the free prefix xsi1 and
  // the existing attribute xsi:a keeps its meaning. The second module already binds the namespace
  // to i and needs no further declaration.
  EXPECT_EQ(first,
            "<Unit xmlns:xsi=\"urn:other\" "
            "xmlns:xsi1=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:a=\"1\" "
            "modules=\"2\"><A/></Unit>");
  EXPECT_EQ(TextOf(state.GetStream(1).get()),
            "<Unit xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" modules=\"2\">"
            "<A i:type=\"T\"/></Unit>");
  // A converter of the next run that sets xsi:type finds the namespace in scope.
  TXMLDocument doc = LoadXMLDocument(first);
  IDOMNode a = SelectSingleNode(doc.DocumentElement(), "./A");
  SetAttributeNS(a, kXsiNamespace, "xsi1:type", "T");
  // No declaration appears on A: the attribute uses the one found on the parent Unit.
  EXPECT_EQ(SaveNodeToString(a), "<A xsi1:type=\"T\"/>");
}

// Many distinct element names: together about 1.9 MB in the dictionary.
std::string ModuleWithManyNames(int module) {
  std::string text = "<Unit>";
  char name[96];
  for (int i = 0; i < 30000; ++i) {
    // The counter keeps the names distinct, which matters because a dictionary stores a repeated
    // name once. For a one-digit module number the text is 56 characters long and fits the buffer.
    snprintf(name, sizeof name, "<element_with_a_long_name_for_the_dictionary_%d_%07d/>", module,
             i);
    text += name;
  }
  return text + "</Unit>";
}

TEST(OverallConversion, DictionaryLimitGivesItsOwnError) {
  // The context is made directly, to give it a limit of 1048576 bytes that a single module already
  // exceeds.
  auto context = Make<TQZOverallStreamCompatConverterContext>(size_t{1} << 20);
  try {
    context->Add(StreamOf(ModuleWithManyNames(0)).get());
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "The modules of the package are too large to be converted together: the names "
              "they hold exceed 1048576 bytes");
  }
  // A module that hits the limit is not counted either.
  EXPECT_EQ(context->GetCount(), 0);
}

TEST(XmlDocuments, ValuesOverTenMegabytesParse) {
  const std::string big(11'000'000, 'v');
  // Memory stream (parsed from the block) and interface stream (read through the stream).
  TXMLDocument doc = LoadXMLDocument("<R><A v=\"" + big + "\"/></R>");
  EXPECT_EQ(GetAttribute(SelectSingleNode(doc.DocumentElement(), "./A"), "v").size(), big.size());
  auto result = RunOver(Classes<TSetX>(), "<R><A>" + big + "</A></R>");
  EXPECT_TRUE(result.Changed);
  // The literal is the output with A left empty, so its length plus the length of the value is the
  // expected size.
  EXPECT_EQ(result.Output.size(),
            std::string("<?xml version=\"1.0\"?>\n<R><A x=\"1\"></A></R>\n").size() + big.size());
  // With the size limits lifted, entity declarations are refused: the first error stands.
  const std::string withEntities = "<!DOCTYPE R [<!ENTITY e \"x\">]><R><A v=\"" + big + "\"/></R>";
  try {
    LoadXMLDocument(withEntities);
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message().rfind("Error parsing XML (line 1, position ", 0), 0u) << e.Message();
  }
}

TEST(XmlDocuments, AttributeOverTenMegabytesOnceRewrittenParses) {
  // 2.56 MB of "&#1;" take 10.24 MB as placeholder references.
  std::string refs;
  for (int i = 0; i < 640000; ++i) refs += "&#1;";
  const std::string part = "<R><A v=\"" + refs + "\"/></R>";
  // From the memory block, and read through the stream.
  TXMLDocument doc = LoadXMLDocument(part);
  // Each placeholder is two characters of three UTF-8 bytes, six bytes in all. The parser is given
  // 16 bytes for each, "&#xE000;&#xE101;", which is what takes 640000 of them over the limit.
  EXPECT_EQ(GetAttribute(SelectSingleNode(doc.DocumentElement(), "./A"), "v").size(), 640000u * 6);
  auto result = RunOver(Classes<TSetX>(), part);
  EXPECT_TRUE(result.Changed);
  EXPECT_EQ(result.Output, "<?xml version=\"1.0\"?>\n<R><A v=\"" + refs + "\" x=\"1\"/></R>\n");
}

TEST(StreamContext, WithoutStreamRaises) {
  auto context = Make<TQZStreamCompatConverterContext>(nullptr, "1.0.0");
  try {
    // A context can be made without a stream; the error comes when the stream is first needed.
    context->get_Size();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The conversion context holds no stream");
  }
}

TEST(OverallConversion, JoinedNamesMayExceedTenMegabytes) {
  // Three modules of about 8 MB of distinct element names each: together they outgrow a
  // dictionary limit of 10,000,000 bytes.
  std::vector<std::string> modules;
  char name[128];
  for (int m = 0; m < 3; ++m) {
    std::string text = "<Unit>";
    for (int i = 0; i < 100000; ++i) {
      // The module number is part of the name, so the modules share no element names and the
      // dictionary grows with each of them.
      snprintf(name, sizeof name,
               "<element_with_a_rather_long_name_that_makes_the_dictionary_grow_fast_%d_%07d/>", m,
               i);
      text += name;
    }
    text += "</Unit>";
    modules.push_back(std::move(text));
  }

  TQZConverters choice{Classes<TOverallCount>(), "0.0.0-0"};
  TQZOverallConversion state;
  ASSERT_TRUE(state.Prepare(&choice));
  for (const std::string& text : modules) state.AddStream(StreamOf(text));
  EXPECT_TRUE(state.Convert());
  // This is the last name of the last module (index 2, counter 99999 padded to seven digits), so
  // finding it shows that the module was written to its end.
  EXPECT_NE(TextOf(state.GetStream(2).get()).find("_fast_2_0099999/>"), std::string::npos);
}

}  // namespace
}  // namespace qz
