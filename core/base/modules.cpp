#include "core/base/modules.h"

#include <atomic>

#include "core/base/object.h"
#include "core/core_intf.h"
#include "core/errors/exceptions.h"
#include "core/errors/queued_exceptions.h"
#include "core/log/log.h"
#include "core/log/logger_file.h"
#include "core/platform/sysutils.h"
#include "core/registry/class_factory.h"
#include "core/registry/prop_manager.h"
#include "core/registry/registries.h"
#include "core/text/collation.h"
#include "core/text/locale_format.h"
#include "core/text/locales.h"
#include "core/text/regex.h"
#include "core/threads/execution_context.h"
#include "core/threads/progress_process.h"
#include "core/threads/thread_context.h"
#include "core/threads/thread_pool.h"
#include "core/values/enum_registry.h"
#include "core/values/value_handlers.h"

namespace qz {

namespace {
std::atomic<bool> gInitialized{false};

// An error escaping an object's disposal chain cannot propagate out of Release(): it is logged.
void LogDisposeError(const TQZObject* /*obj*/, std::exception_ptr error) noexcept {
  LogCaughtException(error);
}
}  // namespace

void InitializeModules() {
  if (gInitialized.exchange(true)) return;
  // Order matters: the logging facade before the exception classes, which install the
  // exception factory; later libraries follow in layer order.
  RegisterSystemUtils();  // masks floating-point exceptions process-wide
  RegisterLogEngine();    // start time and the program, user and computer names of log lines
  RegisterExceptionClasses();
  SetDisposeErrorHook(&LogDisposeError);
  RegisterSystemInterfaceInfo();  // IUnknown's interface-info registration, the tree's root
  RegisterStdVariableManagers();  // value handlers, before the enumeration registries
  RegisterCoreEnums();
  RegisterProgressTrackerEnums();  // "Process status" captions
  RegisterLocatorsAndVendors();    // scopes, locators, vendors, class factories
  RegisterCorePropMetadata();      // generated from core/core.idl
  RegisterThreadContextHooks();    // pool tasks carry the submitter's thread context
}

void FinalizeModules() {
  if (!gInitialized.exchange(false)) return;
  FinalizeThreadPool();  // first: its tasks may still use everything below
  UnregisterThreadContextHooks();
  FinalizeInterfacePropManager();  // before the tables it was read from
  FinalizeCorePropMetadata();      // generated from core/core.idl
  UnregisterLocatorsAndVendors();
  FinalizeCoreEnums();
  UnregisterStdVariableManagers();
  UnregisterSystemInterfaceInfo();
  FinalizeRegExCache();
  FinalizeSupportedLocales();
  FinalizeLocaleFormat();  // the shared settings record, then the collators below it
  FinalizeCollation();
  FinalizeQueuedExceptions();
  FinalizeExecutionContext();
  SetDisposeErrorHook(nullptr);
  FinalizeLoggerLog4D();  // writes the queued log records, closes the log files
  FinalizeLog();
  TQZDisposed::Finalize();
}

}  // namespace qz
