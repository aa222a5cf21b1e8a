// Test helper: fixes the C library's time zone (TZ) for one scope and restores the previous one.
#pragma once

#include <time.h>

#include "core/testing/scoped_env.h"

namespace qz {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : fEnv("TZ", tz) { tzset(); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // Declared first, so destroyed last: re-reads TZ after fEnv has restored it.
  struct TTzsetOnExit {
    ~TTzsetOnExit() { tzset(); }
  } fTzsetOnExit;
  ScopedEnv fEnv;
};

}  // namespace qz
