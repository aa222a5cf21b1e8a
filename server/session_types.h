// Types of the sessions manager's interfaces, apart from the classes so that the generated
// interface declarations can use them: the role of a session's user, the kind of a node and
// a record of a session's log.
#pragma once

#include <cstdint>
#include <string>

#include "core/log/log_types.h"
#include "core/values/enum_registry.h"

namespace qz {

// The role of a session's user, by the user's rights: administrator, designer, viewer.
QZ_ENUM(QZ_OrmelinSessionsManagerIntf, TQZSessionRole, uint8_t, srNone, srAdmin, srDesigner,
        srViewer, srService, srIntegrator)
// The kind of a node of the sessions manager.
QZ_ENUM(QZ_OrmelinSessionsManagerIntf, TQZManagedSessionType, uint8_t, mstClient, mstSelf,
        mstShared, mstPool, mstBackup)

// One record of a session's log (server/session_log.h): its number in the session, its time
// (the server's local time), its level, the caption of the node it is about (empty when none)
// and its text.
struct TQZSessionLogRecord {
  int64_t Id = 0;
  double Time = 0;
  TQZLogLevel Level = llInfo;
  std::string Node;
  std::string Text;
};

}  // namespace qz
