/*
 * Checks the document, the namespace registry, the attribute set and the sinks through the
 * interfaces the factory functions return, plus the free prefix generator. The node IDs that the
 * Add calls answer are fed to the getters, and -1 stands for "no node" in the answers. A test
 * builds its own objects, but the steps inside it share them, so reordering lines can change the
 * expected results further down. Errors are compared by their full message text, so rewording a
 * message breaks tests here.
 */
#include "xml/xml_document.h"

#include <gtest/gtest.h>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "xml/xml_values.h"

namespace qz {
namespace {

using testing::ErrorOf;

TEST(XmlDocument, NewDocumentHoldsOnlyTheDocumentNode) {
  auto doc = CreateXMLDocument();
  EXPECT_EQ(doc->GetNodeCount(), 1);
  EXPECT_EQ(doc->GetDocumentNode(), 0);
  EXPECT_EQ(doc->GetNodeType(0), ntDocument);
  EXPECT_EQ(doc->GetParent(0), -1);
  EXPECT_EQ(doc->GetRootElement(), -1);
  // Only a lower bound is checked, so the initial capacity may be raised freely.
  EXPECT_GE(doc->GetCapacity(), 1024);
  // With one node the valid IDs end at 0. The -1 that getters answer for "no node" is refused as
  // input just like an ID past the end.
  EXPECT_EQ(ErrorOf([&] { doc->GetNodeType(1); }), "Unknown node ID: 1");
  EXPECT_EQ(ErrorOf([&] { doc->GetNext(-1); }), "Unknown node ID: -1");
}

TEST(XmlDocument, DocumentOrderPutsAttributesBeforeChildren) {
  auto doc = CreateXMLDocument();
  int64_t r = doc->AddRootElement("r", "");
  int64_t a = doc->AddElement(r, "a", "");
  int64_t t = doc->AddText(a, "x");
  int64_t b = doc->AddElement(r, "b", "");
  int64_t at1 = doc->AddAttribute(r, "k", "", "1");  // added after the children
  int64_t at2 = doc->AddAttribute(r, "m", "", "2");

  std::vector<int64_t> order;
  // The loop must stop at -1 before calling again, because GetNext(-1) raises.
  for (int64_t n = 0; n >= 0; n = doc->GetNext(n)) order.push_back(n);
  // In XML text attributes stand in the start tag, ahead of any content, so the walk has to meet
  // them right after r although they were added last.
  EXPECT_EQ(order, (std::vector<int64_t>{0, r, at1, at2, a, t, b}));
  EXPECT_EQ(doc->GetFirstChild(r), a);  // the first child added
  EXPECT_EQ(doc->GetLastChild(r), b);
  EXPECT_EQ(doc->GetLastAttribute(r), at2);
  EXPECT_EQ(doc->GetLastDescendant(r), b);
  EXPECT_EQ(doc->GetLastDescendant(a), t);
  // A node with nothing below it answers -1, not its own ID.
  EXPECT_EQ(doc->GetLastDescendant(t), -1);

  // Attributes only: the last attribute is the last child.
  int64_t e = doc->AddElement(b, "e", "");
  int64_t e1 = doc->AddAttribute(e, "p", "", "");
  int64_t e2 = doc->AddAttribute(e, "q", "", "v");
  EXPECT_EQ(doc->GetLastChild(e), e2);
  EXPECT_EQ(doc->GetFirstChild(e), e1);
  // An empty string counts as a value. The node store tells the two apart by position: a negative
  // Value entry means there is none.
  EXPECT_TRUE(doc->HasValue(e1));
  EXPECT_EQ(doc->GetValue(e1), "");
  EXPECT_FALSE(doc->HasValue(e));
  EXPECT_EQ(doc->GetName(e2), "q");
}

TEST(XmlDocument, TextCommentAndCData) {
  auto doc = CreateXMLDocument();
  int64_t r = doc->AddRootElement("r", "");
  int64_t count = doc->GetNodeCount();
  // Empty text adds nothing and answers -1, so the result is not always a usable node ID. An empty
  // comment or CDATA section, in contrast, still becomes a node.
  EXPECT_EQ(doc->AddText(r, ""), -1);
  EXPECT_EQ(doc->GetNodeCount(), count);
  int64_t c = doc->AddComment(r, "");
  EXPECT_EQ(doc->GetNodeType(c), ntComment);
  EXPECT_TRUE(doc->HasValue(c));

  // A CDATA section cannot contain "]]>", so the text is cut between "]]" and ">" at each
  // occurrence. Two occurrences give three nodes, and their values joined together restore the
  // input.
  auto ids = doc->AddCData(r, "a]]>b]]>c");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(doc->GetValue(ids[0]), "a]]");
  EXPECT_EQ(doc->GetValue(ids[1]), ">b]]");
  EXPECT_EQ(doc->GetValue(ids[2]), ">c");
  EXPECT_EQ(doc->AddCData(r, "").size(), 1u);
}

TEST(XmlDocument, AdditionRules) {
  auto doc = CreateXMLDocument();
  int64_t r = doc->AddRootElement("r", "");
  int64_t t = doc->AddText(r, "x");
  struct Case {
    // The lambdas capture the document and IDs by reference and run only in the loop below, all
    // against the same document.
    std::function<void()> Add;
    std::string Message;
  } cases[] = {
      {[&] { doc->AddRootElement("s", ""); }, "Document root element already exists"},
      {[&] { doc->AddText(0, "x"); },
       "The operation of node addition of 'Text' type is not allowed on the node of 'Document' "
       "type"},
      {[&] { doc->AddAttribute(0, "a", "", "v"); },
       "The operation of node addition of 'Attribute' type is not allowed on the node of "
       "'Document' type"},
      {[&] { doc->AddElement(t, "e", ""); },
       "The operation of node addition of 'Element' type is not allowed on the node of 'Text' "
       "type"},
      {[&] { doc->AddProcessingInstruction(r, "xml", "v"); },
       "\"xml\" parser instruction name reserved"},
      // Every letter case of "xml" is reserved by XML 1.0.
      {[&] { doc->AddProcessingInstruction(r, "XmL", "v"); },
       "\"xml\" parser instruction name reserved"},
      {[&] { doc->AddElement(r, "1a", ""); },
       "XML \"1a\" identifier cannot start with \"1\" character"},
      {[&] { doc->AddAttribute(r, "a b", "", ""); },
       "XML \"a b\" identifier cannot contain \" \" character"},
      {[&] { doc->AddElement(r, "a\xC3", ""); },
       "XML \"a\xC3\" identifier cannot contain \"\xC3\" character"},
      // Empty names would be written as "<>" or "< ="v"": refused.
      {[&] { doc->AddElement(r, "", ""); }, "XML identifier cannot be empty"},
      {[&] { doc->AddAttribute(r, "", "", "v"); }, "XML identifier cannot be empty"},
      {[&] { doc->AddProcessingInstruction(r, "", "v"); }, "XML identifier cannot be empty"},
      {[&] { doc->AddSink("s", t); },
       "XML recipient can only be the 'document' or 'element' node type"},
      // The parent is checked first, also when there is no text to add.
      {[&] { doc->AddText(99, ""); }, "Unknown node ID: 99"},
      {[&] { doc->AddText(-1, ""); }, "Unknown node ID: -1"},
  };
  for (const auto& c : cases) {
    // Nodes cannot be taken out again, so a refused addition has to fail before anything is
    // appended.
    int64_t before = doc->GetNodeCount();
    EXPECT_EQ(ErrorOf(c.Add), c.Message);
    EXPECT_EQ(doc->GetNodeCount(), before) << c.Message;
  }
  // The literal is split because a hex escape takes in every hex digit that follows: the "be" of
  // "ber" would otherwise become part of \xBC.
  EXPECT_NO_THROW(doc->AddElement(r,
                                  "\xC3\xBC"
                                  "ber",
                                  ""));  // u with diaeresis
  EXPECT_NO_THROW(doc->AddElement(r, "p:a-b.c_1", ""));
}

TEST(XmlDocument, FailedNameCheckRegistersNoPrefix) {
  auto doc = CreateXMLDocument();
  int64_t r = doc->AddRootElement("r", "");
  EXPECT_THROW(doc->AddElement(r, "1x", "urn:new"), EQZException);
  EXPECT_THROW(doc->AddAttribute(r, "1x", "urn:new", "v"), EQZException);
  // The name has to be checked before a prefix is made for "urn:new", or the failed calls would
  // leave an entry that no node uses.
  EXPECT_TRUE(doc->GetNamespaces()->GetPrefixes().empty());
}

TEST(XmlDocument, NamespacePrefixesAndDefaultNamespace) {
  TQZXMLDocumentOptions options;
  options.DefaultNamespace = "urn:a";
  auto doc = CreateXMLDocument(options);
  int64_t r = doc->AddRootElement("r", "urn:a");
  EXPECT_EQ(doc->GetName(r), "r");
  // GetFirstChild falls back to the first attribute while an element has no real children, which
  // is how the declarations are reached here and below.
  int64_t decl = doc->GetFirstChild(r);
  EXPECT_EQ(doc->GetNodeType(decl), ntAttribute);
  EXPECT_EQ(doc->GetName(decl), "xmlns");
  EXPECT_EQ(doc->GetValue(decl), "urn:a");

  int64_t b = doc->AddElement(r, "b", "http://example.org/b");
  EXPECT_EQ(doc->GetName(b), "ns:b");
  int64_t c = doc->AddElement(r, "c", "http://www.contoso.com/schemas/orders");
  EXPECT_EQ(doc->GetName(c), "cntsc:c");  // letters of host and path, without i, j, o, u
  int64_t b2 = doc->AddElement(c, "b2", "http://example.org/b");
  EXPECT_EQ(doc->GetName(b2), "ns:b2");  // the registered prefix is reused
  int64_t same = doc->AddElement(r, "s", "urn:a");
  EXPECT_EQ(doc->GetName(same), "s");
  EXPECT_EQ(doc->GetFirstChild(same), -1);  // no declaration

  // The default namespace in effect under r is "urn:a", so an element without a namespace needs
  // xmlns="" or a reader would place it in "urn:a".
  int64_t none = doc->AddElement(r, "n", "");
  EXPECT_EQ(doc->GetName(none), "n");
  int64_t undecl = doc->GetFirstChild(none);
  ASSERT_GE(undecl, 0);
  EXPECT_EQ(doc->GetName(undecl), "xmlns");
  EXPECT_EQ(doc->GetValue(undecl), "");
  // Below the undeclared default, the document namespace is declared again.
  int64_t again = doc->AddElement(none, "m", "urn:a");
  EXPECT_EQ(doc->GetName(again), "m");
  EXPECT_EQ(doc->GetValue(doc->GetFirstChild(again)), "urn:a");

  // Unprefixed attributes do not take the default namespace in XML, so a namespaced attribute
  // needs a prefix. The test registers none for this URI, yet gets "xsi".
  int64_t at = doc->AddAttribute(r, "type", std::string(XMLSchemaInstanceNamespaceURI), "x");
  EXPECT_EQ(doc->GetName(at), "xsi:type");
}

TEST(XmlDocument, GenerateNamespacePrefix) {
  // All calls share this registry, so an expected prefix depends on the ones handed out above it.
  auto ns = CreateXMLNamespaces();
  EXPECT_EQ(GenerateNamespacePrefix(XMLSchemaNamespaceURI, ns.get()), "xs");
  EXPECT_EQ(GenerateNamespacePrefix(XMLSchemaNamespaceURI, ns.get()), "xs");
  EXPECT_EQ(GenerateNamespacePrefix("urn:Tavrelo.Settings", ns.get()), "tvr");
  // This URI yields "tvr" as well, in lower case despite its capitals. That prefix belongs to
  // another URI by now, so a number is appended, starting at 1.
  EXPECT_EQ(GenerateNamespacePrefix("http://TAVRELO.example/x", ns.get()), "tvr1");
  EXPECT_EQ(GenerateNamespacePrefix("urn:one", ns.get()), "ns");
  EXPECT_EQ(GenerateNamespacePrefix("http://h/%ab%CDzz", ns.get()), "hzz");  // escapes dropped
  EXPECT_EQ(GenerateNamespacePrefix("http://www.example.com/a?q=1", ns.get()), "examp");
  EXPECT_EQ(GenerateNamespacePrefix("urn:iou", ns.get()), "rn");
  EXPECT_EQ(GenerateNamespacePrefix("http://www.example.com/zz", ns.get()), "examp1");
  EXPECT_EQ(GenerateNamespacePrefix("1234", ns.get()), "ns1");  // no letters
  // The generator registers what it returns, and the URI keeps its letter case.
  EXPECT_EQ(ns->GetNamespaceURI("tvr1"), "http://TAVRELO.example/x");
}

TEST(XmlNamespaces, BindMoveAndRemove) {
  auto ns = CreateXMLNamespaces();
  ns->AddNamespace("p", "u1");
  ns->AddNamespace("b", "u1");
  ns->AddNamespace("A", "u1");
  ns->AddNamespace("a", "u1");  // differs from "A" in case only: listed once
  ASSERT_NE(ns->FindPrefixes("u1"), nullptr);
  // The list comes back sorted, not in the order of addition (p, b, A).
  EXPECT_EQ(*ns->FindPrefixes("u1"), (std::vector<std::string>{"A", "b", "p"}));

  // A prefix stands for one URI at a time, so binding it again also takes it out of the list of
  // "u1".
  ns->AddNamespace("p", "u2");
  EXPECT_EQ(ns->GetNamespaceURI("p"), "u2");
  EXPECT_EQ(*ns->FindPrefixes("u1"), (std::vector<std::string>{"A", "b"}));
  // Removing an unknown prefix is not an error.
  ns->RemovePrefix("zz");
  ns->RemovePrefix("p");
  // Once its last prefix is gone a URI has no list at all: the answer is null, not an empty list.
  EXPECT_EQ(ns->FindPrefixes("u2"), nullptr);
  EXPECT_EQ(ns->GetNamespaceURI("p"), "");
  ns->RemoveNamespace("u1");
  EXPECT_EQ(ns->FindPrefixes("u1"), nullptr);
  EXPECT_EQ(ns->GetNamespaceURI("b"), "");
  // RemoveNamespace drops the prefixes listed for the URI. "a" was not listed beside "A", so it
  // stays registered.
  EXPECT_EQ(ns->GetPrefixes(), (std::vector<std::string>{"a"}));
  ns->Clear();
  EXPECT_TRUE(ns->GetPrefixes().empty());
}

TEST(XmlAttributes, QualifiedNamesAndIndex) {
  auto attrs = CreateXMLAttributes();
  attrs->Add("p:a", "urn:p", "1");
  attrs->Add("b", "", "2");
  attrs->Add("p:a", "urn:p", "3");  // takes over the index entry
  EXPECT_EQ(attrs->GetCount(), 3);
  EXPECT_EQ(attrs->GetPrefix(0), "p");
  EXPECT_EQ(attrs->GetLocalName(0), "a");
  EXPECT_EQ(attrs->GetQName(0), "p:a");
  EXPECT_EQ(attrs->GetQName(1), "b");
  EXPECT_EQ(attrs->GetURI(0), "urn:p");
  EXPECT_EQ(attrs->IndexOf("p:a"), 2);
  EXPECT_EQ(attrs->IndexOf("x"), -1);
  // IndexOf answers the latest entry of a repeated name (2), while IndexOfFrom looks from the
  // given position on and finds the first (0).
  EXPECT_EQ(attrs->IndexOfFrom("p:a", 0), 0);
  EXPECT_EQ(attrs->IndexOfFrom("b", 0), 1);
  // The prefix alone decides: "p:other" was never added, but "p" is known from "p:a".
  EXPECT_EQ(attrs->GetURIByQName("p:other"), "urn:p");
  EXPECT_EQ(attrs->GetValueByQName("p:a"), "3");
  // A missing name becomes index -1 and fails the ordinary range check, whose upper bound is the
  // count less one.
  EXPECT_EQ(ErrorOf([&] { attrs->GetValueByQName("nope"); }),
            "Index value -1 of \"Items\" parameter is out of [0; 2] range");
  EXPECT_EQ(ErrorOf([&] { attrs->GetValue(3); }),
            "Index value 3 of \"Items\" parameter is out of [0; 2] range");
  attrs->Clear();
  EXPECT_EQ(attrs->GetCount(), 0);
  EXPECT_EQ(attrs->GetURIByQName("p:a"), "");
}

TEST(XmlDocument, SinksNeverKeepTheDocumentAlive) {
  Ref<IQZXMLSink> kept;
  {
    auto doc = CreateXMLDocument();
    int64_t r = doc->AddRootElement("r", "");
    doc->AddSink("root", r);
    doc->AddSink("doc", 0);
    doc->AddSink("root", 0);  // replaces
    auto sinks = doc->GetSinks();
    ASSERT_EQ(sinks.size(), 2u);
    for (auto& s : sinks) {
      EXPECT_EQ(s->GetNodeID(), 0);
      EXPECT_EQ(s->GetDocument().get(), doc.get());
    }
    kept = sinks[0];
  }
  // The sink outlives its document and then answers null. A counted reference back to the document
  // would form a cycle, since the document holds its sinks, and neither would be freed.
  EXPECT_EQ(kept->GetDocument().get(), nullptr);
}

}  // namespace
}  // namespace qz
