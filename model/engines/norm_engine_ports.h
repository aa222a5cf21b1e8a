// The engine input port of the learner nodes: the tuned normalised source of a tune-norm table
// input port (IQZTuneNormDataSourceSocket), its control side and its column settings; nil for a
// port of another kind or without a source. As a tuned table input port it answers the same
// source as IQZTuneDataSource.
#pragma once

#include "model/engines/dataset_engine_ports.h"
#include "model/engines/dataset_engines_intf.h"

namespace qz {

class TQZTuneNormDataSourceEngineInputPort
    : public TQZForwarding<
          TQZImplements<TQZTuneDataSourceEngineInputPort, IQZTuneNormDataSourceEngineInputPort>,
          TQZForwardTo<TQZModelEngineInputPort, IQZModelEngineInputPort>> {
  QZ_CLASS(TQZTuneNormDataSourceEngineInputPort, TQZTuneDataSourceEngineInputPort)

 public:
  using TQZForward::TQZForward;
  const TQZTypeInfo* PortInterfaceType() const override {
    return TypeInfoOf<IQZTuneNormDataSourceEngineInputPort>();
  }

  // IQZTuneNormDataSourceEngineInputPort
  Ref<IQZTuneNormDataSource> get_TuneNormDataSource() override { return GetTuneNormDataSource(); }
  Ref<IQZTuneNormColumnDefs> get_TuneNormColumnDefs() override { return GetTuneNormColumnDefs(); }

  virtual Ref<IQZTuneNormDataSource> GetTuneNormDataSource();
  virtual Ref<IQZTuneNormDataSourceControl> GetTuneNormDataSourceControl();
  virtual Ref<IQZTuneNormColumnDefs> GetTuneNormColumnDefs();
};

}  // namespace qz
