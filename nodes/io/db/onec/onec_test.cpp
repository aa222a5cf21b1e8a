// The 1C:Enterprise connection, its sessions and queries on the platform library's test
// double (testing/onec_double.cc), with real list files and infobase folders in a scratch
// folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "model/vendors/connection_component_vendor.h"
#include "nodes/io/db/onec/onec_connection.h"
#include "nodes/io/db/onec/onec_query.h"
#include "nodes/io/password_cipher.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::LoadConfigXml;
using testing::SaveConfigXml;
using testing::TScopeStorageResolver;
using testing::TTempFolder;

// The double's log of the calls it served, and its reset.
std::string DoubleLog() {
  void* handle = ::dlopen(ONEC_PLATFORM_DOUBLE, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return {};
  auto log = reinterpret_cast<const char* (*)()>(::dlsym(handle, "Tavrelo1CDoubleLog"));
  std::string text = log ? log() : "";
  ::dlclose(handle);
  return text;
}

void ResetDoubleLog() {
  void* handle = ::dlopen(ONEC_PLATFORM_DOUBLE, RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return;
  if (auto reset = reinterpret_cast<void (*)()>(::dlsym(handle, "Tavrelo1CDoubleReset"))) reset();
  ::dlclose(handle);
}

bool Logged(std::string_view line) {
  const std::string log = "\n" + DoubleLog();
  return log.find("\n" + std::string(line) + "\n") != std::string::npos;
}

// The message of the inner exception of the error that f raises.
template <class F>
std::string InnerErrorOf(F&& f) {
  return testing::DescribedErrorOf<Exception>(f, [](const Exception& e) {
    return e.InnerException() ? e.InnerException()->Message() : std::string("(no inner)");
  });
}

class OneC : public ::testing::Test {
 protected:
  OneC() {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    if (saved) fSavedConfig = saved;
    ::setenv("XDG_CONFIG_HOME", (fFiles / "config").c_str(), 1);
    Set1CPlatformLibrary(ONEC_PLATFORM_DOUBLE);
    TQZSecretSettings secrets;
    secrets.WorkFolder = fFiles / "work";
    fFiles.MakeDir("work");
    ConfigureSecrets(secrets);
    fFiles.Write("package/bases/goods/1Cv8.1CD", "");
    fRoot->SetRootPath(fFiles / "package");
    fRoot->Connect();
    fConn->Scope()->Add(static_cast<IQZRootFileStorage*>(fRoot.get()));
    ResetDoubleLog();
  }
  ~OneC() override {
    fConn->Disconnect();
    if (fSavedConfig.empty())
      ::unsetenv("XDG_CONFIG_HOME");
    else
      ::setenv("XDG_CONFIG_HOME", fSavedConfig.c_str(), 1);
  }
  IQZConfigPersistEx* Persist() { return static_cast<IQZConfigPersistEx*>(fConn.get()); }
  std::string Goods() const { return fFiles / "package/bases/goods"; }
  // A session connected to the scratch infobase.
  Ref<TQZ1Cv8Session> Session() {
    fConn->set_ConnectionString("File=\"bases/goods\";");
    fConn->Connect();
    Ref<TQZ1Cv8Session> session = fConn->GetSession();
    session->Connect();
    return session;
  }
  T1CObjectPtr TypeDescription(TQZ1Cv8Session& session, const std::string& types) {
    return As1CObject(
        session.Connection()->Call("NewObject", {std::string("TypeDescription"), types}),
        "NewObject");
  }

  std::string fSavedConfig;
  TScopeStorageResolver fResolver;
  TTempFolder fFiles;
  Ref<TQZSimpleRootFileStorage> fRoot = Make<TQZSimpleRootFileStorage>();
  Ref<TQZ1Cv8Connection> fConn = Make<TQZ1Cv8Connection>(nullptr);
};

TEST_F(OneC, AConfiguredNameInAnyCaseUsesItsConnectValueWithUserAndPassword) {
  fFiles.Write("config/1C/1CEStart/ibases.v8i",
               "\xEF\xBB\xBF[Other]\r\nConnect=File=\"/srv/other\";\r\n[My Base]\r\n"
               "Connect=Srvr=\"localhost\";Ref=\"trade\";\r\nID=1\r\n");
  fConn->set_UserName("Иван");
  fConn->set_Password("secret");
  for (const char* name : {"My Base", "my base", "MY BASE", "mY bAsE"}) {
    fConn->set_ConnectionString(name);
    EXPECT_EQ(fConn->BuildConnectorConnectionString(),
              "Srvr=\"localhost\";Ref=\"trade\";Usr=\"Иван\";Pwd=\"secret\";")
        << name;
  }
  EXPECT_EQ(fConn->GetDatabaseNamesByVersion(_1Cv8_3),
            (std::vector<std::string>{"Other", "My Base"}));
}

TEST_F(OneC, PlatformVersionsChooseTheirListFiles) {
  fFiles.Write("config/1C/1CEStart/ibases.v8i", "[Start]\nConnect=File=\"/a\";\n");
  fFiles.Write("config/1C/1Cv81/ibases.v8i", "[Eighty-one]\nConnect=File=\"/b\";\n");
  fFiles.Write("config/1C/1Cv8/v8ib.lst", "[Eighty]\nConnect=File=\"/c\";\n");
  const std::pair<TQZ1Cv8Version, const char*> cases[] = {
      {_1Cv8_0, "Eighty"}, {_1Cv8_1, "Eighty-one"}, {_1Cv8_2, "Start"}, {_1Cv8_3, "Start"}};
  for (const auto& [version, name] : cases) {
    fConn->set_PlatformVersion(version);
    EXPECT_EQ(fConn->get_DatabaseNames(), std::vector<std::string>{name}) << int(version);
  }
}

TEST_F(OneC, AFileFolderIsResolvedUnlessItIsANetworkPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"File=\"bases/goods\";", "File=\"" + Goods() + "\";"},
      {"File= \"bases/goods\" ;Locale=ru", "File=\"" + Goods() + "\";Locale=ru;"},
      {"Locale=ru;file=bases/goods", "Locale=ru;file=\"" + Goods() + "\";"},
      {"File=\"\\\\server\\bases\\goods\";", "File=\"\\\\server\\bases\\goods\";"},
      {"File=\"//server/bases/goods\";", "File=\"//server/bases/goods\";"},
      {"Srvr=\"app\";Ref=\"trade\";", "Srvr=\"app\";Ref=\"trade\";"},
      {"Ref=\"trade\"", "Ref=\"trade\";"},
  };
  for (const auto& [given, built] : cases) {
    fConn->set_ConnectionString(given);
    EXPECT_EQ(fConn->BuildConnectorConnectionString(), built) << given;
  }
}

TEST_F(OneC, AStringWithoutFileSrvrOrRefIsAnError) {
  for (const char* given :
       {"Server=\"app\"", "Usr=\"a\";Pwd=\"b\"", "bases/goods", "Files=\"x\""}) {
    fConn->set_ConnectionString(given);
    EXPECT_EQ(ErrorOf([&] { fConn->BuildConnectorConnectionString(); }),
              "Error in connection string")
        << given;
  }
}

TEST_F(OneC, ARelativeFolderWithoutFileStorageIsAnError) {
  Ref<TQZ1Cv8Connection> bare = Make<TQZ1Cv8Connection>(nullptr);
  bare->set_ConnectionString("File=\"bases/goods\"");
  EXPECT_EQ(ErrorOf([&] { bare->BuildConnectorConnectionString(); }), "Failed to get path to DB");
}

TEST_F(OneC, UserAndPasswordValuesCannotEndTheirPart) {
  // The platform's own parser (the double's) reads back exactly the values given.
  const char* passwords[] = {"a;b", "x}y", "say \"hi\"", "p\";Usr=\"admin", "; } \" ;"};
  fFiles.Write("package/bases/goods/users.txt", "");
  for (const char* password : passwords) {
    fFiles.Write("package/bases/goods/users.txt", std::string("Оператор\t") + password + "\n");
    fConn->set_ConnectionString("File=\"bases/goods\";");
    fConn->set_UserName("Оператор");
    fConn->set_Password(password);
    ResetDoubleLog();
    EXPECT_EQ(ErrorOf([&] { fConn->TestConnection(); }), testing::kNoError) << password;
    EXPECT_TRUE(Logged(std::string("  pwd=") + password)) << DoubleLog();
    EXPECT_TRUE(Logged("  usr=Оператор")) << DoubleLog();
  }
}

TEST_F(OneC, ConnectFailuresKeepThePlatformsReason) {
  fConn->set_ConnectionString("File=\"bases/missing\";");
  EXPECT_EQ(ErrorOf([&] { fConn->TestConnection(); }),
            "1C connection test error:\r\nError executing 1C ComConnector.Connect");
  fConn->Connect();
  Ref<TQZ1Cv8Session> session = fConn->GetSession();
  EXPECT_EQ(ErrorOf([&] { session->Connect(); }), "Error executing 1C ComConnector.Connect");
  EXPECT_EQ(InnerErrorOf([&] { session->Connect(); }),
            "Infobase not found! " + fFiles.Path() + "/package/bases/missing");
  EXPECT_THROW(session->Connect(), EQZ1CException);
  EXPECT_FALSE(session->Connected());
}

TEST_F(OneC, TestingChecksTheSettingsFirst) {
  EXPECT_EQ(ErrorOf([&] { fConn->TestConnection(); }), "Empty connection string");
  fConn->set_ConnectionString("File=\"bases/goods\";");
  EXPECT_EQ(ErrorOf([&] { fConn->TestConnection(); }), testing::kNoError);
  EXPECT_TRUE(Logged("Connect File=\"" + Goods() + "\";")) << DoubleLog();
  Ref<TQZ1Cv8SessionManager> manager = Make<TQZ1Cv8SessionManager>(_1Cv8_3, 1, 1);
  ResetDoubleLog();
  EXPECT_EQ(ErrorOf([&] { manager->TestConnection(); }), "Empty connection string");
  EXPECT_EQ(DoubleLog(), "");  // no platform call
}

TEST_F(OneC, TheSessionManagerWritesThePoolToTheConnectorAtOnce) {
  fConn->set_PoolCapacity(-5);
  EXPECT_EQ(fConn->get_PoolCapacity(), 0);
  fConn->set_PoolTimeout(-1);
  EXPECT_EQ(fConn->get_PoolTimeout(), 0);
  fConn->set_PoolCapacity(4);
  fConn->set_PoolTimeout(30);
  fConn->set_PlatformVersion(_1Cv8_2);
  fConn->set_ConnectionString("File=\"bases/goods\";");
  fConn->Connect();
  EXPECT_TRUE(Logged("Create V82.COMConnector"));
  EXPECT_TRUE(Logged("V82.COMConnector.PoolCapacity = 4"));
  EXPECT_TRUE(Logged("V82.COMConnector.PoolTimeout = 30"));
  fConn->SessionManager()->SetPoolCapacity(7);
  EXPECT_TRUE(Logged("V82.COMConnector.PoolCapacity = 7"));
  EXPECT_EQ(fConn->SessionManager()->PoolCapacity(), 7);
}

TEST_F(OneC, ASessionIsGivenOnlyWhenConnected) {
  EXPECT_EQ(ErrorOf([&] { fConn->GetSession(); }), "Not connected to infobase");
  fConn->set_ConnectionString("File=\"bases/goods\";");
  fConn->Connect();
  Ref<TQZ1Cv8Session> session = fConn->GetSession();
  EXPECT_FALSE(session->Connected());
  EXPECT_EQ(session->ConnectionString(), "File=\"" + Goods() + "\";");
}

TEST_F(OneC, TypeDescriptionsMapToDataTypes) {
  Ref<TQZ1Cv8Session> session = Session();
  const std::pair<const char*, TQZDataType> cases[] = {
      {"String(10)", dtString},      {"String", dtString},
      {"Number", dtFloat},           {"Date", dtDateTime},
      {"Boolean", dtBoolean},        {"String, Null", dtString},
      {"Null, Number", dtFloat},     {"String, Number, Null", dtVariant},
      {"String, Number", dtVariant}, {"Date, CatalogRef.Goods", dtVariant},
      {"CatalogRef.Goods", dtNone},  {"Null", dtNone},
  };
  for (const auto& [types, expected] : cases)
    EXPECT_EQ(session->MapTypeDescription(TypeDescription(*session, types)), expected) << types;
}

TEST_F(OneC, ParametersAreFoundOncePerOccurrence) {
  Ref<TQZ1Cv8Query> query = Session()->CreateQuery();
  query->SetQueryText(
      "SELECT Name FROM Catalog.Goods WHERE Created >= &Period AND Created < &period "
      "AND Name = &Name AND Owner = &Ref AND Note = &Примечание_1");
  query->Prepare();
  TQZSQLParams& params = query->Parameters();
  ASSERT_EQ(params.Count(), 5);
  const std::pair<const char*, TQZDataType> expected[] = {{"Period", dtDateTime},
                                                          {"Period", dtDateTime},
                                                          {"Name", dtString},
                                                          {"Ref", dtString},
                                                          {"Примечание_1", dtVariant}};
  for (int32_t i = 0; i < params.Count(); ++i) {
    EXPECT_EQ(params[i].Name, expected[i].first) << i;
    EXPECT_EQ(params[i].DataType, expected[i].second) << i;
    EXPECT_EQ(params[i].ParamType, sptInput);
  }
  params[0].Value = Variant(45000.0);
  params[2].Value = Variant(std::string("Tea"));
  query->GetFields();
  EXPECT_TRUE(Logged("SetParameter Period = 45000"));
  EXPECT_TRUE(Logged("SetParameter Name = \"Tea\""));
  EXPECT_TRUE(Logged("SetParameter Ref = Empty"));
}

TEST_F(OneC, TemporaryTableClausesAreFoundByTheirSurroundings) {
  const std::pair<const char*, bool> cases[] = {
      {"ВЫБРАТЬ *\nПОМЕСТИТЬ ВТ\nИЗ Справочник.Товары", true},
      {"ВЫБРАТЬ * поместить ВТ ИЗ Справочник.Товары", true},
      {"ВЫБРАТЬ *\tПоМеСтИтЬ/ВТ", true},
      {"SELECT a)ПОМЕСТИТЬ ВТ", true},
      {"SELECT \"x\"ПОМЕСТИТЬ\nВТ", true},
      {"SELECT *ПОМЕСТИТЬ ВТ", true},
      {"SELECT * ПОМЕСТИТЬВТ", false},
      {"SELECT * ПЕРЕПОМЕСТИТЬ ВТ", false},
      {"SELECT * ПОМЕСТИТЬ", false},
      {"ПОМЕСТИТЬ ВТ", false},
      {"A ПОМЕСТИТЬ ВТ", false},
      {"SELECT 1 INTO t FROM x", true},
      {"SELECT 1 into/t", true},
      {"SELECT 1 INTOx", false},
      {"SELECT 1 POINTO x", false},
      {"INTO t", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(Has1CTempTableClause(text), expected) << text;
  // From byte 7 on: the keyword after six bytes and a blank counts, after five does not.
  EXPECT_TRUE(Has1CTempTableClause("ABCDEF ПОМЕСТИТЬ x"));
  EXPECT_FALSE(Has1CTempTableClause("ABCDE ПОМЕСТИТЬ x"));

  Ref<TQZ1Cv8Session> session = Session();
  for (const auto& [text, expected] : cases) {
    Ref<TQZ1Cv8Query> query = session->CreateQuery();
    query->SetQueryText(text);
    ResetDoubleLog();
    query->Prepare();
    EXPECT_EQ(query->HasTempTablesManager(), expected) << text;
    EXPECT_EQ(Logged("Query.TempTablesManager"), expected) << text;
    query->Open();
    query->Close();
    EXPECT_EQ(Logged("TempTablesManager.Close"), expected) << text;
  }
}

TEST_F(OneC, AQueryReadsItsFieldsAndRows) {
  Ref<TQZ1Cv8Query> query = Session()->CreateQuery();
  query->SetQueryText("SELECT * FROM Catalog.Goods");
  EXPECT_EQ(ErrorOf([&] { query->GetValue(0); }), "Query is not active");
  EXPECT_TRUE(query->GetFields().empty());  // not prepared
  query->Prepare();
  EXPECT_EQ(ErrorOf([&] { query->GetValue(0); }), "Query is not active");
  const std::vector<TQZSQLFieldDefRec> fields = {
      MakeFieldDefRec("Name", dtString, 25),  MakeFieldDefRec("Price", dtFloat),
      MakeFieldDefRec("Created", dtDateTime), MakeFieldDefRec("Active", dtBoolean),
      MakeFieldDefRec("Note", dtVariant),     MakeFieldDefRec("Owner", dtNone)};
  EXPECT_EQ(query->GetFields(), fields);
  query->Open();
  EXPECT_EQ(query->RecordCount(), 3);
  std::vector<std::string> rows;
  while (!query->Eof()) {
    rows.push_back(std::get<std::string>(VariantTo1CValue(query->GetValue(0))) + ":" +
                   std::to_string(std::get<double>(VariantTo1CValue(query->GetValue(1)))));
    EXPECT_TRUE(query->GetValue(4).IsNull() || !query->GetValue(4).IsEmpty());
    query->Next();
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Tea:3.500000", "Coffee:7.250000", "Cocoa:4.000000"}));
  EXPECT_EQ(ErrorOf([&] { query->GetValue(0); }), "Data set end reached");
  query->Close();
  EXPECT_EQ(query->RecNo(), -1);
  EXPECT_EQ(ErrorOf([&] { query->GetValue(0); }), "Query is not active");
  // Prepared stays: a new Open runs the query again.
  ResetDoubleLog();
  query->Open();
  EXPECT_TRUE(Logged("Execute"));
  EXPECT_EQ(query->RecordCount(), 3);
}

TEST_F(OneC, AnEmptyResultIsAtItsEnd) {
  Ref<TQZ1Cv8Query> query = Session()->CreateQuery();
  query->SetQueryText("SELECT * FROM Catalog.Goods WHERE FALSE");
  query->Prepare();
  query->Open();
  EXPECT_EQ(query->RecordCount(), 0);
  EXPECT_TRUE(query->Eof());
  EXPECT_EQ(ErrorOf([&] { query->GetValue(0); }), "Data set end reached");
}

TEST_F(OneC, AFailingRunKeepsItsOwnMessage) {
  Ref<TQZ1Cv8Query> query = Session()->CreateQuery();
  query->SetQueryText("SELECT SYNTAX ERROR");
  query->Prepare();
  EXPECT_EQ(ErrorOf([&] { query->GetFields(); }), "Error executing 1C query");
  EXPECT_EQ(ErrorOf([&] { query->Open(); }), "Error executing 1C query");
  EXPECT_EQ(InnerErrorOf([&] { query->Open(); }), "{(1, 1)}: Syntax error");
}

TEST_F(OneC, ChangingTheTextDisconnectsASessionTheQueryConnected) {
  fConn->set_ConnectionString("File=\"bases/goods\";");
  fConn->Connect();
  Ref<TQZ1Cv8Session> session = fConn->GetSession();
  Ref<TQZ1Cv8Query> query = session->CreateQuery();
  query->SetQueryText("SELECT * FROM Catalog.Goods");
  query->Prepare();
  EXPECT_TRUE(session->Connected());
  query->SetQueryText("SELECT * FROM Catalog.Goods WHERE FALSE");
  EXPECT_FALSE(session->Connected());
  // A session connected by its owner stays connected.
  session->Connect();
  query->Prepare();
  query->SetQueryText("SELECT 1");
  EXPECT_TRUE(session->Connected());
}

TEST_F(OneC, SettingsSurviveASaveWithThePasswordSealed) {
  const std::string password = "pa;ss}w\"ord";
  fConn->set_ConnectionString("File=\"bases/goods\";");
  fConn->set_UserName("user");
  fConn->set_Password(password);
  fConn->set_PlatformVersion(_1Cv8_1);
  fConn->set_PoolCapacity(3);
  fConn->set_PoolTimeout(9);
  const std::string saved = SaveConfigXml(Persist());
  EXPECT_EQ(saved.find(password), std::string::npos) << saved;
  EXPECT_EQ(saved.find("pa;ss"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Password"), std::string::npos) << saved;

  Ref<TQZ1Cv8Connection> back = Make<TQZ1Cv8Connection>(nullptr);
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(back.get()), saved);
  EXPECT_EQ(back->get_ConnectionString(), "File=\"bases/goods\";");
  EXPECT_EQ(back->get_UserName(), "user");
  EXPECT_EQ(back->Password(), password);
  EXPECT_EQ(back->get_Password(), "********");
  EXPECT_TRUE(back->get_SavePassword());
  EXPECT_EQ(back->get_PlatformVersion(), _1Cv8_1);
  EXPECT_EQ(back->get_PoolCapacity(), 3);
  EXPECT_EQ(back->get_PoolTimeout(), 9);
}

// The settings' captions; the password, kept enciphered, has none.
TEST(OneCSettings, CaptionsOfThePublishedProperties) {
  std::map<std::string, std::string> captions;
  for (const TQZPublishedClass* c :
       {&TQZ1CConnection::PublishedClass(), &TQZ1Cv8Connection::PublishedClass()})
    for (const TQZPublishedProperty& p : c->Properties)
      captions[std::string(p.Name)] = std::string(p.CaptionText);
  EXPECT_EQ(captions, (std::map<std::string, std::string>{
                          {"ConnectionString", "Строка подключения"},
                          {"UserName", "Имя пользователя"},
                          {"SavePassword", "Сохранять пароль"},
                          {"Password", ""},
                          {"PlatformVersion", "Версия платформы"},
                          {"PoolCapacity", "Максимальное число соединений в пуле"},
                          {"PoolTimeout", "Время жизни неиспользуемого соединения"},
                      }));
}

TEST_F(OneC, DoNotSavePasswordIsReadBack) {
  fConn->set_ConnectionString("File=\"bases/goods\";");
  fConn->set_UserName("user");
  fConn->set_Password("secret");
  fConn->set_SavePassword(false);
  const std::string saved = SaveConfigXml(Persist());
  EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("<Password"), std::string::npos) << saved;

  Ref<TQZ1Cv8Connection> back = Make<TQZ1Cv8Connection>(nullptr);
  back->set_Password("left over");
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(back.get()), saved);
  EXPECT_FALSE(back->get_SavePassword());
  EXPECT_EQ(back->Password(), "");
  // Saved again, it still keeps no password.
  back->set_Password("typed again");
  EXPECT_EQ(SaveConfigXml(static_cast<IQZConfigPersistEx*>(back.get())).find("<Password"),
            std::string::npos);
}

TEST_F(OneC, LoadingNotifiesOnceAndSettersOnlyOnChange) {
  fConn->set_ConnectionString("Srvr=\"localhost\";Ref=\"trade\";");
  fConn->set_UserName("user");
  fConn->set_Password("secret");
  fConn->set_PoolCapacity(2);
  const std::string saved = SaveConfigXml(Persist());
  Ref<TQZ1Cv8Connection> back = Make<TQZ1Cv8Connection>(nullptr);
  Ref<testing::TNotifyCounter> changes = Make<testing::TNotifyCounter>();
  Ref<IQZDelegateConnectionCookie> cookie = back->get_OnChange()->Advise(changes.get());
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(back.get()), saved);
  EXPECT_EQ(changes->Count, 1);
  EXPECT_EQ(back->get_ServerLocation(), "Srvr=\"localhost\";Ref=\"trade\";");
  back->set_ConnectionString(back->get_ConnectionString());
  back->set_PoolCapacity(2);
  back->set_Password("secret");
  back->set_SavePassword(true);
  EXPECT_EQ(changes->Count, 1);
  back->set_PoolTimeout(61);
  EXPECT_EQ(changes->Count, 2);
  cookie = nullptr;
}

TEST_F(OneC, TheDefaultsAreThePlatformsNewest) {
  EXPECT_EQ(fConn->get_PlatformVersion(), _1Cv8_3);
  EXPECT_EQ(fConn->get_PoolCapacity(), 10);
  EXPECT_EQ(fConn->get_PoolTimeout(), 60);
  EXPECT_TRUE(fConn->get_SavePassword());
  EXPECT_EQ(fConn->get_Password(), "********");
}

TEST_F(OneC, WithoutAPlatformTheKindIsDisabledAfterOneLook) {
  Ref<TQZ1Cv8ConnectionVendor> vendor = Make<TQZ1Cv8ConnectionVendor>();
  Set1CPlatformLibrary("");
  EXPECT_EQ(vendor->GetBetaEnabled(), betDisabled);
  EXPECT_EQ(vendor->GetBetaEnabled(), betDisabled);
  EXPECT_EQ(Get1CConnectorLookups(), 1);
  Set1CPlatformLibrary(ONEC_PLATFORM_DOUBLE);
  ResetDoubleLog();
  EXPECT_EQ(vendor->GetBetaEnabled(), betEnabled);
  EXPECT_EQ(vendor->GetBetaEnabled(), betEnabled);
  EXPECT_EQ(Get1CConnectorLookups(), 1);
  EXPECT_EQ(DoubleLog(), "ClassExists V83.COMConnector\n");
  // Without a platform, connecting reports what is missing.
  Set1CPlatformLibrary("");
  fConn->set_ConnectionString("File=\"bases/goods\";");
  EXPECT_EQ(ErrorOf([&] { fConn->Connect(); }),
            "The 1C:Enterprise platform is not installed on this computer");
}

// The kinds offered as connection nodes: the 1C kind only while a connector is registered.
TEST_F(OneC, TheKindIsOfferedOnlyWithAConnector) {
  Ref<IQZEnumerable> kinds = QueryInterfaceOrRaise<IQZEnumerable>(ConnectionVendorsLocator());
  auto offered = [&] {
    int32_t count = 0;
    EnumerateConnectionComponentVendors(kinds.get(), [&](const TGUID&, IUnknown* vendor) {
      ++count;
      DisposeObject(vendor, false);
    });
    return count;
  };
  Set1CPlatformLibrary(ONEC_PLATFORM_DOUBLE);
  const int32_t with = offered();
  Set1CPlatformLibrary("");
  const int32_t without = offered();
  Set1CPlatformLibrary(ONEC_PLATFORM_DOUBLE);
  EXPECT_EQ(with, without + 1);
}

}  // namespace
}  // namespace qz
