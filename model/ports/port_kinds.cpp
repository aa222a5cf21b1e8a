/*
 * Sorts ports by the interfaces they answer: it recognises visible tuned inputs, follows
 * reference-node outputs to the port they stand for, and fetches the table, variables or tree of a
 * visible output port.
 */
#include "model/ports/port_kinds.h"

#include <unordered_set>

#include "core/base/interfaces.h"

namespace qz {

namespace {

// One parameter out of kInvisibleSocketParams is enough to hide a port; port must not be null.
bool IsVisible(IQZModelSocket* port) {
  return (port->get_SocketParameters() & kInvisibleSocketParams).IsEmpty();
}

}  // namespace

bool IsTuneSocket(IQZModelSocket* port) {
  if (!port || !IsVisible(port)) return false;
  return Supports(port, IQZTuneDataSourceSocket::IID) ||
         Supports(port, IQZTuneVariablesSocket::IID) || Supports(port, IQZTuneDataTreeSocket::IID);
}

Ref<IQZModelOutputSocket> ResolveReferenceSocket(IQZModelOutputSocket* port) {
  Ref<IQZModelOutputSocket> current(port);
  // The reference-node ports passed so far, by identity: a chain that comes back to one of
  // them stands for no port.
  std::unordered_set<const void*> seen;
  while (Ref<IQZReferenceNodeOutputSocket> ref = current.As<IQZReferenceNodeOutputSocket>()) {
    // With A referring to B and B back to A, the second insert of A fails and the result is null.
    if (!seen.insert(static_cast<const void*>(ref.get())).second) return nullptr;
    current = ref->get_SourceSocket();
  }
  return current;
}

bool GetOutputSocketData(IQZModelOutputSocket* port, Ref<IQZDataSource>& dataSource,
                         Ref<IQZVariables>& variables, Ref<IQZDataTree>& dataTree) {
  // Cleared first, so a false result leaves all three null.
  dataSource = nullptr;
  variables = nullptr;
  dataTree = nullptr;
  if (!port || !IsVisible(port)) return false;
  // Visibility was tested on the port passed in, not on the resolved one. A looping chain gives
  // null here, matches no kind and ends in false.
  const Ref<IQZModelOutputSocket> resolved = ResolveReferenceSocket(port);
  if (auto s = resolved.As<IQZCustomDataSourceOutputSocket>()) {
    dataSource = s->get_DataSource();
    return true;
  }
  if (auto s = resolved.As<IQZCustomVariablesOutputSocket>()) {
    variables = s->get_Variables();
    return true;
  }
  if (auto s = resolved.As<IQZCustomDataTreeOutputSocket>()) {
    dataTree = s->get_DataTree();
    return true;
  }
  return false;
}

}  // namespace qz
