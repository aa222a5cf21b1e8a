// The fixture of the chained-extension tests of output definitions: a source tree of
// definitions and an output tree, both of kinds that carry the chained test extension (the
// extension classes and vendors registered once per suite); Chained finds a definition's
// chained extension.
//
//     struct MyTest : testing::ChainedNodeDefsTest {
//       void SetUp() override {
//         ChainedNodeDefsTest::SetUp();
//         total = AddNodeDef(source->RootDef(), "Total", dtFloat);
//       }
//     };
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "data/data_module.h"
#include "data/extensions/testing/extension_fixtures.h"
#include "data/tree/output_node_defs.h"
#include "data/tree/testing/node_fixtures.h"

namespace qz::testing {

class ChainedNodeDefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDataModule();
    RegisterTestExtensionClasses();
    source->SetVendor(MakeTestNodeDefsVendor({ChainedVendor()}).get());
    fOutputVendor =
        Make<TTestOutputNodeDefsVendor>(std::vector<Ref<IQZExtensionVendor>>{ChainedVendor()});
    output->SetVendor(static_cast<IQZOutputDataTreeNodeDefsVendor*>(fOutputVendor.get()));
  }
  // The registered vendor: a question lists the differing extensions by its caption.
  static Ref<IQZExtensionVendor> ChainedVendor() {
    return RegisteredExtensionVendor(IQZTestChainedVendor::IID);
  }
  static void SetUpTestSuite() { sVendors = new TTestExtensionVendorsRegistration(); }
  static void TearDownTestSuite() {
    delete sVendors;
    sVendors = nullptr;
  }
  static TTestChainedExtension* Chained(TQZDataTreeNodeInfo* node) {
    Ref<IQZExtensionsEx> list = node->GetExtensions();
    for (int32_t i = 0; i < list->get_Count(); ++i)
      if (auto* e =
              dynamic_cast<TTestChainedExtension*>(InterfaceToObject(list->ExtensionAt(i).get())))
        return e;
    return nullptr;
  }

  static inline TTestExtensionVendorsRegistration* sVendors = nullptr;
  Ref<TTestOutputNodeDefsVendor> fOutputVendor;
  Owned<TQZDataTreeNodeDefTree> source = NewOwned<TQZDataTreeNodeDefTree>();
  Owned<TQZOutputDataTreeNodeDefTree> output = NewOwned<TQZOutputDataTreeNodeDefTree>();
};

}  // namespace qz::testing
