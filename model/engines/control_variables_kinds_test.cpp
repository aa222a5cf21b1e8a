// Kinds of the engine bases with fixed ports whose control-variables mode is not their base's:
// the kind's mode decides the engine's port items and its vendor's definitions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/engines/dataset_engine.h"
#include "model/engines/datatree_engine.h"
#include "model/engines/export_engine.h"
#include "model/engines/multi_output_engine.h"
#include "model/engines/norm_multi_output_engine.h"
#include "model/engines/testing/dataset_engine_fixtures.h"
#include "model/engines/variables_engine.h"

namespace qz {

// An interface of its own gives the table kind's vendor an IID that no other vendor here uses;
// TTableKindVendor passes it to its base template.
struct IQZNoControlTableTestVendor : IQZModelComponentEngineVendor {
  QZ_INTERFACE(IQZNoControlTableTestVendor, IQZModelComponentEngineVendor,
               "{E7A20100-0000-4000-8000-0000000000D0}", "QZ_Test")
};

namespace {

// A kind of Base declaring its own mode and nothing else.
template <class Base, uint8_t Mode>
class TKind : public Base {
  QZ_CLASS(TKind, Base)

 public:
  // The mode belongs to the kind, yet a base such as TQZDataSourceModelComponentEngine asks for
  // the control port in its own constructor. An ordinary virtual override in the kind would not be
  // seen at that point, because the derived part does not exist yet.
  QZ_CONTROL_VARIABLES_MODE(Mode)
  using Base::Base;
};

// Keeps the items' index order, so comparing the result checks the position of a port as well as
// its presence.
std::vector<std::string> Names(TQZModelEnginePortItems* items) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < items->GetCount(); ++i)
    names.push_back(items->PortItemObjectAt(i)->get_Name());
  return names;
}

// The same for the vendor's definitions, so that definitions and engine items can be compared with
// one expected list.
std::vector<std::string> Names(IQZModelInputSocketDefItems* defs) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < defs->get_Count(); ++i)
    names.push_back(defs->InputSocketDefItemAt(i)->get_Name());
  return names;
}

// The engine of a kind: its input and output item names, and whether it has a control port.
struct TMade {
  std::vector<std::string> Inputs, Outputs;
  bool ControlPort = false;
};

// Constructs the engine without a vendor or a component, so the result shows the engine's own port
// items and not what a vendor defines.
template <class Engine>
TMade Built() {
  Ref<Engine> engine = qz::Make<Engine>(nullptr);
  // Names are copied and the port pointer is reduced to a bool before Dispose, since the ports do
  // not outlive the engine.
  TMade made{Names(engine->InputPortItems()), Names(engine->OutputPortItems()),
             engine->ControlVariablesPort() != nullptr};
  engine->Dispose();
  return made;
}

TEST(ControlVariablesKinds, AKindsModeDecidesItsEnginesPortItems) {
  struct TCase {
    const char* Base;
    // These hold functions, not results: an engine is built only when the loop calls one, under
    // the trace of its row. Mode2 stands for the mode that has a port; the export row fills it
    // with a kind of mode 1.
    std::function<TMade()> Mode0, Mode2;
    std::vector<std::string> Inputs;  // without the control port
    std::vector<std::string> Outputs;
  };
  const std::vector<TCase> cases = {
      {"table",
       Built<TKind<TQZDataSourceModelComponentEngine, 0>>,
       Built<TKind<TQZDataSourceModelComponentEngine, 2>>,
       {"DataSource"},
       {"DataSource"}},
      {"variables",
       Built<TKind<TQZVariablesModelComponentEngine, 0>>,
       Built<TKind<TQZVariablesModelComponentEngine, 2>>,
       {"Variables"},
       {"Variables"}},
      {"data tree",
       Built<TKind<TQZDataTreeModelComponentEngine, 0>>,
       Built<TKind<TQZDataTreeModelComponentEngine, 2>>,
       {"DataTree"},
       {"DataTree"}},
      {"multi-output",
       Built<TKind<TQZDataSourceMultiOutputModelComponentEngine, 0>>,
       Built<TKind<TQZDataSourceMultiOutputModelComponentEngine, 2>>,
       {"DataSource"},
       {"DataSource"}},
      {"normalising",
       Built<TKind<TQZDataSourceMultiOutputNormModelComponentEngine, 0>>,
       Built<TKind<TQZDataSourceMultiOutputNormModelComponentEngine, 2>>,
       {"DataSource"},
       {"DataSource"}},
      {"export",
       Built<TKind<TQZExportModelComponentEngine, 0>>,
       Built<TKind<TQZExportModelComponentEngine, 1>>,
       {"Connection", "DataSource"},
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Base);
    const TMade none = c.Mode0();
    EXPECT_EQ(none.Inputs, c.Inputs);
    EXPECT_EQ(none.Outputs, c.Outputs);
    EXPECT_FALSE(none.ControlPort);
    // Another mode than 0 keeps the port at its place, last among the fixed inputs.
    const TMade other = c.Mode2();
    // For the export row this gives Connection, DataSource, ControlVariables; a control port
    // placed between the first two would fail the comparison.
    std::vector<std::string> inputs = c.Inputs;
    inputs.push_back("ControlVariables");
    EXPECT_EQ(other.Inputs, inputs);
    EXPECT_EQ(other.Outputs, c.Outputs);
    EXPECT_TRUE(other.ControlPort);
  }
}

// Nodes of kinds without control variables: the definitions and the engine agree, so the node
// has exactly its own inputs.
using TTableKind = TKind<TQZDataSourceModelComponentEngine, 0>;

// Joins the mode-0 engine to the ordinary table vendor, whose definition code runs unchanged. That
// code still asks for a control socket and its coupler, so the kind's mode alone has to keep both
// out.
class TTableKindVendor
    : public TQZDataSourceEngineVendorOf<IQZNoControlTableTestVendor, TTableKind> {
  QZ_CLASS(TTableKindVendor, TQZDataSourceModelComponentEngineVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override {
    return TypeInfoOf<IQZDataSourceModelComponentEngine>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

using TTreeKind = TKind<TQZDataTreeModelComponentEngine, 0>;

// The base template takes only the engine type here, so the vendor interface is named by an
// override instead of a template argument.
class TTreeKindVendor : public TQZDataTreeEngineVendorOf<TTreeKind> {
  QZ_CLASS(TTreeKindVendor, TQZDataTreeModelComponentEngineVendor)

 public:
  const TQZTypeInfo* VendorInterfaceType() const override {
    return TypeInfoOf<IQZModelComponentEngineVendor>();
  }
  const TQZTypeInfo* ComponentVendorType() const override {
    return TypeInfoOf<IQZModelBaseComponentVendor>();
  }
};

// Builds whole nodes from vendors made inside the test, which the fixture keeps in fVendors until
// teardown.
class ControlVariablesKindNodes : public testing::DataSetEngineFixture {
 protected:
  void TearDown() override {
    // The base teardown comes first, so the vendors are still undisposed while it runs.
    DataSetEngineFixture::TearDown();
    for (auto& v : fVendors) v->Dispose();
    fVendors.clear();
  }
  template <class V>
  Ref<V> NewVendor() {
    Ref<V> v = Make<V>();
    // The scope is placed under fRoot before the vendor is handed out, so it is in place by the
    // time a test asks for definitions.
    fRoot->Place(v->Scope()->AsScope());
    fVendors.push_back(Ref<TQZObject>(v.get()));
    return v;
  }
  // The node of the engine vendor v: its definitions, engine items and sockets, by name.
  void ExpectInputs(IQZModelComponentEngineVendor* v, const std::vector<std::string>& names) {
    // The same names are expected at three levels: the vendor's definitions, the engine's port
    // items and the component's sockets. A mode honoured at only one of them would show up as a
    // mismatch.
    EXPECT_EQ(Names(v->get_InputSocketDefs().get()), names);
    Ref<IQZModelComponent> c = NewComponent(v);
    Ref<IQZModelComponentEngine> engine = c->get_Engine();
    auto* e = testing::EngineObjectOf<TQZControlVariablesModelComponentEngine>(engine.get());
    // A fatal assertion returns from this helper only; the calling test goes on with its next
    // block.
    ASSERT_TRUE(e);
    EXPECT_EQ(Names(e->InputPortItems()), names);
    EXPECT_FALSE(e->ControlVariablesPort());
    Ref<IQZModelInputSocketItems> sockets = c->get_InputSockets();
    std::vector<std::string> socketNames;
    for (int32_t i = 0; i < sockets->get_Count(); ++i)
      socketNames.push_back(sockets->InputSocketItemAt(i)->get_Name());
    EXPECT_EQ(socketNames, names);
    // No coupler hands the node control variables.
    Ref<IQZModelElementCouplerDefItems> couplers = v->get_CouplerDefs();
    // The number of couplers is not checked, because a kind without control variables may have
    // others: the table vendor still couples its column-settings vendor to DataSource.
    for (int32_t i = 0; i < couplers->get_Count(); ++i)
      EXPECT_FALSE(couplers->CouplerDefItemAt(i)
                       ->get_CouplerDef()
                       .As<IQZControlVariablesVendorCouplerDef>());
  }

  std::vector<Ref<TQZObject>> fVendors;
};

// Each block has its own trace and its own vendor; DataSource and DataTree are the complete
// expected lists, not just names that must occur.
TEST_F(ControlVariablesKindNodes, ANodeOfAKindWithoutControlVariablesHasOnlyItsOwnInputs) {
  {
    SCOPED_TRACE("table");
    Ref<TTableKindVendor> v = NewVendor<TTableKindVendor>();
    ExpectInputs(static_cast<IQZNoControlTableTestVendor*>(v.get()), {"DataSource"});
  }
  {
    SCOPED_TRACE("data tree");
    Ref<TTreeKindVendor> v = NewVendor<TTreeKindVendor>();
    ExpectInputs(v->AsEngineVendor(), {"DataTree"});
  }
}

}  // namespace
}  // namespace qz
