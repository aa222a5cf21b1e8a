/*
 * Keeps an ordered list of schema file names and loads them into one schema object when the
 * connection connects, is tested or is reloaded. The list, the schema and the root storage each
 * have a short lock, while a fourth lock is held for a whole load. List changes call Changed after
 * their lock is released, and a load works on a copy of the list.
 */
#include "nodes/io/xsd_files_connection.h"

#include <algorithm>

#include "config/published_arrays.h"
#include "core/errors/except_utils.h"
#include "storage/file_storage_common.h"
#include "xml/xsd_loader.h"

namespace qz {

TQZXSDFilesConnection::TQZXSDFilesConnection(IQZClassVendor* vendor) : TQZForward(vendor) {}

void TQZXSDFilesConnection::RefreshRootStorage() {
  Ref<IQZFileStorage> root;
  // The lookup runs before the lock is taken, so fRootLock covers no more than the assignment.
  GetFileStorage(root, static_cast<IQZInterfacesScopeEx*>(Scope()));
  std::lock_guard guard(fRootLock);
  fRoot = std::move(root);
}

Ref<IQZFileStorage> TQZXSDFilesConnection::get_RootFileStorage() {
  {
    std::lock_guard guard(fRootLock);
    if (fRoot) return fRoot;
  }
  // Called between the two locked blocks because it takes fRootLock itself.
  RefreshRootStorage();
  std::lock_guard guard(fRootLock);
  return fRoot;
}

Ref<IQZXSD> TQZXSDFilesConnection::get_Schema() {
  std::lock_guard guard(fSchemaLock);
  return fSchema;
}

std::vector<std::string> TQZXSDFilesConnection::get_XSDFiles() {
  std::lock_guard guard(fListLock);
  return fFiles;
}

bool TQZXSDFilesConnection::AddXSDFile(std::string_view fileName) {
  {
    std::lock_guard guard(fListLock);
    // The set decides whether the name is new and the vector holds the load order. Both change
    // under one lock, so they hold the same names.
    if (!fFileSet.emplace(fileName).second) return false;
    fFiles.emplace_back(fileName);
  }
  Changed();
  return true;
}

void TQZXSDFilesConnection::DeleteXSDFile(std::string_view fileName) {
  {
    std::lock_guard guard(fListLock);
    if (fFileSet.erase(std::string(fileName)) == 0) return;
    fFiles.erase(std::find(fFiles.begin(), fFiles.end(), fileName));
  }
  Changed();
}

void TQZXSDFilesConnection::ChangeFileLoadTurn(int32_t oldIndex, int32_t newIndex) {
  {
    std::lock_guard guard(fListLock);
    const int32_t count = static_cast<int32_t>(fFiles.size());
    if (oldIndex < 0 || oldIndex >= count || newIndex < 0 || newIndex >= count ||
        oldIndex == newIndex)
      return;
    // newIndex is the position after the move: in {a, b, c}, moving 0 to 2 leaves {b, c} after the
    // erase and {b, c, a} after the insert.
    std::string moved = std::move(fFiles[oldIndex]);
    fFiles.erase(fFiles.begin() + oldIndex);
    fFiles.insert(fFiles.begin() + newIndex, std::move(moved));
  }
  Changed();
}

void TQZXSDFilesConnection::Clear() {
  {
    std::lock_guard guard(fListLock);
    fFileSet.clear();
    fFiles.clear();
  }
  Changed();
}

void TQZXSDFilesConnection::ReloadFiles() {
  std::lock_guard load(fLoadLock);
  try {
    // An existing schema object is loaded again rather than replaced, so references handed out
    // earlier see the new content.
    Ref<IQZXSD> schema = get_Schema();
    if (!schema) {
      schema = Ref<IQZXSD>(static_cast<IQZXSD*>(Make<TQZXSD>().get()));
      std::lock_guard guard(fSchemaLock);
      fSchema = schema;
    }
    std::vector<std::string> files = get_XSDFiles();
    Ref<IQZVariableUtils> variables;
    if (Scope()->FindTypedObject(IQZVariableUtils::IID, variables.put_void())) {
      // Only the copy is changed; the stored names keep their variables for the next load.
      for (std::string& f : files) f = variables->Substitute(f);
    } else {
      variables.reset();
    }
    Ref<IQZFileStorage> storage = get_RootFileStorage();
    if (files.empty()) {
      schema->Clear(storage.get());
    } else {
      schema->LoadFromFiles(storage.get(), files, static_cast<IQZXSDFilesConnection*>(this));
    }
  } catch (const Exception&) {
    // What failed stays attached as the inner exception.
    CreateSenderInnerError(this, SErrorLoadingXSDFiles, CurrentException())->Raise();
  } catch (const std::exception& e) {
    // A failure of the library below (memory, a standard container) is a failed load too.
    CreateSenderInnerError(this, SErrorLoadingXSDFiles, ExceptionPtr(CreateError(e.what())))
        ->Raise();
  }
}

void TQZXSDFilesConnection::DoConnect() {
  RefreshRootStorage();
  ReloadFiles();
}

void TQZXSDFilesConnection::DoDisconnect() {
  std::lock_guard guard(fSchemaLock);
  // Only this connection's reference is dropped; the next load makes a new schema object.
  fSchema = nullptr;
}

void TQZXSDFilesConnection::SetXSDFiles(std::vector<std::string> names) {
  Ref<IQZUpdateCookie> cookie;
  BeginUpdate(cookie);
  try {
    Clear();
    for (const std::string& name : names) AddXSDFile(name);
  } catch (...) {
    // The update has to be closed on failure too, or the bracket opened above would stay open.
    EndUpdate(cookie, true);
    throw;
  }
  EndUpdate(cookie, true);
}

QZ_PUBLISHED_PROPERTIES(TQZXSDFilesConnection,
                        ArrayElement<&TQZXSDFilesConnection::get_XSDFiles,
                                     &TQZXSDFilesConnection::SetXSDFiles>("XSDFiles")
                            .Caption("Расположения XSD-файлов"))

void RegisterXSDFilesConnection() { RegisterPublishedClass<TQZXSDFilesConnection>(); }

void FinalizeXSDFilesConnection() noexcept {
  try {
    ReleasePublishedClassTypes<TQZXSDFilesConnection>();
  } catch (...) {
  }
}

}  // namespace qz
