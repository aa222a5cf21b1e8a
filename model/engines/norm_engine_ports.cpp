/*
 * Resolves the tuned normalised source afresh on every call, going step by step from the port's
 * socket to the source, then to its control side and its column settings, where a null at one step
 * comes out as null.
 */
#include "model/engines/norm_engine_ports.h"

namespace qz {

Ref<IQZTuneNormDataSource> TQZTuneNormDataSourceEngineInputPort::GetTuneNormDataSource() {
  Ref<IQZModelInputSocket> socket = GetInputSocket();
  Ref<IQZTuneNormDataSourceSocket> norm =
      socket ? socket.As<IQZTuneNormDataSourceSocket>() : nullptr;
  return norm ? norm->get_TuneNormDataSource() : nullptr;
}

Ref<IQZTuneNormDataSourceControl>
TQZTuneNormDataSourceEngineInputPort::GetTuneNormDataSourceControl() {
  Ref<IQZTuneNormDataSource> source = GetTuneNormDataSource();
  return source ? source.As<IQZTuneNormDataSourceControl>() : nullptr;
}

Ref<IQZTuneNormColumnDefs> TQZTuneNormDataSourceEngineInputPort::GetTuneNormColumnDefs() {
  Ref<IQZTuneNormDataSourceControl> control = GetTuneNormDataSourceControl();
  return control ? control->get_TuneNormColumnDefs() : nullptr;
}

}  // namespace qz
