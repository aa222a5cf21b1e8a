// Test helper: the message of the exception a call raises.
#pragma once

#include <functional>
#include <string>

#include "core/exceptions.h"

namespace qz {

// The raised Exception's message, or "<no exception>" when the call returns normally.
inline std::string RaisedMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

}  // namespace qz
