#include "nodes/io/http_send.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/platform/file_utils.h"
#include "core/testing/error_of.h"
#include "nodes/io/certificate_data.h"
#include "nodes/io/http_cached_stream.h"
#include "nodes/io/testing/http_test_server.h"
#include "nodes/io/testing/mtls_server.h"
#include "nodes/io/testing/test_pki.h"

namespace qz {
namespace {

using testing::ClassAndErrorOf;
using testing::ErrorOf;
using testing::kConnectToLoopback;
using testing::kNoError;
using testing::TestPki;
using testing::TMutualTlsServer;
using testing::TTestCertificates;
using testing::TTestHTTPServer;
using testing::TTestRequest;
using testing::TTestResponse;

// A sender that reaches the test names on the loopback server and trusts the test authority.
void ForTests(TQZHTTPSend& send) {
  send.ConnectTo = {std::string(kConnectToLoopback)};
  send.TLS.CABundle = TTestCertificates::Get().CAPem;
}

std::string BodyText(TQZHTTPSend& send) {
  const std::vector<uint8_t>& data = send.Document.Data();
  return std::string(data.begin(), data.end());
}

void SetBody(TQZHTTPSend& send, std::string_view text) {
  send.Document.SetSize(0);
  send.Document.Write(text.data(), static_cast<int32_t>(text.size()));
}

// Answers with a redirect of the given status to the "to" parameter (none without it).
void Redirect(TTestHTTPServer& server, const std::string& path, int status) {
  server.Handle(path, [status](const TTestRequest& r, TTestResponse& out) {
    out.Status = status;
    if (!r.Param("to").empty()) out.Headers.emplace_back("Location", r.Param("to"));
    out.Body = "moved";
  });
}

void Echo(TTestHTTPServer& server, const std::string& path) {
  server.Handle(path, [](const TTestRequest& r, TTestResponse& out) {
    out.Body = r.Method + " " + r.Target + " [" + r.Body + "]";
    out.ContentType = "text/echo";
  });
}

TEST(HTTPHeaders, FindAndRemoveByNameWithoutCase) {
  const std::vector<std::string> lines = {"HTTP/1.1 200 OK", "Content-Type:  text/xml; a=b ",
                                          "Content-Typo: x", "content-type: second", "X:\t y\t"};
  std::string value;
  EXPECT_EQ(FindHeader(lines, "content-TYPE", value), 1);
  EXPECT_EQ(value, "text/xml; a=b");
  EXPECT_EQ(FindHeader(lines, "X", value), 4);
  EXPECT_EQ(value, "y");
  EXPECT_EQ(FindHeader(lines, "Content", value), -1);
  EXPECT_EQ(value, "");

  std::vector<std::string> edited = lines;
  RemoveHeaders(edited, {"Content-Type", "x"});
  EXPECT_EQ(edited, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Typo: x"}));
}

// The jar of one call: what each host is sent.
TEST(CookieJar, DomainHostOnlySecureAndCallerCookies) {
  TQZCookieJar jar;
  jar.AddCallerCookies(" a=1 ;b=2; flag ;");
  jar.ParseSetCookies(
      {"HTTP/1.1 302 Found", "Set-Cookie: dom=1; Path=/; Domain=.example.test",
       "set-cookie: host=2", "Set-Cookie: alien=3; domain=other.test",
       "Set-Cookie: tld=4; Domain=test", "Set-Cookie: sec=5; Secure; Domain=example.test",
       "Set-Cookie: =6", "Set-Cookie: novalue", "Set-Cookie: a=9; HttpOnly"},
      "a.example.test");
  // The caller's cookies go to the first address's origin only; "a" was set by the server
  // meanwhile and keeps its place, now host-only.
  EXPECT_EQ(jar.CookieValueFor("a.example.test", true, true),
            "a=9; b=2; flag; dom=1; host=2; sec=5");
  EXPECT_EQ(jar.CookieValueFor("a.example.test", false, true), "a=9; b=2; flag; dom=1; host=2");
  EXPECT_EQ(jar.CookieValueFor("b.example.test", true, false), "dom=1; sec=5");
  EXPECT_EQ(jar.CookieValueFor("b.example.test", false, false), "dom=1");
  EXPECT_EQ(jar.CookieValueFor("example.test", false, false), "dom=1");
  EXPECT_EQ(jar.CookieValueFor("xexample.test", true, false), "");
  EXPECT_EQ(jar.CookieValueFor("other.test", true, false), "");
}

// An address is no domain: its cookies are host-only, and no Domain reaches other addresses.
TEST(CookieJar, AddressesSetHostOnlyCookies) {
  TQZCookieJar jar;
  jar.ParseSetCookies({"HTTP/1.1 302 Found", "Set-Cookie: wide=1; Domain=0.1",
                       "Set-Cookie: self=2; Domain=10.0.0.1", "Set-Cookie: plain=3"},
                      "10.0.0.1");
  EXPECT_EQ(jar.CookieValueFor("10.0.0.1", false, false), "self=2; plain=3");
  EXPECT_EQ(jar.CookieValueFor("1.0.0.1", false, false), "");
  EXPECT_EQ(jar.CookieValueFor("20.10.0.0.1", false, false), "");
  TQZCookieJar v6;
  v6.ParseSetCookies({"HTTP/1.1 302 Found", "Set-Cookie: a=1; Domain=[::1]"}, "[::1]");
  EXPECT_EQ(v6.CookieValueFor("[::1]", false, false), "a=1");
  ASSERT_EQ(v6.Cookies().size(), 1u);
  EXPECT_TRUE(v6.Cookies()[0].Attributes->HostOnly);
}

class HTTPSend : public ::testing::Test {
 protected:
  void SetUp() override { ForTests(fSend); }

  TTestHTTPServer fServer;
  TQZHTTPSend fSend;
};

// The lines the hook sees are the lines that go out: nothing of libcurl's own is added.
TEST_F(HTTPSend, RequestLinesAreTheSendersOwn) {
  Echo(fServer, "/echo");
  std::vector<std::string> seen;
  fSend.OnRequestHeaders = [&](std::vector<std::string>& lines) { seen = lines; };
  fSend.Headers = {"X-Custom: 1"};
  SetBody(fSend, "abc");
  fSend.MimeType = "text/plain";
  fSend.HTTPMethodChecked("POST", fServer.URL("/echo?q=1", "example.test"));
  const std::string host = "example.test:" + std::to_string(fServer.Port());
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "POST /echo?q=1 HTTP/1.1", "Host: " + host, "User-Agent: " + GetUserAgent(),
                      "Content-Type: text/plain", "Content-Length: 3", "X-Custom: 1", ""}));
  EXPECT_EQ(fSend.ResultCode, 200);
  EXPECT_EQ(fSend.ResultString, "OK");
  EXPECT_EQ(BodyText(fSend), "POST /echo?q=1 [abc]");
  EXPECT_EQ(fSend.MimeType, "text/echo") << "the response's";
  EXPECT_EQ(fSend.Headers.front(), "HTTP/1.1 200 OK");

  const TTestRequest got = fServer.Requests().back();
  std::vector<std::string> names;
  for (const auto& [n, v] : got.Headers) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Length", "Content-Type", "Host", "User-Agent",
                                             "X-Custom"}));
  EXPECT_EQ(got.Header("User-Agent"), "Tavrelo/" + GetFileVersionValue(viFileVersion));

  // A GET has no body (the document still holds the last response) and, without a MIME
  // type, no Content-Type; Basic credentials are the sender's own line.
  ASSERT_GT(fSend.Document.GetSize(), 0);
  fSend.MimeType.clear();
  fSend.Headers.clear();
  fSend.UserName = "user";
  fSend.Password = "pa:ss";
  fSend.HTTPMethodChecked("GET", fServer.URL("/echo"));
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "GET /echo HTTP/1.1", "Host: 127.0.0.1:" + std::to_string(fServer.Port()),
                "User-Agent: " + GetUserAgent(), "Authorization: Basic dXNlcjpwYTpzcw==", ""}));
  EXPECT_EQ(fServer.Requests().back().Header("Authorization"), "Basic dXNlcjpwYTpzcw==");
  EXPECT_FALSE(fServer.Requests().back().HasHeader("Accept"));
  EXPECT_EQ(fSend.MimeType, "text/echo") << "the response's";
}

TEST_F(HTTPSend, TheHeaderHookChangesOrStopsTheRequest) {
  Echo(fServer, "/echo");
  fSend.OnRequestHeaders = [](std::vector<std::string>& lines) {
    lines[0] = "DELETE /echo?changed HTTP/1.1";
    lines.insert(lines.end() - 1, "X-Hook: yes");
  };
  fSend.HTTPMethodChecked("GET", fServer.URL("/echo"));
  EXPECT_EQ(BodyText(fSend), "DELETE /echo?changed []");
  ASSERT_EQ(fServer.RequestCount(), 1u);
  EXPECT_EQ(fServer.Requests().back().Header("X-Hook"), "yes");

  fSend.OnRequestHeaders = [](std::vector<std::string>&) {
    CreateError("refused by the hook")->Raise();
  };
  EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodChecked("GET", fServer.URL("/echo")); }),
            "refused by the hook");
  EXPECT_EQ(fServer.RequestCount(), 1u);
}

TEST_F(HTTPSend, StatusesBodiesAndBrokenConnections) {
  fServer.Handle("/chunked", [](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Chunked;
    out.Pieces = {"one,", "two,", "three"};
  });
  fServer.Handle("/unframed", [](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Unframed;
    out.Pieces = {"up to ", "the end"};
  });
  fServer.Handle("/cut", [](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Cut;
    out.AnnouncedLength = 10;
    out.Body = "12345678";
  });

  fSend.HTTPMethodChecked("GET", fServer.URL("/chunked"));
  EXPECT_EQ(BodyText(fSend), "one,two,three");
  EXPECT_EQ(fSend.TransferEncoding, TQZHTTPTransferEncoding::Chunked);

  fSend.KeepAlive = false;  // the server ends such a body only on a connection it closes
  fSend.HTTPMethodChecked("GET", fServer.URL("/unframed"));
  EXPECT_EQ(BodyText(fSend), "up to the end");
  fSend.KeepAlive = true;
  EXPECT_EQ(fSend.TransferEncoding, TQZHTTPTransferEncoding::Unknown);

  // A status is the caller's to judge; RaiseStatusError serves those that accept only 200.
  fSend.HTTPMethodChecked("GET", fServer.URL("/missing"));
  EXPECT_EQ(fSend.ResultCode, 404);
  EXPECT_EQ(BodyText(fSend), "Not Found");
  EXPECT_EQ(fSend.TransferEncoding, TQZHTTPTransferEncoding::Identity);
  EXPECT_EQ(fSend.DownloadSize, 9);
  EXPECT_THROW(
      {
        try {
          fSend.RaiseStatusError();
        } catch (const EQZHTTPResultException& e) {
          EXPECT_EQ(e.Message(), "Error executing HTTP request. Status code 404: Not Found");
          EXPECT_EQ(e.StatusCode, 404);
          throw;
        }
      },
      EQZHTTPResultException);

  // A body cut short is a failure, not a shorter success.
  const std::string cut = ErrorOf([&] { fSend.HTTPMethodChecked("GET", fServer.URL("/cut")); });
  EXPECT_EQ(cut.rfind("Error executing HTTP request. TCP/IP Socket error 18: ", 0), 0u) << cut;
  EXPECT_EQ(fSend.LastError(), 18);

  // Nobody listening.
  std::vector<TQZHTTPSocketStatus> told;
  fSend.OnStatus = [&](TQZHTTPSocketStatus s) { told.push_back(s); };
  const std::string refused =
      ErrorOf([&] { fSend.HTTPMethodChecked("GET", "http://127.0.0.1:1/"); });
  EXPECT_EQ(refused.rfind("Error executing HTTP request. TCP/IP Socket error 7: ", 0), 0u)
      << refused;
  EXPECT_EQ(told, std::vector<TQZHTTPSocketStatus>{TQZHTTPSocketStatus::Closed});
  EXPECT_EQ(fSend.ResultCode, 500);
}

// Nothing of a header value, a token, a hook's line or an address a server redirected to may
// add lines or split the request: such requests do not go out.
TEST_F(HTTPSend, LineBreaksAndBlanksNeverReachTheWire) {
  Echo(fServer, "/echo");
  using THook = std::function<void(std::vector<std::string>&)>;
  auto addLine = [](std::string line) -> THook {
    return [line](std::vector<std::string>& lines) { lines.insert(lines.end() - 1, line); };
  };
  auto requestLine = [](std::string line) -> THook {
    return [line](std::vector<std::string>& lines) { lines[0] = line; };
  };
  struct Case {
    std::vector<std::string> Headers;
    THook Hook;
    std::string Path;
    std::string Error;
  };
  const std::string header = "The HTTP request header \"";
  const std::string breaks = "\" holds a line break or a NUL character";
  const Case cases[] = {
      {{"X-A: b\r\nX-Injected: 1"}, nullptr, "/echo", header + "X-A" + breaks},
      {{"X-A: b\nX-Injected: 1"}, nullptr, "/echo", header + "X-A" + breaks},
      {{"X-Ok: 1", std::string("X-Nul: a\0b", 10)}, nullptr, "/echo", header + "X-Nul" + breaks},
      {{"Authorization: Bearer tok\r\nX-Injected: 1"},
       nullptr,
       "/echo",
       header + "Authorization" + breaks},
      {{}, addLine("X-Hook: v\r\nX-Injected: 1"), "/echo", header + "X-Hook" + breaks},
      {{},
       requestLine("GET /echo HTTP/1.1\r\nX-Injected: 1"),
       "/echo",
       "The HTTP request line holds a line break or a NUL character"},
      {{},
       requestLine("GET /ec\tho HTTP/1.1"),
       "/echo",
       "The HTTP request target \"/ec%09ho\" holds a blank or a control character"},
      {{},
       nullptr,
       "/ec ho?x=1",
       "The HTTP request target \"/ec%20ho?x=1\" holds a blank or a control character"},
  };
  for (const Case& c : cases) {
    fSend.Headers = c.Headers;
    fSend.OnRequestHeaders = c.Hook;
    EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodChecked("GET", fServer.URL(c.Path)); }), c.Error)
        << c.Path;
  }
  EXPECT_EQ(fServer.RequestCount(), 0u);
  fSend.OnRequestHeaders = nullptr;

  // An address a server redirected to goes out as it came: a blank or a TAB stops it.
  fServer.Handle("/moved", [](const TTestRequest& r, TTestResponse& out) {
    out.Status = 302;
    out.Headers.emplace_back("Location", r.Param("to"));
  });
  EXPECT_EQ(
      ErrorOf([&] { fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/moved?to=/a%09b")); }),
      "The HTTP request target \"/a%09b\" holds a blank or a control character");
  EXPECT_EQ(
      ErrorOf([&] { fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/moved?to=/a%20b")); }),
      "The HTTP request target \"/a%20b\" holds a blank or a control character");
  EXPECT_EQ(fServer.RequestCount(), 2u);
}

// A response longer than MaxResponseSize fails, however it is framed and however it is read.
TEST_F(HTTPSend, ResponsesLongerThanTheLimitFail) {
  const std::string body(100, 'x');
  fServer.Handle("/whole", [body](const TTestRequest&, TTestResponse& out) { out.Body = body; });
  fServer.Handle("/chunked", [body](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Chunked;
    out.Pieces = {body.substr(0, 50), body.substr(50)};
  });
  fServer.Handle("/unframed", [body](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Unframed;
    out.Pieces = {body.substr(0, 50), body.substr(50)};
  });
  const std::string tooLarge =
      "Error executing HTTP request. TCP/IP Socket error 63: The HTTP response is larger than 99 "
      "bytes";
  fSend.KeepAlive = false;  // the server ends an unframed body only on a connection it closes
  for (const char* path : {"/whole", "/chunked", "/unframed"}) {
    fSend.MaxResponseSize = 100;
    fSend.HTTPMethodChecked("GET", fServer.URL(path));
    EXPECT_EQ(BodyText(fSend), body) << path;
    fSend.MaxResponseSize = 99;
    EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodChecked("GET", fServer.URL(path)); }), tooLarge)
        << path;
    EXPECT_EQ(fSend.LastError(), kHTTPErrorTooLarge);
  }
  fSend.MaxResponseSize = 0;
  fSend.HTTPMethodChecked("GET", fServer.URL("/unframed"));
  EXPECT_EQ(BodyText(fSend), body);

  auto* send = new TQZHTTPSend;
  ForTests(*send);
  send->PullBody = true;
  send->MaxResponseSize = 99;
  TQZHTTPPullingStream stream(send, true);
  fServer.Handle("/later", [body](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Chunked;
    out.Pieces = {body.substr(0, 50), body.substr(50)};
    out.PieceDelayMs = 100;  // the headers come first
  });
  send->HTTPMethodChecked("GET", fServer.URL("/later"));
  char buffer[200];
  EXPECT_EQ(ErrorOf([&] { stream.Read(buffer, sizeof buffer); }), tooLarge);
}

// The status hook tells "closed" when a new connection begins, before its name is looked up:
// a lookup that fails still told it.
TEST_F(HTTPSend, ClosedIsToldBeforeTheNameLookup) {
  std::vector<TQZHTTPSocketStatus> told;
  fSend.OnStatus = [&](TQZHTTPSocketStatus s) { told.push_back(s); };
  fSend.ConnectTo.clear();
  // A label longer than 63 bytes: the resolver refuses the name without asking anybody.
  const std::string host = std::string(70, 'a') + ".test";
  const std::string error =
      ErrorOf([&] { fSend.HTTPMethodChecked("GET", "http://" + host + ":1/"); });
  EXPECT_EQ(error.rfind("Error executing HTTP request. TCP/IP Socket error 6: ", 0), 0u) << error;
  EXPECT_EQ(told, std::vector<TQZHTTPSocketStatus>{TQZHTTPSocketStatus::Closed});
}

TEST_F(HTTPSend, ConnectionNoticesAndKeepAlive) {
  Echo(fServer, "/echo");
  std::vector<TQZHTTPSocketStatus> told;
  fSend.OnStatus = [&](TQZHTTPSocketStatus s) { told.push_back(s); };
  fSend.HTTPMethodChecked("GET", fServer.URL("/echo"));
  EXPECT_EQ(told, (std::vector<TQZHTTPSocketStatus>{TQZHTTPSocketStatus::Closed,
                                                    TQZHTTPSocketStatus::Connected}));
  told.clear();
  fSend.HTTPMethodChecked("GET", fServer.URL("/echo"));
  EXPECT_TRUE(told.empty()) << "the connection is used again";
  fSend.KeepAlive = false;
  fSend.HTTPMethodChecked("GET", fServer.URL("/echo"));
  fSend.HTTPMethodChecked("GET", fServer.URL("/echo"));
  EXPECT_EQ(told.size(), 2u) << "a new connection for the second request";
  EXPECT_EQ(fServer.Requests().back().Header("Connection"), "close");
}

// The read time-out is the longest silence, not the length of the request; the heartbeat
// runs while the request waits and its stop flag ends the wait.
TEST_F(HTTPSend, ReadTimeOutHeartbeatAndStopFlag) {
  fServer.Handle("/silent", [](const TTestRequest&, TTestResponse& out) {
    out.DelayMs = 10000;  // cut short when the server stops
  });
  fServer.Handle("/trickle", [](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Chunked;
    out.Pieces = std::vector<std::string>(12, "x");
    out.PieceDelayMs = 60;
  });
  fSend.Timeout = 2000;
  fSend.HTTPMethodChecked("GET", fServer.URL("/trickle"));
  EXPECT_EQ(BodyText(fSend), std::string(12, 'x'));

  fSend.Timeout = 200;
  EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodChecked("GET", fServer.URL("/silent")); }),
            "Error executing HTTP request. TCP/IP Socket error 28: No data received for 200 ms");

  fSend.Timeout = -1;
  int beats = 0;
  fSend.HeartbeatRate = 20;
  fSend.OnHeartbeat = [&] {
    if (++beats == 3) fSend.StopFlag = true;
  };
  EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodChecked("GET", fServer.URL("/silent")); }),
            "Error executing HTTP request. TCP/IP Socket error 42: Operation aborted");
  EXPECT_EQ(beats, 3);

  // A heartbeat that raises ends the request with its error.
  fSend.StopFlag = false;
  fSend.OnHeartbeat = [] { CreateError("cancelled")->Raise(); };
  EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodChecked("GET", fServer.URL("/silent")); }), "cancelled");
}

TEST_F(HTTPSend, RedirectsRepeatOrTurnIntoGet) {
  Redirect(fServer, "/302", 302);
  Redirect(fServer, "/303", 303);
  Redirect(fServer, "/307", 307);
  Echo(fServer, "/echo");
  const std::string to = "?to=" + fServer.URL("/echo");
  int redirects = 0;
  fSend.OnRedirect = [&] { ++redirects; };

  struct Case {
    const char* Method;
    const char* Path;
    bool PostAsGet;
    const char* Sent;  // the method of the follow-up
    const char* Expected;
  };
  const Case cases[] = {
      {"POST", "/302", false, "POST", "POST /echo [payload]"},
      {"POST", "/302", true, "GET", "GET /echo []"},
      {"PUT", "/303", false, "GET", "GET /echo []"},
      {"HEAD", "/303", false, "HEAD", ""},
      {"PUT", "/307", true, "PUT", "PUT /echo [payload]"},
  };
  for (const Case& c : cases) {
    SetBody(fSend, "payload");
    fSend.MimeType = "text/plain";
    fSend.Headers = {"Content-Language: en", "X-Keep: 1"};
    fSend.RedirectPostAsGet = c.PostAsGet;
    std::string finalURL;
    fSend.HTTPMethodFollowRedirects(c.Method, fServer.URL(std::string(c.Path) + to), finalURL);
    EXPECT_EQ(fSend.ResultCode, 200) << c.Path;
    EXPECT_EQ(BodyText(fSend), c.Expected) << c.Method << " " << c.Path;
    EXPECT_EQ(finalURL, fServer.URL("/echo"));
    const TTestRequest last = fServer.Requests().back();
    EXPECT_EQ(last.Method, c.Sent);
    EXPECT_EQ(last.Header("X-Keep"), "1");
    // A request turned into GET goes without the Content-* lines.
    const bool switched = std::string(c.Sent) != c.Method;
    EXPECT_EQ(last.HasHeader("Content-Type"), !switched) << c.Method << " " << c.Path;
    EXPECT_EQ(last.HasHeader("Content-Language"), !switched) << c.Method << " " << c.Path;
  }
  EXPECT_EQ(redirects, 5);

  // A separate request stream does not go with a request turned into GET either.
  TQZMemoryStream upload(std::vector<uint8_t>{'u', 'p'});
  fSend.RequestStream = &upload;
  fSend.RedirectPostAsGet = true;
  fSend.HTTPMethodFollowRedirects("POST", fServer.URL("/302" + to));
  EXPECT_EQ(BodyText(fSend), "GET /echo []");
  fSend.RedirectPostAsGet = false;
  fSend.HTTPMethodFollowRedirects("POST", fServer.URL("/302" + to));
  EXPECT_EQ(BodyText(fSend), "POST /echo [up]");
}

TEST_F(HTTPSend, RedirectTargetsLimitsAndMissingLocations) {
  Echo(fServer, "/dir/other/x");
  fServer.Handle("/dir/sub/page", [](const TTestRequest&, TTestResponse& out) {
    out.Status = 301;
    out.Headers.emplace_back("Location", "../other/./x?q=1");
  });
  std::string finalURL;
  fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/dir/sub/page"), finalURL);
  EXPECT_EQ(BodyText(fSend), "GET /dir/other/x?q=1 []");
  EXPECT_EQ(finalURL, fServer.URL("/dir/other/x?q=1"));

  fServer.Handle("/hop", [](const TTestRequest& r, TTestResponse& out) {
    out.Status = 302;
    out.Headers.emplace_back("Location", "/hop?n=" + std::to_string(std::stoi(r.Param("n")) + 1));
  });
  EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/hop?n=0")); }),
            "Maximum number of redirects exceeded: " + fServer.URL("/hop?n=21"));
  EXPECT_EQ(fServer.Requests().back().Target, "/hop?n=20");

  fSend.MaxRedirects = 0;
  EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/hop?n=0")); }),
            "Maximum number of redirects exceeded: " + fServer.URL("/hop?n=1"));

  // A limit below 0 follows no redirect either (a cycle would never end); the cycle here lets
  // go after 30 rounds.
  fServer.Handle("/cycle", [](const TTestRequest& r, TTestResponse& out) {
    const int n = std::stoi(r.Param("n"));
    if (n > 30) return;
    out.Status = 302;
    out.Headers.emplace_back("Location", "/cycle?n=" + std::to_string(n + 1));
  });
  fSend.MaxRedirects = -1;
  EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/cycle?n=0")); }),
            "Maximum number of redirects exceeded: " + fServer.URL("/cycle?n=1"));

  // A password in an address is not shown.
  const std::string port = std::to_string(fServer.Port());
  fServer.Handle("/withpw", [port](const TTestRequest&, TTestResponse& out) {
    out.Status = 302;
    out.Headers.emplace_back("Location", "http://user:secret@127.0.0.1:" + port + "/x");
  });
  fSend.MaxRedirects = 0;
  EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/withpw")); }),
            "Maximum number of redirects exceeded: http://user:***@127.0.0.1:" + port + "/x");

  Redirect(fServer, "/nowhere", 302);
  fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/nowhere"), finalURL);
  EXPECT_EQ(fSend.ResultCode, 302);
  EXPECT_EQ(BodyText(fSend), "moved");
  EXPECT_EQ(finalURL, fServer.URL("/nowhere"));

  // A host that cannot be converted never goes out.
  fServer.Handle("/badhost", [](const TTestRequest&, TTestResponse& out) {
    out.Status = 302;
    out.Headers.emplace_back("Location", "http://bad_host.example.test/");
  });
  EXPECT_EQ(ErrorOf([&] { fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/badhost")); }),
            "IDNA processing errors:\r\nA label or domain name contains disallowed characters.");

  // Only the web: a redirect elsewhere fails in the transport.
  fSend.MaxRedirects = 20;
  fServer.Handle("/file", [](const TTestRequest&, TTestResponse& out) {
    out.Status = 302;
    out.Headers.emplace_back("Location", "file:///etc/hostname");
  });
  const std::string file =
      ErrorOf([&] { fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/file")); });
  EXPECT_EQ(file.rfind("Error executing HTTP request. TCP/IP Socket error 1: ", 0), 0u) << file;
}

// Cookies of the call, and what the caller meant for its first address only.
TEST_F(HTTPSend, CookiesAndCredentialsAcrossHosts) {
  const std::string port = std::to_string(fServer.Port());
  fServer.Handle("/set", [port](const TTestRequest& r, TTestResponse& out) {
    out.Status = 302;
    out.Headers.emplace_back("Set-Cookie", "dom=1; Domain=.example.test; Path=/");
    out.Headers.emplace_back("Set-Cookie", "host=2");
    out.Headers.emplace_back("Set-Cookie", "a=9");
    out.Headers.emplace_back("Location", r.Param("to"));
  });
  Echo(fServer, "/end");

  // To a sibling host: the domain cookie goes, the host-only one and the caller's do not,
  // and neither do the Authorization lines.
  fSend.Headers = {"Cookie: a=1; b=2", "Authorization: Bearer secret-token"};
  fSend.UserName = "user";
  fSend.Password = "pw";
  const std::string sibling = "http://b.example.test:" + port + "/end";
  fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/set?to=" + sibling, "a.example.test"));
  std::vector<TTestRequest> got = fServer.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Header("Cookie"), "a=1; b=2");
  EXPECT_EQ(got[0].Header("Authorization"), "Basic dXNlcjpwdw==");
  EXPECT_EQ(got[1].Header("Cookie"), "dom=1");
  EXPECT_FALSE(got[1].HasHeader("Authorization"));

  // Back to the same origin: the caller's two cookies keep their order, "a" updated in place,
  // and the token goes along.
  fSend.UserName.clear();
  fSend.Headers = {"Cookie: a=1; b=2", "Authorization: Bearer secret-token"};
  fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/set?to=/end", "a.example.test"));
  got = fServer.Requests();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].Header("Cookie"), "a=9; b=2; dom=1; host=2");
  EXPECT_EQ(got[3].Header("Authorization"), "Bearer secret-token");

  // Nothing of a call's cookies survives it.
  fSend.Headers.clear();
  fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/end", "a.example.test"));
  EXPECT_FALSE(fServer.Requests().back().HasHeader("Cookie"));
}

TEST_F(HTTPSend, PullModeHandsTheBodyOutInPieces) {
  fServer.Handle("/chunked", [](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Chunked;
    out.Pieces = {"alpha", "beta", "gamma"};
  });
  fServer.Handle("/whole", [](const TTestRequest&, TTestResponse& out) {
    out.Body = std::string(100000, 'w');
  });
  auto* send = new TQZHTTPSend;
  ForTests(*send);
  send->PullBody = true;
  TQZHTTPPullingStream stream(send, true);
  send->HTTPMethodChecked("GET", fServer.URL("/chunked"));
  EXPECT_EQ(send->ResultCode, 200);
  EXPECT_EQ(send->Document.GetSize(), 0);
  EXPECT_EQ(ErrorOf([&] { stream.GetSize(); }), "Data stream size not defined");
  char buffer[8];
  std::string read;
  for (int32_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;) read.append(buffer, n);
  EXPECT_EQ(read, "alphabetagamma");
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(stream.Seek(0, soCurrent), 14);
  EXPECT_EQ(stream.Seek(14, soBeginning), 14);
  EXPECT_EQ(ErrorOf([&] { stream.Seek(0, soBeginning); }),
            "Random access to stream data is not possible");

  TQZHTTPPullingStream whole(send, false);
  send->HTTPMethodChecked("GET", fServer.URL("/whole"));
  EXPECT_EQ(whole.GetSize(), 100000);
  EXPECT_EQ(whole.Seek(-100000, soEnd), 0);
  std::vector<char> all(200000);
  int32_t total = 0;
  for (int32_t n; (n = whole.Read(all.data() + total, 1000)) > 0;) total += n;
  EXPECT_EQ(total, 100000);

  // A pulling stream is read only.
  EXPECT_EQ(ErrorOf([&] { whole.Write("x", 1); }),
            "Writing to a pulled data stream is not possible");
  EXPECT_EQ(ErrorOf([&] { whole.SetSize(0); }), "Writing to a pulled data stream is not possible");

  // A request begun before the body was read abandons it.
  send->HTTPMethodChecked("GET", fServer.URL("/whole"));
  send->HTTPMethodChecked("GET", fServer.URL("/chunked"));
  std::vector<uint8_t> piece;
  ASSERT_TRUE(send->ReadBodyPiece(piece));
  EXPECT_EQ(std::string(piece.begin(), piece.end()), "alpha");
}

// A body that breaks off while it is pulled raises the socket error, and so does a silence
// between two pieces longer than the read time-out.
TEST_F(HTTPSend, PulledBodiesThatBreakOff) {
  fServer.Handle("/cut", [](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Cut;
    out.AnnouncedLength = 10;
    out.Body = "12345678";
  });
  fServer.Handle("/stalls", [](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Chunked;
    out.Pieces = {"first", "second"};
    out.PieceDelayMs = 3000;  // cut short when the server stops
  });
  auto* send = new TQZHTTPSend;
  ForTests(*send);
  send->PullBody = true;
  TQZHTTPPullingStream stream(send, true);
  char buffer[16];
  // The end can come with the headers already (then the request fails) or later (the read).
  const std::string cut = ErrorOf([&] {
    send->HTTPMethodChecked("GET", fServer.URL("/cut"));
    EXPECT_EQ(stream.GetSize(), 10);
    stream.Read(buffer, sizeof buffer);
  });
  EXPECT_EQ(cut.rfind("Error executing HTTP request. TCP/IP Socket error 18: ", 0), 0u) << cut;
  EXPECT_EQ(send->LastError(), 18);

  TQZHTTPPullingStream stalls(send, false);
  send->Timeout = 200;
  send->HTTPMethodChecked("GET", fServer.URL("/stalls"));
  std::vector<uint8_t> piece;
  ASSERT_TRUE(send->ReadBodyPiece(piece));
  EXPECT_EQ(std::string(piece.begin(), piece.end()), "first");
  EXPECT_EQ(ErrorOf([&] { stalls.Read(buffer, sizeof buffer); }),
            "Error executing HTTP request. TCP/IP Socket error 28: No data received for 200 ms");
}

class HTTPSendTLS : public ::testing::Test {
 protected:
  void SetUp() override { ForTests(fSend); }

  TTestHTTPServer fServer{true};
  TTestHTTPServer fPlain;
  TQZHTTPSend fSend;
};

TEST_F(HTTPSendTLS, EveryConnectionIsVerifiedUnlessErrorsAreIgnored) {
  Echo(fServer, "/echo");
  fSend.HTTPMethodChecked("GET", fServer.URL("/echo", "example.test"));
  EXPECT_EQ(BodyText(fSend), "GET /echo []");
  fSend.HTTPMethodChecked("GET", fServer.URL("/echo"));
  EXPECT_EQ(fSend.ResultCode, 200) << "the certificate names 127.0.0.1";

  // A name the certificate does not hold, and the system's authorities alone.
  const std::string wrongName =
      ErrorOf([&] { fSend.HTTPMethodChecked("GET", fServer.URL("/echo", "wrong.test")); });
  EXPECT_EQ(wrongName.rfind("Error executing HTTP request. TCP/IP Socket error 60: ", 0), 0u)
      << wrongName;
  TQZHTTPSend plain;
  plain.ConnectTo = fSend.ConnectTo;
  const std::string unknownCA =
      ErrorOf([&] { plain.HTTPMethodChecked("GET", fServer.URL("/echo", "example.test")); });
  EXPECT_EQ(unknownCA.rfind("Error executing HTTP request. TCP/IP Socket error 60: ", 0), 0u)
      << unknownCA;

  plain.TLS.IgnoreCertificateErrors = true;
  plain.HTTPMethodChecked("GET", fServer.URL("/echo", "wrong.test"));
  EXPECT_EQ(plain.ResultCode, 200);

  // A client certificate goes to the TLS layer as it was handed over.
  fSend.TLS.ClientCertificate.CertFile = "/nonexistent/client.pem";
  const std::string noFile =
      ErrorOf([&] { fSend.HTTPMethodChecked("GET", fServer.URL("/echo", "example.test")); });
  EXPECT_EQ(noFile.rfind("Error executing HTTP request. TCP/IP Socket error 58: ", 0), 0u)
      << noFile;
}

// Like the other credentials, the client certificate is presented to the first address's
// origin only.
TEST_F(HTTPSendTLS, TheClientCertificateStaysWithTheFirstOrigin) {
  const auto& pki = TestPki();
  TMutualTlsServer mutual(pki.Server, pki.CA);
  fServer.Handle("/away", [&mutual](const TTestRequest&, TTestResponse& out) {
    out.Status = 302;
    out.Headers.emplace_back("Location", mutual.Url());
  });
  fSend.TLS.CABundle = TTestCertificates::Get().CAPem + pki.CA.CertPem();
  fSend.TLS.ClientCertificate = ClientCertificateFromData(pki.ClientOne.BundlePem(), {});
  const std::string refused = ErrorOf(
      [&] { fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/away", "example.test")); });
  EXPECT_TRUE(fSend.LastError() == 35 || fSend.LastError() == 56) << refused;
  EXPECT_EQ(fServer.RequestCount(), 1u);

  // Asked first, the server that wants it gets it.
  TQZHTTPSend direct;
  direct.TLS = fSend.TLS;
  direct.HTTPMethodFollowRedirects("GET", mutual.Url());
  EXPECT_EQ(direct.ResultCode, 200);
  EXPECT_EQ(BodyText(direct), "Client One");
}

TEST_F(HTTPSendTLS, RedirectsKeepTLSAndSecureCookies) {
  const std::string plainEnd = fPlain.URL("/end", "b.example.test");
  fServer.Handle("/set", [](const TTestRequest& r, TTestResponse& out) {
    out.Status = 302;
    out.Headers.emplace_back("Set-Cookie", "sec=1; Secure; Domain=example.test");
    out.Headers.emplace_back("Set-Cookie", "open=2; Domain=example.test");
    out.Headers.emplace_back("Location", r.Param("to"));
  });
  Echo(fServer, "/end");
  Echo(fPlain, "/end");

  EXPECT_EQ(ErrorOf([&] {
              fSend.HTTPMethodFollowRedirects("GET",
                                              fServer.URL("/set?to=" + plainEnd, "a.example.test"));
            }),
            "Redirect from a secure address to an insecure one refused: " + plainEnd);
  EXPECT_EQ(fPlain.RequestCount(), 0u);

  fSend.HTTPMethodFollowRedirects(
      "GET", fServer.URL("/set?to=" + fServer.URL("/end", "b.example.test"), "a.example.test"));
  EXPECT_EQ(fServer.Requests().back().Header("Cookie"), "sec=1; open=2");

  fSend.TLS.IgnoreCertificateErrors = true;
  fSend.HTTPMethodFollowRedirects("GET", fServer.URL("/set?to=" + plainEnd, "a.example.test"));
  ASSERT_EQ(fPlain.RequestCount(), 1u);
  EXPECT_EQ(fPlain.Requests().back().Header("Cookie"), "open=2");
}

}  // namespace
}  // namespace qz
