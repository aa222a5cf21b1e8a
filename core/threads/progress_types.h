// The status of a progress tracker process, its sets and the state record, apart from
// core/threads/progress_process.h so that the generated interface declarations can use them.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"
#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

QZ_ENUM(QZ_ProgressTracker, TQZProgressTrackerProcessStatus, uint8_t, ptpsNotStarted,
        ptpsProcessing, ptpsNotResponding, ptpsCompleted, ptpsExplicitCanceled, ptpsError,
        ptpsParentCanceled, ptpsParentError)

// A set of statuses: bit k stands for status k.
using TQZProgressTrackerProcessStatuses = TQZSet<TQZProgressTrackerProcessStatus, uint8_t>;
inline constexpr TQZProgressTrackerProcessStatuses kNoStatuses{};
inline constexpr TQZProgressTrackerProcessStatuses kAllStatuses =
    TQZProgressTrackerProcessStatuses::FromBits(0xFF);
// ptpsNotStarted, ptpsProcessing, ptpsNotResponding.
inline constexpr TQZProgressTrackerProcessStatuses kActiveStatuses{ptpsNotStarted, ptpsProcessing,
                                                                   ptpsNotResponding};
// ptpsCompleted .. ptpsParentError.
inline constexpr TQZProgressTrackerProcessStatuses kTerminalStatuses{
    ptpsCompleted, ptpsExplicitCanceled, ptpsError, ptpsParentCanceled, ptpsParentError};
constexpr bool IsTerminalStatus(TQZProgressTrackerProcessStatus s) noexcept {
  return s >= ptpsCompleted;
}

// The unset date-time.
inline constexpr TDateTime kNoDateTime = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------
// State record (field names are those of the remote protocol).
struct TQZProgressTrackerProcessState {
  std::string Number;
  std::string Caption;
  bool InfiniteProcess = false;
  bool HasChildProcesses = false;
  TQZProgressTrackerProcessStatus Status = ptpsNotStarted;
  int32_t PercentCompleted = 0;
  TDateTime StartTime = kNoDateTime;
  TDateTime FinishTime = kNoDateTime;
  TDateTime ProcessTime = kNoDateTime;
  std::string Message;
  TQZExceptionInfo ErrorDetails;
  bool IsChildError = false;
};

}  // namespace qz
