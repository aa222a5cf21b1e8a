#include "xml/http_context.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "core/exceptions.h"
#include "xml/libxml_setup.h"
#include "xml/testing/loopback_server.h"

namespace qz {
namespace {

using testing::TLogCapture;
using testing::TLoopbackServer;
using testing::TTempDir;

template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

std::string ReadAll(IQZStream& s) {
  std::string out(static_cast<size_t>(s.get_Size() - s.get_Position()), '\0');
  if (!out.empty())
    s.ReadBuffer(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

TEST(XMLLocations, SchemesAndFileURIs) {
  EXPECT_TRUE(HasURIScheme("http://example.org/a.xsd"));
  EXPECT_TRUE(HasURIScheme("https://example.org/a.xsd", "https"));
  EXPECT_FALSE(HasURIScheme("https://example.org/a.xsd", "http"));
  EXPECT_FALSE(HasURIScheme("C:\\schemas\\a.xsd"));  // a drive letter is not a scheme
  EXPECT_FALSE(HasURIScheme("types.xsd"));

  struct Case {
    const char* in;
    bool ok;
    const char* path;
  } cases[] = {
      {"file://localhost/tmp/a.xsd", true, "/tmp/a.xsd"},
      {"file:///tmp/a.xsd", true, "/tmp/a.xsd"},
      {"file:///C:/s/a.xsd", true, "C:/s/a.xsd"},
      {"file://server/tmp/a.xsd", false, "file://server/tmp/a.xsd"},
      {"http://localhost/a.xsd", false, "http://localhost/a.xsd"},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(TryFileURIToPath(c.in, path), c.ok) << c.in;
    EXPECT_EQ(path, c.path) << c.in;
  }
}

TEST(XMLLocations, ResolvesAgainstWebBasesAndStorages) {
  TTempDir dir;
  dir.Write("data/schemas/main.xsd", "<x/>");
  dir.Write("outside.xsd", "<x/>");
  Ref<IQZFileStorage> storage = testing::ConfinedStorageAt(dir.Path(), "data");
  bool remote = false;

  std::string loc = "types.xsd";
  EXPECT_TRUE(ResolveResourceLocation(loc, storage.get(), "http://h.org/s/main.xsd", remote));
  EXPECT_TRUE(remote);
  EXPECT_EQ(loc, "http://h.org/s/types.xsd");

  loc = "types.xsd";
  EXPECT_TRUE(ResolveResourceLocation(loc, storage.get(), "/schemas/main.xsd", remote));
  EXPECT_FALSE(remote);
  EXPECT_EQ(loc, "/schemas/types.xsd");

  loc = "ftp://h.org/a.xsd";
  EXPECT_TRUE(ResolveResourceLocation(loc, storage.get(), "/schemas/main.xsd", remote));
  EXPECT_TRUE(remote);  // the caller decides which schemes it fetches

  // Local files: only those inside the storage.
  loc = "file://" + dir.Path() + "/data/schemas/main.xsd";
  EXPECT_TRUE(ResolveResourceLocation(loc, storage.get(), "/schemas/main.xsd", remote));
  EXPECT_EQ(loc, "/schemas/main.xsd");
  loc = "file://" + dir.Path() + "/outside.xsd";
  EXPECT_FALSE(ResolveResourceLocation(loc, storage.get(), "/schemas/main.xsd", remote));
  loc = "types.xsd";
  EXPECT_FALSE(ResolveResourceLocation(loc, nullptr, "/schemas/main.xsd", remote));
}

TEST(XMLDocumentLoader, ParsesTextsAndStorageFilesWithTheirBaseAddress) {
  TQZXMLDocumentLoader loader;
  EXPECT_EQ(
      ErrorOf([&] { FreeLibXml2Doc(loader.LoadFromString("")); }).rfind("Error parsing XML", 0),
      0u);
  _xmlDoc* doc = loader.LoadFromString("<a><b>x</b></a>");
  EXPECT_EQ(GetXMLNodeText(xmlFirstElementChild(xmlDocGetRootElement(doc))), "x");
  FreeLibXml2Doc(doc);

  TTempDir dir;
  dir.Write("a/b.xsd", "<root/>");
  Ref<IQZFileStorage> storage = testing::ConfinedStorageAt(dir.Path(), ".");
  doc = loader.LoadFromURI(storage.get(), "/a/b.xsd");
  ASSERT_TRUE(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(doc->URL), "/$filestorage/a/b.xsd");
  FreeLibXml2Doc(doc);

  // An entity that names a file is never read.
  dir.Write("secret.txt", "TOP-SECRET");
  dir.Write("a/x.xml", "<!DOCTYPE r [<!ENTITY s SYSTEM \"../secret.txt\">]><r>&s;</r>");
  doc = loader.LoadFromURI(storage.get(), "/a/x.xml");
  xmlChar* all = xmlNodeGetContent(xmlDocGetRootElement(doc));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all)).find("TOP-SECRET"), std::string::npos);
  xmlFree(all);
  FreeLibXml2Doc(doc);
}

TEST(HTTPContext, GetsFromALoopbackServerAndLogsEveryRequest) {
  TLoopbackServer server;
  server.Serve("/a.xsd", {200, "<schema/>", false});
  TLogCapture log;
  TQZXMLDocumentLoader loader;
  Ref<IQZStream> stream;
  std::unique_ptr<THTTPContext> ctx;
  loader.HttpGet(stream, server.URL("/a.xsd"), false, ctx);
  ASSERT_TRUE(stream);
  EXPECT_EQ(ReadAll(*stream), "<schema/>");
  EXPECT_TRUE(ctx->IsSuccess());
  EXPECT_EQ(ctx->GetStatusText(), "OK");
  std::string header;
  EXPECT_TRUE(ctx->EnumerateHeaders([&](std::string_view n, std::string_view v) {
    if (n == "X-Test") header = v;
    return true;
  }));
  EXPECT_EQ(header, "yes");
  EXPECT_TRUE(log.Logger->Contains("HTTP GET " + server.URL("/a.xsd") + ": 200"));

  loader.HttpGet(stream, server.URL("/missing.xsd"), false, ctx);
  EXPECT_FALSE(ctx->IsSuccess());
  EXPECT_EQ(ctx->GetStatusCode(), 404);
  EXPECT_TRUE(log.Logger->Contains(": 404"));
}

TEST(HTTPContext, RefusesOtherSchemesOversizedAndSlowResponses) {
  TLoopbackServer server;
  server.Serve("/big", {200, std::string(5000, 'x'), false});
  server.Serve("/slow", {200, "", true});
  TLogCapture log;

  std::unique_ptr<THTTPContext> ctx = THTTPContext::CreateDefault();
  ctx->CreateTransport();
  EXPECT_EQ(ErrorOf([&] {
              ctx->Execute("file:///etc/hostname", "GET", nullptr, false);
            }).rfind("HTTP request to file:///etc/hostname failed: ", 0),
            0u);
  ctx->MaxResponseSize = 1000;
  EXPECT_EQ(ErrorOf([&] { ctx->Execute(server.URL("/big"), "GET", nullptr, false); }),
            "HTTP request to " + server.URL("/big") + " failed: response exceeds 1000 bytes");
  ctx->TimeoutMs = 300;
  EXPECT_NE(ErrorOf([&] { ctx->Execute(server.URL("/slow"), "GET", nullptr, false); }),
            "(no error)");
  EXPECT_TRUE(log.Logger->Contains("HTTP GET " + server.URL("/slow") + " failed: "));
}

}  // namespace
}  // namespace qz
