/*
 * Builds exception objects, raises them and hands them on between handlers. The Create functions
 * collect sender, text, arguments, inner exceptions and class, and pass them through
 * ExceptionFactory or AggregateExceptionFactory to an entry kept in an atomic slot; while a slot
 * is empty, a fallback from this unit does the work. Creating does not raise: the caller owns the
 * result and calls Raise on it. The later routines rethrow the exception being handled, park one
 * in a TPendingException slot until RaisePending takes it out, and dispose objects through their
 * interfaces.
 */
#include "core/errors/except_utils.h"

#include <cerrno>

namespace qz {

// ---------------------------------------------------------------------------------------
// Fallback entries: used until the exception classes install theirs. Messages are used
// unchanged; sender, inner exception and type are dropped.

namespace {

// Arguments are not formatted in here, so an error made by CreateReadOnlyPropertyError while this
// entry is active still reads "%s property is read-only", placeholder included.
OwnedException FallbackExceptionFactory(const TQZObject* /*sender*/,
                                        const TClassInfo* /*senderClass*/, std::string_view msg,
                                        std::span<const TVarRec> /*args*/, ExceptionPtr /*inner*/,
                                        TExceptClass cls, TQZExceptionType /*type*/) {
  // A class that brings its own CreateFn decides the type of the object; an empty class gives a
  // plain Exception, which a handler for EQZException does not have to match.
  if (cls.CreateFn) return cls.CreateFn(std::string(msg));
  return std::make_unique<Exception>(std::string(msg));
}

// Has no aggregate class to build, so it reduces the list to an ordinary exception with at most
// one inner exception.
OwnedException FallbackAggregateFactory(const TQZObject* sender, const TClassInfo* senderClass,
                                        std::string_view msg, std::span<const TVarRec> args,
                                        std::vector<ExceptionPtr> exceptions,
                                        TQZExceptionType type) {
  // Exactly one item can become the inner exception. With none there is nothing to pass, and with
  // two or more no single one stands for the rest, so the list is dropped and only the message
  // remains.
  ExceptionPtr inner = exceptions.size() == 1 ? std::move(exceptions[0]) : nullptr;
  // Goes through ExceptionFactory and not straight to its fallback, so an installed exception
  // factory is used even when no aggregate factory has been set.
  return ExceptionFactory(sender, senderClass, msg, args, std::move(inner), {}, type);
}

// Does nothing, so until a real entry is installed an item added to an aggregate is released when
// the call returns.
void FallbackAddAggregateItem(Exception& /*aggregate*/, ExceptionPtr /*e*/) {}
void FallbackAddCurrentException(Exception& /*aggregate*/, std::exception_ptr /*e*/) {}
void FallbackRaiseOuterException(Exception& /*e*/) {}

// Null means "not installed" in each of these slots. They are constant-initialized, so an entry
// may be installed or an error created during the static initialization of another unit without
// finding a slot not yet set up.
std::atomic<TExceptionFactory> gExceptionFactory{nullptr};
std::atomic<TAggregateExceptionFactory> gAggregateFactory{nullptr};
std::atomic<TAddAggregateItemProc> gAddAggregateItem{nullptr};
std::atomic<TAddCurrentExceptionProc> gAddCurrentException{nullptr};
std::atomic<TRaiseOuterExceptionProc> gRaiseOuterException{nullptr};

// Picks the installed entry or the fallback. The acquire load pairs with the exchange in the
// setters, so whatever the installing thread wrote before the call is visible to the entry once it
// runs.
template <class F>
F Load(const std::atomic<F>& entry, F fallback) noexcept {
  // The slot is read once into f. Testing and returning the same copy keeps the result non-null
  // even when another thread resets the slot in between.
  F f = entry.load(std::memory_order_acquire);
  return f ? f : fallback;
}

// Lets the assignment errors name a missing object as "nil" where calling ClassName would need an
// instance.
std::string_view ClassNameOrNil(const TQZObject* obj) noexcept {
  return obj ? obj->ClassName() : std::string_view("nil");
}

// Common path of the argument checks below: sender given as an object, no inner exception, type
// etError. An empty cls is passed on as it is, which leaves the choice of class to the factory.
OwnedException Build(const TQZObject* sender, std::string_view fmt,
                     std::initializer_list<TVarRec> args, TExceptClass cls) {
  // The span views the caller's braced list, which lives only until the end of the calling
  // expression. A factory has to use the arguments before it returns and must not keep the span.
  return ExceptionFactory(sender, nullptr, fmt, std::span<const TVarRec>(args.begin(), args.size()),
                          nullptr, cls, etError);
}

}  // namespace

// Returns the raw former slot value, which is null if nothing was installed. Passing that value
// back later restores the former state, fallback included. The other four setters work the same
// way.
TExceptionFactory SetExceptionFactory(TExceptionFactory f) noexcept {
  return gExceptionFactory.exchange(f, std::memory_order_acq_rel);
}
TAggregateExceptionFactory SetAggregateExceptionFactory(TAggregateExceptionFactory f) noexcept {
  return gAggregateFactory.exchange(f, std::memory_order_acq_rel);
}
TAddAggregateItemProc SetAddAggregateItemProc(TAddAggregateItemProc f) noexcept {
  return gAddAggregateItem.exchange(f, std::memory_order_acq_rel);
}
TAddCurrentExceptionProc SetAddCurrentExceptionProc(TAddCurrentExceptionProc f) noexcept {
  return gAddCurrentException.exchange(f, std::memory_order_acq_rel);
}
TRaiseOuterExceptionProc SetRaiseOuterExceptionProc(TRaiseOuterExceptionProc f) noexcept {
  return gRaiseOuterException.exchange(f, std::memory_order_acq_rel);
}

// Central point for single exceptions. The sender may come as an object or as class information,
// and both may be null; inner is moved on, so the caller's pointer is handed over.
OwnedException ExceptionFactory(const TQZObject* sender, const TClassInfo* senderClass,
                                std::string_view msg, std::span<const TVarRec> args,
                                ExceptionPtr inner, TExceptClass exceptClass,
                                TQZExceptionType type) {
  return Load(gExceptionFactory, &FallbackExceptionFactory)(sender, senderClass, msg, args,
                                                            std::move(inner), exceptClass, type);
}

// Counterpart of ExceptionFactory for a list of exceptions. It takes no exception class, so
// callers cannot choose one for an aggregate.
OwnedException AggregateExceptionFactory(const TQZObject* sender, const TClassInfo* senderClass,
                                         std::string_view msg, std::span<const TVarRec> args,
                                         std::vector<ExceptionPtr> exceptions,
                                         TQZExceptionType type) {
  return Load(gAggregateFactory, &FallbackAggregateFactory)(sender, senderClass, msg, args,
                                                            std::move(exceptions), type);
}

// ---------------------------------------------------------------------------------------
// Factory routines

OwnedException CreateError(std::string_view msg, TQZExceptionType type) {
  return ExceptionFactory(nullptr, nullptr, msg, {}, nullptr, {}, type);
}
// An explicit class goes in the next to last argument. The variants without a class pass an empty
// one there, which lets the factory choose.
OwnedException CreateErrorOfClass(std::string_view msg, TExceptClass cls, TQZExceptionType type) {
  return ExceptionFactory(nullptr, nullptr, msg, {}, nullptr, cls, type);
}
OwnedException CreateSenderError(const TQZObject* sender, std::string_view msg,
                                 TQZExceptionType type) {
  return ExceptionFactory(sender, nullptr, msg, {}, nullptr, {}, type);
}
OwnedException CreateSenderErrorOfClass(const TQZObject* sender, std::string_view msg,
                                        TExceptClass cls, TQZExceptionType type) {
  return ExceptionFactory(sender, nullptr, msg, {}, nullptr, cls, type);
}
// The Named variants identify the sender by its class information and pass no object, so they also
// serve code that has no instance, such as class-level routines.
OwnedException CreateNamedSenderError(const TClassInfo* senderClass, std::string_view msg,
                                      TQZExceptionType type) {
  return ExceptionFactory(nullptr, senderClass, msg, {}, nullptr, {}, type);
}
// The Fmt variants pass a view of the list held by args, which is a parameter and so lives until
// the factory has returned.
OwnedException CreateErrorFmt(std::string_view fmt, TArgList args, TQZExceptionType type) {
  return ExceptionFactory(nullptr, nullptr, fmt, args.Span(), nullptr, {}, type);
}
OwnedException CreateErrorFmtOfClass(std::string_view fmt, TArgList args, TExceptClass cls,
                                     TQZExceptionType type) {
  return ExceptionFactory(nullptr, nullptr, fmt, args.Span(), nullptr, cls, type);
}
OwnedException CreateSenderErrorFmt(const TQZObject* sender, std::string_view fmt, TArgList args,
                                    TQZExceptionType type) {
  return ExceptionFactory(sender, nullptr, fmt, args.Span(), nullptr, {}, type);
}
OwnedException CreateSenderErrorFmtOfClass(const TQZObject* sender, std::string_view fmt,
                                           TArgList args, TExceptClass cls, TQZExceptionType type) {
  return ExceptionFactory(sender, nullptr, fmt, args.Span(), nullptr, cls, type);
}
OwnedException CreateNamedSenderErrorFmt(const TClassInfo* senderClass, std::string_view fmt,
                                         TArgList args, TQZExceptionType type) {
  return ExceptionFactory(nullptr, senderClass, fmt, args.Span(), nullptr, {}, type);
}
OwnedException CreateNamedSenderErrorFmtOfClass(const TClassInfo* senderClass, std::string_view fmt,
                                                TArgList args, TExceptClass cls,
                                                TQZExceptionType type) {
  return ExceptionFactory(nullptr, senderClass, fmt, args.Span(), nullptr, cls, type);
}
// A null inner is accepted and passed on as such; ExceptionFromInfo relies on this for an
// exception without inner ones.
OwnedException CreateInnerError(std::string_view msg, ExceptionPtr inner, TQZExceptionType type) {
  return ExceptionFactory(nullptr, nullptr, msg, {}, std::move(inner), {}, type);
}
OwnedException CreateInnerErrorOfClass(std::string_view msg, ExceptionPtr inner, TExceptClass cls,
                                       TQZExceptionType type) {
  return ExceptionFactory(nullptr, nullptr, msg, {}, std::move(inner), cls, type);
}
OwnedException CreateSenderInnerError(const TQZObject* sender, std::string_view msg,
                                      ExceptionPtr inner, TQZExceptionType type) {
  return ExceptionFactory(sender, nullptr, msg, {}, std::move(inner), {}, type);
}
OwnedException CreateSenderInnerErrorFmt(const TQZObject* sender, std::string_view fmt,
                                         TArgList args, ExceptionPtr inner, TQZExceptionType type) {
  return ExceptionFactory(sender, nullptr, fmt, args.Span(), std::move(inner), {}, type);
}
OwnedException CreateAggregateError(std::string_view msg, std::vector<ExceptionPtr> exceptions,
                                    TQZExceptionType type) {
  return AggregateExceptionFactory(nullptr, nullptr, msg, {}, std::move(exceptions), type);
}
OwnedException CreateSenderAggregateError(const TQZObject* sender, std::string_view msg,
                                          std::vector<ExceptionPtr> exceptions,
                                          TQZExceptionType type) {
  return AggregateExceptionFactory(sender, nullptr, msg, {}, std::move(exceptions), type);
}
OwnedException CreateSenderAggregateErrorFmt(const TQZObject* sender, std::string_view fmt,
                                             TArgList args, std::vector<ExceptionPtr> exceptions,
                                             TQZExceptionType type) {
  return AggregateExceptionFactory(sender, nullptr, fmt, args.Span(), std::move(exceptions), type);
}
// Starts an aggregate without items, to be filled through AddAggregateItem or
// AddCurrentExceptionToAggregate. Those use slots of their own, so items are kept only if these
// entries are installed too.
OwnedException CreateEmptyAggregateError(std::string_view msg, TQZExceptionType type) {
  return AggregateExceptionFactory(nullptr, nullptr, msg, {}, {}, type);
}
OwnedException CreateSenderEmptyAggregateError(const TQZObject* sender, std::string_view msg,
                                               TQZExceptionType type) {
  return AggregateExceptionFactory(sender, nullptr, msg, {}, {}, type);
}

void AddAggregateItem(Exception& aggregate, ExceptionPtr e) {
  Load(gAddAggregateItem, &FallbackAddAggregateItem)(aggregate, std::move(e));
}
// Turns the standard pointer into an ExceptionPtr first, then uses the overload above, so both
// forms end in the same slot.
void AddAggregateItem(Exception& aggregate, std::exception_ptr e) {
  AddAggregateItem(aggregate, AdoptException(e));
}
// Meant for use inside a catch block: elsewhere std::current_exception gives null, and the entry
// receives that null.
void AddCurrentExceptionToAggregate(Exception& aggregate) {
  Load(gAddCurrentException, &FallbackAddCurrentException)(aggregate, std::current_exception());
}

// ---------------------------------------------------------------------------------------
// Argument checks and kinds

namespace {
// The number in TQZMessage matches the count of placeholders in the text. CreateRangeError fills
// this one in the order value, name, low, high: 12 for "Count" with bounds 0 and 9 reads: Value 12
// of "Count" parameter is out of [0; 9] range.
constexpr TQZMessage<4> SRangeError = "Value %d of \"%s\" parameter is out of [%d; %d] range";
constexpr TQZMessage<4> SFloatRangeError = "Value %g of \"%s\" parameter is out of range [%g; %g]";
constexpr TQZMessage<3> SLessThanError = "Value %d of \"%s\" parameter must be less than %d";
constexpr TQZMessage<3> SLessOrEqualError =
    "Value %d of \"%s\" parameter must be less than or equal to %d";
constexpr TQZMessage<3> SMoreThanError = "Value %d of \"%s\" parameter must be more than %d";
constexpr TQZMessage<3> SMoreOrEqualError =
    "Value %d of \"%s\" parameter must be more than or equal to %d";
constexpr TQZMessage<3> SFloatMoreOrEqualError =
    "Value %g of \"%s\" parameter must be more than or equal to %g";
constexpr TQZMessage<1> SAbstractMethod = "Abstract method calling %s";
constexpr TQZMessage<2> SAbstractClassMethod = "Abstract method calling %s.%s";

// Gives an error kind its default class while still letting a caller override it: a non-empty cls
// wins, otherwise kind is used.
TExceptClass OrKind(TExceptClass cls, TExceptClass kind) noexcept { return cls ? cls : kind; }
}  // namespace

// This function and the ones after it do not test the value themselves. The caller checks first
// and then raises the result; if the result is dropped, the error is lost without a trace.
OwnedException CreateIndexError(const TQZObject* sender, std::string_view paramName, int32_t index,
                                int32_t low, int32_t high, TExceptClass cls) {
  return Build(sender, SIndexError, {index, paramName, low, high}, cls);
}
// Shares the message with the 32-bit form; only the width of the arguments differs. The other
// 64-bit variants follow the same pattern.
OwnedException CreateIndexError64(const TQZObject* sender, std::string_view paramName,
                                  int64_t index, int64_t low, int64_t high, TExceptClass cls) {
  return Build(sender, SIndexError, {index, paramName, low, high}, cls);
}
OwnedException CreateRangeError(const TQZObject* sender, std::string_view paramName, int32_t value,
                                int32_t low, int32_t high, TExceptClass cls) {
  return Build(sender, SRangeError, {value, paramName, low, high}, cls);
}
OwnedException CreateRangeError64(const TQZObject* sender, std::string_view paramName,
                                  int64_t value, int64_t low, int64_t high, TExceptClass cls) {
  return Build(sender, SRangeError, {value, paramName, low, high}, cls);
}
OwnedException CreateFloatRangeError(const TQZObject* sender, std::string_view paramName,
                                     double value, double low, double high, TExceptClass cls) {
  return Build(sender, SFloatRangeError, {value, paramName, low, high}, cls);
}
OwnedException CreatePropertyFloatRangeError(const TQZObject* sender, std::string_view propertyName,
                                             std::string_view caption, double value, double low,
                                             double high) {
  return Build(sender, SFloatRangeError, {propertyName, value, caption, low, high},
               ExceptClassOf<EQZPropertyExcept>);
}
// The bound itself is already a refused value: with bound 10, a value of 10 belongs here, while
// CreateLessOrEqualError64 is for values from 11 up.
OwnedException CreateLessThanError(const TQZObject* sender, std::string_view paramName,
                                   int32_t value, int32_t bound, TExceptClass cls) {
  return Build(sender, SLessThanError, {value, paramName, bound}, cls);
}
OwnedException CreateLessThanError64(const TQZObject* sender, std::string_view paramName,
                                     int64_t value, int64_t bound, TExceptClass cls) {
  return Build(sender, SLessThanError, {value, paramName, bound}, cls);
}
OwnedException CreateLessOrEqualError64(const TQZObject* sender, std::string_view paramName,
                                        int64_t value, int64_t bound, TExceptClass cls) {
  return Build(sender, SLessOrEqualError, {value, paramName, bound}, cls);
}
OwnedException CreateMoreThanError(const TQZObject* sender, std::string_view paramName,
                                   int32_t value, int32_t bound, TExceptClass cls) {
  return Build(sender, SMoreThanError, {value, paramName, bound}, cls);
}
OwnedException CreateMoreThanError64(const TQZObject* sender, std::string_view paramName,
                                     int64_t value, int64_t bound, TExceptClass cls) {
  return Build(sender, SMoreThanError, {value, paramName, bound}, cls);
}
OwnedException CreateMoreOrEqualError(const TQZObject* sender, std::string_view paramName,
                                      int32_t value, int32_t bound, TExceptClass cls) {
  return Build(sender, SMoreOrEqualError, {value, paramName, bound}, cls);
}
OwnedException CreateMoreOrEqualError64(const TQZObject* sender, std::string_view paramName,
                                        int64_t value, int64_t bound, TExceptClass cls) {
  return Build(sender, SMoreOrEqualError, {value, paramName, bound}, cls);
}
OwnedException CreateFloatMoreOrEqualError(const TQZObject* sender, std::string_view paramName,
                                           double value, double bound, TExceptClass cls) {
  return Build(sender, SFloatMoreOrEqualError, {value, paramName, bound}, cls);
}
OwnedException CreatePropertyMoreOrEqualError(const TQZObject* sender,
                                              std::string_view propertyName,
                                              std::string_view caption, int32_t value,
                                              int32_t bound) {
  return Build(sender, SMoreOrEqualError, {propertyName, value, caption, bound},
               ExceptClassOf<EQZPropertyExcept>);
}
OwnedException CreateNaNParamError(const TQZObject* sender, std::string_view paramName,
                                   TExceptClass cls) {
  return Build(sender, "\"%s\" parameter value equal to NaN is not allowed", {paramName}, cls);
}
OwnedException CreateSenderParamNotInitializedError(const TQZObject* sender,
                                                    std::string_view paramName,
                                                    std::string_view methodName, bool qualify,
                                                    TExceptClass cls) {
  // Without a method name the shorter text is used, and qualify has no effect.
  if (methodName.empty())
    return Build(sender, "%s parameter must be initialized", {paramName}, cls);
  std::string method(methodName);
  // Adds the class name only to a bare method name. With a sender of class TQZEnumeratorList,
  // "getItem" becomes "TQZEnumeratorList.getItem", while a name that already has a dot is left
  // alone so that it is not qualified twice.
  if (sender && qualify && method.find('.') == std::string::npos)
    method = std::string(sender->ClassName()) + "." + method;
  return Build(sender, "%s parameter of %s method must be initialized", {paramName, method}, cls);
}
// Passes no sender, so there is no class to qualify the method with and the name appears as given.
OwnedException CreateParamNotInitializedError(std::string_view paramName,
                                              std::string_view methodName, TExceptClass cls) {
  return CreateSenderParamNotInitializedError(nullptr, paramName, methodName, false, cls);
}
OwnedException CreateFuncNotInitializedError(std::string_view funcName, TExceptClass cls) {
  return CreateFuncNotInitializedError(nullptr, funcName, cls);
}
OwnedException CreateFuncNotInitializedError(const TQZObject* sender, std::string_view funcName,
                                             TExceptClass cls) {
  return Build(sender, "Reference to %s function must be initialized", {funcName}, cls);
}
OwnedException CreateFieldNotInitializedError(const TQZObject* sender, std::string_view fieldName,
                                              TExceptClass cls) {
  return Build(sender, "%s field must be initialized", {fieldName}, cls);
}
OwnedException CreatePropertyNotInitializedError(const TQZObject* sender,
                                                 std::string_view propertyName, TExceptClass cls) {
  return Build(sender, "%s property must be initialized", {propertyName}, cls);
}
OwnedException CreateReadOnlyPropertyError(const TQZObject* sender, std::string_view propertyName,
                                           TExceptClass cls) {
  return Build(sender, "%s property is read-only", {propertyName}, cls);
}
// The temporary that owns the exception lives to the end of the full expression, so the object is
// still valid while Raise runs.
void RaiseReadOnlyProperty(const TQZObject* sender, std::string_view propertyName,
                           TExceptClass cls) {
  CreateReadOnlyPropertyError(sender, propertyName, cls)->Raise();
}
// The property name is the only argument, so msg may hold a single placeholder, which receives it.
OwnedException CreatePropertyErrorFmt(const TQZObject* sender, std::string_view propertyName,
                                      std::string_view msg, TQZExceptionType type,
                                      TExceptClass cls) {
  const TVarRec args[] = {propertyName};
  return ExceptionFactory(sender, nullptr, msg, args, nullptr,
                          OrKind(cls, ExceptClassOf<EQZPropertyExcept>), type);
}
// Puts the property name in front of the caller's arguments. With "Width" and the arguments 5 and
// 10, the format sees "Width", 5, 10, so its first placeholder must be the one for the name.
OwnedException CreatePropertyErrorFmtEx(const TQZObject* sender, std::string_view propertyName,
                                        std::string_view fmt, TArgList args, TQZExceptionType type,
                                        TExceptClass cls) {
  TArgs all;
  all.reserve(args.Size() + 1);
  all.emplace_back(propertyName);
  all.insert(all.end(), args.Span().begin(), args.Span().end());
  return ExceptionFactory(sender, nullptr, fmt, all, nullptr,
                          OrKind(cls, ExceptClassOf<EQZPropertyExcept>), type);
}
OwnedException CreateAssignClassError(const TQZObject* sender, const TQZObject* source,
                                      TExceptClass cls) {
  return Build(sender,
               "Failed to assign property values of %s object to the object values of the "
               "unsupported class %s",
               {ClassNameOrNil(sender), ClassNameOrNil(source)}, cls);
}
// The source only shows in the signature: an interface pointer gives no class name here, so the
// text names just the target object.
OwnedException CreateAssignIntfError(const TQZObject* sender, IUnknown* /*source*/,
                                     TExceptClass cls) {
  return Build(sender,
               "Failed to assign property values of %s object to the object values of the "
               "unsupported interface",
               {ClassNameOrNil(sender)}, cls);
}
// For calls where only the class is known. Without class information the message falls back to the
// method name alone, since senderClass->Name could not be read.
OwnedException CreateAbstractClassError(const TClassInfo* senderClass, std::string_view methodName,
                                        TExceptClass cls) {
  cls = OrKind(cls, ExceptClassOf<EQZAbstractExcept>);
  if (!senderClass) {
    const TVarRec args[] = {methodName};
    return ExceptionFactory(nullptr, nullptr, SAbstractMethod, args, nullptr, cls, etError);
  }
  const TVarRec args[] = {senderClass->Name, methodName};
  return ExceptionFactory(nullptr, senderClass, SAbstractClassMethod, args, nullptr, cls, etError);
}
// Same two texts as CreateAbstractClassError, but the class name comes from the live object, so it
// is the actual class of the sender.
OwnedException CreateAbstractError(const TQZObject* sender, std::string_view methodName,
                                   TExceptClass cls) {
  cls = OrKind(cls, ExceptClassOf<EQZAbstractExcept>);
  if (!sender) return Build(nullptr, SAbstractMethod, {methodName}, cls);
  return Build(sender, SAbstractClassMethod, {sender->ClassName(), methodName}, cls);
}
OwnedException CreateConvertError(std::string_view fmt, TArgList args, TExceptClass cls) {
  return ExceptionFactory(nullptr, nullptr, fmt, args.Span(), nullptr,
                          OrKind(cls, ExceptClassOf<EQZConvertExcept>), etError);
}
OwnedException CreateConvertErrorStr(std::string_view fmt, std::string_view s, TExceptClass cls) {
  return CreateConvertError(fmt, {s}, cls);
}
OwnedException CreateLastOSError(std::string_view msg) {
  // Saved before anything else, because copying the message may allocate memory and a library call
  // is free to change errno.
  const int lastError = errno;
  std::string text(msg);
  errno = lastError;  // the factory reads it first thing
  return ExceptionFactory(nullptr, nullptr, text, {}, nullptr, ExceptClassOf<TQZLastOSErrorExcept>,
                          etError);
}
void RaiseLastOSError() { CreateLastOSError()->Raise(); }

// Rebuilds an exception tree from its description, calling itself for each inner entry, so the
// recursion goes as deep as the nesting. The class name in info serves only to recognize
// aggregates; for other exceptions the factory chooses the class.
OwnedException ExceptionFromInfo(const TQZExceptionInfo& info) {
  // The name keeps an aggregate with no or one item an aggregate. The count covers the other case:
  // an ordinary exception has room for one inner exception, so two or more need an aggregate
  // whatever the class is called.
  if (info.ExceptionClass == "EQZAggregateException" || info.InnerExceptions.size() >= 2) {
    std::vector<ExceptionPtr> items;
    items.reserve(info.InnerExceptions.size());
    for (const auto& inner : info.InnerExceptions) items.push_back(ExceptionFromInfo(inner));
    return CreateAggregateError(info.Message, std::move(items), info.ExceptionType);
  }
  ExceptionPtr inner;
  // At most one entry is left at this point, so front() covers the whole list; with none, inner
  // stays null.
  if (!info.InnerExceptions.empty()) inner = ExceptionFromInfo(info.InnerExceptions.front());
  return CreateInnerError(info.Message, std::move(inner), info.ExceptionType);
}

// ---------------------------------------------------------------------------------------
// Raising and acquiring

void Raise(const Exception& e) { e.Raise(); }
// An empty pointer raises an EQZException in its place, so a caller gets an exception and not a
// null dereference. The ExceptionPtr overload does the same.
void Raise(const OwnedException& e) {
  if (!e) throw EQZException("Null object reference");
  e->Raise();
}
void Raise(const ExceptionPtr& e) {
  if (!e) throw EQZException("Null object reference");
  e->Raise();
}

// Keeps an exception of any type, also one that is not derived from Exception; the result is null
// when no exception is being handled.
std::exception_ptr AcquireCurrentException() noexcept { return std::current_exception(); }

ExceptionPtr CurrentException() { return AsException(std::current_exception()); }

// Lets the installed entry work on the exception before it is raised. With the fallback this is
// the same as a plain raise.
void RaiseOuterException(OwnedException e) {
  // Raise throws for an empty pointer, so the dereference in the next statement is never reached
  // with null.
  if (!e) Raise(e);
  Load(gRaiseOuterException, &FallbackRaiseOuterException)(*e);
  e->Raise();
}

// Rethrows the exception being handled just to get at it by type. The catch is by reference, so
// the sender is set on the exception object that travels on; exceptions of other types pass
// through unchanged.
void ReRaiseWithSender(const TQZObject* sender) {
  // Outside a handler this is a programming error: `throw;` then terminates.
  try {
    throw;
  } catch (EQZException& e) {
    e.SetSender(sender);
    throw;
  }
}

void RaiseAbort(std::string msg) { throw EAbort(std::move(msg)); }

void OutOfMemoryError() { throw EOutOfMemory(); }

// Holds one exception at a time: a second Store before Take replaces the first. Value and flag
// change under one lock, so they agree whenever the lock is free, and storing null clears the
// flag.
void TPendingException::Store(std::exception_ptr e) {
  std::lock_guard<std::mutex> lock(fLock);
  fValue = std::move(e);
  fPending.store(fValue != nullptr, std::memory_order_release);
}

// Empties the slot in the same locked step that reads it. If two threads call this after one
// Store, one gets the exception and the other gets null.
std::exception_ptr TPendingException::Take() noexcept {
  std::lock_guard<std::mutex> lock(fLock);
  fPending.store(false, std::memory_order_release);
  return std::exchange(fValue, nullptr);
}

// Take has emptied the slot and released its lock before the rethrow, so the exception is raised
// once and handlers may store a new one in the same slot.
void RaisePending(TPendingException& slot) {
  if (std::exception_ptr e = slot.Take()) std::rethrow_exception(e);
}

// ---------------------------------------------------------------------------------------
// Root-module routine that raises.

bool DisposeObject(IUnknown* intf, bool raiseIfUnsupported) {
  // Nothing to dispose counts as success, so callers may pass null, even with raiseIfUnsupported
  // set.
  if (!intf) return true;
  void* answer = nullptr;
  // The query itself is the request: S_OK means the object has dealt with it, and the
  // IQZDisposable path is then skipped.
  if (intf->QueryInterface(IID_DisposeRequest, &answer) == S_OK) {
    // A pointer returned by QueryInterface carries a reference for the caller, which has to be
    // given back. An object may also answer S_OK without a pointer, hence the test.
    if (answer) static_cast<IUnknown*>(answer)->Release();
    return true;
  }
  Ref<IQZDisposable> disposable;
  // Second way, for objects that do not answer the request. The Ref holds the object during
  // Dispose and releases the queried reference afterwards.
  if (intf->QueryInterface(IQZDisposable::IID, disposable.put_void()) == S_OK && disposable) {
    disposable->Dispose();
    return true;
  }
  // Objects that support neither way are left untouched. The caller chooses whether this is an
  // error or is only reported by the false result.
  if (raiseIfUnsupported)
    CreateErrorFmt("%s interface not supported by object", {"IQZDisposable"})->Raise();
  return false;
}

}  // namespace qz
