/*
 * Builds errors by requested class, raises them with an optional stack trace, and turns caught
 * exceptions into records, text reports and clones. InstalledExceptionFactory picks one of three
 * builders: system errors keep sender and kind, property errors add a property name and owner, and
 * run-time errors keep neither sender nor kind. RegisterExceptionClasses puts the factory
 * functions into the hooks; cloning and the index error of an aggregate go through those hooks
 * too, so their result depends on what is installed at that time. Caught objects arrive as
 * std::exception_ptr, and AsException makes them shared pointers that keep an exception of this
 * family alive.
 */
#include "core/errors/exceptions.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/platform/lib_binding.h"
#include "core/text/format.h"

namespace qz {

namespace {

// __cxa_demangle allocates its result with malloc, so the text is copied and then freed. A name it
// rejects comes back unchanged, and null gives "unknown".
std::string Demangle(const char* mangled) {
  if (!mangled) return "unknown";
  int status = 0;
  char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  if (status != 0 || !text) return mangled;
  std::string result(text);
  std::free(text);
  return result;
}

// A counted reference to obj while somebody holds it. An object nobody references (an
// interface-counted object before its first Ref) is not counted: releasing our reference
// would destroy it under its user.
Ref<TQZObject> CountedSender(const TQZObject* obj) noexcept {
  if (!obj || obj->RefCount() <= 0) return nullptr;
  auto* o = const_cast<TQZObject*>(obj);
  // The reference is taken here and Adopt hands it to the Ref without counting again, so the Ref's
  // release balances it. The const_cast serves only to change the count.
  o->AddRef();
  return Ref<TQZObject>::Adopt(o);
}

// Return addresses the capture may skip before the raiser's frame (its own frames).
constexpr int kCaptureFrames = 8;

// width is the least number of digits, filled with zeros, and 1 means no filling: 0x1A3F gives
// 00001A3F at width 8 and 1A3F at width 1. A 64-bit value needs 16 digits and a terminator, which
// fits the buffer.
void AppendHex(std::string& out, uintptr_t value, int width) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*jX", width, static_cast<uintmax_t>(value));
  out += text;
}

// Writes "[address] module+0xoffset symbol+0xoffset" and leaves out what dladdr can't tell. With a
// module loaded at 0x400000 and an address of 0x401234, the module part ends in +0x1234. The
// module is shown without its directory.
void AppendFrame(std::string& out, void* address) {
  const auto pc = reinterpret_cast<uintptr_t>(address);
  out += '[';
  AppendHex(out, pc, 2 * static_cast<int>(sizeof(void*)));
  out += ']';
  Dl_info info{};
  if (::dladdr(address, &info) == 0) return;
  if (info.dli_fname && *info.dli_fname) {
    const char* slash = std::strrchr(info.dli_fname, '/');
    out += ' ';
    out += slash ? slash + 1 : info.dli_fname;
    out += "+0x";
    AppendHex(out, pc - reinterpret_cast<uintptr_t>(info.dli_fbase), 1);
  }
  // dladdr leaves both fields null when no symbol it knows covers the address, and the line then
  // ends after the module.
  if (info.dli_sname && info.dli_saddr) {
    out += ' ';
    out += Demangle(info.dli_sname);
    out += "+0x";
    AppendHex(out, pc - reinterpret_cast<uintptr_t>(info.dli_saddr), 1);
  }
}

}  // namespace

// Collects eight addresses more than asked for, so that maxFrames are still left once the
// capture's own frames are dropped. from is a return address inside the raiser's function; the
// text starts at that frame if it is among the first eight, and otherwise only this function's
// frame is left out.
std::string CaptureStackTrace(uint32_t maxFrames, const void* from) {
  if (maxFrames == 0) return {};
  // The cap comes before the addition, so a huge maxFrames can neither overflow the sum nor ask
  // for an enormous buffer.
  const uint32_t capacity = std::min<uint32_t>(maxFrames, 1u << 20) + kCaptureFrames;
  std::vector<void*> frames(capacity);
  const int count = ::backtrace(frames.data(), static_cast<int>(capacity));
  int first = 1;  // this function's own frame
  if (from) {
    for (int i = 0; i < std::min(count, kCaptureFrames); ++i) {
      if (frames[i] == from) {
        first = i;
        break;
      }
    }
  }
  // With first 2, maxFrames 3 and 11 frames captured, frames 2, 3 and 4 are written. The sum is
  // done in 64 bits because maxFrames may be close to the 32-bit limit.
  const int last = std::min<int64_t>(count, int64_t{first} + maxFrames);
  std::string text;
  for (int i = first; i < last; ++i) {
    if (i > first) text += "\r\n";
    AppendFrame(text, frames[i]);
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Exception

// Out of line so that the return address names the raiser's frame.
[[gnu::noinline]] void Exception::Raise() const {
  // A trace is captured only when frames are wanted and none is stored yet, so raising the same
  // exception again keeps the place where it was first raised. Raise is const, so the trace goes
  // into a clone and the clone is thrown.
  if (const uint32_t frames = ExceptionFrameCount(*this); frames != 0 && fStackTrace.empty())
      [[unlikely]] {
    OwnedException traced = Clone();
    traced->fStackTrace = CaptureStackTrace(frames, __builtin_return_address(0));
    traced->ThrowCopy();
  }
  ThrowCopy();
  std::terminate();  // not reached: ThrowCopy always throws
}

// ---------------------------------------------------------------------------------------
// EQZException

void EQZException::SetSender(const TQZObject* obj) noexcept {
  // Null while no sender object is held also returns here, so a class recorded through
  // SetSenderClass is kept.
  if (obj == fSender.get()) return;
  // For an object that nobody counts, CountedSender gives null. Its class is still recorded below,
  // so a report can name it.
  fSender = CountedSender(obj);
  fSenderClass = obj ? obj->ClassType() : nullptr;
}

void EQZException::SetSenderClass(const TClassInfo* cls) noexcept {
  if (cls == fSenderClass) return;
  fSenderClass = cls;
  // Keeps the two fields in agreement: a sender object of another class than the one now recorded
  // is let go.
  if (fSender && fSender->ClassType() != cls) fSender = nullptr;
}

// ---------------------------------------------------------------------------------------
// EQZPropertyException

EQZPropertyException::EQZPropertyException(const TQZObject* owner, std::string propertyName,
                                           std::string message, TQZExceptionType type)
    : EQZException(std::move(message), type), fPropertyName(std::move(propertyName)) {
  SetOwner(owner);
}

void EQZPropertyException::SetOwnerIntf(IUnknown* owner) noexcept {
  // An interface implemented by a TQZObject also gives the exception a sender. A foreign
  // implementation leaves the sender null and is reachable through fOwner alone.
  SetSender(owner ? dynamic_cast<TQZObject*>(owner) : nullptr);
  fOwner = Ref<IUnknown>(owner);
}

void EQZPropertyException::SetOwner(const TQZObject* owner) noexcept {
  SetSender(owner);
  fOwner = nullptr;
  // Asks Sender() and not owner, because SetSender holds only objects that are already counted. An
  // owner without references thus gets no interface reference either.
  if (Sender()) fOwner = Ref<IUnknown>(Sender()->GetUnknownEntry());
}

// ---------------------------------------------------------------------------------------
// EQZAggregateException

EQZAggregateException::EQZAggregateException(std::string message, std::vector<ExceptionPtr> items,
                                             TQZExceptionType type)
    : EQZException(std::move(message), type) {
  // Goes through AddItem so that null items are dropped here as well.
  for (auto& e : items) AddItem(std::move(e));
}

// Growth from empty runs 4, 8, 12, 28, 44, 60, 76, 95: steps of 4 below 9, steps of 16 up to 64,
// then a quarter of the current capacity.
int32_t EQZAggregateException::GrowCapacity(int32_t capacity) noexcept {
  if (capacity < 9) return capacity + 4;
  if (capacity <= 64) return capacity + 16;
  return capacity + capacity / 4;
}

const ExceptionPtr& EQZAggregateException::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) {
    // The order must follow the placeholders of the index text: value, name, low, high. An empty
    // aggregate gives Count() - 1 = -1 as the upper bound.
    const TVarRec args[] = {index, "Items", 0, Count() - 1};
    ExceptionFactory(nullptr, ClassType(), SIndexError, args, nullptr, {}, etError)->Raise();
  }
  return fItems[static_cast<size_t>(index)];
}

void EQZAggregateException::AddItem(ExceptionPtr e) {
  if (!e) return;
  // Reserves only when full, so GrowCapacity sets the step and not the vector's own policy.
  if (fItems.size() == fItems.capacity())
    fItems.reserve(static_cast<size_t>(GrowCapacity(Capacity())));
  fItems.push_back(std::move(e));
}

// A thrown object that is no exception comes back as null from AdoptException, and the overload
// above then ignores it.
void EQZAggregateException::AddItem(std::exception_ptr e) { AddItem(AdoptException(e)); }

// ---------------------------------------------------------------------------------------
// Caught objects

std::string ExceptionClassName(const std::exception& e) {
  if (auto* q = dynamic_cast<const Exception*>(&e)) return std::string(q->ClassName());
  return Demangle(typeid(e).name());
}

ExceptionPtr AsException(const std::exception_ptr& e) {
  if (!e) return nullptr;
  try {
    // Rethrowing is how the type inside an exception_ptr is found out; the handlers below sort it
    // from the most specific to the least.
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    // Shares the caught object itself: the holder keeps the exception_ptr alive.
    return ExceptionPtr(std::make_shared<std::exception_ptr>(e), &x);
  } catch (const std::bad_alloc&) {
    // Has to stand before the handler for std::exception, the base of std::bad_alloc, which would
    // otherwise turn it into a plain Exception.
    return std::make_shared<EOutOfMemory>();
  } catch (const std::exception& x) {
    return std::make_shared<Exception>(x.what());
  } catch (...) {
    // Null stands for an object that is no exception. As an empty pointer gives null too,
    // AdoptException tests e itself to tell the two apart.
    return nullptr;
  }
}

ExceptionPtr AdoptException(const std::exception_ptr& e) {
  ExceptionPtr r = AsException(e);
  if (!r && e) DisposeUnknownException(e);
  return r;
}

void DisposeUnknownException(const std::exception_ptr& e) {
  if (!e) return;
  if (!IsLogLevelEnabled(llWarn)) return;  // nothing is built for a disabled level
  std::string name;
  try {
    std::rethrow_exception(e);
  } catch (...) {
    // catch (...) gives no object to inspect, so the type is asked from the C++ runtime, which
    // knows it only while the handler is active. A null answer ends up as "unknown".
    const std::type_info* t = abi::__cxa_current_exception_type();
    name = Demangle(t ? t->name() : nullptr);
  }
  LogWarn("Internal unknown exception of " + name + " type disposed");
}

// ---------------------------------------------------------------------------------------
// Information record and text report

namespace {

const EQZAggregateException* AsAggregate(const std::exception& e) {
  return dynamic_cast<const EQZAggregateException*>(&e);
}

// True for EQZAggregateException itself and false for a class derived from it, whereas AsAggregate
// accepts both.
bool IsExactAggregate(const std::exception& e) {
  auto* q = dynamic_cast<const Exception*>(&e);
  return q && q->ClassType() == EQZAggregateException::StaticClass();
}

// The inner exceptions of e: an aggregate's items, else its one inner exception.
std::vector<ExceptionPtr> InnerExceptionsOf(const std::exception& e) {
  if (auto* a = AsAggregate(e)) return a->Items();
  if (auto* q = dynamic_cast<const Exception*>(&e); q && q->InnerException())
    return {q->InnerException()};
  return {};
}

// Calls itself for inner exceptions with a longer number in front of the message: the second inner
// exception starts with "2." and the first one inside it with "2.1.". Only the message line gets
// the prefix.
void AppendText(std::string& out, const std::exception& e, const std::string& prefix,
                TQZExceptionInfoProperties props, bool captions) {
  const auto* q = dynamic_cast<const Exception*>(&e);
  const auto* s = dynamic_cast<const EQZException*>(&e);
  const std::string_view message = e.what();
  // The message is captioned only when class, sender or inner exceptions are also asked for. With
  // the stack trace as the only extra part it stays bare.
  const bool captionMessage =
      captions && (props.Contains(eipExceptionClass) || props.Contains(eipInnerException) ||
                   props.Contains(eipSenderClass));
  out += prefix;
  if (captionMessage) out += "MESSAGE: ";
  out += message;
  out += "\r\n";
  if (props.Contains(eipExceptionClass)) {
    if (captions) out += "EXCEPTION CLASS: ";
    out += ExceptionClassName(e);
    out += "\r\n";
  }
  if (props.Contains(eipSenderClass) && s && s->SenderClass()) {
    if (captions) out += "SENDER: ";
    out += s->SenderClass()->Name;
    out += "\r\n";
  }
  if (props.Contains(eipStackTrace) && q && !q->StackTrace().empty()) {
    if (captions) out += "STACK TRACE:\r\n";
    out += q->StackTrace();
    out += "\r\n";
  }
  if (props.Contains(eipInnerException)) {
    const std::vector<ExceptionPtr> inner = InnerExceptionsOf(e);
    if (!inner.empty()) {
      if (captions) out += "INTERNAL EXCEPTIONS:\r\n";
      for (size_t i = 0; i < inner.size(); ++i) {
        if (captions && i > 0) out += "\r\n";
        AppendText(out, *inner[i], prefix + std::to_string(i + 1) + ".", props, captions);
      }
    }
  }
}

}  // namespace

// Fields that the exception can't supply keep their defaults: a std::exception outside the family
// fills just class and message.
TQZExceptionInfo ExceptionToInfo(const std::exception& e) {
  TQZExceptionInfo info;
  info.ExceptionClass = ExceptionClassName(e);
  info.Message = e.what();
  if (auto* q = dynamic_cast<const Exception*>(&e)) info.StackTrace = q->StackTrace();
  if (auto* s = dynamic_cast<const EQZException*>(&e)) {
    info.ExceptionType = s->ExceptionType();
    if (s->SenderClass()) info.SenderClass = s->SenderClass()->Name;
  }
  if (IsExactAggregate(e)) {
    // Items are dereferenced without a test, relying on AddItem never storing null.
    for (const auto& item : AsAggregate(e)->Items())
      info.InnerExceptions.push_back(ExceptionToInfo(*item));
  } else if (auto* q = dynamic_cast<const Exception*>(&e); q && q->InnerException()) {
    info.InnerExceptions.push_back(ExceptionToInfo(*q->InnerException()));
  }
  return info;
}

std::string ExceptionToText(const std::exception& e, TQZExceptionInfoProperties properties,
                            bool withCaptions) {
  std::string out;
  AppendText(out, e, std::string(), properties, withCaptions);
  return out;
}

// The clone is made by the factory without naming a class, so with the installed factory an
// EConvertError turns into an EQZException with the same text, and the sender is not carried over.
// The text goes in without arguments, so a percent sign in it is not read as a format.
OwnedException CloneException(const std::exception& e) {
  const auto* s = dynamic_cast<const EQZException*>(&e);
  const TQZExceptionType type = s ? s->ExceptionType() : etError;
  if (IsExactAggregate(e)) {
    std::vector<ExceptionPtr> items;
    for (const auto& item : AsAggregate(e)->Items()) items.push_back(CloneException(*item));
    return AggregateExceptionFactory(nullptr, nullptr, e.what(), {}, std::move(items), type);
  }
  // The inner tree of every exception of the family is cloned (not only of EQZException),
  // so a clone never loses the cause.
  const auto* q = dynamic_cast<const Exception*>(&e);
  ExceptionPtr inner;
  if (q && q->InnerException()) inner = CloneException(*q->InnerException());
  OwnedException r = ExceptionFactory(nullptr, nullptr, e.what(), {}, std::move(inner), {}, type);
  if (q) r->CopyStackInfo(*q);
  return r;
}

// Returns false when nothing is being handled or the handled object is not a std::exception; out
// is assigned only on success.
bool TryCloneCurrentException(OwnedException& out) {
  std::exception_ptr current = std::current_exception();
  if (!current) return false;
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    out = CloneException(e);
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// The installed factory

namespace {

// The message of a new exception: msg formatted over args, msg unchanged when there are no
// arguments. A format that does not fit its arguments keeps its text unformatted, so the
// error path still raises the error asked for and not a conversion error.
std::string FormatOrKeep(std::string_view msg, std::span<const TVarRec> args) {
  if (args.empty()) return std::string(msg);
  try {
    return Format(msg, args);
  } catch (const EConvertError&) {
    return std::string(msg);
  }
}

void SetSenderOf(Exception& e, const TQZObject* sender, const TClassInfo* senderClass) {
  auto* q = dynamic_cast<EQZException*>(&e);
  if (!q) return;
  // A sender object goes first because SetSender reads the class from it; senderClass counts only
  // when there is no object.
  if (sender) {
    q->SetSender(sender);
  } else if (senderClass) {
    q->SetSenderClass(senderClass);
  }
}

std::string OSErrorText(int code) {
  char buf[256];
  // GNU strerror_r: returns the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return text ? text : "";
}

// The run-time rule: no sender and no type are stored.
OwnedException BuildRuntime(OwnedException (*create)(std::string), bool osError, int lastError,
                            std::string_view msg, std::span<const TVarRec> args,
                            ExceptionPtr inner) {
  std::string message;
  // A nonzero code replaces the caller's text completely. With code 0 the caller's text is used,
  // and the fixed sentence only if that is empty.
  if (osError && lastError != 0) {
    message = Format("System error, (OS Code %d):\r\n%s", {lastError, OSErrorText(lastError)});
  } else {
    message = FormatOrKeep(msg, args);
    if (osError && message.empty()) message = "An operating system call failed.";
  }
  OwnedException e =
      create ? create(std::move(message)) : std::make_unique<Exception>(std::move(message));
  if (osError) {
    // Stored even when it is 0, so ErrorCode() gives the errno value read at the factory's entry.
    if (auto* os = dynamic_cast<EOSError*>(e.get())) os->SetErrorCode(lastError);
  }
  if (inner) e->SetInnerException(std::move(inner));
  return e;
}

OwnedException BuildSystem(OwnedException (*create)(std::string), const TQZObject* sender,
                           const TClassInfo* senderClass, std::string_view msg,
                           std::span<const TVarRec> args, ExceptionPtr inner,
                           TQZExceptionType type) {
  // create is never null here: InstalledExceptionFactory passes the function for EQZException when
  // the requested class brings none.
  OwnedException e = create(FormatOrKeep(msg, args));
  if (inner) e->SetInnerException(std::move(inner));
  if (auto* q = dynamic_cast<EQZException*>(e.get())) q->SetExceptionType(type);
  SetSenderOf(*e, sender, senderClass);
  return e;
}

// The property kind: args[0] is the property name, the rest formats the message.
OwnedException BuildProperty(const TQZObject* sender, const TClassInfo* senderClass,
                             std::string_view msg, std::span<const TVarRec> args,
                             ExceptionPtr inner, TQZExceptionType type) {
  std::string propertyName;
  if (!args.empty()) {
    // With the arguments Size, 7, 5 and the text "Size %d is above %d", the name becomes Size and
    // the message "Size 7 is above 5". A first argument that is no string raises EConvertError,
    // while a mismatch in the rest merely leaves the text unformatted.
    if (args[0].kind() != TVarRec::Kind::String)
      throw EConvertError("Property name expected as the first argument of the message " +
                          std::string(msg));
    propertyName = args[0].AsString();
    args = args.subspan(1);
  }
  auto e = std::make_unique<EQZPropertyException>(FormatOrKeep(msg, args), type);
  e->SetPropertyName(std::move(propertyName));
  if (inner) e->SetInnerException(std::move(inner));
  if (sender) {
    e->SetOwner(sender);
  } else if (senderClass) {
    e->SetSenderClass(senderClass);
  }
  return e;
}

OwnedException InstalledExceptionFactory(const TQZObject* sender, const TClassInfo* senderClass,
                                         std::string_view msg, std::span<const TVarRec> args,
                                         ExceptionPtr inner, TExceptClass cls,
                                         TQZExceptionType type) {
  const int lastError = errno;  // before anything else can change it
  const TClassInfo* info = cls.Info();
  // No class requested: the default is EQZException.
  if (!info) {
    return BuildSystem(&detail::NewExceptionWithMessage<EQZException>, sender, senderClass, msg,
                       args, std::move(inner), type);
  }
  // Must be tested before the check for Exception, which these classes also descend from. In the
  // other order they would take the run-time path and lose sender and kind.
  if (info->InheritsFrom(EQZException::StaticClass())) {
    if (info == EQZPropertyException::StaticClass())
      return BuildProperty(sender, senderClass, msg, args, std::move(inner), type);
    return BuildSystem(cls.CreateFn ? cls.CreateFn : &detail::NewExceptionWithMessage<EQZException>,
                       sender, senderClass, msg, args, std::move(inner), type);
  }
  if (info->InheritsFrom(Exception::StaticClass())) {
    return BuildRuntime(cls.CreateFn, info->InheritsFrom(EOSError::StaticClass()), lastError, msg,
                        args, std::move(inner));
  }
  // The classes compared from here on do not descend from Exception. They merely stand for a kind
  // of error and are mapped to a real class, EQZConvertExcept to EConvertError for example.
  if (info == EQZPropertyExcept::StaticClass())
    return BuildProperty(sender, senderClass, msg, args, std::move(inner), type);
  if (info == EQZAbstractExcept::StaticClass()) {
    return BuildSystem(&detail::NewExceptionWithMessage<EQZAbstractException>, sender, senderClass,
                       msg, args, std::move(inner), type);
  }
  if (info == EQZConvertExcept::StaticClass()) {
    return BuildRuntime(&detail::NewExceptionWithMessage<EConvertError>, false, lastError, msg,
                        args, std::move(inner));
  }
  if (info == TQZLastOSErrorExcept::StaticClass()) {
    return BuildRuntime(&detail::NewExceptionWithMessage<EOSError>, true, lastError, msg, args,
                        std::move(inner));
  }
  // Whatever class is left, such as a component's, still gives an error with the caller's message,
  // sender and kind.
  return BuildSystem(&detail::NewExceptionWithMessage<EQZUndefinedException>, sender, senderClass,
                     msg, args, std::move(inner), type);
}

OwnedException InstalledAggregateFactory(const TQZObject* sender, const TClassInfo* senderClass,
                                         std::string_view msg, std::span<const TVarRec> args,
                                         std::vector<ExceptionPtr> exceptions,
                                         TQZExceptionType type) {
  auto e =
      std::make_unique<EQZAggregateException>(FormatOrKeep(msg, args), std::move(exceptions), type);
  SetSenderOf(*e, sender, senderClass);
  return e;
}

void InstalledAddAggregateItem(Exception& aggregate, ExceptionPtr e) {
  // An exception that is no aggregate is left unchanged and the item is dropped.
  if (auto* a = dynamic_cast<EQZAggregateException*>(&aggregate)) a->AddItem(std::move(e));
}

void InstalledAddCurrentException(Exception& aggregate, std::exception_ptr e) {
  if (auto* a = dynamic_cast<EQZAggregateException*>(&aggregate)) {
    a->AddItem(std::move(e));
  } else {
    AdoptException(e);  // a non-exception is still disposed of with its warning
  }
}

void InstalledRaiseOuterException(Exception& e) {
  // What is being handled becomes the inner exception when it is an exception; any other
  // object is left alone.
  if (ExceptionPtr inner = AsException(std::current_exception()))
    e.SetInnerException(std::move(inner));
}

}  // namespace

// The five hooks belong together: InstalledAddAggregateItem, for example, has an effect only on
// the EQZAggregateException that InstalledAggregateFactory creates. Errors built before this call
// come from whatever hooks were set until then.
void RegisterExceptionClasses() {
  SetExceptionFactory(&InstalledExceptionFactory);
  SetAggregateExceptionFactory(&InstalledAggregateFactory);
  SetAddAggregateItemProc(&InstalledAddAggregateItem);
  SetAddCurrentExceptionProc(&InstalledAddCurrentException);
  SetRaiseOuterExceptionProc(&InstalledRaiseOuterException);
}

}  // namespace qz
