/*
 * Checks how request paths become entry names and how archive entries are served, first by direct
 * calls and then over HTTP. The direct lookups use the linked-in archive or a few damaged bytes;
 * the last test puts the linked-in archive behind a loopback host and expects statuses and content
 * types for similar paths. The expected names, types and bodies are written out here, so they have
 * to change together with the archive's entries.
 */
#include "desktop/static_files.h"

#include <gtest/gtest.h>

#include "desktop/loopback_host.h"
#include "desktop/testing/raw_http.h"

namespace qz::desktop {
namespace {

TEST(StaticFiles, RequestPathsBecomeEntryNames) {
  // An empty Name stands both for a path that cannot be decoded ("/a%2") and for one with nothing
  // after the slash ("/"); the function does not tell them apart.
  struct Case {
    const char* Path;
    const char* Name;
  } cases[] = {
      {"/index.html", "index.html"},
      {"/index.html?x=1#a", "index.html"},
      {"/index.html#a?b", "index.html"},
      {"/qz%2Fjs%2Frpc.js", "qz/js/rpc.js"},
      {"/qz%2fjs%2frpc.js", "qz/js/rpc.js"},
      {"/a+b.txt", "a b.txt"},
      {"/100%%.txt", "100%.txt"},
      {"/a%zz.js", ""},
      {"/a%2", ""},
      {"/x%00.js", ""},
      {"/", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestPathToEntryName(c.Path), c.Name) << c.Path;
}

TEST(StaticFiles, TheEmbeddedArchiveServesItsEntriesWithTheirTypes) {
  TQZStaticFile file;
  struct Case {
    const char* Name;
    const char* Type;
  } cases[] = {
      {"index.html", "text/html"},
      {"INDEX.HTML", "text/html"},
      {"qz/js/rpc.js", "application/javascript"},
      {"types.ts", "application/javascript"},
      {"app.js.map", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(EmbeddedContent().Find(c.Name, file)) << c.Name;
    EXPECT_EQ(file.MimeType, c.Type) << c.Name;
  }
  // file still holds the loop's last case, "app.js.map"; a row added at the end of the table would
  // change the body compared here.
  EXPECT_EQ(file.Body, "{\"version\":3,\"sources\":[],\"mappings\":\"\"}\n");
  EXPECT_FALSE(EmbeddedContent().Find("", file));
  EXPECT_FALSE(EmbeddedContent().Find("missing.js", file));
  EXPECT_FALSE(EmbeddedContent().Find("qz", file));  // a folder is no file
}

TEST(StaticFiles, ADamagedArchiveServesNothing) {
  static const uint8_t bytes[] = {'P', 'K', 3, 4, 0, 0};
  TQZContentArchive archive(bytes, sizeof bytes);
  TQZStaticFile file;
  EXPECT_FALSE(archive.Find("index.html", file));
  // Asked twice because the archive is opened on first use only: a failed opening has to keep
  // answering false on later requests.
  EXPECT_FALSE(archive.Find("index.html", file));
}

TEST(StaticFiles, OverTheLoopbackHost) {
  TQZLoopbackHostOptions options;
  options.Content = &EmbeddedContent();
  TQZLoopbackHost host(std::move(options));
  const std::string cookie = std::string(kSessionCookie) + "=" + host.SecretForTesting();
  struct Case {
    const char* Target;
    int Status;
    const char* Type;
  } cases[] = {
      {"/qz%2Fjs%2Frpc.js", 200, "application/javascript"},
      {"/qz/js/rpc.js", 200, "application/javascript"},
      {"/types.ts", 200, "application/javascript"},
      {"/app.js.map", 200, "application/octet-stream"},
      {"/index.html?x=1", 200, "text/html"},
      {"/a%zz.js", 404, "text/plain"},
      {"/x%00.js", 404, "text/plain"},
      {"/", 404, "text/plain"},
      {"/missing.js", 404, "text/plain"},
  };
  // Undecodable paths and names the archive lacks must look alike from outside: the same 404 with
  // a plain text answer.
  for (const Case& c : cases) {
    const testing::THttpAnswer a = testing::Get(host.Port(), c.Target, cookie);
    EXPECT_EQ(a.Status, c.Status) << c.Target;
    EXPECT_EQ(a.Header("Content-Type"), c.Type) << c.Target;
  }
  EXPECT_EQ(testing::Get(host.Port(), "/qz%2Fjs%2Frpc.js", cookie).Body, "export const rpc = 1;\n");
}

}  // namespace
}  // namespace qz::desktop
