#include "xml/http_context.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "xml/libxml_setup.h"
#include "xml/testing/loopback_server.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TLogCapture;
using testing::TLoopbackServer;
using testing::TTempDir;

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

// Web locations resolve by the program's URI routines, as every address it sends to: dot
// segments climb, a reference's query stays its own, an empty reference keeps the base query.
TEST(XMLLocations, WebReferencesResolveByTheProgramsURIRoutines) {
  struct Case {
    const char* Base;
    const char* Reference;
    const char* Resolved;
  };
  const Case cases[] = {
      {"http://h.org/a/b/main.xsd", "../c/types.xsd?v=2", "http://h.org/a/c/types.xsd?v=2"},
      {"http://h.org/a/main.xsd?v=1", "", "http://h.org/a/main.xsd?v=1"},
      {"https://h.org/a/main.xsd", "/x/./y.xsd", "https://h.org/x/y.xsd"},
      {"https://h.org/a/main.xsd", "//other.org/z.xsd", "https://other.org/z.xsd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolveRelativeURI(c.Base, c.Reference), c.Resolved) << c.Reference;
    std::string loc = c.Reference;
    bool remote = false;
    if (*c.Reference) {
      EXPECT_TRUE(ResolveResourceLocation(loc, nullptr, c.Base, remote));
      EXPECT_TRUE(remote);
      EXPECT_EQ(loc, c.Resolved);
    }
  }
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

TEST(XMLDocumentLoader, AStreamFailureIsTheInnerException) {
  // Reading /proc/self/mem at offset 0 fails (nothing is mapped there): the stream raises.
  Ref<IQZFileStorage> storage = testing::RootStorageAt("/proc/" + std::to_string(::getpid()));
  TQZXMLDocumentLoader loader;
  try {
    FreeLibXml2Doc(loader.LoadFromURI(storage.get(), "mem"));
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    ASSERT_TRUE(e.InnerException()) << e.Message();
    EXPECT_NE(e.Message(), e.InnerException()->Message());
    EXPECT_EQ(e.InnerException()->Message(), "System error, (OS Code 5):\r\nInput/output error")
        << e.InnerException()->Message();
  }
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
  EXPECT_EQ(ctx->GetMimeType(), "application/xml");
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

// The log and the messages name the address without its password and its query's values.
TEST(HTTPContext, TheLogShowsNoPasswordAndNoQueryValue) {
  TLoopbackServer server;
  server.Serve("/a.xsd?key=s3cret&v=1", {200, "<schema/>", false});
  TLogCapture log;
  std::unique_ptr<THTTPContext> ctx = THTTPContext::CreateDefault();
  ctx->CreateTransport();
  ctx->Execute(server.URL("/a.xsd?key=s3cret&v=1"), "GET", nullptr, false);
  EXPECT_TRUE(ctx->IsSuccess());
  EXPECT_TRUE(
      log.Logger->Contains("HTTP GET " + server.URL("/a.xsd?key=********&v=********") + ": 200"));
  const std::string error = ErrorOf(
      [&] { ctx->Execute("http://user:pa55@127.0.0.1:1/x?key=s3cret", "GET", nullptr, false); });
  EXPECT_EQ(error.rfind("HTTP request to http://user:***@127.0.0.1:1/x?key=******** failed: ", 0),
            0u)
      << error;
  for (const std::string& line : log.Logger->Lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("pa55"), std::string::npos) << line;
  }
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
  EXPECT_EQ(ErrorOf([&] {
              ctx->Execute(server.URL("/slow"), "GET", nullptr, false);
            }).rfind("HTTP request to " + server.URL("/slow") + " failed: Operation timed out", 0),
            0u);
  EXPECT_TRUE(log.Logger->Contains("HTTP GET " + server.URL("/slow") + " failed: "));
}

// An HTTPS server on 127.0.0.1 (python3's ssl module) with a certificate of a certificate
// authority made for the test with the openssl tool. "/ok" answers 200, "/down" redirects to
// the plain-HTTP address given. The server ends itself after 30 seconds at the latest.
class TLSServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v openssl >/dev/null && command -v /usr/bin/python3 >/dev/null"))
      GTEST_SKIP() << "openssl or python3 missing";
    const std::string d = fDir.Path();
    const std::string script = R"(set -e; cd ')" + d + R"(';
      openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=TestCA
      openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1
      printf 'subjectAltName=IP:127.0.0.1\n' > ext.cnf
      openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 -extfile ext.cnf
    )";
    ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
    fDir.Write("server.py", R"PY(
import http.server, os, ssl, sys, threading
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/down":
            self.send_response(302); self.send_header("Location", sys.argv[2])
            self.send_header("Content-Length", "0"); self.end_headers(); return
        body = b"<secure/>"
        self.send_response(200); self.send_header("Content-Length", str(len(body)))
        self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(os.path.join(sys.argv[1], "srv.pem"), os.path.join(sys.argv[1], "srv.key"))
srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
threading.Timer(30, lambda: os._exit(0)).start()
print(os.getpid(), srv.server_address[1], flush=True)
srv.serve_forever()
)PY");
    fServer =
        popen(("/usr/bin/python3 '" + d + "/server.py' '" + d + "' '" + fPlain.URL("/plain") + "'")
                  .c_str(),
              "r");
    ASSERT_TRUE(fServer);
    ASSERT_EQ(fscanf(fServer, "%d %d", &fPid, &fPort), 2);
  }
  void TearDown() override {
    if (fPid > 0) ::kill(fPid, SIGTERM);
    if (fServer) pclose(fServer);
  }
  std::string URL(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(fPort) + path;
  }

  TTempDir fDir;
  TLoopbackServer fPlain;
  FILE* fServer = nullptr;
  int fPid = 0, fPort = 0;
};

TEST_F(TLSServer, VerifiesAgainstTheGivenAuthorityAndNeverDowngrades) {
  fPlain.Serve("/plain", {200, "<plain/>", false});
  std::unique_ptr<THTTPContext> ctx = THTTPContext::CreateDefault();
  ctx->CreateTransport();
  // Not signed by an authority the system trusts: refused.
  std::string error = ErrorOf([&] { ctx->Execute(URL("/ok"), "GET", nullptr, false); });
  EXPECT_EQ(error.rfind("HTTP request to " + URL("/ok") + " failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;

  ctx->CAFile = fDir.Path() + "/ca.pem";
  ctx->Execute(URL("/ok"), "GET", nullptr, false);
  EXPECT_EQ(ctx->GetStatusCode(), 200);
  ctx->PrepareResponse();
  EXPECT_EQ(ReadAll(*ctx->ResponseStream), "<secure/>");

  // A redirect from https to plain http is not followed.
  error = ErrorOf([&] { ctx->Execute(URL("/down"), "GET", nullptr, false); });
  EXPECT_EQ(error.rfind("HTTP request to " + URL("/down") + " failed: ", 0), 0u) << error;
  EXPECT_TRUE(fPlain.Requests().empty());
}

}  // namespace
}  // namespace qz
