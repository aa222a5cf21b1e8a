#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>

#include "xml/http_context.h"
#include "xml/uri.h"
#include "xml/xml_document.h"
#include "xml/xml_values.h"

namespace qz {
namespace {

// The expression the locations used to be read with; fine for short texts, and the reference
// the scanner is held to.
const std::regex& ReferencePattern() {
  static const std::regex pattern(
      R"(^(([^:/?#]+)://)?(((([^/?#@:]*)(:([^/?#@]*))?@)?(www.)?(([^/?#:]*)(:([0-9]{1,5}))?)))?((\/)([^?#]*))?(\?([^#]*))?(#(.*))?$)");
  return pattern;
}

void ExpectSameAsReference(const std::string& text) {
  std::smatch m;
  const bool expected = std::regex_match(text, m, ReferencePattern());
  TQZURIPatternParts parts;
  ASSERT_EQ(MatchURIPattern(text, parts), expected) << '"' << text << '"';
  if (!expected) return;
  EXPECT_EQ(parts.Scheme, m[2].str()) << '"' << text << '"';
  EXPECT_EQ(parts.Host, m[11].str()) << '"' << text << '"';
  EXPECT_EQ(parts.Path, m[16].str()) << '"' << text << '"';
  EXPECT_EQ(parts.Query, m[18].str()) << '"' << text << '"';
}

TEST(URIPattern, NamedShapes) {
  for (const char* text : {"",
                           "http://example.org/a.xsd",
                           "https://user:pw@www.example.org:8080/p/q?x=1#f",
                           "file:///C:/s/a.xsd",
                           "file://localhost/tmp/a.xsd",
                           "C:\\schemas\\a.xsd",
                           "types.xsd",
                           "urn:one",
                           "a:b",
                           "wwwxhost",
                           "www.example.com/zz",
                           "u@h:99999/x",
                           "u@h:123456/x",
                           "h:abc",
                           "user@host:abc",
                           "a://b#c\nd",
                           "a://b#c",
                           "://x",
                           "x:/y",
                           "?q",
                           "#f",
                           "a@b@c",
                           "u:p:q@h",
                           "www\n",
                           "www\nx",
                           "www\rx",
                           "a://b#c\rd",
                           "http://h:/p"})
    ExpectSameAsReference(text);
}

TEST(URIPattern, ReadsShortTextsAsTheExpressionDid) {
  static constexpr char kAlphabet[] = {':', '/', '?', '#', '@', 'w', '.', '1', 'a', '\n', '%'};
  std::mt19937 random(20261218);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 13, ' ');
    for (char& c : text) c = kAlphabet[random() % sizeof kAlphabet];
    ExpectSameAsReference(text);
    if (HasFailure()) return;
  }
}

// Locations and namespace URIs of a megabyte are read in one pass without deep recursion.
TEST(URIPattern, MegabyteLocationsAndNamespaces) {
  const std::string path(1 << 20, 'a');
  const std::string location = "file:///" + path;
  EXPECT_TRUE(HasURIScheme(location, "file"));
  EXPECT_FALSE(HasURIScheme(path));
  std::string local;
  ASSERT_TRUE(TryFileURIToPath(location, local));
  EXPECT_EQ(local, "/" + path);
  TQZURIPatternParts parts;
  ASSERT_TRUE(MatchURIPattern("http://" + path + ":80/" + path + "?" + path, parts));
  EXPECT_EQ(parts.Host.size(), path.size());
  EXPECT_EQ(parts.Query.size(), path.size());

  auto ns = CreateXMLNamespaces();
  ns->AddNamespace("ns", "urn:taken");
  const std::string uri = "http://example.org/" + std::string(1 << 20, 'z') + "%2F";
  EXPECT_EQ(GenerateNamespacePrefix(uri, ns.get()), "examp");
  EXPECT_EQ(GenerateNamespacePrefix("urn:" + std::string(1 << 20, '%') + "qq", ns.get()), "rnqq");
}

}  // namespace
}  // namespace qz
