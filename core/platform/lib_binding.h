// Libraries loaded on first use. Each library is described by one TDelayedLibrary, each of its
// functions by one call cell; callers call through the cell and never test it:
//
//     QZ_DELAYED_LIBRARY(PcreLibrary, "pcre2-8.dll");
//     QZ_DELAYED_PROC(PcreLibrary, pcre2_compile_8,
//                     pcre2_code_8*(const uint8_t*, size_t, uint32_t, int*, size_t*, void*));
//     ... pcre2_compile_8(pattern, length, 0, &error, &offset, nullptr) ...
//
// The first call loads the library (by the name the system knows it under, mapped to the
// platform's file name by LibraryFileName), looks the function up, stores its address in the
// cell and calls it with the caller's arguments; later calls go straight through the cell.
// A failure raises EOSError at the call site and leaves the cell unbound, so the next call
// tries again (after a load failure the library is loaded again). Libraries are never
// unloaded. The floating-point environment is the same after a load as before it, whatever
// the library's initialisation did to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qz {

class Exception;

// Exception stack traces. While the switch is on, every exception raised through Raise()
// records up to TracedExceptionFrames return addresses as its stack-trace text; while it is
// off only access violations do. Off at start; the server sets it from its TraceExceptions
// setting at start-up and whenever the settings are applied again.
inline constexpr uint32_t TracedExceptionFrames = 1024;
extern std::atomic<bool> TraceExceptionsFlag;
void SetTraceExceptions(bool flag) noexcept;
// The number of frames Raise() records for e: 0 when e's class opts out
// (Exception::RecordsStackTrace); else TracedExceptionFrames while tracing is on or when e is
// an access violation (EAccessViolation or a descendant), else 0.
uint32_t ExceptionFrameCount(const Exception& e) noexcept;

// Error codes the binding failures carry (EOSError::ErrorCode).
inline constexpr int32_t DelayedLoadLibraryError = 126;  // the library cannot be loaded
inline constexpr int32_t DelayedLoadProcError = 127;     // the library lacks the function

// The platform's file name of a library the system names by its Windows file name
// ("alglib.dll" -> "libalglib.so.3.19"); names without an entry are answered unchanged, so a
// path or a soname may be given directly.
std::string LibraryFileName(std::string_view name);

// One per library: the name passed to the loader and the handle, set once when loaded.
struct TDelayedLibrary {
  const char* Name;  // as the system knows the library (see LibraryFileName)
  std::atomic<void*> Handle{nullptr};

  constexpr explicit TDelayedLibrary(const char* name) noexcept : Name(name) {}
  TDelayedLibrary(const TDelayedLibrary&) = delete;
  TDelayedLibrary& operator=(const TDelayedLibrary&) = delete;
  bool Loaded() const noexcept { return Handle.load(std::memory_order_acquire) != nullptr; }
};

// The address of function in library, loading the library when needed; nullptr on failure,
// with the failure kept for the calling thread's RaiseDelayedLoadError.
void* DelayedLoadResolve(TDelayedLibrary& library, const char* function) noexcept;
// Raises the calling thread's last binding failure:
//   "Failed to load library %s. (Code: %d) %s" (library file name, 126, the loader's text) or
//   "Failed to get proc address for %s (%s). (Code: %d) %s" (function, library file name,
//   127, the loader's text), as EOSError with that code. An exception raised while loading
//   is appended as "Exception: <its message>".
[[noreturn]] void RaiseDelayedLoadError();

// The call cell of one function.
template <class Signature>
class TDelayedProc;

template <class R, class... A>
class TDelayedProc<R(A...)> {
 public:
  using TFunction = R (*)(A...);

  constexpr TDelayedProc(TDelayedLibrary& library, const char* name, TFunction stub) noexcept
      : fLibrary(&library), fName(name), fCell(stub), fStub(stub) {}
  TDelayedProc(const TDelayedProc&) = delete;
  TDelayedProc& operator=(const TDelayedProc&) = delete;

  R operator()(A... args) const { return fCell.load(std::memory_order_relaxed)(args...); }
  bool Bound() const noexcept { return fCell.load(std::memory_order_relaxed) != fStub; }
  // Points a bound cell at fn and answers the function it called before: a test puts a
  // stand-in in front of a library's function (the stand-in calling on to it) and puts the
  // function back after. An unbound cell is left as it is (nullptr): its first call would
  // overwrite the stand-in.
  TFunction Exchange(TFunction fn) noexcept {
    if (!Bound()) return nullptr;
    return fCell.exchange(fn, std::memory_order_relaxed);
  }
  const char* Name() const noexcept { return fName; }

  // The first target of the cell: binds, then continues into the function.
  template <TDelayedProc* Self>
  static R BindStub(A... args) {
    void* address = DelayedLoadResolve(*Self->fLibrary, Self->fName);
    if (!address) RaiseDelayedLoadError();
    TFunction fn = reinterpret_cast<TFunction>(address);
    Self->fCell.store(fn, std::memory_order_relaxed);
    return fn(args...);
  }

 private:
  TDelayedLibrary* fLibrary;
  const char* fName;
  std::atomic<TFunction> fCell;
  TFunction fStub;
};

}  // namespace qz

// Declares a library record (at namespace scope).
#define QZ_DELAYED_LIBRARY(Var, WindowsName) \
  inline ::qz::TDelayedLibrary Var { WindowsName }

// Declares the call cell Func for the export named Func with the given signature.
#define QZ_DELAYED_PROC(Library, Func, ...)                           \
  inline ::qz::TDelayedProc<__VA_ARGS__> Func {                       \
    Library, #Func, &::qz::TDelayedProc<__VA_ARGS__>::BindStub<&Func> \
  }
// As QZ_DELAYED_PROC with an export name different from the cell's name.
#define QZ_DELAYED_PROC_NAMED(Library, Func, ExportName, ...)              \
  inline ::qz::TDelayedProc<__VA_ARGS__> Func {                            \
    Library, ExportName, &::qz::TDelayedProc<__VA_ARGS__>::BindStub<&Func> \
  }
