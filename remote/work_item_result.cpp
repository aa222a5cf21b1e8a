/*
 * Hands a call's answer from the pool task that computed it to a later request, by keeping a slot
 * writer as the work item's result and running it against a fresh reply.
 */
#include "remote/work_item_result.h"

#include <any>
#include <memory>

#include "core/errors/except_utils.h"
#include "core/text/format.h"
#include "core/threads/work_item.h"

namespace qz {

namespace {
constexpr TQZMessage<0> STaskNotFinished = "Task has not finished yet";
constexpr TQZMessage<0> STaskGivesNoResult = "Task gives no result";
}  // namespace

// put runs later, while a reply is being written, so what it captures must still be valid after
// the task ends.
void SetWorkItemReply(uint32_t staticSize, std::function<void(wire::TContext&)> put) {
  SetCurrentWorkItemResult(
      std::make_shared<const TQZWorkItemReply>(TQZWorkItemReply{staticSize, std::move(put)}));
}

void WriteWorkItemResult(TQZInvokerSession& session, TQZMessageDynamicData& request,
                         IQZWorkItem* item) {
  if (!item->get_Finished()) CreateError(STaskNotFinished)->Raise();
  // A failed task answers its failure (once, as RaiseException).
  if (item->get_Failed()) item->RaiseException();
  std::shared_ptr<const TQZWorkItemReply> kept;
  if (TQZWorkItem* w = WorkItemOf(item)) {
    const std::any result = w->Result();
    // any_cast needs the exact stored type, const included; any other result gives null and leaves
    // kept empty. The copy keeps the answer alive after result goes out of scope.
    if (const auto* p = std::any_cast<std::shared_ptr<const TQZWorkItemReply>>(&result)) kept = *p;
  }
  if (!kept || !kept->Put) CreateError(STaskGivesNoResult)->Raise();
  // Placed after the checks, so a notification can still raise their errors but gets no reply.
  if (IsNotification(request)) return;
  auto reply = BeginInvokerReply(session, request, kept->StaticSize);
  wire::TContext res{*reply, &session, true};
  kept->Put(res);
  session.SendMessage(*reply);
}

}  // namespace qz
