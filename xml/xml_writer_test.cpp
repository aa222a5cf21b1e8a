/*
 * Pins down the exact bytes of the XML writer and checks that other parsers read them back. Most
 * tests build a small document, save it to a memory stream through Save and compare the whole
 * string; the escaping table calls AppendEscapedXMLValue directly. The XmlWriterGolden tests write
 * real files into a temporary directory of their own and run shell commands on them, so they need
 * a POSIX system, and the last one also xmllint and Python with lxml.
 */
#include "xml/xml_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/errors/exceptions.h"
#include "core/registry/service_wrappers.h"
#include "core/threads/progress_tracker.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"
#include "xml/xml_values.h"

namespace qz {
namespace {

// Leaves out the BOM and the declaration, so expected texts start with the document's own content.
constexpr TQZXMLSaveOptions kPrettyOnly{xsoPrettify};

// Returns the saved bytes as a string of their own, since the stream ends with this function.
// written receives the count that the save reports, for comparison with the size.
std::string Save(const Ref<IQZXMLDocument>& doc, TQZXMLSaveOptions options,
                 int64_t* written = nullptr, IQZProgressTrackerProcess* progress = nullptr) {
  TQZMemoryStream memory;
  int64_t n = doc->SaveToStream(&memory, options, progress);
  if (written) *written = n;
  return std::string(memory.Data().begin(), memory.Data().end());
}

// A document with a root "r" holding one text child.
std::string SaveText(std::string_view text, TQZXMLSaveOptions options = {}) {
  auto doc = CreateXMLDocument();
  doc->AddText(doc->AddRootElement("r", ""), text);
  return Save(doc, options);
}

// The root has no content, so the result has the form <r a="..."/>.
std::string SaveAttr(std::string_view value, TQZXMLSaveOptions options = {}) {
  auto doc = CreateXMLDocument();
  doc->AddAttribute(doc->AddRootElement("r", ""), "a", "", value);
  return Save(doc, options);
}

// Option N is bit 1 << N, so xsoEscapeQuotes, number 3, gives 0x08, and all five together give
// 0x1F. Reordering the options changes these values.
TEST(XmlWriter, SaveOptionsAreOneByteWithBitNForOptionN) {
  static_assert(sizeof(TQZXMLSaveOptions) == 1);
  EXPECT_EQ(TQZXMLSaveOptions{xsoWriteBOM}.Bits(), 0x01);
  EXPECT_EQ(TQZXMLSaveOptions{xsoPrettify}.Bits(), 0x02);
  EXPECT_EQ(TQZXMLSaveOptions{xsoEscapeTabCRLFInAttr}.Bits(), 0x04);
  EXPECT_EQ(TQZXMLSaveOptions{xsoEscapeQuotes}.Bits(), 0x08);
  EXPECT_EQ(TQZXMLSaveOptions{xsoWriteDeclaration}.Bits(), 0x10);
  EXPECT_EQ(xsoAll.Bits(), 0x1F);
}

TEST(XmlWriter, AllOptionsOnARootWithText) {
  auto doc = CreateXMLDocument();
  doc->AddText(doc->AddRootElement("r", ""), "x");
  int64_t written = 0;
  std::string out = Save(doc, xsoAll, &written);
  EXPECT_EQ(out, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r>x</r>\r\n");
  // 3 bytes of BOM, 38 of declaration, 8 of element and two CR LF pairs make 53.
  EXPECT_EQ(out.size(), 53u);
  EXPECT_EQ(written, 53);
}

TEST(XmlWriter, PrettyPrintNestsWithTabsAndCrLf) {
  auto doc = CreateXMLDocument();
  int64_t r = doc->AddRootElement("r", "");
  doc->AddElement(r, "a", "");
  doc->AddText(doc->AddElement(r, "b", ""), "t");
  // b holds a single text and stays on one line; a line break inside it would change its value.
  EXPECT_EQ(Save(doc, kPrettyOnly), "<r>\r\n\t<a/>\r\n\t<b>t</b>\r\n</r>\r\n");
  EXPECT_EQ(Save(doc, {}), "<r><a/><b>t</b></r>");
}

TEST(XmlWriter, StructureCases) {
  struct Case {
    const char* Name;
    std::function<void(IQZXMLDocument&)> Build;
    std::string Pretty;
  } cases[] = {
      {"attributes only",
       [](IQZXMLDocument& d) {
         int64_t r = d.AddRootElement("r", "");
         int64_t e = d.AddElement(r, "e", "");
         d.AddAttribute(e, "k", "", "v");
         d.AddAttribute(e, "flag", "", "");
       },
       "<r>\r\n\t<e k=\"v\" flag=\"\"/>\r\n</r>\r\n"},
      {"empty root", [](IQZXMLDocument& d) { d.AddRootElement("r", ""); }, "<r/>\r\n"},
      {"root with attribute only",
       [](IQZXMLDocument& d) { d.AddAttribute(d.AddRootElement("r", ""), "a", "", "1"); },
       "<r a=\"1\"/>\r\n"},
      {"attributes and simple text",
       [](IQZXMLDocument& d) {
         int64_t r = d.AddRootElement("r", "");
         int64_t e = d.AddElement(r, "e", "");
         // The text is added before the attribute, yet the attribute must come out first: the
         // writer relies on a chain in which attributes precede content.
         d.AddText(e, "t");
         d.AddAttribute(e, "a", "", "1");
       },
       "<r>\r\n\t<e a=\"1\">t</e>\r\n</r>\r\n"},
      {"mixed content and deep closing",
       [](IQZXMLDocument& d) {
         int64_t r = d.AddRootElement("r", "");
         int64_t a = d.AddElement(r, "a", "");
         d.AddText(a, "t1");
         int64_t b = d.AddElement(a, "b", "");
         d.AddElement(d.AddElement(b, "c", ""), "d", "");
         // The node before this one is d, four levels below r, so the writer has to close d, c, b
         // and a before the comment.
         d.AddComment(r, "c");
         // Empty data still leaves the blank after the name, hence "<?pi ?>".
         d.AddProcessingInstruction(r, "pi", "");
         d.AddCData(r, "x<y");
       },
       "<r>\r\n\t<a>\r\n\t\tt1\r\n\t\t<b>\r\n\t\t\t<c>\r\n\t\t\t\t<d/>\r\n\t\t\t</c>\r\n"
       "\t\t</b>\r\n\t</a>\r\n\t<!--c-->\r\n\t<?pi ?>\r\n\t<![CDATA[x<y]]>\r\n</r>\r\n"},
      {"comment before the root",
       [](IQZXMLDocument& d) {
         // Parent 0 is the document node itself, so the comment stands at depth 0 beside the root
         // and gets no tab.
         d.AddComment(0, "top");
         d.AddRootElement("r", "");
       },
       "<!--top-->\r\n<r/>\r\n"},
  };
  for (const auto& c : cases) {
    auto doc = CreateXMLDocument();
    c.Build(*doc);
    std::string pretty = Save(doc, kPrettyOnly);
    EXPECT_EQ(pretty, c.Pretty) << c.Name;
    // Without pretty printing the writer adds no white space of its own.
    std::string plain = Save(doc, {});
    std::string expected;
    // The compact form is derived by dropping tabs and line ends from the pretty one. That works
    // only while no case has such characters in its own values; blanks are kept, as they belong to
    // the markup.
    for (char ch : c.Pretty)
      if (ch != '\t' && ch != '\r' && ch != '\n') expected += ch;
    EXPECT_EQ(plain, expected) << c.Name;
  }
}

// Calls the escaping function without a document. Strings with a NUL need an explicit length, or
// they would end there, and "a\x01" is split from "b" because a hex escape would take the b as a
// further digit. Rejected sequences give one U+FFFD per byte, so the three bytes of a surrogate
// give three.
TEST(XmlWriter, EscapesValues) {
  struct Case {
    std::string Value;
    bool Attribute;
    TQZXMLSaveOptions Options;
    std::string Escaped;
  } cases[] = {
      {"plain text", false, {}, "plain text"},
      {"a\"b'c", false, {}, "a\"b'c"},
      {"a\"b'c", false, {xsoEscapeQuotes}, "a&quot;b&apos;c"},
      {"a\"b'c", true, {}, "a&quot;b&apos;c"},
      {"1 < 2 > 0", false, {}, "1 &lt; 2 &gt; 0"},
      // Values are plain text: every ampersand is escaped, references are not kept.
      {"a & b", false, {}, "a &amp; b"},
      {"&amp;", false, {}, "&amp;amp;"},
      {"&#65;", false, {}, "&amp;#65;"},
      {"&#x0;", true, {}, "&amp;#x0;"},
      {"a\r\nb\rc\nd", false, {}, "a\r\nb\r\nc\r\nd"},
      {"t\tx", true, {}, "t\tx"},
      {"t\tx\r\ny", true, {xsoEscapeTabCRLFInAttr}, "t&#x9;x&#x0D;&#x0A;y"},
      {"t\tx", false, {xsoEscapeTabCRLFInAttr}, "t\tx"},
      // Characters XML 1.0 forbids become U+FFFD; allowed multi-byte text passes unchanged.
      {std::string("a\x01"
                   "b\x1F",
                   4),
       false,
       {},
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {std::string("n\0l", 3), true, {}, "n\xEF\xBF\xBDl"},
      {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", false, {}, "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"bad\xC3(", false, {}, "bad\xEF\xBF\xBD("},
      {"\xED\xA0\x80", false, {}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xEF\xBF\xBE", false, {}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // U+FFFE
      {"\xC0\xAF", false, {}, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
  };
  for (const auto& c : cases) {
    std::string out;
    AppendEscapedXMLValue(out, c.Value, c.Attribute, c.Options);
    EXPECT_EQ(out, c.Escaped) << c.Value;
  }
  // The same value in both places: quotes are escaped in an attribute even without
  // xsoEscapeQuotes, but not in text.
  EXPECT_EQ(SaveAttr("say \"hi\""), "<r a=\"say &quot;hi&quot;\"/>");
  EXPECT_EQ(SaveText("say \"hi\""), "<r>say \"hi\"</r>");
}

TEST(XmlWriter, RawContentCannotEndItsConstruct) {
  auto doc = CreateXMLDocument();
  int64_t r = doc->AddRootElement("r", "");
  // The runs break up into "a- -b- - -c- ": a blank after each "-" that another "-" or the end
  // follows.
  doc->AddComment(r, "a--b---c-");
  doc->AddProcessingInstruction(r, "pi", "x?>y");
  // Stored as the two pieces "p]]" and ">q", so the first section shows "]]" from the text
  // followed by its own "]]>".
  doc->AddCData(r, "p]]>q");
  doc->AddComment(r, std::string("ctl\x02", 4));
  EXPECT_EQ(Save(doc, {}),
            "<r><!--a- -b- - -c- --><?pi x? >y?><![CDATA[p]]]]><![CDATA[>q]]>"
            "<!--ctl\xEF\xBF\xBD--></r>");
}

TEST(XmlWriter, NamespacesAreDeclaredOnTheRoot) {
  TQZXMLDocumentOptions options;
  options.DefaultNamespace = "urn:d";
  auto doc = CreateXMLDocument(options);
  int64_t r = doc->AddRootElement("r", "urn:d");
  // Using the schema instance namespace here is enough to get the prefix xsi declared. It comes
  // before xmlns, as the default declaration is an attribute of the root and those follow the
  // registry's.
  doc->AddAttribute(r, "type", std::string(XMLSchemaInstanceNamespaceURI), "x&y");
  EXPECT_EQ(Save(doc, {}),
            "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"urn:d\" "
            "xsi:type=\"x&amp;y\"/>");
}

TEST(XmlWriter, ErrorsNilStreamAndCancellation) {
  auto empty = CreateXMLDocument();
  // The document has no root, but the nil stream is noticed first, so the result is 0 and not an
  // error.
  EXPECT_EQ(empty->Save(nullptr, xsoAll), 0);
  TQZMemoryStream memory;
  try {
    empty->SaveToStream(&memory, xsoAll);
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_STREQ(e.what(), "No root element in XML document");
  }
  // The error comes before the first byte, so the stream is still empty.
  EXPECT_EQ(memory.GetSize(), 0);

  auto doc = CreateXMLDocument();
  doc->AddText(doc->AddRootElement("r", ""), "x");
  // Progress: one step per node through a tracked process; a cancelled one ends the save.
  TQZProgressTrackerOptions o;
  o.ManualNotifier = true;
  auto tracker = NewOwned<TQZProgressTracker>(o);
  Ref<IQZProgressTrackerProcess> counted, cancelled;
  tracker->CreateProcess(counted, "Save", nullptr);
  ProcessBegin(counted.get(), 100);
  Save(doc, {}, nullptr, counted.get());
  // The three nodes are the document, r and its text.
  EXPECT_EQ(dynamic_cast<TQZProgressTrackerProcess*>(counted.get())->Done(), 3);  // per node

  tracker->CreateProcess(cancelled, "Cancelled", nullptr);
  ProcessBegin(cancelled.get(), 100);
  // Cancelled before the save starts. The writer asks for progress only after a node, so the
  // document node still puts out its BOM and declaration.
  dynamic_cast<IQZProgressTrackerProcessControl*>(cancelled.get())->Cancel();
  int64_t written = 0;
  std::string out = Save(doc, xsoAll, &written, cancelled.get());
  EXPECT_EQ(out, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
  EXPECT_EQ(written, static_cast<int64_t>(out.size()));
  EXPECT_EQ(cancelled->GetStatus(), ptpsExplicitCanceled);
}

TEST(XmlWriter, CDataPiecesReadBackAsTheGivenText) {
  auto doc = CreateXMLDocument();
  int64_t r = doc->AddRootElement("r", "");
  int64_t a = doc->AddElement(r, "a", "");
  // The pieces are "x]]", ">y]]" and ">": a cut after each "]]".
  ASSERT_EQ(doc->AddCData(a, "x]]>y]]>").size(), 3u);
  // The last piece, ">", does not end in "]]", so z does not count as its continuation and starts
  // on a new line.
  doc->AddCData(a, "z");  // a CDATA section of its own keeps its own line
  EXPECT_EQ(Save(doc, kPrettyOnly),
            "<r>\r\n\t<a>\r\n\t\t<![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[>]]>\r\n"
            "\t\t<![CDATA[z]]>\r\n\t</a>\r\n</r>\r\n");
}

TEST(XmlWriter, RootNamespaceDeclarationsAreCheckedAndWrittenOnce) {
  TQZXMLDocumentOptions options;
  options.DefaultNamespace = "urn:d";
  auto doc = CreateXMLDocument(options);
  int64_t r = doc->AddRootElement("r", "urn:d");  // declares xmlns="urn:d" itself
  // The registry holds the empty prefix, p and q, while the root declares the first two by
  // attributes. Only q is added from the registry; writing the others as well would repeat an
  // attribute, which is not well-formed.
  doc->DeclareNamespace("", "urn:d");
  doc->DeclareNamespace("p", "urn:p");
  doc->AddAttribute(r, "xmlns:p", "", "urn:p");
  doc->DeclareNamespace("q", "urn:a&b\"c<");
  EXPECT_EQ(Save(doc, {}),
            "<r xmlns:q=\"urn:a&amp;b&quot;c&lt;\" xmlns=\"urn:d\" xmlns:p=\"urn:p\"/>");

  // The first prefix would close the attribute and open another element if it were written as
  // given. The URIs fail on a control character, a line feed and malformed UTF-8.
  struct Case {
    std::string prefix, uri, error;
  } cases[] = {
      {"p=\"x\"><y", "urn:x", "XML namespace prefix \"p=\"x\"><y\" is not valid"},
      {"a:b", "urn:x", "XML namespace prefix \"a:b\" is not valid"},
      {"1a", "urn:x", "XML namespace prefix \"1a\" is not valid"},
      {"xmlns", "urn:x", "XML namespace prefix \"xmlns\" is not valid"},
      {"xml", "urn:x", "XML namespace prefix \"xml\" is not valid"},
      {"s", "urn:\x01", "XML namespace URI \"urn:\x01\" is not valid"},
      {"s", "urn:\n", "XML namespace URI \"urn:\n\" is not valid"},
      {"s", "urn:\xFF", "XML namespace URI \"urn:\xFF\" is not valid"},
      {"s", "", "XML namespace prefix \"s\" cannot be bound to an empty URI"},
  };
  for (const Case& c : cases) {
    try {
      doc->DeclareNamespace(c.prefix, c.uri);
      ADD_FAILURE() << c.prefix;
    } catch (const EQZException& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The prefix xml is refused above with another URI, but accepted with the one that the namespace
  // standard binds it to.
  doc->DeclareNamespace("xml", "http://www.w3.org/XML/1998/namespace");  // its own namespace
  doc->DeclareNamespace("\xC3\xA9t\xC3\xA9", "urn:\xC3\xA9");            // non-ASCII NCName
  // A new registry, so that the count of prefixes shows only the effect of the refused call.
  Ref<IQZXMLNamespaces> ns = CreateXMLNamespaces();
  EXPECT_THROW(ns->AddNamespace("a b", "urn:x"), EQZException);
  EXPECT_EQ(ns->GetPrefixes().size(), 0u);  // a refused binding changes nothing
}

// ---- Independent checks of the output: xmllint and python3-lxml.
class XmlWriterGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/xmlwriterXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fDir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + fDir + "'").c_str()); }

  // Runs a shell command and returns its output with stderr merged in, so that a failed check can
  // show the tool's message. status is the wait status from pclose, 0 for a normal exit with code
  // 0, or -1 when the command could not be started.
  static std::string Run(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
      status = -1;
      return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = pclose(p);
    return out;
  }

  std::string fDir;
};

// Binary mode keeps CR LF as it is. A missing file reads as an empty string.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST_F(XmlWriterGolden, SaveToFileKeepsThePreviousFileOnFailureOrCancellation) {
  std::string file = fDir + "/out.xml";
  // The temporary stream closes at the end of this statement, so the old content is on disk before
  // the first save.
  std::ofstream(file, std::ios::binary) << "previous";
  auto doc = CreateXMLDocument();
  int64_t r = doc->AddRootElement("r", "");
  for (int i = 0; i < 1000; ++i) doc->AddText(r, "text");

  // Cancelled after the first node: nothing of the new text reaches the file.
  TQZProgressTrackerOptions o;
  o.ManualNotifier = true;
  auto tracker = NewOwned<TQZProgressTracker>(o);
  Ref<IQZProgressTrackerProcess> p;
  tracker->CreateProcess(p, "Export", nullptr);
  ProcessBegin(p.get(), 10);
  dynamic_cast<IQZProgressTrackerProcessControl*>(p.get())->Cancel();
  // The count is above 0 because the document node was written before the cancel took effect, yet
  // the target file must not change.
  EXPECT_GT(doc->SaveToFile(file, xsoAll, p.get()), 0);
  EXPECT_EQ(ReadFile(file), "previous");

  // A failing save (no root element) keeps it too.
  EXPECT_THROW(CreateXMLDocument()->SaveToFile(file, xsoAll), EQZException);
  EXPECT_EQ(ReadFile(file), "previous");

  // A finished save replaces it; no temporary file stays behind.
  EXPECT_EQ(doc->SaveToFile(file, {}), 4007);
  EXPECT_EQ(ReadFile(file).substr(0, 12), "<r>texttextt");
  int status = 0;
  // The listing holds only the target, which shows that the temporary file is gone after the
  // cancelled, the failed and the finished save.
  EXPECT_EQ(Run("ls '" + fDir + "'", status), "out.xml\n");
}

TEST_F(XmlWriterGolden, XmllintAndLxmlReadWhatWasWritten) {
  TQZXMLDocumentOptions options;
  options.DefaultNamespace = "urn:tavrelo.test";
  auto doc = CreateXMLDocument(options);
  int64_t r = doc->AddRootElement("orders", "urn:tavrelo.test");
  // Holds quotes, markup characters and white space in one value. xsoAll writes the tab, CR and LF
  // as references, so lxml gives them back unchanged below.
  doc->AddAttribute(r, "note", "", "a\"b'c & <d>\t\r\n");
  doc->AddAttribute(r, "nil", std::string(XMLSchemaInstanceNamespaceURI), "false");
  // Three namespace cases: order gets a generated prefix, item has no namespace and needs xmlns=""
  // to leave the default one, and empty returns to the default without any declaration.
  int64_t o = doc->AddElement(r, "order", "http://www.example.com/shop");
  // "&amp;" is plain text here and comes out as "&amp;amp;". The control character and the stray
  // last byte each turn into U+FFFD.
  doc->AddText(doc->AddElement(o, "item", ""), "x&amp;y < \x01 \xC3\xBC\xFF");
  doc->AddElement(o, "empty", "urn:tavrelo.test");
  doc->AddComment(o, "no -- here-");
  doc->AddProcessingInstruction(o, "target", "data ?> more");
  doc->AddCData(o, "raw ]]> text");
  std::string file = fDir + "/golden.xml";
  doc->SaveToFile(file, xsoAll);

  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(),
            "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<orders xmlns:ns=\"http://www.example.com/shop\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"urn:tavrelo.test\" "
            "note=\"a&quot;b&apos;c &amp; &lt;d&gt;&#x9;&#x0D;&#x0A;\" xsi:nil=\"false\">\r\n"
            "\t<ns:order>\r\n"
            "\t\t<item xmlns=\"\">x&amp;amp;y &lt; \xEF\xBF\xBD \xC3\xBC\xEF\xBF\xBD</item>\r\n"
            "\t\t<empty/>\r\n"
            "\t\t<!--no - - here- -->\r\n"
            "\t\t<?target data ? > more?>\r\n"
            "\t\t<![CDATA[raw ]]]]><![CDATA[> text]]>\r\n"
            "\t</ns:order>\r\n"
            "</orders>\r\n");

  int status = 0;
  // With --noout xmllint prints only its errors, so lint explains a status other than 0.
  std::string lint = Run("xmllint --noout '" + file + "'", status);
  EXPECT_EQ(status, 0) << lint;

  std::string script = fDir + "/check.py";
  // The stream is a temporary, so the script is complete on disk before Python starts. It prints
  // through ascii(), which keeps the comparison independent of the locale's encoding.
  std::ofstream(script) << R"PY(
import sys
from lxml import etree
root = etree.parse(sys.argv[1]).getroot()
ns = {"t": "urn:tavrelo.test", "s": "http://www.example.com/shop"}
print(root.tag)
print(ascii(root.get("note")))
print(root.get("{http://www.w3.org/2001/XMLSchema-instance}nil"))
print(ascii(root.find("s:order/item", ns).text))
print(root.find("s:order/t:empty", ns) is not None)
order = root.find("s:order", ns)
print(ascii([n.text for n in order if isinstance(n, etree._Comment)]))
print(ascii([n.text for n in order if isinstance(n, etree._ProcessingInstruction)]))
print(ascii(order.xpath("string(t:empty/following-sibling::text()[last()])", namespaces=ns)))
)PY";
  std::string py = Run("/usr/bin/python3 '" + script + "' '" + file + "'", status);
  EXPECT_EQ(status, 0) << py;
  // The parser reads each CR LF in content as a single LF, which is why the last line shows "\n"
  // around the joined CDATA text, while the CR written as a reference in the attribute is kept.
  EXPECT_EQ(py,
            "{urn:tavrelo.test}orders\n"
            "'a\"b\\'c & <d>\\t\\r\\n'\n"
            "false\n"
            "'x&amp;y < \\ufffd \\xfc\\ufffd'\n"
            "True\n"
            "['no - - here- ']\n"
            "['data ? > more']\n"
            "'\\n\\t\\traw ]]> text\\n\\t'\n");  // the pieces join to the given text
}

}  // namespace
}  // namespace qz
