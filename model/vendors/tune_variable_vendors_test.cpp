// Tuned variables with the node model's tune vendors and tune extensions (the variables model
// tests them with a test vendor whose answers a test sets).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/interfaces.h"
#include "core/testing/error_of.h"
#include "data/variables/tune_variables.h"
#include "model/vendors/variable_def_extensions.h"
#include "model/vendors/variable_vendors.h"

namespace qz {
namespace {

using testing::ErrorOf;
using testing::kNoError;

struct IQZTestNodeTuneVendor : IQZTuneVariableExtensionVendor {
  QZ_INTERFACE(IQZTestNodeTuneVendor, IQZTuneVariableExtensionVendor,
               "{C41E7A20-5B3D-4E6F-8A19-0D2C3B4E5F61}", "QZ_Test")
};

// A node kind's tune extension: it makes the usage read active while Forced holds and counts
// the preparations of its variable.
class TNodeTuneExtension : public TQZTuneVariableExtension {
  QZ_CLASS(TNodeTuneExtension, TQZTuneVariableExtension)

 public:
  void AdjustUsageType(TQZUsageType& usage) override {
    if (Forced) usage = utActive;
  }
  void PrepareDefaults() override { ++Prepared; }
  bool Forced = false;
  int Prepared = 0;
};

using TNodeTuneExtensionVendor =
    TQZFactoryExtensionVendorOf<IQZTestNodeTuneVendor, IQZTuneVariableExtensionFactory,
                                IQZTuneVariableExtension, TNodeTuneExtension>;

Ref<IQZExtensionVendor> NodeTuneExtensionVendor() {
  static const Ref<IQZExtensionVendor> vendor(
      static_cast<IQZTestNodeTuneVendor*>(Make<TNodeTuneExtensionVendor>().get()));
  return vendor;
}

// The node kind's shared tune vendor: its own tune extension.
class TNodeTuneVendor : public TQZCommonTuneVariablesVendor {
  QZ_CLASS(TNodeTuneVendor, TQZCommonTuneVariablesVendor)

 public:
  using TQZCommonTuneVariablesVendor::TQZCommonTuneVariablesVendor;
  Ref<IQZExtensionVendor> get_ExtensionVendor() override { return NodeTuneExtensionVendor(); }
};

// Incoming variables I (Integer, default usage active), F (Float) and S (String), active, and a
// tuned set.
class TuneVariableVendorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fIncoming->Edit();
    for (const auto& [name, type] :
         {std::pair{"I", dtInteger}, std::pair{"F", dtFloat}, std::pair{"S", dtString}}) {
      TQZVariable* v = fIncoming->Items()->AddVariable();
      v->SetName(name);
      v->SetDataType(type);
    }
    fIncoming->Items()->FindVariable("I")->SetDefaultUsageType(utActive);
    fIncoming->Post();
    fIncoming->Open();
    fIncoming->FinishOpen(false);
  }
  void UseVendor(const Ref<IQZTuneVariablesVendor>& vendor) {
    fTuned->TuneItems()->SetVariablesVendor(vendor.get());
  }
  void UseCommonVendor(TQZContextUsageTypes context, bool configurable) {
    UseVendor(Ref<IQZTuneVariablesVendor>(FindTuneVariablesVendor(context, configurable).get()));
  }
  void Sync() {
    fTuned->SetSourceVariables(static_cast<IQZEditableVariables*>(fIncoming.get()));
    fTuned->SyncWithSource();
  }
  TQZTuneVariable* Var(std::string_view name) {
    return fTuned->TuneItems()->FindTuneVariableInternal(name);
  }
  static IQZTuneVariable* Intf(TQZTuneVariable* v) { return static_cast<IQZTuneVariable*>(v); }

  Owned<TQZVariables> fIncoming = NewOwned<TQZVariables>();
  Owned<TQZTuneVariables> fTuned = NewOwned<TQZTuneVariables>();
};

// A usage type the vendor does not offer, or whose data types exclude the variable's, is
// refused when it is set (the data types are checked here whether or not the usage type is
// configurable; the vendor's verification checks them only when it is).
TEST_F(TuneVariableVendorsTest, UsageTypesAreCheckedAgainstTheVendor) {
  struct Case {
    bool Configurable;
    TQZDataType Type;
    TQZUsageType Usage;
    bool Refused;
  };
  const Case cases[] = {
      {false, dtInteger, utActive, false},     {false, dtInteger, utKey, true},
      {false, dtVariant, utActive, true},      {true, dtVariant, utActive, true},
      {true, dtVariant, utUnspecified, false}, {true, dtString, utPredicted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Configurable) + " " + std::to_string(c.Type) + " " +
                 std::to_string(c.Usage));
    Owned<TQZTuneVariables> tuned = NewOwned<TQZTuneVariables>();
    tuned->TuneItems()->SetVariablesVendor(
        FindTuneVariablesVendor(cutCommon, c.Configurable).get());
    tuned->Edit();
    auto* v = static_cast<TQZTuneVariable*>(tuned->Items()->AddVariable());
    v->SetName("Num");
    v->SetDataType(c.Type);
    const std::string error = ErrorOf([&] { v->SetUsageType(c.Usage); });
    tuned->Post();
    EXPECT_EQ(error, c.Refused ? "Usage type \"" + GetEnumValueCaption(c.Usage) +
                                     "\" is not valid for the configurable variable \"Num\""
                               : kNoError);
  }
}

// A new variable takes the incoming one's default usage type only when the vendor lets the
// user choose it; the vendor keeps required variables whose source went.
TEST_F(TuneVariableVendorsTest, SynchronisationFollowsTheVendor) {
  for (bool configurable : {false, true}) {
    SCOPED_TRACE(configurable);
    fTuned = NewOwned<TQZTuneVariables>();
    UseCommonVendor(cutCommon, configurable);
    Sync();
    ASSERT_EQ(fTuned->Count(), 3);
    EXPECT_EQ(Var("I")->UsageType(), configurable ? utActive : utUnspecified);
    EXPECT_EQ(Var("F")->UsageType(), utUnspecified);
    // Every tuned variable carries its mapping and the shared empty tune extension.
    EXPECT_EQ(VariableMappingExtensionOf(VariableInfoIntf(Var("S")))->get_SourceIndex(), 2);
    EXPECT_TRUE(Intf(Var("S"))->get_Extension().As<IQZNullTuneVariableExtension>());
  }
  // I (made active) and F (unspecified) lose their sources: only the required one stays.
  fTuned->Edit();
  Var("I")->SetUsageType(utActive);
  fTuned->Post();
  fIncoming->Edit();
  fIncoming->Items()->Clear();
  fIncoming->Post();
  fTuned->SyncWithSource();
  EXPECT_TRUE(Var("I"));
  EXPECT_FALSE(Var("F"));
  EXPECT_FALSE(Var("S"));
}

// A node kind's tune extension is made for every variable: it adjusts the usage read, is
// prepared when the synchronisation adds its variable, and reaches its variable weakly.
TEST_F(TuneVariableVendorsTest, ANodeKindsTuneExtensionWorksThroughItsAccessReference) {
  UseVendor(Ref<IQZTuneVariablesVendor>(
      FindTuneVariablesVendorOf<TNodeTuneVendor>(cutCommon, false).get()));
  Sync();
  ASSERT_EQ(fTuned->Count(), 3);
  auto extensionOf = [&](std::string_view name) {
    return dynamic_cast<TNodeTuneExtension*>(Intf(Var(name))->get_Extension().get());
  };
  TNodeTuneExtension* e = extensionOf("F");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Prepared, 1);
  EXPECT_NE(extensionOf("I"), e);  // one per variable
  EXPECT_TRUE(SameInterfaceInstance(e->GetTuneVariableValue().get(), Intf(Var("F"))));
  EXPECT_EQ(Intf(Var("F"))->get_UsageType(), utUnspecified);
  e->Forced = true;
  EXPECT_EQ(Intf(Var("F"))->get_UsageType(), utActive);
  EXPECT_TRUE(Intf(Var("F"))->get_Required());
  // Its access reference is a variable-info extension's access reference too; telling it the
  // owner changed prepares the variable again.
  Ref<IQZTuneVariableExtensionAccessReference> access =
      e->GetExtensionAccessReference().As<IQZTuneVariableExtensionAccessReference>();
  ASSERT_TRUE(access);
  Ref<IQZVariableInfoExtensionAccessReference> infoAccess =
      access.As<IQZVariableInfoExtensionAccessReference>();
  ASSERT_TRUE(infoAccess);
  EXPECT_TRUE(SameInterfaceInstance(infoAccess->GetVariableInfoExtension().get(),
                                    static_cast<IQZTuneVariableExtension*>(e)));
  EXPECT_TRUE(SameInterfaceInstance(access->GetTuneVariableExtension().get(),
                                    static_cast<IQZTuneVariableExtension*>(e)));
  access->OwnerChanged();
  EXPECT_EQ(e->Prepared, 2);
  Ref<IQZTuneVariableExtension> held(e);
  fTuned->Edit();
  fTuned->Items()->Delete(Var("F")->GetIndex());
  fTuned->Post();
  EXPECT_EQ(held->GetTuneVariableValue(), nullptr);
  EXPECT_EQ(held->GetVariableValue(), nullptr);
}

// A controller whose engine makes the variable S active while it lives.
class TController : public TQZTuneVariablesControllerVendor {
  QZ_CLASS(TController, TQZTuneVariablesControllerVendor)

 public:
  using TQZTuneVariablesControllerVendor::TQZTuneVariablesControllerVendor;
  void AdjustUsageType(IQZVariable* variable, TQZUsageType& usage) override {
    TQZTuneVariablesControllerVendor::AdjustUsageType(variable, usage);
    Ref<IUnknown> engine;
    TQZObject* object = nullptr;
    GetEngine(engine, object);
    if (object && variable && variable->get_Name() == "S") usage = utActive;
  }
};
// A controller vendor in the list's place: its engine's decision is what the usage reads give.
TEST_F(TuneVariableVendorsTest, AControllerDecidesTheUsageThroughItsEngine) {
  Ref<TQZInterfacedObject> engine = Make<TQZInterfacedObject>();
  Ref<TController> controller = Make<TController>(engine.get());
  UseVendor(Ref<IQZTuneVariablesVendor>(static_cast<IQZTuneVariablesVendor*>(controller.get())));
  Sync();
  EXPECT_EQ(Intf(Var("S"))->get_UsageType(), utActive);
  EXPECT_EQ(Intf(Var("F"))->get_UsageType(), utUnspecified);
  EXPECT_EQ(ErrorOf([&] { fTuned->Verify(nullptr, nullptr, false); }), kNoError);
  engine = nullptr;  // gone: the inherited answer only
  EXPECT_EQ(Intf(Var("S"))->get_UsageType(), utUnspecified);
}

}  // namespace
}  // namespace qz
