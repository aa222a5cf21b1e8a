// Exception classes of the run-time library and of the system.
//
// - `Exception` is the run-time base: UTF-8 message (what() returns it), one inner exception,
//   stack-trace text. Every class carries class info (ClassName() gives the exact class
//   name), and QZ_EXCEPTION generates Clone() and the typed throw behind Raise(), so an
//   exception built by the factory (core/errors/except_utils.h) is held through a base pointer and
//   thrown with its dynamic class:
//       CreateIndexError(this, "Items", i, 0, n - 1)->Raise();
//   Every exception class must use QZ_EXCEPTION and have a constructor taking the message,
//   else Raise() would throw a sliced copy and the factory could not build it.
// - Inner exceptions and aggregate items are std::shared_ptr<const Exception> (ExceptionPtr):
//   the run time copies a thrown exception, and copies share the immutable inner tree.
// - `EQZException` adds the exception type, the sender class and a counted sender reference
//   (Ref<TQZObject>): an exception that outlives its sender never points at freed memory.
//   An object that nobody references yet (an interface-counted object before its first Ref)
//   is recorded by class only, since releasing the exception's reference would destroy it.
//   A constructor must not name its own object as sender (its memory goes when it throws).
// - Objects raised that are not exceptions: in C++ anything can be thrown. A caught
//   std::exception_ptr holding a qz::Exception is used as it is (no copy); another
//   std::exception is wrapped where it is raised again, collected or handed on (std::bad_alloc
//   as EOutOfMemory, others as Exception with their what()), and logged as itself (its class
//   name and what()); any other object is disposed of with the logged warning.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/object.h"
#include "core/values/sets.h"

namespace qz {

class Exception;
using ExceptionPtr = std::shared_ptr<const Exception>;  // held inner exceptions and items
using OwnedException = std::unique_ptr<Exception>;      // built, not yet raised

// Class info plus Clone() and the typed throw behind Raise() for one exception class.
#define QZ_EXCEPTION(Cls, ParentCls)                                                   \
  QZ_CLASS(Cls, ParentCls)                                                             \
 public:                                                                               \
  using QzExceptionSelf = Cls;                                                         \
  ::qz::OwnedException Clone() const override { return std::make_unique<Cls>(*this); } \
                                                                                       \
 protected:                                                                            \
  void ThrowCopy() const override { throw Cls(*this); }                                \
                                                                                       \
 private:

// Base exception of the run-time library.
class Exception : public std::exception {
  QZ_ROOT_CLASS(Exception)

 public:
  using QzExceptionSelf = Exception;
  Exception() = default;
  explicit Exception(std::string message) : fMessage(std::move(message)) {}
  Exception(std::string message, ExceptionPtr inner)
      : fMessage(std::move(message)), fInner(std::move(inner)) {}
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  const char* what() const noexcept override { return fMessage.c_str(); }
  const std::string& Message() const noexcept { return fMessage; }
  void SetMessage(std::string message) { fMessage = std::move(message); }

  // Owned inner exception (shared by copies of this exception), nil when none.
  const ExceptionPtr& InnerException() const noexcept { return fInner; }
  void SetInnerException(ExceptionPtr inner) noexcept { fInner = std::move(inner); }

  // Stack information captured when raised; empty when none was captured.
  const std::string& StackTrace() const noexcept { return fStackTrace; }
  void SetStackTrace(std::string text) { fStackTrace = std::move(text); }
  void CopyStackInfo(const Exception& from) { fStackTrace = from.fStackTrace; }

  // A copy with the same dynamic class.
  virtual OwnedException Clone() const { return std::make_unique<Exception>(*this); }
  // Throws a copy of this exception with its dynamic class. The copy records the raiser's
  // stack (ExceptionFrameCount frames, core/platform/lib_binding.h) unless this exception already
  // carries a trace: an exception raised again keeps the trace of its first raise.
  [[noreturn]] void Raise() const;
  // False for a class whose exceptions never record a stack when raised, whatever the trace
  // switch (an expected, frequent error that is not worth the capture); its descendants
  // inherit the choice.
  virtual bool RecordsStackTrace() const noexcept { return true; }

 protected:
  virtual void ThrowCopy() const { throw Exception(*this); }

 private:
  std::string fMessage;
  ExceptionPtr fInner;
  std::string fStackTrace;
};

// The run time's conversion error (also raised by Format on a mismatch).
class EConvertError : public Exception {
  QZ_EXCEPTION(EConvertError, Exception)

 public:
  explicit EConvertError(std::string message) : Exception(std::move(message)) {}
};

// A cast to a class the object is not of.
class EInvalidCast : public Exception {
  QZ_EXCEPTION(EInvalidCast, Exception)

 public:
  explicit EInvalidCast(std::string message = "Invalid type cast")
      : Exception(std::move(message)) {}
};

// A cast to an interface the object does not support.
class EIntfCastError : public Exception {
  QZ_EXCEPTION(EIntfCastError, Exception)

 public:
  explicit EIntfCastError(std::string message = "Interface not supported")
      : Exception(std::move(message)) {}
};

// An operating-system call failed; ErrorCode is the system error code (errno).
class EOSError : public Exception {
  QZ_EXCEPTION(EOSError, Exception)

 public:
  explicit EOSError(std::string message, int32_t errorCode = 0)
      : Exception(std::move(message)), fErrorCode(errorCode) {}
  int32_t ErrorCode() const noexcept { return fErrorCode; }
  void SetErrorCode(int32_t code) noexcept { fErrorCode = code; }

 private:
  int32_t fErrorCode = 0;
};

// Silent abort of an operation (cancellation); handlers do not report it.
class EAbort : public Exception {
  QZ_EXCEPTION(EAbort, Exception)

 public:
  explicit EAbort(std::string message = "Operation aborted") : Exception(std::move(message)) {}
};

// Invalid memory access. Always records its stack when raised, whatever the trace switch.
class EAccessViolation : public Exception {
  QZ_EXCEPTION(EAccessViolation, Exception)

 public:
  explicit EAccessViolation(std::string message) : Exception(std::move(message)) {}
};

class EOutOfMemory : public Exception {
  QZ_EXCEPTION(EOutOfMemory, Exception)

 public:
  explicit EOutOfMemory(std::string message = "Out of memory") : Exception(std::move(message)) {}
};

// The run time's integer division by zero.
class EDivByZero : public Exception {
  QZ_EXCEPTION(EDivByZero, Exception)

 public:
  explicit EDivByZero(std::string message = "Division by zero") : Exception(std::move(message)) {}
};

// The run time's invalid floating-point operation.
class EInvalidOp : public Exception {
  QZ_EXCEPTION(EInvalidOp, Exception)

 public:
  explicit EInvalidOp(std::string message = "Invalid floating point operation")
      : Exception(std::move(message)) {}
};

// ---------------------------------------------------------------------------------------
// The system's own exceptions.

enum TQZExceptionType : uint8_t { etError = 0, etWarning = 1, etHint = 2 };

// The published pass count (RpcPassCount) of an exception: how many remote sessions it has
// crossed. The system's exceptions and the remote twins of the run-time kinds
// (core/errors/standard_exceptions.h) carry it; RpcPassCountOf finds it on any exception.
class TQZRpcPassCount {
 public:
  virtual ~TQZRpcPassCount() = default;
  int32_t RpcPassCount() const noexcept { return fRpcPassCount; }
  void SetRpcPassCount(int32_t count) noexcept { fRpcPassCount = count; }

 private:
  int32_t fRpcPassCount = 0;
};

// The pass count of e, nil when its class has none.
inline const TQZRpcPassCount* RpcPassCountOf(const Exception& e) noexcept {
  return dynamic_cast<const TQZRpcPassCount*>(&e);
}
inline TQZRpcPassCount* RpcPassCountOf(Exception& e) noexcept {
  return dynamic_cast<TQZRpcPassCount*>(&e);
}

class EQZException : public Exception, public TQZRpcPassCount {
  QZ_EXCEPTION(EQZException, Exception)

 public:
  explicit EQZException(std::string message, TQZExceptionType type = etError)
      : Exception(std::move(message)), fExceptionType(type) {}
  EQZException(const TQZObject* sender, std::string message, TQZExceptionType type = etError)
      : EQZException(std::move(message), type) {
    SetSender(sender);
  }
  EQZException(std::string message, ExceptionPtr inner, TQZExceptionType type = etError)
      : EQZException(std::move(message), type) {
    SetInnerException(std::move(inner));
  }
  EQZException(const TQZObject* sender, std::string message, ExceptionPtr inner,
               TQZExceptionType type = etError)
      : EQZException(sender, std::move(message), type) {
    SetInnerException(std::move(inner));
  }

  TQZExceptionType ExceptionType() const noexcept { return fExceptionType; }
  void SetExceptionType(TQZExceptionType type) noexcept { fExceptionType = type; }

  // The object that raised the error (a counted reference), nil when none.
  const Ref<TQZObject>& Sender() const noexcept { return fSender; }
  // Class of the sender; may be set without a sender.
  const TClassInfo* SenderClass() const noexcept { return fSenderClass; }
  // When obj differs from Sender: Sender = obj, SenderClass = its class (nil for nil).
  void SetSender(const TQZObject* obj) noexcept;
  // When cls differs from SenderClass: SenderClass = cls; Sender is cleared unless it is an
  // instance of exactly that class.
  void SetSenderClass(const TClassInfo* cls) noexcept;

 private:
  TQZExceptionType fExceptionType = etError;
  Ref<TQZObject> fSender;
  const TClassInfo* fSenderClass = nullptr;
};

// Registered with the remote protocol's exception classes.
class EQZSecurityException : public EQZException {
  QZ_EXCEPTION(EQZSecurityException, EQZException)

 public:
  using EQZException::EQZException;
};

// The factory's choice for a requested class that is neither an exception class nor a kind.
class EQZUndefinedException : public EQZException {
  QZ_EXCEPTION(EQZUndefinedException, EQZException)

 public:
  using EQZException::EQZException;
};

// Call of an abstract method.
class EQZAbstractException : public EQZException {
  QZ_EXCEPTION(EQZAbstractException, EQZException)

 public:
  using EQZException::EQZException;
};

// Error about one property of an object. Owner keeps the owner alive with the exception.
class EQZPropertyException : public EQZException {
  QZ_EXCEPTION(EQZPropertyException, EQZException)

 public:
  explicit EQZPropertyException(std::string message, TQZExceptionType type = etError)
      : EQZException(std::move(message), type) {}
  // Owner given as object: Sender = owner, Owner = its first interface (nil when none).
  EQZPropertyException(const TQZObject* owner, std::string propertyName, std::string message,
                       TQZExceptionType type = etError);
  // Owner given as interface: Sender = the object behind it (nil when none).
  template <class I>
  requires(std::is_base_of_v<IUnknown, I> && !std::is_base_of_v<TQZObject, I>)
      EQZPropertyException(I* owner, std::string propertyName, std::string message,
                           TQZExceptionType type = etError)
      : EQZException(std::move(message), type), fPropertyName(std::move(propertyName)) {
    SetOwnerIntf(owner);
  }
  template <class I>
  requires(std::is_base_of_v<IUnknown, I> && !std::is_base_of_v<TQZObject, I>)
      EQZPropertyException(I* owner, std::string propertyName, std::string message,
                           ExceptionPtr inner, TQZExceptionType type = etError)
      : EQZPropertyException(owner, std::move(propertyName), std::move(message), type) {
    SetInnerException(std::move(inner));
  }

  const Ref<IUnknown>& Owner() const noexcept { return fOwner; }
  const std::string& PropertyName() const noexcept { return fPropertyName; }
  void SetPropertyName(std::string name) { fPropertyName = std::move(name); }
  // Sets Sender to the owner and Owner to its first interface.
  void SetOwner(const TQZObject* owner) noexcept;
  // Sets Owner to the interface and Sender to the object behind it.
  void SetOwnerIntf(IUnknown* owner) noexcept;

 private:
  Ref<IUnknown> fOwner;
  std::string fPropertyName;
};

// Several exceptions reported as one; the items are owned (shared by copies).
class EQZAggregateException : public EQZException {
  QZ_EXCEPTION(EQZAggregateException, EQZException)

 public:
  explicit EQZAggregateException(std::string message, std::vector<ExceptionPtr> items = {},
                                 TQZExceptionType type = etError);

  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }
  int32_t Capacity() const noexcept { return static_cast<int32_t>(fItems.capacity()); }
  // Item at 0 <= index < Count; otherwise raises the index error for "Items".
  const ExceptionPtr& GetItem(int32_t index) const;
  const std::vector<ExceptionPtr>& Items() const noexcept { return fItems; }
  // Appends e (nil is ignored).
  void AddItem(ExceptionPtr e);
  // Appends the caught object; one that is not an exception is disposed of with a warning.
  void AddItem(std::exception_ptr e);

  // Capacity after growing a full array of the given capacity.
  static int32_t GrowCapacity(int32_t capacity) noexcept;

 private:
  std::vector<ExceptionPtr> fItems;
};

// ---------------------------------------------------------------------------------------
// Information record of an exception tree (crosses the remote protocol).

struct TQZExceptionInfo {
  std::string ExceptionClass;
  std::string Message;
  std::string StackTrace;
  TQZExceptionType ExceptionType = etError;
  std::string SenderClass;
  std::vector<TQZExceptionInfo> InnerExceptions;

  bool operator==(const TQZExceptionInfo&) const = default;
};

enum TQZExceptionInfoProperty : uint8_t {
  eipMessage = 0,
  eipExceptionClass = 1,
  eipInnerException = 2,
  eipSenderClass = 3,
  eipStackTrace = 4,
};

// Bit set of TQZExceptionInfoProperty (bit n = property n).
using TQZExceptionInfoProperties = TQZSet<TQZExceptionInfoProperty, uint8_t>;

inline constexpr TQZExceptionInfoProperties eipAll = TQZExceptionInfoProperties::FromBits(31);
inline constexpr TQZExceptionInfoProperties eipMessages{eipMessage, eipInnerException};

// The calling thread's stack as stack-trace text: one line per return address, at most
// maxFrames, lines separated by CR LF, no line end after the last. When `from` is one of the
// first return addresses, the frames before it (the capturing code's own) are left out.
// A line is "[ADDRESS] module+0xOFFSET", followed by " symbol+0xOFFSET" when the address
// lies in a function whose name the dynamic linker knows.
std::string CaptureStackTrace(uint32_t maxFrames, const void* from = nullptr);

// The class name of any exception: the system's class name for qz exceptions, else the
// demangled C++ type name.
std::string ExceptionClassName(const std::exception& e);

// Fills an information record from an exception tree.
TQZExceptionInfo ExceptionToInfo(const std::exception& e);
// Text report: one line per item, every line ending in CR LF.
std::string ExceptionToText(const std::exception& e, TQZExceptionInfoProperties properties = eipAll,
                            bool withCaptions = true);
// A new EQZException (an aggregate for an aggregate) equal in message, type, stack
// information and inner tree.
OwnedException CloneException(const std::exception& e);
// Clones the exception the calling thread is handling; false (out untouched) outside a
// handler or when the object being handled is not an exception.
bool TryCloneCurrentException(OwnedException& out);

// The exception held by a caught object, without copying it; nil for nil and for objects
// that are not exceptions. A std::exception outside this family is wrapped.
ExceptionPtr AsException(const std::exception_ptr& e);
// As AsException, for a caught object that is handed over to be kept: an object that is not
// an exception goes to DisposeUnknownException.
ExceptionPtr AdoptException(const std::exception_ptr& e);
// Logs "Internal unknown exception of %s type disposed" with the object's type name and drops
// the object; nil is ignored.
void DisposeUnknownException(const std::exception_ptr& e);

// Installs the exception factory's entries (module initialisation, after the logging facade).
void RegisterExceptionClasses();

}  // namespace qz
