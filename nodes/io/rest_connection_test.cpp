/*
 * Exercises the REST connection through its class and its interfaces: trimming and checking of
 * values, change notifications, the connection test, the stored form and the request parameters. A
 * fixture gives each test a fresh connection with a counter attached to its change event. Tests
 * reset the counter just before the step they measure. The connection tests talk to a local HTTP
 * server whose request count shows that nothing beyond connecting took place.
 */
#include "nodes/io/rest_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/testing/error_of.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "nodes/io/testing/http_test_server.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kConnectToLoopback;
using testing::LoadConfigXml;
using testing::SaveConfigXml;
using testing::TNotifyCounter;
using testing::TTestCertificates;
using testing::TTestHTTPServer;

// A loopback port that nothing listens on.
int ClosedPort() {
  // The zeroed port in the address lets the system pick a free one, getsockname() reads it back,
  // and closing the socket frees it. Since listen() is never called, a connection attempt there is
  // refused.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// The connection and the counter have member initializers, so both exist when the constructor body
// subscribes. The destructor drops the cookie while both are still alive.
class RESTConnection : public ::testing::Test {
 protected:
  RESTConnection() { fCookie = fConn->get_OnChange()->Advise(fChanges.get()); }
  ~RESTConnection() override { fCookie = nullptr; }
  IQZConfigPersistEx* Persist() { return static_cast<IQZConfigPersistEx*>(fConn.get()); }
  // The property and message of the error of f.
  static std::string PropertyError(const std::function<void()>& f) {
    // Gives text such as "URL: Service URL not specified". An exception of another type yields a
    // differently worded string, so a comparison fails and shows the real message.
    return testing::DescribedErrorOf<Exception>(f, [](const Exception& e) {
      const auto* property = dynamic_cast<const EQZPropertyException*>(&e);
      return property ? property->PropertyName() + ": " + property->Message()
                      : "not a property error: " + e.Message();
    });
  }

  Ref<TQZRESTClientConnection> fConn = Make<TQZRESTClientConnection>(nullptr);
  Ref<TNotifyCounter> fChanges = Make<TNotifyCounter>();
  Ref<IQZDelegateConnectionCookie> fCookie;
};

TEST_F(RESTConnection, TheURLIsTrimmedAndClearsTheQueryRemoval) {
  fConn->SetRemoveURLQueryString(true);
  // Turning the switch on was itself a change, so the count starts again here.
  fChanges->Count = 0;
  fConn->set_URL("  http://svc/api?a=1 \t");
  EXPECT_EQ(fConn->get_URL(), "http://svc/api?a=1");
  EXPECT_FALSE(fConn->GetRemoveURLQueryString());
  // The URL and the switch change together but are announced once.
  EXPECT_EQ(fChanges->Count, 1);
  fConn->set_URL("http://svc/api?a=1");
  // The same text returns before Changed(), so the count stays at 1.
  EXPECT_EQ(fChanges->Count, 1);
  EXPECT_EQ(fConn->get_ServerLocation(), "http://svc/api?a=1");

  // The rows cover a query that is cut, a URL without one, a question mark at position 0, which is
  // kept, and the switch turned off.
  struct Case {
    const char* URL;
    bool Remove;
    const char* Prepared;
  } cases[] = {
      {"http://svc/api?a=1&b=2", true, "http://svc/api"},
      {"http://svc/api", true, "http://svc/api"},
      {"?only", true, "?only"},
      {"http://svc/api?a=1", false, "http://svc/api?a=1"},
  };
  for (const Case& c : cases) {
    // The URL goes first, because setting a different one clears the switch.
    fConn->set_URL(c.URL);
    fConn->SetRemoveURLQueryString(c.Remove);
    EXPECT_EQ(fConn->GetPreparedURL(), c.Prepared) << c.URL;
  }
}

// The configurator's face (what the editor writes): the switch after the URL holds, a new URL
// clears it again.
TEST_F(RESTConnection, TheConfiguratorSetsTheQueryRemovalAfterTheURL) {
  IQZRESTClientConnectionConfigurator* face = fConn.get();
  face->set_URL("http://svc/api?a=1");
  face->set_RemoveURLQueryString(true);
  EXPECT_TRUE(face->get_RemoveURLQueryString());
  EXPECT_EQ(fConn->GetPreparedURL(), "http://svc/api");
  // The URL has to differ from the current one; an equal one would leave the switch on.
  face->set_URL("http://svc/other?b=2");
  EXPECT_FALSE(face->get_RemoveURLQueryString());
  EXPECT_EQ(fConn->GetPreparedURL(), "http://svc/other?b=2");
}

TEST_F(RESTConnection, ContentTypesAreChecked) {
  EXPECT_EQ(fConn->get_RequestContentType(), "text/plain");
  EXPECT_EQ(fConn->get_ResponseContentType(), "application/json");
  EXPECT_EQ(PropertyError([&] { fConn->set_RequestContentType("*/*"); }),
            "RequestContentType: Data request Content-Type must be explicitly set");
  // The wildcard is valid for a response, and the blanks around it are removed before the check.
  fConn->set_ResponseContentType(" */* ");
  EXPECT_EQ(fConn->get_ResponseContentType(), "*/*");
  // Each value trips a different condition: an inner space despite the slash, fewer than three
  // characters, and a sufficient length without a slash.
  for (const char* bad : {"text / plain", "ab", "textplain"}) {
    EXPECT_EQ(PropertyError([&] { fConn->set_RequestContentType(bad); }),
              std::string("RequestContentType: Invalid Content-Type value format: ") + bad);
    EXPECT_EQ(PropertyError([&] { fConn->set_ResponseContentType(bad); }),
              std::string("ResponseContentType: Invalid Content-Type value format: ") + bad);
  }
  EXPECT_EQ(fConn->get_RequestContentType(), "text/plain");  // a refused value changes nothing
  EXPECT_EQ(fConn->get_ResponseContentType(), "*/*");
  fChanges->Count = 0;
  fConn->set_RequestContentType(" application/xml ");
  EXPECT_EQ(fConn->get_RequestContentType(), "application/xml");
  EXPECT_EQ(fChanges->Count, 1);
}

TEST_F(RESTConnection, VerifyNeedsAnHttpOrHttpsURLWithAHost) {
  EXPECT_EQ(PropertyError([&] { fConn->Verify(); }), "URL: Service URL not specified");
  // The list holds a foreign scheme, a missing scheme, an upper-case scheme that is not normalized
  // before the comparison, and an empty host.
  for (const char* url : {"ftp://svc/a", "svc/a", "HTTP://svc/a", "http:///a"}) {
    fConn->set_URL(url);
    EXPECT_EQ(PropertyError([&] { fConn->Verify(); }), "URL: Invalid service URL format") << url;
  }
  fConn->set_URL("https://svc:8443/a?b=1");
  // Passing means that no exception leaves the call; an explicit port and a query are both
  // accepted.
  fConn->Verify();
}

TEST_F(RESTConnection, TheTestOnlyConnects) {
  TTestHTTPServer server;
  fConn->set_URL(server.URL("/api"));
  fConn->TestConnection();
  EXPECT_EQ(server.RequestCount(), 0u);  // no HTTP exchange

  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api";
  fConn->set_URL(closed);
  const std::string within = ErrorOf([&] { fConn->TestConnection(); });
  // The default time-out of 60000 is capped, hence 3000 in the text. It names the limit, not the
  // time spent, as a refused connection fails at once. Only the beginning is compared because the
  // reason comes from the sender.
  EXPECT_EQ(within.rfind("Failed to establish connection within 3000 ms. Reason: ", 0), 0u)
      << within;
  // Zero means no configured limit, which selects the message without a duration.
  fConn->set_TimeOut(0);
  const std::string plain = ErrorOf([&] { fConn->TestConnection(); });
  EXPECT_EQ(plain.rfind("Failed to establish connection. Reason: ", 0), 0u) << plain;
  // A failed test must leave the connection neither connected nor marked as testing.
  EXPECT_FALSE(fConn->get_Connected());
  EXPECT_FALSE(fConn->Testing());
}

TEST_F(RESTConnection, TheHttpsTestVerifiesTheServerByItsName) {
  TTestHTTPServer server(true);
  // Routes the made-up host names to the loopback server while the URL keeps the name that the
  // certificate is checked against.
  fConn->TestConnectTo = {std::string(kConnectToLoopback)};
  fConn->set_URL(server.URL("/api", "example.test"));
  // Not trusted without the test authority.
  std::string error = ErrorOf([&] { fConn->TestConnection(); });
  // This text belongs to the second step, so the plain TCP connection before it succeeded.
  EXPECT_EQ(error.rfind("Failed to establish secure connection. Reason: ", 0), 0u) << error;
  fConn->TestCABundle = TTestCertificates::Get().CAPem;
  fConn->TestConnection();
  // The name is checked: a name the certificate does not hold fails.
  fConn->set_URL(server.URL("/api", "unknown.test"));
  error = ErrorOf([&] { fConn->TestConnection(); });
  EXPECT_EQ(error.rfind("Failed to establish secure connection. Reason: ", 0), 0u) << error;
  // The URL that has just failed on its name now passes with verification off.
  fConn->set_IgnoreCertificateErrors(true);
  fConn->TestConnection();
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(RESTConnection, StoredFormAndLoading) {
  fConn->set_URL("http://svc/a?x=1");
  std::string saved = SaveConfigXml(Persist());
  // The mode is still waAbsent, so SaveAuth() adds no element.
  EXPECT_EQ(saved.find("ClientAuth"), std::string::npos) << saved;
  EXPECT_NE(saved.find("ResponseContentType=\"application/json\""), std::string::npos) << saved;

  // Loading restores the defaults first; the query removal is read after the URL.
  LoadConfigXml(Persist(), R"(<Root URL=" http://other/b?y=2 " RemoveURLQueryString="true"
      TimeOut="1500" Verb="httpPOST"/>)");
  // The blanks in the attribute are gone because loading goes through set_URL().
  EXPECT_EQ(fConn->get_URL(), "http://other/b?y=2");
  EXPECT_TRUE(fConn->GetRemoveURLQueryString());
  EXPECT_EQ(fConn->GetPreparedURL(), "http://other/b");
  // The attribute is absent from the XML, so the restored default replaces the earlier
  // "application/json".
  EXPECT_EQ(fConn->get_ResponseContentType(), "*/*");
  EXPECT_EQ(fConn->get_TimeOut(), 1500);
  EXPECT_EQ(fConn->get_Verb(), httpPOST);

  // The authentication goes with the connection, and its change is the connection's.
  fChanges->Count = 0;
  fConn->get_ClientAuth()->set_Mode(waOAuth);
  // At least one is expected, not exactly one, since the authentication object decides how often
  // it reports.
  EXPECT_GE(fChanges->Count, 1);
  fConn->get_ClientAuth()->get_OAuthCredentials()->set_Token("tok");
  saved = SaveConfigXml(Persist());
  EXPECT_NE(saved.find("ClientAuth"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("tok"), std::string::npos) << saved;  // the token is stored sealed
  Ref<TQZRESTClientConnection> again = Make<TQZRESTClientConnection>(nullptr);
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(again.get()), saved);
  EXPECT_EQ(again->get_ClientAuth()->get_Mode(), waOAuth);
  EXPECT_EQ(again->get_ClientAuth()->get_OAuthCredentials()->get_Token(), "tok");
  // An element without children must reset the mode; RestoreDefaults() does not touch it, so this
  // covers the else branch of LoadAuth().
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(again.get()), "<Root/>");
  EXPECT_EQ(again->get_ClientAuth()->get_Mode(), waAbsent);
}

TEST_F(RESTConnection, DeclaredRequestParameters) {
  TQZGetRequestParamsCollection* params = fConn->Params();
  fChanges->Count = 0;
  TQZGetRequestParamItem* a = params->AddParam();
  EXPECT_EQ(a->Name(), "param0");
  EXPECT_EQ(a->GetDataType(), dtString);
  EXPECT_GE(fChanges->Count, 1);  // a change of the parameters is the connection's

  // Characters that would split a query are refused before the identifier check.
  for (const char* bad : {"a=b", "x?", "p&q", "tab\there"})
    EXPECT_EQ(ErrorOf([&] { a->SetName(bad); }),
              std::string("Invalid ") + bad + " request parameter name")
        << bad;
  // The inner space gets past the query character check and fails the identifier rule; only the
  // presence of an error is checked.
  EXPECT_NE(ErrorOf([&] { a->SetName("not valid"); }), "");  // the identifier rule
  a->SetName("  city ");
  EXPECT_EQ(a->Name(), "city");
  TQZGetRequestParamItem* b = params->AddParam();
  EXPECT_NE(ErrorOf([&] { b->SetName("city"); }), "");  // unique
  // dtVariant must stay last, because the check after the refused dtNone expects it to be still in
  // place.
  for (TQZDataType t : {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant}) {
    b->SetDataType(t);
    EXPECT_EQ(b->GetDataType(), t);
  }
  EXPECT_NE(ErrorOf([&] { b->SetDataType(dtNone); }).find("request parameter data type"),
            std::string::npos);
  EXPECT_EQ(b->GetDataType(), dtVariant);  // unchanged
  fChanges->Count = 0;
  // The type was dtVariant, so this is a real change and must be reported.
  b->SetDataType(dtInteger);
  EXPECT_GE(fChanges->Count, 1);

  const std::string saved = SaveConfigXml(Persist());
  EXPECT_NE(saved.find("Params"), std::string::npos) << saved;
  Ref<TQZRESTClientConnection> again = Make<TQZRESTClientConnection>(nullptr);
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(again.get()), saved);
  ASSERT_EQ(again->Params()->GetCount(), 2);
  EXPECT_EQ(again->Params()->Param(0)->Name(), "city");
  EXPECT_EQ(again->Params()->Param(1)->GetDataType(), dtInteger);
  ASSERT_TRUE(again->Params()->FindParam("city"));
  // Without parameters no "Params" is written, and loading such a form clears them.
  params->Clear();
  EXPECT_EQ(SaveConfigXml(Persist()).find("Params"), std::string::npos);
  // This object still holds the two parameters loaded above, so a count of 0 shows that
  // LoadParams() cleared them.
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(again.get()), "<Root/>");
  EXPECT_EQ(again->Params()->GetCount(), 0);
}

TEST_F(RESTConnection, RequestParametersThroughTheirInterfaces) {
  // Starts from one interface and asks for the other, as a client without the class would.
  Ref<IQZRESTClientConnectionConfigurator> config =
      Ref<IUnknown>(static_cast<IQZRESTClientConnection*>(fConn.get()))
          .As<IQZRESTClientConnectionConfigurator>();
  ASSERT_TRUE(config);
  Ref<IQZGetRequestParamsCollection> params = config->get_Params();
  ASSERT_TRUE(params);
  // The connection's own interface gives the same collection.
  Ref<IQZGetRequestParamsCollection> again =
      fConn->GetParamsObject().As<IQZGetRequestParamsCollection>();
  // Equal pointers show that both routes reach one collection and not a copy.
  EXPECT_EQ(again.get(), params.get());

  fChanges->Count = 0;
  Ref<IQZGetRequestParamItem> a = params->AddParamItem();
  EXPECT_EQ(a->get_Name(), "param0");
  EXPECT_GE(fChanges->Count, 1);
  a->set_Name("city");
  a->set_DataType(dtInteger);
  EXPECT_EQ(fConn->Params()->Param(0)->GetDataType(), dtInteger);
  EXPECT_EQ(ErrorOf([&] { a->set_Name("a&b"); }), "Invalid a&b request parameter name");
  Ref<IQZGetRequestParamItem> b = params->AddParamItem();
  b->set_Name("zip");
  EXPECT_EQ(params->ParamItemAt(1)->get_Name(), "zip");
  // Moves "zip" from position 1 to the front, which pushes "city" to position 1.
  b->set_Index(0);
  EXPECT_EQ(params->ParamItemAt(0)->get_Name(), "zip");
  // Finding by name still gives the same item object after the move.
  EXPECT_EQ(params->FindItemByParamName("city").get(), a.get());
  // The Find form returns null for an unknown name, while ItemByParamName() raises an error that
  // quotes it.
  EXPECT_FALSE(params->FindItemByParamName("street"));
  EXPECT_NE(ErrorOf([&] { params->ItemByParamName("street"); }).find("\"street\" name not found"),
            std::string::npos);
  params->DeleteParamItem(0);
  ASSERT_EQ(params->get_Count(), 1);
  // Position 0 held "zip", so the survivor is "city", recognized by the dtInteger set on it
  // earlier.
  EXPECT_EQ(params->ParamItemAt(0)->get_DataType(), dtInteger);
  params->ClearParamItems();
  EXPECT_EQ(fConn->Params()->GetCount(), 0);
}

}  // namespace
}  // namespace qz
