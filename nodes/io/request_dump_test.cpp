/*
 * Checks the request dump, the response stub and the MIME lookup against real files in a temporary
 * folder. A fixture connects a file storage to that folder; the tests write dumps through the
 * storage and read the texts back from disk, or write stub files to disk and load them through the
 * storage. The MIME test needs neither and runs without the fixture.
 */
#include "nodes/io/request_dump.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::TTempFolder;

// The default member initializers run before the constructor body, so both the folder and the
// storage exist when the root path is set. The folder is declared first and is therefore destroyed
// after the storage that points into it.
class RequestDumps : public ::testing::Test {
 protected:
  RequestDumps() {
    fStorage->SetRootPath(fFolder.Path());
    fStorage->Connect();
  }
  IQZFileStorage* Storage() { return static_cast<IQZRootFileStorage*>(fStorage.get()); }
  // Reads back the dumps by their name pattern, so stub files in the same folder are not counted.
  // The texts come in directory order, which is unspecified; a test with several dumps has to sort
  // them.
  std::vector<std::string> Dumps() {
    std::vector<std::string> texts;
    for (const auto& e : std::filesystem::directory_iterator(fFolder.Path())) {
      const std::string name = e.path().filename().string();
      // The size check comes before substr, because size() - 4 of a shorter name would wrap around
      // to a huge position and throw.
      if (name.rfind("Request", 0) == 0 && name.size() > 4 &&
          name.substr(name.size() - 4) == ".txt")
        texts.push_back(fFolder.Read(name));
    }
    return texts;
  }
  TTempFolder fFolder;
  Ref<TQZSimpleRootFileStorage> fStorage = Make<TQZSimpleRootFileStorage>();
};

TEST(MimeTypes, ByTheLastExtension) {
  struct Case {
    const char* Name;
    const char* Type;
  } cases[] = {{"index.HTML", "text/html"},
               {"app.js", "application/javascript"},
               {"types.ts", "application/javascript"},
               {"a.json", "application/json"},
               {"archive.tar.gz", ""},
               {"noext", ""},
               {"dot.", ""},
               {"f.woff2", "application/font-woff2"}};
  // Each name goes through both overloads. In "archive.tar.gz" the last extension is "gz", which
  // is not in the list, so the answer is empty although a dot was found.
  for (const Case& c : cases) {
    EXPECT_EQ(MimeTypeByFileName(std::string_view(c.Name)), c.Type) << c.Name;
    const std::string n(c.Name), t(c.Type);
    EXPECT_EQ(MimeTypeByFileName(std::u16string_view(std::u16string(n.begin(), n.end()))),
              std::u16string(t.begin(), t.end()));
  }
}

TEST_F(RequestDumps, EachRequestInAFileOfItsOwnWithCredentialsMasked) {
  const std::vector<std::string> get = {"GET /a HTTP/1.1", "Host: h",
                                        "Authorization: Bearer secret-token",
                                        "cookie: sid=secret-cookie", ""};
  // The list already ends in an empty line, so no second blank line is added. The POST below has
  // none and gets one before its body.
  SaveRequestDump(Storage(), get, "");
  SaveRequestDump(Storage(), {"POST /b HTTP/1.1", "Host: h"}, "{\"x\":1}");
  std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 2u);  // two requests in the same millisecond: two files
  // Sorting by text puts "GET" before "POST", whatever order the directory gave.
  std::sort(dumps.begin(), dumps.end());
  EXPECT_EQ(dumps[0],
            "GET /a HTTP/1.1\r\nHost: h\r\nAuthorization: ********\r\ncookie: ********\r\n\r\n");
  EXPECT_EQ(dumps[1], "POST /b HTTP/1.1\r\nHost: h\r\n\r\n{\"x\":1}");
  // Shown only when asked.
  std::filesystem::remove_all(fFolder.Path());
  // The storage stays connected to the same path, so the folder has to exist again before the next
  // dump. Emptying it leaves just the unmasked dump to be counted.
  std::filesystem::create_directories(fFolder.Path());
  SaveRequestDump(Storage(), get, "", true);
  dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_NE(dumps[0].find("Bearer secret-token"), std::string::npos);
}

// The values of the request line's query are masked like the credentials, unless asked.
TEST_F(RequestDumps, TheQueryValuesOfTheRequestLineAreMasked) {
  const std::vector<std::string> get = {"GET /city?city=Oslo&key=s3cret HTTP/1.1", "Host: h", ""};
  SaveRequestDump(Storage(), get, "");
  std::vector<std::string> dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0], "GET /city?city=********&key=******** HTTP/1.1\r\nHost: h\r\n\r\n");
  std::filesystem::remove_all(fFolder.Path());
  std::filesystem::create_directories(fFolder.Path());
  // The same lines with showCredentials set keep the query's values.
  SaveRequestDump(Storage(), get, "", true);
  dumps = Dumps();
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].rfind("GET /city?city=Oslo&key=s3cret HTTP/1.1\r\n", 0), 0u);
}

TEST_F(RequestDumps, StubsAnswerFromFiles) {
  fFolder.Write("r.stub", "Content-Type:  application/json \r\nX-Other: 1\r\n\r\n{\"a\":1}\r\n");
  fFolder.Write("plain.json", "{\"b\":2}");
  fFolder.Write("data.bin", "xyz");
  // The header lines are text: a byte-order mark before them is no part of the first, a lone
  // CR ends a line too, and a CR LF split by the reader's buffer edge is one break; the body
  // keeps its bytes (an empty line of its own, a mark).
  fFolder.Write("bom.stub",
                "\xEF\xBB\xBF"
                "Content-Type: text/csv\r\rA;B\r\n\r\n1;2");
  // 8 bytes of "X-Long: ", 3831 of "h" and the CR make 3840, so the LF written next is byte 3841.
  // Changing the header's text means changing the subtraction too.
  const std::string longHeader = "X-Long: " + std::string(3840 - 8 - 1, 'h') + "\r";
  // The literals are split after the escape because "b" is a hexadecimal digit and would otherwise
  // be read as part of "\xFE".
  fFolder.Write("edge.stub", longHeader + "\n\r\n" +
                                 "\xFF\xFE"
                                 "body");
  fFolder.Write("empty.stub", "");
  // Body is a std::string and not a pointer, so the comparison is by content and length.
  struct Case {
    const char* Name;
    const char* Type;
    std::string Body;
  } cases[] = {{"r.stub", "application/json", "{\"a\":1}\r\n"},
               {"plain.json", "application/json", "{\"b\":2}"},
               {"data.bin", "application/octet-stream", "xyz"},
               {"bom.stub", "text/csv", "A;B\r\n\r\n1;2"},
               {"edge.stub", "application/octet-stream",
                "\xFF\xFE"
                "body"},
               {"empty.stub", "application/octet-stream", ""}};
  for (const Case& c : cases) {
    const TQZStubResponse r = LoadResponseStub(Storage(), c.Name);
    EXPECT_TRUE(r.Found) << c.Name;
    EXPECT_EQ(r.ContentType, c.Type) << c.Name;
    EXPECT_EQ(r.Body, c.Body) << c.Name;
  }
  // The name ends in ".json", yet the type is that of the generated page; the markup in the name
  // shows the escaping.
  const TQZStubResponse missing = LoadResponseStub(Storage(), "<b>x</b>.json");
  EXPECT_FALSE(missing.Found);
  EXPECT_EQ(missing.ContentType, "text/html");
  EXPECT_EQ(missing.Body,
            "<html><head><meta http-equiv=\"content-type\" content=\"text/html; "
            "charset=UTF-8\"/></head><body><h1>&lt;b&gt;x&lt;/b&gt;.json</h1><h2>not "
            "found</h2></body></html>");
}

}  // namespace
}  // namespace qz
