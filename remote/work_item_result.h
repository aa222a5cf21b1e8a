// The answer of a call that an asynchronous twin ran on the pool. The twin's task keeps it
// with its work item (SetWorkItemReply: the reply's static size and the writer of its slots,
// the call's own reply layout); the work item's ReadResult then replies with it, so the page
// decodes it by the call's layout (docs/remote.md, "Asynchronous twins").
#pragma once

#include <cstdint>
#include <functional>

#include "core/core_intf.h"
#include "remote/invoker_codec.h"
#include "remote/remote_invoker.h"

namespace qz {

// The kept answer: what the call's reply would hold, written into the reply of ReadResult.
struct TQZWorkItemReply {
  uint32_t StaticSize = 20;
  std::function<void(wire::TContext&)> Put;
};

// Keeps the answer with the work item the calling thread runs (nothing outside a task).
void SetWorkItemReply(uint32_t staticSize, std::function<void(wire::TContext&)> put);

// ReadResult's reply: the kept answer in the call's reply layout. Raises "Task has not
// finished yet" while the task is queued or runs, the failure of a failed task, and "Task gives no
// result" for an item without one (a task another way queued, or a foreign implementation).
void WriteWorkItemResult(TQZInvokerSession& session, TQZMessageDynamicData& request,
                         IQZWorkItem* item);

}  // namespace qz
