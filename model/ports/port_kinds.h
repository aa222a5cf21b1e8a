// Kinds of a workflow node's ports: whether a port is a visible tune port, the port that a
// reference node's output port stands for, and the data object a visible output port carries.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/base/object.h"
#include "core/values/sets.h"
#include "model/model_intf.h"

namespace qz {

// A port with either of these is not visible to the routines here.
inline constexpr TQZSocketParameters kInvisibleSocketParams{spService, spHidden};
static_assert(kInvisibleSocketParams.Bits() == 0x0180);

// IQZDataSource, IQZVariables and IQZDataTree are declared by the generated data/data_intf.h, the
// port interfaces by model/model_intf.h.

// True for a port without spService and spHidden that is one of the three tune ports.
bool IsTuneSocket(IQZModelSocket* port);
// Follows reference-node output ports to the port they stand for; nil for a nil port, a chain
// that ends in an unset reference, or a chain that comes back to a port it passed.
Ref<IQZModelOutputSocket> ResolveReferenceSocket(IQZModelOutputSocket* port);
// For a visible output port (the test is made on the given port), the data object of the port
// it resolves to: true once the resolved port is a data source, variables or data tree port
// (in that order of preference), also when its getter gives nil. At most one out-parameter is
// set; all are nil on false.
bool GetOutputSocketData(IQZModelOutputSocket* port, Ref<IQZDataSource>& dataSource,
                         Ref<IQZVariables>& variables, Ref<IQZDataTree>& dataTree);

}  // namespace qz
