// Enumerations and sets of the node model.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"
#include "core/values/sets.h"

namespace qz {

// What a derived component targets: node execution and loops, or derived nodes.
QZ_ENUM(QZ_DerivedModelComponentIntf, TQZDerivedModelComponentTarget, uint8_t, ctExecNode,
        ctDerivedNode)
using TQZDerivedModelComponentTargets = TQZSet<TQZDerivedModelComponentTarget, uint8_t>;
// The node kinds a derived vendor makes nodes of (GetVendorByTarget).
QZ_ENUM(QZ_DerivedModelComponentIntf, TQZDerivedModelComponentTargetEx, uint8_t, cteExecNode,
        cteLoop, cteDerivedNode)

// The direction of a port.
QZ_ENUM(QZ_ModelComponentIntf, TQZModelSocketType, uint8_t, stInput, stOutput)

// The status of a port: 0-2 follow the port's configuration, 3-5 are set by its brackets.
QZ_ENUM(QZ_ModelComponentIntf, TQZSocketStatus, uint8_t, ssInactive, ssPartlyConfigured,
        ssConfigured, ssActive, ssConfiguring, ssOpening)

// A port's parameters: bit n of the parameter word for the element of ordinal n (two bytes).
QZ_ENUM(QZ_ModelComponentIntf, TQZSocketParameter, uint8_t, spOptional, spMinor,
        spAllowInactiveInput, spDynamic, spInside, spOutside, spIndependent, spService, spHidden,
        spLinkReadOnly, spDependenceLink, spMultiple)
using TQZSocketParameters = TQZSet<TQZSocketParameter, uint16_t>;
static_assert(TQZSocketParameters{spDynamic}.Bits() == 0x0008);
static_assert(TQZSocketParameters{spMultiple}.Bits() == 0x0800);

// What of a component exists (get_States answers the first three).
QZ_ENUM(QZ_ModelComponentIntf, TQZModelComponentState, uint8_t, mcsEngineCreated,
        mcsInputSocketsCreated, mcsOutputSocketsCreated, mcsEngineTuned, mcsInputSocketsTuned,
        mcsOutputSocketsTuned, mcsEngineActivated)
using TQZModelComponentStates = TQZSet<TQZModelComponentState, uint8_t>;

// The 1C:Enterprise platform versions 8.0 to 8.3 (the 1C connection's PlatformVersion; its
// captions are the 1C module's).
QZ_ENUM(QZ_1Cv8ConnectionIntf, TQZ1Cv8Version, uint8_t, _1Cv8_0, _1Cv8_1, _1Cv8_2, _1Cv8_3)

// Module initialisation: the captions of the enumerations above; finalisation releases them.
void RegisterModelTypes();
void FinalizeModelTypes() noexcept;

}  // namespace qz
