/*
 * Runs a file connection against real files in a temporary folder: the fixture puts a connected
 * root storage into the connection's scope and subscribes counters to its change and disconnect
 * events. The tests then set or load a directory and check the counters and the text read through
 * the connection.
 */
#include "nodes/io/file_connection.h"

#include <gtest/gtest.h>

#include "core/testing/error_of.h"
#include "nodes/io/testing/config_text.h"
#include "nodes/io/testing/connection_fixtures.h"
#include "storage/testing/temp_folder.h"

namespace qz {
namespace {

using testing::LoadConfigXml;
using testing::SaveConfigXml;
using testing::TNotifyCounter;
using testing::TScopeStorageResolver;
using testing::TTempFolder;

class FileConnection : public ::testing::Test {
 protected:
  FileConnection() {
    fFiles.Write("data/in.txt", "hello");
    fFiles.Write("other/in.txt", "other");
    fRoot->SetRootPath(fFiles.Path());
    fRoot->Connect();
    fConn->Scope()->Add(static_cast<IQZRootFileStorage*>(fRoot.get()));
    fChangeCookie = fConn->get_OnChange()->Advise(fChanges.get());
    fDisconnectCookie = fConn->get_OnDisconnect()->Advise(fDisconnects.get());
  }
  // Both subscriptions end while the connection and the counters still exist.
  ~FileConnection() override {
    fChangeCookie = nullptr;
    fDisconnectCookie = nullptr;
  }
  IQZConfigPersistEx* Persist() { return static_cast<IQZConfigPersistEx*>(fConn.get()); }
  // Both folders hold an "in.txt" with different text, so the text returned tells which folder the
  // connection is working in.
  std::string Read(const std::string& path) {
    Ref<IQZStream> s = fConn->get_FileStorage()->OpenFile(path, fomOpenRead, sfmShareDenyNone);
    std::string out(static_cast<size_t>(s->get_Size()), '\0');
    s->ReadBuffer(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()));
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the resolver and the folder are
  // there before the root storage and the connection, and their destructors run after those
  // references are dropped.
  TScopeStorageResolver fResolver;
  TTempFolder fFiles;
  Ref<TQZSimpleRootFileStorage> fRoot = Make<TQZSimpleRootFileStorage>();
  Ref<TQZFileConnection> fConn = Make<TQZFileConnection>(nullptr);
  Ref<TNotifyCounter> fChanges = Make<TNotifyCounter>();
  Ref<TNotifyCounter> fDisconnects = Make<TNotifyCounter>();
  Ref<IQZDelegateConnectionCookie> fChangeCookie, fDisconnectCookie;
};

TEST_F(FileConnection, GivesTheFolderOfThePackageStorage) {
  // Compares addresses: the caller gets the scope's own storage, not the wrapper that the
  // connection keeps around it.
  EXPECT_EQ(fConn->get_RootFileStorage().get(), static_cast<IQZFileStorage*>(fRoot.get()));
  fConn->set_Directory("data");
  EXPECT_EQ(fChanges->Count, 1);
  fConn->set_Directory("data");  // the same: nothing
  EXPECT_EQ(fChanges->Count, 1);
  EXPECT_EQ(fConn->get_Directory(), "data");
  EXPECT_EQ(fConn->get_ServerLocation(), "data");
  fConn->Connect();
  EXPECT_TRUE(fConn->get_Connected());
  EXPECT_EQ(Read("in.txt"), "hello");
  // Another directory disconnects and notifies; the storage follows it.
  fConn->set_Directory("other");
  EXPECT_FALSE(fConn->get_Connected());
  EXPECT_EQ(fDisconnects->Count, 1);
  EXPECT_EQ(fChanges->Count, 2);
  // The change of directory has just disconnected, so this tests the new folder without a standing
  // connection.
  fConn->TestConnection();
  fConn->Connect();
  EXPECT_EQ(Read("in.txt"), "other");
}

TEST_F(FileConnection, LoadingBeforeTheStorageExistsNotifiesNothing) {
  LoadConfigXml(Persist(), "<Root Directory=\"data\"/>");
  // No folder storage has been made yet, so the loaded value goes to the pending directory, a path
  // without Changed().
  EXPECT_EQ(fChanges->Count, 0);
  // Saved right after loading: the loaded directory unchanged.
  EXPECT_NE(SaveConfigXml(Persist()).find("Directory=\"data\""), std::string::npos)
      << SaveConfigXml(Persist());
  // Connecting makes the folder storage, which takes over the pending "data"; reading "hello"
  // proves that it arrived.
  fConn->Connect();
  EXPECT_EQ(Read("in.txt"), "hello");
  // Loading another directory into a connection with its storage disconnects and notifies.
  LoadConfigXml(Persist(), "<Root Directory=\"other\"/>");
  EXPECT_FALSE(fConn->get_Connected());
  EXPECT_EQ(fDisconnects->Count, 1);
  // One, not two: the first load was silent and only the second, from "data" to "other", went
  // through set_Directory.
  EXPECT_EQ(fChanges->Count, 1);
  EXPECT_EQ(fConn->get_Directory(), "other");
}

TEST_F(FileConnection, AMissingFolderFailsTheConnect) {
  // Setting the name does not look for the folder; the error comes from the connect, which must
  // leave the connection disconnected.
  fConn->set_Directory("missing");
  EXPECT_NE(testing::ErrorOf([&] { fConn->Connect(); }), "");
  EXPECT_FALSE(fConn->get_Connected());
}

}  // namespace
}  // namespace qz
