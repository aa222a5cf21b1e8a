// Types of the sessions manager's interfaces, apart from the classes so that the generated
// interface declarations can use them: the role of a session's user and the kind of a node.
#pragma once

#include <cstdint>

#include "core/values/enum_registry.h"

namespace qz {

// The role of a session's user, by the user's rights: administrator, designer, viewer.
QZ_ENUM(QZ_OrmelinSessionsManagerIntf, TQZSessionRole, uint8_t, srNone, srAdmin, srDesigner,
        srViewer, srService, srIntegrator)
// The kind of a node of the sessions manager.
QZ_ENUM(QZ_OrmelinSessionsManagerIntf, TQZManagedSessionType, uint8_t, mstClient, mstSelf,
        mstShared, mstPool, mstBackup)

}  // namespace qz
