// Test helper: the message of the error a call raises.
#pragma once

#include <string>

#include "core/exceptions.h"

namespace qz::testing {

// The message of the Exception f raises; "(no error)" when it returns normally.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace qz::testing
