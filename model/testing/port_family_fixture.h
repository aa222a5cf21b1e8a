// The fixture of the port family tests: the model module registered once per suite, a root
// scope serving the registered definition vendors of the directions the family uses, and
// ports initialised inside that scope.
//
//     class DataTreePortsTest : public testing::PortFamilyTest<true, true> {};
//     auto access = Init(port.get(), def.get());
#pragma once

#include <gtest/gtest.h>

#include "core/base/interfaces.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"

namespace qz::testing {

template <bool kOutputDefs, bool kInputDefs>
class PortFamilyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterModelModule(); }
  void SetUp() override {
    if constexpr (kOutputDefs) fRoot.Serve(ModelOutputSocketDefVendors());
    if constexpr (kInputDefs) fRoot.Serve(ModelInputSocketDefVendors());
  }
  // Initialises port with def inside the root scope; answers the port's access reference.
  template <Interface Port, Interface Def>
  auto Init(Port* port, Def* def) {
    fRoot.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port)->get_Scope().get());
    return port->Initialize(def, false);
  }

  TModelRootScope fRoot;
};

}  // namespace qz::testing
