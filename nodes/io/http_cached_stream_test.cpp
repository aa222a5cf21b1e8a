/*
 * Checks the caching HTTP response stream against responses placed directly in a sender, and at
 * the end against a loopback server. A response is first set up with Respond or fetched, then a
 * stream is created over the sender, and reads through it move on through the sender's document.
 * Reads made on the stream class fill a cache, reads made through its interface replay that cache
 * first, and ReadAllText joins cached and unread bytes into UTF-8 text. The cases follow the ways
 * caching ends: replay used up, limit passed, query answered true, or an explicit stop.
 */
#include "nodes/io/http_cached_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <numeric>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "nodes/io/http_send.h"
#include "nodes/io/testing/http_test_server.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;
using testing::TTestHTTPServer;
using testing::TTestRequest;
using testing::TTestResponse;

// A sender whose last response is headers and body as given (no network).
void Respond(TQZHTTPSend& send, std::vector<std::string> headers, std::string_view body) {
  send.Headers = std::move(headers);
  // The tests reuse one sender for several responses, so the old body is cut off first; otherwise
  // a shorter new body would keep the tail of the longer one.
  send.Document.SetSize(0);
  send.Document.Write(body.data(), static_cast<int32_t>(body.size()));
  // Writing leaves the position at the end of the body, and a stream created then would find
  // nothing to read.
  send.Document.SetPosition(0);
}

// Takes the first n bytes; n must not exceed the size of the buffer, as nothing here checks it.
std::string Text(const std::vector<uint8_t>& bytes, int32_t n) {
  return std::string(bytes.begin(), bytes.begin() + n);
}

TEST(CachedHttpStream, ReplaysWhatWasReadThenReadsOn) {
  TQZHTTPSend send;
  std::string body(300, '\0');
  // Bytes count up from 0 and wrap after 256, so each of the 160 positions read below has a value
  // of its own and a read from the wrong offset shows up.
  std::iota(body.begin(), body.end(), '\0');
  Respond(send, {"HTTP/1.1 200 OK"}, body);
  Ref<TQZCachedHttpStreamSynapse> stream = TQZCachedHttpStreamSynapse::Create(&send);
  // Both references lead to one object, but their Read differs: through stream it takes new bytes
  // and caches them, through cached it starts again from the first cached byte.
  Ref<IQZCachedHttpStream> cached(static_cast<IQZCachedHttpStream*>(stream.get()));

  std::vector<uint8_t> buffer(100);
  EXPECT_EQ(stream->Read(buffer), 100);
  EXPECT_EQ(Text(buffer, 100), body.substr(0, 100));
  EXPECT_TRUE(cached->IsCaching());
  EXPECT_EQ(cached->Read(buffer, 60), 60);
  EXPECT_EQ(Text(buffer, 60), body.substr(0, 60));
  // 60 of the 100 cached bytes are replayed; 40 are left, so caching goes on.
  EXPECT_TRUE(cached->IsCaching());
  // 40 cached bytes, then 20 new ones; the cache is used up and caching ends.
  EXPECT_EQ(cached->Read(buffer, 60), 60);
  EXPECT_EQ(Text(buffer, 60), body.substr(60, 60));
  EXPECT_FALSE(cached->IsCaching());
  EXPECT_EQ(stream->Read(buffer, 30), 30);
  EXPECT_EQ(Text(buffer, 30), body.substr(120, 30));
  EXPECT_EQ(cached->Read(buffer, 10), 10) << "no cache any more: straight from the response";
  EXPECT_EQ(Text(buffer, 10), body.substr(150, 10));
  // 140 of the 300 bytes are still unread here, yet the result is empty rather than the remainder,
  // which would be a partial text.
  EXPECT_EQ(stream->ReadAllText(), "") << "caching has ended";
}

// The cache's counts are 32-bit: a body that would pass the limit (INT32_MAX, smaller here) is
// read on without caching, and is not taken for the whole text.
TEST(CachedHttpStream, CachingStopsAtTheLimit) {
  TQZHTTPSend send;
  const std::string body(100, 'b');
  Respond(send, {"HTTP/1.1 200 OK"}, body);
  Ref<TQZCachedHttpStreamSynapse> stream = TQZCachedHttpStreamSynapse::Create(&send);
  EXPECT_EQ(stream->CacheLimit, INT32_MAX);
  stream->CacheLimit = 50;
  std::vector<uint8_t> buffer(30);
  EXPECT_EQ(stream->Read(buffer), 30);
  // 30 + 20 = 50 bytes equals the limit, and the limit is inclusive.
  EXPECT_EQ(stream->Read(buffer, 20), 20);
  EXPECT_EQ(stream->CachedSize(), 50);  // up to the limit itself
  EXPECT_TRUE(stream->IsCaching());
  // The 51st byte is still delivered to the caller; what is given up is the whole cache, not the
  // read.
  EXPECT_EQ(stream->Read(buffer, 1), 1);
  EXPECT_FALSE(stream->IsCaching());
  EXPECT_EQ(stream->CachedSize(), 0);
  EXPECT_EQ(stream->Read(buffer), 30) << "the body reads on";
  // After the limit was passed the text raises an error, unlike the empty text after a replay or
  // StopCaching.
  EXPECT_EQ(ErrorOf([&] { stream->ReadAllText(); }),
            "The HTTP response is too large to be read as text (more than 50 bytes)");

  Respond(send, {"HTTP/1.1 200 OK"}, body);
  Ref<TQZCachedHttpStreamSynapse> whole = TQZCachedHttpStreamSynapse::Create(&send);
  // One byte short of the 100-byte body, so reading the text itself runs into the limit; with 100
  // below, the same body fits.
  whole->CacheLimit = 99;
  EXPECT_EQ(ErrorOf([&] { whole->ReadAllText(); }),
            "The HTTP response is too large to be read as text (more than 99 bytes)");
  Respond(send, {"HTTP/1.1 200 OK"}, body);
  Ref<TQZCachedHttpStreamSynapse> fits = TQZCachedHttpStreamSynapse::Create(&send);
  fits->CacheLimit = 100;
  EXPECT_EQ(fits->ReadAllText(), body);
}

TEST(CachedHttpStream, CountsWritesAndTheStopQuery) {
  TQZHTTPSend send;
  Respond(send, {"HTTP/1.1 200 OK"}, std::string(10000, 'z'));
  Ref<TQZCachedHttpStreamSynapse> stream = TQZCachedHttpStreamSynapse::Create(&send);
  std::vector<uint8_t> buffer(8);
  // A count of 0 reads nothing, and -1 stands for the whole buffer: 0 bytes for an empty span, 8
  // for this one.
  EXPECT_EQ(stream->Read(buffer, 0), 0);
  EXPECT_EQ(stream->Read(TQZByteSpan(), -1), 0);
  EXPECT_EQ(stream->Read(buffer, -1), 8);
  // An explicit count above the buffer size is refused before anything is cached: the size checked
  // further down is 8 + 5000 = 5008.
  EXPECT_EQ(ErrorOf([&] { stream->Read(buffer, 9); }),
            "The provided buffer size 8 is too small to read 9 bytes");
  EXPECT_EQ(ErrorOf([&] { stream->ReadCached(buffer, 9); }),
            "The provided buffer size 8 is too small to read 9 bytes");
  EXPECT_EQ(ErrorOf([&] { stream->Write(buffer); }), "Writing to HTTP response stream disallowed");

  // The cache grows past its first 4096 bytes; the query stops it for good.
  std::vector<uint8_t> big(5000);
  EXPECT_EQ(stream->Read(big), 5000);
  EXPECT_EQ(stream->CachedSize(), 5008);
  int asked = 0;
  // Answers false when first asked and true the second time, so the first read below keeps the
  // cache and the second drops it.
  stream->StopCachingQuery = [&] { return ++asked == 2; };
  EXPECT_EQ(stream->Read(buffer), 8);
  EXPECT_TRUE(stream->IsCaching());
  EXPECT_EQ(stream->Read(buffer), 8);
  EXPECT_FALSE(stream->IsCaching());
  EXPECT_EQ(stream->CachedSize(), 0);

  EXPECT_EQ(ErrorOf([] { TQZCachedHttpStreamSynapse::Create(nullptr); }),
            "AHttpSend parameter of Create method must be initialized");
}

TEST(CachedHttpStream, TextByCharsetAndTheAnnouncedLength) {
  struct Case {
    const char* ContentType;
    // A std::string, because the UTF-16 bodies contain zero bytes; they are built with an explicit
    // length of 4 for the same reason.
    std::string Body;
    const char* Expected;
  };
  const Case cases[] = {
      {"text/plain", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"text/xml; charset=\"windows-1251\"", "\xCF\xF0\xE8\xE2\xE5\xF2",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"text/xml;charset=UTF-8 ; x=y", "\xC3\xA9", "\xC3\xA9"},
      {"text/plain; charset=utf-16", std::string("a\0\xE9\0", 4), "a\xC3\xA9"},
      {"text/plain; charset=unicodeFFFE", std::string("\0a\0\xE9", 4), "a\xC3\xA9"},
      {"text/plain; charset=iso-8859-1", "\xE9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    TQZHTTPSend send;
    Respond(send, {"HTTP/1.1 200 OK", std::string("Content-Type: ") + c.ContentType}, c.Body);
    // The expected text is UTF-8 whatever the charset: the two UTF-16 cases hold the same two
    // characters in opposite byte orders and give the same three bytes.
    EXPECT_EQ(TQZCachedHttpStreamSynapse::Create(&send)->ReadAllText(), c.Expected)
        << c.ContentType;
  }

  TQZHTTPSend send;
  Respond(send, {"HTTP/1.1 200 OK", "Content-Type: text/plain; charset=klingon"}, "x");
  EXPECT_EQ(ErrorOf([&] { TQZCachedHttpStreamSynapse::Create(&send)->ReadAllText(); }),
            "\"klingon\" codepage not supported");
  Respond(send, {"HTTP/1.1 200 OK", "Content-Length: 10"}, "12345678");
  EXPECT_EQ(ErrorOf([&] { TQZCachedHttpStreamSynapse::Create(&send)->ReadAllText(); }),
            "Actual received data size 8 inconsistent with Content-Length 10 header value");
  Respond(send, {"HTTP/1.1 200 OK", "Content-Length: ten"}, "12345678");
  EXPECT_EQ(ErrorOf([&] { TQZCachedHttpStreamSynapse::Create(&send)->ReadAllText(); }),
            "\"ten\" is an invalid integer");

  // What was read before is part of the text.
  Respond(send, {"HTTP/1.1 200 OK", "Content-Length: 3000"}, std::string(3000, 'q'));
  // The 5 bytes read ahead come back from the cache, so the text is complete and its length agrees
  // with the announced 3000.
  Ref<TQZCachedHttpStreamSynapse> stream = TQZCachedHttpStreamSynapse::Create(&send);
  std::vector<uint8_t> head(5);
  stream->Read(head);
  EXPECT_EQ(stream->ReadAllText(), std::string(3000, 'q'));
  stream = TQZCachedHttpStreamSynapse::Create(&send);
  stream->StopCaching();
  EXPECT_EQ(stream->ReadAllText(), "");
}

// Over the network: a chunked body without Content-Length, and a body in another code page.
TEST(CachedHttpStream, ResponsesOfTheLoopbackServer) {
  TTestHTTPServer server;
  server.Handle("/chunked", [](const TTestRequest&, TTestResponse& out) {
    out.Kind = TTestResponse::TBody::Chunked;
    // The pieces arrive as one text of 3 + 2000 + 4 = 2007 bytes, with no announced length to
    // compare it with.
    out.Pieces = {"<a>", std::string(2000, 'b'), "</a>"};
    out.ContentType = "text/xml";
  });
  server.Handle("/1251", [](const TTestRequest&, TTestResponse& out) {
    out.Body = "\xEC\xE8\xF0";
    out.ContentType = "text/xml; charset=\"windows-1251\"";
  });
  TQZHTTPSend send;
  send.HTTPMethodFollowRedirects("GET", server.URL("/chunked"));
  EXPECT_EQ(TQZCachedHttpStreamSynapse::Create(&send)->ReadAllText(),
            "<a>" + std::string(2000, 'b') + "</a>");
  send.HTTPMethodFollowRedirects("GET", server.URL("/1251"));
  EXPECT_EQ(TQZCachedHttpStreamSynapse::Create(&send)->ReadAllText(), "\xD0\xBC\xD0\xB8\xD1\x80");

  // Every sender sends the same user agent, request after request.
  TQZHTTPSend other;
  EXPECT_EQ(other.UserAgent, send.UserAgent);
  EXPECT_EQ(send.UserAgent, GetUserAgent());
  // The two GET requests above are entries 0 and 1 of the server's list.
  EXPECT_EQ(server.Requests()[0].Header("User-Agent"), server.Requests()[1].Header("User-Agent"));
  // rfind with position 0 tests for a prefix; the prefix has 8 characters, so the size check below
  // asks for something after the slash.
  EXPECT_EQ(GetUserAgent().rfind("Tavrelo/", 0), 0u);
  EXPECT_GT(GetUserAgent().size(), 8u);
}

}  // namespace
}  // namespace qz
