// Test helper: the message of the error a call raises.
#pragma once

#include <exception>
#include <string>

#include "core/errors/exceptions.h"

namespace qz::testing {

// What ErrorOf returns when the call returns normally.
inline constexpr char kNoError[] = "(no error)";

// The whole message of an Exception (it may hold NUL bytes), what() of anything else.
inline std::string MessageOf(const std::exception& e) {
  if (auto* q = dynamic_cast<const Exception*>(&e)) return q->Message();
  return e.what();
}

// The message of the E that f raises; kNoError when it returns normally. Exceptions of other
// types pass through.
template <class E = std::exception, class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return MessageOf(e);
  }
  return kNoError;
}

// The messages of the error f raises and of its inner exceptions, outer first, joined by
// " | " ("outer | inner | innermost"); kNoError when it returns normally. Exceptions of other
// types than E pass through.
template <class E = std::exception, class F>
std::string ErrorChainOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    std::string text = MessageOf(e);
    auto* q = dynamic_cast<const Exception*>(&e);
    for (const Exception* inner = q ? q->InnerException().get() : nullptr; inner;
         inner = inner->InnerException().get())
      text += " | " + inner->Message();
    return text;
  }
  return kNoError;
}

// As ErrorOf, with the class name in front: "EQZException: message".
template <class E = std::exception, class F>
std::string ClassAndErrorOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return ExceptionClassName(e) + ": " + MessageOf(e);
  }
  return kNoError;
}

}  // namespace qz::testing
