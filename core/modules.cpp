#include "core/modules.h"

#include <atomic>

#include "core/core_intf.h"
#include "core/enum_registry.h"
#include "core/exceptions.h"
#include "core/log.h"
#include "core/object.h"
#include "core/sysutils.h"
#include "core/value_handlers.h"

namespace qz {

namespace {
std::atomic<bool> gInitialized{false};

// An error escaping an object's disposal chain cannot propagate out of Release(): it is logged.
void LogDisposeError(const TQZObject* /*obj*/, std::exception_ptr error) noexcept {
  try {
    if (ExceptionPtr e = AsException(error)) {
      LogException(llError, *e);
    } else {
      DisposeUnknownException(error);
    }
  } catch (...) {
  }
}
}  // namespace

void InitializeModules() {
  if (gInitialized.exchange(true)) return;
  // Order matters: the logging facade before the exception classes, which install the
  // exception factory; later libraries follow in layer order.
  RegisterSystemUtils();  // masks floating-point exceptions process-wide
  RegisterExceptionClasses();
  SetDisposeErrorHook(&LogDisposeError);
  RegisterStdVariableManagers();  // value handlers, before the enumeration registries
  RegisterCoreEnums();
  RegisterCorePropMetadata();  // generated from core/core.idl
}

void FinalizeModules() {
  if (!gInitialized.exchange(false)) return;
  SetDisposeErrorHook(nullptr);
  FinalizeLog();
  TQZDisposed::Finalize();
}

}  // namespace qz
