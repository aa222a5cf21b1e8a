#include "core/modules.h"

#include <atomic>

#include "core/exceptions.h"
#include "core/log.h"
#include "core/object.h"
#include "core/sysutils.h"

namespace qz {

namespace {
std::atomic<bool> gInitialized{false};
}

void InitializeModules() {
  if (gInitialized.exchange(true)) return;
  // Order matters: the logging facade before the exception classes, which install the
  // exception factory; later libraries follow in layer order.
  RegisterSystemUtils();  // masks floating-point exceptions process-wide
  RegisterExceptionClasses();
}

void FinalizeModules() {
  if (!gInitialized.exchange(false)) return;
  FinalizeLog();
  TQZDisposed::Finalize();
}

}  // namespace qz
