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
  std::memcpy(fCounts, other.fCounts, sizeof fCounts);
}

TQZLockedModelPackageContainer::~TQZLockedModelPackageContainer() {
  if (fLock) fLock->Unlock();
}

void TQZLockedModelPackageContainer::SetLock(Ref<TQZPackageEditLock> lock) {
  if (fLock && fLock != lock) fLock->Unlock();
  fLock = std::move(lock);
}

// ---------------------------------------------------------------------------------------
// The server's container

TQZServerModelPackageContainer::~TQZServerModelPackageContainer() {
  if (TQZModelPackage* package = std::exchange(fPackage, nullptr)) package->ReleasePackageRef();
}

bool TQZServerModelPackageContainer::HasSession(IUnknown* session) const {
  return std::find(fSessions.begin(), fSessions.end(), session) != fSessions.end();
}

bool TQZServerModelPackageContainer::AddSession(IUnknown* session) {
  if (HasSession(session)) return false;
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
// The pool

namespace {

// The key of a pooled container: its file time's stored bits, compared unsigned.
uint64_t KeyOf(const TQZServerModelPackageContainer& c) {
  return std::bit_cast<uint64_t>(c.FileTime());
}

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
  std::lock_guard lock(fLock);
  for (auto& [name, group] : fGroups)
    for (auto& c : group.Containers)
      if (c->Package()) callback(static_cast<IQZModelPackage*>(c->Package()), fCount);
}

void TQZPackagePool::AddContainer(const std::string& fileName,
                                  std::unique_ptr<TQZServerModelPackageContainer> c) {
  std::lock_guard lock(fLock);
  TQZPackagePoolContainerGroup& group = fGroups[fileName];
  if (group.Containers.empty()) group.FileTime = c->FileTime();
  group.Containers.push_back(std::move(c));
  ++fCount;
}

TQZPackagePool::TTaken TQZPackagePool::Trim(int32_t n) {
  TTaken taken;
  if (n < 0) n = 0;
  if (n >= fCount) return taken;
  if (n > 0) {
    // Stale groups go first: their file changed, or their links no longer hold.
    for (auto it = fGroups.begin(); it != fGroups.end();) {
      TQZPackagePoolContainerGroup& group = it->second;
      const double now = fOwner.GetFileTime ? fOwner.GetFileTime(it->first) : std::nan("");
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
  int32_t excess = fCount - n;
  if (excess <= 0) return taken;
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
    threshold =
        keys[static_cast<size_t>(std::min<int32_t>(excess, static_cast<int32_t>(keys.size())) - 1)];
  }
  for (auto it = fGroups.begin(); it != fGroups.end() && excess > 0;) {
    auto& containers = it->second.Containers;
    int32_t here = 0;
    while (here < excess && here < static_cast<int32_t>(containers.size()) &&
           KeyOf(*containers[static_cast<size_t>(here)]) <= threshold)
      ++here;
    for (int32_t i = 0; i < here; ++i)
      taken.push_back(std::move(containers[static_cast<size_t>(i)]));
    containers.erase(containers.begin(), containers.begin() + here);
    excess -= here;
    fCount -= here;
    if (containers.empty())
      it = fGroups.erase(it);
    else
      ++it;
  }
  return taken;
}

}  // namespace qz
