/*
 * Exercises the libxml2 layer with real documents and hand-made error records. The cases cover
 * concurrent set-up, the wording of errors, the handling of entities, XPath selection with text
 * reading, and the stream callbacks. Exact messages are compared, so a change of format in the
 * layer shows up here.
 */
#include "xml/libxml_setup.h"

#include <gtest/gtest.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/errors/exceptions.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"
#include "storage/testing/failing_stream.h"

namespace qz {
namespace {

// Frees the document at the end of the scope, also when a failed ASSERT leaves the test early.
// FreeLibXml2Doc accepts null, so a holder without a document does no harm.
struct DocHolder {
  xmlDocPtr Doc;
  ~DocHolder() { FreeLibXml2Doc(Doc); }
};

TEST(LibXml2, InitialisationIsSafeFromManyThreads) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([] {
      // Each thread calls the set-up itself and parses at once, so a call that returned before the
      // set-up had finished could show as a failed parse.
      InitLibXml2();
      DocHolder d{ParseXMLMemory("<a><b>t</b></a>")};
      EXPECT_NE(d.Doc, nullptr);
    });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(LibXml2Initialized());
}

TEST(LibXml2, ParseErrorsCarryLineAndColumn) {
  try {
    ParseXMLMemory("<a>\n<b>\n<c></b></a>");
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Error parsing XML (line 3, position 12): Premature end of data in tag a line 1");
  }
  try {
    ParseXMLMemory("<a>", "mem.xml");
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    // Compares the start alone, leaving position and wording of libxml2's message open.
    EXPECT_TRUE(
        std::string(e.what()).starts_with("Error parsing XML at address \"mem.xml\" (line 1"))
        << e.what();
  }
  EXPECT_THROW(ParseXMLMemory(""), EQZException);
}

TEST(LibXml2, ErrorRecords) {
  xmlError err{};
  err.code = XML_ERR_DOCUMENT_EMPTY;
  err.message = const_cast<char*>("Document is empty\n");
  EXPECT_STREQ(CreateLibXml2Error(&err)->what(), "libxml2 error (code 4): Document is empty");
  // Without a line the parse error keeps the generic text.
  EXPECT_STREQ(CreateXMLParseError(&err)->what(), "libxml2 error (code 4): Document is empty");
  // From here the record has a line, which switches the text from the generic form to the one with
  // a position.
  err.line = 3;
  err.int2 = 7;
  EXPECT_STREQ(CreateXMLParseError(&err)->what(),
               "Error parsing XML (line 3, position 7): Document is empty");
  EXPECT_STREQ(CreateXMLParseError(&err, nullptr, "http://h/x.xsd")->what(),
               "Error parsing XML at address \"http://h/x.xsd\" (line 3, position 7): Document is "
               "empty");
  // The line is still 3, so this also shows that the memory code wins over the position.
  err.code = XML_ERR_NO_MEMORY;
  EXPECT_NE(dynamic_cast<EOutOfMemory*>(CreateXMLParseError(&err).get()), nullptr);

  auto inner = std::make_shared<EQZException>("stream broke");
  err.code = 0;
  // Needed for the call with two nulls below, which reads the thread's last error and would
  // otherwise find one left by an earlier parse.
  xmlResetLastError();
  auto e = CreateLibXml2Error(&err, inner);
  // With code 0 the inner exception itself comes back as a copy, without a libxml2 prefix around
  // it.
  EXPECT_STREQ(e->what(), "stream broke");
  EXPECT_STREQ(CreateLibXml2Error(nullptr, nullptr)->what(), "Unknown error libxml2");
  err.code = XML_ERR_DOCUMENT_EMPTY;
  auto wrapped = CreateLibXml2Error(&err, inner);
  ASSERT_NE(wrapped->InnerException(), nullptr);
  EXPECT_STREQ(wrapped->InnerException()->what(), "stream broke");
}

TEST(LibXml2, OutsideDocumentsLoadNothingAndExpandNoEntities) {
  // An array and not a pointer to a literal, because mkstemp writes the final name over the X
  // characters.
  char path[] = "/tmp/xmlsecretXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "SECRET123", 9), 9);
  close(fd);
  // An external entity naming a local file must not be read, and no entity is substituted.
  std::string text =
      std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file://") + path +
      "\"><!ENTITY y \"inner\">]>\n<r><a>&x;</a><b>&y;</b></r>";
  // Parsed while the file still exists; after the unlink a missing text would prove nothing.
  DocHolder d{ParseXMLMemory(text)};
  unlink(path);
  ASSERT_NE(d.Doc, nullptr);
  xmlNodePtr root = xmlDocGetRootElement(d.Doc);
  xmlNodePtr a = XPathSelectNode(root, "a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->children, nullptr);
  EXPECT_EQ(a->children->type, XML_ENTITY_REF_NODE);
  xmlEntityPtr x = xmlGetDocEntity(d.Doc, BAD_CAST "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->children, nullptr);  // never loaded
  // Collects the text of the whole tree, so the file's content would show up wherever it had been
  // put.
  xmlChar* content = xmlNodeGetContent(root);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(content)).find("SECRET"), std::string::npos);
  xmlFree(content);
  EXPECT_EQ(XPathSelectNode(root, "b")->children->type, XML_ENTITY_REF_NODE);
  EXPECT_EQ(kLibXml2ParseOptions & XML_PARSE_NOENT, 0);
  EXPECT_NE(kLibXml2ParseOptions & XML_PARSE_NONET, 0);
  EXPECT_NE(kLibXml2ParseOptions & XML_PARSE_NOBLANKS, 0);
}

TEST(LibXml2, XPathAndNodeText) {
  // The elements below r are p:e, m and c; the comment is no element, which is why "*" finds three
  // nodes.
  DocHolder d{
      ParseXMLMemory("<r xmlns='urn:d' xmlns:p='urn:p' a='1' b='x&amp;y'><p:e>t</p:e><m>t<i/></m>"
                     "<!--note--><c><![CDATA[cd]]></c></r>")};
  xmlNodePtr root = xmlDocGetRootElement(d.Doc);
  EXPECT_EQ(XPathSelectNode(root, ""), nullptr);
  EXPECT_EQ(XPathSelectNode(nullptr, "*"), nullptr);
  EXPECT_EQ(XPathSelectNode(root, "count(*)"), nullptr);  // a number, not nodes
  std::vector<xmlNodePtr> nodes;
  XPathSelectNodes(nodes, root, "*");
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(GetXMLNodeQName(nodes[0]), "p:e");
  EXPECT_EQ(GetXMLNodeQName(nodes[1]), "m");  // default namespace: bare name
  // The document node returns its own name, here none, before a namespace is looked at.
  EXPECT_EQ(GetXMLNodeQName(reinterpret_cast<xmlNodePtr>(d.Doc)), "");
  EXPECT_EQ(GetXMLNodeText(nodes[0]), "t");
  EXPECT_EQ(GetXMLNodeText(nodes[1]), "");  // text and an element
  EXPECT_EQ(GetXMLNodeText(nodes[2]), "cd");
  XPathSelectNodes(nodes, root, "comment()");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(GetXMLNodeText(nodes[0]), "note");
  EXPECT_EQ(GetXMLProp(root, "a"), "1");
  EXPECT_EQ(GetXMLProp(root, "b"), "x&y");
  EXPECT_EQ(GetXMLProp(root, "none"), "");
  // A malformed expression raises, unlike one that merely matches nothing.
  EXPECT_THROW(XPathSelectNode(root, "///"), EQZException);

  // A context passed in stays with the caller: the selection must not free it, so it is freed here
  // once.
  xmlXPathContextPtr ctx = xmlXPathNewContext(d.Doc);
  EXPECT_NE(XPathSelectNode(root, "node()", ctx), nullptr);
  xmlXPathFreeContext(ctx);
}

TEST(LibXml2, CallbacksKeepStreamErrors) {
  testing::TFaultPlan plan;
  plan.FailAll(testing::TFaultOp::Read, testing::TFault::Raising("read failed"))
      .FailAll(testing::TFaultOp::Write, testing::TFault::Raising("write failed"));
  testing::TFailingStream failing(plan);
  TQZLibXmlIOContext io;
  io.PlainStream = &failing;
  char buf[8];
  EXPECT_EQ(PlainStreamReadCallback(&io, buf, 8), -1);
  ASSERT_NE(io.Error, nullptr);
  EXPECT_STREQ(io.Error->what(), "read failed");
  // The write uses the same context, so its error takes the place of the read error.
  EXPECT_EQ(PlainStreamWriteCallback(&io, buf, 8), -1);
  EXPECT_STREQ(io.Error->what(), "write failed");

  TQZMemoryStream memory(std::vector<uint8_t>{'<', 'a', '/', '>'});
  Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(&memory, true, false);
  TQZLibXmlIOContext ok;
  ok.Stream = stream.get();
  // The refused length must not consume anything: the next read still gets the four bytes.
  EXPECT_EQ(StreamReadCallback(&ok, buf, -1), 0);
  EXPECT_EQ(StreamReadCallback(&ok, buf, 8), 4);
  EXPECT_EQ(std::memcmp(buf, "<a/>", 4), 0);
  EXPECT_EQ(ok.Error, nullptr);

  // The same failing stream, now behind the adapter, shows that errors raised below the interface
  // are caught as well.
  Ref<IQZStream> bad = TQZInterfacedStreamAdapter::CreateIntf(&failing, true, false);
  TQZLibXmlIOContext broken;
  broken.Stream = bad.get();
  EXPECT_EQ(StreamReadCallback(&broken, buf, 8), -1);
  ASSERT_NE(broken.Error, nullptr);
}

}  // namespace
}  // namespace qz
