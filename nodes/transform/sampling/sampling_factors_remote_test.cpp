// The factors of the biased sampling edited as the web client's factors step edits them: a
// column's unique values (their texts, the null, the count) and the factors of their
// extension, reached through the generated proxies and invokers of the list, its extensions
// and the factors data.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/testing/error_of.h"
#include "data/data_intf_ids.h"
#include "data/table/unique_values.h"
#include "model/engines/dataset_engines_intf_ids.h"
#include "nodes/mining/sampling_unique_values_data.h"
#include "nodes/transform/sampling/sampling_engine.h"
#include "nodes/transform/transform_module.h"
#include "remote/remote_module.h"
#include "remote/testing/loop_session.h"

namespace qz {

void RegisterGeneratedRemoteProxies();

namespace {

using testing::ErrorOf;

class SamplingFactorsRemote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterRemoteModule();
    RegisterGeneratedRemoteProxies();
  }
  void SetUp() override {
    RegisterNodesTransformModule();
    // A string list with a null, whose behaviours are the sampling node's column settings.
    fVendor = SamplingColumnDefsVendor();
    fList = Make<TQZEditableUniqueValues>(nullptr, nullptr, static_cast<IUnknown*>(fVendor.get()));
    fList->SetDataType(dtString, true);
    fList->SetAllowNulls(true);
    fList->SetNullAsValue(true);
    for (const char* city : {"Oslo", "Kyiv", "Rome"}) fList->AddVariant(Variant(std::string(city)));
    fList->AddVariant(Variant::Null());
    Loop = std::make_unique<testing::TLoopSession>();
  }
  void TearDown() override { Loop.reset(); }

  Ref<IQZTuneColumnDefsVendor> fVendor;
  Ref<TQZEditableUniqueValues> fList;
  std::unique_ptr<testing::TLoopSession> Loop;  // goes before the objects it exported
};

TEST_F(SamplingFactorsRemote, TheFactorsOfTheValuesAreReadAndWrittenThroughTheProxies) {
  Ref<IQZUniqueValues> remote =
      Loop->Connect(fList->UniqueValuesIntf(), IQZUniqueValues_InterfaceID);
  // The values as the step lists them: the null first, then the values in order.
  ASSERT_EQ(remote->get_Count(), 4);
  std::vector<std::string> shown;
  for (int64_t i = 0; i < remote->get_Count(); ++i)
    shown.push_back(remote->IsNull(i) ? "(null)" : remote->AsString(i));
  EXPECT_EQ(shown, (std::vector<std::string>{"(null)", "Kyiv", "Oslo", "Rome"}));

  Ref<IQZExtensions> extensions = remote->get_Extensions();
  ASSERT_TRUE(extensions);
  Ref<IUnknown> found;
  ASSERT_TRUE(extensions->FindExtension(IQZSamplingUniqueValuesDataExtension::IID, found));
  Ref<IQZSamplingUniqueValuesDataExtension> extension;
  ASSERT_TRUE(Supports(found.get(), extension));
  Ref<IQZSamplingUniqueValuesData> factors = extension->get_Data();
  ASSERT_TRUE(factors);
  EXPECT_EQ(factors->get_Count(), 4);
  for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(factors->Factors(i), 1.0);

  // Oslo's factor written: the list's own factors hold it, the others stay 1.0.
  factors->SetFactor(2, 2.0);
  EXPECT_EQ(factors->Factors(2), 2.0);
  EXPECT_EQ(BiasFactorsOf(fList->UniqueValuesIntf()), (std::vector<double>{1, 1, 2, 1}));
  // The null's factor too.
  factors->SetFactor(0, 0.5);
  EXPECT_EQ(BiasFactorsOf(fList->UniqueValuesIntf()), (std::vector<double>{0.5, 1, 2, 1}));

  // The range error comes back with the server's text and changes nothing.
  EXPECT_EQ(ErrorOf([&] { factors->SetFactor(4, 3.0); }),
            "Index value 4 of \"Factors\" parameter is out of [0; 3] range");
  EXPECT_EQ(BiasFactorsOf(fList->UniqueValuesIntf()), (std::vector<double>{0.5, 1, 2, 1}));

  // The data answers for the list it follows: a value added moves the factors with it.
  fList->AddVariant(Variant(std::string("Bern")));
  EXPECT_EQ(factors->get_Count(), 5);
  EXPECT_EQ(factors->Factors(3), 2.0);
  EXPECT_EQ(BiasFactorsOf(fList->UniqueValuesIntf()), (std::vector<double>{0.5, 1, 1, 2, 1}));
}

}  // namespace
}  // namespace qz
