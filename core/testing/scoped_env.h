// Test helper: sets (or removes) one environment variable for a scope and restores it.
#pragma once

#include <stdlib.h>

#include <string>

namespace qz {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : fName(name) {
    const char* old = getenv(name);
    fHad = old != nullptr;
    if (fHad) fOld = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (fHad)
      setenv(fName.c_str(), fOld.c_str(), 1);
    else
      unsetenv(fName.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string fName;
  std::string fOld;
  bool fHad = false;
};

}  // namespace qz
