// The server's shared directories (SharedDirectories.cfg, root "SharedDirectories"): named
// directories that several accounts share, each with the list of users and groups granted
// access to it. Directory names share one name space with the account names
// (server/users.h) and may not be one of ten reserved identifiers. Every change needs an
// administrator, is reported to the owner and is written to the log as an audit record.
//
//     TQZSharedDirectoriesOwner owner;       // the server: lock, changes, accounts
//     auto* dirs = New<TQZSharedDirectories>(std::move(owner));
//     Ref<IQZSharedDirectory> reports = dirs->Add("Reports");
//     reports->get_Permissions()->Add({ann, staff});   // answers the positions refused
//
// Stored form:
//     <Item DisplayName=".." ID=".." Name="Reports">
//       <Permissions><Item User="ann"/><Item User="staff"/></Permissions>
//     </Item>
// "Permissions" only when the list has an entry; entries of deleted accounts are skipped by
// every operation and dropped at the next save.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/collection.h"
#include "config/persist_object.h"
#include "core/text/format.h"
#include "server/accounts_lock.h"
#include "server/server_intf.h"
#include "server/users.h"

namespace qz {

inline constexpr TQZMessage<0> SInvalidSharedDirectoryName =
    "Shared directory name can consist of Latin letters, digits, _ - . characters and "
    "space,\r\nbut it cannot end with a dot or space.";
inline constexpr TQZMessage<1> SReservedSharedDirectoryName =
    "%s identifier has already been reserved and it cannot be used as a shared directory name";
inline constexpr TQZMessage<0> SSharedDirectoryDeleted = "Shared directory already deleted";
inline constexpr TQZMessage<1> SNoSharedDirectoryForPermissions =
    "No permissions can be granted for missing shared directory %s";

inline constexpr std::string_view kSharedDirectoriesFileName = "SharedDirectories.cfg";
inline constexpr std::string_view kSharedDirectoriesRootName = "SharedDirectories";

// The server's end of the list. Lock is required; the callbacks may be empty.
struct TQZSharedDirectoriesOwner {
  TQZAccountsLock* Lock = nullptr;
  std::function<void()> Changed;
  std::function<TQZOrmelinUser*(std::string_view name)> FindUser;
  // "Access denied" unless the current user is an active administrator.
  std::function<void()> CheckAdmin;
};

class TQZSharedDirectory;
class TQZSharedDirectories;

// One entry of the stored permission list, and the list itself (the stored form only).
class TQZAccessPermissionItem : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZAccessPermissionItem, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZAccessPermissionItem)

 public:
  std::string User;
};

class TQZAccessPermissionsForm : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZAccessPermissionsForm, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZAccessPermissionsForm)

 public:
  std::vector<Ref<TQZAccessPermissionItem>> Items;
};

// The accounts granted access to one directory, in the order of granting.
class TQZAccessPermissions : public TQZImplements<TQZContainedObject, IQZAccessPermissions> {
  QZ_CLASS(TQZAccessPermissions, TQZContainedObject)

 public:
  explicit TQZAccessPermissions(TQZSharedDirectory* directory);

  // The enumerator walks a snapshot taken under the read lock.
  Ref<IQZOrmelinUserEnumerator> GetEnumerator() override;
  // Both answer the positions refused: nil elements and foreign objects; Delete also the
  // accounts that are not in the list. Add skips an account already granted.
  std::vector<int32_t> Add(const std::vector<Ref<IQZBaseOrmelinUser>>& users) override;
  std::vector<int32_t> Delete(const std::vector<Ref<IQZBaseOrmelinUser>>& users) override;

  // The position of the account (or of one of the principals) among the live entries;
  // -1 when none.
  int32_t IndexOf(TQZOrmelinUser* user, const std::vector<TQZOrmelinUser*>& principals = {}) const;
  bool Contains(TQZOrmelinUser* user) const { return IndexOf(user) >= 0; }
  void Grant(TQZOrmelinUser* user);
  void Revoke(TQZOrmelinUser* user);
  // The live accounts, in order.
  std::vector<TQZOrmelinUser*> Accounts() const;
  void Clear() { fEntries.clear(); }

 private:
  TQZSharedDirectory* const fDirectory;
  std::vector<Ref<IQZOrmelinUserReference>> fEntries;
};

// One shared directory.
class TQZSharedDirectory : public TQZImplements<TQZCustomCollectionItem, IQZSharedDirectory> {
  QZ_CLASS(TQZSharedDirectory, TQZCustomCollectionItem)
  QZ_PUBLISHED(TQZSharedDirectory)

 public:
  TQZSharedDirectory();

  std::string_view ItemTypeName() const override { return "Shared directory"; }
  void LoadConfig(IQZConfigReaderElement* reader) override;

  std::string get_Name() override;
  Ref<IQZAccessPermissions> get_Permissions() override;

  const std::string& NameText() const noexcept { return fName; }
  TQZAccessPermissions* Permissions() const noexcept { return fPermissions; }
  TQZSharedDirectories* Directories() const;
  // The lock of the list; "Shared directory already deleted" once the directory left it.
  TQZAccountsLock& Lock() const;
  // The audit record of a change of the permissions.
  void LogPermissionsChange(bool granted, std::string_view groups, std::string_view users);

 protected:
  void DoDispose() override;

 private:
  friend class TQZSharedDirectories;
  std::string GetName() const { return fName; }
  void StoreName(std::string_view value) { fLoadedName = value; }
  void LoadPermissions(IQZConfigReaderElement* parent);
  void SavePermissions(IQZConfigWriterElement* parent);

  std::string fName;
  std::string fLoadedName;
  TQZAccessPermissions* fPermissions = nullptr;  // contained
  bool fRemoved = false;
};

// The list of shared directories.
class TQZSharedDirectories : public TQZImplements<TQZCustomCollection, IQZSharedDirectories> {
  QZ_CLASS(TQZSharedDirectories, TQZCustomCollection)
  QZ_PUBLISHED(TQZSharedDirectories)

 public:
  explicit TQZSharedDirectories(TQZSharedDirectoriesOwner owner);

  Ref<IQZSharedDirectoryEnumerator> GetEnumerator() override;
  Ref<IQZSharedDirectory> Add(std::string_view name) override;
  void Delete(IQZSharedDirectory* directory, bool flag = false) override;

  // For the server (no lock, no rights check).
  void Clear() override;
  // The names in list order; with a user, only those granted to the user or to one of the
  // principals.
  std::vector<std::string> GetDirectoryNames(TQZOrmelinUser* user = nullptr,
                                             const std::vector<TQZOrmelinUser*>& principals = {});
  TQZSharedDirectory* FindByName(std::string_view name) const;
  // Makes the directories granted to the account match the names (nil: none); with checkOnly
  // answers true as soon as one differs and changes nothing.
  bool SyncUserDirectories(TQZOrmelinUser* user, const std::vector<std::string>* names,
                           bool checkOnly);
  void LoadConfig(IQZConfigReaderElement* reader);
  void SaveConfig(IQZConfigWriterElement* writer);

  TQZAccountsLock& Lock() const { return *fOwner.Lock; }
  const TQZSharedDirectoriesOwner& Owner() const noexcept { return fOwner; }
  TQZSharedDirectory* DirectoryAt(int32_t index) const;

 protected:
  void DoUpdate(TQZCustomCollectionItem* item) override;
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;

 private:
  friend class TQZSharedDirectory;
  friend class TQZAccessPermissions;
  // The naming rule of Add and of loading.
  // The naming rules; loading: an account of that name is logged as a warning, not refused.
  void AssignName(TQZSharedDirectory* directory, std::string_view name, bool loading = false);
  void CheckAdmin() const;

  const TQZSharedDirectoriesOwner fOwner;
  std::unordered_map<std::string, TQZSharedDirectory*> fNames;  // by ASCII upper-case name
};

// The character rule of directory names (non-empty; letters, digits, "-", "_", " ", ".",
// "@"; ending with a letter, a digit, "-" or "_").
bool IsValidSharedDirectoryName(std::string_view name) noexcept;
bool IsReservedSharedDirectoryName(std::string_view name) noexcept;

void RegisterSharedDirectories();

}  // namespace qz
