// The complete example of docs/persistence.md, compiled and run: the documentation shows this
// code (between the markers) unchanged, which the last test checks.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/testing/source_dir.h"

// --- example begins ---
#include "config/config_tree.h"
#include "config/persist_object.h"

QZ_ENUM(QZ_ServerOptions, TQZCompression, uint8_t, cmNone, cmFast, cmBest)
QZ_ENUM(QZ_ServerOptions, TQZProtocol, uint8_t, prHttp, prHttps, prWebSocket)
using TQZProtocols = qz::TQZSet<TQZProtocol>;

// server_options.h: an item of the child collection, and the settings class
class TQZMirror : public qz::TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZMirror, qz::TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZMirror)

 public:
  std::string Url;
};

class TQZServerOptions : public qz::TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZServerOptions, qz::TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZServerOptions)

 public:
  TQZServerOptions() { qz::InitPublishedDefaults(this); }  // the defaults of the table
  int32_t Port{};
  std::string Host;
  TQZCompression Compression{};
  TQZProtocols Protocols;
  double LastStart = 0;  // a TDateTime
  std::vector<qz::Ref<TQZMirror>> Mirrors;
};

// server_options.cpp: the one declaration of each
QZ_PUBLISHED_PROPERTIES(TQZMirror, QZ_PROP_FIELD(Url, Url).Caption("Address"))
QZ_PUBLISHED_PROPERTIES(
    TQZServerOptions, QZ_PROP_FIELD(Port, Port).Default(8080).Caption("Port"),
    QZ_PROP_FIELD(Host, Host).Default("localhost").Caption("Host name"),
    QZ_PROP_FIELD(Compression, Compression).Default(cmFast).Caption("Compression"),
    QZ_PROP_FIELD(Protocols, Protocols).Default(TQZProtocols{prHttp, prHttps}).Caption("Protocols"),
    QZ_PROP_FIELD_AS(LastStart, LastStart, DateTime).Caption("Last start"),
    qz::Sequence<&TQZServerOptions::Mirrors>("Mirror").Caption("Mirror"))

// the module's Register...() function, called from its library's initialiser
void RegisterServerOptions() { qz::RegisterPublishedClasses<TQZMirror, TQZServerOptions>(); }

// saving into a document and loading back
void SaveAndLoad(TQZServerOptions& source, TQZServerOptions& target) {
  using namespace qz;
  Ref<IQZConfigSchemeType> type = TQZServerOptions::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("ServerOptions", type.get()).get());
  config->WriteObjectEx("ServerOptions", &source);  // Save: the stored properties and items
  config->ReadObject("ServerOptions", &target);     // Load: inside a load context
}
// --- example ends ---

namespace qz {
namespace {

Ref<TQZMirror> MirrorAt(std::string url) {
  auto mirror = Make<TQZMirror>();
  mirror->Url = std::move(url);
  return mirror;
}

TEST(PersistenceExample, SaveLoadRoundTrip) {
  RegisterServerOptions();
  auto source = Make<TQZServerOptions>();
  source->Port = 9090;
  source->Host = "analytics.example";
  source->Compression = cmBest;
  source->Protocols = {prWebSocket};
  source->LastStart = 45123.5;
  source->Mirrors = {MirrorAt("https://a.example"), MirrorAt("https://b.example")};

  auto target = Make<TQZServerOptions>();
  SaveAndLoad(*source, *target);
  EXPECT_EQ(target->Port, 9090);
  EXPECT_EQ(target->Host, "analytics.example");
  EXPECT_EQ(target->Compression, cmBest);
  EXPECT_EQ(target->Protocols, TQZProtocols{prWebSocket});
  EXPECT_EQ(target->LastStart, 45123.5);
  ASSERT_EQ(target->Mirrors.size(), 2u);
  EXPECT_EQ(target->Mirrors[0]->Url, "https://a.example");
  EXPECT_EQ(target->Mirrors[1]->Url, "https://b.example");
}

TEST(PersistenceExample, DefaultsComeFromTheTableAndAreNotStored) {
  RegisterServerOptions();
  auto source = Make<TQZServerOptions>();  // every property at its default, no mirrors
  EXPECT_EQ(source->Port, 8080);
  EXPECT_EQ(source->Host, "localhost");
  EXPECT_EQ(source->Compression, cmFast);
  EXPECT_EQ(source->Protocols, (TQZProtocols{prHttp, prHttps}));
  Ref<IQZConfig> config = CreateConfig(
      CreateScheme("ServerOptions", TQZServerOptions::PublishedSchemeType().get()).get());
  config->WriteObjectEx("ServerOptions", source.get());
  auto root = config->get_Elements()->getItem(0).As<IQZConfigReaderElement>();
  ASSERT_TRUE(root);
  for (const char* name : {"Port", "Host", "Compression", "Protocols"})
    EXPECT_FALSE(root->IsAssigned(name)) << name;
  EXPECT_TRUE(root->IsAssigned("LastStart"));  // no default: always stored

  // A load gives the properties that were not written their defaults.
  auto target = Make<TQZServerOptions>();
  target->Port = 1;
  target->Host = "elsewhere";
  target->Compression = cmNone;
  config->ReadObject("ServerOptions", target.get());
  EXPECT_EQ(target->Port, 8080);
  EXPECT_EQ(target->Host, "localhost");
  EXPECT_EQ(target->Compression, cmFast);
  EXPECT_TRUE(target->Mirrors.empty());
}

std::string ReadSource(const std::filesystem::path& relative) {
  std::ifstream in(qz::testing::SourceDir() / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between two marker lines (exclusive); empty when either is missing.
std::string Between(const std::string& text, std::string_view begin, std::string_view end,
                    size_t from = 0) {
  size_t b = text.find(begin, from);
  if (b == std::string::npos) return {};
  b = text.find('\n', b);
  if (b == std::string::npos) return {};
  const size_t e = text.find(end, b + 1);
  return e == std::string::npos ? std::string() : text.substr(b + 1, e - b - 1);
}

TEST(PersistenceExample, TheDocumentationQuotesThisExample) {
  const std::string source = ReadSource("config/persistence_example_test.cpp");
  const std::string doc = ReadSource("docs/persistence.md");
  const std::string example =
      Between(source, "// --- example begins ---", "// --- example ends ---");
  ASSERT_FALSE(example.empty());
  const size_t section = doc.find("## The example");
  ASSERT_NE(section, std::string::npos);
  EXPECT_EQ(Between(doc, "```cpp", "```\n", section), example);
}

}  // namespace
}  // namespace qz
