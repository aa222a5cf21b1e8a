// The complete example of docs/persistence.md, compiled and run: the documentation shows this
// code (between the markers) unchanged.
#include <gtest/gtest.h>

// --- example begins ---
#include "config/config_tree.h"
#include "config/persist_object.h"

QZ_ENUM(QZ_ServerOptions, TQZCompression, uint8_t, cmNone, cmFast, cmBest)
QZ_ENUM(QZ_ServerOptions, TQZProtocol, uint8_t, prHttp, prHttps, prWebSocket)
using TQZProtocols = qz::TQZSet<TQZProtocol>;

// server_options.h: the class, persistable through its table
class TQZServerOptions : public qz::TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZServerOptions, qz::TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZServerOptions)

 public:
  TQZServerOptions() { qz::InitPublishedDefaults(this); }  // the defaults of the table
  int32_t GetPort() const { return fPort; }
  void SetPort(int32_t v) { fPort = v; }
  std::string GetHost() const { return fHost; }
  void SetHost(std::string_view v) { fHost = v; }
  TQZCompression GetCompression() const { return fCompression; }
  void SetCompression(TQZCompression v) { fCompression = v; }
  TQZProtocols GetProtocols() const { return fProtocols; }
  void SetProtocols(TQZProtocols v) { fProtocols = v; }
  double GetLastStart() const { return fLastStart; }  // a TDateTime
  void SetLastStart(double v) { fLastStart = v; }
  int64_t GetMaxUpload() const { return fMaxUpload; }
  void SetMaxUpload(int64_t v) { fMaxUpload = v; }
  std::string GetPassword() const { return fPassword; }
  void SetPassword(std::string_view v) { fPassword = v; }
  bool IsPasswordStored() const { return !fPassword.empty(); }

 private:
  int32_t fPort{};
  std::string fHost;
  TQZCompression fCompression{};
  TQZProtocols fProtocols;
  double fLastStart = 0;
  int64_t fMaxUpload{};
  std::string fPassword;
};

// server_options.cpp: the one declaration
QZ_PUBLISHED_PROPERTIES(TQZServerOptions,
    QZ_PROP(Port).Default(8080).Caption("Port"),
    QZ_PROP(Host).Caption("Host name"),
    QZ_PROP(Compression).Default(cmFast).Caption("Compression"),
    QZ_PROP(Protocols).Default(TQZProtocols{prHttp, prHttps}).Caption("Protocols"),
    QZ_PROP_AS(LastStart, DateTime).Caption("Last start"),
    QZ_PROP_AS(MaxUpload, Int64).Default(0).Caption("Upload limit"),
    QZ_PROP(Password).StoredIf<&TQZServerOptions::IsPasswordStored>().Caption("Password"))

// the module's Register...() function, called from its library's initialiser
void RegisterServerOptions() { qz::RegisterPublishedClass<TQZServerOptions>(); }

// saving into a document and loading back
void SaveAndLoad(TQZServerOptions& source, TQZServerOptions& target) {
  using namespace qz;
  Ref<IQZConfigSchemeType> type = TQZServerOptions::PublishedSchemeType();
  Ref<IQZConfig> config = CreateConfig(CreateScheme("ServerOptions", type.get()).get());
  config->WriteObjectEx("ServerOptions", &source);  // Save: the stored properties
  config->ReadObject("ServerOptions", &target);     // Load: inside a load context
}
// --- example ends ---

namespace qz {
namespace {

TEST(PersistenceExample, SaveLoadRoundTrip) {
  RegisterServerOptions();
  auto source = Make<TQZServerOptions>();
  source->SetPort(9090);
  source->SetHost("analytics.example");
  source->SetCompression(cmBest);
  source->SetProtocols({prWebSocket});
  source->SetLastStart(45123.5);
  source->SetMaxUpload(int64_t{5} << 32);
  source->SetPassword("secret");

  auto target = Make<TQZServerOptions>();
  target->SetPort(1);
  SaveAndLoad(*source, *target);
  EXPECT_EQ(target->GetPort(), 9090);
  EXPECT_EQ(target->GetHost(), "analytics.example");
  EXPECT_EQ(target->GetCompression(), cmBest);
  EXPECT_EQ(target->GetProtocols(), TQZProtocols{prWebSocket});
  EXPECT_EQ(target->GetLastStart(), 45123.5);
  EXPECT_EQ(target->GetMaxUpload(), int64_t{5} << 32);
  EXPECT_EQ(target->GetPassword(), "secret");
}

TEST(PersistenceExample, DefaultsAreNotStoredAndComeBack) {
  RegisterServerOptions();
  auto source = Make<TQZServerOptions>();  // every property at its default, no password
  // The constructor took the defaults from the table.
  EXPECT_EQ(source->GetPort(), 8080);
  EXPECT_EQ(source->GetCompression(), cmFast);
  EXPECT_EQ(source->GetProtocols(), (TQZProtocols{prHttp, prHttps}));
  EXPECT_EQ(source->GetMaxUpload(), 0);
  Ref<IQZConfig> config = CreateConfig(
      CreateScheme("ServerOptions", TQZServerOptions::PublishedSchemeType().get()).get());
  config->WriteObjectEx("ServerOptions", source.get());
  auto root = config->get_Elements()->getItem(0).As<IQZConfigReaderElement>();
  ASSERT_TRUE(root);
  for (const char* name : {"Port", "Compression", "Protocols", "MaxUpload", "Password"})
    EXPECT_FALSE(root->IsAssigned(name)) << name;
  // Always stored: no default in the scheme.
  for (const char* name : {"Host", "LastStart"}) EXPECT_TRUE(root->IsAssigned(name)) << name;

  auto target = Make<TQZServerOptions>();
  target->SetPort(1);
  target->SetCompression(cmNone);
  target->SetPassword("kept");  // not written: keeps its value
  config->ReadObject("ServerOptions", target.get());
  EXPECT_EQ(target->GetPort(), 8080);
  EXPECT_EQ(target->GetCompression(), cmFast);
  EXPECT_EQ(target->GetPassword(), "kept");
  // The object answers both persist interfaces through its one entry.
  EXPECT_TRUE(Ref<IUnknown>(static_cast<IQZConfigPersistEx*>(target.get())).As<IQZConfigPersist>());
}

}  // namespace
}  // namespace qz
