// Table output ports: their definitions (column vendors, flags, initialisation from another
// definition), the boundary "Table" vendor, the ports' tables (status, brackets, hints, editable
// properties, invalidation, the derived view's produce type, the referenced table and the input
// port it shows), their lifetime, their stored form and what several threads see at once.
#include "model/ports/dataset_ports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "data/table/testing/test_tables.h"
#include "model/model_intf_ids.h"
#include "model/model_module.h"
#include "model/ports/tune_data_source.h"
#include "model/testing/model_scope.h"
#include "model/testing/port_family_fixture.h"
#include "model/testing/port_fixtures.h"
#include "model/testing/port_kinds.h"
#include "model/testing/socket_fixtures.h"
#include "model/vendors/column_vendors.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::NewDataSetDef;
using testing::NewDerivedTableDef;
using testing::NewOutputPortFor;
using testing::NewTableOutDef;
using testing::ObjectOf;
using testing::OutputDefVendor;
using testing::TFixedInputTable;
using testing::TPortChanges;
using testing::TStoredSocket;

// ---------------------------------------------------------------------------------------
// Helpers

// The born delegate of a data set: newborn columns of the given names and types.
class TBorn : public TQZImplements<TQZInterfacedObject, IQZProxyColumnsBornDelegate> {
  QZ_CLASS(TBorn, TQZInterfacedObject)

 public:
  std::vector<std::pair<std::string, TQZDataType>> Columns;
  TQZProxyRequiredType Required = prtOptional;
  void Invoke(IQZProxyColumnInfosBuilder* builder, TQZGenerateProxyMode, bool& changed) override {
    for (int32_t i = 0; i < static_cast<int32_t>(Columns.size()); ++i) {
      const auto& [name, type] = Columns[static_cast<size_t>(i)];
      builder->AddColumnType(i + 1, name, "", type, Required);
    }
    changed = true;
  }
};

// Describes the data set's columns and maps its definitions onto them, as an engine does.
void DescribeAndMap(TQZVariantCachedDataSet* table, const Ref<TBorn>& born) {
  Ref<IQZDelegateConnectionCookie> cookie = table->get_OnProxyColumnsBorn()->Advise(
      static_cast<IQZProxyColumnsBornDelegate*>(born.get()));
  bool changed = false;
  table->GenerateProxyColumnInfos(gpmGenerate, changed);
  bool unrestored = false;
  table->SyncColumnDefs({roCanRaiseError}, true, unrestored);
  UnadviseCookie(cookie, true);
}

// The port's activation bracket around fill (the table is open for writing inside).
template <class F>
void Activate(IQZModelOutputSocketAccessReference* access, F fill) {
  Ref<IQZBracketedActivatable> brackets = access->get_Activatable();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  fill();
  brackets->EndOperation(cookie);
}

class DataSetPortsTest : public testing::PortFamilyTest<true, false> {};

// ---------------------------------------------------------------------------------------
// Identities

TEST_F(DataSetPortsTest, RemoteIdentitiesOfTheKinds) {
  EXPECT_EQ(IQZCustomDataSourceOutputSocket::IID, Guid("{EC7E19FF-249E-4903-A023-BBB616FDF5B9}"));
  EXPECT_EQ(IQZDataSetOutputSocketDefVendor::IID, Guid("{57903DE7-140C-4C50-B74E-57E96937EF8B}"));
  EXPECT_EQ(IQZOutputSocketHint::IID, Guid("{23877499-796A-4C80-AC9C-554DAD73A6FC}"));
  EXPECT_EQ(IQZCustomDataSourceOutputSocket_get_EditableColumnProperties_MethodID, 1968);
  EXPECT_EQ(IQZDataSourceOutputSocketDefBuilder_set_ValidUsageTypes_MethodID, 1992);
  EXPECT_EQ(IQZDataSetOutputSocketDefBuilder_set_ValidUsageTypes_MethodID, 1976);
  EXPECT_EQ(IQZDerivedDataSourceOutputSocket_get_DefaultProduceTypeSpecified_MethodID, 2208);
  EXPECT_EQ(IQZDerivedDataSourceOutputSocketDefVendor_get_ClassFactory_MethodID, 2215);
  EXPECT_EQ(IQZOutputDataSourceSocket_get_DataSource_MethodID, 3206);
  EXPECT_EQ(IQZOutputSocketHint_get_InstantItemCount_MethodID, 2601);
  EXPECT_EQ(IQZModelSocketAutoMappingInfo_get_AutoMapping_MethodID, 2556);
}

// Each registered kind: its definition vendor makes builders of its kind, its port vendor (the
// one the mapping locator holds for that definition vendor) makes ports of its kind, and the
// ports name that definition vendor in their information.
TEST_F(DataSetPortsTest, EachKindPairsItsDefinitionAndPortVendors) {
  struct TCase {
    const char* Name;
    Ref<IQZModelOutputSocketDef> Def;
    TGUID DefVendor, PortVendor, PortIntf;
  };
  const TCase cases[] = {
      {"data set", NewDataSetDef().As<IQZModelOutputSocketDef>(),
       IQZDataSetOutputSocketDefVendor::IID, IQZDataSetOutputSocketVendor::IID,
       IQZDataSetOutputSocket::IID},
      {"derived", NewDerivedTableDef().As<IQZModelOutputSocketDef>(),
       IQZDerivedDataSourceOutputSocketDefVendor::IID, IQZDerivedDataSourceOutputSocketVendor::IID,
       IQZDerivedDataSourceOutputSocket::IID},
      {"table", NewTableOutDef().As<IQZModelOutputSocketDef>(),
       IQZOutputDataSourceSocketDefVendor::IID, IQZOutputDataSourceSocketVendor::IID,
       IQZOutputDataSourceSocket::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Def);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(c.Def->GetOutputSocketDefVendor())->get_Guid(),
              c.DefVendor);
    Ref<IQZModelOutputSocketVendor> vendor;
    ModelOutputSocketMappingVendorsLocator()->GetObject(c.DefVendor, vendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZVendorInfo>(vendor)->get_Guid(), c.PortVendor);
    EXPECT_EQ(vendor->get_ClassFactory()->get_ObjectType()->get_Guid(), c.PortIntf);
    Ref<IQZModelOutputSocket> port = NewOutputPortFor(c.Def.get());
    Ref<IUnknown> typed;
    EXPECT_EQ(port->QueryInterface(c.PortIntf, typed.put_void()), S_OK);
    EXPECT_TRUE(port.As<IQZOutputSocketHint>());
    Init(port.get(), c.Def.get());
    Ref<IQZModelSocketInfo> info = port.As<IQZModelSocketInfo>();
    EXPECT_EQ(info->get_Guid(), c.PortIntf);
    EXPECT_EQ(info->get_ModelSocketDefVendorGuid(), c.DefVendor);
  }
}

// The boundary "Table" vendor: its caption, spInside and spOutside, and both boundary mapping
// locators hold it under the outer input's definition vendor.
TEST_F(DataSetPortsTest, TheBoundaryTableVendorPairsWithTheOuterInput) {
  Ref<IQZOutputDataSourceSocketDefVendor> vendor =
      OutputDefVendor<IQZOutputDataSourceSocketDefVendor>();
  EXPECT_EQ(vendor.As<IQZCaptionInfo>()->get_Caption(), "Table");
  EXPECT_EQ(vendor->get_SocketParameters(), (TQZSocketParameters{spInside, spOutside}));
  EXPECT_EQ(NewTableOutDef()->get_SocketParameters(), (TQZSocketParameters{spInside, spOutside}));
  for (Ref<IQZClassObjectsLocator> mapping :
       {Ref<IQZClassObjectsLocator>(ModelInsideOutputSocketDefMappingLocator().get()),
        Ref<IQZClassObjectsLocator>(ModelOutsideOutputSocketDefMappingLocator().get())}) {
    Ref<IUnknown> found;
    ASSERT_TRUE(mapping->FindObject(IQZInputDataSourceSocketDefVendor::IID, found));
    EXPECT_TRUE(SameInterfaceInstance(found.get(), vendor.get()));
  }
  EXPECT_TRUE(OutputDefVendor<IQZDataSetOutputSocketDefVendor>()->get_SocketParameters().IsEmpty());
}

// ---------------------------------------------------------------------------------------
// Definitions

TEST_F(DataSetPortsTest, AVendorNeverSetIsTheSharedDefaultAndIsNotStored) {
  Ref<IQZDataSetOutputSocketDefBuilder> def = NewDataSetDef();
  EXPECT_EQ(def->get_ValidUsageTypes().Bits(), 985);
  EXPECT_FALSE(ObjectOf<TQZDataSourceOutputSocketDef>(def.get())->StoredColumnDefsVendor());
  Ref<IQZColumnDefsVendor> shared =
      FindOutputColumnDefsVendor(utAdjustable, false).As<IQZColumnDefsVendor>();
  EXPECT_EQ(def->get_ColumnDefsVendor().get(), shared.get());
  EXPECT_FALSE(ObjectOf<TQZDataSourceOutputSocketDef>(def.get())->StoredColumnDefsVendor());
  EXPECT_FALSE(def->get_DefaultUsageTypeConfigurable());
  EXPECT_FALSE(def->get_StrictDataTypes());
}

// The vendor set_ValidUsageTypes stores keeps the configurability of that moment.
TEST_F(DataSetPortsTest, ValidUsageTypesSetBeforeTheFlagKeepANonConfigurableVendor) {
  auto configurable = [](IQZDataSourceOutputSocketDef* def) {
    return def->get_ColumnDefsVendor()
        .As<IQZOutputColumnDefsVendor>()
        ->get_DefaultUsageTypeConfigurable();
  };
  Ref<IQZDataSetOutputSocketDefBuilder> def = NewDataSetDef();
  def->set_ValidUsageTypes(utAll);
  def->set_DefaultUsageTypeConfigurable(true);
  EXPECT_TRUE(def->get_DefaultUsageTypeConfigurable());
  EXPECT_FALSE(configurable(def.get()));
  EXPECT_EQ(def->get_ValidUsageTypes(), utAll);
  def->set_ValidUsageTypes(utAll);
  EXPECT_TRUE(configurable(def.get()));
  EXPECT_EQ(def->get_ColumnDefsVendor().get(),
            FindOutputColumnDefsVendor(utAll, true).As<IQZColumnDefsVendor>().get());

  // The derived kind's vendor never lets the usage type be configured.
  Ref<IQZDerivedDataSourceOutputSocketDefBuilder> derived = NewDerivedTableDef();
  derived->set_ValidUsageTypes({utUnspecified});
  EXPECT_EQ(derived->get_ValidUsageTypes(), (TQZUsageTypes{utUnspecified}));
  EXPECT_FALSE(configurable(derived.get()));
  EXPECT_EQ(derived->get_DefaultProduceType(), dptDefault);
  EXPECT_TRUE(derived->get_GenerateThroughColumns());
}

// Initialising from another definition takes its parameters and usage types; the derived kind
// also its produce type and GenerateThroughColumns, the data-set kind neither of its flags. A
// source of another family fails after its parameters were taken.
TEST_F(DataSetPortsTest, InitialisationFromAnotherDefinition) {
  Ref<IQZDataSetOutputSocketDefBuilder> source = NewDataSetDef();
  source->set_ValidUsageTypes({utUnspecified, utActive});
  source->set_StrictDataTypes(true);
  source->set_DefaultUsageTypeConfigurable(true);
  source.As<IQZModelSocketDefBuilder>()->set_Multiple(true);
  Ref<IQZDataSetOutputSocketDefBuilder> copy = NewDataSetDef();
  copy.As<IQZModelSocketDefBuilder>()->Initialize(source.get());
  EXPECT_TRUE(copy.As<IQZModelSocketDefBuilder>()->get_Multiple());
  EXPECT_EQ(copy->get_ValidUsageTypes(), (TQZUsageTypes{utUnspecified, utActive}));
  EXPECT_FALSE(copy->get_StrictDataTypes());
  EXPECT_FALSE(copy->get_DefaultUsageTypeConfigurable());

  Ref<IQZDerivedDataSourceOutputSocketDefBuilder> derived = NewDerivedTableDef();
  derived->set_DefaultProduceType(dptReplace);
  derived->set_GenerateThroughColumns(false);
  derived->set_ValidUsageTypes({utActive});
  Ref<IQZDerivedDataSourceOutputSocketDefBuilder> derivedCopy = NewDerivedTableDef();
  derivedCopy.As<IQZModelSocketDefBuilder>()->Initialize(derived.get());
  EXPECT_EQ(derivedCopy->get_DefaultProduceType(), dptReplace);
  EXPECT_FALSE(derivedCopy->get_GenerateThroughColumns());
  EXPECT_EQ(derivedCopy->get_ValidUsageTypes(), (TQZUsageTypes{utActive}));

  Ref<IQZOutputDataSourceSocketDefBuilder> other = NewTableOutDef();
  Ref<IQZDataSetOutputSocketDefBuilder> refused = NewDataSetDef();
  EXPECT_EQ(ErrorOf([&] { refused.As<IQZModelSocketDefBuilder>()->Initialize(other.get()); }),
            "Interface with {D89B5F54-0C39-4E2B-B0AE-3676F3386EBE} identifier not supported by "
            "the object");
  EXPECT_EQ(refused->get_SocketParameters(), other->get_SocketParameters());
  EXPECT_EQ(ErrorOf([&] { refused.As<IQZModelSocketDefBuilder>()->Initialize(source.get()); }),
            "Socket definition already initialized");
}

// ---------------------------------------------------------------------------------------
// Ports

// A port whose table is not open reports no counts; one whose table is open its rows and
// columns.
TEST_F(DataSetPortsTest, HintsOfAnInactiveAndOfAnOpenTable) {
  Ref<IQZDataSetOutputSocketDefBuilder> def = NewDataSetDef();
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  Ref<IQZModelOutputSocketAccessReference> access = Init(port.get(), def.get());
  Ref<IQZOutputSocketHint> hint = port.As<IQZOutputSocketHint>();
  const std::vector<TQZOutputSocketHintParameter> none{{"Rows", -1}, {"Columns", -1}};
  EXPECT_EQ(hint->get_ItemCount(), -1);
  EXPECT_EQ(hint->get_HintInfo(), none);
  EXPECT_TRUE(hint->get_InstantItemCount());

  TQZVariantCachedDataSet* table = ObjectOf<TQZDataSetOutputSocket>(port.get())->DataSet();
  Ref<TBorn> born = Make<TBorn>();
  born->Columns = {{"Id", dtInteger}, {"Name", dtString}};
  DescribeAndMap(table, born);
  EXPECT_EQ(port->get_Status(), ssConfigured);
  Activate(access.get(), [&] {
    for (int64_t i = 0; i < 3; ++i) {
      table->Append();
      table->SetAsInteger(0, i);
      table->Post();
    }
  });
  EXPECT_EQ(port->get_Status(), ssActive);
  EXPECT_EQ(table->State(), dssActive);
  EXPECT_EQ(hint->get_ItemCount(), 3);
  EXPECT_EQ(hint->get_HintInfo(),
            (std::vector<TQZOutputSocketHintParameter>{{"Rows", 3}, {"Columns", 2}}));
  EXPECT_TRUE(hint->get_InstantItemCount());

  // A reset closes the table: no counts again.
  access->ResetStatus();
  EXPECT_EQ(table->State(), dssConfigured);
  EXPECT_EQ(hint->get_HintInfo(), none);
}

TEST_F(DataSetPortsTest, OutputsAreTheTablesMainInterfaces) {
  Ref<IQZDataSetOutputSocketDefBuilder> dataSetDef = NewDataSetDef();
  Ref<IQZModelOutputSocket> dataSetPort = NewOutputPortFor(dataSetDef.get());
  Ref<IQZDataSetOutputSocket> dataSet = dataSetPort.As<IQZDataSetOutputSocket>();
  EXPECT_TRUE(SameInterfaceInstance(dataSetPort->get_Output().get(), dataSet->get_DataSet().get()));
  EXPECT_TRUE(SameInterfaceInstance(dataSet->get_DataSource().get(), dataSet->get_DataSet().get()));
  EXPECT_TRUE(dataSetPort->get_Output().As<IQZDataSet>());

  Ref<IQZModelOutputSocket> derivedPort =
      NewOutputPortFor(NewDerivedTableDef().As<IQZModelOutputSocketDef>().get());
  EXPECT_TRUE(derivedPort->get_Output().As<IQZDerivedDataSource>());
  EXPECT_TRUE(SameInterfaceInstance(
      derivedPort->get_Output().get(),
      derivedPort.As<IQZDerivedDataSourceOutputSocket>()->GetDerivedDataSource().get()));

  Ref<IQZModelOutputSocket> tablePort =
      NewOutputPortFor(NewTableOutDef().As<IQZModelOutputSocketDef>().get());
  EXPECT_TRUE(tablePort->get_Output().As<IQZReferencedDataSource>());
}

// 415 when the column vendor allows only utUnspecified; 447 otherwise and without a vendor.
TEST_F(DataSetPortsTest, EditableColumnPropertiesFollowTheColumnVendor) {
  struct TCase {
    const char* Name;
    bool Set;
    TQZUsageTypes Usages;
    uint16_t Expected;
  };
  const TCase cases[] = {{"default", false, {}, 447},
                         {"unspecified only", true, {utUnspecified}, 415},
                         {"unspecified and active", true, {utUnspecified, utActive}, 447}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZDataSetOutputSocketDefBuilder> def = NewDataSetDef();
    if (c.Set) def->set_ValidUsageTypes(c.Usages);
    Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
    Init(port.get(), def.get());
    EXPECT_EQ(port.As<IQZCustomDataSourceOutputSocket>()->get_EditableColumnProperties().Bits(),
              c.Expected);
  }
  // The referenced table has no definitions of its own while it has no input.
  Ref<IQZModelOutputSocket> table =
      NewOutputPortFor(NewTableOutDef().As<IQZModelOutputSocketDef>().get());
  EXPECT_EQ(table.As<IQZCustomDataSourceOutputSocket>()->get_EditableColumnProperties().Bits(),
            447);
}

// The definition's column vendor becomes the table's, and StrictDataTypes its setting.
TEST_F(DataSetPortsTest, InitialisationHandsTheDefinitionToTheTable) {
  Ref<IQZDataSetOutputSocketDefBuilder> def = NewDataSetDef();
  def->set_StrictDataTypes(true);
  def->set_ValidUsageTypes({utActive, utPredicted});
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  TQZVariantCachedDataSet* table = ObjectOf<TQZDataSetOutputSocket>(port.get())->DataSet();
  EXPECT_FALSE(table->StrictDataTypes());
  Init(port.get(), def.get());
  EXPECT_TRUE(table->StrictDataTypes());
  EXPECT_EQ(table->ColumnDefs()->Vendor(),
            static_cast<IQZColumnInfosVendor*>(def->get_ColumnDefsVendor().get()));

  // A definition of another family fails after the parameters were stored.
  Ref<IQZOutputDataSourceSocketDefBuilder> other = NewTableOutDef();
  Ref<IQZModelOutputSocket> refused = NewOutputPortFor(def.get());
  EXPECT_EQ(ErrorOf([&] { Init(refused.get(), other.As<IQZModelOutputSocketDef>().get()); }),
            "Interface with {D89B5F54-0C39-4E2B-B0AE-3676F3386EBE} identifier not supported by "
            "the object");
  EXPECT_EQ(refused->get_SocketParameters(), (TQZSocketParameters{spInside, spOutside}));
}

// The configuration bracket configures the table; a change of the table is a change of the
// port; Invalidate drops the data set's description and announces it.
TEST_F(DataSetPortsTest, TheTablesChangesAndBracketsAreThePorts) {
  Ref<IQZDataSetOutputSocketDefBuilder> def = NewDataSetDef();
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  Ref<IQZModelOutputSocketAccessReference> access = Init(port.get(), def.get());
  TQZVariantCachedDataSet* table = ObjectOf<TQZDataSetOutputSocket>(port.get())->DataSet();
  TPortChanges changes(port.get());

  Ref<IQZOperationBrackets> brackets = access->get_OperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  EXPECT_EQ(table->State(), dssConfiguring);
  Ref<TBorn> born = Make<TBorn>();
  born->Columns = {{"Id", dtInteger}};
  DescribeAndMap(table, born);
  EXPECT_EQ(changes.Count, 0);  // inside the bracket
  brackets->EndOperation(cookie);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(table->State(), dssConfigured);
  EXPECT_EQ(port->get_Status(), ssConfigured);

  table->ColumnDefs()->ColumnDefAtIndex(0)->set_DisplayName("Key");
  EXPECT_EQ(changes.Count, 2);

  port->Invalidate();
  EXPECT_EQ(changes.Count, 3);
  EXPECT_EQ(table->ProxyColumnInfos()->GetCount(), 0);
  EXPECT_EQ(port->get_Status(), ssPartlyConfigured);  // the definition awaits its column again
}

// The data set's verification raises the first problem of its mapping.
TEST_F(DataSetPortsTest, VerifyRunsTheTablesVerification) {
  Ref<IQZDataSetOutputSocketDefBuilder> def = NewDataSetDef();
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  Init(port.get(), def.get());
  TQZVariantCachedDataSet* table = ObjectOf<TQZDataSetOutputSocket>(port.get())->DataSet();
  Ref<TBorn> born = Make<TBorn>();
  born->Columns = {{"Id", dtInteger}};
  born->Required = prtRequired;
  DescribeAndMap(table, born);
  EXPECT_EQ(ErrorOf([&] { port->Verify(); }), testing::kNoError);
  table->ColumnDefs()->Delete(0);
  EXPECT_EQ(ErrorOf([&] { port->Verify(); }),
            "The required input column Id has not been mapped to the output column");
}

// Definition dptReplace with the user's dptDefault gives the view dptReplace; the user's own
// choice overrides it and announces the change once.
TEST_F(DataSetPortsTest, TheDerivedViewsProduceType) {
  Ref<IQZDerivedDataSourceOutputSocketDefBuilder> def = NewDerivedTableDef();
  def->set_DefaultProduceType(dptReplace);
  def->set_GenerateThroughColumns(false);
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.As<IQZModelOutputSocketDef>().get());
  Ref<IQZDerivedDataSourceOutputSocket> derived = port.As<IQZDerivedDataSourceOutputSocket>();
  TQZDerivedDataSource* view = ObjectOf<TQZDerivedDataSourceOutputSocket>(port.get())->View();
  EXPECT_FALSE(derived->get_DefaultProduceTypeSpecified());
  EXPECT_TRUE(view->GenerateThroughColumns());
  Init(port.get(), def.As<IQZModelOutputSocketDef>().get());
  EXPECT_EQ(derived->get_DefaultProduceType(), dptDefault);
  EXPECT_TRUE(derived->get_DefaultProduceTypeSpecified());
  EXPECT_EQ(view->DefaultProduceType(), dptReplace);
  EXPECT_FALSE(derived->get_GenerateThroughColumns());
  EXPECT_FALSE(view->GenerateThroughColumns());

  TPortChanges changes(port.get());
  derived->set_DefaultProduceType(dptSupplement);
  EXPECT_EQ(view->DefaultProduceType(), dptSupplement);
  EXPECT_EQ(changes.Count, 1);
  derived->set_DefaultProduceType(dptSupplement);
  EXPECT_EQ(changes.Count, 1);
  derived->set_DefaultProduceType(dptDefault);
  EXPECT_EQ(view->DefaultProduceType(), dptReplace);
  EXPECT_EQ(changes.Count, 2);
}

// The coupler slot gives the view its input, whose changes are the port's; an object that is
// no table is refused before anything changes.
TEST_F(DataSetPortsTest, TheDerivedSlotTakesTheInputTable) {
  Ref<IQZModelOutputSocketDef> def = NewDerivedTableDef().As<IQZModelOutputSocketDef>();
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  Init(port.get(), def.get());
  TQZDerivedDataSource* view = ObjectOf<TQZDerivedDataSourceOutputSocket>(port.get())->View();
  Ref<IQZModelComponentSocketCouplerSlot> slot = port.As<IQZModelComponentSocketCouplerSlot>();
  Owned<TFixedInputTable> input = testing::MakeInputTable(2);
  TPortChanges changes(port.get());
  slot->set_Input(static_cast<IQZDataSource*>(input.get()));
  EXPECT_EQ(view->InputDataSource(), static_cast<IQZDataSource*>(input.get()));
  EXPECT_EQ(changes.Count, 1);
  input->Touch();
  EXPECT_EQ(changes.Count, 2);
  EXPECT_TRUE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());

  // Invalidate drops the view's column set and announces it.
  bool generated = false;
  view->GenerateProxyColumnInfos(gpmGenerate, generated);
  ASSERT_EQ(view->ProxyColumnInfos()->GetCount(), 2);  // the input's columns pass through
  port->Invalidate();
  EXPECT_EQ(view->ProxyColumnInfos()->GetCount(), 0);
  EXPECT_EQ(changes.Count, 3);

  EXPECT_EQ(ErrorOf([&] { slot->set_Input(port.get()); }),
            "Interface with {277504FC-FAFF-4699-81E8-DD946BB42853} identifier not supported by "
            "the object");
  EXPECT_EQ(view->InputDataSource(), static_cast<IQZDataSource*>(input.get()));
  slot->set_Input(nullptr);
  EXPECT_EQ(view->InputDataSource(), nullptr);
}

// A reference to a port's table keeps the port; the port goes with the last reference.
TEST_F(DataSetPortsTest, TheTableKeepsItsPort) {
  Ref<IQZModelOutputSocketDef> def = NewDataSetDef().As<IQZModelOutputSocketDef>();
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  Ref<IQZModelOutputSocketReference> weak = port.As<IQZModelOutputSocketReference>();
  Ref<IUnknown> table = port->get_Output();
  port.reset();
  ASSERT_TRUE(weak->GetOutputSocketTarget());
  EXPECT_TRUE(
      SameInterfaceInstance(weak->GetOutputSocketTarget()->get_Output().get(), table.get()));
  table.reset();
  EXPECT_FALSE(weak->GetOutputSocketTarget());
}

// A disposed port leaves holders of its table a disposed shell, and answers nil or defaults.
TEST_F(DataSetPortsTest, ADisposedPortReleasesItsTable) {
  Ref<IQZModelOutputSocketDef> def = NewDataSetDef().As<IQZModelOutputSocketDef>();
  Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.get());
  Ref<IQZModelOutputSocketAccessReference> access = Init(port.get(), def.get());
  Ref<IQZDataSet> table = port.As<IQZDataSetOutputSocket>()->get_DataSet();
  access->RequestDispose();
  EXPECT_FALSE(port->get_Output());
  EXPECT_EQ(port->get_Status(), ssInactive);
  EXPECT_EQ(port.As<IQZOutputSocketHint>()->get_ItemCount(), -1);
  EXPECT_TRUE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
  EXPECT_EQ(table->GetConfigurableState(), cosNotConfigured);
}

// ---------------------------------------------------------------------------------------
// The boundary "Table" port

// An input port of the test kind whose scope holds the table it carries, as a tune port's
// table lives in its port's scope.
struct TInputPortWithTable {
  explicit TInputPortWithTable(testing::TModelRootScope& root) {
    Ref<IQZModelInputSocketVendor> vendor;
    ModelInputSocketMappingVendorsLocator()->GetObject(testing::IQZItemsTestInputDefVendor::IID,
                                                       vendor);
    Port = vendor->GetInputSocketFactory()->CreateInputSocket();
    Ref<IQZInterfacesScope> scope =
        QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(Port)->get_Scope();
    root.Place(scope.get());
    InitializeChildScope(scope.get(), Table->GetScope()->AsScope());
  }
  Ref<IQZModelInputSocket> Port;
  Owned<TFixedInputTable> Table = testing::MakeInputTable(3);
};

class BoundaryTablePortTest : public DataSetPortsTest {
 protected:
  void SetUp() override {
    DataSetPortsTest::SetUp();
    RegisterVendorClass<testing::TItemsTestInputDefVendor>(ModelInputSocketDefVendors(), fDefReg);
    RegisterVendorClass<testing::TItemsTestInputVendor>(ModelInputSocketVendors(), fPortReg);
    fDef = NewTableOutDef().As<IQZModelOutputSocketDef>();
    fPort = NewOutputPortFor(fDef.get());
    fAccess = Init(fPort.get(), fDef.get());
    fSocket = ObjectOf<TQZOutputDataSourceSocket>(fPort.get());
  }
  void TearDown() override {
    fSocket = nullptr;
    fAccess.reset();
    fPort.reset();
    ModelInputSocketVendors().RemoveRegistration(&fPortReg);
    ModelInputSocketDefVendors().RemoveRegistration(&fDefReg);
    fPortReg.Finalize();
    fDefReg.Finalize();
  }
  void Link(IQZDataSource* table) {
    fPort.As<IQZModelComponentSocketCouplerSlot>()->set_Input(table);
  }

  TQZRegisteredSingletonRegistration fDefReg, fPortReg;
  Ref<IQZModelOutputSocketDef> fDef;
  Ref<IQZModelOutputSocket> fPort;
  Ref<IQZModelOutputSocketAccessReference> fAccess;
  TQZOutputDataSourceSocket* fSocket = nullptr;
};

// Without an input the port is inactive; with one it is at most partly configured and opens
// over the input, whose rows and columns its hints then show.
TEST_F(BoundaryTablePortTest, TheReferencedTableShowsTheLinkedInput) {
  EXPECT_EQ(fPort->get_Status(), ssInactive);
  Owned<TFixedInputTable> input = testing::MakeInputTable(4);
  Link(input.get());
  EXPECT_EQ(fPort->get_Status(), ssPartlyConfigured);
  input->Open();
  Activate(fAccess.get(), [] {});
  EXPECT_EQ(fPort->get_Status(), ssActive);
  Ref<IQZOutputSocketHint> hint = fPort.As<IQZOutputSocketHint>();
  EXPECT_EQ(hint->get_ItemCount(), 4);
  EXPECT_EQ(hint->get_HintInfo(),
            (std::vector<TQZOutputSocketHintParameter>{{"Rows", 4}, {"Columns", 2}}));
  EXPECT_TRUE(fPort.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
  // Reading the status of an open port leaves its table open.
  EXPECT_EQ(fSocket->ReferencedDataSource()->State(), dssActive);
  Link(nullptr);
  EXPECT_EQ(fPort->get_Status(), ssInactive);
}

// The input's automatic mapping is the port's when the input is a tuned table; any other
// input, and none, maps automatically.
TEST_F(BoundaryTablePortTest, ATunedInputDecidesTheAutomaticMapping) {
  Ref<IQZModelSocketAutoMappingInfo> info = fPort.As<IQZModelSocketAutoMappingInfo>();
  EXPECT_TRUE(info->get_AutoMapping());
  Owned<TQZTuneDataSource> tuned = NewOwned<TQZTuneDataSource>();
  tuned->StoreSyncThroughColumns(false);
  Link(static_cast<IQZTuneDataSource*>(tuned.get()));
  EXPECT_FALSE(info->get_AutoMapping());
  tuned->StoreSyncThroughColumns(true);
  EXPECT_TRUE(info->get_AutoMapping());
  Owned<TFixedInputTable> plain = testing::MakeInputTable(1);
  Link(plain.get());
  EXPECT_TRUE(info->get_AutoMapping());
  Link(nullptr);
}

// The input port is the one in whose scope the input table lives; it is cached, forgotten when
// another input is linked, and its marker flag is the port's.
TEST_F(BoundaryTablePortTest, TheInputPortIsFoundThroughTheInputsScope) {
  EXPECT_FALSE(fSocket->InputSocketReference());
  Owned<TFixedInputTable> loose = testing::MakeInputTable(1);
  Link(loose.get());
  EXPECT_FALSE(fSocket->InputSocketReference());  // a table in no port's scope

  TInputPortWithTable input(fRoot);
  Link(input.Table.get());
  Ref<IQZModelInputSocketReference> ref = fSocket->InputSocketReference();
  ASSERT_TRUE(ref);
  EXPECT_TRUE(SameInterfaceInstance(ref->GetInputSocketTarget().get(), input.Port.get()));
  EXPECT_EQ(fSocket->InputSocketReference().get(), ref.get());

  EXPECT_FALSE(fPort->get_Marked());
  input.Port->SetMarked();
  EXPECT_TRUE(fPort->get_Marked());
  input.Port->ClearMarked();
  fPort->SetMarked();
  EXPECT_TRUE(fPort->get_Marked());
  fPort->ClearMarked();

  Link(loose.get());
  EXPECT_FALSE(fSocket->InputSocketReference());
}

// ---------------------------------------------------------------------------------------
// Threads

// Threads that look up the boundary port's input port at once all get the one reference kept.
TEST_F(BoundaryTablePortTest, ConcurrentInputPortLookupsKeepOneReference) {
  TInputPortWithTable input(fRoot);
  for (int round = 0; round < 20; ++round) {
    Link(input.Table.get());  // a fresh lookup each round
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<IQZModelInputSocketReference*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        seen[static_cast<size_t>(t)] = fSocket->InputSocketReference().get();
      });
    }
    for (std::thread& th : threads) th.join();
    Ref<IQZModelInputSocketReference> kept = fSocket->InputSocketReference();
    ASSERT_TRUE(kept);
    for (IQZModelInputSocketReference* r : seen) EXPECT_EQ(r, kept.get());
    Link(nullptr);
  }
}

// Relinking while other threads read the marker: a reader never takes a reference that the
// relink has just dropped, and a lookup overtaken by the relink does not keep the old input's
// port, so right after each link the port answers the new input's port.
TEST_F(BoundaryTablePortTest, RelinkingWhileReadingTheMarkerKeepsTheNewInputsPort) {
  TInputPortWithTable first(fRoot);
  TInputPortWithTable second(fRoot);
  constexpr int kReaders = 4;
  constexpr int kRounds = 400;
  std::atomic<bool> done{false};
  std::latch start(kReaders + 1);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      start.arrive_and_wait();
      while (!done.load()) (void)fPort->get_Marked();
    });
  }
  start.arrive_and_wait();
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    TInputPortWithTable& now = round % 2 ? second : first;
    Link(now.Table.get());
    Ref<IQZModelInputSocketReference> ref = fSocket->InputSocketReference();
    if (!ref || !SameInterfaceInstance(ref->GetInputSocketTarget().get(), now.Port.get())) ++wrong;
  }
  done.store(true);
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(wrong, 0);
  Link(nullptr);
}

// The parts made on first use (the shared column vendor of a definition, the table's column
// definitions and operation brackets, the port information) are one object whichever thread
// asks first.
TEST_F(DataSetPortsTest, ConcurrentFirstRequestsSeeOneObject) {
  for (int round = 0; round < 10; ++round) {
    Ref<IQZDerivedDataSourceOutputSocketDefBuilder> def = NewDerivedTableDef();
    Ref<IQZModelOutputSocket> port = NewOutputPortFor(def.As<IQZModelOutputSocketDef>().get());
    TQZDerivedDataSource* view = ObjectOf<TQZDerivedDataSourceOutputSocket>(port.get())->View();
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    struct TSeen {
      IUnknown* Vendor = nullptr;
      IUnknown* Defs = nullptr;
      IUnknown* Brackets = nullptr;
      IUnknown* Info = nullptr;
    };
    std::vector<TSeen> seen(kThreads);
    std::vector<Ref<IUnknown>> keep(kThreads * 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        TSeen& s = seen[static_cast<size_t>(t)];
        const auto hold = [&](int k, Ref<IUnknown> r) {
          keep[static_cast<size_t>(t * 4 + k)] = r;
          return r.get();
        };
        s.Vendor = hold(0, Ref<IUnknown>(def->get_ColumnDefsVendor().get()));
        s.Defs = hold(1, Ref<IUnknown>(view->get_ColumnDefs().get()));
        s.Brackets = hold(2, Ref<IUnknown>(view->GetOperationBrackets().get()));
        s.Info = hold(3, Ref<IUnknown>(port.As<IQZModelSocketInfo>().get()));
      });
    }
    for (std::thread& th : threads) th.join();
    for (const TSeen& s : seen) {
      EXPECT_EQ(s.Vendor, seen[0].Vendor);
      EXPECT_EQ(s.Defs, seen[0].Defs);
      EXPECT_EQ(s.Brackets, seen[0].Brackets);
      EXPECT_EQ(s.Info, seen[0].Info);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Stored form

// The data-set and derived ports store their table as "DataSource" (required when loading);
// the derived port its produce type, loaded through its setter.
TEST_F(DataSetPortsTest, StoredForm) {
  Ref<IQZConfigSchemeType> dataSetType = TQZDataSetOutputSocket::PublishedSchemeType();
  ASSERT_TRUE(dataSetType->FindElement("DataSource"));
  EXPECT_TRUE(
      dataSetType->get_BaseType()->IsSameAs(TQZModelOutputSocket::PublishedSchemeType().get()));

  Ref<IQZModelOutputSocketDef> def = NewDerivedTableDef().As<IQZModelOutputSocketDef>();
  Ref<IQZModelOutputSocket> saved = NewOutputPortFor(def.get());
  Init(saved.get(), def.get());
  saved.As<IQZDerivedDataSourceOutputSocket>()->set_DefaultProduceType(dptSupplement);
  ObjectOf<TQZDerivedDataSourceOutputSocket>(saved.get())->View()->StoreSyncThroughColumns(false);

  const TStoredSocket<TQZDerivedDataSourceOutputSocket> stored(saved.get());
  ASSERT_TRUE(stored.Reader()->get_Elements()->FindReader("DataSource"));

  Ref<IQZModelOutputSocket> loaded = NewOutputPortFor(def.get());
  auto* port = ObjectOf<TQZDerivedDataSourceOutputSocket>(loaded.get());
  TPortChanges changes(loaded.get());
  stored.LoadInto(loaded.get());
  EXPECT_EQ(port->get_DefaultProduceType(), dptSupplement);
  EXPECT_EQ(port->View()->DefaultProduceType(), dptSupplement);
  EXPECT_FALSE(port->View()->GetSyncThroughColumns());
  EXPECT_GE(changes.Count, 1);

  Ref<IQZModelOutputSocket> other = NewOutputPortFor(def.get());
  EXPECT_EQ(
      ErrorOf([&] { TStoredSocket<TQZDerivedDataSourceOutputSocket>().LoadInto(other.get()); }),
      "Configuration element with DataSource name not found");
}

}  // namespace
}  // namespace qz
