/*
 * Builds the folder storage in two layers: a thread-safe wrapper whose inner storage can be
 * replaced, and a child storage on top of it that is rooted at the chosen directory. A refresh
 * swaps only the wrapper's inner storage, so the child and the references already given out stay
 * the same objects. Until the child exists, a directory loaded from the configuration waits in
 * fPendingDirectory under fPendingLock; once it exists, the child alone holds the value.
 */
#include "nodes/io/file_connection.h"

#include "config/published_props.h"

namespace qz {

namespace {

// The wrapper is held by counted references alone: the last one ends it.
Ref<TQZFileStorageThreadSafeWrapper> NewRootWrapper() {
  return Ref<TQZFileStorageThreadSafeWrapper>::Adopt(
      CreateInstance<TQZFileStorageThreadSafeWrapper>());
}

Ref<IQZFileStorage> AsStorage(TQZCustomFileStorageThreadSafeWrapper* w) {
  return Ref<IQZFileStorage>(static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(w)));
}

}  // namespace

TQZFileConnection::TQZFileConnection(IQZClassVendor* vendor)
    : TQZForward(vendor), fRoot(NewRootWrapper()) {}

TQZFileConnection::~TQZFileConnection() {
  // The raw pointer stands for one counted reference, taken in Storage(); the exchange takes it
  // out so that it is released once.
  if (TQZRootDirectoryChildFileStorage* s = fStorage.exchange(nullptr)) s->Release();
}

void TQZFileConnection::RefreshRootStorage() {
  Ref<IQZFileStorage> root;
  GetFileStorage(root, static_cast<IQZInterfacesScopeEx*>(Scope()));
  fRoot->SetStorage(std::move(root));
}

Ref<IQZFileStorage> TQZFileConnection::get_RootFileStorage() {
  Ref<IQZFileStorage> root;
  fRoot->GetStorage(root);
  // The scope is asked only while the wrapper is empty; a root already set is replaced by
  // RefreshRootStorage alone.
  if (!root) {
    RefreshRootStorage();
    fRoot->GetStorage(root);
  }
  return root;
}

// Two threads may each build a child here. PublishOnce lets one into fStorage and hands the other
// to the lambda, which gives back its reference. The last line therefore reads fStorage again
// instead of returning raw, which may be the one that lost.
TQZRootDirectoryChildFileStorage& TQZFileConnection::Storage() {
  if (TQZRootDirectoryChildFileStorage* s = fStorage.load(std::memory_order_acquire)) return *s;
  get_RootFileStorage();  // resolved once before the folder storage exists
  Ref<TQZRootDirectoryChildFileStorage> made =
      Make<TQZRootDirectoryChildFileStorage>(AsStorage(fRoot.get()));
  {
    std::lock_guard guard(fPendingLock);
    made->set_RootDirectory(fPendingDirectory);
  }
  TQZRootDirectoryChildFileStorage* raw = made.get();
  // This reference belongs to fStorage; the one held by made ends with the function.
  raw->AddRef();
  PublishOnce(fStorage, raw, [](TQZRootDirectoryChildFileStorage* lost) { lost->Release(); });
  return *fStorage.load(std::memory_order_acquire);
}

Ref<IQZFileStorage> TQZFileConnection::get_FileStorage() {
  return Ref<IQZFileStorage>(static_cast<IQZRootFileStorage*>(&Storage()));
}

std::string TQZFileConnection::get_Directory() { return Storage().get_RootDirectory(); }

void TQZFileConnection::set_Directory(std::string_view value) {
  TQZRootDirectoryChildFileStorage& s = Storage();
  if (s.get_RootDirectory() == value) return;
  s.set_RootDirectory(value);
  Changed();
}

std::string TQZFileConnection::GetStoredDirectory() const {
  if (TQZRootDirectoryChildFileStorage* s = fStorage.load(std::memory_order_acquire))
    return s->get_RootDirectory();
  std::lock_guard guard(fPendingLock);
  return fPendingDirectory;
}

// Before the child exists the value is only kept, without Changed(), so loading a fresh connection
// notifies nobody. Afterwards it takes the way of set_Directory, which compares and notifies.
void TQZFileConnection::SetStoredDirectory(std::string value) {
  if (fStorage.load(std::memory_order_acquire)) return set_Directory(value);
  std::lock_guard guard(fPendingLock);
  fPendingDirectory = std::move(value);
}

void TQZFileConnection::DoConnect() {
  RefreshRootStorage();
  Configurator().Connect();
}

void TQZFileConnection::DoDisconnect() { Configurator().Disconnect(); }

void TQZFileConnection::DoTestConnection() { Configurator().TestConnection(); }

QZ_PUBLISHED_PROPERTIES(TQZFileConnection, Prop<&TQZFileConnection::GetStoredDirectory,
                                                &TQZFileConnection::SetStoredDirectory>("Directory")
                                               .Caption("Директория"))

void RegisterFileConnection() { RegisterPublishedClass<TQZFileConnection>(); }

void FinalizeFileConnection() noexcept {
  try {
    ReleasePublishedClassTypes<TQZFileConnection>();
  } catch (...) {
  }
}

}  // namespace qz
