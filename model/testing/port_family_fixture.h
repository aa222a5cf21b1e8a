// The fixture of the port family tests: the model module registered once per suite, a root
// scope serving the registered definition vendors of the directions the family uses, and
// ports initialised inside that scope; the check of what a definitions vendor's constraints
// admit.
//
//     class DataTreePortsTest : public testing::PortFamilyTest<true, true> {};
//     auto access = Init(port.get(), def.get());
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "core/base/interfaces.h"
#include "core/values/variant.h"
#include "data/table/column_types.h"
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

// What Of's constraints admit for a usage type: the bits of the data types and of the kinds.
template <class Vendor>
struct TConstraintCase {
  const char* Name;
  Vendor* Of;
  TQZUsageType Usage;
  uint8_t Types;
  uint8_t Kinds;
};
// Each case against the vendor's constraints method (GetColumnConstraints, GetNodeConstraints).
template <class Vendor>
void ExpectConstraints(void (Vendor::*constraints)(TQZUsageType, TQZDataTypes&, TQZDataKinds&),
                       std::initializer_list<TConstraintCase<Vendor>> cases) {
  for (const TConstraintCase<Vendor>& c : cases) {
    SCOPED_TRACE(c.Name);
    TQZDataTypes types;
    TQZDataKinds kinds;
    (c.Of->*constraints)(c.Usage, types, kinds);
    EXPECT_EQ(types.Bits(), c.Types);
    EXPECT_EQ(kinds.Bits(), c.Kinds);
  }
}

}  // namespace qz::testing
