// The file connection: a folder of the package's root file storage in which the file-based
// import and export nodes work. The nodes take the folder's storage (IQZFileConnection); the
// connection's node sets the directory (IQZFileConnectionConfigurator). Stored as the
// attribute "Directory".
//
// The root storage is that of the package the connection lives in, resolved through the
// connection's scope (GetFileStorage, storage/file_storage_common.h) and resolved again when an
// operation bracket opens and before connecting; the folder storage (made on first need) sits
// on a wrapper of it and so follows it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "nodes/io/connection.h"
#include "storage/file_storage_common.h"
#include "storage/file_storage_engine.h"

namespace qz {

class TQZFileConnection
    : public TQZImplementsForwarding<
          TQZConnection, TQZForwards<IQZConnection, IQZConnectionConfigurator>,
          IQZConnectionLocation, IQZFileConnection, IQZFileConnectionConfigurator> {
  QZ_CLASS(TQZFileConnection, TQZConnection)
  QZ_PUBLISHED(TQZFileConnection)

 public:
  explicit TQZFileConnection(IQZClassVendor* vendor);
  ~TQZFileConnection() override;

  // IQZConnectionLocation: the folder.
  std::string get_ServerLocation() override { return get_Directory(); }
  // IQZFileConnection
  Ref<IQZFileStorage> get_FileStorage() override;
  // IQZFileConnectionConfigurator
  Ref<IQZFileStorage> get_RootFileStorage() override;
  std::string get_Directory() override;
  void set_Directory(std::string_view value) override;

  // The stored form: the folder storage's directory, or the pending one before it exists.
  std::string GetStoredDirectory() const;
  void SetStoredDirectory(std::string value);

 protected:
  void DoBeginOperation() override { RefreshRootStorage(); }
  void DoConnect() override;
  void DoDisconnect() override;
  void DoTestConnection() override;

 private:
  void RefreshRootStorage();
  TQZRootDirectoryChildFileStorage& Storage();
  IQZFileStorageConfigurator& Configurator() {
    return *static_cast<IQZFileStorageConfigurator*>(&Storage());
  }

  Ref<TQZFileStorageThreadSafeWrapper> fRoot;  // its inner storage: the resolved root
  mutable std::mutex fPendingLock;
  std::string fPendingDirectory;
  std::atomic<TQZRootDirectoryChildFileStorage*> fStorage{nullptr};  // counted
};

void RegisterFileConnection();
void FinalizeFileConnection() noexcept;

}  // namespace qz
