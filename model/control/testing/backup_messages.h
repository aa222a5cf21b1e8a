// Test helper: what an undo or a redo of the backup service reports.
#pragma once

#include <string>
#include <vector>

#include "core/errors/exceptions.h"
#include "model/workflow/testing/workflow_fixtures.h"

namespace qz::testing {

// The message of e, or of each error of an aggregate, each followed by its inner errors.
inline void CollectMessages(const Exception& e, std::vector<std::string>& out) {
  if (auto* agg = dynamic_cast<const EQZAggregateException*>(&e)) {
    for (const ExceptionPtr& item : agg->Items()) CollectMessages(*item, out);
    return;
  }
  out.push_back(e.Message());
  if (const auto* q = dynamic_cast<const EQZException*>(&e); q && q->InnerException())
    CollectMessages(*q->InnerException(), out);
}

// The errors call queued, then those it raised (the service raises a rollback's errors
// together).
template <class F>
std::vector<std::string> Reported(F&& call) {
  std::vector<std::string> raised;
  std::vector<std::string> queued = QueuedMessages([&] {
    try {
      call();
    } catch (const Exception& e) {
      CollectMessages(e, raised);
    }
  });
  queued.insert(queued.end(), raised.begin(), raised.end());
  return queued;
}

}  // namespace qz::testing
