/*
 * Tests the loopback host from outside, with raw HTTP requests and WebSocket upgrades against a
 * real server on a free port. The fixture's host serves the embedded content and echoes control
 * messages; tests that need other options build a host of their own. The page is played with a
 * cookie made from SecretForTesting, so that a request can be right in all points but one. Two
 * tests fork a child, one to change its user and one to change its network, and read the outcome
 * through a pipe; without root they are skipped.
 */
#include "desktop/loopback_host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "desktop/static_files.h"
#include "desktop/testing/raw_http.h"
#include "remote/memory_transport.h"

namespace qz::desktop {
namespace {

using testing::Get;
using testing::RawRequest;
using testing::TWebSocket;

// Each test gets a fresh host, and with it a new port, a new secret and no tokens, so nothing
// spent or taken in one test shows in another.
class LoopbackHostTest : public ::testing::Test {
 protected:
  LoopbackHostTest() {
    TQZLoopbackHostOptions options;
    options.Content = &EmbeddedContent();
    // The "re:" prefix tells a handler's reply from the message itself and from events pushed by
    // SendControl.
    options.Control = [this](const std::string& m) {
      fControlMessages.push_back(m);
      return "re:" + m;
    };
    fHost = std::make_unique<TQZLoopbackHost>(std::move(options));
    fPort = fHost->Port();
  }

  std::string Cookie() const {
    return std::string(kSessionCookie) + "=" + fHost->SecretForTesting();
  }
  std::string HostLine() const { return "Host: 127.0.0.1:" + std::to_string(fPort) + "\r\n"; }
  std::string OriginLine() const {
    return "Origin: http://127.0.0.1:" + std::to_string(fPort) + "\r\n";
  }
  // The path and query of a start address.
  std::string Target(const std::string& address) const {
    const std::string origin = fHost->Origin();
    std::string rest = address.substr(origin.size());
    return rest.substr(0, rest.find('#'));
  }

  std::unique_ptr<TQZLoopbackHost> fHost;
  int fPort = 0;
  std::vector<std::string> fControlMessages;
};

// Follows one start address from its making to its second use. No cookie is sent with any of these
// requests, so the token alone decides.
TEST_F(LoopbackHostTest, TheLaunchTokenSetsTheCookieOnce) {
  const std::string address = fHost->NewStartAddress("packages//a/b.tvp");
  // rfind with position 0 looks at the start only, which makes this a test for the prefix.
  ASSERT_EQ(address.rfind(fHost->Origin() + "/index.html?launch=", 0), 0u);
  EXPECT_EQ(address.substr(address.find('#')), "#packages//a/b.tvp");
  // "launch=" is 7 characters long, so the token runs from 7 past its start up to the '#'. The
  // route given above makes sure that there is a '#'.
  const std::string token =
      address.substr(address.find("launch=") + 7, address.find('#') - address.find("launch=") - 7);
  EXPECT_GE(token.size(), 32u);  // at least 128 bits in hexadecimal digits
  // The token travels in an address, so it must not be the value that the cookie keeps for the
  // whole run.
  EXPECT_NE(token, fHost->SecretForTesting());

  const testing::THttpAnswer first = Get(fPort, Target(address));
  EXPECT_EQ(first.Status, 303);
  // The query is gone from the target, so following the redirect does not present the spent token
  // again.
  EXPECT_EQ(first.Header("Location"), "/index.html");
  EXPECT_EQ(first.Header("Set-Cookie"), Cookie() + "; Path=/; HttpOnly; SameSite=Strict");
  // Spent: a second use is refused, and so is a token that was never issued.
  EXPECT_EQ(Get(fPort, Target(address)).Status, 403);
  EXPECT_EQ(Get(fPort, "/index.html?launch=" + std::string(64, '0')).Status, 403);
  // An empty value still counts as a launch parameter and must match no token.
  EXPECT_EQ(Get(fPort, "/index.html?launch=").Status, 403);
  // A second address has a token of its own.
  EXPECT_EQ(Get(fPort, Target(fHost->NewStartAddress(""))).Status, 303);
}

// Looks at the headers of a served page and of a refused request, since both go through the same
// Answer.
TEST_F(LoopbackHostTest, ServedFilesCarryThePolicyAndNoCorsHeaders) {
  // A query without the launch parameter changes nothing: the cookie is checked and the path alone
  // chooses the file.
  const testing::THttpAnswer page = Get(fPort, "/index.html?x=1", Cookie());
  ASSERT_EQ(page.Status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html");
  EXPECT_NE(page.Body.find("host/external.js"), std::string::npos);
  const std::string port = std::to_string(fPort);
  EXPECT_EQ(
      page.Header("Content-Security-Policy"),
      "default-src 'self'; connect-src 'self' ws://127.0.0.1:" + port + "; frame-ancestors 'none'");
  EXPECT_EQ(fHost->ContentSecurityPolicy().find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(page.Head.find("Access-Control-"), std::string::npos);
  // Even an answer to a foreign origin carries none.
  const testing::THttpAnswer refused =
      Get(fPort, "/index.html", Cookie(), "Origin: http://evil.example\r\n");
  EXPECT_EQ(refused.Status, 403);
  EXPECT_EQ(refused.Head.find("Access-Control-"), std::string::npos);
  EXPECT_NE(refused.Header("Content-Security-Policy"), "");
}

// Of the five sources two are kept. The third has a semicolon, spaces and a '*', the fourth is
// empty, and the fifth has a space and quotes; each of these is left out whole, so no part of it
// reaches the policy.
TEST(LoopbackHostPolicy, TheGivenConnectSourcesJoinThePagesOwn) {
  TQZLoopbackHostOptions options;
  options.Content = &EmbeddedContent();
  options.ConnectSources = {"https://news.example.com", "http://127.0.0.1:8123",
                            "https://x.example; script-src *", "", "https://y.example 'self'"};
  TQZLoopbackHost host(std::move(options));
  EXPECT_EQ(host.ContentSecurityPolicy(),
            "default-src 'self'; connect-src 'self' ws://127.0.0.1:" + std::to_string(host.Port()) +
                " https://news.example.com http://127.0.0.1:8123; frame-ancestors 'none'");
}

// Sends requests that each break a rule and expects the same bare 403 for all of them.
TEST_F(LoopbackHostTest, EveryProbeIsRefusedBeforeAnyHandler) {
  const std::string port = std::to_string(fPort);
  // Host and cookie as the page sends them. The probes built on this text fail by their method or
  // their Origin alone.
  const std::string good = "Host: 127.0.0.1:" + port + "\r\nCookie: " + Cookie() + "\r\n";
  // The request without Host is HTTP/1.0 because HTTP/1.1 demands that header. In the POST with
  // the page's own origin the method is the only thing wrong, and "Origin: null", which browsers
  // send for opaque origins, is compared like any other text.
  struct Probe {
    const char* Name;
    std::string Request;
  } probes[] = {
      {"no cookie", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
      {"wrong secret", "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nCookie: " +
                           std::string(kSessionCookie) + "=" + std::string(64, 'a') + "\r\n\r\n"},
      {"secret in the query", "GET /index.html?key=" + fHost->SecretForTesting() +
                                  " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n"},
      {"host localhost", "GET /index.html HTTP/1.1\r\nHost: localhost:" + port +
                             "\r\nCookie: " + Cookie() + "\r\n\r\n"},
      {"host without port",
       "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + Cookie() + "\r\n\r\n"},
      {"rebound name", "GET /index.html HTTP/1.1\r\nHost: evil.example:" + port +
                           "\r\nCookie: " + Cookie() + "\r\n\r\n"},
      {"no host", "GET /index.html HTTP/1.0\r\nCookie: " + Cookie() + "\r\n\r\n"},
      {"post, foreign origin", "POST /index.html HTTP/1.1\r\n" + good +
                                   "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n"},
      {"post, no origin", "POST /index.html HTTP/1.1\r\n" + good + "Content-Length: 0\r\n\r\n"},
      {"post, own origin",
       "POST /index.html HTTP/1.1\r\n" + good + OriginLine() + "Content-Length: 0\r\n\r\n"},
      {"get, foreign origin", "GET /index.html HTTP/1.1\r\n" + good + "Origin: null\r\n\r\n"},
  };
  for (const Probe& p : probes) {
    const testing::THttpAnswer a = RawRequest(fPort, p.Request);
    EXPECT_EQ(a.Status, 403) << p.Name;
    // The body is the same for each probe, so a caller cannot tell which check it failed.
    EXPECT_EQ(a.Body, "Forbidden") << p.Name;
  }
  EXPECT_TRUE(fControlMessages.empty());
}

// An upgrade has to pass the general checks and then find a handler for its path; the table has
// failures of both kinds.
TEST_F(LoopbackHostTest, UpgradesNeedTheOriginTheCookieAndAKnownPath) {
  const std::string good = HostLine() + "Cookie: " + Cookie() + "\r\n";
  // The unknown path and the transport path carry good headers, so they pass the checks and end at
  // the catch-all handler: no transport has been attached to this host. The control probe stands
  // last and needs the one control slot, so its 101 also shows that no refused probe has kept it.
  struct Probe {
    const char* Name;
    std::string Path, Headers;
    int Status;
  } probes[] = {
      {"no origin", kControlSocketPath, good, 403},
      {"foreign origin", kControlSocketPath, good + "Origin: http://evil.example\r\n", 403},
      {"no cookie", kControlSocketPath, HostLine() + OriginLine(), 403},
      {"unknown path", "/ws/other", good + OriginLine(), 403},
      {"transport without a transport", kSocketPath, good + OriginLine(), 403},
      {"control", kControlSocketPath, good + OriginLine(), 101},
  };
  for (const Probe& p : probes) {
    // The socket lives for one round, so its connection ends before the next probe starts.
    TWebSocket ws(fPort, p.Path, p.Headers);
    EXPECT_EQ(ws.Status(), p.Status) << p.Name;
  }
}

// The counterpart for the transport paths, this time with a bridge behind them.
TEST_F(LoopbackHostTest, TheTransportSocketsRefuseEveryProbe) {
  Ref<TQZEmbeddedSocket> request = Make<TQZEmbeddedSocket>();
  Ref<TQZEmbeddedSocket> notify = Make<TQZEmbeddedSocket>();
  // Attached first, as without a bridge these paths answer 403 to everyone and the probes would
  // prove nothing.
  fHost->AttachTransport(request->ClientEnd(), notify->ClientEnd());
  const std::string cookie = "Cookie: " + Cookie() + "\r\n";
  const std::string wrongSecret =
      "Cookie: " + std::string(kSessionCookie) + "=" + std::string(64, 'a') + "\r\n";
  const std::string port = std::to_string(fPort);
  struct Probe {
    const char* Name;
    std::string Headers;
  } probes[] = {
      {"no origin", HostLine() + cookie},
      {"foreign origin", HostLine() + cookie + "Origin: http://evil.example\r\n"},
      {"origin of another port", HostLine() + cookie + "Origin: http://127.0.0.1:1\r\n"},
      {"no cookie", HostLine() + OriginLine()},
      {"wrong secret", HostLine() + OriginLine() + wrongSecret},
      {"host localhost", "Host: localhost:" + port + "\r\n" + OriginLine() + cookie},
      {"rebound name", "Host: evil.example:" + port + "\r\n" + OriginLine() + cookie},
  };
  // Two paths with seven probes each, 14 upgrades in all. The messages name path and probe,
  // because the loop's line alone would not tell which one failed.
  for (const char* path : {kSocketPath, kNotifySocketPath})
    for (const Probe& p : probes) {
      TWebSocket ws(fPort, path, p.Headers);
      EXPECT_EQ(ws.Status(), 403) << path << ": " << p.Name;
    }
  // None of them took the page's connection.
  for (const char* path : {kSocketPath, kNotifySocketPath}) {
    // Each path takes one connection for good, so a probe that had got through would turn this 101
    // into 403.
    TWebSocket ws(fPort, path, HostLine() + OriginLine() + cookie);
    EXPECT_EQ(ws.Status(), 101) << path;
  }
}

// Covers the control socket's three promises: a single holder, replies in order, and events from
// the host on the same connection.
TEST_F(LoopbackHostTest, ControlMessagesAreAnsweredInOrderAndOneConnectionAtATime) {
  const std::string headers = HostLine() + OriginLine() + "Cookie: " + Cookie() + "\r\n";
  TWebSocket ws(fPort, kControlSocketPath, headers);
  ASSERT_EQ(ws.Status(), 101);
  {
    // Refused while the first socket is open, and closed again at the end of the block; the first
    // must go on working after that.
    TWebSocket second(fPort, kControlSocketPath, headers);
    EXPECT_EQ(second.Status(), 403);
  }
  // All five are sent before a reply is read, so they queue up at the server and the order of the
  // replies means something.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ws.Send("m" + std::to_string(i), false));
  for (int i = 0; i < 5; ++i) {
    std::string reply;
    ASSERT_TRUE(ws.Receive(reply));
    EXPECT_EQ(reply, "re:m" + std::to_string(i));
  }
  // No message asked for this one: the host writes it on the test's thread, not on the
  // connection's.
  EXPECT_TRUE(fHost->SendControl("{\"event\":\"x\"}"));
  std::string event;
  ASSERT_TRUE(ws.Receive(event));
  EXPECT_EQ(event, "{\"event\":\"x\"}");
}

// Follows a frame from the page to the in-memory socket and another one back, byte for byte.
TEST_F(LoopbackHostTest, TheTransportSocketsCarryFramesBothWays) {
  Ref<TQZEmbeddedSocket> request = Make<TQZEmbeddedSocket>();
  Ref<TQZEmbeddedSocket> notify = Make<TQZEmbeddedSocket>();
  fHost->AttachTransport(request->ClientEnd(), notify->ClientEnd());
  const std::string headers = HostLine() + OriginLine() + "Cookie: " + Cookie() + "\r\n";
  TWebSocket ws(fPort, kSocketPath, headers);
  ASSERT_EQ(ws.Status(), 101);
  // Four length bytes, lowest first (3), then "abc": 7 bytes. The length is given because the text
  // contains zero bytes, and the literal is split because a, b and c are hexadecimal digits that
  // the \x00 before them would swallow.
  const std::string frame(
      "\x03\x00\x00\x00"
      "abc",
      7);
  ASSERT_TRUE(ws.Send(frame, true));
  // Receive may hand over fewer bytes than asked for, so the loop adds up the pieces until all 7
  // are there.
  uint8_t got[7] = {};
  int32_t n = 0;
  while (n < 7 && request->WaitForData(-1)) n += request->Receive(got + n, 7 - n);
  ASSERT_EQ(n, 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 7), frame);
  // The way back: length 2 and "xy", 4 + 2 = 6 bytes, which must arrive as one message.
  request->Send(reinterpret_cast<const uint8_t*>("\x02\x00\x00\x00xy"), 6);
  std::string message;
  ASSERT_TRUE(ws.Receive(message));
  EXPECT_EQ(message, std::string("\x02\x00\x00\x00xy", 6));
  // One page connection per socket.
  TWebSocket second(fPort, kSocketPath, headers);
  // The first connection is still open, and the bridge keeps its one place per socket.
  EXPECT_EQ(second.Status(), 403);
}

// Uses one extra path to show that the general checks hold there too, and that its connections are
// independent of each other.
TEST(LoopbackTextSockets, EachConnectionIsAnsweredAfterTheChecks) {
  // Atomic because each connection's handler runs on a server thread of its own while the test
  // reads the count.
  std::atomic<int> calls{0};
  TQZLoopbackHostOptions options;
  options.Content = &EmbeddedContent();
  options.TextSockets["/ws/echo"] = [&](const std::string& m) {
    ++calls;
    return m == "quiet" ? std::string() : "echo:" + m;
  };
  TQZLoopbackHost host(std::move(options));
  const std::string hostLine = "Host: 127.0.0.1:" + std::to_string(host.Port()) + "\r\n";
  const std::string origin = "Origin: " + host.Origin() + "\r\n";
  const std::string cookie =
      "Cookie: " + std::string(kSessionCookie) + "=" + host.SecretForTesting() + "\r\n";
  // First the cookie is missing, then the origin. The third has both but a path that merely begins
  // with the registered one, which must not match.
  EXPECT_EQ(TWebSocket(host.Port(), "/ws/echo", hostLine + origin).Status(), 403);
  EXPECT_EQ(TWebSocket(host.Port(), "/ws/echo", hostLine + cookie).Status(), 403);
  EXPECT_EQ(TWebSocket(host.Port(), "/ws/echo2", hostLine + origin + cookie).Status(), 403);
  EXPECT_EQ(calls, 0);
  // Any number of connections, each answered in order; an empty reply sends nothing.
  TWebSocket a(host.Port(), "/ws/echo", hostLine + origin + cookie);
  TWebSocket b(host.Port(), "/ws/echo", hostLine + origin + cookie);
  ASSERT_EQ(a.Status(), 101);
  ASSERT_EQ(b.Status(), 101);
  // More than 65535 bytes, so the frame needs WebSocket's 64-bit length field.
  const std::string big(200000, 'x');
  for (const std::string& m : {std::string("1"), std::string("quiet"), big, std::string("2")})
    ASSERT_TRUE(a.Send(m, false));
  ASSERT_TRUE(b.Send("b", false));
  std::string reply;
  // b is read before a, whose replies are still waiting, so one connection does not hold up the
  // other.
  ASSERT_TRUE(b.Receive(reply));
  EXPECT_EQ(reply, "echo:b");
  // Four messages went out but three replies are expected: nothing is sent for "quiet", so the big
  // reply follows straight after "echo:1".
  for (const std::string& want : {std::string("echo:1"), "echo:" + big, std::string("echo:2")}) {
    ASSERT_TRUE(a.Receive(reply));
    EXPECT_EQ(reply, want);
  }
  // Four messages on a and one on b; "quiet" reached the handler although it got no reply.
  EXPECT_EQ(calls, 5);
}

// The first load keeps the transport attached at the start. Each later load of index.html must
// bring a new pair through PageReloaded.
TEST(LoopbackReload, AReloadedPageGetsATransportOfItsOwn) {
  std::vector<Ref<TQZEmbeddedSocket>> sockets;
  TQZLoopbackHostOptions options;
  options.Content = &EmbeddedContent();
  // The callback has to exist before the host does, so it goes through this pointer, which is set
  // right after the host is built. The pointer and the sockets are declared first and so outlive
  // the host.
  TQZLoopbackHost* self = nullptr;
  auto attach = [&] {
    sockets.push_back(Make<TQZEmbeddedSocket>());
    sockets.push_back(Make<TQZEmbeddedSocket>());
    // Each call adds two sockets, the request end and then the notification end: the first pair is
    // sockets[0] and [1], the second [2] and [3].
    self->AttachTransport(sockets[sockets.size() - 2]->ClientEnd(), sockets.back()->ClientEnd());
  };
  options.PageReloaded = [&] { attach(); };
  TQZLoopbackHost host(std::move(options));
  self = &host;
  attach();
  const int port = host.Port();
  const std::string cookie = std::string(kSessionCookie) + "=" + host.SecretForTesting();
  const std::string headers = "Host: 127.0.0.1:" + std::to_string(port) +
                              "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: " + cookie + "\r\n";
  // Sends length 1 and 'z', 5 bytes in all, and reads them at the given server end. Getting them
  // there shows which transport took the connection.
  auto roundTrip = [&](TQZEmbeddedSocket& server) {
    TWebSocket ws(port, kSocketPath, headers);
    if (ws.Status() != 101 || !ws.Send(std::string("\x01\x00\x00\x00z", 5), true)) return false;
    uint8_t got[5] = {};
    int32_t n = 0;
    while (n < 5 && server.WaitForData(-1)) n += server.Receive(got + n, 5 - n);
    return n == 5 && got[4] == 'z';
  };
  EXPECT_EQ(testing::Get(port, "/index.html", cookie).Status, 200);
  EXPECT_TRUE(roundTrip(*sockets[0]));
  EXPECT_EQ(sockets.size(), 2u);  // the first load keeps the first transport
  EXPECT_EQ(TWebSocket(port, kSocketPath, headers).Status(), 403);   // taken for good
  EXPECT_EQ(testing::Get(port, "/index.html", cookie).Status, 200);  // the reload
  ASSERT_EQ(sockets.size(), 4u);
  // sockets[2] is the request end of the second pair, so new connections now go to the new bridge.
  EXPECT_TRUE(roundTrip(*sockets[2]));
  EXPECT_EQ(testing::Get(port, "/qz/js/rpc.js", cookie).Status, 200);  // no page: no new one
  EXPECT_EQ(sockets.size(), 4u);
}

// Checks that the handler is called for a good request only, and that it gets the message decoded.
TEST(LoopbackSyncCall, AnsweredWithTheReplyAfterTheChecks) {
  std::vector<std::string> calls;
  TQZLoopbackHostOptions options;
  options.Content = &EmbeddedContent();
  options.SyncCall = [&](const std::string& m) {
    calls.push_back(m);
    return std::string("{\"id\":0,\"result\":\"out/x.csv\"}");
  };
  TQZLoopbackHost host(std::move(options));
  const int port = host.Port();
  const std::string cookie = std::string(kSessionCookie) + "=" + host.SecretForTesting();
  // {"id":0,"method":"Dialogs.OpenDialog","args":["a b+c"]}
  const std::string target =
      "/host/call?m=%7B%22id%22%3A0%2C%22method%22%3A%22Dialogs.OpenDialog%22%2C%22args%22%3A%5B"
      "%22a%20b%2Bc%22%5D%7D";
  EXPECT_EQ(testing::Get(port, target).Status, 403);  // no cookie
  // The cookie is right this time, so the foreign origin alone is the reason for the refusal.
  EXPECT_EQ(testing::RawRequest(
                port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nCookie: " + cookie + "\r\nOrigin: http://evil.example\r\n\r\n")
                .Status,
            403);
  EXPECT_TRUE(calls.empty());
  const testing::THttpAnswer a = testing::Get(port, target, cookie);
  EXPECT_EQ(a.Status, 200);
  EXPECT_EQ(a.Body, "{\"id\":0,\"result\":\"out/x.csv\"}");
  EXPECT_EQ(a.Header("Content-Type"), "application/json");
  // %20 has become a space and %2B a plus sign. The plus must be escaped, since a bare one in a
  // query is decoded as a space.
  EXPECT_EQ(calls, std::vector<std::string>{
                       "{\"id\":0,\"method\":\"Dialogs.OpenDialog\",\"args\":[\"a b+c\"]}"});
  // Without a query there is no m, which is an error of the request, not of access: 400 instead of
  // 403.
  EXPECT_EQ(testing::Get(port, "/host/call", cookie).Status, 400);  // no message
}

// A browser may open the new page's control socket while the old one still stands; the reload has
// to free the slot without waiting for the close.
TEST(LoopbackReload, TheNewPageTakesTheControlSocketBeforeTheOldOneCloses) {
  TQZLoopbackHostOptions options;
  options.Content = &EmbeddedContent();
  options.Control = [](const std::string& m) { return "re:" + m; };
  TQZLoopbackHost host(std::move(options));
  const int port = host.Port();
  const std::string cookie = std::string(kSessionCookie) + "=" + host.SecretForTesting();
  const std::string headers = "Host: 127.0.0.1:" + std::to_string(port) +
                              "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: " + cookie + "\r\n";
  EXPECT_EQ(testing::Get(port, "/index.html", cookie).Status, 200);
  // Stays open to the end of the test, so the slot cannot have been freed by a close.
  TWebSocket old(port, kControlSocketPath, headers);
  ASSERT_EQ(old.Status(), 101);
  EXPECT_EQ(TWebSocket(port, kControlSocketPath, headers).Status(), 403);  // one page, one socket
  // The second load of index.html clears the slot before its answer goes out, so the upgrade that
  // follows finds it free.
  EXPECT_EQ(testing::Get(port, "/index.html", cookie).Status, 200);        // the reload
  TWebSocket fresh(port, kControlSocketPath, headers);
  ASSERT_EQ(fresh.Status(), 101);
  ASSERT_TRUE(fresh.Send("m", false));
  std::string reply;
  ASSERT_TRUE(fresh.Receive(reply));
  EXPECT_EQ(reply, "re:m");
  // Events go to the new page.
  EXPECT_TRUE(host.SendControl("{\"event\":\"x\"}"));
  ASSERT_TRUE(fresh.Receive(reply));
  EXPECT_EQ(reply, "{\"event\":\"x\"}");
}

// Sends a request with the right host and cookie from another user's process, so the owner of the
// socket is the only difference.
TEST_F(LoopbackHostTest, AProcessOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as nobody";
  const std::string request =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(fPort) +
      "\r\nCookie: " + Cookie() + "\r\nConnection: close\r\n\r\n";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child has a copy of the forking thread only, not the server's; its request goes to the
  // server in the parent. It leaves by _exit so that the host's destructor does not run in it.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // Stays "setuid" when the user cannot be changed, so the parent's check then fails with that
    // word in its message.
    char answer[16] = "setuid";
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const testing::THttpAnswer a = RawRequest(fPort, request);
      std::snprintf(answer, sizeof answer, "%d", a.Status);
    }
    (void)!::write(fds[1], answer, std::strlen(answer));
    ::_exit(0);
  }
  ::close(fds[1]);
  char answer[16] = {};
  // One byte less than the array, which is zeroed, so the text always ends in a zero.
  const ssize_t n = ::read(fds[0], answer, sizeof answer - 1);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(n, 0);
  // Cut as soon as the server takes it, before its request is read (no answer at all); a
  // request read all the same is refused.
  EXPECT_TRUE(std::string(answer) == "0" || std::string(answer) == "403") << answer;
  // The same request from this user is served.
  EXPECT_EQ(RawRequest(fPort, request).Status, 200);
}

// A connection that keeps its request head back past the header time-out is cut; one that
// sent its head is answered, and an open WebSocket is never cut.
TEST(LoopbackHeaderTimeout, AHeadKeptBackIsCut) {
  TQZLoopbackHostOptions options;
  options.Content = &EmbeddedContent();
  options.Control = [](const std::string& m) { return "re:" + m; };
  // Short enough to wait for, while leaving the upgrade and the whole requests time to send their
  // heads.
  options.HeaderTimeoutMs = 1000;
  TQZLoopbackHost host(std::move(options));
  const int port = host.Port();
  const std::string cookie = std::string(kSessionCookie) + "=" + host.SecretForTesting();
  TWebSocket control(port, kControlSocketPath,
                     "Host: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: http://127.0.0.1:" +
                         std::to_string(port) + "\r\nCookie: " + cookie + "\r\n");
  ASSERT_EQ(control.Status(), 101);
  const int slow = testing::ConnectLoopback(port);
  // Ends in the middle of the Host line. Without the blank line that closes a head no request
  // begins, so the connection stays in the waiting count.
  const std::string partial = "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:";
  ASSERT_EQ(::send(slow, partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));
  const auto start = std::chrono::steady_clock::now();
  char c;
  EXPECT_LE(::recv(slow, &c, 1, 0), 0);  // the end, not an answer
  // The cut is due after 1000 ms and at most about one sweep period of 250 ms more; 10 s leaves
  // room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ::close(slow);
  EXPECT_EQ(Get(port, "/index.html", cookie).Status, 200);
  // Makes the control socket older than the time-out for certain. It was silent all along, but its
  // upgrade counted as its request head, so age alone must not end it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(control.Send("ping", false));
  std::string reply;
  ASSERT_TRUE(control.Receive(reply));
  EXPECT_EQ(reply, "re:ping");
}

// A network of its own whose one ephemeral port is taken: the host cannot listen and says so.
TEST(LoopbackStart, NoPortIsAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // Remains when a step of the preparation fails, and the parent then skips the test instead of
    // failing it.
    std::string answer = "no namespace";
    FILE* range = nullptr;
    // Done in the child, so the parent's network and its port range are left as they are.
    if (::unshare(CLONE_NEWNET) == 0 &&
        (range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "w")) != nullptr) {
      // A range of a single port. The bind below names no port and so takes this one, which leaves
      // none for the host's own port 0.
      std::fputs("40000 40000", range);
      std::fclose(range);
      const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(taken, 1) == 0) {
        try {
          TQZLoopbackHostOptions options;
          options.Content = &EmbeddedContent();
          TQZLoopbackHost host(std::move(options));
          // Reached only if the host found a port after all; the parent then reports this word in
          // place of the error.
          answer = "started";
        } catch (const std::exception& e) {
          answer = e.what();
        }
      }
    }
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char answer[256] = {};
  const ssize_t n = ::read(fds[0], answer, sizeof answer - 1);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(n, 0);
  if (std::string(answer) == "no namespace") GTEST_SKIP() << "no network namespace here";
  // The full text, with the reason put in for %s.
  EXPECT_STREQ(answer, "Loopback host failed to start: no listening port on 127.0.0.1");
}

TEST(LoopbackPeer, TheKernelTableNamesTheOwner) {
  // Default options are enough: the test only connects and sends no request, so neither content
  // nor handlers are needed.
  TQZLoopbackHost host(TQZLoopbackHostOptions{});
  const int fd = testing::ConnectLoopback(host.Port());
  ASSERT_GE(fd, 0);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  // The client's own port is the peer port from the server's side, the one that
  // FindLoopbackPeerUid looks for.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size), 0);
  // A start value that the call has to overwrite with the real owner.
  uid_t uid = 12345;
  EXPECT_TRUE(FindLoopbackPeerUid(ntohs(local.sin_port), host.Port(), uid));
  EXPECT_EQ(uid, ::getuid());
  // The same client with a server port it is not connected to; the choice between 1 and 2 makes
  // sure that this port is not the host's.
  EXPECT_FALSE(FindLoopbackPeerUid(ntohs(local.sin_port), host.Port() == 1 ? 2 : 1, uid));
  ::close(fd);
}

}  // namespace
}  // namespace qz::desktop
