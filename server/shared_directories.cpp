/*
 * Keeps the server's named shared directories and the accounts granted access to each, and loads
 * and saves both with the configuration. The list owns an index from upper-cased name to
 * directory, which AssignName and the removal notification must keep in step with the items. Calls
 * that come through the interfaces take the accounts lock first, and those that change the list or
 * its grants then check for an administrator; helpers such as AssignName, Grant, Revoke and
 * SyncUserDirectories take no lock themselves. Grants are kept as user references that are
 * resolved at each use, so one whose account can no longer be reached is passed over. The list
 * reaches the accounts only through the callbacks of its owner, and callbacks that are not set are
 * skipped.
 */
#include "server/shared_directories.h"

#include <algorithm>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/threads/execution_context.h"

namespace qz {

namespace {

constexpr std::string_view kReservedNames[] = {"home", "sys", "system",  "default", "server",
                                               "lis",  "las", "tavrelo", "qz",      "vcs"};
// This name serves the published scheme, LoadPermissions and SavePermissions alike; if they
// differed, stored grants would not be found on loading.
constexpr std::string_view kPermissions = "Permissions";
constexpr TQZMessage<1> SDirectoryCreated = "%s shared directory created";
constexpr TQZMessage<1> SDirectoryDeleted = "%s shared directory deleted";
constexpr TQZMessage<1> SPermissionsGranted = "Access permissions for shared directory %s granted";
constexpr TQZMessage<1> SPermissionsRevoked = "Access permissions for shared directory %s revoked";

// Folds only ASCII letters, whatever the locale, which is enough for names that passed
// IsValidSharedDirectoryName. "Docs" and "DOCS" both give the key "DOCS", so they cannot name two
// directories in one list.
std::string UpperKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

bool IsLetterOrDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Gives null both for a null interface and for an object that is not a TQZOrmelinUser, so callers
// need a single test.
TQZOrmelinUser* AccountOf(IUnknown* intf) {
  return intf ? dynamic_cast<TQZOrmelinUser*>(InterfaceToObject(intf)) : nullptr;
}

void AppendName(std::string& text, std::string_view name) {
  if (!text.empty()) text += ", ";
  text += name;
}

// Sorts an account into one of the two lists that LogPermissionsChange takes: dukUser goes to the
// users, every other kind to the groups.
void CollectName(TQZOrmelinUser* user, std::string& groups, std::string& users) {
  AppendName(user->Kind() == dukUser ? users : groups, user->NameText());
}

// Walks a list of references fixed at construction. The position starts at -1, before the first
// item, and stops at the item count: with two items MoveNext gives 0, 1, then 2 and false, and
// stays at 2. Outside the items the current directory is null.
class TQZSharedDirectoryEnumerator
    : public TQZImplements<TQZInterfacedObject, IQZSharedDirectoryEnumerator> {
  QZ_CLASS(TQZSharedDirectoryEnumerator, TQZInterfacedObject)

 public:
  explicit TQZSharedDirectoryEnumerator(std::vector<Ref<IQZSharedDirectory>> items)
      : fItems(std::move(items)) {}
  Ref<IUnknown> get_Current() override { return get_CurrentDirectory(); }
  bool MoveNext() override {
    // The size is cast to a signed type because -1 compared with an unsigned size would become a
    // huge number, and the walk would never start.
    if (fPosition < static_cast<int64_t>(fItems.size())) ++fPosition;
    return fPosition < static_cast<int64_t>(fItems.size());
  }
  void Reset() override { fPosition = -1; }
  Ref<IQZSharedDirectory> get_CurrentDirectory() override {
    if (fPosition < 0 || fPosition >= static_cast<int64_t>(fItems.size())) return nullptr;
    return fItems[static_cast<size_t>(fPosition)];
  }

 private:
  std::vector<Ref<IQZSharedDirectory>> fItems;
  int64_t fPosition = -1;
};

}  // namespace

// Accepts ASCII letters, digits and - _ space . @, but the last character must be a letter, a
// digit, '-' or '_'. So "team.docs" passes while "docs." and "docs " are refused. Any non-ASCII
// byte is refused too.
bool IsValidSharedDirectoryName(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (char c : name)
    if (!IsLetterOrDigit(c) && c != '-' && c != '_' && c != ' ' && c != '.' && c != '@')
      return false;
  const char last = name.back();
  return IsLetterOrDigit(last) || last == '-' || last == '_';
}

// Compares the whole name without regard to case: "Home" is reserved, "home2" is not.
bool IsReservedSharedDirectoryName(std::string_view name) noexcept {
  const std::string key = UpperKey(name);
  return std::any_of(std::begin(kReservedNames), std::end(kReservedNames),
                     [&](std::string_view reserved) { return UpperKey(reserved) == key; });
}

QZ_PUBLISHED_PROPERTIES(TQZAccessPermissionItem,
                        QZ_PROP_FIELD(User, User).Default("").Caption("Пользователь"))
QZ_PUBLISHED_PROPERTIES(TQZAccessPermissionsForm,
                        Sequence<&TQZAccessPermissionsForm::Items>("Item").Caption("Элемент"))
QZ_PUBLISHED_PROPERTIES(
    TQZSharedDirectory, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
    Prop<&TQZSharedDirectory::GetName, &TQZSharedDirectory::StoreName>("Name").Default("").Caption(
        "Name"),
    ChildElement<&TQZSharedDirectory::LoadPermissions, &TQZSharedDirectory::SavePermissions>(
        kPermissions, &TQZAccessPermissionsForm::PublishedSchemeType, false, true)
        .Caption("Права доступа"))

namespace {
void DefineSharedDirectories(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZSharedDirectory::StaticClass());
}
}  // namespace

// The description is a local static, built at the first call and shared by later ones;
// DefineSharedDirectories adds the directory class to the scheme as the list's item.
const TQZPublishedClass& TQZSharedDirectories::PublishedClass() {
  static const TQZPublishedClass cls(&TQZSharedDirectories::StaticClass, {},
                                     &DefineSharedDirectories);
  return cls;
}

// ---------------------------------------------------------------------------------------
// Permissions.

TQZAccessPermissions::TQZAccessPermissions(TQZSharedDirectory* directory)
    : TQZImplements(static_cast<IUnknown*>(static_cast<IQZSharedDirectory*>(directory))),
      fDirectory(directory) {}

// Finds the first grant that goes to the user or to one of the principals, so access through a
// principal counts as well. Positions count only entries that still resolve to an account, which
// matches the order of Accounts(): with a lost entry, then A, then B, looking for B gives 1, not
// 2. The result is -1 when nothing matches, and it must not be used as an index into fEntries.
int32_t TQZAccessPermissions::IndexOf(TQZOrmelinUser* user,
                                      const std::vector<TQZOrmelinUser*>& principals) const {
  int32_t position = 0;
  for (const Ref<IQZOrmelinUserReference>& entry : fEntries) {
    TQZOrmelinUser* account = AccountOf(entry->GetUserTarget().get());
    if (!account) continue;
    if (account == user ||
        std::find(principals.begin(), principals.end(), account) != principals.end())
      return position;
    ++position;
  }
  return -1;
}

// Returns plain pointers that hold no reference, so use them while the accounts lock is held;
// GetEnumerator turns them into references before it lets the lock go.
std::vector<TQZOrmelinUser*> TQZAccessPermissions::Accounts() const {
  std::vector<TQZOrmelinUser*> accounts;
  for (const Ref<IQZOrmelinUserReference>& entry : fEntries)
    if (TQZOrmelinUser* account = AccountOf(entry->GetUserTarget().get()))
      accounts.push_back(account);
  return accounts;
}

// Adds without looking for an existing entry. Callers test Contains first, since Revoke removes
// just one entry and a doubled grant would outlive it.
void TQZAccessPermissions::Grant(TQZOrmelinUser* user) {
  fEntries.push_back(user->GetUserReference());
}

void TQZAccessPermissions::Revoke(TQZOrmelinUser* user) {
  for (auto it = fEntries.begin(); it != fEntries.end(); ++it) {
    if (AccountOf((*it)->GetUserTarget().get()) == user) {
      fEntries.erase(it);
      return;
    }
  }
}

// Takes a snapshot under the read lock, so the caller can walk it without the lock and does not
// see later grants or revocations.
Ref<IQZOrmelinUserEnumerator> TQZAccessPermissions::GetEnumerator() {
  std::vector<Ref<IQZBaseOrmelinUser>> items;
  {
    TQZAccountsReadGuard guard(fDirectory->Lock());
    for (TQZOrmelinUser* account : Accounts()) items.emplace_back(account->BaseIntf());
  }
  return MakeUserEnumerator(std::move(items));
}

// Returns the positions, in the caller's list, of the users that were refused; the others are
// still granted. For three users of which the second is foreign, the result is {1}.
std::vector<int32_t> TQZAccessPermissions::Add(const std::vector<Ref<IQZBaseOrmelinUser>>& users) {
  std::vector<int32_t> refused;
  std::string groups, names;
  {
    TQZAccountsWriteGuard guard(fDirectory->Lock());
    fDirectory->Directories()->CheckAdmin();
    for (size_t i = 0; i < users.size(); ++i) {
      TQZOrmelinUser* account = AccountOf(users[i].get());
      // Only a living account of this server's list is granted: one already deleted, or
      // one of another list, is refused like a foreign object.
      const TQZSharedDirectoriesOwner& owner = fDirectory->Directories()->Owner();
      if (!account || !owner.FindUser || owner.FindUser(account->NameText()) != account) {
        refused.push_back(static_cast<int32_t>(i));
        continue;
      }
      // An account that already has the grant is neither refused nor named in the log.
      if (Contains(account)) continue;
      Grant(account);
      CollectName(account, groups, names);
    }
    // With an empty list, or when every user was refused, nothing is reported as changed.
    if (refused.size() < users.size()) fDirectory->NotifyChanged();
    fDirectory->LogPermissionsChange(true, groups, names);
  }
  return refused;
}

// Works as Add does, with one difference: an account that has no grant here is refused, not passed
// over. The user list is not consulted, since only the existing grant matters.
std::vector<int32_t> TQZAccessPermissions::Delete(
    const std::vector<Ref<IQZBaseOrmelinUser>>& users) {
  std::vector<int32_t> refused;
  std::string groups, names;
  {
    TQZAccountsWriteGuard guard(fDirectory->Lock());
    fDirectory->Directories()->CheckAdmin();
    for (size_t i = 0; i < users.size(); ++i) {
      TQZOrmelinUser* account = AccountOf(users[i].get());
      if (!account || !Contains(account)) {
        refused.push_back(static_cast<int32_t>(i));
        continue;
      }
      Revoke(account);
      CollectName(account, groups, names);
    }
    if (refused.size() < users.size()) fDirectory->NotifyChanged();
    fDirectory->LogPermissionsChange(false, groups, names);
  }
  return refused;
}

// ---------------------------------------------------------------------------------------
// The directory.

TQZSharedDirectory::TQZSharedDirectory() { fPermissions = New<TQZAccessPermissions>(this); }

// The pointer is cleared before the permissions object is freed, so that get_Permissions returns
// null from then on instead of an object on its way out.
void TQZSharedDirectory::DoDispose() {
  if (TQZAccessPermissions* permissions = std::exchange(fPermissions, nullptr)) permissions->Free();
  TQZImplements::DoDispose();
}

TQZSharedDirectories* TQZSharedDirectory::Directories() const {
  return dynamic_cast<TQZSharedDirectories*>(CustomCollection());
}

// Gives the list's lock, which a directory can reach only while it belongs to a list; once it is
// removed, this raises the "deleted" error instead. Callers inside this code that already hold the
// lock read fName directly and do not go through get_Name.
TQZAccountsLock& TQZSharedDirectory::Lock() const {
  TQZSharedDirectories* directories = Directories();
  if (fRemoved || !directories) CreateSenderError(this, SSharedDirectoryDeleted.Text())->Raise();
  return directories->Lock();
}

std::string TQZSharedDirectory::get_Name() {
  TQZAccountsReadGuard guard(Lock());
  // Tested again because the directory may have been removed by another thread while this one
  // waited for the lock that Lock() returned.
  if (fRemoved) CreateSenderError(this, SSharedDirectoryDeleted.Text())->Raise();
  return fName;
}

Ref<IQZAccessPermissions> TQZSharedDirectory::get_Permissions() {
  if (!fPermissions) return nullptr;
  return Ref<IQZAccessPermissions>(static_cast<IQZAccessPermissions*>(fPermissions));
}

// The names and the arguments are parallel lists, so each name must be added together with its
// argument. The directory comes first because it fills the single %s of the message; an empty
// group or user list is left out, and with both empty nothing is logged.
void TQZSharedDirectory::LogPermissionsChange(bool granted, std::string_view groups,
                                              std::string_view users) {
  if (groups.empty() && users.empty()) return;
  std::vector<std::string_view> names = {"DIRECTORY"};
  std::vector<TVarRec> args = {TVarRec(fName)};
  if (!groups.empty()) {
    names.push_back("GROUPS");
    args.emplace_back(groups);
  }
  if (!users.empty()) {
    names.push_back("USERS");
    args.emplace_back(users);
  }
  LogMessageEx(llHint, (granted ? SPermissionsGranted : SPermissionsRevoked).Text(), names, args);
}

// The loaded name goes through AssignName so that it is checked and enters the index. Loading
// relaxes only the clash with an account name: an invalid, reserved or duplicate name still
// raises. A directory outside any list takes its name unchecked.
void TQZSharedDirectory::LoadConfig(IQZConfigReaderElement* reader) {
  TQZImplements::LoadConfig(reader);
  if (TQZSharedDirectories* directories = Directories())
    directories->AssignName(this, fLoadedName, true);
  else
    fName = fLoadedName;
}

// Replaces the grants instead of adding to them: they are cleared first, so a configuration
// without the element leaves the directory with none. Stored names are resolved through the
// owner's FindUser, and a name stored twice is granted once.
void TQZSharedDirectory::LoadPermissions(IQZConfigReaderElement* parent) {
  fPermissions->Clear();
  if (Ref<IQZConfigReaderElement> element = parent->get_Elements()->FindItem(kPermissions)) {
    auto form = Make<TQZAccessPermissionsForm>();
    LoadPublished(element.get(), *form);
    TQZSharedDirectories* directories = Directories();
    for (const Ref<TQZAccessPermissionItem>& item : form->Items) {
      // An unknown account is skipped without a message.
      TQZOrmelinUser* account = directories && directories->Owner().FindUser
                                    ? directories->Owner().FindUser(item->User)
                                    : nullptr;
      if (account && !fPermissions->Contains(account)) fPermissions->Grant(account);
    }
  }
  NotifyChanged();
}

// Writes account names, which LoadPermissions looks up again. Without accounts no element is
// written, and loading reads that back as no grants. Entries that no longer resolve are not saved.
void TQZSharedDirectory::SavePermissions(IQZConfigWriterElement* parent) {
  const std::vector<TQZOrmelinUser*> accounts = fPermissions->Accounts();
  if (accounts.empty()) return;
  auto form = Make<TQZAccessPermissionsForm>();
  for (TQZOrmelinUser* account : accounts) {
    auto item = Make<TQZAccessPermissionItem>();
    item->User = account->NameText();
    form->Items.push_back(item);
  }
  SavePublished(parent->get_Elements()->Add(kPermissions, nullptr).get(), *form);
}

// ---------------------------------------------------------------------------------------
// The list.

TQZSharedDirectories::TQZSharedDirectories(TQZSharedDirectoriesOwner owner)
    : TQZImplements(nullptr, ItemClassOf<TQZSharedDirectory>()), fOwner(std::move(owner)) {}

TQZSharedDirectory* TQZSharedDirectories::DirectoryAt(int32_t index) const {
  return static_cast<TQZSharedDirectory*>(GetItem(index));
}

void TQZSharedDirectories::CheckAdmin() const {
  if (fOwner.CheckAdmin) fOwner.CheckAdmin();
}

TQZSharedDirectory* TQZSharedDirectories::FindByName(std::string_view name) const {
  auto it = fNames.find(UpperKey(name));
  return it == fNames.end() ? nullptr : it->second;
}

// Checks and sets the name of a directory and moves its index entry. Every check comes before the
// first change, so a refused name leaves both the old name and the index as they were.
void TQZSharedDirectories::AssignName(TQZSharedDirectory* directory, std::string_view name,
                                      bool loading) {
  // The comparison is exact, so a change of case goes on: from "Docs" to "docs" FindByName returns
  // the directory itself, which is no clash. An empty name also goes on, to be refused as invalid
  // even for a new directory whose name is still empty.
  if (!name.empty() && name == directory->fName) return;
  if (!IsValidSharedDirectoryName(name))
    CreateSenderError(this, SInvalidSharedDirectoryName.Text())->Raise();
  if (IsReservedSharedDirectoryName(name))
    CreateSenderErrorFmt(this, SReservedSharedDirectoryName, {TVarRec(name)})->Raise();
  TQZSharedDirectory* other = FindByName(name);
  if (other && other != directory)
    CreateSenderErrorFmt(this, SItemWithNameExists, {TVarRec("Shared directory"), TVarRec(name)})
        ->Raise();
  if (fOwner.FindUser && fOwner.FindUser(name)) {
    // A stored directory keeps its name beside an account of that name (the local user's
    // account is made whatever the directories are called): refusing it would stop every start.
    if (!loading)
      CreateSenderErrorFmt(this, SUserNameConflictsWithDirectory, {TVarRec(name)})->Raise();
    const TVarRec args[] = {TVarRec(name)};
    LogWarningFmt(SUserNameConflictsWithDirectory.Text(), args);
  }
  // The old key must be removed before fName is overwritten, as it is computed from it. The owner
  // of the entry is compared so that another directory's entry is not erased.
  auto it = fNames.find(UpperKey(directory->fName));
  if (it != fNames.end() && it->second == directory) fNames.erase(it);
  directory->fName = name;
  fNames[UpperKey(name)] = directory;
  directory->NotifyChanged();
}

// Marks the directory as removed and takes it out of the index before the base class handles the
// notification. Holders of a reference then get the "deleted" error from Lock(), and the name is
// free for a new directory. A second notification for the same item does no harm, as its entry is
// no longer found.
void TQZSharedDirectories::ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  if (action == cnDeleting || action == cnExtracting || action == cnDisposing) {
    if (auto* directory = dynamic_cast<TQZSharedDirectory*>(item)) {
      directory->fRemoved = true;
      auto it = fNames.find(UpperKey(directory->fName));
      if (it != fNames.end() && it->second == directory) fNames.erase(it);
    }
  }
  TQZImplements::ItemNotify(item, action);
}

void TQZSharedDirectories::DoUpdate(TQZCustomCollectionItem* item) {
  TQZImplements::DoUpdate(item);
  if (fOwner.Changed) fOwner.Changed();
}

// The snapshot holds references, so a directory removed during the walk stays alive, though asking
// for its name then raises.
Ref<IQZSharedDirectoryEnumerator> TQZSharedDirectories::GetEnumerator() {
  std::vector<Ref<IQZSharedDirectory>> items;
  {
    TQZAccountsReadGuard guard(Lock());
    for (int32_t i = 0; i < GetCount(); ++i)
      items.emplace_back(static_cast<IQZSharedDirectory*>(DirectoryAt(i)));
  }
  return Ref<IQZSharedDirectoryEnumerator>(
      Make<TQZSharedDirectoryEnumerator>(std::move(items)).get());
}

// Creates the item first and names it afterwards, because AssignName needs an existing directory.
Ref<IQZSharedDirectory> TQZSharedDirectories::Add(std::string_view name) {
  TQZSharedDirectory* directory = nullptr;
  {
    TQZAccountsWriteGuard guard(Lock());
    CheckAdmin();
    BeginUpdate();
    try {
      directory = static_cast<TQZSharedDirectory*>(CreateItem());
      try {
        AssignName(directory, name);
      } catch (...) {
        // A refused name must not leave a nameless directory in the list, so the new item is
        // deleted before the error goes on to the caller.
        DeleteItemObject(directory);
        throw;
      }
    } catch (...) {
      // EndUpdate has to match BeginUpdate on the failing path as well, or the list would stay in
      // its updating state.
      EndUpdate();
      throw;
    }
    EndUpdate();
  }
  const std::string_view names[] = {"DIRECTORY"};
  const TVarRec args[] = {TVarRec(name)};
  LogMessageEx(llHint, SDirectoryCreated.Text(), names, args);
  return Ref<IQZSharedDirectory>(static_cast<IQZSharedDirectory*>(directory));
}

void TQZSharedDirectories::Delete(IQZSharedDirectory* directory, bool /*flag*/) {
  std::string name;
  {
    TQZAccountsWriteGuard guard(Lock());
    CheckAdmin();
    auto* item = dynamic_cast<TQZSharedDirectory*>(GetCollectionItem(directory));
    // The name is copied now because the log message is written after the item has been deleted
    // and the lock released.
    name = item->fName;
    Ref<IQZSharedDirectory> keep(directory);  // callers may still hold the directory
    DeleteItemObject(item);
  }
  const std::string_view names[] = {"DIRECTORY"};
  const TVarRec args[] = {TVarRec(name)};
  LogMessageEx(llHint, SDirectoryDeleted.Text(), names, args);
}

void TQZSharedDirectories::Clear() {
  TQZImplements::Clear();
  // The index holds plain pointers, so entries left behind would let FindByName return directories
  // that are no longer in the list.
  fNames.clear();
}

// Lists the directories open to the user directly or through one of the principals; a null user
// gets the names of all directories. No lock is taken here, so the caller must hold it.
std::vector<std::string> TQZSharedDirectories::GetDirectoryNames(
    TQZOrmelinUser* user, const std::vector<TQZOrmelinUser*>& principals) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZSharedDirectory* directory = DirectoryAt(i);
    if (!user || directory->Permissions()->IndexOf(user, principals) >= 0)
      names.push_back(directory->fName);
  }
  return names;
}

// Makes the user's own grants match the given names, which are compared with exact case; null
// names revoke everything. With checkOnly nothing is changed, and the result is true at the first
// difference. Otherwise the differences are applied and the result is false, so it says nothing
// about whether a grant changed.
bool TQZSharedDirectories::SyncUserDirectories(TQZOrmelinUser* user,
                                               const std::vector<std::string>* names,
                                               bool checkOnly) {
  size_t wantedCount = 0;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQZSharedDirectory* directory = DirectoryAt(i);
    const bool wanted =
        names && std::find(names->begin(), names->end(), directory->fName) != names->end();
    const bool granted = directory->Permissions()->Contains(user);
    if (wanted != granted) {
      if (checkOnly) return true;
      std::string groups, users;
      CollectName(user, groups, users);
      if (wanted)
        directory->Permissions()->Grant(user);
      else
        directory->Permissions()->Revoke(user);
      directory->NotifyChanged();
      directory->LogPermissionsChange(wanted, groups, users);
    }
    if (wanted) ++wantedCount;
  }
  // A differing count shows that some name matched no directory or was given twice, and only then
  // are the names searched one by one. For {"Docs", "Old"} with only "Docs" present the count is 1
  // against 2, and "Old" gets a warning; {"Docs", "Docs"} also differs, but gives none.
  if (!checkOnly && names && names->size() != wantedCount) {
    for (const std::string& name : *names) {
      bool found = false;
      for (int32_t i = 0; i < GetCount() && !found; ++i) found = DirectoryAt(i)->fName == name;
      if (!found) {
        const TVarRec args[] = {TVarRec(name)};
        LogWarningFmt(SNoSharedDirectoryForPermissions.Text(), args);
      }
    }
  }
  return false;
}

// The write lock is held for the whole load because the items' own loading changes the name index
// and the grants without locking.
void TQZSharedDirectories::LoadConfig(IQZConfigReaderElement* reader) {
  TQZAccountsWriteGuard guard(Lock());
  TQZImplements::LoadConfig(reader);
}

// The read lock keeps the accounts and grants steady while SavePermissions works with plain
// account pointers.
void TQZSharedDirectories::SaveConfig(IQZConfigWriterElement* writer) {
  TQZAccountsReadGuard guard(Lock());
  TQZImplements::SaveConfig(writer);
}

void RegisterSharedDirectories() {
  RegisterPublishedClasses<TQZAccessPermissionItem, TQZAccessPermissionsForm, TQZSharedDirectory,
                           TQZSharedDirectories>();
}

}  // namespace qz
