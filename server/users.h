// The server's accounts: users, groups and the standard group "Everyone", each with its kind,
// authentication mode, password hash and rights. The list checks logins, answers who the
// current caller is and whether that caller may administer, counts the open sessions of each
// user, holds each user's file storage, writes an audit record for every account change, and
// loads and saves itself in the configuration form (Users.cfg, root "Users").
//
//     TQZOrmelinUsersOwner owner;                 // the server's end: lock, changes, limiter
//     owner.Lock = &accountsLock;
//     auto* users = New<TQZOrmelinUsers>(std::move(owner));
//     users->AddUser("ann", "", true, true, true, true, false, true, {amDesign, amRun});
//     Ref<TQZOrmelinUser> ann = users->CheckLogin("ANN", "", amDesign);  // case does not count
//
// The current user of a call is the account whose IQZOrmelinUserReference stands under that
// interface's identifier in the calling thread's execution context (TQZCurrentUserGuard).
// Every rights check reads it; a thread without it gets "No element with %s key in the
// execution context".
//
// Stored form: one "Item" per account (not "Everyone"), then ApplicationVersion:
//     <Item DisplayName=".." ID=".." Name=".." UserKind=".." AuthMode=".." Password=".."
//           IsAdmin=".." ... AllowedApplicationModes=".."/>
// Groups store only the item keys, Name, UserKind and AuthMode; Password only with uamLocal.
// Password holds the versioned PBKDF2 form of server/password_hash.h, or the older 72 digits.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/collection.h"
#include "core/text/format.h"
#include "core/threads/execution_context.h"
#include "server/accounts_lock.h"
#include "server/password_hash.h"
#include "server/server_intf.h"
#include "storage/storage_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SAccessDenied = "Access denied";
inline constexpr TQZMessage<0> SInvalidUserNameOrPassword = "Invalid username or password";
inline constexpr TQZMessage<1> SConnectionModeNotAllowed = "Connection in \"%s\" mode not allowed";
inline constexpr TQZMessage<0> SUserNotFound = "User not found";
inline constexpr TQZMessage<2> SItemWithNameNotFound = "%s with \"%s\" name not found";
inline constexpr TQZMessage<2> SItemWithNameExists = "%s with \"%s\" name already exists";
inline constexpr TQZMessage<1> SUserNameConflictsWithDirectory =
    "Username conflicts with %s shared directory name";
inline constexpr TQZMessage<0> SPasswordSpaces = "Password must not begin or end with a space";
inline constexpr TQZMessage<0> SLDAPNotSupported = "LDAP authentication not supported";
inline constexpr TQZMessage<0> SCannotDeleteStdGroup = "Failed to delete the standard group";
inline constexpr TQZMessage<0> SUserAlreadyDeleted = "User already deleted";
inline constexpr TQZMessage<1> SUserHasActiveSessions = "%s user has active sessions";
inline constexpr TQZMessage<1> SSingleLocalAdmin =
    "Failed to delete or change the single %s admin account with local authentication";
inline constexpr TQZMessage<0> SNoAdminUsers = "There are no users with admin privileges";
inline constexpr TQZMessage<0> SUserFileStoragePreparing =
    "User file storage is still being prepared";

inline constexpr std::string_view kEveryoneGroupName = "Everyone";
inline constexpr std::string_view kEveryoneDisplayName = "All";
inline constexpr std::string_view kUsersFileName = "Users.cfg";
inline constexpr std::string_view kUsersRootName = "Users";
// Lists stored before this version (or without a version) are upgraded when loaded.
inline constexpr std::string_view kUsersUpgradeVersion = "6.5.0-alpha";

class TQZOrmelinUser;
class TQZOrmelinUsers;

// The server's end of the list. Lock is required; the callbacks may be empty.
struct TQZOrmelinUsersOwner {
  TQZAccountsLock* Lock = nullptr;
  std::function<void()> Changed;
  // Whether a shared directory of that name exists.
  std::function<bool(std::string_view name)> FindSharedDirectory;
  std::function<Ref<IQZRootFileStorage>(bool useGlobal, TQZOrmelinUser* user)>
      CreateUserFileStorage;
  // Raises while the name is locked out after failed logins.
  std::function<void(std::string_view name)> CheckLoginAllowed;
  // A wrong password for an account (nil: the name is unknown).
  std::function<void(TQZOrmelinUser* user)> RegisterFailedLogin;
};

// The weak reference of an account.
class TQZBaseOrmelinUserReference
    : public TImplements<TQZCustomReference, IQZOrmelinUserReference> {
  QZ_CLASS(TQZBaseOrmelinUserReference, TQZCustomReference)

 public:
  Ref<IUnknown> get_Target() override { return TryGetTarget(); }
  Ref<IQZBaseOrmelinUser> GetUserTarget() override {
    return TryGetTarget().As<IQZBaseOrmelinUser>();
  }
  Ref<IQZReference> GetReferenceInterface() noexcept override {
    return Ref<IQZReference>(static_cast<IQZOrmelinUserReference*>(this));
  }
};

// One account.
class TQZOrmelinUser
    : public TQZImplements<TQZCustomCollectionItem, IQZOrmelinUser, IQZOrmelinUserGroup> {
  QZ_CLASS(TQZOrmelinUser, TQZCustomCollectionItem)
  QZ_PUBLISHED(TQZOrmelinUser)

 public:
  TQZOrmelinUser();

  std::string_view ItemTypeName() const override { return "User"; }
  bool StoreItem() const override { return fUserKind != dukStdGroup; }
  void LoadConfig(IQZConfigReaderElement* reader) override;

  // IQZBaseOrmelinUser
  std::string get_Name() override;
  std::string get_DisplayName() override;
  TQZOrmelinUserKind get_UserKind() override;
  TQZOrmelinUserAuthMode get_AuthMode() override;
  // IQZOrmelinUser
  bool get_IsAdmin() override;
  bool get_IsViewer() override;
  bool get_IsDesigner() override;
  bool get_Blocked() override;
  bool get_UseGlobalFileStorage() override;
  bool get_SchedulerFullAccess() override;
  bool get_AllowPublish() override;
  TQZApplicationModes get_AllowedApplicationModes() override;
  void set_DisplayName(std::string_view value) override;
  void set_IsAdmin(bool value) override;
  void set_IsViewer(bool value) override;
  void set_IsDesigner(bool value) override;
  void set_Blocked(bool value) override;
  void set_UseGlobalFileStorage(bool value) override;
  void set_SchedulerFullAccess(bool value) override;
  void set_AllowPublish(bool value) override;
  void set_AllowedApplicationModes(TQZApplicationModes value) override;
  void set_AuthMode(TQZOrmelinUserAuthMode value) override;
  void SetPassword(std::string_view password) override;
  bool IsAdminOnly() override;

  // For the server.
  int32_t IncSessionCount() { return ++fSessionCount; }
  int32_t DecSessionCount() { return --fSessionCount; }
  int32_t SessionCount() const { return fSessionCount.load(); }
  // IsAdmin and not Blocked (no lock: the caller holds the accounts lock).
  bool IsActiveAdmin() const noexcept { return fIsAdmin && !fBlocked; }
  // "User file storage is still being prepared" until the server has given one.
  Ref<IQZRootFileStorage> GetFileStorage();
  void SetFileStorage(Ref<IQZRootFileStorage> storage);
  // The account's weak reference (the key of the current user).
  Ref<IQZOrmelinUserReference> GetUserReference();
  // The stored hash (tests and the upgrade to the current form).
  const TQZPasswordHash& PasswordHash() const noexcept { return fPassword; }
  IQZBaseOrmelinUser* BaseIntf() noexcept { return static_cast<IQZOrmelinUser*>(this); }
  // Name and kind without a lock (the list's own use).
  const std::string& NameText() const noexcept { return fName; }
  TQZOrmelinUserKind Kind() const noexcept { return fUserKind; }

 protected:
  HRESULT DoQueryInterface(const TGUID& iid, void** obj) noexcept override;

 private:
  friend class TQZOrmelinUsers;
  TQZOrmelinUsers* Users() const;
  TQZAccountsLock& Lock() const;
  // Raises "User already deleted" when the account is no longer in its list.
  void CheckAlive() const;
  // The rights checks against the current user; each raises "Access denied".
  void RequireAdministrator() const;
  void RequireSelfOrAdministrator() const;
  void RequireOtherAdministrator() const;
  // A Boolean right: under the write lock, checked, stored, reported and audited.
  void SetRight(bool TQZOrmelinUser::*field, bool value, std::string_view caption,
                void (TQZOrmelinUser::*check)() const);
  void Audit(std::string_view caption, const TVarRec& value);
  bool IsSingleLocalAdmin() const;
  void ApplyPassword(std::string_view password);  // hash and uamLocal, no checks

  // The table's accessors (a load stores silently).
  std::string GetName() const { return fName; }
  void StoreName(std::string_view value) { fLoadedName = value; }
  TQZOrmelinUserKind GetUserKindValue() const { return fUserKind; }
  void StoreUserKind(TQZOrmelinUserKind value) { fUserKind = value; }
  TQZOrmelinUserAuthMode GetAuthModeValue() const { return fAuthMode; }
  void StoreAuthMode(TQZOrmelinUserAuthMode value) { fAuthMode = value; }
  std::string GetPasswordText() const { return fPassword.Text(); }
  // A damaged text is raised with the list as sender (the account when it is in none).
  void StorePasswordText(std::string_view value);
  bool IsUserItem() const { return fUserKind == dukUser; }
  bool IsPasswordStored() const { return fUserKind == dukUser && fAuthMode == uamLocal; }
  TQZApplicationModes GetModesValue() const { return fModes; }
  void StoreModes(TQZApplicationModes value) { fModes = value; }

  std::string fName;
  std::string fLoadedName;
  TQZPasswordHash fPassword;
  TQZOrmelinUserAuthMode fAuthMode = uamNone;
  TQZOrmelinUserKind fUserKind = dukUser;
  bool fIsAdmin = false;
  bool fIsViewer = false;
  bool fIsDesigner = false;
  bool fBlocked = false;
  bool fUseGlobalFileStorage = false;
  bool fSchedulerFullAccess = false;
  bool fAllowPublish = false;
  TQZApplicationModes fModes{amDesign};
  std::atomic<int32_t> fSessionCount{0};
  std::atomic<bool> fRemoved{false};
  std::mutex fStorageLock;
  Ref<IQZRootFileStorage> fFileStorage;
};

// The account list.
class TQZOrmelinUsers : public TQZImplements<TQZCustomCollection, IQZOrmelinUsers> {
  QZ_CLASS(TQZOrmelinUsers, TQZCustomCollection)
  QZ_PUBLISHED(TQZOrmelinUsers)

 public:
  explicit TQZOrmelinUsers(TQZOrmelinUsersOwner owner);

  // IQZOrmelinUsers. The enumerator walks a snapshot taken under the read lock and holds no
  // lock itself.
  Ref<IQZOrmelinUserEnumerator> GetEnumerator(TQZOrmelinUserKinds kinds) override;
  Ref<IQZBaseOrmelinUser> Add(std::string_view name, TQZOrmelinUserKind kind = dukUser) override;
  void Delete(IQZBaseOrmelinUser* user, bool flag = false) override;

  // For the server. AddUser: a local user with a hashed password and the rights given, no
  // rights check and no audit record.
  TQZOrmelinUser* AddUser(std::string_view name, std::string_view password, bool isAdmin,
                          bool isDesigner, bool isViewer, bool useGlobalFileStorage,
                          bool schedulerFullAccess, bool allowPublish, TQZApplicationModes modes);
  // The account of that name in the form given: added as by AddUser when the list lacks it
  // (a shared directory of that name is then logged as a warning, not refused: the local user's
  // account must not depend on the directories' names), else made that user again (kind, password,
  // rights and modes; unblocked), keeping its display name and its identifier. No rights check, no
  // audit record.
  TQZOrmelinUser* EnsureUser(std::string_view name, std::string_view password, bool isAdmin,
                             bool isDesigner, bool isViewer, bool useGlobalFileStorage,
                             bool schedulerFullAccess, bool allowPublish,
                             TQZApplicationModes modes);
  // Removes every account ("Everyone" comes back when enabled).
  void Clear() override;
  void EnableEveryoneGroup();
  // A login: the account (its session count increased) or "Invalid username or password" /
  // "Connection in "%s" mode not allowed". A legacy hash is replaced by the current form on
  // success.
  Ref<TQZOrmelinUser> CheckLogin(std::string_view name, std::string_view password,
                                 TQZApplicationMode mode);
  // The login of the program's own session: as CheckLogin, but neither the password nor the
  // authentication mode is asked for (the process runs as that user already), so a password
  // the user gave itself cannot lock the program out of its own account.
  Ref<TQZOrmelinUser> CheckLocalLogin(std::string_view name, TQZApplicationMode mode);
  [[noreturn]] void RaiseUserNotFound() const;
  // "%s with "%s" name not found" for an unknown name.
  Ref<TQZOrmelinUser> GetUserByName(std::string_view name);
  // Accounts of kind dukUser or dukGroup, in list order.
  std::vector<std::string> GetUserNames() const;
  std::vector<Ref<IQZBaseOrmelinUser>> GetEveryoneGroups(bool include) const;
  TQZOrmelinUser* FindUser(std::string_view name) const;
  // "Access denied" unless the current user is an active administrator.
  void CheckAdministrator() const;
  // Gives every user and group its file storage; accounts added later get theirs at once.
  void PrepareFileStorages();
  // Reports a change once when the stored list came from an older version.
  void ApplyUpgrade();
  bool Upgraded() const noexcept { return fUpgraded; }

  void LoadConfig(IQZConfigReaderElement* reader);
  void SaveConfig(IQZConfigWriterElement* writer);

  TQZAccountsLock& Lock() const { return *fOwner.Lock; }
  const TQZOrmelinUsersOwner& Owner() const noexcept { return fOwner; }
  TQZOrmelinUser* UserAt(int32_t index) const;
  // The current user of the calling thread ("No element with %s key in the execution
  // context" without one); nil when that account is gone.
  static TQZOrmelinUser* CurrentUser();
  // The key accounts are found by: the name with its letter case ignored.
  static std::string NameKey(std::string_view name);

 protected:
  void DoUpdate(TQZCustomCollectionItem* item) override;
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;

 private:
  friend class TQZOrmelinUser;
  // The naming rule of Add and of loading; without checkDirectories a shared directory of that
  // name is allowed (the local user's account).
  void CheckNewName(TQZOrmelinUser* user, std::string_view name,
                    bool checkDirectories = true) const;
  void AssignName(TQZOrmelinUser* user, std::string_view name, bool checkDirectories = true);
  TQZOrmelinUser* DoAddUser(std::string_view name, std::string_view password, bool isAdmin,
                            bool isDesigner, bool isViewer, bool useGlobalFileStorage,
                            bool schedulerFullAccess, bool allowPublish, TQZApplicationModes modes,
                            bool checkDirectories);
  TQZOrmelinUser* NewUser();
  // Gives a user account its password hash, local authentication, no block and the rights
  // given (the caller holds the write lock).
  static void AssignLocalAccount(TQZOrmelinUser* user, TQZPasswordHash hash, bool isAdmin,
                                 bool isDesigner, bool isViewer, bool useGlobalFileStorage,
                                 bool schedulerFullAccess, bool allowPublish,
                                 TQZApplicationModes modes);
  // A login; a nil password: the program's own login (no password, any authentication mode).
  Ref<TQZOrmelinUser> Login(std::string_view name, const std::string_view* password,
                            TQZApplicationMode mode);
  std::string GetStoredVersion() const;
  // The stored version, kept for the items' upgrade rules while the list loads.
  void StoreLoadedVersion(std::string_view value) {
    fLoadingVersion = value;
    fApplicationVersion = value;
  }

  const TQZOrmelinUsersOwner fOwner;
  std::unordered_map<std::string, TQZOrmelinUser*> fNames;  // by ASCII upper-case name
  std::string fApplicationVersion;
  std::string fLoadingVersion;
  bool fUpgraded = false;
  std::atomic<bool> fStoragesPrepared{false};
  bool fEveryoneEnabled = false;
};

// Puts an account as the current user of the calling thread for the guard's lifetime.
class TQZCurrentUserGuard {
 public:
  explicit TQZCurrentUserGuard(TQZOrmelinUser* user);

 private:
  Ref<IQZOrmelinUserReference> fReference;
  TQZContextValueGuard fGuard;
};

// The text of a set of application modes: the captions of its members ("Interactive",
// "Execution"), joined with ", ".
std::string ApplicationModesText(TQZApplicationModes modes);

// An enumerator over a snapshot of accounts (it holds no lock).
Ref<IQZOrmelinUserEnumerator> MakeUserEnumerator(std::vector<Ref<IQZBaseOrmelinUser>> items);

void RegisterUsers();

}  // namespace qz
