#include "model/engines/generic_engine_ports.h"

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

}  // namespace qz
