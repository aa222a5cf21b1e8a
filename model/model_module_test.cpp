// The module's initialisation and finalisation as a whole, and the identities the module
// fixes for the remote interface.
#include "model/model_module.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/component_settings.h"
#include "core/values/enum_registry.h"
#include "model/constraints/constraint_items.h"
#include "model/constraints/constraints.h"
#include "model/model_intf_ids.h"
#include "model/model_types.h"
#include "model/ports/datatree_ports.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"
#include "model/ports/socket_items.h"
#include "model/ports/tune_dataset_ports.h"
#include "model/workflow/workflow_intf.h"
#include "model/workflow/workflow_intf_ids.h"

namespace qz {
namespace {

// Finalising the module withdraws what its initialisation registered: the interface
// constraint kind from both constraint lists (and so from the mapping), the configuration
// types of the constraint items, the captions of the derived-target enumeration and the hooks
// of the component settings. Run in a child process so the other tests keep them.
TEST(ModelModule, FinalizationWithdrawsItsRegistrations) {
  // In this style googletest starts the test program afresh for the child and runs only this test
  // there, instead of going on from a copy of a process that other tests have already used.
  // googletest restores its flags after each test, so the setting does not reach the others.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child works in three stages: show that the registrations are there, finalise the module,
  // show that they are gone. Without the first stage the absence checks would also pass for
  // something that had not been registered at all. The body does not register the module itself,
  // so the first stage relies on the test program having done so. Each check has an exit code of
  // its own, from 2 to 23 and not in order of execution; a new check needs an unused one. Status 0
  // is reached only past the last check.
  EXPECT_EXIT(
      {
        auto check = [](bool ok, int code) {
          // An EXPECT failure inside the child would not count in the parent, so the exit status
          // carries the result: a status of 7, for instance, means that the constraint definition
          // kind was still found after finalisation. _Exit skips static destructors and atexit
          // handlers, which would otherwise run over a module that may be registered, half
          // finalised or already finalised.
          if (!ok) std::_Exit(code);
        };
        const TQZEnumTypeInfo* target = EnumInfoOf<TQZDerivedModelComponentTarget>();
        Ref<IQZModelSocketConstraintDefVendor> defVendor;
        Ref<IQZModelSocketConstraintVendor> vendor;
        check(GetEnumTypeCaption(target) == "Target node types", 2);
        check(static_cast<bool>(TQZModelSocketConstraintItems::PublishedSchemeType()), 3);
        // The configuration types of the ports, their constraints and the port items.
        check(static_cast<bool>(TQZModelInputSocket::PublishedSchemeType()) &&
                  static_cast<bool>(TQZModelSocketInterfaceConstraint::PublishedSchemeType()) &&
                  static_cast<bool>(TQZModelInputSocketItems::PublishedSchemeType()),
              16);
        check(ModelSocketConstraintDefVendorsLocator()->FindObject(
                  IQZModelSocketInterfaceConstraintDefVendor::IID, defVendor),
              4);

        Ref<IQZModelInputSocketDefVendor> fileDef;
        check(ModelInputSocketDefVendorsLocator()->FindObject(
                  IQZFileConnectionInputSocketDefVendor::IID, fileDef),
              15);
        fileDef.reset();
        // The tuned table and data-tree kinds.
        check(ModelInputSocketDefVendorsLocator()->FindObject(IQZTuneDataSourceSocketDefVendor::IID,
                                                              fileDef),
              18);
        fileDef.reset();
        Ref<IQZModelOutputSocketDefVendor> treeDef;
        check(ModelOutputSocketDefVendorsLocator()->FindObject(
                  IQZCachedDataTreeOutputSocketDefVendor::IID, treeDef),
              19);
        treeDef.reset();

        FinalizeModelModule();
        check(GetEnumTypeCaption(target) == "TQZDerivedModelComponentTarget", 5);
        check(!TQZModelSocketConstraintItems::PublishedClass().Cell.IsSet() &&
                  !TQZModelSocketConstraintItem::PublishedClass().Cell.IsSet(),
              6);
        check(!TQZModelInputSocket::PublishedClass().Cell.IsSet() &&
                  !TQZModelSocketInterfaceConstraint::PublishedClass().Cell.IsSet() &&
                  !TQZModelInputSocketItems::PublishedClass().Cell.IsSet() &&
                  !TQZModelSocketItem::PublishedClass().Cell.IsSet(),
              17);
        // Locators built anew from the lists hold the kind no more.
        check(!ModelSocketConstraintDefVendorsLocator()->FindObject(
                  IQZModelSocketInterfaceConstraintDefVendor::IID, defVendor),
              7);
        check(!ModelSocketConstraintVendorsLocator()->FindObject(
                  IQZModelSocketInterfaceConstraintVendor::IID, vendor),
              8);
        check(!ModelSocketConstraintMappingVendorsLocator()->FindObject(
                  IQZModelSocketInterfaceConstraintDefVendor::IID, vendor),
              9);
        // The connection, service and variables kinds are withdrawn as well.
        Ref<IQZModelInputSocketDefVendor> inputDef;
        Ref<IQZModelOutputSocketDefVendor> outputDef;
        check(!ModelInputSocketDefVendorsLocator()->FindObject(
                  IQZFileConnectionInputSocketDefVendor::IID, inputDef),
              12);
        check(!ModelOutputSocketDefVendorsLocator()->FindObject(
                  IQZSynchronizationOutputSocketDefVendor::IID, outputDef),
              13);
        check(!ModelSocketConstraintMappingVendorsLocator()->FindObject(
                  IQZTuneVariablesSocketConstraintDefVendor::IID, vendor),
              14);
        check(!ModelInputSocketDefVendorsLocator()->FindObject(
                  IQZTuneDataSourceSocketDefVendor::IID, inputDef) &&
                  !ModelInputSocketDefVendorsLocator()->FindObject(
                      IQZInputDataTreeSocketDefVendor::IID, inputDef),
              20);
        check(!ModelOutputSocketDefVendorsLocator()->FindObject(
                  IQZCachedDataTreeOutputSocketDefVendor::IID, outputDef),
              21);
        Ref<IQZModelElementCouplerVendor> coupler;
        check(!ModelElementCouplerMappingVendorsLocator()->FindObject(
                  IQZTuneColumnDefsVendorCouplerDefVendor::IID, coupler),
              22);
        check(!TQZTuneDataSourceSocket::PublishedClass().Cell.IsSet() &&
                  !TQZCachedDataTreeOutputSocket::PublishedClass().Cell.IsSet(),
              23);
        check(SetComponentVendorFinder(nullptr) == nullptr, 10);
        check(SetEngineVendorGetter(nullptr) == nullptr, 11);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The values are written out as literals and not taken from the declarations, so an edit to an IID
// or a method number fails here. Callers outside the process identify an interface and its methods
// by these values, so changing one breaks them even though everything still compiles.
TEST(ModelModule, IdentitiesOfTheElementListsAndTheVendorLocators) {
  EXPECT_EQ(IQZModelNodeList::IID, Guid("{E6831301-4F78-4AE4-ABF4-95008B51879B}"));
  EXPECT_EQ(IQZModelAnnotationList::IID, Guid("{25FB9DF7-2162-4843-8D40-FFBC33E81A22}"));
  EXPECT_EQ(IQZModelWorkflowItems::IID, Guid("{04393116-FA8A-4C19-8103-E6288356B365}"));
  // The numbers do not pair a getter with its setter: 3201 and 3203 belong to the node list, while
  // 3202 between them reads the annotation list.
  EXPECT_EQ(IQZModelWorkflowItems_get_ModelNodeList_MethodID, 3201);
  EXPECT_EQ(IQZModelWorkflowItems_get_ModelAnnotationList_MethodID, 3202);
  EXPECT_EQ(IQZModelWorkflowItems_set_ModelNodeList_MethodID, 3203);
  EXPECT_EQ(IQZModelComponentVendorsLocator::IID, Guid("{216B64FE-4126-4EF3-B7C4-E62E4E4FCE2E}"));
  // The two lookups have neighbouring numbers but differ on a miss: FindObject answers false and
  // GetObject raises. Swapping the numbers would compile and change how a remote caller sees an
  // unknown GUID.
  EXPECT_EQ(IQZModelComponentVendorsLocator_FindObject_MethodID, 2422);
  EXPECT_EQ(IQZModelComponentVendorsLocator_GetObject_MethodID, 2423);
  // The engine and connection locators have IIDs of their own, so a query for one kind of locator
  // is not answered by that of another kind.
  EXPECT_EQ(IQZModelComponentEngineVendorsLocator::IID,
            Guid("{FD267127-E67C-41E6-AF0F-D54976F0547A}"));
  EXPECT_EQ(IQZConnectionVendorsLocator::IID, Guid("{FDC73F37-CD9D-4811-97D1-20E8A57E822F}"));
}

}  // namespace
}  // namespace qz
