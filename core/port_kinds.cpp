#include "core/port_kinds.h"

#include <unordered_set>

namespace qz {

namespace {

// The interface when the object answers it; nil otherwise and for nil.
template <Interface I>
Ref<I> Query(IUnknown* obj) noexcept {
  Ref<I> r;
  if (obj && obj->QueryInterface(I::IID, r.put_void()) != S_OK) r.reset();
  return r;
}

bool IsVisible(IQZModelSocket* port) {
  return (port->get_SocketParameters() & kInvisibleSocketParams) == 0;
}

}  // namespace

bool IsTuneSocket(IQZModelSocket* port) {
  if (!port || !IsVisible(port)) return false;
  return Query<IQZTuneDataSourceSocket>(port) || Query<IQZTuneVariablesSocket>(port) ||
         Query<IQZTuneDataTreeSocket>(port);
}

Ref<IQZModelOutputSocket> ResolveReferenceSocket(IQZModelOutputSocket* port) {
  Ref<IQZModelOutputSocket> current(port);
  // The reference-node ports passed so far, by identity: a chain that comes back to one of
  // them stands for no port.
  std::unordered_set<const void*> seen;
  while (Ref<IQZReferenceNodeOutputSocket> ref =
             Query<IQZReferenceNodeOutputSocket>(current.get())) {
    if (!seen.insert(static_cast<const void*>(ref.get())).second) return nullptr;
    current = ref->get_SourceSocket();
  }
  return current;
}

bool GetOutputSocketData(IQZModelOutputSocket* port, Ref<IQZDataSource>& dataSource,
                         Ref<IQZVariables>& variables, Ref<IQZDataTree>& dataTree) {
  dataSource = nullptr;
  variables = nullptr;
  dataTree = nullptr;
  if (!port || !IsVisible(port)) return false;
  const Ref<IQZModelOutputSocket> resolved = ResolveReferenceSocket(port);
  if (auto s = Query<IQZCustomDataSourceOutputSocket>(resolved.get())) {
    dataSource = s->get_DataSource();
    return true;
  }
  if (auto s = Query<IQZCustomVariablesOutputSocket>(resolved.get())) {
    variables = s->get_Variables();
    return true;
  }
  if (auto s = Query<IQZCustomDataTreeOutputSocket>(resolved.get())) {
    dataTree = s->get_DataTree();
    return true;
  }
  return false;
}

}  // namespace qz
