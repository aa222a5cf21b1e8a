// The stored form of a condition (model/control/condition.h), kept by the condition node's
// engine under "Condition":
//
//     Condition: DebugMode, DebugElseBranch, DebugAllBranches (Booleans, default false)
//       ConditionBranchItems / Item*: Guid, DisplayName, ActiveInDebug
//         ConditionItems / Item*: Guid, ConcatenationType (ctAnd), AggregationType (atCount),
//                                 RelationType (rtEqual), CompareValue (a Variant, absent for
//                                 Null), CaseSensitive (false)
//           Field: the field link's "Name" and "SocketGuid" (only for an item with a field)
//
// The settings are read back as stored, without the setters' checks (a loaded field resolves
// only once the node's ports are connected).
#pragma once

#include <string_view>

#include "config/config_tree.h"
#include "model/control/condition.h"

namespace qz {

Ref<IQZConfigSchemeType> ConditionConfigSchemeType();
// Writes the condition as the child element name of parent.
void SaveConditionConfig(const TQZCondition& condition, IQZConfigWriterElement* parent,
                         std::string_view name);
// Replaces the condition's branches and flags with the child element name of parent (one
// change reported); nothing when the element is absent.
void LoadConditionConfig(TQZCondition& condition, IQZConfigReaderElement* parent,
                         std::string_view name);

// Module initialisation: the scheme classes of the stored form.
void RegisterConditionConfig();
void FinalizeConditionConfig() noexcept;

}  // namespace qz
