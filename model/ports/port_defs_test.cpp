// Port definitions, definition vendors, port vendors and their registration lists, against
// test kinds registered in the process-wide lists for the time of one test.
#include "model/ports/port_defs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors/except_utils.h"
#include "core/platform/sysutils.h"
#include "core/registry/service_wrappers.h"
#include "core/testing/error_of.h"
#include "core/threads/execution_context.h"
#include "model/constraints/constraints.h"
#include "model/model_module.h"
#include "model/ports/ports.h"
#include "model/testing/model_scope.h"

namespace qz {
namespace {

// Definition vendor interfaces of the test kinds.
struct IQZTestInputSocketDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZTestInputSocketDefVendor, IQZModelInputSocketDefVendor,
               "{E1000000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZTestOutputSocketDefVendor : IQZModelOutputSocketDefVendor {
  QZ_INTERFACE(IQZTestOutputSocketDefVendor, IQZModelOutputSocketDefVendor,
               "{E1000000-0000-4000-8000-000000000002}", "QZ_Test")
};
struct IQZTestNestedInputSocketDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZTestNestedInputSocketDefVendor, IQZModelInputSocketDefVendor,
               "{E1000000-0000-4000-8000-000000000003}", "QZ_Test")
};
struct IQZTestNestedOutputSocketDefVendor : IQZModelOutputSocketDefVendor {
  QZ_INTERFACE(IQZTestNestedOutputSocketDefVendor, IQZModelOutputSocketDefVendor,
               "{E1000000-0000-4000-8000-000000000004}", "QZ_Test")
};
// A second nested input kind pairing with the same output kind.
struct IQZTestRivalInputSocketDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZTestRivalInputSocketDefVendor, IQZModelInputSocketDefVendor,
               "{E1000000-0000-4000-8000-000000000005}", "QZ_Test")
};
// Port vendor interfaces.
struct IQZTestInputSocketVendor : IQZModelInputSocketVendor {
  QZ_INTERFACE(IQZTestInputSocketVendor, IQZModelInputSocketVendor,
               "{E2000000-0000-4000-8000-000000000001}", "QZ_Test")
};
struct IQZTestOutputSocketVendor : IQZModelOutputSocketVendor {
  QZ_INTERFACE(IQZTestOutputSocketVendor, IQZModelOutputSocketVendor,
               "{E2000000-0000-4000-8000-000000000002}", "QZ_Test")
};
struct IQZTestUnmappedSocketVendor : IQZModelOutputSocketVendor {
  QZ_INTERFACE(IQZTestUnmappedSocketVendor, IQZModelOutputSocketVendor,
               "{E2000000-0000-4000-8000-000000000003}", "QZ_Test")
};

class TTestInputSocketDef : public TQZModelInputSocketDef {
  QZ_CLASS(TTestInputSocketDef, TQZModelInputSocketDef)

 public:
  using TQZModelInputSocketDef::TQZModelInputSocketDef;
  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<IQZModelComponent>(); }
};

using TTestOutputSocketDef = TQZModelOutputSocketDef;

// A definition built on the definition base that forwards the base's builder but answers
// neither the port type nor the definition vendor, which each direction answers.
class TDirectionlessSocketDef
    : public TQZImplementsForwarding<TQZModelSocketDef, TQZForwards<IQZModelSocketDefBuilder>,
                                     IQZModelOutputSocketDefBuilder> {
  QZ_CLASS(TDirectionlessSocketDef, TQZModelSocketDef)

 public:
  TDirectionlessSocketDef() : TQZForward(TQZSocketParameters{spMultiple}, nullptr) {}
  Ref<IQZModelOutputSocketDefVendor> GetOutputSocketDefVendor() override { return nullptr; }
};

constexpr TQZSocketParameters kTestInputDefaults{spOptional, spMinor};
constexpr TQZSocketParameters kNested{spInside, spOutside};

class TTestInputSocketDefVendor
    : public TQZModelInputSocketDefVendorOf<IQZTestInputSocketDefVendor, TTestInputSocketDef> {
  QZ_CLASS(TTestInputSocketDefVendor, TQZModelInputSocketDefVendor)

 public:
  TQZSocketParameters GetSocketParameters() const override { return kTestInputDefaults; }
};

class TTestOutputSocketDefVendor
    : public TQZModelOutputSocketDefVendorOf<IQZTestOutputSocketDefVendor, TTestOutputSocketDef> {
  QZ_CLASS(TTestOutputSocketDefVendor, TQZModelOutputSocketDefVendor)
};

template <Interface VendorIntf, Interface Counterpart>
class TNestedInputDefVendor
    : public TQZModelInputSocketDefVendorOf<VendorIntf, TTestInputSocketDef> {
  QZ_CLASS(TNestedInputDefVendor, TQZModelInputSocketDefVendor)

 public:
  TQZSocketParameters GetSocketParameters() const override { return kNested; }
  const TQZTypeInfo* InsideCounterpartType() const override { return TypeInfoOf<Counterpart>(); }
  const TQZTypeInfo* OutsideCounterpartType() const override { return TypeInfoOf<Counterpart>(); }
};
using TTestNestedInputDefVendor =
    TNestedInputDefVendor<IQZTestNestedInputSocketDefVendor, IQZTestNestedOutputSocketDefVendor>;
using TTestRivalInputDefVendor =
    TNestedInputDefVendor<IQZTestRivalInputSocketDefVendor, IQZTestNestedOutputSocketDefVendor>;

class TTestNestedOutputDefVendor
    : public TQZModelOutputSocketDefVendorOf<IQZTestNestedOutputSocketDefVendor,
                                             TTestOutputSocketDef> {
  QZ_CLASS(TTestNestedOutputDefVendor, TQZModelOutputSocketDefVendor)

 public:
  TQZSocketParameters GetSocketParameters() const override { return kNested; }
  const TQZTypeInfo* InsideCounterpartType() const override {
    return TypeInfoOf<IQZTestNestedInputSocketDefVendor>();
  }
  const TQZTypeInfo* OutsideCounterpartType() const override {
    return TypeInfoOf<IQZTestNestedInputSocketDefVendor>();
  }
};

class TTestInputPort : public TQZModelInputSocket {
  QZ_CLASS(TTestInputPort, TQZModelInputSocket)

 public:
  using TQZModelInputSocket::TQZModelInputSocket;
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelInputSocket>(); }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  void SetInputInternal(IUnknown*) override {}
};

class TTestOutputPort : public TQZModelOutputSocket {
  QZ_CLASS(TTestOutputPort, TQZModelOutputSocket)

 public:
  using TQZModelOutputSocket::TQZModelOutputSocket;
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<IQZModelOutputSocket>(); }
  Ref<IUnknown> get_Output() override { return nullptr; }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::NotConfigured;
  }
};

class TTestInputSocketVendor
    : public TQZModelInputSocketVendorOf<IQZTestInputSocketVendor, IQZTestInputSocketDefVendor,
                                         TTestInputPort> {
  QZ_CLASS(TTestInputSocketVendor, TQZModelInputSocketVendor)
};

class TTestOutputSocketVendor
    : public TQZModelOutputSocketVendorOf<IQZTestOutputSocketVendor, IQZTestOutputSocketDefVendor,
                                          TTestOutputPort> {
  QZ_CLASS(TTestOutputSocketVendor, TQZModelOutputSocketVendor)
};

// Names no definition vendor.
class TTestUnmappedSocketVendor
    : public TQZModelOutputSocketVendorOf<IQZTestUnmappedSocketVendor, IUnknown, TTestOutputPort> {
  QZ_CLASS(TTestUnmappedSocketVendor, TQZModelOutputSocketVendor)
};

using testing::ErrorOf;

// Registers the test kinds in the process-wide lists and removes them again.
class PortKindsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterModelModule();
    Register<TTestInputSocketDefVendor>(ModelInputSocketDefVendors());
    Register<TTestOutputSocketDefVendor>(ModelOutputSocketDefVendors());
    Register<TTestNestedInputDefVendor>(ModelInputSocketDefVendors());
    Register<TTestNestedOutputDefVendor>(ModelOutputSocketDefVendors());
    Register<TTestInputSocketVendor>(ModelInputSocketVendors());
    Register<TTestOutputSocketVendor>(ModelOutputSocketVendors());
    Register<TTestUnmappedSocketVendor>(ModelOutputSocketVendors());
    fRoot.Serve(ModelInputSocketDefVendors());
  }
  void TearDown() override {
    for (auto it = fRegs.rbegin(); it != fRegs.rend(); ++it) {
      it->List->RemoveRegistration(it->Reg.get());
      it->Reg->Finalize();
    }
  }
  template <class T>
  void Register(TQZRegisteredVendorsList& list) {
    fRegs.push_back({&list, std::make_unique<TQZRegisteredSingletonRegistration>()});
    RegisterVendorClass<T>(list, *fRegs.back().Reg);
  }
  template <Interface V>
  Ref<V> InputDefVendor() {
    Ref<IQZModelInputSocketDefVendor> v;
    ModelInputSocketDefVendorsLocator()->GetObject(V::IID, v);
    return v.template As<V>();
  }
  template <Interface V>
  Ref<V> OutputDefVendor() {
    Ref<IQZModelOutputSocketDefVendor> v;
    ModelOutputSocketDefVendorsLocator()->GetObject(V::IID, v);
    return v.template As<V>();
  }
  Ref<IQZModelInputSocketDefBuilder> NewInputDef() {
    return InputDefVendor<IQZTestInputSocketDefVendor>()
        ->GetInputSocketDefFactory()
        ->CreateBuilder();
  }
  // A new input port of the test kind, its scope placed in the root scope.
  Ref<IQZModelInputSocket> NewInputPort() {
    Ref<IQZModelInputSocketVendor> vendor;
    ModelInputSocketMappingVendorsLocator()->GetObject(IQZTestInputSocketDefVendor::IID, vendor);
    Ref<IQZModelInputSocket> port = vendor->GetInputSocketFactory()->CreateInputSocket();
    fRoot.Place(QueryInterfaceOrRaise<IQZInterfacesScopeContainer>(port)->get_Scope().get());
    return port;
  }

  struct TReg {
    TQZRegisteredVendorsList* List;
    std::unique_ptr<TQZRegisteredSingletonRegistration> Reg;
  };
  std::vector<TReg> fRegs;
  testing::TModelRootScope fRoot;
};

std::string Braced(const TGUID& guid) { return GuidToString(guid); }

TEST_F(PortKindsFixture, NewDefinitions) {
  Ref<IQZModelInputSocketDefBuilder> input = NewInputDef();
  Ref<IQZModelMultipleSocketDef> multiple = input.As<IQZModelMultipleSocketDef>();
  ASSERT_TRUE(multiple);
  EXPECT_EQ(multiple->get_MinOccurs(), 1);
  EXPECT_EQ(multiple->get_MaxOccurs(), -1);
  EXPECT_EQ(input->get_SocketParameters(), kTestInputDefaults);
  EXPECT_EQ(input->get_SocketType(), stInput);
  EXPECT_EQ(input->GetInputSocketDefVendor().As<IUnknown>(),
            InputDefVendor<IQZTestInputSocketDefVendor>().As<IUnknown>());

  Ref<IQZModelOutputSocketDef> output = OutputDefVendor<IQZTestOutputSocketDefVendor>()
                                            ->GetOutputSocketDefFactory()
                                            ->CreateOutputSocketDef();
  EXPECT_EQ(output->get_SocketType(), stOutput);
  EXPECT_TRUE(output->get_SocketParameters().IsEmpty());
  EXPECT_TRUE(output.As<IQZModelOutputSocketDefBuilder>());
  // Each call makes a new definition.
  EXPECT_NE(NewInputDef().As<IUnknown>(), input.As<IUnknown>());
}

// The definition base leaves the port type and the definition vendor to the directions: a
// definition answering neither raises the abstract-method error naming its class, through
// every entry, while the members the base answers are forwarded to it.
TEST(SocketDefinitions, ADefinitionWithoutADirectionRaisesTheAbstractMethodError) {
  Ref<TDirectionlessSocketDef> def = Make<TDirectionlessSocketDef>();
  Ref<IQZModelSocketDefBuilder> base = def.As<IQZModelSocketDefBuilder>();
  Ref<IQZModelOutputSocketDefBuilder> output = def.As<IQZModelOutputSocketDefBuilder>();
  ASSERT_TRUE(base && output);
  for (IQZModelSocketDef* entry : {static_cast<IQZModelSocketDef*>(base.get()),
                                   static_cast<IQZModelSocketDef*>(output.get())}) {
    EXPECT_EQ(ErrorOf<Exception>([&] { entry->get_SocketType(); }),
              "Abstract method calling TDirectionlessSocketDef.get_SocketType");
    EXPECT_EQ(ErrorOf<Exception>([&] { entry->GetSocketDefVendor(); }),
              "Abstract method calling TDirectionlessSocketDef.GetSocketDefVendor");
  }
  EXPECT_EQ(output->get_SocketParameters(), TQZSocketParameters{spMultiple});
  base->set_Multiple(false);
  EXPECT_TRUE(output->get_SocketParameters().IsEmpty());
}

TEST_F(PortKindsFixture, MultipleBuilderOnlyWhileMultiple) {
  Ref<IQZModelInputSocketDefBuilder> def = NewInputDef();
  EXPECT_FALSE(def.As<IQZModelMultipleSocketDefBuilder>());
  def->set_Multiple(true);
  Ref<IQZModelMultipleSocketDefBuilder> builder = def.As<IQZModelMultipleSocketDefBuilder>();
  ASSERT_TRUE(builder);
  builder->set_MinOccurs(2);
  builder->set_MaxOccurs(3);
  def->set_Multiple(false);
  EXPECT_FALSE(def.As<IQZModelMultipleSocketDefBuilder>());
  Ref<IQZModelMultipleSocketDef> counts = def.As<IQZModelMultipleSocketDef>();
  EXPECT_EQ(counts->get_MinOccurs(), 2);
  EXPECT_EQ(counts->get_MaxOccurs(), 3);
}

TEST_F(PortKindsFixture, BuilderFlagsChangeOnlyTheirOwnBit) {
  struct Case {
    const char* Name;
    void (*Set)(IQZModelInputSocketDefBuilder*, bool);
    bool (*Get)(IQZModelInputSocketDefBuilder*);
    TQZSocketParameter Bit;
  } cases[] = {
      {"Optional", [](IQZModelInputSocketDefBuilder* d, bool v) { d->set_Optional(v); },
       [](IQZModelInputSocketDefBuilder* d) { return d->get_Optional(); }, spOptional},
      {"AllowInactiveInput",
       [](IQZModelInputSocketDefBuilder* d, bool v) { d->set_AllowInactiveInput(v); },
       [](IQZModelInputSocketDefBuilder* d) { return d->get_AllowInactiveInput(); },
       spAllowInactiveInput},
      {"Multiple", [](IQZModelInputSocketDefBuilder* d, bool v) { d->set_Multiple(v); },
       [](IQZModelInputSocketDefBuilder* d) { return d->get_Multiple(); }, spMultiple},
  };
  for (const Case& c : cases) {
    Ref<IQZModelInputSocketDefBuilder> def = NewInputDef();
    for (bool on : {true, false, true}) {
      c.Set(def.get(), on);
      TQZSocketParameters expected = kTestInputDefaults;
      if (on) {
        expected.Include(c.Bit);
      } else {
        expected.Exclude(c.Bit);
      }
      EXPECT_EQ(def->get_SocketParameters(), expected) << c.Name << " " << on;
      EXPECT_EQ(c.Get(def.get()), on) << c.Name;
    }
  }
}

TEST_F(PortKindsFixture, InitializeTakesTheParametersOnce) {
  Ref<IQZModelInputSocketDefBuilder> source = NewInputDef();
  source->set_Multiple(true);
  Ref<IQZModelSocketDefBuilder> def =
      OutputDefVendor<IQZTestOutputSocketDefVendor>()->GetSocketDefFactory()->CreateInstanceEx();
  def->Initialize(source.get());
  EXPECT_EQ(def->get_SocketParameters(), source->get_SocketParameters());
  EXPECT_EQ(ErrorOf<Exception>(
                [&] { def->Initialize(InputDefVendor<IQZTestInputSocketDefVendor>().get()); }),
            "Socket definition already initialized");
  EXPECT_EQ(def->get_SocketParameters(), source->get_SocketParameters());

  // A definition vendor gives its default set.
  Ref<IQZModelSocketDefBuilder> other =
      OutputDefVendor<IQZTestOutputSocketDefVendor>()->GetSocketDefFactory()->CreateInstanceEx();
  other->Initialize(InputDefVendor<IQZTestInputSocketDefVendor>().get());
  EXPECT_EQ(other->get_SocketParameters(), kTestInputDefaults);
  // An object of neither kind raises and leaves the definition uninitialised.
  Ref<IQZModelSocketDefBuilder> third = NewInputDef().As<IQZModelSocketDefBuilder>();
  EXPECT_THROW(third->Initialize(Make<TQZInterfacedObject>().As<IUnknown>().get()), Exception);
  third->Initialize(source.get());
  EXPECT_EQ(third->get_SocketParameters(), source->get_SocketParameters());
}

TEST_F(PortKindsFixture, NestedKindsAreMappedAcrossTheBoundary) {
  struct Case {
    const char* Name;
    Ref<IQZClassVendorsLocator> Mapping;
    TGUID Key;
    TGUID Expected;
  } cases[] = {
      {"inside input", ModelInsideInputSocketDefMappingLocator().As<IQZClassVendorsLocator>(),
       IQZTestNestedOutputSocketDefVendor::IID, IQZTestNestedInputSocketDefVendor::IID},
      {"outside input", ModelOutsideInputSocketDefMappingLocator().As<IQZClassVendorsLocator>(),
       IQZTestNestedOutputSocketDefVendor::IID, IQZTestNestedInputSocketDefVendor::IID},
      {"inside output", ModelInsideOutputSocketDefMappingLocator().As<IQZClassVendorsLocator>(),
       IQZTestNestedInputSocketDefVendor::IID, IQZTestNestedOutputSocketDefVendor::IID},
      {"outside output", ModelOutsideOutputSocketDefMappingLocator().As<IQZClassVendorsLocator>(),
       IQZTestNestedInputSocketDefVendor::IID, IQZTestNestedOutputSocketDefVendor::IID},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.Mapping) << c.Name;
    Ref<IQZClassVendor> v;
    c.Mapping->GetObject(c.Key, v);
    Ref<IQZVendorInfo> info = v.As<IQZVendorInfo>();
    ASSERT_TRUE(info) << c.Name;
    EXPECT_EQ(info->get_Guid(), c.Expected) << c.Name;
    // The plain kinds are mapped nowhere.
    Ref<IQZClassVendor> none;
    EXPECT_FALSE(c.Mapping->FindObject(IQZTestOutputSocketDefVendor::IID, none)) << c.Name;
    EXPECT_FALSE(c.Mapping->FindObject(IQZTestInputSocketDefVendor::IID, none)) << c.Name;
  }
}

TEST_F(PortKindsFixture, ASecondKindUnderTheSameCounterpartRaisesAndKeepsTheFirst) {
  ASSERT_TRUE(ModelInsideInputSocketDefMappingLocator());  // built: a registration goes in at once
  EXPECT_EQ(
      ErrorOf<Exception>([&] { Register<TTestRivalInputDefVendor>(ModelInputSocketDefVendors()); }),
      Braced(IQZTestNestedOutputSocketDefVendor::IID) +
          " already exists in inside input socket definition mapping vendor identifier list");
  Ref<IQZModelInputSocketDefVendor> v;
  ModelInsideInputSocketDefMappingLocator()->GetObject(IQZTestNestedOutputSocketDefVendor::IID, v);
  EXPECT_TRUE(v.As<IQZTestNestedInputSocketDefVendor>());
  // The refused vendor is in no locator at all.
  EXPECT_FALSE(
      ModelInputSocketDefVendorsLocator()->FindObject(IQZTestRivalInputSocketDefVendor::IID, v));
}

TEST_F(PortKindsFixture, EachPortVendorServesItsDefinitionVendor) {
  struct Case {
    const char* Name;
    TGUID PortVendor;
    TGUID DefVendor;
  } cases[] = {
      {"input", IQZTestInputSocketVendor::IID, IQZTestInputSocketDefVendor::IID},
      {"output", IQZTestOutputSocketVendor::IID, IQZTestOutputSocketDefVendor::IID},
      {"unmapped", IQZTestUnmappedSocketVendor::IID, kNoSocketDefVendorGuid},
  };
  for (const Case& c : cases) {
    Ref<IQZClassVendor> vendor;
    Ref<IQZModelInputSocketVendor> in;
    Ref<IQZModelOutputSocketVendor> out;
    if (ModelInputSocketVendorsLocator()->FindObject(c.PortVendor, in)) vendor = in;
    if (ModelOutputSocketVendorsLocator()->FindObject(c.PortVendor, out)) vendor = out;
    ASSERT_TRUE(vendor) << c.Name;
    EXPECT_EQ(vendor.As<IQZVendorInfo>()->get_Guid(), c.PortVendor) << c.Name;
    EXPECT_EQ(vendor.As<IQZModelSocketVendorSocketDefVendorGuid>()->get_SocketDefVendorGuid(),
              c.DefVendor)
        << c.Name;
  }
  Ref<IQZModelInputSocketVendor> in;
  ModelInputSocketMappingVendorsLocator()->GetObject(IQZTestInputSocketDefVendor::IID, in);
  EXPECT_TRUE(in.As<IQZTestInputSocketVendor>());
  Ref<IQZModelOutputSocketVendor> out;
  ModelOutputSocketMappingVendorsLocator()->GetObject(IQZTestOutputSocketDefVendor::IID, out);
  EXPECT_TRUE(out.As<IQZTestOutputSocketVendor>());
  EXPECT_FALSE(ModelOutputSocketMappingVendorsLocator()->FindObject(kNoSocketDefVendorGuid, out));
  EXPECT_EQ(ErrorOf<Exception>([&] {
              ModelInputSocketMappingVendorsLocator()->GetObject(IQZTestOutputSocketDefVendor::IID,
                                                                 in);
            }),
            Braced(IQZTestOutputSocketDefVendor::IID) +
                " does not exist in input socket mapping vendor identifier list");
}

TEST_F(PortKindsFixture, PortsInitialisedFromTheirDefinitions) {
  Ref<IQZModelInputSocketDefBuilder> def = NewInputDef();
  Ref<IQZModelInputSocket> port = NewInputPort();
  ASSERT_TRUE(port);
  EXPECT_EQ(port->get_SocketDef(), nullptr);
  EXPECT_EQ(port->get_SocketDefVendor(), nullptr);
  EXPECT_EQ(ErrorOf<Exception>([&] { port->Initialize(nullptr, false); }),
            "ASocketDef parameter of TTestInputPort.Initialize method must be initialized");

  Ref<IQZModelInputSocketAccessReference> access = port->Initialize(def.get(), true);
  ASSERT_TRUE(access);
  EXPECT_EQ(access->GetInputSocketTarget(), port);
  TQZSocketParameters expected = kTestInputDefaults;
  expected.Include(spDynamic);
  EXPECT_EQ(port->get_SocketParameters(), expected);
  EXPECT_EQ(port->get_SocketType(), stInput);
  EXPECT_EQ(port->get_SocketDefVendor().As<IUnknown>(),
            InputDefVendor<IQZTestInputSocketDefVendor>().As<IUnknown>());
  // One constraint per constraint definition of the definition: the interface constraint.
  Ref<IQZModelSocketConstraintItems> constraints = port->get_Constraints();
  ASSERT_TRUE(constraints);
  ASSERT_EQ(constraints->get_Count(), 1);
  EXPECT_EQ(constraints->ConstraintItemAt(0)->get_Name(), "InterfaceConstraint");
  EXPECT_EQ(constraints->ConstraintItemAt(0)->get_Constraint()->get_ConstraintDef(),
            def->get_ConstraintDefs()->ConstraintDefItemAt(0)->get_ConstraintDef());
  Ref<IQZModelSocketInfo> info = port.As<IQZModelSocketInfo>();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get_ModelSocketDefVendorGuid(), IQZTestInputSocketDefVendor::IID);
  EXPECT_EQ(info->get_Guid(), IQZModelInputSocket::IID);

  // The access reference sets spOptional only.
  EXPECT_TRUE(access->get_Optional());
  access->set_Optional(false);
  expected.Exclude(spOptional);
  EXPECT_EQ(port->get_SocketParameters(), expected);

  Ref<IQZModelInputSocketDefBuilder> second = NewInputDef();
  EXPECT_EQ(ErrorOf<Exception>([&] { port->Initialize(second.get(), false); }),
            "Socket already initialized");
  EXPECT_EQ(port->GetInputSocketDef().As<IUnknown>(), def.As<IUnknown>());

  // The weak references answer nil once the port is gone.
  Ref<IQZModelInputSocketReference> weak = port.As<IQZModelInputSocketReference>();
  ASSERT_TRUE(weak);
  EXPECT_EQ(weak->GetInputSocketTarget(), port);
  port.reset();
  EXPECT_EQ(weak->GetInputSocketTarget(), nullptr);
  EXPECT_EQ(access->GetInputSocketTarget(), nullptr);
  EXPECT_FALSE(access->get_Optional());
}

TEST_F(PortKindsFixture, PortInformationIsMadeOnceUnderConcurrentRequests) {
  Ref<IQZModelOutputSocketVendor> vendor;
  ModelOutputSocketVendorsLocator()->GetObject(IQZTestOutputSocketVendor::IID, vendor);
  Ref<IQZModelOutputSocket> port = vendor->GetOutputSocketFactory()->CreateOutputSocket();
  constexpr int kThreads = 8;
  std::vector<Ref<IQZModelSocketInfo>> infos(kThreads);
  std::vector<Ref<IQZModelOutputSocketReference>> refs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      infos[i] = port.As<IQZModelSocketInfo>();
      refs[i] = port.As<IQZModelOutputSocketReference>();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(infos[i], infos[0]);
    EXPECT_EQ(refs[i], refs[0]);
  }
  EXPECT_EQ(infos[0]->get_ModelSocketDefVendorGuid(), IQZTestOutputSocketDefVendor::IID);
}

TEST_F(PortKindsFixture, PortInformationWithoutADefinitionAsksTheVendor) {
  struct Case {
    const char* Name;
    TGUID Vendor;
    TGUID Expected;
  } cases[] = {
      {"mapped", IQZTestOutputSocketVendor::IID, IQZTestOutputSocketDefVendor::IID},
      {"unmapped", IQZTestUnmappedSocketVendor::IID, kNoSocketDefVendorGuid},
  };
  for (const Case& c : cases) {
    Ref<IQZModelOutputSocketVendor> vendor;
    ModelOutputSocketVendorsLocator()->GetObject(c.Vendor, vendor);
    Ref<IQZModelOutputSocket> port = vendor->GetOutputSocketFactory()->CreateOutputSocket();
    Ref<IQZModelSocketInfo> info = port.As<IQZModelSocketInfo>();
    ASSERT_TRUE(info) << c.Name;
    EXPECT_EQ(info->get_ModelSocketDefVendorGuid(), c.Expected) << c.Name;
  }
  // An output port clears its never-configured flag at every successful configuration end.
  Ref<IQZModelOutputSocketVendor> vendor;
  ModelOutputSocketVendorsLocator()->GetObject(IQZTestOutputSocketVendor::IID, vendor);
  Ref<IQZModelOutputSocket> port = vendor->GetOutputSocketFactory()->CreateOutputSocket();
  Ref<IQZModelOutputSocketDef> def = OutputDefVendor<IQZTestOutputSocketDefVendor>()
                                         ->GetOutputSocketDefFactory()
                                         ->CreateOutputSocketDef();
  Ref<IQZModelOutputSocketAccessReference> access = port->Initialize(def.get(), false);
  auto* object = dynamic_cast<TTestOutputPort*>(InterfaceToObject(port.get()));
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->GetVirgin());
  Ref<IQZOperationBracketsCookie> cookie;
  access->get_OperationBrackets()->BeginOperation(cookie);
  access->get_OperationBrackets()->EndOperation(cookie, false);
  EXPECT_FALSE(object->GetVirgin());

  // Without a vendor the information cannot be made.
  Ref<TTestOutputPort> orphan = Make<TTestOutputPort>(nullptr);
  EXPECT_EQ(ErrorOf<Exception>([&] { orphan->GetSocketInfo(); }), "Null object reference");
}

// Ports and definitions answer the vendor that made them; the core routines read it.
TEST_F(PortKindsFixture, PortsAndDefinitionsNameTheVendorThatMadeThem) {
  Ref<IQZModelInputSocketDefBuilder> inputDef = NewInputDef();
  Ref<IQZModelOutputSocketDef> outputDef = OutputDefVendor<IQZTestOutputSocketDefVendor>()
                                               ->GetOutputSocketDefFactory()
                                               ->CreateOutputSocketDef();
  Ref<IQZModelInputSocket> input = NewInputPort();
  Ref<IQZModelOutputSocketVendor> outputVendor;
  ModelOutputSocketVendorsLocator()->GetObject(IQZTestOutputSocketVendor::IID, outputVendor);
  Ref<IQZModelOutputSocket> output = outputVendor->GetOutputSocketFactory()->CreateOutputSocket();
  struct Case {
    const char* Name;
    Ref<IUnknown> Object;
    TGUID Vendor;
    std::string Caption;
  } cases[] = {
      {"input definition", inputDef.As<IUnknown>(), IQZTestInputSocketDefVendor::IID,
       "TTestInputSocketDefVendor"},
      {"output definition", outputDef.As<IUnknown>(), IQZTestOutputSocketDefVendor::IID,
       "TTestOutputSocketDefVendor"},
      // Port vendors carry no labels: the name of their vendor information.
      {"input port", input.As<IUnknown>(), IQZTestInputSocketVendor::IID,
       "IQZTestInputSocketVendor"},
      {"output port", output.As<IUnknown>(), IQZTestOutputSocketVendor::IID,
       "IQZTestOutputSocketVendor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IQZClassVendorObject> owned = c.Object.As<IQZClassVendorObject>();
    ASSERT_TRUE(owned);
    Ref<IQZClassVendor> vendor = owned->get_Vendor();
    ASSERT_TRUE(vendor);
    EXPECT_EQ(QueryInterfaceOrRaise<IQZClassVendorInfo>(vendor)->get_Guid(), c.Vendor);
    EXPECT_EQ(GetVendorGuid(c.Object.get()), c.Vendor);
    EXPECT_EQ(GetObjectCaption(c.Object.get()), c.Caption);
  }
  Ref<IQZModelInputSocketVendor> inputVendor;
  ModelInputSocketVendorsLocator()->GetObject(IQZTestInputSocketVendor::IID, inputVendor);
  EXPECT_TRUE(SameInterfaceInstance(input.As<IQZClassVendorObject>()->get_Vendor().get(),
                                    inputVendor.get()));
  // A port made without a vendor names none.
  Ref<TTestOutputPort> orphan = Make<TTestOutputPort>(nullptr);
  EXPECT_EQ(GetVendorGuid(static_cast<IQZModelOutputSocket*>(orphan.get())), TGUID{});
}

// A definition vendor whose product is no builder: the builder requests raise the interface
// error, the plain ones answer.
struct IQZTestBareInputSocketDefVendor : IQZModelInputSocketDefVendor {
  QZ_INTERFACE(IQZTestBareInputSocketDefVendor, IQZModelInputSocketDefVendor,
               "{E1000000-0000-4000-8000-000000000006}", "QZ_Test")
};

class TBareInputSocketDef : public TQZImplements<TQZInterfacedObject, IQZModelInputSocketDef> {
  QZ_CLASS(TBareInputSocketDef, TQZInterfacedObject)

 public:
  TQZModelSocketType get_SocketType() override { return stInput; }
  Ref<IQZModelSocketDefVendor> GetSocketDefVendor() override { return nullptr; }
  TQZSocketParameters get_SocketParameters() override { return {}; }
  Ref<IQZModelInputSocketDefVendor> GetInputSocketDefVendor() override { return nullptr; }
  Ref<IQZModelSocketConstraintDefItems> get_ConstraintDefs() override { return nullptr; }
};

class TBareInputSocketDefVendor
    : public TQZModelInputSocketDefVendorOf<IQZTestBareInputSocketDefVendor, TTestInputSocketDef> {
  QZ_CLASS(TBareInputSocketDefVendor, TQZModelInputSocketDefVendor)

 public:
  Ref<IUnknown> DoCreateInstance(const TGUID& iid) override {
    Ref<IUnknown> r;
    Make<TBareInputSocketDef>()->QueryInterface(iid, r.put_void());
    return r;
  }
};

TEST_F(PortKindsFixture, BuilderRequestsOfAProductWithoutTheBuilderRaise) {
  Register<TBareInputSocketDefVendor>(ModelInputSocketDefVendors());
  Ref<IQZModelInputSocketDefFactory> factory =
      InputDefVendor<IQZTestBareInputSocketDefVendor>()->GetInputSocketDefFactory();
  EXPECT_TRUE(factory->CreateInputSocketDef());
  EXPECT_TRUE(factory->CreateSocketDef());
  EXPECT_EQ(ErrorOf<Exception>([&] { factory->CreateBuilder(); }),
            "Interface with {C06D66F4-236F-490D-83B7-294988349D8C} identifier not supported by "
            "the object");
  EXPECT_EQ(ErrorOf<Exception>([&] { factory->CreateInstanceEx(); }),
            "Interface with {7D315037-CC8C-479E-AE7F-3192B400C245} identifier not supported by "
            "the object");
}

// The constraint definitions are looked up through the definition's context (its vendor's
// scope chain): a failure publishes nothing, so the next request tries again; once made, every
// request answers the same collection.
TEST_F(PortKindsFixture, ConstraintDefinitionsComeThroughTheContext) {
  Ref<IQZModelInputSocketDefVendor> vendor = InputDefVendor<IQZTestInputSocketDefVendor>();
  Owned<TQZInterfacesScope> context(TQZInterfacesScope::Create(nullptr));
  Ref<TTestInputSocketDef> def = Make<TTestInputSocketDef>(vendor.get(), context->AsScope());

  EXPECT_EQ(ErrorOf<Exception>([&] { def->get_ConstraintDefs(); }),
            "Context does not contain the object with {ED5DFECE-4B0C-485A-9B6A-E911D2689484} "
            "identifier");
  // A locator without the interface constraint-definition vendor.
  auto locator =
      Make<TQZModelSocketConstraintDefVendorsLocator>("socket constraint definition vendor", false);
  context->Add(static_cast<IQZModelSocketConstraintDefVendorsLocator*>(locator.get()));
  EXPECT_EQ(ErrorOf<Exception>([&] { def->get_ConstraintDefs(); }),
            Braced(IQZModelSocketInterfaceConstraintDefVendor::IID) +
                " does not exist in socket constraint definition vendor identifier list");
  Ref<IQZModelSocketConstraintDefVendor> interfaceVendor;
  ModelSocketConstraintDefVendorsLocator()->GetObject(
      IQZModelSocketInterfaceConstraintDefVendor::IID, interfaceVendor);
  locator->Register(IQZModelSocketInterfaceConstraintDefVendor::IID, interfaceVendor.get());

  Ref<IQZModelSocketConstraintDefItems> defs = def->get_ConstraintDefs();
  ASSERT_TRUE(defs);
  ASSERT_EQ(defs->get_Count(), 1);
  EXPECT_EQ(defs->ConstraintDefItemAt(0)->get_Name(), "InterfaceConstraint");
  EXPECT_EQ(defs.get(), def->get_ConstraintDefs().get());
  context->Clear();
  EXPECT_EQ(defs.get(), def->get_ConstraintDefs().get());  // published: no lookup any more
  def.reset();
}

}  // namespace
}  // namespace qz
