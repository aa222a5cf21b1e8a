/*
 * Holds the server's accounts, users and groups alike, in one published collection with an index
 * of names beside it. Setters on an account share the list's lock: they check that the account
 * still exists, test the rights of the user found in the execution context, write the field and
 * report the change. Login runs under the same lock, counts a session on the account and hands out
 * a counted reference, and Delete refuses accounts with sessions open. On loading, the list's
 * version must be known before its items, since each item upgrades its own rights by it. Storage
 * creation, shared directories, login limits and change reports come from optional hooks of the
 * owner, each tested before use.
 */
#include "server/users.h"

#include <algorithm>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/platform/file_utils.h"
#include "core/platform/sysutils.h"
#include "core/platform/versions.h"
#include "core/text/strutils.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {

// The position is the mode's ordinal: ApplicationModesText casts the index to the enum, and Login
// takes entry 1 for amRun. Reordering the captions would make both texts wrong.
constexpr std::string_view kModeCaptions[] = {"Interactive", "Execution"};

constexpr TQZMessage<1> SAccountChange = "%s account change";
constexpr TQZMessage<1> SUserAdded = "%s user added";
constexpr TQZMessage<1> SGroupAdded = "%s group added";
constexpr TQZMessage<1> SUserDeleted = "%s user deleted";
constexpr TQZMessage<1> SGroupDeleted = "%s group deleted";

constexpr std::string_view kAdminCaption = "Admin";
constexpr std::string_view kViewerCaption = "View reports";
constexpr std::string_view kDesignerCaption = "Workflows design";
constexpr std::string_view kBlockedCaption = "Blocked";
constexpr std::string_view kGlobalStorageCaption = "Use global file storage";
constexpr std::string_view kSchedulerCaption = "Access to all scheduler jobs";
constexpr std::string_view kPublishCaption = "Allow packages publishing";
constexpr std::string_view kModesCaption = "Allowed application modes";

// The set of modes must fit in one byte: 255 passes, while 256 and -1 raise.
void CheckModesValue(const TQZObject*, int64_t value) {
  if (value < 0 || value > 0xFF) CreateSetConversionError(value, 4, 8)->Raise();
}

// A missing version counts as the oldest, and it is tested first so that an empty text never
// reaches CompareVersions.
bool IsOlderThanUpgrade(std::string_view version) {
  return version.empty() || CompareVersions(version, kUsersUpgradeVersion) < 0;
}

// Checked in place of a missing account, so that an unknown name costs what a wrong password
// costs.
const TQZPasswordHash& DummyHash() {
  // Built by the first call and reused afterwards; C++ initialises a local static once even when
  // several threads arrive together.
  static const TQZPasswordHash hash = TQZPasswordHash::Create("");
  return hash;
}

// The key names the single argument, so the same kind of text can be logged under USER_NAME for a
// user and GROUP_NAME for a group.
void LogAudit(std::string_view fmt, std::string_view name, std::string_view key) {
  const std::string_view names[] = {key};
  const TVarRec args[] = {TVarRec(name)};
  LogMessageEx(llHint, fmt, names, args);
}

}  // namespace

// Joins the captions in enum order: both modes give "Interactive, Execution", and an empty set
// gives an empty text.
std::string ApplicationModesText(TQZApplicationModes modes) {
  std::string text;
  for (int i = 0; i < 2; ++i) {
    if (!modes.Contains(static_cast<TQZApplicationMode>(i))) continue;
    if (!text.empty()) text += ", ";
    text += kModeCaptions[i];
  }
  return text;
}

#define QZ_USER_FLAG(Name, Field, Text)        \
  QZ_PROP_FIELD(Name, Field)                   \
      .Default(false)                          \
      .StoredIf<&TQZOrmelinUser::IsUserItem>() \
      .AbsentMeansDefault()                    \
      .Caption(Text)

// The entries bind to fields and to Get/Store pairs, not to the set_ methods, so loading a
// configuration does not pass through their rights checks and audit records.
QZ_PUBLISHED_PROPERTIES(
    TQZOrmelinUser, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
    Prop<&TQZOrmelinUser::GetName, &TQZOrmelinUser::StoreName>("Name").Default("").Caption("Name"),
    Prop<&TQZOrmelinUser::GetUserKindValue, &TQZOrmelinUser::StoreUserKind>("UserKind")
        .Default(dukUser)
        .Caption("Вид пользователя"),
    Prop<&TQZOrmelinUser::GetAuthModeValue, &TQZOrmelinUser::StoreAuthMode>("AuthMode")
        .Default(uamLocal)
        .Caption("Способ аутентификации"),
    Prop<&TQZOrmelinUser::GetPasswordText, &TQZOrmelinUser::StorePasswordText>("Password")
        .Default("")
        .StoredIf<&TQZOrmelinUser::IsPasswordStored>()
        .AbsentMeansDefault()
        .Caption("Пароль"),
    QZ_USER_FLAG(IsAdmin, fIsAdmin, kAdminCaption),
    QZ_USER_FLAG(IsViewer, fIsViewer, kViewerCaption),
    QZ_USER_FLAG(IsDesigner, fIsDesigner, kDesignerCaption),
    QZ_USER_FLAG(Blocked, fBlocked, kBlockedCaption),
    QZ_USER_FLAG(UseGlobalFileStorage, fUseGlobalFileStorage, kGlobalStorageCaption),
    QZ_USER_FLAG(SchedulerFullAccess, fSchedulerFullAccess, kSchedulerCaption),
    QZ_USER_FLAG(AllowPublish, fAllowPublish, kPublishCaption),
    Prop<&TQZOrmelinUser::GetModesValue, &TQZOrmelinUser::StoreModes>("AllowedApplicationModes")
        .Default(TQZApplicationModes{amDesign})
        .StoredIf<&TQZOrmelinUser::IsUserItem>()
        .AbsentMeansDefault()
        .Check(&CheckModesValue)
        .Caption(kModesCaption))

#undef QZ_USER_FLAG

namespace {
void DefineUsers(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZOrmelinUser::StaticClass());
}
}  // namespace

QZ_PUBLISHED_PROPERTIES_EX(TQZOrmelinUsers, &DefineUsers,
                           Prop<&TQZOrmelinUsers::GetStoredVersion,
                                &TQZOrmelinUsers::StoreLoadedVersion>("ApplicationVersion")
                               .Default("")
                               .Caption("Версия приложения"))

// ---------------------------------------------------------------------------------------
// The account.

TQZOrmelinUser::TQZOrmelinUser() = default;

HRESULT TQZOrmelinUser::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  // A user answers as a user, a group as a group; the weak reference is the account's own.
  if (iid == IQZOrmelinUser::IID && fUserKind != dukUser) return E_NOINTERFACE;
  if (iid == IQZOrmelinUserGroup::IID && fUserKind == dukUser) return E_NOINTERFACE;
  if (iid == IQZOrmelinUserReference::IID) {
    // detach passes the count held by this Ref to the caller. With a plain get, the Ref would
    // release it on return and leave the caller a pointer it does not own.
    Ref<IQZOrmelinUserReference> reference = GetUserReference();
    if (!reference) return E_NOINTERFACE;
    *obj = reference.detach();
    return S_OK;
  }
  return TQZImplements::DoQueryInterface(iid, obj);
}

Ref<IQZOrmelinUserReference> TQZOrmelinUser::GetUserReference() {
  return FindOrCreateReference<TQZBaseOrmelinUserReference>(this, BaseIntf())
      .As<IQZOrmelinUserReference>();
}

// Null when the account is in no list of this type; callers have to test for it.
TQZOrmelinUsers* TQZOrmelinUser::Users() const {
  return dynamic_cast<TQZOrmelinUsers*>(CustomCollection());
}

// An account has no lock of its own: all accounts of a list share the list's lock. Outside a list
// there is nothing to lock, so this raises the same error as CheckAlive.
TQZAccountsLock& TQZOrmelinUser::Lock() const {
  TQZOrmelinUsers* users = Users();
  if (!users) CreateSenderError(this, SUserAlreadyDeleted.Text())->Raise();
  return users->Lock();
}

// ItemNotify sets fRemoved when the account leaves the list, so a caller that still holds a
// reference gets an error instead of changing a deleted account.
void TQZOrmelinUser::CheckAlive() const {
  if (fRemoved.load() || !Users()) CreateSenderError(this, SUserAlreadyDeleted.Text())->Raise();
}

// Having no current user counts as having no rights.
void TQZOrmelinUser::RequireAdministrator() const {
  TQZOrmelinUser* current = TQZOrmelinUsers::CurrentUser();
  if (!current || !current->IsActiveAdmin()) CreateSenderError(this, SAccessDenied.Text())->Raise();
}

// The account itself passes without being an administrator; anyone else must be an active one.
void TQZOrmelinUser::RequireSelfOrAdministrator() const {
  TQZOrmelinUser* current = TQZOrmelinUsers::CurrentUser();
  if (current != this && (!current || !current->IsActiveAdmin()))
    CreateSenderError(this, SAccessDenied.Text())->Raise();
}

// Even an administrator is refused on their own account: A may change B, but A may not change A.
// The one who makes the change therefore keeps their own right.
void TQZOrmelinUser::RequireOtherAdministrator() const {
  TQZOrmelinUser* current = TQZOrmelinUsers::CurrentUser();
  if (current == this || !current || !current->IsActiveAdmin())
    CreateSenderError(this, SAccessDenied.Text())->Raise();
}

// Counts local administrators that are not blocked. With a local administrator A and a blocked
// administrator B the answer for A is true; for B it is false, as B does not count in the first
// place. Groups and users are compared alike, by these fields alone.
bool TQZOrmelinUser::IsSingleLocalAdmin() const {
  auto counts = [](const TQZOrmelinUser* u) {
    return u->fAuthMode == uamLocal && u->fIsAdmin && !u->fBlocked;
  };
  if (!counts(this)) return false;
  TQZOrmelinUsers* users = Users();
  for (int32_t i = 0; users && i < users->GetCount(); ++i) {
    const TQZOrmelinUser* other = users->UserAt(i);
    if (other != this && counts(other)) return false;
  }
  return true;
}

// Names and values pair up by position. The text has a placeholder for the account's name only;
// the property and its new value go along as named values.
void TQZOrmelinUser::Audit(std::string_view caption, const TVarRec& value) {
  static constexpr std::string_view kNames[] = {"USER_NAME", "PROP_NAME", "PROP_VALUE"};
  const TVarRec args[] = {TVarRec(fName), TVarRec(caption), value};
  LogMessageEx(llHint, SAccountChange.Text(), kNames, args);
}

void TQZOrmelinUser::SetRight(bool TQZOrmelinUser::*field, bool value, std::string_view caption,
                              void (TQZOrmelinUser::*check)() const) {
  // Checked before the lock and again under it: the account may be deleted while this thread waits
  // for the write lock.
  CheckAlive();
  TQZAccountsWriteGuard guard(Lock());
  CheckAlive();
  // An unchanged value returns before the rights check, so writing the current value raises no
  // access error and leaves no audit record.
  if (this->*field == value) return;
  (this->*check)();
  this->*field = value;
  NotifyChanged();
  Audit(caption, TVarRec(value));
}

// The expression is evaluated into the return value before the guard is released, so a string is
// copied while no writer can change it.
#define QZ_USER_GET(Type, Name, Expr)   \
  Type TQZOrmelinUser::get_##Name() {   \
    TQZAccountsReadGuard guard(Lock()); \
    CheckAlive();                       \
    return Expr;                        \
  }

// Most getters return the field as it is. DisplayName makes one exception: the standard group with
// the Everyone name shows a fixed caption, whatever display name it holds.
QZ_USER_GET(std::string, Name, fName)
QZ_USER_GET(std::string, DisplayName,
            fUserKind == dukStdGroup && fName == kEveryoneGroupName
                ? std::string(kEveryoneDisplayName)
                : GetDisplayName())
QZ_USER_GET(TQZOrmelinUserKind, UserKind, fUserKind)
QZ_USER_GET(TQZOrmelinUserAuthMode, AuthMode, fAuthMode)
QZ_USER_GET(bool, IsAdmin, fIsAdmin)
QZ_USER_GET(bool, IsViewer, fIsViewer)
QZ_USER_GET(bool, IsDesigner, fIsDesigner)
QZ_USER_GET(bool, Blocked, fBlocked)
QZ_USER_GET(bool, UseGlobalFileStorage, fUseGlobalFileStorage)
QZ_USER_GET(bool, SchedulerFullAccess, fSchedulerFullAccess)
QZ_USER_GET(bool, AllowPublish, fAllowPublish)
QZ_USER_GET(TQZApplicationModes, AllowedApplicationModes, fModes)

#undef QZ_USER_GET

bool TQZOrmelinUser::IsAdminOnly() {
  TQZAccountsReadGuard guard(Lock());
  CheckAlive();
  // The fields are read directly, because the getters would take the list's lock a second time.
  return fIsAdmin && !fIsDesigner && !fIsViewer;
}

// This right needs another administrator, while the flags below accept any active one. An
// administrator therefore cannot drop their own right by mistake.
void TQZOrmelinUser::set_IsAdmin(bool value) {
  SetRight(&TQZOrmelinUser::fIsAdmin, value, kAdminCaption,
           &TQZOrmelinUser::RequireOtherAdministrator);
}
void TQZOrmelinUser::set_IsViewer(bool value) {
  SetRight(&TQZOrmelinUser::fIsViewer, value, kViewerCaption,
           &TQZOrmelinUser::RequireAdministrator);
}
void TQZOrmelinUser::set_IsDesigner(bool value) {
  SetRight(&TQZOrmelinUser::fIsDesigner, value, kDesignerCaption,
           &TQZOrmelinUser::RequireAdministrator);
}
void TQZOrmelinUser::set_UseGlobalFileStorage(bool value) {
  SetRight(&TQZOrmelinUser::fUseGlobalFileStorage, value, kGlobalStorageCaption,
           &TQZOrmelinUser::RequireAdministrator);
}
void TQZOrmelinUser::set_AllowPublish(bool value) {
  SetRight(&TQZOrmelinUser::fAllowPublish, value, kPublishCaption,
           &TQZOrmelinUser::RequireAdministrator);
}

// Follows the steps of SetRight, with one more test between the rights check and the write. The
// test applies to blocking only, so unblocking is never held up by it.
void TQZOrmelinUser::set_Blocked(bool value) {
  CheckAlive();
  TQZAccountsWriteGuard guard(Lock());
  CheckAlive();
  if (fBlocked == value) return;
  RequireOtherAdministrator();
  // The acting administrator may use another way of authentication and then does not count as a
  // local one. Without this test the last local administrator could be blocked by such an account.
  if (value && fIsAdmin && IsSingleLocalAdmin())
    CreateSenderErrorFmt(this, SSingleLocalAdmin, {TVarRec(fName)})->Raise();
  fBlocked = value;
  NotifyChanged();
  Audit(kBlockedCaption, TVarRec(value));
}

// Same steps as SetRight, but the value is logged as the text "True" or "False" rather than as a
// boolean.
void TQZOrmelinUser::set_SchedulerFullAccess(bool value) {
  CheckAlive();
  TQZAccountsWriteGuard guard(Lock());
  CheckAlive();
  if (fSchedulerFullAccess == value) return;
  RequireAdministrator();
  fSchedulerFullAccess = value;
  NotifyChanged();
  Audit(kSchedulerCaption, TVarRec(std::string_view(value ? "True" : "False")));
}

void TQZOrmelinUser::set_AllowedApplicationModes(TQZApplicationModes value) {
  CheckAlive();
  TQZAccountsWriteGuard guard(Lock());
  CheckAlive();
  if (fModes == value) return;
  // A set that keeps design mode may be given by any active administrator, to themselves too. A
  // set without it, such as amRun alone, needs another administrator, so nobody takes design mode
  // from their own account.
  if (value.Contains(amDesign))
    RequireAdministrator();
  else
    RequireOtherAdministrator();
  fModes = value;
  NotifyChanged();
  Audit(kModesCaption, TVarRec(ApplicationModesText(value)));
}

void TQZOrmelinUser::set_AuthMode(TQZOrmelinUserAuthMode value) {
  CheckAlive();
  TQZAccountsWriteGuard guard(Lock());
  CheckAlive();
  if (fAuthMode == value) return;
  RequireOtherAdministrator();
  // Tested after the rights, so a caller without them learns only that access is denied. An
  // account already in LDAP mode returns earlier, as nothing changes.
  if (value == uamLDAP) CreateSenderError(this, SLDAPNotSupported.Text())->Raise();
  fAuthMode = value;
  NotifyChanged();
}

void TQZOrmelinUser::set_DisplayName(std::string_view value) {
  CheckAlive();
  TQZAccountsWriteGuard guard(Lock());
  CheckAlive();
  // Compares with the account's own display name, not with the fixed caption get_DisplayName may
  // show for the Everyone group.
  if (GetDisplayName() == value) return;
  RequireSelfOrAdministrator();
  SetDisplayName(value);
}

// Setting a password also makes the account local. Locking, rights and NotifyChanged are left to
// the caller, unlike in SetPassword.
void TQZOrmelinUser::ApplyPassword(std::string_view password) {
  fPassword = TQZPasswordHash::Create(password);
  fAuthMode = uamLocal;
}

void TQZOrmelinUser::SetPassword(std::string_view password) {
  // Rejects a space (32) or a control code at either end: " ab" raises, "a b" passes. The cast
  // matters where char is signed, as the bytes of non-ASCII UTF-8 letters would otherwise be
  // negative and fall below 33. An empty password skips the test, because front and back need at
  // least one character.
  if (!password.empty() && (static_cast<unsigned char>(password.front()) < 33 ||
                            static_cast<unsigned char>(password.back()) < 33))
    CreateSenderError(this, SPasswordSpaces.Text())->Raise();
  // The rights are checked before the slow hash, so that a caller without them cannot spend
  // the server's time on it; the hash is computed outside the lock, and the rights are checked
  // again under it.
  CheckAlive();
  {
    // The block ends the read lock before the hash is computed. Held longer, it would keep writers
    // waiting for the whole of that time and still be held when the write lock is requested.
    TQZAccountsReadGuard guard(Lock());
    RequireSelfOrAdministrator();
  }
  TQZPasswordHash hash = TQZPasswordHash::Create(password);
  CheckAlive();
  TQZAccountsWriteGuard guard(Lock());
  // The account may have been deleted, or the caller may have lost their rights, while the hash
  // was computed; nothing learned before that point still counts.
  CheckAlive();
  RequireSelfOrAdministrator();
  fPassword = std::move(hash);
  fAuthMode = uamLocal;
  NotifyChanged();
}

// The storage has a small lock of its own, so it can be set while the accounts are locked only for
// reading, as PrepareFileStorages does. Until a storage is set this raises. The returned reference
// keeps the storage alive even if another replaces it.
Ref<IQZRootFileStorage> TQZOrmelinUser::GetFileStorage() {
  std::lock_guard guard(fStorageLock);
  if (!fFileStorage) CreateSenderError(this, SUserFileStoragePreparing.Text())->Raise();
  return fFileStorage;
}

void TQZOrmelinUser::SetFileStorage(Ref<IQZRootFileStorage> storage) {
  std::lock_guard guard(fStorageLock);
  fFileStorage = std::move(storage);
}

// The text is parsed as a stored hash and not hashed again; plain passwords go through
// ApplyPassword or SetPassword.
void TQZOrmelinUser::StorePasswordText(std::string_view value) {
  const TQZOrmelinUsers* users = Users();
  fPassword = TQZPasswordHash::Parse(value, users ? static_cast<const TQZObject*>(users) : this);
}

void TQZOrmelinUser::LoadConfig(IQZConfigReaderElement* reader) {
  TQZImplements::LoadConfig(reader);
  TQZOrmelinUsers* users = Users();
  // The name enters the index only after the properties are read. AssignName checks it for
  // duplicates, so two items whose names differ only in ASCII case make the load fail.
  if (users) users->AssignName(this, fLoadedName);
  // Groups do not log in, so a password found on one is dropped.
  if (fUserKind != dukUser) {
    fPassword = TQZPasswordHash();
  } else {
    const std::string_view version = users ? users->fLoadingVersion : std::string_view();
    // A list without a version takes the designer and viewer rights from design mode. This must
    // come before the publishing step, which looks at fIsDesigner: an item with design mode and no
    // version ends up designer, viewer and publisher.
    if (version.empty() && fModes.Contains(amDesign)) {
      fIsDesigner = true;
      fIsViewer = true;
    }
    // Lists older than the upgrade version let their designers publish. From that version on the
    // stored flag stands, so a right that was taken away stays away.
    if (fIsDesigner && IsOlderThanUpgrade(version)) fAllowPublish = true;
  }
  NotifyChanged();
}

// ---------------------------------------------------------------------------------------
// The enumerator: a snapshot of the accounts of some kinds.

namespace {

// Holds counted references, so the accounts outlive a deletion during the walk, although their
// getters then raise. The position starts at -1, before the first item, and stops at the item
// count, past the last.
class TQZOrmelinUserEnumerator
    : public TQZImplements<TQZInterfacedObject, IQZOrmelinUserEnumerator> {
  QZ_CLASS(TQZOrmelinUserEnumerator, TQZInterfacedObject)

 public:
  explicit TQZOrmelinUserEnumerator(std::vector<Ref<IQZBaseOrmelinUser>> items)
      : fItems(std::move(items)) {}
  Ref<IUnknown> get_Current() override { return get_CurrentUser(); }
  bool MoveNext() override {
    // With two items the position goes -1, 0, 1, then 2 with false, and further calls stay at 2.
    // An empty snapshot answers false at once.
    if (fPosition + 1 >= static_cast<int64_t>(fItems.size())) {
      fPosition = static_cast<int64_t>(fItems.size());
      return false;
    }
    ++fPosition;
    return true;
  }
  void Reset() override { fPosition = -1; }
  Ref<IQZBaseOrmelinUser> get_CurrentUser() override {
    // Null before the first MoveNext and after the last, where the position is outside the items.
    if (fPosition < 0 || fPosition >= static_cast<int64_t>(fItems.size())) return nullptr;
    return fItems[static_cast<size_t>(fPosition)];
  }

 private:
  std::vector<Ref<IQZBaseOrmelinUser>> fItems;
  int64_t fPosition = -1;
};

}  // namespace

Ref<IQZOrmelinUserEnumerator> MakeUserEnumerator(std::vector<Ref<IQZBaseOrmelinUser>> items) {
  return Ref<IQZOrmelinUserEnumerator>(Make<TQZOrmelinUserEnumerator>(std::move(items)).get());
}

// ---------------------------------------------------------------------------------------
// The list.

TQZOrmelinUsers::TQZOrmelinUsers(TQZOrmelinUsersOwner owner)
    : TQZImplements(nullptr, ItemClassOf<TQZOrmelinUser>()), fOwner(std::move(owner)) {}

// Every lookup and change in fNames has to use this key. Only ASCII letters are folded: "anna" and
// "Anna" both give "ANNA", while names that differ in the case of other letters stay distinct.
std::string TQZOrmelinUsers::NameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// The cast holds because the constructor passes TQZOrmelinUser to the collection as its item
// class.
TQZOrmelinUser* TQZOrmelinUsers::UserAt(int32_t index) const {
  return static_cast<TQZOrmelinUser*>(GetItem(index));
}

// Takes no lock itself, and the pointer it returns is not counted; Login and GetUserByName turn it
// into a Ref before they release the lock.
TQZOrmelinUser* TQZOrmelinUsers::FindUser(std::string_view name) const {
  auto it = fNames.find(NameKey(name));
  return it == fNames.end() ? nullptr : it->second;
}

// Null when the context holds no reference or the reference no longer has a target; the rights
// checks treat both as access denied.
TQZOrmelinUser* TQZOrmelinUsers::CurrentUser() {
  Ref<IQZOrmelinUserReference> reference = GetContextValue<IQZOrmelinUserReference>();
  Ref<IQZBaseOrmelinUser> user = reference ? reference->GetUserTarget() : nullptr;
  return user ? InterfaceToObject<TQZOrmelinUser>(user.get()) : nullptr;
}

// Takes the read lock itself. Add and Delete repeat the same test inline because they already hold
// the write lock.
void TQZOrmelinUsers::CheckAdministrator() const {
  TQZAccountsReadGuard guard(Lock());
  TQZOrmelinUser* current = CurrentUser();
  if (!current || !current->IsActiveAdmin()) CreateSenderError(this, SAccessDenied.Text())->Raise();
}

// The account passed in may keep its own name, so renaming "anna" to "Anna" finds the account
// itself and passes. For a new account it is null, and any match is a duplicate.
void TQZOrmelinUsers::CheckNewName(TQZOrmelinUser* user, std::string_view name,
                                   bool checkDirectories) const {
  TQZOrmelinUser* other = FindUser(name);
  if (other && other != user)
    CreateSenderErrorFmt(this, SItemWithNameExists, {TVarRec("User"), TVarRec(name)})->Raise();
  if (checkDirectories && fOwner.FindSharedDirectory && fOwner.FindSharedDirectory(name))
    CreateSenderErrorFmt(this, SUserNameConflictsWithDirectory, {TVarRec(name)})->Raise();
}

void TQZOrmelinUsers::AssignName(TQZOrmelinUser* user, std::string_view name,
                                 bool checkDirectories) {
  // Checked before anything is touched, so a refused name leaves the account and the index as they
  // were.
  CheckNewName(user, name, checkDirectories);
  auto it = fNames.find(NameKey(user->fName));
  // The old key must go before fName is overwritten, or it could no longer be found. The entry is
  // erased only if it points to this account, as a new account's initial name may not be its own
  // entry.
  if (it != fNames.end() && it->second == user) fNames.erase(it);
  user->fName = name;
  fNames[NameKey(name)] = user;
  user->NotifyChanged();
}

TQZOrmelinUser* TQZOrmelinUsers::NewUser() { return static_cast<TQZOrmelinUser*>(CreateItem()); }

// The index holds plain pointers, so an account leaving the list by any of these ways must leave
// the index too, or a later lookup would return a dead object. This is done before the base class
// handles the notice.
void TQZOrmelinUsers::ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  if (action == cnDeleting || action == cnExtracting || action == cnDisposing) {
    if (auto* user = dynamic_cast<TQZOrmelinUser*>(item)) {
      user->fRemoved.store(true);
      auto it = fNames.find(NameKey(user->fName));
      if (it != fNames.end() && it->second == user) fNames.erase(it);
    }
  }
  TQZImplements::ItemNotify(item, action);
}

void TQZOrmelinUsers::DoUpdate(TQZCustomCollectionItem* item) {
  TQZImplements::DoUpdate(item);
  if (fOwner.Changed) fOwner.Changed();
}

// Needs no current user, unlike Add, so it also works where no administrator is in the context.
TQZOrmelinUser* TQZOrmelinUsers::AddUser(std::string_view name, std::string_view password,
                                         bool isAdmin, bool isDesigner, bool isViewer,
                                         bool useGlobalFileStorage, bool schedulerFullAccess,
                                         bool allowPublish, TQZApplicationModes modes) {
  return DoAddUser(name, password, isAdmin, isDesigner, isViewer, useGlobalFileStorage,
                   schedulerFullAccess, allowPublish, modes, true);
}

TQZOrmelinUser* TQZOrmelinUsers::DoAddUser(std::string_view name, std::string_view password,
                                           bool isAdmin, bool isDesigner, bool isViewer,
                                           bool useGlobalFileStorage, bool schedulerFullAccess,
                                           bool allowPublish, TQZApplicationModes modes,
                                           bool checkDirectories) {
  // Computed before the lock is taken, because hashing is slow and would hold up everyone else.
  TQZPasswordHash hash = TQZPasswordHash::Create(password);
  TQZAccountsWriteGuard guard(Lock());
  // Tested before the item is created, so a name already taken does not leave a nameless account
  // in the list.
  CheckNewName(nullptr, name, checkDirectories);
  TQZOrmelinUser* user = NewUser();
  AssignName(user, name, checkDirectories);
  AssignLocalAccount(user, std::move(hash), isAdmin, isDesigner, isViewer, useGlobalFileStorage,
                     schedulerFullAccess, allowPublish, modes);
  // An account added once the storages are prepared gets its own at once, not at the next
  // start.
  if (fStoragesPrepared.load() && fOwner.CreateUserFileStorage)
    user->SetFileStorage(fOwner.CreateUserFileStorage(useGlobalFileStorage, user));
  user->NotifyChanged();
  return user;
}

// Creates the account or brings an existing one to exactly these settings: its password and rights
// are replaced, a block is lifted and it becomes a local user.
TQZOrmelinUser* TQZOrmelinUsers::EnsureUser(std::string_view name, std::string_view password,
                                            bool isAdmin, bool isDesigner, bool isViewer,
                                            bool useGlobalFileStorage, bool schedulerFullAccess,
                                            bool allowPublish, TQZApplicationModes modes) {
  if (!FindUser(name)) {
    // A clash with a shared directory is only logged here, and the false passed on below keeps
    // DoAddUser from raising for it. AddUser treats the same clash as an error.
    if (fOwner.FindSharedDirectory && fOwner.FindSharedDirectory(name)) {
      const TVarRec args[] = {TVarRec(name)};
      LogWarningFmt(SUserNameConflictsWithDirectory.Text(), args);
    }
    return DoAddUser(name, password, isAdmin, isDesigner, isViewer, useGlobalFileStorage,
                     schedulerFullAccess, allowPublish, modes, false);
  }
  TQZPasswordHash hash = TQZPasswordHash::Create(password);
  TQZAccountsWriteGuard guard(Lock());
  TQZOrmelinUser* user = FindUser(name);
  AssignLocalAccount(user, std::move(hash), isAdmin, isDesigner, isViewer, useGlobalFileStorage,
                     schedulerFullAccess, allowPublish, modes);
  user->NotifyChanged();
  return user;
}

// Overwrites the kind, the block and all rights, whatever they were. It takes a finished hash, so
// that it is quick enough to run under the lock, and leaves NotifyChanged to the caller.
void TQZOrmelinUsers::AssignLocalAccount(TQZOrmelinUser* user, TQZPasswordHash hash, bool isAdmin,
                                         bool isDesigner, bool isViewer, bool useGlobalFileStorage,
                                         bool schedulerFullAccess, bool allowPublish,
                                         TQZApplicationModes modes) {
  user->fUserKind = dukUser;
  user->fPassword = std::move(hash);
  user->fAuthMode = uamLocal;
  user->fBlocked = false;
  user->fIsAdmin = isAdmin;
  user->fIsDesigner = isDesigner;
  user->fIsViewer = isViewer;
  user->fUseGlobalFileStorage = useGlobalFileStorage;
  user->fSchedulerFullAccess = schedulerFullAccess;
  user->fAllowPublish = allowPublish;
  user->fModes = modes;
}

Ref<IQZBaseOrmelinUser> TQZOrmelinUsers::Add(std::string_view name, TQZOrmelinUserKind kind) {
  TQZOrmelinUser* user = nullptr;
  {
    TQZAccountsWriteGuard guard(Lock());
    TQZOrmelinUser* current = CurrentUser();
    if (!current || !current->IsActiveAdmin())
      CreateSenderError(this, SAccessDenied.Text())->Raise();
    CheckNewName(nullptr, name);
    // Creating, naming and typing the account form one update. The handler below must call
    // EndUpdate too, since an update left open would outlast the failed call.
    BeginUpdate();
    try {
      user = NewUser();
      AssignName(user, name);
      user->fUserKind = kind;
      if (fStoragesPrepared.load() && fOwner.CreateUserFileStorage)
        user->SetFileStorage(fOwner.CreateUserFileStorage(user->fUseGlobalFileStorage, user));
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  // Logged after the lock is released, so writing the log does not hold up other threads.
  if (kind == dukUser)
    LogAudit(SUserAdded.Text(), name, "USER_NAME");
  else
    LogAudit(SGroupAdded.Text(), name, "GROUP_NAME");
  return Ref<IQZBaseOrmelinUser>(user->BaseIntf());
}

void TQZOrmelinUsers::Delete(IQZBaseOrmelinUser* user, bool /*flag*/) {
  if (!user) CreateSenderParamNotInitializedError(this, "AUser", "Delete")->Raise();
  auto* item = dynamic_cast<TQZOrmelinUser*>(GetCollectionItem(user));
  // The standard group is refused before the lock is taken and whoever asks.
  if (item->fUserKind == dukStdGroup)
    CreateSenderError(this, SCannotDeleteStdGroup.Text())->Raise();
  std::string name;
  bool group = false;
  {
    TQZAccountsWriteGuard guard(Lock());
    TQZOrmelinUser* current = CurrentUser();
    if (!current || !current->IsActiveAdmin())
      CreateSenderError(this, SAccessDenied.Text())->Raise();
    // Looked at again under the lock, as another thread may have deleted the account in the
    // meantime; the second of two deletions ends here with an error.
    if (item->fRemoved.load() || IndexOfItem(item) < 0)
      CreateSenderError(this, SUserAlreadyDeleted.Text())->Raise();
    if (item->IsSingleLocalAdmin())
      CreateSenderErrorFmt(this, SSingleLocalAdmin, {TVarRec(item->fName)})->Raise();
    // Login raises the session count under the read lock, so no session can start between this
    // test and the removal under the write lock.
    if (item->SessionCount() > 0)
      CreateSenderErrorFmt(this, SUserHasActiveSessions, {TVarRec(item->fName)})->Raise();
    // Copied now because the audit record is written after the lock is released, when the account
    // is gone.
    name = item->fName;
    group = item->fUserKind != dukUser;
    Ref<IQZBaseOrmelinUser> keep(item->BaseIntf());  // callers may still hold the account
    DeleteItemObject(item);
  }
  if (group)
    LogAudit(SGroupDeleted.Text(), name, "GROUP_NAME");
  else
    LogAudit(SUserDeleted.Text(), name, "USER_NAME");
}

// The standard group goes with the rest and is put back, unless the list itself is being
// destroyed. The flag is reset first, because EnableEveryoneGroup returns at once while it is set.
void TQZOrmelinUsers::Clear() {
  TQZImplements::Clear();
  fNames.clear();
  if (fEveryoneEnabled && !IsDestroying() && !IsDisposed()) {
    fEveryoneEnabled = false;
    EnableEveryoneGroup();
  }
}

// Puts the group first in the list, once. It writes the name and the index entry directly, without
// the duplicate and directory checks of AssignName.
void TQZOrmelinUsers::EnableEveryoneGroup() {
  if (fEveryoneEnabled) return;
  fEveryoneEnabled = true;
  auto* everyone = static_cast<TQZOrmelinUser*>(Insert(0));
  everyone->fUserKind = dukStdGroup;
  everyone->fName = kEveryoneGroupName;
  fNames[NameKey(kEveryoneGroupName)] = everyone;
  everyone->NotifyChanged();
}

Ref<TQZOrmelinUser> TQZOrmelinUsers::CheckLogin(std::string_view name, std::string_view password,
                                                TQZApplicationMode mode) {
  return Login(name, &password, mode);
}

Ref<TQZOrmelinUser> TQZOrmelinUsers::CheckLocalLogin(std::string_view name,
                                                     TQZApplicationMode mode) {
  return Login(name, nullptr, mode);
}

// A null password means that none is asked for, as in CheckLocalLogin; an empty one is still
// compared. Kind, block and mode are tested in both cases.
Ref<TQZOrmelinUser> TQZOrmelinUsers::Login(std::string_view name, const std::string_view* password,
                                           TQZApplicationMode mode) {
  Ref<TQZOrmelinUser> result;
  {
    TQZAccountsReadGuard guard(Lock());
    // Called before the lookup with the name alone, so the hook can refuse a login whether or not
    // the account exists.
    if (fOwner.CheckLoginAllowed) fOwner.CheckLoginAllowed(name);
    TQZOrmelinUser* found = FindUser(name);
    TQZOrmelinUser* user = nullptr;
    bool matches = false;
    if (!password) {
      user = found;
      matches = user && user->fUserKind == dukUser && !user->fBlocked;
    } else {
      user = found && found->fAuthMode != uamLDAP ? found : nullptr;
      // A missing, blocked, group or non-local account takes the other branch, where the result of
      // the comparison is dropped and matches stays false.
      if (user && user->fUserKind == dukUser && !user->fBlocked && user->fAuthMode == uamLocal)
        matches = user->fPassword.Matches(*password);
      else
        (void)DummyHash().Matches(*password);
    }
    // Every cause gives the same error, so the caller cannot tell a wrong name from a wrong
    // password. The hook receives the account found by name, or null if there is none.
    if (!matches) {
      if (fOwner.RegisterFailedLogin) fOwner.RegisterFailedLogin(found);
      CreateSenderError(this, SInvalidUserNameOrPassword.Text())->Raise();
    }
    // Tested after the credentials, so the error about the mode reaches only a caller who has
    // passed them.
    if (!user->fModes.Contains(mode))
      CreateSenderErrorFmt(this, SConnectionModeNotAllowed,
                           {TVarRec(kModeCaptions[mode == amRun ? 1 : 0])})
          ->Raise();
    // Counted while the lock is still held: from here on Delete refuses the account.
    user->IncSessionCount();
    result = Ref<TQZOrmelinUser>(user);
  }
  // An account still holding an older hash form (or a weaker count) gets the current one.
  if (password && result->fAuthMode == uamLocal && result->fPassword.NeedsRehash()) {
    TQZPasswordHash upgraded = TQZPasswordHash::Create(*password);
    TQZAccountsWriteGuard guard(Lock());
    // The tests are repeated under the write lock because the password may have changed while the
    // new hash was computed. Without them, a login with the old password could put that password
    // back.
    if (!result->fRemoved.load() && result->fPassword.NeedsRehash() &&
        result->fPassword.Matches(*password)) {
      result->fPassword = std::move(upgraded);
      result->NotifyChanged();
    }
  }
  return result;
}

void TQZOrmelinUsers::RaiseUserNotFound() const {
  CreateSenderError(this, SUserNotFound.Text())->Raise();
}

// Raises on an unknown name instead of returning null. The Ref is made under the lock, so the
// account stays valid for the caller if it is deleted afterwards.
Ref<TQZOrmelinUser> TQZOrmelinUsers::GetUserByName(std::string_view name) {
  TQZAccountsReadGuard guard(Lock());
  TQZOrmelinUser* user = FindUser(name);
  if (!user)
    CreateSenderErrorFmt(this, SItemWithNameNotFound, {TVarRec("User"), TVarRec(name)})->Raise();
  return Ref<TQZOrmelinUser>(user);
}

std::vector<std::string> TQZOrmelinUsers::GetUserNames() const {
  std::vector<std::string> names;
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TQZOrmelinUser* user = UserAt(i);
    // Leaves out only the standard groups; the names of other groups are returned along with those
    // of users.
    if (user->fUserKind != dukStdGroup) names.push_back(user->fName);
  }
  return names;
}

std::vector<Ref<IQZBaseOrmelinUser>> TQZOrmelinUsers::GetEveryoneGroups(bool include) const {
  std::vector<Ref<IQZBaseOrmelinUser>> groups;
  if (!include) return groups;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZOrmelinUser* user = UserAt(i);
    if (user->fUserKind == dukStdGroup) groups.emplace_back(user->BaseIntf());
  }
  return groups;
}

// The lock covers just the copying. Callers walk the snapshot without it and do not see accounts
// added later.
Ref<IQZOrmelinUserEnumerator> TQZOrmelinUsers::GetEnumerator(TQZOrmelinUserKinds kinds) {
  std::vector<Ref<IQZBaseOrmelinUser>> items;
  {
    TQZAccountsReadGuard guard(Lock());
    for (int32_t i = 0; i < GetCount(); ++i) {
      TQZOrmelinUser* user = UserAt(i);
      if (kinds.Contains(user->fUserKind)) items.emplace_back(user->BaseIntf());
    }
  }
  return MakeUserEnumerator(std::move(items));
}

void TQZOrmelinUsers::PrepareFileStorages() {
  TQZAccountsReadGuard guard(Lock());
  if (!fOwner.CreateUserFileStorage) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZOrmelinUser* user = UserAt(i);
    // The standard group gets no storage, so asking it for one raises.
    if (user->fUserKind == dukStdGroup) continue;
    user->SetFileStorage(fOwner.CreateUserFileStorage(user->fUseGlobalFileStorage, user));
  }
  // Set last and still under the read lock. Adding an account needs the write lock, so each
  // account is either seen by this loop or added after the flag is set and given its storage then.
  fStoragesPrepared.store(true);
}

// Reports the upgrade made during loading as a change, once: the flag is cleared first, and later
// calls do nothing.
void TQZOrmelinUsers::ApplyUpgrade() {
  TQZAccountsWriteGuard guard(Lock());
  if (!fUpgraded) return;
  fUpgraded = false;
  Changed();
}

std::string TQZOrmelinUsers::GetStoredVersion() const {
  // The program's version in three components. A program numbered below the version that
  // introduced the upgrade rules stamps that version: its own lists must not be upgraded again
  // at every start (a publishing right taken from a designer would come back).
  TQZSemanticVersion own;
  // If the program's version cannot be read or parsed, the initial value of own is used, so that
  // saving the list does not fail for it.
  try {
    own = ParseVersion(GetFileVersionValue(viFileVersion));
  } catch (...) {
  }
  std::string text =
      std::to_string(own.Major) + "." + std::to_string(own.Minor) + "." + std::to_string(own.Patch);
  if (CompareVersions(text, kUsersUpgradeVersion) < 0) text = "6.5.0";
  return text;
}

void TQZOrmelinUsers::LoadConfig(IQZConfigReaderElement* reader) {
  TQZAccountsWriteGuard guard(Lock());
  // "ApplicationVersion" is assigned (StoreLoadedVersion) before the items load, which read it.
  TQZImplements::LoadConfig(reader);
  // Loading may have replaced the items without bringing the Everyone group back. It is added
  // again only if it was enabled before.
  if (fEveryoneEnabled && !FindUser(kEveryoneGroupName)) {
    fEveryoneEnabled = false;
    EnableEveryoneGroup();
  }
  // A list without any administrator is refused, as nobody could then manage the accounts. Blocked
  // and non-local administrators count here, unlike in IsSingleLocalAdmin.
  bool anyAdmin = false;
  for (int32_t i = 0; i < GetCount() && !anyAdmin; ++i) anyAdmin = UserAt(i)->fIsAdmin;
  if (!anyAdmin) CreateSenderError(this, SNoAdminUsers.Text())->Raise();
  // Reached only by a load that succeeded; ApplyUpgrade uses the flag later.
  fUpgraded = IsOlderThanUpgrade(fApplicationVersion);
}

void TQZOrmelinUsers::SaveConfig(IQZConfigWriterElement* writer) {
  // Held for the whole save, so that no account changes or disappears halfway through the written
  // list.
  TQZAccountsReadGuard guard(Lock());
  TQZImplements::SaveConfig(writer);
}

void RegisterUsers() { RegisterPublishedClasses<TQZOrmelinUser, TQZOrmelinUsers>(); }

// ---------------------------------------------------------------------------------------

TQZCurrentUserGuard::TQZCurrentUserGuard(TQZOrmelinUser* user)
    : fReference(user ? user->GetUserReference() : nullptr),
      fGuard(IQZOrmelinUserReference::IID, fReference.get()) {}

}  // namespace qz
