// Every port kind of the table, tree, variables and tuned-table families answers the members
// of the port interfaces it extends through its own family entries as through the port's own
// entry: its definition and the definition's vendor, its type, status and parameters, its
// change events, the marked flag (set and cleared through the family entry) and the output or
// the constraints.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/base/interfaces.h"
#include "model/model_module.h"
#include "model/ports/dataset_ports.h"
#include "model/ports/datatree_ports.h"
#include "model/ports/ports.h"
#include "model/ports/tune_dataset_ports.h"
#include "model/ports/variables_output_ports.h"
#include "model/ports/variables_ports.h"
#include "model/testing/model_scope.h"
#include "model/testing/port_fixtures.h"
#include "model/testing/variables_port_fixtures.h"

namespace qz {
namespace {

using testing::NewInputDef;
using testing::NewInputPort;
using testing::NewOutputDef;
using testing::NewOutputPort;
using testing::ObjectOf;
using testing::TModelRootScope;

// The port through the entry of its family interface I: calls dispatch through that entry.
template <Interface I, Interface Port>
std::function<Ref<Port>(IUnknown*)> EntryOf() {
  return [](IUnknown* port) {
    Ref<I> typed = QueryInterfaceOrRaise<I>(port);
    return Ref<Port>(static_cast<Port*>(typed.get()));
  };
}

// One row of a test table: the interface id of the vendor that makes the definition, and the entry
// through which the resulting port is called. Name only labels failures.
template <Interface Port>
struct TEntryCase {
  const char* Name;
  TGUID DefVendor;
  std::function<Ref<Port>(IUnknown*)> Entry;
};

class PortFamilyEntries : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, while fRoot is built anew for each test and so
  // is given its vendors in SetUp.
  static void SetUpTestSuite() { RegisterModelModule(); }
  void SetUp() override {
    fRoot.Serve(ModelInputSocketDefVendors());
    fRoot.Serve(ModelOutputSocketDefVendors());
  }

  // The members of IQZModelSocket through entry as through the port object's own.
  template <class Object>
  static void ExpectSocketMembers(IQZModelSocket* entry, Object* own, IUnknown* def) {
    // The port must come in unmarked, and it is left unmarked. Object is the input or output port
    // base class, so own calls the port without going through a family interface.
    EXPECT_EQ(entry->get_SocketType(), own->get_SocketType());
    EXPECT_EQ(entry->get_Status(), own->get_Status());
    EXPECT_EQ(entry->get_SocketParameters(), own->get_SocketParameters());
    // Compared with the definition the port was made from, not just with own's answer, so both
    // entries agreeing on a wrong definition would still fail. The check is on identity because
    // two interfaces of one object can have different addresses.
    EXPECT_TRUE(SameInterfaceInstance(entry->get_SocketDef().get(), def));
    EXPECT_TRUE(SameInterfaceInstance(entry->get_SocketDefVendor().get(),
                                      own->get_SocketDefVendor().get()));
    // A subscriber may come in through either entry, so both have to hand out the same event
    // object.
    EXPECT_TRUE(SameInterfaceInstance(entry->get_OnChange().get(), own->get_OnChange().get()));
    EXPECT_TRUE(
        SameInterfaceInstance(entry->get_OnStatusChange().get(), own->get_OnStatusChange().get()));
    // A boundary output port also counts as marked when the input port it shows is marked. No
    // input is connected in these tests, so the port's own flag decides.
    EXPECT_FALSE(entry->get_Marked());
    // Written through the family entry and read through both, so an entry that kept a flag of its
    // own, or dropped the call, would be noticed.
    entry->SetMarked();
    EXPECT_TRUE(own->get_Marked());
    EXPECT_TRUE(entry->get_Marked());
    entry->ClearMarked();
    EXPECT_FALSE(own->get_Marked());
    EXPECT_FALSE(entry->get_Marked());
  }

  // Outlives the ports, which are local to one pass of a test's loop.
  TModelRootScope fRoot;
};

TEST_F(PortFamilyEntries, OutputKindsAnswerThroughTheirFamilyEntries) {
  using E = IQZModelOutputSocket;
  // Some kinds appear twice because each interface they extend has an entry of its own. "data set"
  // and "data set as a table" make their port from the same definition vendor, but the first calls
  // it through IQZDataSetOutputSocket and the second through IQZCustomDataSourceOutputSocket.
  const TEntryCase<E> cases[] = {
      {"data set", IQZDataSetOutputSocketDefVendor::IID, EntryOf<IQZDataSetOutputSocket, E>()},
      {"data set as a table", IQZDataSetOutputSocketDefVendor::IID,
       EntryOf<IQZCustomDataSourceOutputSocket, E>()},
      {"derived table", IQZDerivedDataSourceOutputSocketDefVendor::IID,
       EntryOf<IQZDerivedDataSourceOutputSocket, E>()},
      {"derived table as a data source", IQZDerivedDataSourceOutputSocketDefVendor::IID,
       EntryOf<IQZDataSourceOutputSocket, E>()},
      {"boundary table", IQZOutputDataSourceSocketDefVendor::IID,
       EntryOf<IQZOutputDataSourceSocket, E>()},
      {"cached tree", IQZCachedDataTreeOutputSocketDefVendor::IID,
       EntryOf<IQZCachedDataTreeOutputSocket, E>()},
      {"cached tree as a tree", IQZCachedDataTreeOutputSocketDefVendor::IID,
       EntryOf<IQZCustomDataTreeOutputSocket, E>()},
      {"derived tree", IQZDerivedDataTreeOutputSocketDefVendor::IID,
       EntryOf<IQZDerivedDataTreeOutputSocket, E>()},
      {"derived tree as a data tree", IQZDerivedDataTreeOutputSocketDefVendor::IID,
       EntryOf<IQZDataTreeOutputSocket, E>()},
      {"boundary tree", IQZOutputDataTreeSocketDefVendor::IID,
       EntryOf<IQZOutputDataTreeSocket, E>()},
      {"editable variables", IQZEditableVariablesOutputSocketDefVendor::IID,
       EntryOf<IQZEditableVariablesOutputSocket, E>()},
      {"derived variables", IQZDerivedVariablesOutputSocketDefVendor::IID,
       EntryOf<IQZDerivedVariablesOutputSocket, E>()},
      {"derived variables as variables", IQZDerivedVariablesOutputSocketDefVendor::IID,
       EntryOf<IQZCustomVariablesOutputSocket, E>()},
      {"model variables", IQZModelVariablesOutputSocketDefVendor::IID,
       EntryOf<IQZModelVariablesOutputSocket, E>()},
      {"boundary variables", IQZOutputVariablesSocketDefVendor::IID,
       EntryOf<IQZOutputVariablesSocket, E>()},
  };
  for (const TEntryCase<E>& c : cases) {
    SCOPED_TRACE(c.Name);
    // Definition and port are made afresh for each row, so no mark or other state carries over
    // from the row before.
    Ref<IUnknown> def = NewOutputDef<IUnknown>(c.DefVendor);
    Ref<IQZModelOutputSocket> port = NewOutputPort(fRoot, def.get());
    auto* own = ObjectOf<TQZModelOutputSocket>(port.get());
    // Fatal, unlike the checks below, since own is dereferenced next; a failure here ends the test
    // and the remaining rows are not run.
    ASSERT_TRUE(own);
    Ref<E> entry = c.Entry(port.get());
    EXPECT_EQ(entry->get_SocketType(), stOutput);
    EXPECT_TRUE(SameInterfaceInstance(entry->GetOutputSocketDef().get(), def.get()));
    EXPECT_TRUE(SameInterfaceInstance(entry->GetOutputSocketDefVendor().get(),
                                      own->GetOutputSocketDefVendor().get()));
    // For a port that owns its object, both calls end in the virtual OutputOf, so a boundary port
    // has to give its referenced object's interface through either entry.
    EXPECT_TRUE(SameInterfaceInstance(entry->get_Output().get(), own->get_Output().get()));
    ExpectSocketMembers(entry.get(), own, def.get());
  }
}

TEST_F(PortFamilyEntries, InputKindsAnswerThroughTheirFamilyEntries) {
  using E = IQZModelInputSocket;
  // Laid out like the output table: a tune-norm table, a boundary tree and boundary variables are
  // each entered through their own interface and again through the tuned interface they extend.
  const TEntryCase<E> cases[] = {
      {"tuned table", IQZTuneDataSourceSocketDefVendor::IID, EntryOf<IQZTuneDataSourceSocket, E>()},
      {"tune-norm table", IQZTuneNormDataSourceSocketDefVendor::IID,
       EntryOf<IQZTuneNormDataSourceSocket, E>()},
      {"tune-norm table as a tuned table", IQZTuneNormDataSourceSocketDefVendor::IID,
       EntryOf<IQZTuneDataSourceSocket, E>()},
      {"boundary table", IQZInputDataSourceSocketDefVendor::IID,
       EntryOf<IQZInputDataSourceSocket, E>()},
      {"tuned tree", IQZTuneDataTreeSocketDefVendor::IID, EntryOf<IQZTuneDataTreeSocket, E>()},
      {"boundary tree", IQZInputDataTreeSocketDefVendor::IID, EntryOf<IQZInputDataTreeSocket, E>()},
      {"boundary tree as a tuned tree", IQZInputDataTreeSocketDefVendor::IID,
       EntryOf<IQZTuneDataTreeSocket, E>()},
      {"tuned variables", IQZTuneVariablesSocketDefVendor::IID,
       EntryOf<IQZTuneVariablesSocket, E>()},
      {"boundary variables", IQZInputVariablesSocketDefVendor::IID,
       EntryOf<IQZInputVariablesSocket, E>()},
      {"boundary variables as tuned variables", IQZInputVariablesSocketDefVendor::IID,
       EntryOf<IQZTuneVariablesSocket, E>()},
  };
  for (const TEntryCase<E>& c : cases) {
    SCOPED_TRACE(c.Name);
    Ref<IUnknown> def = NewInputDef<IUnknown>(c.DefVendor);
    Ref<IQZModelInputSocket> port = NewInputPort(fRoot, def.get());
    auto* own = ObjectOf<TQZModelInputSocket>(port.get());
    ASSERT_TRUE(own);
    Ref<E> entry = c.Entry(port.get());
    EXPECT_EQ(entry->get_SocketType(), stInput);
    EXPECT_TRUE(SameInterfaceInstance(entry->GetInputSocketDef().get(), def.get()));
    EXPECT_TRUE(SameInterfaceInstance(entry->GetInputSocketDefVendor().get(),
                                      own->GetInputSocketDefVendor().get()));
    // Input ports are compared by their constraints where output ports are compared by their
    // output.
    EXPECT_TRUE(
        SameInterfaceInstance(entry->get_Constraints().get(), own->get_Constraints().get()));
    ExpectSocketMembers(entry.get(), own, def.get());
  }
}

}  // namespace
}  // namespace qz
