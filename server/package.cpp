/*
 * Keeps a package in memory for the server: its identity, its links to other packages, the
 * component kinds it offers to its modules, its variables, its file storage and its runs. A change
 * enters through a setter, which stores the value under a lock and then, with the lock released,
 * refreshes the service variables and notifies the connection points. Links listen to the packages
 * they point at and pass vendor and connection changes on to their owner, so a change travels up
 * the chain of links. Loading stores the links first, and ReferencesLoaded opens their files
 * afterwards. Runs go through the global thread pool, and a use count lets a queued task keep the
 * package until it has finished. DoDispose takes the parts down in an order that lets linking
 * packages drop this one's vendors while the connection points still exist.
 */
#include "server/package.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <span>
#include <thread>
#include <utility>

#include "config/collection.h"
#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "core/errors/except_utils.h"
#include "core/errors/queued_exceptions.h"
#include "core/events/delegates.h"
#include "core/log/log.h"
#include "core/platform/file_utils.h"
#include "core/platform/versions.h"
#include "core/registry/scopes.h"
#include "core/text/locales.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_tracker.h"
#include "core/threads/thread_pool.h"
#include "core/threads/work_item.h"
#include "model/workflow/module_item_tree.h"
#include "model/workflow/module_public_nodes.h"
#include "model/workflow/node_links.h"
#include "server/package_file.h"
#include "server/package_units.h"
#include "storage/file_storage_engine.h"

namespace qz {

namespace {

// One code point of text at i (a malformed byte counts as one character), and its length.
UChar32 CodePointAt(std::string_view text, size_t i, size_t& length) {
  // U8_NEXT moves offset past what it read, so the length is the distance travelled, and it sets c
  // to a negative value for malformed bytes. The index i must lie inside text, because the macro
  // reads a byte before it compares with the size. For "é1" at 0 the offset becomes 2 and the
  // length is 2.
  int32_t offset = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(text.size()),
          c);
  length = static_cast<size_t>(offset) - i;
  return c;
}

// The test for c >= 0 keeps the negative value of a malformed byte away from ICU and makes such a
// byte an invalid name character. Letters of other alphabets count as letters, since u_isalpha
// works on Unicode categories.
bool IsNameLetter(UChar32 c) { return c == '_' || (c >= 0 && u_isalpha(c)); }
bool IsNameChar(UChar32 c) { return IsNameLetter(c) || (c >= 0 && u_isdigit(c)); }

}  // namespace

// Turns a file name into a name that CheckPackageName accepts. "/work/2024 sales.v1.qz" loses its
// folder, is cut at the first dot to "2024 sales", gets "_" for the blank, and ends as
// "_2024_sales" because a name may not start with a digit. A name with nothing before its first
// dot, such as ".qz", gives "_".
std::string PackageNameFromFileName(std::string_view fileName) {
  std::string_view name = fileName;
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos)
    name = name.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  if (name.empty()) return "_";
  std::string result;
  for (size_t i = 0; i < name.size();) {
    // The whole code point is copied or replaced, not its single bytes, so an unsuitable character
    // of three bytes becomes one underscore.
    size_t length = 1;
    UChar32 c = CodePointAt(name, i, length);
    if (IsNameChar(c))
      result.append(name.substr(i, length));
    else
      result += '_';
    i += length;
  }
  size_t length = 1;
  if (UChar32 first = CodePointAt(result, 0, length); first >= 0 && u_isdigit(first))
    result.insert(result.begin(), '_');
  return result;
}

// Raises on the first character that breaks the rules: the name must not be empty, must start with
// a letter or "_", and may go on with letters, digits and "_". A digit in front gets the message
// about the start, since the first position is tested against the narrower rule before the general
// one.
void CheckPackageName(std::string_view name, const TQZObject* sender) {
  if (name.empty()) CreateSenderErrorFmt(sender, SPackageNameEmpty, {})->Raise();
  for (size_t i = 0; i < name.size();) {
    size_t length = 1;
    UChar32 c = CodePointAt(name, i, length);
    const std::string ch(name.substr(i, length));
    if (i == 0 && !IsNameLetter(c))
      CreateSenderErrorFmt(sender, SPackageNameStartsInvalid, {name, ch})->Raise();
    if (!IsNameChar(c))
      CreateSenderErrorFmt(sender, SPackageNameContainsInvalid, {name, ch})->Raise();
    i += length;
  }
}

// ---------------------------------------------------------------------------------------
// The info

TQZModelPackageInfo::TQZModelPackageInfo() : fGuid(NewRandomGuid()) {
  // The configurator is a raw pointer owned here and freed in the destructor. It is given this
  // object's IUnknown through IQZModelPackageName, because a class with several interfaces has
  // several IUnknown bases and the cast has to pick one.
  fLocaleConfigurator = New<TQZModelPackageLocaleSettingsConfigurator>(
      static_cast<IUnknown*>(static_cast<IQZModelPackageName*>(this)));
}

TQZModelPackageInfo::~TQZModelPackageInfo() {
  if (auto* configurator = std::exchange(fLocaleConfigurator, nullptr)) configurator->Free();
}

TGUID TQZModelPackageInfo::GetGuid() const {
  std::lock_guard lock(fLock);
  return fGuid;
}

void TQZModelPackageInfo::SetGuid(const TGUID& value) {
  {
    std::lock_guard lock(fLock);
    if (fGuid == value) return;
    fGuid = value;
  }
  // OnChange runs after the lock is released, because the package answers it with
  // RefreshVariables, which calls the getters of this object and so takes fLock again. The other
  // setters that notify follow the same order.
  Changed();
}

std::string TQZModelPackageInfo::GetName() const {
  std::lock_guard lock(fLock);
  return fName;
}

// An equal name leaves before the check, so writing back the current name raises nothing. The
// check itself runs between the two locked sections: a refused name raises with the lock free and
// the old name still in place.
void TQZModelPackageInfo::SetName(std::string_view value) {
  {
    std::lock_guard lock(fLock);
    if (fName == value) return;
  }
  CheckPackageName(value, this);
  {
    std::lock_guard lock(fLock);
    fName = value;
  }
  Changed();
}

void TQZModelPackageInfo::set_Name(std::string_view Value) {
  // Once the name has been taken from a file, a client's attempt to rename is ignored without an
  // error. SetName stays open to the server's own code, which is how a later change of the file
  // can still rename the package.
  if (fNameFollowsFile) return;
  SetName(Value);
}

void TQZModelPackageInfo::SetNameFromFile(std::string_view fileName) {
  SetName(PackageNameFromFileName(fileName));
  fNameFollowsFile = true;
}

std::string TQZModelPackageInfo::GetNamespace() const {
  std::lock_guard lock(fLock);
  return fNamespace;
}

void TQZModelPackageInfo::SetNamespace(std::string_view value) {
  std::lock_guard lock(fLock);
  fNamespace = value;
}

std::string TQZModelPackageInfo::GetVersion() const {
  std::lock_guard lock(fLock);
  return fVersion;
}

// The version is validated before anything is stored, so a bad one leaves the old value. The
// package name is copied under the same lock as the change, for the log line that follows the
// notification; setting the same version again neither notifies nor logs.
void TQZModelPackageInfo::SetVersion(std::string_view value) {
  ValidateVersion(value);
  std::string name;
  {
    std::lock_guard lock(fLock);
    if (fVersion == value) return;
    fVersion = value;
    name = fName;
  }
  Changed();
  LogHintFmtEx(SPackageVersionChanged.Text(), {"PACKAGE_NAME", "PACKAGE_VERSION"}, name,
               std::string(value));
}

std::string TQZModelPackageInfo::GetApplicationVersion() const {
  std::lock_guard lock(fLock);
  return fApplicationVersion;
}

void TQZModelPackageInfo::SetApplicationVersion(std::string_view value) {
  std::lock_guard lock(fLock);
  fApplicationVersion = value;
}

// The published ApplicationVersion property is written from this value and read into
// fApplicationVersion. A package loaded from an older file thus remembers that file's version in
// memory, while saving it writes the current format version.
std::string TQZModelPackageInfo::GetSavedApplicationVersion() const {
  return PackageFormatVersion();
}

std::string TQZModelPackageInfo::GetLocale() const { return fLocaleConfigurator->get_LocaleName(); }

// Locale names are stored with underscores, so "en-US" and "en_US" become the same name before the
// configurator gets it.
void TQZModelPackageInfo::SetLocale(std::string_view value) {
  std::string locale(value);
  std::replace(locale.begin(), locale.end(), '-', '_');
  fLocaleConfigurator->Store(locale);
}

// An unsupported locale does not have to end the load: the error is raised and caught on the spot
// to obtain an exception object, which QueueOrRaise then queues or throws on. When it is queued,
// OnLocaleLoaded still runs, and ApplyLocale leaves the locale as it was for a name the system
// does not know.
void TQZModelPackageInfo::LoadConfig(IQZConfigReaderElement* reader) {
  TQZImplements::LoadConfig(reader);
  const std::string locale = GetLocale();
  if (!locale.empty() && locale != "root" && !IsLocaleKnown(locale)) {
    try {
      CreateSenderErrorFmt(this, SPackageLocaleNotSupported, {locale})->Raise();
    } catch (...) {
      QueueOrRaise(std::current_exception(), true);
    }
  }
  if (OnLocaleLoaded) OnLocaleLoaded();
}

void TQZModelPackageInfo::Changed() {
  if (OnChange) OnChange();
}

// ---------------------------------------------------------------------------------------
// Link names

void TQZModelPackageLinkName::SetVersionMask(std::string_view value) {
  // Validation comes before the assignment, so a mask that raises here leaves the previous one in
  // place and OnChange silent.
  ValidateVersionMask(value);
  fVersionMask = value;
  if (OnChange) OnChange();
}

void TQZModelPackageLinkName::LoadConfig(IQZConfigReaderElement* reader) {
  TQZImplements::LoadConfig(reader);
  if (OnChange) OnChange();
}

// ---------------------------------------------------------------------------------------
// Links

namespace {

// What a link hears from its linked package.
class TQZLinkedPackageChangeSink
    : public TQZImplements<TQZInterfacedObject, IQZOwnedObjectChangeDelegate> {
  QZ_CLASS(TQZLinkedPackageChangeSink, TQZInterfacedObject)

 public:
  explicit TQZLinkedPackageChangeSink(std::function<void()> onChange)
      : fOnChange(std::move(onChange)) {}
  void Invoke(int32_t) override {
    if (fOnChange) fOnChange();
  }

 private:
  std::function<void()> fOnChange;
};

// Serves the events that carry no index. Subscribe attaches one such object to both the name and
// the file name points of the linked package, since both lead to the same refresh.
class TQZLinkedPackageNotifySink : public TQZImplements<TQZInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TQZLinkedPackageNotifySink, TQZInterfacedObject)

 public:
  explicit TQZLinkedPackageNotifySink(std::function<void()> onChange)
      : fOnChange(std::move(onChange)) {}
  void Invoke() override {
    if (fOnChange) fOnChange();
  }

 private:
  std::function<void()> fOnChange;
};

}  // namespace

void TQZModelPackageLink::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  // The link name exists from here until DoDispose, also while no package is linked, so the name
  // and the mask read from a file have a place before the file they point at is opened.
  fLinkName = Make<TQZModelPackageLinkName>();
}

// Answers null for a link that is not in a TQZModelPackageLinks collection. SetPackage then skips
// the rules and the notifications, as both belong to the owner.
TQZModelPackage* TQZModelPackageLink::OwnerPackage() const {
  auto* links = dynamic_cast<TQZModelPackageLinks*>(Collection());
  return links ? links->Package() : nullptr;
}

// The linked package is reached through its reference object, whose target can be null, so a link
// may hold fPackage and still answer null here. The result is a plain pointer without a use of its
// own, because the local Ref ends with the call.
TQZModelPackage* TQZModelPackageLink::Package() const {
  if (!fPackage) return nullptr;
  Ref<IUnknown> target = fPackage->get_Target();
  return target ? PackageOfInterface(target.get()) : nullptr;
}

// Points the link at another package, or at none. The rules are checked before anything changes,
// so a refused package leaves the old link and its subscriptions working. Setting the package
// already linked does nothing, not even renew the version mask. byUser separates a choice made
// now, which sets the mask and refreshes the modules, from a link restored from a file, which
// keeps the mask it was saved with.
void TQZModelPackageLink::SetPackage(TQZModelPackage* package, bool byUser) {
  TQZModelPackage* owner = OwnerPackage();
  TQZModelPackage* old = Package();
  if (package == old) return;
  if (package && owner) {
    // The rules of links are the owner package's.
    if (package == owner) CreateSenderErrorFmt(owner, SPackageSelfReference, {})->Raise();
    TQZModelPackageLinks* links = owner->References();
    const std::string name = package->GetPackageName();
    for (int32_t i = 0; i < links->GetCount(); ++i) {
      TQZModelPackageLink* other = links->Link(i);
      // The link being changed is left out, since its current package is about to be replaced and
      // may well bear the name of its successor. Links without a package cannot clash and are
      // passed over too.
      if (other == this) continue;
      TQZModelPackage* linked = other->Package();
      if (!linked) continue;
      if (linked == package) CreateSenderErrorFmt(owner, SPackageReferenceExists, {name})->Raise();
      if (linked->GetPackageName() == name)
        CreateSenderErrorFmt(owner, SPackageLinkNameExists, {name})->Raise();
    }
    // Follows the new package's links to their end. If A gets a link to B while B links C and C
    // links A, B already reaches A and the link is refused. Keeping the graph free of cycles is
    // also what lets a vendor change that is passed from link to owner come to an end.
    if (package->References(owner))
      CreateSenderErrorFmt(owner, SPackageCircularReferences, {owner->GetPackageName(), name})
          ->Raise();
  }
  // The old package's events are dropped before fPackage changes; otherwise a rename of the old
  // package would still reach LinkedNameChanged after the switch.
  Unsubscribe();
  fPackage = package ? Ref<IQZReference>(package->GetPackageReference()) : nullptr;
  if (package) {
    Subscribe(package);
    // A copy of the identity is kept beside the link, so that it can be saved and shown in an
    // error message when the package itself cannot be opened later. With version 1.2.0 a link made
    // by the user gets the mask "^1.2.0".
    fLinkName->SetGuid(package->Info()->GetGuid());
    fLinkName->SetName(package->GetPackageName());
    if (byUser) fLinkName->SetVersionMask("^" + package->Info()->GetVersion());
  }
  // By now the link answers the new package, so the vendor table that NotifyVendorsChanged
  // rebuilds holds the new package's kinds. RefreshModules has to follow it, since the modules
  // resolve their references against those kinds. The removal of the old package is announced
  // before the new one's arrival.
  if (owner) {
    owner->NotifyVendorsChanged();
    owner->NotifyConnectionsChanged();
    // A link the user makes is not followed by a load that resolves what the modules refer to
    // in the linked package: the modules do it now.
    if (package && byUser) owner->RefreshModules();
    if (old && owner->OnReferenceRemoved) owner->OnReferenceRemoved(owner, old);
    if (package && owner->OnReferenceAdded) owner->OnReferenceAdded(owner, package);
  }
}

// Clears the target and tells the owner, but leaves the link itself in the collection with its
// stored name, mask and hint. DeleteLink removes the entry as well.
void TQZModelPackageLink::Unlink() { SetPackage(nullptr, false); }

// The callbacks capture this link by its plain pointer, so the subscriptions must end before the
// link does; DoDispose sees to that. The owner is looked up at the time of the event, not
// captured.
void TQZModelPackageLink::Subscribe(TQZModelPackage* package) {
  auto vendorsChanged = Make<TQZLinkedPackageChangeSink>([this] {
    if (TQZModelPackage* owner = OwnerPackage()) owner->NotifyVendorsChanged();
  });
  auto connectionsChanged = Make<TQZLinkedPackageChangeSink>([this] {
    if (TQZModelPackage* owner = OwnerPackage()) owner->NotifyConnectionsChanged();
  });
  auto nameChanged = Make<TQZLinkedPackageNotifySink>([this] { LinkedNameChanged(); });
  // The cookies are what Unsubscribe later needs to end the subscriptions; a point that answers
  // none leaves nothing to keep.
  auto keep = [this](Ref<IQZDelegateConnectionCookie> cookie) {
    if (cookie) fSubscriptions.push_back(std::move(cookie));
  };
  try {
    if (auto point = package->get_OnVendorChange())
      keep(point->Advise(static_cast<IQZOwnedObjectChangeDelegate*>(vendorsChanged.get())));
    if (auto point = package->get_OnConnectionChange())
      keep(point->Advise(static_cast<IQZOwnedObjectChangeDelegate*>(connectionsChanged.get())));
    if (auto point = package->get_OnNameChange())
      keep(point->Advise(static_cast<IQZNotifyDelegate*>(nameChanged.get())));
    if (auto point = package->get_OnFileNameChange())
      keep(point->Advise(static_cast<IQZNotifyDelegate*>(nameChanged.get())));
  } catch (...) {
    // A failure at the third point must not leave the first two connected, so what was collected
    // so far is released before the exception goes on.
    Unsubscribe();
    throw;
  }
}

void TQZModelPackageLink::Unsubscribe() noexcept {
  // The list is emptied before the first subscription is ended. A call that comes back into the
  // link meanwhile finds no cookies and does not end one twice.
  for (Ref<IQZDelegateConnectionCookie>& cookie : std::exchange(fSubscriptions, {}))
    UnadviseCookie(cookie, true);
}

void TQZModelPackageLink::LinkedNameChanged() {
  TQZModelPackage* package = Package();
  // A late event may find the target gone or the link name already released by DoDispose; there is
  // then nothing to copy.
  if (!package || !fLinkName) return;
  fLinkName->SetGuid(package->Info()->GetGuid());
  fLinkName->SetName(package->GetPackageName());
}

Ref<IQZModelPackage> TQZModelPackageLink::get_Package() {
  TQZModelPackage* package = Package();
  return package ? Ref<IQZModelPackage>(package) : nullptr;
}

namespace {

// The provider is searched for from the package's own scope, so a package whose scope leads to
// none gives null. set_HintPath treats that as a package not found, while ResolveLoaded leaves the
// link as it is.
Ref<IQZServerFileStorageProvider> ProviderOf(TQZModelPackage* package) {
  if (!package) return nullptr;
  return package->GetScope()->Find<IQZServerFileStorageProvider>();
}

// Two names of one file as this platform compares them: case-sensitive, "." and ".." steps
// and doubled separators left out.
bool SameFileName(std::string_view a, std::string_view b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// A file of the hint's name in the folder of owner's file while the hint names another place:
// that file's absolute name; "" otherwise.
std::string FileFoundElsewhere(IQZFileStorage* storage, TQZModelPackage* owner,
                               const std::string& hint) {
  // Helps to explain a link that did not open. With the owner at "/a/main.qz" and the hint
  // "../old/dep.qz", an existing "/a/dep.qz" is returned, as the hint points at "/old/dep.qz".
  // With the hint "dep.qz" both names are the same and the result is empty. A draft owner has no
  // folder to search, and an empty hint or one ending in a separator has no file name.
  if (!storage || !owner || hint.empty()) return {};
  const std::string ownerFile = owner->FileName();
  const std::filesystem::path name = std::filesystem::path(hint).filename();
  if (ownerFile.empty() || name.empty()) return {};
  const std::filesystem::path folder = std::filesystem::path(ownerFile).parent_path();
  std::string found;
  if (!storage->TryGetAbsolutePath((folder / name).lexically_normal().string(), found) ||
      !storage->FileExists(found))
    return {};
  const std::string pointed =
      storage->IsAbsolutePath(hint) ? hint : (folder / hint).lexically_normal().string();
  std::string target;
  if (storage->TryGetAbsolutePath(pointed, target) && SameFileName(target, found)) return {};
  return found;
}

}  // namespace

// The way of a user who types a path: the file is opened and linked at once, and the hint is
// stored last, after SetPackage has accepted the package. Any error therefore leaves the old path.
// "./dep.qz" and "dep.qz" count as equal and reopen nothing. Loading does not come through here,
// since the published property writes with StoreHintPath.
void TQZModelPackageLink::set_HintPath(std::string_view Value) {
  if (SameFileName(Value, fHintPath)) return;
  TQZModelPackage* owner = OwnerPackage();
  Ref<IQZServerFileStorageProvider> provider = ProviderOf(owner);
  Ref<IQZModelPackage> found;
  if (!provider || !provider->OpenReferencedPackage(found, Value, owner) || !found)
    CreateSenderErrorFmt(owner, SPackageNotFound, {Value})->Raise();
  SetPackage(PackageOfInterface(found.get()), true);
  fHintPath = Value;
}

// Opens what a loaded link points at. Failures to open go to QueueOrRaise, so that when they are
// queued the other links still get their turn. The link is then left without a package but keeps
// its name, mask and hint, and saving writes them back.
void TQZModelPackageLink::ResolveLoaded() {
  TQZModelPackage* owner = OwnerPackage();
  Ref<IQZServerFileStorageProvider> provider = ProviderOf(owner);
  if (!provider) return;
  Ref<IQZModelPackage> found;
  bool ok = false;
  try {
    ok = provider->OpenLinkedPackage(found, static_cast<IQZModelPackageLink*>(this)) && found;
  } catch (...) {
    QueueOrRaise(std::current_exception(), false);
    return;
  }
  if (ok) {
    // The false says that no user chose this package: the mask from the file stays, and the
    // modules are not refreshed here.
    SetPackage(PackageOfInterface(found.get()), false);
    return;
  }
  try {
    // The search for a file elsewhere serves the message alone; the link is not moved to it.
    // Finding one gives the message with both paths, otherwise the one with the name and mask. It
    // stands inside the try so that an error of the storage is handled like the other two.
    const std::string elsewhere =
        FileFoundElsewhere(provider->GetFileStorage().get(), owner, fHintPath);
    if (!elsewhere.empty())
      CreateSenderErrorFmt(this, SPackageReferenceFoundElsewhere,
                           {fHintPath, fLinkName->GetVersionMask(), elsewhere})
          ->Raise();
    CreateSenderErrorFmt(this, SPackageReferenceNotRestored,
                         {fLinkName->GetName(), fLinkName->GetVersionMask()})
        ->Raise();
  } catch (...) {
    QueueOrRaise(std::current_exception(), false);
  }
}

void TQZModelPackageLink::LoadConfig(IQZConfigReaderElement* reader) {
  TQZImplements::LoadConfig(reader);
}

void TQZModelPackageLink::SaveConfig(IQZConfigWriterElement* writer) {
  // With no package behind the link this part is skipped, and the name, mask and hint are written
  // as they were last known. An unresolved link therefore survives a load and a save.
  if (TQZModelPackage* package = Package()) {
    fLinkName->SetGuid(package->Info()->GetGuid());
    fLinkName->SetName(package->GetPackageName());
    // The hint follows the linked file: relative to this package's folder when it was
    // relative, the full name when it was absolute.
    const std::string file = package->FileName();
    TQZModelPackage* owner = OwnerPackage();
    const std::string ownerFile = owner ? owner->FileName() : std::string();
    // With the linked file "/w/lib/dep.qz" and the owner "/w/app/main.qz", a relative hint becomes
    // "../lib/dep.qz". An empty hint does not count as relative, so it gets the full file name,
    // and so does a relative one when the owner has no file to be relative to. A linked draft
    // without a file leaves the hint unchanged.
    const bool relative = !fHintPath.empty() && fHintPath.front() != '/';
    if (!file.empty() && relative && !ownerFile.empty())
      fHintPath = std::filesystem::path(file)
                      .lexically_relative(std::filesystem::path(ownerFile).parent_path())
                      .string();
    else if (!file.empty())
      fHintPath = file;
  }
  TQZImplements::SaveConfig(writer);
}

void TQZModelPackageLink::LoadNameElement(IQZConfigReaderElement* parent) {
  TryLoadObject(parent, static_cast<IQZConfigPersist*>(fLinkName.get()), "Name");
}

void TQZModelPackageLink::SaveNameElement(IQZConfigWriterElement* parent) {
  SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fLinkName.get()), "Name");
}

void TQZModelPackageLink::DoDispose() {
  // The events stop first, because their callbacks use the two members released next.
  Unsubscribe();
  fPackage = nullptr;
  fLinkName = nullptr;
  TQZImplements::DoDispose();
}

Ref<IQZModelPackageLink> TQZModelPackageLinks::AddLink() {
  return QueryItemInterface<IQZModelPackageLink>(Add());
}

Ref<IQZModelPackageLink> TQZModelPackageLinks::LinkAt(int32_t Index) {
  return QueryItemInterface<IQZModelPackageLink>(GetItem(Index));
}

void TQZModelPackageLinks::DeleteLink(int32_t Index) {
  // Unlinking comes before the removal, while the link still finds its owner through the
  // collection: the owner then rebuilds its vendors and announces the removed reference.
  Link(Index)->Unlink();
  TQZGuidedCollection::Delete(Index);
}

Ref<IQZModelPackageLink> TQZModelPackageLinks::AddModelPackageLink(std::string_view HintPath) {
  // The link joins the collection before its path is set, since set_HintPath reaches the owner,
  // its provider and the rules through that collection. If the path is refused the new entry is
  // deleted again, so a failed call leaves the number of links as it was.
  auto* link = static_cast<TQZModelPackageLink*>(Add());
  try {
    link->set_HintPath(HintPath);
  } catch (...) {
    TQZGuidedCollection::Delete(link->GetIndex());
    throw;
  }
  return Ref<IQZModelPackageLink>(link);
}

// ---------------------------------------------------------------------------------------
// The package

bool TQZInterfacedModelPackageAccessMode::get_ReadOnly() {
  // The pointer is loaded once, so the test and the call see the same value. DoDispose calls
  // Detach on this object, as others may hold it longer than the package lives; without a package
  // it answers false.
  TQZModelPackage* package = fPackage.load();
  return package && package->GetReadOnly();
}

TQZModelPackage::TQZModelPackage(TQZIntfComponent* owner) : TQZImplements(owner) {}

// Builds the parts in the order in which they need one another and publishes them in the scope at
// the end. The method is noexcept, so an exception that leaves one of the steps ends the process.
void TQZModelPackage::AfterConstruction() noexcept {
  TQZImplements::AfterConstruction();
  auto* self = static_cast<IQZModelPackage*>(this);
  fInfo = Make<TQZModelPackageInfo>();
  // Both callbacks go back into the package through a plain pointer, which is why DoDispose clears
  // them: the info is counted and may be held by others.
  fInfo->OnChange = [this] { InfoChanged(); };
  fInfo->OnLocaleLoaded = [this] { ApplyLocale(); };
  fUnits = New<TQZModelUnitItems>(this);
  fUnits->SetPackage(this);
  fLinks = New<TQZModelPackageLinks>(this);
  fLinks->SetPackage(this);
  fReports = New<TQZModelReports>(this);
  InitializeChildScope(GetScope(), fReports->GetScope()->AsScope());
  fVariables = NewOwned<TQZPackageEditableVariables>();
  fVariables->InitializeKind(svkPackageCustom);
  fPackageVariables = NewOwned<TQZServiceVariables>();
  fPackageVariables->InitializeKind(svkPackage);
  // The five variables are created empty here, and RefreshVariables later looks them up by the
  // same names. A name changed in just one of the two places would be skipped there without an
  // error.
  fPackageVariables->Edit();
  for (const char* name :
       {"PackageName", "PackageVersion", "PackageGuid", "PackageFileName", "PackageFilePath"})
    fPackageVariables->AddServiceVariable(name, "");
  fPackageVariables->Post();
  fAccessMode = Make<TQZInterfacedModelPackageAccessMode>(this);
  fLocaleSettings = Make<TQZLocaleSettingsContainer>();
  fOnVendorChange = New<TQZOwnedObjectChangeDelegateConnectionPoint>(self);
  fOnConnectionChange = New<TQZOwnedObjectChangeDelegateConnectionPoint>(self);
  fOnNameChange = New<TQZNotifyDelegateConnectionPoint>(self);
  fOnFileNameChange = New<TQZNotifyDelegateConnectionPoint>(self);
  fOwnStorage = NewOwned<TQZFileStorageThreadSafeWrapper>();
  static constexpr std::string_view kVendorTableName = "package component";
  // The table holds the kinds offered by this package and those it links; RebuildVendorsLocator
  // changes its entries. The locator put into the scope searches the list of tables by its
  // address, so fVendorTables has to outlive the locator's use.
  fVendorTable = Make<
      TQZOrderedClassVendorsLocatorOf<IQZModelComponentVendorsLocator, IQZModelComponentVendor>>(
      kVendorTableName, false);
  fVendorTables.push_back(
      Ref<IUnknown>(static_cast<IQZModelComponentVendorsLocator*>(fVendorTable.get())));
  fVendorsLocator =
      Make<TQZLocalModelComponentVendorsLocator>(nullptr, &fVendorTables, GetScope(), nullptr);
  // From here on a lookup in the package's scope finds these objects. Those added with AddWeak are
  // kept alive by the package's members, not by the scope.
  GetScope()->Add(static_cast<IQZModelComponentVendorsLocator*>(fVendorsLocator.get()));
  GetScope()->AddWeak(static_cast<IQZModelPackageAccessMode*>(fAccessMode.get()));
  GetScope()->Add(static_cast<IQZLocaleSettings*>(fLocaleSettings.get()));
  GetScope()->AddWeak(OwnFileStorage().get());
  GetScope()->AddWeak(self);
  GetScope()->AddWeak(fPackageVariables->ServiceVariablesIntf().get());
  GetScope()->AddWeak(static_cast<IQZPackageCustomVariables*>(fVariables.get()));
  // The modules' edits find the reports (a move binds them to the visualisers it moved).
  GetScope()->AddWeak(static_cast<IQZModelReports*>(fReports));
  // The last step, because it needs the info and the variables; it fills in the GUID and the
  // defaults of a package that has no file yet.
  RefreshVariables();
}

TQZModelPackage* TQZModelPackage::Create() { return New<TQZModelPackage>(); }

Ref<IQZLocaleSettingsConfigurator> TQZModelPackage::get_Locale() {
  return Ref<IQZLocaleSettingsConfigurator>(
      static_cast<IQZLocaleSettingsConfigurator*>(fInfo->LocaleConfigurator()));
}

// The new value is kept in the info even when ApplyLocale cannot put it into effect at the moment.
void TQZModelPackage::set_BinaryCmpUniqValues(bool Value) {
  if (fInfo->GetBinaryCmpUniqValues() == Value) return;
  fInfo->SetBinaryCmpUniqValues(Value);
  ApplyLocale();
}

bool TQZModelPackage::CanChangeLocaleImmidiately() {
  // With two or more uses counted on the settings, ApplyLocale leaves them alone, so that they do
  // not change under those who work with them. The same false is given once DoDispose has taken
  // the container.
  return fLocaleSettings && fLocaleSettings->SettingsUseCount() < 2;
}

// Brings the info's locale into the settings that the scope hands out. An empty name inherits, the
// root name or a known one is set by name, and an unknown one changes nothing but the comparison
// flag, which is set in each of the cases.
void TQZModelPackage::ApplyLocale() {
  if (!CanChangeLocaleImmidiately()) return;
  const std::string name = fInfo->GetLocale();
  if (name.empty()) {
    TQZLocaleSettings settings = DefaultLocaleSettings();
    Ref<IUnknown> found;
    // The search starts at the parent scope. The package's own scope holds fLocaleSettings itself,
    // so a lookup there would answer the very settings that are being computed. If the parent has
    // none, the defaults loaded before stay.
    if (Ref<IQZInterfacesScope> parent = GetScope()->get_Parent())
      if (parent->FindObject(IQZLocaleSettings::IID, found))
        if (Ref<IQZLocaleSettings> inherited = found.As<IQZLocaleSettings>())
          inherited->get_LocaleSettings(settings);
    fLocaleSettings->SetLocaleSettings(settings);
  } else if (name == kRootLocaleName || IsLocaleKnown(name)) {
    fLocaleSettings->SetLocaleName(name);
  }
  // A locale the system does not know was reported when the info was read; the package keeps
  // the locale it had.
  fLocaleSettings->SetBinaryCmpUniqValues(fInfo->GetBinaryCmpUniqValues());
}

std::string TQZModelPackage::FileName() const {
  std::lock_guard lock(fLock);
  return fFileName;
}

// The file name is stored before the package name is derived from it, because that rename already
// runs InfoChanged and so refreshes the variables with the new file. An empty value turns the
// package into a draft that keeps its name. The own storage follows next, and listeners hear of
// the change when it is complete.
void TQZModelPackage::SetFileName(std::string_view value) {
  {
    std::lock_guard lock(fLock);
    if (fFileName == value) return;
    fFileName = value;
  }
  if (!value.empty()) fInfo->SetNameFromFile(value);
  RefreshVariables();
  UpdateOwnFileStorage();
  if (fOnFileNameChange) fOnFileNameChange->Notify();
}

bool TQZModelPackage::GetReadOnly() const {
  std::lock_guard lock(fLock);
  return fReadOnly;
}

void TQZModelPackage::SetReadOnly(bool value) {
  std::lock_guard lock(fLock);
  fReadOnly = value;
}

void TQZModelPackage::AfterLoad() { RefreshVariables(); }

// Adds or overwrites the named values and leaves the other custom variables as they are. With
// three names and two values the third variable becomes Null.
void TQZModelPackage::SetCustomVariables(const std::vector<std::string>& names,
                                         const std::vector<Variant>& values) {
  TQZServiceVariables* vars = nullptr;
  {
    std::lock_guard guard(fLock);
    // The set is created at the first call, under the lock, so that two threads do not create two.
    // The scope holds it weakly; DoDispose takes it out of the scope before freeing it.
    if (!fCustomVariables) {
      fCustomVariables = NewOwned<TQZServiceVariables>();
      fCustomVariables->InitializeKind(svkSession);
      GetScope()->AddWeak(fCustomVariables->ServiceVariablesIntf().get());
    }
    vars = fCustomVariables.get();
  }
  vars->Edit();
  try {
    for (size_t i = 0; i < names.size(); ++i) {
      TQZVariable* v = vars->Items()->FindVariable(names[i]);
      if (!v) v = vars->AddServiceVariable(names[i], "");
      v->SetValue(i < values.size() ? values[i] : Variant::Null());
    }
  } catch (...) {
    // Post closes the edit on the error path too. The values set before the failure stay set.
    vars->Post();
    throw;
  }
  vars->Post();
}

TQZServiceVariables* TQZModelPackage::CustomVariables() const {
  std::lock_guard guard(fLock);
  return fCustomVariables.get();
}

void TQZModelPackage::ReferencesLoaded() {
  // To be called once the links are loaded and the package knows its file and scope: the relative
  // hints and the provider depend on them.
  for (int32_t i = 0; i < fLinks->GetCount(); ++i) fLinks->Link(i)->ResolveLoaded();
}

void TQZModelPackage::InfoChanged() {
  RefreshVariables();
  if (fOnNameChange) fOnNameChange->Notify();
}

void TQZModelPackage::SetFileStorage(IQZFileStorage* storage) {
  {
    std::lock_guard lock(fLock);
    fFileStorage = Ref<IQZFileStorage>(storage);
  }
  // The variables come along because PackageFilePath is the absolute name as the base storage
  // gives it, and the own storage because it is built on top of the base.
  RefreshVariables();
  UpdateOwnFileStorage();
}

Ref<IQZFileStorage> TQZModelPackage::BaseFileStorage() const {
  std::lock_guard lock(fLock);
  return fFileStorage;
}

// The scope hands out this one wrapper for as long as the package lives. UpdateOwnFileStorage
// exchanges what stands behind it, so those who already hold it follow a change of file. The casts
// go through IQZRootFileStorage to name one of the possible paths to the base interface.
Ref<IQZFileStorage> TQZModelPackage::OwnFileStorage() const {
  if (!fOwnStorage) return nullptr;
  return Ref<IQZFileStorage>(
      static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(fOwnStorage.get())));
}

void TQZModelPackage::UpdateOwnFileStorage() noexcept {
  if (!fOwnStorage) return;
  try {
    Ref<IQZFileStorage> base = BaseFileStorage();
    if (!base) {
      fOwnStorage->SetStorage(nullptr);
      return;
    }
    // The folder of the file as the base storage names it; without a file (a draft) the base
    // storage's own current directory. A file the base storage cannot place gives no storage:
    // its nodes never work in another folder.
    const std::string file = FileName();
    const bool own = !file.empty();
    std::string folder;
    if (own) {
      std::string absolute;
      // For a file that resolves to "/data/main.qz" the folder is "/data". The base storage does
      // both steps, since its paths need not be those of the local disk.
      if (base->TryGetAbsolutePath(file, absolute)) folder = base->ExtractFileDir(absolute);
      if (folder.empty()) {
        fOwnStorage->SetStorage(nullptr);
        return;
      }
    } else {
      folder = base->get_CurrentDirectory();
    }
    Ref<TQZCurrentDirectoryChildFileStorage> child =
        Make<TQZCurrentDirectoryChildFileStorage>(base);
    // The child is fully set up before the wrapper gets it, so another thread that uses the
    // wrapper sees either the old storage or the finished new one.
    child->SetCurrentDirectory(folder);
    child->SetIsOwnCurrentDirectory(own);
    child->Connect();
    fOwnStorage->SetStorage(Ref<IQZFileStorage>(
        static_cast<IQZFileStorage*>(static_cast<IQZRootFileStorage*>(child.get()))));
  } catch (...) {
    // A base storage that cannot give the folder leaves the package without a storage: what
    // reads through it says so.
    LogCurrentException(llError);
    fOwnStorage->SetStorage(nullptr);
  }
}

bool TQZModelPackage::FindBasePackage(Ref<IUnknown>& Package) {
  Package = Ref<IUnknown>(static_cast<IQZModelPackage*>(this));
  return true;
}

void TQZModelPackage::RefreshVariables() {
  // The info's OnChange stays connected until late in DoDispose, after the variables are gone, so
  // a change in between has to find this test.
  if (!fPackageVariables || !fInfo) return;
  const std::string file = FileName();
  std::string path = file;
  Ref<IQZFileStorage> base = BaseFileStorage();
  if (base && !file.empty()) {
    std::string absolute;
    // The path falls back to the plain file name when there is no base storage or it cannot
    // resolve the name. A draft has both values empty.
    if (base->TryGetAbsolutePath(file, absolute)) path = absolute;
  }
  const std::pair<const char*, std::string> values[] = {
      {"PackageName", fInfo->GetName()},
      {"PackageVersion", fInfo->GetVersion()},
      {"PackageGuid", GuidToString(fInfo->GetGuid())},
      {"PackageFileName", file},
      {"PackageFilePath", path}};
  fPackageVariables->Edit();
  for (const auto& [name, value] : values)
    if (TQZVariable* v = fPackageVariables->Items()->FindVariable(name)) v->SetAsString(value);
  fPackageVariables->Post();
}

// Links whose package is not open are left out, so the result can be shorter than the collection.
std::vector<TQZModelPackage*> TQZModelPackage::DirectLinks() const {
  std::vector<TQZModelPackage*> result;
  for (int32_t i = 0; i < fLinks->GetCount(); ++i)
    if (TQZModelPackage* p = fLinks->Link(i)->Package()) result.push_back(p);
  return result;
}

// Walks the links breadth first: if this package links B and C, and B links D and C, the result is
// B, C, D. A package reached twice is listed once, and this one is left out. The order matters to
// RebuildVendorsLocator, where the nearer package wins when two offer the same kind.
std::vector<TQZModelPackage*> TQZModelPackage::LinkedPackages() const {
  std::vector<TQZModelPackage*> result;
  std::deque<const TQZModelPackage*> queue{this};
  while (!queue.empty()) {
    const TQZModelPackage* p = queue.front();
    queue.pop_front();
    for (TQZModelPackage* linked : p->DirectLinks()) {
      if (linked == this || std::find(result.begin(), result.end(), linked) != result.end())
        continue;
      result.push_back(linked);
      queue.push_back(linked);
    }
  }
  return result;
}

// Direct and indirect links both count. The package itself is not in the list, so asking whether
// it references itself answers false; SetPackage tests for that case on its own.
bool TQZModelPackage::References(const TQZModelPackage* target) const {
  for (TQZModelPackage* p : LinkedPackages())
    if (p == target) return true;
  return false;
}

void TQZModelPackage::NotifyVendorsChanged() {
  // The table is rebuilt before the event goes out, so a listener that looks up a kind finds the
  // new state. A package linking this one hears the event through its link and does the same for
  // itself.
  RebuildVendorsLocator();
  if (fOnVendorChange) fOnVendorChange->Notify(0);
}

// Collects what this package and the ones it links offer, then brings the lookup table into line.
// The collecting runs without fVendorsLock; the lock is taken for the comparison and the exchange
// of the origins.
void TQZModelPackage::RebuildVendorsLocator() {
  if (!fVendorTable) return;
  std::vector<TQZVendorOrigin> origins;
  auto add = [&origins](TQZModelPackage* package) {
    TQZModelUnitItems* units = package->ModelUnits();
    // A package that is being disposed gives up its units before it notifies. The packages linking
    // it run this method in answer, and it adds nothing to their tables.
    if (!units) return;
    for (int32_t i = 0; i < units->GetCount(); ++i) {
      TQZModelUnit* unit = units->UnitItem(i)->Unit();
      if (!unit) continue;
      TQZModelComponentVendors* vendors = unit->Vendors();
      for (int32_t j = 0; j < vendors->GetCount(); ++j) {
        TQZModelComponentVendorItem* item = vendors->VendorItem(j);
        const TQZMemberVisibility visibility = item->GetVisibility();
        // Kinds of this package's own modules must be public or published as well to enter the
        // table; the visibility of the module around them plays no part here.
        if (!item->Vendor() || (visibility != mvPublic && visibility != mvPublished)) continue;
        // The first package that offers a kind keeps it.
        const TGUID guid = item->VendorGuid();
        if (std::any_of(origins.begin(), origins.end(),
                        [&](const TQZVendorOrigin& o) { return o.Guid == guid; }))
          continue;
        origins.push_back({guid, item->Vendor().get(), package});
      }
    }
  };
  if (fUnits) {
    add(this);
    for (TQZModelPackage* linked : LinkedPackages()) add(linked);
  }
  // The table is changed entry by entry, so a lookup on another thread meanwhile finds every
  // kind that stays: kinds that went or changed their vendor leave, new ones are appended.
  std::unique_lock guard(fVendorsLock);
  // With old entries g1:v1 and g2:v2 and new ones g1:v1, g2:v3 and g4:v4, g2 leaves because its
  // vendor differs, and the next loop appends g2 with v3 and g4. The entry g1 is not touched at
  // any moment.
  for (const TQZVendorOrigin& old : fVendorOrigins) {
    const auto kept = std::find_if(origins.begin(), origins.end(), [&](const TQZVendorOrigin& o) {
      return o.Guid == old.Guid && o.Vendor == old.Vendor;
    });
    if (kept != origins.end()) continue;
    fVendorTable->NoteUnregistered(old.Guid);
    fVendorTable->Unregister(old.Guid);
  }
  for (const TQZVendorOrigin& origin : origins)
    if (!fVendorTable->Exist(origin.Guid)) fVendorTable->Add(origin.Guid, origin.Vendor);
  fVendorOrigins = std::move(origins);
}

// Asks the own modules first and whatever the visibility, because a private kind is not among the
// origins. Null means that the kind comes neither from this package nor from one recorded at the
// last rebuild, as with a built-in one.
TQZModelPackage* TQZModelPackage::PackageOfVendor(IQZModelComponentVendor* vendor) const {
  if (!vendor) return nullptr;
  for (int32_t i = 0; fUnits && i < fUnits->GetCount(); ++i)
    if (TQZModelUnit* unit = fUnits->UnitItem(i)->Unit();
        unit && unit->Vendors()->FindItemOfVendor(vendor))
      return const_cast<TQZModelPackage*>(this);
  std::shared_lock guard(fVendorsLock);
  for (const TQZVendorOrigin& origin : fVendorOrigins)
    if (origin.Vendor == vendor) return origin.Package;
  return nullptr;
}

// Decides whether a kind may be used in this package. Its own kinds pass, even those with a
// caption starting with "__", which is refused for others. A kind of no known package passes. A
// linked package's kind passes when the link is direct: with A linking B and B linking C, a kind
// of C is in A's table but is refused here.
bool TQZModelPackage::Accept(IQZModelComponentVendor* Vendor) {
  if (!Vendor) return false;
  TQZModelPackage* package = PackageOfVendor(Vendor);
  if (package == this) return true;
  Ref<IQZCaptionInfo> caption = Ref<IUnknown>(Vendor).As<IQZCaptionInfo>();
  if (caption && caption->get_Caption().starts_with("__")) return false;
  if (!package) return true;
  const std::vector<TQZModelPackage*> direct = DirectLinks();
  return std::find(direct.begin(), direct.end(), package) != direct.end();
}

void TQZModelPackage::NotifyConnectionsChanged() {
  if (fOnConnectionChange) fOnConnectionChange->Notify(0);
}

void TQZModelPackage::RefreshModules() {
  // Units whose items are empty are passed over, and the test of fUnits covers a call during
  // disposal, when they are already given up.
  for (int32_t i = 0; fUnits && i < fUnits->GetCount(); ++i)
    if (TQZPackageModelUnit* unit = fUnits->UnitItem(i)->Unit()) unit->RestoreReferences();
}

Ref<IQZModelPackageReference> TQZModelPackage::GetPackageReference() {
  return FindOrCreateReference<TQZModelPackageReference>(this, static_cast<IQZModelPackage*>(this))
      .As<IQZModelPackageReference>();
}

Ref<IQZModelPackageContextReference> TQZModelPackage::GetPackageContextReference() {
  return FindOrCreateReference<TQZModelPackageContextReference>(
             this, static_cast<IQZModelPackageContext*>(this))
      .As<IQZModelPackageContextReference>();
}

Ref<IQZReference> TQZModelPackage::GetReference() {
  return Ref<IQZReference>(GetPackageReference().get());
}

// The two reference interfaces belong to separate objects, so the package answers them by handing
// the query on to the right one, created if need be. The class's own interfaces are tried first.
// The method is noexcept, so an exception from creating a reference is turned into an error code.
HRESULT TQZModelPackage::DoQueryInterface(const TGUID& iid, void** obj) noexcept {
  const HRESULT hr = TQZImplements::DoQueryInterface(iid, obj);
  if (hr == S_OK) return hr;
  try {
    Ref<IQZReference> reference;
    if (iid == IQZModelPackageReference::IID)
      reference = Ref<IQZReference>(GetPackageReference().get());
    else if (iid == IQZModelPackageContextReference::IID)
      reference = Ref<IQZReference>(GetPackageContextReference().get());
    if (!reference) return hr;
    return reference->QueryInterface(iid, obj);
  } catch (...) {
    return E_UNEXPECTED;
  }
}

int32_t TQZModelPackage::GetBackupUnitCount() { return fUnits ? fUnits->GetCount() : 0; }

Ref<IQZModelUnit> TQZModelPackage::GetBackupUnit(int32_t Index) {
  TQZModelUnitItem* item = fUnits ? fUnits->UnitItem(Index) : nullptr;
  // An item can exist before it has a unit, so both are tested; GetBackupUnitGuid needs just the
  // item and answers its GUID even then.
  return item && item->Unit() ? Ref<IQZModelUnit>(static_cast<IQZModelUnit*>(item->Unit()))
                              : nullptr;
}

TGUID TQZModelPackage::GetBackupUnitGuid(int32_t Index) {
  TQZModelUnitItem* item = fUnits ? fUnits->UnitItem(Index) : nullptr;
  return item ? item->Guid() : TGUID{};
}

Ref<IQZConfigPersistEx> TQZModelPackage::GetBackupVariables() {
  return fVariables ? Ref<IQZConfigPersistEx>(static_cast<IQZConfigPersistEx*>(fVariables.get()))
                    : nullptr;
}

Ref<IQZReference> TQZModelPackage::GetBackupReference() {
  return Ref<IQZReference>(GetPackageReference().get());
}

Ref<IQZModelUnitItems> TQZModelPackage::get_ModelUnits() { return Ref<IQZModelUnitItems>(fUnits); }
Ref<IQZModelPackageLinks> TQZModelPackage::get_References() {
  return Ref<IQZModelPackageLinks>(fLinks);
}
Ref<IQZModelReports> TQZModelPackage::get_Reports() { return Ref<IQZModelReports>(fReports); }
Ref<IQZPackageEditableVariables> TQZModelPackage::get_Variables() {
  // Clients see the set without its hidden variables while the package is restricted.
  if (!fVariables) return nullptr;
  return Ref<IQZPackageEditableVariables>(
      static_cast<IQZPackageEditableVariables*>(fVariables->ClientView()));
}

std::vector<Ref<IQZModelComponentVendor>> TQZModelPackage::GetVendors(
    TQZMemberVisibilities Visibility) {
  std::vector<Ref<IQZModelComponentVendor>> result;
  for (int32_t i = 0; i < fUnits->GetCount(); ++i) {
    TQZModelUnitItem* entry = fUnits->UnitItem(i);
    // The module and the kind must both be in the requested set, without the widening that
    // GetNodes does. A vendor listed by two modules is returned once.
    if (!Visibility.Contains(entry->GetVisibility()) || !entry->Unit()) continue;
    TQZModelComponentVendors* vendors = entry->Unit()->Vendors();
    for (int32_t j = 0; j < vendors->GetCount(); ++j) {
      TQZModelComponentVendorItem* item = vendors->VendorItem(j);
      if (!item->Vendor() || !Visibility.Contains(item->GetVisibility())) continue;
      if (std::find(result.begin(), result.end(), item->Vendor()) == result.end())
        result.push_back(item->Vendor());
    }
  }
  return result;
}

std::vector<Ref<IQZModelNode>> TQZModelPackage::GetNodes(TQZMemberVisibilities Visibility) {
  TQZMemberVisibilities modules = Visibility;
  // A published node may sit in a module that is merely public. A request for published ones
  // therefore looks into public modules too, while the node itself is still tested against the set
  // as it was asked for: a public node there is not returned.
  if (modules.Contains(mvPublished)) modules.Include(mvPublic);
  std::vector<Ref<IQZModelNode>> result;
  for (int32_t i = 0; i < fUnits->GetCount(); ++i) {
    TQZModelUnitItem* entry = fUnits->UnitItem(i);
    if (!modules.Contains(entry->GetVisibility()) || !entry->Unit()) continue;
    TQZModelNodes* nodes = entry->Unit()->WorkFlow()->ModelNodes();
    for (int32_t j = 0; j < nodes->GetCount(); ++j) {
      TQZModelNode* node = nodes->ModelNodeAt(j);
      if (Visibility.Contains(node->GetVisibility())) result.push_back(Ref<IQZModelNode>(node));
    }
  }
  return result;
}

Ref<IQZOwnedObjectChangeDelegateConnectionPoint> TQZModelPackage::get_OnVendorChange() {
  return Ref<IQZOwnedObjectChangeDelegateConnectionPoint>(fOnVendorChange);
}
Ref<IQZOwnedObjectChangeDelegateConnectionPoint> TQZModelPackage::get_OnConnectionChange() {
  return Ref<IQZOwnedObjectChangeDelegateConnectionPoint>(fOnConnectionChange);
}
Ref<IQZNotifyDelegateConnectionPoint> TQZModelPackage::get_OnNameChange() {
  return Ref<IQZNotifyDelegateConnectionPoint>(fOnNameChange);
}
Ref<IQZNotifyDelegateConnectionPoint> TQZModelPackage::get_OnFileNameChange() {
  return Ref<IQZNotifyDelegateConnectionPoint>(fOnFileNameChange);
}

namespace {

// The modules' cancellation handles: cancelling releases them all, which cancels their runs.
class TQZAggregateCancellationHelper : public TQZImplements<TQZInterfacedObject, IQZCancellable> {
  QZ_CLASS(TQZAggregateCancellationHelper, TQZInterfacedObject)

 public:
  explicit TQZAggregateCancellationHelper(std::vector<Ref<IQZCancellationCookie>> cookies)
      : fCookies(std::move(cookies)) {}
  void Cancel() override {
    // The cookies are taken out under the lock and released after it, since releasing them cancels
    // runs and may call back. A second Cancel finds an empty list and does nothing.
    std::vector<Ref<IQZCancellationCookie>> cookies;
    {
      std::lock_guard lock(fLock);
      cookies.swap(fCookies);
    }
    cookies.clear();
  }

 private:
  std::mutex fLock;
  std::vector<Ref<IQZCancellationCookie>> fCookies;
};

// The value 1 runs the task at once in the calling thread, other values queue it. The error paths
// below test for the same 1 to know whether the task has run.
TQZQueueMode QueueModeOf(int32_t runOption) { return runOption == 1 ? qmImmediate : qmQueued; }

}  // namespace

std::vector<TQZModelWorkFlow*> TQZModelPackage::ModuleWorkFlows() const {
  std::vector<TQZModelWorkFlow*> flows;
  for (int32_t i = 0; i < fUnits->GetCount(); ++i)
    if (TQZPackageModelUnit* unit = fUnits->UnitItem(i)->Unit()) flows.push_back(unit->WorkFlow());
  return flows;
}

// Runs the workflows of the modules as one work item. The task starts them one after another,
// collects their work items and then waits for them together, so a failure of one is raised after
// the others have been started.
void TQZModelPackage::Activate(Ref<IQZWorkItem>& WorkItem, TQZNodeActivateMode Mode,
                               int32_t RunOption) {
  // The task holds a use of the package until every module's run has ended.
  AddPackageRef();
  std::vector<TQZModelWorkFlow*> flows = ModuleWorkFlows();
  TQZProc task = [this, flows, Mode] {
    // Gives the use back however the task ends. It is declared first and therefore destroyed last,
    // after the list of work items: the release may free the package, and nothing of it may be
    // touched afterwards.
    struct TRelease {
      TQZModelPackage* Package;
      ~TRelease() { Package->ReleasePackageRef(); }
    } release{this};
    std::vector<Ref<IQZWorkItem>> items;
    for (TQZModelWorkFlow* flow : flows)
      items.push_back(flow->ActivateAllWorkItem(pmExecute, Mode));
    WaitForAllAndRaise(items);
  };
  try {
    WorkItem = TQZThreadPool::GetGlobal()->QueueExecutable(std::move(task), QueueModeOf(RunOption));
  } catch (...) {
    // A task that could not be queued never gave its use back, so it is done here. Run at once,
    // the task has already released it through TRelease, and a second release would lower the
    // count once too often.
    if (RunOption != 1) ReleasePackageRef();
    throw;
  }
}

// The runs start in this call and not in the pool task, because their cancellation cookies must be
// there when the caller gets the joint one. The work item returned just waits for them and raises
// their errors.
void TQZModelPackage::ActivateAllCancellable(Ref<IQZWorkItem>& WorkItem,
                                             Ref<IQZCancellationCookie>& Cookie,
                                             TQZNodeActivateMode Mode, int32_t RunOption) {
  std::vector<Ref<IQZWorkItem>> items;
  std::vector<Ref<IQZCancellationCookie>> cookies;
  for (TQZModelWorkFlow* flow : ModuleWorkFlows()) {
    Ref<IQZCancellationCookie> cookie;
    items.push_back(flow->ActivateAllCancellable(pmExecute, cookie, Mode, nullptr));
    cookies.push_back(std::move(cookie));
  }
  auto helper = Make<TQZAggregateCancellationHelper>(std::move(cookies));
  Cookie = TQZCancellationCookie::New(static_cast<IQZCancellable*>(helper.get()));
  TQZProc task = [items] { WaitForAllAndRaise(items); };
  WorkItem = TQZThreadPool::GetGlobal()->QueueExecutable(std::move(task), QueueModeOf(RunOption));
}

namespace {

// Completes a process once the task it tracks has finished. It keeps its subscription's
// cookie (the subscription lasts as long as the cookie) until then.
class TCompleteProcessAtFinish
    : public TQZImplements<TQZCustomInterfacedObject, IQZNotifyDelegate> {
  QZ_CLASS(TCompleteProcessAtFinish, TQZCustomInterfacedObject)

 public:
  explicit TCompleteProcessAtFinish(Ref<IQZProgressTrackerProcess> process)
      : fProcess(std::move(process)) {}
  void Subscribe(IQZWorkItem* item) {
    Ref<IQZDelegateConnectionCookie> cookie;
    item->ContinueWith(this, cookie);
    // The task may finish, and Invoke may run, before ContinueWith has returned. fProcess is then
    // already null and the cookie is dropped with this call instead of being kept for an event
    // that has passed.
    std::lock_guard guard(fLock);
    if (fProcess) fCookie = std::move(cookie);
  }
  void Invoke() override {
    Ref<IQZProgressTrackerProcess> process;
    Ref<IQZDelegateConnectionCookie> cookie;
    {
      std::lock_guard guard(fLock);
      // Taking both members out under the lock makes a second call find nothing, so the process is
      // completed once. Complete runs with the lock free.
      process = std::exchange(fProcess, nullptr);
      cookie = std::exchange(fCookie, nullptr);
    }
    if (process) process->Complete(kNoStatuses);
  }

 private:
  std::mutex fLock;
  Ref<IQZProgressTrackerProcess> fProcess;
  Ref<IQZDelegateConnectionCookie> fCookie;
};

}  // namespace

// Runs the package with other variable values and puts the old ones back after the run. The steps
// are: set the values and keep the undo point, start the run, then hand a task to the pool that
// waits for the run and restores. From the moment the values are set, an error on the way has to
// undo them before it leaves.
void TQZModelPackage::ActivateWithVariables(Ref<IQZWorkItem>& WorkItem,
                                            const std::vector<std::string>& Names,
                                            const std::vector<Variant>& Values,
                                            TQZNodeActivateMode Mode, int32_t RunOption) {
  // The values are set by a pool task run at once in this thread; SetVariables checks every
  // name before it sets any, and its undo point brings the previous values back.
  Ref<IUnknown> point;
  // The task captures the arguments and the local point by reference. This holds because it runs
  // at once and is waited for here, before any of them goes out of scope.
  Ref<IQZWorkItem> setting = TQZThreadPool::GetGlobal()->QueueExecutable(
      [this, &Names, &Values, &point] { point = SetVariables(Names, {}, Values, false); },
      qmImmediate);
  setting->WaitForAndRaise(kWaitInfinite);
  // The undo list is shared, as both this method's error paths and the task that outlives the call
  // may have to use it.
  auto undo = std::make_shared<TQZBackupCleanupList>();
  undo->Add(point.As<IQZConfigBackupManager>());
  Ref<IQZWorkItem> run;
  Ref<IQZCancellationCookie> cookie;
  try {
    ActivateAllCancellable(run, cookie, Mode, RunOption);
  } catch (...) {
    // The run did not start, so nobody else would restore the values.
    undo->Undo();
    throw;
  }
  // The restoring task holds a use of the package until it has run. It shows in the session's
  // processes from the moment it is queued until its work item has finished: stopping the
  // package or the session meanwhile waits for the wait on the run and the restoring both. A
  // process takes the work item of the thread that creates it; this one must not take its
  // caller's (a stop would wait for the caller), so on a pool worker it is created on a thread
  // of its own and has none.
  Ref<IQZProgressTrackerProcess> process;
  if (Ref<IQZProgressTracker> tracker = GetScope()->Find<IQZProgressTracker>()) {
    Ref<IUnknown> target(static_cast<IQZModelPackage*>(this));
    auto create = [&] { tracker->CreateProcess(process, SRestoreVariablesProcess, target.get()); };
    if (GetCurrentWorkItem()) {
      ExceptionPtr failure;
      // An exception may not leave the function of a std::thread, or the program ends. It is
      // carried over in failure and raised again in this thread after the join, which also makes
      // the captured references valid throughout.
      std::thread([&] {
        try {
          create();
        } catch (...) {
          failure = CurrentException();
        }
      }).join();
      if (failure) {
        undo->Undo();
        Raise(failure);
      }
    } else {
      try {
        create();
      } catch (...) {
        undo->Undo();
        throw;
      }
    }
  }
  AddPackageRef();
  // The cookie is not used in the task but has to live as long: letting go of a cancellation
  // cookie cancels its run, and the local one ends with this method.
  TQZProc task = [this, run, cookie, undo, process] {
    struct TRelease {
      TQZModelPackage* Package;
      ~TRelease() { Package->ReleasePackageRef(); }
    } release{this};
    if (process) process->StartInfiniteProcess(0);
    // The restoring takes place whether or not the run failed. If both fail, the run's error is
    // the one raised, as it came first; an error of the restoring alone is raised too and not
    // lost.
    ExceptionPtr failure;
    try {
      WaitForAllAndRaise(std::span<const Ref<IQZWorkItem>>(&run, 1));
    } catch (...) {
      failure = CurrentException();
    }
    try {
      undo->Undo();
    } catch (...) {
      if (!failure) failure = CurrentException();
    }
    if (failure) Raise(failure);
  };
  try {
    WorkItem = TQZThreadPool::GetGlobal()->QueueExecutable(std::move(task), QueueModeOf(RunOption));
  } catch (...) {
    // The same division as in Activate: a task run at once has already restored the values and
    // released the package, while for one that was never queued both are done here.
    if (RunOption != 1) {
      undo->Undo();
      ReleasePackageRef();
    }
    // Run at once, the task has run and failed; queued, it never runs.
    if (process) {
      if (RunOption == 1)
        process->Complete(kNoStatuses);
      else
        process->CancelProcess(kNoStatuses);
    }
    throw;
  }
  // The process ends once the task has: a stop that finds it gone finds the work item done.
  if (process) Make<TCompleteProcessAtFinish>(process)->Subscribe(WorkItem.get());
}

namespace {

constexpr TQZMemberVisibilities kOutsideVisibilities{mvPublic, mvPublished};

// The modules one package offers to a module beyond itself: its package and the entries.
struct TOwnerBranch {
  TQZModelPackage* Package;
  std::vector<TQZModelUnitItem*> Entries;
  TQZMemberVisibilities NodeMask;  // the node visibilities listed from these modules
};

// Lists where a module may look for nodes and kinds beyond itself: the other modules of its
// package under the internal visibilities, then those of directly linked packages under the
// outside ones. The asking module is left out, and one that is not of this package raises an
// error. With anyVisibility neither modules nor nodes are filtered. The own package comes first,
// so a search that stops at the first hit prefers it.
std::vector<TOwnerBranch> OwnerBranches(TQZModelPackage* package, TQZModelUnit* unit,
                                        bool anyVisibility) {
  TQZModelUnitItems* units = package->ModelUnits();
  bool own = false;
  for (int32_t i = 0; i < units->GetCount() && !own; ++i) own = units->UnitItem(i)->Unit() == unit;
  if (!own) CreateSenderErrorFmt(package, SNodeNotOfCurrentPackage, {})->Raise();
  auto branch = [&](TQZModelPackage* p, TQZMemberVisibilities moduleMask,
                    TQZMemberVisibilities nodeMask) {
    TOwnerBranch result{p, {}, anyVisibility ? kAllVisibilities : nodeMask};
    for (int32_t i = 0; i < p->ModelUnits()->GetCount(); ++i) {
      TQZModelUnitItem* entry = p->ModelUnits()->UnitItem(i);
      if (entry->Unit() && entry->Unit() != unit &&
          (anyVisibility || moduleMask.Contains(entry->GetVisibility())))
        result.Entries.push_back(entry);
    }
    return result;
  };
  std::vector<TOwnerBranch> branches{branch(package, kInternalVisibilities, kInternalVisibilities)};
  for (TQZModelPackage* linked : package->DirectLinks())
    branches.push_back(branch(linked, kOutsideVisibilities, kOutsideVisibilities));
  return branches;
}

// The builder interface is asked for the reading interface of the same entry to get a count. An
// entry that does not offer it counts as empty and is dropped when pruning.
int32_t ChildCount(IQZModelItemTreeNodeBuilder* node) {
  Ref<IQZModelItemTreeNode> read =
      Ref<IQZModelItemTreeNodeBuilder>(node).As<IQZModelItemTreeNode>();
  return read ? read->get_Count() : 0;
}

// A package entry per branch and a module entry per module below it, each filled by add;
// with mitoRemoveEmptyBranches the entries left without children are dropped.
template <class F>
void AddOwnerBranches(const std::vector<TOwnerBranch>& branches, IQZModelItemTreeBuilder* tree,
                      TQZModelItemTreeOptions options, F&& add) {
  Ref<IQZModelItemTreeNodeBuilder> root = tree->GetRootBuilder();
  const bool prune = options.Contains(mitoRemoveEmptyBranches);
  for (const TOwnerBranch& branch : branches) {
    Ref<IQZModelItemTreeNodeBuilder> packageEntry = root->AddChild();
    packageEntry->set_DisplayName(branch.Package->GetPackageName());
    packageEntry->set_NodeType(ntPackage);
    packageEntry->set_Target(static_cast<IQZModelPackage*>(branch.Package));
    for (TQZModelUnitItem* entry : branch.Entries) {
      Ref<IQZModelItemTreeNodeBuilder> moduleEntry = packageEntry->AddChild();
      moduleEntry->set_DisplayName(entry->Name());
      moduleEntry->set_NodeType(ntModelUnit);
      moduleEntry->set_Target(static_cast<IQZModelUnit*>(entry->Unit()));
      add(entry->Unit(), moduleEntry.get(), branch.NodeMask);
      // Pruning can be decided after add has filled the entry. The modules go before their package
      // is counted, so a package whose modules were all dropped is dropped as well.
      if (prune && ChildCount(moduleEntry.get()) == 0) packageEntry->DeleteChild(moduleEntry.get());
    }
    if (prune && ChildCount(packageEntry.get()) == 0) root->DeleteChild(packageEntry.get());
  }
}

}  // namespace

void TQZModelPackage::AddOwnerPublicNodes(TQZModelUnit* unit, IQZModelItemTreeBuilder* tree,
                                          TQZModelWorkFlowKinds kinds,
                                          const std::vector<TGUID>& excludeGroups,
                                          TQZModelItemTreeOptions options) {
  // Both tree methods share the same walk and differ in the function that fills a module's entry.
  // The branch's mask arrives there as mask: internal visibilities for the own package, outside
  // ones for linked packages.
  AddOwnerBranches(
      OwnerBranches(this, unit, false), tree, options,
      [&](TQZModelUnit* module, IQZModelItemTreeNodeBuilder* node, TQZMemberVisibilities mask) {
        AddModulePublicNodes(module, node, kinds, excludeGroups, mask, mask, nullptr, nullptr,
                             options);
      });
}

void TQZModelPackage::AddOwnerPublicVendors(TQZModelUnit* unit, IQZModelItemTreeBuilder* tree,
                                            const std::vector<TGUID>& excludeGroups,
                                            IQZModelComponentVendorAcceptDelegate* accept,
                                            TQZModelItemTreeOptions options) {
  AddOwnerBranches(
      OwnerBranches(this, unit, false), tree, options,
      [&](TQZModelUnit* module, IQZModelItemTreeNodeBuilder* node, TQZMemberVisibilities mask) {
        AddModulePublicVendors(module, node, excludeGroups, accept, mask, mask, nullptr, options);
      });
}

TQZModelNode* TQZModelPackage::FindOwnerNode(TQZModelUnit* unit, const TGUID& globalNodeID,
                                             bool anyVisibility) {
  // Returns the first match in the order of the branches. The visibility is tested once more
  // against the branch, because the same node may be open to its own package and closed to one
  // that links it.
  for (const TOwnerBranch& branch : OwnerBranches(this, unit, anyVisibility))
    for (TQZModelUnitItem* entry : branch.Entries)
      if (TQZModelNode* node = FindModulePublicNode(entry->Unit(), globalNodeID, anyVisibility))
        if (branch.NodeMask.Contains(node->GetVisibility())) return node;
  return nullptr;
}

// Builds a tree of the nodes that the modules show to the outside. Unlike the owner trees above it
// covers this package alone and has no entry for the package.
Ref<IQZModelItemTreeNode> TQZModelPackage::GetAvailablePublicNodeTree(
    int32_t Option, IUnknown* Filter, TQZMemberVisibilities Visibility, int32_t Flags) {
  // The modules of the set (a published request takes public modules too), each with its
  // nodes of the set; Option holds the workflow kinds. A filter that is a node (the node that
  // asks, as a module's own tree leaves its asking node out) is left out of the tree.
  Ref<IQZModelNode> filterNode = Ref<IUnknown>(Filter).As<IQZModelNode>();
  auto* excluded = filterNode ? dynamic_cast<TQZModelNode*>(filterNode.get()) : nullptr;
  TQZMemberVisibilities modules = Visibility;
  if (modules.Contains(mvPublished)) modules.Include(mvPublic);
  // Only the five visibilities go on to the supernodes' helpers: other bits are dropped.
  const TQZMemberVisibilities mask = Visibility & kAllVisibilities;
  TQZModelWorkFlowKinds kinds;
  // Option is a set of bits, one for each workflow kind at the position of its enum value. With
  // none of the three bits set, the set of kinds stays empty.
  for (TQZModelWorkFlowKind kind : {mwfkPrimary, mwfkConnections, mwfkViews})
    if (Option & (1 << static_cast<int>(kind))) kinds.Include(kind);
  // Bit 4 puts the nodes straight under the root, bit 2 drops modules without nodes. With Flags at
  // 6 both are set, but there are no module entries to drop, so the second has no effect.
  const bool flat = (Flags & 4) != 0;
  const bool prune = (Flags & 2) != 0;
  Ref<TQZModelItemTree> tree = TQZModelItemTree::Create();
  Ref<IQZModelItemTreeNodeBuilder> root = tree->GetRootBuilder();
  for (int32_t i = 0; i < fUnits->GetCount(); ++i) {
    TQZModelUnitItem* entry = fUnits->UnitItem(i);
    if (!entry->Unit() || !modules.Contains(entry->GetVisibility())) continue;
    Ref<IQZModelItemTreeNodeBuilder> target = root;
    if (!flat) {
      target = root->AddChild();
      target->set_DisplayName(entry->Name());
      target->set_NodeType(ntModelUnit);
      target->set_Target(static_cast<IQZModelUnit*>(entry->Unit()));
    }
    AddModulePublicNodes(entry->Unit(), target.get(), kinds, {}, mask, mask, excluded, nullptr, {});
    if (!flat && prune && ChildCount(target.get()) == 0) root->DeleteChild(target.get());
  }
  return Ref<IQZModelItemTreeNode>(static_cast<IQZModelItemTreeNode*>(tree.get()));
}

// Sets several package variables as one step and returns the undo point with which the caller can
// bring the old values back. The names are resolved in a first pass and the values written in a
// second one, so a wrong name or a forbidden variable raises before any value has changed.
Ref<IUnknown> TQZModelPackage::SetVariables(const std::vector<std::string>& Names,
                                            const std::vector<std::string>& StringValues,
                                            const std::vector<Variant>& Values, bool SkipMissing) {
  // The values come as text or as variants, not as both. The array that is not empty gives the
  // count: two names with two variants pass, two names with one do not. Two empty arrays pass with
  // an empty list of names.
  if (!StringValues.empty() && !Values.empty())
    CreateSenderErrorFmt(this, SVariableValuesInOneArray, {})->Raise();
  const size_t count = StringValues.empty() ? Values.size() : StringValues.size();
  if (Names.size() != count) CreateSenderErrorFmt(this, SVariableNamesValuesCount, {})->Raise();
  TQZVariableItems* items = fVariables->Items();
  std::vector<std::pair<TQZVariable*, size_t>> found;
  for (size_t i = 0; i < Names.size(); ++i) {
    std::string_view name = Names[i];
    // One leading dot is dropped, so ".Rate" and "Rate" name the same variable.
    if (!name.empty() && name.front() == '.') name.remove_prefix(1);
    TQZVariable* v = items->FindVariable(name);
    // While the set is restricted the client does not see its hidden variables, and none of
    // the values changes when one of them is read-only.
    auto* own = dynamic_cast<TQZPackageEditableVariable*>(v);
    if (own &&
        !ClientMayChangePackageVariable(static_cast<IQZPackageEditableVariables*>(fVariables.get()),
                                        static_cast<IQZPackageVariable*>(own))) {
      // A visible variable that may not be changed raises even with SkipMissing. A hidden one is
      // treated as if it did not exist, so the answer does not tell the client that it is there.
      if (!own->Hidden()) CreateSenderErrorFmt(this, SChangingVariableForbidden, {name})->Raise();
      v = nullptr;
    }
    if (!v) {
      if (SkipMissing) continue;
      CreateSenderErrorFmt(this, SVariableNotFound, {name})->Raise();
    }
    // The position in the arguments is kept with the variable, because skipped names shift the
    // list. With the names A, X and B and X missing, the pairs are A with 0 and B with 2, and B
    // gets the third value.
    found.emplace_back(v, i);
  }
  // The undo point of the package variables comes before the first value changes: a manager
  // of the session's undo service that the caller rolls back itself (no entry of its undo
  // history); a package outside a session takes it from a service of its own.
  Ref<IQZConfigBackupService> service = BackupService();
  if (!service) service = Make<TQZConfigBackupService>();
  Ref<IQZConfigBackupManager> point =
      QueryInterfaceOrRaise<IQZConfigBackupManagerFactory>(service.get())
          ->CreateBackupManager(static_cast<IQZModelPackage*>(this),
                                IQZConfigurePackageVariablesBackupManager::IID);
  fVariables->Edit();
  try {
    for (const auto& [v, i] : found) {
      if (!StringValues.empty())
        v->SetAsString(StringValues[i]);
      else
        v->SetValue(Values[i]);
    }
  } catch (...) {
    fVariables->Post();
    throw;
  }
  fVariables->Post();
  return point;
}

int32_t TQZModelPackage::AddPackageRef() { return fUseCount.fetch_add(1) + 1; }

// The last release frees the package, so a caller must not touch it after a result of 0. The count
// is worked out from what fetch_sub returns and not read again, since by then another thread may
// have changed it or the object may be gone.
int32_t TQZModelPackage::ReleasePackageRef() {
  const int32_t left = fUseCount.fetch_sub(1) - 1;
  if (left == 0) Free();
  return left;
}

// Lists the variables that a node takes through its input ports, each under the name of its port:
// a variable Rate at the port In becomes "In.Rate". Ports whose socket has no variables are passed
// over, and a node that is not the server's own class gives an empty list.
std::vector<TQZPackageInputVariable> TQZModelPackage::InputVariablesOf(IQZModelNode* intf) {
  std::vector<TQZPackageInputVariable> result;
  result.reserve(32);
  auto* node = dynamic_cast<TQZModelNode*>(intf);
  if (!node) return result;
  TQZModelNodeInputPorts* ports = node->ModelInputPorts();
  for (int32_t i = 0; ports && i < ports->GetCount(); ++i) {
    TQZModelNodeInputPort* port = ports->ModelPortAt(i);
    Ref<IQZTuneVariablesSocket> socket = port->GetInputSocket().As<IQZTuneVariablesSocket>();
    if (!socket) continue;
    Ref<IQZTuneVariables> variables = socket->get_Variables();
    if (!variables) continue;
    for (int32_t j = 0; j < variables->get_Count(); ++j) {
      Ref<IQZVariable> v = variables->VariableItemAt(j);
      if (!v) continue;
      result.push_back(
          {port->Name() + "." + v->get_Name(), v->get_DisplayName(), v->get_DataType()});
    }
  }
  return result;
}

std::vector<TQZPackageInputVariable> TQZModelPackage::GetInputVariablesByNodeName(
    std::string_view Name) {
  // The modules are searched in their order and the first node of that name answers, so a name
  // used in two modules gives the one from the earlier module. No match in any of them raises an
  // error.
  for (int32_t i = 0; i < fUnits->GetCount(); ++i)
    if (TQZPackageModelUnit* unit = fUnits->UnitItem(i)->Unit())
      if (auto* node = dynamic_cast<TQZModelNode*>(unit->WorkFlow()->FindNodeByName(Name)))
        return InputVariablesOf(node);
  CreateSenderErrorFmt(this, SNodeNotFound, {Name})->Raise();
}

std::vector<TQZPackageInputVariable> TQZModelPackage::GetInputVariablesByNodeGuid(
    const TGUID& Guid) {
  // The node found last time is tried first.
  if (fLastNode && fLastNodeGuid == Guid) return InputVariablesOf(fLastNode.get());
  for (int32_t i = 0; i < fUnits->GetCount(); ++i)
    if (TQZPackageModelUnit* unit = fUnits->UnitItem(i)->Unit())
      if (Ref<IQZModelNode> node = unit->FindNode(Guid, true)) {
        fLastNode = node;
        fLastNodeGuid = Guid;
        return InputVariablesOf(node.get());
      }
  CreateSenderErrorFmt(this, SNodeNotFound, {GuidToString(Guid)})->Raise();
}

void TQZModelPackage::LoadUnitsElement(IQZConfigReaderElement* parent) {
  TryLoadObject(parent, static_cast<IQZConfigPersist*>(fUnits), "ModelUnits");
}
void TQZModelPackage::SaveUnitsElement(IQZConfigWriterElement* parent) {
  SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fUnits), "ModelUnits");
}
void TQZModelPackage::LoadReferencesElement(IQZConfigReaderElement* parent) {
  TryLoadObject(parent, static_cast<IQZConfigPersist*>(fLinks), "References");
}
void TQZModelPackage::SaveReferencesElement(IQZConfigWriterElement* parent) {
  // A package without links is saved without the element; on loading, TryLoadObject is used for
  // it.
  if (fLinks->GetCount() > 0)
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(fLinks), "References");
}

// The scope gets a wrapper at the first real service and keeps that one object. Later calls, also
// with null, change its target alone, so those who found the wrapper in the scope follow the
// change.
void TQZModelPackage::SetBackupService(Ref<IQZConfigBackupService> service) {
  if (!fBackupService) {
    if (!service) return;
    fBackupService = Make<TQZConfigBackupServiceWrapper>();
    GetScope()->Add(static_cast<IQZConfigBackupService*>(fBackupService.get()));
  }
  fBackupService->SetTarget(std::move(service));
}

Ref<IQZConfigBackupService> TQZModelPackage::BackupService() const {
  return fBackupService ? fBackupService->Target() : nullptr;
}

void TQZModelPackage::DoDispose() {
  // The access mode object may be held by others and is cut off from the package before anything
  // is taken down.
  if (fAccessMode) fAccessMode->Detach();
  if (fInfo) fInfo->OnLocaleLoaded = nullptr;
  // Unlinking runs while the units and the connection points still exist, as SetPackage notifies
  // the owner and rebuilds the vendor table each time.
  for (int32_t i = fLinks ? fLinks->GetCount() - 1 : -1; i >= 0; --i) fLinks->Link(i)->Unlink();
  // The member is cleared before the units are freed, so that code reached from their destruction
  // finds null and passes over them, instead of walking a half-destroyed collection.
  if (auto* units = std::exchange(fUnits, nullptr)) units->Free();
  // The packages linking this one drop its vendors.
  if (fOnVendorChange) fOnVendorChange->Notify(0);
  // The locator leaves the scope before the table behind it is emptied and released. The other
  // entries follow the same rule: out of the scope first, then freed.
  if (fVendorsLocator)
    GetScope()->Remove(static_cast<IQZModelComponentVendorsLocator*>(fVendorsLocator.get()));
  fVendorOrigins.clear();
  if (fVendorTable) fVendorTable->Clear();
  fVendorTables.clear();
  fVendorsLocator = nullptr;
  fVendorTable = nullptr;
  if (auto* links = std::exchange(fLinks, nullptr)) links->Free();
  if (auto* reports = std::exchange(fReports, nullptr)) reports->Free();
  fVariables.reset();
  fPackageVariables.reset();
  if (fCustomVariables) GetScope()->RemoveWeak(fCustomVariables->ServiceVariablesIntf().get());
  fCustomVariables.reset();
  if (fOwnStorage) GetScope()->RemoveWeak(OwnFileStorage().get());
  fOwnStorage.reset();
  if (Ref<TQZConfigBackupServiceWrapper> backup = std::move(fBackupService)) {
    backup->SetTarget(nullptr);
    GetScope()->Remove(static_cast<IQZConfigBackupService*>(backup.get()));
  }
  {
    std::lock_guard lock(fLock);
    fFileStorage = nullptr;
  }
  // The connection points go late, because the steps before may still notify. Clearing the pointer
  // before the object is freed lets the tests in front of Notify stop a later call.
  for (auto* point : {&fOnVendorChange, &fOnConnectionChange})
    if (auto* p = std::exchange(*point, nullptr)) p->Free();
  for (auto* point : {&fOnNameChange, &fOnFileNameChange})
    if (auto* p = std::exchange(*point, nullptr)) p->Free();
  if (fInfo) fInfo->OnChange = nullptr;
  fLastNode = nullptr;
  if (Ref<TQZLocaleSettingsContainer> locale = std::move(fLocaleSettings))
    GetScope()->Remove(static_cast<IQZLocaleSettings*>(locale.get()));
  TQZImplements::DoDispose();
}

// Tells a new package that nobody has worked on: no file, the name "Package" with a number,
// version 1.0.0, no links, and a single module whose workflow has no nodes, links or annotations.
// One difference is enough to answer false.
bool IsPristineDraft(TQZModelPackage* package) {
  if (!package || !package->FileName().empty()) return false;
  const std::string name = package->GetPackageName();
  constexpr std::string_view kPrefix = "Package";
  if (name.size() <= kPrefix.size()) return false;
  // The prefix is compared without regard to case, for ASCII letters alone, so "package3" counts
  // as well. The length test before it keeps name[i] in range and refuses a bare "Package".
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char p = kPrefix[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (c != p) return false;
  }
  // The rest converts whole to a 32-bit integer: blanks, a sign, decimal digits, or hexadecimal
  // digits after "$", "x" or "0x".
  std::string_view rest = std::string_view(name).substr(kPrefix.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  int base = 10;
  // "Package$1F", "Packagex1F" and "Package0x1F" are all read as 31. A prefix with nothing after
  // it leaves rest empty and is refused below.
  if (!rest.empty() && (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X')) {
    base = 16;
    rest.remove_prefix(1);
  } else if (rest.size() > 1 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    rest.remove_prefix(2);
  }
  if (rest.empty()) return false;
  int64_t value = 0;
  for (char c : rest) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    // For "Package12" the value goes from 1 to 12. The limit is tested after each digit, so value
    // is at most 32 bits wide before the next multiplication and the 64-bit sum cannot overflow,
    // however long the name is.
    value = value * base + digit;
    if (value > (base == 16 ? 0xFFFFFFFFLL : 2147483648LL)) return false;
  }
  // The loop lets 2147483648 through because its negative is the smallest 32-bit integer. Without
  // a minus sign it is too large by one and is refused here.
  if (base == 10 && !negative && value > 2147483647LL) return false;
  if (package->Info()->GetVersion() != "1.0.0") return false;
  if (package->References()->GetCount() != 0) return false;
  if (package->ModelUnits()->GetCount() != 1) return false;
  TQZPackageModelUnit* unit = package->ModelUnits()->UnitItem(0)->Unit();
  if (!unit) return false;
  TQZModelWorkFlow* flow = unit->WorkFlow();
  return flow->ModelNodes()->GetCount() == 0 && flow->ModelLinks()->GetCount() == 0 &&
         flow->AnnotationsObject()->GetCount() == 0;
}

// Gets from an interface to the server's own object. Null comes back for a null pointer, for an
// object without IQZModelPackage and for another class that implements it, such as a proxy. The
// result adds no use: the Ref taken for the query ends here, so the caller has to hold the package
// by its own reference.
TQZModelPackage* PackageOfInterface(IUnknown* package) noexcept {
  if (!package) return nullptr;
  Ref<IQZModelPackage> intf;
  if (package->QueryInterface(IQZModelPackage::IID, intf.put_void()) != S_OK || !intf)
    return nullptr;
  return dynamic_cast<TQZModelPackage*>(static_cast<IQZModelPackage*>(intf.get()));
}

// ---------------------------------------------------------------------------------------
// Stored forms

namespace {

void DefineLinks(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelPackageLink::StaticClass());
}

}  // namespace

// The property names given here are those of the stored form, so renaming one changes what is read
// from packages already saved. ApplicationVersion pairs a getter and a setter that work on
// different values, unlike its neighbours.
QZ_PUBLISHED_PROPERTIES(TQZModelPackageInfo, QZ_PROP(Guid).Caption("GUID пакета"),
                        QZ_PROP(Name).Default("").Caption("Имя"),
                        QZ_PROP(Namespace).Default("").Caption("Пространство имён"),
                        QZ_PROP(Version).Default("1.0.0").Caption("Версия"),
                        Prop<&TQZModelPackageInfo::GetSavedApplicationVersion,
                             &TQZModelPackageInfo::SetApplicationVersion>("ApplicationVersion")
                            .Default("")
                            .Caption("Версия приложения"),
                        QZ_PROP(UseBasePackageFileStorage)
                            .Default(true)
                            .Caption("Использовать хранилище файлов базового пакета"),
                        QZ_PROP(BinaryCmpUniqValues)
                            .Default(false)
                            .Caption("Сравнивать строковые уникальные значения бинарно"),
                        QZ_PROP(Locale).Default("").Caption("Локаль"))

QZ_PUBLISHED_PROPERTIES(TQZModelPackageLinkName, QZ_PROP(Guid).Caption("GUID пакета"),
                        QZ_PROP(Name).Default("").Caption("Имя"),
                        QZ_PROP(VersionMask).Default("*").Caption("Маска версии"))

QZ_PUBLISHED_PROPERTIES(
    TQZModelPackageLink,
    ChildElement<&TQZModelPackageLink::LoadNameElement, &TQZModelPackageLink::SaveNameElement>(
        "Name", &TQZModelPackageLinkName::PublishedSchemeType, false, true)
        .Caption("Имя пакета"),
    Prop<&TQZModelPackageLink::GetHintPath, &TQZModelPackageLink::StoreHintPath>("HintPath")
        .Default("")
        .Caption("Путь к файлу пакета"))

const TQZPublishedClass& TQZModelPackageLinks::PublishedClass() {
  // Built at the first call and kept for the life of the program; C++ makes the initialisation of
  // such a local safe against two threads arriving at once. DefineLinks adds the type of the items
  // to the scheme.
  static const TQZPublishedClass cls(&TQZModelPackageLinks::StaticClass, {}, &DefineLinks);
  return cls;
}

QZ_PUBLISHED_PROPERTIES(
    TQZModelPackage,
    Prop<&TQZModelPackage::GetPackageName, &TQZModelPackage::SetPackageName>("Name")
        .Default("")
        .Caption("Имя"),
    ChildElement<&TQZModelPackage::LoadReferencesElement, &TQZModelPackage::SaveReferencesElement>(
        "References", &TQZModelPackageLinks::PublishedSchemeType, false, true)
        .Caption("Ссылки"),
    ChildElement<&TQZModelPackage::LoadUnitsElement, &TQZModelPackage::SaveUnitsElement>(
        "ModelUnits", &TQZModelUnitItems::PublishedSchemeType, false, true)
        .Caption("Модули"))

void RegisterServerPackageClasses() {
  // The units are registered first, because the package's own scheme names the type of its
  // ModelUnits element.
  RegisterServerPackageUnits();
  RegisterPublishedClasses<TQZModelPackageInfo, TQZModelPackageLinkName, TQZModelPackageLink,
                           TQZModelPackageLinks, TQZModelPackage>();
}

void FinalizeServerPackageClasses() noexcept {
  // The types are released in the reverse order of their registration, the package before the
  // types it refers to and the units last.
  ReleasePublishedClassTypes<TQZModelPackage, TQZModelPackageLinks, TQZModelPackageLink,
                             TQZModelPackageLinkName, TQZModelPackageInfo>();
  FinalizeServerPackageUnits();
}

}  // namespace qz
