/*
 * Reaches the 1C platform through a shared library loaded at run time, whose path comes from
 * Set1CPlatformLibrary or the environment. Bind loads it on first need and again after the path
 * changes; class checks and object creation both go through it. Whether a connector is registered
 * is looked up once and remembered until the path is set again. The As1C functions unpack values
 * and throw on any other type.
 */
#include "nodes/io/db/onec/onec_platform.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "core/errors/exceptions.h"

namespace qz {

namespace {

using TClassExists = bool (*)(const char*);
using TCreateObject = T1CObject* (*)(const char*);
using TLastError = const char* (*)();

// Lock guards all the other fields. The handle and the three entries belong to Loaded, not to
// Path: after a change of path they stay until Bind succeeds with the new one.
struct TPlatformLibrary {
  std::mutex Lock;
  bool Configured = false;
  std::string Path;
  std::string Loaded;  // the path the handle belongs to
  void* Handle = nullptr;
  TClassExists ClassExists = nullptr;
  TCreateObject CreateObject = nullptr;
  TLastError LastError = nullptr;
};

TPlatformLibrary& Library() {
  static TPlatformLibrary library;
  return library;
}

// The setting's first value: the environment's (under the lock).
void Configure(TPlatformLibrary& lib) {
  if (lib.Configured) return;
  lib.Configured = true;
  if (const char* env = std::getenv("TAVRELO_1C_PLATFORM_LIBRARY"); env && *env) lib.Path = env;
}

// The library's entries, loaded on first use (under the lock); false without a library.
bool Bind(TPlatformLibrary& lib, std::string& error) {
  Configure(lib);
  if (lib.Path.empty()) {
    error = "The 1C:Enterprise platform is not installed on this computer";
    return false;
  }
  if (lib.Handle && lib.Loaded == lib.Path) return true;
  // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
  // library's symbols from others loaded later.
  void* handle = ::dlopen(lib.Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = ::dlerror();
    error =
        "Failed to load the 1C:Enterprise platform library " + lib.Path + ": " + (text ? text : "");
    return false;
  }
  auto exists = reinterpret_cast<TClassExists>(::dlsym(handle, "Tavrelo1CClassExists"));
  auto create = reinterpret_cast<TCreateObject>(::dlsym(handle, "Tavrelo1CCreateObject"));
  auto last = reinterpret_cast<TLastError>(::dlsym(handle, "Tavrelo1CLastError"));
  // The fields are set only after all three entries are found, so they never mix two libraries.
  if (!exists || !create || !last) {
    error = "The library " + lib.Path + " is not a 1C:Enterprise platform library";
    return false;  // the handle stays loaded: libraries are never unloaded
  }
  lib.Handle = handle;
  lib.Loaded = lib.Path;
  lib.ClassExists = exists;
  lib.CreateObject = create;
  lib.LastError = last;
  return true;
}

std::atomic<int32_t> gConnectorState{0};  // 0 unknown, 1 absent, 2 present
std::atomic<int32_t> gConnectorLookups{0};
std::mutex gConnectorLock;

}  // namespace

T1CObjectPtr As1CObject(const T1CValue& value, std::string_view what) {
  // A null pointer counts as no object, so the result is never null.
  if (const T1CObjectPtr* p = std::get_if<T1CObjectPtr>(&value); p && *p) return *p;
  throw E1CPlatformError(std::string(what) + ": not an object");
}

// No conversion takes place: a text "5" throws.
double As1CNumber(const T1CValue& value, std::string_view what) {
  if (const double* p = std::get_if<double>(&value)) return *p;
  throw E1CPlatformError(std::string(what) + ": not a number");
}

std::string As1CText(const T1CValue& value, std::string_view what) {
  if (const std::string* p = std::get_if<std::string>(&value)) return *p;
  throw E1CPlatformError(std::string(what) + ": not a text");
}

bool As1CBoolean(const T1CValue& value, std::string_view what) {
  if (const bool* p = std::get_if<bool>(&value)) return *p;
  throw E1CPlatformError(std::string(what) + ": not a Boolean");
}

void Set1CPlatformLibrary(std::string path) {
  TPlatformLibrary& lib = Library();
  {
    std::lock_guard guard(lib.Lock);
    // Marks the setting as made, so the environment no longer replaces it, even when path is
    // empty.
    lib.Configured = true;
    lib.Path = std::move(path);
  }
  // Called after the library lock is released: Is1CConnectorPresent takes the connector lock first
  // and the library lock second, and the opposite order here could deadlock.
  Reset1CConnectorCheck();
}

std::string Get1CPlatformLibrary() {
  TPlatformLibrary& lib = Library();
  std::lock_guard guard(lib.Lock);
  Configure(lib);
  return lib.Path;
}

bool Is1CClassRegistered(std::string_view progId) {
  TPlatformLibrary& lib = Library();
  std::lock_guard guard(lib.Lock);
  std::string error;
  if (!Bind(lib, error)) return false;
  return lib.ClassExists(std::string(progId).c_str());
}

T1CObjectPtr Create1CObject(std::string_view progId) {
  TPlatformLibrary& lib = Library();
  TCreateObject create = nullptr;
  TLastError last = nullptr;
  {
    std::lock_guard guard(lib.Lock);
    std::string error;
    if (!Bind(lib, error))
      EOSError(error, static_cast<int32_t>(0x800401F3)).Raise();  // CO_E_CLASSSTRING
    create = lib.CreateObject;
    last = lib.LastError;
  }
  // Runs outside the lock, so a slow creation doesn't hold up other callers. The copied entries
  // stay valid if the path changes meanwhile, because libraries are never unloaded.
  T1CObject* object = create(std::string(progId).c_str());
  if (!object) {
    const char* text = last();
    EOSError("Invalid class string \"" + std::string(progId) + "\"" +
                 (text && *text ? std::string(": ") + text : std::string()),
             static_cast<int32_t>(0x800401F3))
        .Raise();
  }
  return T1CObjectPtr(object);
}

bool Is1CConnectorPresent() {
  int32_t state = gConnectorState.load(std::memory_order_acquire);
  if (state != 0) return state == 2;
  std::lock_guard guard(gConnectorLock);
  // Asked again under the lock, since another thread may have finished the lookup while this one
  // waited.
  state = gConnectorState.load();
  if (state != 0) return state == 2;
  gConnectorLookups.fetch_add(1);
  bool present = false;
  // One registered version is enough, so the search stops at the first hit.
  for (const char* progId :
       {"V83.COMConnector", "V82.COMConnector", "V81.COMConnector", "V8.COMConnector"}) {
    if (Is1CClassRegistered(progId)) {
      present = true;
      break;
    }
  }
  gConnectorState.store(present ? 2 : 1, std::memory_order_release);
  return present;
}

void Reset1CConnectorCheck() noexcept {
  // Waits for a lookup under way, so its answer for the former path is stored first and then
  // cleared.
  std::lock_guard guard(gConnectorLock);
  gConnectorState.store(0);
  gConnectorLookups.store(0);
}

int32_t Get1CConnectorLookups() noexcept { return gConnectorLookups.load(); }

}  // namespace qz
