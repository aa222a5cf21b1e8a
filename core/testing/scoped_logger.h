// Test helper: installs a logger and a level mask for one scope and restores the previous
// logger and mask afterwards.
#pragma once

#include "core/log/log.h"

namespace qz {

class ScopedLogger {
 public:
  explicit ScopedLogger(Ref<IQZLogger> logger, TQZLogLevels levels = llAll)
      : fSavedLogger(GetLogger()), fSavedLevels(GetLogLevels()) {
    SetLogLevels(levels);
    SetLogger(logger);
  }
  explicit ScopedLogger(IQZLogger* logger, TQZLogLevels levels = llAll)
      : ScopedLogger(Ref<IQZLogger>(logger), levels) {}
  ~ScopedLogger() {
    SetLogger(fSavedLogger);
    SetLogLevels(fSavedLevels);
  }
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;

 private:
  Ref<IQZLogger> fSavedLogger;
  TQZLogLevels fSavedLevels;
};

}  // namespace qz
