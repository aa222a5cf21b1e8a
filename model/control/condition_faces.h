// The remote faces of a condition (model/control/condition.h): IQZCondition, the branch list
// and branches (IQZConditionBranchItems, IQZConditionBranchItem), the item lists and items
// (IQZConditionItems, IQZConditionItem), through which the editor changes the condition of a
// node (IQZConditionComponentEngine.get_Condition).
//
//     Ref<IQZCondition> condition = ConditionFace(engine->Condition());
//     Ref<IQZConditionBranchItem> branch = condition->get_Conditions()->get_Add();  // "Branch1"
//     branch->get_Conditions()->AddDefault();   // counts the rows of the first table input
//
// Each object makes its face on first request and keeps it, so one object always answers
// with the same face. A face holds its object uncounted and is told when the object goes;
// calls on a face whose object is gone raise "The condition element no longer exists".
// The faces call the objects' own setters, so every edit reports its change as they do.
#pragma once

#include "core/text/format.h"
#include "model/control/condition.h"
#include "model/control/condition_intf.h"

namespace qz {

inline constexpr TQZMessage<0> SConditionElementGone = "The condition element no longer exists";

Ref<IQZCondition> ConditionFace(TQZCondition& condition);
Ref<IQZConditionBranchItems> ConditionBranchesFace(TQZCondition& condition);
Ref<IQZConditionBranchItem> ConditionBranchFace(TQZConditionBranch& branch);
Ref<IQZConditionItems> ConditionItemsFace(TQZConditionBranch& branch);
Ref<IQZConditionItem> ConditionItemFace(TQZConditionItem& item);

}  // namespace qz
