#include "model/engines/generic_engine_ports.h"

#include <algorithm>

#include "core/errors/exceptions.h"

namespace qz {

void TQZAnyEngineInputPort::DoSync(uint8_t state, bool& keep) {
  keep = false;
  TQZModelEngineInputPort::DoSync(state, keep);
}

void TQZAnyEngineOutputPort::DoSync(uint8_t /*state*/, bool& keep) { keep = false; }

Ref<IQZModelComponentEngine> TQZComponentInputReferencePort::GetModelComponentEngine() {
  Ref<IQZModelInputSocket> socket = GetInputSocket();
  if (!socket) return nullptr;
  Ref<IQZComponentInputReferenceSocket> reference = socket.As<IQZComponentInputReferenceSocket>();
  if (!reference) EIntfCastError().Raise();
  return reference->get_ModelComponentEngine();
}

void SyncGenericEnginePorts(IUnknown* engine, IQZModelSocketItems* items,
                            TQZModelEnginePortItems* portItems, std::vector<TQZObject*>& ports,
                            bool inputs) {
  portItems->SyncWithSocketItems(
      items,
      [&](int32_t, TQZEnginePortAction action, TQZEnginePortCallbackRecord& r) {
        if (action != TQZEnginePortAction::Create) return;
        TQZObject* port = nullptr;
        if (r.Socket)
          port = inputs ? static_cast<TQZObject*>(New<TQZGenericEngineInputPort>(engine))
                        : static_cast<TQZObject*>(New<TQZGenericEngineOutputPort>(engine));
        if (port) ports.push_back(port);
        r.Port = port ? Ref<IUnknown>(port->GetUnknownEntry()) : nullptr;
      },
      true, true);
  // The list in the order of the items holding its ports; a port no item holds goes.
  std::vector<TQZObject*> held = std::move(ports);
  ports.assign(static_cast<size_t>(portItems->GetCount()), nullptr);
  for (int32_t i = 0; i < portItems->GetCount(); ++i) {
    TQZObject* object = portItems->PortItemObjectAt(i)->PortObject();
    auto found = std::find(held.begin(), held.end(), object);
    if (!object || found == held.end()) continue;
    ports[static_cast<size_t>(i)] = object;
    *found = nullptr;
  }
  for (TQZObject* left : held)
    if (left) left->Free();
}

}  // namespace qz
