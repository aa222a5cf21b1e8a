// What the connection tests share: a notify sink that counts (and logs) what it hears, a
// file-storage resolver that answers the storage placed in a connection's scope, and a file
// connection that has not been connected.
#pragma once

#include <functional>
#include <string>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "model/model_intf.h"
#include "storage/file_storage_common.h"

namespace qz::testing {

class TNotifyCounter : public TImplements<TCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TNotifyCounter, TCustomInterfacedObject)

 public:
  explicit TNotifyCounter(std::string* log = nullptr, std::string tag = {})
      : fLog(log), fTag(std::move(tag)) {}
  void Invoke() override {
    ++Count;
    if (fLog) *fLog += fTag;
  }
  int Count = 0;

 private:
  std::string* fLog;
  std::string fTag;
};

// While it lives, the process's file-storage resolver answers the IQZFileStorage found through
// the context (a connection's scope), the one installed before it otherwise.
class TScopeStorageResolver {
 public:
  TScopeStorageResolver();
  ~TScopeStorageResolver();
  TScopeStorageResolver(const TScopeStorageResolver&) = delete;
  TScopeStorageResolver& operator=(const TScopeStorageResolver&) = delete;

 private:
  TQZFileStorageResolver fPrevious;
};

// A file connection that has not been connected (the exports' runs fail on it).
class TClosedFileConnection : public TQZImplements<TQZInterfacedObject, IQZFileConnection> {
  QZ_CLASS(TClosedFileConnection, TQZInterfacedObject)

 public:
  bool get_Connected() override { return false; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnChange() override { return nullptr; }
  Ref<IQZNotifyDelegateConnectionPoint> get_OnDisconnect() override { return nullptr; }
  Ref<IQZFileStorage> get_FileStorage() override { return nullptr; }
};

}  // namespace qz::testing
