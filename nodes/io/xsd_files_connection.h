// The XSD-files connection: one schema assembled from an ordered list of schema files of the
// package's file storage, for the nodes that read and write XML by schema and for the editors.
// Stored as the string array "XSDFiles". Names are taken as given (no trimming, no check that
// the file exists) and may refer to the node's variables ("%NAME%", substituted through the
// IQZVariableUtils of the connection's scope when the files are loaded).
//
// Loads are one at a time (a lock held for the whole load); the list operations take a short
// lock of their own, so that a load on a pool thread copies a consistent list.
#pragma once

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "nodes/io/connection.h"

namespace qz {

inline constexpr TQZMessage<0> SErrorLoadingXSDFiles = "Error loading XSD files";

class TQZXSDFilesConnection
    : public TQZImplementsForwarding<TQZConnection,
                                     TQZForwards<IQZConnection, IQZConnectionConfigurator>,
                                     IQZXSDFilesConnection, IQZXSDFilesConnectionConfigurator> {
  QZ_CLASS(TQZXSDFilesConnection, TQZConnection)
  QZ_PUBLISHED(TQZXSDFilesConnection)

 public:
  explicit TQZXSDFilesConnection(IQZClassVendor* vendor);

  // IQZXSDConnection and the configurator: nil before the first load and after a disconnect.
  Ref<IQZXSD> get_Schema() override;
  // IQZXSDFilesConnectionConfigurator
  Ref<IQZFileStorage> get_RootFileStorage() override;
  std::vector<std::string> get_XSDFiles() override;
  bool AddXSDFile(std::string_view fileName) override;
  void DeleteXSDFile(std::string_view fileName) override;
  void ChangeFileLoadTurn(int32_t oldIndex, int32_t newIndex) override;
  void Clear() override;
  void ReloadFiles() override;

  // The list replaced by names (each kept once, in order) in one update bracket: one change
  // reported (the stored list's load).
  void SetXSDFiles(std::vector<std::string> names);

 protected:
  void DoBeginOperation() override { RefreshRootStorage(); }
  void DoConnect() override;
  void DoDisconnect() override;
  void DoTestConnection() override { ReloadFiles(); }

 private:
  void RefreshRootStorage();

  std::mutex fRootLock;
  Ref<IQZFileStorage> fRoot;
  std::mutex fSchemaLock;
  Ref<IQZXSD> fSchema;
  std::mutex fListLock;
  std::unordered_set<std::string> fFileSet;
  std::vector<std::string> fFiles;
  std::mutex fLoadLock;  // held for the whole of a load
};

void RegisterXSDFilesConnection();
void FinalizeXSDFilesConnection() noexcept;

}  // namespace qz
