/*
 * Runs the request context against a local test server and compares what the server received with
 * what the context reports. Echo gives many of the tests an answer that repeats the request, so
 * one look at the body covers method, address and content. A failed request shows as a non-empty
 * text from ErrorOf. Limits, CA file and time-outs are set before Execute, and the connect
 * time-out also before the progress callback, which reads it at once. The first test switches the
 * process-wide default factory and puts it back.
 */
#include "nodes/io/http_context_send.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/testing/error_of.h"
#include "core/testing/scoped_logger.h"
#include "nodes/io/authorization.h"
#include "nodes/io/testing/http_test_server.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::TSilentPort;
using testing::TTempFolder;
using testing::TTestCertificates;
using testing::TTestHTTPServer;
using testing::TTestRequest;
using testing::TTestResponse;

// The least an authorization needs as its controller: changes are ignored and no file storage is
// offered.
class TAuthOwner : public TQZImplements<TQZCustomInterfacedObject, IQZWSDLAuthController> {
  QZ_CLASS(TAuthOwner, TQZCustomInterfacedObject)

 public:
  void Changed() override {}
  void GetRootFileStorage(Ref<IQZFileStorage>& storage) override { storage = nullptr; }
};

// Reads from the current position to the end, so a stream of 10 bytes at position 4 gives 6. A
// response stream that did not start at its first byte would show up as a shortened text.
std::string ReadAll(IQZStream& s) {
  std::string out(static_cast<size_t>(s.get_Size() - s.get_Position()), '\0');
  if (!out.empty())
    s.ReadBuffer(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
  return out;
}

void Echo(TTestHTTPServer& server) {
  server.Handle("/echo", [](const TTestRequest& r, TTestResponse& out) {
    // The query picks the status: "/echo?status=404" answers 404, and without the parameter it is
    // 200. The value must be a number, as std::stoi throws otherwise.
    out.Status = r.Param("status").empty() ? 200 : std::stoi(r.Param("status"));
    out.Body = r.Method + " " + r.Target + " [" + r.Body + "]";
    out.ContentType = "text/xml";
  });
}

// Registered, the context over the sender is what the XML services create; finalised, they go
// back to the libcurl GET of their own library.
TEST(HTTPContextOverSender, IsWhatTheXMLServicesCreateUntilFinalised) {
  EXPECT_NE(dynamic_cast<THTTPContextSynapse*>(THTTPContext::CreateDefault().get()), nullptr);
  FinalizeHTTPContextOverSender();
  std::unique_ptr<THTTPContext> other = THTTPContext::CreateDefault();
  ASSERT_TRUE(other);
  EXPECT_EQ(dynamic_cast<THTTPContextSynapse*>(other.get()), nullptr);
  // The factory is shared by the whole process, so it is put back for the tests that run after
  // this one.
  RegisterHTTPContextOverSender();
  EXPECT_NE(dynamic_cast<THTTPContextSynapse*>(THTTPContext::CreateDefault().get()), nullptr);
}

TEST(HTTPContextOverSender, SendsAndReadsTheResponse) {
  TTestHTTPServer server;
  Echo(server);
  for (int status : {200, 201, 404}) {
    THTTPContextSynapse context;
    context.Headers = {{"X-One", "1"}, {"X-Two", "2"}};
    context.CreateTransport();
    context.Execute(server.URL("/echo?status=" + std::to_string(status)), "GET", nullptr, false);
    EXPECT_EQ(context.GetStatusCode(), status);
    EXPECT_EQ(context.IsSuccess(), status == 200) << status;  // 201 is not OK either
    EXPECT_EQ(context.GetMimeType(), "text/xml");
    // A status such as 404 raises nothing in Execute, so the body is read the same way for all
    // three statuses.
    context.PrepareResponse();
    EXPECT_EQ(ReadAll(*context.ResponseStream),
              "GET /echo?status=" + std::to_string(status) + " []");
    const TTestRequest sent = server.Requests().back();
    EXPECT_EQ(sent.Header("X-One"), "1");
    EXPECT_EQ(sent.Header("X-Two"), "2");
    EXPECT_FALSE(sent.HasHeader("Authorization"));
  }
  // A body goes as the request body.
  THTTPContextSynapse post;
  post.CreateTransport();
  Ref<IQZStream> body = TQZInterfacedStreamAdapter::CreateIntf(
      new TQZMemoryStream(std::vector<uint8_t>{'<', 'a', '/', '>'}), true, true);
  post.Execute(server.URL("/echo"), "POST", body.get(), false);
  post.PrepareResponse();
  EXPECT_EQ(ReadAll(*post.ResponseStream), "POST /echo [<a/>]");
}

// The log names the address without its password and its query's values.
TEST(HTTPContextOverSender, TheLogShowsNoPasswordAndNoQueryValue) {
  TTestHTTPServer server;
  Echo(server);
  Ref<TQZMemoryLogger> log = Make<TQZMemoryLogger>(llDebug);
  // Declared after the log and so destroyed before it: the scoped logger never refers to a logger
  // that is gone.
  ScopedLogger scoped(static_cast<IQZLogger*>(log.get()));
  THTTPContextSynapse context;
  context.CreateTransport();
  std::string url = server.URL("/echo?key=s3cret&status=200");
  url.insert(url.find("//") + 2, "user:pa55@");
  context.Execute(url, "GET", nullptr, false);
  EXPECT_EQ(context.GetStatusCode(), 200);
  bool logged = false;
  // The secrets are looked for in each record, while the masked address need be in only one. Its
  // ": 200" ending ties it to the line written after the response.
  for (const TQZLogRecord& r : log->Records()) {
    logged |= r.Message.find("/echo?key=********&status=********: 200") != std::string::npos;
    EXPECT_EQ(r.Message.find("s3cret"), std::string::npos) << r.Message;
    EXPECT_EQ(r.Message.find("pa55"), std::string::npos) << r.Message;
  }
  // Without this check an empty log would pass the loop above.
  EXPECT_TRUE(logged);
}

// The sender's MIME type; "text/html" when there is none.
TEST(HTTPContextOverSender, TheMimeTypeIsTextHtmlWithoutOne) {
  TTestHTTPServer server;
  server.Handle("/json", [](const TTestRequest&, TTestResponse& out) {
    out.ContentType = "application/json; charset=utf-8";
    out.Body = "{}";
  });
  THTTPContextSynapse context;
  EXPECT_EQ(context.GetMimeType(), "text/html");  // no request yet
  context.CreateTransport();
  // Now a sender exists but has no response yet; the check before it covered the case without a
  // sender.
  EXPECT_EQ(context.GetMimeType(), "text/html");
  context.Execute(server.URL("/json"), "GET", nullptr, false);
  EXPECT_EQ(context.GetMimeType(), "application/json; charset=utf-8");
}

TEST(HTTPContextOverSender, EnumeratesTheResponseHeadersTrimmed) {
  TTestHTTPServer server;
  server.Handle("/h", [](const TTestRequest&, TTestResponse& out) {
    // The blanks between the words must survive, and the ones at both ends must go, the second
    // leading blank included.
    out.Headers.emplace_back("X-Spaced", "  two blanks and one at the end ");
  });
  THTTPContextSynapse context;
  context.CreateTransport();
  context.Execute(server.URL("/h"), "GET", nullptr, false);
  std::vector<std::string> seen;
  EXPECT_TRUE(context.EnumerateHeaders([&](std::string_view name, std::string_view value) {
    seen.push_back(std::string(name) + "=" + std::string(value));
    return true;
  }));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "X-Spaced=two blanks and one at the end"),
            seen.end());
  for (const std::string& s : seen) EXPECT_EQ(s.find("HTTP/"), std::string::npos) << s;
  int calls = 0;
  // A false from the callback must both end the listing after the first header and become the
  // return value.
  EXPECT_FALSE(context.EnumerateHeaders([&](std::string_view, std::string_view) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
}

TEST(HTTPContextOverSender, KeepsTheLimitsOfTheXMLServices) {
  TTestHTTPServer server;
  server.Handle("/big",
                [](const TTestRequest&, TTestResponse& out) { out.Body = std::string(5000, 'x'); });
  THTTPContextSynapse big;
  // The body of 5000 bytes is over this cap of 1000, so Execute must raise and not hand over a
  // shortened body.
  big.MaxResponseSize = 1000;
  big.CreateTransport();
  EXPECT_NE(ErrorOf([&] { big.Execute(server.URL("/big"), "GET", nullptr, false); }), "");
  for (const char* url : {"ftp://127.0.0.1/a.xsd", "file:///etc/passwd", "dict://127.0.0.1/x"}) {
    THTTPContextSynapse context;
    context.CreateTransport();
    EXPECT_NE(ErrorOf([&] { context.Execute(url, "GET", nullptr, false); }), "") << url;
    EXPECT_FALSE(context.IsSuccess());
  }
}

TEST(HTTPContextOverSender, BasicCredentialsOnlyWithAUserName) {
  TTestHTTPServer server;
  Echo(server);
  Ref<TAuthOwner> owner = Make<TAuthOwner>();
  // The password is set for the empty name too, which shows that a password alone sends no
  // Authorization header.
  for (const char* user : {"", "alice"}) {
    Owned<TQZWSDLAuthorization> auth = NewOwned<TQZWSDLAuthorization>(owner.get());
    auth->set_Mode(waNamePass);
    auth->get_NamePassCredentials()->set_UserName(user);
    auth->get_NamePassCredentials()->set_Password("s3cret");
    THTTPContextSynapse context;
    context.Authentication = Ref<IUnknown>(static_cast<IQZWSDLAuthorization*>(auth.get()));
    context.CreateTransport();
    context.Execute(server.URL("/echo"), "GET", nullptr, false);
    const TTestRequest sent = server.Requests().back();
    EXPECT_EQ(sent.HasHeader("Authorization"), *user != 0) << user;
    if (*user) {
      EXPECT_EQ(sent.Header("Authorization"), "Basic YWxpY2U6czNjcmV0");
    }
    context.Clear();
  }
  Owned<TQZWSDLAuthorization> oauth = NewOwned<TQZWSDLAuthorization>(owner.get());
  oauth->set_Mode(waOAuth);
  oauth->get_OAuthCredentials()->set_Token("tok-1");
  THTTPContextSynapse context;
  context.Authentication = Ref<IUnknown>(static_cast<IQZWSDLAuthorization*>(oauth.get()));
  context.CreateTransport();
  context.Execute(server.URL("/echo"), "GET", nullptr, false);
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Bearer tok-1");
  context.Clear();
}

TEST(HTTPContextOverSender, VerifiesHttpsUnlessCertificateErrorsAreIgnored) {
  TTestHTTPServer server(true);
  Echo(server);
  TTempFolder folder;
  // CAFile takes a path, so the authority's certificate is written to disk first. The folder has
  // to last until the final request is done.
  folder.Write("ca.pem", TTestCertificates::Get().CAPem);
  // Without the test authority the server is not trusted; with it, it is.
  THTTPContextSynapse untrusted;
  untrusted.CreateTransport();
  EXPECT_NE(ErrorOf([&] { untrusted.Execute(server.URL("/echo"), "GET", nullptr, false); }), "");
  THTTPContextSynapse ignoring;
  ignoring.CreateTransport();
  ignoring.Execute(server.URL("/echo"), "GET", nullptr, true);
  EXPECT_EQ(ignoring.GetStatusCode(), 200);
  THTTPContextSynapse trusted;
  trusted.CAFile = folder / "ca.pem";
  trusted.CreateTransport();
  trusted.Execute(server.URL("/echo"), "GET", nullptr, false);
  EXPECT_TRUE(trusted.IsSuccess());
}

TEST(HTTPContextOverSender, TheCancelQueryIsIgnoredForShortConnectTimeouts) {
  TTestHTTPServer server;
  Echo(server);
  // 500 lies in the ignored range of 1 to 599, while 0 and 600 lie just outside it, so only those
  // two leave an OnStatus handler on the sender.
  for (int timeout : {0, 500, 600}) {
    THTTPContextSynapse context;
    context.ConnectTimeoutMs = timeout;
    context.CreateTransport();
    context.SetProgressCallback([](int64_t, int64_t) {});
    EXPECT_EQ(static_cast<bool>(context.Sender()->OnStatus), timeout != 500) << timeout;
    context.Execute(server.URL("/echo"), "GET", nullptr, false);
    EXPECT_EQ(context.GetStatusCode(), 200);
  }
}

// The cancel query is asked while a connection is set up: an exception of it stops the attempt
// (the request fails as aborted, long before its connect time-out); a query that goes on
// leaves the attempt to its time-out.
TEST(HTTPContextOverSender, TheCancelQueryStopsAConnectionAttempt) {
  TSilentPort silent;
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.Port) + "/x.xsd";
  int asked = 0;
  THTTPContextSynapse cancelled;
  // This is far longer than the 300 ms between two questions, so the attempt is still waiting when
  // the callback is first asked.
  cancelled.ConnectTimeoutMs = 30000;
  cancelled.CreateTransport();
  cancelled.SetProgressCallback([&](int64_t, int64_t) {
    ++asked;
    // The text "cancelled" does not reach the caller: the heartbeat catches the exception and sets
    // the stop flag, and the sender then reports "Operation aborted".
    throw EQZException("cancelled");
  });
  const std::string error = ErrorOf([&] { cancelled.Execute(url, "GET", nullptr, false); });
  EXPECT_NE(error.find("Operation aborted"), std::string::npos) << error;
  // The first exception already stops the attempt, so the question is not asked a second time.
  EXPECT_EQ(asked, 1);

  asked = 0;
  THTTPContextSynapse patient;
  // 1000 is outside the ignored range and leaves room for questions at about 300, 600 and 900 ms.
  // The check below asks for only one, as the timing can vary.
  patient.ConnectTimeoutMs = 1000;
  patient.CreateTransport();
  patient.SetProgressCallback([&](int64_t, int64_t) { ++asked; });
  const std::string timedOut = ErrorOf([&] { patient.Execute(url, "GET", nullptr, false); });
  EXPECT_NE(timedOut, "");
  EXPECT_EQ(timedOut.find("Operation aborted"), std::string::npos) << timedOut;
  EXPECT_GE(asked, 1);
}

}  // namespace
}  // namespace qz
