/*
 * Keeps the books on open packages: session containers count openings by kind, server containers
 * record who shares a package, and a pool trims stored instances. A shared package enters the list
 * through Create, gains sessions and referrers, and is destroyed once both are gone, which can
 * cascade to the packages it links. List methods share one recursive lock because some call others
 * while holding it, whereas the pool's lock is plain and must not be taken twice by a thread.
 * Removals collect containers in a local vector so that packages are released after the lock is
 * let go.
 */
#include "server/package_containers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "core/log/log.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Session containers

void TQZModelPackageContainer::Open(int32_t kind) {
  // A kind outside 0 to 2 is ignored before it can index fCounts, and nothing is logged. Opening
  // twice as kind 0 leaves 1, while opening twice as kind 1 gives 2.
  if (kind < 0 || kind > 2) return;
  if (kind == 0)
    fCounts[0] = 1;
  else
    ++fCounts[kind];
  const std::string file = fPackage ? fPackage->FileName() : std::string();
  if (fPackage && fPackage->GetReadOnly())
    LogHintFmtEx(SPackageOpenedReadOnly.Text(), {"PACKAGE_FILE"}, file);
  else if (!file.empty())
    LogHintFmtEx(SPackageOpenedForEdit.Text(), {"PACKAGE_FILE"}, file);
  else
    LogHint(SPackageDraftCreated.Text());
}

void TQZModelPackageContainer::Close(int32_t kind) {
  if (kind < 0 || kind > 2) return;
  // One close of kind 0 ends the user's opening however often it was opened. The other kinds are
  // not clamped at zero, which is why Unused tests for 0 or less.
  if (kind == 0)
    fCounts[0] = 0;
  else
    --fCounts[kind];
  const std::string file = fPackage ? fPackage->FileName() : std::string();
  if (!file.empty())
    LogHintFmtEx(SPackageClosed.Text(), {"PACKAGE_FILE"}, file);
  else
    LogHint(SPackageDraftClosed.Text());
}

int32_t TQZModelPackageContainer::OpenCount(int32_t kind) const noexcept {
  return kind >= 0 && kind <= 2 ? fCounts[kind] : 0;
}

void TQZModelPackageContainer::TakeCounts(const TQZModelPackageContainer& other) noexcept {
  // The counts are overwritten, not added. sizeof covers all three because fCounts is an array
  // member, not a pointer.
  std::memcpy(fCounts, other.fCounts, sizeof fCounts);
}

TQZLockedModelPackageContainer::~TQZLockedModelPackageContainer() {
  if (fLock) fLock->Unlock();
}

void TQZLockedModelPackageContainer::SetLock(Ref<TQZPackageEditLock> lock) {
  // Setting the lock already held must not unlock it, since it would then stay stored as if still
  // in force.
  if (fLock && fLock != lock) fLock->Unlock();
  fLock = std::move(lock);
}

// ---------------------------------------------------------------------------------------
// The server's container

TQZServerModelPackageContainer::~TQZServerModelPackageContainer() {
  // After DetachPackage the pointer is null and nothing is released; otherwise this gives back the
  // one use the container holds.
  if (TQZModelPackage* package = std::exchange(fPackage, nullptr)) package->ReleasePackageRef();
}

bool TQZServerModelPackageContainer::HasSession(IUnknown* session) const {
  return std::find(fSessions.begin(), fSessions.end(), session) != fSessions.end();
}

bool TQZServerModelPackageContainer::AddSession(IUnknown* session) {
  if (HasSession(session)) return false;
  // Sessions are plain pointers with no reference taken, compared by address only, so a session
  // has to be removed before its address can be reused by another.
  fSessions.push_back(session);
  return true;
}

bool TQZServerModelPackageContainer::RemoveSession(IUnknown* session) {
  auto it = std::find(fSessions.begin(), fSessions.end(), session);
  if (it == fSessions.end()) return false;
  fSessions.erase(it);
  return true;
}

// ---------------------------------------------------------------------------------------
// Shared packages

namespace {
bool TimesMatch(double stored, double now) {
  // An older file still matches: stored 10 accepts a current time of 10 or 9 but rejects 11.
  return std::isnan(stored) || std::isnan(now) || stored >= now;
}
}  // namespace

TQZSharedPackageList::~TQZSharedPackageList() {
  std::lock_guard lock(fLock);
  fContainers.clear();
}

TQZServerModelPackageContainer* TQZSharedPackageList::FindLocked(TQZModelPackage* package) {
  for (auto& c : fContainers)
    if (c->Package() == package) return c.get();
  return nullptr;
}

TQZServerModelPackageContainer* TQZSharedPackageList::FindContainer(TQZModelPackage* package) {
  std::lock_guard lock(fLock);
  // The lock ends with this call, so the returned pointer stays good only while the container
  // remains in the list.
  return FindLocked(package);
}

TQZServerModelPackageContainer* TQZSharedPackageList::Find(const std::string& fileName,
                                                           IUnknown* session, bool addSession) {
  // Read once, so every candidate is compared with the same time, and read ahead of the lock so
  // that this call does not hold up other threads.
  const double now = fFileTime ? fFileTime(fileName) : std::nan("");
  std::lock_guard lock(fLock);
  for (auto& c : fContainers) {
    if (!c->Package() || c->Package()->FileName() != fileName) continue;
    // Several containers can carry one file name: an outdated one stays listed while it has users,
    // so the search moves on instead of failing here.
    if (!TimesMatch(c->FileTime(), now)) continue;
    // This takes fLock a second time on the same thread, which the recursive mutex permits.
    if (!SharedReferencesValid(c->Package())) continue;
    if (session && addSession) c->AddSession(session);
    return c.get();
  }
  return nullptr;
}

TQZServerModelPackageContainer* TQZSharedPackageList::Create(TQZModelPackage* package,
                                                             IUnknown* session, double fileTime) {
  // Nobody else can see the container until it is pushed into the list, so its first session is
  // added without the lock.
  auto c = std::make_unique<TQZServerModelPackageContainer>(package, fileTime);
  if (session) c->AddSession(session);
  package->SetReadOnly(true);
  std::lock_guard lock(fLock);
  // These counts are taken back from DirectLinks when the container is freed. If the links change
  // in between, AdjustReferenceCounts has to keep the two sides equal.
  for (TQZModelPackage* linked : package->DirectLinks())
    if (TQZServerModelPackageContainer* shared = FindLocked(linked)) shared->AddReferrer();
  fContainers.push_back(std::move(c));
  return fContainers.back().get();
}

void TQZSharedPackageList::AddSession(TQZModelPackage* package, IUnknown* session) {
  std::lock_guard lock(fLock);
  if (TQZServerModelPackageContainer* c = FindLocked(package)) c->AddSession(session);
}

void TQZSharedPackageList::ReleaseUnusedLocked(
    TQZServerModelPackageContainer* c,
    std::vector<std::unique_ptr<TQZServerModelPackageContainer>>& gone) {
  // An unused container goes, and with it the references it held: a linked container left
  // without users and referrers goes too.
  std::vector<TQZServerModelPackageContainer*> check{c};
  // A worklist replaces recursion. If A links B and nothing else uses B, freeing A lowers B's
  // referrers from 1 to 0, and B is then freed on a later pass.
  while (!check.empty()) {
    TQZServerModelPackageContainer* next = check.back();
    check.pop_back();
    if (!next->Unused()) continue;
    auto it = std::find_if(fContainers.begin(), fContainers.end(),
                           [next](const auto& p) { return p.get() == next; });
    // A container can be queued twice when several freed packages link it. The second visit may
    // still read it, because gone keeps it alive, and stops here as it has left the list.
    if (it == fContainers.end()) continue;
    for (TQZModelPackage* linked : next->Package()->DirectLinks())
      if (TQZServerModelPackageContainer* shared = FindLocked(linked)) {
        shared->RemoveReferrer();
        check.push_back(shared);
      }
    // Ownership moves before the erase; erasing first would destroy the container and release its
    // package under the lock.
    gone.push_back(std::move(*it));
    fContainers.erase(it);
  }
}

void TQZSharedPackageList::RemoveSession(TQZModelPackage* package, IUnknown* session) {
  // Declared outside the locked block so that the containers, and the packages they release, are
  // destroyed after the lock is freed.
  std::vector<std::unique_ptr<TQZServerModelPackageContainer>> gone;
  {
    std::lock_guard lock(fLock);
    TQZServerModelPackageContainer* c = FindLocked(package);
    if (!c) return;
    c->RemoveSession(session);
    ReleaseUnusedLocked(c, gone);
  }
}

void TQZSharedPackageList::RemoveSessionFromAll(IUnknown* session) {
  // Declared before the lock guard, since locals are destroyed in reverse order: the lock is freed
  // first, then the containers.
  std::vector<std::unique_ptr<TQZServerModelPackageContainer>> gone;
  std::lock_guard lock(fLock);
  // Freeing a container changes the list (and the referrers of others): the scan restarts.
  for (bool restart = true; restart;) {
    restart = false;
    for (const auto& c : fContainers)
      if (c->RemoveSession(session) && c->Unused()) {
        ReleaseUnusedLocked(c.get(), gone);
        restart = true;
        // The loop's reference and iterators are invalid after the erase, so the scan must leave
        // at once. Containers already left return false from RemoveSession on the next pass, so
        // the restarts come to an end.
        break;
      }
  }
}

void TQZSharedPackageList::RemoveReferrer(TQZModelPackage* package) {
  std::vector<std::unique_ptr<TQZServerModelPackageContainer>> gone;
  {
    std::lock_guard lock(fLock);
    TQZServerModelPackageContainer* c = FindLocked(package);
    if (!c) return;
    c->RemoveReferrer();
    ReleaseUnusedLocked(c, gone);
  }
}

std::unique_ptr<TQZServerModelPackageContainer> TQZSharedPackageList::Detach(
    TQZServerModelPackageContainer* c, IUnknown* session) {
  std::lock_guard lock(fLock);
  for (auto it = fContainers.begin(); it != fContainers.end(); ++it) {
    // c is only compared until a match is found, so a pointer to a container no longer listed
    // gives null without being dereferenced.
    if (it->get() != c) continue;
    if (c->Referrers() > 0 || c->Sessions().size() != 1 || c->Sessions()[0] != session)
      return nullptr;
    // The package's use travels with the container. Referrer counts of the packages it links are
    // left as they are.
    std::unique_ptr<TQZServerModelPackageContainer> result = std::move(*it);
    fContainers.erase(it);
    return result;
  }
  return nullptr;
}

void TQZSharedPackageList::AdjustReferenceCounts(TQZModelPackage* package, bool up) {
  std::lock_guard lock(fLock);
  // Unlike RemoveReferrer, lowering counts here frees no container. Links to packages that are not
  // shared are skipped.
  for (TQZModelPackage* linked : package->DirectLinks())
    if (TQZServerModelPackageContainer* shared = FindLocked(linked)) {
      if (up)
        shared->AddReferrer();
      else
        shared->RemoveReferrer();
    }
}

void TQZSharedPackageList::AddReferrer(TQZModelPackage* package) {
  std::lock_guard lock(fLock);
  if (TQZServerModelPackageContainer* shared = FindLocked(package)) shared->AddReferrer();
}

bool TQZSharedPackageList::ReferencesValid(TQZModelPackage* package,
                                           std::vector<TQZModelPackage*>& seen) {
  for (TQZModelPackage* linked : package->DirectLinks()) {
    // Stops endless recursion when packages link in a circle. Skipping is sound because the first
    // failure ends the whole check, so a package seen before has not failed.
    if (std::find(seen.begin(), seen.end(), linked) != seen.end()) continue;
    seen.push_back(linked);
    TQZServerModelPackageContainer* shared = FindLocked(linked);
    // A link that is not shared is passed over together with its own links.
    if (!shared) continue;
    const double now = fFileTime ? fFileTime(linked->FileName()) : std::nan("");
    // Stricter than TimesMatch: an unknown current time fails. With a known one, an unknown stored
    // time passes, and a file read at 1 fails once its time is 2.
    if (std::isnan(now) || (!std::isnan(shared->FileTime()) && now > shared->FileTime()))
      return false;
    if (!ReferencesValid(linked, seen)) return false;
  }
  return true;
}

bool TQZSharedPackageList::SharedReferencesValid(TQZModelPackage* package) {
  std::lock_guard lock(fLock);
  std::vector<TQZModelPackage*> seen;
  return ReferencesValid(package, seen);
}

int32_t TQZSharedPackageList::Count() {
  std::lock_guard lock(fLock);
  return static_cast<int32_t>(fContainers.size());
}

void TQZSharedPackageList::ForEach(
    const std::function<void(TQZServerModelPackageContainer& c)>& visit) {
  std::lock_guard lock(fLock);
  // visit may call reading methods such as Count, as the lock is recursive, but adding or removing
  // a container would invalidate this loop.
  for (auto& c : fContainers) visit(*c);
}

// ---------------------------------------------------------------------------------------
// The pool

namespace {

// The key of a pooled container: its file time's stored bits, compared unsigned.
uint64_t KeyOf(const TQZServerModelPackageContainer& c) {
  // For times of zero or more, the bits sort in the same order as the numbers; a negative time has
  // its top bit set and sorts after them.
  return std::bit_cast<uint64_t>(c.FileTime());
}

// Unlike TimesMatch, an older file counts as changed too; only an unknown time is let through.
bool SameTime(double a, double b) { return std::isnan(a) || std::isnan(b) || a == b; }

}  // namespace

int32_t TQZPackagePool::Capacity() const {
  std::lock_guard lock(fLock);
  return fCapacity;
}

int32_t TQZPackagePool::Count() const {
  std::lock_guard lock(fLock);
  return fCount;
}

void TQZPackagePool::SetSize(int32_t n) {
  // Outside the locked block, so the trimmed containers are destroyed after the pool is unlocked.
  TTaken taken;
  {
    std::lock_guard lock(fLock);
    taken = Trim(n);
    fCapacity = n;
  }
}

void TQZPackagePool::Clear() {
  TTaken taken;
  {
    std::lock_guard lock(fLock);
    taken = Trim(0);
  }
}

void TQZPackagePool::EnumeratePackages(
    const std::function<void(IQZModelPackage* package, int32_t count)>& callback) {
  // The lock is held during the callbacks and is not recursive, so a callback must not call back
  // into this pool.
  std::lock_guard lock(fLock);
  for (auto& [name, group] : fGroups)
    for (auto& c : group.Containers)
      if (c->Package()) callback(static_cast<IQZModelPackage*>(c->Package()), fCount);
}

void TQZPackagePool::AddContainer(const std::string& fileName,
                                  std::unique_ptr<TQZServerModelPackageContainer> c) {
  std::lock_guard lock(fLock);
  TQZPackagePoolContainerGroup& group = fGroups[fileName];
  // Only the first container sets the group's time, and Trim judges the whole group by it. Adding
  // does not trim, so Count may exceed the capacity.
  if (group.Containers.empty()) group.FileTime = c->FileTime();
  group.Containers.push_back(std::move(c));
  ++fCount;
}

TQZPackagePool::TTaken TQZPackagePool::Trim(int32_t n) {
  TTaken taken;
  if (n < 0) n = 0;
  // With enough room nothing is checked, so stale groups stay until a trim has to make space.
  if (n >= fCount) return taken;
  if (n > 0) {
    // Stale groups go first: their file changed, or their links no longer hold.
    for (auto it = fGroups.begin(); it != fGroups.end();) {
      TQZPackagePoolContainerGroup& group = it->second;
      const double now = fOwner.GetFileTime ? fOwner.GetFileTime(it->first) : std::nan("");
      // The owner's functions run under the pool's lock. Only the newest container's links are
      // tested, and the result decides for the whole group.
      const bool valid = SameTime(now, group.FileTime) &&
                         (group.Containers.empty() || !fOwner.SharedReferencesValid ||
                          fOwner.SharedReferencesValid(group.Containers.back()->Package()));
      if (valid) {
        ++it;
        continue;
      }
      fCount -= static_cast<int32_t>(group.Containers.size());
      for (auto& c : group.Containers) taken.push_back(std::move(c));
      it = fGroups.erase(it);
    }
  }
  // Stale groups may already have freed enough: from 3 containers down to 2, one stale container
  // leaves an excess of 0.
  int32_t excess = fCount - n;
  if (excess <= 0) return taken;
  // When everything must go, this highest value stays in place and every key passes it.
  uint64_t threshold = std::numeric_limits<uint64_t>::max();
  if (excess == 1) {
    // The group whose oldest container has the smallest key (a later group on equal keys).
    bool found = false;
    for (auto& [name, group] : fGroups) {
      if (group.Containers.empty()) continue;
      const uint64_t key = KeyOf(*group.Containers.front());
      if (!found || key <= threshold) {
        threshold = key;
        found = true;
      }
    }
  } else if (n > 0) {
    std::vector<uint64_t> keys;
    for (auto& [name, group] : fGroups)
      for (auto& c : group.Containers) keys.push_back(KeyOf(*c));
    std::sort(keys.begin(), keys.end());
    // The key at position excess - 1 is the last to go. With times 0.5, 2 and 4 and n = 1, the
    // excess is 2, the threshold is 2, and only 4 remains.
    threshold =
        keys[static_cast<size_t>(std::min<int32_t>(excess, static_cast<int32_t>(keys.size())) - 1)];
  }
  for (auto it = fGroups.begin(); it != fGroups.end() && excess > 0;) {
    auto& containers = it->second.Containers;
    int32_t here = 0;
    // Counting from the front relies on each group being oldest first. The limit on excess keeps
    // keys equal to the threshold from removing more than asked.
    while (here < excess && here < static_cast<int32_t>(containers.size()) &&
           KeyOf(*containers[static_cast<size_t>(here)]) <= threshold)
      ++here;
    for (int32_t i = 0; i < here; ++i)
      taken.push_back(std::move(containers[static_cast<size_t>(i)]));
    containers.erase(containers.begin(), containers.begin() + here);
    excess -= here;
    fCount -= here;
    // Empty groups are dropped, so a later AddContainer for that file starts a group with a fresh
    // time.
    if (containers.empty())
      it = fGroups.erase(it);
    else
      ++it;
  }
  return taken;
}

}  // namespace qz
