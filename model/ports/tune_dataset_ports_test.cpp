// Tuned table input ports: their definitions (shared default vendors, the optional flag,
// initialisation from another definition), the boundary "Table" vendor and its column vendor,
// the ports' tuned sources (linking, status, brackets, editable properties, the plug, data
// events, the vendor coupler slot), their stored form and what several threads see at once.
#include "model/ports/tune_dataset_ports.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "config/config_file.h"
#include "core/testing/error_of.h"
#include "core/values/enum_registry.h"
#include "model/model_intf_ids.h"
#include "model/model_module.h"
#include "model/testing/model_scope.h"
#include "model/testing/port_family_fixture.h"
#include "model/testing/port_fixtures.h"
#include "model/testing/port_kinds.h"
#include "model/testing/tune_fixtures.h"
#include "model/vendors/column_vendors.h"
#include "model/vendors/tune_norm_vendors.h"

namespace qz {
namespace {

using testing::CopyDef;
using testing::ErrorOf;
using testing::InputDefVendor;
using testing::kNoError;
using testing::MakeInput;
using testing::NewInputPortFor;
using testing::NewTableInDef;
using testing::NewTuneNormTableDef;
using testing::NewTuneTableDef;
using testing::ObjectOf;
using testing::TFixedInputTable;
using testing::TPortChanges;
using testing::TStoredSocket;
using testing::TTestDataEvents;

// ---------------------------------------------------------------------------------------
// Helpers

TQZTuneDataSource* SourceOf(IQZModelInputSocket* port) {
  return ObjectOf<TQZCustomTuneDataSourceSocket>(port)->TuneDataSource();
}

// A plain input definition whose Optional is spOptional alone, the source of a copy.
class TPlainInputDef : public TQZModelInputSocketDef {
  QZ_CLASS(TPlainInputDef, TQZModelInputSocketDef)

 public:
  TPlainInputDef() : TQZModelInputSocketDef(nullptr, nullptr) {}
  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<IQZDataSource>(); }
};

class TuneTablePortsTest : public testing::PortFamilyTest<false, true> {
 protected:
  // A tune port of def, initialised.
  Ref<IQZModelInputSocket> NewInitialised(IQZModelInputSocketDef* def) {
    Ref<IQZModelInputSocket> port = NewInputPortFor(def);
    fAccess = Init(port.get(), def);
    return port;
  }

  Ref<IQZModelInputSocketAccessReference> fAccess;
};

// ---------------------------------------------------------------------------------------
// Identities

TEST_F(TuneTablePortsTest, RemoteIdentitiesOfTheKinds) {
  EXPECT_EQ(IQZTuneDataSourceSocket::IID, Guid("{330F092D-E5B1-4059-A9A4-C6471905BE13}"));
  EXPECT_EQ(IQZTuneNormDataSourceSocketDefVendor::IID,
            Guid("{31336399-3282-4696-991D-49D8BE5E39BF}"));
  EXPECT_EQ(IQZInputDataSourceSocketDefVendor::IID, Guid("{05969D66-64F2-4D9F-B714-A2C9821461DB}"));
  EXPECT_EQ(IQZTuneColumnDefsVendorCouplerSlot::IID,
            Guid("{2E189622-C6F4-4A57-94C0-0C0FE2F236B8}"));
  EXPECT_EQ(IQZTuneDataSourceSocket_get_EditableColumnProperties_MethodID, 2292);
  EXPECT_EQ(IQZTuneDataSourceSocketDefBuilder_set_ColumnDefsVendor_MethodID, 3396);
  EXPECT_EQ(IQZTuneNormDataSourceSocketDefBuilder_set_AutoSyncColumns_MethodID, 3781);
  EXPECT_EQ(IQZTuneNormDataSourceSocketReference_get_Target_MethodID, 3784);
  EXPECT_EQ(IQZInputDataSourceSocketDefVendor_get_ClassFactory_MethodID, 2298);
  // The boundary definition vendor is a tune definition vendor.
  EXPECT_TRUE(
      InputDefVendor<IQZInputDataSourceSocketDefVendor>().As<IQZTuneDataSourceSocketDefVendor>());
}

TEST_F(TuneTablePortsTest, EachKindPairsItsDefinitionAndPortVendors) {
  struct TCase {
    const char* Name;
    Ref<IQZModelInputSocketDef> Def;
    TGUID Port;
  };
  const TCase cases[] = {
      {"tune", NewTuneTableDef().As<IQZModelInputSocketDef>(), IQZTuneDataSourceSocket::IID},
      {"tune-norm", NewTuneNormTableDef().As<IQZModelInputSocketDef>(),
       IQZTuneNormDataSourceSocket::IID},
      {"boundary", NewTableInDef().As<IQZModelInputSocketDef>(), IQZInputDataSourceSocket::IID},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZModelInputSocket> port = NewInputPortFor(c.Def.get());
    Ref<IUnknown> asKind;
    EXPECT_EQ(port->QueryInterface(c.Port, asKind.put_void()), S_OK);
    EXPECT_TRUE(port.As<IQZTuneDataSourceSocket>());
    EXPECT_TRUE(port.As<IQZModelComponentSocketCouplerPlug>());
    EXPECT_FALSE(port.As<IQZOutputSocketHint>());
  }
}

// The boundary input: caption "Table", spInside and spOutside, the inner "Table" output on
// both sides; the tune-norm definition vendor refuses the tune class factory.
TEST_F(TuneTablePortsTest, TheVendorsOfTheBoundaryAndTuneNormKinds) {
  Ref<IQZInputDataSourceSocketDefVendor> boundary =
      InputDefVendor<IQZInputDataSourceSocketDefVendor>();
  EXPECT_EQ(boundary.As<IQZCaptionInfo>()->get_Caption(), "Table");
  auto* vendor = ObjectOf<TQZInputDataSourceSocketDefVendor>(boundary.get());
  ASSERT_TRUE(vendor);
  EXPECT_TRUE(vendor->GetSocketParameters().Contains(spInside));
  EXPECT_TRUE(vendor->GetSocketParameters().Contains(spOutside));
  EXPECT_EQ(vendor->InsideCounterpartType(), TypeInfoOf<IQZOutputDataSourceSocketDefVendor>());
  EXPECT_EQ(vendor->OutsideCounterpartType(), TypeInfoOf<IQZOutputDataSourceSocketDefVendor>());
  Ref<IUnknown> inside;
  ASSERT_TRUE(ModelInsideInputSocketDefMappingLocator()->FindObject(
      IQZOutputDataSourceSocketDefVendor::IID, inside));
  EXPECT_TRUE(SameInterfaceInstance(inside.get(), boundary.get()));

  Ref<IQZTuneDataSourceSocketDefVendor> norm =
      InputDefVendor<IQZTuneNormDataSourceSocketDefVendor>().As<IQZTuneDataSourceSocketDefVendor>();
  ASSERT_TRUE(norm);
  EXPECT_EQ(ErrorOf([&] { norm->GetTuneDataSourceSocketDefFactory(); }),
            "This functionality not implemented");
}

// ---------------------------------------------------------------------------------------
// Definitions

// Without a vendor set a definition answers the shared common vendor of (65512, true), the
// same object for every such definition, and stores nothing.
TEST_F(TuneTablePortsTest, AVendorNeverSetIsTheSharedDefaultAndIsNotStored) {
  Ref<IQZTuneDataSourceSocketDefBuilder> a = NewTuneTableDef();
  Ref<IQZTuneDataSourceSocketDefBuilder> b = NewTuneTableDef();
  Ref<IQZTuneColumnDefsVendor> va = a->get_ColumnDefsVendor();
  ASSERT_TRUE(va);
  EXPECT_EQ(va.get(), b->get_ColumnDefsVendor().get());
  EXPECT_EQ(va.get(), FindColumnDefsVendor(TQZContextUsageTypes::FromBits(65512), true)
                          .As<IQZTuneColumnDefsVendor>()
                          .get());
  EXPECT_TRUE(va->get_UsageTypeConfigurable());
  EXPECT_FALSE(ObjectOf<TQZTuneDataSourceSocketDef>(a.get())->StoredColumnDefsVendor());
  EXPECT_TRUE(a->get_AutoSyncColumns());

  Ref<IQZTuneNormDataSourceSocketDefBuilder> n = NewTuneNormTableDef();
  Ref<IQZTuneNormColumnDefsVendor> vn = n->get_ColumnDefsVendor();
  ASSERT_TRUE(vn);
  EXPECT_EQ(vn.get(), NewTuneNormTableDef()->get_ColumnDefsVendor().get());
  EXPECT_FALSE(ObjectOf<TQZTuneNormDataSourceSocketDef>(n.get())->StoredColumnDefsVendor());

  // The boundary definition stores its own vendor at once.
  Ref<IQZInputDataSourceSocketDefBuilder> boundary = NewTableInDef();
  auto* boundaryDef = ObjectOf<TQZInputDataSourceSocketDef>(boundary.get());
  ASSERT_TRUE(boundaryDef->StoredColumnDefsVendor());
  EXPECT_EQ(boundaryDef->StoredColumnDefsVendor().get(),
            FindInputColumnDefsVendor(cutCommon, true).get());
  EXPECT_NE(boundaryDef->StoredColumnDefsVendor().get(), va.get());
}

// Optional is spMinor; its setter sets or clears spOptional and spMinor together.
TEST_F(TuneTablePortsTest, OptionalIsMinorAndSetsBoth) {
  Ref<IQZTuneDataSourceSocketDefBuilder> def = NewTuneTableDef();
  EXPECT_FALSE(def->get_Optional());
  def->set_Optional(true);
  EXPECT_TRUE(def->get_SocketParameters().Contains(spOptional));
  EXPECT_TRUE(def->get_SocketParameters().Contains(spMinor));
  EXPECT_TRUE(def->get_Optional());
  def->set_Optional(false);
  EXPECT_FALSE(def->get_SocketParameters().Contains(spOptional));
  EXPECT_FALSE(def->get_SocketParameters().Contains(spMinor));
  // spOptional without spMinor (copied from another definition, whose family then fails the
  // copy) is not Optional.
  Ref<TPlainInputDef> plain = Make<TPlainInputDef>();
  plain->set_Optional(true);
  EXPECT_EQ(ErrorOf([&] {
              CopyDef(def.get(), static_cast<IQZModelInputSocketDefBuilder*>(plain.get()));
            }),
            "Interface with " + GuidToString(IQZTuneDataSourceSocketDef::IID) +
                " identifier not supported by the object");
  EXPECT_TRUE(def->get_SocketParameters().Contains(spOptional));
  EXPECT_FALSE(def->get_Optional());

  def->set_Multiple(true);
  def->set_AllowInactiveInput(true);
  EXPECT_TRUE(def->get_SocketParameters().Contains(spMultiple));
  EXPECT_TRUE(def->get_SocketParameters().Contains(spAllowInactiveInput));
}

// The builder interfaces a tune definition answers, each through its own entry.
struct TBuilderEntry {
  const char* Name;
  void (*SetOptional)(IUnknown*, bool);
  bool (*GetOptional)(IUnknown*);
  TQZSocketParameters (*Parameters)(IUnknown*);
  TQZModelSocketType (*SocketType)(IUnknown*);
};
template <Interface B>
TBuilderEntry EntryOf(const char* name) {
  return {name, [](IUnknown* d, bool v) { QueryInterfaceOrRaise<B>(d)->set_Optional(v); },
          [](IUnknown* d) { return QueryInterfaceOrRaise<B>(d)->get_Optional(); },
          [](IUnknown* d) { return QueryInterfaceOrRaise<B>(d)->get_SocketParameters(); },
          [](IUnknown* d) { return QueryInterfaceOrRaise<B>(d)->get_SocketType(); }};
}

// Whichever builder interface of a tune kind sets Optional, the tune rule holds (spOptional and
// spMinor together), and every other builder interface reads the same parameters, Optional as
// spMinor and the input port type.
TEST_F(TuneTablePortsTest, EveryBuilderInterfaceOfTheKindsFollowsTheTuneRule) {
  const TBuilderEntry plain = EntryOf<IQZModelInputSocketDefBuilder>("input builder");
  const TBuilderEntry tune = EntryOf<IQZTuneDataSourceSocketDefBuilder>("tune builder");
  const TBuilderEntry norm = EntryOf<IQZTuneNormDataSourceSocketDefBuilder>("tune-norm builder");
  struct TCase {
    const char* Name;
    Ref<IUnknown> Def;
    std::vector<TBuilderEntry> Entries;
  };
  const TCase cases[] = {
      {"tune", NewTuneTableDef().As<IUnknown>(), {plain, tune}},
      {"tune-norm", NewTuneNormTableDef().As<IUnknown>(), {plain, norm}},
      {"boundary", NewTableInDef().As<IUnknown>(), {plain, tune}},
  };
  for (const TCase& c : cases) {
    for (const TBuilderEntry& setter : c.Entries) {
      for (bool on : {true, false}) {
        SCOPED_TRACE(std::string(c.Name) + " through the " + setter.Name + (on ? " on" : " off"));
        setter.SetOptional(c.Def.get(), on);
        for (const TBuilderEntry& reader : c.Entries) {
          SCOPED_TRACE(reader.Name);
          const TQZSocketParameters params = reader.Parameters(c.Def.get());
          EXPECT_EQ(params.Contains(spOptional), on);
          EXPECT_EQ(params.Contains(spMinor), on);
          EXPECT_EQ(reader.GetOptional(c.Def.get()), on);
          EXPECT_EQ(reader.SocketType(c.Def.get()), stInput);
        }
      }
    }
  }
}

// Initialize copies the parameters, the vendor as the source reports it (the shared default
// is stored) and AutoSyncColumns; a definition of another family fails after the parameters.
TEST_F(TuneTablePortsTest, InitialisationFromAnotherDefinition) {
  Ref<IQZTuneDataSourceSocketDefBuilder> source = NewTuneTableDef();
  source->set_Optional(true);
  source->set_AutoSyncColumns(false);
  Ref<IQZTuneDataSourceSocketDefBuilder> copy = NewTuneTableDef();
  CopyDef(copy.get(), source.get());
  EXPECT_TRUE(copy->get_Optional());
  EXPECT_FALSE(copy->get_AutoSyncColumns());
  EXPECT_EQ(ObjectOf<TQZTuneDataSourceSocketDef>(copy.get())->StoredColumnDefsVendor().get(),
            source->get_ColumnDefsVendor().get());

  Ref<IQZTuneColumnDefsVendor> own =
      FindColumnDefsVendor(cutAll, false).As<IQZTuneColumnDefsVendor>();
  source->set_ColumnDefsVendor(own.get());
  Ref<IQZTuneDataSourceSocketDefBuilder> second = NewTuneTableDef();
  CopyDef(second.get(), source.get());
  EXPECT_EQ(second->get_ColumnDefsVendor().get(), own.get());
  // A definition is initialised once.
  EXPECT_EQ(ErrorOf([&] { CopyDef(second.get(), source.get()); }),
            "Socket definition already initialized");

  Ref<IQZTuneDataSourceSocketDefBuilder> refused = NewTuneTableDef();
  Ref<IQZTuneNormDataSourceSocketDefBuilder> norm = NewTuneNormTableDef();
  norm->set_Multiple(true);
  EXPECT_EQ(ErrorOf([&] { CopyDef(refused.get(), norm.get()); }),
            "Interface with {EF97D33D-7842-412C-A551-68F9569A4FE7} identifier not supported by "
            "the object");
  EXPECT_TRUE(refused->get_Multiple());
}

// The boundary column vendor admits every type but dtNone and every data kind for a usage type
// other than utUnspecified; the common vendor does not.
TEST_F(TuneTablePortsTest, TheBoundaryColumnVendorAdmitsVariantAndUndefinedKinds) {
  Ref<IQZTuneColumnDefsVendor> boundary = NewTableInDef()->get_ColumnDefsVendor();
  Ref<IQZTuneColumnDefsVendor> common = NewTuneTableDef()->get_ColumnDefsVendor();
  testing::ExpectConstraints(&IQZTuneColumnDefsVendor::GetColumnConstraints,
                             {{"boundary, active", boundary.get(), utActive, 126, 7},
                              {"boundary, unspecified", boundary.get(), utUnspecified, 127, 7},
                              {"common, active", common.get(), utActive, 62, 6},
                              {"common, unspecified", common.get(), utUnspecified, 127, 7}});
}

// ---------------------------------------------------------------------------------------
// Ports

// Initialisation gives the tuned source the definition's vendor and synchronisation flag
// (without synchronising); the plug is the tuned source.
TEST_F(TuneTablePortsTest, InitialisationHandsTheDefinitionToTheTunedSource) {
  Ref<IQZTuneDataSourceSocketDefBuilder> def = NewTuneTableDef();
  def->set_AutoSyncColumns(false);
  Ref<IQZModelInputSocket> port = NewInitialised(def.get());
  TQZTuneDataSource* source = SourceOf(port.get());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->ColumnDefsVendor(), def->get_ColumnDefsVendor().get());
  EXPECT_FALSE(source->SyncThroughColumns());
  EXPECT_FALSE(port.As<IQZModelSocketAutoMappingInfo>()->get_AutoMapping());
  Ref<IQZTuneDataSourceSocket> tune = port.As<IQZTuneDataSourceSocket>();
  EXPECT_EQ(tune->get_ColumnDefsVendor().get(), def->get_ColumnDefsVendor().get());
  Ref<IUnknown> output = port.As<IQZModelComponentSocketCouplerPlug>()->get_Output();
  EXPECT_TRUE(output.As<IQZDataSource>());
  EXPECT_TRUE(SameInterfaceInstance(output.get(), tune->get_TuneDataSource().get()));

  // The tune-norm port's tuned source is a tune-norm one with the tune-norm vendor.
  Ref<IQZTuneNormDataSourceSocketDefBuilder> normDef = NewTuneNormTableDef();
  Ref<IQZModelInputSocket> norm = NewInitialised(normDef.get());
  Ref<IQZTuneNormDataSourceSocket> normPort = norm.As<IQZTuneNormDataSourceSocket>();
  ASSERT_TRUE(normPort->get_TuneNormDataSource());
  EXPECT_EQ(normPort->GetTuneNormColumnDefsVendor().get(), normDef->get_ColumnDefsVendor().get());
}

// 479 when the column vendor lets the usage type be configured, else 415.
TEST_F(TuneTablePortsTest, EditableColumnPropertiesFollowTheColumnVendor) {
  struct TCase {
    const char* Name;
    bool Configurable;
    uint16_t Expected;
  };
  const TCase cases[] = {{"configurable", true, 479}, {"fixed", false, 415}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZTuneDataSourceSocketDefBuilder> def = NewTuneTableDef();
    def->set_ColumnDefsVendor(
        FindColumnDefsVendor(cutCommon, c.Configurable).As<IQZTuneColumnDefsVendor>().get());
    Ref<IQZModelInputSocket> port = NewInitialised(def.get());
    EXPECT_EQ(port.As<IQZTuneDataSourceSocket>()->get_EditableColumnProperties().Bits(),
              c.Expected);
  }
}

// An optional port without a link is configured and leaves its tuned source's brackets alone;
// a required one is not configured.
TEST_F(TuneTablePortsTest, AnOptionalUnlinkedPortIsConfigured) {
  Ref<IQZTuneDataSourceSocketDefBuilder> def = NewTuneTableDef();
  def->set_Optional(true);
  Ref<IQZModelInputSocket> port = NewInitialised(def.get());
  EXPECT_EQ(port->get_Status(), ssConfigured);
  TQZTuneDataSource* source = SourceOf(port.get());
  Ref<IQZBracketedActivatable> brackets = fAccess->get_Activatable();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  EXPECT_EQ(source->State(), dssInactive);
  brackets->ExecuteEx(nullptr);
  EXPECT_EQ(source->State(), dssInactive);
  brackets->EndOperation(cookie);
  EXPECT_EQ(source->State(), dssInactive);

  Ref<IQZModelInputSocket> required =
      NewInitialised(NewTuneTableDef().As<IQZModelInputSocketDef>().get());
  EXPECT_NE(required->get_Status(), ssConfigured);
}

// Linking a port never configured makes a definition per input column; the port is then
// configured, opens its tuned source in its activation bracket and hears its changes.
TEST_F(TuneTablePortsTest, LinkingTakesOverTheInputsColumns) {
  Ref<IQZModelInputSocket> port =
      NewInitialised(NewTuneTableDef().As<IQZModelInputSocketDef>().get());
  TQZTuneDataSource* source = SourceOf(port.get());
  Owned<TFixedInputTable> input =
      MakeInput({{"A", dtInteger}, {"B", dtString}}, {{Variant(int64_t{1}), Variant("one")}});
  TPortChanges changes(port.get());
  port->set_Input(static_cast<IQZDataSource*>(input.get()));
  EXPECT_GE(changes.Count, 1);
  ASSERT_EQ(source->TuneColumnDefs()->GetCount(), 2);
  EXPECT_EQ(port->get_Status(), ssConfigured);

  input->Open();
  Ref<IQZBracketedActivatable> brackets = fAccess->get_Activatable();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  brackets->EndOperation(cookie);
  EXPECT_EQ(source->State(), dssActive);
  EXPECT_EQ(port->get_Status(), ssActive);

  // A change of the input reaches the port through its tuned source: the port resets.
  const int before = changes.Count;
  input->Touch();
  EXPECT_GT(changes.Count, before);
  EXPECT_NE(port->get_Status(), ssActive);

  // Unlinking: no input, and a required port is no longer configured.
  port->set_Input(nullptr);
  EXPECT_FALSE(source->HasInputDataSource());
  EXPECT_NE(port->get_Status(), ssConfigured);

  // Not a table: the interface-cast error.
  Ref<TTestDataEvents> notATable = Make<TTestDataEvents>();
  EXPECT_EQ(ErrorOf([&] {
              port->set_Input(static_cast<IQZDerivedDataSourceDataEvents*>(notATable.get()));
            }),
            "Interface with " + GuidToString(IQZDataSource::IID) +
                " identifier not supported by the object");
}

// A port never configured synchronises in full when linked, even without automatic
// synchronisation; once configured, a new link keeps the user's definitions and adds none
// for new columns.
TEST_F(TuneTablePortsTest, OnlyAPortNeverConfiguredTakesOverEveryColumn) {
  Ref<IQZTuneDataSourceSocketDefBuilder> def = NewTuneTableDef();
  def->set_AutoSyncColumns(false);
  Ref<IQZModelInputSocket> port = NewInitialised(def.get());
  auto* obj = ObjectOf<TQZCustomTuneDataSourceSocket>(port.get());
  TQZTuneDataSource* source = obj->TuneDataSource();
  Owned<TFixedInputTable> first = MakeInput({{"A", dtInteger}, {"B", dtString}});
  ASSERT_TRUE(obj->GetVirgin());
  port->set_Input(static_cast<IQZDataSource*>(first.get()));
  ASSERT_EQ(source->TuneColumnDefs()->GetCount(), 2);

  // A configuration bracket over a non-empty configuration ends the "Virgin" state.
  Ref<IQZOperationBrackets> brackets = fAccess->get_OperationBrackets();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->EndOperation(cookie);
  ASSERT_FALSE(obj->GetVirgin());

  Owned<TFixedInputTable> second = MakeInput({{"A", dtInteger}, {"B", dtString}, {"C", dtFloat}});
  port->set_Input(static_cast<IQZDataSource*>(second.get()));
  EXPECT_EQ(source->TuneColumnDefs()->GetCount(), 2);
  port->set_Input(nullptr);
}

// A table linked in place of another (after an unlink, or directly) is followed: the
// definitions of columns it lacks go, also those the node marked with a usage type, which a
// plain synchronisation keeps; the others keep their marks, and its new columns get theirs.
// The same table linked again changes nothing. A table whose columns are not known yet (an
// import not run) is followed by the first synchronisation that sees them (here a
// configuration bracket). A port loaded from its stored form keeps its marked definitions when
// its table lacks them (and is not configured), as any port whose table lost a column.
TEST_F(TuneTablePortsTest, ATableInPlaceOfAnotherIsFollowed) {
  struct TCase {
    const char* name;
    std::vector<testing::TInputColumn> next;   // empty: the first table again
    std::vector<testing::TInputColumn> later;  // the next table's columns, known after the link
    bool unlinkFirst;
    bool loaded;
    std::vector<std::string> defs;  // name:usage
    TQZSocketStatus status;
  };
  const std::vector<testing::TInputColumn> first = {
      {"Code", dtString}, {"Name", dtString}, {"Capital", dtString}};
  const std::vector<TCase> cases = {
      {"other columns after an unlink",
       {{"Key", dtString}, {"Label", dtString}},
       {},
       true,
       false,
       {"Key:0", "Label:0"},
       ssConfigured},
      {"other columns at once",
       {{"Key", dtString}, {"Label", dtString}},
       {},
       false,
       false,
       {"Key:0", "Label:0"},
       ssConfigured},
      {"one column kept",
       {{"code", dtString}, {"Extra", dtFloat}},
       {},
       true,
       false,
       {"Code:3", "Extra:0"},
       ssConfigured},
      {"a kept name of another type",
       {{"Code", dtFloat}, {"Name", dtString}},
       {},
       true,
       false,
       {"Code:0", "Name:4"},
       ssConfigured},
      {"the same table again",
       {},
       {},
       true,
       false,
       {"Code:3", "Name:4", "Capital:0"},
       ssConfigured},
      {"columns known after the link",
       {{"", dtNone}},
       {{"Key", dtString}, {"Label", dtString}},
       true,
       false,
       {"Key:0", "Label:0"},
       ssConfigured},
      {"a loaded port",
       {{"Key", dtString}, {"Label", dtString}},
       {},
       false,
       true,
       {"Code:3", "Name:4", "Key:0", "Label:0"},
       ssInactive},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IQZModelInputSocketDef> def = NewTuneTableDef().As<IQZModelInputSocketDef>();
    Ref<IQZModelInputSocket> port = NewInitialised(def.get());
    Owned<TFixedInputTable> table = NewOwned<TFixedInputTable>();
    for (const testing::TInputColumn& column : first) table->AddDef(column.Type, column.Name);
    table->UpdateConfigState(false);
    table->Open();
    port->set_Input(static_cast<IQZDataSource*>(table.get()));
    // Configured once (no longer a port never configured), two columns marked.
    Ref<IQZOperationBracketsCookie> cookie;
    fAccess->get_OperationBrackets()->BeginOperation(cookie);
    fAccess->get_OperationBrackets()->EndOperation(cookie);
    TQZTuneColumnDefs* defs = SourceOf(port.get())->TuneColumnDefs();
    defs->FindTuneColumnDef("Code")->set_UsageType(utActive);
    defs->FindTuneColumnDef("Name")->set_UsageType(utPredicted);
    if (c.loaded) {
      const TStoredSocket<TQZTuneDataSourceSocket> stored(port.get());
      port->set_Input(nullptr);
      port = NewInitialised(def.get());
      stored.LoadInto(port.get());
      defs = SourceOf(port.get())->TuneColumnDefs();
    }
    Owned<TFixedInputTable> next = NewOwned<TFixedInputTable>();
    for (const testing::TInputColumn& column : c.next)
      if (column.Type != dtNone) next->AddDef(column.Type, column.Name);
    next->UpdateConfigState(false);
    next->Open();
    IQZDataSource* nextTable =
        static_cast<IQZDataSource*>(c.next.empty() ? table.get() : next.get());
    if (c.unlinkFirst) port->set_Input(nullptr);
    port->set_Input(nextTable);
    if (!c.later.empty()) {
      next->Close();
      for (const testing::TInputColumn& column : c.later) next->AddDef(column.Type, column.Name);
      next->UpdateConfigState(false);
      next->Open();
      Ref<IQZOperationBracketsCookie> configure;
      fAccess->get_OperationBrackets()->BeginOperation(configure);
      fAccess->get_OperationBrackets()->EndOperation(configure);
    }
    std::vector<std::string> got;
    for (int32_t i = 0; i < defs->GetCount(); ++i)
      got.push_back(defs->TuneDefAt(i)->Name() + ":" +
                    std::to_string(static_cast<int>(defs->TuneDefAt(i)->get_UsageType())));
    EXPECT_EQ(got, c.defs);
    EXPECT_EQ(port->get_Status(), c.status);
    port->set_Input(nullptr);
  }
}

// Verify is the tuned source's and its column vendor's (the common vendor refuses a key column
// of a stored file).
TEST_F(TuneTablePortsTest, VerifyIsTheTunedSourcesAndItsVendors) {
  Ref<IQZModelInputSocket> port =
      NewInitialised(NewTuneTableDef().As<IQZModelInputSocketDef>().get());
  Owned<TFixedInputTable> input = MakeInput({{"Id", dtInteger}});
  port->set_Input(static_cast<IQZDataSource*>(input.get()));
  EXPECT_EQ(ErrorOf([&] { port->Verify(); }), kNoError);
  SourceOf(port.get())->TuneColumnDefs()->TuneDefAt(0)->StoreUsageType(utKey);
  EXPECT_EQ(ErrorOf([&] { port->Verify(); }),
            "Usage type \"" + GetEnumValueCaption(utKey) +
                "\" is not valid for the configurable column \"Id\"");
  port->set_Input(nullptr);
}

// A port that allows an inactive input skips the brackets of its tuned source while the input
// is not active.
TEST_F(TuneTablePortsTest, AnInactiveInputAllowedSkipsTheBrackets) {
  Ref<IQZTuneDataSourceSocketDefBuilder> def = NewTuneTableDef();
  def->set_AllowInactiveInput(true);
  Ref<IQZModelInputSocket> port = NewInitialised(def.get());
  TQZTuneDataSource* source = SourceOf(port.get());
  Owned<TFixedInputTable> input = MakeInput({{"A", dtInteger}});
  port->set_Input(static_cast<IQZDataSource*>(input.get()));
  ASSERT_FALSE(source->IsInputActive());
  EXPECT_FALSE(ObjectOf<TQZCustomTuneDataSourceSocket>(port.get())->CanUseData());
  Ref<IQZBracketedActivatable> brackets = fAccess->get_Activatable();
  Ref<IQZOperationBracketsCookie> cookie;
  brackets->BeginOperation(cookie);
  brackets->ExecuteEx(nullptr);
  EXPECT_NE(source->State(), dssActive);
  brackets->EndOperation(cookie);
  input->Open();
  EXPECT_TRUE(ObjectOf<TQZCustomTuneDataSourceSocket>(port.get())->CanUseData());
}

// The tuned source takes part in the brackets unless the port is optional and unlinked, or
// allows an inactive input and its input is not active or missing (its link taken away after
// the port was configured and a column marked, as a union's linked input removed from the
// canvas): such a port is configured even with nothing kept, and its activation passes
// without opening the source. A required port left without input and definitions is not.
TEST_F(TuneTablePortsTest, AMissingInputCountsAsInactiveWhereInactiveIsAllowed) {
  struct TCase {
    const char* name;
    bool allowInactive;
    bool optional;
    int input;    // 0 unlinked after a link, 1 linked and closed, 2 linked and open
    bool marked;  // the column marked with a usage type (its definition outlives an unlink)
    bool used;
    TQZSocketStatus status;
  };
  const TCase cases[] = {
      {"inactive allowed, unlinked", true, false, 0, true, false, ssConfigured},
      {"inactive allowed, unlinked, nothing kept", true, false, 0, false, false, ssConfigured},
      {"inactive allowed, closed input", true, false, 1, true, false, ssConfigured},
      {"inactive allowed, open input", true, false, 2, true, true, ssConfigured},
      {"optional, unlinked", false, true, 0, true, false, ssConfigured},
      {"optional, open input", false, true, 2, true, true, ssConfigured},
      {"required, unlinked, nothing kept", false, false, 0, false, true, ssInactive},
      {"required, closed input", false, false, 1, true, true, ssConfigured},
      {"required, open input", false, false, 2, true, true, ssConfigured},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IQZTuneDataSourceSocketDefBuilder> def = NewTuneTableDef();
    def->set_AllowInactiveInput(c.allowInactive);
    def->set_Optional(c.optional);
    Ref<IQZModelInputSocket> port = NewInitialised(def.get());
    TQZTuneDataSource* source = SourceOf(port.get());
    Owned<TFixedInputTable> input = MakeInput({{"A", dtInteger}});
    port->set_Input(static_cast<IQZDataSource*>(input.get()));
    // Configured once (no longer a port never configured), as a node that ran.
    Ref<IQZOperationBracketsCookie> configure;
    fAccess->get_OperationBrackets()->BeginOperation(configure);
    fAccess->get_OperationBrackets()->EndOperation(configure);
    // Marked, as a union marks its linked columns: the definition outlives the unlink.
    if (c.marked) source->TuneColumnDefs()->FindTuneColumnDef("A")->set_UsageType(utActive);
    if (c.input == 0) port->set_Input(nullptr);
    EXPECT_EQ(source->TuneColumnDefs()->GetCount(), c.marked || c.input != 0 ? 1 : 0);
    EXPECT_EQ(port->get_Status(), c.status);
    if (c.input == 2) input->Open();
    EXPECT_EQ(ObjectOf<TQZCustomTuneDataSourceSocket>(port.get())->CanUseData(), c.used);
    if (!c.used) {
      Ref<IQZBracketedActivatable> brackets = fAccess->get_Activatable();
      Ref<IQZOperationBracketsCookie> cookie;
      EXPECT_EQ(ErrorOf([&] {
                  brackets->BeginOperation(cookie);
                  brackets->ExecuteEx(nullptr);
                  brackets->EndOperation(cookie);
                }),
                kNoError);
      EXPECT_NE(source->State(), dssActive);
    }
    port->set_Input(nullptr);
  }
}

// The access reference Initialize hands out installs data events in the configured tuned
// source only; the same events again without Force change nothing; a gone port ignores it.
TEST_F(TuneTablePortsTest, TheAccessReferenceInstallsDataEvents) {
  Ref<IQZModelInputSocket> port =
      NewInitialised(NewTuneTableDef().As<IQZModelInputSocketDef>().get());
  Ref<IQZTuneDataSourceSocketAccessReference> access =
      fAccess.As<IQZTuneDataSourceSocketAccessReference>();
  ASSERT_TRUE(access);
  EXPECT_TRUE(SameInterfaceInstance(access->GetTuneDataSourceSocketTarget().get(), port.get()));
  Ref<TTestDataEvents> events = Make<TTestDataEvents>();
  EXPECT_EQ(ErrorOf([&] { access->SetDataEvents(events.get(), false); }),
            "Data set not configured");

  Owned<TFixedInputTable> input = MakeInput({{"A", dtInteger}});
  port->set_Input(static_cast<IQZDataSource*>(input.get()));
  TQZTuneDataSource* source = SourceOf(port.get());
  ASSERT_EQ(source->State(), dssConfigured);
  access->SetDataEvents(events.get(), false);
  EXPECT_EQ(source->DataEvents(), events.get());
  access->SetDataEvents(events.get(), false);
  EXPECT_EQ(source->DataEvents(), events.get());

  // The tune-norm port's access reference answers both kinds.
  Ref<IQZModelInputSocket> norm =
      NewInitialised(NewTuneNormTableDef().As<IQZModelInputSocketDef>().get());
  EXPECT_TRUE(fAccess.As<IQZTuneNormDataSourceSocketAccessReference>());
  EXPECT_TRUE(fAccess.As<IQZTuneDataSourceSocketAccessReference>());
  EXPECT_TRUE(norm.As<IQZTuneNormDataSourceSocketReference>());

  port->set_Input(nullptr);
  ObjectOf<TQZCustomTuneDataSourceSocket>(port.get())->Dispose();
  EXPECT_EQ(ErrorOf([&] { access->SetDataEvents(events.get(), true); }), kNoError);
}

// The vendor coupler slot hands the engine's column vendor to the tuned source; the tune-norm
// kind takes only the tune-norm slot and vendor.
TEST_F(TuneTablePortsTest, TheVendorSlotTakesTheEnginesVendor) {
  Ref<IQZModelInputSocket> port =
      NewInitialised(NewTuneTableDef().As<IQZModelInputSocketDef>().get());
  Ref<IQZTuneColumnDefsVendorCouplerSlot> slot = port.As<IQZTuneColumnDefsVendorCouplerSlot>();
  ASSERT_TRUE(slot);
  EXPECT_FALSE(port.As<IQZTuneNormColumnDefsVendorCouplerSlot>());
  // The slot hands everything else to its port.
  EXPECT_TRUE(SameInterfaceInstance(slot.As<IQZModelInputSocket>().get(), port.get()));
  Ref<IQZTuneColumnDefsVendor> engines =
      FindColumnDefsVendor(cutAll, false).As<IQZTuneColumnDefsVendor>();
  slot->set_Input(engines.get());
  EXPECT_EQ(SourceOf(port.get())->ColumnDefsVendor(), engines.get());
  EXPECT_EQ(port.As<IQZTuneDataSourceSocket>()->get_EditableColumnProperties().Bits(), 415);
  EXPECT_EQ(ErrorOf([&] { slot->set_Input(Make<TTestDataEvents>().As<IUnknown>().get()); }),
            "Interface with " + GuidToString(IQZTuneColumnDefsVendor::IID) +
                " identifier not supported by the object");

  Ref<IQZModelInputSocket> norm =
      NewInitialised(NewTuneNormTableDef().As<IQZModelInputSocketDef>().get());
  EXPECT_FALSE(norm.As<IQZTuneColumnDefsVendorCouplerSlot>());
  Ref<IQZTuneNormColumnDefsVendorCouplerSlot> normSlot =
      norm.As<IQZTuneNormColumnDefsVendorCouplerSlot>();
  ASSERT_TRUE(normSlot);
  Ref<IQZTuneNormColumnDefsVendor> normVendor =
      FindTuneNormColumnDefsVendor(cutAll, false).As<IQZTuneNormColumnDefsVendor>();
  normSlot->set_Input(normVendor.get());
  EXPECT_EQ(norm.As<IQZTuneNormDataSourceSocket>()->GetTuneNormColumnDefsVendor().get(),
            normVendor.get());
}

// ---------------------------------------------------------------------------------------
// Threads

// Threads asking at once for the vendor slot of a fresh port and for a definition's shared
// vendor all get one object.
TEST_F(TuneTablePortsTest, ConcurrentFirstRequestsSeeOneObject) {
  for (int round = 0; round < 10; ++round) {
    Ref<IQZTuneDataSourceSocketDefBuilder> def = NewTuneTableDef();
    Ref<IQZModelInputSocket> port = NewInputPortFor(def.get());
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<IUnknown*> slots(kThreads, nullptr);
    std::vector<IUnknown*> vendors(kThreads, nullptr);
    std::vector<Ref<IUnknown>> keep(kThreads * 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        Ref<IUnknown> slot(port.As<IQZTuneColumnDefsVendorCouplerSlot>().get());
        Ref<IUnknown> vendor(def->get_ColumnDefsVendor().get());
        slots[static_cast<size_t>(t)] = slot.get();
        vendors[static_cast<size_t>(t)] = vendor.get();
        keep[static_cast<size_t>(t * 2)] = std::move(slot);
        keep[static_cast<size_t>(t * 2 + 1)] = std::move(vendor);
      });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(slots[static_cast<size_t>(t)], slots[0]);
      EXPECT_EQ(vendors[static_cast<size_t>(t)], vendors[0]);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Stored form

// Each port stores its tuned source as "DataSource" after the input port's items; loading
// requires it.
TEST_F(TuneTablePortsTest, StoredForm) {
  Ref<IQZConfigSchemeType> type = TQZTuneDataSourceSocket::PublishedSchemeType();
  ASSERT_TRUE(type->FindElement("DataSource"));
  EXPECT_TRUE(type->get_BaseType()->IsSameAs(TQZModelInputSocket::PublishedSchemeType().get()));
  ASSERT_TRUE(TQZTuneNormDataSourceSocket::PublishedSchemeType()->FindElement("DataSource"));
  // The boundary input stores what the tune port stores.
  Ref<IQZConfigSchemeType> boundaryType = TQZInputDataSourceSocket::PublishedSchemeType();
  ASSERT_TRUE(boundaryType);
  EXPECT_TRUE(boundaryType->FindElement("DataSource"));
  EXPECT_TRUE(boundaryType->get_BaseType()->IsSameAs(type.get()));

  // Without automatic synchronisation every definition is written.
  Ref<IQZTuneDataSourceSocketDefBuilder> tuneDef = NewTuneTableDef();
  tuneDef->set_AutoSyncColumns(false);
  Ref<IQZModelInputSocketDef> def = tuneDef.As<IQZModelInputSocketDef>();
  Ref<IQZModelInputSocket> saved = NewInitialised(def.get());
  Owned<TFixedInputTable> input = MakeInput({{"A", dtInteger}, {"B", dtString}});
  saved->set_Input(static_cast<IQZDataSource*>(input.get()));
  SourceOf(saved.get())->TuneColumnDefs()->TuneDefAt(1)->SetName("Renamed");

  const TStoredSocket<TQZTuneDataSourceSocket> stored(saved.get());
  ASSERT_TRUE(stored.Reader()->get_Elements()->FindReader("DataSource"));

  Ref<IQZModelInputSocket> loaded = NewInitialised(def.get());
  stored.LoadInto(loaded.get());
  TQZTuneColumnDefs* defs = SourceOf(loaded.get())->TuneColumnDefs();
  ASSERT_EQ(defs->GetCount(), 2);
  EXPECT_EQ(defs->TuneDefAt(1)->Name(), "Renamed");

  Ref<IQZModelInputSocket> other = NewInitialised(def.get());
  EXPECT_EQ(ErrorOf([&] { TStoredSocket<TQZTuneDataSourceSocket>().LoadInto(other.get()); }),
            "Configuration element with DataSource name not found");
}

}  // namespace
}  // namespace qz
