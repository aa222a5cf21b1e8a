// The exception factory, the argument checks' errors, and the raising helpers.
//
// Every routine builds an exception and returns it, not yet raised; the caller raises it:
//     if (index < 0 || index >= count)
//       CreateIndexError(this, "Index", index, 0, count - 1)->Raise();
//     CreateErrorFmt("File %s not found", {name})->Raise();
// Raise() throws the exception with its dynamic class. Check routines never raise.
//
// The class of a new exception is chosen from a requested class (TExceptClass): nil (the
// default, EQZException), an exception class (ExceptClassOf<EConvertError>), or one of the
// kind markers (ExceptClassOf<EQZPropertyExcept>, ...). The factory's entries are
// replaceable; until RegisterExceptionClasses() installs the real ones a fallback works.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/text/format.h"

namespace qz {

// Tagged arguments of a format: a braced list {a, b}, a TArgs vector or a span. A call site's
// braced list lives until the end of the call.
class TArgList {
 public:
  TArgList() noexcept = default;
  TArgList(std::initializer_list<TVarRec> args) noexcept : fArgs(args.begin(), args.size()) {}
  TArgList(std::span<const TVarRec> args) noexcept : fArgs(args) {}
  TArgList(const std::vector<TVarRec>& args) noexcept : fArgs(args) {}

  std::span<const TVarRec> Span() const noexcept { return fArgs; }
  bool Empty() const noexcept { return fArgs.empty(); }
  size_t Size() const noexcept { return fArgs.size(); }
  const TVarRec& operator[](size_t i) const noexcept { return fArgs[i]; }

 private:
  std::span<const TVarRec> fArgs;
};

// ---------------------------------------------------------------------------------------
// Kind markers: classes never instantiated, passed as the requested class.
class EQZConvertExcept final : public TQZObject {  // -> EConvertError
  QZ_CLASS(EQZConvertExcept, TQZObject)
};
class EQZAbstractExcept final : public TQZObject {  // -> EQZAbstractException
  QZ_CLASS(EQZAbstractExcept, TQZObject)
};
class EQZPropertyExcept final : public TQZObject {  // -> EQZPropertyException (Args[0] = name)
  QZ_CLASS(EQZPropertyExcept, TQZObject)
};
class TQZLastOSErrorExcept final : public TQZObject {  // -> EOSError with the last OS error
  QZ_CLASS(TQZLastOSErrorExcept, TQZObject)
};

// A requested exception class: its class info and, for exception classes, how to build one
// with a message. Nil asks for the factory's default.
struct TExceptClass {
  const TClassInfo* (*InfoFn)() noexcept = nullptr;
  OwnedException (*CreateFn)(std::string message) = nullptr;

  constexpr TExceptClass() noexcept = default;
  constexpr TExceptClass(std::nullptr_t) noexcept {}
  constexpr TExceptClass(const TClassInfo* (*info)() noexcept,
                         OwnedException (*create)(std::string)) noexcept
      : InfoFn(info), CreateFn(create) {}

  const TClassInfo* Info() const noexcept { return InfoFn ? InfoFn() : nullptr; }
  explicit operator bool() const noexcept { return InfoFn != nullptr; }
  bool Is(const TClassInfo* cls) const noexcept { return Info() == cls; }
  bool InheritsFrom(const TClassInfo* cls) const noexcept {
    const TClassInfo* info = Info();
    return info && info->InheritsFrom(cls);
  }
};

namespace detail {
template <class T>
OwnedException NewExceptionWithMessage(std::string message) {
  return std::make_unique<T>(std::move(message));
}
template <class T>
constexpr TExceptClass MakeExceptClass() noexcept {
  static_assert(HasOwnClassInfo<T>, "the class lacks QZ_CLASS(Class, Parent)");
  if constexpr (std::is_base_of_v<Exception, T>) {
    static_assert(HasOwnExceptionInfo<T>, "the exception class lacks QZ_EXCEPTION(Class, Parent)");
    static_assert(std::is_constructible_v<T, std::string>,
                  "an exception class needs a constructor taking the message");
    return TExceptClass(&T::StaticClass, &NewExceptionWithMessage<T>);
  } else {
    return TExceptClass(&T::StaticClass, nullptr);
  }
}
}  // namespace detail

// The requested-class value of T (an exception class, a kind marker or any other class).
template <class T>
inline constexpr TExceptClass ExceptClassOf = detail::MakeExceptClass<T>();

// ---------------------------------------------------------------------------------------
// The replaceable entries. Args empty = no formatting (the message is used unchanged).
using TExceptionFactory = OwnedException (*)(const TQZObject* sender, const TClassInfo* senderClass,
                                             std::string_view msg, std::span<const TVarRec> args,
                                             ExceptionPtr inner, TExceptClass exceptClass,
                                             TQZExceptionType type);
using TAggregateExceptionFactory = OwnedException (*)(
    const TQZObject* sender, const TClassInfo* senderClass, std::string_view msg,
    std::span<const TVarRec> args, std::vector<ExceptionPtr> exceptions, TQZExceptionType type);
using TAddAggregateItemProc = void (*)(Exception& aggregate, ExceptionPtr e);
using TAddCurrentExceptionProc = void (*)(Exception& aggregate, std::exception_ptr e);
// Prepares e for RaiseOuterException (attaches the exception being handled as its inner
// exception); RaiseOuterException then raises it.
using TRaiseOuterExceptionProc = void (*)(Exception& e);

// Each setter installs an entry (nil restores the fallback) and returns the previous one.
TExceptionFactory SetExceptionFactory(TExceptionFactory f) noexcept;
TAggregateExceptionFactory SetAggregateExceptionFactory(TAggregateExceptionFactory f) noexcept;
TAddAggregateItemProc SetAddAggregateItemProc(TAddAggregateItemProc f) noexcept;
TAddCurrentExceptionProc SetAddCurrentExceptionProc(TAddCurrentExceptionProc f) noexcept;
TRaiseOuterExceptionProc SetRaiseOuterExceptionProc(TRaiseOuterExceptionProc f) noexcept;

// The current entries (the fallback while none is installed).
OwnedException ExceptionFactory(const TQZObject* sender, const TClassInfo* senderClass,
                                std::string_view msg, std::span<const TVarRec> args,
                                ExceptionPtr inner, TExceptClass exceptClass,
                                TQZExceptionType type);
OwnedException AggregateExceptionFactory(const TQZObject* sender, const TClassInfo* senderClass,
                                         std::string_view msg, std::span<const TVarRec> args,
                                         std::vector<ExceptionPtr> exceptions,
                                         TQZExceptionType type);

// ---------------------------------------------------------------------------------------
// Factory routines.
OwnedException CreateError(std::string_view msg, TQZExceptionType type = etError);
OwnedException CreateErrorOfClass(std::string_view msg, TExceptClass cls,
                                  TQZExceptionType type = etError);
OwnedException CreateSenderError(const TQZObject* sender, std::string_view msg,
                                 TQZExceptionType type = etError);
OwnedException CreateSenderErrorOfClass(const TQZObject* sender, std::string_view msg,
                                        TExceptClass cls, TQZExceptionType type = etError);
OwnedException CreateNamedSenderError(const TClassInfo* senderClass, std::string_view msg,
                                      TQZExceptionType type = etError);
OwnedException CreateErrorFmt(std::string_view fmt, TArgList args, TQZExceptionType type = etError);
OwnedException CreateErrorFmtOfClass(std::string_view fmt, TArgList args, TExceptClass cls,
                                     TQZExceptionType type = etError);
OwnedException CreateSenderErrorFmt(const TQZObject* sender, std::string_view fmt, TArgList args,
                                    TQZExceptionType type = etError);
OwnedException CreateSenderErrorFmtOfClass(const TQZObject* sender, std::string_view fmt,
                                           TArgList args, TExceptClass cls,
                                           TQZExceptionType type = etError);
OwnedException CreateNamedSenderErrorFmt(const TClassInfo* senderClass, std::string_view fmt,
                                         TArgList args, TQZExceptionType type = etError);
OwnedException CreateNamedSenderErrorFmtOfClass(const TClassInfo* senderClass, std::string_view fmt,
                                                TArgList args, TExceptClass cls,
                                                TQZExceptionType type = etError);

// The formatted routines with a message constant: the braced argument list must fit it.
#define QZ_CHECKED_ARGS_(M, N) \
  static_assert(M == N, "the message takes another number of arguments")
template <size_t M, size_t N>
OwnedException CreateErrorFmt(const TQZMessage<M>& fmt, const TVarRec (&args)[N],
                              TQZExceptionType type = etError) {
  QZ_CHECKED_ARGS_(M, N);
  return CreateErrorFmt(fmt.Text(), std::span<const TVarRec>(args, N), type);
}
template <size_t M, size_t N>
OwnedException CreateErrorFmtOfClass(const TQZMessage<M>& fmt, const TVarRec (&args)[N],
                                     TExceptClass cls, TQZExceptionType type = etError) {
  QZ_CHECKED_ARGS_(M, N);
  return CreateErrorFmtOfClass(fmt.Text(), std::span<const TVarRec>(args, N), cls, type);
}
template <size_t M, size_t N>
OwnedException CreateSenderErrorFmt(const TQZObject* sender, const TQZMessage<M>& fmt,
                                    const TVarRec (&args)[N], TQZExceptionType type = etError) {
  QZ_CHECKED_ARGS_(M, N);
  return CreateSenderErrorFmt(sender, fmt.Text(), std::span<const TVarRec>(args, N), type);
}
template <size_t M, size_t N>
OwnedException CreateSenderErrorFmtOfClass(const TQZObject* sender, const TQZMessage<M>& fmt,
                                           const TVarRec (&args)[N], TExceptClass cls,
                                           TQZExceptionType type = etError) {
  QZ_CHECKED_ARGS_(M, N);
  return CreateSenderErrorFmtOfClass(sender, fmt.Text(), std::span<const TVarRec>(args, N), cls,
                                     type);
}
template <size_t M, size_t N>
OwnedException CreateNamedSenderErrorFmt(const TClassInfo* senderClass, const TQZMessage<M>& fmt,
                                         const TVarRec (&args)[N],
                                         TQZExceptionType type = etError) {
  QZ_CHECKED_ARGS_(M, N);
  return CreateNamedSenderErrorFmt(senderClass, fmt.Text(), std::span<const TVarRec>(args, N),
                                   type);
}
template <size_t M, size_t N>
OwnedException CreateNamedSenderErrorFmtOfClass(const TClassInfo* senderClass,
                                                const TQZMessage<M>& fmt, const TVarRec (&args)[N],
                                                TExceptClass cls, TQZExceptionType type = etError) {
  QZ_CHECKED_ARGS_(M, N);
  return CreateNamedSenderErrorFmtOfClass(senderClass, fmt.Text(),
                                          std::span<const TVarRec>(args, N), cls, type);
}
template <size_t M, size_t N>
OwnedException CreateSenderInnerErrorFmt(const TQZObject* sender, const TQZMessage<M>& fmt,
                                         const TVarRec (&args)[N], ExceptionPtr inner,
                                         TQZExceptionType type = etError) {
  QZ_CHECKED_ARGS_(M, N);
  return CreateSenderInnerErrorFmt(sender, fmt.Text(), std::span<const TVarRec>(args, N),
                                   std::move(inner), type);
}
#undef QZ_CHECKED_ARGS_

OwnedException CreateInnerError(std::string_view msg, ExceptionPtr inner,
                                TQZExceptionType type = etError);
OwnedException CreateInnerErrorOfClass(std::string_view msg, ExceptionPtr inner, TExceptClass cls,
                                       TQZExceptionType type = etError);
OwnedException CreateSenderInnerError(const TQZObject* sender, std::string_view msg,
                                      ExceptionPtr inner, TQZExceptionType type = etError);
OwnedException CreateSenderInnerErrorFmt(const TQZObject* sender, std::string_view fmt,
                                         TArgList args, ExceptionPtr inner,
                                         TQZExceptionType type = etError);
OwnedException CreateAggregateError(std::string_view msg, std::vector<ExceptionPtr> exceptions,
                                    TQZExceptionType type = etError);
OwnedException CreateSenderAggregateError(const TQZObject* sender, std::string_view msg,
                                          std::vector<ExceptionPtr> exceptions,
                                          TQZExceptionType type = etError);
OwnedException CreateSenderAggregateErrorFmt(const TQZObject* sender, std::string_view fmt,
                                             TArgList args, std::vector<ExceptionPtr> exceptions,
                                             TQZExceptionType type = etError);
OwnedException CreateEmptyAggregateError(std::string_view msg, TQZExceptionType type = etError);
OwnedException CreateSenderEmptyAggregateError(const TQZObject* sender, std::string_view msg,
                                               TQZExceptionType type = etError);
// Appends e to an aggregate built by the factory.
void AddAggregateItem(Exception& aggregate, ExceptionPtr e);
void AddAggregateItem(Exception& aggregate, std::exception_ptr e);
// Appends the exception being handled (call inside a handler).
void AddCurrentExceptionToAggregate(Exception& aggregate);

// ---------------------------------------------------------------------------------------
// Argument checks and kinds.
inline constexpr TQZMessage<4> SIndexError =
    "Index value %d of \"%s\" parameter is out of [%d; %d] range";

OwnedException CreateIndexError(const TQZObject* sender, std::string_view paramName, int32_t index,
                                int32_t low, int32_t high, TExceptClass cls = {});
OwnedException CreateIndexError64(const TQZObject* sender, std::string_view paramName,
                                  int64_t index, int64_t low, int64_t high, TExceptClass cls = {});
OwnedException CreateRangeError(const TQZObject* sender, std::string_view paramName, int32_t value,
                                int32_t low, int32_t high, TExceptClass cls = {});
OwnedException CreateRangeError64(const TQZObject* sender, std::string_view paramName,
                                  int64_t value, int64_t low, int64_t high, TExceptClass cls = {});
OwnedException CreateFloatRangeError(const TQZObject* sender, std::string_view paramName,
                                     double value, double low, double high, TExceptClass cls = {});
OwnedException CreatePropertyFloatRangeError(const TQZObject* sender, std::string_view propertyName,
                                             std::string_view caption, double value, double low,
                                             double high);
OwnedException CreateLessThanError(const TQZObject* sender, std::string_view paramName,
                                   int32_t value, int32_t bound, TExceptClass cls = {});
OwnedException CreateLessThanError64(const TQZObject* sender, std::string_view paramName,
                                     int64_t value, int64_t bound, TExceptClass cls = {});
OwnedException CreateLessOrEqualError64(const TQZObject* sender, std::string_view paramName,
                                        int64_t value, int64_t bound, TExceptClass cls = {});
OwnedException CreateMoreThanError(const TQZObject* sender, std::string_view paramName,
                                   int32_t value, int32_t bound, TExceptClass cls = {});
OwnedException CreateMoreThanError64(const TQZObject* sender, std::string_view paramName,
                                     int64_t value, int64_t bound, TExceptClass cls = {});
OwnedException CreateMoreOrEqualError(const TQZObject* sender, std::string_view paramName,
                                      int32_t value, int32_t bound, TExceptClass cls = {});
OwnedException CreateMoreOrEqualError64(const TQZObject* sender, std::string_view paramName,
                                        int64_t value, int64_t bound, TExceptClass cls = {});
OwnedException CreateFloatMoreOrEqualError(const TQZObject* sender, std::string_view paramName,
                                           double value, double bound, TExceptClass cls = {});
OwnedException CreatePropertyMoreOrEqualError(const TQZObject* sender,
                                              std::string_view propertyName,
                                              std::string_view caption, int32_t value,
                                              int32_t bound);
OwnedException CreateNaNParamError(const TQZObject* sender, std::string_view paramName,
                                   TExceptClass cls = {});
// "%s parameter of %s method must be initialized"; with qualify, a sender and a method name
// without ".", the method name is qualified with the sender's class name.
OwnedException CreateSenderParamNotInitializedError(const TQZObject* sender,
                                                    std::string_view paramName,
                                                    std::string_view methodName = {},
                                                    bool qualify = true, TExceptClass cls = {});
OwnedException CreateParamNotInitializedError(std::string_view paramName,
                                              std::string_view methodName = {},
                                              TExceptClass cls = {});
OwnedException CreateFuncNotInitializedError(std::string_view funcName, TExceptClass cls = {});
OwnedException CreateFuncNotInitializedError(const TQZObject* sender, std::string_view funcName,
                                             TExceptClass cls = {});
OwnedException CreateFieldNotInitializedError(const TQZObject* sender, std::string_view fieldName,
                                              TExceptClass cls = {});
OwnedException CreatePropertyNotInitializedError(const TQZObject* sender,
                                                 std::string_view propertyName,
                                                 TExceptClass cls = {});
OwnedException CreateReadOnlyPropertyError(const TQZObject* sender, std::string_view propertyName,
                                           TExceptClass cls = {});
[[noreturn]] void RaiseReadOnlyProperty(const TQZObject* sender, std::string_view propertyName,
                                        TExceptClass cls = {});
// Property kind: the message is msg. With an explicit class: msg formatted with the property
// name as its only argument.
OwnedException CreatePropertyErrorFmt(const TQZObject* sender, std::string_view propertyName,
                                      std::string_view msg, TQZExceptionType type = etError,
                                      TExceptClass cls = {});
OwnedException CreatePropertyErrorFmtEx(const TQZObject* sender, std::string_view propertyName,
                                        std::string_view fmt, TArgList args,
                                        TQZExceptionType type = etError, TExceptClass cls = {});
OwnedException CreateAssignClassError(const TQZObject* sender, const TQZObject* source,
                                      TExceptClass cls = {});
OwnedException CreateAssignIntfError(const TQZObject* sender, IUnknown* source,
                                     TExceptClass cls = {});
// "Abstract method calling %s.%s" (the class as sender class), or "... %s" without a class.
OwnedException CreateAbstractClassError(const TClassInfo* senderClass, std::string_view methodName,
                                        TExceptClass cls = {});
OwnedException CreateAbstractError(const TQZObject* sender, std::string_view methodName,
                                   TExceptClass cls = {});
OwnedException CreateConvertError(std::string_view fmt, TArgList args, TExceptClass cls = {});
OwnedException CreateConvertErrorStr(std::string_view fmt, std::string_view s,
                                     TExceptClass cls = {});
// EOSError for the calling thread's last error (errno): "System error, (OS Code %d):\r\n%s";
// with errno 0 the message, or "An operating system call failed." when it is empty.
OwnedException CreateLastOSError(std::string_view msg = {});
[[noreturn]] void RaiseLastOSError();

// Rebuilds an exception from its information record: an aggregate for "EQZAggregateException"
// or two and more inner entries, else an EQZException with the one inner entry. The stack
// trace, the sender class and the named class are not re-created.
OwnedException ExceptionFromInfo(const TQZExceptionInfo& info);

// ---------------------------------------------------------------------------------------
// Raising and acquiring.

// Throws e with its dynamic class; nil raises "Null object reference".
[[noreturn]] void Raise(const Exception& e);
[[noreturn]] void Raise(const OwnedException& e);
[[noreturn]] void Raise(const ExceptionPtr& e);

// The object the calling thread is handling, kept alive by the result; nil outside a handler.
std::exception_ptr AcquireCurrentException() noexcept;
// The exception the calling thread is handling (no copy); nil outside a handler or when the
// object is not an exception.
ExceptionPtr CurrentException();

// Raises e with the exception being handled (when it is one) as its inner exception.
[[noreturn]] void RaiseOuterException(OwnedException e);
// Re-raises the exception being handled; an EQZException first gets SetSender(sender).
[[noreturn]] void ReRaiseWithSender(const TQZObject* sender);
[[noreturn]] void RaiseAbort(std::string msg = "Operation aborted");
[[noreturn]] void OutOfMemoryError();

// A slot for an exception raised on one thread and re-raised on another; Take() empties it
// atomically so two threads cannot raise the same stored exception.
class TPendingException {
 public:
  void Store(std::exception_ptr e);
  std::exception_ptr Take() noexcept;
  bool IsPending() const noexcept { return fPending.load(std::memory_order_acquire); }

 private:
  std::mutex fLock;
  std::exception_ptr fValue;
  std::atomic<bool> fPending{false};
};
// Takes the stored exception out and raises it when there was one.
void RaisePending(TPendingException& slot);

}  // namespace qz
