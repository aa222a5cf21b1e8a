#include "core/platform/lib_binding.h"

#include <dlfcn.h>
#include <fenv.h>

#include <cerrno>
#include <exception>
#include <string>

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"
#include "core/platform/sysutils.h"

namespace qz {
namespace {

constexpr const char SFailLoadLibrary[] = "Failed to load library %s. (Code: %d) %s";
constexpr const char SFailGetProcAddress[] =
    "Failed to get proc address for %s (%s). (Code: %d) %s";
constexpr const char SFailException[] = "Exception: %s";

struct TLibraryName {
  const char* SystemName;
  const char* FileName;
};

// The libraries the system binds on first use, by the names it knows them under.
constexpr TLibraryName LibraryNames[] = {
    {"mkl_64.dll", "liblapacke.so.3"},  // LAPACKE over OpenBLAS; CBLAS through its dependencies
    {"alglib.dll", "libalglib.so.3.19"},     {"liblinear.dll", "liblinear.so.4"},
    {"ChakraCore.dll", "libmozjs-102.so.0"}, {"pcre2-8.dll", "libpcre2-8.so.0"},
    {"chbridge.dll", "libchbridge.so"},      {"schannel.dll", "libssl.so.3"},
    {"secur32.dll", "libssl.so.3"},          {"crypt32.dll", "libcrypto.so.3"},
    {"sqlite3.dll", "libsqlite3.so.0"},      {"sqlcipher.dll", "libsqlcipher.so.0"},
};

// The calling thread's last binding failure.
struct TDelayedLoadFailure {
  bool MissingProc = false;  // false: the library could not be loaded
  std::string LoaderText;
  bool HasLoadException = false;
  std::string LoadExceptionText;
  std::string Library;
  std::string Function;
};
thread_local TDelayedLoadFailure tFailure;

// Loads a library and puts the floating-point environment back as it was before.
void* LoadKeepingFloatEnv(const std::string& file) {
  fenv_t saved;
  ::fegetenv(&saved);
  void* handle = nullptr;
  tFailure.HasLoadException = false;
  tFailure.LoadExceptionText.clear();
  try {
    handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* text = ::dlerror();
      tFailure.LoaderText = text ? text : "";
    }
  } catch (const std::exception& e) {
    tFailure.HasLoadException = true;
    tFailure.LoadExceptionText = e.what();
    tFailure.LoaderText.clear();
  } catch (...) {
    tFailure.HasLoadException = true;
    tFailure.LoadExceptionText = "unknown exception";
    tFailure.LoaderText.clear();
  }
  ::fesetenv(&saved);
  return handle;
}

}  // namespace

std::atomic<bool> TraceExceptionsFlag{false};

void SetTraceExceptions(bool flag) noexcept {
  TraceExceptionsFlag.store(flag, std::memory_order_relaxed);
}

uint32_t ExceptionFrameCount(const Exception& e) noexcept {
  if (!e.RecordsStackTrace()) return 0;
  if (TraceExceptionsFlag.load(std::memory_order_relaxed)) return TracedExceptionFrames;
  return e.InheritsFrom(EAccessViolation::StaticClass()) ? TracedExceptionFrames : 0;
}

std::string LibraryFileName(std::string_view name) {
  for (const TLibraryName& entry : LibraryNames) {
    if (SameText(entry.SystemName, name)) return entry.FileName;
  }
  return std::string(name);
}

void* DelayedLoadResolve(TDelayedLibrary& library, const char* function) noexcept {
  try {
    void* handle = library.Handle.load(std::memory_order_acquire);
    if (!handle) {
      std::string file = LibraryFileName(library.Name);
      void* loaded = LoadKeepingFloatEnv(file);
      if (!loaded) {
        tFailure.MissingProc = false;
        tFailure.Library = file;
        tFailure.Function = function;
        return nullptr;
      }
      void* expected = nullptr;
      if (library.Handle.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
        handle = loaded;
      } else {
        ::dlclose(loaded);  // another thread published its handle first
        handle = expected;
      }
    }
    ::dlerror();
    void* address = ::dlsym(handle, function);
    if (!address) {
      const char* text = ::dlerror();
      tFailure.MissingProc = true;
      tFailure.LoaderText = text ? text : "";
      tFailure.HasLoadException = false;
      tFailure.LoadExceptionText.clear();
      tFailure.Library = LibraryFileName(library.Name);
      tFailure.Function = function;
    }
    return address;
  } catch (...) {  // out of memory while recording the failure
    return nullptr;
  }
}

void RaiseDelayedLoadError() {
  const TDelayedLoadFailure& f = tFailure;
  errno = 0;  // the message is built here, not from the system's text for errno
  OwnedException e;
  if (f.MissingProc) {
    e = CreateErrorFmtOfClass(SFailGetProcAddress,
                              {f.Function, f.Library, DelayedLoadProcError, f.LoaderText},
                              ExceptClassOf<EOSError>);
  } else {
    e = CreateErrorFmtOfClass(SFailLoadLibrary, {f.Library, DelayedLoadLibraryError, f.LoaderText},
                              ExceptClassOf<EOSError>);
    if (f.HasLoadException) {
      std::string message = e->Message();
      if (!message.empty()) {
        if (message.back() != '.') message += '.';
        message += ' ';
      }
      message += Format(SFailException, {f.LoadExceptionText});
      e->SetMessage(std::move(message));
    }
  }
  if (auto* os = dynamic_cast<EOSError*>(e.get()))
    os->SetErrorCode(f.MissingProc ? DelayedLoadProcError : DelayedLoadLibraryError);
  e->Raise();
}

}  // namespace qz
