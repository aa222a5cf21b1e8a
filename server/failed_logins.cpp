/*
 * Keeps a ring of failure times for each normalized user name and refuses a login while enough of
 * them are recent. The limits are fetched afresh, before the lock is taken, by each call that
 * applies them. Checks and listings share the lock, while recording and dropping take it
 * exclusively.
 */
#include "server/failed_logins.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "server/users.h"

namespace qz {

TQZFailedLoginLimiter::TQZFailedLoginLimiter(TLimitsFn limits, TClockFn clock)
    : fLimits(std::move(limits)), fClock(std::move(clock)) {}

void TQZFailedLoginLimiter::CheckLoginAllowed(std::string_view userName) const {
  const TQZFailedLoginLimits limits = fLimits ? fLimits() : TQZFailedLoginLimits{};
  if (limits.CountLimit <= 0) return;
  const size_t limit = static_cast<size_t>(limits.CountLimit);
  bool refused = false;
  {
    std::shared_lock guard(fLock);
    auto it = fRecords.find(TQZOrmelinUsers::NameKey(userName));
    if (it != fRecords.end() && it->second->Count() >= limit) {
      // After the limit is lowered, a ring stays larger until the next failure resizes it, so the
      // check counts back from the newest entry. With 5 entries and a limit of 3 this reads At(2),
      // the third newest.
      const uint64_t oldest = it->second->At(it->second->Count() - limit);
      // With a window of 60000, an age of 59999 still refuses and 60000 admits.
      refused = limits.TimeoutMs < 0 || Now() - oldest < static_cast<uint64_t>(limits.TimeoutMs);
    }
  }
  // Raised after the shared lock is released, so building the error does not hold up writers.
  if (refused) CreateError(SMaxLoginAttemptsExceeded.Text())->Raise();
}

void TQZFailedLoginLimiter::RegisterFailedLogin(std::string_view userName) {
  const TQZFailedLoginLimits limits = fLimits ? fLimits() : TQZFailedLoginLimits{};
  if (limits.CountLimit <= 0) return;
  const size_t limit = static_cast<size_t>(limits.CountLimit);
  // Names are one account whatever their letter case, as the accounts find them.
  std::string key = TQZOrmelinUsers::NameKey(userName);
  std::unique_lock guard(fLock);
  auto it = fRecords.find(key);
  if (it != fRecords.end())
    it->second->Resize(limit);
  else
    it = fRecords.emplace(std::move(key), std::make_unique<TQZRingBuffer<uint64_t>>(limit)).first;
  it->second->Push(Now());
}

void TQZFailedLoginLimiter::ClearAgedFailedLogins(std::string_view userName) {
  const TQZFailedLoginLimits limits = fLimits ? fLimits() : TQZFailedLoginLimits{};
  if (limits.TimeoutMs < 0) return;
  std::unique_lock guard(fLock);
  auto it = fRecords.find(TQZOrmelinUsers::NameKey(userName));
  if (it == fRecords.end()) return;
  // The newest failure decides for the whole record: with failures at 1000 and 50000 and a window
  // of 60000, both stay until 110000. The count comes first because Newest needs a non-empty ring.
  if (it->second->Count() == 0 ||
      Now() - it->second->Newest() >= static_cast<uint64_t>(limits.TimeoutMs))
    fRecords.erase(it);
}

void TQZFailedLoginLimiter::Clear() {
  std::unique_lock guard(fLock);
  fRecords.clear();
}

std::vector<uint64_t> TQZFailedLoginLimiter::Failures(std::string_view userName) const {
  std::vector<uint64_t> result;
  std::shared_lock guard(fLock);
  auto it = fRecords.find(TQZOrmelinUsers::NameKey(userName));
  if (it == fRecords.end()) return result;
  for (size_t i = 0; i < it->second->Count(); ++i) result.push_back(it->second->At(i));
  return result;
}

void TQZFailedLoginLimiter::LogFailedLogin(std::string_view userName, std::string_view reason,
                                           const TQZLoginClientInfo& client) {
  std::vector<std::string_view> names = {"USER_NAME", "REASON"};
  std::vector<TVarRec> args = {TVarRec(userName), TVarRec(reason)};
  // A host is logged only along with an address, and headers only along with a host.
  if (!client.Address.empty()) {
    names.push_back("CLIENT_IP");
    args.emplace_back(client.Address);
    if (!client.Host.empty()) {
      names.push_back("CLIENT_HOST");
      args.emplace_back(client.Host);
      if (!client.Headers.empty()) {
        names.push_back("HEADERS");
        args.emplace_back(client.Headers);
      }
    }
  }
  LogMessageEx(llWarn, SFailedToLogIntoAccount.Text(), names, args);
}

}  // namespace qz
