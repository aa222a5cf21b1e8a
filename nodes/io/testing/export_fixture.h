// An export node's component over its engine vendor, without a workflow around it: the tests
// of the runs of a file export link its inputs (LinkInput), open them and run the engine.
#pragma once

#include "model/engines/testing/dataset_engine_fixtures.h"
#include "nodes/io/io_module.h"

namespace qz::testing {

template <class TVendor, class TEngine>
class ExportComponentFixture : public DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesIoModule();
    fVendor = Make<TVendor>();
    fRoot->Place(fVendor->get_Scope().get());
    fComponent = NewComponent(fVendor->AsEngineVendor());
    fEngine = EngineOf<TEngine>(fComponent.get());
  }
  void TearDown() override {
    LinkInput(fComponent.get(), "DataSource", nullptr);
    LinkInput(fComponent.get(), "Connection", nullptr);
    fComponent = nullptr;
    DataSetEngineFixture::TearDown();
    fVendor->Dispose();
    fVendor = nullptr;
  }

  Ref<TVendor> fVendor;
  Ref<IQZModelComponent> fComponent;
  TEngine* fEngine = nullptr;
};

}  // namespace qz::testing
