// The file storage interfaces: storage paths and their pure routines (IQZPathUtils), the
// storage itself (IQZFileStorage) with its companions, and the file information, enumerator,
// item-list and listing interfaces.
//
// Where the system's method name would overload on the result type alone, the C++ name says
// what it answers: IQZFileInfoEnumerator::get_Current is get_CurrentInfo,
// IQZFileInfoItems::getItem is getFileInfo, IQZDirectoryInfoItems::getItem is
// getDirectoryInfo.
#pragma once

#include "core/base/object.h"
#include "core/containers/enumerators.h"
#include "core/platform/sysutils.h"
#include "storage/file_storage_types.h"
#include "storage/intf_stream.h"
#include "storage/storage_intf.h"

// The interfaces are declared by the generated storage/storage_intf.h (described in
// storage/storage.idl); their types by storage/file_storage_types.h.
