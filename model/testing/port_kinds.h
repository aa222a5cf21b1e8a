// The definitions of the table and data-tree port kinds, each made as a new definition by the
// own factory of its registered definition vendor (the model module registered, the
// definition vendors served: testing::PortFamilyTest).
//
//     Ref<IQZTuneDataTreeSocketDefBuilder> def = testing::NewTuneTreeDef();
#pragma once

#include "model/ports/dataset_ports.h"
#include "model/ports/datatree_ports.h"
#include "model/ports/tune_dataset_ports.h"
#include "model/testing/port_fixtures.h"

namespace qz::testing {

// A table output (data set).
inline Ref<IQZDataSetOutputSocketDefBuilder> NewDataSetDef() {
  return OutputDefVendor<IQZDataSetOutputSocketDefVendor>()
      ->GetDataSetOutputSocketDefFactory()
      ->CreateDataSetOutputSocketDef();
}

// A derived table output.
inline Ref<IQZDerivedDataSourceOutputSocketDefBuilder> NewDerivedTableDef() {
  return OutputDefVendor<IQZDerivedDataSourceOutputSocketDefVendor>()
      ->GetDerivedDataSourceOutputSocketDefFactory()
      ->CreateDerivedDataSourceOutputSocketDef();
}

// The boundary table output.
inline Ref<IQZOutputDataSourceSocketDefBuilder> NewTableOutDef() {
  return OutputDefVendor<IQZOutputDataSourceSocketDefVendor>()
      ->GetOutputDataSourceSocketDefFactory()
      ->CreateOutputDataSourceSocketDef();
}

// A tuned table input.
inline Ref<IQZTuneDataSourceSocketDefBuilder> NewTuneTableDef() {
  return InputDefVendor<IQZTuneDataSourceSocketDefVendor>()
      ->GetTuneDataSourceSocketDefFactory()
      ->CreateTuneDataSourceSocketDef();
}

// A tuned table input with normalisation.
inline Ref<IQZTuneNormDataSourceSocketDefBuilder> NewTuneNormTableDef() {
  return InputDefVendor<IQZTuneNormDataSourceSocketDefVendor>()
      ->GetTuneNormDataSourceSocketDefFactory()
      ->CreateTuneNormDataSourceSocketDef();
}

// The boundary table input.
inline Ref<IQZInputDataSourceSocketDefBuilder> NewTableInDef() {
  return InputDefVendor<IQZInputDataSourceSocketDefVendor>()
      ->GetInputDataSourceSocketDefFactory()
      ->CreateInputDataSourceSocketDef();
}

// A cached data-tree output.
inline Ref<IQZCachedDataTreeOutputSocketDefBuilder> NewCachedTreeDef() {
  return OutputDefVendor<IQZCachedDataTreeOutputSocketDefVendor>()
      ->GetCachedDataTreeOutputSocketDefFactory()
      ->CreateCachedDataTreeOutputSocketDef();
}

// A derived data-tree output.
inline Ref<IQZDerivedDataTreeOutputSocketDefBuilder> NewDerivedTreeDef() {
  return OutputDefVendor<IQZDerivedDataTreeOutputSocketDefVendor>()
      ->GetDerivedDataTreeOutputSocketDefFactory()
      ->CreateDerivedDataTreeOutputSocketDef();
}

// The boundary data-tree output.
inline Ref<IQZOutputDataTreeSocketDefBuilder> NewTreeOutDef() {
  return OutputDefVendor<IQZOutputDataTreeSocketDefVendor>()
      ->GetOutputDataTreeSocketDefFactory()
      ->CreateOutputDataTreeSocketDef();
}

// A tuned data-tree input.
inline Ref<IQZTuneDataTreeSocketDefBuilder> NewTuneTreeDef() {
  return InputDefVendor<IQZTuneDataTreeSocketDefVendor>()
      ->GetTuneDataTreeSocketDefFactory()
      ->CreateTuneDataTreeSocketDef();
}

// The boundary data-tree input.
inline Ref<IQZInputDataTreeSocketDefBuilder> NewTreeInDef() {
  return InputDefVendor<IQZInputDataTreeSocketDefVendor>()
      ->GetInputDataTreeSocketDefFactory()
      ->CreateInputDataTreeSocketDef();
}

}  // namespace qz::testing
