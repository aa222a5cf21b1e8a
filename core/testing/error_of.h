// Test helpers: what the error a call raises says (its message, with its inner errors or its
// class, its operating system code, the items of an aggregate).
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/errors/exceptions.h"

namespace qz::testing {

// What ErrorOf returns when the call returns normally.
inline constexpr char kNoError[] = "(no error)";

// The whole message of an Exception (it may hold NUL bytes), what() of anything else.
inline std::string MessageOf(const std::exception& e) {
  if (auto* q = dynamic_cast<const Exception*>(&e)) return q->Message();
  return e.what();
}

// describe(e) of the E that f raises; kNoError when it returns normally. Exceptions of other
// types pass through.
template <class E, class F, class D>
std::string DescribedErrorOf(F&& f, D&& describe) {
  try {
    f();
  } catch (const E& e) {
    return describe(e);
  }
  return kNoError;
}

// The message of the E that f raises; kNoError when it returns normally. Exceptions of other
// types pass through.
template <class E = std::exception, class F>
std::string ErrorOf(F&& f) {
  return DescribedErrorOf<E>(f, [](const std::exception& e) { return MessageOf(e); });
}

// The messages of e and of its inner exceptions, outer first, joined by " | "; each with its
// class name in front ("EQZException: outer | EConvertError: inner") when withClass.
inline std::string ErrorChainText(const std::exception& e, bool withClass) {
  auto one = [&](const std::exception& x) {
    return withClass ? ExceptionClassName(x) + ": " + MessageOf(x) : MessageOf(x);
  };
  std::string text = one(e);
  auto* q = dynamic_cast<const Exception*>(&e);
  for (const Exception* inner = q ? q->InnerException().get() : nullptr; inner;
       inner = inner->InnerException().get())
    text += " | " + one(*inner);
  return text;
}

// The messages of the error f raises and of its inner exceptions, outer first, joined by
// " | " ("outer | inner | innermost"); kNoError when it returns normally. Exceptions of other
// types than E pass through.
template <class E = std::exception, class F>
std::string ErrorChainOf(F&& f) {
  return DescribedErrorOf<E>(f, [](const std::exception& e) { return ErrorChainText(e, false); });
}

// As ErrorChainOf, each error with its class name in front:
// "EQZException: outer | EConvertError: inner".
template <class E = std::exception, class F>
std::string ClassAndErrorChainOf(F&& f) {
  return DescribedErrorOf<E>(f, [](const std::exception& e) { return ErrorChainText(e, true); });
}

// As ErrorOf, with the class name in front: "EQZException: message".
template <class E = std::exception, class F>
std::string ClassAndErrorOf(F&& f) {
  return DescribedErrorOf<E>(
      f, [](const std::exception& e) { return ExceptionClassName(e) + ": " + MessageOf(e); });
}

// The message of e, then those it holds: the items of an aggregate in brackets, joined by
// " | ", and " / " before an inner error ("outer / aggregate [one | two / its inner]").
inline std::string ErrorTreeText(const std::exception& e) {
  std::string text = MessageOf(e);
  if (auto* aggregate = dynamic_cast<const EQZAggregateException*>(&e)) {
    text += " [";
    for (size_t i = 0; i < aggregate->Items().size(); ++i)
      text += (i ? " | " : "") + ErrorTreeText(*aggregate->Items()[i]);
    text += "]";
  }
  if (auto* q = dynamic_cast<const Exception*>(&e); q && q->InnerException())
    text += " / " + ErrorTreeText(*q->InnerException());
  return text;
}

// ErrorTreeText of the E that f raises; kNoError when it returns normally. Exceptions of other
// types pass through.
template <class E = std::exception, class F>
std::string ErrorTreeOf(F&& f) {
  return DescribedErrorOf<E>(f, [](const std::exception& e) { return ErrorTreeText(e); });
}

// What OSErrorOf tells of the error a call raises.
struct TRaisedError {
  bool Raised = false;
  std::string ClassName;          // empty when nothing was raised
  std::string Message{kNoError};  // kNoError when nothing was raised
  int32_t OSCode = 0;             // EOSError's ErrorCode; 0 for other errors
};

// The class, the message and the operating system's error code of the E that f raises.
// Exceptions of other types pass through.
template <class E = Exception, class F>
TRaisedError OSErrorOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    TRaisedError r{true, ExceptionClassName(e), MessageOf(e), 0};
    if (auto* os = dynamic_cast<const EOSError*>(&e)) r.OSCode = os->ErrorCode();
    return r;
  }
  return {};
}

// The messages of e, flattened: the items of an aggregate in turn (each as an error of its
// own), else e's message followed by those of its inner errors.
inline void AppendErrorItems(const std::exception& e, std::vector<std::string>& out) {
  if (auto* aggregate = dynamic_cast<const EQZAggregateException*>(&e)) {
    for (const ExceptionPtr& item : aggregate->Items()) AppendErrorItems(*item, out);
    return;
  }
  out.push_back(MessageOf(e));
  if (auto* q = dynamic_cast<const Exception*>(&e); q && q->InnerException())
    AppendErrorItems(*q->InnerException(), out);
}

// The messages of the E that f raises, flattened as AppendErrorItems does; none when it
// returns normally. Exceptions of other types pass through.
template <class E = std::exception, class F>
std::vector<std::string> ErrorItemsOf(F&& f) {
  std::vector<std::string> out;
  try {
    f();
  } catch (const E& e) {
    AppendErrorItems(e, out);
  }
  return out;
}

}  // namespace qz::testing
