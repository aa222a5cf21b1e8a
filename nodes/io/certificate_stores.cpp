/*
 * Serves client certificates from folders: a collection gives a root folder, a store name one
 * folder under it, and a fitting file there one certificate. Store names are checked before they
 * become part of a path. The list and the look-up by hash go through the same reading function, so
 * they apply the same rules to a file. Replaced root folders are shared state under a lock, while
 * the stores themselves are read from disk anew on each call.
 */
#include "nodes/io/certificate_stores.h"

#include <dirent.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/log/log.h"
#include "core/platform/file_utils.h"
#include "core/platform/sysutils.h"

namespace qz {

namespace {

constexpr TQZCertStoreCollection kCollections[] = {cslCurrentUser, cslLocalMachine, cslServices};

std::mutex gRootsLock;
std::array<std::string, 3> gRoots;  // set by SetCertificateStoreRoot; empty: the default

// Names are appended directly to a root, so the slash must be there; an empty folder stays empty,
// since empty means the default.
std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string DefaultRoot(TQZCertStoreCollection collection) {
  switch (collection) {
    case cslCurrentUser: {
      // No data folder means no root; adding the tail to an empty path would give a relative one.
      const std::string data = GetSpecialFolderPath(CSIDL_LOCAL_APPDATA);
      return data.empty() ? data : data + "Tavrelo/certs/";
    }
    case cslLocalMachine:
      return "/etc/Tavrelo/certs/";
    default:
      return {};
  }
}

bool IsStoreFileName(std::string_view name) {
  return name.size() > 4 && (EndsText(".pem", name) || EndsText(".p12", name));
}

// The names in a folder of the entries that stat (links followed) finds of the wanted kind.
std::vector<std::string> FolderEntries(const std::string& folder, bool folders) {
  // The folder must end in "/", as names are appended to it as they are. A folder that cannot be
  // opened gives no names, the same as an empty one.
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // stat does not open the entry, so a pipe is sorted out without waiting for a writer; a
    // dangling link fails here and is skipped.
    if (::stat((folder + name).c_str(), &st) != 0) continue;
    if (folders ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order. Sorting by bytes puts "A-ca.PEM" before "a-one.pem".
  std::sort(names.begin(), names.end());
  return names;
}

// Why a file that holds a private key may not be served from a store of the collection: the
// current user's stores serve only the user's own files that nobody else can read or change;
// the machine's stores also root's files and files of a group (as /etc/ssl/private), but none
// that every user can read or change.
std::string UnsafeKeyFileReason(TQZCertStoreCollection collection, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  const uid_t me = ::geteuid();
  if (collection == cslCurrentUser) {
    if (st.st_uid != me) return std::string(SStoreKeyFileOtherOwner.Text());
    // Mode 0640 is refused here, as 0640 & 077 is 040, but passes the mask 007 of the machine's
    // stores.
    if ((st.st_mode & 077) != 0) return std::string(SStoreKeyFileReadable.Text());
  } else {
    if (st.st_uid != me && st.st_uid != 0) return std::string(SStoreKeyFileOtherOwner.Text());
    if ((st.st_mode & 007) != 0) return std::string(SStoreKeyFileReadable.Text());
  }
  return {};
}

TQZHTTPClientCertificateList* CreateFolderList(TQZObject* owner) {
  return New<TQZHTTPClientFolderCertificateList>(owner);
}

}  // namespace

std::string CertificateStoreRoot(TQZCertStoreCollection collection) {
  const auto index = static_cast<size_t>(collection);
  if (index >= gRoots.size()) return {};
  {
    std::lock_guard lock(gRootsLock);
    if (!gRoots[index].empty()) return gRoots[index];
  }
  return DefaultRoot(collection);
}

void SetCertificateStoreRoot(TQZCertStoreCollection collection, std::string folder) {
  const auto index = static_cast<size_t>(collection);
  if (index >= gRoots.size()) return;
  std::lock_guard lock(gRootsLock);
  gRoots[index] = WithSlash(std::move(folder));
}

bool IsValidCertificateStoreName(std::string_view name) noexcept {
  // The length 2 keeps the NUL among the characters looked for; without it the literal would end
  // after "/".
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

TQZStoreCertificateFile::~TQZStoreCertificateFile() {
  // Moving an entry leaves its Data empty, so the bytes are wiped by the entry that holds them
  // last.
  if (!Data.empty()) OPENSSL_cleanse(Data.data(), Data.size());
}

std::vector<TQZStoreCertificateFile> ReadCertificateStore(TQZCertStoreCollection collection,
                                                          std::string_view name, bool warn) {
  std::vector<TQZStoreCertificateFile> files;
  const std::string root = CertificateStoreRoot(collection);
  if (root.empty() || !IsValidCertificateStoreName(name)) return files;
  const std::string folder = root + std::string(name) + "/";
  for (const std::string& fileName : FolderEntries(folder, false)) {
    if (!IsStoreFileName(fileName)) continue;
    TQZStoreCertificateFile file;
    file.Path = folder + fileName;
    // Must be called before file is moved into the result, as it reads file.Path.
    auto leftOut = [&](std::string_view reason) {
      if (warn)
        LogWarn(Format(SStoreCertificateUnreadable, {file.Path, std::string(name), reason}));
    };
    std::string error;
    if (!ReadCertificateFile(file.Path, file.Data, error)) {
      leftOut(error);
      continue;
    }
    switch (ReadCertificateFields(file.Data, {}, file.Fields)) {
      case TQZCertificateReadStatus::Read:
        if (file.Fields.HasPrivateKey) {
          if (const std::string reason = UnsafeKeyFileReason(collection, file.Path);
              !reason.empty()) {
            leftOut(reason);
            // Leaves the switch, so the push_back below is passed over and the loop goes on with
            // the next file.
            break;
          }
        }
        files.push_back(std::move(file));
        break;
      case TQZCertificateReadStatus::NeedsPassword:
        leftOut(SCertificateNeedsPassword.Text());
        break;
      case TQZCertificateReadStatus::NoCertificate:
        leftOut(SCertificateMissing.Text());
        break;
    }
  }
  return files;
}

Ref<IQZCertificateStoreList> EnumerateCertificateStores() {
  Ref<TQZCertificateStoreList> list = Make<TQZCertificateStoreList>();
  for (TQZCertStoreCollection collection : kCollections) {
    const std::string root = CertificateStoreRoot(collection);
    if (root.empty()) continue;
    for (const std::string& name : FolderEntries(root, true)) {
      // The name check comes first because front() needs a non-empty name. Hidden folders are not
      // listed, yet can be read by name.
      if (!IsValidCertificateStoreName(name) || name.front() == '.') continue;
      list->Add(
          Make<TQZCertificateStore>(collection, name, KnownCertificateStoreDisplayName(name)));
    }
  }
  return list;
}

bool FindStoreCertificate(const TQZStoreCertificateID& id, TQZTLSClientCertificate& certificate) {
  // memcmp below reads as many bytes as the selection's hash has, so a hash of another length must
  // stop here.
  if (id.MD5Hash.size() != sizeof(TQZMD5Digest)) return false;
  for (TQZStoreCertificateFile& file :
       ReadCertificateStore(id.StoreCollection, id.StoreName, false)) {
    if (std::memcmp(file.Fields.MD5Hash.data(), id.MD5Hash.data(), id.MD5Hash.size()) != 0)
      continue;
    certificate = ClientCertificateFromData(std::string(file.Data.begin(), file.Data.end()), {});
    return true;
  }
  // Without a match, certificate stays as the caller passed it.
  return false;
}

// Only the fields go into the list; the file bytes, key included, are wiped when the loop ends.
// Files left out are logged here, as warn keeps its default.
void TQZHTTPClientFolderCertificateList::LoadItems() {
  for (const TQZStoreCertificateFile& file :
       ReadCertificateStore(GetStoreCollection(), GetStoreName())) {
    TQZHTTPClientCertificate* item = AddCertificate();
    item->Start = file.Fields.Start;
    item->Expiry = file.Fields.Expiry;
    item->Subject = file.Fields.Subject;
    item->Issuer = file.Fields.Issuer;
    item->SerialNumber = file.Fields.SerialNumber;
    item->MD5Hash = file.Fields.MD5Hash;
  }
}

void RegisterCertificateStores() {
  RegisterCertificateListClass(&CreateFolderList);
  RegisterCertificateStoresFunc(&EnumerateCertificateStores);
}

void FinalizeCertificateStores() noexcept {
  RegisterCertificateStoresFunc(nullptr);
  RegisterCertificateListClass(nullptr);
}

}  // namespace qz
