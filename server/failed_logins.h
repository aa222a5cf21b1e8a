// The failed-login limiter of the server: for each user name the times of its most recent
// failed logins, and the refusal of further logins for that name while too many failures lie
// within a time window.
//
//     TQZFailedLoginLimiter limiter([&] { return TQZFailedLoginLimits{3, 60000}; });
//     limiter.CheckLoginAllowed("ann");     // raises after three failures within a minute
//     limiter.RegisterFailedLogin("ann");   // a wrong password
//     limiter.ClearAgedFailedLogins("ann"); // after a successful login
//
// The limits are read on every call: a limit of 0 or less switches the limiter off (nothing
// is recorded, nothing refused); a negative window never lets a failure age, so a name with
// that many failures stays refused until the server restarts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/format.h"
#include "core/threads/sync.h"

namespace qz {

inline constexpr TQZMessage<0> SMaxLoginAttemptsExceeded =
    "Maximum number of account login attempts was exceeded";
inline constexpr TQZMessage<1> SFailedToLogIntoAccount = "Failed to log into %s account";

// A fixed-capacity ring of values, oldest first.
template <class T>
class TQZRingBuffer {
 public:
  explicit TQZRingBuffer(size_t capacity) : fValues(capacity) {}

  size_t Capacity() const noexcept { return fValues.size(); }
  size_t Count() const noexcept { return fCount; }
  // The i-th value in time order (0: the oldest kept).
  const T& At(size_t i) const { return fValues[(fPosition + i) % fValues.size()]; }
  const T& Newest() const { return At(fCount - 1); }

  // A full ring overwrites its oldest value.
  void Push(const T& value) {
    if (fValues.empty()) return;
    if (fCount < fValues.size()) {
      fValues[fCount++] = value;
      return;
    }
    fValues[fPosition] = value;
    fPosition = (fPosition + 1) % fValues.size();
  }
  // Keeps the newest min(count, capacity) values in time order.
  void Resize(size_t capacity) {
    if (capacity == fValues.size()) return;
    const size_t kept = std::min(fCount, capacity);
    std::vector<T> values(capacity);
    for (size_t i = 0; i < kept; ++i) values[i] = At(fCount - kept + i);
    fValues = std::move(values);
    fCount = kept;
    fPosition = 0;
  }

 private:
  std::vector<T> fValues;
  size_t fCount = 0;
  size_t fPosition = 0;  // the oldest value once the ring is full
};

// The two settings the limiter reads (FailedLoginCountLimit, FailedLoginTimeout).
struct TQZFailedLoginLimits {
  int32_t CountLimit = -1;  // <= 0: no limit
  int32_t TimeoutMs = -1;   // < 0: failures never age
};

// Where a failed login came from (all empty for the local server).
struct TQZLoginClientInfo {
  std::string Address;
  std::string Host;
  std::string Headers;
};

class TQZFailedLoginLimiter {
 public:
  using TLimitsFn = std::function<TQZFailedLoginLimits()>;
  using TClockFn = std::function<uint64_t()>;  // milliseconds

  // clock: the tick count (TickCount64 when empty).
  explicit TQZFailedLoginLimiter(TLimitsFn limits, TClockFn clock = {});

  // Raises "Maximum number of account login attempts was exceeded" while the name holds
  // CountLimit failures of which the oldest is younger than the window.
  void CheckLoginAllowed(std::string_view userName) const;
  // Records a failure of the name (the ring follows a changed limit).
  void RegisterFailedLogin(std::string_view userName);
  // Drops the name's record once its newest failure is at least the window old.
  void ClearAgedFailedLogins(std::string_view userName);
  // The warning "Failed to log into %s account" with USER_NAME, REASON and what is known of
  // the client (CLIENT_IP, then CLIENT_HOST, then HEADERS).
  static void LogFailedLogin(std::string_view userName, std::string_view reason,
                             const TQZLoginClientInfo& client);
  // Drops every record.
  void Clear();

  // The failures recorded for a name, oldest first (tests and diagnostics).
  std::vector<uint64_t> Failures(std::string_view userName) const;

 private:
  uint64_t Now() const { return fClock ? fClock() : TickCount64(); }

  const TLimitsFn fLimits;
  const TClockFn fClock;
  mutable TQZSRWLock fLock;
  std::map<std::string, std::unique_ptr<TQZRingBuffer<uint64_t>>, std::less<>> fRecords;
};

}  // namespace qz
