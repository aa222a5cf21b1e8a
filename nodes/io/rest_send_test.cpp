#include "nodes/io/rest_send.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "core/testing/error_of.h"
#include "nodes/io/testing/http_test_server.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TTempFolder;
using testing::TTestHTTPServer;
using testing::TTestRequest;
using testing::TTestResponse;

class RESTSending : public ::testing::Test {
 protected:
  RESTSending() {
    fServer.Handle("/echo", [](const TTestRequest& r, TTestResponse& out) {
      out.ContentType = "application/json";
      out.Body = "{\"m\":\"" + r.Method + "\",\"t\":\"" + r.Target + "\",\"b\":\"" + r.Body + "\"}";
    });
    fServer.Handle("/html", [](const TTestRequest&, TTestResponse& out) {
      out.ContentType = "text/html";
      out.Body = "<p/>";
    });
    fServer.Handle("/cp1251", [](const TTestRequest&, TTestResponse& out) {
      out.ContentType = "application/json; charset=windows-1251";
      out.Body = "\"\xCF\xF0\xE8\xE2\xE5\xF2\"";  // "Привет" in code page 1251
    });
    fServer.Handle("/utf16", [](const TTestRequest&, TTestResponse& out) {
      out.ContentType = "text/plain; Charset=\"utf-16\"";
      out.Body = std::string("\xFF\xFEh\0i\0", 6);
    });
    fServer.Handle("/missing", [](const TTestRequest&, TTestResponse& out) {
      out.Status = 404;
      out.ContentType = "application/json";
      out.Body = "{}";
    });
    fFiles->SetRootPath(fFolder.Path());
    fFiles->Connect();
  }
  void Connect(const std::string& path, TQZHTTPVerb verb = httpGET,
               const char* responseType = "application/json") {
    fConn->set_URL(fServer.URL(path));
    fConn->set_Verb(verb);
    fConn->set_ResponseContentType(responseType);
    fSend.Prepare(*fConn);
  }
  IQZFileStorage* Files() { return static_cast<IQZRootFileStorage*>(fFiles.get()); }

  TTestHTTPServer fServer;
  TTempFolder fFolder;
  Ref<TQZSimpleRootFileStorage> fFiles = Make<TQZSimpleRootFileStorage>();
  Ref<TQZRESTClientConnection> fConn = Make<TQZRESTClientConnection>(nullptr);
  TQZRESTSend fSend;
};

TEST_F(RESTSending, QueryPairsAndBodies) {
  Connect("/echo");
  fSend.Execute({{"city", "Riga"}, {"q", "a&admin=1"}}, std::nullopt);
  EXPECT_TRUE(fSend.HasResponse());
  EXPECT_TRUE(fSend.IsSuccess());
  EXPECT_EQ(fSend.GetResponseText(),
            "{\"m\":\"GET\",\"t\":\"/echo?city=Riga&q=a%26admin%3D1\",\"b\":\"\"}");
  EXPECT_EQ(fServer.Requests().back().Param("q"), "a&admin=1");  // one value
  // The next row, on the same sender.
  fSend.Execute({}, std::nullopt);
  EXPECT_EQ(fServer.Requests().back().Target, "/echo");

  Connect("/echo", httpPOST);
  fSend.Execute({}, std::string("x=1"));
  EXPECT_EQ(fServer.Requests().back().Body, "x=1");
  EXPECT_EQ(fServer.Requests().back().Header("Content-Type"), "text/plain; charset=UTF-8");
  // A status outside 200..299 does not raise.
  Connect("/missing");
  fSend.Execute({}, std::nullopt);
  EXPECT_TRUE(fSend.HasResponse());
  EXPECT_FALSE(fSend.IsSuccess());
  EXPECT_EQ(fSend.StatusCode(), 404);
}

TEST_F(RESTSending, TheResponseTypeAndItsCharset) {
  Connect("/html");
  EXPECT_EQ(ErrorOf([&] { fSend.Execute({}, std::nullopt); }),
            "Invalid Content-Type received: \"text/html\", expected: \"application/json\"");
  EXPECT_FALSE(fSend.HasResponse());
  Connect("/html", httpGET, "*/*");  // anything goes
  fSend.Execute({}, std::nullopt);
  EXPECT_TRUE(fSend.HasResponse());

  Connect("/cp1251");
  fSend.Execute({}, std::nullopt);
  EXPECT_EQ(fSend.GetResponseText(), "\"Привет\"");
  Connect("/utf16", httpGET, "text/plain");
  fSend.Execute({}, std::nullopt);
  EXPECT_EQ(fSend.GetResponseText(), "hi");  // the byte-order mark dropped
}

// A body longer than the text reader's buffer, in code page 1251 and UTF-16: every break kept as
// it came (a CR LF split by the reader's 64 KiB buffer edge, a lone CR, none at the end), the
// text the same when asked again.
TEST_F(RESTSending, ALongResponseKeepsEveryBreak) {
  std::string body1251, expected;
  for (int i = 0; body1251.size() < 65535 - 8; ++i) {
    const std::string line = "\xCF" + std::to_string(i) + (i % 3 == 0 ? "\r" : "\n");
    body1251 += line;
    expected += "П" + std::to_string(i) + line.back();
  }
  while (body1251.size() < 65535) {
    body1251 += 'x';
    expected += 'x';
  }
  body1251 += "\r\n\xEF\xE5\r\r\nend";  // the CR last in the first buffer, its LF first in the next
  expected += "\r\nпе\r\r\nend";
  std::string body16 = "\xFF\xFE";
  for (int i = 0; i < 40000; ++i)
    body16 += std::string(i % 2 == 0 ? "a\0\r\0\n\0" : "\x1F\x04\x0B\0", 6 - (i % 2) * 2);
  std::string expected16;
  for (int i = 0; i < 40000; ++i) expected16 += i % 2 == 0 ? "a\r\n" : "П\v";
  fServer.Handle("/long1251", [&](const TTestRequest&, TTestResponse& out) {
    out.ContentType = "text/plain; charset=windows-1251";
    out.Body = body1251;
  });
  fServer.Handle("/long16", [&](const TTestRequest&, TTestResponse& out) {
    out.ContentType = "text/plain; charset=utf-16";
    out.Body = body16;
  });
  Connect("/long1251", httpGET, "text/plain");
  fSend.Execute({}, std::nullopt);
  EXPECT_EQ(fSend.GetResponseText(), expected);
  EXPECT_EQ(fSend.GetResponseText(), expected);
  Connect("/long16", httpGET, "text/plain");
  fSend.Execute({}, std::nullopt);
  EXPECT_EQ(fSend.GetResponseText(), expected16);
}

// A response without a Content-Type line counts as text/html: a one-shot server that
// answers without one.
TEST_F(RESTSending, NoResponseTypeIsTextHtml) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread server([listener] {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(client);
  });
  fConn->set_URL("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/untyped");
  fConn->set_ResponseContentType("application/json");
  fSend.Prepare(*fConn);
  const std::string error = ErrorOf([&] { fSend.Execute({}, std::nullopt); });
  server.join();
  close(listener);
  EXPECT_EQ(error, "Invalid Content-Type received: \"text/html\", expected: \"application/json\"");
  EXPECT_FALSE(fSend.HasResponse());
  EXPECT_FALSE(fSend.Preparing());  // a failure of the row, not of the request
}

// https: the server is verified (by name, against the authorities) unless the connection
// ignores certificate errors; a failed verification is the row's failure, not the request's.
TEST_F(RESTSending, HttpsIsVerifiedUnlessErrorsAreIgnored) {
  TTestHTTPServer secure(true);
  secure.Handle("/echo", [](const TTestRequest& r, TTestResponse& out) {
    out.ContentType = "application/json";
    out.Body = r.Secure ? "\"secure\"" : "\"plain\"";
  });
  fConn->TestConnectTo = {std::string(testing::kConnectToLoopback)};
  fConn->set_ResponseContentType("application/json");
  struct Case {
    const char* Host;
    bool WithAuthority, Ignore, Passes;
  };
  const Case cases[] = {
      {"example.test", false, false, false},  // not trusted
      {"example.test", true, false, true},    // trusted, the name matches
      {"unknown.test", true, false, false},   // trusted, another name
      {"unknown.test", false, true, true},    // errors ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Host) + (c.WithAuthority ? " +CA" : "") +
                 (c.Ignore ? " ignore" : ""));
    fConn->TestCABundle = c.WithAuthority ? testing::TTestCertificates::Get().CAPem : "";
    fConn->set_IgnoreCertificateErrors(c.Ignore);
    fConn->set_URL(secure.URL("/echo", c.Host));
    TQZRESTSend send;
    send.Prepare(*fConn);
    const std::string error = ErrorOf([&] { send.Execute({}, std::nullopt); });
    EXPECT_FALSE(send.Preparing());
    if (c.Passes) {
      EXPECT_EQ(error, testing::kNoError);
      EXPECT_EQ(send.GetResponseText(), "\"secure\"");
    } else {
      EXPECT_NE(error, testing::kNoError);
      EXPECT_FALSE(send.HasResponse());
    }
  }
}

TEST_F(RESTSending, CustomHeaders) {
  fSend.CustomHeaders = {{"X-Key", "k1"}, {"Content-Type", "application/xml"}};
  Connect("/echo", httpPOST);
  fSend.Execute({}, std::string("<a/>"));
  const TTestRequest sent = fServer.Requests().back();
  EXPECT_EQ(sent.Header("X-Key"), "k1");
  EXPECT_EQ(sent.Header("Content-Type"), "application/xml");  // replaces the sender's own

  fSend.CustomHeaders = {{"Host", "evil.test"}};
  Connect("/echo");
  const size_t before = fServer.RequestCount();
  EXPECT_EQ(ErrorOf([&] { fSend.Execute({}, std::nullopt); }),
            "\"Host: 127.0.0.1:" + std::to_string(fServer.Port()) +
                "\" header already exists in the request");
  EXPECT_TRUE(fSend.Preparing());  // a failure of the request itself: the run stops
  EXPECT_EQ(fServer.RequestCount(), before);
}

TEST_F(RESTSending, CredentialsOfTheConnectionNotOfTheAddress) {
  fConn->get_ClientAuth()->set_Mode(waOAuth);
  fConn->get_ClientAuth()->get_OAuthCredentials()->set_Token("tok-9");
  Connect("/echo");
  fSend.Execute({}, std::nullopt);
  fSend.Execute({}, std::nullopt);
  EXPECT_EQ(fServer.Requests().back().Header("Authorization"), "Bearer tok-9");  // every row

  fConn->get_ClientAuth()->set_Mode(waNamePass);
  fConn->get_ClientAuth()->get_NamePassCredentials()->set_UserName("alice");
  fConn->get_ClientAuth()->get_NamePassCredentials()->set_Password("pw");
  fConn->set_URL("http://mallory:stolen@127.0.0.1:" + std::to_string(fServer.Port()) + "/echo");
  fSend.Prepare(*fConn);
  EXPECT_EQ(fSend.URL().find("mallory"), std::string::npos);
  fSend.Execute({}, std::nullopt);
  EXPECT_EQ(fServer.Requests().back().Header("Authorization"), "Basic YWxpY2U6cHc=");
}

// A token that would split its header line cannot go out: the request fails while it is made
// (the run stops), nothing is sent and no dump is written for it.
TEST_F(RESTSending, ATokenWithALineBreakFailsWhileTheRequestIsMade) {
  fSend.DumpStorage = Ref<IQZFileStorage>(Files());
  fConn->get_ClientAuth()->set_Mode(waOAuth);
  for (const std::string& token :
       {std::string("t\r\nX-Injected: 1"), std::string("t\nu"), std::string("t\0u", 3)}) {
    SCOPED_TRACE(token);
    fConn->get_ClientAuth()->get_OAuthCredentials()->set_Token(token);
    Connect("/echo");
    const size_t before = fServer.RequestCount();
    EXPECT_EQ(ErrorOf([&] { fSend.Execute({}, std::nullopt); }),
              "The HTTP request header \"Authorization\" holds a line break or a NUL character");
    EXPECT_TRUE(fSend.Preparing());
    EXPECT_FALSE(fSend.HasResponse());
    EXPECT_EQ(fServer.RequestCount(), before);
  }
  EXPECT_TRUE(std::filesystem::is_empty(fFolder.Path()));
}

TEST_F(RESTSending, StubsAndDumps) {
  fFolder.Write("stub.json", "Content-Type: application/json\n\n{\"stub\":true}");
  fSend.UseStub = true;
  fSend.StubStorage = Ref<IQZFileStorage>(Files());
  fSend.StubFile = "stub.json";
  fSend.DumpStorage = Ref<IQZFileStorage>(Files());
  fConn->get_ClientAuth()->set_Mode(waOAuth);
  fConn->get_ClientAuth()->get_OAuthCredentials()->set_Token("secret-token");
  Connect("/echo");
  const size_t before = fServer.RequestCount();
  fSend.Execute({{"a", "1"}}, std::nullopt);
  EXPECT_EQ(fSend.StatusCode(), 200);
  EXPECT_EQ(fSend.StatusText(), "OK");
  EXPECT_EQ(fSend.GetResponseText(), "{\"stub\":true}");
  EXPECT_EQ(fServer.RequestCount(), before);  // nothing was sent
  fSend.StubFile = "none.json";
  Connect("/echo", httpGET, "text/html");
  fSend.Execute({}, std::nullopt);
  EXPECT_EQ(fSend.StatusCode(), 404);
  EXPECT_EQ(fSend.StatusText(), "Not found");
  EXPECT_NE(fSend.GetResponseText().find("<h1>none.json</h1>"), std::string::npos);

  int dumps = 0;
  for (const auto& e : std::filesystem::directory_iterator(fFolder.Path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Request", 0) != 0) continue;
    ++dumps;
    const std::string text = fFolder.Read(name);
    EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
    EXPECT_NE(text.find("Authorization: ********"), std::string::npos) << text;
  }
  EXPECT_EQ(dumps, 2);
}

}  // namespace
}  // namespace qz
