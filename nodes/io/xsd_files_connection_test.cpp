#include "nodes/io/xsd_files_connection.h"

#include <gtest/gtest.h>

#include "core/testing/error_of.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "storage/file_storage_engine.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::LoadConfigXml;
using testing::SaveConfigXml;
using testing::TNotifyCounter;
using testing::TScopeStorageResolver;
using testing::TTempFolder;

constexpr const char* kSchemaA = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    targetNamespace="urn:a"><xs:element name="a" type="xs:string"/></xs:schema>)";
constexpr const char* kSchemaB = R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
    targetNamespace="urn:b"><xs:element name="b" type="xs:int"/></xs:schema>)";

class TVariables : public TImplements<TCustomInterfacedObject, IQZVariableUtils> {
  QZ_CLASS(TVariables, TCustomInterfacedObject)

 public:
  std::string Substitute(std::string_view text) override {
    std::string s(text);
    // Replaces the first occurrence only, and 5 is the length of "%DIR%": "%DIR%/b.xsd" becomes
    // "schemas/b.xsd".
    const size_t p = s.find("%DIR%");
    if (p != std::string::npos) s.replace(p, 5, "schemas");
    return s;
  }
};

class XSDFilesConnection : public ::testing::Test {
 protected:
  // The files are written before the storage connects, and the storage is in the scope before a
  // test can ask for a load. The connection itself is left unconnected.
  XSDFilesConnection() {
    fFiles.Write("schemas/a.xsd", kSchemaA);
    fFiles.Write("schemas/b.xsd", kSchemaB);
    fRoot->SetRootPath(fFiles.Path());
    fRoot->Connect();
    fConn->Scope()->Add(static_cast<IQZRootFileStorage*>(fRoot.get()));
    fChangeCookie = fConn->get_OnChange()->Advise(fChanges.get());
  }
  // Ends the change subscription before the members are destroyed.
  ~XSDFilesConnection() override { fChangeCookie = nullptr; }
  IQZConfigPersistEx* Persist() { return static_cast<IQZConfigPersistEx*>(fConn.get()); }

  TScopeStorageResolver fResolver;
  TTempFolder fFiles;
  Ref<TQZSimpleRootFileStorage> fRoot = Make<TQZSimpleRootFileStorage>();
  Ref<TQZXSDFilesConnection> fConn = Make<TQZXSDFilesConnection>(nullptr);
  Ref<TNotifyCounter> fChanges = Make<TNotifyCounter>();
  Ref<IQZDelegateConnectionCookie> fChangeCookie;
};

TEST_F(XSDFilesConnection, TheFileListKeepsEachNameOnceInLoadOrder) {
  EXPECT_TRUE(fConn->AddXSDFile("schemas/a.xsd"));
  EXPECT_TRUE(fConn->AddXSDFile("schemas/b.xsd"));
  EXPECT_EQ(fChanges->Count, 2);
  EXPECT_FALSE(fConn->AddXSDFile("schemas/a.xsd"));  // no notice either
  EXPECT_EQ(fChanges->Count, 2);
  // With two names in the list, these are an unchanged position, a negative index, a target past
  // the end and a source past the end. Each must leave the list alone and send no notice.
  for (auto [from, to] : {std::pair{0, 0}, {-1, 1}, {0, 2}, {2, 0}}) {
    fConn->ChangeFileLoadTurn(from, to);
    EXPECT_EQ(fChanges->Count, 2) << from << " " << to;
  }
  // Moves the second name to the front, so b now comes before a.
  fConn->ChangeFileLoadTurn(1, 0);
  EXPECT_EQ(fConn->get_XSDFiles(), (std::vector<std::string>{"schemas/b.xsd", "schemas/a.xsd"}));
  EXPECT_EQ(fChanges->Count, 3);
  fConn->DeleteXSDFile("missing.xsd");
  EXPECT_EQ(fChanges->Count, 3);
  fConn->DeleteXSDFile("schemas/b.xsd");
  EXPECT_EQ(fConn->get_XSDFiles(), (std::vector<std::string>{"schemas/a.xsd"}));
  EXPECT_EQ(fChanges->Count, 4);
  fConn->Clear();
  EXPECT_TRUE(fConn->get_XSDFiles().empty());
  // Would answer false if Clear emptied the list but not the set that detects duplicates.
  EXPECT_TRUE(fConn->AddXSDFile("schemas/a.xsd"));  // gone from the set too
}

TEST_F(XSDFilesConnection, ConnectLoadsTheSchemaAndDisconnectReleasesIt) {
  EXPECT_FALSE(fConn->get_Schema());
  fConn->AddXSDFile("schemas/a.xsd");
  fConn->AddXSDFile("%DIR%/b.xsd");  // a variable of the node
  // Added after the file names, which is early enough because names are substituted only when the
  // files are loaded.
  fConn->Scope()->Add(static_cast<IQZVariableUtils*>(Make<TVariables>().get()));
  fConn->Connect();
  Ref<IQZXSD> schema = fConn->get_Schema();
  ASSERT_TRUE(schema);
  // Finding an element from each file shows that both went into the one schema, and that the
  // variable in the second name was resolved.
  EXPECT_TRUE(schema->ElementsByNameURI("a", "urn:a"));
  EXPECT_TRUE(schema->ElementsByNameURI("b", "urn:b"));
  fConn->Disconnect();
  EXPECT_FALSE(fConn->get_Schema());
}

TEST_F(XSDFilesConnection, AMissingFileFailsTheTest) {
  fConn->AddXSDFile("schemas/a.xsd");
  fConn->AddXSDFile("schemas/none.xsd");
  try {
    fConn->TestConnection();
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    // The outer message is the same for each failed load; the cause is found in the inner
    // exception.
    EXPECT_EQ(e.Message(), "Error loading XSD files");
    EXPECT_TRUE(e.InnerException());
  }
  EXPECT_FALSE(fConn->get_Connected());
  // A failed test must also end the testing state, not just stay unconnected.
  EXPECT_FALSE(fConn->Testing());
  EXPECT_NE(ErrorOf([&] { fConn->Connect(); }), "");
  EXPECT_FALSE(fConn->get_Connected());
}

// A failure below that is not one of the program's errors is a failed load all the same.
class TFailingVariables : public TImplements<TCustomInterfacedObject, IQZVariableUtils> {
  QZ_CLASS(TFailingVariables, TCustomInterfacedObject)

 public:
  // Throws a standard exception, not one of the program's own, so that ReloadFiles goes through
  // its std::exception handler.
  std::string Substitute(std::string_view) override { throw std::runtime_error("no memory"); }
};

TEST_F(XSDFilesConnection, AnyFailureOfTheLoadIsErrorLoadingXSDFiles) {
  Ref<TFailingVariables> variables = Make<TFailingVariables>();
  fConn->Scope()->Add(static_cast<IQZVariableUtils*>(variables.get()));
  fConn->AddXSDFile("schemas/a.xsd");
  try {
    fConn->TestConnection();
    ADD_FAILURE() << "no error";
  } catch (const EQZException& e) {
    EXPECT_EQ(e.Message(), "Error loading XSD files");
    ASSERT_TRUE(e.InnerException());
    // The text of the standard exception must survive as the message of the inner one.
    EXPECT_EQ(e.InnerException()->Message(), "no memory");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "escaped: " << e.what();
  }
  EXPECT_FALSE(fConn->get_Connected());
  EXPECT_FALSE(fConn->Testing());
  fConn->Scope()->Remove(static_cast<IQZVariableUtils*>(variables.get()));
}

TEST_F(XSDFilesConnection, LoadingKeepsTheFirstOfDuplicatesAndNotifiesOnce) {
  fConn->AddXSDFile("schemas/b.xsd");
  fConn->Connect();
  // Adding the file above has already been counted, so the count starts again from zero.
  fChanges->Count = 0;
  // The stored text comes from a separate connection, which leaves the list and the count under
  // test untouched.
  const std::string saved = [] {
    Ref<TQZXSDFilesConnection> source = Make<TQZXSDFilesConnection>(nullptr);
    source->AddXSDFile("schemas/a.xsd");
    source->AddXSDFile("schemas/b.xsd");
    return SaveConfigXml(static_cast<IQZConfigPersistEx*>(source.get()));
  }();
  EXPECT_NE(saved.find("schemas/b.xsd"), std::string::npos) << saved;
  LoadConfigXml(Persist(), saved);
  EXPECT_EQ(fConn->get_XSDFiles(), (std::vector<std::string>{"schemas/a.xsd", "schemas/b.xsd"}));
  // The load clears the list and adds two names, but inside one update bracket, so a single notice
  // arrives.
  EXPECT_EQ(fChanges->Count, 1);
  // The connection was open before the load, so taking over a stored list also disconnects it.
  EXPECT_FALSE(fConn->get_Connected());
  // Duplicates in a stored list: the first occurrence of each name.
  std::string doubled = saved;
  const size_t b = doubled.find("schemas/b.xsd");
  // 13 is the length of "schemas/b.xsd", so the whole name is replaced and the list holds a.xsd
  // twice.
  doubled.replace(b, 13, "schemas/a.xsd");
  LoadConfigXml(Persist(), doubled);
  EXPECT_EQ(fConn->get_XSDFiles(), (std::vector<std::string>{"schemas/a.xsd"}));
}

// The stored form of the list, pinned as text: the names in order under "XSDFiles"; an empty
// list writes no element, and a file without it loads an empty list.
TEST_F(XSDFilesConnection, TheStoredFormOfTheList) {
  fConn->AddXSDFile("schemas/b.xsd");
  // The variable must be stored as typed, not as the folder it stands for.
  fConn->AddXSDFile("%DIR%/a.xsd");
  const std::string saved = SaveConfigXml(Persist());
  EXPECT_EQ(saved,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n\t<XSDFiles Count=\"2\">\n"
            "\t\t<I>schemas/b.xsd</I>\n\t\t<I>%DIR%/a.xsd</I>\n\t</XSDFiles>\n</Root>\n");
  Ref<TQZXSDFilesConnection> empty = Make<TQZXSDFilesConnection>(nullptr);
  const std::string none = SaveConfigXml(static_cast<IQZConfigPersistEx*>(empty.get()));
  EXPECT_EQ(none.find("XSDFiles"), std::string::npos) << none;
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(empty.get()), saved);
  EXPECT_EQ(empty->get_XSDFiles(), (std::vector<std::string>{"schemas/b.xsd", "%DIR%/a.xsd"}));
  // The list was filled by the load before, so a file without the element has to empty it, not
  // leave it as it was.
  LoadConfigXml(static_cast<IQZConfigPersistEx*>(empty.get()), none);
  EXPECT_TRUE(empty->get_XSDFiles().empty());
}

}  // namespace
}  // namespace qz
