/*
 * Checks how variable extensions attach to a variable and how mapping lookups pick them out. The
 * fixture builds a set whose vendor decides which extensions its variables carry, adds one
 * variable inside an Edit and Post pair, and the tests then reach the extensions through the
 * variable's interface. Lifetime is covered by deleting the variable while a test still holds its
 * extension.
 */
#include "data/variables/variable_extensions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "data/data_module.h"
#include "data/variables/testing/mapping_fixtures.h"
#include "data/variables/variables.h"

namespace qz {
namespace {

using testing::ErrorOf;
using ::testing::HasSubstr;
using testing::kNoError;
using testing::MakeTestVariableMappingVendor;
using testing::MakeTestVariablePlainVendor;
using testing::MakeTestVariablesVendor;
using Vendors = std::vector<Ref<IQZExtensionVendor>>;

struct VariableExtensionsTest : ::testing::Test {
  void SetUp() override { RegisterDataModule(); }

  // A variable of a set whose vendor lists vendors.
  TQZVariable* AddVariable(Vendors vendors) {
    // The vendor is created in this statement and its temporary reference ends with it, so
    // afterwards the vendor lives through what the item list holds. Setting a vendor needs no
    // editing state, so it can come before Edit.
    fVars->Items()->SetVariablesVendor(MakeTestVariablesVendor(std::move(vendors)).get());
    // Adding an item raises unless the set is in vsEdit, so Edit must come before AddVariable.
    fVars->Edit();
    TQZVariable* v = fVars->Items()->AddVariable();
    v->SetName("V");
    fVars->Post();
    return v;
  }

  Owned<TQZVariables> fVars = NewOwned<TQZVariables>();
};

TEST_F(VariableExtensionsTest, TheBaseVendorsCreateTheBases) {
  Ref<IQZExtensionVendor> info(
      static_cast<IQZVariableInfoExtensionVendor*>(Make<TQZVariableInfoExtensionVendor>().get()));
  Ref<IQZExtensionVendor> variable(
      static_cast<IQZVariableExtensionVendor*>(Make<TQZVariableExtensionVendor>().get()));
  Ref<IQZExtension> a = info->GetExtensionFactory()->CreateExtension();
  Ref<IQZExtension> b = variable->GetExtensionFactory()->CreateExtension();
  EXPECT_TRUE(a.As<IQZVariableInfoExtension>());
  EXPECT_FALSE(a.As<IQZVariableExtension>());
  EXPECT_TRUE(b.As<IQZVariableExtension>());
  EXPECT_EQ(b.As<IQZVariableExtension>()->GetVariableValue(), nullptr);  // not initialised
}

// The owner of a variable extension is the variable's access reference: anything else is
// refused, and the extension sees the variable only while it lives.
TEST_F(VariableExtensionsTest, TheOwnerIsTheVariablesAccessReference) {
  Ref<IQZExtension> loose(static_cast<IQZVariableExtension*>(Make<TQZVariableExtension>().get()));
  Owned<TQZVariables> other = NewOwned<TQZVariables>();
  EXPECT_NE(ErrorOf([&] { loose->Initialize(other->GetUnknownEntry()); }), kNoError);

  TQZVariable* v = AddVariable(Vendors{MakeTestVariablePlainVendor()});
  Ref<IQZVariableExtension> e = FindExtensionAs<IQZVariableExtension>(v->get_Extensions().get());
  ASSERT_TRUE(e);
  EXPECT_TRUE(SameInterfaceInstance(e->GetVariableInfoValue().get(), VariableInfoIntf(v)));
  EXPECT_TRUE(SameInterfaceInstance(e->GetVariableValue().get(), VariableInfoIntf(v)));
  fVars->Edit();
  // The extension outlives its variable here because e holds its own reference to it; its two
  // getters must then answer nil.
  fVars->Items()->Delete(0);
  fVars->Post();
  EXPECT_EQ(e->GetVariableInfoValue(), nullptr);
  EXPECT_EQ(e->GetVariableValue(), nullptr);
}

TEST_F(VariableExtensionsTest, TheMappingLookupsRaiseWithoutExactlyOneMapping) {
  struct Case {
    const char* Label;
    bool Mapping;
    bool Plain;
    const char* Error;  // part of the message; "" for none
  };
  const Case cases[] = {
      {"mapping", true, false, ""},
      {"mapping and more", true, true, ""},
      {"no mapping", false, true, "No extension for"},
      {"nothing", false, false, "No extension for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // A new set for each case: in a shared one the second variable named "V" would clash with the
    // first.
    fVars = NewOwned<TQZVariables>();
    Vendors vendors;
    if (c.Mapping) vendors.push_back(MakeTestVariableMappingVendor());
    if (c.Plain) vendors.push_back(MakeTestVariablePlainVendor());
    IQZVariableInfo* v = VariableInfoIntf(AddVariable(vendors));
    // The unary plus turns each captureless lambda into a plain function pointer. All three then
    // have one type, which the braced list needs for its element type to be deduced.
    for (auto lookup :
         {+[](IQZVariableInfo* x) { return bool(VariableMappingOf(x)); },
          +[](IQZVariableInfo* x) { return bool(VariableMappingExtensionOf(x)); },
          +[](IQZVariableInfo* x) { return bool(OutputVariableMappingExtensionOf(x)); }}) {
      if (*c.Error) {
        EXPECT_THAT(ErrorOf([&] { lookup(v); }), HasSubstr(c.Error));
      } else {
        EXPECT_TRUE(lookup(v));
      }
    }
  }
}

}  // namespace
}  // namespace qz
