// The table nodes whose output follows their main table (join, union, enrichment, column
// union): one socket coupler ties the "MainDataSource" input to the output, so the output's
// input is the main table linked by the user, whichever tables the other inputs take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/engines/testing/dataset_engine_fixtures.h"
#include "nodes/transform/colunion/colunion_engine.h"
#include "nodes/transform/join/join_engine.h"
#include "nodes/transform/transform_module.h"
#include "nodes/transform/union/union_engine.h"

namespace qz {
namespace {

// Node builds a component for one engine vendor and keeps its access reference; the test then
// links two tables and compares objects by identity. Just one access reference is held at a time,
// so it belongs to the component built last.
class MainTableOutput : public testing::DataSetEngineFixture {
 protected:
  void SetUp() override {
    DataSetEngineFixture::SetUp();
    RegisterNodesTransformModule();
  }
  void TearDown() override {
    // Released first, so that this reference is not held while the base fixture tears down.
    fAccess = nullptr;
    DataSetEngineFixture::TearDown();
    fVendors.clear();
  }
  template <class V, class Intf>
  Ref<IQZModelComponent> Node() {
    Ref<V> v = Make<V>();
    fRoot->Place(v->Scope()->AsScope());
    IQZModelComponentEngineVendor* intf = static_cast<Intf*>(v.get());
    fVendors.push_back(Ref<IUnknown>(intf));
    Ref<IQZModelComponent> c = NewComponent(intf);
    // The reference is kept because the test needs it later to add a socket that a component may
    // lack at the start.
    fAccess = c->Initialize(nullptr);
    return c;
  }
  IQZDataSource* Table() {
    // Each call asks for a table with the same two values, so the main and the joined table cannot
    // be told apart by content, only by identity.
    return testing::AsSource(NumbersTable({Variant(int64_t{1}), Variant(int64_t{2})}));
  }
  // Goes from the socket name to the tuned data source behind that socket, which is the object the
  // output's view has to name as its input.
  static Ref<IQZDataSource> TunedOf(IQZModelComponent* c, std::string_view name) {
    Ref<IQZModelSocket> port = c->get_InputSockets()->SocketItemByName(name)->get_Socket();
    return port.As<IQZTuneDataSourceSocket>()->get_TuneDataSource().As<IQZDataSource>();
  }

  std::vector<Ref<IUnknown>> fVendors;
  Ref<IQZModelComponentAccessReference> fAccess;
};

TEST_F(MainTableOutput, TheOutputReadsTheMainTable) {
  struct TCase {
    const char* Kind;
    Ref<IQZModelComponent> (MainTableOutput::*Make)();
  };
  // Each entry is a pointer to one instantiation of Node, so the loop can build the different
  // kinds of component through the same call.
  const TCase cases[] = {
      {"join", &MainTableOutput::Node<TQZJoinDataEngineVendor, IQZJoinDataEngineVendor>},
      {"union", &MainTableOutput::Node<TQZUnionDataEngineVendor, IQZUnionDataEngineVendor>},
      {"enrich", &MainTableOutput::Node<TQZEnrichDataEngineVendor, IQZEnrichDataEngineVendor>},
      {"column union",
       &MainTableOutput::Node<TQZColUnionDataEngineVendor, IQZColUnionDataEngineVendor>},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Kind);
    Ref<IQZModelComponent> c = (this->*k.Make)();
    Ref<IQZModelComponentVendor> vendor = c->GetComponentVendor();
    Ref<IQZModelComponentSocketCouplerDefItems> couplers = vendor->get_SocketCouplerDefs();
    ASSERT_TRUE(couplers);
    ASSERT_EQ(couplers->get_Count(), 1);
    Ref<IQZModelComponentSocketCouplerDef> def =
        couplers->ComponentSocketCouplerDefItemAt(0)->GetComponentSocketCouplerDef();
    Ref<IQZModelSocketDef> main = vendor->get_InputSocketDefs()
                                      ->FindInputSocketDefItemByName("MainDataSource")
                                      ->get_SocketDef();
    Ref<IQZModelSocketDef> output =
        vendor->get_OutputSocketDefs()->OutputSocketDefItemAt(0)->get_SocketDef();
    // Both ends are compared with the vendor's own definitions as instances, so an equal-looking
    // second definition would fail.
    EXPECT_TRUE(SameInstance(def->GetComponentSocketCouplerDefSource().get(), main.get()));
    EXPECT_TRUE(SameInstance(def->GetComponentSocketCouplerDefDest().get(), output.get()));

    // The joined table first (a column union's added by the user): the output's input stays
    // the main one.
    if (!c->get_InputSockets()->FindSocketItemByName("JoinedDataSource")) {
      Ref<IQZModelInputSocketDefItem> joined =
          vendor->get_InputSocketDefs()->FindInputSocketDefItemByName("JoinedDataSource");
      fAccess->AddSocket(joined->get_SocketDef().get());
    }
    LinkInput(c.get(), "JoinedDataSource", Table());
    LinkInput(c.get(), "MainDataSource", Table());
    // Read after both links: the joined table came first, so a view that simply took the first
    // linked input would fail the checks below.
    Ref<IQZDataSource> input = OutputView(c.get(), 0)->get_InputDataSource();
    ASSERT_TRUE(input);
    EXPECT_TRUE(SameInstance(input.get(), TunedOf(c.get(), "MainDataSource").get()));
    EXPECT_FALSE(SameInstance(input.get(), TunedOf(c.get(), "JoinedDataSource").get()));
  }
}

}  // namespace
}  // namespace qz
