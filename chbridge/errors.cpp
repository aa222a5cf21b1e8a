/*
 * Keeps the last error text per thread, with a literal to fall back on when storing it fails.
 */
#include "chbridge/errors.h"

namespace qz::chbridge {
namespace {
thread_local std::string tLastError;
// Non-null only after a failed store; hides tLastError until a later one succeeds.
thread_local const char* tLastErrorPtr = nullptr;
}  // namespace

// The pointer may go stale at this thread's next SetLastErrorText.
const char* LastErrorText() noexcept { return tLastErrorPtr ? tLastErrorPtr : tLastError.c_str(); }

void SetLastErrorText(std::string_view text) noexcept {
  try {
    tLastError.assign(text);
    tLastErrorPtr = nullptr;
  } catch (...) {
    tLastErrorPtr = "Out of memory";
  }
}

}  // namespace qz::chbridge
