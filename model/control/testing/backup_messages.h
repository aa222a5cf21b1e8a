// Test helper: what an undo or a redo of the backup service reports.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz::testing {

// The errors call queued, then those it raised, flattened as AppendErrorItems does (the
// service raises a rollback's errors together).
template <class F>
std::vector<std::string> Reported(F&& call) {
  std::vector<std::string> raised;
  std::vector<std::string> queued =
      QueuedMessages([&] { raised = ErrorItemsOf<Exception>(std::forward<F>(call)); });
  queued.insert(queued.end(), raised.begin(), raised.end());
  return queued;
}

}  // namespace qz::testing
